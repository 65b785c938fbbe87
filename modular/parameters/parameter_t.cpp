// The instances of the driver-based parameter templates used by the modules.
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"

#define KVF_BUILD_PARAMETER_T(driver, value) template class Parameter_T<driver, value>;
KVF_PARAMETER_T_INSTANCES(KVF_BUILD_PARAMETER_T)

#define KVF_BUILD_SMOOTH_PARAMETER_T(driver, unused) template class SmoothParameter_T<driver>;
KVF_FOR_EACH_PARAMETER_DRIVER(KVF_BUILD_SMOOTH_PARAMETER_T, _)
