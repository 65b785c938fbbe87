/*
 * Turns creation lines into checked settings, ties a record to one channel summary of the MIDI
 * context, and moves the shared knobs between positions, working values and state text. A record's
 * line is read first, and its fields seed the channel link. The context arrives later through the
 * control call, and from then on the link keeps the context's channel uses in balance. Loading
 * takes key-value pairs until the block ends, limits the values and then reports the knobs.
 */
#include "modules/midi/key_records.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

#include "modular/gui_writer_calls.h"
#include "modular/module_report.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "platform/locale_numbers.h"

// Fields are read in line order under one flag, so the first failure skips the rest. `out` is
// written only after every check has passed. The preset range of 1 and voice count of 1 stand in
// for kinds whose lines lack those fields, which lets them pass the voice check below.
bool read_key_line(const char* line, KeyLineKind kind, const char* type, t_key_line* out) {
  const char* text = line ? line : "";
  t_key_line f{};
  f.pitch_wheel_range = 1.0f;
  f.voices = 1;
  CreationLineReader in(text);
  int handling = 0, channel = 0;
  bool ok = in.read_float(&f.sample_rate) && in.read_int(&handling);
  if (ok && kind != KEY_LINE_CONTROLLER)
    ok = in.read_float(&f.pitch_wheel_range) && std::isfinite(f.pitch_wheel_range);
  ok = ok && in.read_int(&channel);
  if (ok && kind == KEY_LINE_POLY)
    ok = in.read_int(&f.voices);
  ok = ok && in.read_word(f.name, sizeof f.name);
  if (!ok) {
    module_report("%s: missing or malformed field in \"%s\"\n", type, text);
    return false;
  }
  if (channel < 0 || channel > 16) {
    module_report("%s: MIDI channel %d is not in 0..16\n", type, channel);
    return false;
  }
  if (f.voices <= 0) {
    module_report("%s: number of voices %d is not in 1..%d\n", type, f.voices,
                  static_cast<int>(KEY_RECORD_MAX_VOICES));
    return false;
  }
  if (f.voices > KEY_RECORD_MAX_VOICES)
    f.voices = KEY_RECORD_MAX_VOICES;
  // Written as a negated comparison so that NaN, which fails every comparison, also falls back to
  // 44100.
  if (!(f.sample_rate > 0.0f) || !std::isfinite(f.sample_rate))
    f.sample_rate = 44100.0f;
  // Must come before the two lines that derive the index: with older handling, channel 1 becomes 0
  // and so follows the context. Otherwise the number drops by one, so channel 5 becomes index 4.
  if (handling != 1 && channel == 1)
    channel = 0;
  f.any_channel = channel == 0;
  f.channel = channel == 0 ? 0 : channel - 1;
  *out = f;
  return true;
}

void midi_link_init(t_midi_link* link, const t_key_line& line) {
  link->context = nullptr;
  link->any_channel = line.any_channel;
  link->channel = line.channel;
  link->held = -1;
}

// `held` has to be noted before `channel` is overwritten. A following record starts with index 0,
// so it holds 0 even if it then reads 16. Later attaches leave `held` alone, and a null context
// changes neither index.
void midi_link_attach(t_midi_link* link, t_midi_context* context) {
  link->context = context;
  if (context && link->held < 0)
    link->held = link->channel;
  if (link->any_channel && context)
    link->channel = midi_context_listened_channel(context);
}

int midi_link_set_channel(t_midi_link* link, int n) {
  if (n < 1 || n > MIDI_CONTEXT_CHANNELS || n == link->channel + 1)
    return 0;
  // Stored even with no context, so that for a record with a fixed channel the first attach takes
  // this index as the held one.
  link->channel = n - 1;
  if (link->context) {
    // Released is the use this record holds, not the channel it read (a
    // record following the context reads summary 16, which the context
    // itself holds); the context ignores a release of an index without a use.
    midi_context_release_channel(link->context, link->held);
    midi_context_acquire_channel(link->context, link->channel);
    link->held = link->channel;
  }
  return 0;
}

t_midi_channel_state* midi_link_summary(const t_midi_link* link) {
  return link->context ? midi_context_channel_state(link->context, link->channel) : nullptr;
}

int fill_unknown(t_module* module, int id, t_message* out) {
  answer_header(module, id, out);
  return 1;
}

namespace {

// The key is cut at 30 characters so that the leading blank and the terminator fit in 32 bytes.
// "error" gives one blank, five letters and 13 blanks, 19 in all.
void write_key(std::ostream& out, const char* indent, const char* key) {
  char padded[32];
  const size_t n = std::strlen(key);
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded + 1, key, n < 30 ? n : 30);
  const size_t width = n + 1 < 19 ? 19 : n + 1;
  padded[width < sizeof padded ? width : sizeof padded - 1] = '\0';
  out << (indent ? indent : "") << padded;
}

}  // namespace

void write_state_float(std::ostream& out, const char* indent, const char* key, float value) {
  char number[32];
  kvf_format_float(number, sizeof number, value, 6);
  write_key(out, indent, key);
  out << number << '\n';
}

void write_state_int(std::ostream& out, const char* indent, const char* key, int value) {
  write_key(out, indent, key);
  char number[16];
  std::snprintf(number, sizeof number, "%d", value);
  out << number << '\n';
}

// A key with no value after it also ends the block, so callers never see half a pair.
bool next_state_pair(std::istream& in, std::string& key, std::string& value) {
  if (state_next_token(in) || state_read_word(in, key, STATE_KEY_MAX) == STATE_WORD_NONE)
    return false;
  return !state_next_token(in) &&
         state_read_word(in, value, STATE_VALUE_MAX) != STATE_WORD_NONE;
}

bool state_value_flag(const std::string& text) { return state_leading_int(text) != 0; }

void report_loaded_parameters(t_module* module, const int* ids, int count) {
  if (!module->save_flag)
    return;
  for (int k = 0; k < count; ++k)
    module_gui_post_parameter_value(module->gui_writer, module, ids[k]);
}

void key_channel_init(t_key_channel* channel, const t_key_line& line, bool takes_time_saver) {
  midi_link_init(&channel->link, line);
  channel->frame_position = 0;
  channel->event_cursor = 0;
  channel->takes_time_saver = takes_time_saver;
  channel->activation.timeSaverBlock = nullptr;
}

// The arguments are untyped, so they must be taken in this order and with these types. A kind that
// is not taken leaves them unread and answers 0.
int key_channel_control(t_key_channel* channel, int kind, va_list args) {
  if (kind == CTRL_MIDI_IN) {
    t_midi_context* context = va_arg(args, t_midi_context*);
    const int position = va_arg(args, int);
    midi_link_attach(&channel->link, context);
    channel->frame_position = static_cast<uint32_t>(position);
    channel->event_cursor = 0;
    return 1;
  }
  if (kind == CTRL_POLY_CPU_TIME_SAVER && channel->takes_time_saver) {
    channel->activation.timeSaverBlock = va_arg(args, t_time_saver_group*);
    return 1;
  }
  return 0;
}

namespace {

// Position 64 is neutral at 1.0; 0 gives 0.98 and 127 gives 1.0196875.
float stretch_of(float x) { return 1.0f + (x - 64.0f) * 0.0003125f; }
// Position 64 gives an exponent of 1, 0 gives 0 and 127 gives 1.984375.
float curve_of(float x) { return x * 0.015625f; }

}  // namespace

void key_knobs_init(t_key_knobs* knobs, bool with_velocity, float (*error_of)(float)) {
  knobs->stretch = 1.0f;
  knobs->error = 0.0f;
  knobs->velocity_curve = 1.0f;
  knobs->with_velocity = with_velocity;
  knobs->error_of = error_of;
}

// False leaves the knobs untouched, so the caller can try the id as one of its own; id 4 counts as
// foreign without velocity.
bool key_knobs_set(t_key_knobs* knobs, int id, float x) {
  if (id == 2)
    knobs->stretch = stretch_of(x);
  else if (id == 3)
    knobs->error = knobs->error_of(x);
  else if (id == 4 && knobs->with_velocity)
    knobs->velocity_curve = curve_of(x);
  else
    return false;
  return true;
}

// Inverts the knob laws: 3200 is 1 / 0.0003125, and 6350 maps 0.02 V to 127. Each result carries
// an extra half step, so a stretch of 1.0 yields 64.5.
int key_knobs_get(t_module* module, const t_key_knobs& knobs, int id, t_message* out) {
  if (id == 2)
    return answer_position(module, id, out, (knobs.stretch - 1.0f) * 3200.0f + 64.5f);
  if (id == 3)
    return answer_position(module, id, out, knobs.error * 6350.0f + 0.5f);
  if (id == 4 && knobs.with_velocity)
    return answer_position(module, id, out, knobs.velocity_curve * 64.0f + 0.5f);
  return fill_unknown(module, id, out);
}

void key_knobs_save(const t_key_knobs& knobs, std::ostream& out, const char* indent) {
  write_state_float(out, indent, "stretch", knobs.stretch);
  write_state_float(out, indent, "error", knobs.error);
  if (knobs.with_velocity)
    write_state_float(out, indent, "velocity_curve", knobs.velocity_curve);
}

void key_knobs_load(t_module* module, t_key_knobs* knobs, std::istream& in) {
  std::string key, value;
  // Values are held within what the knobs reach.
  while (next_state_pair(in, key, value)) {
    float v;
    // An unreadable number leaves the knob at its current value and reading goes on with the next
    // pair.
    if (!state_value_strict_float(value, &v))
      continue;
    if (key == "stretch")
      knobs->stretch = clamp_float(v, stretch_of(0.0f), stretch_of(127.0f));
    else if (key == "error")
      knobs->error = clamp_float(v, 0.0f, knobs->error_of(127.0f));
    else if (knobs->with_velocity && key == "velocity_curve")
      knobs->velocity_curve = clamp_float(v, 0.0f, curve_of(127.0f));
  }
  // The velocity id stands last so that a count of 2 leaves it out.
  static const int ids[] = {2, 3, 4};
  report_loaded_parameters(module, ids, knobs->with_velocity ? 3 : 2);
}

// Velocity 64 gives 0.5 with curve 1 and 0.25 with curve 2. Velocity 127 stays just below 1 for
// any positive curve, while curve 0 gives 1 for every velocity.
float key_velocity(int velocity, float curve) {
  return std::pow(static_cast<float>(velocity) * 0.0078125f, curve);
}
