#include "plugin/gui_rings.h"

#include <climits>
#include <vector>

#include <lua.hpp>

#include "lua/lua_state.h"

namespace {

constexpr int kSlots = GuiMessageRing::kSlots;

const char kEndKey[] = "KvfGUICommunicationInterface";
const char kListenerKey[] = "KvfGUIMessageListener";

// kvfGUICommunicationInterface.send(bytes): exactly one argument, a non-empty
// string, sent through the end registered in the state.
int l_send(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  size_t length = 0;
  const char* bytes = luaL_checklstring(L, 1, &length);
  auto* end = static_cast<KvfGUICommunicationInterface*>(lua_registry_pointer(L, kEndKey));
  if (!end || length == 0 || length > UINT_MAX) return 0;
  end->send(bytes, static_cast<unsigned>(length));
  return 0;
}

const luaL_Reg kCommunicationFunctions[] = {{"send", l_send}, {nullptr, nullptr}};

} // namespace

// --- Listener ----------------------------------------------------------------

void LuaGUIMessageListener::dispatchGUIMessage(const void* bytes, int length) {
  if (!bytes || length <= 0 || !state_) return;
  ScopedCriticalSection guard(lock_);
  lua_State* L = state_;
  int top = lua_gettop(L);
  if (lua_get_callback(L, "dispatchGUIMessage")) {
    lua_pushlstring(L, static_cast<const char*>(bytes), static_cast<size_t>(length));
    lua_pcall(L, 1, 0, 0);
  }
  lua_settop(L, top);
}

// --- Rings -------------------------------------------------------------------

int GuiMessageRing::pending() const {
  int w = writeIndex.load(std::memory_order_acquire);
  int r = readIndex.load(std::memory_order_acquire);
  return ((w - r) % kSlots + kSlots) % kSlots;
}

GuiMessageRings::GuiMessageRings() {
  synthToGui.lock = critical_section_new();
  guiToSynth.lock = critical_section_new();
}

GuiMessageRings::~GuiMessageRings() {
  critical_section_free(synthToGui.lock);
  critical_section_free(guiToSynth.lock);
}

// --- Ends --------------------------------------------------------------------

KvfGUICommunicationRingEnd::KvfGUICommunicationRingEnd(GuiMessageRings* rings_, GuiMessageRing* out,
                                                       GuiMessageRing* in)
    : rings(rings_), readIndex(0), out_(out), in_(in) {
  // Start after the messages already in the ring.
  ScopedCriticalSection guard(in_->lock);
  readIndex = in_->writeIndex.load(std::memory_order_acquire);
  in_->readIndex.store(readIndex, std::memory_order_release);
  in_->readers.fetch_add(1);
}

KvfGUICommunicationRingEnd::~KvfGUICommunicationRingEnd() {
  ScopedCriticalSection guard(in_->lock);
  in_->readers.fetch_sub(1);
}

void KvfGUICommunicationRingEnd::send(const char* bytes, unsigned length) {
  if (!bytes || length == 0) return;
  ScopedCriticalSection guard(out_->lock);
  // A ring with a reader never overwrites unread messages: a full ring (1023
  // pending) refuses the new one. Without a reader nobody will read the old
  // ones (a new end starts after them), so they may be overwritten.
  if (length > static_cast<unsigned>(INT_MAX) ||
      (out_->readers.load() > 0 && out_->pending() == kSlots - 1)) {
    out_->dropped.fetch_add(1);
    return;
  }
  int w = out_->writeIndex.load(std::memory_order_relaxed);
  out_->slots[w].assign(bytes, length);
  out_->writeIndex.store((w + 1) % kSlots, std::memory_order_release);
}

bool KvfGUICommunicationRingEnd::hasIncoming() {
  return in_->writeIndex.load(std::memory_order_acquire) != readIndex;
}

void KvfGUICommunicationRingEnd::dispatchIncoming() {
  int w = in_->writeIndex.load(std::memory_order_acquire);
  if (!listener) {
    readIndex = w; // pending messages are skipped
    in_->readIndex.store(readIndex, std::memory_order_release);
    return;
  }
  if (w == readIndex) return;
  std::vector<std::string> messages;
  {
    ScopedCriticalSection guard(in_->lock);
    messages.reserve(static_cast<size_t>(((w - readIndex) % kSlots + kSlots) % kSlots));
    while (readIndex != w) {
      messages.push_back(in_->slots[readIndex]);
      readIndex = (readIndex + 1) % kSlots;
    }
    in_->readIndex.store(readIndex, std::memory_order_release);
  }
  // Outside the ring lock: the listener may send.
  for (const std::string& message : messages)
    listener->dispatchGUIMessage(message.data(), static_cast<int>(message.size()));
}

KvfSimpleGUICommunicationForGUI::KvfSimpleGUICommunicationForGUI(GuiMessageRings* rings)
    : KvfGUICommunicationRingEnd(rings, &rings->guiToSynth, &rings->synthToGui) {}

KvfSimpleGUICommunicationForSynth::KvfSimpleGUICommunicationForSynth(GuiMessageRings* rings)
    : KvfGUICommunicationRingEnd(rings, &rings->synthToGui, &rings->guiToSynth) {}

// --- Script access -----------------------------------------------------------

void KvfGUICommunicationInterface::registerLuaAccess(lua_State* L, t_lock lock) {
  if (!L) return;
  // A second registration replaces the first listener instead of leaking it.
  auto* previous = static_cast<LuaGUIMessageListener*>(lua_registry_pointer(L, kListenerKey));
  if (previous) {
    if (listener == previous) listener = nullptr;
    delete previous;
  }
  lua_pushlightuserdata(L, this);
  lua_setfield(L, LUA_REGISTRYINDEX, kEndKey);
  LuaGUIMessageListener* messages = new LuaGUIMessageListener(L, lock);
  lua_pushlightuserdata(L, messages);
  lua_setfield(L, LUA_REGISTRYINDEX, kListenerKey);
  listener = messages;
  luaL_register(L, "kvfGUICommunicationInterface", kCommunicationFunctions);
  lua_pop(L, 1);
}

void KvfGUICommunicationInterface::unregisterLuaAccess(lua_State* L) {
  listener = nullptr;
  if (!L) return;
  delete static_cast<LuaGUIMessageListener*>(lua_registry_pointer(L, kListenerKey));
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kListenerKey);
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kEndKey);
}
