// The editor through the plug-in's entry point, as a host drives it: its
// own X window as the parent, effEditGetRect, effEditOpen with the window
// id, effEditIdle pumping, keys, close and the plug-in's deletion.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gui/freetype_look_and_feel.h"
#include "gui/gui_api.h"
#include "gui/lua_component.h"
#include "gui/lua_gui_listener.h"
#include "gui/vst_editor.h"
#include "platform/desktop_input.h"
#include "tests/gui/gui_test_support.h"
#include "tests/plugin/vst_plugin_test_host.h"

namespace {

using gui_test::eval;
using gui_test::pump;
using gui_test::XWindow;
using plugin_test::dispatch;

int openDescriptorCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(d)) count += entry->d_name[0] != '.';
    closedir(d);
  }
  return count;
}

// The application script: writes every callback it gets as one line of the
// file gui.log of the install root (the log outlives the script's state).
const char kAppScript[] = R"(
local path = os.getenv('PROGRAMFILES') .. '/gui.log'
local function add(...)
  local parts = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    if type(v) == 'string' then v = v:gsub('%z', '<0>') end
    parts[#parts + 1] = tostring(v)
  end
  local f = io.open(path, 'a')
  f:write(table.concat(parts, ','), '\n')
  f:close()
end
function callbacks.initParameters() add('initParameters', type(controller)) end
function callbacks.guiDidOpen() add('guiDidOpen') end
function callbacks.guiWillClose() add('guiWillClose') end
function callbacks.willClose() add('willClose') end
function callbacks.parameterChanged(index, value) add('parameterChanged', index, value) end
function callbacks.dispatchGUIMessage(bytes) add('dispatchGUIMessage', #bytes, bytes) end
function callbacks.onKeyPressed(text, name, shift, control, alt, command)
  add('onKeyPressed', text, name, shift, control, alt, command)
  if text == 's' then controller.syncParameters() end
  if text == 'm' then controller.checkForIncomingMessages() end
  return true
end
function callbacks.onMouseDown(x, y, button, clicks)
  add('onMouseDown', x, y, button, clicks)
  if testBeginUnboundedDrag then testBeginUnboundedDrag() end
end
function callbacks.onMouseUp(x, y, button, clicks) add('onMouseUp', x, y, button, clicks) end
)";

class Editor : public plugin_test::PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    folder.write("Orrenhall/Zelphar 2/app.lua", kAppScript);
    parent = x.makeParent(100, 80, 800, 600);
  }
  void TearDown() override {
    desktop_set_key_probe(nullptr);
    PluginFixture::TearDown();
  }

  std::string takeLog() {
    std::ifstream in(folder / "gui.log");
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::remove((folder / "gui.log").c_str());
    return text.str();
  }
  GenericVSTPluginEditor* editorOf(AEffect* e) {
    return dynamic_cast<GenericVSTPluginEditor*>(plugin_test::pluginOf(e)->getEditor());
  }
  LuaComponent* componentOf(AEffect* e) {
    KvfGUIImp* gui = editorOf(e)->gui();
    return gui ? gui->component : nullptr;
  }
  intptr_t openEditor(AEffect* e) {
    return dispatch(e, effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent)));
  }
  intptr_t key(int character, int virt, float modifiers = 0.0f) {
    return dispatch(effect, effEditKeyDown, character, virt, nullptr, modifiers);
  }

  gui_test::XConnection x;
  XWindow parent = 0;
};

TEST_F(Editor, OpensInsideTheHostWindowAndClosesThroughTheEntryPoint) {
  ASSERT_TRUE(open());
  ERect* rect = nullptr;
  ASSERT_EQ(dispatch(effect, effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->right, 640);   // the script's width, truncated
  EXPECT_EQ(rect->bottom, 200);  // no usable height: the default
  const ERect before = *rect;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(openEditor(effect), 1);
    EXPECT_EQ(takeLog(), "initParameters,table\nguiDidOpen\n");
    LuaComponent* component = componentOf(effect);
    ASSERT_NE(component, nullptr);
    const XWindow window = static_cast<XWindow>(reinterpret_cast<uintptr_t>(component->getWindowHandle()));
    ASSERT_TRUE(gui_test::pumpUntil([&] {
      dispatch(effect, effEditIdle);
      return x.attributes(window).viewable;
    }));
    const std::vector<XWindow> children = x.children(parent);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], window);
    const kvf_test::XWindowState a = x.attributes(window);
    EXPECT_EQ(a.width, rect->right);
    EXPECT_EQ(a.height, rect->bottom);
    // No title bar; the window takes key presses itself.
    EXPECT_EQ(component->getPeer()->getStyleFlags() &
                  (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIgnoresKeyPresses),
              0);
    ERect* openRect = nullptr;
    dispatch(effect, effEditGetRect, 0, 0, &openRect);
    EXPECT_EQ(openRect, rect);
    EXPECT_EQ(std::memcmp(openRect, &before, sizeof before), 0);

    EXPECT_EQ(dispatch(effect, effEditClose), 1);
    EXPECT_EQ(takeLog(), "guiWillClose\nwillClose\n");
    EXPECT_TRUE(x.children(parent).empty());
    EXPECT_EQ(gui_use_count(), 0);
    EXPECT_EQ(std::memcmp(rect, &before, sizeof before), 0);
  }

  // Deleting the plug-in with the editor open closes it.
  openEditor(effect);
  takeLog();
  close();
  EXPECT_EQ(takeLog(), "guiWillClose\nwillClose\n");
  EXPECT_EQ(gui_use_count(), 0);
  EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

TEST_F(Editor, OpensOnlyWhereAWindowCanBeMade) {
  ASSERT_TRUE(open());
  GenericVSTPluginEditor* editor = editorOf(effect);
  const auto openIn = [&](XWindow window) {
    return dispatch(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(window)));
  };
  const auto expectNothingOpen = [&] {
    EXPECT_EQ(editor->gui(), nullptr);
    EXPECT_FALSE(editor->isOpen());  // no systemWindow
    EXPECT_EQ(gui_use_count(), 0);
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_TRUE(x.children(parent).empty());
    // The script was never told of an open editor.
    EXPECT_EQ(takeLog().find("guiDidOpen"), std::string::npos);
  };
  const int descriptorsBefore = openDescriptorCount();
  // A window that existed once, an id no client was given, and a value no
  // resource id has (a pointer, as a host might pass by mistake).
  const XWindow gone = x.destroyedWindow();
  const struct {
    const char* name;
    XWindow window;
  } refused[] = {{"null parent", 0}, {"destroyed window", gone}, {"made-up id", 0x0deadbe},
                 {"not a resource id", 0x7ffd12345678}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openIn(c.window), 0);
    expectNothingOpen();
  }
  // The look for the window left no connection to the server open.
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
  {
    SCOPED_TRACE("no X server");
    desktop_close_connection();
    kvf_test::ScopedEnv noDisplay("DISPLAY", nullptr);
    EXPECT_EQ(openIn(parent), 0);
    expectNothingOpen();
  }
  {
    // The desktop services reach the server, the toolkit does not.
    SCOPED_TRACE("no server for the toolkit");
    ASSERT_TRUE(desktop_window_exists(reinterpret_cast<void*>(static_cast<uintptr_t>(parent))));
    kvf_test::ScopedEnv otherDisplay("DISPLAY", ":54321");
    EXPECT_EQ(openIn(parent), 0);
    expectNothingOpen();
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
  // An open editor is closed by a refused open.
  EXPECT_EQ(openIn(parent), 1);
  EXPECT_NE(editor->gui(), nullptr);
  EXPECT_TRUE(editor->isOpen());
  EXPECT_EQ(takeLog(), "initParameters,table\nguiDidOpen\n");
  EXPECT_EQ(openIn(0), 0);
  EXPECT_EQ(takeLog(), "guiWillClose\nwillClose\n");
  expectNothingOpen();
  // A real parent still works afterwards.
  EXPECT_EQ(openIn(parent), 1);
  EXPECT_EQ(takeLog(), "initParameters,table\nguiDidOpen\n");
  EXPECT_EQ(x.children(parent).size(), 1u);
  EXPECT_EQ(dispatch(effect, effEditClose), 1);
  EXPECT_EQ(gui_use_count(), 0);
}

TEST_F(Editor, OpeningAnOpenEditorClosesItFirst) {
  ASSERT_TRUE(open());
  openEditor(effect);
  LuaComponent* first = componentOf(effect);
  takeLog();
  EXPECT_EQ(openEditor(effect), 1);
  EXPECT_EQ(takeLog(), "guiWillClose\nwillClose\ninitParameters,table\nguiDidOpen\n");
  EXPECT_EQ(gui_use_count(), 1);
  (void)first;
  dispatch(effect, effEditClose);
  EXPECT_EQ(gui_use_count(), 0);
}

TEST_F(Editor, OpensWhenTheApplicationScriptFails) {
  folder.write("Orrenhall/Zelphar 2/app.lua", "this is not lua");
  ASSERT_TRUE(open());
  EXPECT_EQ(openEditor(effect), 1);
  EXPECT_EQ(key('a', 0), 0);
  dispatch(effect, effEditIdle);
  EXPECT_EQ(dispatch(effect, effEditClose), 1);
  EXPECT_EQ(takeLog(), "");
}

TEST_F(Editor, TwoInstancesShareOneToolkitAndLookAndFeel) {
  AEffect* a = VSTPluginMain(&plugin_test::TestHost::callback);
  AEffect* b = VSTPluginMain(&plugin_test::TestHost::callback);
  ASSERT_TRUE(a && b);
  openEditor(a);
  FreetypeLookAndFeel* shared = gui_shared_look_and_feel();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
  openEditor(b);
  EXPECT_EQ(gui_use_count(), 2);
  EXPECT_EQ(gui_shared_look_and_feel(), shared);
  EXPECT_EQ(&componentOf(a)->getLookAndFeel(), &componentOf(b)->getLookAndFeel());
  dispatch(a, effEditClose);
  EXPECT_EQ(gui_use_count(), 1);
  EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
  EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
  dispatch(b, effClose);  // the last GUI goes with its plug-in
  EXPECT_EQ(gui_use_count(), 0);
  EXPECT_EQ(gui_shared_look_and_feel(), nullptr);
  EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
  dispatch(a, effClose);
  takeLog();
}

TEST_F(Editor, HostKeys) {
  ASSERT_TRUE(open());
  openEditor(effect);
  takeLog();
  struct Case {
    const char* name;
    int character, virt;
    float modifiers;
    bool periodHeld;
    intptr_t used;
    const char* logged;
  } cases[] = {
      {"return", 0, VKEY_RETURN, 0, false, 1, "onKeyPressed,nil,return,false,false,false,false\n"},
      {"enter", 0, VKEY_ENTER, 0, false, 1, "onKeyPressed,nil,return,false,false,false,false\n"},
      {"next: no key code", 0, VKEY_NEXT, 0, false, 1, "onKeyPressed,nil,<0>,false,false,false,false\n"},
      {"period held", 0, 0, 0, true, 1, "onKeyPressed,.,<0>,false,false,false,false\n"},
      {"nothing held", 0, 0, 0, false, 0, ""},
      {"negative character", -5, 0, 0, true, 0, ""},
      {"character", 'q', 0, 0, false, 1, "onKeyPressed,q,<0>,false,false,false,false\n"},
      {"modifier byte ignored", 0, VKEY_ESCAPE, 7.0f, false, 1, "onKeyPressed,nil,escape,false,false,false,false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_set_key_probe(c.periodHeld ? [](DesktopKey k) { return k == DesktopKey::Period; }
                                       : [](DesktopKey) { return false; });
    EXPECT_EQ(key(c.character, c.virt, c.modifiers), c.used);
    EXPECT_EQ(takeLog(), c.logged);
  }
  // The fallback characters in their order: the first held key wins.
  desktop_set_key_probe([](DesktopKey k) { return k == DesktopKey::Space || k == DesktopKey::Comma; });
  key(0, 0);
  EXPECT_EQ(takeLog(), "onKeyPressed,,,<0>,false,false,false,false\n");
  dispatch(effect, effEditClose);
  desktop_set_key_probe(nullptr);
  EXPECT_EQ(key('a', 0), 0);  // no GUI
}

TEST_F(Editor, AHeldPeriodKeyIsReadFromTheServer) {
  ASSERT_TRUE(open());
  openEditor(effect);
  takeLog();
  x.key(XK_period, true);
  EXPECT_EQ(key(0, 0), 1);
  x.key(XK_period, false);
  EXPECT_EQ(key(0, 0), 0);
  EXPECT_EQ(takeLog(), "onKeyPressed,.,<0>,false,false,false,false\n");
}

TEST_F(Editor, ParameterChangesAndMessagesReachTheScript) {
  ASSERT_TRUE(open());
  openEditor(effect);
  takeLog();
  // The script's own call leads back into the listener on the same thread
  // while the GUI lock is held.
  effect->setParameter(effect, 0, 0.5f);  // stored as 5
  effect->setParameter(effect, 4, 0.25f);
  EXPECT_EQ(key('s', 0), 1);
  EXPECT_EQ(takeLog(),
            "onKeyPressed,s,<0>,false,false,false,false\nparameterChanged,1,5\nparameterChanged,5,2.5\n");

  plugin()->guiRings()->synthEnd->send("a\0b", 3);
  EXPECT_EQ(key('m', 0), 1);
  EXPECT_EQ(takeLog(), "onKeyPressed,m,<0>,false,false,false,false\ndispatchGUIMessage,3,a<0>b\n");

  // Empty messages never reach the script.
  LuaComponent* component = componentOf(effect);
  LuaGUIListener listener(component->luaState, editorOf(effect)->gui());
  const int top = lua_gettop(component->luaState);
  listener.dispatchGUIMessage("x", 0);
  listener.dispatchGUIMessage(nullptr, 3);
  listener.parameterChanged(2, 1.5f);
  EXPECT_EQ(lua_gettop(component->luaState), top);
  EXPECT_EQ(takeLog(), "parameterChanged,3,1.5\n");
}

TEST_F(Editor, AScriptOutlivingItsEditorReachesNoReleasedObject) {
  ASSERT_TRUE(open());
  openEditor(effect);
  LuaComponent* component = componentOf(effect);
  // A dialog of the GUI is running: the destruction waits for the next
  // mouse-button release.
  juce::Component dialog;
  int dialogResult = -1;
  dialog.enterModalState(false, juce::ModalCallbackFunction::create([&](int r) { dialogResult = r; }));
  component->runningModalDialog = &dialog;
  takeLog();
  dispatch(effect, effEditClose);
  EXPECT_EQ(takeLog(), "guiWillClose\n");
  // The dialog was told to end, with result 0.
  EXPECT_FALSE(dialog.isCurrentlyModal());
  EXPECT_TRUE(gui_test::pumpUntil([&] { return dialogResult == 0; }));
  EXPECT_EQ(gui_use_count(), 1);
  // The script still runs; its controller is gone and does nothing.
  EXPECT_EQ(eval(component,
                 "controller.setParameter(1, 3); controller.beginParameterChange(1); controller.syncParameters();"
                 "controller.send('x'); controller.checkForIncomingMessages(); return tostring(controller.getParameter(1))"),
            "0");
  component->runningModalDialog = nullptr;
  using M = juce::ModifierKeys;
  component->mouseUp(gui_test::mouseEvent(component, M(M::leftButtonModifier), 1));
  // The deferred destruction ran at the release; the script had its close
  // notice already.
  EXPECT_EQ(gui_use_count(), 0);
  EXPECT_EQ(takeLog(), "onMouseUp,10,20,1,1\n");
}

TEST_F(Editor, ClosingTheEditorDuringADialogDestroysItOnceTheLoopHasEnded) {
  // The application script opens a real dialog from a key; the host closes
  // the editor while the dialog's modal loop runs. The script still gets the
  // dialog's result, and the destruction follows as soon as the loop and the
  // key callback have returned, with no mouse-up needed.
  folder.write("Orrenhall/Zelphar 2/app.lua", std::string(kAppScript) + R"(
local body = [[
callbacks = {}
function callbacks.initModalDialog() platformGUI.setTimerInterval(0.01) return 60, 40 end
function callbacks.windowSizeChanged() end
-- Never waits for ever: after about five seconds the dialog closes itself.
function callbacks.onTimer() n = (n or 0) + 1; if n > 500 then platformGUI.closeModalDialog('timeout') end end
function callbacks.getDialogResult() return 'closed' end
]]
local onKey = callbacks.onKeyPressed
function callbacks.onKeyPressed(text, ...)
  if text == 'd' then add('dialogResult', platformGUI.showModalDialog(body)) return true end
  return onKey(text, ...)
end
)");
  ASSERT_TRUE(open());
  openEditor(effect);
  takeLog();
  bool closed = false;
  juce::Timer::callAfterDelay(300, [&] {
    EXPECT_NE(componentOf(effect)->runningModalDialog, nullptr);
    EXPECT_EQ(dispatch(effect, effEditClose), 1);
    closed = true;
  });
  EXPECT_EQ(key('d', 0), 1);
  EXPECT_TRUE(closed);
  // The key callback has returned; the posted destruction runs next.
  EXPECT_TRUE(gui_test::pumpUntil([] { return gui_use_count() == 0; }, 3000));
  // The script had its close notice when the editor closed.
  EXPECT_EQ(takeLog(), "guiWillClose\ndialogResult,closed\n");
  EXPECT_TRUE(x.children(parent).empty());
  // Deleting the plug-in afterwards finds no window and no timer left.
  close();
  EXPECT_EQ(gui_use_count(), 0);
  EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
  EXPECT_EQ(takeLog(), "");
}

TEST_F(Editor, AnUnboundedDragPutsThePointerBackWhereItBegan) {
  ASSERT_TRUE(open());
  openEditor(effect);
  takeLog();
  LuaComponent* component = componentOf(effect);
  {
    const juce::ScopedLock hold(component->lock);
    lua_register(component->luaState, "testBeginUnboundedDrag", [](lua_State* L) -> int {
      lua_check_gui(L)->beginUnboundedMouseDrag();
      return 0;
    });
  }
  const XWindow window = static_cast<XWindow>(reinterpret_cast<uintptr_t>(component->getWindowHandle()));
  ASSERT_TRUE(gui_test::pumpUntil([&] {
    dispatch(effect, effEditIdle);
    return x.attributes(window).viewable;
  }));
  int wx = 0, wy = 0;
  x.screenPosition(window, &wx, &wy);
  const int startX = wx + 40, startY = wy + 30;
  x.movePointer(startX, startY);
  pump(50);
  x.button(1, true);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return component->unboundedDragActive; }));
  EXPECT_EQ(component->savedMouseX, 40);
  EXPECT_EQ(component->savedMouseY, 30);
  for (int step = 1; step <= 10; ++step) {
    x.movePointer(startX + 25 * step, startY + 20 * step);
    pump(5);
  }
  x.button(1, false);
  ASSERT_TRUE(gui_test::pumpUntil([&] { return !component->unboundedDragActive; }));
  // The first timer tick after the release puts the pointer back.
  ASSERT_TRUE(gui_test::pumpUntil([&] { return !component->cursorRestorePending; }));
  int px = 0, py = 0;
  x.pointer(&px, &py);
  EXPECT_EQ(px, startX);
  EXPECT_EQ(py, startY);
  EXPECT_EQ(component->savedMouseX, -1);
  EXPECT_FALSE(component->cursorRestorePending);
  dispatch(effect, effEditClose);
  const std::string log = takeLog();
  EXPECT_EQ(log.rfind("onMouseDown,40,30,1,1\n", 0), 0u) << log;
}

}  // namespace

TEST(GuiApi, AnswersOfTheFlatApi) {
  EXPECT_EQ(gui_api_version(), 0x1000004);
  EXPECT_STREQ(gui_api_version_string(), "#1.#0.#4");
  EXPECT_EQ(gui_api_flag_one(), 1);
  EXPECT_EQ(gui_api_flag_zero(), 0);
  EXPECT_EQ(gui_api_value_four(), 4);
  // "Mmm dd yyyy hh:mm:ss"
  const std::string date = gui_build_date();
  ASSERT_EQ(date.size(), 20u) << date;
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(date.substr(0, 3)), std::string::npos);
  EXPECT_EQ(date[14], ':');
  EXPECT_EQ(date[17], ':');
  // Null handles do nothing.
  gui_destroy(nullptr);
  gui_lock(nullptr);
  gui_unlock(nullptr);
  EXPECT_EQ(gui_get_lua_state(nullptr), nullptr);
  EXPECT_EQ(gui_get_window_handle(nullptr), nullptr);
  VstKeyCode k{'a', 0, 0};
  EXPECT_EQ(gui_key_pressed(nullptr, &k), 0);
  gui_pump_events();
  EXPECT_EQ(gui_use_count(), 0);
}

TEST(GuiApi, ADesktopWindowIsTitledAndPlacedOnItsMonitor) {
  t_gui_handle gui = gui_create(nullptr, nullptr, 300, 200, 0, nullptr);
  ASSERT_NE(gui, nullptr);
  juce::ComponentPeer* peer = gui->component->getPeer();
  ASSERT_NE(peer, nullptr);
  EXPECT_NE(peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
  EXPECT_NE(peer->getStyleFlags() & juce::ComponentPeer::windowHasCloseButton, 0);
  const juce::Rectangle<int> area =
      juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
  EXPECT_EQ(gui->component->getScreenX(), area.getX() + (area.getWidth() - 300) / 2);
  EXPECT_EQ(gui->component->getScreenY(), area.getY() + (area.getHeight() - 200) / 2);
  gui_deliver_text(gui, "Title \xc3\xa9");
  EXPECT_EQ(gui->component->getName(), juce::String::fromUTF8("Title \xc3\xa9"));
  EXPECT_NE(gui_get_window_handle(gui), nullptr);

  // Attached to a window, the component's window becomes its child;
  // detached, it is hidden and on its own again.
  gui_test::XConnection x;
  const XWindow host = x.makeParent(0, 0, 400, 300);
  gui_attach(gui, reinterpret_cast<void*>(static_cast<uintptr_t>(host)));
  const XWindow attached = static_cast<XWindow>(reinterpret_cast<uintptr_t>(gui_get_window_handle(gui)));
  EXPECT_EQ(x.children(host), std::vector<XWindow>{attached});
  EXPECT_TRUE(gui->component->isVisible());
  gui_detach(gui);
  EXPECT_TRUE(x.children(host).empty());
  EXPECT_FALSE(gui->component->isVisible());
  gui_destroy(gui);

  // Larger than the monitor: at least 20 pixels in.
  gui = gui_create(nullptr, nullptr, 5000, 4000, 0, nullptr);
  EXPECT_EQ(gui->component->getScreenX(), 20);
  EXPECT_EQ(gui->component->getScreenY(), 20);
  gui_destroy(gui);
  EXPECT_EQ(gui_use_count(), 0);
}
