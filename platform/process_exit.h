// Whether a shared library's unload notice (its destructor) comes from an
// unload of the library or from the end of the process.
//
// glibc runs a library's destructors both at dlclose and at exit, and it also
// runs the library's own atexit handlers at dlclose, so no flag that the
// library sets for itself can tell the two apart. The watch registers a
// handler with the process rather than with the library: a handler that
// lives in the C library (which is never unloaded) and posts a semaphore
// that is never freed. Exit runs it before any destructor; dlclose never
// runs it.
#pragma once

// Starts the watch; call it from the library's load notice (constructor).
// Calling it again does nothing.
void process_exit_watch_start();

// True once the process has begun to exit (from the first exit handler on);
// false before, and false when the watch was never started.
bool process_is_exiting();
