// The flute's sample loop on vectors: its twelve tone-hole junctions side by
// side in the lanes, the bore's waves and the holes' waves in index rings
// (one row a sample, one lane per section) that a block fills from the
// linked cells and writes back to them at its end. The result is the same,
// number for number, as stepping the elements one by one.
#pragma once

#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/resonator.h"

constexpr int kFluteGrowthInterval = 200;  // samples between two growths of the jet delay

// One sample of the pitch input: the note it selects with its fingering,
// and a step of the holes' ramp. True when a junction's coefficients may
// have changed. same_pitch: the pitch is the last sample's, whose note is
// the current one already.
inline bool flute_follow_pitch(t_flute_common* c, float pitch, bool same_pitch = false) {
  t_wg_network* n = c->network;
  bool changed = false;
  const int note = same_pitch ? n->current_note : flute_note_for_pitch(pitch, n->current_note);
  if (note != n->current_note) {
    n->current_note = note;
    c->pressure_scale = c->controls[note - 1].pressure_scale;
    c->a_d = c->controls[note - 1].a_d;
    resonator_select_note_fingering(n, note);
    changed = true;
  }
  if (n->ramping) {
    if (n->ramp_counter == n->ramp_period) {
      resonator_ramp_chimneys(n);
      n->ramp_counter = 1;
      changed = true;
    } else {
      ++n->ramp_counter;
    }
  }
  return changed;
}

// Runs a block of the flute when its network is the chain the flute builds
// (three-port junctions, a radiating end, every line at least a sample
// long) and its lines fit the rings; false, with nothing done, otherwise.
bool flute_bore_run(t_flute_common* c, const t_flute_block& io, float reflection, float gain);
