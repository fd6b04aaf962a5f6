// Per-part field cache: what each part's field variable (slot Vfindex) currently holds, so that a
// later isosurface, isovolume or clip request with the same field kind and parameters reuses the
// values instead of computing them again. Every array is indexed by part slot. A field computed
// in the current request has Reload11 set; a time change, Iso_field_redo or a parameter change
// forces a new computation.
//
// Each slot keeps the time its field was computed at (Time11_part), so that several parents of
// one recompute pass all see a time change; Time11 keeps the last requested time for the archive.
//
// Field kinds in Type11: 0 the variable itself, 1 weighted components or magnitude of a vector,
// 3 a coordinate or distance in a frame, 4 plane, 5 cylinder, 6 cone, 7 sphere, 8 and 9 surface of
// revolution, 10 general quadric (4 to 10 written by the clip tools); -1 unset.
#pragma once

#include <cstdint>

inline constexpr int ISO_CACHE_SLOTS = 5000;   // one entry per part slot
inline constexpr float ISO_UNSET_F = -99.0f;   // unset float parameters and times

extern int Type11[ISO_CACHE_SLOTS];
extern int Var11[ISO_CACHE_SLOTS];
extern float Xcomp11[ISO_CACHE_SLOTS], Ycomp11[ISO_CACHE_SLOTS], Zcomp11[ISO_CACHE_SLOTS];
extern float Xori11[ISO_CACHE_SLOTS], Yori11[ISO_CACHE_SLOTS], Zori11[ISO_CACHE_SLOTS];
extern float Xaxx11[ISO_CACHE_SLOTS], Xaxy11[ISO_CACHE_SLOTS], Xaxz11[ISO_CACHE_SLOTS];
extern float Yaxx11[ISO_CACHE_SLOTS], Yaxy11[ISO_CACHE_SLOTS], Yaxz11[ISO_CACHE_SLOTS];
extern float D11[ISO_CACHE_SLOTS];
extern float Nx11[ISO_CACHE_SLOTS], Ny11[ISO_CACHE_SLOTS], Nz11[ISO_CACHE_SLOTS];
extern int Frame11[ISO_CACHE_SLOTS];
extern int Reload11[ISO_CACHE_SLOTS];
extern float Time11_part[ISO_CACHE_SLOTS];  // field time of each slot's entry
extern float Time11;                        // field time of the last request
extern int Iso_field_redo;                  // non-zero: every field request recomputes

struct FIELD_MEMO {
  int32_t slot;
  int32_t var;
  float x, y, z;
};
extern FIELD_MEMO Field_memo;  // last weighted-components field computed

// Writes the unset values of every entry of the slot.
void zero_out_iso_save_stuff(int slot);

// The force test of one parent: 1 when its entry's time differs from the current time of var's
// time set (the geometry's for var below 1) or Iso_field_redo is set, else 0. Records the time in
// the slot's entry and in Time11. The clip tools call it for each parent before their own tests.
int iso_field_time_force(int slot, int var);

// Computes a field into the part's field variable: kind 1 weighted components (or, all weights 0,
// the magnitude) of vector var; kind 3 a coordinate or distance in the frame `m` (16 floats, row
// vectors, translation in the last row) of kind `frame` (0 rectangular, 1 cylindrical,
// 2 spherical). Other kinds do nothing. 1, or -1 when the field cannot be allocated.
int build_scalar_10(int slot, int kind, int var, int force, float x, float y, float z, int frame, const float* m,
                    float level);

// Field preparation of the isosurface and isovolume makers. kind: 0 the variable, 1 weighted
// components, 2 coordinate in a frame. levels: one per entry (nlevels) for isosurfaces, or the two
// bounds of an isovolume; changed to 0 (isosurface) or (0, L1 - L0) (isovolume) for the angle
// fields. Out: the variable that holds the field (var, Vfindex, or -1 for no field) and the iso
// variable for the value transfer. 1, or -1 when a field cannot be computed.
int iso_prepare_field(int nparents, const int* parent_slots, int kind, int var, float x, float y, float z,
                      int frame, const float* m, int isovolume, int nlevels, float* levels, int* field_var,
                      int* iso_var);
