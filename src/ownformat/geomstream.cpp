/*
 * Reads geometry files held as ASCII text, C binary or Fortran binary through one stdio stream,
 * and splits or converts the text fields found there. The stream's methods share its single file
 * position, so sections must be read or skipped in file order; read_at alone works by offset and
 * leaves that position as it is. Readers with an int result give 0 for success and 3 for a failed
 * read, those with a bool result give false. Apart from the reading, two helpers place very large
 * arrays on huge pages and cut arrays into page-aligned shares for threads to fill.
 */
#include "ownformat/geomstream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "server/widelanes.h"

int64_t Geom_pool_min_per_thread = int64_t{1} << 16;

namespace {

// Both sizes must stay powers of two, because the rounding below uses size - 1 as a bit mask.
constexpr uintptr_t SHARE_HUGE_PAGE = uintptr_t{2} << 20;
constexpr uintptr_t SHARE_CHUNK = uintptr_t{64} << 10;  // small pages a share: a few faults

}  // namespace

// Cuts each run into entry ranges that together cover it exactly once: ranges of whole huge pages
// first, then the small-page chunks. Entry numbers count from the start of their own run, and
// empty runs give no share.
std::vector<PageShare> fresh_page_shares(const void* const* runs, const int64_t* n, int nruns, bool own_pages) {
  struct Small {
    PageShare share;
    int64_t nth;  // chunk of its region
    int region;
  };
  std::vector<PageShare> huge;
  std::vector<Small> small;
  int small_regions = 0;
  for (int k = 0; k < nruns; ++k) {
    if (n[k] <= 0) continue;
    // 4-byte entries on 4-byte addresses: every page and chunk boundary is an entry boundary
    const uintptr_t base = reinterpret_cast<uintptr_t>(runs[k]);
    const uintptr_t end = base + static_cast<uintptr_t>(n[k]) * 4;
    auto entry = [&](uintptr_t a) { return static_cast<int64_t>((a - base) / 4); };
    // Without own pages only the huge pages wholly inside the run count, so the start rounds up
    // and the end rounds down.
    uintptr_t hb = (base + SHARE_HUGE_PAGE - 1) & ~(SHARE_HUGE_PAGE - 1), he = end & ~(SHARE_HUGE_PAGE - 1);
    if (own_pages) {
      // the pages the run's ends lie on are its own: they are huge pages too
      hb = base & ~(SHARE_HUGE_PAGE - 1);
      he = (end + SHARE_HUGE_PAGE - 1) & ~(SHARE_HUGE_PAGE - 1);
    }
    // Setting both bounds to the end makes the first chunks call below cover the whole run and the
    // second one nothing.
    if (end - base < HUGE_ADVICE_BYTES || he <= hb) hb = he = end;  // none advised
    for (uintptr_t a = hb; a < he; a += SHARE_HUGE_PAGE)
      huge.push_back({k, entry(std::max(a, base)), entry(std::min(a + SHARE_HUGE_PAGE, end))});
    auto chunks = [&](uintptr_t a, uintptr_t z) {
      for (int64_t nth = 0; a < z; ++nth) {
        // The first chunk only reaches up to the next 64 KiB boundary: a start 4 KiB before one
        // gives a 4 KiB chunk, and those after it are full size up to the region's end.
        const uintptr_t b = std::min(z, (a + SHARE_CHUNK) & ~(SHARE_CHUNK - 1));
        small.push_back({{k, entry(a), entry(b)}, nth, small_regions});
        a = b;
      }
      ++small_regions;
    };
    chunks(base, hb);
    chunks(he, end);
  }
  // Small-page faults take the lock of their page table (one a huge page's span): the regions'
  // chunks are dealt round, so that threads running side by side fault in different regions.
  std::stable_sort(small.begin(), small.end(),
                   [](const Small& x, const Small& y) { return x.nth != y.nth ? x.nth < y.nth : x.region < y.region; });
  for (const Small& c : small) huge.push_back(c.share);
  return huge;
}

// A null result has two meanings, told apart by own_pages: false means the size does not suit huge
// pages and the caller may use plain malloc, true means the aligned allocation itself failed. The
// block is released with free().
void* huge_page_block(size_t bytes, bool* own_pages) {
  *own_pages = false;
  if (bytes < HUGE_ADVICE_BYTES || bytes > SIZE_MAX / 2) return nullptr;
  const size_t whole = (bytes + SHARE_HUGE_PAGE - 1) & ~(SHARE_HUGE_PAGE - 1);
  // Rounding up may waste at most an eighth: 17 MiB becomes 18 and passes, while 5 MiB would
  // become 6 and is turned down.
  if (whole - bytes > bytes / 8) return nullptr;
  *own_pages = true;
  void* p = nullptr;
  if (posix_memalign(&p, SHARE_HUGE_PAGE, whole) != 0) return nullptr;
  advise_huge_pages(p, whole);
  return p;
}

namespace {

bool is_blank_word_sep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

#ifdef CORVEXA_WIDE_LANES
#define GEOM_AVX2 1

// The index of the first 8-word group holding a value outside lo..hi, or n rounded down to the
// groups when there is none.
__attribute__((target("avx2"))) int64_t ints_within_avx2(const int32_t* v, int64_t n, int32_t lo, int32_t hi) {
  const __m256i below = _mm256_set1_epi32(lo), above = _mm256_set1_epi32(hi);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(below, x), _mm256_cmpgt_epi32(x, above));
    if (!_mm256_testz_si256(bad, bad)) return i;
  }
  return i;
}
#endif

}  // namespace

// Returns the index of the first value outside lo..hi, both ends allowed, or -1 when there is
// none.
int64_t first_int_outside(const int32_t* v, int64_t n, int32_t lo, int32_t hi) {
  int64_t i = 0;
#if defined(GEOM_AVX2)
  // The wide pass stops at the start of the group with the bad value, or at the last incomplete
  // group; the plain loop goes on from there to find the exact index or finish the tail.
  if (Wide_lanes) i = ints_within_avx2(v, n, lo, hi);
#endif
  for (; i < n; ++i)
    if (v[i] < lo || v[i] > hi) return i;
  return -1;
}

int64_t GeomStream::tell() const { return static_cast<int64_t>(ftello(fp_)); }

bool GeomStream::seek(int64_t off) {
  if (off < 0) return false;
  return fseeko(fp_, static_cast<off_t>(off), SEEK_SET) == 0;
}

bool GeomStream::skip(int64_t bytes) {
  if (bytes < 0) return false;
  // Sections are passed by their computed length; one that runs past the end of the file has a
  // count the file does not hold (one byte short is a last line without its line end).
  int64_t left = bytes_left();
  // The check is needed because fseeko goes past the end of a file without an error. With 80 bytes
  // left, 81 pass and 82 are refused; when the remainder is unknown (-1) no check is made.
  if (left >= 0 && bytes > left + 1) return false;
  return fseeko(fp_, static_cast<off_t>(bytes), SEEK_CUR) == 0;
}

// Peeks one character and puts it back, so the position is unchanged. A Ctrl-Z at this point
// counts as the end too.
bool GeomStream::at_end() {
  if (feof(fp_)) return true;
  int c = getc(fp_);
  if (c == EOF) return true;
  ungetc(c, fp_);
  return c == CTRL_Z;
}

bool GeomStream::read_bytes(char* buf, int64_t n) {
  if (n < 0) return false;
  return n == 0 || fread(buf, 1, static_cast<size_t>(n), fp_) == static_cast<size_t>(n);
}

int64_t GeomStream::bytes_left() {
  int64_t here = tell();
  if (fseeko(fp_, 0, SEEK_END) != 0) return -1;
  int64_t end = ftello(fp_);
  if (!seek(here)) return -1;
  return end - here;
}

bool GeomStream::read_section(int64_t len, std::vector<char>* buf) {
  // Tested before the buffer is sized, so that a huge count from a damaged file cannot cause a
  // huge allocation.
  if (len < 0 || bytes_left() < len - 1) return false;
  // The extra zero byte ends the text for string functions, and a section one byte short also ends
  // in zero.
  buf->assign(static_cast<size_t>(len) + 1, '\0');
  size_t got = fread(buf->data(), 1, static_cast<size_t>(len), fp_);
  return static_cast<int64_t>(got) >= len - 1;
}

int GeomStream::read_raw_line(char out[GEOM_LINE_BUF]) {
  char buf[GEOM_LINE_BUF];
  out[0] = '\0';
  if (!fgets(buf, sizeof buf, fp_)) return 3;
  if (static_cast<unsigned char>(buf[0]) == CTRL_Z) return 3;
  char* nl = strchr(buf, '\n');
  if (nl) {
    *nl = '\0';
  } else {
    // Longer than the kept width: drop the rest of the line, which must end within one more width.
    char rest[GEOM_LINE_BUF];
    if (!fgets(rest, sizeof rest, fp_)) {
      if (!feof(fp_)) return 3;
      // last line of the file without a line end: keep it
    } else if (!strchr(rest, '\n')) {
      return 3;
    }
  }
  size_t len = strnlen(buf, GEOM_LINE_LEN);
  memcpy(out, buf, len);
  out[len] = '\0';
  return 0;
}

int GeomStream::read_text(char out[GEOM_LINE_BUF]) {
  out[0] = '\0';
  // A binary text is one fixed-length record, between two frame words in Fortran storage. Its last
  // byte is overwritten by the terminator, so at most GEOM_RECORD_LEN - 1 characters are kept.
  if (binary()) {
    unsigned char rec[GEOM_RECORD_LEN];
    if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
    if (fread(rec, 1, GEOM_RECORD_LEN, fp_) != GEOM_RECORD_LEN) return 3;
    if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
    rec[GEOM_RECORD_LEN - 1] = '\0';
    size_t len = strnlen(reinterpret_cast<char*>(rec), GEOM_RECORD_LEN);
    memcpy(out, rec, len);
    out[len] = '\0';
    return 0;
  }
  char raw[GEOM_LINE_BUF];
  int rc = read_raw_line(raw);
  if (rc) return rc;
  char* cr = strchr(raw, '\r');
  if (cr) *cr = '\0';
  const char* b = raw;
  while (*b == ' ') ++b;
  size_t len = strlen(b);
  while (len > 0 && b[len - 1] == ' ') --len;
  memcpy(out, b, len);
  out[len] = '\0';
  return 0;
}

// Passes the 4-byte length word that Fortran puts before and after each record; its value is not
// compared with the length read.
bool GeomStream::skip_frame() {
  unsigned char w[4];
  return fread(w, 1, 4, fp_) == 4;
}

// One call takes one whole Fortran record, both frames included, even when n is 0. Splitting a
// record over two calls would take data for frames.
int GeomStream::read_words_as_stored(uint32_t* v, int64_t n) {
  if (n < 0) return 3;
  if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
  if (n > 0 && fread(v, 4, static_cast<size_t>(n), fp_) != static_cast<size_t>(n)) return 3;
  if (storage_ == STORAGE_FORTRAN_BINARY && !skip_frame()) return 3;
  return 0;
}

GeomFileId geom_file_id(GeomStream* fp) {
  GeomFileId id;
  struct stat st;
  if (fstat(fileno(fp->file()), &st) != 0) return id;
  id.set = true;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_s = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
  // Storage and byte order belong to the identity, since the same bytes decode to other values
  // under a different setting.
  id.storage = fp->storage();
  id.swap = fp->swapping();
  return id;
}

// Gives the raw bytes, with no frame skipping or byte swapping. pread may return less than asked,
// so the loop goes on until all is read; reaching the end of the file first is a failure.
bool GeomStream::read_at(void* buf, int64_t bytes, int64_t off) const {
  auto* p = static_cast<char*>(buf);
  const int fd = fileno(fp_);
  while (bytes > 0) {
    ssize_t got = pread(fd, p, static_cast<size_t>(bytes), static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    off += got;
    bytes -= got;
  }
  return true;
}

int GeomStream::read_ints(int32_t* v, int64_t n) {
  int rc = read_words_as_stored(reinterpret_cast<uint32_t*>(v), n);
  if (rc == 0 && swap_) reverse_words(v, n);
  return rc;
}

int GeomStream::read_floats(float* v, int64_t n) {
  static_assert(sizeof(float) == 4);
  // The words are swapped as integers, so no float is ever loaded with its bytes in the wrong
  // order.
  return read_ints(reinterpret_cast<int32_t*>(v), n);
}

int GeomStream::read_int_record(int32_t* v) { return read_ints(v, 1); }

// Numbers may be spread over several lines, and a number ends at the first non-digit: "12-5" read
// for two values gives 12 and -5. What follows the last value on its line is dropped.
int GeomStream::read_ascii_ints(int32_t* v, int n) {
  for (int i = 0; i < n; ++i) {
    int c;
    do {
      c = getc(fp_);
    } while (c != EOF && is_blank_word_sep(static_cast<char>(c)));
    if (c == EOF || c == CTRL_Z) return 3;
    bool neg = false;
    if (c == '+' || c == '-') {
      neg = c == '-';
      c = getc(fp_);
    }
    if (c == EOF || !isdigit(c)) return 3;
    int64_t val = 0;
    while (c != EOF && isdigit(c)) {
      val = val * 10 + (c - '0');
      // One more than INT_MAX is let through here so that -2147483648 can be read; the check after
      // the sign refuses the positive 2147483648.
      if (val > static_cast<int64_t>(INT_MAX) + 1) return 3;  // does not fit an int
      c = getc(fp_);
    }
    if (neg) val = -val;
    if (val > INT_MAX || val < INT_MIN) return 3;
    v[i] = static_cast<int32_t>(val);
    // The character after the number goes back because it may be the line end, which the loop
    // below must find; otherwise that loop would swallow the next line.
    if (c != EOF) ungetc(c, fp_);
  }
  // rest of the last line
  int c;
  while ((c = getc(fp_)) != EOF && c != '\n') {
  }
  return 0;
}

int GeomStream::read_count(int32_t* v) { return binary() ? read_int_record(v) : read_ascii_ints(v, 1); }

// Counts the characters after last_index on the coming line, line end included, and returns to
// where it started. For "ab \r\n" with last_index 1 the line end, the carriage return and the
// blank give 3.
int GeomStream::extra_chars(int last_index) {
  int64_t pos = tell();
  char line[GEOM_EXTRA_LINE_MAX + 1];
  if (!fgets(line, sizeof line, fp_)) {
    // The failed read leaves the end-of-file mark on the stream, which is cleared before going
    // back.
    clearerr(fp_);
    seek(pos);
    return 0;
  }
  int len = static_cast<int>(strlen(line));
  int count = 0;
  int idx = len - 2;
  if (idx >= 0) {
    count = 1;
    while (idx > last_index && (line[idx] == ' ' || line[idx] == '\r')) {
      ++count;
      --idx;
    }
  }
  if (!seek(pos)) return 0;
  return count;
}

void geom_parse_line(const char* line, GeomWords* words) {
  // Unused words are emptied, so a caller may compare a word beyond n without meeting text from an
  // earlier line.
  for (auto& w : words->w) w[0] = '\0';
  int n = 0;
  const char* p = line;
  while (*p && n < GEOM_MAX_WORDS) {
    while (*p && is_blank_word_sep(*p)) ++p;
    if (!*p) break;
    const char* s = p;
    while (*p && !is_blank_word_sep(*p)) ++p;
    size_t len = static_cast<size_t>(p - s);
    if (len > GEOM_LINE_LEN) len = GEOM_LINE_LEN;
    memcpy(words->w[n], s, len);
    words->w[n][len] = '\0';
    ++n;
  }
  // A blank line gives -1, not 0.
  words->n = n == 0 ? -1 : n;
}

// The position in the table is the type number, point being 0, hexa8 13 and nsided 15, so the
// order must not change. Names match only in this exact lower-case spelling.
int geom_element_type(const char* name) {
  static const char* const names[] = {"point",   "bar2",     "bar3",      "tria3",  "tria6",   "quad4",
                                      "quad8",   "tetra4",   "tetra10",   "pyramid5", "pyramid13", "penta6",
                                      "penta15", "hexa8",    "hexa20",    "nsided"};
  if (!name || !*name) return -1;
  for (int t = 0; t < 16; ++t)
    if (strcmp(names[t], name) == 0) return t;
  return -1;
}

// Returns 1 for C binary, 2 for Fortran binary, 0 for ASCII and -1 for neither. The position
// afterwards depends on the answer, so a caller must seek before it reads.
int geom_detect_storage(FILE* fp) {
  char buf[GEOM_RECORD_LEN + 1];
  GeomWords w;
  rewind(fp);
  size_t got = fread(buf, 1, GEOM_RECORD_LEN, fp);
  buf[got] = '\0';
  geom_parse_line(buf, &w);
  auto is_binary_word = [](const char* s) {
    return strcmp(s, "Binary") == 0 || strcmp(s, "binary") == 0 || strcmp(s, "BINARY") == 0;
  };
  if (w.n >= 2 && (strcmp(w.w[0], "C") == 0 || strcmp(w.w[0], "c") == 0) && is_binary_word(w.w[1])) return 1;
  rewind(fp);
  unsigned char lead[4];
  // In Fortran storage the header text starts after the 4-byte frame word, so these are passed
  // before the words are compared.
  if (fread(lead, 1, 4, fp) == 4) {
    got = fread(buf, 1, GEOM_RECORD_LEN, fp);
    buf[got] = '\0';
    geom_parse_line(buf, &w);
    if (w.n >= 2 &&
        (strcmp(w.w[0], "Fortran") == 0 || strcmp(w.w[0], "fortran") == 0 || strcmp(w.w[0], "FORTRAN") == 0) &&
        is_binary_word(w.w[1]))
      return 2;
  }
  rewind(fp);
  unsigned char probe[ASCII_PROBE_BYTES];
  size_t n = fread(probe, 1, sizeof probe, fp);
  rewind(fp);
  if (n == 0) return -1;
  size_t printable = 0;
  // Line ends and tabs lie outside 0x20 to 0x7E and count as not printable, even in a plain text
  // file.
  for (size_t i = 0; i < n; ++i)
    if (probe[i] >= 0x20 && probe[i] <= 0x7E) ++printable;
  if (static_cast<double>(printable) >= ASCII_PRINTABLE_SHARE * static_cast<double>(n)) return 0;
  return -1;
}

// Reads one fixed-width column, copied out first because neighbouring columns may touch: width 4
// on "12345678" gives 1234. The caller must have width readable bytes at p, and *v is left alone
// on failure.
bool geom_field_int(const char* p, int width, int32_t* v) {
  char buf[32];
  if (width <= 0 || width >= static_cast<int>(sizeof buf)) return false;
  memcpy(buf, p, static_cast<size_t>(width));
  buf[width] = '\0';
  char* end = nullptr;
  long long val = strtoll(buf, &end, 10);
  if (end == buf) {
    // an all-blank field reads as 0, as the fixed-width writers leave no other gap
    for (const char* q = buf; *q; ++q)
      if (*q != ' ') return false;
    val = 0;
  }
  // strtoll stops at the long long limits on overflow, so a field with too many digits is refused
  // here as well.
  if (val > INT_MAX || val < INT_MIN) return false;
  *v = static_cast<int32_t>(val);
  return true;
}

bool geom_field_float(const char* p, int width, float* v) {
  char buf[32];
  if (width <= 0 || width >= static_cast<int>(sizeof buf)) return false;
  memcpy(buf, p, static_cast<size_t>(width));
  buf[width] = '\0';
  char* end = nullptr;
  float val = strtof(buf, &end);
  // Unlike the integer field, an all-blank field is a failure here and not 0.
  if (end == buf) return false;
  *v = val;
  return true;
}

void geom_trim_copy(const char* src, char* dst, size_t cap) {
  while (*src && isspace(static_cast<unsigned char>(*src))) ++src;
  size_t len = strlen(src);
  while (len > 0 && isspace(static_cast<unsigned char>(src[len - 1]))) --len;
  // The copy is cut to leave room for the terminator, so cap must be at least 1.
  if (len >= cap) len = cap - 1;
  memcpy(dst, src, len);
  dst[len] = '\0';
}
