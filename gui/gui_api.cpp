#include "gui/gui_api.h"

#include <algorithm>
#include <atomic>

#include "gui/freetype_look_and_feel.h"
#include "gui/lua_component.h"
#include "platform/desktop_input.h"
#include "platform/locale_numbers.h"

namespace juce {
// The toolkit's own step of its message loop (its Linux messaging code):
// runs the callbacks of every ready event source, its message queue and the
// X connection among them; with true it answers false at once when nothing
// is ready instead of waiting.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

std::atomic<int32_t> guiUseCount{0};
FreetypeLookAndFeel* sharedLookAndFeel = nullptr;

const char kAppScript[] = "require 'app'";

// At most this many dispatch rounds per pump, so that a source that is
// always ready (a timer flood) cannot keep the host's idle call.
const int kMaxDispatchRounds = 256;

// Set when the last GUI went away inside one of the toolkit's own message
// callbacks: the toolkit cannot be shut down from inside its own dispatch,
// so that waits for the next call from the host.
bool toolkitReleasePending = false;

void releaseToolkit() {
  // A cursor a script showed holds an X cursor of this connection; it is
  // let go while the connection is open, else a later toolkit start would
  // free it on a connection that never had it.
  for (const juce::MouseInputSource& source : juce::Desktop::getInstance().getMouseSources())
    juce::MouseInputSource(source).showMouseCursor(juce::MouseCursor::NormalCursor);
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  delete sharedLookAndFeel;
  sharedLookAndFeel = nullptr;
  juce::shutdownJuce_GUI();
  desktop_close_connection();
}

void releasePendingToolkit() {
  if (toolkitReleasePending && guiUseCount.load() == 0) {
    toolkitReleasePending = false;
    releaseToolkit();
  }
}

void destroyGui(t_gui_handle gui, bool insideDispatch) {
  delete gui;
  if (guiUseCount.fetch_sub(1) == 1) {
    if (insideDispatch)
      toolkitReleasePending = true;
    else
      releaseToolkit();
  }
}

// A destruction deferred while a dialog ran; it runs from a posted message
// or from a mouse-up, both inside the toolkit's dispatch.
void destroyLater(void* gui) { destroyGui(static_cast<t_gui_handle>(gui), true); }

// After a host call into the GUI returns: a destruction deferred while a
// dialog ran from that call runs now, outside every callback.
void runDeferredDestruction(t_gui_handle gui) {
  LuaComponent* component = gui ? gui->component : nullptr;
  if (component && component->deferredCall == destroyLater && !component->runningModalDialog)
    destroyGui(gui, false);
}

LuaComponent* componentOf(t_gui_handle gui) { return gui ? gui->component : nullptr; }

}  // namespace

// ---------------------------------------------------------------- KvfGUIImp

KvfGUIImp::KvfGUIImp(const char* supportScriptPath, const char* prelude, int width, int height,
                     int wantsKeyboard, void* parentWindow) {
  component = new LuaComponent(supportScriptPath, prelude, kAppScript, width, height);
  component->owner = this;
  component->setOpaque(true);
  component->setVisible(false);
  if (parentWindow) {
    // The toolkit creates the window as a child of the host's: no title
    // bar, no border, placed at the component's position inside it.
    component->addToDesktop((wantsKeyboard & 1) ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses,
                            parentWindow);
    component->setHostWindow(parentWindow);
  } else {
    component->addToDesktop(juce::ComponentPeer::windowHasTitleBar |
                            juce::ComponentPeer::windowHasCloseButton);
    const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
    juce::Rectangle<int> area = displays.getTotalBounds(false);
    if (const juce::Displays::Display* display =
            displays.getDisplayForPoint(component->getScreenBounds().getCentre()))
      area = display->totalArea;
    // Centred on the monitor that holds the window, at least 20 pixels in
    // from its top left; the monitor's own position counts, so a window on
    // a second monitor stays there.
    const int x = std::max(20, (area.getWidth() - width) / 2);
    const int y = std::max(20, (area.getHeight() - height) / 2);
    component->setTopLeftPosition(area.getX() + x, area.getY() + y);
  }
  lua_component_peer_hook(component);
  component->setVisible(true);
}

KvfGUIImp::~KvfGUIImp() {
  delete component;
  component = nullptr;
}

namespace {

// An X11 window gets its parent when it is made: the component's window is
// made again, with the same style, inside the new parent (none: the root).
void reparent(LuaComponent* component, void* nativeWindow) {
  juce::ComponentPeer* peer = component->getPeer();
  const int flags = peer ? peer->getStyleFlags() : 0;
  component->removeFromDesktop();
  component->addToDesktop(flags, nativeWindow);
}

}  // namespace

void KvfGUIImp::attachToWindow(void* nativeWindow) {
  if (!component) return;
  reparent(component, nativeWindow);
  component->setHostWindow(nativeWindow);
  component->setVisible(true);
}

void KvfGUIImp::detachFromWindow() {
  if (!component) return;
  component->setVisible(false);
  reparent(component, nullptr);
}

// ---------------------------------------------------------------- flat API

t_gui_handle gui_create(const char* supportScriptPath, const char* prelude, int width, int height,
                        int wantsKeyboard, void* parentWindow) {
  const KvfCLocaleGuard cNumbers;  // the script runs in here
  // The server would refuse a window inside one it does not have, and the
  // toolkit would not say so.
  if (parentWindow && !desktop_window_exists(parentWindow)) {
    // The connection the check opened goes as it goes with the last GUI.
    if (guiUseCount.load() == 0 && !toolkitReleasePending) desktop_close_connection();
    return nullptr;
  }
  if (guiUseCount.fetch_add(1) == 0) {
    if (toolkitReleasePending) {
      toolkitReleasePending = false;  // the toolkit is still up: this GUI keeps it
    } else {
      desktop_prepare_window_protocols();
      juce::initialiseJuce_GUI();
      sharedLookAndFeel = new FreetypeLookAndFeel();
      juce::LookAndFeel::setDefaultLookAndFeel(sharedLookAndFeel);
    }
  }
  KvfGUIImp* gui = new KvfGUIImp(supportScriptPath, prelude, width, height, wantsKeyboard, parentWindow);
  // Without a server the toolkit makes its window object all the same, with
  // no native window behind it.
  if (!gui->component->getWindowHandle()) {
    destroyGui(gui, false);
    return nullptr;
  }
  return gui;
}

void gui_destroy(t_gui_handle gui) {
  const KvfCLocaleGuard cNumbers;  // the script runs in here
  LuaComponent* component = componentOf(gui);
  if (!component) {
    releasePendingToolkit();
    return;
  }
  if (component->runningModalDialog) {
    component->deferCall(destroyLater, gui);
    return;
  }
  destroyGui(gui, false);
}

void gui_lock(t_gui_handle gui) {
  if (LuaComponent* component = componentOf(gui)) component->lock.enter();
}

void gui_unlock(t_gui_handle gui) {
  if (LuaComponent* component = componentOf(gui)) component->lock.exit();
}

lua_State* gui_get_lua_state(t_gui_handle gui) {
  LuaComponent* component = componentOf(gui);
  return component ? component->luaState : nullptr;
}

int gui_key_pressed(t_gui_handle gui, const VstKeyCode* key) {
  const KvfCLocaleGuard cNumbers;  // the script runs in here
  LuaComponent* component = componentOf(gui);
  if (!component) return 0;
  const juce::Component::SafePointer<LuaComponent> alive(component);
  const int used = component->deliverHostKey(key);
  if (alive) runDeferredDestruction(gui);
  return used;
}

void* gui_get_window_handle(t_gui_handle gui) {
  LuaComponent* component = componentOf(gui);
  return component ? component->getWindowHandle() : nullptr;
}

void gui_attach(t_gui_handle gui, void* nativeWindow) {
  const KvfCLocaleGuard cNumbers;  // the script runs in here
  if (componentOf(gui)) gui->attachToWindow(nativeWindow);
}

void gui_detach(t_gui_handle gui) {
  const KvfCLocaleGuard cNumbers;  // the script runs in here
  if (componentOf(gui)) gui->detachFromWindow();
}

void gui_set_scale(t_gui_handle gui, float scale) {
  const KvfCLocaleGuard cNumbers;  // the script runs in here
  if (LuaComponent* component = componentOf(gui)) component->setScale(scale);
}

void gui_deliver_text(t_gui_handle gui, const char* utf8) {
  LuaComponent* component = componentOf(gui);
  if (!component) return;
  juce::Component* top = component->getTopLevelComponent();
  top->setName(juce::String::fromUTF8(utf8 ? utf8 : ""));
}

const char* gui_build_date() { return __DATE__ " " __TIME__; }
int gui_api_version() { return 0x1000004; }
const char* gui_api_version_string() { return "#1.#0.#4"; }
int gui_api_flag_one() { return 1; }
int gui_api_flag_zero() { return 0; }
int gui_api_value_four() { return 4; }

void gui_pump_events() {
  // Every timer, paint, mouse and key callback of the scripts runs in here.
  const KvfCLocaleGuard cNumbers;
  if ((guiUseCount.load() == 0 && !toolkitReleasePending) || !juce::MessageManager::getInstanceWithoutCreating())
    return;
  for (int round = 0; round < kMaxDispatchRounds && !toolkitReleasePending; ++round)
    if (!juce::dispatchNextMessageOnSystemQueue(true)) break;
  releasePendingToolkit();
}

int gui_use_count() { return guiUseCount.load(); }
FreetypeLookAndFeel* gui_shared_look_and_feel() { return sharedLookAndFeel; }

void gui_component_repainted(KvfGUIImp* owner, int x, int y, int width, int height) {
  if (owner) owner->componentRepainted(x, y, width, height);
}
