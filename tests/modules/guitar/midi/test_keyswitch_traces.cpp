// The keyswitch modules' whole output for a long mixed stream (every key
// zone, channel and message kind, parameters changed between blocks), event
// for event against a trace stored in data/keyswitch_traces.txt. With
// KVF_WRITE_TRACES=1 in the environment the trace is written anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/guitar/midi/guitar_module_harness.h"

namespace {

const char* const kTracePath = KVF_SOURCE_DIR "/tests/modules/guitar/midi/data/keyswitch_traces.txt";

struct Lcg {
  uint32_t s;
  uint32_t next(uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  }
};

// One block's input: notes of every zone (mostly channel 1), controllers
// 1, 7, 64, 120, 123, wheels, pressures, system bytes and data above 127.
std::vector<Ev> block_events(Lcg& r, int frames) {
  std::vector<Ev> ev;
  const int n = static_cast<int>(r.next(12));
  for (int k = 0; k < n; ++k) {
    const uint32_t f = r.next(static_cast<uint32_t>(frames + 8)); // a few past the block
    const int channel = r.next(4) == 0 ? static_cast<int>(r.next(16)) : 0;
    const int pick = static_cast<int>(r.next(20));
    if (pick < 12) {
      const int key = r.next(25) == 0 ? 128 + static_cast<int>(r.next(128)) : static_cast<int>(r.next(100));
      ev.push_back({f, (r.next(2) ? 0x90 : 0x80) | channel, key, static_cast<int>(r.next(128))});
    } else if (pick < 16) {
      static const int kCc[] = {1, 7, 15, 16, 64, 64, 120, 123};
      ev.push_back({f, 0xB0 | channel, kCc[r.next(8)], r.next(2) ? 127 : 0});
    } else if (pick == 16) {
      ev.push_back({f, 0xE0 | channel, 0, static_cast<int>(r.next(128))});
    } else if (pick == 17) {
      ev.push_back({f, 0xD0 | channel, static_cast<int>(r.next(128)), 0});
    } else if (pick == 18) {
      ev.push_back({f, 0xA0 | channel, static_cast<int>(r.next(100)), static_cast<int>(r.next(128))});
    } else {
      ev.push_back({f, 0xF8, 0, 0});
    }
  }
  return ev;
}

// Blocks of 64 frames; between blocks a parameter may change (ids and
// values drawn from the list given).
std::string trace(GuitarHarness& h, uint32_t seed, const std::vector<std::pair<int, int>>& settings,
                  void (*between)(int block) = nullptr) {
  std::ostringstream out;
  Lcg r{seed};
  for (int block = 0; block < 400; ++block) {
    if (between)
      between(block);
    if (!settings.empty() && r.next(6) == 0) {
      const auto& s = settings[r.next(static_cast<uint32_t>(settings.size()))];
      h.set(s.first, static_cast<float>(s.second));
      out << "set " << s.first << ' ' << s.second << '\n';
      for (int p = 1; p <= h.m->n_outputs; ++p)
        for (const Ev& e : list_events(h.ports.outEvents(p)))
          out << "  p" << p << ' ' << e << '\n';
    }
    h.run(block_events(r, 64), 64);
    out << "block " << block << '\n';
    for (int p = 1; p <= h.m->n_outputs; ++p)
      for (const Ev& e : h.out(p))
        out << "  p" << p << ' ' << e << '\n';
  }
  return out.str();
}

Pellow2ChordDetectorModule* g_detector = nullptr;

std::string all_traces() {
  std::string text;
  {
    GuitarHarness h(create_pellow_keyswitch("44100 1024 ks"), 64);
    text += "pellow_keyswitch\n" +
            trace(h, 1, {{PellowKeyswitchModule::ID_ON_OFF, 0}, {PellowKeyswitchModule::ID_ON_OFF, 1},
                         {PellowKeyswitchModule::ID_IS_8VA, 0}, {PellowKeyswitchModule::ID_IS_8VA, 1},
                         {PellowKeyswitchModule::ID_HOLD_PEDAL, 0}, {PellowKeyswitchModule::ID_HOLD_PEDAL, 1}});
  }
  {
    GuitarHarness h(createModule<Pellow2KeyswitchModule>("44100 1024 ks2"), 64);
    text += "pellow_2_keyswitch\n" +
            trace(h, 2, {{Pellow2KeyswitchModule::ID_ON_OFF, 0}, {Pellow2KeyswitchModule::ID_ON_OFF, 1},
                         {Pellow2KeyswitchModule::ID_HOLD_PEDAL, 0}, {Pellow2KeyswitchModule::ID_HOLD_PEDAL, 1}});
  }
  {
    // Linked to a detector whose playing mode changes now and then.
    t_module* det = create_pellow_2_chord_detector("44100 1024 det");
    RecordGuard detGuard(det);
    g_detector = static_cast<Pellow2ChordDetectorModule*>(standard_module_of(det));
    GuitarHarness h(createModule<Pellow2KeyswitchModule>("44100 1024 ks2"), 64);
    h.m->control(h.m, CTRL_POINTER, static_cast<void*>(det));
    text += "pellow_2_keyswitch with detector\n" +
            trace(h, 3, {{Pellow2KeyswitchModule::ID_HOLD_PEDAL, 0}, {Pellow2KeyswitchModule::ID_HOLD_PEDAL, 1}},
                  [](int block) {
                    if (block % 50 == 25)
                      g_detector->playingMode.setPosition(block % 100 == 25 ? PellowChordDetectorBase::GUITARIST
                                                                             : PellowChordDetectorBase::KEYBOARD);
                  });
    g_detector = nullptr;
  }
  {
    GuitarHarness h(createModule<PellowModeKeyswitchModule>("44100 1024 mode"), 64);
    text += "pellow_mode_keyswitch\n" +
            trace(h, 4, {{PellowModeKeyswitchModule::ID_PLAYING_MODE, 0}, {PellowModeKeyswitchModule::ID_PLAYING_MODE, 1},
                         {PellowModeKeyswitchModule::ID_PLAYING_MODE, 2}});
  }
  return text;
}

TEST(KeyswitchTraces, OutputStaysEventForEvent) {
  const std::string text = all_traces();
  const char* write = std::getenv("KVF_WRITE_TRACES");
  if (write && std::string(write) == "1") {
    std::ofstream(kTracePath, std::ios::binary) << text;
    GTEST_SKIP() << "trace written";
  }
  std::ifstream in(kTracePath, std::ios::binary);
  ASSERT_TRUE(in) << kTracePath;
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_GT(text.size(), 20000u);
  EXPECT_TRUE(stored.str() == text) << "the keyswitch output differs from " << kTracePath;
}

} // namespace
