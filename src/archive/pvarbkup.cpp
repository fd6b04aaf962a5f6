/*
 * Moves the stored current-step values of one variable on one part or skin between memory and an
 * archive stream. The writer puts a lone 0 when there is nothing to carry, else a 1, five header
 * ints and the value arrays, and the reader takes them in the same order. Array lengths are not in
 * the record: both sides derive them from the part's node and element counts and the variable's
 * type, so these must be in place before a restore. The part's slot must be resolvable by then
 * too, as storage is allocated by slot.
 */
#include "archive/pvarbkup.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "archive/bkupio.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"

namespace {

constexpr int LOCATION_BITS = PER_ELEM | PER_ENOD | PER_NODE;

// Present: the storage exists and holds the real array of the variable's location; slot 0 by
// its location bits, the others only while active.
bool record_present(const PART* part, int vindx) {
  const FVAR* v = vars_record(vindx);
  if (!v || !v->used || v->type == CONSTANT) return false;
  if (vindx == Vfindex) {
    if (!part->va || !part->va[vindx] || pvar_vloc(part->va[vindx]) == 0) return false;
  } else if (!v->active) {
    return false;
  }
  int location = 0;
  return var_and_pvar_exists(part, vindx, &location) == 1;
}

// Floats of the node block and of each element type's block that the record carries.
size_t node_floats(const PART* part, int nf) {
  // Entry 0 travels with the rest: nnode 4 and 3 floats per node give (4 + 1) * 3 = 15 floats. An
  // nnode of 0 still gives one entry, a negative one gives none.
  return part->nnode < 0 ? 0 : (static_cast<size_t>(part->nnode) + 1) * static_cast<size_t>(nf);
}

// Types go out in index order with no header between them. Absent storage becomes zeros of the
// same length, so the size depends on the counts and nf alone: 5 elements of 3 floats take 60
// bytes either way.
bool write_elems(BkupIo& io, const PART* part, const PVEL* el, int nf) {
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if (part->ne[t] == 0) continue;
    size_t n = static_cast<size_t>(part->ne[t] > 0 ? part->ne[t] : 0) * static_cast<size_t>(nf);
    if (el->e[t] && el->e[t][0] ? !io.put_f32s(el->e[t][0], n) : !io.put_zeros(4 * n)) return false;
  }
  return true;
}

// Mirrors write_elems, into storage that pvar_bkup_restore has already allocated.
bool read_elems(BkupIo& io, const PART* part, PVEL* el, int nf) {
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if (part->ne[t] == 0) continue;
    if (part->ne[t] < 0) return io.bad("element count below 0");
    size_t n = static_cast<size_t>(part->ne[t]) * static_cast<size_t>(nf);
    if (!el->e[t] || !el->e[t][0]) return io.bad("per-element storage missing after allocation");
    if (!io.get_f32s(el->e[t][0], n)) return false;
  }
  return true;
}

// Slot of the part record: a skin keeps its owner's slot in word 0, a part is found by its
// client number.
int slot_of(const PART* part, int skin) {
  int s = -1;
  if (skin)
    s = part->gui_part_num;
  else if (valid_part_number(part->gui_part_num))
    s = Part_cross[part->gui_part_num];
  if (s < 0 || s >= MAXPART1 || !Parts[s]) return -1;
  // The slot must lead back to this very object, or inpvar_alloc would make storage on one part
  // while the values are read into another.
  if (!skin && Parts[s] != part) return -1;
  if (skin && Parts[s]->skin != part) return -1;
  return s;
}

}  // namespace

int pvar_bkup_save(FILE* file, const char* name, const PART* part, int vindx) {
  BkupIo io(file, name);
  if (!part || !record_present(part, vindx)) return io.put_i32(0) ? 1 : -1;
  const PVAR* p = part->va[vindx];
  const int nf = var_type_floats(Vars[vindx]->type);
  float step = std::trunc(p->step);
  // Written as a negated range test so that a NaN step, which fails both comparisons, is refused
  // as well. A step of 2.7 has become 2 by now.
  if (!(step >= -2147483648.0f && step < 2147483648.0f)) {
    io.too_wide("variable step beyond an int");
    return -1;
  }
  int32_t head[6] = {1, pvar_vloc(p), pvar_averaged(p) ? 1 : 0, p->defined, p->undef, static_cast<int32_t>(step)};
  if (!io.put_i32s(head, 6)) return -1;
  // The location bits decide which arrays follow, on both sides.
  const bool nodes = head[1] & PER_NODE, elems = head[1] & (PER_ELEM | PER_ENOD);
  size_t nn = node_floats(part, nf);
  // Real values precede imaginary ones, nodes precede elements; the reader relies on this order.
  if (nodes && p->rn && nn && !(p->rn->v ? io.put_f32s(p->rn->v, nn) : io.put_zeros(4 * nn))) return -1;
  if (nodes && p->in && nn && !(p->in->v ? io.put_f32s(p->in->v, nn) : io.put_zeros(4 * nn))) return -1;
  if (elems && p->re && !write_elems(io, part, p->re, nf)) return -1;
  if (elems && p->ie && !write_elems(io, part, p->ie, nf)) return -1;
  return 1;
}

int pvar_bkup_restore(FILE* file, const char* name, PART* part, int skin, int vindx, float) {
  BkupIo io(file, name);
  int32_t present = 0;
  if (!io.get_i32(&present)) return -1;
  if (present == 0) return 1;
  if (present != 1) return io.bad("variable record presence neither 0 nor 1"), -1;
  int32_t head[4];  // location bits, averaged, defined, has-undefined
  if (!io.get_i32s(head, 4)) return -1;
  const int32_t bits = head[0];
  const FVAR* v = vars_record(vindx);
  if (!part || !v || !v->used || v->type == CONSTANT || (v->vref != PER_NODE && v->vref != PER_ELEM))
    return io.bad("variable record for a slot not in use, a constant or a location other than 1 or 4"), -1;
  // The bits must include the variable's own location and nothing outside the three known ones.
  if (bits == 0 || (bits & ~LOCATION_BITS) != 0 || (bits & static_cast<int32_t>(v->vref)) == 0)
    return io.bad("variable record location bits"), -1;
  int slot = slot_of(part, skin);
  if (slot < 0) return io.bad("variable record of a part without a slot"), -1;
  // The real values must be in the file before their storage is made.
  const int nf = var_type_floats(v->type);
  int64_t need = 0;
  if (bits & PER_NODE) need += static_cast<int64_t>(node_floats(part, nf));
  if (bits & (PER_ELEM | PER_ENOD))
    for (int t = 0; t < DEFINED_TYPES; ++t) need += static_cast<int64_t>(part->ne[t] > 0 ? part->ne[t] : 0) * nf;
  // The extra 4-byte word is the step, which still lies between the header and the values.
  if (!io.fits(need + 1, 4)) return io.bad("variable values beyond the file"), -1;
  // Each location the storage held is allocated in turn, so the arrays that follow all exist.
  for (int loc : {PER_NODE, PER_ELEM, PER_ENOD}) {
    if (!(bits & loc)) continue;
    if (inpvar_alloc(slot, skin, vindx, loc, 1) != 1) {
      CX_ERROR("pvar_bkup_restore", "Calling inpvar_alloc()");
      return -1;
    }
  }
  PVAR* p = part->va && vindx < Vsum.alloc ? part->va[vindx] : nullptr;
  if (!p) return io.bad("variable storage missing after allocation"), -1;
  pvar_zero_flags(p);
  // Only the location field of vflags is replaced; the other bits stay as pvar_zero_flags left
  // them.
  p->vflags = static_cast<uint16_t>((p->vflags & ~PV_VLOC_MASK) | ((bits << PV_VLOC_SHIFT) & PV_VLOC_MASK));
  if (head[1] & 1) p->vflags |= PV_AVERAGED;
  p->defined = head[2];
  p->undef = head[3];
  int32_t step = 0;
  if (!io.get_i32(&step)) return -1;
  p->step = static_cast<float>(step);
  const bool nodes = bits & PER_NODE, elems = bits & (PER_ELEM | PER_ENOD);
  size_t nn = node_floats(part, nf);
  if (nodes && nn && !io.fits(static_cast<int64_t>(nn), 4)) return io.bad("per-node values beyond the file"), -1;
  for (PVNO* pv : {p->rn, p->in}) {
    if (!nodes || !pv || nn == 0) continue;
    if (!pv->v) return io.bad("per-node storage missing after allocation"), -1;
    if (!io.get_f32s(pv->v, nn)) return -1;
  }
  if (elems && p->re && !read_elems(io, part, p->re, nf)) return -1;
  if (elems && p->ie && !read_elems(io, part, p->ie, nf)) return -1;
  return 1;
}
