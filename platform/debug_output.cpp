/*
 * Hands text to an atomically swapped sink or else stderr, and detects a tracer from the kernel's
 * status file.
 */
#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<t_debug_output_sink> debug_sink{nullptr};
}

void kvf_debug_output(const char* text) {
  if (!text) return;
  // Loaded once, so a concurrent reset to null cannot slip between the test and the call.
  t_debug_output_sink sink = debug_sink.load();
  if (sink) {
    sink(text);
    return;
  }
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void kvf_set_debug_output_sink(t_debug_output_sink sink) { debug_sink.store(sink); }

bool kvf_debugger_present() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return false;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      // Skips the ten-character label; atoi passes over the tab, and 0 means untraced.
      traced = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return traced;
}
