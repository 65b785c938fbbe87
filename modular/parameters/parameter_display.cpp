/*
 * Builds the display text of a parameter from its kind. On/off style choices and some zero texts
 * are decided by the truncated position, most numeric texts by the display value. The small
 * helpers pick the number of decimals from the magnitude and append the unit, all writing through
 * streams with the classic locale.
 */
#include "modular/parameters/parameter_display.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include "modular/parameters/parameter.h"

namespace {

// 20 / ln 10: natural logarithm to decibels of a linear gain.
constexpr double kDecibelsPerNeper = 8.685889638065035;

// A new stream starts with the global locale, so each one is switched before anything is written.
std::ostringstream classic_stream() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  return out;
}

// Fixed-point notation with exactly `decimals` digits after the point.
std::string fixed(double v, int decimals, const char* unit = "") {
  std::ostringstream out = classic_stream();
  out << std::fixed << std::setprecision(decimals) << v << unit;
  return out.str();
}

// General notation with 3 significant digits, trailing zeros dropped.
std::string general3(double v, const char* unit) {
  std::ostringstream out = classic_stream();
  out << std::setprecision(3) << v << unit;
  return out.str();
}

// A float product truncated toward zero, written as a whole number; numbers
// beyond the integer range and non-finite ones keep the number format's text.
std::string whole(float product, const char* unit) {
  float t = std::trunc(product);
  std::ostringstream out = classic_stream();
  // The bound lies just under the long long limit, beyond which the cast is undefined. NaN fails
  // the comparison and also takes the stream branch.
  if (std::fabs(t) < 9.0e18f)
    out << static_cast<long long>(t) << unit;
  else
    out << std::fixed << std::setprecision(0) << t << unit;
  return out.str();
}

std::string number(float v) { // kinds 1 and 22
  float a = std::fabs(v);
  // Decimals are chosen before rounding: 0.5 gives "0.50" and 5 gives "5.0", but 9.97 gives
  // "10.0".
  return fixed(v, a < 1.0f ? 2 : (a < 10.0f ? 1 : 0));
}

std::string decibels(float v) { return fixed(v, std::fabs(v) < 10.0f ? 1 : 0, " dB"); }

// A gain of 0.5 gives about -6.02, shown as "-6.0 dB".
std::string gain_decibels(float v) {
  double d = std::log(static_cast<double>(v)) * kDecibelsPerNeper;
  return fixed(d, std::fabs(d) < 10.0 ? 1 : 0, " dB");
}

// Truncated, not rounded: 0.999 shows "99%".
std::string percent(float v) { return whole(v * 100.0f, "%"); }

std::string seconds(float v) { return fixed(v, std::fabs(v) < 100.0f ? 1 : 0, " s"); }

std::string time_text(float v) { // kind 14, and the period of kind 20
  // 0.25 shows "250 ms". Truncation keeps values just under one second at "999 ms" instead of
  // "1000 ms".
  if (std::fabs(v) < 1.0f) return whole(v * 1000.0f, " ms");
  return seconds(v);
}

} // namespace

std::string parameter_display_text(const Parameter& parameter, int kind) {
  const Parameter& p = parameter;
  switch (kind) {
  case 0: {
    std::ostringstream out = classic_stream();
    out << p.getPosition();
    return out.str();
  }
  case 1:
  case 22:
    return number(p.getDisplayValue());
  case 2: {
    int position = p.getPosition();
    // The centre needs its own text, since the multiplication would give "50.4%".
    if (position == 64) return "50%";
    return general3(static_cast<float>(position) * 0.78740156f, "%");
  }
  case 3: {
    float v = p.getDisplayValue();
    return fixed(v, v < 10.0f ? 2 : (v < 10000.0f ? 1 : 0), " Hz");
  }
  case 4:
    return decibels(p.getDisplayValue());
  case 5:
    // The position is truncated, so 0.5 also counts as the bottom of the scale.
    if (p.getPosition() <= 0) return "-inf dB";
    return decibels(p.getDisplayValue());
  case 6:
    return percent(p.getDisplayValue());
  case 7:
    if (p.getPosition() <= 0) return "0%";
    return percent(p.getDisplayValue());
  case 8: {
    float v = p.getDisplayValue();
    return fixed(v, v < 100.0f ? 1 : 0, " BPM");
  }
  case 9:
    return p.getPosition() != 0 ? "On" : "Off";
  case 10:
    // Tests the value itself, while kind 11 tests the position.
    if (p.getDisplayValue() == 0.0f) return "-inf dB";
    return gain_decibels(p.getDisplayValue());
  case 11:
    if (p.getPosition() <= 0) return "-inf dB";
    return gain_decibels(p.getDisplayValue());
  case 12: {
    // 2 Hz shows "120 BPM"; kind 13 divides by 60 to go the other way.
    float b = p.getDisplayValue() * 60.0f;
    return fixed(b, b < 100.0f ? 1 : 0, " BPM");
  }
  case 13: {
    float h = p.getDisplayValue() * 0.016666668f;
    return fixed(h, h < 100.0f ? 1 : 0, " Hz");
  }
  case 14:
    return time_text(p.getDisplayValue());
  case 15: {
    if (p.getPosition() == 0) return "0 s";
    float v = p.getDisplayValue();
    // Unlike time_text, zero and negative values stay in seconds: -0.5 gives "-0.5 s", not "-500
    // ms".
    if (v > 0.0f && v < 1.0f) return whole(v * 1000.0f, " ms");
    return seconds(v);
  }
  case 16:
    return fixed(p.getDisplayValue() * 1000.0f, 2, " ms");
  case 17:
    return p.getPosition() != 0 ? "Stereo" : "Mono";
  case 18:
    return p.getPosition() != 0 ? "Rhodes" : "Triangular";
  case 19:
    return p.getPosition() != 0 ? "External" : "Internal";
  case 20:
    // 4 Hz gives 0.25 s, shown as "250 ms". A zero frequency divides to infinity and is written in
    // seconds.
    return time_text(1.0f / p.getDisplayValue());
  case 21:
    return p.getPosition() != 0 ? "Poly" : "Mono";
  default:
    return std::string();
  }
}
