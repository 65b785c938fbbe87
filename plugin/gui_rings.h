// Byte messages between the editor and the engine side of the plug-in: two
// rings of 1024 message slots, one per direction, and the two ends on them.
//
// A message is the exact bytes given to send (zero bytes included; no header
// or terminator). Each ring has one writing and one reading thread; a lock per
// ring guards its slots, and the write index is published after the slot is
// complete. A ring holds at most 1023 unread messages: while a reading end
// exists, a message sent to a full ring is dropped (and counted) so unread
// messages are never overwritten.
#pragma once

#include <atomic>
#include <string>

#include "platform/platform_services.h"

struct lua_State;
class KvfSimpleGUICommunicationForSynth;

// Receives the messages of the other side.
class KvfGUIMessageListener {
 public:
  virtual ~KvfGUIMessageListener() = default;
  virtual void dispatchGUIMessage(const void* bytes, int length) = 0;
};

// Hands each message to callbacks.dispatchGUIMessage(bytes) of a script state,
// under the state's lock; script errors are dropped and the stack restored.
class LuaGUIMessageListener : public KvfGUIMessageListener {
 public:
  LuaGUIMessageListener(lua_State* state, t_lock lock) : state_(state), lock_(lock) {}
  void dispatchGUIMessage(const void* bytes, int length) override;

 private:
  lua_State* state_;
  t_lock lock_;
};

// One direction's ring.
struct GuiMessageRing {
  static constexpr int kSlots = 1024;

  std::atomic<int> writeIndex{0}; // next slot the writer fills
  std::string slots[kSlots];      // one message per slot
  t_lock lock = nullptr;          // held while slots are copied in or out
  // Where the reading end stands, and whether one exists; the writer uses
  // them to refuse a message to a full ring.
  std::atomic<int> readIndex{0};
  std::atomic<int> readers{0};
  std::atomic<unsigned> dropped{0}; // messages refused because the ring was full

  // Unread messages for the reading end, 0..1023.
  int pending() const;
};

class GuiMessageRings {
 public:
  GuiMessageRings();
  ~GuiMessageRings();
  GuiMessageRings(const GuiMessageRings&) = delete;
  GuiMessageRings& operator=(const GuiMessageRings&) = delete;

  GuiMessageRing synthToGui;
  GuiMessageRing guiToSynth;
  KvfSimpleGUICommunicationForSynth* synthEnd = nullptr; // set by the plug-in
};

// One end of the channel.
class KvfGUICommunicationInterface {
 public:
  virtual ~KvfGUICommunicationInterface() = default;
  // Sends the bytes to the other side (nothing for null bytes or length 0).
  virtual void send(const char* bytes, unsigned length) = 0;
  // Hands every pending message of the other side to the listener.
  virtual void dispatchIncoming() {}
  virtual bool hasIncoming() { return false; }

  // Binds the end to a script state: registry entries
  // "KvfGUICommunicationInterface" (the end) and "KvfGUIMessageListener" (a
  // new LuaGUIMessageListener on the state and lock, made the end's listener),
  // and the global table kvfGUICommunicationInterface with send(bytes).
  void registerLuaAccess(lua_State* L, t_lock lock);
  // Undoes registerLuaAccess: no listener, the listener deleted, both
  // registry entries nil.
  void unregisterLuaAccess(lua_State* L);

  KvfGUIMessageListener* listener = nullptr; // not owned
};

// Shared work of the two ends: writes one ring, reads the other.
class KvfGUICommunicationRingEnd : public KvfGUICommunicationInterface {
 public:
  ~KvfGUICommunicationRingEnd() override;
  void send(const char* bytes, unsigned length) override;
  void dispatchIncoming() override;
  bool hasIncoming() override;

 protected:
  KvfGUICommunicationRingEnd(GuiMessageRings* rings, GuiMessageRing* out, GuiMessageRing* in);

  GuiMessageRings* rings;
  int readIndex; // next slot of the other side's ring to read

 private:
  GuiMessageRing* out_;
  GuiMessageRing* in_;
};

// The GUI's end: writes guiToSynth, reads synthToGui.
class KvfSimpleGUICommunicationForGUI : public KvfGUICommunicationRingEnd {
 public:
  explicit KvfSimpleGUICommunicationForGUI(GuiMessageRings* rings);
};

// The engine side's end: writes synthToGui, reads guiToSynth.
class KvfSimpleGUICommunicationForSynth : public KvfGUICommunicationRingEnd {
 public:
  explicit KvfSimpleGUICommunicationForSynth(GuiMessageRings* rings);
};
