// The bar sounds as a percussionist hears them, through the plug-in's entry
// point: each factory sound chosen by its Program Change, as shipped (its
// room, Width and Variation) unless a case says otherwise, both channels
// measured each on its own by numpy: how the ring falls by register,
// the modes a strike at the middle removes under Variation, and the
// Vibraphone's damper.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

class InstrumentBars : public InstrumentInstanceTest {
 protected:
  // Factory sound `program` from rest, with the parameters
  // named by key set to the plain minimum of their range (Room and Tremolo
  // Depth 0: without room and tremolo; Damping 0.1 %: a note stops at its
  // key-up).
  void freshWith(int program, std::initializer_list<const char*> atLeast = {}) {
    // One instance for the test, its notes ended and its voices reset (the
    // plug-in switched off and on) before each sound.
    if (!host.effect()) freshInstance();
    EventBlock<3> change;
    change.add(0, 0xB0, 123, 0);
    change.add(0, 0xC0, program, 0);
    render(kBlock, change.get());
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
    const std::vector<ParameterDescription> list = productParameters();
    for (const char* key : atLeast)
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i].key == key) host.effect()->setParameter(host.effect(), static_cast<int32_t>(i), 0.0f);
    render(4 * kBlock);  // the gains' glides past
    left.clear();
    right.clear();
  }
  // Key `key` struck at velocity `velocity`, held `held` frames and let go
  // for `released`, on a thread of its own.
  void strike(int key, int velocity, size_t held, size_t released) {
    std::thread([&] {
      EventBlock<1> on, off;
      on.add(0, 0x90, key, velocity);
      off.add(0, 0x80, key, 0);
      render(held, on.get());
      if (released) render(released, off.get());
    }).join();
  }
  // Both channels of what was rendered, left then right, as float32.
  std::string channels() const {
    std::string data(reinterpret_cast<const char*>(left.data()), left.size() * sizeof(float));
    data.append(reinterpret_cast<const char*>(right.data()), right.size() * sizeof(float));
    return data;
  }
  static std::istringstream figuresOf(const std::string& program, const std::string& data) {
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(program, data);
    if (result.status != 0) {
      ADD_FAILURE() << result.out;
      return std::istringstream();
    }
    return std::istringstream(result.out);
  }
};

// The T60 of the partial at f Hz in the spectrogram of one channel (93 ms
// frames, 23 ms apart): the slope of its level from 30 ms on, while it lies
// within 40 dB of its highest.
const char* const kT60 =
    "import sys, numpy as np\n"
    "rate, frame, hop = 44100, 4096, 1024\n"
    "def spectrogram(y):\n"
    "    starts = np.arange(0, len(y) - frame, hop)\n"
    "    frames = np.stack([y[s:s + frame] for s in starts]) * np.hanning(frame)\n"
    "    return np.abs(np.fft.rfft(frames, axis=1)), (starts + frame / 2) / rate\n"
    "def t60(spec, f):\n"
    "    m, t = spec\n"
    "    k = int(round(f * frame / rate))\n"
    "    lv = 20 * np.log10(m[:, k - 2:k + 3].max(axis=1) + 1e-12)\n"
    "    lv, t = lv[t > 0.03], t[t > 0.03]\n"
    "    below = np.nonzero(lv < lv.max() - 40)[0]\n"
    "    end = below[0] if len(below) else len(lv)\n"
    "    slope = np.polyfit(t[:end], lv[:end], 1)[0]\n"
    "    return 60 / -slope if slope < 0 else 1e9\n";

}  // namespace

// Bars ring by register as real bars do. Rosewood marimba bars decay as 1/f,
// every partial alike, with a loss factor of 0.45 % +- 0.09 % (T60 = 2.2 /
// (eta f): 7.5 s at C2, 0.23 s at C7) (H. Hill, "Exponential Time Decay
// Constants of Marimba Bars", with S. Errede, after Cremer & Heckl,
// Structure-Borne Sound); a bar of constant Q falls 32-fold over C2-C7 and
// 8-fold over the Vibraphone's F3-F6, and the sounds may fall at most twice
// that (they fell 181-fold and 42-fold, the upper partials 2 and 6.5 times
// faster than 1/f). Steel's loss factor is 0.2e-4 to 3e-4 (Cremer & Heckl,
// Structure-Borne Sound, its table of materials): the most damped steel
// alone lets a bar ring 2.2 / (3e-4 f), 9.4 s at G5 and 3.5 s at C7, which
// the Glockenspiel holds within 20 % (it rang 1.1 s and 0.33 s; no measured
// T60 of glockenspiel bars was found).
// Velocity 80, without room and tremolo, the tuned partial's T60 on each
// channel; the Marimba's partial at 3.96 times C2 (its second, two octaves
// up) no faster than 1/f allows, within 20 %.
TEST_F(InstrumentBars, BarsRingByRegisterAsBarsOfConstantQ) {
  constexpr size_t kFrames = kRate;
  // The two ends of each range struck together: none of the low note's
  // partials lies near the high one.
  struct Pair {
    int program, low, high;
  };
  const Pair pairs[] = {{kMarimba, 36, 96}, {kVibraphone, 53, 89}, {kGlockenspiel, 79, 96}};
  std::string data;
  for (const Pair& p : pairs) {
    ASSERT_NO_FATAL_FAILURE(freshWith(p.program, {"room", "tremolo_depth"}));
    std::thread([&] {
      EventBlock<2> on;
      on.add(0, 0x90, p.low, 80);
      on.add(0, 0x90, p.high, 80);
      render(kFrames, on.get());
    }).join();
    data += channels();
  }
  const std::string program = std::string(kT60) +
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(3, 2, -1)\n"
      "keys = [(36, 96), (53, 89), (79, 96)]\n"
      "hz = lambda k: 440 * 2 ** ((k - 69) / 12)\n"
      "for c in (0, 1):\n"
      "    specs = [spectrogram(x[i, c]) for i in range(3)]\n"
      "    t = [t60(specs[i], hz(k)) for i, pair in enumerate(keys) for k in pair]\n"
      "    second = t60(specs[0], 3.96 * hz(36))\n"
      "    print(t[0] / t[1], t[2] / t[3], t[4], t[5], second * 3.96 / t[0])\n";
  std::istringstream in = figuresOf(program, data);
  for (const char* channel : {"left", "right"}) {
    double marimba = 0, vibraphone = 0, g5 = 0, c7 = 0, second = 0;
    in >> marimba >> vibraphone >> g5 >> c7 >> second;
    std::printf("%-5s: Marimba C2/C7 %.1f-fold, Vibraphone F3/F6 %.1f-fold, Glockenspiel G5 %.2f s, C7 %.2f s, "
                "Marimba's 2nd partial at C2 against 1/f %.2f\n",
                channel, marimba, vibraphone, g5, c7, second);
    SCOPED_TRACE(channel);
    EXPECT_LE(marimba, 64.0);
    EXPECT_LE(vibraphone, 16.0);
    EXPECT_NEAR(g5 / 9.4, 1.0, 0.2);
    EXPECT_NEAR(c7 / 3.5, 1.0, 0.2);
    EXPECT_GE(second, 0.8);
  }
  EXPECT_TRUE(in);
}

// Variation never brings back a mode that the strike point removes. A bar
// struck at its middle, as the Thumb Piano and the Glockenspiel are, has no
// second mode (a free bar's modes lie at 1 : 2.76 : 5.40, the second with a
// node at the middle: Fletcher & Rossing, The Physics of Musical
// Instruments, 2nd ed., ch. 2), and a tine, a bar clamped at one end, has
// none at 2.76 at all: its first overtone lies 6.27 times the fundamental
// (ibid.), the window 4.8 to 7.5 times holding both bars' first overtones
// (5.40 and 6.27). 16 strikes of each as shipped (its room, Width and
// Variation; each strike draws anew, one after another on one thread, the
// key let go after 150 ms with Damping at its least), on each channel: the
// partial at 2.76 times the key at least 40 dB under the fundamental (20 ms
// to 150 ms), and the lowest partial within 40 dB of it above 1.5 times it
// at 4.8 to 7.5 times it. The Thumb Piano's 2.76x partial rose to -12 dB,
// the Glockenspiel's to -26 dB (tools/bar_figures.py plays 40 strikes).
// Six strikes each under the sanitizers.
TEST_F(InstrumentBars, VariationNeverBringsBackTheModeTheMiddleRemoves) {
  const int strikes = kvf_test::kSanitizedBuild ? 6 : 16;
  constexpr size_t kHeld = kRate * 3 / 20, kReleased = kRate / 50;
  struct Sound {
    int program, key;
  };
  const Sound sounds[] = {{kThumbPiano, 60}, {kGlockenspiel, 84}};
  std::string data;
  for (const Sound& s : sounds) {
    ASSERT_NO_FATAL_FAILURE(freshWith(s.program, {"damping"}));
    std::thread([&] {
      EventBlock<1> on, off;
      on.add(0, 0x90, s.key, 100);
      off.add(0, 0x80, s.key, 0);
      for (int k = 0; k < strikes; ++k) {
        render(kHeld, on.get());
        render(kReleased, off.get());
      }
    }).join();
    data += channels();
  }
  const std::string program =
      "import sys, numpy as np\n"
      "rate, held, released, strikes = 44100, " + std::to_string(kHeld) + ", " + std::to_string(kReleased) +
      ", " + std::to_string(strikes) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
      "x = x.reshape(2, 2, strikes, held + released)\n"
      "size = 1 << 16\n"
      "f = np.fft.rfftfreq(size, 1 / rate)\n"
      "for key, sound in zip([60, 84], x):\n"
      "    f0 = 440 * 2 ** ((key - 69) / 12)\n"
      "    for channel in sound:\n"
      "        worst, low, high = -999.0, 99.0, 0.0\n"
      "        for y in channel:\n"
      "            y = y[int(0.02 * rate):held]\n"
      "            d = 20 * np.log10(np.abs(np.fft.rfft(y * np.hanning(len(y)), size)) + 1e-300)\n"
      "            near = lambda g: d[(f > g * 0.98) & (f < g * 1.02)].max()\n"
      "            fundamental = near(f0)\n"
      "            worst = max(worst, near(2.76 * f0) - fundamental)\n"
      "            peak = (d[1:-1] > d[:-2]) & (d[1:-1] >= d[2:]) & (d[1:-1] > fundamental - 40)\n"
      "            k = np.nonzero(peak & (f[1:-1] > 1.5 * f0))[0] + 1\n"
      "            first = f[k[0]] / f0 if len(k) else 0.0\n"
      "            low, high = min(low, first), max(high, first)\n"
      "        print(worst, low, high)\n";
  std::istringstream in = figuresOf(program, data);
  for (const char* sound : {"Thumb Piano", "Glockenspiel"}) {
    for (const char* channel : {"left", "right"}) {
      double worst = 0, low = 0, high = 0;
      in >> worst >> low >> high;
      std::printf("%-12s %-5s: 2.76x partial at most %.1f dB under the fundamental, first overtone %.2f..%.2f\n",
                  sound, channel, -worst, low, high);
      SCOPED_TRACE(std::string(sound) + " " + channel);
      EXPECT_LE(worst, -40.0);
      EXPECT_GE(low, 4.8);
      EXPECT_LE(high, 7.5);
    }
  }
  EXPECT_TRUE(in);
}

// The Vibraphone's damper: with the pedal up, a vibraphone's felt damper
// bar presses on every bar not held (Fletcher & Rossing, The Physics of
// Musical Instruments, 2nd ed., ch. 19), stopping a released note at once.
// No published release time was found: the figure held is the player's
// demand that a released note be gone within the next stroke of a phrase.
// Velocity 80, each note let go against the same note held, on each
// channel, 50-150 ms after the key-up:
// - with Room 0, the bar's own damping: F3 (the longest bar) let go at six
//   points of the tremolo's cycle (0.3 s and a sixth of a cycle, 30 ms,
//   apart), and every key above it to F6 in minor thirds at two (0.3 and
//   0.39 s, half a cycle apart), at least 19.5 dB down;
// - as shipped (its room and tremolo), F3 and B4 let go after 0.1, 0.2,
//   0.3, 0.5, 1 and 2 s, at least 10 dB down: what is heard is the room's
//   echo of the strike, which rings on past the damped bar as in a hall,
//   and whose share grows the longer the note was held.
// The tremolo's phase at the key-up moves the figures: dry, F3 lay 20.5 to
// 25.5 dB down over its cycle, A3 23.6 and 28.6 at its two points and every
// key above further (31 dB or more from D4); as shipped F3 lay 16.0 to 18.3 dB down on the
// left and 10.9 to 15.8 on the right over the release times, B4 20.1 to
// 23.3 and 19.1 to 21.8 (at clock offsets 0, 100, 117 and 131): F3 stands
// left of the middle and the room's tail after the damper in it, so the
// right holds less of the note and as much of the tail. Before, a note and its reference were struck one after the other
// in one instance, their strikes drawn apart by Variation and the tremolo
// at unrelated phases, let go at 0.3 s only: F3 dry 19.9 to 22.8 dB down
// over 105 states, and 18.7 at one of four release times 45 ms apart.
TEST_F(InstrumentBars, TheVibraphonesDamperStopsAReleasedNote) {
  constexpr size_t kAfter = kRate * 3 / 10;
  struct Case {
    const char* name;
    std::initializer_list<const char*> off;
    std::vector<int> keys;
    std::vector<double> releases;  // s
    double limit;
  };
  std::vector<int> above;
  for (int key = 56; key <= 89; key += 3) above.push_back(key);
  const Case cases[] = {
      {"Room 0", {"room"}, {53}, {0.3, 0.33, 0.36, 0.39, 0.42, 0.45}, -19.5},
      {"Room 0", {"room"}, kvf_test::sampledForThisBuild(above, 3), {0.3, 0.39}, -19.5},
      {"as shipped", {}, {53, 71}, {0.1, 0.2, 0.3, 0.5, 1.0, 2.0}, -10.0},
  };
  // Each note and its reference, the same note held as long as the note
  // let go and what follows it lasts, in one random state of their own (a
  // fresh instance with the clock held): the same strike (Variation) and
  // the same tremolo up to the key-up.
  std::string data, helds;
  int state = 0;
  for (const Case& c : cases)
    for (int key : c.keys)
      for (double release : c.releases) {
        const kvf_test::HeldClock clock(kvf_test::kFirstSecond + state++);
        const size_t held = static_cast<size_t>(release * kRate), frames = held + kAfter;
        for (bool let : {false, true}) {
          freshInstance();
          ASSERT_NO_FATAL_FAILURE(freshWith(kVibraphone, c.off));
          strike(key, 80, let ? held : frames, let ? kAfter : 0);
          data += channels();
        }
        helds += std::to_string(held) + ",";
      }
  const std::string program =
      "import sys, numpy as np\n"
      "rate, after = 44100, " + std::to_string(kAfter) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
      "at = 0\n"
      "for held in [" + helds + "]:\n"
      "    frames = held + after\n"
      "    kept, let = x[at:at + 4 * frames].reshape(2, 2, frames)\n"
      "    at += 4 * frames\n"
      "    w = slice(held + int(0.05 * rate), held + int(0.15 * rate))\n"
      "    rms = lambda y: np.sqrt(np.mean(y[w] ** 2))\n"
      "    print(' '.join(repr(20 * np.log10(rms(let[c]) / rms(kept[c]))) for c in (0, 1)))\n";
  std::istringstream in = figuresOf(program, data);
  for (const Case& c : cases)
    for (int key : c.keys)
      for (double release : c.releases) {
        double l = 0, r = 0;
        in >> l >> r;
        std::printf("Vibraphone key %d let go after %.3f s, %s: 50-150 ms after, left %+.1f dB, right %+.1f dB "
                    "against held\n", key, release, c.name, l, r);
        SCOPED_TRACE("key " + std::to_string(key) + " let go after " + std::to_string(release) + " s, " + c.name);
        EXPECT_LE(l, c.limit);
        EXPECT_LE(r, c.limit);
      }
  EXPECT_TRUE(in);
}
