// Natural ("logical") order of names, as file browsers sort them: runs of
// digits compare by their numeric value, letters without regard to case.
#pragma once

#include <cstddef>

// Negative, zero or positive as a sorts before, with or after b.
int kvf_natural_compare(const char* a, size_t a_length, const char* b, size_t b_length);
