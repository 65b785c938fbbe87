#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modular/parameters/parameter_t.h"
#include "modular/state_text.h"
#include "test_parameter_list_support.h"

namespace {

class ParameterListTest : public ::testing::Test {
protected:
  void SetUp() override { clear_slot_calls(); }
  ParameterPool pool;
};

TEST_F(ParameterListTest, ModuleInitInstallsTheDefaultSlots) {
  t_module* m = make_module("m", 0, 0);
  TreeGuard guard(m);
  EXPECT_EQ(m->set_value, &module_default_set_value);
  EXPECT_EQ(m->get_value, &module_default_get_value);
  EXPECT_EQ(m->save, &module_default_save);
  EXPECT_EQ(m->load, &module_default_load);
}

TEST_F(ParameterListTest, OneNodePerIdKeepingTheFirstFlags) {
  t_module* m = make_recorded("m");
  TreeGuard guard(m);
  DirectParameter* first = pool.direct(5, "first", 1);
  DirectParameter* second = pool.direct(5, "second", 2);
  DirectParameter* other = pool.direct(6, "other", 3);

  module_register_parameter(m, first, PARAM_NO_SAVE | PARAM_NO_GET);
  module_register_parameter(m, other, 0);
  module_register_parameter(m, second, PARAM_NO_SET);

  ASSERT_EQ(m->parameters->count, 2);
  t_parameter_node* node = m->parameters->first;
  EXPECT_EQ(node->parameter, second);
  EXPECT_EQ(node->flags, PARAM_NO_SAVE | PARAM_NO_GET);
  EXPECT_EQ(node->prev, nullptr);
  EXPECT_EQ(node->next->parameter, other);
  EXPECT_EQ(node->next->prev, node);
  EXPECT_EQ(m->parameters->last, node->next);

  ASSERT_EQ(changed_calls().size(), 3u);
  for (const SlotCall& call : changed_calls())
    EXPECT_EQ(call.mode, PARAM_CHANGED_REGISTERED);
  EXPECT_EQ(changed_calls()[0].id, 5);
  EXPECT_EQ(changed_calls()[2].id, 5);

  // Lookups by id and by exact name; the node's flags follow its parameter.
  Parameter** found = module_find_parameter(m, 5);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, second);
  EXPECT_EQ(found, &module_find_parameter_node(m, 5)->parameter);
  EXPECT_EQ(module_find_parameter_node(m, 5)->flags, PARAM_NO_SAVE | PARAM_NO_GET);
  EXPECT_EQ(module_find_parameter_by_name(m, "second"), found);
  EXPECT_EQ(module_find_parameter_by_name(m, "first"), nullptr);
  EXPECT_EQ(module_find_parameter_by_name(m, "Other"), nullptr);
  EXPECT_EQ(module_find_parameter(m, 7), nullptr);
  EXPECT_EQ(module_find_parameter(nullptr, 5), nullptr);
  // A parameter whose id changed after its registration is found by its
  // new id, and no longer by the one its node was registered with.
  other->id = 9;
  ASSERT_NE(module_find_parameter(m, 9), nullptr);
  EXPECT_EQ(*module_find_parameter(m, 9), other);
  EXPECT_EQ(module_find_parameter(m, 6), nullptr);
  other->id = 6;
  EXPECT_EQ(*module_find_parameter(m, 6), other);
  EXPECT_EQ(module_find_parameter_by_name(m, nullptr), nullptr);

  // Null module, list or parameter: nothing happens.
  module_register_parameter(nullptr, other, 0);
  module_register_parameter(m, nullptr, 0);
  EXPECT_EQ(m->parameters->count, 2);
  EXPECT_EQ(changed_calls().size(), 3u);
}

// Many parameters (the lookup's index grows several times as they register)
// are each found by id, among ids that share the index's slots; a node
// registered again under its parameter's new id is found by that id only.
TEST_F(ParameterListTest, EveryParameterOfALongListIsFoundById) {
  t_module* m = make_recorded("m");
  TreeGuard guard(m);
  std::vector<DirectParameter*> list;
  for (int k = 0; k < 70; ++k) {
    const int id = k % 2 ? 1024 * k : k;  // multiples of the index sizes among them
    list.push_back(pool.direct(id, "p", 0));
    module_register_parameter(m, list.back(), 0);
  }
  ASSERT_EQ(m->parameters->count, 70);
  for (DirectParameter* p : list) {
    Parameter** found = module_find_parameter(m, p->getId());
    ASSERT_NE(found, nullptr) << p->getId();
    EXPECT_EQ(*found, p);
  }
  EXPECT_EQ(module_find_parameter(m, 3), nullptr);
  EXPECT_EQ(module_find_parameter(m, 2048), nullptr);

  DirectParameter* moved = list[5];
  moved->id = 77;
  module_register_parameter(m, moved, 0);
  EXPECT_EQ(m->parameters->count, 70);
  ASSERT_NE(module_find_parameter(m, 77), nullptr);
  EXPECT_EQ(*module_find_parameter(m, 77), moved);
  EXPECT_EQ(module_find_parameter(m, 5 * 1024), nullptr);
  EXPECT_EQ(*module_find_parameter(m, 4), list[4]);
}

// One message per row against a fresh parameter at position 10 (range 0..127).
struct SetCase {
  const char* what;
  int kind;
  float value; // int kinds take its integral part
  int flags;
  int id;
  float expected;
  bool changed;
};

TEST_F(ParameterListTest, SetValueByKind) {
  const SetCase cases[] = {
      {"kind 1 int position", MSG_POSITION_INT, 64, 0, 1, 64, true},
      {"kind 2 float position", MSG_POSITION_FLOAT, 12.5f, 0, 1, 12.5f, true},
      {"kind 7 plain value", MSG_VALUE, 99, 0, 1, 99, true},
      {"kind 7 with the value it has", MSG_VALUE, 10, 0, 1, 10, false},
      {"kind 3 is no kind", 3, 50, 0, 1, 10, false},
      {"kind 4 without a text", MSG_TEXT, 0, 0, 1, 10, false},
      {"flagged no-set", MSG_VALUE, 50, PARAM_NO_SET, 1, 10, false},
      {"unknown id", MSG_VALUE, 50, 0, 2, 10, false},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    clear_slot_calls();
    t_module* m = make_recorded("m");
    TreeGuard guard(m);
    DirectParameter* p = pool.direct(1, "p", 10, 0, 127);
    module_register_parameter(m, p, c.flags);
    changed_calls().clear();

    t_message msg{};
    msg.kind = c.kind;
    msg.id = c.id;
    if (c.kind == MSG_POSITION_INT)
      msg.value.i = static_cast<int>(c.value);
    else if (c.kind != MSG_TEXT)
      msg.value.f = c.value;
    EXPECT_EQ(module_default_set_value(m, &msg), 0);
    EXPECT_EQ(p->value, c.expected);
    ASSERT_EQ(changed_calls().size(), c.changed ? 1u : 0u);
    if (c.changed) {
      EXPECT_EQ(changed_calls()[0].id, 1);
      EXPECT_EQ(changed_calls()[0].mode, PARAM_CHANGED_BY_MESSAGE);
    }
  }
}

TEST_F(ParameterListTest, SetValueNoticesADisplayValueChangeAlone) {
  // A value that stays while the display value moves still counts as a change.
  struct ShownParameter : DirectParameter {
    float shown = 0.0f;
    float getDisplayValue() const override { return shown; }
    void setPositionFloat(float p) override { shown = p; }
  };
  t_module* m = make_recorded("m");
  TreeGuard guard(m);
  ShownParameter* p = pool.adopt(std::make_unique<ShownParameter>());
  p->id = 3;
  p->max = 127;
  module_register_parameter(m, p, 0);
  changed_calls().clear();
  t_message msg{};
  msg.kind = MSG_POSITION_FLOAT;
  msg.id = 3;
  msg.value.f = 7;
  module_default_set_value(m, &msg);
  ASSERT_EQ(changed_calls().size(), 1u);
  module_default_set_value(m, &msg);
  EXPECT_EQ(changed_calls().size(), 1u);
}

TEST_F(ParameterListTest, TextMessages) {
  t_module* m = make_recorded("m");
  TreeGuard guard(m);
  StringParameter* text = pool.text(4, "label", "abc");
  DirectParameter* number = pool.direct(5, "number", 1, 0, 127);
  module_register_parameter(m, text, 0);
  module_register_parameter(m, number, 0);
  changed_calls().clear();

  // A different text is taken and reported; the sender keeps an unflagged text.
  t_message msg = text_message(4, "abd", false);
  module_default_set_value(m, &msg);
  EXPECT_EQ(text->text, "abd");
  ASSERT_EQ(changed_calls().size(), 1u);
  EXPECT_EQ(changed_calls()[0].mode, PARAM_CHANGED_BY_MESSAGE);
  ASSERT_NE(msg.value.text, nullptr);
  delete static_cast<std::string*>(msg.value.text);

  // A text that differs only in length counts as different.
  msg = text_message(4, "", false);
  static_cast<std::string*>(msg.value.text)->assign("abd\0x", 5);
  module_default_set_value(m, &msg);
  EXPECT_EQ(text->text.size(), 5u);
  EXPECT_EQ(changed_calls().size(), 2u);
  delete static_cast<std::string*>(msg.value.text);

  // An equal text changes nothing, but a flagged one is still deleted (the
  // leak checker of the sanitizer build sees any text left behind).
  msg = text_message(4, "", true);
  static_cast<std::string*>(msg.value.text)->assign("abd\0x", 5);
  module_default_set_value(m, &msg);
  EXPECT_EQ(changed_calls().size(), 2u);
  EXPECT_EQ(msg.value.text, nullptr);

  // A flagged text for a parameter that is no text parameter, for a
  // parameter that refuses messages, and for no parameter at all.
  for (int id : {5, 6}) {
    msg = text_message(id, "12", true);
    module_default_set_value(m, &msg);
    EXPECT_EQ(msg.value.text, nullptr);
  }
  EXPECT_EQ(number->value, 1.0f);
  module_find_parameter_node(m, 4)->flags = PARAM_NO_SET;
  msg = text_message(4, "zzz", true);
  module_default_set_value(m, &msg);
  EXPECT_EQ(msg.value.text, nullptr);
  EXPECT_EQ(text->text.size(), 5u);
  EXPECT_EQ(changed_calls().size(), 2u);
}

TEST_F(ParameterListTest, GetValue) {
  t_module* m = make_module("m", 0, 0);
  TreeGuard guard(m);
  m->slot_number = 601;
  DirectParameter* number = pool.direct(1, "number", 42.5f, 0, 127);
  StringParameter* text = pool.text(2, "label", "hello");
  DirectParameter* hidden = pool.direct(3, "hidden", 1, 0, 127);
  module_register_parameter(m, number, 0);
  module_register_parameter(m, text, 0);
  module_register_parameter(m, hidden, PARAM_NO_GET);

  t_message out{};
  out.free_text = 1;
  EXPECT_EQ(module_default_get_value(m, 1, &out), 0);
  EXPECT_EQ(out.kind, MSG_POSITION_FLOAT);
  EXPECT_EQ(out.id, 1);
  EXPECT_EQ(out.slot, 601);
  EXPECT_EQ(out.value.f, 42.5f);

  out.free_text = 1;
  EXPECT_EQ(module_default_get_value(m, 2, &out), 0);
  EXPECT_EQ(out.kind, MSG_TEXT);
  EXPECT_EQ(out.value.text, &text->text); // the parameter's own text
  EXPECT_EQ(out.free_text, 0);

  // Flagged no-get: found by the lookup, not answered.
  EXPECT_NE(module_find_parameter(m, 3), nullptr);
  EXPECT_EQ(module_default_get_value(m, 3, &out), 1);
  EXPECT_EQ(module_default_get_value(m, 9, &out), 1);
  EXPECT_EQ(module_default_get_value(nullptr, 1, &out), 1);
}

TEST_F(ParameterListTest, ApplyMessageReachesEveryVoiceThenTheMaster) {
  t_module* master = make_recorded("master");
  TreeGuard guard(master);
  t_module* voices[3];
  DirectParameter* values[4];
  values[0] = pool.direct(1, "p", 0, 0, 127);
  module_register_parameter(master, values[0], 0);
  for (int v = 0; v < 3; ++v) {
    voices[v] = make_recorded("master");
    values[v + 1] = pool.direct(1, "p", 0, 0, 127);
    module_register_parameter(voices[v], values[v + 1], 0);
    add_child(master, voices[v]); // freed with the master
    enslave(master, voices[v]);
  }
  // A copy of a copy is reached through its own master.
  t_module* nested = make_recorded("nested");
  DirectParameter* nested_value = pool.direct(1, "p", 0, 0, 127);
  module_register_parameter(nested, nested_value, 0);
  add_child(master, nested);
  enslave(voices[0], nested);

  t_message msg{};
  msg.kind = MSG_POSITION_INT;
  msg.id = 1;
  msg.value.i = 100;
  EXPECT_EQ(module_apply_message(master, &msg), 0);
  const std::vector<SlotCall>& calls = set_value_calls();
  ASSERT_EQ(calls.size(), 5u);
  // Newest copy first; each copy after its own copies; the master last.
  EXPECT_EQ(calls[0].module, voices[2]);
  EXPECT_EQ(calls[1].module, voices[1]);
  EXPECT_EQ(calls[2].module, nested);
  EXPECT_EQ(calls[3].module, voices[0]);
  EXPECT_EQ(calls[4].module, master);
  for (DirectParameter* p : values)
    EXPECT_EQ(p->value, 100.0f);
  EXPECT_EQ(nested_value->value, 100.0f);
  EXPECT_EQ(module_apply_message(nullptr, &msg), 0);
}

TEST_F(ParameterListTest, OwnedTextReachesEveryVoiceAndIsDeletedOnce) {
  t_module* master = make_recorded("master");
  TreeGuard guard(master);
  StringParameter* texts[4];
  texts[0] = pool.text(2, "label", "");
  module_register_parameter(master, texts[0], 0);
  for (int v = 0; v < 3; ++v) {
    t_module* voice = make_recorded("master");
    texts[v + 1] = pool.text(2, "label", "");
    module_register_parameter(voice, texts[v + 1], 0);
    add_child(master, voice);
    enslave(master, voice);
  }
  t_message msg = text_message(2, "every voice", true);
  module_apply_message(master, &msg);
  for (StringParameter* t : texts)
    EXPECT_EQ(t->text, "every voice");
  EXPECT_EQ(set_value_calls().size(), 4u);
  EXPECT_EQ(msg.value.text, nullptr);

  // The same for voices whose set_value slot is not the default one.
  master->set_value = nullptr;
  msg = text_message(2, "again", true);
  EXPECT_EQ(module_apply_message(master, &msg), 0);
  EXPECT_EQ(texts[1]->text, "again");
  EXPECT_EQ(texts[0]->text, "every voice");
  EXPECT_EQ(msg.value.text, nullptr);
}

// A settings list: each named parameter from its text with mode 1, then the
// text-reported parameters (only those) go to the GUI of a saveable module.
TEST_F(ParameterListTest, SettingsListsApplyAsAWhole) {
  t_module* m = make_recorded("m");
  TreeGuard guard(m);
  DirectParameter* gain = pool.direct(1, "gain", 1);
  DirectParameter* pan = pool.direct(2, "pan", 0, -1, 1);
  StringParameter* label = pool.text(3, "label", "L");
  module_register_parameter(m, gain, 0);
  module_register_parameter(m, pan, PARAM_NO_LOAD);
  module_register_parameter(m, label, PARAM_REPORT_TEXT);
  RecordingGuiWriter writer;
  m->gui_writer = &writer;
  m->save_flag = 1;
  clear_slot_calls();

  EXPECT_EQ(module_apply_settings(m, {{"gain", "0.25"}, {"pan", "-0.5"}}), 1);
  EXPECT_EQ(gain->value, 0.25f);
  EXPECT_EQ(pan->value, -0.5f);
  ASSERT_EQ(changed_calls().size(), 2u);
  EXPECT_EQ(changed_calls()[0].id, 1);
  EXPECT_EQ(changed_calls()[1].id, 2);
  EXPECT_EQ(changed_calls()[1].mode, PARAM_CHANGED_FROM_TEXT);
  ASSERT_EQ(writer.reports.size(), 1u);
  EXPECT_EQ(writer.reports[0].call, 's');
  EXPECT_EQ(writer.reports[0].id, 3);
  EXPECT_EQ(writer.reports[0].text, "L");

  // A name without a parameter answers 0 and is passed over.
  clear_slot_calls();
  EXPECT_EQ(module_apply_settings(m, {{"none", "3"}, {"gain", "nan"}, {"", "1"}}), 0);
  EXPECT_EQ(gain->value, 0.25f); // not a number: kept
  EXPECT_EQ(changed_calls().size(), 1u);
  // Not saveable: nothing is reported; no module: 0.
  writer.reports.clear();
  m->save_flag = 0;
  EXPECT_EQ(module_apply_settings(m, {{"gain", "2"}}), 1);
  EXPECT_TRUE(writer.reports.empty());
  EXPECT_EQ(module_apply_settings(nullptr, {{"gain", "2"}}), 0);
  m->gui_writer = nullptr;
}

} // namespace
