// The toolkit's X11 declarations (its display and atoms) are wanted here
// alone: they bring Xlib's macros with them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "gui/juce_toolkit.h"

#include "gui/guest_window_keys.h"

#include <cstdint>

void guest_window_take_keys(void* window, bool on) {
  juce::XWindowSystem* system = juce::XWindowSystem::getInstanceWithoutCreating();
  ::Display* display = system ? system->getDisplay() : nullptr;
  const ::Window w = static_cast<::Window>(reinterpret_cast<uintptr_t>(window));
  if (!display || w == 0) return;
  juce::XWindowSystemUtilities::ScopedXLock xLock;
  // The toolkit looks its atoms up only where they already exist: on a
  // display where nothing has named this one yet (no window manager), its
  // copy is None, which the server refuses, and Xlib's default handler
  // ends the host's process. Ask for it by name, made if need be.
  Atom userTime = system->getAtoms().userTime;
  if (userTime == None) userTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
  if (userTime == None) return;
  if (on) {
    XDeleteProperty(display, w, userTime);
  } else {
    const long stamp = 1;
    XChangeProperty(display, w, userTime, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
  }
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, w, &attributes)) {
    const long keys = KeyPressMask | KeyReleaseMask;
    const long mask = on ? (attributes.your_event_mask | keys) : (attributes.your_event_mask & ~keys);
    if (mask != attributes.your_event_mask) XSelectInput(display, w, mask);
  }
  XFlush(display);
}
