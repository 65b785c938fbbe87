// The pieces of a plucked string's loop while it only rings: nothing moves
// the junction, the plectrum rests, no bend, palm or ramp is under way. The
// filters and junctions then keep their coefficients and histories in
// locals for a run of samples (the records' fields are reached through the
// same pointers as the delay lines, so every write to a line would make the
// compiler read them again), and the indexes the bridge carries along are
// the entry's indexes plus the samples run so far. Each piece takes the
// arithmetic of its per-sample counterpart in string_waveguide_steps.h in
// the same order, so a run gives the same samples bit for bit; load() takes
// a piece's fields, store() writes them back when the run ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/instruments/guitar/string_waveguide_steps.h"

namespace string_ringing {

inline int at(int index, int t) { return (index + t) & kStringRingMask; }

// string_steps::one_pole with coefficients {b0, b1, a0, a1} and state
// {w, previous w}.
struct OnePole {
  float b0, b1, a1, w, w1;
  void load(const float* c, const float* st) {
    b0 = c[0];
    b1 = c[1];
    a1 = c[3];
    w = st[0];
    w1 = st[1];
  }
  void store(float* st) const {
    st[0] = w;
    st[1] = w1;
  }
  float step(float x) { return string_steps::one_pole_step(b0, b1, a1, w, w1, x); }
};

// The force filter rings out into the plucking taps while the plectrum
// rests (string_steps::one_pole of input 0, over 0.4, plus the hammer's
// floor). Once both its states are zero it gives +-0 for good, and the
// sum is the floor itself: the filter is then not run, and its states are
// written as the steps would have left them.
struct ForceTail {
  OnePole filter;
  bool at_rest;
  void load(const float* c, const float* st) {
    filter.load(c, st);
    at_rest = filter.w == 0.0f && filter.w1 == 0.0f;
  }
  float step() {
    return at_rest ? string_steps::kHammerFloor : filter.step(0.0f) / 0.4f + string_steps::kHammerFloor;
  }
  // After t samples.
  void store(float* st, int t) {
    if (at_rest && t > 0) {
      filter.w1 = t == 1 ? filter.w : 0.0f;
      filter.w = 0.0f;
    }
    filter.store(st);
  }
};

// string_steps::allpass4: {b0..b4, a0..a4, w0..w4}.
struct Allpass4 {
  float c[10], w[4];
  void load(const float* a) {
    for (int j = 0; j < 10; ++j)
      c[j] = a[j];
    for (int j = 0; j < 4; ++j)
      w[j] = a[10 + j];
  }
  void store(float* a) const {
    for (int j = 0; j < 4; ++j)
      a[10 + j] = w[j];
  }
  float step(float x, float bias, bool input_first) {
    return string_steps::allpass4_step(c, c + 6, w, x, bias, input_first);
  }
};

// Four lanes of floats: the compiler keeps them in one vector register.
typedef float Lanes __attribute__((vector_size(16)));
// Two lanes: the polarisations at the nut.
typedef float NutLanes __attribute__((vector_size(8)));

// Both polarisations' fret junctions (string_steps::junction) side by side
// in four lanes: s1's and s2's wave onto the outgoing line (its weights
// reversed over the returning line's history), then s1's and s2's wave onto
// the returning line (over the outgoing line's history, through the fret's
// dispersion all-pass when kDispersion). Each lane sums its products in the
// order of the per-sample step. A junction reads none of the samples it or
// the other polarisation writes, so every read comes before the writes.
template <bool kDispersion>
struct Waveguide {
  float* line_r[2];
  float* line_l[2];
  GuitarStringIndexes index[2];  // at the run's entry
  int sets[2];
  // Each tap's place in its line at the first sample of a chunk.
  float *bridge_l[2], *bridge_r[2], *tap_r[2], *tap_l[2], *nut_r[2], *nut_l[2];
  float *junction_r[2], *junction_l[2], *source_r[2], *source_l[2];
  Lanes weight[5], history[5];
  // All-pass b0..b4, a1..a4 and w0..w3 in the last two lanes (the first two
  // lanes carry zeros).
  Lanes b[5], a[4], w[4];
  // The nut: shared {b0, b1, -, a1}, a state {w, previous w} each.
  float nut_b0, nut_b1, nut_a1;
  NutLanes nut_w, nut_w1;

  template <class State>
  void load(State& s) {
    line_r[0] = s.line_r1;
    line_r[1] = s.line_r2;
    line_l[0] = s.line_l1;
    line_l[1] = s.line_l2;
    const float* nut_states[2] = {s.nut_state_s1, s.nut_state_s2};
    nut_b0 = s.nut_lowpass[0];
    nut_b1 = s.nut_lowpass[1];
    nut_a1 = s.nut_lowpass[3];
    nut_w = NutLanes{nut_states[0][0], nut_states[1][0]};
    nut_w1 = NutLanes{nut_states[0][1], nut_states[1][1]};
    for (int k = 0; k < 2; ++k) {
      index[k] = s.index[k];
      sets[k] = string_steps::interpolation_set(k, s.active_set);
    }
    const float* c0 = s.junction_interpolation[sets[0]];
    const float* c1 = s.junction_interpolation[sets[1]];
    for (int j = 0; j < 5; ++j) {
      weight[j] = Lanes{c0[4 - j], c1[4 - j], c0[j], c1[j]};
      history[j] = Lanes{c0[10 + j], c1[10 + j], c0[5 + j], c1[5 + j]};
    }
    if (kDispersion) {
      const float* d0 = s.junction_dispersion[sets[0]];
      const float* d1 = s.junction_dispersion[sets[1]];
      for (int j = 0; j < 5; ++j)
        b[j] = Lanes{0.0f, 0.0f, d0[j], d1[j]};
      for (int j = 0; j < 4; ++j) {
        a[j] = Lanes{0.0f, 0.0f, d0[6 + j], d1[6 + j]};
        w[j] = Lanes{0.0f, 0.0f, d0[10 + j], d1[10 + j]};
      }
    }
  }

  // Writes the histories back and moves the record's indexes on by the t
  // samples run.
  template <class State>
  void store(State& s, int t) const {
    float* nut_states[2] = {s.nut_state_s1, s.nut_state_s2};
    float* c0 = s.junction_interpolation[sets[0]];
    float* c1 = s.junction_interpolation[sets[1]];
    for (int j = 0; j < 5; ++j) {
      c0[10 + j] = history[j][0];
      c1[10 + j] = history[j][1];
      c0[5 + j] = history[j][2];
      c1[5 + j] = history[j][3];
    }
    if (kDispersion) {
      float* d0 = s.junction_dispersion[sets[0]];
      float* d1 = s.junction_dispersion[sets[1]];
      for (int j = 0; j < 4; ++j) {
        d0[10 + j] = w[j][2];
        d1[10 + j] = w[j][3];
      }
    }
    for (int k = 0; k < 2; ++k) {
      nut_states[k][0] = nut_w[k];
      nut_states[k][1] = nut_w1[k];
    }
    string_steps::advance_indexes(s.index, t);
  }

  // Places every tap for the chunk that starts after the t samples run so
  // far; answers how many samples, up to limit, it may run before an index
  // would wrap around its ring. j below counts the samples of the chunk.
  int chunk(int t, int limit) {
    int room = limit;
    auto place = [&room, t](float* line, int index) {
      const int a = at(index, t + 1);
      if (kStringRing - a < room)
        room = kStringRing - a;
      return line + a;
    };
    for (int k = 0; k < 2; ++k) {
      const GuitarStringIndexes& x = index[k];
      bridge_l[k] = place(line_l[k], x.write_l);
      bridge_r[k] = place(line_r[k], x.write_r);
      tap_r[k] = place(line_r[k], x.pluck_tap_r);
      tap_l[k] = place(line_l[k], x.pluck_tap_l);
      nut_r[k] = place(line_r[k], x.nut_r);
      nut_l[k] = place(line_l[k], x.nut_l);
      junction_r[k] = place(line_r[k], x.junction_r);
      junction_l[k] = place(line_l[k], x.junction_l);
      source_r[k] = place(line_r[k], x.junction_r_source);
      source_l[k] = place(line_l[k], x.junction_l_source);
    }
    return room;
  }

  // True when no sample of the chunk writes where the bridge reads at the
  // next: the nut, the junctions and the plucking taps on the returning line
  // keep a distance other than one from it (within a chunk no tap wraps).
  bool bridge_reads_ahead() const {
    for (int k = 0; k < 2; ++k)
      if (nut_l[k] - bridge_l[k] == 1 || junction_l[k] - bridge_l[k] == 1 || tap_l[k] - bridge_l[k] == 1)
        return false;
    return true;
  }

  float bridge_read(int k, int j) const { return bridge_l[k][j]; }
  void bridge_write(int k, int j, float x) { bridge_r[k][j] = x; }
  // Adds e to the outgoing and the returning line at the plucking taps.
  void excite(int k, int j, float e) {
    tap_r[k][j] += e;
    tap_l[k][j] += e;
  }

  // The fret junctions, then the nut (string_steps::nut).
  void junctions_and_nut(int j, string_steps::Scatter sc, bool input_first, float gain, float bias) {
    const Lanes x = {junction_r[0][j], junction_r[1][j], junction_l[0][j], junction_l[1][j]};
    for (int h = 4; h > 0; --h)
      history[h] = history[h - 1];
    history[0] = Lanes{source_l[0][j], source_l[1][j], source_r[0][j], source_r[1][j]};
    Lanes z = weight[0] * history[0] + weight[1] * history[1] + weight[2] * history[2] + weight[3] * history[3] +
              weight[4] * history[4];
    if (kDispersion) {
      const Lanes bias_lanes = Lanes{0.0f, 0.0f, 1e-22f, 1e-22f};
      const Lanes y = string_steps::allpass4_step(b, a, w, z, bias_lanes, input_first);
      z = Lanes{z[0], z[1], y[2], y[3]};
    }
    const Lanes joined = sc.t * x + sc.r * z;
    junction_r[0][j] = joined[0];
    junction_r[1][j] = joined[1];
    junction_l[0][j] = joined[2];
    junction_l[1][j] = joined[3];
    nut_w1 = nut_w;
    nut_w = NutLanes{nut_r[0][j], nut_r[1][j]} + bias - nut_a1 * nut_w1;
    const NutLanes back = (nut_b0 * nut_w + nut_b1 * nut_w1) * -gain;
    nut_l[0][j] = back[0];
    nut_l[1][j] = back[1];
  }
};

// True when the record's state lets the string only ring: the junction at
// rest, no pending change, plectrum and hammer idle, no bend or palm.
template <class State>
inline bool at_rest(const State& s) {
  return s.plectrum_idle != 0 && s.junction_mode == 0 && !s.glide_active && !s.palm_active && !s.hammer_active &&
         !s.pluck_pending && !s.mute_change_pending;
}

// True when a sample's controls leave a string at rest as it is: the palm up,
// the left hand where the mute state has it, the fret within the threshold,
// no hammer, no bend and no right-hand edge. The values are those the
// per-sample path reads (already made finite where it does so).
inline bool controls_keep_rest(bool muted, float last_fret_pitch, bool right_hand_down, float palm, float left_hand,
                               float right_hand, float hammer, float fret, float bend, float fret_threshold) {
  return palm >= 0.1f && !((left_hand > 0.1f && muted) || (left_hand < 0.1f && !muted)) &&
         !(std::fabs(fret - last_fret_pitch) > fret_threshold) && !(hammer > 0.1f) && bend == 0.0f &&
         !(!right_hand_down && right_hand > 0.1f);
}

// True when each of the first `count` inputs holds the same bits over
// [from, to). The samples are compared as integers with no branch, so that
// the compiler runs the loop on vectors.
inline bool inputs_held(const float* const* in, int count, int from, int to) {
  uint32_t differ = 0;
  for (int k = 0; k < count; ++k) {
    const float* x = in[k];
    uint32_t first;
    std::memcpy(&first, &x[from], sizeof first);
    for (int n = from; n < to; ++n) {
      uint32_t bits;
      std::memcpy(&bits, &x[n], sizeof bits);
      differ |= bits ^ first;
    }
  }
  return differ == 0;
}

// The end of a ringing run from sample i: the first sample, up to frames,
// whose controls would change the state (keeps_rest(n) false), the right
// hand rising as it goes (right_hand(n), the hand's level at n). Controls
// held over the rest of the block leave the right hand settled after two
// samples, and every later sample sees what the second saw.
template <class KeepsRest, class RightHand>
inline int run_end(const float* const* in, int i, int frames, bool& right_hand_down, KeepsRest keeps_rest,
                   RightHand right_hand) {
  int end = i;
  while (end < frames && keeps_rest(end)) {
    if (right_hand_down)
      right_hand_down = right_hand(end) >= 0.1f;
    if (++end - i == 2 && inputs_held(in, 6, i, frames))
      end = frames;
  }
  return end;
}

}  // namespace string_ringing
