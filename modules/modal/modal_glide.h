// A value gliding to a target in equal steps, advanced once per control
// tick: the listening points of the zv resonators and the ramped parameters
// of the kvf resonator.
#pragma once

struct t_modal_glide {
  float current;
  float target;
  float step;     // added per advance
  int remaining;  // advances to go
  int length;     // advances of a whole glide
};

// Stands at v at once.
inline void modal_glide_jump(t_modal_glide& g, float v) {
  g.current = g.target = v;
  g.remaining = 0;
}

// Aims at v: length advances from where it stands, none when it stands
// there already.
inline void modal_glide_aim(t_modal_glide& g, float v) {
  if (v == g.current) {
    g.target = g.current;
    g.remaining = 0;
  } else {
    g.target = v;
    g.step = (v - g.current) / static_cast<float>(g.length);
    g.remaining = g.length;
  }
}

// One advance, the last landing on the target exactly; false when it stood
// still.
inline bool modal_glide_advance(t_modal_glide& g) {
  if (g.remaining <= 0)
    return false;
  if (g.remaining == 1) {
    g.current = g.target;
    g.remaining = 0;
  } else {
    g.current += g.step;
    --g.remaining;
  }
  return true;
}
