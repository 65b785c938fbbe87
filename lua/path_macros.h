// Path macros and the engine's place on disk.
//
// The names MODULEPATH, MODULENAME, MODULEBASENAME, APPDATA, PROGRAMFILES,
// PROGRAMFILES(X86), COMMONPROGRAMFILES and COMMONPROGRAMFILES(X86) are
// understood without regard to case:
// - MODULEPATH / MODULENAME / MODULEBASENAME: the folder (without the final
//   separator), the file name, and the file name up to its last "." (empty
//   without a ".") of the library file that holds the engine;
// - PROGRAMFILES and its three relatives: the environment variable of the
//   upper-case name when set and not empty, else the install root derived
//   from where the library holding the engine lies (kvf_install_root_of):
//   a desktop-started host has no such variables, and the product folder is
//   installed beside the engine;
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

// The program-files folder of an installation, derived from the full path of
// a library in it: the library's folder, so that
// "<folder>/Orrenhall/Zelphar 2" is the product folder beside it. A library
// in a "bin32" folder lies where the 32-bit programs of a product go,
// "<root>/<maker>/<product>/bin32": its install root is <root>, three folders
// up (the AAX plug-in's engine copy finds its product folder so). Empty for
// a path without a folder.
std::string kvf_install_root_of(const std::string& libraryFile);

// A path for the system calls: every '\' becomes '/', so texts written with
// either separator name the same file.
std::string kvf_native_path(const char* path);
