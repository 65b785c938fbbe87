// The built engine library "Zelphar 2 Shared.so" with the repository's
// product scripts, loaded and driven through VSTPluginMain as a host does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

using namespace e2e;

using PluginLibrary = PluginLibraryTest;

TEST_F(PluginLibrary, ExportsOnlyTheEntryAndDescribesTheProduct) {
  load();
  AEffect* effect = host.effect();
  EXPECT_EQ(text(effGetEffectName), "Zelphar 2");
  EXPECT_EQ(text(effGetVendorString), "Orrenhall");
  EXPECT_EQ(text(effGetProductString), "Zelphar 2");
  EXPECT_EQ(host.dispatch(effGetVendorVersion), 0x20000);
  EXPECT_EQ(effect->numInputs, 0);
  EXPECT_EQ(effect->numOutputs, 2);
  EXPECT_TRUE(effect->flags & effFlagsIsSynth);

  // Parameter count, names and groups as the product's parameter script says.
  const std::vector<ParameterDescription> parameters = productParameters();
  ASSERT_FALSE(parameters.empty());
  ASSERT_EQ(effect->numParams, static_cast<int32_t>(parameters.size()));
  for (size_t i = 0; i < parameters.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    EXPECT_EQ(text(effGetParamName, index), parameters[i].group + ": " + parameters[i].name);
    const std::string shown = text(effGetParamDisplay, index);
    EXPECT_FALSE(shown.empty()) << parameters[i].key;
    EXPECT_LE(shown.size(), 8u) << parameters[i].key;
    for (unsigned char c : shown) EXPECT_LT(c, 128) << parameters[i].key;
    const float value = effect->getParameter(effect, index);
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 1.0f);
    VstParameterProperties properties = {};
    EXPECT_EQ(host.dispatch(effGetParameterProperties, index, 0, &properties), 1);
    EXPECT_EQ(properties.label, parameters[i].name);
  }
}

TEST_F(PluginLibrary, ParametersRoundTripThroughTheHostAndTheState) {
  load();
  AEffect* effect = host.effect();
  const int n = effect->numParams;
  ASSERT_GT(n, 0);
  std::vector<float> set(n), got(n);
  std::vector<std::string> shown(n);
  for (int i = 0; i < n; ++i) {
    set[i] = 0.15f + 0.7f * static_cast<float>(i) / static_cast<float>(n);
    effect->setParameter(effect, i, set[i]);
    got[i] = effect->getParameter(effect, i);
    shown[i] = text(effGetParamDisplay, i);
  }
  void* data = nullptr;
  const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
  ASSERT_GT(size, 0);
  std::string state(static_cast<const char*>(data), static_cast<size_t>(size));
  host.unload();

  // A new instance takes the state and shows the same values. (A host value
  // of a parameter with labels or whole numbers comes back as the value of
  // its step.)
  const std::vector<ParameterDescription> parameters = productParameters();
  ASSERT_EQ(parameters.size(), static_cast<size_t>(n));
  load();
  effect = host.effect();
  int differing = 0;
  for (int i = 0; i < n; ++i) differing += text(effGetParamDisplay, i) != shown[i] ? 1 : 0;
  EXPECT_GT(differing, 0);  // the new instance starts elsewhere
  ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), &state[0]),
            static_cast<intptr_t>(state.size()));
  std::vector<float> restored(n);
  for (int i = 0; i < n; ++i) {
    restored[i] = effect->getParameter(effect, i);
    if (!parameters[i].discrete) {
      EXPECT_NEAR(restored[i], got[i], 1e-5f) << parameters[i].key;
    }
    EXPECT_EQ(text(effGetParamDisplay, i), shown[i]) << parameters[i].key;
  }
  // A state that is not the instrument's changes nothing.
  std::string junk = "not a state";
  host.dispatch(effSetChunk, 0, static_cast<intptr_t>(junk.size()), &junk[0]);
  for (int i = 0; i < n; ++i) EXPECT_EQ(effect->getParameter(effect, i), restored[i]) << i;
}

TEST_F(PluginLibrary, LoadingProcessingAndClosingTwiceLeavesNothingRunning) {
  const int before = threadCount();
  for (int round = 0; round < 2; ++round) {
    load();
    switchOn();
    EXPECT_GT(threadCount(), before);  // the worker thread runs
    EventBlock<2> notes;
    notes.add(0, 0x90, 64, 90);
    notes.add(kBlock + 7, 0x90, 67, 90);
    render(kRate / 4, notes.get());
    host.dispatch(effMainsChanged, 0, 0);
    host.unload();
    EXPECT_EQ(threadCount(), before) << "round " << round;
    left.clear();
    right.clear();
  }
}
