// The plain-record core of a synth graph: the slot table that routes parameter
// messages to modules by number, and the MIDI controller link table.
//
// Link rows 0..15 are MIDI channels 1..16; row 16 stands for the channel the
// graph listens on (every channel in omni mode). Controllers 0..127 are
// control changes, 128 channel pressure, 129 pitch bend. Functions that take
// a "channel" take the row number plus one (1..17).
//
// Everything here runs on the thread that runs the graph; nothing locks.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "modular/module.h"

struct t_midi_context;

enum {
  SYNTH_TABLE_SLOTS = 4096,
  SYNTH_LINK_ROWS = 17,
  SYNTH_LINK_CONTROLLERS = 130,
  SYNTH_LINK_LISTS = SYNTH_LINK_ROWS * SYNTH_LINK_CONTROLLERS
};

// One slot entry: the array entry is the head of a chain.
struct t_slot_entry {
  t_module* module;
  t_slot_entry* next;
};

// One link: a controller drives one parameter of one module over a range.
struct t_midi_link {
  t_module* module;
  int slotNumber;  // the module's slot number when the link was made
  int parameterId;
  float range;     // upper end minus lower end, normalised (negative: falling)
  float offset;    // lower end x 127 (plus the learn bias, see set_link_min)
  t_midi_link* next;
};

struct t_synth_table {
  t_slot_entry* slots;  // SYNTH_TABLE_SLOTS heads
  t_midi_link** links;  // SYNTH_LINK_LISTS heads, list of row r and controller k at r x 130 + k
  int nextSlot;         // next number handed out, 1 at first
  t_midi_link* spare;   // link nodes made in advance and nodes of removed links
};

// Link nodes a new table makes in advance, so that links made and removed on
// the audio thread (MIDI learn) take and give back nodes without the heap.
constexpr int SYNTH_LINK_SPARE_NODES = 256;

// ---------------------------------------------------------------- slot table

// A table with empty slots and link lists, nextSlot 1; null when memory runs out.
t_synth_table* synth_table_new();
// Frees every link node, every chained slot entry, both arrays and the record.
void synth_table_free(t_synth_table* table);

// Hands out nextSlot and advances it.
int synth_table_next_slot(t_synth_table* table);
// The module of the slot's head entry; numbers above 4095 are ignored.
void synth_table_set_slot(t_synth_table* table, t_module* module, int slot);
// Appends an entry holding module at the end of the slot's chain, so that one
// number can address several modules; numbers above 4095 are ignored.
void synth_table_append_slot(t_synth_table* table, t_module* module, int slot);
// The head entry's module; null for an empty slot or a number above 4095.
t_module* synth_table_get_module(t_synth_table* table, unsigned slot);
// Applies the message to every module of its slot's chain in order with
// module_apply_message; an empty slot or a number outside 0..4095 drops it. A
// text message with the free_text flag reaches every module and is deleted
// once afterwards.
void synth_table_dispatch(t_synth_table* table, t_message* message);
// module_snap_parameter for every module of the slot's chain; an empty slot
// or a number outside 0..4095 does nothing.
void synth_table_snap_parameter(t_synth_table* table, int slot, int parameterId);

// ---------------------------------------------------------------- link table

// Puts a new link {module, its slot number, parameterId, range max - min,
// offset min x 127} at the front of list (channel - 1, controller). Null (and
// nothing added) for a null table or module, a channel outside 1..17, a
// controller outside 0..129, or when memory runs out.
t_midi_link* synth_table_add_link(t_synth_table* table, t_module* module, int parameterId,
                                  unsigned channel, unsigned controller, float min, float max);

// Removes and frees the first link of list (channel - 1, controller) with that
// module and parameter; 1 when one was removed, else 0.
int synth_table_remove_link(t_synth_table* table, t_module* module, int parameterId, int channel,
                            int controller);

// Removes and frees every link of that module and parameter; for each one
// releases its row's channel state on the context (row 16: the all-channels
// state). Answers the number removed.
int synth_table_remove_links(t_midi_context* context, t_synth_table* table, t_module* module,
                             int parameterId);

// Removes the link (module, oldParameterId) at the old channel and controller
// and creates (module, newParameterId) at the new ones from min to max.
void synth_table_relink(t_synth_table* table, t_module* module, int oldChannel,
                        int oldController, int oldParameterId, int newParameterId,
                        int newChannel, int newController, float min, float max);

// True when any list holds a link of that module and parameter.
bool synth_table_has_link(t_synth_table* table, t_module* module, int parameterId);

// Move the lower or the upper end of every link of that module and parameter
// to the normalised value x (the parameter's position / 127). The upper end
// becomes x x 1.01 within 0..1 and the lower end stays; or the lower end
// becomes x within 0..1, stored with a rounding bias of 0.4 positions, and the
// upper end stays.
void synth_table_set_link_min(t_synth_table* table, t_module* module, int parameterId, float x);
void synth_table_set_link_max(t_synth_table* table, t_module* module, int parameterId, float x);

// Empties every link list and frees the nodes. The channel states the links
// held on a MIDI context stay acquired; see synth_table_release_links.
void synth_table_clear_links(t_synth_table* table);

// Empties every link list and frees the nodes, releasing on the context (when
// given) the channel state of each link's row, as removing it one by one
// would.
void synth_table_release_links(t_midi_context* context, t_synth_table* table);

// Walking one list: the head of list (channel - 1, controller) (null for a
// null table or numbers out of range), and the fields of a link (null or 0
// for a null link).
t_midi_link* synth_table_links_at(t_synth_table* table, int channel, int controller);
t_module* midi_link_module(const t_midi_link* link);
int midi_link_parameter(const t_midi_link* link);
t_midi_link* midi_link_next(const t_midi_link* link);

// The parameter position (0..127 scale) a link gives for controller value
// 0..127: range x value + offset, less 0.3 for a falling link.
float midi_link_position(const t_midi_link* link, int value);

// Applies one controller value through every link of list (channel - 1,
// controller): a kind-2 message of position value x range + offset straight
// to the link's module, and for a saveable module the position truncated to
// an int to the GUI writer's int report. True when the list had a link.
bool synth_table_apply_controller(t_synth_table* table, int channel, int controller, int value,
                                  KvfGuiQueueWriter* writer);

// Appends one entry per link, rows 0..16, controllers 0..129, each list front
// to back: the module's type id; its name path (own name, then each ancestor's
// up to and including the root, innermost first); the parameter id; the
// controller; the channel (row + 1); the lower end (offset / 127); the upper
// end (offset / 127 + range). Null names give empty texts.
void synth_table_list_links(t_synth_table* table, std::vector<std::string>& typeIds,
                            std::vector<std::vector<std::string>>& namePaths,
                            std::vector<int>& parameterIds, std::vector<int>& controllers,
                            std::vector<int>& channels, std::vector<float>& lowerEnds,
                            std::vector<float>& upperEnds);

// Writes every link as one line of link text, in the order of the listing:
// "{ <ancestor> " for each ancestor below the root (outermost first), then
// "<name> <parameter id> <channel> <controller> <lower> <upper> ", then "} "
// per ancestor, then a line break. Numbers in the default notation (6
// significant digits), the same in every locale.
void synth_table_write_links(t_synth_table* table, std::ostream& out);

// Replaces the links with those of a link text. The present links are
// released (synth_table_release_links) first. Each line's module is looked up
// from root by its name path; a line naming no module is skipped. For every
// link made, one use of its row's channel state is acquired on the context
// (when given) and bit (channel - 1) of *channelMask is set (the mask starts
// at 0), so the caller acquires nothing more. True at the end of the text,
// false for malformed text (a lone "}", a missing number, a word longer than
// 1023 characters) or a failed stream; the links read before stay.
bool synth_table_read_links(t_synth_table* table, t_module* root, t_midi_context* context,
                            std::istream& in, int* channelMask);
