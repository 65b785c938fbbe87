// The module record, its ports and nets, and the shared message record.
//
// Every module of a synth graph is one t_module: 19 callback slots followed by
// the framework's bookkeeping; the module type's own data follows the record.
#pragma once

#include <cstdint>
#include <iosfwd>

class Parameter;
class MidiEventList;
class KvfGuiQueueWriter;
struct t_time_saver;
struct t_module;
struct t_port;

// Kinds of t_message.
enum {
  MSG_POSITION_INT = 1,   // value.i: controller position 0..127
  MSG_POSITION_FLOAT = 2, // value.f: controller position 0.0..127.0
  MSG_TEXT = 4,           // value.text: pointer to a text object
  MSG_VALUE = 7           // value.f: the parameter's plain value
};

// A parameter message between the GUI / scripts / engine and a module.
struct t_message {
  int kind;
  int id;
  int slot;
  union {
    int i;
    float f;
    void* text;
  } value;
  unsigned char free_text; // kind 4: receiver deletes the text after use
};

// Control and query kinds (module capability names in the scripts).
enum {
  CTRL_MIDI_IN = 0,
  CTRL_MIDI_OUT = 1,
  CTRL_AUDIO_IN = 2,
  CTRL_AUDIO_OUT = 3,
  CTRL_AUDIO_SEND = 4,
  CTRL_START_STOP_SEND = 5,
  CTRL_POLY_CPU_TIME_SAVER = 6,
  CTRL_CPU_TIME_SAVER = 7,
  CTRL_HOST_SYNC = 8,
  CTRL_VIRTUAL_SYNC_INPUT = 9,
  CTRL_MASTER_FILTER = 10,
  CTRL_WRAPPED_EFFECTS = 11,
  CTRL_CAN_STOP_VOICE = 12,
  CTRL_WAKE_UP = 13,
  CTRL_WRAP_MODULE = 14,
  CTRL_WRAP_PRESET = 15,
  CTRL_MODULE_PROXY_DECLARATION = 16,
  CTRL_POINTER = 17,
  CTRL_MODULE_MODE = 18,
  CTRL_DATA_BUFFER = 19,
  CTRL_KIND_COUNT = 20
};

// Name of a control/query kind ("midi_in" ... "data_buffer"); null outside 0..19.
const char* module_control_kind_name(int kind);

// Node of the slaves / former_slaves lists and of the synth's module lists.
struct t_module_node {
  t_module* module;
  t_module_node* next;
};

struct t_signal_buffer;

// One entry of a module's buffer table (inputs first, then outputs).
struct t_buffer_entry {
  float* data;
  t_signal_buffer* block; // the port's block (data and held declaration); null without one
};

// The buffer block shared by all ports of one net.
struct t_signal_buffer {
  float* data;
  MidiEventList* events; // event nets only
  // Leading frames of the block that hold the value of its frame 0, as the
  // net's one writer last declared them (module_set_output_held; 0 when it
  // declared none). A block cleared to zeros still holds them. -1 for a block
  // that no one writer owns (the free outputs' scratch), which takes no
  // declaration.
  int held;
  // Changes whenever the block's content may have: at every declaration but
  // one that says the content is as it was, and when the block is cleared.
  unsigned stamp;
  // Set by a module that may write the block past the frames of its own
  // block (a script's whole-block methods): a reset then clears all of it
  // (buffer_pool_reset).
  int past_frames;
};

// Port join states.
enum {
  PORT_INPUT_JOINED = 0,
  PORT_OUTPUT_JOINED = 1,
  PORT_INPUT_FREE = 2,
  PORT_OUTPUT_FREE = 3
};

struct t_net_node {
  t_port* port;
  t_net_node* next;
};

struct t_port {
  t_module* owner;
  int kind;
  int index;               // 1-based
  t_signal_buffer* buffer; // null until buffers are bound
  int is_event;
  t_net_node* net;         // first node of the port's net
};

struct t_parameter_node {
  t_parameter_node* prev;
  t_parameter_node* next;
  Parameter* parameter;
  int flags;
  int id; // the parameter's id when it was registered: a search's first look
};

// An entry of a parameter list's index: a node and the id it was
// registered with, side by side, so that a probe passes over other ids
// without reading their nodes.
struct t_parameter_index_entry {
  int id;
  t_parameter_node* node; // null: a free entry
};

struct t_parameter_list {
  t_parameter_node* first;
  t_parameter_node* last;
  int count;
  // The nodes by the ids they were registered with, open addressing (null
  // when none could be made: searches walk the list). Built as parameters
  // register, so that a voice's parameter set by id is found without a walk.
  t_parameter_index_entry* index;
  int index_size; // a power of two, or 0
};

// Callback slot types.
typedef void (*t_module_tick_fn)(t_module*);
typedef void (*t_module_process_fn)(t_module*, int frames);
typedef int (*t_module_set_value_fn)(t_module*, t_message*);
typedef void (*t_module_free_fn)(t_module*);
typedef int (*t_module_save_fn)(t_module*, std::ostream&, const char* indent);
typedef int (*t_module_load_fn)(t_module*, std::istream&);
typedef int (*t_module_table_get_fn)(t_module*, std::ostream&, const char* indent, int code);
typedef int (*t_module_table_set_fn)(t_module*, std::istream&, int code);
typedef int (*t_module_get_value_fn)(t_module*, int id, t_message* out);
typedef int (*t_module_control_fn)(t_module*, int kind, ...);
typedef int (*t_module_query_fn)(t_module*, int kind);
typedef void (*t_module_void_fn)(t_module*);
typedef void (*t_module_set_sample_rate_fn)(t_module*, int rate);
typedef int (*t_module_set_midi_channel_fn)(t_module*, int channel);
typedef int (*t_module_get_midi_channel_fn)(t_module*);
typedef void (*t_module_changed_fn)(t_module*, int id, int mode);

struct t_module {
  // 19 callback slots, in order; a null slot is never called.
  t_module_tick_fn tick;
  t_module_process_fn process;
  t_module_process_fn process2;
  t_module_set_value_fn set_value;
  t_module_free_fn free;
  t_module_save_fn save;
  t_module_load_fn load;
  t_module_table_get_fn table_get;
  t_module_table_set_fn table_set;
  t_module_get_value_fn get_value;
  t_module_control_fn control;
  t_module_query_fn query;
  t_module_void_fn start;
  t_module_void_fn stop;
  t_module_set_sample_rate_fn set_sample_rate;
  t_module_void_fn reset;
  t_module_set_midi_channel_fn set_midi_channel;
  t_module_get_midi_channel_fn get_midi_channel;
  t_module_changed_fn changed;

  // Framework bookkeeping.
  int slot_number;
  int n_inputs;
  t_port** inputs;
  int n_outputs;
  t_port** outputs;
  t_buffer_entry* buffers;
  int version;
  int state_version;
  int save_flag;
  int flag2;
  int keep_state;
  int load_filter;
  int mark;
  char* type_id;
  char* name;
  t_module* first_child;
  t_module* next_sibling;
  t_module* parent;
  t_module_node* slaves;
  t_module_node* former_slaves;
  t_module* master;
  t_parameter_list* parameters;
  KvfGuiQueueWriter* gui_writer;
  t_time_saver* time_saver;
  // What the synth owes the module for parameter changes that reached it
  // under a time saver (the MODULE_WAKE_* bits of time_saver.h); 0 after
  // module_init.
  int wake_reset;
  // Brings the module's smoothed values to their targets and touches
  // nothing else: gate memories, latched strikes, envelope stages and
  // signal memories stay as they are. The synth calls it for a module that
  // slept through a parameter change, before it runs again, so that a key
  // still held when its voice wakes is not taken for a new one. Null after
  // module_init: the reset callback serves in its place.
  t_module_void_fn snap;
  // Nonzero: the module's voice copies take its parameter values from it
  // (its type's own work), so a message for the module
  // (module_apply_message) reaches the module alone, not its copies. 0
  // after module_init.
  int copies_follow;
  // The module type's own data follows the record.
};
