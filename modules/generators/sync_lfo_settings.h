// The settings that both tempo-synced LFO records carry in messages and state
// texts (clock_source, tempo_coarse, tempo_fine, steps, wave_type,
// wave_polarity, pulse_width) and their sign, as a new LFO starts: own
// clock at 120.0 BPM, normal polarity, pulse width 64.
#pragma once

template <class Record>
void start_sync_lfo_settings(Record* r, int steps, int wave_type) {
  r->clock_source = 0;
  r->tempo_coarse = 120;
  r->tempo_fine = 0;
  r->steps = steps;
  r->wave_type = wave_type;
  r->wave_polarity = 0;
  r->pulse_width = 64;
  r->sign = 1.0f;
}
