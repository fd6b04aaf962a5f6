// Parked iso-cell lists. Only one iso-cell list is resident; with at most one pool thread the
// resident list of a part is parked in a temporary file before another part's list takes its
// place, and read back later instead of being built again. Each part variable record (PVAR)
// keeps, per field-kind slot, its file's name and the field time at which a list of that slot
// last became resident.
//
// File (native byte order, 32-bit ints and floats): five ints M, N, window first, window last,
// sorted flag; three floats level, bandwidth, maximum; M map rows {type, cumulative count}; N
// records {cell, min, max}: 32 + 8 M + 12 N bytes.
#pragma once

#include <cstdint>

struct PVAR;

inline constexpr int TMPISO_SLOTS = 6;           // field-kind slots of a part variable
inline constexpr int TMPISO_HEADER_BYTES = 32;   // int_tmps and float_tmps
inline constexpr int TMPISO_MAP_BYTES = 8;       // one map row
inline constexpr int TMPISO_CELL_BYTES = 12;     // one ISOCELL_LIST record
inline constexpr const char* TMPISO_PREFIX = "Corv_";

struct TMPISOFILE {
  char* name;   // path of the slot's file, null while there is none
  float time;   // field time when a list of this slot last became resident
  int32_t reg;  // entry in the fatal-signal clean-up table, -1 none
};

// Entries of a record (TMPISO_SLOTS of them), null when none were made.
TMPISOFILE* pvar_tmpisofiles(const PVAR* pvar);

int io_tmp_isofile(int mode, int slot, int var, int kind, int* lo, int* hi, float* level, float* bandwidth,
                   float* maxval);
int isocell_list_is_stale(int slot, int var);
int tmpisofile_is_missing(int slot, int var, int kind);
int tmpisofile_is_valid(int slot, int var, int kind);
int update_tmpisofile_attr(int slot, int var);
int alloc_pvar_tmpisofile(PVAR* pvar);
bool tmpisofile_slot(int kind, int* fslot);
int tmpisofile_is_stale(int slot, int var, int fslot);
void remove_tmpisofile(PVAR* pvar, int fslot);
void free_pvar_tmpisofiles(PVAR* pvar);
void free_tmpisofiles_inpvar(int slot);
int update_isocell_lists(int slot);
