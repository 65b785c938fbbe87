// Reports of module values to a module's GUI queue writer, for framework code
// that knows the writer only by its forward declaration. A null writer does
// nothing.
#pragma once

#include "modular/module.h"

void module_gui_post_parameter_value(KvfGuiQueueWriter* writer, t_module* module, int id);
void module_gui_post_int(KvfGuiQueueWriter* writer, t_module* module, int id, int value);
void module_gui_post_float(KvfGuiQueueWriter* writer, t_module* module, int id, float value);
void module_gui_post_string(KvfGuiQueueWriter* writer, t_module* module, int id,
                            const char* text);
