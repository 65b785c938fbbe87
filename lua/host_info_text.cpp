/*
 * Builds Lua assignments as text, escaping the host's name byte by byte so that it cannot end its
 * quoted string early.
 */
#include "lua/host_info_text.h"

#include <cstring>

std::string plugin_host_info_text_for(const char* host_product, size_t length) {
  std::string text;
  if (host_product) {
    text += "plugInHostName='";
    for (size_t i = 0; i < length; ++i) {
      char c = host_product[i];
      switch (c) {
        case '\'':
        case '"':
        case '\\':
          text += '\\';
          text += c;
          break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        // Three digits, because Lua reads up to three: a zero byte before '7' gives \0007, where
        // \07 would be byte 7.
        case '\0': text += "\\000"; break;
        default: text += c; break;
      }
    }
    text += "'\n";
  }
  text += "plugInFormat='VST2'\n";
  return text;
}

std::string plugin_host_info_text_for(const char* host_product) {
  return plugin_host_info_text_for(host_product, host_product ? std::strlen(host_product) : 0);
}
