// The product's editor in a host's window never keeps the keys the host
// needs (its transport, its save key): a click on the picture, a tile or a
// button leaves X's input focus where the host has it - also after a
// dialog of the host's had the focus for a while - and a key typed over
// the editor reaches the host's window. A text field and the sound list do
// take the keys, and give them back when they close.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_product_editor.h"

using namespace e2e;

class EditorKeys : public ProductEditor {
 protected:
  void SetUp() override {
    ProductEditor::SetUp();
    if (display) XSelectInput(display, parent, FocusChangeMask | KeyPressMask);
  }
  // The host's window takes the focus; what it heard before is dropped.
  void hostTakesFocus() {
    XSetInputFocus(display, parent, RevertToParent, CurrentTime);
    XSync(display, False);
    XEvent event;
    while (XCheckWindowEvent(display, parent, FocusChangeMask | KeyPressMask, &event)) {
    }
  }
  Window focus() {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(display, &f, &revert);
    return f;
  }
  bool editorHasKeys() { return focusIsIn(display, editor); }
  // How many events of the type the host's window got since the last call
  // (or hostTakesFocus); they are taken from the queue.
  int hostGot(int type) {
    XSync(display, False);
    int n = 0;
    XEvent event;
    while (XCheckTypedWindowEvent(display, parent, type, &event)) ++n;
    return n;
  }
  // Space typed with the pointer over the editor reaches the host's window.
  void spaceReachesTheHost(const char* when) {
    hostGot(KeyPress);
    key(XK_space);
    EXPECT_EQ(hostGot(KeyPress), 1) << when;
  }
  // A dialog of the host's takes the focus; the pointer comes into the
  // editor meanwhile; the dialog closes (hidden, or gone) and the host's
  // window takes the focus back. Answers the hidden dialog (0 when gone),
  // for the caller to destroy when done.
  Window hostDialogComesAndGoes(bool destroyed) {
    const Window dialog = XCreateSimpleWindow(display, DefaultRootWindow(display), 400, 300, 300, 120, 0, 0, 0);
    XMapWindow(display, dialog);
    XSync(display, False);
    XSetInputFocus(display, dialog, RevertToParent, CurrentTime);
    moveTo(20, height + 60);  // in the host's window, below the editor
    moveTo(widgetOfKind("bodyPicture").r.cx(), widgetOfKind("bodyPicture").r.cy());
    if (destroyed)
      XDestroyWindow(display, dialog);
    else
      XUnmapWindow(display, dialog);
    hostTakesFocus();
    return destroyed ? 0 : dialog;
  }
  std::vector<Rect> clickSpots() {
    return {widgetOfKind("bodyPicture").r, widgetOf("decay").r, widgetOf("body").segments[1]};
  }
};

// A click takes nothing: the focus never leaves the host's window (not
// even for a moment), and keys typed over the editor go to the host; so
// too after a dialog of the host's had the focus while the pointer came
// in. A value's field and the sound list take the keys while open.
TEST_F(EditorKeys, AClickLeavesTheKeysWithTheHostAndAFieldOrTheListGivesThemBack) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  hostTakesFocus();
  for (const Rect& r : clickSpots()) {
    click(r.cx(), r.cy());
    EXPECT_EQ(focus(), parent) << "after a click at " << r.cx() << ", " << r.cy();
  }
  EXPECT_EQ(hostGot(FocusOut), 0) << "the host's window lost the focus during the clicks";
  spaceReachesTheHost("after the clicks");

  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "the dialog is gone" : "the dialog is hidden");
    const Window hidden = hostDialogComesAndGoes(destroyed);
    for (const Rect& r : clickSpots()) {
      click(r.cx(), r.cy());
      EXPECT_FALSE(editorHasKeys()) << "after a click at " << r.cx() << ", " << r.cy();
    }
    if (hidden) XDestroyWindow(display, hidden);
  }
  spaceReachesTheHost("after the clicks since the dialogs");

  // A value's field takes the keys (what is typed lands in it) and gives
  // them back to the host's window when Return closes it.
  const Rect decay = widgetOf("decay").r;
  const Image closed = image(decay);
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    doubleClick(decay.cx(), decay.cy());
    opened = idleUntil([&] { return image(decay) != closed; }, 3);
  }
  ASSERT_TRUE(opened) << "no text field opened";
  EXPECT_TRUE(idleUntil([&] { return editorHasKeys(); }));
  type("2");
  key(XK_Return);
  EXPECT_TRUE(idleUntil([&] { return stored("decay") == 2.0; })) << stored("decay");
  EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the field kept the keys";
  spaceReachesTheHost("after the field");

  // The sound list takes them while open; Escape closes it and gives them
  // back.
  const Window hidden = hostDialogComesAndGoes(false);
  ASSERT_NO_FATAL_FAILURE(openSoundList());
  EXPECT_TRUE(idleUntil([&] { return editorHasKeys(); }));
  key(XK_Escape);
  EXPECT_TRUE(idleUntil([&] { return !soundListOpen(); }));
  EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the list kept the keys";
  spaceReachesTheHost("after the list");
  XDestroyWindow(display, hidden);
  closeEditor();
}

