#include "gui/lua_dialog.h"

#include <cstdio>
#include <memory>
#include <string>

#include <lua.hpp>

#include "gui/lua_component.h"
#include "gui/lua_values.h"
#include "lua/lua_state.h"

namespace {

const char kReturnedString[] = "RETURNED_STRING";

void writeError(lua_State* L, const char* prefix) {
  std::printf("%s%s", prefix, lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
  std::fflush(stdout);
  lua_pop(L, 1);
}

// Runs the dialog script's start-up callbacks: true (and the size) when the
// dialog is to be shown.
bool prepareDialog(lua_State* L, const char* initText, int& width, int& height) {
  if (!lua_get_callback(L, "initModalDialog")) return false;
  lua_pushstring(L, initText);
  if (lua_pcall(L, 1, 2, 0) != 0) {
    writeError(L, "Error loading modal component script: ");
    return false;
  }
  // Anything that is not a number (nil included) counts as 0.
  width = static_cast<int>(lua_tointeger(L, -2));
  height = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 2);
  if (!lua_get_callback(L, "windowSizeChanged")) return false;
  lua_pushinteger(L, width);
  lua_pushinteger(L, height);
  if (lua_pcall(L, 2, 0, 0) != 0) {
    writeError(L, "Error calling windowSizeChanged: ");
    return false;
  }
  return true;
}

// The dialog's result: the registry's returned text, else what
// getDialogResult answers when that is a text (a failing call counts as no
// result).
bool dialogResult(lua_State* L, std::string& result) {
  const int top = lua_gettop(L);
  bool found = false;
  lua_getfield(L, LUA_REGISTRYINDEX, kReturnedString);
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    result = lua_tostring(L, -1);
    found = true;
  } else if (lua_get_callback(L, "getDialogResult") && lua_pcall(L, 0, 1, 0) == 0 &&
             (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)) {
    result = lua_tostring(L, -1);
    found = true;
  }
  lua_settop(L, top);
  return found;
}

int l_showModalDialog(lua_State* L) {
  LuaComponent* parent = lua_check_gui(L);
  const char* script = luaL_checkstring(L, 1);
  const char* initText = luaL_optstring(L, 2, "");

  std::unique_ptr<LuaComponent> dialog(new LuaComponent(
      parent->supportScriptPath.c_str(), parent->preludeText.c_str(), script, 100, 100));
  bool shown = false, found = false;
  std::string result;
  if (lua_State* L2 = dialog->luaState) {
    int width = 0, height = 0;
    {
      const juce::ScopedLock hold(dialog->lock);
      shown = prepareDialog(L2, initText, width, height);
      lua_settop(L2, 0);
    }
    if (shown) {
      std::unique_ptr<TempDialogWindow> window(new TempDialogWindow());
      window->setContentNonOwned(dialog.get(), true);
      window->setContentComponentSize(width, height);
      dialog->setWantsKeyboardFocus(true);
      lua_component_peer_hook(dialog.get());
      dialog->setVisible(true);
      window->centreAroundComponent(parent, window->getWidth(), window->getHeight());
      window->setVisible(true);
      parent->runningModalDialog = window.get();
      window->runModalLoop();
      parent->runningModalDialog = nullptr;
      window->clearContentComponent();
      {
        const juce::ScopedLock hold(dialog->lock);
        found = dialogResult(L2, result);
      }
      window.reset();
    }
  }
  dialog.reset();
  if (found)
    lua_pushlstring(L, result.data(), result.size());
  else
    lua_pushnil(L);
  // The editor was closed while the dialog ran: its destruction waits for
  // the end of the callback that opened the dialog, which the posted call
  // reaches once the script has had its result.
  if (parent->deferredCall) parent->postDeferredCall();
  return 1;
}

int l_closeModalDialog(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  if (!lua_isnoneornil(L, 1)) {
    const char* text = luaL_checkstring(L, 1);
    lua_pushstring(L, text);
    lua_setfield(L, LUA_REGISTRYINDEX, kReturnedString);
  }
  if (juce::DialogWindow* window = c->findParentComponentOfClass<juce::DialogWindow>())
    window->exitModalState(0);
  return 0;
}

}  // namespace

TempDialogWindow::TempDialogWindow() : juce::DialogWindow(juce::String(), juce::Colours::white, false, true) {
  borderThickness = juce::BorderSize<int>(0);
  setTitleBarHeight(0);
  setDropShadowEnabled(true);
  setResizable(false, false);
  setAlwaysOnTop(true);
}

void lua_dialog_open(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"showModalDialog", l_showModalDialog},
      {"closeModalDialog", l_closeModalDialog},
  };
  lua_set_platform_gui_functions(L, functions);
}
