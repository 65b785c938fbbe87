#include "modules/midi/record_module.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <istream>
#include <sstream>
#include <string>

#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "platform/locale_numbers.h"

t_creation_line read_creation_line(const char* line, bool with_extra) {
  t_creation_line c{};
  c.sample_rate = 44100.0f;
  std::istringstream in(line ? line : "");
  kvf_imbue_classic(in);
  std::string word;
  float rate = 0.0f;
  if (in >> word && kvf_parse_float(word.c_str(), &rate) && rate > 0.0f && std::isfinite(rate))
    c.sample_rate = rate;
  in >> c.block_size;
  if (with_extra)
    in >> c.extra;
  if (!in)
    return c;
  in >> std::setw(sizeof c.name) >> c.name;
  return c;
}

t_module* new_module_record(std::size_t size, int n_inputs, int n_outputs, const char* type_id,
                            const char* name) {
  if (size < sizeof(t_module))
    size = sizeof(t_module);
  t_module* m = static_cast<t_module*>(std::calloc(1, size));
  if (!m)
    return nullptr;
  module_init(m, n_inputs, n_outputs);
  m->type_id = strdup(type_id ? type_id : "");
  m->name = strdup(name ? name : "");
  if (!m->type_id || !m->name || !m->parameters) {
    module_free_tree(m);
    return nullptr;
  }
  return m;
}

int module_skip_state_block(t_module*, std::istream& in) {
  std::string word;
  while (!state_next_token(in)) {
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
    return static_cast<float>(message->value.i);
  case MSG_POSITION_FLOAT:
  case MSG_VALUE:
    return message->value.f;
  default:
    return 0.0f;
  }
}
