// Tempo and phase record shared by the tempo-synchronisable modulators.
//
// It turns a tempo in beats per minute into a phase increment per sample (one
// cycle per beat), runs either on its own tempo or on an external clock, and
// keeps the flags its owner uses to restart the phase. The owner advances
// `phase` itself, sample by sample, and reads and writes the fields directly.
//
// The record is plain data so it can sit inside zeroed module records; call
// init before any other use.
#pragma once

struct TempoClock {
  float sampleRate;    // Hz
  float phase;         // position in the cycle, 0 to 1; advanced by the owner
  float increment;     // phase advance per sample
  float startPhase;    // the phase a restart jumps to
  float tempo;         // beats per minute
  float clockScale;    // length factor for owners that follow an external clock
  bool gateRestart;    // a rising gate input restarts the phase
  float lastGate;      // the owner's previous gate input sample
  bool restartPending; // the owner jumps to startPhase at its next sample
  bool firstClock;     // the next external clock pulse only starts the count
  bool externalSync;   // the increment comes from an external clock, not tempo
  float lastClock;     // the owner's previous clock input sample
  int clockCount;      // samples since the last external clock pulse

  // Every field to its starting value (tempo 120, clockScale 1, a restart
  // pending, the rest 0 or false), then the increment for that tempo.
  void init(float rate);
  // tempo := bpm (0 for a negative or NaN bpm), then the increment.
  void setTempo(float bpm);
  // Switching from internal to external makes the next pulse only start the
  // count (firstClock) with clockCount 0.
  void setExternalSync(bool on);
  // In internal mode: increment := min(tempo / 60, rate / 2) / rate.
  // In external mode the owner measures the increment from the clock.
  void updateRate();
};

// One sample of a clocked LFO effect (wah, phaser, tremolo): with gateRestart,
// a rising reset input (above 0.5 after a sample at or below it) asks for a
// restart; in external sync the samples between rising clock edges are
// counted, and each edge sets increment := 1 / (count x 240 x clockScale),
// at most 0.5 (a clock of 240 pulses per beat gives one cycle per clockScale
// beats), except the first edge after sync was switched on, which only
// restarts the count. Then the phase advances (wrapping above 1), a pending
// restart jumps to startPhase, and both inputs are kept as the previous
// ones. Answers the phase.
float tempo_clock_step(TempoClock& clock, float clockIn, float resetIn);

// The speed rule of the clocked effects: a speed that differs from the
// clock's tempo becomes the tempo.
void tempo_clock_follow_speed(TempoClock& clock, float speed);

// The sync rule of the clocked effects: index 1..24 syncs to the clock input
// with clockScale = sync_division_table entry x 0.25; 0 (or 25 and more)
// returns a synced clock to its free tempo, speed.
void tempo_clock_follow_sync_index(TempoClock& clock, int index, float speed);

