#include "plugin/gui_rings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "lua/lua_state.h"

namespace {

struct Recorder : KvfGUIMessageListener {
  void dispatchGUIMessage(const void* bytes, int length) override {
    messages.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  std::vector<std::string> messages;
};

void send_text(KvfGUICommunicationInterface& end, const std::string& message) {
  end.send(message.data(), static_cast<unsigned>(message.size()));
}

// Both ends on one pair of rings, as while the editor is open.
class RingEnds : public ::testing::Test {
 protected:
  GuiMessageRings rings;
  KvfSimpleGUICommunicationForSynth synth{&rings};
  KvfSimpleGUICommunicationForGUI gui{&rings};
};

} // namespace

TEST_F(RingEnds, MessagesKeepTheirBytesAndOrder) {
  Recorder at_gui, at_synth;
  gui.listener = &at_gui;
  synth.listener = &at_synth;

  EXPECT_FALSE(gui.hasIncoming());
  send_text(synth, std::string("ab\0cd", 5));
  send_text(synth, "second");
  send_text(synth, "third");
  EXPECT_TRUE(gui.hasIncoming());
  EXPECT_FALSE(synth.hasIncoming()); // the other direction is untouched
  gui.dispatchIncoming();
  ASSERT_EQ(at_gui.messages.size(), 3u);
  EXPECT_EQ(at_gui.messages[0], std::string("ab\0cd", 5));
  EXPECT_EQ(at_gui.messages[1], "second");
  EXPECT_EQ(at_gui.messages[2], "third");
  EXPECT_FALSE(gui.hasIncoming());
  gui.dispatchIncoming();
  EXPECT_EQ(at_gui.messages.size(), 3u);

  send_text(gui, "to the engine");
  synth.dispatchIncoming();
  ASSERT_EQ(at_synth.messages.size(), 1u);
  EXPECT_EQ(at_synth.messages[0], "to the engine");
}

TEST_F(RingEnds, EmptyMessagesAreIgnored) {
  synth.send("abc", 0);
  synth.send(nullptr, 3);
  EXPECT_EQ(rings.synthToGui.writeIndex.load(), 0);
  EXPECT_FALSE(gui.hasIncoming());
}

TEST(GuiRings, LateEndAndNoListener) {
  GuiMessageRings rings;
  KvfSimpleGUICommunicationForSynth synth(&rings);
  send_text(synth, "before the editor opened");
  KvfSimpleGUICommunicationForGUI gui(&rings);
  EXPECT_FALSE(gui.hasIncoming());

  send_text(synth, "one");
  send_text(synth, "two");
  EXPECT_TRUE(gui.hasIncoming());
  gui.dispatchIncoming(); // no listener: skipped
  EXPECT_FALSE(gui.hasIncoming());
  Recorder recorder;
  gui.listener = &recorder;
  gui.dispatchIncoming();
  EXPECT_TRUE(recorder.messages.empty());
  send_text(synth, "three");
  gui.dispatchIncoming();
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0], "three");
}

TEST_F(RingEnds, FullRingDropsNewMessages) {
  Recorder recorder;
  gui.listener = &recorder;
  for (int i = 0; i < 1025; ++i) send_text(synth, "m" + std::to_string(i));
  EXPECT_EQ(rings.synthToGui.pending(), 1023);
  EXPECT_EQ(rings.synthToGui.dropped.load(), 2u);
  EXPECT_TRUE(gui.hasIncoming());
  gui.dispatchIncoming();
  ASSERT_EQ(recorder.messages.size(), 1023u); // the oldest, none overwritten
  for (int i = 0; i < 1023; ++i) ASSERT_EQ(recorder.messages[i], "m" + std::to_string(i));
  EXPECT_EQ(rings.synthToGui.pending(), 0);

  // Room again after reading; the ring keeps working across the wrap.
  recorder.messages.clear();
  for (int i = 0; i < 1500; ++i) {
    send_text(synth, "n" + std::to_string(i));
    if (i % 700 == 699) gui.dispatchIncoming();
  }
  gui.dispatchIncoming();
  ASSERT_EQ(recorder.messages.size(), 1500u);
  EXPECT_EQ(recorder.messages.back(), "n1499");
  EXPECT_EQ(rings.synthToGui.dropped.load(), 2u);
}

TEST(GuiRings, WithoutAReaderNothingIsHeldBack) {
  GuiMessageRings rings;
  KvfSimpleGUICommunicationForSynth synth(&rings);
  for (int i = 0; i < 3000; ++i) send_text(synth, "unread");
  EXPECT_EQ(rings.synthToGui.dropped.load(), 0u);
  {
    KvfSimpleGUICommunicationForGUI gui(&rings);
    Recorder recorder;
    gui.listener = &recorder;
    EXPECT_FALSE(gui.hasIncoming());
    send_text(synth, "fresh");
    gui.dispatchIncoming();
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], "fresh");
  }
  // The editor closed: the engine side may write freely again.
  for (int i = 0; i < 2000; ++i) send_text(synth, "unread");
  EXPECT_EQ(rings.synthToGui.dropped.load(), 0u);
}

TEST_F(RingEnds, ListenerMaySendWhileDispatching) {
  struct Echo : KvfGUIMessageListener {
    KvfGUICommunicationInterface* back = nullptr;
    void dispatchGUIMessage(const void* bytes, int length) override {
      back->send(static_cast<const char*>(bytes), static_cast<unsigned>(length));
    }
  } echo;
  echo.back = &gui;
  gui.listener = &echo;
  Recorder at_synth;
  synth.listener = &at_synth;
  send_text(synth, "ping");
  gui.dispatchIncoming();
  synth.dispatchIncoming();
  ASSERT_EQ(at_synth.messages.size(), 1u);
  EXPECT_EQ(at_synth.messages[0], "ping");
}

TEST_F(RingEnds, ConcurrentWriterAndReader) {
  struct Checker : KvfGUIMessageListener {
    long next = 0;
    long received = 0;
    bool ordered = true;
    void dispatchGUIMessage(const void* bytes, int length) override {
      std::string text(static_cast<const char*>(bytes), static_cast<size_t>(length));
      long n = std::stol(text.substr(0, text.find(':')));
      if (n < next || text != std::to_string(n) + ":" + std::string(n % 50, 'x')) ordered = false;
      next = n + 1;
      ++received;
    }
  } checker;
  gui.listener = &checker;
  const long total = 100000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (long i = 0; i < total; ++i) send_text(synth, std::to_string(i) + ":" + std::string(i % 50, 'x'));
    done = true;
  });
  while (!done) gui.dispatchIncoming();
  writer.join();
  gui.dispatchIncoming();
  EXPECT_TRUE(checker.ordered);
  EXPECT_EQ(checker.received + static_cast<long>(rings.synthToGui.dropped.load()), total);
  EXPECT_GT(checker.received, 0);
}

namespace {

class ScriptAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_state_new(nullptr);
    lua_prepare_environment(L, nullptr, nullptr);
    lock = critical_section_new();
    lua_run_string(L,
                   "received = {} callbacks = { dispatchGUIMessage = function(m) "
                   "received[#received + 1] = m if m == 'fail' then error('script trouble') end end }",
                   0);
  }
  void TearDown() override {
    lua_state_close(L);
    critical_section_free(lock);
  }
  std::string eval(const char* code) {
    lua_run_string(L, code, 1);
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    std::string out(s ? s : "", s ? n : 0);
    lua_pop(L, 1);
    return out;
  }
  lua_State* L = nullptr;
  t_lock lock = nullptr;
  GuiMessageRings rings;
};

} // namespace

TEST_F(ScriptAccess, EngineScriptSendsAndReceives) {
  KvfSimpleGUICommunicationForSynth synth(&rings);
  KvfSimpleGUICommunicationForGUI gui(&rings);
  synth.registerLuaAccess(L, lock);
  ASSERT_NE(synth.listener, nullptr);
  lua_getfield(L, LUA_REGISTRYINDEX, "KvfGUICommunicationInterface");
  EXPECT_EQ(lua_touserdata(L, -1), static_cast<KvfGUICommunicationInterface*>(&synth));
  lua_getfield(L, LUA_REGISTRYINDEX, "KvfGUIMessageListener");
  EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(synth.listener));
  lua_pop(L, 2);

  // GUI to engine: five bytes with a zero in the middle stay five bytes.
  send_text(gui, std::string("ab\0cd", 5));
  send_text(gui, "fail"); // the script's error is swallowed
  send_text(gui, "after");
  lua_pushinteger(L, 1);
  synth.dispatchIncoming();
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
  EXPECT_EQ(eval("return #received"), "3");
  EXPECT_EQ(eval("return #received[1] .. (received[1] == 'ab\\0cd' and 'same' or 'different')"), "5same");
  EXPECT_EQ(eval("return received[3]"), "after");
  EXPECT_TRUE(critical_section_try_enter(lock)); // released after each message
  critical_section_leave(lock);

  // Engine script to GUI.
  Recorder at_gui;
  gui.listener = &at_gui;
  lua_run_string(L, "kvfGUICommunicationInterface.send('x\\0y') kvfGUICommunicationInterface.send('') "
                    "kvfGUICommunicationInterface.send('a', 'b') kvfGUICommunicationInterface.send()", 0);
  gui.dispatchIncoming();
  ASSERT_EQ(at_gui.messages.size(), 1u);
  EXPECT_EQ(at_gui.messages[0], std::string("x\0y", 3));

  synth.unregisterLuaAccess(L);
  EXPECT_EQ(synth.listener, nullptr);
  lua_getfield(L, LUA_REGISTRYINDEX, "KvfGUIMessageListener");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  lua_run_string(L, "kvfGUICommunicationInterface.send('after unregister')", 0);
  gui.dispatchIncoming();
  EXPECT_EQ(at_gui.messages.size(), 1u);
}

TEST_F(ScriptAccess, ListenerWithoutCallbackDoesNothing) {
  LuaGUIMessageListener listener(L, lock);
  lua_run_string(L, "callbacks = nil", 0);
  listener.dispatchGUIMessage("abc", 3);
  lua_run_string(L, "callbacks = { dispatchGUIMessage = 5 }", 0);
  listener.dispatchGUIMessage("abc", 3);
  listener.dispatchGUIMessage(nullptr, 3);
  listener.dispatchGUIMessage("abc", 0);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(eval("return #received"), "0");

  // Registering twice replaces the listener (no leak under the sanitizer).
  KvfSimpleGUICommunicationForSynth synth(&rings);
  synth.registerLuaAccess(L, lock);
  synth.registerLuaAccess(L, lock);
  synth.unregisterLuaAccess(L);
}
