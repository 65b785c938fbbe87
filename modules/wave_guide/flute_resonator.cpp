/*
 * Builds a bore with tone holes as a network of tubes, chimneys and three-way nodes, then runs it
 * block by block against the jet drive. The pipes must exist before the jet coefficients are set,
 * because these read the network's input impedance and the first tube's delay line. Within a block
 * the pitch picks the note, the jet turns the driving pressure and the wave arriving at the mouth
 * into a new wave, and that wave enters the bore. The vector loop is tried first and the sample
 * loop takes over when it declines.
 */
#include "modules/wave_guide/flute_resonator.h"

#include <cstdio>

#include "modules/wave_guide/flute_bore.h"
#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/resonator.h"

namespace {

constexpr float kMouthReflection = 0.98f;
// Scales the pressure at the mouth, the sum of both waves there, to the output sample: a pressure
// of 100 gives 1.0.
constexpr float kOutputGain = 0.01f;

bool create_pipes_chimneys_flute(t_wg_network* n) {
  resonator_free_elements(n);
  n->current_note = 0;
  n->closed_count = n->opening_count = n->closing_count = 0;
  n->ramping = 0;
  n->ramp_counter = 0;
  n->ramp_period = kFluteRampPeriod;
  n->ramp_step = kFluteRampStep;
  // Tubes and chimneys share one table: tubes take slots 0 to 12 and chimneys 13 to 24, so
  // chimney_1 lands at 13 + 1 - 1 = 13.
  if (!wg_alloc_tables(n, kFluteTubes + kFluteHoles, kFluteHoles, 1, 1, 1))
    return false;
  char tube[kFluteTubes + 1][16], hole[kFluteHoles + 1][16];
  for (int i = 1; i <= kFluteTubes; ++i) {
    std::snprintf(tube[i], sizeof tube[i], "tube_%d", i);
    if (!wg_make_cylinder(n, i - 1, tube[i], kFluteBoreRadius, kFluteTubeLengths[i - 1]))
      return false;
  }
  for (int i = 1; i <= kFluteHoles; ++i) {
    std::snprintf(hole[i], sizeof hole[i], "chimney_%d", i);
    if (!wg_make_chimney(n, kFluteTubes + i - 1, hole[i], kFluteHoleRadii[i - 1], kFluteHoleLength))
      return false;
  }
  if (!wg_make_termination(n, 0, tube[kFluteTubes], WG_TERMINATION_OPEN, WG_END_RIGHT))
    return false;
  for (int k = 1; k <= kFluteHoles; ++k) {
    const char* names[3] = {tube[k], hole[k], tube[k + 1]};
    const int orientation[3] = {0, 1, 1};
    if (!wg_make_node(n, k - 1, 3, names, orientation, 1, 2))
      return false;
    n->nodes[k - 1].link(n, &n->nodes[k - 1]);
    // The sample loop calls step without a check, so a node that has none must fail the build
    // here.
    if (!n->nodes[k - 1].step)
      return false;
  }
  if (!wg_alloc_note_table(n))
    return false;
  // Notes count from 1 and their table from 0, so the row of note 60 fills entry 59 with the names
  // of its closed holes.
  for (const FluteFingeringRow& row : kFluteFingerings)
    for (int h = 0; h < row.count; ++h)
      if (!wg_note_add_name(&n->notes[row.note - 1], hole[row.holes[h]]))
        return false;
  return wg_make_input(n, 0, tube[1], WG_INPUT_PRESSURE, WG_END_LEFT) &&
         wg_make_output(n, 0, tube[1], WG_END_LEFT, true) && build_element_link_arrays(n);
}

float pressure_scale_of(int note) {
  if (note < kFluteLowNote || note > kFluteHighNote)
    return 0.0f;
  return kFlutePressureScales[note - kFluteLowNote];
}

float delta_d_of(int note) {
  for (const FluteDeltaRow& row : kFluteDeltaExceptions)
    if (row.note == note)
      return row.delta_d;
  return kFluteDeltaDefault;
}

void flute_resonator_init_pipes(t_flute_common* c) {
  for (int i = 0; i < kWgNoteCount; ++i) {
    t_flute_control* e = &c->controls[i];
    e->pressure_scale = pressure_scale_of(i + 1);
    e->delta_d = delta_d_of(i + 1);
    e->jet_width = c->jet_width;
    e->labium_distance = c->labium_distance;
    e->pipe_area = c->pipe_area;
    flute_update_segment(c, e);
  }
}

void flute_init_jet_coefficients(t_flute_common* c) {
  t_wg_network* n = c->network;
  flute_set_pipe_area(c, kWgAirImpedance / n->inputs[0].impedance);
  c->pressure_scale = 0.0f;
  // Notes start at 1, so 0 means that none has been chosen yet.
  n->current_note = 0;
  t_chained_list_float* bore = n->cylinders[0].line;
  c->bore_write = bore->first;
  c->bore_read = bore->left_read;
}

void flute_init(t_flute_common* c) {
  flute_resonator_init_pipes(c);
  flute_init_jet_coefficients(c);
}

}  // namespace

t_module* create_flute_resonator(const char* line) {
  static const t_flute_model model = {"flute_resonator", &kFluteJetDefaults, flute_resonator_process,
                                      WG_NOTES_FINGERINGS, create_pipes_chimneys_flute, false, flute_init};
  return flute_create(line, model);
}

void flute_resonator_process(t_module* module, int frames) {
  t_flute_common* c = flute_common_of(module);
  const t_flute_block io = flute_block_begin(module, frames);
  t_wg_network* n = c->network;
  c->growth_counter = 0;
  // The loop below starts at sample 0, so a false answer has to mean that no sample of the block
  // was run.
  if (!flute_bore_run(c, io, kMouthReflection, kOutputGain)) {
    // A network the vector loop does not take (lines shorter than a
    // sample at low rates, or longer than its rings at high ones): each
    // element steps through its callback.
    for (int i = 0; i < io.frames; ++i) {
      flute_follow_pitch(c, io.pitch[i]);
      // The count restarts with the block and after a growth, so in this loop the jet delay gains
      // at most one sample per kFluteGrowthInterval samples.
      ++c->growth_counter;
      bool grew;
      float p_out;
      const float y = flute_jet_sample(c, io.jet, io.pressure[i], c->bore_read->value, kMouthReflection,
                                       kOutputGain, c->growth_counter >= kFluteGrowthInterval, &grew, &p_out);
      if (grew)
        c->growth_counter = 0;
      // The mouth's wave goes in before the nodes and the termination step, and the mouth's
      // cursors move one cell back after them.
      c->bore_write->value = p_out;
      for (int k = 0; k < n->node_count; ++k)
        n->nodes[k].step(&n->nodes[k]);
      for (int k = 0; k < n->termination_count; ++k)
        n->terminations[k].step(&n->terminations[k]);
      c->bore_write = c->bore_write->previous;
      c->bore_read = c->bore_read->previous;
      if (io.out)
        io.out[i] = y;
    }
  }
  flute_block_end(c, io.out, io.frames);
}
