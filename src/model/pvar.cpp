// Per-part variable storage: grow-only allocation against the recorded capacities, release, the
// per-part arrays indexed by variable slot, the existence tests and "check back part vars".
#include "model/pvar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iso/isotmp.h"
#include "model/activetime.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

// Allocates, grows, releases and queries the node and element value arrays that each part and its
// skin part hold for a variable. Requests enter through inpvar_alloc, which resolves a slot to a
// part plus its matching capacity record; alloc_pvar then grows the arrays and alloc_on_target
// writes the reached capacities back. Sizes live outside the PVAR, in Palloc, Salloc or the TPV
// entry, so storage and capacity must change together. The per-part pointer arrays and capacity
// arrays have to be grown to Vsum.alloc before a variable slot is used, and the PVAR records have
// to be released before those arrays are.
TPV_ENTRY TPV[Max_t_pvar_alloc];
// Starts nonzero so that the first inpvar_alloc_field call describes the field slot even if its
// type and location already happen to match; that call clears it.
int Field_var_undescribed = 1;

namespace {

// Parts of this kind take the meas section of a variable and side 1 of the current step; parts of
// other kinds take modl and side 0.
constexpr int MEASURED_PART_KIND = 12;
constexpr int MAX_CHECK_PARTS = MAXPART;   // "check back part vars" lists at most this many parts

// The six per-variable capacity arrays of a PALLOC or SALLOC record.
struct VarCaps {
  // These members point at the pointer fields inside the record, not at the arrays, so they stay
  // right when an array is reallocated. They dangle once the record itself is freed.
  int32_t** nodes_va;
  int32_t** elems_va;   // DEFINED_TYPES arrays
  int32_t** enods_va;
  int32_t** nodes_vb;
  int32_t** elems_vb;
  int32_t** enods_vb;
};

template <class R>
VarCaps caps_of(R* rec) {
  return {&rec->num_nodes_va, rec->num_elems_va, rec->num_enods_va,
          &rec->num_nodes_vb, rec->num_elems_vb, rec->num_enods_vb};
}

// A part slot that holds a part: 0..Numparts-1, or the scratch slot.
PART* part_at(int slot) {
  // The bound is MAXPART1 rather than Numparts so that the scratch slot is reachable too. Callers
  // must still expect null for a slot that holds no part.
  if (slot < 0 || slot >= MAXPART1) return nullptr;
  return Parts[slot];
}

const char* type_label(int type) { return type == SCALAR ? "sca" : type == VECTOR ? "vec" : "ten"; }

// The per-node and per-element operation of a type: a growth inside alloc_pvar reports under it.
const char* per_node_op(int type) {
  return type == SCALAR ? "alloc_sca_per_node" : type == VECTOR ? "alloc_vec_per_node" : "alloc_ten_per_node";
}
const char* per_elem_op(int type) {
  return type == SCALAR ? "alloc_sca_per_elem" : type == VECTOR ? "alloc_vec_per_elem" : "alloc_ten_per_elem";
}

// Grows one per-node array of `nf` floats per entry. The old array stays when growth fails.
int grow_per_node(float** array, int n, int c, int zero, int nf, const char* func, const char* label) {
  // Grows to n entries when the current capacity c is smaller, and never shrinks. The capacity
  // itself is not updated here: the caller raises it after a return of 1.
  if (n < 0 || c < 0) {
    CX_FAIL(CXE_CONDITION, func, "accessing invalid option");
    return -1;
  }
  // Capacities count entries, not floats, so 501 tensor entries (nf 9) need 501 * 9 floats.
  size_t cell = static_cast<size_t>(nf) * sizeof(float);
  if (!*array) {
    // A missing array is made at the larger of the two sizes, because the recorded capacity may
    // already be shared with another array. With n 401 and c 501 it gets 501 entries, so c stays
    // true for it as well.
    size_t m = static_cast<size_t>(std::max(n, c));
    *array = static_cast<float*>(cx_d1calloc(m ? m : 1, cell, func, cx_source_name(__FILE__), __LINE__));
    if (!*array) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating (*%s)", label);
      CX_ERROR(func, Cx_err_msg);
      return -1;
    }
    return 1;
  }
  // The request already fits, for example n 401 in c 501. Zeroing covers the whole capacity, not
  // just the n entries asked for, so no old values stay behind the requested range.
  if (n <= c) {
    if (zero) memset(*array, 0, static_cast<size_t>(c) * cell);
    return 1;
  }
  // Growth goes through a local pointer, and *array is replaced only after success, which keeps
  // the old block reachable on failure.
  void* p = *array;
  if (!cx_d1realloc(&p, static_cast<size_t>(c), static_cast<size_t>(n), cell, func, cx_source_name(__FILE__),
                    __LINE__)) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "ReAllocating (*%s)", label);
    CX_ERROR(func, Cx_err_msg);
    return -1;
  }
  *array = static_cast<float*>(p);
  if (zero) memset(*array, 0, static_cast<size_t>(c) * cell);
  return 1;
}

// A new zero block of rows x cols cells with its row pointers; false after a report.
bool make_rows(float*** out, int rows, int cols, int nf, const char* func) {
  // All rows share one contiguous block, and the row pointers step through it. With rows 10, cols
  // 9 and nf 3 the block holds 270 floats and row 2 starts at float 54.
  size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols) * static_cast<size_t>(nf);
  // At least one pointer and one float are requested even for zero rows or columns, so a null
  // result can only mean failure.
  float** ptrs = D1CALLOC(float*, static_cast<size_t>(rows ? rows : 1), func);
  if (!ptrs) return false;
  float* block = D1CALLOC(float, cells ? cells : 1, func);
  if (!block) {
    free(ptrs);
    return false;
  }
  size_t stride = static_cast<size_t>(cols) * static_cast<size_t>(nf);
  for (int i = 0; i < rows; ++i) ptrs[i] = block + static_cast<size_t>(i) * stride;
  // The loop sets nothing when rows is 0, yet free_rows finds the block through the first pointer,
  // so it is set in any case.
  ptrs[0] = block;
  *out = ptrs;
  return true;
}

// Row 0 holds the start of the shared block, so freeing it releases the values of all rows. The
// pointer to the first row must therefore never be changed by users of the array.
void free_rows(float*** rows) {
  if (!*rows) return;
  free((*rows)[0]);
  free(*rows);
  *rows = nullptr;
}

// Grows the real and (when given) imaginary row arrays of one element type together, so one
// capacity pair always describes both. New blocks are made before anything is released: a failure
// leaves both arrays as they were.
int grow_rows_pair(float*** re, float*** im, int R, int r, int C, int c, int zero, int nf, const char* func,
                   const char* label) {
  if (R < 0 || r < 0 || C < 0 || c < 0) {
    CX_FAIL(CXE_CONDITION, func, "accessing invalid option");
    return -1;
  }
  // Each dimension keeps its larger value, so a request that grows one never shrinks the other.
  // With 10 x 1 held and 6 x 9 asked, the new shape is 10 x 9.
  int nr = std::max(R, r), nc = std::max(C, c);
  float*** arrays[2] = {re, im};
  bool fits = R <= r && C <= c;
  float** fresh[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    // An array is rebuilt if the shape no longer fits or if it does not exist yet. The second case
    // covers an imaginary array joining a real one that is already large enough: only the
    // imaginary one is made, at the shared capacity.
    if (!arrays[k] || (fits && *arrays[k])) continue;
    if (!make_rows(&fresh[k], nr, nc, nf, func)) {
      // The first array may already have its new block when the second one fails, so both are
      // released; the caller's arrays have not been touched at this point.
      for (float**& f : fresh) free_rows(&f);
      if (!fits && *arrays[k]) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "ReAllocating (*%s)", label);
        CX_ERROR(func, Cx_err_msg);
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "  row = %d col = %d", nr, nc);
        DISPERR(Cx_err_msg);
        DISPERR("\n");
      } else {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating (*%s)", label);
        CX_ERROR(func, Cx_err_msg);
      }
      return -1;
    }
  }
  // From here on nothing can fail, so both arrays are switched over in one go.
  for (int k = 0; k < 2; ++k) {
    if (!arrays[k]) continue;
    float**& cur = *arrays[k];
    if (fresh[k]) {
      // Old values are copied row by row, because a wider row moves the start of each later row:
      // with 1 column growing to 9, old row 1 starts at cell 1 and new row 1 at cell 9. The copy
      // is skipped when the caller wants zeros, which the fresh block already has.
      if (cur && !zero) {
        size_t old_row = static_cast<size_t>(c) * static_cast<size_t>(nf);
        for (int i = 0; i < r; ++i) memcpy(fresh[k][i], cur[i], old_row * sizeof(float));
      }
      free_rows(&cur);
      cur = fresh[k];
    } else if (zero) {
      // Clearing in one sweep relies on r and c being the exact shape of the existing block, not
      // just an upper bound.
      memset(cur[0], 0, static_cast<size_t>(r) * static_cast<size_t>(c) * static_cast<size_t>(nf) * sizeof(float));
    }
  }
  return 1;
}

int grow_per_elem(float*** rows, int R, int r, int C, int c, int zero, int nf, const char* func, const char* label) {
  return grow_rows_pair(rows, nullptr, R, r, C, c, zero, nf, func, label);
}

// Columns of one element type's rows for the location codes asked.
int elem_cols(int vloc, int t) { return (vloc & PER_ENOD) ? Conmany[t] + 1 : 1; }

struct Target {
  PART* part;
  VarCaps caps;
};

// The storage and capacities of one set (0 va, 1 vb) of a target.
struct SetRef {
  PVAR** rec;
  int32_t* nodes;
  int32_t* elems[DEFINED_TYPES];
  int32_t* enods[DEFINED_TYPES];
};

// A growth that failed halfway can leave a record with some arrays missing, so each one of the set
// is tested before set_ref takes addresses inside them.
bool caps_ready(const VarCaps& c, int set) {
  int32_t* const* nodes = set ? c.nodes_vb : c.nodes_va;
  int32_t* const* elems = set ? c.elems_vb : c.elems_va;
  int32_t* const* enods = set ? c.enods_vb : c.enods_va;
  if (!*nodes) return false;
  for (int t = 0; t < DEFINED_TYPES; ++t)
    if (!elems[t] || !enods[t]) return false;
  return true;
}

// The addresses handed out point into the live pointer and capacity arrays. A SetRef must not be
// kept across a growth of those arrays, which may move them.
bool set_ref(const Target& tg, int vindx, int set, SetRef* out) {
  PVAR** arr = set ? tg.part->vb : tg.part->va;
  if (!arr || vindx < 0 || vindx >= Vsum.alloc || !caps_ready(tg.caps, set)) return false;
  out->rec = &arr[vindx];
  out->nodes = &(*(set ? tg.caps.nodes_vb : tg.caps.nodes_va))[vindx];
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    out->elems[t] = &(set ? tg.caps.elems_vb : tg.caps.elems_va)[t][vindx];
    out->enods[t] = &(set ? tg.caps.enods_vb : tg.caps.enods_va)[t][vindx];
  }
  return true;
}

// The part of a slot (skin 0) or its skin part (skin nonzero) with the matching capacities.
bool target_of(int slot, int skin, Target* out) {
  PART* p = part_at(slot);
  if (!p) return false;
  // Skin storage has its own capacity record in Salloc under the same slot number as its owner, so
  // the part and the record must be picked together.
  if (skin) {
    if (!p->skin || !Salloc[slot]) return false;
    *out = {p->skin, caps_of(Salloc[slot])};
  } else {
    if (!Palloc[slot]) return false;
    *out = {p, caps_of(Palloc[slot])};
  }
  return true;
}

// Releases one set's record of a target and clears its capacities.
void free_target_set(const Target& tg, int vindx, int set) {
  SetRef s;
  if (!set_ref(tg, vindx, set, &s) || !*s.rec) return;
  *s.nodes = 0;
  // The element capacities are cleared only if an element record exists. This has to be tested
  // before free_pvar, which sets the record pointer to null.
  if ((*s.rec)->re || (*s.rec)->ie)
    for (int t = 0; t < DEFINED_TYPES; ++t) *s.elems[t] = *s.enods[t] = 0;
  free_pvar(s.rec);
}

// Expects vindx to have been checked by the caller, since Vars[vindx] is read directly. Returns 1,
// or -1 after a report.
int alloc_on_target(const Target& tg, int vindx, int location, int zero) {
  const FVAR* v = Vars[vindx];
  SetRef s;
  if (!set_ref(tg, vindx, 0, &s)) {
    CX_FAIL(CXE_CONDITION, "inpvar_alloc", "Part variable arrays missing");
    return -1;
  }
  // Capacities count entries of the type the arrays were made for; storage of another type is
  // released before it could be read or written with the wrong entry size.
  if (*s.rec && (*s.rec)->vtype != v->type) free_target_set(tg, vindx, 0);

  const FSECT& sect = tg.part->part_kind == MEASURED_PART_KIND ? v->meas : v->modl;
  int complex = sect.i_info ? 1 : 0;
  // alloc_pvar works on copies of the capacities. They are written back even when it fails,
  // because some element types may have grown before the failing one, and their new shape must be
  // on record.
  int32_t node_cap = *s.nodes, rows[DEFINED_TYPES], cols[DEFINED_TYPES];
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    rows[t] = *s.elems[t];
    cols[t] = *s.enods[t];
  }
  // One entry more than the node count is requested, so a part with 500 nodes gets 501 entries and
  // a part without nodes asks for 1.
  int rc = alloc_pvar(zero, complex, v->type, location, tg.part->nnode + 1, tg.part->ne, &node_cap, rows, cols, s.rec);
  *s.nodes = node_cap;
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    *s.elems[t] = rows[t];
    *s.enods[t] = cols[t];
  }
  if (rc != 1) {
    CX_ERROR("inpvar_alloc", "allocating (PVAR*) pvar");
    return -1;
  }
  // Types that were not grown keep the capacity of an array they still hold: raising it would
  // describe rows the array does not have.
  const PVAR* rec = *s.rec;
  if (location & PER_NODE) {
    // alloc_pvar does not grow node arrays for a part without nodes, so the capacity may be raised
    // here only if it did run or if there is no node record to misdescribe.
    if (!rec->rn || tg.part->nnode > 0) *s.nodes = std::max(*s.nodes, tg.part->nnode + 1);
  } else if (location & (PER_ELEM | PER_ENOD)) {
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      // Take a held 10 x 1 array, a part that now has no elements of this type, and a
      // per-element-node request with 9 columns. Recording 10 x 9 would make a later 5 x 9 request
      // appear to fit an array with one column.
      if (rec->re && rec->re->e[t] && tg.part->ne[t] <= 0) continue;
      *s.elems[t] = std::max(*s.elems[t], tg.part->ne[t]);
      *s.enods[t] = std::max(*s.enods[t], elem_cols(location, t));
    }
  }
  (*s.rec)->vindx = vindx;
  return 1;
}

// Grows or makes one int array of per-slot capacities.
bool grow_cap_array(int32_t*& a, int old_cap, int new_cap, const char* func) {
  // A null array counts as having no old entries whatever old_cap says, so nothing is read from
  // it.
  return D1REALLOC(a, static_cast<size_t>(a ? old_cap : 0), static_cast<size_t>(new_cap), func);
}

template <class R>
int grow_caps_record(R*& rec, int old_cap, int new_cap, const char* func, const char* made_detail) {
  // The record is made even when there is nothing to grow, so a part can have a record before any
  // variable slots exist. In that state caps_ready turns it down.
  if (!rec) {
    rec = D1CALLOC(R, 1, func);
    if (!rec) {
      CX_ERROR(func, made_detail);
      return -1;
    }
  }
  if (new_cap == 0 || new_cap <= old_cap) return 1;
  bool ok = grow_cap_array(rec->num_nodes_va, old_cap, new_cap, func) &&
            grow_cap_array(rec->num_nodes_vb, old_cap, new_cap, func);
  // Growth stops at the first failure. Arrays grown up to then keep their larger size and stay
  // owned by the record.
  for (int t = 0; ok && t < DEFINED_TYPES; ++t)
    ok = grow_cap_array(rec->num_elems_va[t], old_cap, new_cap, func) &&
         grow_cap_array(rec->num_enods_va[t], old_cap, new_cap, func) &&
         grow_cap_array(rec->num_elems_vb[t], old_cap, new_cap, func) &&
         grow_cap_array(rec->num_enods_vb[t], old_cap, new_cap, func);
  if (!ok) {
    CX_ERROR(func, "Allocating variable capacities");
    return -1;
  }
  return 1;
}

template <class R>
void free_caps_record(R*& rec) {
  if (!rec) return;
  free(rec->num_nodes_va);
  free(rec->num_nodes_vb);
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    free(rec->num_elems_va[t]);
    free(rec->num_enods_va[t]);
    free(rec->num_elems_vb[t]);
    free(rec->num_enods_vb[t]);
  }
  free(rec);
  // The record is passed by reference, so this clears the Palloc or Salloc slot itself and
  // target_of then treats the slot as having no storage.
  rec = nullptr;
}

int grow_ptr_array(PVAR**& a, int old_cap, int new_cap, const char* made, const char* grown) {
  // Taken before the call, since the growth changes the pointer and the report needs to know which
  // case it was.
  bool had = a != nullptr;
  if (!D1REALLOC(a, static_cast<size_t>(had ? old_cap : 0), static_cast<size_t>(new_cap),
                 "pvar_alloc_ptrs_per_part")) {
    CX_ERROR("pvar_alloc_ptrs_per_part", had ? grown : made);
    return -1;
  }
  return 1;
}

}  // namespace

// ---- allocation -------------------------------------------------------------------------------

int alloc_sca_per_node(float** array, int n, int c, int zero) {
  return grow_per_node(array, n, c, zero, 1, "alloc_sca_per_node", "sca");
}
int alloc_vec_per_node(float** array, int n, int c, int zero) {
  return grow_per_node(array, n, c, zero, 3, "alloc_vec_per_node", "vec");
}
int alloc_ten_per_node(float** array, int n, int c, int zero) {
  return grow_per_node(array, n, c, zero, 9, "alloc_ten_per_node", "ten");
}
int alloc_sca_per_elem(float*** rows, int nrows, int rcap, int ncols, int ccap, int zero) {
  return grow_per_elem(rows, nrows, rcap, ncols, ccap, zero, 1, "alloc_sca_per_elem", "sca");
}
int alloc_vec_per_elem(float*** rows, int nrows, int rcap, int ncols, int ccap, int zero) {
  return grow_per_elem(rows, nrows, rcap, ncols, ccap, zero, 3, "alloc_vec_per_elem", "vec");
}
int alloc_ten_per_elem(float*** rows, int nrows, int rcap, int ncols, int ccap, int zero) {
  return grow_per_elem(rows, nrows, rcap, ncols, ccap, zero, 9, "alloc_ten_per_elem", "ten");
}

// Makes or grows the storage of one PVAR for the locations in vloc, creating the record if *pvar
// is null. Returns 1, or -1 after a report; on failure *pvar may hold partly grown storage that
// still belongs to the caller. An existing record must already be of the given type, because the
// capacities count entries of that type's size.
int alloc_pvar(int zero, int complex, int type, int vloc, int nnodes, const int32_t nelems[DEFINED_TYPES],
               int32_t* node_cap, int32_t row_caps[DEFINED_TYPES], int32_t col_caps[DEFINED_TYPES], PVAR** pvar) {
  if (type == CONSTANT) {
    CX_FAIL(CXE_UNDEF_TERM, "alloc_pvar", "trying to allocate constant variables - invalid");
    return -1;
  }
  if (!*pvar) {
    *pvar = D1CALLOC(PVAR, 1, "alloc_pvar");
    if (!*pvar) {
      CX_ERROR("alloc_pvar", "allocating (*pvar)");
      return -1;
    }
    (*pvar)->vtype = type;
  }
  PVAR* p = *pvar;
  // Locations accumulate: a record first used per node and later per element carries both codes
  // until pvar_zero_flags clears them.
  p->vflags = static_cast<uint16_t>(p->vflags | ((vloc << PV_VLOC_SHIFT) & PV_VLOC_MASK));
  // The values are about to be refilled, so the record no longer stands for the step it was loaded
  // with.
  p->step = -1.0f;
  int nf = var_type_floats(type);

  // A count of 1 is what a part without nodes asks for, as the callers for parts add one entry; no
  // node record is made then.
  if ((vloc & PER_NODE) && nnodes > 1) {
    if (nf == 0) {
      CX_FAIL(CXE_UNDEF_TERM, "alloc_pvar", "Invalid variable type per node");
      return -1;
    }
    if (!p->rn && !(p->rn = D1CALLOC(PVNO, 1, "alloc_pvar"))) {
      CX_ERROR("alloc_pvar", "allocating (PVNO*) (*pvar)->rn");
      return -1;
    }
    // An imaginary record is added when first needed and is not removed by a later real-only
    // request.
    if (complex && !p->in && !(p->in = D1CALLOC(PVNO, 1, "alloc_pvar"))) {
      CX_ERROR("alloc_pvar", "allocating (PVNO*) (*pvar)->in");
      return -1;
    }
    // A per-node array keeps its prefix when it grows, so the pair stays consistent with the
    // capacity even when only the first of the two could grow.
    // An imaginary array from an earlier complex use grows too: it shares the capacity.
    int c = *node_cap;
    const char* op = per_node_op(type);
    // The capacity is raised only after both arrays have succeeded. If the second fails, the first
    // is larger than recorded, which costs memory but never overstates a size.
    if (grow_per_node(&p->rn->v, nnodes, c, zero, nf, op, type_label(type)) != 1) return -1;
    if (p->in && grow_per_node(&p->in->v, nnodes, c, zero, nf, op, type_label(type)) != 1) return -1;
    *node_cap = std::max(nnodes, c);
  }

  if (vloc & (PER_ELEM | PER_ENOD)) {
    if (nf == 0) {
      CX_FAIL(CXE_UNDEF_TERM, "alloc_pvar", "Invalid variable type per element");
      return -1;
    }
    if (!p->re && !(p->re = D1CALLOC(PVEL, 1, "alloc_pvar"))) {
      CX_ERROR("alloc_pvar", "allocating (PVEL*) (*pvar)->re");
      return -1;
    }
    if (complex && !p->ie && !(p->ie = D1CALLOC(PVEL, 1, "alloc_pvar"))) {
      CX_ERROR("alloc_pvar", "allocating (PVEL*) (*pvar)->ie");
      return -1;
    }
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (nelems[t] <= 0) continue;
      int C = elem_cols(vloc, t);
      // The imaginary rows are passed whenever they exist, even if complex is 0, because they
      // share row_caps and col_caps with the real rows and would otherwise fall behind.
      if (grow_rows_pair(&p->re->e[t], p->ie ? &p->ie->e[t] : nullptr, nelems[t], row_caps[t], C, col_caps[t], zero,
                         nf, per_elem_op(type), type_label(type)) != 1)
        return -1;
      row_caps[t] = std::max(nelems[t], row_caps[t]);
      col_caps[t] = std::max(C, col_caps[t]);
    }
  }
  // Refilled values (another step, a recompute) have not been checked yet.
  p->vflags = static_cast<uint16_t>(p->vflags & ~(PV_AVERAGED | PV_TEMPORARY | PV_CHECKED));
  return 1;
}

// With skin 0 the part is allocated and, if it has one, its skin part too; with skin nonzero only
// the skin part is. A failure on the skin leaves the storage already made for the part in place.
int inpvar_alloc(int slot, int skin, int vindx, int location, int zero) {
  const FVAR* v = vars_record(vindx);
  if (!v) {
    CX_FAIL(CXE_CONDITION, "inpvar_alloc", "Vars[vindx] needs allocating first");
    return -1;
  }
  if (v->type == CONSTANT) {
    CX_FAIL(CXE_UNDEF_TERM, "inpvar_alloc", "Constant variables do not need allocating");
    return -1;
  }
  PART* p = part_at(slot);
  if (!p) {
    CX_FAIL(CXE_CONDITION, "inpvar_alloc", "accessing invalid option");
    return -1;
  }
  Target tg;
  if (!skin) {
    if (!target_of(slot, 0, &tg)) {
      CX_FAIL(CXE_CONDITION, "inpvar_alloc", "Part variable arrays missing");
      return -1;
    }
    if (alloc_on_target(tg, vindx, location, zero) != 1) return -1;
  }
  if (p->skin) {
    if (!target_of(slot, 1, &tg)) {
      CX_FAIL(CXE_CONDITION, "inpvar_alloc", "Part variable arrays missing");
      return -1;
    }
    if (alloc_on_target(tg, vindx, location, zero) != 1) return -1;
  } else if (skin) {
    CX_FAIL(CXE_CONDITION, "inpvar_alloc", "Part has no skin part");
    return -1;
  }
  return 1;
}

// Adds two steps to inpvar_alloc: the variable must be marked used, and va storage is dropped
// first when the caller's type differs from the recorded one.
int inpvar_alloc_check(int type, int slot, int skin, int vindx, int location, int zero) {
  const FVAR* v = vars_record(vindx);
  if (!v || !v->used) {
    CX_FAIL(CXE_MEMORY, "inpvar_alloc_check", "Vars[vindx] needs allocating first");
    return -1;
  }
  PART* p = part_at(slot);
  if (p && type != v->type && p->va && vindx < Vsum.alloc && p->va[vindx]) inpvar_free(slot, skin, vindx, 0);
  return inpvar_alloc(slot, skin, vindx, location, zero);
}

// The field variable reuses the single slot Vfindex, so its description is rewritten whenever the
// wanted type or location differs from the last one.
int inpvar_alloc_field(int slot, int skin, int type, int location, const FCPX* cpx, int zero) {
  const FVAR* f = vars_record(Vfindex);
  if (Field_var_undescribed || !f || f->type != type || static_cast<int>(f->vref) != location) {
    Field_var_undescribed = 0;
    PART* p = part_at(slot);
    // Storage of the previous field goes before the description changes, so the new field does not
    // start on its values. This covers the given slot and skin choice; other parts are not
    // visited.
    if (p && p->va && Vsum.alloc > 0 && p->va[Vfindex]) inpvar_free(slot, skin, Vfindex, 0);
    if (vars_merge_field(type, location, cpx) < 0) return -1;
  }
  return inpvar_alloc(slot, skin, Vfindex, location, zero) == 1 ? 1 : -1;
}

int temp_alloc_pvar(int entry, int complex, int type, int vloc, int nnodes, const int32_t nelems[DEFINED_TYPES],
                    int zero) {
  if (entry < 0 || entry >= Max_t_pvar_alloc) {
    CX_FAIL(CXE_CONDITION, "temp_alloc_pvar", "accessing invalid option");
    return -1;
  }
  TPV_ENTRY& e = TPV[entry];
  // The entry capacities count entries of the old type's size, so they go back to 0 together with
  // the storage. Keeping 100 scalar entries on record for a vector would claim 300 floats where
  // there are 100.
  if (e.pvar && e.pvar->vtype != type) {
    free_pvar(&e.pvar);
    e.num_nodes = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) e.num_elems[t] = e.num_enods[t] = 0;
  }
  int32_t node_cap = e.num_nodes;
  int rc = alloc_pvar(zero, complex, type, vloc, nnodes, nelems, &node_cap, e.num_elems, e.num_enods, &e.pvar);
  e.num_nodes = node_cap;
  if (rc != 1) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "allocating (PVAR*) TPV[%d].pvar", entry);
    CX_ERROR("temp_alloc_pvar", Cx_err_msg);
    return -1;
  }
  // This has to follow alloc_pvar, which clears PV_TEMPORARY on success.
  e.pvar->vflags = static_cast<uint16_t>(e.pvar->vflags | PV_TEMPORARY);
  // For temporary storage this is the index into TPV, not a variable slot.
  e.pvar->vindx = entry;
  e.cplx = complex;
  e.type = type;
  e.vloc = vloc;
  if (vloc & PER_NODE) {
    e.num_nodes = std::max(e.num_nodes, nnodes);
  } else {
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      e.num_elems[t] = std::max(e.num_elems[t], nelems[t]);
      e.num_enods[t] = std::max(e.num_enods[t], elem_cols(vloc, t));
    }
  }
  return 1;
}

// ---- release ----------------------------------------------------------------------------------

void free_var_per_node(PVNO** pvno) {
  if (!*pvno) return;
  free((*pvno)->v);
  free(*pvno);
  *pvno = nullptr;
}

void free_var_per_elem(PVEL** pvel) {
  if (!*pvel) return;
  for (int t = 0; t < DEFINED_TYPES; ++t) free_rows(&(*pvel)->e[t]);
  free(*pvel);
  *pvel = nullptr;
}

// Accepts null at both levels and sets the caller's pointer to null, so a repeated call through
// the same pointer does nothing.
void free_pvar(PVAR** pvar) {
  if (!pvar || !*pvar) return;
  PVAR* p = *pvar;
  free_var_per_node(&p->rn);
  free_var_per_node(&p->in);
  free_var_per_elem(&p->re);
  free_var_per_elem(&p->ie);
  // The temporary files are reached through the record, so they are released before it is.
  if (p->tmpisofiles) free_pvar_tmpisofiles(p);
  free(p);
  *pvar = nullptr;
}

// Having nothing to release counts as success, so callers need not test for storage first; an
// invalid set is the one case that returns -1.
int inpvar_free(int slot, int skin, int vindx, int set) {
  if (set != 0 && set != 1) {
    CX_FAIL(CXE_UNDEF_TERM, "pvar in inpvar_free", "Invalid PVAR declaration");
    return -1;
  }
  Target tg;
  if (target_of(slot, skin, &tg)) free_target_set(tg, vindx, set);
  return 1;
}

int pvar_free_all_vars_per_part(int slot, int skin) {
  Target tg;
  if (!target_of(slot, skin, &tg)) return 1;
  // The highest slot in use is included, and the second test keeps the loop inside the arrays.
  for (int v = 0; v <= Vsum.highest && v < Vsum.alloc; ++v) {
    if (inpvar_free(slot, skin, v, 0) != 1) return -1;
    if (inpvar_free(slot, skin, v, 1) != 1) return -1;
  }
  return 1;
}

// Covers the va set of the slots below Numparts and of their skin parts; vb records and the
// scratch slot are left alone.
int pvar_free_one_var_all_parts(int vindx) {
  if (vindx < 0 || vindx >= Vsum.alloc) return 1;
  for (int slot = 0; slot < Numparts; ++slot) {
    PART* p = Parts[slot];
    if (!p) continue;
    if (p->va && p->va[vindx] && inpvar_free(slot, 0, vindx, 0) != 1) return -1;
    if (p->skin && p->skin->va && p->skin->va[vindx] && inpvar_free(slot, 1, vindx, 0) != 1) return -1;
  }
  return 1;
}

// ---- per-part arrays indexed by variable slot -------------------------------------------------

int pvar_alloc_ptrs_per_part(PART* part, int old_cap, int new_cap) {
  if (!part || new_cap == 0 || new_cap <= old_cap) return 1;
  if (grow_ptr_array(part->va, old_cap, new_cap, "Allocating (PVAR**) part->va", "ReAllocating (PVAR**) part->va") != 1)
    return -1;
  if (grow_ptr_array(part->vb, old_cap, new_cap, "Allocating (PVAR**) part->vb", "ReAllocating (PVAR**) part->vb") != 1)
    return -1;
  return 1;
}

int pvar_palloc_ptrs_per_part(int slot, int old_cap, int new_cap) {
  if (slot < 0 || slot >= MAXPART1) return -1;
  return grow_caps_record(Palloc[slot], old_cap, new_cap, "pvar_palloc_ptrs_per_part", "Allocating (PALLOC*) Palloc");
}

int pvar_salloc_ptrs_per_part(int slot, int old_cap, int new_cap) {
  if (slot < 0 || slot >= MAXPART1) return -1;
  return grow_caps_record(Salloc[slot], old_cap, new_cap, "pvar_salloc_ptrs_per_part", "Allocating (SALLOC*) Salloc");
}

// Frees just the pointer arrays. The PVAR records they point to must be released before, for
// example with pvar_free_all_vars_per_part, which in turn still needs the capacity record.
void pvar_free_ptrs_per_part(PART* part) {
  if (!part) return;
  free(part->va);
  free(part->vb);
  part->va = part->vb = nullptr;
}

void pvar_free_palloc_ptrs_per_part(int slot) {
  if (slot >= 0 && slot < MAXPART1) free_caps_record(Palloc[slot]);
}

void pvar_free_salloc_ptrs_per_part(int slot) {
  if (slot >= 0 && slot < MAXPART1) free_caps_record(Salloc[slot]);
}

// Vsum.alloc is not changed here. As set_ref uses it as its bound, it must not be raised until
// this has returned 1; after a failure some parts are larger and others are not.
int pvar_grow_all_parts(int old_cap, int new_cap) {
  auto grow_slot = [&](int slot) {
    PART* p = Parts[slot];
    if (!p) return 1;
    if (pvar_alloc_ptrs_per_part(p, old_cap, new_cap) != 1) return -1;
    if (pvar_palloc_ptrs_per_part(slot, old_cap, new_cap) != 1) return -1;
    if (p->skin) {
      if (pvar_alloc_ptrs_per_part(p->skin, old_cap, new_cap) != 1) return -1;
      if (pvar_salloc_ptrs_per_part(slot, old_cap, new_cap) != 1) return -1;
    }
    return 1;
  };
  for (int slot = 0; slot < Numparts && slot < MAXPART; ++slot)
    if (grow_slot(slot) != 1) return -1;
  // The scratch slot lies outside the counted parts, so it needs its own call.
  return grow_slot(SCRATCH_SLOT);
}

// Hooks the part store calls.
int pvar_vars_capacity() { return Vsum.alloc; }
int pvar_vars_highest() { return Vsum.highest; }
// Storage stays allocated and the other flags are kept; the record merely loses its location, its
// averaged mark and its definition state.
void pvar_zero_flags(PVAR* pvar) {
  if (!pvar) return;
  pvar->vflags = static_cast<uint16_t>(pvar->vflags & ~(PV_AVERAGED | PV_VLOC_MASK));
  pvar->defined = 0;
  pvar->undef = 0;
}

// ---- tests ------------------------------------------------------------------------------------

int var_exists(int vindx, int* location) {
  *location = -1;
  const FVAR* v = vars_record(vindx);
  if (!v) return 0;
  *location = static_cast<int>(v->vref);
  return 1;
}

namespace {
// The location is compared as a whole code, so a variable answers 1 only if it is recorded as
// exactly PER_NODE or PER_ELEM and the matching real storage exists. *location is filled in even
// when the answer is 0.
int pvar_set_exists(const PART* part, int vindx, int* location, int set) {
  if (!var_exists(vindx, location)) return 0;
  if (Vars[vindx]->type == CONSTANT || !part) return 0;
  PVAR* const* arr = set ? part->vb : part->va;
  if (!arr || !arr[vindx]) return 0;
  if (*location == PER_NODE && arr[vindx]->rn) return 1;
  if (*location == PER_ELEM && arr[vindx]->re) return 1;
  return 0;
}
}  // namespace

int var_and_pvar_exists(const PART* part, int vindx, int* location) { return pvar_set_exists(part, vindx, location, 0); }
int var_and_pvar_b_exists(const PART* part, int vindx, int* location) { return pvar_set_exists(part, vindx, location, 1); }

int var_used_act_pvar_exists(int slot, int vindx, int* location) {
  // Part slot 0 holds the first part and is asked like any other.
  if (slot < 0 || vindx <= 0) return 0;
  const FVAR* v = vars_record(vindx);
  // An unused or inactive variable still reports its location, so the caller can tell it from an
  // empty slot, which gives -1.
  if (!v || !v->used || !v->active) {
    *location = v ? static_cast<int>(v->vref) : -1;
    return 0;
  }
  return var_and_pvar_exists(part_at(slot), vindx, location);
}

void get_pvar_def_flags(int slot, int vindx, int* has_undef, int* defined) {
  const PART* p = part_at(slot);
  int side = p && p->part_kind == MEASURED_PART_KIND ? 1 : 0;
  // Without a current step the values count as undefined, whatever flags the stored record carries
  // from earlier use.
  if (get_tspan_cur_step(vindx, side) == Undef_value) {
    *has_undef = 1;
    *defined = 0;
    return;
  }
  const PVAR* r = p && p->va && vindx >= 0 && vindx < Vsum.alloc ? p->va[vindx] : nullptr;
  *has_undef = r ? r->undef : 0;
  *defined = r ? r->defined : 0;
}

int complex_var(int vindx) {
  const FVAR* v = vars_record(vindx);
  if (!v || !v->modl.i_info) return 0;
  return v->used ? 1 : 0;
}

// Empty slots are ignored, and a count of 0 gives 0.
int anyundef_vars(int count, const int* slots) {
  int any = 0;
  for (int k = 0; k < count; ++k) {
    const FVAR* v = vars_record(slots[k]);
    if (v) any |= v->undef;
  }
  return any;
}

// ---- "check back part vars" -------------------------------------------------------------------

int check_part_vars_comm() {
  static int32_t parts[MAX_CHECK_PARTS];
  static int32_t answers[MAX_CHECK_PARTS];
  int n = 0;
  // A failed read becomes an empty list or an invalid variable instead of an early return, so a
  // reply is sent in every case.
  if (ccrinn(Isockt, 1, parts, MAX_CHECK_PARTS, &n) != 0) n = 0;
  int vindx = -1;
  if (ccrint(Isockt, 1, &vindx) != 0) vindx = -1;

  // The count indexes both fixed buffers and sets the reply length, so it is limited before either
  // use.
  n = std::clamp(n, 0, MAX_CHECK_PARTS);
  for (int k = 0; k < n; ++k) {
    answers[k] = 0;
    int client = parts[k];
    // The part number must be validated before it indexes Part_cross. Skipped entries keep their
    // 0, so answers stay in the order of the request.
    if (vindx < 0 || vindx >= Vsum.alloc || !valid_part_number(client)) continue;
    int slot = Part_cross[client];
    const PART* p = part_at(slot);
    if (!p || !p->va || !p->va[vindx]) continue;
    answers[k] = (p->va[vindx]->rn || p->va[vindx]->re) ? 1 : 0;
  }
  ccsinn(Isockt, answers, n);
  return 1;
}
