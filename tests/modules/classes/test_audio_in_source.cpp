// Host audio input sources and the multichannel audio input module.
#include <gtest/gtest.h>

#include <vector>

#include "modules/classes/audio_in_source.h"
#include "modules/classes/class_module_adapter.h"
#include "tests/support/module_rig.h"

namespace {

std::vector<float> ramp(float start, int n) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i)
    v[i] = start + static_cast<float>(i);
  return v;
}

TEST(FloatBufferAudioInSource, ReadsFollowTheCursorAcrossChannels) {
  std::vector<float> c0 = ramp(0.0f, 64), c1 = ramp(1000.0f, 64), c5 = ramp(5000.0f, 64);
  FloatBufferAudioInSource source;
  source.channels[0] = c0.data();
  source.channels[1] = c1.data();
  source.channels[5] = c5.data();
  EXPECT_EQ(source.channelCount(), 16);

  float* cursor = source.begin();
  EXPECT_EQ(cursor, c0.data());
  float mono[4];
  source.readMono(cursor, mono, 4);
  EXPECT_EQ(mono[3], 3.0f);
  float left[3], right[3];
  source.readStereo(cursor, left, right, 3);
  EXPECT_EQ(left[0], 4.0f);
  EXPECT_EQ(right[2], 1006.0f);
  float l, r, s;
  source.readStereoSample(cursor, &l, &r);
  EXPECT_EQ(l, 7.0f);
  EXPECT_EQ(r, 1007.0f);
  source.readSample(cursor, &s);
  EXPECT_EQ(s, 8.0f);
  source.skip(cursor, 10);
  EXPECT_EQ(cursor, c0.data() + 19);
  EXPECT_EQ(source.channelPointer(5, cursor), c5.data() + 19);
  EXPECT_EQ(source.channelPointer(2, cursor), nullptr);
  EXPECT_EQ(source.channelPointer(16, cursor), nullptr);
  EXPECT_EQ(source.channelPointer(-1, cursor), nullptr);
}

TEST(FloatBufferAudioInSource, StereoReadsRepeatAMissingSecondChannel) {
  std::vector<float> c0 = ramp(1.0f, 8);
  FloatBufferAudioInSource source;
  source.channels[0] = c0.data();
  float* cursor = source.begin();
  float left[8], right[8];
  source.readStereo(cursor, left, right, 8);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(left[i], right[i]);
  float l, r;
  cursor = source.begin();
  source.readStereoSample(cursor, &l, &r);
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(r, 1.0f);
}

TEST(FloatBufferAudioInSource, WithoutChannelsReadsSilence) {
  FloatBufferAudioInSource source;
  float* cursor = source.begin();
  float out[4] = {9, 9, 9, 9};
  source.readMono(cursor, out, 4);
  source.skip(cursor, 4);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
}

TEST(MultichannelAudioIn, CopiesEachChannelToItsConnectedOutput) {
  // Outputs 1, 2 and 16 are connected; 3 is left free.
  ModuleRig rig(createModule<MultichannelAudioIn>("44100 1024 in"), {}, {1, 2, 16});
  t_module* r = rig.module;
  EXPECT_EQ(r->n_inputs, 0);
  EXPECT_EQ(r->n_outputs, 16);
  EXPECT_EQ(r->query(r, CTRL_AUDIO_IN), 1);
  EXPECT_EQ(r->query(r, CTRL_HOST_SYNC), 0);

  // Without a source every connected output is silent.
  rig.out(1)[0] = 5.0f;
  rig.run(64);
  EXPECT_EQ(rig.out(1)[0], 0.0f);
  EXPECT_EQ(rig.out(16)[63], 0.0f);

  // A host with one input channel.
  std::vector<float> host = ramp(10.0f, 128);
  FloatBufferAudioInSource source;
  source.channels[0] = host.data();
  float* scratch = rig.out(3); // the shared scratch block of free outputs
  scratch[0] = 77.0f;
  EXPECT_EQ(r->control(r, CTRL_AUDIO_IN, static_cast<AudioInSource*>(&source)), 1);
  rig.out(2)[0] = 3.0f;
  rig.run(64);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(rig.out(1)[i], 10.0f + static_cast<float>(i));
  EXPECT_EQ(rig.out(2)[0], 0.0f);
  EXPECT_EQ(rig.out(16)[10], 0.0f);
  EXPECT_EQ(scratch[0], 77.0f); // unconnected outputs are not written
  // The cursor moved on: the next call continues in the host's buffer.
  rig.run(32);
  EXPECT_EQ(rig.out(1)[0], 74.0f);

  EXPECT_EQ(r->control(r, CTRL_AUDIO_IN, static_cast<AudioInSource*>(nullptr)), 1);
  EXPECT_EQ(r->control(r, CTRL_HOST_SYNC, static_cast<void*>(&source)), 0);
  rig.run(16);
  EXPECT_EQ(rig.out(1)[0], 0.0f);
}

} // namespace
