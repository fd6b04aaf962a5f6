#include "readers/abaqusread.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "server/flags.h"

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

char Abaqus_window[ABAQUS_WINDOW];
ABAQUS_RECORD_TEXT Abaqus_record;
unsigned char Abaqus_block[ABAQUS_BLOCK_BYTES];
unsigned char Abaqus_rec_words[ABAQUS_MAX_WORDS * WORD];

// ---- binary words ----

int32_t word_int(const unsigned char* w) {
  unsigned char b[4];
  memcpy(b, w, 4);
  if (SwapBytes) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  }
  int32_t v;
  memcpy(&v, b, 4);
  return v;
}

double word_real(const unsigned char* w) {
  unsigned char b[8];
  memcpy(b, w, 8);
  if (SwapBytes)
    for (int k = 0; k < 4; ++k) std::swap(b[k], b[7 - k]);
  double v;
  memcpy(&v, b, 8);
  return v;
}

// 0 read, ABAQUS_EOF at the end of the file, ABAQUS_MALFORMED otherwise.
int read_exact(void* buf, size_t n) {
  if (fread(buf, 1, n, Abaqus_file) == n) return 0;
  return feof(Abaqus_file) ? ABAQUS_EOF : ABAQUS_MALFORMED;
}

int read_marker(int32_t* marker) {
  unsigned char b[MARKER];
  int rc = read_exact(b, MARKER);
  if (rc) return rc;
  *marker = word_int(b);
  return 0;
}

// Bytes left in the block, loading the next one when this one is used up.
int block_left() { return read_abaqus_block(); }

// ---- ASCII text ----

bool line_break(char c) { return c == '\r' || c == '\n'; }

// Length of the line break at window position p (0, 1 or 2 characters: CR, LF or CR LF).
int break_len(int p) {
  if (p >= ABAQUS_WINDOW) return 0;
  if (Abaqus_window[p] == '\r') return p + 1 < ABAQUS_WINDOW && Abaqus_window[p + 1] == '\n' ? 2 : 1;
  return Abaqus_window[p] == '\n' ? 1 : 0;
}

// True when the "*" at window position p begins a record: "I" follows, directly or after one line break.
bool record_mark(int p) {
  int q = p + 1;
  q += break_len(q);
  return q < ABAQUS_WINDOW && Abaqus_window[q] == 'I';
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

// An integer field at text position *p: "I", two width characters, then that many characters
// holding a decimal int32 (blanks allowed before its digits). False when it does not fit.
bool parse_int_field(const ABAQUS_RECORD_TEXT& r, int* p, int32_t* value) {
  int at = *p;
  if (at >= r.len || r.text[at] != 'I') return false;
  if (at + 1 + INT_WIDTH_CHARS >= r.len) return false;  // width and at least one more character
  std::string_view wtext(r.text + at + 1, INT_WIDTH_CHARS);
  size_t wb = wtext.find_first_not_of(' ');
  if (wb == std::string_view::npos) return false;
  int width = 0;
  auto wr = std::from_chars(wtext.data() + wb, wtext.data() + wtext.size(), width);
  if (wr.ec != std::errc() || width <= 0) return false;
  // Trailing blanks of the width field are allowed; anything else is not.
  for (const char* c = wr.ptr; c < wtext.data() + wtext.size(); ++c)
    if (*c != ' ') return false;
  int digits = at + 1 + INT_WIDTH_CHARS;
  if (digits + width > r.len) return false;
  const char* b = r.text + digits;
  const char* e = b + width;
  while (b < e && *b == ' ') ++b;
  if (b < e && *b == '+') ++b;
  auto vr = std::from_chars(b, e, *value);
  if (vr.ec != std::errc() || vr.ptr != e) return false;
  *p = digits + width;
  return true;
}

bool parse_real_field(const ABAQUS_RECORD_TEXT& r, int* p, double* value) {
  int at = *p;
  if (at + 1 + REAL_CHARS > r.len) return false;
  char f[REAL_CHARS + 1];
  memcpy(f, r.text + at + 1, REAL_CHARS);
  f[REAL_CHARS] = '\0';
  char* d = strchr(f, 'D');
  if (d) *d = 'E';
  const char* b = f;
  const char* e = f + REAL_CHARS;
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  if (b < e && *b == '+') ++b;
  auto vr = std::from_chars(b, e, *value);
  if (vr.ec != std::errc() || vr.ptr != e) return false;
  *p = at + 1 + REAL_CHARS;
  return true;
}

int next_binary_record(int* key, int64_t* position) {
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
      memcpy(Abaqus_rec_words, Abaqus_block + Abaqus_buf_pos, static_cast<size_t>(bytes));
      Abaqus_buf_pos += bytes;
    } else {
      memcpy(Abaqus_rec_words, Abaqus_block + Abaqus_buf_pos, static_cast<size_t>(left));
      Abaqus_buf_loaded = 0;
      if (read_abaqus_block() < 0) return ABAQUS_MALFORMED;
      memcpy(Abaqus_rec_words + left, Abaqus_block, static_cast<size_t>(bytes - left));
      Abaqus_buf_pos = bytes - left;
    }
  }
  Abaqus_last_key = Abaqus_rec_key;
  return 1;
}

int next_ascii_record(int* key, int64_t* position) {
  fill_abaqus_window();
  int p = Abaqus_buf_pos;
  if (!mark_before(p)) {
    if (Abaqus_window[p] == '*') {
      ++p;
    } else {
      // Look for the next record mark; a long run without one is read on window by window.
      for (;;) {
        Abaqus_buf_pos = p;
        fill_abaqus_window();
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
  for (;;) {
    fill_abaqus_window();
    // Ordinary characters are taken in a run; the window is refilled only past the run's limit.
    const int limit = ABAQUS_WINDOW - ABAQUS_REFILL_AT;
    int p = Abaqus_buf_pos;
    while (p < limit) {
      char c = Abaqus_window[p];
      if (c == '*' || c == '\r' || c == '\n' || c == '\0') break;
      if (r.len < ABAQUS_RECORD_CHARS) r.text[r.len++] = c;
      else r.text[ABAQUS_RECORD_CHARS - 1] = c;
      ++p;
    }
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
  int32_t length = 0, k = 0;
  int at = 0;
  if (!parse_int_field(r, &at, &length) || !parse_int_field(r, &at, &k)) return ABAQUS_MALFORMED;
  r.parse = at;
  Abaqus_rec_key = k;
  *key = k;
  return result;
}

int decode_ascii(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals, char (*texts)[ABAQUS_TEXT_LEN]) {
  ABAQUS_RECORD_TEXT& r = Abaqus_record;
  if (r.parse >= r.len) return -1;  // no field after the key
  while (r.parse < r.len) {
    char kind = r.text[r.parse];
    if (kind == 'I') {
      if (*nints >= ABAQUS_MAX_WORDS || !parse_int_field(r, &r.parse, &ints[*nints])) return -1;
      ++*nints;
    } else if (kind == 'D') {
      if (*nreals >= ABAQUS_MAX_WORDS || !parse_real_field(r, &r.parse, &reals[*nreals])) return -1;
      ++*nreals;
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
  return 1;
}

void take_ints(int first, int last, int* n, int32_t* ints) {
  for (int w = first; w <= last; ++w) ints[(*n)++] = word_int(Abaqus_rec_words + w * WORD);
}
void take_reals(int first, int last, int* n, double* reals) {
  for (int w = first; w <= last; ++w) reals[(*n)++] = word_real(Abaqus_rec_words + w * WORD);
}
void take_texts(int first, int last, int* n, char (*texts)[ABAQUS_TEXT_LEN]) {
  for (int w = first; w <= last; ++w) {
    memcpy(texts[*n], Abaqus_rec_words + w * WORD, TEXT_CHARS);
    texts[(*n)++][TEXT_CHARS] = '\0';
  }
}

void decode_binary(int* ni, int* nr, int* nt, int32_t* ints, double* reals, char (*texts)[ABAQUS_TEXT_LEN]) {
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

}  // namespace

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
}

void rewind_abaqus_file() {
  if (Abaqus_file) rewind(Abaqus_file);
  Abaqus_buf_loaded = 0;
  Abaqus_buf_pos = 0;
  Abaqus_buf_start = 0;
  Abaqus_seek_pending = 0;
}

int read_abaqus_block() {
  if (Abaqus_buf_loaded == 1 && Abaqus_buf_pos <= ABAQUS_BLOCK_BYTES - 1 && Abaqus_seek_pending <= 0)
    return ABAQUS_BLOCK_BYTES - Abaqus_buf_pos;
  Abaqus_buf_loaded = 0;
  Abaqus_buf_start = abaqus_data_offset(ftello(Abaqus_file));
  int32_t lead = 0, trail = 0;
  int rc = read_marker(&lead);
  if (rc) return rc;
  if (lead < 0 || lead > ABAQUS_BLOCK_BYTES) return ABAQUS_MALFORMED;
  // A short block is taken as full: the rest reads as zeros, never as an earlier block's bytes.
  memset(Abaqus_block + lead, 0, static_cast<size_t>(ABAQUS_BLOCK_BYTES - lead));
  if ((rc = read_exact(Abaqus_block, static_cast<size_t>(lead))) != 0) return rc;
  if ((rc = read_marker(&trail)) != 0) return rc;
  if (trail != lead) return ABAQUS_MALFORMED;
  Abaqus_buf_pos = Abaqus_seek_pending;
  Abaqus_seek_pending = 0;
  Abaqus_buf_loaded = 1;
  return ABAQUS_BLOCK_BYTES - Abaqus_buf_pos;
}

void fill_abaqus_window() {
  if (!Abaqus_buf_loaded) {
    Abaqus_buf_start = ftello(Abaqus_file);
    size_t got = fread(Abaqus_window, 1, ABAQUS_WINDOW, Abaqus_file);
    memset(Abaqus_window + got, 0, ABAQUS_WINDOW - got);
    Abaqus_buf_pos = 0;
    Abaqus_buf_loaded = 1;
    return;
  }
  if (ABAQUS_WINDOW - Abaqus_buf_pos > ABAQUS_REFILL_AT) return;
  int from = Abaqus_buf_pos - ABAQUS_KEEP_BEHIND;
  int keep = ABAQUS_WINDOW - from;
  memmove(Abaqus_window, Abaqus_window + from, static_cast<size_t>(keep));
  size_t got = fread(Abaqus_window + keep, 1, static_cast<size_t>(ABAQUS_WINDOW - keep), Abaqus_file);
  memset(Abaqus_window + keep + got, 0, static_cast<size_t>(ABAQUS_WINDOW - keep) - got);
  Abaqus_buf_start += from;
  Abaqus_buf_pos = ABAQUS_KEEP_BEHIND;
}

int next_abaqus_record(int* key, int64_t* position) {
  *key = -1;
  *position = -1;
  if (!Abaqus_file) return ABAQUS_EOF;
  return Abaqus_form == ABAQUS_BINARY ? next_binary_record(key, position) : next_ascii_record(key, position);
}

int get_abaqus_record_data(int* nints, int* nreals, int* ntexts, int32_t* ints, double* reals,
                           char (*texts)[ABAQUS_TEXT_LEN]) {
  *nints = *nreals = *ntexts = 0;
  if (Abaqus_form == ABAQUS_BINARY) {
    decode_binary(nints, nreals, ntexts, ints, reals, texts);
    return 1;
  }
  return decode_ascii(nints, nreals, ntexts, ints, reals, texts);
}

int seek_abaqus_record(FILE* file, int64_t position, int origin, int form) {
  Abaqus_buf_loaded = 0;
  // The first ASCII record stands at 1, so "three before its position" lies before the file.
  if (form == ABAQUS_ASCII && origin == SEEK_SET && position < 0) position = 0;
  if (form == ABAQUS_ASCII || position == 0) return fseeko(file, position, origin);
  Abaqus_seek_pending = static_cast<int>(position % ABAQUS_BLOCK_BYTES);
  return fseeko(file, (position / ABAQUS_BLOCK_BYTES) * ABAQUS_BLOCK_FILE_BYTES, origin);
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

int abaqus_element_type(int element_id, const char* name) {
  for (const TypePrefixes& row : Abaqus_types) {
    for (int k = 0; k < row.count; ++k) {
      const char* prefix = row.prefixes[k];
      size_t len = strcmp(prefix, SIX_CHAR_PREFIX) == 0 ? SIX_CHARS : strlen(prefix);
      if (strncmp(name, prefix, len) == 0) return row.code;
    }
  }
  fprintf(stderr, "Unsupported element %d type is %s \n", element_id, name);
  return -1;
}
