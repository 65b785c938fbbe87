// What the instrument's body sounds like, for the editor's picture of it:
// the modes of the two-resonator module's resonator A as the engine itself
// builds them (its mode generators, its strike position shapes, its decay
// factors), asked for one body, mode count, strike position, decay time and
// tone at one pitch. Scripts reach it as modal.bodyModes.
#pragma once

struct lua_State;

struct BodyMode {
  double ratio;    // frequency over the lowest mode's
  double hertz;    // frequency
  double level;    // excitation gain at the strike position (0..0.5)
  double seconds;  // time to fall by 60 dB
};

// Fills out[0..] with the modes that run at `pitch` (octaves from middle C)
// at 48 kHz, at most `capacity` of them, lowest first; answers how many.
// `type` and `quality` are the module's codes (type_a 50..58, quality_a
// 0..3; other codes as the module treats them), `position` its exci_x_a,
// `decay` its decay_a in seconds and `tone` its tone_a. The tubes are
// waveguides driven at their end: their resonances all get the level of a
// full shape (0.5), whatever the position, and their frequencies and decays
// follow from the loop's own delay, gain and tone filter. Not-a-number and infinite inputs answer 0
// modes. `manual_ratios` (4 numbers, or null for all 1) are the manual
// body's ratios (type 58), kept within 1..100 as the module keeps them;
// `tone_from` its tone_from_a (the mode from which the tone's decay tilt
// runs; not a finite number: 1).
int body_modes_query(int type, int quality, double position, double decay, double tone, double pitch,
                     BodyMode* out, int capacity, const double* manual_ratios = nullptr,
                     double tone_from = 1);

// The gain that keeps the note's energy at the lean `reference` when its
// modes lean `tilt` (kvf_resonator_tilt_level: tilt_level_a on), for the
// same body, count, position, decay and tone at `pitch` at 48 kHz, struck
// by a mallet of cut-off `cutoff` Hz and contact noise amount `noise`
// (kvf_mallet's, its noise at its default cut-off; the default none); 1 for
// a tube and for inputs that are not finite.
constexpr double kNoContact = -4;
double body_tilt_level(int type, int quality, double position, double decay, double tone, double pitch,
                       double tilt, double reference, double cutoff, const double* manual_ratios = nullptr,
                       double noise = kNoContact);

// Sets the global table modal with bodyModes(type, quality, position,
// decay, tone [, pitch [, f1, f2, f3, f4 [, tone_from]]]) (f: the manual
// body's ratios),
// which answers a list of {ratio=, hertz=, level=,
// seconds=} tables (empty for non-finite numbers, and for a type or quality
// whose whole part is no int), and tiltLevel(type, quality, position,
// decay, tone, pitch, tilt, reference, cutoff [, f1, f2, f3, f4 [, noise]]), which
// answers body_tilt_level's gain (1 for a type or quality that is no int).
// The stack is left as found.
void body_modes_lib_register(lua_State* L);
