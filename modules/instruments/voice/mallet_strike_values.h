// "mallet_strike_values": what a mallet voice's strike takes from its note,
// made in one module: the velocity curve, the velocity below full and the
// exponents of the mallet's hardness, of its strength and of the noise
// burst's key.
//
// Inputs: 1 velocity, -1..1 ((velocity - 64) / 63); 2 the key, in octaves
// from middle C; 3 the sounding pitch, in octaves; 4 and 5 the strike's
// chances of strength and of hardness. With u = velocity / 127 and the
// gains named below:
//   1 curve      = Curve1 + Curve2 u (2 - u) + Curve3 u + Curve4 u^2
//   2 below full = (velocity - 127) / 63, 0 at full velocity
//   3 hardness   = Hardness1 below full + Hardness2 pitch + Hardness3 chance 5
//   4 strength   = Strength1 below full + Strength2 pitch + Strength3 chance 4
//                  + Strength4 past the top
//   5 noise key  = NoiseKey1 key + NoiseKey2 past the top
// where past the top is the room left under the mallet's highest cut-off,
// Room1 (-hardness) + Room2, where it is below 0 (else 0). The two
// products (u (2 - u), u^2) and past the top carry the gain modules' guard
// of 1e-22. Each gain ("Curve1".."Curve4", "Hardness1".."Hardness3",
// "Room1", "Room2", "Strength1".."Strength4", "NoiseKey1", "NoiseKey2";
// ids 1..15 in that order; 1 until set) glides over 10 ms as a mixer's does
// (gain_mixers.h), and a value set at once jumps. Every sum is taken as the
// gain mixers take theirs (gain_mix), so each output is, to the bit, what
// the scalers, products, mixers and comparison it stands for gave.
//
// Each output frame is a function of the same frame of the inputs and of
// the gains alone. A voice's inputs hold through its note: while the gains
// rest, a run of frames over which the inputs an output reads hold is
// computed once, and a block held as the last one was, with the same
// gains, is left as it is (held_runs.h); a key that moves under a bend
// moves the noise key alone, frame by frame. The outputs declare their
// runs.
#pragma once

#include "modular/parameters/standalone_parameters.h"
#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/held_runs.h"
#include "modules/classes/standard_module.h"

// The gains' ids (1-based), in the order of their blocks.
enum MalletStrikeGain {
  kStrikeCurve = 1,      // 4 gains
  kStrikeHardness = 5,   // 3 gains
  kStrikeRoom = 8,       // 2 gains
  kStrikeStrength = 10,  // 4 gains
  kStrikeNoiseKey = 14,  // 2 gains
  kStrikeGainCount = 15,
};

// Outputs 1..5 of one frame (v[0..4]) from its inputs 1..5 (x[0..4]) and
// the gains (g[0..14], by id less 1).
void mallet_strike_values(const float* x, const float* g, float* v);

class MalletStrikeValues : public RampOnlyModule {
public:
  static constexpr const char* typeId = "mallet_strike_values";
  static constexpr int numInputs = 5;
  static constexpr int numOutputs = 5;

  void init(std::istream& line) override;
  void process(int frames) override;

  DirectSmoothParameter gains[kStrikeGainCount];

private:
  // The outputs are written in three groups (the curve and the velocity
  // below full; the hardness and the strength; the noise key), each from
  // the inputs it reads, with a memo of its own.
  HeldRunsMemoOf<2, 4> touchMemo{};
  HeldRunsMemoOf<2, 9> exponentMemo{};
  HeldRunsMemoOf<1, 7> keyMemo{};
  // All five inputs and outputs and every gain, after a block in which all
  // held throughout: a block held as that one was is left at one look.
  HeldRunsMemoOf<numOutputs, kStrikeGainCount> wholeMemo{};
};

constexpr t_module_creator create_mallet_strike_values = &createModule<MalletStrikeValues>;
