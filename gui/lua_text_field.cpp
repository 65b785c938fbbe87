#include "gui/lua_text_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "gui/lua_component.h"
#include "gui/lua_values.h"
#include "gui/lua_font.h"

namespace {

const char kOwnerKey[] = "platformGUI_textFieldOwner";
const char kCallbacksKey[] = "platformGUI_textFieldCallbacks";
const char kFlagsKey[] = "platformGUI_textFieldFlags";

enum : int { kMultiLine = 1, kSelectAll = 2, kReadOnly = 4, kDeliverKey = 8 };

// Pushes callbacks-table[name] and answers true when the registry's
// callbacks value is a table holding a function there; otherwise the stack
// is as before.
bool pushFieldCallback(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, kCallbacksKey);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  if (lua_isfunction(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

void pushText(lua_State* L, const juce::String& text) { lua_pushstring(L, text.toRawUTF8()); }

// The editor that the script's functions act on, or null (they then read
// no arguments and do nothing).
juce::TextEditor* fieldOf(lua_State* L) { return lua_check_gui(L)->textField; }

// Deletes a detached field later, as its own notice may still be running:
// the component keeps it until a posted message or its own end, so that no
// field outlives the component (and the toolkit it belongs to).
void deleteLater(LuaComponent* component, TabAwareTextEditor* editor, LuaTextFieldListener* listener) {
  if (component->destroying) {
    delete editor;
    delete listener;
    return;
  }
  component->retiredTextFields.emplace_back(editor, listener);
  juce::Component::SafePointer<juce::Component> self(component);
  juce::MessageManager::callAsync([self] {
    if (auto* c = dynamic_cast<LuaComponent*>(self.getComponent())) c->deleteRetiredTextFields();
  });
}

}  // namespace

// ---------------------------------------------------------------- editor

TabAwareTextEditor::TabAwareTextEditor() : juce::TextEditor(juce::String(), 0) { followViewport(); }

TabAwareTextEditor::~TabAwareTextEditor() {
  if (viewport_) viewport_->removeComponentListener(this);
  if (viewed_) viewed_->removeComponentListener(this);
  removeComponentListener(this);
}

void TabAwareTextEditor::setTextFieldListener(LuaTextFieldListener* listener) {
  if (textFieldListener_) removeListener(textFieldListener_);
  textFieldListener_ = listener;
  if (listener) addListener(listener);
}

bool TabAwareTextEditor::keyPressed(const juce::KeyPress& key) {
  if (textFieldListener_ && key.getKeyCode() == juce::KeyPress::tabKey) {
    textFieldListener_->tabPressed(*this, key.getModifiers().isShiftDown());
    return true;
  }
  return juce::TextEditor::keyPressed(key);
}

void TabAwareTextEditor::insertTextAtCaret(const juce::String& text) {
  if (isReadOnly()) return;
  juce::TextEditor::insertTextAtCaret(text);
  if (textFieldListener_) textFieldListener_->textEditorTextChanged(*this);
}

void TabAwareTextEditor::visibleAreaChanged(int x, int y, int width, int height) {
  if (textFieldListener_) textFieldListener_->visibleAreaChanged(x, y, width, height);
}

// The toolkit's editor shows its text through a viewport of its own; its
// scroll position is where the viewed component sits, its visible size the
// viewport's. Both are watched, and every change of the pair is reported.
void TabAwareTextEditor::followViewport() {
  juce::Viewport* viewport = nullptr;
  for (juce::Component* child : getChildren())
    if (auto* v = dynamic_cast<juce::Viewport*>(child)) viewport = v;
  if (viewport != viewport_) {
    if (viewport_) viewport_->removeComponentListener(this);
    viewport_ = viewport;
    if (viewport_) viewport_->addComponentListener(this);
  }
  juce::Component* viewed = viewport_ ? viewport_->getViewedComponent() : nullptr;
  if (viewed != viewed_) {
    if (viewed_) viewed_->removeComponentListener(this);
    viewed_ = viewed;
    if (viewed_) viewed_->addComponentListener(this);
  }
}

void TabAwareTextEditor::componentMovedOrResized(juce::Component&, bool, bool) {
  if (!viewport_ || !viewed_) return;
  // The viewport's own idea of its visible area is updated by a listener
  // that may run after this one, so the area is computed here the way the
  // viewport computes it: the scroll position is where the viewed component
  // sits, the size what of it fits into the viewport's content area.
  const juce::Rectangle<int> content = viewed_->getBounds();
  const int x = -content.getX(), y = -content.getY();
  const juce::Rectangle<int> area(x, y, std::min(content.getWidth() - x, viewport_->getMaximumVisibleWidth()),
                                  std::min(content.getHeight() - y, viewport_->getMaximumVisibleHeight()));
  if (area == lastArea_) return;
  lastArea_ = area;
  visibleAreaChanged(area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

// ---------------------------------------------------------------- listener

void LuaTextFieldListener::textEditorTextChanged(juce::TextEditor&) { component_->textFieldTextChanged(); }

void LuaTextFieldListener::textEditorReturnKeyPressed(juce::TextEditor&) { component_->endTextEdit(false, true); }

void LuaTextFieldListener::textEditorEscapeKeyPressed(juce::TextEditor&) { component_->endTextEdit(true, true); }

void LuaTextFieldListener::textEditorFocusLost(juce::TextEditor& editor) {
  lua_State* L = component_->luaState;
  if (!L) return;
  bool owned;
  {
    const juce::ScopedLock hold(component_->lock);
    lua_getfield(L, LUA_REGISTRYINDEX, kOwnerKey);
    owned = !lua_isnil(L, -1);
    lua_pop(L, 1);
  }
  // While a field with an owner is shown, a click elsewhere keeps the focus
  // in it.
  if (owned) editor.grabKeyboardFocus();
}

void LuaTextFieldListener::tabPressed(TabAwareTextEditor&, bool shiftDown) {
  component_->textFieldTabPressed(shiftDown);
}

void LuaTextFieldListener::visibleAreaChanged(int x, int y, int width, int height) {
  component_->textFieldVisibleAreaChanged(x, y, width, height);
}

// ---------------------------------------------------------------- component

void LuaComponent::deleteRetiredTextFields() {
  std::vector<std::pair<TabAwareTextEditor*, LuaTextFieldListener*>> fields;
  fields.swap(retiredTextFields);
  for (auto& field : fields) {
    delete field.first;
    delete field.second;
  }
}

void LuaComponent::createTextField() {
  if (textField) endTextEdit(false, false);
  auto* editor = new TabAwareTextEditor();
  const juce::Colour clear(0x00000000);
  for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                 juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId,
                 juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId})
    editor->setColour(id, clear);
  editor->setColour(juce::TextEditor::highlightColourId, juce::Colour::fromRGBA(200, 200, 200, 128));
  editor->setColour(juce::CaretComponent::caretColourId, juce::Colour::fromRGBA(200, 200, 200, 255));
  editor->setIndents(0, 0);
  editor->setScrollbarsShown(false);
  editor->setVisible(false);
  addChildComponent(editor);
  editor->toFront(false);
  textFieldListener = new LuaTextFieldListener(this);
  editor->setTextFieldListener(textFieldListener);
  textField = editor;
  // The field is there to be typed into: inside a host's window, the
  // window may take the focus now.
  beginTakingKeys();
  lastTextHeight = editor->getTextHeight();
  lastTextWidth = editor->getTextWidth();
}

// The field is detached before the script hears of its end, so that a
// script opening a new field from "endEdit" or from the delivered key gets
// a field of its own that nothing here removes again.
void LuaComponent::endTextEdit(bool cancelled, bool deliverKey) {
  TabAwareTextEditor* editor = textField;
  lua_State* L = luaState;
  if (!editor || !L) return;
  const juce::ScopedLock hold(lock);
  LuaTextFieldListener* listener = textFieldListener;
  textField = nullptr;
  textFieldListener = nullptr;
  const int top = lua_gettop(L);
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kOwnerKey);
  const juce::String text = editor->getText();
  editor->setTextFieldListener(nullptr);
  // The flags of the field that ends: a field opened from "endEdit" stores
  // its own.
  lua_getfield(L, LUA_REGISTRYINDEX, kFlagsKey);
  const bool keyWanted = lua_isnumber(L, -1) && (static_cast<int>(lua_tointeger(L, -1)) & kDeliverKey) != 0;
  lua_settop(L, top);
  if (pushFieldCallback(L, "endEdit")) {
    if (cancelled)
      lua_pushnil(L);
    else
      pushText(L, text);
    lua_pcall(L, 1, 0, 0);  // errors are dropped
  }
  lua_settop(L, top);
  if (deliverKey && keyWanted)
    keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
  lua_settop(L, top);
  removeChildComponent(editor);
  deleteLater(this, editor, listener);
  returnKeysToHost();
}

void LuaComponent::removeTextField() {
  TabAwareTextEditor* editor = textField;
  LuaTextFieldListener* listener = textFieldListener;
  textField = nullptr;
  textFieldListener = nullptr;
  if (editor) {
    const juce::ScopedLock hold(lock);
    if (lua_State* L = luaState) {
      lua_pushnil(L);
      lua_setfield(L, LUA_REGISTRYINDEX, kOwnerKey);
    }
    editor->setTextFieldListener(nullptr);
    removeChildComponent(editor);
  }
  deleteLater(this, editor, listener);
  returnKeysToHost();
}

void LuaComponent::textFieldTextChanged() {
  TabAwareTextEditor* editor = textField;
  lua_State* L = luaState;
  if (!editor || !L) return;
  const juce::ScopedLock hold(lock);
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kCallbacksKey);
  const bool isTable = lua_istable(L, -1);
  lua_settop(L, top);
  if (isTable) {
    if (pushFieldCallback(L, "textChanged")) {
      pushText(L, editor->getText());
      lua_pcall(L, 1, 0, 0);
      lua_settop(L, top);
    }
    // The field may have ended in the callback.
    if (textField == editor) {
      const int width = editor->getTextWidth();
      const double h = editor->getTextHeight();
      const double f = editor->getFont().getHeight();
      const int height = f > 0 ? static_cast<int>(std::ceil(f * std::floor(h / f + 0.5))) : static_cast<int>(h);
      if ((height != lastTextHeight || width != lastTextWidth) && pushFieldCallback(L, "textSizeChanged")) {
        lua_pushinteger(L, width);
        lua_pushinteger(L, height);
        lua_pcall(L, 2, 0, 0);
      }
      lastTextWidth = width;
      lastTextHeight = height;
    }
  }
  lua_settop(L, top);
}

void LuaComponent::textFieldTabPressed(bool shiftDown) {
  lua_State* L = luaState;
  if (!L) return;
  const juce::ScopedLock hold(lock);
  const int top = lua_gettop(L);
  if (pushFieldCallback(L, "tabPressed")) {
    lua_pushboolean(L, shiftDown);
    lua_pcall(L, 1, 0, 0);
  }
  lua_settop(L, top);
}

void LuaComponent::textFieldVisibleAreaChanged(int x, int y, int width, int height) {
  lua_State* L = luaState;
  if (!L) return;
  const juce::ScopedLock hold(lock);
  const int top = lua_gettop(L);
  if (pushFieldCallback(L, "visibleAreaChanged")) {
    lua_pushinteger(L, x);
    lua_pushinteger(L, y);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    if (lua_pcall(L, 4, 0, 0) != 0) {
      std::printf("Error calling visibleAreaChanged: %s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
      std::fflush(stdout);
    }
  }
  lua_settop(L, top);
}

// ---------------------------------------------------------------- platformGUI

namespace {

int l_showTextField(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  if (lua_gettop(L) < 7) {
    lua_settop(L, 0);
    return 0;
  }
  c->createTextField();
  TabAwareTextEditor* editor = c->textField;
  const int x = static_cast<int>(lua_tointeger(L, 1)), y = static_cast<int>(lua_tointeger(L, 2));
  const int width = static_cast<int>(lua_tointeger(L, 3)), height = static_cast<int>(lua_tointeger(L, 4));
  lua_pushvalue(L, 5);
  lua_setfield(L, LUA_REGISTRYINDEX, kOwnerKey);
  lua_pushvalue(L, 7);
  lua_setfield(L, LUA_REGISTRYINDEX, kCallbacksKey);
  const int flags = static_cast<int>(luaL_optinteger(L, 8, 0));
  lua_pushinteger(L, flags);
  lua_setfield(L, LUA_REGISTRYINDEX, kFlagsKey);
  const int maxLength = static_cast<int>(luaL_optinteger(L, 9, 0));
  const bool multiLine = (flags & kMultiLine) != 0;
  editor->setMultiLine(multiLine, true);
  editor->setReturnKeyStartsNewLine(multiLine);
  editor->setInputRestrictions(maxLength > 0 ? maxLength : 0, juce::String());
  editor->setBounds(x - 1, y, multiLine ? width + 4 : width, height);
  // In the script's units, shown at the component's scale.
  if (c->getScale() != 1.0f) editor->setTransform(juce::AffineTransform::scale(c->getScale()));
  if (lua_type(L, 6) == LUA_TSTRING || lua_type(L, 6) == LUA_TNUMBER)
    editor->setText(juce::String::fromUTF8(lua_tostring(L, 6)), false);
  if (flags & kSelectAll) editor->setHighlightedRegion(juce::Range<int>(0, editor->getTotalNumChars()));
  editor->setReadOnly((flags & kReadOnly) != 0);
  editor->setVisible(true);
  editor->grabKeyboardFocus();
  lua_settop(L, 0);
  return 0;
}

int l_stopTextField(lua_State* L) {
  lua_check_gui(L)->endTextEdit(false, false);
  return 0;
}

int l_cancelTextField(lua_State* L) {
  lua_check_gui(L)->removeTextField();
  return 0;
}

int l_getTextFieldText(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  pushText(L, e->getText());
  return 1;
}

int l_getTextFieldOwner(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kOwnerKey);
  return 1;
}

int l_moveTextField(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  const int x = static_cast<int>(luaL_checkinteger(L, 1)), y = static_cast<int>(luaL_checkinteger(L, 2));
  e->setTopLeftPosition(x - 1, y);
  return 0;
}

int l_setTextFieldFont(lua_State* L) {
  LuaComponent* c = lua_check_gui(L);
  juce::TextEditor* e = c->textField;
  if (!e) return 0;
  const LuaFont* font = lua_check_font(L, 5);
  const double height = luaL_optnumber(L, 6, 0.0);
  if (!font) return 0;
  // The bare toolkit font, without the script font's glyph offset: the
  // field's own text is drawn fully transparent (the script draws the text
  // it is told), and the caret and the selection that do show follow the
  // layout, which the offset does not move. Glyphs moved down would change
  // nothing anyone sees.
  e->applyFontToAllText(height > 0 ? font->font.withHeight(static_cast<float>(height)) : font->font);
  c->textFieldTextChanged();
  return 0;
}

juce::Colour colourOf(lua_State* L, int index) {
  const auto v = static_cast<juce::uint32>(static_cast<long long>(luaL_checknumber(L, index)));
  return juce::Colour::fromRGBA(static_cast<juce::uint8>(v >> 24), static_cast<juce::uint8>(v >> 16),
                                static_cast<juce::uint8>(v >> 8), static_cast<juce::uint8>(v));
}

int l_setTextFieldColors(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  const juce::Colour highlight = colourOf(L, 1), caret = colourOf(L, 2);
  e->setColour(juce::TextEditor::highlightColourId, highlight);
  e->setColour(juce::CaretComponent::caretColourId, caret);
  return 0;
}

int l_setTextFieldOrigin(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  const int x = static_cast<int>(luaL_checkinteger(L, 1)), y = static_cast<int>(luaL_checkinteger(L, 2));
  if (!e->isMultiLine()) return 0;
  for (juce::Component* child : e->getChildren())
    if (auto* viewport = dynamic_cast<juce::Viewport*>(child)) viewport->setViewPosition(x, y);
  return 0;
}

int l_moveTextFieldCaret(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  const int x = static_cast<int>(luaL_checkinteger(L, 1)), y = static_cast<int>(luaL_checkinteger(L, 2));
  e->setCaretPosition(e->getTextIndexAt(x, y));
  return 0;
}

int l_setTextFieldCaretPosition(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  const int position = static_cast<int>(luaL_checkinteger(L, 1));
  e->setCaretPosition(juce::jlimit(0, e->getTotalNumChars(), position));
  return 0;
}

int l_selectAllTextField(lua_State* L) {
  if (juce::TextEditor* e = fieldOf(L)) e->selectAll();
  return 0;
}

int l_saveTextFieldEditState(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  const juce::Range<int> selection = e->getHighlightedRegion();
  lua_pushinteger(L, selection.getStart());
  lua_pushinteger(L, selection.getEnd());
  lua_pushinteger(L, e->getCaretPosition());
  return 3;
}

int l_restoreTextFieldEditState(lua_State* L) {
  juce::TextEditor* e = fieldOf(L);
  if (!e) return 0;
  const int start = static_cast<int>(luaL_optinteger(L, 1, 0));
  int end = static_cast<int>(luaL_optinteger(L, 2, 0));
  const int caret = static_cast<int>(luaL_optinteger(L, 3, 0));
  e->setCaretPosition(caret);
  if (end < start) end = start;
  if (end > start) e->setHighlightedRegion(juce::Range<int>(start, end));
  return 0;
}

int l_setTextFieldReadOnly(lua_State* L) {
  if (juce::TextEditor* e = fieldOf(L)) e->setReadOnly(lua_toboolean(L, 1) != 0);
  return 0;
}

}  // namespace

void lua_text_field_open(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"showTextField", l_showTextField},
      {"stopTextField", l_stopTextField},
      {"cancelTextField", l_cancelTextField},
      {"getTextFieldText", l_getTextFieldText},
      {"getTextFieldOwner", l_getTextFieldOwner},
      {"moveTextField", l_moveTextField},
      {"setTextFieldFont", l_setTextFieldFont},
      {"setTextFieldColors", l_setTextFieldColors},
      {"setTextFieldOrigin", l_setTextFieldOrigin},
      {"moveTextFieldCaret", l_moveTextFieldCaret},
      {"setTextFieldCaretPosition", l_setTextFieldCaretPosition},
      {"selectAllTextField", l_selectAllTextField},
      {"saveTextFieldEditState", l_saveTextFieldEditState},
      {"restoreTextFieldEditState", l_restoreTextFieldEditState},
      {"setTextFieldReadOnly", l_setTextFieldReadOnly},
  };
  lua_set_platform_gui_functions(L, functions);
}
