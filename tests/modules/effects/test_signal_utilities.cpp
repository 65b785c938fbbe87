// hold, holder, panpot and inverter as records in a small wired graph.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/module_tree.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/effects/signal_utilities.h"
#include "platform/locale_numbers.h"
#include "plugin/module_queues.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

using effects_test::save_text;
using effects_test::send;

std::unique_ptr<ModuleRig> rig_or_null(t_module* m) {
  EXPECT_NE(m, nullptr);
  return m ? std::make_unique<ModuleRig>(m) : nullptr;
}

// Loads a block body and answers what the stream holds after it.
std::string load_and_rest(t_module* m, const std::string& body) {
  std::istringstream in(body);
  kvf_imbue_classic(in);
  m->load(m, in);
  std::string rest;
  std::getline(in, rest, '\0');
  return rest;
}

std::vector<std::pair<int, float>> posts(const BufferedGuiQueueWriter& w) {
  std::vector<std::pair<int, float>> list;
  for (uint32_t k = 0; k < w.count; ++k)
    list.emplace_back(w.entries[k].id, w.entries[k].value);
  return list;
}

// ------------------------------------------------------------------- hold

// Runs trigger and signal sequences one frame per call of the given path.
std::vector<float> run_hold(ModuleRig& rig, const std::vector<float>& trigger,
                            const std::vector<float>& signal, bool ticks) {
  std::vector<float> out;
  if (ticks) {
    for (size_t n = 0; n < trigger.size(); ++n) {
      rig.in(1)[0] = trigger[n];
      rig.in(2)[0] = signal[n];
      rig.module->tick(rig.module);
      out.push_back(rig.out(1)[0]);
    }
    return out;
  }
  for (size_t n = 0; n < trigger.size(); ++n) {
    rig.in(1)[n] = trigger[n];
    rig.in(2)[n] = signal[n];
  }
  rig.run(static_cast<int>(trigger.size()));
  return std::vector<float>(rig.out(1), rig.out(1) + trigger.size());
}

TEST(Hold, SamplesOnRisingEdgesThroughPointOne) {
  // A rise from 0 to 1 samples once; 0.1 exactly is neither low (frame 3
  // does not re-arm, so frame 4 samples nothing) nor high (no sample at
  // frame 6; frame 7 rises through it).
  const std::vector<float> trigger = {0, 1, 1, 0.1f, 1, 0, 0.1f, 0.5f, 0, 0.2f};
  const std::vector<float> signal = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const std::vector<float> expected = {0, 11, 11, 11, 11, 11, 11, 17, 17, 19};
  for (bool ticks : {false, true}) {
    auto rig = rig_or_null(create_hold("44100 1024 sh"));
    EXPECT_EQ(run_hold(*rig, trigger, signal, ticks), expected) << ticks;
  }
}

TEST(Hold, ButtonSamplesAtTheNextFrameAndHoldsWhileDown) {
  auto rig = rig_or_null(create_hold("44100 1024 sh"));
  t_module* m = rig->module;
  send(m, 1, 1);
  EXPECT_EQ(run_hold(*rig, {0, 0, 1, 0}, {5, 6, 7, 8}, false), (std::vector<float>{5, 5, 5, 5}));
  send(m, 1, 0); // released with the trigger low: waits again
  EXPECT_EQ(run_hold(*rig, {0, 1, 1}, {1, 2, 3}, false), (std::vector<float>{5, 2, 2}));
  send(m, 1, 1, MSG_VALUE); // other kinds carry no position
  EXPECT_EQ(reinterpret_cast<t_hold*>(m)->hold_button, 0);

  t_message out = test_message(MSG_POSITION_INT, 0, 0);
  send(m, 1, 2.7f, MSG_POSITION_FLOAT);
  EXPECT_EQ(m->get_value(m, 1, &out), 0);
  EXPECT_EQ(out.value.i, 1);
  out.value.i = 77;
  EXPECT_EQ(m->get_value(m, 2, &out), 1);
  EXPECT_EQ(out.value.i, 77);
  EXPECT_EQ(out.kind, MSG_POSITION_INT);
  EXPECT_EQ(out.id, 2);
}

TEST(Hold, HasNoStateAndSkipsItsBlock) {
  auto rig = rig_or_null(create_hold("44100 1024 sh"));
  EXPECT_EQ(save_text(rig->module), "");
  EXPECT_EQ(load_and_rest(rig->module, " held 3 state 2 } next"), " next");
  EXPECT_EQ(reinterpret_cast<t_hold*>(rig->module)->state, HOLD_WAITING);
}

TEST(Hold, CreationLines) {
  t_module* m = create_hold("48000 1024 sh");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "sh");
  EXPECT_STREQ(m->type_id, "hold");
  EXPECT_EQ(m->n_inputs, 2);
  EXPECT_EQ(m->n_outputs, 1);
  EXPECT_EQ(reinterpret_cast<t_hold*>(m)->sample_rate, 48000.0f);
  m->set_sample_rate(m, 96000);
  EXPECT_EQ(reinterpret_cast<t_hold*>(m)->sample_rate, 96000.0f);
  module_free_tree(m);

  m = create_hold("1024 short");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "short");
  module_free_tree(m);

  for (const char* bad : {"", "1024", "sh", "x sh", "1024 sh extra words", "0 1024 sh",
                          "-44100 1024 sh", "nan 1024 sh", "inf 1024 sh", "44100 x sh"}) {
    t_module* none = create_hold(bad);
    EXPECT_EQ(none, nullptr) << bad;
    module_free_tree(none);
  }
}

// ----------------------------------------------------------------- holder

TEST(Holder, Windows) {
  struct {
    float rate, offset, length;
    int start, end;
  } cases[] = {
      {44100, 0, 0.01f, 512, 953},   {44100, -0.01f, 0.01f, 71, 512}, {192000, 0, 0.01f, 512, 2432},
      {44100, 0, 1, 512, 4095},      {4000, -0.2f, 0.01f, 0, 40},     {1e9f, 0.01f, 0.01f, 4095, 4095},
      {1e9f, -0.01f, 0.01f, 0, 4095}, {44100, 0, -1, 512, 512},
  };
  for (const auto& c : cases) {
    int start = -1, end = -1;
    holder_window(c.rate, c.offset, c.length, &start, &end);
    EXPECT_EQ(start, c.start) << c.rate << " " << c.offset << " " << c.length;
    EXPECT_EQ(end, c.end) << c.rate << " " << c.offset << " " << c.length;
  }
  t_module* m = create_holder("192000 1024 h");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(reinterpret_cast<t_holder*>(m)->window_end, 2432);
  module_free_tree(m);
}

TEST(Holder, TriggerStep) {
  const float tenth = 0.1f; // a little above 0.1 in double precision
  struct {
    int mode, armed, manual;
    float previous, x;
    bool fires;
  } cases[] = {
      {HOLDER_RISING, HOLDER_ARMED, 0, 0, 0.2f, true},
      {HOLDER_RISING, HOLDER_ARMED, 0, 0, tenth, true},
      {HOLDER_RISING, HOLDER_ARMED, 0, tenth, 0.2f, false},
      {HOLDER_RISING, HOLDER_ARMED, 0, 0.05f, 0.09f, false},
      {HOLDER_RISING, HOLDER_NOT_ARMED, 0, 0, 0.2f, false},
      {HOLDER_FALLING, HOLDER_ARMED, 0, 0.2f, 0.05f, true},
      {HOLDER_FALLING, HOLDER_ARMED, 0, tenth, 0.05f, true},
      {HOLDER_FALLING, HOLDER_ARMED, 0, 0.2f, tenth, false},
      {HOLDER_FALLING, HOLDER_ARMED, 0, 0.09f, 0.05f, false},
      {HOLDER_MANUAL, HOLDER_ARMED, 1, 0, 0, true},
      {HOLDER_MANUAL, HOLDER_ARMED, 0, 0, 1, false},
      {HOLDER_MANUAL, HOLDER_NOT_ARMED, 1, 0, 0, false},
  };
  for (const auto& c : cases) {
    t_holder_trigger t{c.mode, c.armed, c.manual, c.previous};
    EXPECT_EQ(holder_trigger_step(&t, c.x), c.fires) << c.mode << " " << c.previous << " " << c.x;
    EXPECT_EQ(t.previous, c.x);
    EXPECT_EQ(t.armed, c.fires ? HOLDER_NOT_ARMED : c.armed);
    if (c.mode == HOLDER_MANUAL && c.fires) {
      EXPECT_EQ(t.manual_request, 0);
    }
  }
}

// A holder at 44.1 kHz fed with signal n + 1 at frame n, run block by block.
struct HolderRun {
  std::unique_ptr<ModuleRig> rig = rig_or_null(create_holder("44100 1024 h"));
  BufferedGuiQueueWriter writer;
  long frame = 0;
  std::vector<float> trigger_at; // trigger value by frame; 0 beyond

  HolderRun() {
    rig->module->gui_writer = &writer;
    rig->module->save_flag = 1;
  }
  t_holder* h() const { return reinterpret_cast<t_holder*>(rig->module); }
  std::vector<float> run(int frames) {
    std::vector<float> out;
    while (frames > 0) {
      const int block = frames < 1024 ? frames : 1024;
      for (int i = 0; i < block; ++i) {
        const long n = frame + i;
        rig->in(1)[i] = n < static_cast<long>(trigger_at.size()) ? trigger_at[n] : 0.0f;
        rig->in(2)[i] = static_cast<float>(n + 1);
      }
      rig->run(block);
      out.insert(out.end(), rig->out(1), rig->out(1) + block);
      frame += block;
      frames -= block;
    }
    return out;
  }
};

TEST(Holder, RecordsAroundTheTriggerAndLoopsTheWindowWithMarkers) {
  HolderRun r;
  r.run(600); // history full
  send(r.rig->module, 2, 1); // arm
  EXPECT_EQ(r.h()->arm_display, 1);
  send(r.rig->module, 3, 1); // manual trigger
  r.writer.count = 0;
  std::vector<float> out = r.run(1); // the trigger frame, 600
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(r.h()->arm_display, 0);
  EXPECT_EQ(posts(r.writer), (std::vector<std::pair<int, float>>{{3, 1.0f}, {2, 0.0f}}));
  r.writer.count = 0;
  for (float v : r.run(4095))
    ASSERT_EQ(v, 0.0f); // recording frames carry 0
  EXPECT_EQ(r.h()->recording_now, 0);
  EXPECT_EQ(posts(r.writer), (std::vector<std::pair<int, float>>{{3, 0.0f}}));
  // Position 511 holds the trigger frame's input (601), 512 the next one.
  EXPECT_EQ(r.h()->recording[511], 601.0f);
  EXPECT_EQ(r.h()->recording[0], 601.0f - 511.0f);
  EXPECT_EQ(r.h()->recording[4095], 601.0f + 3584.0f);

  out = r.run(2 * (442 + 32));
  for (int rep = 0; rep < 2; ++rep) {
    const int base = rep * (442 + 32);
    for (int k = 0; k < 442; ++k)
      ASSERT_EQ(out[base + k], 602.0f + k) << rep << " " << k;
    for (int k = 0; k < 32; ++k)
      ASSERT_EQ(out[base + 442 + k], k >= 8 && k < 16 ? 1.0f : 0.0f) << rep << " " << k;
  }
}

TEST(Holder, EdgesNeedArmingAndASecondEdgeDoesNothing) {
  HolderRun r;
  send(r.rig->module, 1, 2); // rising
  r.trigger_at.assign(2000, 0.0f);
  for (int n = 100; n < 110; ++n)
    r.trigger_at[n] = 1.0f;
  for (int n = 700; n < 710; ++n)
    r.trigger_at[n] = 1.0f;
  for (int n = 900; n < 910; ++n)
    r.trigger_at[n] = 1.0f;
  r.run(600); // the edge at 100 finds it unarmed
  EXPECT_EQ(r.h()->recording_now, 0);
  send(r.rig->module, 2, 1);
  r.run(200); // armed: the edge at 700 starts the recording
  EXPECT_EQ(r.h()->recording_now, 1);
  EXPECT_EQ(r.h()->trigger.armed, HOLDER_NOT_ARMED);
  send(r.rig->module, 2, 1); // armed again while recording
  r.run(4096); // the edge at 900 comes during the recording and changes nothing
  EXPECT_EQ(r.h()->recording_now, 0);
  EXPECT_EQ(r.h()->recording[511], 701.0f);
  EXPECT_EQ(r.h()->recording[4095], 701.0f + 3584.0f);
  EXPECT_EQ(r.h()->trigger.armed, HOLDER_ARMED); // still waiting for an edge
}

TEST(Holder, FallingEdgeAndOffsetMoveTheWindow) {
  HolderRun r;
  send(r.rig->module, 1, 1); // falling
  EXPECT_EQ(r.h()->trigger_mode, HOLDER_FALLING);
  send(r.rig->module, 5, 0); // offset -0.01 s
  EXPECT_NEAR(r.h()->offset, -0.01f, 1e-9);
  EXPECT_EQ(r.h()->window_start, 71);
  EXPECT_EQ(r.h()->window_end, 512);
  r.trigger_at.assign(2000, 1.0f);
  for (int n = 1000; n < 2000; ++n)
    r.trigger_at[n] = 0.0f;
  send(r.rig->module, 2, 1);
  r.run(1000 + 4096);
  const std::vector<float> out = r.run(442);
  EXPECT_EQ(out[0], 1001.0f - 440.0f); // position 71, 440 frames before the trigger frame
  EXPECT_EQ(out[441], 1002.0f);        // position 512
}

TEST(Holder, ModeSelectorMessagesAndPositions) {
  auto rig = rig_or_null(create_holder("44100 1024 h"));
  t_module* m = rig->module;
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  t_message out = test_message(MSG_POSITION_INT, 0, 0);
  for (int v : {2, 1, 0}) {
    writer.count = 0;
    send(m, 1, static_cast<float>(v));
    EXPECT_EQ(posts(writer), (std::vector<std::pair<int, float>>{{2, 0.0f}}));
    EXPECT_EQ(m->get_value(m, 1, &out), 0);
    EXPECT_EQ(out.value.i, v);
  }
  writer.count = 0;
  send(m, 1, 5); // no mode: only the post
  EXPECT_EQ(reinterpret_cast<t_holder*>(m)->trigger_mode, HOLDER_MANUAL);
  EXPECT_EQ(writer.count, 1u);

  EXPECT_EQ(m->get_value(m, 4, &out), 0);
  EXPECT_EQ(out.value.i, 43); // 0.01 s
  EXPECT_EQ(m->get_value(m, 5, &out), 0);
  EXPECT_EQ(out.value.i, 64);
  for (int p = 0; p <= 127; ++p) {
    send(m, 4, static_cast<float>(p));
    send(m, 5, static_cast<float>(p));
    m->get_value(m, 4, &out);
    ASSERT_EQ(out.value.i, p);
    m->get_value(m, 5, &out);
    ASSERT_EQ(out.value.i, p);
  }
  EXPECT_NEAR(reinterpret_cast<t_holder*>(m)->length, std::pow(10.0, (127 * 0.234375 - 50) / 20), 1e-6);
  EXPECT_EQ(m->get_value(m, 2, &out), 0);
  EXPECT_EQ(out.value.i, 0);
  EXPECT_EQ(m->get_value(m, 3, &out), 1);
}

TEST(Holder, StateTextAndLoadPosts) {
  auto rig = rig_or_null(create_holder("44100 1024 h"));
  t_module* m = rig->module;
  send(m, 1, 2);
  EXPECT_EQ(save_text(m), "   trigger_mode 1\n   arm          1\n   length       0.01\n   offset       0\n");

  t_module* copy = create_holder("44100 1024 h2");
  ASSERT_NE(copy, nullptr);
  BufferedGuiQueueWriter writer;
  copy->gui_writer = &writer;
  copy->save_flag = 1;
  send(copy, 2, 1); // armed; a load of the mode disarms
  EXPECT_EQ(load_and_rest(copy, " trigger_mode 2 arm 1 length 0.05 offset -0.005 } tail"), " tail");
  const t_holder* h = reinterpret_cast<t_holder*>(copy);
  EXPECT_EQ(h->trigger_mode, HOLDER_FALLING);
  EXPECT_EQ(h->trigger.mode, HOLDER_FALLING);
  EXPECT_EQ(h->trigger.armed, HOLDER_NOT_ARMED);
  EXPECT_EQ(h->window_start, 291); // 512 - 220.5
  EXPECT_EQ(h->window_end, 291 + 2205);
  ASSERT_EQ(writer.count, 4u);
  const int ids[4] = {1, 2, 4, 5};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(writer.entries[k].id, ids[k]);
  EXPECT_EQ(writer.entries[0].value, 1.0f);
  module_free_tree(copy);
}

TEST(Holder, DamagedStateTextsKeepTheWindowInside) {
  const char* texts[] = {" offset 1 }",   " offset nan }", " length 100 }", " length -1 }",
                         " trigger_mode 9 }", " trigger_mode", " length", " offset inf length 1e30 }",
                         " trigger_mode -2 offset -7 }"};
  for (const char* text : texts) {
    HolderRun r;
    load_and_rest(r.rig->module, text);
    const t_holder* h = r.h();
    EXPECT_GE(h->window_start, 0) << text;
    EXPECT_LE(h->window_end, 4095) << text;
    EXPECT_LE(h->window_start, h->window_end) << text;
    EXPECT_GE(h->offset, -0.0100001f) << text;
    EXPECT_LE(h->offset, 0.0100001f) << text;
    EXPECT_TRUE(h->trigger_mode >= 1 && h->trigger_mode <= 3) << text;
    send(r.rig->module, 2, 1);
    send(r.rig->module, 3, 1);
    r.run(1024);
    for (int k = 0; k < 6; ++k)
      r.run(1024); // records and plays (the sanitizer build watches the indices)
  }
}

TEST(Holder, BadCreationLines) {
  for (const char* bad : {"", "44100", "44100 1024", "0 1024 h", "-1 1024 h", "nan 1024 h", "1024 h"}) {
    t_module* none = create_holder(bad);
    EXPECT_EQ(none, nullptr) << bad;
    module_free_tree(none);
  }
}

// ----------------------------------------------------------------- panpot

// The cubic with the constants written out.
double cubic(double x) { return 20.785267 * x * x * x - 31.177902 * x * x + 10.392633 * x; }

TEST(Panpot, PanLaw) {
  // The stated values are the single-precision evaluation.
  EXPECT_NEAR(cubic(0.125), 0.8525207, 3e-7);
  EXPECT_NEAR(cubic(0.25), 0.9743093, 3e-7);
  EXPECT_NEAR(sine_cubic(0.125f), 0.8525207, 1e-7);
  EXPECT_NEAR(sine_cubic(0.25f), 0.9743093, 1e-7);
  // Angle, amount and modulation sample give h.
  struct {
    float angle, amount, sample;
    double h;
  } cases[] = {{0.25f, 0, 0, 0.0625}, {0.25f, 1, -1, 0},  {0.25f, 1, 1, 0.125}, {0.5f, 1, 1, 0.25},
               {0.5f, 0, 1, 0.125},   {1, 1, -1, 0.25},   {0.75f, 1, -1, 0.125}, {0, 0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_NEAR(panpot_position(c.angle, c.amount, c.sample), c.h, 1e-7)
        << c.angle << " " << c.amount << " " << c.sample;
}

// Gains of the two outputs frame by frame on a constant input of 1.
std::vector<std::pair<float, float>> pan_frames(ModuleRig& rig, int frames, bool ticks,
                                                float modulation = 0.0f) {
  std::vector<std::pair<float, float>> gains;
  if (ticks) {
    for (int n = 0; n < frames; ++n) {
      rig.in(1)[0] = 1.0f;
      rig.in(2)[0] = modulation;
      rig.module->tick(rig.module);
      gains.emplace_back(rig.out(1)[0], rig.out(2)[0]);
    }
    return gains;
  }
  rig.fill(1, 1.0f, frames);
  rig.fill(2, modulation, frames);
  rig.run(frames);
  for (int n = 0; n < frames; ++n)
    gains.emplace_back(rig.out(1)[n], rig.out(2)[n]);
  return gains;
}

TEST(Panpot, SilentThenGlidesToTheLawInBothPaths) {
  const double near = cubic(0.0625), far = cubic(0.1875);
  EXPECT_NEAR(near, 0.532825, 1e-6);
  EXPECT_NEAR(far, 0.989533, 1e-6);
  for (bool ticks : {false, true}) {
    auto rig = rig_or_null(create_panpot("44100 1024 0.25 0.5 pan"));
    const auto g = pan_frames(*rig, 400, ticks);
    const double one = ticks ? near : far, two = ticks ? far : near;
    for (int n = 0; n < 100; ++n)
      ASSERT_EQ(g[n], std::make_pair(0.0f, 0.0f)) << ticks << " " << n;
    EXPECT_NEAR(g[100].first, one / 100, 1e-6);
    EXPECT_NEAR(g[149].second, two / 2, 1e-6);
    EXPECT_LT(g[198].first, static_cast<float>(one));
    for (int n = 199; n < 400; ++n) {
      ASSERT_NEAR(g[n].first, one, 1e-6) << ticks << " " << n;
      ASSERT_NEAR(g[n].second, two, 1e-6) << ticks << " " << n;
    }
  }
}

TEST(Panpot, ModulationAndAngleMessages) {
  struct {
    int angle_position;
    float sample;
    double h;
  } cases[] = {{32, -1, 0}, {32, 1, 0.25 * 32 / 127.0 * 2}, {64, 1, 0.25}, {127, -1, 0.25}, {100, -1, 0.25 * 73 / 127.0}};
  for (const auto& c : cases) {
    auto rig = rig_or_null(create_panpot("44100 1024 0.5 0.5 pan"));
    send(rig->module, 1, static_cast<float>(c.angle_position));
    send(rig->module, 2, 127);
    const auto g = pan_frames(*rig, 300, false, c.sample);
    EXPECT_NEAR(g[299].first, cubic(0.25 - c.h), 1e-5) << c.angle_position << " " << c.sample;
    EXPECT_NEAR(g[299].second, cubic(c.h), 1e-5) << c.angle_position << " " << c.sample;
  }

  // A new angle is taken at the next evaluation and reached 100 frames on.
  auto rig = rig_or_null(create_panpot("44100 1024 0 0.5 pan"));
  pan_frames(*rig, 250, false);
  send(rig->module, 1, 127);
  const auto g = pan_frames(*rig, 201, false);
  EXPECT_NEAR(g[200].first, 0.0, 1e-5);
  EXPECT_NEAR(g[200].second, cubic(0.25), 1e-6);

  t_message out = test_message(MSG_POSITION_INT, 0, 0);
  EXPECT_EQ(rig->module->get_value(rig->module, 1, &out), 0);
  EXPECT_EQ(out.value.i, 127);
  EXPECT_EQ(rig->module->get_value(rig->module, 2, &out), 0);
  EXPECT_EQ(out.value.i, 0);
  EXPECT_EQ(rig->module->get_value(rig->module, 3, &out), 1);
  send(rig->module, 1, NAN, MSG_POSITION_FLOAT);
  send(rig->module, 1, 5, MSG_VALUE);
  EXPECT_EQ(reinterpret_cast<t_panpot*>(rig->module)->angle, 127 * 0.007874016f);
}

TEST(Panpot, CreationLinesAndState) {
  t_module* m = create_panpot("44100 1024 0.3 0.8 pan");
  ASSERT_NE(m, nullptr);
  t_panpot* p = reinterpret_cast<t_panpot*>(m);
  EXPECT_EQ(p->angle, 0.3f);
  EXPECT_EQ(p->modulation, 0.0f);
  EXPECT_EQ(m->n_inputs, 2);
  EXPECT_EQ(m->n_outputs, 2);
  p->modulation = 0.25f;
  EXPECT_EQ(save_text(m), "   angle        0.3\n   modulation   0.25\n");

  t_module* copy = create_panpot("44100 1024 0.5 0.5 pan2");
  BufferedGuiQueueWriter writer;
  copy->gui_writer = &writer;
  copy->save_flag = 1;
  EXPECT_EQ(load_and_rest(copy, save_text(m) + " } after"), " after");
  EXPECT_EQ(reinterpret_cast<t_panpot*>(copy)->angle, 0.3f);
  EXPECT_EQ(reinterpret_cast<t_panpot*>(copy)->modulation, 0.25f);
  ASSERT_EQ(writer.count, 2u);
  EXPECT_EQ(writer.entries[0].id, 1);
  EXPECT_EQ(writer.entries[0].value, 38.0f); // 0.3 x 127 + 0.5
  EXPECT_EQ(writer.entries[1].id, 2);
  module_free_tree(copy);
  module_free_tree(m);

  for (const char* bad : {"44100 1024 pan", "44100 1024 0.3 pan", "0 1024 0.3 0.5 pan",
                          "-1 1024 0.3 0.5 pan", "nan 1024 0.3 0.5 pan", "44100 1024 nan 0.5 pan",
                          "44100 1024 0.3 0.5"}) {
    t_module* none = create_panpot(bad);
    EXPECT_EQ(none, nullptr) << bad;
    module_free_tree(none);
  }
}

TEST(Panpot, DamagedStateKeepsFiniteGains) {
  for (const char* text : {" angle nan modulation inf }", " angle 5 modulation -3 }", " angle",
                           " angle 1e39 }"}) {
    auto rig = rig_or_null(create_panpot("44100 1024 0.25 0.5 pan"));
    load_and_rest(rig->module, text);
    const t_panpot* p = reinterpret_cast<t_panpot*>(rig->module);
    EXPECT_TRUE(p->angle >= 0.0f && p->angle <= 1.0f) << text;
    EXPECT_TRUE(p->modulation >= 0.0f && p->modulation <= 1.0f) << text;
    for (const auto& g : pan_frames(*rig, 400, false, 1.0f)) {
      ASSERT_TRUE(std::isfinite(g.first) && std::isfinite(g.second)) << text;
      ASSERT_LE(std::fabs(g.first), 1.0001f) << text;
    }
  }
}

// --------------------------------------------------------------- inverter

TEST(Inverter, NegatesInBothPaths) {
  auto rig = rig_or_null(create_inverter("44100 1024 inv"));
  rig->in(1)[0] = 0.25f;
  rig->module->tick(rig->module);
  EXPECT_EQ(rig->out(1)[0], -0.25f);
  rig->fill(1, 0.5f, 64);
  rig->run(64);
  for (int n = 0; n < 64; ++n)
    ASSERT_EQ(rig->out(1)[n], -0.5f);
  EXPECT_EQ(rig->module->parameters->count, 0);
  for (const char* bad : {"", "0 1024 inv", "nan 1024 inv", "44100 1024"})
    EXPECT_EQ(create_inverter(bad), nullptr) << bad;
}

}  // namespace
