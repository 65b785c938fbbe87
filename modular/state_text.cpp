/*
 * Turns a module tree into nested brace blocks and loads such text back, taking characters
 * straight from the stream buffer. Writing recurses over children and siblings and calls each
 * module's save slot for its own lines. Reading alternates between two layers: the block reader
 * takes a header up to and including "{", picks the module and calls its load slot, and the
 * default load slot of a container goes back into the block reader for its children. A load slot
 * has to consume its body through the closing "}", or the next header is read from the wrong
 * place. Failures travel in the stream itself, as its eof and fail bits and a private mark for
 * over-long words.
 */
#include "modular/state_text.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_names.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter.h"
#include "platform/locale_numbers.h"

namespace {

// Per-stream words: whether a word was too long during the current reading,
// and how deep state_read_tree calls are nested on the stream.
int bad_word_slot() {
  // xalloc hands out an index for the whole process, so it is asked for once; the word behind it
  // starts at 0 on every stream.
  static const int slot = std::ios_base::xalloc();
  return slot;
}

int reading_depth_slot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

// Counts one more state_read_tree level on the stream for its lifetime; the
// outermost level starts with a clean bad-word mark.
class ReadingLevel {
public:
  explicit ReadingLevel(std::istream& in) : in_(in) {
    // The post-increment yields the depth before this level, so only the outermost reading clears
    // the mark and a nested one keeps what was found before it.
    if (in_.iword(reading_depth_slot())++ == 0)
      in_.iword(bad_word_slot()) = 0;
  }
  // Running in the destructor, the decrement happens on every way out, so the next separate
  // reading of the same stream counts as outermost again.
  ~ReadingLevel() { --in_.iword(reading_depth_slot()); }
  // A copy would lower the depth a second time when destroyed.
  ReadingLevel(const ReadingLevel&) = delete;
  ReadingLevel& operator=(const ReadingLevel&) = delete;

  bool outermost() { return in_.iword(reading_depth_slot()) == 1; }
  bool badWordSeen() { return in_.iword(bad_word_slot()) != 0; }

private:
  std::istream& in_;
};

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Leaves out '\n', unlike is_space, so that a loader can tell an empty value from one that follows
// on the same line.
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next character without taking it; EOF (and the end mark on the stream)
// at the end of the text or when the stream can no longer be read.
int peek_char(std::istream& in) {
  // Any state bit, a fail bit included, reads as the end of the text from here on. This is what
  // stops the loops of all callers after a failure.
  if (!in.good())
    return EOF;
  // sgetc answers bytes as non-negative values, so no byte of the text can be mistaken for EOF. It
  // does not touch the stream state, hence the explicit end mark below.
  const int c = in.rdbuf()->sgetc();
  if (c == EOF)
    in.setstate(std::ios_base::eofbit);
  return c;
}

// Skips characters for which skip(c) holds.
template <class Skip> void skip_chars(std::istream& in, Skip skip) {
  for (int c = peek_char(in); c != EOF && skip(c); c = peek_char(in))
    in.rdbuf()->sbumpc();
}

// Reads a word whose first character is the next one (no skipping).
int read_word_here(std::istream& in, std::string& word, unsigned max_length) {
  // Characters past max_length are counted and consumed but not stored, so memory stays bounded
  // and the next read starts after the word. A word ends only at white space or the end of the
  // text: "gain}" is one word.
  word.clear();
  size_t length = 0;
  for (int c = peek_char(in); c != EOF && !is_space(c); c = peek_char(in)) {
    if (length < max_length)
      word.push_back(static_cast<char>(c));
    ++length;
    in.rdbuf()->sbumpc();
  }
  if (length == 0) {
    // A word that ends exactly at the end of the text is still STATE_WORD_OK with only the eof bit
    // set; the fail bit is added when there was no word at all.
    if (in.eof())
      in.setstate(std::ios_base::failbit);
    return STATE_WORD_NONE;
  }
  if (length > max_length) {
    word.clear();
    // Only a mark, not a fail bit: reading goes on with the following text and the failure is
    // answered at the end.
    in.iword(bad_word_slot()) = 1;
    return STATE_WORD_TOO_LONG;
  }
  return STATE_WORD_OK;
}

} // namespace

bool state_read_int(std::istream& in, int* value) {
  state_skip_space(in);
  int c = peek_char(in);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.rdbuf()->sbumpc();
    c = peek_char(in);
  }
  long long magnitude = 0;
  bool digits = false;
  bool overflow = false;
  for (; c >= '0' && c <= '9'; c = peek_char(in)) {
    digits = true;
    // Accumulation stops once the value is past the int range, so a long run of digits cannot
    // overflow the long long, while the rest of the digits is still consumed.
    if (magnitude <= static_cast<long long>(INT_MAX) + 1)
      magnitude = magnitude * 10 + (c - '0');
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is an
    // overflow. On failure *value is left unchanged.
    if (magnitude > static_cast<long long>(INT_MAX) + (negative ? 1 : 0))
      overflow = true;
    in.rdbuf()->sbumpc();
  }
  if (!digits || overflow) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

int state_leading_int(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t')
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    // Stops growing at 2^32, which is beyond both int limits, so the clamp below still sees an
    // out-of-range value. "99999999999" stops at 9999999999 and answers 2147483647.
    if (value < 4294967296LL)
      value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative)
    value = -value;
  if (value > 2147483647LL)
    return 2147483647;
  if (value < -2147483648LL)
    return -2147483647 - 1;
  return static_cast<int>(value);
}

bool state_read_float(std::istream& in, float* value) {
  std::string word;
  const char* end = nullptr;
  float number = 0.0f;
  // The whole word has to be a number: "0.5x" is consumed and fails because parsing ends before
  // the terminator. *value is written only on success.
  if (state_read_word(in, word, STATE_HEADER_WORD_MAX) != STATE_WORD_OK ||
      !kvf_parse_float(word.c_str(), &number, &end) || *end != '\0') {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  *value = number;
  return true;
}

namespace {

const char* plain_name(const char* name) {
  return module_name_has_uid_prefix(name) ? name + MODULE_UID_PREFIX_LENGTH : name;
}

const char* text_or_null_word(const char* text) { return text ? text : "(null)"; }

// The lookup walk shared by both finders: the sibling chain of first, then the
// chain of the last module's children, and so on down.
template <class Equal> t_module* find_along_chains(t_module* first, Equal equal) {
  // Goes down only from the last sibling of a chain. With siblings a and b that both have
  // children, the order is a, b, then the children of b; those of a are not visited.
  for (t_module* m = first; m; m = m->next_sibling ? m->next_sibling : m->first_child)
    if (equal(m->name))
      return m;
  return nullptr;
}

// Reports the parameters of a saveable module with a GUI writer: all of them
// (PARAM_REPORT_TEXT ones as display text), or with text_only those flagged
// PARAM_REPORT_TEXT only.
void report_parameters(t_module* module, bool text_only = false) {
  if (!module->save_flag || !module->gui_writer || !module->parameters)
    return;
  for (t_parameter_node* node = module->parameters->first; node; node = node->next) {
    Parameter* parameter = node->parameter;
    if (!parameter)
      continue;
    const int id = parameter->getId();
    if (node->flags & PARAM_REPORT_TEXT)
      module_gui_post_string(module->gui_writer, module, id,
                             parameter->getDisplayText().c_str());
    else if (!text_only)
      module_gui_post_parameter_value(module->gui_writer, module, id);
  }
}

int read_blocks(t_module* first, std::istream& in, bool by_name) {
  // Declared outside the loop because a header without "version" reuses the number of the block
  // before it.
  int version = 1;
  std::string type_id;
  std::string name;
  std::string word;
  for (;;) {
    state_skip_space(in);
    const int c = peek_char(in);
    // The "}" stays unread because it belongs to the enclosing container, whose load slot consumes
    // it.
    if (c == EOF || c == '}')
      return 0;

    // Only a missing word ends the reading here. An over-long one leaves type_id empty, which can
    // still be matched by instance name, and the mark on the stream turns the final answer into
    // -1.
    if (state_read_word(in, type_id, STATE_HEADER_WORD_MAX) == STATE_WORD_NONE)
      return -1;
    const int name_read = state_read_word(in, name, STATE_HEADER_WORD_MAX);
    if (name_read == STATE_WORD_NONE)
      return -1;
    if (state_read_word(in, word, STATE_HEADER_WORD_MAX) == STATE_WORD_NONE)
      return -1;
    // Without this part the third word is already the "{", so in both forms the stream now stands
    // at the start of the body.
    if (word == "version") {
      if (!state_read_int(in, &version))
        return -1;
      // Normally "{"; not compared.
      if (state_read_word(in, word, STATE_HEADER_WORD_MAX) == STATE_WORD_NONE)
        return -1;
    }

    t_module* module = first;
    if (by_name) {
      module = nullptr;
      // An over-long instance name was emptied by the reader, so it is not looked up and its block
      // is skipped.
      if (name_read == STATE_WORD_OK) {
        module = module_find_in_tree(first, name.c_str());
        if (!module)
          module = module_find_by_name_prefixed(first, name.c_str());
      }
    }

    // The "{" has already been taken, so a block nobody loads still has to be consumed to its
    // matching "}" before the next header can be read.
    if (!module || !module->save_flag || (module->keep_state && module->load_filter)) {
      if (!state_skip_block(in))
        return -1;
    } else {
      module_load_block(module, in, type_id.c_str(), version);
      if (!in.good())
        return -1; // the text ended inside the block
    }
  }
}

} // namespace

void state_skip_space(std::istream& in) { skip_chars(in, is_space); }

int state_read_word(std::istream& in, std::string& word, unsigned max_length) {
  state_skip_space(in);
  return read_word_here(in, word, max_length);
}

bool state_next_token(std::istream& in) {
  state_skip_space(in);
  const int c = peek_char(in);
  if (c == EOF)
    return true; // the text ended: no key-value loop may go on
  if (c != '}')
    return false;
  // Taking the brace through the buffer leaves the stream good even at the very end of the text.
  // read_blocks relies on this to tell a closed block from a truncated one.
  in.rdbuf()->sbumpc();
  return true;
}

bool state_skip_block(std::istream& in) {
  // Starts at 1 for the brace already read: for "a { b } }" the depth goes 2, 1, 0. Braces inside
  // words count as well.
  long long depth = 1;
  for (;;) {
    const int c = peek_char(in);
    if (c == EOF)
      return false;
    in.rdbuf()->sbumpc();
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      break;
    }
  }
  // The line end after the closing brace.
  const int c = in.good() ? in.rdbuf()->sgetc() : EOF;
  if (c != EOF && is_space(c))
    in.rdbuf()->sbumpc();
  return true;
}

void module_set_load_version(t_module* module, const char* type_id, int version) {
  if (!module)
    return;
  // A missing type id on either side counts as a different type. For a module of version 3, a
  // matching block of version 2 gives 2, while one of version 5 gives 3.
  const bool same_type = module->type_id && type_id && std::strcmp(module->type_id, type_id) == 0;
  module->state_version = same_type && module->version >= version ? version : module->version;
}

void module_load_block(t_module* module, std::istream& in, const char* type_id, int version) {
  if (!module)
    return;
  // Voice copies re-read the block from here.
  const std::streampos start = module->slaves ? in.tellg() : std::streampos(-1);
  // Has to come before the load slot, which can then consult state_version to interpret the text.
  module_set_load_version(module, type_id, version);
  if (module->load)
    module->load(module, in);
  // Reached without voice copies, or when the stream cannot tell its position; in the second case
  // only the master is loaded.
  if (start == std::streampos(-1))
    return;
  for (t_module_node* node = module->slaves; node; node = node->next) {
    t_module* copy = node->module;
    if (!copy)
      continue;
    // The previous reader may have left the eof or fail bit set, and seekg does nothing on a
    // failed stream.
    in.clear();
    in.seekg(start);
    module_set_load_version(copy, type_id, version);
    if (copy->load)
      copy->load(copy, in);
  }
}

int state_write_tree(t_module* first, std::ostream& out, const char* indent) {
  if (!indent)
    indent = "";
  // Never empty, so the recursive calls write whole sibling chains; an empty indent is what marks
  // the outermost level.
  const std::string child_indent = std::string(indent) + "  ";
  for (t_module* m = first; m; m = m->next_sibling) {
    if (m->save_flag) {
      // std::to_string keeps a locale set on the stream from putting digit grouping into the
      // version, which state_read_int could not read back.
      out << indent << text_or_null_word(m->type_id) << ' ' << text_or_null_word(m->name)
          << " version " << std::to_string(m->version) << '\n';
      out << indent << "{\n";
      if (m->save)
        m->save(m, out, child_indent.c_str());
      if (m->first_child)
        state_write_tree(m->first_child, out, child_indent.c_str());
      out << indent << "}\n";
    }
    if (indent[0] == '\0')
      break; // the outermost level holds the given module only
  }
  return 0;
}

int state_read_tree(t_module* first, std::istream& in, bool by_name) {
  // Has to exist before any block is read, since loading a container calls this function again on
  // the same stream. Only the outermost call judges the bad-word mark and a stray "}"; for a
  // nested call that brace is the normal end.
  ReadingLevel level(in);
  int result = read_blocks(first, in, by_name);
  // At the outermost level no block is open that a "}" could close.
  if (level.outermost() && (level.badWordSeen() || (result == 0 && peek_char(in) == '}')))
    result = -1;
  return result;
}

t_module* module_find_in_tree(t_module* first, const char* name) {
  return find_along_chains(first, [name](const char* own) { return module_name_equals(own, name); });
}

t_module* module_find_by_name_prefixed(t_module* first, const char* name) {
  if (!name)
    return nullptr;
  const char* wanted = plain_name(name);
  // Modules without a name are passed over, and both sides lose their prefix, so names that differ
  // only in it match. The first match along the walk wins.
  return find_along_chains(first, [wanted](const char* own) {
    return own && std::strcmp(plain_name(own), wanted) == 0;
  });
}

int module_default_save(t_module* module, std::ostream& out, const char* indent) {
  if (!module || !module->parameters)
    return 0;
  if (!indent)
    indent = "";
  for (t_parameter_node* node = module->parameters->first; node; node = node->next) {
    Parameter* parameter = node->parameter;
    if (!parameter || (node->flags & PARAM_NO_SAVE))
      continue;
    const char* name = parameter->getName();
    // The reader takes the first word of a line as the key, so a line without a name would have
    // its value taken for one.
    if (!name || !name[0])
      continue;
    out << indent << ' ' << name << ' ' << parameter->getValueText() << '\n';
  }
  return 0;
}

int module_default_load(t_module* module, std::istream& in) {
  if (!module)
    return 0;
  // The nested answer can be dropped: each -1 of a nested reading leaves the stream not good,
  // which the enclosing block reader checks after this slot returns.
  if (module->first_child) {
    state_read_tree(module->first_child, in, true);
    state_next_token(in); // the container's own "}"
    return 0;
  }

  std::string key;
  std::string value;
  while (!state_next_token(in)) {
    const int key_read = state_read_word(in, key, STATE_KEY_MAX);
    if (key_read == STATE_WORD_NONE)
      break;
    // The value is the rest of the key's line: a parameter whose value text
    // is empty writes nothing after its name.
    skip_chars(in, is_blank);
    value.clear();
    int value_read = STATE_WORD_OK;
    const int next = peek_char(in);
    if (next == EOF)
      break; // the text ended after the key
    // The line end is left for state_next_token to skip. A line with only a key thus gives an
    // empty value instead of taking the next line's key.
    if (next != '\n')
      value_read = read_word_here(in, value, STATE_VALUE_MAX);
    // Both words are already consumed, so passing over the pair keeps the reader in step with the
    // lines.
    if (key_read != STATE_WORD_OK || value_read == STATE_WORD_TOO_LONG)
      continue;

    t_parameter_node* node = module_find_parameter_node_by_name(module, key.c_str());
    if (!node || (node->flags & PARAM_NO_LOAD) ||
        ((node->flags & PARAM_KEEP_ON_LOAD) && module->load_filter))
      continue;
    node->parameter->setValueText(value);
    // Called after each value is stored, in the order of the text, so the slot may see later
    // parameters still at their old values.
    if (module->changed)
      module->changed(module, node->parameter->getId(), PARAM_CHANGED_FROM_TEXT);
  }
  // Done once after the loop, so the GUI gets the final values, including any adjustment made by
  // the changed slot. It also runs when the text ended early.
  report_parameters(module);
  return 0;
}

int module_apply_settings(t_module* module,
                          const std::vector<std::pair<std::string, std::string>>& settings) {
  if (!module)
    return 0;
  int result = 1;
  for (const auto& setting : settings) {
    t_parameter_node* node = module_find_parameter_node_by_name(module, setting.first.c_str());
    // An unmatched or empty name lowers the result but does not stop the list: with an unknown
    // second name out of three, the first and third are applied and the answer is 0.
    if (!node || !node->parameter || setting.first.empty()) {
      result = 0;
      continue;
    }
    node->parameter->setValueText(setting.second);
    if (module->changed)
      module->changed(module, node->parameter->getId(), PARAM_CHANGED_FROM_TEXT);
  }
  report_parameters(module, true);
  return result;
}

int module_save_id_values(t_module* module, std::ostream& out, const char* indent) {
  if (!module)
    return 0;
  if (!indent)
    indent = "";
  // Valid only for a module that is embedded in a t_id_value_module, as its first field.
  const t_id_value_module* record = reinterpret_cast<const t_id_value_module*>(module);
  for (const auto& entry : record->values)
    out << indent << ' ' << std::to_string(entry.first) << ' '
        << kvf_float_to_string(entry.second, 6) << '\n';
  return 0;
}

int module_load_id_values(t_module* module, std::istream& in) {
  if (!module)
    return 0;
  while (!state_next_token(in)) {
    int id = 0;
    float value = 0.0f;
    // When the id cannot be read, the value is not tried. The fail bit set by either reader also
    // makes the enclosing block reader stop with -1.
    if (!state_read_int(in, &id) || !state_read_float(in, &value))
      break; // the stream is marked failed
    t_message message{};
    message.kind = MSG_POSITION_FLOAT;
    message.id = id;
    message.slot = 0;
    message.value.f = value;
    message.free_text = 0;
    // The table is not written here; values reach the module only through this slot. Without one
    // the pairs are still consumed up to the "}".
    if (module->set_value)
      module->set_value(module, &message);
  }
  return 0;
}
