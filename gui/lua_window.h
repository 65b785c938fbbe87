// The window and system functions of platformGUI: window size, script timer,
// mouse cursor, unbounded drags, window dragging, redraw, the file-open
// dialog, dragging a file out, and the platform features this build lacks.
#pragma once

#include <string>

struct lua_State;

// Puts the functions into the global table platformGUI, which must exist.
void lua_window_open(lua_State* L);

// The file-open dialog behind platformGUI.showFileOpenDialog: given the
// starting file or folder (UTF-8), answers the chosen path or an empty text
// when nothing was chosen. Tests put their own in place; null restores the
// toolkit's native chooser.
typedef std::string (*t_file_open_dialog)(const std::string& initialPath);
void lua_window_set_file_open_dialog(t_file_open_dialog dialog);
