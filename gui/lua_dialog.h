// Modal dialogs of the GUI script: platformGUI.showModalDialog runs a second
// script in a scripted component of its own, inside a borderless,
// always-on-top dialog window, until platformGUI.closeModalDialog (or the
// window's close request, or the editor's destruction) ends the modal loop.
#pragma once

#include "gui/juce_toolkit.h"

struct lua_State;

// The window of one modal dialog: no frame, no title bar; it takes no keys,
// and a close request hides it (which ends the modal loop).
class TempDialogWindow : public juce::DialogWindow {
 public:
  TempDialogWindow();
  ~TempDialogWindow() override {}
  bool keyPressed(const juce::KeyPress&) override { return false; }
  juce::BorderSize<int> getBorderThickness() override { return borderThickness; }
  void closeButtonPressed() override { setVisible(false); }

  juce::BorderSize<int> borderThickness{0, 0, 0, 0};
};

// Puts showModalDialog and closeModalDialog into the global table
// platformGUI, which must exist.
void lua_dialog_open(lua_State* L);
