// Eigenvalues (and unit eigenvectors) of a real symmetric 3 x 3 matrix by cyclic Jacobi
// rotations in single precision, sorted largest first. Arrays are used from index 1 to 3; entry
// 0 (row and column 0) is never touched. Only the diagonal and the strict upper triangle of the
// matrix are read; the upper triangle is destroyed, the lower one left alone. No shared state.
#pragma once

inline constexpr int JACOBI_MAX_SWEEPS = 50;

// Principal values of the tensor (T11, T22, T33, T12, T13, T23) into d[1..3].
void prin_stress_strain(float t11, float t22, float t33, float t12, float t13, float t23, float* d, int* nrot);
// Eigenvalues into d[1..3] and the eigenvector of d[j] in column j of v.
void eigen(float a[4][4], float* d, float v[4][4], int* nrot);
