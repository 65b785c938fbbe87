// A host program for the proxy's tests: loads a plug-in file in a process of
// its own and runs the commands given on its command line, one line of
// output each, so that a test can watch a load, an unload or a plain exit.
//
//   kvf_proxy_host PLUGIN COMMAND...
//   load            dlopen the file              -> "loaded" / "load failed"
//   exports         both entry names, same code? -> "exports same" / "exports differ"
//   create          VSTPluginMain                -> "effect null" / "effect FILE" (the file
//                                                   holding the effect's dispatcher)
//   play            a note through the effect    -> "peak X"
//   close           effClose                     -> "closed"
//   wait FILE       waits until FILE exists      -> "waited"
//   unload          dlclose the file             -> "unloaded"
// The program ends by returning from main (a normal exit) after the last
// command.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/vst2/aeffect.h"

namespace {

intptr_t host_callback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == audioMasterVersion) return kVstVersion;
  return 0;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

float play_note(AEffect* e) {
  e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  VstMidiEvent note{};
  note.type = kVstMidiType;
  note.byteSize = sizeof note;
  note.midiData[0] = static_cast<char>(0x90);
  note.midiData[1] = 69;
  note.midiData[2] = 100;
  struct {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
  } block{1, 0, {reinterpret_cast<VstEvent*>(&note), nullptr}};
  e->dispatcher(e, effProcessEvents, 0, 0, &block, 0.0f);
  float left[512], right[512];
  float* outputs[2] = {left, right};
  float peak = 0.0f;
  for (int b = 0; b < 20; ++b) {
    e->processReplacing(e, nullptr, outputs, 512);
    for (int i = 0; i < 512; ++i) peak = std::fmax(peak, std::fabs(left[i]));
  }
  e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kvf_proxy_host PLUGIN COMMAND...\n");
    return 2;
  }
  void* library = nullptr;
  AEffect* effect = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string command = argv[i];
    if (command == "load") {
      library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
      say(library ? "loaded" : std::string("load failed ") + dlerror());
    } else if (command == "exports" && library) {
      void* a = dlsym(library, "VSTPluginMain");
      void* b = dlsym(library, "main");
      say(a && a == b ? "exports same" : "exports differ");
    } else if (command == "create" && library) {
      const VstPluginMainProc entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
      effect = entry ? entry(&host_callback) : nullptr;
      Dl_info info{};
      if (effect && dladdr(reinterpret_cast<void*>(effect->dispatcher), &info) && info.dli_fname)
        say(std::string("effect ") + info.dli_fname);
      else
        say("effect null");
    } else if (command == "play" && effect) {
      say("peak " + std::to_string(play_note(effect)));
    } else if (command == "close" && effect) {
      effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
      effect = nullptr;
      say("closed");
    } else if (command == "wait" && i + 1 < argc) {
      const std::string file = argv[++i];
      for (int round = 0; round < 3000 && access(file.c_str(), F_OK) != 0; ++round) usleep(10000);
      say("waited");
    } else if (command == "unload" && library) {
      dlclose(library);
      library = nullptr;
      say("unloaded");
    } else {
      say("unknown " + command);
      return 2;
    }
  }
  return 0;
}
