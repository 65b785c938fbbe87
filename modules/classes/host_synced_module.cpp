/*
 * Detects the block in which the host transport starts, from a port handed over through control.
 */
#include "modules/classes/host_synced_module.h"

#include "modular/sync_input_port.h"

int HostSyncedModule::query(int kind) { return kind == CTRL_HOST_SYNC ? 1 : 0; }

bool HostSyncedModule::control(int kind, va_list* args) {
  if (kind == CTRL_HOST_SYNC)
    clock = static_cast<CSyncInputPort*>(va_arg(*args, void*));
  return false;
}

bool HostSyncedModule::clockStarted() {
  // Compare before the next line overwrites the flag, or no start would show.
  const bool started = !clockRunning && clock->current.running;
  clockRunning = clock->current.running;
  return started;
}
