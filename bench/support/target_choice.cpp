// Linked into every benchmark program: with KVF_BENCH_TARGET set to the
// name of an instruction set the library's dispatched loops are compiled for
// (AVX3, AVX2, SSE4, SCALAR: the names kvf_mode_bank_name_of gives), every
// such loop of the program runs on that set, so that one machine measures
// what each set costs. A name this processor cannot run, or that is not
// compiled in, stops the program before it measures anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/modal/mode_bank.h"

namespace {

[[maybe_unused]] const bool chosen = [] {
  const char* want = std::getenv("KVF_BENCH_TARGET");
  if (!want || !*want) return false;
  for (int64_t t : kvf_mode_bank_targets()) {
    if (std::strcmp(kvf_mode_bank_name_of(t), want) == 0) {
      kvf_mode_bank_use_target(t);
      std::fprintf(stderr, "KVF_BENCH_TARGET: the dispatched loops run on %s\n", want);
      return true;
    }
  }
  std::fprintf(stderr, "KVF_BENCH_TARGET: %s is not a set this program runs here; these are:", want);
  for (int64_t t : kvf_mode_bank_targets()) std::fprintf(stderr, " %s", kvf_mode_bank_name_of(t));
  std::fprintf(stderr, "\n");
  std::exit(2);
}();

}  // namespace
