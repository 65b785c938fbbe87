// State text and GUI reports shared by the simple exciters (mallet,
// mallet_wz4, plectre, noise_mallet): keys "cutoff" (the stiffness),
// "strength" and "mod1" .. "modN" in 14-character fields, words of at most
// 127 characters, and after a load the reports of ids 1, 2 and 4 .. 3 + N.
#pragma once

#include <cmath>
#include <cstddef>
#include <iosfwd>

#include "modular/module.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"

struct t_exciter_fields {
  float* stiffness;
  float* strength;
  float* mods;
  int mod_count; // 1 .. 3
};

// Reads "rate block stiffness strength name" into fields and allocates a
// zeroed record of `size` bytes with `inputs` inputs, one output and the
// type id; null when the line lacks a field, its rate is not positive or
// memory runs out.
t_module* exciter_record_new(const char* line, std::size_t size, int inputs, const char* type_id,
                             t_values_line* fields);

int exciter_state_save(const t_exciter_fields& fields, std::ostream& out, const char* indent);

// Reads up to the block's "}" or the end of the text (non-finite values are
// skipped, finite ones kept as they are), then, for a saveable module,
// reports its values to its GUI queue writer when it has one.
int exciter_state_load(t_module* module, const t_exciter_fields& fields, std::istream& in);

// The save and load callbacks of an exciter whose state fields Fields
// gives.
template <t_exciter_fields (*Fields)(t_module*)>
int exciter_save(t_module* module, std::ostream& out, const char* indent) {
  return exciter_state_save(Fields(module), out, indent);
}
template <t_exciter_fields (*Fields)(t_module*)>
int exciter_load(t_module* module, std::istream& in) {
  return exciter_state_load(module, Fields(module), in);
}

// A new exciter record of type T (fields sample_rate, stiffness and
// strength) from the creation line "rate block stiffness strength name";
// null when the line is bad or memory runs out.
template <class T>
T* exciter_new(const char* line, int inputs, const char* type_id) {
  t_values_line fields;
  t_module* module = exciter_record_new(line, sizeof(T), inputs, type_id, &fields);
  if (module == nullptr)
    return nullptr;
  T* record = reinterpret_cast<T*>(module);
  record->sample_rate = fields.sample_rate;
  record->stiffness = fields.values[0];
  record->strength = fields.values[1];
  return record;
}

// The ports of one process call: the output (null: nothing to do), the
// trigger (input 1) and the modulations (inputs 2 ..; silence where none
// is connected, null past the module's inputs), and the frames, at most a
// block.
struct t_exciter_block {
  float* out;
  const float* trig;
  const float* mod[3];
  int frames;
};

t_exciter_block exciter_block(t_module* module, int frames, int inputs);

// A rate that is positive into record->sample_rate and its log2 into
// record->log2_rate; false (nothing changed) for any other.
template <class T>
bool exciter_take_rate(T* record, int rate) {
  if (rate <= 0)
    return false;  // a rate that is not positive would leave every design undefined
  record->sample_rate = static_cast<float>(rate);
  record->log2_rate = std::log2(record->sample_rate);
  return true;
}

// A modulation amount from its controller position (exponential, 0 at
// position 0, 1 at about 64), evaluated in double and stored as float: the
// reported positions depend on it; and the position reported back for it.
inline float exciter_mod_amount(float position) {
  return static_cast<float>((std::exp(position * 0.02166084939) - 1.0) * 0.3333333333);
}
inline double exciter_mod_position(float amount) {
  return std::log(3.0000000003 * amount + 1.0) * 46.166241313771494;
}

// The value callbacks of a mallet-like exciter record T (field
// trig_request). A message's position is that of kinds 1 and 2, 0 for any
// other kind; id 3 with a position other than 0 asks for a strike at the
// next block, any other id goes to Set(record, id, position). A request is
// answered with the position Position(module, record, id, &position) gives,
// or as unknown where it returns false.
template <class T, void (*Set)(T*, int, float)>
int exciter_set_value(t_module* module, t_message* message) {
  if (message == nullptr)
    return 0;
  float v = 0.0f;
  message_position(message, &v);
  T* record = reinterpret_cast<T*>(module);
  if (message->id == 3) {
    if (v != 0.0f)
      record->trig_request = 1;
  } else {
    Set(record, message->id, v);
  }
  return 0;
}
template <class T, bool (*Position)(t_module*, const T*, int, double*)>
int exciter_get_value(t_module* module, int id, t_message* out) {
  if (out == nullptr)
    return 1;
  double position = 0.0;
  if (!Position(module, reinterpret_cast<const T*>(module), id, &position))
    return answer_unknown(module, id, out);
  return answer_position(module, id, out, position);
}
