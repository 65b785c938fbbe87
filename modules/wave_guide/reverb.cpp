// reverb ("Tube Reverb"): three tubes meeting at one junction with all other
// ends open. The source is a flow injected at the junction and the output is
// the pressure there, with its sign restored.
#include <cstdio>

#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/tube_network.h"

// Turns a creation line into a module in three stages: read and check every field, allocate the
// record, then fill the network's tables. The record is allocated only once the whole line has
// passed. After that the first step to fail turns `built` false, which skips the remaining steps
// and frees the record. Processing goes through the sample loop shared with the other tube
// modules, which applies the factor -1 to the result.
t_module* create_reverb(const char* line) {
  CreationLineReader reader(line);
  float rate = 0.0f, radius[3] = {}, length[3] = {};
  int block = 0;
  char name[64];
  if (!reader.read_float(&rate) || !reader.read_int(&block))
    return nullptr;
  for (int i = 0; i < 3; ++i)
    if (!reader.read_float(&radius[i]) || !reader.read_float(&length[i]) ||
        !wg_valid_size(radius[i]) || !wg_valid_size(length[i]))
      return nullptr;
  if (!reader.read_word(name, sizeof name) || !wg_valid_rate(rate))
    return nullptr;
  t_wg_module* record = wg_new_module("reverb", name, rate, block, 1, 1);
  if (!record)
    return nullptr;
  record->module.process = reverb_process;
  t_wg_network* n = &record->network;
  const char* names[3] = {"init1", "init2", "init3"};
  // The 0 joins init1 by its right end and the 1s join init2 and init3 by their left ends, hence
  // the counts 1 and 2 below. The three opposite ends are left for the terminations.
  const int orientation[3] = {0, 1, 1};
  bool built = wg_alloc_tables(n, 3, 1, 3, 1, 1);
  for (int i = 0; built && i < 3; ++i)
    built = wg_make_cylinder(n, i, names[i], radius[i], length[i]);
  built = built && wg_make_node(n, 0, 3, names, orientation, 1, 2);
  if (built)
    n->nodes[0].link(n, &n->nodes[0]);
  built = built && wg_make_termination(n, 0, "init1", WG_TERMINATION_OPEN, WG_END_LEFT) &&
          wg_make_termination(n, 1, "init2", WG_TERMINATION_OPEN, WG_END_RIGHT) &&
          wg_make_termination(n, 2, "init3", WG_TERMINATION_OPEN, WG_END_RIGHT) &&
          wg_make_input(n, 0, "init1", WG_INPUT_FLOW, WG_END_RIGHT) &&
          wg_make_output(n, 0, "init1", WG_END_RIGHT, true) && wg_alloc_sample_cursors(n, 1, 1);
  if (!built) {
    module_free_tree(&record->module);
    return nullptr;
  }
  return &record->module;
}

void reverb_process(t_module* module, int frames) { wg_run_network(module, frames, -1.0f); }
