// A module's parameter list and the parameter messages that reach it.
//
// Every module record keeps the Parameter objects the outside world may read
// and set (GUI, scripts, MIDI controller links, state text), each with a word
// of flags that says which shared paths may touch it. Messages (t_message)
// arrive through the record's set_value slot and values leave through
// get_value; module_apply_message routes one message to a module and every
// voice copy of it.
//
// Text messages (kind 4) carry a heap std::string* as value.text. When the
// message's free_text flag is set the receiver owns that string and deletes it.
#pragma once

#include "modular/module.h"

// Node flags.
enum {
  PARAM_NO_LOAD = 0x01,      // the default load does not set it from state text
  PARAM_NO_SAVE = 0x04,      // the default save does not write it
  PARAM_NO_GET = 0x08,       // the default get_value does not answer for it
  PARAM_NO_SET = 0x10,       // the default set_value ignores messages for it
  PARAM_KEEP_ON_LOAD = 0x20, // the default load skips it while load_filter is set
  PARAM_REPORT_TEXT = 0x40   // reported to the GUI writer as its display text
};

// Modes of the changed slot.
enum {
  PARAM_CHANGED_REGISTERED = 0, // after registration
  PARAM_CHANGED_FROM_TEXT = 1,  // set from state text
  PARAM_CHANGED_BY_MESSAGE = 2  // a message changed it
};

// Registers a parameter under its id. A second registration of an id replaces
// the parameter of the existing node and keeps that node's flags; otherwise a
// node (allocated with malloc) is appended. Either way the module's changed
// slot is then called with the id and mode 0. A null module, list or
// parameter does nothing.
void module_register_parameter(t_module* module, Parameter* parameter, int flags);

// The node of the first parameter with that id / that exact name; null for a
// null module or name, no list, or no match.
t_parameter_node* module_find_parameter_node(t_module* module, int id);
t_parameter_node* module_find_parameter_node_by_name(t_module* module, const char* name);

// The same, as the address of the node's parameter field (the node's flags
// follow it in the node).
Parameter** module_find_parameter(t_module* module, int id);
Parameter** module_find_parameter_by_name(t_module* module, const char* name);

// The default set_value slot: applies the message to the first parameter with
// the message's id that is not flagged PARAM_NO_SET and calls the changed
// slot (mode 2) when the value, the display value or the text changed. A text
// message with the free_text flag has its text deleted (and value.text set to
// null) on every path. Answers 0.
int module_default_set_value(t_module* module, t_message* message);

// The default get_value slot: fills out with the id, the module's slot number
// and the parameter's text (kind 4, the parameter's own string, free_text 0)
// or its position 0..127 (kind 2). Answers 0, or 1 when the module has no
// list or no parameter with that id that is not flagged PARAM_NO_GET.
int module_default_get_value(t_module* module, int id, t_message* out);

// Applies the message to every voice copy of the module (newest first, each
// with its own copies) and then to the module itself through the set_value
// slots; answers the module's own set_value result (0 when it has none). A
// text message with the free_text flag reaches every voice and the master
// with the flag cleared and its text is deleted once afterwards (value.text
// set to null).
int module_apply_message(t_module* module, t_message* message);

// Brings the smoothed values of the module's parameter `id` (and of each
// voice copy's) to their targets at once: a value that glides takes what it
// glides to. Nodes flagged PARAM_NO_SET (no message sets them) are left.
void module_snap_parameter(t_module* module, int id);

// Deletes the text a kind-4 message hands over (free_text set) and clears
// the pointer; any other message is left as it is.
void module_message_release_text(t_message* message);
