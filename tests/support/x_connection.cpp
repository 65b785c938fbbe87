#include "tests/support/x_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace kvf_test {

XConnection::XConnection() : display_(XOpenDisplay(nullptr)) {}

XConnection::~XConnection() {
  for (Window w : windows_) XDestroyWindow(display_, w);
  if (display_) XCloseDisplay(display_);
}

XWindow XConnection::makeParent(int x, int y, int width, int height) {
  Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display_, w);
  XSync(display_, False);
  windows_.push_back(w);
  return w;
}

XWindow XConnection::destroyedWindow() {
  const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display_, w);
  XSync(display_, False);
  return w;
}

std::vector<XWindow> XConnection::children(XWindow parent) {
  Window root = 0, up = 0, *list = nullptr;
  unsigned n = 0;
  std::vector<XWindow> result;
  if (XQueryTree(display_, parent, &root, &up, &list, &n)) result.assign(list, list + n);
  if (list) XFree(list);
  return result;
}

XWindowState XConnection::attributes(XWindow w) {
  XWindowAttributes a{};
  XGetWindowAttributes(display_, w, &a);
  XWindowState state;
  state.viewable = a.map_state == IsViewable;
  state.width = a.width;
  state.height = a.height;
  return state;
}

void XConnection::screenPosition(XWindow w, int* x, int* y) {
  Window child = 0;
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, x, y, &child);
}

void XConnection::pointer(int* x, int* y) {
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy, &mask);
}

void XConnection::movePointer(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, 0);
  XSync(display_, False);
}

void XConnection::button(unsigned button, bool down) {
  XTestFakeButtonEvent(display_, button, down ? True : False, 0);
  XSync(display_, False);
}

void XConnection::key(unsigned long symbol, bool down) {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, 0);
  XSync(display_, False);
}

std::string keysymName(unsigned long symbol) {
  const char* name = XKeysymToString(symbol);
  return name ? name : "";
}

}  // namespace kvf_test
