/*
 * Builds a default waveguide network inside a module record and moves the side holes of a network
 * from one fingering to the next. Choosing a note sorts the junctions that differ between the old
 * and the new set of closed holes into an opening and a closing list and raises the ramp flag.
 * Later ramp calls shift area between the open and closed shares of the listed holes until they
 * arrive. Both operations share these lists, so a new note replaces what the ramp is moving.
 */
#include "modules/wave_guide/resonator.h"

#include <cstdio>

#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/tube_network.h"

namespace {

constexpr float kDefaultRadius = 0.02f;
constexpr float kDefaultLength = 0.3f;
constexpr float kDefaultDamping = 0.8f;
constexpr int kMaxPorts = 64;

// The module is never run in a graph.
void resonator_process(t_module*, int) {}

// A null list is fine as long as its count is zero, which is how the fingering code passes a note
// without closed holes.
bool contains(t_wg_node* const* list, int count, const t_wg_node* node) {
  for (int i = 0; i < count; ++i)
    if (list[i] == node)
      return true;
  return false;
}

// Open and closed shares of a chimney junction follow from A and B.
void apply_opening(t_wg_node* node) {
  // The two areas add up to the chimney area, so the gains add up to 1 and k needs no update: an
  // area of 4 with 1 open gives gains of 0.25 and 0.75. The chimney area must not be zero.
  const float s = node->chimney_area;
  node->open_gain = node->open_area / s;
  node->closed_gain = node->closed_area / s;
  // When the hole is shut both coefficients are 0, so the radiating far end in
  // node_step_three_port sends nothing back.
  node->a = node->a0 * node->open_gain;
  node->b = node->b0 * node->open_gain;
  node->w_open = node->open_area * node->k;
  node->w_closed = node->closed_area * node->k;
}

}  // namespace

t_module* create_resonator_module(const char* line) {
  CreationLineReader reader(line);
  float rate = 0.0f;
  int block = 0, inputs = 0, outputs = 0;
  char name[64];
  if (!reader.read_float(&rate) || !reader.read_int(&block) || !reader.read_int(&inputs) ||
      !reader.read_int(&outputs) || !reader.read_word(name, sizeof name))
    return nullptr;
  if (!wg_valid_rate(rate) || inputs < 0 || outputs < 0 || inputs > kMaxPorts || outputs > kMaxPorts)
    return nullptr;
  t_wg_module* record = wg_new_module("resonator", name, rate, block, inputs, outputs);
  if (!record)
    return nullptr;
  record->module.process = resonator_process;
  t_wg_network* n = &record->network;
  // With 1 input and 2 outputs there are 2 cylinders, and the left end of init2 gets no input.
  const int cylinders = inputs > outputs ? inputs : outputs;
  bool built = wg_alloc_tables(n, cylinders, 0, cylinders, inputs, outputs);
  for (int i = 0; built && i < cylinders; ++i) {
    char cylinder[16];
    std::snprintf(cylinder, sizeof cylinder, "init%d", i + 1);
    // The cylinder comes first because the end elements look it up by name while they are made,
    // and stay unlinked without reporting an error if it is not there.
    built = wg_make_cylinder(n, i, cylinder, kDefaultRadius, kDefaultLength) &&
            wg_make_termination(n, i, cylinder, WG_TERMINATION_OPEN, WG_END_RIGHT) &&
            (i >= inputs || wg_make_input(n, i, cylinder, WG_INPUT_PRESSURE, WG_END_LEFT)) &&
            (i >= outputs || wg_make_output(n, i, cylinder, WG_END_RIGHT, true));
  }
  built = built && wg_alloc_note_table(n) && wg_alloc_sample_cursors(n, inputs, outputs);
  if (!built) {
    module_free_tree(&record->module);
    return nullptr;
  }
  n->note_mode = WG_NOTES_FINGERINGS;
  n->damping = kDefaultDamping;
  return &record->module;
}

void resonator_select_note_fingering(t_wg_network* network, int note) {
  if (note < 1 || note > network->note_count || !network->notes)
    return;
  t_wg_note& entry = network->notes[note - 1];
  t_wg_node** target = entry.junctions;
  const int target_count = target ? entry.name_count : 0;
  t_wg_node** current = network->closed;
  const int current_count = current ? network->closed_count : 0;

  if (target_count == 0 && current_count == 0) {
    network->opening_count = 0;
    network->closing_count = 0;
    network->closed = target;
    network->closed_count = 0;
    network->current_note = note;
    return;
  }
  int closing = 0, opening = 0;
  // Holes present in both sets are left alone: going from {A, B} to {B, C} closes C and opens A.
  // Null entries are skipped.
  for (int i = 0; i < target_count && closing < kWgNoteCount; ++i)
    if (target[i] && !contains(current, current_count, target[i]))
      network->closing[closing++] = target[i];
  for (int i = 0; i < current_count && opening < kWgNoteCount; ++i)
    if (current[i] && !contains(target, target_count, current[i]))
      network->opening[opening++] = current[i];
  network->closing_count = closing;
  network->opening_count = opening;
  // This borrows the array of the note entry, which stays owned by the note table.
  network->closed = target;
  network->closed_count = target_count;
  network->current_note = note;
  if (closing > 0 || opening > 0) {
    network->ramping = 1;
    network->ramp_counter = network->ramp_period;
  }
}

// A share within half a step of its end counts as there: adding the step
// 128 times in single precision can stop a hair short of the end, which
// would leave a hole a hair open while another one ends the ramp.
void resonator_ramp_chimneys(t_wg_network* network) {
  const float s = network->ramp_step;
  for (int i = 0; i < network->opening_count; ++i) {
    t_wg_node* node = network->opening[i];
    // The step is a fraction of the hole's own area, so wide and narrow holes that start together
    // also arrive together. With a ramp step of 1/128 a shut hole is open after 128 calls.
    const float step = s * node->chimney_area;
    node->open_area += step;
    node->closed_area -= step;
    if (node->closed_area <= 0.5f * step || node->open_area >= node->chimney_area - 0.5f * step) {
      node->open_area = node->chimney_area;
      node->closed_area = 0.0f;
      // The first hole to arrive clears the flag for the whole network.
      network->ramping = 0;
    }
    apply_opening(node);
  }
  for (int i = 0; i < network->closing_count; ++i) {
    t_wg_node* node = network->closing[i];
    const float step = s * node->chimney_area;
    node->open_area -= step;
    node->closed_area += step;
    if (node->open_area <= 0.5f * step || node->closed_area >= node->chimney_area - 0.5f * step) {
      node->open_area = 0.0f;
      node->closed_area = node->chimney_area;
      network->ramping = 0;
    }
    apply_opening(node);
  }
}
