// A connection of a test's own to the X server named by DISPLAY: parent
// windows as a host makes them, XTest input, and pointer and window queries.
// The X11 headers stay in x_connection.cpp: their macros (Status, Bool,
// True, None and more) would break the headers that follow them in a
// translation unit. (A program that uses this links X11::Xtst.)
#pragma once

#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace kvf_test {

// An X window id.
using XWindow = unsigned long;

// What the tests ask of a window.
struct XWindowState {
  bool viewable = false;  // mapped, and its ancestors too
  int width = 0, height = 0;
};

class XConnection {
 public:
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // Null without a server.
  _XDisplay* get() const { return display_; }

  // A mapped top-level window as a host makes one for an editor.
  XWindow makeParent(int x, int y, int width, int height);
  // The id of a window that existed once: made and destroyed again.
  XWindow destroyedWindow();

  std::vector<XWindow> children(XWindow parent);
  XWindowState attributes(XWindow w);
  // Screen position of a window's top left.
  void screenPosition(XWindow w, int* x, int* y);

  void pointer(int* x, int* y);
  void movePointer(int x, int y);
  void button(unsigned button, bool down);
  // The key of an X keysym (<X11/keysym.h>: XK_period and the like).
  void key(unsigned long symbol, bool down);

 private:
  _XDisplay* display_;
  std::vector<XWindow> windows_;
};

// The keysym's name ("period" for XK_period).
std::string keysymName(unsigned long symbol);

}  // namespace kvf_test
