#include "modules/instruments/guitar/guitar_soundboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "plugin/module_queues.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"
#include "tests/support/stored_render.h"
#include "tests/support/test_messages.h"

namespace {

using modal_test::py;
using modal_test::python_numbers;

// A soundboard with buffers of its own (inputs 1..8, output 1) and a GUI
// writer that keeps its reports.
struct BoardRig {
  t_module* module;
  std::vector<float> in[8];
  std::vector<float> out;
  BufferedGuiQueueWriter writer;

  explicit BoardRig(bool kt1 = false, const char* line = "44100 1024 board")
      : module(kt1 ? create_guitar_soundboard_kt1(line) : create_guitar_soundboard(line)) {
    for (auto& v : in)
      v.assign(1024, 0.0f);
    out.assign(1024, 0.0f);
    if (!module)
      return;
    module->buffers = static_cast<t_buffer_entry*>(std::calloc(9, sizeof(t_buffer_entry)));
    for (int i = 0; i < 8; ++i)
      module->buffers[i].data = in[i].data();
    module->buffers[8].data = out.data();
    module->gui_writer = &writer;
    module->save_flag = 1;
  }
  ~BoardRig() {
    if (module) {
      module->gui_writer = nullptr;
      module_free_tree(module);
    }
  }
  BoardRig(const BoardRig&) = delete;
  BoardRig& operator=(const BoardRig&) = delete;

  t_guitar_soundboard* b() const { return reinterpret_cast<t_guitar_soundboard*>(module); }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    module->set_value(module, &m);
  }
  t_message get(int id, int* answer = nullptr) const {
    t_message m{};
    const int a = module->get_value(module, id, &m);
    if (answer)
      *answer = a;
    return m;
  }
  std::string save() const {
    std::ostringstream s;
    module->save(module, s, "  ");
    return s.str();
  }
  void load(const std::string& text) const {
    std::istringstream s(text);
    module->load(module, s);
  }
  void run(int frames = 1024) { module->process(module, frames); }
  bool linesSilent() const {
    for (const auto& line : b()->lines)
      for (float v : line)
        if (v != 0.0f)
          return false;
    return true;
  }
};

TEST(GuitarSoundboard, CreationAndLineLengths) {
  struct Case {
    bool kt1;
    const char* line;
    int size;
    int lengths[4];
  } cases[] = {
      {false, "44100 1024 b", 2, {121, 141, 189, 218}},
      {true, "44100 1024 b", 2, {89, 97, 113, 127}},
      {false, "48000 512 b", 0, {164, 191, 257, 296}},  // floor(48000 K / 0.8)
      {true, "44100 1024 b", 4, {81, 88, 102, 115}},    // floor(44100 K / 1.1)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kt1 << " " << c.line << " size " << c.size);
    BoardRig rig(c.kt1, c.line);
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->n_inputs, 8);
    EXPECT_EQ(rig.module->n_outputs, 1);
    EXPECT_STREQ(rig.module->type_id, "guitar_soundboard");
    EXPECT_STREQ(rig.module->name, "b");
    if (c.size != 2)
      rig.send(MSG_POSITION_INT, 1, static_cast<float>(c.size));
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(rig.b()->lengths[k], c.lengths[k]) << k;
      EXPECT_EQ(rig.b()->write_index[k], c.lengths[k]);
    }
    EXPECT_EQ(rig.b()->read_index, 0);
    std::vector<int> ids;
    for (t_parameter_node* n = rig.module->parameters->first; n; n = n->next)
      ids.push_back(n->parameter->getId());
    EXPECT_EQ(ids, (std::vector<int>{20, 1, 3, 5, 4, 8080, 8081}));
  }
  for (const char* bad : {"", "44100", "44100 1024", "0 1024 b", "x 1024 b", "44100 y b"}) {
    EXPECT_EQ(create_guitar_soundboard(bad), nullptr) << bad;
    EXPECT_EQ(create_guitar_soundboard_kt1(bad), nullptr) << bad;
  }
}

TEST(GuitarSoundboard, Kt1MatrixIsOrthogonal) {
  BoardRig rig(true);
  const float* m = rig.b()->matrix;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double dot = 0.0;
      for (int k = 0; k < 4; ++k)
        dot += static_cast<double>(m[4 * i + k]) * m[4 * j + k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6) << i << " " << j;
    }
}

// Messages: (edition, id, kind, position) -> the parameter, what get_value
// answers and whether the coefficients were redesigned (a sentinel in the
// body mode and the plate loss shows it).
TEST(GuitarSoundboard, MessageTable) {
  struct Row {
    const char* what;
    bool kt1;
    int id, kind;
    float position;  // < -1000: the inverse of the parameter's current position
    bool body, plate;
    int getKind;
    float getValue;
  } rows[] = {
      {"body decay", false, 3, MSG_POSITION_FLOAT, 10.5f, true, false, MSG_POSITION_FLOAT, 10.5f},
      {"body decay, same position", false, 3, MSG_POSITION_FLOAT, -2000.0f, false, false, MSG_POSITION_FLOAT, -1.0f},
      {"plate decay, same position", false, 5, MSG_POSITION_INT, -2000.0f, false, false, MSG_POSITION_FLOAT, -1.0f},
      {"plate tone, same position", false, 4, MSG_POSITION_INT, -2000.0f, false, true, MSG_POSITION_FLOAT, -1.0f},
      {"plate decay kt1", true, 5, MSG_POSITION_INT, 100.0f, false, true, MSG_POSITION_INT, 100.0f},
      {"body decay kt1, same", true, 3, MSG_POSITION_FLOAT, -2000.0f, false, false, MSG_POSITION_INT, -1.0f},
      {"decay offset", false, 20, MSG_POSITION_INT, 60.0f, true, true, MSG_POSITION_INT, 60.0f},
      {"ids above 30", false, 31, MSG_POSITION_INT, 5.0f, false, false, 0, 0.0f},
      {"kind 7 on the offset", false, 20, MSG_VALUE, 5.0f, false, false, MSG_POSITION_INT, 63.0f},
      {"other kinds", false, 3, 4, 5.0f, false, false, MSG_POSITION_FLOAT, -1.0f},
      {"body amplitude, current value", false, 8080, MSG_VALUE, 1.0f, true, false, MSG_POSITION_FLOAT, 1.0f},
      {"body amplitude, clamped", true, 8081, MSG_VALUE, 3e38f, true, false, MSG_POSITION_FLOAT, 1.7e38f},
      {"body amplitude, not a number", true, 8081, MSG_VALUE, NAN, false, false, MSG_POSITION_FLOAT, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BoardRig rig(row.kt1);
    t_guitar_soundboard* b = rig.b();
    Parameter* p = row.id == 3 ? static_cast<Parameter*>(&b->body_decay)
                               : (row.id == 4 ? static_cast<Parameter*>(&b->plate_tone) : &b->plate_decay);
    float position = row.position;
    if (position < -1000.0f)
      position = static_cast<float>(127 - p->getPosition()) + 0.25f;
    b->body_1[3] = 123.0f;
    b->loss[0][0] = 123.0f;
    rig.send(row.kind, row.id, position);
    EXPECT_EQ(b->body_1[3] != 123.0f, row.body);
    EXPECT_EQ(b->loss[0][0] != 123.0f, row.plate);
    if (row.getKind == 0)
      continue;
    const t_message m = rig.get(row.id);
    EXPECT_EQ(m.kind, row.getKind);
    // -1: the first edition answers the controller position it stored (its
    // creation position when none came), kt1 127 minus the parameter's.
    float expected = row.getValue;
    if (expected == -1.0f) {
      if (row.kt1 || row.kind == MSG_POSITION_INT)
        expected = static_cast<float>(static_cast<int>(position));
      else
        expected = row.kind == MSG_POSITION_FLOAT ? position : p->getPositionFloat();
    }
    if (m.kind == MSG_POSITION_INT)
      EXPECT_EQ(m.value.i, static_cast<int>(expected));
    else
      EXPECT_EQ(m.value.f, expected);
  }

  // Ids 3 and 20 move their parameters the other way up.
  BoardRig rig;
  rig.send(MSG_POSITION_INT, 20, 60);
  EXPECT_NEAR(rig.b()->decay_offset.value(), -32.0f + 64.0f * 67.0f / 127.0f, 1e-5f);
  rig.send(MSG_POSITION_INT, 3, 127);
  EXPECT_EQ(rig.b()->body_decay.value(), 2.0f);
  int answer = 0;
  rig.get(2, &answer);
  EXPECT_EQ(answer, 1);  // body_tone is not reachable
  rig.send(MSG_POSITION_INT, 2, 0);
  EXPECT_EQ(rig.b()->body_tone.value(), 0.04f);
}

TEST(GuitarSoundboard, SizeChangeClearsTheLines) {
  BoardRig rig;
  rig.in[0][0] = 1.0f;
  rig.run();
  EXPECT_FALSE(rig.linesSilent());
  rig.send(MSG_POSITION_INT, 1, 2);  // the current size: nothing happens
  EXPECT_FALSE(rig.linesSilent());
  rig.send(MSG_POSITION_FLOAT, 1, 3.7f);
  EXPECT_TRUE(rig.linesSilent());
  EXPECT_EQ(rig.b()->size_index, 3);
  EXPECT_EQ(rig.get(1).value.i, 3);
  EXPECT_EQ(rig.b()->lengths[0], static_cast<int>(std::floor(44100.0 * 0.0027460316 / 1.05)));
}

TEST(GuitarSoundboard, OffsetCommitKeepsTheSound) {
  BoardRig rig;
  rig.send(MSG_POSITION_INT, 20, 40);  // offset +8.6 positions: shorter decays
  rig.send(MSG_POSITION_FLOAT, 3, 70.5f);
  t_guitar_soundboard* b = rig.b();
  const float bodyReal = b->body_decay_real, plateReal = b->plate_decay_real;
  std::vector<float> body(b->body_1, b->body_1 + 6), loss(b->loss[2], b->loss[2] + 8);
  rig.writer.count = 0;
  rig.send(MSG_POSITION_INT, 30, 0);
  EXPECT_EQ(b->body_decay.value(), bodyReal);
  EXPECT_EQ(b->plate_decay.value(), plateReal);
  EXPECT_EQ(b->decay_offset.value(), 0.0f);
  EXPECT_EQ(std::vector<float>(b->body_1, b->body_1 + 6), body);
  EXPECT_EQ(std::vector<float>(b->loss[2], b->loss[2] + 8), loss);
  ASSERT_EQ(rig.writer.count, 3u);
  EXPECT_EQ(rig.writer.entries[0].id, 3);
  EXPECT_EQ(rig.writer.entries[1].id, 5);
  EXPECT_EQ(rig.writer.entries[2].id, 20);
  EXPECT_EQ(rig.writer.entries[0].value, 70.5f);  // the position last received, not refreshed
  // Redesigned from the committed values, the coefficients come out the same.
  rig.send(MSG_VALUE, 8080, 1.0f);
  rig.send(MSG_POSITION_INT, 4, static_cast<float>(127 - b->plate_tone.getPosition()));
  EXPECT_EQ(std::vector<float>(b->body_1, b->body_1 + 6), body);
  EXPECT_EQ(std::vector<float>(b->loss[2], b->loss[2] + 8), loss);
  EXPECT_NE(b->body_decay_real, 0.0f);
  // Commands of other kinds still commit.
  rig.send(MSG_POSITION_INT, 20, 10);
  rig.send(3, 30, 0.0f);
  EXPECT_EQ(b->decay_offset.value(), 0.0f);
}

// Each body mode peaks at its natural frequency W with the gain of a
// band-pass of damping sigma: 0.8 A R / (2 sigma), R = fs / (2 L1); the
// second mode is damped with the first one's sigma.
TEST(GuitarSoundboard, BodyModesAgainstScipy) {
  for (bool kt1 : {false, true}) {
    SCOPED_TRACE(kt1);
    BoardRig rig(kt1);
    t_guitar_soundboard* b = rig.b();
    const double fs = 44100.0, s = 1.0, tone = 0.04, bd = 50.0;
    const double R = fs / (2.0 * b->lengths[0]);
    const double sigma1 = bd + 187.0 * tone * s, sigma2 = bd + 97.0 * tone * s;
    const double W1 = std::hypot(1174.9557 * s, sigma1), W2 = std::hypot(609.469 * s, sigma2);
    const double A2 = kt1 ? 1.0 : 0.7498942;
    const std::vector<double> r = python_numbers(
        "import numpy as np\nfrom scipy.signal import freqz\n"
        "for bb, aa, W in (([" + py(b->body_1[3]) + ", 0.0, " + py(b->body_1[5]) + "], [1.0, " + py(b->body_1[1]) + ", " +
        py(b->body_1[2]) + "], " + py(W1 / fs) + "), ([" + py(b->body_2[3]) + ", 0.0, " + py(b->body_2[5]) +
        "], [1.0, " + py(b->body_2[1]) + ", " + py(b->body_2[2]) + "], " + py(W2 / fs) + ")):\n"
        "    w, h = freqz(bb, aa, worN=np.linspace(W * 0.8, W * 1.2, 4001))\n"
        "    _, p = freqz(bb, aa, worN=[W])\n"
        "    print(repr(float(w[np.argmax(abs(h))])), repr(float(abs(p[0]))))\n");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r[0], W1 / fs, 1e-4 * W1 / fs);
    EXPECT_NEAR(r[1], 0.8 * 1.0 * R / (2.0 * sigma1), 1e-3 * r[1]);
    EXPECT_NEAR(r[2], W2 / fs, 1e-4 * W2 / fs);
    EXPECT_NEAR(r[3], 0.8 * A2 * R / (2.0 * sigma1), 1e-3 * r[3]);
  }
}

// The plate: each line delays by its length, its loss filter takes one
// pass's decay exp(-pd L / fs) at 0 Hz; kt1's at fs / 2 also its tone.
TEST(GuitarSoundboard, PlateLosses) {
  for (bool kt1 : {false, true}) {
    SCOPED_TRACE(kt1);
    BoardRig rig(kt1);
    t_guitar_soundboard* b = rig.b();
    for (int k = 0; k < 4; ++k) {
      const float* f = b->loss[k];
      const double dc = (f[0] + f[1] + f[2] + f[3]) / (1.0 + f[5] + f[6] + f[7]);
      EXPECT_NEAR(dc, std::exp(-30.0 * b->lengths[k] / 44100.0), 1e-4) << k;  // float coefficients
      if (kt1) {
        const double nyquist = (f[0] - f[1] + f[2] - f[3]) / (1.0 - f[5] + f[6] - f[7]);
        EXPECT_NEAR(nyquist, dc * std::exp(-16400.0 * b->lengths[k] * 0.06 / 44100.0), 1e-4) << k;
      }
    }
    // An impulse reaches line k's loss filter exactly L_k frames later.
    rig.in[0][0] = 1.0f;
    rig.run(1024);
    for (int k = 0; k < 4; ++k) {
      const int written = b->lengths[k] + 1;  // the frame-0 write position
      EXPECT_EQ(b->lines[k][written & kSoundboardLineMask] != 0.0f, true) << k;
    }
  }
}

TEST(GuitarSoundboard, StateText) {
  BoardRig rig;
  std::string golden;
  const struct {
    const char* key;
    size_t width;
    const char* value;
  } lines[] = {{"decay_offset", 28, "0"},      {"decay_body0", 28, "50"},       {"decay_body0_real", 29, "50"},
               {"decay_plate0", 28, "30"},     {"decay_plate0_real", 29, "30"}, {"decay_plate", 28, "0.06"},
               {"size", 28, "2"}};
  for (const auto& line : lines) {
    std::string field = std::string(" ") + line.key;
    field.resize(line.width, ' ');
    golden += "  " + field + line.value + "\n";
  }
  EXPECT_EQ(rig.save(), golden);

  for (bool kt1 : {false, true}) {
    SCOPED_TRACE(kt1);
    BoardRig board(kt1);
    board.writer.count = 0;
    board.load("decay_plate 0.5\nsize 3.6\ndecay_body0 120\ndecay_offset -2\ndecay_body0_real 3\n}\n");
    EXPECT_EQ(board.b()->plate_tone.value(), 0.2f);
    EXPECT_EQ(board.b()->soundboard_size.value(), 4.0f);
    EXPECT_EQ(board.b()->size_index, 4);
    EXPECT_EQ(board.b()->decay_offset.value(), -2.0f);
    ASSERT_EQ(board.writer.count, 5u);
    const int ids[] = {20, 3, 5, 4, 1};
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(board.writer.entries[i].id, ids[i]);
    // Save, load into a fresh board, save again.
    const std::string saved = board.save();
    BoardRig fresh(kt1);
    fresh.load(saved + "}\n");
    EXPECT_EQ(fresh.save(), saved);
  }
}

TEST(GuitarSoundboard, DamagedStateTexts) {
  struct Case {
    const char* what;
    std::string text;
    float bodyDecay, plateTone;
  } cases[] = {
      {"truncated", "decay_body0 80\ndecay_plate", 80.0f, 0.06f},
      {"garbage", "decay_body0 x\ndecay_plate 0.1\n}\n", 0.0f, 0.1f},
      {"not a number", "decay_body0 nan\ndecay_plate inf\n}\n", 50.0f, 0.06f},
      // The cut word's rest is read as the next key and value.
      {"over-long value", "decay_body0 " + std::string(300, '9') + " decay_plate 0.1\n}\n", 50.0f, 0.1f},
      {"empty", "", 50.0f, 0.06f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool kt1 : {false, true}) {
      BoardRig rig(kt1);
      rig.load(c.text + "after 1\n");
      EXPECT_EQ(rig.b()->body_decay.value(), c.bodyDecay);
      EXPECT_EQ(rig.b()->plate_tone.value(), c.plateTone);
    }
  }
}

// Silence in, silence out: after an impulse the output dies away, and no
// state, line or output sample becomes a denormal number on the way.
TEST(GuitarSoundboard, DecaysToSilenceWithoutDenormals) {
  for (bool kt1 : {false, true}) {
    SCOPED_TRACE(kt1);
    BoardRig rig(kt1);
    rig.in[0][0] = 1.0f;
    rig.run();
    rig.in[0][0] = 0.0f;
    float peak = 0.0f;
    for (int block = 0; block < 400; ++block) {
      rig.run();
      for (float v : rig.out) {
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
        ASSERT_TRUE(std::isfinite(v));
        if (block == 399)
          peak = std::max(peak, std::fabs(v));
      }
    }
    EXPECT_LT(peak, 1e-15f);
    t_guitar_soundboard* b = rig.b();
    for (const auto& line : b->lines)
      for (float v : line)
        EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL);
    for (const float* f : {b->highpass + 6, b->body_1 + 6, b->body_2 + 6})
      for (int k = 0; k < 3; ++k)
        EXPECT_NE(std::fpclassify(f[k]), FP_SUBNORMAL);
    for (const auto& w : b->loss_state)
      for (float v : w)
        EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL);
  }
}

// The seven compensation inputs are subtracted from the output, an eighth of
// each.
TEST(GuitarSoundboard, CompensationInputs) {
  BoardRig plain, compensated;
  for (int n = 0; n < 1024; ++n) {
    const float x = std::sin(0.05f * n);
    plain.in[0][n] = compensated.in[0][n] = x;
    for (int i = 1; i < 8; ++i)
      compensated.in[i][n] = 0.5f * i * x;
  }
  plain.run();
  compensated.run();
  for (int n = 0; n < 1024; ++n)
    ASSERT_NEAR(plain.out[n] - compensated.out[n], 0.125f * 14.0f * plain.in[0][n], 1e-5f) << n;
}

// A decay or a plate tone below 0 in a state text is not loaded (it has no
// position on its scale, and the plate or the body would grow or turn NaN);
// a plate decay or tone of 0 (or up to its range) is stored as read but the
// loss filters take the range's lower end (a pass would lose nothing, the first
// edition's low-pass corner would be infinite). At any creation rate, an
// impulse through a board made by its creator in a small graph then dies
// away with finite output all along.
TEST(GuitarSoundboard, DecaysAndToneOutsideTheirLaws) {
  struct Case {
    const char* text;
    const char* key;
    const char* saved;  // the key's value in the saved text
    const char* same;   // a text that gives the same designs (null: not compared)
  } cases[] = {
      {"decay_plate -0.6\n", "decay_plate", "0.06", ""},
      {"decay_plate0 -50\n", "decay_plate0", "30", ""},
      {"decay_plate0 -3.4e38\n", "decay_plate0", "30", ""},
      {"decay_body0 -7.48\n", "decay_body0", "50", ""},
      {"decay_body0 -1e30\n", "decay_body0", "50", ""},
      {"decay_body0 -50\ndecay_plate0 -50\ndecay_offset 3\n", "decay_body0", nullptr, "decay_offset 3\n"},
      {"decay_plate 0\n", "decay_plate", "0", "decay_plate 0.02\n"},
      {"decay_plate x\n", "decay_plate", "0", "decay_plate 0.02\n"},
      {"decay_plate 0.001\n", "decay_plate", "0.001", "decay_plate 0.02\n"},
      {"decay_plate0 0\n", "decay_plate0", "0", "decay_plate0 2\n"},
      {"decay_body0 0\ndecay_offset -3\n", "decay_body0", "0", nullptr},
  };
  for (const Case& c : cases) {
    for (bool kt1 : {false, true}) {
      for (const char* line : {"44100 1024 b", "11025 1024 b", "240 1024 b", "1 1024 b"}) {
        SCOPED_TRACE(testing::Message() << c.text << (kt1 ? "kt1 " : "first ") << line);
        t_module* module = kt1 ? create_guitar_soundboard_kt1(line) : create_guitar_soundboard(line);
        ASSERT_NE(module, nullptr);
        ModuleRig rig(module, {1}, {1});
        std::istringstream text(c.text + std::string("}\n"));
        module->load(module, text);
        std::ostringstream saved;
        module->save(module, saved, "");
        EXPECT_EQ(saved.str().find("nan"), std::string::npos) << saved.str();
        auto valueOf = [&c](const std::string& text) {
          std::istringstream lines(text);
          std::string key, value, found;
          while (lines >> key >> value)
            if (key == c.key)
              found = value;
          return found;
        };
        const t_guitar_soundboard* b = reinterpret_cast<t_guitar_soundboard*>(module);
        if (c.same) {
          BoardRig same(kt1, line);
          same.load(c.same + std::string("}\n"));
          EXPECT_EQ(valueOf(saved.str()), c.saved ? c.saved : valueOf(same.save()));
          EXPECT_EQ(std::memcmp(b->loss, same.b()->loss, sizeof b->loss), 0);
          EXPECT_EQ(std::memcmp(b->body_1, same.b()->body_1, sizeof b->body_1), 0);
          EXPECT_EQ(std::memcmp(b->body_2, same.b()->body_2, sizeof b->body_2), 0);
        } else {
          EXPECT_EQ(valueOf(saved.str()), c.saved);
        }

        rig.fill(1, 0.0f);
        rig.in(1)[0] = 1.0f;
        float first = 0.0f, last = 0.0f;
        const int blocks = static_cast<int>(std::ceil(6.0 * b->sample_rate / 1024.0));  // 6 s at least
        for (int block = 0; block <= blocks; ++block) {
          rig.run(1024);
          rig.in(1)[0] = 0.0f;
          float peak = 0.0f;
          for (int n = 0; n < 1024; ++n) {
            ASSERT_TRUE(std::isfinite(rig.out(1)[n])) << "block " << block << " frame " << n;
            peak = std::max(peak, std::fabs(rig.out(1)[n]));
          }
          (block == 0 ? first : last) = peak;
        }
        // The slowest decay, 2 per second, has taken 6 s to below 1e-5.
        EXPECT_LT(last, 1e-4f * first);
      }
    }
  }
}

// Both editions rendered sample for sample against their stored renders
// (tests/data/guitar_soundboard_renders.f32, little-endian floats: the
// first edition, then kt1): noise into the body and the plate, controller
// positions for the decays, the tone, the offset and the size between
// blocks. Any change to the sound shows here. KVF_WRITE_RENDERS=1 writes the
// file anew instead of comparing.
TEST(GuitarSoundboard, RendersAsStored) {
  struct Step {
    int id;
    float position;
  };
  const Step steps[] = {{3, 30.0f}, {5, 90.0f}, {3, 30.5f}, {4, 100.0f}, {5, 20.0f}, {20, 80.0f},
                        {3, 110.0f}, {30, 0.0f}, {5, 20.0f}, {1, 4.0f}, {4, 10.0f}, {3, 60.0f}};
  std::vector<float> now;
  for (bool kt1 : {false, true}) {
    t_module* module = kt1 ? create_guitar_soundboard_kt1("44100 1024 b") : create_guitar_soundboard("44100 1024 b");
    ASSERT_NE(module, nullptr);
    ModuleRig rig(module, {1, 2}, {1});
    unsigned seed = 1;
    for (int block = 0; block < 16; ++block) {
      if (block % 2 == 1 && block / 2 < static_cast<int>(sizeof steps / sizeof *steps)) {
        const Step& s = steps[block / 2];
        t_message m = test_message(s.id == 1 ? MSG_POSITION_INT : MSG_POSITION_FLOAT, s.id, s.position);
        module->set_value(module, &m);
      }
      for (int n = 0; n < 512; ++n) {
        seed = seed * 214013u + 2531011u;
        rig.in(1)[n] = block < 12 ? static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f : 0.0f;
        rig.in(2)[n] = 0.1f * rig.in(1)[n];
      }
      rig.run(512);
      now.insert(now.end(), rig.out(1), rig.out(1) + 512);
    }
  }
  expect_stored_render(now, "guitar_soundboard_renders.f32", now.size() / 2);
}

}  // namespace
