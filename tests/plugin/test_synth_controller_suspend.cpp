// suspend when the audio thread never lets go of the engine (about 5 s).
#include "tests/plugin/test_synth_controller_rig.h"

using kvf_test::ControllerRig;

namespace {

TEST(SynthControllerSuspend, GivesUpWithoutReleasingTheAudioThreadsEngine) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  rig.engine.block.store(true);
  SynthController* controller = rig.controller.get();
  std::thread audio([controller] {
    float l[16], r[16];
    float* outs[2] = {l, r};
    controller->process(nullptr, nullptr, nullptr, outs, 16, true, 0, 2, nullptr);
  });
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.engine.blocked.load(); }));
  const auto start = std::chrono::steady_clock::now();
  controller->suspend();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 1001 attempts with 5 ms after each failed one.
  EXPECT_GE(seconds, 1001 * 0.005);
  EXPECT_LT(seconds, 30.0);
  EXPECT_FALSE(controller->isActive());
  EXPECT_EQ(controller->safeContextCount(), 1);
  // The word still belongs to the audio thread.
  EXPECT_EQ(controller->stateWord(), SynthController::STATE_AUDIO);
  rig.engine.block.store(false);
  audio.join();
  EXPECT_EQ(controller->stateWord(), SynthController::STATE_FREE);
  EXPECT_EQ(rig.engine.overlaps.load(), 0);
}

} // namespace
