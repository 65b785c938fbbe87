// WAV writer: headers read back byte by byte against the RIFF/WAVE layout,
// sample encoding, the size limit and I/O failures; scipy reads the files as
// an independent reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/command_output.h"
#include "tools/wav_writer.h"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

std::string shell(const std::string& command) { return kvf_test::command_output(command); }

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvf_wav_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Three frames of two channels.
const float kLeft[3] = {0.0f, 0.5f, -1.0f};
const float kRight[3] = {1.0f, -0.25f, 0.125f};
const float* const kChannels[2] = {kLeft, kRight};

TEST_F(WavWriterTest, FloatHeaderByteByByte) {
  const fs::path path = dir / "float.wav";
  WavWriter w;
  ASSERT_TRUE(w.open(path.string(), 2, 48000, WavSampleFormat::Float32)) << w.error();
  ASSERT_TRUE(w.writePlanar(kChannels, 2));
  ASSERT_TRUE(w.writePlanar(kChannels, 0));
  const float* rest[2] = {kLeft + 2, kRight + 2};
  ASSERT_TRUE(w.writePlanar(rest, 1));
  ASSERT_TRUE(w.close()) << w.error();
  EXPECT_EQ(w.framesWritten(), 3u);

  const std::vector<unsigned char> b = fileBytes(path);
  // 58 header bytes, 3 frames x 2 channels x 4 bytes of samples.
  const unsigned char expected[58] = {
      'R', 'I', 'F', 'F', 74, 0, 0, 0,         // RIFF, file size - 8 = 50 + 24
      'W', 'A', 'V', 'E',                      //
      'f', 'm', 't', ' ', 18, 0, 0, 0,         // fmt chunk of 18 bytes
      3, 0,                                    // IEEE float
      2, 0,                                    // channels
      0x80, 0xBB, 0, 0,                        // 48000 Hz
      0x00, 0xDC, 0x05, 0,                     // 384000 bytes per second
      8, 0,                                    // block align
      32, 0,                                   // bits per sample
      0, 0,                                    // extension size
      'f', 'a', 'c', 't', 4, 0, 0, 0, 3, 0, 0, 0,  // fact: 3 frames
      'd', 'a', 't', 'a', 24, 0, 0, 0,         // data: 24 bytes
  };
  ASSERT_EQ(b.size(), 58u + 24u);
  for (size_t i = 0; i < 58; ++i) EXPECT_EQ(b[i], expected[i]) << "header byte " << i;
  // Interleaved little-endian floats: 0.5f is 0x3F000000, -0.25f 0xBE800000.
  const float interleaved[6] = {0.0f, 1.0f, 0.5f, -0.25f, -1.0f, 0.125f};
  for (int i = 0; i < 6; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &interleaved[i], 4);
    EXPECT_EQ(le32(b, 58 + 4 * size_t(i)), bits) << "sample " << i;
  }
  EXPECT_EQ(le32(b, 58 + 8), 0x3F000000u);
  EXPECT_EQ(le32(b, 58 + 12), 0xBE800000u);

  // An independent reader sees the same file.
  const std::string out = shell(std::string(KVF_PYTHON) +
                                " -c \"import scipy.io.wavfile as w; r, d = w.read('" +
                                path.string() + "'); print(r, d.dtype, d.shape, list(d.flatten()))\"");
  EXPECT_EQ(out, "48000 float32 (3, 2) [0.0, 1.0, 0.5, -0.25, -1.0, 0.125]\n");
}

TEST_F(WavWriterTest, Pcm16HeaderAndSamples) {
  const fs::path path = dir / "pcm.wav";
  // Conversion: x * 32767 to the nearest integer, clipped; NaN writes 0.
  const float mono[7] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, NAN};
  const float* channels[1] = {mono};
  WavWriter w;
  ASSERT_TRUE(w.open(path.string(), 1, 44100, WavSampleFormat::Pcm16));
  ASSERT_TRUE(w.writePlanar(channels, 7));
  ASSERT_TRUE(w.close());
  EXPECT_EQ(w.clippedSamples(), 2u);

  const std::vector<unsigned char> b = fileBytes(path);
  const unsigned char expected[44] = {
      'R', 'I', 'F', 'F', 50, 0, 0, 0,      // 36 + 14
      'W', 'A', 'V', 'E',                   //
      'f', 'm', 't', ' ', 16, 0, 0, 0,      // fmt chunk of 16 bytes
      1, 0,                                 // PCM
      1, 0,                                 // mono
      0x44, 0xAC, 0, 0,                     // 44100 Hz
      0x88, 0x58, 0x01, 0,                  // 88200 bytes per second
      2, 0,                                 // block align
      16, 0,                                // bits
      'd', 'a', 't', 'a', 14, 0, 0, 0,      // 7 samples
  };
  ASSERT_EQ(b.size(), 58u);
  for (size_t i = 0; i < 44; ++i) EXPECT_EQ(b[i], expected[i]) << "header byte " << i;
  // 16383.5 rounds to the even 16384; 1.5 clips to 32767.
  const int16_t samples[7] = {0, 16384, -16384, 32767, -32767, 32767, 0};
  for (int i = 0; i < 7; ++i) {
    const int16_t got = static_cast<int16_t>(b[44 + 2 * size_t(i)] | b[45 + 2 * size_t(i)] << 8);
    EXPECT_EQ(got, samples[i]) << "sample " << i;
  }
  const std::string out = shell(std::string(KVF_PYTHON) +
                                " -c \"import scipy.io.wavfile as w; r, d = w.read('" +
                                path.string() + "'); print(r, d.dtype, list(d))\"");
  EXPECT_EQ(out, "44100 int16 [0, 16384, -16384, 32767, -32767, 32767, 0]\n");
}

TEST_F(WavWriterTest, EmptyFileIsAValidHeader) {
  const fs::path path = dir / "empty.wav";
  {
    WavWriter w;
    ASSERT_TRUE(w.open(path.string(), 2, 44100, WavSampleFormat::Float32));
  }  // the destructor finishes the file
  const std::vector<unsigned char> b = fileBytes(path);
  ASSERT_EQ(b.size(), 58u);
  EXPECT_EQ(le32(b, 4), 50u);
  EXPECT_EQ(le32(b, 46), 0u);  // fact frames
  EXPECT_EQ(le32(b, 54), 0u);  // data size
}

TEST_F(WavWriterTest, FailuresAreReported) {
  WavWriter w;
  EXPECT_FALSE(w.open((dir / "missing" / "x.wav").string(), 2, 44100, WavSampleFormat::Float32));
  EXPECT_NE(w.error().find("cannot create"), std::string::npos) << w.error();
  EXPECT_NE(w.error().find("No such file or directory"), std::string::npos) << w.error();
  EXPECT_FALSE(w.writePlanar(kChannels, 1));

  EXPECT_FALSE(w.open((dir / "a.wav").string(), 0, 44100, WavSampleFormat::Float32));
  EXPECT_FALSE(w.open((dir / "a.wav").string(), 2, 0, WavSampleFormat::Float32));

  // The 4 GiB limit: refused before anything is read or written.
  EXPECT_EQ(WavWriter::maxFrames(2, WavSampleFormat::Float32), (0xFFFFFFFFull - 50) / 8);
  EXPECT_EQ(WavWriter::maxFrames(1, WavSampleFormat::Pcm16), (0xFFFFFFFFull - 36) / 2);
  ASSERT_TRUE(w.open((dir / "big.wav").string(), 2, 44100, WavSampleFormat::Float32));
  ASSERT_TRUE(w.writePlanar(kChannels, 3));
  EXPECT_FALSE(w.writePlanar(kChannels, WavWriter::maxFrames(2, WavSampleFormat::Float32) - 2));
  EXPECT_NE(w.error().find("4 GiB"), std::string::npos);
  EXPECT_FALSE(w.close());
  EXPECT_EQ(fs::file_size(dir / "big.wav"), 58u + 24u);

  // A full device fails at the write or at the close.
  if (fs::exists("/dev/full")) {
    ASSERT_TRUE(w.open("/dev/full", 2, 44100, WavSampleFormat::Float32));
    std::vector<float> ones(100000, 1.0f);
    const float* big[2] = {ones.data(), ones.data()};
    const bool wrote = w.writePlanar(big, ones.size());
    const bool closed = w.close();
    EXPECT_FALSE(wrote && closed);
    EXPECT_NE(w.error().find("No space left"), std::string::npos) << w.error();
  }
}

}  // namespace
