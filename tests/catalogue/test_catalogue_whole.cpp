// The whole catalogue with the extra types: the category tree and its
// counts, the order of every category, flags and setting flags, the fields a
// script gets by default, message orders, texts that are registered with
// their oddities, the dump's formats, the sequencer selector texts and the
// refusal of taken ids.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <locale>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/extra_module_types.h"
#include "modular/module_tree.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"

using catalogue_test::dumpText;
using catalogue_test::filledRepository;
using catalogue_test::pythonText;
using catalogue_test::typeIds;
using catalogue_test::wholeRepository;

namespace {

using Ids = std::vector<std::string>;

// Walks the children of "In/Out" by index and compares names exactly. The result is nullptr both
// when "In/Out" itself is absent, because the loop condition tests the pointer first, and when no
// child has the name, so callers must check before they use it.
const KVFCategoryUse* subCategory(const KVFTypeRepositoryUse& repository, const char* name) {
  const KVFCategoryUse* inOut = repository.getCategory("In/Out");
  for (int i = 0; inOut && i < inOut->getSubCategoryCount(); ++i)
    if (std::strcmp(inOut->getSubCategoryAt(static_cast<unsigned>(i))->getName(), name) == 0)
      return inOut->getSubCategoryAt(static_cast<unsigned>(i));
  return nullptr;
}

// Counts from 1 and does not pad the number: numbered("inlet_", 12) gives inlet_1, inlet_2 and so
// on up to inlet_12, which is also the order the category table expects.
Ids numbered(const char* prefix, int count) {
  Ids ids;
  for (int n = 1; n <= count; ++n)
    ids.push_back(prefix + std::to_string(n));
  return ids;
}

// Every category's ids in registration order; an In/Out sub-category is
// named "In/Out/<name>".
const std::vector<std::pair<std::string, Ids>>& categoryTable() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid. "In/Out" has its own row with an empty list: its types sit in the sub-categories, and
  // one registered directly under it would make the order test fail.
  static const std::vector<std::pair<std::string, Ids>> table = {
      {"Default", {"mover", "mult", "audio_send"}},
      {"Generators",
       {"constant", "lfo", "sync_lfo", "qd_vco", "zv_stereo_lfo", "plectre", "noise_mallet", "mallet",
        "noise_damper", "vco", "tone_wheel", "vcs", "brass", "noise", "flute_resonator", "organ", "zv_mallet",
        "kvf_mallet"}},
      {"Resonators",
       {"tube", "tube4", "spring_reverb", "multi_mode", "fork", "string", "beam", "marimba", "membrane",
        "plate", "bowed_multi_mode", "bowed_string", "bowed_beam", "bowed_marimba", "bowed_membrane",
        "bowed_plate", "zv_resonator", "zv_reso_col", "kvf_resonator"}},
      {"Filters",
       {"vlowpass2", "vhighpass2", "vlowpass4", "qd_multimode_filter", "bandpass2", "lowpass1", "lowpass2",
        "sbandpass2", "highpass1", "vbandpass2", "comb"}},
      {"Envelopes",
       {"volume", "slider", "knob", "qd_amp", "lin_gain", "gain", "gain2", "gain3", "gain4", "adsr",
        "qd_vadsr", "vadsr", "adar", "vadar", "rms", "pr", "portamento", "vca"}},
      {"Effects",
       {"distortion", "eq_3band", "guitar_pickup", "dist_waveshaper", "tone_stack", "repeater", "reverb",
        "compressor", "kvf_compressor", "kvf_st_compressor", "kvf_equalizer", "kvf_big_eq", "kvf_limiter",
        "panpot", "tremolo", "qd_voltage_vibrato", "wah", "auto_wah", "multi_effect", "guitar_amplifier",
        "guitar_cabinet", "delay", "static_delay", "micro_delay", "sync_delay", "sync_ping_pong_delay",
        "divider", "shifter", "pick_up", "eq_band", "magic_eq", "phaser", "flanger", "stereo_chorus",
        "qd_sync_chorus", "kvf_flanger", "kvf_chorus", "kvf_stereo_chorus", "kvf_stst_chorus", "gtr_amp",
        "hold", "holder", "inverter", "reverberator", "soundboard", "guitar_soundboard", "guitar_string",
        "electric_guitar_string"}},
      {"In/Out", {}},
      {"In/Out/MIDI",
       {"polyvkey", "polykey", "qd_polyvkey", "itpolyvkey", "keyboard", "vkeyboard", "damper", "mod_wheel",
        "breath_ctrl", "pitch_wheel", "after_touch"}},
      {"In/Out/Inputs", {"audio_in", "stereo_audio_in"}},
      {"In/Out/Outputs", {"level", "audio_out", "stereo_audio_out"}},
      {"In/Out/Sync", {"master_sync_input", "master_recorder_trig"}},
      {"In/Out/Inlets", numbered("inlet_", 12)},
      {"In/Out/Outlets", numbered("outlet_", 12)},
      {"Logic", {"not", "and", "nand", "or", "nor", "xor", "less", "toggle"}},
      {"Sequencers",
       {"sequencer_dg_s", "sequencer_dg", "sequencer_sg_s", "sequencer_sg", "sequencer_cv_s", "sequencer_cv",
        "sequencer"}},
      {"Mixers", {"plus", "mix2", "mix3", "mix4", "mix5", "polymixer"}},
      {"Routing", {"selector2", "selector3", "selector4", "on_off", "on_off2", "on_off3", "on_off4"}},
      {"MIDI",
       {"midi_input", "pellow_string_mapper", "pellow_midi_to_cv", "pellow_chord_detector", "pellow_strummer",
        "midi_merger", "pellow_keyswitch"}},
      {"Voz Ozeva Custom Modules",
       {"qd_sync_lfo", "qd_noise", "transport", "tollhart_custom_lfo", "wendry_filter",
        "wendry_stereo_crossfade", "wendry_gain", "wendry_modulation_hub", "tollhart_stereo_amp",
        "tollhart_noise_source", "tollhart_pitch_module", "scaler_module", "tollhart_midi_modulation_source",
        "res_2_input_mod", "res_mixer", "tollhart_stereo_volume", "pellow_eq", "pellow2_low_cut",
        "pellow_string_mixer", "pellow_slow_rms", "pellow_side_chain_mixer", "pellow_tone_modulation_amount",
        "pellow_2_strummer", "pellow_strummer_kt2", "pellow_strummer_kt2_oskan", "pellow_strummer_kt2_taumel",
        "pellow_2_chord_detector", "pellow_auto_chord", "pellow_auto_chord_immediate_refresh",
        "pellow_2_keyswitch", "pellow_sort_keyswitch", "pellow_mode_keyswitch", "midi_merger_4",
        "mallet_noise_source", "DirectModulationMatrixModule", "mallet_pitch_modulator",
        "mallet_post_polyphony_mixer", "stereo_volume_with_side_chain", "impulse_delay",
        "repeating_gate_signal", "mallet_wz4", "electric_piano", "tremolo_with_wave_mix",
        "tallowmere_tremolo", "dist_waveshaper_with_tone", "sync_phaser", "direct_sync_lfo",
        "direct_delay_fade_envelope", "auto_wah_minus_20_db", "smooth_stereo_selector", "qd_vadsr2",
        "vlo2_filter_env", "multichannel_audio_in", "passthrough", "level_rms", "qd_amp_qr2",
        "string_machine", "cordwell_equalizer", "cordwell_pitch_wheel_handler", "cordwell_distortion",
        "guitar_spring_reverb", "guitar_cabinet_2", "guitar_string_kt1", "guitar_soundboard_kt1",
        "mixer_with_gain_3", "mixer_with_gain_4", "plain_gain", "zelphar_2_velocity_adapter",
        "midi_raw_input", "midi_raw_to_clean", "midi_to_cv_basic", "midi_polyphony_manager",
        "direct_midi_to_cv_basic", "one_sample_pitch_wheel_source", "midi_channel_selector",
        "midi_damper_pedal", "midi_all_notes_off", "midi_all_sound_off", "midi_prepared_input",
        "honest_polyvkey", "midi_file_player_2", "multi_midi_file_player", "direct_param_proxy", "peak_limiter",
        "mallet_strike_values", "balanced_side"}},
  };
  return table;
}

// Turns a path of the tables into a category. The result can be nullptr, so both loops that use it
// assert before they read from it.
const KVFCategoryUse* categoryAt(const KVFTypeRepositoryUse& repository, const std::string& path) {
  // The prefix has seven characters including the second slash. "In/Out/MIDI" therefore goes to
  // the sub-category "MIDI", while plain "MIDI" and plain "In/Out" are looked up at the top level.
  // The two categories called "MIDI" stay apart this way.
  if (path.compare(0, 7, "In/Out/") == 0)
    return subCategory(repository, path.c_str() + 7);
  return repository.getCategory(path.c_str());
}

TEST(CatalogueWhole, TreeAndCounts) {
  auto repository = filledRepository();
  // The figure is the sum of the per-category counts below without the extra category. The extra
  // types add 86, which gives the 280 expected after the second step, so a new type changes a
  // total as well as its category's count.
  EXPECT_EQ(repository->getModuleTypeCount(), 194);
  registerExtraModuleTypes(repository.get());
  EXPECT_EQ(repository->getModuleTypeCount(), 280);

  Ids topLevel;
  for (int i = 0; i < repository->getCategoryCount(); ++i)
    topLevel.push_back(repository->getCategoryAt(static_cast<unsigned>(i))->getName());
  // Compared as a sequence, so a category that is created earlier or later than before fails here
  // even if its contents are unchanged. The category of the extra types is expected last.
  EXPECT_EQ(topLevel, (Ids{"Default", "Generators", "Resonators", "Filters", "Envelopes", "Effects", "In/Out",
                           "Logic", "Sequencers", "Mixers", "Routing", "MIDI", "Voz Ozeva Custom Modules"}));

  // A std::map iterates by key, so this loop says nothing about the order of categories; the list
  // above does that. The sub-categories of "In/Out" are counted separately, and "In/Out" itself
  // counts 0 because only direct members are expected in its figure.
  const std::map<std::string, int> counts = {
      {"Default", 3},  {"Generators", 18}, {"Resonators", 19}, {"Filters", 11},
      {"Envelopes", 18}, {"Effects", 48},  {"In/Out", 0},      {"In/Out/MIDI", 11},
      {"In/Out/Inputs", 2}, {"In/Out/Outputs", 3}, {"In/Out/Sync", 2}, {"In/Out/Inlets", 12},
      {"In/Out/Outlets", 12}, {"Logic", 8}, {"Sequencers", 7}, {"Mixers", 6},
      {"Routing", 7}, {"MIDI", 7}, {"Voz Ozeva Custom Modules", 86}};
  for (const auto& [path, count] : counts) {
    const KVFCategoryUse* category = categoryAt(*repository, path);
    // An ASSERT, because the next check reads through the pointer. It ends the test at the first
    // missing category instead of crashing.
    ASSERT_NE(category, nullptr) << path;
    EXPECT_EQ(category->getModuleTypeCount(), count) << path;
  }
}

// Ids in the order of registration, category by category: the table holds
// the intended order, not what the registrations happen to do.
TEST(CatalogueWhole, EveryCategoryInOrder) {
  auto repository = wholeRepository();
  std::set<std::string> seen;
  // A type that is moved, added or removed needs the same change in the table, in the counts of
  // the test above and, for an addition or removal, in the total below.
  for (const auto& [path, ids] : categoryTable()) {
    const KVFCategoryUse* category = categoryAt(*repository, path);
    ASSERT_NE(category, nullptr) << path;
    EXPECT_EQ(typeIds(category), ids) << path;
    seen.insert(ids.begin(), ids.end());
  }
  // Each row was compared with its category above, and the set drops repeats. If one id stood in
  // two rows, the set would hold fewer than 280 ids although the row lengths still added up to
  // 280.
  EXPECT_EQ(seen.size(), 280u);
}

// Settings at the head of the lines, types without settings, types without
// a creator.
TEST(CatalogueWhole, SettingShapesAndCreators) {
  // The extra types are left out at first because the three counts below are for the 194 base
  // types. They are registered only after those counts have been checked.
  auto repository = filledRepository();
  int common = 0, midiPair = 0, noSetting = 0;
  std::set<std::string> withoutCreator;
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* type = repository->getModuleTypeAt(static_cast<unsigned>(i));
    const int n = type->getSettingCount();
    if (n == 0)
      ++noSetting;
    // Both names are read from indices 0 and 1, so types with fewer than two settings must be
    // passed over here.
    if (n >= 2) {
      const std::string first = type->getSetting(0)->getName(), second = type->getSetting(1)->getName();
      // The comparison yields a bool that is added as 0 or 1. The two sums cannot both grow for
      // one type, since they ask for different second names.
      common += first == "Sampling Rate" && second == "Buffer Size";
      midiPair += first == "Sampling Rate" && second == "New MIDI Channel Handling";
    }
    if (type->getCreator() == nullptr)
      withoutCreator.insert(type->getTypeId());
  }
  // 152, 11 and 27 make 190, so four of the 194 types fall in none of the three groups. A type
  // that gains or loses a head setting shifts at least one of these figures.
  EXPECT_EQ(common, 152);
  EXPECT_EQ(midiPair, 11);
  EXPECT_EQ(noSetting, 27);
  std::set<std::string> expected = {"mover", "mult", "audio_send", "pr", "divider"};
  for (const std::string& id : numbered("inlet_", 12))
    expected.insert(id);
  for (const std::string& id : numbered("outlet_", 12))
    expected.insert(id);
  // Comparing whole sets works in both directions: a type that loses its creator fails, and so
  // does one of these 29 that gains one. The 29 are the five named ids, twelve inlets and twelve
  // outlets.
  EXPECT_EQ(withoutCreator, expected);

  // Every extra type has its creator.
  registerExtraModuleTypes(repository.get());
  const KVFCategoryUse* extra = repository->getCategory("Voz Ozeva Custom Modules");
  for (int i = 0; i < extra->getModuleTypeCount(); ++i)
    EXPECT_NE(extra->getModuleTypeAt(static_cast<unsigned>(i))->getCreator(), nullptr)
        << extra->getModuleTypeAt(static_cast<unsigned>(i))->getTypeId();
}

TEST(CatalogueWhole, FlagsOnExactlyTheirTypes) {
  auto repository = wholeRepository();
  // Keys are the flag numbers as in the getter names, from 1 to 10. Flags that no type should
  // carry are listed with an empty set, and the sets of 1 and 2 are filled by the loops that
  // follow.
  std::map<int, std::set<std::string>> expected = {
      {1, {}}, {2, {}}, {3, {}},
      {4, {"polyvkey", "polykey", "qd_polyvkey", "itpolyvkey"}},
      {5, {"polymixer"}},
      {6, {"audio_out", "stereo_audio_out"}},
      {7, {"audio_in", "stereo_audio_in"}},
      {8, {}}, {9, {}},
      {10, {"plus", "noise_damper", "multi_mode", "fork", "bowed_multi_mode"}}};
  for (const std::string& id : numbered("outlet_", 12))
    expected[1].insert(id);
  for (const std::string& id : numbered("inlet_", 12))
    expected[2].insert(id);
  std::map<int, std::set<std::string>> found;
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* t = repository->getModuleTypeAt(static_cast<unsigned>(i));
    // The position in the array is the flag number less one, so the getters must stay in this
    // order. Index 3 holds getFlag4, which is filed under key 4.
    const bool flags[10] = {t->getFlag1(), t->getFlag2(), t->getFlag3(), t->getFlag4(), t->getFlag5(),
                            t->getFlag6(), t->getFlag7(), t->getFlag8(), t->getFlag9(), t->getFlag10()};
    for (int f = 0; f < 10; ++f) {
      // Indexing a std::map creates the entry. Without this line a flag that no type carries would
      // have no key in the found map, and the comparison with the expected empty sets would fail.
      found[f + 1];
      if (flags[f])
        found[f + 1].insert(t->getTypeId());
    }
  }
  // One comparison covers missing and surplus flags alike, for example a flag 7 on a type other
  // than the two audio inputs.
  EXPECT_EQ(found, expected);
}

// Setting flag 0 on these names only, and on polymixer's "Number of Voices".
TEST(CatalogueWhole, SettingFlags) {
  auto repository = filledRepository();
  const std::set<std::string> zero = {"Sampling Rate", "Buffer Size", "New MIDI Channel Handling",
                                      "Num Positon", "Number of Input", "Number of Const", "Method",
                                      "Invert Listening Points"};
  int checked = 0;
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* t = repository->getModuleTypeAt(static_cast<unsigned>(i));
    for (int s = 0; s < t->getSettingCount(); ++s) {
      const KVFParameter* setting = t->getSetting(static_cast<unsigned>(s));
      const std::string name = setting->getName();
      // "Number of Voices" is tied to the type id because the name alone does not decide: on any
      // other type a setting of that name is expected to have flag 1. The names in the set count
      // wherever they occur.
      const bool flagZero = zero.count(name) || (std::strcmp(t->getTypeId(), "polymixer") == 0 &&
                                                 name == "Number of Voices");
      EXPECT_EQ(setting->getFlags(), flagZero ? 0 : 1) << t->getTypeId() << " " << name;
      ++checked;
    }
  }
  // The comparisons sit inside loops, which would pass silently if the repository or its setting
  // lists were empty. The lower bound makes sure that a good number of settings was really looked
  // at.
  EXPECT_GT(checked, 400);
}

// The fields a script gets for a type it names without any: the settings'
// defaults from the third on, floats as Python's "%g" of the single-precision
// value writes them. The defaults are written here as the catalogue gives
// them; an int is marked by a leading "i".
TEST(CatalogueWhole, DefaultFieldTexts) {
  // Each text is pasted into the Python program as a number, so it must be a valid Python literal
  // once the mark is removed. A type with an empty list is expected to give an empty line.
  const std::vector<std::pair<const char*, std::vector<const char*>>> cases = {
      {"string", {"1", "261.62", "10", "0", "i11", "0.2", "0.2"}},
      {"membrane", {"1.2", "1", "261.62", "10", "i25", "0.3", "0.25", "0.3", "0.25"}},
      {"beam", {"1.2", "261.62", "10", "i25", "0.3", "0.3"}},
      {"vlowpass2", {"500", "1"}},
      {"reverb", {"0.01", "3", "0.01", "5", "0.01", "7"}},
      {"flanger", {"0.0038", "0", "0", "0"}},
      {"delay", {"1", "0.3"}},
      {"polyvkey", {"1", "i0", "i2"}},
      {"keyboard", {"1", "i0"}},
      {"plus", {"i2"}},
      {"polymixer", {"i2"}},
      {"selector3", {"i3"}},
      {"damper", {"i0"}},
      {"midi_input", {"i1"}},
      {"mover", {"0.1"}},
      {"audio_in", {}},
      {"not", {}},
      {"qd_sync_lfo", {}},
      {"midi_polyphony_manager", {}},
  };
  // The lambda packs a value into four bytes and reads it back, which rounds it to single
  // precision as a C float would. The rows are then appended as lists of formatted texts, and the
  // program prints one joined line for each.
  std::string program =
      "import struct\n"
      "f = lambda v: struct.unpack(\"f\", struct.pack(\"f\", v))[0]\n"
      "for row in [";
  for (const auto& c : cases) {
    program += "[";
    for (const char* v : c.second)
      program += v[0] == 'i' ? std::string("\"%d \" % ") + (v + 1) + "," : std::string("\"%g \" % f(") + v + "),";
    program += "],";
  }
  program += "]:\n  print(\"\".join(row))";
  const std::string oracle = pythonText(program);
  // Even a row without fields prints a line break, so an empty result means that the Python
  // program gave no output to compare with.
  ASSERT_FALSE(oracle.empty());

  auto repository = wholeRepository();
  // Kept as a lambda because it runs twice, once under the locale in force at the start and once
  // under the comma-decimal one. A missing type puts "(missing)" in its line, so the comparison
  // fails without a null pointer being passed on.
  auto texts = [&] {
    std::string all;
    for (const auto& c : cases) {
      const KVFModuleTypeUse* type = repository->getModuleType(c.first);
      all += (type ? VozOzeva::defaultCreationArgs(type) : std::string("(missing)")) + "\n";
    }
    return all;
  };
  EXPECT_EQ(texts(), oracle);
  // One line written out by hand, independent of Python. 261.62 has no exact single-precision
  // value, but "%g" keeps six significant digits and so gives 261.62 again. The blank at the end
  // belongs to the text: an instance name can be appended directly.
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("string")), "1 261.62 10 0 11 0.2 0.2 ");

  // Every type's fields, and every dump, are the same under a comma-decimal
  // locale.
  std::string lines, dumps;
  // These texts are the reference for the comparison below, so they must be collected before the
  // locale changes.
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    lines += VozOzeva::defaultCreationArgs(repository->getModuleTypeAt(static_cast<unsigned>(i))) + "\n";
    dumps += dumpText(repository->getModuleTypeAt(static_cast<unsigned>(i)));
  }
  // A default-constructed std::locale is a copy of the current global one. It has to be taken
  // before the change below, or there would be nothing to go back to.
  const std::locale before;
  // Doubles as the probe for the locale: setlocale returns a null pointer and changes nothing if
  // the system lacks it, and the test is skipped. The checks above have already run by then.
  // Constructing the std::locale by name without this probe would throw.
  if (std::setlocale(LC_ALL, "de_DE.utf8") == nullptr)
    GTEST_SKIP() << "no comma-decimal locale";
  std::locale::global(std::locale("de_DE.utf8"));
  std::string commaLines, commaDumps;
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    commaLines += VozOzeva::defaultCreationArgs(repository->getModuleTypeAt(static_cast<unsigned>(i))) + "\n";
    commaDumps += dumpText(repository->getModuleTypeAt(static_cast<unsigned>(i)));
  }
  // The results are only collected while the comma locale is active. No ASSERT stands between the
  // change and the restore, because an early return there would leave the later tests of this
  // process in that locale.
  const std::string oracleAgain = texts();
  std::locale::global(before);
  // Sets the C library's locale by name as well, since it was changed by its own call above. The
  // comparisons come after both restores.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(commaLines, lines);
  EXPECT_EQ(commaDumps, dumps);
  EXPECT_EQ(oracleAgain, oracle);
}

TEST(CatalogueWhole, MessageOrders) {
  // The numbers stand in the order of the message index and not sorted by size, so the lists must
  // not be tidied up. An empty list states that the type has no messages.
  const std::vector<std::pair<const char*, std::vector<int>>> cases = {
      {"tremolo", {9, 2, 3, 65535, 5, 10}},
      {"wah", {65535, 1, 3, 5, 4}},
      {"sync_ping_pong_delay", {5, 1, 8, 4, 3, 6, 7}},
      {"phaser", {1, 2, 4, 3, 65535, 6}},
      {"vadsr", {1, 2, 3, 4, 6, 7, 8, 9, 5}},
      {"adar", {1, 4, 20, 5}},
      {"vadar", {1, 4, 20, 6, 9, 5}},
      {"gain4", {1, 3, 5, 7}},
      {"comb", {1, 2, 3, 5, 6, 7}},
      {"qd_multimode_filter", {2, 3}},
      {"sbandpass2", {}},
      {"sync_lfo", {2, 3, 8, 1, 5, 7, 4, 6, 9}},
      {"sequencer_dg_s", {4, 5, 10, 6, 1, 2, 14}},
      {"sequencer_dg", {4, 5, 10, 6, 1, 2, 14}},
      {"sequencer_sg_s", {4, 5, 10, 6, 1, 2, 14}},
      {"sequencer_sg", {4, 5, 10, 6, 1, 2, 14}},
      {"sequencer_cv_s", {4, 5, 10, 6, 1, 2, 14}},
      {"sequencer_cv", {4, 5, 10, 6, 1, 2, 14}},
      {"sequencer", {4, 5, 10, 6, 1, 2, 14}},
  };
  auto repository = filledRepository();
  for (const auto& [id, numbers] : cases) {
    const KVFModuleTypeUse* type = repository->getModuleType(id);
    ASSERT_NE(type, nullptr) << id;
    std::vector<int> found;
    // Reads the ids by position, so that a swap of two messages shows up even though the same ids
    // are present.
    for (int i = 0; i < type->getMessageCount(); ++i)
      found.push_back(type->getMessage(static_cast<unsigned>(i))->getId());
    EXPECT_EQ(found, numbers) << id;
  }
  const KVFModuleTypeUse* brass = repository->getModuleType("brass");
  // Must be an ASSERT, as the loop below reads the indices 0 to 43 without asking for the count
  // again.
  ASSERT_EQ(brass->getMessageCount(), 44);
  // A multiset keeps repeats, which a set would hide. Three names occur twice among the 44
  // messages, so a name alone does not pick out one message of this type.
  std::multiset<std::string> names;
  for (int i = 0; i < 44; ++i)
    names.insert(brass->getMessage(static_cast<unsigned>(i))->getName());
  EXPECT_EQ(names.count("Tube Conicity"), 2u);
  EXPECT_EQ(names.count("reed viscosity"), 2u);
  EXPECT_EQ(names.count("reed mode"), 2u);
}

// Texts registered with their misspellings, doubled blanks and odd numbering.
TEST(CatalogueWhole, OddTextsKeptAsRegistered) {
  auto repository = wholeRepository();
  // Selects the getter that the switch below calls. For kName and kLittle the index in the row is
  // not used.
  enum Where { kName, kLittle, kInput, kOutput, kSetting, kMessageName };
  // The index counts from 0: "Num Positon" at 2 is the third setting of selector2. Doubled and
  // trailing blanks are part of the expected text, as in "Decay  Modulation" and "Sync Delay ", so
  // an editor that trims them would break the rows.
  const struct {
    const char* id;
    Where where;
    int index;
    const char* text;
  } cases[] = {
      {"selector2", kSetting, 2, "Num Positon"},
      {"adsr", kOutput, 0, "Ouput Envelope Signal"},
      {"vadsr", kMessageName, 5, "Decay  Modulation"},
      {"panpot", kOutput, 0, "Output Left  Signal"},
      {"stereo_chorus", kMessageName, 2, "Left Feddback"},
      {"zv_stereo_lfo", kLittle, 0, "Norvane Stero LFO"},
      {"zv_stereo_lfo", kName, 0, "Norvane Stereo LFO"},
      {"sync_delay", kName, 0, "Sync Delay "},
      {"sync_ping_pong_delay", kName, 0, "Sync Ping Pong Delay "},
      {"inlet_9", kName, 0, "Inlet  9"},
      {"inlet_10", kName, 0, "Inlet 10"},
      {"beam", kSetting, 5, "Number Of Modes"},
      {"pellow_midi_to_cv", kOutput, 7, "Channel 2 Palm Mute"},
      {"multi_mode", kName, 0, ""},
      {"multi_mode", kLittle, 0, ""},
  };
  for (const auto& c : cases) {
    // Adds the type id to any failure inside the loop body, since the checks below do not print it
    // themselves.
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* t = repository->getModuleType(c.id);
    ASSERT_NE(t, nullptr);
    const char* text = nullptr;
    switch (c.where) {
    case kName: text = t->getName(); break;
    case kLittle: text = t->getLittleHelp(); break;
    case kInput: text = t->getInputName(static_cast<unsigned>(c.index)); break;
    case kOutput: text = t->getOutputName(static_cast<unsigned>(c.index)); break;
    case kSetting: text = t->getSetting(static_cast<unsigned>(c.index))->getName(); break;
    case kMessageName: text = t->getMessage(static_cast<unsigned>(c.index))->getName(); break;
    }
    // Some types have null texts, as audio_send shows further down, so a null pointer is ruled out
    // before the contents are compared.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
  }
  const struct {
    const char* id;
    const char* part;
  } helps[] = {
      {"outlet_3", "your subpactch"},
      {"mix4", "add 4 signals together"},
      {"comb", "\\par}"},
      {"multi_mode", ""},
  };
  for (const auto& h : helps) {
    const std::string help = repository->getModuleType(h.id)->getHelp();
    EXPECT_NE(help.find(h.part), std::string::npos) << h.id;
  }
  const std::string comb = repository->getModuleType("comb")->getHelp();
  // The text \par} is five characters long, so this checks that the help ends with it, whereas the
  // search above only shows that it occurs somewhere.
  EXPECT_EQ(comb.substr(comb.size() - 5), "\\par}");
  EXPECT_STREQ(repository->getModuleType("multi_mode")->getHelp(), "");

  // tube4: the first tube is at least 0.1 long, the others 0.01.
  const KVFModuleTypeUse* tube4 = repository->getModuleType("tube4");
  // Compared without a tolerance, which works because both sides are the same single-precision
  // value. With 0.1 as a double literal the widened float would not be equal.
  EXPECT_EQ(tube4->getSetting(3)->getMin(), 0.1f);
  for (unsigned s : {5u, 7u, 9u})
    EXPECT_EQ(tube4->getSetting(s)->getMin(), 0.01f);

  // audio_send has no texts at all: nil to the scripts, "(null)" in the dump.
  const KVFModuleTypeUse* send = repository->getModuleType("audio_send");
  EXPECT_EQ(send->getName(), nullptr);
  EXPECT_NE(dumpText(send).find("help : \n (null)\nlittle help : \n (null)\n"), std::string::npos);
}

TEST(CatalogueWhole, DumpFormats) {
  auto repository = wholeRepository();
  const std::string mix2 = dumpText(repository->getModuleType("mix2"));
  EXPECT_NE(mix2.find("#param = 3\n"), std::string::npos);
  // Shows the form of an int line: name, type in brackets, default, then minimum and maximum. For
  // mix2 the range is a single value, so 2 is the only number allowed.
  EXPECT_NE(mix2.find("\t Number of Input (int): 2 in [2, 2]\n"), std::string::npos);
  const std::string separator = "\n" + std::string(37, '-') + "\n";
  // The separator is 39 characters long, 37 dashes between two line breaks, and has to be the very
  // end of the dump.
  EXPECT_EQ(mix2.substr(mix2.size() - separator.size()), separator);

  const std::string extra = dumpText(repository->getModuleType("pellow_string_mixer"));
  // Compares everything ahead of "#inlets", so an added or reordered line in the head fails too.
  // If "#inlets" were missing, substr would return the whole dump and the comparison would fail as
  // well.
  EXPECT_EQ(extra.substr(0, extra.find("#inlets")),
            "name = pellow_string_mixer\nnum_msg = 0\nhelp : \n Extra module\nlittle help : \n "
            "pellow_string_mixer\n");
  EXPECT_NE(extra.find("#inlets = 6 \n\t 0 : In\n"), std::string::npos);
  EXPECT_NE(extra.find("#outlets = 1 \n\t 0 : Out\n#param = 0\n"), std::string::npos);

  // Here the dump uses "%f", which shows the rounding that "%g" hides: the nearest
  // single-precision value to 261.62 prints as 261.619995.
  const std::string frequency = pythonText(
      "import struct\n"
      "print(\"%f\" % struct.unpack(\"f\", struct.pack(\"f\", 261.62))[0], end=\"\")");
  // Pins the Python result to a literal first, so that a failure of the interpreter is told apart
  // from a wrong dump.
  ASSERT_EQ(frequency, "261.619995");
  EXPECT_NE(dumpText(repository->getModuleType("string"))
                .find("\t Frequency (Hz) (float): " + frequency + " in [1.000000, 10000.000000]\n"),
            std::string::npos);
}

TEST(CatalogueWhole, SequencerSelectorTexts) {
  const std::string tempo = sequencerSelectorText(7);
  // 999 numbers of three characters each make 2997, and the two quotation marks give 2999.
  EXPECT_EQ(tempo.size(), 2999u);
  EXPECT_EQ(tempo.substr(0, 4), "\"  1");
  EXPECT_EQ(tempo.substr(tempo.size() - 4), "999\"");
  // Number n starts at 1 + 3 * (n - 1), after the opening quote. 99 and 100 are checked because
  // the padding changes between them: " 99" begins at 295 and "100" at 298.
  EXPECT_EQ(tempo.substr(1 + 3 * 98, 3), " 99");
  EXPECT_EQ(tempo.substr(1 + 3 * 99, 3), "100");

  const std::string count = sequencerSelectorText(4);
  // One entry "--" and the numbers 1 to 99 make 100 entries of two characters, 200 in all, plus
  // the two quotes.
  EXPECT_EQ(count.size(), 202u);
  EXPECT_EQ(count.substr(0, 7), "\"-- 1 2");
  EXPECT_EQ(count.substr(count.size() - 5), "9899\"");

  std::string patterns = sequencerSelectorText(2);
  // 33 entries of two characters: "--" first, then 32 that run from A1 to D8, which fits four
  // letters with eight numbers each. It is an ASSERT because the checks below cut the text at
  // fixed places.
  ASSERT_EQ(patterns.size(), 2u + 33 * 2);
  EXPECT_EQ(patterns.substr(1, 6), "--A1A2");
  EXPECT_EQ(patterns.substr(patterns.size() - 3), "D8\"");

  const std::string notes = sequencerSelectorText(8);
  // The numbers 0 to 127 are 128 entries of three characters, 386 with the quotes. Unlike selector
  // 7, this one starts at 0.
  EXPECT_EQ(notes.size(), 2u + 128 * 3);
  EXPECT_EQ(notes.substr(0, 7), "\"  0  1");
  EXPECT_EQ(notes.substr(notes.size() - 4), "127\"");

  EXPECT_EQ(sequencerSelectorText(0), "\" FWD BWDPENDRDM1RDM2\"");
  // Entries here are four characters wide: " -- " stands in front of the same five entries as in
  // selector 0, which explains the two blanks before FWD.
  EXPECT_EQ(sequencerSelectorText(1), "\" --  FWD BWDPENDRDM1RDM2\"");
  EXPECT_EQ(sequencerSelectorText(3), "\"-SE\"");
  // Selector 5 is selector 4 without its first entry. The opening quote is kept and the two
  // characters of "--" are dropped, so the text starts with " 1".
  EXPECT_EQ(sequencerSelectorText(5), sequencerSelectorText(4).substr(0, 1) + sequencerSelectorText(4).substr(3));
  EXPECT_EQ(sequencerSelectorText(6), "\"0123456789\"");
  EXPECT_EQ(sequencerSelectorText(9), "");
  EXPECT_EQ(sequencerSelectorText(-1), "");
}

// A line that lacks the type's own fields is refused, or read with the last
// word as the instance name; no module loses its name to a field.
TEST(CatalogueWhole, ShortLinesKeepTheNameOrAreRefused) {
  auto repository = filledRepository();
  int refused = 0;
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* type = repository->getModuleTypeAt(static_cast<unsigned>(i));
    // Types without a creator cannot be made, and for types without fields of their own the line
    // below would be complete, so neither says anything about short lines.
    if (type->getCreator() == nullptr || VozOzeva::defaultCreationArgs(type).empty())
      continue;
    // Sampling rate, buffer size and name, with the type's own fields left out. Where a creator
    // does not refuse this, "k1" must still end up as the name.
    t_module* m = type->createInstance("44100 1024 k1");
    if (m == nullptr) {
      ++refused;
      continue;
    }
    EXPECT_STREQ(m->name, "k1") << type->getTypeId();
    // The test owns each module it gets and frees it before the next one is made. A refused line
    // gives a null pointer and nothing to free.
    module_free_tree(m);
  }
  // Keeps the test from passing with the refusals gone: more than 40 of the types must return null
  // for the short line.
  EXPECT_GT(refused, 40);
  // qd_vadsr takes the integer it misses as 0.
  t_module* vadsr = repository->getModuleType("qd_vadsr")->createInstance("44100 1024 0.1 0.1 1 0.1 k1");
  ASSERT_NE(vadsr, nullptr);
  // The line gives four fields after the buffer size, 0.1 0.1 1 0.1, and "k1" stands where the
  // integer is due. It must not be used up by that field.
  EXPECT_STREQ(vadsr->name, "k1");
  module_free_tree(vadsr);
}

// Ids taken before the fill keep their first description; the rest of their
// registrations go on.
TEST(CatalogueWhole, TakenIdsKeepTheirFirstDescription) {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  KVFCategoryFill* own = repository->getOrAddCategory("Mine");
  // Has to happen before the fill, since whoever registers an id first keeps it. The three ids
  // cover a base category, a sub-category of "In/Out" and the extra types.
  for (const char* id : {"mix3", "stereo_audio_out", "pellow_string_mixer"})
    own->addModuleType(id)->setTexts("first", "first", "first");
  fillTypeRepository(repository.get());
  const int extras = registerExtraModuleTypes(repository.get());

  // Only mix3 is gone from the row; its neighbours keep their order, so one refused id does not
  // stop the registrations behind it.
  EXPECT_EQ(typeIds(repository->getCategory("Mixers")), (Ids{"plus", "mix2", "mix4", "mix5", "polymixer"}));
  EXPECT_EQ(typeIds(subCategory(*repository, "Outputs")), (Ids{"level", "audio_out"}));
  // The extra stereo_audio_out row is refused too: the id is taken.
  EXPECT_EQ(extras, 85);
  for (const char* id : {"mix3", "stereo_audio_out", "pellow_string_mixer"}) {
    const KVFModuleTypeUse* type = repository->getModuleType(id);
    EXPECT_STREQ(type->getName(), "first") << id;
    // Inputs, creator and flag 6 would come from the refused registration. Their absence shows
    // that it left the first entry untouched instead of adding to it; flag 6 matters for
    // stereo_audio_out, which normally carries it.
    EXPECT_EQ(type->getInputCount(), 0) << id;
    EXPECT_EQ(type->getCreator(), nullptr) << id;
    EXPECT_FALSE(type->getFlag6()) << id;
    EXPECT_STREQ(type->getCategory()->getName(), "Mine") << id;
  }
  // A second fill and a second round of extras add nothing.
  const int before = repository->getModuleTypeCount();
  fillTypeRepository(repository.get());
  EXPECT_EQ(registerExtraModuleTypes(repository.get()), 0);
  EXPECT_EQ(repository->getModuleTypeCount(), before);
}

}  // namespace
