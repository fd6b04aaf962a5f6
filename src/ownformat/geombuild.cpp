#include "ownformat/geombuild.h"

#include <algorithm>
#include <cctype>
#include <immintrin.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/geomnames.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hugepages.h"
#include "server/poolslices.h"
#include "server/server.h"
#include "server/widelanes.h"
#include "server/wordswap.h"

int Gcoords_loaded = 0;
int Nid_hash_kept = 0;
int Next_elem_id = 1;
CoordList Gcoords;
IdList Gnode_ids;

namespace {

constexpr int NODE_LINE_WIDTH = 36;
constexpr int ID_WIDTH = 8;
constexpr int COORD_WIDTH = 12;
constexpr int BUILT_TYPES = 15;   // element storage for types 0..14; n-sided sections are passed

// Ids lo, lo + step, ..., one per node in order. The node of an id is its offset from lo over the
// step, when that divides exactly and is below n. The offset times the inverse of the step's odd
// part (mod 2^32), turned right by the step's power of two, is that quotient for every multiple
// and n or more for everything else, so one multiply and one compare tell both (exact division).
struct EvenIds {
  uint32_t lo = 0;
  uint32_t inverse = 0;
  uint32_t shift = 0;
  uint32_t n = 0;  // 0: not in use

  static EvenIds of(int32_t lo, uint32_t step, int32_t n) {
    EvenIds e;
    e.lo = static_cast<uint32_t>(lo);
    while (!(step & 1)) {
      step >>= 1;
      ++e.shift;
    }
    uint32_t x = step;  // right to 3 bits; each round doubles that
    for (int r = 0; r < 4; ++r) x *= 2 - step * x;
    e.inverse = x;
    e.n = static_cast<uint32_t>(n);
    return e;
  }
  int32_t node(int32_t id) const {
    uint32_t q = (static_cast<uint32_t>(id) - lo) * inverse;
    q = (q >> shift) | (q << ((32 - shift) & 31));
    return q < n ? static_cast<int32_t>(q) + 1 : 0;
  }
};

#ifdef CORVEXA_WIDE_LANES
#define EVEN_IDS_AVX2 1
// EvenIds::node in place, eight ids at a time, up to the first eight holding an id without a
// node; how many were turned.
template <bool Swap>
__attribute__((target("avx2"))) int64_t even_nodes_avx2(const EvenIds& e, int32_t* v, int64_t m) {
  const __m256i lo = _mm256_set1_epi32(static_cast<int32_t>(e.lo));
  const __m256i inv = _mm256_set1_epi32(static_cast<int32_t>(e.inverse));
  const __m256i last = _mm256_set1_epi32(static_cast<int32_t>(e.n - 1));
  const __m256i one = _mm256_set1_epi32(1);
  const __m128i right = _mm_cvtsi32_si128(static_cast<int>(e.shift));
  const __m128i left = _mm_cvtsi32_si128(static_cast<int>((32 - e.shift) & 31));
  int64_t j = 0;
  for (; j + 8 <= m; j += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(v + j);
    __m256i id = _mm256_loadu_si256(at);
    if (Swap) id = reverse_words_in(id);
    __m256i q = _mm256_mullo_epi32(_mm256_sub_epi32(id, lo), inv);
    q = _mm256_or_si256(_mm256_srl_epi32(q, right), _mm256_sll_epi32(q, left));
    const __m256i in = _mm256_cmpeq_epi32(_mm256_min_epu32(q, last), q);  // q < n, unsigned
    if (_mm256_movemask_epi8(in) != -1) break;
    _mm256_storeu_si256(at, _mm256_add_epi32(q, one));
  }
  return j;
}
#endif

// Whether ids[j] - ids[j - 1] == step for every j in [k, e), 0 < step < 2^32. Four at a time, in
// 32 bits: a rise that is also a step modulo 2^32 is the step itself.
bool rise_by(const int32_t* ids, int64_t k, int64_t e, int64_t step) {
  int64_t j = k;
#if defined(__SSE2__)
  const __m128i st = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step)));
  __m128i all = _mm_set1_epi32(-1);
  for (; j + 4 <= e; j += 4) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + j));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + j - 1));
    const __m128i ok = _mm_and_si128(_mm_cmpeq_epi32(_mm_sub_epi32(cur, prev), st), _mm_cmpgt_epi32(cur, prev));
    all = _mm_and_si128(all, ok);
  }
  if (_mm_movemask_epi8(all) != 0xFFFF) return false;
#endif
  bool run = true;
  for (; j < e; ++j) run &= static_cast<int64_t>(ids[j]) - ids[j - 1] == step;
  return run;
}

// The nodes of m ids in place, up to the first id without one; how many were turned. Stored: the
// ids come byte-swapped, and those not turned stay so.
int64_t even_nodes(const EvenIds& e, int32_t* v, int64_t m, bool stored) {
  int64_t j = 0;
#if defined(EVEN_IDS_AVX2)
  if (Wide_lanes) j = stored ? even_nodes_avx2<true>(e, v, m) : even_nodes_avx2<false>(e, v, m);
#endif
  for (; j < m; ++j) {
    const int32_t g = e.node(stored ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v[j]))) : v[j]);
    if (!g) break;
    v[j] = g;
  }
  return j;
}

// File node id -> global node number (1..n; 0 for an id the list does not hold). Ids that span
// at most a few times the list go through a direct table, which neighbouring ids reach in
// neighbouring entries; others through a hash map. An id met again keeps its first node.
class IdMap {
 public:
  void clear() {
    direct_.reset();
    size_ = 0;
    even_ = EvenIds{};
    map_.clear();
  }
  void build(const int32_t* ids, int32_t n) {  // ids[1..n]
    clear();
    if (n <= 0) return;
    // ids that rise by one fixed step (1..n, or every third number) need no table at all
    const int64_t step = n > 1 ? static_cast<int64_t>(ids[2]) - ids[1] : 0;
    int32_t lo_of[MAX_POOL_THREADS], hi_of[MAX_POOL_THREADS];
    bool even_of[MAX_POOL_THREADS];
    const int slices = pool_slices(n, Geom_pool_min_per_thread, [&](int64_t a, int64_t z, int s) {
      bool even = step > 0;
      for (int64_t k = a + 1 > 2 ? a + 1 : 2; even && k <= z; k += EVEN_CHECK_RUN) {
        const int64_t e = k + EVEN_CHECK_RUN - 1 < z ? k + EVEN_CHECK_RUN - 1 : z;
        even = rise_by(ids, k, e + 1, step);
      }
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      if (even && z > a) {
        // rising all through: the ends are the bounds
        lo = ids[a + 1];
        hi = ids[z];
      } else {
        for (int64_t k = a + 1; k <= z; ++k) {
          lo = ids[k] < lo ? ids[k] : lo;
          hi = ids[k] > hi ? ids[k] : hi;
        }
      }
      lo_of[s] = lo;
      hi_of[s] = hi;
      even_of[s] = even;
    });
    int32_t lo = lo_of[0], hi = hi_of[0];
    bool even = even_of[0];
    for (int s = 1; s < slices; ++s) {
      lo = lo_of[s] < lo ? lo_of[s] : lo;
      hi = hi_of[s] > hi ? hi_of[s] : hi;
      even = even && even_of[s];
    }
    if (even) {
      even_ = EvenIds::of(lo, static_cast<uint32_t>(step), n);
      return;
    }
    const int64_t span = static_cast<int64_t>(hi) - lo + 1;
    if (span <= DIRECT_SPAN_PER_NODE * static_cast<int64_t>(n)) {
      // fresh zero pages, faulted on the pool; the ids are then entered on the pool too
      direct_.reset(static_cast<int32_t*>(huge_calloc(static_cast<size_t>(span), sizeof(int32_t))));
      if (direct_) {
        lo_ = lo;
        size_ = span;
        enter_direct(ids, n);
        return;
      }
    }
    map_.reserve(static_cast<size_t>(n));
    for (int32_t k = 1; k <= n; ++k) map_.emplace(ids[k], k);
  }
  int32_t find(int32_t id) const {
    if (direct_ || even_.n) return direct().find(id);
    auto it = map_.find(id);
    return it == map_.end() ? 0 : it->second;
  }
  // The direct table (or the even step) by value, for loops that must not reload it on every
  // lookup; neither is set when the ids go through the map.
  struct Direct {
    const int32_t* table;
    int64_t size;
    int32_t lo;
    EvenIds even;
    bool usable() const { return table || even.n; }
    int32_t find(int32_t id) const {
      if (!table) return even.node(id);
      const int64_t at = static_cast<int64_t>(id) - lo;
      return at >= 0 && at < size ? table[at] : 0;
    }
  };
  Direct direct() const {
    return {direct_.get(), size_, lo_, even_};
  }

 private:
  static constexpr int64_t DIRECT_SPAN_PER_NODE = 4;
  static constexpr int64_t EVEN_CHECK_RUN = 4096;  // ids checked per early way out of the step check

  // Node k under ids[k]; an id met again keeps its first (lowest) node.
  void enter_direct(const int32_t* ids, int32_t n) {
    int32_t* const t = direct_.get();
    const int32_t lo = lo_;
    if (pool_slice_count(n, Geom_pool_min_per_thread) == 1) {
      for (int32_t k = 1; k <= n; ++k) {
        int32_t& e = t[static_cast<int64_t>(ids[k]) - lo];
        if (!e) e = k;
      }
      return;
    }
    // Every thread stores its own nodes; an id held by more than one node is then found by a
    // node not reading itself back, and only then are the entries set to the lowest node in order.
    pool_slices(n, Geom_pool_min_per_thread, [t, ids, lo](int64_t a, int64_t z, int) {
      for (int64_t k = a + 1; k <= z; ++k)
        __atomic_store_n(&t[static_cast<int64_t>(ids[k]) - lo], static_cast<int32_t>(k), __ATOMIC_RELAXED);
    });
    int repeated = 0;
    pool_slices(n, Geom_pool_min_per_thread, [t, ids, lo, &repeated](int64_t a, int64_t z, int) {
      for (int64_t k = a + 1; k <= z; ++k)
        if (t[static_cast<int64_t>(ids[k]) - lo] != k) {
          __atomic_store_n(&repeated, 1, __ATOMIC_RELAXED);
          return;
        }
    });
    if (!repeated) return;
    for (int32_t k = 1; k <= n; ++k) {
      int32_t& e = t[static_cast<int64_t>(ids[k]) - lo];
      if (k < e) e = k;
    }
  }
  std::unique_ptr<int32_t[], decltype(&free)> direct_{nullptr, &free};
  int64_t size_ = 0;
  int32_t lo_ = 0;
  EvenIds even_;
  std::unordered_map<int32_t, int32_t> map_;
};
IdMap Gid_hash;

const char* const Type_names[16] = {"point",   "bar2",     "bar3",      "tria3",  "tria6",    "quad4",
                                    "quad8",   "tetra4",   "tetra10",   "pyramid5", "pyramid13", "penta6",
                                    "penta15", "hexa8",    "hexa20",    "nsided"};


// Arrays of counting numbers, to[w] = first + w for w in [0, n).
struct CountRun {
  int32_t* to;
  int64_t n;
  int32_t first;
};
constexpr int MAX_COUNT_RUNS = 2;

// to[w] = first + w for w in [a, z), four at a time: a loop of one store an entry ran a fifth
// slower or faster with where the linker happened to put it
void fill_counting(int32_t* to, int64_t a, int64_t z, int32_t first) {
  int64_t w = a;
#if defined(__SSE2__)
  __m128i v = _mm_add_epi32(_mm_set1_epi32(first + static_cast<int32_t>(a)), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  for (; w + 4 <= z; w += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + w), v);
    v = _mm_add_epi32(v, four);
  }
#endif
  for (; w < z; ++w) to[w] = first + static_cast<int32_t>(w);
}

// How many of v[a..z) are not zero, four at a time.
int64_t count_nonzero(const int32_t* v, int64_t a, int64_t z) {
  int64_t c = 0, g = a;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (g + 4 <= z) {
    // lanes count zeros (minus -1 per zero) in runs short enough not to overflow
    const int64_t end = z - g > (int64_t{1} << 30) ? g + (int64_t{1} << 30) : z;
    __m128i zeros = zero;
    int64_t n = 0;
    for (; g + 4 <= end; g += 4, n += 4)
      zeros = _mm_sub_epi32(zeros, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + g)), zero));
    int32_t lane[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), zeros);
    c += n - (static_cast<int64_t>(lane[0]) + lane[1] + lane[2] + lane[3]);
  }
#endif
  for (; g < z; ++g) c += v[g] != 0;
  return c;
}

// Fills fresh, untouched arrays of counting numbers in one pool pass, whose writes fault their
// pages in on every thread.
void count_runs_on_pool(const CountRun* runs, int nruns) {
  const void* to[MAX_COUNT_RUNS];
  int64_t n[MAX_COUNT_RUNS], items = 0;
  for (int k = 0; k < nruns; ++k) {
    to[k] = runs[k].to;
    n[k] = runs[k].n;
    items += runs[k].n;
  }
  const std::vector<PageShare> shares = fresh_page_shares(to, n, nruns);
  run_shares_on_pool(static_cast<int64_t>(shares.size()), items, [&](int64_t s) {
    const PageShare& h = shares[static_cast<size_t>(s)];
    fill_counting(runs[h.run].to, h.first, h.last, runs[h.run].first);
  });
}

// Rows of a block-form array that lie end to end, so that one pass can take them whole.
bool rows_end_to_end(int32_t* const* rows, int ne, int per) {
  return ne > 0 && rows[ne - 1] == rows[0] + static_cast<ptrdiff_t>(ne - 1) * per;
}

// Node ids of one type's binary sections made global node numbers (and their nodes marked)
// while each run of a section is in cache. A run stops at its first id without a node, which
// stays an id; miss keeps the lowest such entry of the type (counted from its first row).
struct IdsInRead {
  IdMap::Direct d;
  int32_t* mark = nullptr;
  int64_t miss = -1;  // accessed atomically

  // stored: v[a..z) still byte-swapped (turned here, in the same pass where it can be)
  void translate(int32_t* v, int64_t a, int64_t z, int64_t base, bool stored = false) {
    // in locals: the stores below could be taken to change the table's fields, reloaded per entry
    const IdMap::Direct t = d;
    int32_t* const mk = mark;
    if (!t.table && t.even.n) a = translate_even(t.even, v, a, z, mk, stored);
    if (stored) reverse_words(v + a, z - a);
    for (int64_t i = a; i < z; ++i) {
      const int32_t g = t.usable() ? t.find(v[i]) : Gid_hash.find(v[i]);
      if (!g) {
        lower_miss(base + i);
        return;
      }
      v[i] = g;
      __atomic_store_n(&mk[g], 1, __ATOMIC_RELAXED);
    }
  }

 private:
  static constexpr int64_t EVEN_BLOCK = 1024;  // entries turned before their nodes are marked, in cache

  // Blocks turned in vector lanes and then marked; returns where an id without a node may be,
  // left to the loop above (z when none).
  static int64_t translate_even(const EvenIds e, int32_t* v, int64_t a, int64_t z, int32_t* mk, bool stored) {
    while (a < z) {
      const int64_t m = z - a < EVEN_BLOCK ? z - a : EVEN_BLOCK;
      const int64_t done = even_nodes(e, v + a, m, stored);
      for (int64_t j = a; j < a + done; ++j) __atomic_store_n(&mk[v[j]], 1, __ATOMIC_RELAXED);
      a += done;
      if (done < m) break;
    }
    return a;
  }

  void lower_miss(int64_t at) {
    int64_t cur = __atomic_load_n(&miss, __ATOMIC_RELAXED);
    while ((cur < 0 || at < cur) &&
           !__atomic_compare_exchange_n(&miss, &cur, at, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
  }
};

int field_atoi(const char* p) {
  char f[ID_WIDTH + 1];
  memcpy(f, p, ID_WIDTH);
  f[ID_WIDTH] = '\0';
  return atoi(f);
}

// Where a read of the global node list came from.
struct CoordsSource {
  GeomFileId file;
  int64_t offset = -1;
  bool ids = false;
  int32_t n = -1;
  bool operator==(const CoordsSource& o) const {
    return file == o.file && offset == o.offset && ids == o.ids && n == o.n;
  }
};
CoordsSource Summary_coords;

CoordsSource source_of(GeomStream* fp, int32_t n) {
  CoordsSource s;
  if (!Geom_ptrs) return s;
  s.file = geom_file_id(fp);
  s.offset = Geom_ptrs[0];
  s.ids = node_ids_in_file();
  s.n = n;
  return s;
}

// The node section of the current file: coordinates, and ids when asked.
int read_global_nodes(GeomStream* fp, bool want_ids) {
  if (!Geom_ptrs || !fp->seek(Geom_ptrs[0])) {
    drop_summary_coords();
    printf("error seeking to global coordinates in geom file\n");
    return 3;
  }
  int32_t n = 0;
  if (fp->read_count(&n) || n < 0) {
    drop_summary_coords();
    printf("error reading geom file: # of nodes\n");
    return 3;
  }
  // the summary read this very list: its coordinates stand, the section is passed
  const bool kept = n > 0 && Gcoords.size() == 3 * static_cast<size_t>(n) && Summary_coords == source_of(fp, n);
  drop_summary_coords();
  if (!kept) Gcoords.clear();
  Gnode_ids.clear();
  Gid_hash.clear();
  if (n == 0) return 0;
  bool ids = node_ids_in_file();
  int64_t left = fp->bytes_left();
  if (fp->binary()) {
    if (left < (ids ? 4LL * n + fp->frame() : 0) + 12LL * n + fp->frame()) {
      Gcoords.clear();
      printf("error reading node coords\n");
      return 3;
    }
    if (ids && want_ids) {
      // not cleared: the read on the pool covers entries 1..n
      reserve_huge_unfaulted(Gnode_ids, static_cast<size_t>(n) + 1);
      Gnode_ids.resize(static_cast<size_t>(n) + 1);
      Gnode_ids[0] = 0;
      if (fp->read_words_on_pool(reinterpret_cast<uint32_t*>(Gnode_ids.data() + 1), n, [](int64_t, int64_t, int) {})) {
        Gcoords.clear();
        std::fill(Gnode_ids.begin(), Gnode_ids.end(), 0);  // nothing of a broken read is kept
        printf("error reading node ids\n");
        return 3;
      }
    } else if (ids && !fp->skip(4LL * n + fp->frame())) {
      Gcoords.clear();
      printf("error seeking past node ids in geometry file\n");
      return 3;
    }
    if (kept) {
      if (!fp->skip(12LL * n + fp->frame())) {
        Gcoords.clear();
        printf("error reading node coords\n");
        return 3;
      }
    } else {
      reserve_huge_unfaulted(Gcoords, 3 * static_cast<size_t>(n));
      Gcoords.resize(3 * static_cast<size_t>(n));  // not cleared: the read covers it
      if (fp->read_words_on_pool(reinterpret_cast<uint32_t*>(Gcoords.data()), 3LL * n, [](int64_t, int64_t, int) {})) {
        std::fill(Gcoords.begin(), Gcoords.end(), 0.0f);  // nothing of a broken read is kept
        printf("error reading node coords\n");
        return 3;
      }
    }
  } else {
    int w = NODE_LINE_WIDTH + (ids ? ID_WIDTH : 0);
    int e = fp->extra_chars(w - 1);
    if (e == 0) {
      Gcoords.clear();
      return 3;
    }
    if (kept && !(ids && want_ids)) {
      if (!fp->skip(static_cast<int64_t>(n) * (w + e))) {
        Gcoords.clear();
        printf("Error reading coords\n");
        return 3;
      }
      return 0;
    }
    if (kept) Gcoords.clear();  // the ids are parsed with the coordinates
    std::vector<char> buf;
    if (!fp->read_section(static_cast<int64_t>(n) * (w + e), &buf)) {
      printf("Error reading coords\n");
      return 3;
    }
    reserve_huge(Gcoords, 3 * static_cast<size_t>(n));
    Gcoords.resize(3 * static_cast<size_t>(n), 0.0f);  // a bad field stops the parse: the rest stays 0
    if (ids && want_ids) Gnode_ids.assign(static_cast<size_t>(n) + 1, 0);
    for (int64_t i = 0; i < n; ++i) {
      const char* p = buf.data() + i * (w + e);
      if (ids && want_ids) Gnode_ids[static_cast<size_t>(i + 1)] = field_atoi(p);
      if (ids) p += ID_WIDTH;
      for (int c = 0; c < 3; ++c)
        if (!geom_field_float(p + c * COORD_WIDTH, COORD_WIDTH, &Gcoords[static_cast<size_t>(3 * i + c)])) {
          printf("Error reading coords\n");
          return 3;
        }
    }
  }
  if (!Gnode_ids.empty())
    Gid_hash.build(Gnode_ids.data(), n);
  return 0;
}

void report_bad_node(int value, bool is_id, int client, int type, int pos, int elem, const PART* p) {
  if (is_id)
    printf("*** node id: %d has no corresponding node ****\n", value);
  else
    printf("*** node: %d is not in the node list (1 to %d) ****\n", value, Number_unodes);
  printf(" Occurred in part: %d\n", client);
  printf("          in element type: %s\n", Type_names[type]);
  printf("          in location %d of internal element number: %d\n", pos + 1, elem + 1);
  if (p->eleid[type]) printf("          which is element id: %d\n\n", p->eleid[type][elem]);
}

// Reads one element section's ids and connectivity into rows f.. of type t. With range_ok, the
// section's node numbers are checked against the global node list as they are read: it is set
// false unless every one was seen inside 1..Number_unodes, and then every node they name is
// marked 1 in mark (entries 1..Number_unodes) while in cache. With id_pass, the section's node
// ids are translated as they are read.
int read_element_section(GeomStream* fp, PART* p, int t, int f, int m, bool* range_ok, int32_t* mark,
                         IdsInRead* id_pass) {
  if (range_ok) *range_ok = false;
  int nodes = Conmany_geom[t];
  bool file_ids = element_ids_in_file();
  int32_t** rows = p->ele_con[t];
  if (fp->binary() && rows[f + m - 1] == rows[f] + static_cast<ptrdiff_t>(m - 1) * nodes) {
    // rows end to end: ids and connectivity go straight into the part
    int64_t left = fp->bytes_left();
    if (left < (file_ids ? 4LL * m + fp->frame() : 0) + 4LL * m * nodes + fp->frame()) {
      printf("error reading geom file: element connectivities\n");
      return 3;
    }
    bool keep = file_ids && p->eleid[t] && !Ignore_element;
    if (file_ids && (keep ? fp->read_ints(p->eleid[t] + f, m) : !fp->skip(4LL * m + fp->frame()))) {
      printf("error reading geom file: element ids\n");
      return 3;
    }
    int outside = 0;
    int32_t* first = rows[f];
    const int64_t base = static_cast<int64_t>(f) * nodes;
    auto check = [range_ok, first, mark, &outside](int64_t a, int64_t z, int) {
      if (!range_ok) return;
      if (first_int_outside(first + a, z - a, 1, Number_unodes) >= 0) {
        __atomic_store_n(&outside, 1, __ATOMIC_RELAXED);
        return;
      }
      // threads that meet the same node store the same 1
      for (int64_t i = a; i < z; ++i) __atomic_store_n(&mark[first[i]], 1, __ATOMIC_RELAXED);
    };
    auto translate = [id_pass, first, base](int64_t a, int64_t z, int, bool stored) {
      id_pass->translate(first, a, z, base, stored);
    };
    uint32_t* const words = reinterpret_cast<uint32_t*>(first);
    const int64_t count = static_cast<int64_t>(m) * nodes;
    if (id_pass ? fp->read_words_on_pool_in_stored_pieces(words, count, translate)
                : fp->read_words_on_pool_in_pieces(words, count, check)) {
      printf("error reading geom file: element connectivities\n");
      return 3;
    }
    if (range_ok) *range_ok = !outside;
    return 0;
  }
  std::vector<int32_t> conn(static_cast<size_t>(m) * nodes);
  std::vector<int32_t> ids;
  if (fp->binary()) {
    int64_t left = fp->bytes_left();
    if (left < (file_ids ? 4LL * m + fp->frame() : 0) + 4LL * m * nodes + fp->frame()) {
      printf("error reading geom file: element connectivities\n");
      return 3;
    }
    if (file_ids) {
      ids.resize(static_cast<size_t>(m));
      if (fp->read_ints(ids.data(), m)) {
        printf("error reading geom file: element ids\n");
        return 3;
      }
    }
    if (fp->read_ints(conn.data(), static_cast<int64_t>(m) * nodes)) {
      printf("error reading geom file: element connectivities\n");
      return 3;
    }
  } else {
    int w = ID_WIDTH * nodes + (file_ids ? ID_WIDTH : 0);
    int e = fp->extra_chars(w - 1);
    if (e == 0) return 3;
    std::vector<char> buf;
    if (!fp->read_section(static_cast<int64_t>(m) * (w + e), &buf)) {
      printf("Error reading connectivities\n");
      return 7;
    }
    if (file_ids) ids.resize(static_cast<size_t>(m));
    for (int64_t el = 0; el < m; ++el) {
      const char* q = buf.data() + el * (w + e);
      if (file_ids) {
        ids[static_cast<size_t>(el)] = field_atoi(q);
        q += ID_WIDTH;
      }
      for (int k = 0; k < nodes; ++k) conn[static_cast<size_t>(el * nodes + k)] = field_atoi(q + k * ID_WIDTH);
      if ((el + 1) % PROGRESS_EVERY == 0) printf("[Type %s Elements read... %d]\r", Type_names[t], static_cast<int>(el + 1));
    }
    printf("[Type %s Elements read... %d]\n", Type_names[t], m);
  }
  for (int el = 0; el < m; ++el) {
    int32_t* row = p->ele_con[t][f + el];
    for (int k = 0; k < nodes; ++k) row[k] = conn[static_cast<size_t>(el) * nodes + k];
    if (file_ids && p->eleid[t] && !Ignore_element) p->eleid[t][f + el] = ids[static_cast<size_t>(el)];
  }
  // translation in the read is only asked for rows that lie end to end
  if (id_pass) id_pass->translate(rows[f], 0, static_cast<int64_t>(m) * nodes, static_cast<int64_t>(f) * nodes);
  return 0;
}

void set_built_fields(PART* p, int client, int label, int row) {
  const PBUILD& b = Pbuild[row];
  p->gui_part_num = client;
  p->file_lab_num = label;
  p->file_seq_num = row;
  p->file_block = b.kind == PBUILD_UNSTRUCTURED ? 0 : 1;
  p->sweep_parent = -1;
  p->structure = b.kind;
  p->twod = b.kind == PBUILD_UNSTRUCTURED ? 1 : 0;
  p->map_built = 0;
  p->nsided_map_built = 0;
  geom_trim_copy(b.desc, p->description, sizeof p->description);
  p->geom_step = get_tspan_cur_step(0, 0);
}

// Slot and client number of an entry: a new slot (new-part mode) or the part's own.
int take_slot(int new_parts, int label, int client_in, int* client_out) {
  if (new_parts) {
    if (Numparts >= MAXPART) {
      printf("TRYING TO EXCEEDED MAXPART (%d)\n", MAXPART);
      return -1;
    }
    int slot = Numparts;
    if (parts_alloc(slot) != 1) return -1;
    int num = label >= 1 ? label : -1;  // client numbers start at 1
    get_avail_part_number(&num);
    if (!valid_part_number(num) || num < 1 || Part_cross[num] != -1) {
      // until the client sends "use part numbers" every number counts as taken, and the table
      // need not know every number a part holds: then the part table decides
      num = -1;
      if (label >= 1 && label < MAXPART && Part_cross[label] == -1) num = label;
      for (int c = 1; c < MAXPART && num < 0; ++c)
        if (Part_cross[c] == -1) num = c;
    }
    if (!valid_part_number(num) || num < 1) {
      parts_free_one_p(slot);
      return -1;
    }
    Part_cross[num] = slot;
    ++Numparts;
    *client_out = num;
    return slot;
  }
  int num = client_in;
  find_existing_part_num(&num);
  if (num == -1) {
    num = client_in;
    get_avail_part_number(&num);
  }
  if (!valid_part_number(num) || Part_cross[num] < 0) return -1;
  *client_out = num;
  return Part_cross[num];
}

}  // namespace

bool keep_element_ids() { return Element_labels == 1 || (Element_labels == 2 && !Ignore_element); }
bool keep_node_ids() { return Node_labels == 1 || (Node_labels == 2 && !Ignore_node); }

void note_summary_coords(GeomStream* fp, int32_t n) { Summary_coords = source_of(fp, n); }

void drop_summary_coords() { Summary_coords = CoordsSource{}; }

int load_global_coords_and_ids(GeomStream* fp) {
  int rc = read_global_nodes(fp, true);
  if (rc) return rc;
  Gcoords_loaded = 1;
  Nid_hash_kept = node_ids_in_file() ? 1 : 0;
  return 0;
}

int load_global_coords(GeomStream* fp) {
  int rc = read_global_nodes(fp, false);
  if (rc) return rc;
  Gcoords_loaded = 1;
  Nid_hash_kept = 0;
  return 0;
}

int load_corvexa_unstructured_part(GeomStream* fp, int slot, int row) {
  PART* p = Parts[slot];
  const PBUILD& b = Pbuild[row];
  ORIG* o = Origs[slot];
  // The local nodes are copied out of the global list; a list that did not load (or belongs to
  // a file with fewer nodes) cannot serve them.
  const size_t nglobal = Number_unodes > 0 ? static_cast<size_t>(Number_unodes) : 0;
  if (Gcoords.size() < 3 * nglobal || (!Gnode_ids.empty() && Gnode_ids.size() < nglobal + 1)) {
    printf("error, the global node list of the geometry file is not loaded\n");
    return 3;
  }
  Next_elem_id = 1;
  for (int t = 0; t < BUILT_TYPES; ++t) {
    int c = b.count[t];
    if (c <= 0) continue;
    // the sections' reads fill the rows; rows a short file leaves are cleared after the reads
    if (inpart_alloc_uncleared(slot, ELECON, t, c, Conmany_geom[t], 1) != 1) return 1;
    p->ne[t] = c;
    if (o) o->ne[t] = c;
    if (keep_element_ids()) {
      const int made = Element_labels == 1 ? inpart_alloc_uncleared(slot, ELEID, t, c, 0, 1) : inpart_alloc(slot, ELEID, t, c, 0, 1);
      if (made != 1) return 1;
      if (Element_labels == 1) {
        int32_t* id = p->eleid[t];
        const int32_t from = Next_elem_id;
        pool_slices(c, Geom_pool_min_per_thread, [&](int64_t a, int64_t z, int) {
          for (int64_t e = a; e < z; ++e) id[e] = from + static_cast<int32_t>(e);
        });
        Next_elem_id += c;
      }
    }
  }
  if (!fp->seek(Geom_ptrs[row])) {
    printf("error seeking to part in geom file\n");
    return 3;
  }
  char line[GEOM_LINE_BUF];
  if (fp->read_text(line) || fp->read_text(line)) {
    printf("error reading geom file, part & descrip line\n");
    return 3;
  }
  const int64_t nglob = Number_unodes;
  // global node -> local number; large blocks come faulted in by the pool
  std::unique_ptr<int32_t, decltype(&free)> marks(
      static_cast<int32_t*>(huge_calloc(static_cast<size_t>(nglob) + 1, sizeof(int32_t))), &free);
  if (!marks) return 1;
  int32_t* mark = marks.get();
  int filled[16] = {};
  // every section of the type checked against the node list, and its nodes marked, while read
  bool range_ok[16];
  for (bool& r : range_ok) r = true;
  bool marked[16] = {};  // nodes marked while the ids were translated
  // Entries name node ids (ids in the file) or global node numbers; both are checked below.
  const bool by_id = node_ids_in_file() && !Gnode_ids.empty();
  // the ids of a type whose rows lie end to end are translated while its binary sections are read
  bool in_read[16] = {};
  IdsInRead ids_read[16];
  for (int t = 0; t < BUILT_TYPES; ++t) {
    in_read[t] = by_id && fp->binary() && rows_end_to_end(p->ele_con[t], p->ne[t], Conmany_geom[t]);
    ids_read[t].d = Gid_hash.direct();
    ids_read[t].mark = mark;
  }
  GeomWords w;
  for (;;) {
    if (fp->at_end()) break;
    int64_t pos = fp->tell();
    if (fp->read_text(line)) {
      if (fp->at_end()) break;
      printf(fp->binary() ? "error reading element line\n" : "error reading geom file, element line\n");
      return 3;
    }
    geom_parse_line(line, &w);
    if (w.n < 1) continue;
    int t = geom_element_type(w.w[0]);
    if (t < 0) {
      if (!fp->seek(pos)) {
        printf("error seeking back to part in geom file\n");
        return 3;
      }
      break;
    }
    int32_t m = 0;
    if (fp->read_count(&m) || m < 0) {
      printf("error reading geom file: # of elements of a type\n");
      return 3;
    }
    if (m == 0 || t >= BUILT_TYPES) {
      // empty sections keep their empty records; n-sided elements are not stored
      int64_t bytes = element_section_bytes(t, m, fp);
      if (bytes < 0 || !fp->skip(bytes)) return 3;
      continue;
    }
    if (filled[t] + static_cast<int64_t>(m) > p->ne[t]) {
      printf("error, part %d holds more %s elements than its listing (%d)\n", p->gui_part_num, Type_names[t], p->ne[t]);
      return 7;
    }
    bool ok = false;
    int rc = read_element_section(fp, p, t, filled[t], m, by_id ? nullptr : &ok, mark, in_read[t] ? &ids_read[t] : nullptr);
    if (rc) return rc;
    range_ok[t] = range_ok[t] && ok;
    filled[t] += m;
  }
  for (int t = 0; t < BUILT_TYPES; ++t)
    for (int e = filled[t]; e < p->ne[t]; ++e) memset(p->ele_con[t][e], 0, sizeof(int32_t) * Conmany_geom[t]);
  for (int t = 0; t < BUILT_TYPES; ++t) {
    int32_t** rows = p->ele_con[t];
    const int ne = p->ne[t];
    if (ne <= 0) continue;
    const int per = Conmany_geom[t];
    const int64_t total = static_cast<int64_t>(ne) * per;
    if (rows_end_to_end(rows, ne, per)) {
      int32_t* v = rows[0];
      // every number a global node: nothing to report
      if (!by_id && ((range_ok[t] && filled[t] == ne) || first_int_outside(v, total, 1, Number_unodes) < 0)) continue;
      if (by_id) {
        // ids to node numbers on the pool; the first entry without a node is reported, as in order
        // the nodes are marked in the same pass; a type with a miss fails the build anyway
        int64_t miss[MAX_POOL_THREADS];
        for (int64_t& x : miss) x = -1;
        // entries read as translated are done: only rows the file did not fill are left
        const int64_t from = in_read[t] ? static_cast<int64_t>(filled[t]) * per : 0;
        if (in_read[t] && ids_read[t].miss >= 0) {
          const int64_t i = ids_read[t].miss;
          report_bad_node(v[i], true, p->gui_part_num, t, static_cast<int>(i % per), static_cast<int>(i / per), p);
          return 5;
        }
        const IdMap::Direct d = Gid_hash.direct();
        pool_slices(total - from, Geom_pool_min_per_thread, [&miss, d, v, mark, from](int64_t a, int64_t z, int s) {
          for (int64_t i = a + from; i < z + from; ++i) {
            const int32_t g = d.usable() ? d.find(v[i]) : Gid_hash.find(v[i]);
            if (!g) {
              miss[s] = i;
              return;
            }
            v[i] = g;
            __atomic_store_n(&mark[g], 1, __ATOMIC_RELAXED);
          }
        });
        marked[t] = true;
        for (int64_t i : miss)
          if (i >= 0) {
            report_bad_node(v[i], true, p->gui_part_num, t, static_cast<int>(i % per), static_cast<int>(i / per), p);
            return 5;
          }
        continue;
      }
    }
    for (int e = 0; e < ne; ++e) {
      int32_t* r = rows[e];
      for (int k = 0; k < per; ++k) {
        if (by_id) {
          const int32_t g = Gid_hash.find(r[k]);
          if (!g) {
            report_bad_node(r[k], true, p->gui_part_num, t, k, e, p);
            return 5;
          }
          r[k] = g;
        } else if (r[k] < 1 || r[k] > Number_unodes) {
          report_bad_node(r[k], false, p->gui_part_num, t, k, e, p);
          return 5;
        }
      }
    }
  }
  for (int t = 0; t < BUILT_TYPES; ++t) {
    int32_t** rows = p->ele_con[t];
    const int per = Conmany_geom[t];
    const int ne = p->ne[t];
    if (ne <= 0) continue;
    if (marked[t] || (!by_id && range_ok[t] && filled[t] == ne)) continue;  // marked as read or translated
    if (rows_end_to_end(rows, ne, per)) {
      // one pass over the block; threads that meet the same node store the same 1
      const int32_t* v = rows[0];
      pool_slices(static_cast<int64_t>(ne) * per, Geom_pool_min_per_thread, [v, mark](int64_t a, int64_t z, int) {
        for (int64_t i = a; i < z; ++i) __atomic_store_n(&mark[v[i]], 1, __ATOMIC_RELAXED);
      });
      continue;
    }
    for (int e = 0; e < ne; ++e)
      for (int k = 0; k < per; ++k) mark[rows[e][k]] = 1;
  }
  // Local numbers in increasing global order: counts per slice, then each slice numbers its own.
  int64_t base[MAX_POOL_THREADS + 1] = {};
  const int slices = pool_slices(nglob, Geom_pool_min_per_thread, [&](int64_t a, int64_t z, int s) {
    base[s + 1] = count_nonzero(mark, a + 1, z + 1);
  });
  for (int s = 0; s < slices; ++s) base[s + 1] += base[s];
  const int m = static_cast<int>(base[slices]);
  // every global node used: local numbers are the global ones and the elements stay as read
  const bool same_numbers = m == Number_unodes;
  pool_slices(nglob, Geom_pool_min_per_thread, [&](int64_t a, int64_t z, int s) {
    if (same_numbers) {
      fill_counting(mark, a + 1, z + 1, 0);  // every entry marked: no need to read them
      return;
    }
    int32_t l = static_cast<int32_t>(base[s]);
    for (int64_t g = a + 1; g <= z; ++g)
      if (mark[g]) mark[g] = ++l;
  });
  p->nnode = m;
  if (o) o->nnode = m;
  // filled whole below: every local number is one marked global node; entry 0 stays clear
  if (inpart_alloc_uncleared(slot, PCOORD, 0, 3, m + 1, 1) != 1) return 1;
  for (int c = 0; c < 3; ++c) p->coords[c][0] = 0.0f;
  bool ids = keep_node_ids() && (Node_labels == 1 || !Gnode_ids.empty());
  if (ids && inpart_alloc_uncleared(slot, NODEID, 0, m + 1, 0, 1) != 1) return 1;
  if (ids) p->nodeid[0] = 0;
  PALLOC* pa = Palloc[slot];
  if (same_numbers && pa) {
    // the marks are then the node map (both the identity, entry 0 clear): the part takes them
    if (p->fnode_map && pa->fnode_map >= 1) free(p->fnode_map);
    p->fnode_map = marks.release();
    pa->fnode_map = m + 1;
  } else if (inpart_alloc_uncleared(slot, FNODE_MAP, 0, m + 1, 0, 1) != 1) {
    return 1;
  } else {
    p->fnode_map[0] = 0;
  }
  const bool fill_map = p->fnode_map != mark;
  float* cx = p->coords[0];
  float* cy = p->coords[1];
  float* cz = p->coords[2];
  int32_t* nodeid = ids ? p->nodeid : nullptr;
  int32_t* fmap = p->fnode_map;
  const float* gc = Gcoords.data();
  const int32_t* gid = Gnode_ids.data();
  const bool assigned = Node_labels == 1;
  // local numbers ascend with the global ones: each thread fills (and first touches) its own run
  // by value: the loop keeps every pointer in a register
  pool_slices(nglob, Geom_pool_min_per_thread, [=](int64_t a, int64_t z, int) {
    if (same_numbers) {
      // local number g is global node g: straight runs, no marks to read and no branch
      for (int64_t g = a + 1; g <= z; ++g) {
        const float* xyz = gc + 3 * (g - 1);
        cx[g] = xyz[0];
        cy[g] = xyz[1];
        cz[g] = xyz[2];
      }
      if (nodeid && assigned)
        fill_counting(nodeid, a + 1, z + 1, 0);
      else if (nodeid)
        memcpy(nodeid + a + 1, gid + a + 1, static_cast<size_t>(z - a) * sizeof(int32_t));
      if (fill_map) fill_counting(fmap, a + 1, z + 1, 0);
      return;
    }
    for (int64_t g = a + 1; g <= z; ++g) {
      const int32_t l = mark[g];
      if (!l) continue;
      const float* xyz = gc + 3 * (g - 1);
      cx[l] = xyz[0];
      cy[l] = xyz[1];
      cz[l] = xyz[2];
      if (nodeid) nodeid[l] = assigned ? static_cast<int32_t>(g) : gid[g];
      if (fill_map) fmap[l] = static_cast<int32_t>(g);
    }
  });
  if (!same_numbers)
    for (int t = 0; t < BUILT_TYPES; ++t) {
      int32_t** rows = p->ele_con[t];
      const int per = Conmany_geom[t];
      const int ne = p->ne[t];
      if (ne <= 0) continue;
      if (rows_end_to_end(rows, ne, per)) {
        int32_t* v = rows[0];
        pool_slices(static_cast<int64_t>(ne) * per, Geom_pool_min_per_thread, [v, mark](int64_t a, int64_t z, int) {
          for (int64_t i = a; i < z; ++i) v[i] = mark[v[i]];
        });
        continue;
      }
      for (int e = 0; e < ne; ++e)
        for (int k = 0; k < per; ++k) rows[e][k] = mark[rows[e][k]];
    }
  p->node_map_flag = 1;
  set_twod(slot);
  return 0;
}

int get_corvexa_block_data_iblanking(GeomStream* fp, int row, std::vector<int32_t>* values) {
  values->clear();
  if (Pbuild[row].kind != PBUILD_IBLANKED) return 0;
  int32_t d[3];
  if (position_at_block(fp, row, d)) {
    printf("error seeking to block part in geometry file\n");
    return 3;
  }
  int64_t n = static_cast<int64_t>(d[0]) * d[1] * d[2];
  if (n == 0) return 0;
  if (fp->binary()) {
    if (!fp->skip(12 * n + fp->frame()) || fp->bytes_left() < 4 * n + fp->frame()) {
      printf("error seeking past block coords in geometry file\n");
      return 3;
    }
    values->resize(static_cast<size_t>(n));
    if (fp->read_ints(values->data(), n)) {
      printf("error reading block iblanking\n");
      return 3;
    }
    return 0;
  }
  int e = fp->extra_chars(COORD_WIDTH * 6 - 1);
  if (e == 0 || !fp->skip(ascii_block_coord_section(n, e))) {
    printf("error seeking past block coords in geometry file\n");
    return 3;
  }
  int e2 = fp->extra_chars(ID_WIDTH * 10 - 1);
  if (e2 == 0) return 3;
  std::vector<char> buf;
  if (!fp->read_section(ascii_iblank_section(n, e2), &buf)) {
    printf("Error reading block coords\n");
    return 3;
  }
  values->resize(static_cast<size_t>(n));
  const char* q = buf.data();
  for (int64_t v = 0; v < n; ++v) {
    (*values)[static_cast<size_t>(v)] = field_atoi(q);
    q += ID_WIDTH;
    if ((v + 1) % 10 == 0) q += e2;
  }
  return 0;
}

namespace {

int rescan_v6(GeomStream* fp, int step) {
  int rc = set_corvexa_geometry_pointers(fp, 0, step);
  return rc ? rc : load_part_build_info(fp, 0);
}

// Binary blocks are used in place; ASCII ones are parsed into a copy.
int v6_block_view(GeomStream* fp, int row, int comp, const float** values, int64_t* count) {
  return fp->binary() ? get_corvexa_block_view(fp, row, comp, values, count) : -1;
}

const PartReaders V6_READERS = {rescan_v6, true, load_corvexa_unstructured_part, get_corvexa_block_data,
                                get_corvexa_block_data_iblanking, false, v6_block_view, read_corvexa_block_into,
                                held_block_for, take_held_block};

}  // namespace

const PartReaders& v6_readers() { return V6_READERS; }

int load_corvexa_structured_part(GeomStream* fp, int slot, int row, int new_parts, const int range[IJK_RANGE_VALUES]) {
  return load_structured_part_with(fp, slot, row, new_parts, range, V6_READERS);
}

int load_structured_part_with(GeomStream* fp, int slot, int row, int new_parts, const int range[IJK_RANGE_VALUES],
                              const PartReaders& rd) {
  PART* p = Parts[slot];
  const PBUILD& b = Pbuild[row];
  int dims[3] = {b.count[0], b.count[1], b.count[2]};
  // a block of no nodes gives a part without nodes, which the builder then drops
  if (geom_block_nodes(dims[0], dims[1], dims[2]) == 0) {
    p->nnode = 0;
    return 0;
  }
  int r[IJK_RANGE_VALUES];
  for (int d = 0; d < 3; ++d) {
    // ranges are kept inside the block so that no plane names a node it does not have
    int top = dims[d] > 0 ? dims[d] - 1 : 0;
    int mn = range[3 * d], mx = range[3 * d + 1];
    mn = mn < 0 ? 0 : mn > top ? top : mn;
    mx = mx < mn ? mn : mx > top ? top : mx;
    r[3 * d] = mn;
    r[3 * d + 1] = mx;
    r[3 * d + 2] = range[3 * d + 2] < 1 ? 1 : range[3 * d + 2];
  }
  if (setup_ijk(slot, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], new_parts) != 1) return 1;
  int N = p->nnode + 1;
  bool ids = keep_node_ids();
  const IJK_RANGE* g = p->ijk;
  // every node of the block in file order: part node v is block node v - 1
  bool whole = rd.block_into != nullptr;
  for (int d = 0; d < 3 && whole; ++d) {
    whole = g[d].count == dims[d];
    for (int r2 = 0; r2 < g[d].count && whole; ++r2) whole = g[d].grid[r2] == r2;
  }
  const int64_t block_n = static_cast<int64_t>(dims[0]) * dims[1] * dims[2];
  // the coordinates the summary read are taken instead of fresh arrays
  bool take = whole && rd.block_held && rd.block_held(fp, row, block_n);
  if (!take && inpart_alloc(slot, PCOORD, 0, 3, N, new_parts) != 1) return 1;
  // a taken block's node ids are counted in one pass with the element ids; an early return
  // still counts them
  struct PendingCount {
    CountRun run{};
    ~PendingCount() {
      if (run.to) count_runs_on_pool(&run, 1);
    }
  } pending_ids;
  if (ids && take) {
    if (inpart_alloc_unfaulted(slot, NODEID, 0, N, 0, new_parts) != 1) return 1;
    p->nodeid[0] = 0;
    pending_ids.run = {p->nodeid + 1, N - 1, 1};
  } else if (ids && inpart_alloc(slot, NODEID, 0, N, 0, new_parts) != 1) {
    return 1;
  }
  bool map = need_struct_node_map(slot) == 1;
  if (map) {
    if (inpart_alloc(slot, FNODE_MAP, 0, N, 0, new_parts) != 1) return 1;
    p->node_map_flag = 1;
  }
  std::vector<int32_t> ib;
  if (b.kind == PBUILD_IBLANKED) {
    if (inpart_alloc(slot, IBLANKING, 0, N, 0, new_parts) != 1) return 1;
    int rc = rd.block_iblank(fp, row, &ib);
    if (rc) return rc;
  }
  if (Idim && Jdim && Kdim) {
    Idim[0] = dims[0];
    Jdim[0] = dims[1];
    Kdim[0] = dims[2];
  }
  int ni = g[0].count, nj = g[1].count;
  if (whole && b.kind == PBUILD_IBLANKED && static_cast<int64_t>(ib.size()) < block_n) whole = false;
  if (take && !whole) {
    take = false;
    if (inpart_alloc(slot, PCOORD, 0, 3, N, new_parts) != 1) return 1;
  }
  std::vector<float> copy;
  for (int c = 0; c < 3; ++c) {
    if (whole) {
      int32_t* nodeid = c == 0 && ids && !pending_ids.run.to ? p->nodeid : nullptr;
      int32_t* fmap = c == 0 && map ? p->fnode_map : nullptr;
      IBLANK* iblank = c == 0 && !ib.empty() ? p->iblank : nullptr;
      const int32_t* ibv = ib.data();
      // one plain loop per array, each of which the compiler vectorises
      auto fill = [=](int64_t a, int64_t z) {
        if (nodeid)
          for (int64_t w = a; w < z; ++w) nodeid[w + 1] = static_cast<int32_t>(w + 1);
        if (fmap)
          for (int64_t w = a; w < z; ++w) fmap[w + 1] = static_cast<int32_t>(w + 1);
        if (iblank)
          for (int64_t w = a; w < z; ++w) iblank[w + 1].value = ibv[w];
      };
      if (take) {
        float* rows[3] = {};
        if (rd.block_take(fp, row, block_n, rows) == 0) {
          if (inpart_take_coords(slot, rows, N) != 1) {
            for (float* v : rows) free(v);
            return 1;
          }
          if (nodeid || fmap || iblank)
            pool_slices(block_n, Geom_pool_min_per_thread, [&fill](int64_t a, int64_t z, int) { fill(a, z); });
          break;
        }
        take = false;  // no longer held: read as usual
        if (inpart_alloc(slot, PCOORD, 0, 3, N, new_parts) != 1) return 1;
      }
      int rc = rd.block_into(fp, row, c, p->coords[c] + 1, block_n, fill);
      if (rc > 0) return rc;
      if (rc == 0) continue;
      whole = false;  // the view below, for this component and the rest
    }
    const float* vals = nullptr;
    int64_t nvals = 0;
    int rc = rd.block_view ? rd.block_view(fp, row, c, &vals, &nvals) : -1;
    if (rc < 0) {
      rc = rd.block_coords(fp, row, c, &copy);
      vals = copy.data();
      nvals = static_cast<int64_t>(copy.size());
    }
    if (rc) return rc;
    // k planes in slices on the pool: each thread fills its own run of part nodes
    int bad = 0;
    float* out = p->coords[c];
    int32_t* nodeid = c == 0 && ids ? p->nodeid : nullptr;
    int32_t* fmap = c == 0 && map ? p->fnode_map : nullptr;
    IBLANK* iblank = c == 0 && !ib.empty() ? p->iblank : nullptr;
    const int32_t* ibv = ib.data();
    const int64_t nib = static_cast<int64_t>(ib.size());
    const int64_t plane = static_cast<int64_t>(ni) * nj;
    // the i planes ascend: a row's first and last block nodes bound all of it
    const int* gi = g[0].grid;
    bool ascending = true;
    for (int ri = 1; ri < ni && ascending; ++ri) ascending = gi[ri] > gi[ri - 1];
    const bool run = ascending && ni > 0 && gi[ni - 1] - gi[0] == ni - 1;  // every i plane, in order
    pool_slices(g[2].count, plane > 0 ? (Geom_pool_min_per_thread + plane - 1) / plane : 1,
                [&](int64_t k0, int64_t k1, int) {
                  for (int64_t rk = k0; rk < k1; ++rk) {
                    int kb = g[2].grid[rk];
                    for (int rj = 0; rj < nj; ++rj) {
                      int jb = g[1].grid[rj];
                      const int64_t wrow = (static_cast<int64_t>(dims[1]) * kb + jb) * dims[0];
                      const int64_t v0 = (rk * nj + rj) * ni + 1;
                      if (ni <= 0) continue;
                      const int64_t wlo = wrow + gi[0], whi = wrow + gi[ni - 1];
                      if (ascending && (wlo < 0 || whi >= nvals || (iblank && whi >= nib))) {
                        __atomic_store_n(&bad, 1, __ATOMIC_RELAXED);
                        return;
                      }
                      if (run) {
                        memcpy(out + v0, vals + wlo, static_cast<size_t>(ni) * sizeof(float));
                        for (int ri = 0; ri < ni; ++ri) {
                          const int32_t w1 = static_cast<int32_t>(wlo + ri + 1);
                          if (nodeid) nodeid[v0 + ri] = w1;
                          if (fmap) fmap[v0 + ri] = w1;
                          if (iblank) iblank[v0 + ri].value = ibv[wlo + ri];
                        }
                        continue;
                      }
                      for (int ri = 0; ri < ni; ++ri) {
                        const int64_t w = wrow + gi[ri];
                        const int64_t v = v0 + ri;
                        if (!ascending && (w < 0 || w >= nvals || (iblank && w >= nib))) {
                          __atomic_store_n(&bad, 1, __ATOMIC_RELAXED);
                          return;
                        }
                        out[v] = vals[w];
                        if (nodeid) nodeid[v] = static_cast<int32_t>(w + 1);
                        if (fmap) fmap[v] = static_cast<int32_t>(w + 1);
                        if (iblank) iblank[v].value = ibv[w];
                      }
                    }
                  }
                });
    if (bad) return 3;
  }
  set_d2_dirs(slot);
  int type = set_structured_cell_counts(slot);
  int ncells = p->ncells;
  if (Origs[slot]) Origs[slot]->ne[type] = ncells;
  set_twod(slot);
  CountRun runs[MAX_COUNT_RUNS];
  int nruns = 0;
  if (keep_element_ids() && ncells > 0) {
    if (inpart_alloc_unfaulted(slot, ELEID, type, ncells, 0, 1) != 1) return 1;
    runs[nruns++] = {p->eleid[type], ncells, 1};
  }
  if (pending_ids.run.to) {
    runs[nruns++] = pending_ids.run;
    pending_ids.run.to = nullptr;
  }
  if (nruns) count_runs_on_pool(runs, nruns);
  if (b.kind == PBUILD_IBLANKED) {
    if (ids)
      for (int v = 1; v <= p->nnode; ++v)
        if (!accept_iblanked_node(slot, v)) p->nodeid[v] = -1;
    set_struct_cell_words(slot);
    if (p->eleid[type])
      for (int e = 0; e < ncells; ++e)
        if (cell_state(p->iblank, e) == 0) p->eleid[type][e] = -1;
  }
  return 0;
}

int create_corvexa_parts(const BuildRequest& req, int new_parts, GeomStream* fp, int step) {
  return build_parts_with(req, new_parts, fp, step, V6_READERS);
}

int build_parts_with(const BuildRequest& req, int new_parts, GeomStream* fp, int step, const PartReaders& rd) {
  if (Geom_change == 2 && get_tspan_cur_time(0, 0) != Ptrs_time) {
    int rc = rd.rescan(fp, step);
    if (rc) return rc;
  }
  bool failed = false;
  if (rd.global_coords && !req.ulabels.empty() &&
      (!Gcoords_loaded || (!Nid_hash_kept && node_ids_in_file()) || Geom_change == 2)) {
    if (load_global_coords_and_ids(fp)) failed = true;
  }
  for (size_t i = 0; i < req.ulabels.size(); ++i) {
    int label = req.ulabels[i];
    int row = convert_part_num("file_lab_num", label, "file_seq_num");
    if (row < 1 || Pbuild[row].kind != PBUILD_UNSTRUCTURED) continue;
    int client = 0;
    int slot = take_slot(new_parts, label, i < req.uclients.size() ? req.uclients[i] : label, &client);
    if (slot < 0) {
      failed = true;
      continue;
    }
    zero_part_internal(slot, 0);
    set_built_fields(Parts[slot], client, label, row);
    if (rd.unstructured(fp, slot, row)) {
      delete_part(client, nullptr);
      failed = true;
    }
  }
  for (size_t i = 0; i < req.slabels.size(); ++i) {
    int label = req.slabels[i];
    int row = convert_part_num("file_lab_num", label, "file_seq_num");
    if (row < 1 || (Pbuild[row].kind != PBUILD_BLOCK && Pbuild[row].kind != PBUILD_IBLANKED)) continue;
    int client = 0;
    int slot = take_slot(new_parts, label, i < req.sclients.size() ? req.sclients[i] : label, &client);
    if (slot < 0) {
      failed = true;
      continue;
    }
    zero_part_internal(slot, 0);
    set_built_fields(Parts[slot], client, label, row);
    Parts[slot]->iblank_sel = i < req.iblank_sel.size() ? req.iblank_sel[i] : 2;
    int range[IJK_RANGE_VALUES];
    for (int v = 0; v < IJK_RANGE_VALUES; ++v) range[v] = req.ranges[v][i];
    if (load_structured_part_with(fp, slot, row, new_parts, range, rd)) {
      delete_part(client, nullptr);
      failed = true;
    } else if ((new_parts || rd.drop_empty_rebuilt) && !failed && Parts[slot]->nnode == 0 && Geom_change != 2) {
      delete_part(client, nullptr);
    }
  }
  return failed ? 5 : 0;
}

int new_part_slot(int wanted, int* client) { return take_slot(1, wanted, -1, client); }

int receive_build_request(BuildRequest* req, int* count, bool* too_many) {
  int n = 0;
  *count = 0;
  *too_many = false;
  if (ccrint(Isockt, 1, &n)) return -1;
  if (n == 0) return 0;
  int structured = 0;
  if (ccrint(Isockt, 1, &structured)) return -1;
  // The labels are taken one by one so that a request naming more parts than a build holds is
  // still consumed whole, with the ranges of its entries, and answered.
  if (ccrint(Isockt, 1, count)) return -1;
  *too_many = *count > MAX_BUILD_REQUEST;
  std::vector<int> labels;
  for (int i = 0; i < *count; ++i) {
    int v = 0;
    if (ccrint(Isockt, 1, &v)) return -1;
    if (!*too_many) labels.push_back(v);
  }
  if (structured) {
    req->slabels = labels;
    req->sclients = labels;
    for (auto& r : req->ranges) r.resize(labels.size());
    req->iblank_sel.resize(labels.size());
    std::vector<bool> refused(labels.size(), false);
    for (int i = 0; i < *count; ++i) {
      int v[IJK_RANGE_VALUES] = {};
      int got = 0;
      int sel = 0;
      // A range array of another length is drained and its entry dropped; the rest is read.
      const bool range_ok = ccrinn(Isockt, 1, v, IJK_RANGE_VALUES, &got) == 0 && got == IJK_RANGE_VALUES;
      if (ccrint(Isockt, 1, &sel)) return -1;
      if (*too_many) continue;
      if (!range_ok) refused[static_cast<size_t>(i)] = true;
      // Minima and maxima arrive 1-based; the lowest int stays out of range instead of wrapping.
      for (int d = 0; d < 3; ++d)
        for (int k = 3 * d; k <= 3 * d + 1; ++k)
          if (v[k] > INT_MIN) v[k] -= 1;
      for (int k = 0; k < IJK_RANGE_VALUES; ++k) req->ranges[k][static_cast<size_t>(i)] = v[k];
      req->iblank_sel[static_cast<size_t>(i)] = sel;
    }
    size_t kept = 0;
    for (size_t i = 0; i < refused.size(); ++i) {
      if (refused[i]) continue;
      req->slabels[kept] = req->slabels[i];
      req->sclients[kept] = req->sclients[i];
      for (auto& r : req->ranges) r[kept] = r[i];
      req->iblank_sel[kept] = req->iblank_sel[i];
      ++kept;
    }
    req->slabels.resize(kept);
    req->sclients.resize(kept);
    for (auto& r : req->ranges) r.resize(kept);
    req->iblank_sel.resize(kept);
  } else {
    req->ulabels = labels;
    req->uclients = labels;
  }
  return 1;
}

int corvexa_part_builder() {
  BuildRequest req;
  int count = 0;
  bool too_many = false;
  int got = receive_build_request(&req, &count, &too_many);
  if (got <= 0) return got;
  int before = Numparts;
  int status = 0;
  int step = 0;
  float frac = 0.0f;
  if (too_many) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%d parts requested; one build takes at most %d", count, MAX_BUILD_REQUEST);
    CX_FAIL(CXE_MAXDIM, "corvexa_part_builder", Cx_err_msg);
    status = 5;
  } else if (get_current_tstep(0, 0, &step, &frac) == -99999) {
    status = CXE_CONDITION;  // no step to name the file by
  } else {
    char name[FILENAME_BUF] = {};
    int tset = get_tset_index(0, 0);
    if (fix_name(Modl_geom_name, step, name, tset, T1file.modl_geom_set) == -1) {
      status = Cx_err;
    } else {
      fix_filename_path(name);
      FILE* f = fopen(name, "rb");
      if (!f) {
        status = CXE_OPEN;
      } else {
        GeomStream gs(f, BinC, SwapBytes != 0);
        if (vesk_geometry())
          status = al_create_corvexa_parts(req, 1, &gs, step);
        else
          status = create_corvexa_parts(req, 1, &gs, step);
        fclose(f);
      }
    }
  }
  int added = Numparts - before;
  ccsint(Isockt, added);
  if (added > 0) {
    std::vector<int> clients, labs;
    for (int s = before; s < Numparts; ++s) {
      clients.push_back(Parts[s]->gui_part_num);
      labs.push_back(Parts[s]->file_lab_num);
    }
    ccsinn(Isockt, clients.data(), added);
    ccsinn(Isockt, labs.data(), added);
  }
  ccsint(Isockt, status);
  return status;
}

int stop_corvexa_parts() {
  drop_summary_coords();
  drop_block_record();
  drop_held_block();
  if (vesk_geometry()) return 0;
  if (Geom_change == 0) {
    CoordList().swap(Gcoords);
    IdList().swap(Gnode_ids);
    Gid_hash.clear();
    Nid_hash_kept = 0;
  }
  Gcoords_loaded = 0;
  return 0;
}
