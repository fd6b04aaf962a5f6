// ijk sweeps: a structured part cut out of a structured parent, the parent's planes inside an
// i, j, k range taken every n-th plane, with the parent's coordinates, node ids, iblank values and
// variables. Per-node values are copied; per-element values are averaged over the parent cells
// that lie under each sweep cell (one or two layers across a plane, the skipped cells of a
// stepped sweep). Main thread only; rebuilt in place under its number.
#pragma once

struct PART;
struct CPART_DEF;

inline constexpr int SWEEP_PART_KIND = 10;

// Builds (newpart 1) or rebuilds (0) sweep `id` of structured part `parent`. single 1 carries
// only `var` (-1 none), else every active variable. 0 built; 1 a record or store cannot be
// allocated; 5 the parent has no part, is the sweep itself or is not structured.
int extract_sweep_part(int id, int parent, int imin, int imax, int jmin, int jmax, int kmin, int kmax, int istep,
                       int jstep, int kstep, int newpart, int single, int var);

// Per-element values of variable v on every sweep cell from the parent's cells.
void sweep_elem_pvars(int pslot, int sslot, int v);
// Mean of component c of v over the parent cells under sweep cell `cell`; 0 for an unusable cell.
float sweep_cell_average(int pslot, int sslot, int cell, int v, int c);

// Rebuilds sweep `id` from its definition record with every active variable; the builder's
// status, 5 when no sweep part with a sweep record stands under the number.
int rebuild_sweep_from_record(int id);

// Client commands "ijk_sweep_make", "change ijk coord" and "sweepfast".
int ijk_sweep_make_comm();
int change_sweep_ijk();
int sweep_fast_comm();

// The definition record of derived part `id` after a command left a part under the number:
// made when missing, counted when the part is new, moved to the end of the recompute order, with
// kind and a copy of the parent list. Null when it cannot be had.
CPART_DEF* record_derived_part(int id, int kind, int nparents, const int* parents, bool is_new);
