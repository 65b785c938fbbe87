// LuaGUIListener: the engine side's parameter values and byte messages, as
// the editor script's callbacks.parameterChanged and
// callbacks.dispatchGUIMessage. It is reached from inside the script's own
// calls (controller.syncParameters, controller.checkForIncomingMessages), so
// it takes the GUI lock again on the thread that holds it.
#pragma once

#include "gui/gui_api.h"
#include "plugin/gui_rings.h"
#include "plugin/parameter_controllers.h"

class LuaGUIListener : public KvfParameterListener, public KvfGUIMessageListener {
 public:
  // Both borrowed: the GUI's Lua state and the GUI whose lock guards it.
  LuaGUIListener(lua_State* state, KvfGUIImp* gui) : state_(state), gui_(gui) {}

  // callbacks.parameterChanged(index + 1, value); errors dropped.
  void parameterChanged(int index, float value) override;
  // callbacks.dispatchGUIMessage(bytes) with exactly length bytes; nothing
  // at all for no bytes.
  void dispatchGUIMessage(const void* bytes, int length) override;

 private:
  lua_State* state_;
  KvfGUIImp* gui_;
};
