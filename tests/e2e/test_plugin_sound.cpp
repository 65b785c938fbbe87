// The built engine library plays the product's graph: a host's note sounds
// in stereo and dies away after its note-off.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

using namespace e2e;

using PluginSound = PluginLibraryTest;

TEST_F(PluginSound, NoteOnSoundsInStereoAndNoteOffLetsItDecay) {
  load();
  switchOn();
  EventBlock<1> on;
  on.add(100, 0x90, 60, 100);
  render(kRate / 2, on.get());
  EventBlock<1> off;
  off.add(0, 0x80, 60, 0);
  const size_t releaseStart = left.size();
  render(3 * kRate, off.get());

  ASSERT_TRUE(allFiniteWithin(left, 1.0f));
  ASSERT_TRUE(allFiniteWithin(right, 1.0f));
  EXPECT_LT(rms(left, 0, 100), 1e-6);  // nothing before the note
  const double heldLeft = rms(left, kRate / 10, kRate / 2);
  const double heldRight = rms(right, kRate / 10, kRate / 2);
  EXPECT_GT(heldLeft, 0.003);
  EXPECT_GT(heldRight, 0.003);
  const double tailLeft = rms(left, releaseStart + 2 * kRate, left.size());
  const double tailRight = rms(right, releaseStart + 2 * kRate, right.size());
  EXPECT_LT(tailLeft, heldLeft * 0.01);
  EXPECT_LT(tailRight, heldRight * 0.01);
  host.dispatch(effMainsChanged, 0, 0);
}

TEST_F(PluginSound, TheHostsVolumeReachesTheGraph) {
  load();
  switchOn();
  AEffect* effect = host.effect();
  // Volume is the first parameter; its lowest value is minus infinity.
  ASSERT_EQ(text(effGetParamName, 0), "Master: Volume");
  effect->setParameter(effect, 0, 0.0f);
  EXPECT_EQ(text(effGetParamDisplay, 0), "-inf dB");
  render(kRate / 10);  // the gains glide to their new value
  EventBlock<1> on;
  on.add(0, 0x90, 72, 110);
  const size_t start = left.size();
  render(kRate / 4, on.get());
  EXPECT_LT(rms(left, start, left.size()), 1e-6);

  // Back to 0 dB: the next note sounds.
  effect->setParameter(effect, 0, 60.0f / 66.0f);
  EXPECT_EQ(text(effGetParamDisplay, 0), "0.0 dB");
  render(kRate / 10);
  left.clear();
  right.clear();
  EventBlock<2> again;
  again.add(0, 0x80, 72, 0);
  again.add(10, 0x90, 72, 110);
  render(kRate / 4, again.get());
  EXPECT_GT(rms(left, 0, left.size()), 0.01);
  host.dispatch(effMainsChanged, 0, 0);
}

// A host value beyond 0..1 counts as the nearer end and NaN changes nothing:
// the host reads back what the volume holds, and its display, the state chunk
// and the sound are those of that value set plainly.
TEST_F(PluginSound, AVolumeBeyondZeroToOneIsHeldAtTheNearerEndAndNanChangesNothing) {
  load();
  switchOn();
  AEffect* effect = host.effect();
  const float before = 0.75f;
  const struct {
    float value;
    float held;
  } cases[] = {{NAN, before}, {INFINITY, 1.0f}, {-INFINITY, 0.0f}, {-1.0f, 0.0f},
               {2.0f, 1.0f},  {1e30f, 1.0f},    {-1e30f, 0.0f}};
  // The volume's read-back, display, chunk and the level of a note.
  struct Heard {
    float value;
    std::string shown, chunk;
    double level;
  };
  auto hear = [&]() {
    Heard h;
    h.value = effect->getParameter(effect, 0);
    h.shown = text(effGetParamDisplay, 0);
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    if (size > 0) h.chunk.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    render(kRate / 10);  // the gains glide to their new value
    EventBlock<1> on;
    on.add(0, 0x90, 60, 100);
    const size_t start = left.size();
    render(kRate / 4, on.get());
    h.level = rms(left, start + kRate / 20, left.size());
    EventBlock<2> off;
    off.add(0, 0x80, 60, 0);
    off.add(1, 0xB0, 123, 0);
    render(kRate / 2, off.get());
    return h;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    effect->setParameter(effect, 0, before);
    effect->setParameter(effect, 0, c.value);
    const Heard bad = hear();
    effect->setParameter(effect, 0, c.held);
    const Heard plain = hear();
    EXPECT_EQ(bad.value, c.held);
    EXPECT_EQ(bad.shown, plain.shown);
    EXPECT_FALSE(bad.chunk.empty());
    EXPECT_EQ(bad.chunk, plain.chunk);
    if (c.held == 0.0f) {  // minus infinity dB
      EXPECT_LT(bad.level, 1e-6);
    } else {
      ASSERT_GT(plain.level, 1e-3);
      EXPECT_NEAR(20.0 * std::log10(bad.level / plain.level), 0.0, 0.5)
          << bad.level << " against " << plain.level;
    }
  }
  host.dispatch(effMainsChanged, 0, 0);
}
