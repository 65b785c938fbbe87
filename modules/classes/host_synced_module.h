// Base of the class-based modules that follow the host transport: they take
// control kind 8 (the sync input port) and keep whether the transport played
// at the previous block.
#pragma once

#include "modules/classes/standard_module.h"

class CSyncInputPort;

class HostSyncedModule : public StandardModule {
public:
  int query(int kind) override;
  bool control(int kind, va_list* args) override;

  CSyncInputPort* clock = nullptr;
  bool clockRunning = false; // the transport played at the previous block

protected:
  // No port yet, transport stopped (at creation).
  void forgetClock() {
    clock = nullptr;
    clockRunning = false;
  }
  // Whether the transport has started since the previous block; notes the
  // transport's state for the next. Only with a port.
  bool clockStarted();
};
