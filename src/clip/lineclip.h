// Line clip: n samples on the segment P1-P2 become a chain of bar2 elements "Clip_line" (kind 3)
// where the segment runs through the parents, carrying their variables. Samples are located by
// walking from the previous hit; where the line enters or leaves the parents the outside
// neighbour of an inside sample is moved onto the boundary by bisection; kept samples are
// numbered in line order and moved down in place. Per-element values come from the parent
// element at each kept segment's midpoint. Main thread only; flagin lives in T_NID.
#pragma once

// Builds or rebuilds the line clip part of client number `id`; n below 2 counts as 2. P1 and P2
// move to Zomp2d_zval in a planar model. `var`: realtime mode's one variable, and the time set
// that decides when the parents' search structures are rebuilt (0: the model geometry's).
void build_line_clip_part(int nparents, const int* parents, int id, int n, float* p1, float* p2, int realtime,
                          int var);

// Set-up, sampling, location and values; flagin has nflag >= n + 1 entries. 0 when done (also
// with no parent), 1 when the part record or variable storage cannot be made, Cx_err when the
// coordinate or element arrays cannot be had or the variable lists are inconsistent.
int model_lineclip_points(int nflag, int slot, int* flagin, int nparents, const int* parents, int id, int newpart,
                          int n, float* p1, float* p2, int realtime, int var);

// Boundary point between the inside point (located at part, elem, type) and the outside one.
int bisect_line_boundary_point(const float inside[3], const float outside[3], float out[3], int nparts,
                               const int* plist, int part, int elem, int type);
