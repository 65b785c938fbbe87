/*
 * Writes and reads the key lines of a module's state block. The writers end in state_write_key,
 * one flushed line per key. The loaders pull words until the closing brace or the end of the text
 * and pass them through state_value_float, which refuses what is not finite, so that a field or
 * ramp keeps the value it had. The stream position is what the readers share: a loader has to take
 * the brace too, since the text behind it belongs to other modules.
 */
#include "modular/toolkit/state_keys.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

#include "modular/parameters/parameter.h"
#include "modular/state_text.h"
#include "platform/locale_numbers.h"

void state_write_key(std::ostream& out, const char* indent, const char* key, float value) {
  char text[32];
  kvf_format_float(text, sizeof text, value, 6);
  out << (indent ? indent : "") << key << text << '\n' << std::flush;
}

void state_write_key(std::ostream& out, const char* indent, const char* key, int value) {
  out << (indent ? indent : "") << key << std::to_string(value) << '\n' << std::flush;
}

bool state_next_value(std::istream& in, std::string& word) {
  return !state_next_token(in) && state_read_word(in, word, STATE_VALUE_MAX) != STATE_WORD_NONE;
}

bool state_next_pair(std::istream& in, std::string& key, std::string& value) {
  return state_next_value(in, key) && state_next_value(in, value);
}

bool state_next_bounded_pair(std::istream& in, std::string& key, std::string& value,
                             unsigned max_length) {
  for (;;) {
    if (state_next_token(in))
      return false;
    // Both words are read before either is judged, so an overlong key still takes its value with
    // it and the next round starts on a key again.
    const int keyRead = state_read_word(in, key, max_length);
    if (keyRead == STATE_WORD_NONE)
      return false;
    const int valueRead = state_read_word(in, value, max_length);
    if (valueRead == STATE_WORD_NONE)
      return false;
    if (keyRead == STATE_WORD_OK && valueRead == STATE_WORD_OK)
      return true;
  }
}

namespace {

bool is_state_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A word of at most max_length characters; false when the text has ended
// before one starts.
bool read_cut_word(std::istream& in, std::string& word, unsigned max_length) {
  word.clear();
  state_skip_space(in);
  if (!in.good())
    return false;
  std::streambuf* buffer = in.rdbuf();
  // sgetc only looks; sbumpc consumes a character once it is kept. With max_length 4, "abcdef"
  // gives "abcd" and leaves "ef" for the next read.
  for (int c = buffer->sgetc(); word.size() < max_length; c = buffer->sgetc()) {
    if (c == EOF) {
      // The buffer is read directly, so the stream does not learn of the end by itself.
      in.setstate(std::ios_base::eofbit);
      break;
    }
    if (is_state_space(c))
      break;
    word.push_back(static_cast<char>(c));
    buffer->sbumpc();
  }
  return !word.empty();
}

}  // namespace

bool state_next_cut_pair(std::istream& in, std::string& key, std::string& value, unsigned max_length) {
  if (state_next_token(in))
    return false;
  return read_cut_word(in, key, max_length) && read_cut_word(in, value, max_length) && value != "}";
}

void state_write_float_keys(std::ostream& out, const char* indent, const t_state_float_key* keys, int count,
                            int width) {
  for (int k = 0; k < count; ++k) {
    std::string field = std::string(" ") + keys[k].key;
    // With width 8 the key "amp" becomes " amp" and four blanks. The width must be at least the
    // key's length + 2 to leave a blank before the value.
    if (field.size() < static_cast<size_t>(width))
      field.append(static_cast<size_t>(width) - field.size(), ' ');
    state_write_key(out, indent, field.c_str(), *keys[k].field);
  }
}

void state_load_float_keys(std::istream& in, const t_state_float_key* keys, int count,
                           unsigned max_length) {
  std::string key, word;
  while (state_next_bounded_pair(in, key, word, max_length)) {
    for (int k = 0; k < count; ++k) {
      float value;
      // The first entry with this name takes the word and ends the search, even when the value is
      // refused. A key repeated in the text overwrites the field, so its last finite value stays.
      if (key == keys[k].key) {
        if (state_value_float(word, &value))
          *keys[k].field = value;
        break;
      }
    }
  }
}

bool state_block_starts_with_digit(std::istream& in) {
  state_skip_space(in);
  // peek leaves the digit in the stream for the value reader. A block that starts with "-" or "."
  // does not count as key-less.
  const int first = in.peek();
  return first >= '0' && first <= '9';
}

bool state_value_float(const std::string& word, float* value) {
  // strtod in the "C" locale, as atof reads it: 0 without a number, infinity
  // beyond the double range.
  const float f = static_cast<float>(parameter_text_number(word));
  if (!std::isfinite(f))
    return false;
  *value = f;
  return true;
}

bool state_value_strict_float(const std::string& word, float* value) {
  float v = 0.0f;
  if (!kvf_parse_float(word.c_str(), &v) || !std::isfinite(v))
    return false;
  *value = v;
  return true;
}

int state_channel_key(const std::string& key, const char* base, int count) {
  const size_t n = std::strlen(base);
  if (key.compare(0, n, base) != 0)
    return 0;
  if (key.size() == n)
    return count >= 1 ? 1 : 0;
  // With base "amplitude" and count 4, "amplitude3" gives 3, while "amplitude1", "amplitude5" and
  // "amplitude12" give 0.
  if (key.size() == n + 1 && key[n] >= '2' && key[n] <= '9' && key[n] - '0' <= count)
    return key[n] - '0';
  return 0;
}

void state_load_channels(std::istream& in, t_linear_ramp* channels, int count,
                         const char* key_base, t_keyless_values keyless) {
  if (keyless != KEYLESS_SKIPPED && state_block_starts_with_digit(in)) {
    state_read_value_groups(in, count, [&](int k, float value) {
      // The ramp takes its length from the channel's steps, which must therefore be set before
      // loading.
      if (keyless == KEYLESS_RAMPED)
        linear_ramp_to(&channels[k - 1], value);
      else
        channels[k - 1].jump(value);
    });
    return;
  }
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    const int k = state_channel_key(key, key_base, count);
    float value;
    if (k > 0 && state_value_float(word, &value))
      channels[k - 1].jump(value);
  }
}

int module_skip_state_block(t_module*, std::istream& in) {
  std::string word;
  while (state_next_value(in, word)) {
  }
  return 0;
}
