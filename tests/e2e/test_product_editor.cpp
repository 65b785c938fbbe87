// The product's own editor script through the engine library's entry point:
// one control per exported parameter, host changes shown after a timer tick,
// a mouse drag reported to the host as an edit, and a typed value; edits
// stored in the parameters' own units and drawn as the host's changes are;
// the text being typed drawn while it is typed; stored values shown by a
// newly opened editor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_editor_window.h"
#include "tests/e2e/e2e_install_root.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

// The panel's layout and colours as the script draws them.
constexpr int kColumns = 3, kMargin = 10, kCellHeight = 64, kWidth = 760;
constexpr int kCellWidth = (kWidth - kMargin * (kColumns + 1)) / kColumns;
constexpr unsigned long kBackground = 0x282c34, kCell = 0x3e4450, kBar = 0x78bef0;

struct Cell {
  int x, y, w, h;
};
Cell cellOf(int index) {  // 1-based
  const int column = (index - 1) % kColumns, row = (index - 1) / kColumns;
  return {kMargin + column * (kCellWidth + kMargin), kMargin + row * (kCellHeight + kMargin), kCellWidth,
          kCellHeight};
}

// The host parameters the tests edit (0-based) and their normalised values,
// from their ranges in the product's parameter script: Volume linear
// -60..6 dB, Transpose whole semitones -24..24, Stiffness exponential
// 2..5000, Type one of eight resonator bodies.
constexpr int kVolume = 0, kTranspose = 1, kStiffness = 4, kType = 6;
double volumeNormal(double db) { return (db + 60.0) / 66.0; }
double transposeNormal(double semitones) { return (semitones + 24.0) / 48.0; }
double typeNormal(int label) { return (label - 1) / 7.0; }
constexpr int kPlate = 6;
constexpr int kDragPixels = 200;  // a drag this long sweeps a whole range

// The pixels of one cell.
struct CellImage {
  std::vector<unsigned long> pixels;
  int w = 0, h = 0;
  bool operator==(const CellImage& o) const { return w == o.w && h == o.h && pixels == o.pixels; }
  bool operator!=(const CellImage& o) const { return !(*this == o); }
  unsigned long at(int x, int y) const { return pixels[static_cast<size_t>(y * w + x)]; }
};

class ProductEditor : public PluginLibraryTest {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server";
    // Away from the screen's edges, so that a drag past the editor's top
    // still moves the pointer.
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 200, 900, 700, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    host.unload();
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }
  template <typename Condition>
  bool idleUntil(Condition condition, int seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      host.dispatch(effEditIdle);
      XSync(display, False);
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void idleFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      host.dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Screen position of a point of the editor's window.
  void toScreen(int x, int y, int* sx, int* sy) {
    Window child = 0;
    XTranslateCoordinates(display, editor, DefaultRootWindow(display), x, y, sx, sy, &child);
  }
  void moveTo(int x, int y) {
    int sx = 0, sy = 0;
    toScreen(x, y, &sx, &sy);
    XTestFakeMotionEvent(display, -1, sx, sy, 0);
    XSync(display, False);
    idleFor(30);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, 0);
    XSync(display, False);
    idleFor(30);
  }
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
    idleFor(30);
  }
  void keyWithShift(KeySym symbol) {
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, 0);
    XSync(display, False);
    key(symbol);
    XTestFakeKeyEvent(display, shift, False, 0);
    XSync(display, False);
    idleFor(30);
  }
  // Types letters, digits, '.' and '-' as key presses.
  void type(const std::string& text) {
    for (char c : text) {
      if (c == '.') key(XK_period);
      else if (c == '-') key(XK_minus);
      else if (c >= 'A' && c <= 'Z') keyWithShift(XK_a + (c - 'A'));
      else if (c >= 'a' && c <= 'z') key(XK_a + (c - 'a'));
      else key(XK_0 + (c - '0'));
    }
  }
  float parameter(int index) { return host.effect()->getParameter(host.effect(), index); }
  void setParameter(int index, double normal) {
    host.effect()->setParameter(host.effect(), index, static_cast<float>(normal));
  }

  void openEditor() {
    ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))), 1);
    ASSERT_TRUE(idleUntil([&] { return (editor = viewableOnlyChild(display, parent)) != 0; }));
    ASSERT_TRUE(idleUntil([&] { return pixelAt(display, editor, cellOf(1).x + 2, cellOf(1).y + 2) == kCell; }));
  }
  void closeEditor() {
    EXPECT_EQ(host.dispatch(effEditClose), 1);
    host.dispatch(effEditIdle);
    editor = 0;
  }

  CellImage cellImage(int index) {  // 1-based
    const Cell c = cellOf(index);
    CellImage result;
    XImage* image = XGetImage(display, editor, c.x, c.y, static_cast<unsigned>(c.w),
                              static_cast<unsigned>(c.h), AllPlanes, ZPixmap);
    if (!image) return result;
    result.w = c.w;
    result.h = c.h;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) result.pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    XDestroyImage(image);
    return result;
  }
  // Waits until the cell draws something other than before and has stopped
  // changing; answers what it draws then (nothing when it never changed).
  CellImage changedCell(int index, const CellImage& before) {
    CellImage now;
    const bool changed = idleUntil([&] {
      now = cellImage(index);
      if (now == before) return false;
      idleFor(60);
      return cellImage(index) == now;
    });
    EXPECT_TRUE(changed) << "cell " << index << " did not change";
    return changed ? now : CellImage{};
  }
  bool cellShows(int index, const CellImage& expected) {
    return idleUntil([&] { return cellImage(index) == expected; });
  }

  std::string chunk() {
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
  }
  // A value of the state chunk's text ("key=value" lines); NaN when absent.
  double stored(const std::string& key) {
    const std::string text = "\n" + chunk();
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size() + 2, nullptr);
  }

  // A vertical drag from the middle of a cell, in steps of at most 20 pixels.
  void drag(int index, int dy) {
    const Cell c = cellOf(index);
    const int x = c.x + c.w / 2, y = c.y + c.h / 2;
    moveTo(x, y);
    button(true);
    const int steps = (std::abs(dy) + 19) / 20;
    for (int step = 1; step <= steps; ++step) moveTo(x, y + dy * step / steps);
    button(false);
  }
  // A double click on a cell, which opens its text field.
  void doubleClick(int index) {
    const Cell c = cellOf(index);
    moveTo(c.x + c.w / 2, c.y + c.h / 2);
    button(true);
    button(false);
    button(true);
    button(false);
    idleFor(100);
  }

  ScratchInstallRoot root{productFolder(), {}};
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", root.root().c_str()};
  Display* display = nullptr;
  Window parent = 0, editor = 0;
};

}  // namespace

TEST_F(ProductEditor, ShowsEditsAndTypesParameterValues) {
  const int count = static_cast<int>(productParameters().size());
  ASSERT_GE(count, 3);
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());

  // One control per exported parameter, nothing after the last.
  for (int i = 1; i <= count; ++i)
    EXPECT_EQ(pixelAt(display, editor, cellOf(i).x + 2, cellOf(i).y + 2), kCell) << i;
  if (cellOf(count + 1).y + 2 < 480) {
    EXPECT_EQ(pixelAt(display, editor, cellOf(count + 1).x + 2, cellOf(count + 1).y + 2), kBackground);
  }

  // A host change reaches the control's value bar after a timer tick.
  const Cell first = cellOf(1);
  const int barEndX = first.x + 8 + (first.w - 16) - 2, barY = first.y + first.h - 8;
  host.effect()->setParameter(host.effect(), 0, 0.0f);
  EXPECT_TRUE(idleUntil([&] { return pixelAt(display, editor, barEndX, barY) != kBar; }));
  host.effect()->setParameter(host.effect(), 0, 1.0f);
  EXPECT_TRUE(idleUntil([&] { return pixelAt(display, editor, barEndX, barY) == kBar; }));

  // A drag upwards on the second control (whole semitones -24..24, from
  // -24) is one host edit: half the drag length moves half the range.
  host.effect()->setParameter(host.effect(), 1, 0.0f);
  idleFor(100);
  const int automationsBefore = host.automationCount();
  drag(2, -kDragPixels / 2);
  EXPECT_GE(host.beginEditCount(), 1);
  EXPECT_GE(host.endEditCount(), 1);
  EXPECT_GT(host.automationCount(), automationsBefore);
  EXPECT_FLOAT_EQ(parameter(1), 0.5f);

  // A value typed into the last control's field and confirmed with Return.
  doubleClick(count);
  type("0.25");
  key(XK_Return);
  EXPECT_TRUE(idleUntil([&] { return std::fabs(parameter(count - 1) - 0.25f) < 1e-4f; }, 3))
      << parameter(count - 1);

  EXPECT_EQ(host.dispatch(effEditClose), 1);
  host.dispatch(effEditIdle);
}

TEST_F(ProductEditor, EditsStorePlainValuesAndDrawThemAsTheHostsChangesDraw) {
  const std::vector<ParameterDescription> described = productParameters();
  ASSERT_GT(described.size(), static_cast<size_t>(kType));
  ASSERT_EQ(described[kVolume].key, "volume");
  ASSERT_EQ(described[kTranspose].key, "transpose");
  ASSERT_EQ(described[kStiffness].key, "stiffness");
  ASSERT_EQ(described[kType].key, "body");
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());

  // The text of the field being typed, before Return.
  CellImage typing;
  const auto typeAndConfirm = [&](int cell, const std::string& text) {
    doubleClick(cell);
    const CellImage opened = cellImage(cell);
    type(text);
    typing = changedCell(cell, opened);
    key(XK_Return);
  };

  struct Edit {
    const char* what;
    int parameter;
    std::function<void(int cell)> act;
    std::string key;
    double plain, normal;
  } edits[] = {
      {"type a label into Type", kType, [&](int cell) { typeAndConfirm(cell, "Plate"); }, "body", kPlate,
       typeNormal(kPlate)},
      // From -6 dB, 80 pixels down: 80 / 200 of the bar, not 80 / 200 dB.
      {"drag Volume down", kVolume, [&](int cell) { drag(cell, 80); }, "volume", -6.0 - 0.4 * 66.0,
       volumeNormal(-6.0) - 0.4},
      // From 500, further than the rest of the bar: the top of the range.
      {"drag Stiffness past the top", kStiffness, [&](int cell) { drag(cell, -300); }, "stiffness", 5000.0, 1.0},
      {"type a number into Transpose", kTranspose, [&](int cell) { typeAndConfirm(cell, "12"); }, "transpose",
       12.0, transposeNormal(12.0)},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    const int cell = e.parameter + 1;
    const CellImage before = cellImage(cell);
    e.act(cell);
    // The editor draws its own change (the host's controller does not echo
    // it back).
    const CellImage shown = changedCell(cell, before);
    EXPECT_NEAR(stored(e.key), e.plain, 1e-4 * std::max(1.0, std::fabs(e.plain)));
    EXPECT_NEAR(parameter(e.parameter), e.normal, 1e-5);
    // The host setting the same value draws the same pixels.
    setParameter(e.parameter, e.normal < 0.5 ? 1.0 : 0.0);
    changedCell(cell, shown);
    setParameter(e.parameter, e.normal);
    EXPECT_TRUE(cellShows(cell, shown));
    const CellImage hostShown = cellImage(cell);

    if (e.parameter == kType && typing.w == hostShown.w && typing.h == hostShown.h && !typing.pixels.empty()) {
      // The typed text showed while it was typed: with "Plate" typed and
      // not yet confirmed, the value line (below the name, above the bar)
      // drew what it draws for the value Plate, but for the caret, a bar
      // of at most three columns; and not the old value's text (the caret
      // alone changes fewer than 100 pixels).
      int firstColumn = -1, lastColumn = -1, changedFromOld = 0;
      for (int y = 30; y < 54; ++y)
        for (int x = 0; x < hostShown.w; ++x) {
          changedFromOld += typing.at(x, y) != before.at(x, y);
          if (typing.at(x, y) == hostShown.at(x, y)) continue;
          if (firstColumn < 0 || x < firstColumn) firstColumn = x;
          lastColumn = std::max(lastColumn, x);
        }
      EXPECT_LE(lastColumn - firstColumn, 2) << "columns " << firstColumn << " to " << lastColumn;
      EXPECT_GT(changedFromOld, 100);
    }
  }

  closeEditor();
}

TEST_F(ProductEditor, ShowsHostChangesStateLoadsAndStoredValuesWhenOpened) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const int cell = kVolume + 1;
  const CellImage defaultShown = cellImage(cell);

  // Host changes while the editor is open.
  setParameter(kVolume, volumeNormal(-43.5));
  const CellImage low = changedCell(cell, defaultShown);
  const std::string lowState = chunk();
  ASSERT_NE(lowState.find("volume=-43.5"), std::string::npos) << lowState;
  setParameter(kVolume, volumeNormal(0.0));
  const CellImage high = changedCell(cell, low);
  ASSERT_NE(low, high);

  // A state loaded while the editor is open.
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(lowState.size()), const_cast<char*>(lowState.data())), 0);
  EXPECT_TRUE(cellShows(cell, low));

  // Changed while the editor is closed: a new editor draws the stored value.
  closeEditor();
  setParameter(kVolume, volumeNormal(0.0));
  ASSERT_NO_FATAL_FAILURE(openEditor());
  EXPECT_TRUE(cellShows(cell, high));
  closeEditor();
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(lowState.size()), const_cast<char*>(lowState.data())), 0);
  ASSERT_NO_FATAL_FAILURE(openEditor());
  EXPECT_TRUE(cellShows(cell, low));
  closeEditor();
}

// Not a check: with KVF_EDITOR_PICTURE naming a file, the editor as it opens
// is written there as a PNG picture (the player's guide shows it).
TEST_F(ProductEditor, SavesAPictureWhenAsked) {
  const char* path = std::getenv("KVF_EDITOR_PICTURE");
  if (!path || !*path) GTEST_SKIP() << "KVF_EDITOR_PICTURE names no file";
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  idleFor(500);
  EXPECT_TRUE(saveWindowPng(display, editor, path)) << path;
  closeEditor();
}
