// Extrusion of line and surface elements into volume elements, the unit normal and the area of
// a surface element.
//
// The metrics evaluate a surface element as the volume element it sweeps when moved one unit of
// length along its normal, and a bar as the hexahedron built on a unit side offset of the bar;
// the extruded element is kept in a slot of Extrude_cache so that further evaluations of the
// same element (Newton steps, the nodes of a derivative) skip the construction. Node arrays are
// 1-based (entry 0 carries no value) in the element node order of refelem.h.
#pragma once

#include <cstdint>

#include "model/elemtables.h"

struct PART;

inline constexpr int EXTRUDE_SLOTS = 128;    // one slot per concurrently running caller
inline constexpr int EXTRUDE_ENTRIES = 21;   // nodes 1..20 of a hexa20, entry 0 unused

// Extruded elements by slot. Written and read only through the metric functions; each
// concurrent caller owns its slot, so there is no lock.
struct EXTRUDE_CACHE {
  double x[EXTRUDE_SLOTS][EXTRUDE_ENTRIES];
  double y[EXTRUDE_SLOTS][EXTRUDE_ENTRIES];
  double z[EXTRUDE_SLOTS][EXTRUDE_ENTRIES];
};
extern EXTRUDE_CACHE Extrude_cache;

inline constexpr bool extrude_slot_ok(int slot) { return slot >= 0 && slot < EXTRUDE_SLOTS; }

// Nodes of each surface type (rows by type - Beg2D) in perimeter order, 1-based; unused
// entries 0.
inline constexpr int32_t Perim_order[4][8] = {
    {1, 2, 3, 0, 0, 0, 0, 0},   // tria3
    {1, 4, 2, 5, 3, 6, 0, 0},   // tria6
    {1, 2, 3, 4, 0, 0, 0, 0},   // quad4
    {1, 5, 2, 6, 3, 7, 4, 8},   // quad8
};

// Unit normal from node 1, node 2 and the first further node that gives a usable cross
// product; right-handed over the node order. 1 when found; 0 leaves a vector of negligible
// length. Any type with at least 3 nodes.
int get_elem_normal(int type, const double* x, const double* y, const double* z, double* normal);

// Area of a surface element (types 3..6): the fan of triangles from node 1 over the perimeter,
// each triangle counted with its own magnitude.
double calc_area(int type, const double* x, const double* y, const double* z);

// Surface element (types 3..6) extruded one unit along its normal: (0, 0, 1) while Zomp2d is
// set, else the stored normal of a planar part, else the element's own (stored in a planar part
// by the first element that finds one). Gives penta6, penta15, hexa8 or hexa20 in ex, ey, ez.
void extrude_2d_elem(int type, const double* x, const double* y, const double* z, double* ex,
                     double* ey, double* ez, PART* part);

// The node construction alone, with the given offset; types 3..6, others write nothing.
void extrude_elem_nodes(int type, const double* x, const double* y, const double* z, double* ex,
                        double* ey, double* ez, const double* offset);

// bar2 (type 1) into a hexa8, bar3 (type 2) into a hexa20: the bar lies on the edge s = -1,
// t = +1 from r = -1 to r = +1. Other types write nothing.
void extrude_bar_elem(int type, const double* x, const double* y, const double* z, double* ex,
                      double* ey, double* ez);

// Planar normal of a part, published whole: 1 and the normal when one is stored.
int part_plane_normal(const PART* part, double* normal);
