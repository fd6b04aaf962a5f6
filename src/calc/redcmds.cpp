// The reduction commands that keep one number as a constant ("compute min variable", "compute
// max variable", "compute moment", "compute flow", "compute coef", "compute mass flux avg"),
// "compute temporal mean", and their re-evaluation rows.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calc/calccmd.h"
#include "calc/reduce.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr const char* COMPVAL_SRC = "compval";
constexpr int MEASURED_KIND = 12;  // measured particles never take derived variables
constexpr int SRC_W7 = 0;          // src word 7: the scalar source
constexpr int SRC_W8 = 1;          // src word 8: the density
constexpr int SRC_W10 = 3;         // src word 10: the vector source
constexpr int KIND_COEF = 1;
constexpr int KIND_FLOW = 3;
constexpr int KIND_MAX = 9;
constexpr int KIND_MIN = 10;
constexpr int KIND_MOMENT = 58;
constexpr int KIND_MASS_FLUX = 75;
constexpr int TRIPLE = 3;

// What a constant command received after its part list.
struct ConstIn {
  int target = -1;
  int source = -1;    // the scalar or vector source
  int selector = 0;   // 0 scalar, 1 vector
  int comp = 0;       // component selector
  int scalar = -1;    // mass-flux average: the scalar averaged
  int density = -1;   // mass-flux average: the density, negative for the constant
  float dconst = 0.0f;
  float f[TRIPLE] = {0.0f, 0.0f, 0.0f};
  bool malformed = false;
};

struct CONST_COMMAND {
  const char* func;
  int kind;
  void (*read)(ConstIn&);              // the inputs and the target, in the command's order
  bool (*check)(const ConstIn&);       // null: the command checks nothing and sends no reply
  bool composes_tset;                  // time set composed from the sources (else the first's)
  int (*sources)(const ConstIn&, int* list);
  // The value over the kept parts; false when a worker failed.
  bool (*compute)(const ConstIn&, int v, int count, const int* ids, float* value);
  void (*store)(NCV_DEF*, const ConstIn&);
  float start;                         // the value when no worker runs
};

bool in_use_and_active(int v) {
  const FVAR* f = v >= 1 ? vars_record(v) : nullptr;
  return f && f->used && f->active;
}

void read_triple(ConstIn& in) {
  int n = 0;
  if (ccrfln(Isockt, 1, in.f, TRIPLE, &n) != 0 || n != TRIPLE) in.malformed = true;
}

// Slot of a kept client id, or -1.
int slot_of(int id) { return valid_part_number(id) ? Part_cross[id] : -1; }

// ---- The frame ----

int run_const_command(const CONST_COMMAND& c) {
  int n = 0;
  ccrint(Isockt, 1, &n);
  if (n < 0) return ccsint(Isockt, -1);
  int* ids = D1CALLOC(int, static_cast<size_t>(n > 0 ? n : 1), c.func);
  if (!ids) return ccsint(Isockt, -1);
  ccsint(Isockt, 1);
  int count = 0;
  ConstIn in;
  if (ccrinn(Isockt, 1, ids, n, &count) != 0) {
    in.malformed = true;
    count = 0;
  }
  cull_from_ext_plist(&count, ids, 1, MEASURED_KIND);
  c.read(in);
  if (c.check) {
    if (in.malformed || !c.check(in)) {
      free(ids);
      return ccsint(Isockt, -1);
    }
    ccsint(Isockt, 1);
  }
  // The result: a new constant, or the target as it is.
  int v = in.target;
  bool is_new = false, ok = true;
  if (v == -1) {
    v = vars_assign_unused(0, 0);
    if (v >= NCV_VAR_ENTRIES) {  // no definition entry for this slot
      vars_free_one(v);
      v = -1;
    }
    if (v >= 1) {
      FVAR* f = Vars[v];
      f->type = CONSTANT;
      f->used = 1;
      f->active = 1;
      f->origin = VORIG_COMPUTED;
      f->vref = PER_CASE;
      int src[CALC_MAX_INPUTS];
      int ns = c.sources(in, src);
      f->undef = anyundef_vars(ns, src);
      if (c.composes_tset) {
        if (compose_var_tset(0, ns, src, v) != 0) {
          cx_report_error(c.func, COMPVAL_SRC, __LINE__, "Composing mass_flux_avg variable time set", errno);
          ok = false;
        }
      } else if (ns > 0 && vars_record(src[0])) {
        f->modl.tset = vars_record(src[0])->modl.tset;
      }
      is_new = true;
    } else {
      ok = false;
    }
  } else if (v < 1 || v >= NCV_VAR_ENTRIES || !vars_record(v)) {
    ok = false;
  }
  // The name.
  int has_name = 0;
  ccrint(Isockt, 1, &has_name);
  char received[CALC_NAME_BUF] = "";
  char name[CALC_NAME_BUF] = "";
  if (has_name != 0) {
    if (ccrtext_checked(Isockt, received, CALC_NAME_BUF) != 0) ok = false;
    strip_pre_post_chars(received, name, ' ');
  }
  name[VAR_NAME_LEN - 1] = '\0';
  const bool named = has_name != 0 && received[0] != '\0';
  if (!ok) {
    free(ids);
    ccsflt(Isockt, 0.0f);
    return ccsint(Isockt, -1);
  }
  if (is_new) {
    ++Vsum.numfilcon;
    ++Vsum.numactcon;
  }
  check_phantom_part(v);
  add_variable_to_order(CONSTANT, v);
  float value = c.start;
  if (is_new && !c.compute(in, v, count, ids, &value)) {
    free(ids);
    ccsflt(Isockt, value);
    return ccsint(Isockt, -1);
  }
  if (named) {
    NCV_DEF* def = How_NCV_var[v];
    if (def) {
      free(def->part_ids);
      def->part_ids = nullptr;
    } else {
      allocate_new_variable(v, CONSTANT);
      def = How_NCV_var[v];
    }
    if (def) {
      def->kind = c.kind;
      c.store(def, in);
      def->npart = count;
      def->part_ids = ids;
      ids = nullptr;
      def->const_value = value;
      snprintf(Vars[v]->name, VAR_NAME_LEN, "%s", name);
    }
  }
  free(ids);
  ccsflt(Isockt, value);
  return ccsint(Isockt, 1);
}

// ---- Minimum and maximum ----

// Folds the parts' minima (kind 10) or maxima (kind 9); Undef_value when none is defined.
float fold_minmax(bool minimum, int v, int count, const int* ids, int cls, int source, int comp) {
  float value = Undef_value;
  bool first = true;
  for (int i = 0; i < count && ids; ++i) {
    int s = slot_of(ids[i]);
    if (s < 0 || !Parts[s]) continue;
    float lo = Undef_value, hi = Undef_value;
    var_minmax_one_part(Parts[s]->gui_part_num, v, cls, source, comp, &lo, &hi);
    float r = minimum ? lo : hi;
    if (r == Undef_value) continue;
    if (first || (minimum ? r < value : r > value)) value = r;
    first = false;
  }
  return value;
}

void read_minmax(ConstIn& in) {
  ccrint(Isockt, 1, &in.source);
  ccrint(Isockt, 1, &in.selector);
  ccrint(Isockt, 1, &in.comp);
  ccrint(Isockt, 1, &in.target);
}
int source_only(const ConstIn& in, int* list) {
  list[0] = in.source;
  return in.source >= 1 && vars_record(in.source) ? 1 : 0;
}
void store_minmax(NCV_DEF* d, const ConstIn& in) {
  d->selector = in.selector;
  if (in.selector == 0) {
    d->src[SRC_W7] = in.source;
    d->src[SRC_W10] = -1;
  } else {
    d->src[SRC_W10] = in.source;
    d->comp = in.comp;
    d->src[SRC_W7] = -1;
  }
}

const CONST_COMMAND MinVariable = {
    "compute_min_variable", KIND_MIN, read_minmax, nullptr, false, source_only,
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      *value = fold_minmax(true, v, count, ids, in.selector, in.source, in.comp);
      return true;
    },
    store_minmax, Undef_value};
const CONST_COMMAND MaxVariable = {
    "compute_max_variable", KIND_MAX, read_minmax, nullptr, false, source_only,
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      *value = fold_minmax(false, v, count, ids, in.selector, in.source, in.comp);
      return true;
    },
    store_minmax, Undef_value};

int minmax_row(int v, NCV_DEF* d, bool minimum) {
  if (d->npart < 1) return 1;
  int source = d->selector == 0 ? d->src[SRC_W7] : d->src[SRC_W10];
  int comp = d->selector == 0 ? 0 : d->comp;
  d->const_value = fold_minmax(minimum, v, d->npart, d->part_ids, d->selector, source, comp);
  return 1;
}

// ---- Moment ----

// Sums the three components of a per-part worker's vector over the kept parts.
template <class Fn>
void sum_triples(int count, const int* ids, float out[3], Fn fn) {
  out[0] = out[1] = out[2] = 0.0f;
  for (int i = 0; i < count && ids; ++i) {
    int s = slot_of(ids[i]);
    if (s < 0 || !Parts[s]) continue;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    fn(Parts[s], &a, &b, &c);
    out[0] += a;
    out[1] += b;
    out[2] += c;
  }
}

float moment_value(int vector, int v, int count, const int* ids, const float* point, int comp, float keep) {
  float m[3];
  sum_triples(count, ids, m, [&](PART* p, float* a, float* b, float* c) { pf_moment(vector, p, v, a, b, c, point); });
  return comp >= 0 && comp < 3 ? m[comp] : keep;
}

void read_moment(ConstIn& in) {
  ccrint(Isockt, 1, &in.target);
  for (float& x : in.f) ccrflt(Isockt, 1, &x);
  ccrint(Isockt, 1, &in.comp);
  ccrint(Isockt, 1, &in.source);
}
bool source_active(const ConstIn& in) { return in_use_and_active(in.source); }
void store_triple_source(NCV_DEF* d, const ConstIn& in, int word) {
  for (int k = 0; k < TRIPLE; ++k) d->fparm[k] = in.f[k];
  d->src[word] = in.source;
}

const CONST_COMMAND Moment = {
    "compute_moment", KIND_MOMENT, read_moment, source_active, false, source_only,
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      *value = moment_value(in.source, v, count, ids, in.f, in.comp, 0.0f);
      return true;
    },
    [](NCV_DEF* d, const ConstIn& in) {
      store_triple_source(d, in, SRC_W10);
      d->comp = in.comp;
    },
    0.0f};

int moment_row(int v, NCV_DEF* d, int) {
  d->const_value = moment_value(d->src[SRC_W10], v, d->npart, d->part_ids, d->fparm, d->comp, d->const_value);
  return 1;
}

// ---- Coefficient ----

float coef_value(int source, int v, int count, const int* ids, const float* dir, int comp, float keep) {
  float c[3];
  sum_triples(count, ids, c, [&](PART* p, float* a, float* b, float* z) { pf_coeff(source, p, v, a, b, z, dir); });
  return comp >= 0 && comp < 3 ? c[comp] : keep;
}

void read_coef(ConstIn& in) {
  ccrint(Isockt, 1, &in.target);
  read_triple(in);
  ccrint(Isockt, 1, &in.comp);
  ccrint(Isockt, 1, &in.source);
}

const CONST_COMMAND Coef = {
    "compute_coef", KIND_COEF, read_coef, source_active, false, source_only,
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      *value = coef_value(in.source, v, count, ids, in.f, in.comp, 0.0f);
      return true;
    },
    [](NCV_DEF* d, const ConstIn& in) {
      store_triple_source(d, in, SRC_W7);
      d->comp = in.comp;
    },
    0.0f};

int coef_row(int v, NCV_DEF* d, int) {
  d->const_value = coef_value(d->src[SRC_W7], v, d->npart, d->part_ids, d->fparm, d->comp, d->const_value);
  return 1;
}

// ---- Mass-flux average ----

// The summed scalar flux over the summed mass flux of the parts; false after a failed part.
bool mass_flux_value(int vel, int scalar, int density, float dconst, int v, int count, const int* ids,
                     const float* normal, bool only_present, float* value) {
  float mass = 0.0f, flux = 0.0f;
  bool ok = true;
  for (int i = 0; i < count && ids && ok; ++i) {
    int s = slot_of(ids[i]);
    if (s < 0 || !Parts[s]) continue;
    int loc = -1;
    if (only_present && (var_used_act_pvar_exists(s, scalar, &loc) != 1 || var_used_act_pvar_exists(s, vel, &loc) != 1 ||
                         (density >= 0 && var_used_act_pvar_exists(s, density, &loc) != 1)))
      continue;
    float m = 0.0f, f = 0.0f;
    ok = pf_mass_fluxes(s, vel, scalar, density, dconst, v, normal, &m, &f) == 0;
    if (!ok) break;
    mass += m;
    flux += f;
  }
  *value = std::fabs(mass) > Machine_Eps ? flux / mass : 0.0f;
  return ok;
}

void read_mass_flux(ConstIn& in) {
  ccrint(Isockt, 1, &in.target);
  read_triple(in);
  ccrint(Isockt, 1, &in.source);
  ccrint(Isockt, 1, &in.scalar);
  ccrint(Isockt, 1, &in.density);
  ccrflt(Isockt, 1, &in.dconst);
}

const CONST_COMMAND MassFlux = {
    "compute_mass_flux_avg", KIND_MASS_FLUX, read_mass_flux,
    [](const ConstIn& in) {
      return in_use_and_active(in.source) && in_use_and_active(in.scalar) &&
             (in.density >= 0 ? in_use_and_active(in.density) : in.dconst > 0.0f);
    },
    true,
    [](const ConstIn& in, int* list) {
      int n = 0;
      list[n++] = in.source;
      list[n++] = in.scalar;
      if (in.density >= 0) list[n++] = in.density;
      return n;
    },
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      return mass_flux_value(in.source, in.scalar, in.density, in.dconst, v, count, ids, in.f, false, value);
    },
    [](NCV_DEF* d, const ConstIn& in) {
      store_triple_source(d, in, SRC_W10);
      d->fparm[3] = in.dconst;
      d->src[SRC_W7] = in.scalar;
      d->src[SRC_W8] = in.density;
    },
    0.0f};

int mass_flux_row(int v, NCV_DEF* d, int) {
  float value = 0.0f;
  bool ok = mass_flux_value(d->src[SRC_W10], d->src[SRC_W7], d->src[SRC_W8], d->fparm[3], v, d->npart, d->part_ids,
                            d->fparm, true, &value);
  d->const_value = value;
  return ok ? 1 : -1;
}

// ---- Flow ----

float flow_value(int vector, int v, int count, const int* ids, const float* normal) {
  float sum = 0.0f;
  for (int i = 0; i < count && ids; ++i) {
    int s = slot_of(ids[i]);
    if (s >= 0 && Parts[s]) sum += pf_flow(vector, Parts[s], v, normal);
  }
  return sum;
}

void read_flow(ConstIn& in) {
  ccrint(Isockt, 1, &in.target);
  read_triple(in);
  ccrint(Isockt, 1, &in.source);
}

const CONST_COMMAND Flow = {
    "compute_flow", KIND_FLOW, read_flow, source_active, false, source_only,
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      *value = flow_value(in.source, v, count, ids, in.f);
      return true;
    },
    [](NCV_DEF* d, const ConstIn& in) { store_triple_source(d, in, SRC_W10); }, 0.0f};

int flow_row(int v, NCV_DEF* d, int) {
  d->const_value = flow_value(d->src[SRC_W10], v, d->npart, d->part_ids, d->fparm);
  return 1;
}

// ---- Flow rate ----

constexpr int KIND_FLOW_RATE = 56;
float Flow_rate_normal[TRIPLE];  // the plane normal, received after the target

const CALC_COMMAND FlowRate = {
    "compute_flow_rate", KIND_FLOW_RATE, NCLASS_SCALAR, {CI_REQUIRED}, false, false, false,
    [](const CALC_INPUTS&) {
      int n = 0;
      for (float& x : Flow_rate_normal) x = 0.0f;
      return ccrfln(Isockt, 1, Flow_rate_normal, TRIPLE, &n) != 0 || n != TRIPLE;
    },
    [](const CALC_INPUTS& in, int v, PART* p) { pf_flow_rate(in.var[0], p, Flow_rate_normal, v); },
    [](NCV_DEF* d, const CALC_INPUTS& in) {
      d->src[SRC_W10] = in.var[0];
      for (int k = 0; k < TRIPLE; ++k) d->fparm[k] = Flow_rate_normal[k];
    },
    nullptr, nullptr, false, nullptr,
    [](const CALC_INPUTS&) { return NCLASS_SCALAR; }};

int flow_rate_row(int v, NCV_DEF* d, int) {
  int src = d->src[SRC_W10];
  return ncv_for_each_part(v, d, {src}, {}, false, false,
                           [&](int slot) { return pf_flow_rate(src, Parts[slot], d->fparm, v); });
}

const NcvRowRegistrar reduction_rows[] = {
    {KIND_FLOW, NCLASS_CONSTANT, {flow_row, nullptr}},
    {KIND_COEF, NCLASS_CONSTANT, {coef_row, nullptr}},
    {KIND_MASS_FLUX, NCLASS_CONSTANT, {mass_flux_row, nullptr}},
    {KIND_FLOW_RATE, NCLASS_SCALAR, {flow_rate_row, nullptr}},
    {KIND_MIN, NCLASS_CONSTANT, {[](int v, NCV_DEF* d, int) { return minmax_row(v, d, true); }, nullptr}},
    {KIND_MAX, NCLASS_CONSTANT, {[](int v, NCV_DEF* d, int) { return minmax_row(v, d, false); }, nullptr}},
    {KIND_MOMENT, NCLASS_CONSTANT, {moment_row, nullptr}},
};

// ---- Derived fields of this module: result, storage and definition ----

// A new result of the class set up from the source (target -1), or the target as it is when it
// is in use and of the class; -1 when neither can be had.
int field_result(int target, int cls, const FVAR* src, bool* is_new) {
  *is_new = false;
  if (target != -1) {
    const FVAR* f = target >= 1 && target < NCV_VAR_ENTRIES ? vars_record(target) : nullptr;
    return f && f->used && f->type == cls ? target : -1;
  }
  int v = vars_assign_unused(0, 0);
  if (v < 0) return -1;
  if (v >= NCV_VAR_ENTRIES) {  // no definition entry for this slot
    vars_free_one(v);
    return -1;
  }
  FVAR* f = Vars[v];
  f->type = cls;
  f->used = 1;
  f->active = 1;
  f->origin = VORIG_COMPUTED;
  f->vref = src->vref;
  f->undef = src->undef;
  f->modl.tset = src->modl.tset;
  if (cls == NCLASS_SCALAR) {
    ++Vsum.numextsca;
    ++Vsum.numactsca;
  } else {
    ++Vsum.numextvec;
    ++Vsum.numactvec;
  }
  *is_new = true;
  return v;
}

// Storage on every kept part and the place in the order.
bool field_storage(int v, int cls, int count, const int* ids) {
  const int loc = static_cast<int>(Vars[v]->vref);
  for (int i = 0; i < count; ++i)
    if (inpvar_alloc(Part_cross[ids[i]], 0, v, loc, 0) == -1) return false;
  check_phantom_part(v);
  add_variable_to_order(cls, v);
  return true;
}

// The definition record, emptied of its part list; null when it cannot be had.
NCV_DEF* field_definition(int v, int cls) {
  NCV_DEF* def = How_NCV_var[v];
  if (def) {
    free(def->part_ids);
    def->part_ids = nullptr;
    return def;
  }
  allocate_new_variable(v, cls);
  return How_NCV_var[v];
}

// Reads has_name and the name, stripped; false when the text could not be taken.
bool read_name(char* name) {
  int has_name = 0;
  ccrint(Isockt, 1, &has_name);
  char received[CALC_NAME_BUF] = "";
  name[0] = '\0';
  bool ok = true;
  if (has_name != 0) {
    ok = ccrtext_checked(Isockt, received, CALC_NAME_BUF) == 0;
    strip_pre_post_chars(received, name, ' ');
  }
  name[VAR_NAME_LEN - 1] = '\0';
  return ok;
}

// ---- Temporal mean ----

// Kind 15 is never recomputed: its values are kept under both flags.
int keeps_always(int, const NCV_DEF*, int) { return 1; }
int kept_row(int, NCV_DEF*, int) { return 1; }
int force_row(int v, NCV_DEF* d, int) {
  int p = d->src[SRC_W7];
  return ncv_for_each_part(v, d, {p}, {}, false, false, [&](int slot) { return pf_force(p, Parts[slot], v); });
}

const NcvRowRegistrar field_rows[] = {
    {59, NCLASS_VECTOR, {force_row, nullptr}},
    {NCV_KIND_TEMPORAL_MEAN, NCLASS_SCALAR, {kept_row, keeps_always}},
    {NCV_KIND_TEMPORAL_MEAN, NCLASS_VECTOR, {kept_row, keeps_always}},
};

}  // namespace

int compute_temporal_mean() {
  constexpr const char* func = "compute_temporal_mean";
  int n = 0;
  ccrint(Isockt, 1, &n);
  if (n < 0) return ccsint(Isockt, -1);
  int* ids = D1CALLOC(int, static_cast<size_t>(n > 0 ? n : 1), func);
  if (!ids) return ccsint(Isockt, -1);
  if (Geom_change == 2) {
    cx_report_warning(func, COMPVAL_SRC, __LINE__, "No temporal mean with changing connectivity");
    free(ids);
    return ccsint(Isockt, -1);
  }
  ccsint(Isockt, 1);
  int count = 0;
  bool malformed = ccrinn(Isockt, 1, ids, n, &count) != 0;
  if (malformed) count = 0;
  cull_from_ext_plist(&count, ids, 1, MEASURED_KIND);
  int cls = -1, source = -1;
  ccrint(Isockt, 1, &cls);
  ccrint(Isockt, 1, &source);
  const FVAR* sf = in_use_and_active(source) ? vars_record(source) : nullptr;
  if (malformed || !sf || (cls != 0 && cls != 1) || sf->type != cls) {
    free(ids);
    return ccsint(Isockt, -1);
  }
  ccsint(Isockt, 1);
  int first = 0, last = 0, target = -1;
  ccrint(Isockt, 1, &first);
  ccrint(Isockt, 1, &last);
  char name[CALC_NAME_BUF] = "";
  if (!read_name(name)) malformed = true;
  ccrint(Isockt, 1, &target);
  auto refuse = [&]() {
    free(ids);
    return ccsint(Isockt, -1);
  };
  if (malformed) return refuse();
  bool is_new = false;
  int v = field_result(target, cls, sf, &is_new);
  if (v < 0) return refuse();
  if (!field_storage(v, cls, count, ids)) return refuse();
  if (is_new && temp_mean(count, ids, cls, source, v, first, last) != 0) return refuse();
  NCV_DEF* def = field_definition(v, cls);
  if (!def) return refuse();
  def->kind = NCV_KIND_TEMPORAL_MEAN;
  def->src[cls == 1 ? SRC_W10 : SRC_W7] = source;
  def->step_beg = first;
  def->step_end = last;
  def->npart = count;
  def->part_ids = ids;
  snprintf(Vars[v]->name, VAR_NAME_LEN, "%s", name);
  return ccsint(Isockt, 1);
}

int compute_mass_flux_avg() { return run_const_command(MassFlux); }
int compute_coef() { return run_const_command(Coef); }
int compute_flow() { return run_const_command(Flow); }
int compute_flow_rate() { return run_calc_command(FlowRate); }
int compute_force() {
  constexpr const char* func = "compute_force";
  constexpr int kind_force = 59;
  int n = 0;
  ccrint(Isockt, 1, &n);
  if (n < 0) return ccsint(Isockt, -1);
  int* ids = D1CALLOC(int, static_cast<size_t>(n > 0 ? n : 1), func);
  if (!ids) return ccsint(Isockt, -1);
  ccsint(Isockt, 1);
  int count = 0;
  bool malformed = ccrinn(Isockt, 1, ids, n, &count) != 0;
  if (malformed) count = 0;
  cull_from_ext_plist(&count, ids, 1, MEASURED_KIND);
  cull_non_2d_from_plist(&count, ids);
  auto refuse = [&]() {
    free(ids);
    return ccsint(Isockt, -1);
  };
  if (count == 0) return refuse();
  ccsint(Isockt, 1);
  int pressure = -1, target = -1;
  ccrint(Isockt, 1, &pressure);
  char name[CALC_NAME_BUF] = "";
  if (!read_name(name)) malformed = true;
  ccrint(Isockt, 1, &target);
  const FVAR* pf = pressure != -1 && in_use_and_active(pressure) ? vars_record(pressure) : nullptr;
  if (malformed || !pf || pf->type != SCALAR) return refuse();
  ccsint(Isockt, 1);
  bool is_new = false;
  int v = field_result(target, NCLASS_VECTOR, pf, &is_new);
  if (v < 0 || !field_storage(v, NCLASS_VECTOR, count, ids)) return refuse();
  for (int i = 0; i < count && is_new; ++i) {
    int s = slot_of(ids[i]);
    if (s >= 0 && Parts[s]) pf_force(pressure, Parts[s], v);
  }
  NCV_DEF* def = field_definition(v, NCLASS_VECTOR);
  if (!def) return refuse();
  def->kind = kind_force;
  def->src[SRC_W7] = pressure;
  def->npart = count;
  def->part_ids = ids;
  snprintf(Vars[v]->name, VAR_NAME_LEN, "%s", name);
  return ccsint(Isockt, 1);
}

int compute_min_variable() { return run_const_command(MinVariable); }
int compute_max_variable() { return run_const_command(MaxVariable); }
int compute_moment() { return run_const_command(Moment); }
