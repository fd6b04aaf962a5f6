// Per-part variable storage: one PVAR record per part and variable slot, with the per-node values
// (entry 1 to nnode) and the per-element rows of each element type, real and imaginary. Storage
// only grows against the capacities recorded in the part's PALLOC (or the skin's SALLOC) record;
// the capacities always describe the arrays as they are, also after a failed growth.
#pragma once

#include <cstdint>

#include "model/part.h"
#include "model/vars.h"

constexpr int Max_t_pvar_alloc = 6;    // entries of the temporary-record table TPV

// Bits of PVAR.vflags.
constexpr uint16_t PV_AVERAGED = 1u;          // the other location was averaged from the values held
constexpr int PV_VLOC_SHIFT = 1;              // bits 1-8: location codes allocated so far
constexpr uint16_t PV_VLOC_MASK = 0xFFu << PV_VLOC_SHIFT;
constexpr uint16_t PV_TEMPORARY = 1u << 9;    // the record belongs to TPV
constexpr uint16_t PV_CHECKED = 1u << 10;     // the values passed a physical input check

// Floats per value of a type: 1 scalar, 3 vector, 9 tensor; 0 for any other type.
constexpr int var_type_floats(int type) {
  return type == SCALAR ? 1 : type == VECTOR ? 3 : type == TENSOR ? 9 : 0;
}

// Per-node values: nnode + 1 entries, entry 0 unused.
struct PVNO {
  float* v;
};

// Per-element values: per element type a block of rows x columns cells with its row pointers;
// row i starts i x columns cells into the block (rows[0] is the block).
struct PVEL {
  float** e[DEFINED_TYPES];
};

struct PVAR {
  uint16_t vflags;
  int32_t vindx;         // variable slot (TPV entry number for a temporary record)
  int32_t defined;       // values are defined on this part
  int32_t undef;         // some values are undefined
  float step;            // time step of the loaded values, -1.0 none
  PVNO* rn;
  PVNO* in;
  PVEL* re;
  PVEL* ie;
  void* tmpisofiles;     // temporary iso-cell files, owned by the isosurface code
  int32_t vtype;         // type the arrays were made for: capacities count entries of this type
};

inline int pvar_vloc(const PVAR* p) { return (p->vflags & PV_VLOC_MASK) >> PV_VLOC_SHIFT; }
inline bool pvar_averaged(const PVAR* p) { return (p->vflags & PV_AVERAGED) != 0; }

// Recorded capacities of a part slot's storage of v: node entries, and rows of element type t.
inline int32_t pvar_node_cap(int slot, int v) {
  const PALLOC* pa = slot >= 0 ? Palloc[slot] : nullptr;
  return pa && pa->num_nodes_va && v < Vsum.alloc ? pa->num_nodes_va[v] : 0;
}
inline int32_t pvar_elem_cap(int slot, int t, int v) {
  const PALLOC* pa = slot >= 0 ? Palloc[slot] : nullptr;
  return pa && pa->num_elems_va[t] && v < Vsum.alloc ? pa->num_elems_va[t][v] : 0;
}

struct TPV_ENTRY {
  PVAR* pvar;
  int32_t cplx;
  int32_t type;
  int32_t vloc;
  int32_t num_nodes;
  int32_t num_elems[DEFINED_TYPES];
  int32_t num_enods[DEFINED_TYPES];
};

extern TPV_ENTRY TPV[Max_t_pvar_alloc];
extern int Field_var_undescribed;   // 1 until the field variable is first described

// Allocation.
int inpvar_alloc(int slot, int skin, int vindx, int location, int zero);
int inpvar_alloc_check(int type, int slot, int skin, int vindx, int location, int zero);
int inpvar_alloc_field(int slot, int skin, int type, int location, const FCPX* cpx, int zero);
// Capacities are in and out: they are raised as each array is grown, so they describe the
// arrays as they are after a partial failure as well.
int alloc_pvar(int zero, int complex, int type, int vloc, int nnodes, const int32_t nelems[DEFINED_TYPES],
               int32_t* node_cap, int32_t row_caps[DEFINED_TYPES], int32_t col_caps[DEFINED_TYPES], PVAR** pvar);
int temp_alloc_pvar(int entry, int complex, int type, int vloc, int nnodes, const int32_t nelems[DEFINED_TYPES],
                    int zero);
int alloc_sca_per_node(float** array, int n, int c, int zero);
int alloc_vec_per_node(float** array, int n, int c, int zero);
int alloc_ten_per_node(float** array, int n, int c, int zero);
int alloc_sca_per_elem(float*** rows, int nrows, int rcap, int ncols, int ccap, int zero);
int alloc_vec_per_elem(float*** rows, int nrows, int rcap, int ncols, int ccap, int zero);
int alloc_ten_per_elem(float*** rows, int nrows, int rcap, int ncols, int ccap, int zero);

// Release.
int inpvar_free(int slot, int skin, int vindx, int set);
void free_pvar(PVAR** pvar);
void free_var_per_node(PVNO** pvno);
void free_var_per_elem(PVEL** pvel);
int pvar_free_all_vars_per_part(int slot, int skin);
// The variable table's capacity and highest slot in use, as the part store walks it.
int pvar_vars_capacity();
int pvar_vars_highest();
// Clears one record's flags for a rebuild (averaged and vloc bits, defined, undef).
void pvar_zero_flags(PVAR* pvar);
int pvar_free_one_var_all_parts(int vindx);

// Per-part arrays indexed by variable slot (declared with the part store): grows them on every
// part, its skin part and the scratch part when the variable table grows from old to new_cap.
int pvar_grow_all_parts(int old_cap, int new_cap);

// Tests.
void get_pvar_def_flags(int slot, int vindx, int* has_undef, int* defined);
int var_used_act_pvar_exists(int slot, int vindx, int* location);
int var_and_pvar_exists(const PART* part, int vindx, int* location);
int var_and_pvar_b_exists(const PART* part, int vindx, int* location);
int var_exists(int vindx, int* location);
int complex_var(int vindx);
int anyundef_vars(int count, const int* slots);

// "check back part vars".
int check_part_vars_comm();
