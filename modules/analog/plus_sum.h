// The plus mixer's sum of a block: out[i] = ((first[i] + guard) + terms[0][i])
// + terms[1][i] + ..., each frame's terms added in this order in single
// precision (first null: the guard alone starts the sum). Run on the widest
// vectors the processor offers; out may be first, but none of the terms.
#pragma once

void plus_sum(const float* first, float guard, const float* const* terms, int count, float* out,
              int frames);
