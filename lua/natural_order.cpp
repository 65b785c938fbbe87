#include "lua/natural_order.h"

#include <cwctype>

#include "lua/utf8_text.h"

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace

int kvf_natural_compare(const char* a, size_t a_length, const char* b, size_t b_length) {
  size_t i = 0, j = 0;
  // Among names equal in this order, fewer leading zeros sort first.
  int zero_tiebreak = 0;
  while (i < a_length && j < b_length) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    if (is_digit(ca) && is_digit(cb)) {
      size_t za = i, zb = j;
      while (za < a_length && a[za] == '0') ++za;
      while (zb < b_length && b[zb] == '0') ++zb;
      size_t ea = za, eb = zb;
      while (ea < a_length && is_digit(static_cast<unsigned char>(a[ea]))) ++ea;
      while (eb < b_length && is_digit(static_cast<unsigned char>(b[eb]))) ++eb;
      size_t la = ea - za, lb = eb - zb;
      if (la != lb) return la < lb ? -1 : 1;
      for (size_t k = 0; k < la; ++k) {
        if (a[za + k] != b[zb + k]) return a[za + k] < b[zb + k] ? -1 : 1;
      }
      if (zero_tiebreak == 0 && (za - i) != (zb - j)) zero_tiebreak = (za - i) < (zb - j) ? -1 : 1;
      i = ea;
      j = eb;
      continue;
    }
    uint32_t pa = utf8_decode(a, a_length, &i);
    uint32_t pb = utf8_decode(b, b_length, &j);
    wint_t fa = std::towlower(static_cast<wint_t>(pa));
    wint_t fb = std::towlower(static_cast<wint_t>(pb));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (i < a_length) return 1;
  if (j < b_length) return -1;
  return zero_tiebreak;
}
