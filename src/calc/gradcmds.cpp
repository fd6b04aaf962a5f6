// "compute gradient", "compute divergence" and "compute normal", with the re-evaluation rows of
// the gradient, the divergence and the element normals.
#include "calc/calccmd.h"
#include "calc/pfunc.h"
#include "model/elemtables.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "elements/snormal.h"
#include "server/ccp.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr int W7 = 0;   // src word 7
// src starts at word 7, so word 10 sits at index 10 - 7 = 3.
constexpr int W10 = 3;  // src word 10
// These kinds tie each command to its re-evaluation row: the same constant has to stand in the
// CALC_COMMAND and in grad_rows.
constexpr int KIND_DIVERGENCE = 2;
constexpr int KIND_GRADIENT = 4;
constexpr int KIND_NORMAL = 27;
// Positions of the gradient's inputs: the source the selector chooses first (the only one checked
// and set up from), then the two numbers as received.
constexpr int IN_CHOSEN = 0;
constexpr int IN_SCALAR = 2;
constexpr int IN_VECTOR = 3;

// Gives -1 for a null part or a negative part number, and Part_cross may hold a negative slot too,
// so the gradient and divergence callbacks test for slot < 0.
int slot_of(const PART* p) { return p && p->gui_part_num >= 0 ? Part_cross[p->gui_part_num] : -1; }

// The gradient's source storage: the scalar for selector 0, the vector for 1, none otherwise
// (the worker refuses the selector).
PVAR* gradient_source(int slot, int selector, int scalar, int vector) {
  // For another selector the null pointer does no harm, because pf_grad refuses the selector
  // before it looks at its pointers.
  if (selector == 0) return calc_storage(slot, scalar);
  if (selector == 1) return calc_storage(slot, vector);
  return nullptr;
}

// Only raises the variable's flag and never clears it, so one part with undefined values marks the
// variable whatever the other parts give.
void or_undef(int v, int slot) {
  const PVAR* res = calc_storage(slot, v);
  if (res && res->undef) Vars[v]->undef = 1;
}

const CALC_COMMAND Gradient = {
    "compute_gradient", KIND_GRADIENT, NCLASS_VECTOR, {CI_REQUIRED, CI_NONE, CI_NONE, CI_NONE}, false, false, false,
    nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) {
      const int slot = slot_of(p);
      if (slot < 0) return;
      pf_grad(slot, in.code, gradient_source(slot, in.code, in.var[IN_SCALAR], in.var[IN_VECTOR]), calc_storage(slot, v));
      or_undef(v, slot);
    },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      // Both source numbers are kept along with the selector, so that gradient_row can make the
      // same choice again later.
      d->src[W7] = in.var[IN_SCALAR];
      d->src[W10] = in.var[IN_VECTOR];
      d->selector = in.code;
    },
    [](CALC_INPUTS& in) {
      // The three reads follow the order in which the numbers arrive: scalar, vector, selector.
      // The chosen input can be set only after the last one, and any nonzero selector picks the
      // vector.
      ccrint(Isockt, 1, &in.var[IN_SCALAR]);
      ccrint(Isockt, 1, &in.var[IN_VECTOR]);
      ccrint(Isockt, 1, &in.code);
      in.var[IN_CHOSEN] = in.code == 0 ? in.var[IN_SCALAR] : in.var[IN_VECTOR];
    }};

const CALC_COMMAND Divergence = {
    "compute_divergence", KIND_DIVERGENCE, NCLASS_SCALAR, {CI_REQUIRED}, false, false, false, nullptr,
    [](const CALC_INPUTS& in, int v, PART* p) {
      const int slot = slot_of(p);
      if (slot < 0) return;
      pf_div(slot, calc_storage(slot, in.var[0]), calc_storage(slot, v));
      // Runs after pf_div, which is what sets the flag on the part's storage.
      or_undef(v, slot);
    },
    [](NCV_DEF* d, const CALC_INPUTS& in) { d->src[W10] = in.var[0]; }};

// Built by a function because the reply flag and the setup callback are assigned by name after the
// positional initialisation.
CALC_COMMAND normal_command() {
  CALC_COMMAND c = {"compute_part_normal", KIND_NORMAL, NCLASS_VECTOR, {CI_NONE}, false, false, false, nullptr,
                    [](const CALC_INPUTS&, int v, PART* p) { compute_part_elem_normals(v, p, slot_of(p)); },
                    nullptr};
  c.no_check_reply = true;
  c.setup = [](const CALC_INPUTS&, FVAR* f) {
    f->vref = PER_ELEM;
    f->undef = 0;
    // The mask keeps the low nine bits of the timeset: 513 becomes 1 and -1 becomes 511.
    f->modl.tset = static_cast<uint32_t>(Tym.modl_geom_tset) & 0x1FFu;
  };
  return c;
}
const CALC_COMMAND Normal = normal_command();

// ---- Re-evaluation rows ----

int divergence_row(int v, NCV_DEF* d, int) {
  const int s = d->src[W10];
  return ncv_for_each_part(v, d, {s}, {}, false, true, [&](int slot) {
    pf_div(slot, calc_storage(slot, s), calc_storage(slot, v));
    return 1;
  });
}

int gradient_row(int v, NCV_DEF* d, int) {
  // Other selectors are turned away before any part is visited.
  if (d->selector != 0 && d->selector != 1) return 0;
  // Has to mirror the words written by the Gradient command: scalar in W7, vector in W10.
  const int s = d->selector == 0 ? d->src[W7] : d->src[W10];
  return ncv_for_each_part(v, d, {s}, {}, false, true, [&](int slot) {
    pf_grad(slot, d->selector, calc_storage(slot, s), calc_storage(slot, v));
    return 1;
  });
}

int normal_row(int v, NCV_DEF* d, int) {
  // The source list is empty because normals come from the geometry alone.
  return ncv_for_each_part(v, d, {}, {}, false, false, [&](int slot) {
    compute_part_elem_normals(v, Parts[slot], slot);
    return 1;
  });
}

const NcvRowRegistrar grad_rows[] = {
    {KIND_DIVERGENCE, NCLASS_SCALAR, {divergence_row, nullptr}},
    {KIND_GRADIENT, NCLASS_VECTOR, {gradient_row, nullptr}},
    {KIND_NORMAL, NCLASS_VECTOR, {normal_row, nullptr}},
};

// One element's normal into its row; an element without one is undefined and marks the variable.
void store_normal(int v, PVAR* res, int slot, int type, int e, int nsided, int row_type, int row) {
  float* out = res->re->e[row_type][row];
  float n[3];
  // Zero is the success answer of get_simple_normal; anything else leaves the element without a
  // normal.
  if (get_simple_normal(slot, type, e, 0, n, nsided) == 0) {
    out[0] = n[0];
    out[1] = n[1];
    out[2] = n[2];
    res->defined = 1;
    return;
  }
  out[0] = Undef_vctr[0];
  out[1] = Undef_vctr[1];
  out[2] = Undef_vctr[2];
  res->undef = 1;
  Vars[v]->undef = 1;
}

}  // namespace

void compute_part_elem_normals(int v, PART* p, int slot) {
  // The part and the slot must belong together, since results are looked up by slot and element
  // counts are read from p.
  if (!p || slot < 0 || slot >= MAXPART1 || Parts[slot] != p) return;
  PVAR* res = calc_storage(slot, v);
  if (!res || !res->re || !Vars[v]) return;
  if (p->structure != 0) {
    if (p->nshown <= 0 || !res->re->e[Qua04]) return;
    for (int c = 0; c < p->ncells; ++c) {
      int nodes[8];
      if (structured_cell_nodes(slot, Qua04, c, nodes, 0) != 1) continue;
      store_normal(v, res, slot, Qua04, c, 0, Qua04, c);
    }
    return;
  }
  // Only surface elements have a normal here. Nsided is handled apart because its lookup takes 1
  // as the nsided argument.
  for (int t : {Tri03, Tri06, Qua04, Qua08}) {
    if (!res->re->e[t]) continue;
    for (int e = 0; e < p->ne[t]; ++e) store_normal(v, res, slot, t, e, 0, t, e);
  }
  if (p->ne[Nsided] > 0 && res->re->e[Nsided])
    for (int e = 0; e < p->ne[Nsided]; ++e) store_normal(v, res, slot, Nsided, e, 1, Nsided, e);
}

int compute_gradient() { return run_calc_command(Gradient); }
int compute_divergence() { return run_calc_command(Divergence); }
int compute_part_normal() { return run_calc_command(Normal); }
