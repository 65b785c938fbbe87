#include "modules/instruments/exciters/kvf_mallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/instruments/exciters/mallet_filters.h"
#include "platform/random15.h"
#include "plugin/module_queues.h"
#include "tests/support/test_messages.h"
#include "tests/modules/modal/python_oracle.h"

namespace {

// A mallet with its own buffers: inputs 1..4, output 1.
struct MalletRig {
  t_module* module = nullptr;
  std::vector<float> in[5];
  std::vector<float> out;

  explicit MalletRig(t_module* m) : module(m) {
    for (auto& v : in)
      v.assign(1024, 0.0f);
    out.assign(1024, 0.0f);
    if (module == nullptr)
      return;
    module->buffers = static_cast<t_buffer_entry*>(std::calloc(5, sizeof(t_buffer_entry)));
    for (int i = 0; i < 4; ++i)
      module->buffers[i].data = in[i + 1].data();
    module->buffers[4].data = out.data();
  }
  ~MalletRig() {
    if (module)
      module_free_tree(module);
  }
  MalletRig(const MalletRig&) = delete;
  MalletRig& operator=(const MalletRig&) = delete;

  t_kvf_mallet* mallet() { return reinterpret_cast<t_kvf_mallet*>(module); }
  void process(int frames) { module->process(module, frames); }
  void load(const std::string& text) {
    std::istringstream s(text);
    module->load(module, s);
  }
  std::string save(const char* indent = "  ") {
    std::ostringstream s;
    module->save(module, s, indent);
    return s.str();
  }
  int send(int id, int kind, float value) {
    t_message m = test_message(kind, id, value);
    return module->set_value(module, &m);
  }
};

TEST(KvfMallet, Creation) {
  MalletRig rig(create_kvf_mallet("44100 1024 m1"));
  ASSERT_NE(rig.module, nullptr);
  t_module* m = rig.module;
  EXPECT_EQ(m->n_inputs, 4);
  EXPECT_EQ(m->n_outputs, 1);
  EXPECT_STREQ(m->type_id, "kvf_mallet");
  EXPECT_STREQ(m->name, "m1");
  EXPECT_EQ(rig.mallet()->on, 1);
  EXPECT_EQ(m->process, kvf_mallet_process);
  EXPECT_EQ(rig.mallet()->sample_rate, 44100.0f);
  const char* names[] = {"strenght",        "strenght_mod", "stiffness",      "force_type",
                         "stiffness_emphasis", "stiffness_mod", "noise_amount", "noise_frequency",
                         "noise_type",      "noise_emphasis", "noise_amount_mod"};
  int id = 1;
  for (t_parameter_node* node = m->parameters->first; node; node = node->next, ++id) {
    ASSERT_LE(id, 11);
    EXPECT_EQ(node->parameter->getId(), id);
    EXPECT_STREQ(node->parameter->getName(), names[id - 1]);
    EXPECT_EQ(node->flags, 0);
  }
  EXPECT_EQ(id, 12);

  MalletRig zv(create_zv_mallet("48000 512 zv"));
  ASSERT_NE(zv.module, nullptr);
  EXPECT_STREQ(zv.module->type_id, "zv_mallet");
  EXPECT_EQ(zv.module->process, zv_mallet_process);

  const std::string longName(80, 'n');
  MalletRig cut(create_kvf_mallet(("44100 1024 " + longName).c_str()));
  ASSERT_NE(cut.module, nullptr);
  EXPECT_EQ(std::string(cut.module->name), longName.substr(0, 63));

  for (const char* bad : {"", "44100", "44100 1024", "0 1024 m", "-5 1024 m", "x 1024 m", "44100 x m"})
    EXPECT_EQ(create_kvf_mallet(bad), nullptr) << bad;
}

// The force pulse of one strike with the noise off (noise_amount -4), against
// the same design run by scipy: its peak (double precision throughout) is
// about 4.06 x E at about rate / (2 pi fc) frames after the strike frame; the
// whole pulse matches the design with single-precision coefficients.
TEST(KvfMallet, ForcePulse) {
  struct Case {
    float stiffness;
    int peakFrame;
  } cases[] = {{500.0f, 14}, {50.0f, 140}, {5000.0f, 2}};
  // One interpreter run answers every case (starting one costs more than the
  // filtering): per case the peak's frame and value and the float32 response.
  std::string stiffnesses;
  for (const Case& c : cases) stiffnesses += modal_test::py(c.stiffness) + ",";
  const std::vector<double> oracles = modal_test::python_numbers(
      "import numpy as np\nfrom scipy.signal import lfilter\n"
      "for f in [" + stiffnesses + "]:\n"
      "  R = 44100.0\n"
      "  w = min(2 * np.pi * f / R, 2.9919932)\n"
      "  sw, cw = np.sin(w), np.cos(w)\n"
      "  G = 110.25 / (10 * w)\n"
      "  b = [G * (1 - cw) / (2 * (1 + sw)), G * (1 - cw) / (1 + sw), G * (1 - cw) / (2 * (1 + sw))]\n"
      "  a = [1, -2 * cw / (1 + sw), (1 - sw) / (1 + sw)]\n"
      "  x = np.full(1024, 1e-22)\n  x[0] = 0.1\n"
      "  y = lfilter(b, a, x)\n"
      "  y32 = lfilter(np.float32(b).astype(float), np.float32(a).astype(float), x)\n"
      "  print(int(np.argmax(y)), float(np.max(y)), ' '.join(repr(float(v)) for v in y32))\n");
  ASSERT_EQ(oracles.size(), 3 * 1026u);
  for (size_t n = 0; n < 3; ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.stiffness);
    MalletRig rig(create_kvf_mallet("44100 1024 m"));
    rig.load("noise_amount -4\nstiffness " + std::to_string(c.stiffness) + "\n}\n");
    rig.in[1][0] = 1.0f;
    rig.process(1024);
    EXPECT_EQ(rig.mallet()->noise_level, 0.0f);

    const double* oracle = oracles.data() + 1026 * n;
    EXPECT_EQ(static_cast<int>(oracle[0]), c.peakFrame);
    int peak = 0;
    for (int i = 1; i < 1024; ++i)
      if (rig.out[i] > rig.out[peak])
        peak = i;
    EXPECT_EQ(peak, c.peakFrame);
    EXPECT_NEAR(rig.out[peak], oracle[1], 2e-4 * oracle[1]);
    for (int i = 0; i < 1024; ++i)
      ASSERT_NEAR(rig.out[i], oracle[2 + i], 1e-6 + 5e-4 * std::fabs(oracle[2 + i])) << i;
  }
  // The peaks the design is known for.
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  rig.load("noise_amount -4\n}\n");
  rig.in[1][0] = 1.0f;
  rig.process(1024);
  EXPECT_NEAR(rig.out[14], 0.40558f, 2e-5f);
}

// A strike needs the trigger above 0.1 and re-arms only below 0.1. Each
// frame's stiffness modulation is unique, so the force design shows which
// frame struck last.
TEST(KvfMallet, TriggerThreshold) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  rig.send(6, MSG_POSITION_INT, 127);  // stiffness_mod 1.5 octaves per unit
  const float trigger[] = {0.11f, 0.11f, 0.1f, 0.11f, 0.09f, 0.1f, 0.11f, 0.5f, 0.0f, 0.1f};
  const bool strikes[] = {true, false, false, false, false, false, true, false, false, false};
  float lastA1 = rig.mallet()->force_den[1];
  for (int i = 0; i < 10; ++i) {
    rig.in[1][0] = trigger[i];
    rig.in[3][0] = 0.05f * static_cast<float>(i + 1);
    rig.process(1);
    const float a1 = rig.mallet()->force_den[1];
    EXPECT_EQ(a1 != lastA1, strikes[i]) << "frame " << i;
    lastA1 = a1;
  }
}

// Message 12 with value 1 strikes at the next frame, latched or not, with
// the manual noise law; any other value, or a switched-off module, does
// nothing.
TEST(KvfMallet, ManualStrike) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  rig.load("noise_amount 4\n}\n");
  rig.in[1][0] = 1.0f;
  rig.process(1);
  EXPECT_NEAR(rig.mallet()->noise_level, 0.954833f, 1e-5f);  // input strike
  EXPECT_EQ(rig.mallet()->latched, 1);
  rig.send(12, MSG_POSITION_INT, 2);
  rig.process(1);
  EXPECT_NEAR(rig.mallet()->noise_level, 0.954833f, 1e-5f);
  rig.send(12, MSG_POSITION_FLOAT, 1.7f);  // truncated to 1
  EXPECT_EQ(rig.mallet()->strike_request, 1);
  rig.process(1);
  EXPECT_EQ(rig.mallet()->noise_level, 1.0f);
  EXPECT_EQ(rig.mallet()->latched, 1);
  EXPECT_EQ(rig.mallet()->strike_request, 0);

  rig.send(65535, MSG_POSITION_INT, 0);
  rig.send(12, MSG_POSITION_INT, 1);
  EXPECT_EQ(rig.mallet()->strike_request, 0);
  // Messages of other kinds carry no number and change nothing.
  rig.send(65535, MSG_VALUE, 1.0f);
  EXPECT_EQ(rig.mallet()->on, 0);
}

TEST(KvfMallet, ValuesAndPositions) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  t_message out{};
  EXPECT_EQ(rig.module->get_value(rig.module, 12, &out), 0);
  EXPECT_EQ(out.kind, MSG_POSITION_INT);
  EXPECT_EQ(out.value.i, 0);
  EXPECT_EQ(rig.module->get_value(rig.module, 65535, &out), 0);
  EXPECT_EQ(out.value.i, 1);
  EXPECT_EQ(rig.module->get_value(rig.module, 13, &out), 1);

  // Exponential: min x (max / min)^(p / 127); linear: position 64 the middle.
  rig.send(1, MSG_POSITION_INT, 127);
  EXPECT_FLOAT_EQ(rig.mallet()->strenght.value(), 1.0f);
  rig.send(3, MSG_POSITION_FLOAT, 64.9f);
  EXPECT_NEAR(rig.mallet()->stiffness.value(), 2.0 * std::pow(2500.0, 64.0 / 127.0), 0.05);
  rig.send(7, MSG_POSITION_INT, 64);
  EXPECT_EQ(rig.mallet()->noise_amount.value(), 0.0f);
  rig.send(9, MSG_POSITION_INT, 100);  // integer: min + position, at most max
  EXPECT_EQ(rig.mallet()->noise_type.value(), 2.0f);
  EXPECT_EQ(rig.module->get_value(rig.module, 1, &out), 0);
  EXPECT_EQ(out.value.i, 127);

  // Positions outside 0..127 are reported limited.
  rig.load("stiffness 20000\nstrenght 0.0001\n}\n");
  rig.module->get_value(rig.module, 3, &out);
  EXPECT_EQ(out.value.i, 127);
  rig.module->get_value(rig.module, 1, &out);
  EXPECT_EQ(out.value.i, 0);
}

// A change of the noise frequency or type waits for the next strike (Q 0.7)
// or reset (Q 0.5); so does a sample-rate change.
TEST(KvfMallet, NoiseRedesignIsDeferred) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  float before[3];
  std::memcpy(before, rig.mallet()->noise_num, sizeof before);
  rig.send(9, MSG_POSITION_INT, 0);  // unchanged value: still marks a redesign
  EXPECT_EQ(rig.mallet()->noise_dirty, 1);
  rig.send(8, MSG_POSITION_INT, 100);
  rig.module->set_sample_rate(rig.module, 96000);
  EXPECT_EQ(rig.mallet()->sample_rate, 96000.0f);
  rig.module->set_sample_rate(rig.module, 0);
  EXPECT_EQ(rig.mallet()->sample_rate, 96000.0f);
  EXPECT_EQ(std::memcmp(before, rig.mallet()->noise_num, sizeof before), 0);
  rig.in[1][0] = 1.0f;
  rig.process(1);
  EXPECT_EQ(rig.mallet()->noise_dirty, 0);
  float expected[3], den[3];
  kvf_mallet_filter_coeffs_2(rig.mallet()->noise_frequency.value(), 0.7f, 96000.0f, expected, den);
  EXPECT_EQ(std::memcmp(expected, rig.mallet()->noise_num, sizeof expected), 0);
}

// Switched off, the first idle block silences the output and clears the
// filters; later blocks leave the buffer alone.
TEST(KvfMallet, SwitchedOff) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  rig.in[1][0] = 1.0f;
  rig.process(64);
  ASSERT_NE(rig.mallet()->force_state[0], 0.0f);
  rig.send(65535, MSG_POSITION_INT, 0);
  EXPECT_EQ(rig.module->process, kvf_mallet_process_idle);
  rig.process(64);
  for (float v : rig.out)
    ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(rig.mallet()->force_state[0], 0.0f);
  EXPECT_EQ(rig.mallet()->latched, 0);
  std::fill(rig.out.begin(), rig.out.end(), 7.0f);
  rig.process(64);
  EXPECT_EQ(rig.out[0], 7.0f);
  rig.send(65535, MSG_POSITION_FLOAT, 1.0f);
  EXPECT_EQ(rig.module->process, kvf_mallet_process);
}

std::string line(const char* key, const char* value) {
  std::string field = std::string(" ") + key;
  field.resize(28, ' ');
  return "  " + field + value + "\n";
}

// The state text keeps the keys' spelling and a 28-character key field.
TEST(KvfMallet, StateText) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  const std::string fresh = line("strenght", "0.1") + line("strenght_mod", "0") + line("stiffness", "500") +
                            line("force_type", "0") + line("stiffness_emphasis", "1") +
                            line("stiffness_mod", "0") + line("noise_amount", "0") +
                            line("noise_frequency", "1000") + line("noise_type", "0") +
                            line("noise_emphasis", "1") + line("noise_amount_mod", "0") +
                            line("module_on_off", "1");
  EXPECT_EQ(rig.save(), fresh);
  EXPECT_EQ(fresh.substr(0, 33), "   strenght                   0.1");

  // Every value, those without effect included, and the on/off state come
  // back; integer parameters round and limit.
  const std::string edited = line("strenght", "0.5") + line("strenght_mod", "-1.25") +
                             line("stiffness", "50") + line("force_type", "2") +
                             line("stiffness_emphasis", "7.5") + line("stiffness_mod", "0.3") +
                             line("noise_amount", "-4") + line("noise_frequency", "12345.7") +
                             line("noise_type", "1") + line("noise_emphasis", "0.6") +
                             line("noise_amount_mod", "2.5") + line("module_on_off", "0");
  rig.load(edited + "  }\n");
  EXPECT_EQ(rig.save(), edited);
  EXPECT_EQ(rig.module->process, kvf_mallet_process_idle);

  MalletRig other(create_kvf_mallet("44100 1024 m2"));
  other.load(edited + "}");
  EXPECT_EQ(other.save(), edited);
  other.load("force_type 7.6 unknown_key 3 module_on_off 1\n}\n");
  EXPECT_EQ(other.mallet()->force_type.value(), 2.0f);
  EXPECT_EQ(other.mallet()->on, 1);
}

// A truncated or damaged text ends the reading; what was read applies.
TEST(KvfMallet, DamagedStateText) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  rig.load("strenght 0.5\nstiffness");
  EXPECT_EQ(rig.mallet()->strenght.value(), 0.5f);
  rig.load("");
  rig.load("strenght " + std::string(100000, '9') + " stiffness 40\n}\n");
  EXPECT_EQ(rig.mallet()->strenght.value(), 0.5f);
  rig.load("noise_amount abc\n}\n");
  EXPECT_EQ(rig.mallet()->noise_amount.value(), 0.0f);

  // Values that are not finite numbers are skipped, so a strike stays
  // finite; large finite ones are taken as they are.
  rig.load("strenght nan\nnoise_amount -inf\nstiffness 1e39\nstrenght_mod 2.5e3\n}\n");
  EXPECT_EQ(rig.mallet()->strenght.value(), 0.5f);
  EXPECT_EQ(rig.mallet()->noise_amount.value(), 0.0f);
  EXPECT_EQ(rig.mallet()->stiffness.value(), 40.0f);
  EXPECT_EQ(rig.mallet()->strenght_mod.value(), 2500.0f);
  rig.in[1][0] = 1.0f;
  rig.process(64);
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(std::isfinite(rig.out[i])) << i;
}

struct RecordingWriter : KvfGuiQueueWriter {
  std::vector<int> ids;
  void write(t_message*) override {}
  void postParameterValue(t_module*, int id) override { ids.push_back(id); }
};

// Loading resets the module (silent, un-latched) and reports ids 1..11,
// 65535, 12 to the GUI of a saveable module.
TEST(KvfMallet, LoadResetsAndReports) {
  MalletRig rig(create_kvf_mallet("44100 1024 m"));
  RecordingWriter writer;
  rig.module->gui_writer = &writer;
  rig.in[1][0] = 1.0f;
  rig.process(16);
  rig.load("strenght 0.2\n}\n");
  EXPECT_TRUE(writer.ids.empty());
  EXPECT_EQ(rig.mallet()->latched, 0);
  EXPECT_EQ(rig.mallet()->force_state[0], 0.0f);
  rig.module->save_flag = 1;
  rig.load("}\n");
  const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 65535, 12};
  EXPECT_EQ(writer.ids, expected);
  rig.module->gui_writer = nullptr;
  rig.load("}\n");
}

// zv_mallet: input strikes take the cube of t, manual strikes t itself.
TEST(ZvMallet, StrikeLaws) {
  MalletRig rig(create_zv_mallet("44100 1024 z"));
  rig.in[1][0] = 1.0f;
  rig.process(1);
  EXPECT_FLOAT_EQ(rig.mallet()->noise_level, 0.125f);
  rig.send(12, MSG_POSITION_INT, 1);
  rig.process(1);
  EXPECT_FLOAT_EQ(rig.mallet()->noise_level, 0.5f);
  rig.load("noise_amount -4\n}\n");
  EXPECT_EQ(rig.module->process, zv_mallet_process);
}

// The mallet's recursions frame by frame as the module is specified: the
// force and noise filters of the designs, one draw of the thread's
// generator per frame, the output force x ((1 - L) + L x noise).
struct MalletModel {
  float fn[3], fd[3], nn[3], nd[3];
  float f1 = 0, f2 = 0, n1 = 0, n2 = 0, level = 0;
  MalletModel(float stiffness, float noiseLevel) : level(noiseLevel) {
    kvf_mallet_filter_coeffs_1(stiffness, 44100.0f, mallet_variant_kvf, fn, fd);
    kvf_mallet_filter_coeffs_2(1000.0f, 0.5f, 44100.0f, nn, nd);
  }
  float frame(float e, uint32_t& state) {
    const float y = e - fd[1] * f1 - fd[2] * f2;
    const float force = fn[0] * y + fn[1] * f1 + fn[2] * f2;
    f2 = f1;
    f1 = y;
    const float u = static_cast<float>(kvf_rand_step(state) - 16384) / 16384.0f;
    const float yn = u - nd[1] * n1 - nd[2] * n2;
    const float noise = nn[0] * yn + nn[1] * n1 + nn[2] * n2;
    n2 = n1;
    n1 = yn;
    return force * ((1.0f - level) + level * noise);
  }
};

// Two mallets taking turns on the thread's generator, struck, left alone
// for a long while (the force settles; its output is then the force alone,
// and the noise filter catches up on its draws at the next strike), then
// struck again: each stays within 1e-6 relative RMS of the model, and the
// second pulse is the model's to 1e-6 of its height frame by frame, for
// blocks short and long (short ones make more stretches than the mallet
// keeps) and for noise shares of none and some.
TEST(KvfMallet, LongPausesKeepTheNoiseInStep) {
  struct Case {
    int block;
    int noisePosition;
  } cases[] = {{512, 70}, {96, 70}, {64, 0}, {1024, 100}, {200, 30}};
  constexpr int kFrames = 60000, kSecond = 41000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    kvf_srand(2024);
    uint32_t state = 2024;
    MalletRig a(create_kvf_mallet("44100 1024 a")), b(create_kvf_mallet("44100 1024 b"));
    std::vector<MalletModel> models;
    for (MalletRig* r : {&a, &b}) {
      ASSERT_NE(r->module, nullptr);
      r->send(7, MSG_POSITION_INT, static_cast<float>(c.noisePosition));
      r->send(3, MSG_POSITION_INT, r == &a ? 85.0f : 60.0f);
      models.emplace_back(r->mallet()->stiffness.value(),
                          mallet_noise_mix(mallet_variant_kvf, r->mallet()->noise_amount.value(), false));
    }
    std::vector<float> got[2], want[2];
    int skipped[2] = {0, 0};  // the most stretches a mallet had skipped
    for (int start = 0; start < kFrames; start += c.block) {
      const int n = std::min(c.block, kFrames - start);
      for (int v = 0; v < 2; ++v) {
        MalletRig& r = v == 0 ? a : b;
        for (int i = 0; i < n; ++i) {
          const int f = start + i;
          r.in[1][i] = (f >= 10 && f < 2000) || (f >= kSecond && f < kSecond + 2000) ? 1.0f : 0.0f;
        }
        r.process(n);
        skipped[v] = std::max(skipped[v], r.mallet()->skipped_count);
        got[v].insert(got[v].end(), r.out.begin(), r.out.begin() + n);
        for (int i = 0; i < n; ++i) {
          const int f = start + i;
          const float e = f == 10 || f == kSecond ? r.mallet()->strenght.value() : 1e-22f;
          want[v].push_back(models[static_cast<size_t>(v)].frame(e, state));
        }
      }
    }
    for (int v = 0; v < 2; ++v) {
      EXPECT_GT(skipped[v], 0) << v;
      double err = 0, norm = 0, peak = 0;
      for (int f = 0; f < kFrames; ++f) {
        err += (got[v][f] - double(want[v][f])) * (got[v][f] - double(want[v][f]));
        norm += double(want[v][f]) * want[v][f];
        if (f >= kSecond)
          peak = std::max(peak, std::fabs(double(want[v][f])));
      }
      EXPECT_LE(std::sqrt(err / norm), 1e-6) << v;
      for (int f = kSecond; f < kSecond + 3000; ++f)
        ASSERT_NEAR(got[v][f], want[v][f], 1e-6 * peak) << v << " frame " << f;
    }
  }
}

// A block cut in parts (as a program change or the end of controller 120's
// fade cuts the engine's block) costs the mallet no more than the whole
// block: a force that skips its settled stretches goes on skipping through
// parts shorter than those it starts on, where it used to catch its noise
// filter up (a thousand draws) and run the part's frames. A mallet struck,
// left to settle, struck again, by two stiffnesses; one run in blocks of 64
// frames, one with most blocks cut at 28, 36 or 1 (the generator's draws
// fall alike). Once the cut run skips, it skips up to the second strike;
// the runs differ only by the noise that the skips starting at other
// frames leave out (some 1e-20), and the second strike's first 1000 frames
// are the same to the bit (its noise in step).
TEST(KvfMallet, ABlockCutInPartsPlaysAsTheWholeBlock) {
  constexpr int kFrames = 60000, kSecond = 41000;
  const std::vector<int> whole = {64}, cut = {64, 28, 36, 1, 63, 36, 28};
  for (float stiffness : {85.0f, 60.0f}) {
    SCOPED_TRACE(stiffness);
    std::vector<float> out[2];
    int firstSkip = -1, lastSkip = -1;  // in the cut run, frames at the ends of parts
    for (int run = 0; run < 2; ++run) {
      const std::vector<int>& blocks = run == 0 ? whole : cut;
      kvf_srand(77);
      MalletRig r(create_kvf_mallet("44100 1024 a"));
      ASSERT_NE(r.module, nullptr);
      r.send(7, MSG_POSITION_INT, 70.0f);
      r.send(3, MSG_POSITION_INT, stiffness);
      size_t next = 0;
      for (int start = 0; start < kFrames;) {
        const int n = std::min(blocks[next++ % blocks.size()], kFrames - start);
        for (int i = 0; i < n; ++i) {
          const int f = start + i;
          r.in[1][i] = (f >= 10 && f < 2000) || (f >= kSecond && f < kSecond + 2000) ? 1.0f : 0.0f;
        }
        r.process(n);
        out[run].insert(out[run].end(), r.out.begin(), r.out.begin() + n);
        start += n;
        if (run == 1 && start < kSecond && r.mallet()->skipped_count > 0) {
          if (firstSkip < 0)
            firstSkip = start;
          if (lastSkip >= 0 && lastSkip != start - n)
            ADD_FAILURE() << "the noise filter caught up after frame " << lastSkip;
          lastSkip = start;
        }
      }
    }
    ASSERT_GE(firstSkip, 0);
    EXPECT_LT(firstSkip, 10000);
    EXPECT_GE(lastSkip, kSecond - 64);
    double peak = 0;
    for (float x : out[0])
      peak = std::max(peak, std::fabs(double(x)));
    for (size_t f = 0; f < out[0].size(); ++f) {
      ASSERT_NEAR(out[0][f], out[1][f], 1e-9 * peak) << "frame " << f;
      if (f >= size_t{kSecond} && f < size_t{kSecond + 1000})
        ASSERT_EQ(std::memcmp(&out[0][f], &out[1][f], sizeof(float)), 0)
            << "frame " << f << ": " << out[0][f] << " against " << out[1][f];
    }
  }
}

}  // namespace
