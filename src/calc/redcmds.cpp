// The reduction commands that keep one number as a constant (length, area and volume, minimum
// and maximum, spatial mean and integrals, flow, coefficient, moment, mass-flux average and the
// border integral), the per-element force and flow rate, "compute temporal mean", and their
// re-evaluation rows.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calc/calccmd.h"
#include "calc/integrals.h"
#include "calc/pfunc.h"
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
  int scalar = -1;    // mass-flux average and border integral: the scalar (pressure)
  int density = -1;   // mass-flux average: the density; border integral: the viscosity; negative for the constant
  float dconst = 0.0f;
  float f[TRIPLE] = {0.0f, 0.0f, 0.0f};
  bool malformed = false;
};

// How a command receives its part list.
enum ListForm {
  FORM_PATTERN,     // n, 1, the ids, culled and reordered
  FORM_LIST_FIRST,  // n and the ids at once, then 0 (nothing usable) or 1; the client's order
  FORM_NAME_FIRST,  // n, the name, the target, 1, the ids culled and reordered
};
// Where a new constant takes its time set from.
enum TsetRule { TSET_SOURCE, TSET_COMPOSED, TSET_GEOMETRY };

struct CONST_COMMAND {
  const char* func;
  int kind;
  ListForm form;
  void (*read)(ConstIn&);              // the inputs and the target, in the command's order
  bool (*check)(const ConstIn&);       // null: the command checks nothing and sends no reply
  // Inputs the worker can use; null: any. Otherwise the starting value and -1, nothing stored.
  bool (*usable)(const ConstIn&);
  TsetRule tset;
  const char* compose_detail;          // TSET_COMPOSED: the report when the time set fails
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
bool in_use(int v) {
  const FVAR* f = v >= 1 ? vars_record(v) : nullptr;
  return f && f->used;
}

// A longer array is drained by the link and refused; missing components stay 0.
void read_triple(ConstIn& in) {
  int n = 0;
  if (ccrfln(Isockt, 1, in.f, TRIPLE, &n) != 0) in.malformed = true;
}

// Slot of a kept client id, or -1.
int slot_of(int id) { return valid_part_number(id) ? Part_cross[id] : -1; }

// Ids a part list can use: no list names more parts than the table holds, so a larger count
// sizes nothing beyond it and a longer array is drained by the link.
int list_capacity(int n) { return n < 1 ? 0 : n > MAXPART ? MAXPART : n; }
int* alloc_part_list(int n, const char* func) {
  const int cap = list_capacity(n);
  return D1CALLOC(int, static_cast<size_t>(cap > 0 ? cap : 1), func);
}

// Reads has_name and the name, stripped; false when the text could not be taken. *named: a
// name of nonzero length was sent.
bool read_name(char* name, bool* named = nullptr) {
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
  if (named) *named = ok && has_name != 0 && received[0] != '\0';
  return ok;
}

// The list-first form: the ids whose part exists and is not a measured-particle part, in the
// client's order, in a new array of *count (null when none is kept or after a failed allocation;
// the n ids are taken from the link in every case).
int* list_first_ids(const char* func, int n, int* count) {
  *count = 0;
  const int cap = list_capacity(n);
  int* recv = alloc_part_list(n, func);
  int got = 0;
  if (!recv) {
    int none = 0;
    ccrinn(Isockt, 1, &none, 0, &got);  // refused by count: the ids are drained
    return nullptr;
  }
  if (ccrinn(Isockt, 1, recv, cap, &got) != 0) got = 0;  // a longer array is drained
  int kept = 0;
  for (int i = 0; i < got; ++i) {
    int s = slot_of(recv[i]);
    if (s >= 0 && s < Numparts && Parts[s] && Parts[s]->part_kind != MEASURED_KIND) recv[kept++] = recv[i];
  }
  int* ids = kept > 0 ? D1CALLOC(int, static_cast<size_t>(kept), func) : nullptr;
  if (ids) {
    memcpy(ids, recv, sizeof(int) * static_cast<size_t>(kept));
    *count = kept;
  }
  free(recv);
  return ids;
}

// A new constant set up from the command's sources; -1 when no slot (or no definition entry)
// can be had. *composed false: the time set could not be composed (the slot stays in use).
int new_constant(const CONST_COMMAND& c, const ConstIn& in, bool* composed) {
  *composed = true;
  int v = vars_assign_unused(0, 0);
  if (v >= NCV_VAR_ENTRIES) {  // no definition entry for this slot
    vars_free_one(v);
    return -1;
  }
  if (v < 1) return -1;
  FVAR* f = Vars[v];
  f->type = CONSTANT;
  f->used = 1;
  f->active = 1;
  f->origin = VORIG_COMPUTED;
  f->vref = PER_CASE;
  int src[CALC_MAX_INPUTS];
  int ns = c.sources(in, src);
  f->undef = c.tset == TSET_GEOMETRY ? 0 : anyundef_vars(ns, src);
  if (c.tset == TSET_COMPOSED) {
    if (compose_var_tset(0, ns, src, v) != 0) {
      cx_report_error(c.func, COMPVAL_SRC, __LINE__, c.compose_detail, errno);
      *composed = false;
    }
  } else if (c.tset == TSET_GEOMETRY) {
    f->modl.tset = static_cast<uint32_t>(Tym.modl_geom_tset) & 0x1FFu;
  } else if (ns > 0 && vars_record(src[0])) {
    f->modl.tset = vars_record(src[0])->modl.tset;
  }
  return v;
}

// ---- The frame ----

int run_const_command(const CONST_COMMAND& c) {
  int n = 0;
  ccrint(Isockt, 1, &n);
  ConstIn in;
  char name[CALC_NAME_BUF] = "";
  bool named = false, name_ok = true;
  // The name-first form sends its name and target before any reply, also with a count refused.
  if (c.form == FORM_NAME_FIRST) {
    name_ok = read_name(name, &named);
    ccrint(Isockt, 1, &in.target);
  }
  if (n < 0 && c.form != FORM_LIST_FIRST) return ccsint(Isockt, -1);
  int count = 0;
  int* ids = nullptr;
  if (c.form == FORM_LIST_FIRST) {
    ids = list_first_ids(c.func, n, &count);
    if (!ids) return ccsint(Isockt, 0);
    ccsint(Isockt, 1);
  } else {
    ids = alloc_part_list(n, c.func);
    if (!ids) return ccsint(Isockt, -1);
    ccsint(Isockt, 1);
    if (ccrinn(Isockt, 1, ids, list_capacity(n), &count) != 0) {
      in.malformed = true;
      count = 0;
    }
    cull_from_ext_plist(&count, ids, 1, MEASURED_KIND);
  }
  if (!name_ok) in.malformed = true;
  c.read(in);
  if (c.check) {
    if (in.malformed || !c.check(in)) {
      free(ids);
      return ccsint(Isockt, -1);
    }
    ccsint(Isockt, 1);
  }
  const bool usable = !in.malformed && (!c.usable || c.usable(in));
  // The result: a new constant, or the target as it is.
  int v = in.target;
  bool is_new = false, ok = usable, composed = true;
  if (ok && v == -1) {
    v = new_constant(c, in, &composed);
    is_new = v >= 1;
    ok = is_new;
  } else if (ok && (v < 1 || v >= NCV_VAR_ENTRIES || !vars_record(v))) {
    ok = false;
  }
  if (c.form != FORM_NAME_FIRST && !read_name(name, &named)) ok = false;
  auto refuse = [&](float value) {
    free(ids);
    ccsflt(Isockt, value);
    return ccsint(Isockt, -1);
  };
  if (!ok) return refuse(c.start);
  if (!composed) return refuse(0.0f);  // the slot stays in use, uncounted and out of the order
  if (is_new) {
    ++Vsum.numfilcon;
    ++Vsum.numactcon;
  }
  check_phantom_part(v);
  add_variable_to_order(CONSTANT, v);
  float value = c.start;
  if (is_new && !c.compute(in, v, count, ids, &value)) return refuse(value);
  if (named) {
    NCV_DEF* def = How_NCV_var[v];
    if (def) {
      free(def->part_ids);
      def->part_ids = nullptr;
    } else {
      allocate_new_variable(v, CONSTANT);
      def = How_NCV_var[v];
    }
    if (!def) return refuse(c.start);
    def->kind = c.kind;
    c.store(def, in);
    def->npart = count;
    def->part_ids = ids;
    ids = nullptr;
    def->const_value = value;
    snprintf(Vars[v]->name, VAR_NAME_LEN, "%s", name);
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
// The worker's source must be in use and the selector 0 (scalar) or 1 (vector).
bool source_and_selector(const ConstIn& in) { return in_use(in.source) && (in.selector == 0 || in.selector == 1); }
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
    "compute_min_variable", KIND_MIN, FORM_PATTERN, read_minmax, nullptr, source_and_selector, TSET_SOURCE, nullptr,
    source_only,
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      *value = fold_minmax(true, v, count, ids, in.selector, in.source, in.comp);
      return true;
    },
    store_minmax, Undef_value};
const CONST_COMMAND MaxVariable = {
    "compute_max_variable", KIND_MAX, FORM_PATTERN, read_minmax, nullptr, source_and_selector, TSET_SOURCE, nullptr,
    source_only,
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
// Coefficient and moment keep one of three components.
bool component_of_three(const ConstIn& in) { return in.comp >= 0 && in.comp < TRIPLE; }
void store_triple_source(NCV_DEF* d, const ConstIn& in, int word) {
  for (int k = 0; k < TRIPLE; ++k) d->fparm[k] = in.f[k];
  d->src[word] = in.source;
}

const CONST_COMMAND Moment = {
    "compute_moment", KIND_MOMENT, FORM_PATTERN, read_moment, source_active, component_of_three, TSET_SOURCE,
    nullptr, source_only,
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
    "compute_coef", KIND_COEF, FORM_PATTERN, read_coef, source_active, component_of_three, TSET_SOURCE, nullptr,
    source_only,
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
    "compute_mass_flux_avg", KIND_MASS_FLUX, FORM_PATTERN, read_mass_flux,
    [](const ConstIn& in) {
      return in_use_and_active(in.source) && in_use_and_active(in.scalar) &&
             (in.density >= 0 ? in_use_and_active(in.density) : in.dconst > 0.0f);
    },
    nullptr, TSET_COMPOSED, "Composing mass_flux_avg variable time set",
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
    "compute_flow", KIND_FLOW, FORM_PATTERN, read_flow, source_active, nullptr, TSET_SOURCE, nullptr, source_only,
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
      return ccrfln(Isockt, 1, Flow_rate_normal, TRIPLE, &n) != 0;  // missing components stay 0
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

// ---- Length, area and volume ----

// Two sums of pf_volume over the kept parts: the own elements' measure and the second set's
// (border faces, feature lines); the first, or the second when the first is exactly 0.
float measure_value(int mode, int v, int count, const int* ids) {
  float own = 0.0f, second = 0.0f;
  for (int i = 0; i < count && ids; ++i) {
    int s = slot_of(ids[i]);
    if (s < 0 || !Parts[s]) continue;
    float o[5];
    pf_volume(Parts[s], v, &o[0], &o[1], &o[2], &o[3], &o[4], mode);
    if (mode == PF_VOLUME) own += o[0];
    if (mode == PF_AREA) {
      own += o[1];
      second += o[3];
    }
    if (mode == PF_LENGTH) {
      own += o[2];
      second += o[4];
    }
  }
  return own == 0.0f ? second : own;
}

void read_target(ConstIn& in) { ccrint(Isockt, 1, &in.target); }
int no_sources(const ConstIn&, int*) { return 0; }
void store_nothing(NCV_DEF*, const ConstIn&) {}

template <int Mode>
bool measure_compute(const ConstIn&, int v, int count, const int* ids, float* value) {
  *value = measure_value(Mode, v, count, ids);
  return true;
}

constexpr int KIND_VOLUME = 19;
constexpr int KIND_AREA = 0;
constexpr int KIND_LENGTH = 6;

const CONST_COMMAND Volume = {"compute_volume", KIND_VOLUME, FORM_PATTERN, read_target, nullptr, nullptr,
                              TSET_GEOMETRY, nullptr, no_sources, measure_compute<PF_VOLUME>, store_nothing, 0.0f};
const CONST_COMMAND Area = {"compute_area", KIND_AREA, FORM_PATTERN, read_target, nullptr, nullptr,
                            TSET_GEOMETRY, nullptr, no_sources, measure_compute<PF_AREA>, store_nothing, 0.0f};
const CONST_COMMAND Length = {"compute_length", KIND_LENGTH, FORM_PATTERN, read_target, nullptr, nullptr,
                              TSET_GEOMETRY, nullptr, no_sources, measure_compute<PF_LENGTH>, store_nothing, 0.0f};

template <int Mode>
int measure_row(int v, NCV_DEF* d, int) {
  d->const_value = measure_value(Mode, v, d->npart, d->part_ids);
  return 1;
}

// ---- Spatial mean and the integrals ----

using ListReduction = float (*)(int, const int*, int, int, int, int);

void read_list_reduction(ConstIn& in) {
  ccrint(Isockt, 1, &in.selector);
  ccrint(Isockt, 1, &in.source);
  in.comp = -1;
  if (in.selector == 1) ccrint(Isockt, 1, &in.comp);
  ccrint(Isockt, 1, &in.target);
}
void store_list_reduction(NCV_DEF* d, const ConstIn& in) {
  d->src[SRC_W7] = in.selector == 0 ? in.source : -1;
  d->src[SRC_W10] = in.selector == 0 ? -1 : in.source;
  d->comp = in.comp;
}

template <ListReduction Fn>
bool list_compute(const ConstIn& in, int v, int count, const int* ids, float* value) {
  *value = Fn(count, ids, v, in.selector, in.source, in.comp);
  return true;
}
template <ListReduction Fn>
int list_row(int v, NCV_DEF* d, int) {
  if (d->npart < 1) return 1;
  const bool scalar = d->src[SRC_W7] != -1;
  d->const_value = Fn(d->npart, d->part_ids, v, scalar ? 0 : 1, scalar ? d->src[SRC_W7] : d->src[SRC_W10], d->comp);
  return 1;
}

constexpr int KIND_SPAT_MEAN = 12;
constexpr int KIND_LINE_INT = 24;
constexpr int KIND_SURF_INT = 25;
constexpr int KIND_VOL_INT = 26;

template <ListReduction Fn>
constexpr CONST_COMMAND list_command(const char* func, int kind) {
  return {func,        kind,        FORM_LIST_FIRST,  read_list_reduction, nullptr, source_and_selector,
          TSET_SOURCE, nullptr,     source_only,      list_compute<Fn>,    store_list_reduction, 0.0f};
}
const CONST_COMMAND SpatialMean = list_command<spat_mean>("compute_spatial_mean", KIND_SPAT_MEAN);
const CONST_COMMAND LineIntegral = list_command<line_integral>("compute_line_integral", KIND_LINE_INT);
const CONST_COMMAND SurfaceIntegral = list_command<surface_integral>("compute_surface_integral", KIND_SURF_INT);
const CONST_COMMAND VolumeIntegral = list_command<volume_integral>("compute_volume_integral", KIND_VOL_INT);

// ---- Border integral with viscosity ----

constexpr int KIND_NORM_CONST = 11;

// The summed border integral; false after a failed part, *value the sum so far.
bool norm_value(int pressure, int viscosity, int velocity, float vconst, int v, int count, const int* ids,
                float* value, int* err) {
  float sum = 0.0f;
  *err = 0;
  for (int i = 0; i < count && ids; ++i) {
    int s = slot_of(ids[i]);
    if (s < 0 || !Parts[s]) continue;
    float out = 0.0f;
    *err = pf_normc(Parts[s], v, pressure, viscosity, velocity, vconst, &out);
    if (*err != 0) break;
    sum += out;
  }
  *value = sum;
  return *err == 0;
}

void read_norm(ConstIn& in) {
  float unused = 0.0f;
  ccrint(Isockt, 1, &in.scalar);
  ccrflt(Isockt, 1, &unused);
  ccrint(Isockt, 1, &in.density);
  ccrflt(Isockt, 1, &in.dconst);
  ccrint(Isockt, 1, &in.source);
}

const CONST_COMMAND NormConst = {
    "compute_norm_const", KIND_NORM_CONST, FORM_NAME_FIRST, read_norm,
    [](const ConstIn& in) { return in_use_and_active(in.source) && in_use_and_active(in.scalar); },
    nullptr, TSET_COMPOSED, "Composing variable time set",
    [](const ConstIn& in, int* list) {
      int n = 0;
      list[n++] = in.source;
      list[n++] = in.scalar;
      if (in.density >= 0 && in_use_and_active(in.density)) list[n++] = in.density;
      return n;
    },
    [](const ConstIn& in, int v, int count, const int* ids, float* value) {
      int err = 0;
      if (norm_value(in.scalar, in.density, in.source, in.dconst, v, count, ids, value, &err)) return true;
      Cx_err = err;
      cx_report_error("compute_norm_const", COMPVAL_SRC, __LINE__, "", errno);
      return false;
    },
    [](NCV_DEF* d, const ConstIn& in) {
      d->fparm[0] = in.dconst;
      d->src[SRC_W7] = in.scalar;
      d->src[SRC_W8] = in.density;
      d->src[SRC_W10] = in.source;
    },
    0.0f};

int norm_row(int v, NCV_DEF* d, int) {
  float value = 0.0f;
  int err = 0;
  if (!norm_value(d->src[SRC_W7], d->src[SRC_W8], d->src[SRC_W10], d->fparm[0], v, d->npart, d->part_ids, &value,
                  &err)) {
    Cx_err = err;
    cx_report_error("re_compute", COMPVAL_SRC, __LINE__, "", errno);
    return -1;
  }
  d->const_value = value;
  return 1;
}

const NcvRowRegistrar reduction_rows[] = {
    {KIND_FLOW, NCLASS_CONSTANT, {flow_row, nullptr}},
    {KIND_COEF, NCLASS_CONSTANT, {coef_row, nullptr}},
    {KIND_MASS_FLUX, NCLASS_CONSTANT, {mass_flux_row, nullptr}},
    {KIND_FLOW_RATE, NCLASS_SCALAR, {flow_rate_row, nullptr}},
    {KIND_MIN, NCLASS_CONSTANT, {[](int v, NCV_DEF* d, int) { return minmax_row(v, d, true); }, nullptr}},
    {KIND_MAX, NCLASS_CONSTANT, {[](int v, NCV_DEF* d, int) { return minmax_row(v, d, false); }, nullptr}},
    {KIND_MOMENT, NCLASS_CONSTANT, {moment_row, nullptr}},
    {KIND_VOLUME, NCLASS_CONSTANT, {measure_row<PF_VOLUME>, nullptr}},
    {KIND_AREA, NCLASS_CONSTANT, {measure_row<PF_AREA>, nullptr}},
    {KIND_LENGTH, NCLASS_CONSTANT, {measure_row<PF_LENGTH>, nullptr}},
    {KIND_SPAT_MEAN, NCLASS_CONSTANT, {list_row<spat_mean>, nullptr}},
    {KIND_LINE_INT, NCLASS_CONSTANT, {list_row<line_integral>, nullptr}},
    {KIND_SURF_INT, NCLASS_CONSTANT, {list_row<surface_integral>, nullptr}},
    {KIND_VOL_INT, NCLASS_CONSTANT, {list_row<volume_integral>, nullptr}},
    {KIND_NORM_CONST, NCLASS_CONSTANT, {norm_row, nullptr}},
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
  int* ids = alloc_part_list(n, func);
  if (!ids) return ccsint(Isockt, -1);
  if (Geom_change == 2) {
    cx_report_warning(func, COMPVAL_SRC, __LINE__, "No temporal mean with changing connectivity");
    free(ids);
    return ccsint(Isockt, -1);
  }
  ccsint(Isockt, 1);
  int count = 0;
  bool malformed = ccrinn(Isockt, 1, ids, list_capacity(n), &count) != 0;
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
  int* ids = alloc_part_list(n, func);
  if (!ids) return ccsint(Isockt, -1);
  ccsint(Isockt, 1);
  int count = 0;
  bool malformed = ccrinn(Isockt, 1, ids, list_capacity(n), &count) != 0;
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
int compute_volume() { return run_const_command(Volume); }
int compute_area() { return run_const_command(Area); }
int compute_length() { return run_const_command(Length); }
int compute_spatial_mean() { return run_const_command(SpatialMean); }
int compute_line_integral() { return run_const_command(LineIntegral); }
int compute_surface_integral() { return run_const_command(SurfaceIntegral); }
int compute_volume_integral() { return run_const_command(VolumeIntegral); }
int compute_norm_const() { return run_const_command(NormConst); }
