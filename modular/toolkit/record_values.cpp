/*
 * Turns value messages into plain numbers and fills the answers to value queries. The bounded
 * reader and the whole reader both start from message_position, which does the null and kind tests
 * for them, and both answer functions start from answer_header, which leaves the value for them to
 * set.
 */
#include "modular/toolkit/record_values.h"

#include <cmath>

bool message_position(const t_message* message, float* position) {
  if (!message)
    return false;
  if (message->kind == MSG_POSITION_INT) {
    *position = static_cast<float>(message->value.i);
    return true;
  }
  if (message->kind == MSG_POSITION_FLOAT) {
    *position = message->value.f;
    return true;
  }
  return false;
}

bool message_position_in_range(const t_message* message, float* position) {
  float x;
  // Reading into a local keeps the caller's *position untouched when the number turns out to be
  // NaN.
  if (!message_position(message, &x) || std::isnan(x))
    return false;
  *position = x < 0.0f ? 0.0f : (x > 127.0f ? 127.0f : x);
  return true;
}

bool message_whole_position(const t_message* message, int* value) {
  float x;
  if (!message_position(message, &x) || std::isnan(x))
    return false;
  // The int is taken again from the message because x loses digits beyond 2^24: 16777217 would
  // come back as 16777216.
  if (message->kind == MSG_POSITION_INT)
    *value = message->value.i;
  else if (x >= 2147483520.0f) // the largest float below 2^31
    *value = 2147483520;
  else if (x <= -2147483648.0f)
    *value = -2147483647 - 1;
  else
    *value = static_cast<int>(x);
  return true;
}

float message_number(const t_message* message) {
  if (!message)
    return 0.0f;
  switch (message->kind) {
  case MSG_POSITION_INT:
    return static_cast<float>(message->value.i);
  case MSG_POSITION_FLOAT:
  // A plain value counts as a number here, though message_position refuses it.
  case MSG_VALUE:
    return message->value.f;
  default:
    return 0.0f;
  }
}

void answer_header(const t_module* module, int id, t_message* out) {
  out->kind = MSG_POSITION_INT;
  out->id = id;
  out->slot = module->slot_number;
}

int answer_position(const t_module* module, int id, t_message* out, double position) {
  answer_header(module, id, out);
  // Compared before any conversion: a float beyond the int range (or NaN)
  // must not reach the truncation.
  if (!(position > 0.0))
    out->value.i = 0;
  else if (position >= 127.0)
    out->value.i = 127;
  else
    out->value.i = static_cast<int>(position);
  return 0;
}

int answer_unknown(const t_module* module, int id, t_message* out) {
  answer_header(module, id, out);
  out->value.i = 0;
  return 1;
}
