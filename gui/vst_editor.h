// GenericVSTPluginEditor: the plug-in's editor. Opening builds a GUI inside
// the host's window and wires its script to the engine side: a GUI-side
// parameter controller that tells the host of edits, the GUI end of the
// byte-message rings, and a listener that calls the script; closing undoes
// that in reverse. The script lays out in the units of the size the
// plug-in gives; the editor shows them at the size in percent the host's
// state keeps (EditorPreferences), which the script's editorSize.set
// changes: the window, the rectangle and the host (audioMasterSizeWindow)
// follow at the next idle.
//
// On X11 the host's idle call (effEditIdle) dispatches the toolkit's pending
// events; everything runs on the host's GUI thread.
#pragma once

#include "platform/vst2/audio_effect.h"

class GenericVSTPlugin;
class KvfGUIImp;
class KvfSimpleGUICommunicationForGUI;
class KvfVSTParameterController;
class LuaGUIListener;

class GenericVSTPluginEditor : public AEffEditor {
 public:
  GenericVSTPluginEditor(GenericVSTPlugin* plugin, int width, int height);
  ~GenericVSTPluginEditor() override;
  GenericVSTPluginEditor(const GenericVSTPluginEditor&) = delete;
  GenericVSTPluginEditor& operator=(const GenericVSTPluginEditor&) = delete;

  // {0, 0, height, width}: the units' size at the size in percent (the
  // state's while closed, the one shown while open).
  bool getRect(ERect** rect) override;
  // True when the editor opened inside the parent window, also when the
  // script fails to load; false, with nothing open, for a null parent and
  // when no window could be made (no X server, a parent that is not a
  // window). An open editor is closed first.
  bool open(void* parentWindow) override;
  void close() override;
  // Dispatches the toolkit's pending events, then takes a new size.
  void idle() override;
  // True when the GUI used the key.
  bool onKeyDown(VstKeyCode& keyCode) override;

  KvfGUIImp* gui() const { return gui_; }

 private:
  void sizeRect(int percent);
  void followSize();

  ERect rect_;
  GenericVSTPlugin* plugin_;
  int unitWidth_, unitHeight_;
  int percent_ = 100;  // the size of rect_
  KvfVSTParameterController* controller_ = nullptr;
  KvfSimpleGUICommunicationForGUI* communication_ = nullptr;
  LuaGUIListener* listener_ = nullptr;
  KvfGUIImp* gui_ = nullptr;
};
