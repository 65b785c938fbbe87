// Waveguide element network: air columns as ring delay lines of linked cells
// joined by scattering junctions, closed or radiating ends, inputs and
// outputs. Every element holds its own copies of the cursors it needs and
// moves each of them one cell along `previous` per sample, so the distances
// set when the element is linked hold for the network's whole life. The
// process callbacks step the elements in a fixed order each sample:
// cylinders (the damping), inputs, junctions, terminations, outputs.
//
// Elements are linked by the name of the cylinder they sit on. A network is
// built once by its creator and never relinked.
#pragma once

#include <cstdint>

// Physical constants of the waveguide models.
constexpr float kWgSpeedOfSound = 343.54f;
constexpr float kWgAirImpedance = 412.24802f;
constexpr float kWgInverseAirImpedance = 0.0024257242f;
constexpr double kWgImpedancePerInverseArea = 131.22261916622443;  // 412.24802 / pi
constexpr double kWgPi = 3.141592653589793;
constexpr double kWgClosedReflection = 0.99;
constexpr float kWgOpenEndOffset = 1e-7f;

struct t_cell_float {
  float value;
  t_cell_float* next;
  t_cell_float* previous;
};

// A ring of `count` cells, one allocation. The left end reads at cell
// count - 1 and writes at cell 0, the right end reads at count/2 - 1 and
// writes at count/2: a wave written at one end arrives at the other
// count/2 - 1 samples later.
struct t_chained_list_float {
  int count;
  t_cell_float* first;
  t_cell_float* left_write;
  t_cell_float* left_read;
  t_cell_float* right_write;
  t_cell_float* right_read;
};

struct t_wg_node;
struct t_wg_network;

enum { WG_CYLINDER_PLAIN = 0, WG_CYLINDER_CHIMNEY = 1 };
enum { WG_NODE_N_PORT = 0, WG_NODE_TWO_PORT = 1, WG_NODE_CHIMNEY = 2 };
enum { WG_END_LEFT = 0, WG_END_RIGHT = 1 };
enum { WG_TERMINATION_OPEN = 0, WG_TERMINATION_CLOSED = 1 };
enum { WG_INPUT_PRESSURE = 0, WG_INPUT_FLOW = 1 };

struct t_wg_cylinder {
  void (*step)(t_wg_cylinder*, float damping);
  int (*free)(t_wg_cylinder*);
  char* name;
  int kind;
  float left_admittance;
  float right_admittance;
  float left_radius;
  float right_radius;
  float length;
  t_wg_node* left_junction;
  t_wg_node* right_junction;
  t_chained_list_float* line;         // plain cylinder
  t_chained_list_float* open_line;    // chimney: branch ending in a radiating end
  t_chained_list_float* closed_line;  // chimney: branch ending in a closed end
};

// Orientation 0: the junction sits at the cylinder's right end; 1: at its
// left end; any other value leaves the entry inert.
struct t_wg_branch {
  char* cylinder_name;
  int orientation;
  t_cell_float* write;
  t_cell_float* read;
  float weight;
  t_wg_cylinder* cylinder;
  t_chained_list_float* line;
};

// Cursor slots of a junction.
enum {
  WG_LEFT_READ, WG_LEFT_WRITE, WG_RIGHT_READ, WG_RIGHT_WRITE,
  WG_OPEN_READ, WG_OPEN_WRITE, WG_OPEN_FAR, WG_CLOSED_READ, WG_CLOSED_WRITE, WG_CLOSED_FAR,
  WG_NODE_CURSORS
};

struct t_wg_node {
  int (*link)(t_wg_network*, t_wg_node*);
  void (*step)(t_wg_node*);
  int (*free)(t_wg_node*);
  int kind;
  char* name;  // chimney junctions: the chimney's name
  int branch_count;
  int right_branch_count;
  int left_branch_count;
  float input;             // written each sample by an input attached here
  float k;                 // two-port: reflection; chimney: 2 / total area
  float flow_scale;        // 1 / (Z_in x sum of admittances)
  float admittance_sum;
  float inverse_sum;
  float chimney_area;      // S
  float left_area, right_area;
  float open_area, closed_area;  // A + B = S
  float open_gain, closed_gain;  // A / S, B / S
  float w_left, w_right, w_open, w_closed;
  float a0, b0;                  // open-end coefficients at full opening
  float a, b;                    // current open-end coefficients
  float open_previous_input, open_previous_output;
  t_wg_branch* branches;
  t_cell_float* cursors[WG_NODE_CURSORS];
};

struct t_wg_termination {
  char* name;
  void (*step)(t_wg_termination*);
  int (*free)(t_wg_termination*);
  int kind;
  int end;
  float a, b;
  float previous_input, previous_output;
  t_chained_list_float* line;
  t_cell_float* read;
  t_cell_float* write;
};

struct t_wg_input {
  void (*step)(t_wg_input*, float x);
  int (*free)(t_wg_input*);
  int end;
  int kind;
  char* name;
  float impedance;
  float admittance;
  t_wg_node* junction;
  t_chained_list_float* line;
  t_cell_float* read;
  t_cell_float* write;
};

struct t_wg_output {
  float (*step)(t_wg_output*);
  int (*free)(t_wg_output*);
  char* name;
  int end;
  t_chained_list_float* line;
  t_cell_float* read;
  t_cell_float* write;
};

struct t_wg_name_list {
  char* name;
  t_wg_name_list* next;
};

// One MIDI note: a pipe (note mode 0) or a fingering (note mode 1).
struct t_wg_note {
  int note;
  int name_count;
  int pipe_count;
  t_cell_float* pipe_start;
  t_cell_float* pipe_left_read;
  t_cell_float* pipe_right_read;
  t_wg_termination* termination;
  t_wg_cylinder* pipe;
  t_wg_name_list* names;
  t_wg_node** junctions;
  char* text;
};

enum { WG_NOTES_PIPES = 0, WG_NOTES_FINGERINGS = 1 };
constexpr int kWgNoteCount = 128;

struct t_wg_network {
  int note_mode;
  int block_size;
  int cylinder_count;
  int node_count;
  int note_count;
  int input_count, output_count;
  int termination_count;
  int current_note;
  int closed_count;
  int opening_count, closing_count;
  int ramping;
  int ramp_period;
  int ramp_counter;
  float sample_rate;
  float damping;
  float ramp_step;
  t_wg_node* nodes;
  t_wg_note* notes;
  t_wg_node* closing[kWgNoteCount];
  t_wg_node* opening[kWgNoteCount];
  t_wg_input* inputs;
  t_wg_output* outputs;
  t_wg_termination* terminations;
  t_wg_cylinder* cylinders;
  const float** input_cursors;
  float** output_cursors;
  t_wg_node** closed;
};

// --- delay lines -----------------------------------------------------------

// A zeroed ring of count (>= 1) cells; null when memory runs out.
t_chained_list_float* create_chained_list_float(int count);
void free_chained_list_float(t_chained_list_float* line);
// Cells of a cylinder of length L at a rate: 2 x (trunc(L / (343.54 / rate)) + 1),
// the quotient in single precision; 0 when that is not a sane size (L or
// rate not positive and finite, or a line too long to allocate).
int wg_cylinder_cell_count(float length, float rate);

// --- building --------------------------------------------------------------

// Table allocation for a network's elements; false when memory runs out (the
// network's tables are then freed by resonator_free_elements).
bool wg_alloc_tables(t_wg_network* network, int cylinders, int nodes, int terminations, int inputs,
                     int outputs);
// A copy of text on the C heap (null when memory runs out).
char* wg_strdup(const char* text);

// Fills cylinder slot `index` as a plain cylinder (kind 0) or a chimney
// (kind 1) and allocates its line(s). False when a line cannot be allocated.
bool wg_make_cylinder(t_wg_network* network, int index, const char* name, float radius, float length);
bool wg_make_chimney(t_wg_network* network, int index, const char* name, float radius, float length);
bool create_cylinder(t_wg_network* network, t_wg_cylinder* cylinder);
bool create_chimney(t_wg_network* network, t_wg_cylinder* cylinder);

// Fills junction slot `index` with branches (names and orientations); the
// caller then links it through its link field. False when memory runs out.
bool wg_make_node(t_wg_network* network, int index, int branch_count, const char* const* names,
                  const int* orientations, int left_count, int right_count);
int create_node(t_wg_network* network, t_wg_node* node);
void link_node_branches(t_wg_network* network, t_wg_node* node);

// Fills and links a termination, input or output on the named cylinder.
bool wg_make_termination(t_wg_network* network, int index, const char* name, int kind, int end);
bool wg_make_input(t_wg_network* network, int index, const char* name, int kind, int end);
// sum: the output answers the pressure at that end (in + out) instead of
// the wave leaving it.
bool wg_make_output(t_wg_network* network, int index, const char* name, int end, bool sum);

void link_open_termination(t_wg_termination* termination, t_wg_network* network);
void link_closed_termination(t_wg_termination* termination, t_wg_network* network);
void link_input_element(t_wg_input* input, t_wg_network* network);
void link_output_element(t_wg_output* output, t_wg_network* network);

t_wg_cylinder* resonator_find_element(const char* name, t_wg_network* network);
t_wg_termination* resonator_find_termination(const char* name, t_wg_network* network);

// The note table: 128 entries numbered 1..128, otherwise empty. False when
// memory runs out.
bool wg_alloc_note_table(t_wg_network* network);
// Appends a name to an entry's name list; false when memory runs out.
bool wg_note_add_name(t_wg_note* note, const char* name);
// Mode 0: each entry with a name becomes its pipe, cells and termination.
void resolve_element_links(t_wg_network* network);
// Mode 1: each entry's names become junction pointers. False when memory
// runs out.
bool build_element_link_arrays(t_wg_network* network);

// Frees every element and table and leaves the network with empty tables.
int resonator_free_elements(t_wg_network* network);

// --- per-sample steps ------------------------------------------------------

void cylinder_step(t_wg_cylinder* cylinder, float damping);
void flute_element_noop(t_wg_cylinder* cylinder, float damping);
void input_inject(t_wg_input* input, float x);
void input_store_at_junction(t_wg_input* input, float x);
void closed_termination_step(t_wg_termination* termination);
void open_termination_step(t_wg_termination* termination);
void node_step_n_port(t_wg_node* node);
void node_step_two_port(t_wg_node* node);
void node_step_three_port(t_wg_node* node);
void input_inject_two_way(t_wg_node* node);
void input_inject_two_way_flow(t_wg_node* node);
void input_inject_multi(t_wg_node* node);
void input_inject_multi_flow(t_wg_node* node);
float output_read(t_wg_output* output);
float output_read_sum(t_wg_output* output);

// Open-end reflection -w0 / (s + w0), w0 = 343.54 / r, by the bilinear
// transform at a rate: a = -c'T / (c'T + 2), b = (c'T - 2) / (c'T + 2).
void wg_open_end_coefficients(float radius, float rate, float* a, float* b);
