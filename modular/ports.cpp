/*
 * Creates and frees the ports of modules and joins outputs to inputs. Each port starts with a net
 * node of its own; joining moves the input's node onto the output's chain, so from then on the
 * output's side frees it. Connection calls go from whole modules with their slave voices, through
 * single numbered ports, down to port_join, and answer 1 for success and -1 for failure. The small
 * queries at the end accept a missing port and answer null, false or 0. Port numbers start at 1.
 */
#include <cstdlib>

#include "modular/module_names.h"
#include "modular/module_helpers.h"
#include "modular/module_lists.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"

namespace {

// Null means either no ports were asked for or memory ran out, so a caller must look at count to
// tell them apart.
t_port** alloc_ports(t_module* module, int count, int kind) {
  if (count <= 0)
    return nullptr;
  t_port** ports = static_cast<t_port**>(std::calloc(static_cast<size_t>(count), sizeof(t_port*)));
  if (!ports)
    return nullptr;
  for (int k = 0; k < count; ++k) {
    t_port* port = static_cast<t_port*>(std::malloc(sizeof(t_port)));
    t_net_node* node = static_cast<t_net_node*>(std::malloc(sizeof(t_net_node)));
    if (!port || !node) {
      // The current pair is not in the array yet, so it is freed by hand (free accepts null);
      // module_free_ports then takes the k finished ports.
      std::free(port);
      std::free(node);
      module_free_ports(ports, k);
      return nullptr;
    }
    // A new port is a net of one node that points back to it, so port_join can rely on net being
    // set.
    node->port = port;
    node->next = nullptr;
    port->owner = module;
    port->kind = kind;
    port->index = k + 1;
    port->buffer = nullptr;
    port->is_event = 0;
    port->net = node;
    ports[k] = port;
  }
  return ports;
}

// Port i (1-based) of an array of count ports; null outside 1..count.
t_port* port_at(t_port* const* ports, int count, int i) {
  if (!ports || i < 1 || i > count)
    return nullptr;
  return ports[i - 1];
}

t_port* input_port(const t_module* module, int i) {
  return module ? port_at(module->inputs, module->n_inputs, i) : nullptr;
}

t_port* output_port(const t_module* module, int i) {
  return module ? port_at(module->outputs, module->n_outputs, i) : nullptr;
}

} // namespace

t_port** module_alloc_inputs(t_module* module, int count) {
  return alloc_ports(module, count, PORT_INPUT_FREE);
}

t_port** module_alloc_outputs(t_module* module, int count) {
  return alloc_ports(module, count, PORT_OUTPUT_FREE);
}

void module_free_ports(t_port** ports, int count) {
  if (!ports)
    return;
  for (int k = count - 1; k >= 0; --k) {
    t_port* port = ports[k];
    if (!port)
      continue;
    // A joined input's net points at the output's chain, which holds the input's former node too.
    // Only a free input still owns its node; freeing a joined one here would free the chain twice.
    if (port->kind == PORT_INPUT_FREE) {
      std::free(port->net);
    } else if (port->kind == PORT_OUTPUT_FREE || port->kind == PORT_OUTPUT_JOINED) {
      free_node_chain(port->net);
    }
    std::free(port);
  }
  std::free(ports);
}

// Existing ports are thrown away, not carried over: the new ones are unconnected and have no
// buffer or event mark, so marking and connecting must come after this call.
void module_resize_ports(t_module* module, int inputs, int outputs) {
  if (!module)
    return;
  if (inputs < 0)
    inputs = 0;
  if (outputs < 0)
    outputs = 0;
  std::free(module->buffers);
  module->buffers = nullptr;
  // The old counts must still be in place here, as they tell how many ports to free.
  module_free_ports(module->inputs, module->n_inputs);
  module_free_ports(module->outputs, module->n_outputs);
  module->n_inputs = inputs;
  module->inputs = module_alloc_inputs(module, inputs);
  module->n_outputs = outputs;
  // If memory runs out, the count stays set beside a null array, which port_at treats as having no
  // ports.
  module->outputs = module_alloc_outputs(module, outputs);
}

// An output can feed many inputs, but an input takes one output. Joining inputs A and then B to
// output O gives the chain O, A, B, with all three net fields pointing at its head.
int port_join(t_port* output, t_port* input) {
  if (!output || !input)
    return -1;
  if (input->kind != PORT_INPUT_FREE) {
    if (output->kind == PORT_OUTPUT_FREE)
      module_trace0(__FILE__, __LINE__,
                    "can't connect output %d to slot %d :\n slot %d already recive signal \n",
                    output->index, input->index, input->index);
    else
      module_trace0(__FILE__, __LINE__,
                    "can't connect out %d to input %d:\nslot %d already recives signal \n",
                    output->index, input->index, input->index);
    return -1;
  }
  if (output->kind != PORT_OUTPUT_FREE && output->kind != PORT_OUTPUT_JOINED)
    return -1;
  t_net_node* tail = output->net;
  while (tail->next)
    tail = tail->next;
  // The input's single node must be appended before input->net is overwritten, or the last pointer
  // to it would be lost.
  tail->next = input->net;
  input->net = output->net;
  input->kind = PORT_INPUT_JOINED;
  output->kind = PORT_OUTPUT_JOINED;
  return 1;
}

// A null module fails silently; a port number out of range is reported along with the number of
// ports there are.
int wire_connect(t_module* a, int i, t_module* b, int j) {
  if (!a || !b)
    return -1;
  t_port* output = output_port(a, i);
  if (!output) {
    module_report("can't connect %s output %d to %s input %d\n%s has only %d output\n",
                  module_text_or_empty(a->name), i, module_text_or_empty(b->name), j,
                  module_text_or_empty(a->name), a->outputs ? a->n_outputs : 0);
    return -1;
  }
  t_port* input = input_port(b, j);
  if (!input) {
    module_report("can't connect %s output %d to %s input %d\n%s has only %d input\n",
                  module_text_or_empty(a->name), i, module_text_or_empty(b->name), j,
                  module_text_or_empty(b->name), b->inputs ? b->n_inputs : 0);
    return -1;
  }
  return port_join(output, input);
}

// Links the two modules first and then their slaves: voice to voice when both have slaves, from
// the one output to every slave when only b has them. Links made before a failure stay in place.
int module_connect(t_module* a, int i, t_module* b, int j) {
  int result = wire_connect(a, i, b, j);
  if (result != 1)
    return result;
  if (a->slaves) {
    // Only the first voice of a is linked to a module without slaves; wire_connect_poly_to_mono
    // links the others.
    if (!b->slaves)
      return 1;
    t_module_node* sa = a->slaves;
    t_module_node* sb = b->slaves;
    while (sa && sb) {
      result = wire_connect(sa->module, i, sb->module, j);
      sa = sa->next;
      sb = sb->next;
      if (result != 1)
        break;
    }
    // A node left on either list means that the voice counts differ.
    if (sa || sb) {
      module_report("Module connection failed: polyphony of source differs from destination.\n");
      return -1;
    }
    return result;
  }
  for (t_module_node* sb = b->slaves; sb; sb = sb->next) {
    result = wire_connect(a, i, sb->module, j);
    if (result != 1)
      return result;
  }
  return 1;
}

// Voice v of a goes to input j + v * step of b. With j = 1, step = 2 and three slaves, inputs 1,
// 3, 5 and 7 are used.
int wire_connect_poly_to_mono(t_module* a, int i, t_module* b, int j, int step) {
  int result = wire_connect(a, i, b, j);
  if (result != 1)
    return result;
  const int count = module_node_count(a->slaves);
  for (int v = 1; v <= count; ++v) {
    result = wire_connect(module_node_voice(a->slaves, count, v), i, b, j + v * step);
    if (result != 1)
      return result;
  }
  return 1;
}

// The mirror case: voice v of b is fed by output i + v * step. With i = 1, step = 1 and two
// slaves, outputs 1, 2 and 3 are used.
int wire_connect_mono_to_poly(t_module* a, int i, int step, t_module* b, int j) {
  int result = wire_connect(a, i, b, j);
  if (result != 1)
    return result;
  const int count = module_node_count(b->slaves);
  for (int v = 1; v <= count; ++v) {
    result = wire_connect(a, i + v * step, module_node_voice(b->slaves, count, v), j);
    if (result != 1)
      return result;
  }
  return 1;
}

// Depends on the numbering of the port kinds: those below 2 count as connected, so renumbering
// them changes every connection query.
bool port_is_connected(const t_port* port) { return port && port->kind < 2; }

int module_input_is_connected(const t_module* module, int i) {
  return port_is_connected(input_port(module, i)) ? 1 : 0;
}

int module_get_version(const t_module* module) { return module->version; }

int module_get_state_version(const t_module* module) { return module->state_version; }

// Writes both versions, so a state version that should differ has to be stored after this call.
void module_set_version(t_module* module, int version) {
  module->version = version;
  module->state_version = version;
}

bool module_output_connected(const t_module* module, int i) {
  return port_is_connected(output_port(module, i));
}

// Not the opposite of module_output_connected: both answer false for an output that does not
// exist.
bool module_output_free(const t_module* module, int i) {
  const t_port* port = output_port(module, i);
  return port && port->kind == PORT_OUTPUT_FREE;
}

float* port_buffer_data(const t_port* port) {
  return port && port->buffer ? port->buffer->data : nullptr;
}

MidiEventList* port_events(const t_port* port) {
  return port && port->buffer ? port->buffer->events : nullptr;
}

const float* module_input_or_silence(const t_module* module, int i) {
  // One zeroed block shared by all callers, valid for kModuleBlockFrames samples; it lets process
  // code read an input without testing for null.
  static const float kSilence[kModuleBlockFrames] = {};
  const float* data = module_input_buffer(module, i);
  return data != nullptr ? data : kSilence;
}

MidiEventList* module_input_events(const t_module* module, int i) {
  return port_events(input_port(module, i));
}

MidiEventList* module_output_events(const t_module* module, int i) {
  return port_events(output_port(module, i));
}

void module_mark_input(t_module* module, int i) {
  if (t_port* port = input_port(module, i))
    port->is_event = 1;
}

void module_mark_output(t_module* module, int i) {
  if (t_port* port = output_port(module, i))
    port->is_event = 1;
}
