/*
 * Colours and clips one mono signal. new_distortion builds the record, registers its parameters
 * and runs distortion_changed over each of them, so the filters are designed before any audio
 * arrives. From then on distortion_changed turns parameter moves into filter designs, fades or
 * preset values, and distortion_process reads the results once per block. For each frame run_block
 * filters the input, raises it to eight times the rate, bends it with the selected curve, brings
 * it back down and applies tone and level. The on_off switch crossfades between this path and the
 * dry input, and the flags on and fading say which of the two is needed.
 */
#include "modules/effects/distortion.h"

#include <cmath>
#include <cstring>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/ramped_sections.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

// One row per distortion_type position, 0 to 6. A row supplies the three voicing filters and also
// the drive, tone and level that selecting a type can load. There are seven rows but only six
// curves: row 6 is shaped with curve 0.
const t_distortion_voicing distortion_voicings[7] = {
    {11.0897f, 1.12507f, 0.725716f, 200.0f, 0.168577f, 2208.93f, 0.721387f, 0.339981f, 2000.0f, 5.32897f},
    {29.8664f, 1.10486f, 0.284689f, 200.0f, 0.523522f, 561.148f, 0.721387f, 0.220787f, 2000.0f, 31.6228f},
    {2.23001f, 1.61682f, 1.15868f, 200.0f, 0.1982f, 561.148f, 0.483075f, 5.62442f, 2394.7f, 1.62582f},
    {381.567f, 1.12507f, 0.284689f, 200.0f, 0.1982f, 489.291f, 0.483075f, 8.66081f, 2000.0f, 5.04903f},
    {141.68f, 1.02757f, 0.285f, 200.0f, 1.24136f, 1679.42f, 1.24105f, 31.6228f, 4110.66f, 1.24136f},
    {69.8199f, 1.12507f, 0.4914f, 216.933f, 0.220787f, 1113.34f, 0.774286f, 14.0758f, 2000.0f, 5.62442f},
    {1.0f, 1.0f, 1.0f, 400.0f, 1.0f, 800.0f, 0.721387f, 1.0f, 2000.0f, 1.0f},
};

// Symmetric; p9 = p10 and p16 = p17 as the table was made.
const float distortion_prototype27[27] = {
    -0.0010077f, -0.0031704f, -0.0062863f, -0.009368f, -0.0106834f, -0.0080657f, 0.0005021f,
    0.0161764f,  0.0386403f,  0.0658195f,  0.0658195f, 0.1189099f,  0.1359387f,  0.142f,
    0.1359387f,  0.1189099f,  0.0658195f,  0.0658195f, 0.0386403f,  0.0161764f,  0.0005021f,
    -0.0080657f, -0.0106834f, -0.009368f,  -0.0062863f, -0.0031704f, -0.0010077f};

// Symmetric. Its even and its odd taps each sum to about 0.552, so both phases of the 2x
// interpolator have the same gain for a steady signal.
const float distortion_prototype8[8] = {0.001492062f, 0.044078287f, 0.17841773f, 0.32773194f,
                                        0.32773194f,  0.17841773f,  0.044078287f, 0.001492062f};

namespace {

constexpr int kCoefficientGlide = 30;

// The cast relies on the t_module standing at the very start of t_distortion.
t_distortion* distortion_of(t_module* m) { return reinterpret_cast<t_distortion*>(m); }

// The 2:1 decimator's weights at delays 0, 1, 2, 3, 4, 6, 8 and 10 of the
// 8x stream (not the mirror of the interpolator).
constexpr float kD0 = 0.001492062f, kD1 = 0.044078287f, kD2 = 0.32773194f, kD3 = 0.17841773f,
                kD4 = 0.32773194f, kD6 = 0.17841773f, kD8 = 0.044078287f, kD10 = 0.001492062f;

template <int Type>
inline float curve(float x) {
  if (Type == 0) {
    if (x > 0.35f) {
      const float t = 1.0f + (x - 0.35f) * 0.53763443f;
      // For x = 1, t is about 1.349 and its cube 2.457, giving 0.97 - 0.252 = 0.718; the ceiling
      // is 0.97.
      return 0.97f - 0.62f / (t * t * t);
    }
    if (x < -0.5f) {
      const float t = (x + 0.5f) * 0.6666667f - 1.0f;
      // On the negative side t runs from -1 downward, so its cube is negative and subtracting the
      // fraction lifts the result: -1 + 0.5 = -0.5 at the knee.
      return -1.0f - 0.5f / (t * t * t);
    }
  } else if (Type == 1) {
    if (x > 0.8f) {
      const float t = 1.0f + (x - 0.8f) * 1.6666667f;
      return 1.0f - 0.19999999f / (t * t * t);
    }
    if (x < -0.4f) {
      const float t = (x + 0.4f) * 0.7407407f - 1.0f;
      return -0.85f - 0.45000002f / (t * t * t);
    }
  } else if (Type == 2) {
    if (x > 0.8f) {
      const float t = 1.0f + (x - 0.8f) * 1.2500002f;
      return 0.96f - 0.15999997f / (t * t * t);
    }
    if (x < -0.8f) {
      const float t = (x + 0.8f) * 4.347827f - 1.0f;
      // A single power of t approaches the floor of -1.03 more slowly than a cube would.
      return -1.03f - 0.22999996f / t;
    }
  } else if (Type == 3) {
    if (x > 0.15f) {
      const float t = 1.0f + (x - 0.15f) * 0.58823526f;
      return 1.0f - 0.85f / (t * t * t);
    }
    if (x < -0.15f) {
      const float t = (x + 0.15f) * 0.58823526f - 1.0f;
      // The square of t is positive, so the fraction is added here where the odd powers subtract
      // it: -1 + 0.85 = -0.15 at the knee.
      return -1.0f + 0.85f / (t * t);
    }
  } else if (Type == 4) {
    if (x > 0.55f) {
      const float t = 1.0f + (x - 0.55f) * 0.44444445f;
      return 1.0f - 0.45f / (t * t * t);
    }
    if (x < -0.9f) {
      const float t = (x + 0.9f) * 9.999998f - 1.0f;
      return -1.0f - 0.100000024f / t;
    }
  } else {
    if (x > 0.4f) {
      const float t = 1.0f + (x - 0.4f) * 0.5555555f;
      return 1.0f - 0.6f / (t * t * t);
    }
    if (x < -0.01f) {
      const float t = (x + 0.01f) * 1.754386f - 1.0f;
      // The negative half bends almost from zero and never passes -0.2, while the positive half
      // can near 1, so this curve is strongly lopsided.
      return -0.2f - 0.19f / (t * t * t);
    }
  }
  return x;
}

// The pre-emphasis, oversampled clipping, decimation, tone and level of one
// block, for curve Type.
template <int Type>
void run_block(t_distortion* r, const float* in, float* out, int frames, float drive8, float level) {
  // The scalar filter memories are worked on as locals and must be written back after the loop;
  // the arrays are changed in place through their pointers.
  const float* p = distortion_prototype27;
  const float* q = distortion_prototype8;
  float x1 = r->x1, low1 = r->low1, low2 = r->low2, peak1 = r->peak1, peak2 = r->peak2;
  float high1 = r->high1, tone_in1 = r->tone_in1, tone_out1 = r->tone_out1;
  float* h = r->drive_history;
  float* zh = r->x4_history;
  float* ut = r->x4_tail;
  float* sk = r->x8_kept;
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in a filter or a line would sound for good.
    const float x = finite_or_zero(in[i]) + kDenormalGuard;
    // The three sections run in series and share memories: low1 is the last output of the first
    // section and also the last input of the second, and peak1 links the second and third the same
    // way.
    const float y1 = first_order_output(r->voicing_low, x, x1, low1) + kDenormalGuard;
    const float y2 = second_order_output(r->voicing_peak, y1, low1, low2, peak1, peak2) + kDenormalGuard;
    const float y3 = first_order_output(r->voicing_high, y2, peak1, high1);
    // Coefficients move one step per frame, after use, so a redesign is spread over several
    // frames.
    step_first_order(r->voicing_low);
    r->voicing_peak.step();
    step_first_order(r->voicing_high);
    x1 = x;
    low2 = low1;
    low1 = y1;
    peak2 = peak1;
    peak1 = y2;
    high1 = y3;

    // 4x interpolation: phase j of the prototype over v and its history.
    const float v = y3 * drive8;
    // h[k] holds v from k + 1 frames ago, and phase j uses taps j, j + 4, j + 8 and so on: h[1]
    // meets tap 8 in phase 0 and tap 9 in phase 1.
    const float u0 = p[0] * v + p[4] * h[0] + p[8] * h[1] + p[12] * h[2] + p[16] * h[3] +
                     p[20] * h[4] + p[24] * h[5];
    const float u1 = p[1] * v + p[5] * h[0] + p[9] * h[1] + p[13] * h[2] + p[17] * h[3] +
                     p[21] * h[4] + p[25] * h[5];
    const float u2 = p[2] * v + p[6] * h[0] + p[10] * h[1] + p[14] * h[2] + p[18] * h[3] +
                     p[22] * h[4] + p[26] * h[5];
    // Phase 3 has one tap fewer, since 3 + 24 = 27 would lie past the end of the 27 taps.
    const float u3 =
        p[3] * v + p[7] * h[0] + p[11] * h[1] + p[15] * h[2] + p[19] * h[3] + p[23] * h[4];
    // Runs from the oldest entry down, so that each value is copied before it is overwritten.
    for (int k = 5; k > 0; --k)
      h[k] = h[k - 1];
    h[0] = v;

    // 2x interpolation: every 4x sample with the three before it.
    const float us[7] = {ut[0], ut[1], ut[2], u0, u1, u2, u3}; // oldest first
    float w[8];
    for (int k = 0; k < 4; ++k) {
      const float a = us[k + 3], b = us[k + 2], c = us[k + 1], d = us[k];
      // a is the newest sample. For k = 0 it is u0, and b, c and d are u3, u2 and u1 of the
      // previous frame, taken from ut.
      w[2 * k] = q[0] * a + q[2] * b + q[4] * c + q[6] * d;
      w[2 * k + 1] = q[1] * a + q[3] * b + q[5] * c + q[7] * d;
    }
    ut[0] = u1;
    ut[1] = u2;
    ut[2] = u3;

    // Shaping at the 8x rate leaves room for the harmonics it creates, which the decimators can
    // then reduce before they fold back into the audible band.
    for (float& s : w)
      s = curve<Type>(s);

    // 2:1 decimation; s[-1] = previous w7, s[-2] = w6, s[-3] = w5, s[-5] =
    // w3, s[-7] = w1, s[-9] = w7 of the frame before.
    const float m1 = sk[4], m2 = sk[3], m3 = sk[2], m5 = sk[1], m7 = sk[0], m9 = sk[5];
    // Delays count back from the newer sample of each pair: for z0 that is w[1], so w[0] has delay
    // 1, m1 delay 2 and m9 delay 10.
    const float z0 = kD0 * w[1] + kD1 * w[0] + kD2 * m1 + kD3 * m2 + kD4 * m3 + kD6 * m5 +
                     kD8 * m7 + kD10 * m9;
    const float z1 = kD0 * w[3] + kD1 * w[2] + kD2 * w[1] + kD3 * w[0] + kD4 * m1 + kD6 * m3 +
                     kD8 * m5 + kD10 * m7;
    const float z2 = kD0 * w[5] + kD1 * w[4] + kD2 * w[3] + kD3 * w[2] + kD4 * w[1] +
                     kD6 * m1 + kD8 * m3 + kD10 * m5;
    const float z3 = kD0 * w[7] + kD1 * w[6] + kD2 * w[5] + kD3 * w[4] + kD4 * w[3] +
                     kD6 * w[1] + kD8 * m1 + kD10 * m3;
    // Must come before sk[4] is replaced: it carries the last sample of the previous frame over as
    // the one that will be nine back.
    sk[5] = sk[4];
    sk[0] = w[1];
    sk[1] = w[3];
    sk[2] = w[5];
    sk[3] = w[6];
    sk[4] = w[7];

    // 4:1 decimation over the newest 27 samples of the 4x stream.
    float d = p[0] * z3 + p[1] * z2 + p[2] * z1 + p[3] * z0;
    // The four new samples and the 23 kept in zh, newest first, make up the 27 taps. Only one sum
    // per frame is needed, as the other three 4x positions are dropped.
    for (int k = 0; k < 23; ++k)
      d += p[k + 4] * zh[k];
    // Moves everything back by four places from the far end, freeing zh[0] to zh[3] for this
    // frame.
    for (int k = 22; k >= 4; --k)
      zh[k] = zh[k - 4];
    zh[0] = z3;
    zh[1] = z2;
    zh[2] = z1;
    zh[3] = z0;

    // Tone: the high shelf cuts the highs at or below 1, the low shelf the
    // lows above it; both keep gliding.
    const SmoothedBiquad& ts = r->tone.value() <= 1.0f ? r->tone_high : r->tone_low;
    // Both shelves use the same input and output memory, so changing from one to the other swaps
    // coefficients without restarting the filter.
    const float t = first_order_output(ts, d, tone_in1, tone_out1);
    step_first_order(r->tone_low);
    step_first_order(r->tone_high);
    tone_in1 = d;
    tone_out1 = t;
    out[i] = level * t;
  }
  // Without this the next block would start from old filter memories and click.
  r->x1 = x1, r->low1 = low1, r->low2 = low2, r->peak1 = peak1, r->peak2 = peak2;
  r->high1 = high1, r->tone_in1 = tone_in1, r->tone_out1 = tone_out1;
}

// tan of half the angle 2 pi f / rate rounded to a float: the tone shelves'
// bilinear constant.
double tone_tangent(double freq, double rate) {
  // Keeps the tangent away from its pole at half the rate: at the 0.45 limit the result is about
  // 6.3.
  const double highest = 0.45 * rate;
  const float angle = static_cast<float>(2.0 * M_PI * (freq > highest ? highest : freq) / rate);
  return std::tan(static_cast<double>(angle) * 0.5);
}

// The shelves get reciprocal gains: tone 2 asks for 0.5 in the lows, tone 0.5 for 0.5 in the
// highs, and at tone 1 both are flat. The tone must not be zero.
void design_tone(t_distortion* r) {
  const double g = r->tone.value();
  design_low_shelf(r->tone_low, tone_tangent(200.0, r->sample_rate), 1.0 / g);
  design_high_shelf(r->tone_high, tone_tangent(3000.0, r->sample_rate), g);
}

// The voicing row in force (positions beyond the table are held at its ends).
int voicing_index(const t_distortion* r) {
  const int type = r->distortion_type.getPosition();
  return type < 0 ? 0 : (type > 6 ? 6 : type);
}

void design_voicing(t_distortion* r) {
  const t_distortion_voicing& v = distortion_voicings[voicing_index(r)];
  const double fs = r->sample_rate;
  design_low_shelf(r->voicing_low, shelf_tangent(v.low_freq, fs), v.low_gain);
  design_gain_peak(r->voicing_peak, peak_angle(v.peak_freq, fs), v.peak_q, v.peak_gain);
  design_high_shelf(r->voicing_high, shelf_tangent(v.high_freq, fs), v.high_gain);
}

// Puts the fade at its end state for the current switch position, with no transition left to run.
void snap_fade(t_distortion* r) {
  const bool on = r->on_off.getPosition() != 0;
  r->fade.jump(on ? 1.0f : 0.0f);
  r->on = on;
  r->fading = false;
}

// A record built with everything but its parameters registered.
t_distortion* new_distortion(const char* line, bool no_preset) {
  float rate = 0.0f;
  t_distortion* r =
      new_line_object<t_distortion>(line, no_preset ? "cordwell_distortion" : "distortion", 1, 1, "distortion", &rate);
  if (!r)
    return nullptr;
  r->sample_rate = rate;
  // The on/off fade is set for 0.05 s, about 2205 frames at 44100 Hz.
  linear_ramp_init(&r->fade, 1.0f, frames_in(0.05f, r->sample_rate));
  r->on = true;
  r->fading = false;
  r->no_preset = no_preset;
  r->on_off.init(DISTORTION_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->drive.init(DISTORTION_DRIVE, 0.1f, 400.0f, 1.0f, "drive", 10);
  r->tone.init(DISTORTION_TONE, 0.316228f, 3.16228f, 1.0f, "tone", 2);
  r->level.init(DISTORTION_LEVEL, 0.0f, 2.0f, 1.0f, "level", 11);
  r->distortion_type.init(DISTORTION_TYPE, 0.0f, 6.0f, 0.0f, "distortion_type", 0);
  r->bank.init(DISTORTION_BANK, 0.0f, 4.0f, 0.0f, "bank", 0);
  for (SmoothedBiquad* s :
       {&r->voicing_low, &r->voicing_peak, &r->voicing_high, &r->tone_low, &r->tone_high})
    s->prepare(r->sample_rate, kCoefficientGlide, kCoefficientGlide);
  t_module* m = &r->module;
  module_install_slots(m, {nullptr, distortion_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           distortion_reset, distortion_changed});
  // Registration comes first; distortion_changed ignores the notice it gives, and the explicit
  // pass below does the design work with all parameters in place.
  for (Parameter* p : {static_cast<Parameter*>(&r->on_off), static_cast<Parameter*>(&r->drive),
                       static_cast<Parameter*>(&r->tone), static_cast<Parameter*>(&r->level),
                       static_cast<Parameter*>(&r->distortion_type), static_cast<Parameter*>(&r->bank)})
    module_register_parameter(m, p, 0);
  // Filters, crossfade and tone designed before the first block.
  for (int id : {DISTORTION_ON_OFF, DISTORTION_DRIVE, DISTORTION_TONE, DISTORTION_LEVEL,
                 DISTORTION_TYPE, DISTORTION_BANK})
    distortion_changed(m, id, PARAM_CHANGED_FROM_TEXT);
  return r;
}

}  // namespace

// Gives the curve for a type chosen at run time. Every type outside 1 to 5 gets curve 0, matching
// the default case in distortion_process.
float distortion_curve(int type, float x) {
  switch (type) {
  case 1: return curve<1>(x);
  case 2: return curve<2>(x);
  case 3: return curve<3>(x);
  case 4: return curve<4>(x);
  case 5: return curve<5>(x);
  default: return curve<0>(x);
  }
}

t_module* create_distortion(const char* line) {
  t_distortion* r = new_distortion(line, false);
  return r ? &r->module : nullptr;
}

// Differs from create_distortion in its name and in no_preset: choosing a type here leaves drive,
// tone and level where they are.
t_module* create_cordwell_distortion(const char* line) {
  t_distortion* r = new_distortion(line, true);
  return r ? &r->module : nullptr;
}

void distortion_process(t_module* m, int frames) {
  t_distortion* r = distortion_of(m);
  const float* in = module_input_or_silence(m, 1);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  // While a fade to off is still running, on is already false, so fading must be tested too or the
  // fade would be cut short. A level at position 0 also takes this path and gives the dry input.
  if ((!r->on && !r->fading) || r->level.getPosition() == 0) {
    if (out != in)
      std::memmove(out, in, sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  // The factor 8 makes up for the interpolators, whose phases sum to about 0.22 to 0.25 and 0.55:
  // at drive 1 a steady input reaches the curve at roughly its own size.
  const float drive8 = r->drive.value() * 8.0f;
  const float level = r->level.value();
  // Choosing the curve once per block keeps the test out of the sample loop.
  switch (voicing_index(r)) {
  case 1: run_block<1>(r, in, out, frames, drive8, level); break;
  case 2: run_block<2>(r, in, out, frames, drive8, level); break;
  case 3: run_block<3>(r, in, out, frames, drive8, level); break;
  case 4: run_block<4>(r, in, out, frames, drive8, level); break;
  case 5: run_block<5>(r, in, out, frames, drive8, level); break;
  default: run_block<0>(r, in, out, frames, drive8, level); break;
  }
  if (r->on && !r->fading)
    return;
  // Once the fade has arrived, fading is cleared: the next block is then either plain wet or a
  // plain copy.
  if (crossfade_to_dry(&r->fade, out, in, frames))
    r->fading = false;
}

// mode tells where a change came from. Settings read from text apply at once and keep their stored
// values, while a message may fade the switch or load a preset.
void distortion_changed(t_module* m, int id, int mode) {
  t_distortion* r = distortion_of(m);
  // Registration leaves the creator's state; the creator's own pass follows.
  if (mode == PARAM_CHANGED_REGISTERED)
    return;
  switch (id) {
  case DISTORTION_ON_OFF: {
    const bool on = r->on_off.getPosition() != 0;
    if (mode == PARAM_CHANGED_FROM_TEXT) {
      snap_fade(r);
    } else if (on != r->on) {
      // From wherever the fade stands, so switching back reverses it.
      fade_gain_to(&r->fade, on ? 1.0f : 0.0f);
      // on takes the new target at once, so repeating the same position does not restart the fade.
      r->on = on;
      r->fading = true;
    }
    break;
  }
  case DISTORTION_DRIVE:
    hold_in_range(r->drive);
    break;
  case DISTORTION_LEVEL:
    hold_in_range(r->level);
    break;
  case DISTORTION_TONE:
    hold_in_range(r->tone);
    // Needs the range held first, because the design divides by the tone.
    design_tone(r);
    break;
  case DISTORTION_TYPE:
  case DISTORTION_BANK: {
    design_voicing(r);
    // Stops here unless a message made the change; otherwise loading saved text would replace its
    // own drive, tone and level with the row's.
    if (mode != PARAM_CHANGED_BY_MESSAGE)
      break;
    if (!r->no_preset) {
      const t_distortion_voicing& v = distortion_voicings[voicing_index(r)];
      r->drive.setValue(v.drive);
      r->tone.setValue(v.tone);
      r->level.setValue(v.level);
    }
    // The tone may just have been replaced by the row's, so its shelves are designed again.
    design_tone(r);
    // An editor showing the three controls has to be told of values it did not set itself.
    if (!r->no_preset && m->save_flag) {
      module_gui_post_parameter_value(m->gui_writer, m, DISTORTION_DRIVE);
      module_gui_post_parameter_value(m->gui_writer, m, DISTORTION_TONE);
      module_gui_post_parameter_value(m->gui_writer, m, DISTORTION_LEVEL);
    }
    break;
  }
  default:
    break;
  }
}

// Ends a running fade at once, on the side the switch shows.
void distortion_reset(t_module* m) { snap_fade(distortion_of(m)); }
