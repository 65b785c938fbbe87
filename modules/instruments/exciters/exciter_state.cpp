/*
 * Holds the parts of an exciter's creation, block set-up and state text that do not depend on its
 * record type. Saving and loading build the same key table with fill_keys; its entries point into
 * the caller's record, so both use the same names and a load reaches the live fields directly.
 */
#include "modules/instruments/exciters/exciter_state.h"

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/toolkit/state_keys.h"

namespace {

constexpr int kKeyFieldWidth = 14;
constexpr unsigned kWordMax = 127;

int fill_keys(const t_exciter_fields& fields, t_state_float_key keys[5]) {
  static const char* const mod_keys[3] = {"mod1", "mod2", "mod3"};
  keys[0] = {"cutoff", fields.stiffness};
  keys[1] = {"strength", fields.strength};
  // Keeps the table within its five slots, two fixed keys and at most three modulations; a
  // mod_count of 2 returns 4.
  const int mods = fields.mod_count < 0 ? 0 : fields.mod_count > 3 ? 3 : fields.mod_count;
  for (int k = 0; k < mods; ++k)
    keys[2 + k] = {mod_keys[k], fields.mods + k};
  return 2 + mods;
}

}  // namespace

t_module* exciter_record_new(const char* line, std::size_t size, int inputs, const char* type_id,
                             t_values_line* fields) {
  // The line is parsed before anything is allocated, so a bad one leaves no record behind.
  if (!read_complete_values_line(line, 2, type_id, fields))
    return nullptr;
  return new_module_record(size, inputs, 1, type_id, fields->name);
}

t_exciter_block exciter_block(t_module* module, int frames, int inputs) {
  constexpr int kBlockLength = 1024;  // every buffer of the graph holds this many samples
  t_exciter_block block{};
  block.out = module_output_buffer(module, 1);
  if (block.out == nullptr)
    return block;
  // Only the upper end is capped; a zero or negative count passes through.
  block.frames = frames > kBlockLength ? kBlockLength : frames;
  block.trig = module_input_or_silence(module, 1);
  // mod[i] is input i + 2: with inputs = 3, mod[0] and mod[1] are set and mod[2] is null.
  for (int i = 0; i < 3; ++i)
    block.mod[i] = i + 2 <= inputs ? module_input_or_silence(module, i + 2) : nullptr;
  return block;
}

int exciter_state_save(const t_exciter_fields& fields, std::ostream& out, const char* indent) {
  t_state_float_key keys[5];
  state_write_float_keys(out, indent, keys, fill_keys(fields, keys), kKeyFieldWidth);
  return 0;
}

int exciter_state_load(t_module* module, const t_exciter_fields& fields, std::istream& in) {
  t_state_float_key keys[5];
  const int count = fill_keys(fields, keys);
  state_load_float_keys(in, keys, count, kWordMax);
  if (module->save_flag) {
    module_gui_post_parameter_value(module->gui_writer, module, 1);
    module_gui_post_parameter_value(module->gui_writer, module, 2);
    // Id 3 is the strike request and has no stored value. With two modulations count is 4, so ids
    // 4 and 5 are reported.
    for (int id = 4; id < 4 + count - 2; ++id)
      module_gui_post_parameter_value(module->gui_writer, module, id);
  }
  return 0;
}
