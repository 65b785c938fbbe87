// The 64-bit plug-in file a host loads in place of the engine. It holds no
// engine of its own: when the host loads it, it finds the installed engine
// through the registry value "VST64Folder", loads a private copy of it from
// the user's temporary folder (the installed file when the copy cannot be
// loaded) and forwards its own entry point to the engine's, so every effect
// record the host gets is the engine's own and all later traffic goes to the
// engine directly. When the host unloads it, it frees the engine and deletes
// the copy.
//
// Everything happens in the library's load and unload notices (its
// constructor and destructor); the proxy starts no thread and takes no lock.
// On Linux a constructor cannot make the host's dlopen fail, so a refused
// load shows as an entry point that answers null.

#include <dlfcn.h>

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/process_exit.h"
#include "platform/registry.h"
#include "platform/vst2/aeffect.h"

namespace {

const char16_t kProductKey[] = u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2";
const char16_t kFolderValue[] = u"VST64Folder";
const char16_t kEngineFile[] = u"Zelphar 2 Shared.bin";
const char16_t kCopyFolderSuffix[] = u" 64";
const char16_t kSeparator[] = u"/";

// Process-wide state of this loaded proxy file. Plain pointers (constant
// initialised) so that the load notice never runs before them.
void* engine_module = nullptr;
VstPluginMainProc engine_entry = nullptr;
// The copy's folder; empty when the copy step gave up. Made at load,
// destroyed at unload.
std::u16string* proxy_temp_folder = nullptr;

std::filesystem::path native(const std::u16string& text) { return std::filesystem::path(text); }

void* load_library(const std::u16string& path) {
  return dlopen(native(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The temporary folder with its separator at the end; false when the system
// names none.
bool temporary_folder(std::u16string* folder) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return false;
  *folder = temp.u16string();
  if (folder->empty() || folder->back() != u'/') *folder += kSeparator;
  return true;
}

// Makes the private copy of the engine. Answers whether the copy was
// attempted; the caller decides by whether proxy_temp_folder is empty.
bool proxy_copy_engine_to_temp(std::u16string source) {
  std::u16string temp;
  if (!temporary_folder(&temp)) return false;
  const std::u16string folder = temp + kEngineFile + kCopyFolderSuffix;
  std::error_code ec;
  std::filesystem::create_directory(native(folder), ec);
  // Only a missing path gives up; a folder left by an earlier process is
  // reused as it is.
  if (ec == std::errc::no_such_file_or_directory) return false;
  *proxy_temp_folder = folder;
  // The result is not looked at: when the copy fails, whatever file is in
  // the folder is loaded, and the installed file when there is none. The
  // copy is renamed over an old one, never written into it, so a process
  // running from the old copy keeps its own file.
  copy_file_replacing(native(source + kSeparator + kEngineFile), native(folder + kSeparator + kEngineFile));
  return true;
}

// Deletes the copy and its folder, ignoring failures (a folder that still
// holds files stays). The folder name is kept until the proxy is unloaded.
void proxy_delete_engine_copy() {
  if (!proxy_temp_folder || proxy_temp_folder->empty()) return;
  std::error_code ec;
  std::filesystem::remove(native(*proxy_temp_folder + kSeparator + kEngineFile), ec);
  std::filesystem::remove(native(*proxy_temp_folder), ec);
}

// Frees the engine and deletes the copy, as an unload does.
void free_engine_and_copy() {
  engine_entry = nullptr;
  if (engine_module) dlclose(engine_module);
  engine_module = nullptr;
  proxy_delete_engine_copy();
}

// The load notice. False where the load is refused.
bool proxy_process_attach() {
  if (engine_module) return true;
  RegistryKey key = nullptr;
  registry_open_key(&key, kProductKey);
  const std::u16string folder = registry_read_string(key, kFolderValue);
  if (folder.empty()) {
    registry_close_key(&key);
    return false;
  }
  proxy_copy_engine_to_temp(folder);
  if (!proxy_temp_folder->empty())
    engine_module = load_library(*proxy_temp_folder + kSeparator + kEngineFile);
  // The installed file; a folder value ending in a separator gives a
  // doubled one, which the system reads as one.
  if (!engine_module) engine_module = load_library(folder + kSeparator + kEngineFile);
  if (!engine_module) {
    // The proxy stays loaded; its entry answers null on every call.
    registry_close_key(&key);
    return true;
  }
  engine_entry = reinterpret_cast<VstPluginMainProc>(dlsym(engine_module, "VSTPluginMain"));
  registry_close_key(&key);
  if (!engine_entry) {
    // A refused load is followed by the unload notice, which frees the
    // engine and deletes the copy. A constructor cannot refuse the load, so
    // that happens now.
    free_engine_and_copy();
    return false;
  }
  return true;
}

__attribute__((constructor)) void proxy_load_notice() {
  process_exit_watch_start();
  proxy_temp_folder = new (std::nothrow) std::u16string();
  if (!proxy_temp_folder) return;
  proxy_process_attach();
}

// The unload notice: at an unload the engine is freed and the copy deleted;
// at the end of the process neither (the copy stays for the next load).
__attribute__((destructor)) void proxy_unload_notice() {
  const bool exiting = process_is_exiting();
  if (engine_module) {
    engine_entry = nullptr;
    if (!exiting) {
      dlclose(engine_module);
      proxy_delete_engine_copy();
    }
    engine_module = nullptr;
  }
  if (!exiting) {
    delete proxy_temp_folder;
    proxy_temp_folder = nullptr;
  }
}

}  // namespace

// The entry point, exported as "VSTPluginMain" and as "main": forwards to the
// engine's entry and answers its result unchanged, or null without engine.
KVF_VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
  const VstPluginMainProc entry = engine_entry;
  return entry ? entry(host) : nullptr;
}

// C++ reserves the name main for the program's own function, so the second
// export name is an alias made at the assembler level.
__asm__(".globl main\n\t.type main, @function\n\t.set main, VSTPluginMain");
