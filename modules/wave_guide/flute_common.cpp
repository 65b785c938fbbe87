#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/flute_jet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/parameters/parameter.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/parameters/parameter_values.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/finite_state.h"
#include "modules/instruments/creation_line.h"
#include "modules/wave_guide/resonator.h"
#include "modules/wave_guide/tube.h"
#include "platform/random15.h"

namespace {

constexpr float kPositionScale = 0.007874f;  // a position to a share of its range (just under 1/127)
constexpr float kDensity = 1.2f;
constexpr float kMouthInertia = 0.0002779675f;
constexpr double kInverseContraction = 1.639344262295082;  // 1 / 0.61
constexpr float kTanhStep = 0.001f;
// Largest tables a load may ask for; a value that wants more is refused.
constexpr int kMaxTanhEntries = 1 << 22;
constexpr int kMaxJetCells = 1 << 22;

float period(const t_flute_common* c) { return 1.0f / c->sample_rate; }

// A jet delay D in samples for a distance W: floor(W / (T conv K)).
int delay_for(const t_flute_common* c, float labium_distance, float velocity) {
  const float samples = labium_distance / (period(c) * c->convection_factor * velocity);
  if (!(samples >= 0.0f) || samples > static_cast<float>(kMaxJetCells))
    return -1;
  return flute_floor_int(samples);
}

// The mouth coefficients of the record's jet geometry (everything that
// follows c_j) and the pipe-area dependent ones.
void update_mouth(t_flute_common* c) {
  const float t = period(c);
  c->inverse_cj = 1.0f / c->cj;
  c->f0 = kMouthInertia / (t * t);
  c->g0 = c->y * c->f0;
  c->e0 = (c->constriction_end_correction + c->mouth_end_correction) * kDensity / (c->cj * t);
  // The mouth's own recursion (out against its last two values) has its
  // poles inside the unit circle only while the end corrections' term
  // outweighs twice the mouth's inertia (less a half over Y), and the jet's
  // drive needs a margin beyond that: short corrections on a wide jet make
  // the mouth grow without bound. The term is held at three times the
  // inertia at least (the voicings lie far above it).
  if (!(c->e0 >= 3.0f * c->f0))
    c->e0 = 3.0f * c->f0;
  c->h0 = (c->mouth_end_correction + c->constriction_end_correction / 2.0f) * kDensity / (c->cj * t);
  c->y = c->pipe_area * kWgInverseAirImpedance;
  c->a_d = c->delta_d * kDensity / (c->cj * t);
  const float r = static_cast<float>(kInverseContraction / c->cj);
  c->vortex_base = -kJetHalfDensity * r * r;
  const float e = c->y * c->e0;
  const float q = e - c->y * c->f0;
  c->m0 = 1.0f / (q + 1.0f);
  c->o0 = q - 1.0f;
  c->t0 = e - 2.0f * c->y * c->f0;
  c->vortex = c->vortex_base * c->vortex_ampli;
}

void update_delay(t_flute_common* c) {
  c->o = c->labium_distance / (period(c) * c->convection_factor);
  const int d = delay_for(c, c->labium_distance, c->velocity_threshold);
  if (d >= 0)
    c->base_jet_delay = d < c->jet_line_length ? d : c->jet_line_length;
}

bool rebuild_jet_filter(t_flute_common* c) {
  float* table = flute_build_jet_filter_table(c);
  if (!table)
    return false;  // the old table stays
  std::free(c->jet_filter);
  c->jet_filter = table;
  return true;
}

// Channel-height dependent values and both tables.
void update_channel(t_flute_common* c) {
  c->channel_area = c->canal_height * c->jet_width;
  c->inverse_hb = 1.0f / (c->canal_height * c->b_constant);
  const float half_range = 2.0f * c->clamp_high / (c->canal_height * c->b_constant);
  int count = 0;
  if (float* table = flute_make_tanh_table(half_range, &count)) {
    std::free(c->tanh_table);
    c->tanh_table = table;
    c->tanh_count = count;
    c->tanh_half_range = half_range;
  }
  c->flow_factor = c->canal_height * c->b_constant * c->jet_width;
  rebuild_jet_filter(c);
}

// A new jet line for the convection factor, with the jet delay reset to its
// base; false (nothing changed) when the line cannot be made.
bool rebuild_jet_line(t_flute_common* c, float convection) {
  const float t = period(c);
  const float cells = c->w_max / (t * c->bin_velocity * convection);
  if (!(cells >= 2.0f) || cells > static_cast<float>(kMaxJetCells))
    return false;
  t_chained_list_float* line = create_chained_list_float(flute_floor_int(cells));
  if (!line)
    return false;
  free_chained_list_float(c->jet_line);
  c->jet_line = line;
  c->jet_line_length = line->count;
  c->convection_factor = convection;
  int d = flute_floor_int(c->labium_distance / (t * c->bin_velocity * convection));
  if (d > line->count)
    d = line->count;
  c->base_jet_delay = c->jet_delay = d;
  c->jet_write = line->first;
  c->jet_read = &line->first[d >= 2 ? d - 1 : 0];
  return true;
}

float clamp_position(float v) { return v < 0.0f ? 0.0f : v > 127.0f ? 127.0f : v; }

int truncate(float v) { return parameter_trunc_int(v); }

}  // namespace

// --- creation ----------------------------------------------------------------------

t_module* flute_create(const char* line, const t_flute_model& model) {
  float rate = 0.0f;
  int block = 0;
  char name[kInstanceNameMax + 1];
  if (!read_rate_block_name(line, &rate, &block, name) || rate > kFluteMaxRate)
    return nullptr;
  t_module* module = new_module_record(sizeof(t_flute_record), 3, 1, model.type_id, name, nullptr,
                                       free_flute_resonator);
  if (!module)
    return nullptr;
  module->process = model.process;
  module->set_value = flute_set_value;
  module->get_value = flute_get_value;
  module->save = flute_save;
  module->load = flute_load;
  t_flute_common* c = flute_common_of(module);
  flute_set_defaults(c, *model.defaults, rate, block);

  char resonator_line[96];
  std::snprintf(resonator_line, sizeof resonator_line, "%.9g %d 1 1 %s", static_cast<double>(rate), block,
                model.type_id);
  c->resonator = create_resonator_module(resonator_line);
  bool built = c->resonator != nullptr;
  if (built) {
    c->network = wg_network_of(c->resonator);
    c->network->note_mode = model.note_mode;
    built = model.build_pipes(c->network) && flute_build_common(c, model.organ);
  }
  if (built) {
    model.init(c);
    c->input_cursors = static_cast<const float**>(std::calloc(3, sizeof(float*)));
    c->output_cursors = static_cast<float**>(std::calloc(1, sizeof(float*)));
    built = c->input_cursors && c->output_cursors;
  }
  if (!built) {
    module_free_tree(module);
    return nullptr;
  }
  return module;
}

void flute_set_defaults(t_flute_common* c, const JetDefaults& d, float rate, int block) {
  c->block_size = block;
  c->input_count = 3;
  c->output_count = 1;
  c->current_bin = -1;
  c->bins = kJetFilterBins;
  c->rows = kJetFilterRows;
  c->sample_rate = rate;
  c->canal_length = d.canal_length;
  c->canal_length_range = d.canal_length_range;
  c->canal_length_offset = d.canal_length_offset;
  c->canal_height = d.canal_height;
  c->delta_d = d.delta_d;
  c->delta_d_range = d.delta_d_range;
  c->labium_distance = d.labium_distance;
  c->w_min = kJetWMin;
  c->w_max = kJetWMax;
  c->w_step = kJetWStep;
  c->jet_width = d.jet_width;
  c->jet_width_max = d.jet_width_max;
  c->jet_width_min = d.jet_width_min;
  c->cj = c->jet_width * c->labium_distance;
  c->constriction_end_correction = d.constriction_end_correction;
  c->mouth_end_correction = d.mouth_end_correction;
  c->labium_position = d.labium_position;
  c->labium_range = d.labium_range;
  c->velocity_threshold = 1.0f;
  c->convection_factor = d.convection_factor;
  c->jet_ampli_cst = d.jet_ampli_cst;
  c->jet_ampli_cst_max = d.jet_ampli_cst_max;
  c->b_constant = d.b_constant;
  c->vortex_ampli = d.vortex_ampli;
  c->vortex_ampli_max = d.vortex_ampli_max;
  c->noise_ampli = d.noise_ampli;
  c->noise_ampli_max = d.noise_ampli_max;
  c->noise_scale = 0.036f;
  c->noise_unit = 2.0f / 32767.0f;
  c->bin_velocity = 1.0f;
  c->st_max_noise = d.st_max_noise;
  c->bins_per_velocity = 1.0f;
  c->tanh_index_scale = 999.99994f;
  c->delta_jet_filter = 1.0f;
}

bool flute_build_common(t_flute_common* c, bool organ) {
  const float t = period(c);
  c->jet_filter = flute_build_jet_filter_table(c);
  if (!c->jet_filter)
    return false;
  const float cells = c->w_max / (c->bin_velocity * c->convection_factor * t);
  if (!(cells >= 2.0f) || cells > static_cast<float>(kMaxJetCells))
    return false;
  c->jet_line = create_chained_list_float(flute_floor_int(cells));
  if (!c->jet_line)
    return false;
  c->jet_line_length = c->jet_line->count;
  c->jet_write = c->jet_line->first;
  if (organ) {
    c->base_jet_delay = c->jet_delay = c->jet_line_length;
    c->jet_read = c->jet_line->left_read;  // the last cell
  } else {
    int d = flute_floor_int(c->labium_distance / (t * c->convection_factor * c->bin_velocity));
    if (d > c->jet_line_length)
      d = c->jet_line_length;
    c->base_jet_delay = c->jet_delay = d;
    c->jet_read = &c->jet_line->first[d >= 2 ? d - 1 : 0];
  }
  c->noise_gain = c->noise_ampli * c->noise_scale;
  c->noise_frequency_factor = c->st_max_noise * 6.2831855f * t / c->canal_height;
  c->clamp_low = -2.0f * c->canal_height;
  c->clamp_high = 2.0f * c->canal_height;
  c->channel_area = c->jet_width * c->canal_height;
  c->inverse_hb = 1.0f / (c->canal_height * c->b_constant);
  c->flow_factor = c->jet_width * c->canal_height * c->b_constant;
  c->b_l = t / (kDensity * c->canal_length);
  c->o = c->labium_distance / (c->convection_factor * t);
  c->tanh_half_range = 4.0f / c->b_constant;
  c->tanh_table = flute_make_tanh_table(c->tanh_half_range, &c->tanh_count);
  if (!c->tanh_table)
    return false;
  update_mouth(c);

  c->controls = static_cast<t_flute_control*>(std::calloc(kWgNoteCount, sizeof(t_flute_control)));
  if (!c->controls)
    return false;
  for (int i = 0; i < kWgNoteCount; ++i) {
    t_flute_control* e = &c->controls[i];
    e->note = i + 1;
    e->reserved = 16;
    e->delta_d = c->delta_d;
    e->pressure_scale = 500.0f;
    e->output_gain = 0.002f;
    e->jet_width = c->jet_width;
    e->labium_distance = c->labium_distance;
    e->pipe_area = c->pipe_area;
    flute_update_segment(c, e);
  }
  return true;
}

void flute_update_segment(t_flute_common* c, t_flute_control* e) {
  const float t = period(c);
  const float cj = e->jet_width * e->labium_distance;
  const int d = delay_for(c, e->labium_distance, c->velocity_threshold);
  e->delay_count = d < 0 ? 0 : d < c->jet_line_length ? d : c->jet_line_length;
  e->flow_factor = e->jet_width * c->canal_height * c->b_constant;
  e->inverse_cj = 1.0f / cj;
  e->channel_area = e->jet_width * c->canal_height;
  e->y = e->pipe_area * kWgInverseAirImpedance;
  const float f0 = kMouthInertia / (t * t);
  e->f0_y = f0 * e->y;
  const float e0 = (c->constriction_end_correction + c->mouth_end_correction) * kDensity / (cj * t);
  e->h0 = (c->mouth_end_correction + c->constriction_end_correction / 2.0f) * kDensity / (cj * t);
  e->a_d = e->delta_d * kDensity / (t * cj);
  const float r = static_cast<float>(kInverseContraction / cj);
  e->vortex_base = -kJetHalfDensity * r * r;
  e->vortex = e->vortex_base * c->vortex_ampli;
  e->m0 = 1.0f / (e->y * e0 - e->f0_y + 1.0f);
  e->o0 = e->y * e0 - e->f0_y - 1.0f;
  e->t0 = e->y * e0 - 2.0f * e->f0_y;
}

void flute_set_pipe_area(t_flute_common* c, float area) {
  c->pipe_area = area;
  c->y = area * kWgInverseAirImpedance;
  c->g0 = c->y * c->f0;
  c->m0 = 1.0f / (c->y * c->e0 - c->g0 + 1.0f);
  c->o0 = c->y * c->e0 - c->g0 - 1.0f;
  c->t0 = c->y * c->e0 - 2.0f * c->g0;
}

float flute_jet_polynomial(float x) {
  const double v = x;
  const double p = 7136.104 * v * v - 4.493489 * v + 0.1327693 + 89756848.0 * std::pow(v, 4) -
                   1193635.5 * std::pow(v, 3) + 45987020800.0 * std::pow(v, 6) - 3251015424.0 * std::pow(v, 5);
  return static_cast<float>(p);
}

float* flute_build_jet_filter_table(const t_flute_common* c) {
  const size_t size = static_cast<size_t>(kJetFilterRows) * kJetFilterBins * 3;
  auto* table = static_cast<float*>(std::malloc(size * sizeof(float)));
  if (!table)
    return nullptr;
  const float t = 1.0f / c->sample_rate;
  const float hb = c->canal_height * c->b_constant;
  for (int row = 0; row < kJetFilterRows; ++row) {
    // The first row is designed for the shortest distance; every other row
    // uses one design for all distances.
    const float x = row == 0 ? 0.001f : 0.0041f;
    const double lambda = row == 0 ? 4.429069391124061 : 5.643305508502295;
    const float cw = flute_jet_polynomial(x) / hb;
    for (int k = 0; k < kJetFilterBins; ++k) {
      const float g = cw * static_cast<float>(k + 1);
      const float u = static_cast<float>(2.0 * std::tan(static_cast<double>(g) * t / 2.0));
      const float z = 1.0f / (u * u + 2.0f * u + 4.0f);
      float* bin = &table[(static_cast<size_t>(row) * kJetFilterBins + k) * 3];
      bin[0] = static_cast<float>(2.0 * u * z * std::fabs((1.0 - lambda) / g));
      bin[1] = z * (2.0f * u * u - 8.0f);
      bin[2] = z * (u * u + 4.0f - 2.0f * u);
    }
  }
  return table;
}

float* flute_make_tanh_table(float half_range, int* count) {
  const float entries = half_range * 1999.9999f + 1.0f;
  if (!(entries >= 2.0f) || entries > static_cast<float>(kMaxTanhEntries))
    return nullptr;
  const int n = static_cast<int>(entries);
  auto* table = static_cast<float*>(std::malloc(static_cast<size_t>(n) * sizeof(float)));
  if (!table)
    return nullptr;
  float x = -half_range;
  for (int i = 0; i < n; ++i) {
    table[i] = std::tanh(x);
    x += kTanhStep;
  }
  *count = n;
  return table;
}

int flute_jet_row(const t_flute_common* c, float labium_distance) {
  const float r = std::floor((labium_distance - c->w_min) / c->w_step);
  if (!(r >= 0.0f))
    return 0;
  return r > static_cast<float>(kJetFilterRows - 1) ? kJetFilterRows - 1 : static_cast<int>(r);
}

int flute_note_for_pitch(float pitch, int current) {
  const double v = 12.0 * static_cast<double>(pitch) + 60.5;
  if (std::isnan(v))
    return current;
  if (v < 1.0)
    return 1;
  if (v >= 128.0)
    return 128;
  return static_cast<int>(v);
}

// --- values ------------------------------------------------------------------------

int flute_set_value(t_module* module, t_message* message) {
  float v;
  if (!module || !message || !wg_message_position(message, &v))
    return 0;
  t_flute_common* c = flute_common_of(module);
  const int id = message->id;
  if (id == 0) {
    if (v > 0.0f)
      c->sample_rate = v;
    return 0;
  }
  // Positions beyond the controller range would leave the tables.
  v = clamp_position(v);
  switch (id) {
    case 1:
      c->vortex_ampli = v * c->vortex_ampli_max * kPositionScale;
      c->vortex = c->vortex_ampli * c->vortex_base;
      break;
    case 2:
      c->noise_ampli = v * c->noise_ampli_max * kPositionScale;
      c->noise_gain = c->noise_ampli * c->noise_scale;
      break;
    case 3:
      c->canal_length = (v + 1.0f) * c->canal_length_range * kPositionScale + c->canal_length_offset;
      c->b_l = 0.8333333f / (c->canal_length * c->sample_rate);
      break;
    case 4:
      c->labium_position = c->labium_range * (v - 64.0f) / 64.0f;
      break;
    case 7:
      c->delta_d = (v + 1.0f) * c->delta_d_range * kPositionScale;
      c->a_d = c->delta_d * kDensity / (period(c) * c->cj);
      break;
    case 9:
      if (v != 0.0f)
        c->jet_width = c->jet_width_min + v * (c->jet_width_max - c->jet_width_min) * kPositionScale;
      c->cj = c->jet_width * c->labium_distance;
      c->channel_area = c->jet_width * c->canal_height;
      c->flow_factor = c->jet_width * c->canal_height * c->b_constant;
      update_mouth(c);
      break;
    case 11:
      c->jet_ampli_cst = c->jet_ampli_cst_max * kPositionScale * (v + 1.0f);
      break;
    case 12:
      c->labium_distance = c->w_min + v * (c->w_max - c->w_min) * kPositionScale;
      update_delay(c);
      c->cj = c->jet_width * c->labium_distance;
      update_mouth(c);
      break;
    default:
      break;
  }
  return 0;
}

int flute_get_value(t_module* module, int id, t_message* out) {
  if (!module || !out)
    return 1;
  const t_flute_common* c = flute_common_of(module);
  out->kind = MSG_POSITION_INT;
  out->id = id;
  out->slot = module->slot_number;
  out->value.i = 0;
  switch (id) {
    case 1: out->value.i = truncate(c->vortex_ampli / c->vortex_ampli_max * 127.0f); return 0;
    case 2: out->value.i = truncate(c->noise_ampli / c->noise_ampli_max * 127.0f); return 0;
    case 3: out->value.i = truncate(c->canal_length / c->canal_length_range * 127.0f); return 0;
    case 4:
      // Summed in 64 bits and saturated: a loaded position may truncate to
      // the int limits.
      out->value.i =
          ParameterIntValue::saturate(static_cast<int64_t>(truncate(c->labium_position / c->labium_range * 64.0f)) + 63);
      return 0;
    case 7: out->value.i = truncate(c->delta_d / c->delta_d_range * 127.0f); return 0;
    case 9:
      out->value.i = truncate((c->jet_width - c->jet_width_min) / (c->jet_width_max - c->jet_width_min) * 127.0f);
      return 0;
    case 11: out->value.i = truncate(c->jet_ampli_cst / c->jet_ampli_cst_max * 127.0f); return 0;
    case 12:
      out->value.i = truncate((c->labium_distance - c->w_min) / (c->w_max - c->w_min) * 127.0f);
      return 0;
    case 13:
    case 14: return 0;
    default: return 1;
  }
}

// --- state text --------------------------------------------------------------------

namespace {

enum StateKey {
  KEY_CANAL_LENGTH, KEY_CANAL_HEIGHT, KEY_DELTA_D, KEY_FLUE_LABIUM_DIST, KEY_JET_WIDTH,
  KEY_CONSTRICTION, KEY_MOUTH, KEY_LABIUM_POSITION, KEY_CONVECTION, KEY_JET_AMPLI,
  KEY_B_CONSTANT, KEY_VORTEX, KEY_NOISE, KEY_ST_MAX_NOISE, KEY_DELTA_JET_FILTER, KEY_COUNT
};

const char* const kKeys[KEY_COUNT] = {
    "canal_length", "canal_height", "delta_d", "flue_labium_dist", "jet_width",
    "constriction_end_correction", "mouth_end_correction", "labium_position", "convection_factor",
    "jet_ampli_cst", "b_constant", "vortex_ampli", "noise_ampli", "St_max_noise", "delta_jet_filter"};

float* key_field(t_flute_common* c, int key) {
  switch (key) {
    case KEY_CANAL_LENGTH: return &c->canal_length;
    case KEY_CANAL_HEIGHT: return &c->canal_height;
    case KEY_DELTA_D: return &c->delta_d;
    case KEY_FLUE_LABIUM_DIST: return &c->labium_distance;
    case KEY_JET_WIDTH: return &c->jet_width;
    case KEY_CONSTRICTION: return &c->constriction_end_correction;
    case KEY_MOUTH: return &c->mouth_end_correction;
    case KEY_LABIUM_POSITION: return &c->labium_position;
    case KEY_CONVECTION: return &c->convection_factor;
    case KEY_JET_AMPLI: return &c->jet_ampli_cst;
    case KEY_B_CONSTANT: return &c->b_constant;
    case KEY_VORTEX: return &c->vortex_ampli;
    case KEY_NOISE: return &c->noise_ampli;
    case KEY_ST_MAX_NOISE: return &c->st_max_noise;
    default: return &c->delta_jet_filter;
  }
}

float hold(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

// A loaded value held to where its law is defined and the jet stays finite
// (values the messages can give and the defaults are all inside, so saved
// texts load as they were).
float held_value(const t_flute_common* c, int key, float v) {
  switch (key) {
    // The canal's inertia: below the messages' shortest canal (the
    // offset) the channel's flow, stepped once a sample, overshoots and
    // grows without bound.
    case KEY_CANAL_LENGTH: return v < c->canal_length_offset ? c->canal_length_offset : v;
    // The filter table has rows for W min .. W max only.
    case KEY_FLUE_LABIUM_DIST: return hold(v, c->w_min, c->w_max);
    // The channel height divides the jet's deflection and the noise's
    // frequency: not positive, the tanh table and the noise filter have no
    // design; beyond 0.1 .. 3 mm the channel's flow (h b x jet width)
    // overruns the mouth.
    case KEY_CANAL_HEIGHT: return hold(v, 1e-4f, 3e-3f);
    // The jet width's message range; beyond it the channel's flow and the
    // mouth's coefficients (1 / c_j) leave the stable range.
    case KEY_JET_WIDTH: return hold(v, c->jet_width_min, c->jet_width_max);
    // End corrections are lengths of a few millimetres: a negative one
    // turns the mouth's inertia round (the mouth grows without bound) and a
    // huge one overflows its coefficients.
    case KEY_CONSTRICTION:
    case KEY_MOUTH: return hold(v, 0.0f, 1.0f);
    // The jet's profile constant sets 1 / (h b) and the filter's
    // frequencies: negative or tiny, they leave their tables and designs;
    // large, the channel's flow overruns the mouth.
    case KEY_B_CONSTANT: return hold(v, 0.1f, 1.0f);
    // The messages' ranges (0 .. the maximum): a negative vortex loss feeds
    // the mouth instead of damping it, and larger losses or noise overflow
    // the mouth's square terms.
    case KEY_VORTEX: return hold(v, 0.0f, c->vortex_ampli_max);
    case KEY_NOISE: return hold(v, 0.0f, c->noise_ampli_max);
    // The Strouhal number places the noise band: below 0 its filter's poles
    // leave the unit circle; beyond 100 the band's design overflows.
    case KEY_ST_MAX_NOISE: return hold(v, 0.0f, 100.0f);
    default: return v;
  }
}

// A loaded value for a key, with what follows from it.
void load_key(t_flute_common* c, int key, float value) {
  value = held_value(c, key, value);
  float* field = key_field(c, key);
  if (!(std::fabs(*field / value - 1.0f) > 1e-5f))
    return;
  if (key == KEY_CONVECTION) {
    // The jet line is rebuilt first: a factor it cannot be made for is
    // refused and the old line and factor stay.
    if (!rebuild_jet_line(c, value))
      return;
    rebuild_jet_filter(c);
    c->o = c->labium_distance / (period(c) * c->convection_factor);
    return;
  }
  *field = value;
  const float t = period(c);
  switch (key) {
    case KEY_B_CONSTANT:
      update_channel(c);
      break;
    case KEY_DELTA_D:
      c->a_d = c->delta_d * kDensity / (c->cj * t);
      break;
    case KEY_VORTEX:
      c->vortex = c->vortex_base * c->vortex_ampli;
      break;
    case KEY_NOISE:
      c->noise_gain = c->noise_ampli * c->noise_scale;
      break;
    case KEY_ST_MAX_NOISE:
      c->noise_frequency_factor = c->st_max_noise * 6.2831855f * t / c->canal_height;
      break;
    case KEY_CANAL_LENGTH:
      c->b_l = 0.8333333f / (c->canal_length * c->sample_rate);
      break;
    case KEY_CANAL_HEIGHT:
      c->noise_frequency_factor = c->st_max_noise * 6.2831855f * t / c->canal_height;
      c->labium_range = c->canal_height / 2.0f;
      update_channel(c);
      break;
    case KEY_FLUE_LABIUM_DIST:
      c->cj = c->labium_distance * c->jet_width;
      update_mouth(c);
      update_delay(c);
      break;
    case KEY_JET_WIDTH:
      c->cj = c->labium_distance * c->jet_width;
      update_channel(c);
      update_mouth(c);
      break;
    case KEY_CONSTRICTION:
    case KEY_MOUTH:
      update_mouth(c);
      break;
    case KEY_DELTA_JET_FILTER:
      rebuild_jet_filter(c);
      break;
    default:
      break;  // labium_position, jet_ampli_cst: used as they are
  }
}

}  // namespace

int flute_save(t_module* module, std::ostream& out, const char* indent) {
  t_flute_common* c = flute_common_of(module);
  std::string text;
  for (int key = 0; key < KEY_COUNT; ++key)
    wg_append_state_line(text, indent, kKeys[key], *key_field(c, key));
  out << text;
  return 0;
}

namespace {

void load_pair(t_module* module, const std::string& key, float v) {
  if (v == 0.0f)
    return;  // 0 leaves the field as it is
  for (int k = 0; k < KEY_COUNT; ++k) {
    if (key == kKeys[k]) {
      load_key(flute_common_of(module), k, v);
      return;
    }
  }
}

}  // namespace

int flute_load(t_module* module, std::istream& in) {
  wg_load_float_pairs(in, load_pair, module);
  if (module->save_flag) {
    for (int id : {1, 2, 3, 4, 7, 11, 13, 14, 12, 9})
      module_gui_post_parameter_value(module->gui_writer, module, id);
  }
  return 0;
}

void free_flute_resonator(t_module* module) {
  t_flute_common* c = flute_common_of(module);
  std::free(c->controls);
  free_chained_list_float(c->jet_line);
  std::free(c->jet_filter);
  std::free(c->input_cursors);
  std::free(c->output_cursors);
  std::free(c->tanh_table);
  if (c->resonator)
    module_free_tree(c->resonator);
  c->controls = nullptr;
  c->jet_line = nullptr;
  c->jet_filter = nullptr;
  c->input_cursors = nullptr;
  c->output_cursors = nullptr;
  c->tanh_table = nullptr;
  c->resonator = nullptr;
  c->network = nullptr;
}

// --- the drive ---------------------------------------------------------------------

t_jet_block flute_block_start(t_flute_common* c, const float* gate) {
  t_jet_block b;
  c->jet_row = flute_jet_row(c, c->labium_distance);
  const float d = c->v1 * c->noise_frequency_factor;
  const float e = 1.0f / (d * d + 2.0f * d + 4.0f);
  b.hn = e * d * 2.0f * c->noise_gain;
  b.in = e * (2.0f * d * d - 8.0f);
  b.jn = e * (d * d + 4.0f - 2.0f * d);
  b.gate_open = gate && gate[0] != 0.0f;
  return b;
}

t_flute_block flute_block_begin(t_module* module, int frames) {
  constexpr int kBlockLength = 1024;  // every buffer of the graph holds this many samples
  t_flute_common* c = flute_common_of(module);
  for (int i = 0; i < 3; ++i)
    c->input_cursors[i] = module_input_or_silence(module, i + 1);
  c->output_cursors[0] = module_output_buffer(module, 1);
  t_flute_block b;
  b.frames = frames > kBlockLength ? kBlockLength : frames;
  b.gate = c->input_cursors[0];
  b.pressure = c->input_cursors[1];
  b.pitch = c->input_cursors[2];
  b.out = c->output_cursors[0];
  b.jet = flute_block_start(c, b.gate);
  return b;
}


namespace {

void silence_line(t_chained_list_float* line) {
  if (line)
    for (int i = 0; i < line->count; ++i)
      line->first[i].value = 0.0f;
}

}  // namespace

void flute_silence(t_flute_common* c) {
  c->v1 = c->v2 = c->mouth_pressure = 0.0f;
  c->x = c->x1 = c->q = c->q1 = 0.0f;
  c->p_in1 = c->p_in2 = c->p_out1 = c->p_out2 = 0.0f;
  c->u1 = c->u2 = c->u_m = 0.0f;
  for (float& s : c->noise_state)
    s = 0.0f;
  silence_line(c->jet_line);
  t_wg_network* n = c->network;
  if (!n)
    return;
  for (int i = 0; i < n->cylinder_count; ++i) {
    silence_line(n->cylinders[i].line);
    silence_line(n->cylinders[i].open_line);
    silence_line(n->cylinders[i].closed_line);
  }
  for (int i = 0; i < n->node_count; ++i)
    n->nodes[i].input = n->nodes[i].open_previous_input = n->nodes[i].open_previous_output = 0.0f;
  for (int i = 0; i < n->termination_count; ++i)
    n->terminations[i].previous_input = n->terminations[i].previous_output = 0.0f;
}

void flute_block_end(t_flute_common* c, float* out, int frames) {
  // Settings each within its range can still, all together at their far
  // ends, drive the mouth past every number within a block: those frames
  // are silent rather than not a number (the history starts again below).
  if (out)
    zero_non_finite_samples(out, frames);
  // Once the mouth's history is not a number (or infinite) every later
  // sample is made from it and the pipe would never sound again: the jet,
  // the mouth and the pipes start again from silence. One test a block.
  const float* ns = c->noise_state;
  if (std::isfinite(c->v1) && std::isfinite(c->v2) && std::isfinite(c->mouth_pressure) && std::isfinite(c->x) &&
      std::isfinite(c->x1) && std::isfinite(c->q) && std::isfinite(c->q1) && std::isfinite(c->p_in1) &&
      std::isfinite(c->p_in2) && std::isfinite(c->p_out1) && std::isfinite(c->p_out2) && std::isfinite(c->u1) &&
      std::isfinite(c->u2) && std::isfinite(c->u_m) && std::isfinite(ns[0]) && std::isfinite(ns[1]) &&
      std::isfinite(ns[2]) && std::isfinite(ns[3]))
    return;
  flute_silence(c);
}

float flute_jet_sample(t_flute_common* c, const t_jet_block& block, float pressure, float bore_in,
                       float reflection, float gain, bool may_grow, bool* grew, float* p_out) {
  KvfRandDraws draws;
  return flute_jet_step(*c, *c, block, pressure, bore_in, reflection, gain, may_grow, grew, p_out, draws);
}
