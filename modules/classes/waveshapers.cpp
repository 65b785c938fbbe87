#include "modules/classes/waveshapers.h"

template class Asym1Waveshaper<Oversampler1x, 1>;
template class Asym1Waveshaper<Oversampler4x, 4>;
template class Asym1Waveshaper<BetterOversampler4x, 4>;
template class Asym1Waveshaper<QuastelOversampler4x, 4>;
template class Asym2Waveshaper<Oversampler1x, 1>;
template class Asym2Waveshaper<Oversampler4x, 4>;
template class Asym2Waveshaper<BetterOversampler4x, 4>;
template class Asym2Waveshaper<QuastelOversampler4x, 4>;
template class Asym3Waveshaper<Oversampler1x, 1>;
template class Asym3Waveshaper<Oversampler4x, 4>;
template class Asym3Waveshaper<BetterOversampler4x, 4>;
template class Asym3Waveshaper<QuastelOversampler4x, 4>;
