// The plug-in object through its entry point and effect record, as a host
// drives it, with small product scripts and a recording engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/midi/midi_file.h"
#include "platform/debug_output.h"
#include "plugin/synth_controller.h"
#include "tests/plugin/vst_plugin_test_host.h"
#include "tests/support/refused_sample_rates.h"

using namespace plugin_test;

namespace {

std::string nameOf(AEffect* effect, int32_t opcode, int32_t index = 0) {
  char text[256];
  std::memset(text, 0x55, sizeof text);
  dispatch(effect, opcode, index, 0, text);
  return std::string(text, strnlen(text, sizeof text));
}

std::string display(AEffect* effect, int32_t index) { return nameOf(effect, effGetParamDisplay, index); }

std::string chunkOf(AEffect* effect, intptr_t* size) {
  void* data = reinterpret_cast<void*>(1);
  *size = dispatch(effect, effGetChunk, 0, 0, &data);
  if (*size <= 0) return data ? "non-null pointer" : "";
  return std::string(static_cast<const char*>(data), static_cast<size_t>(*size));
}

void restore(AEffect* effect, const std::string& text) {
  std::string bytes = text;
  EXPECT_EQ(dispatch(effect, effSetChunk, 0, static_cast<intptr_t>(bytes.size()), &bytes[0]),
            static_cast<intptr_t>(bytes.size()));
}

}  // namespace

TEST(VstPluginEntry, HostAnsweringVersionZeroGetsNoPlugin) {
  TestHost host;
  host.version = 0;
  set_product_engine_factory(createRecordingEngine, destroyRecordingEngine);
  EXPECT_EQ(VSTPluginMain(&TestHost::callback), nullptr);
  EXPECT_EQ(host.versionRequests.load(), 1);
  EXPECT_EQ(recordingEngine(), nullptr);  // nothing was made
  EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
  set_product_engine_factory(nullptr, nullptr);
}

using VstPlugin = PluginFixture;

TEST_F(VstPlugin, RecordAndNames) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(effect->magic, kEffectMagic);
  EXPECT_EQ(effect->numParams, RecordingEngine::kParameters);
  EXPECT_EQ(effect->numPrograms, 1);
  EXPECT_EQ(effect->numInputs, 0);
  EXPECT_EQ(effect->numOutputs, 2);
  EXPECT_EQ(effect->uniqueID, kProductInfo.uniqueId);
  const int32_t flags = effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth;
  EXPECT_EQ(effect->flags & flags, flags);

  EXPECT_EQ(nameOf(effect, effGetEffectName), "Zelphar 2");
  EXPECT_EQ(nameOf(effect, effGetVendorString), "Orrenhall");
  EXPECT_EQ(nameOf(effect, effGetProductString), "Zelphar 2");
  EXPECT_EQ(dispatch(effect, effGetVendorVersion), 0x20000);
  EXPECT_EQ(dispatch(effect, effGetNumMidiInputChannels), 1);
  EXPECT_EQ(nameOf(effect, effGetProgramName), "Default");

  // Program names: at most 24 characters.
  char name[] = "A program name longer than twenty-four";
  dispatch(effect, effSetProgramName, 0, 0, name);
  EXPECT_EQ(nameOf(effect, effGetProgramName), std::string(name, 24));

  // Pins: outputs only, "Zelphar 2 1" and "Zelphar 2 2", active stereo.
  VstPinProperties pin;
  std::memset(&pin, 0, sizeof pin);
  EXPECT_EQ(dispatch(effect, effGetOutputProperties, 1, 0, &pin), 1);
  EXPECT_STREQ(pin.label, "Zelphar 2 2");
  EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
  EXPECT_EQ(dispatch(effect, effGetOutputProperties, 2, 0, &pin), 0);
  EXPECT_EQ(dispatch(effect, effGetOutputProperties, 0, 0, nullptr), 0);
  EXPECT_EQ(dispatch(effect, effGetInputProperties, 0, 0, &pin), 0);

  // The engine's script library reaches the controller's state.
  ASSERT_NE(engine(), nullptr);
  EXPECT_NE(engine()->registeredState, nullptr);
}

TEST_F(VstPlugin, CanDoTexts) {
  ASSERT_NE(open(), nullptr);
  for (const char* yes : {"receiveVstEvent", "receiveVstEvents", "receiveVstMidiEvent",
                          "receiveVstMidiEvents", "receiveVstTimeInfo", "useCocoa"}) {
    std::string text = yes;
    EXPECT_EQ(dispatch(effect, effCanDo, 0, 0, &text[0]), 1) << yes;
  }
  std::string cockos = "hasCockosViewAsConfig";
  EXPECT_EQ(dispatch(effect, effCanDo, 0, 0, &cockos[0]), static_cast<intptr_t>(0xbeef0000));
  for (const char* no : {"sendVstEvents", "receiveVstEventsX", ""}) {
    std::string text = no;
    EXPECT_EQ(dispatch(effect, effCanDo, 0, 0, &text[0]), 0) << no;
  }
}

TEST_F(VstPlugin, ParameterNamesFlagsAndProperties) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(nameOf(effect, effGetParamName, 0), "Filter: Cutoff");
  EXPECT_EQ(nameOf(effect, effGetParamName, 2), ": Lonely");
  // 63 characters of "G: " and the long name, then the terminator.
  EXPECT_EQ(nameOf(effect, effGetParamName, 3), ("G: " + std::string(longName())).substr(0, 63));

  // Automation: position 11 of a list of more than 10 values.
  const intptr_t automatable[] = {1, 0, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dispatch(effect, effCanBeAutomated, i), automatable[i]) << i;
  EXPECT_EQ(dispatch(effect, effCanBeAutomated, 6), 0);

  // Properties: the switch flag needs position 5 and exactly two labels; the
  // label field keeps 63 characters and its terminator.
  VstParameterProperties properties;
  std::memset(&properties, 0x55, sizeof properties);
  EXPECT_EQ(dispatch(effect, effGetParameterProperties, 1, 0, &properties), 1);
  EXPECT_STREQ(properties.label, "Mode");
  EXPECT_EQ(properties.flags, kVstParameterIsSwitch);
  EXPECT_EQ(dispatch(effect, effGetParameterProperties, 4, 0, &properties), 1);
  EXPECT_EQ(properties.flags, 0);
  EXPECT_EQ(dispatch(effect, effGetParameterProperties, 0, 0, &properties), 1);
  EXPECT_EQ(properties.flags, 0);
  std::memset(&properties, 0x55, sizeof properties);
  EXPECT_EQ(dispatch(effect, effGetParameterProperties, 3, 0, &properties), 1);
  EXPECT_EQ(std::string(properties.label, strnlen(properties.label, sizeof properties.label)),
            std::string(longName()).substr(0, 63));
  EXPECT_EQ(properties.label[63], 0);
  EXPECT_EQ(properties.flags, 0);  // the field after the label is written, not overrun
  EXPECT_EQ(dispatch(effect, effGetParameterProperties, 6, 0, &properties), 0);
}

TEST_F(VstPlugin, VendorSpecificOperations) {
  ASSERT_NE(open(), nullptr);
  char field[20];
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6000, 0, field), 1);
  EXPECT_EQ(std::string(field, 16), std::string("Zelphar 2\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(field[16], 'x');
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6000, 0, nullptr), 0);

  // "Amp - Level Knob!" has 17 characters; a field of 10 bytes takes 9 and a zero.
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, 5, field, 10.0f), 1);
  EXPECT_EQ(std::string(field, 10), std::string("Amp - Lev\0", 10));
  EXPECT_EQ(field[10], 'x');
  std::memset(field, 'x', sizeof field);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, 5, field, 20.5f), 1);
  EXPECT_EQ(std::string(field, 20), std::string("Amp - Level Knob!\0\0\0", 20));
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, 2, field, 20.0f), 1);
  EXPECT_STREQ(field, " - Lonely");

  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, 5, nullptr, 10.0f), 0);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, 6, field, 10.0f), 0);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, -1, field, 10.0f), 0);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, 5, field, 0.0f), 0);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6010, 5, field, -3.0f), 0);
  EXPECT_EQ(dispatch(effect, effVendorSpecific, 0x6020, 0, field, 10.0f), 0);
}

TEST_F(VstPlugin, GetParameterConvertsOnceUntilTheStoredValueChanges) {
  ASSERT_NE(open(), nullptr);
  // The storage starts with the engine's values 0..5; every first read
  // converts (toNormal answers 0.01 x its call count).
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.01f);
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.01f);  // cached: no script call
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), 0.02f);
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.01f);

  // A host value: fromNormal stores 10 x; reads answer the host's value.
  effect->setParameter(effect, 0, 0.25f);
  EXPECT_FLOAT_EQ(plugin()->getStoredValue(0), 2.5f);
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.25f);

  // A value changed behind the host's back converts again, once.
  plugin()->setStoredValue(0, 7.0f);
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.03f);
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.03f);

  // A failing fromNormal stores 0, and so does a result that is no number.
  plugin()->setStoredValue(2, 7.0f);
  effect->setParameter(effect, 2, 0.5f);
  EXPECT_EQ(plugin()->getStoredValue(2), 0.0f);
  EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 0.5f);
  effect->setParameter(effect, 3, 0.5f);
  EXPECT_EQ(plugin()->getStoredValue(3), 0.0f);

  // Out of range: nothing stored, 0 read.
  effect->setParameter(effect, 6, 0.5f);
  effect->setParameter(effect, -1, 0.5f);
  EXPECT_EQ(effect->getParameter(effect, 6), 0.0f);
  EXPECT_EQ(effect->getParameter(effect, -1), 0.0f);
}

// A host value beyond 0..1 counts as the nearer end and NaN changes nothing,
// so the read-back, the stored plain value, the display and the value the
// engine receives agree.
TEST_F(VstPlugin, HostValuesBeyondZeroToOneAreHeldAtTheEndsAndNanChangesNothing) {
  ASSERT_NE(open(), nullptr);
  const float before = 0.25f;
  // fromNormal stores 10 x; formatAscii shows "c", the stored value and 8.
  const struct {
    float value;
    float held;
    const char* shown;
  } cases[] = {{NAN, before, "c2.58"}, {-NAN, before, "c2.58"}, {INFINITY, 1.0f, "c108"},
               {-INFINITY, 0.0f, "c08"}, {-1.0f, 0.0f, "c08"},    {2.0f, 1.0f, "c108"},
               {1e30f, 1.0f, "c108"},    {-1e30f, 0.0f, "c08"},   {1.0f, 1.0f, "c108"}};
  std::vector<float> left(64), right(64);
  float* outputs[2] = {left.data(), right.data()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    effect->setParameter(effect, 0, before);
    effect->setParameter(effect, 0, c.value);
    EXPECT_EQ(effect->getParameter(effect, 0), c.held);
    EXPECT_EQ(plugin()->getStoredValue(0), 10.0f * c.held);
    EXPECT_EQ(display(effect, 0), c.shown);
    effect->processReplacing(effect, nullptr, outputs, 64);
    EXPECT_EQ(engine()->values[0], 10.0f * c.held);
  }
}

TEST_F(VstPlugin, DisplayTexts) {
  ASSERT_NE(open(), nullptr);
  GenericVSTPlugin* p = plugin();
  // Labels: value k shows label k; 0 and 3 show nothing.
  const struct {
    float stored;
    const char* shown;
  } labels[] = {{2.7f, "On"}, {1.0f, "Off"}, {0.0f, ""}, {0.99f, ""}, {3.0f, ""}, {-1.0f, ""},
                {NAN, ""},    {1e30f, ""}};
  for (const auto& c : labels) {
    p->setStoredValue(1, c.stored);
    char text[9];
    std::memset(text, 0x55, sizeof text);
    dispatch(effect, effGetParamDisplay, 1, 0, text);
    EXPECT_STREQ(text, c.shown) << c.stored;
  }
  // Only the ASCII bytes of a label are shown.
  p->setStoredValue(4, 1.0f);
  EXPECT_EQ(display(effect, 4), "A");

  // Without labels: params.formatAscii (after useRobotoFormatting) with the
  // 1-based index, the stored value and 8; at most 8 characters shown.
  p->setStoredValue(0, 0.0f);
  EXPECT_EQ(display(effect, 0), "c08");
  p->setStoredValue(0, 12345.5f);
  EXPECT_EQ(display(effect, 0), "c12345.5");
  // A failing script shows nothing.
  EXPECT_EQ(display(effect, 2), "");
}

// Every parameter text a host asks for is one terminated string within the 64
// bytes of a name buffer, whatever the buffer held before and whatever the
// index; nothing is written past them.
TEST_F(VstPlugin, ParameterTextsAreOneTerminatedStringWithinSixtyFourBytes) {
  ASSERT_NE(open(), nullptr);
  const struct {
    int32_t opcode;
    int32_t index;
    std::string text;
  } cases[] = {
      {effGetParamName, 0, "Filter: Cutoff"},
      {effGetParamName, 3, ("G: " + std::string(longName())).substr(0, 63)},
      {effGetParamName, 6, ""},
      {effGetParamName, -1, ""},
      {effGetParamLabel, 0, ""},  // the unit is part of the display
      {effGetParamLabel, 3, ""},
      {effGetParamLabel, 6, ""},
      {effGetParamDisplay, 0, "c08"},
      {effGetParamDisplay, 1, "Off"},
      {effGetParamDisplay, 6, ""},
      {effGetParamDisplay, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << ", index " << c.index);
    char buffer[128];
    std::memset(buffer, 0x55, sizeof buffer);
    dispatch(effect, c.opcode, c.index, 0, buffer);
    const size_t length = strnlen(buffer, 64);
    ASSERT_LT(length, 64u);
    EXPECT_EQ(std::string(buffer, length), c.text);
    for (size_t b = 64; b < sizeof buffer; ++b) ASSERT_EQ(buffer[b], 0x55) << b;
  }
}

TEST_F(VstPlugin, ChunksPassTheScriptStateBothWays) {
  ASSERT_NE(open(), nullptr);
  intptr_t size = 0;
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += static_cast<char>(i % 256);
  EXPECT_EQ(chunkOf(effect, &size), expected);
  EXPECT_EQ(size, 1000);

  // Restored bytes reach the script exactly, zero bytes included.
  restore(effect, std::string("ab\0cd", 5));
  EXPECT_EQ(chunkOf(effect, &size), std::string("ab\0cd", 5));

  for (const char* none : {"EMPTY", "NIL"}) {
    restore(effect, none);
    EXPECT_EQ(chunkOf(effect, &size), "") << none;
    EXPECT_EQ(size, 0) << none;
  }
  // A text that changes with every save (the sound, a value or a link
  // changed meanwhile) is measured and copied in one pass: each chunk is the
  // whole text of its save, never none.
  restore(effect, "GROW");
  EXPECT_EQ(chunkOf(effect, &size), "g");
  EXPECT_EQ(chunkOf(effect, &size), "gg");
  EXPECT_EQ(size, 2);

  // Nothing taken: size 0 or less, or no data.
  char byte = 'x';
  EXPECT_EQ(dispatch(effect, effSetChunk, 0, 0, &byte), 0);
  EXPECT_EQ(dispatch(effect, effSetChunk, 0, -4, &byte), 0);
  EXPECT_EQ(dispatch(effect, effSetChunk, 1, 4, nullptr), 0);

  // The controller state knows the host library.
  restore(effect, "HOST");
  EXPECT_EQ(host.displayUpdates.load(), 1);
}

TEST_F(VstPlugin, PreludeGivesProductAndHostInformation) {
  host.product = "Q\"uote's \\ host";
  ASSERT_NE(open(), nullptr);
  restore(effect, "ENV");
  intptr_t size = 0;
  EXPECT_EQ(chunkOf(effect, &size), "zelphar_2|Q\"uote's \\ host|VST2|false");
  EXPECT_NE(plugin()->prelude().find("PRODUCT_DIRECTORY=[[zelphar_2]] \n"), std::string::npos);
}

TEST_F(VstPlugin, HostWithoutProductStringHasNoHostName) {
  host.answerProduct = false;
  ASSERT_NE(open(), nullptr);
  restore(effect, "ENV");
  intptr_t size = 0;
  EXPECT_EQ(chunkOf(effect, &size), "zelphar_2|nil|VST2|false");
}

TEST_F(VstPlugin, EditorRectangleFromTheScriptWithDefaults) {
  ASSERT_NE(open(), nullptr);
  ERect* rect = nullptr;
  EXPECT_EQ(dispatch(effect, effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->right, 640);   // 640.9 truncated
  EXPECT_EQ(rect->bottom, 200);  // not a number
  // No X server here, and no window of that id on any: nothing opens.
  int window = 0;
  EXPECT_EQ(dispatch(effect, effEditOpen, 0, 0, &window), 0);
  EXPECT_EQ(dispatch(effect, effEditIdle), 1);
  EXPECT_EQ(dispatch(effect, effEditClose), 1);
}

TEST_F(VstPlugin, MidiEventsOfTheHost) {
  ASSERT_NE(open(), nullptr);
  // Two MIDI events and a system-exclusive one; a null entry is skipped too.
  VstMidiEvent noteOn = {};
  noteOn.type = kVstMidiType;
  noteOn.byteSize = sizeof(VstMidiEvent);
  noteOn.deltaFrames = 10;
  noteOn.midiData[0] = static_cast<char>(0x90);
  noteOn.midiData[1] = 60;
  noteOn.midiData[2] = 100;
  VstMidiEvent early = noteOn;
  early.deltaFrames = -5;
  early.midiData[0] = static_cast<char>(0xB0);
  early.midiData[1] = 7;
  early.midiData[2] = 99;
  VstEvent sysex = {};
  sysex.type = kVstSysExType;
  EventBlock<4> events;
  events.events[0] = reinterpret_cast<VstEvent*>(&noteOn);
  events.events[1] = &sysex;
  events.events[2] = nullptr;
  events.events[3] = reinterpret_cast<VstEvent*>(&early);
  EXPECT_EQ(dispatch(effect, effProcessEvents, 0, 0, events.get()), 1);
  EXPECT_EQ(dispatch(effect, effProcessEvents, 0, 0, nullptr), 1);

  std::vector<float> left(64), right(64);
  float* outputs[2] = {left.data(), right.data()};
  effect->processReplacing(effect, nullptr, outputs, 64);
  ASSERT_EQ(engine()->chunks.size(), 1u);
  const std::vector<MidiEvent>& seen = engine()->chunks[0].events;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].frame, 0u);  // a negative offset plays at the block's start
  EXPECT_EQ(seen[0].status, 0xB0);
  EXPECT_EQ(seen[1].frame, 10u);
  EXPECT_EQ(seen[1].status, 0x90);
  EXPECT_EQ(seen[1].data1, 60);
  EXPECT_EQ(seen[1].data2, 100);
  EXPECT_EQ(seen[1].extra, 0);
  EXPECT_EQ(seen[1].value, 0.0f);
}

// Hosts hand every block's events in one list longer than the two entries
// VstEvents declares: the 32 note-ons at tick 0 of the reproducer file, in a
// block sized as a host sizes it, all reach the engine in their order.
TEST_F(VstPlugin, LongEventListsOfTheHost) {
  ASSERT_NE(open(), nullptr);
  MidiFile file;
  MidiFileReader reader(&file);
  ASSERT_TRUE(reader.readFile(KVF_SOURCE_DIR "/tests/modules/midi/data/thirty_two_note_ons_at_tick_0.mid"))
      << reader.errorText();
  MidiSequenceCursor cursor(file);
  std::vector<VstMidiEvent> midi;
  MidiFileEvent e;
  int track = 0;
  while (cursor.next(1, e, track)) {
    VstMidiEvent m = {};
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.deltaFrames = static_cast<int32_t>(midi.size());
    m.midiData[0] = static_cast<char>(e.status);
    m.midiData[1] = static_cast<char>(e.data1);
    m.midiData[2] = static_cast<char>(e.data2);
    midi.push_back(m);
  }
  ASSERT_EQ(midi.size(), 32u);
  std::vector<unsigned char> bytes(vstEventsBlockSize(32));
  VstEvents* block = reinterpret_cast<VstEvents*>(bytes.data());
  block->numEvents = 32;
  for (int i = 0; i < 32; ++i)
    vstEventList(block)[i] = reinterpret_cast<VstEvent*>(&midi[static_cast<size_t>(i)]);
  EXPECT_EQ(dispatch(effect, effProcessEvents, 0, 0, block), 1);

  std::vector<float> left(64), right(64);
  float* outputs[2] = {left.data(), right.data()};
  effect->processReplacing(effect, nullptr, outputs, 64);
  ASSERT_EQ(engine()->chunks.size(), 1u);
  const std::vector<MidiEvent>& seen = engine()->chunks[0].events;
  ASSERT_EQ(seen.size(), 32u);
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(seen[i].frame, i);
    // The first note-on has velocity 0: the list keeps it as a note-off.
    const uint8_t status = static_cast<uint8_t>(midi[i].midiData[0]);
    EXPECT_EQ(seen[i].status, midi[i].midiData[2] == 0 ? (status & 0x0F) | 0x80 : status);
    EXPECT_EQ(seen[i].data1, static_cast<uint8_t>(midi[i].midiData[1]));
  }
}

// A program change at frame 0 splits the block, and the part after it
// carries every event the host sent, however many: 1030 controller changes,
// then a note-on at frame 1000 and its note-off, all at their frames, in
// their order, with the program's values given first.
TEST_F(VstPlugin, AProgramChangeInACrowdedBlockDropsNoEvent) {
  ASSERT_NE(open(), nullptr);
  const float row[RecordingEngine::kParameters] = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(plugin()->controller()->setPrograms(row, 1, RecordingEngine::kParameters));
  std::vector<VstMidiEvent> midi;
  auto add = [&](int frame, int status, int data1, int data2) {
    midi.push_back(vstMidiEvent(frame, status, data1, data2));
  };
  add(0, 0xC0, 0, 0);
  for (int k = 0; k < 1030; ++k) add(k * 1000 / 1030, 0xB0, 1, k % 128);
  add(1000, 0x90, 60, 100);
  add(1010, 0x80, 60, 0);
  std::vector<unsigned char> bytes(vstEventsBlockSize(static_cast<int32_t>(midi.size())));
  VstEvents* block = reinterpret_cast<VstEvents*>(bytes.data());
  block->numEvents = static_cast<int32_t>(midi.size());
  for (size_t i = 0; i < midi.size(); ++i) vstEventList(block)[i] = reinterpret_cast<VstEvent*>(&midi[i]);
  EXPECT_EQ(dispatch(effect, effProcessEvents, 0, 0, block), 1);

  std::vector<float> left(1024), right(1024);
  float* outputs[2] = {left.data(), right.data()};
  effect->processReplacing(effect, nullptr, outputs, 1024);
  std::vector<MidiEvent> seen;
  for (const RecordedChunk& chunk : engine()->chunks) seen.insert(seen.end(), chunk.events.begin(), chunk.events.end());
  ASSERT_EQ(seen.size(), midi.size());
  for (size_t i = 0; i < midi.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].frame, static_cast<uint32_t>(midi[i].deltaFrames));
    EXPECT_EQ(seen[i].status, static_cast<uint8_t>(midi[i].midiData[0]));
    EXPECT_EQ(seen[i].data1, static_cast<uint8_t>(midi[i].midiData[1]));
    EXPECT_EQ(seen[i].data2, static_cast<uint8_t>(midi[i].midiData[2]));
  }
  for (float value : engine()->values) EXPECT_EQ(value, 9.0f);
}

TEST_F(VstPlugin, ProcessCutsHostBlocksIntoChunksOf1024) {
  host.time.sampleRate = 48000.0;
  host.time.tempo = 90.0;
  host.time.ppqPos = 8.5;
  host.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
  ASSERT_NE(open(), nullptr);

  VstMidiEvent note = {};
  note.type = kVstMidiType;
  note.deltaFrames = 2100;
  note.midiData[0] = static_cast<char>(0x91);
  note.midiData[1] = 64;
  note.midiData[2] = 90;
  EventBlock<1> events;
  events.events[0] = reinterpret_cast<VstEvent*>(&note);
  dispatch(effect, effProcessEvents, 0, 0, events.get());

  std::vector<float> left(2500, -9.0f), right(2500, -9.0f);
  float* outputs[2] = {left.data(), right.data()};
  effect->processReplacing(effect, nullptr, outputs, 2500);
  EXPECT_EQ(host.lastTimeFilter.load(), kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying);

  const std::vector<RecordedChunk>& chunks = engine()->chunks;
  ASSERT_EQ(chunks.size(), 3u);
  const int frames[] = {1024, 1024, 452};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(chunks[c].frames, frames[c]);
    EXPECT_TRUE(chunks[c].outputs);
    EXPECT_FALSE(chunks[c].inputs);
    EXPECT_EQ(chunks[c].inputCount, 0);
    EXPECT_EQ(chunks[c].outputCount, 2);
    ASSERT_TRUE(chunks[c].transport);
    EXPECT_TRUE(chunks[c].transportValue.playing);
    EXPECT_EQ(chunks[c].transportValue.tempo, 90.0);
  }
  EXPECT_TRUE(chunks[0].events.empty());
  EXPECT_TRUE(chunks[1].events.empty());
  ASSERT_EQ(chunks[2].events.size(), 1u);
  EXPECT_EQ(chunks[2].events[0].frame, 52u);
  EXPECT_EQ(chunks[2].events[0].status, 0x91);

  // The song position moves with each chunk at the host's rate and tempo.
  EXPECT_EQ(chunks[0].transportValue.ppq, 8.5);
  EXPECT_DOUBLE_EQ(chunks[1].transportValue.ppq, 8.5 + 1024.0 / 48000.0 * 90.0 / 60.0);
  EXPECT_DOUBLE_EQ(chunks[2].transportValue.ppq, 8.5 + 2.0 * (1024.0 / 48000.0 * 90.0 / 60.0));

  // Each chunk's audio lands at its own place in the host's buffers (the
  // engine writes 0.1, 0.2, 0.3; the first chunk fades in).
  EXPECT_NEAR(left[1023], 0.1f * 1023.0f / 1024.0f, 1e-6f);
  EXPECT_FLOAT_EQ(left[1024], 0.2f);
  EXPECT_FLOAT_EQ(right[2047], 0.2f);
  EXPECT_FLOAT_EQ(left[2048], 0.3f);
  EXPECT_FLOAT_EQ(right[2499], 0.3f);
}

// A host whose time information gives no rate the engine runs at: the song
// position moves at the controller's rate.
TEST_F(VstPlugin, SongPositionUsesTheControllerRateWhenTheHostGivesNone) {
  host.time.tempo = 120.0;
  host.time.ppqPos = 1.0;
  ASSERT_NE(open(), nullptr);
  dispatch(effect, effSetSampleRate, 0, 0, nullptr, 32000.0f);
  dispatch(effect, effMainsChanged, 0, 1);
  EXPECT_GE(host.midiRequests.load(), 1);  // resume asks the host for MIDI
  std::vector<float> left(1500), right(1500);
  float* outputs[2] = {left.data(), right.data()};
  for (float hostRate : kvf_test::kRefusedSampleRates) {
    SCOPED_TRACE(hostRate);
    host.time.sampleRate = hostRate;
    engine()->chunks.clear();
    effect->processReplacing(effect, nullptr, outputs, 1500);
    ASSERT_EQ(engine()->chunks.size(), 2u);
    EXPECT_DOUBLE_EQ(engine()->chunks[1].transportValue.ppq,
                     1.0 + 1024.0 / 32000.0 * 120.0 / 60.0);
  }
  dispatch(effect, effMainsChanged, 0, 0);
}

TEST_F(VstPlugin, ProcessWithoutOutputsTransportOrFrames) {
  host.time.ppqPos = 3.0;
  ASSERT_NE(open(), nullptr);
  std::vector<float> left(100), right(100);
  float* one[2] = {left.data(), nullptr};
  effect->processReplacing(effect, nullptr, one, 100);
  effect->processReplacing(effect, nullptr, nullptr, 100);
  host.answerTime = false;
  float* both[2] = {left.data(), right.data()};
  effect->processReplacing(effect, nullptr, both, 100);
  ASSERT_EQ(engine()->chunks.size(), 3u);
  EXPECT_FALSE(engine()->chunks[0].outputs);
  EXPECT_FALSE(engine()->chunks[1].outputs);
  EXPECT_TRUE(engine()->chunks[2].outputs);
  // Without the host's transport the engine runs on the controller's own.
  EXPECT_EQ(engine()->chunks[0].transportValue.ppq, 3.0);
  EXPECT_EQ(engine()->chunks[2].transportValue.ppq, 0.0);
  EXPECT_EQ(engine()->chunks[2].transportValue.tempo, 120.0);

  // 0 frames: the time request happens, the engine is not run.
  const int requests = host.timeRequests.load();
  effect->processReplacing(effect, nullptr, both, 0);
  effect->processReplacing(effect, nullptr, both, -5);
  EXPECT_EQ(host.timeRequests.load(), requests + 2);
  EXPECT_EQ(engine()->chunks.size(), 3u);
}

namespace {

// The debugger output, written by the worker thread, read by the test.
std::mutex& debugMutex() {
  static std::mutex m;
  return m;
}
std::string& debugText() {
  static std::string text;
  return text;
}
void captureDebug(const char* text) {
  std::lock_guard<std::mutex> lock(debugMutex());
  debugText() += text;
}
std::string capturedDebug() {
  std::lock_guard<std::mutex> lock(debugMutex());
  return debugText();
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A NaN from the engine reaches the host as 0 (an infinity already leaves
// the soft clipper as +-1); the samples are counted, and the worker reports
// them once, however many blocks carry them.
TEST_F(VstPlugin, NonFiniteSamplesReachTheHostAsZeroAndAreReportedOnce) {
  {
    std::lock_guard<std::mutex> lock(debugMutex());
    debugText().clear();
  }
  kvf_set_debug_output_sink(captureDebug);
  ASSERT_NE(open(), nullptr);
  const std::vector<float> pattern = {0.25f, NAN, INFINITY, -0.5f, -NAN, -INFINITY};
  const std::vector<float> heard = {0.25f, 0.0f, 1.0f, -0.5f, 0.0f, -1.0f};
  engine()->pattern = pattern;

  std::vector<float> left(2500, -9.0f), right(2500, -9.0f);
  float* outputs[2] = {left.data(), right.data()};
  effect->processReplacing(effect, nullptr, outputs, 2500);

  // The chunks of 1024, 1024 and 452 frames each start the pattern anew.
  uint64_t expected = 0;
  for (int chunkFrames : {1024, 1024, 452})
    for (int i = 0; i < chunkFrames; ++i)
      expected += std::isnan(pattern[static_cast<size_t>(i) % pattern.size()]) ? 2 : 0;
  for (size_t k = 0; k < left.size(); ++k) {
    const size_t i = (k < 2048 ? k % 1024 : k - 2048) % pattern.size();
    ASSERT_TRUE(std::isfinite(left[k])) << k;
    ASSERT_TRUE(std::isfinite(right[k])) << k;
    if (std::isnan(pattern[i])) {
      EXPECT_EQ(left[k], 0.0f) << k;
      EXPECT_EQ(right[k], 0.0f) << k;
    } else if (k >= 1024) {  // past the first chunk's fade-in
      EXPECT_EQ(left[k], heard[i]) << k;
      EXPECT_EQ(right[k], heard[i]) << k;
    }
  }
  EXPECT_EQ(plugin()->controller()->nonFiniteOutputCount(), expected);

  // More blocks with bad samples: counted, not reported again.
  const std::string report = "non-finite samples; they were written as 0";
  std::string text;
  for (int wait = 0; wait < 2000 && occurrences(text, report) == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    text = capturedDebug();
  }
  effect->processReplacing(effect, nullptr, outputs, 100);
  effect->processReplacing(effect, nullptr, outputs, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // several worker passes
  text = capturedDebug();
  EXPECT_EQ(occurrences(text, report), 1u) << text;
  for (int i = 0; i < 100; ++i)
    expected += std::isnan(pattern[static_cast<size_t>(i) % pattern.size()]) ? 4 : 0;
  EXPECT_EQ(plugin()->controller()->nonFiniteOutputCount(), expected);
  kvf_set_debug_output_sink(nullptr);
}

// Finite blocks are left exactly as the engine made them and nothing is
// counted.
TEST_F(VstPlugin, FiniteBlocksPassUntouched) {
  ASSERT_NE(open(), nullptr);
  engine()->pattern = {0.5f, -0.25f, 1e-40f, -0.0f, 0.7f};
  std::vector<float> left(3000), right(3000);
  float* outputs[2] = {left.data(), right.data()};
  effect->processReplacing(effect, nullptr, outputs, 3000);
  for (size_t k = 1024; k < left.size(); ++k)
    ASSERT_EQ(left[k], engine()->pattern[(k < 2048 ? k - 1024 : k - 2048) % 5]) << k;
  EXPECT_EQ(plugin()->controller()->nonFiniteOutputCount(), 0u);
}

// A rate the engine does not run at is refused where the host gives it:
// reported once per call, and the next resume resets the engine at the rate
// it had. The ends of the range are taken.
TEST_F(VstPlugin, RefusedSampleRatesAreReportedOnceAndTheEngineKeepsItsRate) {
  kvf_set_debug_output_sink(captureDebug);
  ASSERT_NE(open(), nullptr);
  dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  dispatch(effect, effMainsChanged, 0, 1);
  const std::string refusal = "GenericVSTPlugin: the sample rate ";
  for (float refused : kvf_test::kRefusedSampleRates) {
    SCOPED_TRACE(refused);
    {
      std::lock_guard<std::mutex> lock(debugMutex());
      debugText().clear();
    }
    engine()->resets.clear();
    dispatch(effect, effMainsChanged, 0, 0);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, refused);
    dispatch(effect, effMainsChanged, 0, 1);
    EXPECT_EQ(engine()->resets, std::vector<float>{48000.0f});
    EXPECT_EQ(plugin()->getSampleRate(), 48000.0f);
    EXPECT_EQ(plugin()->controller()->getSampleRate(), 48000.0f);
    EXPECT_EQ(occurrences(capturedDebug(), refusal), 1u) << capturedDebug();
  }
  EXPECT_EQ(capturedDebug(),
            "GenericVSTPlugin: the sample rate 1e+09 Hz is refused (the engine runs at 8000 to "
            "384000 Hz); it keeps 48000 Hz\n");
  for (float rate : {8000.0f, 384000.0f}) {
    engine()->resets.clear();
    dispatch(effect, effMainsChanged, 0, 0);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effect, effMainsChanged, 0, 1);
    EXPECT_EQ(engine()->resets, std::vector<float>{rate});
  }
  EXPECT_EQ(occurrences(capturedDebug(), refusal), 1u);
  dispatch(effect, effMainsChanged, 0, 0);
  kvf_set_debug_output_sink(nullptr);
}
