#include "modules/instruments/exciters/kvf_mallet.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_queues.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modules/classes/gate_run.h"
#include "modules/instruments/creation_line.h"
#include "modules/instruments/exciters/mallet_filters.h"
#include "platform/locale_numbers.h"
#include "platform/random15.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/float_bits.h"

namespace {

constexpr int kMalletParameterCount = 11;
constexpr int kBlockLength = 1024;  // every buffer of the graph holds this many samples
constexpr float kTriggerThreshold = 0.1f;
constexpr float kAntiDenormal = 1e-22f;
constexpr int kKeyFieldWidth = 28;
constexpr unsigned kWordMax = 127;

t_kvf_mallet* mallet(t_module* module) { return reinterpret_cast<t_kvf_mallet*>(module); }

Parameter* parameter_at(t_kvf_mallet* m, int id) {
  switch (id) {
    case 1: return &m->strenght;
    case 2: return &m->strenght_mod;
    case 3: return &m->stiffness;
    case 4: return &m->force_type;
    case 5: return &m->stiffness_emphasis;
    case 6: return &m->stiffness_mod;
    case 7: return &m->noise_amount;
    case 8: return &m->noise_frequency;
    case 9: return &m->noise_type;
    case 10: return &m->noise_emphasis;
    case 11: return &m->noise_amount_mod;
    default: return nullptr;
  }
}

// --- process ---------------------------------------------------------------

void design_force(t_kvf_mallet* m, float frequency, MalletVariant variant) {
  kvf_mallet_filter_coeffs_1(frequency, m->sample_rate, variant, m->force_num, m->force_den);
}

void design_noise(t_kvf_mallet* m, float q) {
  kvf_mallet_filter_coeffs_2(m->noise_frequency.value(), q, m->sample_rate, m->noise_num, m->noise_den);
}

// A strike at frame i: designs the force pulse and answers its impulse E and
// the noise share L.
void strike(t_kvf_mallet* m, MalletVariant variant, const float* const in[5], int i, bool manual,
            float* impulse, float* level) {
  const float fc = kvf_mallet_cutoff(m->stiffness.value(), in[3][i] * m->stiffness_mod.value());
  design_force(m, fc, variant);
  if (m->noise_dirty) {
    design_noise(m, kvf_mallet_contact_q);
    m->noise_dirty = 0;
  }
  const float a = m->noise_amount.value() + in[4][i] * m->noise_amount_mod.value();
  *level = mallet_noise_mix(variant, a, manual);
  *impulse = m->strenght.value() * fast_exp2_inline(in[2][i] * m->strenght_mod.value());
}

// --- settled stretches -----------------------------------------------------
//
// Some hundreds of frames after a strike the force filter, fed the tiny
// constant that keeps it out of denormals, settles into a cycle of a few
// values (or one) near 1e-20 that repeats to the bit. From there to the
// next strike the output is that cycle times the direct share: the noise
// it would carry is some 1e-20 of the pulse, far below anything heard, and
// is left out. The generator still moves on by the draws of the stretch (it
// is the thread's, shared with the other voices), and the noise filter,
// whose state the next strike needs, replays the stretches' draws before
// its next use: all of them when they are few, else the last
// kCatchUpDraws from rest, after which the filter has forgotten its
// earlier state (its poles lie well inside the unit circle).

constexpr int kSkipFrames = 64;     // the shortest stretch skipped
constexpr int kCheckFrames = 256;   // frames between looks for a cycle
constexpr int kMaxCycle = 64;       // the longest cycle looked for
constexpr float kSettled = 1e-15f;  // cycles are looked for below this force state
constexpr int kCatchUpDraws = 1024;
static_assert((kvf_mallet_skip_slots - 1) * kSkipFrames >= kCatchUpDraws,
              "the slots kept hold the draws a catch-up replays");

// The noise filter's input for a 15-bit draw r: the uniform value
// (r / 32768 - 0.5) x 2 is exact in every step, so it is (r - 16384) /
// 16384, which takes fewer operations.
inline float noise_input(int r) { return static_cast<float>(r - 16384) * (1.0f / 16384.0f); }

// The cycle of the force recursion y = e - d1 y1 - d2 y2 from the outputs
// w1, w2 with a constant input e: its length (0 when none of up to
// kMaxCycle frames) and its outputs y[0 ..].
int force_cycle(float e, float d1, float d2, float w1, float w2, float* y) {
  float a = w1, b = w2;
  for (int p = 1; p <= kMaxCycle; ++p) {
    const float next = e - d1 * a - d2 * b;
    y[p - 1] = next;
    b = a;
    a = next;
    if (same_bits(a, w1) && same_bits(b, w2))
      return p;
  }
  return 0;
}

// Replays the skipped stretches' draws through the noise filter (w1, w2:
// its outputs); none are left skipped.
void catch_up(t_kvf_mallet* m, float& w1, float& w2) {
  const int count = m->skipped_count;
  if (count == 0)
    return;
  m->skipped_count = 0;
  int64_t total = 0;
  for (int s = 0; s < count; ++s)
    total += m->skipped_draws[s];
  int first = 0, offset = 0;
  if (!m->skipped_whole || total > kCatchUpDraws) {
    int need = kCatchUpDraws;
    for (int s = count - 1; s >= 0; --s) {
      if (m->skipped_draws[s] >= need) {
        first = s;
        offset = m->skipped_draws[s] - need;
        break;
      }
      need -= m->skipped_draws[s];
    }
    w1 = w2 = 0.0f;
  }
  const float d1 = m->noise_den[1], d2 = m->noise_den[2];
  for (int s = first; s < count; ++s) {
    const int skip = s == first ? offset : 0;
    uint32_t state = kvf_rand_skip(m->skipped_state[s], static_cast<uint32_t>(skip));
    for (int k = skip; k < m->skipped_draws[s]; ++k) {
      const float y = noise_input(kvf_rand_step(state)) - d1 * w1 - d2 * w2;
      w2 = w1;
      w1 = y;
    }
  }
}

// A stretch of n draws can join the skipped ones: a slot is free, or the
// slots past the oldest, with it, still hold the draws a catch-up replays.
bool can_record(const t_kvf_mallet* m, int n) {
  if (m->skipped_count < kvf_mallet_skip_slots)
    return true;
  int64_t total = n;
  for (int s = 1; s < m->skipped_count; ++s)
    total += m->skipped_draws[s];
  return total >= kCatchUpDraws;
}

// Frames [k, end) of a force in its cycle y[0 .. p - 1] from (w1, w2):
// the output, the force state after them, the generator past their draws.
void skip_stretch(t_kvf_mallet* m, KvfRandDraws& draws, float* out, int k, int end, const float* y, int p,
                  const float num[3], float direct, float& w1, float& w2) {
  float force[kMaxCycle];
  for (int j = 0; j < p; ++j)
    force[j] = num[0] * y[j] + num[1] * y[(j + p - 1) % p] + num[2] * y[(j + 2 * p - 2) % p];
  const int n = end - k;
  // One cycle of the output, then copies of what is written so far (a
  // whole number of cycles) until the stretch is full.
  float* o = out + k;
  const int first = p < n ? p : n;
  for (int f = 0; f < first; ++f)
    o[f] = force[f] * direct;
  for (int done = first; done < n;) {
    const int copy = done < n - done ? done : n - done;
    std::memcpy(o + done, o, sizeof(float) * static_cast<size_t>(copy));
    done += copy;
  }
  w1 = y[(n - 1) % p];
  w2 = y[(n - 2 + p) % p]; // after one frame, the value before the stretch
  if (m->skipped_count == 0)
    m->skipped_whole = 1;
  if (m->skipped_count == kvf_mallet_skip_slots) {
    std::memmove(m->skipped_state, m->skipped_state + 1, sizeof(uint32_t) * (kvf_mallet_skip_slots - 1));
    std::memmove(m->skipped_draws, m->skipped_draws + 1, sizeof(int) * (kvf_mallet_skip_slots - 1));
    --m->skipped_count;
    m->skipped_whole = 0;
  }
  m->skipped_state[m->skipped_count] = draws.state();
  m->skipped_draws[m->skipped_count] = n;
  ++m->skipped_count;
  draws.skip(static_cast<uint32_t>(n));
}

void process_active(t_module* module, int frames, MalletVariant variant) {
  t_kvf_mallet* m = mallet(module);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr)
    return;
  if (frames > kBlockLength)
    frames = kBlockLength;
  const float* const in[5] = {nullptr, module_input_or_silence(module, 1), module_input_or_silence(module, 2),
                              module_input_or_silence(module, 3), module_input_or_silence(module, 4)};
  float level = m->noise_level;
  bool latched = m->latched != 0;
  float fw1 = m->force_state[0], fw2 = m->force_state[1];
  float nw1 = m->noise_state[0], nw2 = m->noise_state[1];
  KvfRandDraws draws;  // nothing else in the loop draws
  // Frames run in stretches between strikes: a frame that strikes (or asks
  // for a strike) runs alone, the frames after it up to the next strike in
  // a loop without calls, with the filters in registers.
  int i = 0;
  while (i < frames) {
    float impulse = kAntiDenormal;
    bool struck = false;
    const float x = in[1][i];
    if (x > kTriggerThreshold && !latched) {
      catch_up(m, nw1, nw2);
      strike(m, variant, in, i, false, &impulse, &level);
      struck = true;
      latched = true;
    } else if (x < kTriggerThreshold) {
      latched = false;
    }
    if (m->strike_request) {
      m->strike_request = 0;
      catch_up(m, nw1, nw2);
      strike(m, variant, in, i, true, &impulse, &level);
      struck = true;
    }
    // The frames after this one that strike nothing.
    int end = i + 1;
    // Runs of frames that change nothing, four at a time: at or above the
    // threshold while latched, not above it otherwise. A frame below it
    // ends the latch; one above it unlatched strikes.
    const float* gate = in[1];
    for (;;) {
      if (latched) {
        end += gate_run(gate + end, frames - end, kTriggerThreshold, true, true);
        if (end >= frames)
          break;
        if (gate[end] < kTriggerThreshold)
          latched = false;
        ++end;
        continue;
      }
      end += gate_run(gate + end, frames - end, kTriggerThreshold, false, false);
      break;
    }
    const float fn0 = m->force_num[0], fn1 = m->force_num[1], fn2 = m->force_num[2];
    const float fd1 = m->force_den[1], fd2 = m->force_den[2];
    const float nn0 = m->noise_num[0], nn1 = m->noise_num[1], nn2 = m->noise_num[2];
    const float nd1 = m->noise_den[1], nd2 = m->noise_den[2];
    const float l = level;
    const float direct = 1.0f - l;
    float cycle[kMaxCycle];
    // A stretch that strikes nothing, its force settled: after a skipped
    // stretch it is still in its cycle, and a stretch of any length goes on
    // skipping (a block cut short by a program change or a fade's end would
    // else catch the noise filter up, some thousand draws, in every voice);
    // else it may have reached one.
    if (!struck &&
        (m->skipped_count > 0 || (end - i >= kSkipFrames && std::fabs(fw1) < kSettled)) &&
        can_record(m, end - i)) {
      if (const int p = force_cycle(kAntiDenormal, fd1, fd2, fw1, fw2, cycle)) {
        skip_stretch(m, draws, out, i, end, cycle, p, m->force_num, direct, fw1, fw2);
        i = end;
        continue;
      }
    }
    catch_up(m, nw1, nw2);
    // Frame k with excitation e.
    auto frame = [&](int k, float e) {
      const float y = e - fd1 * fw1 - fd2 * fw2;
      const float force = fn0 * y + fn1 * fw1 + fn2 * fw2;
      fw2 = fw1;
      fw1 = y;

      const float yn = noise_input(draws.next()) - nd1 * nw1 - nd2 * nw2;
      const float noise = nn0 * yn + nn1 * nw1 + nn2 * nw2;
      nw2 = nw1;
      nw1 = yn;

      out[k] = force * (direct + l * noise);
    };
    frame(i, impulse);
    int k = i + 1;
    while (k < end) {
      const int stop = end - k < kCheckFrames ? end : k + kCheckFrames;
      for (; k < stop; ++k)
        frame(k, kAntiDenormal);
      if (end - k >= kSkipFrames && std::fabs(fw1) < kSettled && can_record(m, end - k)) {
        if (const int p = force_cycle(kAntiDenormal, fd1, fd2, fw1, fw2, cycle)) {
          skip_stretch(m, draws, out, k, end, cycle, p, m->force_num, direct, fw1, fw2);
          k = end;
        }
      }
    }
    i = end;
  }
  m->force_state[0] = fw1;
  m->force_state[1] = fw2;
  m->noise_state[0] = nw1;
  m->noise_state[1] = nw2;
  m->noise_level = level;
  m->latched = latched ? 1 : 0;
  // A strike past every number (a strength beyond all measure) would ring
  // on in the filters as NaN for good.
  clear_unless_finite(m->force_state[0], m->force_state[1]);
  clear_unless_finite(m->noise_state[0], m->noise_state[1]);
}

void process_idle(t_module* module) {
  t_kvf_mallet* m = mallet(module);
  if (!m->clear_pending)
    return;
  std::memset(m->force_state, 0, sizeof m->force_state);
  std::memset(m->noise_state, 0, sizeof m->noise_state);
  m->skipped_count = 0;
  m->latched = 0;
  if (float* out = module_output_buffer(module, 1))
    std::memset(out, 0, sizeof(float) * kBlockLength);
  m->clear_pending = 0;
}

// --- messages, state, reset ------------------------------------------------

void install_process(t_kvf_mallet* m, MalletVariant variant) {
  if (variant == mallet_variant_zv)
    m->module.process = m->on ? zv_mallet_process : zv_mallet_process_idle;
  else
    m->module.process = m->on ? kvf_mallet_process : kvf_mallet_process_idle;
}

void reset_mallet(t_module* module, MalletVariant variant) {
  t_kvf_mallet* m = mallet(module);
  m->latched = 0;
  m->clear_pending = 1;
  install_process(m, variant);
  design_noise(m, kvf_mallet_reset_q);
  std::memset(m->noise_state, 0, sizeof m->noise_state);
  m->skipped_count = 0;
  m->noise_dirty = 0;
  design_force(m, m->stiffness.value(), variant);
  std::memset(m->force_state, 0, sizeof m->force_state);
  m->strike_request = 0;
  m->noise_level = 0.0f;
}

// The message's value as a whole number: the int of kind 1, the float of
// kind 2 truncated toward zero; false for kinds that carry no number.
bool message_number(const t_message* message, int* value) {
  if (message->kind == MSG_POSITION_INT) {
    *value = message->value.i;
    return true;
  }
  if (message->kind == MSG_POSITION_FLOAT) {
    *value = parameter_trunc_int(message->value.f);
    return true;
  }
  return false;
}

int set_value(t_module* module, t_message* message, MalletVariant variant) {
  t_kvf_mallet* m = mallet(module);
  int value = 0;
  if (message == nullptr || !message_number(message, &value))
    return 0;
  if (Parameter* p = parameter_at(m, message->id)) {
    p->setPosition(value);
    if (message->id == 8 || message->id == 9)
      m->noise_dirty = 1;
  } else if (message->id == kvf_mallet_strike_id) {
    if (value == 1 && m->on)
      m->strike_request = 1;
  } else if (message->id == kvf_mallet_on_off_id) {
    m->on = value != 0 ? 1 : 0;
    install_process(m, variant);
    m->clear_pending = 1;
  }
  return 0;
}

int get_value(t_module* module, int id, t_message* out) {
  t_kvf_mallet* m = mallet(module);
  if (out == nullptr)
    return 1;
  out->kind = MSG_POSITION_INT;
  out->id = id;
  out->slot = module->slot_number;
  if (Parameter* p = parameter_at(m, id)) {
    int position = p->getPosition();
    out->value.i = position < 0 ? 0 : position > 127 ? 127 : position;
    return 0;
  }
  if (id == kvf_mallet_strike_id) {
    out->value.i = 0;
    return 0;
  }
  if (id == kvf_mallet_on_off_id) {
    out->value.i = m->on ? 1 : 0;
    return 0;
  }
  return 1;
}

void write_line(std::ostream& out, const char* indent, const char* key, const char* value) {
  std::string line = indent != nullptr ? indent : "";
  std::string field = std::string(" ") + key;
  if (field.size() < static_cast<size_t>(kKeyFieldWidth))
    field.append(kKeyFieldWidth - field.size(), ' ');
  line += field;
  line += value;
  line += '\n';
  out << line;
}

int save(t_module* module, std::ostream& out, const char* indent) {
  t_kvf_mallet* m = mallet(module);
  for (int id = 1; id <= kMalletParameterCount; ++id) {
    Parameter* p = parameter_at(m, id);
    char number[32];
    kvf_format_float(number, sizeof number, p->getValue());
    write_line(out, indent, p->getName(), number);
  }
  write_line(out, indent, "module_on_off", m->on ? "1" : "0");
  return 0;
}

// Reads key and value words up to the block's "}" (or the end of the text),
// then resets and, for a saveable module, reports its values to the GUI.
int load(t_module* module, std::istream& in, MalletVariant variant) {
  t_kvf_mallet* m = mallet(module);
  std::string key, value;
  while (!state_next_token(in)) {
    const int keyRead = state_read_word(in, key, kWordMax);
    if (keyRead == STATE_WORD_NONE)
      break;
    const int valueRead = state_read_word(in, value, kWordMax);
    if (valueRead == STATE_WORD_NONE)
      break;
    if (keyRead != STATE_WORD_OK || valueRead != STATE_WORD_OK)
      continue;  // a word too long for any key or value
    if (key == "module_on_off") {
      m->on = state_leading_int(value) != 0 ? 1 : 0;
      continue;
    }
    for (int id = 1; id <= kMalletParameterCount; ++id) {
      Parameter* p = parameter_at(m, id);
      if (key == p->getName()) {
        // "nan" or "inf" in a damaged text would make every later strike
        // feed NaN into the resonator downstream: such a value is skipped.
        const float number = static_cast<float>(parameter_text_number(value));
        if (std::isfinite(number))
          p->setValue(number);
        break;
      }
    }
  }
  reset_mallet(module, variant);
  if (module->save_flag && module->gui_writer != nullptr) {
    for (int id = 1; id <= kMalletParameterCount; ++id)
      module->gui_writer->postParameterValue(module, id);
    module->gui_writer->postParameterValue(module, kvf_mallet_on_off_id);
    module->gui_writer->postParameterValue(module, kvf_mallet_strike_id);
  }
  return 0;
}

void set_sample_rate(t_module* module, int rate) {
  // A rate that is not positive would leave the designs without meaning.
  if (rate > 0)
    mallet(module)->sample_rate = static_cast<float>(rate);
}

t_module* create(const char* line, MalletVariant variant) {
  float rate = 0.0f;
  t_kvf_mallet* m = new_object_from_line<t_kvf_mallet>(
      line, 4, 1, variant == mallet_variant_zv ? "zv_mallet" : "kvf_mallet", &rate);
  if (m == nullptr)
    return nullptr;
  t_module* module = &m->module;
  m->sample_rate = rate;

  t_record_slots zv{zv_mallet_tick, nullptr, zv_mallet_set_value, zv_mallet_get_value,
                    zv_mallet_save, zv_mallet_load, zv_mallet_set_sample_rate,
                    zv_mallet_reset};
  zv.snap = kvf_mallet_snap;
  t_record_slots kvf{kvf_mallet_tick, nullptr, kvf_mallet_set_value, kvf_mallet_get_value,
                     kvf_mallet_save, kvf_mallet_load, kvf_mallet_set_sample_rate,
                     kvf_mallet_reset};
  kvf.snap = kvf_mallet_snap;
  module_install_slots(module, variant == mallet_variant_zv ? zv : kvf);

  m->strenght.init(1, 0.001f, 1.0f, 0.1f, "strenght", 1);
  m->strenght_mod.init(2, -3.0f, 3.0f, 0.0f, "strenght_mod", 1);
  m->stiffness.init(3, 2.0f, 5000.0f, 500.0f, "stiffness", 1);
  m->force_type.init(4, 0.0f, 2.0f, 0.0f, "force_type", 1);
  m->stiffness_emphasis.init(5, 0.5f, 10.0f, 1.0f, "stiffness_emphasis", 1);
  m->stiffness_mod.init(6, -1.5f, 1.5f, 0.0f, "stiffness_mod", 1);
  m->noise_amount.init(7, -4.0f, 4.0f, 0.0f, "noise_amount", 1);
  m->noise_frequency.init(8, 250.0f, 25000.0f, kvf_mallet_contact_cutoff, "noise_frequency", 1);
  m->noise_type.init(9, 0.0f, 2.0f, 0.0f, "noise_type", 1);
  m->noise_emphasis.init(10, 0.5f, 10.0f, 1.0f, "noise_emphasis", 1);
  m->noise_amount_mod.init(11, -3.0f, 3.0f, 0.0f, "noise_amount_mod", 1);
  for (int id = 1; id <= kMalletParameterCount; ++id)
    module_register_parameter(module, parameter_at(m, id), 0);

  m->on = 1;
  reset_mallet(module, variant);
  return module;
}

}  // namespace

t_module* create_kvf_mallet(const char* line) { return create(line, mallet_variant_kvf); }
t_module* create_zv_mallet(const char* line) { return create(line, mallet_variant_zv); }

void kvf_mallet_tick(t_module*) {}
void kvf_mallet_process(t_module* module, int frames) { process_active(module, frames, mallet_variant_kvf); }
void kvf_mallet_process_idle(t_module* module, int) { process_idle(module); }
int kvf_mallet_set_value(t_module* module, t_message* message) {
  return set_value(module, message, mallet_variant_kvf);
}
int kvf_mallet_get_value(t_module* module, int id, t_message* out) { return get_value(module, id, out); }
int kvf_mallet_save(t_module* module, std::ostream& out, const char* indent) {
  return save(module, out, indent);
}
int kvf_mallet_load(t_module* module, std::istream& in) { return load(module, in, mallet_variant_kvf); }
void kvf_mallet_set_sample_rate(t_module* module, int rate) { set_sample_rate(module, rate); }
void kvf_mallet_reset(t_module* module) { reset_mallet(module, mallet_variant_kvf); }
// Nothing of the mallet glides: a strike designs its pulse and noise filter
// from the values of that moment. The latch of a key still held, the
// filters' memories and a waiting strike stay.
void kvf_mallet_snap(t_module*) {}

void zv_mallet_tick(t_module*) {}
void zv_mallet_process(t_module* module, int frames) { process_active(module, frames, mallet_variant_zv); }
void zv_mallet_process_idle(t_module* module, int) { process_idle(module); }
int zv_mallet_set_value(t_module* module, t_message* message) {
  return set_value(module, message, mallet_variant_zv);
}
int zv_mallet_get_value(t_module* module, int id, t_message* out) { return get_value(module, id, out); }
int zv_mallet_save(t_module* module, std::ostream& out, const char* indent) {
  return save(module, out, indent);
}
int zv_mallet_load(t_module* module, std::istream& in) { return load(module, in, mallet_variant_zv); }
void zv_mallet_set_sample_rate(t_module* module, int rate) { set_sample_rate(module, rate); }
void zv_mallet_reset(t_module* module) { reset_mallet(module, mallet_variant_zv); }
