/*
 * Serves blocks of host input samples to readers that each hold their own cursor, and copies them
 * to a module's outputs. The cursor points into channel 0, and the other channels are found by
 * applying its offset to their own start. Absent channels read as zeros. A source must be attached
 * through control before process delivers anything but silence, and each process call then
 * continues where the last one stopped.
 */
#include "modules/classes/audio_in_source.h"

#include <cstdint>
#include <cstring>

namespace {

// Distance of position from the start of channel 0, in samples; 0 without a
// channel 0 (its cursor is then null and never moves).
std::ptrdiff_t cursor_offset(const float* channel0, const float* position) {
  if (!channel0 || !position)
    return 0;
  // With 4-byte floats, a position 256 bytes past channel0 gives 64, so channelPointer(3,
  // position) returns channels[3] + 64.
  return (reinterpret_cast<std::intptr_t>(position) - reinterpret_cast<std::intptr_t>(channel0)) /
         static_cast<std::ptrdiff_t>(sizeof(float));
}

void copy_or_clear(float* out, const float* from, int count) {
  // A negative count would turn into a huge size_t below.
  if (count <= 0 || !out)
    return;
  if (from)
    std::memcpy(out, from, static_cast<size_t>(count) * sizeof(float));
  else
    std::memset(out, 0, static_cast<size_t>(count) * sizeof(float));
}

} // namespace

FloatBufferAudioInSource::FloatBufferAudioInSource() {
  for (float*& c : channels)
    c = nullptr;
}

float* FloatBufferAudioInSource::begin() { return channels[0]; }

void FloatBufferAudioInSource::readStereo(float*& cursor, float* left, float* right, int count) {
  // Taken before skip moves the cursor, so both sides read the same frames.
  float* second = channelPointer(1, cursor);
  copy_or_clear(left, cursor, count);
  copy_or_clear(right, second ? second : cursor, count);
  skip(cursor, count);
}

void FloatBufferAudioInSource::readMono(float*& cursor, float* out, int count) {
  copy_or_clear(out, cursor, count);
  skip(cursor, count);
}

void FloatBufferAudioInSource::readStereoSample(float*& cursor, float* left, float* right) {
  readStereo(cursor, left, right, 1);
}

void FloatBufferAudioInSource::readSample(float*& cursor, float* out) { readMono(cursor, out, 1); }

int FloatBufferAudioInSource::channelCount() { return kChannels; }

float* FloatBufferAudioInSource::channelPointer(int channel, float* position) {
  if (channel < 0 || channel >= kChannels || !channels[channel])
    return nullptr;
  return channels[channel] + cursor_offset(channels[0], position);
}

void FloatBufferAudioInSource::skip(float*& cursor, int frames) {
  if (cursor)
    cursor += frames;
}

// -------------------------------------------------------- MultichannelAudioIn

void MultichannelAudioIn::init(std::istream&) {
  source = nullptr;
  cursor = nullptr;
}

int MultichannelAudioIn::query(int kind) { return kind == CTRL_AUDIO_IN ? 1 : 0; }

bool MultichannelAudioIn::control(int kind, va_list* args) {
  if (kind != CTRL_AUDIO_IN)
    return false;
  source = va_arg(*args, AudioInSource*);
  // A null source leaves the old cursor in place, which process then never uses.
  if (source)
    cursor = source->begin();
  return true;
}

void MultichannelAudioIn::process(int frames) {
  const int count = source ? source->channelCount() : 0;
  for (int k = 1; k <= numOutputs; ++k) {
    if (!isOutputConnected(k))
      continue;
    const float* from = k - 1 < count ? source->channelPointer(k - 1, cursor) : nullptr;
    copy_or_clear(getOutput(k), from, frames);
  }
  // Advances once, after the loop, so that all outputs carry the same frames.
  if (source)
    source->skip(cursor, frames);
}
