// One sample of the jet drive of the flue pipes, for the models' loops to
// inline: the drive's changing state in a record S of its own (the common
// record itself, or a copy that a block keeps in registers), its settings
// read from the common record.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "modules/wave_guide/flute_common.h"
#include "platform/random15.h"

constexpr float kJetHalfDensity = 0.6f;
// Driving pressures beyond this are taken as this: far above any voicing
// (the loudest organ pipe scales a pressure of 1 to 1613) and low enough
// that the jet velocities stay finite.
constexpr float kJetMaxDrivingPressure = 1e6f;

inline int flute_floor_int(float v) { return static_cast<int>(std::floor(v)); }

// What the jet drive changes from sample to sample (the fields of
// t_flute_common of the same names).
struct t_jet_state {
  float v1, v2, mouth_pressure;
  float q, q1, x, x1, u_m;
  float p_in1, p_in2, p_out1, p_out2, u1, u2;
  float noise_state[4];
  float g, a1, a2;
  int current_bin, jet_delay;
  t_cell_float* jet_read;
  t_cell_float* jet_write;
};

// Copies the jet's changing state between the common record and a
// t_jet_state, either way.
template <class To, class From>
inline void flute_jet_state_copy(To& to, const From& from) {
  to.v1 = from.v1, to.v2 = from.v2, to.mouth_pressure = from.mouth_pressure;
  to.q = from.q, to.q1 = from.q1, to.x = from.x, to.x1 = from.x1, to.u_m = from.u_m;
  to.p_in1 = from.p_in1, to.p_in2 = from.p_in2, to.p_out1 = from.p_out1, to.p_out2 = from.p_out2;
  to.u1 = from.u1, to.u2 = from.u2;
  for (int i = 0; i < 4; ++i)
    to.noise_state[i] = from.noise_state[i];
  to.g = from.g, to.a1 = from.a1, to.a2 = from.a2;
  to.current_bin = from.current_bin, to.jet_delay = from.jet_delay;
  to.jet_read = from.jet_read, to.jet_write = from.jet_write;
}

template <class S>
inline void flute_jet_load_bin(S& s, const t_flute_common& c, int bin) {
  const float* coefficients = &c.jet_filter[(static_cast<size_t>(c.jet_row) * kJetFilterBins + bin) * 3];
  s.g = coefficients[0];
  s.a1 = coefficients[1];
  s.a2 = coefficients[2];
  s.current_bin = bin;
}

// flute_jet_sample on a state record s, drawing its noise from `draws`.
template <class S>
inline float flute_jet_step(S& s, const t_flute_common& c, const t_jet_block& block, float pressure, float bore_in,
                            float reflection, float gain, bool may_grow, bool* grew, float* p_out,
                            KvfRandDraws& draws) {
  // Flow into the channel: the jet velocity V1 and the reference V2.
  float p = c.pressure_scale * pressure;
  if (!(p > 0.0f))
    p = 0.0f;  // also a pressure that is not a number
  else if (p > kJetMaxDrivingPressure)
    p = kJetMaxDrivingPressure;
  s.v1 += c.b_l * (p - s.mouth_pressure - kJetHalfDensity * s.v1 * s.v1);
  if (s.v1 < 0.0f)
    s.v1 = 0.0f;
  s.v2 += c.b_l * (p - kJetHalfDensity * s.v2 * s.v2);

  // The jet's deflection at the labium, through the non-linearity.
  float eta = c.jet_ampli_cst * s.jet_read->value;
  eta = eta < c.clamp_low ? c.clamp_low : eta > c.clamp_high ? c.clamp_high : eta;
  const float arg = c.tanh_index_scale * (c.tanh_half_range + (eta - c.labium_position) * c.inverse_hb);
  // The index is taken once arg is known to be within the table (a huge or
  // not-a-number argument has no int).
  int k;
  if (!(arg > -1.0f))
    k = -1;
  else if (arg > static_cast<float>(c.tanh_count - 2))
    k = c.tanh_count - 2;
  else
    k = static_cast<int>(arg);
  const float tau = c.tanh_table[k + 1];

  s.q1 = s.q;
  const float qj = s.v1 * c.flow_factor;
  s.q = qj * (1.0f + tau);

  // Jet delay and filter bin from the reference velocity.
  int target;
  if (s.v2 <= c.velocity_threshold) {
    target = c.base_jet_delay;
    if (s.current_bin != 0 && block.gate_open)
      flute_jet_load_bin(s, c, 0);
  } else {
    target = flute_floor_int(c.o / s.v2);
    float bin = std::floor(c.bins_per_velocity * (s.v2 - c.bin_velocity));
    bin = bin < 0.0f ? 0.0f : bin > static_cast<float>(kJetFilterBins - 1) ? kJetFilterBins - 1 : bin;
    if (static_cast<int>(bin) != s.current_bin && block.gate_open)
      flute_jet_load_bin(s, c, static_cast<int>(bin));
  }
  *grew = false;
  if (s.jet_delay > target) {
    s.jet_read = s.jet_read->previous;
    --s.jet_delay;
  } else if (may_grow && target - s.jet_delay >= 2 && s.jet_delay < c.jet_line_length) {
    s.q = s.q1;
    s.jet_read = s.jet_read->next;
    ++s.jet_delay;
    *grew = true;
  }

  // The jet filter, written into the jet line.
  s.x1 = s.x;
  s.x = c.inverse_cj * ((qj - s.q) * 0.38f + s.u_m * 0.63661975f);
  t_cell_float* w = s.jet_write;
  w->value = s.g * (s.x - s.x1) - s.a1 * w->next->value - s.a2 * w->next->next->value;
  s.jet_write = w->previous;
  s.jet_read = s.jet_read->previous;

  // Turbulence noise, band-passed around the jet's velocity.
  const float nu = c.noise_unit * static_cast<float>(draws.next()) - 1.0f;
  float* ns = s.noise_state;
  const float n = block.hn * s.v1 * s.v1 * (nu - ns[3]) - block.in * ns[0] - block.jn * ns[1];
  ns[1] = ns[0];
  ns[0] = n;
  ns[3] = ns[2];
  ns[2] = nu;

  // The mouth.
  const float p_in = reflection * bore_in;
  const float u = s.v1 * c.channel_area;
  const float vortex = s.u_m > 0.0f ? c.vortex * s.u_m * s.u_m : -c.vortex * s.u_m * s.u_m;
  const float out = c.m0 * (n + c.t0 * (s.p_out1 - s.p_in1) + c.g0 * (s.p_out2 - s.p_in2) +
                             c.o0 * p_in + c.h0 * (u - s.u1) + c.a_d * (s.q - s.q1) +
                             c.f0 * (2.0f * s.u1 - u - s.u2) + vortex);
  s.mouth_pressure = p_in + out;
  s.u_m = c.y * (out - p_in);
  s.p_in2 = s.p_in1;
  s.p_in1 = p_in;
  s.p_out2 = s.p_out1;
  s.p_out1 = out;
  s.u2 = s.u1;
  s.u1 = u;
  *p_out = out;
  return (p_in + out) * gain;
}
