// Test module types and an engine fixture for the scripted-engine tests.
//
// Types (all record-based, registered into a private repository):
//   test_osc   settings rate, block, int "Mode" (2), float "Level" (0.5);
//              one output: Level x sin(2 pi 441 n / rate), n counting frames;
//              parameter 1 "Level" (linear 0..1) and 2 "Gain" (linear 0..1);
//              reports Level to the GUI writer once per block.
//   test_out   two inputs copied to the host outputs (control kind 3).
//   test_probe three inputs, three outputs; records control calls, resets,
//              audio sources and MIDI contexts; settings rate and block only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <string>
#include <vector>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "modular/midi_event_list.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter_t.h"
#include "modular/type_repository.h"
#include "modules/classes/audio_in_source.h"
#include "platform/locale_numbers.h"
#include "plugin/engine_interface.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "plugin/module_queues.h"

namespace vo_test {

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kOscFrequency = 441.0;

// Everything the test types saw, shared by all instances.
struct Journal {
  std::vector<std::string> creationLines;
  int probesCreated = 0;
  int resets = 0;
  // Last control call of a probe.
  std::string controlModule;
  int controlKind = -1;
  void* controlPointer = nullptr;
  int controlInt = 0;
  std::string controlText;
  std::vector<std::string> controlCalls; // "name:kind" in call order
  int answer = 1;                        // what a probe's control answers
  // With captureSubSynth, a pointer handed by kind 17 is read as a sub-synth
  // creation record and copied here.
  bool captureSubSynth = false;
  struct {
    std::string typeName, argument;
    DSPInterfaceFactory factory = nullptr;
    DSPInterfaceFree free = nullptr;
    lua_State* luaState = nullptr;
    CTypeRepository* repository = nullptr;
  } sub;
  // Audio source seen by the probe in its last block.
  void* source = nullptr;
  float* channel0 = nullptr;
  float* channel1 = nullptr;
  float* channel15 = nullptr;
  int channelCount = 0;

  void clear() { *this = Journal(); }
};

inline Journal& journal() {
  static Journal j;
  return j;
}

// --- test_osc ------------------------------------------------------------------

struct OscRecord {
  t_module module;
  LinearFloat* level;
  LinearFloat* gain;
  int mode;
  float rate;
  long long frame;
};

inline void osc_process(t_module* m, int frames) {
  OscRecord* r = reinterpret_cast<OscRecord*>(m);
  float* out = module_output_buffer(m, 1);
  const float level = r->level->getValue();
  if (m->gui_writer)
    m->gui_writer->postFloat(m, 1, level);
  for (int i = 0; i < frames; ++i, ++r->frame)
    out[i] = level * static_cast<float>(std::sin(2.0 * kPi * kOscFrequency *
                                                 static_cast<double>(r->frame) / r->rate));
}

inline void osc_free(t_module* m) {
  OscRecord* r = reinterpret_cast<OscRecord*>(m);
  delete r->level;
  delete r->gain;
}

inline void osc_reset(t_module* m) {
  reinterpret_cast<OscRecord*>(m)->frame = 0;
  ++journal().resets;
}

inline t_module* create_test_osc(const char* line) {
  float rate = 0, level = 0;
  int block = 0, mode = 0;
  char name[64] = "";
  const std::string copy(line);
  // Creation lines use '.' whatever the locale: read the floats ourselves.
  const char* p = copy.c_str();
  const char* end = nullptr;
  if (!kvf_parse_float(p, &rate, &end))
    return nullptr;
  if (std::sscanf(end, "%d %d", &block, &mode) != 2)
    return nullptr;
  // Skip the two ints.
  for (int words = 0; words < 2; ++words) {
    while (*end == ' ') ++end;
    while (*end && *end != ' ') ++end;
  }
  if (!kvf_parse_float(end, &level, &end) || std::sscanf(end, "%63s", name) != 1)
    return nullptr;
  journal().creationLines.push_back(line);
  OscRecord* r = static_cast<OscRecord*>(std::calloc(1, sizeof(OscRecord)));
  module_init(&r->module, 0, 1);
  r->module.type_id = strdup("test_osc");
  r->module.name = strdup(name);
  r->module.process = osc_process;
  r->module.free = osc_free;
  r->module.reset = osc_reset;
  r->mode = mode;
  r->rate = rate;
  r->level = new LinearFloat();
  r->level->init(1, 0.0f, 1.0f, level, "Level", 1);
  r->gain = new LinearFloat();
  r->gain->init(2, 0.0f, 1.0f, 1.0f, "Gain", 1);
  module_register_parameter(&r->module, r->level, 0);
  module_register_parameter(&r->module, r->gain, 0);
  return &r->module;
}

inline float osc_level(t_module* m) { return reinterpret_cast<OscRecord*>(m)->level->getValue(); }

// --- test_out ------------------------------------------------------------------

struct OutRecord {
  t_module module;
  float** outputs;
};

inline int out_query(t_module*, int kind) { return kind == CTRL_AUDIO_OUT ? 1 : 0; }

inline int out_control(t_module* m, int kind, ...) {
  if (kind != CTRL_AUDIO_OUT)
    return 0;
  va_list args;
  va_start(args, kind);
  reinterpret_cast<OutRecord*>(m)->outputs = va_arg(args, float**);
  va_end(args);
  return 1;
}

inline void out_process(t_module* m, int frames) {
  float** outputs = reinterpret_cast<OutRecord*>(m)->outputs;
  if (!outputs)
    return;
  for (int c = 0; c < 2; ++c)
    std::memcpy(outputs[c], module_input_buffer(m, c + 1), sizeof(float) * frames);
}

// A zeroed record of type R from a line "rate block name", or null.
template <class R>
R* make_record(const char* line, const char* typeId, int inputs, int outputs) {
  char name[64] = "";
  if (std::sscanf(line, "%*s %*d %63s", name) != 1)
    return nullptr;
  R* r = static_cast<R*>(std::calloc(1, sizeof(R)));
  module_init(&r->module, inputs, outputs);
  r->module.type_id = strdup(typeId);
  r->module.name = strdup(name);
  return r;
}

inline t_module* create_test_out(const char* line) {
  OutRecord* r = make_record<OutRecord>(line, "test_out", 2, 0);
  if (!r)
    return nullptr;
  r->module.query = out_query;
  r->module.control = out_control;
  r->module.process = out_process;
  return &r->module;
}

// --- test_probe ----------------------------------------------------------------

struct ProbeRecord {
  t_module module;
  AudioInSource* source;
};

inline int probe_query(t_module*, int kind) {
  return kind == CTRL_AUDIO_IN ? 1 : 0;
}

inline int probe_control(t_module* m, int kind, ...) {
  Journal& j = journal();
  j.controlModule = m->name ? m->name : "";
  j.controlKind = kind;
  j.controlCalls.push_back(j.controlModule + ":" + std::to_string(kind));
  va_list args;
  va_start(args, kind);
  switch (kind) {
  case CTRL_AUDIO_IN:
    reinterpret_cast<ProbeRecord*>(m)->source = static_cast<AudioInSource*>(va_arg(args, void*));
    break;
  case CTRL_MASTER_FILTER:
    j.controlPointer = va_arg(args, void*);
    break;
  case CTRL_POINTER:
    j.controlPointer = va_arg(args, void*);
    if (j.captureSubSynth && j.controlPointer) {
      const SubSynthCreationInfo* info = static_cast<SubSynthCreationInfo*>(j.controlPointer);
      j.sub.typeName = info->typeName;
      j.sub.argument = info->argument;
      j.sub.factory = info->factory;
      j.sub.free = info->free;
      j.sub.luaState = info->luaState;
      j.sub.repository = info->repository;
    }
    break;
  case CTRL_MODULE_PROXY_DECLARATION:
    j.controlPointer = va_arg(args, void*);
    j.controlInt = va_arg(args, int);
    break;
  case CTRL_MODULE_MODE:
    j.controlText = va_arg(args, const char*);
    break;
  case CTRL_DATA_BUFFER: {
    const char* bytes = va_arg(args, const char*);
    j.controlInt = va_arg(args, int);
    j.controlPointer = const_cast<char*>(bytes);
    j.controlText.assign(bytes, static_cast<size_t>(j.controlInt));
    break;
  }
  default:
    break;
  }
  va_end(args);
  return kind == CTRL_AUDIO_IN ? 1 : j.answer;
}

inline void probe_process(t_module* m, int) {
  AudioInSource* source = reinterpret_cast<ProbeRecord*>(m)->source;
  Journal& j = journal();
  j.source = source;
  if (source) {
    float* start = source->begin();
    j.channel0 = source->channelPointer(0, start);
    j.channel1 = source->channelPointer(1, start);
    j.channel15 = source->channelPointer(15, start);
    j.channelCount = source->channelCount();
  }
  reinterpret_cast<ProbeRecord*>(m)->source = nullptr;
}

inline void probe_reset(t_module*) { ++journal().resets; }

inline t_module* create_test_probe(const char* line) {
  ProbeRecord* r = make_record<ProbeRecord>(line, "test_probe", 3, 3);
  if (!r)
    return nullptr;
  r->module.query = probe_query;
  r->module.control = probe_control;
  r->module.process = probe_process;
  r->module.reset = probe_reset;
  ++journal().probesCreated;
  return &r->module;
}

// --- repository and engine -----------------------------------------------------

inline void register_test_types(CTypeRepository* repository) {
  KVFCategoryFill* generators = repository->getOrAddCategory("Test Generators");
  KVFModuleTypeFill* osc = generators->addModuleType("test_osc");
  osc->addMessage(1, "Level", "Output level");
  osc->addMessage(2, "Gain", "Gain");
  osc->setTexts("Test Osc", "Test Osc", "{\\rtf1 osc}");
  osc->addOutput("Out");
  osc->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
  osc->addIntSetting("Buffer Size", 1024, 256, 4096, false);
  osc->addIntSetting("Mode", 2, 0, 3, false);
  osc->addFloatSetting("Level", 0.5f, 0.1f, 1.0f, false);
  osc->setCreator(create_test_osc);

  KVFCategoryFill* io = repository->getOrAddCategory("Test IO");
  KVFModuleTypeFill* out = io->addModuleType("test_out");
  out->setTexts("Test Out", "Test Out", "help out");
  out->addInput("Left");
  out->addInput("Right");
  out->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
  out->addIntSetting("Buffer Size", 1024, 256, 4096, false);
  out->setCreator(create_test_out);

  KVFModuleTypeFill* probe = io->addModuleType("test_probe");
  probe->setTexts("Test Probe", "Test Probe", "help probe");
  probe->setCreator(create_test_probe);

  // A type without creator counts as unknown to the graph.
  io->addModuleType("test_uncreatable");
}

// An engine interface on a repository of the test types, with an engine Lua
// state bound through control code 1001.
class EngineFixture : public ::testing::Test {
protected:
  void SetUp() override {
    journal().clear();
    register_test_types(&repository);
    L = lua_state_new(nullptr);
    luaL_openlibs(L);
    engine = new VozOzevaInterface(&repository);
  }

  void TearDown() override {
    engine->shutdown();
    delete engine;
    lua_state_close(L);
  }

  // Binds the graph function that the chunk returns (nil binds none).
  void bind(const std::string& chunk) {
    ASSERT_EQ(luaL_loadstring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    const int top = lua_gettop(L);
    EXPECT_EQ(engine->control(DSP_BIND_GRAPH_SCRIPT, L, nullptr), 0);
    EXPECT_EQ(lua_gettop(L), top); // the caller's function stays
    lua_pop(L, 1);
  }

  // Binds the graph function "function(g) <body> end" and initialises at
  // rate. The body's error, if any, is kept in the global buildError.
  void build(const std::string& body, float rate = 44100.0f) {
    bind("return function(g) buildError = nil\n"
         "local ok, e = pcall(function()\n" + body + "\nend)\n"
         "if not ok then buildError = e end end");
    engine->initialize(rate);
    EXPECT_EQ(global("buildError"), "nil");
  }

  std::string global(const char* name) {
    lua_getglobal(L, name);
    const char* text = lua_tostring(L, -1);
    std::string value = text ? text : (lua_isnil(L, -1) ? "nil" : "?");
    if (lua_isboolean(L, -1))
      value = lua_toboolean(L, -1) ? "true" : "false";
    lua_pop(L, 1);
    return value;
  }

  t_module* module(const char* name) { return engine->synth->moduleNamed(name); }

  std::string saveRoot() {
    std::vector<char> buffer(1 << 16, 0);
    int capacity = static_cast<int>(buffer.size());
    EXPECT_EQ(engine->control(DSP_SAVE_STATE, buffer.data(), &capacity), 0);
    return buffer.data();
  }

  CTypeRepository repository;
  lua_State* L = nullptr;
  VozOzevaInterface* engine = nullptr;
};

// True when output o of a and input i of b share one net (one buffer).
inline bool wired(t_module* a, int o, t_module* b, int i) {
  float* out = module_output_buffer(a, o);
  return out && out == module_input_buffer(b, i);
}

} // namespace vo_test
