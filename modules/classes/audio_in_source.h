// The host's audio inputs inside the synth graph.
//
// An AudioInSource hands out the samples of up to 16 input channels for the
// block being processed. The engine builds one per block over the host's
// input buffers and offers it to every module that takes control kind 2.
// Readers keep a cursor: a float pointer into channel 0; the same sample of
// another channel lies at the same distance from that channel's start.
#pragma once

#include "modules/classes/standard_module.h"

class AudioInSource {
public:
  virtual float* begin() = 0;
  virtual void readStereo(float*& cursor, float* left, float* right, int count) = 0;
  virtual void readMono(float*& cursor, float* out, int count) = 0;
  virtual void readStereoSample(float*& cursor, float* left, float* right) = 0;
  virtual void readSample(float*& cursor, float* out) = 0;
  virtual int channelCount() = 0;
  virtual float* channelPointer(int channel, float* position) = 0;
  virtual void skip(float*& cursor, int frames) = 0;

protected:
  AudioInSource() = default;
  ~AudioInSource() = default;
};

// A source over plain float buffers that belong to the caller.
class FloatBufferAudioInSource : public AudioInSource {
public:
  static constexpr int kChannels = 16;

  FloatBufferAudioInSource();

  // Channel 0's first sample.
  float* begin() override;
  // count samples of channel 0 to left and of channel 1 (channel 0 again
  // when channel 1 is absent) to right; the cursor moves on by count.
  void readStereo(float*& cursor, float* left, float* right, int count) override;
  // count samples of channel 0; the cursor moves on by count.
  void readMono(float*& cursor, float* out, int count) override;
  void readStereoSample(float*& cursor, float* left, float* right) override;
  void readSample(float*& cursor, float* out) override;
  // Always 16, however many channels are present.
  int channelCount() override;
  // The sample of channel at the cursor's distance from channel 0's start;
  // null for an absent channel or one outside 0..15.
  float* channelPointer(int channel, float* position) override;
  void skip(float*& cursor, int frames) override;

  float* channels[kChannels]; // null for an absent channel
};

// "multichannel_audio_in": copies the 16 channels of the attached source to
// its 16 outputs (output k carries channel k - 1).
class MultichannelAudioIn : public StandardModule {
public:
  static constexpr const char* typeId = "multichannel_audio_in";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 16;

  void init(std::istream& line) override;
  void process(int frames) override;
  // 1 for kind 2 (audio input source).
  int query(int kind) override;
  // Kind 2: one AudioInSource pointer, the new source (may be null).
  bool control(int kind, va_list* args) override;

  AudioInSource* source = nullptr; // not owned; valid for the block it came with
  float* cursor = nullptr;
};
