// The GUI toolkit's headers, as every gui/ file sees them. The toolkit's
// modules are compiled once, into the kvf_juce library, with the
// configuration macros that library passes on.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
