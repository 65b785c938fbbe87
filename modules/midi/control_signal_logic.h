// The signal work of the small voice-control modules, apart from the module
// layer: a pitch-bend offset written once per block, a one-sample trigger at
// the start of every block, and a bend split into its downward and upward
// parts with a crossfade pair.
#pragma once

#include "modular/midi_event_list.h"

// The bend of a MIDI stream as a pitch offset in octaves, written to sample 0
// of the output only; a bend later than frame 0 shows from the next block on.
struct OneSampleBend {
  float bend = 0.0f; // -1..1

  // range: bend range in semitones.
  void process(const MidiEventList& in, float* out, int frames, float range);
};

// Keeps an output buffer at 1.0 in its first sample and 0.0 in the others,
// writing only what is missing (the buffer keeps its contents between calls).
struct RepeatingGate {
  int written = 0; // samples of the buffer that already hold the pattern

  void process(float* out, int frames);
};

// Bend input b and pitch input p: b <= 0 is added to the pitch (output 1) and
// output 2 is 0; b > 0 leaves the pitch alone and goes to output 2. Outputs 3
// and 4 are a crossfade pair (g, 1 - g) that ramps over 100 ms towards 1 for
// the downward case and 0 for the upward case.
struct BendSplitter {
  float mix = 1.0f;
  float target = 1.0f;
  float step = 0.0f;
  int remaining = 0;
  int length = 1;

  void init(unsigned sampleRate);
  // The mix jumps to the target.
  void reset();
  // Null inputs read as 0; null outputs are not written.
  void process(const float* pitch, const float* bend, float* const* outs, int frames);
};
