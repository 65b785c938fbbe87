// The look-and-feel the editor installs as the toolkit's default while any
// editor is open (one shared object, made and destroyed by gui_create and
// gui_destroy). It keeps the toolkit's old-style look; typefaces of the form
// "folder|family" and the colour table are added with the FreeType fonts.
#pragma once

#include "gui/juce_toolkit.h"

class FreetypeLookAndFeel : public juce::LookAndFeel_V1 {
 public:
  FreetypeLookAndFeel() = default;
  ~FreetypeLookAndFeel() override = default;
};
