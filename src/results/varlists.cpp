/*
 * Answers the client's questions about variables and keeps constants and derived parts current.
 * The list commands sort the used slots into six class lists and send counts and records from
 * those same lists, so both agree; the order of the sends is the protocol. The active part flags
 * set here decide which derived parts are handed to re_compute. Constants are loaded in layers:
 * add_constant finds the storage, read_a_constant settles the time step and asks the data format's
 * reader, and a generic reader serves formats that do not handle it.
 */
#include "results/varlists.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "model/activetime.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/varfile.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

int Actpart[MAXPART];

namespace {

// Every part is active until a client says otherwise, also before the first handshake.
struct ActpartStart {
  ActpartStart() { init_act_part(); }
} actpart_start;

constexpr int TIME_CODE_NONE = 0;
constexpr int TIME_CODE_MODEL = 2;
constexpr int TIME_CODE_MEASURED = 4;
constexpr int TIME_CODE_BOTH = 6;

// Compares the whole origin rather than its bits, so a file variable gives 0 whichever spans it
// has.
int origin_code(const FVAR* f) {
  if (f->origin == VORIG_COMPUTED) return 1;
  if (f->origin == VORIG_COMPANION) return 2;
  return 0;
}

// The test for both spans comes first; otherwise a variable with model and measured data would be
// reported as measured alone.
int time_code(const FVAR* f) {
  const int o = f->origin;
  if ((o & VORIG_MODEL) && (o & VORIG_MEASURED)) return TIME_CODE_BOTH;
  if (o & VORIG_MEASURED) return TIME_CODE_MEASURED;
  if (o == VORIG_COMPUTED || (o & VORIG_MODEL) || o == VORIG_COMPANION) return TIME_CODE_MODEL;
  return TIME_CODE_NONE;
}

// The code tells the client how many time set numbers follow: two for both spans (model first),
// one for a single span, none for code 0.
void send_time_code(int link, const FVAR* f) {
  const int code = time_code(f);
  ccsint(link, code);
  if (code == TIME_CODE_BOTH) {
    ccsint(link, static_cast<int>(f->modl.tset));
    ccsint(link, static_cast<int>(f->meas.tset));
  } else if (code == TIME_CODE_MEASURED) {
    ccsint(link, static_cast<int>(f->meas.tset));
  } else if (code == TIME_CODE_MODEL) {
    ccsint(link, static_cast<int>(f->modl.tset));
  }
}

float frequency(const FVAR* f) {
  switch (time_code(f)) {
    case TIME_CODE_BOTH:
    case TIME_CODE_MODEL: return f->modl.freq;
    case TIME_CODE_MEASURED: return f->meas.freq;
    default: return 1.0f;
  }
}

// The bound keeps the scan inside the name field. An empty name passes length 0, which ccsstr
// measures again as 0, so just the count goes out.
void send_name(int link, const FVAR* f) { ccsstr(link, f->name, static_cast<int>(strnlen(f->name, VAR_NAME_LEN - 1))); }

// The in-use variables of each class in slot order; each count the client gets is a list's length.
struct VarLists {
  std::vector<int> csca, cvec, sca, vec, ten, con;
};

// Complex scalars and vectors go to lists of their own and are absent from the plain ones. Slots
// count from 1, and a slot of another type lands in no list and so in no count.
VarLists collect_lists() {
  VarLists l;
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* f = vars_record(v);
    if (!f || !f->used) continue;
    const bool cpx = complex_var(v) != 0;
    switch (f->type) {
      case SCALAR: (cpx ? l.csca : l.sca).push_back(v); break;
      case VECTOR: (cpx ? l.cvec : l.vec).push_back(v); break;
      case TENSOR: l.ten.push_back(v); break;
      case CONSTANT: l.con.push_back(v); break;
      default: break;
    }
  }
  return l;
}

// The time constant follows the measured span when the time record says so.
float time_constant_value(int v) { return get_tspan_cur_time(v, Tym.time_const_meas ? 1 : 0); }

bool is_time_constant(const FVAR* f) { return strncmp(f->name, TIME_CONST_NAME, TIME_CONST_PREFIX) == 0; }

bool derived_part_kind(int kind) {
  return (kind >= PK_CLIP_PLANE && kind <= PK_SWEEP) || kind == PK_ISOSURFACE ||
         (kind >= PK_ELEVATED && kind <= PK_CLIP_BOX);
}

void activate_constant(FVAR* f) {
  // Leaving early for an active constant keeps numactcon from counting it twice.
  if (f->active) return;
  f->active = 1;
  ++Vsum.numactcon;
}

}  // namespace

void init_act_part() {
  for (int& a : Actpart) a = 1;
}

int active_part() {
  int id = -1, flag = 0;
  // Both numbers are read before either is judged, so a request for an unknown part still leaves
  // the link at the next command.
  if (ccrint(Isockt, 1, &id) != 0 || ccrint(Isockt, 1, &flag) != 0) return -1;
  if (valid_part_number(id) && Part_cross[id] != -1) Actpart[id] = flag;
  return 0;
}

int get_the_results() {
  const int link = Isockt;
  // Cuts the stored names themselves, before anything is sent: a name of 25 characters keeps its
  // first 19, and later users of the record see the short form too.
  for (int v = 1; v <= Vsum.highest; ++v) {
    FVAR* f = vars_record(v);
    if (!f || strnlen(f->name, VAR_NAME_LEN) <= static_cast<size_t>(LIST_NAME_MAX)) continue;
    f->name[LIST_NAME_MAX] = '\0';
    fprintf(stderr, "Warning: truncating variable name to '%s'\n", f->name);
  }
  const VarLists l = collect_lists();
  // The counts go out with the complex lists last, while the records below start with them; the
  // client has to know both orders.
  for (const std::vector<int>* list : {&l.sca, &l.vec, &l.ten, &l.con, &l.csca, &l.cvec})
    ccsint(link, static_cast<int>(list->size()));
  for (const std::vector<int>* list : {&l.csca, &l.cvec}) {
    for (int v : *list) {
      const FVAR* f = Vars[v];
      ccsint(link, v);
      ccsint(link, origin_code(f));
      send_time_code(link, f);
      ccsflt(link, frequency(f));
      ccsint(link, static_cast<int>(f->vref));
      send_name(link, f);
    }
  }
  for (const std::vector<int>* list : {&l.sca, &l.vec}) {
    for (int v : *list) {
      const FVAR* f = Vars[v];
      ccsint(link, v);
      ccsint(link, f->cmplx_kind);
      ccsint(link, f->parent);
      ccsint(link, origin_code(f));
      send_time_code(link, f);
      ccsint(link, static_cast<int>(f->vref));
      send_name(link, f);
    }
  }
  for (int v : l.ten) {
    const FVAR* f = Vars[v];
    ccsint(link, v);
    ccsint(link, origin_code(f));
    send_time_code(link, f);
    ccsint(link, static_cast<int>(f->vref));
    send_name(link, f);
  }
  // Constants are sent with the model code and model time set whatever their origin, so time_code
  // is not consulted.
  for (int v : l.con) {
    const FVAR* f = Vars[v];
    ccsint(link, v);
    ccsint(link, origin_code(f));
    ccsint(link, TIME_CODE_MODEL);
    ccsint(link, static_cast<int>(f->modl.tset));
    send_name(link, f);
  }
  return 0;
}

int send_case_var_info() {
  const int link = Isockt;
  const VarLists l = collect_lists();
  // Each list carries its own count here, unlike the six leading counts of get_the_results;
  // constants go without vref.
  auto send_list = [link](const std::vector<int>& list, bool with_vref) {
    ccsint(link, static_cast<int>(list.size()));
    for (int v : list) {
      send_name(link, Vars[v]);
      if (with_vref) ccsint(link, static_cast<int>(Vars[v]->vref));
    }
  };
  send_list(l.sca, true);
  send_list(l.vec, true);
  send_list(l.con, false);
  send_list(l.csca, true);
  send_list(l.cvec, true);
  send_list(l.ten, true);
  return 0;
}

int check_nvc_variable() {
  int v = -1, cls = 0;
  if (ccrint(Isockt, 1, &v) != 0 || ccrint(Isockt, 1, &cls) != 0) return -1;
  // Another class, or a slot outside the table, leaves d null and is answered with 0 and 0, so the
  // client still gets its two numbers.
  const bool asked = cls == NCLASS_SCALAR || cls == NCLASS_VECTOR || cls == NCLASS_CONSTANT;
  const NCV_DEF* d = asked && v >= 0 && v < NCV_VAR_ENTRIES ? How_NCV_var[v] : nullptr;
  const int count = d && d->part_ids && d->npart > 0 ? d->npart : 0;
  ccsint(Isockt, d ? 1 : 0);
  ccsint(Isockt, count);
  if (count > 0) ccsinn(Isockt, d->part_ids, count);
  return 0;
}

int recompute_active_computed_parts() {
  // Two parallel halves: part numbers from index 0, their class from index NCV_ORDER_LEN. With two
  // parts found, the classes sit at NCV_ORDER_LEN and NCV_ORDER_LEN + 1. The loop stops at
  // NCV_ORDER_LEN parts, so neither half overruns.
  static int list[2 * NCV_ORDER_LEN];
  int n = 0;
  for (int s = 0; s < Numparts && n < NCV_ORDER_LEN; ++s) {
    const PART* p = Parts[s];
    if (!p || !valid_part_number(p->gui_part_num) || !Actpart[p->gui_part_num]) continue;
    if (!derived_part_kind(p->part_kind)) continue;
    list[n] = p->gui_part_num;
    list[NCV_ORDER_LEN + n] = NCLASS_PART;
    ++n;
  }
  if (n > 0) re_compute(n, list, 1);
  return 1;
}

int add_constant(int v, int measured, int imaginary, int activate) {
  FVAR* f = vars_record(v);
  if (v < 1 || !f) return Cx_err;
  // A computed constant has no file value to read, so it is marked active and nothing else, even
  // when activate is 0.
  if (f->origin == VORIG_COMPUTED) {
    activate_constant(f);
    return Cx_err;
  }
  // A span or part the constant has no file information for keeps no value: nothing to store.
  FVIN* info = assign_fvar_info_ptr(v, measured, imaginary);
  // A constant registered before any step is defined gets its value with the first step; only
  // an activation needs the step now.
  int step = 0;
  float frac = 0.0f;
  // Without activation an undefined step ends the call quietly; with activate 1 the test is
  // skipped and read_a_constant raises the error.
  if (activate != 1 && get_current_tstep(v, measured, &step, &frac) == UNDEF_TSTEP) return Cx_err;
  // Starting from the stored value means that a reader which writes nothing leaves the constant as
  // it was.
  float value = info ? info->vc_val : 0.0f;
  if (read_a_constant(v, measured, imaginary, &value) != 0) return Cx_err;
  if (info) info->vc_val = value;
  if (activate == 1) activate_constant(f);
  return Cx_err;
}

int read_a_constant(int v, int measured, int imaginary, float* value) {
  // The error state at entry is what a data format outside the table returns, so an earlier error
  // is passed on and not reset.
  const int entry_err = Cx_err;
  int step = 0;
  float frac = 0.0f;
  if (get_current_tstep(v, measured, &step, &frac) == UNDEF_TSTEP) {
    CX_FAIL(CXE_CONDITION, "read_a_constant", "Time step must be defined for this data format");
    return CXE_CONDITION;
  }
  if (Data_format < 0 || Data_format >= NUM_DATA_FORMATS) return entry_err;
  int handled = 0;
  int rc = fmt_constant_read(v, measured, imaginary, value, step, frac, &handled);
  // The handled flag, not rc, tells whether the format has a reader; a reader that failed is not
  // followed by the generic one.
  return handled ? rc : readzomp_constant(v, value);
}

int readcorvexa_constant(int v, int measured, int imaginary, float* value, int step, float) {
  const FVAR* f = vars_record(v);
  if (!f || f->type != CONSTANT) return 0;
  const FVIN* info = assign_fvar_info_ptr(v, measured, imaginary);
  // Constants without per-step values keep what add_constant put in *value, as do steps outside
  // the list below.
  if (!info || !(info->vf_flags & VF_PER_STEP)) return 0;
  if (is_time_constant(f)) {
    *value = time_constant_value(v);
    return 0;
  }
  // Constants are not blended between steps: the whole step's value holds.
  const FLIS* l = info->vc_lis;
  if (l && l->a && step >= 0 && step < l->n) *value = l->a[step];
  return 0;
}

int readzomp_constant(int v, float* value) {
  const FVAR* f = vars_record(v);
  // The time constant is the one value obtainable without format knowledge; other constants keep
  // the value passed in.
  if (f && f->type == CONSTANT && is_time_constant(f)) *value = time_constant_value(v);
  return 0;
}
