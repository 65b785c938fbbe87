#include <gtest/gtest.h>

#include <cstring>

#include "modules/midi/midi_module_creators.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

// Every creator makes a record of its type with the instance name of the line.
TEST(MidiModuleCreators, TypeIdsPortsAndNames) {
  struct Row {
    t_module_creator create;
    const char* line;
    const char* typeId;
    int inputs, outputs;
  };
  const Row rows[] = {
      {create_midi_input, "44100 1024 0 a", "midi_input", 0, 1},
      {create_midi_raw_input, "44100 1024 a", "midi_raw_input", 0, 1},
      {create_midi_prepared_input, "44100 1024 a", "midi_prepared_input", 0, 1},
      {create_midi_merger, "44100 1024 a", "midi_merger", 2, 1},
      {create_midi_merger_4, "44100 1024 a", "midi_merger_4", 4, 1},
      {create_midi_all_notes_off, "44100 1024 a", "midi_all_notes_off", 1, 1},
      {create_midi_all_sound_off, "44100 1024 a", "midi_all_sound_off", 1, 1},
      {create_midi_damper_pedal, "44100 1024 a", "midi_damper_pedal", 1, 1},
      {create_midi_channel_selector, "44100 1024 a", "midi_channel_selector", 1, 1},
      {create_midi_raw_to_clean, "44100 1024 a", "midi_raw_to_clean", 1, 1},
      {create_midi_polyphony_manager, "44100 1024 a", "midi_polyphony_manager", 1, 128},
      {create_direct_midi_to_cv_basic, "44100 1024 a", "direct_midi_to_cv_basic", 1, 5},
      {create_midi_to_cv_basic, "44100 1024 a", "midi_to_cv_basic", 1, 5},
      {create_one_sample_pitch_wheel_source, "44100 1024 a", "one_sample_pitch_wheel_source", 1, 1},
      {create_repeating_gate_signal, "44100 1024 a", "repeating_gate_signal", 0, 1},
      {create_cordwell_pitch_wheel_handler, "44100 1024 a", "cordwell_pitch_wheel_handler", 2, 4},
      {create_audio_in, "44100 1024 a", "audio_in", 0, 1},
      {create_stereo_audio_in, "44100 1024 a", "stereo_audio_in", 0, 2},
      {create_audio_out, "44100 1024 a", "audio_send", 1, 0},
      {create_stereo_audio_out, "44100 1024 a", "stereo_audio_out", 2, 0},
      {create_master_recorder_trig, "44100 1024 a", "start_stop_send", 3, 0},
      {create_level, "44100 1024 a", "level", 1, 0},
      {create_transport, "44100 1024 a", "transport", 0, 3},
      {create_master_sync_input, "44100 1024 a", "transport_slave", 0, 3},
  };
  for (const Row& r : rows) {
    t_module* m = r.create(r.line);
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr) << r.typeId;
    EXPECT_STREQ(m->type_id, r.typeId);
    EXPECT_STREQ(m->name, "a") << r.typeId;
    EXPECT_EQ(m->n_inputs, r.inputs) << r.typeId;
    EXPECT_EQ(m->n_outputs, r.outputs) << r.typeId;
  }
}

} // namespace
