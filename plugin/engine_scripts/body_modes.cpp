#include "plugin/engine_scripts/body_modes.h"

#include <cmath>
#include <complex>
#include <memory>
#include <new>

#include <lua.hpp>

#include "modules/instruments/exciters/mallet_filters.h"
#include "modules/modal/kvf_resonator_dsp.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRate = 48000.0f;
constexpr double kLongest = kvf_resonator_longest_decay;  // the longest decay the module runs
// The modes the engine runs stop below this angle per frame; the tubes'
// resonances are listed up to it as well.
constexpr double kTopAngle = 0.95 * kPi;

struct CoreDeleter {
  void operator()(KvfResonatorCore* core) const { kvf_resonator_core_free(core); }
};

// The tube's loop at w radians per frame: a round trip of `trip` frames
// through the tone filter b / (1 + fb z^-1), the gain and the sign
// inversion.
std::complex<double> loop_response(const KvfResonatorTube& tube, double trip, double w) {
  return -tube.gain * tube.b / (1.0 + tube.fb * std::polar(1.0, -w)) * std::polar(1.0, -w * trip);
}

// A tube's resonances from its loop as the module set it up: the peaks of
// 1 / |1 - loop|. A loop that keeps its sign rings near the whole multiples
// of the round trip's frequency, one that flips it near the odd multiples
// of half of it; the tone filter's lag pulls them down, the more the lower
// the tone. Each rings as long as its pole of the loop lets it.
int tube_resonances(const KvfResonatorTube& tube, BodyMode* out, int capacity) {
  const double trip = 2.0 * tube.offset + tube.delta;
  const bool flips = tube.gain > 0;
  const double spacing = 2 * kPi / trip;
  int count = 0;
  for (int m = 1; count < capacity; ++m) {
    const double nominal = flips ? spacing * (m - 0.5) : spacing * m;
    // Golden-section search for the least |1 - loop| within half a spacing
    // below the nominal frequency and a quarter above it.
    double low = nominal - spacing / 2, high = nominal + spacing / 4;
    if (low >= kTopAngle) break;
    const double golden = 0.6180339887498949;
    for (int i = 0; i < 60; ++i) {
      const double x1 = high - golden * (high - low), x2 = low + golden * (high - low);
      if (std::abs(1.0 - loop_response(tube, trip, x1)) < std::abs(1.0 - loop_response(tube, trip, x2)))
        high = x2;
      else
        low = x1;
    }
    const double w = (low + high) / 2;
    if (w >= kTopAngle) break;
    // The ring's fall per round trip is that of the loop's pole near w,
    // radius r: r^trip = |gain b / (1 + fb / (r e^jw))|, found by iterating
    // from the unit circle (the filter's gain inside it is not the one on it).
    double per_trip = std::abs(loop_response(tube, trip, w));
    for (int i = 0; i < 8 && per_trip > 0 && per_trip < 1; ++i) {
      const double r = std::pow(per_trip, 1 / trip);
      per_trip = std::abs(tube.gain * tube.b / (1.0 + tube.fb * std::polar(1 / r, -w)));
    }
    double seconds = per_trip > 0 && per_trip < 1 ? -3.0 * trip / (kRate * std::log10(per_trip)) : kLongest;
    if (!(seconds <= kLongest)) seconds = kLongest;
    const double hertz = w * kRate / (2 * kPi);
    out[count] = BodyMode{count ? hertz / out[0].hertz : 1.0, hertz, 0.5, seconds};
    ++count;
  }
  return count;
}

// A script's number as a code: its whole part, when that is an int (not a
// number, an infinity or a number beyond the int range is no code).
bool code_of(double x, int* code) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
  *code = static_cast<int>(x);
  return true;
}

int l_body_modes(lua_State* L) {
  const double typeNumber = luaL_checknumber(L, 1);
  const double qualityNumber = luaL_checknumber(L, 2);
  const double position = luaL_checknumber(L, 3);
  const double decay = luaL_checknumber(L, 4);
  const double tone = luaL_checknumber(L, 5);
  const double pitch = luaL_optnumber(L, 6, 0.0);
  double manual[4];
  for (int i = 0; i < 4; ++i) manual[i] = luaL_optnumber(L, 7 + i, 1.0);
  const double tone_from = luaL_optnumber(L, 11, 1.0);
  BodyMode modes[kvf_modes_max];
  int type = 0, quality = 0;
  // A type or quality that is no code answers no modes, as the other
  // numbers do when they are not finite.
  const int n = code_of(typeNumber, &type) && code_of(qualityNumber, &quality)
                    ? body_modes_query(type, quality, position, decay, tone, pitch, modes, kvf_modes_max, manual,
                                       tone_from)
                    : 0;
  lua_createtable(L, n, 0);
  for (int i = 0; i < n; ++i) {
    lua_createtable(L, 0, 4);
    lua_pushnumber(L, modes[i].ratio);
    lua_setfield(L, -2, "ratio");
    lua_pushnumber(L, modes[i].hertz);
    lua_setfield(L, -2, "hertz");
    lua_pushnumber(L, modes[i].level);
    lua_setfield(L, -2, "level");
    lua_pushnumber(L, modes[i].seconds);
    lua_setfield(L, -2, "seconds");
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

int l_tilt_level(lua_State* L) {
  double number[9];
  for (int i = 0; i < 9; ++i) number[i] = luaL_checknumber(L, i + 1);
  double manual[4];
  for (int i = 0; i < 4; ++i) manual[i] = luaL_optnumber(L, 10 + i, 1.0);
  const double noise = luaL_optnumber(L, 14, kNoContact);
  int type = 0, quality = 0;
  const double level = code_of(number[0], &type) && code_of(number[1], &quality)
                           ? body_tilt_level(type, quality, number[2], number[3], number[4], number[5],
                                             number[6], number[7], number[8], manual, noise)
                           : 1.0;
  lua_pushnumber(L, level);
  return 1;
}

const luaL_Reg kModalFunctions[] = {{"bodyModes", l_body_modes}, {"tiltLevel", l_tilt_level}, {nullptr, nullptr}};

// A core at 48 kHz whose resonator A is the body of that type and
// quality, its manual ratios as the module keeps them (within 1..100);
// null when memory runs out.
std::unique_ptr<KvfResonatorCore, CoreDeleter> selected_core(int type, int quality, const double* manual_ratios) {
  double manual[4] = {1, 1, 1, 1};
  for (int i = 0; manual_ratios && i < 4; ++i)
    manual[i] = manual_ratios[i] >= 1 ? (manual_ratios[i] <= 100 ? manual_ratios[i] : 100) : 1;
  std::unique_ptr<KvfResonatorCore, CoreDeleter> core(kvf_resonator_core_create(kRate));
  if (core) kvf_resonator_select(core->a, type, quality, manual);
  return core;
}

}  // namespace

int body_modes_query(int type, int quality, double position, double decay, double tone, double pitch,
                     BodyMode* out, int capacity, const double* manual_ratios, double tone_from) {
  if (!out || capacity <= 0) return 0;
  if (!std::isfinite(position) || !std::isfinite(decay) || !std::isfinite(tone) || !std::isfinite(pitch)) return 0;
  const std::unique_ptr<KvfResonatorCore, CoreDeleter> core = selected_core(type, quality, manual_ratios);
  if (!core) return 0;
  KvfResonatorBody& a = core->a;
  KvfResonatorControls controls;
  controls.tone = tone;
  controls.tone_from = std::isfinite(tone_from) ? tone_from : 1;
  controls.decay_time = kvf_resonator_decay_time(decay, 0, pitch);
  if (a.is_tube()) {
    kvf_resonator_update_a(a, controls, pitch, kRate, true);
    return tube_resonances(a.tube, out, capacity);
  }
  kvf_resonator_interpolate_shape_a(a, position, 0, 0);
  kvf_resonator_update_a(a, controls, pitch, kRate, true);
  // The module's decay of mode j is the decay time over its tone factor.
  int count = 0;
  for (int j = 0; j < a.active && count < capacity; ++j) {
    const double seconds = controls.decay_time / a.factors.inverse_tone[j];
    const double hertz = a.factors.w[j] * kRate / (2 * kPi);
    out[count++] = BodyMode{a.ratios[j], hertz, a.gain[j], std::isfinite(seconds) ? seconds : kLongest};
  }
  return count;
}

double body_tilt_level(int type, int quality, double position, double decay, double tone, double pitch,
                       double tilt, double reference, double cutoff, const double* manual_ratios,
                       double noise) {
  const double inputs[] = {position, decay, tone, pitch, tilt, reference, cutoff, noise};
  for (double x : inputs)
    if (!std::isfinite(x)) return 1.0;
  const std::unique_ptr<KvfResonatorCore, CoreDeleter> core = selected_core(type, quality, manual_ratios);
  if (!core) return 1.0;
  KvfResonatorBody& a = core->a;
  if (a.is_tube()) return 1.0;
  KvfResonatorControls controls;
  controls.tone = tone;
  controls.imp_freq = tilt;
  controls.decay_time = kvf_resonator_decay_time(decay, 0, pitch);
  kvf_resonator_interpolate_shape_a(a, position, 0, 0);
  kvf_resonator_update_a(a, controls, pitch, kRate, true);
  float num[3], den[3];
  kvf_mallet_filter_coeffs_1(kvf_mallet_cutoff(static_cast<float>(cutoff), 0.0f), kRate, mallet_variant_kvf, num,
                             den);
  const std::unique_ptr<KvfTiltWeights> weights(new (std::nothrow) KvfTiltWeights);
  if (!weights) return 1.0;
  kvf_resonator_tilt_weights(a, reference, kRate, *weights);
  // The mallet's contact noise as its reset leaves it (the instrument never
  // moves its frequency).
  const KvfStrikeContact contact =
      kvf_strike_contact(static_cast<float>(noise), kvf_mallet_contact_cutoff, kvf_mallet_reset_q, kRate);
  const std::unique_ptr<KvfTiltLooks> looks(new (std::nothrow) KvfTiltLooks);
  if (!looks) return 1.0;
  return kvf_resonator_strike_tilt_level(a, core->input, num, den, contact, KvfStrikeBurst{}, *weights, kRate, *looks);
}

void body_modes_lib_register(lua_State* L) {
  if (!L) return;
  luaL_register(L, "modal", kModalFunctions);
  lua_pop(L, 1);
}
