// "direct_param_proxy": drives one parameter of another module from its
// input signal. Scripts bind it to its target through control kind 16
// ("module_proxy_declaration"); from then on it sends the plain value
// "InputFactor" x input + "ParamValue" to the target whenever the first
// sample of its input changes from block to block, whenever one of its own
// parameters changes, and once at binding.
#pragma once

#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"

class DirectParamProxy : public StandardModule {
public:
  static constexpr const char* typeId = "direct_param_proxy";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 0;

  void init(std::istream& line) override;
  void process(int frames) override;
  void process2(int frames) override;
  // Sends the output value to the target (the id is not examined).
  void parameterChanged(int id, int mode) override;
  // 1 for kind 16.
  int query(int kind) override;
  // Kind 16: target module (t_module*) and target parameter id (int); binds
  // the voice copies pairwise as well.
  bool control(int kind, va_list* args) override;

  // Forwards the input's first sample when it changed.
  void forwardInput(bool primaryPass);

  t_module* target = nullptr;
  int targetParameterId = 0;
  DirectParameter paramValue;  // id 1 "ParamValue"
  DirectParameter inputFactor; // id 2 "InputFactor"
  float lastInput = 0.0f;
  bool primary = false; // the last call came from the first processing pass
};
