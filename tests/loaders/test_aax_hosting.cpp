// The AAX plug-in hosting the test engine: the host callback it gives the
// engine, the life cycle of an effect instance and the editor object, from
// the test engine's record of calls.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/loaders/aax_test_host.h"

using namespace loader_test;

using AaxHosting = AaxFakeEngineTest;

TEST_F(AaxHosting, HostCallbackAnswers) {
  auto effect = host.createEffect();
  ASSERT_NE(effect, nullptr);
  const audioMasterCallback callback = fake->host;
  ASSERT_NE(callback, nullptr);
  // Asked during VSTPluginMain, before the engine has an effect record.
  EXPECT_EQ(fake->versionAnswer, 1);
  EXPECT_EQ(fake->productAnswer, 1);
  EXPECT_STREQ(fake->productText, "KVF AAX2 Host");
  EXPECT_EQ(fake->timeDuringMain, 0);

  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(callback(nullptr, audioMasterGetProductString, 0, 0, buffer, 0.0f), 1);
  EXPECT_EQ(std::string(buffer, 15), std::string("KVF AAX2 Host\0x", 15));
  EXPECT_EQ(callback(nullptr, audioMasterGetProductString, 0, 0, nullptr, 0.0f), 0);

  // Time: none for a record without wrapper; the wrapper's own record from
  // the moment it has recorded itself (effOpen already sees it).
  AEffect bare{};
  EXPECT_EQ(callback(&bare, audioMasterGetTime, 0, 0, nullptr, 0.0f), 0);
  AEffect* engine = fake->lastEffect;
  ASSERT_NE(engine, nullptr);
  const intptr_t time = reinterpret_cast<intptr_t>(&wrapper(effect)->timeInfo);
  EXPECT_EQ(engine->resvd1, reinterpret_cast<intptr_t>(wrapper(effect)));
  EXPECT_EQ(callback(engine, audioMasterGetTime, 0, kVstTempoValid, nullptr, 0.0f), time);
  EXPECT_EQ(fake->timeAtOpen, time);
  const VstTimeInfo& t = wrapper(effect)->timeInfo;
  EXPECT_EQ(t.sampleRate, 44100.0);
  EXPECT_EQ(t.tempo, 120.0);
  EXPECT_EQ(t.timeSigNumerator, 4);
  EXPECT_EQ(t.timeSigDenominator, 4);
  EXPECT_EQ(t.flags, 0x600);

  // Automation and gestures for indices without an AAX parameter do nothing.
  effect->Initialize(&controller);
  controller.calls.clear();
  for (int32_t opcode : {audioMasterAutomate, audioMasterBeginEdit, audioMasterEndEdit})
    for (int32_t index : {-1, 3, 99}) {
      EXPECT_EQ(callback(engine, opcode, index, 0, nullptr, 0.5f), 0);
      EXPECT_EQ(callback(nullptr, opcode, 0, 0, nullptr, 0.5f), 0);
    }
  EXPECT_TRUE(controller.calls.empty());
  // Within range they reach the parameter with the same index.
  engine->setParameter(engine, 1, 0.75f);
  controller.applyTo = effect.get();
  EXPECT_EQ(callback(engine, audioMasterBeginEdit, 1, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(callback(engine, audioMasterAutomate, 1, 0, nullptr, 0.2f), 0);
  EXPECT_EQ(callback(engine, audioMasterEndEdit, 1, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(controller.calls, (Calls{"touch 1", "request 1 0.75", "update 1 0.75", "release 1"}));

  for (int32_t opcode : {2, 3, 6, 8, 13, 15, 16, 17, 23, 32, 35, 37, 42, 100})
    EXPECT_EQ(callback(engine, opcode, 0, 0, buffer, 0.0f), 0) << opcode;
}

TEST_F(AaxHosting, ConstructionOpensAndDestructionClosesTheEngine) {
  struct Case {
    int32_t flags;
    bool initialise;
    bool isSynth, hasEditor;
    Calls closing;
  };
  const Case cases[] = {
      {effFlagsIsSynth | effFlagsHasEditor, true, true, true, {"12(0)", "1"}},
      {effFlagsHasEditor, false, false, true, {"1"}},
      {effFlagsIsSynth, false, true, false, {"1"}},
  };
  for (const Case& c : cases) {
    fake->flags = c.flags;
    fake->callCount = 0;
    auto effect = host.createEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(calls(), (Calls{"main", "0"}));
    VSTAAXWrapper* w = wrapper(effect);
    EXPECT_EQ(w->isSynth, c.isSynth);
    EXPECT_EQ(w->hasEditor, c.hasEditor);
    ASSERT_NE(w->midiEvents, nullptr);
    // Every one of the 10,000 slots has a record of its own.
    VstEvent** slots = w->midiEvents->events;
    for (int i = 1; i < VSTAAXWrapper::kMaxMidiEvents; ++i)
      ASSERT_EQ(reinterpret_cast<char*>(slots[i]) - reinterpret_cast<char*>(slots[i - 1]), 32) << i;
    if (c.initialise) {
      ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
      EXPECT_TRUE(w->engineResumed);
    }
    fake->callCount = 0;
    effect.reset();
    EXPECT_EQ(calls(), c.closing);
    EXPECT_EQ(fake->instancesLive, 0);
  }
}

TEST_F(AaxHosting, InstancesShareTheLibraryButNotTheEngine) {
  auto first = host.createEffect();
  auto second = host.createEffect();
  ASSERT_TRUE(first && second);
  // Both were made by the one loaded library (one record saw both).
  EXPECT_EQ(calls(true), (Calls{"main", "0@1", "main", "0@2"}));
  EXPECT_NE(wrapper(first)->effect, wrapper(second)->effect);
  fake->callCount = 0;
  first.reset();
  EXPECT_EQ(calls(true), (Calls{"1@1"}));
  EXPECT_EQ(fake->instancesLive, 1);
  second.reset();
  EXPECT_EQ(fake->instancesLive, 0);
}

TEST_F(AaxHosting, ARefusedEngineGivesAnInstanceWithoutEngine) {
  fake->refuse = 1;
  auto effect = host.createEffect();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(wrapper(effect)->effect, nullptr);
  EXPECT_EQ(wrapper(effect)->midiEvents, nullptr);
  EXPECT_EQ(effect->Initialize(&controller), kAaxSuccess);
  EXPECT_EQ(effect->GetNumberOfParameters(), 1);  // the bypass only
  auto gui = host.createGUI();
  ASSERT_NE(gui, nullptr);
  gui->Initialize(effect.get());
  AaxViewSize size{};
  EXPECT_EQ(gui->GetViewSize(&size), kAaxErrorNullObject);
  int marker = 0;
  const AaxViewContainer window{kAaxViewContainerWindowHandle, &marker};
  gui->SetViewContainer(&window);
  gui->SetViewContainer(nullptr);
  gui->Uninitialize();
  fake->callCount = 0;
  effect.reset();
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(AaxHosting, EditorSizeAndViewContainers) {
  auto effect = host.createEffect();
  auto gui = host.createGUI();
  ASSERT_TRUE(effect && gui);
  gui->Initialize(effect.get());
  fake->callCount = 0;
  AaxViewSize size{};
  EXPECT_EQ(gui->GetViewSize(&size), kAaxSuccess);
  EXPECT_EQ(size.vert, 300.0f);
  EXPECT_EQ(size.horz, 400.0f);
  fake->rect = ERect{10, 20, 110, 70};
  EXPECT_EQ(gui->GetViewSize(&size), kAaxSuccess);
  EXPECT_EQ(size.vert, 100.0f);
  EXPECT_EQ(size.horz, 50.0f);
  fake->hasRect = 0;
  EXPECT_EQ(gui->GetViewSize(&size), kAaxErrorNullObject);
  EXPECT_EQ(calls(), (Calls{"13", "13", "13"}));

  int marker = 0;
  struct Case {
    int32_t type;
    void* pointer;
    bool opens;
  };
  const Case cases[] = {
      {kAaxViewContainerNone, &marker, false},      {kAaxViewContainerNativeView, &marker, true},
      {kAaxViewContainerOtherView, &marker, false}, {kAaxViewContainerWindowHandle, &marker, true},
      {kAaxViewContainerWindowHandle, nullptr, false}, {kAaxViewContainerNativeView, nullptr, false},
  };
  for (const Case& c : cases) {
    fake->callCount = 0;
    const AaxViewContainer container{c.type, c.pointer};
    gui->SetViewContainer(&container);
    if (c.opens) {
      ASSERT_EQ(calls(), Calls{"14"}) << c.type;
      EXPECT_EQ(fake->calls[0].ptr, &marker);
    } else {
      EXPECT_EQ(calls(), Calls{}) << c.type;
    }
    fake->callCount = 0;
    gui->SetViewContainer(nullptr);
    EXPECT_EQ(calls(), Calls{"15"});
  }
  gui->Uninitialize();
}
