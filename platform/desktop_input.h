// The desktop's input services the editor needs, on X11: the live state of
// a few keys, moving the pointer, and the wheel's lines per notch.
//
// The services share one connection to the X server named by DISPLAY,
// opened on first use and kept until desktop_close_connection; without a server the
// keys read as up, the pointer stays where it is and the wheel answers the
// default. Tests can put their own key states and wheel setting in place.
#pragma once

#include <cstdint>

// The keys the editor asks about: the three modifiers, and the five keys
// whose characters the editor supplies when the host passes a key without
// character or virtual code.
enum class DesktopKey {
  Shift,
  Control,
  Alt,
  Period,  // the "." key
  Minus,   // the "-" key
  Plus,    // the "=" / "+" key
  Comma,   // the "," key
  Space,
};

// True while the key is held down (either key of a left/right pair).
bool desktop_key_is_down(DesktopKey key);

// Replaces the desktop's key state (null restores it). Only for tests.
typedef bool (*t_desktop_key_probe)(DesktopKey key);
void desktop_set_key_probe(t_desktop_key_probe probe);

// Moves the pointer to screen coordinates (pixels from the top left of the
// root window). False when there is no server.
bool desktop_move_pointer(int x, int y);

// Closes the connection the services opened (the next use opens another).
// The GUI closes it with its last window, so that a library unloaded
// afterwards leaves no connection behind.
void desktop_close_connection();

// Makes sure the server knows the window-manager protocol names that
// windows are given (a server without a window manager may not have them
// yet, and naming a property the server does not know is an error that
// ends the process). False without a server.
bool desktop_prepare_window_protocols();

// True when the X server has a window of this id (an X11 window id in a
// pointer, as hosts pass their windows); false for null, for an id that
// names no window, and without a server.
bool desktop_window_exists(void* window);

// Gives the keyboard focus to the window `to` when it is now in the window
// `from` or a window inside it (X11 window ids in pointers): an editor
// inside a host's window hands the keys back to the host. True when it
// moved; false for a focus elsewhere, a null or unknown window, and
// without a server.
bool desktop_return_focus(void* from, void* to);
// The window that has the keyboard focus (an X11 window id), or null for
// none, the pointer's window, and without a server.
void* desktop_focus_window();

// Lines to scroll per wheel notch: true with the count, or false when the
// desktop cannot say. 0xFFFFFFFF means one screen per notch. The desktop
// answers 3.
constexpr uint32_t kDesktopWheelScreen = 0xFFFFFFFFu;
bool desktop_wheel_scroll_lines(uint32_t* lines);

// Replaces the desktop's answer: answered false makes the query fail. Only
// for tests; desktop_reset_wheel_scroll_lines restores the desktop's.
void desktop_set_wheel_scroll_lines(bool answered, uint32_t lines);
void desktop_reset_wheel_scroll_lines();
