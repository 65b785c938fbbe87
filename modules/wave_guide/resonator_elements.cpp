/*
 * Builds the elements of a waveguide network and advances them one sample at a time. A tube is a
 * ring of cells in which both travelling waves circulate; its ends write half a ring apart, and a
 * wave written at one end reaches the other end's read cursor after count / 2 - 1 steps. Linking
 * turns cylinder names into cursors into these rings, so cylinders must exist before anything is
 * linked to them, and junctions must be linked before inputs. During a sample the end elements
 * read the arriving wave, write the departing one and move back one cell, in step with the line's
 * own cursors.
 */
#include "modules/wave_guide/resonator_elements.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "modular/module_helpers.h"

namespace {

// Longest line a cylinder may ask for: far beyond any tube of the catalogue
// (1000 m at 44.1 kHz needs about 257,000 cells), small enough that a
// mistyped length fails cleanly instead of exhausting memory.
constexpr int kMaxCells = 1 << 24;

float area_of(float radius) { return static_cast<float>(kWgPi * radius * radius); }

// The cursors of one end of a line: where that end reads and writes.
void end_cursors(t_chained_list_float* line, int end, t_cell_float** read, t_cell_float** write) {
  // The read position comes from the line's moving cursor but the write position from its fixed
  // start, so the pair only matches while the line has not been stepped yet. Link elements before
  // the first cylinder_step.
  if (end == WG_END_LEFT) {
    *read = line->left_read;
    *write = line->first;
  } else {
    *read = line->right_read;
    *write = &line->first[line->count / 2];
  }
}

float end_radius(const t_wg_cylinder* cylinder, int end) {
  return end == WG_END_LEFT ? cylinder->left_radius : cylinder->right_radius;
}

t_wg_node* end_junction(const t_wg_cylinder* cylinder, int end) {
  return end == WG_END_LEFT ? cylinder->left_junction : cylinder->right_junction;
}

// Releases what the cylinder holds, not the struct, which lives in the network's table. A plain
// cylinder has just the one line and a chimney just the open and closed pair; the unused pointers
// are null and pass through harmlessly.
int free_cylinder_element(t_wg_cylinder* cylinder) {
  std::free(cylinder->name);
  free_chained_list_float(cylinder->line);
  free_chained_list_float(cylinder->open_line);
  free_chained_list_float(cylinder->closed_line);
  cylinder->name = nullptr;
  cylinder->line = cylinder->open_line = cylinder->closed_line = nullptr;
  return 0;
}

int free_node_element(t_wg_node* node) {
  std::free(node->name);
  node->name = nullptr;
  // The branch owns the copy of the name but merely borrows the cylinder and its line. After a
  // failed wg_make_node the remaining names are still null from calloc, which free accepts.
  for (int i = 0; node->branches && i < node->branch_count; ++i)
    std::free(node->branches[i].cylinder_name);
  std::free(node->branches);
  node->branches = nullptr;
  return 0;
}

int free_termination_element(t_wg_termination* termination) {
  std::free(termination->name);
  termination->name = nullptr;
  return 0;
}

int free_input_element(t_wg_input* input) {
  std::free(input->name);
  input->name = nullptr;
  return 0;
}

int free_output_element(t_wg_output* output) {
  std::free(output->name);
  output->name = nullptr;
  return 0;
}

void free_string_list(t_wg_name_list* list) {
  while (list) {
    t_wg_name_list* next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

void free_note_table(t_wg_network* network) {
  if (!network->notes)
    return;
  for (int i = 0; i < network->note_count; ++i) {
    t_wg_note& note = network->notes[i];
    // The names, the junction array and the text belong to the note; the junctions themselves, the
    // pipe and the termination belong to the other tables.
    free_string_list(note.names);
    std::free(note.junctions);
    std::free(note.text);
  }
  std::free(network->notes);
  network->notes = nullptr;
}

}  // namespace

// --- delay lines -------------------------------------------------------------

t_chained_list_float* create_chained_list_float(int count) {
  if (count < 1 || count > kMaxCells)
    return nullptr;
  auto* line = static_cast<t_chained_list_float*>(std::calloc(1, sizeof(t_chained_list_float)));
  if (!line)
    return nullptr;
  // Zeroed cells mean that a new line starts silent.
  auto* cells = static_cast<t_cell_float*>(std::calloc(static_cast<size_t>(count), sizeof(t_cell_float)));
  if (!cells) {
    std::free(line);
    return nullptr;
  }
  // The cells form a closed ring, so cursors can move back forever without a bounds check. With a
  // count of 1 the cell is its own neighbour both ways.
  for (int i = 0; i < count; ++i) {
    cells[i].next = &cells[i + 1 < count ? i + 1 : 0];
    cells[i].previous = &cells[i > 0 ? i - 1 : count - 1];
  }
  line->count = count;
  line->first = cells;
  // With 8 cells the left end writes cell 0 and reads cell 7, while the right end writes cell 4
  // and reads cell 3. Every cursor moves to the previous cell, so the right read cursor meets the
  // value written in cell 0 after 3 steps.
  line->left_write = &cells[0];
  line->left_read = &cells[count - 1];
  line->right_write = &cells[count / 2];
  line->right_read = &cells[count / 2 > 0 ? count / 2 - 1 : count - 1];
  return line;
}

void free_chained_list_float(t_chained_list_float* line) {
  if (!line)
    return;
  std::free(line->first);
  std::free(line);
}

int wg_cylinder_cell_count(float length, float rate) {
  // The negated comparisons also turn away NaN. A result of 0 means that no line can be made, and
  // the callers then leave their line pointers null.
  if (!(length > 0.0f) || !(rate > 0.0f) || !std::isfinite(length) || !std::isfinite(rate))
    return 0;
  const float travel = kWgSpeedOfSound / rate;  // metres per sample
  const float samples = length / travel;
  // This bound keeps the conversion to int in range and the result within kMaxCells; the negated
  // form also catches a quotient that is not a number.
  if (!(samples < static_cast<float>(kMaxCells / 2 - 1)))
    return 0;
  // Twice the whole samples plus one gives a one-way delay of exactly the whole samples: 38.5
  // samples of travel make 2 * (38 + 1) = 78 cells, and 78 / 2 - 1 = 38 steps. The fraction of a
  // sample is dropped.
  return 2 * (static_cast<int>(samples) + 1);
}

// --- building ------------------------------------------------------------------

char* wg_strdup(const char* text) {
  if (!text)
    return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy)
    std::memcpy(copy, text, n);
  return copy;
}

bool wg_alloc_tables(t_wg_network* network, int cylinders, int nodes, int terminations, int inputs,
                     int outputs) {
  // A count of zero or less gives no table and is not a failure. Zeroed entries matter later: an
  // element that was never made has a null free pointer, which resonator_free_elements skips.
  // Existing tables are overwritten without being freed, so the network must hold none.
  auto table = [](int count, size_t size) -> void* {
    return count > 0 ? std::calloc(static_cast<size_t>(count), size) : nullptr;
  };
  network->cylinders = static_cast<t_wg_cylinder*>(table(cylinders, sizeof(t_wg_cylinder)));
  network->nodes = static_cast<t_wg_node*>(table(nodes, sizeof(t_wg_node)));
  network->terminations = static_cast<t_wg_termination*>(table(terminations, sizeof(t_wg_termination)));
  network->inputs = static_cast<t_wg_input*>(table(inputs, sizeof(t_wg_input)));
  network->outputs = static_cast<t_wg_output*>(table(outputs, sizeof(t_wg_output)));
  // A table that could not be allocated gets a count of 0, so after a failure the network is still
  // consistent and resonator_free_elements can release the tables that did succeed.
  network->cylinder_count = network->cylinders ? cylinders : 0;
  network->node_count = network->nodes ? nodes : 0;
  network->termination_count = network->terminations ? terminations : 0;
  network->input_count = network->inputs ? inputs : 0;
  network->output_count = network->outputs ? outputs : 0;
  return (cylinders <= 0 || network->cylinders) && (nodes <= 0 || network->nodes) &&
         (terminations <= 0 || network->terminations) && (inputs <= 0 || network->inputs) &&
         (outputs <= 0 || network->outputs);
}

bool create_cylinder(t_wg_network* network, t_wg_cylinder* cylinder) {
  const int count = wg_cylinder_cell_count(cylinder->length, network->sample_rate);
  cylinder->line = count > 0 ? create_chained_list_float(count) : nullptr;
  // The left radius serves both ends because fill_cylinder gives them the same radius.
  const float admittance = area_of(cylinder->left_radius) * kWgInverseAirImpedance;
  cylinder->left_admittance = admittance;
  cylinder->right_admittance = admittance;
  return cylinder->line != nullptr;
}

bool create_chimney(t_wg_network* network, t_wg_cylinder* cylinder) {
  int count = wg_cylinder_cell_count(cylinder->length, network->sample_rate);
  // A hole shorter than one sample still needs one sample each way: the
  // junction writes and reads its end, the far end reflects in between.
  if (count == 2)
    count = 4;
  // A chimney keeps two separate rings, one for the open share of the hole and one for the closed
  // share, so that a moving hole can fade between them. If just one can be allocated it stays in
  // the cylinder for free_cylinder_element.
  cylinder->open_line = count > 0 ? create_chained_list_float(count) : nullptr;
  cylinder->closed_line = count > 0 ? create_chained_list_float(count) : nullptr;
  return cylinder->open_line && cylinder->closed_line;
}

namespace {

bool fill_cylinder(t_wg_network* network, int index, const char* name, float radius, float length,
                   int kind) {
  if (index < 0 || index >= network->cylinder_count)
    return false;
  t_wg_cylinder* c = &network->cylinders[index];
  c->kind = kind;
  // A chimney has no main line, which cylinder_step would dereference; its two rings are moved by
  // the junction it belongs to, and the network's damping does not reach them.
  c->step = kind == WG_CYLINDER_CHIMNEY ? flute_element_noop : cylinder_step;
  c->left_radius = radius;
  c->right_radius = radius;
  c->length = length;
  // The free function is set before the first allocation, so a cylinder that fails halfway is
  // still released with the table.
  c->free = free_cylinder_element;
  c->name = wg_strdup(name);
  if (!c->name)
    return false;
  return kind == WG_CYLINDER_CHIMNEY ? create_chimney(network, c) : create_cylinder(network, c);
}

}  // namespace

bool wg_make_cylinder(t_wg_network* network, int index, const char* name, float radius, float length) {
  return fill_cylinder(network, index, name, radius, length, WG_CYLINDER_PLAIN);
}

bool wg_make_chimney(t_wg_network* network, int index, const char* name, float radius, float length) {
  return fill_cylinder(network, index, name, radius, length, WG_CYLINDER_CHIMNEY);
}

bool wg_make_node(t_wg_network* network, int index, int branch_count, const char* const* names,
                  const int* orientations, int left_count, int right_count) {
  if (index < 0 || index >= network->node_count)
    return false;
  t_wg_node* node = &network->nodes[index];
  // Nothing is looked up here: the branches just keep names, and create_node resolves them when
  // the link function is called. The cylinders may therefore be made after the node, but must
  // exist before that call.
  node->link = create_node;
  node->free = free_node_element;
  node->left_branch_count = left_count;
  node->right_branch_count = right_count;
  if (branch_count > 0) {
    node->branches = static_cast<t_wg_branch*>(std::calloc(static_cast<size_t>(branch_count), sizeof(t_wg_branch)));
    if (!node->branches)
      return false;
  }
  node->branch_count = branch_count;
  for (int i = 0; i < branch_count; ++i) {
    // Orientation 0 means that the cylinder meets the junction with its right end, 1 with its left
    // end. Other values leave the branch unlinked.
    node->branches[i].orientation = orientations[i];
    node->branches[i].cylinder_name = wg_strdup(names[i]);
    if (!node->branches[i].cylinder_name)
      return false;
  }
  return true;
}

int create_node(t_wg_network* network, t_wg_node* node) {
  node->kind = WG_NODE_N_PORT;
  // One chimney among the branches makes this a three-port junction, whatever the branch counts
  // say. If there are several, the last one found gives the junction its name.
  t_wg_cylinder* chimney = nullptr;
  for (int i = 0; i < node->branch_count; ++i) {
    t_wg_branch& b = node->branches[i];
    b.cylinder = resonator_find_element(b.cylinder_name, network);
    if (b.cylinder && b.cylinder->kind == WG_CYLINDER_CHIMNEY)
      chimney = b.cylinder;
  }
  if (chimney) {
    node->kind = WG_NODE_CHIMNEY;
    std::free(node->name);
    // Just the junctions with a chimney carry a name.
    node->name = wg_strdup(chimney->name);
    link_node_branches(network, node);
    return 0;
  }
  std::free(node->name);
  node->name = nullptr;
  float sum = 0.0f;
  for (int i = 0; i < node->branch_count; ++i) {
    t_wg_branch& b = node->branches[i];
    if (!b.cylinder || !b.cylinder->line)
      continue;
    // A branch without a line is passed over and its read cursor stays null. The later loops and
    // the step functions test that cursor to decide whether the branch takes part.
    b.line = b.cylinder->line;
    if (b.orientation == 0) {
      b.cylinder->right_junction = node;
      end_cursors(b.line, WG_END_RIGHT, &b.read, &b.write);
      sum = sum + b.cylinder->right_admittance;
    } else if (b.orientation == 1) {
      b.cylinder->left_junction = node;
      end_cursors(b.line, WG_END_LEFT, &b.read, &b.write);
      sum = sum + b.cylinder->left_admittance;
    }
  }
  node->step = node_step_n_port;
  node->admittance_sum = sum;
  // With no linked branch the sum is zero; the infinite inverse then goes unused, as the weight
  // loop below skips branches without a cursor.
  node->inverse_sum = sum != 0.0f ? 1.0f / sum : std::numeric_limits<float>::infinity();
  for (int i = 0; i < node->branch_count; ++i) {
    t_wg_branch& b = node->branches[i];
    if (!b.read)
      continue;
    const float y = b.orientation == 0 ? b.cylinder->right_admittance : b.cylinder->left_admittance;
    // The weights of the linked branches add up to 2. Three equal tubes get 2/3 each, so a wave of
    // 3 arriving on one gives a junction pressure of 2 and sends back -1 there and 2 into each of
    // the others.
    b.weight = 2.0f * y * node->inverse_sum;
  }
  // One tube on each side allows the cheaper two-port step. It works from the node's own cursors
  // instead of those in the branches, and the order of the two branches does not matter because
  // orientation picks the side. If a side is missing, the general step chosen above stays.
  if (node->left_branch_count == 1 && node->right_branch_count == 1 && node->branch_count >= 2) {
    float s1 = 0.0f, s2 = 0.0f;
    for (int i = 0; i < 2; ++i) {
      t_wg_branch& b = node->branches[i];
      if (!b.read)
        continue;
      if (b.orientation == 0) {
        node->cursors[WG_LEFT_READ] = b.read;
        node->cursors[WG_LEFT_WRITE] = b.write;
        s1 = area_of(b.cylinder->right_radius);
      } else {
        node->cursors[WG_RIGHT_READ] = b.read;
        node->cursors[WG_RIGHT_WRITE] = b.write;
        s2 = area_of(b.cylinder->left_radius);
      }
    }
    if (node->cursors[WG_LEFT_READ] && node->cursors[WG_RIGHT_READ]) {
      node->step = node_step_two_port;
      node->kind = WG_NODE_TWO_PORT;
      // This is the reflection factor seen from the left tube. Areas of 3 and 1 give 0.5: a wave
      // of 1 from the left returns 0.5 and passes on 1.5, the same as the general step yields.
      node->k = (s1 - s2) / (s1 + s2);
    }
  }
  return 0;
}

void link_node_branches(t_wg_network* network, t_wg_node* node) {
  // Branches beyond the third are ignored. The junction expects a tube by its right end, a plain
  // tube by its left end and a chimney by its left end, in any order. Both chimney lines must have
  // been allocated.
  const int n = node->branch_count < 3 ? node->branch_count : 3;
  for (int i = 0; i < n; ++i) {
    t_wg_branch& b = node->branches[i];
    t_wg_cylinder* c = b.cylinder;
    if (!c)
      continue;
    if (b.orientation == 0 && c->line) {
      c->right_junction = node;
      b.line = c->line;
      end_cursors(c->line, WG_END_RIGHT, &node->cursors[WG_LEFT_READ], &node->cursors[WG_LEFT_WRITE]);
      node->left_area = area_of(c->right_radius);
    } else if (b.orientation == 1 && c->kind == WG_CYLINDER_PLAIN && c->line) {
      c->left_junction = node;
      b.line = c->line;
      end_cursors(c->line, WG_END_LEFT, &node->cursors[WG_RIGHT_READ], &node->cursors[WG_RIGHT_WRITE]);
      node->right_area = area_of(c->left_radius);
    } else if (b.orientation == 1 && c->kind == WG_CYLINDER_CHIMNEY) {
      c->left_junction = node;
      t_chained_list_float* open = c->open_line;
      t_chained_list_float* closed = c->closed_line;
      end_cursors(open, WG_END_LEFT, &node->cursors[WG_OPEN_READ], &node->cursors[WG_OPEN_WRITE]);
      // One cursor serves the far end: it marks the cell to write, and the cell before it holds
      // the wave that arrives there.
      node->cursors[WG_OPEN_FAR] = &open->first[open->count / 2];
      end_cursors(closed, WG_END_LEFT, &node->cursors[WG_CLOSED_READ], &node->cursors[WG_CLOSED_WRITE]);
      node->cursors[WG_CLOSED_FAR] = &closed->first[closed->count / 2];
      node->chimney_area = area_of(c->left_radius);
      // A hole starts fully open. Fingerings close it afterwards by moving area from one share to
      // the other.
      node->open_area = node->chimney_area;
      node->closed_area = 0.0f;
      wg_open_end_coefficients(c->left_radius, network->sample_rate, &node->a0, &node->b0);
      node->a = node->a0;
      node->b = node->b0;
      node->open_previous_input = 0.0f;
      node->open_previous_output = 0.0f;
    }
  }
  // The sum must use the full hole area, which open_area equals at this point. The four weights
  // then add up to 2 and keep doing so while the hole moves. Areas of 3, 3 and 2 give k = 0.25 and
  // weights of 0.75, 0.75 and 0.5, the last one shared between the open and closed branches.
  node->k = 2.0f / ((node->right_area + node->left_area) + node->open_area);
  node->w_left = node->left_area * node->k;
  node->w_right = node->right_area * node->k;
  node->w_open = node->open_area * node->k;
  node->w_closed = node->closed_area * node->k;
  node->open_gain = 1.0f;
  node->closed_gain = 0.0f;
  const bool complete = node->cursors[WG_LEFT_READ] && node->cursors[WG_RIGHT_READ] &&
                        node->cursors[WG_OPEN_READ] && node->cursors[WG_CLOSED_READ];
  // A junction that misses one of its three lines is left without a step.
  node->step = complete ? node_step_three_port : nullptr;
}

void wg_open_end_coefficients(float radius, float rate, float* a, float* b) {
  // A first-order filter for the reflection at an open end, used as y = a * (x + previous x) - b *
  // previous y. Its steady gain 2a / (1 + b) is -1, while an input alternating in sign at every
  // sample dies out. For ct = 2 it becomes a = -0.5 and b = 0, the negated mean of two samples.
  // Neither the radius nor the rate may be zero.
  const float c = kWgSpeedOfSound / radius;
  const float t = 1.0f / rate;
  const float ct = c * t;
  *a = -ct / (ct + 2.0f);
  *b = (ct - 2.0f) / (ct + 2.0f);
}

t_wg_cylinder* resonator_find_element(const char* name, t_wg_network* network) {
  if (!name || !network->cylinders)
    return nullptr;
  // The first match wins, so with duplicate names the later cylinders cannot be reached. Entries
  // not made yet have no name and are skipped.
  for (int i = 0; i < network->cylinder_count; ++i)
    if (network->cylinders[i].name && std::strcmp(network->cylinders[i].name, name) == 0)
      return &network->cylinders[i];
  return nullptr;
}

t_wg_termination* resonator_find_termination(const char* name, t_wg_network* network) {
  if (!name || !network->terminations)
    return nullptr;
  for (int i = 0; i < network->termination_count; ++i)
    if (network->terminations[i].name && std::strcmp(network->terminations[i].name, name) == 0)
      return &network->terminations[i];
  return nullptr;
}

namespace {

// The cylinder an end element sits on, with a line and a valid end; null
// otherwise (the element then stays unlinked and is never stepped).
t_wg_cylinder* end_cylinder(const char* name, int end, t_wg_network* network) {
  if (end != WG_END_LEFT && end != WG_END_RIGHT)
    return nullptr;
  t_wg_cylinder* c = resonator_find_element(name, network);
  return c && c->line ? c : nullptr;
}

}  // namespace

void link_open_termination(t_wg_termination* termination, t_wg_network* network) {
  t_wg_cylinder* c = end_cylinder(termination->name, termination->end, network);
  if (!c)
    return;
  termination->line = c->line;
  end_cursors(c->line, termination->end, &termination->read, &termination->write);
  wg_open_end_coefficients(end_radius(c, termination->end), network->sample_rate, &termination->a,
                           &termination->b);
  // Clearing the filter's memory makes a freshly linked end start without a leftover tail.
  termination->previous_input = 0.0f;
  termination->previous_output = 0.0f;
}

void link_closed_termination(t_wg_termination* termination, t_wg_network* network) {
  t_wg_cylinder* c = end_cylinder(termination->name, termination->end, network);
  if (!c)
    return;
  termination->line = c->line;
  end_cursors(c->line, termination->end, &termination->read, &termination->write);
}

void link_input_element(t_wg_input* input, t_wg_network* network) {
  t_wg_cylinder* c = end_cylinder(input->name, input->end, network);
  if (!c)
    return;
  input->line = c->line;
  end_cursors(c->line, input->end, &input->read, &input->write);
  const double r = end_radius(c, input->end);
  input->impedance = static_cast<float>(kWgImpedancePerInverseArea / (r * r));
  input->admittance = 1.0f / input->impedance;
  // The junction is known only once create_node has run for it. Without one the input keeps the
  // step that wg_make_input set and drives the bare end of the tube.
  t_wg_node* junction = end_junction(c, input->end);
  input->junction = junction;
  if (!junction)
    return;
  // From here the work is split: the input just stores its value in the junction, and the
  // junction's replaced step uses it. Within a sample the input must therefore run before the
  // junction.
  input->step = input_store_at_junction;
  if (junction->kind == WG_NODE_TWO_PORT) {
    if (input->kind == WG_INPUT_FLOW) {
      // This is the share of the input's own tube in the junction's total admittance: 0.5 when
      // both tubes are equally wide.
      junction->flow_scale = 1.0f / (input->impedance * junction->admittance_sum);
      junction->step = input_inject_two_way_flow;
    } else {
      junction->step = input_inject_two_way;
    }
  } else if (junction->kind == WG_NODE_N_PORT) {
    if (input->kind == WG_INPUT_FLOW) {
      junction->flow_scale = 1.0f / (input->impedance * junction->admittance_sum);
      junction->step = input_inject_multi_flow;
    } else {
      junction->step = input_inject_multi;
    }
  }
  // A chimney junction keeps its step: an input placed there has no effect.
}

void link_output_element(t_wg_output* output, t_wg_network* network) {
  t_wg_cylinder* c = end_cylinder(output->name, output->end, network);
  if (!c)
    return;
  output->line = c->line;
  end_cursors(c->line, output->end, &output->read, &output->write);
}

bool wg_make_termination(t_wg_network* network, int index, const char* name, int kind, int end) {
  if (index < 0 || index >= network->termination_count)
    return false;
  t_wg_termination* t = &network->terminations[index];
  t->name = wg_strdup(name);
  t->free = free_termination_element;
  t->kind = kind;
  t->end = end;
  t->step = kind == WG_TERMINATION_OPEN ? open_termination_step : closed_termination_step;
  if (!t->name)
    return false;
  // Linking happens at once and reports nothing, so the result is true even when no cylinder of
  // that name has a line.
  if (kind == WG_TERMINATION_OPEN)
    link_open_termination(t, network);
  else
    link_closed_termination(t, network);
  return true;
}

bool wg_make_input(t_wg_network* network, int index, const char* name, int kind, int end) {
  if (index < 0 || index >= network->input_count)
    return false;
  t_wg_input* in = &network->inputs[index];
  in->name = wg_strdup(name);
  in->free = free_input_element;
  in->kind = kind;
  in->end = end;
  in->step = input_inject;
  if (!in->name)
    return false;
  link_input_element(in, network);
  return true;
}

bool wg_make_output(t_wg_network* network, int index, const char* name, int end, bool sum) {
  if (index < 0 || index >= network->output_count)
    return false;
  t_wg_output* out = &network->outputs[index];
  out->name = wg_strdup(name);
  out->free = free_output_element;
  out->end = end;
  out->step = sum ? output_read_sum : output_read;
  if (!out->name)
    return false;
  link_output_element(out, network);
  return true;
}

bool wg_alloc_note_table(t_wg_network* network) {
  network->notes = static_cast<t_wg_note*>(std::calloc(kWgNoteCount, sizeof(t_wg_note)));
  if (!network->notes)
    return false;
  network->note_count = kWgNoteCount;
  // Notes count from 1 while the table counts from 0, so note 60 sits at index 59.
  for (int i = 0; i < kWgNoteCount; ++i)
    network->notes[i].note = i + 1;
  return true;
}

bool wg_note_add_name(t_wg_note* note, const char* name) {
  auto* item = static_cast<t_wg_name_list*>(std::calloc(1, sizeof(t_wg_name_list)));
  if (!item)
    return false;
  item->name = wg_strdup(name);
  if (!item->name) {
    std::free(item);
    return false;
  }
  // Walking the links rather than the items lets an empty list and a filled one be extended alike.
  // Appending keeps the first name in front, which resolve_element_links takes as the name of the
  // note's pipe.
  t_wg_name_list** tail = &note->names;
  while (*tail)
    tail = &(*tail)->next;
  *tail = item;
  ++note->name_count;
  return true;
}

void resolve_element_links(t_wg_network* network) {
  for (int i = 0; network->notes && i < network->note_count; ++i) {
    t_wg_note& note = network->notes[i];
    note.note = i + 1;
    if (note.name_count == 0) {
      note.pipe = nullptr;
      continue;
    }
    if (note.names) {
      char* copy = wg_strdup(note.names->name);
      // The old text is dropped only once its replacement exists, so running out of memory keeps
      // the previous name.
      if (copy) {
        std::free(note.text);
        note.text = copy;
      }
    }
    note.pipe = resonator_find_element(note.text, network);
    if (!note.pipe || !note.pipe->line) {
      note.pipe = nullptr;
      continue;
    }
    t_chained_list_float* line = note.pipe->line;
    // These are the line's cursors as they stand now, so they describe its starting state only if
    // taken before the line is first stepped.
    note.pipe_count = line->count;
    note.pipe_start = line->first;
    note.pipe_left_read = line->left_read;
    note.pipe_right_read = line->right_read;
    note.termination = resonator_find_termination(note.text, network);
  }
}

bool build_element_link_arrays(t_wg_network* network) {
  for (int i = 0; network->notes && i < network->note_count; ++i) {
    t_wg_note& note = network->notes[i];
    note.note = i + 1;
    // Dropping the old array lets this run again after the lists change. The network's closed list
    // may point at one of these arrays once a fingering has been chosen, so rebuild before that.
    std::free(note.junctions);
    note.junctions = nullptr;
    if (note.name_count <= 0)
      continue;
    note.junctions = static_cast<t_wg_node**>(std::calloc(static_cast<size_t>(note.name_count), sizeof(t_wg_node*)));
    if (!note.junctions)
      return false;
    int k = 0;
    // The second test keeps the writes inside the array should the list be longer than its count.
    // A null entry is tolerated later, since resonator_select_note_fingering skips it.
    for (t_wg_name_list* item = note.names; item && k < note.name_count; item = item->next)
      note.junctions[k++] = module_lookup_entry(item->name, network);
  }
  return true;
}

int resonator_free_elements(t_wg_network* network) {
  // This also handles a network that was built halfway: missing tables are skipped, as are entries
  // without a free function. Pointers and counts are cleared along the way, so a second call finds
  // nothing to do. The network struct itself is not freed.
  if (network->cylinders) {
    for (int i = 0; i < network->cylinder_count; ++i)
      if (network->cylinders[i].free)
        network->cylinders[i].free(&network->cylinders[i]);
    std::free(network->cylinders);
    network->cylinders = nullptr;
  }
  if (network->nodes) {
    for (int i = 0; i < network->node_count; ++i)
      if (network->nodes[i].free)
        network->nodes[i].free(&network->nodes[i]);
    std::free(network->nodes);
    network->nodes = nullptr;
  }
  if (network->terminations) {
    for (int i = 0; i < network->termination_count; ++i)
      if (network->terminations[i].free)
        network->terminations[i].free(&network->terminations[i]);
  }
  if (network->inputs) {
    for (int i = 0; i < network->input_count; ++i)
      if (network->inputs[i].free)
        network->inputs[i].free(&network->inputs[i]);
  }
  if (network->outputs) {
    for (int i = 0; i < network->output_count; ++i)
      if (network->outputs[i].free)
        network->outputs[i].free(&network->outputs[i]);
  }
  std::free(network->terminations);
  std::free(network->inputs);
  std::free(network->outputs);
  network->terminations = nullptr;
  network->inputs = nullptr;
  network->outputs = nullptr;
  free_note_table(network);
  network->cylinder_count = network->node_count = network->termination_count = 0;
  network->input_count = network->output_count = network->note_count = 0;
  // The closed list pointed into a note's array, which has just been freed.
  network->closed = nullptr;
  network->closed_count = network->opening_count = network->closing_count = 0;
  return 0;
}

// --- per-sample steps ------------------------------------------------------------

void cylinder_step(t_wg_cylinder* cylinder, float damping) {
  t_chained_list_float* line = cylinder->line;
  // Damping acts on the wave arriving at the left end, thus once per round trip. It has to come
  // before the left end element reads this cell in the same sample; afterwards the next write from
  // the left would simply replace the damped value.
  line->left_read->value *= damping;
  // The elements hold their own copies of these cursors and move them themselves, so everything on
  // a line must be stepped equally often to stay aligned.
  line->left_read = line->left_read->previous;
  line->right_read = line->right_read->previous;
}

void flute_element_noop(t_wg_cylinder*, float) {}

void input_inject(t_wg_input* input, float x) {
  // This forces the pressure at the end, arriving plus departing wave, to equal x: for x = 1 and
  // an arriving 0.3 it sends 0.7.
  input->write->value = x - input->read->value;
  input->read = input->read->previous;
  input->write = input->write->previous;
}

void input_store_at_junction(t_wg_input* input, float x) { input->junction->input = x; }

void closed_termination_step(t_wg_termination* t) {
  t->write->value = static_cast<float>(t->read->value * kWgClosedReflection);
  t->read = t->read->previous;
  t->write = t->write->previous;
}

void open_termination_step(t_wg_termination* t) {
  const float in = t->read->value;
  const float y = (in + t->previous_input + kWgOpenEndOffset) * t->a - t->previous_output * t->b;
  t->write->value = y;
  // The filter remembers its own output and the raw arriving value, before any scaling, as the
  // coefficients of wg_open_end_coefficients expect.
  t->previous_output = y;
  t->previous_input = in;
  t->read = t->read->previous;
  t->write = t->write->previous;
}

namespace {

inline void advance_branches(t_wg_node* node) {
  for (int i = 0; i < node->branch_count; ++i) {
    t_wg_branch& b = node->branches[i];
    if (!b.read)
      continue;
    b.read = b.read->previous;
    b.write = b.write->previous;
  }
}

inline float branch_pressure(const t_wg_node* node) {
  // The result is twice the admittance-weighted mean of the arriving waves. Unlinked branches add
  // nothing.
  float p = 0.0f;
  for (int i = 0; i < node->branch_count; ++i) {
    const t_wg_branch& b = node->branches[i];
    if (b.read)
      p += b.weight * b.read->value;
  }
  return p;
}

// Writes p - in on every branch; the incoming values are read before any
// write, since a short line can read where another branch writes.
inline void scatter_branches(t_wg_node* node, float p) {
  constexpr int kStackBranches = 16;
  float incoming[kStackBranches];
  const int n = node->branch_count;
  if (n <= kStackBranches) {
    for (int i = 0; i < n; ++i)
      incoming[i] = node->branches[i].read ? node->branches[i].read->value : 0.0f;
    for (int i = 0; i < n; ++i)
      if (node->branches[i].read)
        node->branches[i].write->value = p - incoming[i];
  } else {
    for (int i = 0; i < n; ++i)
      if (node->branches[i].read)
        node->branches[i].write->value = p - node->branches[i].read->value;
  }
  advance_branches(node);
}

inline void advance_two_port(t_wg_node* node) {
  // The loop relies on the four two-port cursors having consecutive numbers from the left read to
  // the right write.
  for (int c = WG_LEFT_READ; c <= WG_RIGHT_WRITE; ++c)
    node->cursors[c] = node->cursors[c]->previous;
}

}  // namespace

void node_step_n_port(t_wg_node* node) { scatter_branches(node, branch_pressure(node)); }

// The stored input is taken as the junction pressure itself, so the branch weights play no part.
void input_inject_multi(t_wg_node* node) { scatter_branches(node, node->input); }

void input_inject_multi_flow(t_wg_node* node) {
  scatter_branches(node, branch_pressure(node) - node->input);
}

void node_step_two_port(t_wg_node* node) {
  // Both arriving values are read before either write, because on very short lines a cell written
  // here may be one that is read here.
  const float l = node->cursors[WG_LEFT_READ]->value;
  const float r = node->cursors[WG_RIGHT_READ]->value;
  const float m = (l - r) * node->k;
  node->cursors[WG_LEFT_WRITE]->value = r + m;
  node->cursors[WG_RIGHT_WRITE]->value = l + m;
  advance_two_port(node);
}

void input_inject_two_way(t_wg_node* node) {
  const float l = node->cursors[WG_LEFT_READ]->value;
  const float r = node->cursors[WG_RIGHT_READ]->value;
  // With the pressure imposed, each tube reflects against the input on its own and no wave crosses
  // from one side to the other.
  node->cursors[WG_LEFT_WRITE]->value = node->input - l;
  node->cursors[WG_RIGHT_WRITE]->value = node->input - r;
  advance_two_port(node);
}

void input_inject_two_way_flow(t_wg_node* node) {
  const float l = node->cursors[WG_LEFT_READ]->value;
  const float r = node->cursors[WG_RIGHT_READ]->value;
  const float m = (l - r) * node->k;
  const float q = node->flow_scale * node->input;
  // The flow adds the same amount to both sides on top of the normal scattering. With equal tubes,
  // silence and an input of 1, both sides receive -0.5.
  node->cursors[WG_LEFT_WRITE]->value = r - q + m;
  node->cursors[WG_RIGHT_WRITE]->value = l - q + m;
  advance_two_port(node);
}

void node_step_three_port(t_wg_node* node) {
  t_cell_float** c = node->cursors;
  const float l = c[WG_LEFT_READ]->value;
  const float r = c[WG_RIGHT_READ]->value;
  const float o = c[WG_OPEN_READ]->value;
  const float s = c[WG_CLOSED_READ]->value;
  const float p = node->w_left * l + node->w_right * r + node->w_open * o + node->w_closed * s;
  c[WG_LEFT_WRITE]->value = p - l;
  c[WG_RIGHT_WRITE]->value = p - r;
  // The gains fade what enters each ring of the hole. Fully shut, the open ring is fed zeros and
  // its weight in the pressure is zero too, so the hole acts purely through its closed ring.
  c[WG_OPEN_WRITE]->value = node->open_gain * (p - o);
  c[WG_CLOSED_WRITE]->value = node->closed_gain * (p - s);

  // The far ends of the hole: radiating for the open share, closed for the
  // closed share.
  const float u = c[WG_OPEN_FAR]->previous->value;
  const float y = (node->open_previous_input + u) * node->a - node->open_previous_output * node->b;
  c[WG_OPEN_FAR]->value = y;
  node->open_previous_output = y;
  node->open_previous_input = u;
  c[WG_CLOSED_FAR]->value = 0.99f * c[WG_CLOSED_FAR]->previous->value;

  // This moves every cursor of the node without a null test, which works because
  // link_node_branches installs this step only when all three lines are present.
  for (int k = 0; k < WG_NODE_CURSORS; ++k)
    c[k] = c[k]->previous;
}

float output_read(t_wg_output* output) {
  // The value comes from the cell that the element at this end writes, so the output must be
  // stepped after that element to deliver the departing wave of the current sample.
  const float v = output->write->value;
  output->read = output->read->previous;
  output->write = output->write->previous;
  return v;
}

float output_read_sum(t_wg_output* output) {
  // Arriving plus departing wave is the pressure at this end. As in output_read, the end's writer
  // has to run first.
  const float v = output->read->value + output->write->value;
  output->read = output->read->previous;
  output->write = output->write->previous;
  return v;
}
