// zv_resonator and zv_reso_col as records: creation lines, messages, the
// values they answer and their state text.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/state_text.h"
#include "tests/modules/modal/zv_rig.h"

using namespace zv_test;

namespace {

TEST(ZvResonatorCreation, Lines) {
  struct Case {
    const char* line;
    bool made;
    int invert;
    const char* name;
  } const cases[] = {
      {"44100 1024 0 reso", true, 0, "reso"},
      {"44100 1024 1 reso", true, 1, "reso"},
      {"22050 512 7 x", true, 1, "x"},
      {"44100 1024 reso", true, 0, "reso"},  // no setting: 0
      {"44100 1024", true, 0, ""},
      {"44100", true, 0, ""},
      {"", false, 0, ""},
      {"0 1024 0 reso", false, 0, ""},
      {"-44100 1024 0 reso", false, 0, ""},
      {"nan 1024 0 reso", false, 0, ""},
      {"rate 1024 0 reso", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (bool col : {false, true}) {
      t_module* m = col ? create_zv_reso_col(c.line) : create_zv_resonator(c.line);
      ASSERT_EQ(m != nullptr, c.made);
      if (!m) continue;
      EXPECT_EQ(zv_resonator_data(m)->invert, c.invert);
      EXPECT_STREQ(m->name, c.name);
      EXPECT_STREQ(m->type_id, col ? "zv_reso_col" : "zv_resonator");
      EXPECT_EQ(m->n_inputs, col ? 10 : 6);
      EXPECT_EQ(m->n_outputs, 2);
      module_free_tree(m);
    }
  }
  Rig rig(false, "32000 1024 0 x");
  rig.m->set_sample_rate(rig.m, 0);
  rig.m->set_sample_rate(rig.m, -1);
  EXPECT_EQ(rig.r->sample_rate, 32000.0f);
  rig.m->set_sample_rate(rig.m, 48000);
  EXPECT_EQ(rig.r->sample_rate, 48000.0f);
}

TEST(ZvResonatorCreation, DefaultsAndRegistration) {
  for (bool col : {false, true}) {
    Rig rig(col);
    t_zv_resonator& r = *rig.r;
    EXPECT_EQ(r.set.mode_count, 30);
    EXPECT_EQ(r.quality, 2);
    EXPECT_EQ(r.selected_button, 50);
    EXPECT_EQ(r.damped, 1);
    EXPECT_EQ(r.gate_low, 1);
    EXPECT_EQ(r.active_modes, 0);
    EXPECT_EQ(r.decay_mod.value(), col ? 1.0f : 0.0f);
    EXPECT_EQ(rig.m->process, col ? zv_reso_col_process : zv_resonator_process);
    const char* names[] = {"frequency", "inharmonicity", "frequency_mod", "amp", "amp_freq", "amp_mod",
                           "amp_hp", "decay", "tone", "decay_mod", "decay_muted", "list_l_x", "exci_x",
                           "ratio", "exci_x_mod", "exci_error", "list_r_x", "mono_stero", "type",
                           "tube_radius", "tube_opening", "manual_f1", "manual_f2", "manual_f3",
                           "manual_f4", "inharm_opening_mod"};
    ASSERT_EQ(rig.m->parameters->count, 26);
    int k = 0;
    for (t_parameter_node* n = rig.m->parameters->first; n; n = n->next, ++k)
      EXPECT_STREQ(n->parameter->getName(), names[k]);
  }
}

// The notes' cases of messages and answered values, on both twins.
TEST(ZvResonatorMessages, Table) {
  for (bool col : {false, true}) {
    SCOPED_TRACE(col ? "zv_reso_col" : "zv_resonator");
    // Message 30 with inverted points moves the right point.
    {
      Rig rig(col, "44100 1024 1 inv");
      rig.message(30, 10);
      EXPECT_EQ(rig.r->list_l_x.value(), 0.5f);
      EXPECT_NE(rig.r->list_r_x.value(), 0.5f);
      EXPECT_EQ(rig.r->list_r_x_ramp.target, rig.r->list_r_x.value());
      EXPECT_EQ(rig.r->list_r_x_ramp.remaining, 200);
      EXPECT_EQ(rig.r->listening_dirty, 1);
      t_message answer{};
      EXPECT_EQ(rig.m->get_value(rig.m, 30, &answer), 0);
      EXPECT_EQ(answer.value.i, 10);
      EXPECT_EQ(answer.kind, MSG_POSITION_INT);
      EXPECT_EQ(answer.slot, 17);
      rig.message(32, 100);  // inverted: the left point
      EXPECT_EQ(rig.r->list_l_x.getPosition(), 100);
    }
    // The radio group: each button message regenerates with cleared states.
    {
      Rig rig(col);
      rig.r->bank.y1[3] = 0.25f;
      rig.message(50, 0);
      EXPECT_EQ(rig.gui.posts, (std::vector<std::pair<int, int>>{{50, 1}}));
      EXPECT_EQ(rig.r->type.value(), 0.0f);
      EXPECT_EQ(rig.r->bank.y1[3], 0.0f);
      EXPECT_EQ(rig.r->omega[3], 1643.8069f);
      rig.r->bank.y2[5] = 0.5f;
      rig.gui.posts.clear();
      rig.message(52, 1);
      EXPECT_EQ(rig.gui.posts, (std::vector<std::pair<int, int>>{{50, 0}}));
      EXPECT_EQ(rig.r->type.value(), 2.0f);
      EXPECT_EQ(rig.r->selected_button, 52);
      EXPECT_EQ(rig.r->bank.y2[5], 0.0f);
      EXPECT_FLOAT_EQ(rig.r->set.ratios[1], (9.413f / 4.73f) * (9.413f / 4.73f));  // beam series
      rig.gui.posts.clear();
      rig.message(52, 1);  // the selected one again: nothing posted
      rig.message(55, 0);  // another, value 0: nothing posted
      EXPECT_TRUE(rig.gui.posts.empty());
      EXPECT_EQ(rig.r->type.value(), 2.0f);
      rig.message(56, 1);  // a tube
      EXPECT_EQ(rig.m->process, col ? zv_reso_col_tube_kernel : zv_resonator_tube_kernel);
      EXPECT_EQ(rig.r->tube_variant_selected, 0);
      EXPECT_EQ(rig.r->set.mode_set_present, 0);
      rig.message(60, 7);
      EXPECT_EQ(rig.r->tube_variant_selected, 1);
      rig.message(60, 8);  // manual ratios: 4 modes
      EXPECT_EQ(rig.r->set.mode_count, 4);
      EXPECT_EQ(rig.m->process, col ? zv_reso_col_process : zv_resonator_process);
    }
    // Quality: taken at the next control tick.
    {
      Rig rig(col);
      rig.message(45, 3);
      EXPECT_EQ(rig.r->quality, 3);
      EXPECT_EQ(rig.r->mode_set_dirty, 1);
      EXPECT_EQ(rig.r->set.mode_count, 30);
      rig.run(201);
      EXPECT_EQ(rig.r->set.mode_count, 70);
      EXPECT_EQ(rig.r->active_modes, 70);
      rig.message(45, 9);  // any other index: 30 modes
      rig.run(200);
      EXPECT_EQ(rig.r->set.mode_count, 30);
    }
    // On/off: the idle process clears the outputs and the modes once.
    {
      Rig rig(col);
      rig.fill(1, 0, 1 << 16, 1.0f);
      rig.input(2)[10] = 1.0f;
      rig.fill(6, 5, 1 << 16, 1.0f);
      rig.run(1024);
      EXPECT_NE(rig.out[0][1000], 0.0f);
      rig.message(65535, 0);
      EXPECT_EQ(rig.m->process, col ? zv_reso_col_process_idle : zv_resonator_process_idle);
      rig.run(1024);
      for (int i = 1024; i < 2048; ++i) ASSERT_EQ(rig.out[0][i], 0.0f) << i;
      for (int i = 1024; i < 2048; ++i) ASSERT_EQ(rig.out[1][i], 0.0f) << i;
      EXPECT_EQ(rig.r->bank.y1[0], 0.0f);
      rig.run(1024);  // cleared once only: the outputs are left alone
      EXPECT_EQ(rig.out[0][2048], -99.0f);
      rig.message(65535, 1);
      EXPECT_EQ(rig.m->process, col ? zv_reso_col_process : zv_resonator_process);
      EXPECT_EQ(rig.r->bank.y1[0], 0.0f);
      EXPECT_EQ(rig.r->bank.y2[0], 0.0f);
      rig.run(1024);
      // From rest: without a new strike the modes stay silent (the residual
      // high-pass keeps what it held, a thousandth of the ring).
      float before = 0.0f, after = 0.0f;
      for (int i = 0; i < 1024; ++i) before = std::fmax(before, std::fabs(rig.out[0][i]));
      for (int i = 3072; i < 4096; ++i) after = std::fmax(after, std::fabs(rig.out[0][i]));
      EXPECT_LT(after, 1e-3f * before);
    }
    // Other kinds and other ids change nothing.
    {
      Rig rig(col);
      t_message text = test_message(MSG_VALUE, 1, 100.0f);
      EXPECT_EQ(rig.m->set_value(rig.m, &text), 0);
      text.kind = MSG_TEXT;
      rig.m->set_value(rig.m, &text);
      EXPECT_EQ(rig.r->frequency.value(), 0.0f);
      rig.message(1, 127, MSG_POSITION_FLOAT);
      EXPECT_EQ(rig.r->frequency.value(), 2.0f);
      rig.message(99, 5);
      rig.message(2, 64);
      EXPECT_EQ(rig.r->recompute, 1);
    }
  }
}

TEST(ZvResonatorMessages, GetValue) {
  Rig rig;
  rig.message(39, 77);
  rig.message(60, 3);
  struct Case {
    int id;
    int asked;   // value already in the message
    int result;
    int value;
  } const cases[] = {
      {39, 0, 0, 77},  {38, 0, 0, 77},     {31, 55, 0, 55}, {33, 200, 0, 127}, {35, -4, 0, 0},
      {45, 0, 0, 2},   {53, 9, 0, 1},      {50, 9, 0, 0},   {60, 0, 0, 3},     {65535, 0, 0, 1},
      {10, 0, 0, 63},  {99, 1234, 1, 1234}, {0, 42, 1, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    t_message msg = test_message(MSG_POSITION_INT, 0, static_cast<float>(c.asked));
    EXPECT_EQ(rig.m->get_value(rig.m, c.id, &msg), c.result);
    EXPECT_EQ(msg.kind, MSG_POSITION_INT);
    EXPECT_EQ(msg.id, c.id);
    EXPECT_EQ(msg.slot, 17);
    EXPECT_EQ(msg.value.i, c.value);
  }
  rig.message(1, 500);  // a position past the range: answered within 0..127
  t_message msg{};
  rig.m->get_value(rig.m, 1, &msg);
  EXPECT_EQ(msg.value.i, 127);
}

std::string saved(t_module* m, const char* indent = "  ") {
  std::ostringstream out;
  m->save(m, out, indent);
  return out.str();
}

int load(t_module* m, const std::string& body) {
  std::istringstream in(body);
  return m->load(m, in);
}

TEST(ZvResonatorState, SavedLines) {
  Rig rig;
  rig.message(23, 100);
  rig.message(40, 1);
  rig.message(45, 3);
  rig.message(60, 5);
  rig.r->decay.setValue(0.123456789f);
  const std::string expected =
      "   frequency                   0\n"
      "   inharmonicity               0\n"
      "   frequency_mod               0\n"
      "   amp                         1\n"
      "   amp_freq                    0.6\n"
      "   amp_mod                     0\n"
      "   amp_hp                      0.01\n"
      "   decay0                      0.123457\n"
      "   gamma                       0\n"
      "   decay0_mod                  0\n"
      "   decay0_damped                0.48819\n"
      "   list_l_x                    0.5\n"
      "   exci_x                      0.5\n"
      "   ratio                       1.5\n"
      "   exci_x_mod                  0\n"
      "   exci_error                  0\n"
      "   list_r_x                    0.5\n"
      "   mono_stereo                 1\n"
      "   quality                     3\n"
      "   type                        5\n"
      "   tube_radius                 0.02\n"
      "   tube_opening                1\n"
      "   manual_f1                   1\n"
      "   manual_f2                   1\n"
      "   manual_f3                   1\n"
      "   manual_f4                   1\n"
      "   inharm_opening_mod          0\n"
      "   module_on_off               1\n";
  EXPECT_EQ(saved(rig.m), expected);
  // The cube law's value at position 100 (0.78740^3), independently.
  EXPECT_NEAR(rig.r->decay_muted.value(), std::pow(100.0 / 127.0, 3), 1e-6);
}

TEST(ZvResonatorState, RoundTripAndPosts) {
  for (bool col : {false, true}) {
    Rig a(col, "44100 1024 1 a");
    for (int id : {1, 2, 3, 10, 11, 12, 15, 20, 21, 22, 23, 30, 32, 34, 36, 37, 39, 71, 72, 81, 82, 83, 84, 90})
      a.message(id, (id * 37) % 128);
    a.message(40, 1);
    a.message(45, 1);
    a.message(57, 1);
    a.message(65535, 0);
    const std::string text = saved(a.m);
    Rig b(col);
    b.m->save_flag = 1;
    ASSERT_EQ(load(b.m, text + "}\n"), 0);
    EXPECT_EQ(saved(b.m), text);
    EXPECT_EQ(b.r->selected_button, 57);
    EXPECT_EQ(b.r->on, 0);
    EXPECT_EQ(b.m->process, col ? zv_reso_col_process_idle : zv_resonator_process_idle);
    // The posts after the load, in order.
    std::vector<int> ids;
    for (const auto& p : b.gui.posts) ids.push_back(p.first);
    const std::vector<int> order = {1,  2,  3,  10, 11, 12, 15, 20, 22, 21, 23, 30, 34, 36, 37, 39, 32,
                                    40, 45, 50, 51, 52, 53, 54, 55, 56, 57, 58, 71, 72, 81, 82, 83, 84,
                                    90, 65535};
    EXPECT_EQ(ids, order);
    EXPECT_EQ(b.gui.posts[26].second, 1);  // button 57
    EXPECT_EQ(b.gui.posts[25].second, 0);
  }
}

TEST(ZvResonatorState, KeysAndBadValues) {
  Rig rig;
  // "quality" 7: 30 modes; "type" 6: the tube and button 56; the four
  // ignored keys and unknown keys are accepted.
  load(rig.m,
       "quality 7\n type 6\n list_l_y 0.3\n exci_y 0.2\n exci_y_mod 1\n list_r_y 0.9\n"
       " whatever 3\n amp 2\n}\n");
  EXPECT_EQ(rig.r->quality, 7);
  EXPECT_EQ(rig.r->selected_button, 56);
  EXPECT_EQ(rig.m->process, zv_resonator_tube_kernel);
  EXPECT_EQ(rig.r->list_l_y.value(), 0.44375f);
  EXPECT_EQ(rig.r->exci_y_mod.value(), 0.0f);
  EXPECT_EQ(rig.r->amp.value(), 2.0f);
  load(rig.m, "type 0\n}\n");
  EXPECT_EQ(rig.r->set.mode_count, 30);
  // Over-long words skip their pair; values that are not finite are skipped.
  const std::string longword(300, '7');
  load(rig.m, "decay0 " + longword + "\n" + longword + " 5\n gamma nan\n amp inf\n amp_hp 1e39\n"
              " frequency 1.5\n}\n");
  EXPECT_EQ(rig.r->decay.value(), 1.0f);
  EXPECT_EQ(rig.r->tone.value(), 0.0f);
  EXPECT_EQ(rig.r->amp.value(), 2.0f);
  EXPECT_EQ(rig.r->amp_hp.value(), 0.01f);
  EXPECT_EQ(rig.r->frequency.value(), 1.5f);
  // A state with a decay past its range still rings finitely.
  load(rig.m, "decay0 0\n amp 1000\n}\n");
  rig.fill(1, 0, 4096, 1.0f);
  rig.fill(6, 1, 4096, 1.0f);
  rig.input(2)[2] = 1.0f;
  rig.run(4096);
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(std::isfinite(rig.out[0][i])) << i;
}

}  // namespace
