/*
 * Turns value messages and posts into float reports for the editor, and copies messages for the
 * engine into and out of a lock-free queue.
 */
#include "plugin/module_queues.h"

void BufferedGuiQueueWriter::write(t_message* message) {
  if (message == nullptr)
    return;
  // An entry has one float field, so integers are converted; beyond 16777216 a float can no longer
  // hold each integer exactly.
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

// The queue's own push reports a full queue by returning false; that result is dropped here, so
// only droppedCount shows the loss.
void KvfSimpleSynthQueue::push(t_message* message) {
  if (message != nullptr)
    queue.push(*message);
}
