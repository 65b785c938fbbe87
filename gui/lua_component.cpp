/*
 * Builds the component's Lua state with its GUI library, then turns paint, key, focus, size, mouse
 * and timer events into protected calls of script callbacks. Most handlers share one pattern: they
 * return when luaState is null, hold the lock, remember the stack top, push the arguments and
 * restore the top, so errors and results never pile up. The script works in units, while the
 * toolkit works in pixels; toUnits, repaintArea and setScale convert between them. The rest
 * decides when the window takes the keyboard from a host and hands it back, and when a stored call
 * may run that can delete the component.
 */
#include "gui/lua_component.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "gui/guest_window_keys.h"
#include "gui/gui_api.h"
#include "gui/lua_bitmap.h"
#include "gui/lua_draw.h"
#include "gui/lua_dialog.h"
#include "gui/lua_font.h"
#include "gui/lua_text_field.h"
#include "gui/lua_window.h"
#include "lua/libkvf.h"
#include "lua/lua_state.h"
#include "platform/desktop_input.h"
#include "platform/vst2/aeffect.h"

namespace {

using juce::KeyPress;

const char kNoGui[] = "No GUI is associated to this Lua state.";

void registerLibrary(lua_State* L) {
  // The global table and both metatables must exist before the open functions below run, because
  // lua_bitmap_open fills tables that it expects to find.
  lua_newtable(L);
  lua_setglobal(L, "platformGUI");

  luaL_newmetatable(L, kLuaFontMetatable);
  lua_pop(L, 1);

  // The metatable serves as its own __index, so a method stored in it is found when the script
  // writes bitmap:method().
  luaL_newmetatable(L, kLuaBitmapMetatable);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  lua_bitmap_open(L);
  lua_font_open(L);
  lua_draw_open(L);
  lua_text_field_open(L);
  lua_window_open(L);
  lua_dialog_open(L);
}

double toolkitClock() { return juce::Time::getMillisecondCounterHiRes(); }
// One slot serves the whole process. It is a function-local static, so it already holds the
// toolkit clock at its first use, whichever component or test comes first.
LuaComponent::t_clock& clockSlot() {
  static LuaComponent::t_clock clock = toolkitClock;
  return clock;
}

// Key names in the order they are tested: a code that two entries share
// takes the first.
const std::vector<std::pair<const char*, int>>& keyNames() {
  static const std::vector<std::pair<const char*, int>> names = {
      {"backspace", KeyPress::backspaceKey},
      {"delete", KeyPress::deleteKey},
      {"down", KeyPress::downKey},
      {"end", KeyPress::endKey},
      {"escape", KeyPress::escapeKey},
      {"F10", KeyPress::F10Key},
      {"F11", KeyPress::F11Key},
      {"F12", KeyPress::F12Key},
      {"F13", KeyPress::F13Key},
      {"F14", KeyPress::F14Key},
      {"F15", KeyPress::F15Key},
      {"F16", KeyPress::F16Key},
      {"F1", KeyPress::F1Key},
      {"F2", KeyPress::F2Key},
      {"F3", KeyPress::F3Key},
      {"F4", KeyPress::F4Key},
      {"F5", KeyPress::F5Key},
      {"F6", KeyPress::F6Key},
      {"F7", KeyPress::F7Key},
      {"F8", KeyPress::F8Key},
      {"F9", KeyPress::F9Key},
      {"home", KeyPress::homeKey},
      {"insert", KeyPress::insertKey},
      {"left", KeyPress::leftKey},
      {"numberPad0", KeyPress::numberPad0},
      {"numberPad1", KeyPress::numberPad1},
      {"numberPad2", KeyPress::numberPad2},
      {"numberPad3", KeyPress::numberPad3},
      {"numberPad4", KeyPress::numberPad4},
      {"numberPad5", KeyPress::numberPad5},
      {"numberPad6", KeyPress::numberPad6},
      {"numberPad7", KeyPress::numberPad7},
      {"numberPad8", KeyPress::numberPad8},
      {"numberPad9", KeyPress::numberPad9},
      {"numberPadAdd", KeyPress::numberPadAdd},
      {"numberPadDecimalPoint", KeyPress::numberPadDecimalPoint},
      {"numberPadDelete", KeyPress::numberPadDelete},
      {"numberPadDivide", KeyPress::numberPadDivide},
      {"numberPadEquals", KeyPress::numberPadEquals},
      {"numberPadMultiply", KeyPress::numberPadMultiply},
      {"numberPadSeparator", KeyPress::numberPadSeparator},
      {"numberPadSubtract", KeyPress::numberPadSubtract},
      {"pageDown", KeyPress::pageDownKey},
      {"pageUp", KeyPress::pageUpKey},
      {"return", KeyPress::returnKey},
      {"right", KeyPress::rightKey},
      {"space", KeyPress::spaceKey},
      {"tab", KeyPress::tabKey},
      {"up", KeyPress::upKey},
  };
  return names;
}

void pushKeyStates(lua_State* L) {
  // Control is read once and pushed twice, so the script's control and command values cannot
  // differ within one event. The four values always come in the order shift, control, alt,
  // command, which the argument counts in handleMouseEvent rely on.
  const bool control = desktop_key_is_down(DesktopKey::Control);
  lua_pushboolean(L, desktop_key_is_down(DesktopKey::Shift));
  lua_pushboolean(L, control);
  lua_pushboolean(L, desktop_key_is_down(DesktopKey::Alt));
  lua_pushboolean(L, control);  // command
}

}  // namespace

// ---------------------------------------------------------------- helpers

LuaComponent* lua_check_gui(lua_State* L) {
  void* owner = lua_state_get_owner(L);
  if (!owner) luaL_error(L, "%s", kNoGui);
  // The cast is valid only because the constructor gives lua_state_new its own this pointer. The
  // class has several bases, so a void pointer made from one of those could hold another address.
  return static_cast<LuaComponent*>(owner);
}

void lua_component_peer_hook(LuaComponent* component) {
  // The X11 window is complete once it is on the desktop; the hook only
  // checks that there is one.
  if (component) (void)component->getPeer();
}

void lua_component_report_error(lua_State* L) {
  // A number also passes lua_isstring and is printed as text. The error value stays on the stack;
  // the callers drop it when they restore the top.
  const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
  if (!message) return;
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int lua_component_host_key_code(int virt) {
  switch (virt) {
    case VKEY_BACK: return KeyPress::backspaceKey;
    case VKEY_TAB: return KeyPress::tabKey;
    // Both host codes become one toolkit key, so the script sees the name "return" for either of
    // them.
    case VKEY_RETURN:
    case VKEY_ENTER: return KeyPress::returnKey;
    case VKEY_ESCAPE: return KeyPress::escapeKey;
    case VKEY_SPACE: return KeyPress::spaceKey;
    case VKEY_END: return KeyPress::endKey;
    case VKEY_HOME: return KeyPress::homeKey;
    case VKEY_LEFT: return KeyPress::leftKey;
    case VKEY_UP: return KeyPress::upKey;
    case VKEY_RIGHT: return KeyPress::rightKey;
    case VKEY_DOWN: return KeyPress::downKey;
    case VKEY_PAGEUP: return KeyPress::pageUpKey;
    case VKEY_PAGEDOWN: return KeyPress::pageDownKey;
    case VKEY_INSERT: return KeyPress::insertKey;
    case VKEY_DELETE: return KeyPress::deleteKey;
    case VKEY_NUMPAD0: return KeyPress::numberPad0;
    case VKEY_NUMPAD1: return KeyPress::numberPad1;
    case VKEY_NUMPAD2: return KeyPress::numberPad2;
    case VKEY_NUMPAD3: return KeyPress::numberPad3;
    case VKEY_NUMPAD4: return KeyPress::numberPad4;
    case VKEY_NUMPAD5: return KeyPress::numberPad5;
    case VKEY_NUMPAD6: return KeyPress::numberPad6;
    case VKEY_NUMPAD7: return KeyPress::numberPad7;
    case VKEY_NUMPAD8: return KeyPress::numberPad8;
    case VKEY_NUMPAD9: return KeyPress::numberPad9;
    case VKEY_MULTIPLY: return KeyPress::numberPadMultiply;
    case VKEY_ADD: return KeyPress::numberPadAdd;
    case VKEY_SEPARATOR: return KeyPress::numberPadSeparator;
    case VKEY_SUBTRACT: return KeyPress::numberPadSubtract;
    case VKEY_DECIMAL: return KeyPress::numberPadDecimalPoint;
    case VKEY_DIVIDE: return KeyPress::numberPadDivide;
    case VKEY_F1: return KeyPress::F1Key;
    case VKEY_F2: return KeyPress::F2Key;
    case VKEY_F3: return KeyPress::F3Key;
    case VKEY_F4: return KeyPress::F4Key;
    case VKEY_F5: return KeyPress::F5Key;
    case VKEY_F6: return KeyPress::F6Key;
    case VKEY_F7: return KeyPress::F7Key;
    case VKEY_F8: return KeyPress::F8Key;
    case VKEY_F9: return KeyPress::F9Key;
    case VKEY_F10: return KeyPress::F10Key;
    case VKEY_F11: return KeyPress::F11Key;
    case VKEY_F12: return KeyPress::F12Key;
    // Zero does not stop delivery: deliverHostKey still passes the character on, which is how an
    // ordinary letter without a virtual code gets through.
    default: return 0;
  }
}

void lua_component_push_key_name(lua_State* L, int keyCode) {
  // The names are searched before the one-byte fallback because a named key such as space has a
  // code inside the byte range and would otherwise arrive as a blank.
  for (const auto& entry : keyNames()) {
    if (entry.second == keyCode) {
      lua_pushstring(L, entry.first);
      return;
    }
  }
  if (keyCode >= 0 && keyCode <= 255) {
    const char byte = static_cast<char>(keyCode);
    // The explicit length keeps code 0 a string of one byte; lua_pushstring would make it empty.
    // Code 65 gives "A", code 300 without a name gives nil.
    lua_pushlstring(L, &byte, 1);
  } else {
    lua_pushnil(L);
  }
}

// The timer compares now() with a timerLastMs taken earlier from the same clock, so swapping the
// clock under a living component makes that comparison meaningless.
void LuaComponent::setClock(t_clock clock) { clockSlot() = clock ? clock : toolkitClock; }
double LuaComponent::now() { return clockSlot()(); }

// ---------------------------------------------------------------- life

LuaComponent::LuaComponent(const char* supportScriptPath_, const char* preludeText_,
                           const char* initialScript, int width, int height)
    : preludeText(preludeText_ ? preludeText_ : ""),
      supportScriptPath(supportScriptPath_ ? supportScriptPath_ : "") {
  // Three lines per wheel step give 3 * 42.666668, about 128, the same factor as the fallback. The
  // fallback also covers a failed query, zero lines and the setting that scrolls by whole screens.
  uint32_t lines = 0;
  if (desktop_wheel_scroll_lines(&lines) && lines != kDesktopWheelScreen)
    wheelFactor = static_cast<float>(lines) * 42.666668f;
  else
    wheelFactor = 128.0f;

  const int firstWidth = width > 0 ? width : 200;
  const int firstHeight = height > 0 ? height : 200;
  setSize(firstWidth, firstHeight);  // no script yet: no callback
  // The scale is still 1 here, so the pixel size and the unit size are the same number.
  unitWidth_ = firstWidth;
  unitHeight_ = firstHeight;
  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(true);

  lua_State* L = lua_state_new(this);
  if (L) {
    const juce::ScopedLock hold(lock);
    luaL_openlibs(L);
    libkvf_open(L);
    registerLibrary(L);
    // Set before the script runs, so that platformGUI calls made by the initial script already
    // reach a component with a state. Until this line every event handler returns early.
    luaState = L;
    lua_prepare_environment(L, supportScriptPath_, preludeText_);
    if (initialScript) lua_run_string(L, initialScript, 0);
    lua_settop(L, 0);

    // One zero is enough to ask, and the answer then replaces both sizes: for 0 by 300 and a
    // callback returning 640, 480 the result is 640 by 480. A returned value that is not a
    // positive number falls back to the first size, so 640, 0 would give 640 by 300. A failing
    // callback is dropped silently and the first size stays.
    if ((width == 0 || height == 0) && lua_get_callback(L, "getDefaultWindowSize")) {
      if (lua_pcall(L, 0, 2, 0) != 0) {
        lua_pop(L, 1);
      } else {
        int w = static_cast<int>(lua_tointeger(L, -2));
        int h = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 2);
        unitWidth_ = w > 0 ? w : firstWidth;
        unitHeight_ = h > 0 ? h : firstHeight;
        // The state exists by now, so a size that really changes reaches the script as
        // windowSizeChanged.
        setSize(unitWidth_, unitHeight_);
      }
    }
  }

  // Taken after the script has run, so its loading time does not count towards the first timer
  // interval. The toolkit timer ticks every 10 ms, and timerCallback decides whether a script
  // interval has passed.
  timerLastMs = now();
  startTimer(10);
}

LuaComponent::~LuaComponent() {
  stopTimer();
  const juce::ScopedLock hold(lock);
  lua_State* L = luaState;
  if (!L) return;
  // Must be set before the field ends: the field is then deleted at once instead of being retired,
  // and returnKeysToHost does nothing. The field ends while the state is still open because its
  // "endEdit" callback needs it.
  destroying = true;
  endTextEdit(false, false);
  deleteRetiredTextFields();
  const int top = lua_gettop(L);
  // A deferred destruction was asked for while a dialog ran: the script
  // already had its guiWillClose then.
  if (!deferredCall && lua_get_callback(L, "willClose") && lua_pcall(L, 0, 0, 0) != 0) {
    const char* message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    std::printf("Error calling callbacks.willClose: %s", message);
    std::fflush(stdout);
  }
  lua_settop(L, top);
  // Cleared before closing, because closing runs the finalizers of the remaining userdata; a
  // handler entered from there finds no state and returns.
  luaState = nullptr;
  lua_state_close(L);
}

// ---------------------------------------------------------------- painting

void LuaComponent::paint(juce::Graphics& g) {
  lua_State* L = luaState;
  if (!L) return;
  const juce::ScopedLock hold(lock);
  // The script draws in its units: the clip it gets covers every unit the
  // pixels to paint touch.
  if (scale != 1.0f) g.addTransform(juce::AffineTransform::scale(scale));
  // Read after the transform is added, so the bounds are already in script units.
  const juce::Rectangle<int> clip = g.getClipBounds();
  const int top = lua_gettop(L);
  const bool hasCallback = lua_get_callback(L, "onPaint");
  if (hasCallback) {
    lua_pushinteger(L, clip.getX());
    lua_pushinteger(L, clip.getY());
    lua_pushinteger(L, clip.getWidth());
    lua_pushinteger(L, clip.getHeight());
    if (lua_pcall(L, 4, 1, 0) != 0)
      lua_component_report_error(L);
    else
      drawOperations(L, g);
  }
  lua_settop(L, top);
  // The first paint that finds an onPaint callback, even a failing one, also gives the timer an
  // immediate chance; timerCallback still applies its own due test. The flag is cleared first so
  // that a paint nested in that call does not come here again.
  if (hasCallback && firstPaintPending) {
    firstPaintPending = false;
    timerCallback();
  }
}

void LuaComponent::repaintArea(int x, int y, int width, int height) {
  if (scale != 1.0f) {
    // Every pixel a unit of the rectangle touches, and one more for the
    // smoothed edges.
    const int left = static_cast<int>(std::floor(x * scale)) - 1, top = static_cast<int>(std::floor(y * scale)) - 1;
    // At scale 1.5, x = 10 and width = 5 cover pixels 15 to 22.5. The left edge becomes 15 - 1 =
    // 14 and the right edge 23 + 1 = 24, so ten pixels are repainted.
    const int right = static_cast<int>(std::ceil((x + width) * scale)) + 1;
    const int bottom = static_cast<int>(std::ceil((y + height) * scale)) + 1;
    repaint(left, top, right - left, bottom - top);
  } else {
    repaint(x, y, width, height);
  }
  // The owner gets the rectangle in script units, without the scale or the extra pixel.
  if (owner) gui_component_repainted(owner, x, y, width, height);
}

// ---------------------------------------------------------------- keys and focus

bool LuaComponent::keyPressed(const juce::KeyPress& key) {
  lua_State* L = luaState;
  if (!L) return false;
  const juce::ScopedLock hold(lock);
  const int top = lua_gettop(L);
  bool used = false;
  if (lua_get_callback(L, "onKeyPressed")) {
    // A key that produces no text, such as an arrow, has character 0 and reaches the script as
    // nil, with only the key name to tell it apart.
    const juce::juce_wchar character = key.getTextCharacter();
    if (character == 0)
      lua_pushnil(L);
    else
      lua_pushstring(L, juce::String::charToString(character).toRawUTF8());
    lua_component_push_key_name(L, key.getKeyCode());
    const juce::ModifierKeys mods = key.getModifiers();
    lua_pushboolean(L, mods.isShiftDown());
    lua_pushboolean(L, mods.isCtrlDown());
    lua_pushboolean(L, mods.isAltDown());
    lua_pushboolean(L, mods.isCtrlDown());  // command
    if (lua_pcall(L, 6, 1, 0) != 0)
      lua_component_report_error(L);
    else
      used = lua_toboolean(L, -1) != 0;
  }
  lua_settop(L, top);
  return used;
}

int LuaComponent::deliverHostKey(const VstKeyCode* key) {
  juce::ComponentPeer* peer = getPeer();
  if (!key || !peer) return 0;
  const int keyCode = lua_component_host_key_code(key->virt);
  // Only the low 16 bits count as the character: 0x10041 becomes 0x41.
  const juce::juce_wchar character = static_cast<juce::juce_wchar>(key->character & 0xFFFF);
  // The peer starts its dispatch at the focused component, so an open text field with the focus
  // gets the key ahead of keyPressed.
  return peer->handleKeyPress(keyCode, character) ? 1 : 0;
}

void LuaComponent::callFocusCallback(const char* callback) {
  lua_State* L = luaState;
  if (!L) return;
  const juce::ScopedLock hold(lock);
  const int top = lua_gettop(L);
  // The single result, or the error value, is left for lua_settop to remove.
  if (lua_get_callback(L, callback)) lua_pcall(L, 0, 1, 0);  // errors are not reported
  lua_settop(L, top);
}

void LuaComponent::focusGained(FocusChangeType) { callFocusCallback("onFocusGained"); }
void LuaComponent::focusLost(FocusChangeType) { callFocusCallback("onFocusLost"); }

void LuaComponent::resized() {
  const juce::ScopedLock hold(lock);
  lua_State* L = luaState;
  // The constructor's first setSize arrives here without a state and ends at this test.
  if (!L) return;
  const int top = lua_gettop(L);
  if (lua_get_callback(L, "windowSizeChanged")) {
    lua_pushinteger(L, toUnits(getWidth()));
    lua_pushinteger(L, toUnits(getHeight()));
    lua_pcall(L, 2, 1, 0);  // errors are not reported
  }
  lua_settop(L, top);
}

// ---------------------------------------------------------------- mouse

void LuaComponent::handleMouseEvent(const juce::MouseEvent& e, const char* callback, MouseKind kind,
                                    float wheelX, float wheelY) {
  lua_State* L = luaState;
  if (!L) return;
  // Lets beginUnboundedMouseDrag work from inside the callback. The event belongs to the toolkit
  // and is valid only during this call, so the pointer is cleared again at the end.
  currentMouseEvent = &e;
  const bool left = e.mods.isLeftButtonDown(), right = e.mods.isRightButtonDown();
  // Presses and releases with neither the left nor the right button, such as the middle one, are
  // not reported. Moves, drags and wheel turns pass whatever the buttons are.
  if (kind != MouseKind::Button || left || right) {
    const juce::ScopedLock hold(lock);
    const int top = lua_gettop(L);
    if (lua_get_callback(L, callback)) {
      // The count must match what is pushed: two coordinates and four key states make 6, button
      // and click count make 8, and the three wheel values make 9.
      int nargs = 6;
      lua_pushinteger(L, toUnits(e.x));
      lua_pushinteger(L, toUnits(e.y));
      if (kind == MouseKind::Button) {
        // With both buttons down the right one wins and the script gets 2.
        lua_pushinteger(L, right ? 2 : 1);
        lua_pushinteger(L, e.getNumberOfClicks());
        nargs = 8;
      } else if (kind == MouseKind::Wheel) {
        lua_pushnumber(L, wheelX);
        lua_pushnumber(L, wheelY);
        lua_pushboolean(L, 0);
        nargs = 9;
      }
      pushKeyStates(L);
      if (lua_pcall(L, nargs, 4, 0) != 0) lua_component_report_error(L);
    }
    lua_settop(L, top);
  }
  currentMouseEvent = nullptr;
}

void LuaComponent::mouseDown(const juce::MouseEvent& e) {
  handleMouseEvent(e, "onMouseDown", MouseKind::Button, 0.0f, 0.0f);
  // The toolkit asks for the keyboard with every button press (before the
  // press reaches here), which X refuses while the window takes no keys;
  // should the focus be here all the same, it goes back to the host.
  returnKeysToHost();
}

void LuaComponent::mouseMove(const juce::MouseEvent& e) {
  handleMouseEvent(e, "onMouseMove", MouseKind::Plain, 0.0f, 0.0f);
}

void LuaComponent::mouseDrag(const juce::MouseEvent& e) {
  // While a dialog window follows the mouse, the drag goes to that window alone and the script
  // gets no onMouseDrag.
  if (windowDragger) {
    windowDragger->mouseDrag(e);
    return;
  }
  handleMouseEvent(e, "onMouseDrag", MouseKind::Plain, 0.0f, 0.0f);
}

void LuaComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
  handleMouseEvent(e, "onMouseWheel", MouseKind::Wheel, wheelFactor * wheel.deltaX,
                   wheelFactor * wheel.deltaY);
}

void LuaComponent::mouseUp(const juce::MouseEvent& e) {
  unboundedDragActive = false;
  if (juce::Component* dragger = windowDragger) {
    // Cleared before the call, so nothing entered from the dragger's handler still finds it in
    // place.
    windowDragger = nullptr;
    dragger->mouseUp(e);
  }
  // The toolkit's release event still names the button that was let go, so the left or right test
  // in handleMouseEvent holds here too. The script gets this notice even after a window drag.
  handleMouseEvent(e, "onMouseUp", MouseKind::Button, 0.0f, 0.0f);
  // The saved position is -1 unless an unbounded drag was begun, so ordinary releases request no
  // restore.
  if (savedMouseX >= 0 && savedMouseY >= 0) cursorRestorePending = true;
  // Last: the stored call may delete this component (a deferred GUI
  // destruction), so nothing of it is touched afterwards. The call stays
  // stored, which tells the destructor that the script had its close
  // notice already.
  if (void (*call)(void*) = deferredCall) call(deferredArgument);
}

void LuaComponent::beginUnboundedMouseDrag() {
  const juce::MouseEvent* e = currentMouseEvent;
  if (!e) return;
  // Kept in component pixels, not script units, because timerCallback adds the component's screen
  // position to them.
  savedMouseX = e->x;
  savedMouseY = e->y;
  // Drops a restore still pending from an earlier drag, which would otherwise move the pointer in
  // the middle of this one.
  cursorRestorePending = false;
  e->source.enableUnboundedMouseMovement(true, false);
  unboundedDragActive = true;
}

void LuaComponent::postDeferredCall() {
  // The component may be deleted before the message is delivered; the safe pointer then yields
  // null and nothing is called.
  juce::Component::SafePointer<LuaComponent> self(this);
  juce::MessageManager::callAsync([self] {
    LuaComponent* c = self.getComponent();
    // With a dialog still running the call is not made here; it stays stored for a later mouse
    // release or another post.
    if (!c || c->runningModalDialog) return;
    if (void (*call)(void*) = c->deferredCall) call(c->deferredArgument);
  });
}

void LuaComponent::deferCall(void (*function)(void*), void* argument) {
  // There is one slot, so a later request replaces an earlier one. A filled slot also makes the
  // destructor skip willClose.
  deferredCall = function;
  deferredArgument = argument;
  if (runningModalDialog) runningModalDialog->exitModalState(0);
}

// ---------------------------------------------------------------- timer

void LuaComponent::timerCallback() {
  lua_State* L = luaState;
  if (!L) return;
  // This comes before the interval test, so the pointer returns even when the script has no timer.
  // A component at 100, 50 on the screen with a saved 30, 20 puts it at 130, 70.
  if (cursorRestorePending && savedMouseX >= 0 && savedMouseY >= 0) {
    const juce::Point<int> origin = getScreenPosition();
    desktop_move_pointer(savedMouseX + origin.x, savedMouseY + origin.y);
    savedMouseX = -1;
    savedMouseY = -1;
    cursorRestorePending = false;
  }
  // An interval that is not a finite number counts as no interval.
  const double interval = std::isfinite(timerIntervalMs) ? timerIntervalMs : 0.0;
  if (!(interval > 0.0)) return;
  const double now = LuaComponent::now();
  // The drift is how late the previous batch ran, so subtracting it keeps the calls on the
  // original grid instead of sliding later with every tick.
  const double next = timerLastMs + interval - timerDriftMs;
  // During a modal dialog timerLastMs stays as it was, so the missed intervals count as lateness
  // once the dialog has ended.
  if (now < next || runningModalDialog) return;
  const double late = now - next;
  const double steps = std::floor(late / interval);
  // Up to three missed intervals are made up, so one tick makes at most four calls. With interval
  // 10, last 100 and now 137: due at 110, 27 late, n = 2, three calls, drift 7, and the next is
  // due at 137 + 10 - 7 = 140. The limit is tested before the cast, so a huge step count never
  // reaches the int.
  const int n = steps >= 3.0 ? 3 : static_cast<int>(steps);
  // Past the limit the drift keeps the remaining backlog. With last 100 and now 175 it is 65 - 30
  // = 35, which makes the next call due at 150, already past, so the following tick goes on
  // catching up.
  timerDriftMs = late - interval * n;
  timerLastMs = now;
  for (int i = 0; i <= n; ++i) {
    const juce::ScopedLock hold(lock);
    // Checked again in each round, because an earlier callback may have changed the component.
    if (!luaState) return;
    const int top = lua_gettop(L);
    if (!lua_get_callback(L, "onTimer")) return;
    if (lua_pcall(L, 0, 0, 0) != 0) lua_component_report_error(L);
    lua_settop(L, top);
  }
}

// ---------------------------------------------------------------- scale and keys

int LuaComponent::toUnits(int pixels) const {
  // Rounds down, not towards zero: at scale 2 a drag to pixel -1 gives unit -1, where a plain cast
  // would give 0 and look as if it were inside.
  return scale == 1.0f ? pixels : static_cast<int>(std::floor(pixels / scale));
}

void LuaComponent::setScale(float newScale) {
  if (!std::isfinite(newScale) || !(newScale > 0.0f)) return;
  const juce::ScopedLock hold(lock);
  if (newScale != scale) {
    // A field opened at the old size ends unchanged; text images are made
    // again at the new one.
    if (textField) endTextEdit(true, false);
    scale = newScale;
    // The cache key does not hold the scale, so images of the old size would otherwise be found
    // and drawn again.
    textImageCache.clear();
  }
  // Always computed from the unit size, so repeated scaling adds up no rounding: 333 units at 1.5
  // are 499.5, rounded to 500 pixels, and toUnits(500) is 333 again. This also runs for an
  // unchanged scale.
  setSize(static_cast<int>(std::lround(unitWidth_ * scale)), static_cast<int>(std::lround(unitHeight_ * scale)));
  repaint();
}

void LuaComponent::setHostWindow(void* window) {
  hostWindow = window;
  const bool embedded = window != nullptr;
  // A click neither raises the window nor takes the keyboard: the host's
  // keys (its transport, its shortcuts) keep working.
  setBroughtToFrontOnMouseClick(!embedded);
  setMouseClickGrabsKeyboardFocus(!embedded);
  // On the desktop keepKeys only records its flag; this is where that earlier request takes
  // effect.
  setWantsKeyboardFocus(!embedded || keysKept);
  // Not even at X's level: the toolkit asks X for the focus on every button
  // press in its window, whatever the component wants.
  if (embedded)
    if (void* own = getWindowHandle()) guest_window_take_keys(own, takesKeys());
}

void LuaComponent::keepKeys(bool on) {
  // Set first, because returnKeysToHost asks takesKeys, which reads this flag. Switching it off
  // while a text field is open therefore leaves the keys here until the field is gone.
  keysKept = on;
  if (!hostWindow) return;
  setWantsKeyboardFocus(on);
  if (on) {
    // The window has to accept keys before it asks for the focus, since X refuses the focus to a
    // window that takes none.
    beginTakingKeys();
    grabKeyboardFocus();
  } else {
    returnKeysToHost();
  }
}

void LuaComponent::beginTakingKeys() {
  if (!hostWindow) return;
  void* own = getWindowHandle();
  if (!own) return;
  // The first taking counts: a field opened while the keys are kept (or
  // the other way round) gives them back to the same window.
  if (!keysTakenFrom) {
    void* focus = desktop_focus_window();
    // The component's own window is never noted, as handing the keys back to it would leave them
    // where they are.
    if (focus && focus != own) keysTakenFrom = focus;
  }
  guest_window_take_keys(own, true);
}

void LuaComponent::returnKeysToHost() {
  // Nothing is handed back on the desktop, while the script or a text field still needs the keys,
  // or during destruction.
  if (!hostWindow || takesKeys() || destroying) return;
  if (hasKeyboardFocus(true)) giveAwayKeyboardFocus();
  void* own = getWindowHandle();
  if (!own) return;
  guest_window_take_keys(own, false);
  void* const targets[] = {keysTakenFrom, hostFocus, hostWindow};
  // Cleared once the list has its copy, so the next taking notes a fresh window instead of this
  // one.
  keysTakenFrom = nullptr;
  // A window that is gone or hidden cannot take the focus (X refuses it),
  // and the focus would stay here: the next one is asked.
  for (void* target : targets) {
    if (!target || target == own) continue;
    // Stops at the first window that takes the focus, or when the focus is no longer in this
    // window. If the first entry is null and the second refuses while the focus is still here, the
    // host's window is asked.
    if (desktop_return_focus(own, target) || desktop_focus_window() != own) break;
  }
}

void LuaComponent::mouseEnter(const juce::MouseEvent&) {
  if (!hostWindow) return;
  // Noted on entry, before any click, so returnKeysToHost has a window to fall back on when none
  // was recorded at the taking of the keys.
  void* focus = desktop_focus_window();
  void* own = getWindowHandle();
  // A focus inside the editor's own window is not the host's.
  if (focus && focus != own && !(textField && focus == textField->getWindowHandle())) hostFocus = focus;
}
