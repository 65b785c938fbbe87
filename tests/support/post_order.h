// A GUI writer that keeps the ids of the parameter values a module posts, in
// the order it posts them (the texts it writes are let go of).
#pragma once

#include <vector>

#include "modular/module_queues.h"

namespace kvf_test {

class PostOrder : public KvfGuiQueueWriter {
 public:
  void write(t_message* message) override { gui_message_release_text(message); }
  void postParameterValue(t_module*, int id) override { ids.push_back(id); }
  std::vector<int> ids;
};

}  // namespace kvf_test
