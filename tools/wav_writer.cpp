/*
 * Converts planar float audio to interleaved WAV samples and streams them to disk. open writes a
 * header for zero frames, writePlanar appends blocks, and close rewrites the header once frames_
 * is final. The first failure sets failed_ and keeps its message; from then on writes are refused
 * and close leaves the header alone, until the next open resets the state.
 */
#include "tools/wav_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

const uint16_t kTagPcm = 1;
const uint16_t kTagFloat = 3;

// A header being built: at most 58 bytes.
struct Header {
  unsigned char bytes[58];
  size_t size = 0;

  // Low byte first whatever the machine's byte order: put32(44100), 0x0000AC44, stores 44 AC 00
  // 00.
  void put16(uint32_t v) {
    bytes[size++] = static_cast<unsigned char>(v & 0xFF);
    bytes[size++] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  void put32(uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  }
  void putTag(const char* tag) {
    for (int i = 0; i < 4; ++i) bytes[size++] = static_cast<unsigned char>(tag[i]);
  }
};

// The header with every size as it stands for that many frames.
Header header(int channels, uint32_t rate, WavSampleFormat format, uint64_t frames) {
  const bool isFloat = format == WavSampleFormat::Float32;
  const uint32_t sampleBytes = static_cast<uint32_t>(WavWriter::sampleBytes(format));
  const uint32_t blockAlign = sampleBytes * static_cast<uint32_t>(channels);
  // Fits 32 bits because writePlanar holds the total within maxFrames. For 100 stereo 16-bit
  // frames the block is 4 bytes, the data 400 and the RIFF size 44 - 8 + 400 = 436.
  const uint32_t dataBytes = static_cast<uint32_t>(frames * blockAlign);
  Header h;
  h.putTag("RIFF");
  h.put32(WavWriter::headerSize(format) - 8 + dataBytes);
  h.putTag("WAVE");
  h.putTag("fmt ");
  h.put32(isFloat ? 18 : 16);
  h.put16(isFloat ? kTagFloat : kTagPcm);
  h.put16(static_cast<uint32_t>(channels));
  h.put32(rate);
  h.put32(rate * blockAlign);
  h.put16(blockAlign);
  h.put16(sampleBytes * 8);
  if (isFloat) {
    h.put16(0);  // no format extension
    h.putTag("fact");
    h.put32(4);
    h.put32(static_cast<uint32_t>(frames));
  }
  h.putTag("data");
  h.put32(dataBytes);
  return h;
}

int16_t toPcm16(float x, uint64_t& clipped) {
  // Tested first: NaN fails both range comparisons below and would reach lrint, which gives no
  // meaningful result for it.
  if (std::isnan(x)) {
    ++clipped;
    return 0;
  }
  // 1.0 gives 32767 and -1.0 gives -32767, neither counted as clipped; -32768 needs an input
  // slightly below -1.0.
  const float scaled = x * 32767.0f;
  if (scaled > 32767.0f) {
    ++clipped;
    return 32767;
  }
  if (scaled < -32768.0f) {
    ++clipped;
    return -32768;
  }
  return static_cast<int16_t>(std::lrint(scaled));
}

}  // namespace

WavWriter::~WavWriter() { close(); }

uint64_t WavWriter::maxFrames(int channels, WavSampleFormat format) {
  if (channels <= 0) return 0;
  // The RIFF size field does not count the file's first 8 bytes. Stereo 16-bit leaves 4294967259
  // bytes, or 1073741814 whole frames.
  const uint64_t room = 0xFFFFFFFFull - (headerSize(format) - 8);
  return room / (static_cast<uint64_t>(sampleBytes(format)) * static_cast<uint64_t>(channels));
}

bool WavWriter::fail(const std::string& what) {
  failed_ = true;
  if (error_.empty()) error_ = what;
  return false;
}

bool WavWriter::open(const std::string& path, int channels, uint32_t sampleRate,
                     WavSampleFormat format) {
  // Finishes the previous file while the fields below still describe it.
  close();
  error_.clear();
  failed_ = false;
  frames_ = 0;
  clipped_ = 0;
  if (channels < 1 || channels > 64) return fail("a WAV file needs 1 to 64 channels");
  if (sampleRate == 0) return fail("a WAV file needs a sample rate above 0");
  path_ = path;
  channels_ = channels;
  sampleRate_ = sampleRate;
  format_ = format;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    error_ = "cannot create '" + path + "': " + std::strerror(errno);
    failed_ = true;
    return false;
  }
  const Header h = header(channels, sampleRate, format, 0);
  if (std::fwrite(h.bytes, 1, h.size, file_) != h.size)
    return fail("cannot write '" + path_ + "': " + std::strerror(errno));
  return true;
}

bool WavWriter::writePlanar(const float* const* channels, size_t frames) {
  if (!file_) return fail("no WAV file is open");
  if (failed_) return false;
  if (frames == 0) return true;
  // Subtracting avoids the overflow that frames_ + frames could have; frames_ stays within the
  // maximum, so the difference cannot wrap.
  if (frames > maxFrames(channels_, format_) - frames_)
    return fail("the audio passes the 4 GiB size limit of a WAV file");
  const size_t sampleCount = frames * static_cast<size_t>(channels_);
  bytes_.resize(sampleCount * static_cast<size_t>(sampleBytes(format_)));
  unsigned char* out = bytes_.data();
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels_; ++c) {
      const float x = channels[c][i];
      uint32_t bits;
      if (format_ == WavSampleFormat::Float32) {
        // Takes the float's bit pattern, unclipped: 1.0 is 0x3F800000, stored as 00 00 80 3F.
        std::memcpy(&bits, &x, 4);
        *out++ = static_cast<unsigned char>(bits & 0xFF);
        *out++ = static_cast<unsigned char>((bits >> 8) & 0xFF);
        *out++ = static_cast<unsigned char>((bits >> 16) & 0xFF);
        *out++ = static_cast<unsigned char>(bits >> 24);
      } else {
        bits = static_cast<uint16_t>(toPcm16(x, clipped_));
        *out++ = static_cast<unsigned char>(bits & 0xFF);
        *out++ = static_cast<unsigned char>(bits >> 8);
      }
    }
  if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size())
    return fail("cannot write '" + path_ + "': " + std::strerror(errno));
  frames_ += frames;
  return true;
}

bool WavWriter::close() {
  // With no file open the last outcome is repeated, so after a failed open this answers false.
  if (!file_) return !failed_;
  if (!failed_) {
    // The header again, now with the sizes of what was written.
    const Header h = header(channels_, sampleRate_, format_, frames_);
    // The header's length depends only on the format, so this covers the first one exactly and
    // leaves the samples alone.
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.bytes, 1, h.size, file_) != h.size)
      fail("cannot write '" + path_ + "': " + std::strerror(errno));
  }
  // Buffered data may be written only now, so fclose can be the first call to report a write
  // error.
  if (std::fclose(file_) != 0 && !failed_) fail("cannot write '" + path_ + "': " + std::strerror(errno));
  file_ = nullptr;
  return !failed_;
}
