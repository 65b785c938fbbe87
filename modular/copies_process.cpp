/*
 * Pairs a module's own process function with one that runs several copies together, in a fixed
 * table searched from the front. Registration and lookup take the same mutex, and an entry, once
 * added, is neither removed nor replaced.
 */
#include "modular/copies_process.h"

#include <mutex>

namespace {

struct Entry {
  t_module_process_fn process;
  t_copies_process_fn batch;
};

constexpr int kCapacity = 8;

struct Table {
  std::mutex lock;
  Entry entries[kCapacity] = {};
  int count = 0;
};

Table& table() {
  static Table t;
  return t;
}

} // namespace

bool copies_process_register(t_module_process_fn process, t_copies_process_fn batch) {
  if (!process || !batch)
    return false;
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  // A process already paired with a different batch keeps its first one, and the call answers
  // false.
  for (int k = 0; k < t.count; ++k)
    if (t.entries[k].process == process)
      return t.entries[k].batch == batch;
  if (t.count == kCapacity)
    return false;
  t.entries[t.count++] = {process, batch};
  return true;
}

t_copies_process_fn copies_process_of(const t_module* module) {
  if (!module || !module->process)
    return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  for (int k = 0; k < t.count; ++k)
    if (t.entries[k].process == module->process)
      return t.entries[k].batch;
  return nullptr;
}
