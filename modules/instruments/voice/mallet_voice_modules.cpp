#include "modules/instruments/voice/mallet_voice_modules.h"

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
  for (int i = 1; i <= numInputs; ++i)
    if ((inputs[i] = getInput(i)) == nullptr)
      return;
  if (float* output = getOutput(1))
    core.process(inputs, output, frames);
}

void MalletNoiseSource::parameterChanged(int id, int) { core.parameterChanged(id); }

void MalletNoiseSource::reset() { core.reset(); }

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
  for (int i = 1; i <= numInputs; ++i)
    if ((inputs[i] = getInput(i)) == nullptr)
      return;
  for (int i = 1; i <= numOutputs; ++i)
    if ((outputs[i] = getOutput(i)) == nullptr)
      return;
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
  for (int i = 1; i <= numInputs; ++i)
    if ((inputs[i] = getInput(i)) == nullptr)
      return;
  for (int i = 1; i <= numOutputs; ++i)
    if ((outputs[i] = getOutput(i)) == nullptr)
      return;
  core.process(inputs, outputs, frames);
}

void MalletPostPolyphonyMixer::reset() { core.reset(); }

// ------------------------------------------------------ Zelphar2VelocityAdapter

void Zelphar2VelocityAdapter::process(int frames) {
  const float* input = getInput(1);
  float* output = getOutput(1);
  if (input != nullptr && output != nullptr)
    zelphar_2_velocity_adapt(input, output, frames);
}
