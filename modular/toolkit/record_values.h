// Value messages of the record-based modules: what a set_value message
// carries and how a get_value answer is filled.
//
// Value messages carry a controller position, an int (kind 1) or a float
// 0..127 (kind 2); some types also take a plain value (kind 7). get_value
// answers with kind 1, the asked id, the module's slot number and a whole
// position 0..127.
#pragma once

#include "modular/module.h"

// The controller position of a kind-1 or kind-2 message; false, with
// *position untouched, for other kinds and a null message.
bool message_position(const t_message* message, float* position);

// The same for types that keep positions within the controller range: false
// as well for a position that is not a number; positions beyond 0..127 are
// held at its ends.
bool message_position_in_range(const t_message* message, float* position);

// The whole position of a kind-1 message, or of a kind-2 message truncated
// toward zero (held within the int range); false, with *value untouched,
// for other kinds, a null message and a position that is not a number.
bool message_whole_position(const t_message* message, int* value);

// The number any value message carries: the int of kind 1, the float of
// kinds 2 and 7, and 0 for other kinds and a null message.
float message_number(const t_message* message);

// Kind 1, id and the module's slot number: the head of every get_value
// answer.
void answer_header(const t_module* module, int id, t_message* out);

// A get_value answer for an id the module answers: kind 1, id, slot number
// and position truncated toward zero and held within 0..127 (not-a-number
// gives 0). Answers 0.
int answer_position(const t_module* module, int id, t_message* out, double position);

// A get_value answer for an id the module does not answer: kind 1, id, slot
// number and the value 0. Answers 1.
int answer_unknown(const t_module* module, int id, t_message* out);

// The set_sample_rate slot of a record whose only rate-dependent field is its
// float `sample_rate`.
template <class Record>
void store_sample_rate(t_module* m, int rate) {
  reinterpret_cast<Record*>(m)->sample_rate = static_cast<float>(rate);
}

// A parameter object's value held within its range, not-a-number reading as
// the bottom of it: for process code whose indices, lengths or loop gains
// must stay defined whatever positions (past 127) or plain values messages
// and state texts gave the parameter. P has value(), lower and upper
// (Parameter_T does).
template <class P>
float bounded_value(const P& p) {
  const float v = p.value();
  if (!(v >= p.lower))
    return p.lower;
  return v > p.upper ? p.upper : v;
}
