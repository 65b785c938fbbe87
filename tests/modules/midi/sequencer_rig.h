// A sequencer record under test: a buffer of its own for every port, a GUI
// writer that keeps every notice, and helpers for messages, sample runs and
// state text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/module_tree.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"

typedef t_module* (*Creator)(const char*);

// An external clock of one tick per two samples, high on even samples.
inline void external_clock(long n, float* in) { in[0] = n % 2 == 0 ? 1.0f : 0.0f; }

// A sequencer record with a buffer of its own for every port and a writer
// that keeps every notice.
struct SequencerRig {
  explicit SequencerRig(Creator create, int frames = 1024) : m(create("44100 1024 seq")) {
    ports.reset(new TestPorts(m, frames));
    m->gui_writer = &writer;
    m->slot_number = 7;
  }
  ~SequencerRig() { module_free_tree(m); }

  int set(int id, int value) { return set_int(m, id, value); }
  int get(int id) {
    t_message out{};
    out.value.i = -999;
    EXPECT_EQ(m->get_value(m, id, &out), 0) << id;
    EXPECT_EQ(out.kind, MSG_POSITION_INT);
    EXPECT_EQ(out.slot, 7);
    return out.value.i;
  }
  bool answers(int id) {
    t_message out{};
    return m->get_value(m, id, &out) == 0;
  }

  // Runs frames samples, one tick-slot call each, with the inputs the
  // function gives for the absolute sample n; keeps output o of each sample.
  std::vector<float> run(int frames, int o,
                         const std::function<void(long n, float* in)>& inputs = nullptr) {
    std::vector<float> kept;
    for (int k = 0; k < frames; ++k, ++n) {
      float in[3] = {0, 0, 0};
      if (inputs)
        inputs(n, in);
      for (int i = 0; i < 3; ++i)
        ports->in(i + 1)[0] = in[i];
      m->tick(m);
      kept.push_back(ports->out(o)[0]);
    }
    return kept;
  }

  std::vector<std::pair<int, float>> notices() {
    auto v = posted(writer);
    writer.count = 0;
    return v;
  }

  std::string save() {
    std::ostringstream out;
    EXPECT_EQ(m->save(m, out, "  "), 0);
    return out.str();
  }
  // Loads a block body; answers what follows the block.
  std::string load(const std::string& body) {
    std::istringstream in(body);
    EXPECT_EQ(m->load(m, in), 0);
    in.clear();
    std::string rest, word;
    while (in >> word)
      rest += word + " ";
    return rest;
  }

  t_module* m;
  std::unique_ptr<TestPorts> ports;
  BufferedGuiQueueWriter writer;
  long n = 0;
};

