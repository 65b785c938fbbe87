// LuaComponent: the one toolkit component a GUI script draws into and gets
// its input from. It owns a Lua state of its own, prepared like every script
// state of the engine, with the library platformGUI and the userdata
// metatables "LuaComponent.font" and "LuaComponent.bitmap"; it runs an
// initial script text and then turns every toolkit event into a protected
// call of a function of the script's global table callbacks.
//
// Threads: everything runs on the toolkit's message thread (the host's GUI
// thread). `lock` guards the Lua state; it is re-entrant because script
// functions lead back into the component (repaint, controller notices,
// dialogs) while it is held.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gui/juce_toolkit.h"

struct lua_State;
struct VstKeyCode;
struct LuaFont;
class KvfGUIImp;
class TabAwareTextEditor;
class LuaTextFieldListener;

// What makes a DrawText operation's image reusable: its key string and the
// layout values (width, line - negated for multi-line -, justification flags,
// the font object, offset). Text, colour, position and copy opacity are not
// part of it.
struct TextImageKey {
  std::string key;
  int width;
  int line;
  int justification;
  const void* font;
  int offset;
  bool operator<(const TextImageKey& o) const {
    if (key != o.key) return key < o.key;
    if (width != o.width) return width < o.width;
    if (line != o.line) return line < o.line;
    if (justification != o.justification) return justification < o.justification;
    if (font != o.font) return std::less<const void*>()(font, o.font);
    return offset < o.offset;
  }
};

class LuaComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer {
 public:
  // The texts are UTF-8; path and prelude may be null (kept as empty copies
  // and passed on to the script preparation as null). A width or height
  // that is not positive becomes 200; exactly 0 asks
  // callbacks.getDefaultWindowSize once the script has run.
  LuaComponent(const char* supportScriptPath, const char* preludeText, const char* initialScript,
               int width, int height);
  ~LuaComponent() override;
  LuaComponent(const LuaComponent&) = delete;
  LuaComponent& operator=(const LuaComponent&) = delete;

  // --- Toolkit events --------------------------------------------------------
  void mouseMove(const juce::MouseEvent& e) override;
  // Inside a host's window: notes which window of the host has the keys.
  void mouseEnter(const juce::MouseEvent&) override;
  // callbacks.onMouseExit(): the pointer left the window.
  void mouseExit(const juce::MouseEvent&) override { callFocusCallback("onMouseExit"); }
  void mouseDown(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;
  void mouseDoubleClick(const juce::MouseEvent&) override {}
  void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
  void visibilityChanged() override {}
  void modifierKeysChanged(const juce::ModifierKeys&) override {}
  void paint(juce::Graphics& g) override;
  bool keyPressed(const juce::KeyPress& key) override;
  bool keyStateChanged(bool) override { return false; }
  void focusGained(FocusChangeType cause) override;
  void focusLost(FocusChangeType cause) override;
  void resized() override;
  void timerCallback() override;
  // The component refuses every file drag.
  bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
  void fileDragEnter(const juce::StringArray&, int, int) override {}
  void fileDragMove(const juce::StringArray&, int, int) override {}
  void fileDragExit(const juce::StringArray&) override {}
  void filesDropped(const juce::StringArray&, int, int) override {}

  // --- Services for the GUI, the editor and platformGUI -------------------------
  // Repaints the rectangle, then tells the owner (when set).
  void repaintArea(int x, int y, int width, int height);
  // Only while a mouse event is being delivered: the pointer moves without
  // bounds until the button is released, and the next timer tick after the
  // release puts it back where the drag began.
  void beginUnboundedMouseDrag();
  // Stores a call for the end of the next mouse-button release; a running
  // modal dialog of this component is told to leave with result 0.
  void deferCall(void (*function)(void*), void* argument);
  // A key from the host, translated and given to the window's key dispatch:
  // 1 when a component used it, 0 otherwise (also for null or no window).
  int deliverHostKey(const VstKeyCode* key);
  // Draws the list on top of the stack (what callbacks.onPaint returned);
  // the stack is as before afterwards. An error in the list ends it there:
  // it is reported like an onPaint error and the graphics states the list
  // saved are restored.
  void drawOperations(lua_State* L, juce::Graphics& g);
  // Renders (or takes from the text image cache) and draws one text; an
  // empty key caches nothing.
  void drawTextOperation(juce::Graphics& g, const juce::String& text, float x, float y, float width, float line,
                         bool multiLine, juce::Colour colour, int justification, const LuaFont* font, float offset,
                         float copyOpacity, const std::string& key, bool refresh);

  // Runs the stored deferred call from a posted message as well, so that a
  // destruction asked for during a modal dialog happens once the callback
  // that ran the dialog has returned, not only at a later mouse-up.
  void postDeferredCall();

  // --- The script's text field --------------------------------------------------
  // A new, invisible field in front of the other children (an earlier one
  // is ended first, its "endEdit" getting its text).
  void createTextField();
  // Ends the field: "endEdit" gets the text (nil when cancelled), then, when
  // asked and the field's flags hold 8, the Return or Escape key goes to
  // keyPressed; the field is removed. Nothing without a field.
  void endTextEdit(bool cancelled, bool deliverKey);
  // Removes the field without a callback.
  void removeTextField();
  void textFieldTextChanged();
  void textFieldTabPressed(bool shiftDown);
  void textFieldVisibleAreaChanged(int x, int y, int width, int height);

  lua_State* getLuaState() const { return luaState; }

  // --- Size and keys inside a host's window ----------------------------------
  // The script lays out and draws in its own units; the component shows
  // them `scale` times as large (drawing, text and the text field rendered
  // at that size, so sharp at any scale; the script's mouse positions,
  // clip and redraw rectangles stay in units). Sets the component's size
  // to the units' size times the scale. A scale that is not a finite
  // number above 0 is ignored.
  void setScale(float newScale);
  float getScale() const { return scale; }
  // The size in the script's units (the size asked for when it was made).
  int unitWidth() const { return unitWidth_; }
  int unitHeight() const { return unitHeight_; }
  // Inside a host's window (set by the GUI that puts it there, each time
  // it makes the component's window): the window takes no keys - a click
  // leaves X's input focus where the host has it, and a key typed over the
  // window goes to the host - except while the script asks for them
  // (keepKeys) or a text field is open; then the window takes the focus,
  // and gives it back afterwards.
  void setHostWindow(void* window);
  void keepKeys(bool on);
  bool keepsKeys() const { return keysKept; }
  // Whether the window takes keys now: on the desktop, or inside a host's
  // window while the script keeps them or a text field is open.
  bool takesKeys() const { return !hostWindow || keysKept || textField; }
  // Before the window takes the keys: notes where the focus is (the host's
  // window the keys go back to), and lets the window take them.
  void beginTakingKeys();
  // Hands the keyboard back to the host when X's focus is in the
  // component's window and the window takes no keys: to the window that
  // had the focus when the keys were taken, else the one that had it when
  // the pointer came in, else the host's window - the first of them that
  // is still there to take it (a dialog of the host's may be gone or
  // hidden since).
  void returnKeysToHost();

  // The clock of the script timer, in milliseconds (the toolkit's
  // high-resolution counter). Tests put their own in place before making a
  // component; null restores the toolkit's.
  typedef double (*t_clock)();
  static void setClock(t_clock clock);
  static double now();

  // --- State (names as the other GUI parts use them) ------------------------------
  bool cursorRestorePending = false;
  int savedMouseX = -1;  // -1: none
  int savedMouseY = -1;
  lua_State* luaState = nullptr;  // owned; null once destruction began
  bool firstPaintPending = true;
  double timerIntervalMs = 0.0;  // 0: no timer callbacks
  double timerLastMs = 0.0;
  double timerDriftMs = 0.0;
  float wheelFactor = 128.0f;
  KvfGUIImp* owner = nullptr;  // null for dialog components
  const juce::MouseEvent* currentMouseEvent = nullptr;  // only while delivering one
  juce::Component* windowDragger = nullptr;  // a dialog window following the mouse
  juce::CriticalSection lock;
  juce::Component* runningModalDialog = nullptr;
  void (*deferredCall)(void*) = nullptr;
  void* deferredArgument = nullptr;
  bool unboundedDragActive = false;
  TabAwareTextEditor* textField = nullptr;  // owned; none when no field is shown
  LuaTextFieldListener* textFieldListener = nullptr;  // owned
  int lastTextHeight = 0;
  int lastTextWidth = 0;
  // Fields that ended while their own notice may still run; deleted from a
  // posted message or at the component's end.
  std::vector<std::pair<TabAwareTextEditor*, LuaTextFieldListener*>> retiredTextFields;
  void deleteRetiredTextFields();
  bool destroying = false;  // set by the destructor: a field ending then is deleted at once
  float scale = 1.0f;
  void* hostWindow = nullptr;  // an X11 window id; null on the desktop
  // The window that had the keys when the pointer came in (null: none
  // seen), and the one that had them when the component took them (null:
  // the keys are not taken), where they go back to.
  void* hostFocus = nullptr;
  void* keysTakenFrom = nullptr;
  bool keysKept = false;
  std::string preludeText;
  std::string supportScriptPath;
  // Images the script made in this component (or fetched from the bitmap
  // cache as editable): only these may be drawn into or cleared. The images
  // belong to their userdata or to the cache.
  std::unordered_set<const juce::Image*> editableImages;
  // Single-channel text images by layout (none: the text had no ink); kept
  // while the component lives.
  std::map<TextImageKey, std::unique_ptr<juce::Image>> textImageCache;

 private:
  enum class MouseKind { Plain, Button, Wheel };
  void handleMouseEvent(const juce::MouseEvent& e, const char* callback, MouseKind kind,
                        float wheelX, float wheelY);
  void callFocusCallback(const char* callback);
  // A pixel position of the component in the script's units.
  int toUnits(int pixels) const;
  int unitWidth_ = 200, unitHeight_ = 200;
};

// The component that owns the Lua state; raises the Lua error "No GUI is
// associated to this Lua state." when the state has none.
LuaComponent* lua_check_gui(lua_State* L);

// Gives the component's window a last platform preparation before it is
// first shown (the X11 window needs none).
void lua_component_peer_hook(LuaComponent* component);

// Writes a script error as the paint, key, mouse and timer callbacks report
// it: the message and a newline on the standard output (nothing for a value
// that is not text).
void lua_component_report_error(lua_State* L);

// The translation of the host's virtual key codes into the toolkit's key
// codes (0 for codes without a key).
int lua_component_host_key_code(int virt);

// The key name the scripts get for a toolkit key code: pushes the name, the
// one-byte text of a code up to 255, or nil.
void lua_component_push_key_name(lua_State* L, int keyCode);
