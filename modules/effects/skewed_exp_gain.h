// An asymmetric exponential gain curve: x·2^(-0.83333·x) above 0 and
// x·2^(-1.2000048·x) below, with the fast power of two. Positive input rises
// to about 0.637 near 1.73 and falls back towards 0; negative input grows in
// magnitude faster than |x|. Not a number, and 0, give 0.
#pragma once

float skewed_exp_gain(float x);
