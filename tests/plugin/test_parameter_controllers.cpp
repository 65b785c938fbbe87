#include "plugin/parameter_controllers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin/simple_parameter_storage.h"

namespace {

struct HostCall {
  AEffect* effect;
  int32_t opcode, index;
  intptr_t value;
  float opt;
  std::thread::id thread;
};
std::vector<HostCall> host_calls;

intptr_t fake_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void*, float opt) {
  host_calls.push_back({effect, opcode, index, value, opt, std::this_thread::get_id()});
  return 0;
}

// The plug-in as the controller sees it: its AEffect and the edit gestures,
// which it forwards to the host like the plug-in does.
struct FakeEffect : KvfPluginEffect {
  AEffect* getAeffect() override { return reinterpret_cast<AEffect*>(&marker); }
  bool beginEdit(int32_t index) override {
    fake_host(getAeffect(), audioMasterBeginEdit, index, 0, nullptr, 0);
    return true;
  }
  bool endEdit(int32_t index) override {
    fake_host(getAeffect(), audioMasterEndEdit, index, 0, nullptr, 0);
    return true;
  }
  int marker = 0;
};

// Normalised = plain / 10, as the plug-in's get-value conversion would give.
struct TenthStorage : SimpleParameterStorage {
  explicit TenthStorage(int n) : SimpleParameterStorage(n) {
    for (int i = 0; i < n; ++i) setAutomatable(i, true);
  }
  float getParameterNormalized(int index) override { return getStoredValue(index) / 10.0f; }
};

struct Listener : KvfParameterListener {
  void parameterChanged(int index, float value) override { seen.push_back({index, value}); }
  std::vector<std::pair<int, float>> seen;
};

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override { host_calls.clear(); }
  TenthStorage storage{6};
  FakeEffect effect;
  KvfVSTParameterController gui{&effect, fake_host, &storage, true};
  KvfVSTParameterController engine{&effect, fake_host, &storage, false};
};

} // namespace

TEST_F(Controllers, GuiSideAutomatesEngineSideStaysQuiet) {
  gui.setParameter(3, 5.0f);
  EXPECT_EQ(storage.getStoredValue(3), 5.0f);
  ASSERT_EQ(host_calls.size(), 1u);
  EXPECT_EQ(host_calls[0].opcode, audioMasterAutomate);
  EXPECT_EQ(host_calls[0].index, 3);
  EXPECT_EQ(host_calls[0].value, 0);
  EXPECT_EQ(host_calls[0].opt, 0.5f);
  EXPECT_EQ(host_calls[0].effect, effect.getAeffect());

  host_calls.clear();
  engine.setParameter(2, 7.0f);
  EXPECT_EQ(storage.getStoredValue(2), 7.0f);
  engine.beginParameterChange(2);
  engine.endParameterChange(2);
  EXPECT_TRUE(host_calls.empty());

  gui.beginParameterChange(2);
  gui.endParameterChange(2);
  ASSERT_EQ(host_calls.size(), 2u);
  EXPECT_EQ(host_calls[0].opcode, audioMasterBeginEdit);
  EXPECT_EQ(host_calls[1].opcode, audioMasterEndEdit);
  EXPECT_EQ(host_calls[1].index, 2);
}

TEST_F(Controllers, WhenTheHostIsNotTold) {
  gui.setParameter(1, 0.0f); // already stored: nothing at all
  EXPECT_TRUE(host_calls.empty());

  {
    ParameterNotificationGuard guard(&gui);
    ParameterNotificationGuard nested(&gui);
    gui.setParameter(1, 4.0f);
    gui.beginParameterChange(1);
  }
  EXPECT_EQ(storage.getStoredValue(1), 4.0f);
  EXPECT_TRUE(host_calls.empty());
  EXPECT_EQ(gui.suppressionCount.load(), 0);
  ParameterNotificationGuard null_guard(nullptr);

  storage.setAutomatable(0, false);
  gui.setParameter(0, 9.0f);
  gui.beginParameterChange(0);
  EXPECT_EQ(storage.getStoredValue(0), 9.0f);
  EXPECT_TRUE(host_calls.empty());

  gui.setParameter(6, 1.0f); // past the end
  gui.setParameter(-1, 1.0f);
  gui.beginParameterChange(6);
  EXPECT_TRUE(host_calls.empty());
  EXPECT_EQ(gui.getParameter(6), 0.0f);

  KvfVSTParameterController no_callback(&effect, nullptr, &storage, true);
  no_callback.setParameter(5, 3.0f);
  EXPECT_EQ(storage.getStoredValue(5), 3.0f);
  KvfVSTParameterController no_effect(nullptr, fake_host, &storage, true);
  no_effect.setParameter(5, 2.0f);
  no_effect.beginParameterChange(5);
  EXPECT_TRUE(host_calls.empty());
}

TEST_F(Controllers, SyncReportsChangesSinceLastLook) {
  Listener listener;
  gui.listener = &listener;
  gui.syncParameters();
  EXPECT_TRUE(listener.seen.empty());

  storage.setStoredValue(1, 0.5f); // the host changed 1 and 4
  storage.setStoredValue(4, 0.75f);
  gui.syncParameters();
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0], std::make_pair(1, 0.5f));
  EXPECT_EQ(listener.seen[1], std::make_pair(4, 0.75f));
  listener.seen.clear();
  gui.syncParameters();
  EXPECT_TRUE(listener.seen.empty());

  // Values this controller wrote or read itself are not reported back.
  gui.setParameter(2, 1.0f);
  storage.setStoredValue(3, 2.0f);
  EXPECT_EQ(gui.getParameter(3), 2.0f);
  gui.syncParameters();
  EXPECT_TRUE(listener.seen.empty());
  // The other controller's last-seen copy is its own.
  Listener engine_listener;
  engine.listener = &engine_listener;
  engine.syncParameters();
  ASSERT_EQ(engine_listener.seen.size(), 4u);
  EXPECT_EQ(engine_listener.seen[0].first, 1);
  EXPECT_EQ(engine_listener.seen[3].first, 4);

  gui.listener = nullptr;
  storage.setStoredValue(5, 8.0f);
  gui.syncParameters(); // no listener: nothing, and nothing remembered
  gui.listener = &listener;
  gui.syncParameters();
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0].first, 5);
}

// What the plug-in queues for the host reaches it only when sent: each
// queued value once, at the position worked out when it was queued (so the
// sender runs no conversion), even under a guard, and not when the stored
// value has moved since; the display update once per request.
TEST_F(Controllers, QueuedNewsReachesTheHostOnlyWhenSent) {
  storage.setStoredValue(1, 3.0f);
  storage.setStoredValue(2, 4.0f);
  storage.setStoredValue(4, 6.0f);
  storage.setAutomatable(5, false);
  {
    ParameterNotificationGuard guard(&engine);
    for (int i : {1, 2, 4, 5, 6, -1}) engine.queueHostValue(i);
    engine.queueDisplayUpdate();
  }
  storage.setStoredValue(2, 5.0f);  // moved since: the host hears of it its own way
  EXPECT_TRUE(host_calls.empty());

  engine.tellHostValues();
  ASSERT_EQ(host_calls.size(), 2u);
  for (const HostCall& call : host_calls) {
    EXPECT_EQ(call.opcode, audioMasterAutomate);
    EXPECT_EQ(call.effect, effect.getAeffect());
  }
  EXPECT_EQ(host_calls[0].index, 1);
  EXPECT_EQ(host_calls[0].opt, 0.3f);
  EXPECT_EQ(host_calls[1].index, 4);
  EXPECT_EQ(host_calls[1].opt, 0.6f);
  host_calls.clear();
  engine.tellHostValues();  // each once
  EXPECT_TRUE(host_calls.empty());

  engine.tellHostDisplay();
  ASSERT_EQ(host_calls.size(), 1u);
  EXPECT_EQ(host_calls[0].opcode, audioMasterUpdateDisplay);
  engine.tellHostDisplay();
  EXPECT_EQ(host_calls.size(), 1u);

  // The version counts every change of a stored value, and only those.
  const uint32_t version = engine.valuesVersion();
  storage.setStoredValue(1, 3.0f);
  EXPECT_EQ(engine.valuesVersion(), version);
  gui.setParameter(1, 3.5f);
  EXPECT_EQ(engine.valuesVersion(), version + 1);
}

// A link's moves go out inside an edit: its begin before the first value,
// its end after the block in which the parameter has had no move for
// kStillSeconds of frames, or at once when the edits are asked to end or a
// thread sends while the host runs no blocks, which begins no edit. A plain
// queued value (a program change's) opens no edit. With two threads sending
// at once, every link value sent after a block goes out inside its edit,
// and every edit that opens ends.
TEST_F(Controllers, LinkMovesAreEditsThatEndOnceStill) {
  constexpr double kRate = 1000.0;  // stillness: 200 frames
  const auto move = [&](int index, float plain) {
    storage.setStoredValue(index, plain);
    engine.queueHostPosition(index, plain, plain / 10.0f);
  };
  const auto calls = [&] {
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (const HostCall& call : host_calls) seen.push_back({call.opcode, call.index});
    host_calls.clear();
    return seen;
  };
  using Calls = std::vector<std::pair<int32_t, int32_t>>;
  const int32_t begin = audioMasterBeginEdit, automate = audioMasterAutomate, end = audioMasterEndEdit;

  move(1, 3.0f);
  storage.setStoredValue(2, 4.0f);
  engine.queueHostValue(2);
  engine.tellHostValuesAfterBlock(100, kRate);
  EXPECT_EQ(calls(), (Calls{{begin, 1}, {automate, 1}, {automate, 2}}));
  engine.tellHostValuesAfterBlock(100, kRate);  // still for 100 frames
  move(1, 3.5f);
  engine.tellHostValuesAfterBlock(100, kRate);
  EXPECT_EQ(calls(), (Calls{{automate, 1}}));
  engine.tellHostValuesAfterBlock(199, kRate);  // still since the end of the block that moved
  EXPECT_TRUE(calls().empty());
  engine.tellHostValuesAfterBlock(1, kRate);
  EXPECT_EQ(calls(), (Calls{{end, 1}}));
  engine.tellHostValuesAfterBlock(1000, kRate);
  EXPECT_TRUE(calls().empty());

  move(1, 4.0f);
  move(3, 5.0f);
  engine.queueEndEdits();
  engine.tellHostValuesAfterBlock(10, kRate);
  EXPECT_EQ(calls(), (Calls{{begin, 1}, {automate, 1}, {begin, 3}, {automate, 3}, {end, 1}, {end, 3}}));
  move(4, 6.0f);
  engine.tellHostValues();  // the host runs no blocks
  EXPECT_EQ(calls(), (Calls{{automate, 4}}));

  // One thread moves while two send.
  storage.setStoredValue(1, 1.0f);
  storage.setStoredValue(2, 1.0f);
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    while (!done.load()) {
      engine.tellHostValuesAfterBlock(64, kRate);
      blocks.fetch_add(1);
    }
  });
  const std::thread::id audioThread = audio.get_id();
  // The host's idle sends, or ends the open edits (as after 0.2 s without
  // blocks, or as it suspends), while the audio thread sends.
  std::thread idle([&] {
    for (int k = 0; !done.load(); ++k) {
      if (k % 3 == 0)
        engine.endOpenEdits(k % 2 == 0);
      else
        engine.tellHostValues();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  for (int k = 0; k < 20000; ++k) {
    engine.queueHostPosition(1 + k % 2, 1.0f, 0.1f);
    // Now and then a move waits for the audio thread's sending.
    for (const int b = blocks.load(); k % 500 == 0 && blocks.load() < b + 2;) std::this_thread::yield();
  }
  done.store(true);
  audio.join();
  idle.join();
  engine.tellHostValues();
  int open[6] = {}, fromBlocks = 0;
  for (const HostCall& call : host_calls) {
    if (call.opcode == begin) {
      EXPECT_EQ(open[call.index]++, 0) << call.index;
    } else if (call.opcode == end) {
      EXPECT_EQ(open[call.index]--, 1) << call.index;
    } else if (call.opcode == automate && call.thread == audioThread) {
      EXPECT_EQ(open[call.index], 1) << call.index;
      ++fromBlocks;
    }
  }
  host_calls.clear();
  for (int n : open) EXPECT_EQ(n, 0);
  EXPECT_GT(fromBlocks, 0);
}

// The editor's edits, sent through the engine side's controller: nothing
// reaches the host until a sending, which gives each parameter's begin and
// its latest value in that order, however the gestures fell between
// sendings, and its end once the parameter has been still for 0.2 s.
// Steps: b, v, e, an edit's begin, a value, its end on parameter 1; s, a
// sending after a block; w, a sending after the blocks of the stillness,
// which ends an edit whose gesture is over; x, the editor's controller
// goes; L, a link's move of parameter 1; T, a sending while the host runs
// no blocks, which begins no edit; h, the host sets parameter 1 (a lane it
// plays back): before the edit's begin reached it the editor's value stands
// and goes out, once the host knows the control touched the host's stands;
// E, the host suspends or closes the plug-in, which ends every open edit;
// l, the host idles with no block for the stillness, which ends the edits
// that wait for it.
TEST_F(Controllers, EditorEditsGoOutInOrderWhenSent) {
  constexpr float kHostValue = 99.0f;
  const struct {
    const char* steps;
    const char* heard;  // per sending, separated by '|'
    bool editorWins = false;  // after an 'h': the editor's last value is stored
  } cases[] = {
      {"bvvesw", "ba|e"},
      {"bvvess", "ba|"},              // the end waits for the stillness
      {"bsvsvesw", "b|a|a|e"},
      {"bvebvesw", "ba|e"},           // two drags between sendings: one edit
      {"bvsebvsesw", "ba|a||e"},      // a drag that begins again before its end was sent
      {"bvesbvesw", "ba|a|e"},        // two wheel notches within the stillness: one edit
      {"besw", "b|e"},                // a click that moved nothing
      {"vs", "a"},                    // a value outside an edit
      {"es", ""},                     // an end without its begin
      {"bbvsesesw", "ba|||e"},        // nested edits end with the outer one
      {"bvxsw", "ba|e"},              // the editor closes inside a drag
      {"bvsLesT", "ba|a|e"},          // the editor's and a link's edit are one at the host
      {"bveT", "a"},                  // no blocks: the value alone
      {"bvsTveT", "ba||ae"},          // a drag begun after a block ends without blocks
      {"bvTvsvesw", "a|ba|a|e"},      // a drag begun without blocks begins once they run
      {"bvhesw", "ba|e", true},       // a lane played back over a click
      {"bvsvhesw", "ba||e"},          // the host's value inside a drag
      {"bvheT", ""},                  // no blocks: the host's value stands
      {"bvsE", "ba|e"},               // the host suspends inside a drag
      {"bvsEvsvesw", "ba|e|ba|a|e"},  // the drag goes on: a new edit once blocks run
      {"bvsLsE", "ba|a|e"},           // the editor's and a link's edit end as one
      {"bvsLslesw", "ba|a|||e"},      // the links' end leaves the drag's edit open
      {"bvesl", "ba|e"},              // a change, then no blocks: the idle ends it
      {"Lsl", "ba|e"},                // a link's edit ends without blocks
      {"El", "|"},                    // nothing open: nothing to end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    host_calls.clear();
    TenthStorage store{3};
    KvfVSTParameterController sender{&effect, fake_host, &store, false};
    auto* editor = new KvfVSTParameterController{&effect, fake_host, &store, true};
    editor->sendEditsThrough(&sender);
    float value = 1.0f;
    std::string heard;
    const auto take = [&] {
      for (const HostCall& call : host_calls) {
        heard += call.opcode == audioMasterBeginEdit ? 'b' : call.opcode == audioMasterEndEdit ? 'e' : 'a';
        EXPECT_EQ(call.index, 1);
        if (call.opcode == audioMasterAutomate) {
          EXPECT_EQ(call.opt, value / 10.0f);
        }
      }
      host_calls.clear();
    };
    bool first = true;
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
        case 'b': editor->beginParameterChange(1); break;
        case 'e': editor->endParameterChange(1); break;
        case 'v': editor->setParameter(1, value += 1.0f); break;
        case 'x': delete editor; editor = nullptr; break;
        case 'h': store.setStoredValue(1, kHostValue); break;
        case 'L':
          store.setStoredValue(1, value += 1.0f);
          sender.queueHostPosition(1, value, value / 10.0f);
          break;
        default:
          EXPECT_TRUE(host_calls.empty());  // only a sending tells the host
          if (!first) heard += '|';
          first = false;
          if (*step == 'T')
            sender.tellHostValues();
          else if (*step == 'E' || *step == 'l')
            sender.endOpenEdits(*step == 'E');
          else if (*step == 'w')
            sender.tellHostValuesAfterBlock(200, 1000.0);
          else
            sender.tellHostValuesAfterBlock(1, 1000.0);
          take();
      }
    }
    EXPECT_EQ(heard, c.heard);
    if (std::string(c.steps).find('h') != std::string::npos) {
      EXPECT_EQ(store.getStoredValue(1), c.editorWins ? value : kHostValue);
    }
    delete editor;
  }
}

// An editor dragging two controls while the audio thread sends after every
// block: every value goes out inside its edit, and every edit ends.
TEST_F(Controllers, EditorEditsStayWholeWhileTheAudioThreadSends) {
  engine.tellHostValues();
  host_calls.clear();
  gui.sendEditsThrough(&engine);
  std::atomic<bool> done{false}, playing{false};
  std::thread audio([&] {
    while (!done.load()) {
      engine.tellHostValuesAfterBlock(64, 44100.0);
      playing.store(true);
    }
  });
  while (!playing.load()) std::this_thread::yield();
  for (int k = 0; k < 20000; ++k) {
    const int index = 1 + k % 2;
    gui.beginParameterChange(index);
    gui.setParameter(index, static_cast<float>(k % 7));
    gui.setParameter(index, static_cast<float>(k % 5));
    gui.endParameterChange(index);
  }
  done.store(true);
  audio.join();
  // The last block's sending: what is still queued, inside its edits; then
  // the blocks of the stillness, which end them.
  engine.tellHostValuesAfterBlock(64, 44100.0);
  engine.tellHostValuesAfterBlock(44100 / 5, 44100.0);
  int open[6] = {}, begins = 0;
  for (const HostCall& call : host_calls) {
    if (call.opcode == audioMasterBeginEdit) {
      EXPECT_EQ(open[call.index]++, 0) << call.index;
      ++begins;
    } else if (call.opcode == audioMasterAutomate) {
      EXPECT_EQ(open[call.index], 1) << call.index;
    } else if (call.opcode == audioMasterEndEdit) {
      EXPECT_EQ(open[call.index]--, 1) << call.index;
    }
  }
  for (int n : open) EXPECT_EQ(n, 0);
  EXPECT_GT(begins, 0);
}

TEST(ControllersWithoutStorage, ReportAndAnswerZero) {
  host_calls.clear();
  FakeEffect effect;
  KvfVSTParameterController controller(&effect, fake_host, nullptr, true);
  testing::internal::CaptureStdout();
  controller.setParameter(0, 1.0f);
  EXPECT_EQ(controller.getParameter(0), 0.0f);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "ERROR: NO PARAMETERS!\nERROR: NO PARAMETERS!\n");
  controller.syncParameters();
  EXPECT_TRUE(host_calls.empty());

  SimpleParameterStorage empty;
  KvfVSTParameterController on_empty(&effect, fake_host, &empty, true);
  on_empty.setParameter(0, 1.0f);
  EXPECT_EQ(on_empty.getParameter(0), 0.0f);
}
