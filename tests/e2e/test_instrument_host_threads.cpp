// Which thread tells the host what the instrument did on its own, through
// the plug-in's entry point: the values a MIDI program change moved reach
// the host as automation from the audio thread after a block (live or
// offline, editor open or not), or from the editor's idle on the host's GUI
// thread while the host runs no blocks; a display update only from the
// editor's idle, and a state load's from the thread that loaded it. None
// comes from a thread of the plug-in's own, and none while the plug-in holds
// a lock of its own: the host here guards its calls with one lock, as some
// hosts do, and would stall on such a call.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_editor_window.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/host_thread.h"

using namespace e2e;

namespace {

using kvf_test::HostThread;

// A host that guards its own calls with one lock: the thread that saves
// the project holds it around effGetChunk and the parameter texts, and the
// handler of the plug-in's calls takes it. At each call of the plug-in's
// that thread takes the lock and asks the plug-in for its chunk first, and
// the handler then waits for the lock. A plug-in that calls the host while
// it holds the lock that effGetChunk needs never gets it: the wait ends
// after kStall, counted as a stall (and the host stops asking).
class LockingHost {
 public:
  static constexpr std::chrono::seconds kStall{10};

  explicit LockingHost(VstHost& host) : host_(host) {
    host_.watchEditCalls([this](const VstHost::EditCall& call) { onCall(call); });
  }
  ~LockingHost() { host_.watchEditCalls(nullptr); }
  int stalls() const { return stalls_.load(); }

 private:
  void onCall(const VstHost::EditCall& call) {
    if (stalls_.load() > 0) return;
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    std::future<void> saved = saver_.post([this, &holding, index = call.index] {
      std::lock_guard<std::timed_mutex> guard(lock_);
      holding.set_value();
      void* data = nullptr;
      host_.dispatch(effGetChunk, 0, 0, &data);
      char text[64] = {};
      host_.dispatch(effGetParamDisplay, index, 0, text);
    });
    held.wait();
    if (!lock_.try_lock_for(kStall)) {
      ++stalls_;  // the saver finishes once the plug-in lets go
      return;
    }
    lock_.unlock();
    saved.wait();
  }

  VstHost& host_;
  std::timed_mutex lock_;
  std::atomic<int> stalls_{0};
  HostThread saver_;
};

// The values of a state text in parameter order (version and sound lines left out).
std::vector<std::string> valuesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line))
    if (line.rfind("sound=", 0) != 0) lines.push_back(line);
  return lines;
}

class InstrumentHostThreads : public InstrumentInstanceTest {
 protected:
  void TearDown() override {
    InstrumentInstanceTest::TearDown();
    host.unload();
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }
  // The editor opened in a window of the test's (this thread is the host's
  // GUI thread), idled until its window shows.
  void openEditor() {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server";
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1000, 700, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))), 1);
    for (int k = 0; k < 2000 && !viewableOnlyChild(display, parent); ++k) {
      host.dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(viewableOnlyChild(display, parent), 0u);
  }
  // A block of `frames` frames with program change `program` at frame 0 on
  // the audio thread; the parameters it moved (by the chunk once it names
  // the sound `name`).
  std::set<int> programChange(int program, const std::string& name, size_t frames = kBlock) {
    const std::vector<std::string> before = valuesOf(chunk());
    EventBlock<1> change;
    change.add(0, 0xC0, program, 0);
    audio.run([&] {
      left.clear();
      right.clear();
      render(frames, change.get());
    });
    const std::string state = chunkNaming(name);
    EXPECT_NE(state.find("\nsound=" + name + "\n"), std::string::npos) << state;
    const std::vector<std::string> after = valuesOf(state);
    EXPECT_EQ(after.size(), before.size());
    std::set<int> moved;
    for (size_t k = 0; k < after.size() && k < before.size(); ++k)
      if (after[k] != before[k]) moved.insert(static_cast<int>(k));
    return moved;
  }
  // Prints which threads made the host's calls: the audio thread, this
  // (the GUI) thread, another host thread, or one of the plug-in's own.
  void printThreads(const char* what, std::thread::id otherHostThread = {}) {
    std::map<std::string, int> count;
    for (const VstHost::EditCall& call : host.editLog()) {
      const std::thread::id t = call.thread;
      const char* who = t == audio.id() ? "audio" : t == std::this_thread::get_id() ? "GUI"
                        : t == otherHostThread ? "loading" : "plug-in's own";
      const char* what = call.opcode == audioMasterAutomate      ? "automate"
                         : call.opcode == audioMasterUpdateDisplay ? "update display"
                         : call.opcode == audioMasterBeginEdit     ? "begin edit"
                         : call.opcode == audioMasterEndEdit       ? "end edit"
                                                                   : "other";
      ++count[std::string(what) + " from the " + who + " thread"];
    }
    std::printf("%s:", what);
    for (const auto& [kind, n] : count) std::printf(" %d %s;", n, kind.c_str());
    std::printf("\n");
  }
  // The host was told exactly the moved values, each once, at the position
  // it reads back.
  void expectTold(const std::vector<VstHost::EditCall>& automations, std::set<int> moved) {
    EXPECT_EQ(automations.size(), moved.size());
    for (const VstHost::EditCall& call : automations) {
      EXPECT_EQ(moved.erase(call.index), 1u) << call.index;
      EXPECT_EQ(call.value, host.effect()->getParameter(host.effect(), call.index)) << call.index;
    }
  }
  // One block without events on the audio thread.
  void play() {
    audio.run([&] {
      left.clear();
      right.clear();
      render(kBlock);
    });
  }
  void closeEditor() {
    host.dispatch(effEditClose);
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    display = nullptr;
  }
  std::vector<VstHost::EditCall> callsOf(int32_t opcode) {
    std::vector<VstHost::EditCall> calls;
    for (const VstHost::EditCall& call : host.editLog())
      if (call.opcode == opcode) calls.push_back(call);
    return calls;
  }

  HostThread audio;
  Display* display = nullptr;
  Window parent = 0;
};

// Program Change 7 (the Gong) from the defaults, with the editor closed and
// open, live and offline: the host learns exactly the values that differ,
// each at the position it reads back, from the audio thread after a block,
// and never stalls. The display update the change asks for goes out only
// from the editor's idle.
TEST_F(InstrumentHostThreads, AProgramChangeReachesTheHostOnTheThreadItExpects) {
  const struct {
    const char* what;
    bool realtime, editor;
  } cases[] = {
      {"live, no editor", true, false},
      {"live, editor open", true, true},
      {"offline, no editor", false, false},
      {"offline, editor open", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(freshInstance());
    if (c.editor) {
      ASSERT_NO_FATAL_FAILURE(openEditor());
    }
    host.setRealtime(c.realtime);
    host.setRendering(!c.realtime);
    host.clearEditLog();
    const int displayUpdates = host.displayUpdateCount();
    LockingHost locking(host);

    const std::set<int> moved = programChange(7, "Gong");
    ASSERT_GT(moved.size(), 3u);
    // An offline render's block has told the host already; live, the news
    // goes out as the host goes on playing (and idling the editor).
    for (int k = 0; k < 4000 && callsOf(audioMasterAutomate).size() < moved.size(); ++k) {
      EXPECT_TRUE(c.realtime) << "the offline block did not tell the host";
      play();
      if (c.editor) host.dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<VstHost::EditCall> automations = callsOf(audioMasterAutomate);
    expectTold(automations, moved);
    for (const VstHost::EditCall& call : automations) EXPECT_EQ(call.thread, audio.id()) << call.index;
    if (c.editor) {
      for (int k = 0; k < 2000 && host.displayUpdateCount() == displayUpdates; ++k) {
        host.dispatch(effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(host.displayUpdateCount(), displayUpdates + 1);
    }
    printThreads(c.what);
    for (const VstHost::EditCall& call : callsOf(audioMasterUpdateDisplay))
      EXPECT_EQ(call.thread, std::this_thread::get_id());
    EXPECT_TRUE(callsOf(audioMasterBeginEdit).empty());
    EXPECT_EQ(locking.stalls(), 0);

    // The same program again moves nothing and tells the host nothing.
    host.clearEditLog();
    EXPECT_TRUE(programChange(7, "Gong").empty());
    for (int k = 0; k < 50; ++k) {
      if (c.editor) host.dispatch(effEditIdle);
      play();
    }
    EXPECT_TRUE(callsOf(audioMasterAutomate).empty());

    if (c.editor) closeEditor();
    host.setRendering(false);
    host.setRealtime(false);
  }
}

// With the editor open and the host running no blocks, the editor's idle
// on the host's GUI thread tells it the values. (The values queued before
// the program change's block ends go out from the audio thread then: the
// block is short so that the controller mostly queues them after it, and
// the program changes again until it has.)
TEST_F(InstrumentHostThreads, WhileTheHostRunsNoBlocksTheEditorIdleTellsIt) {
  ASSERT_NO_FATAL_FAILURE(freshInstance());
  ASSERT_NO_FATAL_FAILURE(openEditor());
  host.setRealtime(true);
  LockingHost locking(host);
  bool idleTold = false;
  for (int attempt = 0; attempt < 20 && !idleTold; ++attempt) {
    host.clearEditLog();
    const bool gong = attempt % 2 == 0;
    const std::set<int> moved = programChange(gong ? 7 : 8, gong ? "Gong" : "Bell Plate", 16);
    const size_t byTheBlock = callsOf(audioMasterAutomate).size();
    for (int k = 0; k < 4000 && callsOf(audioMasterAutomate).size() < moved.size(); ++k) {
      host.dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<VstHost::EditCall> automations = callsOf(audioMasterAutomate);
    expectTold(automations, moved);
    for (size_t k = 0; k < automations.size(); ++k)
      EXPECT_EQ(automations[k].thread, k < byTheBlock ? audio.id() : std::this_thread::get_id()) << k;
    idleTold = automations.size() > byTheBlock;
    if (idleTold) printThreads("live, editor open, no blocks");
  }
  EXPECT_TRUE(idleTold);
  EXPECT_EQ(locking.stalls(), 0);
  closeEditor();
  host.setRealtime(false);
}

// A controller tied to Room by a link, moved in runs: each run reaches the
// host as one edit, audioMasterBeginEdit before its first value and
// audioMasterEndEdit after its last, from the audio thread after its
// blocks; a pause shorter than the links' stillness (0.2 s of frames) stays
// inside the edit, a longer one ends it, and the next run is a new edit.
// While the host runs no blocks with the editor open, the editor's idle
// ends the edit on the host's GUI thread. No call comes while the plug-in
// holds a lock of its own.
TEST_F(InstrumentHostThreads, ALinkedControllersRunIsOneEditOnTheThreadsOfItsValues) {
  const struct {
    const char* what;
    bool blocksGoOn;  // after each run; else the editor is open and the host stops
  } cases[] = {{"blocks go on", true}, {"no blocks, editor open", false}};
  const std::vector<ParameterDescription> described = productParameters();
  int room = -1;
  for (size_t i = 0; i < described.size(); ++i)
    if (described[i].key == "room") room = static_cast<int>(i);
  ASSERT_GE(room, 0);
  // 0.2 s at kRate in blocks of kBlock: a pause of `short` blocks stays in
  // the edit, one of `still` blocks ends it.
  const int stillBlocks = (kRate / 5 + kBlock - 1) / kBlock, shortPause = stillBlocks / 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(freshInstance());
    if (!c.blocksGoOn) {
      ASSERT_NO_FATAL_FAILURE(openEditor());
    }
    host.setRealtime(true);
    const std::string state = chunk() + "midi_link=room 74\n";
    ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())), 0);
    ASSERT_NE(chunk().find("\nmidi_link=room 74\n"), std::string::npos);
    host.clearEditLog();
    LockingHost locking(host);
    int value = 10;
    const auto move = [&](int blocks) {
      for (int k = 0; k < blocks; ++k) {
        EventBlock<1> cc;
        cc.add(0, 0xB0, 74, value++);
        audio.run([&] { render(kBlock, cc.get()); });
      }
    };
    const auto still = [&](int blocks) {
      for (int k = 0; k < blocks; ++k) play();
    };
    const auto editCalls = [&] {
      std::vector<VstHost::EditCall> calls = host.editLog();
      std::vector<VstHost::EditCall> mine;
      for (const VstHost::EditCall& call : calls)
        if (call.index == room && call.opcode != audioMasterUpdateDisplay) mine.push_back(call);
      return mine;
    };
    // The host stops: no blocks until the editor's idle has ended the edit.
    const auto stopAndIdle = [&] {
      for (int k = 0; k < 4000 && (editCalls().empty() || editCalls().back().opcode != audioMasterEndEdit); ++k) {
        host.dispatch(effEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    // Two runs of 12 moves, the first with a short pause inside.
    for (int run = 0; run < 2; ++run) {
      move(6);
      still(shortPause);
      move(6);
      if (c.blocksGoOn) {
        still(stillBlocks - 2);
        ASSERT_FALSE(editCalls().empty());
        EXPECT_NE(editCalls().back().opcode, audioMasterEndEdit) << "ended before the controller was still";
        still(2);
      } else {
        stopAndIdle();
      }
    }
    const std::vector<VstHost::EditCall> calls = editCalls();
    ASSERT_EQ(calls.size(), 2u * (1 + 12 + 1));
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      const VstHost::EditCall* edit = &calls[static_cast<size_t>(run) * 14];
      EXPECT_EQ(edit[0].opcode, audioMasterBeginEdit);
      for (int k = 1; k <= 12; ++k) {
        EXPECT_EQ(edit[k].opcode, audioMasterAutomate) << k;
        EXPECT_EQ(edit[k].thread, audio.id()) << k;
      }
      EXPECT_EQ(edit[0].thread, audio.id());
      EXPECT_EQ(edit[13].opcode, audioMasterEndEdit);
      EXPECT_EQ(edit[13].thread, c.blocksGoOn ? audio.id() : std::this_thread::get_id());
    }
    EXPECT_EQ(host.effect()->getParameter(host.effect(), room), calls[26].value);
    printThreads(c.what);
    EXPECT_EQ(locking.stalls(), 0);
    // Nothing more: the edits are over.
    host.clearEditLog();
    still(stillBlocks * 2);
    EXPECT_TRUE(editCalls().empty());
    if (!c.blocksGoOn) closeEditor();
    host.setRealtime(false);
  }
}

// A learned controller's run, then the host stops running blocks at once
// (within the links' stillness), no editor open: the edit still ends, on
// the thread of the host's call that ends it. The host idles the plug-in
// (its end comes once no block has come for 0.2 s), suspends it, or closes
// it, each without a call before. Every begin has its end, and nothing
// more comes.
TEST_F(InstrumentHostThreads, ALearnedRunsEditEndsWhenTheHostStopsRunningBlocks) {
  enum class Stop { idle, suspend, close };
  const struct {
    const char* what;
    Stop stop;
  } cases[] = {{"idle, no editor", Stop::idle}, {"suspend", Stop::suspend}, {"close", Stop::close}};
  const std::vector<ParameterDescription> described = productParameters();
  int room = -1;
  for (size_t i = 0; i < described.size(); ++i)
    if (described[i].key == "room") room = static_cast<int>(i);
  ASSERT_GE(room, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(freshInstance());
    host.setRealtime(true);
    const std::string state = chunk() + "midi_link=room 74\n";
    ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())), 0);
    host.clearEditLog();
    const auto count = [&](int32_t opcode) {
      int n = 0;
      for (const VstHost::EditCall& call : host.editLog()) n += call.index == room && call.opcode == opcode;
      return n;
    };
    std::chrono::steady_clock::time_point lastBlock;
    for (int k = 0; k < 12; ++k) {
      EventBlock<1> cc;
      cc.add(0, 0xB0, 74, 20 + k);
      lastBlock = std::chrono::steady_clock::now();
      audio.run([&] { render(kBlock, cc.get()); });
    }
    ASSERT_EQ(count(audioMasterBeginEdit), 1);
    ASSERT_EQ(count(audioMasterEndEdit), 0);
    switch (c.stop) {
      case Stop::idle:
        for (int k = 0; k < 2000 && count(audioMasterEndEdit) == 0; ++k) {
          host.dispatch(effEditIdle);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - lastBlock).count(), 0.2)
            << "ended before the host had run no block for the links' stillness";
        break;
      case Stop::suspend:
        host.dispatch(effMainsChanged, 0, 0);
        break;
      case Stop::close:
        host.unload();
        break;
    }
    const int begins = count(audioMasterBeginEdit), ends = count(audioMasterEndEdit);
    std::printf("%s: %d begin, %d end\n", c.what, begins, ends);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    const std::vector<VstHost::EditCall> calls = host.editLog();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
    EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
    if (c.stop != Stop::close) {
      // The host goes on (a suspended plug-in resumed): nothing more.
      if (c.stop == Stop::suspend) host.dispatch(effMainsChanged, 0, 1);
      for (int k = 0; k < 30; ++k) {
        play();
        host.dispatch(effEditIdle);
      }
      EXPECT_EQ(host.editLog().size(), calls.size());
    }
    host.setRealtime(false);
  }
}

// A state loaded on a host thread: the display update it asks for comes
// from that thread, within effSetChunk and after the plug-in's lock is
// free again; no value goes out as automation.
TEST_F(InstrumentHostThreads, AStateLoadAsksForTheDisplayOnTheLoadingThread) {
  freshInstance();
  host.setRealtime(true);
  const std::string text = "Zelphar 2 state 2\nsound=Bell Plate\n";
  HostThread loader;
  host.clearEditLog();
  LockingHost locking(host);
  loader.run([&] { host.dispatch(effSetChunk, 0, static_cast<intptr_t>(text.size()), const_cast<char*>(text.data())); });
  printThreads("state load", loader.id());
  const std::vector<VstHost::EditCall> calls = host.editLog();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, audioMasterUpdateDisplay);
  EXPECT_EQ(calls[0].thread, loader.id());
  EXPECT_EQ(locking.stalls(), 0);
  for (int k = 0; k < 20; ++k) play();
  EXPECT_EQ(host.editLog().size(), 1u);
}

}  // namespace

namespace {

// A host that saves at every point of a thread's life as it quits (see
// tests/e2e/quitting_host): each save gives the whole state, the same twice
// in a row, and the process ends normally, having closed the plug-in from
// its global object's destructor.
TEST(QuittingHost, SavesAfterEachThreadsOwnCleanupAndAtTheProcesssExit) {
  LibraryEnvironment environment;
  const std::string host = std::string(KVF_BINARY_DIR) + "/tests/kvf_quitting_host";
  const kvf_test::CommandResult run = kvf_test::run_command(kvf_test::quoted(host) + " " +
                                                            kvf_test::quoted(libraryPath()) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  std::istringstream out(run.out);
  std::vector<std::string> saves;
  for (std::string line; std::getline(out, line);) {
    char where[32] = {}, same[16] = {};
    size_t bytes = 0;
    if (line != "closed" && std::sscanf(line.c_str(), "%31s %zu %15s", where, &bytes, same) == 3) {
      EXPECT_GT(bytes, 100u) << line;
      EXPECT_STREQ(same, "same") << line;
      saves.push_back(where);
    } else {
      saves.push_back(line);
    }
  }
  EXPECT_EQ(saves, (std::vector<std::string>{"thread", "thread_local", "key-before", "key-after", "main", "atexit",
                                             "global", "closed"}))
      << run.out;
}

}  // namespace
