/*
 * Lays the editor's colours over those of the base look once, at construction, and afterwards
 * chooses for each font which of two sources supplies its typeface.
 */
#include "gui/freetype_look_and_feel.h"

#include "gui/freetype_fonts.h"

FreetypeLookAndFeel::FreetypeLookAndFeel() {
  using juce::Colour;
  // In this order: the two derived colours take the values set before them.
  setColour(juce::TextButton::buttonColourId, Colour(0xffdcdcdcu));
  setColour(juce::TextButton::buttonOnColourId, Colour(0xffbebebeu));
  setColour(juce::ComboBox::buttonColourId, Colour(0xff808080u));
  // The combo box outline is not set in this constructor, so the value read here is the one the
  // base class left.
  setColour(juce::ListBox::outlineColourId, findColour(juce::ComboBox::outlineColourId));
  setColour(juce::ScrollBar::thumbColourId, Colour(0xdddcdcdcu));
  setColour(juce::ScrollBar::backgroundColourId, Colour(0x00000000u));
  setColour(juce::Slider::thumbColourId, Colour(0xffffffffu));
  setColour(juce::Slider::trackColourId, Colour(0x7f000000u));
  setColour(juce::Slider::textBoxOutlineColourId, Colour(0xff808080u));
  setColour(juce::ProgressBar::backgroundColourId, Colour(0xffffffffu).withAlpha(0.6f));
  setColour(juce::ProgressBar::foregroundColourId, Colour(0xff008000u).withAlpha(0.7f));
  setColour(juce::PopupMenu::backgroundColourId, Colour(0xf8ffffffu));
  setColour(juce::PopupMenu::highlightedBackgroundColourId, Colour(0xbfa4c2ceu));
  setColour(juce::PopupMenu::highlightedTextColourId, Colour(0xff000000u));
  // Reads back the 0xffdcdcdc given to text buttons at the top.
  setColour(juce::TextEditor::focusedOutlineColourId, findColour(juce::TextButton::buttonColourId));
}

juce::Typeface::Ptr FreetypeLookAndFeel::getTypefaceForFont(const juce::Font& font) {
  // The bar alone decides. A name that holds one is not tried with the toolkit here, whatever the
  // FreeType lookup returns.
  if (font.getTypefaceName().containsChar('|')) return freetype_find_typeface(font);
  return juce::LookAndFeel_V1::getTypefaceForFont(font);
}
