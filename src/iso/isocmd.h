// The isosurface folder: the isosurface commands, cell lists, case tables and the builder.
//
// Isosurface parts defined by the client: "isosurf" stores the definition (part kind 14) and
// builds a new part at once; "change iso value" changes the stored level and, with the redo
// flag, rebuilds; "isofast_c" rebuilds in fast mode at a dragged level without storing it and
// "isofast_l" sends that fast part; "sort iso list" is answered and does nothing. The recompute
// pass rebuilds defined parts with iso_surf at every time change.
#pragma once

inline constexpr int ISO_PART_KIND = 14;                      // part kind of an isosurface
inline constexpr const char* ISO_PART_DESCRIPTION = "iso-surface";
inline constexpr int ISO_MATRIX_FLOATS = 16;                  // frame matrix, row-major

inline constexpr int ISOVOL_PART_KIND = 23;                   // part kind of an isovolume
inline constexpr const char* ISOVOL_PART_DESCRIPTION = "iso_volume";
inline constexpr int ISOVOL_LEVELS = 2;                       // L0, L1

// Builds (mode 0) or fast-builds (mode 1) the isosurface part `client` from its parents. The
// generator's result (1 done, -1 failure).
int iso_surf(int mode, int nparents, int* parents, int client, int field_kind, int var, float x, float y, float z,
             float level, int frame, float* matrix);

// Builds the isovolume part `client` from its parents with the isovolume cutter: cut option 5,
// cut kind 12 (at or above levels[0]), 13 (below) or 14 (between levels[0] and levels[1]).
// levels may be changed (angle fields, second pass). 1, or -1 when the field cannot be prepared
// or the variable lists not rebuilt.
int iso_solid(int nparents, int* parents, int client, int field_kind, int var, float x, float y, float z,
              float* levels, int frame, float* matrix, int cut_option, int cut_kind);

// Command handlers.
int iso_solid_comm();
int iso_surf_comm();
int change_iso_value();
int iso_fast_change();
int iso_surf_realtime_load();
int sort_iso_list_comm();
