// Variable table: slots, growth of everything indexed by slot, the lists of active variables,
// constant value lists, the transient-time constant, the field variable and the release.
#include "model/vars.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "model/pvar.h"
#include "model/timesets.h"
#include "server/errors.h"
#include "results/varlists.h"

FVAR** Vars = nullptr;
VSUM Vsum = {0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr,
             0, 0, 0, 0, 0, nullptr, -1, -1};


namespace {

// Grows one int list of the table; the old list stays when that fails.
bool grow_list(int32_t*& list, int old_cap, int new_cap, const char* detail) {
  if (!D1REALLOC(list, static_cast<size_t>(old_cap), static_cast<size_t>(new_cap), "alloc_vars_related_ptrs")) {
    CX_ERROR("alloc_vars_related_ptrs", detail);
    return false;
  }
  return true;
}

// Time set of a variable's side, in the 9 bits the record keeps.
uint32_t tset_of(int v, int side) { return static_cast<uint32_t>(get_tset_index(v, side)) & 0x1FFu; }

}  // namespace

// Makes slot vindx addressable in the table, the four active lists and the parts' storage, which
// share one capacity. Gives 1 on success or when the slot already fits, and -1 on failure. The
// record itself is made by alloc_init_fvar.
int alloc_vars_related_ptrs(int vindx) {
  if (vindx > MAX_MAXVARS) {
    CX_FAIL(CXE_MAXDIM, "alloc_vars_related_ptrs", "Increase MAX_MAXVARS");
    return -1;
  }
  if (vindx < 0) {
    CX_FAIL(CXE_CONDITION, "alloc_vars_related_ptrs", "Invalid variable slot");
    return -1;
  }
  if (Vars && vindx < Vsum.alloc) return 1;

  int old_cap = Vars ? Vsum.alloc : 0;
  int new_cap = old_cap + VARS_GROW;
  // When one step of VARS_GROW does not reach vindx, the capacity is counted from vindx instead,
  // so the slot fits after a single growth.
  if (new_cap <= vindx) new_cap = vindx + VARS_GROW;

  // Every array keeps its old block when its growth fails and Vsum.alloc stays the old capacity,
  // so the table is never lost; arrays that did grow are merely longer than alloc says.
  if (!D1REALLOC(Vars, static_cast<size_t>(old_cap), static_cast<size_t>(new_cap), "alloc_vars_related_ptrs")) {
    CX_ERROR("alloc_vars_related_ptrs", "Allocating (FVAR**)Vars");
    return -1;
  }
  if (!grow_list(Vsum.conlis, old_cap, new_cap, "Allocating (int*)Vsum.conlis")) return -1;
  if (!grow_list(Vsum.scalis, old_cap, new_cap, "Allocating (int*)Vsum.scalis")) return -1;
  if (!grow_list(Vsum.veclis, old_cap, new_cap, "Allocating (int*)Vsum.veclis")) return -1;
  if (!grow_list(Vsum.tenlis, old_cap, new_cap, "Allocating (int*)Vsum.tenlis")) return -1;
  if (pvar_grow_all_parts(old_cap, new_cap) != 1) return -1;
  // Raised last, because alloc_init_fvar accepts any slot below this value.
  Vsum.alloc = new_cap;
  return 1;
}

// Needs a slot already within the capacity. With reset, an existing record loses its use, type and
// name, but its modl and meas sections keep their contents; without reset it is left as it is.
int alloc_init_fvar(int vindx, int reset) {
  if (!Vars || vindx < 0 || vindx >= Vsum.alloc) {
    CX_FAIL(CXE_CONDITION, "alloc_init_fvar", "Invalid variable slot");
    return -1;
  }
  FVAR* v = Vars[vindx];
  if (!v) {
    v = D1CALLOC(FVAR, 1, "alloc_init_fvar");
    if (!v) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating (FVAR*)Vars[%d]", vindx);
      CX_ERROR("alloc_init_fvar", Cx_err_msg);
      return -1;
    }
    Vars[vindx] = v;
    return 1;
  }
  if (reset) {
    v->used = 0;
    v->active = 0;
    v->origin = 0;
    v->vref = 0;
    v->type = 0;
    v->ncomp = 0;
    v->cmplx_kind = 0;
    v->parent = 0;
    v->undef = 0;
    memset(v->name, 0, sizeof v->name);
  }
  return 1;
}

int vars_alloc_slot(int vindx, int reset) {
  if (alloc_vars_related_ptrs(vindx) != 1) return -1;
  return alloc_init_fvar(vindx, reset);
}

// Gives the lowest unused slot from 1 upward, or the one after highest. With slots 1 to 4 all in
// use it gives 5. Slot 0 is not handed out, so 0 can mean that none was found.
int vars_assign_unused(int complex, int measured) {
  int slot = 0;
  // A released slot (no record) counts as free too, so every slot up to highest holds a record again.
  for (int v = 1; v <= Vsum.highest && Vars; ++v) {
    if (!Vars[v] || !Vars[v]->used) {
      slot = v;
      break;
    }
  }
  bool raise = slot == 0;
  if (raise) slot = Vsum.highest + 1;
  if (vars_info_alloc_init(slot, complex, measured, 1) != 1) return -1;
  // Raised only after the slot was really made, so a failure does not leave highest on a slot
  // without a record.
  if (raise) Vsum.highest = slot;
  return slot;
}

// Rebuilds the four lists of active slots by type, in ascending slot order. Each slot enters at
// most one list, and each list has room for the whole table.
int vars_cinch_into_lists(int directive) {
  if (directive != 0) {
    CX_FAIL(CXE_UNDEF_TERM, "cinch_type:vars_cinch_into_lists", "Invalid cinch directive of variable lists");
    return -1;
  }
  Vsum.numliscon = Vsum.numlissca = Vsum.numlisvec = Vsum.numlisten = 0;
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* r = vars_record(v);
    if (!r || !r->active) continue;
    switch (r->type) {
      case CONSTANT: Vsum.conlis[Vsum.numliscon++] = v; break;
      case SCALAR: Vsum.scalis[Vsum.numlissca++] = v; break;
      case VECTOR: Vsum.veclis[Vsum.numlisvec++] = v; break;
      case TENSOR: Vsum.tenlis[Vsum.numlisten++] = v; break;
      default:
        CX_FAIL(CXE_UNDEF_TERM, "Vars->type:vars_cinch_into_lists", "Invalid variable type");
        return -1;
    }
  }
  struct {
    int listed, active;
    const char* detail;
  } const checks[] = {
      {Vsum.numliscon, Vsum.numactcon, "Vsum.numliscon != Vsum.numactcon"},
      {Vsum.numlissca, Vsum.numactsca, "Vsum.numlissca != Vsum.numactsca"},
      {Vsum.numlisvec, Vsum.numactvec, "Vsum.numlisvec != Vsum.numactvec"},
      {Vsum.numlisten, Vsum.numactten, "Vsum.numlisten != Vsum.numactten"},
  };
  // The active counters are not computed here. A difference means that they and the active flags
  // disagree; the call then fails with the lists already rebuilt.
  for (const auto& c : checks) {
    if (c.listed != c.active) {
      CX_FAIL(CXE_COMPARE, "vars_cinch_into_lists", c.detail);
      return -1;
    }
  }
  return 1;
}

// Makes the list struct on first use; an existing one is kept with its values.
int alloc_transient_const_lis(FVIN* info) {
  if (!info) return Cx_err;
  if (!info->vc_lis) {
    info->vc_lis = D1CALLOC(FLIS, 1, "alloc_transient_const_lis");
    if (!info->vc_lis) {
      CX_FAIL(CXE_MEMORY, "alloc_transient_const_lis", "Allocating (FLIS*) constant-variable struct");
      return Cx_err;
    }
  }
  return 0;
}

// Copies the values, so the caller keeps its own array. A shorter list reuses the block: 3 values
// put into a list with room for 10 set n to 3 and leave nalloc at 10.
int alloc_assign_const_var_lis(int /*unused*/, int count, const float* values, FVIN* info) {
  if (!info || count < 0 || (count > 0 && !values)) {
    CX_FAIL(CXE_CHECK, "alloc_assign_const_var_lis", "Invalid constant value list");
    return Cx_err;
  }
  int rc = alloc_transient_const_lis(info);
  if (rc != 0) return rc;
  FLIS* l = info->vc_lis;
  if (count > l->nalloc || !l->a) {
    // A failed growth keeps the list as it was, values and size.
    if (!D1REALLOC(l->a, static_cast<size_t>(l->a ? l->nalloc : 0), static_cast<size_t>(count),
                   "alloc_assign_const_var_lis")) {
      CX_FAIL(CXE_MEMORY, "alloc_assign_const_var_lis", "Allocating (float*) constant-variable list");
      return Cx_err;
    }
    if (count > l->nalloc) l->nalloc = count;
  }
  l->n = count;
  if (count > 0) memcpy(l->a, values, static_cast<size_t>(count) * sizeof(float));
  return Cx_err;
}

// Adds the time constant only once, so init_tset_spans can run again without making a second one.
// The time_const fields of Tym must be set before the call.
int vars_add_time_const() {
  for (int v = 0; v <= Vsum.highest; ++v) {
    const FVAR* r = vars_record(v);
    // Only the first TIME_CONST_PREFIX characters are compared, so a name that differs after them
    // still counts as the constant.
    if (r && strncmp(r->name, TIME_CONST_NAME, TIME_CONST_PREFIX) == 0) return 1;
  }
  int slot = vars_assign_unused(0, 0);
  if (slot < 0) return -1;
  FVAR* r = Vars[slot];
  r->type = CONSTANT;
  snprintf(r->name, sizeof r->name, "%s", TIME_CONST_NAME);
  r->used = 1;
  r->active = 0;
  r->vref = PER_CASE;
  if (Tym.time_const_meas) {
    r->origin |= VORIG_MEASURED;
    // A slot of 0 selects the measured geometry's set. tset_of keeps 9 bits, 0 to 511, enough for
    // the ids 0 to 301; an index of -1 becomes 511, which is no valid id.
    r->meas.tset = tset_of(Tym.time_const_meas_var, 1);
  } else {
    r->origin |= VORIG_MODEL;
    r->modl.tset = tset_of(Tym.time_const_modl_var, 0);
  }
  ++Vsum.numfilcon;
  if (r->modl.r) r->modl.r->vf_flags |= VF_PER_STEP;
  if (add_constant(slot, 0, 0, 0) != 0) return -1;
  return 1;
}

// Sets up the field variable in slot Vfindex, replacing the description there, and returns that
// slot. A constant or per-case field is refused before anything is changed.
int vars_merge_field(int type, int vref, const FCPX* cpx) {
  if (type == CONSTANT || vref == PER_CASE) {
    CX_FAIL(CXE_CHECK, "vars_merge_field", "Constant and PER_CASE are invalid field options");
    return -1;
  }
  if (vars_info_alloc_init(Vfindex, cpx != nullptr, 0, 1) != 1) return -1;
  FVAR* r = Vars[Vfindex];
  r->used = 1;
  r->active = 0;
  r->origin = VORIG_FIELD;
  r->vref = static_cast<uint32_t>(vref) & 0xFu;
  r->type = type;
  snprintf(r->name, sizeof r->name, "%s", FIELD_VAR_NAME);
  // Slot 0 stands for the geometry, so the field follows the model geometry's time set.
  r->modl.tset = tset_of(0, 0);
  if (cpx) r->modl.freq = cpx->freq;
  return Vfindex;
}

void vars_free_one(int vindx) {
  // Comes before the record test, so the parts are asked to release their data even when the slot
  // has no record.
  pvar_free_one_var_all_parts(vindx);
  FVAR* r = vars_record(vindx);
  if (!r) return;
  vinfo_free(&r->modl.r);
  vinfo_free(&r->modl.i);
  vinfo_free(&r->meas.r);
  vinfo_free(&r->meas.i);
  free(r);
  // The null entry lets vars_assign_unused take the slot again; the old pointer would leave freed
  // memory in the table.
  Vars[vindx] = nullptr;
}

// Empties the slots but keeps the table, the lists and highest; vars_free goes on to release or
// reset those.
void vars_free_all() {
  // without variables no file-set column is laid out for them
  Vsum.maxfilvar = -1;
  Vsum.maxmeavar = -1;
  if (!Vars) return;
  // Every entry, not only up to highest: the archive restore makes slots directly.
  for (int v = 0; v < Vsum.alloc; ++v) vars_free_one(v);
}

void vars_free() {
  // Has to come first, because the records are reached through Vars and Vsum.alloc, which are
  // cleared below.
  vars_free_all();
  Vsum.highest = 0;
  free(Vars);
  Vars = nullptr;
  for (int32_t** list : {&Vsum.conlis, &Vsum.scalis, &Vsum.veclis, &Vsum.tenlis}) {
    free(*list);
    *list = nullptr;
  }
  Vsum.numliscon = Vsum.numlissca = Vsum.numlisvec = Vsum.numlisten = 0;
  // With Vars null and the capacity at 0, the next alloc_vars_related_ptrs builds the table from
  // empty.
  Vsum.alloc = 0;
}
