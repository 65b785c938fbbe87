// Streams audio into a RIFF/WAVE file: 32-bit IEEE float (format tag 3,
// with the fact chunk non-PCM files carry) or 16-bit PCM (format tag 1).
//
// Float files:  "RIFF" size "WAVE", "fmt " 18 {tag 3, channels, rate, bytes
//               per second, block align, 32 bits, extension size 0},
//               "fact" 4 {frames}, "data" size, samples (58 header bytes).
// PCM files:    "RIFF" size "WAVE", "fmt " 16 {tag 1, channels, rate, bytes
//               per second, block align, 16 bits}, "data" size, samples (44).
// All numbers little-endian; samples interleaved by frame. The sizes are
// written as 0 at open and filled in by close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class WavSampleFormat { Float32, Pcm16 };

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // Finishes an open file (as close does).
  ~WavWriter();

  // Creates (or truncates) the file and writes the header. False with
  // error() set when the file cannot be created or the arguments are
  // unusable (channels 1..64, a sample rate above 0).
  bool open(const std::string& path, int channels, uint32_t sampleRate, WavSampleFormat format);
  // Appends frames given as one sample pointer per channel. 16-bit samples
  // are x * 32767 rounded to the nearest integer and clipped to
  // -32768..32767 (NaN writes 0). False, writing nothing, when the file
  // would pass the 4 GiB limit of the format; false on a write error.
  bool writePlanar(const float* const* channels, size_t frames);
  // Writes the sizes into the header and closes the file; false when any
  // write failed. Safe to call when nothing is open (answers true).
  bool close();

  bool isOpen() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }
  uint64_t framesWritten() const { return frames_; }
  // 16-bit samples that were clipped (or NaN) so far.
  uint64_t clippedSamples() const { return clipped_; }

  // Header bytes of a file of this format.
  static uint32_t headerSize(WavSampleFormat format) {
    return format == WavSampleFormat::Float32 ? 58u : 44u;
  }
  // Bytes of one sample.
  static int sampleBytes(WavSampleFormat format) { return format == WavSampleFormat::Float32 ? 4 : 2; }
  // Largest number of frames a file of this shape can hold.
  static uint64_t maxFrames(int channels, WavSampleFormat format);

 private:
  bool fail(const std::string& what);

  FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  int channels_ = 0;
  uint32_t sampleRate_ = 0;
  WavSampleFormat format_ = WavSampleFormat::Float32;
  uint64_t frames_ = 0;
  uint64_t clipped_ = 0;
  bool failed_ = false;
  std::vector<unsigned char> bytes_;  // one write's worth of converted samples
};
