/*
 * Filters a mono signal through up to six sections in series, then scales it by the main gain.
 * Messages and recalls set parameters and raise the recompute and jump flags; the next process
 * call hands the values to the smoothers, and a design tick every ten samples steps them and
 * redesigns the sections whose settings moved. Button ids are caught in set_value before the
 * framework's own handler, which takes the remaining ids. Memory 0 is saved when a memory button
 * leaves it, and recalling it searches the whole module tree for the newest copy.
 */
#include "modules/effects/kvf_big_eq.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

namespace {

constexpr int kRampTicks = 400;
constexpr int kTickGap = 9; // samples between design ticks, after the ticking one
constexpr int kTypeButtons = 5;
constexpr int kMemories = 6;

typedef t_big_eq_memory::Band MemBand;
// Holds the same values the band parameters are initialised with on creation, so a band listed as
// kOff in memory 0 needs no setting there.
constexpr MemBand kOff = {0, 3, 0.0f, 1000.0f, 0.7f};

// The index is the memory number. A band reads on, type, gain in dB, frequency in Hz, Q; the
// number after the six bands is the main gain in dB. Entry 0 only seeds memory 0, and recall(0)
// reads the engine's stored copy instead.
const t_big_eq_memory kPresets[kMemories] = {
    {{{1, 2, 0.0f, 50.0f, 0.8f}, kOff, kOff, kOff, kOff, {1, 4, 0.0f, 18000.0f, 0.7f}}, 0.0f},
    {{{1, 2, 0.0f, 39.7f, 0.738f},
      {1, 3, -4.68f, 135.0f, 1.5f},
      kOff,
      {1, 3, -4.39f, 1054.0f, 1.45f},
      {1, 5, -18.0f, 4573.0f, 0.738f},
      {1, 5, 7.5f, 18000.0f, 0.738f}},
     2.98f},
    {{{1, 2, 0.0f, 36.0f, 0.813f},
      {1, 3, -4.11f, 748.0f, 0.7f},
      kOff,
      {1, 3, 6.38f, 4355.0f, 1.09f},
      {1, 3, -4.68f, 7834.0f, 0.955f},
      {1, 5, 7.23f, 14093.0f, 0.925f}},
     2.98f},
    {{{1, 2, 0.0f, 36.0f, 0.813f}, {1, 5, 3.83f, 210.0f, 0.7f}, kOff, {1, 3, -14.9f, 2944.0f, 0.387f}, kOff, kOff},
     0.992f},
    {{{1, 2, 0.0f, 36.0f, 0.692f},
      kOff,
      kOff,
      {1, 3, -6.66f, 7834.0f, 0.33f},
      {1, 5, 5.24f, 506.0f, 1.16f},
      {1, 5, -5.81f, 18000.0f, 0.501f}},
     -1.28f},
    {{{1, 2, 0.0f, 117.0f, 0.995f}, kOff, {1, 3, -2.98f, 1000.0f, 0.7f}, kOff, kOff, {1, 4, 0.0f, 4803.0f, 0.84f}},
     1.28f},
};

// Stamps of stored memories 0; any engine's stores count up the same clock,
// so within one engine the newest copy has the largest stamp.
std::atomic<uint64_t> memory0_clock{0};

// The cast holds only while module stays the first member of t_kvf_big_eq.
t_kvf_big_eq* eq_of(t_module* m) { return reinterpret_cast<t_kvf_big_eq*>(m); }

void post_int(t_module* m, int id, int value) { module_gui_post_int(m->gui_writer, m, id, value); }

// The band (1..6) and type offset (0..4) of a type button, or 0.
int type_button_band(int id, int* offset) {
  // Id 43 gives band 2, offset 3; id 45 has remainder 5 and gives 0. Band parameter ids leave
  // remainders of 10 to 16, so they are not taken for buttons. The offset is written only when a
  // band is returned.
  if (id < 20 || id > 124)
    return 0;
  const int k = id / 20, i = id % 20;
  if (i >= kTypeButtons)
    return 0;
  *offset = i;
  return k;
}

// The newest memory 0 under root, searched depth first.
void newest_memory0(t_module* node, const t_kvf_big_eq** best) {
  for (; node; node = node->next_sibling) {
    // The process pointer is what identifies an equaliser, so the cast below depends on it staying
    // kvf_big_eq_process.
    if (node->process == kvf_big_eq_process) {
      const t_kvf_big_eq* e = reinterpret_cast<const t_kvf_big_eq*>(node);
      // A strict comparison keeps the caller's starting choice when stamps are equal.
      if (e->memory0_stamp > (*best)->memory0_stamp)
        *best = e;
    }
    newest_memory0(node->first_child, best);
  }
}

// Saves the parameters, not the smoothers, so a store in mid-glide keeps the values being glided
// to.
void store_memory0(t_kvf_big_eq* r) {
  t_big_eq_memory& mem = r->memory0;
  for (int k = 0; k < kBigEqBands; ++k) {
    const t_big_eq_band& b = r->band[k];
    mem.band[k] = {static_cast<int>(bounded_value(b.on)), static_cast<int>(bounded_value(b.type)),
                   bounded_value(b.gain), bounded_value(b.freq), bounded_value(b.q)};
  }
  mem.main_gain = bounded_value(r->main_gain);
  r->memory0_stamp = ++memory0_clock;
}

// Sets every parameter from memory n, posting each right after it is set.
void recall(t_kvf_big_eq* r, int n) {
  // Presets are indexed unchecked: n must be 0 to 5.
  const t_big_eq_memory mem = n == 0 ? kvf_big_eq_engine_memory0(&r->module) : kPresets[n];
  t_module* m = &r->module;
  for (int k = 0; k < kBigEqBands; ++k) {
    t_big_eq_band& b = r->band[k];
    const MemBand& v = mem.band[k];
    b.on.setValue(static_cast<float>(v.on));
    module_gui_post_parameter_value(m->gui_writer, m, big_eq_on_id(k + 1));
    b.type.setValue(static_cast<float>(v.type));
    module_gui_post_parameter_value(m->gui_writer, m, big_eq_type_id(k + 1));
    b.gain.setValue(v.gain);
    module_gui_post_parameter_value(m->gui_writer, m, big_eq_gain_id(k + 1));
    b.freq.setValue(v.freq);
    module_gui_post_parameter_value(m->gui_writer, m, big_eq_freq_id(k + 1));
    b.q.setValue(v.q);
    module_gui_post_parameter_value(m->gui_writer, m, big_eq_q_id(k + 1));
  }
  r->main_gain.setValue(mem.main_gain);
  module_gui_post_parameter_value(m->gui_writer, m, KVF_BIG_EQ_MAIN_GAIN);
  r->recompute = r->jump = true;
}

// Every parameter's value (within its range) to its smoother: at once after
// a load, a reset or a recall, else as a 400-tick glide.
void serve_recompute(t_kvf_big_eq* r) {
  const bool jump = r->jump;
  for (t_big_eq_band& b : r->band) {
    b.type_target = static_cast<int>(bounded_value(b.type));
    b.on_target = static_cast<int>(bounded_value(b.on));
    b.gain_s.retarget(bounded_value(b.gain), jump, kRampTicks);
    b.freq_s.retarget(bounded_value(b.freq), jump, kRampTicks);
    b.q_s.retarget(bounded_value(b.q), jump, kRampTicks);
  }
  r->memory_target = static_cast<int>(bounded_value(r->memory));
  r->main_gain_s.retarget(bounded_value(r->main_gain), jump, kRampTicks);
  // Makes the design tick fall on this block's first sample; otherwise up to nine samples would
  // still run on the old coefficients.
  if (jump)
    r->countdown = 0;
  r->recompute = r->jump = false;
}

// One design tick: the ramps one step, then whatever moved is rebuilt.
void design_tick(t_kvf_big_eq* r) {
  // Set only on creation, this forces a design of all sections, since there is no earlier value to
  // compare with.
  const bool first = r->first_update;
  const double fs = r->sample_rate;
  bool switched[kBigEqBands], type_changed[kBigEqBands], rebuild[kBigEqBands];
  for (int k = 0; k < kBigEqBands; ++k) {
    t_big_eq_band& b = r->band[k];
    b.gain_s.step();
    b.freq_s.step();
    b.q_s.step();
    const bool shape = first || b.gain_s.moved() || b.freq_s.moved();
    const bool q = first || b.q_s.moved();
    // The comparisons must come before the in-use copies are overwritten below, or no change would
    // ever show. The results are kept in arrays for the later loop.
    type_changed[k] = first || b.type_target != b.type_in_use;
    switched[k] = first || b.on_target != b.on_in_use;
    rebuild[k] = shape || q || type_changed[k];
    b.type_in_use = b.type_target;
    b.on_in_use = b.on_target;
  }
  r->main_gain_s.step();
  const bool main_changed = first || r->main_gain_s.moved();
  const bool memory_changed = first || r->memory_target != r->memory_in_use;
  r->memory_in_use = r->memory_target;
  r->first_update = false;
  for (t_big_eq_band& b : r->band) {
    b.gain_s.used();
    b.freq_s.used();
    b.q_s.used();
  }
  r->main_gain_s.used();
  // After a tick at sample 0, samples 1 to 9 count this down from 9 to 0 and sample 10 ticks
  // again.
  r->countdown = kTickGap;
  for (int k = 0; k < kBigEqBands; ++k) {
    t_big_eq_band& b = r->band[k];
    // A band that is off is skipped by process, so its section still holds history from when it
    // last ran; clearing keeps that from sounding when it comes back.
    if (switched[k])
      b.section.clear();
    // Bands that are off are redesigned too, so switching one on needs no design of its own.
    if (rebuild[k]) {
      if (type_changed[k])
        b.section.clear();
      b.section.design(b.type_in_use, b.gain_s.value(), b.freq_s.value(), b.q_s.value(), fs);
    }
  }
  // Converts dB to a factor: -18 dB gives 10^-0.9, about 0.126. The factor changes only at ticks,
  // so a glide moves in small steps.
  if (main_changed)
    r->main_linear_gain = static_cast<float>(std::pow(10.0, 0.05 * r->main_gain_s.value()));
  if (memory_changed)
    for (t_big_eq_band& b : r->band)
      b.section.clear();
}

}  // namespace

// An index outside 0 to 5 gives entry 0.
const t_big_eq_memory& big_eq_preset_memory(int m) { return kPresets[m < 0 || m >= kMemories ? 0 : m]; }

// m must itself be an equaliser. The result refers into the module that holds the newest copy, so
// it changes with that module's next store and must not outlive it.
const t_big_eq_memory& kvf_big_eq_engine_memory0(t_module* m) {
  t_module* root = m;
  while (root->parent)
    root = root->parent;
  // Starting from m's own copy means there is a result even when no stored copy is newer.
  const t_kvf_big_eq* best = eq_of(m);
  newest_memory0(root, &best);
  return best->memory0;
}

t_module* create_kvf_big_eq(const char* line) {
  t_kvf_big_eq* r = new_rated_line_object<t_kvf_big_eq>(line, "kvf_big_eq", 1, 1);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  // Must be read before the slots are installed; afterwards these would point at this module's own
  // handlers, and forwarding to them would recurse without end.
  r->framework_set_value = m->set_value;
  r->framework_get_value = m->get_value;
  module_install_slots(m, {nullptr, kvf_big_eq_process, kvf_big_eq_set_value, kvf_big_eq_get_value, nullptr,
                           nullptr, nullptr, kvf_big_eq_reset, kvf_big_eq_changed});
  char key[16];
  for (int k = 1; k <= kBigEqBands; ++k) {
    t_big_eq_band& b = r->band[k - 1];
    std::snprintf(key, sizeof key, "flt%d_gain", k);
    b.gain.init(big_eq_gain_id(k), -18.0f, 18.0f, 0.0f, key, 1);
    std::snprintf(key, sizeof key, "flt%d_freq", k);
    b.freq.init(big_eq_freq_id(k), 36.0f, 18000.0f, 1000.0f, key, 1);
    std::snprintf(key, sizeof key, "flt%d_Q", k);
    b.q.init(big_eq_q_id(k), 0.1f, 6.0f, 0.7f, key, 1);
    std::snprintf(key, sizeof key, "flt%d_type", k);
    b.type.init(big_eq_type_id(k), 0.0f, 5.0f, 3.0f, key, 1);
    std::snprintf(key, sizeof key, "flt%d_on", k);
    b.on.init(big_eq_on_id(k), 0.0f, 1.0f, 0.0f, key, 1);
    module_register_parameter(m, &b.gain, 0);
    module_register_parameter(m, &b.freq, 0);
    module_register_parameter(m, &b.q, 0);
    module_register_parameter(m, &b.type, 0);
    module_register_parameter(m, &b.on, 0);
  }
  r->main_gain.init(KVF_BIG_EQ_MAIN_GAIN, -18.0f, 18.0f, 0.0f, "main_gain", 1);
  r->memory.init(KVF_BIG_EQ_MAIN_MEM, 0.0f, 5.0f, 0.0f, "main_mem", 1);
  module_register_parameter(m, &r->main_gain, 0);
  module_register_parameter(m, &r->memory, 0);
  // With all three set, the first block starts on the parameter values without a glide and designs
  // every section.
  r->recompute = r->jump = r->first_update = true;
  r->main_linear_gain = 1.0f;
  // Bands 1 and 6 start as memory 0 holds them.
  r->memory0 = kPresets[0];
  // The bands between are kOff in memory 0 and already hold those values from init.
  for (int k : {0, kBigEqBands - 1}) {
    const MemBand& v = kPresets[0].band[k];
    t_big_eq_band& b = r->band[k];
    b.on.setValue(static_cast<float>(v.on));
    b.type.setValue(static_cast<float>(v.type));
    b.gain.setValue(v.gain);
    b.freq.setValue(v.freq);
    b.q.setValue(v.q);
  }
  return m;
}

// Only raises flags, so several changes between blocks cost one pass. A jump once asked for stays
// until that pass, even if a gliding change follows it.
void kvf_big_eq_changed(t_module* m, int, int mode) {
  t_kvf_big_eq* r = eq_of(m);
  r->recompute = true;
  if (mode == PARAM_CHANGED_FROM_TEXT)
    r->jump = true;
}

void kvf_big_eq_reset(t_module* m) {
  t_kvf_big_eq* r = eq_of(m);
  for (t_big_eq_band& b : r->band)
    b.section.clear();
  r->recompute = r->jump = true;
}

// Meaningful only for type button ids: 43 gives 43 % 20 + 1 = 4.
int kvf_big_eq_button_type(int id) { return id % 20 + 1; }

int kvf_big_eq_set_value(t_module* m, t_message* msg) {
  t_kvf_big_eq* r = eq_of(m);
  // Kinds other than 1 and 2 count as a release.
  const bool pressed = (msg->kind == MSG_POSITION_INT && msg->value.i != 0) ||
                       (msg->kind == MSG_POSITION_FLOAT && msg->value.f != 0.0f);
  const int id = msg->id;
  int offset = 0;
  if (const int k = type_button_band(id, &offset)) {
    if (!pressed) {
      // A release changes no parameter; posting 1 back keeps the button shown as down.
      post_int(m, id, 1);
      return 0;
    }
    t_big_eq_band& b = r->band[k - 1];
    const int type = static_cast<int>(b.type.getValue());
    // Type 0 has no button, so old becomes 0, which is no button id, and nothing is switched off
    // below. With band 2 at type 3, old is 42; pressing 43 posts 0 to 42 and sets type 4.
    const int old = type >= 1 && type <= 5 ? big_eq_type_button(k, type) : 0;
    if (old == id)
      return 0;
    if (old)
      post_int(m, old, 0);
    b.type.setValue(static_cast<float>(kvf_big_eq_button_type(id)));
    r->recompute = true;
    return 0;
  }
  if (id >= KVF_BIG_EQ_FIRST_MEMORY_BUTTON && id < KVF_BIG_EQ_FIRST_MEMORY_BUTTON + kMemories) {
    if (!pressed) {
      post_int(m, id, 1);
      return 0;
    }
    const int current = static_cast<int>(r->memory.getValue());
    const int old = KVF_BIG_EQ_FIRST_MEMORY_BUTTON + (current >= 1 && current <= 5 ? current : 0);
    // Pressing the current memory's button does nothing, so it does not reload the memory over
    // later edits.
    if (old == id)
      return 0;
    const int n = id - KVF_BIG_EQ_FIRST_MEMORY_BUTTON;
    post_int(m, old, 0);
    r->memory.setValue(static_cast<float>(n));
    // Must run before recall overwrites the parameters. Only memory 0 is saved on leaving: edits
    // made while on memories 1 to 5 are lost at the next recall.
    if (old == KVF_BIG_EQ_FIRST_MEMORY_BUTTON)
      store_memory0(r);
    recall(r, n);
    return 0;
  }
  return r->framework_set_value(m, msg);
}

int kvf_big_eq_get_value(t_module* m, int id, t_message* out) {
  t_kvf_big_eq* r = eq_of(m);
  out->kind = MSG_POSITION_INT;
  out->id = id;
  out->slot = m->slot_number;
  // Matches 16, 36 and so on to 116; id 56 gives band 3.
  const bool type_id = id >= 16 && id <= 116 && (id - 16) % 20 == 0;
  if (type_id) {
    const int k = (id - 16) / 20 + 1;
    const int type = static_cast<int>(r->band[k - 1].type.getValue());
    out->value.i = type;
    // Reading the type also refreshes the band's whole button group; type 0 leaves all five off.
    for (int t = 1; t <= kTypeButtons; ++t)
      post_int(m, big_eq_type_button(k, t), t == type ? 1 : 0);
  } else if (id == KVF_BIG_EQ_MAIN_MEM) {
    const int mem = static_cast<int>(r->memory.getValue());
    out->value.i = mem;
    for (int n = 0; n < kMemories; ++n)
      post_int(m, KVF_BIG_EQ_FIRST_MEMORY_BUTTON + n, n == mem ? 1 : 0);
  } else {
    r->framework_get_value(m, id, out);
  }
  // The kind is tested again because the framework's handler may have answered with another one;
  // only integer positions are held to 0..127.
  if (out->kind == MSG_POSITION_INT)
    out->value.i = out->value.i < 0 ? 0 : out->value.i > 127 ? 127 : out->value.i;
  return 0;
}

void kvf_big_eq_process(t_module* m, int frames) {
  t_kvf_big_eq* r = eq_of(m);
  const float* in = module_input_or_silence(m, 1);
  float* out = module_output_buffer(m, 1);
  // Returning before the flags are served leaves pending changes waiting for a block that has an
  // output.
  if (!out || frames < 0)
    return;
  if (r->recompute)
    serve_recompute(r);
  for (int i = 0; i < frames; ++i) {
    // The countdown carries over between blocks, so tick spacing does not depend on the block
    // size.
    if (r->countdown <= 0)
      design_tick(r);
    else
      --r->countdown;
    // A non-finite sample kept in a filter or a line would sound for good.
    float y = finite_or_zero(in[i]);
    // Each section feeds the next, and a band that is off passes the sample through untouched. The
    // in-use switch is read, not the parameter, so bands enter or leave only at a tick, where
    // their sections are cleared.
    for (t_big_eq_band& b : r->band)
      if (b.on_in_use != 0)
        y = b.section.process(y);
    out[i] = y * r->main_linear_gain;
  }
}
