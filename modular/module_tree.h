// Life of a module record and walks over the module tree.
//
// Records and their name and type id texts are allocated with the C heap
// (malloc/calloc/strdup): module_free_tree releases them with free(). A
// creator allocates sizeof(t_module) plus its own data, calls module_init
// first, then fills its slots and stores heap copies of name and type id.
#pragma once

#include <string>
#include <vector>

#include "modular/module.h"

// Fills the 19 callback slots with their defaults and the bookkeeping fields
// with their initial values, makes the port arrays and an empty parameter
// list. Negative counts are taken as 0. The type's own data is not touched.
void module_init(t_module* module, int n_inputs, int n_outputs);

// A container from the text "inputs outputs name" ("%d %d %63s"; missing
// fields stay 0 and empty); its type id is null. Null, after a diagnostic,
// when memory runs out.
t_module* create_container(const char* text);

// A container from a creation line "rate block inputs outputs type_id name";
// rate and block size are skipped.
t_module* create_container_from_line(const char* line);

// Ticks the leaves below the sibling chain that starts at module, depth first
// in child order.
void container_tick(t_module* module);

// First direct child whose name equals name byte for byte; null otherwise.
t_module* module_find_child(t_module* container, const char* name);

// Voice i: 0 is the module itself; 1..count the voice copies in the order they
// were enslaved (from slaves, or former_slaves when slaves is empty); null
// beyond.
t_module* module_voice(t_module* module, int i);

// The module reached from root by a path of instance names (names compared
// with module_name_equals); the first name may name the root itself. A path
// that ends at a module with children gives null.
t_module* module_find_by_path(const char* const* names, int count, t_module* root);
t_module* module_find_by_path(const std::vector<std::string>& names, t_module* root);

// Frees the module, all its following siblings and all their descendants. A
// module's free slot runs after those of its following siblings and of its
// descendants, just before its record is freed; it then sees a record whose
// ports, buffer table, texts and lists are gone.
void module_free_tree(t_module* module);
