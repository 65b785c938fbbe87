#include "modular/module_queues.h"

#include <string>

namespace {

// A report of the given kind from a module: only kind, id, slot and value
// carry meaning.
t_message report(int kind, t_module* module, int id) {
  t_message message{};
  message.kind = kind;
  message.id = id;
  message.slot = module->slot_number;
  return message;
}

// Writes a report of the given kind with the value fill puts in; nothing
// (and fill is not called) for no module.
template <typename Fill>
void post_report(KvfGuiQueueWriter* writer, int kind, t_module* module, int id, Fill fill) {
  if (module == nullptr)
    return;
  t_message message = report(kind, module, id);
  fill(message);
  writer->write(&message);
}

} // namespace

bool ask_module_value(t_module* module, int id, t_message* message) {
  *message = report(MSG_POSITION_INT, module, id);
  message->value.i = 0;
  if (module->get_value == nullptr)
    return false;
  return module->get_value(module, id, message) == 0;
}

void gui_message_release_text(t_message* message) {
  if (message != nullptr && message->kind == MSG_TEXT_COPY) {
    delete static_cast<std::string*>(message->value.text);
    message->value.text = nullptr;
  }
}

// ---------------------------------------------------------------------------

void KvfGuiQueueWriter::postParameterValue(t_module* module, int id) {
  if (module == nullptr)
    return;
  t_message message;
  if (ask_module_value(module, id, &message))
    write(&message);
}

void KvfGuiQueueWriter::postInt(t_module* module, int id, int value) {
  post_report(this, MSG_POSITION_INT, module, id, [value](t_message& m) { m.value.i = value; });
}

void KvfGuiQueueWriter::postFloat(t_module* module, int id, float value) {
  post_report(this, MSG_POSITION_FLOAT, module, id, [value](t_message& m) { m.value.f = value; });
}

void KvfGuiQueueWriter::postString(t_module* module, int id, const char* text) {
  post_report(this, MSG_TEXT_COPY, module, id,
              [text](t_message& m) { m.value.text = text != nullptr ? new std::string(text) : nullptr; });
}
