// Version-4 geometry files: form detection, the change-file exchange, the description, the
// polygon and solid records, the label parts and the re-read clean-up.
#include "readers/zomp4read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "model/activetime.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/poolslices.h"
#include "server/wordswap.h"
#include "server/server.h"

int Label_to_gui[ZOMP_LABEL_SLOTS];
int Max_label = 0;
int Prev_label_to_gui[ZOMP_LABEL_SLOTS];
int Prev_max_label = 0;
int Zomp4_header[5] = {};
int64_t Zomp_pool_min_per_thread = int64_t{1} << 16;

namespace {

constexpr int HDR_POLYS = 0, HDR_SOLIDS = 1, HDR_NODES = 2, HDR_PLIST = 3, HDR_SLIST = 4;
constexpr int TITLE_BYTES = 80;          // a binary title
constexpr int DESC_LINES = 2;
constexpr int BIG_MODEL_POLYS = 99999;   // above this, banks as long as the polygon count
constexpr int COORD_FIELD = 12;
constexpr int COORDS_PER_LINE = 6;
constexpr int COORD_LAST_COLUMN = 71;
constexpr int LIST_FIELD = 8;
constexpr int LIST_PER_LINE = 10;
constexpr int LIST_LAST_COLUMN = 79;
constexpr int CHANGE_NAME_BUF = 256;     // change-file name: 255 characters
constexpr int MAX_POLY_NODES = 8;
constexpr int MAX_SOLID_FACES = 6;
constexpr int ST_READ = 3;
enum Form : int { ASCII = 0, CBIN = 1, FBIN = 2 };

// Words to reverse while they are still in cache after their read.
constexpr int64_t SWAP_CHUNK_WORDS = 16384;

// Up to n words at a file offset: the count of whole words read before the end of the file or
// an error.
int64_t pread_words(int fd, uint32_t* w, int64_t n, int64_t offset) {
  char* dst = reinterpret_cast<char*>(w);
  int64_t got = 0;
  while (got < 4 * n) {
    const ssize_t r = pread(fd, dst + got, static_cast<size_t>(4 * n - got), static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got / 4;
}

// n words at a file offset, read and reversed chunk by chunk: false on a short read.
bool read_words_at(int fd, uint32_t* w, int64_t n, int64_t offset, bool swap) {
  for (int64_t at = 0; at < n; at += SWAP_CHUNK_WORDS) {
    const int64_t k = std::min(SWAP_CHUNK_WORDS, n - at);
    if (pread_words(fd, w + at, k, offset + 4 * at) != k) return false;
    if (swap) reverse_words(w + at, k);
  }
  return true;
}

// n 4-byte values, reversed when SwapBytes is set; false on a short read. Long sections of a
// file are read in slices on the pool.
bool read_words(FILE* fp, void* out, int64_t n) {
  if (n <= 0) return true;
  uint32_t* w = static_cast<uint32_t*>(out);
  const int fd = fileno(fp);
  if (fd >= 0 && pool_slice_count(n, Zomp_pool_min_per_thread) > 1) {
    const int64_t start = cx_ftell(fp);
    if (start >= 0) {
      int failed = 0;
      const bool swap = SwapBytes != 0;
      pool_slices(n, Zomp_pool_min_per_thread, [&](int64_t first, int64_t last, int) {
        if (first < last && !read_words_at(fd, w + first, last - first, start + 4 * first, swap))
          __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
      });
      return !failed && cx_fseek(fp, start + 4 * n, SEEK_SET) == CXF_OK;
    }
  }
  if (!SwapBytes) return fread(out, 4, static_cast<size_t>(n), fp) == static_cast<size_t>(n);
  for (int64_t at = 0; at < n; at += SWAP_CHUNK_WORDS) {
    const int64_t k = std::min(SWAP_CHUNK_WORDS, n - at);
    const size_t got = fread(w + at, 4, static_cast<size_t>(k), fp);
    reverse_words(w + at, static_cast<int64_t>(got));
    if (got != static_cast<size_t>(k)) return false;
  }
  return true;
}

// Labels below 1 become 0 (the polygon is left out); the largest label.
int clear_bad_run(int32_t* v, int64_t n) {
  int32_t largest = 0;
  int64_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i top = zero;
  for (; i + 4 <= n; i += 4) {
    __m128i* q = reinterpret_cast<__m128i*>(v + i);
    __m128i x = _mm_loadu_si128(q);
    x = _mm_and_si128(x, _mm_cmpgt_epi32(x, zero));
    _mm_storeu_si128(q, x);
    const __m128i above = _mm_cmpgt_epi32(x, top);
    top = _mm_or_si128(_mm_and_si128(above, x), _mm_andnot_si128(above, top));
  }
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), top);
  for (int32_t l : lanes) largest = std::max(largest, l);
#endif
  for (; i < n; ++i) {
    if (v[i] < 1) v[i] = 0;
    largest = std::max(largest, v[i]);
  }
  return largest;
}

// clear_bad_run over the labels in slices on the pool.
int clear_bad_labels(int32_t* v, int64_t n) {
  int32_t top[MAX_POOL_THREADS] = {};
  const int slices = pool_slices(n, Zomp_pool_min_per_thread,
                                 [&, v](int64_t a, int64_t z, int s) { top[s] = clear_bad_run(v + a, z - a); });
  return *std::max_element(top, top + slices);
}

bool skip_bytes(FILE* fp, int64_t n) { return n <= 0 || cx_fseek(fp, n, SEEK_CUR) == CXF_OK; }

// One binary item: a Fortran record is framed by length words, which are not checked.
bool read_item(FILE* fp, int form, void* out, int64_t n) {
  if (form == FBIN && !skip_bytes(fp, 4)) return false;
  if (!read_words(fp, out, n)) return false;
  return form != FBIN || skip_bytes(fp, 4);
}

// A binary item of n 4-byte values read on this thread a piece of `piece` values at a time, each
// piece reversed when SwapBytes is set and handed to take(first, count) while it is in cache:
// false on a short read, which hands nothing more.
template <class Take>
bool read_item_in_pieces(FILE* fp, int form, void* out, int64_t n, int64_t piece, Take&& take) {
  const int frame = form == FBIN ? 4 : 0;
  if (!skip_bytes(fp, frame)) return false;
  uint32_t* w = static_cast<uint32_t*>(out);
  // a file that can seek is read at its offsets: one call a piece, not two and a copy through
  // the stream's small buffer
  const int fd = fileno(fp);
  const int64_t start = fd >= 0 ? cx_ftell(fp) : -1;
  for (int64_t at = 0; at < n; at += piece) {
    const int64_t k = std::min(piece, n - at);
    const int64_t got = start >= 0 ? pread_words(fd, w + at, k, start + 4 * at)
                                   : static_cast<int64_t>(fread(w + at, 4, static_cast<size_t>(k), fp));
    if (SwapBytes) reverse_words(w + at, got);
    if (got != k) return false;
    take(at, k);
  }
  if (start >= 0 && cx_fseek(fp, start + 4 * n, SEEK_SET) != CXF_OK) return false;
  return skip_bytes(fp, frame);
}

bool is_2d(const char* s) {
  while (*s == ' ') ++s;
  return s[0] == '2' && (s[1] == 'd' || s[1] == 'D');
}

bool counts_ok(const int32_t* h) { return h[HDR_POLYS] > 0 && h[HDR_NODES] > 0 && h[HDR_PLIST] > 0; }

bool ascii_header(FILE* fp, int32_t* h) {
  for (int k = 0; k < 5; ++k)
    if (!t4_next_int(fp, &h[k])) return false;
  return true;
}

int detect_form(FILE* fp) {
  char line[LINE_BUF];
  int32_t h[5];
  unsigned char rec[2 * TITLE_BYTES + 1] = {};
  rewind(fp);
  if (bufgets(fp, line) == 0 && is_2d(line)) return ASCII;
  rewind(fp);
  if (bufgets(fp, line) == 0 && bufgets(fp, line) == 0 && ascii_header(fp, h) && counts_ok(h)) return ASCII;
  rewind(fp);
  if (fread(rec, 1, 4, fp) == 4 && fread(rec, 1, TITLE_BYTES, fp) == TITLE_BYTES) {
    rec[TITLE_BYTES] = 0;
    if (is_2d(reinterpret_cast<char*>(rec))) return FBIN;
    if (fread(rec, 1, TITLE_BYTES, fp) == TITLE_BYTES && skip_bytes(fp, 8) && read_words(fp, h, 5) && counts_ok(h))
      return FBIN;
  }
  rewind(fp);
  if (fread(rec, 1, TITLE_BYTES, fp) == TITLE_BYTES) {
    rec[TITLE_BYTES] = 0;
    if (is_2d(reinterpret_cast<char*>(rec))) return CBIN;
    if (fread(rec, 1, TITLE_BYTES, fp) == TITLE_BYTES && read_words(fp, h, 5) && counts_ok(h)) return CBIN;
  }
  return -1;
}

// The client's change file: its first line that is no comment says whether the connectivity
// changes over time.
void receive_change_file() {
  int has = 0;
  if (ccrint(Isockt, 1, &has) != 0 || has == 0) return;
  char name[FILENAME_BUF] = {};
  if (ccrtext(Isockt, name, CHANGE_NAME_BUF) != 0 || !name[0]) return;
  fix_filename_path(name);
  FILE* f = name[0] ? fopen(name, "rb") : nullptr;
  if (!f) return;
  char buf[COMMENT_LINE_BUF] = {};
  read_past_corvexa_ascii_comment_lines(f, buf);
  fclose(f);
  if (see_if_comment(buf)) return;
  int a = 0, b = 0, c = 0;
  if (sscanf(buf, "%d %d %d", &a, &b, &c) == 3) Geom_change = c == 1 ? 2 : 0;
}

void trim_title(const char* raw, char* out) {
  char tmp[QFILE_HEADER_CUT + 1];
  snprintf(tmp, sizeof tmp, "%s", raw);
  size_t e = strlen(tmp);
  while (e > 0 && (tmp[e - 1] == ' ' || tmp[e - 1] == '\r' || tmp[e - 1] == '\n')) --e;
  tmp[e] = '\0';
  const char* b = tmp;
  while (*b == ' ') ++b;
  snprintf(out, GEN_DESC_LEN, "%s", b);
}

int read_description(FILE* fp, int form, const char* path) {
  char t[DESC_LINES][GEN_DESC_LEN] = {};
  if (form == ASCII) {
    char line[LINE_BUF];
    const int64_t at = cx_ftell(fp);
    if (bufgets(fp, line) != 0) return ST_READ;
    if (!is_2d(line)) cx_fseek(fp, at, SEEK_SET);
    for (auto& title : t) {
      if (bufgets(fp, line) != 0) return ST_READ;
      trim_title(line, title);
    }
  } else {
    char rec[2 * TITLE_BYTES + 1] = {};
    const int64_t at = cx_ftell(fp);
    const int frame = form == FBIN ? 4 : 0;
    if (!skip_bytes(fp, frame) || fread(rec, 1, TITLE_BYTES, fp) != TITLE_BYTES) return ST_READ;
    rec[TITLE_BYTES] = 0;
    if (is_2d(rec))
      skip_bytes(fp, frame);
    else
      cx_fseek(fp, at, SEEK_SET);
    memset(rec, 0, sizeof rec);
    if (!skip_bytes(fp, frame) || fread(rec, 1, 2 * TITLE_BYTES, fp) != 2 * TITLE_BYTES || !skip_bytes(fp, frame))
      return ST_READ;
    for (int k = 0; k < DESC_LINES; ++k) {
      char one[TITLE_BYTES + 1] = {};
      memcpy(one, rec + k * TITLE_BYTES, TITLE_BYTES);
      trim_title(one, t[k]);
    }
  }
  Num_desc_lines = DESC_LINES;
  free_q_files();
  const int q = q_files_append(path, DESC_LINES);
  for (int k = 0; k < DESC_LINES; ++k) {
    const size_t n = strnlen(t[k], GEN_DESC_LEN - 1);
    memcpy(Gen_desc[k], t[k], n);
    Gen_desc[k][n] = '\0';
    if (q >= 0 && k < Q_files[q].num_desc) snprintf(Q_files[q].desc[k], QFILE_DESC_LEN, "%s", t[k]);
    comment_strings(t[k], COMMENT_GEOMETRY, k, 1);
  }
  return 0;
}

// A fixed-width ASCII integer section of n values into out; short_ok allows one byte less.
int ascii_ints(FILE* fp, int64_t n, int32_t* out, bool short_ok) {
  const int w = extra_chars(fp, LIST_LAST_COLUMN);
  if (w == 0) return ST_READ;
  const int64_t want = t4_block_bytes(n, LIST_PER_LINE, LIST_FIELD, w);
  const int64_t got = t4_read_block(fp, want);
  if (got < 0) {
    fputs("Error getting Cbuf\n", stdout);
    return CXE_MEMORY;
  }
  if (got < want - (short_ok ? 1 : 0)) {
    fputs("Error reading coordinates\n", stdout);
    return ST_READ;
  }
  t4_skip_line(fp);
  for (int64_t i = 0; i < n; ++i)
    if (!t4_field_int(i, LIST_PER_LINE, LIST_FIELD, w, &out[i])) return ZOMP4_BAD_DATA;
  return 0;
}

int read_int_section(FILE* fp, int form, int64_t n, int32_t* out, bool short_ok) {
  if (form == ASCII) return ascii_ints(fp, n, out, short_ok);
  return read_item(fp, form, out, n) ? 0 : ST_READ;
}

// The next run of a list from *at: its length (entries up to the negated one), 0 when the list
// ends first or holds a 0 entry. Entries are checked against 1..limit.
int next_run(const int32_t* list, int64_t len, int64_t* at, int limit, int32_t* out, int cap) {
  int n = 0;
  while (*at < len) {
    const int32_t v = list[(*at)++];
    if (v == 0 || v == INT32_MIN) return 0;
    const int32_t a = v < 0 ? -v : v;
    if (a > limit) return 0;
    if (n < cap) out[n] = a - 1;
    ++n;
    if (v < 0) return n;
  }
  return 0;
}

}  // namespace

// ---- polygons and solids ---------------------------------------------------------------------------

namespace {

int polygon_type(int n) {
  switch (n) {
    case 2: return 1;
    case 3: return 3;
    case 4: return 5;
    case 6: return 4;
    case 8: return 6;
    default: return -1;
  }
}

int32_t* label_counts(int label) { return t4_ints(T4_LABEL_COUNTS) + static_cast<int64_t>(label - 1) * T4_COUNT_TYPES; }

constexpr int PAIR_TYPES = 8;  // polygon element types lie below this

// A polygon that is an element of its label's part: its label, node count and type.
inline bool polygon_element(const T4_POLYGON& r, int* label, int* n, int* t) {
  const uint32_t bits = r.bits;
  *label = static_cast<int>(bits & T4P_LABEL_MASK);
  if (((bits >> T4P_STATUS_SHIFT) & T4P_STATUS_MASK) != T4P_ELEMENT || *label == 0) return false;
  *n = static_cast<int>((bits >> T4P_COUNT_SHIFT) & T4P_COUNT_MASK);
  *t = polygon_type(*n);
  return true;
}

// A node number v is good when |v| - 1 < Nnode as unsigned (0 and INT32_MIN are not).
inline bool good_node(int32_t v, uint32_t nodes) {
  return (v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v)) - 1u < nodes;
}
inline int32_t node_index(int32_t v) { return (v < 0 ? -v : v) - 1; }

// A polygon message the in-order loop prints: kind 0 "Can't handle", 1 "flagged as 0".
struct PolygonNote {
  int polygon;
  int nodes;
  int kind;
};

void print_note(const PolygonNote& m) {
  if (m.kind == 0)
    printf("Can't handle polygon %d with %d nodes\n", m.polygon, m.nodes);
  else
    printf("Polygon %d with %d nodes, flagged as 0\n", m.polygon, m.nodes);
}

// The record of polygon p (from 1) whose run of n node indexes starts at start.
inline void polygon_record(int p, int n, int64_t start, const int32_t* labels, std::vector<PolygonNote>* notes) {
  T4_POLYGON& rec = T4.polygons.p[p - 1];
  if (n < 2 || n > MAX_POLY_NODES || n == 5 || n == 7) {
    notes->push_back({p, n, 0});
    rec = T4_POLYGON{};
    t4p_set(rec, 0, 0, T4P_REJECTED);
    return;
  }
  const int raw = labels[p - 1];
  if (raw == 0) notes->push_back({p, n, 1});
  rec.bits = (static_cast<uint32_t>(raw) & T4P_LABEL_MASK) | (static_cast<uint32_t>(n) << T4P_COUNT_SHIFT) |
             (static_cast<uint32_t>(raw == 0 ? T4P_REJECTED : T4P_ELEMENT) << T4P_STATUS_SHIFT);
  rec.position = static_cast<int32_t>(start);
}

// Quadrilaterals taken together when the list holds nothing else there.
constexpr int QUAD_BLOCK = 16;

#ifdef CORVEXA_WIDE_LANES
// quads_into_indexes two quadrilaterals a vector: |v| - 1 no more than nodes - 1 as unsigned
CORVEXA_WIDE bool quads_into_indexes_wide(int32_t* v, uint32_t nodes, int32_t* lo, int32_t* hi) {
  if (nodes == 0) return false;
  const __m256i top = _mm256_set1_epi32(static_cast<int32_t>(nodes - 1u));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i run_signs = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
  __m256i bad = _mm256_setzero_si256();
  __m256i index[QUAD_BLOCK / 2];
  // unrolled, so that the indexes stay in registers until the block is known good
#pragma GCC unroll 8
  for (int i = 0; i < QUAD_BLOCK / 2; ++i) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 8 * i));
    const __m256i sign = _mm256_srai_epi32(x, 31);
    // |INT32_MIN| stays INT32_MIN, whose index lies above any node
    index[i] = _mm256_sub_epi32(_mm256_abs_epi32(x), one);
    const __m256i over = _mm256_xor_si256(_mm256_min_epu32(index[i], top), index[i]);
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_xor_si256(sign, run_signs), over));
  }
  if (!_mm256_testz_si256(bad, bad)) return false;
  __m256i mn = index[0], mx = index[0];
#pragma GCC unroll 8
  for (int i = 0; i < QUAD_BLOCK / 2; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 8 * i), index[i]);
    mn = _mm256_min_epi32(mn, index[i]);
    mx = _mm256_max_epi32(mx, index[i]);
  }
  if (lo) t4_settle_wide(mn, mx, lo, hi);
  return true;
}
#endif

// When the next QUAD_BLOCK runs at v are quadrilaterals of good node numbers, they become node
// indexes (true); otherwise v is left as it is. One pass checks and turns them. With lo and hi,
// the smallest and largest index may be given too (they are left alone otherwise).
inline bool quads_into_indexes(int32_t* v, uint32_t nodes, int32_t* lo = nullptr, int32_t* hi = nullptr) {
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) return quads_into_indexes_wide(v, nodes, lo, hi);
#else
  (void)lo;
  (void)hi;
#endif
#ifdef __SSE2__
  // one quadrilateral a vector: |v| - 1 below nodes as unsigned (compared with the sign bits
  // flipped), and the sign lanes those of one run of four
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(nodes ^ 0x80000000u));
  const __m128i one = _mm_set1_epi32(1);
  const __m128i run_signs = _mm_setr_epi32(0, 0, 0, -1);
  __m128i bad = _mm_setzero_si128();
  __m128i index[QUAD_BLOCK];
  for (int i = 0; i < QUAD_BLOCK; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * i));
    const __m128i sign = _mm_srai_epi32(x, 31);
    index[i] = _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(x, sign), sign), one);
    const __m128i good = _mm_cmplt_epi32(_mm_xor_si128(index[i], flip), limit);
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_xor_si128(sign, run_signs), _mm_andnot_si128(good, _mm_set1_epi32(-1))));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
  for (int i = 0; i < QUAD_BLOCK; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 4 * i), index[i]);
  return true;
#else
  uint32_t bad = 0;
  for (int i = 0; i < 4 * QUAD_BLOCK; ++i) {
    bad |= static_cast<uint32_t>(!good_node(v[i], nodes));
    bad |= (static_cast<uint32_t>(v[i]) >> 31) ^ static_cast<uint32_t>((i & 3) == 3);
  }
  if (bad) return false;
  for (int i = 0; i < 4 * QUAD_BLOCK; ++i) v[i] = node_index(v[i]);
  return true;
#endif
}

// the vector stores of quad_block_records write records as word pairs
static_assert(sizeof(T4_POLYGON) == 8 && offsetof(T4_POLYGON, position) == 4, "records are two words");

// Records of polygons k .. k + QUAD_BLOCK - 1 (from 0) over the quadrilaterals at entry at of the
// list, turned into node indexes already; as polygon_record does for each.
inline void quad_block_records(int64_t at, int64_t k, const int32_t* labels, std::vector<PolygonNote>* notes) {
  T4_POLYGON* rec = T4.polygons.p + k;
  const int32_t* raw = labels + k;
  uint32_t zero = 0;
#ifdef __SSE2__
  // four records a vector: the words of label, count and status beside their positions
  const __m128i label_mask = _mm_set1_epi32(static_cast<int32_t>(T4P_LABEL_MASK));
  const __m128i count4 = _mm_set1_epi32(4 << T4P_COUNT_SHIFT);
  const __m128i rejected = _mm_set1_epi32(T4P_REJECTED << T4P_STATUS_SHIFT);
  const __m128i steps = _mm_setr_epi32(0, 4, 8, 12);
  for (int j = 0; j < QUAD_BLOCK; j += 4) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + j));
    const __m128i none = _mm_cmpeq_epi32(l, _mm_setzero_si128());
    const __m128i bits = _mm_or_si128(_mm_or_si128(_mm_and_si128(l, label_mask), count4), _mm_and_si128(none, rejected));
    const __m128i pos = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(at + 4 * j)), steps);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + j), _mm_unpacklo_epi32(bits, pos));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + j + 2), _mm_unpackhi_epi32(bits, pos));
    zero |= static_cast<uint32_t>(_mm_movemask_epi8(none));
  }
#else
  for (int j = 0; j < QUAD_BLOCK; ++j) {
    const uint32_t none = raw[j] == 0;
    zero |= none;
    rec[j].bits = (static_cast<uint32_t>(raw[j]) & T4P_LABEL_MASK) | (4u << T4P_COUNT_SHIFT) |
                  (none * static_cast<uint32_t>(T4P_REJECTED) << T4P_STATUS_SHIFT);
    rec[j].position = static_cast<int32_t>(at + 4 * j);
  }
#endif
  if (zero)
    for (int j = 0; j < QUAD_BLOCK; ++j)
      if (raw[j] == 0) notes->push_back({static_cast<int>(k + j + 1), 4, 1});
}

// Polygon counts by label and type taken with the records, when no solid can change a
// polygon's status afterwards: t4_count_elements then needs no pass of its own over them.
bool Counted_with_records = false;
int64_t Counted_of_type[PAIR_TYPES] = {};

// With the counts, the in-order pass takes the range of the node indexes of each label's
// elements while they are in cache, so that the part build knows where each part's nodes lie
// before it writes their rows.
bool Ranged_with_records = false;
int32_t Ranged_lo[T4P_LABEL_MASK + 1], Ranged_hi[T4P_LABEL_MASK + 1];

void start_ranges() {
  std::fill(std::begin(Ranged_lo), std::end(Ranged_lo), INT32_MAX);
  std::fill(std::begin(Ranged_hi), std::end(Ranged_hi), INT32_MIN);
}

// Polygons first .. end - 1, quadrilaterals of one label (12 bits, not 0) whose runs follow
// each other from position on: whole blocks found by the in-order pass. Their records are never
// written, so that a model of such bands leaves the records' pages untouched; the part build
// takes them from here. Kept only while no solid can change a record.
struct QuadStretch {
  int32_t first, end;
  int32_t label, position;
};
bool Stretched_with_records = false;
std::vector<QuadStretch> Quad_stretches;

// block of polygons k .. k + QUAD_BLOCK - 1 of one label at list position at added to the stretches
void note_quad_block(int64_t k, int label, int64_t at) {
  if (!Quad_stretches.empty() && Quad_stretches.back().end == k && Quad_stretches.back().label == label)
    Quad_stretches.back().end = static_cast<int32_t>(k + QUAD_BLOCK);
  else
    Quad_stretches.push_back({static_cast<int32_t>(k), static_cast<int32_t>(k + QUAD_BLOCK), label, static_cast<int32_t>(at)});
}

// The label of a block of QUAD_BLOCK polygons whose raw labels are one value that makes them
// elements of a part; 0 otherwise.
inline int block_label(const int32_t* raw) {
  const int32_t v = raw[0];
  if (v == 0) return 0;
  bool same = true;
  for (int j = 1; j < QUAD_BLOCK; ++j) same = same && raw[j] == v;
  return same ? static_cast<int>(static_cast<uint32_t>(v) & T4P_LABEL_MASK) : 0;
}

// Records rec[0..m) counted into counts[(label - 1) * stride + type] and of_type, a run of equal
// records at a time; the largest label counted. With list, the records are those of the in-order
// pass, whose equal neighbours' runs lie back to back there, and the ranges are widened too.
int tally_records(const T4_POLYGON* rec, int64_t m, int32_t* counts, int stride, int64_t* of_type,
                  const int32_t* list = nullptr) {
  int top = 0;
  for (int64_t j = 0; j < m;) {
    int64_t e = j + 1;
    while (e < m && rec[e].bits == rec[j].bits) ++e;
    int label = 0, n = 0, t = 0;
    if (polygon_element(rec[j], &label, &n, &t)) {
      counts[static_cast<int64_t>(label - 1) * stride + t] += static_cast<int32_t>(e - j);
      of_type[t] += e - j;
      top = std::max(top, label);
      if (list) t4_widen_range(list + rec[j].position, (e - j) * n, &Ranged_lo[label], &Ranged_hi[label]);
    }
    j = e;
  }
  return top;
}

// The in-order pass over the polygon list, resumable: the runs that lie whole within the first
// avail entries become records and node indexes, and a run cut at avail waits for the next call,
// so that the list can be taken a chunk at a time while it is read. The messages are kept for
// the caller to print.
struct ListPass {
  int p = 1;            // next polygon, from 1
  int64_t at = 0;       // first entry of its run
  int64_t scanned = 0;  // entries of that run already found good and open
  int status = 0;       // ZOMP4_BAD_DATA once a run is bad or the list ends inside one
  bool count = false;
  std::vector<PolygonNote> notes;

  // records k .. k + m - 1 into the label counts and ranges, a run of equal records at a time
  void tally(const int32_t* list, int64_t k, int64_t m) {
    tally_records(T4.polygons.p + k, m, t4_ints(T4_LABEL_COUNTS), T4_COUNT_TYPES, Counted_of_type, list);
  }
  // the quadrilaterals k .. k + QUAD_BLOCK - 1 at list position at, of one label, whose indexes
  // lie in lo .. hi: counted at once and kept as a stretch, without records
  void tally_stretch(int64_t k, int label, int64_t at, int32_t lo, int32_t hi) {
    note_quad_block(k, label, at);
    const int quad_type = polygon_type(4);
    t4_ints(T4_LABEL_COUNTS)[static_cast<int64_t>(label - 1) * T4_COUNT_TYPES + quad_type] += QUAD_BLOCK;
    Counted_of_type[quad_type] += QUAD_BLOCK;
    Ranged_lo[label] = std::min(Ranged_lo[label], lo);
    Ranged_hi[label] = std::max(Ranged_hi[label], hi);
  }

  void advance(int32_t* list, int64_t avail, int64_t len, int np, const int32_t* labels, uint32_t nodes) {
    const bool last = avail >= len;
    while (p <= np && status == 0) {
      int32_t lo = 0, hi = -1;
      if (p - 1 + QUAD_BLOCK <= np && at + 4 * QUAD_BLOCK <= avail && quads_into_indexes(list + at, nodes, &lo, &hi)) {
        const int label = count && lo <= hi ? block_label(labels + p - 1) : 0;
        if (label != 0) {
          tally_stretch(p - 1, label, at, lo, hi);
        } else {
          quad_block_records(at, p - 1, labels, &notes);
          if (count) tally(list, p - 1, QUAD_BLOCK);
        }
        at += 4 * QUAD_BLOCK;
        p += QUAD_BLOCK;
        scanned = at;
        continue;
      }
      // a block the next chunk may complete
      if (!last && at + 4 * QUAD_BLOCK > avail) return;
      const int64_t start = at;
      // the run becomes 0-based node indexes where it lies (a rejected polygon's run is never used)
      int64_t n = 0;
      if (at + 4 <= avail && list[at] > 0 && list[at + 1] > 0 && list[at + 2] > 0 && list[at + 3] < 0 &&
          good_node(list[at], nodes) && good_node(list[at + 1], nodes) && good_node(list[at + 2], nodes) &&
          good_node(list[at + 3], nodes)) {
        // quadrilaterals, the common run
        for (int k = 0; k < 4; ++k) list[at + k] = node_index(list[at + k]);
        at += 4;
        n = 4;
      } else {
        int64_t i = std::max(at, scanned);
        while (i < avail && good_node(list[i], nodes) && list[i] > 0) ++i;
        if (i < avail && !good_node(list[i], nodes)) {
          status = ZOMP4_BAD_DATA;
          return;
        }
        if (i == avail) {
          // open at the end of what is read so far
          if (last) status = ZOMP4_BAD_DATA;
          scanned = i;
          return;
        }
        for (int64_t j = start; j <= i; ++j) list[j] = node_index(list[j]);
        at = i + 1;
        n = at - start;
      }
      polygon_record(p, static_cast<int>(n), start, labels, &notes);
      if (count) tally(list, p - 1, 1);
      ++p;
      scanned = at;
    }
  }
};

// What the first pass over one slice of the polygon list found.
struct RunScan {
  int64_t bad = INT64_MAX;  // first entry that is no node number
  int64_t ends = 0;         // run ends before it
  int64_t last_end = -1;
};

// The runs of the polygon list in slices on the pool: the first pass finds the run ends and the
// first bad entry of each slice, the second turns the runs that end in a slice into records.
// The same records, node indexes and messages as the in-order loop; 0 or ZOMP4_BAD_DATA. With
// count, each slice also counts its records while they are in cache, as ListPass::tally does.
int polygons_on_pool(int np, int64_t len, int32_t* list, const int32_t* labels, bool count) {
  const int64_t per = Zomp_pool_min_per_thread;
  const uint32_t nodes = static_cast<uint32_t>(Nnode);
  RunScan scan[MAX_POOL_THREADS];
  const int slices = pool_slices(len, per, [&, list](int64_t a, int64_t z, int s) {
    RunScan r;
    // blocks checked and counted without branches; a block with a bad entry is walked in order
    constexpr int64_t BLOCK = 1024;
    int64_t i = a;
    for (; i < z; i += BLOCK) {
      const int64_t e = std::min(z, i + BLOCK);
      if (!t4_node_numbers(list + i, e - i, nodes, &r.ends)) break;
    }
    for (; i < z; ++i) {
      const int32_t v = list[i];
      if (!good_node(v, nodes)) {
        r.bad = i;
        break;
      }
      r.ends += v < 0;
    }
    for (int64_t j = std::min(z, r.bad) - 1; j >= a; --j)
      if (list[j] < 0) {
        r.last_end = j;
        break;
      }
    scan[s] = r;
  });
  // in order: run ends before each slice and before the first bad entry
  int64_t before[MAX_POOL_THREADS], prev_end[MAX_POOL_THREADS], last_end[MAX_POOL_THREADS];
  int64_t ends = 0, last = -1;
  bool cut = false;
  for (int s = 0; s < slices; ++s) {
    before[s] = cut ? INT64_MAX : ends;
    prev_end[s] = last;
    last_end[s] = scan[s].last_end;
    if (cut) continue;
    ends += scan[s].ends;
    if (scan[s].last_end >= 0) last = scan[s].last_end;
    cut = scan[s].bad != INT64_MAX;
  }
  const int64_t runs = std::min<int64_t>(ends, np);
  static std::vector<PolygonNote> notes[MAX_POOL_THREADS];
  // per slice: counts by label from 1 and PAIR_TYPES types, by type, and the largest label
  static std::vector<int32_t> by_label[MAX_POOL_THREADS];
  int64_t of_type[MAX_POOL_THREADS][PAIR_TYPES] = {};
  int top[MAX_POOL_THREADS] = {};
  pool_slices(len, per, [&, list, labels](int64_t a, int64_t z, int s) {
    std::vector<PolygonNote>& note = notes[s];
    note.clear();
    int64_t k = before[s];
    if (count) by_label[s].assign(static_cast<size_t>(T4P_LABEL_MASK) * PAIR_TYPES, 0);
    // the records this slice makes, counted a piece at a time while they are in cache
    constexpr int64_t TALLY_PIECE = 256;
    int32_t* const counts = count ? by_label[s].data() : nullptr;
    int64_t counted = k;
    auto tally = [&] {
      if (counts && k > counted)
        top[s] = std::max(top[s], tally_records(T4.polygons.p + counted, k - counted, counts, PAIR_TYPES, of_type[s]));
      counted = k;
    };
    if (k >= runs || last_end[s] < a) return;
    // the slice ends at its last run end: the entries after it belong to a later slice's run
    const int64_t stop = std::min(z, last_end[s] + 1);
    int64_t start = prev_end[s] + 1;
    T4_POLYGON* rec = T4.polygons.p;
    while (k < runs && start < stop) {
      if (k - counted >= TALLY_PIECE) tally();
      if (k + QUAD_BLOCK <= runs && start >= a && start + 4 * QUAD_BLOCK <= stop && quads_into_indexes(list + start, nodes)) {
        quad_block_records(start, k, labels, &note);
        start += 4 * QUAD_BLOCK;
        k += QUAD_BLOCK;
        continue;
      }
      if (start + 4 <= stop && start >= a && list[start] > 0 && list[start + 1] > 0 && list[start + 2] > 0 &&
          list[start + 3] < 0) {
        // quadrilaterals, the common run
        for (int c = 0; c < 4; ++c) list[start + c] = node_index(list[start + c]);
        const int32_t raw = labels[k];
        if (raw == 0) note.push_back({static_cast<int>(k + 1), 4, 1});
        rec[k].bits = (static_cast<uint32_t>(raw) & T4P_LABEL_MASK) | (4u << T4P_COUNT_SHIFT) |
                      (static_cast<uint32_t>(raw == 0 ? T4P_REJECTED : T4P_ELEMENT) << T4P_STATUS_SHIFT);
        rec[k].position = static_cast<int32_t>(start);
        start += 4;
        ++k;
        continue;
      }
      int64_t i = std::max(start, a);
      while (i < stop && list[i] >= 0) ++i;
      if (i == stop) break;
      for (int64_t j = start; j <= i; ++j) list[j] = node_index(list[j]);
      polygon_record(static_cast<int>(k + 1), static_cast<int>(i - start + 1), start, labels, &note);
      start = i + 1;
      ++k;
    }
    tally();
  });
  for (int s = 0; s < slices; ++s)
    for (const PolygonNote& m : notes[s]) print_note(m);
  if (runs < np) return ZOMP4_BAD_DATA;
  if (count) {
    int32_t* all = t4_ints(T4_LABEL_COUNTS);
    for (int s = 0; s < slices; ++s) {
      const int32_t* c = by_label[s].data();
      for (int64_t i = 0; i < static_cast<int64_t>(top[s]) * PAIR_TYPES; ++i)
        if (c[i] != 0) all[i / PAIR_TYPES * T4_COUNT_TYPES + i % PAIR_TYPES] += c[i];
      for (int t = 0; t < PAIR_TYPES; ++t) Counted_of_type[t] += of_type[s][t];
    }
    Counted_with_records = true;
  }
  return 0;
}

}  // namespace

int t4_polygons() {
  const int np = Zomp4_header[HDR_POLYS];
  const int64_t len = Zomp4_header[HDR_PLIST];
  // the list lies at the start of bank 0, and each run becomes its polygon's node list in place
  if (Bankbuf.nbanks < 1 || len >= Buflen) return ZOMP4_BAD_DATA;
  if (t4_alloc(T4_POLYGONS, np, 0, 0) != 1) return 1;
  const int32_t* labels = t4_ints(T4_LABELS);
  int32_t* list = Bankbuf.banks[0];
  const uint32_t nodes = static_cast<uint32_t>(Nnode);
  Counted_with_records = false;
  Ranged_with_records = false;
  Stretched_with_records = false;
  Quad_stretches.clear();
  std::fill(std::begin(Counted_of_type), std::end(Counted_of_type), 0);
  if (pool_slice_count(len, Zomp_pool_min_per_thread) > 1) {
    const int rc = polygons_on_pool(np, len, list, labels, Zomp4_header[HDR_SOLIDS] == 0);
    if (rc != 0) return rc;
  } else {
    ListPass pass;
    pass.count = Zomp4_header[HDR_SOLIDS] == 0;
    if (pass.count) start_ranges();
    pass.advance(list, len, len, np, labels, nodes);
    for (const PolygonNote& m : pass.notes) print_note(m);
    if (pass.status != 0) return pass.status;
    Counted_with_records = Ranged_with_records = Stretched_with_records = pass.count;
  }
  Bankbuf.next = len;
  t4_free(T4_LABELS);
  t4_free(T4_LIST);
  return 0;
}

namespace {

// The binary polygon list read a chunk at a time, each chunk turned into records while it is in
// cache, when the in-order pass would take it anyway and the file holds the whole section (so
// that the read cannot come up short after the records' storage is had). rc: what the read and
// t4_polygons would have returned; false when the list is to be read first.
bool polygons_as_read(FILE* fp, int form, int* rc) {
  const int np = Zomp4_header[HDR_POLYS];
  const int64_t len = Zomp4_header[HDR_PLIST];
  const int frame = form == FBIN ? 4 : 0;
  if (form == ASCII || Bankbuf.nbanks < 1 || len >= Buflen || pool_slice_count(len, Zomp_pool_min_per_thread) > 1)
    return false;
  struct stat st;
  const int64_t here = cx_ftell(fp);
  if (here < 0 || fstat(fileno(fp), &st) != 0 || static_cast<int64_t>(st.st_size) - here < 4 * len + 2 * frame) return false;
  if (t4_alloc(T4_POLYGONS, np, 0, 0) != 1) {
    *rc = 1;
    return true;
  }
  const int32_t* labels = t4_ints(T4_LABELS);
  int32_t* list = Bankbuf.banks[0];
  const uint32_t nodes = static_cast<uint32_t>(Nnode);
  Counted_with_records = false;
  Ranged_with_records = false;
  Stretched_with_records = false;
  Quad_stretches.clear();
  std::fill(std::begin(Counted_of_type), std::end(Counted_of_type), 0);
  ListPass pass;
  pass.count = Zomp4_header[HDR_SOLIDS] == 0;
  if (pass.count) start_ranges();
  *rc = ST_READ;
  if (!read_item_in_pieces(fp, form, list, len, SWAP_CHUNK_WORDS,
                           [&](int64_t at, int64_t k) { pass.advance(list, at + k, len, np, labels, nodes); }))
    return true;
  for (const PolygonNote& m : pass.notes) print_note(m);
  *rc = pass.status;
  if (*rc != 0) return true;
  Counted_with_records = Ranged_with_records = Stretched_with_records = pass.count;
  Bankbuf.next = len;
  t4_free(T4_LABELS);
  t4_free(T4_LIST);
  return true;
}

}  // namespace

namespace {

// The binary coordinates read a piece at a time, the extents and plane test taken over each
// piece while it is in cache: false on a short read (the extents are then left as they were).
bool coords_as_read(FILE* fp, int form, int64_t values) {
  // whole quads of nodes (twelve values) a piece
  constexpr int64_t PIECE = 12 * (SWAP_CHUNK_WORDS / 12);
  std::unique_ptr<T4Extents> e;
  int64_t taken = 0;
  const bool read = read_item_in_pieces(fp, form, T4.coords.p[0], values, PIECE, [&](int64_t at, int64_t k) {
    if (!e) e = std::make_unique<T4Extents>(Nnode);
    const int64_t quads = (at + k) / 12;
    e->take(taken, quads);
    taken = quads;
  });
  if (!read || !e) return false;
  e->end();
  return true;
}

}  // namespace

int t4_solids() {
  const int ns = Zomp4_header[HDR_SOLIDS];
  if (t4_alloc(T4_SOLIDS, ns, 0, 1) != 1) return 1;
  const int32_t* list = t4_ints(T4_LIST);
  const int64_t len = Zomp4_header[HDR_SLIST];
  int64_t at = 0;
  int32_t faces[MAX_SOLID_FACES];
  for (int s = 1; s <= ns; ++s) {
    T4_SOLID& rec = T4.solids.p[s - 1];
    const int m = next_run(list, len, &at, Zomp4_header[HDR_POLYS], faces, MAX_SOLID_FACES);
    if (m == 0) return ZOMP4_BAD_DATA;
    if (m < 4 || m > MAX_SOLID_FACES) continue;
    int by_count[MAX_POLY_NODES + 1] = {};
    for (int k = 0; k < m; ++k) ++by_count[t4p_count(T4.polygons.p[faces[k]])];
    int type = -1;
    if (m == 4 && by_count[3] == 4) type = 7;
    else if (m == 4 && by_count[6] == 4) type = 8;
    else if (m == 5 && by_count[4] == 3 && by_count[3] == 2) type = 11;
    else if (m == 6 && by_count[4] == 6) type = 13;
    else if (m == 6 && by_count[8] == 6) type = 14;
    int work[20];
    if (type < 0 || !t4_solid_nodes(type, faces, m, work, false)) {
      printf("Solid %d with %d faces is invalid.\n", s, m);
      continue;
    }
    const int first_label = t4p_label(T4.polygons.p[faces[0]]);
    bool same = true, some_zero = false;
    for (int k = 0; k < m; ++k) {
      const int l = t4p_label(T4.polygons.p[faces[k]]);
      same = same && l == first_label;
      some_zero = some_zero || l == 0;
    }
    bool mixed = false;
    if (same) {
      if (first_label == 0) {
        printf("Solid %d ignored, has all %d faces flagged as 0\n", s, m);
        continue;
      }
      rec.label = first_label;
      for (int k = 0; k < m; ++k) t4p_set_status(T4.polygons.p[faces[k]], T4P_FACE);
    } else if (some_zero) {
      printf("Solid %d ignored, has some faces flagged as 0\n", s);
      for (int k = 0; k < m; ++k) t4p_set_status(T4.polygons.p[faces[k]], T4P_FACE);
      continue;
    } else {
      rec.label = 1;
      mixed = true;
      for (int k = 0; k < m; ++k)
        if (t4p_label(T4.polygons.p[faces[k]]) == 1) t4p_set_status(T4.polygons.p[faces[k]], T4P_FACE);
    }
    if (m > Buflen) return ZOMP4_BAD_DATA;
    int bank = 0, off = 0;
    const int pos = reserve_bankbuf(m, &bank, &off);
    if (pos < 0) return CXE_MEMORY;
    t4s_set(rec, m, type, mixed);
    rec.position = pos;
    memcpy(Bankbuf.banks[bank] + off, faces, static_cast<size_t>(m) * sizeof(int32_t));
  }
  t4_free(T4_LIST);
  return 0;
}

namespace {

constexpr int ORDER[MAX_POLY_NODES + 1][MAX_POLY_NODES] = {
    {}, {}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}, {}, {0, 2, 4, 1, 3, 5}, {}, {0, 2, 4, 6, 1, 3, 5, 7}};
}  // namespace

void t4_count_elements() {
  t4_clear_type_table();
  int64_t of_type[DEFINED_TYPES] = {};
  int32_t* counts = t4_ints(T4_LABEL_COUNTS);
  const int np = Zomp4_header[HDR_POLYS];
  const int slices = pool_slice_count(np, Zomp_pool_min_per_thread);
  if (Counted_with_records) {
    // taken with the records already
    std::copy(std::begin(Counted_of_type), std::end(Counted_of_type), of_type);
    Counted_with_records = false;
  } else if (slices > 1) {
    // counts per slice by label and polygon type, added up afterwards
    static std::vector<int32_t> by_slice[MAX_POOL_THREADS];
    pool_slices(np, Zomp_pool_min_per_thread, [&](int64_t a, int64_t z, int s) {
      std::vector<int32_t>& c = by_slice[s];
      c.assign(static_cast<size_t>(T4P_LABEL_MASK + 1) * PAIR_TYPES, 0);
      // neighbouring polygons mostly share label, count and status: counted a run at a time
      const T4_POLYGON* recs = T4.polygons.p;
      for (int64_t p = a; p < z;) {
        int64_t e = p + 1;
        while (e < z && recs[e].bits == recs[p].bits) ++e;
        int label = 0, n = 0, t = 0;
        if (polygon_element(recs[p], &label, &n, &t)) c[static_cast<size_t>(label) * PAIR_TYPES + t] += static_cast<int32_t>(e - p);
        p = e;
      }
    });
    for (int s = 0; s < slices; ++s)
      for (int label = 1; label <= static_cast<int>(T4P_LABEL_MASK); ++label)
        for (int t = 0; t < PAIR_TYPES; ++t) {
          const int32_t c = by_slice[s][static_cast<size_t>(label) * PAIR_TYPES + t];
          if (c == 0) continue;
          counts[static_cast<int64_t>(label - 1) * T4_COUNT_TYPES + t] += c;
          of_type[t] += c;
        }
  } else {
    // neighbouring polygons mostly share label, count and status: counted a run at a time
    auto add = [&](const T4_POLYGON& r, int64_t run) {
      int label = 0, n = 0, t = 0;
      if (!polygon_element(r, &label, &n, &t)) return;
      counts[static_cast<int64_t>(label - 1) * T4_COUNT_TYPES + t] += static_cast<int32_t>(run);
      of_type[t] += run;
    };
    const T4_POLYGON* recs = T4.polygons.p;
    int64_t from = 0;
    for (int p = 1; p < np; ++p)
      if (recs[p].bits != recs[from].bits) {
        add(recs[from], p - from);
        from = p;
      }
    if (np > 0) add(recs[from], np - from);
  }
  for (int s = 0; s < Zomp4_header[HDR_SOLIDS]; ++s) {
    const T4_SOLID& r = T4.solids.p[s];
    if (t4s_faces(r) == 0) continue;
    ++label_counts(r.label)[t4s_type(r)];
    ++of_type[t4s_type(r)];
  }
  // the type table as one count per element gives it
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if (of_type[t] == 0) continue;
    Tot_num_elements += static_cast<int>(of_type[t]);
    if (Num_of_type[t] == 0) {
      snprintf(Elem_desc[t], ELEM_DESC_LEN, "%s", Canbe[t].name);
      ++Num_elem_types;
    }
    Num_of_type[t] += static_cast<int>(of_type[t]);
  }
}

int t4_label_slot(int label, int first) {
  int slot = -1;
  if (Label_to_gui[label] < 0) {
    slot = t4_label_part(label, first);
    if (slot < 0) return -1;
    Label_to_gui[label] = Parts[slot]->gui_part_num;
    Max_label = std::max(Max_label, label);
  } else {
    slot = Part_cross[Label_to_gui[label]];
    if (slot < 0) return -1;
    Parts[slot]->geom_step = get_tspan_cur_step(0, 0);
  }
  return slot;
}

int t4_add_element(int slot, int label, int type, const int* nodes) {
  PART* p = Parts[slot];
  if (p->ne[type] == 0 && inpart_alloc(slot, ELECON, type, label_counts(label)[type], Conmany[type], 1) != 1) return 1;
  int32_t* row = p->ele_con[type][p->ne[type]++];
  ++Origs[slot]->ne[type];
  for (int c = 0; c < Conmany[type]; ++c) row[c] = nodes[c] + 1;
  return 0;
}

namespace {

// The polygon's node indexes; the runs lie in the first bank.
inline const int32_t* polygon_run(const T4_POLYGON& r, int n, const int32_t* bank0) {
  return bank0 && r.position >= 0 && static_cast<int64_t>(r.position) + n <= Buflen ? bank0 + r.position
                                                                                    : bank_run(r.position, n);
}

// Element row of a polygon: global node numbers in the element's node order.
inline void polygon_row(int32_t* row, const int32_t* src, int n) {
  if (n == 4) {
    row[0] = src[0] + 1, row[1] = src[1] + 1, row[2] = src[2] + 1, row[3] = src[3] + 1;
  } else {
    for (int k = 0; k < n; ++k) row[k] = src[ORDER[n][k]] + 1;
  }
}

#ifdef CORVEXA_WIDE_LANES
// How many of the records r[0..most) from r[1] on are (bits, pos + k * n), four records a
// compare: the index of the first that is not, or of the first left to compare.
CORVEXA_WIDE int64_t same_records_wide(const T4_POLYGON* r, int64_t most, uint32_t bits, int32_t pos, int n) {
  const int32_t b = static_cast<int32_t>(bits);
  __m256i want = _mm256_setr_epi32(b, pos + n, b, pos + 2 * n, b, pos + 3 * n, b, pos + 4 * n);
  const __m256i step = _mm256_setr_epi32(0, 4 * n, 0, 4 * n, 0, 4 * n, 0, 4 * n);
  int64_t k = 1;
  for (; k + 4 <= most; k += 4) {
    const __m256i got = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + k));
    const uint32_t same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(got, want)));
    if (same != 0xFFFFFFFFu) return k + __builtin_ctz(~same) / 8;
    want = _mm256_add_epi32(want, step);
  }
  return k;
}
#endif

// Polygons p + 1 .. that share the record bits of p and whose runs follow its run in bank 0:
// the length of that stretch, p included (1 when p's run does not lie in bank 0).
inline int64_t same_polygons(const T4_POLYGON* recs, int64_t p, int64_t end, int n, const int32_t* bank0) {
  const int64_t pos = recs[p].position;
  if (!bank0 || pos < 0) return 1;
  // the whole stretch inside bank 0
  const int64_t most = std::min<int64_t>(end - p, (Buflen - pos) / n);
  const uint32_t bits = recs[p].bits;
  int64_t k = 1;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) k = same_records_wide(recs + p, most, bits, static_cast<int32_t>(pos), n);
#endif
  while (k < most && recs[p + k].bits == bits && recs[p + k].position == pos + k * n) ++k;
  return std::max<int64_t>(k, 1);
}

// Rows of m polygons of n nodes whose runs lie back to back at src, written back to back.
inline void polygon_rows(int32_t* row, const int32_t* src, int n, int64_t m) {
  if (n == 2 || n == 3 || n == 4) {
    // the node order is the run's order: one pass over the stretch
    const int64_t all = m * n;
    int64_t i = 0;
#ifdef __SSE2__
    const __m128i one = _mm_set1_epi32(1);
    for (; i + 8 <= all; i += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi32(x, one));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 4), _mm_add_epi32(y, one));
    }
#endif
    for (; i < all; ++i) row[i] = src[i] + 1;
  } else {
    for (int64_t j = 0; j < m; ++j) polygon_row(row + j * n, src + j * n, n);
  }
}

// polygon_rows that widens *lo and *hi to the numbers it writes, while they are in registers.
void polygon_rows_in_range(int32_t* row, const int32_t* src, int n, int64_t m, int32_t* lo, int32_t* hi) {
  if (n != 2 && n != 3 && n != 4) {
    polygon_rows(row, src, n, m);
    t4_widen_range(row, m * n, lo, hi);
    return;
  }
  const int64_t all = m * n;
  int64_t i = 0;
  int32_t l = *lo, h = *hi;
#ifdef __SSE2__
  if (all >= 8) {
    const __m128i one = _mm_set1_epi32(1);
    T4RangeLanes lanes(l, h);
    for (; i + 4 <= all; i += 4) {
      const __m128i x = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), one);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
      lanes.take(x);
    }
    lanes.settle(&l, &h);
  }
#endif
  for (; i < all; ++i) {
    row[i] = src[i] + 1;
    l = std::min(l, row[i]), h = std::max(h, row[i]);
  }
  *lo = l, *hi = h;
}

// The entries of rows just written shifted down by `by`, each node's flag bit set.
inline void flag_and_shift(int32_t* row, int64_t m, int32_t by, uint8_t* flags, uint8_t bit) {
  for (int64_t i = 0; i < m; ++i) {
    const int32_t g = row[i];
    flags[g] |= bit;
    row[i] = g - by;
  }
}

#if defined(__SSE2__) && defined(__x86_64__)
// how far ahead of a row loop its source is fetched: the bank is read cold, and the loop stalls
// on it otherwise
constexpr int ROWS_FETCH_AHEAD = 2048;  // bytes, of the bank read and of the rows written

// bit set in the flags of the nodes from .. from + m - 1
inline void flag_interval(uint8_t* flags, int32_t from, int64_t m, uint8_t bit) {
  uint8_t* f = flags + from;
  int64_t j = 0;
  const __m128i b = _mm_set1_epi8(static_cast<char>(bit));
  for (; j + 16 <= m; j += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + j), _mm_or_si128(x, b));
  }
  for (; j < m; ++j) f[j] |= bit;
}

// bit set in the flags of the four corners of g
inline void flag_corners(uint8_t* flags, __m128i g, uint8_t bit) {
  const uint64_t l = static_cast<uint64_t>(_mm_cvtsi128_si64(g));
  const uint64_t h = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(g, g)));
  flags[static_cast<int32_t>(l)] |= bit;
  flags[static_cast<int32_t>(l >> 32)] |= bit;
  flags[static_cast<int32_t>(h)] |= bit;
  flags[static_cast<int32_t>(h >> 32)] |= bit;
}

// bit set in the flags of quadrilaterals 2 .. m of a run whose first, g, is flagged already and
// each next one the one before plus one in every corner: each corner walks an interval of nodes
inline void flag_run_rest(uint8_t* flags, __m128i g, int64_t m, uint8_t bit) {
  const uint64_t l = static_cast<uint64_t>(_mm_cvtsi128_si64(g));
  const uint64_t h = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(g, g)));
  for (int32_t c : {static_cast<int32_t>(l), static_cast<int32_t>(l >> 32), static_cast<int32_t>(h), static_cast<int32_t>(h >> 32)})
    flag_interval(flags, c + 1, m - 1, bit);
}

// The quadrilateral rows of polygon_rows_flagged. Rows of a structured band go up by one in
// every corner from one quadrilateral to the next: such a run flags four intervals, a vector
// of flags at a time, instead of every entry on its own. A quadrilateral that starts a run is
// flagged at once, so that unstructured rows cost what they did.
void quad_rows_flagged(int32_t* row, const int32_t* src, int64_t m, int32_t by, uint8_t* flags, uint8_t bit) {
  const __m128i one = _mm_set1_epi32(1), shift = _mm_set1_epi32(by);
  __m128i first = one, next = one;
  int64_t run = 0;
  for (int64_t q = 0; q < m; ++q) {
    // one fetch a line of four quadrilaterals, of the bank and of the rows
    if ((q & 3) == 0) {
      _mm_prefetch(reinterpret_cast<const char*>(src + 4 * q) + ROWS_FETCH_AHEAD, _MM_HINT_T0);
      __builtin_prefetch(reinterpret_cast<const char*>(row + 4 * q) + ROWS_FETCH_AHEAD, 1);
    }
    const __m128i g = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * q)), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * q), _mm_sub_epi32(g, shift));
    if (run > 0 && _mm_movemask_epi8(_mm_cmpeq_epi32(g, next)) == 0xFFFF) {
      ++run;
      next = _mm_add_epi32(next, one);
      continue;
    }
    if (run > 1) flag_run_rest(flags, first, run, bit);
    flag_corners(flags, g, bit);
    first = g;
    next = _mm_add_epi32(g, one);
    run = 1;
  }
  if (run > 1) flag_run_rest(flags, first, run, bit);
}
#endif

// polygon_rows that writes the numbers shifted down by `by` and sets bit in the flag of every
// node it writes, while they are in registers.
void polygon_rows_flagged(int32_t* row, const int32_t* src, int n, int64_t m, int32_t by, uint8_t* flags, uint8_t bit) {
  if (n != 2 && n != 3 && n != 4) {
    polygon_rows(row, src, n, m);
    flag_and_shift(row, m * n, by, flags, bit);
    return;
  }
  const int64_t all = m * n;
  int64_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  if (n == 4) return quad_rows_flagged(row, src, m, by, flags, bit);
  const __m128i one = _mm_set1_epi32(1), shift = _mm_set1_epi32(by);
  for (; i + 4 <= all; i += 4) {
    const __m128i g = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_sub_epi32(g, shift));
    flag_corners(flags, g, bit);
  }
#endif
  for (; i < all; ++i) {
    const int32_t g = src[i] + 1;
    flags[g] |= bit;
    row[i] = g - by;
  }
}

// Polygons from..to - 1 appended to the parts of their labels, whose rows exist.
void fill_polygon_rows(int from, int to, const int* slot_of, const int32_t* bank0) {
  for (int p = from; p < to; ++p) {
    const T4_POLYGON& r = T4.polygons.p[p];
    int label = 0, n = 0, t = 0;
    if (!polygon_element(r, &label, &n, &t)) continue;
    const int slot = slot_of[label];
    PART* part = Parts[slot];
    polygon_row(part->ele_con[t][part->ne[t]++], polygon_run(r, n, bank0), n);
    ++Origs[slot]->ne[t];
  }
}

// Element rows of a pair made for this read, uncleared as every one is filled; a read that fails
// part way clears the rows it did not reach, as the store's cleared rows would be.
struct FreshRows {
  int slot, type;
};

int polygon_rows_alloc(int slot, int t, int rows, std::vector<FreshRows>* fresh) {
  const PART* part = Parts[slot];
  const bool had = part->ele_con[t] && Palloc[slot] && Palloc[slot]->ele_con[t] >= 1;
  if (inpart_alloc_uncleared(slot, ELECON, t, rows, Conmany[t], 0) != 1) return -1;
  if (!had) fresh->push_back({slot, t});
  return 1;
}

void clear_unfilled(const std::vector<FreshRows>& fresh) {
  for (const FreshRows& f : fresh) {
    const PART* part = Parts[f.slot];
    const int64_t rows = Palloc[f.slot]->ele_con[f.type], cols = part->ele_con_cols[f.type];
    const int64_t filled = std::clamp<int64_t>(part->ne[f.type], 0, rows);
    memset(part->ele_con[f.type][0] + filled * cols, 0, static_cast<size_t>((rows - filled) * cols) * sizeof(int32_t));
  }
}

// The first use of a label and element type in file order.
struct PairEvent {
  int polygon;
  int label;
  int type;
};

// t4_polygon_parts in slices on the pool. Each slice counts its elements by label and type and
// notes where each pair first occurs; the parts are made and their rows allocated in the order
// of those first uses, as the in-order loop does, then every slice fills its own rows.
int polygon_parts_on_pool(int first, int np, const int32_t* bank0) {
  const int64_t per = Zomp_pool_min_per_thread;
  const int slices = pool_slice_count(np, per);
  static std::vector<int32_t> pairs[MAX_POOL_THREADS];  // per slice: count, later first row, of a pair
  std::vector<PairEvent> seen[MAX_POOL_THREADS];
  int bad_run[MAX_POOL_THREADS];
  pool_slices(np, per, [&](int64_t a, int64_t z, int s) {
    std::vector<int32_t>& c = pairs[s];
    c.assign(static_cast<size_t>(T4P_LABEL_MASK + 1) * PAIR_TYPES, 0);
    seen[s].clear();
    bad_run[s] = INT32_MAX;
    for (int64_t p = a; p < z; ++p) {
      const T4_POLYGON& r = T4.polygons.p[p];
      int label = 0, n = 0, t = 0;
      if (!polygon_element(r, &label, &n, &t)) continue;
      if (!polygon_run(r, n, bank0)) {
        bad_run[s] = static_cast<int>(p);
        break;
      }
      // a stretch of polygons like this one, all of whose runs lie in bank 0, counts at once
      const int64_t m = same_polygons(T4.polygons.p, p, z, n, bank0);
      int32_t& count = c[static_cast<size_t>(label) * PAIR_TYPES + t];
      if (count == 0) seen[s].push_back({static_cast<int>(p), label, t});
      count += static_cast<int32_t>(m);
      p += m - 1;
    }
  });
  int stop = INT32_MAX;  // the polygon the in-order loop would fail at
  for (int s = 0; s < slices; ++s) stop = std::min(stop, bad_run[s]);
  int slot_of[T4P_LABEL_MASK + 1];
  std::fill(std::begin(slot_of), std::end(slot_of), -1);
  std::vector<char> made(static_cast<size_t>(T4P_LABEL_MASK + 1) * PAIR_TYPES, 0);
  std::vector<PairEvent> order;
  for (int s = 0; s < slices; ++s)
    for (const PairEvent& e : seen[s]) {
      char& m = made[static_cast<size_t>(e.label) * PAIR_TYPES + e.type];
      if (!m) m = 1, order.push_back(e);
    }
  std::vector<FreshRows> fresh;
  for (const PairEvent& e : order) {
    if (e.polygon >= stop) break;
    int slot = slot_of[e.label];
    if (slot < 0 && (slot = t4_label_slot(e.label, first)) >= 0) slot_of[e.label] = slot;
    if (slot < 0 || (Parts[slot]->ne[e.type] == 0 &&
                     polygon_rows_alloc(slot, e.type, label_counts(e.label)[e.type], &fresh) != 1)) {
      stop = e.polygon;
      break;
    }
  }
  if (stop != INT32_MAX) {
    // what the in-order loop fills before it fails
    fill_polygon_rows(0, stop, slot_of, bank0);
    clear_unfilled(fresh);
    return 1;
  }
  // first rows of each slice, pair by pair, and the rows after the last
  std::vector<int32_t> end(order.size());
  bool flat = true;  // every pair's rows lie back to back, a polygon's node count apart
  for (size_t i = 0; i < order.size(); ++i) {
    const PairEvent& e = order[i];
    const size_t k = static_cast<size_t>(e.label) * PAIR_TYPES + e.type;
    const PART* part = Parts[slot_of[e.label]];
    int32_t row = part->ne[e.type];
    for (int s = 0; s < slices; ++s) {
      const int32_t c = pairs[s][k];
      pairs[s][k] = row;
      row += c;
    }
    end[i] = row;
    int32_t* const* rows = part->ele_con[e.type];
    flat = flat && row > 0 && rows[row - 1] == rows[0] + static_cast<int64_t>(row - 1) * Conmany[e.type];
  }
  // the range of the node numbers each slice writes into a label's part, as in
  // t4_polygon_parts, for the labels whose parts had no rows before
  static std::vector<int32_t> lo_of[MAX_POOL_THREADS], hi_of[MAX_POOL_THREADS];
  if (flat) {
    // each slice writes its rows through one moving pointer a pair, not through the row table
    static std::vector<int32_t*> out[MAX_POOL_THREADS];
    for (int s = 0; s < slices; ++s) {
      out[s].resize(static_cast<size_t>(T4P_LABEL_MASK + 1) * PAIR_TYPES);
      lo_of[s].assign(T4P_LABEL_MASK + 1, INT32_MAX);
      hi_of[s].assign(T4P_LABEL_MASK + 1, INT32_MIN);
      for (const PairEvent& e : order) {
        const size_t k = static_cast<size_t>(e.label) * PAIR_TYPES + e.type;
        int32_t* const* rows = Parts[slot_of[e.label]]->ele_con[e.type];
        out[s][k] = rows[0] + static_cast<int64_t>(pairs[s][k]) * Conmany[e.type];
      }
    }
    const T4_POLYGON* recs = T4.polygons.p;
    pool_slices(np, per, [&, recs, bank0](int64_t a, int64_t z, int s) {
      int32_t** next = out[s].data();
      int32_t* lo = lo_of[s].data();
      int32_t* hi = hi_of[s].data();
      for (int64_t p = a; p < z; ++p) {
        int label = 0, n = 0, t = 0;
        if (!polygon_element(recs[p], &label, &n, &t)) continue;
        int32_t*& row = next[label * PAIR_TYPES + t];
        const int64_t m = same_polygons(recs, p, z, n, bank0);
        if (m > 1) {
          polygon_rows_in_range(row, bank0 + recs[p].position, n, m, &lo[label], &hi[label]);
          row += m * n;
          p += m - 1;
          continue;
        }
        polygon_row(row, polygon_run(recs[p], n, bank0), n);
        t4_widen_range(row, n, &lo[label], &hi[label]);
        row += n;
      }
    });
  } else {
    pool_slices(np, per, [&](int64_t a, int64_t z, int s) {
      int32_t* next = pairs[s].data();
      for (int64_t p = a; p < z; ++p) {
        const T4_POLYGON& r = T4.polygons.p[p];
        int label = 0, n = 0, t = 0;
        if (!polygon_element(r, &label, &n, &t)) continue;
        polygon_row(Parts[slot_of[label]]->ele_con[t][next[label * PAIR_TYPES + t]++], polygon_run(r, n, bank0), n);
      }
    });
  }
  if (flat) {
    // a label whose part had no rows: its range over the slices, and the entries it wrote
    std::vector<char> noted(T4P_LABEL_MASK + 1, 0);
    for (const PairEvent& e : order) {
      const int32_t* ne = Parts[slot_of[e.label]]->ne;
      if (noted[e.label] || !std::all_of(ne, ne + DEFINED_TYPES, [](int32_t c) { return c == 0; })) continue;
      noted[e.label] = 1;
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (int s = 0; s < slices; ++s) lo = std::min(lo, lo_of[s][e.label]), hi = std::max(hi, hi_of[s][e.label]);
      int64_t entries = 0;
      for (size_t i = 0; i < order.size(); ++i)
        if (order[i].label == e.label) entries += static_cast<int64_t>(end[i]) * Conmany[order[i].type];
      t4_note_built_range(slot_of[e.label], lo, hi, entries);
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const int slot = slot_of[order[i].label], t = order[i].type;
    Origs[slot]->ne[t] += end[i] - Parts[slot]->ne[t];
    Parts[slot]->ne[t] = end[i];
  }
  return 0;
}

}  // namespace

int t4_polygon_parts(int first) {
  const int np = Zomp4_header[HDR_POLYS];
  const int32_t* bank0 = Bankbuf.nbanks > 0 ? Bankbuf.banks[0] : nullptr;
  const bool stretched = Stretched_with_records;
  Stretched_with_records = false;
  // the pool build reads every record, which the stretches do not have
  if (!stretched && pool_slice_count(np, Zomp_pool_min_per_thread) > 1) return polygon_parts_on_pool(first, np, bank0);
  // the stretches the list pass found, met in order
  const QuadStretch* known = stretched ? Quad_stretches.data() : nullptr;
  const QuadStretch* known_end = known ? known + Quad_stretches.size() : nullptr;
  // the label rule is done once per label: later elements of it only need its slot
  int slot_of[T4P_LABEL_MASK + 1];
  std::fill(std::begin(slot_of), std::end(slot_of), -1);
  // a pair of label and type whose rows this loop allocates back to back is written through one
  // moving pointer, its element counts added when the loop ends
  static std::vector<int32_t*> out;
  static std::vector<int32_t> pending;
  static std::vector<char> state;  // 0 not met yet, 1 written through its pointer, 2 row by row
  const size_t pairs = static_cast<size_t>(T4P_LABEL_MASK + 1) * PAIR_TYPES;
  out.resize(pairs);
  pending.resize(pairs);
  state.assign(pairs, 0);
  struct MetPair {
    int slot, label, type;
  };
  std::vector<MetPair> met;
  std::vector<FreshRows> fresh;
  // the range of the node numbers written into each label's part, taken while the rows are in
  // cache so that the translation need not read them for it; kept for the parts that had no
  // rows before
  struct LabelRange {
    int slot;
    int32_t lo, hi;
    int64_t entries;
    uint8_t bit;
  };
  std::vector<LabelRange> range;
  int range_of[T4P_LABEL_MASK + 1];
  std::fill(std::begin(range_of), std::end(range_of), -1);
  // a new part of a first read whose node range the list pass took, and that fills much of it,
  // has its rows written shifted down to that range and its nodes flagged in a bit of its own
  const bool ranged = Ranged_with_records && first != 0;
  Ranged_with_records = false;
  struct Flagging {
    int32_t by = 0;
    uint8_t bit = 0;
  };
  Flagging flag_of[T4P_LABEL_MASK + 1] = {};
  uint8_t* node_flags = nullptr;
  int bits_used = 0;
  int flagged_slot[T4_BUILD_BITS];
  auto flagged = [&](int slot) { return std::find(flagged_slot, flagged_slot + bits_used, slot) != flagged_slot + bits_used; };
  auto start_flagging = [&](int label, int slot) {
    if (!ranged || bits_used >= T4_BUILD_BITS || Ranged_lo[label] > Ranged_hi[label]) return;
    int64_t entries = 0;
    for (int t = 0; t < PAIR_TYPES; ++t) entries += static_cast<int64_t>(label_counts(label)[t]) * Conmany[t];
    const int32_t lo = Ranged_lo[label] + 1, hi = Ranged_hi[label] + 1;
    if (static_cast<int64_t>(hi) - lo + 1 > 8 * entries) return;
    uint8_t* f = t4_build_flags(lo, hi);
    if (!f) return;
    node_flags = f;
    flagged_slot[bits_used] = slot;
    flag_of[label] = {lo - 1, static_cast<uint8_t>(1u << bits_used++)};
    LabelRange& r = range[static_cast<size_t>(range_of[label])];
    r.lo = lo, r.hi = hi, r.bit = flag_of[label].bit;
  };
  auto widen = [&](int label, int32_t* row, int64_t m) {
    const int i = range_of[label];
    if (i < 0) return;
    LabelRange& r = range[static_cast<size_t>(i)];
    const Flagging& f = flag_of[label];
    if (f.bit != 0)
      flag_and_shift(row, m, f.by, node_flags, f.bit);
    else
      t4_widen_range(row, m, &r.lo, &r.hi);
    r.entries += m;
  };
  // a stretch written and its range taken in one pass
  auto stretch = [&](int label, int32_t* row, const int32_t* src, int n, int64_t m) {
    const int i = range_of[label];
    if (i < 0) return polygon_rows(row, src, n, m);
    LabelRange& r = range[static_cast<size_t>(i)];
    const Flagging& f = flag_of[label];
    if (f.bit != 0)
      polygon_rows_flagged(row, src, n, m, f.by, node_flags, f.bit);
    else
      polygon_rows_in_range(row, src, n, m, &r.lo, &r.hi);
    r.entries += m * n;
  };
  auto settle = [&](int rc) {
    // a long list of them is not kept past its read
    std::vector<QuadStretch>().swap(Quad_stretches);
    for (const MetPair& e : met) {
      const int32_t c = pending[static_cast<size_t>(e.label) * PAIR_TYPES + e.type];
      Parts[e.slot]->ne[e.type] += c;
      Origs[e.slot]->ne[e.type] += c;
    }
    if (rc != 0) clear_unfilled(fresh);
    if (rc == 0)
      for (const LabelRange& r : range) t4_note_built_range(r.slot, r.lo, r.hi, r.entries, r.bit);
    else
      // a failed read leaves its parts with global node numbers
      for (const LabelRange& r : range)
        if (r.bit != 0) t4_unshift_rows(r.slot, r.lo - 1);
    return rc;
  };
  for (int p = 0; p < np; ++p) {
    while (known != known_end && known->end <= p) ++known;
    // a stretch the list pass found has no records: polygons p .. stop - 1 are quadrilaterals of
    // its label whose runs follow each other
    const bool whole = known != known_end && known->first == p;
    const int64_t stop = whole ? known->end : p + 1;
    int label = 0, n = 0, t = 0;
    const int32_t* src = nullptr;
    if (whole) {
      label = known->label, n = 4, t = polygon_type(4);
      if (!bank0 || known->position < 0 || known->position + (stop - p) * n > Buflen) return settle(1);
      src = bank0 + known->position;
    } else {
      const T4_POLYGON& r = T4.polygons.p[p];
      if (!polygon_element(r, &label, &n, &t)) continue;
      if (!(src = polygon_run(r, n, bank0))) return settle(1);
    }
    const size_t k = static_cast<size_t>(label) * PAIR_TYPES + t;
    int64_t q = p;
    // a polygon with a record may start a stretch of like ones that runs past stop
    while (q < stop) {
      if (state[k] == 1) {
        // neighbouring polygons of one label and size go as one stretch, which stops short of
        // the next stretch without records
        int64_t m = 0;
        if (whole) {
          m = stop - q;
          if (m > label_counts(label)[t] - pending[k]) return settle(1);
        } else {
          m = same_polygons(T4.polygons.p, q, known != known_end ? known->first : np, n, bank0);
        }
        stretch(label, out[k], src, n, m);
        out[k] += m * n;
        pending[k] += static_cast<int32_t>(m);
        src += m * n;
        q += m;
        continue;
      }
      int slot = slot_of[label];
      if (slot < 0) {
        if ((slot = t4_label_slot(label, first)) < 0) return settle(1);
        // each label of a first read has a new part: one whose rows are shifted takes no other
        if (flagged(slot)) return settle(1);
        slot_of[label] = slot;
        const int32_t* ne = Parts[slot]->ne;
        range_of[label] = std::all_of(ne, ne + DEFINED_TYPES, [](int32_t c) { return c == 0; }) ? static_cast<int>(range.size()) : -1;
        if (range_of[label] >= 0) {
          range.push_back({slot, INT32_MAX, INT32_MIN, 0, 0});
          start_flagging(label, slot);
        }
      }
      PART* part = Parts[slot];
      if (state[k] == 0) {
        state[k] = 2;
        if (part->ne[t] == 0) {
          // the rows are counted exactly and every one is filled, so they are not cleared first
          const int rows = label_counts(label)[t];
          if (polygon_rows_alloc(slot, t, rows, &fresh) != 1) return settle(1);
          int32_t* const* row = part->ele_con[t];
          if (rows > 0 && row[rows - 1] == row[0] + static_cast<int64_t>(rows - 1) * n) {
            state[k] = 1;
            out[k] = row[0];
            pending[k] = 0;
            met.push_back({slot, label, t});
            polygon_row(out[k], src, n);
            widen(label, out[k], n);
            out[k] += n;
            ++pending[k];
            src += n;
            ++q;
            continue;
          }
        }
      }
      int32_t* row = part->ele_con[t][part->ne[t]++];
      polygon_row(row, src, n);
      widen(label, row, n);
      ++Origs[slot]->ne[t];
      src += n;
      ++q;
    }
    p = static_cast<int>(q - 1);
  }
  return settle(0);
}

// ---- the geometry hook -------------------------------------------------------------------------------

namespace {

int Form_found = ASCII;

int read_model(const char* path, int first, bool* exchanged) {
  Numparts_available = 1;
  Zomp2d = 1;
  if (first) {
    BinC = 0;
    t4_drop_all_parts();
    std::fill(std::begin(Label_to_gui), std::end(Label_to_gui), -1);
    Max_label = 0;
  } else {
    std::copy(std::begin(Label_to_gui), std::end(Label_to_gui), std::begin(Prev_label_to_gui));
    Prev_max_label = Max_label;
    std::fill(std::begin(Label_to_gui), std::end(Label_to_gui), -1);
    Max_label = 0;
  }
  char resolved[FILENAME_BUF];
  snprintf(resolved, sizeof resolved, "%s", path ? path : "");
  fix_filename_path(resolved);
  FILE* fp = resolved[0] ? fopen(resolved, "rb") : nullptr;
  if (!fp) return CXE_OPEN;
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{fp};
  if (first) {
    const int form = detect_form(fp);
    if (form < 0) return ST_READ;
    Form_found = form;
    BinC = form;
  }
  const int form = Form_found;
  rewind(fp);
  if (first) {
    receive_change_file();
    *exchanged = true;
  }
  t4_clear_type_table();
  int rc = read_description(fp, form, path ? path : "");
  if (rc != 0) return rc;

  int32_t* h = Zomp4_header;
  if (form == ASCII) {
    if (!ascii_header(fp, h)) return ST_READ;
    t4_skip_line(fp);
  } else if (!read_item(fp, form, h, 5)) {
    return ST_READ;
  }
  for (int k = 0; k < 5; ++k)
    if (h[k] < 0) return ST_READ;
  // every run takes at least one entry of its list
  if (h[HDR_POLYS] < 1 || h[HDR_NODES] < 1 || h[HDR_PLIST] < h[HDR_POLYS] || h[HDR_SLIST] < h[HDR_SOLIDS])
    return ZOMP4_BAD_DATA;
  // counts the file cannot hold size nothing: every value takes at least its bytes or its field
  {
    const int64_t here = cx_ftell(fp);
    const int64_t ints = static_cast<int64_t>(h[HDR_POLYS]) + h[HDR_PLIST] + (h[HDR_SOLIDS] > 0 ? h[HDR_SLIST] : 0);
    const int64_t least = form == ASCII ? 36 * static_cast<int64_t>(h[HDR_NODES]) + LIST_FIELD * ints
                                        : 12 * static_cast<int64_t>(h[HDR_NODES]) + 4 * ints;
    if (here < 0 || cx_fseek(fp, 0, SEEK_END) != CXF_OK) return ST_READ;
    const int64_t size = cx_ftell(fp);
    if (size - here < least || cx_fseek(fp, here, SEEK_SET) != CXF_OK) {
      fputs("Error reading coordinates\n", stdout);
      return ST_READ;
    }
  }
  Nnode = Number_unodes = h[HDR_NODES];
  if (form == ASCII) {
    const int64_t want = static_cast<int64_t>(Nnode) * 60;
    if (want >= INT32_MAX || (want > CB.size && cbuf_alloc(static_cast<int>(want)) != 1)) {
      fputs("Error getting Cbuf\n", stdout);
      return CXE_MEMORY;
    }
  }
  // one bank holds the polygon list as read, then the solid face lists after it
  {
    const int64_t lists = static_cast<int64_t>(h[HDR_PLIST]) + (h[HDR_SOLIDS] > 0 ? h[HDR_SLIST] : 0) + 1;
    const int64_t bank = std::max<int64_t>(lists, h[HDR_POLYS] > BIG_MODEL_POLYS ? h[HDR_POLYS] : h[HDR_PLIST]);
    if (bank >= INT32_MAX) return ZOMP4_BAD_DATA;
    if (init_bankbuf(static_cast<int>(bank)) != 0) return CXE_MEMORY;
  }

  // the coordinates are read last, once the lists are known
  const int64_t coords_at = cx_ftell(fp);
  int w = 0;
  const int64_t values = 3 * static_cast<int64_t>(Nnode);
  if (form == ASCII) {
    char line[EXTRA_LINE_BUF];
    // measured on the second line while that line is full, else on the first
    if (Nnode > 3) {
      if (!read_text_line(fp, line, sizeof line)) return ST_READ;
    }
    w = extra_chars(fp, COORD_LAST_COLUMN);
    if (w == 0) return ZOMP4_BAD_DATA;
    const int64_t skip = static_cast<int64_t>(Nnode) * 36 + static_cast<int64_t>(w) * (Nnode / 2);
    if (cx_fseek(fp, coords_at + skip, SEEK_SET) != CXF_OK) return ST_READ;
    if (Nnode % 2) t4_skip_line(fp);
  } else if (!skip_bytes(fp, values * 4 + (form == FBIN ? 8 : 0))) {
    return ST_READ;
  }

  // the slots a section is read into are filled whole or the read fails, so they are not cleared
  if (t4_alloc(T4_LABELS, h[HDR_POLYS], 0, 0) != 1) return CXE_MEMORY;
  int labels_cleared = -1;  // the largest label when the read cleared them already
  if (form == ASCII) {
    const int lw = extra_chars(fp, LIST_LAST_COLUMN);
    if (lw == 0) return ST_READ;
    const int64_t want = t4_block_bytes(h[HDR_POLYS], LIST_PER_LINE, LIST_FIELD, lw);
    const int64_t got = t4_read_block(fp, want);
    if (got < 0) return CXE_MEMORY;
    if (got < want) {
      fputs("Error reading coordinates\n", stdout);
      return ST_READ;
    }
    t4_skip_line(fp);
    for (int64_t i = 0; i < h[HDR_POLYS]; ++i)
      if (!t4_field_int(i, LIST_PER_LINE, LIST_FIELD, lw, &t4_ints(T4_LABELS)[i])) return ZOMP4_BAD_DATA;
  } else if (pool_slice_count(h[HDR_POLYS], Zomp_pool_min_per_thread) <= 1) {
    // labels below 1 cleared a piece at a time as they are read
    int32_t* labels = t4_ints(T4_LABELS);
    int largest_read = 0;
    if (!read_item_in_pieces(fp, form, labels, h[HDR_POLYS], SWAP_CHUNK_WORDS, [&](int64_t at, int64_t k) {
          largest_read = std::max(largest_read, clear_bad_run(labels + at, k));
        }))
      return ST_READ;
    labels_cleared = largest_read;
  } else if ((rc = read_int_section(fp, form, h[HDR_POLYS], t4_ints(T4_LABELS), false)) != 0) {
    return rc;
  }
  const int largest = labels_cleared >= 0 ? labels_cleared : clear_bad_labels(t4_ints(T4_LABELS), h[HDR_POLYS]);
  // records keep 12 bits of a label, so no row above the largest 12-bit label is ever used
  const int label_rows = std::min(largest, static_cast<int>(T4P_LABEL_MASK));
  if (largest == 0 || t4_alloc(T4_LABEL_COUNTS, label_rows, 0, 1) != 1) return CXE_MEMORY;

  if (polygons_as_read(fp, form, &rc)) {
    if (rc != 0) return rc;
  } else {
    if ((rc = read_int_section(fp, form, h[HDR_PLIST], Bankbuf.banks[0], true)) != 0) return rc;
    if ((rc = t4_polygons()) != 0) return rc;
  }
  if (h[HDR_SOLIDS] > 0) {
    if (t4_alloc(T4_LIST, h[HDR_SLIST], 0, 0) != 1) return CXE_MEMORY;
    if ((rc = read_int_section(fp, form, h[HDR_SLIST], t4_ints(T4_LIST), true)) != 0) return rc;
    if ((rc = t4_solids()) != 0) return rc;
  }

  if (t4_alloc_coords_unindexed(Nnode, 3) != 1) return CXE_MEMORY;
  if (cx_fseek(fp, coords_at, SEEK_SET) != CXF_OK) {
    fputs("Error seeking to right spot for coords\n", stdout);
    return ZOMP4_BAD_DATA;
  }
  if (form == ASCII) {
    const int64_t want = t4_block_bytes(values, COORDS_PER_LINE, COORD_FIELD, w);
    const int64_t got = t4_read_block(fp, want);
    if (got < 0) return CXE_MEMORY;
    if (got < want) {
      fputs("Error reading coordinates\n", stdout);
      return ST_READ;
    }
    for (int64_t i = 0; i < values; ++i)
      if (!t4_field_real(i, COORDS_PER_LINE, COORD_FIELD, w, t4_node_row(i / 3) + i % 3)) {
        fputs("Error reading coordinates\n", stdout);
        return ST_READ;
      }
    t4_extents_and_plane(Nnode);
  } else if (pool_slice_count(values, Zomp_pool_min_per_thread) <= 1) {
    if (!coords_as_read(fp, form, values)) return ST_READ;
  } else {
    if (!read_item(fp, form, T4.coords.p[0], values)) return ST_READ;
    t4_extents_and_plane(Nnode);
  }

  t4_count_elements();
  if (h[HDR_SOLIDS] > 0 && (rc = t4_solid_parts(first)) != 0) return rc;
  if ((rc = t4_polygon_parts(first)) != 0) return rc;
  // the lists and records are done with once the parts hold their rows; freed now, their pages
  // can take the parts' node arrays instead of fresh ones. The translation's scratch, which
  // outlives the read, is had first so that it does not take them.
  if (first && t4_translation_scratch(1, 1) < 0) return CXE_MEMORY;
  t4_free(T4_POLYGONS);
  t4_free(T4_SOLIDS);
  t4_free(T4_LABEL_COUNTS);
  free_bankbuf();

  if (first) {
    if (translator4M(1, 1) != 0) return CXE_MEMORY;
  } else {
    for (int l = 1; l <= Max_label; ++l) {
      if (Label_to_gui[l] < 0) continue;
      const int slot = find_part(Label_to_gui[l]);
      if (slot < 0 || translator4M(0, slot) == 0) continue;
      // the refilled parts not translated yet hold global node numbers: of no use either
      for (int k = l + 1; k <= Max_label; ++k) {
        int gone = 0;
        if (Label_to_gui[k] >= 0) delete_part(Label_to_gui[k], &gone);
      }
      return CXE_MEMORY;
    }
    for (int c = 1; c < MAXPART; ++c) {
      const int slot = find_part(c);
      if (slot >= 0 && Parts[slot]->part_kind != 0) Label_to_gui[c] = 0;
    }
    for (int l = 1; l <= Prev_max_label; ++l) {
      if (Label_to_gui[l] >= 0 || Prev_label_to_gui[l] <= 0) continue;
      const int slot = find_part(Prev_label_to_gui[l]);
      // a derived part that took the number stays
      if (slot < 0 || Parts[slot]->part_kind != 0) continue;
      int gone = 0;
      delete_part(Prev_label_to_gui[l], &gone);
    }
  }
  t4_free(T4_COORDS);
  return 0;
}

}  // namespace

int readzomp4_geom(const char* path, int first) {
  bool exchanged = false;
  const int rc = read_model(path, first, &exchanged);
  // the coordinates a failed read leaves, or a re-read keeps, are reached through their rows
  t4_index_coords();
  // ranges of a build that was not translated say nothing of later parts
  t4_forget_built_ranges();
  // the client sends its change file on every first read, whatever the outcome
  if (first && !exchanged) receive_change_file();
  return rc;
}
