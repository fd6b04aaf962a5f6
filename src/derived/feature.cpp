/*
 * Finds the edges where a part's surface folds or ends and stores them, with the part's own points
 * and bars, as line elements with a parent map. create_feature drives the work: it resets B, fills
 * the normals, runs walk_pass to leave the surviving edges in Heads and Mem, and has
 * build_feature_elements turn them into rows. These steps share file-level state (B, the edge
 * table, the FB arrays), so they must run in this order and for one part at a time. walked_types
 * and face_nodes decide which faces count in each step, which keeps normals, edges and rows in
 * agreement.
 */
#include "derived/feature.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elements/border.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"

FBT FB;

namespace {

constexpr const char* REPORT_FILE = "feature";
constexpr int E_HI = 0, E_SIDE = 1, E_ROW = 2, E_TYPEDGE = 3, E_NEXT = 4;
constexpr int ENTRY_INTS = 5;      // higher node, side code, face row, type | edge << 4, next
// Type and edge share one int: edge 2 of a face of type 5 is stored as 5 | 2 << 4 = 37, read back
// as 37 & 15 = 5 and 37 >> 4 = 2.
constexpr int TYPE_BITS = 4;       // element types fit in the low four bits of E_TYPEDGE
constexpr int CELL_NODES = 8;      // room for structured_cell_nodes
constexpr float MIN_NORMAL_LEN = 1e-9f;  // shorter cross products are not blown up
constexpr double DEG_PER_RAD = 57.29577951;
constexpr double PI_F = 3.1415927;

// Working settings of the running build.
struct Build {
  // Slot whose edge table is ready for build_feature_elements; -1 means there is none, so a failed
  // walk cannot be turned into rows.
  int slot = -1;
  float angle = 0.0f;
  int var = -1;
  float factor = 0.0f;
  bool nsided = false;
  bool structured = false;
  int nbuckets = 0;
  const float* disp = nullptr;  // per-node vector the normals are displaced by, or null
};
Build B;

// The edge table: bucket heads by lower node, entries of ENTRY_INTS ints, a free list.
TaSlot<int32_t> Heads;
// Entries are addressed by their int offset (0, 5, 10, ...), not by ordinal, and links hold the
// same offsets, so they stay valid when the array moves.
TaSlot<int32_t> Mem;
int Mem_used = 0;
int Free_head = -1;

// Buckets are indexed directly by node number, which starts at 1, so the caller passes nnode + 1
// and bucket 0 stays empty. Mem keeps its capacity from earlier builds; only the fill mark and the
// free list start over.
bool table_init(int nbuckets) {
  if (grow_int_array(Heads, nbuckets, 0, "TA_D1", REPORT_FILE) != 1) return false;
  for (int b = 0; b < nbuckets; ++b) Heads.p[b] = -1;
  Mem_used = 0;
  Free_head = -1;
  return true;
}

// Index of a fresh entry, -1 when the memory cannot grow.
int table_entry() {
  // Entries dropped by the edge walk are reused first, so the memory follows the number of edges
  // open at one time rather than all edges of the part.
  if (Free_head >= 0) {
    int e = Free_head;
    Free_head = Mem.p[e + E_NEXT];
    return e;
  }
  if (Mem_used + ENTRY_INTS > Mem.n) {
    // From empty this asks for 320 ints (64 entries), then 320 + 160 + 320 = 800. The sum is made
    // in 64 bits so that the limit test comes before the narrowing cast.
    int64_t want = static_cast<int64_t>(Mem.n) + Mem.n / 2 + 64 * ENTRY_INTS;
    if (want > INT32_MAX) return -1;
    if (grow_int_array(Mem, static_cast<int>(want), 0, "TA_D1", REPORT_FILE) != 1) return -1;
  }
  int e = Mem_used;
  Mem_used += ENTRY_INTS;
  return e;
}

PART* part_at(int slot) { return slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr; }

bool in_range(const int32_t* row, int n, int nnode) {
  for (int k = 0; k < n; ++k)
    if (row[k] < 1 || row[k] > nnode) return false;
  return true;
}

// The per-node vector of `var` on the part, with room for every node, or null.
const float* displacement(int slot, int var) {
  const PART* p = part_at(slot);
  const FVAR* v = vars_record(var);
  int loc = -1;
  if (!p || !v || v->type != VECTOR || !var_and_pvar_exists(p, var, &loc) || loc != PER_NODE) return nullptr;
  const PVAR* pv = p->va[var];
  const PALLOC* pa = Palloc[slot];
  // Nodes count from 1 and node_pos reads entries 3n to 3n + 2, so the storage must cover nnode +
  // 1 nodes. A null result means the normals use the plain coordinates.
  if (!pv || pv->vtype != VECTOR || !pv->rn || !pv->rn->v || !pa || !pa->num_nodes_va ||
      pa->num_nodes_va[var] < p->nnode + 1)
    return nullptr;
  return pv->rn->v;
}

int nsided_width(const PART* p) { return p->ele_con_cols[Nsided] > 0 ? p->ele_con_cols[Nsided] : Conmany[Nsided]; }

// Nodes of one walked face in part node numbers and their count, 0 when it gives none.
// pass 0: own 2D element (or structured cell), pass 1: border face.
int face_nodes(int slot, const PART* p, int pass, int type, int row, int32_t* buf, const int32_t** nodes) {
  // A result of 0 takes the face out of the edge walk. An edge it shares with just one other face
  // is then met once and stays in the table as a free edge.
  if (pass == 1) {
    if (!p->ele_con_border[type] || row >= p->nbord[type] || !p->border_map) return 0;
    const int32_t* br = p->ele_con_border[type][row];
    for (int k = 0; k < Conmany[type]; ++k) {
      if (br[k] < 1 || br[k] > p->nbord_nodes) return 0;
      // Border rows hold border node numbers. Mapping them to part node numbers gives both passes
      // the same edge keys, so a border face can meet an own 2D element on a common edge.
      buf[k] = p->border_map[br[k]];
    }
    *nodes = buf;
    return in_range(buf, Conmany[type], p->nnode) ? Conmany[type] : 0;
  }
  if (B.structured) {
    if (structured_cell_nodes(slot, Qua04, row, buf, 0) != 1) return 0;
    *nodes = buf;
    return in_range(buf, 4, p->nnode) ? 4 : 0;
  }
  if (!p->ele_con[type] || row >= p->ne[type]) return 0;
  const int32_t* r = p->ele_con[type][row];
  if (type == Nsided) {
    // An n-sided row starts with its node count and the nodes follow, so a row of width w holds at
    // most w - 1 nodes.
    int m = r[0];
    if (m < 2 || m > nsided_width(p) - 1 || !in_range(r + 1, m, p->nnode)) return 0;
    *nodes = r + 1;
    return m;
  }
  *nodes = r;
  return in_range(r, Conmany[type], p->nnode) ? Conmany[type] : 0;
}

// Faces walked in a pass: their types and counts.
int walked_types(const PART* p, int pass, int types[], int counts[]) {
  int n = 0;
  if (pass == 1) {
    if (B.nsided) return 0;
    for (int t = Tri03; t <= Qua08; ++t)
      if (p->nbord[t] > 0 && p->ele_con_border[t]) {
        types[n] = t;
        counts[n++] = p->nbord[t];
      }
    return n;
  }
  if (B.structured) {
    if (p->cell_type != Qua04 || p->ncells <= 0) return 0;
    types[0] = Qua04;
    counts[0] = p->ncells;
    return 1;
  }
  int first = B.nsided ? Nsided : Tri03, last = B.nsided ? Nsided : Qua08;
  for (int t = first; t <= last; ++t)
    if (p->ne[t] > 0 && p->ele_con[t]) {
      types[n] = t;
      counts[n++] = p->ne[t];
    }
  return n;
}

// Normal row of a face.
float* normal_of(int pass, int type, int row) {
  TaCoord* arr = pass == 1 ? FB.F_bordnorm : FB.F_regnorm;
  // The same index rule stands in feature_face_normals, where the arrays are sized; the two must
  // change together. N-sided faces can use index 0 because no other face type is walked in that
  // mode.
  int idx = pass == 0 && B.nsided ? 0 : pass == 0 && B.structured ? 2 : type - Tri03;
  return arr[idx].p[row];
}

void node_pos(const PART* p, int n, float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = p->coords[c][n];
  if (B.disp)
    for (int c = 0; c < 3; ++c) out[c] += B.factor * B.disp[3 * n + c];
}

void unit_normal(const PART* p, int n0, int n1, int n2, float* out) {
  float a[3], b[3], c[3];
  node_pos(p, n0, a);
  node_pos(p, n1, b);
  node_pos(p, n2, c);
  float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  float nx = u[1] * v[2] - u[2] * v[1], ny = u[2] * v[0] - u[0] * v[2], nz = u[0] * v[1] - u[1] * v[0];
  float len = std::sqrt(nx * nx + ny * ny + nz * nz);
  // The floor avoids a division by zero. A cross product of length 1e-12 gives a normal of length
  // 0.001, so a collapsed face has a dot product near 0 with its neighbours and counts as a fold
  // of about 90 degrees.
  if (len < MIN_NORMAL_LEN) len = MIN_NORMAL_LEN;
  out[0] = nx / len;
  out[1] = ny / len;
  out[2] = nz / len;
}

// Local nodes a face's normal is taken from: first, second, last listed.
void normal_locals(int type, int m, int loc[3]) {
  loc[0] = 0;
  loc[1] = 1;
  loc[2] = type == Nsided ? m - 1 : type == Tri03 ? 2 : type == Tri06 ? 5 : type == Qua04 ? 3 : 7;
}

// Corner nodes (and middle) of edge e of a face given its nodes; the node count of the edge.
int edge_nodes(int type, const int32_t* nodes, int m, int e, int out[3]) {
  if (type == Nsided) {
    out[0] = nodes[e];
    // The modulo closes the polygon: with m = 5, edge 4 runs from nodes[4] back to nodes[0].
    out[1] = nodes[(e + 1) % m];
    return 2;
  }
  int ns = 0;
  const BORDER_SIDE* s = border_sides(type, &ns);
  for (int k = 0; k < s[e].nodes; ++k) out[k] = nodes[s[e].local[k]];
  return s[e].nodes;
}

int edge_count(int type, int m) {
  if (type == Nsided) return m;
  int ns = 0;
  border_sides(type, &ns);
  return ns;
}

void clear_representation(PART* p) {
  for (int t = 0; t < NFEAT_TYPES; ++t) p->nfeat[t] = 0;
  p->nfeat_nodes = 0;
}

// The edge walk of one pass; false when an entry could not be had.
bool walk_pass(int slot, const PART* p, int pass) {
  int types[DEFINED_TYPES], counts[DEFINED_TYPES];
  int nt = walked_types(p, pass, types, counts);
  int32_t buf[CELL_NODES];
  for (int k = 0; k < nt; ++k) {
    const int t = types[k];
    for (int r = 0; r < counts[k]; ++r) {
      const int32_t* nodes = nullptr;
      int m = face_nodes(slot, p, pass, t, r, buf, &nodes);
      if (m == 0) continue;
      const int ne = edge_count(t, m);
      for (int e = 0; e < ne; ++e) {
        int en[3] = {0, 0, 0};
        int c = edge_nodes(t, nodes, m, e, en);
        if (c < 1) continue;
        int a = en[0], b = en[c - 1];
        if (a == b) break;  // a collapsed edge ends the face's walk
        // The ordered pair is the key, so both faces find the same entry whichever way they run
        // along the edge. For an edge walked from 9 to 5, lo is 5, hi is 9 and rev is 1.
        int lo = a < b ? a : b, hi = a < b ? b : a, rev = a > b ? 1 : 0;
        int32_t* mem = Mem.p;
        int prev = -1, found = -1;
        for (int x = Heads.p[lo]; x >= 0; prev = x, x = mem[x + E_NEXT])
          if (mem[x + E_HI] == hi) {
            found = x;
            break;
          }
        if (found < 0) {
          int x = table_entry();
          if (x < 0) return false;
          // table_entry may have moved the array, so the pointer taken before the search is no
          // longer valid here.
          mem = Mem.p;
          mem[x + E_HI] = hi;
          // Bit 0 keeps the walking direction and bit 1 the pass: 3 is a border face that ran from
          // the higher to the lower node.
          mem[x + E_SIDE] = rev + 2 * pass;
          mem[x + E_ROW] = r;
          mem[x + E_TYPEDGE] = t | (e << TYPE_BITS);
          mem[x + E_NEXT] = -1;
          if (prev < 0)
            Heads.p[lo] = x;
          else
            mem[prev + E_NEXT] = x;
          continue;
        }
        const float* g = normal_of(pass, t, r);
        int fside = mem[found + E_SIDE];
        const float* f = normal_of(fside >= 2 ? 1 : 0, mem[found + E_TYPEDGE] & ((1 << TYPE_BITS) - 1), mem[found + E_ROW]);
        // Neighbours with the same orientation run along their common edge in opposite directions.
        // When both ran the same way, one normal points to the other side and is negated, so a
        // flat pair still gives 0 degrees and not 180.
        float sgn = rev == (fside & 1) ? -1.0f : 1.0f;
        float d = sgn * g[0] * f[0] + sgn * g[1] * f[1] + sgn * g[2] * f[2];
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives
        // no number, so both ends are cut off first.
        double ang = d > 1.0f ? 0.0 : d < -1.0f ? PI_F : std::acos(static_cast<double>(d));
        float deg = static_cast<float>(ang * DEG_PER_RAD);
        // The test is strict: at an angle of 30, a fold of exactly 30 degrees stays, and at 0 no
        // edge is dropped. Once an entry is dropped, a third face on that edge finds nothing and
        // records it anew.
        if (deg < B.angle) {
          if (prev < 0)
            Heads.p[lo] = mem[found + E_NEXT];
          else
            mem[prev + E_NEXT] = mem[found + E_NEXT];
          mem[found + E_NEXT] = Free_head;
          Free_head = found;
        }
      }
    }
  }
  return true;
}

// Feature type of an edge of a face type.
int feature_type(int type) { return type == Tri06 || type == Qua08 ? Bar03 : Bar02; }

bool own_row_usable(int slot, const PART* p, int t, int e, int32_t* buf, const int32_t** nodes) {
  if (p->structure != 0) {
    if (structured_cell_nodes(slot, Bar02, e, buf, 0) != 1) return false;
    *nodes = buf;
    return in_range(buf, 2, p->nnode);
  }
  *nodes = p->ele_con[t][e];
  return in_range(*nodes, Conmany[t], p->nnode);
}

// The part's own points and bars that join the representation: (type, count) by type.
int own_line_count(int slot, const PART* p, int t) {
  // The rows counted here size the arrays that own_row_usable later fills, so both must judge a
  // row by matching tests.
  if (p->structure != 0) {
    if (t != Bar02 || p->cell_type != Bar02) return 0;
    int n = 0, buf[CELL_NODES];
    for (int c = 0; c < p->ncells; ++c) n += structured_cell_nodes(slot, Bar02, c, buf, 0) == 1 ? 1 : 0;
    return n;
  }
  if (p->ne[t] <= 0 || !p->ele_con[t]) return 0;
  int n = 0;
  for (int e = 0; e < p->ne[t]; ++e) n += in_range(p->ele_con[t][e], Conmany[t], p->nnode) ? 1 : 0;
  return n;
}

// Border element number of border face (type, row), as the border build numbers its parents.
int border_elem_number(const PART* p, int type, int row) {
  // With 10 border faces of type Tri03 and no other lower types, row 2 of Qua04 is number 12.
  int k = row;
  for (int u = Bar02; u < type; ++u) k += p->nbord[u];
  return k;
}

}  // namespace

int fbt_alloc(int kind, int index, int count, int zero) {
  if (kind < FBT_FLAG || kind > FBT_REGNORM) return 0;
  if ((kind == FBT_BORDNORM || kind == FBT_REGNORM) && (index < 0 || index >= FB_NORMAL_TYPES)) return 0;
  if (count <= 0) {
    CX_FAIL(CXE_MEMORY, kind <= FBT_TRAN ? "TA_D1" : "TA_D2FAST", "Allocating zero memory");
    return -1;
  }
  if (kind == FBT_FLAG) return grow_int_array(FB.F_flag, count, zero, "TA_D1", REPORT_FILE);
  if (kind == FBT_TRAN) return grow_int_array(FB.F_tran, count, zero, "TA_D1", REPORT_FILE);
  TaCoord& c = kind == FBT_BORDNORM ? FB.F_bordnorm[index] : FB.F_regnorm[index];
  return grow_float_rows(c, count, 3, zero, REPORT_FILE);
}

void fbt_release() {
  // The slots are reset as well as freed, so that the next fbt_alloc starts from an empty array.
  // The edge table is not part of FB and stays allocated.
  for (TaSlot<int32_t>* s : {&FB.F_flag, &FB.F_tran}) {
    free(s->p);
    *s = TaSlot<int32_t>{};
  }
  for (int k = 0; k < FB_NORMAL_TYPES; ++k) {
    release_float_rows(FB.F_bordnorm[k]);
    release_float_rows(FB.F_regnorm[k]);
  }
}

bool fb_number_flagged_nodes(int nnode, int32_t* map, int32_t** const* rows, const int* counts, int ntypes) {
  if (fbt_alloc(FBT_TRAN, 0, nnode + 1, 1) != 1) {
    printf("E> Error allocating for F_tran array\n");
    return false;
  }
  const int32_t* flag = FB.F_flag.p;
  int32_t* tran = FB.F_tran.p;
  int k = 0;
  // With nodes 3 and 7 flagged, tran[3] = 1, tran[7] = 2 and map is 0, 3, 7, so a row (7, 3)
  // becomes (2, 1). Rows are rewritten in place and must hold part node numbers on entry; a second
  // call would translate numbers already translated.
  for (int n = 1; n <= nnode; ++n)
    if (flag[n]) {
      tran[n] = ++k;
      map[k] = n;
    }
  map[0] = 0;
  for (int t = 0; t < ntypes; ++t)
    for (int r = 0; r < counts[t]; ++r) {
      int32_t* out = rows[t][r];
      for (int j = 0; j < Conmany[t]; ++j) out[j] = tran[out[j]];
    }
  return true;
}

void pack_elem_feature_map(PART* part, int k, int type, int elem) {
  // The type is kept as 16 raw bits and read back unsigned, so 40000 is held as -25536 and still
  // comes back as 40000.
  part->elem_feature_parent_eltyp[k] = static_cast<int16_t>(static_cast<uint16_t>(type));
  part->elem_feature_parent_elem[k] = elem;
}

void unpack_elem_feature_map(const PART* part, int k, int* type, int* elem) {
  *type = static_cast<uint16_t>(part->elem_feature_parent_eltyp[k]);
  *elem = part->elem_feature_parent_elem[k];
}

int feature_elem_number(const PART* part, int type, int row) {
  int k = row;
  // With 2 points and 10 two-node bars, row 4 of the third type is number 2 + 10 + 4 = 16.
  for (int u = 0; u < type && u < NFEAT_TYPES; ++u) k += part->nfeat[u];
  return k;
}

// Reads the n-sided and structured settings from B, so they must already be set for this part.
int feature_face_normals(int slot, int border, int var, float factor) {
  PART* p = part_at(slot);
  if (!p || !p->coords) return -1;
  B.factor = factor;
  B.disp = factor != 0.0f ? displacement(slot, var) : nullptr;
  const int pass = border ? 1 : 0;
  int types[DEFINED_TYPES], counts[DEFINED_TYPES];
  int nt = walked_types(p, pass, types, counts);
  int32_t buf[CELL_NODES];
  for (int k = 0; k < nt; ++k) {
    const int t = types[k];
    int idx = pass == 0 && B.nsided ? 0 : pass == 0 && B.structured ? 2 : t - Tri03;
    // Zeroing matters because the arrays outlive a build: a face skipped below keeps a zero normal
    // instead of one left by another part.
    if (fbt_alloc(pass ? FBT_BORDNORM : FBT_REGNORM, idx, counts[k], 1) != 1) {
      printf(pass ? "E> Error allocating for F_bordnorm array\n" : "E> Error allocating for F_regnorm array\n");
      return -1;
    }
    for (int r = 0; r < counts[k]; ++r) {
      float* out = normal_of(pass, t, r);
      if (pass == 0 && B.structured) {
        // The cell's first corner and its neighbours along the two spanning directions, also
        // for cells the blanking hides or collapses.
        int da = p->d2_dirs[0] >= 0 && p->d2_dirs[0] < 3 ? p->d2_dirs[0] : 0;
        int M = p->ijk[da].count;
        if (M < 2) continue;
        // Turns a cell row into its first node, with M nodes and M - 1 cells per line. With M = 4,
        // cell 3 starts the second line: 3 + 3 / 3 + 1 = 5, and its neighbours are nodes 9 and 6.
        int a = r + r / (M - 1) + 1;
        if (a + M > p->nnode) continue;
        unit_normal(p, a, a + M, a + 1, out);
        continue;
      }
      const int32_t* nodes = nullptr;
      int m = face_nodes(slot, p, pass, t, r, buf, &nodes);
      if (m < 2) continue;
      int loc[3];
      normal_locals(t, m, loc);
      unit_normal(p, nodes[loc[0]], nodes[loc[1]], nodes[loc[2]], out);
    }
  }
  return 1;
}

int create_feature(int slot, float angle, int var, float factor) {
  PART* p = part_at(slot);
  if (!p) return 0;
  // Clears the settings of the previous build, including the bucket count. If a later step returns
  // early, that count is still 0 and build_feature_elements refuses the slot.
  B = Build{};
  B.slot = slot;
  B.angle = angle;
  B.var = var;
  B.factor = factor;
  B.nsided = Do_nsided && p->nsided_on;
  B.structured = p->structure != 0;
  if (p->nnode <= 0 || !p->coords) {
    p->feature_angle = angle;
    p->feature_var = var;
    p->feature_factor = factor;
    clear_representation(p);
    return 0;
  }
  const bool volume = p->twod == 0;
  // Must come before the border normals, which are sized from the border face counts.
  if (volume && p->nbord_nodes == 0) create_border(slot);
  if (volume && feature_face_normals(slot, 1, var, factor) != 1) {
    clear_representation(p);
    return 0;
  }
  if (feature_face_normals(slot, 0, var, factor) != 1) {
    clear_representation(p);
    return 0;
  }
  B.nbuckets = p->nnode + 1;
  if (!table_init(B.nbuckets)) {
    printf("E> Error setting up feature hash table\n");
    B.slot = -1;
    return p->nfeat_nodes > 0 ? 1 : 0;
  }
  // Own 2D elements go first, so where one shares a surviving edge with a border face, the own
  // element is the recorder and becomes the parent.
  bool ok = walk_pass(slot, p, 0) && (!volume || walk_pass(slot, p, 1));
  if (!ok) {
    clear_representation(p);
    B.slot = -1;
    return 0;
  }
  build_feature_elements(slot);
  return p->nfeat_nodes > 0 ? 1 : 0;
}

void build_feature_elements(int slot) {
  PART* p = part_at(slot);
  // The table fits only the part it was made from: the slot must match, and the node count must
  // not have changed since the walk.
  if (!p || B.slot != slot || B.nbuckets != p->nnode + 1) return;
  const int nnode = p->nnode;
  // The counts stay 0 until the last lines, so every early return below leaves a part without a
  // representation rather than a half-filled one.
  clear_representation(p);
  p->feature_angle = B.angle;
  p->feature_var = B.var;
  p->feature_factor = B.factor;
  int64_t count[NFEAT_TYPES] = {0};
  const int32_t* mem = Mem.p;
  for (int b = 1; b <= nnode; ++b)
    for (int x = Heads.p[b]; x >= 0; x = mem[x + E_NEXT]) ++count[feature_type(mem[x + E_TYPEDGE] & 15)];
  int64_t own[NFEAT_TYPES] = {0};
  for (int t = 0; t < NFEAT_TYPES; ++t) own[t] = own_line_count(slot, p, t);
  int64_t total = 0;
  for (int t = 0; t < NFEAT_TYPES; ++t) total += count[t] + own[t];
  if (total > INT32_MAX) return;
  for (int t = 0; t < NFEAT_TYPES; ++t) {
    int64_t n = count[t] + own[t];
    if (n > 0 && inpart_alloc(slot, ELEFEAT, t, static_cast<int>(n), Conmany[t], 1) != 1) return;
  }
  if (total > 0 && inpart_alloc(slot, FEATMAP_ELEM, 0, static_cast<int>(total), 0, 1) != 1) return;
  // The flags must start at zero because the array is shared between builds: an old mark would
  // make put_row take a node as seen, and flagged would come out too small for the map.
  if (fbt_alloc(FBT_FLAG, 0, nnode + 1, 1) != 1) {
    printf("E> Error allocating for F_flag array\n");
    return;
  }
  int32_t* flag = FB.F_flag.p;
  // First parent map entry of each type. With 2 points and 10 two-node bars the offsets are 0, 2
  // and 12, the numbering feature_elem_number uses.
  int off[NFEAT_TYPES] = {0, static_cast<int>(count[0] + own[0]), static_cast<int>(count[0] + own[0] + count[1] + own[1])};
  int rows[NFEAT_TYPES] = {0};
  int flagged = 0;
  auto put_row = [&](int ft, const int* nodes, int ptype, int pelem) {
    int32_t* out = p->ele_con_feature[ft][rows[ft]];
    for (int k = 0; k < Conmany[ft]; ++k) {
      out[k] = nodes[k];
      if (!flag[nodes[k]]) {
        flag[nodes[k]] = 1;
        ++flagged;
      }
    }
    pack_elem_feature_map(p, off[ft] + rows[ft], ptype, pelem);
    ++rows[ft];
  };
  int32_t buf[CELL_NODES];
  for (int b = 1; b <= nnode; ++b)
    for (int x = Heads.p[b]; x >= 0; x = mem[x + E_NEXT]) {
      int pass = mem[x + E_SIDE] >= 2 ? 1 : 0;
      int t = mem[x + E_TYPEDGE] & 15, e = mem[x + E_TYPEDGE] >> TYPE_BITS, r = mem[x + E_ROW];
      const int32_t* nodes = nullptr;
      int m = face_nodes(slot, p, pass, t, r, buf, &nodes);
      int ft = feature_type(t);
      if (m == 0 || rows[ft] >= count[ft]) return;  // the face changed under the build
      int en[3];
      edge_nodes(t, nodes, m, e, en);
      int ptype = B.structured && pass == 0 ? Qua04 : t, pelem = r;
      if (pass == 1) {
        // The parent stored for a border edge is the element behind the border face, not the face
        // itself, so the border's own parent map is looked up here.
        int k = border_elem_number(p, t, r);
        if (!p->elem_border_parent_elem || !p->elem_border_parent_eltyp || !Palloc[slot] ||
            k >= Palloc[slot]->border_elem)
          return;
        unpack_elem_border_map(p, k, &ptype, &pelem);
      }
      put_row(ft, en, ptype, pelem);
    }
  for (int t = 0; t < NFEAT_TYPES; ++t) {
    if (own[t] == 0) continue;
    int n = p->structure != 0 ? p->ncells : p->ne[t];
    // e runs over all rows, usable or not, so the parent map holds the element's true row in the
    // part even when rows before it were skipped.
    for (int e = 0; e < n && rows[t] < count[t] + own[t]; ++e) {
      const int32_t* nodes = nullptr;
      if (own_row_usable(slot, p, t, e, buf, &nodes)) put_row(t, nodes, t, e);
    }
  }
  if (flagged > 0) {
    // One entry more than the flagged nodes, since feature nodes count from 1 and entry 0 is set
    // to 0.
    if (inpart_alloc(slot, FEATMAP, 0, flagged + 1, 0, 0) != 1) return;
    if (!fb_number_flagged_nodes(nnode, p->feature_map, p->ele_con_feature, rows, NFEAT_TYPES)) return;
  }
  // Set last, once the rows hold feature node numbers, because these counts are what marks the
  // representation as present.
  for (int t = 0; t < NFEAT_TYPES; ++t) p->nfeat[t] = rows[t];
  p->nfeat_nodes = flagged;
}
