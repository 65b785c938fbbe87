// The engine's debugger output: diagnostic text for a developer, not for the
// user. On Linux it goes to stderr unless a sink is installed (tests, hosts
// with their own log).
#pragma once

// Writes the text as it is (no line feed added).
void kvf_debug_output(const char* text);

// Replaces where kvf_debug_output writes; null restores stderr.
typedef void (*t_debug_output_sink)(const char* text);
void kvf_set_debug_output_sink(t_debug_output_sink sink);

// True when a debugger (a tracer) is attached to the process.
bool kvf_debugger_present();
