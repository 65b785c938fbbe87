// The look-and-feel the editor installs as the toolkit's default while any
// editor is open (one shared object, made and destroyed by gui_create and
// gui_destroy). It keeps the toolkit's old-style look with the editor's
// colour table, and serves typeface names of the form "folder|family" from
// FreeType (freetype_fonts.h); every other name goes to the toolkit.
#pragma once

#include "gui/juce_toolkit.h"

class FreetypeLookAndFeel : public juce::LookAndFeel_V1 {
 public:
  FreetypeLookAndFeel();
  ~FreetypeLookAndFeel() override = default;
  juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
};
