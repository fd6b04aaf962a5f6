/*
 * Gives the time modules a narrow view of the variable table, in which each access goes through a
 * bounds-checked record lookup and a missing record yields a neutral value instead of a crash.
 */
#include "model/tsetvars.h"

#include "model/vars.h"

static_assert(VAR_ORIGIN_COMPUTED == VORIG_COMPUTED && VAR_ORIGIN_MODEL == VORIG_MODEL &&
              VAR_ORIGIN_MEAS == VORIG_MEASURED && VAR_TYPE_CONSTANT == CONSTANT);

static FVAR* record(int v) {
  if (!Vars || v < 0 || v >= Vsum.alloc) return nullptr;
  return Vars[v];
}

int tv_highest() {
  if (!Vars) return 0;
  // Held below the capacity, so a loop up to this slot stays inside Vars.
  return Vsum.highest < Vsum.alloc ? Vsum.highest : Vsum.alloc - 1;
}

bool tv_exists(int v) { return record(v) != nullptr; }

bool tv_used(int v) {
  FVAR* r = record(v);
  return r && r->used;
}

int tv_origin(int v) {
  FVAR* r = record(v);
  return r ? static_cast<int>(r->origin) : 0;
}

int tv_type(int v) {
  FVAR* r = record(v);
  return r ? r->type : 0;
}

int tv_tset(int v, int side) {
  FVAR* r = record(v);
  if (!r) return -1;
  return static_cast<int>(side ? r->meas.tset : r->modl.tset);
}

void tv_set_tset(int v, int side, int id) {
  FVAR* r = record(v);
  // The field is unsigned, so a negative id would be stored as a huge one.
  if (!r || id < 0) return;
  if (side)
    r->meas.tset = static_cast<uint32_t>(id);
  else
    r->modl.tset = static_cast<uint32_t>(id);
}
