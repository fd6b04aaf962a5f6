// Realtime finite-plane window: while a finite plane is dragged, fast-mode surfaces drop every
// polygon lying wholly beside the plane's parallelogram, tested as a rectangle in the plane's own
// frame (origin at the first point, z along the normal, x toward the second point). Polygons are
// kept or dropped whole; the exact trimming is left to the non-realtime build.
#pragma once

// Plane frame of the points P1, P2, P3 (9 floats): a 4 x 4 matrix, row by row, applied to row
// vectors (x, y, z, 1).
void make_plane_to_xy_matrix(const float* points, float* m);
// The window (bounding rectangle of the four corners in the plane frame) and the frame. A
// degenerate plane (coincident or collinear points) gives a window that rejects nothing.
void init_reject_poly(const float* p1, const float* p2, const float* p3, float* xmin, float* xmax, float* ymin,
                      float* ymax, float* m);
// 1 when the polygon of n vertices (n x 3 floats, overwritten with their projections) lies beside
// the window, touching included; else 0.
int reject_poly(int n, float* vertices, float xmin, float xmax, float ymin, float ymax, const float* m);
