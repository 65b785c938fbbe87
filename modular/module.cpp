/*
 * Builds, searches, runs and frees trees of module records linked by first_child and next_sibling.
 * module_init fills a record with default callbacks and ports, the container makers allocate a
 * record and call it, and container_tick walks the links to run the modules. module_free_tree
 * takes a tree apart again, handing each record to free_one_module. A maker that fails after its
 * record exists frees it by that same path and returns null.
 */
#include "modular/module.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modular/module_lists.h"
#include "modular/module_names.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"

namespace {

// Indexed directly by the CTRL_ values, so the order must follow that enum: entry 8, host_sync,
// answers CTRL_HOST_SYNC.
const char* const kControlKindNames[CTRL_KIND_COUNT] = {
    "midi_in",        "midi_out",       "audio_in",
    "audio_out",      "audio_send",     "start_stop_send",
    "poly_cpu_time_saver", "cpu_time_saver", "host_sync",
    "virtual_sync_input", "master_filter", "wrapped_effects",
    "can_stop_voice", "wake_up",        "wrap_module",
    "wrap_preset",    "module_proxy_declaration", "pointer",
    "module_mode",    "data_buffer"};

// Default callback slots.
void default_free(t_module*) {}
int default_table_get(t_module*, std::ostream&, const char*, int) { return 0; }
int default_table_set(t_module*, std::istream&, int) { return 0; }
int default_control(t_module*, int, ...) { return 0; }
int default_query(t_module*, int) { return 0; }
void default_void(t_module*) {}
void default_set_sample_rate(t_module*, int) {}
// Answers 1, unlike the other int defaults here, which answer 0.
int default_set_midi_channel(t_module*, int) { return 1; }
int default_get_midi_channel(t_module*) { return 0; }
void default_changed(t_module*, int, int) {}

// A container: the record and one pointer-sized field.
struct t_container {
  // Must stay the first field: the t_module pointer handed out is then also the address of the
  // allocation, which free_one_module passes to std::free.
  t_module module;
  void* extra;
};

// Everything a record owns, then its free slot, then the record.
void free_one_module(t_module* m) {
  // Only the table goes; the blocks its entries point to are not freed here.
  std::free(m->buffers);
  m->buffers = nullptr;

  module_free_ports(m->inputs, m->n_inputs);
  m->inputs = nullptr;
  module_free_ports(m->outputs, m->n_outputs);
  m->outputs = nullptr;

  std::free(m->name);
  m->name = nullptr;
  std::free(m->type_id);
  m->type_id = nullptr;
  // Null when the calloc in module_init failed.
  if (m->parameters) {
    free_node_chain(m->parameters->first);
    std::free(m->parameters->index);
    std::free(m->parameters);
    m->parameters = nullptr;
  }

  free_node_chain(m->slaves);
  m->slaves = nullptr;
  free_node_chain(m->former_slaves);
  m->former_slaves = nullptr;

  // Runs after the releases above, so a free callback finds the name, ports, buffers and
  // parameters already null. It must leave the record itself alone, since that is freed next.
  if (m->free)
    m->free(m);
  std::free(m);
}

} // namespace

const char* module_control_kind_name(int kind) {
  if (kind < 0 || kind >= CTRL_KIND_COUNT)
    return nullptr;
  return kControlKindNames[kind];
}

// Overwrites the record without releasing what it held, so it is meant for a fresh one: a second
// call would leak the ports and the parameter list. Data a type keeps after the record is not
// touched. Negative port counts become 0.
void module_init(t_module* module, int n_inputs, int n_outputs) {
  if (!module)
    return;
  if (n_inputs < 0)
    n_inputs = 0;
  if (n_outputs < 0)
    n_outputs = 0;

  // Every slot, count, flag and link empty; then the defaults that are not.
  *module = t_module{};
  // tick, process, process2 and snap get no default and stay null.
  module->set_value = module_default_set_value;
  module->free = default_free;
  module->save = module_default_save;
  module->load = module_default_load;
  module->table_get = default_table_get;
  module->table_set = default_table_set;
  module->get_value = module_default_get_value;
  module->control = default_control;
  module->query = default_query;
  module->start = default_void;
  module->stop = default_void;
  module->set_sample_rate = default_set_sample_rate;
  module->reset = default_void;
  module->set_midi_channel = default_set_midi_channel;
  module->get_midi_channel = default_get_midi_channel;
  module->changed = default_changed;

  module->n_inputs = n_inputs;
  module->inputs = module_alloc_inputs(module, n_inputs);
  module->n_outputs = n_outputs;
  module->outputs = module_alloc_outputs(module, n_outputs);
  module->version = 1;
  module->state_version = 1;
  module->load_filter = 1;
  module->parameters =
      static_cast<t_parameter_list*>(std::calloc(1, sizeof(t_parameter_list)));
}

t_module* create_container(const char* text) {
  if (!text)
    text = "";
  int n_inputs = 0;
  int n_outputs = 0;
  char name[64] = "";
  // Fields missing from the text keep their zeros or the empty name. The name ends at whitespace
  // or after 63 characters, which with the terminator fill the array.
  std::sscanf(text, "%d %d %63s", &n_inputs, &n_outputs, name);

  t_container* container = static_cast<t_container*>(std::calloc(1, sizeof(t_container)));
  if (!container) {
    module_report("can't alloacate memory for module %s\n", text);
    return nullptr;
  }
  t_module* module = &container->module;
  module_init(module, n_inputs, n_outputs);
  module->name = strdup(name);
  // The new record has no children or siblings yet, so module_free_tree frees just this one.
  if (!module->name) {
    module_free_tree(module);
    module_report("can't alloacate memory for module %s\n", text);
    return nullptr;
  }
  module->tick = container_tick;
  container->extra = nullptr;
  return module;
}

t_module* create_container_from_line(const char* line) {
  int n_inputs = 0;
  int n_outputs = 0;
  char type_id[64] = "";
  char name[64] = "";
  {
    // Rate and block are read only to get past them. A rate that is not finite ends the reading,
    // and a container without ports or names is still made.
    CreationLineReader in(line);
    float rate = 0.0f;
    int block = 0;
    if (in.read_float(&rate) && std::isfinite(rate) && in.read_int(&block) &&
        in.read_int(&n_inputs) && in.read_int(&n_outputs) &&
        in.read_word(type_id, sizeof type_id))
      in.read_word(name, sizeof name);
  }
  // Holds the longest text: two ints of up to 11 characters, two spaces, 63 characters of name and
  // the terminator make 88.
  char text[96];
  std::snprintf(text, sizeof text, "%d %d %s", n_inputs, n_outputs, name);
  t_module* module = create_container(text);
  if (!module)
    return nullptr;
  module->type_id = strdup(type_id);
  if (!module->type_id) {
    module_free_tree(module);
    module_report("can't alloacate memory for module %s\n", text);
    return nullptr;
  }
  return module;
}

// Goes depth first from the given module on through its later siblings, not that module alone.
// Where a module has children, they run in its place and its own tick slot is not called.
void container_tick(t_module* module) {
  for (t_module* m = module; m; m = m->next_sibling) {
    if (m->first_child)
      container_tick(m->first_child);
    else if (m->tick)
      m->tick(m);
  }
}

t_module* module_find_child(t_module* container, const char* name) {
  if (!container || !name)
    return nullptr;
  for (t_module* m = container->first_child; m; m = m->next_sibling)
    if (m->name && std::strcmp(m->name, name) == 0)
      return m;
  return nullptr;
}

t_module* module_voice(t_module* module, int i) {
  if (i == 0)
    return module;
  if (!module || i < 0)
    return nullptr;
  // former_slaves is consulted only when slaves is empty.
  const t_module_node* list = module->slaves ? module->slaves : module->former_slaves;
  return module_node_voice(list, module_node_count(list), i);
}

t_module* module_find_by_path(const char* const* names, int count, t_module* root) {
  if (!root || !names || count <= 0)
    return nullptr;
  int k = 0;
  // The root's name may lead the path or be left out: under a root synth, both synth, osc and osc
  // alone reach its child osc. The root's name by itself gives the root, even when it has
  // children.
  if (module_name_equals(names[0], root->name)) {
    ++k;
    if (k == count)
      return root;
  }
  t_module* m = root->first_child;
  for (; k < count; ++k) {
    // The first sibling of that name decides; a later one with the same name is not tried when
    // this one leads nowhere.
    while (m && !module_name_equals(m->name, names[k]))
      m = m->next_sibling;
    if (!m)
      return nullptr;
    // Below the root, a path must end at a module without children.
    if (k == count - 1)
      return m->first_child ? nullptr : m;
    m = m->first_child;
    if (!m)
      return nullptr;
  }
  return nullptr;
}

t_module* module_find_by_path(const std::vector<std::string>& names, t_module* root) {
  std::vector<const char*> texts;
  texts.reserve(names.size());
  for (const std::string& name : names)
    texts.push_back(name.c_str());
  // The pointers borrow from names, which outlives the call; an empty vector gives count 0 and so
  // null.
  return module_find_by_path(texts.data(), static_cast<int>(texts.size()), root);
}

// The free order is the reverse of the pre-order walk (module, its subtree,
// then its following siblings). Without recursion: thread the whole walk into
// one chain through next_sibling (each child chain spliced in right after its
// parent), reverse that chain, then free along it.
void module_free_tree(t_module* module) {
  if (!module)
    return;
  // With A holding B and C, and B holding D, the chain becomes A, B, D, C and the free order C, D,
  // B, A, so children go before their parent.
  for (t_module* m = module; m; m = m->next_sibling) {
    t_module* child = m->first_child;
    if (!child)
      continue;
    t_module* tail = child;
    while (tail->next_sibling)
      tail = tail->next_sibling;
    tail->next_sibling = m->next_sibling;
    m->next_sibling = child;
    m->first_child = nullptr;
  }
  t_module* reversed = nullptr;
  for (t_module* m = module; m;) {
    t_module* next = m->next_sibling;
    m->next_sibling = reversed;
    reversed = m;
    m = next;
  }
  for (t_module* m = reversed; m;) {
    t_module* next = m->next_sibling;
    m->next_sibling = nullptr;
    free_one_module(m);
    m = next;
  }
}
