// The keyboards and controllers must not depend on where the synth cuts a
// host block into calls: the same host MIDI gives the same samples over
// several sub-block splits and, for notes alone, over other host-block
// layouts. What is tied to a call on purpose (the polyphonic keyboards' bend
// ramp and their all-notes-off test) is shown on its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modules/midi/itpolyvkey.h"
#include "modules/midi/midi_controllers.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "tests/modules/midi/key_rig.h"

namespace {

std::vector<Ev> notes() {
  return {{0, 0x90, 60, 100},   {3, 0x90, 64, 90},    {100, 0x90, 67, 80},  {300, 0x80, 60, 0},
          {700, 0x90, 72, 70},  {1023, 0x80, 64, 0},  {1024, 0x90, 48, 60}, {1500, 0x80, 67, 0},
          {2000, 0x90, 60, 50}, {2100, 0x80, 72, 0},  {2500, 0x90, 65, 40}, {2700, 0x90, 62, 30},
          {3000, 0x80, 48, 0},  {3500, 0x80, 60, 0},  {3600, 0x80, 62, 0},  {4000, 0x80, 65, 0}};
}

std::vector<Ev> notes_and_controls() {
  std::vector<Ev> e = notes();
  const std::vector<Ev> controls = {
      {10, 0xE0, 0x00, 0x60},   {1100, 0xE0, 0x7F, 0x7F}, {50, 0xB0, 1, 100},  {1200, 0xB0, 1, 0},
      {60, 0xD0, 90, 0},        {70, 0xB0, 2, 40},        {200, 0xB0, 64, 100}, {1300, 0xB0, 64, 0},
      {2600, 0xB0, 123, 0},     {3100, 0xD0, 10, 0},      {3200, 0xB0, 2, 127}};
  e.insert(e.end(), controls.begin(), controls.end());
  return e;
}

struct Type {
  const char* name;
  t_module* (*create)(const char*);
  const char* line;
  bool poly;
};

const Type kKeyTypes[] = {
    {"keyboard", create_keyboard, "44100 1 1 0 kb", false},
    {"vkeyboard", create_vkeyboard, "44100 1 2 0 kb", false},
    {"mod_wheel", create_mod_wheel, "44100 1 0 c", false},
    {"after_touch", create_after_touch, "44100 1 0 c", false},
    {"breath_ctrl", create_breath_ctrl, "44100 1 0 c", false},
    {"pitch_wheel", create_pitch_wheel, "44100 1 0 c", false},
    {"damper", create_damper, "44100 1 0 c", false},
    {"polykey", create_polykey, "44100 1 1 0 3 pk", true},
    {"polyvkey", create_polyvkey, "44100 1 1 0 4 pk", true},
    {"itpolyvkey", create_itpolyvkey, "44100 1 1 0 4 it", true},
};

std::vector<std::vector<float>> render_keys(const Type& t, const std::vector<Ev>& events,
                                       const std::vector<int>& blocks, int sub) {
  KeyRig rig(t.create(t.line));
  if (std::string(t.name) == "itpolyvkey") {
    // Tuning and vibrato on, with no random spread.
    std::istringstream state("tuning_on_off 1 vibrato_on_off 1 vibrato_error 0 "
                             "vibrato_delay 30 tuning_time 40 }");
    rig.module->load(rig.module, state);
  }
  rig.play(events, blocks, sub);
  return rig.signals;
}

TEST(KeyBlockSplits, SubBlocksChangeNothing) {
  for (const Type& t : kKeyTypes) {
    SCOPED_TRACE(t.name);
    // The polyphonic keyboards bend and test all-notes-off per call.
    const std::vector<Ev> events = t.poly ? notes() : notes_and_controls();
    const std::vector<int> host = {1024, 1024, 1024, 1024, 512};
    const auto reference = render_keys(t, events, host, 1024);
    for (int sub : {256, 100, 333, 1}) {
      const auto got = render_keys(t, events, host, sub);
      for (size_t o = 0; o < got.size(); ++o)
        ASSERT_EQ(got[o], reference[o]) << "output " << o + 1 << ", calls of " << sub;
    }
  }
}

TEST(KeyBlockSplits, NotesDoNotDependOnHostBlocks) {
  for (const Type& t : kKeyTypes) {
    if (std::string(t.name).find("key") == std::string::npos)
      continue;
    SCOPED_TRACE(t.name);
    const auto reference = render_keys(t, notes(), {1024, 1024, 1024, 1024, 512}, 1024);
    for (const std::vector<int>& host : std::vector<std::vector<int>>{
             {4096, 512}, {100, 924, 2000, 1072, 512}, {1, 2047, 2048, 512}, {3000, 1608}}) {
      const auto got = render_keys(t, notes(), host, 1024);
      for (size_t o = 0; o < got.size(); ++o)
        ASSERT_EQ(got[o], reference[o]) << "output " << o + 1 << ", first block " << host[0];
    }
  }
}

TEST(KeyBlockSplits, PolyphonicAllNotesOffHoldsForEachCallOfItsBlock) {
  // Controller 123 early in the block: a note struck after it in the same
  // call sounds, but the next call of that host block closes it again.
  const std::vector<Ev> events = {{10, 0xB0, 123, 0}, {20, 0x90, 60, 100}};
  KeyRig one(create_polykey("44100 1 1 0 2 pk"));
  one.play(events, {512}, 512);
  EXPECT_EQ(one.at(1, 300), 1.0f);
  KeyRig two(create_polykey("44100 1 1 0 2 pk"));
  two.play(events, {512}, 256);
  EXPECT_EQ(two.at(1, 255), 1.0f);
  EXPECT_EQ(two.at(1, 256), 0.0f);
}

}  // namespace
