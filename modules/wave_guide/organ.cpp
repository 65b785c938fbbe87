/*
 * Sounds one open pipe at a time out of a set with a pipe for each note from 36 to 96. The build
 * names the pipes by note and links all note entries to them, then a control list is derived with
 * one voicing per note. When the pitch reaches another note, the jet and the new pipe are cleared
 * and that note's voicing is copied into the common record. The sample loop then passes waves
 * between jet and pipe through the cursors kept in the note's entry.
 */
#include "modules/wave_guide/organ.h"

#include <cstdio>

#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/resonator.h"

namespace {

constexpr int kPipes = kOrganHighNote - kOrganLowNote + 1;
constexpr float kMouthReflection = 0.92f;

void pipe_name(char* text, size_t size, int number) { std::snprintf(text, size, "tube_%d", number); }

// Gives notes without a pipe the nearest one, so that their entries still have valid cells and a
// termination: 20 uses pipe 36 and 110 uses pipe 96.
int pipe_of_note(int note) {
  return note < kOrganLowNote ? kOrganLowNote : note > kOrganHighNote ? kOrganHighNote : note;
}

const OrganPipeRow& voicing(int note) {
  if (note < kOrganLowNote || note > kOrganHighNote)
    return kOrganOutsideVoicing;
  return kOrganPipes[note - kOrganLowNote];
}

bool organ_build_pipes(t_wg_network* n) {
  resonator_free_elements(n);
  if (!wg_alloc_tables(n, kPipes, 0, kPipes, 1, 1))
    return false;
  char name[16];
  for (int i = 0; i < kPipes; ++i) {
    pipe_name(name, sizeof name, kOrganPipes[i].note);
    if (!wg_make_cylinder(n, i, name, kOrganPipes[i].radius, kOrganPipes[i].length) ||
        !wg_make_termination(n, i, name, WG_TERMINATION_OPEN, WG_END_RIGHT))
      return false;
  }
  if (!wg_alloc_note_table(n))
    return false;
  for (int i = 0; i < kWgNoteCount; ++i) {
    pipe_name(name, sizeof name, pipe_of_note(i + 1));
    n->notes[i].name_count = 1;
    // The name buffer is reused on each pass, so the entry needs a copy of its own.
    n->notes[i].text = wg_strdup(name);
    if (!n->notes[i].text)
      return false;
  }
  // Needs the pipes, terminations and note names in place. The check after it matters because
  // later code uses both pointers without testing them.
  resolve_element_links(n);
  for (int i = 0; i < kWgNoteCount; ++i)
    if (!n->notes[i].pipe || !n->notes[i].termination)
      return false;
  pipe_name(name, sizeof name, kOrganLowNote);
  return wg_make_input(n, 0, name, WG_INPUT_PRESSURE, WG_END_LEFT) &&
         wg_make_output(n, 0, name, WG_END_RIGHT, true);
}

void organ_init_pipes(t_flute_common* c) {
  for (int i = 0; i < kWgNoteCount; ++i) {
    const OrganPipeRow& row = voicing(i + 1);
    t_flute_control* e = &c->controls[i];
    e->pressure_scale = row.pressure_scale;
    e->output_gain = row.output_gain;
    e->jet_width = row.jet_width;
    e->labium_distance = row.labium_distance;
    e->delta_d = row.delta_d;
    // Taken from the linked pipe and not from the row, whose radius is 0 outside 36..96. Note 20
    // thus gets pipe 36's area, pi x 0.024^2 = 1.81e-3 m^2.
    const float r = c->network->notes[i].pipe->left_radius;
    e->pipe_area = static_cast<float>(kWgPi * r * r);
    flute_update_segment(c, e);
  }
}

void point_at_note(t_flute_common* c, t_wg_note* entry) {
  // Holds the addresses of the entry's cursor fields, not the cells, so moving a cursor in the
  // sample loop updates the note's entry itself.
  c->pipe_cursors[0] = &entry->pipe_start;
  c->pipe_cursors[1] = &entry->pipe_left_read;
  c->pipe_cursors[2] = &entry->pipe_right_read;
  c->termination = entry->termination;
}

void organ_update_constants(t_flute_common* c) {
  flute_set_pipe_area(c, kWgAirImpedance / c->network->inputs[0].impedance);
  // Gives the cursors and the termination valid targets before a first note is chosen.
  point_at_note(c, &c->network->notes[0]);
  c->q = c->q1 = c->p_in1 = c->p_in2 = c->p_out1 = c->p_out2 = 0.0f;
  c->u1 = c->u2 = c->u_m = c->x1 = 0.0f;
  c->g = c->a1 = c->a2 = 0.0f;
  c->current_bin = -1;
  c->pressure_scale = 0.0f;
}

// The new pipe, the jet and every state start from silence.
void change_note(t_flute_common* c, int note) {
  t_wg_network* n = c->network;
  n->current_note = note;
  const t_flute_control* e = &c->controls[note - 1];
  t_wg_note* entry = &n->notes[note - 1];
  point_at_note(c, entry);

  t_cell_float* cell = entry->pipe_start;
  for (int i = 0; i < entry->pipe_count; ++i, cell = cell->next)
    cell->value = 0.0f;
  cell = c->jet_write;
  for (int i = 0; i < c->jet_line_length; ++i, cell = cell->next)
    cell->value = 0.0f;
  // Starts from the longest delay. Both cursors walk towards previous, so the cell before the
  // writer holds the oldest value; the jet step then shortens the delay by one sample at a time
  // until it meets its target.
  c->jet_delay = c->jet_line_length;
  c->jet_read = c->jet_write->previous;

  t_wg_termination* t = c->termination;
  // The termination keeps cursors of its own, which must be set to the new pipe's right end, with
  // the write cell one after the read cell.
  t->read = entry->pipe_right_read;
  t->write = t->read->next;
  t->previous_input = t->previous_output = 0.0f;

  c->pressure_scale = e->pressure_scale;
  c->output_gain = e->output_gain;
  c->jet_width = e->jet_width;
  c->flow_factor = e->flow_factor;
  c->g0 = e->f0_y;
  c->h0 = e->h0;
  c->y = e->y;
  c->a_d = e->a_d;
  c->vortex_base = e->vortex_base;
  c->m0 = e->m0;
  c->o0 = e->o0;
  c->t0 = e->t0;
  c->vortex = e->vortex_base * c->vortex_ampli;
  c->inverse_cj = e->inverse_cj;
  c->channel_area = e->channel_area;
  c->pipe_area = e->pipe_area;
  c->labium_distance = e->labium_distance;
  c->base_jet_delay = e->delay_count;
  // Divided by V2 this is the jet delay in samples. Note 60 at 44100 Hz has 0.004024 x 44100 / 0.4
  // = 443.6; a pressure of 1 settles at 7.6 m/s and gives 58 samples.
  c->o = c->labium_distance / ((1.0f / c->sample_rate) * c->convection_factor);
  c->jet_row = flute_jet_row(c, c->labium_distance);

  c->v1 = c->v2 = c->mouth_pressure = 0.0f;
  for (float& s : c->noise_state)
    s = 0.0f;
  c->x1 = c->x = 0.0f;
  c->q = c->q1 = c->p_in1 = c->p_in2 = c->p_out1 = c->p_out2 = 0.0f;
  c->u1 = c->u2 = c->u_m = 0.0f;
  // Differs from every real bin, so the next sample with the gate open loads coefficients from the
  // new row.
  c->current_bin = -1;
}

void organ_init(t_flute_common* c) {
  organ_init_pipes(c);
  organ_update_constants(c);
}

}  // namespace

t_module* create_organ(const char* line) {
  static const t_flute_model model = {"organ", &kOrganJetDefaults, organ_process, WG_NOTES_PIPES,
                                      organ_build_pipes, true, organ_init};
  return flute_create(line, model);
}

void organ_process(t_module* module, int frames) {
  t_flute_common* c = flute_common_of(module);
  const t_flute_block io = flute_block_begin(module, frames);
  t_wg_network* n = c->network;
  for (int i = 0; i < io.frames; ++i) {
    const int note = flute_note_for_pitch(io.pitch[i], n->current_note);
    if (note != n->current_note)
      change_note(c, note);
    bool grew;
    float p_out;
    // Passing i == 0 lets the jet delay grow by at most one sample per block, while it may shrink
    // on any sample.
    const float y = flute_jet_sample(c, io.jet, io.pressure[i], (*c->pipe_cursors[1])->value,
                                     kMouthReflection, c->output_gain, i == 0, &grew, &p_out);
    (*c->pipe_cursors[0])->value = p_out;
    // Runs after the mouth's wave is written and before the three cursors move. Pipes of other
    // notes are not stepped.
    c->termination->step(c->termination);
    for (t_cell_float** cursor : c->pipe_cursors)
      *cursor = (*cursor)->previous;
    if (io.out)
      io.out[i] = y;
  }
  flute_block_end(c, io.out, io.frames);
}
