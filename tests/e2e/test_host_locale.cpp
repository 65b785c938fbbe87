// A host that runs in a comma-decimal locale finds it as it was, whatever it
// does with the engine library: an instance made, switched on, its editor
// opened and idled in an X window, parameters set and shown, a state saved
// and loaded, blocks run on an audio thread of its own; and the same for an
// instance made through the AAX loader. Meanwhile the state text is written
// with '.' decimals and loads back to the same values.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_editor_window.h"
#include "tests/e2e/e2e_support.h"
#include "tests/loaders/aax_test_host.h"
#include "tests/support/comma_locale.h"

using namespace e2e;

namespace {

// How this thread writes and reads numbers: printf's "%.2f", std::to_string
// and strtod, as one line.
std::string numbersHere() {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", 1.5);
  std::string line = text;
  line += " " + std::to_string(1.5);
  std::snprintf(text, sizeof text, " %.2f", std::strtod("2,25", nullptr));
  return line + text;
}

// The same on this thread and on a new thread of the host's (which follows
// the process's locale).
std::string hostNumbers() {
  std::string elsewhere;
  std::thread([&] { elsewhere = numbersHere(); }).join();
  return numbersHere() + " | " + elsewhere;
}

const char* const kCommaNumbers = "1,50 1,500000 2,25 | 1,50 1,500000 2,25";

class HostLocale : public PluginLibraryTest {
 protected:
  void SetUp() override {
    if (locale.name().empty()) GTEST_SKIP() << "no comma-decimal locale can be had here";
    ASSERT_EQ(hostNumbers(), kCommaNumbers) << "in " << locale.name();
  }
  std::string chunk() {
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                            : std::string();
  }

  kvf_test::CommaCLocale locale;
};

TEST_F(HostLocale, TheHostsNumbersStayCommaDecimalWhateverItDoesWithTheLibrary) {
  load();
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "an instance made";
  switchOn();
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "switched on";

  // The editor in a host window, idled until it shows and a while longer
  // (its timer and paints run).
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs an X server";
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))), 1);
  EXPECT_TRUE(idleUntil(display, [&] { host.dispatch(effEditIdle); },
                        [&] { return viewableOnlyChild(display, parent) != 0; }));
  int idles = 0;
  idleUntil(display, [&] { host.dispatch(effEditIdle); }, [&] { return ++idles >= 10; });
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "the editor opened";

  // Parameters set off the grid, shown, and saved: the state text writes
  // their values with '.'.
  AEffect* effect = host.effect();
  const int count = effect->numParams;
  ASSERT_GT(count, 3);
  for (int i = 0; i < count; ++i) effect->setParameter(effect, i, 0.1f + 0.8f * static_cast<float>(i) / count);
  bool decimalsShown = false;
  std::vector<std::string> shown;
  for (int i = 0; i < count; ++i) {
    shown.push_back(text(effGetParamDisplay, i));
    EXPECT_EQ(shown.back().find(','), std::string::npos) << shown.back();
    decimalsShown = decimalsShown || shown.back().find('.') != std::string::npos;
  }
  EXPECT_TRUE(decimalsShown);
  const std::string saved = chunk();
  ASSERT_FALSE(saved.empty());
  EXPECT_NE(saved.find("=0."), std::string::npos) << saved;
  EXPECT_EQ(saved.find(','), std::string::npos) << saved;
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "a state saved";

  // Other values, then the saved state loaded back: the same values shown,
  // and the same text saved again.
  for (int i = 0; i < count; ++i) effect->setParameter(effect, i, 0.95f - 0.8f * static_cast<float>(i) / count);
  std::string load = saved;
  ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(load.size()), &load[0]),
            static_cast<intptr_t>(load.size()));
  for (int i = 0; i < count; ++i) EXPECT_EQ(text(effGetParamDisplay, i), shown[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(chunk(), saved);
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "a state loaded";

  // Blocks on the host's audio thread, with automation, the editor idling
  // between them; that thread's own numbers stay the host's too.
  std::string audioNumbers;
  std::thread audio([&] {
    std::vector<float> l(kBlock), r(kBlock);
    float* outputs[2] = {l.data(), r.data()};
    EventBlock<1> on;
    on.add(0, 0x90, 60, 100);
    effect->dispatcher(effect, effProcessEvents, 0, 0, on.get(), 0.0f);
    for (int b = 0; b < 10; ++b) {
      effect->setParameter(effect, b % count, static_cast<float>(b % 10) / 10.0f);
      effect->getParameter(effect, b % count);
      effect->processReplacing(effect, nullptr, outputs, kBlock);
    }
    audioNumbers = numbersHere();
  });
  audio.join();
  host.dispatch(effEditIdle);
  EXPECT_EQ(audioNumbers, "1,50 1,500000 2,25");
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "blocks run";

  EXPECT_EQ(host.dispatch(effEditClose), 1);
  host.unload();
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "the library unloaded";
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}

TEST_F(HostLocale, AnInstanceThroughTheAaxLoaderLeavesTheHostsNumbersAlone) {
  kvf_test::ScopedEnv programFilesX86("PROGRAMFILES(X86)", (std::string(KVF_BINARY_DIR) + "/install_root_x86").c_str());
  loader_test::AaxTestHost aax;
  ASSERT_TRUE(aax.describe());
  auto effect = aax.createEffect();
  ASSERT_NE(effect, nullptr);
  AaxRecordingController controller;
  controller.sampleRate = 48000.0f;
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "an instance made";
  std::vector<float> l(512), r(512);
  float* outputs[2] = {l.data(), r.data()};
  AaxFixedTransport transport;
  transport.playing = false;
  const AaxMidiStream none{0, nullptr};
  for (int b = 0; b < 8; ++b) effect->RenderAudio({nullptr, outputs, 512, &none, &transport});
  const AaxTypeId vst = aaxFourCharCode('V', 'S', 'T', ' ');
  uint32_t size = 0;
  ASSERT_EQ(effect->GetChunkSize(vst, &size), kAaxSuccess);
  std::vector<char> room(kAaxChunkHeaderSize + size);
  AaxPlugInChunk* state = reinterpret_cast<AaxPlugInChunk*>(room.data());
  ASSERT_EQ(effect->GetChunk(vst, state), kAaxSuccess);
  ASSERT_EQ(effect->SetChunk(vst, state), kAaxSuccess);
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "blocks run, a state saved and loaded";
  effect.reset();
  EXPECT_EQ(hostNumbers(), kCommaNumbers) << "the instance gone";
}

}  // namespace
