// The engine library's editor in a real X server: a host window as the
// parent, the editor opened, idled and closed through the dispatcher, and
// the library unloaded afterwards.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/e2e_editor_window.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

using PluginEditor = PluginLibraryTest;

namespace {

// What the open file descriptors of the process are (X connections among
// them), one per line.
std::string openDescriptors() {
  std::string list;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(d)) {
      char target[256] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(path.c_str(), target, sizeof target - 1) > 0 && entry->d_name[0] != '.')
        list += std::string(entry->d_name) + " " + target + "\n";
    }
    closedir(d);
  }
  return list;
}

}  // namespace

TEST_F(PluginEditor, OpensIdlesAndClosesInAHostWindow) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs an X server";
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);

  const std::string descriptorsBefore = openDescriptors();
  load();
  ERect* rect = nullptr;
  ASSERT_EQ(host.dispatch(effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))), 1);
    // The host idles the editor; the editor's window appears inside the host's.
    Window child = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      host.dispatch(effEditIdle);
      child = viewableOnlyChild(display, parent);
      XWindowAttributes a{};
      if (child && XGetWindowAttributes(display, child, &a)) {
        EXPECT_EQ(a.width, rect->right);
        EXPECT_EQ(a.height, rect->bottom);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(child, 0u);
    EXPECT_EQ(host.dispatch(effEditClose), 1);
    host.dispatch(effEditIdle);
  }
  // Unloading with the editor open closes it first.
  host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent)));
  host.dispatch(effEditIdle);
  host.unload();
  // The editor's connections to the server went with it.
  EXPECT_EQ(openDescriptors(), descriptorsBefore);

  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}
