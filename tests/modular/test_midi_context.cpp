/*
 * Drives a MIDI context with short messages and checks the channel summaries, the event list and
 * the changed-controller iterator that result. In the case table an action runs on a new context,
 * the outcome is copied into a Snapshot, and that is compared with the snapshot of an untouched
 * context which the case has edited. An expectation therefore states just the differences, and an
 * unlisted side effect fails the case. The other tests cover full event fields, freeing while
 * summaries are in use, and allocation counts. Channel indexes start at 0; index 16 gathers the
 * other channels in omni mode.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <ostream>
#include <tuple>
#include <vector>

#include "modular/midi_context.h"

#include "tests/support/counting_new.h"

namespace {

struct Note {
  uint32_t frame;
  int note, velocity;
  bool operator==(const Note& o) const {
    return frame == o.frame && note == o.note && velocity == o.velocity;
  }
};

// One answer of the iterator. Controllers 128 and 129 stand for channel pressure and pitch bend,
// which have no controller number of their own.
struct Change {
  int channel, controller, value;
  bool operator==(const Change& o) const {
    return channel == o.channel && controller == o.controller && value == o.value;
  }
};

// Everything a reader of one summary can see.
struct Summary {
  int channel = 0;
  int active = 0;
  std::vector<Note> notes;
  int allSoundOff = 0;
  uint32_t allSoundOffFrame = 0;
  int allNotesOff = 0;
  uint32_t allNotesOffFrame = 0;
  // These defaults are those of an unused summary. 8192 is the bend centre, 64 * 128 in the 14-bit
  // range 0..16383.
  int pitch = 8192, modulation = 0, afterTouch = 0, breath = 0, damper = 0;
  std::vector<int> changed; // controller numbers in list order

  // Holds references to the members, so the tuple must not outlive the summary. A field missing
  // here would silently drop out of every comparison.
  auto tie() const {
    return std::tie(channel, active, notes, allSoundOff, allSoundOffFrame, allNotesOff,
                    allNotesOffFrame, pitch, modulation, afterTouch, breath, damper, changed);
  }
  bool operator==(const Summary& o) const { return tie() == o.tie(); }
};

// The context as its users see it after a block.
struct Snapshot {
  int channel = 0, omni = 0;
  std::vector<int> uses;               // 17 use counts
  // A map, so that a missing summary differs from an existing but idle one. Reading a new key with
  // [] would create a summary with channel 0, which is why the cases assign fresh(k) first.
  std::map<int, Summary> summaries;    // existing summaries by index
  uint32_t eventCount = 0;
  std::vector<Change> iteration;       // one full pass of the iterator

  auto tie() const { return std::tie(channel, omni, uses, summaries, eventCount, iteration); }
  bool operator==(const Snapshot& o) const { return tie() == o.tie(); }
};

// Lets gtest print a readable difference when two snapshots do not match.
std::ostream& operator<<(std::ostream& os, const Summary& s) {
  os << "{ch " << s.channel << " active " << s.active << " notes[";
  for (const Note& n : s.notes)
    os << "(" << n.frame << "," << n.note << "," << n.velocity << ")";
  os << "] aso " << s.allSoundOff << "@" << s.allSoundOffFrame << " ano " << s.allNotesOff << "@"
     << s.allNotesOffFrame << " pitch " << s.pitch << " mod " << s.modulation << " at "
     << s.afterTouch << " br " << s.breath << " damper " << s.damper << " changed[";
  for (int c : s.changed)
    os << c << " ";
  return os << "]}";
}

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  os << "channel " << s.channel << " omni " << s.omni << " events " << s.eventCount << "\nuses";
  for (int u : s.uses)
    os << " " << u;
  os << "\niteration";
  for (const Change& c : s.iteration)
    os << " (" << c.channel << "," << c.controller << "," << c.value << ")";
  for (const auto& kv : s.summaries)
    os << "\n[" << kv.first << "] " << kv.second;
  return os;
}

Summary fresh(int channel) {
  Summary s;
  s.channel = channel;
  return s;
}

// Copies the values out, so the result stays valid after the context changes or is freed. Only the
// first note_count and changed_count entries of the arrays are read.
Summary read_summary(const t_midi_channel_state& st) {
  Summary s;
  s.channel = st.channel;
  s.active = st.active;
  for (int k = 0; k < st.note_count; ++k)
    s.notes.push_back({st.notes[k].frame, st.notes[k].note, st.notes[k].velocity});
  s.allSoundOff = st.all_sound_off;
  s.allSoundOffFrame = st.all_sound_off_frame;
  s.allNotesOff = st.all_notes_off;
  s.allNotesOffFrame = st.all_notes_off_frame;
  s.pitch = st.pitch;
  s.modulation = st.modulation;
  s.afterTouch = st.after_touch;
  s.breath = st.breath_control;
  s.damper = st.damper_on;
  for (int k = 0; k < st.changed_count; ++k)
    s.changed.push_back(st.changed_list[k]);
  return s;
}

// Collects one pass. The cursor lives in the context, so the pass starts wherever the previous
// caller stopped and ends at the first 0.
std::vector<Change> iterate(t_midi_context* ctx) {
  std::vector<Change> out;
  Change c{};
  while (midi_context_next_changed_controller(ctx, &c.channel, &c.controller, &c.value)) {
    out.push_back(c);
    // 17 summaries with controllers 0 to 129, each listed at most once, give no more than 17 * 130
    // = 2210 changes.
    if (out.size() > 17 * 130) // a runaway iterator fails instead of hanging
      break;
  }
  return out;
}

// Reading is not free of side effects: it moves the iterator's cursor. Both passes run to the end,
// which leaves the cursor at the start again.
Snapshot snapshot(t_midi_context* ctx) {
  Snapshot s;
  s.channel = midi_context_channel(ctx);
  s.omni = midi_context_is_omni(ctx);
  for (int k = 0; k < MIDI_CONTEXT_CHANNELS; ++k) {
    s.uses.push_back(ctx->use_counts[k]);
    // An index without users has no summary and answers null, so it gets no entry in the map.
    if (const t_midi_channel_state* st = midi_context_channel_state(ctx, k))
      s.summaries[k] = read_summary(*st);
  }
  s.eventCount = ctx->events.count;
  s.iteration = iterate(ctx);
  // The pass ended with one 0; the next pass starts over from the first change.
  EXPECT_EQ(iterate(ctx), s.iteration) << "second pass";
  return s;
}

// A freshly created context: summaries 0 and 16, one use each.
Snapshot fresh_context() {
  Snapshot s;
  s.uses.assign(MIDI_CONTEXT_CHANNELS, 0);
  // The context itself holds these two uses: one for its own channel, which starts at 0, and one
  // for the omni summary 16.
  s.uses[0] = 1;
  s.uses[16] = 1;
  s.summaries[0] = fresh(0);
  s.summaries[16] = fresh(16);
  return s;
}

// Sends one short message. The casts keep the low 8 bits, so callers may pass bytes above 127 to
// test the masking.
void send(t_midi_context* ctx, uint32_t frame, int status, int d1, int d2) {
  t_midi_message m{frame, static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                   static_cast<uint8_t>(d2), 0};
  // Without a full event the list entry is built from the short message alone.
  midi_context_dispatch(ctx, &m, nullptr);
}

TEST(MidiContext, Cases) {
  struct Case {
    const char* name;
    std::function<void(t_midi_context*)> act;
    std::function<void(Snapshot&)> expect; // changes to a fresh context
  };
  const Case cases[] = {
      {"new context", [](t_midi_context*) {}, [](Snapshot&) {}},

      {"omni: three bends on MIDI channel 5 reach summaries 4 and 16, 129 listed once",
       [](t_midi_context* c) {
         midi_context_set_omni(c, 1);
         midi_context_acquire_channel(c, 4);
         send(c, 0, 0xE4, 1, 2);
         send(c, 3, 0xE4, 3, 4);
         // The low nibble of 0xE4 is 4, the index of MIDI channel 5. This last bend is the one
         // both summaries must show.
         send(c, 9, 0xE4, 5, 6);
       },
       [](Snapshot& s) {
         s.omni = 1;
         s.uses[4] = 1;
         s.eventCount = 3;
         for (int k : {4, 16}) {
           Summary& m = s.summaries[k] = fresh(k);
           m.active = 1;
           // The first data byte is the low part and the second the high part: 5 + 128 * 6 = 773.
           // The iterator reports just the high part, 6.
           m.pitch = 5 + 128 * 6;
           m.changed = {129};
         }
         s.iteration = {{4, 129, 6}, {16, 129, 6}};
       }},

      {"omni off: channel 5 reaches summary 4 only; summary 16 stays idle",
       [](t_midi_context* c) {
         midi_context_acquire_channel(c, 4);
         // 3 + 128 * 65 = 8323. Summary 16 exists here too, but without omni it must not even
         // become active.
         send(c, 0, 0xE4, 3, 65);
       },
       [](Snapshot& s) {
         s.uses[4] = 1;
         s.eventCount = 1;
         Summary& m = s.summaries[4] = fresh(4);
         m.active = 1;
         m.pitch = 3 + 128 * 65;
         m.changed = {129};
         s.iteration = {{4, 129, 65}};
       }},

      {"events of a channel without summary are only listed",
       [](t_midi_context* c) {
         // Status 0x93 addresses index 3, which nobody has acquired. The event count rises while
         // the summaries stay as they were.
         send(c, 0, 0x93, 60, 100);
         send(c, 1, 0xB3, 7, 100);
       },
       [](Snapshot& s) { s.eventCount = 2; }},

      {"two CC7 in a block: listed once, latest value",
       [](t_midi_context* c) {
         // The first CC7 sets a flag that keeps the second off the list. The value is looked up
         // when iterating, hence 20 and not 10.
         send(c, 0, 0xB0, 7, 10);
         send(c, 5, 0xB0, 7, 20);
       },
       [](Snapshot& s) {
         s.eventCount = 2;
         s.summaries[0].active = 1;
         s.summaries[0].changed = {7};
         s.iteration = {{0, 7, 20}};
       }},

      {"changed list in order of first change; iteration by channel index",
       [](t_midi_context* c) {
         midi_context_acquire_channel(c, 2);
         midi_context_set_omni(c, 1);
         send(c, 0, 0xB2, 10, 1);
         send(c, 0, 0xD0, 5, 0);
         send(c, 1, 0xB0, 7, 3);
         // CC10 is already listed for channel 2, so this message changes its value to 2 but not
         // its place in either list.
         send(c, 2, 0xB2, 10, 2);
         send(c, 2, 0xE0, 0, 70);
       },
       [](Snapshot& s) {
         s.omni = 1;
         s.uses[2] = 1;
         s.eventCount = 5;
         Summary& z = s.summaries[0];
         z.active = 1;
         z.afterTouch = 5;
         z.pitch = 128 * 70;
         // Pressure came first (128), then CC7, then the bend (129).
         z.changed = {128, 7, 129};
         Summary& two = s.summaries[2] = fresh(2);
         two.active = 1;
         two.changed = {10};
         Summary& all = s.summaries[16];
         all.active = 1;
         all.afterTouch = 5;
         all.pitch = 128 * 70;
         // Summary 16 saw all five messages, so its list starts with the 10 from channel 2,
         // followed by the three entries from channel 0.
         all.changed = {10, 128, 7, 129};
         // Summaries come in index order 0, 2, 16, and within one the changed list sets the order.
         // The bend shows as 70, the high part of 8960.
         s.iteration = {{0, 128, 5},   {0, 7, 3},     {0, 129, 70}, {2, 10, 2},
                        {16, 10, 2},   {16, 128, 5},  {16, 7, 3},   {16, 129, 70}};
       }},

      {"note-ons at frames 10, 5, 5 are stored 5, 5, 10 in arrival order",
       [](t_midi_context* c) {
         send(c, 10, 0x90, 60, 100);
         send(c, 5, 0x90, 61, 101);
         send(c, 5, 0x90, 62, 102);
       },
       [](Snapshot& s) {
         s.eventCount = 3;
         s.summaries[0].active = 1;
         // A note goes in after those of equal or smaller frame: 60 at frame 10 is first, 61 lands
         // before it, and 62 lands between them.
         s.summaries[0].notes = {{5, 61, 101}, {5, 62, 102}, {10, 60, 100}};
       }},

      {"note-on with velocity 0 and note-off give the same record",
       [](t_midi_context* c) {
         send(c, 4, 0x90, 60, 0);
         // The release velocity 99 is discarded. Velocity 0 is what marks a note-off in a summary.
         send(c, 4, 0x80, 60, 99);
       },
       [](Snapshot& s) {
         s.eventCount = 2;
         s.summaries[0].active = 1;
         s.summaries[0].notes = {{4, 60, 0}, {4, 60, 0}};
       }},

      {"the 1025th note event is not summarised but still listed",
       [](t_midi_context* c) {
         // Even k sends a note-on and odd k a note-off. The last one, k = 1024, is a note-on at
         // frame 1024 and finds the summary's 1024 note places taken.
         for (int k = 0; k < 1025; ++k)
           send(c, static_cast<uint32_t>(k), k % 2 ? 0x80 : 0x90, k % 128, 1 + k % 100);
       },
       [](Snapshot& s) {
         // The event list has more room than a summary's note array, so it still counts all 1025.
         s.eventCount = 1025;
         Summary& z = s.summaries[0];
         z.active = 1;
         // Odd k were note-offs and are expected with velocity 0, whatever velocity was sent.
         for (int k = 0; k < 1024; ++k)
           z.notes.push_back({static_cast<uint32_t>(k), k % 128, k % 2 ? 0 : 1 + k % 100});
       }},

      {"CC64 at 63 leaves the damper up",
       [](t_midi_context* c) {
         // The damper goes down first, so that the 63 has something to lift. The limit lies
         // between 63 and 64.
         send(c, 0, 0xB0, 64, 127);
         send(c, 1, 0xB0, 64, 63);
       },
       [](Snapshot& s) {
         s.eventCount = 2;
         s.summaries[0].active = 1;
         s.summaries[0].changed = {64};
         s.iteration = {{0, 64, 63}};
       }},

      {"CC64 at 64 puts the damper down",
       [](t_midi_context* c) { send(c, 0, 0xB0, 64, 64); },
       [](Snapshot& s) {
         s.eventCount = 1;
         s.summaries[0].active = 1;
         s.summaries[0].damper = 1;
         s.summaries[0].changed = {64};
         s.iteration = {{0, 64, 64}};
       }},

      {"modulation, breath, pressure; the marks keep their last frame",
       [](t_midi_context* c) {
         send(c, 0, 0xB0, 1, 33);
         send(c, 1, 0xB0, 2, 44);
         send(c, 2, 0xD0, 55, 0);
         // All sound off arrives at frames 3 and 7. The mark must move on to 7, while 120 is
         // listed once, at its first place.
         send(c, 3, 0xB0, 120, 0);
         send(c, 7, 0xB0, 120, 0);
         send(c, 9, 0xB0, 123, 0);
       },
       [](Snapshot& s) {
         s.eventCount = 6;
         Summary& z = s.summaries[0];
         z.active = 1;
         z.modulation = 33;
         z.breath = 44;
         z.afterTouch = 55;
         z.allSoundOff = 1;
         z.allSoundOffFrame = 7;
         z.allNotesOff = 1;
         z.allNotesOffFrame = 9;
         z.changed = {1, 2, 128, 120, 123};
         s.iteration = {{0, 1, 33}, {0, 2, 44}, {0, 128, 55}, {0, 120, 0}, {0, 123, 0}};
       }},

      {"poly pressure, program change and system messages only set active",
       [](t_midi_context* c) {
         // Acquired so that the system message below has a summary to reach: its low nibble is
         // used as a channel index like that of other messages.
         midi_context_acquire_channel(c, 8);
         send(c, 0, 0xA0, 60, 10);
         send(c, 0, 0xC0, 5, 0);
         send(c, 0, 0xF8, 0, 0); // low nibble 8: summary 8
       },
       [](Snapshot& s) {
         s.uses[8] = 1;
         s.eventCount = 3;
         s.summaries[0].active = 1;
         s.summaries[8] = fresh(8);
         s.summaries[8].active = 1;
       }},

      {"clear keeps pitch, modulation and damper; drops the block's data",
       [](t_midi_context* c) {
         send(c, 0, 0xE0, 1, 90);
         send(c, 0, 0xB0, 1, 12);
         send(c, 0, 0xB0, 64, 100);
         send(c, 0, 0xB0, 7, 9);
         send(c, 0, 0x90, 60, 100);
         send(c, 5, 0xB0, 120, 0);
         send(c, 6, 0xB0, 123, 0);
         int ch, ctl, v;
         // Leaves the cursor past the first of several changes. If clear did not reset it, the
         // single new change at the head of the list could be skipped.
         midi_context_next_changed_controller(c, &ch, &ctl, &v); // cursor mid-list
         midi_context_clear(c);
         send(c, 0, 0xB0, 7, 10); // listed again: its flag was cleared
       },
       [](Snapshot& s) {
         s.eventCount = 1;
         Summary& z = s.summaries[0];
         z.active = 1;
         // 1 + 128 * 90 = 11521, sent before the clear and not repeated since. The note and both
         // marks sent with it are gone.
         z.pitch = 1 + 128 * 90;
         z.modulation = 12;
         z.damper = 1;
         z.changed = {7};
         s.iteration = {{0, 7, 10}};
       }},

      {"releasing the last use frees; acquiring again gives a fresh summary",
       [](t_midi_context* c) {
         midi_context_acquire_channel(c, 3);
         // This bend and the CC1 below leave pitch 0 and modulation 99 behind, so a reused summary
         // that was not reset would show.
         send(c, 0, 0xE3, 0, 0);
         send(c, 0, 0xB3, 1, 99);
         midi_context_release_channel(c, 3);
         EXPECT_EQ(midi_context_channel_state(c, 3), nullptr);
         midi_context_acquire_channel(c, 3);
       },
       [](Snapshot& s) {
         s.uses[3] = 1;
         // The event list does not depend on the summaries: both events stay listed after summary
         // 3 has been released.
         s.eventCount = 2;
         s.summaries[3] = fresh(3);
       }},

      {"two uses, one release: the summary stays with its data",
       [](t_midi_context* c) {
         t_midi_channel_state* a = midi_context_acquire_channel(c, 3);
         // A second use gives the same summary back, so a pointer held by the first user stays
         // good.
         EXPECT_EQ(midi_context_acquire_channel(c, 3), a);
         send(c, 0, 0xE3, 0, 0);
         midi_context_release_channel(c, 3);
       },
       [](Snapshot& s) {
         s.uses[3] = 1;
         s.eventCount = 1;
         s.summaries[3] = fresh(3);
         s.summaries[3].active = 1;
         s.summaries[3].pitch = 0;
         s.summaries[3].changed = {129};
         s.iteration = {{3, 129, 0}};
       }},

      {"release of an unused index never drives a count below 0",
       [](t_midi_context* c) {
         // Two releases without a use. A count driven to -2 would read -1 after the acquire below,
         // not the expected 1.
         midi_context_release_channel(c, 5);
         midi_context_release_channel(c, 5);
         midi_context_acquire_channel(c, 5);
       },
       [](Snapshot& s) {
         s.uses[5] = 1;
         s.summaries[5] = fresh(5);
       }},

      {"indexes outside 0..16 are ignored",
       [](t_midi_context* c) {
         // The values next to the range catch an off-by-one, and 1 << 30 would reach far outside
         // the array if it were used as an index.
         for (int bad : {-1, 17, 127, 255, 1 << 30}) {
           EXPECT_EQ(midi_context_acquire_channel(c, bad), nullptr);
           midi_context_release_channel(c, bad);
           EXPECT_EQ(midi_context_set_channel(c, bad), nullptr);
           EXPECT_EQ(midi_context_channel_state(c, bad), nullptr);
         }
       },
       [](Snapshot&) {}},

      {"data bytes above 127 are masked to 7 bits",
       [](t_midi_context* c) {
         send(c, 0, 0xB0, 0xC8, 0xFF);  // controller 72, value 127
         send(c, 1, 0x90, 0xFF, 0x80);  // note 127, velocity 0
         send(c, 2, 0xE0, 0xFF, 0xFF);  // 16383
         send(c, 3, 0xD0, 0x81, 0);     // pressure 1
         send(c, 4, 0xB0, 0xC0, 0x80);  // controller 64 (0x40), value 0
       },
       [](Snapshot& s) {
         s.eventCount = 5;
         Summary& z = s.summaries[0];
         z.active = 1;
         // Masking comes before the velocity is judged: 0x80 becomes 0, which makes this note-on a
         // note-off.
         z.notes = {{1, 127, 0}};
         z.pitch = 16383;
         z.afterTouch = 1;
         z.changed = {72, 129, 128, 64};
         s.iteration = {{0, 72, 127}, {0, 129, 127}, {0, 128, 1}, {0, 64, 0}};
       }},

      {"set channel moves the context's own use",
       [](t_midi_context* c) {
         // Index 0 now has two uses. Moving the context to 5 takes away one, so the module's
         // summary survives with the count of 1 that a fresh context has.
         midi_context_acquire_channel(c, 0); // a module also listens on 0
         t_midi_channel_state* five = midi_context_set_channel(c, 5);
         EXPECT_EQ(five, midi_context_channel_state(c, 5));
         midi_context_set_channel(c, 5); // same channel again: still one use
       },
       [](Snapshot& s) {
         s.channel = 5;
         s.uses[5] = 1;
         s.summaries[5] = fresh(5);
       }},

      {"set channel frees the old summary when the context was its only user",
       [](t_midi_context* c) { midi_context_set_channel(c, 16); },
       [](Snapshot& s) {
         s.channel = 16;
         s.uses[0] = 0;
         // The context's own channel now coincides with the omni summary, which counts both uses.
         // Index 0 drops to 0 and its summary goes away.
         s.uses[16] = 2;
         s.summaries.erase(0);
       }},

      {"all notes off resets the carried values and appends 16 CC123",
       [](t_midi_context* c) {
         send(c, 0, 0xE0, 0, 0);
         send(c, 0, 0xB0, 1, 50);
         send(c, 0, 0xB0, 2, 51);
         send(c, 0, 0xD0, 52, 0);
         send(c, 0, 0xB0, 64, 127);
         send(c, 0, 0x90, 60, 1);
         send(c, 8, 0xB0, 123, 0);
         // Pitch, modulation, breath, pressure and damper must return to their defaults, so the
         // expectation does not mention them.
         midi_context_all_notes_off(c);
       },
       [](Snapshot& s) {
         s.eventCount = 7 + 16;
         // Both existing summaries are marked, though summary 16 took no message and stays
         // inactive. Frame 0 replaces the 8 from the CC123 sent earlier.
         for (int k : {0, 16}) {
           Summary& m = s.summaries[k];
           m.allNotesOff = 1;
           m.allNotesOffFrame = 0;
         }
         Summary& z = s.summaries[0];
         z.active = 1;
         z.notes = {{0, 60, 1}};
         z.changed = {129, 1, 2, 128, 64, 123};
         // Resetting the carried values leaves the changed list and its values alone: CC1 still
         // reads 50 although modulation is back at 0. The 123 comes from the message sent at frame
         // 8.
         s.iteration = {{0, 129, 0}, {0, 1, 50}, {0, 2, 51}, {0, 128, 52}, {0, 64, 127},
                        {0, 123, 0}};
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_midi_context* ctx = new t_midi_context();
    // The action has to run before the snapshot, which copies everything it needs. Then the
    // context, owned by this loop, can be freed.
    c.act(ctx);
    Snapshot expected = fresh_context();
    c.expect(expected);
    EXPECT_EQ(snapshot(ctx), expected);
    midi_context_free(ctx);
  }
}

// Includes extra and value, which the summaries do not carry. The fields widen to int, so a
// failure prints numbers and not characters.
std::vector<std::tuple<uint32_t, int, int, int, int, float>> list_of(const MidiEventList& l) {
  std::vector<std::tuple<uint32_t, int, int, int, int, float>> out;
  for (uint32_t k = 0; k < l.count; ++k) {
    const MidiEvent& e = l.eventAtConst(k);
    out.emplace_back(e.frame, e.status, e.data1, e.data2, e.extra, e.value);
  }
  return out;
}

TEST(MidiContext, EventListKeepsFullEventsAndFrameOrder) {
  t_midi_context* ctx = new t_midi_context();
  MidiEvent full{};
  full.frame = 7;
  full.status = 0xF0;
  full.data1 = 0x81;
  full.data2 = 60;
  full.extra = 2;
  full.value = 0.25f;
  t_midi_message shortForm{7, 0xF0, 0x81, 60, 0};
  // With a full event given, the list stores that one, so extra 2 and value 0.25 survive. The
  // short form has no place for them.
  midi_context_dispatch(ctx, &shortForm, &full);
  send(ctx, 3, 0xB1, 7, 1);
  send(ctx, 7, 0x90, 64, 0); // the list stores it as a note-off, velocity 64
  // Frame 3 was sent second but comes first. The two events at frame 7 keep their order of
  // arrival.
  EXPECT_EQ(list_of(ctx->events),
            (std::vector<std::tuple<uint32_t, int, int, int, int, float>>{
                {3, 0xB1, 7, 1, 0, 0.0f},
                {7, 0xF0, 0x81, 60, 2, 0.25f},
                {7, 0x80, 64, 64, 0, 0.0f}}));

  midi_context_all_notes_off(ctx);
  // Must hold before the loop, which indexes the first 16 entries.
  ASSERT_EQ(ctx->events.count, 3u + 16u);
  // Frame 0 goes before the rest, channel 1 to 16 in order.
  for (int k = 0; k < 16; ++k) {
    const MidiEvent& e = ctx->events.eventAtConst(static_cast<uint32_t>(k));
    EXPECT_EQ(e.frame, 0u);
    EXPECT_EQ(e.status, 0xB0 + k);
    EXPECT_EQ(e.data1, 123);
    EXPECT_EQ(e.data2, 0);
  }
  midi_context_clear(ctx);
  EXPECT_EQ(ctx->events.count, 0u);
  midi_context_free(ctx);
  // Freeing null is allowed and does nothing.
  midi_context_free(nullptr);
}

TEST(MidiContext, FreeReleasesSummariesWhateverTheirCounts) {
  // Leak check (ASan build): summaries still held by users are freed with it.
  t_midi_context* ctx = new t_midi_context();
  // Every index ends with two more uses than before: 3 for indexes 0 and 16, 2 for the others.
  for (int k = 0; k < MIDI_CONTEXT_CHANNELS; ++k) {
    midi_context_acquire_channel(ctx, k);
    midi_context_acquire_channel(ctx, k);
  }
  midi_context_free(ctx);
}

TEST(MidiContext, ABlockDoesNotAllocate) {
  t_midi_context* ctx = new t_midi_context();
  // Omni makes each message update two summaries, its own and number 16, so both paths are covered
  // by the count.
  midi_context_set_omni(ctx, 1);
  for (int k = 0; k < MIDI_CONTEXT_CHANNELS; ++k)
    midi_context_acquire_channel(ctx, k);
  int changes[3] = {0, 0, 0};
  // Read after the setup, so that just the work of the blocks is measured.
  const long before = g_news.load();
  for (int block = 0; block < 3; ++block) {
    midi_context_clear(ctx);
    for (int k = 0; k < 1024; ++k) {
      // Five kinds and 16 channels have no common factor, so 80 messages in a row reach every pair
      // of them. Four messages share each frame.
      const int kinds[] = {0x90, 0x80, 0xB0, 0xD0, 0xE0};
      send(ctx, static_cast<uint32_t>(k / 4), kinds[k % 5] | (k % 16), k % 128, (k * 7) % 128);
    }
    int ch, ctl, v;
    while (midi_context_next_changed_controller(ctx, &ch, &ctl, &v))
      ++changes[block];
  }
  EXPECT_EQ(g_news.load(), before);
  // Shows that the blocks really produced changes. Equal counts in the later blocks show that
  // clear resets the changed flags.
  EXPECT_GT(changes[0], 100);
  EXPECT_EQ(changes[1], changes[0]);
  EXPECT_EQ(changes[2], changes[0]);
  midi_context_free(ctx);
}

// The synth's MIDI learn and the keyboards acquire and release channel
// indexes on the audio thread: that takes no memory, and a summary used
// before comes back fresh.
TEST(MidiContext, AcquireAndReleaseDoNotAllocate) {
  t_midi_context* ctx = new t_midi_context();
  const long before = g_news.load();
  for (int round = 0; round < 2; ++round) {
    // Indexes 0 and 16 are left out because the context holds uses of its own there.
    for (int k = 1; k < 16; ++k) {
      t_midi_channel_state* state = midi_context_acquire_channel(ctx, k);
      ASSERT_NE(state, nullptr) << k;
      EXPECT_EQ(state->channel, k);
      EXPECT_EQ(state->pitch, 8192) << k;
      EXPECT_EQ(state->changed_count, 0) << k;
      // Sets pitch to 0, so that the 8192 check in the second round fails if a summary is handed
      // out without a reset.
      send(ctx, 0, 0xE0 | k, 0, 0);
      EXPECT_EQ(state->pitch, 0) << k;
    }
    // Index 5 briefly has two uses, and summary 0 is freed and taken again, all within the
    // measured stretch.
    midi_context_set_channel(ctx, 5);
    midi_context_set_channel(ctx, 0);
    for (int k = 1; k < 16; ++k)
      midi_context_release_channel(ctx, k);
    midi_context_clear(ctx);
  }
  EXPECT_EQ(g_news.load(), before);
  for (int k = 1; k < 16; ++k)
    EXPECT_EQ(midi_context_channel_state(ctx, k), nullptr) << k;
  midi_context_free(ctx);
}

} // namespace
