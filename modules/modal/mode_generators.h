// Mode-frequency generators: the frequency ratios of a body's modes to its
// lowest mode, and each mode's shape sampled on a grid over the body.
//
// One-dimensional sets (harmonic, beams, manual) sample W points per mode at
// j / (W - 1), both ends included. The circular membrane samples W points
// along a diameter at 2 j / (W - 1) - 1. The rectangular bodies sample a
// W x W grid per mode, row after row (row p with the aspect-scaled index k,
// column q with m).
//
// Two families compute the same sets: the kvf generators in double precision
// into arrays that the caller supplies, the zv generators in single precision
// into a t_zv_mode_set. Generators allocate nothing.
#pragma once

// Capacities of the kvf arrays: per-mode tables, ratio array (it receives
// every candidate of the rectangular and circular sets) and shape array.
constexpr int kvf_modes_max = 81;
constexpr int kvf_modes_ratio_capacity = 162;
constexpr int kvf_modes_shape_capacity = 19683;
// Largest mode count of the rectangular kvf sets that fits the shape array.
constexpr int kvf_modes_rect_max = 80;

// kvf generators: fill ratios[0..n-1] and n shapes and write the grid width.
// n is limited to 0..kvf_modes_max (0..kvf_modes_rect_max for the
// rectangular sets). The rectangular and circular sets first write all their
// candidates into `ratios`, which must hold kvf_modes_ratio_capacity entries.
void kvf_resonator_modes_harmonic(double* ratios, double* shapes, int n, int* width);
void kvf_resonator_modes_free_beam(double* ratios, double* shapes, int n, int* width);
void kvf_resonator_modes_beam_sqrt2(double* ratios, double* shapes, int n, int* width);
void kvf_resonator_modes_circular(double* ratios, double* shapes, int n, int* width);
// Aspect 1.3.
void kvf_resonator_modes_rect_membrane(double* ratios, double* shapes, int n, int* width);
void kvf_resonator_modes_rect_plate(double* ratios, double* shapes, int n, int* width);
// Always four ratios, in the caller's order, with the four harmonic shapes on
// a grid of 6.
void kvf_resonator_modes_manual(double* ratios, double* shapes, double f1, double f2,
                                double f3, double f4, int* width);

// The mode set of the one-resonator modules (zv_resonator, zv_reso_col).
constexpr int zv_modes_max = 81;
constexpr int zv_modes_ratio_capacity = 162;
constexpr int zv_modes_shape_capacity = 13122;

struct t_zv_mode_set {
  int mode_count = 0;  // N
  int grid_width = 0;  // W
  float ratios[zv_modes_ratio_capacity] = {};
  float shapes[zv_modes_shape_capacity] = {};
  float excitation_gains[zv_modes_max] = {};
  unsigned char two_dimensional = 0;   // 1 after the rectangular sets
  unsigned char mode_set_present = 0;  // 1 after any generator
};

// zv generators: write ratios, shapes, N, W and both flags, and clear the
// excitation gains of the generated modes so the module recomputes them.
// n is limited to 0..zv_modes_max. The rectangular sets take the body's
// aspect (the module's "ratio", limited to its range 1..20); the manual set
// takes the four manual ratios, sorts them ascending and always makes 4 modes.
// Each module type has its own entry points; both run the same code.
void zv_resonator_modes_harmonic(t_zv_mode_set* set, int n);
void zv_resonator_modes_free_beam(t_zv_mode_set* set, int n);
void zv_resonator_modes_beam_sqrt2(t_zv_mode_set* set, int n);
void zv_resonator_modes_rect_membrane(t_zv_mode_set* set, int n, float aspect);
void zv_resonator_modes_rect_plate(t_zv_mode_set* set, int n, float aspect);
void zv_resonator_modes_manual(t_zv_mode_set* set, float f1, float f2, float f3, float f4);

void zv_reso_col_modes_harmonic(t_zv_mode_set* set, int n);
void zv_reso_col_modes_free_beam(t_zv_mode_set* set, int n);
void zv_reso_col_modes_beam_sqrt2(t_zv_mode_set* set, int n);
void zv_reso_col_modes_rect_membrane(t_zv_mode_set* set, int n, float aspect);
void zv_reso_col_modes_rect_plate(t_zv_mode_set* set, int n, float aspect);
void zv_reso_col_modes_manual(t_zv_mode_set* set, float f1, float f2, float f3, float f4);
