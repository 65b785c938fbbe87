// The reverberator's frames a stretch at a time, run on the widest vectors
// the processor offers. Within a stretch no frame reads what another frame
// of it writes (the stretch is no longer than the shortest tap, allpass and
// loop-minus-allpass delay), so the frames' work falls into passes over the
// stretch: the input line's taps and writes, the loop filters' recursion
// (the one part that runs frame by frame), then the loops' heads and the
// outputs. Each value takes the same single-precision operations in the same
// order as one frame at a time (the build contracts no multiply and add into
// one), so every instruction set gives the same bits.
#pragma once

// The input line's pass: per frame i, the input held finite (a value that
// is not finite becomes +0) into left and right, the taps' samples read
// from the interleaved line at tap1 + 2i and tap2 + 2i, then the frame
// written at write + 2i. No argument may overlap another.
void reverberator_input_stretch(const float* in_l, const float* in_r, float* write, const float* tap1,
                                const float* tap2, float* left, float* right, float* e1l, float* e1r, float* e2l,
                                float* e2r, int frames);

// The heads and outputs of a stretch of `frames` frames.
struct t_reverb_heads {
  const float* left;
  const float* right;
  const float* e1l;
  const float* e1r;
  const float* e2l;
  const float* e2r;
  // The loops' filter outputs: y[k][i] as it stood before frame i, y[k][i+1]
  // after it.
  const float* y[4];
  float* write[4];   // where each loop's frames are written
  float* allpass[4]; // each loop's allpass samples, read and then written
  const float* dry;  // the mix's levels per frame
  const float* wet;
  float g;           // the allpasses' gain
  float* out_l;
  float* out_r;
};
void reverberator_heads_stretch(const t_reverb_heads& h, int frames);
