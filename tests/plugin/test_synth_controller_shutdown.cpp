// Destroying the controller while the audio thread holds the engine: the
// destructor waits beyond suspend's 5 s and shuts the engine down only once
// it has it.
#include "tests/plugin/test_synth_controller_rig.h"

#include "tests/lua/lua_test_helpers.h"

using kvf_test::ControllerRig;

namespace {

TEST(SynthControllerShutdown, WaitsLongerForTheAudioThreadBeforeShuttingDown) {
  kvf_test::DebugCapture debug;
  auto rig = std::make_unique<ControllerRig>("callbacks = {}");
  kvf_test::FakeEngine& engine = rig->engine;
  SynthController* controller = rig->controller.get();
  controller->resume(44100.0f);
  engine.block.store(true);
  std::thread audio([controller] {
    float l[16], r[16];
    float* outs[2] = {l, r};
    controller->process(nullptr, nullptr, nullptr, outs, 16, true, 0, 2, nullptr);
  });
  ASSERT_TRUE(ControllerRig::waitFor([&] { return engine.blocked.load(); }));
  // Keep the engine (owned by the rig) alive past the controller.
  ControllerRig* raw = rig.get();
  std::atomic<bool> destroyed{false};
  std::thread closer([&] {
    raw->engine.controller.store(nullptr);
    raw->controller.reset();
    destroyed.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(engine.shutdownCalls.load(), 0);
  engine.block.store(false);
  audio.join();
  closer.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(engine.shutdownCalls.load(), 1);
  EXPECT_EQ(engine.overlaps.load(), 0);
  EXPECT_NE(kvf_test::DebugCapture::text().find("still holds the engine"), std::string::npos);
  rig.reset();
}

} // namespace
