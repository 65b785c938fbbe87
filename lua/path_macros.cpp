#include "lua/path_macros.h"

#include <dlfcn.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string home_folder() {
  if (const char* home = non_empty_env("HOME")) return home;
  if (passwd* pw = getpwuid(getuid())) {
    if (pw->pw_dir) return pw->pw_dir;
  }
  return "/tmp";
}

// The folder part of a path ("/" for a file in the root), empty for "/" and
// for a path without a separator.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.size() == 1) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  return path;
}

} // namespace

std::string kvf_appdata_folder() {
  if (const char* appdata = non_empty_env("APPDATA")) return appdata;
  if (const char* config = non_empty_env("XDG_CONFIG_HOME")) return config;
  return home_folder() + "/.config";
}

std::string kvf_module_file_path() {
  Dl_info info;
  std::string path;
  if (dladdr(reinterpret_cast<void*>(&kvf_module_file_path), &info) && info.dli_fname &&
      *info.dli_fname && std::strchr(info.dli_fname, '/')) {
    path = info.dli_fname;
  } else {
    // The engine is linked into the program itself.
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) path.assign(exe, static_cast<size_t>(n));
  }
  return path.empty() ? path : real_path(path);
}

std::string kvf_install_root_of(const std::string& libraryFile) {
  const std::string folder = folder_of(libraryFile);
  static const std::string kBin32 = "/bin32";
  if (folder.size() > kBin32.size() &&
      folder.compare(folder.size() - kBin32.size(), kBin32.size(), kBin32) == 0) {
    // <root>/<maker>/<product>/bin32: the product folder, the maker folder, the root.
    const std::string root = folder_of(folder_of(folder_of(folder)));
    if (!root.empty()) return root;
  }
  return folder;
}

bool kvf_getenv(const char* name, std::string* value) {
  if (!name) return false;
  if (strcasecmp(name, "MODULEPATH") == 0 || strcasecmp(name, "MODULENAME") == 0 ||
      strcasecmp(name, "MODULEBASENAME") == 0) {
    std::string file = kvf_module_file_path();
    if (file.empty()) return false;
    size_t slash = file.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash);
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (strcasecmp(name, "MODULEPATH") == 0) {
      *value = folder;
    } else if (strcasecmp(name, "MODULENAME") == 0) {
      *value = base;
    } else {
      size_t dot = base.rfind('.');
      *value = dot == std::string::npos ? std::string() : base.substr(0, dot);
    }
    return true;
  }
  if (strcasecmp(name, "APPDATA") == 0) {
    *value = kvf_appdata_folder();
    return true;
  }
  static const char* const kProgramFolders[] = {"PROGRAMFILES", "PROGRAMFILES(X86)",
                                                "COMMONPROGRAMFILES", "COMMONPROGRAMFILES(X86)"};
  for (const char* folder : kProgramFolders) {
    if (strcasecmp(name, folder) == 0) {
      if (const char* set = non_empty_env(folder)) {
        *value = set;
        return true;
      }
      *value = kvf_install_root_of(kvf_module_file_path());
      return !value->empty();
    }
  }
  const char* env = std::getenv(name);
  if (!env) return false;
  *value = env;
  return true;
}

std::string kvf_native_path(const char* path) {
  std::string out = path ? path : "";
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}
