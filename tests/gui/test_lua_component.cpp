// The scripted component: sizes, callbacks and their arguments, error
// reporting, stack balance and the script timer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "gui/lua_component.h"
#include "lua/lua_state.h"
#include "platform/desktop_input.h"
#include "platform/vst2/aeffect.h"
#include "tests/gui/gui_test_support.h"

namespace {

using gui_test::eval;
using gui_test::makeComponent;
using gui_test::mouseEvent;

// Records every callback as one line of the global log.
const char kRecordingScript[] = R"(
log = {}
local function add(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  log[#log + 1] = table.concat(parts, ',')
end
callbacks = {}
for _, name in ipairs{ 'onMouseDown', 'onMouseUp', 'onMouseMove', 'onMouseDrag', 'onMouseWheel',
                       'onFocusGained', 'onFocusLost', 'windowSizeChanged', 'willClose' } do
  callbacks[name] = function(...) add(name, ...) end
end
function callbacks.onKeyPressed(...) add('onKeyPressed', ...); return keyResult end
function callbacks.onPaint(...) add('onPaint', ...); return {} end
ticks = 0
function callbacks.onTimer() ticks = ticks + 1 end
function logText() return table.concat(log, ';') end
)";

std::string takeLog(LuaComponent* c) {
  std::string text = eval(c, "local t = logText(); log = {}; return t");
  return text;
}

class Component : public ::testing::Test {
 protected:
  void TearDown() override {
    desktop_set_key_probe(nullptr);
    desktop_reset_wheel_scroll_lines();
    LuaComponent::setClock(nullptr);
  }
  gui_test::ToolkitKeeper toolkit;
};

TEST_F(Component, SizeFromTheArgumentsOrTheScript) {
  struct Case {
    int width, height;
    const char* answer;  // body of getDefaultWindowSize
    int expectedWidth, expectedHeight;
    bool asked;
  } cases[] = {
      {0, 300, "return 500, 400", 500, 400, true},
      {640, 0, "return 500, 400", 500, 400, true},
      {0, 300, "return 0, -3", 200, 300, true},
      {0, 0, "error('no size')", 200, 200, true},
      {-5, 300, "return 500, 400", 200, 300, false},
      {-5, -7, "return 500, 400", 200, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ": " + c.answer);
    const std::string script = std::string(kRecordingScript) +
                               "function callbacks.getDefaultWindowSize() asked = true; " + c.answer + " end";
    testing::internal::CaptureStdout();
    auto component = makeComponent(script, c.width, c.height);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // its errors are silent
    EXPECT_EQ(component->getWidth(), c.expectedWidth);
    EXPECT_EQ(component->getHeight(), c.expectedHeight);
    EXPECT_EQ(eval(component.get(), "return tostring(asked == true)"), c.asked ? "true" : "false");
    // Only a size the script's answer changed is one the script hears of.
    const bool changedByScript = c.expectedWidth != (c.width > 0 ? c.width : 200) ||
                                 c.expectedHeight != (c.height > 0 ? c.height : 200);
    const std::string changed = std::string("windowSizeChanged,") + std::to_string(c.expectedWidth) + "," +
                                std::to_string(c.expectedHeight);
    EXPECT_EQ(takeLog(component.get()), changedByScript ? changed : "");
  }
}

TEST_F(Component, AScriptWithoutCallbacksPaintsNothingUsesNoKeyAndWritesNothing) {
  testing::internal::CaptureStdout();
  {
    auto component = makeComponent("x = 1");
    juce::Image image(juce::Image::ARGB, 300, 200, true);
    {
      juce::Graphics g(image);
      component->paint(g);
    }
    EXPECT_EQ(image.getPixelAt(10, 10).getARGB(), 0u);
    EXPECT_FALSE(component->keyPressed(juce::KeyPress('A', juce::ModifierKeys(), 'a')));
    component->mouseDown(mouseEvent(component.get(), juce::ModifierKeys::leftButtonModifier, 1));
    component->mouseUp(mouseEvent(component.get(), juce::ModifierKeys::leftButtonModifier, 1));
    component->timerIntervalMs = 10.0;
    component->timerCallback();
    component->setSize(100, 100);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Component, MouseButtonsClicksWheelAndLiveKeyStates) {
  auto component = makeComponent(kRecordingScript);
  LuaComponent* c = component.get();
  using M = juce::ModifierKeys;
  c->mouseDown(mouseEvent(c, M(M::rightButtonModifier), 1));
  c->mouseDown(mouseEvent(c, M(M::middleButtonModifier), 1));  // never reaches the script
  c->mouseUp(mouseEvent(c, M(M::middleButtonModifier), 1));
  c->mouseDown(mouseEvent(c, M(M::leftButtonModifier), 1));
  c->mouseDown(mouseEvent(c, M(M::leftButtonModifier), 2));
  c->mouseUp(mouseEvent(c, M(M::leftButtonModifier | M::middleButtonModifier), 2));
  c->mouseMove(mouseEvent(c, M(), 0, 7, 8));
  EXPECT_EQ(takeLog(c),
            "onMouseDown,10,20,2,1,false,false,false,false;"
            "onMouseDown,10,20,1,1,false,false,false,false;"
            "onMouseDown,10,20,1,2,false,false,false,false;"
            "onMouseUp,10,20,1,2,false,false,false,false;"
            "onMouseMove,7,8,false,false,false,false");

  // Key states are read from the desktop at the moment of the call, not
  // from the event: control counts twice (control and command).
  desktop_set_key_probe([](DesktopKey key) { return key == DesktopKey::Control; });
  c->mouseDrag(mouseEvent(c, M(M::leftButtonModifier | M::shiftModifier), 1, 3, 4));
  juce::MouseWheelDetails wheel{0.5f, -0.25f, false, false, false};
  c->mouseWheelMove(mouseEvent(c, M(), 0), wheel);
  EXPECT_EQ(takeLog(c),
            "onMouseDrag,3,4,false,true,false,true;"
            "onMouseWheel,10,20,64,-32,false,false,true,false,true");
}

TEST_F(Component, WheelFactorFromTheDesktopSetting) {
  struct Case {
    bool answered;
    uint32_t lines;
    float factor;
  } cases[] = {
      {true, 3, 128.0f},
      {true, kDesktopWheelScreen, 128.0f},
      {false, 3, 128.0f},
      {true, 1, 42.666668f},
  };
  for (const Case& c : cases) {
    desktop_set_wheel_scroll_lines(c.answered, c.lines);
    auto component = makeComponent("x = 1");
    EXPECT_EQ(component->wheelFactor, c.factor) << c.answered << " " << c.lines;
  }
  EXPECT_EQ(3.0f * 42.666668f, 128.0f);
}

TEST_F(Component, KeyTextNamesAndResult) {
  auto component = makeComponent(kRecordingScript);
  LuaComponent* c = component.get();
  using juce::KeyPress;
  using M = juce::ModifierKeys;
  struct Case {
    KeyPress key;
    const char* logged;
  } cases[] = {
      {KeyPress('A', M(), 'a'), "onKeyPressed,a,A,false,false,false,false"},
      {KeyPress(KeyPress::F13Key, M(), 0), "onKeyPressed,nil,F13,false,false,false,false"},
      {KeyPress(KeyPress::returnKey, M(M::shiftModifier | M::ctrlModifier), 0),
       "onKeyPressed,nil,return,true,true,false,true"},
      {KeyPress(KeyPress::numberPad0, M(M::altModifier), '0'), "onKeyPressed,0,numberPad0,false,false,true,false"},
      {KeyPress(0x10000123, M(), 0), "onKeyPressed,nil,nil,false,false,false,false"},
      {KeyPress(0x2603, M(), 0x2603), "onKeyPressed,\xe2\x98\x83,nil,false,false,false,false"},
      {KeyPress('/', M(), '/'), "onKeyPressed,/,/,false,false,false,false"},
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(c->keyPressed(k.key));
    EXPECT_EQ(takeLog(c), k.logged);
  }
  // Used when the script answers a true value; an error answers not used.
  for (const char* answer : {"keyResult = 1", "keyResult = false", "function callbacks.onKeyPressed() error('k', 0) end"}) {
    eval(c, answer);
    testing::internal::CaptureStdout();
    const bool used = c->keyPressed(KeyPress('B', M(), 'b'));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(used, answer == std::string("keyResult = 1")) << answer;
    EXPECT_EQ(out, answer[0] == 'f' ? "k\n" : "") << answer;
  }
}

TEST_F(Component, HostKeyTranslation) {
  struct Case {
    int virt;
    int keyCode;
  } cases[] = {
      {VKEY_BACK, juce::KeyPress::backspaceKey},   {VKEY_RETURN, juce::KeyPress::returnKey},
      {VKEY_ENTER, juce::KeyPress::returnKey},     {VKEY_NEXT, 0},
      {VKEY_CLEAR, 0},                             {VKEY_NUMLOCK, 0},
      {0, 0},                                      {200, 0},
      {VKEY_NUMPAD7, juce::KeyPress::numberPad7},  {VKEY_DECIMAL, juce::KeyPress::numberPadDecimalPoint},
      {VKEY_F1, juce::KeyPress::F1Key},            {VKEY_F12, juce::KeyPress::F12Key},
      {VKEY_PAGEDOWN, juce::KeyPress::pageDownKey}, {VKEY_DELETE, juce::KeyPress::deleteKey},
  };
  for (const Case& c : cases) EXPECT_EQ(lua_component_host_key_code(c.virt), c.keyCode) << c.virt;
  // Without a window the component takes no host key.
  auto component = makeComponent(kRecordingScript);
  VstKeyCode key{'a', 0, 0};
  EXPECT_EQ(component->deliverHostKey(&key), 0);
  EXPECT_EQ(component->deliverHostKey(nullptr), 0);
}

// Every callback path, for the reporting and stack tests.
struct Path {
  const char* name;
  const char* callback;
  std::function<void(LuaComponent*)> run;
  bool reported;  // errors written to the standard output
};

std::vector<Path> callbackPaths() {
  using M = juce::ModifierKeys;
  return {
      {"paint", "onPaint",
       [](LuaComponent* c) {
         juce::Image image(juce::Image::ARGB, 10, 10, true);
         juce::Graphics g(image);
         c->firstPaintPending = false;
         c->paint(g);
       },
       true},
      {"key", "onKeyPressed", [](LuaComponent* c) { c->keyPressed(juce::KeyPress('A', M(), 'a')); }, true},
      {"mouse down", "onMouseDown",
       [](LuaComponent* c) { c->mouseDown(mouseEvent(c, M(M::leftButtonModifier), 1)); }, true},
      {"mouse up", "onMouseUp", [](LuaComponent* c) { c->mouseUp(mouseEvent(c, M(M::rightButtonModifier), 1)); },
       true},
      {"mouse move", "onMouseMove", [](LuaComponent* c) { c->mouseMove(mouseEvent(c, M(), 0)); }, true},
      {"mouse drag", "onMouseDrag",
       [](LuaComponent* c) { c->mouseDrag(mouseEvent(c, M(M::leftButtonModifier), 1)); }, true},
      {"wheel", "onMouseWheel",
       [](LuaComponent* c) { c->mouseWheelMove(mouseEvent(c, M(), 0), juce::MouseWheelDetails{1, 1, false, false, false}); },
       true},
      {"timer", "onTimer",
       [](LuaComponent* c) {
         c->timerIntervalMs = 1000.0;
         c->timerDriftMs = 0.0;
         c->timerLastMs = LuaComponent::now() - 1000.0;  // due now: one call
         c->timerCallback();
       },
       true},
      {"focus gained", "onFocusGained",
       [](LuaComponent* c) { c->focusGained(juce::Component::focusChangedDirectly); }, false},
      {"focus lost", "onFocusLost", [](LuaComponent* c) { c->focusLost(juce::Component::focusChangedDirectly); },
       false},
      {"resized", "windowSizeChanged", [](LuaComponent* c) { c->setSize(c->getWidth() + 1, 50); }, false},
  };
}

TEST_F(Component, ErrorsOfThePaintKeyMouseAndTimerCallbacksAreReported) {
  for (const Path& path : callbackPaths()) {
    SCOPED_TRACE(path.name);
    auto component = makeComponent(std::string("callbacks = { ") + path.callback +
                                   " = function() error('broken " + path.callback + "', 0) end }");
    testing::internal::CaptureStdout();
    path.run(component.get());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, path.reported ? std::string("broken ") + path.callback + "\n" : "");
  }
  // A message that is not text writes nothing.
  auto component = makeComponent("callbacks = { onTimer = function() error({}) end }");
  testing::internal::CaptureStdout();
  callbackPaths()[7].run(component.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Component, TheStackIsTheSameAfterEveryCallbackPath) {
  const char* scripts[] = {
      "x = 1",                                  // no callbacks table
      "callbacks = { onPaint = 5 }",            // fields that are not functions
      kRecordingScript,                         // callbacks that answer
      "callbacks = setmetatable({}, { __index = function() return function() error('e', 0) end end })",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    auto component = makeComponent(script);
    lua_State* L = component->luaState;
    for (const Path& path : callbackPaths()) {
      // Values the host left on the stack stay where they are.
      lua_pushinteger(L, 11);
      lua_pushstring(L, "keep");
      const int top = lua_gettop(L);
      testing::internal::CaptureStdout();
      path.run(component.get());
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(lua_gettop(L), top) << path.name;
      lua_settop(L, 0);
    }
  }
}

TEST_F(Component, CloseNoticeAndItsErrorPrefix) {
  testing::internal::CaptureStdout();
  makeComponent("callbacks = { willClose = function() error('gone', 0) end }").reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error calling callbacks.willClose: gone");

  // A component whose destruction was deferred does not get the notice.
  testing::internal::CaptureStdout();
  auto component = makeComponent("callbacks = { willClose = function() print('x'); io.write('closing') end }");
  component->deferCall([](void*) {}, nullptr);
  component.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Component, LibraryEntriesAndTheGuiCheck) {
  auto component = makeComponent("x = 1");
  EXPECT_EQ(eval(component.get(), "local n = 0; for _ in pairs(platformGUI) do n = n + 1 end; return tostring(n)"), "42");  // keepKeys among them
  EXPECT_EQ(eval(component.get(),
                 "for k, f in pairs(platformGUI) do if type(f) ~= 'function' then return k end end; return 'all'"),
            "all");
  EXPECT_EQ(eval(component.get(),
                 "local m = debug.getregistry()['LuaComponent.bitmap']; return tostring(m.__index == m and m.Clear ~= nil)"),
            "true");
  EXPECT_EQ(eval(component.get(), "return tostring(debug.getregistry()['LuaComponent.font'].__gc ~= nil)"), "true");

  // A state that no component owns.
  lua_State* L = lua_state_new(nullptr);
  lua_pushcfunction(L, [](lua_State* s) -> int {
    lua_check_gui(s);
    return 0;
  });
  ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "No GUI is associated to this Lua state.");
  lua_state_close(L);
}

// ---------------------------------------------------------------- timer

double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

int ticks(LuaComponent* c) { return std::stoi(eval(c, "return tostring(ticks)")); }

TEST_F(Component, TimerCatchesUpAtMostFourCallsAndKeepsTheDrift) {
  LuaComponent::setClock(fakeClock);
  struct Case {
    double elapsed;
    int calls;
    double drift;
  } cases[] = {
      {90, 0, 7},  // 7: the drift set below, unchanged
      {150, 1, 50},
      {450, 4, 50},
      {1000, 4, 600},
  };
  for (const Case& c : cases) {
    fakeNow = 5000.0;
    auto component = makeComponent(kRecordingScript);
    component->timerIntervalMs = 100.0;
    component->timerLastMs = 5000.0;
    component->timerDriftMs = c.elapsed < 100 ? 7.0 : 0.0;
    fakeNow = 5000.0 + c.elapsed;
    component->timerCallback();
    EXPECT_EQ(ticks(component.get()), c.calls) << c.elapsed;
    EXPECT_DOUBLE_EQ(component->timerDriftMs, c.drift) << c.elapsed;
    EXPECT_DOUBLE_EQ(component->timerLastMs, c.calls ? fakeNow : 5000.0) << c.elapsed;
  }
}

TEST_F(Component, TimerPausesForDialogsAndIgnoresIntervalsThatAreNoNumber) {
  LuaComponent::setClock(fakeClock);
  fakeNow = 0.0;
  auto component = makeComponent(kRecordingScript);
  LuaComponent* c = component.get();
  c->timerIntervalMs = 100.0;
  juce::Component dialog;
  c->runningModalDialog = &dialog;
  fakeNow = 250.0;
  c->timerCallback();
  EXPECT_EQ(ticks(c), 0);
  c->runningModalDialog = nullptr;
  c->timerCallback();
  EXPECT_EQ(ticks(c), 2);

  for (double interval : {std::nan(""), std::numeric_limits<double>::infinity(), -5.0, 0.0}) {
    c->timerIntervalMs = interval;
    fakeNow += 1000.0;
    c->timerCallback();
    EXPECT_EQ(ticks(c), 2) << interval;
    EXPECT_TRUE(std::isfinite(c->timerDriftMs));
  }
}

TEST_F(Component, TheFirstPaintWithAPaintCallbackRunsOneTick) {
  LuaComponent::setClock(fakeClock);
  fakeNow = 0.0;
  auto component = makeComponent("ticks = 0; callbacks = { onTimer = function() ticks = ticks + 1 end }");
  LuaComponent* c = component.get();
  c->timerIntervalMs = 100.0;
  fakeNow = 100.0;
  juce::Image image(juce::Image::ARGB, 10, 10, true);
  juce::Graphics g(image);
  c->paint(g);  // no onPaint yet: no tick, still pending
  EXPECT_EQ(ticks(c), 0);
  EXPECT_TRUE(c->firstPaintPending);
  eval(c, "callbacks.onPaint = function() return {} end");
  c->paint(g);
  EXPECT_EQ(ticks(c), 1);
  fakeNow = 200.0;
  c->paint(g);
  EXPECT_EQ(ticks(c), 1);
}

}  // namespace
