// The jet drive shared by the organ and the flute: its tables, parameters,
// state text and the limits that keep it inside its tables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modular/module_tree.h"
#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/flute_tables.h"
#include "modules/wave_guide/organ.h"
#include "plugin/module_queues.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

ModulePtr flute() { return ModulePtr(create_flute_resonator("44100 1024 f")); }
ModulePtr organ() { return ModulePtr(create_organ("44100 1024 o")); }

void load(t_module* m, const std::string& text) {
  std::istringstream in(text + "\n}\n");
  m->load(m, in);
}

int get(t_module* m, int id) {
  t_message out{};
  m->get_value(m, id, &out);
  return out.value.i;
}

void set(t_module* m, int id, float v, int kind = MSG_POSITION_INT) {
  t_message message = test_message(kind, id, v);
  m->set_value(m, &message);
}

TEST(JetDrive, CreationLinesAreChecked) {
  for (auto create : {&create_flute_resonator, &create_organ}) {
    for (const char* line : {"44100 1024", "0 1024 f", "-1 1024 f", "nan 1024 f", "2e6 1024 f", "44100 x f"})
      EXPECT_EQ(ModulePtr(create(line)), nullptr) << line;
    const std::string name(70, 'f');
    ModulePtr m(create(("96000 512 " + name).c_str()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->name), name.substr(0, 63));
    EXPECT_EQ(m->n_inputs, 3);
    EXPECT_EQ(m->n_outputs, 1);
    EXPECT_EQ(flute_common_of(m.get())->jet_line_length, 2160);  // floor(0.009 x 96000 / 0.4)
  }
}

TEST(FluteTables, RowCountsAndSpotValues) {
  EXPECT_EQ(sizeof kOrganPipes / sizeof kOrganPipes[0], 61u);
  for (int i = 0; i < 61; ++i) EXPECT_EQ(kOrganPipes[i].note, 36 + i);
  const OrganPipeRow& c4 = kOrganPipes[60 - 36];
  EXPECT_EQ(c4.length, 0.59f);
  EXPECT_EQ(c4.radius, 0.00877f);
  EXPECT_EQ(c4.pressure_scale, 34.66999f);
  EXPECT_EQ(c4.output_gain, 0.01f);
  EXPECT_EQ(kOrganPipes[0].length, 2.45f);
  EXPECT_EQ(kOrganPipes[60].pressure_scale, 1613.0f);
  EXPECT_EQ(kOrganPipes[46 - 36].pressure_scale, 11.35098f);
  EXPECT_EQ(kOrganPipes[88 - 36].delta_d, 0.004252f);

  EXPECT_EQ(sizeof kFlutePressureScales / sizeof kFlutePressureScales[0], 32u);
  EXPECT_EQ(kFlutePressureScales[0], 20.99997f);
  EXPECT_EQ(kFlutePressureScales[91 - 60], 491.0f);
  EXPECT_EQ(kFlutePressureScales[72 - 60], 98.70998f);
  EXPECT_EQ(sizeof kFluteFingerings / sizeof kFluteFingerings[0], 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(kFluteFingerings[i].note, 60 + i);
  for (int note = 61; note <= 71; ++note) EXPECT_EQ(kFluteFingerings[note - 60].count, 72 - note);
  for (int note = 73; note <= 83; ++note) EXPECT_EQ(kFluteFingerings[note - 60].count, 84 - note);
  const FluteFingeringRow& f90 = kFluteFingerings[90 - 60];
  EXPECT_EQ(std::vector<int>(f90.holes, f90.holes + f90.count), (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 10, 11}));
  EXPECT_EQ(kFluteTubeLengths[0], 0.25f);
  EXPECT_EQ(kFluteHoleRadii[11], 0.0031f);
}

TEST(JetDrive, LinesAndFilterTableAt44100) {
  ModulePtr f = flute();
  const t_flute_common* c = flute_common_of(f.get());
  EXPECT_EQ(c->jet_line_length, 992);
  EXPECT_EQ(c->jet_delay, 436);  // floor(0.003961 x 44100 / 0.4)
  EXPECT_EQ(c->jet_read, &c->jet_line->first[435]);
  EXPECT_NEAR(flute_jet_polynomial(0.001f), 0.1343048f, 2e-7f);
  EXPECT_NEAR(flute_jet_polynomial(0.0041f), 0.1738524f, 2e-7f);
  EXPECT_NEAR(flute_jet_polynomial(0.001f) / (0.001f * 0.4f), 335.762f, 0.001f);

  // The design of every bin, by an independent computation.
  const std::string script = R"(import numpy as np
T = 1.0 / 44100.0
def P(x):
    return np.float32(7136.104*x**2 - 4.493489*x + 0.1327693 + 89756848*x**4 - 1193635.5*x**3
                      + 45987020800*x**6 - 3251015424*x**5)
for x, lam in ((0.001, 4.429069391124061), (0.0041, 5.643305508502295)):
    cw = P(x) / (0.001 * 0.4)
    for k in (0, 1, 50, 99):
        G = cw * (k + 1)
        u = 2 * np.tan(G * T / 2)
        Z = 1 / (u*u + 2*u + 4)
        print(2*u*Z*abs((1 - lam) / G), Z*(2*u*u - 8), Z*(u*u + 4 - 2*u))
)";
  const std::vector<double> oracle = modal_test::python_numbers(script);
  ASSERT_EQ(oracle.size(), 24u) << "numpy is needed";
  const int bins[4] = {0, 1, 50, 99};
  for (int r = 0; r < 2; ++r)
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 3; ++i) {
        const double expect = oracle[(r * 4 + b) * 3 + i];
        const int row = r == 0 ? 0 : 37;
        EXPECT_NEAR(c->jet_filter[(row * 100 + bins[b]) * 3 + i], expect, 1e-5 * std::fabs(expect) + 1e-9)
            << "row " << row << " bin " << bins[b] << " coefficient " << i;
      }
  // The values the design is known by.
  const float* row0 = &c->jet_filter[0];
  EXPECT_NEAR(row0[0], 3.8731e-5f, 1e-9f);
  EXPECT_NEAR(row0[1], -1.99236f, 1e-5f);
  EXPECT_NEAR(row0[2], 0.99242f, 1e-5f);
  for (int row = 1; row <= 80; ++row) {
    const float* bin0 = &c->jet_filter[row * 300];
    EXPECT_NEAR(bin0[0], 5.2386e-5f, 1e-9f) << row;
    EXPECT_NEAR(bin0[1], -1.99010f, 1e-5f) << row;
    EXPECT_NEAR(bin0[2], 0.99019f, 1e-5f) << row;
  }

  ModulePtr o = organ();
  const t_flute_common* oc = flute_common_of(o.get());
  EXPECT_EQ(oc->jet_line_length, 992);
  EXPECT_EQ(oc->jet_delay, 992) << "the organ starts with the whole line";
  EXPECT_EQ(oc->jet_read, &oc->jet_line->first[991]);
}

TEST(JetDrive, PositionsReadBack) {
  struct Case {
    int id;
    int set;
    int get;
  } cases[] = {{1, 64, 63}, {1, 127, 126}, {9, 64, 63}, {12, 64, 63}, {12, 1, 0}, {3, 64, 73}, {3, 0, 9},
               {4, 64, 63}, {4, 127, 125}, {4, 0, -1}, {7, 64, 64}, {11, 64, 64}, {11, 0, 0}, {2, 100, 99}};
  for (auto make : {&flute, &organ}) {
    ModulePtr m = make();
    for (const Case& c : cases) {
      set(m.get(), c.id, static_cast<float>(c.set));
      EXPECT_EQ(get(m.get(), c.id), c.get) << m->type_id << " id " << c.id << " set " << c.set;
    }
    t_message out{};
    EXPECT_EQ(m->get_value(m.get(), 13, &out), 0);
    EXPECT_EQ(m->get_value(m.get(), 0, &out), 1);
    EXPECT_EQ(m->get_value(m.get(), 5, &out), 1);
  }
}

TEST(JetDrive, ParameterNineAtZeroRecomputesTheMouthOnly) {
  ModulePtr m = flute();
  t_flute_common* c = flute_common_of(m.get());
  const float width = c->jet_width;
  // A distance changed behind the mouth's back: position 0 of parameter 9
  // keeps the width and brings every derived value in line with it.
  c->labium_distance = 0.005f;
  set(m.get(), 9, 0.0f);
  EXPECT_EQ(c->jet_width, width);
  EXPECT_FLOAT_EQ(c->cj, width * 0.005f);
  EXPECT_FLOAT_EQ(c->inverse_cj, 1.0f / (width * 0.005f));
  EXPECT_FLOAT_EQ(c->a_d, c->delta_d * 1.2f * 44100.0f / c->cj);
  const float e = c->y * (c->constriction_end_correction + c->mouth_end_correction) * 1.2f * 44100.0f / c->cj;
  EXPECT_NEAR(c->m0, 1.0f / (e - c->y * c->f0 + 1.0f), 1e-6f * std::fabs(c->m0));
}

TEST(JetDrive, BadValuesAreIgnored) {
  ModulePtr m = flute();
  t_flute_common* c = flute_common_of(m.get());
  for (float rate : {0.0f, -44100.0f, NAN}) {
    set(m.get(), 0, rate, MSG_POSITION_FLOAT);
    EXPECT_EQ(c->sample_rate, 44100.0f) << rate;
  }
  set(m.get(), 0, 48000.0f, MSG_POSITION_FLOAT);
  EXPECT_EQ(c->sample_rate, 48000.0f);
  const float width = c->jet_width;
  set(m.get(), 9, INFINITY, MSG_POSITION_FLOAT);
  EXPECT_EQ(c->jet_width, width);
  set(m.get(), 12, 1e6f, MSG_POSITION_FLOAT);
  EXPECT_LE(c->labium_distance, c->w_max) << "positions beyond the range are held at its end";
}

TEST(JetDrive, StateTextKeysAndLoadRules) {
  ModulePtr m = flute();
  t_flute_common* c = flute_common_of(m.get());
  std::ostringstream saved;
  m->save(m.get(), saved, "  ");
  EXPECT_EQ(saved.str(),
            "   canal_length 0.065512\n   canal_height 0.001\n   delta_d 0.004\n   flue_labium_dist 0.003961\n"
            "   jet_width 0.012961\n   constriction_end_correction 0.00899\n   mouth_end_correction 0.00674\n"
            "   labium_position 0\n   convection_factor 0.4\n   jet_ampli_cst 1.02\n   b_constant 0.4\n"
            "   vortex_ampli 0.98\n   noise_ampli 0.12\n   St_max_noise 0.1\n   delta_jet_filter 1\n");

  load(m.get(), " canal_length 0 jet_width 0");
  EXPECT_EQ(c->canal_length, 0.065512f) << "0 leaves a field as it is";
  EXPECT_EQ(c->jet_width, 0.012961f);
  load(m.get(), " flue_labium_dist 0.02");
  EXPECT_EQ(c->labium_distance, 0.009f);
  EXPECT_EQ(c->base_jet_delay, 992);
  EXPECT_FLOAT_EQ(c->cj, 0.009f * 0.012961f);
  load(m.get(), " noise_ampli 0.2500001");
  EXPECT_EQ(c->noise_ampli, 0.2500001f);
  load(m.get(), " noise_ampli 0.25");
  EXPECT_EQ(c->noise_ampli, 0.2500001f) << "within the text's rounding";
  load(m.get(), " noise_ampli nan vortex_ampli inf b_constant " + std::string(150, '1') + " canal_length 0.07");
  EXPECT_EQ(c->noise_ampli, 0.2500001f);
  EXPECT_EQ(c->vortex_ampli, 0.98f);
  EXPECT_EQ(c->b_constant, 0.4f) << "an over-long value skips its pair";
  EXPECT_EQ(c->canal_length, 0.07f) << "the pairs after it are read";
  EXPECT_FLOAT_EQ(c->b_l, 0.8333333f / (0.07f * 44100.0f));

  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  m->save_flag = 1;
  load(m.get(), "");
  std::vector<int> posted;
  for (uint32_t i = 0; i < writer.count; ++i) posted.push_back(writer.entries[i].id);
  EXPECT_EQ(posted, (std::vector<int>{1, 2, 3, 4, 7, 11, 13, 14, 12, 9}));
  m->gui_writer = nullptr;
}

TEST(JetDrive, ConvectionLoadRebuildsTheJetLineInStep) {
  ModulePtr m = flute();
  t_flute_common* c = flute_common_of(m.get());
  load(m.get(), " convection_factor 0.5");
  EXPECT_EQ(c->convection_factor, 0.5f);
  EXPECT_EQ(c->jet_line_length, 793);  // floor(0.009 x 44100 / 0.5)
  EXPECT_EQ(c->jet_line->count, 793);
  EXPECT_EQ(c->jet_delay, 349);        // floor(0.003961 x 44100 / 0.5)
  EXPECT_EQ(c->base_jet_delay, 349);
  EXPECT_EQ(c->jet_write, c->jet_line->first);
  EXPECT_EQ(c->jet_read, &c->jet_line->first[348]);
  EXPECT_FLOAT_EQ(c->o, 0.003961f * 44100.0f / 0.5f);
  load(m.get(), " convection_factor -1");
  load(m.get(), " convection_factor 1e-9");
  EXPECT_EQ(c->convection_factor, 0.5f) << "a line that cannot be made keeps the old one";
  EXPECT_EQ(c->jet_line->count, 793);

  // The drive runs on the new line.
  t_module* raw = m.release();
  ModuleRig rig(raw);
  rig.fill(1, 1.0f);
  rig.fill(2, 1.0f);
  rig.fill(3, 0.0f);
  for (int b = 0; b < 20; ++b) rig.run(1024);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(std::isfinite(rig.out(1)[i]));
  EXPECT_LE(flute_common_of(raw)->jet_delay, 793);
}

TEST(JetDrive, BinsChangeOnlyWhileTheGateIsOpenAtTheBlockStart) {
  ModulePtr m = flute();
  t_flute_common* c = flute_common_of(m.get());
  t_module* raw = m.release();
  ModuleRig rig(raw);
  rig.fill(2, 1.0f);
  rig.fill(3, 0.0f);
  rig.fill(1, 1.0f);
  rig.in(1)[0] = 0.0f;  // open after the first sample: still closed for this block
  rig.run(1024);
  EXPECT_EQ(c->current_bin, -1);
  EXPECT_EQ(c->g, 0.0f);
  rig.fill(1, 1.0f);
  rig.run(1024);
  EXPECT_GE(c->current_bin, 0);
  const int bin = c->current_bin;
  EXPECT_EQ(bin, static_cast<int>(std::floor(c->v2 - 1.0f)));
  const float g = c->g;
  EXPECT_EQ(g, c->jet_filter[(c->jet_row * 100 + bin) * 3]);
  rig.fill(1, 0.0f);
  rig.fill(2, 4.0f);  // a faster jet wants another bin
  for (int b = 0; b < 4; ++b) rig.run(1024);
  EXPECT_EQ(c->current_bin, bin);
  EXPECT_EQ(c->g, g);
}

TEST(JetDrive, ConcurrentLoadsDoNotDisturbEachOther) {
  auto worker = [](float distance, bool* ok) {
    ModulePtr m = flute();
    t_flute_common* c = flute_common_of(m.get());
    const std::string text = " flue_labium_dist " + std::to_string(distance) + " jet_width 0.02 canal_length 0.08";
    *ok = true;
    for (int i = 0; i < 300; ++i) {
      c->labium_distance = 0.003961f;
      c->jet_width = 0.012961f;
      c->canal_length = 0.065512f;
      load(m.get(), text);
      if (std::fabs(c->labium_distance - distance) > 1e-7f || c->jet_width != 0.02f || c->canal_length != 0.08f)
        *ok = false;
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread a(worker, 0.002f, &ok1), b(worker, 0.008f, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(JetDrive, NotesOfAnyPitchStayInTheTables) {
  EXPECT_EQ(flute_note_for_pitch(0.0f, 0), 60);
  EXPECT_EQ(flute_note_for_pitch(0.04f, 0), 60);
  EXPECT_EQ(flute_note_for_pitch(1.0f / 24.0f, 0), 61);
  EXPECT_EQ(flute_note_for_pitch(10.0f, 0), 128);
  EXPECT_EQ(flute_note_for_pitch(-10.0f, 0), 1);
  EXPECT_EQ(flute_note_for_pitch(NAN, 72), 72);
  EXPECT_EQ(flute_note_for_pitch(INFINITY, 0), 128);
  EXPECT_EQ(flute_note_for_pitch(-INFINITY, 0), 1);

  // Pitches far outside the keyboard, and organ note 96 blown hard with a
  // loaded channel height: every table index stays inside its table.
  for (auto make : {&flute, &organ}) {
    ModulePtr m = make();
    load(m.get(), " canal_height 0.0004");
    t_module* raw = m.release();
    ModuleRig rig(raw);
    const float pitches[] = {10.0f, -10.0f, NAN, 3.0f, 36.0f / 12.0f, 1.0f};
    for (float pitch : pitches) {
      rig.fill(1, 1.0f);
      rig.fill(2, 50.0f);
      rig.fill(3, pitch);
      for (int b = 0; b < 3; ++b) rig.run(1024);
      const t_flute_common* c = flute_common_of(raw);
      EXPECT_GE(c->network->current_note, 1);
      EXPECT_LE(c->network->current_note, 128);
      EXPECT_LE(c->current_bin, 99);
      for (int i = 0; i < 1024; ++i) ASSERT_TRUE(std::isfinite(rig.out(1)[i])) << raw->type_id << " " << pitch;
    }
  }
}

}  // namespace
