/*
 * Formats into one static buffer, so a pointer fetched earlier shows later reports too.
 */
#include "modular/module_report.h"

#include <cstdarg>
#include <cstdio>

namespace {
char g_diagnostic[MODULE_DIAGNOSTIC_SIZE];
}

void module_report(const char* format, ...) {
  if (!format) {
    g_diagnostic[0] = '\0';
    return;
  }
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(g_diagnostic, sizeof g_diagnostic, format, args);
  va_end(args);
  // After a formatting error the contents are unreliable, so the text is emptied.
  if (written < 0)
    g_diagnostic[0] = '\0';
}

const char* module_diagnostic_text() { return g_diagnostic; }

void module_diagnostic_clear() { g_diagnostic[0] = '\0'; }
