#include "plugin/engine_scripts/synth_lib.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "platform/debug_output.h"
#include "platform/platform_services.h"
#include "plugin/engine_scripts/midi_map_lua.h"
#include "plugin/parameter_controllers.h"
#include "plugin/synth_controller.h"

namespace {

SynthController* controller_of(lua_State* L) {
  return static_cast<SynthController*>(lua_state_get_owner(L));
}

uint32_t midi_word(lua_Integer status, lua_Integer data1, lua_Integer data2) {
  return (static_cast<uint32_t>(status) & 0xFFu) | (static_cast<uint32_t>(data1) & 0xFFu) << 8 |
         (static_cast<uint32_t>(data2) & 0xFFu) << 16;
}

int l_refresh_parameters(lua_State* L) {
  SynthController* c = controller_of(L);
  if (!c)
    return 0;
  const lua_Integer count = static_cast<lua_Integer>(c->parameterCount());
  const int first = script_parameter_index(luaL_optinteger(L, 1, 1));
  const int last = script_parameter_index(luaL_optinteger(L, 2, count));
  c->refreshParameters(first, last);
  return 0;
}

int l_timestamp(lua_State* L) {
  lua_pushnumber(L, time_seconds());
  return 1;
}

int l_reset(lua_State* L) {
  if (SynthController* c = controller_of(L))
    c->resetEngine();
  return 0;
}

int l_get_parameter(lua_State* L) {
  // The index is the last argument (so synth:getParameter(i) works too).
  const int n = lua_gettop(L);
  const lua_Integer index = luaL_checkinteger(L, n > 0 ? n : 1);
  SynthController* c = controller_of(L);
  float value = 0.0f;
  if (!c || !c->getParameterValue(script_parameter_index(index), &value))
    lua_pushnil(L);
  else
    lua_pushnumber(L, value);
  return 1;
}

void set_parameter(lua_State* L, bool quiet) {
  const lua_Integer index = luaL_checkinteger(L, 1);
  const lua_Number value = luaL_checknumber(L, 2);
  const bool now = lua_toboolean(L, 3) != 0;
  SynthController* c = controller_of(L);
  if (!c)
    return;
  ParameterNotificationGuard guard(quiet ? c->parameterController() : nullptr);
  c->setParameterValue(script_parameter_index(index), static_cast<float>(value), now);
}

int l_set_parameter(lua_State* L) {
  set_parameter(L, false);
  return 0;
}

int l_set_parameter_without_automation(lua_State* L) {
  set_parameter(L, true);
  return 0;
}

// begin/endParameterChange take the index as given (from 0), exported only.
KvfParameterControllerInterface* exported_controller(lua_State* L, int* index) {
  const lua_Integer i = luaL_checkinteger(L, 1);
  SynthController* c = controller_of(L);
  if (!c || !c->parameterController() || i < 0 ||
      i >= static_cast<lua_Integer>(c->exportedCount()))
    return nullptr;
  *index = static_cast<int>(i);
  return c->parameterController();
}

int l_begin_parameter_change(lua_State* L) {
  int index = 0;
  if (KvfParameterControllerInterface* pc = exported_controller(L, &index))
    pc->beginParameterChange(index);
  return 0;
}

int l_end_parameter_change(lua_State* L) {
  int index = 0;
  if (KvfParameterControllerInterface* pc = exported_controller(L, &index))
    pc->endParameterChange(index);
  return 0;
}

// The planner's plans for the rows (values as the table keeps them, in
// float precision): each row that sets every value (all finite) given to
// planner.plan as a list; a plan is kept when it is a list of numbers as
// long as every other. False when there is no planner or no plan.
bool plan_programs(lua_State* L, int plannerIndex, const std::vector<float>& values, int programs,
                   int width, std::vector<double>* plans, std::vector<unsigned char>* planned,
                   int* planWidth, uint64_t* signature) {
  if (!lua_istable(L, plannerIndex))
    return false;
  // The planner's fields are read raw: a metamethod could raise an error,
  // which would leave by a long jump past the C++ objects of the callers.
  const int top = lua_gettop(L);
  lua_pushliteral(L, "signature");
  lua_rawget(L, plannerIndex);
  size_t length = 0;
  const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
  if (!text) {
    lua_settop(L, top);
    return false;
  }
  *signature = program_plan_signature(text, length);
  planned->assign(static_cast<size_t>(programs), 0);
  *planWidth = 0;
  bool any = false;
  for (int p = 0; p < programs; ++p) {
    const float* row = values.data() + static_cast<size_t>(p) * static_cast<size_t>(width);
    bool whole = true;
    for (int i = 0; i < width && whole; ++i)
      whole = std::isfinite(row[i]);
    if (!whole)
      continue;
    lua_settop(L, top);
    lua_pushliteral(L, "plan");
    lua_rawget(L, plannerIndex);
    lua_createtable(L, width, 0);
    for (int i = 0; i < width; ++i) {
      lua_pushnumber(L, static_cast<double>(row[i]));
      lua_rawseti(L, -2, i + 1);
    }
    if (!lua_protected_call(L, 1, 1) || !lua_istable(L, -1))
      continue;
    const int count = static_cast<int>(lua_objlen(L, -1));
    if (count == 0 || (*planWidth != 0 && count != *planWidth))
      continue;
    std::vector<double> plan(static_cast<size_t>(count));
    bool numbers = true;
    for (int k = 0; k < count && numbers; ++k) {
      lua_rawgeti(L, -1, k + 1);
      numbers = lua_type(L, -1) == LUA_TNUMBER;
      plan[static_cast<size_t>(k)] = lua_tonumber(L, -1);
      lua_pop(L, 1);
    }
    if (!numbers)
      continue;
    if (*planWidth == 0) {
      *planWidth = count;
      plans->assign(static_cast<size_t>(programs) * static_cast<size_t>(count), 0.0);
    }
    std::copy(plan.begin(), plan.end(),
              plans->begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(p) * static_cast<size_t>(count)));
    (*planned)[static_cast<size_t>(p)] = 1;
    any = true;
  }
  lua_settop(L, top);
  return any;
}

// setPrograms(rows [, planner]): rows[p + 1][i] is parameter i's plain
// value for MIDI program p; every row as long as the first. nil or an
// empty table clears the table. The planner, when given, works out each
// row's module values ahead ({signature = the converter's targetSignature
// text, plan = function(row) giving its planRow}). Answers true when the
// table was taken.
int l_set_programs(lua_State* L) {
  // Every check before anything of C++ lives on this frame: a script error
  // leaves the function by a long jump.
  int programs = 0, width = 0;
  if (!lua_isnoneornil(L, 1)) {
    luaL_checktype(L, 1, LUA_TTABLE);
    programs = static_cast<int>(lua_objlen(L, 1));
    if (programs > 128)
      return luaL_error(L, "setPrograms: %d rows, at most 128 programs", programs);
    for (int p = 1; p <= programs; ++p) {
      lua_rawgeti(L, 1, p);
      if (!lua_istable(L, -1))
        return luaL_error(L, "setPrograms: row %d is not a table", p);
      const int length = static_cast<int>(lua_objlen(L, -1));
      if (p == 1)
        width = length;
      if (length != width || width == 0)
        return luaL_error(L, "setPrograms: row %d has %d values, the first has %d", p, length, width);
      for (int i = 1; i <= width; ++i) {
        lua_rawgeti(L, -1, i);
        if (!lua_isnumber(L, -1))
          return luaL_error(L, "setPrograms: row %d, value %d is not a number", p, i);
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
    }
  }
  bool taken = false;
  {
    std::vector<float> values;
    values.reserve(static_cast<size_t>(programs) * static_cast<size_t>(width));
    for (int p = 1; p <= programs; ++p) {
      lua_rawgeti(L, 1, p);
      for (int i = 1; i <= width; ++i) {
        lua_rawgeti(L, -1, i);
        values.push_back(static_cast<float>(lua_tonumber(L, -1)));
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
    }
    SynthController* c = controller_of(L);
    std::vector<double> plans;
    std::vector<unsigned char> planned;
    SynthController::Plans planInfo{nullptr, nullptr, 0, 0};
    if (plan_programs(L, 2, values, programs, width, &plans, &planned, &planInfo.width,
                      &planInfo.signature)) {
      planInfo.values = plans.data();
      planInfo.planned = planned.data();
    }
    taken = c && c->setPrograms(values.empty() ? nullptr : values.data(), programs, width,
                                planInfo.values ? &planInfo : nullptr);
  }
  lua_pushboolean(L, taken);
  return 1;
}

// getAppliedProgram() -> how many whole sounds have been applied (program
// changes, one per frame, and state loads through setWholeSound), and the
// program of the last (-1 before the first and when the last was a state
// load's). Values read between two calls that answer the same count are
// that sound's.
int l_get_applied_program(lua_State* L) {
  SynthController* c = controller_of(L);
  uint32_t count = 0;
  int program = -1;
  if (c)
    c->appliedSound(&count, &program);
  lua_pushnumber(L, static_cast<lua_Number>(count));
  lua_pushnumber(L, program);
  return 2;
}

// setWholeSound(values): values[i] is parameter i's plain value (a value
// that is not a number keeps the parameter's); set as one whole sound, in
// order with program changes. Answers true once the values are in place.
int l_set_whole_sound(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int count = static_cast<int>(lua_objlen(L, 1));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, 1, i);
    if (!lua_isnumber(L, -1))
      return luaL_error(L, "setWholeSound: value %d is not a number", i);
    lua_pop(L, 1);
  }
  bool set = false;
  {
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, 1, i);
      values[static_cast<size_t>(i - 1)] = static_cast<float>(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    SynthController* c = controller_of(L);
    set = c && count > 0 && c->setWholeSound(values.data(), count);
  }
  lua_pushboolean(L, set);
  return 1;
}

int l_get_dsp_atomic_slot(lua_State* L) {
  float value = 0.0f;
  if (lua_gettop(L) == 1) {
    const lua_Integer slot = luaL_checkinteger(L, 1);
    SynthController* c = controller_of(L);
    if (c && slot >= 0 && slot < SynthController::SLOT_COUNT)
      value = c->getSlot(static_cast<int>(slot));
  }
  lua_pushnumber(L, value);
  return 1;
}

// exchangeDSPAtomicSlot(slot, value) -> what the slot held; the slot then
// holds value. One step: a peak the audio thread writes between a read and
// a clear is never lost.
int l_exchange_dsp_atomic_slot(lua_State* L) {
  const lua_Integer slot = luaL_checkinteger(L, 1);
  const lua_Number value = luaL_checknumber(L, 2);
  SynthController* c = controller_of(L);
  float held = 0.0f;
  if (c && slot >= 0 && slot < SynthController::SLOT_COUNT)
    held = c->exchangeSlot(static_cast<int>(slot), static_cast<float>(value));
  lua_pushnumber(L, held);
  return 1;
}

// getValuesVersion() -> a count that grows whenever a parameter's value
// changes: an idle pass that saw the same count saw the same values.
int l_get_values_version(lua_State* L) {
  SynthController* c = controller_of(L);
  lua_pushnumber(L, c ? static_cast<lua_Number>(c->valuesVersion()) : 0);
  return 1;
}

int l_set_dsp_atomic_slot(lua_State* L) {
  if (lua_gettop(L) != 2)
    return 0;
  const lua_Integer slot = luaL_checkinteger(L, 1);
  const lua_Number value = luaL_checknumber(L, 2);
  SynthController* c = controller_of(L);
  if (c && slot >= 0 && slot < SynthController::SLOT_COUNT)
    c->setSlot(static_cast<int>(slot), static_cast<float>(value));
  return 0;
}

// Groups of four arguments; an incomplete trailing group is ignored. With
// special set a group is data1, data2, value, time (status 0xF0), else
// status, data1, data2, time. Every argument is checked before anything is
// made (a failed check leaves the function by a long jump).
void inject(lua_State* L, bool special) {
  const int groups = lua_gettop(L) / 4;
  for (int g = 0; g < groups; ++g) {
    const int a = 4 * g + 1;
    luaL_checkinteger(L, a);
    luaL_checkinteger(L, a + 1);
    if (special)
      luaL_checknumber(L, a + 2);
    else
      luaL_checkinteger(L, a + 2);
    luaL_checknumber(L, a + 3);
  }
  SynthController* c = controller_of(L);
  if (!c || groups == 0)
    return;
  std::vector<InjectedMidiEvent> events(static_cast<size_t>(groups));
  for (int g = 0; g < groups; ++g) {
    const int a = 4 * g + 1;
    InjectedMidiEvent& event = events[static_cast<size_t>(g)];
    if (special) {
      event.word = midi_word(0xF0, lua_tointeger(L, a), lua_tointeger(L, a + 1));
      event.value = static_cast<float>(lua_tonumber(L, a + 2));
    } else {
      event.word = midi_word(lua_tointeger(L, a), lua_tointeger(L, a + 1), lua_tointeger(L, a + 2));
      event.value = 0.0f;
    }
    event.time = lua_tonumber(L, a + 3);
  }
  c->injectMidi(events.data(), groups);
}

int l_inject_midi(lua_State* L) {
  inject(L, false);
  return 0;
}

int l_inject_midi_special(lua_State* L) {
  inject(L, true);
  return 0;
}

int l_skip_injected_midi(lua_State* L) {
  if (SynthController* c = controller_of(L))
    c->skipInjectedMidi();
  return 0;
}

int l_get_sampling_rate(lua_State* L) {
  SynthController* c = controller_of(L);
  lua_pushnumber(L, c ? c->getSampleRate() : 0.0f);
  return 1;
}

int l_is_in_safe_context(lua_State* L) {
  SynthController* c = controller_of(L);
  lua_pushboolean(L, c && c->isInSafeContext());
  return 1;
}

int l_enable_midi_links(lua_State* L) {
  SynthController* c = controller_of(L);
  if (!c)
    return 0;
  MidiLinkMap* map = c->enableMidiLinks();
  lua_getglobal(L, "synth");
  if (lua_istable(L, -1)) {
    lua_push_midi_map(L, map);
    lua_setfield(L, -2, "midiMapController");
  }
  lua_pop(L, 1);
  return 0;
}

int l_get_synth_state_float(lua_State* L) {
  const lua_Integer index = luaL_checkinteger(L, 1);
  SynthController* c = controller_of(L);
  const lua_Integer count = c ? static_cast<lua_Integer>(c->outputValueCount()) : 0;
  if (index < 1 || index > count)
    return luaL_error(L, "Bad synth state index: %d, should be between 1 and %d",
                      static_cast<int>(index), static_cast<int>(count));
  lua_pushnumber(L, c->getOutputValue(static_cast<unsigned>(index - 1)));
  return 1;
}

int l_debug_print(lua_State* L) {
  const int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  const int tostring = lua_gettop(L);
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, tostring);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    luaL_addvalue(&line);
  }
  luaL_addchar(&line, '\n');
  luaL_pushresult(&line);
  kvf_debug_output(lua_tostring(L, -1));
  return 0;
}

int l_set_soft_clipping(lua_State* L) {
  if (SynthController* c = controller_of(L))
    c->setSoftClipping(lua_toboolean(L, 1) != 0);
  return 0;
}

int l_special_request(lua_State* L) {
  const lua_Integer code = luaL_checkinteger(L, 1);
  const char* text = nullptr;
  size_t length = 0;
  if (!lua_isnoneornil(L, 2))
    text = luaL_checklstring(L, 2, &length);
  int number = 0;
  const bool hasNumber = !lua_isnoneornil(L, 3);
  if (hasNumber) {
    const lua_Integer n = luaL_checkinteger(L, 3);
    number = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int>(n);
  }
  SynthController* c = controller_of(L);
  int answer = 0;
  if (c && code >= INT32_MIN && code <= INT32_MAX)
    answer = c->specialRequest(static_cast<int>(code), text, length, hasNumber ? &number : nullptr);
  lua_pushinteger(L, answer);
  return 1;
}

const luaL_Reg kSynthFunctions[] = {
    {"refreshParameters", l_refresh_parameters},
    {"timestamp", l_timestamp},
    {"reset", l_reset},
    {"getParameter", l_get_parameter},
    {"setParameter", l_set_parameter},
    {"setParameterWithoutAutomation", l_set_parameter_without_automation},
    {"beginParameterChange", l_begin_parameter_change},
    {"endParameterChange", l_end_parameter_change},
    {"getDSPAtomicSlot", l_get_dsp_atomic_slot},
    {"setPrograms", l_set_programs},
    {"getAppliedProgram", l_get_applied_program},
    {"setWholeSound", l_set_whole_sound},
    {"setDSPAtomicSlot", l_set_dsp_atomic_slot},
    {"exchangeDSPAtomicSlot", l_exchange_dsp_atomic_slot},
    {"getValuesVersion", l_get_values_version},
    {"injectMIDI", l_inject_midi},
    {"injectMIDISpecial", l_inject_midi_special},
    {"skipInjectedMIDI", l_skip_injected_midi},
    {"getSamplingRate", l_get_sampling_rate},
    {"isInSafeContext", l_is_in_safe_context},
    {"enableMIDILinks", l_enable_midi_links},
    {"getSynthStateFloat", l_get_synth_state_float},
    {"debugPrint", l_debug_print},
    {"setSoftClipping", l_set_soft_clipping},
    {"specialRequest", l_special_request},
    {nullptr, nullptr}};

} // namespace

void synth_lib_register(lua_State* L, unsigned parameterCount) {
  if (!L)
    return;
  luaL_register(L, "synth", kSynthFunctions);
  lua_pushnumber(L, static_cast<lua_Number>(parameterCount));
  lua_setfield(L, -2, "parameterCount");
  lua_pop(L, 1);
}
