// The instruction sets the run-time dispatched loops are compiled for (each
// such file includes itself once per set through hwy/foreach_target.h; this
// header comes first). Only those per-set functions get wider instructions:
// the rest of the library keeps the baseline, so it loads on a processor
// with SSE2 alone. Every loop is compiled for every set and sanitizer builds
// compile slowly, so the sets are those that matter on x86-64: AVX-512,
// AVX2, SSE4 and the baseline.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL)
#endif
