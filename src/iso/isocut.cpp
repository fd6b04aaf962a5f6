// The pooled cutter: per-slice cut nodes and polygons merged into the working lists.
#include "iso/isocut.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "iso/isolut.h"
#include "iso/isosurf.h"
#include "model/part.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/threads.h"

namespace {

// Open-addressing map from a parent node to the head of a chain; grows at half load. Key and
// head share one slot, so a probe is one memory access.
class NodeMap {
 public:
  void reset(int expect) {
    win_ = false;
    spill_ = false;
    local_ = false;
    size_t cap = 64;
    while (cap < 2 * static_cast<size_t>(expect) + 16) cap <<= 1;
    if (slot_.size() < cap)
      slot_.assign(cap, Slot{-1, -1});
    else if (count_ > 0)  // an empty map's slots are all free already
      std::fill(slot_.begin(), slot_.end(), Slot{-1, -1});
    set_size(slot_.size());
    count_ = 0;
  }
  // Keys lo..hi with one direct slot each: a block's slice keys nodes of a few node planes, in
  // order, so the slots are walked nearly in sequence instead of probed at random. Every slot is
  // -1 on entry (forget clears the keys of the last use).
  void reset_window(int32_t lo, int32_t hi) {
    win_ = true;
    spill_ = false;
    lo_ = lo;
    n_ = static_cast<size_t>(hi) - static_cast<size_t>(lo) + 1;
    if (direct_.size() < n_) direct_.resize(n_, -1);
  }
  // Direct slots for lo..hi as above, the keys outside them in the probed map: the window of
  // an element slice is only a guess from its first and last cells.
  void reset_window_spill(int32_t lo, int32_t hi, int expect) {
    reset(expect);
    set_local();
    reset_window(lo, hi);
    spill_ = true;
  }
  bool windowed() const { return win_; }
  // On an empty map: keys that are near in number go to near slots (a slice that cuts cells in
  // list order meets a node again soon after it keyed it), each block of keys as large as the
  // map at its own offset, so keys one map size apart do not pile up.
  void set_local() { local_ = count_ == 0; }
  void prefetch(int32_t k) const {
    if (win_) {
      const size_t i = static_cast<size_t>(static_cast<int64_t>(k) - lo_);
      if (i < n_) {
        __builtin_prefetch(direct_.data() + i);
        return;
      }
      if (!spill_) return;
    }
    if (!slot_.empty()) __builtin_prefetch(&slot_[home(k)]);
  }
  void forget(int32_t k) {
    const size_t i = static_cast<size_t>(static_cast<int64_t>(k) - lo_);
    if (win_ && i < n_) direct_[i] = -1;
  }
  // The chain head of key k, made -1 when k is new; null for a key outside a window that does
  // not spill.
  [[gnu::always_inline]] int32_t* at(int32_t k) {
    if (win_) {
      const size_t i = static_cast<size_t>(static_cast<int64_t>(k) - lo_);
      if (i < n_) return &direct_[i];
      if (!spill_) return nullptr;
    }
    return probed_at(k);
  }
  int32_t find(int32_t k) const {
    if (win_) {
      const size_t i = static_cast<size_t>(static_cast<int64_t>(k) - lo_);
      if (i < n_) return direct_[i];
      if (!spill_) return -1;
    }
    if (slot_.empty()) return -1;
    const Slot& e = slot_[slot_of(k)];
    return e.key == k ? e.head : -1;
  }

 private:
  struct Slot {
    int32_t key, head;
  };
  // The product's high bits (node numbers of one stride would share its low ones), or, for a
  // local map, the low bits moved by the product of the rest.
  size_t home(int32_t k) const {
    const uint32_t u = static_cast<uint32_t>(k);
    return local_ ? (u + (u >> (32 - shift_)) * 0x9E3779B1u) & mask_ : (u * 0x9E3779B1u) >> shift_;
  }
  // The probed slot of k, keyed when new; the map grows at half load.
  [[gnu::noinline]] int32_t* probed_at(int32_t k) {
    if (2 * (count_ + 1) > slot_.size()) grow();
    Slot& e = slot_[slot_of(k)];
    if (e.key == -1) {
      e.key = k;
      ++count_;
    }
    return &e.head;
  }
  size_t slot_of(int32_t k) const {
    size_t i = home(k);
    while (slot_[i].key != -1 && slot_[i].key != k) i = (i + 1) & mask_;
    return i;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slot_);
    slot_.assign(old.size() * 2, Slot{-1, -1});
    set_size(slot_.size());
    for (const Slot& e : old)
      if (e.key != -1) slot_[slot_of(e.key)] = e;
  }
  void set_size(size_t cap) {
    mask_ = cap - 1;
    shift_ = 32;
    for (size_t c = cap; c > 1; c >>= 1) --shift_;
  }
  std::vector<Slot> slot_;
  size_t mask_ = 0;
  int shift_ = 32;
  size_t count_ = 0;
  bool win_ = false;
  bool spill_ = false;
  bool local_ = false;
  int32_t lo_ = 0;
  size_t n_ = 0;
  std::vector<int32_t> direct_;
};

struct NodeRec {
  int32_t a, b;
  float t;
  int32_t next;    // next record of the slice keyed by the same node a, -1 none
  int32_t gid;     // number in Isonodes, 0 until numbered
  int16_t snap;    // made by a snapped cut
  int8_t impure;   // also found by a cut of the other kind (snapped or not)
  int8_t seam;     // node a was met first by an earlier slice
  int32_t to_slice, to_rec;  // the earlier slice's record this one is, -1 when it stands alone
};

struct PolyRec {
  int32_t first;  // in the slice's corner list
  int32_t k;
  int32_t etype, row;
  int32_t next;   // next kept polygon with the same smallest corner, -1 none
  int8_t deferred;
  int8_t kept;
};

// A cache line of its own: one slice's pushes would otherwise evict the next slice's marks.
struct alignas(64) CutSlice {
  int s = 0;
  int lo = 0, hi = 0;  // share of the spanning positions
  std::vector<NodeRec> nodes;
  NodeMap map;
  std::vector<int32_t> cells;  // per cell: etype, row, prim, case, then the cuts' record numbers
  std::vector<int32_t> corners;  // the first ncorners are the polygons'; only grows
  int32_t ncorners = 0;
  std::vector<PolyRec> polys;
  std::vector<int32_t> heads;  // per owned node: first kept polygon starting there
  // Records of nodes an earlier slice keyed too; once matched, those matched to an earlier
  // slice's record, in record order.
  std::vector<int32_t> seams;
  std::vector<int32_t> open_seams;  // of those, the ones whose match waits for earlier slices
  std::vector<int32_t> deferred;  // polygons whose smallest corner is an earlier slice's node
  // Their smallest corners and corner counts, once the owner check is done.
  std::vector<int32_t> deferred_at, deferred_k;
  // Nodes strictly between these cannot be keyed by another slice: their owner is not marked.
  int32_t mark_below = INT32_MAX, mark_above = INT32_MIN;
  int32_t win_lo = -1, win_hi = -2;  // node window of a block's slice, lo > hi unknown
  int32_t hint_lo = -1, hint_hi = -2;  // likely node window of an element slice, lo > hi none
  int32_t key_lo = INT32_MAX, key_hi = INT32_MIN;  // lowest and highest node keyed
  int survivors = 0;
  int base = 0;                // global number before this slice's first node
  int kept_polys = 0, kept_corners = 0;
  int bars = 0, tris = 0;      // rows of the kept polygons: bars, and triangles of the larger ones
  int poly_at = 0, corner_at = 0;
  long long tries = 0;
  bool bail = false;
  bool failed = false;  // scratch memory could not be had
};

CutSlice Cut[MAX_POOL_THREADS];
int Cut_T = 0;
// Per parent node: the first slice that keyed a cut on it, INT_MAX none. Grow-only.
std::vector<int32_t> Owner;

struct Job {
  int mode, keep, slot;
  bool structured;
  const float* val;
  float level;
  const std::vector<int>* pos;
} J;

// The calling thread cuts the last slice itself.
void run(PoolTask fn) { run_with_caller(Cut_T, fn, Cut, sizeof(CutSlice)); }

// The cut a block's list build made as it went.
struct Fused {
  bool open = false;    // slices are being cut by the list build
  bool valid = false;   // the slices hold the cut of the resident list at `level`
  bool marked = false;  // the slices' nodes are still marked in Owner
  int slot = -1, T = 0;
  float level = 0.0f;
} F;

void* clear_pass(void* arg);
void seam_slice(CutSlice& c);
constexpr size_t ISO_POOLED_SEAM_MATCH = 1 << 12;  // fewer open seams are matched serially

// With every slice's node window known, only nodes inside another slice's window can be keyed
// twice: the others need no owner mark. Otherwise every node is marked.
void window_marks(int T) {
  bool all = true;
  for (int t = 0; t < T; ++t) all = all && Cut[t].win_lo >= 0 && Cut[t].win_hi >= Cut[t].win_lo;
  for (int t = 0; t < T; ++t) {
    CutSlice& c = Cut[t];
    c.mark_below = all ? INT32_MIN : INT32_MAX;
    c.mark_above = all ? INT32_MAX : INT32_MIN;
    if (!all) continue;
    for (int u = 0; u < T; ++u) {
      if (u < t && Cut[u].win_hi > c.mark_below) c.mark_below = Cut[u].win_hi;
      if (u > t && Cut[u].win_lo < c.mark_above) c.mark_above = Cut[u].win_lo;
    }
  }
}

// A held cut that will not be used: its marks go before the slices are cut again.
void drop_fused() {
  if (F.marked && Cut_T == get_max_threads()) run(clear_pass);
  F.open = F.valid = F.marked = false;
}

[[gnu::always_inline]] inline int key_cut(CutSlice& c, const ISO_CUT& x) {
  int32_t* head = c.map.at(x.a);
  if (!head) {
    c.bail = true;  // outside the slice's node window: the caller gives way
    return -1;
  }
  int last = -1;
  for (int e = *head; e >= 0; e = c.nodes[e].next) {
    NodeRec& r = c.nodes[e];
    if (x.snap || r.b == x.b) {
      if (r.snap != x.snap) r.impure = 1;
      return e;
    }
    last = e;
  }
  const int id = static_cast<int>(c.nodes.size());
  // Stored before it is linked, so that every head a map holds names a stored record.
  c.nodes.push_back(NodeRec{x.a, x.b, x.t, -1, 0, static_cast<int16_t>(x.snap), 0, 0, -1, -1});
  if (last < 0)
    *head = id;
  else
    c.nodes[last].next = id;
  c.key_lo = x.a < c.key_lo ? x.a : c.key_lo;
  c.key_hi = x.a > c.key_hi ? x.a : c.key_hi;
  if (x.a > c.mark_below && x.a < c.mark_above) return id;
  // The first slice to key a node owns it; read only after every slice has cut.
  std::atomic_ref<int32_t> o(Owner[x.a]);
  int32_t cur = o.load(std::memory_order_relaxed);
  while (cur > c.s && !o.compare_exchange_weak(cur, c.s, std::memory_order_relaxed)) {
  }
  return id;
}

// Clears the window slots of the slice's last cut; its records are still held.
void forget_window(CutSlice& c) {
  if (!c.map.windowed()) return;
  for (const NodeRec& r : c.nodes) c.map.forget(r.a);
}

// Keys the cuts of one cell of the slice; false when the slice must give way.
inline bool cut_cell(CutSlice& c, int etype, int row, int prim, int ncorner, const int* cn, const float* cv,
                     int nnode) {
  for (int k = 0; k < ncorner; ++k)
    // Corner nodes past the part's nodes are left to the serial walk, which keys no node table.
    if (cn[k] < 0 || cn[k] > nnode) {
      c.bail = true;
      return false;
    }
  ISO_CUT cuts[ISO_MAX_CUTS];
  const int cas = iso_cell_cuts(prim, J.level, cn, cv, cuts);
  const ISOLUT_CASE& cs = Prim[prim][cas];
  if (cs.ncuts == 0) return true;
  c.cells.push_back(etype);
  c.cells.push_back(row);
  c.cells.push_back(prim);
  c.cells.push_back(cas);
  for (int j = 0; j < cs.ncuts; ++j) c.cells.push_back(key_cut(c, cuts[j]));
  return !c.bail;
}

// Corner nodes of block cells asked in rising order: in a plain hexa block every corner of the
// next cell of an i row is one node further on, so a row asks for its first cell's nodes once.
class BlockCorners {
 public:
  explicit BlockCorners(const PART* p)
      : row_(p->structure == 1 && p->cell_type == Hex08 && p->ijk[0].count > 1 ? p->ijk[0].count - 1 : 0) {}
  bool get(int slot, int cell, int* etype, int* row, const int** cn, int* nodes) {
    if (row_ == 0 || cell < 0) return iso_cell_corners(slot, true, cell, etype, row, cn, nodes);
    if (static_cast<int64_t>(cell) - start_ >= row_ || cell < start_) {
      const int start = cell - cell % row_;
      start_ = start;
      ok_ = iso_cell_corners(slot, true, start, &etype_, row, cn, first_) && etype_ == Hex08;
    }
    if (!ok_) return iso_cell_corners(slot, true, cell, etype, row, cn, nodes);
    const int x = cell - start_;
    for (int m = 0; m < 8; ++m) nodes[m] = first_[m] + x;
    *etype = etype_;
    *row = cell;
    *cn = nodes;
    return true;
  }

 private:
  int row_;
  int start_ = -1;
  bool ok_ = false;
  int etype_ = 0;
  int first_[20];
};

constexpr int ISO_SLOTS_AHEAD = 3;  // element cells ahead whose map slots are asked for
constexpr int ISO_SPILL_KEYS = 64;  // first size of the probed map beside an element window
// Direct slots per cell corner of an element slice at most: beyond that the window costs more
// memory than the probed map saves. Per corner: a cell of more corners spans more node numbers.
constexpr int64_t ISO_HINT_SLOTS_PER_CORNER = 16;

void cut_slice(CutSlice& c) {
  const int n = c.hi - c.lo;
  c.nodes.reserve(static_cast<size_t>(n) * 2 + 16);
  c.cells.reserve(static_cast<size_t>(n) * 10 + 16);
  const std::vector<int>& pos = *J.pos;
  int nodes[20];
  float cv[20];
  if (c.win_lo >= 0 && c.win_hi >= c.win_lo)
    c.map.reset_window(c.win_lo, c.win_hi);
  else if (c.hint_lo >= 0 && c.hint_hi >= c.hint_lo)
    c.map.reset_window_spill(c.hint_lo, c.hint_hi, ISO_SPILL_KEYS);
  else
    c.map.reset(n + n / 2);  // about one cut node per cut cell; the map grows past that
  const PART* part = Parts[J.slot];
  int ahead[20];
  BlockCorners here(part), next(part);
  for (int i = c.lo; i < c.hi; ++i) {
    if (!J.structured) {
      iso_prefetch_ahead(part, J.val, pos.data() + c.lo, c.hi - c.lo, i - c.lo);
      // The map slots of a cell whose row the stages above brought in already.
      int et, rw;
      const int* an;
      if (i + ISO_SLOTS_AHEAD < c.hi &&
          iso_cell_corners(J.slot, false, Isocell[pos[i + ISO_SLOTS_AHEAD]].cell, &et, &rw, &an, ahead)) {
        const int k = Iso_etype_prim[Iso_etype_row[et]].corners;
        for (int m = 0; m < k; m += 2) c.map.prefetch(an[m]);
      }
    } else {
      // The record a few cells on, and the corner values of the cell after the next few.
      if (i + 16 < c.hi) __builtin_prefetch(Isocell + pos[i + 16]);
      int et, rw;
      const int* an;
      if (i + 4 < c.hi && next.get(J.slot, Isocell[pos[i + 4]].cell, &et, &rw, &an, ahead))
        for (int k = 0; k < ISO_MAX_CORNERS; k += 2) {
          __builtin_prefetch(J.val + an[k]);
          c.map.prefetch(an[k]);  // the slots its cuts are keyed in
        }
    }
    const ISOCELL_LIST& r = Isocell[pos[i]];
    int etype, row;
    const int* cn;
    const bool got = J.structured ? here.get(J.slot, r.cell, &etype, &row, &cn, nodes)
                                  : iso_cell_corners(J.slot, false, r.cell, &etype, &row, &cn, nodes);
    if (!got) continue;
    const ISO_ETYPE& et = Iso_etype_prim[Iso_etype_row[etype]];
    for (int k = 0; k < et.corners; ++k) cv[k] = cn[k] >= 0 && cn[k] <= part->nnode ? J.val[cn[k]] : 0.0f;
    if (!cut_cell(c, etype, row, et.prim, et.corners, cn, cv, part->nnode)) return;
  }
}

void* cut_pass(void* arg) {
  CutSlice& c = *static_cast<CutSlice*>(arg);
  forget_window(c);
  c.nodes.clear();
  c.cells.clear();
  c.key_lo = INT32_MAX;
  c.key_hi = INT32_MIN;
  c.bail = c.failed = false;
  try {
    cut_slice(c);
  } catch (const std::bad_alloc&) {
    c.failed = true;
  }
  return nullptr;
}

// A pool round of its own: a barrier inside the cut's round costs more than the round.
void* seam_pass(void* arg) {
  seam_slice(*static_cast<CutSlice*>(arg));
  return nullptr;
}

// The keyed node ranges of the slices of an element cut, for its seams.
int32_t Key_lo[MAX_POOL_THREADS], Key_hi[MAX_POOL_THREADS];

// Seams of an element cut that marked no owner: looked up in the earlier slices' maps.
void* range_seam_pass(void* arg) {
  iso_fused_cell_seams(static_cast<CutSlice*>(arg)->s, Key_lo, Key_hi);
  return nullptr;
}

inline int32_t owner_of(int32_t a) { return std::atomic_ref<int32_t>(Owner[a]).load(std::memory_order_relaxed); }

// Node a of slice e was first keyed by an earlier slice.
inline bool seam_in(const CutSlice& e, int32_t a) {
  return (a <= e.mark_below || a >= e.mark_above) && owner_of(a) < e.s;
}

// The match of seam record r of slice c when every earlier record it meets is no seam itself
// (those are never matched, so the serial order cannot change them); false when it meets one.
bool match_alone(const CutSlice& c, NodeRec& r) {
  for (int s2 = owner_of(r.a); s2 < c.s; ++s2) {
    const CutSlice& e = Cut[s2];
    for (int i = e.map.find(r.a); i >= 0; i = e.nodes[i].next) {
      const NodeRec& x = e.nodes[i];
      if (seam_in(e, x.a)) return false;
      if (r.snap || x.b == r.b) {
        r.to_slice = s2;
        r.to_rec = i;
        return true;
      }
    }
  }
  return true;
}

// Seam nodes of one slice, and the matches that need no other slice's; every slice must have
// cut. Another slice's records are only read, in the fields its seam pass does not write.
void seam_slice(CutSlice& c) {
  c.seams.clear();
  c.open_seams.clear();
  try {
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      NodeRec& r = c.nodes[i];
      r.seam = seam_in(c, r.a);
      if (!r.seam) continue;
      // A seam node found by both kinds of cut would need the whole order of its cuts.
      if (r.impure) c.bail = true;
      c.seams.push_back(static_cast<int32_t>(i));
    }
    if (c.bail) return;
    for (const int32_t id : c.seams)
      if (!match_alone(c, c.nodes[id])) c.open_seams.push_back(id);
  } catch (const std::bad_alloc&) {
    c.bail = true;  // the serial walk needs no seam list
  }
}

// An element cut's seams wait for the serial match while the slices find them; once all have,
// those that meet no seam of an earlier slice are matched by their own slice on the pool.
void* alone_pass(void* arg) {
  CutSlice& c = *static_cast<CutSlice*>(arg);
  size_t left = 0;
  for (const int32_t id : c.open_seams)
    if (!match_alone(c, c.nodes[id])) c.open_seams[left++] = id;
  c.open_seams.resize(left);
  return nullptr;
}

void* clear_pass(void* arg) {
  CutSlice& c = *static_cast<CutSlice*>(arg);
  for (const NodeRec& r : c.nodes)
    if (r.a <= c.mark_below || r.a >= c.mark_above)
      std::atomic_ref<int32_t>(Owner[r.a]).store(INT_MAX, std::memory_order_relaxed);
  return nullptr;
}

void number_slice(CutSlice& c) {
  int g = c.base;
  for (NodeRec& r : c.nodes) {
    if (r.a <= c.mark_below || r.a >= c.mark_above)
      std::atomic_ref<int32_t>(Owner[r.a]).store(INT_MAX, std::memory_order_relaxed);
    if (r.to_slice >= 0) continue;
    r.gid = ++g;
    Isonodes[g] = ISONODE_LIST{r.a, r.b, r.t, 0};
  }
}

// Seam nodes, slice by slice: the first earlier node that the cut that made it would have found.
// The seam pass matched the most; the rest wait for the earlier slices' matches.
void match_seams() {
  for (int s = 1; s < Cut_T; ++s) {
    CutSlice& c = Cut[s];
    for (const int32_t id : c.open_seams) {
      NodeRec& r = c.nodes[id];
      const int o = Owner[r.a];
      for (int s2 = o; s2 < s && r.to_slice < 0; ++s2) {
        const CutSlice& e = Cut[s2];
        for (int i = e.map.find(r.a); i >= 0; i = e.nodes[i].next) {
          const NodeRec& x = e.nodes[i];
          if (x.to_slice >= 0) continue;
          if (r.snap || x.b == r.b) {
            r.to_slice = s2;
            r.to_rec = i;
            break;
          }
        }
      }
    }
    // The matched seams stay, in record order, for the numbering of the polygon pass.
    size_t matched = 0;
    for (const int32_t id : c.seams)
      if (c.nodes[id].to_slice >= 0) c.seams[matched++] = id;
    c.seams.resize(matched);
    c.survivors = static_cast<int>(c.nodes.size() - matched);
  }
  Cut[0].seams.clear();
  Cut[0].survivors = static_cast<int>(Cut[0].nodes.size());
}

// The number record i of slice s gets when it is not matched: the slice's records are numbered
// in order, skipping the matched ones.
inline int32_t number_of(int s, int32_t i) {
  const std::vector<int32_t>& m = Cut[s].seams;
  return Cut[s].base + 1 + i - static_cast<int32_t>(std::lower_bound(m.begin(), m.end(), i) - m.begin());
}

// Stored field by field: a record built on the stack and copied in is read back wider than it
// was written, and that load waits for the stores to retire.
inline void put_poly(std::vector<PolyRec>& to, int32_t first, int32_t k, int32_t etype, int32_t row, int32_t next,
                     int8_t deferred, int8_t kept) {
  PolyRec& r = to.emplace_back();
  r.first = first;
  r.k = k;
  r.etype = etype;
  r.row = row;
  r.next = next;
  r.deferred = deferred;
  r.kept = kept;
}

// Corners read and written in blocks of this many past a polygon's: the copy then has a fixed
// size and stays inline (a loop of a few ints becomes a library call).
constexpr int CORNER_BLOCK = 8;

// The k corners at the end of the slice's corners, where the polygon put before them starts. v
// has CORNER_BLOCK entries past its k; the slots written past the count are taken by the next.
inline void put_corners(CutSlice& c, const int* v, int k) {
  int32_t* d = c.corners.data() + c.ncorners;
  if (k <= CORNER_BLOCK)
    std::memcpy(d, v, sizeof(int32_t) * CORNER_BLOCK);
  else
    std::memcpy(d, v, sizeof(int32_t) * k);
  c.ncorners += k;
}

// The part rows a kept polygon of k corners becomes: a bar, or k - 2 triangles.
inline void count_rows(int k, int& bars, int& tris) {
  bars += k == 2;
  tris += k > 2 ? k - 2 : 0;
}
inline void count_rows(CutSlice& c, int k) { count_rows(k, c.bars, c.tris); }

void poly_slice(CutSlice& c) {
  c.polys.clear();
  c.ncorners = 0;
  c.deferred.clear();
  c.tries = 0;
  c.kept_polys = c.kept_corners = 0;
  c.bars = c.tris = 0;
  if (J.mode == 0) c.heads.assign(static_cast<size_t>(c.survivors) + 1, -1);
  size_t at = 0;
  int g[ISO_MAX_CUTS + CORNER_BLOCK];
  while (at < c.cells.size()) {
    const int etype = c.cells[at], row = c.cells[at + 1], prim = c.cells[at + 2], cas = c.cells[at + 3];
    const ISOLUT_CASE& cs = Prim[prim][cas];
    at += 4;
    for (int j = 0; j < cs.ncuts; ++j) {
      const NodeRec& r = c.nodes[c.cells[at + j]];
      // An earlier slice numbers its own records in this round: its number is worked out.
      g[j] = r.to_slice < 0 ? r.gid : number_of(r.to_slice, r.to_rec);
    }
    at += cs.ncuts;
    // Room for every corner the cell's polygons can have, grown ahead: an append is then stores.
    if (c.corners.size() - static_cast<size_t>(c.ncorners) <
        static_cast<size_t>(ISO_MAX_CUTS) * cs.npolys + CORNER_BLOCK)
      c.corners.resize(std::max(2 * c.corners.size(), static_cast<size_t>(c.ncorners) + 1024));
    int off = 0;
    for (int q = 0; q < cs.npolys; ++q) {
      const int n = cs.nverts[q];
      const int* in = g + off;
      off += n;
      if (J.mode != 0) {
        put_poly(c.polys, c.ncorners, n, etype, row, -1, 0, 1);
        put_corners(c, in, n);
        c.tries += Facet[n].ntri;
        ++c.kept_polys;
        c.kept_corners += n;
        count_rows(c, n);
        continue;
      }
      // As append_unique_isopolys, on the global numbers.
      int v[ISO_MAX_CUTS + CORNER_BLOCK];
      const int k = iso_unique_corners(in, n, prim >= ISO_TET, v);
      if (k == 0) continue;
      const int id = static_cast<int>(c.polys.size());
      if (v[0] <= c.base) {
        // Its smallest corner is an earlier slice's node: checked serially afterwards.
        c.deferred.push_back(id);
        put_poly(c.polys, c.ncorners, k, etype, row, -1, 1, 0);
        put_corners(c, v, k);
        continue;
      }
      int32_t& head = c.heads[v[0] - c.base];
      bool dup = false;
      for (int p = head; p >= 0 && !dup; p = c.polys[p].next)
        dup = c.polys[p].k == k && iso_same_polygon(c.corners.data() + c.polys[p].first, k, v);
      if (dup) continue;
      put_poly(c.polys, c.ncorners, k, etype, row, head, 0, 1);
      head = id;
      put_corners(c, v, k);
      ++c.kept_polys;
      c.kept_corners += k;
      count_rows(c, k);
    }
  }
}

// Numbering and polygons in one round: a slice's polygons read only its own numbers, and
// those of the earlier slices' records it was matched to, which number_of gives.
void* number_poly_pass(void* arg) {
  CutSlice& c = *static_cast<CutSlice*>(arg);
  number_slice(c);
  try {
    poly_slice(c);
  } catch (const std::bad_alloc&) {
    c.failed = true;
  }
  return nullptr;
}

struct DeferredRef {
  int32_t slice, poly, next;
};

// Drops from a slice's deferred polygons those its smallest corner's owner slice holds already,
// and keeps the smallest corner of each one left beside it. Only earlier slices' kept polygons
// are read, so the slices run at once.
void* owner_dup_pass(void* arg) {
  CutSlice& c = *static_cast<CutSlice*>(arg);
  const int s = c.s;
  c.deferred_at.clear();
  c.deferred_k.clear();
  if (s == 0) return nullptr;
  size_t left = 0;
  try {
    c.deferred_at.reserve(c.deferred.size());
    c.deferred_k.reserve(c.deferred.size());
  } catch (const std::bad_alloc&) {
    c.failed = true;
    return nullptr;
  }
  for (const int32_t id : c.deferred) {
    const PolyRec& p = c.polys[id];
    const int32_t* v = c.corners.data() + p.first;
    const int x = v[0];
    int o = 0;
    while (o + 1 < s && Cut[o + 1].base < x) ++o;
    const CutSlice& e = Cut[o];
    bool dup = false;
    if (x - e.base < static_cast<int>(e.heads.size()))
      for (int q = e.heads[x - e.base]; q >= 0 && !dup; q = e.polys[q].next)
        dup = e.polys[q].k == p.k && iso_same_polygon(e.corners.data() + e.polys[q].first, p.k, v);
    if (dup) continue;
    c.deferred[left++] = id;
    c.deferred_at.push_back(x);
    c.deferred_k.push_back(p.k);
  }
  c.deferred.resize(left);
  return nullptr;
}

// Equal polygons share their smallest corner, so the deferred ones left fall into groups by that
// corner that are checked apart, each in slice order as one walk would: the kept ones by corner,
// and the rows they add to each slice.
struct alignas(64) DeferredGroup {
  NodeMap map;
  std::vector<DeferredRef> kept;
  int polys[MAX_POOL_THREADS], corners[MAX_POOL_THREADS], bars[MAX_POOL_THREADS], tris[MAX_POOL_THREADS];
  bool failed = false;
};
DeferredGroup Groups[MAX_POOL_THREADS];
int N_groups = 1;

// Another multiplier than the maps': the keys of a group must not share the bits a map homes by.
inline int group_of(int32_t x) {
  return static_cast<int>((static_cast<uint64_t>(static_cast<uint32_t>(x) * 0x85EBCA6Bu) * N_groups) >> 32);
}

void check_group(int g) {
  DeferredGroup& d = Groups[g];
  d.failed = false;
  d.kept.clear();
  for (int s = 0; s < Cut_T; ++s) d.polys[s] = d.corners[s] = d.bars[s] = d.tris[s] = 0;
  size_t n = 0;
  for (int s = 1; s < Cut_T; ++s) n += Cut[s].deferred.size();
  try {
    d.map.reset(static_cast<int>(n / N_groups + 16));
    for (int s = 1; s < Cut_T; ++s) {
      CutSlice& c = Cut[s];
      for (size_t i = 0; i < c.deferred.size(); ++i) {
        if (N_groups > 1 && group_of(c.deferred_at[i]) != g) continue;
        const int32_t id = c.deferred[i];
        const int k = c.deferred_k[i];
        // The polygon's own records are read only when a kept one starts at its corner too.
        int32_t& head = *d.map.at(c.deferred_at[i]);
        bool dup = false;
        for (int r = head; r >= 0 && !dup; r = d.kept[r].next) {
          const CutSlice& f = Cut[d.kept[r].slice];
          const PolyRec& q = f.polys[d.kept[r].poly];
          dup = q.k == k && iso_same_polygon(f.corners.data() + q.first, k, c.corners.data() + c.polys[id].first);
        }
        if (dup) continue;
        c.polys[id].kept = 1;
        ++d.polys[s];
        d.corners[s] += k;
        count_rows(k, d.bars[s], d.tris[s]);
        d.kept.push_back(DeferredRef{s, id, head});
        head = static_cast<int32_t>(d.kept.size() - 1);
      }
    }
  } catch (const std::bad_alloc&) {
    d.failed = true;
  }
}

void* group_pass(void* arg) {
  check_group(static_cast<CutSlice*>(arg)->s);
  return nullptr;
}

// The deferred polygons left, in slice order: the first of equal ones is kept.
constexpr size_t ISO_POOLED_OWNER_CHECK = 1 << 12;  // fewer are checked on the calling thread
void check_deferred() {
  size_t n = 0;
  for (int s = 1; s < Cut_T; ++s) n += Cut[s].deferred.size();
  if (n == 0) return;
  if (n >= ISO_POOLED_OWNER_CHECK)
    run(owner_dup_pass);
  else
    for (int s = 1; s < Cut_T; ++s) owner_dup_pass(&Cut[s]);
  for (int s = 0; s < Cut_T; ++s)
    if (Cut[s].failed) throw std::bad_alloc();
  n = 0;
  for (int s = 1; s < Cut_T; ++s) n += Cut[s].deferred.size();
  if (n == 0) return;
  N_groups = n >= ISO_POOLED_OWNER_CHECK ? Cut_T : 1;
  if (N_groups > 1)
    run(group_pass);
  else
    check_group(0);
  for (int g = 0; g < N_groups; ++g)
    if (Groups[g].failed) throw std::bad_alloc();
  for (int s = 1; s < Cut_T; ++s) {
    CutSlice& c = Cut[s];
    for (int g = 0; g < N_groups; ++g) {
      const DeferredGroup& d = Groups[g];
      c.kept_polys += d.polys[s];
      c.kept_corners += d.corners[s];
      c.bars += d.bars[s];
      c.tris += d.tris[s];
    }
  }
}

// The slice's kept polygons into the working lists; the end of its corners there.
int write_slice(CutSlice& c) {
  int p = c.poly_at, w = c.corner_at;
  // The polygons' chains stay empty, as init_isopoly_list leaves them: the last slice clears
  // the records past the polygons too.
  if (c.s == Cut_T - 1)
    for (int i = c.poly_at + c.kept_polys + 1; i < M_isopolys; ++i) Isopolys[i].next = 0;
  if (c.s == 0) Isopolys[0].next = 0;
  // Kept polygons follow one another in the slice's corners unless a dropped one lies between:
  // their corners are copied a run at a time.
  int32_t run_from = 0, run_to = w, run = 0;
  for (const PolyRec& r : c.polys) {
    if (!r.kept) continue;
    ++p;
    Isopolys[p] = ISOPOLY{0, w};
    if (J.keep) {
      TA.short1.p[p] = static_cast<int16_t>(r.etype);
      TA.nid.p[p] = r.row;
    }
    if (r.first != run_from + run) {
      if (run > 0) std::memcpy(Isoconns + run_to, c.corners.data() + run_from, sizeof(int32_t) * run);
      run_from = r.first;
      run_to = w;
      run = 0;
    }
    run += r.k;
    w += r.k;
  }
  if (run > 0) std::memcpy(Isoconns + run_to, c.corners.data() + run_from, sizeof(int32_t) * run);
  return w;
}

void* write_pass(void* arg) {
  write_slice(*static_cast<CutSlice*>(arg));
  return nullptr;
}

// The list build of a part may write the slices in its own round, each beside its rows.
bool Defer_write = false;
bool Write_pending = false;  // the slices' polygons are not in the working lists yet

// The polygon slices of the working lists when the last pooled cut made them.
bool Rows_valid = false;

struct SpanSlice {
  int first, last;
  float level;
  std::vector<int> pos;
  bool failed;
};
SpanSlice Span_slices[MAX_POOL_THREADS];
std::vector<int> Span_all;

// Span_all as the slices' positions one after another. One slice hands its vector over; the
// copies of long lists run on the pool, each slice into its own range.
constexpr size_t ISO_POOLED_JOIN = size_t{1} << 16;
struct JoinSlice {
  const std::vector<int>* from;
  size_t at;
};
JoinSlice Join[MAX_POOL_THREADS];

void* join_pass(void* arg) {
  const JoinSlice& j = *static_cast<const JoinSlice*>(arg);
  std::copy(j.from->begin(), j.from->end(), Span_all.begin() + static_cast<std::ptrdiff_t>(j.at));
  return nullptr;
}

void join_spans(std::vector<int>* const* from, int T) {
  if (T < 2) {
    Span_all.swap(*from[0]);
    return;
  }
  size_t total = 0;
  for (int t = 0; t < T; ++t) {
    Join[t] = JoinSlice{from[t], total};
    total += from[t]->size();
  }
  Span_all.resize(total);
  if (total < ISO_POOLED_JOIN) {
    for (int t = 0; t < T; ++t) join_pass(&Join[t]);
    return;
  }
  run_with_caller(T, join_pass, Join, sizeof(JoinSlice));
}

void* span_worker(void* arg) {
  SpanSlice* s = static_cast<SpanSlice*>(arg);
  s->pos.clear();
  s->failed = false;
  try {
    for (int i = s->first; i <= s->last; ++i) {
      const ISOCELL_LIST& r = Isocell[i];
      if (r.cell >= 0 && r.min <= s->level && s->level <= r.max) s->pos.push_back(i);
    }
  } catch (const std::bad_alloc&) {
    s->failed = true;
  }
  return nullptr;
}

// ---- Bucket index of the resident list.

// Records are bucketed by the buckets of both their minimum and maximum, ISO_INDEX_AXIS of each:
// a level's bucket b names the candidates (minimum bucket <= b <= maximum bucket), and of those
// every record whose minimum bucket is below b and maximum bucket above it spans the level
// without being read; only the records of the two border rows are tested.
constexpr int ISO_INDEX_AXIS = 256;
constexpr int ISO_INDEX_BUCKETS = ISO_INDEX_AXIS * ISO_INDEX_AXIS;

struct IsoIndex {
  bool built = false;
  bool asked = false;  // a level was asked of this list without the index
  int n = 0;
  float lo = 0.0f, scale = 0.0f;   // axis bucket of a value m: (m - lo) * scale
  std::vector<int32_t> pos;        // positions, bucket by bucket (minimum bucket major)
  std::vector<int32_t> start;      // ISO_INDEX_BUCKETS + 1 bucket starts in pos
  std::vector<uint64_t> bits;      // spanning positions of one level
  // Minimum (NaN for an unusable record) and maximum of each record, in the order of pos: a
  // level's test of its edge buckets reads them in a row, not the records scattered over the
  // list. Whatever changes the records forgets the index, so they stay the records' own.
  std::vector<float> range;
  int T = 0;  // slices it was made in; each slice's places of a bucket are kept (IndexSlice::count)
} Ix;

struct IndexSlice {
  int t, T, first, last;
  float mn, mx;
  // Per bucket, then this slice's first place in the bucket, then (once made) its end there.
  std::vector<int32_t> count;
  std::vector<int> out;
  bool failed;
};
IndexSlice Ix_slices[MAX_POOL_THREADS];
// Candidate runs of one level: buckets b0 .. b1 - 1, and whether their records must be tested.
struct CandRun {
  int b0, b1;
  bool test;
};
std::vector<CandRun> Cand_runs;
int Ix_T = 1;
float Ix_level = 0.0f;

// Monotone in m, so a smaller bucket means a smaller value.
inline int bucket_of(float m) {
  const float b = (m - Ix.lo) * Ix.scale;
  if (!(b > 0.0f)) return 0;
  return b >= static_cast<float>(ISO_INDEX_AXIS - 1) ? ISO_INDEX_AXIS - 1 : static_cast<int>(b);
}

// A record that spans no level (unusable, or its range not in order) goes to the first bucket,
// which is a candidate only at the lowest level bucket, and then tested.
inline int bucket_of(const ISOCELL_LIST& r) {
  if (r.cell < 0 || !(r.min <= r.max)) return 0;
  return bucket_of(r.min) * ISO_INDEX_AXIS + bucket_of(r.max);
}

void* index_range_pass(void* arg) {
  IndexSlice& s = *static_cast<IndexSlice*>(arg);
  float mn = FLT_MAX, mx = -FLT_MAX;
  for (int i = s.first; i <= s.last; ++i) {
    mn = Isocell[i].min < mn ? Isocell[i].min : mn;
    mx = Isocell[i].max > mx ? Isocell[i].max : mx;
  }
  s.mn = mn;
  s.mx = mx;
  return nullptr;
}

void* index_count_pass(void* arg) {
  IndexSlice& s = *static_cast<IndexSlice*>(arg);
  try {
    s.count.assign(static_cast<size_t>(ISO_INDEX_BUCKETS), 0);
  } catch (const std::bad_alloc&) {
    s.failed = true;
    return nullptr;
  }
  for (int i = s.first; i <= s.last; ++i) ++s.count[bucket_of(Isocell[i])];
  return nullptr;
}

void* index_fill_pass(void* arg) {
  IndexSlice& s = *static_cast<IndexSlice*>(arg);
  for (int i = s.first; i <= s.last; ++i) {
    const ISOCELL_LIST& r = Isocell[i];
    const int32_t at = s.count[bucket_of(r)]++;
    Ix.pos[at] = i;
    Ix.range[2 * static_cast<size_t>(at)] = r.cell >= 0 ? r.min : NAN;
    Ix.range[2 * static_cast<size_t>(at) + 1] = r.max;
  }
  return nullptr;
}

// Bit words [w0, w1) of slice t of T over a list of `words` words; the index is made and read in
// these slices.
inline void slice_words(int t, int T, size_t words, size_t* w0, size_t* w1) {
  const size_t each = words / static_cast<size_t>(T);
  *w0 = each * static_cast<size_t>(t);
  *w1 = t == T - 1 ? words : *w0 + each;
}

// One slice of the list's positions (whole bit words): the candidates of every run that fall in
// it, tested where the run asks, marked in the slice's own words, then read out in list order.
// When the index was made in the same slices, each bucket's places of the slice are known;
// otherwise they are searched for.
void* index_span_pass(void* arg) {
  IndexSlice& s = *static_cast<IndexSlice*>(arg);
  s.out.clear();
  const float level = Ix_level;
  size_t w0, w1;
  slice_words(s.t, s.T, Ix.bits.size(), &w0, &w1);
  std::fill(Ix.bits.begin() + static_cast<std::ptrdiff_t>(w0), Ix.bits.begin() + static_cast<std::ptrdiff_t>(w1), 0);
  const int32_t p0 = static_cast<int32_t>(w0 * 64), p1 = static_cast<int32_t>(w1 * 64);
  uint64_t* bits = Ix.bits.data();
  const int32_t* pos = Ix.pos.data();
  const bool kept = Ix.T == s.T;
  const int32_t* begins = s.t == 0 ? Ix.start.data() : Ix_slices[s.t - 1].count.data();
  const int32_t* ends = s.count.data();
  for (size_t run = 0; run < Cand_runs.size(); ++run) {
    const CandRun& cr = Cand_runs[run];
    for (int b = cr.b0; b < cr.b1; ++b) {
      const int32_t* q;
      const int32_t* e;
      if (kept) {
        q = pos + begins[b];
        e = pos + ends[b];
        if (q == e) continue;
      } else {
        const int32_t* from = pos + Ix.start[b];
        const int32_t* to = pos + Ix.start[b + 1];
        if (from == to || *from >= p1 || to[-1] < p0) continue;
        q = std::lower_bound(from, to, p0);
        e = std::lower_bound(q, to, p1);
      }
      if (cr.test) {
        const float* m = Ix.range.data() + 2 * (q - Ix.pos.data());
        for (; q < e; ++q, m += 2)
          if (m[0] <= level && level <= m[1]) bits[*q >> 6] |= uint64_t{1} << (*q & 63);
      } else {
        for (; q < e; ++q) bits[*q >> 6] |= uint64_t{1} << (*q & 63);
      }
    }
  }
  try {
    for (size_t w = w0; w < w1; ++w)
      for (uint64_t b = bits[w]; b != 0; b &= b - 1) s.out.push_back(static_cast<int>(w * 64 + __builtin_ctzll(b)));
  } catch (const std::bad_alloc&) {
    s.failed = true;
  }
  return nullptr;
}

// Runs fn once per index slice: on the pool with T >= 2, else on the calling thread.
void ix_run(PoolTask fn) {
  for (int t = 0; t < Ix_T; ++t) Ix_slices[t].failed = false;
  if (Ix_T < 2) {
    fn(&Ix_slices[0]);
    return;
  }
  run_with_caller(Ix_T, fn, Ix_slices, sizeof(IndexSlice));
}

void build_index() {
  const int n = N_isocells, T = Ix_T;
  for (int t = 0; t < T; ++t) {
    IndexSlice& s = Ix_slices[t];
    s.t = t;
    s.T = T;
    size_t w0, w1;
    slice_words(t, T, (static_cast<size_t>(n) + 63) / 64, &w0, &w1);
    s.first = static_cast<int>(w0 * 64);
    s.last = static_cast<int>(std::min(w1 * 64, static_cast<size_t>(n))) - 1;
  }
  Ix.T = 0;
  ix_run(index_range_pass);
  float mn = FLT_MAX, mx = -FLT_MAX;
  for (int t = 0; t < T; ++t) {
    mn = Ix_slices[t].mn < mn ? Ix_slices[t].mn : mn;
    mx = Ix_slices[t].mx > mx ? Ix_slices[t].mx : mx;
  }
  Ix.lo = mn;
  Ix.scale = mx > mn ? static_cast<float>(ISO_INDEX_AXIS) / (mx - mn) : 0.0f;
  ix_run(index_count_pass);
  for (int t = 0; t < T; ++t)
    if (Ix_slices[t].failed) throw std::bad_alloc();
  // Bucket by bucket, slice by slice: each slice's records of a bucket follow the earlier slices'.
  Ix.start.assign(static_cast<size_t>(ISO_INDEX_BUCKETS) + 1, 0);
  int at = 0;
  for (int b = 0; b < ISO_INDEX_BUCKETS; ++b) {
    Ix.start[b] = at;
    for (int t = 0; t < T; ++t) {
      IndexSlice& s = Ix_slices[t];
      const int c = s.count[b];
      s.count[b] = at;
      at += c;
    }
  }
  Ix.start[ISO_INDEX_BUCKETS] = at;
  Ix.pos.resize(static_cast<size_t>(n));
  Ix.range.resize(2 * static_cast<size_t>(n));
  ix_run(index_fill_pass);
  Ix.bits.assign((static_cast<size_t>(n) + 63) / 64, 0);
  Ix.n = n;
  Ix.T = T;
  Ix.built = true;
}

}  // namespace

bool Iso_list_reused = false;

namespace {
const std::vector<int>* span_indexed(float level, int T);
}  // namespace

namespace {
std::vector<int> Fresh_at[MAX_POOL_THREADS];
std::vector<int> Fresh_all;
bool Fresh_valid = false;
float Fresh_level = 0.0f;
}  // namespace

void iso_index_forget() {
  Ix.built = Ix.asked = false;
  Fresh_valid = false;
  F.valid = false;
}

std::vector<int>& iso_fresh_span_slice(int t) {
  Fresh_at[t].clear();
  return Fresh_at[t];
}

namespace {
struct FreshJoin {
  const std::vector<int>* from;
  size_t at;
  int base;
};
FreshJoin Fresh_join[MAX_POOL_THREADS];

void* fresh_join_pass(void* arg) {
  const FreshJoin& j = *static_cast<const FreshJoin*>(arg);
  int* out = Fresh_all.data() + j.at;
  for (const int p : *j.from) *out++ = j.base + p;
  return nullptr;
}
}  // namespace

void iso_fresh_span_done(float level, const bool* failed, const int* kept, int T) {
  Fresh_valid = false;
  size_t total = 0;
  int base = 0;
  for (int t = 0; t < T; ++t) {
    if (failed[t]) return;
    Fresh_join[t] = FreshJoin{&Fresh_at[t], total, base};
    total += Fresh_at[t].size();
    base += kept[t];
  }
  try {
    Fresh_all.resize(total);
  } catch (const std::bad_alloc&) {
    return;
  }
  // A tetrahedron part's places run to millions: each slice writes its own range on the pool.
  if (T >= 2 && T <= get_max_threads() && total >= ISO_POOLED_JOIN) {
    run_with_caller(T, fresh_join_pass, Fresh_join, sizeof(FreshJoin));
  } else {
    for (int t = 0; t < T; ++t) fresh_join_pass(&Fresh_join[t]);
  }
  Fresh_valid = true;
  Fresh_level = level;
}

const std::vector<int>* iso_fresh_span(float level) {
  return Fresh_valid && level == Fresh_level ? &Fresh_all : nullptr;
}

const std::vector<int>* iso_span_indexed(float level, int T) {
  try {
    return span_indexed(level, T);
  } catch (const std::bad_alloc&) {
    Ix.built = false;
    return nullptr;
  }
}

namespace {

const std::vector<int>* span_indexed(float level, int T) {
  Ix_T = T < 1 ? 1 : T > MAX_POOL_THREADS ? MAX_POOL_THREADS : T;
  if (!Ix.built || Ix.n != N_isocells) {
    // One walk of the list costs less than making the index; it is made for the second level.
    if (!Ix.asked) {
      Ix.asked = true;
      return nullptr;
    }
    build_index();
  }
  Cand_runs.clear();
  const int L = bucket_of(level), A = ISO_INDEX_AXIS;
  for (int m = 0; m < L; ++m) {
    Cand_runs.push_back(CandRun{m * A + L, m * A + L + 1, true});
    Cand_runs.push_back(CandRun{m * A + L + 1, m * A + A, false});
  }
  Cand_runs.push_back(CandRun{L * A + L, L * A + A, true});
  for (int t = 0; t < Ix_T; ++t) {
    Ix_slices[t].t = t;
    Ix_slices[t].T = Ix_T;
  }
  Ix_level = level;
  ix_run(index_span_pass);
  std::vector<int>* from[MAX_POOL_THREADS];
  for (int t = 0; t < Ix_T; ++t) {
    if (Ix_slices[t].failed) return nullptr;
    from[t] = &Ix_slices[t].out;
  }
  join_spans(from, Ix_T);
  return &Span_all;
}

}  // namespace

const std::vector<int>* iso_span_positions(int first, int last, float level, int T) {
  const int C = last - first + 1, each = C / T;
  for (int t = 0; t < T; ++t) {
    SpanSlice& s = Span_slices[t];
    s.first = first + t * each;
    s.last = t == T - 1 ? last : s.first + each - 1;
    s.level = level;
  }
  run_with_caller(T, span_worker, Span_slices, sizeof(SpanSlice));
  try {
    std::vector<int>* from[MAX_POOL_THREADS];
    for (int t = 0; t < T; ++t) {
      if (Span_slices[t].failed) return nullptr;
      from[t] = &Span_slices[t].pos;
    }
    join_spans(from, T);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &Span_all;
}

namespace {

void report_no_room() {
  CX_FAIL(1, "create_isopolys", "ReAllocating Isonode list");
}

int finish_pooled(int mode, int keep_parent, bool bail);

int cut_pooled(int mode, int keep_parent, int slot, const float* val, float level, const std::vector<int>& positions,
               int T) {
  drop_fused();
  PART* part = Parts[slot];
  J = Job{mode, keep_parent, slot, part->structure != 0, val, level, &positions};
  Cut_T = T;
  const int n = static_cast<int>(positions.size());
  for (int t = 0; t < T; ++t) {
    CutSlice& c = Cut[t];
    c.s = t;
    c.lo = static_cast<int>(static_cast<long long>(n) * t / T);
    c.hi = static_cast<int>(static_cast<long long>(n) * (t + 1) / T);
    // A block's list keeps cell order, so a slice's cells use the nodes from its first cell's
    // lowest to its last cell's highest: direct slots for those.
    c.win_lo = -1;
    c.win_hi = -2;
    int a[20], b[20], etype, row;
    const int* ca;
    const int* cb;
    if (J.structured && c.hi > c.lo &&
        iso_cell_corners(slot, true, Isocell[positions[c.lo]].cell, &etype, &row, &ca, a) &&
        iso_cell_corners(slot, true, Isocell[positions[c.hi - 1]].cell, &etype, &row, &cb, b)) {
      const int k = Iso_etype_prim[Iso_etype_row[etype]].corners;
      c.win_lo = *std::min_element(ca, ca + k);
      c.win_hi = *std::max_element(cb, cb + k);
    }
    // Element lists keep cell order too, and a mesh numbered like a block uses nodes from near
    // its first cell's lowest to its last cell's highest; other nodes spill to the probed map.
    c.hint_lo = -1;
    c.hint_hi = -2;
    if (!J.structured && c.hi > c.lo &&
        iso_cell_corners(slot, false, Isocell[positions[c.lo]].cell, &etype, &row, &ca, a)) {
      const int lo = *std::min_element(ca, ca + Iso_etype_prim[Iso_etype_row[etype]].corners);
      if (iso_cell_corners(slot, false, Isocell[positions[c.hi - 1]].cell, &etype, &row, &cb, b)) {
        const int hi = *std::max_element(cb, cb + Iso_etype_prim[Iso_etype_row[etype]].corners);
        const int64_t per_cell = ISO_HINT_SLOTS_PER_CORNER * Iso_etype_prim[Iso_etype_row[etype]].corners;
        if (lo >= 0 && hi >= lo && static_cast<int64_t>(hi) - lo < per_cell * (c.hi - c.lo) + 4096) {
          c.hint_lo = lo;
          c.hint_hi = hi;
        }
      }
    }
  }
  window_marks(T);
  // An element cut marks no owner as it keys: its seams are found in the other slices' maps
  // afterwards, which costs less than an atomic per node.
  if (!J.structured)
    for (int t = 0; t < T; ++t) {
      Cut[t].mark_below = INT32_MIN;
      Cut[t].mark_above = INT32_MAX;
    }
  if (Owner.size() < static_cast<size_t>(part->nnode) + 1) Owner.assign(static_cast<size_t>(part->nnode) + 1, INT_MAX);
  run(cut_pass);
  bool bail = false;
  bool failed = false;
  for (int t = 0; t < T; ++t) {
    failed = failed || Cut[t].failed;
    bail = bail || Cut[t].bail;
  }
  if (failed) {
    run(clear_pass);
    report_no_room();
    return -1;
  }
  if (bail) {
    run(clear_pass);
    return 0;
  }
  if (J.structured) {
    run(seam_pass);
  } else {
    for (int t = 0; t < T; ++t) {
      Key_lo[t] = Cut[t].key_lo;
      Key_hi[t] = Cut[t].key_hi;
    }
    run(range_seam_pass);
  }
  return finish_pooled(mode, keep_parent, bail);
}

// The passes after the cut and its seams, over the slices as they were cut (Cut_T of them).
int finish_pooled(int mode, int keep_parent, bool bail) {
  const int T = Cut_T;
  J.mode = mode;
  J.keep = keep_parent;
  for (int t = 0; t < T; ++t) bail = bail || Cut[t].bail;
  if (bail) {
    run(clear_pass);
    return 0;
  }
  if (!J.structured) {
    size_t open = 0;
    for (int t = 1; t < T; ++t) open += Cut[t].open_seams.size();
    if (open >= ISO_POOLED_SEAM_MATCH) run(alone_pass);
  }
  match_seams();
  long long total = 0;
  for (int t = 0; t < T; ++t) {
    Cut[t].base = static_cast<int>(total);
    total += Cut[t].survivors;
  }
  if (total > INT32_MAX - 2 || alloc_isonode_list(static_cast<int>(total)) != 1) {
    run(clear_pass);
    report_no_room();
    return -1;
  }
  run(number_poly_pass);
  for (int t = 0; t < T; ++t)
    if (Cut[t].failed) {
      CX_FAIL(1, "create_isopolys", "D1REALLOC memory reallocation failed.");
      std::fprintf(stderr, "E>create_isopolys:\n  Isopolys reallocation failed beyond %d \n", M_isopolys);
      return -1;
    }
  if (mode == 0) check_deferred();
  long long polys = 0, corners = 0, tries = 0;
  for (int t = 0; t < T; ++t) {
    Cut[t].poly_at = static_cast<int>(polys);
    Cut[t].corner_at = static_cast<int>(corners);
    polys += Cut[t].kept_polys;
    corners += Cut[t].kept_corners;
    tries += Cut[t].tries;
  }
  if (polys > INT32_MAX - 2 || corners > INT32_MAX - 2 || tries > INT32_MAX) {
    Cx_err = 1;
    return -1;
  }
  if (size_isopoly_list(static_cast<int>(polys)) != 1 || init_isoconn_list(static_cast<int>(corners) + 1) != 1)
    return -1;
  if (keep_parent) {
    const int need = static_cast<int>(polys) + 2;
    if (TA.nid.n < need && temp_alloc(T_NID, need, 0, 0) != 1) {
      CX_FAIL(1, "lookup_isopolys", "Allocating T_NID for parent part element info");
      return -1;
    }
    if (TA.short1.n < need && temp_alloc(T_SHORT1, need, 0, 0) != 1) {
      CX_FAIL(1, "lookup_isopolys", "Allocating T_SHORT1 for parent part type info");
      return -1;
    }
  }
  // Deferred only where the rows' round can take the slices one to a pool thread.
  Write_pending = Defer_write && mode == 0 && T == get_max_threads();
  if (!Write_pending) run(write_pass);
  Rows_valid = true;
  N_isonodes = static_cast<int>(total);
  N_isopolys = static_cast<int>(polys);
  N_isoconns = static_cast<int>(corners);
  Isopolys[N_isopolys + 1].first = N_isoconns;
  N_isotries += static_cast<int>(tries);
  return 1;
}

}  // namespace

void iso_rows_forget() {
  iso_polygon_write_flush();
  Rows_valid = false;
}

void iso_defer_polygon_write(bool on) { Defer_write = on; }

bool iso_take_polygon_write() {
  const bool was = Write_pending;
  Write_pending = false;
  return was;
}

int iso_polygon_write_slice(int t) { return write_slice(Cut[t]); }

void iso_polygon_write_flush() {
  if (!Write_pending) return;
  Write_pending = false;
  run(write_pass);
}

int iso_polygon_slices(int* first, int* bars, int* tris, int* tries) {
  if (!Rows_valid || Cut_T != get_max_threads()) return 0;
  for (int t = 0; t < Cut_T; ++t) {
    first[t] = Cut[t].poly_at;
    bars[t] = Cut[t].bars;
    tris[t] = Cut[t].tris;
    tries[t] = static_cast<int>(Cut[t].tries);
  }
  first[Cut_T] = N_isopolys;
  return Cut_T;
}

int cut_isocells_pooled(int mode, int keep_parent, int slot, const float* val, float level,
                        const std::vector<int>& positions, int T) {
  try {
    return cut_pooled(mode, keep_parent, slot, val, level, positions, T);
  } catch (const std::bad_alloc&) {
    report_no_room();
    return -1;
  }
}

// ---- The cut made by a block's list build.

bool iso_fused_begin(int slot, const float* val, float level, int T, const int* lo_node, const int* hi_node) {
  drop_fused();
  if (T < 2 || T > MAX_POOL_THREADS || T != get_max_threads() || !val) return false;
  const PART* part = Parts[slot];
  try {
    if (Owner.size() < static_cast<size_t>(part->nnode) + 1)
      Owner.assign(static_cast<size_t>(part->nnode) + 1, INT_MAX);
  } catch (const std::bad_alloc&) {
    return false;
  }
  J = Job{0, 0, slot, true, val, level, nullptr};
  Cut_T = T;
  for (int t = 0; t < T; ++t) {
    Cut[t].win_lo = lo_node[t];
    Cut[t].win_hi = hi_node[t];
  }
  window_marks(T);
  F.open = F.marked = true;
  F.slot = slot;
  F.T = T;
  F.level = level;
  return true;
}

void iso_fused_slice(int t, int cells) {
  CutSlice& c = Cut[t];
  c.s = t;
  c.lo = c.hi = 0;
  forget_window(c);
  c.nodes.clear();
  c.cells.clear();
  c.bail = c.failed = false;
  try {
    if (c.win_lo >= 0 && c.win_hi >= c.win_lo)
      c.map.reset_window(c.win_lo, c.win_hi);
    else
      c.map.reset(cells / 16 + 64);
  } catch (const std::bad_alloc&) {
    c.failed = true;
  }
}

bool iso_fused_cell(int t, int etype, int cell, int prim, int ncorner, const int* cn, const float* cv) {
  CutSlice& c = Cut[t];
  if (c.bail || c.failed) return false;
  try {
    return cut_cell(c, etype, cell, prim, ncorner, cn, cv, Parts[J.slot]->nnode);
  } catch (const std::bad_alloc&) {
    c.failed = true;
    return false;
  }
}

void iso_fused_seams(int t) { seam_slice(Cut[t]); }

bool iso_fused_begin_cells(int slot, const float* val, float level, int T) {
  if (T < 2 || T > MAX_POOL_THREADS) return false;
  int lo[MAX_POOL_THREADS], hi[MAX_POOL_THREADS];
  std::fill(lo, lo + T, -1);
  std::fill(hi, hi + T, -2);
  if (!iso_fused_begin(slot, val, level, T, lo, hi)) return false;
  J.structured = false;
  // Seams are found by looking up the earlier slices' maps once all have cut, so the cut marks
  // no owner.
  for (int t = 0; t < T; ++t) {
    Cut[t].mark_below = INT32_MIN;
    Cut[t].mark_above = INT32_MAX;
  }
  return true;
}

void iso_fused_cell_slice(int t, int cells, int lo, int hi) {
  // A small map to start: it grows as it fills.
  constexpr int FIRST_KEYS = 4096;
  // Direct slots per cell of a list build's slice at most; a block numbering needs one.
  constexpr int64_t WINDOW_PER_CELL = 4;
  iso_fused_slice(t, 16 * FIRST_KEYS);
  CutSlice& c = Cut[t];
  if (c.failed || lo < 0 || hi < lo || static_cast<int64_t>(hi) - lo >= WINDOW_PER_CELL * cells + 4096) {
    c.map.set_local();
    return;
  }
  try {
    c.map.reset_window_spill(lo, hi, ISO_SPILL_KEYS);
  } catch (const std::bad_alloc&) {
    c.failed = true;
  }
}

void iso_fused_prefetch(int t, const int* corners, int n) {
  for (int m = 0; m < n; ++m) Cut[t].map.prefetch(corners[m]);
}

void iso_fused_cell_seams(int t, const int* lo, const int* hi) {
  CutSlice& c = Cut[t];
  c.seams.clear();
  // Owners are still being marked by the other slices here, so every seam waits for the serial match.
  c.open_seams.clear();
  int32_t reach_lo = INT32_MAX, reach_hi = INT32_MIN;  // nodes some earlier slice may have keyed
  for (int u = 0; u < t; ++u)
    if (lo[u] <= hi[u]) {
      reach_lo = std::min(reach_lo, static_cast<int32_t>(lo[u]));
      reach_hi = std::max(reach_hi, static_cast<int32_t>(hi[u]));
    }
  try {
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      NodeRec& r = c.nodes[i];
      r.seam = 0;
      if (r.a < reach_lo || r.a > reach_hi) continue;
      int o = -1;
      for (int u = 0; u < t && o < 0; ++u)
        if (lo[u] <= r.a && r.a <= hi[u] && Cut[u].map.find(r.a) >= 0) o = u;
      if (o < 0) continue;
      // The first slice that keyed the node, for the seam match; cleared again by the numbering.
      std::atomic_ref<int32_t>(Owner[r.a]).store(o, std::memory_order_relaxed);
      r.seam = 1;
      if (r.impure) c.bail = true;
      c.seams.push_back(static_cast<int32_t>(i));
      c.open_seams.push_back(static_cast<int32_t>(i));
    }
  } catch (const std::bad_alloc&) {
    c.bail = true;
  }
  // The numbering and a dropped cut put back every mark at or below the reach.
  c.mark_below = reach_hi;
  c.mark_above = INT32_MAX;
}

void iso_fused_end(bool ok) {
  if (!F.open) return;
  F.open = false;
  bool failed = !ok;
  for (int t = 0; t < F.T; ++t) failed = failed || Cut[t].failed;
  if (failed) {
    drop_fused();  // the list serves the walk that follows
    return;
  }
  F.valid = true;
}

int iso_fused_cut(int mode, int keep_parent, int slot, float level) {
  if (!F.valid || F.slot != slot || F.level != level || F.T != get_max_threads() || Cut_T != F.T) return 0;
  // Every way through the passes below clears the marks.
  F.valid = F.marked = false;
  bool bail = false;
  for (int t = 0; t < Cut_T; ++t) bail = bail || Cut[t].bail;
  J.level = level;
  try {
    return finish_pooled(mode, keep_parent, bail);
  } catch (const std::bad_alloc&) {
    report_no_room();
    return -1;
  }
}
