/*
 * Carries bend and gate state across blocks to write control signals. The bend writer sets sample
 * 0 alone, while the gate writer fills only samples not yet in place, so it needs the same buffer
 * back intact. The splitter writes every frame and needs init first, which sizes its ramp from the
 * sample rate.
 */
#include "modules/midi/control_signal_logic.h"

#include "modules/midi/midi_event_logic.h"

void OneSampleBend::process(const MidiEventList& in, float* out, int frames, float range) {
  // Uses the bend left by earlier blocks; range 2 and bend 0.5 give 1/12 octave, one semitone.
  if (out)
    out[0] = bend * 0.083333336f * range;
  for (uint32_t i = 0; i < in.count; ++i) {
    const MidiEvent& e = in.eventAtConst(i);
    // Relies on events sorted by frame.
    if (frames <= 0 || e.frame >= static_cast<uint32_t>(frames))
      break;
    if ((e.status & 0xF0) != 0xE0)
      continue;
    bend = midi_bend_position(e);
    if (e.frame == 0 && out)
      out[0] = bend * 0.083333336f * range;
  }
}

void RepeatingGate::process(float* out, int frames) {
  if (!out)
    return;
  // A cleared buffer restarts the pattern; otherwise growing from 64 to 128 frames writes just
  // 64..127.
  if (out[0] != 1.0f)
    written = 0;
  if (written >= frames)
    return;
  if (written == 0) {
    out[0] = 1.0f;
    written = 1;
  }
  for (int i = written; i < frames; ++i)
    out[i] = 0.0f;
  written = frames;
}

void BendSplitter::init(unsigned sampleRate) {
  mix = 1.0f;
  target = 1.0f;
  step = 0.0f;
  remaining = 0;
  length = static_cast<int>(static_cast<float>(sampleRate) * 0.1f);
  // Very low rates must not divide the ramp by zero.
  if (length < 1)
    length = 1;
}

void BendSplitter::reset() {
  mix = target;
  remaining = 0;
}

void BendSplitter::process(const float* pitch, const float* bend, float* const* outs,
                           int frames) {
  float* o1 = outs ? outs[0] : nullptr;
  float* o2 = outs ? outs[1] : nullptr;
  float* o3 = outs ? outs[2] : nullptr;
  float* o4 = outs ? outs[3] : nullptr;
  for (int i = 0; i < frames; ++i) {
    const float p = pitch ? pitch[i] : 0.0f;
    const float b = bend ? bend[i] : 0.0f;
    const float g = mix;
    if (b <= 0.0f) {
      if (o1)
        o1[i] = p + b;
      if (o2)
        o2[i] = 0.0f;
      // Only a change of direction starts a ramp; reversing at g = 0.25 spreads the remaining 0.75
      // over the full length.
      if (target != 1.0f) {
        target = 1.0f;
        if (mix != 1.0f) {
          step = (1.0f - g) / static_cast<float>(length);
          remaining = length;
        } else {
          remaining = 0;
        }
      }
    } else {
      if (o1)
        o1[i] = p;
      if (o2)
        o2[i] = b;
      if (target != 0.0f) {
        target = 0.0f;
        if (mix != 0.0f) {
          step = -g / static_cast<float>(length);
          remaining = length;
        } else {
          remaining = 0;
        }
      }
    }
    if (o3)
      o3[i] = g;
    if (o4)
      o4[i] = 1.0f - g;
    // Landing on the target exactly drops the rounding error of the summed steps.
    if (remaining == 1) {
      mix = target;
      remaining = 0;
    } else if (remaining > 1) {
      mix += step;
      --remaining;
    }
  }
}
