// Small class-based modules around the voices and effects: a smoothed mono
// gain, a ten-way stereo selector with short crossfades, and a stereo volume
// with a side-chain input mixed in. Their creation lines hold only the
// sample rate, the block size and the instance name.
#pragma once

#include "modular/parameters/standalone_parameters.h"
#include "modular/toolkit/ramp_average.h"
#include "modules/classes/held_runs.h"
#include "modules/classes/smooth_var.h"
#include "modules/classes/standard_module.h"

// Moves a fade towards goal unless it is already aimed there: a fade already
// standing at goal only stops; otherwise a ramp of its length begins.
void smooth_var_aim(t_smooth_var& fade, float goal);

// out = in x g over a block, g being the gain's value before each sample's
// step (at rest, one multiplication per sample).
void smooth_gain_process(t_smooth_var& gain, const float* in, float* out, int frames);

// "plain_gain": out = in x "Gain", the gain gliding over 10 ms.
class PlainGain : public RampOnlyModule {
public:
  static constexpr const char* typeId = "plain_gain";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;

  DirectSmoothParameter gain; // id 1 "Gain"
};

// "smooth_stereo_selector": outputs the stereo pair chosen by "Selector"
// (0..9), crossfading between pairs over 10 ms.
class SmoothStereoSelector : public RampOnlyModule {
public:
  static constexpr const char* typeId = "smooth_stereo_selector";
  static constexpr int numInputs = 20;
  static constexpr int numOutputs = 2;
  static constexpr int kPairs = 10;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  SmoothVar fades[kPairs]; // one per input pair
  DirectParameter selector; // id 1 "Selector"
};

// "stereo_volume_with_side_chain": each output is (side chain x
// "SideChainGain" + main input) x "Gain". Each gain ramps over 10 ms and
// is averaged over 10 ms (t_ramp_average): a volume moved under ringing
// notes, as a program change moves it, changes their level without a
// click. An optional number before the creation line's name is a limit to
// how fast either gain rises, in dB per second (none when absent or not
// above 0): a gain that must rise further follows an exponential path, at
// least a quarter of 1 per second (so it leaves 0), before the average, so
// that a much louder level arrives over tens of milliseconds rather than
// at once; a falling gain keeps its ramp. With the word "quiet" after the
// limit, both gains land at once (ramp, limit and average) at a frame
// after 256 in a row where every input lay below -140 dBFS: nothing was
// heard through them to click (a soft note passing through 0 is not that
// quiet for so long), and a note struck with a change, when nothing rang
// before it, takes the new level whole.
class StereoVolumeWithSideChain : public RampOnlyModule {
public:
  static constexpr const char* typeId = "stereo_volume_with_side_chain";
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 2;

  void init(std::istream& line) override;
  void process(int frames) override;
  // A gain loaded from a state is taken at once, its average too.
  void parameterChanged(int id, int mode) override;
  void reset() override;

  DirectSmoothParameter gain;          // id 1 "Gain"
  DirectSmoothParameter sideChainGain; // id 2 "SideChainGain"

private:
  // The ramp's value under the rise limit: at most `rise` times the last
  // one plus `lift`.
  struct RiseLimit {
    float value = 0;
    float next(float x, float rise, float lift) {
      const float most = value * rise + lift;
      value = x < most ? x : most;
      return value;
    }
  };
  void land();  // both gains at their targets at once

  t_ramp_average gainAverage, sideChainAverage;
  RiseLimit gainRise, sideChainRise;
  float rise = 0;  // the factor per sample; 0: no limit
  float lift = 0;
  // The quiet count after a block of the four inputs (in[0 .. 3]), found
  // from its last heard frame; the frame before which the gains land (-1:
  // none), found from its heard frames and the count before it.
  void countQuiet(const float* const* in, int frames);
  int landingFrame(const float* const* in, int frames) const;

  // Inputs that hold their values through a block, at rest gains: the
  // outputs hold theirs, declared so (module_set_output_held) and written
  // only where the block does not hold them yet.
  bool inputsHeld(const float* const* in, int frames) const;
  HeldOutputs<2> held = {};  // what the last block declared of the outputs

  static constexpr int kQuietFrames = 256;
  bool landsWhenQuiet = false;
  int quietFrames = 0;  // frames in a row, up to kQuietFrames, with every input inaudible
};
