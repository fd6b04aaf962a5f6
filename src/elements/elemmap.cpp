// Element neighbour map by side hashing.
#include "elements/elemmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "elements/sides.h"
#include "server/errors.h"
#include "server/hash.h"
#include "traces/skin.h"

// Per-part arrays of skin parts (owned by the surface traces).

namespace {

constexpr int MAP_TABLE = 0;          // numbered hash table of the build
constexpr int ENTRY_INTS = 5;         // key 1, key 2, element, type and side, next
constexpr int FACE_SENTINEL = 10;     // a triangular face's fourth node: nnode + this
constexpr int SIDE_CODE = 256;        // type and side share one int: type * SIDE_CODE + side

struct Build {
  PART* part;
  int slot;
  int skin;
  bool failed = false;
};

// Makes the map arrays of one type at least Facen rows by element-count columns, all -1.
bool make_arrays(Build& b, int t) {
  PART* p = b.part;
  int rows = Facen[t], cols = p->ne[t];
  int ok_c, ok_t;
  if (b.skin) {
    ok_c = skinpart_alloc(p, b.slot, ELEMAPC, t, rows, cols, 0);
    ok_t = ok_c == 1 ? skinpart_alloc(p, b.slot, ELEMAPT, t, rows, cols, 0) : -1;
  } else {
    ok_c = inpart_alloc(b.slot, ELEMAPC, t, rows, cols, 0);
    ok_t = ok_c == 1 ? inpart_alloc(b.slot, ELEMAPT, t, rows, cols, 0) : -1;
  }
  if (ok_c != 1 || ok_t != 1 || !p->ele_map_c[t] || !p->ele_map_t[t]) return false;
  for (int s = 0; s < rows; ++s) {
    std::fill(p->ele_map_c[t][s], p->ele_map_c[t][s] + cols, -1);
    std::fill(p->ele_map_t[t][s], p->ele_map_t[t][s] + cols, static_cast<int16_t>(-1));
  }
  return true;
}

bool setup_table(const PART* p, const char* detail) {
  if (init_hash_table(MAP_TABLE, p->nnode + 1, ENTRY_INTS)) return true;
  Cx_err = CXE_MEMORY;
  CX_ERROR("build_map", detail);
  return false;
}

// Hashes side s of element e of type t under bucket `bucket` with keys k1, k2 (an edge compares
// k1 only). A waiting partner is linked both ways and leaves the table; otherwise the side waits.
void hash_side(Build& b, int bucket, int k1, int k2, bool edge, int e, int t, int s) {
  if (b.failed) return;
  PART* p = b.part;
  int32_t* heads = hash_heads(MAP_TABLE);
  int32_t* mem = hash_memory(MAP_TABLE);
  int prev = -1;
  for (int at = heads[bucket]; at != -1; prev = at, at = mem[at + 4]) {
    int32_t* en = mem + at;
    if (en[0] != k1 || (!edge && en[1] != k2)) continue;
    int pe = en[2], pt = en[3] / SIDE_CODE, ps = en[3] % SIDE_CODE;
    p->ele_map_c[t][s][e] = pe;
    p->ele_map_t[t][s][e] = static_cast<int16_t>(pt);
    p->ele_map_c[pt][ps][pe] = e;
    p->ele_map_t[pt][ps][pe] = static_cast<int16_t>(t);
    if (prev == -1)
      heads[bucket] = en[4];
    else
      mem[prev + 4] = en[4];
    free_hash_chunk(at, MAP_TABLE);
    return;
  }
  int at = alloc_hash_chunk(MAP_TABLE);
  if (at < 0) {
    // The table could not grow: stop rather than lose a side silently.
    b.failed = true;
    return;
  }
  heads = hash_heads(MAP_TABLE);
  mem = hash_memory(MAP_TABLE);
  int32_t* en = mem + at;
  en[0] = k1;
  en[1] = k2;
  en[2] = e;
  en[3] = t * SIDE_CODE + s;
  en[4] = -1;
  if (heads[bucket] == -1) {
    heads[bucket] = at;
    return;
  }
  int last = heads[bucket];
  while (mem[last + 4] != -1) last = mem[last + 4];
  mem[last + 4] = at;
}

void hash_edge(Build& b, int n0, int n1, int e, int t, int s) {
  int lo = std::min(n0, n1), hi = std::max(n0, n1);
  hash_side(b, lo, hi, hi, true, e, t, s);
}

bool nodes_ok(const PART* p, const int32_t* row, int n) {
  for (int k = 0; k < n; ++k)
    if (row[k] < 1 || row[k] > p->nnode) return false;
  return true;
}

void hash_edges_of(Build& b, int t) {
  const PART* p = b.part;
  for (int e = 0; e < p->ne[t] && !b.failed; ++e) {
    const int32_t* row = p->ele_con[t][e];
    if (!nodes_ok(p, row, Endmany[t])) continue;
    for (int s = 0; s < Facen[t]; ++s) hash_edge(b, row[Side_corners[t][s][0]], row[Side_corners[t][s][1]], e, t, s);
  }
}

void hash_faces_of(Build& b, int t) {
  const PART* p = b.part;
  for (int e = 0; e < p->ne[t] && !b.failed; ++e) {
    const int32_t* row = p->ele_con[t][e];
    if (!nodes_ok(p, row, Endmany[t])) continue;
    for (int s = 0; s < Facen[t]; ++s) {
      int n[4];
      int count = Side_corner_count[t][s];
      for (int k = 0; k < 4; ++k) n[k] = k < count ? row[Side_corners[t][s][k]] : p->nnode + FACE_SENTINEL;
      std::sort(n, n + 4);
      hash_side(b, n[0], n[1], n[2], false, e, t, s);
    }
  }
}

void hash_nsided(Build& b) {
  const PART* p = b.part;
  for (int e = 0; e < p->ne[Nsided] && !b.failed; ++e) {
    const int32_t* row = p->ele_con[Nsided][e];
    int m = row[0];
    // A row holds its count and at most its width less one nodes; only the first 13 sides have
    // map rows.
    int width = p->ele_con_cols[Nsided] > 0 ? p->ele_con_cols[Nsided] : NSIDED_WIDTH;
    if (m < 2 || m > width - 1 || !nodes_ok(p, row + 1, m)) continue;
    int sides = std::min(m, NSIDED_MAP_ROWS);
    for (int k = 0; k < sides; ++k) hash_edge(b, row[1 + k], row[1 + (k + 1) % m], e, Nsided, k);
  }
}

int owner_slot(const PART* p, int skin) {
  int n = p->gui_part_num;
  if (skin) return n >= 0 && n < MAXPART && Parts[n] ? n : -1;
  return valid_part_number(n) ? Part_cross[n] : -1;
}

template <class T>
void free_block(T**& a) {
  if (!a) return;
  free(a[0]);
  free(a);
  a = nullptr;
}

// A side that found no room in the table ends the build; the next call tries again.
int growth_failed(const char* detail) {
  Cx_err = CXE_MEMORY;
  CX_ERROR("build_map", detail);
  return -1;
}

}  // namespace

int build_map(PART* part, int skin, int nsided) {
  if (!part) return -1;
  if (nsided ? part->nsided_map_built == 1 : part->map_built == 1) return 1;
  Build b{part, owner_slot(part, skin), skin};
  if (b.slot < 0) return -1;
  int first = nsided ? Nsided : Beg2D, last = nsided ? Nsided : End3D;
  for (int t = first; t <= last; ++t) {
    if (part->ne[t] <= 0) continue;
    if (!part->ele_con[t] || !make_arrays(b, t)) {
      CX_ERROR("build_map", "Allocating the element neighbour map");
      return -1;
    }
  }
  if (!setup_table(part, "Setting up hash table element edges")) return -1;
  if (nsided) {
    hash_nsided(b);
    if (b.failed) return growth_failed("Growing hash table element edges");
    part->nsided_map_built = 1;
    return 1;
  }
  for (int t = Beg2D; t <= End2D; ++t)
    if (part->ne[t] > 0) hash_edges_of(b, t);
  if (b.failed) return growth_failed("Growing hash table element edges");
  if (!setup_table(part, "Setting up hash table element faces")) return -1;
  for (int t = Beg3D; t <= End3D; ++t)
    if (part->ne[t] > 0) hash_faces_of(b, t);
  if (b.failed) return growth_failed("Growing hash table element faces");
  part->map_built = 1;
  return 1;
}

void free_map(PART* part) {
  if (!part) return;
  if (part->map_built == 1) part->map_built = 0;
  if (part->nsided_map_built == 1) part->nsided_map_built = 0;
}

void really_free_map(PART* part) {
  if (!part) return;
  if (part->map_built == 1) {
    for (int t = Beg2D; t <= Nsided; ++t) {
      // The second frame may refer to these very arrays.
      if (part->prev_ele_map_c[t] == part->ele_map_c[t]) part->prev_ele_map_c[t] = nullptr;
      if (part->prev_ele_map_t[t] == part->ele_map_t[t]) part->prev_ele_map_t[t] = nullptr;
      free_block(part->ele_map_c[t]);
      free_block(part->ele_map_t[t]);
      part->ele_map_c_rows[t] = part->ele_map_t_rows[t] = 0;
    }
    part->map_built = 0;
    part->nsided_map_built = 0;
  }
  if (part->prev_map_built == 1) {
    for (int t = Beg2D; t <= End3D; ++t) {
      free_block(part->prev_ele_map_c[t]);
      free_block(part->prev_ele_map_t[t]);
    }
    part->prev_map_built = 0;
  }
}
