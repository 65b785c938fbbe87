/*
 * Keeps a tempo and turns it into clock, run and start signals, while a second small module copies
 * three signals from borrowed buffers. Messages and loading change the tempo and the sync flags;
 * transport_process first lets sync_update take the host's values and then writes the outputs from
 * the result. A change of tempo has to be followed by recompute_half_period, because the audio
 * loop reads only half_period. tempo_changed makes the next sync update apply the host's values
 * even when the host itself has not changed.
 */
#include "modules/midi/transport.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/module_ports.h"
#include "modular/module_queues.h"
#include "modular/state_text.h"
#include "modular/sync_input_port.h"
#include "modules/classes/rated_records.h"
#include "modules/midi/record_module.h"
#include "platform/locale_numbers.h"

namespace {

// The cast relies on module being the first member of t_transport.
t_transport* transport_of(t_module* m) { return reinterpret_cast<t_transport*>(m); }

// Samples between clock toggles. A tempo that is not positive and finite (a
// host without tempo information reports 0) leaves the clock at its rate.
void recompute_half_period(t_transport* t) {
  if (t->tempo > 0.0f && std::isfinite(t->tempo)) {
    // At 48000 Hz and 120 BPM this is 48000 x 30 / (120 x 240) = 50 samples.
    const float half = t->sample_rate * 30.0f / (t->tempo * 240.0f);
    if (half > 0.0f && std::isfinite(half))
      t->half_period = half;
  }
}

void post(t_module* m, int id) {
  if (m->gui_writer)
    m->gui_writer->postParameterValue(m, id);
}

void post_tempo_and_state(t_module* m) {
  post(m, TRANSPORT_SYNC);
  post(m, TRANSPORT_SYNC_RESTORE);
  post(m, TRANSPORT_TEMPO_INT);
  post(m, TRANSPORT_TEMPO_TENTHS);
  post(m, TRANSPORT_RUNNING);
}

bool port_usable(const t_transport* t) { return t->sync_port && t->sync_port->isAttached(); }

float tempo_fraction(float tempo) { return tempo - std::floor(tempo); }

// Shown as value + 1: the integer part minus 1, or the integer part itself
// when the fraction rounds the display up.
int tempo_int_value(float tempo) {
  // 120.0 gives 119. 120.96 gives 120, because its tenths round up to the next whole number and
  // the display reads 121.0.
  const float whole = std::floor(tempo);
  const float v = tempo_fraction(tempo) > 0.9499f ? whole : whole - 1.0f;
  return std::fabs(v) < 2.0e9f ? static_cast<int>(v) : 0;
}

// Rounds the fraction to one digit: 120.96 gives 9.6, then 10, which wraps to 0 while
// tempo_int_value carries the one. The range test turns a NaN into 0.
int tempo_tenths(float tempo) {
  const float x = tempo_fraction(tempo) * 10.0f;
  if (!(x >= 0.0f && x < 20.0f))
    return 0;
  int t = static_cast<int>(x);
  if (x - static_cast<float>(t) > 0.499f)
    t += 1;
  return t % 10;
}

// While the host is followed, the next sync update replaces tempo again, but own_tempo keeps this
// value for a later restore.
void set_own_tempo(t_transport* t, float tempo) {
  t->tempo = tempo;
  t->own_tempo = tempo;
  recompute_half_period(t);
  t->tempo_changed = 1;
}

// Without a usable port, switching on only records the request, which transport_attach fulfils.
// Switching off clears both flags, so that a later attach does not turn sync on again.
void sync_on_off(t_module* m, bool on, bool restore) {
  t_transport* t = transport_of(m);
  if (on) {
    if (port_usable(t)) {
      t->sync_active = true;
    } else {
      t->sync_requested = true;
      t->sync_active = false;
    }
  } else {
    if (restore) {
      t->tempo = t->own_tempo;
      recompute_half_period(t);
    }
    t->sync_active = false;
    t->sync_requested = false;
  }
  t->tempo_changed = 1;
  post(m, TRANSPORT_TEMPO_INT);
  post(m, TRANSPORT_TEMPO_TENTHS);
}

// Collects intervals for transport_tap_average and leaves the tempo itself alone. tap_key_down
// makes repeated press messages of one held key count once.
void tap(t_module* m, bool press) {
  t_transport* t = transport_of(m);
  if (t->sync_active)
    return;
  if (!press) {
    t->tap_key_down = false;
    // A key held for more than a second ends the series; the next press starts a new one.
    if (clock_elapsed_routine(&t->stopwatch) > 1.0)
      t->tap_restart = true;
    return;
  }
  if (t->tap_key_down)
    return;
  t->tap_key_down = true;
  // The time has to be read before the restart: it is the interval since the previous counted
  // press.
  const double e = clock_elapsed_routine(&t->stopwatch);
  clock_start_routine(&t->stopwatch);
  // After a gap of over two seconds (below 30 BPM) the press only marks the time and stores no
  // interval.
  if (e > 2.0 || t->tap_restart) {
    t->tap_count = 1;
    t->taps[0] = t->taps[1] = t->taps[2] = 0.0f;
    t->tap_restart = false;
    return;
  }
  t->tap_count += 1;
  int slot;
  // Presses 2, 3 and 4 fill entries 0, 1 and 2. From the fifth on the oldest entry drops out and
  // the count stays at 4, which keeps the average within the three entries.
  if (t->tap_count > 4) {
    t->tap_count = 4;
    t->taps[0] = t->taps[1];
    t->taps[1] = t->taps[2];
    slot = 2;
  } else {
    slot = t->tap_count - 2;
  }
  t->taps[slot] = static_cast<float>(60.0 / e);
  t->tap_restart = false;
  t->tap_notice = true;
}

void sync_update(t_module* m) {
  t_transport* t = transport_of(m);
  // Attaching a null port leaves sync_active as it was; the last values then stay in use.
  if (!t->sync_port)
    return;
  const TempoInfo& now = t->sync_port->current;
  const bool playing = now.running;
  const float tempo = now.tempo;
  if (t->tempo_changed == 0 && playing == t->last_host_playing && tempo == t->last_host_tempo)
    return;
  // Only the change from stopped to playing arms the trigger, so last_host_playing must be updated
  // after this test.
  if (!t->last_host_playing && playing)
    t->start_pending = true;
  t->running = playing;
  t->tempo = tempo;
  recompute_half_period(t);
  t->tempo_changed = 0;
  post_tempo_and_state(m);
  t->last_host_playing = playing;
  t->last_host_tempo = tempo;
  t->last_host_position = now.position;
}

void transport_process(t_module* m, int frames) {
  t_transport* t = transport_of(m);
  // Syncing before the outputs are written puts a host start into the run and start signals of
  // this same block.
  if (t->sync_active)
    sync_update(m);
  if (t->tap_notice) {
    t->tap_notice = false;
    post(m, TRANSPORT_TAP_AVERAGE);
  }
  if (frames <= 0)
    return;
  if (float* start = module_output_buffer(m, 3)) {
    for (int i = 0; i < frames; ++i)
      start[i] = 0.0f;
    // A start stays pending until there is a block with a buffer for output 3.
    if (t->start_pending) {
      start[0] = 1.0f;
      t->start_pending = false;
    }
  }
  if (float* run = module_output_buffer(m, 2)) {
    const float v = t->running ? 1.0f : 0.0f;
    for (int i = 0; i < frames; ++i)
      run[i] = v;
  }
  float* clock = module_output_buffer(m, 1);
  float phase = t->clock_phase;
  float value = t->clock_value;
  const float half = t->half_period;
  // The phase advances even without a clock buffer. Subtracting half rather than zeroing the phase
  // carries the fraction over: at 44100 Hz and 120 BPM half is 45.9375, so toggles come 46 or 45
  // samples apart and the average rate holds.
  for (int i = 0; i < frames; ++i) {
    phase = phase + 1.0f;
    if (phase > half) {
      value = value == 1.0f ? 0.0f : 1.0f;
      phase = phase - half;
    }
    if (clock)
      clock[i] = value;
  }
  t->clock_phase = phase;
  t->clock_value = value;
}

int transport_set_value(t_module* m, t_message* message) {
  t_transport* t = transport_of(m);
  const float v = message_number(message);
  switch (message->id) {
  case TRANSPORT_TEMPO_INT:
    set_own_tempo(t, v + 1.0f + static_cast<float>(tempo_tenths(t->tempo)) / 10.0f);
    return 0;
  case TRANSPORT_TEMPO_TENTHS: {
    // Works from the displayed whole part: at 120.96 the display reads 121.0, so tenths 4 gives
    // 121.4, not 120.4.
    float whole = std::floor(t->tempo);
    if (tempo_fraction(t->tempo) > 0.9499f)
      whole += 1.0f;
    set_own_tempo(t, whole + v / 10.0f);
    return 0;
  }
  case TRANSPORT_SYNC:
    sync_on_off(m, v > 0.0f, false);
    return 0;
  case TRANSPORT_SYNC_RESTORE:
    sync_on_off(m, v > 0.0f, true);
    return 0;
  case TRANSPORT_RUNNING:
    t->running = v > 0.0f;
    post(m, TRANSPORT_RUNNING);
    return 0;
  case TRANSPORT_START:
    t->running = false;
    t->start_pending = true;
    post(m, TRANSPORT_RUNNING);
    post(m, TRANSPORT_START);
    return 0;
  case TRANSPORT_TEMPO:
    if (message->kind == MSG_VALUE)
      set_own_tempo(t, message->value.f);
    return 0;
  case TRANSPORT_TAP:
    tap(m, v > 0.0f);
    return 0;
  default:
    return 1;
  }
}

int transport_get_value(t_module* m, int id, t_message* out) {
  t_transport* t = transport_of(m);
  answer_header(m, id, out);
  out->value.i = 0;
  switch (id) {
  case TRANSPORT_TEMPO_INT:
    out->value.i = tempo_int_value(t->tempo);
    return 0;
  case TRANSPORT_TEMPO_TENTHS:
    out->value.i = tempo_tenths(t->tempo);
    return 0;
  case TRANSPORT_SYNC:
  case TRANSPORT_SYNC_RESTORE:
    // A request still waiting for a port counts as on, here and in transport_save, so the setting
    // survives saving without a port.
    out->value.i = t->sync_active || t->sync_requested ? 1 : 0;
    return 0;
  case TRANSPORT_RUNNING:
    out->value.i = t->running ? 1 : 0;
    return 0;
  case TRANSPORT_START:
  case TRANSPORT_TAP:
    return 0;
  case TRANSPORT_TEMPO:
    out->kind = MSG_VALUE;
    out->value.f = t->tempo;
    return 0;
  case TRANSPORT_TAP_AVERAGE:
    out->kind = MSG_POSITION_FLOAT;
    out->value.f = transport_tap_average(t);
    return 0;
  default:
    return 1;
  }
}

int transport_save(t_module* m, std::ostream& out, const char* indent) {
  t_transport* t = transport_of(m);
  if (!indent)
    indent = "";
  out << indent << " tempo       " << kvf_float_to_string(t->tempo, 6) << '\n';
  out << indent << " sync_on_off " << (t->sync_active || t->sync_requested ? 1 : 0) << '\n';
  return 0;
}

int transport_load(t_module* m, std::istream& in) {
  t_transport* t = transport_of(m);
  std::string key, value;
  while (state_next_bounded_pair(in, key, value, STATE_VALUE_MAX)) {
    double v = 0.0;
    // A value that is not a number leaves its field unchanged.
    if (!kvf_parse_double(value.c_str(), &v))
      continue;
    if (key == "tempo") {
      t->tempo = static_cast<float>(v);
      t->own_tempo = t->tempo;
      recompute_half_period(t);
    } else if (key == "sync_on_off") {
      const bool on = v != 0.0;
      if (port_usable(t)) {
        t->sync_active = on;
        if (on)
          t->tempo_changed = 1;
        else
          t->sync_requested = false;
      } else {
        t->sync_active = false;
        t->sync_requested = on;
      }
    }
  }
  if (m->gui_writer)
    post_tempo_and_state(m);
  return 0;
}

void transport_attach(t_module* m, void* pointer) {
  CSyncInputPort* port = static_cast<CSyncInputPort*>(pointer);
  t_transport* t = transport_of(m);
  t->sync_port = port;
  if (t->sync_requested && port_usable(t)) {
    t->sync_active = true;
    t->tempo_changed = 1;
    t->sync_requested = false;
  }
}

void transport_set_sample_rate(t_module* m, int rate) {
  t_transport* t = transport_of(m);
  t->sample_rate = static_cast<float>(rate);
  recompute_half_period(t);
}

// ------------------------------------------------------- master sync input

void master_sync_process(t_module* m, int frames) {
  t_master_sync_input* s = reinterpret_cast<t_master_sync_input*>(m);
  // Each source must hold at least frames samples, as it is read directly in every block.
  for (int k = 0; k < 3; ++k) {
    float* out = module_output_buffer(m, k + 1);
    if (!out)
      continue;
    for (int i = 0; i < frames; ++i)
      out[i] = s->sources[k] ? s->sources[k][i] : 0.0f;
  }
}

void master_sync_attach(t_module* m, float** sources) {
  t_master_sync_input* s = reinterpret_cast<t_master_sync_input*>(m);
  // Only the three pointers are copied, so the array need not outlive the call, but the buffers
  // must. A null array disconnects all three.
  for (int k = 0; k < 3; ++k)
    s->sources[k] = sources ? sources[k] : nullptr;
}

} // namespace

float transport_tap_average(const t_transport* t) {
  // Three taps leave two entries: 120 and 124 average to 122. The negated test below also turns a
  // NaN mean into 0.
  if (t->tap_count < 2)
    return t->tempo;
  float sum = 0.0f;
  for (int k = 0; k < t->tap_count - 1; ++k)
    sum += t->taps[k];
  const float mean = sum / static_cast<float>(t->tap_count - 1);
  if (!(mean > 0.0f))
    return 0.0f;
  return mean > 999.9f ? 999.9f : mean;
}

t_module* create_transport(const char* line) {
  t_transport* t = new_rated_record<t_transport>(line, 0, 3, "transport");
  if (!t)
    return nullptr;
  t_module* m = &t->module;
  t->tempo = 120.0f;
  t->own_tempo = 120.0f;
  // The general formula at 120 BPM: 30 / (120 x 240) = 1 / 960.
  t->half_period = t->sample_rate / 960.0f;
  t->tempo_changed = 1;
  t->last_host_tempo = 120.0f;
  clock_start_routine(&t->stopwatch);
  // The stopwatch was started here and not by a press, so the first tap must not count as an
  // interval.
  t->tap_restart = true;
  module_install_slots(m, {nullptr, transport_process, transport_set_value, transport_get_value, transport_save,
                           transport_load, transport_set_sample_rate});
  install_one_kind_control<CTRL_HOST_SYNC, void*, transport_attach>(m);
  return m;
}

t_module* create_master_sync_input(const char* line) {
  t_creation_line c;
  t_module* m = new_line_record(line, sizeof(t_master_sync_input), 0, 3, "transport_slave", &c);
  if (!m)
    return nullptr;
  m->process = master_sync_process;
  install_one_kind_control<CTRL_VIRTUAL_SYNC_INPUT, float**, master_sync_attach>(m);
  return m;
}

// tempo() casts the stored record to t_transport, so no other type may pass this test. A refused
// or null record also clears an earlier link.
void TransportLink::attach(t_module* record) {
  record_ = record && record->type_id && std::strcmp(record->type_id, "transport") == 0
                ? record
                : nullptr;
}

float TransportLink::tempo() const {
  return record_ ? reinterpret_cast<const t_transport*>(record_)->tempo : 120.0f;
}
