// The instances of the driver-based parameter templates used by the modules.
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"

template class Parameter_T<LinearDriver, ParameterFloatValue>;
template class Parameter_T<SquareDriver, ParameterFloatValue>;
template class Parameter_T<CubeDriver, ParameterFloatValue>;
template class Parameter_T<QuadDriver, ParameterFloatValue>;
template class Parameter_T<ExponentialDriver, ParameterFloatValue>;
template class Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
template class Parameter_T<LinearDriver, ParameterIntValue>;
template class Parameter_T<LinearDriver, ParameterSmoothValue>;
template class Parameter_T<SquareDriver, ParameterSmoothValue>;
template class Parameter_T<CubeDriver, ParameterSmoothValue>;
template class Parameter_T<QuadDriver, ParameterSmoothValue>;
template class Parameter_T<ExponentialDriver, ParameterSmoothValue>;

template class SmoothParameter_T<LinearDriver>;
template class SmoothParameter_T<SquareDriver>;
template class SmoothParameter_T<CubeDriver>;
template class SmoothParameter_T<QuadDriver>;
template class SmoothParameter_T<ExponentialDriver>;
