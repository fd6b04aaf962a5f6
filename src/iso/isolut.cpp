// Case tables, cut-node hashing and the polygons of single cells; the working lists.
#include "iso/isolut.h"

#include <emmintrin.h>  // SSE2 is part of every x86-64

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "iso/isocut.h"
#include "iso/isosurf.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/threads.h"

namespace {

// ---- Case tables.
//
// The volume tables come from one rule: on every face the cuts are joined in pairs around each run
// of set corners (a face whose set corners are diagonal thus cuts them off), the pairs chain into
// closed loops, and each loop is turned so that its right-hand normal points at the set corners.
// For the surface primitives the pairs go around each run of clear corners instead; their
// segments have no side, so they are left as the pairing gives them.

struct Shape {
  int corners;
  double xyz[ISO_MAX_CORNERS][3];  // reference corner positions, local node order
  int nfaces;
  int fsize[6];
  int face[6][4];                  // corners of each face in cyclic order, local node order
};

constexpr Shape Shapes[ISO_PRIMS] = {
    {2, {{0, 0, 0}, {1, 0, 0}}, 1, {2}, {{0, 1}}},
    {3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1, {3}, {{0, 1, 2}}},
    {4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1, {4}, {{0, 1, 2, 3}}},
    {4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 4, {3, 3, 3, 3}, {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}}},
    {5,
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}},
     5,
     {4, 3, 3, 3, 3},
     {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}},
    {6,
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
     5,
     {3, 3, 4, 4, 4},
     {{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}},
    {8,
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
     6,
     {4, 4, 4, 4, 4, 4},
     {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}},
};

constexpr int32_t bar_v2m[2] = {0, 1};
constexpr int32_t tri_v2m[3] = {0, 1, 2};
constexpr int32_t qua_v2m[4] = {0, 1, 2, 3};
constexpr int32_t tet_v2m[4] = {3, 0, 1, 2};
constexpr int32_t pyr_v2m[5] = {0, 1, 2, 3, 4};
constexpr int32_t pen_v2m[6] = {0, 3, 4, 1, 5, 2};
constexpr int32_t hex_v2m[8] = {0, 1, 3, 2, 4, 5, 7, 6};

constexpr const int32_t* V2m_c[ISO_PRIMS] = {bar_v2m, tri_v2m, qua_v2m, tet_v2m, pyr_v2m, pen_v2m, hex_v2m};

constexpr int bit_of_local(int p, int local) {
  for (int i = 0; i < Shapes[p].corners; ++i)
    if (V2m_c[p][i] == local) return i;
  return -1;
}

// One case from the rule; cuts are (left bit, right bit).
constexpr ISOLUT_CASE rule_case(int p, int cas) {
  ISOLUT_CASE out{};
  const Shape& s = Shapes[p];
  auto set = [&](int local) { return ((cas >> bit_of_local(p, local)) & 1) != 0; };
  if (p == ISO_BAR) {
    if (set(0) != set(1)) {
      out.ncuts = 1;
      out.npolys = 1;
      out.nverts[0] = 1;
      out.left[0] = bit_of_local(p, set(0) ? 0 : 1);
      out.right[0] = bit_of_local(p, set(0) ? 1 : 0);
    }
    return out;
  }
  const bool surface = p == ISO_TRI || p == ISO_QUA;
  // Cut edges (local corners, set end first) and their partners, one per face holding them.
  int ecount = 0;
  int eset[ISO_MAX_CUTS] = {}, eclr[ISO_MAX_CUTS] = {};
  int partner[ISO_MAX_CUTS][2] = {};
  int npart[ISO_MAX_CUTS] = {};
  auto edge_id = [&](int u, int v) {
    int su = set(u) ? u : v, cv = set(u) ? v : u;
    for (int e = 0; e < ecount; ++e)
      if (eset[e] == su && eclr[e] == cv) return e;
    eset[ecount] = su;
    eclr[ecount] = cv;
    return ecount++;
  };
  for (int f = 0; f < s.nfaces; ++f) {
    const int n = s.fsize[f];
    // Cuts around the face, each tagged with whether it enters a run of the paired kind.
    int cut[4] = {}, enters[4] = {};
    int nc = 0;
    for (int i = 0; i < n; ++i) {
      int u = s.face[f][i], v = s.face[f][(i + 1) % n];
      if (set(u) == set(v)) continue;
      cut[nc] = edge_id(u, v);
      // The run that follows this cut is of corner kind set(v).
      enters[nc] = surface ? !set(v) : set(v);
      ++nc;
    }
    for (int i = 0; i < nc; ++i) {
      if (!enters[i]) continue;
      int j = (i + 1) % nc;  // the cut that leaves the run entered at i
      int a = cut[i], b = cut[j];
      partner[a][npart[a]++] = b;
      partner[b][npart[b]++] = a;
    }
  }
  // Chain the pairs into loops.
  bool used[ISO_MAX_CUTS] = {};
  for (int start = 0; start < ecount; ++start) {
    if (used[start]) continue;
    int loop[ISO_MAX_CUTS] = {};
    int k = 0, prev = -1, cur = start;
    while (!used[cur]) {
      used[cur] = true;
      loop[k++] = cur;
      int nxt = partner[cur][0] != prev || npart[cur] < 2 ? partner[cur][0] : partner[cur][1];
      if (surface) {
        nxt = partner[cur][0];
        if (used[nxt]) break;
      }
      prev = cur;
      cur = nxt;
    }
    // Orientation: cut points at the edge middles; set ends.
    double pt[ISO_MAX_CUTS][3] = {}, c[3] = {}, l[3] = {};
    for (int i = 0; i < k; ++i)
      for (int d = 0; d < 3; ++d) {
        pt[i][d] = 0.5 * (s.xyz[eset[loop[i]]][d] + s.xyz[eclr[loop[i]]][d]);
        c[d] += pt[i][d] / k;
        l[d] += s.xyz[eset[loop[i]]][d] / k;
      }
    double nrm[3] = {};
    if (!surface) {
      for (int i = 0; i < k; ++i) {
        const double* u = pt[i];
        const double* v = pt[(i + 1) % k];
        nrm[0] += (u[1] - v[1]) * (u[2] + v[2]);
        nrm[1] += (u[2] - v[2]) * (u[0] + v[0]);
        nrm[2] += (u[0] - v[0]) * (u[1] + v[1]);
      }
    }
    double dot = 0;
    for (int d = 0; d < 3; ++d) dot += nrm[d] * (l[d] - c[d]);
    if (dot < 0)
      for (int i = 0, j = k - 1; i < j; ++i, --j) {
        int t = loop[i];
        loop[i] = loop[j];
        loop[j] = t;
      }
    out.nverts[out.npolys++] = k;
    for (int i = 0; i < k; ++i) {
      out.left[out.ncuts] = bit_of_local(p, eset[loop[i]]);
      out.right[out.ncuts] = bit_of_local(p, eclr[loop[i]]);
      ++out.ncuts;
    }
  }
  return out;
}

template <int P, int N>
struct RuleTable {
  ISOLUT_CASE c[N];
  constexpr RuleTable() : c{} {
    for (int i = 0; i < N; ++i) c[i] = rule_case(P, i);
  }
};

// A written-out case: polygons separated by '|', each cut two digits, left bit then right bit.
constexpr ISOLUT_CASE written(const char* s) {
  ISOLUT_CASE out{};
  if (!*s) return out;
  out.npolys = 1;
  for (; *s; ++s) {
    if (*s == '|') {
      ++out.npolys;
    } else if (*s >= '0' && *s <= '9') {
      out.left[out.ncuts] = s[0] - '0';
      out.right[out.ncuts] = s[1] - '0';
      ++out.ncuts;
      ++out.nverts[out.npolys - 1];
      ++s;
    }
  }
  return out;
}

constexpr ISOLUT_CASE bar[4] = {written(""), written("01"), written("10"), written("")};
constexpr ISOLUT_CASE tri[8] = {written(""),      written("01 02"), written("10 12"), written("02 12"),
                                written("21 20"), written("01 21"), written("10 20"), written("")};
constexpr ISOLUT_CASE qua[16] = {
    written(""),      written("01 03"),       written("10 12"), written("03 12"),
    written("21 23"), written("01 21|03 23"), written("10 23"), written("23 03"),
    written("32 30"), written("01 32"),       written("10 30|32 12"), written("32 12"),
    written("21 30"), written("01 21"),       written("10 30"), written("")};
constexpr ISOLUT_CASE tet[16] = {
    written(""),            written("01 02 03"),    written("10 13 12"),    written("02 03 13 12"),
    written("21 23 20"),    written("01 21 23 03"), written("10 13 23 20"), written("23 03 13"),
    written("32 31 30"),    written("01 02 32 31"), written("10 30 32 12"), written("02 32 12"),
    written("21 31 30 20"), written("01 21 31"),    written("10 30 20"),    written("")};
constexpr RuleTable<ISO_PYR, 32> pyr{};
constexpr RuleTable<ISO_PEN, 64> pen{};
constexpr RuleTable<ISO_HEX, 256> hex{};

constexpr ISO_FACET make_facet(int k) {
  ISO_FACET f{};
  if (k == 1) {
    f.ntri = 1;
  } else if (k == 2) {
    f.ntri = 1;
    f.tri[0][1] = 1;
    f.tri[0][2] = 1;
  } else if (k >= 3) {
    int strip[ISO_FACET_K] = {};
    strip[0] = 1;
    strip[1] = 0;
    int lo = 2, hi = k - 1;
    for (int i = 2; i < k; ++i) strip[i] = (i % 2 == 0) ? lo++ : hi--;
    f.ntri = k - 2;
    for (int t = 0; t < k - 2; ++t) {
      int v[3] = {strip[t], strip[t + 1], strip[t + 2]};
      for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
          if (v[j] < v[i]) {
            int x = v[i];
            v[i] = v[j];
            v[j] = x;
          }
      for (int i = 0; i < 3; ++i) f.tri[t][i] = v[i];
    }
  }
  return f;
}
template <int N>
struct FacetTable {
  ISO_FACET f[N];
  constexpr FacetTable() : f{} {
    for (int k = 0; k < N; ++k) f[k] = make_facet(k);
  }
};
constexpr FacetTable<ISO_FACET_K> facets{};

int case_bits(int p, float level, const float* values) {
  const int n = Isolut_basis[p].corners;
  int c = 0;
  for (int i = 0; i < n; ++i)
    if (values[V2m_c[p][i]] >= level - Machine_Eps) c |= 1 << i;
  if (c == (1 << n) - 1) {
    c = 0;
    for (int i = 0; i < n; ++i)
      if (values[V2m_c[p][i]] > level + Machine_Eps) c |= 1 << i;
  }
  return c;
}

}  // namespace

const ISOLUT_BASIS Isolut_basis[ISO_PRIMS] = {
    {"BAR", 2, 4, 1, 1},  {"TRI", 3, 8, 2, 1},  {"QUA", 4, 16, 4, 2}, {"TET", 4, 16, 4, 1},
    {"PYR", 5, 32, 6, 2}, {"PEN", 6, 64, 7, 2}, {"HEX", 8, 256, 12, 4},
};
const ISOLUT_CASE* const Prim[ISO_PRIMS] = {bar, tri, qua, tet, pyr.c, pen.c, hex.c};
const int32_t* const V2m[ISO_PRIMS] = {bar_v2m, tri_v2m, qua_v2m, tet_v2m, pyr_v2m, pen_v2m, hex_v2m};
const ISO_FACET Facet[ISO_FACET_K] = {facets.f[0], facets.f[1], facets.f[2],  facets.f[3], facets.f[4],
                                      facets.f[5], facets.f[6], facets.f[7],  facets.f[8], facets.f[9],
                                      facets.f[10], facets.f[11], facets.f[12], facets.f[13]};

const ISO_ETYPE Iso_etype_prim[ISO_ETYPES] = {
    {Bar02, 2, ISO_BAR}, {Bar03, 2, ISO_BAR}, {Tri03, 3, ISO_TRI}, {Tri06, 3, ISO_TRI}, {Qua04, 4, ISO_QUA},
    {Qua08, 4, ISO_QUA}, {Tet04, 4, ISO_TET}, {Tet10, 4, ISO_TET}, {Pyr05, 5, ISO_PYR}, {Pyr13, 5, ISO_PYR},
    {Pen06, 6, ISO_PEN}, {Pen15, 6, ISO_PEN}, {Hex08, 8, ISO_HEX}, {Hex20, 8, ISO_HEX},
};
const int32_t Iso_etype_row[16] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1};

int bar_case_index(int p, float level, const float* v) { return case_bits(p, level, v); }
int tri_case_index(int p, float level, const float* v) { return case_bits(p, level, v); }
int qua_case_index(int p, float level, const float* v) { return case_bits(p, level, v); }
int tet_case_index(int p, float level, const float* v) { return case_bits(p, level, v); }
int pyr_case_index(int p, float level, const float* v) { return case_bits(p, level, v); }
int pen_case_index(int p, float level, const float* v) { return case_bits(p, level, v); }
int hex_case_index(int p, float level, const float* v) { return case_bits(p, level, v); }
const CaseIndexFn Case_index[ISO_PRIMS] = {bar_case_index, tri_case_index, qua_case_index, tet_case_index,
                                           pyr_case_index, pen_case_index, hex_case_index};

int isolut_generate_cases(int p, ISOLUT_CASE* out) {
  if (p < 0 || p >= ISO_PRIMS) return 0;
  const int n = 1 << Shapes[p].corners;
  for (int i = 0; i < n; ++i) out[i] = rule_case(p, i);
  return n;
}

// ---- Working lists.
ISONODE_LIST* Isonodes = nullptr;
int N_isonodes = 0;
int M_isonodes = 0;
ISOPOLY* Isopolys = nullptr;
int N_isopolys = 0;
int M_isopolys = 0;
int32_t* Isoconns = nullptr;
int N_isoconns = 0;
int M_isoconns = 0;
int N_isotries = 0;
int Isochunk = 0;
ISONODE_HASH Isonode_hash = {};

namespace {

constexpr int ISO_COUNT_LIMIT = 0x7FFFFFF0;  // list sizes stay clear of int overflow

void second_report(const char* func, const char* fmt, long long n) {
  char msg[CX_ERR_MSG_LEN];
  std::snprintf(msg, sizeof msg, fmt, static_cast<int>(n));
  CX_FAIL(1, func, msg);
}

void two_line_report(const char* func, const char* fmt, long long n) {
  char msg[CX_ERR_MSG_LEN];
  std::snprintf(msg, sizeof msg, fmt, static_cast<int>(n));
  std::fprintf(stderr, "E>%s:\n", func);
  std::fputs(msg, stderr);
  Cx_err = 1;
}

bool too_big(long long n, const char* func) {
  if (n >= 0 && n <= ISO_COUNT_LIMIT) return false;
  CX_FAIL(1, func, "Allocating out-of-range memory");
  return true;
}

// Grows a list to n entries, zeroing the new ones; on failure the old array is kept.
template <class T>
bool grow_to(T*& arr, int& have, int n, const char* name) {
  if (!arr) {
    T* p = D1CALLOC(T, static_cast<size_t>(n), name);
    if (!p) return false;
    arr = p;
  } else if (!D1REALLOC(arr, static_cast<size_t>(have), static_cast<size_t>(n), name)) {
    return false;
  }
  have = n;
  return true;
}

}  // namespace

int alloc_isonode_list(int n) {
  if (too_big(static_cast<long long>(n) + 1, "alloc_isonode_list")) return -1;
  if (Isonodes && M_isonodes >= n + 1) return 1;
  const bool first = Isonodes == nullptr;
  if (!grow_to(Isonodes, M_isonodes, n + 1, "alloc_isonode_list")) {
    second_report("alloc_isonode_list",
                  first ? "Allocating (ISONODE_LIST*) Isonodes by %d" : "ReAllocating (ISONODE_LIST*) Isonodes by %d",
                  n + 1);
    return -1;
  }
  return 1;
}

int init_isopoly_list(int n) {
  if (size_isopoly_list(n) != 1) return -1;
  for (int i = 0; i < M_isopolys; ++i) Isopolys[i].next = 0;
  return 1;
}

int size_isopoly_list(int n) {
  if (too_big(static_cast<long long>(n) + 2, "init_isopoly_list")) return -1;
  if (!Isopolys || M_isopolys < n + 2) {
    const bool first = Isopolys == nullptr;
    if (!grow_to(Isopolys, M_isopolys, n + 2, first ? "Init Calloc Isopoly List" : "Init Realloc Isopolys List")) {
      two_line_report("init_isopoly_list",
                      first ? "  Init Isopolys List D1CALLOC failed at %d \n" : "  Init Isopolys List D1REALLOC failed at %d\n",
                      n + 2);
      return -1;
    }
  }
  return 1;
}

int init_isoconn_list(int n) {
  if (too_big(n, "init_isoconn_list")) return -1;
  if (Isoconns && M_isoconns >= n) return 1;
  const bool first = Isoconns == nullptr;
  if (!grow_to(Isoconns, M_isoconns, n, first ? "Init Calloc Isoconns List" : "Init Realloc Isoconns List")) {
    two_line_report("init_isoconn_list",
                    first ? "  Init Isoconns List D1CALLOC failed at %d \n" : "  Init Isoconns List D1REALLOC failed at %d\n",
                    n);
    return -1;
  }
  return 1;
}

int init_isonode_hash_memry(int n) {
  if (too_big(static_cast<long long>(n) + 1, "init_isonode_hash_memry")) return -1;
  ISONODE_HASH& h = Isonode_hash;
  if (h.entries && h.nalloc >= n + 1) return 1;
  const bool first = h.entries == nullptr;
  if (!grow_to(h.entries, h.nalloc, n + 1,
               first ? "Init Calloc Isonode Hash Memory" : "Init Realloc Isonode Hash Memory")) {
    two_line_report("init_isonode_hash_memry",
                    first ? "  Init Isonode Hash Memory D1CALLOC failed at %d\n"
                          : "  Init Isonode Hash Memory D1REALLOC failed at %d\n",
                    n + 1);
    return -1;
  }
  return 1;
}

int init_isonode_hash_table(int n) {
  if (too_big(n, "init_isonode_hash_table")) return -1;
  ISONODE_HASH& h = Isonode_hash;
  if (!h.heads || h.nheads < n) {
    const bool first = h.heads == nullptr;
    if (!grow_to(h.heads, h.nheads, n, first ? "Init Calloc Isonode Hash Table" : "Init Realloc Isonode Hash Table")) {
      two_line_report("init_isonode_hash_table",
                      first ? "  Init Isonode Hash Table D1CALLOC failed at %d\n"
                            : "  Init Isonode Hash Table D1REALLOC failed at %d\n",
                      n);
      return -1;
    }
  }
  for (int i = 0; i < n; ++i) h.heads[i] = 0;
  return 1;
}

void free_isonode_list() {
  std::free(Isonodes);
  Isonodes = nullptr;
  N_isonodes = M_isonodes = 0;
}
void free_isopoly_list() {
  std::free(Isopolys);
  Isopolys = nullptr;
  N_isopolys = M_isopolys = 0;
}
void free_isoconn_list() {
  std::free(Isoconns);
  Isoconns = nullptr;
  N_isoconns = M_isoconns = 0;
}
namespace {
void free_node_slots();
}  // namespace

void free_isonode_hash_lists() {
  free_node_slots();
  std::free(Isonode_hash.entries);
  std::free(Isonode_hash.heads);
  Isonode_hash = ISONODE_HASH{};
}
void free_all_isosurf_lists() {
  free_isonode_list();
  free_isopoly_list();
  free_isoconn_list();
  free_isonode_hash_lists();
  N_isotries = 0;
  free_current_isocell_lists(1);
}

// ---- Cells.

int hash_isonode(int a, int b, int snap_a, int snap_b, float* t, int* num) {
  const ISO_CUT c = iso_normal_cut(a, b, snap_a, snap_b, *t);
  a = c.a;
  b = c.b;
  *t = c.t;
  snap_a = c.snap;
  ISONODE_HASH& h = Isonode_hash;
  // The remainder by multiplication: a division would stand before every chain walk.
  static uint32_t div_of = 0;
  static uint64_t inv = 0;
  const uint32_t d = static_cast<uint32_t>(h.nbuckets);
  if (d != div_of) {
    div_of = d;
    inv = d ? UINT64_MAX / d + 1 : 0;
  }
  const uint64_t low = inv * static_cast<uint32_t>(a);
  const int bucket = static_cast<int>((static_cast<unsigned __int128>(low) * d) >> 64);
  int prev = 0, e = h.heads[bucket];
  while (e != 0 && h.entries[e].node != 0) {
    const ISONODE_LIST& r = Isonodes[h.entries[e].node];
    if (r.a > a) break;
    if (r.a == a && (snap_a || r.b == b)) {
      *num = h.entries[e].node;
      return 1;
    }
    prev = e;
    e = h.entries[e].next;
  }
  const int n = ++N_isonodes;
  Isonodes[n] = ISONODE_LIST{a, b, *t, 0};
  h.entries[n] = ISONODE_ENTRY{n, e};
  if (prev == 0)
    h.heads[bucket] = n;
  else
    h.entries[prev].next = n;
  *num = n;
  return 1;
}

namespace {

void put_polygon(int keep_parent, int etype, int row, const int* corners, int k) {
  const int p = ++N_isopolys;
  Isopolys[p].first = N_isoconns;
  if (keep_parent) {
    TA.short1.p[p] = static_cast<int16_t>(etype);
    TA.nid.p[p] = row;
  }
  for (int i = 0; i < k; ++i) Isoconns[N_isoconns++] = corners[i];
  Isopolys[p + 1].first = N_isoconns;
}

}  // namespace

int append_isopolys(int keep_parent, int etype, int row, int prim, int cas, const int* cutnodes) {
  const ISOLUT_CASE& c = Prim[prim][cas];
  int at = 0;
  for (int q = 0; q < c.npolys; ++q) {
    const int k = c.nverts[q];
    put_polygon(keep_parent, etype, row, cutnodes + at, k);
    N_isotries += Facet[k].ntri;
    at += k;
  }
  return 1;
}

int append_unique_isopolys(int keep_parent, int etype, int row, int prim, int cas, const int* cutnodes) {
  const ISOLUT_CASE& c = Prim[prim][cas];
  const bool volume = prim >= ISO_TET;
  int at = 0;
  for (int q = 0; q < c.npolys; ++q) {
    const int n = c.nverts[q];
    const int* in = cutnodes + at;
    at += n;
    int v[ISO_MAX_CUTS];
    const int k = iso_unique_corners(in, n, volume, v);
    if (k == 0) continue;
    // Same polygon, in either direction, already made by a neighbouring cell?
    int last = 0;
    bool dup = false;
    for (int p = Isonodes[v[0]].ppoly; p != 0; p = Isopolys[p].next) {
      last = p;
      const int f = Isopolys[p].first;
      if (Isopolys[p + 1].first - f == k && iso_same_polygon(Isoconns + f, k, v)) {
        dup = true;
        break;
      }
    }
    if (dup) continue;
    put_polygon(keep_parent, etype, row, v, k);
    if (last == 0)
      Isonodes[v[0]].ppoly = N_isopolys;
    else
      Isopolys[last].next = N_isopolys;
  }
  return 1;
}

namespace {

// The cut of the edge from corner value va (node na) to vb (nb), snapped to an end within the
// tolerance eps (the machine's), normalised.
inline ISO_CUT edge_cut(float level, float va, float vb, int na, int nb, float eps) {
  float t = (level - va) / (vb - va);
  int sa = 0, sb = 0;
  if (t <= eps) {
    t = 0.0f;
    sa = 1;
  } else if (t > 1.0f || 1.0f - t <= eps) {
    t = 1.0f;
    sb = 1;
  }
  return iso_normal_cut(na, nb, sa, sb, t);
}

}  // namespace

int iso_cell_cuts(int prim, float level, const int* nodes, const float* values, ISO_CUT* cuts) {
  const int cas = Case_index[prim](prim, level, values);
  const ISOLUT_CASE& c = Prim[prim][cas];
  for (int j = 0; j < c.ncuts; ++j) {
    const int a = V2m[prim][c.left[j]], b = V2m[prim][c.right[j]];
    cuts[j] = edge_cut(level, values[a], values[b], nodes[a], nodes[b], Machine_Eps);
  }
  return cas;
}

bool iso_cell_corners(int slot, bool structured, int cell, int* etype, int* row, const int** corners, int* nodes) {
  int mrow = 0;
  if (!structured)
    while (mrow < N_isocell_map - 1 && Isocell_map[mrow].count <= cell) ++mrow;
  *etype = Isocell_map[mrow].type;
  *row = structured ? cell : cell - (mrow ? Isocell_map[mrow - 1].count : 0);
  if (!structured) {
    *corners = Parts[slot]->ele_con[*etype][*row];
    return true;
  }
  if (structured_cell_nodes(slot, *etype, *row, nodes, 0) != 1) return false;
  *corners = nodes;
  return true;
}

void iso_prefetch_ahead(const PART* part, const float* val, const int* span, size_t n, size_t at) {
  constexpr size_t RECORD = 16, ROW_PTR = 12, ROW = 8, VALUES = 4;  // cells ahead of each stage
  if (at + RECORD < n) __builtin_prefetch(Isocell + span[at + RECORD]);
  auto locate = [&](size_t i, int* etype, int* row) {
    const int cell = Isocell[span[i]].cell;
    int mrow = 0;
    const int rows = N_isocell_map;
    while (mrow < rows - 1 && Isocell_map[mrow].count <= cell) ++mrow;
    *etype = Isocell_map[mrow].type;
    *row = cell - (mrow ? Isocell_map[mrow - 1].count : 0);
  };
  int etype, row;
  if (at + ROW_PTR < n) {
    locate(at + ROW_PTR, &etype, &row);
    __builtin_prefetch(part->ele_con[etype] + row);
  }
  if (at + ROW < n) {
    locate(at + ROW, &etype, &row);
    __builtin_prefetch(part->ele_con[etype][row]);
  }
  if (at + VALUES < n) {
    locate(at + VALUES, &etype, &row);
    const int32_t* cn = part->ele_con[etype][row];
    const int corners = Iso_etype_prim[Iso_etype_row[etype]].corners;
    for (int i = 0; i < corners; ++i) __builtin_prefetch(val + cn[i]);
  }
}

int lookup_isopolys(int mode, int keep_parent, int etype, int row, int /*cell*/, int /*pos*/, int prim, float level,
                    const int* nodes, const float* values) {
  ISO_CUT cuts[ISO_MAX_CUTS];
  const int cas = iso_cell_cuts(prim, level, nodes, values, cuts);
  const ISOLUT_CASE& c = Prim[prim][cas];
  if (c.ncuts == 0) return 1;
  int cut[ISO_MAX_CUTS];
  for (int j = 0; j < c.ncuts; ++j) {
    float t = cuts[j].t;
    hash_isonode(cuts[j].a, cuts[j].b, cuts[j].snap, 0, &t, &cut[j]);
  }
  if (keep_parent) {
    const int need = N_isopolys + c.npolys + 2;
    const int grow = N_isopolys + (Isochunk > c.npolys + 2 ? Isochunk : c.npolys + 2);
    if (TA.nid.n < need && temp_alloc(T_NID, grow, 0, 0) != 1) {
      CX_FAIL(1, "lookup_isopolys", "Allocating T_NID for parent part element info");
      return -1;
    }
    if (TA.short1.n < need && temp_alloc(T_SHORT1, grow, 0, 0) != 1) {
      CX_FAIL(1, "lookup_isopolys", "Allocating T_SHORT1 for parent part type info");
      return -1;
    }
  }
  if (mode == 0) return append_unique_isopolys(keep_parent, etype, row, prim, cas, cut);
  return append_isopolys(keep_parent, etype, row, prim, cas, cut);
}

namespace {

// Grows a list by `chunk` entries (zeroed); the old array is kept on failure.
template <class T>
bool grow_by(T*& arr, int& have, long long chunk, const char* name) {
  const long long want = static_cast<long long>(have) + chunk;
  if (want > ISO_COUNT_LIMIT) {
    Cx_err = 1;
    return false;
  }
  if (!D1REALLOC(arr, static_cast<size_t>(have), static_cast<size_t>(want), name)) return false;
  have = static_cast<int>(want);
  return true;
}

}  // namespace

namespace {

// ---- The serial walk of an element part with its cut nodes in buckets of lower nodes.
//
// Cut nodes are found through a bucket of their lower node (its remainder by an odd count, so
// that neighbouring nodes take neighbouring buckets) and a link per cut node, appended at the
// end: each node's records stay in the order they came and match within them only, as in the
// hash, so the same lists give the same numbers. The walk reads the bucket and the cut node,
// not the hash's bucket, entry and cut node, and the buckets stay a few cut nodes wide.
constexpr size_t SLOTS_MIN = 17;

struct NodeSlots {
  int32_t* head = nullptr;  // first cut node of each bucket, 0 none; all 0 between walks
  size_t nhead = 0;         // buckets in use, odd
  size_t cap = 0;
  uint64_t inv = 0;         // the remainder by multiplication, as the hash's
  int32_t* next = nullptr;  // next cut node of the same bucket, by cut-node number
  size_t nnext = 0;
} Slots;

void free_node_slots() {
  std::free(Slots.head);
  std::free(Slots.next);
  Slots = NodeSlots{};
}

inline size_t bucket_in(uint64_t inv, size_t buckets, int a) {
  const uint64_t low = inv * static_cast<uint32_t>(a);
  return static_cast<size_t>((static_cast<unsigned __int128>(low) * buckets) >> 64);
}
inline size_t bucket_of_node(int a) { return bucket_in(Slots.inv, Slots.nhead, a); }

// At least `buckets` buckets (odd) and links for `cuts` cut nodes.
bool slots_for(size_t buckets, size_t cuts) {
  buckets = (buckets < SLOTS_MIN ? SLOTS_MIN : buckets) | 1;
  if (buckets > UINT32_MAX) return false;
  if (Slots.cap < buckets) {
    void* p = std::calloc(buckets, sizeof(int32_t));
    if (!p) return false;
    std::free(Slots.head);
    Slots.head = static_cast<int32_t*>(p);
    Slots.cap = buckets;
  }
  Slots.nhead = buckets;
  Slots.inv = UINT64_MAX / buckets + 1;
  if (Slots.nnext < cuts) {
    void* p = std::realloc(Slots.next, cuts * sizeof(int32_t));
    if (!p) return false;
    Slots.next = static_cast<int32_t*>(p);
    Slots.nnext = cuts;
  }
  return true;
}

// Empties the buckets of every cut node made: a straight clear of the buckets in use unless the
// cut nodes are far fewer than they.
void clear_node_slots() {
  if (Slots.nhead <= 16 * static_cast<size_t>(N_isonodes > 0 ? N_isonodes : 0)) {
    std::memset(Slots.head, 0, Slots.nhead * sizeof(int32_t));
    return;
  }
  for (int n = 1; n <= N_isonodes; ++n) Slots.head[bucket_of_node(Isonodes[n].a)] = 0;
}

// Back to an empty cut after a walk that gave way.
void undo_walk() {
  clear_node_slots();
  for (int p = 1; p <= N_isopolys + 1 && p < M_isopolys; ++p) Isopolys[p].next = 0;
  N_isonodes = N_isopolys = N_isoconns = N_isotries = 0;
  Isopolys[1].first = 0;
}

// A case as the walk reads it: the corners of each cut as local element nodes, and the triangles
// of all its polygons. The walk would otherwise go through the corner map twice per cut.
struct WalkCase {
  uint8_t ncuts, npolys, ntri;
  uint8_t nverts[ISO_MAX_POLYS];
  uint8_t a[ISO_MAX_CUTS], b[ISO_MAX_CUTS];
};

constexpr int WALK_CASES = 4 + 8 + 16 + 16 + 32 + 64 + 256;
struct WalkCases {
  WalkCase c[WALK_CASES];
  uint8_t bits[WALK_CASES];  // case of the corners set in local node order
  int32_t first[ISO_PRIMS];
};

WalkCases make_walk_cases() {
  WalkCases w{};
  int n = 0;
  for (int p = 0; p < ISO_PRIMS; ++p) {
    w.first[p] = n;
    for (int cas = 0; cas < Isolut_basis[p].cases; ++cas, ++n) {
      int bits = 0;
      for (int i = 0; i < Isolut_basis[p].corners; ++i) bits |= ((cas >> V2m[p][i]) & 1) << i;
      w.bits[n] = static_cast<uint8_t>(bits);
      const ISOLUT_CASE& c = Prim[p][cas];
      WalkCase& k = w.c[n];
      k.ncuts = static_cast<uint8_t>(c.ncuts);
      k.npolys = static_cast<uint8_t>(c.npolys);
      int tri = 0;
      for (int q = 0; q < c.npolys; ++q) {
        k.nverts[q] = static_cast<uint8_t>(c.nverts[q]);
        tri += Facet[c.nverts[q]].ntri;
      }
      k.ntri = static_cast<uint8_t>(tri);
      for (int j = 0; j < c.ncuts; ++j) {
        k.a[j] = static_cast<uint8_t>(V2m[p][c.left[j]]);
        k.b[j] = static_cast<uint8_t>(V2m[p][c.right[j]]);
      }
    }
  }
  return w;
}

const WalkCases& walk_tables() {
  static const WalkCases w = make_walk_cases();
  return w;
}

// The case of a cell from its corner values in local node order (unused ones 0), as case_bits
// makes it: the corners at or above the level less the tolerance, or, when that is all of them,
// those above the level plus the tolerance.
inline int walk_case(const WalkCases& w, int prim, int corners, const float* cv, __m128 below, __m128 above) {
  const __m128 lo = _mm_loadu_ps(cv), hi = _mm_loadu_ps(cv + 4);
  const int all = (1 << corners) - 1;
  int set = (_mm_movemask_ps(_mm_cmpge_ps(lo, below)) | _mm_movemask_ps(_mm_cmpge_ps(hi, below)) << 4) & all;
  if (set == all)
    set = (_mm_movemask_ps(_mm_cmpgt_ps(lo, above)) | _mm_movemask_ps(_mm_cmpgt_ps(hi, above)) << 4) & all;
  return w.bits[w.first[prim] + set];
}

// ---- Cuts carried between hexahedra of a block.
//
// When a hexahedron's corners are its corner 0 plus the offsets of a block (fixed node steps
// along three axes), each of its edges is an ordered node pair: corner 0 plus a fixed offset,
// and that plus the step of its axis. The cut node the search found for such a pair is kept in a
// ring by its lower node and axis, tagged with the lower node and direction, and a later cell
// that cuts the same ordered pair takes it from there: it would cut the same two values in the
// same order, so the search would find the same node. A cell whose corners do not fit the
// offsets, and any pair whose entry holds another tag, is searched as before. The offsets are
// those of the first hexahedron the walk cuts, and each cell is checked against them, so any
// numbering is safe.
constexpr size_t CARRY_MAX = size_t{1} << 16;  // nodes in the ring at most

struct Carry {
  uint32_t tag;  // 2 * lower node + direction, UINT32_MAX none
  int32_t cut;
};

struct BlockCarry {
  std::vector<Carry> ring;        // `size` nodes of three axes
  std::vector<uint32_t> written;  // entries to empty before the next walk
  size_t size = 0;
  bool on = false;
  uint32_t first_past = 0;        // corner 0 must be below it, so that every corner is a node
  __m128i off_lo{}, off_hi{};     // corner offsets from corner 0
  // Per ordered corner pair (a * 8 + b): the tag less twice corner 0, and its axis (-1 not an
  // edge). The three axes' entries of a node lie side by side.
  struct Pair {
    int32_t tag_off;
    int32_t axis;
  } pair[64];
};

BlockCarry& block_carry() {
  static BlockCarry c;
  return c;
}

// Empties the entries the last walk wrote.
void carry_forget(BlockCarry& c) {
  for (const uint32_t i : c.written) c.ring[i].tag = UINT32_MAX;
  c.written.clear();
}

// Takes the offsets of a hexahedron's corners from corner 0 as the block's, when they are those
// of a block with distinct positive steps along its first three edges from corner 0.
bool carry_setup(BlockCarry& c, const int32_t* cn, int nnode) {
  c.on = false;
  // Node numbers below 2^30 keep the tags apart.
  if (nnode <= 0 || nnode >= (1 << 30)) return false;
  int64_t wide[8];
  for (int i = 0; i < 8; ++i) wide[i] = static_cast<int64_t>(cn[i]) - cn[0];
  const int64_t dx = wide[1], dy = wide[3], dz = wide[4];
  if (dx <= 0 || dy <= 0 || dz <= 0 || dx == dy || dy == dz || dx == dz) return false;
  if (wide[2] != dx + dy || wide[5] != dx + dz || wide[6] != dx + dy + dz || wide[7] != dy + dz) return false;
  const int64_t span = dx + dy + dz + 1;
  if (span > nnode + 1) return false;
  int off[8];
  for (int i = 0; i < 8; ++i) off[i] = static_cast<int>(wide[i]);
  size_t size = 64;
  while (size < CARRY_MAX && static_cast<int64_t>(size) < span) size <<= 1;
  try {
    if (c.size != size) {
      c.written.clear();
      c.ring.assign(3 * size, Carry{UINT32_MAX, 0});
      c.size = size;
    }
    c.written.reserve(3 * size);
  } catch (const std::bad_alloc&) {
    c.ring.clear();
    c.written.clear();
    c.size = 0;
    return false;
  }
  const int step[3] = {off[1], off[3], off[4]};
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) {
      const int d = off[b] - off[a];
      BlockCarry::Pair& q = c.pair[a * 8 + b];
      q = {0, -1};
      for (int x = 0; x < 3; ++x)
        if (d == step[x] || d == -step[x]) q = {d > 0 ? 2 * off[a] : 2 * off[b] + 1, x};
    }
  c.first_past = static_cast<uint32_t>(nnode + 2 - span);
  c.off_lo = _mm_setr_epi32(off[0], off[1], off[2], off[3]);
  c.off_hi = _mm_setr_epi32(off[4], off[5], off[6], off[7]);
  c.on = true;
  return true;
}

// Whether a hexahedron's corners are its corner 0 plus the block's offsets.
inline bool carry_fits(const BlockCarry& c, const int32_t* cn) {
  if (static_cast<uint32_t>(cn[0]) >= c.first_past) return false;
  const __m128i base = _mm_set1_epi32(cn[0]);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cn));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cn + 4));
  const __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(lo, _mm_add_epi32(base, c.off_lo)),
                                   _mm_cmpeq_epi32(hi, _mm_add_epi32(base, c.off_hi)));
  return _mm_movemask_epi8(eq) == 0xFFFF;
}

struct Staged {
  int etype, row;
  const int32_t* const* rowp;  // the row pointer, read two stages on
  const int32_t* cn;
};

// The cells at the spanning positions through the slots: 1 done, 0 when the part cannot take
// slots (nothing is left changed: the caller walks with the hash), -1 failure.
int walk_with_slots(int mode, int keep_parent, int slot, const float* val, float level,
                    const std::vector<int>& span) {
  const PART* part = Parts[slot];
  const size_t n = span.size();
  // About one cut node per spanning cell: two buckets for each.
  if (!slots_for(2 * n + 1, static_cast<size_t>(M_isonodes))) return 0;
  const size_t buckets = Slots.nhead;
  int32_t* head = Slots.head;
  // A cut's bucket is worked out as it is cut: working out every corner's a stage ahead costs
  // more than the reads of the buckets, which stay in the near cache, would wait.
  const uint64_t inv = Slots.inv;
  const float eps = Machine_Eps;
  const __m128 below4 = _mm_set1_ps(level - Machine_Eps), above4 = _mm_set1_ps(level + Machine_Eps);
  const WalkCases& w = walk_tables();
  BlockCarry& carry = block_carry();
  carry_forget(carry);
  carry.on = false;
  bool carry_tried = false;
  Carry* held_at = nullptr;
  uint32_t held_mask = 0;
  // Stages ahead of the cell cut at `at`: its record, row pointer, row and corner values.
  constexpr size_t RECORD = 32, ROW_PTR = 24, ROW = 16, VALUES = 8, RING = 32;
  Staged ring[RING];
  const int* sp = span.data();
  auto locate = [&](size_t i) {
    Staged& s = ring[i % RING];
    const int cell = Isocell[sp[i]].cell;
    int mrow = 0;
    while (mrow < N_isocell_map - 1 && Isocell_map[mrow].count <= cell) ++mrow;
    s.etype = Isocell_map[mrow].type;
    s.row = cell - (mrow ? Isocell_map[mrow - 1].count : 0);
    s.rowp = part->ele_con[s.etype] + s.row;
    __builtin_prefetch(s.rowp);
  };
  auto load_row = [&](size_t i) {
    Staged& s = ring[i % RING];
    s.cn = *s.rowp;
    __builtin_prefetch(s.cn);
  };
  auto touch_values = [&](size_t i) {
    Staged& s = ring[i % RING];
    const int corners = Iso_etype_prim[Iso_etype_row[s.etype]].corners;
    for (int k = 0; k < corners; ++k) __builtin_prefetch(val + s.cn[k]);
  };
  for (size_t i = 0; i < n && i < RECORD; ++i) __builtin_prefetch(Isocell + sp[i]);
  for (size_t i = 0; i < n && i < ROW_PTR; ++i) locate(i);
  for (size_t i = 0; i < n && i < ROW; ++i) load_row(i);
  for (size_t i = 0; i < n && i < VALUES; ++i) touch_values(i);
  // The counts, capacities and lists live in locals through the walk: a store into a list could
  // alias a count, so the globals would be read again after every one. They are handed back
  // before anything outside the loop runs.
  int nn, np, nc, tries, mn, mp, mc, ta_room;
  ISONODE_LIST* nodes;
  ISOPOLY* polys;
  int32_t *conns, *next, *ta_row;
  int16_t* ta_type;
  auto hand_back = [&] { std::tie(N_isonodes, N_isopolys, N_isoconns, N_isotries) = std::tie(nn, np, nc, tries); };
  auto take_back = [&] {
    std::tie(nn, np, nc, tries) = std::tie(N_isonodes, N_isopolys, N_isoconns, N_isotries);
    std::tie(mn, mp, mc) = std::tie(M_isonodes, M_isopolys, M_isoconns);
    std::tie(nodes, polys, conns, next) = std::tie(Isonodes, Isopolys, Isoconns, Slots.next);
    std::tie(ta_type, ta_row) = std::tie(TA.short1.p, TA.nid.p);
    ta_room = TA.nid.n < TA.short1.n ? TA.nid.n : TA.short1.n;
  };
  take_back();
  for (size_t at = 0; at < n; ++at) {
    if (at + RECORD < n) __builtin_prefetch(Isocell + sp[at + RECORD]);
    if (at + ROW_PTR < n) locate(at + ROW_PTR);
    if (at + ROW < n) load_row(at + ROW);
    if (at + VALUES < n) touch_values(at + VALUES);
    const ISOCELL_LIST& r = Isocell[sp[at]];
    if (r.cell < 0 || !(r.min <= level && level <= r.max)) continue;
    const Staged& s = ring[at % RING];
    const int etype = s.etype, row = s.row;
    const int32_t* cn = s.cn;
    const ISO_ETYPE& et = Iso_etype_prim[Iso_etype_row[etype]];
    const int prim = et.prim;
    float cv[ISO_MAX_CORNERS] = {};
    if (et.corners == ISO_MAX_CORNERS) {
      // Every load goes out before the stores into cv: loads behind a store waited on it, and
      // that wait was the largest single cost of a clip plane's walk.
      const int32_t n0 = cn[0], n1 = cn[1], n2 = cn[2], n3 = cn[3], n4 = cn[4], n5 = cn[5], n6 = cn[6], n7 = cn[7];
      const float v0 = val[n0], v1 = val[n1], v2 = val[n2], v3 = val[n3], v4 = val[n4], v5 = val[n5], v6 = val[n6],
                  v7 = val[n7];
      _mm_storeu_ps(cv, _mm_setr_ps(v0, v1, v2, v3));
      _mm_storeu_ps(cv + 4, _mm_setr_ps(v4, v5, v6, v7));
    } else {
      for (int i = 0; i < et.corners; ++i) cv[i] = val[cn[i]];
    }
    const int C = Isolut_basis[prim].most_cuts, P = Isolut_basis[prim].most_polys;
    if (mn < nn + C + 1 || mp < np + P + 2 || mc < nc + C) {
      hand_back();
      if (M_isonodes < N_isonodes + C + 1) {
        if (alloc_isonode_list(M_isonodes + Isochunk) != 1) {
          clear_node_slots();
          CX_FAIL(1, "create_isopolys", "ReAllocating Isonode list");
          return -1;
        }
        if (!slots_for(buckets, static_cast<size_t>(M_isonodes))) {
          undo_walk();
          return 0;
        }
      }
      if (M_isopolys < N_isopolys + P + 2) {
        const int old = M_isopolys;
        if (!grow_by(Isopolys, M_isopolys, Isochunk, "create_isopolys")) {
          clear_node_slots();
          two_line_report("create_isopolys", "  Isopolys reallocation failed beyond %d \n", M_isopolys);
          return -1;
        }
        for (int i = old; i < M_isopolys; ++i) Isopolys[i].next = 0;
      }
      if (M_isoconns < N_isoconns + C && !grow_by(Isoconns, M_isoconns, 4LL * Isochunk, "create_isoconns")) {
        clear_node_slots();
        two_line_report("create_isopolys", "  Isoconns reallocation failed beyond %d \n", M_isoconns);
        return -1;
      }
      take_back();
    }
    const int cas = walk_case(w, prim, et.corners, cv, below4, above4);
    const WalkCase& c = w.c[w.first[prim] + cas];
    if (c.ncuts == 0) continue;
    int cut[ISO_MAX_CUTS];
    bool fits = false;
    if (prim == ISO_HEX && et.corners == 8) {
      if (!carry_tried) {
        carry_tried = true;
        carry_setup(carry, cn, part->nnode);
        // the ring is sized once per walk, here
        held_at = carry.ring.data();
        held_mask = static_cast<uint32_t>(carry.size - 1);
      }
      fits = carry.on && carry_fits(carry, cn);
    }
    for (int j = 0; j < c.ncuts; ++j) {
      const int a = c.a[j], b = c.b[j];
      Carry* held = nullptr;
      uint32_t tag = 0;
      if (fits) {
        const BlockCarry::Pair q = carry.pair[a * 8 + b];
        if (q.axis >= 0) {
          tag = 2 * static_cast<uint32_t>(cn[0]) + static_cast<uint32_t>(q.tag_off);
          held = held_at + 3 * ((tag >> 1) & held_mask) + q.axis;
          if (held->tag == tag) {
            cut[j] = held->cut;
            continue;
          }
        }
      }
      const ISO_CUT k = edge_cut(level, cv[a], cv[b], cn[a], cn[b], eps);
      // The hash's rule: a snapped cut is any node of its lower node, else the one of its edge.
      int32_t* link = head + bucket_in(inv, buckets, k.a);
      int e = *link;
      while (e != 0 && !(nodes[e].a == k.a && (k.snap || nodes[e].b == k.b))) {
        link = next + e;
        e = *link;
      }
      // Whether the cut is new is as often one way as the other: the new record is written
      // anyway, past the last, and counted only when it is.
      const int fresh = nn + 1;
      nodes[fresh] = ISONODE_LIST{k.a, k.b, k.t, 0};
      next[fresh] = 0;
      e = e != 0 ? e : fresh;
      *link = e;
      nn += e == fresh;
      cut[j] = e;
      if (held) {
        if (held->tag == UINT32_MAX) carry.written.push_back(static_cast<uint32_t>(held - held_at));
        *held = Carry{tag, e};
      }
    }
    if (keep_parent && ta_room < np + c.npolys + 2) {
      const int need = np + c.npolys + 2;
      const int grow = np + (Isochunk > c.npolys + 2 ? Isochunk : c.npolys + 2);
      hand_back();
      if ((TA.nid.n < need && temp_alloc(T_NID, grow, 0, 0) != 1) ||
          (TA.short1.n < need && temp_alloc(T_SHORT1, grow, 0, 0) != 1)) {
        clear_node_slots();
        CX_FAIL(1, "lookup_isopolys",
                TA.nid.n < need ? "Allocating T_NID for parent part element info"
                                : "Allocating T_SHORT1 for parent part type info");
        return -1;
      }
      take_back();
    }
    if (mode == 0) {
      hand_back();
      append_unique_isopolys(keep_parent, etype, row, prim, cas, cut);
      take_back();
      continue;
    }
    // As append_isopolys: the polygons take the cuts in order, so the cell's corners are its
    // cuts one after another.
    int from = nc;
    for (int q = 0; q < c.npolys; ++q) {
      polys[++np].first = from;
      if (keep_parent) {
        ta_type[np] = static_cast<int16_t>(etype);
        ta_row[np] = row;
      }
      from += c.nverts[q];
    }
    // A hexahedron's cut slots are copied whole (the room made above holds them): a loop as long
    // as the cuts would end at a different count in each cell.
    if (C == ISO_MAX_CUTS)
      std::memcpy(conns + nc, cut, sizeof cut);
    else
      for (int i = 0; i < from - nc; ++i) conns[nc + i] = cut[i];
    nc = from;
    polys[np + 1].first = nc;
    tries += c.ntri;
  }
  hand_back();
  clear_node_slots();
  return 1;
}

// The serial walk through the slots, over the given spanning positions or else the window's.
int iso_walk_with_slots(int mode, int keep_parent, int slot, const float* val, float level,
                        const std::vector<int>* span, int first, int last) {
  static std::vector<int> window;
  if (!span) {
    try {
      window.clear();
      for (int i = first; i <= last; ++i) {
        const ISOCELL_LIST& r = Isocell[i];
        if (r.cell >= 0 && r.min <= level && level <= r.max) window.push_back(i);
      }
    } catch (const std::bad_alloc&) {
      return 0;
    }
    span = &window;
  }
  return walk_with_slots(mode, keep_parent, slot, val, level, *span);
}

constexpr int ISO_POOLED_WALK = 1 << 12;  // shorter lists are walked on the calling thread
constexpr int ISO_POOLED_CUT = 1 << 10;   // fewer spanning cells are cut on the calling thread

}  // namespace

int create_isopolys(int mode, int keep_parent, int slot, int var, int first, int last, int nspan, float level) {
  iso_rows_forget();
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || nspan < 0 || nspan > ISO_COUNT_LIMIT / 8) return -1;
  PART* part = Parts[slot];
  const float* val = nullptr;
  if (part->va && var >= 0 && part->va[var] && part->va[var]->rn) val = part->va[var]->rn->v;
  // The lists and the cut-node hash of the walk below; a cut on the pool sizes its own lists.
  auto start_lists = [&]() {
    const int S = nspan + 29;
    Isochunk = S / 2;
    const int nb = (S % 2) ? S : S + 1;
    Isonode_hash.limit = nb;
    if (init_isonode_hash_memry(nb) != 1 || init_isonode_hash_table(nb) != 1) return false;
    Isonode_hash.nbuckets = nb;
    N_isonodes = 0;
    if (alloc_isonode_list(S) != 1) return false;
    N_isopolys = 0;
    if (init_isopoly_list(S) != 1) return false;
    Isopolys[1].first = 0;
    N_isoconns = 0;
    return init_isoconn_list(4 * S) == 1;
  };
  if (!val || N_isocell_map == 0) return start_lists() ? 1 : -1;
  N_isonodes = N_isopolys = N_isoconns = 0;
  if (first < 0) first = 0;
  if (last >= N_isocells) last = N_isocells - 1;
  const bool structured = part->structure != 0;
  int nodes[20];
  float cv[20];
  // Long lists are filtered on the pool, each thread keeping the spanning positions of its slice
  // in order; many spanning cells are then cut on the pool with the one-thread result.
  // A list that serves another level is walked through its bucket index.
  const int T = get_max_threads();
  const bool longer = last - first + 1 >= ISO_POOLED_WALK;
  // A list just built at this level kept its spanning positions.
  const bool whole = first == 0 && last == N_isocells - 1;
  if (whole && T >= 2) {
    // A block's list build may have cut this level already.
    const int done = iso_fused_cut(mode, keep_parent, slot, level);
    if (done != 0) return done;
  }
  const std::vector<int>* span = whole ? iso_fresh_span(level) : nullptr;
  if (!span && longer && Iso_list_reused && whole) span = iso_span_indexed(level, T);
  if (!span && longer && T >= 2) span = iso_span_positions(first, last, level, T);
  if (span && T >= 2 && static_cast<int>(span->size()) >= ISO_POOLED_CUT) {
    const int done = cut_isocells_pooled(mode, keep_parent, slot, val, level, *span, T);
    if (done != 0) return done;
  }
  if (!start_lists()) return -1;
  if (!structured) {
    const int done = iso_walk_with_slots(mode, keep_parent, slot, val, level, span, first, last);
    if (done != 0) return done;
  }
  size_t at = 0;
  for (int next = first;;) {
    int pos;
    if (span) {
      if (at >= span->size()) break;
      if (!structured) iso_prefetch_ahead(part, val, span->data(), span->size(), at);
      pos = (*span)[at++];
    } else {
      if (next > last) break;
      pos = next++;
    }
    const ISOCELL_LIST& r = Isocell[pos];
    if (r.cell < 0) continue;
    if (!(r.min <= level && level <= r.max)) continue;
    int etype, row;
    const int* cn;
    if (!iso_cell_corners(slot, structured, r.cell, &etype, &row, &cn, nodes)) continue;
    const ISO_ETYPE& et = Iso_etype_prim[Iso_etype_row[etype]];
    for (int i = 0; i < et.corners; ++i) cv[i] = val[cn[i]];
    const int C = Isolut_basis[et.prim].most_cuts, P = Isolut_basis[et.prim].most_polys;
    ISONODE_HASH& h = Isonode_hash;
    if (h.limit < N_isonodes + C + 1) {
      h.limit += Isochunk;
      if (h.nalloc < h.limit + 1 && !grow_by(h.entries, h.nalloc, Isochunk, "Realloc Iso-node Hash Memory")) {
        two_line_report("create_isopolys", "  Isonode Hash Memory D1REALLOC failed at %d \n", h.nalloc);
        return -1;
      }
    }
    if (M_isonodes < N_isonodes + C + 1 && alloc_isonode_list(M_isonodes + Isochunk) != 1) {
      CX_FAIL(1, "create_isopolys", "ReAllocating Isonode list");
      return -1;
    }
    if (M_isopolys < N_isopolys + P + 2) {
      const int old = M_isopolys;
      if (!grow_by(Isopolys, M_isopolys, Isochunk, "create_isopolys")) {
        two_line_report("create_isopolys", "  Isopolys reallocation failed beyond %d \n", M_isopolys);
        return -1;
      }
      for (int i = old; i < M_isopolys; ++i) Isopolys[i].next = 0;
    }
    if (M_isoconns < N_isoconns + C && !grow_by(Isoconns, M_isoconns, 4LL * Isochunk, "create_isoconns")) {
      two_line_report("create_isopolys", "  Isoconns reallocation failed beyond %d \n", M_isoconns);
      return -1;
    }
    if (lookup_isopolys(mode, keep_parent, etype, row, r.cell, pos, et.prim, level, cn, cv) != 1) return -1;
  }
  return 1;
}
