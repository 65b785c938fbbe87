#include "platform/desktop_input.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex& connectionLock() {
  static std::mutex lock;
  return lock;
}

// The process's own connection, opened on first use (null without a
// server; then tried again on the next call). Callers hold connectionLock.
Display*& connectionSlot() {
  static Display* display = nullptr;
  return display;
}
Display* connection() {
  Display*& display = connectionSlot();
  if (!display) display = XOpenDisplay(nullptr);
  return display;
}

std::atomic<t_desktop_key_probe> keyProbe{nullptr};

struct WheelSetting {
  bool answered = true;
  uint32_t lines = 3;
};
std::mutex& wheelLock() {
  static std::mutex lock;
  return lock;
}
WheelSetting& wheelSetting() {
  static WheelSetting setting;
  return setting;
}

// The key symbols that count as the key; 0 ends a list.
const KeySym* symbolsOf(DesktopKey key) {
  static const KeySym shift[] = {XK_Shift_L, XK_Shift_R, 0};
  static const KeySym control[] = {XK_Control_L, XK_Control_R, 0};
  static const KeySym alt[] = {XK_Alt_L, XK_Alt_R, 0};
  static const KeySym period[] = {XK_period, 0};
  static const KeySym minus[] = {XK_minus, 0};
  static const KeySym plus[] = {XK_equal, XK_plus, 0};
  static const KeySym comma[] = {XK_comma, 0};
  static const KeySym space[] = {XK_space, 0};
  switch (key) {
    case DesktopKey::Shift: return shift;
    case DesktopKey::Control: return control;
    case DesktopKey::Alt: return alt;
    case DesktopKey::Period: return period;
    case DesktopKey::Minus: return minus;
    case DesktopKey::Plus: return plus;
    case DesktopKey::Comma: return comma;
    case DesktopKey::Space: return space;
  }
  return period;
}

}  // namespace

bool desktop_key_is_down(DesktopKey key) {
  if (t_desktop_key_probe probe = keyProbe.load()) return probe(key);
  std::lock_guard<std::mutex> hold(connectionLock());
  Display* display = connection();
  if (!display) return false;
  char keys[32];
  XQueryKeymap(display, keys);
  for (const KeySym* symbol = symbolsOf(key); *symbol; ++symbol) {
    const KeyCode code = XKeysymToKeycode(display, *symbol);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

void desktop_set_key_probe(t_desktop_key_probe probe) { keyProbe.store(probe); }

bool desktop_move_pointer(int x, int y) {
  std::lock_guard<std::mutex> hold(connectionLock());
  Display* display = connection();
  if (!display) return false;
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);  // moved before the caller goes on
  return true;
}

void desktop_close_connection() {
  std::lock_guard<std::mutex> hold(connectionLock());
  Display*& display = connectionSlot();
  if (display) XCloseDisplay(display);
  display = nullptr;
}

bool desktop_prepare_window_protocols() {
  static const char* const kNames[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS",   "WM_DELETE_WINDOW",
                                       "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE"};
  std::lock_guard<std::mutex> hold(connectionLock());
  Display* display = connection();
  if (!display) return false;
  for (const char* name : kNames) XInternAtom(display, name, False);
  XSync(display, False);
  return true;
}

namespace {

// The error trap of desktop_window_exists: counts the errors of the
// services' own connection and passes every other connection's error on to
// the handler it replaced. Set and read under connectionLock.
Display* trappedDisplay = nullptr;
int trappedErrors = 0;
XErrorHandler replacedHandler = nullptr;

int trapError(Display* display, XErrorEvent* event) {
  if (display == trappedDisplay) {
    ++trappedErrors;
    return 0;
  }
  return replacedHandler ? replacedHandler(display, event) : 0;
}

// The errors of the services' connection counted instead of ending the
// process, for the guard's lifetime (under connectionLock).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) {
    XSync(display, False);
    trappedDisplay = display;
    trappedErrors = 0;
    replacedHandler = XSetErrorHandler(trapError);
  }
  ~ErrorTrap() {
    XSetErrorHandler(replacedHandler);
    trappedDisplay = nullptr;
  }
  bool clean() const { return trappedErrors == 0; }
};

}  // namespace

bool desktop_window_exists(void* window) {
  // The top three bits of every X resource id are zero.
  const uintptr_t id = reinterpret_cast<uintptr_t>(window);
  if (id == 0 || id > 0x1fffffffu) return false;
  std::lock_guard<std::mutex> hold(connectionLock());
  Display* display = connection();
  if (!display) return false;
  // A request naming no window is answered with an error, which Xlib's
  // default handler would end the process for.
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  const Status found =
      XGetWindowAttributes(display, static_cast<Window>(id), &attributes);
  XSync(display, False);
  return found != 0 && trap.clean();
}

bool desktop_wheel_scroll_lines(uint32_t* lines) {
  std::lock_guard<std::mutex> hold(wheelLock());
  const WheelSetting& setting = wheelSetting();
  if (!setting.answered) return false;
  if (lines) *lines = setting.lines;
  return true;
}

void desktop_set_wheel_scroll_lines(bool answered, uint32_t lines) {
  std::lock_guard<std::mutex> hold(wheelLock());
  wheelSetting() = WheelSetting{answered, lines};
}

void desktop_reset_wheel_scroll_lines() {
  std::lock_guard<std::mutex> hold(wheelLock());
  wheelSetting() = WheelSetting{};
}

bool desktop_return_focus(void* from, void* to) {
  const uintptr_t fromId = reinterpret_cast<uintptr_t>(from), toId = reinterpret_cast<uintptr_t>(to);
  if (fromId == 0 || toId == 0 || fromId > 0x1fffffffu || toId > 0x1fffffffu) return false;
  std::lock_guard<std::mutex> hold(connectionLock());
  Display* display = connection();
  if (!display) return false;
  ErrorTrap trap(display);
  // The focus goes back only while it is in `from` or a window inside it:
  // a focus the player gave elsewhere meanwhile stays there.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  bool inside = false;
  for (Window w = focus; w != 0 && w != PointerRoot && trap.clean();) {
    if (w == static_cast<Window>(fromId)) {
      inside = true;
      break;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent == root ? 0 : parent;
  }
  if (inside) XSetInputFocus(display, static_cast<Window>(toId), RevertToParent, CurrentTime);
  XSync(display, False);
  return inside && trap.clean();
}

void* desktop_focus_window() {
  std::lock_guard<std::mutex> hold(connectionLock());
  Display* display = connection();
  if (!display) return nullptr;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(focus));
}
