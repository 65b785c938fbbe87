#include "modules/instruments/exciters/tone_wheel.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "platform/random15.h"

namespace {

constexpr int kBlockLength = 1024;
constexpr float kGateThreshold = 0.1f;
constexpr unsigned kWordMax = 127;
constexpr float kPitchOffset = 8.03133f; // log2 of about 261.62 Hz
constexpr int kPitchFollow = 200;        // frames between pitch reads
enum { SOUNDING = 0, SILENT = 1, TRANSITION = 2 };

struct ContactArguments {
  int count, low_run, high_run;
  float smoothing;
};
const ContactArguments kAttack[4] = {{60, 83, 153, 60}, {314, 113, 113, 500}, {511, 133, 93, 1000}, {511, 153, 73, 1700}};
const ContactArguments kRelease[4] = {{48, 83, 153, 60}, {164, 113, 113, 200}, {300, 133, 93, 300}, {350, 153, 73, 400}};

// Frequency ratios to 8' of the footage ids 10..18.
const float kFootage[9] = {0.5f, 1.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};

struct Tables {
  float wave[4][kToneWheelTableSize];
  float attack[4][kToneWheelContactSize];
  float release[4][kToneWheelContactSize];
};

void fill_wave(float* table, int count, long double strength) {
  long double power = 1.0L;
  for (int k = 2; k <= count; ++k)
    power += (strength / k) * (strength / k);
  const long double g = 4.0L * std::sqrt(power);
  for (int i = 0; i < kToneWheelTableSize; ++i) {
    const long double t = i * 0.0015339808L;
    long double sum = std::sin(t);
    for (int k = 2; k <= count; ++k)
      sum += (strength / k) * std::sin(k * t);
    table[i] = static_cast<float>(sum / g);
  }
}

// A contact envelope: runs of a closed contact (near 1) alternating with
// bouncing runs whose floor moves toward the settled value as the table goes
// on, then smoothed by a one-pole low-pass.
void fill_contact(float* table, const ContactArguments& a, bool attack) {
  auto draw = [] { return static_cast<float>(kvf_rand()); };
  int n = static_cast<int>(a.high_run * draw() / 32768.0f + 1.0f);
  bool high = true;
  for (int i = 0; i < a.count; ++i) {
    if (high) {
      table[i] = 1.0f - draw() * 1.5258789e-7f;
    } else {
      const float f = (1.0f / static_cast<float>(a.count)) * static_cast<float>(i);
      table[i] = attack ? f + (1.0f - f) * draw() / 32768.0f : 1.0f + (draw() / 32768.0f - 1.0f) * f;
    }
    if (n == 0) {
      n = static_cast<int>((high ? a.low_run : a.high_run) * draw() / 32768.0f + 1.0f);
      high = !high;
    } else {
      --n;
    }
  }
  for (int i = a.count; i < kToneWheelContactSize; ++i)
    table[i] = attack ? 1.0f : 0.0f;
  float y = attack ? 0.0f : 1.0f;
  for (int i = 0; i < kToneWheelContactSize; ++i) {
    y = y + (table[i] - y) * a.smoothing * 0.00014247574f;
    table[i] = y;
  }
}

// Filled by the first caller; later callers, on any thread, wait for it and
// then share the same values.
const Tables& tables() {
  static const Tables* filled = [] {
    Tables* t = new Tables;
    const struct {
      int count;
      long double strength;
    } colours[4] = {{2, 0.02L}, {2, 0.3L}, {4, 0.8L}, {5, 1.0L}};
    for (int q = 0; q < 4; ++q)
      fill_wave(t->wave[q], colours[q].count, colours[q].strength);
    for (int s = 0; s < 4; ++s) {
      fill_contact(t->attack[s], kAttack[s], true);
      fill_contact(t->release[s], kRelease[s], false);
    }
    return t;
  }();
  return *filled;
}

t_tone_wheel* wheel(t_module* module) { return reinterpret_cast<t_tone_wheel*>(module); }

void update_pitch(t_tone_wheel* w) { w->base_pitch = w->range_offset + w->fine_tune + kPitchOffset; }

// Footage id 10..18.
void select_footage(t_tone_wheel* w, int footage_id, int range_id) {
  w->range_offset = std::log2(kFootage[footage_id - 10]);
  w->range_id = range_id;
  update_pitch(w);
}

void select_tables(t_tone_wheel* w) {
  if (w->switch_quality >= 0 && w->switch_quality <= 3) {
    w->attack_table = tables().attack[w->switch_quality];
    w->release_table = tables().release[w->switch_quality];
  }
  if (w->tone_colour >= 0 && w->tone_colour <= 3)
    w->wavetable = tables().wave[w->tone_colour];
}

// trunc(v) for values a set_value or a state text may carry; false when it
// would not fit an int.
bool whole(float v, int* out) {
  if (!(std::fabs(v) < 2147483520.0f))
    return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

const float* tone_wheel_wavetable(int colour) { return tables().wave[colour]; }
const float* tone_wheel_attack_table(int quality) { return tables().attack[quality]; }
const float* tone_wheel_release_table(int quality) { return tables().release[quality]; }

t_module* create_tone_wheel(const char* line) {
  t_values_line fields;
  if (!read_complete_values_line(line, 0, "tone_wheel", &fields))
    return nullptr;
  tables();
  t_module* module = new_module_record(sizeof(t_tone_wheel), 2, 1, "tone_wheel", fields.name);
  if (module == nullptr)
    return nullptr;
  t_tone_wheel* w = wheel(module);
  w->sample_rate = fields.sample_rate;
  const t_record_slots slots{nullptr, tone_wheel_process, tone_wheel_set_value,
                             tone_wheel_get_value, tone_wheel_save, tone_wheel_load,
                             tone_wheel_set_sample_rate};
  module_install_slots(module, slots);
  w->contact_state = SILENT;
  w->base_pitch = kPitchOffset;
  w->range_id = 12;
  w->pitch_scale = 1.0f;
  select_tables(w);
  return module;
}

void tone_wheel_process(t_module* module, int frames) {
  t_tone_wheel* w = wheel(module);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr)
    return;
  if (frames > kBlockLength)
    frames = kBlockLength;
  const float* gate = module_input_or_silence(module, 1);
  const float* pitch = module_input_or_silence(module, 2);
  int state = w->contact_state;
  int index = w->envelope_index;
  int start_delay = w->start_delay;
  int hold_time = w->hold_time;
  float phase = w->phase;
  float increment = 0.0f;
  int countdown = 0;
  const float table_rate = static_cast<float>(kToneWheelTableSize) / w->sample_rate;
  // Moves the phase on; answers the wave value at the new phase.
  auto advance = [&](int i) {
    if (countdown == 0) {
      increment = fast_exp2_inline(w->pitch_scale * pitch[i] + w->base_pitch) * table_rate;
      if (!std::isfinite(increment))
        increment = 0.0f;
      countdown = kPitchFollow;
    } else {
      --countdown;
    }
    phase += increment;
    if (phase > static_cast<float>(kToneWheelTableSize))
      phase = std::fmod(phase, static_cast<float>(kToneWheelTableSize));
    int at = static_cast<int>(phase);
    if (at >= kToneWheelTableSize)
      at = 0;
    return w->wavetable[at];
  };
  for (int i = 0; i < frames; ++i) {
    float y = 0.0f;
    if (gate[i] > kGateThreshold) {
      const float wave = advance(i);
      if (state == SILENT) {
        start_delay = static_cast<int>(static_cast<float>(kvf_rand()) * 0.03125f);
        index = 0;
        state = TRANSITION;
      } else if (state == TRANSITION) {
        if (start_delay == 0 && index < kToneWheelContactSize) {
          y = wave * w->attack_table[index++];
        } else if (start_delay == 0) {
          y = wave;
          state = SOUNDING;
        } else {
          --start_delay;
        }
      } else {
        y = wave;
      }
    } else if (state == SOUNDING) {
      hold_time = static_cast<int>(static_cast<float>(kvf_rand()) * 0.03125f);
      y = advance(i);
      index = 0;
      state = TRANSITION;
    } else if (state == TRANSITION) {
      if (hold_time > 0) {
        y = advance(i);
        --hold_time;
      } else if (start_delay == 0 && index < kToneWheelContactSize) {
        y = advance(i) * w->release_table[index++];
      } else {
        state = SILENT;
      }
    }
    out[i] = y;
  }
  w->contact_state = state;
  w->envelope_index = index;
  w->start_delay = start_delay;
  w->hold_time = hold_time;
  w->phase = phase;
}

int tone_wheel_set_value(t_module* module, t_message* message) {
  t_tone_wheel* w = wheel(module);
  if (message == nullptr)
    return 0;
  float v = 0.0f;  // kinds without a position act as 0
  message_position(message, &v);
  const int id = message->id;
  int n = 0;
  if (id == 1) {
    w->fine_tune = v >= 64.0f ? std::pow((v - 64.0f) * 0.036375f, 1.3f) / 12.0f
                              : -std::pow((64.0f - v) * 0.036375f, 1.3f) / 12.0f;
    update_pitch(w);
  } else if (id == 2) {
    // Positions 1..9 name the footages in id order; others have no footage.
    if (whole(v, &n) && n >= 1 && n <= 9)
      select_footage(w, n + 9, n);
  } else if (id == 3) {
    if (whole(v, &n)) {
      w->switch_quality = n;
      select_tables(w);
    }
  } else if (id == 4) {
    if (whole(v, &n)) {
      w->tone_colour = n;
      select_tables(w);
    }
  } else if (id == 5) {
    w->pitch_scale = v;
  } else if (id == 6) {
    w->noise = v;
  } else if (id >= 10 && id <= 18) {
    if (module->save_flag) {
      if (id == w->range_id)
        module_gui_post_int(module->gui_writer, module, id, 1);
      else
        module_gui_post_int(module->gui_writer, module, w->range_id, 0);
    }
    select_footage(w, id, id);
  }
  return 0;
}

int tone_wheel_get_value(t_module* module, int id, t_message* out) {
  t_tone_wheel* w = wheel(module);
  if (out == nullptr)
    return 1;
  answer_header(module, id, out);
  if (id == 1) {
    const double fine = w->fine_tune;
    const double p = fine >= 0.0 ? 64.4 + 27.491408934707906 * std::pow(12.0 * fine, 0.7692)
                                 : 64.4 - 27.491408934707906 * std::pow(-12.0 * fine, 0.7692);
    return answer_position(module, id, out, p);
  }
  switch (id) {
    case 2: out->value.i = w->range_id; return 0;
    case 3: out->value.i = w->switch_quality; return 0;
    case 4: out->value.i = w->tone_colour; return 0;
    case 5:
    case 6: out->value.i = 1; return 0;
    default:
      if (id >= 10 && id <= 18) {
        out->value.i = id == w->range_id ? 1 : 0;
        return 0;
      }
      return answer_unknown(module, id, out);
  }
}

int tone_wheel_save(t_module* module, std::ostream& out, const char* indent) {
  t_tone_wheel* w = wheel(module);
  state_write_key(out, indent, " fine_tune       ", w->fine_tune);
  state_write_key(out, indent, " range_id        ", w->range_id);
  state_write_key(out, indent, " switch          ", w->switch_quality);
  state_write_key(out, indent, " sin_quality     ", w->tone_colour);
  state_write_key(out, indent, " noise           ", w->noise);
  state_write_key(out, indent, " pitch_mod       ", w->pitch_scale);
  return 0;
}

int tone_wheel_load(t_module* module, std::istream& in) {
  t_tone_wheel* w = wheel(module);
  float range = NAN, quality = NAN, colour = NAN;
  const t_state_float_key keys[] = {{"fine_tune", &w->fine_tune}, {"noise", &w->noise},
                                     {"pitch_mod", &w->pitch_scale}, {"range_id", &range},
                                     {"switch", &quality},         {"sin_quality", &colour}};
  state_load_float_keys(in, keys, 6, kWordMax);
  int n = 0;
  // Range ids outside 1..18 name no footage: the current one stays.
  if (whole(range, &n) && n >= 1 && n <= 18)
    w->range_id = n;
  if (whole(quality, &n))
    w->switch_quality = n;
  if (whole(colour, &n))
    w->tone_colour = n;
  select_footage(w, w->range_id < 10 ? w->range_id + 9 : w->range_id, w->range_id);
  select_tables(w);
  if (module->save_flag)
    for (int id : {1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 6, 5})
      module_gui_post_parameter_value(module->gui_writer, module, id);
  return 0;
}

void tone_wheel_set_sample_rate(t_module* module, int rate) {
  if (rate > 0)  // the increment divides by it
    wheel(module)->sample_rate = static_cast<float>(rate);
}
