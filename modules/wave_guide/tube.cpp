/*
 * Holds the single-tube module and the parts shared by the waveguide modules: record creation, the
 * damping parameter with its save and load, the release of a network and the sample loop. A
 * creator checks its line, gets a record from wg_new_module, fills the network and allocates the
 * cursor arrays. Those arrays must exist before processing, since wg_run_network writes their
 * first entries without a check. Messages and loaded text meet in one field, the network's
 * damping, which the loop copies at the start of a block.
 */
#include "modules/wave_guide/tube.h"

#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/parameters/parameter.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/state_keys.h"
#include "modules/wave_guide/tube_network.h"
#include "platform/locale_numbers.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr unsigned kWordMax = 127;

}  // namespace

// --- shared callbacks --------------------------------------------------------------

float waveguide_damping_for_position(float position) {
  // The factor is pi / 127, so 0 .. 127 sweeps half a cosine period: position 0 gives 0, 64 gives
  // about 0.711 and 127 about 0.9999. Finite positions outside that range fold back into it, 200
  // giving the same damping as 54.
  const double c = std::cos(static_cast<double>(position) * 0.024736950028266088);
  return static_cast<float>(std::sqrt((1.0 - c) * static_cast<double>(0.4999f)));
}

int waveguide_position_for_damping(float damping) {
  // The inverse of the law above for the dampings it gives (q in -1 .. 1);
  // a loaded damping beyond them reads as the nearest end.
  float q = 1.0f - 2.0f * damping * damping;
  q = q < -1.0f ? -1.0f : (q > 1.0f ? 1.0f : q);
  // The factor is 127 / pi: a damping of 0.5 gives q = 0.5, an angle of about 1.047 and so
  // position 42.
  return parameter_trunc_int(std::acos(static_cast<double>(q)) * 40.42535554534142);
}

bool wg_message_position(const t_message* message, float* position) {
  if (message->kind == MSG_POSITION_INT)
    *position = static_cast<float>(message->value.i);
  else if (message->kind == MSG_POSITION_FLOAT)
    *position = message->value.f;
  else
    return false;  // no position in this kind
  // A non-finite float has already been written to *position when it is refused here, so callers
  // must go by the result.
  return std::isfinite(*position);
}

int waveguide_set_value(t_module* module, t_message* message) {
  float v;
  if (!module || !message || !wg_message_position(message, &v))
    return 0;
  t_wg_network* network = wg_network_of(module);
  // The position needs no clamp because the law itself bounds the damping. A new rate changes only
  // the field; delay lines already built keep their cell counts.
  if (message->id == 1)
    network->damping = waveguide_damping_for_position(v);
  else if (message->id == 0 && v > 0.0f)
    network->sample_rate = v;
  return 0;
}

int waveguide_get_value(t_module* module, int id, t_message* out) {
  if (!module || !out)
    return 1;
  // The reply is addressed before the id is checked, so an unknown id still leaves a complete
  // message with value 0 beside the failure result 1.
  out->kind = MSG_POSITION_INT;
  out->id = id;
  out->slot = module->slot_number;
  if (id == 1) {
    out->value.i = waveguide_position_for_damping(wg_network_of(module)->damping);
    return 0;
  }
  out->value.i = 0;
  return 1;
}

void wg_append_state_line(std::string& text, const char* indent, const char* key, float value) {
  char number[32];
  kvf_format_float(number, sizeof number, value);
  // A null indent counts as empty; the blank after it is written either way.
  text += indent ? indent : "";
  text += ' ';
  text += key;
  text += ' ';
  text += number;
  text += '\n';
}

int waveguide_save(t_module* module, std::ostream& out, const char* indent) {
  std::string line;
  // Stores the coefficient and not the 0 .. 127 position, so saving does not round it to a whole
  // step.
  wg_append_state_line(line, indent, "damping_coef", wg_network_of(module)->damping);
  out << line;
  return 0;
}

void wg_load_float_pairs(std::istream& in, void (*apply)(t_module* module, const std::string& key, float value),
                         t_module* module) {
  // Words live in this call's own strings: loads of several engines may run
  // at the same time.
  std::string key, value;
  while (state_next_bounded_pair(in, key, value, kWordMax)) {
    const float v = static_cast<float>(parameter_text_number(value));
    if (std::isfinite(v))
      apply(module, key, v);
  }
}

namespace {

void load_damping(t_module* module, const std::string& key, float v) {
  if (key != "damping_coef")
    return;
  t_wg_network* network = wg_network_of(module);
  // Every section multiplies its waves by the damping at each pass: a
  // value below 0 or above 1 made the networks grow until they were not
  // a number. Held to 0 .. 1 (1, lossless sections, is a value a text may
  // rely on; the messages' law gives 0 .. 0.9999).
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  // Values that differ only by the text's rounding keep the current one.
  if (std::fabs(network->damping / v - 1.0f) > 1e-5f)
    network->damping = v;
}

}  // namespace

int waveguide_load(t_module* module, std::istream& in) {
  wg_load_float_pairs(in, load_damping, module);
  // Must follow the reading of the pairs, or parameter 1 would still stand for the old damping.
  if (module->save_flag)
    module_gui_post_parameter_value(module->gui_writer, module, 1);
  return 0;
}

void waveguide_free(t_module* module) {
  t_wg_network* network = wg_network_of(module);
  resonator_free_elements(network);
  // Only the arrays belong to the network; the sample buffers they point to come from the module's
  // ports.
  std::free(network->input_cursors);
  std::free(network->output_cursors);
  network->input_cursors = nullptr;
  network->output_cursors = nullptr;
}

bool wg_alloc_sample_cursors(t_wg_network* network, int inputs, int outputs) {
  // At least one entry is requested, since calloc of zero items may return null and would pass for
  // a lack of memory. If just one array is obtained, it stays in the network for waveguide_free.
  network->input_cursors = static_cast<const float**>(std::calloc(inputs > 0 ? inputs : 1, sizeof(float*)));
  network->output_cursors = static_cast<float**>(std::calloc(outputs > 0 ? outputs : 1, sizeof(float*)));
  return network->input_cursors && network->output_cursors;
}

t_wg_module* wg_new_module(const char* type_id, const char* name, float rate, int block, int inputs,
                           int outputs) {
  t_module* module = new_module_record(sizeof(t_wg_module), inputs, outputs, type_id, name, nullptr,
                                       waveguide_free);
  if (!module)
    return nullptr;
  module->set_value = waveguide_set_value;
  module->get_value = waveguide_get_value;
  module->save = waveguide_save;
  module->load = waveguide_load;
  // The cast relies on the header being the first member of t_wg_module and on the full record
  // size requested above. The process callback, element tables and cursor arrays are left to the
  // creator.
  t_wg_module* record = reinterpret_cast<t_wg_module*>(module);
  record->network.sample_rate = rate;
  record->network.block_size = block;
  return record;
}

// --- tube ---------------------------------------------------------------------------

t_module* create_tube(const char* line) {
  CreationLineReader reader(line);
  float rate = 0.0f, radius = 0.0f, length = 0.0f;
  int block = 0, ending = 0;
  char name[64];
  if (!reader.read_float(&rate) || !reader.read_int(&block) || !reader.read_float(&radius) ||
      !reader.read_float(&length) || !reader.read_int(&ending) || !reader.read_word(name, sizeof name))
    return nullptr;
  if (!wg_valid_rate(rate) || !wg_valid_size(radius) || !wg_valid_size(length))
    return nullptr;
  t_wg_module* record = wg_new_module("tube", name, rate, block, 1, 1);
  if (!record)
    return nullptr;
  record->module.process = tube_process;
  t_wg_network* n = &record->network;
  // The order matters: the termination, input and output find their tube by name, so the cylinder
  // comes first. A length of 0.5 at rate 44100 gives 2 x (64 + 1) = 130 cells, so a wave crosses
  // the tube in 64 samples.
  const bool built =
      wg_alloc_tables(n, 1, 0, 1, 1, 1) && wg_make_cylinder(n, 0, "init1", radius, length) &&
      wg_make_termination(n, 0, "init1", ending != 0 ? WG_TERMINATION_OPEN : WG_TERMINATION_CLOSED,
                          WG_END_RIGHT) &&
      wg_make_input(n, 0, "init1", WG_INPUT_PRESSURE, WG_END_LEFT) &&
      wg_make_output(n, 0, "init1", WG_END_RIGHT, false) && wg_alloc_sample_cursors(n, 1, 1);
  if (!built) {
    module_free_tree(&record->module);
    return nullptr;
  }
  return &record->module;
}

void tube_process(t_module* module, int frames) { wg_run_network(module, frames, 1.0f); }

// --- the shared sample loop ------------------------------------------------------

namespace {

constexpr int kBlockLength = 1024;  // every buffer of the graph holds this many samples

}  // namespace

void wg_run_network(t_module* module, int frames, float gain) {
  t_wg_network* n = wg_network_of(module);
  if (frames > kBlockLength)
    frames = kBlockLength;
  n->input_cursors[0] = module_input_or_silence(module, 1);
  n->output_cursors[0] = module_output_buffer(module, 1);
  // One copy serves the whole block, so a damping set meanwhile is heard from the next block on.
  // The gain scales only the result of the tick. The tick runs even without an output buffer,
  // which keeps the waves moving.
  const float damping = n->damping;
  const float* x = n->input_cursors[0];
  float* y = n->output_cursors[0];
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in the tubes would sound for good.
    const float v = wg_network_tick(n, damping, finite_or_zero(x[i])) * gain;
    if (y)
      y[i] = v;
  }
}
