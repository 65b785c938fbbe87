#include "loaders/aax/aax_engine.h"

#include <dlfcn.h>

#include <cstring>

#include "loaders/aax/vst_aax_wrapper.h"
#include "lua/path_macros.h"

std::string aax_to_narrow(const std::string& wide) { return wide; }
std::string aax_to_wide(const std::string& narrow) { return narrow; }

AEffect* aax_load_engine() {
  // The folder of the product's 32-bit programs (unset: derived from where
  // this plug-in file lies, lua/path_macros.h).
  std::string programFiles;
  if (!kvf_getenv("PROGRAMFILES(X86)", &programFiles) || programFiles.empty()) return nullptr;
  const std::string path =
      aax_to_narrow(programFiles) + "/Orrenhall/" + "Zelphar 2" + "/bin32/" + "Zelphar 2 Shared.bin";
  // Mapped once per process; never freed, so every engine plug-in keeps its
  // code until the process ends.
  void* library = dlopen(aax_to_wide(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  const VstPluginMainProc entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
  if (!entry) return nullptr;
  return entry(&aax_host_callback);
}

intptr_t aax_host_callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t, void* ptr, float) {
  // Null while the engine's VSTPluginMain runs: the wrapper records itself
  // only once it has the effect record.
  VSTAAXWrapper* wrapper = effect ? reinterpret_cast<VSTAAXWrapper*>(effect->resvd1) : nullptr;
  switch (opcode) {
    case audioMasterAutomate:
      if (wrapper) wrapper->engineAutomated(index);
      return 0;
    case audioMasterVersion:
      return 1;
    case audioMasterGetTime:
      return wrapper ? reinterpret_cast<intptr_t>(&wrapper->timeInfo) : 0;
    case audioMasterGetProductString:
      if (!ptr) return 0;
      std::memcpy(ptr, kAaxHostProductString, std::strlen(kAaxHostProductString) + 1);
      return 1;
    case audioMasterBeginEdit:
      if (wrapper) wrapper->engineBeginEdit(index);
      return 0;
    case audioMasterEndEdit:
      if (wrapper) wrapper->engineEndEdit(index);
      return 0;
    default:
      return 0;
  }
}
