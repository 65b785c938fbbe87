// qd_sync_lfo: record, creation, value messages, state text and the
// recomputation of derived values. The frame loop is in
// qd_sync_lfo_process.cpp.
#include "modules/generators/qd_sync_lfo.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modular/toolkit/tempo_sync.h"
#include "modules/classes/rated_records.h"
#include "modules/generators/sync_lfo_settings.h"
#include "platform/random15.h"

namespace {

// The floats nearest 1/127 and 0.9/127 (pulse width steps of the segment
// boundary and the square threshold) and 1/32767 (random phase offsets).
constexpr float kSymmetryStep = 0.007874016f;
constexpr float kThresholdStep = 0.007086614f;
constexpr float kOffsetStep = 0.000030518509f;

// The seven settings: key literals as written (padded to 21 characters) and
// as read.
const char* const kSettingKeys[7] = {"clock_source_param   ", "tempo_coarse_param   ",
                                     "tempo_fine_param     ", "steps_param          ",
                                     "wave_type_param      ", "wave_polarity_param  ",
                                     "pulse_width_param    "};
// Entry k here, in kSettingKeys and in the field table of setting() must name the same setting.
// Reordering one table alone would load values into the wrong fields.
const char* const kSettingNames[7] = {"clock_source_param", "tempo_coarse_param",
                                      "tempo_fine_param",   "steps_param",
                                      "wave_type_param",    "wave_polarity_param",
                                      "pulse_width_param"};

// What a load posts, in this order.
const int kLoadPosts[] = {QD_LFO_ON_OFF,  QD_LFO_CLOCK_SOURCE,  QD_LFO_ALT_TEMPO,  QD_LFO_TEMPO_COARSE,
                          QD_LFO_TEMPO_FINE, QD_LFO_STEPS,      QD_LFO_WAVE_TYPE,  QD_LFO_POLARITY,
                          QD_LFO_PULSE_WIDTH, QD_LFO_PHASE,     QD_LFO_ENV_DELAY,  QD_LFO_ENV_FADE,
                          QD_LFO_RESET_ON_GATE, QD_LFO_ONCE,    QD_LFO_RATE_MOD,   QD_LFO_RATE_MOD_INV,
                          QD_LFO_AMP_MOD, QD_LFO_AMP_MOD_INV};

// The cast relies on module being the first member of t_qd_sync_lfo, so both pointers have the
// same address.
t_qd_sync_lfo* lfo_of(t_module* m) { return reinterpret_cast<t_qd_sync_lfo*>(m); }

// The fields stand in the order of the ids 2 to 8, so callers pass id - QD_LFO_CLOCK_SOURCE;
// QD_LFO_STEPS (5) gives index 3. k is not checked and must be within 0..6.
int* setting(t_qd_sync_lfo* r, int k) {
  int* const fields[7] = {&r->clock_source, &r->tempo_coarse, &r->tempo_fine, &r->steps,
                          &r->wave_type,    &r->wave_polarity, &r->pulse_width};
  return fields[k];
}

void post(t_qd_sync_lfo* r, int id) {
  module_gui_post_parameter_value(r->module.gui_writer, &r->module, id);
}

// x truncated toward zero, held within the int range (not-a-number: 0).
int whole(double x) {
  // The negated comparison also catches not-a-number, for which every ordered comparison is false;
  // the second test then tells it (0) from a value that is too low (the smallest int).
  if (!(x > -2147483648.0))
    return x < 0.0 ? -2147483647 - 1 : 0;
  // Converting a double outside the int range is undefined in C++, so both ends are held before
  // the cast.
  if (x >= 2147483647.0)
    return 2147483647;
  return static_cast<int>(x);
}

bool once_on(const t_qd_sync_lfo* r) { return r->once.getPosition() > 0; }

// A sample count from a time in seconds.
int sample_count(float seconds, float rate) { return whole(static_cast<double>(seconds * rate)); }

// Envelope delay: a delay under way keeps its share of the new length.
void delay_changed(t_qd_sync_lfo* r) {
  const float delay = r->env_delay.value();
  // Only a running countdown is rescaled. With 250 of 1000 samples left and a new length of 2000,
  // 250 * 2000 / 1000 leaves 500, still a quarter of the delay.
  if (r->env_state == QD_ENV_DELAY && r->delay_length > 0) {
    const float scaled = r->env_sample_rate * delay;
    if (scaled / static_cast<float>(r->delay_length) > 0.0f)
      r->delay_remaining = whole(static_cast<double>(r->delay_remaining) * scaled /
                                 static_cast<double>(r->delay_length));
  }
  // The old length is needed for the ratio above, so it is replaced last. A delay at or below the
  // minimum counts as no delay at all, not as a few samples.
  r->delay_length = delay > r->minimum_delay ? sample_count(delay, r->env_sample_rate) : 0;
}

// Envelope fade: a fade under way keeps its share of the new time and goes
// on from its current value.
void fade_changed(t_qd_sync_lfo* r) {
  const float fade = r->env_fade.value();
  if (r->env_state == QD_ENV_FADE) {
    // fade_time still holds the old time here, which gives the length that fade_remaining was
    // counted against. It must not be overwritten before this point.
    const int old_length = sample_count(r->fade_time, r->env_sample_rate);
    const float scaled = r->env_sample_rate * fade;
    if (old_length > 0 && scaled / static_cast<float>(old_length) > 0.0f) {
      // With 24000 of 48000 samples left and a fade shortened to 24000, 12000 remain. The step is
      // then worked out again from the present value, so the level does not jump.
      r->fade_remaining = whole(static_cast<double>(r->fade_remaining) * scaled /
                                static_cast<double>(old_length));
      // A fade scaled down to nothing lands on its target at once, which also keeps the division
      // below from having a zero divisor.
      if (r->fade_remaining == 0)
        r->env_value = r->env_target;
      else
        r->env_step = (r->env_target - r->env_value) / static_cast<float>(r->fade_remaining);
    }
  }
  r->fade_time = fade;
}

void tempo_changed(t_qd_sync_lfo* r) {
  r->coarse_value = static_cast<float>(r->tempo_coarse);
  r->fine_value = static_cast<float>(r->tempo_fine) * 0.1f;
  r->tempo = r->coarse_value + r->fine_value;
  // This equals sample_rate / (8 * tempo). At 48000 Hz and 120 BPM a half cycle lasts 50 samples,
  // so the own clock gives 480 rising edges a second, or 240 per beat.
  r->clock_period = r->sample_rate * 30.0f / (r->tempo * 240.0f);
  r->alt_tempo.setValue(r->tempo);
}

// Derives two straight lines that meet at phase t: one falls from +1 at 0 to -1 at t, the other
// rises from -1 at t to +1 at 1. For t = 0.5 the slopes are -4 and 4 and rise_offset is -3. t must
// be neither 0 nor 1, since both t and 1 - t are divisors.
void slopes_from_threshold(t_qd_sync_lfo* r) {
  r->fall_slope = -2.0f / r->t;
  r->rise_slope = 2.0f / (1.0f - r->t);
  r->rise_offset = -1.0f - r->rise_slope * r->t;
}

// Steps 0 (and below) run free on the own clock; 1..24 count the clock
// input's edges. No index passes the table.
void steps_changed(t_qd_sync_lfo* r) {
  // The clock source follows from the steps, so a clock_source that was set or loaded lasts only
  // until this next runs.
  if (r->steps < 1) {
    r->steps = 0;
    r->clock_source = 0;
  } else {
    if (r->steps > kSyncDivisionCount - 1)
      r->steps = kSyncDivisionCount - 1;
    r->clock_source = 1;
  }
  // The product is cut to a whole number of edges; a table entry of 4 gives 240.
  r->step_length = static_cast<int>(get_sync_division_table()[r->steps] * 60.0f);
  slopes_from_threshold(r);
}

void pulse_width_changed(t_qd_sync_lfo* r) {
  const float pw = static_cast<float>(r->pulse_width);
  // Pulse widths 0..127 map to thresholds of about 0.05 to 0.95, which keeps both divisors in
  // slopes_from_threshold away from zero. A width of 64 gives t of about 0.504.
  r->t = pw * kThresholdStep + 0.05f;
  r->d = pw * kSymmetryStep;
  slopes_from_threshold(r);
  r->fall_offset = 1.0f;
}

// Selects the wave by swapping the module's process function, so the choice is made when the
// setting changes. Wave 1 and every number without a case of its own use qd_sync_lfo_process,
// while wave_type keeps the number as given.
void wave_changed(t_qd_sync_lfo* r) {
  switch (r->wave_type) {
  case 0:
    r->module.process = qd_sync_lfo_process_wave0;
    break;
  case 2:
    r->module.process = qd_sync_lfo_process_wave2;
    break;
  case 3:
    r->module.process = qd_sync_lfo_process_wave3;
    break;
  case 4:
    r->module.process = qd_sync_lfo_process_wave4;
    break;
  default:
    r->module.process = qd_sync_lfo_process;
    break;
  }
}

// Only 0 and 1 set the sign; another value leaves the previous sign in force.
void polarity_changed(t_qd_sync_lfo* r) {
  if (r->wave_polarity == 0)
    r->sign = 1.0f;
  else if (r->wave_polarity == 1)
    r->sign = -1.0f;
}

// A new phase parameter moves the running phase with the offset. Without
// do_reset_on_gate every voice takes a random offset up to the parameter,
// so that free voices do not move in step.
void phase_changed(t_qd_sync_lfo* r) {
  const float value = r->phase_param.value();
  // An unchanged parameter returns early, so a recompute does not draw a new random offset or
  // shift a running voice.
  if (value == r->last_phase_value)
    return;
  const float offset =
      r->reset_on_gate ? value : value * kOffsetStep * static_cast<float>(kvf_rand());
  // Taking out the old offset before adding the new one keeps the place within the cycle. Phase
  // 0.4 with offset 0.1 becomes 0.6 with offset 0.3, and both are 0.3 into the cycle.
  r->phase = r->phase - r->offset + offset;
  r->offset = offset;
  r->last_phase_value = value;
}

void switch_once_off(t_qd_sync_lfo* r) {
  // The position goes to 0 before the change is handled, so the QD_LFO_ONCE case finds the switch
  // off and the calls between the two cases end there.
  r->once.setPosition(0);
  qd_sync_lfo_param_changed(r, QD_LFO_ONCE);
  post(r, QD_LFO_ONCE);
}

// A controller position for the parameter objects: within 0..127.
float held_position(float x) { return x < 0.0f ? 0.0f : (x > 127.0f ? 127.0f : x); }

// A state value for a float parameter: finite, and within its range.
template <class P>
void load_parameter(P& p, const std::string& word) {
  // x is read only after a successful conversion; a word that does not convert leaves the
  // parameter as it was.
  float x;
  if (!state_value_float(word, &x))
    return;
  p.setValue(x < p.lower ? p.lower : (x > p.upper ? p.upper : x));
}

// A null indent is written as nothing. The three spaces separate the name from the value text.
void write_parameter(std::ostream& out, const char* indent, const Parameter& p) {
  out << (indent ? indent : "") << p.getName() << "   " << p.getValueText() << '\n' << std::flush;
}

}  // namespace

t_module* create_qd_sync_lfo(const char* line) {
  return qd_sync_lfo_construct(line, kQdSyncLfoMinimumTime, kQdSyncLfoMinimumTime);
}

// Sets up the record in dependency order: slots and settings first, then the parameter objects,
// then the envelope's rate and start values, and only then the recomputation that reads them all.
// Returns null if the record cannot be made.
t_module* qd_sync_lfo_construct(const char* line, float minimum_delay, float minimum_fade) {
  t_qd_sync_lfo* r = new_rated_object<t_qd_sync_lfo>(line, 4, 1, "qd_sync_lfo");
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->minimum_delay = minimum_delay;
  r->minimum_fade = minimum_fade;
  module_install_slots(m, {nullptr, nullptr, qd_sync_lfo_set_value, qd_sync_lfo_get_value, qd_sync_lfo_save,
                           qd_sync_lfo_load, qd_sync_lfo_set_sample_rate, qd_sync_lfo_reset});
  m->control = qd_sync_lfo_control;
  start_sync_lfo_settings(r, 14, 0);
  r->alt_tempo.init(QD_LFO_ALT_TEMPO, 3.0f, 1000.0f, 120.0f, "alt_tempo", 13);
  // The default equals the lower bound, and delay_changed treats that bound as no delay, so a new
  // module starts its fade without waiting.
  r->env_delay.init(QD_LFO_ENV_DELAY, minimum_delay, 5.0f, minimum_delay, "env_delay", 15);
  r->env_fade.init(QD_LFO_ENV_FADE, minimum_fade, 5.0f, minimum_fade, "env_fade", 15);
  r->phase_param.init(QD_LFO_PHASE, 0.0f, 1.0f, 0.0f, "phase", 0);
  r->on_off.init(QD_LFO_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->once.init(QD_LFO_ONCE, 0.0f, 1.0f, 0.0f, "once", 0);
  r->rate_mod.init(QD_LFO_RATE_MOD, 0.0f, 8.0f, 0.0f, "rate_mod", 0);
  r->rate_mod_inv.init(QD_LFO_RATE_MOD_INV, 0.0f, 1.0f, 0.0f, "rate_mod_inv", 0);
  r->amp_mod.init(QD_LFO_AMP_MOD, 0.0f, 2.0f, 0.0f, "amp_mod", 0);
  r->amp_mod_inv.init(QD_LFO_AMP_MOD_INV, 0.0f, 1.0f, 0.0f, "amp_mod_inv", 0);
  // Making last_phase_value equal to the parameter lets phase_changed return early during the
  // recompute below, so no random offset is drawn at creation.
  r->phase = r->offset = r->last_phase_value = r->phase_param.value();
  r->clock.clear();
  r->env_state = QD_ENV_IDLE;
  r->env_value = r->env_target = 1.0f;
  // delay_changed and fade_changed count in this rate, so it has to be set before the recompute.
  r->env_sample_rate = r->sample_rate;
  r->delay_length = sample_count(r->env_delay.value(), r->sample_rate);
  r->fade_time = r->env_fade.value();
  r->rate_factor = r->amp_factor = 1.0f;
  // This also installs the process function, through wave_changed.
  qd_sync_lfo_recompute(r);
  // The four modulation parameters are not registered; they are reached through the value messages
  // and the state text.
  for (Parameter* p : {static_cast<Parameter*>(&r->alt_tempo), static_cast<Parameter*>(&r->env_delay),
                       static_cast<Parameter*>(&r->env_fade), static_cast<Parameter*>(&r->phase_param),
                       static_cast<Parameter*>(&r->on_off), static_cast<Parameter*>(&r->once)})
    module_register_parameter(m, p, 0);
  return m;
}

void qd_sync_lfo_param_changed(t_qd_sync_lfo* r, int id) {
  switch (id) {
  case QD_LFO_TEMPO_COARSE:
  case QD_LFO_TEMPO_FINE:
    tempo_changed(r);
    break;
  case QD_LFO_ALT_TEMPO: {
    const double alt = r->alt_tempo.value();
    // The tempo is split into whole BPM and one truncated decimal: 120.5 gives coarse 120 and fine
    // 5. tempo_changed then writes the joined value back, so finer decimals are dropped from
    // alt_tempo too.
    r->tempo_fine = whole((alt - std::trunc(alt)) * 10.0);
    r->tempo_coarse = whole(alt);
    tempo_changed(r);
    break;
  }
  case QD_LFO_STEPS:
    steps_changed(r);
    break;
  case QD_LFO_WAVE_TYPE:
    wave_changed(r);
    break;
  case QD_LFO_POLARITY:
    polarity_changed(r);
    break;
  case QD_LFO_PULSE_WIDTH:
    pulse_width_changed(r);
    break;
  case QD_LFO_PHASE:
    phase_changed(r);
    break;
  case QD_LFO_ENV_DELAY:
    delay_changed(r);
    break;
  case QD_LFO_ENV_FADE:
    fade_changed(r);
    break;
  case QD_LFO_RESET_ON_GATE:
    // Free voices again: the master and its voices restart together, so
    // that they leave in step.
    if (!r->reset_on_gate) {
      // The request is only noted here; qd_sync_lfo_flag_restart hands it to the master and its
      // voices.
      if (r->module.slaves)
        r->restart_request = 1;
      if (once_on(r))
        switch_once_off(r);
    }
    break;
  case QD_LFO_ONCE:
    // A single cycle needs a gate to start it.
    if (once_on(r) && !r->reset_on_gate) {
      // The flag is set before the nested call, so the QD_LFO_RESET_ON_GATE case does not take its
      // free-voices branch and switch the single cycle off again.
      r->reset_on_gate = 1;
      qd_sync_lfo_param_changed(r, QD_LFO_RESET_ON_GATE);
      post(r, QD_LFO_RESET_ON_GATE);
    }
    break;
  default:
    break;
  }
}

void qd_sync_lfo_recompute(t_qd_sync_lfo* r) {
  delay_changed(r);
  fade_changed(r);
  // The tempo is rebuilt from the coarse and fine settings, which is why the state text needs no
  // line for alt_tempo.
  tempo_changed(r);
  steps_changed(r);
  // This runs after the steps so that the slopes end up derived from the current pulse width, not
  // from an earlier threshold.
  pulse_width_changed(r);
  wave_changed(r);
  polarity_changed(r);
  if (!r->reset_on_gate && r->module.slaves)
    r->restart_request = 1;
  phase_changed(r);
  // A state text can hold "once" without do_reset_on_gate; that pair is settled here by dropping
  // "once".
  if (!r->reset_on_gate && once_on(r))
    switch_once_off(r);
}

void qd_sync_lfo_flag_restart(t_qd_sync_lfo* r) {
  if (!r->restart_request)
    return;
  // Clearing the request first means that one request marks each voice once.
  r->restart_request = 0;
  r->restart_pending = 1;
  for (t_module_node* node = r->module.slaves; node; node = node->next) {
    t_module* voice = node->module;
    // Voices are copies of this module; anything else is left alone.
    if (voice && voice->type_id && std::strcmp(voice->type_id, "qd_sync_lfo") == 0)
      lfo_of(voice)->restart_pending = 1;
  }
}

// Positions arrive as a whole number in v and as a float in x, while MSG_VALUE fills x with a
// value in the parameter's own unit. Every path returns 0, including the ones that ignore the
// message.
int qd_sync_lfo_set_value(t_module* m, t_message* message) {
  t_qd_sync_lfo* r = lfo_of(m);
  if (!message)
    return 0;
  int v = 0;
  float x = 0.0f;
  switch (message->kind) {
  case MSG_POSITION_INT:
  case MSG_POSITION_FLOAT:
    if (!message_whole_position(message, &v))
      return 0;
    message_position(message, &x);
    break;
  case MSG_VALUE:
    x = message->value.f;
    // Infinities and not-a-number are refused here, before they can reach a parameter object or
    // the derived values.
    if (!std::isfinite(x))
      return 0;
    break;
  default:
    // No value this module can use.
    return 0;
  }
  const int id = message->id;
  switch (id) {
  case QD_LFO_CLOCK_SOURCE:
    r->clock_source = v;
    break;
  case QD_LFO_TEMPO_COARSE:
    // Controller positions count from 0 and the tempo from 1, so position 119 means 120 BPM;
    // qd_sync_lfo_get_value takes the one off again. The test avoids overflow at the largest int.
    r->tempo_coarse = v < 2147483647 ? v + 1 : v;
    qd_sync_lfo_param_changed(r, id);
    break;
  case QD_LFO_TEMPO_FINE:
  case QD_LFO_STEPS:
  case QD_LFO_WAVE_TYPE:
  case QD_LFO_POLARITY:
  case QD_LFO_PULSE_WIDTH:
    *setting(r, id - QD_LFO_CLOCK_SOURCE) = v;
    qd_sync_lfo_param_changed(r, id);
    break;
  case QD_LFO_RESET:
    // The restart fires on the change to 1 and is then blocked until a 0 arrives, so a repeated 1
    // does not restart the cycle again. Other values change nothing.
    if (v == 1) {
      if (!r->reset_message_held) {
        r->reset_message_held = 1;
        r->restart_pending = 1;
      }
    } else if (v == 0) {
      r->reset_message_held = 0;
    }
    break;
  case QD_LFO_ALT_TEMPO:
  case QD_LFO_PHASE:
  case QD_LFO_ENV_DELAY:
  case QD_LFO_ENV_FADE: {
    Parameter* p = id == QD_LFO_ALT_TEMPO ? static_cast<Parameter*>(&r->alt_tempo)
                   : id == QD_LFO_PHASE   ? static_cast<Parameter*>(&r->phase_param)
                   : id == QD_LFO_ENV_DELAY ? static_cast<Parameter*>(&r->env_delay)
                                            : static_cast<Parameter*>(&r->env_fade);
    // A value is in BPM, seconds or phase; a position is a point on the 0..127 controller scale
    // that the parameter's driver converts. Fractions of a position are kept.
    if (message->kind == MSG_VALUE)
      p->setValue(x);
    else
      p->setPositionFloat(held_position(x));
    qd_sync_lfo_param_changed(r, id);
    break;
  }
  case QD_LFO_RESET_ON_GATE:
    r->reset_on_gate = v > 0 ? 1 : 0;
    qd_sync_lfo_param_changed(r, id);
    break;
  case QD_LFO_ONCE:
    r->once.setPosition(v > 0 ? 1 : 0);
    qd_sync_lfo_param_changed(r, id);
    break;
  // The modulation settings need no call to qd_sync_lfo_param_changed, which has no case for them:
  // no derived value kept there depends on them.
  case QD_LFO_RATE_MOD:
    r->rate_mod.setPosition(static_cast<int>(held_position(static_cast<float>(v))));
    break;
  case QD_LFO_RATE_MOD_INV:
    r->rate_mod_inv.setPosition(v);
    break;
  case QD_LFO_AMP_MOD:
    r->amp_mod.setPosition(static_cast<int>(held_position(static_cast<float>(v))));
    break;
  case QD_LFO_AMP_MOD_INV:
    r->amp_mod_inv.setPosition(v);
    break;
  case QD_LFO_ON_OFF:
    r->on_off.setPosition(v);
    break;
  default:
    break;
  }
  return 0;
}

int qd_sync_lfo_get_value(t_module* m, int id, t_message* out) {
  t_qd_sync_lfo* r = lfo_of(m);
  int value;
  switch (id) {
  case QD_LFO_CLOCK_SOURCE:
  case QD_LFO_TEMPO_FINE:
  case QD_LFO_STEPS:
  case QD_LFO_WAVE_TYPE:
  case QD_LFO_POLARITY:
  case QD_LFO_PULSE_WIDTH:
    value = *setting(r, id - QD_LFO_CLOCK_SOURCE);
    break;
  case QD_LFO_TEMPO_COARSE:
    // This undoes the offset of one added in qd_sync_lfo_set_value; the smallest int is returned
    // as it is, because subtracting from it would overflow.
    value = r->tempo_coarse > -2147483647 - 1 ? r->tempo_coarse - 1 : r->tempo_coarse;
    break;
  case QD_LFO_ALT_TEMPO:
    // Parameter objects answer with their controller position, not with BPM or seconds.
    value = r->alt_tempo.getPosition();
    break;
  case QD_LFO_ENV_DELAY:
    value = r->env_delay.getPosition();
    break;
  case QD_LFO_ENV_FADE:
    value = r->env_fade.getPosition();
    break;
  case QD_LFO_PHASE:
    value = r->phase_param.getPosition();
    break;
  case QD_LFO_ONCE:
    value = r->once.getPosition();
    break;
  case QD_LFO_RATE_MOD:
    value = r->rate_mod.getPosition();
    break;
  case QD_LFO_RATE_MOD_INV:
    value = r->rate_mod_inv.getPosition();
    break;
  case QD_LFO_AMP_MOD:
    value = r->amp_mod.getPosition();
    break;
  case QD_LFO_AMP_MOD_INV:
    value = r->amp_mod_inv.getPosition();
    break;
  case QD_LFO_ON_OFF:
    value = r->on_off.getPosition();
    break;
  case QD_LFO_RESET_ON_GATE:
    value = r->reset_on_gate;
    break;
  default:
    return answer_unknown(m, id, out);
  }
  answer_header(m, id, out);
  out->value.i = value;
  return 0;
}

int qd_sync_lfo_save(t_module* m, std::ostream& out, const char* indent) {
  t_qd_sync_lfo* r = lfo_of(m);
  for (int k = 0; k < 7; ++k)
    state_write_key(out, indent, kSettingKeys[k], *setting(r, k));
  write_parameter(out, indent, r->phase_param);
  write_parameter(out, indent, r->env_delay);
  write_parameter(out, indent, r->env_fade);
  // The flag is an unsigned char, which a stream would print as a character; the cast makes it a
  // number.
  state_write_key(out, indent, "do_reset_on_gate     ", static_cast<int>(r->reset_on_gate));
  write_parameter(out, indent, r->on_off);
  write_parameter(out, indent, r->once);
  write_parameter(out, indent, r->rate_mod);
  write_parameter(out, indent, r->rate_mod_inv);
  write_parameter(out, indent, r->amp_mod);
  write_parameter(out, indent, r->amp_mod_inv);
  return 0;
}

int qd_sync_lfo_load(t_module* m, std::istream& in) {
  t_qd_sync_lfo* r = lfo_of(m);
  std::string key, word;
  // Pairs are matched by name, so their order is free. A missing key keeps the present value, an
  // unknown one is skipped, and the last of several equal keys wins.
  while (state_next_pair(in, key, word)) {
    bool done = false;
    for (int k = 0; k < 7 && !done; ++k) {
      if (key == kSettingNames[k]) {
        *setting(r, k) = state_leading_int(word);
        done = true;
      }
    }
    if (done)
      continue;
    // The modulation amounts and switches are read back as well: voices
    // keep them through a saved song.
    if (key == "phase")
      load_parameter(r->phase_param, word);
    else if (key == "env_delay")
      load_parameter(r->env_delay, word);
    else if (key == "env_fade")
      load_parameter(r->env_fade, word);
    else if (key == "on_off")
      load_parameter(r->on_off, word);
    else if (key == "once")
      load_parameter(r->once, word);
    else if (key == "rate_mod")
      load_parameter(r->rate_mod, word);
    else if (key == "rate_mod_inv")
      load_parameter(r->rate_mod_inv, word);
    else if (key == "amp_mod")
      load_parameter(r->amp_mod, word);
    else if (key == "amp_mod_inv")
      load_parameter(r->amp_mod_inv, word);
    else if (key == "do_reset_on_gate")
      r->reset_on_gate = state_leading_int(word) > 0 ? 1 : 0;
  }
  // Derived values wait until every pair is read, because settings depend on each other: "once" is
  // judged against do_reset_on_gate, whichever came first. Out-of-range steps are also held here.
  qd_sync_lfo_recompute(r);
  // Posting comes after the recompute, so that corrected settings are in place when the posts are
  // made.
  if (m->save_flag)
    for (int id : kLoadPosts)
      post(r, id);
  return 0;
}

int qd_sync_lfo_control(t_module*, int, ...) { return 0; }

void qd_sync_lfo_set_sample_rate(t_module* m, int rate) {
  t_qd_sync_lfo* r = lfo_of(m);
  if (rate <= 0)
    return;
  // The envelope keeps its old env_sample_rate until the next reset, so the counts of a delay or
  // fade under way stay in one unit. Only the own clock's half cycle follows at once.
  r->sample_rate = static_cast<float>(rate);
  r->clock_period = r->sample_rate * 30.0f / (r->tempo * 240.0f);
}

// Returns the envelope, clock edges and glide to rest and adopts the current sample rate for
// envelope times. The running phase is not set back to its offset here.
void qd_sync_lfo_reset(t_module* m) {
  t_qd_sync_lfo* r = lfo_of(m);
  r->gate_cursor = nullptr;
  r->block_frames = 0;
  // The envelope must be idle before the recompute at the end; otherwise delay_changed and
  // fade_changed would rescale counts left from the old rate.
  r->env_state = QD_ENV_IDLE;
  r->env_value = r->env_target = 1.0f;
  r->fade_remaining = 0;
  r->delay_remaining = 0;
  r->last_gate = 0;
  r->env_sample_rate = r->sample_rate;
  r->delay_length = sample_count(r->env_delay.value(), r->sample_rate);
  r->fade_time = r->env_fade.value();
  r->clock.clear();
  r->edge_count = 0;
  // A random glide under way is finished at once by jumping to its target, which matches the
  // remaining count of 0.
  r->glide_current = r->glide_target;
  r->glide_remaining = 0;
  r->gate_held = 0;
  qd_sync_lfo_recompute(r);
}
