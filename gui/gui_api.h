// The GUI's flat entry points and the object behind a GUI handle.
//
// The first GUI made starts the toolkit and installs one shared
// FreetypeLookAndFeel as the default look; the last one destroyed removes it
// and shuts the toolkit down, so several plug-in instances share both. A GUI
// (KvfGUIImp) owns one LuaComponent running "require 'app'" and puts its
// window inside a host window (X11 window id) or, without one, on the
// desktop as a titled window.
//
// Threads: every call runs on the host's GUI thread, which becomes the
// toolkit's message thread. On X11 nothing dispatches the toolkit's events
// unless the plug-in does: gui_pump_events does, and the editor calls it
// from the host's idle call. Each call that can run the script (making,
// destroying, attaching, scaling, a host key, pumping events) holds a
// KvfCLocaleGuard meanwhile: the script's numbers are written with '.' and
// the host's locale stays as it is.
#pragma once

#include <cstdint>

struct lua_State;
struct VstKeyCode;
class LuaComponent;
class FreetypeLookAndFeel;

// Told of every repaint request of the component (x, y, width, height).
class BigHackForCarbon {
 public:
  virtual ~BigHackForCarbon() {}
  virtual void componentRepainted(int x, int y, int width, int height) = 0;
};

class KvfGUIImp : public BigHackForCarbon {
 public:
  KvfGUIImp(const char* supportScriptPath, const char* prelude, int width, int height,
            int wantsKeyboard, void* parentWindow);
  ~KvfGUIImp() override;
  KvfGUIImp(const KvfGUIImp&) = delete;
  KvfGUIImp& operator=(const KvfGUIImp&) = delete;

  void componentRepainted(int, int, int, int) override {}
  // Makes the window the parent of the component's window and shows it.
  void attachToWindow(void* nativeWindow);
  // Hides the component's window and takes it off its parent.
  void detachFromWindow();

  LuaComponent* component = nullptr;  // owned
};

typedef KvfGUIImp* t_gui_handle;

// Every function taking a handle does nothing and answers 0 or null for a
// null handle or one without a component.
//
// A new GUI inside the parent window (an X11 window id), or on the desktop
// without one; null, with nothing left behind, when no window could be made:
// no X server, or a parent that is not a window of the server.
t_gui_handle gui_create(const char* supportScriptPath, const char* prelude, int width, int height,
                        int wantsKeyboard, void* parentWindow);
// Destroys the GUI; while its component runs a modal dialog the dialog is
// ended and the destruction waits until the callback that ran the dialog has
// returned: the host's key call that ran it, a posted message, or the
// component's next mouse-button release. When the last GUI goes away inside
// one of the toolkit's own callbacks, the toolkit is shut down at the next
// host call (gui_pump_events, or gui_destroy with a null handle).
void gui_destroy(t_gui_handle gui);
void gui_lock(t_gui_handle gui);
void gui_unlock(t_gui_handle gui);
lua_State* gui_get_lua_state(t_gui_handle gui);
int gui_key_pressed(t_gui_handle gui, const VstKeyCode* key);
// The component's native window (an X11 window id), or null.
void* gui_get_window_handle(t_gui_handle gui);
void gui_attach(t_gui_handle gui, void* nativeWindow);
void gui_detach(t_gui_handle gui);
// Shows the script's units at the scale (LuaComponent::setScale): the
// window becomes the units' size times it.
void gui_set_scale(t_gui_handle gui, float scale);
// Names the component's top-level component (the title of a desktop window).
void gui_deliver_text(t_gui_handle gui, const char* utf8);
// "Mmm dd yyyy hh:mm:ss" of the build.
const char* gui_build_date();
int gui_api_version();                // 0x1000004
const char* gui_api_version_string(); // "#1.#0.#4"
int gui_api_flag_one();               // 1
int gui_api_flag_zero();              // 0
int gui_api_value_four();             // 4

// Dispatches the toolkit's pending messages and window-system events
// without waiting; nothing while no GUI exists.
void gui_pump_events();

// Inspection: GUIs alive (their share of the toolkit), and the shared
// look-and-feel (null while no GUI exists).
int gui_use_count();
FreetypeLookAndFeel* gui_shared_look_and_feel();

// Passes a component's repaint on to its owner.
void gui_component_repainted(KvfGUIImp* owner, int x, int y, int width, int height);

// The scope of the GUI lock (nothing for a null handle).
class ScopedGuiLock {
 public:
  explicit ScopedGuiLock(KvfGUIImp* gui) : gui_(gui) {
    if (gui_) gui_lock(gui_);
  }
  ~ScopedGuiLock() {
    if (gui_) gui_unlock(gui_);
  }
  ScopedGuiLock(const ScopedGuiLock&) = delete;
  ScopedGuiLock& operator=(const ScopedGuiLock&) = delete;

 private:
  KvfGUIImp* gui_;
};
