#include "plugin/module_queues.h"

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

// Asks the module's get-value callback to fill a kind-1 report for
// parameter id (value 0 until the callback sets it); true when it answered 0.
bool ask_module_value(t_module* module, int id, t_message* message) {
  *message = report(MSG_POSITION_INT, module, id);
  message->value.i = 0;
  if (module->get_value == nullptr)
    return false;
  return module->get_value(module, id, message) == 0;
}

} // namespace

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
  if (module == nullptr)
    return;
  t_message message = report(MSG_POSITION_INT, module, id);
  message.value.i = value;
  write(&message);
}

void KvfGuiQueueWriter::postFloat(t_module* module, int id, float value) {
  if (module == nullptr)
    return;
  t_message message = report(MSG_POSITION_FLOAT, module, id);
  message.value.f = value;
  write(&message);
}

void KvfGuiQueueWriter::postString(t_module* module, int id, const char* text) {
  if (module == nullptr)
    return;
  t_message message = report(MSG_TEXT_COPY, module, id);
  message.value.text = text != nullptr ? new std::string(text) : nullptr;
  write(&message);
}

// ---------------------------------------------------------------------------

void BufferedGuiQueueWriter::write(t_message* message) {
  if (message == nullptr)
    return;
  if (message->kind == MSG_POSITION_FLOAT)
    append(message->slot, message->id, message->value.f);
  else if (message->kind == MSG_POSITION_INT)
    append(message->slot, message->id, static_cast<float>(message->value.i));
  else
    gui_message_release_text(message); // never kept here
}

void BufferedGuiQueueWriter::postParameterValue(t_module* module, int id) {
  if (module == nullptr)
    return;
  // The value is posted whatever the callback answered.
  t_message message;
  ask_module_value(module, id, &message);
  if (message.kind == MSG_POSITION_INT)
    postInt(module, id, message.value.i);
  else if (message.kind == MSG_POSITION_FLOAT)
    postFloat(module, id, message.value.f);
}

void BufferedGuiQueueWriter::postInt(t_module* module, int id, int value) {
  if (module != nullptr)
    append(module->slot_number, id, static_cast<float>(value));
}

void BufferedGuiQueueWriter::postFloat(t_module* module, int id, float value) {
  if (module != nullptr)
    append(module->slot_number, id, value);
}

// ---------------------------------------------------------------------------

bool KvfSimpleSynthQueue::pop(t_message* out) {
  if (out == nullptr)
    return false;
  return queue.pop(out);
}

void KvfSimpleSynthQueue::push(t_message* message) {
  if (message != nullptr)
    queue.push(*message);
}
