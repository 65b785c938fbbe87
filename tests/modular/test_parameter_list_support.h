// Shared pieces of the parameter list, state text and synth table tests:
// parameters owned by the test, recorders for the callback slots, and a GUI
// writer that records what modules report.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modular/module.h"
#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modular/parameters/standalone_parameters.h"
#include "module_fixtures.h"

#include "plugin/module_queues.h"

// Parameters live as long as the test; the lists only point at them.
class ParameterPool {
public:
  DirectParameter* direct(int id, const char* name, float value, float min = 0.0f,
                          float max = 20000.0f) {
    auto p = std::make_unique<DirectParameter>();
    p->id = id;
    p->name = name;
    p->min = min;
    p->max = max;
    p->value = value;
    DirectParameter* raw = p.get();
    owned_.push_back(std::move(p));
    return raw;
  }
  StringParameter* text(int id, const char* name, const char* value) {
    auto p = std::make_unique<StringParameter>();
    p->init(id, 64, value, name);
    StringParameter* raw = p.get();
    owned_.push_back(std::move(p));
    return raw;
  }
  template <class T> T* adopt(std::unique_ptr<T> p) {
    T* raw = p.get();
    owned_.push_back(std::move(p));
    return raw;
  }

private:
  std::vector<std::unique_ptr<Parameter>> owned_;
};

// Everything the recording slots saw, in order.
struct SlotCall {
  t_module* module;
  int id;   // changed: parameter id; set_value: message id
  int mode; // changed: mode; set_value: message kind; load: state_version
};

inline std::vector<SlotCall>& changed_calls() {
  static std::vector<SlotCall> calls;
  return calls;
}
inline std::vector<SlotCall>& set_value_calls() {
  static std::vector<SlotCall> calls;
  return calls;
}
inline std::vector<SlotCall>& load_calls() {
  static std::vector<SlotCall> calls;
  return calls;
}
inline void clear_slot_calls() {
  changed_calls().clear();
  set_value_calls().clear();
  load_calls().clear();
}

inline void recording_changed(t_module* m, int id, int mode) {
  changed_calls().push_back({m, id, mode});
}
inline int recording_set_value(t_module* m, t_message* msg) {
  set_value_calls().push_back({m, msg->id, msg->kind});
  return module_default_set_value(m, msg);
}
inline int recording_load(t_module* m, std::istream& in) {
  load_calls().push_back({m, 0, m->state_version});
  return module_default_load(m, in);
}

// A module with recording changed, set_value and load slots.
inline t_module* make_recorded(const char* name, const char* type_id = nullptr) {
  t_module* m = make_module(name, 0, 0);
  if (type_id)
    m->type_id = strdup(type_id);
  m->changed = recording_changed;
  m->set_value = recording_set_value;
  m->load = recording_load;
  return m;
}

// A heap text for kind-4 messages.
inline t_message text_message(int id, const char* text, bool owned) {
  t_message msg{};
  msg.kind = MSG_TEXT;
  msg.id = id;
  msg.value.text = new std::string(text);
  msg.free_text = owned ? 1 : 0;
  return msg;
}

// Records the writer calls that modules make.
class RecordingGuiWriter : public KvfGuiQueueWriter {
public:
  struct Report {
    char call; // 'v' postParameterValue, 'i' postInt, 'f' postFloat, 's' postString
    t_module* module;
    int id;
    std::string text; // postString text, or the int / float as text
  };
  std::vector<Report> reports;

  void write(t_message* message) override { gui_message_release_text(message); }
  void postParameterValue(t_module* m, int id) override { reports.push_back({'v', m, id, ""}); }
  void postInt(t_module* m, int id, int v) override {
    reports.push_back({'i', m, id, std::to_string(v)});
  }
  void postFloat(t_module* m, int id, float v) override {
    reports.push_back({'f', m, id, std::to_string(v)});
  }
  void postString(t_module* m, int id, const char* t) override {
    reports.push_back({'s', m, id, t ? t : ""});
  }
};
