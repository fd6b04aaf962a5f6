// "compute stream", "compute node from elem", "compute elem from node" and the comparative query
// "compute comp query", with their re-evaluation rows (kinds 14, 54, 55, 76).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "calc/calccmd.h"
#include "calc/compquery.h"
#include "calc/stream.h"
#include "model/convert.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "query/compq.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/peers.h"
#include "server/server.h"

namespace {

constexpr int W7 = 0, W8 = 1, W10 = 3;  // src words
constexpr int KIND_STREAM = 14;
constexpr int KIND_ELEM_FROM_NODE = 54;
constexpr int KIND_NODE_FROM_ELEM = 55;
constexpr int KIND_COMP_QUERY = 76;
constexpr int MEASURED_KIND = 12;         // measured particles never take derived variables
constexpr int COMPQ_TIMES_MAX = 1 << 20;  // time values of one request, far above any case
constexpr const char* COMPVAL_SRC = "compval";

int slot_of(const PART* p) { return p ? find_part(p->gui_part_num) : -1; }

// ---- "compute stream" ----

CALC_COMMAND stream_command() {
  CALC_COMMAND c{"compute_stream", KIND_STREAM, NCLASS_SCALAR, {CI_REQUIRED, CI_LOOSE, CI_NONE, CI_NONE}, true,
                 false, true, nullptr,
                 [](const CALC_INPUTS& in, int v, PART* p) { pf_stream(in.var[0], in.var[1], v, p, in.fconst); },
                 [](NCV_DEF* d, const CALC_INPUTS& in) {
                   d->src[W10] = in.var[0];
                   d->src[W7] = in.var[1];
                   d->fparm[0] = in.fconst;
                 }};
  return c;
}
const CALC_COMMAND Stream = stream_command();

// ---- Location conversions ----

int source_class(const CALC_INPUTS& in) {
  const FVAR* f = in.var[0] >= 1 ? vars_record(in.var[0]) : nullptr;
  if (f && f->type == VECTOR) return NCLASS_VECTOR;
  if (f && f->type == TENSOR) return NCLASS_TENSOR;
  return NCLASS_SCALAR;
}

// A source must sit at the one location the conversion reads: per case and per element-node
// sources have nothing the workers can average.
template <int From>
bool check_source_at(CALC_INPUTS& in, int) {
  const FVAR* f = in.var[0] >= 1 ? vars_record(in.var[0]) : nullptr;
  return f && static_cast<int>(f->vref) == From &&
         (f->type == SCALAR || f->type == VECTOR || f->type == TENSOR);
}

template <int To>
void setup_at(const CALC_INPUTS&, FVAR* r) {
  r->vref = static_cast<uint32_t>(To) & 0xFu;
}

void read_source(CALC_INPUTS& in) { ccrint(Isockt, 1, &in.var[0]); }
void store_source(NCV_DEF* d, const CALC_INPUTS& in) { d->src[W10] = in.var[0]; }

template <int From, int To>
CALC_COMMAND conversion(const char* func, int kind, void (*work)(const CALC_INPUTS&, int, PART*)) {
  CALC_COMMAND c{func, kind, NCLASS_SCALAR, {CI_REQUIRED, CI_NONE, CI_NONE, CI_NONE}, false, false, false, nullptr,
                 work, store_source, read_source};
  c.class_of = source_class;
  c.check = check_source_at<From>;
  c.setup = setup_at<To>;
  c.target_first = true;
  return c;
}

const CALC_COMMAND NodeFromElem = conversion<PER_ELEM, PER_NODE>(
    "compute_node_from_elem", KIND_NODE_FROM_ELEM,
    [](const CALC_INPUTS& in, int v, PART* p) { pvar_nodal_from_elems_values(slot_of(p), in.var[0], v); });
const CALC_COMMAND ElemFromNode = conversion<PER_NODE, PER_ELEM>(
    "compute_elem_from_node", KIND_ELEM_FROM_NODE,
    [](const CALC_INPUTS& in, int v, PART* p) { pvar_elems_from_nodes_values(slot_of(p), v, in.var[0]); });

// ---- Re-evaluation rows ----

int stream_row(int v, NCV_DEF* d, int) {
  const int vel = d->src[W10], den = d->src[W7];
  // A density that names no variable in use and active leaves the constant in its place.
  const int optional = calc_in_use_and_active(den) ? den : -1;
  return ncv_for_each_part(v, d, {vel}, {optional}, false, false, [&](int slot) {
    return pf_stream(vel, optional, v, Parts[slot], d->fparm[0]);
  });
}

int node_from_elem_row(int v, NCV_DEF* d, int) {
  const int s = d->src[W10];
  return ncv_for_each_part(v, d, {s}, {}, false, false,
                           [&](int slot) { return pvar_nodal_from_elems_values(slot, s, v); });
}

int elem_from_node_row(int v, NCV_DEF* d, int) {
  const int s = d->src[W10];
  return ncv_for_each_part(v, d, {s}, {}, false, false,
                           [&](int slot) { return pvar_elems_from_nodes_values(slot, v, s); });
}

int comp_query_row(int v, NCV_DEF* d, int) {
  if (v < 1 || !vars_record(v)) return 0;
  return compq_sample_parts(v, d->src[W7], d->src[W8], d->npart, d->part_ids);
}

const NcvRowRegistrar stream_rows[] = {
    {KIND_STREAM, NCLASS_SCALAR, {stream_row, nullptr}},
    {KIND_ELEM_FROM_NODE, NCLASS_SCALAR, {elem_from_node_row, nullptr}},
    {KIND_ELEM_FROM_NODE, NCLASS_VECTOR, {elem_from_node_row, nullptr}},
    {KIND_ELEM_FROM_NODE, NCLASS_TENSOR, {elem_from_node_row, nullptr}},
    {KIND_NODE_FROM_ELEM, NCLASS_SCALAR, {node_from_elem_row, nullptr}},
    {KIND_NODE_FROM_ELEM, NCLASS_VECTOR, {node_from_elem_row, nullptr}},
    {KIND_NODE_FROM_ELEM, NCLASS_TENSOR, {node_from_elem_row, nullptr}},
    {KIND_COMP_QUERY, NCLASS_SCALAR, {comp_query_row, nullptr}},
    {KIND_COMP_QUERY, NCLASS_VECTOR, {comp_query_row, nullptr}},
    {KIND_COMP_QUERY, NCLASS_TENSOR, {comp_query_row, nullptr}},
};

// The per-class counts of Vsum: all, active, companions; null for a type of no class.
struct ClassCounts {
  int32_t* count;
  int32_t* active;
  int32_t* companions;
};
bool counts_of(int type, ClassCounts* k) {
  switch (type) {
    case SCALAR: *k = {&Vsum.numextsca, &Vsum.numactsca, &Vsum.numcmpsca}; return true;
    case VECTOR: *k = {&Vsum.numextvec, &Vsum.numactvec, &Vsum.numcmpvec}; return true;
    case TENSOR: *k = {&Vsum.numextten, &Vsum.numactten, &Vsum.numcmpten}; return true;
    default: return false;
  }
}

}  // namespace

int compq_position(int index, int first, int last) {
  if (first == last) return 3;
  if (index == first) return 1;
  if (index == last) return 2;
  return 0;
}

bool compq_link_usable(int link) { return link == -1 || peer_link(link) >= 0; }

int compq_sample_parts(int v, int other, int link, int n, const int* ids) {
  int first = -1, last = -1;
  auto slot_at = [&](int i) {
    const int id = ids[i];
    return valid_part_number(id) ? Part_cross[id] : -1;
  };
  for (int i = 0; ids && i < n; ++i)
    if (slot_at(i) >= 0 && Parts[slot_at(i)]) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) return 0;
  // A link that has closed since leaves no stale values behind.
  const bool can_sample = compq_link_usable(link);
  for (int i = first; i <= last; ++i) {
    const int s = slot_at(i);
    if (s < 0 || !Parts[s]) continue;
    const PVAR* pv = calc_storage(s, v);
    if (!pv || !pv->rn || !pv->rn->v) continue;  // no per-node storage to fill on this part
    if (can_sample)
      query_points_in_case(compq_position(i, first, last), other, v, Parts[s], link);
    else
      compq_undefined_from(Parts[s], v, 1);
  }
  return 1;
}

int compute_stream() { return run_calc_command(Stream); }
int compute_node_from_elem() { return run_calc_command(NodeFromElem); }
int compute_elem_from_node() { return run_calc_command(ElemFromNode); }

int comparative_query() {
  // Step 1: the part list.
  int n = 0;
  ccrint(Isockt, 1, &n);
  if (n < 0 || n > CALC_PART_LIST_MAX) {
    return ccsint(Isockt, -1);
  }
  int* ids = D1CALLOC(int, static_cast<size_t>(n > 0 ? n : 1), "comparative_query");
  if (!ids) return ccsint(Isockt, -1);
  ccsint(Isockt, 1);
  int count = 0;
  bool malformed = false;
  if (ccrinn(Isockt, 1, ids, n, &count) != 0) {
    malformed = true;
    count = 0;
  }
  cull_from_ext_plist(&count, ids, 1, MEASURED_KIND);
  // Step 2: the inputs, with the early end when no time values follow.
  int other = -1, rtype = 0, m = 0;
  ccrint(Isockt, 1, &other);
  ccrint(Isockt, 1, &rtype);
  ccrint(Isockt, 1, &m);
  if (m < 1) {
    free(ids);
    return 0;
  }
  float* times = m <= COMPQ_TIMES_MAX ? D1CALLOC(float, static_cast<size_t>(m), "comparative_query") : nullptr;
  if (!times) {
    free(ids);
    return ccsint(Isockt, -1);
  }
  ccsint(Isockt, 1);
  int got = 0;
  if (ccrfln(Isockt, 1, times, m, &got) != 0 || got != m) malformed = true;
  int link = -1;
  ccrint(Isockt, 1, &link);
  // Steps 3 and 4: the name and the target.
  int has_name = 0;
  ccrint(Isockt, 1, &has_name);
  char received[CALC_NAME_BUF] = "";
  char name[CALC_NAME_BUF] = "";
  if (has_name != 0) {
    if (ccrtext_checked(Isockt, received, CALC_NAME_BUF) != 0) malformed = true;
    strip_pre_post_chars(received, name, ' ');
  }
  name[VAR_NAME_LEN - 1] = '\0';
  int target = -1;
  ccrint(Isockt, 1, &target);
  auto refuse = [&]() {
    free(ids);
    free(times);
    return ccsint(Isockt, -1);
  };
  // A link that names no open peer, a type of no class or a target that is no variable of that
  // type are refused before anything is created.
  ClassCounts k{};
  const FVAR* tf = target >= 1 && target < NCV_VAR_ENTRIES ? vars_record(target) : nullptr;
  if (malformed || !compq_link_usable(link) || !counts_of(rtype, &k) ||
      (target != -1 && (!tf || !tf->used || tf->type != rtype))) {
    return refuse();
  }
  // Step 6: the result variable.
  int v = target;
  bool sample = false;
  if (target == -1) {
    v = vars_assign_unused(0, 0);
    if (v < 0) {
      return refuse();
    }
    if (v >= NCV_VAR_ENTRIES) {  // no definition entry for this slot
      vars_free_one(v);
      return refuse();
    }
    FVAR* f = Vars[v];
    f->type = rtype;
    f->used = 1;
    f->active = 1;
    f->origin = VORIG_COMPUTED;
    f->vref = static_cast<uint32_t>(PER_NODE);
    f->undef = 0;
    if (from_case_compose_var_tset(0, m, times, v) != 0) {
      cx_report_error("comparative_query", COMPVAL_SRC, __LINE__, "Composing variable time set", errno);
      return refuse();
    }
    ++*k.count;
    ++*k.active;
    sample = true;
  } else if (Vars[v]->origin == VORIG_COMPANION) {
    FVAR* f = Vars[v];
    f->origin = VORIG_COMPUTED;
    f->active = 1;
    --*k.companions;
    ++*k.count;
    ++*k.active;
    sample = true;
  }
  // Step 7: storage on every kept part.
  const int loc = static_cast<int>(Vars[v]->vref);
  for (int i = 0; i < count; ++i)
    if (inpvar_alloc(Part_cross[ids[i]], 0, v, loc, 0) == -1) {
      return refuse();
    }
  // Step 8: the order.
  check_phantom_part(v);
  add_variable_to_order(rtype, v);
  // Step 9: a new or turned variable is sampled at once.
  if (sample) compq_sample_parts(v, other, link, count, ids);
  // Step 10: the definition.
  NCV_DEF* def = How_NCV_var[v];
  if (def) {
    free(def->part_ids);
    def->part_ids = nullptr;
  } else {
    allocate_new_variable(v, rtype);
    def = How_NCV_var[v];
    if (!def) {
      return refuse();
    }
  }
  def->kind = KIND_COMP_QUERY;
  def->src[W7] = other;
  def->src[W8] = link;
  def->npart = count;
  def->part_ids = ids;
  snprintf(Vars[v]->name, VAR_NAME_LEN, "%s", name);
  free(times);
  return ccsint(Isockt, 1);
}
