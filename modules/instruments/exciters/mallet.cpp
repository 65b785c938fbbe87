/*
 * Turns triggers into delayed, low-passed strike pulses for two module variants that differ in
 * their creation line and modulation amount curves. Both creators end in mallet_construct, which
 * installs the callbacks and then resets the strike state. Value messages store stiffness,
 * strength and amounts, and mallet_process reads these when an impulse is due, so a change made
 * during the delay still shapes that strike. Latch, countdown and pulse state live in the module
 * between blocks, so a strike can span several of them.
 */
#include "modules/instruments/exciters/mallet.h"
#include "modules/instruments/exciters/exciter_state.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"

namespace {

constexpr float kTriggerThreshold = 0.1f;

// The cast relies on module being the first member of t_mallet.
t_mallet* mallet(t_module* module) { return reinterpret_cast<t_mallet*>(module); }

t_exciter_fields state_fields(t_module* module) {
  t_mallet* m = mallet(module);
  return {&m->stiffness, &m->strength, m->mod_amount, 3};
}

// t = 2 pi fc / rate for the stored stiffness.
float rest_t(const t_mallet* m) { return kTwoPi * m->stiffness / m->sample_rate; }

// Variant 1 squares the position: 127 gives about 4. The formula would give about 1.016 at 64, so
// that position is pinned to exactly 1.
float amount_from_position(int variant, float v) {
  if (variant == 1)
    return v == 64.0f ? 1.0f : v * v * 0.000248000491f;
  return exciter_mod_amount(v);
}

// Inverse of amount_from_position; an amount of exactly 1 must return 64, where the square root
// law would give 63.5.
double position_from_amount(int variant, float amount) {
  if (variant == 1)
    return amount == 1.0f ? 64.0 : std::sqrt(static_cast<double>(amount)) * 63.5;
  return exciter_mod_position(amount);
}

void set_own(t_mallet* m, int id, float v) {
  switch (id) {
    // Exponential from 10 Hz at position 0 through about 283 Hz at 64, towards 8000 Hz at 128.
    case 1: m->stiffness = 10.0f * fast_exp2(v * 0.0078125f * 9.6438561632749948f); break;
    case 2: m->strength = v * 0.0078125f + 0.015625f; break;
    case 4:
    case 5:
    case 6: m->mod_amount[id - 4] = amount_from_position(m->variant, v); break;
    default: break;
  }
}

bool position_of(t_module*, const t_mallet* m, int id, double* position) {
  switch (id) {
    case 1: *position = std::log(0.1 * m->stiffness) * 19.148456965750441 + 0.5; return true;
    case 2: *position = std::floor((m->strength - 0.015625) * 128.0 + 0.5); return true;
    case 4:
    case 5:
    case 6: *position = position_from_amount(m->variant, m->mod_amount[id - 4]); return true;
    default: return false;
  }
}

}  // namespace

t_module* mallet_construct(const char* line, int variant) {
  t_mallet* m = exciter_new<t_mallet>(line, 4, "mallet");
  if (m == nullptr)
    return nullptr;
  t_module* module = &m->module;
  module_install_slots(module, {mallet_tick, mallet_process, exciter_set_value<t_mallet, set_own>,
                                exciter_get_value<t_mallet, position_of>,
                                exciter_save<state_fields>, exciter_load<state_fields>,
                                mallet_set_sample_rate, mallet_reset, nullptr, mallet_snap});
  // mallet_reset leaves the amounts and the variant alone, so they are set here.
  m->mod_amount[0] = m->mod_amount[1] = m->mod_amount[2] = 0.0f;
  m->trig_request = 0;
  m->variant = static_cast<unsigned char>(variant);
  mallet_reset(module);
  return module;
}

t_module* create_mallet(const char* line) { return mallet_construct(line, 0); }

t_module* create_mallet_wz4(const char* line) {
  CreationLineReader in(line);
  char words[3][64];
  for (auto& word : words)
    if (!in.read_word(word, sizeof word))
      return nullptr;
  const std::string built = std::string(words[0]) + " " + words[1] + " 500 1 " + words[2];
  return mallet_construct(built.c_str(), 1);
}

void mallet_tick(t_module*) {}

void mallet_process(t_module* module, int frames) {
  t_mallet* m = mallet(module);
  const t_exciter_block b = exciter_block(module, frames, 4);
  if (b.out == nullptr)
    return;
  int latched = m->latched;
  int waiting = m->waiting;
  t_strike_pulse pulse = m->pulse;
  // Dropping the latch lets a manual strike fire even while the trigger input is held high.
  if (m->trig_request)
    latched = 0;
  for (int i = 0; i < b.frames; ++i) {
    // A manual strike reads the first frame as a high trigger; the buffer
    // itself stays as other readers see it.
    const float x = (i == 0 && m->trig_request) ? 1.0f : b.trig[i];
    bool impulse = false;
    bool wait_step = true;
    if (latched) {
      if (x < kTriggerThreshold)
        latched = 0;
    } else if (x > kTriggerThreshold) {
      // Stiffness-up modulation shortens the delay: 0 gives 111 frames, 1 gives 55 (55.5
      // truncated). The impulse falls d frames after the trigger, as this frame skips the wait
      // step; d = 0 fires at once. A new trigger during the wait restarts the countdown.
      const int d = static_cast<int>(static_cast<float>(m->delay_base) / fast_exp2_inline(b.mod[0][i]));
      m->countdown = d - 1;
      latched = 1;
      wait_step = false;
      if (d > 0)
        waiting = 1;
      else
        impulse = true;
    }
    if (wait_step && waiting == 1) {
      const int k = m->countdown;
      m->countdown = k - 1;
      if (k <= 0)
        impulse = true;
    }
    float e = kDenormalGuard;
    if (impulse) {
      waiting = 0;
      // Subtracting log2_rate in the exponent divides by the sample rate. With an amount of 1, an
      // input of 1 shifts the cutoff by one octave.
      const float t = kTwoPi * m->stiffness *
                      fast_exp2_inline(b.mod[0][i] * m->mod_amount[0] - b.mod[1][i] * m->mod_amount[1] -
                                       m->log2_rate);
      strike_pulse_design(&pulse, t);
      // Uses the a1 just designed, so the design has to come first.
      e = fast_exp2_inline(b.mod[2][i] * m->mod_amount[2]) * pulse.a1 * m->strength;
    }
    b.out[i] = strike_pulse_step(&pulse, e);
  }
  // Cleared only after the loop, because frame 0 tests it.
  m->trig_request = 0;
  m->latched = latched;
  m->waiting = waiting;
  strike_pulse_keep_finite(&pulse);
  m->pulse = pulse;
}

void mallet_set_sample_rate(t_module* module, int rate) {
  t_mallet* m = mallet(module);
  if (!exciter_take_rate(m, rate))
    return;
  // At 500 Hz and a rate of 44100, t is about 0.071, a1 about 0.067 and b1 about -0.933.
  const float t = rest_t(m);
  m->pulse.a1 = t / (1.0f + t);
  m->pulse.b1 = -1.0f / (1.0f + t);
}

void mallet_snap(t_module* module) {
  t_mallet* m = mallet(module);
  // mallet_process divides by the rate through this logarithm, so it must follow sample_rate.
  m->log2_rate = std::log2(m->sample_rate);
  strike_pulse_rest(&m->pulse, rest_t(m));
}

// Stiffness, strength and amounts survive; the stages are zeroed, so a sounding pulse is cut off.
void mallet_reset(t_module* module) {
  t_mallet* m = mallet(module);
  mallet_snap(module);
  for (float& s : m->pulse.stage)
    s = 0.0f;
  m->trig_request = 0;
  m->latched = 0;
  m->waiting = 0;
  m->delay_base = 111;
  m->countdown = 111;
}
