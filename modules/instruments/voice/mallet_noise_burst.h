// A strike's noise burst in the mean, by the laws of the mallet voice's
// noise exciter (mallet_noise_source_core.cpp makes both), for a module
// that weighs what the burst puts into each frequency.
#pragma once

// A strike's burst as the noise source makes it with a one-shot envelope
// (EnvType 1, no delay), a band-pass filter (FilterType 3) and held noise
// (Dirac 0), in the mean: the values of the parameters it reads at a
// strike, by their names.
struct MalletNoiseBurstLaw {
  float volume = 0.0f, volumeVelMod = 0.0f, volumePitchMod = 0.0f;
  float filterCutoff = 1000.0f, filterPitchMod = 0.0f, filterQ = 0.70711f;
  float density = 1000.0f;
  float attack = 0.2f, hold = 0.5f, decay = 0.2f;
  float click = 0.0f, clickPitchMod = 0.0f;
};
// What the burst of a strike at pitch and velocity inputs `pitch` and
// `velocity` puts into the force: the held noise (values uniform over -1..1,
// a new one taken with the event chance, so that a value holds with pole
// `hold_pole` a frame) through the band's two sections (each num / den),
// times the amplitude envelope and the gain, has at angle w the mean energy
// noise x mallet_noise_held_power(hold_pole, cos w) x |band(w)|^4; the click
// adds the impulse `click` (signed, its gain taken) through the same band.
struct MalletNoiseBurst {
  double noise = 0.0;      // gain^2 x the envelope's energy (frames)
  double hold_pole = 0.0;  // 1 - the event chance per frame
  double click = 0.0;
  float num[3] = {1.0f, 0.0f, 0.0f};
  float den[3] = {1.0f, 0.0f, 0.0f};
};
MalletNoiseBurst mallet_noise_burst(const MalletNoiseBurstLaw& law, float pitch, float velocity, unsigned int rate);
// The amplitude envelope's energy (the sum of its squared values) over the
// burst's first `frames` frames (all of it, at most).
double mallet_noise_burst_envelope(const MalletNoiseBurstLaw& law, unsigned int rate, double frames = 1e300);
// The power spectrum, at angle w (cos w), of values of variance 1/3 each held
// while no new one is taken: (1/3) (1 - h^2) / (1 - 2 h cos w + h^2).
inline double mallet_noise_held_power(double hold_pole, double cos_w) {
  const double h = hold_pole;
  return (1 - h * h) / (1 - 2 * h * cos_w + h * h) / 3;
}
