// "DirectModulationMatrixModule": mixes S source signals into D destination
// signals through a matrix of amounts, one direct parameter per source and
// destination. The creation line gives S and D after the block size; the
// creator makes the record without ports and init sets S inputs and D
// outputs.
#pragma once

#include <vector>

#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"

class DirectModulationMatrixModule : public StandardModule {
public:
  static constexpr const char* typeId = "DirectModulationMatrixModule";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 0;
  // The largest count of sources or destinations. A line with a count that
  // is missing, negative or larger makes a matrix without ports.
  static constexpr int kMaxCount = 64;

  void init(std::istream& line) override;
  void release() override;
  void process(int frames) override;

  // The amount by which source s feeds destination d (both from 1).
  DirectParameter& amount(int s, int d) {
    return amounts[static_cast<size_t>((s - 1) * destinations + (d - 1))];
  }

  // Entry (s - 1) x D + (d - 1), named "mod_<s>_to_<d>", id the entry number.
  std::vector<DirectParameter> amounts;
  int sources = 0;
  int destinations = 0;
};
