// Small builders of module records for the framework tests.
#pragma once

#include <cstdlib>
#include <cstring>

#include "modular/module.h"
#include "modular/module_tree.h"

// A plain record with ports and a name; own data: one int.
struct TestModule {
  t_module module;
  int id;
};

inline t_module* make_module(const char* name, int n_inputs, int n_outputs, int id = 0) {
  TestModule* record = static_cast<TestModule*>(std::calloc(1, sizeof(TestModule)));
  module_init(&record->module, n_inputs, n_outputs);
  record->module.name = name ? strdup(name) : nullptr;
  record->id = id;
  return &record->module;
}

inline int module_id(const t_module* m) { return reinterpret_cast<const TestModule*>(m)->id; }

// Appends child as the last child of parent.
inline void add_child(t_module* parent, t_module* child) {
  child->parent = parent;
  t_module** link = &parent->first_child;
  while (*link)
    link = &(*link)->next_sibling;
  *link = child;
}

// Puts slave at the front of master's slave list (newest first).
inline void enslave(t_module* master, t_module* slave) {
  t_module_node* node = static_cast<t_module_node*>(std::malloc(sizeof(t_module_node)));
  node->module = slave;
  node->next = master->slaves;
  master->slaves = node;
  slave->master = master;
}

// Detaches the voice copies: the slave list becomes the former-slave list.
inline void detach_slaves(t_module* master) {
  t_module_node* node = master->former_slaves;
  while (node) {
    t_module_node* next = node->next;
    std::free(node);
    node = next;
  }
  master->former_slaves = master->slaves;
  master->slaves = nullptr;
  for (t_module_node* n = master->former_slaves; n; n = n->next)
    n->module->master = nullptr;
}

// Frees a tree on scope exit.
struct TreeGuard {
  t_module* root;
  explicit TreeGuard(t_module* r) : root(r) {}
  ~TreeGuard() { module_free_tree(root); }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;
};
