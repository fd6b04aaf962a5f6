// Cuts one polygon in space into triangles written as tria3 rows of a part.
//
// Passes: the vertices are chained as added (a vertex equal to the one before it is dropped);
// closing the polygon finds a plane normal from the first vertex, projects onto the coordinate
// plane most nearly parallel to it, takes the winding from the signed area and clips ears until
// three vertices remain. The cost is the ear test, O(n) per candidate, so O(n^2) to O(n^3) for an
// n-gon; n is at most MAX_TESS_VERT. A ring with no ear left (self-intersecting outlines) is cut
// as a fan, so a polygon never gives more than n - 2 triangles (one for two vertices).
#pragma once

struct PART;

constexpr int MAX_TESS_VERT = 1000;   // vertices one polygon may hold (fixed store)
constexpr double TESS_TOL = 1e-6;     // coincidence, normal and sidedness tolerance

extern int Num_tri_produced;   // triangles written for the current polygon
extern int Tot_tri_produced;   // running total; only the caller sets it back to 0

void BeginPolygon();
void AddVertex(const double point[3], int id);
// Writes triangle k to tria3 row first_row + k of the part; rows outside what the part holds
// are not written (nor counted).
void EndPolygon(PART* part, int first_row);
