// Creators of the MIDI, audio input/output, transport and voice-signal module
// types of this folder, by type id, for the catalogue and the engine's extra
// module types. Each takes a creation line and answers the new record, or
// null when memory runs out.
#pragma once

#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/midi/audio_io_modules.h"
#include "modules/midi/midi_cv_modules.h"
#include "modules/midi/midi_event_modules.h"
#include "modules/midi/midi_file_players.h"
#include "modules/midi/polyphony_manager.h"
#include "modules/midi/qd_polyvkey.h"
#include "modules/midi/transport.h"

// Class-based types ("rate block [words] name").
constexpr t_module_creator create_midi_input = &createModule<MidiInputModule>;
constexpr t_module_creator create_midi_raw_input = &createModule<MidiRawInputModule>;
constexpr t_module_creator create_midi_prepared_input = &createModule<MidiPreparedInput>;
constexpr t_module_creator create_midi_merger = &createModule<MidiMergerModule>;
constexpr t_module_creator create_midi_merger_4 = &createModule<MidiMerger4Module>;
constexpr t_module_creator create_midi_all_notes_off = &createModule<MidiAllNotesOff>;
constexpr t_module_creator create_midi_all_sound_off = &createModule<MidiAllSoundOff>;
constexpr t_module_creator create_midi_damper_pedal = &createModule<MidiDamperPedal>;
constexpr t_module_creator create_midi_channel_selector = &createModule<MidiChannelSelector>;
constexpr t_module_creator create_midi_raw_to_clean = &createModule<MidiRawToCleanModule>;
constexpr t_module_creator create_midi_polyphony_manager =
    &createModule<MidiPolyphonyManagerModule>;
constexpr t_module_creator create_direct_midi_to_cv_basic =
    &createModule<DirectMidiToCvBasicModule>;
constexpr t_module_creator create_midi_to_cv_basic = &createModule<MidiToCvBasicModule>;
constexpr t_module_creator create_one_sample_pitch_wheel_source =
    &createModule<OneSamplePitchWheelSource>;
constexpr t_module_creator create_repeating_gate_signal = &createModule<RepeatingGateSignal>;
constexpr t_module_creator create_cordwell_pitch_wheel_handler =
    &createModule<CordwellPitchWheelHandler>;
constexpr t_module_creator create_midi_file_player_2 = &createModule<MidiFilePlayer2Module>;
constexpr t_module_creator create_multi_midi_file_player =
    &createModule<MultiMidiFilePlayerModule>;

// Record-based types ("rate block name"): create_audio_in,
// create_stereo_audio_in, create_audio_out, create_stereo_audio_out,
// create_master_recorder_trig, create_level (audio_io_modules.h),
// create_transport, create_master_sync_input (transport.h).
//
// Record-based keyboard ("rate newHandling range channel voices name"):
// create_qd_polyvkey, create_honest_polyvkey (qd_polyvkey.h).
