// The click-free gain of the value-message modules: a gain that moves to a new
// value in a straight line over a fixed number of samples.
//
// The fields are laid out in this order inside the module records.
#pragma once

// Length of every gain ramp, in samples.
constexpr int kGainRampLength = 4000;

struct t_gain_channel {
  float current;  // the gain applied to the next sample
  float target;
  float step;
  int steps_left;
  int length;     // always kGainRampLength
};

// A channel that holds the gain g: no ramp running.
inline void gain_channel_set(t_gain_channel* c, float g) {
  c->current = g;
  c->target = g;
  c->step = 0.0f;
  c->steps_left = 0;
  c->length = kGainRampLength;
}

// Starts a ramp from wherever the gain stands to g, replacing a running one.
// A g equal to the current gain (or not comparable with it) ends the ramp at
// once and leaves the gain where it is.
inline void gain_channel_ramp_to(t_gain_channel* c, float g) {
  if (g < c->current || g > c->current) {
    c->target = g;
    c->step = (g - c->current) / static_cast<float>(c->length);
    c->steps_left = c->length;
  } else {
    c->target = g;
    c->steps_left = 0;
  }
}

// One sample of the ramp, before the gain is used: the last step lands
// exactly on the target.
inline void gain_channel_advance(t_gain_channel* c) {
  if (c->steps_left == 0)
    return;
  if (c->steps_left == 1) {
    c->current = c->target;
    c->steps_left = 0;
  } else {
    c->current = c->current + c->step;
    c->steps_left -= 1;
  }
}
