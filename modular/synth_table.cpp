#include "modular/module_names.h"
#include "modular/synth_table.h"

#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/midi_context.h"
#include "modular/module_lists.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "platform/locale_numbers.h"

namespace {

bool valid_row(int row) { return row >= 0 && row < SYNTH_LINK_ROWS; }
bool valid_controller(int controller) {
  return controller >= 0 && controller < SYNTH_LINK_CONTROLLERS;
}

// The head of list (row, controller); both must be in range.
t_midi_link** list_head(t_synth_table* table, int row, int controller) {
  return &table->links[row * SYNTH_LINK_CONTROLLERS + controller];
}

bool is_link_of(const t_midi_link* link, const t_module* module, int parameterId) {
  return link->module == module && link->parameterId == parameterId;
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A node from the table's spare list, or from the heap when none is left.
t_midi_link* take_node(t_synth_table* table) {
  if (t_midi_link* node = table->spare) {
    table->spare = node->next;
    return node;
  }
  return static_cast<t_midi_link*>(std::malloc(sizeof(t_midi_link)));
}

// Puts a node of a removed link back on the spare list.
void give_back(t_synth_table* table, t_midi_link* node) {
  node->next = table->spare;
  table->spare = node;
}

// Gives every link node back to the spare list; with a context, first
// releases the channel state of each link's row.
void drop_links(t_midi_context* context, t_synth_table* table) {
  if (!table || !table->links)
    return;
  for (int list = 0; list < SYNTH_LINK_LISTS; ++list) {
    t_midi_link* link = table->links[list];
    table->links[list] = nullptr;
    while (link) {
      t_midi_link* next = link->next;
      if (context)
        midi_context_release_channel(context, list / SYNTH_LINK_CONTROLLERS);
      give_back(table, link);
      link = next;
    }
  }
}

// The ancestors of a module below the root (the module without a parent),
// innermost first.
std::vector<const t_module*> ancestors_below_root(const t_module* module) {
  std::vector<const t_module*> chain;
  for (const t_module* m = module->parent; m && m->parent; m = m->parent)
    chain.push_back(m);
  return chain;
}

template <class Visit> void for_each_link(t_synth_table* table, Visit visit) {
  if (!table || !table->links)
    return;
  for (int row = 0; row < SYNTH_LINK_ROWS; ++row)
    for (int controller = 0; controller < SYNTH_LINK_CONTROLLERS; ++controller)
      for (t_midi_link* link = *list_head(table, row, controller); link; link = link->next)
        visit(link, row, controller);
}

// The longest word of link text (module names).
constexpr unsigned kLinkWordMax = 1023;

} // namespace

// ---------------------------------------------------------------- slot table

t_synth_table* synth_table_new() {
  t_synth_table* table = static_cast<t_synth_table*>(std::calloc(1, sizeof(t_synth_table)));
  if (!table)
    return nullptr;
  table->slots = static_cast<t_slot_entry*>(std::calloc(SYNTH_TABLE_SLOTS, sizeof(t_slot_entry)));
  table->links = static_cast<t_midi_link**>(std::calloc(SYNTH_LINK_LISTS, sizeof(t_midi_link*)));
  if (!table->slots || !table->links) {
    synth_table_free(table);
    return nullptr;
  }
  for (int i = 0; i < SYNTH_LINK_SPARE_NODES; ++i) {
    t_midi_link* node = static_cast<t_midi_link*>(std::malloc(sizeof(t_midi_link)));
    if (!node) {
      synth_table_free(table);
      return nullptr;
    }
    give_back(table, node);
  }
  table->nextSlot = 1;
  return table;
}

void synth_table_free(t_synth_table* table) {
  if (!table)
    return;
  drop_links(nullptr, table);
  free_node_chain(table->spare);
  table->spare = nullptr;
  if (table->slots)
    for (int slot = 0; slot < SYNTH_TABLE_SLOTS; ++slot)
      free_node_chain(table->slots[slot].next);
  std::free(table->slots);
  std::free(table->links);
  std::free(table);
}

int synth_table_next_slot(t_synth_table* table) { return table ? table->nextSlot++ : 0; }

void synth_table_set_slot(t_synth_table* table, t_module* module, int slot) {
  if (!table || slot < 0 || slot >= SYNTH_TABLE_SLOTS)
    return;
  table->slots[slot].module = module;
}

void synth_table_append_slot(t_synth_table* table, t_module* module, int slot) {
  if (!table || slot < 0 || slot >= SYNTH_TABLE_SLOTS)
    return;
  t_slot_entry* entry = static_cast<t_slot_entry*>(std::malloc(sizeof(t_slot_entry)));
  if (!entry)
    return;
  entry->module = module;
  entry->next = nullptr;
  t_slot_entry* last = &table->slots[slot];
  while (last->next)
    last = last->next;
  last->next = entry;
}

t_module* synth_table_get_module(t_synth_table* table, unsigned slot) {
  if (!table || slot >= static_cast<unsigned>(SYNTH_TABLE_SLOTS))
    return nullptr;
  return table->slots[slot].module;
}

void synth_table_dispatch(t_synth_table* table, t_message* message) {
  if (!table || !message || message->slot < 0 || message->slot >= SYNTH_TABLE_SLOTS)
    return;
  t_slot_entry* head = &table->slots[message->slot];
  if (!head->module)
    return;
  if (!head->next) {
    module_apply_message(head->module, message);
    return;
  }
  // Several modules share the number: each reads the message; a text handed
  // over with it is deleted once, after all of them.
  const bool owned_text = message->kind == MSG_TEXT && message->free_text && message->value.text;
  t_message shared = *message;
  shared.free_text = 0;
  for (t_slot_entry* entry = head; entry; entry = entry->next) {
    t_message each = shared;
    if (entry->module)
      module_apply_message(entry->module, &each);
  }
  if (owned_text) {
    delete static_cast<std::string*>(message->value.text);
    message->value.text = nullptr;
  }
}

void synth_table_snap_parameter(t_synth_table* table, int slot, int parameterId) {
  if (!table || slot < 0 || slot >= SYNTH_TABLE_SLOTS)
    return;
  for (t_slot_entry* entry = &table->slots[slot]; entry; entry = entry->next)
    module_snap_parameter(entry->module, parameterId);
}

// ---------------------------------------------------------------- link table

t_midi_link* synth_table_add_link(t_synth_table* table, t_module* module, int parameterId,
                                  unsigned channel, unsigned controller, float min, float max) {
  if (!table || !table->links || !module || channel < 1 || channel > SYNTH_LINK_ROWS ||
      controller >= static_cast<unsigned>(SYNTH_LINK_CONTROLLERS))
    return nullptr;
  t_midi_link* link = take_node(table);
  if (!link)
    return nullptr;
  link->module = module;
  link->slotNumber = module->slot_number;
  link->parameterId = parameterId;
  link->range = max - min;
  link->offset = min * 127.0f;
  t_midi_link** head = list_head(table, static_cast<int>(channel) - 1, static_cast<int>(controller));
  link->next = *head;
  *head = link;
  return link;
}

int synth_table_remove_link(t_synth_table* table, t_module* module, int parameterId, int channel,
                            int controller) {
  if (!table || !table->links || !valid_row(channel - 1) || !valid_controller(controller))
    return 0;
  for (t_midi_link** at = list_head(table, channel - 1, controller); *at; at = &(*at)->next) {
    t_midi_link* link = *at;
    if (is_link_of(link, module, parameterId)) {
      *at = link->next;
      give_back(table, link);
      return 1;
    }
  }
  return 0;
}

int synth_table_remove_links(t_midi_context* context, t_synth_table* table, t_module* module,
                             int parameterId) {
  if (!table || !table->links)
    return 0;
  int removed = 0;
  for (int list = 0; list < SYNTH_LINK_LISTS; ++list) {
    for (t_midi_link** at = &table->links[list]; *at;) {
      t_midi_link* link = *at;
      if (!is_link_of(link, module, parameterId)) {
        at = &link->next;
        continue;
      }
      *at = link->next;
      give_back(table, link);
      ++removed;
      if (context)
        midi_context_release_channel(context, list / SYNTH_LINK_CONTROLLERS);
    }
  }
  return removed;
}

void synth_table_relink(t_synth_table* table, t_module* module, int oldChannel,
                        int oldController, int oldParameterId, int newParameterId,
                        int newChannel, int newController, float min, float max) {
  synth_table_remove_link(table, module, oldParameterId, oldChannel, oldController);
  synth_table_add_link(table, module, newParameterId, static_cast<unsigned>(newChannel),
                       static_cast<unsigned>(newController), min, max);
}

bool synth_table_has_link(t_synth_table* table, t_module* module, int parameterId) {
  bool found = false;
  for_each_link(table, [&](t_midi_link* link, int, int) {
    found = found || is_link_of(link, module, parameterId);
  });
  return found;
}

void synth_table_set_link_min(t_synth_table* table, t_module* module, int parameterId, float x) {
  const float v = clamp01(x);
  for_each_link(table, [&](t_midi_link* link, int, int) {
    if (!is_link_of(link, module, parameterId))
      return;
    const float upper = link->offset / 127.0f + link->range;
    link->range = upper - v;
    link->offset = v * 127.0f + 0.4f;
  });
}

void synth_table_set_link_max(t_synth_table* table, t_module* module, int parameterId, float x) {
  const float v = clamp01(x * 1.01f);
  for_each_link(table, [&](t_midi_link* link, int, int) {
    if (is_link_of(link, module, parameterId))
      link->range = v - (link->offset - 0.4f) / 127.0f;
  });
}

void synth_table_clear_links(t_synth_table* table) { drop_links(nullptr, table); }

void synth_table_release_links(t_midi_context* context, t_synth_table* table) {
  drop_links(context, table);
}

t_midi_link* synth_table_links_at(t_synth_table* table, int channel, int controller) {
  if (!table || !table->links || !valid_row(channel - 1) || !valid_controller(controller))
    return nullptr;
  return *list_head(table, channel - 1, controller);
}

t_module* midi_link_module(const t_midi_link* link) { return link ? link->module : nullptr; }

int midi_link_parameter(const t_midi_link* link) { return link ? link->parameterId : 0; }

t_midi_link* midi_link_next(const t_midi_link* link) { return link ? link->next : nullptr; }

float midi_link_position(const t_midi_link* link, int value) {
  if (!link)
    return 0.0f;
  float position = link->range * static_cast<float>(value) + link->offset;
  if (link->range < 0.0f)
    position = position - 0.3f;
  return position;
}

bool synth_table_apply_controller(t_synth_table* table, int channel, int controller, int value,
                                  KvfGuiQueueWriter* writer) {
  t_midi_link* link = synth_table_links_at(table, channel, controller);
  if (!link)
    return false;
  for (; link; link = link->next) {
    t_module* module = link->module;
    if (!module)
      continue;
    const float position = static_cast<float>(value) * link->range + link->offset;
    t_message message{};
    message.kind = MSG_POSITION_FLOAT;
    message.id = link->parameterId;
    message.slot = module->slot_number;
    message.value.f = position;
    module_apply_message(module, &message);
    if (module->save_flag)
      module_gui_post_int(writer, module, link->parameterId, static_cast<int>(position));
  }
  return true;
}

void synth_table_list_links(t_synth_table* table, std::vector<std::string>& typeIds,
                            std::vector<std::vector<std::string>>& namePaths,
                            std::vector<int>& parameterIds, std::vector<int>& controllers,
                            std::vector<int>& channels, std::vector<float>& lowerEnds,
                            std::vector<float>& upperEnds) {
  for_each_link(table, [&](t_midi_link* link, int row, int controller) {
    const t_module* module = link->module;
    std::vector<std::string> path;
    typeIds.push_back(module ? module_text_or_empty(module->type_id) : "");
    for (const t_module* m = module; m; m = m->parent)
      path.push_back(module_text_or_empty(m->name));
    namePaths.push_back(std::move(path));
    parameterIds.push_back(link->parameterId);
    controllers.push_back(controller);
    channels.push_back(row + 1);
    const float lower = link->offset / 127.0f;
    lowerEnds.push_back(lower);
    upperEnds.push_back(lower + link->range);
  });
}

void synth_table_write_links(t_synth_table* table, std::ostream& out) {
  for_each_link(table, [&](t_midi_link* link, int row, int controller) {
    const t_module* module = link->module;
    if (!module)
      return;
    const std::vector<const t_module*> ancestors = ancestors_below_root(module);
    std::string line;
    for (auto at = ancestors.rbegin(); at != ancestors.rend(); ++at) {
      line += "{ ";
      line += module_text_or_empty((*at)->name);
      line += ' ';
    }
    const float lower = link->offset / 127.0f;
    const float upper = lower + link->range;
    line += module_text_or_empty(module->name);
    line += ' ';
    line += std::to_string(link->parameterId) + ' ';
    line += std::to_string(row + 1) + ' ';
    line += std::to_string(controller) + ' ';
    line += kvf_float_to_string(lower, 6) + ' ';
    line += kvf_float_to_string(upper, 6) + ' ';
    for (size_t k = 0; k < ancestors.size(); ++k)
      line += "} ";
    line += '\n';
    out << line;
  });
}

bool synth_table_read_links(t_synth_table* table, t_module* root, t_midi_context* context,
                            std::istream& in, int* channelMask) {
  synth_table_release_links(context, table);
  if (channelMask)
    *channelMask = 0;
  std::vector<std::string> path;
  std::string word;
  for (;;) {
    state_skip_space(in);
    if (!in.good())
      return !in.fail();
    const int c = in.rdbuf()->sgetc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios_base::eofbit);
      return true;
    }
    if (c == '{') {
      in.rdbuf()->sbumpc();
      if (state_read_word(in, word, kLinkWordMax) != STATE_WORD_OK)
        return false;
      path.push_back(word);
      continue;
    }
    if (c == '}') {
      in.rdbuf()->sbumpc();
      if (path.empty())
        return false;
      path.pop_back();
      continue;
    }

    int parameterId = 0;
    int channel = 0;
    int controller = 0;
    float lower = 0.0f;
    float upper = 0.0f;
    if (state_read_word(in, word, kLinkWordMax) != STATE_WORD_OK ||
        !state_read_int(in, &parameterId) || !state_read_int(in, &channel) ||
        !state_read_int(in, &controller) || !state_read_float(in, &lower) ||
        !state_read_float(in, &upper))
      return false;
    path.push_back(word);
    t_module* module = module_find_by_path(path, root);
    path.pop_back();
    if (!module)
      continue;
    if (!synth_table_add_link(table, module, parameterId, static_cast<unsigned>(channel),
                              static_cast<unsigned>(controller), lower, upper))
      continue;
    if (channelMask)
      *channelMask |= 1 << (channel - 1);
    if (context)
      midi_context_acquire_channel(context, channel - 1);
  }
}
