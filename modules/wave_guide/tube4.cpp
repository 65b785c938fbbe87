// tube4: four tubes in series joined by two-port junctions, excited at the
// left end of the first, heard at the right end of the fourth.
#include <cstdio>

#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/tube_network.h"

// Reads four radius and length pairs, then the ending and the name, and builds the chain from
// them. Cylinders come first, then the junctions between neighbours, then the far termination,
// input and output, because the later elements refer to cylinders by name. One flag carries the
// outcome through all stages, so a failure anywhere ends in the same release of the record and a
// null result. Blocks are run by the sample loop shared with the other tube modules.
t_module* create_tube4(const char* line) {
  CreationLineReader reader(line);
  float rate = 0.0f, radius[4] = {}, length[4] = {};
  int block = 0, ending = 0;
  char name[64];
  if (!reader.read_float(&rate) || !reader.read_int(&block))
    return nullptr;
  for (int i = 0; i < 4; ++i)
    if (!reader.read_float(&radius[i]) || !reader.read_float(&length[i]) ||
        !wg_valid_size(radius[i]) || !wg_valid_size(length[i]))
      return nullptr;
  if (!reader.read_int(&ending) || !reader.read_word(name, sizeof name) || !wg_valid_rate(rate))
    return nullptr;
  t_wg_module* record = wg_new_module("tube4", name, rate, block, 1, 1);
  if (!record)
    return nullptr;
  record->module.process = tube4_process;
  t_wg_network* n = &record->network;
  bool built = wg_alloc_tables(n, 4, 3, 1, 1, 1);
  char names[4][16];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(names[i], sizeof names[i], "init%d", i + 1);
    built = built && wg_make_cylinder(n, i, names[i], radius[i], length[i]);
  }
  for (int j = 0; built && j < 3; ++j) {
    const char* pair[2] = {names[j], names[j + 1]};
    // Tube j gives its right end and tube j + 1 its left: j = 0 joins init1 to init2 and j = 2
    // joins init3 to init4, so three junctions serve four tubes.
    const int orientation[2] = {0, 1};
    built = wg_make_node(n, j, 2, pair, orientation, 1, 1);
    if (built)
      n->nodes[j].link(n, &n->nodes[j]);
  }
  built = built &&
          wg_make_termination(n, 0, "init4", ending != 0 ? WG_TERMINATION_OPEN : WG_TERMINATION_CLOSED,
                              WG_END_RIGHT) &&
          wg_make_input(n, 0, "init1", WG_INPUT_PRESSURE, WG_END_LEFT) &&
          wg_make_output(n, 0, "init4", WG_END_RIGHT, false) && wg_alloc_sample_cursors(n, 1, 1);
  if (!built) {
    module_free_tree(&record->module);
    return nullptr;
  }
  return &record->module;
}

void tube4_process(t_module* module, int frames) { wg_run_network(module, frames, 3.0f); }
