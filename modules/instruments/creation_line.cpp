/*
 * Both readers parse into locals and copy rate, block and value out only after the whole line has
 * passed, so a failed read leaves those three as they were.
 */
#include "modules/instruments/creation_line.h"

#include <cmath>

#include "modular/record_creation.h"

bool read_rate_block_name(const char* line, float* rate, int* block, char* name) {
  CreationLineReader in(line);
  float r = 0.0f;
  int b = 0;
  // The negated comparison also rejects a NaN rate, which r <= 0 would let through.
  if (!in.read_float(&r) || !(r > 0.0f) || !std::isfinite(r))
    return false;
  if (!in.read_int(&b) || !in.read_word(name, kInstanceNameMax + 1))
    return false;
  *rate = r;
  *block = b;
  return true;
}

bool read_rate_block_value_name(const char* line, bool integer, float* rate, int* block,
                                float* value, char* name) {
  CreationLineReader in(line);
  float r = 0.0f;
  int b = 0;
  if (!in.read_float(&r) || !(r > 0.0f) || !std::isfinite(r) || !in.read_int(&b))
    return false;
  // The third word is the value only when it is a number through to its end.
  float v = 0.0f;
  bool numeric = false;
  // Probing advances a copy, so a word that proves not to be a number is still there for in to
  // read as the name.
  CreationLineReader number = in;
  if (integer) {
    int i = 0;
    CreationLineReader probe = in;
    numeric = probe.read_int(&i) && probe.at_word_end();
    if (numeric) {
      v = static_cast<float>(i);
      number = probe;
    }
  } else {
    CreationLineReader probe = in;
    numeric = probe.read_float(&v) && probe.at_word_end() && std::isfinite(v);
    if (numeric)
      number = probe;
  }
  if (numeric) {
    // "44100 64 5" fails here: 5 became the value and no name follows.
    if (!number.read_word(name, kInstanceNameMax + 1))
      return false;
  } else {
    // A rejected probe can leave a number in v, such as 3 from "3rd".
    v = 0.0f;
    if (!in.read_word(name, kInstanceNameMax + 1))
      return false;
  }
  *rate = r;
  *block = b;
  *value = v;
  return true;
}
