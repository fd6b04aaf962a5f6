// Point test on the wedges of a skin part: the thin layer of penta6 elements over a part's
// border triangles that surface traces move in. A point is on the surface when it lies in some
// wedge; leaving a wedge through a quadrilateral side (0, 1, 2) passes to the neighbouring wedge
// or off the surface's edge, and search_from_skin gives that side's plane at once.
#pragma once

#include "model/part.h"

// The wedge test of element elem of the skin part (type must be penta6; anything else, or an
// element the skin part does not hold, answers 99). The level is accepted and not used: the
// skin's current geometry is tested, always with the tolerant inside test.
int shape_skin(float x, float y, float z, PART* skin, int level, int elem, int type, double* weights, double* r,
               double* s, double* t, int var, double* elemvec, int* iterations);
// The numerical test on gathered nodes; results as shape_skin.
int shape_skin_6w(double x, double y, double z, const int* nodes, float* const* coords, const float* nodevec,
                  double* weights, double* r, double* s, double* t, double* elemvec, int* iterations);
// Tests one wedge of the skin part of the model part in *slot. For the results 0, 1 and 2 the
// side's normal goes to elemvec and a point of the side to point; nothing is written to point
// otherwise.
int search_from_skin(float x, float y, float z, const int* slot, int level, const int* elem, const int* type,
                     double* weights, int var, double* elemvec, double* point);
