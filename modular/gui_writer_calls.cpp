#include "modular/gui_writer_calls.h"

// The writer class lives with the module queues of the plug-in layer.
#include "modular/module_queues.h"

// Each function passes its arguments on unchanged to the writer's matching post method, so that
// callers who see only the forward declaration need not include the queue header; with a null
// writer the value is dropped.
void module_gui_post_parameter_value(KvfGuiQueueWriter* writer, t_module* module, int id) {
  if (writer)
    writer->postParameterValue(module, id);
}

void module_gui_post_int(KvfGuiQueueWriter* writer, t_module* module, int id, int value) {
  if (writer)
    writer->postInt(module, id, value);
}

void module_gui_post_float(KvfGuiQueueWriter* writer, t_module* module, int id, float value) {
  if (writer)
    writer->postFloat(module, id, value);
}

void module_gui_post_string(KvfGuiQueueWriter* writer, t_module* module, int id,
                            const char* text) {
  if (writer)
    writer->postString(module, id, text);
}
