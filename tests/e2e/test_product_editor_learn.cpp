// MIDI learn as a player does it: a right-click on a control of the
// product's editor, "Learn MIDI controller", then a controller moved at the
// host's MIDI input. A host's transport stop while learning ties nothing; a
// learned move reaches the host as automation with the position it then
// reads back; learning a controller for another parameter moves no
// control; a 14-bit knob (CC n then CC n + 32) is tied as its MSB and moves
// the parameter finely. A state's links as learning saves them: a pair
// moves a stepped parameter onto its values only, and the controllers
// hosts send on their own are not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_product_editor.h"

using namespace e2e;

namespace {

constexpr double kPairTop = 16383.0;

class LearnEditor : public ProductEditor {
 protected:
  void SetUp() override {
    ProductEditor::SetUp();
    load();
    switchOn();
  }
  // Right-click on the parameter's control, then "Learn MIDI controller":
  // the control is framed while it waits (and not before: the frame of a
  // learn just ended may still show). Each gesture's events go out
  // together, and the editor takes them in order at its next idle. With
  // `playing`, the host runs a block of kPlayingFrames after each idle (in
  // at most 5 s of idles, fewer frames than a link's stillness).
  static constexpr size_t kPlayingFrames = 4;
  void learn(const std::string& key, bool playing = false) {
    const Rect r = widgetOf(key).r;
    const auto idle = [&] {
      host.dispatch(effEditIdle);
      if (playing) render(kPlayingFrames);
    };
    ASSERT_TRUE(e2e::idleUntil(display, idle, [&] { return pixelAt(display, editor, r.x - 1, r.cy()) != kAccent; }));
    gesture(r.cx(), r.cy(), 3);
    gesture(r.cx() + 40, r.cy() + 4 + 12, 1);
    ASSERT_TRUE(e2e::idleUntil(display, idle, [&] { return pixelAt(display, editor, r.x - 1, r.cy()) == kAccent; }))
        << "the control of " << key << " is not framed for learning";
  }
  // The pointer to (x, y) of the editor, and a press and release there.
  void gesture(int x, int y, unsigned buttonNumber) {
    int sx = 0, sy = 0;
    Window child = 0;
    XTranslateCoordinates(display, editor, DefaultRootWindow(display), x, y, &sx, &sy, &child);
    XTestFakeMotionEvent(display, -1, sx, sy, 0);
    XTestFakeButtonEvent(display, buttonNumber, True, 0);
    XTestFakeButtonEvent(display, buttonNumber, False, 0);
    XSync(display, False);
  }
  // One host block carrying the controller changes (status 0xB0 + channel,
  // controller, value).
  template <int N>
  void block(const int (&events)[N][3]) {
    EventBlock<N> midi;
    for (const auto& e : events) midi.add(0, e[0], e[1], e[2]);
    render(kBlock, midi.get());
  }
  void controller(int channel, int control, int value) { block<1>({{0xB0 + channel, control, value}}); }
  bool stateHas(const std::string& line) { return chunk().find("\n" + line + "\n") != std::string::npos; }
  // Waits (at most 5 s) for the state to hold the line: the controller's
  // worker ties on its own, without the editor's idle (which draws), and
  // the test sees it within a few ms.
  bool waitForTie(const std::string& line) {
    for (int k = 0; k < 2500; ++k) {
      if (stateHas(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The audioMasterAutomate calls of one parameter since the log was last
  // cleared.
  std::vector<float> automationOf(int index) {
    std::vector<float> values;
    for (const VstHost::EditCall& call : host.editLog())
      if (call.opcode == audioMasterAutomate && call.index == index) values.push_back(call.value);
    return values;
  }
  std::vector<float> allParameters() {
    std::vector<float> values;
    for (size_t i = 0; i < indexOf.size(); ++i) values.push_back(parameter(static_cast<int>(i)));
    return values;
  }
};

}  // namespace

// Learning takes the controller the player moves, and only that:
// - a host stopping its transport (CC 64, 121 and 123 on every channel)
//   ties nothing, and learning takes the controller moved next; a learned
//   move reaches the host as automation after its block, once, with the
//   position the host then reads back; a stop leaves the parameter alone;
// - the learned controller's moves are one edit of Room, which learning
//   that controller for another parameter ends; learning (with the
//   controller at 0) moves no control: not Room, which it leaves, nor
//   Decay, until it moves again;
// - a 14-bit knob whose MSB's report reaches the controller's idle pass
//   before its LSB comes (a block apart here) is still tied as its MSB and
//   takes the pair (the state says so): Decay (exponential) then follows
//   every 14-bit position, 1/16383 of its range apart where a 7-bit
//   controller steps by 1/127, and the host hears each and reads it back.
TEST_F(LearnEditor, LearningTiesThePlayersControllerAloneFinelyAndTellsTheHost) {
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const int room = indexOf.at("room"), decay = indexOf.at("decay");
  int stop[48][3];
  for (int channel = 0; channel < 16; ++channel) {
    const int controls[3] = {64, 121, 123};
    for (int k = 0; k < 3; ++k) {
      stop[channel * 3 + k][0] = 0xB0 + channel;
      stop[channel * 3 + k][1] = controls[k];
      stop[channel * 3 + k][2] = 0;
    }
  }
  ASSERT_NO_FATAL_FAILURE(learn("room"));
  block(stop);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // 25 passes of the worker
  EXPECT_EQ(chunk().find("midi_link="), std::string::npos) << chunk();
  controller(5, 74, 50);
  ASSERT_TRUE(waitForTie("midi_link=room 74")) << chunk();

  for (int value : {100, 0, 127, 93}) {
    SCOPED_TRACE(value);
    host.clearEditLog();
    controller(5, 74, value);
    const std::vector<float> told = automationOf(room);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NEAR(told[0], value / 127.0, 1e-6);
    EXPECT_NEAR(parameter(room), told[0], 1e-6);
  }
  host.clearEditLog();
  block(stop);
  render(kBlock);
  EXPECT_NEAR(parameter(room), 93.0 / 127.0, 1e-6);
  EXPECT_TRUE(automationOf(room).empty());

  // The controller's run is still one open edit of Room (three blocks ago,
  // less than a link's stillness): learning ends it at the next block,
  // while the host plays on.
  setParameter(room, 0.73);
  render(kBlock);
  const std::vector<float> before = allParameters();
  host.clearEditLog();
  ASSERT_NO_FATAL_FAILURE(learn("decay", true));
  render(kPlayingFrames);
  const std::vector<VstHost::EditCall> ended = host.editLog();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].opcode, audioMasterEndEdit);
  EXPECT_EQ(ended[0].index, room);
  host.clearEditLog();
  controller(0, 74, 0);
  ASSERT_TRUE(waitForTie("midi_link=decay 74")) << chunk();
  EXPECT_FALSE(stateHas("midi_link=room 74"));
  render(kBlock);
  EXPECT_EQ(allParameters(), before);
  EXPECT_TRUE(host.editLog().empty());
  controller(0, 74, 1);
  EXPECT_NEAR(parameter(decay), 1.0 / 127.0, 1e-6);
  EXPECT_EQ(parameter(room), before[static_cast<size_t>(room)]);

  ASSERT_NO_FATAL_FAILURE(learn("decay"));
  controller(0, 1, 64);
  ASSERT_TRUE(waitForTie("midi_link=decay 1")) << chunk();
  controller(0, 33, 0);
  ASSERT_TRUE(waitForTie("midi_link_fine=decay")) << chunk();
  // MSB and LSB, or an MSB alone (its fine part 0).
  struct Move {
    int msb, lsb;  // lsb -1: none sent
  } moves[] = {{64, 0}, {64, 1}, {64, 64}, {64, 127}, {65, -1}, {0, 0}, {0, 1}, {127, 127}, {100, 37}};
  for (const Move& m : moves) {
    SCOPED_TRACE(::testing::Message() << m.msb << " " << m.lsb);
    host.clearEditLog();
    if (m.lsb < 0)
      controller(0, 1, m.msb);
    else
      block<2>({{0xB0, 1, m.msb}, {0xB0, 33, m.lsb}});
    EXPECT_NEAR(parameter(decay), (m.msb * 128 + std::max(m.lsb, 0)) / kPairTop, 2e-6);
    const std::vector<float> told = automationOf(decay);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NEAR(told[0], parameter(decay), 1e-6);
  }
  closeEditor();
}

// A state naming links to bank select, the sustain pedal and the
// channel-mode messages is read without them; an older state's link to a
// controller 1..31 stays 7-bit (CC n + 32 may be a knob of its own).
TEST_F(InstrumentInstanceTest, StateLinksToHostOwnControllersAreNotRead) {
  freshInstance();
  std::string state = chunk();
  ASSERT_FALSE(state.empty());
  const std::vector<ParameterDescription> described = productParameters();
  std::vector<std::string> keys;
  for (const ParameterDescription& p : described)
    if (!p.discrete) keys.push_back(p.key);
  const int refused[] = {0, 32, 64, 120, 121, 122, 123, 124, 125, 126, 127};
  ASSERT_GE(keys.size(), 14u);
  for (size_t k = 0; k < 11; ++k) state += "midi_link=" + keys[k] + " " + std::to_string(refused[k]) + "\n";
  state += "midi_link=" + keys[11] + " 1\nmidi_link=" + keys[12] + " 33\nmidi_link=" + keys[13] + " 7\n";
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())), 0);
  const std::string read = chunk();
  std::string links;
  for (size_t at = read.find("\nmidi_link"); at != std::string::npos; at = read.find("\nmidi_link", at + 1))
    links += read.substr(at + 1, read.find('\n', at + 1) - at);
  EXPECT_EQ(links, "midi_link=" + keys[11] + " 1\nmidi_link=" + keys[12] + " 33\nmidi_link=" + keys[13] + " 7\n");

  // The refused controllers move nothing; CC 1 steps by 1/127 and CC 33
  // moves its own parameter alone.
  std::vector<float> before;
  for (size_t i = 0; i < described.size(); ++i) before.push_back(host.effect()->getParameter(host.effect(), static_cast<int>(i)));
  EventBlock<11> refusedMoves;
  for (int control : refused) refusedMoves.add(0, 0xB0, control, 100);
  render(kBlock, refusedMoves.get());
  for (size_t i = 0; i < described.size(); ++i) {
    EXPECT_EQ(host.effect()->getParameter(host.effect(), static_cast<int>(i)), before[i]) << described[i].key;
  }
  int msbIndex = -1, lsbIndex = -1;
  for (size_t i = 0; i < described.size(); ++i) {
    if (described[i].key == keys[11]) msbIndex = static_cast<int>(i);
    if (described[i].key == keys[12]) lsbIndex = static_cast<int>(i);
  }
  EventBlock<2> pair;
  pair.add(0, 0xB0, 1, 64);
  pair.add(0, 0xB0, 33, 100);
  render(kBlock, pair.get());
  EXPECT_NEAR(host.effect()->getParameter(host.effect(), msbIndex), 64.0 / 127.0, 1e-6);
  EXPECT_NEAR(host.effect()->getParameter(host.effect(), lsbIndex), 100.0 / 127.0, 1e-6);
}

// A state's pair link (as learning saves it) moves a stepped parameter in
// 14-bit steps onto its values only: Transpose's 49 semitones, each in turn
// as the pair sweeps its range, and the host hears each where it lands.
TEST_F(InstrumentInstanceTest, StatePairLinkLandsAStepParameterOnItsValuesOnly) {
  freshInstance();
  const std::vector<ParameterDescription> described = productParameters();
  int transpose = -1;
  for (size_t i = 0; i < described.size(); ++i)
    if (described[i].key == "transpose") transpose = static_cast<int>(i);
  ASSERT_GE(transpose, 0);
  const std::string state = chunk() + "midi_link=transpose 2\nmidi_link_fine=transpose\n";
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())), 0);
  ASSERT_NE(chunk().find("\nmidi_link=transpose 2\nmidi_link_fine=transpose\n"), std::string::npos) << chunk();
  int lastStep = -1, steps = 0;
  for (int v = 0; v <= 16383; v += 129) {
    host.clearEditLog();
    EventBlock<2> pair;
    pair.add(0, 0xB3, 2, v / 128);
    pair.add(0, 0xB3, 34, v % 128);
    render(kBlock, pair.get());
    const float position = host.effect()->getParameter(host.effect(), transpose);
    const double semitones = position * 48.0;
    ASSERT_NEAR(semitones, std::round(semitones), 1e-4) << v;
    const int step = static_cast<int>(std::lround(semitones));
    EXPECT_GE(step, lastStep) << v;
    if (step != lastStep) {
      ++steps;
      std::vector<VstHost::EditCall> told;  // the values (the run's edit begins before the first)
      for (const VstHost::EditCall& call : host.editLog())
        if (call.opcode == audioMasterAutomate) told.push_back(call);
      ASSERT_EQ(told.size(), 1u) << v;
      EXPECT_EQ(told[0].index, transpose);
      EXPECT_NEAR(told[0].value, position, 1e-6);
    }
    lastStep = step;
  }
  EXPECT_EQ(steps, 49);
}
