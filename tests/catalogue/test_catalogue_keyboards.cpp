// The keyboard and controller entries of "In/Out" / "MIDI": order, settings
// and the modules their default creation lines make; and host notes played
// through "polyvkey" into the voices of a scripted patch.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "tests/catalogue/catalogue_test_support.h"

using namespace vo_test;

namespace {

TEST(CatalogueKeyboards, EntriesMakeTheirRecords) {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  fillTypeRepository(repository.get());
  const KVFCategoryUse* midi = repository->getCategory("In/Out")->getSubCategoryAt(0);
  ASSERT_STREQ(midi->getName(), "MIDI");
  EXPECT_EQ(catalogue_test::typeIds(midi), (std::vector<std::string>{"polyvkey", "polykey", "qd_polyvkey", "itpolyvkey", "keyboard",
                                           "vkeyboard", "damper", "mod_wheel", "breath_ctrl",
                                           "pitch_wheel", "after_touch"}));
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("polyvkey")), "1 0 2 ");
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("keyboard")), "1 0 ");
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("damper")), "0 ");

  const struct {
    const char* id;
    const char* storedId;
    int outputs; // of the record made from the default line
    int messages;
    bool poly;
    int inputs = 0;
  } rows[] = {
      {"polyvkey", "polyvkey", 6, 3, true},     {"polykey", "polykey", 4, 2, true},
      {"qd_polyvkey", "qd_polyvkey", 6, 4, true, 1},
      {"itpolyvkey", "itpolyvkey", 6, 7, true}, {"keyboard", "keyboard", 2, 2, false},
      {"vkeyboard", "vkeyboard", 3, 3, false},  {"damper", "damper", 1, 0, false},
      {"mod_wheel", "mod_wheel", 1, 0, false},  {"breath_ctrl", "breath_ctrl", 1, 0, false},
      {"pitch_wheel", "pitch_wheel", 1, 0, false}, {"after_touch", "after_touch", 1, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const KVFModuleTypeUse* type = repository->getModuleType(r.id);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getMessageCount(), r.messages);
    EXPECT_EQ(type->getFlag4(), r.poly);
    EXPECT_STREQ(type->getSetting(1)->getName(), "New MIDI Channel Handling");
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(type) + "made";
    t_module* m = type->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, r.storedId);
    EXPECT_STREQ(m->name, "made");
    EXPECT_EQ(m->n_inputs, r.inputs);
    EXPECT_EQ(m->n_outputs, r.outputs);
    // MIDI Channel 0: the module follows the context's channel.
    EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 1);
    module_free_tree(m);
  }
  const KVFModuleTypeUse* it = repository->getModuleType("itpolyvkey");
  EXPECT_EQ(it->getOutputCount(), 3);
  EXPECT_EQ(repository->getModuleType("polykey")->getOutputCount(), 2);
}

using CatalogueKeyboardGraph = CatalogueGraph;

TEST_F(CatalogueKeyboardGraph, HostNotesReachThePatchVoices) {
  // Each voice of the patch passes its gate and its pitch through a one-input
  // mixer; the two polymixers take the voices' outputs.
  build("g.setPolyphony(4)\n"
        "g.add('kb', 'polyvkey', '1 0 4')\n"
        "g.addPoly('gate', 'plus', '1')\n"
        "g.addPoly('pitch', 'plus', '1')\n"
        "g.connectMonoToPoly('kb', 1, 3, 'gate', 1)\n"
        "g.connectMonoToPoly('kb', 2, 3, 'pitch', 1)\n"
        "g.add('gates', 'polymixer', '4')\n"
        "g.add('pitches', 'polymixer', '4')\n"
        "g.connectPolyToMono('gate', 1, 'gates', 1, 1)\n"
        "g.connectPolyToMono('pitch', 1, 'pitches', 1, 1)\n");
  ASSERT_NE(module("kb"), nullptr);
  ASSERT_NE(module("pitch_4"), nullptr);
  const int notes[] = {60, 64, 67, 72};
  for (int v = 0; v < 4; ++v)
    events.addEvent(static_cast<uint32_t>(10 * v), 0x90, static_cast<uint8_t>(notes[v]), 100, 0,
                    0.0f);
  process(512);
  // The mixers add 1e-22 against denormals.
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const float* gate = module_input_buffer(module("gates"), v + 1);
    const float* pitch = module_input_buffer(module("pitches"), v + 1);
    ASSERT_NE(gate, nullptr);
    EXPECT_NEAR(gate[10 * v + 15], 0.0f, 1e-20f);
    EXPECT_EQ(gate[10 * v + 16], 1.0f);
    EXPECT_EQ(gate[511], 1.0f);
    EXPECT_NEAR(pitch[511], static_cast<float>(notes[v] - 60) * 0.083333336f, 1e-20f);
  }
  // Releasing one note closes that voice's gate only.
  events.clear();
  events.addEvent(5, 0x80, 64, 0, 0, 0.0f);
  process(64);
  EXPECT_NEAR(module_input_buffer(module("gates"), 2)[5], 0.0f, 1e-20f);
  EXPECT_EQ(module_input_buffer(module("gates"), 1)[5], 1.0f);
}

}  // namespace
