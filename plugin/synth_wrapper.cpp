/*
 * Forwards calls to an inner engine while keeping three sets of values in step: those waiting
 * here, those the Lua converter remembers and those the graph holds. Blocks, resets and state
 * calls first flush the waiting values through the converter and then reach the engine. A program
 * plan takes the opposite way: its targets go straight to the graph and the converter learns of
 * them at its next use through adoptPlan. When the graph changes behind the converter,
 * forgetSentValues ends the operation. Code that runs the converter restores the Lua stack height
 * it found.
 */
#include "plugin/synth_wrapper.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "modular/module.h"
#include "modular/module_report.h"
#include "plugin/engine_scripts/engine_tables.h"
#include "plugin/module_queues.h"
#include "plugin/sample_rates.h"

// --- KvfEngineUse --------------------------------------------------------------

KvfEngineUse::KvfEngineUse(KvfEngineOwnership* ownership)
    : ownership_(ownership), held_(true), taken_(false) {
  // Here held_ stays true and taken_ false, so the destructor gives nothing back and a caller that
  // owned the engine beforehand still owns it afterwards.
  if (!ownership_ || ownership_->callerOwnsEngine())
    return;
  taken_ = ownership_->takeEngine();
  held_ = taken_;
}

KvfEngineUse::~KvfEngineUse() {
  if (taken_)
    ownership_->releaseEngine();
}

// The cast to unsigned char keeps bytes above 127 from being sign-extended into the high half of
// the hash. Empty text gives the start value.
uint64_t program_plan_signature(const char* text, size_t length) {
  uint64_t hash = 14695981039346656037ull; // 64-bit FNV-1a
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

// --- OldSchoolSynthWrapper -----------------------------------------------------

namespace {

const char* const kConverterTable = "multiParameterConverter";

} // namespace

OldSchoolSynthWrapper::OldSchoolSynthWrapper(KvfDSPInterface* inner_, lua_State* luaState_)
    : inner(inner_), luaState(luaState_), sampleRate(kEngineDefaultSampleRate),
      stateFloatValues(nullptr), stateFloatCount(0), stateFloatModuleIds(nullptr),
      stateFloatParameterIds(nullptr), engineOwnership(nullptr), pendingCount(0),
      batchTable(LUA_NOREF), planBindingsRef(LUA_NOREF), planTableRef(LUA_NOREF) {
  // chance stays null for an inner engine of another type. It is set before the scope opens, so
  // that initialize already draws from the engine's own source.
  if (auto* engine = dynamic_cast<VozOzevaInterface*>(inner))
    chance = &engine->random;
  KvfRandScope scope(chance);
  inner->initialize(kEngineDefaultSampleRate);
  // Binding and the state-float list both come after initialize, because they address the inner
  // engine: readStateFloats asks it to find modules and parameters by name.
  bindParameterObject();
  readStateFloats();
}

OldSchoolSynthWrapper::~OldSchoolSynthWrapper() {
  // Shutdown comes first because its flush still writes through batchTable and planTableRef; the
  // references may go only after that. The inner engine and the Lua state are not freed here.
  shutdown();
  if (luaState) {
    for (int ref : {batchTable, planBindingsRef, planTableRef})
      if (ref != LUA_NOREF)
        luaL_unref(luaState, LUA_REGISTRYINDEX, ref);
  }
  delete[] stateFloatValues;
  delete[] stateFloatModuleIds;
  delete[] stateFloatParameterIds;
}

bool OldSchoolSynthWrapper::pushConverterCall(const char* name) {
  lua_State* L = luaState;
  if (!lua_get_table_function(L, name, kConverterTable)) {
    // The lookup leaves one value on the stack when it fails too; popping it gives the caller back
    // the stack it had.
    lua_pop(L, 1);
    return false;
  }
  // This counts as an argument of the call, so callers pass lua_protected_call their own argument
  // count plus one.
  lua_pushlightuserdata(L, inner);
  return true;
}

double OldSchoolSynthWrapper::callConverterNumber(const char* name, int argCount,
                                                  const double* args, double fallback) {
  if (!luaState)
    return fallback;
  KvfRandScope scope(chance);
  // The converter must know of an applied plan before it answers or changes anything. The called
  // function may send values to the graph, so planSent can no longer be relied on.
  adoptPlan();
  planSentValid = false;
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  double result = fallback;
  if (pushConverterCall(name)) {
    for (int i = 0; i < argCount; ++i)
      lua_pushnumber(L, args[i]);
    // An error in the script and a result that is no number both end in the fallback. lua_isnumber
    // also accepts a string that reads as a number, such as "12".
    if (lua_protected_call(L, argCount + 1, 1) && lua_isnumber(L, -1))
      result = lua_tonumber(L, -1);
  }
  lua_settop(L, top);
  return result;
}

void OldSchoolSynthWrapper::bindParameterObject() {
  if (!luaState)
    return;
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  // Binding gives the converter every value anew: a plan waiting for it is
  // outdone.
  planAdoptPending = false;
  planSentValid = false;
  // Plans are refused from here until readPlanLayout succeeds at the end, so each early return
  // below leaves them off.
  plansApply = false;
  if (pushConverterCall("initOldSchoolParametersForObject")) {
    engine_parameter_object_push(L, inner);
    lua_protected_call(L, 2, 0);
  }
  lua_settop(L, top);

  // Batches, when the converter takes them: room for every parameter.
  pendingCount = 0;
  // With pendingSet empty, setParameter finds no room for an index and calls the converter
  // directly. That is also the lasting state when the converter takes no batches.
  pendingValues.clear();
  pendingSet.clear();
  pendingOrder.clear();
  if (batchTable != LUA_NOREF) {
    luaL_unref(L, LUA_REGISTRYINDEX, batchTable);
    batchTable = LUA_NOREF;
  }
  const bool batches = lua_get_table_function(L, "setOldSchoolParametersForObject", kConverterTable);
  lua_settop(L, top);
  const int count = getParameterCount();
  if (!batches || count <= 0)
    return;
  // Two slots for each parameter, index and value: 3 parameters need 6. An index waits at most
  // once, so a batch never outgrows the table.
  lua_createtable(L, 2 * count, 0);
  for (int k = 1; k <= 2 * count; ++k) {
    lua_pushnumber(L, 0.0);
    lua_rawseti(L, -2, k);
  }
  batchTable = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);
  if (batchTable == LUA_NOREF || batchTable == LUA_REFNIL)
    return;
  const size_t n = static_cast<size_t>(count);
  pendingValues.assign(n, 0.0);
  pendingSet.assign(n, 0);
  pendingOrder.assign(n, 0);
  // Comes last because readPlanLayout takes the number of parameters from pendingSet.size().
  readPlanLayout();
}

// The module values no longer match what the converter's bindings recorded. Clearing planSentValid
// makes the next plan read the bindings again; otherwise a target whose old value equals the
// plan's would be skipped although the graph holds something else.
void OldSchoolSynthWrapper::forgetSentValues() {
  if (!luaState)
    return;
  adoptPlan();
  planSentValid = false;
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  if (pushConverterCall("forgetSentValuesForObject"))
    lua_protected_call(L, 1, 0);
  lua_settop(L, top);
}

void OldSchoolSynthWrapper::flushParameters() {
  // A count above zero also proves that luaState is set, since the queue gets its room only when a
  // converter was bound.
  if (pendingCount == 0)
    return;
  // applyProgramPlan empties the queue, so whatever waits now was set after the plan. The plan is
  // therefore handed over first and the newer values land on top of it.
  adoptPlan();
  planSentValid = false;
  const int count = pendingCount;
  pendingCount = 0;
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  if (pushConverterCall("setOldSchoolParametersForObject")) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, batchTable);
    for (int k = 0; k < count; ++k) {
      const int index = pendingOrder[static_cast<size_t>(k)];
      pendingSet[static_cast<size_t>(index)] = 0;
      // Indices are 1-based in the script. If index 4 was set to 0.5 and then index 0 to 1.0, the
      // table starts 5, 0.5, 1, 1.0 and the count passed is 2.
      lua_pushnumber(L, static_cast<double>(index) + 1.0);
      lua_rawseti(L, -2, 2 * k + 1);
      lua_pushnumber(L, pendingValues[static_cast<size_t>(index)]);
      lua_rawseti(L, -2, 2 * k + 2);
    }
    // The table is reused and may still hold pairs of a longer, earlier batch; the count tells the
    // converter where this one ends.
    lua_pushnumber(L, static_cast<double>(count));
    lua_protected_call(L, 3, 0);
  } else {
    // The values are dropped, but their marks must still be cleared: an index left marked would
    // never be put into pendingOrder again, and later values for it would stay here.
    for (int k = 0; k < count; ++k)
      pendingSet[static_cast<size_t>(pendingOrder[static_cast<size_t>(k)])] = 0;
  }
  lua_settop(L, top);
}

// Asks the converter for three results: the signature text, a flat list of target fields and the
// table of bindings. Anything missing or of another type leaves plansApply false, and
// applyProgramPlan then refuses plans.
void OldSchoolSynthWrapper::readPlanLayout() {
  lua_State* L = luaState;
  plansApply = false;
  planTargets.clear();
  for (int* ref : {&planBindingsRef, &planTableRef}) {
    if (*ref != LUA_NOREF)
      luaL_unref(L, LUA_REGISTRYINDEX, *ref);
    *ref = LUA_NOREF;
  }
  const int top = lua_gettop(L);
  const int parameters = static_cast<int>(pendingSet.size());
  if (parameters == 0 || !pushConverterCall("planLayoutForObject") || !lua_protected_call(L, 1, 3) ||
      !lua_isstring(L, -3) || !lua_istable(L, -2) || !lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  size_t length = 0;
  // The pointer belongs to the Lua string, so the hash is taken while that string is still on the
  // stack.
  const char* text = lua_tolstring(L, -3, &length);
  planSignature = program_plan_signature(text, length);
  // Each target takes four fields: slot, parameter id, message kind and a mark that is 1 when it
  // shares its module parameter. 8 fields make two targets; 10 are no whole number of targets, and
  // the layout is refused.
  const int fields = static_cast<int>(lua_objlen(L, -2));
  bool shared = fields % 4 != 0;
  for (int k = 0; k + 4 <= fields && !shared; k += 4) {
    int field[4];
    for (int f = 0; f < 4; ++f) {
      lua_rawgeti(L, -2, k + f + 1);
      field[f] = static_cast<int>(lua_tointeger(L, -1));
      lua_pop(L, 1);
    }
    shared = field[3] == 1;
    // The message kind: 0 a plain value, 2 a plain value taken at once, 1
    // (or anything else) a position.
    const int kind = field[2] == 0   ? static_cast<int>(MSG_VALUE)
                     : field[2] == 2 ? static_cast<int>(MSG_VALUE_AT_ONCE)
                                     : static_cast<int>(MSG_POSITION_FLOAT);
    planTargets.push_back({field[0], field[1], kind});
  }
  if (shared) {
    // A module parameter that two targets send to holds the value of the one
    // sent last: only the converter's own order gives it.
    planTargets.clear();
    lua_settop(L, top);
    return;
  }
  // luaL_ref pops what it stores, so a copy is pushed to keep the stack as it was.
  lua_pushvalue(L, -1);
  planBindingsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  // A plan lists the parameters first and the targets after them: 3 parameters and 2 targets make
  // 5 values. applyProgramPlan demands exactly this count, and planAdopt is sized by it.
  const size_t count = static_cast<size_t>(parameters) + planTargets.size();
  lua_createtable(L, static_cast<int>(count), 0);
  for (size_t k = 1; k <= count; ++k) {
    lua_pushnumber(L, 0.0);
    lua_rawseti(L, -2, static_cast<int>(k));
  }
  planTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);
  planSent.assign(planTargets.size(), 0.0);
  planSentKnown.assign(planTargets.size(), 0);
  planAdopt.assign(count, 0.0);
  plansApply = planBindingsRef != LUA_NOREF && planBindingsRef != LUA_REFNIL &&
               planTableRef != LUA_NOREF && planTableRef != LUA_REFNIL;
}

void OldSchoolSynthWrapper::readSentValues() {
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, planBindingsRef);
  for (size_t k = 0; k < planTargets.size(); ++k) {
    // A binding that is no table, or whose field 5 is no number, leaves the target unknown, and
    // the next plan then sends it whatever its value.
    planSentKnown[k] = 0;
    lua_rawgeti(L, -1, static_cast<int>(k) + 1);
    if (lua_istable(L, -1)) {
      lua_rawgeti(L, -1, 5); // the binding's value last sent
      if (lua_type(L, -1) == LUA_TNUMBER) {
        planSent[k] = lua_tonumber(L, -1);
        planSentKnown[k] = 1;
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  planSentValid = true;
}

bool OldSchoolSynthWrapper::applyProgramPlan(const ProgramPlan& plan) {
  const size_t parameters = pendingSet.size();
  // The signature ties the plan to the order of the targets, and the count ensures that the reads
  // below stay within plan.values and the copy fits planAdopt.
  if (!plansApply || !luaState || plan.signature != planSignature || !plan.values ||
      plan.count < 0 || static_cast<size_t>(plan.count) != parameters + planTargets.size())
    return false;
  // The plan sets every value: values waiting for the converter are
  // outdone (they came before it).
  for (int k = 0; k < pendingCount; ++k)
    pendingSet[static_cast<size_t>(pendingOrder[static_cast<size_t>(k)])] = 0;
  pendingCount = 0;
  // Plans that follow one another need no second read, because the loop below keeps planSent up to
  // date. A call into the converter in between clears the mark.
  if (!planSentValid)
    readSentValues();
  const double* targets = plan.values + parameters;
  for (size_t k = 0; k < planTargets.size(); ++k) {
    const PlanTarget& target = planTargets[k];
    const double x = targets[k];
    // The comparison is exact and made on the doubles, before the value is narrowed to float for
    // the message. A slot below 0 has no module to send to.
    if (target.slot < 0 || (planSentKnown[k] && planSent[k] == x))
      continue;
    planSent[k] = x;
    planSentKnown[k] = 1;
    t_message message{};
    message.kind = target.kind;
    message.id = target.id;
    message.slot = target.slot;
    message.value.f = static_cast<float>(x);
    inner->control(DSP_SET_PARAMETER, &message, nullptr);
  }
  // The values are copied because the converter sees them only later, when the caller's plan may
  // be gone.
  std::copy(plan.values, plan.values + plan.count, planAdopt.begin());
  planAdoptPending = true;
  return true;
}

void OldSchoolSynthWrapper::adoptPlan() {
  if (!planAdoptPending)
    return;
  // Cleared before the call, so a failing script is not handed the same plan again. The callers
  // clear planSentValid themselves.
  planAdoptPending = false;
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  if (pushConverterCall("adoptPlanForObject")) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, planTableRef);
    for (size_t k = 0; k < planAdopt.size(); ++k) {
      lua_pushnumber(L, planAdopt[k]);
      lua_rawseti(L, -2, static_cast<int>(k) + 1);
    }
    lua_protected_call(L, 2, 0);
  }
  lua_settop(L, top);
}

void OldSchoolSynthWrapper::readStateFloats() {
  if (!luaState)
    return;
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  if (!pushConverterCall("getRequiredOldSchoolStateFloatForObject") ||
      !lua_protected_call(L, 1, 1) || !lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  const int list = lua_gettop(L);
  const size_t count = lua_objlen(L, list);
  // stateFloatCount is set only once all three arrays exist. Until then it stays 0, so
  // refreshStateFloats and getOutputValue touch no array. The arrays start zeroed, and an entry
  // that cannot be resolved keeps its zeros.
  if (count != 0) {
    stateFloatValues = new (std::nothrow) float[count]();
    stateFloatModuleIds = new (std::nothrow) int32_t[count]();
    stateFloatParameterIds = new (std::nothrow) int32_t[count]();
    if (!stateFloatValues || !stateFloatModuleIds || !stateFloatParameterIds) {
      module_report("state floats: no memory for %u entries\n", static_cast<unsigned>(count));
      delete[] stateFloatValues;
      delete[] stateFloatModuleIds;
      delete[] stateFloatParameterIds;
      stateFloatValues = nullptr;
      stateFloatModuleIds = nullptr;
      stateFloatParameterIds = nullptr;
      lua_settop(L, top);
      return;
    }
    stateFloatCount = static_cast<uint32_t>(count);
  }

  for (size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i + 1));
    const int entry = lua_gettop(L);
    if (lua_istable(L, entry)) {
      // An entry holds module, parameter and starting value, in that order.
      lua_rawgeti(L, entry, 1);
      lua_rawgeti(L, entry, 2);
      lua_rawgeti(L, entry, 3);
      const int moduleArg = entry + 1, parameterArg = entry + 2, valueArg = entry + 3;

      bool haveModule = false;
      int slot = 0;
      // lua_type does not convert, so a module given as the string "3" is looked up by name and
      // not taken as slot 3.
      if (lua_type(L, moduleArg) == LUA_TNUMBER) {
        slot = static_cast<int>(lua_tointeger(L, moduleArg));
        haveModule = true;
      } else if (lua_type(L, moduleArg) == LUA_TSTRING) {
        const int found = inner->control(DSP_FIND_MODULE,
                                         const_cast<char*>(lua_tostring(L, moduleArg)), nullptr);
        if (found >= 0) {
          slot = found;
          haveModule = true;
        }
      }

      bool haveParameter = false;
      int id = 0;
      if (lua_type(L, parameterArg) == LUA_TNUMBER) {
        id = static_cast<int>(lua_tointeger(L, parameterArg));
        haveParameter = true;
      } else if (haveModule && lua_type(L, parameterArg) == LUA_TSTRING) {
        // A parameter name means something only within a module, hence the lookup needs the slot
        // found above.
        ParameterNameQuery query{slot, lua_tostring(L, parameterArg)};
        id = inner->control(DSP_FIND_PARAMETER, &query, nullptr);
        haveParameter = true;
      }

      if (haveModule && haveParameter) {
        stateFloatModuleIds[i] = slot;
        stateFloatParameterIds[i] = id;
        if (lua_type(L, valueArg) == LUA_TNUMBER)
          stateFloatValues[i] = static_cast<float>(lua_tonumber(L, valueArg));
      }
    }
    // Drops the entry and its three fields, so the stack does not grow with the length of the
    // list.
    lua_settop(L, list);
  }
  lua_settop(L, top);
}

void OldSchoolSynthWrapper::refreshStateFloats() {
  if (stateFloatCount == 0)
    return;
  GuiOutputEntry* entries = nullptr;
  const int count = inner->control(DSP_GUI_OUTPUT, &entries, nullptr);
  if (!entries)
    return;
  for (int e = 0; e < count; ++e) {
    // Each report updates the first state float with its slot and id; if several reports name the
    // same one, the last wins.
    const GuiOutputEntry& entry = entries[e];
    for (uint32_t i = 0; i < stateFloatCount; ++i) {
      if (stateFloatModuleIds[i] == entry.slot && stateFloatParameterIds[i] == entry.id) {
        stateFloatValues[i] = entry.value;
        break;
      }
    }
  }
}

int OldSchoolSynthWrapper::initialize(float rate) {
  // A refused rate leaves a running engine as it is and brings a shut-down
  // one back at the default rate; 0 stays the mark of "shut down".
  if (!engine_accepts_sample_rate(rate))
    rate = sampleRate != 0.0f ? sampleRate : kEngineDefaultSampleRate;
  KvfRandScope scope(chance);
  // The same rate again does nothing. After a shutdown sampleRate is 0, so any rate differs and
  // the engine is brought up.
  if (rate != sampleRate) {
    // Binding empties the queue, so waiting values must reach the converter before it.
    flushParameters();
    // The inner engine expects to be shut down before it is initialised again.
    if (sampleRate != 0.0f)
      inner->shutdown();
    inner->initialize(rate);
    bindParameterObject();
    sampleRate = rate;
  }
  return 1;
}

void OldSchoolSynthWrapper::shutdown() {
  KvfRandScope scope(chance);
  flushParameters();
  // Makes a second call harmless, such as the destructor's after an explicit shutdown.
  if (sampleRate != 0.0f) {
    inner->shutdown();
    sampleRate = 0.0f;
  }
}

int OldSchoolSynthWrapper::getParameterCount() {
  return static_cast<int>(callConverterNumber("getParameterCountForObject", 0, nullptr, 0.0));
}

int OldSchoolSynthWrapper::getExportedParameterCount() {
  return static_cast<int>(
      callConverterNumber("getExportedParameterCountForObject", 0, nullptr, 0.0));
}

float OldSchoolSynthWrapper::getParameter(int index) {
  KvfRandScope scope(chance);
  // Without the flush, a value just set would still wait here and the converter would answer with
  // the older one.
  flushParameters();
  const double args[1] = {static_cast<double>(index) + 1.0};
  return static_cast<float>(callConverterNumber("getOldSchoolParameterForObject", 1, args, 0.0));
}

void OldSchoolSynthWrapper::setParameter(int index, float value) {
  if (index >= 0 && static_cast<size_t>(index) < pendingSet.size()) {
    const size_t i = static_cast<size_t>(index);
    // Setting 2 to 0.1, 0 to 0.5 and 2 to 0.9 leaves the order 2, 0 with 0.9 for index 2. The mark
    // keeps an index from being queued twice, which also bounds pendingCount.
    if (!pendingSet[i]) {
      pendingSet[i] = 1;
      pendingOrder[static_cast<size_t>(pendingCount++)] = index;
    }
    pendingValues[i] = static_cast<double>(value);
    return;
  }
  const double args[2] = {static_cast<double>(index) + 1.0, static_cast<double>(value)};
  callConverterNumber("setOldSchoolParameterForObject", 2, args, 0.0);
}

float OldSchoolSynthWrapper::getOutputValue(int index) {
  // The cast turns a negative index into a very large one, so a single comparison rejects both
  // ends: -1 becomes 4294967295.
  return static_cast<uint32_t>(index) < stateFloatCount ? stateFloatValues[index] : 0.0f;
}

void OldSchoolSynthWrapper::reset(float rate) {
  KvfRandScope scope(chance);
  flushParameters();
  // A shut-down engine is brought back by initialize, not by a reset.
  if (sampleRate == 0.0f)
    return;
  // A refused rate counts as the current one.
  if (engine_accepts_sample_rate(rate) && rate != sampleRate) {
    // The graph is made again at the rate and takes its module values from
    // a state text, to its precision.
    inner->reset(rate);
    sampleRate = rate;
    forgetSentValues();
  } else {
    inner->control(DSP_SOFT_RESET, nullptr, nullptr);
  }
}

int OldSchoolSynthWrapper::process(MidiEventList* events, MidiEventList* midiOut, float** inputs,
                                   float** outputs, int frames, int inputCount, int outputCount,
                                   DSPTransport* transport) {
  KvfRandScope scope(chance);
  flushParameters();
  const int result = inner->process(events, midiOut, inputs, outputs, frames, inputCount,
                                    outputCount, transport);
  // Runs after the block, so that getOutputValue returns what this block reported.
  refreshStateFloats();
  return result != 0 ? 1 : 0;
}

int OldSchoolSynthWrapper::control(int code, void* data, int* size) {
  KvfRandScope scope(chance);
  // Handled ahead of the flush: the plan replaces the waiting values, and flushing them would run
  // the script for nothing.
  if (code == DSP_APPLY_PROGRAM_PLAN) {
    const bool applied = data && applyProgramPlan(*static_cast<const ProgramPlan*>(data));
    if (size)
      *size = applied ? 1 : 0;
    return applied ? 0 : 1;
  }
  if (code == DSP_REGISTER_LUA && data) {
    lua_State* L = static_cast<lua_State*>(data);
    // The pointer goes into the registry of the state passed in, which need not be the
    // converter's, before the library is registered there.
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, "OldSchoolSynthWrapperInstance");
    dsp_controller_register(L);
    return 0;
  }
  flushParameters();
  const int result = inner->control(code, data, size);
  // Module values set by other means than the converter.
  if (code == DSP_LOAD_STATE || code == DSP_SET_PARAMETER)
    forgetSentValues();
  return result;
}

void OldSchoolSynthWrapper::loadInternalPreset(const char* text) {
  // Declared before the random scope and so destroyed after it: the engine is given back last.
  KvfEngineUse use(engineOwnership);
  if (!use.held()) {
    module_report("loadInternalPreset: the engine could not be taken; the preset is not loaded\n");
    return;
  }
  KvfRandScope scope(chance);
  // Values set before the preset go in before it. Left waiting, they would overwrite the loaded
  // sound at the next block.
  flushParameters();
  inner->control(DSP_LOAD_STATE, const_cast<char*>(text), nullptr);
  forgetSentValues();
}

bool OldSchoolSynthWrapper::saveInternalPreset(std::string* text) {
  KvfEngineUse use(engineOwnership);
  if (!use.held()) {
    module_report("saveInternalPreset: the engine could not be taken\n");
    return false;
  }
  KvfRandScope scope(chance);
  flushParameters();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[PRESET_BUFFER_SIZE]());
  if (!buffer)
    return false;
  int capacity = static_cast<int>(PRESET_BUFFER_SIZE);
  if (inner->control(DSP_SAVE_STATE, buffer.get(), &capacity) != 0)
    return false;
  // The length is bounded by the buffer, so the text need not end in a zero byte. On the failing
  // paths above, *text is left as it was.
  text->assign(buffer.get(), strnlen(buffer.get(), PRESET_BUFFER_SIZE - 1));
  return true;
}

void OldSchoolSynthWrapper::softReset() {
  KvfEngineUse use(engineOwnership);
  if (!use.held()) {
    module_report("softReset: the engine could not be taken; no reset\n");
    return;
  }
  KvfRandScope scope(chance);
  flushParameters();
  inner->control(DSP_SOFT_RESET, nullptr, nullptr);
}
