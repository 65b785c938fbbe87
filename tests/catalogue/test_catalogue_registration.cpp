/*
 * Checks the module type catalogue from the outside: which categories and types a filled
 * repository holds, in which order, and with which texts, ports, messages, settings, flags and
 * creators. The tests build their own repository, look types up by category or by id, and compare
 * what they read with literal tables, so a changed word or order in the catalogue fails here. Some
 * go further and make a module from a text line, compare it with its description and free it. The
 * last two tests compare the printed dump of a type, with Python supplying the expected number
 * formats where floats appear.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/extra_module_types.h"
#include "modules/guitar/midi/guitar_midi_creators.h"
#include "modular/module.h"
#include "modular/module_tree.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/midi/midi_module_creators.h"
#include "modules/modal/kvf_resonator_module.h"
#include "modules/wave_guide/brass.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"

using catalogue_test::dumpText;
using catalogue_test::filledRepository;
using catalogue_test::pythonText;
using catalogue_test::typeIds;

namespace {

// Copies the names in index order, so comparing the result with a list checks the order and the
// number of categories as well as their names.
std::vector<std::string> topLevelNames(const CTypeRepository& repository) {
  std::vector<std::string> names;
  for (int i = 0; i < repository.getCategoryCount(); ++i)
    names.push_back(repository.getCategoryAt(static_cast<unsigned>(i))->getName());
  return names;
}

// Lists direct children only and does not test the pointer, so the caller must have made sure that
// the category exists.
std::vector<std::string> subCategoryNames(const KVFCategoryUse* category) {
  std::vector<std::string> names;
  for (int i = 0; i < category->getSubCategoryCount(); ++i)
    names.push_back(category->getSubCategoryAt(static_cast<unsigned>(i))->getName());
  return names;
}

// The expected twelve categories in registration order. Three tests share this list, and the test
// of the extra types appends a thirteenth name to a copy, so a new built-in category has to be
// added here at its exact position.
const std::vector<std::string> kTopLevel = {"Default", "Generators", "Resonators", "Filters",
                                            "Envelopes", "Effects", "In/Out", "Logic",
                                            "Sequencers", "Mixers", "Routing", "MIDI"};

TEST(CatalogueRegistration, CategoryTree) {
  auto repository = filledRepository();
  EXPECT_EQ(topLevelNames(*repository), kTopLevel);

  const KVFCategoryUse* inOut = repository->getCategory("In/Out");
  ASSERT_NE(inOut, nullptr);
  // The category itself holds no types; they all sit one level down, in the six sub-categories
  // listed next. Reading the types of "In/Out" directly would therefore find nothing.
  EXPECT_EQ(inOut->getModuleTypeCount(), 0);
  EXPECT_EQ(subCategoryNames(inOut),
            (std::vector<std::string>{"MIDI", "Inputs", "Outputs", "Sync", "Inlets", "Outlets"}));
  // The sub-category "MIDI" is another category than the top-level "MIDI".
  EXPECT_NE(static_cast<const void*>(inOut->getSubCategoryAt(0)),
            static_cast<const void*>(repository->getCategory("MIDI")));
  // Positions 4 and 5 are "Inlets" and "Outlets" in the list above. Both hold one type per port
  // count from 1 to 12.
  EXPECT_EQ(inOut->getSubCategoryAt(4)->getModuleTypeCount(), 12);
  EXPECT_EQ(inOut->getSubCategoryAt(5)->getModuleTypeCount(), 12);

  EXPECT_EQ(typeIds(repository->getCategory("Default")),
            (std::vector<std::string>{"mover", "mult", "audio_send"}));
  // Every registered type is in the global index under its id, in its category.
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    // Walks the flat index over all categories. The lookup by id must give back the very same
    // object, so two entries sharing one id would fail here: the lookup can return only one of
    // them.
    const KVFModuleTypeUse* type = repository->getModuleTypeAt(static_cast<unsigned>(i));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(repository->getModuleType(type->getTypeId()), type);
    EXPECT_NE(type->getCategory(), nullptr);
  }
}

// Filling must be repeatable: a second run over a full repository may neither add types nor
// duplicate or replace categories.
TEST(CatalogueRegistration, FillingTwiceAddsNothing) {
  auto repository = filledRepository();
  const int types = repository->getModuleTypeCount();
  // The pointer is kept across the second fill. Equal counts alone would not reveal a sub-category
  // that had been dropped and built anew; the same address afterwards does.
  const KVFCategoryUse* inlets = repository->getCategory("In/Out")->getSubCategoryAt(4);
  fillTypeRepository(repository.get());
  EXPECT_EQ(repository->getModuleTypeCount(), types);
  EXPECT_EQ(topLevelNames(*repository), kTopLevel);
  EXPECT_EQ(repository->getCategory("In/Out")->getSubCategoryCount(), 6);
  EXPECT_EQ(repository->getCategory("In/Out")->getSubCategoryAt(4), inlets);
  EXPECT_EQ(inlets->getModuleTypeCount(), 12);
}

// An id taken before the catalogue runs keeps its first description; the
// blocks around it are registered all the same.
TEST(CatalogueRegistration, TakenIdsAreRefused) {
  // Starts from an empty repository instead of the filled one, because the two ids have to be
  // taken before the catalogue tries to register them.
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  KVFCategoryFill* own = repository->getOrAddCategory("Mine");
  // An id from the middle of a numbered run: if a refusal ended the run, "inlet_6" to "inlet_12"
  // would be missing from the list checked below.
  KVFModuleTypeFill* taken = own->addModuleType("inlet_5");
  taken->setTexts("first", "first", "first");
  // The second taken id belongs to a different part of the catalogue. Its single input "x" serves
  // as a mark by which the early description is recognised at the end.
  KVFModuleTypeFill* pr = own->addModuleType("pr");
  pr->addInput("x");

  fillTypeRepository(repository.get());

  const KVFCategoryUse* inlets = repository->getCategory("In/Out")->getSubCategoryAt(4);
  // Eleven ids remain, in their usual order and without a placeholder for the refused one, so
  // positions after the gap move up: "inlet_6" is now at index 4.
  EXPECT_EQ(typeIds(inlets), (std::vector<std::string>{"inlet_1", "inlet_2", "inlet_3", "inlet_4",
                                                       "inlet_6", "inlet_7", "inlet_8", "inlet_9",
                                                       "inlet_10", "inlet_11", "inlet_12"}));
  EXPECT_EQ(repository->getCategory("In/Out")->getSubCategoryAt(5)->getModuleTypeCount(), 12);
  // The id still leads to the early description: its own name, no outputs although the catalogue's
  // "inlet_5" would have five, the second flag unset although inlets carry it, and the category
  // "Mine".
  const KVFModuleTypeUse* inlet5 = repository->getModuleType("inlet_5");
  EXPECT_STREQ(inlet5->getName(), "first");
  EXPECT_EQ(inlet5->getOutputCount(), 0);
  EXPECT_FALSE(inlet5->getFlag2());
  EXPECT_STREQ(inlet5->getCategory()->getName(), "Mine");
  // "Envelopes" is created all the same, without the refused type.
  EXPECT_EQ(typeIds(repository->getCategory("Envelopes")),
            (std::vector<std::string>{"volume", "slider", "knob", "qd_amp", "lin_gain", "gain",
                                      "gain2", "gain3", "gain4", "adsr", "qd_vadsr", "vadsr", "adar", "vadar",
                                      "rms", "portamento", "vca"}));
  // One input means that the catalogue added no ports of its own to the type that was there first.
  EXPECT_EQ(repository->getModuleType("pr")->getInputCount(), 1);
}

// An inlet feeds the inside of a subpatch, so it has outputs and no inputs; an outlet is the
// mirror image. The number in the id is the number of ports.
TEST(CatalogueRegistration, SubpatchInletsAndOutlets) {
  auto repository = filledRepository();
  // In the names the number is padded to two places, hence two spaces in "Inlet  1" but one in
  // "Inlet 10". The first flag is set for outlets and the second for inlets, never both in these
  // rows.
  struct Case {
    const char* id;
    const char* name;
    int inputs, outputs;
    bool flag1, flag2;
  } cases[] = {
      {"inlet_1", "Inlet  1", 0, 1, false, true},   {"inlet_9", "Inlet  9", 0, 9, false, true},
      {"inlet_10", "Inlet 10", 0, 10, false, true}, {"outlet_1", "Outlet  1", 1, 0, true, false},
      {"outlet_12", "Outlet 12", 12, 0, true, false},
  };
  for (const Case& c : cases) {
    // The same checks run for all rows, so the id is attached to failure messages to tell which
    // row broke.
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* type = repository->getModuleType(c.id);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getName(), c.name);
    EXPECT_STREQ(type->getLittleHelp(), c.id);
    EXPECT_EQ(type->getInputCount(), c.inputs);
    EXPECT_EQ(type->getOutputCount(), c.outputs);
    EXPECT_EQ(type->getFlag1(), c.flag1);
    EXPECT_EQ(type->getFlag2(), c.flag2);
    EXPECT_EQ(type->getSettingCount(), 0);
    EXPECT_EQ(type->getCreator(), nullptr);
  }
  // Port indexes count from 0 while the labels count from 1: index 11 is "outlet #12".
  EXPECT_STREQ(repository->getModuleType("outlet_12")->getInputName(11), "outlet #12");
  EXPECT_STREQ(repository->getModuleType("inlet_3")->getOutputName(0), "inlet #1");

  // The full help text is pinned for a plural case. The wording depends on the port count, so the
  // checks after it look at the singular forms used when there is one port.
  EXPECT_STREQ(repository->getModuleType("inlet_2")->getHelp(),
               "{{\\b Inlet2} \\par This module creates 2 inputs for a subpatch.  After selecting the "
               "\\par module, connect the outputs of the {\\b Inlet2} module to the inputs in \\par "
               "your subpatch which you want to connect to another patch.  Subpatches \\par may have "
               "between 0 and 12 inputs, 0 and 12 outputs, but at least one \\par input or output.  A "
               "patch with an {\\b Inlet} module will automatically \\par be considered as a "
               "subpatch. \\par} ");
  const std::string inlet1 = repository->getModuleType("inlet_1")->getHelp();
  EXPECT_NE(inlet1.find("creates 1 input for"), std::string::npos);
  EXPECT_NE(inlet1.find("connect the output of"), std::string::npos);
  const std::string outlet1 = repository->getModuleType("outlet_1")->getHelp();
  EXPECT_NE(outlet1.find("your subpactch"), std::string::npos);
  EXPECT_NE(outlet1.find("to the input of the {\\b Outlet1} module"), std::string::npos);
}

// The types listed without a creator cannot become modules.
TEST(CatalogueRegistration, TypesWithoutCreator) {
  auto repository = filledRepository();
  std::vector<std::string> ids = {"mover", "mult", "audio_send", "pr", "divider"};
  // Adds 24 ids to the five above, which makes 29 types that are described in the catalogue but
  // cannot be made.
  for (int n = 1; n <= 12; ++n) {
    ids.push_back("inlet_" + std::to_string(n));
    ids.push_back("outlet_" + std::to_string(n));
  }
  for (const std::string& id : ids) {
    const KVFModuleTypeUse* type = repository->getModuleType(id.c_str());
    ASSERT_NE(type, nullptr) << id;
    EXPECT_EQ(type->getCreator(), nullptr) << id;
    // The line carries a rate, a block size and a name. With no creator to hand it to, the call
    // must return null rather than fail in some other way.
    EXPECT_EQ(type->createInstance("44100 1024 k1"), nullptr) << id;
  }
}

// An absent text and an empty one are different states and must stay so: "audio_send" gives null
// for its name and both helps, while "mult" has a help that exists but is "".
TEST(CatalogueRegistration, TextsAbsentOrEmpty) {
  auto repository = filledRepository();
  const KVFModuleTypeUse* send = repository->getModuleType("audio_send");
  // Null is compared directly. EXPECT_STREQ also keeps null and "" apart, so the check of the
  // empty help further down would not accept an absent one.
  EXPECT_EQ(send->getName(), nullptr);
  EXPECT_EQ(send->getLittleHelp(), nullptr);
  EXPECT_EQ(send->getHelp(), nullptr);
  EXPECT_EQ(send->getSettingCount(), 0);
  ASSERT_EQ(send->getMessageCount(), 1);
  EXPECT_STREQ(send->getMessage(0)->getText(), "Switch the output on or off");

  const KVFModuleTypeUse* mult = repository->getModuleType("mult");
  EXPECT_STREQ(mult->getName(), "Mult");
  ASSERT_NE(mult->getHelp(), nullptr);
  EXPECT_STREQ(mult->getHelp(), "");
  EXPECT_STREQ(repository->getModuleType("mover")->getHelp(), "???");
  EXPECT_STREQ(repository->getModuleType("pr")->getLittleHelp(), "Polar to rectangular");
}

// Settings: kinds, defaults, ranges and flags as registered, and the fields a
// script gets for a type it names without fields (the oracle formats the
// single-precision default as Python's "%g").
TEST(CatalogueRegistration, SettingsAndDefaultFields) {
  auto repository = filledRepository();
  const KVFModuleTypeUse* mover = repository->getModuleType("mover");
  // An ASSERT, because the settings are then read by index; with fewer than three the test has to
  // stop here.
  ASSERT_EQ(mover->getSettingCount(), 3);
  EXPECT_STREQ(mover->getSetting(0)->getName(), "Sampling Rate");
  EXPECT_EQ(mover->getSetting(0)->getFlags(), 0);
  EXPECT_EQ(mover->getSetting(1)->getType(), 1);
  EXPECT_EQ(mover->getSetting(1)->getFlags(), 1);
  // Compared with a float literal: the double 0.001 is not the same number as its single-precision
  // rounding, and EXPECT_EQ compares exactly.
  EXPECT_EQ(mover->getSetting(2)->getMin(), 0.001f);

  // Packing and unpacking as "f" rounds 0.1 to single precision, about 0.10000000149, and "%g"
  // prints it with six significant digits as "0.1". The space is part of the expected fields;
  // end="" keeps a newline out of them.
  const std::string oracle = pythonText(
      "import struct\n"
      "f = lambda v: struct.unpack(\"f\", struct.pack(\"f\", v))[0]\n"
      "print(\"%g \" % f(0.1), end=\"\")");
  // Stops if Python gave no output, since an empty text would be no usable expectation.
  ASSERT_FALSE(oracle.empty());
  // Only the third setting appears. The rate and the block size have their own places at the start
  // of a creation line, so the fields begin at index 2: "Resonance Freq" at index 1, default 3, is
  // left out although its flag is set, and the 0.1 of index 2 remains.
  EXPECT_EQ(VozOzeva::defaultCreationArgs(mover), oracle);

  const KVFModuleTypeUse* divider = repository->getModuleType("divider");
  ASSERT_EQ(divider->getSettingCount(), 2);
  EXPECT_STREQ(divider->getSetting(0)->getName(), "Buffer Size");
  EXPECT_STREQ(divider->getSetting(1)->getName(), "Method");
  EXPECT_EQ(divider->getSetting(1)->getFlags(), 0);
  // None of these types has a setting beyond the first two places, so there is nothing to write.
  // "divider" shows that a second setting called "Method" is skipped like a buffer size.
  for (const char* id : {"mult", "audio_send", "pr", "divider", "inlet_4"})
    EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType(id)), "") << id;
}

TEST(CatalogueRegistration, Generators) {
  auto repository = filledRepository();
  const KVFCategoryUse* generators = repository->getCategory("Generators");
  // The list pins order as well as membership, so a new generator must be entered here at the
  // place where it is registered.
  EXPECT_EQ(typeIds(generators),
            (std::vector<std::string>{"constant", "lfo", "sync_lfo", "qd_vco", "zv_stereo_lfo", "plectre", "noise_mallet",
                                      "mallet", "noise_damper", "vco", "tone_wheel", "vcs", "brass", "noise",
                                      "flute_resonator", "organ", "zv_mallet", "kvf_mallet"}));
  const KVFModuleTypeUse* brass = repository->getModuleType("brass");
  // Compares function addresses, which shows that the entry is tied to this very creator and not
  // to another one with a similar description.
  EXPECT_EQ(brass->getCreator(), create_brass);
  ASSERT_EQ(brass->getInputCount(), 7);
  EXPECT_STREQ(brass->getInputName(6), "pitch_bend");
  EXPECT_STREQ(brass->getOutputName(1), "Fundamemental Signal");
  EXPECT_EQ(brass->getMessageCount(), 44);
  EXPECT_EQ(brass->getSettingCount(), 2);
  // The two mallets "kvf_mallet" and "zv_mallet" have near-identical entries, so their helps and
  // creators are both checked; swapping them between the entries would show.
  const KVFModuleTypeUse* kvf = repository->getModuleType("kvf_mallet");
  EXPECT_STREQ(kvf->getName(), "Kvf Mallet");
  EXPECT_STREQ(kvf->getLittleHelp(), "Kvf Mallet");
  EXPECT_STREQ(kvf->getHelp(), "{{\\b Kvf Mallet} \\par C'est le mallet KVF. \\par} ");
  EXPECT_STREQ(repository->getModuleType("zv_mallet")->getHelp(),
               "{{\\b Zv Mallet} \\par C'est le mallet pour nos amis de Norvane\\par} ");
  ASSERT_EQ(kvf->getInputCount(), 4);
  EXPECT_STREQ(kvf->getInputName(1), "Input Strenght Modulation Signal");
  EXPECT_STREQ(kvf->getInputName(3), "Input Noise Amount Modulation Signal");
  EXPECT_STREQ(kvf->getOutputName(0), "Output Force Signal");
  EXPECT_EQ(kvf->getMessageCount(), 0);
  EXPECT_EQ(kvf->getCreator(), create_kvf_mallet);
  EXPECT_EQ(repository->getModuleType("zv_mallet")->getCreator(), create_zv_mallet);
  ASSERT_EQ(kvf->getSettingCount(), 2);
  EXPECT_STREQ(kvf->getSetting(1)->getName(), "Buffer Size");
  // Integer settings are read through their own getter for the range, unlike the float minimum
  // checked for "mover".
  EXPECT_EQ(kvf->getSetting(1)->getIntMax(), 4096);
}

TEST(CatalogueRegistration, InOut) {
  auto repository = filledRepository();
  const KVFCategoryUse* inOut = repository->getCategory("In/Out");
  // Sub-category positions follow the tree checked in the first test: 1 is "Inputs", 2 "Outputs"
  // and 3 "Sync".
  EXPECT_EQ(typeIds(inOut->getSubCategoryAt(1)), (std::vector<std::string>{"audio_in", "stereo_audio_in"}));
  EXPECT_EQ(typeIds(inOut->getSubCategoryAt(2)),
            (std::vector<std::string>{"level", "audio_out", "stereo_audio_out"}));
  EXPECT_EQ(typeIds(inOut->getSubCategoryAt(3)),
            (std::vector<std::string>{"master_sync_input", "master_recorder_trig"}));
  // In these rows the sixth flag goes with the two audio outputs and the seventh with the two
  // audio inputs. "level" has neither, although it is listed under "Outputs", so the flags do not
  // simply follow the sub-category.
  struct Case {
    const char* id;
    t_module_creator creator;
    bool flag6, flag7;
    int inputs, outputs, messages;
  } cases[] = {
      {"audio_in", create_audio_in, false, true, 0, 1, 0},
      {"stereo_audio_in", create_stereo_audio_in, false, true, 0, 2, 0},
      {"level", create_level, false, false, 1, 0, 0},
      {"audio_out", create_audio_out, true, false, 1, 0, 1},
      {"stereo_audio_out", create_stereo_audio_out, true, false, 2, 0, 1},
      {"master_sync_input", create_master_sync_input, false, false, 0, 3, 0},
      {"master_recorder_trig", create_master_recorder_trig, false, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* type = repository->getModuleType(c.id);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getCreator(), c.creator);
    EXPECT_EQ(type->getFlag6(), c.flag6);
    EXPECT_EQ(type->getFlag7(), c.flag7);
    EXPECT_EQ(type->getInputCount(), c.inputs);
    EXPECT_EQ(type->getOutputCount(), c.outputs);
    EXPECT_EQ(type->getMessageCount(), c.messages);
    // For these types the short help repeats the name, so the two are compared with each other and
    // the table needs no text column.
    EXPECT_STREQ(type->getName(), type->getLittleHelp());
    EXPECT_EQ(VozOzeva::defaultCreationArgs(type), "");
  }
  EXPECT_STREQ(repository->getModuleType("audio_in")->getHelp(),
               "{{\\b Audio In} \\par This module gets a monophonic input signal from a host application "
               "\\par such as a sequencer and sends it to its output. \\par} ");
  EXPECT_STREQ(repository->getModuleType("stereo_audio_out")->getMessage(0)->getText(),
               "Switch the stereo_audio_out");
  EXPECT_STREQ(repository->getModuleType("master_sync_input")->getOutputName(1), "Start / Stop Signal");
}

TEST(CatalogueRegistration, Midi) {
  auto repository = filledRepository();
  // The guitar types share this category with the general MIDI types, and the order mixes the two
  // groups. The table of the next test is in another order, which does no harm there because it
  // looks types up by id.
  EXPECT_EQ(typeIds(repository->getCategory("MIDI")),
            (std::vector<std::string>{"midi_input", "pellow_string_mapper", "pellow_midi_to_cv",
                                      "pellow_chord_detector", "pellow_strummer", "midi_merger",
                                      "pellow_keyswitch"}));
  const KVFModuleTypeUse* input = repository->getModuleType("midi_input");
  EXPECT_EQ(input->getCreator(), create_midi_input);
  ASSERT_EQ(input->getSettingCount(), 3);
  EXPECT_STREQ(input->getSetting(2)->getName(), "MIDI Channel");
  EXPECT_EQ(input->getSetting(2)->getFlags(), 1);
  // The channel is the third setting, right after the two that never become fields, so its default
  // of 1 is all that a script line gets, with the space that ends a field.
  EXPECT_EQ(VozOzeva::defaultCreationArgs(input), "1 ");
  EXPECT_STREQ(input->getOutputName(0), "MIDI Output");
  const KVFModuleTypeUse* merger = repository->getModuleType("midi_merger");
  EXPECT_EQ(merger->getCreator(), create_midi_merger);
  EXPECT_STREQ(merger->getInputName(1), "MIDI Input 2");
  EXPECT_STREQ(merger->getHelp(), "{{\\b MIDI Merger} \\par This module merges two MIDI stream. \\par} ");
}

// The guitar's MIDI types: ports named after the channel scheme, only the two
// common settings, and creators that make the classes of the ids.
TEST(CatalogueRegistration, GuitarMidi) {
  auto repository = filledRepository();
  // One row per guitar type. The port counts serve twice: they are compared with the catalogue's
  // description and then with the module that the creator makes.
  struct {
    const char* id;
    const char* name;
    t_module_creator creator;
    int inputs, outputs;
  } types[] = {
      {"pellow_string_mapper", "Pellow String Mapper", create_pellow_string_mapper, 1, 1},
      {"pellow_midi_to_cv", "Pellow MIDI To CV", create_pellow_midi_to_cv, 1, 42},
      {"pellow_keyswitch", "Pellow Keyswitch", create_pellow_keyswitch, 1, 2},
      {"pellow_chord_detector", "Pellow Chord Detector", create_pellow_chord_detector, 1, 1},
      {"pellow_strummer", "Pellow Strummer", create_pellow_strummer, 1, 1},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.id);
    const KVFModuleTypeUse* type = repository->getModuleType(t.id);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getCreator(), t.creator);
    EXPECT_STREQ(type->getName(), t.name);
    // The help differs between these types by the name alone, so it is put together from the row's
    // name.
    EXPECT_EQ(std::string(type->getHelp()), std::string("{{\\b ") + t.name + "} \\par For Pellow. \\par} ");
    EXPECT_EQ(type->getSettingCount(), 2);
    EXPECT_EQ(VozOzeva::defaultCreationArgs(type), "");
    ASSERT_EQ(type->getInputCount(), t.inputs);
    ASSERT_EQ(type->getOutputCount(), t.outputs);
    // No fields stand between the block size and the name "made", which fits the empty default
    // fields checked just above.
    t_module* m = type->createInstance("44100 1024 made");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, t.id);
    EXPECT_EQ(m->n_inputs, t.inputs);
    EXPECT_EQ(m->n_outputs, t.outputs);
    // The test owns the module it made and has to release it before the next row.
    module_free_tree(m);
  }
  // The 42 outputs are six channels of seven signals, so an index is (channel - 1) * 7 + signal.
  // Index 7 is the first signal of channel 2, index 11 = 7 + 4 its fifth, and 41 = 35 + 6 the last
  // signal of channel 6. Inserting a signal shifts all the later channels.
  const KVFModuleTypeUse* cv = repository->getModuleType("pellow_midi_to_cv");
  EXPECT_STREQ(cv->getInputName(0), "MIDI on channels 1 to 7");
  EXPECT_STREQ(cv->getOutputName(0), "Channel 1 Palm Mute");
  EXPECT_STREQ(cv->getOutputName(7), "Channel 2 Palm Mute");
  EXPECT_STREQ(cv->getOutputName(11), "Channel 2 Fret Pitch");
  EXPECT_STREQ(cv->getOutputName(41), "Channel 6 Velocity");
  const KVFModuleTypeUse* keys = repository->getModuleType("pellow_keyswitch");
  EXPECT_STREQ(keys->getInputName(0), "MIDI Input");
  EXPECT_STREQ(keys->getOutputName(0), "Filtered MIDI Output on channel 1");
  EXPECT_STREQ(keys->getOutputName(1), "Keyswitch actions on channel 7");
  EXPECT_STREQ(repository->getModuleType("pellow_string_mapper")->getOutputName(0), "MIDI on channels 1 to 6");
  const KVFModuleTypeUse* detector = repository->getModuleType("pellow_chord_detector");
  EXPECT_STREQ(detector->getInputName(0), "MIDI on channel 1");
  EXPECT_STREQ(detector->getOutputName(0), "Guitar chord on channels 1 to 6, guitar events on channel 7");
  const KVFModuleTypeUse* strummer = repository->getModuleType("pellow_strummer");
  EXPECT_STREQ(strummer->getInputName(0), "MIDI on channel 1 to 7, with strumming messages");
  EXPECT_STREQ(strummer->getOutputName(0), "MIDI on channel 1 to 7, without strumming messages");
}

TEST(CatalogueRegistration, Resonators) {
  auto repository = filledRepository();
  // Plain and bowed variants are separate types with ids of their own, and the order is pinned as
  // in the other category lists.
  EXPECT_EQ(typeIds(repository->getCategory("Resonators")),
            (std::vector<std::string>{"tube", "tube4", "spring_reverb", "multi_mode", "fork", "string", "beam",
                                      "marimba", "membrane", "plate", "bowed_multi_mode", "bowed_string",
                                      "bowed_beam", "bowed_marimba", "bowed_membrane", "bowed_plate",
                                      "zv_resonator", "zv_reso_col",
                                      "kvf_resonator"}));
  const KVFModuleTypeUse* type = repository->getModuleType("kvf_resonator");
  EXPECT_EQ(type->getCreator(), create_kvf_resonator);
  EXPECT_STREQ(type->getName(), "Kvf Resonator");
  EXPECT_STREQ(type->getHelp(), "{{\\b Kvf Resonator} \\par C'est le resonateur pour le KVF MALLET\\par} ");
  // Must hold before the names are read, as the last one asked for is at index 11.
  ASSERT_EQ(type->getInputCount(), 12);
  EXPECT_STREQ(type->getInputName(0), "Input Damper Signal");
  EXPECT_STREQ(type->getInputName(9), "Input Damp_Freq Modulation Signal");
  EXPECT_STREQ(type->getInputName(11), "Input Noise Pitch Signal");
  ASSERT_EQ(type->getOutputCount(), 2);
  EXPECT_STREQ(type->getOutputName(1), "Output Right Signal");
  EXPECT_EQ(type->getSettingCount(), 2);
  EXPECT_EQ(VozOzeva::defaultCreationArgs(type), "");
}

// The modal entries: the base types without texts, ports or settings, the
// objects' settings in line order, their messages, and the fork's five port
// names.
TEST(CatalogueRegistration, ModalResonatorEntries) {
  auto repository = filledRepository();
  const KVFModuleTypeUse* base = repository->getModuleType("multi_mode");
  // These texts are empty strings, not null as they are for "audio_send"; EXPECT_STREQ with ""
  // would reject a null.
  EXPECT_STREQ(base->getName(), "");
  EXPECT_STREQ(base->getLittleHelp(), "");
  EXPECT_STREQ(base->getHelp(), "");
  EXPECT_EQ(base->getInputCount(), 0);
  EXPECT_EQ(base->getOutputCount(), 0);
  EXPECT_EQ(base->getSettingCount(), 0);
  EXPECT_EQ(base->getMessageCount(), 4);
  EXPECT_TRUE(base->getFlag10());
  const KVFModuleTypeUse* bowed = repository->getModuleType("bowed_multi_mode");
  EXPECT_STREQ(bowed->getName(), "Bowed Multi Mode");
  EXPECT_EQ(bowed->getMessageCount(), 7);
  EXPECT_STREQ(bowed->getMessage(6)->getText(), "set the amount of noise");
  EXPECT_TRUE(bowed->getFlag10());

  // The fields appear in setting order with a space after each, the last included. "fork" expects
  // an empty text, so it has no setting that becomes a field.
  const struct {
    const char* id;
    const char* args;  // the settings' defaults after the rate and block size
  } lines[] = {
      {"string", "1 261.62 10 0 11 0.2 0.2 "},
      {"bowed_string", "1 261.62 10 0 11 0.2 0.2 "},
      {"beam", "1.2 261.62 10 25 0.3 0.3 "},
      {"marimba", "1 261.62 10 11 0.3 0.3 "},
      {"bowed_beam", "1 261.62 10 11 0.2 0.2 "},
      {"bowed_marimba", "1 261.62 10 11 0.2 0.2 "},
      {"membrane", "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 "},
      {"plate", "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 "},
      {"bowed_membrane", "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 "},
      {"bowed_plate", "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 "},
      {"fork", ""},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.id);
    const KVFModuleTypeUse* type = repository->getModuleType(l.id);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(VozOzeva::defaultCreationArgs(type), l.args);
    // Fails for any row other than "fork" whose tenth flag is set. The "fork" row passes here
    // either way; its flag is checked separately below.
    EXPECT_FALSE(type->getFlag10() && std::strcmp(l.id, "fork") != 0);
  }
  // Index 5 is the fourth field, since two settings come before the fields: 25 for "beam" and 11
  // for "marimba" in the table above. The names differ in the capital of "Of", and the comparison
  // is case-sensitive.
  EXPECT_STREQ(repository->getModuleType("beam")->getSetting(5)->getName(), "Number Of Modes");
  EXPECT_STREQ(repository->getModuleType("marimba")->getSetting(5)->getName(), "Number of Modes");
  EXPECT_STREQ(repository->getModuleType("string")->getMessage(0)->getText(), "Set the decay time");
  EXPECT_STREQ(repository->getModuleType("marimba")->getMessage(0)->getText(), "Set the damping of the filters");
  EXPECT_STREQ(repository->getModuleType("plate")->getMessage(1)->getText(),
               "set the augmentation of the damping versus frequency");
  EXPECT_STREQ(repository->getModuleType("bowed_plate")->getMessage(4)->getName(), "Velocity");

  const KVFModuleTypeUse* fork = repository->getModuleType("fork");
  EXPECT_TRUE(fork->getFlag10());
  EXPECT_STREQ(fork->getHelp(), "{{\\b Fork}  \\par Tallowmere only...\\par} ");
  ASSERT_EQ(fork->getInputCount(), 5);
  EXPECT_STREQ(fork->getInputName(4), "input noise pitch signal");
  EXPECT_EQ(fork->getMessageCount(), 0);
}

// Every type with a creator makes a module from the line a script gets when
// it names the type without fields ("<rate> 1024 <fields> <name>"), with the
// catalogue's id and ports.
TEST(CatalogueRegistration, CreatorsTakeTheDefaultLine) {
  auto repository = filledRepository();
  int created = 0;
  // Goes through the whole index instead of a fixed list, so a newly registered type with a
  // creator is tested without any change here.
  for (int i = 0; i < repository->getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* type = repository->getModuleTypeAt(static_cast<unsigned>(i));
    if (type->getCreator() == nullptr)
      continue;
    SCOPED_TRACE(type->getTypeId());
    // Default fields end in a space and the name brings its own, so "midi_input" gets "44100 1024
    // 1  k1" with two spaces, as does a type without fields. Creators therefore have to accept a
    // run of spaces.
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(type) + " k1";
    t_module* module = type->createInstance(line.c_str());
    // The modal resonators are made only by the object types, which hand
    // them a mode set; a line cannot carry one.
    if (std::strcmp(type->getTypeId(), "multi_mode") == 0 ||
        std::strcmp(type->getTypeId(), "bowed_multi_mode") == 0) {
      // Here null is the right answer. The pass ends before the shape check and the count, as
      // there is no module to look at or free.
      EXPECT_EQ(module, nullptr);
      continue;
    }
    ASSERT_NE(module, nullptr);
    // The expected id and port counts come from the test support, not straight from the type. The
    // local object must outlive the pointer taken from its string on the next line.
    const catalogue_test::ModuleShape shape = catalogue_test::expectedModuleShape(type);
    const char* recordId = shape.recordId.c_str();
    const int inputs = shape.inputs;
    const int outputs = shape.outputs;
    EXPECT_STREQ(module->type_id, recordId);
    EXPECT_STREQ(module->name, "k1");
    EXPECT_EQ(module->n_inputs, inputs);
    EXPECT_EQ(module->n_outputs, outputs);
    // Released once the checks on its fields are done, because the id and the name are read
    // through the module.
    module_free_tree(module);
    ++created;
  }
  // A lower bound rather than an exact count: it keeps the test from passing when the loop has
  // made hardly any modules, yet leaves room for new types.
  EXPECT_GE(created, 12);
}

// The extra module types follow the catalogue in a thirteenth category, with
// minimal descriptions and no settings.
TEST(CatalogueRegistration, ExtraTypesFollow) {
  auto repository = filledRepository();
  // Taken before the extra types are added, so that their number can be checked as a difference in
  // the index, apart from the count which the registration returns.
  const int builtIn = repository->getModuleTypeCount();
  const int extra = registerExtraModuleTypes(repository.get());
  // Works on a copy, as the shared list is constant and other tests rely on its twelve names. The
  // new category has to come last.
  std::vector<std::string> names = kTopLevel;
  names.push_back("Voz Ozeva Custom Modules");
  EXPECT_EQ(topLevelNames(*repository), names);
  EXPECT_EQ(repository->getModuleTypeCount(), builtIn + extra);
  const KVFCategoryUse* custom = repository->getCategory("Voz Ozeva Custom Modules");
  ASSERT_EQ(custom->getModuleTypeCount(), extra);
  for (int i = 0; i < custom->getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* type = custom->getModuleTypeAt(static_cast<unsigned>(i));
    SCOPED_TRACE(type->getTypeId());
    EXPECT_STREQ(type->getHelp(), "Extra module");
    EXPECT_STREQ(type->getName(), type->getTypeId());
    EXPECT_EQ(VozOzeva::defaultCreationArgs(type), "");
    // The counts of messages and settings are read from the dump, which also runs the dump over
    // the minimal descriptions.
    const std::string dump = dumpText(type);
    EXPECT_NE(dump.find("num_msg = 0\n"), std::string::npos);
    EXPECT_NE(dump.find("#param = 0\n"), std::string::npos);
  }
}

TEST(CatalogueDump, MoverByteExact) {
  auto repository = filledRepository();
  // Python rounds to single precision and prints with "%f", so 0.1 becomes "0.100000". The part
  // before the bar belongs to "Resonance Freq" and the part after it to "Q Factor", both as
  // default, minimum, maximum.
  const std::string floats = pythonText(
      "import struct\n"
      "f = lambda v: struct.unpack(\"f\", struct.pack(\"f\", v))[0]\n"
      "print(\"%f %f %f|%f %f %f\" % (f(3), f(0.5), f(10), f(0.1), f(0.001), f(10)), end=\"\")");
  ASSERT_FALSE(floats.empty());
  const size_t bar = floats.find('|');
  // Returns the part with index i of a group separated by spaces. In "3.000000 0.500000
  // 10.000000", i = 1 starts at 9 and ends before the space at 17. For i = 2 no further space is
  // found, so the length is huge and substr cuts it at the end of the text.
  auto field = [](const std::string& group, int i) {
    size_t start = 0;
    for (int k = 0; k < i; ++k)
      start = group.find(' ', start) + 1;
    return group.substr(start, group.find(' ', start) - start);
  };
  const std::string a = floats.substr(0, bar), b = floats.substr(bar + 1);
  // Blanks count here: the inlet and outlet lines have a space before the newline and the "#param"
  // line has none. Integers print without decimals, unlike the two float settings.
  const std::string expected =
      "name = mover\n"
      "num_msg = 2\n"
      "\t 1, on, Make the mover moving...\n"
      "\t 2, level, Don't....\n"
      "help : \n ???\n"
      "little help : \n Mover\n"
      "#inlets = 0 \n"
      "#outlets = 0 \n"
      "#param = 3\n"
      "\t Sampling Rate (int): 44100 in [4000, 44100]\n"
      "\t Resonance Freq (float): " + field(a, 0) + " in [" + field(a, 1) + ", " + field(a, 2) + "]\n"
      "\t Q Factor (float): " + field(b, 0) + " in [" + field(b, 1) + ", " + field(b, 2) + "]\n"
      "\n-------------------------------------\n";
  EXPECT_EQ(dumpText(repository->getModuleType("mover")), expected);
}

TEST(CatalogueDump, PortsAndAbsentTexts) {
  auto repository = filledRepository();
  const std::string inlet = dumpText(repository->getModuleType("inlet_2"));
  // The dump numbers ports from 0 while their names count from 1. The search text spans both
  // headings, so it also shows that an empty inlet list prints no lines.
  EXPECT_NE(inlet.find("#inlets = 0 \n#outlets = 2 \n\t 0 : inlet #1\n\t 1 : inlet #2\n#param = 0\n"),
            std::string::npos);
  const std::string send = dumpText(repository->getModuleType("audio_send"));
  // Absent texts are printed as "(null)", so in a dump they can be told from empty ones.
  EXPECT_NE(send.find("help : \n (null)\nlittle help : \n (null)\n"), std::string::npos);
  // A missing type is reported through the return value -1; the stream passed here is a valid one.
  EXPECT_EQ(dumpModuleType(nullptr, stdout), -1);
}

}  // namespace
