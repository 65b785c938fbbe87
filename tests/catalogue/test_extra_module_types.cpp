// Registration of the extra module types in "Voz Ozeva Custom Modules".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/extra_module_types.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "modules/classes/audio_in_source.h"
#include "modules/classes/gate_envelopes.h"
#include "modules/classes/gain_filter_modules.h"
#include "modules/classes/direct_param_proxy.h"
#include "modules/classes/gain_selector_volume.h"
#include "modules/classes/modulation_matrix.h"
#include "modules/classes/short_delays.h"
#include "modules/classes/tollhart_modules.h"
#include "modules/classes/wendry_modulation_hub.h"
#include "modules/instruments/guitar/guitar_soundboard.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/balanced_side.h"
#include "modules/effects/cordwell_equalizer.h"
#include "modules/effects/kvf_dynamics.h"
#include "modules/effects/peak_limiter.h"
#include "modules/effects/distortion.h"
#include "modules/effects/phaser.h"
#include "modules/effects/tremolo.h"
#include "modules/generators/qd_sync_lfo.h"
#include "modules/generators/source_modules.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "modules/guitar/effects/guitar_cabinet.h"
#include "modules/instruments/electric_piano/electric_piano.h"
#include "modules/instruments/voice/mallet_strike_values.h"
#include "modules/instruments/exciters/mallet.h"
#include "modules/instruments/string_machine/string_machine.h"
#include "modules/instruments/voice/mallet_voice_modules.h"
#include "modules/analog/mixer_modules.h"
#include "modules/analog/qd_amp.h"
#include "modules/guitar/effects/guitar_equalizers.h"
#include "modules/guitar/effects/guitar_spring_reverb.h"
#include "modules/guitar/midi/guitar_midi_creators.h"
#include "modules/midi/midi_module_creators.h"

namespace {

// Marks a type as described by a test and not by the extra-type table: no row of kBuilt uses this
// function, so comparing getCreator() with it shows whose registration won. The tests only compare
// its address. They never create an instance through it, which would yield null.
t_module* stand_in_creator(const char*) { return nullptr; }

// Holds two pairs of port counts because the repository's description and the created record can
// differ. inputs and outputs are checked against the type entry, moduleInputs and moduleOutputs
// against the module the creator returns. recordId comes last with a null default, so rows whose
// record carries the same id can leave it out.
struct ExpectedType {
  const char* id;
  t_module_creator creator;
  int inputs;  // ports named in the repository ("In" / "Out"); none for
  int outputs; // record-based types
  int moduleInputs; // ports of the records the creator makes
  int moduleOutputs;
  // Pasted between "44100 1024 " and the module name, so a value that is not empty has to end in a
  // blank. With "3 " the line becomes "44100 1024 3 made"; without the blank the number and the
  // name would run together.
  const char* fields; // the creator's own words of the creation line
  const char* recordId = nullptr; // the records' type id where it is not the type's
};

// Class-based rows: the repository names as many ports as the records have.
constexpr ExpectedType classType(const char* id, t_module_creator creator, int inputs,
                                 int outputs, const char* fields = "") {
  // Each count is used twice, once for the named ports and once for the record. recordId stays
  // null, so the made module's type_id must equal id.
  return {id, creator, inputs, outputs, inputs, outputs, fields};
}

// Record-based rows: no port names, the records still have their ports.
constexpr ExpectedType recordType(const char* id, t_module_creator creator, int moduleInputs,
                                  int moduleOutputs, const char* fields = "",
                                  const char* recordId = nullptr) {
  // The two zeros are the repository's port counts. The mallet_wz4 row, for instance, expects no
  // named ports in the repository, yet a record with 4 inputs, 1 output and the type id "mallet".
  return {id, creator, 0, 0, moduleInputs, moduleOutputs, fields, recordId};
}

// The accepted rows of this build in a repository that holds nothing else,
// in table order.
const ExpectedType kBuilt[] = {
    recordType("qd_sync_lfo", create_qd_sync_lfo, 4, 1),
    recordType("qd_noise", create_qd_noise, 0, 1),
    recordType("transport", create_transport, 0, 3),
    recordType("stereo_audio_out", create_stereo_audio_out, 2, 0),
    recordType("stereo_audio_in", create_stereo_audio_in, 0, 2),
    classType("tollhart_custom_lfo", create_tollhart_custom_lfo, 3, 1),
    classType("wendry_filter", create_wendry_filter, 1, 1),
    classType("wendry_stereo_crossfade", createModule<WendryStereoCrossfade>, 2, 2),
    classType("wendry_gain", createModule<WendryGain>, 1, 1),
    classType("wendry_modulation_hub", create_wendry_modulation_hub, 2, 3),
    classType("tollhart_stereo_amp", createModule<TollhartStereoAmp>, 3, 2),
    classType("tollhart_noise_source", create_tollhart_noise_source, 4, 1),
    classType("tollhart_pitch_module", create_tollhart_pitch_module, 4, 1),
    classType("scaler_module", createModule<ScalerModule>, 1, 1, "0.5 2 "),
    classType("tollhart_midi_modulation_source", createModule<TollhartMidiModulationSource>, 1, 3),
    classType("res_2_input_mod", createModule<Res2InputModModule>, 2, 1),
    classType("res_mixer", createModule<ResMixerModule>, 5, 2),
    classType("tollhart_stereo_volume", createModule<TollhartStereoVolumeModule>, 2, 2),
    classType("pellow_eq", create_pellow_eq, 1, 1),
    classType("pellow2_low_cut", createModule<Pellow2LowCut>, 1, 1),
    classType("pellow_string_mixer", create_pellow_string_mixer, 6, 1),
    classType("pellow_slow_rms", createModule<PellowSlowRms>, 1, 0),
    classType("pellow_side_chain_mixer", createModule<PellowStereoSideChainMixer>, 4, 2),
    classType("pellow_tone_modulation_amount", createModule<PellowPMToneModulationAmount>, 7, 6),
    classType("pellow_2_strummer", create_pellow_2_strummer, 1, 1),
    classType("pellow_strummer_kt2", createModule<PellowStrummerModuleKT2>, 1, 1),
    classType("pellow_strummer_kt2_oskan", createModule<PellowStrummerModuleKT2Oskan>, 1, 1),
    classType("pellow_strummer_kt2_taumel", createModule<PellowStrummerModuleKT2Taumel>, 1, 1),
    classType("pellow_2_chord_detector", create_pellow_2_chord_detector, 1, 1),
    classType("pellow_auto_chord", create_pellow_auto_chord, 1, 1),
    classType("pellow_auto_chord_immediate_refresh", createModule<PellowAutoChordImmediateRefreshModule>, 1, 1),
    classType("pellow_2_keyswitch", createModule<Pellow2KeyswitchModule>, 1, 2),
    classType("pellow_sort_keyswitch", createModule<PellowSortKeyswitchModule>, 1, 1),
    classType("pellow_mode_keyswitch", createModule<PellowModeKeyswitchModule>, 2, 3),
    classType("midi_merger_4", createModule<MidiMerger4Module>, 4, 1),
    classType("mallet_noise_source", createModule<MalletNoiseSource>, 5, 1),
    // No port names: its ports come from the line ("S D" before the name).
    {"DirectModulationMatrixModule", createModule<DirectModulationMatrixModule>, 0, 0, 2, 3, "2 3 "},
    classType("mallet_pitch_modulator", createModule<MalletPitchModulator>, 5, 4),
    classType("mallet_post_polyphony_mixer", createModule<MalletPostPolyphonyMixer>, 4, 2),
    classType("stereo_volume_with_side_chain", createModule<StereoVolumeWithSideChain>, 4, 2),
    classType("impulse_delay", createModule<ImpulseDelay>, 1, 1),
    classType("repeating_gate_signal", createModule<RepeatingGateSignal>, 0, 1),
    recordType("mallet_wz4", create_mallet_wz4, 4, 1, "", "mallet"),
    recordType("electric_piano", create_electric_piano, 5, 1),
    recordType("tremolo_with_wave_mix", create_tremolo_with_wave_mix, 4, 2, "", "tremolo"),
    recordType("tallowmere_tremolo", create_tallowmere_tremolo, 3, 2, "", "tremolo"),
    classType("dist_waveshaper_with_tone", create_dist_waveshaper_with_tone, 1, 1),
    recordType("sync_phaser", create_sync_phaser, 4, 1, "", "phaser"),
    classType("direct_sync_lfo", create_direct_sync_lfo, 3, 1),
    classType("direct_delay_fade_envelope", create_direct_delay_fade_envelope, 11, 11),
    recordType("auto_wah_minus_20_db", create_auto_wah_minus_20_db, 1, 1, "", "auto_wah"),
    classType("smooth_stereo_selector", createModule<SmoothStereoSelector>, 20, 2),
    classType("qd_vadsr2", create_qd_vadsr2, 2, 3),
    classType("vlo2_filter_env", create_vlo2_filter_env, 2, 2),
    classType("multichannel_audio_in", createModule<MultichannelAudioIn>, 0, 16),
    recordType("passthrough", create_passthrough, 3, 3, "3 "),
    classType("level_rms", create_level_rms, 1, 0, "6 "),
    recordType("qd_amp_qr2", create_qd_amp_qr2, 7, 2, "", "qd_amp"),
    recordType("string_machine", create_string_machine_registered, 4, 3),
    recordType("cordwell_equalizer", create_cordwell_equalizer, 1, 1),
    classType("cordwell_pitch_wheel_handler", createModule<CordwellPitchWheelHandler>, 2, 4),
    recordType("cordwell_distortion", create_cordwell_distortion, 1, 1, "", "distortion"),
    classType("guitar_spring_reverb", createModule<GuitarSpringReverbModule>, 1, 1),
    classType("guitar_cabinet_2", createModule<GuitarCabinet2Module>, 1, 1),
    recordType("guitar_string_kt1", create_guitar_string_kt1, 7, 2, "0 ", "guitar_string"),
    recordType("guitar_soundboard_kt1", create_guitar_soundboard_kt1, 8, 1, "", "guitar_soundboard"),
    recordType("kvf_st_compressor", create_kvf_st_compressor, 4, 2),
    classType("mixer_with_gain_3", createModule<MixerWithGain3>, 3, 1),
    classType("mixer_with_gain_4", createModule<MixerWithGain4>, 4, 1),
    classType("plain_gain", createModule<PlainGain>, 1, 1),
    classType("zelphar_2_velocity_adapter", createModule<Zelphar2VelocityAdapter>, 1, 1),
    classType("midi_raw_input", createModule<MidiRawInputModule>, 0, 1),
    classType("midi_raw_to_clean", createModule<MidiRawToCleanModule>, 1, 1),
    classType("midi_to_cv_basic", createModule<MidiToCvBasicModule>, 1, 5),
    classType("midi_polyphony_manager", createModule<MidiPolyphonyManagerModule>, 1, 128),
    classType("direct_midi_to_cv_basic", createModule<DirectMidiToCvBasicModule>, 1, 5),
    classType("one_sample_pitch_wheel_source", createModule<OneSamplePitchWheelSource>, 1, 1),
    classType("midi_channel_selector", createModule<MidiChannelSelector>, 1, 1),
    classType("midi_damper_pedal", createModule<MidiDamperPedal>, 1, 1),
    classType("midi_all_notes_off", createModule<MidiAllNotesOff>, 1, 1),
    classType("midi_all_sound_off", createModule<MidiAllSoundOff>, 1, 1),
    classType("midi_prepared_input", createModule<MidiPreparedInput>, 0, 1),
    recordType("honest_polyvkey", create_honest_polyvkey, 1, 12, "1 0 4 ", "qd_polyvkey"),
    classType("midi_file_player_2", createModule<MidiFilePlayer2Module>, 2, 1),
    classType("multi_midi_file_player", createModule<MultiMidiFilePlayerModule>, 2, 1),
    classType("direct_param_proxy", createModule<DirectParamProxy>, 1, 0),
    recordType("peak_limiter", create_peak_limiter, 2, 2),
    classType("mallet_strike_values", createModule<MalletStrikeValues>, 5, 5),
    recordType("balanced_side", create_balanced_side, 4, 2),
};

// Starts from an empty repository, so no id is taken and every row must be accepted. Row k of
// kBuilt is compared with entry k of the category, which makes the table's order part of what is
// tested: moving a row in the registration means moving it here too.
TEST(ExtraModuleTypes, RegistersEachBuiltTypeWithItsPorts) {
  CTypeRepository repository;
  // The return value counts the accepted types only, so a refused row shows as a lower number here
  // before any row is looked at.
  const int accepted = registerExtraModuleTypes(&repository);
  const int expected = static_cast<int>(sizeof kBuilt / sizeof kBuilt[0]);
  EXPECT_EQ(accepted, expected);
  const KVFCategoryUse* category = repository.getCategory("Voz Ozeva Custom Modules");
  ASSERT_NE(category, nullptr);
  // All rows must share one category; a row registered under another name would raise this count.
  EXPECT_EQ(repository.getCategoryCount(), 1);
  // Fatal on purpose: the loop below uses expected as its bound for getModuleTypeAt, so it only
  // makes sense when the category holds exactly that many entries.
  ASSERT_EQ(category->getModuleTypeCount(), expected);
  for (int k = 0; k < expected; ++k) {
    const ExpectedType& e = kBuilt[k];
    // Adds the row's id to each failure message inside the loop, since the line number alone would
    // not tell which row failed.
    SCOPED_TRACE(e.id);
    const KVFModuleTypeUse* type = category->getModuleTypeAt(static_cast<unsigned>(k));
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getTypeId(), e.id);
    // The lookup by id and the lookup by position must lead to the same object, not merely to two
    // equal descriptions.
    EXPECT_EQ(repository.getModuleType(e.id), type);
    EXPECT_STREQ(type->getName(), e.id);
    // The name and the short help both repeat the id; only the long help is a fixed text shared by
    // all rows.
    EXPECT_STREQ(type->getLittleHelp(), e.id);
    EXPECT_STREQ(type->getHelp(), "Extra module");
    EXPECT_EQ(type->getCreator(), e.creator);
    EXPECT_EQ(type->getSettingCount(), 0);
    EXPECT_EQ(type->getMessageCount(), 0);
    EXPECT_FALSE(type->getFlag6() || type->getFlag7());
    // These two checks are fatal because the counts bound the port name loops that follow. For
    // record-based rows both counts are 0 and the loops do not run.
    ASSERT_EQ(type->getInputCount(), e.inputs);
    ASSERT_EQ(type->getOutputCount(), e.outputs);
    for (int i = 0; i < e.inputs; ++i)
      EXPECT_STREQ(type->getInputName(static_cast<unsigned>(i)), "In");
    for (int i = 0; i < e.outputs; ++i)
      EXPECT_STREQ(type->getOutputName(static_cast<unsigned>(i)), "Out");
    // The creator makes a module of that type.
    const std::string line = std::string("44100 1024 ") + e.fields + "made";
    // Goes through the stored creator, so it tests the registered function and not just its
    // address. For scaler_module the line reads "44100 1024 0.5 2 made".
    t_module* m = type->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    // Some creators make a record of a more general type: sync_phaser yields "phaser". Such rows
    // give a recordId, and the rest fall back to their own id.
    EXPECT_STREQ(m->type_id, e.recordId ? e.recordId : e.id);
    EXPECT_STREQ(m->name, "made");
    // Compared with the record's counts, not the repository's. The DirectModulationMatrixModule
    // row names no ports, but its fields "2 3 " must give 2 inputs and 3 outputs.
    EXPECT_EQ(m->n_inputs, e.moduleInputs);
    EXPECT_EQ(m->n_outputs, e.moduleOutputs);
    // The test owns the created instance and frees it in each round. The only fatal check after
    // createInstance is the null check, so a later mismatch in this row still reaches this call.
    module_free_tree(m);
  }
}

// What the catalogue registers before the extra types: its own descriptions
// of stereo_audio_out, stereo_audio_in (in "In/Out") and kvf_st_compressor
// (in "Effects").
struct CatalogueStandIn {
  // One type that is put into the repository before the extra types. A null input means that no
  // input is added, and the check afterwards then expects a count of 0.
  const char* category;
  const char* id;
  const char* name;
  const char* input;
};

// Plays the catalogue's part by hand with three ids, then registers the extra types over them. The
// category, texts, creator and ports of the held entries must come through unchanged, and the
// remaining rows must close up without gaps.
TEST(ExtraModuleTypes, IdsTheCatalogueHoldsKeepTheCataloguesDescription) {
  const CatalogueStandIn held[] = {
      {"In/Out", "stereo_audio_out", "Stereo Audio Out", "Left"},
      {"In/Out", "stereo_audio_in", "Stereo Audio In", nullptr},
      {"Effects", "kvf_st_compressor", "Stereo Compressor", "Input"},
  };
  CTypeRepository repository;
  // Keeps the entries' addresses in the order of held, so that first[k] belongs to held[k] when
  // identity is checked after the registration.
  std::vector<const CModuleType*> first;
  for (const CatalogueStandIn& h : held) {
    CModuleType* type = repository.getOrAddCategory(h.category)->addModuleType(h.id);
    ASSERT_NE(type, nullptr);
    // The help text differs from "Extra module" and the creator from those in the table, so
    // overwriting either one would be noticed.
    type->setTexts(h.name, h.name, "{catalogue}");
    type->setCreator(stand_in_creator);
    if (h.input)
      type->addInput(h.input);
    first.push_back(type);
  }

  const int built = static_cast<int>(sizeof kBuilt / sizeof kBuilt[0]);
  // The three rows whose ids the catalogue holds are refused.
  EXPECT_EQ(registerExtraModuleTypes(&repository), built - 3);
  for (std::size_t k = 0; k < sizeof held / sizeof held[0]; ++k) {
    SCOPED_TRACE(held[k].id);
    const KVFModuleTypeUse* type = repository.getModuleType(held[k].id);
    // Same address as before: the entry was neither replaced nor shadowed by a new one with the
    // same id.
    EXPECT_EQ(type, first[k]);
    EXPECT_STREQ(type->getCategory()->getName(), held[k].category);
    EXPECT_STREQ(type->getName(), held[k].name);
    EXPECT_STREQ(type->getHelp(), "{catalogue}");
    EXPECT_EQ(type->getCreator(), stand_in_creator);
    // Expects 1, 0 and 1 for the three entries, which is what the set-up above added.
    EXPECT_EQ(type->getInputCount(), held[k].input ? 1 : 0);
    EXPECT_EQ(type->getOutputCount(), 0);
  }
  const KVFCategoryUse* extra = repository.getCategory("Voz Ozeva Custom Modules");
  ASSERT_NE(extra, nullptr);
  // Fatal because the walk below relies on it: built - 3 entries plus the 3 skipped rows use up
  // kBuilt exactly, so row stays within the table.
  ASSERT_EQ(extra->getModuleTypeCount(), built - 3);
  // The other rows keep their order: transport first, then the rest.
  for (int k = 0, row = 0; k < extra->getModuleTypeCount(); ++k, ++row) {
    // A loop and not a single test, because two skipped rows are neighbours: at k = 3, row is 3
    // (stereo_audio_out), moves past 4 (stereo_audio_in) and stops at 5 (tollhart_custom_lfo).
    // From then on row runs two ahead of k, and three ahead after kvf_st_compressor.
    while (std::string(kBuilt[row].id) == "stereo_audio_out" ||
           std::string(kBuilt[row].id) == "stereo_audio_in" ||
           std::string(kBuilt[row].id) == "kvf_st_compressor")
      ++row;
    EXPECT_STREQ(extra->getModuleTypeAt(static_cast<unsigned>(k))->getTypeId(), kBuilt[row].id);
  }
}

// After the real catalogue the two audio rows and kvf_st_compressor are
// refused and the catalogue's entries stay; every other built row lands in
// the extra category, in order.
TEST(ExtraModuleTypes, AfterTheCatalogue) {
  CTypeRepository repository;
  // Has to run before the extra registration, since the first description of an id is the one that
  // stays.
  fillTypeRepository(&repository);
  const KVFModuleTypeUse* out = repository.getModuleType("stereo_audio_out");
  const KVFModuleTypeUse* in = repository.getModuleType("stereo_audio_in");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  // Taken from the catalogue instead of written as a number, so the later check asks only that the
  // registration left it alone, whatever the catalogue describes.
  const int outInputs = out->getInputCount();
  const int builtIn = repository.getModuleTypeCount();

  const int built = static_cast<int>(sizeof kBuilt / sizeof kBuilt[0]);
  // Also guards against new overlaps: if the catalogue took a fourth id of kBuilt, the accepted
  // count would drop below built - 3.
  EXPECT_EQ(registerExtraModuleTypes(&repository), built - 3);
  // Counts over all categories, so the total must grow by exactly the number reported as accepted.
  EXPECT_EQ(repository.getModuleTypeCount(), builtIn + built - 3);
  EXPECT_EQ(repository.getModuleType("stereo_audio_out"), out);
  EXPECT_EQ(repository.getModuleType("stereo_audio_in"), in);
  // The creators checked below are the same functions that kBuilt lists for these ids, so they
  // cannot tell who described the type. The help text and the entry's address can.
  EXPECT_STRNE(out->getHelp(), "Extra module");
  EXPECT_STRNE(in->getHelp(), "Extra module");
  EXPECT_EQ(out->getInputCount(), outInputs);
  EXPECT_EQ(out->getCreator(), create_stereo_audio_out);
  EXPECT_EQ(in->getCreator(), create_stereo_audio_in);

  const KVFCategoryUse* extra = repository.getCategory("Voz Ozeva Custom Modules");
  ASSERT_NE(extra, nullptr);
  // Filters kBuilt down to the rows that should be accepted, keeping their order. Comparing whole
  // vectors at the end then covers missing, surplus and misplaced ids in one check.
  std::vector<std::string> expected;
  for (const ExpectedType& e : kBuilt)
    if (std::string(e.id) != "stereo_audio_out" && std::string(e.id) != "stereo_audio_in" &&
        std::string(e.id) != "kvf_st_compressor")
      expected.push_back(e.id);
  std::vector<std::string> ids;
  for (int k = 0; k < extra->getModuleTypeCount(); ++k)
    ids.push_back(extra->getModuleTypeAt(static_cast<unsigned>(k))->getTypeId());
  EXPECT_EQ(ids, expected);
}

// Covers the refusal both ways: an id held by another category before the extra types arrive, and
// an id that the extra types hold themselves.
TEST(ExtraModuleTypes, ATakenIdIsRefusedAndKeepsItsFirstDescription) {
  CTypeRepository repository;
  // As the catalogue would have it: plain_gain in a category of its own.
  CModuleType* first = repository.getOrAddCategory("Mixers")->addModuleType("plain_gain");
  first->setTexts("Gain", "Gain", "{help}");
  first->setCreator(stand_in_creator);
  first->addInput("Signal");

  EXPECT_EQ(registerExtraModuleType(&repository, "plain_gain", createModule<PlainGain>), nullptr);
  // Tries plain_gain again as part of the whole table. The refusal must not stop the other rows,
  // as the lookups of the extra category and of res_mixer below show.
  registerExtraModuleTypes(&repository);
  const KVFModuleTypeUse* type = repository.getModuleType("plain_gain");
  EXPECT_EQ(type, first);
  EXPECT_STREQ(type->getCategory()->getName(), "Mixers");
  EXPECT_STREQ(type->getHelp(), "{help}");
  EXPECT_EQ(type->getCreator(), stand_in_creator);
  // The table's plain_gain row has one input and one output. Had its ports been added to the
  // existing entry, the counts would be 2 and 1 instead of 1 and 0.
  EXPECT_EQ(type->getInputCount(), 1);
  EXPECT_EQ(type->getOutputCount(), 0);
  const KVFCategoryUse* extra = repository.getCategory("Voz Ozeva Custom Modules");
  ASSERT_NE(extra, nullptr);
  // The repository's lookup returns a single entry per id, so the extra category is searched as
  // well to show that no second plain_gain sits there.
  for (int k = 0; k < extra->getModuleTypeCount(); ++k)
    EXPECT_STRNE(extra->getModuleTypeAt(static_cast<unsigned>(k))->getTypeId(), "plain_gain");

  // A second registration of an id the extra types hold is refused too.
  EXPECT_EQ(registerExtraModuleType(&repository, "res_mixer", stand_in_creator), nullptr);
  // Still the creator from the table, so the refused call did not put its stand_in_creator into
  // the existing entry.
  EXPECT_EQ(repository.getModuleType("res_mixer")->getCreator(), createModule<ResMixerModule>);
}

TEST(ExtraModuleTypes, SingleRegistrationSetsTextsAndCreatorOnly) {
  CTypeRepository repository;
  // A missing repository or id is answered with null, and the whole-table call answers a missing
  // repository with 0. None of these calls adds anything, so the repository is still empty for the
  // registration below.
  EXPECT_EQ(registerExtraModuleType(nullptr, "x", stand_in_creator), nullptr);
  EXPECT_EQ(registerExtraModuleType(&repository, nullptr, stand_in_creator), nullptr);
  EXPECT_EQ(registerExtraModuleTypes(nullptr), 0);
  // Accepted because nothing holds the id yet. The creator passed in is stored as it is, even
  // though the table pairs this id with create_electric_piano.
  CModuleType* type = registerExtraModuleType(&repository, "electric_piano", stand_in_creator);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->getName(), "electric_piano");
  EXPECT_STREQ(type->getHelp(), "Extra module");
  EXPECT_EQ(type->getCreator(), stand_in_creator);
  EXPECT_EQ(type->getInputCount(), 0); // record-based rows get no port names
  EXPECT_EQ(type->getOutputCount(), 0);
  // The single call files its type under the same category as the whole table, creating it here
  // because the repository had none.
  EXPECT_STREQ(type->getCategory()->getName(), "Voz Ozeva Custom Modules");
}

} // namespace
