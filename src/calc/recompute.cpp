// Re-evaluation of derived objects from their definitions: the list walk, the four variable
// re-evaluators over the row table, the expression rows, and the part re-evaluator over the
// builder table.
#include <cmath>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "calc/nvctime.h"
#include "clip/clippart.h"
#include "clip/sever.h"
#include "calc/parse.h"
#include "derived/devsurf.h"
#include "derived/elev_surf.h"
#include "derived/extract.h"
#include "derived/feature.h"
#include "derived/period.h"
#include "derived/sweep.h"
#include "elements/border.h"
#include "iso/isocmd.h"
#include "iso/isofield.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/measured.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/vecutil.h"

PART_BUILDERS default_part_builders() {
  return PART_BUILDERS{iso_surf,      iso_solid,          elev_surf, extract_part, subset_part,   make_bnd_iblanked_part,
                       dev_surf_part, extract_sweep_part, clip_part, clipper,      create_border, create_feature,
                       create_measured_part, pframe_update, pframe_coord_only_update};
}
// re_compute_part calls through this table and tests an entry before using it, so a null entry
// skips that kind of rebuild and the call still returns 1.
PART_BUILDERS Part_builders = default_part_builders();

MATH_LINKS default_math_links() {
  return MATH_LINKS{find_math_function_slot, math_operand_count,   math_operand_kind_var,
                    math_time_indep,         math_result_loc,      load_up_existing_equation,
                    compute_math_no_part,    compute_math_one_part, nvc_pointer_close};
}
// The expression rows reach the calculator only through these pointers. A null find_slot, load or
// evaluator makes a row return 0 without computing, while a null close is simply skipped.
MATH_LINKS Math_links = default_math_links();

namespace {

constexpr int ROW_CLASSES = 4;
// One row per definition kind and value class, with ncv_row_class giving the column. ncv_row_find
// treats an entry whose run is null as absent.
NCV_ROW Rows[NCV_KINDS][ROW_CLASSES];  // zero-initialised before any registrar runs

// Gives -1 when no lookup is linked, which the callers handle the same way as a variable without
// an expression.
int math_slot_of(int cls, int v) { return Math_links.find_slot ? Math_links.find_slot(cls, v) : -1; }

// Values may stay only when flag is 0 and the expression is reported as time independent; any
// other flag forces a new evaluation.
bool math_keeps_now(int cls, int v, int flag) {
  if (flag != 0 || !Math_links.time_indep) return false;
  int slot = math_slot_of(cls, v);
  return slot >= 0 && Math_links.time_indep(slot) == 1;
}

// Expression rows: the compiled record of the variable is reloaded and evaluated on every part
// of the definition.
int math_field_row(int v, NCV_DEF* def, int flag, int cls) {
  int slot = math_slot_of(cls, v);
  // A 0 from here is not a failure: re_compute_field turns only -1 into an error, so a variable
  // without an expression leaves the list walk going.
  if (slot < 0) return 0;
  if (math_keeps_now(cls, v, flag)) return 1;
  if (!Math_links.load || !Math_links.eval_one_part) return 0;
  NCV_error_occured = 0;
  int reg = 0, rcls = 0;
  Math_links.load(slot, &reg, &rcls);
  // With an expression that did not load there is nothing to evaluate, so each listed part that
  // stores v has its values marked undefined. The row still returns 1, because the undefined marks
  // carry the outcome.
  if (NCV_error_occured) {
    for (int i = 0; i < def->npart && def->part_ids; ++i) {
      int id = def->part_ids[i];
      int s = valid_part_number(id) ? Part_cross[id] : -1;
      if (s < 0 || !Parts[s] || !Parts[s]->va || !Parts[s]->va[v]) continue;
      Parts[s]->va[v]->defined = 0;
      Parts[s]->va[v]->undef = 1;
    }
    return 1;
  }
  // Cleared again so that the test after each evaluation sees only errors raised by evaluating.
  NCV_error_occured = 0;
  int loc = 0;
  // The location comes from the link when there is one, otherwise from the variable's own record,
  // and stays 0 when neither exists.
  if (Math_links.result_loc)
    loc = Math_links.result_loc(slot);
  else if (const FVAR* f = vars_record(v))
    loc = f->vref;
  int status = 0;
  for (int i = 0; i < def->npart && def->part_ids; ++i) {
    int id = def->part_ids[i];
    // A part number from the definition has to go through Part_cross to become a slot in Parts.
    // Parts that no longer resolve are passed over, so a stale definition does not stop the
    // others.
    int s = valid_part_number(id) ? Part_cross[id] : -1;
    if (s < 0 || !Parts[s]) continue;
    Math_links.eval_one_part(s, rcls, reg, v, loc, &status);
    // A pass that could read every operand leaves the values defined again.
    if (!NCV_error_occured && Parts[s]->va && Parts[s]->va[v]) Parts[s]->va[v]->defined = 1;
  }
  if (Math_links.close) Math_links.close();
  return 1;
}

int math_scalar_row(int v, NCV_DEF* def, int flag) { return math_field_row(v, def, flag, NCLASS_SCALAR); }
int math_vector_row(int v, NCV_DEF* def, int flag) { return math_field_row(v, def, flag, NCLASS_VECTOR); }
int math_tensor_row(int v, NCV_DEF* def, int flag) { return math_field_row(v, def, flag, NCLASS_TENSOR); }
int math_scalar_keeps(int v, const NCV_DEF*, int flag) { return math_keeps_now(NCLASS_SCALAR, v, flag); }
int math_vector_keeps(int v, const NCV_DEF*, int flag) { return math_keeps_now(NCLASS_VECTOR, v, flag); }
int math_tensor_keeps(int v, const NCV_DEF*, int flag) { return math_keeps_now(NCLASS_TENSOR, v, flag); }

int math_constant_row(int v, NCV_DEF* def, int flag) {
  int slot = math_slot_of(NCLASS_CONSTANT, v);
  if (slot < 0) return 0;
  if (math_keeps_now(NCLASS_CONSTANT, v, flag)) return 1;
  if (!Math_links.load || !Math_links.eval_no_part) return 0;
  NCV_error_occured = 0;
  int reg = 0, rcls = 0;
  Math_links.load(slot, &reg, &rcls);
  // A constant has no storage to mark, so the undefined value itself is what a failed load leaves
  // in const_value.
  float value = Undef_value;
  if (!NCV_error_occured) {
    int status = 0;
    value = Math_links.eval_no_part(rcls, reg, &status);
    if (Math_links.close) Math_links.close();
  }
  def->const_value = value;
  return 1;
}

// The constant row has no keeps function because re_compute_constant prepares no storage and never
// asks for one; math_constant_row makes that test itself.
const NcvRowRegistrar math_rows[] = {
    {NCV_KIND_MATH, NCLASS_SCALAR, {math_scalar_row, math_scalar_keeps}},
    {NCV_KIND_MATH, NCLASS_VECTOR, {math_vector_row, math_vector_keeps}},
    {NCV_KIND_MATH, NCLASS_TENSOR, {math_tensor_row, math_tensor_keeps}},
    {NCV_KIND_MATH, NCLASS_CONSTANT, {math_constant_row, nullptr}},
};

// Storage of v on every part that holds it is kept, cleared unless the row keeps the values.
bool prepare_storage(int v, bool keep) {
  for (int s = 0; s < Numparts; ++s) {
    int loc = -1;
    if (!Parts[s] || !var_and_pvar_exists(Parts[s], v, &loc)) continue;
    // The last argument asks for clearing: 0 when the row keeps its values, 1 otherwise. The first
    // failed allocation ends the loop, and the caller then reports -1 without running the row.
    if (inpvar_alloc(s, 0, v, loc, keep ? 0 : 1) == -1) return false;
    // New values are no longer averaged ones, so the mark goes. The complement is computed as int,
    // hence the cast back to the 16-bit flag type.
    if (Parts[s]->va && Parts[s]->va[v]) Parts[s]->va[v]->vflags &= static_cast<uint16_t>(~PV_AVERAGED);
  }
  return true;
}

// Returns 1 also when there is nothing to do, such as an index out of range or a variable without
// a definition; -1 means that storage or the row itself failed.
int re_compute_field(int v, int cls, int flag) {
  if (v < 0 || v >= NCV_VAR_ENTRIES || !How_NCV_var[v]) return 1;
  NCV_DEF* def = How_NCV_var[v];
  const NCV_ROW* row = ncv_row_find(def->kind, cls);
  // A kind without a row computes nothing; its values are left as they are.
  if (!row) return 1;
  // Must be asked before the storage is prepared, since clearing would destroy the values the row
  // is about to keep. The expression rows repeat the same test when run, so both answers have to
  // agree.
  bool keep = row->keeps && row->keeps(v, def, flag);
  if (!prepare_storage(v, keep)) return -1;
  return row->run(v, def, flag) == -1 ? -1 : 1;
}

// Wrapping the array in a struct lets it be returned by value, giving each caller a copy that a
// builder may overwrite.
struct Vec3 {
  float v[3];
};
// k is the first of three consecutive words, so triple(d, 21) reads words 21, 22 and 23.
Vec3 triple(const CPART_DEF* d, int k) {
  Vec3 t;
  for (int i = 0; i < 3; ++i) t.v[i] = cpart_float(d, k + i);
  return t;
}
struct Arr10 {
  float v[10];
};
// Reads ten consecutive words: ten(d, 30) covers 30 to 39, which is why the next blocks start at
// 40 and 50.
Arr10 ten(const CPART_DEF* d, int k) {
  Arr10 a;
  for (int i = 0; i < 10; ++i) a.v[i] = cpart_float(d, k + i);
  return a;
}

// The developed surface takes its vectors again from a parent clip of revolution type.
void refresh_developed_vectors(CPART_DEF* d) {
  // Only the first parent is consulted. Without one, or when its kind lies outside the cylinder to
  // revolution range, the record keeps the vectors it has.
  int p = d->parents && d->w[1] > 0 ? d->parents[0] : -1;
  const CPART_DEF* pd = p >= 0 && p < CPART_ENTRIES ? How_computed_parts[p] : nullptr;
  if (!pd || pd->w[0] < PK_CLIP_CYLINDER || pd->w[0] > PK_CLIP_REVOLUTION_B) return;
  // Words 21 to 26 are copied unconverted. Words 27 to 29 stay the surface's own and serve below
  // as the seam direction.
  for (int k = 21; k < 27; ++k) d->w[k] = pd->w[k];
  if (pd->w[0] == PK_CLIP_SPHERE)
    for (int i = 0; i < 3; ++i) cpart_set_float(d, 24 + i, cpart_float(pd, 27 + i) - cpart_float(pd, 24 + i));
  // For a sphere the axis has just been replaced by the difference of the parent's two triples at
  // 27 and 24. Both vectors need unit length before their dot product can be compared with a fixed
  // tolerance.
  Vec3 axis = triple(d, 24), seam = triple(d, 27);
  normlz(axis.v);
  normlz(seam.v);
  float dot = axis.v[0] * seam.v[0] + axis.v[1] * seam.v[1] + axis.v[2] * seam.v[2];
  if (std::fabs(dot) > 0.00001f) {
    const float* a = axis.v;
    // Each candidate is perpendicular to the axis by construction, and the first that is not all
    // zero replaces the seam. For axis (0, 0, 1) the first candidate is zero, so the second, (1,
    // 0, 0), is taken. A nonzero axis always yields a nonzero vector among the first two.
    float cand[3][3] = {{a[1], -a[0], 0.0f}, {a[2], 0.0f, -a[0]}, {0.0f, a[2], -a[1]}};
    int pick = 0;
    while (pick < 2 && cand[pick][0] == 0.0f && cand[pick][1] == 0.0f && cand[pick][2] == 0.0f) ++pick;
    for (int i = 0; i < 3; ++i) seam.v[i] = cand[pick][i];
    normlz(seam.v);
  }
  // Written back into the record because re_compute_part reads these words only after this
  // function returns.
  for (int i = 0; i < 3; ++i) {
    cpart_set_float(d, 24 + i, axis.v[i]);
    cpart_set_float(d, 27 + i, seam.v[i]);
  }
}

// True when any border element type has a count or border nodes exist; it decides whether an
// element clip has to rebuild the border.
bool has_border(const PART* p) {
  for (int t = 0; t < NBORD_TYPES; ++t)
    if (p->nbord[t] > 0) return true;
  return p->nbord_nodes > 0;
}
bool has_features(const PART* p) {
  for (int t = 0; t < NFEAT_TYPES; ++t)
    if (p->nfeat[t] > 0) return true;
  return p->nfeat_nodes > 0;
}

}  // namespace

// Maps a value class to its column in Rows. Other classes, parts included, give -1, which the row
// functions refuse.
int ncv_row_class(int cls) {
  switch (cls) {
    case NCLASS_SCALAR: return 0;
    case NCLASS_VECTOR: return 1;
    case NCLASS_TENSOR: return 2;
    case NCLASS_CONSTANT: return 3;
    default: return -1;
  }
}

// Returns the row that was there before, so a caller can put it back later. An invalid kind or
// class changes nothing and returns an empty row.
NCV_ROW ncv_row_set(int kind, int cls, NCV_ROW row) {
  int c = ncv_row_class(cls);
  if (kind < 0 || kind >= NCV_KINDS || c < 0) return NCV_ROW{};
  NCV_ROW old = Rows[kind][c];
  Rows[kind][c] = row;
  return old;
}

const NCV_ROW* ncv_row_find(int kind, int cls) {
  int c = ncv_row_class(cls);
  if (kind < 0 || kind >= NCV_KINDS || c < 0 || !Rows[kind][c].run) return nullptr;
  return &Rows[kind][c];
}

// Returns 0 when no part qualified, 1 when work ran on at least one, and -1 only when work failed
// and fail_stops is set. Without fail_stops, a part whose work returned -1 still counts as done.
int ncv_for_each_part(int v, const NCV_DEF* def, std::initializer_list<int> required,
                      std::initializer_list<int> optional, bool fail_stops, bool or_undef,
                      const std::function<int(int slot)>& work) {
  int status = 0;
  for (int i = 0; def && def->part_ids && i < def->npart; ++i) {
    int id = def->part_ids[i];
    int s = valid_part_number(id) ? Part_cross[id] : -1;
    if (s < 0 || !Parts[s]) continue;
    int loc = -1;
    // The result variable itself must be present on the part too, not just the inputs.
    bool present = var_used_act_pvar_exists(s, v, &loc) == 1;
    for (int r : required) present = present && var_used_act_pvar_exists(s, r, &loc) == 1;
    // A negative optional input stands for a constant and needs no storage; a real variable number
    // must be present like a required one.
    for (int o : optional) present = present && (o < 0 || var_used_act_pvar_exists(s, o, &loc) == 1);
    if (!present) continue;
    int r = work(s);
    if (r == -1 && fail_stops) return -1;
    status = 1;
    if (or_undef) {
      FVAR* f = vars_record(v);
      const PVAR* pv = Parts[s]->va ? Parts[s]->va[v] : nullptr;
      // The variable's mark is only ever raised here, so one part with undefined values is enough
      // to mark the whole variable.
      if (f && pv && pv->undef) f->undef = 1;
    }
  }
  return status;
}

int math_keeps_values(int cls, int v, int flag) { return math_keeps_now(cls, v, flag) ? 1 : 0; }

int re_compute_math(int cls, int v, int flag) {
  if (math_slot_of(cls, v) < 0) return -1;
  // Keeps def non-null when v is out of range or has no definition, as the rows read through it
  // without testing.
  NCV_DEF none{};
  NCV_DEF* def = v >= 0 && v < NCV_VAR_ENTRIES && How_NCV_var[v] ? How_NCV_var[v] : &none;
  if (cls == NCLASS_CONSTANT) return math_constant_row(v, def, flag);
  // Called outside the order, the storage is not prepared: an earlier failed pass's mark goes.
  if (!math_keeps_now(cls, v, flag))
    for (int i = 0; i < def->npart && def->part_ids; ++i) {
      int id = def->part_ids[i];
      int s = valid_part_number(id) ? Part_cross[id] : -1;
      if (s >= 0 && Parts[s] && Parts[s]->va && Parts[s]->va[v]) Parts[s]->va[v]->undef = 0;
    }
  return math_field_row(v, def, flag, cls);
}

int re_compute_scalar(int v, int flag) { return re_compute_field(v, NCLASS_SCALAR, flag); }
int re_compute_vector(int v, int flag) { return re_compute_field(v, NCLASS_VECTOR, flag); }
int re_compute_tensor(int v, int flag) { return re_compute_field(v, NCLASS_TENSOR, flag); }

// Unlike the field classes, no part storage is prepared, as the row puts its result in the
// definition.
int re_compute_constant(int v, int flag) {
  if (v < 0 || v >= NCV_VAR_ENTRIES || !How_NCV_var[v]) return 1;
  NCV_DEF* def = How_NCV_var[v];
  const NCV_ROW* row = ncv_row_find(def->kind, NCLASS_CONSTANT);
  if (!row) return 1;
  return row->run(v, def, flag) == -1 ? -1 : 1;
}

// An empty list succeeds, but a list in which no entry could be evaluated returns -1. A failing
// entry does not stop the walk: the later ones are still evaluated and the final result is -1.
int re_compute(int n, int* list, int flag) {
  if (n == 0) return 1;
  if (!list || n < 0) return -1;
  if (n > NCV_ORDER_LEN) n = NCV_ORDER_LEN;
  bool evaluated = false, failed = false;
  for (int i = 0; i < n; ++i) {
    // The list is two blocks of NCV_ORDER_LEN entries, indices first and classes second, so the
    // class offset is fixed and does not depend on n. This is also why n is capped above.
    int index = list[i], cls = list[i + NCV_ORDER_LEN];
    if (index == -1) continue;
    int r = 0;
    bool defined = index >= 0 && index < NCV_VAR_ENTRIES && How_NCV_var[index];
    if (cls == NCLASS_SCALAR && defined) r = re_compute_scalar(index, flag);
    else if (cls == NCLASS_VECTOR && defined) r = re_compute_vector(index, flag);
    else if (cls == NCLASS_TENSOR && defined) r = re_compute_tensor(index, flag);
    else if (cls == NCLASS_CONSTANT && defined) r = re_compute_constant(index, flag);
    else if (cls == NCLASS_PART && valid_part_number(index) && Part_cross[index] != -1) r = re_compute_part(index);
    else continue;
    evaluated = true;
    if (r != 1) failed = true;
  }
  Iso_field_redo = 0;
  return evaluated && !failed ? 1 : -1;
}

// Returns 1 whether or not anything was rebuilt; the builders' own results are not looked at.
int re_compute_part(int id) {
  CPART_DEF* d = id >= 0 && id < CPART_ENTRIES ? How_computed_parts[id] : nullptr;
  if (!d) return 1;
  const PART_BUILDERS& b = Part_builders;
  // Builders get copies: a builder that stores a definition may replace the record's arrays.
  int np = d->parents ? d->w[1] : 0;
  if (np < 0) np = 0;
  std::vector<int> parents(d->parents, d->parents + np);
  parents.push_back(-1);  // never empty, so data() is a valid pointer
  int* pl = parents.data();
  int kind = d->w[0];
  const int* w = d->w;
  // Has to come before the triples are read, or the builder would get the vectors from before the
  // parent changed.
  if (kind == PK_DEVELOPED) refresh_developed_vectors(d);
  Vec3 t21 = triple(d, 21), t24 = triple(d, 24), t27 = triple(d, 27);
  Arr10 a30 = ten(d, 30), a40 = ten(d, 40), a50 = ten(d, 50);
  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = cpart_float(d, 60 + i);
  float f14 = cpart_float(d, 14), f15 = cpart_float(d, 15), f16 = cpart_float(d, 16), f17 = cpart_float(d, 17),
        f18 = cpart_float(d, 18);
  // The whole range of clip kinds, and the box below, share one builder call. The actual kind is
  // not lost, since only this local copy is changed.
  if (kind >= PK_CLIP_PLANE && kind <= PK_CLIP_GENERAL) kind = PK_CLIP_PLANE;
  if (kind == PK_CLIP_BOX) kind = PK_CLIP_PLANE;
  switch (kind) {
    case PK_ISOSURFACE:
      if (b.iso_surf) b.iso_surf(0, np, pl, id, w[4], w[5], f14, f15, f16, f17, w[6], matrix);
      break;
    case PK_ISOVOLUME: {
      // The isovolume builder takes its two limits as an array, here words 17 and 18.
      float pair[2] = {f17, f18};
      if (b.iso_solid) b.iso_solid(np, pl, id, w[4], w[5], f14, f15, f16, pair, w[6], matrix, w[7], w[8]);
      break;
    }
    case PK_ELEVATED:
      if (b.elev_surf) b.elev_surf(np, pl, id, w[4], w[5], w[6], w[7], f14, f15, f16, f17, f18);
      break;
    case PK_EXTRACT: {
      // One element more than the parents keeps data() valid for np of 0, and the zero fill serves
      // a record without representations.
      std::vector<int> reps(static_cast<size_t>(np) + 1, 0);
      if (d->reps)
        for (int i = 0; i < np; ++i) reps[static_cast<size_t>(i)] = d->reps[i];
      if (b.extract_part) b.extract_part(np, pl, reps.data(), w[4]);
      break;
    }
    case PK_SUBSET: {
      // A record without subset text passes an empty string rather than a null pointer.
      std::vector<char> text;
      if (d->subset) text.assign(d->subset, d->subset + strlen(d->subset));
      text.push_back('\0');
      if (b.subset_part) b.subset_part(np, pl, w[4], text.data());
      break;
    }
    case PK_BOUNDARY:
      if (b.make_bnd_iblanked_part) b.make_bnd_iblanked_part(np, pl, w[4], w[5]);
      break;
    case PK_DEVELOPED:
      if (b.dev_surf_part) {
        // A surface without parents passes -1 as its parent. The three vectors are local copies
        // that the builder may change.
        b.dev_surf_part(np > 0 ? pl[0] : -1, id, w[5], static_cast<int16_t>(w[4]), f14, f15, t21.v, t24.v, t27.v);
        // The builder's normalised vectors go back into the record.
        for (int k = 0; k < 3; ++k) {
          cpart_set_float(d, 21 + k, t21.v[k]);
          cpart_set_float(d, 24 + k, t24.v[k]);
          cpart_set_float(d, 27 + k, t27.v[k]);
        }
      }
      break;
    case PK_SWEEP:
      if (b.extract_sweep_part)
        b.extract_sweep_part(id, w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], 0, 0, 0);
      break;
    case PK_CLIP_PLANE:
      if (b.clip_part)
        b.clip_part(np, pl, id, w[4], w[5], w[6], w[7], t21.v, t24.v, t27.v, f14, w[9], a40.v, a50.v, f15, a30.v,
                    w[10], 0, 0);
      break;
    case PK_ELEMENT_CLIP: {
      int parent = w[6];
      if (b.clipper)
        b.clipper(t21.v, t24.v, t27.v, w[5], w[1], &parent, w[7], w[4], f14, f15, w[9], a40.v, a50.v, a30.v, w[10]);
      // After the clip, border and features are rebuilt only on a part that already had them, with
      // features using the angle, variable and factor stored on that part.
      int s = valid_part_number(w[7]) ? Part_cross[w[7]] : -1;
      if (s >= 0 && Parts[s]) {
        if (has_border(Parts[s]) && b.create_border) b.create_border(s);
        if (has_features(Parts[s]) && b.create_feature)
          b.create_feature(s, Parts[s]->feature_angle, Parts[s]->feature_var, Parts[s]->feature_factor);
      }
      break;
    }
    default:
      break;
  }
  return 1;
}
