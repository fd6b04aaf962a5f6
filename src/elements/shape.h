// The elements folder: element geometry (metrics, derivatives, shape functions, extrusion),
// neighbour maps, borders and point location.
//
// Point-in-element test. shape() tells whether a point lies in one element of a part and gives
// the interpolation weights of the element's nodes there, or names the side beyond which the
// point lies (side numbers of elements/sides.h). It gathers the element's nodes and values and
// hands them to one test per type: bars interpolate by distance; every other type inverts its
// natural-coordinate map by Newton steps on the element metrics (at most 51 metric calls, one
// more for the curl of a per-node vector field) and then tests the natural coordinates.
//
// Weights are doubles indexed 1..n in local node order (entry 0 unused). Nothing is allocated
// and nothing shared is written except the caller's extrusion slot, so concurrent callers in
// different slots (0..127) may test points at the same time.
#pragma once

#include "model/part.h"

inline constexpr float SHAPE_LIMIT = 0.01f;          // natural-coordinate tolerance of the tolerant test
inline constexpr double SHAPE_RESIDUAL_MAX = 0.01;   // model units between the point and its image
inline constexpr int SHAPE_MAX_STEPS = 51;           // Newton steps of one test
inline constexpr int SHAPE_SLOTS = 128;              // extrusion slots of concurrent callers
inline constexpr int SHAPE_MAX_NODES = 20;           // hexa20

// Results besides -1 (inside) and the side numbers 0..5.
inline constexpr int SHAPE_OFF_SURFACE = 98;  // surface element: the point is off its surface
inline constexpr int SHAPE_DEGENERATE = 99;   // degenerate element, undefined values, or unusable input
inline constexpr int SHAPE_UNTESTED = 1;      // point and n-sided codes

// Type codes of border and feature elements.
inline constexpr int SHAPE_FEATURE_BASE = 100;  // -(100 + t): feature element of type t

// The test. type: 1..14 an element of the part, -t one of its border, -(100 + t) one of its
// feature lines; 0 and 15 (and their forms) answer 1. r, s, t: start point in, end point out.
// var: a vector variable or -1; vector gets its per-element value or, for a volume element
// holding the point, the curl of its per-node values. exact: nonzero for the exact inside test.
int shape(float x, float y, float z, PART* part, int level, int elem, int type, double* weights, double* r,
          double* s, double* t, int var, double* vector, int* iterations, int slot, int exact);

// Natural coordinates beyond this put the point several elements away from the one tested.
inline constexpr double SHAPE_FAR_NATURAL = 3.0;

// What shape_answer left in the weights and in r, s, t.
inline constexpr int SHAPE_WROTE_NONE = 0;   // nothing: the element was not tested
inline constexpr int SHAPE_WROTE_FULL = 1;   // what shape() leaves
inline constexpr int SHAPE_WROTE_EARLY = 2;  // a state before the last, with the last one's answer

// The test as shape(), saying in *written what it left. With may_end_early, for a caller that reads
// only the answer and whether each of r, s, t lies beyond SHAPE_FAR_NATURAL, a hexa8 test whose
// point lies outside may end once every later state of its Newton iteration is shown to give the
// same answer and far status (*written then SHAPE_WROTE_EARLY, and the iteration count, r, s, t
// and weights are those of that state).
int shape_answer(float x, float y, float z, PART* part, int level, int elem, int type, double* weights, double* r,
                 double* s, double* t, int var, double* vector, int* iterations, int slot, int exact,
                 bool may_end_early, int* written);

// Whether the hexa8 test (limit as the test's own) could take the point into the element of these
// corner nodes: false only where it surely would not, so callers may skip the test there.
bool shape_8h_may_hold(double x, double y, double z, const int* nodes, float* const* coords, float limit);

// Weights of the type's shape functions at (r, s, t) into w[1..Conmany[type]] (types 3..14).
void shape_weights(int type, double r, double s, double t, double* w);
// The side a point at natural coordinates (r, s, t) outside an element of the type lies beyond.
int shape_exit_side(int type, double r, double s, double t);
// Whether (r, s, t) lies in the type's natural domain widened by limit at both ends.
bool shape_in_range(int type, double r, double s, double t, double limit);

// Per-type tests on gathered nodes: nodes are part node numbers, coords the part's x, y, z rows,
// nodevec per-node vector values (3 floats per node number) or null. They return as shape().
int shape_2b(double x, double y, double z, const int* nodes, float* const* coords, double* w, int* iterations);
int shape_3b(double x, double y, double z, const int* nodes, float* const* coords, double* w, int* iterations);

#define CORVEXA_SURFACE_TEST(name)                                                                                \
  int name(double x, double y, double z, const int* nodes, float* const* coords, double* w, double* r, double* s, \
           int* iterations, PART* part, int slot, float limit)
CORVEXA_SURFACE_TEST(shape_3t);
CORVEXA_SURFACE_TEST(shape_6t);
CORVEXA_SURFACE_TEST(shape_4q);
CORVEXA_SURFACE_TEST(shape_8q);
#undef CORVEXA_SURFACE_TEST

#define CORVEXA_VOLUME_TEST(name)                                                                           \
  int name(double x, double y, double z, const int* nodes, float* const* coords, const float* nodevec, double* w, \
           double* r, double* s, double* t, double* vector, int* iterations, float limit)
CORVEXA_VOLUME_TEST(shape_4t);
CORVEXA_VOLUME_TEST(shape_10t);
CORVEXA_VOLUME_TEST(shape_5p);
CORVEXA_VOLUME_TEST(shape_13p);
CORVEXA_VOLUME_TEST(shape_6w);
CORVEXA_VOLUME_TEST(shape_15w);
CORVEXA_VOLUME_TEST(shape_8h);
CORVEXA_VOLUME_TEST(shape_20h);
#undef CORVEXA_VOLUME_TEST

