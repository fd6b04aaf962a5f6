// The small pieces of the surface-quantity kernel that the flux, flow-rate and border-integral
// workers share: double 3-vectors, right-hand corner normals with mid-side half sums, and the
// measured area of a face.
#pragma once

inline constexpr int SURF_MAX_NODES = 8;  // quad8

namespace surfkernel {

void sub(const double* a, const double* b, double* o);
void cross(const double* a, const double* b, double* o);
double dot(const double* a, const double* b);
double len(const double* a);
// a / |a|; false (a zeroed) when |a| <= Machine_Eps_Double.
bool unit(double* a);
// Unit corner normals of a polygon of `corners` corners, (next - corner) x (previous - corner),
// zero where they vanish; then each mid-side node (corner count onwards) the half sum of its
// two corners' normals.
void node_normals(const double (*p)[3], int corners, int nodes, double (*n)[3]);
// calc_area of a face of `type` at these Conmany[type] points, rounded to float.
double area_of(int type, const double (*p)[3]);

}  // namespace surfkernel
