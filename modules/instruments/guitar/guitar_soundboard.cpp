#include "modules/instruments/guitar/guitar_soundboard.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modules/instruments/creation_line.h"
#include "modules/instruments/guitar/guitar_state_lines.h"
#include "modules/instruments/guitar/string_designers.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr int kBlockLength = 1024;  // every buffer of the graph holds this many samples
constexpr float kAntiDenormal = 1e-22f;

// Line lengths in seconds at size factor 1.
const float kFirstLengths[4] = {0.0027460316f, 0.0031995466f, 0.004287982f, 0.0049455785f};
const float kKt1Lengths[4] = {0.0020204082f, 0.002201814f, 0.0025646258f, 0.0028820862f};

const float kKt1Matrix[16] = {
    -0.270948112f, 0.850902081f,  -0.423348188f, -0.152738601f,  //
    -0.274497986f, 0.248048499f,  0.826981902f,  -0.423348188f,  //
    -0.442924798f, 0.135111704f,  0.248048499f,  0.850902081f,   //
    -0.809355021f, -0.442924798f, -0.274497986f, -0.270948112f,
};
const float kKt1InputGains[4] = {0.898926795f, 1.64716029f, 0.217311904f, 0.656939328f};
const float kKt1OutputGains[4] = {0.219842255f, 0.413601071f, 0.0551127754f, 0.166030481f};

t_guitar_soundboard* board_of(t_module* module) { return reinterpret_cast<t_guitar_soundboard*>(module); }
bool is_kt1(const t_guitar_soundboard* b) { return b->variant == guitar_soundboard_variant_kt1; }

float size_factor(const t_guitar_soundboard* b) { return string_body_size_factor(b->size_index); }

void post(t_guitar_soundboard* b, int id) {
  module_gui_post_parameter_value(b->module.gui_writer, &b->module, id);
}

// A band-pass mode at W rad/s damped by sigma, scaled to its peak.
void design_mode(float* mode, double W, double sigma, double amplitude, double R, double fs) {
  const double omega = W / fs;
  // A body mode at or above half the rate (a very low rate) cannot sound:
  // its design would be unstable, so it stays silent.
  if (!(omega < 0.9 * 3.14159265358979)) {
    mode[0] = 1.0f;
    mode[1] = mode[2] = mode[3] = mode[4] = mode[5] = 0.0f;
    return;
  }
  const double alpha = sigma * std::sin(omega) / W;
  const double b0 = 0.8 * amplitude * R * std::sin(omega) / (2.0 * W * (1.0 + alpha));
  mode[0] = 1.0f;
  mode[1] = static_cast<float>(-2.0 * std::cos(omega) / (1.0 + alpha));
  mode[2] = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
  mode[3] = static_cast<float>(b0);
  mode[4] = 0.0f;
  mode[5] = static_cast<float>(-b0);
}

// One second-order section on the {a0, a1, a2, b0, b1, b2, w0, w1, w2}
// layout, the small constant keeping its recursion off denormal numbers.
inline float section2(float* f, float x) {
  f[8] = f[7];
  f[7] = f[6];
  f[6] = x - f[1] * f[7] - f[2] * f[8] + kAntiDenormal;
  return f[3] * f[6] + f[4] * f[7] + f[5] * f[8];
}

inline float section3(const float* c, float* w, float x) {
  w[3] = w[2];
  w[2] = w[1];
  w[1] = w[0];
  w[0] = x - c[5] * w[1] - c[6] * w[2] - c[7] * w[3] + kAntiDenormal;
  return c[0] * w[0] + c[1] * w[1] + c[2] * w[2] + c[3] * w[3];
}

template <bool Kt1>
void run(t_guitar_soundboard* b, int frames) {
  t_module* module = &b->module;
  float* out = module_output_buffer(module, 1);
  if (out == nullptr)
    return;
  if (frames > kBlockLength)
    frames = kBlockLength;
  const float* in[8];
  for (int i = 0; i < 8; ++i)
    in[i] = module_input_or_silence(module, i + 1);
  int read = b->read_index;
  int write[4] = {b->write_index[0], b->write_index[1], b->write_index[2], b->write_index[3]};
  for (int n = 0; n < frames; ++n) {
    // A non-finite sample kept in the lines or the body would sound for good.
    const float x = finite_or_zero(in[0][n]);
    read = (read + 1) & kSoundboardLineMask;
    float y[4];
    for (int k = 0; k < 4; ++k)
      y[k] = section3(b->loss[k], b->loss_state[k], b->lines[k][read]);
    float u = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float* row = b->matrix + 4 * k;
      const float v = b->input_gains[k] * x + (row[0] * y[0] + row[1] * y[1] + row[2] * y[2] + row[3] * y[3]);
      write[k] = (write[k] + 1) & kSoundboardLineMask;
      b->lines[k][write[k]] = v;
      if (Kt1)
        u += b->output_gains[k] * v;
      else
        u += b->output_gains[k] * (v + 0.5f * b->input_gains[k] * x);
    }
    const float h = section2(b->highpass, u);
    const float m1 = section2(b->body_1, x);
    const float m2 = section2(b->body_2, x);
    const float compensation = in[1][n] + in[2][n] + in[3][n] + in[4][n] + in[5][n] + in[6][n] + in[7][n];
    out[n] = 0.125f * (h + 4.0f * (m1 + m2) - compensation);
  }
  b->read_index = read;
  for (int k = 0; k < 4; ++k)
    b->write_index[k] = write[k];
}

// The plate decay and tone as the loss filters take them: no lower than their
// parameters' ranges. Positions keep them within the ranges, but a state
// text may store any number from 0 up, kept as it is because it is saved
// back as read. Near a decay of 0 a pass loses nothing (its gain rounds to
// 1): the plate would ring for ever, and kt1's lossless matrix could drift
// upwards with rounding. At a tone of 0 the first edition's low-pass corner
// (300 / tone Hz) is infinite and its coefficients NaN.
float plate_design_value(const GuitarExpParameter& p, float value) { return value >= p.lower ? value : p.lower; }

void commit_offset(t_guitar_soundboard* b) {
  b->body_decay.setValue(b->body_decay_real);
  b->plate_decay.setValue(b->plate_decay_real);
  b->decay_offset.setValue(0.0f);
  post(b, 3);
  post(b, 5);
  post(b, 20);
}

// Controller position for a parameter whose scale the controller inverts.
void set_inverted(Parameter& p, float position) {
  p.setPosition(guitar_inverted_position(parameter_trunc_int(position)));
}

float clamped_position(float p);

// A decay's controller position (ids 3 and 5): the first edition keeps it to
// answer with; the decay moves, and is redesigned, only when the position
// is a new one.
void decay_position(t_guitar_soundboard* b, float* kept, Parameter& decay, float position,
                    void (*redesign)(t_guitar_soundboard*)) {
  if (!is_kt1(b))
    *kept = position;
  if (guitar_inverted_position(parameter_trunc_int(position)) == decay.getPosition())
    return;
  set_inverted(decay, position);
  redesign(b);
}

void position_message(t_guitar_soundboard* b, int id, float position) {
  // A controller position lies within 0..127: beyond it the plate's loss
  // filters leave the range where they are stable.
  position = clamped_position(position);
  const bool first = !is_kt1(b);
  switch (id) {
    case 1:
      b->soundboard_size.setPosition(parameter_trunc_int(position));
      if (parameter_trunc_int(b->soundboard_size.value()) != b->size_index)
        guitar_soundboard_update(b);
      break;
    case 3:
      decay_position(b, &b->body_decay_position, b->body_decay, position, guitar_soundboard_update_body);
      break;
    case 4:
      if (first)
        b->plate_tone_position = position;
      set_inverted(b->plate_tone, position);
      guitar_soundboard_update_plate(b);
      break;
    case 5:
      decay_position(b, &b->plate_decay_position, b->plate_decay, position, guitar_soundboard_update_plate);
      break;
    case 20:
      set_inverted(b->decay_offset, position);
      // Each designer takes the effective decay it needs from the offset.
      guitar_soundboard_update_body(b);
      guitar_soundboard_update_plate(b);
      break;
    case 30:
      commit_offset(b);
      break;
    default:
      break;
  }
}

float clamped_position(float p) {
  if (!(p >= 0.0f))
    return 0.0f;
  return p > 127.0f ? 127.0f : p;
}

t_module* create(const char* line, GuitarSoundboardVariant variant) {
  float rate = 0.0f;
  t_guitar_soundboard* b =
      new_object_from_line<t_guitar_soundboard>(line, 8, 1, "guitar_soundboard", &rate);
  if (b == nullptr)
    return nullptr;
  const bool kt1 = variant == guitar_soundboard_variant_kt1;
  b->variant = variant;
  b->sample_rate = rate;
  t_module* module = &b->module;
  module->tick = guitar_soundboard_tick;
  module->process = guitar_soundboard_process;
  module->set_value = guitar_soundboard_set_value;
  module->get_value = guitar_soundboard_get_value;
  module->save = guitar_soundboard_save;
  module->load = guitar_soundboard_load;
  module->set_sample_rate = guitar_soundboard_set_sample_rate;
  module->reset = guitar_soundboard_reset;

  b->decay_offset.init(20, -32.0f, 32.0f, 0.0f, "decay_offset", 1);
  b->soundboard_size.init(1, 2, "soundboard_size", "Extra Small", "Small", "Medium", "Large", "Extra Large",
                          static_cast<const char*>(nullptr));
  b->body_decay.init(3, 2.0f, 800.0f, 50.0f, "body_decay", 1);
  b->body_tone.init(2, 0.02f, 1.05f, 0.04f, "body_tone", 1);
  b->plate_decay.init(5, 2.0f, 800.0f, 30.0f, "plate_decay", 1);
  b->plate_tone.init(4, 0.02f, kt1 ? 0.2f : 0.8f, 0.06f, "plate_tone", 1);
  guitar_direct_init(b->body_amp_1, 8080, 1.0f, "__body_amp_1");
  guitar_direct_init(b->body_amp_2, 8081, kt1 ? 1.0f : 0.7498942f, "__body_amp_2");
  b->size_index = parameter_trunc_int(b->soundboard_size.value());
  if (!kt1) {
    b->body_decay_position = b->body_decay.getPositionFloat();
    b->plate_decay_position = b->plate_decay.getPositionFloat();
    b->plate_tone_position = b->plate_tone.getPositionFloat();
  }
  for (Parameter* p : {static_cast<Parameter*>(&b->decay_offset), static_cast<Parameter*>(&b->soundboard_size),
                       static_cast<Parameter*>(&b->body_decay), static_cast<Parameter*>(&b->plate_decay),
                       static_cast<Parameter*>(&b->plate_tone), static_cast<Parameter*>(&b->body_amp_1),
                       static_cast<Parameter*>(&b->body_amp_2)})
    module_register_parameter(module, p, 0);
  guitar_soundboard_update(b);
  return module;
}

}  // namespace

void guitar_soundboard_update_plate(t_guitar_soundboard* b) {
  b->plate_decay_real = guitar_offset_value(b->plate_decay, b->decay_offset);
  const double fs = b->sample_rate;
  const float tone = plate_design_value(b->plate_tone, b->plate_tone.value());
  const float decay = plate_design_value(b->plate_decay, b->plate_decay_real);
  for (int k = 0; k < 4; ++k) {
    float* f = b->loss[k];
    const float length = static_cast<float>(b->lengths[k]);
    const double g = std::exp(-static_cast<double>(decay) * length / fs);
    if (is_kt1(b)) {
      string_shelving_loss(length * tone, static_cast<float>(g), b->sample_rate, f, f + 4);
    } else {
      // A one-pole low-pass at 300 / tone Hz with the loss of one pass.
      const double x = 1884.954 / (static_cast<double>(tone) * fs);
      f[0] = static_cast<float>(g * x / (1.0 + x));
      f[1] = f[2] = f[3] = 0.0f;
      f[4] = 1.0f;
      f[5] = static_cast<float>(-1.0 / (1.0 + x));
      f[6] = f[7] = 0.0f;
    }
  }
}

void guitar_soundboard_update_body(t_guitar_soundboard* b) {
  b->body_decay_real = guitar_offset_value(b->body_decay, b->decay_offset);
  const double fs = b->sample_rate;
  const double s = size_factor(b);
  const double tone = b->body_tone.value();
  const double R = fs / (2.0 * b->lengths[0]);
  const double w1 = 1174.9557 * s, w2 = 609.469 * s;
  const double sigma1 = b->body_decay_real + 187.0 * tone * s;
  const double sigma2 = b->body_decay_real + 97.0 * tone * s;
  const double W1 = std::sqrt(w1 * w1 + sigma1 * sigma1);
  const double W2 = std::sqrt(w2 * w2 + sigma2 * sigma2);
  design_mode(b->body_1, W1, sigma1, b->body_amp_1.getValue(), R, fs);
  // The second mode is damped like the first: sigma2 only moves its
  // natural frequency, as the instrument has always sounded.
  design_mode(b->body_2, W2, sigma1, b->body_amp_2.getValue(), R, fs);
}

void guitar_soundboard_update(t_guitar_soundboard* b) {
  const bool kt1 = is_kt1(b);
  b->size_index = parameter_trunc_int(b->soundboard_size.value());
  const double s = size_factor(b);
  const double fs = b->sample_rate;
  const float* constants = kt1 ? kKt1Lengths : kFirstLengths;
  b->read_index = 0;
  for (int k = 0; k < 4; ++k) {
    // In single precision throughout, so that 89.1 samples at the factor 1.1
    // give the 81 they are meant to.
    b->lengths[k] = parameter_trunc_int(std::floor(b->sample_rate * constants[k] / size_factor(b)));
    if (b->lengths[k] < 1)
      b->lengths[k] = 1;  // a rate too low for any line; keeps the body's R finite
    b->write_index[k] = b->lengths[k] & kSoundboardLineMask;
  }
  std::memset(b->lines, 0, sizeof b->lines);
  if (kt1) {
    std::memcpy(b->matrix, kKt1Matrix, sizeof b->matrix);
    std::memcpy(b->input_gains, kKt1InputGains, sizeof b->input_gains);
    std::memcpy(b->output_gains, kKt1OutputGains, sizeof b->output_gains);
  } else {
    for (int k = 0; k < 16; ++k)
      b->matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
    for (int k = 0; k < 4; ++k) {
      b->input_gains[k] = 1.0f;
      b->output_gains[k] = 0.25f;
    }
  }
  guitar_soundboard_update_plate(b);
  std::memset(b->loss_state, 0, sizeof b->loss_state);

  // The high-pass corner is held below half the rate, where its design
  // stays stable (a very low rate).
  double w = 1256.6371 * s / fs;
  if (!(w < 0.9 * 3.14159265358979))
    w = 0.9 * 3.14159265358979;
  const double alpha = 1.4 * std::sin(w);
  const double c = std::cos(w);
  const double b0 = (1.0 + c) / (2.0 * (1.0 + alpha));
  float* hp = b->highpass;
  hp[0] = 1.0f;
  hp[1] = static_cast<float>(-2.0 * c / (1.0 + alpha));
  hp[2] = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
  hp[3] = static_cast<float>(b0);
  hp[4] = static_cast<float>(-2.0 * b0);
  hp[5] = static_cast<float>(b0);
  hp[6] = hp[7] = hp[8] = 0.0f;

  guitar_soundboard_update_body(b);
  for (float* mode : {b->body_1, b->body_2})
    mode[6] = mode[7] = mode[8] = 0.0f;
}

t_module* create_guitar_soundboard(const char* line) { return create(line, guitar_soundboard_variant_first); }
t_module* create_guitar_soundboard_kt1(const char* line) { return create(line, guitar_soundboard_variant_kt1); }

void guitar_soundboard_tick(t_module*) {}

void guitar_soundboard_process(t_module* module, int frames) {
  t_guitar_soundboard* b = board_of(module);
  if (is_kt1(b))
    run<true>(b, frames);
  else
    run<false>(b, frames);
}

int guitar_soundboard_set_value(t_module* module, t_message* message) {
  if (module == nullptr || message == nullptr)
    return 0;
  t_guitar_soundboard* b = board_of(module);
  const int id = message->id;
  switch (message->kind) {
    case MSG_VALUE:
      // A value that is not a finite number would reach the body modes.
      if ((id == 8080 || id == 8081) && std::isfinite(message->value.f)) {
        (id == 8080 ? b->body_amp_1 : b->body_amp_2).setValue(message->value.f);
        guitar_soundboard_update_body(b);
      }
      break;
    case MSG_POSITION_INT:
    case MSG_POSITION_FLOAT:
      if (id <= 30)
        position_message(b, id, message->kind == MSG_POSITION_INT ? static_cast<float>(message->value.i)
                                                                  : message->value.f);
      break;
    default:
      // No position in other kinds: only the commit, which takes none.
      if (id == 30)
        commit_offset(b);
      module_message_release_text(message);
      break;
  }
  return 0;
}

int guitar_soundboard_get_value(t_module* module, int id, t_message* out) {
  if (module == nullptr || out == nullptr)
    return 1;
  t_guitar_soundboard* b = board_of(module);
  out->id = id;
  out->slot = module->slot_number;
  const bool first = !is_kt1(b);
  auto put_int = [out](float position) {
    out->kind = MSG_POSITION_INT;
    out->value.i = static_cast<int>(clamped_position(position));
  };
  switch (id) {
    case 1:
      put_int(static_cast<float>(b->soundboard_size.getPosition()));
      return 0;
    case 3: case 4: case 5: {
      if (first) {
        out->kind = MSG_POSITION_FLOAT;
        out->value.f = id == 3 ? b->body_decay_position : (id == 4 ? b->plate_tone_position : b->plate_decay_position);
      } else {
        const Parameter& p = id == 3 ? static_cast<const Parameter&>(b->body_decay)
                                     : (id == 4 ? static_cast<const Parameter&>(b->plate_tone) : b->plate_decay);
        put_int(127.0f - static_cast<float>(p.getPosition()));
      }
      return 0;
    }
    case 20:
      put_int(127.0f - static_cast<float>(b->decay_offset.getPosition()));
      return 0;
    case 8080: case 8081:
      out->kind = MSG_POSITION_FLOAT;
      out->value.f = (id == 8080 ? b->body_amp_1 : b->body_amp_2).getValue();
      return 0;
    default:
      return 1;
  }
}

int guitar_soundboard_save(t_module* module, std::ostream& out, const char* indent) {
  t_guitar_soundboard* b = board_of(module);
  guitar_state_line(out, indent, "decay_offset", 28, b->decay_offset.value());
  guitar_state_line(out, indent, "decay_body0", 28, b->body_decay.value());
  guitar_state_line(out, indent, "decay_body0_real", 29, b->body_decay_real);
  guitar_state_line(out, indent, "decay_plate0", 28, b->plate_decay.value());
  guitar_state_line(out, indent, "decay_plate0_real", 29, b->plate_decay_real);
  guitar_state_line(out, indent, "decay_plate", 28, b->plate_tone.value());
  guitar_state_line(out, indent, "size", 28, b->soundboard_size.value());
  return 0;
}

int guitar_soundboard_load(t_module* module, std::istream& in) {
  t_guitar_soundboard* b = board_of(module);
  std::string key, value;
  while (guitar_state_next_pair(in, key, value)) {
    float number = 0.0f;
    if (!guitar_state_number(value, &number))
      continue;
    // The decays and the tone lie on exponential scales, where a value below
    // 0 has no position: the offset, which works on positions, would turn
    // it into NaN, and the designs have no law there (the body modes and the
    // plate would grow). Such a value is not loaded.
    const bool exponential = key == "decay_body0" || key == "decay_plate" || key == "decay_plate0";
    if (exponential && number < 0.0f)
      continue;
    if (key == "decay_offset")
      b->decay_offset.setValue(number);
    else if (key == "decay_body0")
      b->body_decay.setValue(number);
    else if (key == "decay_plate")
      b->plate_tone.setValue(number > 0.2f ? 0.2f : number);  // as presets have always reloaded
    else if (key == "decay_plate0")
      b->plate_decay.setValue(number);
    else if (key == "size")
      b->soundboard_size.setValue(number);
  }
  guitar_soundboard_update(b);
  if (module->save_flag)
    for (int id : {20, 3, 5, 4, 1})
      post(b, id);
  return 0;
}

void guitar_soundboard_set_sample_rate(t_module* module, int rate) {
  // A rate that is not positive would leave every design without meaning.
  if (module != nullptr && rate > 0)
    board_of(module)->sample_rate = static_cast<float>(rate);
}

void guitar_soundboard_reset(t_module* module) { guitar_soundboard_update(board_of(module)); }
