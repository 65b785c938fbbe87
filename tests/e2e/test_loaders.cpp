// The loader plug-ins with the built engine: the 64-bit proxy loaded by a
// host program and by the render program, and the AAX plug-in hosting the
// engine and showing its editor in a host window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/loaders/aax_test_host.h"
#include "tests/modules/midi/test_midi_file_bytes.h"
#include "tests/support/command_output.h"
#include "tests/support/pitch_estimate.h"

using namespace e2e;
using kvf_test::quoted;

namespace {

// The AAX plug-in with the built engine under PROGRAMFILES(X86).
struct AaxEngineEnvironment {
  LibraryEnvironment library;
  kvf_test::ScopedEnv programFilesX86{"PROGRAMFILES(X86)",
                                      (std::string(KVF_BINARY_DIR) + "/install_root_x86").c_str()};
};

// Renders `frames` in blocks of 512; the packets go with the first block.
std::vector<float> renderAax(AAX_CInstrumentParameters* effect, const std::vector<AaxMidiPacket>& packets,
                             size_t frames) {
  std::vector<float> left(512), right(512), out;
  float* outputs[2] = {left.data(), right.data()};
  AaxFixedTransport transport;
  transport.playing = false;
  for (size_t done = 0; done < frames; done += 512) {
    const AaxMidiStream stream{done == 0 ? static_cast<uint32_t>(packets.size()) : 0u, packets.data()};
    effect->RenderAudio({nullptr, outputs, 512, &stream, &transport});
    out.insert(out.end(), left.begin(), left.end());
  }
  return out;
}

// The children of an X window.
std::vector<Window> children(Display* display, Window parent) {
  Window root = 0, up = 0, *list = nullptr;
  unsigned n = 0;
  XQueryTree(display, parent, &root, &up, &list, &n);
  std::vector<Window> out(list, list + n);
  if (list) XFree(list);
  return out;
}

}  // namespace

TEST(LoaderEndToEnd, TheProxyHandsOutTheEnginesOwnEffectAndSounds) {
  LibraryEnvironment environment;
  loader_test::ProxyWorld world;
  ASSERT_TRUE(loader_test::storeFolderValue(std::string(KVF_BINARY_DIR) + "/vst64"));

  // A host program: the effect's dispatcher is the private copy's code.
  const kvf_test::CommandResult host = kvf_test::run_command(
      quoted(loader_test::proxyHostPath()) + " " + quoted(loader_test::proxyPath()) +
      " load exports create close unload 2>&1");
  EXPECT_EQ(host.status, 0) << host.out;
  EXPECT_EQ(host.out, "loaded\nexports same\neffect " + world.copyFile() + "\nclosed\nunloaded\n");
  EXPECT_FALSE(loader_test::exists(world.copyFolder()));

  // The render program plays a note through the proxy.
  kvf_test::TempFolder folder;
  using namespace midi_test;
  const Bytes midi = smf(0, 480, {cat({vlq(0), {0x90, 57, 100}, vlq(480), {0x80, 57, 0}, eot()})});
  std::ofstream(folder / "note.mid", std::ios::binary)
      .write(reinterpret_cast<const char*>(midi.data()), static_cast<std::streamsize>(midi.size()));
  const kvf_test::CommandResult render = kvf_test::run_command(
      quoted(std::string(KVF_BINARY_DIR) + "/tools/kvf_render") + " " + quoted(loader_test::proxyPath()) + " " +
      quoted(folder / "note.mid") + " " + quoted(folder / "note.wav") + " --tail 0.5 2>&1");
  ASSERT_EQ(render.status, 0) << render.out;
  const kvf_test::CommandResult level = kvf_test::run_python(
      "import sys, numpy as np\n"
      "from scipy.io import wavfile\n"
      "rate, x = wavfile.read(sys.argv[1])\n"
      "x = x.astype(np.float64)\n"
      "print(rate, float(np.sqrt(np.mean(x[: rate // 2, 0] ** 2))), int(np.all(np.isfinite(x))))\n",
      quoted(folder / "note.wav"));
  ASSERT_EQ(level.status, 0) << level.out;
  long rate = 0, finite = 0;
  double rmsFirstHalfSecond = 0.0;
  ASSERT_EQ(std::sscanf(level.out.c_str(), "%ld %lf %ld", &rate, &rmsFirstHalfSecond, &finite), 3) << level.out;
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(finite, 1);
  EXPECT_GT(rmsFirstHalfSecond, 0.005);
}

TEST(LoaderEndToEnd, TheAaxPluginShowsTheEnginesEditorInTheHostWindow) {
  LibraryEnvironment environment;
  kvf_test::ScopedEnv programFilesX86("PROGRAMFILES(X86)", (std::string(KVF_BINARY_DIR) + "/install_root_x86").c_str());
  loader_test::AaxTestHost host;
  ASSERT_TRUE(host.describe());
  auto effect = host.createEffect();
  auto gui = host.createGUI();
  ASSERT_TRUE(effect && gui);
  AaxRecordingController controller;
  controller.sampleRate = 44100.0f;
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  EXPECT_GT(effect->GetNumberOfParameters(), 1);
  gui->Initialize(effect.get());
  AaxViewSize size{};
  ASSERT_EQ(gui->GetViewSize(&size), kAaxSuccess);
  EXPECT_GT(size.horz, 100.0f);
  EXPECT_GT(size.vert, 100.0f);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs an X server";
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1200, 900, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);

  const AaxViewContainer container{kAaxViewContainerWindowHandle,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
  gui->SetViewContainer(&container);
  XSync(display, False);
  const std::vector<Window> open = children(display, parent);
  ASSERT_EQ(open.size(), 1u);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(display, open[0], &a));
  EXPECT_EQ(a.width, static_cast<int>(size.horz));
  EXPECT_EQ(a.height, static_cast<int>(size.vert));

  gui->SetViewContainer(nullptr);
  XSync(display, False);
  EXPECT_TRUE(children(display, parent).empty());

  gui->Uninitialize();
  gui.reset();
  effect.reset();
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}

TEST(LoaderEndToEnd, TheAaxPluginPlaysTheInstrumentAndCarriesItsState) {
  AaxEngineEnvironment environment;
  loader_test::AaxTestHost host;
  // A whole scan leaves no engine running.
  const int threadsBefore = threadCount();
  ASSERT_TRUE(host.describe());
  EXPECT_EQ(threadCount(), threadsBefore);

  auto effect = host.createEffect();
  ASSERT_NE(effect, nullptr);
  AaxRecordingController controller;
  controller.sampleRate = 48000.0f;
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  const int note = 57;
  const std::vector<float> sound =
      renderAax(effect.get(), {{0, 3, {0x90, static_cast<uint8_t>(note), 100, 0}, false}}, 48000);
  EXPECT_TRUE(allFiniteWithin(sound, 4.0f));
  EXPECT_GT(rms(sound, 4800, 28800), 0.005);
  const double f = kvf_test::estimateFundamental(sound, 4800, 28800, 48000.0);
  EXPECT_NEAR(kvf_test::cents(f, kvf_test::noteFrequency(note)), 0.0, 5.0) << f << " Hz";

  // Change some parameters, take the chunk, give it to a second instance.
  const int count = effect->GetNumberOfParameters();
  ASSERT_GT(count, 3);
  std::vector<std::string> ids;
  for (int i = 1; i < count; ++i) {
    std::string id;
    effect->GetParameterIDFromIndex(i, &id);
    ids.push_back(id);
  }
  controller.applyTo = effect.get();
  // The ends of the range, which every kind of parameter (switch, list,
  // number) keeps as it is.
  for (size_t i = 0; i < ids.size(); ++i)
    effect->UpdateParameterNormalizedValue(ids[i].c_str(), i % 2 ? 1.0 : 0.0);
  const AaxTypeId vst = aaxFourCharCode('V', 'S', 'T', ' ');
  uint32_t size = 0;
  ASSERT_EQ(effect->GetChunkSize(vst, &size), kAaxSuccess);
  std::vector<char> room(kAaxChunkHeaderSize + size);
  AaxPlugInChunk* chunk = reinterpret_cast<AaxPlugInChunk*>(room.data());
  ASSERT_EQ(effect->GetChunk(vst, chunk), kAaxSuccess);
  ASSERT_GT(chunk->size, 0);

  auto second = host.createEffect();
  AaxRecordingController secondController;
  secondController.sampleRate = 48000.0f;
  ASSERT_EQ(second->Initialize(&secondController), kAaxSuccess);
  AEffect* first = static_cast<VSTAAXWrapper*>(effect.get())->effect;
  AEffect* other = static_cast<VSTAAXWrapper*>(second.get())->effect;
  int differing = 0;
  for (int i = 0; i < first->numParams; ++i)
    differing += std::fabs(other->getParameter(other, i) - first->getParameter(first, i)) > 1e-6f;
  EXPECT_GT(differing, 2);
  ASSERT_EQ(second->SetChunk(vst, chunk), kAaxSuccess);
  for (int i = 0; i < first->numParams; ++i)
    EXPECT_NEAR(other->getParameter(other, i), first->getParameter(first, i), 1e-6) << i;
  second.reset();
  effect.reset();
}

TEST(LoaderEndToEnd, InstalledTheAaxPluginFindsItsEngineAndTheProductWithoutVariables) {
  // The loaders' component installed beside the engine.
  kvf_test::TempFolder prefix;
  for (const char* options : {"", "--component loaders"}) {
    const kvf_test::CommandResult r = kvf_test::run_command(
        quoted(KVF_CMAKE) + " --install " + quoted(KVF_BINARY_DIR) + " --prefix " + quoted(prefix.path()) + " " +
        options + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const std::string product = prefix / "Orrenhall/Zelphar 2";
  for (const std::string& file : {product + "/bin32/zelphar_2_aax.so", product + "/bin32/Zelphar 2 Shared.bin",
                                  product + "/vst64/zelphar_2_vst_proxy.so", product + "/vst64/Zelphar 2 Shared.bin"})
    EXPECT_TRUE(loader_test::exists(file)) << file;

  // Neither PROGRAMFILES(X86) nor PROGRAMFILES: the plug-in finds the engine
  // from its own place, the engine the product from its own.
  kvf_test::ScopedEnv programFiles("PROGRAMFILES", nullptr);
  kvf_test::ScopedEnv programFilesX86("PROGRAMFILES(X86)", nullptr);
  kvf_test::ScopedEnv noDeveloperTree("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  loader_test::AaxTestHost host(product + "/bin32/zelphar_2_aax.so");
  ASSERT_TRUE(host.describe());
  auto effect = host.createEffect();
  ASSERT_NE(effect, nullptr);
  AaxRecordingController controller;
  controller.sampleRate = 48000.0f;
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  EXPECT_EQ(effect->GetNumberOfParameters(), static_cast<int32_t>(productParameters().size()) + 1);  // and bypass
  const std::vector<float> sound = renderAax(effect.get(), {{0, 3, {0x90, 57, 100, 0}, false}}, 24000);
  EXPECT_TRUE(allFiniteWithin(sound, 4.0f));
  EXPECT_GT(rms(sound, 2400, 24000), 0.005);
  effect.reset();
}
