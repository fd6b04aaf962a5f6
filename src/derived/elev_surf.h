// Elevated surfaces: the surface elements of parent parts copied with their nodes moved along the
// smoothed node normal by (value + offset) x scale, the value a scalar, a vector's length or
// component, or a coordinate's; optionally with side walls joining each parent's moved free
// border edges to the unmoved ones, together with the surface or as a part of walls alone.
// Passes: number and size, copy nodes, elements and values, smooth the element normals onto the
// nodes, move the nodes, append the walls. Main thread only.
#pragma once

inline constexpr int ELEV_PART_KIND = 18;

// Checks the parents and builds part `id` (new or rebuilt): 1, or -1 when a parent has volume
// elements, the active lists are inconsistent or the build stopped on a failure.
int elev_surf(int nparents, int* parents, int id, int source, int var, int walls, int keep, float dx,
              float dy, float dz, float scale, float offset);
// The builder; `tmp` is a free client number for the moved surface of a walls-alone build.
// 0 when built or nothing to build, the error code when it stopped on a failure.
int elev_surf_generate(int nparents, const int* parents, int id, int tmp, int source, int var, int walls, int keep,
                       float offset, float dx, float dy, float dz, float scale);
// Every active variable the source holds per node (per element) copied onto the target node
// (element). The pending error code.
int elsurf_node_pvars(int sslot, int snode, int tslot, int tnode);
int elsurf_elem_pvars(int sslot, int stype, int selem, int tslot, int ttype, int telem);

// Client command "elevsurf".
int elev_surf_comm();
