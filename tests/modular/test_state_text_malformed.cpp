// Bad state text: every reading ends, answers failure where the text is
// broken, and leaves a graph that saves and loads as before.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "modular/state_text.h"
#include "test_state_text_support.h"

namespace {

// The graph reads and writes its own text as before.
void expect_usable(StateGraph& g) {
  g.scramble();
  EXPECT_EQ(g.read(state_graph_text()), 0);
  EXPECT_TRUE(g.holdsTextValues());
  EXPECT_EQ(g.write(), state_graph_text());
}

std::string block(const std::string& header, const std::string& lines) {
  return "main_synth ls version 1\n{\n  " + header + "\n  {\n" + lines + "  }\n}\n";
}

TEST(StateTextMalformed, EveryTruncationFails) {
  const std::string full = state_graph_text();
  for (size_t cut = 1; cut + 1 < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    StateGraph g;
    EXPECT_EQ(g.read(full.substr(0, cut)), -1);
    expect_usable(g);
  }
  // Only the final line end may go.
  StateGraph g;
  EXPECT_EQ(g.read(full.substr(0, full.size() - 1)), 0);
  EXPECT_EQ(g.read(""), 0);
  EXPECT_EQ(g.read(" \n\t "), 0);
}

const char kGarbage[] = "\x00\xff{{{}}}\x01 \x80 }\x7f\n{ gain 0.25";

// The key-value loop of a module type's own load, which checks nothing but
// the closing brace.
int plain_key_value_load(t_module*, std::istream& in) {
  std::string key, value;
  while (!state_next_token(in))
    in >> key >> value;
  return 0;
}

TEST(StateTextMalformed, KeyValueLoopsEndOnATruncatedText) {
  const std::string full = state_graph_text();
  for (size_t cut = 1; cut + 1 < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    StateGraph g;
    g.osc->load = plain_key_value_load;
    g.flt->load = plain_key_value_load;
    EXPECT_EQ(g.read(full.substr(0, cut)), -1);
  }
}

TEST(StateTextMalformed, TableOfBadTexts) {
  const std::string long_key(300, 'k');
  const std::string long_value(STATE_VALUE_MAX + 10, '7');
  const std::string long_name(STATE_HEADER_WORD_MAX + 1, 'n');
  const std::string deep = "main_synth ls version 1\n{\n  x gone version 1\n  {\n" +
                           std::string(200000, '{') + "\n";
  struct Case {
    const char* what;
    std::string text;
    bool gain_loaded; // the good line "gain 0.25" in the text was taken
  };
  const Case cases[] = {
      {"version without a number", "main_synth ls version\n", false},
      {"version that is no number", "main_synth ls version x\n{\n}\n", false},
      {"version out of range", "main_synth ls version 99999999999\n{\n}\n", false},
      {"missing closing brace", "main_synth ls version 1\n{\n  osc osc1 version 2\n  {\n"
                                "     gain 0.25\n  }\n",
       true},
      {"a closing brace too many", block("osc osc1 version 2", "     gain 0.25\n") + "}\n",
       true},
      {"a lone closing brace", "}\n", false},
      {"over-long key", block("osc osc1 version 2", "     " + long_key + " 1\n     gain 0.25\n"),
       true},
      {"over-long value",
       block("osc osc1 version 2", "     pitch " + long_value + "\n     gain 0.25\n"), true},
      {"over-long instance name",
       "main_synth ls version 1\n{\n  osc " + long_name + " version 2\n  {\n     gain 9\n  }\n"
       "  osc osc1 version 2\n  {\n     gain 0.25\n  }\n}\n",
       true},
      {"over-long type id",
       block(long_name + " osc1 version 2", "     gain 0.25\n"), true},
      {"unclosed nesting in a skipped block", deep, false},
      {"garbage bytes", std::string(kGarbage, sizeof kGarbage - 1), false},
      {"header words only", "main_synth ls version 1 { osc osc1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateGraph g;
    g.scramble();
    EXPECT_EQ(g.read(c.text), -1);
    EXPECT_EQ(g.gain->value == 0.25f, c.gain_loaded);
    EXPECT_EQ(g.pitch->value, 1.0f); // the over-long value was skipped, not cut
    expect_usable(g);
  }
}

TEST(StateTextMalformed, BoundedWords) {
  std::istringstream in(std::string(40, 'a') + " b " + std::string(10, 'c'));
  std::string word = "old";
  EXPECT_EQ(state_read_word(in, word, 39), STATE_WORD_TOO_LONG);
  EXPECT_EQ(word, "");
  EXPECT_EQ(state_read_word(in, word, 39), STATE_WORD_OK);
  EXPECT_EQ(word, "b");
  EXPECT_EQ(state_read_word(in, word, 10), STATE_WORD_OK);
  EXPECT_EQ(word, std::string(10, 'c'));
  EXPECT_EQ(state_read_word(in, word, 10), STATE_WORD_NONE);
  EXPECT_TRUE(in.fail());
}

// Mutations of a good text, from a fixed seed, read into a graph with voice
// copies and a nested container. Each reading must end; afterwards the graph
// must load its own text again. Run under the sanitizer build, this also
// shows that no reading touches memory it should not.
TEST(StateTextMalformed, BoundedFuzz) {
  StateGraph g;
  for (int v = 0; v < 2; ++v) {
    t_module* voice = make_recorded("osc1", "osc");
    module_register_parameter(voice, g.pool.direct(1, "gain", 0, 0, 1), 0);
    add_child(g.root, voice);
    enslave(g.osc, voice);
  }
  t_module* box = create_container_from_line("44100 1024 0 0 container box");
  box->save_flag = 1;
  t_module* inner = make_recorded("inner", "env");
  inner->save_flag = 1;
  module_register_parameter(inner, g.pool.direct(1, "attack", 0.5f, 0, 1), 0);
  add_child(box, inner);
  add_child(g.root, box);
  const std::string good = g.write();

  std::mt19937 rng(20240611u);
  const std::string alphabet = "{} \n\tversion0123456789.-e_xgainpitch";
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 6) {
      case 0: text[at] = static_cast<char>(rng() % 256); break;
      case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      case 2: text.erase(at, 1 + rng() % 8); break;
      case 3: text.resize(at); break;
      case 4: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 20)); break;
      default: text.insert(at, std::string(1 + rng() % 3000, "{}ab"[rng() % 4])); break;
      }
    }
    const int result = g.read(text, rng() % 2 == 0);
    ASSERT_TRUE(result == 0 || result == -1) << text;
    failures += result == -1;
    std::istringstream again(good);
    ASSERT_EQ(state_read_tree(g.root, again, false), 0);
  }
  EXPECT_GT(failures, 1000); // most mutations break the text
  EXPECT_EQ(g.write(), good);
}

} // namespace
