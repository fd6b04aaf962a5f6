// File variables: registration by name with the merge rules, and the file information records of
// each section with their per-step and per-file-part tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "results/varlists.h"


namespace {

// The name as it is registered: outer blanks removed, illegal characters replaced by '_',
// at most VAR_NAME_LEN - 1 characters (a longer name is cut).
void prepare_var_name(const char* name, char out[VAR_NAME_LEN]) {
  // The scratch buffer holds the whole input plus its terminator, so the cut to VAR_NAME_LEN - 1
  // characters happens after the outer blanks are gone and leading blanks do not use up room in
  // the name.
  size_t len = strlen(name);
  std::vector<char> buf(len + 1);
  strip_pre_post_chars(name, buf.data(), ' ');
  snprintf(out, VAR_NAME_LEN, "%s", buf.data());
  replace_illegal(out);
}

// Fills one record with constant values: a single value, or a per-step list.
int fill_const_info(FVIN* info, int count, const float* values) {
  // Without a value array the constant becomes 0. Dropping VF_PER_STEP marks the record as
  // single-valued even when a list from an earlier registration is still allocated in vc_lis.
  if (count == 1) {
    info->vc_val = values ? values[0] : 0.0f;
    info->vf_flags &= ~VF_PER_STEP;
    return 0;
  }
  // Any count other than 1 takes the list path. The flag is raised only once the list is in place,
  // so a failed allocation does not mark the record as per-step.
  int rc = alloc_assign_const_var_lis(0, count, values, info);
  if (rc == 0) info->vf_flags |= VF_PER_STEP;
  return rc;
}

// Takes the table pointer by reference and leaves it null, so a second call on the same field does
// nothing. The step arrays have to go before the struct that holds their pointers.
template <class T>
void free_etyp_table(ETYP_STEPS<T>*& t) {
  if (!t) return;
  for (T*& a : t->a) free(a);
  free(t);
  t = nullptr;
}

template <class T>
void clear_etyp_table(ETYP_STEPS<T>* t) {
  // Zeroes the entries but keeps the arrays and their recorded lengths n[s]. Those lengths bound
  // the memset, so n[s] must match the allocation at all times.
  if (!t) return;
  for (int s = 0; s < DEFINED_TYPES1; ++s)
    if (t->a[s]) memset(t->a[s], 0, static_cast<size_t>(t->n[s]) * sizeof(T));
}

// Makes sure the table exists and that its slot for etyp holds at least nsteps entries. The table
// itself is created on first use, with all slots empty. Every path returns the current Cx_err
// rather than a result of its own.
template <class T>
int calloc_etyp_by_nsteps(ETYP_STEPS<T>** table, int etyp, int nsteps, const char* func, const char* kind) {
  if (!table || etyp < 0 || etyp >= DEFINED_TYPES1 || nsteps < 0) {
    CX_FAIL(CXE_CONDITION, func, "accessing invalid option");
    return Cx_err;
  }
  if (!*table) {
    *table = D1CALLOC(ETYP_STEPS<T>, 1, func);
    if (!*table) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Callocing (%s**) array by DEFINED_TYPES1 ptrs", kind);
      CX_ERROR(func, Cx_err_msg);
      return Cx_err;
    }
  }
  ETYP_STEPS<T>* t = *table;
  // Slots never shrink: one made for 10 steps is left alone when 6 are asked for and keeps n = 10,
  // while a request for 12 goes on to the reallocation.
  if (t->a[etyp] && t->n[etyp] >= nsteps) return Cx_err;
  // A slot made for fewer steps than now asked for grows (its entries kept), so a reader
  // filling every step of the set stays inside the array.
  size_t old_n = t->a[etyp] ? static_cast<size_t>(t->n[etyp]) : 0;
  if (!D1REALLOC(t->a[etyp], old_n, static_cast<size_t>(nsteps), func)) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Callocating (%s*) array[etyp=%d] by %d n_tsteps", kind, etyp, nsteps);
    CX_ERROR(func, Cx_err_msg);
    return Cx_err;
  }
  // Recorded only after the reallocation succeeded, because clear_etyp_table trusts this length.
  t->n[etyp] = nsteps;
  return Cx_err;
}

}  // namespace

// Creates a zeroed record when *info is null, otherwise resets the existing one in place. Returns
// 1 in both cases and -1 when the allocation fails.
int vinfo_alloc_init(FVIN** info, int /*tset*/) {
  if (!*info) {
    *info = D1CALLOC(FVIN, 1, "vinfo_alloc_init");
    if (!*info) {
      CX_FAIL(CXE_MEMORY, "vinfo_alloc_init", "Allocing (FVIN*) struct");
      return -1;
    }
    return 1;
  }
  // Everything is cleared while the allocations stay for reuse. The whole of each array is
  // cleared: its recorded length is known, the time set may have changed since it was made.
  FVIN* p = *info;
  if (p->vc_lis) {
    // nalloc and not n bounds the clearing, so values beyond the currently used part of the list
    // are wiped as well.
    if (p->vc_lis->a) memset(p->vc_lis->a, 0, static_cast<size_t>(p->vc_lis->nalloc) * sizeof(float));
    p->vc_lis->n = 0;
  }
  p->vc_val = 0.0f;
  memset(p->fname, 0, sizeof p->fname);
  p->vf_flags = 0;
  if (p->vf_begoff) memset(p->vf_begoff, 0, static_cast<size_t>(p->vf_nbegoff) * sizeof(int32_t));
  for (uint32_t k = 0; p->vf_lparts && k < p->vf_alparts; ++k) {
    VFLPART& lp = p->vf_lparts[k];
    lp.fpart = 0;
    lp.found = 0;
    clear_etyp_table(lp.deloff);
    clear_etyp_table(lp.any_fundef);
    clear_etyp_table(lp.fundef_val);
    clear_etyp_table(lp.n_partials);
  }
  // Only the filled count drops to 0. vf_alparts keeps the allocated size, which calloc_vf_lparts
  // needs to reuse the array and vinfo_free needs to find every nested table.
  p->vf_nlparts = 0;
  return 1;
}

void vinfo_free(FVIN** info) {
  if (!info || !*info) return;
  FVIN* p = *info;
  if (p->vc_lis) {
    free(p->vc_lis->a);
    free(p->vc_lis);
  }
  free(p->vf_begoff);
  // Every entry the array was made with, not only the filled ones: a re-initialised record may
  // hold tables in entries beyond vf_nlparts.
  for (uint32_t k = 0; p->vf_lparts && k < p->vf_alparts; ++k) {
    VFLPART& lp = p->vf_lparts[k];
    free_etyp_table(lp.deloff);
    free_etyp_table(lp.any_fundef);
    free_etyp_table(lp.fundef_val);
    free_etyp_table(lp.n_partials);
  }
  free(p->vf_lparts);
  free(p);
  *info = nullptr;
}

// Prepares one section, measured or model, of a variable slot. The real record is always set up,
// the imaginary one only for a complex variable. The slot must be allocated first, since
// Vars[vindx] is dereferenced right after.
int vars_info_alloc_init(int vindx, int complex, int measured, int reset) {
  if (vars_alloc_slot(vindx, reset) != 1) return -1;
  FSECT& s = measured ? Vars[vindx]->meas : Vars[vindx]->modl;
  if (vinfo_alloc_init(&s.r, static_cast<int>(s.tset)) != 1) return -1;
  s.r_info = 1;
  if (complex) {
    if (vinfo_alloc_init(&s.i, static_cast<int>(s.tset)) != 1) return -1;
    s.i_info = 1;
  }
  // The time set, file set and frequency are lost here, so a caller that wants to keep any of them
  // has to save it before the call and store it again afterwards, as vars_merge_file does with the
  // frequency.
  s.tset = 0;
  s.fset = 0;
  s.freq = 0.0f;
  return 1;
}

// Only the in-use marks are cleared. The records stay allocated and are reset by vinfo_alloc_init
// when the section is registered again.
void deact_all_var_info_ptr_flags(int vindx) {
  FVAR* r = vars_record(vindx);
  if (!r) return;
  r->modl.r_info = r->modl.i_info = 0;
  r->meas.r_info = r->meas.i_info = 0;
}

int vars_merge_file(int type, const char* name, int origin, int vref, int tset, int fset, const char* fname,
                    int /*unused*/, int count, const float* values, const FCPX* cpx, int cmplx_kind, int parent,
                    int ncomp) {
  if (type == CONSTANT && vref != PER_CASE) {
    CX_FAIL(CXE_CHECK, "vars_merge_file", "Constant variable references PER_CASE only");
    return -1;
  }
  char vname[VAR_NAME_LEN];
  // The search below compares prepared names, so " temp " and "temp" reach the same slot, and so
  // do two long names that differ only after the cut.
  prepare_var_name(name ? name : "", vname);
  int measured = (origin & VORIG_MEASURED) ? 1 : 0;
  int complex = cpx ? 1 : 0;

  int slot = 0;
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* r = vars_record(v);
    if (r && r->used && strcmp(r->name, vname) == 0) {
      slot = v;
      break;
    }
  }

  // Slots are searched from 1, which leaves 0 free to mean that no used variable has this name.
  bool is_new = slot == 0;
  if (!is_new) {
    FVAR* r = Vars[slot];
    if (r->type != type) {
      CX_FAIL(CXE_CHECK, "vars_merge_file", "Variable type mis-match");
      return -1;
    }
    FSECT& s = measured ? r->meas : r->modl;
    // A section that is complex already keeps its frequency, which a new registration must match.
    bool kept_freq = complex && s.i_info;
    // Copied before vars_info_alloc_init sets s.freq to 0. The comparison is exact: a section kept
    // at 60.0 accepts 60.0 and refuses 60.5, and a refusal leaves the section as it was.
    float freq = s.freq;
    if (kept_freq && freq != cpx->freq) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Existing frequency %f != %f assigned frequency", static_cast<double>(freq),
               static_cast<double>(cpx->freq));
      CX_FAIL(CXE_CHECK, "vars_merge_file", Cx_err_msg);
      return -1;
    }
    if (vars_info_alloc_init(slot, complex, measured, 0) != 1) return -1;
    // Origin bits accumulate, so a variable registered for both sections carries the bits of both.
    // The reference kind, complex kind, parent and component count stay as the first registration
    // set them.
    r->origin |= static_cast<uint32_t>(origin) & 0x3Fu;
    s.tset = static_cast<uint32_t>(tset) & 0x1FFu;
    s.fset = static_cast<uint32_t>(fset) & 0x1FFu;
    if (complex) s.freq = kept_freq ? freq : cpx->freq;
  } else {
    slot = vars_assign_unused(complex, measured);
    if (slot < 0) return -1;
    FVAR* r = Vars[slot];
    snprintf(r->name, sizeof r->name, "%s", vname);
    r->type = type;
    r->used = 1;
    r->active = 0;
    r->origin |= static_cast<uint32_t>(origin) & 0x3Fu;
    r->vref = static_cast<uint32_t>(vref) & 0xFu;
    r->cmplx_kind = cmplx_kind;
    r->parent = parent;
    r->ncomp = ncomp;
    FSECT& s = measured ? r->meas : r->modl;
    // Set numbers are kept to 9 bits, 0 to 511; a value of 512 would be stored as 0.
    s.tset = static_cast<uint32_t>(tset) & 0x1FFu;
    s.fset = static_cast<uint32_t>(fset) & 0x1FFu;
  }

  FVAR* r = Vars[slot];
  FSECT& s = measured ? r->meas : r->modl;
  // Both the new and the merged case pass through here. A constant takes its values into the
  // record, any other type takes its file name, and a null name becomes an empty one.
  if (s.r_info) {
    if (type != CONSTANT) {
      snprintf(s.r->fname, sizeof s.r->fname, "%s", fname ? fname : "");
      if (complex && s.i_info) snprintf(s.i->fname, sizeof s.i->fname, "%s", cpx->fname);
    } else {
      if (fill_const_info(s.r, count, values) != 0) {
        CX_ERROR("vars_merge_file", is_new ? "Allocating constant value list for new (Re) variable"
                                           : "Allocating constant value list for (Re) variable");
        return -1;
      }
      if (complex && s.i_info && fill_const_info(s.i, cpx->count, cpx->values) != 0) {
        CX_ERROR("vars_merge_file", is_new ? "Allocating constant value list for new (Im) variable"
                                           : "Allocating constant value list for (Im) variable");
        return -1;
      }
    }
  }
  // A merged variable stops here, so the per-type counters and the constant list see each variable
  // once, at its first registration.
  if (!is_new) return slot;

  if (complex) s.freq = cpx->freq;
  switch (type) {
    case SCALAR: ++Vsum.numfilsca; break;
    case VECTOR: ++Vsum.numfilvec; break;
    case TENSOR: ++Vsum.numfilten; break;
    case CONSTANT:
      ++Vsum.numfilcon;
      if (add_constant(slot, measured, complex, 0) != 0) return -1;
      break;
    default:
      CX_FAIL(CXE_UNDEF_TERM, "vars_merge_file", "Invalid variable type");
      return -1;
  }
  return slot;
}

// Grows the array to Numparts_available entries and never shrinks it. The number of filled
// entries, vf_nlparts, is not touched.
int calloc_vf_lparts(FVIN* info) {
  int want = Numparts_available;
  if (!info || want < 0) {
    CX_FAIL(CXE_CONDITION, "calloc_vf_lparts", "accessing invalid option");
    return Cx_err;
  }
  if (info->vf_lparts && info->vf_alparts >= static_cast<uint32_t>(want)) return Cx_err;
  size_t old_n = info->vf_lparts ? info->vf_alparts : 0;
  if (!D1REALLOC(info->vf_lparts, old_n, static_cast<size_t>(want), "calloc_vf_lparts")) {
    CX_ERROR("calloc_vf_lparts", "Allocating Vars[v]->...->vf_lparts");
    return Cx_err;
  }
  info->vf_alparts = static_cast<uint32_t>(want);
  return Cx_err;
}

// The length is the step count get_tset_nsteps reports for this variable and section, so the
// section's time set has to be assigned first. A negative count is refused.
int calloc_vf_begoff(int vindx, int measured, FVIN* info) {
  int want = get_tset_nsteps(vindx, measured ? 1 : 0);
  if (!info || want < 0) {
    CX_FAIL(CXE_CONDITION, "calloc_vf_begoff", "accessing invalid option");
    return Cx_err;
  }
  if (info->vf_begoff && info->vf_nbegoff >= want) return Cx_err;
  size_t old_n = info->vf_begoff ? static_cast<size_t>(info->vf_nbegoff) : 0;
  if (!D1REALLOC(info->vf_begoff, old_n, static_cast<size_t>(want), "calloc_vf_begoff")) {
    CX_ERROR("calloc_vf_begoff", "Allocating Vars[v]->...->vf_begoff");
    return Cx_err;
  }
  info->vf_nbegoff = want;
  return Cx_err;
}

// The long and int variants both store int32_t and differ only in the names used in error reports.
int calloc_long_etyp_by_nsteps(ETYP_STEPS<int32_t>** table, int etyp, int nsteps) {
  return calloc_etyp_by_nsteps(table, etyp, nsteps, "calloc_long_etyp_by_nsteps", "long");
}

int calloc_int_etyp_by_nsteps(ETYP_STEPS<int32_t>** table, int etyp, int nsteps) {
  return calloc_etyp_by_nsteps(table, etyp, nsteps, "calloc_int_etyp_by_nsteps", "int");
}

int calloc_float_etyp_by_nsteps(ETYP_STEPS<float>** table, int etyp, int nsteps) {
  return calloc_etyp_by_nsteps(table, etyp, nsteps, "calloc_float_etyp_by_nsteps", "float");
}
