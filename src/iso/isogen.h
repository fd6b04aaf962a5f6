// The isosurface generator: cuts a scalar field held in one variable slot on a list of parent
// parts, each at its own level, into one new unstructured surface part. The cut nodes become the
// part's nodes, the polygons its elements: in normal mode one n-sided row per polygon plus its
// triangles (a bar2 for a two-corner polygon), in fast (realtime) mode triangles only, with the
// polygons beside a finite plane's window optionally dropped. Used by the isosurface makers and
// by the surface clips (their tool field at level 0).
//
// Per parent: reuse, park, restore or rebuild the resident iso-cell list, cut every spanning
// cell, append nodes and elements after those of the earlier parents, carry the active
// variables. Main thread only.
#pragma once

// mode 0 normal, else fast. flags: bit 0 window rejection (fast mode), flags >> 1 the clip tool
// number plus one (0 for isosurfaces). p1..p3: the finite plane. parents: client part numbers;
// new_part: client number of the part to append to (made when it does not exist). field_var:
// the slot holding the field on the parents; iso_var: the variable the isosurface was defined on
// (-1 none); levels: one per parent. 1, or -1 on failure.
int iso_generate(int mode, int flags, const float* p1, const float* p2, const float* p3, int nparents,
                 const int* parents, int new_part, int field_var, int iso_var, const float* levels);
// Empties an existing part for regeneration in its own record: node and element counts (and
// those of its Origs record) to 0, the arrays kept for the generator to refill.
void empty_part_for_regeneration(int slot);
// The cut nodes and polygons of one parent at one level into the working lists. 1 or -1.
int make_isosurface(int mode, int keep_parent, int slot, int field_var, float level);
// Normal-mode attributes of the new part (dimensionality, file numbers, sweep parent). 1.
int prep_iso_node_hist(int nparents, const int* parents, int new_slot, int flags);
// Values of the listed variables on the new nodes and elements the generator just made from one
// parent. Returns Cx_err.
int update_isovars(int mode, int reject, int parent_slot, int new_slot, int nvars, const int* vars, float xmin,
                   float xmax, float ymin, float ymax, int iso_var, float level, const float* window);
