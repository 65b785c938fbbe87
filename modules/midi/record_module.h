// Shared pieces of the record-based modules of this folder: the framework's
// creation-line reader and record allocator, the record toolkit, and the
// query slot several of them share.
#pragma once

#include "modular/module.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"

// The query slot of a module that takes exactly one control kind.
template <int Kind>
int query_one_kind(t_module*, int kind) {
  return kind == Kind ? 1 : 0;
}
