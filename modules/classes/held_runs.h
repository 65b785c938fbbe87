// Runs of frames over which a module's inputs hold their values to the bit.
//
// A voice's control signals (a key's velocity, its pitch, what small mixers
// and scalers make of them) change once per note, at one frame of a block,
// and hold between. A module whose output frame is a function of the same
// frame of its inputs alone gives the very same value on every frame of such
// a run: it computes the value once and fills the run. The nets say how far
// their writers know them to hold (module_set_output_held), so a block of
// inputs held throughout is known as such without reading it; the rest is
// looked through. A block that gives the value the output holds already from
// the last block is left as it is, as the constant source leaves its own.
// Frames where an input moves from sample to sample are computed one by
// one, as before: the output is the same to the bit either way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "modular/module_ports.h"
#include "modules/classes/float_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first frame from `from` on (before `to`) whose bits differ from
// `first`, or `to` when none do.
inline int held_run_end(const float* x, uint32_t first, int from, int to) {
  int i = from;
#if defined(__SSE2__)
  // Sixteen frames at a time while they all hold the value; the stretch
  // that holds a change is then looked through one frame at a time.
  const __m128i value = _mm_set1_epi32(static_cast<int>(first));
  for (; i + 16 <= to; i += 16) {
    const __m128i* p = reinterpret_cast<const __m128i*>(x + i);
    const __m128i low = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(p), value),
                                      _mm_cmpeq_epi32(_mm_loadu_si128(p + 1), value));
    const __m128i high = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(p + 2), value),
                                       _mm_cmpeq_epi32(_mm_loadu_si128(p + 3), value));
    if (_mm_movemask_epi8(_mm_and_si128(low, high)) != 0xFFFF)
      break;
  }
#endif
  for (; i < to; ++i) {
    uint32_t v;
    std::memcpy(&v, x + i, sizeof v);
    if (v != first)
      break;
  }
  return i;
}

// The leading run of a block as its writer fills it stretch by stretch: the
// frames from 0 that hold the value of frame 0, for module_set_output_held.
struct LeadingRun {
  float value = 0.0f;
  int frames = 0;

  // Frames [from, to) were written with v.
  void held(int from, int to, float v) {
    if (from == 0) {
      value = v;
      frames = to;
    } else if (frames == from && same_bits(v, value)) {
      frames = to;
    }
  }
  // Frames from `from` on were written with values of their own.
  void moving(int from) { frames = std::min(frames, from); }

  // The first `end` frames hold v.
  bool holds(int end, float v) const { return frames >= end && same_bits(v, value); }

  // The first `end` frames of a block hold what they held before it was
  // written: they held `before` (its declared run, `beforeFrames` long) and
  // hold it again.
  bool unchanged(int end, float before, int beforeFrames) const {
    return frames >= end && beforeFrames >= end && same_bits(value, before);
  }
};

// What a module's last block declared of its outputs 1..N, for a module
// that fills some blocks with one value per output (its inputs at rest) and
// computes the others frame by frame.
template <int N> struct HeldOutputs {
  unsigned stamps[N];
  float values[N];
  int frames;  // that block's length when it was held; 0: it was not

  // Outputs 1..N of `m` (out[0 .. N - 1]) hold value[0 .. N - 1] through the
  // block, declared so; a block that holds its value from this module's
  // last block, which no one has written since, is left as it is.
  void hold(t_module* m, const float* value, float* const* out, int count) {
    for (int k = 0; k < N; ++k) {
      const bool kept = frames >= count && module_output_held(m, k + 1) >= count &&
                        module_output_stamp(m, k + 1) == stamps[k] && same_bits(values[k], value[k]);
      if (!kept)
        std::fill(out[k], out[k] + count, value[k]);
      module_set_output_held(m, k + 1, count, kept);
      stamps[k] = module_output_stamp(m, k + 1);
      values[k] = value[k];
    }
    frames = count;
  }
  // The outputs move within the block: nothing is declared of them.
  void moving(t_module* m) {
    if (frames == 0)
      return;
    frames = 0;
    for (int k = 0; k < N; ++k)
      module_set_output_held(m, k + 1, 0);
  }
};

// The most inputs write_held_runs looks after, and as many parameters unless
// the memo says more.
constexpr int kHeldRunsMaxInputs = 8;

// What a module knew after its last block that its inputs held throughout:
// the stamps of its inputs' blocks and of its outputs' blocks (the outputs'
// after the inputs'), the values of the parameters its frames depend on
// (Parameters of them at most), and the block's length (0: nothing known, as
// a record made by calloc starts).
template <int Outputs, int Parameters = kHeldRunsMaxInputs> struct HeldRunsMemoOf {
  unsigned stamps[kHeldRunsMaxInputs + Outputs];
  float parameters[Parameters];
  int frames;
};
using HeldRunsMemo = HeldRunsMemoOf<1>;

// The memo's block is left as it is: inputs inPorts[0 .. n - 1] (1..n
// without them) are held throughout `frames` and have the stamps the memo
// holds, the parameters (count of them) are those it holds, and outputs
// outPorts[0 .. Outputs - 1] hold, as declared, what the module left there.
template <int Outputs, int Parameters>
bool held_runs_kept(const t_module* record, const HeldRunsMemoOf<Outputs, Parameters>& memo, int n,
                    const float* parameters, int count, int frames, const int* inPorts = nullptr,
                    const int* outPorts = nullptr) {
  if (frames <= 0 || memo.frames < frames || n > kHeldRunsMaxInputs || count > Parameters)
    return false;
  for (int o = 0; o < Outputs; ++o) {
    const int port = outPorts ? outPorts[o] : o + 1;
    if (module_output_held(record, port) < frames || module_output_stamp(record, port) != memo.stamps[n + o])
      return false;
  }
  for (int k = 0; k < n; ++k) {
    const int port = inPorts ? inPorts[k] : k + 1;
    if (module_input_held(record, port) < frames || module_input_stamp(record, port) != memo.stamps[k])
      return false;
  }
  for (int k = 0; k < count; ++k)
    if (!same_bits(parameters[k], memo.parameters[k]))
      return false;
  return true;
}

// After a block whose inputs and outputs (as held_runs_kept names them) all
// held throughout: the memo takes their stamps and the parameters.
template <int Outputs, int Parameters>
void held_runs_remember(const t_module* record, HeldRunsMemoOf<Outputs, Parameters>& memo, int n,
                        const float* parameters, int count, int frames, const int* inPorts = nullptr,
                        const int* outPorts = nullptr) {
  for (int k = 0; k < n; ++k)
    memo.stamps[k] = module_input_stamp(record, inPorts ? inPorts[k] : k + 1);
  for (int o = 0; o < Outputs; ++o)
    memo.stamps[n + o] = module_output_stamp(record, outPorts ? outPorts[o] : o + 1);
  for (int k = 0; k < count; ++k)
    memo.parameters[k] = parameters[k];
  memo.frames = frames;
}

// Writes frames [0, frames) of outputs 1..Outputs of `record` (out[0 ..
// Outputs - 1]), each frame being value(i, v), which sets v[0 .. Outputs -
// 1] from frame i of inputs 1..n (in[0 .. n - 1]) and the parameters (count
// of them) alone, or written by moving(from, to) one frame at a time: value
// is taken once for each run over which every input holds its value, and
// fills the run. A block whose inputs and parameters are those of the last
// block, held throughout, and whose outputs hold what the module left there,
// is left as it is without a look at the signals (the memo says so). A block
// whose input moves from frame 0 to frame 1 goes to `moving` whole; a run
// shorter than kShortRun frames goes to `moving`, and after kShortRuns such
// runs in a row the rest of the block does, so that inputs moving at audio
// rate are looked through only that far. Declares the outputs' leading
// runs. in[k] is the record's input inPorts[k] and out[o] its output
// outPorts[o] (ports 1..n and 1..Outputs without them), so that a module
// may write its outputs in groups, each from the inputs it reads.
template <int Outputs, int Parameters, class Value, class Moving>
void write_held_runs_of(t_module* record, HeldRunsMemoOf<Outputs, Parameters>& memo, const float* const* in, int n,
                        const float* parameters, int count, float* const* out, int frames, Value&& value,
                        Moving&& moving, const int* inPorts = nullptr, const int* outPorts = nullptr) {
  constexpr int kShortRun = 8;
  constexpr int kShortRuns = 2;
  auto inPort = [&](int k) { return inPorts ? inPorts[k] : k + 1; };
  auto outPort = [&](int o) { return outPorts ? outPorts[o] : o + 1; };
  if (held_runs_kept(record, memo, n, parameters, count, frames, inPorts, outPorts))
    return;
  int known[kHeldRunsMaxInputs];
  bool heldThroughout = frames > 0 && n <= kHeldRunsMaxInputs && count <= Parameters;
  for (int k = 0; k < n && k < kHeldRunsMaxInputs; ++k) {
    known[k] = module_input_held(record, inPort(k));
    heldThroughout = heldThroughout && known[k] >= frames;
  }
  int outputHeld[Outputs];
  for (int o = 0; o < Outputs; ++o)
    outputHeld[o] = module_output_held(record, outPort(o));
  memo.frames = 0;
  // An input that moves from frame 0 to frame 1 moves at audio rate, as a
  // rule: the block is computed frame by frame at once.
  for (int k = 0; k < n && frames > 1; ++k) {
    if (k < kHeldRunsMaxInputs && known[k] > 1)
      continue;
    if (!same_bits(in[k][0], in[k][1])) {
      moving(0, frames);
      for (int o = 0; o < Outputs; ++o)
        module_set_output_held(record, outPort(o), 0);
      return;
    }
  }
  LeadingRun lead[Outputs];
  bool wrote[Outputs] = {};
  int shortRuns = 0;
  int from = 0;
  while (from < frames) {
    int end = frames;
    for (int k = 0; k < n && end > from + 1; ++k) {
      uint32_t first;
      std::memcpy(&first, in[k] + from, sizeof first);
      // Frames the writer declared held from frame 0 need no look.
      const int start = k < kHeldRunsMaxInputs && from < known[k] ? std::min(known[k], end) : from + 1;
      end = held_run_end(in[k], first, start, end);
    }
    if (end - from >= kShortRun) {
      shortRuns = 0;
      float v[Outputs];
      value(from, v);
      for (int o = 0; o < Outputs; ++o) {
        if (!(from == 0 && end == frames && outputHeld[o] >= frames && same_bits(out[o][0], v[o]))) {
          std::fill(out[o] + from, out[o] + end, v[o]);
          wrote[o] = true;
        }
        lead[o].held(from, end, v[o]);
      }
      from = end;
      continue;
    }
    if (++shortRuns > kShortRuns)
      end = frames;
    moving(from, end);
    for (int o = 0; o < Outputs; ++o) {
      wrote[o] = true;
      lead[o].moving(from);
    }
    from = end;
  }
  bool heldAll = heldThroughout;
  for (int o = 0; o < Outputs; ++o) {
    module_set_output_held(record, outPort(o), lead[o].frames, !wrote[o]);
    heldAll = heldAll && lead[o].frames >= frames;
  }
  if (heldAll)
    held_runs_remember(record, memo, n, parameters, count, frames, inPorts, outPorts);
}

// The same for a module of one output, value(i) its frame i.
template <class Value, class Moving>
void write_held_runs(t_module* record, HeldRunsMemo& memo, const float* const* in, int n,
                     const float* parameters, int count, float* out, int frames, Value&& value,
                     Moving&& moving) {
  float* const outs[1] = {out};
  write_held_runs_of(
      record, memo, in, n, parameters, count, outs, frames, [&](int i, float* v) { v[0] = value(i); },
      moving);
}

// The `moving` of write_held_runs_of for a value(i, v) that writes all the
// outputs of a frame: frames [from, to) computed one by one.
template <int Outputs, class Value> auto held_runs_frame_by_frame(Value& value, float* const* out) {
  return [&value, out](int from, int to) {
    for (int i = from; i < to; ++i) {
      float v[Outputs];
      value(i, v);
      for (int o = 0; o < Outputs; ++o)
        out[o][i] = v[o];
    }
  };
}
