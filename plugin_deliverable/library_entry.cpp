// The engine library. The plug-in object and its entry point VSTPluginMain
// live in the plug-in folder's library; this reference makes the linker take
// them into the shared library. Loading the library runs only the static
// initialisers of the engine (clock source, tempo-sync labels).
#include "plugin/vst_plugin.h"

extern "C" __attribute__((used)) VstPluginMainProc const kvf_engine_library_entry = &VSTPluginMain;
