#include "readers/abaqusread.h"

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "reading/comments.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/hugepages.h"
#include "server/poolslices.h"

FILE* Abaqus_file = nullptr;
int Abaqus_form = ABAQUS_ASCII;
int Abaqus_buf_loaded = 0;
int Abaqus_buf_pos = 0;
int64_t Abaqus_buf_start = 0;
int Abaqus_seek_pending = 0;
int Abaqus_last_key = 0;
int Abaqus_rec_key = 0;
int Abaqus_rec_nwords = 0;

namespace {

constexpr int WORD = 8;
constexpr int MARKER = 4;
constexpr int INT_WIDTH_CHARS = 2;
constexpr int REAL_CHARS = 22;
constexpr int TEXT_CHARS = 8;

// ASCII form: a pass's first fill reads ABAQUS_WINDOW characters, as a record or two after a seek
// need no more. A pass that reads on takes chunks that double up to RUN_CHUNK_MAX: large reads
// go from the system straight into the window rather than through the stdio buffer.
constexpr int RUN_CHUNK_MIN = 64 << 10;
constexpr int RUN_CHUNK_MAX = 1 << 20;
// Zeros after the file's last character, past where a read looks ahead, so that its end reads
// as one and asks for no refill.
constexpr int ZERO_TAIL = ABAQUS_WINDOW;
constexpr int KEPT_MAX = ABAQUS_REFILL_AT + ABAQUS_KEEP_BEHIND;  // characters a refill keeps, at most
char Abaqus_window[std::max(ABAQUS_WINDOW, KEPT_MAX + RUN_CHUNK_MAX) + ZERO_TAIL];
int Window_end = ABAQUS_WINDOW;  // characters of the window in use: the file's, then zeros
int Run_chunk = RUN_CHUNK_MIN;   // characters the next refill reads
ABAQUS_RECORD_TEXT Abaqus_record;
// A block whose data are not taken in place (short or cut off by the file's end).
unsigned char Abaqus_block_copy[ABAQUS_BLOCK_BYTES];
// The data of the current block: in the read-ahead buffer when whole there, else the copy.
const unsigned char* Abaqus_block = Abaqus_block_copy;
unsigned char Abaqus_rec_words[ABAQUS_MAX_WORDS * WORD];
// The words of the current record: in the block when the record lies inside it, else the copy.
const unsigned char* Rec_words = Abaqus_rec_words;
// The loaded binary block while its next record may be taken in place without the state checks
// of a block read: set when a block is read and no seek is pending, cleared by everything that
// could make a block read necessary (rewind, seek, close, an ASCII window, an end of increment).
// Abaqus_buf_loaded is cleared from outside as well, so it is checked beside this.
const unsigned char* Quick_block = nullptr;

// The layouts most records have, decoded without the general switch; the rest take it.
enum class Layout : unsigned char { OTHER, REALS, INT_REALS, INTS };

Layout layout_of(int key) {
  switch (key) {
    case 2: case 11: case 12: case 18: case 21: case 22: case 23: case 24: case 25: case 27: case 89: case 401:
    case 1511: case 2000: case 2001:
      return Layout::REALS;
    case 101: case 104: case 201: case 1901:
      return Layout::INT_REALS;
    case 1502: case 1504: case 1934: case 1980:
      return Layout::INTS;
    default:
      return Layout::OTHER;
  }
}

// Records mostly come in runs of one key and length. The last record taken in place in the
// block: its two header words as they lie and what they were read as. While Run.end is not 0
// the record state (key, word count) is the run's and a next record at a position below Run.end
// with the same header words lies whole in the block; anything else that reads a record or a
// block, or moves the file, clears it.
struct RecordRun {
  alignas(16) unsigned char header[2 * WORD] = {};  // both header words whole, padding too
  unsigned end = 0;
  uint32_t raw_length = 0, raw_key = 0;
  int swap = 0;  // SwapBytes when the header was read
  int stride = 0;  // bytes of a record with its header
  int key = 0, nwords = 0;
  // Abaqus_block past the header words and Abaqus_buf_start, as they were at the run's start:
  // both change only with a block read or a move, which ends the run.
  const unsigned char* words = nullptr;
  int64_t start = 0;
};
RecordRun Run;
// The run record's layout, OTHER when it has none or the record state is not the run's.
Layout Run_layout = Layout::OTHER;
// The decode of the run's records, chosen once for their layout, word count and byte order; null
// while Run_layout is OTHER.
typedef int (*RunDecode)(int*, int*, int*, int32_t*, double*, char (*)[ABAQUS_TEXT_LEN]);
RunDecode Run_decode = nullptr;
RunDecode run_decode_of(Layout layout, int n, bool swap);

void drop_run() {
  Run.end = 0;
  Run_layout = Layout::OTHER;
  Run_decode = nullptr;
}

void set_quick_block(const unsigned char* block) {
  Quick_block = block;
  drop_run();
}

// Sets Quick_block from the state a block read and a record read leave.
void refresh_quick_block() {
  const bool quick = Abaqus_form == ABAQUS_BINARY && Abaqus_file && Abaqus_buf_loaded == 1 &&
                     Abaqus_seek_pending <= 0 && Abaqus_last_key != ABAQUS_END_INCREMENT;
  set_quick_block(quick ? Abaqus_block : nullptr);
}
constexpr size_t STREAM_BUF_BYTES = 64u << 10;
char Abaqus_stream_buf[STREAM_BUF_BYTES];   // the open results file's stdio buffer

// Binary form: the file is read ahead in chunks of the stdio buffer's size, which stdio hands
// straight to the system read, and blocks are taken where they lie. The unread bytes are
// [Io_at, Io_end); the bytes a chunk leaves unread move to just before the next one.
// A pass that reads on past its first chunk takes larger ones, a quarter of the system calls;
// one that seeks after a record or two reads no more than the first.
constexpr size_t IO_CHUNK = STREAM_BUF_BYTES;
constexpr size_t IO_CHUNK_ON = 4 * STREAM_BUF_BYTES;
constexpr size_t IO_SLACK = ABAQUS_BLOCK_FILE_BYTES;
alignas(64) unsigned char Io_buf[IO_SLACK + IO_CHUNK_ON];
size_t Io_at = IO_SLACK, Io_end = IO_SLACK;
size_t Io_chunk = IO_CHUNK;  // the next chunk's size
int64_t Io_end_offset = 0;   // file offset of Io_end: where the stream itself stands
bool Io_known = false;       // Io_end_offset is known; false after a seek or a rewind

void io_reset() {
  Io_at = Io_end = IO_SLACK;
  Io_chunk = IO_CHUNK;
  Io_known = false;
}

size_t io_avail() { return Io_end - Io_at; }

// File offset of the next unread byte.
int64_t io_tell() {
  if (!Io_known) {
    Io_end_offset = ftello(Abaqus_file);
    Io_known = true;
  }
  return Io_end_offset - static_cast<int64_t>(io_avail());
}

// Reads on until at least n (at most IO_SLACK) bytes are unread or the stream gives no more.
void io_want(size_t n) {
  if (io_avail() >= n) return;
  io_tell();
  const size_t rem = io_avail();
  memmove(Io_buf + IO_SLACK - rem, Io_buf + Io_at, rem);
  Io_at = IO_SLACK - rem;
  const size_t got = fread(Io_buf + IO_SLACK, 1, Io_chunk, Abaqus_file);
  Io_chunk = IO_CHUNK_ON;
  Io_end = IO_SLACK + got;
  Io_end_offset += static_cast<int64_t>(got);
}

// As one fread of n bytes: 0 read, ABAQUS_EOF at the end of the file, ABAQUS_MALFORMED otherwise;
// a short read takes what there is.
int io_read(void* buf, size_t n) {
  io_want(n);
  if (io_avail() < n) {
    Io_at = Io_end;
    return feof(Abaqus_file) ? ABAQUS_EOF : ABAQUS_MALFORMED;
  }
  memcpy(buf, Io_buf + Io_at, n);
  Io_at += n;
  return 0;
}

// ---- binary words ----

inline int32_t word_int(const unsigned char* w) {
  uint32_t u;
  memcpy(&u, w, 4);
  if (SwapBytes) u = __builtin_bswap32(u);
  return static_cast<int32_t>(u);
}


// The first 4 bytes of a word, as they lie.
inline uint32_t raw_int(const unsigned char* w) {
  uint32_t u;
  memcpy(&u, w, 4);
  return u;
}

int read_marker(int32_t* marker) {
  unsigned char b[MARKER];
  int rc = io_read(b, MARKER);
  if (rc) return rc;
  *marker = word_int(b);
  return 0;
}

// The block holds unread bytes and no seek is pending: it needs no read.
inline bool block_in_use() {
  return Abaqus_buf_loaded == 1 && Abaqus_buf_pos <= ABAQUS_BLOCK_BYTES - 1 && Abaqus_seek_pending <= 0;
}
int read_next_block();
// Bytes left in the block, loading the next one when this one is used up.
inline int block_left() { return block_in_use() ? ABAQUS_BLOCK_BYTES - Abaqus_buf_pos : read_next_block(); }

// ---- ASCII text ----

bool line_break(char c) { return c == '\r' || c == '\n'; }

// Length of the line break at window position p (0, 1 or 2 characters: CR, LF or CR LF).
int break_len(int p) {
  if (p >= Window_end) return 0;
  if (Abaqus_window[p] == '\r') return p + 1 < Window_end && Abaqus_window[p + 1] == '\n' ? 2 : 1;
  return Abaqus_window[p] == '\n' ? 1 : 0;
}

// True when the "*" at window position p begins a record: "I" follows, directly or after one line break.
[[gnu::always_inline]] inline bool record_mark(int p) {
  int q = p + 1;
  q += break_len(q);
  return q < Window_end && Abaqus_window[q] == 'I';
}

// True when a "*" stands just before position p, directly or followed by a line break that ends there.
bool mark_before(int p) {
  if (p < 2) return false;
  if (Abaqus_window[p - 1] == '*') return true;
  if (Abaqus_window[p - 1] == '\n') {
    if (Abaqus_window[p - 2] == '*') return true;
    return p >= 3 && Abaqus_window[p - 2] == '\r' && Abaqus_window[p - 3] == '*';
  }
  return Abaqus_window[p - 1] == '\r' && Abaqus_window[p - 2] == '*';
}

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Blanks, an optional sign and up to nine digits, which cannot overflow; false for any other text,
// which the general route then judges.
bool quick_int(const char* s, const char* e, int32_t* value) {
  while (s < e && *s == ' ') ++s;
  if (s < e && *s == '+') ++s;
  const bool negative = s < e && *s == '-';
  if (negative) ++s;
  if (s == e || e - s > 9) return false;
  int32_t x = 0;
  for (; s < e; ++s) {
    if (!is_digit(*s)) return false;
    x = x * 10 + (*s - '0');
  }
  *value = negative ? -x : x;
  return true;
}

// Eight (four) characters as one little-endian word, whatever the machine's order.
template <typename Word>
Word load_le(const char* p) {
  Word v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  else v = __builtin_bswap32(v);
#endif
  return v;
}
uint64_t load_le8(const char* p) { return load_le<uint64_t>(p); }
uint32_t load_le4(const char* p) { return load_le<uint32_t>(p); }

constexpr uint64_t ALL_BYTES(unsigned char c) { return 0x0101010101010101ull * c; }

// A byte's high bit set for each character of the word that is not a digit.
constexpr uint64_t not_digits(uint64_t v) { return ((v + ALL_BYTES(0x46)) | (v - ALL_BYTES('0'))) & ALL_BYTES(0x80); }

// The value of a word of eight digits.
constexpr uint64_t digits_value(uint64_t v) {
  v -= ALL_BYTES('0');
  v = v * 10 + (v >> 8);
  return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
          (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
}

// Eight decimal digits in one word; false when any character is not a digit.
bool eight_digits_word(uint64_t v, uint64_t* value) {
  if (not_digits(v) != 0) return false;
  *value = digits_value(v);
  return true;
}

// "0" in the bytes a field of width characters leaves free at the low end of a word shifted up.
constexpr uint64_t zero_fill(int width) { return width >= 8 ? 0 : ALL_BYTES('0') >> (8 * width); }
constexpr uint64_t ZERO_FILL[] = {zero_fill(0), zero_fill(1), zero_fill(2), zero_fill(3), zero_fill(4),
                                  zero_fill(5), zero_fill(6), zero_fill(7), zero_fill(8)};

// A field of 1 to 8 characters at text position d, all digits: the eight characters from d as one
// word, shifted so that those before the field read as "0". The record text has room for the load.
[[gnu::always_inline]] inline bool int_digits_ahead(const char* text, int d, int width, int32_t* value) {
  const uint64_t v = (load_le8(text + d) << (64 - 8 * width)) | ZERO_FILL[width];
  uint64_t x;
  if (!eight_digits_word(v, &x)) return false;
  *value = static_cast<int32_t>(x);
  return true;
}

// Width of an integer field from its two width characters: two digits, or one
// with a blank on either side; 0 when they give none (blank, signed or otherwise not a width).
int int_field_width(char w0, char w1) {
  if (is_digit(w0) && is_digit(w1)) return (w0 - '0') * 10 + (w1 - '0');
  if (w0 == ' ' && is_digit(w1)) return w1 - '0';
  if (is_digit(w0) && w1 == ' ') return w0 - '0';
  return 0;
}

// An integer field at text position *p: "I", two width characters, then that many characters
// holding a decimal int32 (blanks allowed before its digits). False when it does not fit.
[[gnu::always_inline]] inline bool parse_int_field(const ABAQUS_RECORD_TEXT& r, int* p, int32_t* value) {
  int at = *p;
  // "I", a blank and a width of 1 to 8, as the files are written: the head in one word and one
  // digit (record lengths, small counts) from it; any other field takes the checks below.
  if (at + 1 + INT_WIDTH_CHARS < r.len) {
    const uint32_t head = load_le4(r.text + at);
    const unsigned width = ((head >> 16) & 0xFF) - unsigned{'0'};
    const int digits = at + 1 + INT_WIDTH_CHARS;
    if ((head & 0xFFFF) == (unsigned{'I'} | unsigned{' '} << 8) && width - 1 < 8 &&
        digits + static_cast<int>(width) <= r.len) {
      const unsigned digit = (head >> 24) - unsigned{'0'};
      if (width == 1 && digit < 10) {
        *value = static_cast<int32_t>(digit);
        *p = digits + 1;
        return true;
      }
      if (digits + 8 <= static_cast<int>(sizeof r.text) && int_digits_ahead(r.text, digits, static_cast<int>(width), value)) {
        *p = digits + static_cast<int>(width);
        return true;
      }
    }
  }
  if (at >= r.len || r.text[at] != 'I') return false;
  if (at + 1 + INT_WIDTH_CHARS >= r.len) return false;  // width and at least one more character
  const int width = int_field_width(r.text[at + 1], r.text[at + 2]);
  if (width <= 0) return false;
  int digits = at + 1 + INT_WIDTH_CHARS;
  if (digits + width > r.len) return false;
  const char* end = r.text + digits + width;
  if (!(width <= 8 && digits + 8 <= static_cast<int>(sizeof r.text) && int_digits_ahead(r.text, digits, width, value)) &&
      !quick_int(r.text + digits, end, value) && !abaqus_int_text_general(r.text + digits, end, value))
    return false;
  *p = digits + width;
  return true;
}

// Exact powers of ten of a double.
constexpr double EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int MAX_EXACT_POW10 = 22;
constexpr uint64_t MAX_EXACT_MANTISSA = uint64_t{1} << 53;
constexpr double INV_POW10[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
constexpr uint64_t pow5(int k) { return k == 0 ? 1 : 5 * pow5(k - 1); }
constexpr uint64_t POW5[] = {pow5(0),  pow5(1),  pow5(2),  pow5(3),  pow5(4),  pow5(5),  pow5(6),  pow5(7),
                             pow5(8),  pow5(9),  pow5(10), pow5(11), pow5(12), pow5(13), pow5(14), pow5(15),
                             pow5(16), pow5(17), pow5(18), pow5(19), pow5(20), pow5(21), pow5(22)};

// m / 10^k (k from 1 to 22) for mantissas past 53 bits, which one division cannot round right:
// a multiply, taken only when an exact integer test shows it is the nearest double to the decimal
// value. With the product q = Q 2^E, |q - m / 10^k| = 2^E |Q 5^k - m 2^(-E-k)| / 5^k, which must
// stay below half a unit of Q. False when unsure (near a tie, at a power of two, out of range).
bool quotient_by_multiply(uint64_t m, int k, double* value) {
  const double q = static_cast<double>(m) * INV_POW10[k];
  uint64_t u;
  memcpy(&u, &q, sizeof u);
  const int biased = static_cast<int>(u >> 52) & 0x7FF;
  const uint64_t frac = u & ((uint64_t{1} << 52) - 1);
  if (biased == 0 || frac == 0 || m == 0) return false;  // zero, subnormal or a power of two
  const uint64_t Q = frac | (uint64_t{1} << 52);
  const int shift = 1075 - biased - k;  // -E - k
  if (shift < 0 || 64 - __builtin_clzll(m) + shift > 120) return false;
  const unsigned __int128 lhs = static_cast<unsigned __int128>(Q) * POW5[k];
  const unsigned __int128 rhs = static_cast<unsigned __int128>(m) << shift;
  const unsigned __int128 diff = lhs > rhs ? lhs - rhs : rhs - lhs;
  if (2 * diff >= POW5[k]) return false;
  *value = q;
  return true;
}

// m * 10^scale as the nearest double when one exact operation gives it; false otherwise.
inline bool exact_real(uint64_t m, int scale, bool negative, double* value) {
  double d;
  // (the commonest case, a mantissa of 53 bits and an exact power, with two tests)
  const bool exact_scale = static_cast<unsigned>(scale + MAX_EXACT_POW10) <= 2u * MAX_EXACT_POW10;
  if (m > MAX_EXACT_MANTISSA || !exact_scale) {
    if (m > MAX_EXACT_MANTISSA && scale < 0 && exact_scale && quotient_by_multiply(m, -scale, &d)) {
      *value = negative ? -d : d;
      return true;
    }
    return false;
  }
  d = static_cast<double>(m);
  d = scale >= 0 ? d * EXACT_POW10[scale] : d / EXACT_POW10[-scale];
  *value = negative ? -d : d;
  return true;
}

// [-]digits[.digits][E|D[sign]digits] in one pass. When the digits fit 53 bits and the scale is an
// exact power of ten, the single rounding of the product or quotient is the correctly rounded value
// the general route gives as well; any other text is left to that route (false).
bool quick_real(const char* b, const char* e, double* value) {
  bool negative = b < e && *b == '-';
  if (negative) ++b;
  uint64_t m = 0;
  int ndigits = 0, scale = 0;
  for (; b < e && is_digit(*b); ++b, ++ndigits) m = m * 10 + static_cast<unsigned>(*b - '0');
  if (b < e && *b == '.')
    for (++b; b < e && is_digit(*b); ++b, ++ndigits, --scale) m = m * 10 + static_cast<unsigned>(*b - '0');
  if (ndigits == 0 || ndigits > 19) return false;
  if (b < e) {
    if (*b != 'D' && *b != 'E') return false;
    ++b;
    bool eneg = b < e && *b == '-';
    if (b < e && (*b == '-' || *b == '+')) ++b;
    int x = 0, xdigits = 0;
    for (; b < e && is_digit(*b) && xdigits < 4; ++b, ++xdigits) x = x * 10 + (*b - '0');
    if (xdigits == 0 || b != e) return false;
    scale += eneg ? -x : x;
  }
  return exact_real(m, scale, negative, value);
}

#if defined(__SSE2__) && (defined(__SSSE3__) || defined(__GNUC__))
constexpr bool WIDE_BUILT = true;
// Pairs of the sixteen digits as 10 a + b in eight 16-bit lanes, one instruction where the
// processor has it (the caller has checked that it does).
[[gnu::always_inline]] inline __m128i digit_pairs_wide(__m128i digits) {
  const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
#if defined(__SSSE3__)
  return _mm_maddubs_epi16(digits, tens);
#else
  __asm__("pmaddubsw %1, %0" : "+x"(digits) : "xm"(tens));
  return digits;
#endif
}
bool wide_on_this_machine() {
#if defined(__SSSE3__)
  return true;
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
#endif
}
#define WIDE_SWAP_BUILT 1
#else
constexpr bool WIDE_BUILT = false;
bool wide_on_this_machine() { return false; }
#define WIDE_SWAP_BUILT 0
#endif

// The written reals' digits are gathered, and the runs' reals of the other byte order reversed,
// the wide way (set at start, see Wide_at_start; tests turn it). Until then the plain way, which
// reads the same values.
bool Wide_digits = false;

// The layout the files are written in, " d.dddddddddddddddD+dd" with a blank, "+" or "-" first:
// sixteen digits at fixed places, taken eight at a time. False for any other layout. Wide: the
// digit pairs by one multiply-add of bytes.
template <bool Wide>
[[gnu::always_inline]] inline bool written_real(const char* f, double* value) {
  const char s = f[0];
  if (s != ' ' && s != '-' && s != '+') return false;
  uint64_t m;
#if defined(__SSE2__)
  // f[2..17] (the point, then fifteen digits) and f[6..21] (digits, then the exponent's "D" or
  // "E", "+" or "-" and two digits) in two vectors: each character less its lane's base must not
  // exceed the lane's limit. The first digit is checked and added on its own; pairs, fours and
  // eights of digits are summed by multiply-adds.
  const unsigned first = static_cast<unsigned char>(f[1]) - unsigned{'0'};
  const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 2)),
                                 _mm_setr_epi8('.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'));
  const __m128i limit = _mm_setr_epi8(0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
  // "D" - "D" and "E" - "D" are 0 and 1, "+" - "+" and "-" - "+" are 0 and 2: the masks take the
  // differences to 0.
  const __m128i tail = _mm_and_si128(
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 6)),
                   _mm_setr_epi8('0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', 'D', '+', '0', '0')),
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xFE), static_cast<char>(0xFD), -1, -1));
  const __m128i tail_limit = _mm_setr_epi8(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 9, 9);
  const __m128i ok = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(d, limit), limit),
                                   _mm_cmpeq_epi8(_mm_max_epu8(tail, tail_limit), tail_limit));
  if (first > 9 || _mm_movemask_epi8(ok) != 0xFFFF) return false;
  __m128i pairs;
  if constexpr (Wide && WIDE_BUILT) {
    pairs = digit_pairs_wide(d);
  } else {
    const __m128i zero = _mm_setzero_si128();
    const __m128i tens = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
    pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(d, zero), tens),
                            _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), tens));
  }
  const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
  const uint64_t halves = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  m = first * 1000000000000000ull + (halves & 0xFFFFFFFFu) * 100000000u + (halves >> 32);
#else
  if (f[2] != '.') return false;
  // The exponent's four characters in one word: "D" or "E", "+" or "-", two digits.
  const uint64_t e = load_le8(f + 14) >> 32;
  const uint64_t e_digits = (e >> 16) | (ALL_BYTES('0') << 16);
  if ((e & 0xFE) != 'D' || (((e >> 8) - '+') & 0xFD) != 0 || not_digits(e_digits) != 0) return false;
  // The high eight digits are f[1] and f[3..9]: the point's place is taken by the digit before it.
  const uint64_t hi_text = (load_le8(f + 2) & ~uint64_t{0xFF}) | static_cast<unsigned char>(f[1]);
  const uint64_t lo_text = load_le8(f + 10);
  if ((not_digits(hi_text) | not_digits(lo_text)) != 0) return false;
  m = digits_value(hi_text) * 100000000u + digits_value(lo_text);
#endif
  const int x = (f[20] - '0') * 10 + (f[21] - '0');
  const int k = f[19] == '-' ? 15 + x : 15 - x;  // the value is m / 10^k
  // The commonest case, a divisor of 10 to 10^22 and a mantissa of 53 bits, in one test: each
  // term is negative when out of its range. The rest as any real.
  if ((static_cast<int64_t>(MAX_EXACT_MANTISSA - m) | (k - 1) | (MAX_EXACT_POW10 - k)) >= 0) {
    const double d = static_cast<double>(static_cast<int64_t>(m)) / EXACT_POW10[k];
    *value = s == '-' ? -d : d;
    return true;
  }
  return exact_real(m, -k, s == '-', value);
}

template <bool Wide>
[[gnu::always_inline]] inline bool parse_real_field(const char* text, int len, int* p, double* value) {
  int at = *p;
  if (at + 1 + REAL_CHARS > len) return false;
  if (!written_real<Wide>(text + at + 1, value) && !abaqus_real_text(text + at + 1, value)) return false;
  *p = at + 1 + REAL_CHARS;
  return true;
}

// Words the decoder of a key reads, whatever the record holds. A shorter record is decoded
// from the copy buffer with its missing words zero, so that nothing past the record is read.
inline int decoded_words(int key, int n) {
  switch (key) {
    case 1: return std::max(n, 9);
    case 1921: return std::max(n, 7);
    case 1922: return std::max(n, 10);
    default: return n;
  }
}

// The current record's words in place in the block, or copied when the decoder reads past them.
void take_record_words(const unsigned char* at) {
  const int reach = decoded_words(Abaqus_rec_key, Abaqus_rec_nwords);
  if (reach > Abaqus_rec_nwords) {
    memcpy(Abaqus_rec_words, at, static_cast<size_t>(Abaqus_rec_nwords) * WORD);
    memset(Abaqus_rec_words + Abaqus_rec_nwords * WORD, 0, static_cast<size_t>(reach - Abaqus_rec_nwords) * WORD);
    Rec_words = Abaqus_rec_words;
  } else {
    Rec_words = at;
  }
}

// Most records lie whole inside the loaded block and are read in place: taken without the block
// checks, with the outcome the general path below gives them. False leaves everything to it.
// The record at the read position, when it can be so taken: its key and data-word count.
[[gnu::always_inline]] inline bool record_in_block(int32_t* key, int* nwords) {
  const unsigned char* const block = Quick_block;
  const int pos = Abaqus_buf_pos;
  if (!block || Abaqus_buf_loaded != 1 || static_cast<unsigned>(pos) > ABAQUS_BLOCK_BYTES - 2 * WORD) return false;
  const unsigned char* at = block + pos;
  const bool swap = SwapBytes;
  // (unsigned: a length near the int limits must neither pass nor overflow)
  const uint32_t n = static_cast<uint32_t>(abaqus_word_int(at, swap)) - 2u;
  if (n > ABAQUS_MAX_WORDS || static_cast<unsigned>(pos) + 2 * WORD + n * WORD > ABAQUS_BLOCK_BYTES) return false;
  const int32_t k = abaqus_word_int(at + WORD, swap);
  if (n < 10 && decoded_words(k, static_cast<int>(n)) > static_cast<int>(n)) return false;  // decoded from the zero-filled copy
  *key = k;
  *nwords = static_cast<int>(n);
  return true;
}

// Reads past that record; its data words.
[[gnu::always_inline]] inline const unsigned char* take_in_block(int32_t key, int nwords) {
  const int pos = Abaqus_buf_pos;
  Abaqus_rec_nwords = nwords;
  Abaqus_rec_key = key;
  Abaqus_last_key = key;
  Rec_words = Abaqus_block + pos + 2 * WORD;
  Abaqus_buf_pos = pos + 2 * WORD + nwords * WORD;
  if (key == ABAQUS_END_INCREMENT) set_quick_block(nullptr);
  return Rec_words;
}

// The next record of the run, when its header words are the run's: only the position moves.
[[gnu::always_inline]] inline bool run_record(int* key, int64_t* position) {
  const unsigned pos = static_cast<unsigned>(Abaqus_buf_pos);
  if (pos >= Run.end || Abaqus_buf_loaded != 1) [[unlikely]]
    return false;
  const unsigned char* words = Run.words + pos;
  const unsigned char* at = words - 2 * WORD;
#if defined(__SSE2__)
  // The two header words in one compare (a record with other padding only starts a run of its own).
  const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(Run.header)));
  if (_mm_movemask_epi8(same) != 0xFFFF || SwapBytes != Run.swap) [[unlikely]]
    return false;
#else
  if (raw_int(at) != Run.raw_length || raw_int(at + WORD) != Run.raw_key || SwapBytes != Run.swap) return false;
#endif
  Rec_words = words;
  Abaqus_buf_pos = static_cast<int>(pos) + Run.stride;
  *key = Run.key;
  *position = Run.start + pos;
  return true;
}

// Starts a run at the record just taken in place from block position pos.
void start_run(int pos) {
  const int key = Abaqus_rec_key, n = Abaqus_rec_nwords;
  if (key == ABAQUS_END_INCREMENT) return;  // the block ends after it
  const unsigned char* at = Abaqus_block + pos;
  memcpy(Run.header, at, sizeof Run.header);
  Run.raw_length = raw_int(at);
  Run.raw_key = raw_int(at + WORD);
  Run.swap = SwapBytes;
  Run.stride = 2 * WORD + n * WORD;
  Run.key = key;
  Run.nwords = n;
  Run.end = static_cast<unsigned>(ABAQUS_BLOCK_BYTES - Run.stride + 1);
  Run.words = Abaqus_block + 2 * WORD;
  Run.start = Abaqus_buf_start;
  Run_layout = n > 0 ? layout_of(key) : Layout::OTHER;
  Run_decode = Run_layout == Layout::OTHER ? nullptr : run_decode_of(Run_layout, n, Run.swap != 0);
}

[[gnu::always_inline]] inline bool quick_binary_record(int* key, int64_t* position) {
  int32_t k;
  int n;
  if (!record_in_block(&k, &n)) return false;
  const int pos = Abaqus_buf_pos;
  const int64_t where = abaqus_position();
  take_in_block(k, n);
  start_run(pos);
  *key = k;
  *position = where;
  return true;
}

int next_binary_record(int* key, int64_t* position) {
  Rec_words = Abaqus_rec_words;
  if (Abaqus_last_key == ABAQUS_END_INCREMENT) Abaqus_buf_loaded = 0;
  int rc = block_left();
  if (rc < 0) return rc == ABAQUS_EOF ? ABAQUS_EOF : ABAQUS_BLOCK_FAILED;
  *position = abaqus_position();
  int32_t length = word_int(Abaqus_block + Abaqus_buf_pos);
  if (length < 2) {
    printf("length of record too small! Problems!!\n");
    return ABAQUS_MALFORMED;
  }
  if (length - 2 > ABAQUS_MAX_WORDS) return ABAQUS_MALFORMED;
  Abaqus_rec_nwords = length - 2;
  Abaqus_buf_pos += WORD;
  if (block_left() < 0) return ABAQUS_MALFORMED;
  Abaqus_rec_key = word_int(Abaqus_block + Abaqus_buf_pos);
  *key = Abaqus_rec_key;
  Abaqus_buf_pos += WORD;
  int bytes = Abaqus_rec_nwords * WORD;
  if (bytes > 0) {
    int left = block_left();
    if (left < 0) return ABAQUS_MALFORMED;
    if (bytes <= left) {
      take_record_words(Abaqus_block + Abaqus_buf_pos);
      Abaqus_buf_pos += bytes;
    } else {
      memcpy(Abaqus_rec_words, Abaqus_block + Abaqus_buf_pos, static_cast<size_t>(left));
      Abaqus_buf_loaded = 0;
      if (read_next_block() < 0) return ABAQUS_MALFORMED;
      memcpy(Abaqus_rec_words + left, Abaqus_block, static_cast<size_t>(bytes - left));
      Abaqus_buf_pos = bytes - left;
    }
  }
  if (Rec_words == Abaqus_rec_words) {
    const int reach = decoded_words(Abaqus_rec_key, Abaqus_rec_nwords);
    if (reach > Abaqus_rec_nwords)
      memset(Abaqus_rec_words + Abaqus_rec_nwords * WORD, 0, static_cast<size_t>(reach - Abaqus_rec_nwords) * WORD);
  }
  Abaqus_last_key = Abaqus_rec_key;
  return 1;
}

// Sixteen window characters at a time; the compiler maps this onto the machine's vector compares.
typedef unsigned char Chars16 __attribute__((vector_size(16)));

#if defined(__SSE2__)
// A byte's bit set for each of the sixteen characters that is "*", CR, LF or 0. "*" and LF differ
// only in the bit that 0xDF clears, so that one compare finds both.
[[gnu::always_inline]] inline int special_mask(__m128i v) {
  const __m128i star_or_lf = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xDF))), _mm_set1_epi8('\n'));
  const __m128i cr_or_nul = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
  return _mm_movemask_epi8(_mm_or_si128(star_or_lf, cr_or_nul));
}

// More than those in fewer steps: "*" and every byte whose high bit is set once CR + 1 is taken
// from it, which are those up to CR and those from 142 on. The others among them are ordinary
// ones, which the record read appends one by one as it does any other.
[[gnu::always_inline]] inline int stop_mask(__m128i v) {
  const __m128i low_or_high = _mm_sub_epi8(v, _mm_set1_epi8('\r' + 1));
  return _mm_movemask_epi8(_mm_or_si128(low_or_high, _mm_cmpeq_epi8(v, _mm_set1_epi8('*'))));
}
#endif

// End of the run of ordinary characters (no "*", CR, LF or 0) from window position p, at most limit.
int ordinary_run_end(int p, int limit) {
#if defined(__SSE2__)
  for (; p + 16 <= limit; p += 16) {
    const int mask = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Abaqus_window + p)));
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p + 16 <= limit) {
    Chars16 v;
    memcpy(&v, Abaqus_window + p, sizeof v);
    const auto special = (v == '*') | (v == '\r') | (v == '\n') | (v == 0);
    uint64_t halves[2];
    memcpy(halves, &special, sizeof halves);
    if (halves[0] | halves[1]) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      // The first marked byte: the lowest set bit, in memory order.
      return p + (halves[0] ? __builtin_ctzll(halves[0]) / 8 : 8 + __builtin_ctzll(halves[1]) / 8);
#else
      break;
#endif
    }
    p += 16;
  }
  for (; p < limit; ++p) {
    const char c = Abaqus_window[p];
    if (c == '*' || c == '\r' || c == '\n' || c == '\0') break;
  }
  return p;
}

// Appends n characters to the record text; past its capacity each one replaces the last kept.
void take_run(ABAQUS_RECORD_TEXT& r, const char* c, int n) {
  if (n <= 0) return;
  const int room = ABAQUS_RECORD_CHARS - r.len;
  if (n <= room) {
    memcpy(r.text + r.len, c, static_cast<size_t>(n));
    r.len += n;
    return;
  }
  memcpy(r.text + r.len, c, static_cast<size_t>(room));
  r.len = ABAQUS_RECORD_CHARS;
  r.text[ABAQUS_RECORD_CHARS - 1] = c[n - 1];
}

// Takes the ordinary characters from window position p into the record text up to limit; the
// position of the first other one, or of a control character before it. Sixteen at a time are
// stored whole while the text has room for them, so that a run costs no call; what lies past the
// text's length is never read. A line break met on the way is dropped there, as the caller would
// drop it, and the run goes on after it.
[[gnu::always_inline]] inline int take_ordinary(ABAQUS_RECORD_TEXT& r, int p, int limit) {
#if defined(__SSE2__)
  // While both the window up to limit and the text's room take a whole step: one bound on the
  // window characters taken, the nearer of the two. The text's room is judged by its distance
  // from the window at the start, which only shrinks as line breaks are dropped. Between two
  // breaks one offset walks both.
  const char* from = Abaqus_window + p;
  char* to = r.text + r.len;
  const ptrdiff_t stop = std::min(limit - 16 - p, ABAQUS_RECORD_CHARS - 16 - r.len);
  ptrdiff_t taken = 0;
  for (;;) {
    const ptrdiff_t last = stop - taken;
    ptrdiff_t k = 0;
    int mask = 0;
    for (; k <= last; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
      mask = stop_mask(v);
      if (mask) break;
    }
    if (!mask) {
      from += k;
      to += k;
      break;
    }
    const int n = static_cast<int>(k) + __builtin_ctz(static_cast<unsigned>(mask));
    to += n;
    if (!line_break(from[n])) {
      r.len = static_cast<int>(to - r.text);
      return static_cast<int>(from + n - Abaqus_window);
    }
    from += n + 1;
    taken += n + 1;
  }
  r.len = static_cast<int>(to - r.text);
  p = static_cast<int>(from - Abaqus_window);
#endif
  const int end = ordinary_run_end(p, limit);
  take_run(r, Abaqus_window + p, end - p);
  return end;
}

// The window fill, its call taken only when it has something to do.
[[gnu::always_inline]] inline void window_ready() {
  if (!Abaqus_buf_loaded || Window_end - Abaqus_buf_pos <= ABAQUS_REFILL_AT) fill_abaqus_window();
}

// Records mostly come in runs with the same length and key text: the last parsed head (the two
// integer fields before the data) is kept, and a record that begins with the same characters has
// the same key, as parse_int_field depends on nothing but those characters and the text's length.
struct RecordHead {
  alignas(16) char text[16] = {};
  int len = 0;  // characters of the head; 0 none kept
  int32_t key = 0;
};
RecordHead Head;
constexpr int HEAD_KEPT_MAX = 16;

[[gnu::always_inline]] inline bool same_head(const ABAQUS_RECORD_TEXT& r, int* at, int32_t* key) {
  const int n = Head.len;
  if (n == 0 || r.len < n) return false;
#if defined(__SSE2__)
  const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.text)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(Head.text)));
  const unsigned want = (1u << n) - 1;
  if ((static_cast<unsigned>(_mm_movemask_epi8(same)) & want) != want) return false;
#else
  if (memcmp(r.text, Head.text, static_cast<size_t>(n)) != 0) return false;
#endif
  *at = n;
  *key = Head.key;
  return true;
}

void keep_head(const ABAQUS_RECORD_TEXT& r, int n, int32_t key) {
  if (n > HEAD_KEPT_MAX) {
    Head.len = 0;
    return;
  }
  memcpy(Head.text, r.text, sizeof Head.text);
  Head.len = n;
  Head.key = key;
}

int next_ascii_record(int* key, int64_t* position) {
  window_ready();
  int p = Abaqus_buf_pos;
  if (!mark_before(p)) {
    if (Abaqus_window[p] == '*') {
      ++p;
    } else {
      // Look for the next record mark; a long run without one is read on window by window.
      for (;;) {
        Abaqus_buf_pos = p;
        window_ready();
        p = Abaqus_buf_pos;
        char c = Abaqus_window[p];
        if (c == '\0') {
          *position = abaqus_position();
          return ABAQUS_EOF;
        }
        if (c == '*' && record_mark(p)) {
          ++p;
          break;
        }
        ++p;
      }
    }
  }
  Abaqus_buf_pos = p;
  *position = abaqus_position();
  int result = 1;
  ABAQUS_RECORD_TEXT& r = Abaqus_record;
  r.len = 0;
  r.parse = 0;
  // (The window is ready for the first pass: it was made so at this position or one before it,
  // and a run from the limit takes nothing, so the refill comes at the same place.)
  for (;; window_ready()) {
    // Ordinary characters are taken in a run; the window is refilled only past the run's limit.
    const int limit = Window_end - ABAQUS_REFILL_AT;
    const int p = take_ordinary(r, Abaqus_buf_pos, limit);
    Abaqus_buf_pos = p;
    if (p >= limit) continue;
    char c = Abaqus_window[Abaqus_buf_pos];
    if (c == '\0') {
      result = ABAQUS_EOF;
      break;
    }
    if (c == '*' && record_mark(Abaqus_buf_pos)) {
      ++Abaqus_buf_pos;
      break;
    }
    ++Abaqus_buf_pos;
    if (line_break(c)) continue;
    if (r.len < ABAQUS_RECORD_CHARS) r.text[r.len++] = c;
    else r.text[ABAQUS_RECORD_CHARS - 1] = c;
  }
  r.text[r.len] = '\0';
  int32_t k = 0;
  int at = 0;
  if (!same_head(r, &at, &k)) {
    int32_t length = 0;
    if (!parse_int_field(r, &at, &length) || !parse_int_field(r, &at, &k)) return ABAQUS_MALFORMED;
    keep_head(r, at, k);
  }
  r.parse = at;
  Abaqus_rec_key = k;
  *key = k;
  return result;
}

// The field layout of the last record decoded the general way, kept to decode the records after
// it that have the same one. A layout is told by the record's text length, where its fields
// begin and the characters that give each field's kind and width: with all of those the same,
// the general walk would meet the same fields at the same places. The fields are kept in order
// as at most one group of each kind, so that taking the groups one after another writes the
// lists in the order the general walk does.
constexpr int SHAPE_FIELDS = 16;  // fields of a record kept as a layout
constexpr int SHAPE_GROUPS = 3;
struct FieldShape {
  int parse = 0, len = 0;  // len 0: no layout kept
  int nfields = 0, ngroups = 0;
  uint16_t at[SHAPE_FIELDS];     // position of each field's kind character
  uint32_t head[SHAPE_FIELDS];   // its kind and width characters, as four characters masked
  uint32_t mask[SHAPE_FIELDS];
  // An integer: its width when the head is "I", a blank, one digit; 0 for any other head.
  // A real: 1 when it was written in the usual layout, else 0.
  uint8_t quick[SHAPE_FIELDS];
  char kind[SHAPE_GROUPS];
  int first[SHAPE_GROUPS], count[SHAPE_GROUPS];
};
FieldShape Shape;
// The decode of records with the kept layout, chosen when it is kept.
typedef int (*ShapeDecode)(int*, int*, int*, int32_t*, double*, char (*)[ABAQUS_TEXT_LEN]);
ShapeDecode Shape_decode = nullptr;
template <bool Wide>
ShapeDecode shape_decode_of(const FieldShape& s);

// Keeps the layout of the record just decoded the general way (every field read); a record with
// more fields, or with kinds that come back after another kind, keeps none.
template <bool Wide>
void keep_shape(const ABAQUS_RECORD_TEXT& r, int parse) {
  FieldShape& s = Shape;
  s.len = 0;
  Shape_decode = nullptr;
  int n = 0, groups = 0;
  for (int at = parse; at < r.len; ++n) {
    if (n == SHAPE_FIELDS) return;
    const char kind = r.text[at];
    if (groups == 0 || s.kind[groups - 1] != kind) {
      if (groups == SHAPE_GROUPS) return;
      for (int g = 0; g < groups; ++g)
        if (s.kind[g] == kind) return;
      s.kind[groups] = kind;
      s.first[groups] = n;
      s.count[groups] = 0;
      ++groups;
    }
    ++s.count[groups - 1];
    s.at[n] = static_cast<uint16_t>(at);
    s.quick[n] = 0;
    if (kind == 'I') {
      const int width = int_field_width(r.text[at + 1], r.text[at + 2]);
      s.head[n] = load_le4(r.text + at) & 0xFFFFFFu;
      s.mask[n] = 0xFFFFFFu;
      // (the digit read takes eight characters, which the text must hold)
      if (r.text[at + 1] == ' ' && width >= 1 && width <= 8 &&
          at + 1 + INT_WIDTH_CHARS + 8 <= static_cast<int>(sizeof r.text))
        s.quick[n] = static_cast<uint8_t>(width);
      at += 1 + INT_WIDTH_CHARS + width;
    } else {
      s.head[n] = static_cast<unsigned char>(kind);
      s.mask[n] = 0xFFu;
      double v;
      if (kind == 'D') s.quick[n] = written_real<Wide>(r.text + at + 1, &v);
      at += 1 + (kind == 'D' ? REAL_CHARS : TEXT_CHARS);
    }
  }
  s.parse = parse;
  s.nfields = n;
  s.ngroups = groups;
  s.len = r.len;
  Shape_decode = shape_decode_of<Wide>(s);
}

template <bool Wide>
int decode_ascii_general(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                         char (*texts)[ABAQUS_TEXT_LEN]);

// A record with the kept layout: each field read at its known place by the same field reads as
// the general walk; anything that does not read so is left to that walk, from the start.
template <bool Wide>
[[gnu::noinline]] int decode_shaped(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                                    char (*texts)[ABAQUS_TEXT_LEN]) {
  const ABAQUS_RECORD_TEXT& r = Abaqus_record;
  const FieldShape& s = Shape;
  if (r.len != s.len || r.parse != s.parse) return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
  for (int f = 0; f < s.nfields; ++f)
    if ((load_le4(r.text + s.at[f]) & s.mask[f]) != s.head[f])
      return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
  int ni = 0, nr = 0, nt = 0;
  for (int g = 0; g < s.ngroups; ++g) {
    const int end = s.first[g] + s.count[g];
    if (s.kind[g] == 'D') {
      for (int f = s.first[g]; f < end; ++f, ++nr) {
        int p = s.at[f];
        const bool ok = s.quick[f] ? written_real<Wide>(r.text + p + 1, &reals[nr])
                                   : parse_real_field<Wide>(r.text, r.len, &p, &reals[nr]);
        if (!ok) return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
      }
    } else if (s.kind[g] == 'I') {
      for (int f = s.first[g]; f < end; ++f, ++ni) {
        int p = s.at[f];
        const bool ok = s.quick[f] ? int_digits_ahead(r.text, p + 1 + INT_WIDTH_CHARS, s.quick[f], &ints[ni])
                                   : parse_int_field(r, &p, &ints[ni]);
        if (!ok) return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
      }
    } else {
      for (int f = s.first[g]; f < end; ++f, ++nt) {
        memcpy(texts[nt], r.text + s.at[f] + 1, TEXT_CHARS);
        texts[nt][TEXT_CHARS] = '\0';
      }
    }
  }
  *nints = ni;
  *nreals = nr;
  *ntexts = nt;
  Abaqus_record.parse = r.len;
  return 1;
}

// The commonest layouts, NI (0 or 1) integers of one to eight digits and then NR reals as they
// are usually written: the field count is known when compiled, so that no loop is left. The
// layout's places are taken into locals first, as the list writes could otherwise be taken to
// change them.
template <bool Wide, int NI, int NR, int... F>
[[gnu::always_inline]] inline int decode_fixed_fields(int* nints, int* nreals, int* ntexts, int32_t* ints,
                                                      double* reals, char (*texts)[ABAQUS_TEXT_LEN],
                                                      std::integer_sequence<int, F...>) {
  const char* const text = Abaqus_record.text;
  const FieldShape& s = Shape;
  if (Abaqus_record.len != s.len || Abaqus_record.parse != s.parse)
    return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
  const char* const f[NR] = {text + s.at[NI + F] + 1 ...};
  bool heads = ((f[F][-1] == 'D') & ...);
  if constexpr (NI == 1) heads &= (load_le4(text + s.at[0]) & 0xFFFFFFu) == s.head[0];
  if (!heads) return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
  if constexpr (NI == 1) {
    if (!int_digits_ahead(text, s.at[0] + 1 + INT_WIDTH_CHARS, s.quick[0], &ints[0]))
      return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
  }
  if (!(written_real<Wide>(f[F], &reals[F]) && ...))
    return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
  *nints = NI;
  *nreals = NR;
  *ntexts = 0;
  Abaqus_record.parse = Abaqus_record.len;
  return 1;
}
template <bool Wide, int NI, int NR>
[[gnu::noinline]] int decode_fixed(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                                   char (*texts)[ABAQUS_TEXT_LEN]) {
  return decode_fixed_fields<Wide, NI, NR>(nints, nreals, ntexts, ints, reals, texts, std::make_integer_sequence<int, NR>());
}

constexpr int FIXED_REALS = 8;  // reals of a layout with a decode of its own

template <bool Wide, int NI, int... K>
constexpr std::array<ShapeDecode, sizeof...(K)> fixed_row(std::integer_sequence<int, K...>) {
  return {&decode_fixed<Wide, NI, K + 1>...};
}
template <bool Wide>
constexpr std::array<std::array<ShapeDecode, FIXED_REALS>, 2> FIXED = {
    fixed_row<Wide, 0>(std::make_integer_sequence<int, FIXED_REALS>()),
    fixed_row<Wide, 1>(std::make_integer_sequence<int, FIXED_REALS>())};

template <bool Wide>
ShapeDecode shape_decode_of(const FieldShape& s) {
  const int reals_group = s.ngroups == 2 ? 1 : 0;
  const bool ints_first = s.ngroups == 2 && s.kind[0] == 'I' && s.count[0] == 1 && s.quick[0] != 0;
  if ((s.ngroups == 1 || ints_first) && s.kind[reals_group] == 'D' && s.count[reals_group] <= FIXED_REALS) {
    bool quick = true;
    for (int f = s.first[reals_group]; f < s.nfields; ++f) quick &= s.quick[f] != 0;
    if (quick) return FIXED<Wide>[ints_first][s.count[reals_group] - 1];
  }
  return &decode_shaped<Wide>;
}

// A record with the layout kept from an earlier one takes that layout's decode.
template <bool Wide>
[[gnu::noinline]] int decode_ascii(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                                   char (*texts)[ABAQUS_TEXT_LEN]) {
  if (Shape_decode) return Shape_decode(nints, nreals, ntexts, ints, reals, texts);
  return decode_ascii_general<Wide>(nints, nreals, ntexts, ints, reals, texts);
}

// Every field in turn, whatever the layout; a record it reads whole leaves its layout kept.
template <bool Wide>
[[gnu::noinline]] int decode_ascii_general(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                                           char (*texts)[ABAQUS_TEXT_LEN]) {
  *nints = *nreals = *ntexts = 0;
  ABAQUS_RECORD_TEXT& r = Abaqus_record;
  if (r.parse >= r.len) return -1;  // no field after the key
  const int parse = r.parse;
  while (r.parse < r.len) {
    char kind = r.text[r.parse];
    if (kind == 'I') {
      if (*nints >= ABAQUS_MAX_WORDS || !parse_int_field(r, &r.parse, &ints[*nints])) return -1;
      ++*nints;
    } else if (kind == 'D') {
      // Reals come in runs (coordinates, components): a run's position and count stay in registers.
      // (No field read changes the text or its length.)
      const int len = r.len;
      int at = r.parse, n = *nreals;
      bool ok;
      do {
        ok = n < ABAQUS_MAX_WORDS && parse_real_field<Wide>(r.text, len, &at, &reals[n]);
        if (!ok) break;
        ++n;
      } while (at < len && r.text[at] == 'D');
      r.parse = at;
      *nreals = n;
      if (!ok) return -1;
    } else if (kind == 'A') {
      if (*ntexts >= ABAQUS_MAX_WORDS || r.parse + 1 + TEXT_CHARS > r.len) return -1;
      memcpy(texts[*ntexts], r.text + r.parse + 1, TEXT_CHARS);
      texts[*ntexts][TEXT_CHARS] = '\0';
      ++*ntexts;
      r.parse += 1 + TEXT_CHARS;
    } else {
      return -1;
    }
  }
  keep_shape<Wide>(r, parse);
  return 1;
}

// Whole runs of words in plain loops the compiler vectorises; the byte order is chosen once.
[[gnu::always_inline]] inline void take_ints(int first, int last, int* n, int32_t* ints, bool swap = SwapBytes) {
  if (last < first) return;
  const int count = last - first + 1;
  const unsigned char* w = Rec_words + first * WORD;
  uint32_t* out = reinterpret_cast<uint32_t*>(ints + *n);
  if (swap) {
    for (int k = 0; k < count; ++k) {
      uint32_t u;
      memcpy(&u, w + k * WORD, 4);
      out[k] = __builtin_bswap32(u);
    }
  } else {
    for (int k = 0; k < count; ++k) memcpy(out + k, w + k * WORD, 4);
  }
  *n += count;
}
// count words from w as reals; Swap: the file's byte order is not the host's.
template <bool Swap>
[[gnu::always_inline]] inline void words_in_order(const unsigned char* w, int count, double* out) {
  // Most records are short (a label and up to six components): those take no loop and no call.
  switch (count) {
    case 6: out[5] = byteword_real(w + 5 * WORD, Swap); [[fallthrough]];
    case 5: out[4] = byteword_real(w + 4 * WORD, Swap); [[fallthrough]];
    case 4: out[3] = byteword_real(w + 3 * WORD, Swap); [[fallthrough]];
    case 3: out[2] = byteword_real(w + 2 * WORD, Swap); [[fallthrough]];
    case 2: out[1] = byteword_real(w + WORD, Swap); [[fallthrough]];
    case 1: out[0] = byteword_real(w, Swap); [[fallthrough]];
    case 0: return;
    default: break;
  }
  if (!Swap) {
    if (count > 0) memcpy(out, w, static_cast<size_t>(count) * WORD);
    return;
  }
  for (int k = 0; k < count; ++k) out[k] = byteword_real(w + k * WORD, true);
}
[[gnu::always_inline]] inline void words_as_reals(const unsigned char* w, int count, double* out, bool swap) {
  if (swap) words_in_order<true>(w, count, out);
  else words_in_order<false>(w, count, out);
}
[[gnu::always_inline]] inline void take_reals(int first, int last, int* n, double* reals, bool swap = SwapBytes) {
  if (last < first) return;
  const int count = last - first + 1;
  words_as_reals(Rec_words + first * WORD, count, reals + *n, swap);
  *n += count;
}
void take_texts(int first, int last, int* n, char (*texts)[ABAQUS_TEXT_LEN]) {
  for (int w = first; w <= last; ++w) {
    memcpy(texts[*n], Rec_words + w * WORD, TEXT_CHARS);
    texts[(*n)++][TEXT_CHARS] = '\0';
  }
}

[[gnu::always_inline]] inline void decode_fields(int* ni, int* nr, int* nt, int32_t* ints, double* reals,
                                                 char (*texts)[ABAQUS_TEXT_LEN]) {
  const int n = Abaqus_rec_nwords;
  switch (Abaqus_rec_key) {
    case 1:
      take_ints(0, 3, ni, ints);
      take_texts(4, 4, nt, texts);
      take_ints(5, 8, ni, ints);
      break;
    case 2: case 11: case 12: case 18: case 21: case 22: case 23: case 24: case 25: case 27: case 89: case 401:
    case 1511: case 2000: case 2001:
      take_reals(0, n - 1, nr, reals);
      break;
    case 101: case 104: case 201: case 1901:
      take_ints(0, n >= 1 ? 0 : -1, ni, ints);
      take_reals(1, n - 1, nr, reals);
      break;
    case 1501: case 1933:
      take_texts(0, n >= 1 ? 0 : -1, nt, texts);
      take_ints(1, n - 1, ni, ints);
      break;
    case 1502: case 1504: case 1934: case 1980:
      take_ints(0, n - 1, ni, ints);
      break;
    case 1900:
      take_ints(0, n >= 1 ? 0 : -1, ni, ints);
      take_texts(1, n >= 2 ? 1 : 0, nt, texts);
      take_ints(2, n - 1, ni, ints);
      break;
    case 1921:
      take_texts(0, 3, nt, texts);
      take_ints(4, 5, ni, ints);
      take_reals(6, 6, nr, reals);
      break;
    case 1922:
      take_texts(0, 9, nt, texts);
      break;
    default:
      break;
  }
}

// Counts kept in locals: the lists may not be told apart from them by the compiler.
[[gnu::noinline]] void decode_binary(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                                     char (*texts)[ABAQUS_TEXT_LEN]) {
  *nints = *nreals = *ntexts = 0;
  int counts[3] = {0, 0, 0};
  int* ni = &counts[0];
  int* nr = &counts[1];
  int* nt = &counts[2];
  decode_fields(ni, nr, nt, ints, reals, texts);
  *nints = counts[0];
  *nreals = counts[1];
  *ntexts = counts[2];
}

// Records come in long runs of one key: the layout of the last key is kept.
int Layout_key = 0;
Layout Layout_kept = Layout::OTHER;

[[gnu::always_inline]] inline Layout record_layout(int key) {
  if (key != Layout_key) {
    Layout_key = key;
    Layout_kept = layout_of(key);
  }
  return Layout_kept;
}

// The counts go out first: the list pointers are then the only values the loops keep. An integer
// and reals, the commonest layout (nodes and most results), is tested first.
[[gnu::always_inline]] inline int decode_by_layout(Layout layout, int n, int* nints, int* nreals, int* ntexts,
                                                   int32_t* ints, double* reals) {
  const unsigned char* w = Rec_words;
  const bool swap = SwapBytes;
  *ntexts = 0;
  if (layout == Layout::INT_REALS) {
    *nints = 1;
    *nreals = n - 1;
    ints[0] = abaqus_word_int(w, swap);
    words_as_reals(w + WORD, n - 1, reals, swap);
  } else if (layout == Layout::REALS) {
    *nints = 0;
    *nreals = n;
    words_as_reals(w, n, reals, swap);
  } else if (layout == Layout::INTS) {
    *nints = n;
    *nreals = 0;
    for (int k = 0; k < n; ++k) ints[k] = abaqus_word_int(w + k * WORD, swap);
  }
  return 1;
}

// A run's records: the counts and every word at a fixed place, so that nothing is tested but
// the byte order, which may have been changed since the run's header was read.
template <Layout L, int N, bool Swap>
int decode_shape(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals, char (*)[ABAQUS_TEXT_LEN]) {
  if ((SwapBytes != 0) != Swap) [[unlikely]]
    return decode_by_layout(L, N, nints, nreals, ntexts, ints, reals);
  const unsigned char* w = Rec_words;
  *ntexts = 0;
  if constexpr (L == Layout::INT_REALS) {
    *nints = 1;
    *nreals = N - 1;
    ints[0] = abaqus_word_int(w, Swap);
    words_in_order<Swap>(w + WORD, N - 1, reals);
  } else if constexpr (L == Layout::REALS) {
    *nints = 0;
    *nreals = N;
    words_in_order<Swap>(w, N, reals);
  } else {
    *nints = N;
    *nreals = 0;
    for (int k = 0; k < N; ++k) ints[k] = abaqus_word_int(w + k * WORD, Swap);
  }
  return 1;
}

// Any other word count.
int decode_run(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals, char (*)[ABAQUS_TEXT_LEN]) {
  return decode_by_layout(Run_layout, Run.nwords, nints, nreals, ntexts, ints, reals);
}

constexpr int SHAPE_WORDS = 7;  // word counts with a decode of their own: a label and six components

template <Layout L, bool Swap, int... K>
constexpr std::array<RunDecode, sizeof...(K)> shape_row(std::integer_sequence<int, K...>) {
  return {&decode_shape<L, K + 1, Swap>...};
}
template <Layout L>
constexpr std::array<std::array<RunDecode, SHAPE_WORDS>, 2> SHAPES = {
    shape_row<L, false>(std::make_integer_sequence<int, SHAPE_WORDS>()),
    shape_row<L, true>(std::make_integer_sequence<int, SHAPE_WORDS>())};

#if WIDE_SWAP_BUILT
// Two reals at a time byte-reversed by one shuffle, where the processor has it (the caller has
// checked that it does).
[[gnu::always_inline]] inline __m128i reversed_pair_wide(__m128i v) {
  __asm__("pshufb %1, %0" : "+x"(v) : "xm"(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)));
  return v;
}
template <int N>
[[gnu::always_inline]] inline void reversed_reals_wide(const unsigned char* w, double* out) {
  for (int k = 0; k + 2 <= N; k += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     reversed_pair_wide(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * WORD))));
  if constexpr (N % 2 != 0) out[N - 1] = byteword_real(w + (N - 1) * WORD, true);
}
// decode_shape for a run in the other byte order, its reals by the wide shuffle.
template <Layout L, int N>
int decode_shape_wide(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals, char (*)[ABAQUS_TEXT_LEN]) {
  if (SwapBytes == 0) [[unlikely]]
    return decode_by_layout(L, N, nints, nreals, ntexts, ints, reals);
  const unsigned char* w = Rec_words;
  *ntexts = 0;
  if constexpr (L == Layout::INT_REALS) {
    *nints = 1;
    *nreals = N - 1;
    ints[0] = abaqus_word_int(w, true);
    reversed_reals_wide<N - 1>(w + WORD, reals);
  } else {
    *nints = 0;
    *nreals = N;
    reversed_reals_wide<N>(w, reals);
  }
  return 1;
}
template <Layout L, int... K>
constexpr std::array<RunDecode, sizeof...(K)> wide_row(std::integer_sequence<int, K...>) {
  return {&decode_shape_wide<L, K + 1>...};
}
template <Layout L>
constexpr std::array<RunDecode, SHAPE_WORDS> WIDE_SHAPES = wide_row<L>(std::make_integer_sequence<int, SHAPE_WORDS>());
#endif

RunDecode run_decode_of(Layout layout, int n, bool swap) {
  if (n < 1 || n > SHAPE_WORDS) return &decode_run;
#if WIDE_SWAP_BUILT
  if (swap && Wide_digits) {
    if (layout == Layout::INT_REALS) return WIDE_SHAPES<Layout::INT_REALS>[n - 1];
    if (layout == Layout::REALS) return WIDE_SHAPES<Layout::REALS>[n - 1];
  }
#endif
  switch (layout) {
    case Layout::INT_REALS: return SHAPES<Layout::INT_REALS>[swap][n - 1];
    case Layout::REALS: return SHAPES<Layout::REALS>[swap][n - 1];
    case Layout::INTS: return SHAPES<Layout::INTS>[swap][n - 1];
    default: return &decode_run;
  }
}

RunDecode Ascii_decode = &decode_ascii<false>;

[[gnu::noinline]] int decode_general(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                                     char (*texts)[ABAQUS_TEXT_LEN]) {
  if (Abaqus_form != ABAQUS_BINARY) return Ascii_decode(nints, nreals, ntexts, ints, reals, texts);
  const Layout layout = Abaqus_rec_nwords > 0 ? record_layout(Abaqus_rec_key) : Layout::OTHER;
  if (layout != Layout::OTHER) return decode_by_layout(layout, Abaqus_rec_nwords, nints, nreals, ntexts, ints, reals);
  decode_binary(nints, nreals, ntexts, ints, reals, texts);
  return 1;
}

}  // namespace

bool abaqus_wide_digits(bool wanted) {
  Wide_digits = wanted && WIDE_BUILT && wide_on_this_machine();
  Ascii_decode = Wide_digits ? &decode_ascii<true> : &decode_ascii<false>;
  Shape.len = 0;  // (its decode reads the digits one way)
  Shape_decode = nullptr;
  return Wide_digits;
}

namespace {
[[maybe_unused]] const bool Wide_at_start = abaqus_wide_digits(true);
}  // namespace

bool abaqus_int_digits(const char* e, int width, int32_t* value) {
  // The eight characters before e, those before the field read as "0"; one word test and convert.
  uint64_t v = load_le8(e - 8);
  if (width < 8) {
    const uint64_t before = (uint64_t{1} << (8 * (8 - width))) - 1;
    v = (v & ~before) | (ALL_BYTES('0') & before);
  }
  uint64_t x;
  if (!eight_digits_word(v, &x)) return false;
  *value = static_cast<int32_t>(x);
  return true;
}

bool abaqus_int_text(const char* b, const char* e, int32_t* value) {
  return quick_int(b, e, value) || abaqus_int_text_general(b, e, value);
}

bool abaqus_int_text_general(const char* b, const char* e, int32_t* value) {
  while (b < e && *b == ' ') ++b;
  if (b < e && *b == '+') ++b;
  auto vr = std::from_chars(b, e, *value);
  return vr.ec == std::errc() && vr.ptr == e;
}

bool abaqus_real_text(const char* f, double* value) {
  if (Wide_digits ? written_real<true>(f, value) : written_real<false>(f, value)) return true;
  const char* b = f;
  const char* e = f + REAL_CHARS;
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  if (b < e && *b == '+') ++b;
  return quick_real(b, e, value) || abaqus_real_text_general(f, value);
}

bool abaqus_real_text_general(const char* text, double* value) {
  char f[REAL_CHARS + 1];
  memcpy(f, text, REAL_CHARS);
  f[REAL_CHARS] = '\0';
  char* d = strchr(f, 'D');
  if (d) *d = 'E';
  const char* b = f;
  const char* e = f + REAL_CHARS;
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  if (b < e && *b == '+') ++b;
  auto vr = std::from_chars(b, e, *value);
  return vr.ec == std::errc() && vr.ptr == e;
}

int open_abaqus_file(const char* path) {
  close_abaqus_file();
  FILE* f = fopen(path, "rb");
  if (!f) return 2;
  open_abaqus_stream(f);
  return 0;
}

void open_abaqus_stream(FILE* file) {
  close_abaqus_file();
  Abaqus_file = file;
  // Blocks are read a few bytes at a time; a large stream buffer keeps that off the system calls.
  setvbuf(Abaqus_file, Abaqus_stream_buf, _IOFBF, sizeof Abaqus_stream_buf);
  int c = fgetc(Abaqus_file);
  if (c == '*') {
    Abaqus_form = ABAQUS_ASCII;
    printf("==> ASCII format\n");
  } else {
    Abaqus_form = ABAQUS_BINARY;
    printf("==> BINARY format\n");
  }
  rewind_abaqus_file();
}

void close_abaqus_file() {
  if (Abaqus_file) fclose(Abaqus_file);
  Abaqus_file = nullptr;
  Abaqus_buf_loaded = 0;
  set_quick_block(nullptr);
  io_reset();
}

void rewind_abaqus_file() {
  if (Abaqus_file) rewind(Abaqus_file);
  io_reset();
  Abaqus_buf_loaded = 0;
  set_quick_block(nullptr);
  Abaqus_buf_pos = 0;
  Abaqus_buf_start = 0;
  Abaqus_seek_pending = 0;
}

namespace {

// The state after a block is read whole: its bytes left from the pending seek on.
int block_taken() {
  Abaqus_buf_pos = Abaqus_seek_pending;
  Abaqus_seek_pending = 0;
  Abaqus_buf_loaded = 1;
  return ABAQUS_BLOCK_BYTES - Abaqus_buf_pos;
}

// Out of line: a block still in use is told without saving registers. Quick_block stays null;
// the record read that calls it sets it once at its end.
[[gnu::noinline]] int read_next_block() {
  Abaqus_buf_loaded = 0;
  set_quick_block(nullptr);
  Abaqus_buf_start = abaqus_data_offset(io_tell());
  io_want(ABAQUS_BLOCK_FILE_BYTES);
  if (io_avail() >= static_cast<size_t>(ABAQUS_BLOCK_FILE_BYTES) && word_int(Io_buf + Io_at) == ABAQUS_BLOCK_BYTES) {
    // A whole block with both markers where it lies: the markers need no copies.
    const unsigned char* at = Io_buf + Io_at;
    Abaqus_block = at + MARKER;
    Io_at += static_cast<size_t>(ABAQUS_BLOCK_FILE_BYTES);
    if (word_int(at + MARKER + ABAQUS_BLOCK_BYTES) != ABAQUS_BLOCK_BYTES) return ABAQUS_MALFORMED;
    return block_taken();
  }
  int32_t lead = 0, trail = 0;
  int rc = read_marker(&lead);
  if (rc) return rc;
  if (lead < 0 || lead > ABAQUS_BLOCK_BYTES) return ABAQUS_MALFORMED;
  if (lead == ABAQUS_BLOCK_BYTES && io_avail() >= static_cast<size_t>(lead)) {
    Abaqus_block = Io_buf + Io_at;
    Io_at += static_cast<size_t>(lead);
  } else {
    // A short block is taken as full: the rest reads as zeros, never as an earlier block's bytes.
    Abaqus_block = Abaqus_block_copy;
    memset(Abaqus_block_copy + lead, 0, static_cast<size_t>(ABAQUS_BLOCK_BYTES - lead));
    if ((rc = io_read(Abaqus_block_copy, static_cast<size_t>(lead))) != 0) return rc;
  }
  if ((rc = read_marker(&trail)) != 0) return rc;
  if (trail != lead) return ABAQUS_MALFORMED;
  return block_taken();
}

}  // namespace

int read_abaqus_block() {
  if (block_in_use()) return ABAQUS_BLOCK_BYTES - Abaqus_buf_pos;
  const int rc = read_next_block();
  refresh_quick_block();
  return rc;
}

void fill_abaqus_window() {
  set_quick_block(nullptr);
  if (!Abaqus_buf_loaded) {
    Abaqus_buf_start = ftello(Abaqus_file);
    size_t got = fread(Abaqus_window, 1, ABAQUS_WINDOW, Abaqus_file);
    memset(Abaqus_window + got, 0, ABAQUS_WINDOW - got);
    Window_end = ABAQUS_WINDOW;
    Run_chunk = RUN_CHUNK_MIN;
    Abaqus_buf_pos = 0;
    Abaqus_buf_loaded = 1;
    return;
  }
  if (Window_end - Abaqus_buf_pos > ABAQUS_REFILL_AT) return;
  int from = Abaqus_buf_pos - ABAQUS_KEEP_BEHIND;
  int keep = Window_end - from;
  memmove(Abaqus_window, Abaqus_window + from, static_cast<size_t>(keep));
  const size_t want = static_cast<size_t>(Run_chunk);
  const size_t got = fread(Abaqus_window + keep, 1, want, Abaqus_file);
  if (got == want) {
    Window_end = keep + Run_chunk;
    Run_chunk = std::min(2 * Run_chunk, RUN_CHUNK_MAX);
  } else {
    memset(Abaqus_window + keep + got, 0, ZERO_TAIL);
    Window_end = keep + static_cast<int>(got) + ZERO_TAIL;
  }
  Abaqus_buf_start += from;
  Abaqus_buf_pos = ABAQUS_KEEP_BEHIND;
}

namespace {

[[gnu::noinline]] int next_record_in_full(int* key, int64_t* position) {
  *key = -1;
  *position = -1;
  if (!Abaqus_file) return ABAQUS_EOF;
  if (Abaqus_form != ABAQUS_BINARY) return next_ascii_record(key, position);
  const int rc = next_binary_record(key, position);
  refresh_quick_block();
  return rc;
}

}  // namespace

const unsigned char* abaqus_next_in_block(int key, int min_words) {
  int32_t k;
  int n;
  if (Abaqus_form != ABAQUS_BINARY || !Abaqus_file || !record_in_block(&k, &n) || k != key || n < min_words)
    return nullptr;
  drop_run();
  return take_in_block(k, n);
}

int abaqus_run_span(int key, int min_words, int max, const unsigned char** first, int* stride) {
  // One abaqus_next_in_block per record, with the reader state held in locals along the run.
  if (Abaqus_form != ABAQUS_BINARY || !Abaqus_file || Abaqus_buf_loaded != 1 || Abaqus_seek_pending > 0 ||
      Abaqus_last_key == ABAQUS_END_INCREMENT)
    return 0;
  if (key == ABAQUS_END_INCREMENT) max = std::min(max, 1);   // the block ends after it
  const bool swap = SwapBytes;
  const unsigned char* const block = Abaqus_block;
  int pos = Abaqus_buf_pos, taken = 0, n = 0;
  // A run holds records of one length, so that each step is known before its record is read.
  if (max > 0 && pos >= 0 && pos + 2 * WORD <= ABAQUS_BLOCK_BYTES) {
    const unsigned char* at = block + pos;
    const int32_t length = abaqus_word_int(at, swap);
    // (compared before subtracting: a length near the int limits must not overflow)
    if (length >= min_words + 2 && length <= ABAQUS_MAX_WORDS + 2 &&
        pos + 2 * WORD + (length - 2) * WORD <= ABAQUS_BLOCK_BYTES && abaqus_word_int(at + WORD, swap) == key &&
        !(length - 2 < 10 && decoded_words(key, length - 2) > length - 2)) {
      n = length - 2;
      const int step = 2 * WORD + n * WORD;
      *first = at + 2 * WORD;
      *stride = step;
      taken = 1;
      pos += step;
      // The records after it of the same length and key that lie whole in the block.
      const int more = std::min(max - 1, (ABAQUS_BLOCK_BYTES - pos) / step);
      const uint32_t raw_length = raw_int(at), raw_key = raw_int(at + WORD);
      // Two records a step while both have the run's header words; the rest one at a time.
      int j = 0;
      for (; j + 2 <= more; j += 2, pos += 2 * step) {
        const unsigned char* h = block + pos;
        if (((raw_int(h) ^ raw_length) | (raw_int(h + WORD) ^ raw_key) | (raw_int(h + step) ^ raw_length) |
             (raw_int(h + step + WORD) ^ raw_key)) != 0)
          break;
        taken += 2;
      }
      for (; j < more; ++j, pos += step) {
        const unsigned char* h = block + pos;
        if (raw_int(h) != raw_length || raw_int(h + WORD) != raw_key) break;
        ++taken;
      }
    }
  }
  if (taken > 0) {
    drop_run();
    Abaqus_rec_nwords = n;
    Abaqus_rec_key = key;
    Abaqus_last_key = key;
    if (key == ABAQUS_END_INCREMENT) set_quick_block(nullptr);
    Rec_words = *first + static_cast<ptrdiff_t>(taken - 1) * *stride;
    Abaqus_buf_pos = pos;
  }
  return taken;
}

int abaqus_run_in_block(int key, int min_words, const unsigned char** words, int max) {
  const unsigned char* first = nullptr;
  int stride = 0;
  const int taken = abaqus_run_span(key, min_words, max, &first, &stride);
  for (int j = 0; j < taken; ++j) words[j] = first + static_cast<ptrdiff_t>(j) * stride;
  return taken;
}

namespace {

// A run that has reached its block's end: the record read in full (across the end, or from the
// next block) goes on with the run when it has the run's key, length and byte order, so the
// records after it in the new block need no new run. Its decode is the run's for the same reason.
[[gnu::noinline]] int next_record_past_run(int* key, int64_t* position) {
  const Layout layout = Run_layout;
  const RunDecode decode = Run_decode;
  const int rc = next_record_in_full(key, position);
  if (rc == 1 && Quick_block && Abaqus_rec_key == Run.key && Abaqus_rec_nwords == Run.nwords &&
      SwapBytes == Run.swap) {
    Run.end = static_cast<unsigned>(ABAQUS_BLOCK_BYTES - Run.stride + 1);
    Run.words = Abaqus_block + 2 * WORD;
    Run.start = Abaqus_buf_start;
    Run_layout = layout;
    Run_decode = decode;
  }
  return rc;
}

// Out of line, so that a record of a run is read without saving registers.
[[gnu::noinline]] int next_record_after_run(int* key, int64_t* position) {
  const bool in_run = Run.end != 0;
  if (quick_binary_record(key, position)) return 1;
  return in_run ? next_record_past_run(key, position) : next_record_in_full(key, position);
}

}  // namespace

int next_abaqus_record(int* key, int64_t* position) {
  if (run_record(key, position)) [[likely]]
    return 1;
  if (!Quick_block) return next_record_in_full(key, position);  // (ASCII, a block to read)
  return next_record_after_run(key, position);
}

int get_abaqus_record_data(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                           char (*texts)[ABAQUS_TEXT_LEN]) {
  // A record of a run: straight to the decode made for its shape.
  if (Run_decode) return Run_decode(nints, nreals, ntexts, ints, reals, texts);
  if (Abaqus_form != ABAQUS_BINARY) return Ascii_decode(nints, nreals, ntexts, ints, reals, texts);
  if (Abaqus_rec_nwords > 0 && Abaqus_rec_key == Layout_key &&
      Layout_kept != Layout::OTHER)
    return decode_by_layout(Layout_kept, Abaqus_rec_nwords, nints, nreals, ntexts, ints, reals);
  return decode_general(nints, nreals, ntexts, ints, reals, texts);
}

int seek_abaqus_record(FILE* file, int64_t position, int origin, int form) {
  Abaqus_buf_loaded = 0;
  set_quick_block(nullptr);
  // The first ASCII record stands at 1, so "three before its position" lies before the file.
  if (form == ABAQUS_ASCII && origin == SEEK_SET && position < 0) position = 0;
  if (form != ABAQUS_ASCII && position != 0) {
    Abaqus_seek_pending = static_cast<int>(position % ABAQUS_BLOCK_BYTES);
    position = (position / ABAQUS_BLOCK_BYTES) * ABAQUS_BLOCK_FILE_BYTES;
  }
  // A relative seek counts from where reading stands, not from the end of the read-ahead.
  if (file == Abaqus_file && origin == SEEK_CUR && Abaqus_form == ABAQUS_BINARY) {
    position += io_tell();
    origin = SEEK_SET;
  }
  const int rc = fseeko(file, position, origin);
  if (rc == 0 && file == Abaqus_file) io_reset();
  return rc;
}

int64_t abaqus_data_offset(int64_t a) {
  int64_t q = a / ABAQUS_BLOCK_FILE_BYTES, r = a % ABAQUS_BLOCK_FILE_BYTES;
  if (r < MARKER) return q * ABAQUS_BLOCK_BYTES;
  if (r > ABAQUS_BLOCK_BYTES + MARKER) return q * ABAQUS_BLOCK_BYTES + ABAQUS_BLOCK_BYTES;
  return q * ABAQUS_BLOCK_BYTES + (r - MARKER);
}

int64_t abaqus_file_offset(int64_t d) {
  int64_t q = d / ABAQUS_BLOCK_BYTES, r = d % ABAQUS_BLOCK_BYTES;
  return r == 0 ? q * ABAQUS_BLOCK_FILE_BYTES : q * ABAQUS_BLOCK_FILE_BYTES + MARKER + r;
}

namespace {

struct TypePrefixes {
  int code;
  const char* const* prefixes;
  int count;
};

const char* const Bar2_prefixes[] = {
    "AC1D2", "ASI2",  "B21",     "B23",   "B31",    "B33",   "B34",    "C1D2",    "DC1D2",  "DCC1D2",
    "DCCAX2", "DINTER2", "DRAG2D", "ELBOW31", "F2D2", "FAX2", "FLINK", "GAPUNI", "GK2D2", "GK3D2",
    "GKAX2", "INTER2", "ISL21", "ISL31", "MAX1", "MGAX1", "PIPE21", "PIPE31", "R2D2", "RAX2",
    "RB2D2", "RB3D2", "SAX1", "SPRING", "T2D2", "T3D2", "USI2SOR"};
const char* const Bar3_prefixes[] = {"AC1D3", "ASI3",    "B22",    "B32",   "C1D3",  "DC1D3", "DINTER3", "ELBOW32",
                                     "INTER3", "ISL22", "ISL32", "LS3S", "PIPE22", "PIPE32", "T2D3", "T3D3"};
const char* const Tria3_prefixes[] = {"CAX3", "CGAX3", "CPE3", "CPS3", "CGPE5", "DC2D3", "DCAX3", "DS3",   "DSAX2",
                                      "F3D3", "IRS3", "M3D3", "R3D3", "RIGID3", "S3",  "SAX2",  "STRI3", "USI3"};
const char* const Tria6_prefixes[] = {"CAX6", "CGAX6", "CPE6", "CPS6", "CGPE8", "DC2D6", "DCAX6", "M3D6", "STRI6"};
const char* const Quad4_prefixes[] = {"AC2D4", "ACAX4",  "ASI4", "CAX4", "CAXA4", "CGAX4", "CGPE6", "CPE4",
                                      "CPS4",  "DC2D4",  "DCAX4", "DCC2D4", "DCCAX4", "DS4", "F3D4", "IRS4",
                                      "M2D4",  "M3D4",   "R3D4", "S4",  "RIGID4", "USI4"};
const char* const Quad8_prefixes[] = {"AX2D8", "ACAX8", "ASI8", "CAX8", "CAXA8", "CGAX8", "CGPE10", "CPE8",
                                      "CPS8",  "DC2D8", "DCAX8", "DS8", "M3D8", "S8R", "M3D9", "S9R"};
const char* const Tetra4_prefixes[] = {"C3D4", "DC3D4"};
const char* const Tetra10_prefixes[] = {"C3D10", "DC3D10"};
const char* const Penta6_prefixes[] = {"C3D6", "DC3D6"};
const char* const Penta15_prefixes[] = {"C3D15", "DC3D15"};
const char* const Hexa8_prefixes[] = {"AC3D8", "C3D8", "DC3D8", "DCC3D8"};
const char* const Hexa20_prefixes[] = {"AC3D20", "C3D20", "DC3D20", "C3D27"};
const char* const Point_prefixes[] = {"MASS"};

#define TYPE_ROW(code, list) {code, list, static_cast<int>(sizeof list / sizeof list[0])}
// Tried in this order, first match wins ("ASI3" is a bar3 before the triangles see it).
const TypePrefixes Abaqus_types[] = {
    TYPE_ROW(1, Bar2_prefixes),    TYPE_ROW(2, Bar3_prefixes),    TYPE_ROW(3, Tria3_prefixes),
    TYPE_ROW(4, Tria6_prefixes),   TYPE_ROW(5, Quad4_prefixes),   TYPE_ROW(6, Quad8_prefixes),
    TYPE_ROW(7, Tetra4_prefixes),  TYPE_ROW(8, Tetra10_prefixes), TYPE_ROW(11, Penta6_prefixes),
    TYPE_ROW(12, Penta15_prefixes), TYPE_ROW(13, Hexa8_prefixes), TYPE_ROW(14, Hexa20_prefixes),
    TYPE_ROW(0, Point_prefixes)};
#undef TYPE_ROW

constexpr const char* SIX_CHAR_PREFIX = "USI2SOR";   // compared on its first six characters
constexpr size_t SIX_CHARS = 6;

}  // namespace

namespace {

int lookup_element_type(const char* name) {
  for (const TypePrefixes& row : Abaqus_types) {
    for (int k = 0; k < row.count; ++k) {
      const char* prefix = row.prefixes[k];
      size_t len = strcmp(prefix, SIX_CHAR_PREFIX) == 0 ? SIX_CHARS : strlen(prefix);
      if (strncmp(name, prefix, len) == 0) return row.code;
    }
  }
  return -1;
}

}  // namespace

namespace {

// strncmp over the 8 characters of a type text, equal or not, without the call.
inline bool same_type_name(const char* a, const char* b) {
  for (int k = 0; k < ABAQUS_TEXT_LEN - 1; ++k) {
    if (a[k] != b[k]) return false;
    if (a[k] == '\0') return true;
  }
  return true;
}

}  // namespace

int abaqus_element_type(int element_id, const char* name) {
  // Elements come in long runs of one type name: the previous name answers most lookups.
  thread_local char last_name[ABAQUS_TEXT_LEN] = {};
  thread_local int last_code = -1;
  thread_local bool have_last = false;
  int code;
  if (have_last && same_type_name(name, last_name)) {
    code = last_code;
  } else {
    code = lookup_element_type(name);
    const size_t n = strnlen(name, ABAQUS_TEXT_LEN - 1);
    memcpy(last_name, name, n);
    last_name[n] = '\0';
    last_code = code;
    have_last = true;
  }
  if (code < 0) fprintf(stderr, "Unsupported element %d type is %s \n", element_id, name);
  return code;
}

// ======================================================================================
// Model reading
// ======================================================================================


char Abaqus_fil_path[FILENAME_BUF] = {};
float Abaqus_version = 5.6f;
char Abaqus_dat_name[FILENAME_BUF] = {};
char Abaqus_dat_path[FILENAME_BUF] = {};
FILE* Abaqus_dat_file = nullptr;
int Abaqus_use_sets = 0;
int Abaqus_max_elemid = 0;
int Abaqus_num_sets = 0;
char Abaqus_set_names[ABAQUS_MAX_SETS][ABAQUS_SET_NAME_LEN] = {};
int Abaqus_set_count[ABAQUS_MAX_SETS] = {};
int Abaqus_set_size[ABAQUS_MAX_SETS] = {};

namespace {

constexpr const char* FN_READ = "read_abaqus";
constexpr int KEY_ELEMENT = 1900;
constexpr int KEY_NODE = 1901;
constexpr int KEY_RELEASE = 1921;
constexpr int KEY_HEADING = 1922;
constexpr int KEY_SET = 1933;
constexpr int KEY_SET_MORE = 1934;
constexpr int KEY_SURFACE = 1501;
constexpr int KEY_FACET = 1502;
constexpr int KEY_INCREMENT = 2000;
constexpr int LAST_SET_READ = ABAQUS_MAX_SETS - 2;   // the table stops after 4999 sets
constexpr int DAT_FIELDS = 12;
constexpr int DAT_FIELD_WIDTH = 8;
constexpr int DAT_FIRST_FIELD = 28;                 // 0-based column of the first member field
constexpr int DAT_NAME_COL = 9;
constexpr int DAT_NAME_WIDTH = 10;
constexpr int DAT_PAGE_HEAD = 5;                    // heading lines after a page's first line
constexpr int HEADING_TEXTS = 10;
constexpr int64_t MIN_RECORD_BYTES = 16;          // a node or element record is never shorter
constexpr size_t CONN_RESERVE_PER_ELEMENT = 8;    // hexas and quads; other models grow the list
// Items a pool thread takes at least in the build's parallel loops.
constexpr int64_t FILL_MIN_PER_THREAD = 1 << 15;
constexpr float VERSION_MIN = 5.3f;
constexpr float VERSION_MAX = 5.6f;
constexpr const char* SURFACE_TYPE_NAME = "Surface facets";
constexpr const char* ALL_ELEMENTS = "All_Elements";

std::vector<int32_t> Set_members[ABAQUS_MAX_SETS];

AbaqusDecode Rec;

// The next record to act on: 1 with a key; 0 at the end of the passes (the last ASCII record,
// which comes with the end of the file, is still given, once).
// A pass that must meet its end record reports running out of records.
struct RecordReader {
  bool report = true;
  bool ended = false;
  int next(int* key) {
    if (ended) return 0;
    int64_t pos = 0;
    int rc = next_abaqus_record(key, &pos);
    if (rc == 1) return 1;
    ended = true;
    if (report) fputs("ERROR reading the file!\n", stderr);
    return rc == ABAQUS_EOF && *key >= 0 && Abaqus_form == ABAQUS_ASCII ? 1 : 0;
  }
};

void reset_pass() {
  rewind_abaqus_file();
}

std::string trimmed(const char* s, size_t n) {
  std::string t(s, strnlen(s, n));
  size_t b = t.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = t.find_last_not_of(' ');
  return t.substr(b, e - b + 1);
}

void clean_name(const std::string& in, char out[ABAQUS_SET_NAME_LEN]) {
  char buf[ABAQUS_DAT_LINE + 1] = {};
  snprintf(buf, sizeof buf, "%s", in.c_str());
  replace_illegal(buf);
  snprintf(out, ABAQUS_SET_NAME_LEN, "%s", buf);
}

// An element record's type and node ids, when the record decodes, its type is taken and it holds
// as many node ids as the type has.
bool kept_element(int* type, int* id, bool* refused = nullptr) {
  if (!Rec.run() || Rec.ni < 1 || Rec.nt < 1) return false;
  *id = Rec.ints[0];
  int t = abaqus_element_type(*id, Rec.texts[0]);
  if (refused) *refused = t < 0;
  if (t < 0 || Rec.ni - 1 < Conmany[t]) return false;
  *type = t;
  return true;
}

int new_set(const std::string& name) {
  int s = Abaqus_num_sets;
  clean_name(name, Abaqus_set_names[s]);
  Set_members[s].clear();
  Abaqus_set_count[s] = 0;
  Abaqus_set_size[s] = 0;
  return s;
}

void add_member(int s, int32_t id) {
  Set_members[s].push_back(id);
  Abaqus_set_count[s] = static_cast<int>(Set_members[s].size());
  if (Abaqus_set_count[s] > Abaqus_set_size[s]) Abaqus_set_size[s] = Abaqus_set_count[s];
}

// ---- printed output file ----

enum class DatLine { Ok, End };

bool dat_raw_line(char* line) {
  if (!fgets(line, ABAQUS_DAT_LINE + 1, Abaqus_dat_file)) return false;
  return true;
}

bool empty_line(const char* l) { return l[0] == '\n' || (l[0] == '\r' && l[1] == '\n'); }

// The next line of the listing: empty lines and page headings passed over; false at the end.
bool dat_next(char* line) {
  for (;;) {
    if (!dat_raw_line(line)) return false;
    if (empty_line(line)) continue;
    if (line[0] == '1') {
      for (int k = 0; k < DAT_PAGE_HEAD; ++k)
        if (!dat_raw_line(line)) return false;
      continue;
    }
    return true;
  }
}

bool listing_over(const char* line) {
  return strstr(line, "N O D E ") || strstr(line, "R E S T A R T") || Abaqus_num_sets > LAST_SET_READ;
}

// The 12 member fields of a line: appended until a value below 1; true when all 12 held members.
bool dat_members(const char* line, int s) {
  size_t len = strlen(line);
  for (int f = 0; f < DAT_FIELDS; ++f) {
    size_t at = static_cast<size_t>(DAT_FIRST_FIELD + f * DAT_FIELD_WIDTH);
    int v = 0;
    if (at < len) {
      const char* b = line + at;
      const char* e = line + std::min(len, at + DAT_FIELD_WIDTH);
      while (b < e && *b == ' ') ++b;
      std::from_chars(b, e, v);
    }
    if (v < 1) return false;
    add_member(s, v);
  }
  return true;
}

}  // namespace

const int32_t* abaqus_set_members(int s) {
  return s >= 0 && s < ABAQUS_MAX_SETS ? Set_members[s].data() : nullptr;
}

void clear_abaqus_sets() {
  for (int s = 0; s < ABAQUS_MAX_SETS; ++s) std::vector<int32_t>().swap(Set_members[s]);
  memset(Abaqus_set_names, 0, sizeof Abaqus_set_names);
  memset(Abaqus_set_count, 0, sizeof Abaqus_set_count);
  memset(Abaqus_set_size, 0, sizeof Abaqus_set_size);
  Abaqus_num_sets = 0;
}

int read_dat_element_sets() {
  char line[ABAQUS_DAT_LINE + 2];
  for (;;) {
    if (!dat_raw_line(line)) {
      fputs("\n-----------------------------------------\nNo element sets found in .dat file.\n"
            "Will place all elements in one part\n\n  Use the *PREPRINT,MODEL=YES option to\n"
            "  get element sets in the .dat file.\n-----------------------------------------\n\n",
            stderr);
      return 1;
    }
    if (strstr(line, "E L E M E N T   S E T S")) break;
  }
  bool held = false;
  for (;;) {
    if (!held && !dat_next(line)) return 2;
    held = false;
    if (listing_over(line)) return 0;
    size_t len = strlen(line);
    std::string name = len > DAT_NAME_COL ? std::string(line + DAT_NAME_COL, std::min<size_t>(DAT_NAME_WIDTH, len - DAT_NAME_COL)) : "";
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    char stripped[ABAQUS_DAT_LINE + 1];
    strip_pre_post_chars(name.c_str(), stripped, ' ');
    int s = new_set(stripped);
    Abaqus_set_size[s] = ABAQUS_SET_GROW;
    bool full = dat_members(line, s);
    while (full) {
      if (!dat_next(line)) return 2;
      if (strstr(line, "MEMBERS")) {
        held = true;
        break;
      }
      if (strstr(line, "N O D E ") || strstr(line, "R E S T A R T")) {
        ++Abaqus_num_sets;
        return 0;
      }
      if (Abaqus_set_count[s] + DAT_FIELDS >= Abaqus_set_size[s]) Abaqus_set_size[s] += ABAQUS_SET_GROW;
      full = dat_members(line, s);
    }
    ++Abaqus_num_sets;
  }
}

namespace {

// One record of the results file's set listing: 0 to go on, 1 at its end, 2 for a set record
// that does not decode.
int take_set_record(int key) {
  if (key == ABAQUS_END_INCREMENT) return 1;
  if (key == KEY_SET) {
    if (!Rec.run()) return 2;
    std::string name = Rec.nt > 0 ? trimmed(Rec.texts[0], ABAQUS_TEXT_LEN) : "";
    int s = new_set(name.empty() ? "no_descrip" : name);
    for (int k = 0; k < Rec.ni; ++k) add_member(s, Rec.ints[k]);
    ++Abaqus_num_sets;
  } else if (key == KEY_SET_MORE) {
    if (!Rec.run()) return 2;
    if (Abaqus_num_sets > 0)
      for (int k = 0; k < Rec.ni; ++k) add_member(Abaqus_num_sets - 1, Rec.ints[k]);
  }
  return 0;
}

// The set listing read alongside the counting pass: both take the same records from the file's
// start, the listing ending at the first end of increment, a full set table or a bad set record,
// with the answer read_fil_element_sets gives.
struct SetScan {
  bool done = false;
  int rc = 1;
  void finish(int step) {
    if (done) return;
    done = true;
    rc = step == 2 ? 2 : Abaqus_num_sets == 0 ? 1 : 0;
  }
  // Before each record is read, as the listing's own loop checks.
  bool wants_more() {
    if (!done && Abaqus_num_sets > LAST_SET_READ) finish(0);
    return !done;
  }
  void take(int key) {
    if (done) return;
    if (int step = take_set_record(key)) finish(step);
  }
};

// The listing of the last counting pass, for the model build that follows it.
struct ScannedSets {
  bool ready = false;
  int rc = 1;
};
ScannedSets Scanned_sets;

}  // namespace

int read_fil_element_sets() {
  RecordReader rr;
  rr.report = false;
  int key = -1;
  while (Abaqus_num_sets <= LAST_SET_READ && rr.next(&key)) {
    if (int step = take_set_record(key)) {
      if (step == 2) return 2;
      break;
    }
  }
  return Abaqus_num_sets == 0 ? 1 : 0;
}

struct ScratchNode {
  int32_t id;
  float xyz[3];
};
struct ScratchElem {
  int32_t id;
  int16_t type;
  int64_t first;   // its Conmany[type] entries in ModelScratch::conn
};

// What the model passes of both builders collect.
struct ModelScratch {
  std::vector<ScratchNode> nodes;
  std::vector<ScratchElem> elems;
  std::vector<int32_t> conn;        // node ids of the elements, then their global positions
  bool heading = false;
  bool overflow = false;   // more than the counting pass counted
  int32_t* nodes_of(const ScratchElem& e) { return conn.data() + e.first; }
  const int32_t* nodes_of(const ScratchElem& e) const { return conn.data() + e.first; }
};


// What the counting pass of a geometry read collects for the build: the node and element
// records as the build pass would take them, so that the build need not read the file again.
// Only the data are kept; the build replays what its pass does to the outputs.
struct CollectedModel {
  bool active = false;   // collecting in this counting pass
  bool done = false;     // the pass ended on its stop record (first 2000 or second 2001)
  bool failed = false;   // it ended on a failed read of a binary file (reported)
  bool surfaces = false; // a surface or facet record came (the per-set build reads those itself)
  bool saw_end = false;  // an end of increment came before the stop
  ModelScratch m;
  size_t nodes_at_end = 0, elems_at_end = 0, conn_at_end = 0;  // sizes at the first end of increment
  char first_name[DEFINED_TYPES][ABAQUS_TEXT_LEN] = {};        // type name of each type's first element
  bool named[DEFINED_TYPES] = {};
  struct Heading {
    int nt;
    char texts[HEADING_TEXTS][ABAQUS_TEXT_LEN];
    bool before_end;
  };
  std::vector<Heading> headings;
  struct Rejected {   // elements of a type not taken: their message is given again by the build
    int32_t id;
    char name[ABAQUS_TEXT_LEN];
    bool before_end;
  };
  std::vector<Rejected> rejected;
};
CollectedModel Collected;

namespace {

int count_model(int* nodes, int* elements, SetScan* scan);

}  // namespace

int count_abaqus_model(int* nodes, int* elements) { return count_model(nodes, elements, nullptr); }

namespace {

void collect_node(CollectedModel& c) {
  if (!Rec.run() || Rec.ni < 1 || Rec.nr < 3) return;
  c.m.nodes.push_back(ScratchNode{Rec.ints[0], {static_cast<float>(Rec.reals[0]), static_cast<float>(Rec.reals[1]),
                                                static_cast<float>(Rec.reals[2])}});
}

// Node records read in place (an id and three coordinates each), in one byte order.
template <bool Swap>
void take_node_run(const unsigned char* const* words, int n, ScratchNode* to) {
  for (int r = 0; r < n; ++r) {
    const unsigned char* w = words[r];
    to[r] = ScratchNode{abaqus_word_int(w, Swap),
                        {static_cast<float>(abaqus_word_real(w + 8, Swap)), static_cast<float>(abaqus_word_real(w + 16, Swap)),
                         static_cast<float>(abaqus_word_real(w + 24, Swap))}};
  }
}

// An element record, decoded: kept as the build takes it, or its rejection noted.
// name: the type text (8 characters and a NUL); nodes: its node ids.
void collect_element(CollectedModel& c, bool kept, bool refused, int type, int id, const char* name,
                     const int32_t* nodes) {
  if (!kept) {
    if (refused) {
      CollectedModel::Rejected r{id, {}, !c.saw_end};
      memcpy(r.name, name, ABAQUS_TEXT_LEN);
      c.rejected.push_back(r);
    }
    return;
  }
  ScratchElem e{};
  e.id = id;
  e.type = static_cast<int16_t>(type);
  e.first = static_cast<int64_t>(c.m.conn.size());
  c.m.conn.insert(c.m.conn.end(), nodes, nodes + Conmany[type]);
  c.m.elems.push_back(e);
  if (!c.named[type]) {
    c.named[type] = true;
    memcpy(c.first_name[type], name, ABAQUS_TEXT_LEN);
  }
}

// An element record read in place, as kept_element and the decode take it: an id, a type text,
// then node ids. False when the record is not kept; refused when its type is not taken.
bool kept_element_words(const unsigned char* w, bool swap, int* type, int* id, bool* refused,
                        char name[ABAQUS_TEXT_LEN], int32_t* nodes) {
  *refused = false;
  const int n = Abaqus_rec_nwords;
  if (n < 2) return false;
  *id = abaqus_word_int(w, swap);
  memcpy(name, w + 8, TEXT_CHARS);
  name[TEXT_CHARS] = '\0';
  const int t = abaqus_element_type(*id, name);
  *refused = t < 0;
  if (t < 0 || n - 2 < Conmany[t]) return false;
  for (int k = 0; k < Conmany[t]; ++k) nodes[k] = abaqus_word_int(w + 8 * (k + 2), swap);
  *type = t;
  return true;
}

void collect_heading(CollectedModel& c) {
  if (!Rec.run() || Rec.nt < 1) return;
  CollectedModel::Heading h{};
  h.nt = std::min(Rec.nt, HEADING_TEXTS);
  memcpy(h.texts, Rec.texts, sizeof h.texts);
  h.before_end = !c.saw_end;
  c.headings.push_back(h);
}

// Element records read in place, a run of one length in one byte order. A record with the type
// text of the kept record before it has that record's type: it is taken without the lookup (which
// would answer the same, with no message). Neither the listing's take nor its check can change
// anything for such records.
struct ElementRun {
  uint64_t last_text = 0;
  int last_type = -1;   // type of the last kept record of the runs, -1 after one not kept
  int32_t max_id = 0;
  int counted = 0;
};

template <bool Swap>
void take_element_run(CollectedModel* c, SetScan* scan, const unsigned char* const* run, int got, ElementRun& st) {
  const int ids_room = Abaqus_rec_nwords - 2;   // node ids a record of this run can hold
  // room for every record's node ids; cut back to what was taken after the run
  size_t conn_at = 0;
  if (c) {
    conn_at = c->m.conn.size();
    if (ids_room > 0) c->m.conn.resize(conn_at + static_cast<size_t>(got) * static_cast<size_t>(ids_room));
  }
  char name[ABAQUS_TEXT_LEN];
  int32_t nodes[ABAQUS_MAX_WORDS];
  for (int r = 0; r < got; ++r) {
    const unsigned char* w = run[r];
    uint64_t text = 0;
    if (ids_room >= 0) memcpy(&text, w + WORD, sizeof text);
    int t = -1, id = 0;
    if (st.last_type >= 0 && text == st.last_text && ids_room >= Conmany[st.last_type]) {
      t = st.last_type;
      id = abaqus_word_int(w, Swap);
    } else {
      if (scan) scan->take(KEY_ELEMENT), scan->wants_more();
      bool refused = false;
      if (!kept_element_words(w, Swap, &t, &id, &refused, name, nodes)) {
        st.last_type = -1;
        if (c) collect_element(*c, false, refused, t, id, name, nodes);
        continue;
      }
      st.last_type = t;
      st.last_text = text;
      if (c && !c->named[t]) {
        c->named[t] = true;
        memcpy(c->first_name[t], name, ABAQUS_TEXT_LEN);
      }
    }
    ++st.counted;
    st.max_id = std::max(st.max_id, id);
    if (!c) continue;
    int32_t* to = c->m.conn.data() + conn_at;
    const int nn = Conmany[t];
    for (int k = 0; k < nn; ++k) to[k] = abaqus_word_int(w + WORD * (k + 2), Swap);
    ScratchElem e{};
    e.id = id;
    e.type = static_cast<int16_t>(t);
    e.first = static_cast<int64_t>(conn_at);
    c->m.elems.push_back(e);
    conn_at += static_cast<size_t>(nn);
  }
  if (c) c->m.conn.resize(conn_at);
}

int count_pass(RecordReader& rr, int* nodes, int* elements, SetScan* scan) {
  CollectedModel* c = Collected.active ? &Collected : nullptr;
  int key = -1, ends = 0;
  for (;;) {
    if (scan) scan->wants_more();
    if (!rr.next(&key)) break;
    if (scan) scan->take(key);
    if (key == KEY_INCREMENT || (key == ABAQUS_END_INCREMENT && ++ends == 2)) {
      if (c) c->done = true;
      return 1;
    }
    int type = 0, id = 0;
    switch (key) {
      case KEY_NODE: {
        ++*nodes;
        if (c) collect_node(*c);
        // The node records that follow in the block are counted (and collected) where they lie.
        // (The listing takes nothing from them, whenever it is asked, nor can its check change.)
        const bool swap = SwapBytes;
        const unsigned char* run[ABAQUS_BLOCK_BYTES / 16];
        if (scan) scan->wants_more();
        for (int got; (got = abaqus_run_in_block(KEY_NODE, 0, run, ABAQUS_BLOCK_BYTES / 16)) > 0;) {
          *nodes += got;
          if (c && Abaqus_rec_nwords >= 4) {   // a run is of one length
            std::vector<ScratchNode>& to = c->m.nodes;
            const size_t at = to.size();
            to.resize(at + static_cast<size_t>(got));
            if (swap)
              take_node_run<true>(run, got, to.data() + at);
            else
              take_node_run<false>(run, got, to.data() + at);
          }
        }
        break;
      }
      case KEY_ELEMENT: {
        bool refused = false;
        const bool kept = kept_element(&type, &id, &refused);
        if (kept) {
          ++*elements;
          Abaqus_max_elemid = std::max(Abaqus_max_elemid, id);
        }
        if (c) collect_element(*c, kept, refused, type, id, Rec.texts[0], Rec.ints + 1);
        // The element records that follow in the block, read where they lie.
        const bool swap = SwapBytes;
        const unsigned char* run[ABAQUS_BLOCK_BYTES / 16];
        ElementRun st;
        st.max_id = Abaqus_max_elemid;
        st.counted = *elements;
        if (scan) scan->wants_more();
        for (int got; (got = abaqus_run_in_block(KEY_ELEMENT, 0, run, ABAQUS_BLOCK_BYTES / 16)) > 0;) {
          if (swap)
            take_element_run<true>(c, scan, run, got, st);
          else
            take_element_run<false>(c, scan, run, got, st);
        }
        *elements = st.counted;
        Abaqus_max_elemid = st.max_id;
        break;
      }
      case KEY_HEADING:
        if (c) collect_heading(*c);
        break;
      case ABAQUS_END_INCREMENT:
        if (c && !c->saw_end) {
          c->saw_end = true;
          c->nodes_at_end = c->m.nodes.size();
          c->elems_at_end = c->m.elems.size();
          c->conn_at_end = c->m.conn.size();
        }
        break;
      case KEY_FACET:
        if (c) c->surfaces = true;
        break;
      case KEY_SET:
        Abaqus_version = VERSION_MAX;
        break;
      case KEY_SURFACE:
        if (c) c->surfaces = true;
        if (Rec.run() && Rec.ni >= 3 && Rec.ints[2] > 0 && Rec.ints[2] <= INT32_MAX - *elements)
          *elements += Rec.ints[2];
        break;
      default:
        break;
    }
  }
  if (c && Abaqus_form == ABAQUS_BINARY) c->failed = true;
  return -1;
}

int count_model(int* nodes, int* elements, SetScan* scan) {
  reset_pass();
  *nodes = 0;
  *elements = 0;
  Abaqus_max_elemid = 0;
  RecordReader rr;
  const int rc = count_pass(rr, nodes, elements, scan);
  if (scan && !scan->done) {
    // the counting stopped first: the listing reads on by itself, silently, as it always did
    rr.report = false;
    int key = -1;
    while (scan->wants_more() && rr.next(&key)) scan->take(key);
    scan->finish(0);
  }
  return rc;
}

}  // namespace

namespace {

void start_model_outputs() {
  Zomp2d = 1;
  memset(Num_of_type, 0, sizeof Num_of_type);
  memset(Elem_desc, 0, sizeof Elem_desc);
  Num_elem_types = 0;
}

void widen_extents(const float xyz[3], bool first) {
  widen_model_extents(xyz[0], xyz[1], xyz[2], first);
  if (Zomp2d_zval == ZOMP2D_UNKNOWN) Zomp2d_zval = xyz[2];
  else if (xyz[2] != Zomp2d_zval) Zomp2d = 0;
}

// Bounds of one coordinate as widen_model_extents leaves them over a run of values: the first
// value attaining the least (greatest) one, a NaN passed over unless it came first.
struct Bounds {
  bool any = false;
  float lo = 0, hi = 0;
  void take(float v) {
    if (!any) {
      if (v != v) return;
      any = true;
      lo = hi = v;
      return;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  void take(const Bounds& b) {
    if (!b.any) return;
    if (!any) {
      *this = b;
      return;
    }
    lo = std::min(lo, b.lo);
    hi = std::max(hi, b.hi);
  }
};

// widen_extents over the nodes in their order, with the nodes after the first in slices on the
// pool (the bounds are combined in slice order, so ties keep the first value, as in order).
void widen_all_extents(const std::vector<ScratchNode>& nodes) {
  if (nodes.empty()) return;
  const int64_t n = static_cast<int64_t>(nodes.size());
  float lo[3] = {nodes[0].xyz[0], nodes[0].xyz[1], nodes[0].xyz[2]};
  float hi[3] = {lo[0], lo[1], lo[2]};
  // A z that is still unknown is taken from the nodes in order, then every z is compared with it.
  float zval = Zomp2d_zval;
  int64_t k0 = 0;
  for (; k0 < n && zval == ZOMP2D_UNKNOWN; ++k0) zval = nodes[static_cast<size_t>(k0)].xyz[2];
  Bounds part[MAX_POOL_THREADS][3];
  bool flat[MAX_POOL_THREADS];
  const int slices = pool_slices(n - 1, FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int slice) {
    Bounds b[3];
    bool same = true;
    for (int64_t k = first + 1; k < last + 1; ++k) {
      const float* xyz = nodes[static_cast<size_t>(k)].xyz;
      b[0].take(xyz[0]);
      b[1].take(xyz[1]);
      b[2].take(xyz[2]);
      if (k >= k0) same &= xyz[2] == zval;
    }
    for (int d = 0; d < 3; ++d) part[slice][d] = b[d];
    flat[slice] = same;
  });
  bool planar = k0 > 0 || nodes[0].xyz[2] == zval;
  for (int sl = 0; sl < slices; ++sl) {
    planar &= flat[sl];
    for (int d = 0; d < 3; ++d) {
      if (lo[d] != lo[d]) continue;   // a NaN first node keeps its bound
      Bounds b;
      b.any = true;
      b.lo = lo[d];
      b.hi = hi[d];
      b.take(part[sl][d]);
      lo[d] = b.lo;
      hi[d] = b.hi;
    }
  }
  set_model_extents(lo, hi);
  Zomp2d_zval = zval;
  if (!planar) Zomp2d = 0;
}

void note_type(int type, const char* name) {
  if (Num_of_type[type] == 0) {
    ++Num_elem_types;
    snprintf(Elem_desc[type], ELEM_DESC_LEN, "%s", trimmed(name, ELEM_DESC_LEN - 1).c_str());
  }
  ++Num_of_type[type];
}

void take_heading_texts(int nt, const char (*texts)[ABAQUS_TEXT_LEN]) {
  std::string joined;
  for (int k = 0; k < HEADING_TEXTS && k < nt; ++k) joined += std::string(texts[k], ABAQUS_TEXT_LEN - 1);
  std::string h = trimmed(joined.c_str(), joined.size() + 1);
  snprintf(Gen_desc[3], GEN_DESC_LEN, "%s", h.c_str());
  if (Q_files && Num_q_files > 0 && Q_files[0].desc && Q_files[0].num_desc > 3)
    snprintf(Q_files[0].desc[3], QFILE_DESC_LEN, "%s", h.c_str());
  comment_strings(h.c_str(), COMMENT_GEOMETRY, 4, 1);
}

void take_heading() {
  if (!Rec.run() || Rec.nt < 1) return;
  take_heading_texts(Rec.nt, Rec.texts);
}

bool take_node(ModelScratch& m) {
  if (!Rec.run() || Rec.ni < 1 || Rec.nr < 3) return true;
  if (static_cast<int>(m.nodes.size()) >= Number_unodes) {
    m.overflow = true;
    return false;
  }
  ScratchNode n{Rec.ints[0], {static_cast<float>(Rec.reals[0]), static_cast<float>(Rec.reals[1]),
                              static_cast<float>(Rec.reals[2])}};
  widen_extents(n.xyz, m.nodes.empty());
  m.nodes.push_back(n);
  return true;
}

// A node record read in place (abaqus_next_in_block with four words): as take_node.
bool take_node_words(ModelScratch& m, const unsigned char* w, bool swap) {
  if (static_cast<int>(m.nodes.size()) >= Number_unodes) {
    m.overflow = true;
    return false;
  }
  ScratchNode n{abaqus_word_int(w, swap),
                {static_cast<float>(abaqus_word_real(w + 8, swap)), static_cast<float>(abaqus_word_real(w + 16, swap)),
                 static_cast<float>(abaqus_word_real(w + 24, swap))}};
  widen_extents(n.xyz, m.nodes.empty());
  m.nodes.push_back(n);
  return true;
}

bool push_elem(ModelScratch& m, int32_t id, int type, const int32_t* node_ids, const char* name) {
  if (static_cast<int>(m.elems.size()) >= Tot_num_elements) {
    m.overflow = true;
    return false;
  }
  ScratchElem e{};
  e.id = id;
  e.type = static_cast<int16_t>(type);
  e.first = static_cast<int64_t>(m.conn.size());
  m.conn.insert(m.conn.end(), node_ids, node_ids + Conmany[type]);
  note_type(type, name);
  m.elems.push_back(e);
  return true;
}

// Facet type by the surface's dimension code and the facet's node count; -1 none.
int facet_type(int dimension, int nnodes) {
  if (dimension == 3) {
    switch (nnodes) {
      case 3: return Tri03;
      case 4: return Qua04;
      case 6: return Tri06;
      default: return nnodes >= 8 ? Qua08 : -1;
    }
  }
  return nnodes == 2 ? Bar02 : nnodes == 3 ? Bar03 : -1;
}

// The model records of the results file. Per set reading (sets) also takes the surfaces and
// facets and reads up to the second end of increment; the single part stops at the first.
struct SurfaceState {
  int model_sets = -1;   // sets of the model data, noted at the first end of increment
  int current = -1;      // set taking facets
  int dimension = 0;
};

// Bytes of the open results file (0 when it cannot tell).
int64_t open_file_bytes() {
  const int64_t at = ftello(Abaqus_file);
  if (at < 0 || fseeko(Abaqus_file, 0, SEEK_END) != 0) return 0;
  const int64_t end = ftello(Abaqus_file);
  fseeko(Abaqus_file, at, SEEK_SET);
  return end < 0 ? 0 : end;
}

// The model records the counting pass collected, when they are what this build's pass would take:
// its outputs are given as the pass gives them. False when the build must read the file itself.
bool take_collected(ModelScratch& m, bool sets) {
  CollectedModel& c = Collected;
  // One part: the pass ends at the first end of increment, however the counting went on after it.
  // Per set: it ends where the counting did, on the same failed read of a binary file when the
  // counting did (the last record of an ASCII file would come after that report), and it takes
  // surfaces itself.
  if (sets ? !(c.done || c.failed) || c.surfaces : !c.saw_end) return false;
  const bool report_end = sets && !c.done;
  c.done = c.failed = c.saw_end = false;
  m = std::move(c.m);
  if (!sets) {
    m.nodes.resize(c.nodes_at_end);
    m.elems.resize(c.elems_at_end);
    m.conn.resize(c.conn_at_end);
  }
  widen_all_extents(m.nodes);
  // Per type, the counts and names come out as from one note_type per element.
  int64_t per_type[DEFINED_TYPES] = {};
  for (const ScratchElem& e : m.elems) ++per_type[e.type];
  for (int t = 0; t < DEFINED_TYPES; ++t)
    if (per_type[t] > 0) {
      note_type(t, c.first_name[t]);
      Num_of_type[t] += static_cast<int>(per_type[t] - 1);
    }
  for (const CollectedModel::Heading& h : c.headings)
    if (sets || h.before_end) take_heading_texts(h.nt, h.texts);
  for (const CollectedModel::Rejected& r : c.rejected)
    if (sets || r.before_end) abaqus_element_type(r.id, r.name);
  if (report_end) fputs("ERROR reading the file!\n", stderr);
  return true;
}

int read_model_records(ModelScratch& m, bool sets) {
  if (take_collected(m, sets)) return 0;
  reset_pass();
  // The counting pass gave the final sizes; facet counts come from the file's own claims, so the
  // element reserve is held to what records the file can hold.
  const int64_t most_records = open_file_bytes() / MIN_RECORD_BYTES;
  reserve_huge(m.nodes, static_cast<size_t>(std::clamp<int64_t>(Number_unodes, 0, most_records)));
  reserve_huge(m.elems, static_cast<size_t>(std::clamp<int64_t>(Tot_num_elements, 0, most_records)));
  reserve_huge(m.conn, m.elems.capacity() * CONN_RESERVE_PER_ELEMENT);
  RecordReader rr;
  SurfaceState sf;
  int key = -1, ends = 0;
  while (rr.next(&key)) {
    if (sets && key == KEY_INCREMENT) break;
    if (key == ABAQUS_END_INCREMENT) {
      if (!sets) break;
      if (++ends == 1) sf.model_sets = Abaqus_num_sets;
      if (ends == 2) break;
      continue;
    }
    int type = 0, id = 0;
    switch (key) {
      case KEY_NODE: {
        if (!take_node(m)) return 7;
        const bool swap = SwapBytes;
        while (const unsigned char* w = abaqus_next_in_block(KEY_NODE, 4))
          if (!take_node_words(m, w, swap)) return 7;
        break;
      }
      case KEY_ELEMENT:
        if (kept_element(&type, &id) && !push_elem(m, id, type, Rec.ints + 1, Rec.texts[0])) return 7;
        break;
      case KEY_HEADING:
        take_heading();
        break;
      case KEY_SURFACE: {
        if (!sets || !Rec.run() || Rec.ni < 3 || Rec.nt < 1 || Rec.ints[2] < 1 || Abaqus_num_sets > LAST_SET_READ)
          break;
        char stripped[ABAQUS_TEXT_LEN];
        strip_pre_post_chars(Rec.texts[0], stripped, ' ');
        char name[ABAQUS_SET_NAME_LEN];
        clean_name(stripped, name);
        int found = -1;
        for (int s = 0; s < sf.model_sets && found < 0; ++s)
          if (strncmp(Abaqus_set_names[s], name, ABAQUS_SET_NAME_LEN - 1) == 0) found = s;
        if (found < 0) found = new_set(name), ++Abaqus_num_sets;
        Set_members[found].clear();
        Abaqus_set_count[found] = 0;
        Abaqus_set_size[found] = Rec.ints[2];   // the facet count caps the list; it grows as facets come
        sf.current = found;
        sf.dimension = Rec.ints[0];
        break;
      }
      case KEY_FACET: {
        if (!sets || sf.current < 0 || !Rec.run() || Rec.ni < 3) break;
        int facet = Rec.ints[0], nnodes = Rec.ints[2];
        if (Abaqus_set_count[sf.current] < Abaqus_set_size[sf.current] && facet <= INT32_MAX - Abaqus_max_elemid)
          add_member(sf.current, Abaqus_max_elemid + facet);
        int t = facet_type(sf.dimension, nnodes);
        if (t < 0 || Rec.ni - 3 < Conmany[t]) break;
        if (!push_elem(m, Abaqus_max_elemid + facet, t, Rec.ints + 3, SURFACE_TYPE_NAME)) return 7;
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

// Ids above this many per node leave the lookups to the hash table.
constexpr int64_t DIRECT_IDS_PER_NODE = 4;
constexpr int64_t DIRECT_IDS_SLACK = 1024;

// Node position by id (0 none) when the ids are dense enough, as the last build left hash table 2
// at Node_direct_version; kept for the results passes.
std::vector<int32_t> Node_direct;
uint64_t Node_direct_version = 0;

int fill_node_table(ModelScratch& m) {
  Node_direct.clear();
  Node_direct_version = 0;
  if (!init_hash_table(2, Number_unodes, 3)) return 1;
  int32_t top = 0;
  bool positive = true;
  if (!m.nodes.empty()) hash_for_ids_abaqus_run(&m.nodes[0].id, sizeof(ScratchNode), 1, static_cast<int>(m.nodes.size()));
  for (const ScratchNode& n : m.nodes) {
    positive &= n.id >= 1;
    top = std::max(top, n.id);
  }
  // The element pass looks up every node of every element: a direct table answers as the hash
  // does (the first node of an id wins) at a fraction of the cost.
  if (positive && top <= DIRECT_IDS_PER_NODE * static_cast<int64_t>(m.nodes.size()) + DIRECT_IDS_SLACK) {
    std::vector<int32_t>().swap(Node_direct);
    reserve_huge(Node_direct, static_cast<size_t>(top) + 1);
    Node_direct.assign(static_cast<size_t>(top) + 1, 0);
    for (size_t k = 0; k < m.nodes.size(); ++k) {
      int32_t& slot = Node_direct[static_cast<size_t>(m.nodes[k].id)];
      if (slot == 0) slot = static_cast<int32_t>(k) + 1;
    }
    Node_direct_version = hash_table_version(2);
  }
  return 0;
}

// The direct table of fill_node_table, built over the pool: the first node of an id wins (the
// least position, whichever slice writes first). Left empty when the ids are not dense enough.
void build_direct_table(const ModelScratch& m) {
  const int64_t n = static_cast<int64_t>(m.nodes.size());
  int32_t tops[MAX_POOL_THREADS];
  bool positives[MAX_POOL_THREADS];
  const int slices = pool_slices(n, FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int slice) {
    int32_t top = 0;
    bool positive = true;
    for (int64_t k = first; k < last; ++k) {
      const int32_t id = m.nodes[static_cast<size_t>(k)].id;
      positive &= id >= 1;
      top = std::max(top, id);
    }
    tops[slice] = top;
    positives[slice] = positive;
  });
  int32_t top = 0;
  bool positive = true;
  for (int sl = 0; sl < slices; ++sl) {
    top = std::max(top, tops[sl]);
    positive &= positives[sl];
  }
  if (!positive || top > DIRECT_IDS_PER_NODE * n + DIRECT_IDS_SLACK) return;
  std::vector<int32_t>().swap(Node_direct);
  reserve_huge(Node_direct, static_cast<size_t>(top) + 1);
  Node_direct.assign(static_cast<size_t>(top) + 1, 0);
  int32_t* const direct = Node_direct.data();
  pool_slices(n, FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int) {
    for (int64_t k = first; k < last; ++k) {
      int32_t* slot = direct + m.nodes[static_cast<size_t>(k)].id;
      const int32_t want = static_cast<int32_t>(k) + 1;
      int32_t now = __atomic_load_n(slot, __ATOMIC_RELAXED);
      while ((now == 0 || want < now) &&
             !__atomic_compare_exchange_n(slot, &now, want, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      }
    }
  });
}

template <class Side>
void* run_side_task(void* arg) {
  (*static_cast<Side*>(arg))();
  return nullptr;
}

// As pool_slices_beside, with side() as the task of pool thread 0 and the slices on the other
// threads (side, beside and body must not touch the same data); without two pool threads, or for
// a short run, body, beside, then side on this thread.
template <class Body, class Beside, class Side>
int pool_slices_beside_side(int64_t n, int64_t min_per_thread, Body&& body, Beside&& beside, Side&& side) {
  using B = std::remove_reference_t<Body>;
  using S = std::remove_reference_t<Side>;
  const int pool = get_max_threads();
  if (pool < 2 || n < min_per_thread * (pool - 1)) {
    body(int64_t{0}, n, 0);
    beside();
    side();
    return 1;
  }
  const int slices = pool - 1;
  PoolSlice<B> rec[MAX_POOL_THREADS];
  const int64_t step = n / slices;
  dispatch_thread(0, run_side_task<S>, &side);
  for (int t = 0; t < slices; ++t) {
    rec[t] = {&body, step * t, t == slices - 1 ? n : step * (t + 1), t};
    dispatch_thread(t + 1, run_pool_slice<B>, &rec[t]);
  }
  beside();
  wait_for_threads();
  return slices;
}

bool node_position(const ModelScratch&, int32_t id, int* pos) {
  // The build inserts nothing into hash table 2 after filling it.
  if (Node_direct.empty()) return hash_for_ids_abaqus(id, 0, pos) != 0;
  if (id < 1 || static_cast<size_t>(id) >= Node_direct.size() || Node_direct[static_cast<size_t>(id)] == 0) return false;
  *pos = Node_direct[static_cast<size_t>(id)];
  return true;
}


// Node ids of an element to global positions; false (after the message) for an unknown id.
bool to_positions(ModelScratch& m, const ScratchElem& e) {
  int32_t* nodes = m.nodes_of(e);
  for (int k = 0; k < Conmany[e.type]; ++k) {
    int pos = 0;
    if (!node_position(m, nodes[k], &pos)) {
      fprintf(stderr, "*** node id: %d has no corresponding node ****\n", nodes[k]);
      return false;
    }
    nodes[k] = pos;
  }
  return true;
}

void insert_elem_part(int32_t id, int slot, int type, int number) {
  int count = 0, part = slot, t = type, n = number;
  hash_elemid_to_part_eltypnum(id, 1, &count, &part, &t, &n);
}

void remove_all_parts() {
  while (Numparts > 0) {
    int slot = Numparts - 1;
    delete_part_internal(slot, Parts[slot] ? Parts[slot]->gui_part_num : -1);
    if (Numparts > slot) Numparts = slot;  // a slot the store could not close up
  }
}

// A new part in the next slot; its slot or -1.
int start_part(int wanted_client, int label, const char* description) {
  int client = -1;
  int slot = new_part_slot(wanted_client, &client);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  p->gui_part_num = client;
  p->file_lab_num = label;
  p->file_seq_num = 0;
  p->twod = 0;
  p->map_built = 0;
  p->nsided_map_built = 0;
  snprintf(p->description, sizeof p->description, "%.*s", DESCRIPTION_LEN - 1, description);
  return slot;
}

// Coordinates, ids, connectivity, element ids and the node map of a part from its elements
// (global positions) and the part's global positions in node order.
// The first element (in reading order) with a node id the model does not have, and that node's
// place in it; elem is the element count when there is none.
struct FirstUnknown {
  size_t elem;
  int node;
};

// Every element's node ids to positions through the direct table, over the pool. An element with
// an unknown id keeps that id and the ones after it, as its own conversion leaves them.
// beside() runs on this thread and side() on a pool thread meanwhile (see
// pool_slices_beside_side).
template <class Beside, class Side>
FirstUnknown positions_in_parallel(ModelScratch& m, Beside&& beside, Side&& side) {
  const size_t n = m.elems.size();
  FirstUnknown found[MAX_POOL_THREADS];
  for (FirstUnknown& f : found) f = {n, 0};
  const int32_t* direct = Node_direct.data();
  const size_t size = Node_direct.size();
  const int slices = pool_slices_beside_side(static_cast<int64_t>(n), FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int slice) {
    for (int64_t k = first; k < last; ++k) {
      const ScratchElem& e = m.elems[static_cast<size_t>(k)];
      int32_t* nodes = m.nodes_of(e);
      for (int c = 0; c < Conmany[e.type]; ++c) {
        const int32_t id = nodes[c];
        if (id < 1 || static_cast<size_t>(id) >= size || direct[id] == 0) {
          found[slice] = {static_cast<size_t>(k), c};
          return;
        }
        nodes[c] = direct[id];
      }
    }
  }, beside, side);
  for (int t = 0; t < slices; ++t)
    if (found[t].elem < n) return found[t];
  return {n, 0};
}

// elem_at(k): the part's k-th element; global_of(k): global position of its k-th node (from 0);
// local_of(g): its node number of global position g.
template <class ElemAt, class GlobalOf, class LocalOf>
int fill_part_with(int slot, const ModelScratch& m, int64_t nelems, int n, ElemAt elem_at, GlobalOf global_of,
                   LocalOf local_of) {
  PART* p = Parts[slot];
  p->nnode = n;
  if (Origs[slot]) Origs[slot]->nnode = n;
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 1) != 1 || inpart_alloc(slot, NODEID, 0, n + 1, 0, 1) != 1) return 1;
  float* const x = p->coords[0];
  float* const y = p->coords[1];
  float* const z = p->coords[2];
  int32_t* const ids = p->nodeid;
  pool_slices(n, FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int) {
    for (int64_t k = first; k < last; ++k) {
      const ScratchNode& g = m.nodes[static_cast<size_t>(global_of(k) - 1)];
      x[k + 1] = g.xyz[0];
      y[k + 1] = g.xyz[1];
      z[k + 1] = g.xyz[2];
      ids[k + 1] = g.id;
    }
  });
  // Each element's row within its type, in reading order: every slice counts its types first,
  // so that it knows where its rows start; then the rows are written in parallel.
  const int slices = pool_slice_count(nelems, FILL_MIN_PER_THREAD);
  int64_t per_slice[MAX_POOL_THREADS][DEFINED_TYPES] = {};
  pool_slices(nelems, FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int slice) {
    int64_t* c = per_slice[slice];
    for (int64_t k = first; k < last; ++k) ++c[elem_at(k).type];
  });
  int counts[DEFINED_TYPES] = {};
  for (int t = 0; t < DEFINED_TYPES; ++t)
    for (int sl = 0; sl < slices; ++sl) {
      const int64_t here = per_slice[sl][t];
      per_slice[sl][t] = counts[t];   // now the slice's first row of the type
      counts[t] += static_cast<int>(here);
    }
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    p->ne[t] = 0;
    if (Origs[slot]) Origs[slot]->ne[t] = counts[t];
    if (counts[t] == 0) continue;
    if (inpart_alloc(slot, ELECON, t, counts[t], Conmany[t], 1) != 1 || inpart_alloc(slot, ELEID, t, counts[t], 0, 1) != 1)
      return 1;
  }
  const int32_t max_elemid = Abaqus_max_elemid;
  pool_slices(nelems, FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int slice) {
    int64_t next[DEFINED_TYPES];
    for (int t = 0; t < DEFINED_TYPES; ++t) next[t] = per_slice[slice][t];
    for (int64_t k = first; k < last; ++k) {
      const ScratchElem& e = elem_at(k);
      const int t = e.type;
      const int64_t row = next[t]++;
      p->eleid[t][row] = e.id > max_elemid ? e.id - max_elemid : e.id;
      const int32_t* nodes = m.nodes_of(e);
      int32_t* con = p->ele_con[t][row];
      for (int c = 0; c < Conmany[t]; ++c) con[c] = local_of(nodes[c]);
    }
  });
  for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = counts[t];
  if (inpart_alloc(slot, FNODE_MAP, 0, n + 1, 0, 1) != 1) return 1;
  p->node_map_flag = 1;
  int32_t* const map = p->fnode_map;
  pool_slices(n, FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int) {
    for (int64_t k = first; k < last; ++k) map[k + 1] = global_of(k);
  });
  set_twod(slot);
  p->geom_step = get_tspan_cur_step(0, 0);
  return 0;
}

int fill_part(int slot, const ModelScratch& m, const std::vector<const ScratchElem*>& elems,
              const std::vector<int32_t>& global_of_local, const std::vector<int32_t>& local_of_global) {
  return fill_part_with(
      slot, m, static_cast<int64_t>(elems.size()), static_cast<int>(global_of_local.size()),
      [&](int64_t k) -> const ScratchElem& { return *elems[static_cast<size_t>(k)]; },
      [&](int64_t k) { return global_of_local[static_cast<size_t>(k)]; },
      [&](int32_t g) { return local_of_global[static_cast<size_t>(g)]; });
}

// The one part of the whole model: its elements in reading order, its nodes those of the model.
int fill_whole_part(int slot, const ModelScratch& m) {
  return fill_part_with(
      slot, m, static_cast<int64_t>(m.elems.size()), static_cast<int>(m.nodes.size()),
      [&](int64_t k) -> const ScratchElem& { return m.elems[static_cast<size_t>(k)]; },
      [](int64_t k) { return static_cast<int32_t>(k) + 1; }, [](int32_t g) { return g; });
}

}  // namespace

bool AbaqusNodeLookup::hash_lookup(int32_t label, int* pos) { return hash_for_ids_abaqus(label, 0, pos) != 0; }

AbaqusNodeLookup abaqus_node_lookup() {
  AbaqusNodeLookup lk;
  if (!Node_direct.empty() && Node_direct_version != 0 && hash_table_version(2) == Node_direct_version) {
    lk.direct = Node_direct.data();
    lk.size = Node_direct.size();
  }
  return lk;
}

int get_single_geometry() {
  if (Number_unodes <= 0 || Tot_num_elements <= 0) return 5;
  start_model_outputs();
  ModelScratch m;
  if (int rc = read_model_records(m, false)) return rc;
  remove_all_parts();
  const char* desc = Abaqus_set_names[0][0] ? Abaqus_set_names[0] : ALL_ELEMENTS;
  int slot = start_part(1, 1, desc);
  if (slot < 0) return 1;
  Numparts_available = 1;
  // Hash table 2 and the direct table as fill_node_table leaves them. With the direct table, hash
  // table 2 is filled while the pool turns the element node ids into positions (neither looks at
  // the other; the ids are positive and the table holds every node, so no insert can report).
  Node_direct.clear();
  Node_direct_version = 0;
  build_direct_table(m);
  if (!init_hash_table(2, Number_unodes, 3)) {
    std::vector<int32_t>().swap(Node_direct);
    return 1;
  }
  auto fill_table_2 = [&m] {
    if (!m.nodes.empty())
      hash_for_ids_abaqus_run(&m.nodes[0].id, sizeof(ScratchNode), 1, static_cast<int>(m.nodes.size()));
  };
  const bool converted = !Node_direct.empty();
  const bool beside = converted && m.nodes.size() <= static_cast<size_t>(Number_unodes);
  if (!beside) fill_table_2();
  if (converted && !beside) Node_direct_version = hash_table_version(2);
  if (!init_hash_table(3, Tot_num_elements, 5)) {
    if (beside) {
      fill_table_2();
      Node_direct_version = hash_table_version(2);
    }
    return 1;
  }
  int rows[DEFINED_TYPES] = {};
  // With the direct table (read only) the ids become positions in parallel first; the element
  // with the first unknown id then ends the loop as its own conversion would.
  const size_t nelems = m.elems.size();
  FirstUnknown bad{nelems, 0};
  if (converted) {
    // The first elements go into the element table, in runs, numbered within their types.
    auto fill_table_3 = [&m, slot](size_t inserted) {
      int numbered[DEFINED_TYPES] = {};
      constexpr size_t RUN = size_t{1} << 12;
      int32_t numbers[RUN];
      for (size_t at = 0; at < inserted; at += RUN) {
        const size_t count = std::min(RUN, inserted - at);
        for (size_t k = 0; k < count; ++k) numbers[k] = numbered[m.elems[at + k].type]++;
        hash_elemid_to_part_eltypnum_run(&m.elems[at].id, &m.elems[at].type, sizeof(ScratchElem), slot, numbers,
                                         static_cast<int>(count));
      }
    };
    // A pool thread fills the element table meanwhile when no insert can report or grow it (ids
    // not negative, room for every element); the table is made again for the elements up to the
    // one with an unknown node id, when there is one.
    bool side = beside && get_max_threads() >= 2 && nelems <= static_cast<size_t>(Tot_num_elements);
    if (side) {
      bool negative[MAX_POOL_THREADS] = {};
      const int slices = pool_slices(static_cast<int64_t>(nelems), FILL_MIN_PER_THREAD, [&](int64_t first, int64_t last, int slice) {
        bool any = false;
        for (int64_t k = first; k < last; ++k) any |= m.elems[static_cast<size_t>(k)].id < 0;
        negative[slice] = any;
      });
      for (int sl = 0; sl < slices; ++sl) side &= !negative[sl];
    }
    if (side) {
      bad = positions_in_parallel(m, fill_table_2, [&] { fill_table_3(nelems); });
      Node_direct_version = hash_table_version(2);
      if (bad.elem + 1 < nelems) {
        if (!init_hash_table(3, Tot_num_elements, 5)) return 1;
        fill_table_3(bad.elem + 1);
      }
    } else {
      if (beside) {
        bad = positions_in_parallel(m, fill_table_2, [] {});
        Node_direct_version = hash_table_version(2);
      } else {
        bad = positions_in_parallel(m, [] {}, [] {});
      }
      fill_table_3(std::min(nelems, bad.elem + 1));
    }
    if (bad.elem < nelems) {
      fprintf(stderr, "*** node id: %d has no corresponding node ****\n", m.nodes_of(m.elems[bad.elem])[bad.node]);
      return 5;
    }
  }
  for (size_t k = 0; k < nelems && !converted; ++k) {
    ScratchElem& e = m.elems[k];
    insert_elem_part(e.id, slot, e.type, rows[e.type]++);
    if (!to_positions(m, e)) return 5;
  }
  return fill_whole_part(slot, m);
}

int get_multiple_geometry() {
  if (Number_unodes <= 0 || Tot_num_elements <= 0) return 5;
  start_model_outputs();
  ModelScratch m;
  if (int rc = read_model_records(m, true)) return rc;
  remove_all_parts();
  if (fill_node_table(m) || !init_hash_table(3, Tot_num_elements, 5)) return 1;
  // Element ids in reading order, sorted once, so that each set finds its members' elements
  // without a pass over the whole model.
  std::vector<std::pair<int32_t, int32_t>> by_id(m.elems.size());
  for (size_t k = 0; k < m.elems.size(); ++k) by_id[k] = {m.elems[k].id, static_cast<int32_t>(k)};
  std::sort(by_id.begin(), by_id.end());
  std::vector<int32_t> local_of_global(m.nodes.size() + 1, 0);
  std::vector<char> converted(m.elems.size(), 0);
  std::vector<int32_t> mine;
  for (int s = 0; s < Abaqus_num_sets; ++s) {
    mine.clear();
    for (int32_t id : Set_members[s]) {
      auto lo = std::lower_bound(by_id.begin(), by_id.end(), std::make_pair(id, INT32_MIN));
      for (auto it = lo; it != by_id.end() && it->first == id; ++it) mine.push_back(it->second);
    }
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    // A set without supported elements gets no part; the next set takes the next slot.
    if (mine.empty()) continue;
    int slot = start_part(s + 1, s + 1, Abaqus_set_names[s]);
    if (slot < 0) return 1;
    ++Numparts_available;
    int rows[DEFINED_TYPES] = {};
    std::vector<const ScratchElem*> elems;
    for (int32_t k : mine) {
      ScratchElem& e = m.elems[static_cast<size_t>(k)];
      insert_elem_part(e.id, slot, e.type, rows[e.type]++);
      if (!converted[static_cast<size_t>(k)]) {
        if (!to_positions(m, e)) return 5;
        converted[static_cast<size_t>(k)] = 1;
      }
      elems.push_back(&e);
    }
    // The part's nodes: the positions its elements use, in file order.
    std::vector<int32_t> used;
    for (const ScratchElem* e : elems)
      for (int n = 0; n < Conmany[e->type]; ++n) used.push_back(m.nodes_of(*e)[n]);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (size_t k = 0; k < used.size(); ++k) local_of_global[static_cast<size_t>(used[k])] = static_cast<int32_t>(k) + 1;
    if (int rc = fill_part(slot, m, elems, used, local_of_global)) return rc;
  }
  return 0;
}

int build_abaqus_model() {
  const ScannedSets scanned = Scanned_sets;
  Scanned_sets = ScannedSets{};
  int nsets = 0;
  if (Abaqus_version < ABAQUS_SET_RECORDS_RELEASE || !scanned.ready) clear_abaqus_sets();
  if (Abaqus_version < ABAQUS_SET_RECORDS_RELEASE) {
    Abaqus_use_sets = 1;
    Abaqus_dat_file = fopen(Abaqus_dat_path, "rb");
    if (Abaqus_dat_file) {
      int e = q_files_append(Abaqus_dat_name, 0);
      if (e >= 0 && Q_files[e].date[0] == '\0') printf("Error getting file size and date\n");
      int rc = read_dat_element_sets();
      fclose(Abaqus_dat_file);
      Abaqus_dat_file = nullptr;
      if (rc == 2) {
        Cx_err = 7;
        return 7;
      }
      if (rc == 1) Abaqus_use_sets = 0;
      nsets = rc == 1 ? 1 : Abaqus_num_sets;
    } else {
      Abaqus_use_sets = 0;
      nsets = 1;
      Num_q_files = 1;
    }
  } else {
    Num_q_files = 1;
    int rc = scanned.ready ? scanned.rc : read_fil_element_sets();
    reset_pass();
    if (rc == 2) {
      Cx_err = 7;
      return 7;
    }
    Abaqus_use_sets = rc == 0 ? 1 : 0;
    nsets = rc == 0 ? Abaqus_num_sets : 1;
  }
  int rc = Abaqus_use_sets == 1 && nsets > 1 ? get_multiple_geometry() : get_single_geometry();
  Cx_err = rc;
  return rc;
}

namespace {

// Reserves room for n entries and advises it onto huge pages, leaving the faulting to
// fault_in_beside.
template <class T>
void reserve_advised(std::vector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

struct FaultBlock {
  void* p;
  size_t bytes;
};
template <class T>
FaultBlock block_of(std::vector<T>& v) {
  return {v.data(), v.capacity() * sizeof(T)};
}

// Faults in the whole pages of the blocks on the pool (each thread a share of every block, cut at
// huge-page boundaries) while this thread runs work(), so that the kernel's clearing of fresh
// pages runs beside it. Contents are not changed; without the pool or the request, work() alone.
template <class Work>
void fault_in_beside(const FaultBlock* blocks, int count, Work&& work) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t SMALL = uintptr_t{4} << 10, HUGE = uintptr_t{2} << 20;
  size_t total = 0;
  for (int b = 0; b < count; ++b) total += blocks[b].p ? blocks[b].bytes : 0;
  const int pool = get_max_threads();
  if (pool > 0 && total >= PREFAULT_MIN_BYTES && !on_pool_thread()) {
    auto body = [&](int64_t first, int64_t last, int) {
      for (int b = 0; b < count; ++b) {
        if (!blocks[b].p) continue;
        const uintptr_t lo = (reinterpret_cast<uintptr_t>(blocks[b].p) + SMALL - 1) & ~(SMALL - 1);
        const uintptr_t hi = (reinterpret_cast<uintptr_t>(blocks[b].p) + blocks[b].bytes) & ~(SMALL - 1);
        if (hi <= lo) continue;
        auto cut = [&](int64_t k) {
          if (k >= pool) return hi;
          const uintptr_t c = (lo + (hi - lo) / static_cast<uintptr_t>(pool) * static_cast<uintptr_t>(k)) & ~(HUGE - 1);
          return std::clamp(c, lo, hi);
        };
        const uintptr_t from = cut(first), to = cut(last);
        if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
      }
    };
    // one slice a pool thread
    pool_slices_beside(pool, 1, body, work);
    return;
  }
#else
  (void)blocks;
  (void)count;
#endif
  work();
}

}  // namespace

int read_abaqus(const char* name, int first) {
  Zomp2d = 1;
  Numparts_available = 0;
  Geom_change = 0;
  if (first)
    for (int& c : Part_cross) c = -1;
  snprintf(Abaqus_fil_path, FILENAME_BUF, "%s", name);
  fix_filename_path(Abaqus_fil_path);
  // The summary of an earlier dataset must not describe this one.
  Abaqus_version = VERSION_MAX;
  memset(Gen_desc, 0, sizeof Gen_desc);
  free_q_files();
  Tot_num_elements = 0;
  Num_elem_types = 0;
  memset(Elem_desc, 0, sizeof Elem_desc);
  memset(Num_of_type, 0, sizeof Num_of_type);
  Node_labels = Element_labels = 1;
  Ignore_node = Ignore_element = 0;
  if (open_abaqus_file(Abaqus_fil_path) != 0) {
    CX_FAIL(CXE_OPEN, FN_READ, "Abaqus file could not be opened!");
    return 2;
  }
  int key = -1;
  int64_t pos = 0;
  int rc = next_abaqus_record(&key, &pos);
  if (rc == ABAQUS_BLOCK_FAILED) {
    Cx_err = 7;
    return 7;
  }
  if ((rc == 1 || rc == ABAQUS_EOF) && key == KEY_RELEASE && Rec.run() && Rec.nt >= 4) {
    if (Rec.ni >= 2) {
      Tot_num_elements = Rec.ints[0];
      Number_unodes = Rec.ints[1];
    }
    snprintf(Gen_desc[0], GEN_DESC_LEN, "Abaqus Version: %.8s", Rec.texts[0]);
    snprintf(Gen_desc[1], GEN_DESC_LEN, "Date: %.8s%.8s", Rec.texts[1], Rec.texts[2]);
    snprintf(Gen_desc[2], GEN_DESC_LEN, "Time: %.8s", Rec.texts[3]);
    std::string release = trimmed(Rec.texts[0], ABAQUS_TEXT_LEN);
    release = release.substr(0, release.find('-'));
    float v = VERSION_MAX;
    std::from_chars(release.data(), release.data() + release.size(), v);
    Abaqus_version = std::clamp(v, VERSION_MIN, VERSION_MAX);
    printf("%s\n", Gen_desc[0]);
  }
  int nodes = 0, elems = 0;
  // The results file's set listing is read in the counting pass, for the build below, and so
  // are the model records (sized from the release record's counts, as far as the file can hold).
  clear_abaqus_sets();
  SetScan scan;
  Collected = CollectedModel{};
  Collected.active = true;
  {
    const int64_t most_records = open_file_bytes() / MIN_RECORD_BYTES;
    const size_t node_hint = static_cast<size_t>(std::clamp<int64_t>(Number_unodes, 0, most_records));
    const size_t elem_hint = static_cast<size_t>(std::clamp<int64_t>(Tot_num_elements, 0, most_records));
    reserve_advised(Collected.m.nodes, node_hint);
    reserve_advised(Collected.m.elems, elem_hint);
    reserve_advised(Collected.m.conn, elem_hint * CONN_RESERVE_PER_ELEMENT);
  }
  // The pool faults the collected arrays in while the counting pass reads (it uses no pool).
  const FaultBlock blocks[3] = {block_of(Collected.m.nodes), block_of(Collected.m.elems), block_of(Collected.m.conn)};
  fault_in_beside(blocks, 3, [&] { count_model(&nodes, &elems, &scan); });
  Collected.active = false;
  Scanned_sets = ScannedSets{true, scan.rc};
  Number_unodes = nodes;
  Tot_num_elements = elems;
  int e = q_files_append(name, ABAQUS_DESC_LINES);
  if (e < 0) return 1;
  QFILES* q = &Q_files[e];
  if (q->date[0] == '\0') printf("Error getting file size and date\n");
  for (int l = 0; l < 3; ++l) {
    snprintf(q->desc[l], QFILE_DESC_LEN, "%.*s", GEN_DESC_LEN - 1, Gen_desc[l]);
    comment_strings(Gen_desc[l], COMMENT_GEOMETRY, l + 1, 1);
  }
  reset_pass();
  if (Abaqus_version < ABAQUS_SET_RECORDS_RELEASE) {
    std::string dat = name;
    size_t dot = dat.rfind('.');
    dat = dot == std::string::npos ? dat + ".dat" : dat.substr(0, dot) + ".dat";
    snprintf(Abaqus_dat_name, FILENAME_BUF, "%s", dat.c_str());
    snprintf(Abaqus_dat_path, FILENAME_BUF, "%s", dat.c_str());
    fix_filename_path(Abaqus_dat_path);
  }
  const int built = build_abaqus_model();
  Collected = CollectedModel{};
  return built;
}
