#include "modular/gui_writer_calls.h"

// The writer class lives with the module queues of the plug-in layer.
#if __has_include("plugin/module_queues.h")
#include "plugin/module_queues.h"
#define KVF_HAVE_GUI_QUEUE_WRITER 1
#endif

void module_gui_post_parameter_value(KvfGuiQueueWriter* writer, t_module* module, int id) {
#ifdef KVF_HAVE_GUI_QUEUE_WRITER
  if (writer)
    writer->postParameterValue(module, id);
#else
  (void)writer, (void)module, (void)id;
#endif
}

void module_gui_post_int(KvfGuiQueueWriter* writer, t_module* module, int id, int value) {
#ifdef KVF_HAVE_GUI_QUEUE_WRITER
  if (writer)
    writer->postInt(module, id, value);
#else
  (void)writer, (void)module, (void)id, (void)value;
#endif
}

void module_gui_post_string(KvfGuiQueueWriter* writer, t_module* module, int id,
                            const char* text) {
#ifdef KVF_HAVE_GUI_QUEUE_WRITER
  if (writer)
    writer->postString(module, id, text);
#else
  (void)writer, (void)module, (void)id, (void)text;
#endif
}
