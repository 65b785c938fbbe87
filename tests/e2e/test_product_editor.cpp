// The product's own editor script through the engine library's entry point,
// with real mouse and key events: sections by group with every parameter
// once, values typed in the units of each kind, the wheel, fine drags and
// the reset each one host gesture, sent from the audio thread while blocks
// run, clicks that change nothing unheard by
// the host, host changes and state loads shown, the level meter and its
// clip lamp following what plays, and the picture of the body following the
// host's Type.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_product_editor.h"

using namespace e2e;

namespace {

// The host's edit calls since its log was cleared, display updates left out.
std::vector<VstHost::EditCall> editsOf(const VstHost& host) {
  std::vector<VstHost::EditCall> calls = host.editLog();
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const VstHost::EditCall& c) { return c.opcode == audioMasterUpdateDisplay; }),
              calls.end());
  return calls;
}

}  // namespace

TEST_F(ProductEditor, ShowsASectionPerGroupWithEveryParameterOnce) {
  const std::vector<ParameterDescription> described = productParameters();
  std::set<std::string> groups, headers;
  for (const ParameterDescription& p : described) groups.insert(p.group);
  std::map<int, int> widgetsOf;
  for (const Widget& w : widgets) {
    if (w.kind == "header") headers.insert(w.text);
    if (w.index) ++widgetsOf[w.index];
    // Everything lies inside the window.
    EXPECT_TRUE(w.r.x >= 0 && w.r.y >= 0 && w.r.x + w.r.w <= width && w.r.y + w.r.h <= height) << w.kind;
  }
  EXPECT_EQ(headers, groups);
  for (size_t i = 1; i <= described.size(); ++i) EXPECT_EQ(widgetsOf[static_cast<int>(i)], 1) << i;

  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  XWindowAttributes a{};
  XGetWindowAttributes(display, editor, &a);
  EXPECT_EQ(a.width, width);
  EXPECT_EQ(a.height, height);
  for (const Widget& w : widgets) {
    if (w.kind == "tile") {
      EXPECT_EQ(pixelAt(display, editor, w.r.x + 4, w.r.y + 4), kTile) << w.index;
    }
    if (w.kind == "choice") {
      // A choice shows its labels as segments, the stored one lit (grey
      // where the body ignores it: Kettle on the default Harmonic body).
      const std::string& key = described[w.index - 1].key;
      const int selected = static_cast<int>(std::lround(stored(key)));
      const unsigned long lit = key == "kettle" ? 0x696e7a : kAccent;
      for (size_t k = 0; k < w.segments.size(); ++k)
        EXPECT_EQ(pixelAt(display, editor, w.segments[k].x + 4, w.segments[k].y + 4),
                  static_cast<int>(k) + 1 == selected ? lit : kSegment)
            << w.index << " " << k;
    }
  }
  closeEditor();
}

TEST_F(ProductEditor, ValuesTypedInEachUnitReachTheStoredValue) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  // In the order typed: a number alone is in the unit the tile shows then
  // (Pitch Env Time shows 50.0 ms at first, Decay 1.00 s).
  const struct {
    const char* key;
    const char* text;
    double plain;
  } cases[] = {
      {"volume", "-12 dB", -12},         {"volume", "-20", -20},        {"pitch_env_time", "20", 0.02},
      {"pitch_env_time", "35 ms", 0.035}, {"pitch_env_time", "0.3 s", 0.3}, {"decay", "2.5", 2.5},
      {"decay", "800 ms", 0.8},           {"transpose", "7", 7},         {"transpose", "1 oct", 12},
      {"pitch_env", "0.5", 0.5},          {"pitch_env", "-6 st", -0.5},  {"tone", "-1.5", -1.5},
      {"damping", "25", 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " '" + c.text + "'");
    const Widget& w = widgetOf(c.key);
    idleFor(500);  // a fresh double click, not the third and fourth clicks of the last
    const Gestures before = gestures();
    ASSERT_TRUE(openField(w.r)) << "no text field opened";
    idleFor(100);
    // A key at a time, each once the one before it shows (a blank may
    // show as no more than the caret's move).
    for (char ch : std::string(c.text)) {
      const Image shown = image(w.r);
      type(std::string(1, ch));
      idleUntil([&] { return image(w.r) != shown; }, 2);
    }
    key(XK_Return);
    EXPECT_TRUE(idleUntil([&] { return std::fabs(stored(c.key) - c.plain) <= 1e-5 * std::fabs(c.plain) + 1e-6; }))
        << stored(c.key);
    // No blocks run here: the value reaches the host alone, from the
    // editor's idle (with blocks it comes inside an edit, see
    // GesturesReachTheHostFromTheAudioThreadWhileBlocksRun).
    EXPECT_TRUE(idleUntil([&] { return host.automationCount() > before.automations; }));
    idleFor(50);
    EXPECT_EQ(host.automationCount() - before.automations, 1);
    EXPECT_EQ(host.beginEditCount() - before.begins, 0);
    EXPECT_EQ(host.endEditCount() - before.ends, 0);
  }
  closeEditor();
}

TEST_F(ProductEditor, WheelFineDragResetAndChoiceEachStoreTheirValueAsOneGesture) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Widget& volume = widgetOf("volume");
  const Widget& choice = widgetOf("body");
  // Volume is linear over -60..6 dB (66 dB) from -6 dB; a wheel notch is a
  // hundredth of the range, a thousandth with Shift; 200 pixels of drag
  // sweep the range, 2000 with Shift.
  const struct {
    const char* what;
    const char* key;
    std::function<void()> act;
    double plain;
  } cases[] = {
      {"wheel up", "volume", [&] { wheel(volume.r.cx(), volume.r.cy(), true); }, -6 + 0.66},
      {"wheel down with Shift", "volume", [&] { wheel(volume.r.cx(), volume.r.cy(), false, XK_Shift_L); },
       -6 + 0.66 - 0.066},
      {"fine drag 100 pixels up", "volume",
       [&] { drag(volume.r.cx(), volume.r.cy(), -100, XK_Shift_L); }, -6 + 0.66 - 0.066 + 3.3},
      {"drag 40 pixels down", "volume", [&] { drag(volume.r.cx(), volume.r.cy(), 40); },
       -6 + 0.66 - 0.066 + 3.3 - 13.2},
      {"Ctrl-click", "volume", [&] { click(volume.r.cx(), volume.r.cy(), XK_Control_L); }, -6},
      {"wheel on whole semitones", "transpose",
       [&] { wheel(widgetOf("transpose").r.cx(), widgetOf("transpose").r.cy(), true); }, 1},
      {"wheel on a choice", "body", [&] { wheel(choice.r.cx(), choice.r.cy(), true); }, 2},
      {"click on a label", "body", [&] { click(choice.segments[5].cx(), choice.segments[5].cy()); }, 6},
      {"Ctrl-click on a choice", "body", [&] { click(choice.segments[2].cx(), choice.segments[2].cy(), XK_Control_L); },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    idleFor(500);  // presses this close together would count as a double click
    const Gestures before = gestures();
    c.act();
    EXPECT_TRUE(idleUntil([&] { return std::fabs(stored(c.key) - c.plain) < 1e-3; })) << stored(c.key);
    // No blocks run here: the values reach the host alone.
    EXPECT_TRUE(idleUntil([&] { return host.automationCount() > before.automations; }));
    idleFor(50);
    EXPECT_EQ(host.beginEditCount() - before.begins, 0);
    EXPECT_EQ(host.endEditCount() - before.ends, 0);
  }
  closeEditor();
}

// While the host runs blocks, the editor's gestures (a drag, the wheel, a
// typed value, the next sound) reach the host from its audio thread after a
// block, never from the thread that runs the editor (a host may be unable
// to take automation there), each as whole edits: per parameter its begin,
// its values, its end. A host that plays a lane back before each block
// until it hears the control touched (as a lane in Touch does) sets the old
// value over the editor's change before the edit's begin reaches it: the
// editor's value still reaches the host and stays. While the host runs no
// blocks, the editor's idle tells it the value after a short wait, alone:
// no edit begins on that thread.
TEST_F(ProductEditor, GesturesReachTheHostFromTheAudioThreadWhileBlocksRun) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Widget& volume = widgetOf("volume");
  const Widget& decay = widgetOf("decay");
  // The host's lane: the parameter it plays back (-1 none) and its value,
  // until the control is touched.
  const int32_t volumeIndex = volume.index - 1;
  std::atomic<int32_t> lane{-1};
  std::atomic<float> laneValue{0.0f};
  host.watchEditCalls([&](const VstHost::EditCall& call) {
    if (call.opcode == audioMasterBeginEdit && call.index == lane.load()) lane.store(-1);
  });
  std::atomic<bool> playing{true};
  std::thread audio([&] {
    std::vector<float> l(kBlock), r(kBlock);
    float* outputs[2] = {l.data(), r.data()};
    while (playing.load()) {
      const int32_t played = lane.load();
      if (played >= 0) host.effect()->setParameter(host.effect(), played, laneValue.load());
      host.effect()->processReplacing(host.effect(), nullptr, outputs, kBlock);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  });
  // The host's edit calls since the log was cleared: whole edits, each
  // from `thread`; how many values they held.
  const auto expectWholeEdits = [&](std::thread::id thread) {
    std::map<int32_t, int> open;
    int values = 0;
    for (const VstHost::EditCall& call : host.editLog()) {
      if (call.opcode == audioMasterUpdateDisplay) continue;
      EXPECT_EQ(call.thread, thread) << call.opcode << " " << call.index;
      if (call.opcode == audioMasterBeginEdit) {
        EXPECT_EQ(open[call.index]++, 0) << call.index;
      } else if (call.opcode == audioMasterAutomate) {
        EXPECT_EQ(open[call.index], 1) << call.index;
        ++values;
      } else if (call.opcode == audioMasterEndEdit) {
        EXPECT_EQ(open[call.index]--, 1) << call.index;
      }
    }
    for (const auto& [index, n] : open) EXPECT_EQ(n, 0) << index;
    return values;
  };
  const struct {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"drag", [&] { drag(volume.r.cx(), volume.r.cy(), -60); }},
      {"wheel", [&] { wheel(volume.r.cx(), volume.r.cy(), false); }},
      {"typed value", [&] {
         EXPECT_TRUE(openField(decay.r)) << "no text field opened";
         idleFor(100);
         type("2");
         key(XK_Return);
       }},
      {"next sound", [&] { click(soundSlot().next.cx(), soundSlot().next.cy()); }},
      {"wheel on a lane played back", [&] {
         laneValue.store(host.effect()->getParameter(host.effect(), volumeIndex));
         lane.store(volumeIndex);
         idleFor(50);  // the lane has been played
         wheel(volume.r.cx(), volume.r.cy(), true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    idleFor(500);
    host.clearEditLog();
    const Gestures before = gestures();
    c.act();
    EXPECT_TRUE(idleUntil([&] { return host.endEditCount() > before.ends && host.beginEditCount() == host.endEditCount(); }));
    idleFor(100);
    EXPECT_GE(expectWholeEdits(audio.get_id()), 1);
  }
  // The lane's wheel: its value went out and stays, above the lane's.
  const std::vector<VstHost::EditCall> laneCalls = editsOf(host);
  ASSERT_EQ(laneCalls.size(), 3u);
  EXPECT_EQ(laneCalls[1].index, volumeIndex);
  EXPECT_NEAR(host.effect()->getParameter(host.effect(), volumeIndex), laneCalls[1].value, 1e-6);
  EXPECT_GT(laneCalls[1].value, laneValue.load());
  playing.store(false);
  audio.join();
  host.watchEditCalls(nullptr);

  idleFor(100);
  host.clearEditLog();
  const Gestures before = gestures();
  wheel(volume.r.cx(), volume.r.cy(), true);
  EXPECT_TRUE(idleUntil([&] { return host.automationCount() > before.automations; }));
  idleFor(700);  // longer than the idle's wait: nothing more comes
  const std::vector<VstHost::EditCall> calls = editsOf(host);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, audioMasterAutomate);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  closeEditor();
}

TEST_F(ProductEditor, GesturesThatChangeNothingSendTheHostNothing) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Widget& volume = widgetOf("volume");
  const Widget& choice = widgetOf("body");
  const Widget& decay = widgetOf("decay");
  setParameter(indexOf.at("volume"), 1.0);  // at the top of its range
  idleFor(100);
  const Gestures before = gestures();
  const std::string state = chunk();
  click(decay.r.cx(), decay.r.cy());                                     // a click without a move
  click(choice.segments[0].cx(), choice.segments[0].cy());                   // the label already chosen
  click(decay.r.cx(), decay.r.cy(), XK_Control_L);                       // reset of a default value
  wheel(volume.r.cx(), volume.r.cy(), true);                             // up at the top
  doubleClick(decay.r.cx(), decay.r.cy());                               // the field left as it opened
  key(XK_Return);
  doubleClick(decay.r.cx(), decay.r.cy());                               // the shown value typed again
  type("1 s");
  key(XK_Return);
  idleFor(200);
  EXPECT_EQ(host.beginEditCount(), before.begins);
  EXPECT_EQ(host.endEditCount(), before.ends);
  EXPECT_EQ(host.automationCount(), before.automations);
  EXPECT_EQ(chunk(), state);
  closeEditor();
}

TEST_F(ProductEditor, ShowsHostChangesStateLoadsAndStoredValuesWhenOpened) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const int volume = indexOf.at("volume");
  // The tile within its rounded corners (whose smoothed edges may blend
  // with what lay there before).
  Rect tile = widgetOf("volume").r;
  tile = {tile.x + 4, tile.y + 4, tile.w - 8, tile.h - 8};
  const Image defaultShown = image(tile);

  // Host automation while the editor is open.
  setParameter(volume, (-43.5 + 60) / 66);
  const Image low = changed(tile, defaultShown);
  const std::string lowState = chunk();
  ASSERT_NE(lowState.find("volume=-43.5"), std::string::npos) << lowState;
  setParameter(volume, 1.0);
  const Image high = changed(tile, low);
  ASSERT_NE(low, high);

  // A state loaded while the editor is open.
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(lowState.size()), const_cast<char*>(lowState.data())), 0);
  EXPECT_TRUE(shows(tile, low));

  // Changed while the editor is closed: a new editor draws the stored value.
  closeEditor();
  setParameter(volume, 1.0);
  ASSERT_NO_FATAL_FAILURE(openEditor());
  EXPECT_TRUE(shows(tile, high));
  closeEditor();
}

TEST_F(ProductEditor, TheBodyPictureFollowsTheHostsType) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Rect picture = widgetOfKind("bodyPicture").r;
  const int typeIndex = indexOf.at("body");
  const Image harmonic = changed(picture, Image{});  // drawn once the editor stands
  setParameter(typeIndex, 5 / 7.0);                        // Plate
  const Image plate = changed(picture, harmonic);
  setParameter(typeIndex, 0.0);
  EXPECT_TRUE(shows(picture, harmonic));
  // Decay and Position from the host change it too.
  setParameter(indexOf.at("decay"), 0.9);
  const Image longer = changed(picture, harmonic);
  setParameter(indexOf.at("position"), 1.0);
  changed(picture, longer);
  EXPECT_NE(plate, harmonic);
  closeEditor();
}

TEST_F(ProductEditor, TheMeterFollowsWhatPlaysAndTheLampLightsWhenTheLimiterHoldsAChord) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Rect meter = widgetOfKind("meter").r;
  const Rect lamp = widgetOfKind("limitLamp").r;
  // The left bar's pixel at -40 dB on the meter's -60..6 dB scale.
  const int x40 = meter.x + static_cast<int>(std::lround((meter.w - 28) * 20.0 / 66.0)) - 1;
  const int barY = meter.y + 14;
  const int lampX = lamp.x + 7, lampY = lamp.y + 22;
  ASSERT_EQ(pixelAt(display, editor, x40, barY), kMeterBack);
  ASSERT_EQ(pixelAt(display, editor, lampX, lampY), kLampOff);
  auto barUp = [&] { return pixelAt(display, editor, x40, barY) != kMeterBack; };
  auto lampOn = [&] { return pixelAt(display, editor, lampX, lampY) == kLampOn; };
  // As a host plays with its editor open: 20 ms of blocks, then the
  // editor's idle, `frames` in all (the events in the first block), until
  // `condition` holds; then idles alone, 10 s at most. The editor takes
  // the peaks while the note plays, as in a host, rather than after a
  // long render in one go.
  auto playUntil = [&](size_t frames, VstEvents* events, const std::function<bool()>& condition) {
    const size_t step = kRate / 50;
    for (size_t done = 0; done < frames; done += step) {
      render(std::min(step, frames - done), done == 0 ? events : nullptr);
      host.dispatch(effEditIdle);
      XSync(display, False);
      if (condition && condition()) return true;
    }
    return condition && idleUntil(condition, 10);
  };

  // A note: the bar goes up while it plays, the lamp stays out.
  EventBlock<1> on;
  on.add(0, 0x90, 60, 100);
  EXPECT_TRUE(playUntil(kRate / 4, on.get(), barUp));
  EventBlock<1> off;
  off.add(0, 0x80, 60, 0);
  playUntil(kRate, off.get(), nullptr);
  EXPECT_FALSE(lampOn());
  // Silence: it falls back.
  render(kRate);
  EXPECT_TRUE(idleUntil([&] { return !barUp(); }, 10));

  // A loud chord at the top of Volume: the output's limiter holds its
  // peaks down.
  setParameter(indexOf.at("volume"), 1.0);
  EventBlock<6> chord;
  for (int k = 0; k < 6; ++k) chord.add(0, 0x90, 48 + 4 * k, 127);
  EXPECT_TRUE(playUntil(kRate / 2, chord.get(), lampOn));
  // A click puts it out, once the chord and its release have been shown
  // (the bar back down: no peak of them is still on its way).
  EventBlock<6> release;
  for (int k = 0; k < 6; ++k) release.add(0, 0x80, 48 + 4 * k, 0);
  playUntil(kRate, release.get(), nullptr);
  playUntil(kRate, nullptr, nullptr);
  ASSERT_TRUE(idleUntil([&] { return !barUp(); }, 10));
  EXPECT_TRUE(lampOn());
  click(lampX, lampY);
  EXPECT_TRUE(idleUntil([&] { return !lampOn(); }, 10));
  closeEditor();
}

// Not a check: with KVF_EDITOR_PICTURE naming a file, the editor as it opens
// is written there as a PNG picture (the player's guide shows it).
TEST_F(ProductEditor, SavesAPictureWhenAsked) {
  const char* path = std::getenv("KVF_EDITOR_PICTURE");
  if (!path || !*path) GTEST_SKIP() << "KVF_EDITOR_PICTURE names no file";
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  // A note playing, for the meter.
  EventBlock<1> on;
  on.add(0, 0x90, 60, 100);
  render(kRate / 10, on.get());
  idleFor(500);
  EXPECT_TRUE(saveWindowPng(display, editor, path)) << path;
  closeEditor();
}

// The sound menu: a sound chosen from the list sets each value that differs
// from the current one in a gesture of its own, and the same sound again
// sends nothing; the arrows step through the list; Save keeps the values
// under a typed name as a file of the player's own, listed and deleted
// there; a file that is no sound says why in red and changes nothing.
// (test_product_editor_menu.cpp has the list's scrolling, keys and undo.)
TEST_F(ProductEditor, TheSoundMenuChoosesSavesAndDeletes) {
  kvf_test::TempFolder home;
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};
  const std::string folder = home.path() + "/Orrenhall/Zelphar 2/Sounds";
  home.write("Orrenhall/Zelphar 2/Sounds/Broken.txt", "Zelphar 2 state 2\nvolume=loud\n");

  // How many values of the second factory sound differ from the defaults,
  // and the names of the second and third, from the product's scripts.
  lua_State* L = productScriptState(
      "local library = require 'sound_library'\n"
      "local a, b, n = library.defaults(), library.valuesOf(library.factory[2]), 0\n"
      "for i = 1, #a do if library.toFloat(a[i]) ~= library.toFloat(b[i]) then n = n + 1 end end\n"
      "return n, library.factory[2].name, library.factory[3].name\n");
  ASSERT_NE(L, nullptr);
  const int differing = static_cast<int>(lua_tointeger(L, -3));
  const std::string second = lua_tostring(L, -2), third = lua_tostring(L, -1);
  lua_close(L);
  ASSERT_GT(differing, 0);

  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const SoundSlot parts = soundSlot();
  const Rect &slot = parts.slot, &name = parts.name, &next = parts.next, &save = parts.save;
  auto choose = [&](const std::string& sound) { ASSERT_NO_FATAL_FAILURE(chooseSoundNamed(sound)); };
  auto names = [&](const std::string& sound) { return namesSound(sound); };

  Gestures before = gestures();
  host.clearEditLog();
  choose(second);
  ASSERT_TRUE(names(second)) << chunk();
  // No blocks run here: each changed value once, alone (inside edits while
  // blocks run, see GesturesReachTheHostFromTheAudioThreadWhileBlocksRun).
  EXPECT_TRUE(idleUntil([&] { return host.automationCount() == before.automations + differing; }));
  idleFor(100);
  EXPECT_EQ(host.beginEditCount(), before.begins);
  EXPECT_EQ(host.endEditCount(), before.ends);
  const std::vector<VstHost::EditCall> log = host.editLog();
  ASSERT_EQ(log.size(), static_cast<size_t>(differing));
  std::set<int32_t> indices;
  std::printf("the host's edit calls for \"%s\":\n", second.c_str());
  for (const VstHost::EditCall& c : log) {
    EXPECT_EQ(c.opcode, audioMasterAutomate);
    EXPECT_TRUE(indices.insert(c.index).second) << c.index;
    std::printf("  automate %d %f\n", c.index, c.value);
  }
  before = gestures();
  choose(second);
  idleFor(300);
  EXPECT_EQ(host.automationCount(), before.automations);
  EXPECT_EQ(host.beginEditCount(), before.begins);

  click(next.cx(), next.cy());
  ASSERT_TRUE(names(third)) << chunk();

  // Saved under a typed name, chosen from the list, deleted there.
  click(save.cx(), save.cy());
  idleFor(100);
  type("My Sound");
  key(XK_Return);
  ASSERT_TRUE(idleUntil([&] { return std::filesystem::exists(folder + "/My Sound.txt"); }));
  ASSERT_TRUE(names("My Sound")) << chunk();
  choose(second);
  ASSERT_TRUE(names(second));
  choose("My Sound");
  ASSERT_TRUE(names("My Sound")) << chunk();
  click(name.cx(), name.cy());
  ASSERT_TRUE(idleUntil([&] { return soundListOpen(); }));
  type("My Sound");
  key(XK_Delete);
  EXPECT_TRUE(idleUntil([&] { return !std::filesystem::exists(folder + "/My Sound.txt"); }));
  key(XK_Escape);

  // The broken file: why, in red (below the name's box when it is chosen,
  // in the list's footer when the list shows it as a file that cannot be
  // used), and nothing set.
  before = gestures();
  const std::string state = chunk();
  choose("Broken");
  const Rect inner = parts.nameText();
  const Rect below{slot.x, slot.y + slot.h, 460, height - slot.h};
  EXPECT_TRUE(idleUntil([&] {
    for (const Rect& r : {inner, below})
      for (unsigned long p : image(r).pixels)
        if (p == kErrorText) return true;
    return false;
  }));
  EXPECT_EQ(host.automationCount(), before.automations);
  EXPECT_EQ(chunk(), state);
  closeEditor();
}
