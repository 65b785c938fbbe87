#include "modules/midi/audio_io_modules.h"

#include <cmath>
#include <new>
#include <ostream>
#include <string>

#include "modular/module_queues.h"
#include "modular/parameter_list.h"
#include "modular/module_ports.h"
#include "modular/state_text.h"
#include "modules/classes/audio_in_source.h"
#include "modules/midi/record_module.h"
#include "platform/locale_numbers.h"

namespace {

// set_value of the modules without settable values.
int no_set_value(t_module*, t_message*) { return 1; }

// A get_value answer {kind 1, id, slot, value}; returns result.
int int_answer(const t_module* m, int id, t_message* out, int value, int result) {
  answer_header(m, id, out);
  out->value.i = value;
  return result;
}

// get_value of the modules without values: {kind 1, id, slot, 0}, unknown.
int zero_get_value(t_module* m, int id, t_message* out) { return int_answer(m, id, out, 0, 1); }

// get_value of the modules whose ids 1 and 2 both report their on state.
int on_answer(const t_module* m, int id, t_message* out, int on) {
  if (id == 1 || id == 2)
    return int_answer(m, id, out, on, 0);
  return int_answer(m, id, out, 0, 1);
}

int save_nothing(t_module*, std::ostream&, const char*) { return 0; }

// The integer a message carries: kind 1 its integer, kind 2 its float
// truncated, other kinds 0.
int message_int(const t_message* message) {
  if (message->kind == MSG_POSITION_INT)
    return message->value.i;
  if (message->kind == MSG_POSITION_FLOAT) {
    const float f = message->value.f;
    return f == f && std::fabs(f) < 2.0e9f ? static_cast<int>(f) : 0;
  }
  return 0;
}

// What the control slot of a record that takes one pointer to a pair
// {left, right} of float pointers keeps.
template <class Record>
void take_pointer_pair(t_module* m, float** pair) {
  Record* r = reinterpret_cast<Record*>(m);
  r->left = pair ? pair[0] : nullptr;
  r->right = pair ? pair[1] : nullptr;
}

// ------------------------------------------------------------ audio inputs

t_audio_in* audio_in_of(t_module* m) { return reinterpret_cast<t_audio_in*>(m); }

void zero(float* out, int frames) {
  if (out)
    for (int i = 0; i < frames; ++i)
      out[i] = 0.0f;
}

void audio_in_process(t_module* m, int frames) {
  t_audio_in* s = audio_in_of(m);
  float* out = module_output_buffer(m, 1);
  if (s->source && out && frames > 0)
    s->source->readMono(s->cursor, out, frames);
  else
    zero(out, frames);
}

void audio_in_tick(t_module* m) {
  t_audio_in* s = audio_in_of(m);
  float* out = module_output_buffer(m, 1);
  if (s->source && out)
    s->source->readSample(s->cursor, out);
  else
    zero(out, 1);
}

void stereo_audio_in_process(t_module* m, int frames) {
  t_audio_in* s = audio_in_of(m);
  float* left = module_output_buffer(m, 1);
  float* right = module_output_buffer(m, 2);
  if (s->source && left && right && frames > 0) {
    s->source->readStereo(s->cursor, left, right, frames);
  } else {
    zero(left, frames);
    zero(right, frames);
  }
}

void stereo_audio_in_tick(t_module* m) {
  t_audio_in* s = audio_in_of(m);
  float* left = module_output_buffer(m, 1);
  float* right = module_output_buffer(m, 2);
  if (s->source && left && right) {
    s->source->readStereoSample(s->cursor, left, right);
  } else {
    zero(left, 1);
    zero(right, 1);
  }
}

void audio_in_attach(t_module* m, void* pointer) {
  AudioInSource* source = static_cast<AudioInSource*>(pointer);
  t_audio_in* s = audio_in_of(m);
  s->source = source;
  if (source)
    s->cursor = source->begin();
}

// A record whose fields after the module are the creation line's rate and
// block size; null when memory runs out.
template <class Record>
Record* new_io_record(const char* line, int inputs, int outputs, const char* type_id) {
  t_creation_line c;
  t_module* m = new_line_record(line, sizeof(Record), inputs, outputs, type_id, &c);
  if (!m)
    return nullptr;
  Record* r = reinterpret_cast<Record*>(m);
  r->sample_rate = c.sample_rate;
  r->block_size = c.block_size;
  return r;
}

// The slots of a record without values and state: set_value and get_value
// refuse every id, save writes nothing and load skips the block.
const t_record_slots kNoValueSlots = {nullptr, nullptr, no_set_value, zero_get_value, save_nothing,
                                      module_skip_state_block};

t_module* new_audio_in(const char* line, int outputs, const char* type_id,
                       void (*tick)(t_module*), void (*process)(t_module*, int)) {
  t_audio_in* s = new_io_record<t_audio_in>(line, 0, outputs, type_id);
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  module_install_slots(m, kNoValueSlots);
  module_install_slots(m, {tick, process});
  m->set_sample_rate = store_sample_rate<t_audio_in>;
  install_one_kind_control<CTRL_AUDIO_IN, void*, audio_in_attach>(m);
  return m;
}

// ------------------------------------------------------------ audio send

t_audio_send* send_of(t_module* m) { return reinterpret_cast<t_audio_send*>(m); }

void audio_send_process(t_module* m, int frames) {
  t_audio_send* s = send_of(m);
  const float* in = module_input_buffer(m, 1);
  if (!s->on || !s->left || !s->right || !in)
    return;
  for (int i = 0; i < frames; ++i) {
    s->left[i] = in[i];
    s->right[i] = in[i];
  }
}

void audio_send_tick(t_module* m) { audio_send_process(m, 1); }

int audio_send_set_value(t_module* m, t_message* message) {
  if (message->id == 1) {
    t_audio_send* s = send_of(m);
    s->on = message_int(message) != 0 ? 1 : 0;
    if (m->gui_writer)
      m->gui_writer->postInt(m, 2, s->on);
  }
  return 0;
}

int audio_send_get_value(t_module* m, int id, t_message* out) {
  return on_answer(m, id, out, send_of(m)->on);
}

int audio_send_save(t_module* m, std::ostream& out, const char* indent) {
  out << (indent ? indent : "") << " on     " << send_of(m)->on << '\n';
  return 0;
}

int audio_send_load(t_module* m, std::istream& in) {
  std::string key, value;
  while (state_next_bounded_pair(in, key, value, STATE_VALUE_MAX)) {
    double v = 0.0;
    if (key == "on" && kvf_parse_double(value.c_str(), &v) && std::fabs(v) < 2.0e9)
      send_of(m)->on = static_cast<int>(v);
  }
  if (m->gui_writer) {
    m->gui_writer->postParameterValue(m, 1);
    m->gui_writer->postParameterValue(m, 2);
  }
  return 0;
}

// ------------------------------------------------------- stereo audio out

t_stereo_audio_out* stereo_of(t_module* m) { return reinterpret_cast<t_stereo_audio_out*>(m); }

void stereo_out_process(t_module* m, int frames) {
  t_stereo_audio_out* s = stereo_of(m);
  if (!s->left || !s->right || frames <= 0)
    return;
  const float* l = module_input_buffer(m, 1);
  const float* r = module_input_buffer(m, 2);
  if (s->on.value() == 1.0f && l && r) {
    for (int i = 0; i < frames; ++i) {
      s->left[i] = l[i];
      s->right[i] = r[i];
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      s->left[i] = 0.0f;
      s->right[i] = 0.0f;
    }
  }
  // Sub-blocks of one host block fill consecutive parts of the output.
  s->left += frames;
  s->right += frames;
}

float stereo_out_filter(const t_stereo_audio_out* s, float in, float& x, float& y) {
  y = 0.625f * std::atan(s->b0 * in + s->b1 * x - s->a1 * y);
  x = in;
  return std::fabs(y) <= 1e-9f ? 0.0f : y;
}

void stereo_out_tick(t_module* m) {
  t_stereo_audio_out* s = stereo_of(m);
  if (!s->left || !s->right)
    return;
  const float* l = module_input_buffer(m, 1);
  const float* r = module_input_buffer(m, 2);
  *s->left = stereo_out_filter(s, l ? l[0] : 0.0f, s->x_left, s->y_left);
  *s->right = stereo_out_filter(s, r ? r[0] : 0.0f, s->x_right, s->y_right);
  s->left += 1;
  s->right += 1;
}

int stereo_out_set_value(t_module* m, t_message* message) {
  if (message->id == 1) {
    t_stereo_audio_out* s = stereo_of(m);
    s->on.setPosition(message_int(message));
    if (m->gui_writer)
      m->gui_writer->postInt(m, 2, s->on.getPosition());
  }
  return 0;
}

int stereo_out_get_value(t_module* m, int id, t_message* out) {
  return on_answer(m, id, out, stereo_of(m)->on.getPosition());
}

void stereo_out_free(t_module* m) { stereo_of(m)->on.~t_int_parameter(); }

// ------------------------------------------------------- start/stop send

t_start_stop_send* start_stop_of(t_module* m) { return reinterpret_cast<t_start_stop_send*>(m); }

void start_stop_process(t_module* m, int frames) {
  t_start_stop_send* s = start_stop_of(m);
  const float* in = module_input_buffer(m, 1);
  if (!s->destination || !in)
    return;
  for (int i = 0; i < frames; ++i)
    s->destination[i] = in[i];
}

void start_stop_tick(t_module* m) { start_stop_process(m, 1); }

void start_stop_attach(t_module* m, float* destination) { start_stop_of(m)->destination = destination; }

// ------------------------------------------------------------------ level

t_level* level_of(t_module* m) { return reinterpret_cast<t_level*>(m); }

// int(x) limited to lo..hi, with NaN counting as lo (no undefined conversion).
int limited_int(float x, int lo, int hi) {
  if (!(x > static_cast<float>(lo)))
    return lo;
  if (x >= static_cast<float>(hi))
    return hi;
  return static_cast<int>(x);
}

int level_position(float x) { return limited_int(std::log10(x + 1e-10f) * 80.0f + 127.0f, 0, 127); }

void level_sample(t_module* m, t_level* s, float x, float peakDecay) {
  s->envelope = s->c1 * x - s->c2 * s->envelope;
  if (s->envelope >= s->peak)
    s->peak = s->envelope;
  else
    s->peak = s->peak * peakDecay;
  const int was = s->countdown;
  s->countdown -= 1;
  if (was >= 0)
    return;
  KvfGuiQueueWriter* writer = m->gui_writer;
  const int lamps =
      limited_int(std::log10(s->envelope + 1e-10f) * 6.6666667f + 14.0f, 0, LEVEL_LAMPS - 1);
  s->countdown = LEVEL_COUNTDOWN;
  for (int k = 0; k < lamps; ++k)
    s->current_lamps[k] = 1;
  if (s->peak > s->envelope) {
    const int k =
        limited_int(std::log10(s->peak + 1e-10f) * 6.6666667f + 14.0f, 0, LEVEL_LAMPS - 1);
    if (k > 0)
      s->current_lamps[k] = 1;
  }
  for (int k = 0; k < LEVEL_LAMPS; ++k) {
    if (s->current_lamps[k] != s->previous_lamps[k]) {
      writer->postInt(m, k + 1, s->current_lamps[k]);
      s->previous_lamps[k] = s->current_lamps[k];
    }
    s->current_lamps[k] = 0;
  }
  const int clip = s->peak > 1.0f ? 1 : 0;
  if (clip != s->last_clip) {
    writer->postInt(m, 21, clip);
    s->last_clip = clip;
  }
}

void level_process(t_module* m, int frames) {
  t_level* s = level_of(m);
  const float* in = module_input_buffer(m, 1);
  if (!m->gui_writer || !in)
    return;
  const float decay = 1.0f - s->c1 / 7.0f;
  const float peakBefore = s->peak;
  for (int i = 0; i < frames; ++i)
    level_sample(m, s, std::fabs(2.0f * in[i]), decay);

  const int position = level_position(s->envelope);
  if (position != s->last_level_position) {
    m->gui_writer->postInt(m, 20, position);
    s->last_level_position = position;
  }
  if (s->peak != peakBefore) {
    if (s->peak > 1.0f)
      s->peak = 1.0f;
    const int peakPosition = level_position(s->peak);
    if (peakPosition != s->last_peak_position) {
      m->gui_writer->postInt(m, 22, peakPosition);
      s->last_peak_position = peakPosition;
    }
  } else {
    s->last_peak_position = 0;
  }
}

void level_tick(t_module* m) {
  t_level* s = level_of(m);
  const float* in = module_input_buffer(m, 1);
  if (!m->gui_writer || !in)
    return;
  level_sample(m, s, std::fabs(in[0]), 1.0f - s->c1 / 3.0f);
}

int level_load(t_module* m, std::istream& in) {
  module_skip_state_block(m, in);
  if (m->gui_writer) {
    m->gui_writer->postInt(m, 21, 0);
    m->gui_writer->postInt(m, 20, 0);
    m->gui_writer->postInt(m, 22, 0);
  }
  return 0;
}

} // namespace

t_module* create_audio_in(const char* line) {
  return new_audio_in(line, 1, "audio_in", audio_in_tick, audio_in_process);
}

t_module* create_stereo_audio_in(const char* line) {
  return new_audio_in(line, 2, "stereo_audio_in", stereo_audio_in_tick, stereo_audio_in_process);
}

t_module* create_audio_out(const char* line) {
  t_audio_send* s = new_io_record<t_audio_send>(line, 1, 0, "audio_send");
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  s->on = 1;
  module_install_slots(m, {audio_send_tick, audio_send_process, audio_send_set_value, audio_send_get_value,
                           audio_send_save, audio_send_load, store_sample_rate<t_audio_send>});
  install_one_kind_control<CTRL_AUDIO_SEND, float**, take_pointer_pair<t_audio_send>>(m);
  return m;
}

t_module* create_stereo_audio_out(const char* line) {
  t_stereo_audio_out* s = new_io_record<t_stereo_audio_out>(line, 2, 0, "stereo_audio_out");
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  new (&s->on) t_int_parameter();
  m->free = stereo_out_free;
  const float a = static_cast<float>(138230.07675795088 / s->sample_rate);
  s->b0 = 0.5f * a / (a + 2.0f);
  s->b1 = s->b0;
  s->a1 = (a - 2.0f) / (a + 2.0f);
  s->on.init(1, 0.0f, 1.0f, 1.0f, "on", 9);
  module_install_slots(m, {stereo_out_tick, stereo_out_process, stereo_out_set_value, stereo_out_get_value});
  m->set_sample_rate = store_sample_rate<t_stereo_audio_out>;
  install_one_kind_control<CTRL_AUDIO_OUT, float**, take_pointer_pair<t_stereo_audio_out>>(m);
  module_register_parameter(m, &s->on, 0);
  return m;
}

t_module* create_master_recorder_trig(const char* line) {
  t_start_stop_send* s = new_io_record<t_start_stop_send>(line, 3, 0, "start_stop_send");
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  module_install_slots(m, kNoValueSlots);
  module_install_slots(m, {start_stop_tick, start_stop_process});
  m->set_sample_rate = store_sample_rate<t_start_stop_send>;
  install_one_kind_control<CTRL_START_STOP_SEND, float*, start_stop_attach>(m);
  return m;
}

t_module* create_level(const char* line) {
  t_creation_line c;
  t_module* m = new_line_record(line, sizeof(t_level), 1, 0, "level", &c);
  if (!m)
    return nullptr;
  t_level* s = level_of(m);
  s->sample_rate = c.sample_rate;
  s->c1 = 6.2831855f / c.sample_rate;
  s->c2 = s->c1 - 1.0f;
  s->countdown = LEVEL_COUNTDOWN;
  module_install_slots(m, {level_tick, level_process, no_set_value, nullptr, save_nothing, level_load});
  return m;
}
