// Path macros and the engine's place on disk.
//
// The names MODULEPATH, MODULENAME, MODULEBASENAME, APPDATA, PROGRAMFILES,
// PROGRAMFILES(X86), COMMONPROGRAMFILES and COMMONPROGRAMFILES(X86) are
// understood without regard to case:
// - MODULEPATH / MODULENAME / MODULEBASENAME: the folder (without the final
//   separator), the file name, and the file name up to its last "." (empty
//   without a ".") of the library file that holds the engine;
// - PROGRAMFILES and its three relatives: the environment variable of the
//   upper-case name when set and not empty, else the install root
//   (KVF_INSTALL_ROOT at build time, /opt by default);
// - APPDATA: the environment variable APPDATA when set and not empty, else
//   $XDG_CONFIG_HOME, else ~/.config.
// Any other name is the process environment variable of that name, as given.
#pragma once

#include <string>

// The value for the name; false when there is none.
bool kvf_getenv(const char* name, std::string* value);

// The user's application-data folder (the APPDATA macro).
std::string kvf_appdata_folder();

// Full path of the library file (or program) that holds the engine code.
std::string kvf_module_file_path();

// A path for the system calls: every '\' becomes '/', so texts written with
// either separator name the same file.
std::string kvf_native_path(const char* path);
