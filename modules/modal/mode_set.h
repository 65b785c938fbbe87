// Mode sets: a vibrating body (string, free beam, tuned bar, rectangular
// membrane, simply supported plate) sampled at n points, with its mass,
// damping and stiffness matrices in point coordinates, the mode shapes at the
// points and their inverse, and the angular frequency of every mode.
//
// Resonators never simulate the matrices: they project them back onto the
// shapes (X^T M X, X^T R X, X^T K X) for one frequency, damping and gain per
// mode. Every builder guarantees, with mm = X^T M X:
//   X^T R X = diag(2 decay mm[v][v])
//   X^T K X = mm with its diagonal scaled by w_v^2
// so that 2 (X^T R X)[v][v] / mm[v][v] = 4 decay and
// sqrt((X^T K X)[v][v] / mm[v][v]) = w_v.
//
// Matrices are n x n row-major blocks of doubles (element [i][j] at i n + j),
// allocated zeroed. Everything here runs when a module is created, never per
// sample. Every allocation may fail: the functions then answer null with
// everything they had allocated released.
#pragma once

struct t_mode_set;

// Position accessors stored with a set (the resonators keep but never call
// them): get answers index_table[k], set stores value there and answers 0,
// with k = trunc(x / shape[0] n) held within 0 .. n - 1.
using t_mode_get_index_fn = int (*)(t_mode_set* set, double x);
using t_mode_set_index_fn = int (*)(t_mode_set* set, double x, double, double, int value);

struct t_mode_set {
  int n;                   // points = modes; every matrix is n x n
  double* mass;            // M
  double* damping;         // R
  double* stiffness;       // K
  double* shapes;          // X: [i][v] is mode v's displacement at point i
  double* inverse_shapes;  // X^-1
  double* frequencies;     // w_v in rad/s
  t_mode_get_index_fn get_index;
  t_mode_set_index_fn set_index;
  int* index_table;        // 0, 1, ..., n - 1
  float* shape;            // the builder's geometry: (L, T, rho), (L, S, rho),
                           // (L, W, T, rho) or (L, W, D, rho); [0] the length
  int shape_count;         // 3 or 4
};

// The most modes a set is built for. A set is n x n matrices (8 n^2 bytes
// each) projected by matrix products (n^3 work) when a module is made, and
// the resonators then run every kept mode at each sample: beyond this the
// making takes seconds and the running more than a voice can spend, where
// the objects' catalogue offers 1 .. 50. A membrane or plate asked for more
// than this is refused too, though its grid may round the count down.
constexpr int kModeSetMostModes = 128;

// Builders: a new set (released with free_mode_set), or null when n < 1,
// n > kModeSetMostModes or memory runs out.
//   string fixed at both ends: w_v = (pi / L) sqrt(T / rho) (v + 1)(1 + B^2 v^2)
t_mode_set* build_string_modes(int n, float length, float tension, float density, float decay,
                               float inharmonicity);
//   beam free at both ends: beta_v L = 4.73, 7.853, 10.996, then (v + 1.5) pi;
//   w_v = beta_v^2 sqrt(S / rho)
t_mode_set* build_beam_modes(int n, float length, float stiffness, float density, float decay);
//   tuned bar: the beam's shapes with beta_v L = 4.73, 9.413, 15.45, 20.71,
//   24.58, then (v + 1.5) 1.4142 pi
t_mode_set* build_marimba_modes(int n, float length, float stiffness, float density, float decay);
//   membrane and plate on an m x m grid, m = trunc(sqrt(n) + 0.5): the set
//   holds m^2 points and modes (30 gives 25, 31 gives 36), sorted by
//   ascending frequency (equal frequencies keep their grid order)
t_mode_set* build_membrane_modes(int n, float length, float width, float tension, float density,
                                 float decay);
t_mode_set* build_plate_modes(int n, float length, float width, float flexural_stiffness,
                              float density, float decay);

// Releases every array of the set and the set itself (null: nothing).
void free_mode_set(t_mode_set* set);

// The grid side of a membrane or plate asked for n modes.
int mode_grid_side(int n);

// Position accessors of the five bodies (they behave alike).
int string_modes_get_index(t_mode_set* set, double x);
int string_modes_set_index(t_mode_set* set, double x, double, double, int value);
int beam_modes_get_index(t_mode_set* set, double x);
int beam_modes_set_index(t_mode_set* set, double x, double, double, int value);
int marimba_modes_get_index(t_mode_set* set, double x);
int marimba_modes_set_index(t_mode_set* set, double x, double, double, int value);
int membrane_modes_get_index(t_mode_set* set, double x);
int membrane_modes_set_index(t_mode_set* set, double x, double, double, int value);
int plate_modes_get_index(t_mode_set* set, double x);
int plate_modes_set_index(t_mode_set* set, double x, double, double, int value);

// Dense matrix code. Each function that answers a matrix answers a new block
// (free it with std::free), or null when memory runs out.
double* alloc_square_matrix(int n);  // zeroed n x n
double* alloc_vector(int n);         // zeroed n
double* matrix_multiply(const double* a, const double* b, int n);        // A B
// The lower triangle of A B^T ([i][j] = sum_k A[i][k] B[j][k] for j <= i),
// zeros above the diagonal.
double* matrix_multiply_lower(const double* a, const double* b, int n);
double* matrix_transpose(const double* a, int n);
void matrix_transpose_in_place(double* a, int n);
// Lower-triangular L with L L^T = A (reads only A's lower triangle; no
// pivoting: A must be symmetric positive definite).
double* cholesky_decompose(const double* a, int n);
// A^-1 of a symmetric positive definite A, both triangles filled.
double* cholesky_inverse(const double* a, int n);

// Allocation of the mode sets and the modal resonators' arrays. A test can
// make allocations fail: after modal_fail_allocations_after(k) the next k
// allocations succeed and every later one fails, until
// modal_fail_allocations_after(-1).
void* modal_calloc(int count, int size);
void modal_fail_allocations_after(int count);
