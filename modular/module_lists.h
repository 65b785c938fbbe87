// Walks over the framework's singly and doubly linked lists.
#pragma once

#include <cstdlib>

#include "modular/module.h"

// Frees every node of a chain linked through next (nodes from malloc).
template <class Node> void free_node_chain(Node* node) {
  while (node) {
    Node* next = node->next;
    std::free(node);
    node = next;
  }
}

// Appends a node to a list with first, last and count (nodes with prev, next).
template <class List, class Node> void append_node(List& list, Node* node) {
  node->prev = list.last;
  node->next = nullptr;
  if (list.last)
    list.last->next = node;
  else
    list.first = node;
  list.last = node;
  list.count++;
}

// Slave lists of module records hold the newest copy first.

inline int module_node_count(const t_module_node* list) {
  int n = 0;
  for (; list; list = list->next)
    ++n;
  return n;
}

// Voice v (1 = the oldest copy) of a list of count nodes; null outside 1..count.
inline t_module* module_node_voice(const t_module_node* list, int count, int v) {
  if (v < 1 || v > count)
    return nullptr;
  for (int k = count - v; list && k > 0; --k)
    list = list->next;
  return list ? list->module : nullptr;
}
