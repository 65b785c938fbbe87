// The graph's clock ("transport") and the slave synth's copy of a master's
// transport signals ("master_sync_input").
//
// "transport" keeps a tempo (120 BPM at creation), follows the host's play
// state and tempo while sync is on (the host sync port arrives by control
// kind 8), takes tap tempo from the editor, and outputs:
//   1 a square clock of 240 cycles per beat (toggling every half period of
//     sample rate x 30 / (tempo x 240) samples; free running),
//   2 1.0 while running,
//   3 a one-sample start trigger at the start of the block after a start.
//
// "master_sync_input" (record type id "transport_slave") copies three signals
// whose sources arrive by control kind 9 (one pointer to an array of three
// float pointers; a null source gives zeros).
//
// Creation lines: "rate block name".
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "platform/platform_services.h"

class CSyncInputPort;

struct t_transport {
  t_module module;
  float sample_rate;
  float tempo;       // BPM in use
  float own_tempo;   // set by parameters; back when sync goes off by id 9
  float clock_phase; // samples since the last toggle
  float half_period; // samples between toggles
  float clock_value; // 0.0 or 1.0
  bool running;
  bool start_pending;
  CSyncInputPort* sync_port; // host transport; null until control kind 8
  bool sync_requested;       // sync on while no usable port is attached
  bool sync_active;          // following the host
  int tempo_changed;         // the next sync update takes the host's values
  bool last_host_playing;
  float last_host_tempo;
  double last_host_position; // copied at each sync update, not read here
  bool tap_notice;           // the tap average changed; posted next block
  t_clock_state stopwatch;   // seconds since the last tap
  float taps[3];             // BPM of the last tap intervals
  int tap_count;
  bool tap_restart;
  bool tap_key_down;
};

// Parameter ids of "transport".
enum {
  TRANSPORT_TEMPO_INT = 2,    // integer part of the tempo, minus 1
  TRANSPORT_TEMPO_TENTHS = 3, // tenths digit
  TRANSPORT_SYNC = 4,
  TRANSPORT_RUNNING = 5,
  TRANSPORT_START = 6,
  TRANSPORT_TEMPO = 8,        // plain tempo (message kind 7)
  TRANSPORT_SYNC_RESTORE = 9, // sync; off restores the own tempo
  TRANSPORT_TAP = 100,
  TRANSPORT_TAP_AVERAGE = 101
};

t_module* create_transport(const char* line);

// The tap average: the current tempo with fewer than two taps, else the mean
// of the tap entries, limited to 0..999.9.
float transport_tap_average(const t_transport* transport);

struct t_master_sync_input {
  t_module module;
  const float* sources[3];
};

t_module* create_master_sync_input(const char* line);

// A holder's link to the transport module: kept only for a record whose type
// id is exactly "transport"; empty otherwise.
class TransportLink {
public:
  void attach(t_module* record);
  t_module* get() const { return record_; }
  // The transport's tempo, 120 BPM when the link is empty.
  float tempo() const;

private:
  t_module* record_ = nullptr;
};
