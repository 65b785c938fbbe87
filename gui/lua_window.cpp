/*
 * Lets a Lua script steer the window around its editor, the script timer, the mouse cursor,
 * redraws and file exchange with the desktop. lua_window_open registers the handlers, and from
 * then on control comes from the script, with arguments and results passing over the Lua stack.
 * The handlers reach their LuaComponent through lua_check_gui, except isDebugBuild and the two
 * file functions, which use no component. Timer and drag state lives on that component, while the
 * file dialog is one slot shared by the whole process.
 */
#include "gui/lua_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <lua.hpp>

#include "gui/lua_component.h"
#include "gui/lua_values.h"
#include "gui/lua_dialog.h"
#include "lua/lua_state.h"

namespace {

// Blocks until the user has chosen or cancelled. Cancelling gives an empty string, which
// l_showFileOpenDialog takes as "nothing chosen".
std::string nativeFileOpenDialog(const std::string& initialPath) {
  juce::FileChooser chooser("Open MIDI File...", juce::File(juce::String::fromUTF8(initialPath.c_str())),
                            "*.mid", true);
  if (!chooser.browseForFileToOpen(nullptr)) return std::string();
  return chooser.getResult().getFullPathName().toStdString();
}

// The static sits inside the function so that it is set up on first use, whichever of the reader
// and the setter comes first. It is returned by reference because the setter assigns through it.
t_file_open_dialog& fileDialogSlot() {
  static t_file_open_dialog dialog = nativeFileOpenDialog;
  return dialog;
}

int l_getWindowSize(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  lua_pushinteger(L, c->getWidth());
  lua_pushinteger(L, c->getHeight());
  return 2;
}

// Places the window after a resize: centred where it was, then kept inside
// the work area of the monitor under its centre (its top left wins when it
// is larger than the area).
void keepOnScreen(juce::Component& window, int oldWidth, int oldHeight) {
  const int width = window.getWidth(), height = window.getHeight();
  // Half the size difference moves the corner so that the centre stays: a window at x 100 growing
  // from 400 to 600 wide moves to 100 + (400 - 600) / 2 = 0, and its centre remains at 300.
  int x = window.getX() + (oldWidth - width) / 2;
  int y = window.getY() + (oldHeight - height) / 2;
  const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
  // The bounds of all displays together are the fallback for when no display is found for the
  // centre.
  juce::Rectangle<int> area = displays.getTotalBounds(true);
  if (const juce::Displays::Display* d = displays.getDisplayForPoint(window.getBounds().getCentre()))
    area = d->userArea;
  // The right and bottom limits must come before the left and top ones. With an area of 0 to 1920
  // and a window 2000 wide at x -40, this step gives -80 and the later max brings it back to 0; in
  // the other order the left edge would stay off screen.
  if (x + width > area.getRight()) x = area.getRight() - width;
  if (y + height > area.getBottom()) y = area.getBottom() - height;
  x = std::max(x, area.getX());
  y = std::max(y, area.getY());
  window.setTopLeftPosition(x, y);
}

// The script's own windowSizeChanged callback runs first and the window follows only if it
// succeeds: without the callback, or when it raises an error, the window keeps its size and
// colour. Bad arguments raise a Lua error before anything has changed.
int l_setWindowSize(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  juce::DialogWindow* window = c->findParentComponentOfClass<juce::DialogWindow>();
  if (!window) return 0;
  const double width = luaL_checknumber(L, 1);
  const double height = luaL_checknumber(L, 2);
  // Sizes are truncated to ints: not a number, or one beyond the int range,
  // has no size to give.
  for (int i : {1, 2}) {
    const double v = i == 1 ? width : height;
    // Written as a negated "inside the range" test because comparisons with NaN are false, so NaN
    // is refused as well. The limits are exclusive and one beyond int: 2147483647.9 passes and
    // truncates to 2147483647.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return luaL_argerror(L, i, "expected a size within the integer range");
  }
  // A missing colour part becomes -1, which below means that the background is left alone.
  const int colour[4] = {static_cast<int>(luaL_optinteger(L, 3, -1)), static_cast<int>(luaL_optinteger(L, 4, -1)),
                         static_cast<int>(luaL_optinteger(L, 5, -1)), static_cast<int>(luaL_optinteger(L, 6, -1))};
  if (!lua_get_callback(L, "windowSizeChanged")) return 0;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  lua_pushinteger(L, w);
  lua_pushinteger(L, h);
  if (lua_pcall(L, 2, 0, 0) != 0) {
    std::printf("Error calling windowSizeChanged: %s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
    std::fflush(stdout);
    lua_pop(L, 1);
    return 0;
  }
  // All four parts must be given for the colour to change. Values above 255 wrap, so 256 counts as
  // 0.
  if (colour[0] >= 0 && colour[1] >= 0 && colour[2] >= 0 && colour[3] >= 0)
    window->setBackgroundColour(juce::Colour(static_cast<juce::uint8>(colour[0] % 256),
                                             static_cast<juce::uint8>(colour[1] % 256),
                                             static_cast<juce::uint8>(colour[2] % 256),
                                             static_cast<juce::uint8>(colour[3] % 256)));
  juce::Component* content = window->getContentComponent();
  // Must be read before setContentComponentSize, which overwrites the old size that keepOnScreen
  // needs for centring.
  const int oldWidth = content ? content->getWidth() : window->getWidth();
  const int oldHeight = content ? content->getHeight() : window->getHeight();
  window->setContentComponentSize(w, h);
  keepOnScreen(*window, oldWidth, oldHeight);
  return 0;
}

// Takes seconds and stores milliseconds, so 0.25 becomes 250. A missing or non-numeric argument
// and a negative one both end up as 0. The drift and the last time are reset along with the
// interval, so nothing from the previous interval carries over.
int l_setTimerInterval(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  double seconds = lua_isnumber(L, 1) ? lua_tonumber(L, 1) : 0.0;
  // A value that is no finite number stops the timer like 0 does.
  if (!std::isfinite(seconds)) seconds = 0.0;
  c->timerIntervalMs = std::max(seconds, 0.0) * 1000.0;
  c->timerDriftMs = 0.0;
  c->timerLastMs = LuaComponent::now();
  return 0;
}

int l_setMouseCursor(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  // During an unbounded drag the call is ignored before its argument is even checked, so the
  // cursor stays as the drag has it.
  if (c->unboundedDragActive) return 0;
  static const char* const names[] = {"normal",    "wait",   "hidden",    "caret",
                                      "copy",      "crosshair", "updown", "leftright",
                                      "updownleftright", "finger", "hand", nullptr};
  // Runs parallel to names: luaL_checkoption returns the position of the matching name, and that
  // position picks the cursor here, as "finger" at 9 picks PointingHandCursor. Add or move entries
  // in both arrays together. An unknown or missing name raises a Lua error.
  static const juce::MouseCursor::StandardCursorType cursors[] = {
      juce::MouseCursor::NormalCursor,         juce::MouseCursor::WaitCursor,
      juce::MouseCursor::NoCursor,             juce::MouseCursor::IBeamCursor,
      juce::MouseCursor::CopyingCursor,        juce::MouseCursor::CrosshairCursor,
      juce::MouseCursor::UpDownResizeCursor,   juce::MouseCursor::LeftRightResizeCursor,
      juce::MouseCursor::UpDownLeftRightResizeCursor, juce::MouseCursor::PointingHandCursor,
      juce::MouseCursor::DraggingHandCursor};
  const int option = luaL_checkoption(L, 1, nullptr, names);
  juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(juce::MouseCursor(cursors[option]));
  return 0;
}

int l_enableUnboundedMouseDrag(lua_State* L) {
  lua_check_gui(L)->beginUnboundedMouseDrag();
  return 0;
}

int l_isUnboundedMouseDragEnabled(lua_State* L) {
  lua_pushboolean(L, lua_check_gui(L)->unboundedDragActive);
  return 1;
}

// Works only while a mouse event is being handled, since the drag starts from that event. The
// event is converted to the window's coordinates because mouseDown expects positions relative to
// the component it is called on.
int l_startDraggingWindow(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  TempDialogWindow* window = c->findParentComponentOfClass<TempDialogWindow>();
  if (!window || !c->currentMouseEvent) return 0;
  juce::Component* dragger = window;  // the window's own drag handling
  dragger->mouseDown(c->currentMouseEvent->getEventRelativeTo(dragger));
  c->windowDragger = dragger;
  return 0;
}

// Stands behind forceOnTop and enableHighDPIMode, so scripts can call these names without an error
// though nothing changes.
int l_nothing(lua_State* L) {
  lua_check_gui(L);
  return 0;
}

// keepKeys(on): the keys stay with the editor while on (a list that takes
// arrows and letters is open); off gives them back to the host.
int l_keepKeys(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  // Lua truth applies: a missing argument or nil switches it off, while the number 0 switches it
  // on.
  c->keepKeys(lua_toboolean(L, 1) != 0);
  return 0;
}

int l_hasHighDPIScreen(lua_State* L) {
  lua_check_gui(L);
  lua_pushboolean(L, 0);
  return 1;
}

int l_isDebugBuild(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

int l_showFileOpenDialog(lua_State* L) {
  const std::string path = fileDialogSlot()(luaL_checkstring(L, 1));
  // Returning no values makes the result nil in the script, which is how it tells a cancelled
  // dialog from a path.
  if (path.empty()) return 0;
  lua_pushstring(L, path.c_str());
  return 1;
}

int l_dragFile(lua_State* L) {
  const juce::String path = juce::String::fromUTF8(luaL_checkstring(L, 1));
  bool ended = false;
  // The wait is skipped when the drag could not start, as the end callback might then not come.
  // The loop dispatches events in slices of 10 ms, so other handlers can run while this script
  // call is still in progress; it also stops when the dispatch loop reports that it is quitting.
  if (juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(path), false, nullptr,
                                                                 [&ended] { ended = true; })) {
    // The drag runs in the window system's own event exchange: wait for its end.
    while (!ended && juce::MessageManager::getInstance()->runDispatchLoopUntil(10)) {
    }
  }
  return 0;
}

int l_redraw(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  // Only a call with exactly four arguments repaints an area; any other number of them repaints
  // the whole component.
  if (lua_gettop(L) == 4) {
    const int x = static_cast<int>(luaL_checkinteger(L, 1)), y = static_cast<int>(luaL_checkinteger(L, 2));
    const int w = static_cast<int>(luaL_checkinteger(L, 3)), h = static_cast<int>(luaL_checkinteger(L, 4));
    c->repaintArea(x, y, w, h);
  } else {
    c->repaintArea(0, 0, c->getWidth(), c->getHeight());
  }
  return 0;
}

}  // namespace

void lua_window_set_file_open_dialog(t_file_open_dialog dialog) {
  fileDialogSlot() = dialog ? dialog : nativeFileOpenDialog;
}

// The handlers are local to this file, so a script reaches them only through a row in this table.
void lua_window_open(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"getWindowSize", l_getWindowSize},
      {"setWindowSize", l_setWindowSize},
      {"setTimerInterval", l_setTimerInterval},
      {"setMouseCursor", l_setMouseCursor},
      {"enableUnboundedMouseDrag", l_enableUnboundedMouseDrag},
      {"isUnboundedMouseDragEnabled", l_isUnboundedMouseDragEnabled},
      {"startDraggingWindow", l_startDraggingWindow},
      {"forceOnTop", l_nothing},
      {"hasHighDPIScreen", l_hasHighDPIScreen},
      {"enableHighDPIMode", l_nothing},
      {"isDebugBuild", l_isDebugBuild},
      {"showFileOpenDialog", l_showFileOpenDialog},
      {"dragFile", l_dragFile},
      {"redraw", l_redraw},
      {"keepKeys", l_keepKeys},
  };
  lua_set_platform_gui_functions(L, functions);
}
