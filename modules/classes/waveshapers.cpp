/*
 * Compiles every waveshaper instance once, matching the header's extern template declarations.
 */
#include "modules/classes/waveshapers.h"

KVF_WAVESHAPER_INSTANCES(template)
