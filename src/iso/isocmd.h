// Isosurface parts defined by the client: "isosurf" stores the definition (part kind 14) and
// builds a new part at once; "change iso value" changes the stored level and, with the redo
// flag, rebuilds; "isofast_c" rebuilds in fast mode at a dragged level without storing it and
// "isofast_l" sends that fast part; "sort iso list" is answered and does nothing. The recompute
// pass rebuilds defined parts with iso_surf at every time change.
#pragma once

inline constexpr int ISO_PART_KIND = 14;                      // part kind of an isosurface
inline constexpr const char* ISO_PART_DESCRIPTION = "iso-surface";
inline constexpr int ISO_MATRIX_FLOATS = 16;                  // frame matrix, row-major

// Builds (mode 0) or fast-builds (mode 1) the isosurface part `client` from its parents. The
// generator's result (1 done, -1 failure).
int iso_surf(int mode, int nparents, int* parents, int client, int field_kind, int var, float x, float y, float z,
             float level, int frame, float* matrix);

// Command handlers.
int iso_surf_comm();
int change_iso_value();
int iso_fast_change();
int iso_surf_realtime_load();
int sort_iso_list_comm();
