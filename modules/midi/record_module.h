// Shared pieces of the record-based modules of this folder: the framework's
// creation-line reader and record allocator, and the record toolkit (value
// messages, state keys, the one-kind query and control slots).
#pragma once

#include "modular/module.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_control.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
