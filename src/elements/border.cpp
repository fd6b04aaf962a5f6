/*
 * Builds the border of a part from element sides that have no partner, and stores them as border
 * elements with maps back to their parent elements and nodes. The serial path puts sides into a
 * hash table under their sorted corners, where a second sighting removes the first, so what
 * remains is the border. fill_border_sides then goes over the remaining sides twice, to count and
 * to write, and publishes the counts last. The table and the Serial state describe one part at a
 * time, so gathering and filling must be done for the same slot without another gather in between.
 */
#include "elements/border.h"

#include <cstdio>
#include <cstring>

#include "derived/feature.h"
#include "model/part.h"
#include "model/structured.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/threads.h"
#include "elements/borderpar.h"
#include "elements/sharedborder.h"

namespace {

constexpr int BORDER_TABLE = 0;        // hash table of the serial gather
constexpr int ENTRY_INTS = 5;          // k2, k3, face code, element, next
constexpr int ENTRY_INTS_BETTER = 6;   // ... and k4 with Better_Border
constexpr int E_K2 = 0, E_K3 = 1, E_CODE = 2, E_ELEM = 3, E_NEXT = 4, E_K4 = 5;
constexpr int MAX_CELL_NODES = 8;      // nodes of a structured cell (hexa8)
constexpr int MAX_DEGEN_SIDE = 4;      // nodes of a side of a collapsed cell

using S = BORDER_SIDE;
// A row holds the side's node count, its corner count, the border element type it becomes, and the
// positions of its nodes in the element. The row's place in the table is the side number stored in
// the face code.
const S TRI03_SIDES[] = {{2, 2, Bar02, {0, 2}}, {2, 2, Bar02, {2, 1}}, {2, 2, Bar02, {1, 0}}};
const S TRI06_SIDES[] = {{3, 2, Bar03, {0, 5, 2}}, {3, 2, Bar03, {2, 4, 1}}, {3, 2, Bar03, {1, 3, 0}}};
const S QUA04_SIDES[] = {{2, 2, Bar02, {0, 3}}, {2, 2, Bar02, {3, 2}}, {2, 2, Bar02, {2, 1}}, {2, 2, Bar02, {1, 0}}};
const S QUA08_SIDES[] = {{3, 2, Bar03, {0, 7, 3}}, {3, 2, Bar03, {3, 6, 2}}, {3, 2, Bar03, {2, 5, 1}},
                         {3, 2, Bar03, {1, 4, 0}}};
const S TET04_SIDES[] = {{3, 3, Tri03, {0, 1, 3}}, {3, 3, Tri03, {1, 2, 3}}, {3, 3, Tri03, {2, 0, 3}},
                         {3, 3, Tri03, {0, 2, 1}}};
// Here the three corners come first and the mid-side nodes follow, so the leading entries are
// enough to form a key.
const S TET10_SIDES[] = {{6, 3, Tri06, {0, 1, 3, 4, 8, 7}}, {6, 3, Tri06, {1, 2, 3, 5, 9, 8}},
                         {6, 3, Tri06, {2, 0, 3, 6, 7, 9}}, {6, 3, Tri06, {0, 2, 1, 6, 5, 4}}};
const S PYR05_SIDES[] = {{3, 3, Tri03, {0, 4, 1}}, {3, 3, Tri03, {1, 4, 2}}, {3, 3, Tri03, {2, 4, 3}},
                         {3, 3, Tri03, {3, 4, 0}}, {4, 4, Qua04, {0, 1, 2, 3}}};
const S PYR13_SIDES[] = {{6, 3, Tri06, {0, 1, 4, 5, 10, 9}}, {6, 3, Tri06, {1, 2, 4, 6, 11, 10}},
                         {6, 3, Tri06, {2, 3, 4, 7, 12, 11}}, {6, 3, Tri06, {3, 0, 4, 8, 9, 12}},
                         {8, 4, Qua08, {0, 3, 2, 1, 8, 7, 6, 5}}};
const S PEN06_SIDES[] = {{3, 3, Tri03, {0, 2, 1}}, {3, 3, Tri03, {3, 4, 5}}, {4, 4, Qua04, {0, 1, 4, 3}},
                         {4, 4, Qua04, {1, 2, 5, 4}}, {4, 4, Qua04, {2, 0, 3, 5}}};
const S PEN15_SIDES[] = {{6, 3, Tri06, {0, 2, 1, 8, 7, 6}}, {6, 3, Tri06, {3, 4, 5, 9, 10, 11}},
                         {8, 4, Qua08, {0, 1, 4, 3, 6, 13, 9, 12}}, {8, 4, Qua08, {1, 2, 5, 4, 7, 14, 10, 13}},
                         {8, 4, Qua08, {2, 0, 3, 5, 8, 12, 11, 14}}};
const S HEX08_SIDES[] = {{4, 4, Qua04, {0, 3, 2, 1}}, {4, 4, Qua04, {7, 4, 5, 6}}, {4, 4, Qua04, {3, 7, 6, 2}},
                         {4, 4, Qua04, {4, 0, 1, 5}}, {4, 4, Qua04, {5, 1, 2, 6}}, {4, 4, Qua04, {0, 4, 7, 3}}};
const S HEX20_SIDES[] = {{8, 4, Qua08, {0, 3, 2, 1, 11, 10, 9, 8}},    {8, 4, Qua08, {7, 4, 5, 6, 15, 12, 13, 14}},
                         {8, 4, Qua08, {3, 7, 6, 2, 19, 14, 18, 10}},  {8, 4, Qua08, {4, 0, 1, 5, 16, 8, 17, 12}},
                         {8, 4, Qua08, {5, 1, 2, 6, 17, 9, 18, 13}},   {8, 4, Qua08, {0, 4, 7, 3, 16, 15, 19, 11}}};

// Pending-side store of the serial build, kept between its steps.
struct SerialState {
  int slot = -1;         // part the table was gathered for
  int nbuckets = 0;      // nnode + 1
  int entry_ints = ENTRY_INTS;
  bool structured = false;
  bool failed = false;   // an entry could not be had
  bool met3 = false, met4 = false;
};
// Reset at the start of each serial build and compared with the part in fill_border, which refuses
// a table gathered for something else.
SerialState Serial;

// Node numbers serve as bucket and array indices, so rows holding a number outside 1 to nnode are
// kept out of the tables.
bool row_in_range(const int32_t* row, int n, int nnode) {
  for (int k = 0; k < n; ++k)
    if (row[k] < 1 || row[k] > nnode) return false;
  return true;
}

// Adds (or cancels) one side in the serial table; false once an entry could not be had.
bool gather_side(void*, const int* corners, int n, int code, int elem) {
  bool better = Serial.entry_ints == ENTRY_INTS_BETTER;
  // Corner counts are noted just for the extra pass, which needs both triangles and quads to have
  // anything to do.
  if (better) {
    if (n == 3) Serial.met3 = true;
    if (n == 4) Serial.met4 = true;
  }
  BORDER_KEY key = border_side_key(corners, n, better);
  int32_t* heads = hash_heads(BORDER_TABLE);
  int32_t* mem = hash_memory(BORDER_TABLE);
  // prev trails the search. On a match it is used for unlinking, and without one it ends at the
  // chain's tail, where the new entry is attached.
  int prev = -1;
  for (int e = heads[key.bucket]; e >= 0; prev = e, e = mem[e + E_NEXT]) {
    // The bucket already stands for the smallest corner, so k2 and k3 complete the comparison; a
    // quad's negative k3 keeps it from matching a triangle.
    if (mem[e + E_K2] == key.k2 && mem[e + E_K3] == key.k3) {
      if (prev < 0)
        heads[key.bucket] = mem[e + E_NEXT];
      else
        mem[prev + E_NEXT] = mem[e + E_NEXT];
      // The two sides cancel and the chunk can be used again. A third sighting of the same side
      // would make it pending once more.
      free_hash_chunk(e, BORDER_TABLE);
      return true;
    }
  }
  int e = alloc_hash_chunk(BORDER_TABLE);
  if (e < 0) {
    Serial.failed = true;
    return false;
  }
  // The memory pointer is fetched again so that none from before the allocation is used.
  mem = hash_memory(BORDER_TABLE);
  mem[e + E_K2] = key.k2;
  mem[e + E_K3] = key.k3;
  mem[e + E_CODE] = code;
  mem[e + E_ELEM] = elem;
  mem[e + E_NEXT] = -1;
  if (better) mem[e + E_K4] = key.k4;
  if (prev < 0)
    heads[key.bucket] = e;
  else
    mem[prev + E_NEXT] = e;
  return true;
}

// A partial cell whose degeneration case is 1 still goes through the ordinary side tables.
bool is_collapsed_cell(const PART* p, int cell) {
  return p->structure == 2 && p->iblank && cell_state(p->iblank, cell) == CELL_PARTIAL &&
         degen_case(cell_degen_code(p->iblank, cell)) != 1;
}

int out_flag(const PART* p) { return p->iblank_sel == 0 ? 1 : 0; }

// Every side of one element (or plain cell) whose nodes are `enodes`.
bool visit_element(int type, const int32_t* enodes, int elem, BorderSideSink sink, void* ctx) {
  int nsides = 0;
  const S* sides = border_sides(type, &nsides);
  int corners[4];
  for (int f = 0; f < nsides; ++f) {
    const S& sd = sides[f];
    for (int k = 0; k < sd.corners; ++k) corners[k] = enodes[sd.local[k]];
    // The face code packs the type above three bits of side number. Side 2 of type 13 is 13 * 8 +
    // 2 = 106, which code_btype and side_row take apart again.
    if (!sink(ctx, corners, sd.corners, type * 8 + f, elem)) return false;
  }
  return true;
}

// Walks the chain to find the predecessor, since entries link forward only, and then gives the
// chunk back.
void unlink_entry(int32_t* heads, int32_t* mem, int bucket, int entry) {
  int prev = -1;
  for (int e = heads[bucket]; e >= 0; prev = e, e = mem[e + E_NEXT]) {
    if (e != entry) continue;
    if (prev < 0)
      heads[bucket] = mem[e + E_NEXT];
    else
      mem[prev + E_NEXT] = mem[e + E_NEXT];
    free_hash_chunk(e, BORDER_TABLE);
    return;
  }
}

// Drops every pending quad side together with the two pending triangles that cover it.
void better_border_pass() {
  // For a quad with sorted corners a, b, c, d, the triangles holding a lie in bucket a with (k2,
  // k3) equal to (b, c), (b, d) or (c, d), and the remaining triangle (b, c, d) lies in bucket b.
  // Quad 1, 2, 5, 6 is covered by (1, 2, 5) and (1, 5, 6), both in bucket 1, or by (1, 2, 6) and
  // (2, 5, 6), the latter in bucket 2.
  int32_t* heads = hash_heads(BORDER_TABLE);
  int32_t* mem = hash_memory(BORDER_TABLE);
  for (int a = 1; a < Serial.nbuckets; ++a) {
    int e = heads[a];
    while (e >= 0) {
      // A positive k4 marks a quad with four different corners; anything else is passed over.
      if (mem[e + E_K4] <= 0) {
        e = mem[e + E_NEXT];
        continue;
      }
      // The minus sign takes back the negation that border_side_key gives a quad's third corner.
      int b = mem[e + E_K2], c = -mem[e + E_K3], d = mem[e + E_K4];
      int found[2], nf = 0;
      const int pairs[3][2] = {{b, c}, {b, d}, {c, d}};
      for (int g = heads[a]; g >= 0 && nf < 2; g = mem[g + E_NEXT]) {
        if (mem[g + E_K4] != 0) continue;
        for (const auto& pr : pairs)
          if (mem[g + E_K2] == pr[0] && mem[g + E_K3] == pr[1]) {
            found[nf++] = g;
            break;
          }
      }
      int found_bucket[2] = {a, a};
      // If one covering triangle holds a, the other may be the one without it, so bucket b is
      // searched as well.
      if (nf == 1 && b > 0 && b < Serial.nbuckets) {
        for (int g = heads[b]; g >= 0 && nf < 2; g = mem[g + E_NEXT])
          if (mem[g + E_K4] == 0 && mem[g + E_K2] == c && mem[g + E_K3] == d) {
            found_bucket[nf] = b;
            found[nf++] = g;
          }
      }
      if (nf == 2) {
        unlink_entry(heads, mem, a, e);
        unlink_entry(heads, mem, found_bucket[0], found[0]);
        unlink_entry(heads, mem, found_bucket[1], found[1]);
        // The entry that followed e may have been one of the removed triangles, so the bucket is
        // scanned from its head again.
        e = heads[a];
      } else {
        e = mem[e + E_NEXT];
      }
    }
  }
}

int degen_btype(int n) { return n == 4 ? Qua04 : n == 3 ? Tri03 : Bar02; }

// Border type of a pending side from its face code; -1 for a code no table knows.
int code_btype(int code) {
  int tc = (code >> 3) & 127, side = code & 7;
  // Collapsed cells have no fixed side table. Their code carries the number of nodes instead, from
  // which the border type follows.
  if (tc >= BORDER_DEGEN_CODE) {
    int n = tc - BORDER_DEGEN_CODE;
    return n >= 2 && n <= 4 ? degen_btype(n) : -1;
  }
  int nsides = 0;
  const S* sides = border_sides(tc, &nsides);
  return side < nsides ? sides[side].btype : -1;
}

// The border row of a pending side, in part node numbers; its length, or 0 when the element
// can no longer give it.
int side_row(int slot, const PART* p, int code, int elem, int32_t* out) {
  int tc = (code >> 3) & 127, side = code & 7;
  int nodes[MAX_CELL_NODES];
  const int32_t* enodes;
  // Unstructured parts have stored connectivity, while the nodes of a structured cell are worked
  // out from its number.
  if (p->structure == 0) {
    // The code was stored earlier, so the element is checked against the part as it is now.
    if (tc >= DEFINED_TYPES || elem < 0 || elem >= p->ne[tc] || !p->ele_con[tc]) return 0;
    enodes = p->ele_con[tc][elem];
  } else {
    if (structured_cell_nodes(slot, p->cell_type, elem, nodes, 0) != 1) return 0;
    enodes = nodes;
  }
  if (tc >= BORDER_DEGEN_CODE) {
    int fn[MAX_DEGEN_SIDE];
    int n = get_degen_face_nodes(side, enodes, cell_degen_code(p->iblank, elem), out_flag(p), fn);
    // A different node count means the cell's state no longer agrees with the one that was
    // gathered.
    if (n != tc - BORDER_DEGEN_CODE) return 0;
    for (int k = 0; k < n; ++k) out[k] = fn[k];
    return n;
  }
  int nsides = 0;
  const S* sides = border_sides(tc, &nsides);
  if (side >= nsides) return 0;
  // Mid-side nodes are copied too, although they play no part in the keys of solid sides.
  for (int k = 0; k < sides[side].nodes; ++k) out[k] = enodes[sides[side].local[k]];
  return sides[side].nodes;
}

// Own elements copied whole into the border: points to quad8 in a part with 3D elements,
// points and bars otherwise. Structured parts have no rows of their own.
int passthrough_last(const PART* p) { return p->twod == 0 ? Qua08 : Bar03; }

// Used both for counting and for writing own elements, so the two passes agree on which rows are
// skipped.
bool usable_row(const PART* p, int t, int e) { return row_in_range(p->ele_con[t][e], Conmany[t], p->nnode); }

}  // namespace

// Sorts the corners so that neighbours listing a side in different order get the same key. Without
// the fourth key, quad 8, 2, 5, 6 gives bucket 2, k2 5, k3 -6 and k4 0; with better set, k4 is 8.
BORDER_KEY border_side_key(const int* corners, int n, bool better) {
  int s[4];
  for (int k = 0; k < n; ++k) s[k] = corners[k];
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int k = 0; k + 1 < n; ++k)
      if (s[k] > s[k + 1]) {
        int t = s[k];
        s[k] = s[k + 1];
        s[k + 1] = t;
        swapped = true;
      }
  }
  int taken[4] = {s[0], 0, 0, 0};
  int nt = 1, limit = better ? 4 : 3;
  // Repeated corners are taken once and missing places stay 0. A quad 7, 3, 9, 3 sorts to 3, 3, 7,
  // 9 and gives 3, 7, -9, with k4 0.
  for (int k = 1; k < n && nt < limit; ++k)
    if (s[k] != taken[nt - 1]) taken[nt++] = s[k];
  BORDER_KEY key{taken[0], taken[1], taken[2], taken[3]};
  if (n == 4 && key.k3 > 0) key.k3 = -key.k3;
  return key;
}

int border_visited_types(const PART* p, int types[], int counts[]) {
  int n = 0;
  if (p->structure == 0) {
    for (int t = Tri03; t <= Hex20; ++t) {
      // Surface elements have border edges only in a part without solids; beside 3D elements they
      // are copied whole by fill_border_sides.
      if (t <= End2D && p->twod == 0) continue;
      if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
      types[n] = t;
      counts[n++] = p->ne[t];
    }
    return n;
  }
  int ct = p->cell_type;
  // A structured part has one cell type. Lines give no sides, and quads give them only when the
  // part counts as two-dimensional.
  if (ct == Bar02 || (ct == Qua04 && p->twod == 0) || (ct != Qua04 && ct != Hex08)) return 0;
  if (p->ncells <= 0) return 0;
  types[0] = ct;
  counts[0] = p->ncells;
  return 1;
}

// Takes an inclusive range so that callers can divide the elements between them. Elements with bad
// nodes are skipped, while false from the sink ends the visit at once.
bool visit_border_sides(int slot, int type, int first, int last, BorderSideSink sink, void* ctx) {
  const PART* p = Parts[slot];
  if (p->structure == 0) {
    for (int e = first; e <= last; ++e) {
      const int32_t* row = p->ele_con[type][e];
      if (row_in_range(row, Conmany[type], p->nnode) && !visit_element(type, row, e, sink, ctx)) return false;
    }
    return true;
  }
  int nodes[MAX_CELL_NODES];
  for (int c = first; c <= last; ++c) {
    if (structured_cell_nodes(slot, type, c, nodes, 0) != 1) continue;
    if (!row_in_range(nodes, Conmany[type], p->nnode)) continue;
    if (!is_collapsed_cell(p, c)) {
      if (!visit_element(type, nodes, c, sink, ctx)) return false;
      continue;
    }
    // A collapsed cell's faces come from its degeneration code, and faces left with fewer than two
    // nodes are dropped. Adding the node count to BORDER_DEGEN_CODE lets side_row check the face
    // when it is rebuilt.
    DEGEN_CODE d = cell_degen_code(p->iblank, c);
    int nf = get_number_degen_faces(d, out_flag(p));
    for (int f = 0; f < nf; ++f) {
      int fn[MAX_DEGEN_SIDE];
      int n = get_degen_face_nodes(f, nodes, d, out_flag(p), fn);
      if (n < 2 || n > MAX_DEGEN_SIDE) continue;
      if (!sink(ctx, fn, n, (BORDER_DEGEN_CODE + n) * 8 + f, c)) return false;
    }
  }
  return true;
}

const BORDER_SIDE* border_sides(int type, int* count) {
  struct Entry {
    const S* s;
    int n;
  };
  static const Entry table[DEFINED_TYPES] = {
      {nullptr, 0},     {nullptr, 0},     {nullptr, 0},     {TRI03_SIDES, 3}, {TRI06_SIDES, 3}, {QUA04_SIDES, 4},
      {QUA08_SIDES, 4}, {TET04_SIDES, 4}, {TET10_SIDES, 4}, {PYR05_SIDES, 5}, {PYR13_SIDES, 5}, {PEN06_SIDES, 5},
      {PEN15_SIDES, 5}, {HEX08_SIDES, 6}, {HEX20_SIDES, 6}, {nullptr, 0}};
  // Types outside the table get a count of 0, as do those without sides, so a loop over the sides
  // simply does not run.
  if (type < 0 || type >= DEFINED_TYPES) {
    *count = 0;
    return nullptr;
  }
  *count = table[type].n;
  return table[type].s;
}

void clear_border_counts(PART* p) {
  for (int t = 0; t < NBORD_TYPES; ++t) p->nbord[t] = 0;
  p->nbord_nodes = 0;
}

void pack_elem_border_map(PART* part, int k, int type, int elem) {
  // The type is kept in 16 bits and read back as unsigned, so values above 32767 survive the
  // signed field.
  part->elem_border_parent_eltyp[k] = static_cast<int16_t>(static_cast<uint16_t>(type));
  part->elem_border_parent_elem[k] = elem;
}

void unpack_elem_border_map(const PART* part, int k, int* type, int* elem) {
  *type = static_cast<uint16_t>(part->elem_border_parent_eltyp[k]);
  *elem = part->elem_border_parent_elem[k];
}

void create_border(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  int threads = get_max_threads();
  if (threads >= 2)
    create_border_parallel(slot, threads);
  else
    create_border_serial(slot);
}

void create_border_serial(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  PART* p = Parts[slot];
  if (p->nnode <= 0) {
    clear_border_counts(p);
    return;
  }
  bool better = Better_Border != 0;
  // Resetting first means that a failed table setup leaves slot at -1, which fill_border will not
  // accept.
  Serial = SerialState{};
  Serial.entry_ints = better ? ENTRY_INTS_BETTER : ENTRY_INTS;
  Serial.structured = p->structure != 0;
  Serial.nbuckets = p->nnode + 1;
  if (better) fprintf(stderr, "---> Using Better Border\n");
  if (!init_hash_table(BORDER_TABLE, Serial.nbuckets, Serial.entry_ints)) {
    printf("E> Error setting up border hash table\n");
    return;
  }
  // Set only after the table exists, and before the sides are gathered into it.
  Serial.slot = slot;
  int types[DEFINED_TYPES], counts[DEFINED_TYPES];
  int nt = border_visited_types(p, types, counts);
  for (int k = 0; k < nt && !Serial.failed; ++k) visit_border_sides(slot, types[k], 0, counts[k] - 1, gather_side, nullptr);
  if (Serial.failed) {
    // A table with sides missing would show inner sides as border, so a failed gather ends with no
    // border at all.
    clear_border_counts(p);
    return;
  }
  if (better && Serial.met3 && Serial.met4) better_border_pass();
  fill_border(slot);
  if (Shared_border_removal && p->nbord_nodes > 0) match_border_nodes(slot);
}

void fill_border(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  PART* p = Parts[slot];
  const int nnode = p->nnode;
  // The bucket count also has to fit, since a changed node count would make the loop below run
  // over the wrong buckets.
  if (Serial.slot != slot || Serial.failed || Serial.nbuckets != nnode + 1 || nnode <= 0) {
    clear_border_counts(p);
    return;
  }
  fill_border_sides(slot, [nnode](const BorderSideVisit& visit) {
    const int32_t* heads = hash_heads(BORDER_TABLE);
    const int32_t* mem = hash_memory(BORDER_TABLE);
    // Buckets are smallest corner numbers, so border sides come out ordered by their lowest node,
    // and by gathering order within it.
    for (int b = 1; b <= nnode; ++b)
      for (int e = heads[b]; e >= 0; e = mem[e + E_NEXT])
        if (!visit(mem[e + E_CODE], mem[e + E_ELEM])) return false;
    return true;
  });
}

// Calls walk twice and expects the same sides both times, because the first call sizes the arrays
// and the second fills them. The callback's false must end the walk and be returned by it.
void fill_border_sides(int slot, const std::function<bool(const BorderSideVisit&)>& walk) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  PART* p = Parts[slot];
  const int nnode = p->nnode;
  if (nnode <= 0) {
    clear_border_counts(p);
    return;
  }
  int64_t count[NBORD_TYPES] = {0};
  bool known = walk([&](int code, int) {
    int bt = code_btype(code);
    if (bt < 0) return false;
    ++count[bt];
    return true;
  });
  if (!known) {
    clear_border_counts(p);
    return;
  }
  const bool own = p->structure == 0;
  if (own)
    for (int t = Point; t <= passthrough_last(p); ++t)
      if (p->ne[t] > 0 && p->ele_con[t])
        for (int e = 0; e < p->ne[t]; ++e) count[t] += usable_row(p, t, e);
  int64_t total = 0;
  // Points are left out of this sum because they get no entry in the parent element map.
  for (int t = Bar02; t < NBORD_TYPES; ++t) total += count[t];
  if (total > INT32_MAX || count[Point] > INT32_MAX) {
    clear_border_counts(p);
    return;
  }
  // Nothing of the new border is published until every array is had.
  clear_border_counts(p);
  for (int t = 0; t < NBORD_TYPES; ++t)
    if (count[t] > 0 && inpart_alloc(slot, ELEBORD, t, static_cast<int>(count[t]), Conmany[t], 1) != 1) return;
  if (total > 0 && inpart_alloc(slot, BORDMAP_ELEM, 0, static_cast<int>(total), 0, 0) != 1) return;
  int off[NBORD_TYPES] = {0};
  // The parent element map is one array for all types from Bar02 on, so each type starts after
  // those before it: 3 Bar02 and 2 Bar03 rows put the following type at 5.
  for (int t = Bar02 + 1; t < NBORD_TYPES; ++t) off[t] = off[t - 1] + static_cast<int>(count[t - 1]);
  if (fbt_alloc(0, 0, nnode + 1, 1) != 1) {
    printf("E> Error allocating for F_flag array\n");
    return;
  }
  int32_t* flag = FB.F_flag.p;
  int rows[NBORD_TYPES] = {0};
  int flagged = 0;
  auto put_row = [&](int bt, const int32_t* nodes, int n, int ptype, int pelem) {
    int32_t* out = p->ele_con_border[bt][rows[bt]];
    for (int k = 0; k < n; ++k) {
      out[k] = nodes[k];
      // A node shared by several border rows is counted once, which gives the size of the node
      // map.
      if (!flag[nodes[k]]) {
        flag[nodes[k]] = 1;
        ++flagged;
      }
    }
    if (bt >= Bar02) pack_elem_border_map(p, off[bt] + rows[bt], ptype, pelem);
    ++rows[bt];
  };
  int32_t row[BORDER_MAX_SIDE_NODES];
  bool written = walk([&](int code, int elem) {
    int bt = code_btype(code);
    int n = side_row(slot, p, code, elem, row);
    // Rechecked before writing, since the node numbers index the flag array and the row length
    // must fit the border type.
    if (bt < 0 || n != Conmany[bt] || !row_in_range(row, n, nnode)) return false;  // the element changed under us
    // Stops a second walk that yields more sides of a type than were counted.
    if (rows[bt] >= count[bt]) return false;
    // For a side of a collapsed cell the parent type stored is BORDER_DEGEN_CODE plus its node
    // count, not the cell's own type.
    put_row(bt, row, n, (code >> 3) & 127, elem);
    return true;
  });
  // The counts were cleared earlier, so leaving here shows an empty border and not a half-written
  // one.
  if (!written) return;
  if (own)
    for (int t = Point; t <= passthrough_last(p); ++t)
      if (p->ne[t] > 0 && p->ele_con[t])
        for (int e = 0; e < p->ne[t]; ++e)
          if (usable_row(p, t, e)) put_row(t, p->ele_con[t][e], Conmany[t], t, e);
  if (flagged > 0) {
    // Border nodes are numbered from 1, hence the additional entry.
    if (inpart_alloc(slot, BORDMAP, 0, flagged + 1, 0, 0) != 1) return;
    if (!fb_number_flagged_nodes(nnode, p->border_map, p->ele_con_border, rows, NBORD_TYPES)) return;
  }
  // Setting the counts is what makes the new rows visible, so it comes after the last step that
  // can fail.
  for (int t = 0; t < NBORD_TYPES; ++t) p->nbord[t] = rows[t];
  p->nbord_nodes = flagged;
}
