/*
 * Sends variable values to the client, per node or per element, repeated to match the lines or
 * polygons of the drawn mode. A request is read from Isockt, its mode resolved, the values
 * counted, the shared scratch in TA grown to that count, and then counts and values go out. The
 * counting functions and the emitters must agree, because a count is sent before its values. One
 * template body serves scalars (C = 1) and vectors (C = 3). Variables, parts and passes take the
 * scratch in turn, so each block must be sent before the next is filled.
 */
#include "results/valuedl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calc/compval.h"
#include "derived/feature.h"
#include "elements/border.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/varfile.h"
#include "results/geomdl.h"
#include "results/repmode.h"
#include "results/varlists.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"


namespace {

constexpr int BOX_NODE_VALUES = 9;    // 8 corners and the unused entry 0
constexpr int BOX_ELEM_VALUES = 12;   // one per box edge

bool has_part(int slot) { return slot >= 0 && slot < MAXPART1 && Parts[slot]; }
// A count without its connectivity array gives 0, as does a negative one, so counting and emitting
// skip the same types.
int rows_of(int32_t count, int32_t** rows) { return count > 0 && rows ? count : 0; }
bool full_drawn(int drawn) { return drawn != REP_BORDER && drawn != REP_FEATURE && drawn != REP_BOX; }
bool nsided_case(const PART* p) { return Do_nsided && p->nsided_on; }

// Writes values of C floats into a scratch block, never past its capacity.
template <int C>
struct Emit {
  float* out;
  int64_t cap;  // values
  int64_t pos;
  // Null v writes zeros: an element or node without a value still takes its place, and those after
  // it stay aligned. pos stops at cap.
  void put(const float* v, int times) {
    for (int k = 0; k < times && pos < cap; ++k, ++pos) {
      float* o = out + pos * C;
      if (v)
        for (int j = 0; j < C; ++j) o[j] = v[j];
      else
        for (int j = 0; j < C; ++j) o[j] = 0.0f;
    }
  }
};

// Null for a type out of range, a type without values or an element outside 0 to ne[t] - 1.
// Emit::put turns that null into zeros.
const float* elem_value(const PVEL* el, const PART* p, int t, int e) {
  if (!el || t < 0 || t >= DEFINED_TYPES || !el->e[t] || e < 0 || e >= p->ne[t]) return nullptr;
  return el->e[t][e];
}

template <int C>
struct CellVisit {
  Emit<C>* emit;
  const PVEL* el;
  const PART* p;
  // Callback of for_each_drawn_cell. ctx is the CellVisit set up by emit_elem_values, and the
  // cell's value is repeated once per polygon drawn.
  static void visit(void* ctx, int t, int e, int polys) {
    auto* c = static_cast<CellVisit*>(ctx);
    c->emit->put(elem_value(c->el, c->p, t, e), polys);
  }
};

// Per-element values of a part in a drawn mode. `list` gives the list downloads' sequence
// (points first, structured cells as drawn); otherwise that of "load results" (no points,
// every structured cell its type's polygon count).
template <int C>
void emit_elem_values(int slot, int drawn, const PVEL* el, Emit<C>& emit, bool list) {
  const PART* p = Parts[slot];
  if (drawn == REP_BOX) {
    emit.put(nullptr, BOX_ELEM_VALUES);
    return;
  }
  if (drawn == REP_BORDER || drawn == REP_FEATURE) {
    const bool border = drawn == REP_BORDER;
    if ((border ? p->nbord_nodes : p->nfeat_nodes) <= 0) return;
    // k runs on across the types, because the border map is indexed by one running number: after 4
    // elements of the first type, element 0 of the next has k = 4.
    int k = 0;
    for (int t = Bar02; t <= (border ? Qua08 : Bar03); ++t) {
      int n = border ? rows_of(p->nbord[t], p->ele_con_border[t]) : rows_of(p->nfeat[t], p->ele_con_feature[t]);
      for (int e = 0; e < n; ++e, ++k) {
        // Without parent arrays both stay -1, which elem_value rejects, so the element gets zeros.
        int pt = -1, pe = -1;
        if (border && p->elem_border_parent_elem && p->elem_border_parent_eltyp) unpack_elem_border_map(p, k, &pt, &pe);
        // Feature parents are numbered with the point elements first.
        if (!border && p->elem_feature_parent_elem && p->elem_feature_parent_eltyp)
          unpack_elem_feature_map(p, feature_elem_number(p, t, e), &pt, &pe);
        // The value is the parent's, but the repeat count belongs to the type of the border or
        // feature element itself.
        emit.put(elem_value(el, p, pt, pe), Elecount[t]);
      }
    }
    return;
  }
  if (part_mode_nodes(p, REP_FULL) == 0) return;
  // Here the number of polygons depends on the single cell, so the walker that knows the drawn
  // cells supplies it.
  if (nsided_case(p) || (p->structure != 0 && list)) {
    CellVisit<C> cv{&emit, el, p};
    for_each_drawn_cell(slot, &CellVisit<C>::visit, &cv);
    return;
  }
  if (p->structure != 0) {
    const int ct = p->cell_type;
    // Other cell types emit nothing; elem_value_count gives 0 for the same ones.
    if (ct != Bar02 && ct != Qua04 && ct != Hex08) return;
    for (int e = 0; e < p->ne[ct]; ++e) emit.put(elem_value(el, p, ct, e), Elecount[ct]);
    return;
  }
  for (int t = list ? Point : Bar02; t <= End3D; ++t) {
    const int n = rows_of(p->ne[t], p->ele_con[t]);
    // A point is one value, whatever Elecount holds for its type.
    const int times = t == Point ? 1 : Elecount[t];
    for (int e = 0; e < n; ++e) emit.put(elem_value(el, p, t, e), times);
  }
}

// How many values emit_elem_values gives; -1 past the int range.
int64_t elem_value_count(int slot, int drawn, bool list) {
  const PART* p = Parts[slot];
  GEOM_COUNTS g = part_geom_counts(slot, drawn);
  int64_t n = g.polys;
  // g.polys needs correcting in two full-drawn cases. "load results" counts every structured cell,
  // and a list stream adds the points: 60 polygons and 10 points give 70. A change here needs the
  // same change in emit_elem_values.
  if (full_drawn(drawn) && !nsided_case(p) && g.nodes > 0) {
    if (p->structure != 0 && !list) {
      const int ct = p->cell_type;
      n = ct == Bar02 || ct == Qua04 || ct == Hex08 ? static_cast<int64_t>(std::max(p->ne[ct], 0)) * Elecount[ct] : 0;
    } else if (p->structure == 0 && list) {
      n += rows_of(p->ne[Point], p->ele_con[Point]);
    }
  }
  return n > INT_MAX ? -1 : n;
}

// Per-node values of a drawn mode: representation nodes + 1 entries (9 for the box).
int64_t node_value_count(const PART* p, int drawn) {
  if (drawn == REP_BOX) return BOX_NODE_VALUES;
  int64_t n = part_mode_nodes(p, drawn);
  // A mode without nodes gives 0, not the 1 that the unused entry 0 would make.
  return n > 0 ? n + 1 : 0;
}

template <int C>
void fill_node_values(const PART* p, int drawn, const float* src, Emit<C>& emit, int64_t count) {
  emit.put(nullptr, 1);
  if (drawn == REP_BOX || !src) {
    // The box corners belong to no node, so they are sent as zeros, as is a part without values.
    emit.put(nullptr, static_cast<int>(count - 1));
    return;
  }
  const int32_t* map = drawn == REP_BORDER ? p->border_map : drawn == REP_FEATURE ? p->feature_map : nullptr;
  for (int64_t i = 1; i < count; ++i) {
    // Border and feature nodes are renumbered. With border_map[3] = 57, entry 3 takes the value of
    // node 57, which for vectors starts at float 171 of src.
    int node = map ? map[i] : static_cast<int>(i);
    emit.put(node >= 1 && node <= p->nnode ? src + static_cast<int64_t>(node) * C : nullptr, 1);
  }
}

template <int C>
float* scratch() {
  if constexpr (C == 1) return TA.sclr.p;
  else return TA.vctr.p ? &TA.vctr.p[0][0] : nullptr;
}
template <int C>
int64_t scratch_cap() {
  // Counted in values of C floats, the same unit as Emit::cap.
  return C == 1 ? TA.sclr.n : TA.vctr.n;
}
template <int C>
int grow_scratch(int64_t n, int zero) {
  // 1 means success, so a request for nothing succeeds without touching the scratch.
  if (n <= 0) return 1;
  if (n > INT_MAX) {
    Cx_err = CXE_MAXDIM;
    return -1;
  }
  return temp_alloc(C == 1 ? T_SCLR : T_VCTR, static_cast<int>(n), 0, zero);
}

template <int C>
bool send_values(int link, const float* values, int n) {
  if constexpr (C == 1) return send_floats(link, values, n);
  else return ccsnvec(link, values, n) == 0;
}

// The index is checked against Vsum.alloc before va is read.
const PVAR* part_var(const PART* p, int v) { return p->va && v >= 0 && v < Vsum.alloc ? p->va[v] : nullptr; }

// On entry *count is the position in the scratch where writing starts, on return the position
// after the last value, so successive calls append. The scratch must have been grown beforehand:
// values past its capacity are dropped. Returns 1, or -1 without a part, a count or the variable
// on the part.
template <int C>
int load_up_per_elem(int slot, int mode, int v, int* count, int imaginary) {
  if (!has_part(slot) || !count) return -1;
  const PVAR* pv = part_var(Parts[slot], v);
  if (!pv) return -1;
  Emit<C> emit{scratch<C>(), scratch<C>() ? scratch_cap<C>() : 0, *count};
  emit_elem_values<C>(slot, drawn_rep_mode(mode), imaginary ? pv->ie : pv->re, emit, true);
  *count = static_cast<int>(emit.pos);
  return 1;
}

// ---- "load results" ---------------------------------------------------------------------------

const char* alloc_detail(int type, int drawn, bool per_node) {
  // Static, so the returned text holds only until the next call.
  static char text[80];
  const char* what = drawn == REP_BORDER    ? "border part"
                     : drawn == REP_FEATURE ? "feature part"
                     : drawn == REP_BOX     ? "bounding box part"
                                            : "normal part";
  snprintf(text, sizeof text, "Allocating %s per %s for %s", type == SCALAR ? "T_SCLR" : "T_VCTR",
           per_node ? "node" : "elem", what);
  return text;
}

// Variables of a part that fails this test are left out of the announced number altogether, rather
// than sent with a count of 0.
bool carries_values(const PART* p, int drawn) {
  switch (drawn) {
    case REP_BORDER: return p->nbord_nodes >= 1;
    case REP_FEATURE: return p->nfeat_nodes >= 1;
    case REP_BOX: return true;
    default: return p->structure != 0 ? p->nshown >= 1 && p->nnode >= 1 : p->nnode >= 1;
  }
}

// Sends the number of selected variables, then for each its number, value count, complex flag and
// values. A complex variable sends two blocks of that same count, real before imaginary.
template <int C>
void send_result_kind(int link, int slot, int drawn) {
  const int type = C == 1 ? SCALAR : VECTOR;
  const PART* p = Parts[slot];
  std::vector<int> sel;
  bool any_node = false, any_elem = false;
  for (int v = 1; v <= Vsum.highest; ++v) {
    int loc = -1;
    // The later use of Vars[v] and p->va[v] without a null check rests on this test.
    if (!var_and_pvar_exists(p, v, &loc)) continue;
    const FVAR* f = Vars[v];
    if (f->type != type || !f->active || !carries_values(p, drawn)) continue;
    sel.push_back(v);
    (loc == PER_NODE ? any_node : any_elem) = true;
  }
  // Both counts depend on the part and mode alone, so they are worked out once for all variables
  // of this kind.
  const int64_t nodes = node_value_count(p, drawn);
  const int64_t elems = sel.empty() ? 0 : elem_value_count(slot, drawn, false);
  // The scratch is had before the count goes out, so the client never waits for values that
  // cannot come: a failure sends the count 0.
  if (!sel.empty()) {
    bool node_ok = !any_node || full_drawn(drawn) || grow_scratch<C>(nodes, 0) == 1;
    // Elements are tried only after the nodes succeeded, and a count of -1 fails here without an
    // allocation.
    bool elem_ok = node_ok && (!any_elem || (elems >= 0 && grow_scratch<C>(elems, 0) == 1));
    if (!node_ok || !elem_ok) {
      if (Cx_err == CXE_NONE) Cx_err = CXE_MAXDIM;
      CX_ERROR("result_download", alloc_detail(type, drawn, !node_ok));
      sel.clear();
    }
  }
  ccsint(link, static_cast<int>(sel.size()));
  for (int v : sel) {
    const PVAR* pv = p->va[v];
    const bool per_node = Vars[v]->vref == PER_NODE;
    const int cpx = complex_var(v);
    ccsint(link, v);
    const int count = static_cast<int>(per_node ? nodes : elems);
    ccsint(link, count);
    ccsint(link, cpx);
    for (int pass = 0; pass < (cpx ? 2 : 1); ++pass) {
      const PVNO* no = pass ? pv->in : pv->rn;
      const float* values = nullptr;
      if (per_node && full_drawn(drawn) && no && no->v) {
        values = no->v;  // the part's own array, entries 0 to nnode
      } else {
        Emit<C> emit{scratch<C>(), scratch_cap<C>(), 0};
        if (per_node)
          fill_node_values<C>(p, drawn, no ? no->v : nullptr, emit, nodes);
        else
          emit_elem_values<C>(slot, drawn, pass ? pv->ie : pv->re, emit, false);
        // The count has already gone out, so a stream that ends short is filled up with zeros.
        emit.put(nullptr, static_cast<int>(count - emit.pos));
        values = scratch<C>();
      }
      send_values<C>(link, values, count);
    }
  }
}

// ---- "load scalar parts", "load vector parts" ------------------------------------------------

struct ListEntry {
  int slot = -1;
  // Stays -1 when no values follow for this part; the entry still goes out in the arrays.
  int var = -1;
  int mode = 0;
  int count = 0;
  int undef = 0;
  int defined = 1;
};

bool points_only(const PART* p) {
  if (p->ne[Point] <= 0) return false;
  for (int t = Bar02; t <= End3D; ++t)
    if (p->ne[t] > 0) return false;
  return true;
}

// A contiguous block of one-polygon element values the part's stream takes as it stands.
template <int C>
const float* direct_elem_block(const PART* p, const PVEL* el, int drawn, int count) {
  // The block can be sent uncopied only if the emitter would give each value once and in storage
  // order. That excludes border, feature and box modes, structured parts and drawn n-sided
  // elements.
  if (!full_drawn(drawn) || p->structure != 0 || nsided_case(p) || !el) return nullptr;
  int only = -1;
  for (int t = Point; t <= End3D; ++t) {
    if (rows_of(p->ne[t], p->ele_con[t]) == 0) continue;
    // A second type with elements lies in rows of its own, so there is no single block.
    if (only >= 0) return nullptr;
    only = t;
  }
  // Elements drawn as several polygons need their value repeated, which the stored array does not
  // do.
  if (only < 0 || (only != Point && Elecount[only] != 1) || p->ne[only] != count || !el->e[only]) return nullptr;
  float** rows = el->e[only];
  const int n = p->ne[only];
  // For 5 vectors, row 1 must start 3 floats and row 4 12 floats after row 0.
  if (n > 1 && (rows[1] - rows[0] != C || rows[n - 1] - rows[0] != static_cast<int64_t>(n - 1) * C)) return nullptr;
  return rows[0];
}

// Receives the part count, part numbers, modes and variable, then answers with five arrays, the
// complex flag and the values part by part. A count of 0 or less ends the exchange with no reply.
template <int C>
int download_parts(const char* fn) {
  const int type = C == 1 ? SCALAR : VECTOR;
  const int link = Isockt;
  int n = 0;
  if (ccrint(link, 1, &n) != 0) return -1;
  if (n <= 0) return 0;
  const bool in_range = n <= VALUE_DL_MAX_PARTS;
  std::vector<int> numbers, modes;
  if (!recv_int_list(link, numbers, in_range ? static_cast<size_t>(n) : 0) ||
      !recv_int_list(link, modes, in_range ? static_cast<size_t>(n) : 0))
    return -1;
  int v = -1;
  if (ccrint(link, 1, &v) != 0) return -1;
  // Refused only after the whole request has been received; the reply then keeps its form, with n
  // = 0 and empty arrays.
  if (!in_range) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%d parts asked for, at most %d", n, VALUE_DL_MAX_PARTS);
    CX_FAIL(CXE_MAXDIM, fn, Cx_err_msg);
    n = 0;
  }
  // From here both lists have exactly n entries, so the loops below index them unchecked.
  numbers.resize(static_cast<size_t>(n), -1);
  modes.resize(static_cast<size_t>(n), 0);
  const FVAR* f = vars_record(v);
  const bool held = v >= 1 && f && f->used && f->type == type;
  const int cpx = held ? complex_var(v) : 0;

  std::vector<ListEntry> e(static_cast<size_t>(n));
  int64_t most = 0;
  for (int i = 0; i < n; ++i) {
    ListEntry& r = e[static_cast<size_t>(i)];
    r.mode = modes[static_cast<size_t>(i)];
    const int client = numbers[static_cast<size_t>(i)];
    const int slot = valid_part_number(client) ? find_part(client) : -1;
    int loc = -1;
    // Leaving early keeps the entry's defaults, var -1 and count 0, with the mode as asked.
    if (!held || !has_part(slot) || !var_and_pvar_exists(Parts[slot], v, &loc)) continue;
    const PART* p = Parts[slot];
    // An unmeasured part made of points alone is drawn full for every request, even a box. The
    // resolved mode, not the requested one, is what the client gets back.
    r.mode = points_only(p) && p->part_kind != MEASURED_PART_KIND ? REP_FULL : resolve_part_rep_mode(slot, r.mode);
    get_pvar_def_flags(slot, v, &r.undef, &r.defined);
    // The flags are already stored, so the client learns that the variable is undefined although
    // no values follow.
    if (r.defined == 0) continue;
    const int drawn = drawn_rep_mode(r.mode);
    int64_t count = loc == PER_NODE ? node_value_count(p, drawn) : elem_value_count(slot, drawn, true);
    if (loc == PER_NODE && count == 1) count = 0;  // a representation without nodes
    // A count past the int range leaves var at -1, so the part is sent without values.
    if (count < 0) continue;
    r.slot = slot;
    r.var = v;
    r.count = static_cast<int>(count);
    // The largest count sizes the scratch once; the parts then use it one after another.
    most = std::max<int64_t>(most, count);
  }
  // The scratch is had before the arrays go out; without it no part carries values.
  if (most > 0 && grow_scratch<C>(most, 1) != 1) {
    CX_ERROR(fn, C == 1 ? "Allocating T_SCLR" : "Allocating T_VCTR");
    for (ListEntry& r : e) {
      r.var = -1;
      r.count = 0;
    }
  }
  // The five arrays and the flag; on a link of this machine's byte order in one write, since
  // small writes ahead of bulk data can leave a TCP link waiting on a delayed acknowledgement.
  const bool native = link >= 0 && link < Sockt_cnt && Sockt_tbl[link].same_order;
  std::vector<int> column(static_cast<size_t>(n)), gathered;
  // The order of these fields is the order in which the arrays are sent.
  for (int ListEntry::* field : {&ListEntry::var, &ListEntry::mode, &ListEntry::count, &ListEntry::undef,
                                 &ListEntry::defined}) {
    for (int i = 0; i < n; ++i) column[static_cast<size_t>(i)] = e[static_cast<size_t>(i)].*field;
    if (!native) {
      ccsinn(link, column.data(), n);
      continue;
    }
    // Each array is led by its length. For n = 2 the block is five times 3 ints plus the flag, 16
    // ints or 64 bytes.
    gathered.push_back(n);
    gathered.insert(gathered.end(), column.begin(), column.end());
  }
  if (native) {
    gathered.push_back(cpx);
    if (SendData(link, gathered.data(), static_cast<int64_t>(gathered.size()) * 4) != 0) return -1;
  } else {
    ccsint(link, cpx);
  }

  for (const ListEntry& r : e) {
    // The same var and count went out in the arrays, so the client can tell which parts are
    // skipped.
    if (r.var == -1 || r.count == 0) continue;
    const PART* p = Parts[r.slot];
    const PVAR* pv = p->va[v];
    const int drawn = drawn_rep_mode(r.mode);
    const bool per_node = f->vref == PER_NODE;
    for (int pass = 0; pass < (cpx ? 2 : 1); ++pass) {
      const float* values = nullptr;
      if (per_node) {
        const PVNO* no = pass ? pv->in : pv->rn;
        if (full_drawn(drawn) && no && no->v) {
          // Entry 0 is included, so the array fits the count of nodes + 1.
          values = no->v;
        } else {
          Emit<C> emit{scratch<C>(), scratch_cap<C>(), 0};
          fill_node_values<C>(p, drawn, no ? no->v : nullptr, emit, r.count);
          values = scratch<C>();
        }
      } else {
        const PVEL* el = pass ? pv->ie : pv->re;
        // Tried first to avoid a copy; null falls back to the scratch.
        values = direct_elem_block<C>(p, el, drawn, r.count);
        if (!values) {
          Emit<C> emit{scratch<C>(), scratch_cap<C>(), 0};
          emit_elem_values<C>(r.slot, drawn, el, emit, true);
          emit.put(nullptr, static_cast<int>(r.count - emit.pos));
          values = scratch<C>();
        }
      }
      if (!send_values<C>(link, values, r.count)) return -1;
    }
  }
  return 0;
}

}  // namespace

int load_up_scalar_per_elem(int slot, int mode, int v, int* count, int imaginary) {
  return load_up_per_elem<1>(slot, mode, v, count, imaginary);
}
int load_up_vector_per_elem(int slot, int mode, int v, int* count, int imaginary) {
  return load_up_per_elem<3>(slot, mode, v, count, imaginary);
}

int result_download() {
  const int link = Isockt;
  int client = -1;
  if (ccrint(link, 1, &client) != 0) return -1;
  const int slot = valid_part_number(client) ? find_part(client) : -1;
  if (!has_part(slot)) return ccsint(link, 0);
  // This answer goes out before the mode is read, and the order of the exchange depends on it.
  ccsint(link, 1);
  int mode = 0;
  if (ccrint(link, 1, &mode) != 0) return -1;
  // Tested on the mode as asked: resolving turns it into REP_FULL for a measured part, and
  // drawn_rep_mode does so for the others, after which values would be sent.
  if (mode == REP_FULL_NO_VALUES) return 0;
  const int drawn = drawn_rep_mode(resolve_part_rep_mode(slot, mode));
  // Scalars go before vectors, each kind led by its own number of variables.
  send_result_kind<1>(link, slot, drawn);
  send_result_kind<3>(link, slot, drawn);
  return 0;
}

int download_scalar_parts() { return download_parts<1>("download_scalar_parts"); }
int download_vector_parts() { return download_parts<3>("download_vector_parts"); }

// Replies with 1 and the value, or with a lone 0 when there is no such constant.
int download_1_constant() {
  const int link = Isockt;
  int v = -1;
  if (ccrint(link, 1, &v) != 0) return -1;
  FVAR* f = vars_record(v);
  if (v < 1 || !f || !f->used || f->type != CONSTANT) return ccsint(link, 0);
  // A computed constant takes its value from its How_NCV_var entry, others from the file
  // information. The index is checked against NCV_VAR_ENTRIES first.
  if (f->origin == VORIG_COMPUTED) {
    const NCV_DEF* d = v < NCV_VAR_ENTRIES ? How_NCV_var[v] : nullptr;
    if (!d) return ccsint(link, 0);
    ccsint(link, 1);
    return ccsflt(link, d->const_value);
  }
  const FVIN* info = assign_fvar_info_ptr(v, 0, 0);
  if (!info) return ccsint(link, 0);
  // The value the file information holds is sent also when the read reported an error.
  if (!f->active) add_constant(v, 0, 0, 1);
  ccsint(link, 1);
  return ccsflt(link, info->vc_val);
}
