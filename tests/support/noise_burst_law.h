// A noise source set to play a burst law: the one-shot envelope without a
// delay, the band-pass, held noise, and the law's values (its click and
// click key tracking left to the caller).
#pragma once

#include <utility>

#include "modules/instruments/voice/mallet_noise_source_core.h"

namespace kvf_test {

inline void set_burst_law(MalletNoiseSourceCore& core, const MalletNoiseBurstLaw& law) {
  const std::pair<int, float> values[] = {{mns_env_type, 1.0f},
                                          {mns_delay, 0.0f},
                                          {mns_attack, law.attack},
                                          {mns_hold, law.hold},
                                          {mns_decay, law.decay},
                                          {mns_filter_type, 3.0f},
                                          {mns_filter_cutoff, law.filterCutoff},
                                          {mns_filter_pitch_mod, law.filterPitchMod},
                                          {mns_filter_q, law.filterQ},
                                          {mns_volume, law.volume},
                                          {mns_volume_vel_mod, law.volumeVelMod},
                                          {mns_volume_pitch_mod, law.volumePitchMod},
                                          {mns_density, law.density}};
  for (const auto& [id, value] : values) {
    core.parameter(id)->setValue(value);
    core.parameterChanged(id);
  }
}

}  // namespace kvf_test
