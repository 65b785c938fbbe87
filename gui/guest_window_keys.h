// The editor's X11 window as a guest inside a host's window: whether it
// takes the keyboard. Everything here goes over the GUI toolkit's own X
// connection (the one that made the window and reads its events), on the
// toolkit's message thread.
#pragma once

// Off: the window takes no keys. The toolkit asks X for the input focus
// on every button press in its window, stamped with the window's
// _NET_WM_USER_TIME; the window's stamp becomes 1 ms, older than any focus
// change the server has made, and X ignores a focus request stamped
// earlier than the last focus change. The window also selects no key
// events: a key typed while the pointer is over it, with the focus in the
// host's window that holds it, is reported to the window under the pointer
// and, unselected there, goes up to the host's. On: the stamp is removed
// and key events are selected again, so the toolkit's focus requests and
// the keys reach the window. Nothing happens without the toolkit's X
// connection or for a null window.
void guest_window_take_keys(void* window, bool on);
