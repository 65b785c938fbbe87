// Ports, nets and wiring between module records.
//
// An output joined to inputs forms one net whose ports share one buffer once
// the graph binds buffers (buffer_pool.h). Ports are numbered from 1.
#pragma once

#include "modular/module.h"

// Port arrays made by module_init: count fresh free ports (kind 2 for inputs,
// 3 for outputs), each with a net of its own. Null when count is 0 or memory
// runs out.
t_port** module_alloc_inputs(t_module* module, int count);
t_port** module_alloc_outputs(t_module* module, int count);

// Frees a module's port arrays (with the net nodes its ports own) and makes
// new ones with the given counts; also drops its buffer table. Meant for a
// module type's init step, before any wiring.
void module_resize_ports(t_module* module, int inputs, int outputs);

// Releases the ports of an array, last to first, with the net nodes they own
// (a free port owns its own node, a driving output every node of its net),
// then the array itself.
void module_free_ports(t_port** ports, int count);

// Joins an input to an output's net: 1, or -1 when the input already has a
// source (nothing changes).
int port_join(t_port* output, t_port* input);

// Output i of a to input j of b; -1 with a diagnostic for a port number
// outside 1..count.
int wire_connect(t_module* a, int i, t_module* b, int j);

// Voice by voice: masters first, then the voice copies pairwise; a mono
// source drives every voice of b.
int module_connect(t_module* a, int i, t_module* b, int j);

// Output i of a and of each voice of a (oldest first) to inputs j, j + step,
// j + 2 step, ... of b.
int wire_connect_poly_to_mono(t_module* a, int i, t_module* b, int j, int step);

// Outputs i, i + step, i + 2 step, ... of a to input j of b and of each voice
// of b (oldest first).
int wire_connect_mono_to_poly(t_module* a, int i, int step, t_module* b, int j);

// Predicates and accessors: 0 or null for a null module or port and for a
// number outside 1..count.
bool port_is_connected(const t_port* port);
// 1 when input i (1-based) exists and is joined to a net, else 0; a null
// module, or an i outside 1..count, gives 0 without touching the port table.
int module_input_is_connected(const t_module* module, int i);
bool module_output_connected(const t_module* module, int i);
// Output i has a port in the graph and no net takes it (a record without
// ports, as a bare test record is, has none free).
bool module_output_free(const t_module* module, int i);
float* port_buffer_data(const t_port* port);
MidiEventList* port_events(const t_port* port);
// Input i's and output i's buffers (null without a buffer table or for a
// number outside the ports). Inline: every module asks for them on every
// block.
inline float* module_input_buffer(const t_module* module, int i) {
  if (!module || !module->buffers || i < 1 || i > module->n_inputs)
    return nullptr;
  return module->buffers[i - 1].data;
}
// Input i's buffer, or a shared silent block of kModuleBlockFrames samples
// when the input has none, so that process code can read every input alike.
constexpr int kModuleBlockFrames = 1024;
const float* module_input_or_silence(const t_module* module, int i);
inline float* module_output_buffer(const t_module* module, int i) {
  if (!module || !module->buffers || i < 1 || i > module->n_outputs)
    return nullptr;
  return module->buffers[module->n_inputs + i - 1].data;
}
MidiEventList* module_input_events(const t_module* module, int i);

// Held signals. A net's writer may declare how many leading frames of the
// block it wrote hold the value of frame 0 (a control signal that changes
// once per note holds for whole blocks); a module that computes each frame
// from the same frame of its inputs then computes a held block once instead
// of frame by frame (modules/classes/held_runs.h). A declaration stands
// until its writer writes the block again, which declares anew; the writer
// of a net is its one output. A free input reads zeros held throughout.
// (Inline, through the buffer table: the modules that read them ask on
// every block.)
// The block of input i's or output i's entry in the buffer table; null
// without a table or a block.
inline t_signal_buffer* module_input_block(const t_module* module, int i) {
  if (!module || !module->buffers || i < 1 || i > module->n_inputs)
    return nullptr;
  return module->buffers[i - 1].block;
}
inline t_signal_buffer* module_output_block(const t_module* module, int i) {
  if (!module || !module->buffers || i < 1 || i > module->n_outputs)
    return nullptr;
  return module->buffers[module->n_inputs + i - 1].block;
}
// The frames declared for input i's or output i's block: 0 when none are (or
// without a port or block).
inline int module_input_held(const t_module* module, int i) {
  const t_signal_buffer* block = module_input_block(module, i);
  return block && block->held > 0 ? block->held : 0;
}
inline int module_output_held(const t_module* module, int i) {
  const t_signal_buffer* block = module_output_block(module, i);
  return block && block->held > 0 ? block->held : 0;
}
// Output i's writer declares its block's leading `frames` frames to hold the
// value of frame 0 (0: none known), after each block it processed; ignored
// for the free outputs' scratch. `unchanged` says the block's content is the
// very content it had before the writer's block (a writer that wrote
// nothing, or wrote the values there were): else the block's stamp moves,
// and a reader that compares the stamps of its inputs with those of its last
// block knows to compute again.
inline void module_set_output_held(t_module* module, int i, int frames, bool unchanged = false) {
  t_signal_buffer* block = module_output_block(module, i);
  if (block && block->held >= 0) {
    block->held = frames > 0 ? frames : 0;
    if (!unchanged)
      ++block->stamp;
  }
}
// The stamps of input i's and output i's blocks (0 without a block).
inline unsigned module_input_stamp(const t_module* module, int i) {
  const t_signal_buffer* block = module_input_block(module, i);
  return block ? block->stamp : 0u;
}
inline unsigned module_output_stamp(const t_module* module, int i) {
  const t_signal_buffer* block = module_output_block(module, i);
  return block ? block->stamp : 0u;
}
MidiEventList* module_output_events(const t_module* module, int i);

// Declare a port an event port, so that its net gets an event buffer.
void module_mark_input(t_module* module, int i);
void module_mark_output(t_module* module, int i);

// The record's version words. version is what the state writer puts after
// "version" in the module's header (for types with variants, the variant
// number); state_version is the version of the state text being, or last,
// loaded (the state reader sets it before every load slot). A creator sets
// both with module_set_version before it returns the record. The module must
// not be null.
int module_get_version(const t_module* module);
int module_get_state_version(const t_module* module);
void module_set_version(t_module* module, int version);
