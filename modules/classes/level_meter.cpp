#include "modules/classes/level_meter.h"

#include <cmath>
#include <limits>
#include <istream>
#include <string>

#include "modular/toolkit/record_dsp.h"

namespace {

// The display offset: the next word when it is a whole number and another
// word (the instance name) follows it; otherwise 0 and nothing is consumed.
long long readOffset(std::istream& line) {
  const std::istream::pos_type start = line.tellg();
  std::string first, second;
  if (!(line >> first))
    return line.clear(), line.seekg(start), 0;
  const std::istream::pos_type afterFirst = line.tellg();
  const bool more = static_cast<bool>(line >> second);
  line.clear();
  std::size_t used = 0;
  long long offset = 0;
  bool number = false;
  try {
    offset = std::stoll(first, &used, 10);
    number = used == first.size();
  } catch (...) {
    number = false;
  }
  if (more && number) {
    line.seekg(afterFirst);
    return offset;
  }
  line.seekg(start);
  return 0;
}

// floor(10 log10(x + 1e-10) + 0.5) + add, limited to -127 .. 0.
int decibels(float x, int add) {
  const double db =
      std::floor(10.0 * std::log10(static_cast<double>(x) + 1e-10) + 0.5) + static_cast<double>(add);
  if (!(db >= -127.0))
    return -127;
  return db > 0.0 ? 0 : static_cast<int>(db);
}

} // namespace

std::vector<std::string> LevelModule::labels(long long offset) {
  std::vector<std::string> items;
  items.reserve(128);
  items.emplace_back("-inf dB");
  for (long long i = 1; i < 128; ++i)
    items.push_back(std::to_string(i - 127 - offset) + " dB");
  return items;
}

void LevelModule::init(std::istream& line) {
  const std::vector<std::string> items = labels(readOffset(line));
  integrationTime.init(1, 0.01f, 5.0f, 3.0f, "IntegrationTime", 14);
  clip.init(2, 0, "Clip", "Good", "Clipped", nullptr);
  rms.initItems(3, 0, "Rms", items);
  peak.initItems(4, 0, "Peak", items);
  addParameter(&integrationTime, 0);
  addParameter(&clip, kReadingFlags);
  addParameter(&rms, kReadingFlags);
  addParameter(&peak, kReadingFlags);
  peakHold = 0.0f;
  clipped = false;
  clipHold = 0;
  updateCount = 0;
  peakHoldCount = 5;
  peakFall = kPeakFall;
}

void LevelModule::parameterChanged(int id, int) {
  if (id != 1)
    return;
  // The mean square follows its input with weight c = 2 pi / (T rate) and
  // forgets with 1 - c: stable for 0 <= c <= 1. A time at or below 2 pi /
  // rate (also 0, a negative or not-a-number plain value) is held there, so
  // that the meter follows each sample; the parameter keeps what it was
  // given.
  const float rate = static_cast<float>(sampleRate);
  const float shortest = kTwoPi / rate;
  const float t = integrationTime.value();
  coefficient = kTwoPi / ((t > shortest ? t : shortest) * rate);
  if (!(coefficient <= 1.0f))
    coefficient = 1.0f;
  coefficientMinusOne = coefficient - 1.0f;
  meanSquare = 0.0f; // the new integration time starts from silence
}

void LevelModule::show(EnumParameter& p, int i) {
  if (parameter_trunc_int(p.getValue()) == i)
    return;
  p.setValue(static_cast<float>(i));
  notifyParameter(&p);
}

void LevelModule::update() {
  updateCount = static_cast<int>(sampleRate / 20);
  show(peak, decibels(peakHold, 0) + 127);
  show(rms, decibels(meanSquare, 3) + 127);
  int reading;
  if (clipped) {
    clipped = false;
    clipHold = 200;
    reading = 1;
  } else {
    reading = clipHold != 0 ? 1 : 0;
  }
  show(clip, reading);
  if (clipHold > 0)
    --clipHold;
  if (peakHoldCount > 0)
    --peakHoldCount;
  else
    peakHold *= peakFall;
}

void LevelModule::process(int frames) {
  const float* in = getInput(1);
  for (int i = 0; i < frames; ++i) {
    const float x = in[i];
    const float e = x * x;
    if (e <= std::numeric_limits<float>::max()) {
      meanSquare = 1e-23f - meanSquare * coefficientMinusOne + coefficient * e;
      if (e > peakHold) {
        peakHold = e;
        peakHoldCount = 100;
      }
      if (e > 1.0f)
        clipped = true;
    } else {
      // A sample that is not a number, or whose square is not finite, would
      // latch the mean square and the peak for good: it is not measured,
      // and it shows as clipping.
      clipped = true;
    }
    if (updateCount-- > 0)
      continue;
    update();
  }
}
