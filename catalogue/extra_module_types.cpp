/*
 * Adds a fixed table of further module types to a type repository, under one category of their
 * own. A table row pairs a type id with a creator and, for class-based modules, the port counts
 * read from the class at compile time. Registration walks the table in order, hands the rows one
 * by one to the single-type function, and then adds generic ports to the class-based types that
 * were accepted. The repository keeps the first holder of an id, so what was registered earlier
 * decides which rows are refused.
 */
#include "catalogue/extra_module_types.h"

#include "modules/classes/audio_in_source.h"
#include "modules/classes/direct_param_proxy.h"
#include "modules/classes/direct_sync_lfo.h"
#include "modules/classes/gain_filter_modules.h"
#include "modules/classes/gate_envelopes.h"
#include "modules/classes/gain_selector_volume.h"
#include "modules/classes/level_meter.h"
#include "modules/classes/modulation_matrix.h"
#include "modules/classes/short_delays.h"
#include "modules/classes/tollhart_modules.h"
#include "modules/classes/wendry_modulation_hub.h"
#include "modules/instruments/electric_piano/electric_piano.h"
#include "modules/instruments/guitar/guitar_soundboard.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "modules/instruments/exciters/mallet.h"
#include "modules/instruments/string_machine/string_machine.h"
#include "modules/instruments/voice/mallet_strike_values.h"
#include "modules/instruments/voice/mallet_voice_modules.h"
#include "modules/analog/mixer_modules.h"
#include "modules/analog/qd_amp.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/balanced_side.h"
#include "modules/effects/cordwell_equalizer.h"
#include "modules/effects/distortion.h"
#include "modules/effects/kvf_dynamics.h"
#include "modules/effects/peak_limiter.h"
#include "modules/effects/phaser.h"
#include "modules/effects/tremolo.h"
#include "modules/generators/qd_sync_lfo.h"
#include "modules/generators/source_modules.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "modules/guitar/effects/guitar_cabinet.h"
#include "modules/guitar/effects/guitar_equalizers.h"
#include "modules/guitar/effects/guitar_spring_reverb.h"
#include "modules/guitar/midi/guitar_midi_creators.h"
#include "modules/midi/midi_module_creators.h"

// The extern declaration in the header gives this constant external linkage. Without it a const at
// namespace level would be private to this file and other users of the name would fail to link.
const char* const kExtraModuleTypesCategory = "Voz Ozeva Custom Modules";

namespace {

// One registration as plain data. The rows are made by classRow and recordRow, which keep the flag
// and the port counts consistent with each other.
struct ExtraModuleTypeRow {
  // Just a pointer, so the string must live as long as the table. Literals and static class
  // members do.
  const char* typeId;
  t_module_creator creator;
  bool classBased;          // ports named after the class's port counts
  // The two counts are read when classBased is true; recordRow sets them to 0.
  int inputs;
  int outputs;
};

// A class-based type; its creator is the class's createModule<T>, under its
// own name where it has one.
template <class T>
constexpr ExtraModuleTypeRow classRow(t_module_creator creator = &createModule<T>) {
  // Id and port counts come from the class itself, so a changed count there reaches the
  // registration without an edit here. The creator defaults to the one generated for T; a named
  // one is passed where it exists.
  return {T::typeId, creator, true, T::numInputs, T::numOutputs};
}

// A record-based type with a creator of its own.
constexpr ExtraModuleTypeRow recordRow(const char* typeId, t_module_creator creator) {
  // With the flag false the zero counts mean "not stated here", not that the module has no ports.
  return {typeId, creator, false, 0, 0};
}

// Every registration, in order. Four of them repeat an id that is taken by
// then (stereo_audio_out, stereo_audio_in and kvf_st_compressor by the
// catalogue, the second pellow_string_mixer by the first) and are refused.
const ExtraModuleTypeRow kRows[] = {
    recordRow("qd_sync_lfo", create_qd_sync_lfo),              // 1
    recordRow("qd_noise", create_qd_noise),                    // 2
    recordRow("transport", create_transport),                  // 3
    recordRow("stereo_audio_out", create_stereo_audio_out),    // 4
    recordRow("stereo_audio_in", create_stereo_audio_in),      // 5
    classRow<TollhartCustomLfoModule>(create_tollhart_custom_lfo), // 6
    classRow<WendryFilter>(create_wendry_filter),              // 7
    classRow<WendryStereoCrossfade>(),                         // 8
    classRow<WendryGain>(),                                    // 9
    classRow<WendryModulationHub>(create_wendry_modulation_hub), // 10
    classRow<TollhartStereoAmp>(),                             // 11
    classRow<TollhartNoiseSource>(create_tollhart_noise_source), // 12
    classRow<TollhartPitchModule>(create_tollhart_pitch_module), // 13
    classRow<ScalerModule>(),                                  // 14
    classRow<TollhartMidiModulationSource>(),                  // 15
    classRow<Res2InputModModule>(),                            // 16
    classRow<ResMixerModule>(),                                // 17
    classRow<TollhartStereoVolumeModule>(),                    // 18
    classRow<PellowEq>(create_pellow_eq),                      // 19
    classRow<Pellow2LowCut>(),                                 // 20
    classRow<PellowStringMixer>(create_pellow_string_mixer),  // 21
    classRow<Pellow2StringMixer>(),                            // 22
    classRow<PellowSlowRms>(),                                 // 23
    classRow<PellowStereoSideChainMixer>(),                    // 24
    classRow<PellowPMToneModulationAmount>(),                  // 25
    classRow<Pellow2StrummerModule>(create_pellow_2_strummer), // 26
    classRow<PellowStrummerModuleKT2>(),                       // 27
    classRow<PellowStrummerModuleKT2Oskan>(),                  // 28
    classRow<PellowStrummerModuleKT2Taumel>(),                 // 29
    classRow<Pellow2ChordDetectorModule>(create_pellow_2_chord_detector), // 30
    classRow<PellowAutoChordModule>(create_pellow_auto_chord), // 31
    classRow<PellowAutoChordImmediateRefreshModule>(),         // 32
    classRow<Pellow2KeyswitchModule>(),                        // 33
    classRow<PellowSortKeyswitchModule>(),                     // 34
    classRow<PellowModeKeyswitchModule>(),                     // 35
    classRow<MidiMerger4Module>(),                             // 36
    classRow<MalletNoiseSource>(create_mallet_noise_source),  // 37
    classRow<DirectModulationMatrixModule>(),                  // 38
    classRow<MalletPitchModulator>(create_mallet_pitch_modulator), // 39
    classRow<MalletPostPolyphonyMixer>(create_mallet_post_polyphony_mixer), // 40
    classRow<StereoVolumeWithSideChain>(),                     // 41
    classRow<ImpulseDelay>(),                                  // 42
    classRow<RepeatingGateSignal>(),                           // 43
    recordRow("mallet_wz4", create_mallet_wz4),                // 44
    recordRow("electric_piano", create_electric_piano),        // 45
    recordRow("tremolo_with_wave_mix", create_tremolo_with_wave_mix), // 46
    recordRow("tallowmere_tremolo", create_tallowmere_tremolo), // 47
    classRow<DistWaveshaperWithToneModule>(create_dist_waveshaper_with_tone), // 48
    recordRow("sync_phaser", create_sync_phaser),              // 49
    classRow<DirectSyncLFO>(create_direct_sync_lfo),           // 50
    classRow<DirectDelayFadeEnvelope>(create_direct_delay_fade_envelope), // 51
    recordRow("auto_wah_minus_20_db", create_auto_wah_minus_20_db), // 52
    classRow<SmoothStereoSelector>(),                          // 53
    classRow<QdVadsr2Module>(create_qd_vadsr2),                // 54
    classRow<VoltaraOstrel2FilterEnv>(create_vlo2_filter_env), // 55
    classRow<MultichannelAudioIn>(),                           // 56
    recordRow("passthrough", create_passthrough),              // 57
    classRow<LevelModule>(create_level_rms),                   // 58
    recordRow("qd_amp_qr2", create_qd_amp_qr2),                // 59
    recordRow("string_machine", create_string_machine_registered), // 60
    recordRow("cordwell_equalizer", create_cordwell_equalizer), // 61
    classRow<CordwellPitchWheelHandler>(),                     // 62
    recordRow("cordwell_distortion", create_cordwell_distortion), // 63
    classRow<GuitarSpringReverbModule>(),                      // 64
    classRow<GuitarCabinet2Module>(),                          // 65
    recordRow("guitar_string_kt1", create_guitar_string_kt1),  // 66
    recordRow("guitar_soundboard_kt1", create_guitar_soundboard_kt1), // 67
    recordRow("kvf_st_compressor", create_kvf_st_compressor),  // 68
    classRow<MixerWithGain3>(create_mixer_with_gain_3),        // 69
    classRow<MixerWithGain4>(create_mixer_with_gain_4),        // 70
    classRow<PlainGain>(),                                     // 71
    classRow<Zelphar2VelocityAdapter>(),                       // 72
    classRow<MidiRawInputModule>(),                            // 73
    classRow<MidiRawToCleanModule>(),                          // 74
    classRow<MidiToCvBasicModule>(create_midi_to_cv_basic),    // 75
    classRow<MidiPolyphonyManagerModule>(),                    // 76
    classRow<DirectMidiToCvBasicModule>(create_direct_midi_to_cv_basic), // 77
    classRow<OneSamplePitchWheelSource>(),                     // 78
    classRow<MidiChannelSelector>(),                           // 79
    classRow<MidiDamperPedal>(),                               // 80
    classRow<MidiAllNotesOff>(),                               // 81
    classRow<MidiAllSoundOff>(),                               // 82
    classRow<MidiPreparedInput>(),                             // 83
    recordRow("honest_polyvkey", create_honest_polyvkey),      // 84
    classRow<MidiFilePlayer2Module>(create_midi_file_player_2), // 85
    classRow<MultiMidiFilePlayerModule>(create_multi_midi_file_player), // 86
    classRow<DirectParamProxy>(),                              // 87
    recordRow("peak_limiter", create_peak_limiter),            // 88
    classRow<MalletStrikeValues>(create_mallet_strike_values), // 89
    recordRow("balanced_side", create_balanced_side),          // 90
};

// Stops the build when a row is added or lost by accident. After a deliberate change this number
// has to follow, and so do the running numbers beside the rows.
static_assert(sizeof kRows / sizeof kRows[0] == 90, "one row per extra registration");

} // namespace

// Works in three steps, category, type, then texts and creator, and gives up at the first one that
// yields null. Ports are left to the caller, who gets the new type back for that purpose.
CModuleType* registerExtraModuleType(CTypeRepository* repository, const char* typeId,
                                     t_module_creator creator) {
  // Tested before the repository is touched, so a call with a null argument cannot leave a
  // category behind.
  if (!repository || !typeId)
    return nullptr;
  // Looked up on every call instead of being kept, so single registrations work in any order and
  // before or after the whole table.
  CCategory* category = repository->getOrAddCategory(kExtraModuleTypesCategory);
  if (!category)
    return nullptr;
  // The id must be new to the whole repository and not just to this category. An id such as
  // stereo_audio_out, already taken by the catalogue, is therefore refused here.
  CModuleType* type = category->addModuleType(typeId);
  if (!type)
    return nullptr;
  // These types have no texts of their own, so the id serves as display name and as little help.
  type->setTexts(typeId, typeId, "Extra module");
  // The creator is stored as given, without a test for null; the table rows all supply one.
  type->setCreator(creator);
  return type;
}

// Goes through the table once. Running it again on the same repository adds nothing and answers 0,
// because the ids are taken by then.
int registerExtraModuleTypes(CTypeRepository* repository) {
  if (!repository)
    return 0;
  int accepted = 0;
  // The table order matters for repeated ids: the earlier row wins and the later one is refused.
  for (const ExtraModuleTypeRow& row : kRows) {
    CModuleType* type = registerExtraModuleType(repository, row.typeId, row.creator);
    // Moving on here keeps a refused row from adding ports to the type that already holds the id.
    if (!type)
      continue;
    // Counted before the test on classBased, so record-based types are part of the result as well.
    ++accepted;
    if (!row.classBased)
      continue;
    // The ports of one direction all carry the same name, so they are told apart by position. A
    // class with two inputs and one output gets "In", "In" and "Out"; a count of 0 adds none.
    for (int i = 0; i < row.inputs; ++i)
      type->addInput("In");
    for (int i = 0; i < row.outputs; ++i)
      type->addOutput("Out");
  }
  // If the four repeats named above the table are refused and nothing else is, 90 rows give 86.
  return accepted;
}
