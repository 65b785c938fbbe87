// DirectModulationMatrixModule: ports and amounts from the creation line, the
// weighted sums, and lines whose counts cannot make a matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/modulation_matrix.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

// Amounts are numbered from 0 with the destination changing fastest: id = (source - 1) * outputs +
// (destination - 1). With 2 inputs and 3 outputs, mod_2_to_1 is (2 - 1) * 3 + 0 = 3.
TEST(ModulationMatrix, PortsAndAmountsFromTheLine) {
  t_module* m = createModule<DirectModulationMatrixModule>("44100 1024 2 3 matrix");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->type_id, "DirectModulationMatrixModule");
  EXPECT_STREQ(m->name, "matrix");
  EXPECT_EQ(m->n_inputs, 2);
  EXPECT_EQ(m->n_outputs, 3);
  const char* names[] = {"mod_1_to_1", "mod_1_to_2", "mod_1_to_3",
                         "mod_2_to_1", "mod_2_to_2", "mod_2_to_3"};
  const t_parameter_node* node = m->parameters->first;
  for (int id = 0; id < 6; ++id, node = node->next) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parameter->getId(), id);
    EXPECT_STREQ(node->parameter->getName(), names[id]);
    EXPECT_EQ(node->parameter->getValue(), 0.0f);
    EXPECT_EQ(node->flags, 0);
  }
  // Six nodes have been passed, so a null here proves that the list holds no parameter beyond the
  // 2 * 3 amounts.
  EXPECT_EQ(node, nullptr);
  DirectModulationMatrixModule* o = class_module_object<DirectModulationMatrixModule>(m);
  // amount() takes source and destination counted from 1, while the array behind it counts from 0.
  EXPECT_EQ(&o->amount(2, 1), &o->amounts[3]);
  // The range from min to max spans 3.4e38, which still fits in a float.
  EXPECT_EQ(o->amount(1, 1).min, -1.7e38f);
  EXPECT_EQ(o->amount(1, 1).max, 1.7e38f);
  module_free_tree(m);
}

TEST(ModulationMatrix, OutputsAreWeightedSumsOfTheInputs) {
  ModuleRig rig(createModule<DirectModulationMatrixModule>("44100 1024 2 3 matrix"));
  DirectModulationMatrixModule* o = class_module_object<DirectModulationMatrixModule>(rig.module);
  // The inputs carry different shapes, a sine and a ramp, so a swapped or doubled input would show
  // in the sums.
  for (int i = 0; i < 64; ++i) {
    rig.in(1)[i] = std::sin(0.3f * static_cast<float>(i));
    rig.in(2)[i] = 0.01f * static_cast<float>(i) - 0.2f;
  }
  // All amounts 0: silence whatever the inputs carry (and whatever stood in
  // the output buffers).
  for (int d = 1; d <= 3; ++d)
    rig.out(d)[0] = 5.0f;
  rig.run(64);
  for (int d = 1; d <= 3; ++d)
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(rig.out(d)[i], 0.0f);

  t_message m = test_message(MSG_VALUE, 0, 0.5f); // (1, 1)
  rig.module->set_value(rig.module, &m);
  m = test_message(MSG_VALUE, 3, -1.0f); // (2, 1)
  rig.module->set_value(rig.module, &m);
  m = test_message(MSG_VALUE, 5, 2.0f); // (2, 3)
  rig.module->set_value(rig.module, &m);
  // Written straight into the field, not sent as a message. Output 2 has no other non-zero amount,
  // so a NaN that entered the sum would spoil each of its samples and fail the zero check below.
  o->amount(1, 2).value = std::numeric_limits<float>::quiet_NaN(); // skipped
  rig.run(64);
  for (int i = 0; i < 64; ++i) {
    const float in1 = rig.in(1)[i], in2 = rig.in(2)[i];
    // Exact equality holds here because scaling by 0.5, -1 and 2 does not round; only the one
    // addition does, and its order makes no difference.
    ASSERT_EQ(rig.out(1)[i], -1.0f * in2 + 0.5f * in1) << i;
    ASSERT_EQ(rig.out(2)[i], 0.0f) << i;
    ASSERT_EQ(rig.out(3)[i], 2.0f * in2) << i;
  }
}

TEST(ModulationMatrix, LinesWithoutUsableCountsMakeNoPorts) {
  // Counts that are absent, incomplete, negative, too large (99999999999 is beyond a 32-bit int)
  // or zero.
  const struct {
    const char* line;
    const char* name;
  } cases[] = {{"44100 1024 matrix", "matrix"},
               {"44100 1024 2 matrix", "matrix"},
               {"44100 1024 -1 3 matrix", "matrix"},
               {"44100 1024 3 -2 matrix", "matrix"},
               {"44100 1024 100000 100000 matrix", "matrix"},
               {"44100 1024 99999999999 2 matrix", "matrix"},
               {"44100 1024 0 4 matrix", "matrix"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    t_module* m = createModule<DirectModulationMatrixModule>(c.line);
    ASSERT_NE(m, nullptr);
    DirectModulationMatrixModule* o = class_module_object<DirectModulationMatrixModule>(m);
    EXPECT_EQ(o->amounts.size(), 0u);
    EXPECT_EQ(m->parameters->count, 0);
    EXPECT_EQ(m->n_inputs * m->n_outputs, 0);
    // The line with 0 inputs and 4 outputs only has to give a product of 0; its separate counts
    // and its name are left open.
    if (std::string(c.line).find(" 0 4 ") == std::string::npos) {
      EXPECT_EQ(m->n_inputs, 0);
      EXPECT_EQ(m->n_outputs, 0);
      EXPECT_STREQ(m->name, c.name);
    }
    m->process(m, 16); // nothing to do, nothing read
    module_free_tree(m);
  }
  // The largest matrix still made.
  t_module* m = createModule<DirectModulationMatrixModule>("44100 1024 64 64 big");
  EXPECT_EQ(m->n_inputs, 64);
  EXPECT_EQ(m->parameters->count, 4096);
  module_free_tree(m);
  // The limit applies to each count and not to the product: 65 * 1 is far below 4096 amounts, yet
  // gives no ports.
  m = createModule<DirectModulationMatrixModule>("44100 1024 65 1 big");
  EXPECT_EQ(m->n_inputs, 0);
  module_free_tree(m);
}

} // namespace
