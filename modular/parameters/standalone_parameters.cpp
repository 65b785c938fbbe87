/*
 * Position, value and text setters change parameters that module code then reads. The direct
 * classes send positions and values through one set(), which drops NaN, limits the rest to the
 * range and raises a change flag; the mix turns each setting into targets for two gains. Smoothed
 * values ramp after a live change, while loading state text takes effect at once. Clones are heap
 * objects that the caller must delete.
 */
#include "modular/parameters/standalone_parameters.h"

#include <cmath>

#include <locale>
#include <sstream>

template class ArrayParameter<float>;
template class ArrayParameter<int>;
template class ModulationMatrixParameter<10>;

namespace {

// x limited to min..max, the minimum tested first (so with min > max every x
// below min gives min and every other x gives max).
float limit(float x, float min, float max) {
  // NaN fails both tests and comes back unchanged, so the setters filter it out before they call
  // this.
  if (x < min) return min;
  if (x > max) return max;
  return x;
}

} // namespace

// ---------------------------------------------------------------- DirectParameter

void DirectParameter::set(float x) {
  // x is compared before it is limited: with max 10 and value 10, a set to 12 passes the test,
  // stores 10 again and still raises changed.
  if (x == value || x != x || value != value) return;
  value = limit(x, min, max);
  changed = true;
}

Parameter* DirectParameter::clone() const { return new DirectParameter(*this); }

Parameter* DirectParameter::cloneAs(int newId, const char* newName) const {
  return parameter_copy_as(*this, newId, newName);
}

// ---------------------------------------------------------- DirectSmoothParameter

void DirectSmoothParameter::set(float x) {
  // The test is against the target, not the moving value, so repeating a setting in mid-ramp
  // leaves the ramp alone.
  if (x == smooth.target || x != x || smooth.target != smooth.target) return;
  // A limited value equal to the current one ends the ramp there.
  smooth.setTarget(limit(x, min, max));
  changed = true;
}

// A stored value is taken at once and not limited to the range; a text that
// is not a finite number changes nothing (it would make every later sample
// of the module's output NaN).
void DirectSmoothParameter::setValueText(const std::string& text) {
  const float x = static_cast<float>(parameter_text_number(text));
  // Tested after the narrowing to float, so a number too large for a float is refused as well.
  if (!std::isfinite(x))
    return;
  smooth.jump(x);
  changed = true;
}

Parameter* DirectSmoothParameter::clone() const { return new DirectSmoothParameter(*this); }

Parameter* DirectSmoothParameter::cloneAs(int newId, const char* newName) const {
  return parameter_copy_as(*this, newId, newName);
}

// ---------------------------------------------------------------- StringParameter

void StringParameter::init(int newId, int capacity, const char* newText, const char* newName) {
  id = newId;
  // The test keeps a negative capacity from turning into a huge size_t.
  if (capacity > 0) text.reserve(static_cast<size_t>(capacity));
  text = newText ? newText : "";
  name = newName ? newName : "";
}

std::string StringParameter::getValueText() const {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(text.size() * 2);
  // The unsigned type keeps c >> 4 within 0..15 for bytes from 0x80 up. Byte 0xE9 gives "E9".
  for (unsigned char c : text) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 0x0F]);
  }
  return hex;
}

namespace {

// '1'..'9' -> 1..9, 'A'..'F' and 'a'..'f' -> 10..15, anything else -> 0.
int hex_digit(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

} // namespace

void StringParameter::setValueText(const std::string& hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // "41" gives 16 * 4 + 1 = 65, the letter A; "41F" gives the same single byte. Decoding into a
  // separate string lets hex refer to text itself.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(16 * hex_digit(hex[i]) + hex_digit(hex[i + 1])));
  text = bytes;
}

void StringParameter::setStringN(const char* data, int length) {
  if (!data || length <= 0)
    text.clear();
  else
    text.assign(data, static_cast<size_t>(length));
}

// The copy keeps every byte of the text, zero bytes included.
Parameter* StringParameter::clone() const { return cloneAs(id, name.c_str()); }

Parameter* StringParameter::cloneAs(int newId, const char* newName) const {
  StringParameter* p = new StringParameter();
  // init takes a zero-terminated text and would cut at the first zero byte, so it gets null here
  // and the bytes are assigned afterwards.
  p->init(newId, static_cast<int>(text.capacity()), nullptr, newName);
  p->text.assign(text);
  return p;
}

// --------------------------------------------------------- OctalInverterParameter

OctalInverterParameter::~OctalInverterParameter() {
  // ownsInner plays no part here: a wrapper built through the constructor alone leaves the inner
  // parameter to its owner.
  if (deleteInner_) delete inner;
}

Parameter* OctalInverterParameter::clone() const {
  OctalInverterParameter* p = new OctalInverterParameter(inner->clone(), true);
  p->deleteInner_ = true;
  return p;
}

// The wrapper has no id or name of its own, so the new ones go to the inner copy.
Parameter* OctalInverterParameter::cloneAs(int id, const char* name) const {
  OctalInverterParameter* p = new OctalInverterParameter(inner->cloneAs(id, name), true);
  p->deleteInner_ = true;
  return p;
}

// ------------------------------------------------------ ConstantPowerMixParameter

void ConstantPowerMixParameter::init(int newId, float newMix, float newMaximum, int steps,
                                     const char* newName) {
  name = newName ? newName : "";
  id = newId;
  gainA.steps = steps;
  gainB.steps = steps;
  mix = limit(newMix, 0.0f, 1.0f);
  // mix / 4 brings 0..1 to the 0..0.25 that gain expects, and gainA takes the mirrored argument.
  // At mix 0.5 both gains are gain(0.125), about 0.8525.
  gainB.jump(gain(mix / 4.0f));
  gainA.jump(gain(0.25f - mix / 4.0f));
  position = newMix * 127.0f;
  maximum = newMaximum;
}

int ConstantPowerMixParameter::getPosition() const {
  // The exact middle of the scale is 63.5, which truncation would show as 63; it reads as 64
  // instead.
  if (position >= 63.5f && position < 64.0f) return 64;
  return parameter_trunc_int(position);
}

void ConstantPowerMixParameter::setPositionFloat(float p) {
  if (p != p) return;
  // Position 64 would give 64 / 127 = 0.504; this makes it exactly half of the maximum.
  float shape = (p > 63.5f && p <= 64.0f) ? 0.5f : p * kParameterInv127;
  position = p;
  mix = limit(shape * maximum, 0.0f, 1.0f);
  gainB.setTarget(gain(mix / 4.0f));
  gainA.setTarget(gain(0.25f - mix / 4.0f));
}

void ConstantPowerMixParameter::setValue(float v) {
  if (v != v) return;
  float goalA, goalB;
  if (v < 0.0f) {
    mix = 0.0f;
    goalB = 0.0f;
    // Equals gain(0.25), so a negative value ends at the same gains as a mix of 0.
    goalA = 0.9743092f;
  } else {
    mix = limit(v > maximum ? maximum : v, 0.0f, 1.0f);
    goalB = gain(mix / 4.0f);
    goalA = gain(0.25f - mix / 4.0f);
  }
  gainB.setTarget(goalB);
  gainA.setTarget(goalA);
  float q = mix / maximum * 127.0f;
  // Mirrors the middle case of setPositionFloat: with maximum 1, position 64 gives mix 0.5, and
  // setting 0.5 gives q = 63.5 and position 64 again.
  position = (q >= 63.5f && q < 64.0f) ? 64.0f : q;
}

void ConstantPowerMixParameter::setValueText(const std::string& text) {
  setValue(static_cast<float>(parameter_text_number(text)));
  // setValue only aims the gains; the snaps make a loaded mix take effect without a ramp.
  gainA.snap();
  gainB.snap();
}

std::string ConstantPowerMixParameter::getDisplayText() const {
  std::ostringstream out;
  // The classic locale keeps the digits independent of the program's global locale. The percentage
  // is truncated, so 0.299 shows as 29%.
  out.imbue(std::locale::classic());
  out << parameter_trunc_int(getDisplayValue() * 100.0f) << '%';
  return out.str();
}

Parameter* ConstantPowerMixParameter::clone() const { return new ConstantPowerMixParameter(*this); }

Parameter* ConstantPowerMixParameter::cloneAs(int newId, const char* newName) const {
  return parameter_copy_as(*this, newId, newName);
}
