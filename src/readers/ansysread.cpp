#include "readers/ansysread.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/partdims.h"
#include "ownformat/geom.h"
#include "readers/byteword.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hugepages.h"
#include "server/poolslices.h"
#include "server/tempmem.h"
#include "server/widelanes.h"
#include "server/wordswap.h"

#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>
#endif

FILE* Ansys_file = nullptr;
char Ansys_path[FILENAME_BUF] = "";
int64_t Ansys_file_bytes = 0;
int Native_words = 1, Word_bytes = 4, Dp_words = 2;
int32_t* Ivect = nullptr;
int Ivect_size = 0, Ivect_count = 0;
double* Dpvect = nullptr;
int Dpvect_size = 0;
float Ansys_version = 0.0f;
int Ansys_model_read = 0;
int Ds_index_ptr = 0, Time_table_ptr = 0, Step_table_ptr = 0, Elem_equiv_ptr = 0, Node_equiv_ptr = 0,
    Geom_header_ptr = 0;
int Rst_max_node = 0, Rst_num_nodes = 0, Rst_num_elements = 0, Rst_num_sets = 0;
int Geom_header[ANSYS_GEOM_HEADER_WORDS] = {};
int Geom_header_loaded = 0;
int Num_etypes = 0, Max_type_nodes = 0, Ansys_num_elements = 0;
int32_t* Idtonod = nullptr;
int32_t* Nodal_equiv = nullptr;
int32_t* Nodes_per_type = nullptr;
int32_t* Nodes_per_stress = nullptr;
int32_t* Elem_routine = nullptr;
int32_t* Etype = nullptr;
int32_t** Elem_nodes = nullptr;
int Has_euler = 0;
double (*Euler_angles)[3] = nullptr;
int32_t* Elem_ptrs = nullptr;

namespace {

constexpr const char* SRC_FN = "read_ansys";
constexpr int HEADER_WORDS_USED = 80;        // header data words 0..79 (title and subtitle last)
constexpr int RESULTS_HEADER_WORDS = 16;     // results header data words 0..15
constexpr int ETYPE_RECORD_WORDS = ANSYS_ETYPE_STRESS_WORD + 1;
constexpr int ELEM_FIXED_WORDS = 5;          // material .. coordinate system
constexpr int RECORD_FRAME_WORDS = 3;        // length, type and trailer
constexpr int VERSION_WORD = 9;

// Positions of the text fields in the header record: first word and word count.
struct TextField {
  int first, words;
};
constexpr TextField MACHINE = {11, 3}, JOB = {14, 2}, USER = {19, 3}, TITLE = {40, 20}, SUBTITLE = {60, 20};
constexpr int USER_CHARS = 8;  // of the 12 characters of the user name

constexpr int64_t READ_WINDOW = 1 << 20;  // bytes binrd reads ahead: records are small and mostly in order

// The read-ahead window over Ansys_file: bytes [Win_start, Win_start + Win_len).
std::vector<unsigned char> Window;
int64_t Win_start = 0, Win_len = 0;

// n bytes at byte offset at into dst; 0, or -1 when they cannot be had.
int read_at(int64_t at, void* dst, int64_t n) {
  if (at >= Win_start && at + n <= Win_start + Win_len) {
    memcpy(dst, Window.data() + (at - Win_start), static_cast<size_t>(n));
    return 0;
  }
  if (cx_fseek(Ansys_file, at, SEEK_SET) != CXF_OK) return -1;
  if (n >= READ_WINDOW) {
    Win_len = 0;
    return fread(dst, 1, static_cast<size_t>(n), Ansys_file) == static_cast<size_t>(n) ? 0 : -1;
  }
  Window.resize(static_cast<size_t>(READ_WINDOW));
  Win_start = at;
  Win_len = static_cast<int64_t>(fread(Window.data(), 1, static_cast<size_t>(READ_WINDOW), Ansys_file));
  if (n > Win_len) return -1;
  memcpy(dst, Window.data(), static_cast<size_t>(n));
  return 0;
}

// n values of T from src into dst, each byte-reversed.
template <class T>
void copy_reversed(void* dst, const unsigned char* src, int n) {
  T* out = static_cast<T*>(dst);
  for (int i = 0; i < n; ++i) {
    T v;
    memcpy(&v, src + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    if constexpr (sizeof(T) == 8)
      out[i] = __builtin_bswap64(v);
    else
      out[i] = __builtin_bswap32(v);
  }
}

int read_word_at(int64_t at, int32_t* w) {
  if (read_at(at, w, 4)) return -1;
  if (SwapBytes) swap4(w);
  return 0;
}

template <class T>
bool grow_buffer(T*& buf, int& cap, int n, const char* tag) {
  if (buf && cap >= n) return true;
  if (!buf || cap == 0) {
    free(buf);
    buf = D1CALLOC(T, static_cast<size_t>(n), tag);
  } else if (!D1REALLOC(buf, static_cast<size_t>(cap), static_cast<size_t>(n), tag)) {
    free(buf);
    buf = nullptr;
  }
  cap = buf ? n : 0;
  return buf != nullptr;
}

// grow_buffer for a buffer the caller leaves unfilled: a first allocation takes plain calloc, whose
// large blocks come as pages not yet touched, where D1CALLOC would fault every page in.
template <class T>
bool grow_untouched(T*& buf, int& cap, int n, const char* tag) {
  if (buf && cap >= n) return true;
  if (buf && cap > 0) return grow_buffer(buf, cap, n, tag);
  free(buf);
  buf = cx_alloc_should_fail() ? nullptr : static_cast<T*>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T)));
  if (!buf) {
    const int e = errno ? errno : ENOMEM;
    Cx_err = CXE_MEMORY;
    cx_report_error(tag, cx_source_name(__FILE__), __LINE__, D1CALLOC_FAILED, e);
  }
  cap = buf ? n : 0;
  return buf != nullptr;
}

// An integer record of at least `need` values at word position pos; its count or -1.
int read_ints_at(int pos, int need) {
  int count = 0;
  if (binrd(&pos, &count) != 1 || count < 1 || Ivect_count != count || count < need) return -1;
  return count;
}

// ---- tables by routine number ---------------------------------------------------------------

// Rows of routine numbers as text: "a, b-c, ...".
struct RoutineRow {
  int value;
  const char* list;
};
constexpr RoutineRow ROUTINE_ROWS[] = {
    {0, "0,175-177,179,180,182-188,190,192-197,199,200,202,203,207-210,212-216,220,222-226,228,230,235,236,"
        "238,242,244,247,252,261,265,267,270,273,276-281,285-346,351"},
    {1, "1,3,4,8-12,14,16,18-20,23,24,27,31-34,36,37,39,40,44,51,52,54,59-61,66,68,181,189,191,201,205,206,"
        "218,221,231,232,234,240,241,243,245,246,248,249,251,255-257,262,272,282,283,347-350"},
    {2, "204,217,219,227,233,237,239"},
    {3, "48"},
    {5, "15,28,79,81,141"},
    {7, "72"},
    {13, "80,142"},
    {-1, "2,35,178,198,211,229,250,253,254,258-260,263,264,266,268,271,274,284"},
    {-2, "87,92,98,269,275"},
    {-3, "5"},
    {-4, "13,22,25,29,41-43,47,55-57,63,67,75,106"},
    {-5, "30,45,46,58,64,65,69,70,86,107"},
    {-6, "49"},
    {-7, "53,74,77,78,82-84,88,91,93,99,108"},
    {-8, "73,96"},
    {-9, "90"},
    {-10, "95"},
    {-11, "171-174"},
    {ROUTINE_UNSUPPORTED, "6,7,17,21,26,38,50,62,71,76,85,89,94,97,100-105,109-140,143-170"},
};

// Calls f(n) for every routine number of a list.
template <class F>
constexpr void for_each_routine(const char* s, F f) {
  while (*s) {
    int lo = 0;
    while (*s >= '0' && *s <= '9') lo = lo * 10 + (*s++ - '0');
    int hi = lo;
    if (*s == '-') {
      ++s;
      hi = 0;
      while (*s >= '0' && *s <= '9') hi = hi * 10 + (*s++ - '0');
    }
    for (int n = lo; n <= hi; ++n) f(n);
    if (*s == ',') ++s;
  }
}

constexpr int TABLE_UNSET = -1000;

struct TypeTable {
  int v[ANSYS_ROUTINES];
  bool complete;  // every routine number exactly once
};

constexpr TypeTable make_type_table() {
  TypeTable t{};
  for (int& x : t.v) x = TABLE_UNSET;
  t.complete = true;
  for (const RoutineRow& r : ROUTINE_ROWS)
    for_each_routine(r.list, [&](int n) {
      if (n < 0 || n >= ANSYS_ROUTINES || t.v[n] != TABLE_UNSET)
        t.complete = false;
      else
        t.v[n] = r.value;
    });
  for (int x : t.v)
    if (x == TABLE_UNSET) t.complete = false;
  return t;
}
constexpr TypeTable TYPE_TABLE = make_type_table();
static_assert(TYPE_TABLE.complete, "every routine number has one decoding entry");

struct Family {
  const char* name;
  const char* list;
};
constexpr Family FAMILIES[] = {
    {"BEAM", "3,4,23,24,44,54"},
    {"COMBIN", "7,14,37,39,40"},
    {"CONTAC", "12,26,48,49,52"},
    {"CONTACT", "171,173,174"},
    {"FLUID", "15,29,30,38,66,79-81,141,142"},
    {"HYPER", "56,58,74,84,86"},
    {"INFIN", "9,47"},
    {"LINK", "1,8,10,11,31-34,68"},
    {"MASS", "21,71"},
    {"MATRIX", "27,50"},
    {"PIPE", "16-18,20,59,60"},
    {"PLANE", "2,13,25,35,42,53,55,67,75,77,78,82,83"},
    {"SHELL", "28,41,43,51,57,61,63,91,93,99"},
    {"SOLID", "5,45,46,64,65,69,70,72,73,87,90,92,95,96,98"},
    {"SOURC", "36"},
    {"SURF", "19,22"},
    {"TARGET", "169,170"},
    {"VISCO", "88,106-108"},
};

struct NameTable {
  char v[ANSYS_NAMED_ROUTINES][ANSYS_ROUTINE_NAME_LEN];
};

constexpr void put_name(char* out, const char* family, int n) {
  int k = 0;
  for (const char* p = family; *p; ++p) out[k++] = *p;
  char digits[4] = {};
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (nd > 0) out[k++] = digits[--nd];
  out[k] = '\0';
}

constexpr NameTable make_name_table() {
  NameTable t{};
  t.v[0][0] = ' ';
  for (int n = 1; n < ANSYS_NAMED_ROUTINES; ++n) put_name(t.v[n], "???", n);
  for (const Family& f : FAMILIES)
    for_each_routine(f.list, [&](int n) { put_name(t.v[n], f.name, n); });
  // the one unnamed routine whose text carries a trailing blank
  t.v[6][4] = ' ';
  t.v[6][5] = '\0';
  return t;
}
constexpr NameTable NAME_TABLE = make_name_table();

constexpr int64_t BUILD_MIN_PER_THREAD = 1 << 14;  // elements or nodes a pool thread takes at least

// ---- model-table storage --------------------------------------------------------------------

// The model tables are grow-only: a file read after another of its size reuses their storage
// (and the pages already mapped for it) instead of allocating afresh.
struct TableCaps {
  int64_t idtonod = 0, nodal_equiv = 0, per_type = 0, etype = 0, elem_ptrs = 0, elem_block = 0, elem_rows = 0;
};
TableCaps Caps;
int32_t* Elem_block = nullptr;  // storage of the Elem_nodes rows
bool Elem_index_taken = false;  // the last first-element read filled Elem_ptrs from the index record

// n zeroed entries in *p; false after the report (tag, detail) with Cx_err 1.
template <class T>
bool table(T*& p, int64_t& cap, int64_t n, const char* tag, const char* detail = D1CALLOC_FAILED, bool clear = true) {
  int64_t want = n > 0 ? n : 1;
  if (p && cap >= want) {
    if (clear) memset(p, 0, static_cast<size_t>(want) * sizeof(T));
    return true;
  }
  free(p);
  p = cx_alloc_should_fail() ? nullptr : static_cast<T*>(huge_calloc(static_cast<size_t>(want), sizeof(T)));
  cap = p ? want : 0;
  if (!p) CX_FAIL(CXE_MEMORY, tag, detail);
  return p != nullptr;
}

// How shape_elem_nodes last laid the rows: Elem_nodes[i] is laid_block + i * laid_cols.
const int32_t* laid_block = nullptr;
const int32_t* const* laid_rows = nullptr;
int64_t laid_cols = 0, laid_count = 0;

// The block under Elem_nodes and its row stride while the rows stand as laid (the passes then
// find a row without loading its pointer); null otherwise.
int32_t* laid_elem_block(int64_t* stride) {
  *stride = laid_cols;
  return Elem_block && Elem_block == laid_block && Elem_nodes && Elem_nodes == laid_rows ? Elem_block : nullptr;
}

// Elem_nodes as rows x cols ints in one block with row pointers; a reused block is cleared
// unless the caller writes every row whole.
bool shape_elem_nodes(int rows, int cols, bool clear = true) {
  int64_t c = cols > 0 ? cols : 1;
  if (!table(Elem_block, Caps.elem_block, rows * c, " Nodes ", D2FASTCALLOC_BLOCK_FAILED, clear)) return false;
  // the row pointers are all written below, or stand as the last call wrote them
  if (!table(Elem_nodes, Caps.elem_rows, rows, " Nodes ", D2FASTCALLOC_ROW_FAILED, false)) {
    laid_rows = nullptr;
    return false;
  }
  if (Elem_block == laid_block && Elem_nodes == laid_rows && c == laid_cols && rows <= laid_count) return true;
  pool_slices(rows, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int) {
    for (int64_t i = from; i < to; ++i) Elem_nodes[i] = Elem_block + static_cast<size_t>(i) * static_cast<size_t>(c);
  });
  laid_block = Elem_block;
  laid_rows = Elem_nodes;
  laid_cols = c;
  laid_count = rows;
  return true;
}

// The three per-type tables share one capacity: they are always sized together.
bool shape_type_tables(int n) {
  int64_t cap = Caps.per_type;
  if (!table(Nodes_per_type, cap, n, "Nodes_per_type")) return false;
  cap = Caps.per_type;
  if (!table(Nodes_per_stress, cap, n, "Nodes_per_stress")) return false;
  cap = Caps.per_type;
  if (!table(Elem_routine, cap, n, "element routine #")) return false;
  Caps.per_type = cap;
  return true;
}

int fail_msg(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
  return CXE_BUFFERED;
}

// ---- description lines ----------------------------------------------------------------------

void field_text(const int32_t* header, TextField f, char* out) { exinc4(header + f.first, out, f.words); }

void clean_line(const char* raw, char* out) {
  char tmp[FILENAME_BUF];
  strip_pre_post_chars(raw, tmp, '\n');
  strip_pre_post_chars(tmp, out, ' ');
}

int fill_description(const char* name, const int32_t* header, const char* version) {
  char text[4 * ANSYS_GEOM_HEADER_WORDS + 1];
  char raw[ANSYS_DESC_LINES][FILENAME_BUF];
  snprintf(raw[0], FILENAME_BUF, "Revision%s", version);
  field_text(header, MACHINE, text);
  snprintf(raw[1], FILENAME_BUF, "Machine: %s", text);
  field_text(header, JOB, text);
  snprintf(raw[2], FILENAME_BUF, "Job: %s", text);
  field_text(header, USER, text);
  text[USER_CHARS] = '\0';
  snprintf(raw[3], FILENAME_BUF, "User: %s", text);
  field_text(header, TITLE, text);
  snprintf(raw[4], FILENAME_BUF, "%s", text);
  field_text(header, SUBTITLE, text);
  snprintf(raw[5], FILENAME_BUF, "%s", text);

  Num_desc_lines = ANSYS_DESC_LINES;
  free_q_files();
  int q = q_files_append(name, ANSYS_DESC_LINES);
  if (q < 0) return CXE_MEMORY;
  static const int geometry_line[ANSYS_DESC_LINES] = {2, -1, 3, -1, 0, 1};
  for (int i = 0; i < ANSYS_DESC_LINES; ++i) {
    char line[FILENAME_BUF];
    clean_line(raw[i], line);
    snprintf(Gen_desc[i], GEN_DESC_LEN, "%.80s", line);
    snprintf(Q_files[q].desc[i], QFILE_DESC_LEN, "%.80s", line);
    if (geometry_line[i] >= 0) comment_strings(line, COMMENT_GEOMETRY, geometry_line[i], 1);
  }
  return 0;
}

void apply_var_file(const char* name) {
  char var_name[FILENAME_BUF];
  ansys_var_file_name(name, var_name, sizeof var_name);
  if (!var_name[0]) return;
  fix_filename_path(var_name);
  if (!var_name[0]) return;
  FILE* f = fopen(var_name, "r");
  if (!f) return;
  printf("-->Found and using %s\n", var_name);
  fflush(stdout);
  read_ansys_var_file(f);
  fclose(f);
}

void reset_type_statistics() {
  Tot_num_elements = 0;
  Num_elem_types = 0;
  for (int k = 0; k < ELEM_DESC_ROWS; ++k) {
    Elem_desc[k][0] = '\0';
    Num_of_type[k] = 0;
  }
}

// `times` elements of one routine number.
void count_in_statistics(int routine, int times = 1) {
  Tot_num_elements += times;
  if (routine < 1 || routine >= ANSYS_NAMED_ROUTINES) return;
  int row = routine - 1;
  if (Num_of_type[row] == 0) {
    ++Num_elem_types;
    const char* name = Routine_names[routine];
    const size_t n = strnlen(name, ELEM_DESC_LEN - 1);
    memcpy(Elem_desc[row], name, n);
    Elem_desc[row][n] = '\0';
  }
  Num_of_type[row] += times;
}

// ---- part building --------------------------------------------------------------------------

// What one element comes out as: its type and the row positions its nodes are taken from, in
// the type's node order; type -1 when it is left out.
struct ElementForm {
  int type;
  const int8_t* pick;
};

constexpr int8_t IN_ORDER[ANSYS_MAX_TYPE_NODES] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr int8_t TET04_PICK[] = {0, 1, 2, 4};
constexpr int8_t PEN06_PICK[] = {0, 1, 2, 4, 5, 6};
constexpr int8_t TRI06_PICK[] = {0, 1, 2, 4, 5, 7};
constexpr int8_t TET10_PICK[] = {0, 1, 2, 4, 8, 9, 11, 16, 17, 18};
constexpr int8_t PEN15_PICK[] = {0, 1, 2, 4, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 18};
constexpr int8_t PYR13_PICK[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 16, 17, 18, 19};

// The decoding rule of a routine number (its Routine_type_table entry), unsupported outside the table.
inline int routine_rule(int routine) {
  return routine >= 0 && routine < ANSYS_ROUTINES ? TYPE_TABLE.v[routine] : ROUTINE_UNSUPPORTED;
}

// An element of rule v whose row holds cols node numbers; positions past cols read as "no node".
// Everything comes in as arguments, so the callers' stores cannot make it reload globals.
[[gnu::always_inline]] inline ElementForm element_form(int v, const int32_t* row, int cols) {
  auto N = [&](int k) { return k < cols ? row[k] : 0; };
  auto any_zero = [&](int lo, int hi) {
    for (int k = lo; k <= hi; ++k)
      if (N(k) == 0) return true;
    return false;
  };
  auto eq = [&](std::initializer_list<int> ks) {
    int x = N(*ks.begin());
    for (int k : ks)
      if (N(k) != x) return false;
    return true;
  };
  switch (v) {
    case -1:
      return any_zero(3, 5) ? ElementForm{Tri03, IN_ORDER} : ElementForm{Tri06, IN_ORDER};
    case -2:
      return any_zero(4, 9) ? ElementForm{Tet04, IN_ORDER} : ElementForm{Tet10, IN_ORDER};
    case -3:
      return eq({2, 3}) && eq({6, 7}) ? ElementForm{Pen06, PEN06_PICK} : ElementForm{Hex08, IN_ORDER};
    case -4:
      return eq({2, 3}) ? ElementForm{Tri03, IN_ORDER} : ElementForm{Qua04, IN_ORDER};
    case -5:
      if (eq({2, 3}) && eq({4, 5, 6, 7})) return {Tet04, TET04_PICK};
      if (eq({2, 3}) && eq({6, 7})) return {Pen06, PEN06_PICK};
      return {Hex08, IN_ORDER};
    case -6:
      return eq({2, 3}) ? ElementForm{Tet04, TET04_PICK} : ElementForm{Pyr05, IN_ORDER};
    case -7:
      if (any_zero(4, 7)) return eq({2, 3}) ? ElementForm{Tri03, IN_ORDER} : ElementForm{Qua04, IN_ORDER};
      if (eq({2, 3, 6})) return {Tri06, TRI06_PICK};
      return {Qua08, IN_ORDER};
    case -8:
    case -10:
      if (v == -10 && !any_zero(8, 19)) {
        if (eq({2, 3, 10}) && eq({4, 5, 6, 7, 12, 13, 14, 15}) && eq({18, 19})) return {Tet10, TET10_PICK};
        if (eq({2, 3, 10}) && eq({6, 7, 14}) && eq({18, 19})) return {Pen15, PEN15_PICK};
        if (eq({4, 5, 6, 7, 12, 13, 14, 15})) return {Pyr13, PYR13_PICK};
        return {Hex20, IN_ORDER};
      }
      if (eq({2, 3}) && eq({4, 5, 6, 7})) return {Tet04, TET04_PICK};
      if (eq({4, 5, 6, 7})) return {Pyr05, IN_ORDER};
      if (eq({2, 3}) && eq({6, 7})) return {Pen06, PEN06_PICK};
      return {Hex08, IN_ORDER};
    case -9:
      if (any_zero(8, 19))
        return eq({2, 3}) && eq({6, 7}) ? ElementForm{Pen06, PEN06_PICK} : ElementForm{Hex08, IN_ORDER};
      if (eq({2, 3, 10}) && eq({6, 7, 14}) && eq({18, 19})) return {Pen15, PEN15_PICK};
      return {Hex20, IN_ORDER};
    case -11:
      return eq({2, 3, 6}) || any_zero(0, 3) ? ElementForm{Tri03, IN_ORDER} : ElementForm{Qua04, IN_ORDER};
    default:
      return v >= 0 && v <= Hex20 ? ElementForm{v, IN_ORDER} : ElementForm{-1, nullptr};
  }
}

// A free client number: the one the part store reserves, else the first without a part.
int reserve_client_number() {
  int num = -1;
  get_avail_part_number(&num);
  if (valid_part_number(num) && num >= 1 && Part_cross[num] == -1) return num;
  for (int c = 1; c < MAXPART; ++c)
    if (Part_cross[c] == -1) return c;
  return -1;
}

// Element-type slots by element type number, so that each element finds its slots at once.
struct SlotIndex {
  std::vector<int> refs, first, slots;  // sorted distinct references; slots of refs[k] from first[k]
  std::vector<int> rules;                // decoding rule of each entry of slots, from Elem_routine
  void build(const int* type_refs, int ntypes) {
    std::vector<std::pair<int, int>> pairs;
    for (int j = 0; j < ntypes; ++j) pairs.emplace_back(type_refs[j], j);
    std::sort(pairs.begin(), pairs.end());
    for (size_t k = 0; k < pairs.size(); ++k) {
      if (refs.empty() || refs.back() != pairs[k].first) {
        refs.push_back(pairs[k].first);
        first.push_back(static_cast<int>(slots.size()));
      }
      slots.push_back(pairs[k].second);
      rules.push_back(routine_rule(Elem_routine[pairs[k].second]));
    }
    first.push_back(static_cast<int>(slots.size()));
  }
  // The last answer, kept by each caller (one per thread): neighbouring elements mostly share
  // their type.
  struct Cache {
    int ref = INT32_MIN, b = 0, e = 0;
  };
  // Slots [*b, *e) of slots for element type number ref.
  void find(int ref, int* b, int* e, Cache& c) const {
    if (ref != c.ref) {
      c.ref = ref;
      auto it = std::lower_bound(refs.begin(), refs.end(), ref);
      if (it == refs.end() || *it != ref) {
        c.b = c.e = 0;
      } else {
        size_t k = static_cast<size_t>(it - refs.begin());
        c.b = first[k];
        c.e = first[k + 1];
      }
    }
    *b = c.b;
    *e = c.e;
  }
  void find(int ref, int* b, int* e) const { find(ref, b, e, cache_); }
  mutable Cache cache_;
};


// Per slice of a part's elements: decoded elements and those with every node in the node
// record, by type.
struct SliceCounts {
  int decoded[DEFINED_TYPES];
  int complete[DEFINED_TYPES];
};

// Decoded elements by type of each slice of all elements, as the element pass counts them while
// their rows are in cache; slices 0 when that pass did not take every element.
struct DecodedCounts {
  int slices = 0;
  int decoded[MAX_POOL_THREADS][DEFINED_TYPES] = {};
};

// Adds the types an element of type number et with this row decodes to, one per slot of its type
// number, to decoded.
[[gnu::always_inline]] inline void count_decoded(int et, const int32_t* row, int cols, const SlotIndex& index, SlotIndex::Cache& cache,
                          int decoded[]) {
  int b = 0, end = 0;
  index.find(et, &b, &end, cache);
  for (int k = b; k < end; ++k) {
    const ElementForm f = element_form(index.rules[static_cast<size_t>(k)], row, cols);
    if (f.type >= 0) ++decoded[f.type];
  }
}

// Rows [from, to) of type t cleared, and their ids with ids.
void clear_rows_from(PART* p, int t, int from, int to, bool ids) {
  for (int r = from; r < to; ++r) {
    memset(p->ele_con[t][r], 0, sizeof(int32_t) * static_cast<size_t>(Conmany[t]));
    if (ids) p->eleid[t][r] = 0;
  }
}

// whether the 256-bit twins below run
bool wide_lanes() {
#ifdef CORVEXA_WIDE_LANES
  return Wide_lanes;
#else
  return false;
#endif
}

// The eight nodes of a row in node order through to_index, into out and got, in one gather;
// whether every one has a node (every entry of row is within to_index).
#ifdef CORVEXA_WIDE_LANES
CORVEXA_WIDE bool local_nodes_of_eight(const int32_t* to_index, const int32_t* row, int32_t* out,
                                                          int32_t* got) {
  const __m256i v = _mm256_i32gather_epi32(to_index, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), 4);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(got), v);
  return _mm256_movemask_epi8(_mm256_cmpgt_epi32(v, _mm256_setzero_si256())) == -1;
}
#else
bool local_nodes_of_eight(const int32_t* to_index, const int32_t* row, int32_t* out, int32_t* got) {
  bool complete = true;
  for (int c = 0; c < 8; ++c) {
    got[c] = out[c] = to_index[row[c]];
    complete &= got[c] > 0;
  }
  return complete;
}
#endif

// elems: the part's elements, or null for elements 0 .. nelems - 1 (then pre, when given, holds
// their decoded counts by slice).
int build_one_part(int material, const int* elems, int nelems, const SlotIndex& index, const int* elem_numbers,
                   const DecodedCounts* pre = nullptr) {
  int slot = Numparts;
  if (slot >= MAXPART || parts_alloc(slot) != 1) return 1;
  int num = reserve_client_number();
  if (num < 0) {
    parts_free_one_p(slot);
    return 1;
  }
  PART* p = Parts[slot];
  ORIG* o = Origs[slot];
  p->gui_part_num = num;
  p->file_lab_num = num;
  p->file_seq_num = 0;
  p->sweep_parent = -1;
  p->twod = 0;
  p->map_built = 0;
  p->nsided_map_built = 0;
  p->structure = 0;
  snprintf(p->description, DESCRIPTION_LEN, "Material type %d", material);
  for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = o->ne[t] = 0;
  o->nnode = 0;
  Part_cross[num] = slot;
  ++Numparts;

  // Counting pass over slices of the elements (on the pool when there is one). Each slice fills
  // its rows from where the decoded elements of the slices before it end; the rows of elements
  // left out are closed up afterwards, so the rows stand in element order.
  SliceCounts counts[MAX_POOL_THREADS] = {};
  // body(e, form, row) for each element of [from, to) and each form it decodes to
  auto each_element = [&](int64_t from, int64_t to, auto&& body) {
    SlotIndex::Cache cache;
    int32_t* const* rows = Elem_nodes;
    int64_t stride = 0;
    const int32_t* block = laid_elem_block(&stride);
    const int32_t* etype = Etype;
    const int cols = Max_type_nodes, all = Ansys_num_elements;
    if (!rows) return;
    for (int64_t i = from; i < to; ++i) {
      const int e = elems ? elems[i] : static_cast<int>(i);
      if (e < 0 || e >= all) continue;
      const int32_t* row = block ? block + e * stride : rows[e];
      int b = 0, end = 0;
      index.find(etype[e], &b, &end, cache);
      for (int k = b; k < end; ++k) {
        const ElementForm f = element_form(index.rules[static_cast<size_t>(k)], row, cols);
        if (f.type >= 0) body(e, f, row, cols);
      }
    }
  };
  int slices = 0;
  if (pre && !elems && pre->slices == pool_slice_count(nelems, BUILD_MIN_PER_THREAD)) {
    slices = pre->slices;
    for (int s = 0; s < slices; ++s) std::copy(pre->decoded[s], pre->decoded[s] + DEFINED_TYPES, counts[s].decoded);
  } else {
    // each slice counts in locals and writes its record once: the records share cache lines
    slices = pool_slices(nelems, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
      int decoded[DEFINED_TYPES] = {};
      each_element(from, to, [&](int, const ElementForm& f, const int32_t*, int) { ++decoded[f.type]; });
      std::copy(decoded, decoded + DEFINED_TYPES, counts[s].decoded);
    });
  }
  int total = 0;
  for (int s = 0; s < slices; ++s)
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      p->ne[t] += counts[s].decoded[t];
      total += counts[s].decoded[t];
    }
  if (total == 0) {
    int s = 0;
    delete_part(num, &s);
    return 0;
  }
  // Rows and ids come uncleared: the fill writes every row it keeps and the rows past them are
  // cleared after the close-up (or at a failure), which leaves what cleared arrays would hold.
  int made[DEFINED_TYPES] = {};
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    int n = p->ne[t];
    if (n == 0) continue;
    const bool rows = inpart_alloc_uncleared(slot, ELECON, t, n, Conmany[t], 1) == 1;
    const bool ids = rows && inpart_alloc_uncleared(slot, ELEID, t, n, 0, 1) == 1;
    if (rows) made[t] = n;
    if (!ids) {
      for (int u = 0; u <= t; ++u) clear_rows_from(p, u, 0, made[u], ids || u < t);
      return 1;
    }
    p->ne[t] = 0;
  }
  int first_row[MAX_POOL_THREADS][DEFINED_TYPES];
  for (int t = 0; t < DEFINED_TYPES; ++t)
    for (int s = 0, row = 0; s < slices; ++s) {
      first_row[s][t] = row;
      row += counts[s].decoded[t];
    }
  // the nodes of the elements kept, marked while their rows are filled
  if (temp_alloc(T_FLINT, Number_unodes + 1, 0, 1) != 1) {
    for (int t = 0; t < DEFINED_TYPES; ++t) clear_rows_from(p, t, 0, made[t], true);
    return 1;
  }
  int32_t* mark = TA.flint.p;
  // One slice marks a byte a node, a table a quarter the size of the scratch map that stays in
  // cache; the map takes the marks afterwards only when some node is left unused.
  const bool alone = slices == 1;
  static std::vector<uint8_t> seen_block;
  if (alone) seen_block.assign(static_cast<size_t>(Number_unodes) + 1, 0);
  uint8_t* const seen = seen_block.data();
  // the same slices as the counting pass: the cut depends only on the count and the pool
  pool_slices(nelems, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
    int row[DEFINED_TYPES], complete_rows[DEFINED_TYPES] = {};
    std::copy(first_row[s], first_row[s] + DEFINED_TYPES, row);
    // in locals: the row stores could otherwise alias them
    const int32_t* to_index = Idtonod;
    int32_t* const marks = mark;
    const bool wide = wide_lanes();
    int32_t** con[DEFINED_TYPES];
    int32_t* ids[DEFINED_TYPES];
    int width[DEFINED_TYPES];
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      con[t] = p->ele_con[t];
      ids[t] = p->eleid[t];
      width[t] = Conmany[t];
    }
    each_element(from, to, [&](int e, const ElementForm& f, const int32_t* nodes, int cols) {
      // a node the node record does not hold has no coordinates: the element is left out
      const int type = f.type, nc = width[type];
      int32_t* out = con[type][row[type]];
      bool complete = true;
      int32_t got[ANSYS_MAX_TYPE_NODES];
      if (f.pick == IN_ORDER && nc == 8 && cols >= 8 && wide) {
        complete = local_nodes_of_eight(to_index, nodes, out, got);
      } else if (f.pick == IN_ORDER && nc <= cols) {
        for (int c = 0; c < nc; ++c) {
          const int32_t v = to_index[nodes[c]];
          got[c] = v;
          out[c] = v;
          complete &= v > 0;
        }
      } else {
        for (int c = 0; c < nc; ++c) {
          const int k = f.pick[c];
          const int32_t v = to_index[k < cols ? nodes[k] : 0];
          got[c] = v;
          out[c] = v;
          complete &= v > 0;
        }
      }
      if (!complete) {
        for (int c = 0; c < nc; ++c) out[c] = 0;
        return;
      }
      ids[type][row[type]++] = elem_numbers[e];
      ++complete_rows[type];
      if (alone) {
        // in a register: a byte store could otherwise change the pointer as the loop sees it
        uint8_t* const marks_here = seen;
        for (int c = 0; c < nc; ++c) marks_here[got[c]] = 1;
        return;
      }
      // most nodes are shared by several elements: a line only read stays clean
      for (int c = 0; c < nc; ++c) {
        std::atomic_ref<int32_t> m(marks[out[c]]);
        if (m.load(std::memory_order_relaxed) == 0) m.store(1, std::memory_order_relaxed);
      }
    });
    std::copy(complete_rows, complete_rows + DEFINED_TYPES, counts[s].complete);
  });
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    int at = 0;
    for (int s = 0; s < slices; ++s) {
      const int from = first_row[s][t], n = counts[s].complete[t];
      if (at != from)
        for (int r = 0; r < n; ++r) {
          memcpy(p->ele_con[t][at + r], p->ele_con[t][from + r], sizeof(int32_t) * static_cast<size_t>(Conmany[t]));
          memset(p->ele_con[t][from + r], 0, sizeof(int32_t) * static_cast<size_t>(Conmany[t]));
          p->eleid[t][at + r] = p->eleid[t][from + r];
          p->eleid[t][from + r] = 0;
        }
      at += n;
    }
    p->ne[t] = at;
    clear_rows_from(p, t, at, made[t], true);
  }
  for (int t = 0; t < DEFINED_TYPES; ++t) o->ne[t] = p->ne[t];

  bool every_node = false;
  if (alone) {
    int n = 0;
    for (int64_t i = 1; i <= Number_unodes; ++i) n += seen[i];
    every_node = n == Number_unodes;
    if (!every_node)
      for (int64_t i = 1; i <= Number_unodes; ++i) mark[i] = seen[i];
  }
  // local numbers in node order: counted per slice, then given from each slice's offset
  int marked[MAX_POOL_THREADS] = {};
  const int node_slices = every_node ? 0 : pool_slices(Number_unodes, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
    int n = 0;
    for (int64_t i = from + 1; i <= to; ++i) n += mark[i] != 0;
    marked[s] = n;
  });
  int nlocal = every_node ? Number_unodes : 0, base[MAX_POOL_THREADS];
  for (int s = 0; s < node_slices; ++s) {
    base[s] = nlocal;
    nlocal += marked[s];
  }
  p->nnode = o->nnode = nlocal;
  // uncleared too: local numbers 1 .. nlocal are each given once below, entry 0 is cleared here
  const bool coords = inpart_alloc_uncleared(slot, PCOORD, 0, 3, nlocal + 1, 1) == 1;
  const bool nodeids = coords && inpart_alloc_uncleared(slot, NODEID, 0, nlocal + 1, 0, 1) == 1;
  const bool map = nodeids && (nlocal == 0 || inpart_alloc_uncleared(slot, FNODE_MAP, 0, nlocal + 1, 0, 1) == 1);
  const size_t nodes_made = static_cast<size_t>(nlocal) + 1;
  if (!map) {
    // a failed build keeps what cleared arrays would have held
    if (coords)
      for (int c = 0; c < 3; ++c) memset(p->coords[c], 0, nodes_made * sizeof(float));
    if (nodeids) memset(p->nodeid, 0, nodes_made * sizeof(int32_t));
    return 1;
  }
  for (int c = 0; c < 3; ++c) p->coords[c][0] = 0.0f;
  p->nodeid[0] = 0;
  if (nlocal > 0) p->fnode_map[0] = 0;
  mark = TA.flint.p;
  float** xyz = TA.coord.p;
  const int32_t* ids = TA.nid.p;
  if (nlocal == Number_unodes) {
    // every node is used: local numbers are the node indexes, the rows keep theirs and the
    // scratch map is already local number -> node
    pool_slices(Number_unodes, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int) {
      const size_t n = static_cast<size_t>(to - from);
      for (int c = 0; c < 3; ++c) memcpy(p->coords[c] + from + 1, xyz[c] + from + 1, n * sizeof(float));
      memcpy(p->nodeid + from + 1, ids + from + 1, n * sizeof(int32_t));
      for (int64_t i = from + 1; i <= to; ++i) {
        mark[i] = static_cast<int32_t>(i);
        p->fnode_map[i] = static_cast<int32_t>(i);
      }
    });
    if (nlocal > 0) {
      p->node_map_flag = 1;
      set_twod(slot);
      p->geom_step = get_tspan_cur_step(0, 0);
    }
    return 0;
  }
  pool_slices(Number_unodes, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
    int l = base[s];
    for (int64_t i = from + 1; i <= to; ++i) {
      if (!mark[i]) continue;
      mark[i] = ++l;
      for (int c = 0; c < 3; ++c) p->coords[c][l] = xyz[c][i];
      p->nodeid[l] = ids[i];
      p->fnode_map[l] = static_cast<int32_t>(i);
    }
  });
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    const int nc = Conmany[t];
    pool_slices(p->ne[t], BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int) {
      for (int64_t r = from; r < to; ++r) {
        int32_t* row = p->ele_con[t][r];
        for (int c = 0; c < nc; ++c) row[c] = mark[row[c]];
      }
    });
  }
  if (nlocal > 0) {
    // the scratch map ends as the in-place inversion leaves it: local number -> node
    pool_slices(nlocal, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int) {
      memcpy(mark + from + 1, p->fnode_map + from + 1, sizeof(int32_t) * static_cast<size_t>(to - from));
    });
    p->node_map_flag = 1;
    set_twod(slot);
    p->geom_step = get_tspan_cur_step(0, 0);
  }
  return 0;
}

// ---- model reading steps --------------------------------------------------------------------

// Material and element number of each element, kept between files (grow-only). The element pass
// writes every entry it reaches, so fresh storage is never cleared first: its pages are faulted
// in by the slices that fill them.
struct ElementLists {
  int* mat = nullptr;    // -1: no record
  int* elmno = nullptr;
  int64_t cap = 0;
  bool shape(int64_t n) {
    if (n <= cap) return true;
    free(mat);
    free(elmno);
    mat = static_cast<int*>(malloc(static_cast<size_t>(n) * sizeof(int)));
    elmno = static_cast<int*>(malloc(static_cast<size_t>(n) * sizeof(int)));
    cap = mat && elmno ? n : 0;
    if (cap == 0) CX_FAIL(CXE_MEMORY, "read_geom", D1CALLOC_FAILED);
    return cap != 0;
  }
  void clear(int64_t from, int64_t to) {
    std::fill(mat + from, mat + to, -1);
    std::fill(elmno + from, elmno + to, 0);
  }
};

int read_element_types(std::vector<int>* refs) {
  if (!shape_type_tables(Num_etypes)) return CXE_MEMORY;
  refs->assign(static_cast<size_t>(Num_etypes), 0);
  Max_type_nodes = 0;
  if (Num_etypes == 0) return fail_msg("No element type data\n");
  for (int j = 0; j < Num_etypes; ++j) {
    int rc = read_geometry_record(GREC_ETYPE, j);
    if (rc == GREC_NO_RECORD) continue;  // empty slot: all four stay 0
    if (rc < ETYPE_RECORD_WORDS || Ivect_count != rc) return fail_msg("Error reading the elem type data\n");
    int nodes = Ivect[ANSYS_ETYPE_NODES_WORD];
    if (nodes < 0 || nodes > ANSYS_MAX_TYPE_NODES) return fail_msg("Error reading the elem type data\n");
    Nodes_per_type[j] = nodes;
    Nodes_per_stress[j] = Ivect[ANSYS_ETYPE_STRESS_WORD];
    (*refs)[static_cast<size_t>(j)] = Ivect[0];
    Elem_routine[j] = Ivect[1];
    if (nodes > Max_type_nodes) Max_type_nodes = nodes;
  }
  return 0;
}

// ---- positional reads for the passes over slices --------------------------------------------

constexpr int64_t SLICE_WINDOW = 256 << 10;  // bytes a slice reads at a time: stays in its core's cache

// Reads of the results file through a window of the slice's own: pread leaves the stream and the
// record layer's window alone, so slices can read side by side.
struct SliceReader {
  int fd;
  std::vector<unsigned char>* buf;
  int64_t start = 0, len = 0;
  // n bytes at byte offset at, or null when they cannot be had
  const unsigned char* get(int64_t at, int64_t n) {
    if (at >= start && at + n <= start + len) return buf->data() + (at - start);
    if (n > SLICE_WINDOW || at < 0 || at + n > Ansys_file_bytes) return nullptr;
    buf->resize(static_cast<size_t>(SLICE_WINDOW));
    const int64_t want = std::min<int64_t>(SLICE_WINDOW, Ansys_file_bytes - at);
    int64_t got = 0;
    while (got < want) {
      const ssize_t r = pread(fd, buf->data() + got, static_cast<size_t>(want - got), static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
    }
    start = at;
    len = got;
    return n <= len ? buf->data() : nullptr;
  }
};

// The descriptor slices read through, -1 when the stream has none.
int slice_fd() {
  if (!Ansys_file) return -1;
  const int fd = fileno(Ansys_file);
  return fd >= 0 ? fd : -1;
}

std::vector<unsigned char>& slice_buffer() {
  thread_local std::vector<unsigned char> buf;
  return buf;
}

// ---- element records --------------------------------------------------------------------------

// What a slice of the element pass adds to the statistics and material counts.
struct alignas(64) ElementSlice {
  int end = 0;   // the slice's elements end here
  int stop = 0;  // first element left to the in-order pass (end when none)
  int tot = 0;
  int by_routine[ANSYS_NAMED_ROUTINES] = {};
  int decoded[DEFINED_TYPES] = {};  // what the part build's counting pass would count
  std::vector<int> matcount;
};

// The statistics routine of an element type number: its first slot's, as the slots stand in the file.
inline int statistics_routine(int et, const SlotIndex& index, SlotIndex::Cache& cache) {
  int b = 0, e = 0;
  index.find(et, &b, &e, cache);
  if (b >= e) return 0;
  const int j = index.slots[static_cast<size_t>(b)];
  return Elem_routine[j] < 1 ? 1 : Elem_routine[j];
}

// nn node numbers of a record into row; false when one lies outside 0 .. top (a negative number
// reads as a large unsigned one).
template <bool Swap>
inline bool take_nodes(int32_t* row, const unsigned char* words, int nn, uint32_t top) {
  uint32_t highest = 0;
  for (int k = 0; k < nn; ++k) {
    uint32_t u;
    memcpy(&u, words + 4 * k, 4);
    if constexpr (Swap) u = __builtin_bswap32(u);
    highest = std::max(highest, u);
    row[k] = static_cast<int32_t>(u);
  }
  return highest <= top;
}

// take_nodes eight words at a time in vector lanes (with the byte reversal a shuffle), the rest
// as above; the same rows and the same verdict.
template <bool Swap>
#ifdef CORVEXA_WIDE_LANES
CORVEXA_WIDE bool take_nodes_avx2(int32_t* row, const unsigned char* words, int nn, uint32_t top) {
  __m256i highest = _mm256_setzero_si256();
  int k = 0;
  for (; k + 8 <= nn; k += 8) {
    __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 4 * k));
    if constexpr (Swap) u = reverse_words_in(u);
    highest = _mm256_max_epu32(highest, u);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + k), u);
  }
  const __m256i over = _mm256_cmpeq_epi32(_mm256_max_epu32(highest, _mm256_set1_epi32(static_cast<int32_t>(top))),
                                          _mm256_set1_epi32(static_cast<int32_t>(top)));
  const bool within = _mm256_movemask_epi8(over) == -1;
  return take_nodes<Swap>(row + k, words + 4 * k, nn - k, top) && within;
}
#else
bool take_nodes_avx2(int32_t* row, const unsigned char* words, int nn, uint32_t top) {
  return take_nodes<Swap>(row, words, nn, top);
}
#endif

// Elements [from, to) decoded straight from their records, as the in-order pass takes them. It
// stops at the first element that pass must see for itself (a record it would refuse, one that
// would grow Ivect or is of doubles, a bad material or node number): the pass starts again there.
void elements_from_records(int from, int to, ElementLists* L, const SlotIndex& index, ElementSlice& es, int fd) {
  SliceReader rd{fd, &slice_buffer()};
  SlotIndex::Cache cache;
  // kept in locals: the row stores could otherwise alias them, and the slices' records share lines
  const bool swap = SwapBytes != 0;
  const bool wide = wide_lanes();
  const int cols = Max_type_nodes, ntypes = Num_etypes, cap = Ivect_size;
  const uint32_t top = static_cast<uint32_t>(Rst_max_node);
  const int64_t file_bytes = Ansys_file_bytes;
  const int32_t* per_type = Nodes_per_type;
  int32_t* const* rows = Elem_nodes;
  int64_t stride = 0;
  int32_t* const block = laid_elem_block(&stride);
  const int32_t* ptrs = Elem_ptrs;
  int32_t* etype = Etype;
  int* mats = L->mat;
  int* numbers = L->elmno;
  int* matcount = es.matcount.data();
  int by_routine[ANSYS_NAMED_ROUTINES] = {};
  int decoded[DEFINED_TYPES] = {};
  // without a node table no element passes: all are left to the in-order pass
  int tot = 0, stop = Rst_max_node < 0 ? from : to;
  int run_mat = 0, mat_run = 0, run_et = 0, type_run = 0;
  auto add_type_run = [&] {
    const int routine = type_run > 0 ? statistics_routine(run_et, index, cache) : 0;
    if (routine >= 1 && routine < ANSYS_NAMED_ROUTINES) by_routine[routine] += type_run;
    type_run = 0;
  };
  for (int i = from; i < stop; ++i) {
    int32_t* row = block ? block + i * stride : rows[i];
    const int pos = ptrs[i];
    if (pos < 1) {  // no record: in no part
      for (int k = 0; k < cols; ++k) row[k] = 0;
      mats[i] = -1;
      numbers[i] = 0;
      etype[i] = 0;
      continue;
    }
    const int64_t at = 4LL * pos;
    const unsigned char* p = rd.get(at, 8);
    if (!p) {
      stop = i;
      break;
    }
    const int32_t len = byteword_int(p, swap), type = byteword_int(p + 4, swap);
    if (len < 4 || type <= 0 || (len - 4) % 4 != 0 || at + 8 + len > file_bytes) {
      stop = i;
      break;
    }
    const int n = (len - 4) / 4;
    if (n < ELEM_FIXED_WORDS || n > cap || !(p = rd.get(at, 8 + static_cast<int64_t>(len))) ||
        byteword_int(p + 4 + len, swap) != len) {
      stop = i;
      break;
    }
    const unsigned char* w = p + 8;
    const int et = byteword_int(w + 4, swap);
    const int nn = et >= 1 && et <= ntypes ? per_type[et - 1] : 0;
    const int mat = byteword_int(w, swap);
    if (n < ANSYS_ELEM_NODE_WORD + nn || mat < 0 || mat > ANSYS_MAX_MATERIAL) {
      stop = i;
      break;
    }
    const unsigned char* words = w + 4 * ANSYS_ELEM_NODE_WORD;
    const bool taken = wide ? (swap ? take_nodes_avx2<true>(row, words, nn, top) : take_nodes_avx2<false>(row, words, nn, top))
                            : (swap ? take_nodes<true>(row, words, nn, top) : take_nodes<false>(row, words, nn, top));
    if (!taken) {
      stop = i;
      break;
    }
    for (int k = nn; k < cols; ++k) row[k] = 0;
    mats[i] = mat;
    etype[i] = et;
    numbers[i] = byteword_int(w + 12, swap);
    ++tot;
    // neighbouring elements mostly share their material and type number: counted by runs
    if (mat != run_mat) {
      matcount[run_mat] += mat_run;
      run_mat = mat;
      mat_run = 0;
    }
    ++mat_run;
    if (et != run_et) {
      add_type_run();
      run_et = et;
    }
    ++type_run;
    count_decoded(et, row, cols, index, cache, decoded);
  }
  matcount[run_mat] += mat_run;
  add_type_run();
  // the in-order pass finds the types past the stop cleared
  std::fill(etype + stop, etype + to, 0);
  es.end = to;
  es.stop = stop;
  es.tot = tot;
  std::copy(by_routine, by_routine + ANSYS_NAMED_ROUTINES, es.by_routine);
  std::copy(decoded, decoded + DEFINED_TYPES, es.decoded);
}

// Adds a slice's statistics as count_in_statistics would have, element by element.
void add_slice_statistics(const ElementSlice& es, int matcount[]) {
  int named = 0;
  for (int r = 1; r < ANSYS_NAMED_ROUTINES; ++r)
    if (es.by_routine[r] > 0) {
      count_in_statistics(r, es.by_routine[r]);
      named += es.by_routine[r];
    }
  Tot_num_elements += es.tot - named;
  for (int m = 0; m < ANSYS_MATERIALS; ++m) matcount[m] += es.matcount[static_cast<size_t>(m)];
}

// pre: the decoded counts by slice when the records of every element were taken in slices.
int read_elements(ElementLists* L, const SlotIndex& index, int matcount[], DecodedCounts* pre) {
  pre->slices = 0;
  if (!L->shape(std::max(Ansys_num_elements, 1))) return CXE_MEMORY;
  if (Ansys_num_elements == 0) return fail_msg("No element data\n");
  // Etype and Elem_ptrs are not cleared first: every entry is written below, and the entries a
  // failed read does not reach are cleared then, so that they stand as in a cleared table
  if (!table(Etype, Caps.etype, Ansys_num_elements, "Etype", D1CALLOC_FAILED, false)) return CXE_MEMORY;
  auto clear_types = [&](int from) { std::fill(Etype + from, Etype + Ansys_num_elements, 0); };
  // every row is written whole below
  if (!shape_elem_nodes(Ansys_num_elements, Max_type_nodes, false) ||
      !table(Elem_ptrs, Caps.elem_ptrs, Ansys_num_elements, "read_geom", D1CALLOC_FAILED, false)) {
    clear_types(0);
    return CXE_MEMORY;
  }
  const size_t row_bytes = static_cast<size_t>(Max_type_nodes) * sizeof(int32_t);
  // rows not reached read as no nodes, as in a cleared block
  auto fail = [&](int from) {
    if (row_bytes > 0)
      memset(Elem_nodes[from], 0, static_cast<size_t>(Ansys_num_elements - from) * row_bytes);
    return fail_msg("Error reading the element data\n");
  };
  // One element in order through the record layer: 0, or the failure's answer.
  auto one = [&](int i) {
    L->clear(i, i + 1);
    int32_t* row = Elem_nodes[i];
    int rc = read_geometry_record(i == 0 ? GREC_FIRST_ELEMENT : GREC_ELEMENT, i);
    if (rc == GREC_NO_RECORD) {  // no record: in no part
      if (row_bytes > 0) memset(row, 0, row_bytes);
      Etype[i] = 0;
      return 0;
    }
    if (i == 0 && !Elem_index_taken)
      std::fill(Elem_ptrs, Elem_ptrs + Ansys_num_elements, 0);
    if (rc < ELEM_FIXED_WORDS || Ivect_count != rc) {
      clear_types(i);
      return fail(i);
    }
    int et = Ivect[1];
    int nn = et >= 1 && et <= Num_etypes ? Nodes_per_type[et - 1] : 0;
    int mat = Ivect[0];
    if (rc < ANSYS_ELEM_NODE_WORD + nn || mat < 0 || mat > ANSYS_MAX_MATERIAL) {
      clear_types(i);
      return fail(i);
    }
    const int32_t* words = Ivect + ANSYS_ELEM_NODE_WORD;
    bool in_range = true;
    for (int k = 0; k < nn; ++k) {
      const int node = words[k];
      in_range &= node >= 0 && node <= Rst_max_node;
      row[k] = node;
    }
    if (!in_range) {
      // the nodes before the first bad one stand as they were read
      int k = 0;
      while (words[k] >= 0 && words[k] <= Rst_max_node) ++k;
      for (; k < Max_type_nodes; ++k) row[k] = 0;
      clear_types(i);
      return i + 1 < Ansys_num_elements ? fail(i + 1) : fail_msg("Error reading the element data\n");
    }
    for (int k = nn; k < Max_type_nodes; ++k) row[k] = 0;
    L->mat[i] = mat;
    ++matcount[mat];
    Etype[i] = et;
    L->elmno[i] = Ivect[3];
    SlotIndex::Cache cache;
    count_in_statistics(statistics_routine(et, index, cache));
    return 0;
  };
  // the first element reads the record index
  if (int rc = one(0)) return rc;
  int next = 1;
  const int fd = slice_fd();
  if (fd >= 0 && Ansys_num_elements > 1) {
    // the records past the first straight from the file, in slices on the pool when there is one;
    // the slices are those the part build cuts all elements into
    const int64_t all = Ansys_num_elements;
    std::vector<ElementSlice> slices(static_cast<size_t>(pool_slice_count(all, BUILD_MIN_PER_THREAD)));
    for (ElementSlice& es : slices) es.matcount.assign(ANSYS_MATERIALS, 0);
    pool_slices(all, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
      elements_from_records(static_cast<int>(std::max<int64_t>(from, 1)), static_cast<int>(to), L, index,
                            slices[static_cast<size_t>(s)], fd);
    });
    next = Ansys_num_elements;
    for (const ElementSlice& es : slices) {
      add_slice_statistics(es, matcount);
      if (es.stop < es.end) {
        next = es.stop;
        break;
      }
    }
    // Ivect holds the last record read before `next`, as after the in-order pass up to there
    int last = next - 1;
    while (last >= 1 && Elem_ptrs[last] < 1) --last;
    int pos = last >= 1 ? Elem_ptrs[last] : 0, count = 0;
    if (last >= 1 && binrd(&pos, &count) != 1) return fail(last);
    if (next < Ansys_num_elements) {
      // the slices past the stop decoded elements the in-order pass takes again
      L->clear(next, Ansys_num_elements);
      std::fill(Etype + next, Etype + Ansys_num_elements, 0);
    } else if (L->mat[0] >= 0) {
      pre->slices = static_cast<int>(slices.size());
      for (size_t s = 0; s < slices.size(); ++s)
        std::copy(slices[s].decoded, slices[s].decoded + DEFINED_TYPES, pre->decoded[s]);
      SlotIndex::Cache cache;
      count_decoded(Etype[0], Elem_nodes[0], Max_type_nodes, index, cache, pre->decoded[0]);
    }
  }
  for (int i = next; i < Ansys_num_elements; ++i)
    if (int rc = one(i)) return rc;
  // Elem_ptrs keeps its storage for the next file; its entries belong to this pass only
  return 0;
}

// ---- the node record --------------------------------------------------------------------------

// A slice of the node pass: where it stopped, and its coordinates' lowest and highest values
// with NaNs left out, each where it first occurs (what widening node after node keeps); +-infinity
// when the slice has none.
struct alignas(64) NodeSlice {
  int end = 0, stop = 0;
  float lo[3] = {}, hi[3] = {};
};

constexpr int NODE_BYTES = 8 * ANSYS_NODE_DOUBLES;
constexpr int NODE_BLOCK = static_cast<int>(SLICE_WINDOW / NODE_BYTES);  // nodes read at a time

// Nodes [from, to) straight into their slots, and into to_index when given (else Idtonod is left
// to the caller). It stops at the first node the in-order pass must see for itself (a bad number,
// rotation angles).
void nodes_from_record(int from, int to, int64_t data_at, NodeSlice& ns, int fd, int32_t* to_index) {
  SliceReader rd{fd, &slice_buffer()};
  const bool swap = SwapBytes != 0;
  const double top = static_cast<double>(Rst_max_node) + 1.0;
  float* const xs = TA.coord.p[0];
  float* const ys = TA.coord.p[1];
  float* const zs = TA.coord.p[2];
  int32_t* ids = TA.nid.p;
  // Bounds in locals (the coordinate stores could otherwise alias them), from +-infinity: a NaN
  // never passes a strict comparison, and a tie keeps the value met first.
  constexpr float INF = std::numeric_limits<float>::infinity();
  float lx = INF, ly = INF, lz = INF, hx = -INF, hy = -INF, hz = -INF;
  int stop = to;
  for (int first = from; first < to && stop == to; first += NODE_BLOCK) {
    const int last = std::min(to, first + NODE_BLOCK);
    const unsigned char* p = rd.get(data_at + static_cast<int64_t>(first - 1) * NODE_BYTES,
                                    static_cast<int64_t>(last - first) * NODE_BYTES);
    if (!p) {
      stop = first;
      break;
    }
    // one loop per byte order, so that the order is not tested word by word
    auto take = [&](auto reversed) __attribute__((always_inline)) {
      constexpr bool S = decltype(reversed)::value;
      for (int i = first; i < last; ++i, p += NODE_BYTES) {
        const double number = byteword_real(p, S);
        if (!(number >= 1.0 && number < top) || byteword_real(p + 32, S) != 0.0 || byteword_real(p + 40, S) != 0.0 ||
            byteword_real(p + 48, S) != 0.0) {
          stop = i;
          break;
        }
        ids[i] = static_cast<int>(number);
        if (to_index) to_index[static_cast<int>(number)] = i;
        const float x = static_cast<float>(byteword_real(p + 8, S)), y = static_cast<float>(byteword_real(p + 16, S)),
                    z = static_cast<float>(byteword_real(p + 24, S));
        xs[i] = x;
        ys[i] = y;
        zs[i] = z;
        if (x < lx) lx = x;
        if (hx < x) hx = x;
        if (y < ly) ly = y;
        if (hy < y) hy = y;
        if (z < lz) lz = z;
        if (hz < z) hz = z;
      }
    };
    if (swap)
      take(std::true_type{});
    else
      take(std::false_type{});
  }
  ns.end = to;
  ns.stop = stop;
  ns.lo[0] = lx;
  ns.lo[1] = ly;
  ns.lo[2] = lz;
  ns.hi[0] = hx;
  ns.hi[1] = hy;
  ns.hi[2] = hz;
}

// Nodes 1 .. through the slices: the first node the in-order pass still has to take. Idtonod,
// the extents and the planar flag stand as that pass leaves them before its node.
int nodes_through_slices(int64_t data_at, int fd) {
  float** xyz = TA.coord.p;
  const int32_t* ids = TA.nid.p;
  std::vector<NodeSlice> slices(static_cast<size_t>(pool_slice_count(Number_unodes, BUILD_MIN_PER_THREAD)));
  // one slice takes its nodes in order: it numbers them as it goes
  int32_t* const in_order = slices.size() == 1 ? Idtonod : nullptr;
  pool_slices(Number_unodes, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
    nodes_from_record(static_cast<int>(from + 1), static_cast<int>(to + 1), data_at, slices[static_cast<size_t>(s)], fd,
                      in_order);
  });
  int next = Number_unodes + 1;
  constexpr float INF = std::numeric_limits<float>::infinity();
  float lo_all[3] = {INF, INF, INF}, hi_all[3] = {-INF, -INF, -INF};
  for (const NodeSlice& ns : slices) {
    for (int c = 0; c < 3; ++c) {
      if (ns.lo[c] < lo_all[c]) lo_all[c] = ns.lo[c];
      if (hi_all[c] < ns.hi[c]) hi_all[c] = ns.hi[c];
    }
    if (ns.stop < ns.end) {
      next = ns.stop;
      break;
    }
  }
  if (next == 1) return next;
  // a NaN at node 1 stays the bound, as widening from it keeps it
  float* const lo[3] = {&EXmin, &EYmin, &EZmin};
  float* const hi[3] = {&EXmax, &EYmax, &EZmax};
  for (int c = 0; c < 3; ++c) {
    const float v = xyz[c][1];
    *lo[c] = v != v ? v : lo_all[c];
    *hi[c] = v != v ? v : hi_all[c];
  }
  // node numbers: a number given twice goes to its last node, so the order decides when slices meet
  const int n = in_order ? 0 : next - 1;
  const int cut = pool_slices(n, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int) {
    for (int64_t i = from + 1; i <= to; ++i) std::atomic_ref<int32_t>(Idtonod[ids[i]]).store(static_cast<int32_t>(i), std::memory_order_relaxed);
  });
  if (cut > 1) {
    int late[MAX_POOL_THREADS] = {};
    pool_slices(n, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
      for (int64_t i = from + 1; i <= to; ++i)
        if (std::atomic_ref<int32_t>(Idtonod[ids[i]]).load(std::memory_order_relaxed) < i) late[s] = 1;
    });
    if (std::any_of(late, late + cut, [](int v) { return v != 0; }))
      for (int i = 1; i < next; ++i) Idtonod[ids[i]] = i;
  }
  for (int i = 1; i < next; ++i) {
    const float z = xyz[2][i];
    if (Zomp2d_zval == ZOMP2D_UNKNOWN)
      Zomp2d_zval = z;
    else if (z != Zomp2d_zval)
      Zomp2d = 0;
    // neither changes again
    if (!Zomp2d && Zomp2d_zval != ZOMP2D_UNKNOWN) break;
  }
  return next;
}

// The node record's doubles, streamed through a buffer that stays in cache: the record is
// checked as binrd checks it (frame, type, trailer) before any of it is used, and each chunk goes
// straight into the coordinate and node-number slots.
constexpr int64_t NODE_CHUNK_NODES = 20000;  // 1.1 MB: past the read-ahead window, so read straight in

int read_nodes() {
  Number_unodes = Geom_header[3];
  // every entry from 1 is written below; entry 0 is cleared by hand
  if (temp_alloc(T_COORD, 3, Number_unodes + 1, 0) != 1 || temp_alloc(T_NID, Number_unodes + 1, 0, 0) != 1)
    return CXE_MEMORY;
  float** xyz = TA.coord.p;
  int32_t* ids = TA.nid.p;
  for (int c = 0; c < 3; ++c) xyz[c][0] = 0.0f;
  ids[0] = 0;
  Has_euler = 0;
  if (Number_unodes == 0) return fail_msg("No nodal location data\n");
  const char* bad = "Error reading the nodal data\n";
  const int pos = Geom_header[8];
  if (!Ansys_file || pos < 0) return fail_msg(bad);
  const int64_t at = 4LL * pos;
  if (at + 4LL * RECORD_FRAME_WORDS > Ansys_file_bytes) return fail_msg(bad);
  int32_t frame[2];
  if (read_at(at, frame, sizeof frame)) return fail_msg(bad);
  if (SwapBytes) {
    swap4(&frame[0]);
    swap4(&frame[1]);
  }
  const int32_t len = frame[0];
  // doubles only; an integer record is not the node record
  if (len < 4 || frame[1] != 0 || (len - 4) % 8 != 0 || at + 8 + (len - 4) + 4 > Ansys_file_bytes) return fail_msg(bad);
  const int64_t ndoubles = (len - 4) / 8;
  int32_t trailer = 0;
  if (ndoubles < 1 || read_word_at(at + 4 + len, &trailer) || trailer != len ||
      ndoubles / ANSYS_NODE_DOUBLES < Number_unodes)
    return fail_msg(bad);
  // the record buffer keeps the capacity a whole read would have given it; its pages stay untouched
  if (!grow_untouched(Dpvect, Dpvect_size, static_cast<int>(ndoubles), "binrd - Dpvect")) return fail_msg(bad);
  Ivect_count = 0;
  static std::vector<double> chunk;
  chunk.resize(static_cast<size_t>(NODE_CHUNK_NODES * ANSYS_NODE_DOUBLES));
  const double top = static_cast<double>(Rst_max_node) + 1.0;
  const int fd = slice_fd();
  const int from = fd >= 0 ? nodes_through_slices(at + 8, fd) : 1;
  for (int first = from; first <= Number_unodes; first += static_cast<int>(NODE_CHUNK_NODES)) {
    const int last = static_cast<int>(std::min<int64_t>(Number_unodes, first + NODE_CHUNK_NODES - 1));
    const int64_t nd = static_cast<int64_t>(last - first + 1) * ANSYS_NODE_DOUBLES;
    if (read_at(at + 8 + static_cast<int64_t>(first - 1) * ANSYS_NODE_DOUBLES * 8, chunk.data(), nd * 8))
      return fail_msg(bad);
    if (SwapBytes) swap8_run(chunk.data(), nd);
    for (int i = first; i <= last; ++i) {
      const double* d = chunk.data() + static_cast<size_t>(i - first) * ANSYS_NODE_DOUBLES;
      // node numbers start at 1 and index Idtonod; the nodes not reached stay cleared
      if (!(d[0] >= 1.0 && d[0] < top)) {
        for (int k = i; k <= Number_unodes; ++k) {
          for (int c = 0; c < 3; ++c) xyz[c][k] = 0.0f;
          ids[k] = 0;
        }
        return fail_msg(bad);
      }
      int number = static_cast<int>(d[0]);
      ids[i] = number;
      Idtonod[number] = i;
      float x = static_cast<float>(d[1]), y = static_cast<float>(d[2]), z = static_cast<float>(d[3]);
      xyz[0][i] = x;
      xyz[1][i] = y;
      xyz[2][i] = z;
      if (Zomp2d_zval == ZOMP2D_UNKNOWN)
        Zomp2d_zval = z;
      else if (z != Zomp2d_zval)
        Zomp2d = 0;
      if (!Has_euler && (d[4] != 0.0 || d[5] != 0.0 || d[6] != 0.0)) {
        Euler_angles = static_cast<double(*)[3]>(calloc(static_cast<size_t>(Number_unodes) + 1, sizeof(double[3])));
        if (!Euler_angles) {
          CX_FAIL(CXE_MEMORY, "Euler angles", D2FASTCALLOC_BLOCK_FAILED);
          return CXE_MEMORY;
        }
        Has_euler = 1;
      }
      if (Has_euler)
        for (int c = 0; c < 3; ++c) Euler_angles[i][c] = d[4 + c];
      widen_model_extents(x, y, z, i == 1);
    }
  }
  return 0;
}

}  // namespace

const int (&Routine_type_table)[ANSYS_ROUTINES] = TYPE_TABLE.v;
const char (&Routine_names)[ANSYS_NAMED_ROUTINES][ANSYS_ROUTINE_NAME_LEN] = NAME_TABLE.v;

// ---- record layer -------------------------------------------------------------------------------

bool ansys_open_file(const char* resolved) {
  if (Ansys_file) cx_fclose(Ansys_file);
  Ansys_file = nullptr;
  Ansys_file_bytes = 0;
  Win_len = 0;
  int status = 0;
  Ansys_file = resolved && resolved[0] ? cx_fopen(resolved, 'r', &status) : nullptr;
  if (!Ansys_file) return false;
  Ansys_file_bytes = std::max<int64_t>(cx_file_size(Ansys_file), 0);
  return true;
}

int binrd(int* position, int* count) {
  if (!Ansys_file || !position || !count || *position < 0) return -1;
  int64_t at = 4LL * *position;
  // length, type and trailer words at least
  if (at + 4LL * RECORD_FRAME_WORDS > Ansys_file_bytes) return -1;
  int32_t frame[2];
  if (read_at(at, frame, sizeof frame)) return -1;
  if (SwapBytes) {
    swap4(&frame[0]);
    swap4(&frame[1]);
  }
  const int32_t len = frame[0], type = frame[1];
  if (len < 4 || type < 0) return -1;
  const int value_bytes = type == 0 ? 8 : 4;
  if ((len - 4) % value_bytes != 0) return -1;
  if (at + 8 + (len - 4) + 4 > Ansys_file_bytes) return -1;
  const int n = (len - 4) / value_bytes;
  if (n > 0) {
    bool ok = type == 0 ? grow_buffer(Dpvect, Dpvect_size, n, "binrd - Dpvect")
                        : grow_buffer(Ivect, Ivect_size, n, "binrd - Ivect");
    if (!ok) return -1;
    void* dest = type == 0 ? static_cast<void*>(Dpvect) : static_cast<void*>(Ivect);
    const int64_t bytes = static_cast<int64_t>(n) * value_bytes;
    if (SwapBytes && at + 8 >= Win_start && at + 8 + bytes <= Win_start + Win_len) {
      // copied out of the read-ahead window and reversed in the same pass
      const unsigned char* src = Window.data() + (at + 8 - Win_start);
      if (type == 0)
        copy_reversed<uint64_t>(dest, src, n);
      else
        copy_reversed<uint32_t>(dest, src, n);
    } else {
      if (read_at(at + 8, dest, bytes)) {
        *count = 0;
        return -1;
      }
      if (SwapBytes) {
        if (type == 0)
          swap8_run(Dpvect, n);
        else
          swap4_run(Ivect, n);
      }
    }
  }
  *count = n;
  Ivect_count = type == 0 ? 0 : n;
  int32_t trailer = 0;
  if (read_word_at(at + 4 + len, &trailer) || trailer != len) return -1;
  *position += n + RECORD_FRAME_WORDS;
  return 1;
}

int ansys_file_mode() {
  Native_words = 1;
  Word_bytes = 4;
  Dp_words = 2;
  int32_t w = 0;
  if (!Ansys_file || read_word_at(0, &w)) return -1;
  return w == ANSYS_FIRST_WORD ? 1 : -1;
}

int exinc4(const int32_t* words, char* text, int n) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    int32_t w = words[i];
    if (SwapBytes) swap4(&w);
    unsigned char b[4];
    memcpy(b, &w, 4);
    for (unsigned char c : b) {
      if (c == 0) break;
      text[k++] = static_cast<char>(c);
    }
  }
  text[k] = '\0';
  return 1;
}

int read_results_header(int* w1, int* w2, int* w3, int* w4, int* w5, int* w6, int* w7, int* w8) {
  if (read_ints_at(ANSYS_RESULTS_HEADER_POS, RESULTS_HEADER_WORDS) < 0) return 1;
  int* out[8] = {w1, w2, w3, w4, w5, w6, w7, w8};
  for (int k = 0; k < 8; ++k)
    if (out[k]) *out[k] = Ivect[k + 1];
  Ds_index_ptr = Ivect[10];
  Time_table_ptr = Ivect[11];
  Step_table_ptr = Ivect[12];
  Elem_equiv_ptr = Ivect[13];
  Node_equiv_ptr = Ivect[14];
  Geom_header_ptr = Ivect[15];
  return 0;
}

int read_model_table() {
  int n = read_ints_at(Node_equiv_ptr, 1);
  return n < 0 ? 0 : n;
}

int read_geometry_header(int* o1, int* o2, int* o3, int* o4, int* o5, int* o6, int* o7, int* o8, int* o9) {
  if (read_ints_at(Geom_header_ptr, ANSYS_GEOM_HEADER_WORDS) < 0) return -1;
  static const int words[9] = {1, 2, 3, 4, 5, 16, 17, 18, 19};
  int* out[9] = {o1, o2, o3, o4, o5, o6, o7, o8, o9};
  for (int k = 0; k < 9; ++k)
    if (out[k]) *out[k] = Ivect[words[k]];
  memcpy(Geom_header, Ivect, sizeof Geom_header);
  Geom_header_loaded = 1;
  return 1;
}

int read_geometry_record(int kind, int index) {
  switch (kind) {
    case GREC_ETYPE: {
      // the table must hold an entry for every slot
      int n = read_ints_at(Geom_header[6], Num_etypes);
      if (n < 0 || index < 0 || index >= n) return -1;
      int pos = Ivect[index];
      if (pos < 1) return GREC_NO_RECORD;
      int count = 0;
      return binrd(&pos, &count) == 1 && count >= 1 ? count : -1;
    }
    case GREC_NODES: {
      int pos = Geom_header[8], count = 0;
      return binrd(&pos, &count) == 1 && count >= 1 ? count : -1;
    }
    case GREC_FIRST_ELEMENT: {
      Elem_index_taken = false;
      if (!Elem_ptrs || read_ints_at(Geom_header[10], Ansys_num_elements) < 0) return -1;
      memcpy(Elem_ptrs, Ivect, static_cast<size_t>(Ansys_num_elements) * sizeof(int32_t));
      Elem_index_taken = true;
      return read_geometry_record(GREC_ELEMENT, index);
    }
    case GREC_ELEMENT: {
      if (!Elem_ptrs || index < 0 || index >= Ansys_num_elements) return -1;
      int pos = Elem_ptrs[index];
      if (pos < 1) return GREC_NO_RECORD;
      int count = 0;
      return binrd(&pos, &count) == 1 && count >= 1 ? count : -1;
    }
    default:
      return 0;
  }
}

// ---- element decoding ---------------------------------------------------------------------------

void decode_ansys_element(int routine, int element, int* count, int* type, int* nodes, int fill) {
  *count = 0;
  if (routine < 0 || routine >= ANSYS_ROUTINES || !Elem_nodes || element < 0 || element >= Ansys_num_elements) return;
  const int32_t* row = Elem_nodes[element];
  const int cols = Max_type_nodes;
  const ElementForm f = element_form(TYPE_TABLE.v[routine], row, cols);
  if (f.type < 0) return;
  *count = 1;
  *type = f.type;
  if (!fill || !nodes) return;
  for (int k = 0; k < Conmany[f.type]; ++k) nodes[k] = f.pick[k] < cols ? row[f.pick[k]] : 0;
}

namespace {

// build_ansys_parts with the element pass's decoded counts, for a part of every element; whole is
// the material every element has when the caller has counted that (-1 when not known).
int build_parts(int nmat, const int* materials, const int* elem_mat, int nelem, const int* elem_numbers,
                const int* type_refs, int ntypes, const DecodedCounts* pre, int whole = -1) {
  Numparts = 0;
  SlotIndex index;
  index.build(type_refs, ntypes);
  if (whole >= 0 && whole <= ANSYS_MAX_MATERIAL && nelem > 0) {
    // the grouping below would give one run in element order
    for (int m = 0; m < nmat; ++m)
      if (materials[m] == whole && build_one_part(whole, nullptr, nelem, index, elem_numbers, pre) != 0) return 1;
    return 0;
  }
  // elements grouped by material (a counting sort), in element order within each: counted per
  // slice, then each slice places its elements from its own offset within each material
  static std::vector<int> start, order;
  const int slices = pool_slice_count(nelem, BUILD_MIN_PER_THREAD);
  std::vector<int> at(static_cast<size_t>(slices) * ANSYS_MATERIALS, 0);
  auto valid = [](int m) { return m >= 0 && m <= ANSYS_MAX_MATERIAL; };
  pool_slices(nelem, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
    int* count = at.data() + static_cast<size_t>(s) * ANSYS_MATERIALS;
    for (int64_t e = from; e < to; ++e)
      if (valid(elem_mat[e])) ++count[elem_mat[e]];
  });
  start.assign(ANSYS_MATERIALS + 1, 0);
  int placed = 0;
  for (int m = 0; m < ANSYS_MATERIALS; ++m) {
    start[static_cast<size_t>(m)] = placed;
    for (int s = 0; s < slices; ++s) {
      int& a = at[static_cast<size_t>(s) * ANSYS_MATERIALS + static_cast<size_t>(m)];
      const int n = a;
      a = placed;
      placed += n;
    }
  }
  start[ANSYS_MATERIALS] = placed;
  // one material holding every element: the order is the element order, and no list is made
  bool all_one = false;
  for (int m = 0; m < ANSYS_MATERIALS && nelem > 0 && !all_one; ++m)
    all_one = start[static_cast<size_t>(m) + 1] - start[static_cast<size_t>(m)] == nelem;
  if (!all_one) {
    order.resize(static_cast<size_t>(placed));
    pool_slices(nelem, BUILD_MIN_PER_THREAD, [&](int64_t from, int64_t to, int s) {
      int* next = at.data() + static_cast<size_t>(s) * ANSYS_MATERIALS;
      for (int64_t e = from; e < to; ++e)
        if (valid(elem_mat[e])) order[static_cast<size_t>(next[elem_mat[e]]++)] = static_cast<int>(e);
    });
  }
  for (int m = 0; m < nmat; ++m) {
    int M = materials[m];
    if (M < 0 || M > ANSYS_MAX_MATERIAL) continue;
    int count = start[static_cast<size_t>(M) + 1] - start[static_cast<size_t>(M)];
    const int* first = all_one ? nullptr : order.data() + start[static_cast<size_t>(M)];
    if (build_one_part(M, first, count, index, elem_numbers, all_one ? pre : nullptr) != 0) return 1;
  }
  return 0;
}

}  // namespace

int build_ansys_parts(int nmat, const int* materials, const int* elem_mat, int nelem, int nnode,
                      const int* elem_numbers, const int* type_refs, int ntypes) {
  (void)nnode;
  return build_parts(nmat, materials, elem_mat, nelem, elem_numbers, type_refs, ntypes, nullptr);
}

// ---- geometry hook ------------------------------------------------------------------------------

void ansys_var_file_name(const char* path, char* out, int cap) {
  out[0] = '\0';
  const char* dot = strrchr(path, '.');
  size_t stem = dot ? static_cast<size_t>(dot - path) : strlen(path);
  // a name that would not fit names no selection file
  if (stem + 5 > static_cast<size_t>(cap)) return;
  memcpy(out, path, stem);
  memcpy(out + stem, ".var", 5);
}

int read_ansys(const char* path, int first) {
  Numparts_available = 1;
  Ansys_model_read = 0;
  if (first) {
    reset_part_cross();
    // the parts of the previous file go with their client numbers
    Numparts = 0;
  }
  char resolved[FILENAME_BUF];
  snprintf(resolved, sizeof resolved, "%s", path ? path : "");
  fix_filename_path(resolved);
  if (!ansys_open_file(resolved)) {
    CX_FAIL(CXE_OPEN, SRC_FN, "Ansys file could not be opened");
    return CXE_OPEN;
  }
  snprintf(Ansys_path, sizeof Ansys_path, "%s", resolved);
  ansys_reset_results_state();
  // a thermal file offers its strains unless its selection file says otherwise
  if (strstr(Ansys_path, ".rth")) {
    Comp_flags[ANSYS_ITEM_INT][ANSYS_THERMAL_CLASS] = 1;
    Comp_flags[ANSYS_ITEM_EQV][ANSYS_THERMAL_CLASS] = 1;
  }

  if (ansys_file_mode() != 1) return fail_msg("File reading problems!\n");
  printf("-->File mode is Native or External\n");
  fflush(stdout);

  int32_t header[HEADER_WORDS_USED];
  if (read_ints_at(ANSYS_HEADER_POS, HEADER_WORDS_USED) < 0 || Ivect[0] != ANSYS_RESULTS_FILE_CODE)
    return fail_msg("File is not an Ansys results file!\n");
  memcpy(header, Ivect, sizeof header);
  char version[8];
  exinc4(header + VERSION_WORD, version, 1);
  if (strncmp(version, " 5.", 3) != 0) return fail_msg("Not an Ansys 5.* file!\n");
  printf("**> Ansys Version: %s\n", version);
  fflush(stdout);
  float v = 0.0f;
  std::from_chars(version + 1, version + strlen(version), v);
  Ansys_version = v;

  reset_type_statistics();
  Node_labels = Element_labels = 1;
  Ignore_node = Ignore_element = 0;
  if (first && fill_description(path ? path : "", header, version) != 0) return CXE_MEMORY;
  apply_var_file(path ? path : "");

  int rc = read_ansys_geom();
  if (rc == 0) Ansys_model_read = 1;
  return rc;
}

int read_ansys_geom() {
  Zomp2d = 1;
  // a z taken from an earlier file must not decide this file's planarity
  Zomp2d_zval = ZOMP2D_UNKNOWN;
  Num_elem_types = 0;
  int w[8] = {};
  if (read_results_header(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]) != 0)
    return fail_msg("Error occurred reading results header!\n");
  Rst_num_sets = w[7];
  // the highest node number bounds Idtonod's entries, so it changes only with Idtonod
  const int max_node = w[0];
  Rst_num_elements = w[5];
  const int64_t words_in_file = Ansys_file_bytes / 4;
  if (max_node < 0 || max_node > ANSYS_MAX_NODE_NUMBER || w[1] < 0 || w[1] > words_in_file ||
      Rst_num_elements < 0 || Rst_num_elements > words_in_file)
    return fail_msg("Error occurred reading results header!\n");
  int o[9] = {};
  if (read_geometry_header(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8]) != 1)
    return fail_msg("Error occurred reading geometry header!\n");
  Num_etypes = o[0];
  Ansys_num_elements = o[3];
  // each slot and element has an index entry, each node seven doubles
  if (Num_etypes < 0 || Num_etypes > words_in_file || Ansys_num_elements < 0 || Ansys_num_elements > words_in_file ||
      Geom_header[3] < 0 || Geom_header[3] > Ansys_file_bytes / (8 * ANSYS_NODE_DOUBLES))
    return fail_msg("Error occurred reading geometry header!\n");

  free(Euler_angles);
  Euler_angles = nullptr;
  Has_euler = 0;
  if (!table(Idtonod, Caps.idtonod, static_cast<int64_t>(max_node) + 1, "Idtonod")) {
    Rst_max_node = -1;  // no table
    return CXE_MEMORY;
  }
  Rst_max_node = max_node;
  Rst_num_nodes = w[1];
  // entries past the record and entry 0 are cleared by hand, all of them when the record is refused
  const int64_t equiv_entries = std::max<int64_t>(static_cast<int64_t>(Rst_num_nodes) + 1, 1);
  if (!table(Nodal_equiv, Caps.nodal_equiv, equiv_entries, "Nodal equiv. table", D1CALLOC_FAILED, false))
    return CXE_MEMORY;
  int neq = read_model_table();
  if (neq <= 0 || neq > Rst_num_nodes) {
    std::fill(Nodal_equiv, Nodal_equiv + equiv_entries, 0);
    return neq <= 0 ? CXE_MEMORY : fail_msg("Error occurred reading results header!\n");
  }
  Nodal_equiv[0] = 0;
  std::fill(Nodal_equiv + neq + 1, Nodal_equiv + equiv_entries, 0);
  pool_slices(neq, BUILD_MIN_PER_THREAD, [](int64_t from, int64_t to, int) {
    memcpy(Nodal_equiv + from + 1, Ivect + from, sizeof(int32_t) * static_cast<size_t>(to - from));
  });

  std::vector<int> refs;
  int rc = read_element_types(&refs);
  if (rc) return rc;
  SlotIndex index;
  index.build(refs.data(), Num_etypes);

  // kept between files so that their storage is reused
  static ElementLists L;
  std::vector<int> matcount(ANSYS_MATERIALS, 0);
  static DecodedCounts decoded;
  rc = read_elements(&L, index, matcount.data(), &decoded);
  if (rc) return rc;
  std::vector<int> materials;
  int whole = -1;
  for (int m = 0; m < ANSYS_MATERIALS; ++m) {
    if (matcount[static_cast<size_t>(m)] >= 1) materials.push_back(m);
    if (matcount[static_cast<size_t>(m)] == Ansys_num_elements) whole = m;
  }

  rc = read_nodes();
  if (rc) return rc;
  return build_parts(static_cast<int>(materials.size()), materials.data(), L.mat, Ansys_num_elements, L.elmno,
                     refs.data(), Num_etypes, &decoded, whole);
}

bool ansys_shape_model_tables(int64_t idtonod, int64_t nodal, int ntypes, int nelems, int type_nodes, bool euler) {
  if (!table(Idtonod, Caps.idtonod, idtonod, "Idtonod") ||
      !table(Nodal_equiv, Caps.nodal_equiv, nodal, "Nodal equiv. table"))
    return false;
  if (!shape_type_tables(ntypes)) return false;
  if (!table(Etype, Caps.etype, nelems, "Etype") || !shape_elem_nodes(nelems, type_nodes)) return false;
  free(Euler_angles);
  Euler_angles = nullptr;
  Has_euler = 0;
  if (!euler) return true;
  Euler_angles = static_cast<double(*)[3]>(calloc(static_cast<size_t>(Number_unodes) + 1, sizeof(double[3])));
  if (!Euler_angles) {
    CX_FAIL(CXE_MEMORY, "Euler angles", D2FASTCALLOC_BLOCK_FAILED);
    return false;
  }
  Has_euler = 1;
  return true;
}
