// Values of lists of variables at a point inside a known element, from the element's node
// weights (doubles 1..n, all Undef_value when they must not be used). Node variables are
// interpolated, element variables taken as held, element-node variables interpolated from the
// element's own node values. Reads only; safe on several threads while the part stays as is.
#pragma once

// Floats written per list entry.
inline constexpr int VALUES_SCALAR = 2;  // real, imaginary
inline constexpr int VALUES_VECTOR = 6;  // real x y z, imaginary x y z
inline constexpr int VALUES_TENSOR = 6;  // T11 T22 T33 T12 T13 T23, real only

// mask: OR of the location codes PER_NODE, PER_ELEM, PER_ENOD to evaluate. A slot without a part
// writes nothing; every other entry is first set to Undef_value.
void get_var_values(int slot, int elem, int type, const double* weights, int mask, int nscal, const int* scal,
                    float* scal_out, int nvect, const int* vect, float* vect_out, int ntens, const int* tens,
                    float* tens_out);
