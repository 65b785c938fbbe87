#include "plugin/engine_scripts/synth_graph_lib.h"

#include <cmath>
#include <string>

#include "modular/type_repository.h"
#include "platform/locale_numbers.h"
#include "plugin/engine_interface.h"
#include "plugin/engine_scripts/voz_ozeva.h"

namespace {

VozOzevaInterface* engine_of(lua_State* L) {
  return static_cast<VozOzevaInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
}

VozOzeva* graph_of(lua_State* L) {
  VozOzevaInterface* engine = engine_of(L);
  return engine ? engine->synth : nullptr;
}

// A library function that hands the call to a graph operation.
template <int (VozOzeva::*Operation)(lua_State*)>
int forward(lua_State* L) {
  VozOzeva* graph = graph_of(L);
  return graph ? (graph->*Operation)(L) : 0;
}

// Time-saver hold in frames for a delay in seconds; 0 or less gives 4000.
// Delays beyond the int range are held at its top (NaN counts as 0).
int delay_frames(lua_State* L, const VozOzeva* graph) {
  const double frames = std::trunc(luaL_checknumber(L, 1) * graph->sampleRate);
  if (!(frames > 0.0))
    return SimpleSynth::MONO_TIME_SAVER_HOLD;
  return frames < 2147483647.0 ? static_cast<int>(frames) : 2147483647;
}

int l_beginPolyTimeSaver(lua_State* L) {
  if (VozOzeva* graph = graph_of(L)) {
    graph->polyTimeSaverUsed = true;
    graph->polyGroupOpen = true;
  }
  return 0;
}

int l_endPolyTimeSaver(lua_State* L) {
  if (VozOzeva* graph = graph_of(L))
    graph->polyGroupOpen = false;
  return 0;
}

int l_beginTimeSaver(lua_State* L) {
  if (VozOzeva* graph = graph_of(L)) {
    graph->monoTimeSaverUsed = true;
    graph->monoGroupOpen = true;
  }
  return 0;
}

int l_endTimeSaver(lua_State* L) {
  if (VozOzeva* graph = graph_of(L))
    graph->monoGroupOpen = false;
  return 0;
}

const char* optional_name(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

int l_attachPolyTimeSaver(lua_State* L) {
  if (VozOzeva* graph = graph_of(L))
    graph->attachPolyTimeSaver(optional_name(L, 1));
  return 0;
}

int l_attachTimeSaver(lua_State* L) {
  if (VozOzeva* graph = graph_of(L))
    graph->attachCpuTimeSaver(optional_name(L, 1));
  return 0;
}

int l_setPolyTimeSaverDelay(lua_State* L) {
  if (VozOzeva* graph = graph_of(L)) {
    const int frames = delay_frames(L, graph);
    t_time_saver_group& group = graph->polyTimeSaver;
    group.hold = frames;
    for (int v = 0; v < group.size; ++v)
      group.states[v].hold = frames;
  }
  return 0;
}

int l_setTimeSaverDelay(lua_State* L) {
  if (VozOzeva* graph = graph_of(L))
    graph->monoTimeSaver.hold = delay_frames(L, graph);
  return 0;
}

int l_setPolyTimeSaverThreshold(lua_State* L) {
  if (VozOzeva* graph = graph_of(L)) {
    const float level = static_cast<float>(luaL_checknumber(L, 1));
    t_time_saver_group& group = graph->polyTimeSaver;
    group.threshold = level;
    for (int v = 0; v < group.size; ++v)
      group.states[v].threshold = level;
  }
  return 0;
}

int l_setTimeSaverThreshold(lua_State* L) {
  if (VozOzeva* graph = graph_of(L))
    graph->monoTimeSaver.threshold = static_cast<float>(luaL_checknumber(L, 1));
  return 0;
}

int l_setPolyphony(lua_State* L) {
  if (VozOzeva* graph = graph_of(L))
    graph->polyphony = static_cast<int>(luaL_checkinteger(L, 1));
  return 0;
}

int l_getPolyphony(lua_State* L) {
  VozOzeva* graph = graph_of(L);
  if (!graph)
    return 0;
  lua_pushinteger(L, graph->polyphony);
  return 1;
}

int l_getSamplingRate(lua_State* L) {
  VozOzeva* graph = graph_of(L);
  if (!graph)
    return 0;
  lua_pushinteger(L, graph->sampleRate);
  return 1;
}

int l_getLastModuleName(lua_State* L) {
  VozOzeva* graph = graph_of(L);
  if (!graph)
    return 0;
  if (!graph->lastModule)
    return luaL_error(L, "%s", "No module has been added to the graph yet.");
  lua_pushstring(L, graph->lastModule->name ? graph->lastModule->name : "");
  return 1;
}

int l_enslave(lua_State* L) {
  VozOzeva* graph = graph_of(L);
  if (!graph)
    return 0;
  const char* master = luaL_checkstring(L, 1);
  const char* slave = luaL_checkstring(L, 2);
  graph->enslave(master, slave);
  return 0;
}

int l_freeSlaves(lua_State* L) {
  VozOzeva* graph = graph_of(L);
  if (!graph)
    return 0;
  graph->freeSlaves(luaL_checkstring(L, 1));
  return 0;
}

// --- getTypes ----------------------------------------------------------------

// An absent text (a type registered without texts) is nil, not "".
void set_text_field(lua_State* L, const char* key, const char* text) {
  if (text)
    lua_pushstring(L, text);
  else
    lua_pushnil(L);
  lua_setfield(L, -2, key);
}

// The text of one setting: "name (min to max)", numbers as Lua writes them.
std::string setting_text(const KVFParameter* setting) {
  const bool isInt = setting->getType() == 0;
  const double min = isInt ? setting->getIntMin() : setting->getMin();
  const double max = isInt ? setting->getIntMax() : setting->getMax();
  std::string text = setting->getName() ? setting->getName() : "";
  text += " (";
  text += kvf_float_to_string(min, 14);
  text += " to ";
  text += kvf_float_to_string(max, 14);
  text += ")";
  return text;
}

void push_type(lua_State* L, const KVFModuleTypeUse* type) {
  lua_newtable(L);
  set_text_field(L, "name", type->getName());
  set_text_field(L, "type", type->getTypeId());
  set_text_field(L, "help", type->getHelp());

  lua_newtable(L);
  for (int i = 0; i < type->getInputCount(); ++i) {
    const char* name = type->getInputName(static_cast<unsigned>(i));
    lua_pushstring(L, name ? name : "");
    lua_rawseti(L, -2, i + 1);
  }
  lua_setfield(L, -2, "inputs");

  lua_newtable(L);
  for (int i = 0; i < type->getOutputCount(); ++i) {
    const char* name = type->getOutputName(static_cast<unsigned>(i));
    lua_pushstring(L, name ? name : "");
    lua_rawseti(L, -2, i + 1);
  }
  lua_setfield(L, -2, "outputs");

  lua_newtable(L);
  int entry = 0;
  for (int i = 0; i < type->getSettingCount(); ++i) {
    const KVFParameter* setting = type->getSetting(static_cast<unsigned>(i));
    if (!setting)
      continue;
    const std::string text = setting_text(setting);
    lua_pushlstring(L, text.data(), text.size());
    lua_rawseti(L, -2, ++entry);
  }
  lua_setfield(L, -2, "init");

  lua_newtable(L);
  entry = 0;
  for (int i = 0; i < type->getMessageCount(); ++i) {
    const KVFMessage* message = type->getMessage(static_cast<unsigned>(i));
    if (!message)
      continue;
    const std::string text = std::to_string(message->getId()) + " - " +
                             (message->getName() ? message->getName() : "");
    lua_pushlstring(L, text.data(), text.size());
    lua_rawseti(L, -2, ++entry);
  }
  lua_setfield(L, -2, "parameters");
}

void push_types(lua_State* L, const KVFTypeRepositoryUse* repository) {
  lua_newtable(L);
  const int categories = repository ? repository->getCategoryCount() : 0;
  for (int c = 0; c < categories; ++c) {
    const KVFCategoryUse* category = repository->getCategoryAt(static_cast<unsigned>(c));
    lua_newtable(L);
    if (category) {
      set_text_field(L, "name", category->getName());
      for (int t = 0; t < category->getModuleTypeCount(); ++t) {
        const KVFModuleTypeUse* type = category->getModuleTypeAt(static_cast<unsigned>(t));
        if (!type)
          continue;
        push_type(L, type);
        lua_rawseti(L, -2, t + 1);
      }
    }
    lua_rawseti(L, -2, c + 1);
  }
}

int l_getTypes(lua_State* L) {
  VozOzevaInterface* engine = engine_of(L);
  if (!engine || !engine->synth)
    return 0;
  bool done = true;
  try {
    push_types(L, engine->repository);
  } catch (...) {
    done = false;
  }
  if (!done)
    return luaL_error(L, "%s", "not enough memory");
  return 1;
}

} // namespace

const luaL_Reg kSynthGraphFunctions[] = {
    {"add", forward<&VozOzeva::add>},
    {"addPoly", forward<&VozOzeva::addPoly>},
    {"addSubSynth", forward<&VozOzeva::addSubSynth>},
    {"connect", forward<&VozOzeva::connect>},
    {"connectPolyToMono", forward<&VozOzeva::connectPolyToMono>},
    {"connectMonoToPoly", forward<&VozOzeva::connectMonoToPoly>},
    {"setOldSchoolValue", forward<&VozOzeva::setOldSchoolValue>},
    {"setInternalValue", forward<&VozOzeva::setInternalValue>},
    {"setCapability", forward<&VozOzeva::setCapability>},
    {"beginPolyTimeSaver", l_beginPolyTimeSaver},
    {"endPolyTimeSaver", l_endPolyTimeSaver},
    {"beginTimeSaver", l_beginTimeSaver},
    {"endTimeSaver", l_endTimeSaver},
    {"attachPolyTimeSaver", l_attachPolyTimeSaver},
    {"attachTimeSaver", l_attachTimeSaver},
    {"polyTimeSaverCheck", forward<&VozOzeva::polyTimeSaverCheck>},
    {"timeSaverCheck", forward<&VozOzeva::timeSaverCheck>},
    {"setPolyTimeSaverDelay", l_setPolyTimeSaverDelay},
    {"setTimeSaverDelay", l_setTimeSaverDelay},
    {"setPolyTimeSaverThreshold", l_setPolyTimeSaverThreshold},
    {"setTimeSaverThreshold", l_setTimeSaverThreshold},
    {"loadModulePreset", forward<&VozOzeva::loadModulePreset>},
    {"saveModulePreset", forward<&VozOzeva::saveModulePreset>},
    {"getModuleType", forward<&VozOzeva::getModuleType>},
    {"setPolyphony", l_setPolyphony},
    {"getPolyphony", l_getPolyphony},
    {"makePolyphonicModule", forward<&VozOzeva::makePolyphonicModule>},
    {"addLua", forward<&VozOzeva::addLua>},
    {"getSamplingRate", l_getSamplingRate},
    {"getTypes", l_getTypes},
    {"getLastModuleName", l_getLastModuleName},
    {"enslave", l_enslave},
    {"freeSlaves", l_freeSlaves},
    {"addSwitch", forward<&VozOzeva::addSwitch>},
    {"switchWith", forward<&VozOzeva::switchWith>},
    {nullptr, nullptr}};

static_assert(sizeof(kSynthGraphFunctions) / sizeof(kSynthGraphFunctions[0]) ==
                  SYNTH_GRAPH_FUNCTION_COUNT + 1,
              "the graph library has 35 functions");

void synth_graph_push_library(lua_State* L, VozOzevaInterface* engine) {
  lua_createtable(L, 0, SYNTH_GRAPH_FUNCTION_COUNT);
  for (const luaL_Reg* f = kSynthGraphFunctions; f->name; ++f) {
    lua_pushlightuserdata(L, engine);
    lua_pushcclosure(L, f->func, 1);
    lua_setfield(L, -2, f->name);
  }
}

void synth_graph_register_global(lua_State* L) {
  lua_createtable(L, 0, SYNTH_GRAPH_FUNCTION_COUNT);
  for (const luaL_Reg* f = kSynthGraphFunctions; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_setglobal(L, "synthGraph");
}
