// The script's text field: showing it, typing, ending it by key, by the
// script and by the component's end, and the functions that read and move
// its caret, selection and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui/lua_component.h"
#include "gui/lua_text_field.h"
#include "tests/gui/gui_test_support.h"

namespace {

using gui_test::eval;
using juce::KeyPress;

const char kFieldScript[] = R"(
log = {}
function add(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  log[#log + 1] = table.concat(parts, ',')
end
field = {}
for _, name in ipairs{ 'endEdit', 'textChanged', 'textSizeChanged', 'tabPressed' } do
  field[name] = function(...) add(name, ...) end
end
callbacks = {}
function callbacks.onKeyPressed(...) add('onKeyPressed', ...) return true end
function callbacks.willClose() add('willClose') end
function show(flags, text, maxLength)
  platformGUI.showTextField(20, 30, 100, 18, 'owner', text or '', field, flags or 0, maxLength)
end
function logText() local t = table.concat(log, ';'); log = {}; return t end
)";

class TextField : public ::testing::Test {
 protected:
  void SetUp() override {
    component = std::make_unique<LuaComponent>(nullptr, nullptr, kFieldScript, 300, 200);
    component->stopTimer();
    component->addToDesktop(0);
    component->setVisible(true);
  }
  std::string run(const std::string& text) { return eval(component.get(), text); }
  std::string log() { return run("return logText()"); }
  void type(const std::string& keys) {
    for (char ch : keys) component->textField->keyPressed(KeyPress(ch, 0, ch));
  }
  void press(int keyCode, juce::ModifierKeys mods = {}) {
    component->textField->keyPressed(KeyPress(keyCode, mods, 0));
    gui_test::pump(30);  // Return and Escape notices are posted
  }

  gui_test::ToolkitKeeper toolkit;
  std::unique_ptr<LuaComponent> component;
};

TEST_F(TextField, ShowingNeedsSevenArgumentsAndPlacesTheField) {
  run("platformGUI.showTextField(20, 30, 100, 18, 'o', 'x')");
  EXPECT_EQ(component->textField, nullptr);
  EXPECT_EQ(run("return tostring(platformGUI.getTextFieldOwner())"), "nil");

  run("show(0, 'hello')");
  ASSERT_NE(component->textField, nullptr);
  juce::TextEditor* e = component->textField;
  EXPECT_EQ(e->getBounds(), juce::Rectangle<int>(19, 30, 100, 18));
  EXPECT_FALSE(e->isMultiLine());
  EXPECT_FALSE(e->isReadOnly());
  EXPECT_TRUE(e->isVisible());
  EXPECT_EQ(run("return platformGUI.getTextFieldText()"), "hello");
  EXPECT_EQ(run("return platformGUI.getTextFieldOwner()"), "owner");

  run("show(1 + 2, 'two words')");
  EXPECT_EQ(log(), "endEdit,hello");  // the old field ended with its text
  e = component->textField;
  EXPECT_EQ(e->getWidth(), 104);
  EXPECT_TRUE(e->isMultiLine());
  EXPECT_EQ(e->getHighlightedRegion(), juce::Range<int>(0, 9));
  e->setCaretPosition(3);
  press(KeyPress::returnKey);
  EXPECT_EQ(e->getText(), juce::String("two\n words"));
  EXPECT_EQ(component->textField, e);  // Return does not end a multi-line field
}

TEST_F(TextField, TypingReportsTheTextAndItsSize) {
  run("show(0, '')");
  log();
  type("ab");
  const std::string typed = log();
  const size_t a = typed.find("textChanged,a;"), ab = typed.find("textChanged,ab");
  ASSERT_NE(a, std::string::npos) << typed;
  ASSERT_NE(ab, std::string::npos) << typed;
  EXPECT_LT(a, ab);
  EXPECT_NE(typed.find("textSizeChanged,"), std::string::npos) << typed;
  gui_test::pump(30);
  // The toolkit's own notice repeats the text; the size did not change.
  const std::string later = log();
  EXPECT_EQ(later.find("textSizeChanged"), std::string::npos) << later;

  // At the maximum length the character is refused but still reported.
  run("show(0, 'abcd', 4)");
  log();
  type("e");
  EXPECT_EQ(run("return platformGUI.getTextFieldText()"), "abcd");
  EXPECT_NE(log().find("textChanged,abcd"), std::string::npos);

  // Read-only: nothing changes and nothing is reported.
  run("show(4, 'ro')");
  log();
  type("x");
  EXPECT_EQ(run("return platformGUI.getTextFieldText()"), "ro");
  EXPECT_EQ(log(), "");
}

TEST_F(TextField, EndingByKeyAndByTheScript) {
  struct Case {
    int flags;
    int key;
    const char* expected;
  } cases[] = {
      {0, KeyPress::returnKey, "endEdit,typed"},
      {8, KeyPress::returnKey, "endEdit,typed;onKeyPressed,nil,return,false,false,false,false"},
      {0, KeyPress::escapeKey, "endEdit,nil"},
      {8, KeyPress::escapeKey, "endEdit,nil;onKeyPressed,nil,escape,false,false,false,false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    run("show(" + std::to_string(c.flags) + ", 'typed')");
    log();
    press(c.key);
    EXPECT_EQ(log(), c.expected);
    EXPECT_EQ(component->textField, nullptr);
    EXPECT_EQ(run("return tostring(platformGUI.getTextFieldOwner())"), "nil");
  }

  run("show(0, 'kept')");
  log();
  run("platformGUI.cancelTextField()");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(component->textField, nullptr);
  EXPECT_EQ(run("return tostring(platformGUI.getTextFieldOwner())"), "nil");

  run("show(0, 'stopped')");
  log();
  run("platformGUI.stopTextField()");
  EXPECT_EQ(log(), "endEdit,stopped");

  // A script opening a new field from endEdit keeps it, and the old one
  // ends once.
  run("show(8, 'first'); field.endEdit = function(t) add('endEdit', t); field.endEdit = nil; "
      "platformGUI.showTextField(1, 2, 30, 10, 'second', 'next', field, 0) end");
  log();
  press(KeyPress::returnKey);
  EXPECT_EQ(log(), "endEdit,first;onKeyPressed,nil,return,false,false,false,false");
  ASSERT_NE(component->textField, nullptr);
  EXPECT_EQ(run("return platformGUI.getTextFieldText()"), "next");
  EXPECT_EQ(run("return platformGUI.getTextFieldOwner()"), "second");
}

TEST_F(TextField, TabIsReportedAndKeepsTheFocus) {
  run("show(0, 'x')");
  gui_test::pump(30);
  juce::TextEditor* e = component->textField;
  log();
  EXPECT_TRUE(e->keyPressed(KeyPress(KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
  EXPECT_EQ(log(), "tabPressed,true");
  EXPECT_EQ(e->getText(), "x");
  EXPECT_TRUE(e->keyPressed(KeyPress(KeyPress::tabKey, 0, 0)));
  EXPECT_EQ(log(), "tabPressed,false");
}

TEST_F(TextField, CaretSelectionAndColours) {
  run("show(0, 'abcdefgh')");
  juce::TextEditor* e = component->textField;
  run("platformGUI.restoreTextFieldEditState(5, 2, 3)");
  EXPECT_EQ(e->getCaretPosition(), 3);
  EXPECT_TRUE(e->getHighlightedRegion().isEmpty());
  run("platformGUI.restoreTextFieldEditState(2, 5, 3)");
  EXPECT_EQ(e->getHighlightedRegion(), juce::Range<int>(2, 5));
  EXPECT_EQ(run("local a, b, c = platformGUI.saveTextFieldEditState(); return a .. ' ' .. b"), "2 5");

  run("platformGUI.setTextFieldCaretPosition(99)");
  EXPECT_EQ(e->getCaretPosition(), 8);
  run("platformGUI.setTextFieldCaretPosition(-4)");
  EXPECT_EQ(e->getCaretPosition(), 0);
  // Moving the caret to a point picks the character there: past the end and before the start clamp.
  run("platformGUI.moveTextFieldCaret(5000, 2)");
  EXPECT_EQ(e->getCaretPosition(), 8);
  run("platformGUI.moveTextFieldCaret(-50, 2)");
  EXPECT_EQ(e->getCaretPosition(), 0);

  run("platformGUI.setTextFieldColors(0xFF000080, 0x00FF00FF)");
  EXPECT_EQ(e->findColour(juce::TextEditor::highlightColourId), juce::Colour::fromRGBA(255, 0, 0, 128));
  EXPECT_EQ(e->findColour(juce::CaretComponent::caretColourId), juce::Colour::fromRGBA(0, 255, 0, 255));

  run("platformGUI.moveTextField(50, 60)");
  EXPECT_EQ(e->getPosition(), juce::Point<int>(49, 60));
  EXPECT_NE(run("platformGUI.moveTextField('a', 1)").find("bad argument #1"), std::string::npos);

  run("platformGUI.cancelTextField()");
  // Without a field nothing reads its arguments.
  EXPECT_EQ(run("platformGUI.moveTextField('a'); platformGUI.setTextFieldColors(); return 'ok'"), "ok");
}

TEST_F(TextField, FontsApplyToTheWholeTextAndReportTheNewSize) {
  run("show(0, 'sized')");
  juce::TextEditor* e = component->textField;
  // Arguments 1 to 4 are not read; a positive height replaces the font's own.
  run("big = platformGUI.createFont(1, 0, 15)");
  log();
  run("platformGUI.setTextFieldFont('a', nil, {}, false, big, 40)");
  EXPECT_FLOAT_EQ(e->getFont().getHeight(), 40.0f);
  const std::string grown = log();
  EXPECT_NE(grown.find("textChanged,sized"), std::string::npos) << grown;
  const int width = e->getTextWidth();
  const int height = static_cast<int>(std::ceil(40.0 * std::floor(e->getTextHeight() / 40.0 + 0.5)));
  EXPECT_NE(grown.find("textSizeChanged," + std::to_string(width) + "," + std::to_string(height)),
            std::string::npos)
      << grown;

  // Height 0 keeps the font's own; the same size again reports no size change.
  run("platformGUI.setTextFieldFont(0, 0, 0, 0, big)");
  EXPECT_FLOAT_EQ(e->getFont().getHeight(), 15.0f);
  run("platformGUI.setTextFieldFont(0, 0, 0, 0, big, -3)");
  EXPECT_FLOAT_EQ(e->getFont().getHeight(), 15.0f);
  log();
  run("platformGUI.setTextFieldFont(0, 0, 0, 0, big)");
  EXPECT_EQ(log(), "textChanged,sized");
  // Not a font: the standard argument error.
  EXPECT_NE(run("platformGUI.setTextFieldFont(0, 0, 0, 0, 'x')").find("bad argument #5"), std::string::npos);
}

// The field's own glyphs draw nothing, whatever a font's glyph offset: only
// the caret and the selection show, where the layout puts them.
TEST_F(TextField, TheFieldsOwnGlyphsDrawNothing) {
  run("platformGUI.showTextField(20, 30, 160, 60, 'owner', 'Hgx', field, 0)");
  juce::TextEditor* e = component->textField;
  ASSERT_NE(e, nullptr);
  // Pixels that differ from the field's corner in a snapshot of the field.
  auto inked = [&] {
    const juce::Image image = e->createComponentSnapshot(e->getLocalBounds(), true, 1.0f);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
      for (int x = 0; x < image.getWidth(); ++x)
        n += pixels.getPixelColour(x, y) != pixels.getPixelColour(0, 0);
    return n;
  };
  e->setCaretVisible(false);
  for (const char* font : {"platformGUI.createFont(1, 0, 24, nil, 3)", "platformGUI.createFont()"}) {
    SCOPED_TRACE(font);
    run(std::string("platformGUI.setTextFieldFont(0, 0, 0, 0, ") + font + ", 24)");
    EXPECT_EQ(inked(), 0);
  }
  // The selection shows, over the text's laid-out glyphs.
  e->setHighlightedRegion({0, 3});
  EXPECT_GT(inked(), 100);
}

TEST_F(TextField, TheFirstChangeMayReportASizeTheTextAlreadyHad) {
  // The size remembered at showing is the empty field's, its height not
  // rounded: the first change reports the size of text that did not grow,
  // later ones only a real change.
  run("show(0, 'abcd', 4)");
  juce::TextEditor* e = component->textField;
  log();
  type("e");  // refused at the maximum length: the text does not change
  const double f = e->getFont().getHeight();
  const int height = static_cast<int>(std::ceil(f * std::floor(e->getTextHeight() / f + 0.5)));
  const std::string first = log();
  EXPECT_NE(first.find("textSizeChanged," + std::to_string(e->getTextWidth()) + "," + std::to_string(height)),
            std::string::npos)
      << first;
  type("e");
  EXPECT_EQ(log().find("textSizeChanged"), std::string::npos);
}

TEST_F(TextField, OriginScrollsAMultiLineFieldOnly) {
  run("areas = {}; field.visibleAreaChanged = function(x, y, w, h) "
      "areas[#areas + 1] = x .. ',' .. y .. ',' .. w .. ',' .. h end");
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\\n";
  run("show(1, '" + lines + "')");
  juce::TextEditor* e = component->textField;
  ASSERT_GT(e->getTextHeight(), 18 * 4);  // far longer than its box
  juce::Viewport* viewport = nullptr;
  for (juce::Component* child : e->getChildren())
    if (auto* v = dynamic_cast<juce::Viewport*>(child)) viewport = v;
  ASSERT_NE(viewport, nullptr);
  run("areas = {}; platformGUI.setTextFieldOrigin(0, 60)");
  EXPECT_EQ(viewport->getViewPosition(), juce::Point<int>(0, 60));
  const std::string area = run("return table.concat(areas, ';')");
  // Reported at once, with the new scroll position.
  EXPECT_NE(area.find("0,60,"), std::string::npos) << area;

  // A failing visibleAreaChanged is written with its prefix; the field stays.
  run("field.visibleAreaChanged = function() error('no', 0) end");
  testing::internal::CaptureStdout();
  run("platformGUI.setTextFieldOrigin(0, 20)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error calling visibleAreaChanged: no");
  EXPECT_EQ(component->textField, e);

  run("field.visibleAreaChanged = nil; show(0, 'single')");
  e = component->textField;
  run("platformGUI.setTextFieldOrigin(0, 60)");
  for (juce::Component* child : e->getChildren()) {
    if (auto* v = dynamic_cast<juce::Viewport*>(child)) {
      EXPECT_EQ(v->getViewPosition(), juce::Point<int>(0, 0));
    }
  }
  EXPECT_NE(run("platformGUI.setTextFieldOrigin('a', 1)").find("bad argument #1"), std::string::npos);
}

TEST_F(TextField, AFieldOpenAtTheComponentsEndGetsItsText) {
  run("show(0, 'last')");
  log();
  testing::internal::CaptureStdout();
  run("field.endEdit = function(t) io.write('endEdit ' .. t .. ';') end; "
      "callbacks.willClose = function() io.write('willClose') end");
  component.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "endEdit last;willClose");
}

}  // namespace
