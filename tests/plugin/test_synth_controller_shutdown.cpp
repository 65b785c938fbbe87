// Destroying the controller while the audio thread holds the engine: the
// destructor waits beyond suspend's 5 s and shuts the engine down only once
// it has it. A worker that outlasts the close is never freed under.
#include "tests/plugin/test_synth_controller_rig.h"

#include "tests/support/thread_count.h"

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

namespace {

using kvf_test::threadCount;

// A worker held up past the close's wait (its first idle pass sleeps for
// 6.5 s): the close detaches it and returns, and the worker, when it comes
// back, finds the controller's storage still there and ends (in the
// sanitizer build, a read of what the close had freed would fail the
// test). The rig's engine and ends outlive the worker, as the plug-in
// keeps its own then.
TEST(SynthControllerShutdown, AWorkerThatOutlastsTheCloseIsNeverFreedUnder) {
  kvf_test::DebugCapture debug;
  constexpr int kSleeping = 5;  // a slot of the script's, set as the worker begins to sleep
  ControllerRig rig("callbacks = { idle = function()\n"
                    "  if not slept then slept = true; synth.setDSPAtomicSlot(5, 1); msleep(6500) end\n"
                    "end }");
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.controller->getSlot(kSleeping) == 1.0f; }));
  const int threadsWithWorker = threadCount();
  const int detachedBefore = thread_detached_count();
  rig.engine.controller.store(nullptr);
  rig.controller.reset();
  EXPECT_EQ(thread_detached_count(), detachedBefore + 1);
  EXPECT_NE(kvf_test::DebugCapture::text().find("worker thread did not stop"), std::string::npos);
  EXPECT_TRUE(ControllerRig::waitFor([&] { return threadCount() == threadsWithWorker - 1; }, 10000));
}

} // namespace
