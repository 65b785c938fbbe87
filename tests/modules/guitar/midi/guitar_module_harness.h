// One class-based guitar module with test buffers on every port: events into
// input 1, events and signals read back from the outputs, parameter messages
// as the GUI or host sends them.
#pragma once

#include <vector>

#include "modular/module.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/modules/midi/record_test_util.h"

struct GuitarHarness {
  explicit GuitarHarness(t_module* module, int frames = 1024) : m(module), guard(module), ports(module, frames) {}

  // One block with these events on input 1; the output lists start empty.
  void run(const std::vector<Ev>& events, int frames) {
    fill_list(ports.inEvents(1), events);
    for (int i = 1; i <= m->n_outputs; ++i)
      ports.outEvents(i).clear();
    m->process(m, frames);
  }
  std::vector<Ev> out(int i) { return list_events(ports.outEvents(i)); }

  // A parameter message (value kind), as the GUI or the host sends it.
  int set(int id, float value) {
    t_message msg{};
    msg.kind = MSG_VALUE;
    msg.id = id;
    msg.value.f = value;
    return m->set_value(m, &msg);
  }

  t_module* m;
  RecordGuard guard;
  TestPorts ports;
};
