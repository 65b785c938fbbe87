#include "modules/instruments/voice/mallet_voice_modules.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modules/classes/float_bits.h"

namespace {

// The run's buffers of inputs 1..inputCount and outputs 1..outputCount into
// inputs[1..] and outputs[1..]; false when one is missing.
bool runBuffers(const StandardModule& module, int inputCount, const float** inputs, int outputCount,
                float** outputs) {
  for (int i = 1; i <= inputCount; ++i)
    if ((inputs[i] = module.getInput(i)) == nullptr)
      return false;
  for (int i = 1; i <= outputCount; ++i)
    if ((outputs[i] = module.getOutput(i)) == nullptr)
      return false;
  return true;
}

}  // namespace

uint32_t mallet_noise_copy_seed(const std::string& name) {
  const size_t bar = name.find_last_of('_');
  if (bar == std::string::npos || bar + 1 >= name.size() || name.size() - bar > 10)
    return 0;
  uint32_t copy = 0;
  for (size_t i = bar + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9')
      return 0;
    copy = copy * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return copy < 2 ? 0 : copy * 2654435761u;
}

// ------------------------------------------------------------ MalletNoiseSource

void MalletNoiseSource::init(std::istream& line) {
  core.setup(sampleRate);
  // The clock's second seeds the noise. The copies of a polyphonic source
  // (noise_2, noise_3, ... beside the master, noise), made in one second,
  // mix their number in (read here from the line's last word, the name,
  // without taking it), so that each voice draws a noise of its own: with
  // one seed, voices that had drawn alike struck a chord with one noise,
  // whose bursts added as one.
  const std::istream::pos_type at = line.tellg();
  if (at != std::istream::pos_type(-1)) {
    std::string name;
    if (line >> name)
      core.setNoiseSeed(core.noiseState ^ mallet_noise_copy_seed(name));
    line.clear();
    line.seekg(at);
  }
  gateInput = 1;
  // Each registration reaches parameterChanged: "OnOff" resets, the envelope
  // parameters write their segments.
  for (int id = 1; id <= mns_parameter_count; ++id)
    addParameter(core.parameter(id), 0);
  core.finishSetup();
}

void MalletNoiseSource::process(int frames) {
  const float* inputs[6] = {nullptr};
  float* outputs[2] = {nullptr};
  if (runBuffers(*this, numInputs, inputs, numOutputs, outputs))
    core.process(inputs, outputs[1], frames);
}

void MalletNoiseSource::parameterChanged(int id, int) { core.parameterChanged(id); }

void MalletNoiseSource::reset() { core.reset(); }

void MalletNoiseSource::snap() { core.snap(); }

// --------------------------------------------------------- MalletPitchModulator

void MalletPitchModulator::init(std::istream&) {
  core.setup(sampleRate);
  gateInput = 1;
  for (int id = 1; id <= mpm_parameter_count; ++id)
    addParameter(core.parameter(id), 0);
}

void MalletPitchModulator::process(int frames) {
  const float* inputs[6] = {nullptr};
  float* outputs[5] = {nullptr};
  if (!runBuffers(*this, numInputs, inputs, numOutputs, outputs))
    return;
  // The pitches hold over each run of the gate: their blocks say how far,
  // and whether they hold what they held before the block.
  if (subBlockOffset == 0) {
    for (int k = 0; k < 2; ++k) {
      const int output = 2 * k + 1;
      pitchBefore[k].frames = module_output_held(record, output);
      pitchBefore[k].value = pitchBefore[k].frames > 0 ? outputs[output][0] : 0.0f;
      modBefore[k].frames = module_output_held(record, output + 1);
      modBefore[k].value = modBefore[k].frames > 0 ? outputs[output + 1][0] : 0.0f;
    }
  }
  // An output no net takes is not written, and a modulation no net takes
  // leaves its envelope as it is: nothing reads either.
  for (int output = 1; output <= 4; ++output)
    if (module_output_free(record, output))
      outputs[output] = nullptr;
  if (frames <= 0) {
    core.process(inputs, outputs, frames);
    return;
  }
  // A pitch whose block holds it over the run already (a key held from an
  // earlier block) is not written again; nor is a modulation whose envelope
  // rests, under a modulation input that holds, when its block holds it.
  const int end = subBlockOffset + frames;
  const bool gate = inputs[1][0] >= 0.5f;
  const bool modulationHeld = module_input_held(record, 3) >= end;
  float pitch[2], modulation[2];
  bool resting[2];
  for (int k = 0; k < 2; ++k) {
    const int output = 2 * k + 1;
    pitch[k] = core.pitchOf(k, inputs[2][0]);
    if (pitchBefore[k].holds(end, pitch[k]))
      outputs[output] = nullptr;
    resting[k] = modulationHeld && core.resting(k, gate);
    modulation[k] = core.restingModulation(k, inputs[5][0], inputs[3][0]);
    if (resting[k] && modBefore[k].holds(end, modulation[k]))
      outputs[output + 1] = nullptr;
  }
  core.process(inputs, outputs, frames);
  for (int k = 0; k < 2; ++k) {
    const int output = 2 * k + 1;
    pitchRuns[k].held(subBlockOffset, end, pitch[k]);
    module_set_output_held(record, output, pitchRuns[k].frames,
                           pitchRuns[k].unchanged(end, pitchBefore[k].value, pitchBefore[k].frames));
    if (resting[k])
      modRuns[k].held(subBlockOffset, end, modulation[k]);
    else
      modRuns[k].moving(subBlockOffset);
    module_set_output_held(record, output + 1, modRuns[k].frames,
                           modRuns[k].unchanged(end, modBefore[k].value, modBefore[k].frames));
  }
}

// ----------------------------------------------------- MalletPostPolyphonyMixer

void MalletPostPolyphonyMixer::init(std::istream&) {
  core.setup(sampleRate);
  for (int id = 1; id <= mpp_parameter_count; ++id)
    addParameter(core.parameter(id), 0);
}

void MalletPostPolyphonyMixer::process(int frames) {
  const float* inputs[5] = {nullptr};
  float* outputs[3] = {nullptr};
  if (!runBuffers(*this, numInputs, inputs, numOutputs, outputs))
    return;
  if (core.silent()) {
    // A mixer turned down to nothing (the strike heard directly at Noise
    // Mix 0): zeros, declared, and written once for as long as it stays so.
    for (int k = 1; k <= numOutputs; ++k) {
      const bool kept = module_output_held(record, k) >= frames && same_bits(outputs[k][0], 0.0f);
      if (!kept)
        std::fill(outputs[k], outputs[k] + frames, 0.0f);
      module_set_output_held(record, k, frames, kept);
    }
    return;
  }
  core.process(inputs, outputs, frames);
  for (int k = 1; k <= numOutputs; ++k)
    module_set_output_held(record, k, 0);
}

void MalletPostPolyphonyMixer::parameterChanged(int id, int mode) {
  if (mode != PARAM_CHANGED_BY_MESSAGE) core.jump(id);
}

void MalletPostPolyphonyMixer::reset() { core.reset(); }

// ------------------------------------------------------ Zelphar2VelocityAdapter

void Zelphar2VelocityAdapter::process(int frames) {
  const float* input = getInput(1);
  float* output = getOutput(1);
  if (input != nullptr && output != nullptr)
    zelphar_2_velocity_adapt(input, output, frames);
}
