// direct_param_proxy: binding, forwarding of its input and of its own
// parameters to the target's parameter, and voice copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "modules/classes/direct_param_proxy.h"
#include "modules/classes/gain_selector_volume.h"
#include "tests/modular/module_fixtures.h"
#include "tests/support/module_rig.h"

namespace {

struct Received {
  int kind;
  int id;
  int slot;
  float value;
  bool operator==(const Received& o) const {
    return kind == o.kind && id == o.id && slot == o.slot && value == o.value;
  }
};

// A target record that notes every message and change it is told about.
struct Target {
  t_module module;
  std::vector<Received>* messages;
  std::vector<std::pair<int, int>>* changes;
};

int target_set_value(t_module* m, t_message* message) {
  reinterpret_cast<Target*>(m)->messages->push_back(
      {message->kind, message->id, message->slot, message->value.f});
  return 0;
}

void target_changed(t_module* m, int id, int mode) {
  reinterpret_cast<Target*>(m)->changes->push_back({id, mode});
}

class ProxyTest : public ::testing::Test {
protected:
  t_module* makeTarget(int slot) {
    Target* t = static_cast<Target*>(std::calloc(1, sizeof(Target)));
    module_init(&t->module, 0, 0);
    t->module.set_value = target_set_value;
    t->module.changed = target_changed;
    t->module.slot_number = slot;
    t->messages = &messages;
    t->changes = &changes;
    return &t->module;
  }
  std::vector<Received> messages;
  std::vector<std::pair<int, int>> changes;
};

TEST_F(ProxyTest, InitRegistersBothParametersAndTheSecondPass) {
  t_module* r = createModule<DirectParamProxy>("44100 1024 proxy");
  DirectParamProxy* p = class_module_object<DirectParamProxy>(r);
  ASSERT_EQ(r->parameters->count, 2);
  EXPECT_EQ(r->parameters->first->parameter, &p->paramValue);
  EXPECT_EQ(r->parameters->last->parameter, &p->inputFactor);
  EXPECT_STREQ(p->paramValue.getName(), "ParamValue");
  EXPECT_STREQ(p->inputFactor.getName(), "InputFactor");
  EXPECT_EQ(p->inputFactor.value, 1.0f);
  EXPECT_EQ(p->paramValue.min, -1.7e38f);
  EXPECT_EQ(p->inputFactor.max, 1.7e38f);
  EXPECT_EQ(r->process2, standard_module_process2);
  EXPECT_EQ(r->query(r, CTRL_MODULE_PROXY_DECLARATION), 1);
  EXPECT_EQ(r->query(r, CTRL_HOST_SYNC), 0);
  EXPECT_EQ(r->control(r, CTRL_HOST_SYNC, nullptr), 0);
  EXPECT_EQ(p->target, nullptr);
  module_free_tree(r);
}

TEST_F(ProxyTest, ForwardsFactorTimesInputPlusValue) {
  ModuleRig rig(createModule<DirectParamProxy>("44100 1024 proxy"));
  DirectParamProxy* p = class_module_object<DirectParamProxy>(rig.module);
  t_module* target = makeTarget(633);
  TreeGuard guard(target);
  p->paramValue.setValue(0.2f);
  p->inputFactor.setValue(2.0f);
  // Binding sends the current value at once, as a plain value.
  EXPECT_EQ(rig.module->control(rig.module, CTRL_MODULE_PROXY_DECLARATION, target, 5), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (Received{MSG_VALUE, 5, 633, 0.2f}));
  EXPECT_EQ(changes.back(), std::make_pair(5, 1));

  rig.fill(1, 0.5f);
  rig.run(64);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].value, 2.0f * 0.5f + 0.2f);
  EXPECT_EQ(changes.back(), std::make_pair(5, 2)); // first pass: mode 2

  // The same first sample sends nothing; a later sample of the block is not looked at.
  rig.in(1)[10] = 9.0f;
  rig.run(64);
  EXPECT_EQ(messages.size(), 2u);

  // From the second pass the change is reported with mode 1.
  rig.fill(1, -1.0f);
  rig.module->process2(rig.module, 64);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].value, 2.0f * -1.0f + 0.2f);
  EXPECT_EQ(changes.back(), std::make_pair(5, 1));

  // NaN never forwards.
  rig.fill(1, std::numeric_limits<float>::quiet_NaN());
  rig.run(64);
  EXPECT_EQ(messages.size(), 3u);

  // A change of the proxy's own parameter is sent with the mode it came with.
  rig.run(0);
  p->paramValue.setValue(1.0f);
  rig.module->changed(rig.module, 1, 2);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].value, 2.0f * -1.0f + 1.0f);
  EXPECT_EQ(changes.back(), std::make_pair(5, 2));
}

TEST_F(ProxyTest, DrivesAParameterOfAClassModule) {
  ModuleRig proxy(createModule<DirectParamProxy>("44100 1024 proxy"));
  ModuleRig gain(createModule<PlainGain>("44100 1024 gain"));
  DirectParamProxy* p = class_module_object<DirectParamProxy>(proxy.module);
  PlainGain* g = class_module_object<PlainGain>(gain.module);
  p->paramValue.setValue(0.2f);
  p->inputFactor.setValue(2.0f);
  proxy.module->control(proxy.module, CTRL_MODULE_PROXY_DECLARATION, gain.module, 1);
  EXPECT_EQ(g->gain.smooth.target, 0.2f);
  proxy.fill(1, 0.5f);
  proxy.run(64);
  EXPECT_EQ(g->gain.smooth.target, 1.2f);
  EXPECT_EQ(g->gain.smooth.remaining, 441);
}

TEST_F(ProxyTest, UnboundOrUnconnectedSendsNothing) {
  ModuleRig unbound(createModule<DirectParamProxy>("44100 1024 a"));
  unbound.fill(1, 0.7f);
  unbound.run(16);
  unbound.module->changed(unbound.module, 1, 2);
  EXPECT_TRUE(messages.empty());

  ModuleRig loose(createModule<DirectParamProxy>("44100 1024 b"), {}, {});
  t_module* target = makeTarget(1);
  TreeGuard guard(target);
  loose.module->control(loose.module, CTRL_MODULE_PROXY_DECLARATION, target, 2);
  messages.clear();
  loose.run(16);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ProxyTest, VoiceCopiesAreBoundPairwise) {
  t_module* proxy = createModule<DirectParamProxy>("44100 1024 p");
  t_module* proxyCopies[2] = {createModule<DirectParamProxy>("44100 1024 p_1"),
                              createModule<DirectParamProxy>("44100 1024 p_2")};
  t_module* target = makeTarget(10);
  t_module* targetCopies[3] = {makeTarget(11), makeTarget(12), makeTarget(13)};
  for (t_module* c : proxyCopies)
    enslave(proxy, c);
  for (t_module* c : targetCopies)
    enslave(target, c);
  EXPECT_EQ(proxy->control(proxy, CTRL_MODULE_PROXY_DECLARATION, target, 4), 1);
  EXPECT_EQ(class_module_object<DirectParamProxy>(proxy)->target, target);
  // Both lists hold the newest copy first and are walked in step.
  EXPECT_EQ(class_module_object<DirectParamProxy>(proxyCopies[1])->target, targetCopies[2]);
  EXPECT_EQ(class_module_object<DirectParamProxy>(proxyCopies[0])->target, targetCopies[1]);
  EXPECT_EQ(class_module_object<DirectParamProxy>(proxyCopies[0])->targetParameterId, 4);
  // Each bound proxy sent its value once.
  EXPECT_EQ(messages.size(), 3u);
  for (t_module* c : proxyCopies)
    module_free_tree(c);
  module_free_tree(proxy);
  for (t_module* c : targetCopies)
    module_free_tree(c);
  module_free_tree(target);
}

} // namespace
