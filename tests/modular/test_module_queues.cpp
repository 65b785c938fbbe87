// The editor queue writer's own reports: kind, id, the module's slot and the
// value, and nothing at all for no module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/module_queues.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"

namespace {

struct KeptReports : KvfGuiQueueWriter {
  std::vector<t_message> got;
  void write(t_message* message) override { got.push_back(*message); }
};

TEST(GuiQueueWriter, ReportsCarryKindIdSlotAndValue) {
  t_module* m = new_module_record(0, 0, 0, "kind", "inst");
  ASSERT_NE(m, nullptr);
  m->slot_number = 7;
  KeptReports w;
  w.postInt(m, 3, -12);
  w.postFloat(m, 4, 0.25f);
  w.postString(m, 5, "text");
  w.postString(m, 6, nullptr);
  w.postInt(nullptr, 1, 1);
  w.postFloat(nullptr, 1, 1.0f);
  w.postString(nullptr, 1, "dropped");
  ASSERT_EQ(w.got.size(), 4u);
  const int kinds[] = {MSG_POSITION_INT, MSG_POSITION_FLOAT, MSG_TEXT_COPY, MSG_TEXT_COPY};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(w.got[k].kind, kinds[k]) << k;
    EXPECT_EQ(w.got[k].id, 3 + k) << k;
    EXPECT_EQ(w.got[k].slot, 7) << k;
  }
  EXPECT_EQ(w.got[0].value.i, -12);
  EXPECT_EQ(w.got[1].value.f, 0.25f);
  ASSERT_NE(w.got[2].value.text, nullptr);
  EXPECT_EQ(*static_cast<std::string*>(w.got[2].value.text), "text");
  EXPECT_EQ(w.got[3].value.text, nullptr);
  gui_message_release_text(&w.got[2]);
  EXPECT_EQ(w.got[2].value.text, nullptr);
  module_free_tree(m);
}

}  // namespace
