// Looking at the plug-in's editor window from the test's own X connection:
// the editor's window inside the host's, and its pixels.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {

// The parent's one child window once it is viewable; 0 before that (no
// child, several, or not yet mapped).
inline Window viewableOnlyChild(Display* display, Window parent) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned n = 0;
  XQueryTree(display, parent, &root, &up, &children, &n);
  const Window child = n == 1 ? children[0] : 0;
  if (children) XFree(children);
  XWindowAttributes a{};
  return child && XGetWindowAttributes(display, child, &a) && a.map_state == IsViewable ? child : 0;
}

// The window's pixel as 0xRRGGBB.
inline unsigned long pixelAt(Display* display, Window w, int x, int y) {
  XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xdeadbeef;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

}  // namespace e2e
