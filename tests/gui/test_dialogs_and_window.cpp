// Modal dialogs run by a second script, and the window and system functions
// of the script library.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "gui/lua_component.h"
#include "gui/lua_dialog.h"
#include "gui/lua_window.h"
#include "tests/gui/gui_test_support.h"

namespace {

using gui_test::eval;

const char kParentScript[] = R"(
ticks = 0
callbacks = {}
function callbacks.onTimer() ticks = ticks + 1 end
function dialog(body, init) return platformGUI.showModalDialog(body, init) end
)";

// A dialog whose timer runs `close` (Lua text) at its first tick.
std::string closingDialog(const std::string& init, const std::string& close, const std::string& more = "") {
  return "callbacks = {}\n"
         "function callbacks.initModalDialog(text) platformGUI.setTimerInterval(0.01) " + init + " end\n"
         "function callbacks.windowSizeChanged(w, h) end\n"
         "function callbacks.onTimer() " + close + " end\n" + more;
}

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = std::make_unique<LuaComponent>(nullptr, nullptr, kParentScript, 300, 200);
    parent->addToDesktop(0);
    parent->setTopLeftPosition(100, 100);
    parent->setVisible(true);
  }
  void TearDown() override { lua_window_set_file_open_dialog(nullptr); }
  // Runs the dialog from the parent's script; answers its result as text
  // ("nil" for none).
  std::string show(const std::string& body, const std::string& init = "") {
    run("body = [==[" + body + "]==]");
    return run("return tostring(platformGUI.showModalDialog(body, [==[" + init + "]==]))");
  }
  std::string run(const std::string& text) { return eval(parent.get(), text); }

  gui_test::ToolkitKeeper toolkit;
  std::unique_ptr<LuaComponent> parent;
};

TEST_F(Dialog, Results) {
  struct Case {
    const char* init;
    const char* close;
    const char* more;
    const char* expected;
  } cases[] = {
      {"return 50, 40", "platformGUI.closeModalDialog('x')",
       "function callbacks.getDialogResult() io.write('asked') return 'y' end", "x"},
      {"return 50, 40", "platformGUI.closeModalDialog(5)", "", "5"},
      {"return 50, 40", "platformGUI.closeModalDialog()", "", "nil"},
      {"return 50, 40", "platformGUI.closeModalDialog()", "function callbacks.getDialogResult() return {} end", "nil"},
      {"return 50, 40", "platformGUI.closeModalDialog()", "function callbacks.getDialogResult() return 'got' end",
       "got"},
      // No size: the window still runs; X has no empty windows, so it is
      // the smallest there is.
      {"", "local w, h = platformGUI.getWindowSize(); platformGUI.closeModalDialog(w .. 'x' .. h)", "", "1x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show(closingDialog(c.init, c.close, c.more)), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(parent->runningModalDialog, nullptr);
  }
}

TEST_F(Dialog, NotShownWithoutItsCallbacksAndErrorPrefixes) {
  struct Case {
    const char* body;
    const char* output;
  } cases[] = {
      {"callbacks = { initModalDialog = function() return 10, 10 end }", ""},
      {"x = 1", ""},
      {"callbacks = { initModalDialog = function() error('boom', 0) end }",
       "Error loading modal component script: boom"},
      {"callbacks = { initModalDialog = function() return 1, 1 end, windowSizeChanged = function() error('bad', 0) "
       "end }",
       "Error calling windowSizeChanged: bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show(c.body), "nil");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
}

TEST_F(Dialog, FreshStateEachTimePausedParentTimerAndNesting) {
  EXPECT_EQ(show(closingDialog("return 20, 20", "platformGUI.closeModalDialog('first')")), "first");
  EXPECT_EQ(show(closingDialog("return 20, 20", "platformGUI.closeModalDialog()")), "nil");

  // The parent's timer waits while a dialog runs 15 of its own ticks.
  run("platformGUI.setTimerInterval(0.01)");
  EXPECT_TRUE(gui_test::pumpUntil([&] { return run("return tostring(ticks > 0)") == "true"; }));
  const std::string frozen = run("return tostring(ticks)");
  EXPECT_EQ(show(closingDialog("n = 0; return 20, 20",
                               "n = n + 1; if n == 15 then platformGUI.closeModalDialog('done') end")),
            "done");
  EXPECT_EQ(run("return tostring(ticks)"), frozen);
  run("platformGUI.setTimerInterval(0)");

  // A dialog opening a dialog.
  const std::string inner = closingDialog("return 10, 10", "platformGUI.closeModalDialog('inner')");
  EXPECT_EQ(show(closingDialog("return 30, 30",
                               "platformGUI.setTimerInterval(0); local r = platformGUI.showModalDialog(inner); "
                               "platformGUI.closeModalDialog(r .. '!')",
                               "inner = [=[" + inner + "]=]")),
            "inner!");
}

// Checks the open dialog's window from a toolkit timer, then closes it.
void inspectSoon(LuaComponent* parent, std::function<void(juce::Component*)> check) {
  juce::Timer::callAfterDelay(200, [parent, check] {
    juce::Component* window = parent->runningModalDialog;
    ASSERT_NE(window, nullptr);
    check(window);
    window->exitModalState(0);
  });
}

TEST_F(Dialog, WindowSizeAndBackground) {
  // The main script has no dialog window: nothing, no callback.
  run("callbacks.windowSizeChanged = function() called = true end; platformGUI.setWindowSize('a', 'b')");
  EXPECT_EQ(run("return tostring(called)"), "nil");

  auto grow = [](const std::string& arguments) {
    return std::string(
      "callbacks = {}\n"
      "function callbacks.initModalDialog(text) platformGUI.setTimerInterval(0.01) return 100, 100 end\n"
      "function callbacks.windowSizeChanged(w, h) sizes = (sizes or '') .. w .. 'x' .. h .. ';' end\n"
      "function callbacks.getDialogResult() return sizes end\n"
      "function callbacks.onTimer() if not done then done = true; platformGUI.setWindowSize(") + arguments +
           ") end end\n";
  };
  struct Case {
    const char* arguments;
    juce::Colour background;
    const char* sizes;
  } cases[] = {
      {"300.9, 200.2, 10, 20, 30, -1", juce::Colours::white, "100x100;300x200;300x200;"},
      {"300, 200, 10, 20, 30, 255", juce::Colour::fromRGBA(10, 20, 30, 255), "100x100;300x200;300x200;"},
      {"300, 200, 266, 20, 30, 255", juce::Colour::fromRGBA(10, 20, 30, 255), "100x100;300x200;300x200;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    juce::Rectangle<int> bounds;
    juce::Colour background;
    inspectSoon(parent.get(), [&](juce::Component* window) {
      bounds = window->getBounds();
      background = static_cast<juce::DialogWindow*>(window)->getBackgroundColour();
    });
    EXPECT_EQ(show(grow(c.arguments)), c.sizes);
    EXPECT_EQ(bounds.getWidth(), 300);
    EXPECT_EQ(bounds.getHeight(), 200);
    EXPECT_EQ(background, c.background);
  }

  // A size that is not a number or lies beyond the int range: an argument
  // error, no callback, nothing resized.
  for (const char* bad : {"0/0, 100", "1e12, 100", "100, -1e12", "100, 1/0"}) {
    SCOPED_TRACE(bad);
    const std::string result = show(closingDialog(
        "return 100, 100",
        std::string("local ok, e = pcall(platformGUI.setWindowSize, ") + bad +
            "); platformGUI.closeModalDialog(tostring(e) .. ';' .. (sizes or ''))",
        "function callbacks.windowSizeChanged(w, h) sizes = (sizes or '') .. w .. 'x' .. h .. ';' end\n"));
    const std::string argument = std::string(bad).substr(0, 3) == "100" ? "#2" : "#1";
    EXPECT_NE(result.find("bad argument " + argument), std::string::npos) << result;
    EXPECT_NE(result.find("(expected a size within the integer range);100x100;"), std::string::npos) << result;
    EXPECT_EQ(result.find("100x100;", result.find(';') + 9), std::string::npos) << result;
  }

  // Kept inside the work area: a grown window moves left and up; a window
  // larger than the area sits at its top left.
  const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
  parent->setTopLeftPosition(area.getRight() - 300, area.getBottom() - 200);
  for (const juce::Point<int> size : {juce::Point<int>(400, 350), area.getBottomRight() * 2}) {
    juce::Rectangle<int> bounds;
    inspectSoon(parent.get(), [&](juce::Component* window) { bounds = window->getBounds(); });
    show(grow(std::to_string(size.x) + ", " + std::to_string(size.y)));
    const int expectedX = std::max(area.getX(), area.getRight() - size.x);
    const int expectedY = std::max(area.getY(), area.getBottom() - size.y);
    EXPECT_EQ(bounds.getPosition(), juce::Point<int>(expectedX, expectedY)) << size.toString();
  }
}

TEST_F(Dialog, AMouseDownStartsDraggingTheDialogWindow) {
  gui_test::XConnection x;
  juce::Rectangle<int> before, after;
  // The pointer presses on the dialog, moves 60 right and 40 down, and lets
  // go; then the window's place is read and the dialog closed.
  auto at = [&](int ms, std::function<void()> step) { juce::Timer::callAfterDelay(ms, step); };
  at(300, [&] {
    before = parent->runningModalDialog->getBounds();
    x.movePointer(before.getCentreX(), before.getCentreY());
  });
  at(400, [&] { x.button(1, true); });
  for (int i = 1; i <= 4; ++i)
    at(400 + 50 * i, [&, i] { x.movePointer(before.getCentreX() + 15 * i, before.getCentreY() + 10 * i); });
  at(700, [&] { x.button(1, false); });
  at(900, [&] {
    after = parent->runningModalDialog->getBounds();
    parent->runningModalDialog->exitModalState(0);
  });
  EXPECT_EQ(show("callbacks = {}\n"
                 "function callbacks.initModalDialog() return 100, 100 end\n"
                 "function callbacks.windowSizeChanged() end\n"
                 "function callbacks.onMouseDown() platformGUI.startDraggingWindow() end\n"
                 "function callbacks.onMouseDrag() dragged = true end\n"
                 "function callbacks.getDialogResult() return tostring(dragged) end\n"),
            "nil");  // the drags went to the window, not to the script
  EXPECT_EQ(after.getPosition(), before.getPosition() + juce::Point<int>(60, 40));
}

TEST_F(Dialog, AWindowDragAskedFromTheTimerDoesNothing) {
  // No mouse event is being delivered at a timer tick: the window does not
  // follow the mouse, and the dialog's mouse drags stay its own.
  juce::Component* dragger = reinterpret_cast<juce::Component*>(1);
  juce::Point<int> before, after;
  juce::Timer::callAfterDelay(100, [&] { before = parent->runningModalDialog->getPosition(); });
  juce::Timer::callAfterDelay(300, [&] {
    juce::Component* window = parent->runningModalDialog;
    auto* content = dynamic_cast<LuaComponent*>(static_cast<juce::DialogWindow*>(window)->getContentComponent());
    dragger = content ? content->windowDragger : dragger;
    after = window->getPosition();
    window->exitModalState(0);
  });
  EXPECT_EQ(show("callbacks = {}\n"
                 "function callbacks.initModalDialog() platformGUI.setTimerInterval(0.01) return 80, 60 end\n"
                 "function callbacks.windowSizeChanged() end\n"
                 "function callbacks.onTimer() ticks = (ticks or 0) + 1; platformGUI.startDraggingWindow() end\n"
                 "function callbacks.getDialogResult() return tostring(ticks > 0) end\n"),
            "true");
  EXPECT_EQ(dragger, nullptr);
  EXPECT_EQ(after, before);
}

TEST_F(Dialog, TimerCursorAndSystemAnswers) {
  struct Case {
    const char* seconds;
    double ms;
  } cases[] = {{"0", 0.0}, {"-2", 0.0}, {"0.02", 20.0}, {"0/0", 0.0}, {"1/0", 0.0}, {"'x'", 0.0}};
  for (const Case& c : cases) {
    parent->timerIntervalMs = 5.0;
    run(std::string("platformGUI.setTimerInterval(") + c.seconds + ")");
    EXPECT_DOUBLE_EQ(parent->timerIntervalMs, c.ms) << c.seconds;
  }

  EXPECT_EQ(run("platformGUI.setMouseCursor('finger'); return 'ok'"), "ok");
  EXPECT_NE(run("platformGUI.setMouseCursor('Hand')").find("invalid option 'Hand'"), std::string::npos);
  parent->unboundedDragActive = true;
  EXPECT_EQ(run("platformGUI.setMouseCursor('Hand'); return tostring(platformGUI.isUnboundedMouseDragEnabled())"),
            "true");
  parent->unboundedDragActive = false;

  run("platformGUI.startDraggingWindow(); platformGUI.forceOnTop(); platformGUI.enableHighDPIMode()");
  EXPECT_EQ(parent->windowDragger, nullptr);
  EXPECT_EQ(run("return tostring(platformGUI.isDebugBuild()) .. tostring(platformGUI.hasHighDPIScreen())"),
            "falsefalse");
  EXPECT_EQ(run("local w, h = platformGUI.getWindowSize(); return w .. 'x' .. h"), "300x200");

  lua_window_set_file_open_dialog([](const std::string&) { return std::string(); });
  EXPECT_EQ(run("return tostring((platformGUI.showFileOpenDialog('/tmp')))"), "nil");
  lua_window_set_file_open_dialog([](const std::string& from) { return from + "/song.mid"; });
  EXPECT_EQ(run("return platformGUI.showFileOpenDialog('/tmp')"), "/tmp/song.mid");
}

TEST_F(Dialog, RedrawRepaintsARectangleOrEverything) {
  run("clips = {}; callbacks.onPaint = function(x, y, w, h) clips[#clips + 1] = x .. ',' .. y .. ',' .. w .. ',' "
      ".. h return {} end");
  gui_test::pump(100);
  struct Case {
    const char* call;
    const char* clip;
  } cases[] = {{"platformGUI.redraw(5, 6, 7, 8)", "5,6,7,8"},
               {"platformGUI.redraw(5, 6, 7)", "0,0,300,200"},
               {"platformGUI.redraw()", "0,0,300,200"}};
  // A busy machine may deliver the window's first full expose late: it comes
  // among the clips of a redraw, or, still pending, swallows the redraw's
  // rectangle into one full paint. Each case looks for its own clip among
  // those painted and asks again while a late expose may have taken it.
  for (const Case& c : cases) {
    const std::string seen = "for _, v in ipairs(clips) do if v == '" + std::string(c.clip) +
                             "' then return 'yes' end end return table.concat(clips, ' ')";
    bool painted = false;
    for (int attempt = 0; attempt < 10 && !painted; ++attempt) {
      run("clips = {}; " + std::string(c.call));
      painted = gui_test::pumpUntil([&] { return run(seen) == "yes"; }, 1000);
    }
    EXPECT_TRUE(painted) << c.call << ": " << run(seen);
  }
}

}  // namespace
