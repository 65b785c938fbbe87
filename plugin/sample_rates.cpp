#include "plugin/sample_rates.h"

#include <string>

#include "platform/debug_output.h"
#include "platform/locale_numbers.h"

void report_refused_sample_rate(const char* who, double refused, double kept) {
  const std::string text = std::string(who ? who : "engine") + ": the sample rate " +
                           kvf_float_to_string(refused, 7) + " Hz is refused (the engine runs at " +
                           kvf_float_to_string(kEngineLowestSampleRate, 7) + " to " +
                           kvf_float_to_string(kEngineHighestSampleRate, 7) + " Hz); it keeps " +
                           kvf_float_to_string(kept, 7) + " Hz\n";
  kvf_debug_output(text.c_str());
}
