// Development seam split: counting and splitting passes over the parent's elements, the bar,
// triangle and n-sided choppers, cut points, seam twins and pole copies.
#include "derived/devclip.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clip/sever.h"
#include "iso/isolut.h"
#include "iso/isotmp.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/hash.h"
#include "server/server.h"
#include "server/tempmem.h"

DEV_NODE_LIST New_nodes, Dup_nodes, Dup_corres_nodes, Polar_nodes, Polar_corres_nodes;
DEV_SPLIT_COUNTS Dev_split_counts;

namespace {

constexpr const char* REPORT_FILE = "devclip";
constexpr int CELL_ROOM = 8;      // nodes of a structured cell
constexpr int HASH_WORDS = 5;     // key, key2, upper copy, lower copy, next
constexpr int FIRST_LIST_ROOM = 16;  // entries a list starts with when it has to grow from empty

// Corner of a piece next to a pole: what the pole corner beside it is made of.
constexpr int BY_PARENT = 0;  // parent node off the seam: a pole copy with it as partner
constexpr int BY_UPPER = 1;   // upper cut copy or upper-side seam node: the pole itself
constexpr int BY_LOWER = 2;   // lower cut copy or twin: the pole's twin

struct Corner {
  int node;
  int by;
};

// The split in progress.
struct SplitState {
  int slot = -1;   // parent
  int dest = -1;   // new slot, -1 in the counting pass
  int var = 0;
  float* f = nullptr;  // seam scalar by node
  float level = 0.0f, tol = 0.0f;
  int* counter = nullptr;
  int elem_type = 0, elem = 0;  // parent element being split
  int* lused_dup = nullptr;
  int* pol1n = nullptr;
  int* pol1c = nullptr;
  int* pol2n = nullptr;
  int* pol2c = nullptr;
  int map_size = 0;  // entries of the used-node maps
};
SplitState S;
std::vector<uint8_t> Pole_flag;  // by parent node
std::vector<int> Classes;        // corner classes of the element in St
// Elements the counting pass kept whole (by position over the walked types), so that the
// splitting pass copies them without classifying them again.
std::vector<uint8_t> Kept_whole;
int Kept_slot = -1;  // the parent they describe

bool counting() { return S.dest < 0; }
DEV_SPLIT_COUNTS& C = Dev_split_counts;

PART* part_at(int slot) { return slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr; }

int fail(int code, const char* func, int line, const char* detail) {
  const int e = errno;
  if (code || Cx_err == 0) Cx_err = code ? code : CXE_MEMORY;
  cx_report_error(func, REPORT_FILE, line, detail, e);
  return Cx_err;
}

// Grows a list to hold at least `want` entries; a failed growth keeps the old list.
bool list_reserve(DEV_NODE_LIST& l, int want, const char* first_text, const char* grow_text) {
  if (want <= l.cap) return true;
  const bool fresh = l.v == nullptr;
  void* mem = fresh ? malloc(static_cast<size_t>(want) * sizeof(int32_t))
                    : realloc(l.v, static_cast<size_t>(want) * sizeof(int32_t));
  if (!mem) {
    const int e = errno;
    Cx_err = CXE_MEMORY;
    cx_report_error("alloc_dev_ndp_node_lists", REPORT_FILE, __LINE__, fresh ? D1CALLOC_FAILED : D1REALLOC_FAILED, e);
    cx_report_error("alloc_dev_ndp_node_lists", REPORT_FILE, __LINE__, fresh ? first_text : grow_text, e);
    return false;
  }
  l.v = static_cast<int32_t*>(mem);
  l.cap = want;
  return true;
}

struct ListNames {
  DEV_NODE_LIST* list;
  const char* first;
  const char* grow;
};
const ListNames Names[5] = {
    {&New_nodes, "Allocing (int*) New_nodes", "ReAllocing (int*) New_nodes"},
    {&Dup_nodes, "Allocing (int*) Dup_nodes", "ReAllocing (int*) Dup_nodes"},
    {&Dup_corres_nodes, "Allocing (int*) Dup_corres_nodes", "ReAllocing (int*) Dup_corres_nodes"},
    {&Polar_nodes, "Allocing (int*) Polar_nodes", "ReAllocing (int*) Polar_nodes"},
    {&Polar_corres_nodes, "Allocing (int*) Polar_corres_nodes", "ReAllocing (int*) Polar_corres_nodes"},
};

bool list_push(int which, int value) {
  const ListNames& ln = Names[which];
  DEV_NODE_LIST& l = *ln.list;
  if (l.n >= l.cap && !list_reserve(l, std::max(FIRST_LIST_ROOM, 2 * l.cap), ln.first, ln.grow)) return false;
  l.v[l.n++] = value;
  return true;
}

int alloc_dev_ndp_node_lists(int nnew, int ntwin, int npole) {
  const int want[5] = {nnew, ntwin, ntwin, npole, npole};
  for (int k = 0; k < 5; ++k) {
    Names[k].list->n = 0;
    if (!list_reserve(*Names[k].list, want[k], Names[k].first, Names[k].grow)) return Cx_err;
  }
  return 0;
}

int* used_map(int code, int size, const char* text) {
  if (temp_alloc(code, size, 0, 1) != 1) {
    fail(CXE_MEMORY, "alloc_dev_used_node_lists", __LINE__, text);
    return nullptr;
  }
  return static_cast<int*>(ta_pointer(code));
}

int alloc_dev_used_node_lists(int twin_size, int pole_size) {
  S.lused_dup = S.pol1n = S.pol1c = S.pol2n = S.pol2c = nullptr;
  S.map_size = 0;
  if (twin_size > 0) {
    S.lused_dup = used_map(T_INT1, twin_size + 1, "Allocing T_INT1 for (int*) Lused_dup");
    if (!S.lused_dup) return Cx_err;
  }
  if (pole_size > 0) {
    S.pol1n = used_map(T_INT2, pole_size + 1, "Allocing T_INT2 for (int*) Lused_pol1n");
    if (S.pol1n) S.pol1c = used_map(T_INT3, pole_size + 1, "Allocing T_INT3 for (int*) Lused_pol1c");
    if (S.pol1c) S.pol2n = used_map(T_INT4, pole_size + 1, "Allocing T_INT4 for (int*) Lused_pol2n");
    if (S.pol2n) S.pol2c = used_map(T_INT5, pole_size + 1, "Allocing T_INT5 for (int*) Lused_pol2c");
    if (!S.pol2c) return Cx_err;
  }
  S.map_size = std::max(twin_size, pole_size) + 1;
  return 0;
}

// ---- extra nodes ------------------------------------------------------------------------------

// Appends one Isonodes record and takes the next node number; 0 or the error code.
int new_extra_node(int a, int b, float fraction) {
  if (store_new_node(a, b, fraction) != 0) return Cx_err;
  ++*S.counter;
  return 0;
}

// The two copies of the cut point of edge (a, b): made once per split, shared across the edge.
int see_if_new_node_dev(int a, int b, int* c1, int* c2, bool make = true) {
  if (counting()) {
    *c1 = *c2 = 0;
    ++C.news;
    ++C.twins;
    C.extra += 2;
    return 0;
  }
  const int lo = std::min(a, b), hi = std::max(a, b);
  int v1 = *S.counter + 1, v2 = *S.counter + 2;
  const int32_t top = Hash_tables[0].top, entries = Hash_tables[0].entries;
  if (hash_for_devclip(lo, make ? 1 : 0, &v1, &v2, hi) == 1) {
    *c1 = v1;
    *c2 = v2;
    return 0;
  }
  if (!make) {
    *c1 = *c2 = 0;
    return 0;
  }
  if (Hash_tables[0].top == top && Hash_tables[0].entries == entries)
    return fail(CXE_MEMORY, "see_if_new_node_dev", __LINE__, "Allocating devclip hash table entry");
  float fraction = 0.0f;
  new_node_percentage(a, b, &fraction, S.slot, S.var, S.level);
  if (new_extra_node(a, b, fraction) != 0 || new_extra_node(a, b, fraction) != 0) return Cx_err;
  *c1 = *S.counter - 1;
  *c2 = *S.counter;
  if (!list_push(0, *c1) || !list_push(1, *c2) || !list_push(2, *c1)) return Cx_err;
  return 0;
}

// Seam mode of dup_at_orig: the twin of parent node n, made once per split.
int dup_at_orig(int n, int* out) {
  if (counting()) {
    *out = 0;
    ++C.twins;
    ++C.extra;
    return 0;
  }
  if (!S.lused_dup || n < 1 || n >= S.map_size)
    return fail(CXE_CONDITION, "dup_at_orig", __LINE__, "Seam node without a twin map");
  if (S.lused_dup[n] > 0) {
    *out = S.lused_dup[n];
    return 0;
  }
  if (new_extra_node(n, n, 0.0f) != 0) return Cx_err;
  *out = *S.counter;
  if (!list_push(1, *out) || !list_push(2, n)) return Cx_err;
  S.lused_dup[n] = *out;
  return 0;
}

// Pole mode of dup_at_orig: the copy of pole p that takes the angle of partner x.
int pole_copy(int x, int p, int* out) {
  if (counting()) {
    *out = 0;
    ++C.poles;
    ++C.extra;
    return 0;
  }
  if (!S.pol1n || x < 1 || x >= S.map_size)
    return fail(CXE_CONDITION, "dup_at_orig", __LINE__, "Pole corner without a copy map");
  if (S.pol2n[x] > 0 && S.pol2c[x] == p) {
    *out = S.pol2n[x];
    return 0;
  }
  if (S.pol1n[x] > 0 && S.pol1c[x] == p) {
    *out = S.pol1n[x];
    return 0;
  }
  if (new_extra_node(p, p, 0.0f) != 0) return Cx_err;
  *out = *S.counter;
  if (!list_push(3, *out) || !list_push(4, x)) return Cx_err;
  if (S.pol1n[x] == 0) {
    S.pol1n[x] = *out;
    S.pol1c[x] = p;
  } else {
    S.pol2n[x] = *out;
    S.pol2c[x] = p;
  }
  return 0;
}

// Records a pole corner and its partner unless the corner is recorded (the first partner stays).
int add_polar_pair(int node, int partner) {
  if (counting()) {
    ++C.poles;
    return 0;
  }
  for (int k = 0; k < Polar_nodes.n; ++k)
    if (Polar_nodes.v[k] == node) return 0;
  if (!list_push(3, node) || !list_push(4, partner)) return Cx_err;
  return 0;
}

// The pole corner that stands beside corner x of a piece round pole p.
int pole_corner(const Corner& x, int p, int* out) {
  if (x.by == BY_PARENT) return pole_copy(x.node, p, out);
  if (x.by == BY_UPPER) {
    *out = p;
    return add_polar_pair(p, x.node);
  }
  if (dup_at_orig(p, out) != 0) return Cx_err;
  return add_polar_pair(*out, x.node);
}

// ---- pieces -------------------------------------------------------------------------------------

// add_dev_piece: one row of the new part (keep: an element kept whole with its label).
void add_dev_piece(int type, int n, const int* nodes, int keep) {
  int& row = C.pieces[type];
  if (!counting()) add_elemental(S.slot, S.elem_type, S.elem, keep, S.dest, type, row, n, nodes);
  ++row;
}

// An n-sided piece; rows hold NSIDED_PIECE_NODES nodes, so a longer ring is fanned.
void add_nsided_piece(const std::vector<int>& ring, int keep) {
  const int m = static_cast<int>(ring.size());
  if (m < 3) return;
  const int pieces = fan_pieces(m);
  if (pieces == 1) return add_dev_piece(Nsided, m, ring.data(), keep);
  int nodes[NSIDED_PIECE_NODES];
  for (int k = 0; k < pieces; ++k) add_dev_piece(Nsided, nsided_fan_piece(ring.data(), m, k, nodes), nodes, keep);
}

void add_tria(int a, int b, int c) {
  const int n[3] = {a, b, c};
  add_dev_piece(Tri03, 3, n, 0);
}
void add_quad(int a, int b, int c, int d) {
  const int n[4] = {a, b, c, d};
  add_dev_piece(Qua04, 4, n, 0);
}
void add_bar(int a, int b) {
  const int n[2] = {a, b};
  add_dev_piece(Bar02, 2, n, 0);
}

int class_without_pole(int k) { return k == SEAM_POLE ? SEAM_ON : k; }

// bar_seam_case on one segment.
int bar_seam_case(int a, int ka, int b, int kb) {
  ka = class_without_pole(ka);
  kb = class_without_pole(kb);
  if (ka == SEAM_FAR || kb == SEAM_FAR) {
    add_bar(a, b);
    return 0;
  }
  if ((ka == SEAM_UPPER && kb == SEAM_LOWER) || (ka == SEAM_LOWER && kb == SEAM_UPPER)) {
    const int u = ka == SEAM_UPPER ? a : b, l = ka == SEAM_UPPER ? b : a;
    int c1, c2;
    if (see_if_new_node_dev(u, l, &c1, &c2) != 0) return Cx_err;
    add_bar(u, c1);
    add_bar(c2, l);
    return 0;
  }
  if ((ka == SEAM_LOWER && kb == SEAM_ON) || (ka == SEAM_ON && kb == SEAM_LOWER)) {
    int d;
    if (dup_at_orig(ka == SEAM_ON ? a : b, &d) != 0) return Cx_err;
    if (ka == SEAM_ON)
      add_bar(d, b);
    else
      add_bar(a, d);
    return 0;
  }
  if (ka == SEAM_ON && kb == SEAM_ON) {
    int da, db;
    if (dup_at_orig(a, &da) != 0 || dup_at_orig(b, &db) != 0) return Cx_err;
    add_bar(a, b);
    add_bar(da, db);
    return 0;
  }
  add_bar(a, b);
  return 0;
}

int chop_bar_dev(int type) {
  const int segs = type == Bar02 ? 1 : 2;
  for (int s = 0; s < segs; ++s)
    if (bar_seam_case(St[s], Classes[s], St[s + 1], Classes[s + 1]) != 0) return Cx_err;
  return 0;
}

// A pole-case quad: its corners in parent order from the first after the pole, then the pole
// corner for its last corner and the one for its first.
int pole_quad(const Corner& x0, const Corner& x1, int p) {
  int before, after;
  if (pole_corner(x1, p, &before) != 0 || pole_corner(x0, p, &after) != 0) return Cx_err;
  add_quad(x0.node, x1.node, before, after);
  return 0;
}

// tri_seam_case on triangle n[3] (parent order) with classes k[3].
int tri_seam_case(const int* n, const int* k) {
  int ip = -1;
  for (int i = 0; i < 3; ++i)
    if (k[i] == SEAM_POLE) ip = i;
  int cls[3];
  for (int i = 0; i < 3; ++i) cls[i] = i == ip ? SEAM_POLE : class_without_pole(k[i]);
  int U = 0, L = 0, O = 0, F = 0;
  for (int c : cls) {
    U += c == SEAM_UPPER;
    L += c == SEAM_LOWER;
    O += c == SEAM_ON || c == SEAM_POLE;
    F += c == SEAM_FAR;
  }
  if (ip < 0) {
    if (F == 0 && U == 1 && L == 1 && O == 1) {  // case 1
      int ih = 0;
      while (cls[ih] != SEAM_UPPER) ++ih;
      const int h = n[ih], a = n[(ih + 1) % 3], b = n[(ih + 2) % 3];
      const bool l_next = cls[(ih + 1) % 3] == SEAM_LOWER;
      const int l = l_next ? a : b, s = l_next ? b : a;
      int c1, c2, sd;
      if (see_if_new_node_dev(h, l, &c1, &c2) != 0 || dup_at_orig(s, &sd) != 0) return Cx_err;
      if (l_next) {
        add_tria(h, c1, s);
        add_tria(c2, l, sd);
      } else {
        add_tria(h, s, c1);
        add_tria(c2, sd, l);
      }
      return 0;
    }
    if (F == 0 && O == 0 && ((U == 1 && L == 2) || (U == 2 && L == 1))) {  // case 2
      const int alone = U == 1 ? SEAM_UPPER : SEAM_LOWER;
      int ix = 0;
      while (cls[ix] != alone) ++ix;
      const int x = n[ix], y = n[(ix + 1) % 3], z = n[(ix + 2) % 3];
      int c1, c2, d1, d2;
      if (see_if_new_node_dev(x, y, &c1, &c2) != 0 || see_if_new_node_dev(x, z, &d1, &d2) != 0) return Cx_err;
      if (alone == SEAM_UPPER) {
        add_tria(c1, d1, x);
        add_quad(y, z, d2, c2);
      } else {
        add_tria(c2, d2, x);
        add_quad(y, z, d1, c1);
      }
      return 0;
    }
    if (F == 0 && ((O == 2 && L == 1) || (O == 1 && U == 0 && L == 2))) {  // cases 3 and 4
      int m[3];
      for (int i = 0; i < 3; ++i) {
        m[i] = n[i];
        if (cls[i] == SEAM_ON && dup_at_orig(n[i], &m[i]) != 0) return Cx_err;
      }
      add_tria(m[0], m[1], m[2]);
      return 0;
    }
    add_tria(n[0], n[1], n[2]);  // case 0
    return 0;
  }
  const int p = n[ip], ia = (ip + 1) % 3, ib = (ip + 2) % 3;
  const int a = n[ia], b = n[ib], ka = cls[ia], kb = cls[ib];
  if ((ka == SEAM_UPPER && kb == SEAM_LOWER) || (ka == SEAM_LOWER && kb == SEAM_UPPER)) {  // case 5
    const int h = ka == SEAM_UPPER ? a : b, l = ka == SEAM_UPPER ? b : a;
    int c1, c2;
    if (see_if_new_node_dev(h, l, &c1, &c2) != 0) return Cx_err;
    if (ka == SEAM_UPPER) {  // (p, h, l)
      if (pole_quad({h, BY_PARENT}, {c1, BY_UPPER}, p) != 0) return Cx_err;
      return pole_quad({c2, BY_LOWER}, {l, BY_PARENT}, p);
    }
    if (pole_quad({c1, BY_UPPER}, {h, BY_PARENT}, p) != 0) return Cx_err;  // (p, l, h)
    return pole_quad({l, BY_PARENT}, {c2, BY_LOWER}, p);
  }
  const bool a_on = ka == SEAM_ON, b_on = kb == SEAM_ON;
  if (a_on != b_on) {
    const int other = a_on ? kb : ka;
    const int s = a_on ? a : b;
    if (other == SEAM_LOWER) {  // case 7
      int sd;
      if (dup_at_orig(s, &sd) != 0) return Cx_err;
      const Corner cs{sd, BY_LOWER};
      return a_on ? pole_quad(cs, {b, BY_PARENT}, p) : pole_quad({a, BY_PARENT}, cs, p);
    }
    if (other == SEAM_UPPER) {  // case 8
      const Corner cs{s, BY_UPPER};
      return a_on ? pole_quad(cs, {b, BY_PARENT}, p) : pole_quad({a, BY_PARENT}, cs, p);
    }
  }
  if (!a_on && !b_on) return pole_quad({a, BY_PARENT}, {b, BY_PARENT}, p);  // case 6
  // Both others on the seam, or one on it and one far: no pole case fits; kept as it is.
  add_tria(n[0], n[1], n[2]);
  return 0;
}

int chop_tri_dev(int type) {
  const int f = type - Tri03;
  for (int j = 0; j < Tricnt[f]; ++j) {
    int n[3], k[3];
    for (int i = 0; i < 3; ++i) {
      const int pos = Triord[(Trioff[f] + j) * 3 + i];
      n[i] = St[static_cast<size_t>(pos)];
      k[i] = Classes[static_cast<size_t>(pos)];
    }
    if (tri_seam_case(n, k) != 0) return Cx_err;
  }
  return 0;
}

// The walk of an n-sided ring (poles taken as seam corners): the lower and upper pieces, with
// the cut points bars and surface elements made, or made here when none did.
int split_old_nsided_elems_dev(int m, const SEAM_CORNERS& sc) {
  std::vector<int> lower, upper;
  const bool has_lower = sc.lower > 0, has_upper = sc.upper > 0;
  const float lo = S.level - S.tol, hi = S.level + S.tol;
  for (int i = 0; i < m; ++i) {
    const int c = St[static_cast<size_t>(i)], k = class_without_pole(Classes[static_cast<size_t>(i)]);
    if (k == SEAM_ON) {
      if (has_lower) {
        int d;
        if (dup_at_orig(c, &d) != 0) return Cx_err;
        lower.push_back(d);
      }
      if (has_upper) upper.push_back(c);
      continue;
    }
    (k == SEAM_LOWER ? lower : upper).push_back(c);
    const int next = St[static_cast<size_t>((i + 1) % m)];
    const float v0 = S.f[c], v1 = S.f[next];
    if (!((v0 < lo && v1 > hi) || (v0 > hi && v1 < lo))) continue;
    int c1 = 0, c2 = 0;
    if (!counting()) {
      if (see_if_new_node_dev(c, next, &c1, &c2, false) != 0) return Cx_err;
      if (c1 == 0) {
        char text[CX_ERR_MSG_LEN];
        snprintf(text, sizeof text, "New nsided node for edge (n0:%d,v0:%g)-(n1:%d,v1:%g)", c, v0, next, v1);
        cx_report_warning("split_old_nsided_elems_dev", REPORT_FILE, __LINE__, text);
      }
    }
    if (c1 == 0 && see_if_new_node_dev(c, next, &c1, &c2) != 0) return Cx_err;
    upper.push_back(c1);
    lower.push_back(c2);
  }
  add_nsided_piece(lower, 0);
  add_nsided_piece(upper, 0);
  return 0;
}

int chop_nsided_dev(int m, const SEAM_CORNERS& sc) {
  if (sc.far > 0) {  // only with a pole: no piece lies across the seam
    std::vector<int> ring(St.begin(), St.begin() + m);
    add_nsided_piece(ring, 1);
    return 0;
  }
  return split_old_nsided_elems_dev(m, sc);
}

// The class of one parent node by its seam value.
inline int node_class(const PART* p, const float* f, int node, float level, float tol) {
  if (node < 1 || node > p->nnode) return SEAM_FAR;
  const float v = f[node];
  if (node < static_cast<int>(Pole_flag.size()) && Pole_flag[static_cast<size_t>(node)]) return SEAM_POLE;
  if (std::fabs(v) > DEV_FAR_ANGLE) return SEAM_FAR;
  if (v < level - tol) return SEAM_LOWER;
  if (v <= level + tol) return SEAM_ON;
  return SEAM_UPPER;
}

// Counts of the corners of one element from their classes; seam corners get 0.0 in the field.
inline void count_corner(SEAM_CORNERS& sc, int i, int k, float* v) {
  switch (k) {
    case SEAM_FAR: ++sc.far; break;
    case SEAM_POLE: sc.last_pole = i + 1; ++sc.on; break;
    case SEAM_LOWER: ++sc.lower; break;
    case SEAM_ON: *v = 0.0f; ++sc.on; break;
    default: ++sc.upper; break;
  }
}

// Every parent node's class for a split, so that an element reads its corners' classes instead
// of classifying each corner of each element again. Grown only. The counting pass makes them
// and the splitting pass that follows it reads them, as it does the counting pass's whole
// elements.
std::vector<uint8_t> Node_class;
struct ClassKey {
  int slot = -1;  // the parent they describe, -1 none
  float level = 0.0f, tol = 0.0f;
};
ClassKey Node_class_key;

// The classes of a split when they cannot change within it: a seam node set to 0.0 must stay a
// seam node, which holds when the level band holds 0.
bool node_classes_fit(int slot, bool counting_pass, const PART* p, const float* f, float level, float tol) {
  ClassKey& key = Node_class_key;
  if (!(level - tol <= 0.0f && 0.0f <= level + tol)) {
    key.slot = -1;
    return false;
  }
  if (!counting_pass && key.slot == slot && key.level == level && key.tol == tol) {
    key.slot = -1;  // for this pass only
    return true;
  }
  const size_t want = static_cast<size_t>(p->nnode) + 1;
  if (Node_class.size() < want) Node_class.resize(want);
  Node_class[0] = SEAM_FAR;
  for (int i = 1; i <= p->nnode; ++i)
    Node_class[static_cast<size_t>(i)] = static_cast<uint8_t>(node_class(p, f, i, level, tol));
  key = counting_pass ? ClassKey{slot, level, tol} : ClassKey{};
  return true;
}

// An element whose corners hold no seam or pole node and that stays whole: its counts in *sc,
// true. False leaves it to classify_by_nodes.
inline bool plain_whole_by_nodes(int n, const PART* p, const int32_t* nodes, SEAM_CORNERS* sc) {
  unsigned seen = 0;
  int lower = 0, upper = 0;
  for (int i = 0; i < n; ++i) {
    const int node = nodes[i];
    const int k = node >= 1 && node <= p->nnode ? Node_class[static_cast<size_t>(node)] : SEAM_FAR;
    seen |= 1u << k;
    lower += k == SEAM_LOWER;
    upper += k == SEAM_UPPER;
  }
  if (seen & ((1u << SEAM_ON) | (1u << SEAM_POLE))) return false;
  if (lower != n && upper != n && !(seen & (1u << SEAM_FAR))) return false;
  sc->upper = upper;
  sc->lower = lower;
  sc->on = 0;
  sc->far = n - lower - upper;
  sc->last_pole = 0;
  return true;
}

// classify_seam_corners of the n corners at nodes from the node classes of the pass.
SEAM_CORNERS classify_by_nodes(int n, const PART* p, float* f, const int32_t* nodes, int* classes) {
  SEAM_CORNERS sc;
  for (int i = 0; i < n; ++i) {
    const int node = nodes[i];
    const int k = node >= 1 && node <= p->nnode ? Node_class[static_cast<size_t>(node)] : SEAM_FAR;
    classes[i] = k;
    count_corner(sc, i, k, k == SEAM_ON ? &f[node] : nullptr);
  }
  return sc;
}

}  // namespace

SEAM_CORNERS classify_seam_corners(int n, int parent_slot, int var, float level, float tol, int* classes) {
  SEAM_CORNERS sc;
  const PART* p = part_at(parent_slot);
  float* f = p && p->va && p->va[var] && p->va[var]->rn ? p->va[var]->rn->v : nullptr;
  if (!f) return sc;
  for (int i = 0; i < n; ++i) {
    const int node = St[static_cast<size_t>(i)];
    const int k = node_class(p, f, node, level, tol);
    classes[i] = k;
    count_corner(sc, i, k, k == SEAM_ON ? &f[node] : nullptr);
  }
  return sc;
}

int split_dev_seam(int parent_slot, int dest_slot, int* counter, int var, float level, float tol) {
  PART* p = part_at(parent_slot);
  if (!p || !p->va || !p->va[var] || !p->va[var]->rn || !p->va[var]->rn->v)
    return fail(CXE_CONDITION, "split_dev_seam", __LINE__, "Parent part without a seam scalar");
  S.slot = parent_slot;
  S.dest = dest_slot;
  S.var = var;
  S.f = p->va[var]->rn->v;
  S.level = level;
  S.tol = tol;
  S.counter = counter;
  const int types[7] = {Bar02, Bar03, Tri03, Tri06, Qua04, Qua08, Nsided};
  const int ntypes = Do_nsided_part ? 7 : 6;
  const bool structured = p->structure != 0;
  size_t widest = CELL_ROOM;
  if (!structured && Do_nsided_part && p->ele_con_cols[Nsided] > 0)
    widest = std::max<size_t>(widest, static_cast<size_t>(p->ele_con_cols[Nsided]));
  if (St.size() < widest) St.resize(widest);
  if (Classes.size() < widest) Classes.resize(widest);
  size_t total = 0;
  for (int ti = 0; ti < ntypes; ++ti) {
    const int t = types[ti];
    total += static_cast<size_t>(structured ? (t == p->cell_type ? p->ncells : 0) : (p->ele_con[t] ? p->ne[t] : 0));
  }
  const bool by_nodes = node_classes_fit(parent_slot, dest_slot < 0, p, S.f, level, tol);
  const bool reuse = dest_slot >= 0 && Kept_slot == parent_slot && Kept_whole.size() == total;
  if (dest_slot < 0) Kept_whole.assign(total, 0);
  Kept_slot = dest_slot < 0 ? parent_slot : -1;
  size_t k = 0;
  for (int ti = 0; ti < ntypes; ++ti) {
    const int t = types[ti];
    int count;
    if (structured) {
      if (t != p->cell_type) continue;
      count = p->ncells;
    } else {
      if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
      count = p->ne[t];
    }
    for (int e = 0; e < count; ++e, ++k) {
      int n = Conmany[t];
      if (structured) {
        int cell[CELL_ROOM];
        if (structured_cell_nodes(parent_slot, p->cell_type, e, cell, 0) != 1) continue;
        for (int i = 0; i < n; ++i) St[static_cast<size_t>(i)] = cell[i];
      } else if (t == Nsided) {
        const int32_t* row = p->ele_con[t][e];
        n = row[0];
        if (n < 3 || n > p->ele_con_cols[t] - 1) continue;  // a row that cannot be a polygon
        for (int i = 0; i < n; ++i) St[static_cast<size_t>(i)] = row[i + 1];
      }
      // A row of a plain type is read where it stands; St gets it only for the choppers.
      const bool in_row = !structured && t != Nsided;
      const int32_t* nodes = in_row ? p->ele_con[t][e] : St.data();
      S.elem_type = t;
      S.elem = e;
      SEAM_CORNERS sc;
      bool whole;
      if (reuse && Kept_whole[k]) {
        whole = true;
      } else {
        if (in_row && !by_nodes)
          for (int i = 0; i < n; ++i) St[static_cast<size_t>(i)] = nodes[i];
        if (!by_nodes)
          sc = classify_seam_corners(n, parent_slot, var, level, tol, Classes.data());
        else if (!plain_whole_by_nodes(n, p, nodes, &sc))
          sc = classify_by_nodes(n, p, S.f, nodes, Classes.data());
        C.upper_corners += sc.upper;
        C.lower_corners += sc.lower;
        whole = (sc.lower == n || sc.upper == n || sc.far > 0) && sc.last_pole == 0;
        if (dest_slot < 0 && whole) Kept_whole[k] = 1;
      }
      if (whole) {
        if (t == Nsided) {
          std::vector<int> ring(St.begin(), St.begin() + n);
          add_nsided_piece(ring, 1);
        } else {
          add_dev_piece(t, n, nodes, 1);
        }
        continue;
      }
      if (in_row && by_nodes)
        for (int i = 0; i < n; ++i) St[static_cast<size_t>(i)] = nodes[i];
      int rc = 0;
      if (t == Bar02 || t == Bar03) {
        rc = chop_bar_dev(t);
      } else if (t == Nsided) {
        rc = chop_nsided_dev(n, sc);
      } else {
        rc = chop_tri_dev(t);
      }
      if (rc != 0) return rc;
    }
  }
  return 0;
}

namespace {

int init_dev_part_and_elems(int parent_slot, int dest, int* slot, const int counts[16]) {
  if (log_new_cut_part(CUT_SEAM, parent_slot, slot, counts, dest) != 0)
    return fail(0, "init_dev_part_and_elems", __LINE__, "Allocating new dev part");
  if (alloc_new_part_elems(parent_slot, *slot, counts) != 0)
    return fail(0, "init_dev_part_and_elems", __LINE__, "Allocating dev part elems");
  return 0;
}

int add_dev_part_nodals(int parent_slot, int slot, int counter) {
  if (alloc_new_part_nodes(parent_slot, slot, counter) != 0)
    return fail(0, "add_dev_part_nodals", __LINE__, "Allocating dev part nodal structs");
  const int pn = Parts[parent_slot]->nnode;
  for (int i = 1; i <= pn && i <= counter; ++i) add_old_nodal(parent_slot, i, slot, i);
  for (int i = pn + 1; i <= counter; ++i) add_new_nodal(parent_slot, i, slot, i);
  set_twod(slot);
  update_isocell_lists(slot);
  return 0;
}

}  // namespace

int clip_part_seam(int parent_slot, int dest, int var, float level, float* tol) {
  PART* p = part_at(parent_slot);
  Do_nsided_part = p->ne[Nsided] > 0 && p->structure == 0 ? 1 : 0;
  float t = 0.0f;
  delta_figure(parent_slot, &t, var);
  *tol = t;

  C = DEV_SPLIT_COUNTS{};
  int counter = p->nnode;
  if (split_dev_seam(parent_slot, -1, &counter, var, level, t) != 0)
    return fail(0, "clip_part_seam", __LINE__, "1st (recon) pass of split_dev_seam");
  const DEV_SPLIT_COUNTS est = C;
  if (est.extra == 0 && (est.upper_corners == 0 || est.lower_corners == 0)) return -2;

  if (alloc_dev_ndp_node_lists(est.news, est.twins, est.poles) != 0) return Cx_err;
  if (est.extra > 0 && alloc_isonode_list(est.extra + 1) != 1)
    return fail(0, "clip_part_seam", __LINE__, "Allocating (ISONODE_LIST*) Isonodes");
  N_isonodes = 0;
  if (hash_set_i(p->nnode, HASH_WORDS) != 0) return Cx_err;
  const int room = p->nnode + est.extra;
  if (alloc_dev_used_node_lists(est.twins > 0 ? room : 0, est.poles > 0 ? room : 0) != 0) return Cx_err;

  int slot = -1;
  if (init_dev_part_and_elems(parent_slot, dest, &slot, est.pieces) != 0)
    return fail(0, "clip_part_seam", __LINE__, "Initializing the dev part and its elem structs");
  collect_travel(parent_slot);

  C = DEV_SPLIT_COUNTS{};
  counter = p->nnode;
  if (split_dev_seam(parent_slot, slot, &counter, var, level, t) != 0)
    return fail(0, "clip_part_seam", __LINE__, "2nd (split) pass of split_dev_seam");
  C.extra = est.extra;  // the estimates stay readable
  C.news = est.news;
  C.twins = est.twins;
  C.poles = est.poles;
  if (add_dev_part_nodals(parent_slot, slot, counter) != 0) return Cx_err;
  N_isonodes = 0;
  return 0;
}

int clip_dev_seam(int parent, int dest, int npoles, const int* poles, int* nnew, int** new_list, int* ndup,
                  int** dup_list, int* npolar, int** polar_list, int** partner_list, float level, float* tol) {
  const int slot = valid_part_number(parent) ? Part_cross[parent] : -1;
  PART* p = part_at(slot);
  if (!p || !valid_part_number(dest) || dest == parent) {
    fail(CXE_CONDITION, "clip_dev_seam", __LINE__, "Invalid parent or new part number");
    return -1;
  }
  if (p->nnode < 1) return -2;
  if (!p->va || !p->va[Vfindex] || !p->va[Vfindex]->rn || !p->va[Vfindex]->rn->v) {
    fail(CXE_CONDITION, "clip_dev_seam", __LINE__, "Parent part without a seam scalar");
    return -1;
  }
  Any_pvar_nodes = Any_pvar_elems = 0;
  const int hi = std::min(Vsum.highest, Vsum.alloc - 1);
  for (int v = 1; v <= hi; ++v) {
    int loc = -1;
    if (var_used_act_pvar_exists(slot, v, &loc) != 1) continue;
    if (loc == PER_NODE) Any_pvar_nodes = 1;
    if (loc == PER_ELEM) Any_pvar_elems = 1;
  }
  Pole_flag.assign(static_cast<size_t>(p->nnode) + 1, 0);
  for (int k = 0; k < npoles && poles; ++k)
    if (poles[k] >= 1 && poles[k] <= p->nnode) Pole_flag[static_cast<size_t>(poles[k])] = 1;

  // The element cutter's shared switches, as a plain single cut.
  const int saved_combined = Combined_cut, saved_second = Second_cut_pass, saved_carry = Carry_field_values;
  Combined_cut = Second_cut_pass = Carry_field_values = 0;
  const int rc = clip_part_seam(slot, dest, Vfindex, level, tol);
  Combined_cut = saved_combined;
  Second_cut_pass = saved_second;
  Carry_field_values = saved_carry;
  if (rc == -2) return -2;
  if (rc != 0) return -1;
  *nnew = New_nodes.n;
  *new_list = New_nodes.n ? New_nodes.v : nullptr;
  *ndup = Dup_nodes.n;
  *dup_list = Dup_nodes.n ? Dup_nodes.v : nullptr;
  *npolar = Polar_nodes.n;
  *polar_list = Polar_nodes.n ? Polar_nodes.v : nullptr;
  *partner_list = Polar_nodes.n ? Polar_corres_nodes.v : nullptr;
  return 1;
}
