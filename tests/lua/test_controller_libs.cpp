// The host library of the controller state, the controller library of the
// editor state with its registration call, and the controller state's byte
// channel to the editor.
#include "plugin/engine_scripts/controller_libs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lua.hpp>

#include "plugin/gui_rings.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/plugin/test_synth_controller_rig.h"

using kvf_test::eval;

namespace {

// Copies each message with its length, so zero bytes inside one survive: "x\0y" is kept as three
// bytes. The copy is needed because the pointer is only known to hold during the call.
struct Recorder : KvfGUIMessageListener {
  void dispatchGUIMessage(const void* bytes, int length) override {
    messages.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  std::vector<std::string> messages;
};

// Adds a count to the fake controller, so a test can see that the script's call arrived at the
// object itself.
class Counting : public kvf_test::FakeParameterController {
public:
  void syncParameters() override { ++syncs; }
  int syncs = 0;
};

lua_State* new_state() {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  return L;
}

// The script only queues the request: the plug-in sends it later, from a
// host thread that holds none of its locks.
TEST(HostLibrary, BothFunctionsQueueADisplayUpdate) {
  // The override only counts, which is enough to show that both script functions end in the same
  // queueing call: two calls, queued 2.
  struct Queueing : kvf_test::FakeParameterController {
    void queueDisplayUpdate() override { ++queued; }
    int queued = 0;
  } news;
  lua_State* L = new_state();
  host_library_register(L, &news);
  EXPECT_EQ(lua_gettop(L), 0);
  eval(L, "host.updateProgramName(); host.updateParameters()");
  EXPECT_EQ(news.queued, 2);
  // The queue is found through the registry, read raw.
  EXPECT_EQ(eval(L, "return debug.getregistry().HostInstance ~= nil"), "true");
  // With the registry entry gone the functions have no object to call, so the count must stay at
  // 2.
  eval(L, "debug.getregistry().HostInstance = nil");
  eval(L, "host.updateProgramName()");
  EXPECT_EQ(news.queued, 2);
  lua_close(L);
}

class EditorState : public ::testing::Test {
protected:
  void SetUp() override {
    L = new_state();
    lock = critical_section_new();
    // The callbacks must exist before the registration below, because that call runs
    // initParameters at once. dispatchGUIMessage appends to got, so a test can check several
    // messages as one string.
    eval(L, "callbacks = {} function callbacks.initParameters() initialised = true end "
            "function callbacks.dispatchGUIMessage(b) got = (got or '') .. b end");
    lua_register_editor_interfaces(L, lock, &parameters, &guiEnd);
  }
  void TearDown() override {
    // The state is closed before the lock is freed, since the functions registered in it were
    // given that lock.
    lua_close(L);
    critical_section_free(lock);
  }

  lua_State* L = nullptr;
  t_lock lock = nullptr;
  Counting parameters;
  // Declared ahead of the two ends, which take its address; members are destroyed in reverse
  // order, so the rings outlive both.
  GuiMessageRings rings;
  KvfSimpleGUICommunicationForGUI guiEnd{&rings};
  KvfSimpleGUICommunicationForSynth synthEnd{&rings};
};

TEST_F(EditorState, RegistrationCallsInitParameters) {
  EXPECT_EQ(eval(L, "return initialised"), "true");
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(eval(L, "return type(controller)"), "table");
  // A null state is accepted and nothing is registered.
  lua_register_editor_interfaces(nullptr, lock, &parameters, &guiEnd); // nothing
}

TEST_F(EditorState, ParametersCountFromOneWithExactArguments) {
  parameters.setParameter(0, 0.25f);
  parameters.setParameter(1, 0.5f);
  // Script indexes are one higher than the controller's, so 1 reads parameter 0. Index 0 reads the
  // first parameter as well.
  EXPECT_EQ(eval(L, "return controller.getParameter(1)"), "0.25");
  EXPECT_EQ(eval(L, "return controller.getParameter(0)"), "0.25");
  EXPECT_EQ(eval(L, "return controller.getParameter(2)"), "0.5");
  // A wrong argument count raises no error: the answer is 0, and still exactly one value.
  EXPECT_EQ(eval(L, "return controller.getParameter(1, 2)"), "0");
  EXPECT_EQ(eval(L, "return select('#', controller.getParameter(1, 2, 3))"), "1");
  EXPECT_EQ(eval(L, "return controller.getParameter()"), "0");
  eval(L, "controller.setParameter(3, 0.75)");
  EXPECT_FLOAT_EQ(parameters.getParameter(2), 0.75f);
  // One argument too many or too few sets nothing, so the 0.75 from before stays.
  eval(L, "controller.setParameter(3, 0.1, 1); controller.setParameter(3)");
  EXPECT_FLOAT_EQ(parameters.getParameter(2), 0.75f);
  // Index 2 begins parameter 1 and index 3 ends parameter 2. The two calls with a wrong count
  // leave no entry, so each list holds a single number.
  eval(L, "controller.beginParameterChange(2); controller.endParameterChange(3);"
          "controller.beginParameterChange(2, 2); controller.endParameterChange()");
  EXPECT_EQ(parameters.begins, std::vector<int>{1});
  EXPECT_EQ(parameters.ends, std::vector<int>{2});
  eval(L, "controller.syncParameters()");
  EXPECT_EQ(parameters.syncs, 1);
  // The count is right here but the type is not, and that does raise Lua's argument error.
  EXPECT_NE(eval(L, "controller.setParameter('x', 1)").find("bad argument #1"), std::string::npos);
}

TEST_F(EditorState, BytesBothWays) {
  Recorder atSynth;
  synthEnd.listener = &atSynth;
  // The empty string and the call with two arguments send nothing, so the only message to arrive
  // is the third, with its zero byte.
  eval(L, "controller.send('')");
  eval(L, "controller.send('a', 'b')");
  eval(L, "controller.send('x\\0y')");
  synthEnd.dispatchIncoming();
  ASSERT_EQ(atSynth.messages.size(), 1u);
  EXPECT_EQ(atSynth.messages[0], std::string("x\0y", 3));

  LuaGUIMessageListener toScript(L, lock);
  guiEnd.listener = &toScript;
  synthEnd.send("hello", 5);
  // got joins what arrives, so the check below holds whether the bytes come in one call or two.
  synthEnd.send("!", 1);
  eval(L, "controller.checkForIncomingMessages()");
  EXPECT_EQ(eval(L, "return got"), "hello!");
  // toScript is a local and dies before guiEnd, a member of the fixture, so the pointer must not
  // stay behind.
  guiEnd.listener = nullptr;
}

TEST(EditorStateWithoutObjects, FunctionsChangeNothing) {
  lua_State* L = new_state();
  lua_register_editor_interfaces(L, nullptr, nullptr, nullptr);
  EXPECT_EQ(eval(L, "return controller.getParameter(1)"), "0");
  // The closing "return 1" proves that none of the calls raised: eval would have answered "ERROR:
  // ..." instead.
  EXPECT_EQ(eval(L, "controller.setParameter(1, 2); controller.send('x'); "
                    "controller.syncParameters(); controller.checkForIncomingMessages(); "
                    "controller.beginParameterChange(1); return 1"),
            "1");
  lua_close(L);
}

// The controller state's end of the rings sends nothing for an empty string.
TEST(ControllerStateChannel, EmptyStringSendsNothing) {
  kvf_test::ControllerRig rig("callbacks = {}");
  KvfSimpleGUICommunicationForGUI gui(&rig.rings);
  Recorder atGui;
  gui.listener = &atGui;
  rig.eval("kvfGUICommunicationInterface.send('')");
  rig.eval("kvfGUICommunicationInterface.send('a', 'b')");
  rig.eval("kvfGUICommunicationInterface.send('ok')");
  gui.dispatchIncoming();
  // A single message means that neither the empty string nor the call with two arguments put
  // anything into the rings.
  ASSERT_EQ(atGui.messages.size(), 1u);
  EXPECT_EQ(atGui.messages[0], "ok");
}

// GUI messages reach the controller script through the worker.
TEST(ControllerStateChannel, WorkerDispatchesGuiMessagesToTheScript) {
  kvf_test::ControllerRig rig(
      "callbacks = {} function callbacks.dispatchGUIMessage(b) got = (got or '') .. b end");
  KvfSimpleGUICommunicationForGUI gui(&rig.rings);
  gui.send("ping", 4);
  // The worker delivers on its own thread, so the result is polled for rather than read once after
  // sending.
  ASSERT_TRUE(kvf_test::ControllerRig::waitFor([&] { return rig.eval("return got") == "ping"; }));
}

} // namespace
