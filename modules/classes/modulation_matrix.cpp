#include "modules/classes/modulation_matrix.h"

#include <istream>
#include <string>

#include "modular/module_ports.h"
#include "modules/classes/direct_parameter_setup.h"

void DirectModulationMatrixModule::init(std::istream& line) {
  amounts.clear();
  sources = destinations = 0;
  // Without a first count the word there is the instance name; without a
  // second one the word after the first count is.
  const std::istream::pos_type start = line.tellg();
  long long s = 0, d = 0;
  if (!(line >> s)) {
    line.clear();
    line.seekg(start);
    s = d = 0;
  } else if (!(line >> d)) {
    line.clear();
    s = d = 0;
  }
  if (s < 0 || d < 0 || s > kMaxCount || d > kMaxCount)
    s = d = 0;
  sources = static_cast<int>(s);
  destinations = static_cast<int>(d);
  module_resize_ports(record, sources, destinations);

  // All amounts first, so that their addresses stay put while registered.
  amounts.resize(static_cast<size_t>(sources) * static_cast<size_t>(destinations));
  int id = 0;
  for (int i = 1; i <= sources; ++i)
    for (int j = 1; j <= destinations; ++j, ++id) {
      const std::string name = "mod_" + std::to_string(i) + "_to_" + std::to_string(j);
      direct_parameter_setup(amounts[static_cast<size_t>(id)], id, name.c_str(),
                             -kDirectParameterLimit, kDirectParameterLimit, 0.0f);
    }
  for (DirectParameter& a : amounts)
    addParameter(&a, 0);
}

void DirectModulationMatrixModule::release() {
  // The framework has dropped the record's parameter list before this.
  std::vector<DirectParameter>().swap(amounts);
}

void DirectModulationMatrixModule::process(int frames) {
  for (int d = 1; d <= destinations; ++d) {
    float* out = getOutput(d);
    if (!out)
      continue;
    for (int i = 0; i < frames; ++i)
      out[i] = 0.0f;
    for (int s = 1; s <= sources; ++s) {
      const float a = amount(s, d).value;
      if (a == 0.0f || a != a)
        continue;
      const float* in = getInput(s);
      if (!in)
        continue;
      for (int i = 0; i < frames; ++i)
        out[i] = a * in[i] + out[i];
    }
  }
}
