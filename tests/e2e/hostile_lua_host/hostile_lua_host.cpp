// A host program with a Lua interpreter of its own, built in and exported
// from the program the way some DAWs export theirs: it links Debian's
// Lua 5.3 archive whole and with --export-dynamic, so every lua_/luaL_
// function is a global, unversioned definition that comes first in the
// process's symbol scope. It runs its own Lua once, then loads each plug-in
// library named on the command line through VSTPluginMain, makes two
// instances of it, gives them opposite values of the first parameter and
// plays a chord on both.
//
//   kvf_hostile_lua_host LIBRARY...
//
// For each instance one line:
//   "<library> <instance> params <count> first <value> '<display>' rms <r> peak <p> finite <0|1>"
// Exit status 0 when every library loaded and gave an effect, 2 otherwise.
// A plug-in that takes the host's Lua for its own crashes the process.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "platform/vst2/aeffect.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

VstTimeInfo time_info{};

intptr_t host_callback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    case audioMasterVersion:
      return kVstVersion;
    case audioMasterGetTime:
      return reinterpret_cast<intptr_t>(&time_info);
    case audioMasterGetSampleRate:
      return kRate;
    case audioMasterGetBlockSize:
      return kBlock;
    case audioMasterWantMidi:
      return 1;
    default:
      return 0;
  }
}

// The host's own use of its interpreter.
bool run_own_lua() {
  lua_State* L = luaL_newstate();
  if (!L) return false;
  luaL_openlibs(L);
  const bool ok = luaL_dostring(L, "return _VERSION .. ' ' .. math.tointeger(6 * 7)") == LUA_OK;
  std::printf("host %s\n", ok ? lua_tostring(L, -1) : "lua failed");
  lua_close(L);
  return ok;
}

struct Events {
  int32_t numEvents = 0;
  intptr_t reserved = 0;
  VstEvent* events[4] = {};
  VstMidiEvent midi[4] = {};
  void add(int status, int data1, int data2) {
    VstMidiEvent& e = midi[numEvents];
    e = VstMidiEvent{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    events[numEvents++] = reinterpret_cast<VstEvent*>(&e);
  }
};

void play(AEffect* effect, const char* library, int instance) {
  const float first = instance == 0 ? 0.6f : 0.9f;
  if (effect->numParams > 0) effect->setParameter(effect, 0, first);
  char display[64] = {};
  if (effect->numParams > 0) effect->dispatcher(effect, effGetParamDisplay, 0, 0, display, 0.0f);

  effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
  effect->dispatcher(effect, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
  effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  double sum = 0.0, peak = 0.0;
  bool finite = true;
  const int blocks = kRate / kBlock;  // about a second
  for (int b = 0; b < blocks; ++b) {
    Events events;
    if (b == 0) {
      for (int note : {57, 61, 64}) events.add(0x90, note, 100);
    } else if (b == blocks / 2) {
      for (int note : {57, 61, 64}) events.add(0x80, note, 0);
    }
    if (events.numEvents) effect->dispatcher(effect, effProcessEvents, 0, 0, &events, 0.0f);
    effect->processReplacing(effect, nullptr, outputs, kBlock);
    for (int i = 0; i < kBlock; ++i) {
      for (float v : {left[i], right[i]}) {
        if (!std::isfinite(v)) finite = false;
        sum += static_cast<double>(v) * v;
        peak = std::fmax(peak, std::fabs(static_cast<double>(v)));
      }
    }
  }
  effect->dispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0f);
  effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
  const double rms = std::sqrt(sum / (2.0 * blocks * kBlock));
  std::printf("%s %d params %d first %g '%s' rms %g peak %g finite %d\n", library, instance, effect->numParams,
              effect->numParams > 0 ? effect->getParameter(effect, 0) : -1.0f, display, finite ? rms : -1.0,
              finite ? peak : -1.0, finite ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY...\n", argv[0]);
    return 2;
  }
  if (!run_own_lua()) return 2;
  time_info.sampleRate = kRate;
  time_info.tempo = 120.0;
  time_info.timeSigNumerator = 4;
  time_info.timeSigDenominator = 4;
  time_info.flags = kVstTempoValid | kVstTimeSigValid;

  // Every library stays loaded, with both its instances open, until the end:
  // the copies and instances live side by side as in a host's session.
  std::vector<AEffect*> open;
  for (int i = 1; i < argc; ++i) {
    void* library = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::printf("%s: %s\n", argv[i], dlerror());
      return 2;
    }
    const auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
    for (int instance = 0; instance < 2; ++instance) {
      AEffect* effect = entry ? entry(host_callback) : nullptr;
      if (!effect) {
        std::printf("%s: no effect\n", argv[i]);
        return 2;
      }
      effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
      open.push_back(effect);
    }
  }
  for (size_t k = 0; k < open.size(); ++k) play(open[k], argv[1 + k / 2], static_cast<int>(k % 2));
  for (AEffect* effect : open) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  return 0;
}
