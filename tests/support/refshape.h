// Shape functions of every element type written out as plain formulas, for checking the
// metric code's derivatives by finite differences and for placing nodes of test elements.
#pragma once

namespace corvexa_test {

// N_(k+1)(r, s, t) of type 1..14 (k 0-based local node).
double ref_shape(int type, int k, double r, double s, double t);
// Point of the element (1-based node arrays) at natural coordinates (r, s, t).
void ref_map(int type, const double* x, const double* y, const double* z, double r, double s,
             double t, double* out);

}  // namespace corvexa_test
