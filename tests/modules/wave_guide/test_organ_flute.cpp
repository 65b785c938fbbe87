// The internal resonator module with its fingering ramps, and how the organ
// and the flute turn a pitch into a pipe or a fingering.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/module_tree.h"
#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/resonator.h"
#include "modules/wave_guide/tube.h"
#include "tests/support/module_rig.h"

namespace {

TEST(ResonatorModule, DefaultNetworkAndBadLines) {
  ModulePtr m(create_resonator_module("44100 1024 2 1 res"));
  ASSERT_NE(m, nullptr);
  const t_wg_network* n = wg_network_of(m.get());
  EXPECT_EQ(n->cylinder_count, 2);
  EXPECT_STREQ(n->cylinders[1].name, "init2");
  EXPECT_EQ(n->cylinders[1].left_radius, 0.02f);
  EXPECT_EQ(n->cylinders[1].length, 0.3f);
  EXPECT_EQ(n->termination_count, 2);
  EXPECT_EQ(n->terminations[1].kind, WG_TERMINATION_OPEN);
  EXPECT_EQ(n->input_count, 2);
  EXPECT_EQ(n->output_count, 1);
  EXPECT_EQ(n->outputs[0].step, output_read_sum);
  EXPECT_EQ(n->note_count, 128);
  EXPECT_EQ(n->notes[127].note, 128);
  EXPECT_EQ(n->note_mode, WG_NOTES_FINGERINGS);
  EXPECT_EQ(n->damping, 0.8f);
  EXPECT_EQ(n->node_count, 0);
  for (const char* line : {"44100 1024 1 1", "0 1024 1 1 r", "44100 1024 -1 1 r", "44100 x 1 1 r"})
    EXPECT_EQ(ModulePtr(create_resonator_module(line)), nullptr) << line;
}

// The flute's tone holes with two fingerings of our own on notes the flute
// does not use: note 10 closes chimneys 2 and 3, note 11 closes 3 only.
class Fingering : public ::testing::Test {
protected:
  void SetUp() override {
    flute.reset(create_flute_resonator("44100 1024 f"));
    ASSERT_NE(flute, nullptr);
    n = flute_common_of(flute.get())->network;
    ASSERT_TRUE(wg_note_add_name(&n->notes[9], "chimney_2"));
    ASSERT_TRUE(wg_note_add_name(&n->notes[9], "chimney_3"));
    ASSERT_TRUE(wg_note_add_name(&n->notes[10], "chimney_3"));
    ASSERT_TRUE(build_element_link_arrays(n));
    j2 = module_lookup_entry("chimney_2", n);
    j3 = module_lookup_entry("chimney_3", n);
    ASSERT_TRUE(j2 && j3);
  }
  std::vector<t_wg_node*> closing() const { return {n->closing, n->closing + n->closing_count}; }
  std::vector<t_wg_node*> opening() const { return {n->opening, n->opening + n->opening_count}; }
  void finish_ramp() {
    for (int i = 0; i < 1000 && n->ramping; ++i) resonator_ramp_chimneys(n);
  }

  ModulePtr flute;
  t_wg_network* n = nullptr;
  t_wg_node* j2 = nullptr;
  t_wg_node* j3 = nullptr;
};

TEST_F(Fingering, ClosingThenOpening) {
  const float s = n->ramp_step;
  EXPECT_EQ(s, 1.0f / 128.0f);
  resonator_select_note_fingering(n, 10);
  EXPECT_EQ(closing(), (std::vector<t_wg_node*>{j2, j3}));
  EXPECT_TRUE(opening().empty());
  EXPECT_EQ(n->ramping, 1);
  EXPECT_EQ(n->ramp_counter, n->ramp_period);
  resonator_ramp_chimneys(n);
  for (t_wg_node* j : {j2, j3}) {
    EXPECT_FLOAT_EQ(j->open_area, j->chimney_area * (1.0f - s));
    EXPECT_FLOAT_EQ(j->closed_area, j->chimney_area * s);
    EXPECT_FLOAT_EQ(j->open_gain, 1.0f - s);
    EXPECT_FLOAT_EQ(j->closed_gain, s);
    EXPECT_FLOAT_EQ(j->a, j->a0 * (1.0f - s));
    EXPECT_NEAR(j->w_left + j->w_right + j->w_open + j->w_closed, 2.0f, 1e-6f);
  }
  finish_ramp();
  EXPECT_EQ(j2->open_area, 0.0f);
  EXPECT_EQ(j2->closed_area, j2->chimney_area);

  resonator_select_note_fingering(n, 11);
  EXPECT_TRUE(closing().empty());
  EXPECT_EQ(opening(), (std::vector<t_wg_node*>{j2}));
  finish_ramp();
  EXPECT_EQ(j2->open_gain, 1.0f);
  EXPECT_EQ(j3->closed_gain, 1.0f);

  resonator_select_note_fingering(n, 11);
  EXPECT_TRUE(closing().empty() && opening().empty());
  EXPECT_EQ(n->ramping, 0) << "the same note starts no ramp";

  resonator_select_note_fingering(n, 20);  // no hole closed
  EXPECT_EQ(opening(), (std::vector<t_wg_node*>{j3}));
  EXPECT_EQ(n->closed_count, 0);
  EXPECT_EQ(n->current_note, 20);
}

TEST_F(Fingering, AChimneyInBothFingeringsKeepsItsIntermediateOpening) {
  resonator_select_note_fingering(n, 10);
  for (int i = 0; i < 3; ++i) resonator_ramp_chimneys(n);
  const float half_way = j3->open_area;
  EXPECT_LT(half_way, j3->chimney_area);
  resonator_select_note_fingering(n, 11);
  EXPECT_EQ(opening(), (std::vector<t_wg_node*>{j2}));
  finish_ramp();
  EXPECT_EQ(j3->open_area, half_way);
  EXPECT_EQ(j2->open_area, j2->chimney_area);
}

// A rig around a model with the gate open and the given pressure.
struct Player {
  explicit Player(t_module* m) : rig(m) {}
  void play(float pitch, float pressure, int frames, int blocks = 1) {
    for (int b = 0; b < blocks; ++b) {
      rig.fill(1, 1.0f);
      rig.fill(2, pressure);
      rig.fill(3, pitch);
      rig.run(frames);
    }
  }
  t_flute_common* c() const { return flute_common_of(rig.module); }
  double peak(int frames) const {
    double p = 0;
    for (int i = 0; i < frames; ++i) p = std::fmax(p, std::fabs(rig.out(1)[i]));
    return p;
  }
  ModuleRig rig;
};

TEST(Organ, PitchSelectsThePipeAndItsVoicing) {
  Player organ(create_organ("44100 1024 o"));
  t_flute_common* c = organ.c();
  EXPECT_EQ(c->network->current_note, 0);
  EXPECT_EQ(c->pressure_scale, 0.0f);
  organ.play(0.0f, 1.0f, 1);
  t_wg_note* entry = &c->network->notes[59];
  EXPECT_EQ(c->network->current_note, 60);
  ASSERT_NE(entry->pipe, nullptr);
  EXPECT_STREQ(entry->pipe->name, "tube_60");
  EXPECT_EQ(entry->pipe->length, 0.59f);
  EXPECT_EQ(entry->pipe->left_radius, 0.00877f);
  EXPECT_EQ(c->pressure_scale, 34.66999f);
  EXPECT_EQ(c->output_gain, 0.01f);
  EXPECT_EQ(c->pipe_cursors[0], &entry->pipe_start);
  EXPECT_EQ(c->termination, entry->termination);
  organ.play(0.04f, 1.0f, 1);
  EXPECT_EQ(c->network->current_note, 60);
  organ.play(1.0f / 24.0f, 1.0f, 1);
  EXPECT_EQ(c->network->current_note, 61);
  organ.play(-3.0f, 1.0f, 1);  // note 24 borrows the lowest pipe
  EXPECT_STREQ(c->network->notes[23].pipe->name, "tube_36");
  EXPECT_EQ(c->pressure_scale, 0.0f);
}

TEST(FluePipes, NotesOutsideTheirRangesAreSilent) {
  struct Case {
    t_module* (*create)(const char*);
    int note;
  } cases[] = {{create_organ, 30}, {create_organ, 35}, {create_organ, 97}, {create_organ, 110},
               {create_flute_resonator, 48}, {create_flute_resonator, 59}, {create_flute_resonator, 92},
               {create_flute_resonator, 100}};
  for (const Case& c : cases) {
    Player model(c.create("44100 1024 pipe"));
    model.play((c.note - 60) / 12.0f, 1.0f, 1024, 20);
    EXPECT_LT(model.peak(1024), 1e-4) << model.rig.module->type_id << " " << c.note;
  }
}

TEST(Organ, NoteChangeRestartsFromSilence) {
  Player organ(create_organ("44100 1024 o"));
  organ.play(0.0f, 1.0f, 1024, 20);
  organ.play(2.0f / 12.0f, 1.0f, 1023);  // keep playing the first pipe's neighbour
  organ.play(0.0f, 1.0f, 1024, 10);      // back to 60: its pipe is cleared
  ASSERT_GT(organ.peak(1024), 0.01);
  t_flute_common* c = organ.c();
  organ.play(2.0f / 12.0f, 1.0f, 1);     // the change, in one sample
  const t_wg_note* entry = &c->network->notes[61];
  int loud = 0;
  const t_cell_float* cell = entry->pipe_start;
  for (int i = 0; i < entry->pipe_count; ++i, cell = cell->next) loud += cell->value != 0.0f;
  EXPECT_LE(loud, 2) << "the mouth's and the open end's cells";
  loud = 0;
  for (int i = 0; i < c->jet_line_length; ++i) loud += c->jet_line->first[i].value != 0.0f;
  EXPECT_LE(loud, 1);
  EXPECT_EQ(c->jet_delay, c->jet_line_length - 1);
  EXPECT_EQ(c->q1, 0.0f);
  EXPECT_EQ(c->u2, 0.0f);
  EXPECT_EQ(c->p_in2, 0.0f);
  EXPECT_EQ(c->current_bin, 0) << "reloaded at once: the gate is open";
  EXPECT_EQ(c->pressure_scale, 44.0f);
}

TEST(Organ, HeldNoteJetDelayGrowsAtMostOneSamplePerBlock) {
  Player organ(create_organ("44100 1024 o"));
  organ.play(0.0f, 4.0f, 1024, 10);
  t_flute_common* c = organ.c();
  int previous = c->jet_delay;
  int grown = 0;
  for (int b = 0; b < 30; ++b) {
    organ.play(0.0f, 0.2f, 1024);
    EXPECT_LE(c->jet_delay - previous, 1) << b;
    grown += c->jet_delay > previous;
    previous = c->jet_delay;
  }
  EXPECT_GT(grown, 5);
}

TEST(Flute, PitchZeroClosesEveryHoleOverTheRamp) {
  Player flute(create_flute_resonator("44100 1024 f"));
  t_wg_network* n = flute.c()->network;
  flute.play(0.0f, 1.0f, 508);  // ramp steps at samples 0, 4, ... 504
  EXPECT_EQ(n->current_note, 60);
  EXPECT_EQ(n->closing_count, 12);
  EXPECT_EQ(n->ramping, 1);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(n->nodes[k].closed_gain, 127.0f / 128.0f, 1e-5f) << k;
  flute.play(0.0f, 1.0f, 1);  // the 128th step, at sample 508
  EXPECT_EQ(n->ramping, 0);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(n->nodes[k].open_area, 0.0f) << k;
    EXPECT_EQ(n->nodes[k].closed_gain, 1.0f) << k;
  }
  EXPECT_EQ(flute.c()->pressure_scale, 20.99997f);
}

TEST(Flute, NoteChangesMoveOnlyTheHolesThatDiffer) {
  Player flute(create_flute_resonator("44100 1024 f"));
  t_wg_network* n = flute.c()->network;
  auto hole = [&](int k) { return module_lookup_entry(("chimney_" + std::to_string(k)).c_str(), n); };
  struct Case {
    int from, to;
    std::vector<int> opened, closed;
  } cases[] = {
      {60, 61, {12}, {}},
      {71, 72, {1}, {}},
      {72, 73, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {89, 90, {2}, {3, 4, 5, 6, 7, 8, 10, 11}},
  };
  for (const Case& c : cases) {
    flute.play((c.from - 60) / 12.0f, 1.0f, 1024);
    flute.play((c.to - 60) / 12.0f, 1.0f, 1);
    std::vector<t_wg_node*> opened, closed;
    for (int k : c.opened) opened.push_back(hole(k));
    for (int k : c.closed) closed.push_back(hole(k));
    EXPECT_EQ(std::vector<t_wg_node*>(n->opening, n->opening + n->opening_count), opened) << c.from << "->" << c.to;
    EXPECT_EQ(std::vector<t_wg_node*>(n->closing, n->closing + n->closing_count), closed) << c.from << "->" << c.to;
  }
}

TEST(Flute, ShortBlocksNeverGrowTheJetDelay) {
  for (int frames : {199, 1024}) {
    Player flute(create_flute_resonator("44100 1024 f"));
    t_flute_common* c = flute.c();
    flute.play(0.0f, 4.0f, frames, 100);
    int previous = c->jet_delay, grown = 0;
    for (int b = 0; b < 200; ++b) {
      flute.play(0.0f, 0.1f, frames);
      grown += c->jet_delay > previous;
      previous = c->jet_delay;
    }
    if (frames < 200)
      EXPECT_EQ(grown, 0);
    else
      EXPECT_GT(grown, 0) << "longer blocks let it grow back";
  }
}

}  // namespace

namespace {

// A value that is not a number in the mouth's history, the jet line or a
// pipe (no input or set-up value gets one there any more, but one would
// sound for good): the block's end finds it once it reaches the mouth and
// the model starts again from silence, then sounds again.
TEST(FluePipes, HistoryThatIsNotFiniteStartsAgainFromSilence) {
  enum Where { MOUTH, JET_LINE, PIPE };
  const struct {
    t_module* (*create)(const char*);
    Where where;
  } cases[] = {{create_flute_resonator, MOUTH}, {create_flute_resonator, JET_LINE},
               {create_flute_resonator, PIPE},  {create_organ, MOUTH},
               {create_organ, JET_LINE},        {create_organ, PIPE}};
  for (const auto& k : cases) {
    Player model(k.create("44100 1024 pipe"));
    SCOPED_TRACE(std::string(model.rig.module->type_id) + " " + std::to_string(k.where));
    model.play(0.0f, 1.0f, 1024, 20);
    t_flute_common* c = model.c();
    if (k.where == MOUTH)
      c->p_out1 = NAN;
    else if (k.where == JET_LINE)
      c->jet_line->first[c->jet_line_length / 2].value = INFINITY;
    else  // the sounding pipe: the organ's for note 60, the flute's bore
      (c->network->note_mode == WG_NOTES_PIPES ? c->network->notes[59].pipe : &c->network->cylinders[0])
          ->line->first[3].value = NAN;
    model.play(0.0f, 1.0f, 256, 8);  // the fault reaches the mouth and is cleared
    bool finite = true;
    for (int b = 0; b < 4; ++b) {
      model.play(0.0f, 1.0f, 256);
      for (int i = 0; i < 256; ++i) finite = finite && std::isfinite(model.rig.out(1)[i]);
    }
    EXPECT_TRUE(finite);
    model.play(0.0f, 1.0f, 1024, 20);
    EXPECT_GT(model.peak(1024), 1e-3) << "sounds again";
  }
}

}  // namespace
