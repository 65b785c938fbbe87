/*
 * Parses a module's creation line, skips a state block nobody needs, and turns a message into a
 * float, falling back to defaults or 0 on unusable input.
 */
#include "modules/midi/record_module.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/state_text.h"
#include "platform/locale_numbers.h"

t_creation_line read_creation_line(const char* line) {
  t_creation_line c{};
  c.sample_rate = 44100.0f;
  CreationLineReader in(line);
  const char* rate_word = in.skip_word();
  if (!rate_word)
    return c;
  float rate = 0.0f;
  // A zero, negative, infinite or unparsable rate keeps 44100, and the later fields are still
  // read.
  if (kvf_parse_float(rate_word, &rate) && rate > 0.0f && std::isfinite(rate))
    c.sample_rate = rate;
  // Fields are positional: without a block size the name stays zeroed.
  if (in.read_int(&c.block_size))
    in.read_word(c.name, sizeof c.name);
  return c;
}

int module_skip_state_block(t_module*, std::istream& in) {
  std::string word;
  while (!state_next_token(in)) {
    // Ends the loop when the text yields no further word.
    if (state_read_word(in, word, STATE_VALUE_MAX) == STATE_WORD_NONE)
      break;
  }
  return 0;
}

float message_number(const t_message* message) {
  if (!message)
    return 0.0f;
  switch (message->kind) {
  case MSG_POSITION_INT:
    // Magnitudes above 2^24 may round: 16777217 becomes 16777216.
    return static_cast<float>(message->value.i);
  case MSG_POSITION_FLOAT:
  case MSG_VALUE:
    return message->value.f;
  default:
    return 0.0f;
  }
}
