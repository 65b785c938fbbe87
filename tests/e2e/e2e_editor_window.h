// Looking at the plug-in's editor window from the test's own X connection:
// the editor's window inside the host's, and its pixels.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// Whether X's input focus is in the window or a window inside it.
inline bool focusIsIn(Display* display, Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  for (Window w = focus; w != 0 && w != PointerRoot;) {
    if (w == window) return true;
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, w, &root, &up, &children, &n)) break;
    if (children) XFree(children);
    w = up == root ? 0 : up;
  }
  return false;
}

// Runs `idle` (the host's editor idle) until `condition` holds, for at most
// `seconds`; the X requests of each round are done before the condition is
// asked. Answers whether it held.
template <typename Idle, typename Condition>
bool idleUntil(Display* display, Idle idle, Condition condition, int seconds = 15) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    idle();
    XSync(display, False);
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The window's pixel as 0xRRGGBB.
inline unsigned long pixelAt(Display* display, Window w, int x, int y) {
  XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xdeadbeef;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

// The window's pixels, 0xRRGGBB row after row; empty when it cannot be read.
inline std::vector<unsigned long> windowPixels(Display* display, Window w, int* width, int* height) {
  XWindowAttributes a{};
  std::vector<unsigned long> pixels;
  if (!XGetWindowAttributes(display, w, &a)) return pixels;
  XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  *width = a.width;
  *height = a.height;
  return pixels;
}

// Writes the window as an 8-bit RGB PNG file (the pictures of the player's
// guide come from here); false when it cannot.
inline bool saveWindowPng(Display* display, Window w, const std::string& path) {
  int width = 0, height = 0;
  const std::vector<unsigned long> pixels = windowPixels(display, w, &width, &height);
  if (pixels.empty()) return false;
  std::vector<unsigned char> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const unsigned long p = pixels[static_cast<size_t>(y * width + x)];
      raw.push_back(static_cast<unsigned char>(p >> 16));
      raw.push_back(static_cast<unsigned char>(p >> 8));
      raw.push_back(static_cast<unsigned char>(p));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packedSize);
  std::string file("\x89PNG\r\n\x1a\n", 8);
  const auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    be32(file, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    file += body;
    be32(file, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
  };
  std::string header;
  be32(header, static_cast<uint32_t>(width));
  be32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk("IHDR", header);
  chunk("IDAT", std::string(packed.begin(), packed.end()));
  chunk("IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << file;
  return out.good();
}

}  // namespace e2e
