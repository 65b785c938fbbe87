#include "plugin/engine_interface.h"

#include <cstring>
#include <sstream>

#include <lua.hpp>

#include "modular/midi_context.h"
#include "modular/midi_event_list.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter.h"
#include "modular/synth_table.h"
#include "modular/type_repository.h"
#include "modules/classes/audio_in_source.h"
#include "platform/locale_numbers.h"
#include "plugin/engine_scripts/synth_graph_lib.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "plugin/module_queues.h"
#include "plugin/sample_rates.h"

// --- KvfDSPInterface defaults ------------------------------------------------

int KvfDSPInterface::initialize(float) { return 1; }
void KvfDSPInterface::shutdown() {}
int KvfDSPInterface::getParameterCount() { return 0; }
int KvfDSPInterface::getExportedParameterCount() { return getParameterCount(); }
float KvfDSPInterface::getParameter(int) { return 0.0f; }
void KvfDSPInterface::setParameter(int, float) {}
int KvfDSPInterface::getOutputValueCount() { return 0; }
float KvfDSPInterface::getOutputValue(int) { return 0.0f; }
void KvfDSPInterface::reset(float) {}

int KvfDSPInterface::process(MidiEventList*, MidiEventList*, float**, float** outputs, int frames,
                             int, int, DSPTransport*) {
  if (outputs && outputs[0] && outputs[1] && frames > 0) {
    std::memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(frames));
    std::memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(frames));
  }
  return 0;
}

int KvfDSPInterface::control(int, void*, int*) { return 0; }

// --- VozOzevaInterface -------------------------------------------------------

namespace {

const char* const kBufferTypeName = "LUA_SYNTH_BUFFER_TYPE";
const char* const kEmptyRootState = "main_synth ls\n{\n}\n";

// Puts the buffer methods of the script-defined modules into the metatable on
// top of the stack.
void set_buffer_methods(lua_State* L) {
  const VozOzevaModuleHooks& hooks = voz_ozeva_module_hooks();
  if (hooks.bufferIndex) {
    lua_pushcfunction(L, hooks.bufferIndex);
    lua_setfield(L, -2, "__index");
  }
  if (hooks.bufferNewIndex) {
    lua_pushcfunction(L, hooks.bufferNewIndex);
    lua_setfield(L, -2, "__newindex");
  }
}

} // namespace

VozOzevaInterface::VozOzevaInterface(CTypeRepository* repository_)
    : synth(nullptr), guiQueueWriter(nullptr), synthQueue(nullptr), midiContext(nullptr),
      syncPort(nullptr), luaState(nullptr), repository(repository_), ownsRepository(false),
      idleTransport{false, 0.0, 120.0} {
  if (!repository) {
    repository = new CTypeRepository();
    ownsRepository = true;
    fillWithEveryModuleType(repository);
  }
  syncPort = new KvfSyncInputPort();
}

VozOzevaInterface::~VozOzevaInterface() {
  delete syncPort;
  if (ownsRepository)
    delete repository;
  subSynthFactories.clear();
  subSynthFreeFunctions.clear();
}

int VozOzevaInterface::initialize(float sampleRate) {
  KvfRandScope chance(&random);
  // A rate the engine does not run at: the rate of the graph it replaces, or
  // the default rate. (A host's refused rate is reported where it comes in:
  // the plug-in's setSampleRate and the controller's resume.)
  if (!engine_accepts_sample_rate(sampleRate))
    sampleRate = synth ? static_cast<float>(synth->sampleRate) : kEngineDefaultSampleRate;
  // A second initialise without shutdown would lose the running graph.
  if (synth)
    shutdown();
  synth = new VozOzeva("ls", this, luaState, repository);
  guiQueueWriter = new BufferedGuiQueueWriter();
  synthQueue = new KvfSimpleSynthQueue();
  midiContext = new t_midi_context();

  midi_context_set_channel(midiContext, 0);
  midi_context_set_omni(midiContext, 1);
  synth->init(0, 0, guiQueueWriter, synthQueue, static_cast<int>(sampleRate), midiContext,
              syncPort, 0, 1);
  std::istringstream in(kEmptyRootState);
  kvf_imbue_classic(in);
  synth->loadModuleState(1, in, true);
  return 1;
}

void VozOzevaInterface::shutdown() {
  KvfRandScope chance(&random);
  if (synth) {
    synth->release();
    delete synth;
  }
  delete guiQueueWriter;
  delete synthQueue;
  midi_context_free(midiContext);
  synth = nullptr;
  guiQueueWriter = nullptr;
  synthQueue = nullptr;
  midiContext = nullptr;
}

void VozOzevaInterface::reset(float sampleRate) {
  if (!synth)
    return;
  KvfRandScope chance(&random);
  // A rate the engine does not run at changes nothing but the reset.
  if (engine_accepts_sample_rate(sampleRate) && static_cast<int>(sampleRate) != synth->sampleRate) {
    std::ostringstream out;
    kvf_imbue_classic(out);
    synth->saveModuleState(1, out);
    shutdown();
    initialize(sampleRate);
    std::istringstream in(out.str());
    kvf_imbue_classic(in);
    synth->loadModuleState(1, in, true);
  }
  synth->reset();
}

int VozOzevaInterface::process(MidiEventList* events, MidiEventList*, float** inputs,
                               float** outputs, int frames, int inputCount, int,
                               DSPTransport* transport) {
  if (!outputs || !outputs[0] || !outputs[1] || !events)
    return 1;
  if (!synth) {
    KvfDSPInterface::process(events, nullptr, inputs, outputs, frames, inputCount, 2, transport);
    return 1;
  }
  KvfRandScope chance(&random);

  guiQueueWriter->count = 0;
  midi_context_clear(midiContext);
  for (uint32_t i = 0; i < events->count; ++i) {
    const MidiEvent& event = events->eventAtConst(i);
    if (static_cast<int64_t>(event.frame) >= frames)
      break;
    const t_midi_message message{event.frame, event.status, event.data1, event.data2, 0};
    midi_context_dispatch(midiContext, &message, &event);
  }

  syncPort->transport = transport ? transport : &idleTransport;
  syncPort->advance(frames, static_cast<float>(synth->sampleRate));

  FloatBufferAudioInSource source;
  if (inputs) {
    if (inputCount == 2) {
      source.channels[0] = inputs[0];
      source.channels[1] = inputs[1] ? inputs[1] : inputs[0];
    } else {
      const int count = inputCount < FloatBufferAudioInSource::kChannels
                            ? inputCount
                            : FloatBufferAudioInSource::kChannels;
      for (int c = 0; c < count; ++c)
        source.channels[c] = inputs[c];
    }
  }
  synth->process(midiContext, outputs, frames,
                 inputs ? static_cast<void*>(static_cast<AudioInSource*>(&source)) : nullptr);
  return 1;
}

int VozOzevaInterface::control(int code, void* data, int* size) {
  KvfRandScope chance(&random);
  switch (code) {
  case DSP_LOAD_STATE:
    return loadState(static_cast<const char*>(data));
  case DSP_SAVE_STATE:
    return saveState(static_cast<char*>(data), size);
  case DSP_SET_PARAMETER:
    return setParameterMessage(static_cast<t_message*>(data));
  case DSP_GET_PARAMETER:
    return getParameterMessage(static_cast<t_message*>(data));
  case DSP_SOFT_RESET:
    if (synth)
      synth->reset();
    return 0;
  case DSP_SOFT_RESET_PART: {
    const bool more = synth && synth->resetPart();
    if (size)
      *size = more ? 1 : 0;
    return 0;
  }
  case DSP_FIND_MODULE:
    return findModule(static_cast<const char*>(data));
  case DSP_FIND_PARAMETER:
    return findParameter(static_cast<const ParameterNameQuery*>(data));
  case DSP_GUI_OUTPUT:
    if (!guiQueueWriter || !data)
      return 0;
    *static_cast<GuiOutputEntry**>(data) = guiQueueWriter->entries;
    return static_cast<int>(guiQueueWriter->count);
  case DSP_REGISTER_LUA:
    return registerLua(static_cast<lua_State*>(data));
  case DSP_REGISTER_SUB_SYNTH: {
    const DSPInterfaceTypeInfo* info = static_cast<const DSPInterfaceTypeInfo*>(data);
    if (!info || !info->name)
      return -1;
    subSynthFactories[info->name] = info->factory;
    subSynthFreeFunctions[info->name] = info->free;
    return 0;
  }
  case DSP_BIND_GRAPH_SCRIPT:
    return bindGraphScript(static_cast<lua_State*>(data));
  case DSP_MODULE_MESSAGE:
    return moduleMessage(static_cast<const char*>(data), size);
  default:
    return 0;
  }
}

int VozOzevaInterface::loadState(const char* text) {
  if (!text || !synth)
    return -1;
  std::istringstream in{std::string(text)};
  kvf_imbue_classic(in);
  const int result = synth->loadModuleState(1, in, true);
  synth->reset();
  return result;
}

int VozOzevaInterface::saveState(char* buffer, int* size) {
  if (!buffer || !size || *size <= 0 || !synth)
    return -1;
  std::ostringstream out;
  kvf_imbue_classic(out);
  if (synth->saveModuleState(1, out) != 0)
    return -1;
  const std::string text = out.str();
  if (static_cast<size_t>(*size) <= text.size())
    return -1;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return 0;
}

int VozOzevaInterface::setParameterMessage(t_message* message) {
  if (!message || !synth)
    return 0;
  switch (message->kind) {
  case MSG_POSITION_FLOAT:
    synth->setParameterPosition(message->slot, message->id, message->value.f);
    break;
  case MSG_POSITION_INT:
    synth->setParameterPositionInt(message->slot, message->id, message->value.i);
    break;
  case MSG_VALUE:
    synth->setParameterValue(message->slot, message->id, message->value.f);
    break;
  case MSG_VALUE_AT_ONCE:
    synth->setParameterValueAtOnce(message->slot, message->id, message->value.f);
    break;
  default:
    synth_table_dispatch(synth->table, message);
    break;
  }
  return 0;
}

int VozOzevaInterface::getParameterMessage(t_message* message) {
  if (!message)
    return -1;
  t_module* module = synth ? synth->getModule(message->slot) : nullptr;
  int answer = 1;
  if (module) {
    if (message->kind == MSG_VALUE)
      answer = module_get_parameter_info(module, message->id, message);
    else if (module->get_value)
      answer = module->get_value(module, message->id, message);
  }
  if (answer != 0) {
    message->kind = MSG_POSITION_INT;
    message->value.i = 0;
    return -1;
  }
  return 0;
}

int VozOzevaInterface::findModule(const char* name) {
  if (!name)
    return 0;
  if (!synth)
    return -1;
  t_module* module = nullptr;
  try {
    module = synth->findModule(name);
  } catch (...) {
    module = nullptr;
  }
  return module ? module->slot_number : -1;
}

int VozOzevaInterface::findParameter(const ParameterNameQuery* query) {
  if (!query || !query->name || !synth)
    return 0;
  t_module* module = synth->getModule(query->slot);
  if (!module)
    return 0;
  Parameter** parameter = module_find_parameter_by_name(module, query->name);
  return parameter && *parameter ? (*parameter)->getId() : 0;
}

int VozOzevaInterface::registerLua(lua_State* L) {
  luaState = L;
  if (!L)
    return 0;
  const int top = lua_gettop(L);
  lua_pushlightuserdata(L, this);
  lua_setfield(L, LUA_REGISTRYINDEX, "LUA_SYNTH_INTERFACE_POINTER");
  synth_graph_register_global(L);
  luaL_newmetatable(L, kBufferTypeName);
  set_buffer_methods(L);
  lua_settop(L, top);
  return 0;
}

int VozOzevaInterface::bindGraphScript(lua_State* L) {
  if (!L)
    return -1;
  luaState = L;
  const int top = lua_gettop(L);
  lua_newtable(L);
  if (top > 0 && lua_isfunction(L, top)) {
    lua_pushvalue(L, top);
    lua_setfield(L, -2, "synthCreationFunction");
  }
  synth_graph_push_library(L, this);
  lua_setfield(L, -2, "synthGraphLib");
  lua_pushlightuserdata(L, this);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  if (luaL_newmetatable(L, kBufferTypeName))
    set_buffer_methods(L);
  lua_settop(L, top);
  return 0;
}

int VozOzevaInterface::moduleMessage(const char* bytes, const int* size) {
  if (!bytes || !size || *size == 0)
    return 0;
  const int length = *size;
  if (length < 0 || !synth)
    return -1;
  int nameLength = 0;
  while (nameLength < length && bytes[nameLength] != '\n') {
    if (bytes[nameLength] == '\0')
      return -1;
    ++nameLength;
  }
  if (nameLength == length)
    return -1;
  t_module* module = nullptr;
  try {
    module = synth->findModule(std::string(bytes, static_cast<size_t>(nameLength)).c_str());
  } catch (...) {
    module = nullptr;
  }
  if (!module)
    return -1;
  if (!module->control)
    return -2;
  const int answer = module->control(module, CTRL_DATA_BUFFER, bytes + nameLength + 1,
                                     length - nameLength - 1);
  return answer != 0 ? 1 : -2;
}
