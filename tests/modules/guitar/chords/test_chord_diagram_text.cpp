#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "modules/guitar/chords/chord_diagram_text.h"
#include "tests/modules/guitar/chords/chord_test_util.h"
#include "tests/support/command_output.h"

namespace {

using chord_test::chord;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Semitone above the low C of a dot, read from the keyboard's geometry: white
// keys are 27 wide from x = 1 (dots low at y 145), black keys sit between
// them (dots high at y 100).
int dot_semitone(double cx, double cy) {
  static const int kWhite[7] = {0, 2, 4, 5, 7, 9, 11};
  if (cy == 145) {
    const int w = static_cast<int>((cx - 14.5) / 27 + 0.5);
    return 12 * (w / 7) + kWhite[w % 7];
  }
  // A black key straddles the boundary of its two white neighbours.
  const int boundary = static_cast<int>((cx - 1) / 27 + 0.5);
  return 12 * ((boundary - 1) / 7) + kWhite[(boundary - 1) % 7] + 1;
}

struct Chart {
  std::string cell, svg;
};

class ChordChart : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvf_chord_chart_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
  }
  void TearDown() override { kvf_test::run_command("rm -rf '" + folder + "'"); }

  Chart draw(const GuitarChord& c, const std::string& file) {
    Chart out;
    out.cell = chord_diagram_text(c, folder);
    out.svg = read_file(folder + "/" + file + ".svg");
    return out;
  }

  std::string folder;
};

std::vector<int> dots_of(const std::string& svg) {
  std::vector<int> dots;
  const std::regex circle("<circle (fill=\"#FFFFFF\" )?cx=\"([0-9.]+)\" cy=\"([0-9.]+)\" r=\"([0-9.]+)\"/>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), circle), end; it != end; ++it) {
    const double cx = std::stod((*it)[2]), cy = std::stod((*it)[3]);
    const bool white = (*it)[1].matched;
    EXPECT_EQ(white, cy == 100) << it->str(); // white dots on black keys only
    EXPECT_EQ((*it)[4].str(), cy == 100 ? "6.364" : "9.546");
    dots.push_back(dot_semitone(cx, cy));
  }
  return dots;
}

TEST_F(ChordChart, NamesFileNamesAndDots) {
  struct {
    int triad, seventh, e1, e2;
    bool fifth;
    const char* display;
    const char* file;
    std::vector<int> dots;
  } cases[] = {
      {0, 1, 0, 0, true, "C7", "C7", {0, 4, 7, 10}},
      {1, 1, 1, 0, true, "Cm7$\\flat$5", "Cm7b5", {0, 3, 6, 10}},
      {2, 1, 0, 0, false, "C7 (no 3&5)", "C7no35", {0, 10}},
      {2, 1, 0, 0, true, "C7 (no 3)", "C7no3", {0, 7, 10}},
      {0, 3, 0, 0, false, "C9 (no 5)", "C9no5", {0, 4, 10, 14}},
      {0, 0, 3, 5, true, "C6 9", "C69", {0, 4, 7, 9, 14}},
      {0, 0, 1, 0, true, "C($\\flat$5)", "Cb5", {0, 4, 6}},
      {0, 1, 8, 10, true, "C7$\\sharp$11 13", "C7d1113", {0, 4, 7, 10, 18, 21}},
      {0, 6, 9, 4, true, "C13$\\flat$13$\\flat$9", "C13b13b9", {0, 4, 7, 10, 13, 20}},
      {1, 8, 0, 0, true, "Cm add9", "Cmadd9", {0, 3, 7, 14}},
      {5, 5, 6, 2, true, "C11sus4$\\sharp$9$\\sharp$5", "C11sus4d9d5", {0, 5, 8, 10, 15, 17}},
      {3, 1, 0, 0, true, "Cdim7", "Cdim7", {0, 3, 6, 9}},
      {4, 2, 0, 0, true, "CaugMaj7", "CaugMaj7", {0, 4, 8, 11}},
      {6, 7, 0, 0, true, "CMaj13sus2", "CMaj13sus2", {0, 2, 7, 11, 14, 21}},
      {2, 0, 0, 0, true, "C5", "C5", {0, 7}},
      {9, 12, 13, -2, true, "C", "C", {0}}, // unknown codes add nothing
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const GuitarChord c = chord(k.triad, k.seventh, k.e1, k.e2, k.fifth);
    const Chart chart = draw(c, k.file);
    ASSERT_FALSE(chart.svg.empty());
    EXPECT_EQ(dots_of(chart.svg), k.dots);
    std::istringstream cell(chart.cell);
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(cell, line);
    EXPECT_EQ(line, std::string("\t") + k.display);
  }
}

TEST_F(ChordChart, TheCellIsEightLines) {
  const Chart chart = draw(chord(1, 1, 1, 0, true), "Cm7b5");
  EXPECT_EQ(chart.cell,
            "% Cm7b5\n"
            "\\begin{tabular}{c}\n"
            "\t\\ifthenelse{\\boolean{print}}{\\includegraphics[scale=0.2]{./figures/Cm7b5}}\n"
            "\t{\\includegraphics[scale=1.0]{./figures/Cm7b5}}\n"
            "\t\\\\\n"
            "\tCm7$\\flat$5\n"
            "\\end{tabular}\n"
            "&\n");
}

TEST_F(ChordChart, TheFileIsAWellFormedKeyboardPicture) {
  const Chart chart = draw(chord(0, 1, 0, 0, true), "C7");
  const std::string& svg = chart.svg;
  ASSERT_FALSE(svg.empty());
  EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
  ASSERT_GE(svg.size(), 7u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_NE(svg.find("width=\"380px\" height=\"159.5px\" viewBox=\"0 0 380 159.5\""), std::string::npos);

  // 14 white keys side by side from x = 1, 10 black keys.
  const std::regex white("<rect [^>]*x=\"([0-9.]+)\" y=\"1\" fill=\"#FFFFFF\"[^>]*width=\"27\" height=\"157.5\"/>");
  std::vector<double> xs;
  for (std::sregex_iterator it(svg.begin(), svg.end(), white), end; it != end; ++it)
    xs.push_back(std::stod((*it)[1]));
  ASSERT_EQ(xs.size(), 14u);
  for (size_t k = 0; k < xs.size(); ++k) EXPECT_EQ(xs[k], 1 + 27.0 * k);
  const std::regex black("<rect [^>]*fill=\"#000000\"[^>]*width=\"18\" height=\"108\"/>");
  EXPECT_EQ(std::distance(std::sregex_iterator(svg.begin(), svg.end(), black), std::sregex_iterator()), 10);

  // The circles come last, one a line, in dot order.
  const size_t first = svg.find("<circle");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(svg.substr(first),
            "<circle cx=\"14.5\" cy=\"145\" r=\"9.546\"/>\n"
            "<circle cx=\"68.5\" cy=\"145\" r=\"9.546\"/>\n"
            "<circle cx=\"122.5\" cy=\"145\" r=\"9.546\"/>\n"
            "<circle fill=\"#FFFFFF\" cx=\"167.5\" cy=\"100\" r=\"6.364\"/>\n"
            "</svg>\n");

  const kvf_test::CommandResult lint =
      kvf_test::run_command("xmllint --noout '" + folder + "/C7.svg' 2>&1");
  if (lint.status == 127 << 8) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(lint.status, 0) << lint.out;
  EXPECT_EQ(lint.out, "");
}

TEST_F(ChordChart, RewritesAnExistingFile) {
  std::ofstream(folder + "/C5.svg") << std::string(10000, 'x');
  const Chart chart = draw(chord(2, 0, 0, 0, true), "C5");
  EXPECT_EQ(chart.svg.find('x' + std::string(100, 'x')), std::string::npos);
  EXPECT_EQ(chart.svg.substr(chart.svg.size() - 7), "</svg>\n");
}

TEST_F(ChordChart, AFolderThatCannotBeWrittenStillGivesTheCell) {
  const GuitarChord c = chord(0, 1, 0, 0, true);
  const std::string cell = chord_diagram_text(c, folder);
  EXPECT_EQ(chord_diagram_text(c, folder + "/no/such/folder"), cell);
  std::ofstream(folder + "/plain_file") << "x";
  EXPECT_EQ(chord_diagram_text(c, folder + "/plain_file"), cell);
}

} // namespace
