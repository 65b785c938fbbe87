// Parameter values between the modules of a running graph and the editor:
// the framework's ends of the queues, which modules and the synth use.
//
// Module to editor: every module reports values through a KvfGuiQueueWriter.
//
// Editor to engine: parameter messages travel through a KvfSynthQueue that
// the synth drains at the start of each block.
//
// The engine's writer and queue are the shell's (plugin/module_queues.h).
#pragma once

#include "modular/module.h"

// Kind of a writer report whose value points to a text copy (a heap
// std::string) owned by the message.
enum { MSG_TEXT_COPY = 3 };

// Frees the text copy of a kind-3 report and clears its value; other kinds
// are left alone.
void gui_message_release_text(t_message* message);

// Asks the module's get-value callback to fill a kind-1 report for
// parameter id (value 0 until the callback sets it); true when it answered 0.
bool ask_module_value(t_module* module, int id, t_message* message);

class KvfGuiQueueWriter {
public:
  virtual ~KvfGuiQueueWriter() {}
  // Takes one report. A writer that does not keep a kind-3 report releases
  // its text copy.
  virtual void write(t_message* message) = 0;
  // Asks the module's get-value callback for parameter id and writes the
  // answer when the callback succeeds (answers 0).
  virtual void postParameterValue(t_module* module, int id);
  virtual void postInt(t_module* module, int id, int value);
  virtual void postFloat(t_module* module, int id, float value);
  virtual void postString(t_module* module, int id, const char* text);
};

class KvfSynthQueue {
public:
  virtual ~KvfSynthQueue() {}
  // Consumer side: fills *out with the oldest message; false when empty.
  virtual bool pop(t_message* out) = 0;
  // Producer side: copies the message in.
  virtual void push(t_message* message) = 0;
};
