// A brass module made for a test, with the ways the tests change it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"
#include "tests/support/module_rig.h"

class BrassRig : public ::testing::Test {
protected:

  void make(const char* line = "44100 256 horn") {
    m.reset(create_brass(line));
    ASSERT_NE(m, nullptr);
    s = brass_state(m.get());
  }
  void SetUp() override { make(); }
  // Sets a parameter as a message (mode 2) or a setting from text (mode 1) does.
  void change(Parameter& p, float value, int mode = PARAM_CHANGED_BY_MESSAGE) {
    p.setValue(value);
    brass_changed(m.get(), p.getId(), mode);
  }
  void clear_marks() {
    for (int& t : s->tuning_done)
      t = 0;
  }
  int marked() const {
    int n = 0;
    for (int t : s->tuning_done)
      n += t;
    return n;
  }

  ModulePtr m;
  BrassParameters* s = nullptr;
};
