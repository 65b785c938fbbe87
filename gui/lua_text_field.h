// The script's text field: a toolkit text editor over the scripted component
// whose own text is drawn fully transparent (the script draws the text; the
// field gives keyboard entry, caret, selection, clipboard and undo), its
// listener that passes the editor's notices to the component, and the
// text-field functions of platformGUI.
#pragma once

#include "gui/juce_toolkit.h"

struct lua_State;
class LuaComponent;

class TabAwareTextEditor;

// Turns the editor's notices into the component's text-field handling.
class LuaTextFieldListener : public juce::TextEditor::Listener {
 public:
  explicit LuaTextFieldListener(LuaComponent* component) : component_(component) {}
  void textEditorTextChanged(juce::TextEditor&) override;
  void textEditorReturnKeyPressed(juce::TextEditor&) override;
  void textEditorEscapeKeyPressed(juce::TextEditor&) override;
  void textEditorFocusLost(juce::TextEditor& editor) override;
  virtual void tabPressed(TabAwareTextEditor& editor, bool shiftDown);
  virtual void visibleAreaChanged(int x, int y, int width, int height);

 private:
  LuaComponent* component_;  // borrowed
};

// The toolkit's text editor, with Tab reported instead of moving the focus,
// a change notice right at each insertion, and a notice of its visible area
// (scroll position and visible size of its viewport), which the toolkit's
// editor does not give: it is followed here through the viewport and the
// component the viewport shows.
class TabAwareTextEditor : public juce::TextEditor, private juce::ComponentListener {
 public:
  TabAwareTextEditor();
  ~TabAwareTextEditor() override;

  // Also makes it the editor's toolkit listener (null: none).
  void setTextFieldListener(LuaTextFieldListener* listener);
  LuaTextFieldListener* getTextFieldListener() const { return textFieldListener_; }

  bool keyPressed(const juce::KeyPress& key) override;
  void insertTextAtCaret(const juce::String& text) override;
  // Called whenever the viewport's visible area changes.
  virtual void visibleAreaChanged(int x, int y, int width, int height);

 private:
  void componentMovedOrResized(juce::Component&, bool, bool) override;
  void componentChildrenChanged(juce::Component&) override { followViewport(); }
  void followViewport();

  LuaTextFieldListener* textFieldListener_ = nullptr;
  juce::Viewport* viewport_ = nullptr;
  juce::Component* viewed_ = nullptr;
  juce::Rectangle<int> lastArea_;
};

// Puts the text-field functions into the global table platformGUI, which
// must exist.
void lua_text_field_open(lua_State* L);
