// The catalogue entries of this folder's module types against the modules
// their creators make from the entries' own default creation lines: stored
// type id, port counts and the MIDI channel the default field selects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "modular/type_repository.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

TEST(MidiCatalogueEntries, CreatorsMatchTheirEntries) {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  fillTypeRepository(repository.get());
  struct Row {
    const char* id;
    const char* storedId;
    int inputs; // of the record; -1: as the catalogue names
  };
  const Row rows[] = {
      {"audio_in", "audio_in", -1},
      {"stereo_audio_in", "stereo_audio_in", -1},
      {"level", "level", -1},
      {"audio_out", "audio_send", -1},
      {"stereo_audio_out", "stereo_audio_out", -1},
      {"master_sync_input", "transport_slave", -1},
      // The catalogue names one input; the record has three.
      {"master_recorder_trig", "start_stop_send", 3},
      {"midi_input", "midi_input", -1},
      {"midi_merger", "midi_merger", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const KVFModuleTypeUse* type = repository->getModuleType(r.id);
    ASSERT_NE(type, nullptr);
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(type) + "made";
    t_module* m = type->createInstance(line.c_str());
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, r.storedId);
    EXPECT_STREQ(m->name, "made");
    EXPECT_EQ(m->n_inputs, r.inputs < 0 ? type->getInputCount() : r.inputs);
    EXPECT_EQ(m->n_outputs, type->getOutputCount());
  }
  // "midi_input" defaults to MIDI channel 1: it listens to channel index 0.
  t_module* input = repository->getModuleType("midi_input")->createInstance("44100 1024 1 in");
  RecordGuard guard(input);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->query(input, CTRL_MIDI_IN), 1);
}

} // namespace
