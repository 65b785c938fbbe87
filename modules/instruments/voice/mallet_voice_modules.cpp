#include "modules/instruments/voice/mallet_voice_modules.h"

#include "modular/parameter_list.h"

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

// ------------------------------------------------------------ MalletNoiseSource

void MalletNoiseSource::init(std::istream&) {
  core.setup(sampleRate);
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
  if (runBuffers(*this, numInputs, inputs, numOutputs, outputs))
    core.process(inputs, outputs, frames);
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
  if (runBuffers(*this, numInputs, inputs, numOutputs, outputs))
    core.process(inputs, outputs, frames);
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
