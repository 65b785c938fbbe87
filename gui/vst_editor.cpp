#include "gui/vst_editor.h"

#include <cmath>

#include <lua.hpp>

#include "gui/gui_api.h"
#include "gui/lua_gui_listener.h"
#include "lua/lua_state.h"
#include "platform/desktop_input.h"
#include "plugin/engine_scripts/controller_libs.h"
#include "plugin/parameter_controllers.h"
#include "plugin/product_factory.h"
#include "plugin/vst_plugin.h"

namespace {

// Calls callbacks.<name>() under the GUI lock when it is a function;
// errors are dropped.
void callEditorCallback(KvfGUIImp* gui, const char* name) {
  ScopedGuiLock hold(gui);
  lua_State* L = gui_get_lua_state(gui);
  if (!L) return;
  const int top = lua_gettop(L);
  if (lua_get_callback(L, name)) lua_pcall(L, 0, 0, 0);
  lua_settop(L, top);
}

// The character of the first held key of the fallback keys, or 0.
int heldFallbackCharacter() {
  static const struct {
    DesktopKey key;
    char character;
  } kFallbacks[] = {{DesktopKey::Period, '.'},
                    {DesktopKey::Minus, '-'},
                    {DesktopKey::Plus, '+'},
                    {DesktopKey::Comma, ','},
                    {DesktopKey::Space, ' '}};
  for (const auto& fallback : kFallbacks)
    if (desktop_key_is_down(fallback.key)) return fallback.character;
  return 0;
}

}  // namespace

AEffEditor* plugin_editor_new(GenericVSTPlugin* plugin, int width, int height) {
  return new GenericVSTPluginEditor(plugin, width, height);
}

GenericVSTPluginEditor::GenericVSTPluginEditor(GenericVSTPlugin* plugin, int width, int height)
    : AEffEditor(plugin), plugin_(plugin), unitWidth_(width), unitHeight_(height) {
  rect_.top = 0;
  rect_.left = 0;
  sizeRect(plugin_->editorPreferences().scalePercent.load());
}

void GenericVSTPluginEditor::sizeRect(int percent) {
  percent_ = percent;
  rect_.bottom = static_cast<int16_t>(std::lround(unitHeight_ * percent / 100.0));
  rect_.right = static_cast<int16_t>(std::lround(unitWidth_ * percent / 100.0));
}

void GenericVSTPluginEditor::followSize() {
  const int percent = plugin_->editorPreferences().scalePercent.load();
  if (percent == percent_) return;
  sizeRect(percent);
  if (!gui_) return;
  gui_set_scale(gui_, static_cast<float>(percent) / 100.0f);
  plugin_->resizeEditorWindow(rect_.right, rect_.bottom);
}

GenericVSTPluginEditor::~GenericVSTPluginEditor() {
  if (systemWindow || gui_) close();
  // With no GUI left this still shuts the toolkit down when the last GUI
  // went away inside one of its own callbacks.
  gui_destroy(gui_);
  gui_ = nullptr;
  delete controller_;
  delete communication_;
  delete listener_;
}

bool GenericVSTPluginEditor::getRect(ERect** rect) {
  // Closed, it takes the size the state holds now; open, the size it has.
  if (!gui_) sizeRect(plugin_->editorPreferences().scalePercent.load());
  if (rect) *rect = &rect_;
  return true;
}

bool GenericVSTPluginEditor::open(void* parentWindow) {
  // Opening twice would leak the first GUI and its wiring.
  if (systemWindow || gui_) close();
  // The editor lives inside the host's window: without one, or when no
  // window could be made in it, nothing opens.
  if (!parentWindow) return false;

  const std::string& prelude = plugin_->prelude();
  gui_ = gui_create(kProductInfo.supportScriptPath, prelude.c_str(), unitWidth_, unitHeight_, 1,
                    parentWindow);
  if (!gui_) return false;
  // A state loaded since the host asked for the rectangle may have
  // changed the size: the host hears of it.
  const int asked = percent_;
  sizeRect(plugin_->editorPreferences().scalePercent.load());
  gui_set_scale(gui_, static_cast<float>(percent_) / 100.0f);
  if (percent_ != asked) plugin_->resizeEditorWindow(rect_.right, rect_.bottom);
  systemWindow = parentWindow;
  lua_State* L = gui_get_lua_state(gui_);
  listener_ = new LuaGUIListener(L, gui_);
  communication_ = new KvfSimpleGUICommunicationForGUI(plugin_->guiRings());
  communication_->listener = listener_;
  controller_ = new KvfVSTParameterController(plugin_, plugin_->getAudioMaster(), plugin_, true);
  controller_->sendEditsThrough(plugin_->hostNews());
  controller_->listener = listener_;
  {
    ScopedGuiLock hold(gui_);
    editor_size_library_register(L, &plugin_->editorPreferences());
    lua_register_editor_interfaces(L, nullptr, controller_, communication_);
  }
  callEditorCallback(gui_, "guiDidOpen");
  return true;
}

void GenericVSTPluginEditor::close() {
  if (gui_) {
    callEditorCallback(gui_, "guiWillClose");
    {
      // The GUI may outlive this call (a destruction deferred while a
      // dialog runs): from here on its script reaches no controller or
      // ring end, which are released below.
      ScopedGuiLock hold(gui_);
      lua_unregister_editor_interfaces(gui_get_lua_state(gui_));
    }
    gui_destroy(gui_);
    gui_ = nullptr;
  }
  delete controller_;
  controller_ = nullptr;
  delete communication_;
  communication_ = nullptr;
  delete listener_;
  listener_ = nullptr;
  systemWindow = nullptr;
}

void GenericVSTPluginEditor::idle() {
  gui_pump_events();
  followSize();
}

bool GenericVSTPluginEditor::onKeyDown(VstKeyCode& keyCode) {
  if (!gui_) return false;
  VstKeyCode key = keyCode;
  if (key.virt == 0) {
    if (key.character == 0) key.character = heldFallbackCharacter();
    if (key.character <= 0) return false;
  }
  return gui_key_pressed(gui_, &key) != 0;
}
