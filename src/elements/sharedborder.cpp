/*
 * Finds border nodes that parts of a group share and deletes the border rows made up of such nodes
 * alone. The socket handler passes the client's part list to refine_border, which marks a shared
 * node by turning its border_map entry negative; remove_marked_rows reads those signs, restores
 * them and has squeeze_border close the gaps. match_border_nodes does its work earlier, during the
 * border build: the signed partners it stores decide whether a node is compared with the previous
 * instance or looked up by position.
 */
#include "elements/sharedborder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "elements/border.h"
#include "model/part.h"
#include "reading/geomnames.h"
#include "reading/matchfile.h"
#include "server/ccp.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/server.h"
#include "server/tempmem.h"

int Float_hash_digits = 4;

namespace {

constexpr int COORD_TABLE = 1;            // quantised border-node positions of the group
constexpr int COORD_ENTRY_INTS = 6;       // hash, key x, key y, owner slot, border node, next
constexpr int ID_TABLE = 2;               // node id -> border node of one part
constexpr int ID_ENTRY_INTS = 3;          // key, value, next
constexpr int MIN_COORD_BUCKETS = 10;
constexpr double COORD_BUCKET_SHARE = 0.75;  // buckets per border node of the group
constexpr double MIN_RANGE = 1e-05;          // a flatter axis keeps the unit range
// Distinct multipliers give the same fraction on two axes different keys in general; with equal
// ones the two keys would cancel in the XOR that refine_border uses as hash.
constexpr double AXIS_MULT[3] = {134217727.0, 536870909.0, 33554432.0};
constexpr float FULL_TURN_LO = 6.283f;       // count x angle strictly inside this gives a closed turn
constexpr float FULL_TURN_HI = 6.2833f;
constexpr int FIRST_CLIENT_PART = 1;         // client numbers the group may name
constexpr int LAST_CLIENT_PART = MAXPART - 1;

PART* part_of(int slot) { return slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr; }

// Border node numbers of row r of border type t.
const int32_t* border_row(const PART* p, int t, int r) { return p->ele_con_border[t][r]; }

bool node_in_border(const PART* p, int k) { return k >= 1 && k <= p->nbord_nodes; }

// Quantised key of one coordinate; false for a value that cannot be quantised.
bool quantise(float x, double minv, double scale, double h, double P, double mult, int32_t* key) {
  // With 4 digits P is 10000 and h is 0.000005. A node at 0.3 of the x range gives 3000.05, cut to
  // 3000, and then the key trunc(134217727 x 0.3) = 40265318.
  double q = (static_cast<double>(x) - minv) * scale + h;
  if (!std::isfinite(q)) return false;
  double t = std::trunc(q * P);
  double k = std::trunc(mult * t / P);
  // The open lower bound also keeps out the smallest int, whose absolute value refine_border could
  // not form.
  if (!(k > -2147483647.0 && k < 2147483647.0)) return false;
  *key = static_cast<int32_t>(k);
  return true;
}

// Instance order of a periodic group: by instance number when every part has the first part's
// instance count (at least 2).
void sort_by_instance(int n, int* slots) {
  // The last-visitor test compares a part with the one visited just before it, so neighbours in
  // the list must be successive instances. Without match data, or with differing counts, the
  // client's order stays.
  if (!(Model_num_matches != 0 || Model_ijk_match != 0)) return;
  int count = Parts[slots[0]]->pframe_instances;
  if (count < 2) return;
  for (int k = 1; k < n; ++k)
    if (Parts[slots[k]]->pframe_instances != count) return;
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int k = 0; k + 1 < n; ++k)
      if (Parts[slots[k]]->pframe_instance > Parts[slots[k + 1]]->pframe_instance) {
        int t = slots[k];
        slots[k] = slots[k + 1];
        slots[k + 1] = t;
        swapped = true;
      }
  }
}

// Marks node v of `owner` when it is still unmarked.
void mark_node(int owner, int v) {
  PART* o = part_of(owner);
  // Only a positive entry is turned, since several parts may report the same node and a second
  // negation would unmark it.
  if (o && o->border_map && node_in_border(o, v) && o->border_map[v] > 0) o->border_map[v] = -o->border_map[v];
}

// Drops the rows of one part whose nodes are all marked, then unmarks its nodes.
void remove_marked_rows(int slot) {
  PART* p = Parts[slot];
  bool any = false;
  for (int t = 0; t < NBORD_TYPES; ++t)
    for (int r = 0; r < p->nbord[t]; ++r) {
      int32_t* row = p->ele_con_border[t][r];
      int j = 0;
      while (j < Conmany[t] && node_in_border(p, row[j]) && p->border_map[row[j]] < 0) ++j;
      // One unmarked node is enough to keep the row: a quad4 with three shared corners stays.
      if (j == Conmany[t]) {
        row[0] = -1;
        any = true;
      }
    }
  for (int k = 1; k <= p->nbord_nodes; ++k)
    if (p->border_map[k] < 0) p->border_map[k] = -p->border_map[k];
  if (any) squeeze_border(slot);
}

}  // namespace

void float_h_digits(int* value, int mode) {
  if (!value) return;
  if (mode == 0) {
    *value = Float_hash_digits;
  } else if (mode == 1) {
    int v = *value;
    if (v < FLOAT_HASH_DIGITS_MIN) v = FLOAT_HASH_DIGITS_MIN;
    if (v > FLOAT_HASH_DIGITS_MAX) v = FLOAT_HASH_DIGITS_MAX;
    Float_hash_digits = v;
  }
}

void get_group_border_extents(int count, const int* slots, double mult[3], double scale[3], double minv[3]) {
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int g = 0; g < count; ++g) {
    const PART* p = part_of(slots[g]);
    if (!p || !p->border_map || !p->coords) continue;
    for (int t = 0; t < NBORD_TYPES; ++t)
      for (int r = 0; r < p->nbord[t]; ++r) {
        const int32_t* row = border_row(p, t, r);
        for (int j = 0; j < Conmany[t]; ++j) {
          if (!node_in_border(p, row[j])) continue;
          int n = p->border_map[row[j]];
          if (n < 0) n = -n;
          if (n < 1 || n > p->nnode) continue;
          for (int c = 0; c < 3; ++c) {
            double x = p->coords[c][n];
            if (x < lo[c]) lo[c] = x;
            if (x > hi[c]) hi[c] = x;
          }
        }
      }
  }
  for (int c = 0; c < 3; ++c) {
    mult[c] = AXIS_MULT[c];
    if (lo[c] > hi[c]) lo[c] = hi[c] = 0.0;
    double range = hi[c] - lo[c];
    if (std::fabs(range) < MIN_RANGE) range = 1.0;
    scale[c] = 1.0 / range;
    minv[c] = lo[c];
  }
}

void squeeze_border(int slot) {
  PART* p = part_of(slot);
  if (!p) return;
  int read = 0, write = 0;  // global numbers of the bar2..quad8 rows, before and after
  for (int t = 0; t < NBORD_TYPES; ++t) {
    int kept = 0;
    for (int r = 0; r < p->nbord[t]; ++r) {
      int32_t* row = p->ele_con_border[t][r];
      bool drop = row[0] == -1;
      int from = read;
      // A dropped row must still advance read, or the parents of later rows would be taken from
      // the wrong entries. If row 1 of 0..3 goes, entries 2 and 3 move to 1 and 2; write never
      // passes read, so copying in place loses nothing.
      if (t >= Bar02) ++read;
      if (drop) continue;
      if (kept != r)
        for (int j = 0; j < Conmany[t]; ++j) p->ele_con_border[t][kept][j] = row[j];
      if (t >= Bar02) {
        if (write != from) {
          p->elem_border_parent_elem[write] = p->elem_border_parent_elem[from];
          p->elem_border_parent_eltyp[write] = p->elem_border_parent_eltyp[from];
        }
        ++write;
      }
      ++kept;
    }
    p->nbord[t] = kept;
  }
}

void set_border_match(int slot, int k1, int k2) {
  PART* p = part_of(slot);
  if (!p || !p->border_match) return;
  int len = p->border_match_len;
  if (k1 < 1 || k1 >= len || k2 < 1 || k2 >= len) return;
  p->border_match[k1] = k2;
  // The sign tells the two sides apart: for the pair (5, 9), entry 5 holds 9 and entry 9 holds -5.
  // refine_border starts a match from the positive side only. A node paired with itself stays
  // positive.
  if (k1 != k2) p->border_match[k2] = -k1;
  p->border_match_set = 1;
}

void match_border_nodes(int slot) {
  PART* p = part_of(slot);
  if (!p || p->nbord_nodes <= 0 || !p->border_map) return;
  const int nb = p->nbord_nodes;
  const bool again = p->border_match_set == 0 || Geom_change == 2;
  if (p->structure == 0) {
    if (Model_num_matches <= 0 || !Model_match_array || !again || !p->nodeid) return;
    // Without the id table nothing is recorded and the border stays as built.
    if (!init_hash_table(ID_TABLE, nb, ID_ENTRY_INTS)) return;
    for (int k = 1; k <= nb; ++k) {
      int n = p->border_map[k];
      if (n < 1 || n > p->nnode || p->nodeid[n] < 0) continue;
      int v = k;
      hash_for_ids_2(p->nodeid[n], 1, &v);
    }
    if (inpart_alloc(slot, BORDMATCH, 0, nb + 1, 0, 1) != 1) return;
    for (int m = 0; m < Model_num_matches; ++m) {
      int id1 = Model_match_array[2 * m], id2 = Model_match_array[2 * m + 1];
      if (id1 < 0 || id2 < 0) continue;
      int k1 = 0, k2 = 0;
      if (hash_for_ids_2(id1, 0, &k1) != 1 || hash_for_ids_2(id2, 0, &k2) != 1) continue;
      set_border_match(slot, k1, k2);
    }
    return;
  }
  if (!Model_ijk_match || !again) return;
  // Labels carry 15 bits; only those the direction table holds are looked up.
  if (p->file_lab_num < 0 || p->file_lab_num >= MATCH_BLOCKS) return;
  int d = Model_ijk_array[p->file_lab_num];
  if (d < 1 || d > 3) return;
  int maxb = 0;
  for (int k = 1; k <= nb; ++k)
    if (p->border_map[k] > maxb) maxb = p->border_map[k];
  if (maxb == 0) return;
  if (temp_alloc(T_NID, maxb + 1, 0, 1) != 1) return;
  int32_t* inv = TA.nid.p;
  for (int k = 1; k <= nb; ++k)
    if (p->border_map[k] >= 1) inv[p->border_map[k]] = k;
  if (inpart_alloc(slot, BORDMATCH, 0, nb + 1, 0, 1) != 1) return;
  const int64_t ni = p->ijk[0].count, nj = p->ijk[1].count, nk = p->ijk[2].count;
  auto pair = [&](int64_t a, int64_t b) {
    if (a < 1 || a > maxb || b < 1 || b > maxb) return;
    int k1 = inv[a], k2 = inv[b];
    if (k1 == 0 || k2 == 0) return;
    set_border_match(slot, k1, k2);
  };
  if (ni < 1 || nj < 1 || nk < 1) return;
  // Grid nodes are numbered from 1 with i running fastest. For a 3 x 2 x 2 block, direction 1
  // pairs 1 with 3 and 4 with 6, direction 2 pairs 1 with 4 and 7 with 10, and direction 3 pairs 1
  // with 7.
  if (d == 1) {
    for (int64_t m = 0; m < nj * nk; ++m) pair(m * ni + 1, m * ni + ni);
  } else if (d == 2) {
    for (int64_t q = 0; q < nk; ++q)
      for (int64_t i = 1; i <= ni; ++i) pair(i + q * ni * nj, i + q * ni * nj + ni * (nj - 1));
  } else {
    for (int64_t n = 1; n <= ni * nj; ++n) pair(n, n + ni * nj * (nk - 1));
  }
}

int refine_border(int count, int* list, int mode) {
  if (!list || count <= 0) return 0;
  if (count > MAXPART) count = MAXPART;
  int n = 0;
  for (int k = 0; k < count; ++k) {
    int c = list[k];
    int slot = c < FIRST_CLIENT_PART || c > LAST_CLIENT_PART ? -1 : Part_cross[c];
    const PART* p = part_of(slot);
    // Modes 1 and 2 act alike here; only mode 0 filters. The slots overwrite the client numbers
    // from the front, and n never exceeds k, so no unread number is lost.
    if (!p || (mode == 0 && p->twod != 0)) continue;
    list[n++] = slot;
  }
  if (n < 2) {
    if (n == 1) create_border(list[0]);
    return 0;
  }
  sort_by_instance(n, list);
  int64_t total = 0;
  int maxnn = 0;
  for (int g = 0; g < n; ++g) {
    // All borders are built before T_NID is claimed below, because match_border_nodes uses that
    // same slot during the build.
    create_border(list[g]);
    const PART* p = Parts[list[g]];
    total += p->nbord_nodes;
    if (p->nbord_nodes > maxnn) maxnn = p->nbord_nodes;
  }
  // The last visitor of every border node number any part of the group has.
  if (temp_alloc(T_NID, maxnn + 1, 0, 0) != 1) return 1;
  int64_t buckets = static_cast<int64_t>(COORD_BUCKET_SHARE * static_cast<double>(total));
  if (buckets < MIN_COORD_BUCKETS) buckets = MIN_COORD_BUCKETS;
  if (buckets > INT32_MAX / COORD_ENTRY_INTS - 1) return 1;
  if (!init_hash_table(COORD_TABLE, static_cast<int>(buckets), COORD_ENTRY_INTS)) return 1;
  // Every match of one node fits: no table holds more entries than the group has border nodes.
  const int64_t cap = total + 1;
  // Giving up here leaves the rebuilt borders complete, since no row has been removed yet.
  if (cap > INT32_MAX || temp_alloc(T_INT1, static_cast<int>(cap), 0, 0) != 1 ||
      temp_alloc(T_INT2, static_cast<int>(cap), 0, 0) != 1)
    return 1;
  double mult[3], scale[3], minv[3];
  get_group_border_extents(n, list, mult, scale, minv);
  const double P = std::pow(10.0, Float_hash_digits);
  // h is a twentieth of one quantising step. It lifts values that rounding left just under a step:
  // 0.2999999 and 0.3000001 both give 3000 with 4 digits. Close nodes can still part at a cell's
  // edge: 0.299994 gives 2999 and 0.299996 gives 3000.
  const double h = 0.5 / (10.0 * P);
  int32_t* last = TA.nid.p;
  for (int k = 1; k <= maxnn; ++k) last[k] = -1;
  const PART* first = Parts[list[0]];
  bool closing = Kperio == KPERIO_ROTATE && (Model_num_matches != 0 || Model_ijk_match != 0) &&
                 first->border_match_set;
  if (closing) {
    // Twelve instances of 0.5235988 turn by 6.283186, inside the window, so the first part is
    // visited again after the last one to match across the closing seam.
    float turn = Pasper[0] * static_cast<float>(first->pframe_instances);
    closing = turn > FULL_TURN_LO && turn < FULL_TURN_HI;
  }
  const int visits = closing ? n + 1 : n;
  for (int g = 0; g < visits; ++g) {
    const int slot = list[g % n];
    PART* p = Parts[slot];
    if (!p->border_map) continue;
    for (int k = 1; k <= p->nbord_nodes; ++k) {
      if (p->border_map[k] <= 0) continue;
      int nm = 0;
      int32_t* owners = TA.int1.p;
      int32_t* values = TA.int2.p;
      const bool periodic = p->border_match_set && p->border_match && k < p->border_match_len && p->border_match[k] != 0;
      if (periodic) {
        // last[k] names the previous instance, which is taken to number its border nodes as this
        // one does. With border_match[k] = 9, node k here meets node 9 there, and both get marked.
        // On the first visit last[k] is -1, so that part only leaves its slot.
        if (last[k] != -1 && last[k] != slot && p->border_match[k] > 0) {
          owners[0] = last[k];
          values[0] = p->border_match[k];
          nm = 1;
        }
        last[k] = slot;
      } else {
        const int node = p->border_map[k];
        if (node > p->nnode || !p->coords) continue;
        int32_t key[3];
        bool ok = true;
        for (int c = 0; c < 3 && ok; ++c)
          ok = quantise(p->coords[c][node], minv[c], scale[c], h, P, mult[c], &key[c]);
        if (!ok) continue;
        // The XOR of absolute values is never negative. An entry keeps the full hash with key x
        // and key y, and these three fix the size of key z, so z needs no field of its own.
        int hash = std::abs(key[0]) ^ std::abs(key[1]) ^ std::abs(key[2]);
        int ids[2] = {key[0], key[1]};
        float_hash(hash, slot, k, ids, &nm, owners, values);
      }
      if (nm <= 0) continue;
      p->border_map[k] = -p->border_map[k];
      for (int m = 0; m < nm; ++m) mark_node(owners[m], values[m]);
    }
  }
  // Rows are judged only after the last visit, because a later part can still mark nodes of an
  // earlier one.
  for (int g = 0; g < n; ++g) remove_marked_rows(list[g]);
  return 0;
}

int remove_boundary_for_group_comm() {
  static int list[MAXPART];
  int got = 0;
  // An over-long list is drained and refused; the mode and the float still follow it.
  bool have = ccrinn(Isockt, 1, list, MAXPART, &got) == 0;
  int mode = -1;
  float unused = 0.0f;
  if (ccrint(Isockt, 1, &mode) != 0) return -1;
  if (ccrflt(Isockt, 1, &unused) != 0) return -1;
  if (have && mode >= 0 && mode <= 2 && Shared_border_removal) refine_border(got, list, mode);
  return 0;
}

int float_hash_digits_comm() {
  int before = 0;
  float_h_digits(&before, 0);
  // The digits in force go out before the new value is read, so the client must receive once
  // before it sends.
  ccsint(Isockt, before);
  int value = 0;
  if (ccrint(Isockt, 1, &value) != 0) return -1;
  float_h_digits(&value, 1);
  ccsint(Isockt, value);
  return 0;
}
