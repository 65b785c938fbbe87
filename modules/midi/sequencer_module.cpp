/*
 * Parses a creation line into rate and name; the block size is read only to reach the name behind
 * it.
 */
#include "modules/midi/sequencer_module.h"

bool seq_read_creation_line(const char* line, t_seq_creation* out) {
  CreationLineReader in(line);
  float rate = 0.0f;
  if (!in.read_float(&rate) || !(rate > 0.0f) || !std::isfinite(rate))
    return false;
  out->rate = rate;
  out->name[0] = '\0';
  int block = 0;
  if (in.read_int(&block))
    in.read_word(out->name, sizeof out->name);
  return true;
}
