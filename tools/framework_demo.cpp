// A small graph of module records: an oscillator drives a four-voice gain
// stage whose voices are mixed down, and a note source feeds an event sink.
// The program wires it, binds buffers, runs two blocks and prints a summary.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modular/buffer_pool.h"
#include "modular/midi_event_list.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"

namespace {

// Sets the pool's block size, the frames given to each process call and the note-off's offset. The
// container line in main spells out 1024 and 44100 again as text, so these values have to change
// together.
const int kBlock = 1024;
const float kRate = 44100.0f;

// Record plus the few floats each demo module keeps.
struct DemoModule {
  // Must stay the first member: own() casts a t_module pointer straight to the whole record.
  t_module module;
  float a;
  float b;
};

// Valid only for modules allocated by make(); the root container comes from elsewhere and has no a
// or b behind it.
DemoModule* own(t_module* m) { return reinterpret_cast<DemoModule*>(m); }

// Returns null when the record can't be allocated. Zeroed memory starts the oscillator at phase 0
// and the sink's total at 0.
t_module* make(t_module* parent, const char* type_id, const char* name, int n_in, int n_out,
               t_module_process_fn process) {
  DemoModule* record = static_cast<DemoModule*>(std::calloc(1, sizeof(DemoModule)));
  if (!record)
    return nullptr;
  t_module* m = &record->module;
  module_init(m, n_in, n_out);
  m->type_id = strdup(type_id);
  // The name is copied because main reuses one buffer for each voice's name.
  m->name = strdup(name);
  m->process = process;
  m->parent = parent;
  // Appends at the tail, so sibling order is creation order. main runs modules in that order, so a
  // source has to be made before whatever reads it.
  t_module** link = &parent->first_child;
  while (*link)
    link = &(*link)->next_sibling;
  *link = m;
  return m;
}

// Pushes at the head, so the list runs from the newest copy to the oldest. The copy also stays a
// sibling under the root, which is how it gets processed.
void make_voice_copy(t_module* master, t_module* copy) {
  t_module_node* node = static_cast<t_module_node*>(std::malloc(sizeof(t_module_node)));
  if (!node)
    return;
  node->module = copy;
  node->next = master->slaves;
  master->slaves = node;
  copy->master = master;
}

// Sine at 261.62 Hz x 2^pitch; a = phase, b = pitch in octaves.
void oscillator(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  // Radians per frame: with b = 0.75 the pitch is about 440 Hz, so a step is about 0.0627.
  const float step = 6.2831855f * 261.62f * fast_exp2(own(m)->b) / kRate;
  float phase = own(m)->a;
  for (int k = 0; k < frames; ++k) {
    out[k] = std::sin(phase);
    phase += step;
    // One subtraction is enough while the step stays below a full turn.
    if (phase > 6.2831855f)
      phase -= 6.2831855f;
  }
  // Kept so the next block continues the sine without a jump.
  own(m)->a = phase;
}

// out = in x a.
void gain(t_module* m, int frames) {
  const float* in = module_input_buffer(m, 1);
  float* out = module_output_buffer(m, 1);
  for (int k = 0; k < frames; ++k)
    out[k] = in[k] * own(m)->a;
}

void mixer(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  for (int k = 0; k < frames; ++k) {
    float sum = 0.0f;
    // Port numbers given to the buffer helpers start at 1, unlike the inputs array in
    // print_module.
    for (int i = 1; i <= m->n_inputs; ++i)
      sum += module_input_buffer(m, i)[k];
    out[k] = sum;
  }
}

// Adds a note-on inside this block and a note-off for the next one.
void note_source(t_module* m, int) {
  MidiEventList* events = module_output_events(m, 1);
  events->addEvent(10, 0x90, 60, 100);
  events->addEvent(kBlock + 6, 0x90, 60, 0); // stored as a note-off
}

// Counts the events of the block; a = total.
void event_sink(t_module* m, int frames) {
  const MidiEventList* events = module_input_events(m, 1);
  for (uint32_t k = 0; k < events->count; ++k) {
    const MidiEvent& e = events->eventAtConst(k);
    // Stopping here relies on events being in frame order. A later event, such as the one at 1030
    // in the first block, is left uncounted until its own block.
    if (e.frame >= static_cast<uint32_t>(frames))
      break;
    std::printf("    event at frame %u: %02X %u %u\n", e.frame, e.status, e.data1, e.data2);
    own(m)->a += 1.0f;
  }
}

const char* join_state(const t_port* port) {
  return port_is_connected(port) ? "joined" : "free";
}

void print_module(const t_module* m) {
  std::printf("  %-8s %-12s in:", m->name, m->type_id);
  for (int i = 0; i < m->n_inputs; ++i)
    std::printf(" %s%s", join_state(m->inputs[i]), m->inputs[i]->is_event ? "(ev)" : "");
  std::printf("  out:");
  for (int i = 0; i < m->n_outputs; ++i)
    std::printf(" %s%s", join_state(m->outputs[i]), m->outputs[i]->is_event ? "(ev)" : "");
  if (m->slaves) {
    int copies = 0;
    // Probes upwards from index 1 until no module comes back, so copies ends as the last index
    // that did.
    while (module_voice(const_cast<t_module*>(m), copies + 1))
      ++copies;
    std::printf("  master of %d voice copies", copies);
  }
  if (m->master)
    std::printf("  copy of %s", m->master->name);
  std::printf("\n");
}

} // namespace

int main() {
  t_module* root = create_container_from_line("44100 1024 0 0 main_synth demo");
  t_buffer_pool* pool = buffer_pool_new(kBlock);
  if (!root || !pool) {
    std::fprintf(stderr, "framework demo: out of memory\n");
    return 1;
  }

  t_module* osc = make(root, "osc", "osc", 0, 1, oscillator);
  own(osc)->b = 0.75f;
  t_module* amp = make(root, "gain", "amp", 1, 1, gain);
  own(amp)->a = 0.1f;
  char name[16];
  for (int v = 2; v <= 4; ++v) {
    std::snprintf(name, sizeof name, "amp_%d", v);
    t_module* copy = make(root, "gain", name, 1, 1, gain);
    // Gains are 0.2, 0.3 and 0.4, which with amp's 0.1 add up to 1.0.
    own(copy)->a = 0.1f * static_cast<float>(v);
    make_voice_copy(amp, copy);
  }
  t_module* mix = make(root, "mixer", "mix", 4, 1, mixer);
  t_module* notes = make(root, "notes", "notes", 0, 1, note_source);
  t_module* sink = make(root, "sink", "sink", 1, 0, event_sink);
  module_mark_output(notes, 1);
  module_mark_input(sink, 1);

  std::printf("wiring\n");
  std::printf("  osc -> every voice of amp: %d\n", module_connect(osc, 1, amp, 1));
  std::printf("  amp voices -> mix inputs 1..4: %d\n",
              wire_connect_poly_to_mono(amp, 1, mix, 1, 1));
  std::printf("  notes -> sink: %d\n", wire_connect(notes, 1, sink, 1));
  std::printf("  osc output 2 -> mix: %d, diagnostic: %s", wire_connect(osc, 2, mix, 1),
              module_diagnostic_text());
  std::printf("  notes -> mix input 1 (already driven): %d\n", wire_connect(notes, 1, mix, 1));

  // Has to follow the wiring and precede the first block, since the process functions fetch their
  // buffers through the ports.
  module_alloc_buffers(pool, root);
  std::printf("modules\n");
  for (const t_module* m = root->first_child; m; m = m->next_sibling)
    print_module(m);
  std::printf("buffers: %d net blocks, %d event lists advanced per block\n",
              pool->signalBuffers.count, pool->eventBuffers.count);

  for (int block = 1; block <= 2; ++block) {
    std::printf("block %d\n", block);
    // The note source is left out of block 2, so the sink then sees only the note-off carried over
    // from block 1.
    for (t_module* m = root->first_child; m; m = m->next_sibling)
      if (m->process && (block == 1 || m != notes))
        m->process(m, kBlock);
    const float* out = module_output_buffer(mix, 1);
    double energy = 0.0;
    for (int k = 0; k < kBlock; ++k)
      energy += static_cast<double>(out[k]) * out[k];
    // The voices scale the same sine in phase, so their amplitudes add: 1.0 / sqrt(2) = 0.7071. A
    // block holds about 10.2 cycles, not a whole number, so the measured value differs slightly.
    std::printf("    mix rms %.4f (expected %.4f)\n", std::sqrt(energy / kBlock),
                (0.1 + 0.2 + 0.3 + 0.4) / std::sqrt(2.0));
    // Runs after every module has read the block; the note-off at 1030 becomes frame 1030 - 1024 =
    // 6 of the next one.
    synth_buffers_advance(pool, kBlock);
  }
  std::printf("sink saw %d events\n", static_cast<int>(own(sink)->a));

  module_free_tree(root);
  buffer_pool_free(pool);
  return 0;
}
