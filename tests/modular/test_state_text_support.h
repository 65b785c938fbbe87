// A small saved graph for the state text tests: a root "main_synth" named
// "ls" holding two saveable modules, an unsaved one, and its text.
#pragma once

#include <sstream>
#include <string>

#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "test_parameter_list_support.h"

// The text of StateGraph as the writer must lay it out: five blanks before
// each parameter line, version words as plain digits in every locale.
inline const char* state_graph_text() {
  return "main_synth ls version 1\n"
         "{\n"
         "  osc osc1 version 2\n"
         "  {\n"
         "     gain 0.5\n"
         "     pitch 440\n"
         "  }\n"
         "  filter flt version 1234\n"
         "  {\n"
         "     cutoff 1000\n"
         "     q 0.707\n"
         "  }\n"
         "}\n";
}

struct StateGraph {
  ParameterPool pool;
  t_module* root;
  t_module* osc;
  t_module* flt;
  t_module* meter; // not saved
  DirectParameter* gain;
  DirectParameter* pitch;
  DirectParameter* hidden;
  DirectParameter* cutoff;
  DirectParameter* q;

  StateGraph() {
    root = create_container_from_line("44100 1024 0 0 main_synth ls");
    root->save_flag = 1;

    osc = make_recorded("osc1", "osc");
    osc->version = 2;
    osc->save_flag = 1;
    gain = pool.direct(1, "gain", 0.5f, 0, 1);
    pitch = pool.direct(2, "pitch", 440);
    hidden = pool.direct(3, "hidden", 7);
    module_register_parameter(osc, gain, 0);
    module_register_parameter(osc, pitch, 0);
    module_register_parameter(osc, hidden, PARAM_NO_SAVE);
    add_child(root, osc);

    meter = make_recorded("meter", "meter");
    module_register_parameter(meter, pool.direct(1, "level", 3), 0);
    add_child(root, meter);

    flt = make_recorded("flt", "filter");
    flt->version = 1234;
    flt->save_flag = 1;
    cutoff = pool.direct(1, "cutoff", 1000);
    q = pool.direct(2, "q", 0.707f, 0, 10);
    module_register_parameter(flt, cutoff, 0);
    module_register_parameter(flt, q, 0);
    add_child(root, flt);
    clear_slot_calls();
  }
  ~StateGraph() { module_free_tree(root); }
  StateGraph(const StateGraph&) = delete;
  StateGraph& operator=(const StateGraph&) = delete;

  // Moves every saved value away from the text's values.
  void scramble() {
    gain->value = 0.125f;
    pitch->value = 1;
    cutoff->value = 2;
    q->value = 3;
  }
  bool holdsTextValues() const {
    return gain->value == 0.5f && pitch->value == 440.0f && cutoff->value == 1000.0f &&
           q->value == 0.707f;
  }

  std::string write() {
    std::ostringstream out;
    state_write_tree(root, out, "");
    return out.str();
  }
  int read(const std::string& text, bool by_name = false) {
    std::istringstream in(text);
    return state_read_tree(root, in, by_name);
  }
};
