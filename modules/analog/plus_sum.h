// Kernels of the gains and mixers, run on the widest vectors the processor
// offers.
//
// The plus mixer's sum of a block: out[i] = ((first[i] + guard) + terms[0][i])
// + terms[1][i] + ..., each frame's terms added in this order in single
// precision (first null: the guard alone starts the sum). Run on the widest
// vectors the processor offers; out may be first, but none of the terms.
#pragma once

void plus_sum(const float* first, float guard, const float* const* terms, int count, float* out,
              int frames);

// The vca's product of a block: out[i] = a[i] x b[i] + guard, each frame in
// single precision, the product rounded before the guard is added (as the
// plain loop does: the build contracts no multiply and add into one, so
// every instruction set gives the same bits). out may be a or b.
void vca_product(const float* a, const float* b, float guard, float* out, int frames);
