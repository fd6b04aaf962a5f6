/*
 * Loads a finite-element mesh and its time-dependent results from two fixed-column text files, in
 * an older layout or a version-3 layout chosen by N3sver. readn3s_geom checks both files, has
 * n3s_read_header measure the first step of the results file, fills the mesh arrays through
 * parse_mesh and answers over the socket. readn3s_resu has to run after it, because it builds
 * N3svarn and finds N3s_const_offset, on which the value readers depend. Those readers compute a
 * byte position from the step and section lengths, so a value is reached without scanning earlier
 * steps. The state lives in globals shared by these calls, and nodes, elements and kinds are
 * numbered from 1.
 */
#include "readers/n3sread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "model/elemtables.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/matchfile.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "results/varlists.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/tempmem.h"

char N3s_mesh_name[N3S_NAME_BUF] = "";
char N3s_resu_name[N3S_NAME_BUF] = "";
FILE* N3s_mesh_file = nullptr;
FILE* N3s_resu_file = nullptr;
int N3sver = 0;
int N3s_eol_len = 1;
int N3s_ntyp = 0, N3s_nelem = 0, N3s_dim = 0, Nump1 = 0, Nump2 = 0, N3s_nscal = 0, N3s_nvect = 0;
int N3s_elem_type = 0;
// Indexed by kind. Holds the 1-based place of the kind's section within a step, or 0 when the kind
// is absent.
int N3s_var_pos[N3S_KIND_SLOTS] = {};
char N3s_var_names[N3S_KIND_SLOTS][N3S_NAME_SLOT] = {};
// 0 for a scalar section, 1 for a vector component, -1 when the heading names neither.
int N3s_var_kind[N3S_KIND_SLOTS] = {};
// Vector sections that follow each other with the same group number become the components of one
// vector in readn3s_resu.
int N3s_var_group[N3S_KIND_SLOTS] = {};
// Where the values sit: 0 per element, 1 on the Nump1 nodes, 2 on all Nump2 nodes. reset_kinds
// sets -1.
int N3s_var_loc[N3S_KIND_SLOTS] = {};
// Bytes of a kind's section including its two heading lines, so the lengths can be added up to
// find a later section.
int64_t N3s_sect_len[N3S_KIND_SLOTS] = {};
// Bytes from one step to the next. Step 0 starts at byte 0, so this equals the file position where
// the first step's last section ends.
int64_t N3s_step_len = 0;
int64_t N3s_first_sect = 0;
// Offset of the time line within a step block. readn3s_resu sets it; time_line uses it.
int64_t N3s_const_offset = 0;
// The kinds that are present, packed from index 0 in ascending order; section_offset walks it to
// add up the lengths before a section.
int N3s_var_list[N3S_KIND_SLOTS] = {};
char N3s_global_names[N3S_GLOBALS][N3S_GLOBAL_SLOT] = {};
char Res_desc[N3S_DESC_LINES][N3S_DESC_LEN] = {};
int Num_res_desc_lines = 0;
// Set when a section holds values on the Nump1 nodes only and Nump1 is below Nump2. The P1 map is
// built only then.
int N3s_p1_data = 0;
int N3s_p1_loaded = 0;
int N3s_mesh_loaded = 0;
int N3s_mesh_parked = 0;
// Nonzero when comment lines may stand between records. The mesh is then read line by line,
// because fixed record offsets no longer hold.
int Comments_within = 0;
// Path of the temporary file that holds the P1 map between calls. It is heap memory from
// n3s_make_temp and is kept for the next mesh.
char* Other_name = nullptr;
int N3s_ncolors = 0;
int N3s_nbcvars = 0;

std::vector<float> Nodes[3];
std::vector<int> Nodcol;
// N3S_BC_ROW ints per node; the code of kind k for node i is at i * N3S_BC_ROW + k.
std::vector<int> Bc;
// n3s_row_width() ints per element. Slot 0 of a row stays unused, so node slots run from 1 as in
// the order tables.
std::vector<int> Elements;
std::vector<int> Elemcol;
// Two ints per node, at 2 * i and 2 * i + 1. A vertex holds its own P1 number and 0; a mid-side
// node holds the numbers of its two end vertices, whose values are averaged.
std::vector<int> P1;

// Indexed by the older layout's type number, with 0 for a number that is not accepted: 11 gives
// Hex08, while 15 makes choose_element_type fail.
const int N3s_ntyp_to_type[N3S_TYPE_NUMBERS] = {0,     0,     0,     0,     0, 0, 0,     0,     0,     Qua08, Qua04,
                                                Hex08, Hex20, Tri03, Tri06, 0, 0, Tet04, Tet10, 0,     Tet10, Tri06};
// Row of N3s_type_desc for a type number. It is kept apart from the type table because 18 and 20
// are both Tet10 yet have different descriptions, rows 7 and 8.
const int N3s_ntyp_to_desc[N3S_TYPE_NUMBERS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1,
                                                2,  3,  4,  5,  -1, -1, 6,  7,  -1, 8, 9};
const char* const N3s_type_desc[N3S_TYPE_DESCS] = {
    "9    8-node quad  (P2)",  "10   4-node quad  (P1)",        "11   8-node hexa  (P1)",
    "12  20-node hexa  (P2)",  "13   3-node tria  (P1)",        "14   6-node tria  (P2)",
    "17   4-node tetra (P1)",  "18  10-node tetra (P2)",        "20  10-node tetra (P1 iso P2)",
    "21   6-node tria  (P1 iso P2)"};

namespace {

constexpr int MESH_PROBE = 80;         // bytes of the mesh file's first words
constexpr int V3_NODE_FULL = 80;       // version-3 node record with three coordinates
constexpr int V3_NODE_PLANE = 67;      // ... with two
constexpr int V3_COLOUR_REC = 25;      // version-3 colour record
constexpr int OLD_NODE_DEFAULT = 82;   // older node record when no line feed comes sooner
constexpr int OLD_PARTNER_COL = 73;    // partner field from here to the line end
// Both lengths are 11 leading columns plus 6 per node field: 11 + 6 * 11 = 77 for the first eleven
// nodes, 11 + 6 * 9 = 65 for the other nine.
constexpr int HEX20_FIRST_LINE = 77;   // an older hexa20 record: first line's characters
constexpr int HEX20_SECOND_LINE = 65;
constexpr int HEX20_SPLIT = 11;        // node fields on the first line
constexpr int TYPE_DESC_V3_TET4 = 6, TYPE_DESC_V3_TET10_ISO = 8, TYPE_DESC_V3_TET10 = 7;
constexpr int TYPE_DESC_V3_TRI3 = 4, TYPE_DESC_V3_TRI6_ISO = 9, TYPE_DESC_V3_TRI6 = 5;
constexpr char TEMP_PREFIX[] = "Corv_";

// Presence line widths of kinds 2..25.
constexpr int PRESENCE_WIDTH[N3S_KIND_SLOTS] = {0, 0, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3,
                                                3, 3, 4, 4, 4, 4, 3, 3, 2, 2, 2};

// Node orders: file field i goes to system slot order[i].
constexpr int ORDER_IDENTITY[N3S_MAX_CONN] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
// Corners and mid-sides alternate in the file, while the system puts corners first: the second
// field is the node between corners 1 and 2 and goes to slot 4.
constexpr int ORDER_OLD_TRI6[] = {1, 4, 2, 5, 3, 6};
constexpr int ORDER_OLD_QUA4[] = {1, 3, 2, 4};
constexpr int ORDER_OLD_QUA8[] = {1, 5, 2, 6, 3, 7, 4, 8};
constexpr int ORDER_OLD_TET4[] = {1, 3, 2, 4};
constexpr int ORDER_OLD_TET10[] = {1, 3, 2, 4, 7, 6, 5, 10, 9, 8};
constexpr int ORDER_OLD_HEX8[] = {1, 2, 4, 3, 5, 6, 8, 7};
constexpr int ORDER_OLD_HEX20[] = {1, 9, 2, 12, 10, 4, 11, 3, 17, 18, 20, 19, 5, 13, 6, 16, 14, 8, 15, 7};

// Each row is a mid-side slot followed by the two corner slots it lies between. The slots are
// those after reordering, not the file's field order.
constexpr int MID_TRI6[][3] = {{4, 1, 2}, {5, 2, 3}, {6, 3, 1}};
constexpr int MID_QUA8[][3] = {{5, 1, 2}, {6, 2, 3}, {7, 3, 4}, {8, 4, 1}};
constexpr int MID_TET10[][3] = {{5, 1, 2}, {6, 2, 3}, {7, 3, 1}, {8, 4, 1}, {9, 4, 2}, {10, 4, 3}};
constexpr int MID_HEX20[][3] = {{9, 1, 2},   {10, 2, 3},  {11, 3, 4},  {12, 4, 1},  {13, 5, 6},  {14, 6, 7},
                                {15, 7, 8},  {16, 8, 5},  {17, 5, 1},  {18, 6, 2},  {19, 7, 3},  {20, 8, 4}};

// Prism patterns of a degenerate hexahedron: two equalities, then entries 1..6.
struct Collapse {
  // The pattern applies when slot a holds the same node as slot b, and slot c the same as slot d.
  int a, b, c, d;
  // Hexahedron slots whose nodes become prism slots 1 to 6.
  int take[6];
};
// Tried from top to bottom, and the first match wins. For nodes 10 11 12 13 20 20 21 21 the first
// row matches and gives the prism 10 20 11 13 21 12.
constexpr Collapse COLLAPSES[] = {
    {5, 6, 7, 8, {1, 5, 2, 4, 8, 3}}, {1, 2, 3, 4, {1, 5, 6, 3, 8, 7}}, {5, 8, 6, 7, {1, 4, 5, 2, 3, 6}},
    {1, 4, 2, 3, {1, 8, 5, 2, 7, 6}}, {1, 2, 5, 6, {1, 3, 4, 5, 7, 8}}, {3, 4, 7, 8, {1, 2, 3, 5, 6, 7}},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Only the first column counts: a line that is indented before its C is treated as data.
bool is_comment(const char* line) { return line[0] == 'C' || line[0] == 'c'; }
// Part of a record; empty beyond its end.
std::string_view sub(std::string_view s, size_t pos, size_t n) { return pos < s.size() ? s.substr(pos, n) : std::string_view(); }

// A decimal integer of a fixed field: leading blanks, a sign, digits up to the first other
// character; 0 when there are none.
long field_int(std::string_view f) {
  size_t i = 0;
  while (i < f.size() && is_blank(f[i])) ++i;
  bool neg = false;
  // The sign is taken here because from_chars does not accept a leading plus.
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) neg = f[i++] == '-';
  long v = 0;
  auto r = std::from_chars(f.data() + i, f.data() + f.size(), v);
  // Covers a field without digits as well as a number too large for long; both read as 0. Text
  // after the digits is ignored, so "  -12x" gives -12.
  if (r.ec != std::errc()) return 0;
  return neg ? -v : v;
}

// A real of a fixed field (decimal or exponent notation, also a Fortran "D"); 0 when malformed.
float field_float(std::string_view f) {
  char tmp[64];
  size_t n = 0;
  for (char c : f) {
    if (n + 1 >= sizeof tmp) break;
    if (c == '\r' || c == '\n') break;
    // Only leading blanks are dropped. A later blank is kept and ends the number in from_chars, so
    // "1.5 2" gives 1.5 and not 1.52.
    if (is_blank(c) && n == 0) continue;
    // from_chars knows only E as exponent letter, so "1.25D+03" becomes "1.25E+03" and reads as
    // 1250.
    tmp[n++] = (c == 'D' || c == 'd') ? 'E' : c;
  }
  const char* s = tmp;
  const char* e = tmp + n;
  // from_chars rejects a leading plus sign, which is otherwise a normal way to write a real in
  // these fields.
  if (s < e && *s == '+') ++s;
  float v = 0.0f;
  auto r = std::from_chars(s, e, v);
  return r.ec == std::errc() ? v : 0.0f;
}

// A scanf-like cursor over one line: "%Nd" skips blanks and then takes up to N characters.
struct Cursor {
  std::string_view s;
  size_t p = 0;
  // Stops at the end of the text, so p never exceeds s.size() and a short line yields empty fields
  // instead of an error.
  void skip(size_t n) { p = std::min(s.size(), p + n); }
  std::string_view chars(size_t n) {
    std::string_view r = s.substr(std::min(p, s.size()), n);
    skip(n);
    return r;
  }
  // stops at the first non-digit after the sign, or after width characters
  long d(size_t width = SIZE_MAX) {
    while (p < s.size() && (is_blank(s[p]) || s[p] == '\r' || s[p] == '\n')) ++p;
    const size_t start = p;
    // Compares before adding, since p + width would wrap around for the default width SIZE_MAX.
    const size_t end = width > s.size() - p ? s.size() : p + width;
    // The sign counts towards the width, while the blanks skipped before it do not.
    if (p < end && (s[p] == '+' || s[p] == '-')) ++p;
    while (p < end && s[p] >= '0' && s[p] <= '9') ++p;
    // With no digit at the cursor the result is 0 and the cursor stays in front of the offending
    // character.
    return field_int(s.substr(start, p - start));
  }
  long dfree() { return d(); }
};

// The periodic shift of the periodicity line: three fields of 10 from column 3.
void parse_pasper(const char* line) {
  Cursor x{line};
  x.skip(2);
  for (float& p : Pasper) p = field_float(x.chars(10));
}

// One piece of a line, at most N3S_LINE_BUF - 1 characters, line end kept; false at the end.
bool read_piece(FILE* f, char* buf) { return fgets(buf, N3S_LINE_BUF, f) != nullptr; }

// src cut to cap - 1 characters.
void cut_copy(char* dest, size_t cap, const char* src) {
  // cap must be at least 1, or cap - 1 wraps around and nothing limits the copy.
  const size_t n = std::min(strlen(src), cap - 1);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

// Text without surrounding blanks and line ends, cut to cap - 1 characters.
void trimmed(const char* src, char* dest, size_t cap) {
  char a[N3S_LINE_BUF * 2], b[N3S_LINE_BUF * 2];
  // Works on a copy because the strip helpers write from one buffer to another; a and b take turns
  // as source and target.
  snprintf(a, sizeof a, "%s", src);
  strip_pre_post_chars(a, b, '\n');
  strip_pre_post_chars(b, a, '\r');
  // Line feeds are stripped a second time because removing carriage returns can expose one that
  // was behind them.
  strip_pre_post_chars(a, b, '\n');
  strip_pre_post_spaces(b, a);
  cut_copy(dest, cap, a);
}

// Returns 0 for a type outside the table, so callers get an empty record instead of reading past
// Conmany.
int order_length(int type) { return (type >= 0 && type < DEFINED_TYPES) ? Conmany[type] : 0; }

// Characters of an element record on its lines, line ends excluded (hexa20: both lines).
int element_record_chars(int type) {
  // Ten leading columns plus 7 per node field: 10 + 7 * 10 = 80 for tetrahedra and 10 + 7 * 6 = 52
  // for triangles. Tet04 and Tri03 records have the full width too, although only their first
  // fields are read.
  if (N3sver) return type == Tet04 || type == Tet10 ? 80 : 52;
  if (type == Hex20) return HEX20_FIRST_LINE + HEX20_SECOND_LINE;
  // Eleven leading columns plus 6 per node, so a Hex08 record has 11 + 6 * 8 = 59 characters.
  return 11 + 6 * order_length(type);
}

struct Failure {};

// Working arrays of one geometry read.
struct Work {
  // nper holds each node's periodic partner or 0, colact flags the colours in use, and tempp1
  // flags the version-3 nodes that are element corners.
  std::vector<int> nper, colact, tempp1;
  // bcact[k][c] is 1 once some node has code c for kind k; send_mesh_reply turns it into the lists
  // of codes in use.
  int bcact[N3S_BC_ROW][N3S_BC_CODES] = {};
  // Highest colour seen plus one. It starts at 1 because colour 0 always counts as a candidate.
  int ncolours = 1;
};

void free_mesh() {
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  for (auto& v : Nodes) std::vector<float>().swap(v);
  std::vector<int>().swap(Nodcol);
  std::vector<int>().swap(Bc);
  std::vector<int>().swap(Elements);
  std::vector<int>().swap(Elemcol);
  std::vector<int>().swap(P1);
  N3s_p1_loaded = 0;
  N3s_mesh_loaded = 0;
}

void close_files() {
  if (N3s_mesh_file) fclose(N3s_mesh_file);
  if (N3s_resu_file) fclose(N3s_resu_file);
  // Cleared after closing so that a second call, or a later open_n3s_resufile, does not meet a
  // dead handle.
  N3s_mesh_file = N3s_resu_file = nullptr;
}

// Comment lines from the current position are passed over; the file is left at the first line
// that is not one. false when the file ends first.
bool pass_comments(FILE* f) {
  char line[N3S_LINE_BUF];
  for (;;) {
    // The position is taken before each read so that the first data line can be read again as part
    // of a block.
    const int64_t at = cx_ftell(f);
    if (!read_piece(f, line)) return false;
    if (!is_comment(line)) {
      cx_fseek(f, at, SEEK_SET);
      return true;
    }
  }
}

// The next line that is not a comment line, into buf (at most cap - 1 characters of it; the
// rest of a longer line is dropped). false at the end of the file.
bool next_record_line(FILE* f, char* buf, int cap) {
  for (;;) {
    if (!read_text_line(f, buf, cap)) return false;
    if (!is_comment(buf)) return true;
  }
}

// One section of `size` bytes into CB; missing bytes are zero (blank fields read as 0).
// false for a size the buffer cannot take or one that lies beyond the file.
bool read_block(FILE* f, int64_t size, int64_t slack) {
  if (size <= 0) return true;
  const int64_t left = cx_file_size(f) - cx_ftell(f);
  // slack lets the last line end be missing. The upper limit keeps both size and the index of the
  // terminator within an int. Checking against the file first keeps wrong counts from asking for
  // huge buffers.
  if (size > left + slack || size > INT_MAX - 1) return false;
  if (cbuf_alloc(static_cast<int>(size)) != 1) {
    printf("Error getting Cbuf\n");
    return false;
  }
  const size_t got = fread(CB.Cbuf, 1, static_cast<size_t>(size), f);
  if (static_cast<int64_t>(got) < size - 1) printf("Error reading scalar\n");
  // Zeroing the rest makes a short block parse as blank fields, because leftovers of the previous
  // block would otherwise be taken for data.
  memset(CB.Cbuf + got, 0, static_cast<size_t>(size) - got);
  CB.Cbuf[size] = '\0';
  return true;
}


// After a node record: codes within 0..5 marked in bcact, extents widened.
bool finish_node(int i, int (*bcact)[N3S_BC_CODES]) {
  // Reads Bc and Nodes at index i, so the record must have been stored before this call.
  for (int k = 1; k <= N3S_BC_KINDS; ++k) {
    const int c = Bc[static_cast<size_t>(i) * N3S_BC_ROW + k];
    if (c < 0 || c >= N3S_BC_CODES) return false;
    bcact[k][c] = 1;
  }
  widen_model_extents(Nodes[0][i], Nodes[1][i], Nodes[2][i], i == 1);
  return true;
}

// Takes a long so that a number from the file is checked before it is narrowed to int.
bool valid_node(long n) { return n >= 1 && n <= Nump2; }
bool valid_colour(long c) { return c >= 0 && c < N3S_MAX_COLOURS; }

// Version-3 colour record of node n.
bool store_colour(long n, long colour, long partner, int* nper) {
  // Partner 0 means that the node has none. The node number comes from the record itself, so
  // colour records need not be in node order.
  if (!valid_node(n) || !valid_colour(colour) || partner < 0 || partner > Nump2) return false;
  Nodcol[n] = static_cast<int>(colour);
  nper[n] = static_cast<int>(partner);
  return true;
}

// Older node record: the marker and the running P1 count.
bool mark_vertex(char marker, int i, int* p1count) {
  // A '-' in the first column marks a vertex. The count runs over the calls, so they must be made
  // in node order: with nodes 1 and 3 marked, node 3 gets P1 number 2.
  if (marker != '-') return true;
  ++*p1count;
  if (!N3s_p1_data) return true;
  if (*p1count > Nump1) return false;
  // The second entry of the pair stays 0, which load_section reads as "use the first value alone".
  P1[2 * static_cast<size_t>(i)] = *p1count;
  return true;
}

// Heading comment lines into Gen_desc; the file is left at the first node record.
void read_heading(FILE* f) {
  char line[N3S_LINE_BUF];
  int row = 0;
  for (;;) {
    const int64_t at = cx_ftell(f);
    if (!read_piece(f, line)) return;
    if (!is_comment(line)) {
      cx_fseek(f, at, SEEK_SET);
      return;
    }
    // Blanks out the comment letter so that trimmed() removes it. Version-3 headings keep theirs.
    if (!N3sver) line[0] = ' ';
    // Num_desc_lines must be set beforehand, as parse_mesh does. Heading lines beyond the limit
    // are still consumed, so the file ends up at the first node.
    if (row < GEN_DESC_LINES && row < Num_desc_lines) trimmed(line, Gen_desc[row], QFILE_HEADER_CUT + 1);
    ++row;
  }
}

// Row of element e with file fields f[0..n-1] put into the type's slots; node numbers checked.
bool store_element(int e, const long* fields, int n, int order_type) {
  const int w = n3s_row_width();
  int* row = &Elements[static_cast<size_t>(e) * w];
  // Must not be null here; readn3s_elements checks the same lookup before its first element.
  const int* order = n3s_node_order(order_type, N3sver);
  for (int i = 0; i < n; ++i) {
    if (!valid_node(fields[i])) return false;
    // For an older Tri06 record with fields 5 8 6 9 7 10, slots 1 to 6 become 5 6 7 8 9 10:
    // corners first, then mid-sides.
    row[order[i]] = static_cast<int>(fields[i]);
  }
  return true;
}

// Colour bookkeeping, the prism step and the mid-side step of element e.
bool finish_element(int e, long colour, int* ncolours, int* colact, int* tempp1) {
  if (!valid_colour(colour)) return false;
  Elemcol[e] = static_cast<int>(colour);
  // Keeps ncolours one above the highest colour; the node colours were counted before, so this
  // only raises it.
  if (colour > *ncolours - 1) *ncolours = static_cast<int>(colour) + 1;
  colact[colour] = 1;
  int* row = &Elements[static_cast<size_t>(e) * n3s_row_width()];
  if (N3s_elem_type == Hex08) n3s_collapse_hexa(row);
  if (!N3s_p1_data) return true;
  const int (*mid)[3] = nullptr;
  const int nm = n3s_midside(N3s_elem_type, &mid);
  for (int k = 0; k < nm; ++k) {
    const int m = row[mid[k][0]], a = row[mid[k][1]], b = row[mid[k][2]];
    // Version-3 nodes have no vertex marker, so vertex numbers are unknown until all elements are
    // read. Negated node numbers are stored for now, and number_v3_vertices replaces them.
    if (N3sver) {
      P1[2 * static_cast<size_t>(m)] = -a;
      P1[2 * static_cast<size_t>(m) + 1] = -b;
    } else {
      // The older layout numbers its vertices while the nodes are read, so the final P1 numbers of
      // both ends can be copied at once.
      P1[2 * static_cast<size_t>(m)] = P1[2 * static_cast<size_t>(a)];
      P1[2 * static_cast<size_t>(m) + 1] = P1[2 * static_cast<size_t>(b)];
    }
  }
  if (N3sver && tempp1) {
    // P1 data needs Nump1 below Nump2, and for version 3 that leaves only Tet10 and Tri06, hence
    // four corners or three.
    const int corners = N3s_elem_type == Tet10 ? 4 : 3;
    for (int s = 1; s <= corners; ++s) tempp1[row[s]] = 1;
  }
  return true;
}

// Node fields of an element record from a cursor standing at the first field.
void element_fields(Cursor& c, long* fields, int n, int width) {
  // Cuts by width instead of splitting at blanks, because large node numbers fill their fields and
  // touch each other.
  for (int i = 0; i < n; ++i) fields[i] = field_int(c.chars(width));
}

// Nodes of the type a record carries (version-3 tria3 and tetra4 use the first fields only).
int record_nodes(int type) { return order_length(type); }

}  // namespace

// ---- tables -----------------------------------------------------------------------------------

int n3s_row_width() { return order_length(N3s_elem_type) + 1; }

// Null means that the layout has no records for the type; version 3 has triangles and tetrahedra
// only.
const int* n3s_node_order(int type, int version3) {
  if (version3) {
    return (type == Tri03 || type == Tri06 || type == Tet04 || type == Tet10) ? ORDER_IDENTITY : nullptr;
  }
  switch (type) {
    case Tri03: return ORDER_IDENTITY;
    case Tri06: return ORDER_OLD_TRI6;
    case Qua04: return ORDER_OLD_QUA4;
    case Qua08: return ORDER_OLD_QUA8;
    case Tet04: return ORDER_OLD_TET4;
    case Tet10: return ORDER_OLD_TET10;
    case Hex08: return ORDER_OLD_HEX8;
    case Hex20: return ORDER_OLD_HEX20;
    default: return nullptr;
  }
}

// Returns the number of rows; types without mid-side nodes give 0 and a null table, so loops over
// the rows do nothing.
int n3s_midside(int type, const int (**rows)[3]) {
  switch (type) {
    case Tri06: *rows = MID_TRI6; return 3;
    case Qua08: *rows = MID_QUA8; return 4;
    case Tet10: *rows = MID_TET10; return 6;
    case Hex20: *rows = MID_HEX20; return 12;
    default: *rows = nullptr; return 0;
  }
}

// Rewrites a hexahedron with two collapsed edges as a prism in place. row needs nine ints, slot 0
// included, and stays unchanged when no pattern fits.
void n3s_collapse_hexa(int* row) {
  for (const Collapse& c : COLLAPSES) {
    if (row[c.a] != row[c.b] || row[c.c] != row[c.d]) continue;
    int a[9];
    // The copy is needed because the slots are permuted and a source slot may already have been
    // overwritten.
    memcpy(a, row, sizeof a);
    for (int k = 0; k < 6; ++k) row[k + 1] = a[c.take[k]];
    // Zero in slots 7 and 8 shows that only six nodes are left.
    row[7] = row[8] = 0;
    return;
  }
}

int64_t n3s_value_bytes(int64_t n, int eol) {
  if (n <= 0) return 0;
  // The division rounds up because a partly filled last line has a line end too: one value more
  // than fits on a line costs two line ends.
  return N3S_VALUE_WIDTH * n + ((n + N3S_VALUES_PER_LINE - 1) / N3S_VALUES_PER_LINE) * eol;
}

// Any location other than 0 and 1 is counted as all nodes, which also sets how many bytes the
// header scan passes over.
int64_t n3s_section_count(int loc) {
  if (loc == 0) return N3s_nelem;
  if (loc == 1) return Nump1;
  return Nump2;
}

// ---- node section -----------------------------------------------------------------------------

int readn3s_nodes(int dim, int* nper, int (*bcact)[N3S_BC_CODES]) {
  FILE* f = N3s_mesh_file;
  read_heading(f);
  if (Nump2 <= 0) return 0;
  const int eol = N3s_eol_len;
  int p1count = 0;

  // record length and whether a third coordinate is read
  int len = 0;
  if (N3sver) {
    len = V3_NODE_FULL + eol;
    // A plane mesh may have records with or without the third coordinate's columns, so the first
    // record is looked at: more than 67 characters means the 80-column form.
    if (dim <= 2) {
      const int64_t at = cx_ftell(f);
      char first[N3S_LINE_BUF * 2];
      if (!next_record_line(f, first, sizeof first)) return N3S_BAD_DATA;
      cx_fseek(f, at, SEEK_SET);
      size_t body = strcspn(first, "\r\n");
      len = (body > static_cast<size_t>(V3_NODE_PLANE) ? V3_NODE_FULL : V3_NODE_PLANE) + eol;
    }
  } else {
    const int64_t at = cx_ftell(f);
    len = OLD_NODE_DEFAULT;
    // The length includes the line feed: 79 characters and a line feed give 80. When no line feed
    // comes within 82 bytes, the default stays.
    for (int k = 1; k <= OLD_NODE_DEFAULT; ++k) {
      const int c = fgetc(f);
      if (c == EOF) break;
      if (c == '\n') {
        len = k;
        break;
      }
    }
    cx_fseek(f, at, SEEK_SET);
  }
  // What is left between column 73 and the line end. A record of 80 bytes with a one-byte line end
  // leaves 80 - 73 - 1 = 6; shorter records leave 0, which reads as no partner.
  const int partner_width = std::max(0, len - OLD_PARTNER_COL - eol);

  // Ten codes of two columns start at 10, ten of one column at 30, and coordinates of 13 columns
  // at 41, 54 and 67. The node number in front is not read: the record's place decides the node.
  auto parse_v3 = [&](int i, std::string_view r) {
    size_t o = static_cast<size_t>(i) * N3S_BC_ROW;
    for (int k = 1; k <= 10; ++k) Bc[o + k] = static_cast<int>(field_int(sub(r, 10 + 2 * (k - 1), 2)));
    for (int k = 11; k <= 20; ++k) Bc[o + k] = static_cast<int>(field_int(sub(r, 30 + (k - 11), 1)));
    Nodes[0][i] = field_float(sub(r, 41, 13));
    Nodes[1][i] = field_float(sub(r, 54, 13));
    Nodes[2][i] = dim > 2 ? field_float(sub(r, 67, 13)) : 0.0f;
  };
  // Coordinates, codes and colour are stored by the record's place i, but the partner by the
  // written number n. The two agree when records are numbered 1, 2, 3 in order.
  auto parse_old = [&](int i, std::string_view r) {
    if (!mark_vertex(r.empty() ? ' ' : r[0], i, &p1count)) return false;
    const long n = field_int(sub(r, 1, 6));
    size_t o = static_cast<size_t>(i) * N3S_BC_ROW;
    for (int k = 1; k <= 7; ++k) Bc[o + k] = static_cast<int>(field_int(sub(r, 7 + 2 * (k - 1), 2)));
    const long colour = field_int(sub(r, 39, 3));
    if (!valid_colour(colour)) return false;
    Nodcol[i] = static_cast<int>(colour);
    Nodes[0][i] = field_float(sub(r, 43, 10));
    Nodes[1][i] = field_float(sub(r, 53, 10));
    Nodes[2][i] = field_float(sub(r, 63, 10));
    const long partner = field_int(sub(r, OLD_PARTNER_COL, partner_width));
    if (!valid_node(n) || partner < 0 || partner > Nump2) return false;
    nper[n] = static_cast<int>(partner);
    return true;
  };

  if (!Comments_within) {
    // Widened before multiplying, since the product of two ints could overflow for a large mesh.
    const int64_t size = static_cast<int64_t>(len) * Nump2;
    if (!read_block(f, size, eol)) return N3S_BAD_DATA;
    for (int i = 1; i <= Nump2; ++i) {
      std::string_view r(CB.Cbuf + static_cast<size_t>(i - 1) * len, static_cast<size_t>(len));
      if (N3sver) parse_v3(i, r);
      else if (!parse_old(i, r)) return N3S_BAD_DATA;
      if (!finish_node(i, bcact)) return N3S_BAD_DATA;
    }
    if (N3sver) {
      // Version 3 keeps colours and partners in a second table after the coordinates. Comment
      // lines may come before it, and they have to be passed for the offsets to fit.
      if (!pass_comments(f)) return N3S_BAD_DATA;
      const int clen = V3_COLOUR_REC + eol;
      if (!read_block(f, static_cast<int64_t>(clen) * Nump2, eol)) return N3S_BAD_DATA;
      for (int i = 1; i <= Nump2; ++i) {
        std::string_view r(CB.Cbuf + static_cast<size_t>(i - 1) * clen, static_cast<size_t>(clen));
        // Columns 0 to 9 hold the node, 10 to 14 the colour and 15 to 24 the partner, which makes
        // up the 25 characters of V3_COLOUR_REC.
        if (!store_colour(field_int(sub(r, 0, 10)), field_int(sub(r, 10, 5)), field_int(sub(r, 15, 10)), nper))
          return N3S_BAD_DATA;
      }
    }
    return 0;
  }

  char line[N3S_LINE_BUF * 2];
  for (int i = 1; i <= Nump2; ++i) {
    if (!next_record_line(f, line, sizeof line)) return N3S_BAD_DATA;
    Cursor c{line};
    if (N3sver) {
      c.d(10);
      size_t o = static_cast<size_t>(i) * N3S_BC_ROW;
      for (int k = 1; k <= 10; ++k) Bc[o + k] = static_cast<int>(c.d(2));
      for (int k = 11; k <= 20; ++k) Bc[o + k] = static_cast<int>(c.d(1));
      // A second cursor is set to column 41 because c skips blanks and may stand elsewhere after
      // the codes.
      Cursor x{line};
      x.skip(41);
      Nodes[0][i] = field_float(x.chars(13));
      Nodes[1][i] = field_float(x.chars(13));
      Nodes[2][i] = dim > 2 ? field_float(x.chars(13)) : 0.0f;
    } else {
      if (!mark_vertex(line[0], i, &p1count)) return N3S_BAD_DATA;
      c.skip(1);
      const long n = c.dfree();
      size_t o = static_cast<size_t>(i) * N3S_BC_ROW;
      for (int k = 1; k <= 7; ++k) Bc[o + k] = static_cast<int>(c.dfree());
      // In a filled record the codes end at column 21, so 18 more lead to the colour at 39. It
      // ends at 42, and one more character leads to the coordinates at 43, the columns parse_old
      // uses.
      c.skip(18);
      const long colour = c.dfree();
      c.skip(1);
      Nodes[0][i] = field_float(c.chars(10));
      Nodes[1][i] = field_float(c.chars(10));
      Nodes[2][i] = field_float(c.chars(10));
      const long partner = c.dfree();
      if (!valid_node(n) || !valid_colour(colour) || partner < 0 || partner > Nump2) return N3S_BAD_DATA;
      Nodcol[i] = static_cast<int>(colour);
      nper[n] = static_cast<int>(partner);
    }
    if (!finish_node(i, bcact)) return N3S_BAD_DATA;
  }
  // The colour table is read after all node records, in the same order as in the block path, but
  // here its numbers are separated by blanks and need no fixed columns.
  if (N3sver) {
    for (int i = 1; i <= Nump2; ++i) {
      if (!next_record_line(f, line, sizeof line)) return N3S_BAD_DATA;
      Cursor c{line};
      const long n = c.dfree(), colour = c.dfree(), partner = c.dfree();
      if (!store_colour(n, colour, partner, nper)) return N3S_BAD_DATA;
    }
  }
  return 0;
}

// ---- element section --------------------------------------------------------------------------

int readn3s_elements(int* ncolours, int* colact, int* tempp1) {
  FILE* f = N3s_mesh_file;
  const int type = N3s_elem_type;
  if (N3s_nelem <= 0) return 0;
  // Rejects a type without a node order here, so store_element can use the table unchecked.
  if (!n3s_node_order(type, N3sver)) return N3S_BAD_DATA;
  const int eol = N3s_eol_len;
  const int n = record_nodes(type);
  long fields[N3S_MAX_CONN] = {};
  const int nwidth = N3sver ? 7 : 6;
  const int first_field = N3sver ? 10 : 11;

  if (!Comments_within) {
    if (!pass_comments(f)) return N3S_BAD_DATA;
    // An older Hex20 record covers two lines and therefore has two line ends.
    const int len = element_record_chars(type) + (type == Hex20 && !N3sver ? 2 * eol : eol);
    if (!read_block(f, static_cast<int64_t>(len) * N3s_nelem, eol)) return N3S_BAD_DATA;
    for (int e = 1; e <= N3s_nelem; ++e) {
      std::string_view r(CB.Cbuf + static_cast<size_t>(e - 1) * len, static_cast<size_t>(len));
      const long colour = N3sver ? field_int(sub(r, 8, 2)) : field_int(sub(r, 6, 4));
      Cursor c{r};
      c.skip(first_field);
      if (type == Hex20 && !N3sver) {
        element_fields(c, fields, HEX20_SPLIT, nwidth);
        // After eleven fields the cursor is at column 77. It passes the line end and the second
        // line's 11 leading columns: with a one-byte line end the next field starts at 77 + 1 + 11
        // = 89.
        c.skip(static_cast<size_t>(eol) + 11);
        element_fields(c, fields + HEX20_SPLIT, n - HEX20_SPLIT, nwidth);
      } else {
        element_fields(c, fields, n, nwidth);
      }
      // store_element comes first because finish_element reads the reordered row for the prism and
      // mid-side steps.
      if (!store_element(e, fields, n, type) || !finish_element(e, colour, ncolours, colact, tempp1))
        return N3S_BAD_DATA;
    }
    return 0;
  }

  char line[N3S_LINE_BUF * 2];
  for (int e = 1; e <= N3s_nelem; ++e) {
    if (!next_record_line(f, line, sizeof line)) return N3S_BAD_DATA;
    Cursor c{line};
    long colour = 0;
    if (N3sver) {
      c.chars(8);
      colour = field_int(c.chars(2));
    } else {
      Cursor h{line};
      // The colour is read by width through its own cursor: up to 6 characters for the element
      // number, then up to 4 for the colour.
      h.d(6);
      colour = h.d(4);
      c.dfree();
      c.dfree();
      // Two numbers ending at column 10 and one skipped character put the cursor at column 11,
      // where the node fields start.
      c.skip(1);
    }
    if (type == Hex20 && !N3sver) {
      element_fields(c, fields, HEX20_SPLIT, nwidth);
      // Comment lines may also separate the two lines of one Hex20 record.
      if (!next_record_line(f, line, sizeof line)) return N3S_BAD_DATA;
      Cursor c2{line};
      c2.skip(11);
      element_fields(c2, fields + HEX20_SPLIT, n - HEX20_SPLIT, nwidth);
    } else {
      element_fields(c, fields, n, nwidth);
    }
    if (!store_element(e, fields, n, type) || !finish_element(e, colour, ncolours, colact, tempp1)) return N3S_BAD_DATA;
  }
  return 0;
}

// ---- geometry hook ----------------------------------------------------------------------------

bool n3s_read_header(FILE* r, int* dim) {
  char line[N3S_LINE_BUF];
  const int64_t file_size = cx_file_size(r);
  rewind(r);
  for (int l = 0; l < N3S_DESC_LINES; ++l) {
    if (!read_piece(r, line)) return false;
    char t[N3S_LINE_BUF];
    trimmed(line, t, sizeof t);
    cut_copy(Res_desc[l], N3S_DESC_LEN, t);
    Num_res_desc_lines = l + 1;
  }
  // The first read passes the line of titles and the second gets the values. The later pairs of
  // reads work the same way.
  if (!read_piece(r, line) || !read_piece(r, line)) return false;
  // counts line
  long counts[9] = {};
  {
    Cursor c{line};
    const int want = N3sver ? 9 : 8;
    for (int k = 0; k < want; ++k) counts[k] = c.dfree();
  }
  // Checked as long values before the narrowing below. Only the first seven counts are used, so
  // further ones are not checked.
  for (int k = 0; k < 7; ++k)
    if (counts[k] < 0 || counts[k] > INT_MAX) return false;
  N3s_ntyp = static_cast<int>(counts[0]);
  N3s_nelem = static_cast<int>(counts[1]);
  *dim = N3s_dim = static_cast<int>(counts[2]);
  Nump1 = static_cast<int>(counts[3]);
  Nump2 = static_cast<int>(counts[4]);
  N3s_nscal = static_cast<int>(counts[5]);
  N3s_nvect = static_cast<int>(counts[6]);
  // The Nump1 nodes are part of the Nump2 nodes. A larger number would break the indexing of the
  // P1 map.
  if (Nump1 > Nump2) return false;
  const bool sections = N3s_nscal > 0 || N3s_nvect > 0;

  if (!read_piece(r, line) || !read_piece(r, line)) return false;
  // Without scalars or vectors the line is still consumed, and the kinds keep the absent state
  // from reset_kinds.
  if (sections) {
    Cursor c{line};
    N3s_var_pos[1] = static_cast<int>(c.dfree());
    // The fields have different widths and may touch, so they are cut by the table and not at
    // blanks.
    for (int v = 2; v <= N3S_KINDS; ++v) N3s_var_pos[v] = static_cast<int>(field_int(c.chars(PRESENCE_WIDTH[v])));
    int present = 0;
    for (int v = 1; v <= N3S_KINDS; ++v) present += N3s_var_pos[v] > 0;
    for (int v = 1; v <= N3S_KINDS; ++v) {
      // A place cannot be higher than the number of sections: with three kinds present, 4 is
      // rejected. section_offset relies on this to stay within N3s_var_list.
      if (N3s_var_pos[v] < 0 || N3s_var_pos[v] > present) return false;
      // Kinds 23 to 25 carry the node coordinates of each step, so their presence means that the
      // geometry moves.
      if (N3s_var_pos[v] > 0 && v >= 23) Geom_change = 1;
    }
  }
  if (!read_piece(r, line) || !read_piece(r, line)) return false;
  {
    Cursor c{line};
    Kperio = static_cast<int>(c.d(1));
    parse_pasper(line);
  }
  for (int l = 11; l <= 13; ++l)
    if (!read_piece(r, line)) return false;
  {
    std::string_view s(line, strcspn(line, "\r\n"));
    for (int g = 0; g < N3S_GLOBALS; ++g) {
      // The first 12 columns belong to the time, so constant g starts at column 12 + 12 * g. It
      // matches value g + 1 of the time line, as constant_of expects.
      std::string_view f = s.substr(std::min(s.size(), static_cast<size_t>(12 + 12 * g)), 12);
      char t[N3S_LINE_BUF];
      snprintf(t, sizeof t, "%.*s", static_cast<int>(f.size()), f.data());
      trimmed(t, N3s_global_names[g], N3S_GLOBAL_SLOT);
      replace_illegal(N3s_global_names[g]);
    }
  }
  // Passes the time line and the line after it, so that N3s_first_sect is the start of the first
  // section.
  if (sections && (!read_piece(r, line) || !read_piece(r, line))) return false;
  N3s_first_sect = cx_ftell(r);

  // Sections are taken in ascending kind order, the order in which N3s_var_list is filled below.
  for (int v = 1; v <= N3S_KINDS; ++v) {
    if (N3s_var_pos[v] <= 0) continue;
    const int64_t p0 = cx_ftell(r);
    if (!read_piece(r, line)) return false;
    std::string_view s(line, strcspn(line, "\r\n"));
    Cursor c{s};
    char t[N3S_LINE_BUF];
    std::string_view name = c.chars(N3S_NAME_CHARS);
    snprintf(t, sizeof t, "%.*s", static_cast<int>(name.size()), name.data());
    trimmed(t, N3s_var_names[v], N3S_NAME_SLOT);
    replace_illegal(N3s_var_names[v]);
    // The name must not be empty: a single blank stands for "no name", as in reset_kinds and the
    // reply.
    if (!N3s_var_names[v][0]) snprintf(N3s_var_names[v], N3S_NAME_SLOT, " ");
    c.skip(12);
    std::string_view word = c.chars(9);
    N3s_var_kind[v] = -1;
    // Only the first character that is not blank decides, so "scalar", "S" and "  Scal" all give
    // 0.
    for (char ch : word) {
      if (is_blank(ch)) continue;
      N3s_var_kind[v] = (ch == 'S' || ch == 's') ? 0 : (ch == 'V' || ch == 'v') ? 1 : -1;
      break;
    }
    c.skip(3);
    N3s_var_group[v] = static_cast<int>(c.d(2));
    c.skip(13);
    N3s_var_loc[v] = static_cast<int>(c.dfree());
    if (!read_piece(r, line)) return false;
    const int64_t p1 = cx_ftell(r);
    // With Nump1 equal to Nump2 the values already cover all nodes and no map is needed.
    if (N3s_var_loc[v] == 1 && Nump1 < Nump2) N3s_p1_data = 1;
    const int64_t bytes = n3s_value_bytes(n3s_section_count(N3s_var_loc[v]), N3s_eol_len);
    // a section must lie within the file (the last line end may be missing)
    if (p1 + bytes > file_size + N3s_eol_len) return false;
    // Measured from the first heading line, so section_offset leads to the headings and the
    // readers must pass two lines first.
    N3s_sect_len[v] = p1 + bytes - p0;
    cx_fseek(r, p1 + bytes, SEEK_SET);
  }
  // An absolute position serves as the length because step 0 begins at byte 0; later blocks repeat
  // the whole layout, heading included.
  N3s_step_len = cx_ftell(r);
  int j = 0;
  for (int v = 1; v <= N3S_KINDS; ++v)
    if (N3s_var_pos[v] > 0) N3s_var_list[j++] = v;
  return true;
}

namespace {

// Element type and description from the version, dimension, node counts and type number.
bool choose_element_type() {
  int desc = -1;
  if (N3sver) {
    const bool p1 = Nump1 == Nump2;
    if (N3s_dim > 2) {
      N3s_elem_type = p1 ? Tet04 : Tet10;
      // Type number 1 selects the iso description for quadratic elements; the element type is the
      // same either way.
      desc = p1 ? TYPE_DESC_V3_TET4 : N3s_ntyp == 1 ? TYPE_DESC_V3_TET10_ISO : TYPE_DESC_V3_TET10;
    } else {
      N3s_elem_type = p1 ? Tri03 : Tri06;
      desc = p1 ? TYPE_DESC_V3_TRI3 : N3s_ntyp == 1 ? TYPE_DESC_V3_TRI6_ISO : TYPE_DESC_V3_TRI6;
    }
  } else {
    if (N3s_ntyp < 0 || N3s_ntyp >= N3S_TYPE_NUMBERS || N3s_ntyp_to_type[N3s_ntyp] == 0) return false;
    N3s_elem_type = N3s_ntyp_to_type[N3s_ntyp];
    desc = N3s_ntyp_to_desc[N3s_ntyp];
  }
  Tot_num_elements = N3s_nelem;
  Num_elem_types = 1;
  for (int t = 0; t < ELEM_DESC_ROWS; ++t) {
    Elem_desc[t][0] = '\0';
    Num_of_type[t] = 0;
  }
  Num_of_type[0] = N3s_nelem;
  snprintf(Elem_desc[0], ELEM_DESC_LEN, "%s", N3s_type_desc[desc]);
  Number_unodes = Nump2;
  return true;
}

// Reply steps after the P1 status.
void send_mesh_reply(const Work& w) {
  ccsint(Isockt, Kperio);
  // A translation sends all the shift values, a rotation only the first, and other values of
  // Kperio send none.
  if (Kperio == KPERIO_TRANSLATE)
    for (float p : Pasper) ccsflt(Isockt, p);
  else if (Kperio == KPERIO_ROTATE)
    ccsflt(Isockt, Pasper[0]);
  std::vector<int> colours;
  for (int c = 0; c < w.ncolours && c < N3S_MAX_COLOURS; ++c)
    if (w.colact[c]) colours.push_back(c);
  ccsint(Isockt, static_cast<int>(colours.size()));
  ccsinn(Isockt, colours.data(), static_cast<int>(colours.size()));
  std::vector<int> kinds, counts;
  std::vector<std::vector<int>> codes;
  for (int v = 1; v <= N3S_KINDS; ++v) {
    // Only kinds up to N3S_BC_KINDS have boundary codes; bcact has no rows beyond them.
    if (N3s_var_pos[v] <= 0 || v > N3S_BC_KINDS) continue;
    kinds.push_back(v);
    std::vector<int> in_use;
    for (int c = 0; c < N3S_BC_CODES; ++c)
      if (w.bcact[v][c]) in_use.push_back(c);
    counts.push_back(static_cast<int>(in_use.size()));
    codes.push_back(in_use);
  }
  N3s_ncolors = static_cast<int>(colours.size());
  N3s_nbcvars = static_cast<int>(kinds.size());
  ccsint(Isockt, static_cast<int>(kinds.size()));
  ccsinn(Isockt, kinds.data(), static_cast<int>(kinds.size()));
  ccsinn(Isockt, counts.data(), static_cast<int>(counts.size()));
  for (const auto& c : codes) ccsinn(Isockt, c.data(), static_cast<int>(c.size()));
  for (int v = 1; v <= N3S_BC_KINDS; ++v) {
    // Absent kinds send a blank, so the number of names is always N3S_BC_KINDS and needs no count
    // in front.
    const char* name = N3s_var_pos[v] > 0 ? N3s_var_names[v] : " ";
    ccsstr(Isockt, name, static_cast<int>(strlen(name)));
  }
}

void reset_kinds() {
  for (int v = 1; v <= N3S_KINDS; ++v) {
    snprintf(N3s_var_names[v], N3S_NAME_SLOT, " ");
    N3s_var_kind[v] = -1;
    N3s_var_group[v] = 0;
    N3s_var_loc[v] = -1;
    N3s_var_pos[v] = 0;
    N3s_sect_len[v] = 0;
  }
  N3s_p1_data = 0;
}

// Mesh arrays sized from the counts, zeroed.
void allocate_mesh(Work& w) {
  free_mesh();
  // One extra entry, because nodes are numbered from 1 and index 0 is unused.
  const size_t n = static_cast<size_t>(Nump2) + 1;
  for (auto& v : Nodes) v.assign(n, 0.0f);
  Nodcol.assign(n, 0);
  Bc.assign(n * N3S_BC_ROW, 0);
  Elements.assign((static_cast<size_t>(N3s_nelem) + 1) * n3s_row_width(), 0);
  Elemcol.assign(static_cast<size_t>(N3s_nelem) + 1, 0);
  w.nper.assign(n, 0);
  if (N3s_p1_data) P1.assign(2 * n, 0);
  // Left empty when no vertex numbering is needed; parse_mesh then passes a null pointer.
  if (N3s_p1_data && N3sver) w.tempp1.assign(n, 0);
  w.colact.assign(N3S_MAX_COLOURS, 0);
}

// Heading comment lines of the mesh file; the file is rewound.
int count_heading(FILE* f) {
  char line[N3S_LINE_BUF];
  int n = 0;
  while (read_piece(f, line) && is_comment(line)) ++n;
  rewind(f);
  return n;
}

// Version-3 vertices numbered in node order; mid-side entries turned into P1 numbers.
bool number_v3_vertices(const std::vector<int>& tempp1) {
  int next = 0;
  for (int n = 1; n <= Nump2; ++n)
    if (tempp1[n]) P1[2 * static_cast<size_t>(n)] = ++next;
  // More corners than Nump1 would give map entries beyond the values of a P1 section.
  if (next > Nump1) return false;
  for (size_t e = 2; e < P1.size(); ++e) {
    if (P1[e] >= 0) continue;
    const int v = -P1[e];
    if (v > Nump2) return false;
    P1[e] = P1[2 * static_cast<size_t>(v)];
  }
  return true;
}

// The mesh file into the arrays: 0, 1 memory, 7 bad data.
int parse_mesh(int dim, Work& w) {
  try {
    allocate_mesh(w);
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, "readn3s_geom - Nodes", D1CALLOC_FAILED);
    return CXE_MEMORY;
  }
  const int heading = count_heading(N3s_mesh_file);
  // Set before readn3s_nodes, where read_heading uses it as the limit for Gen_desc.
  Num_desc_lines = std::min(heading, GEN_DESC_LINES);
  for (int l = 0; l < Num_desc_lines; ++l) Gen_desc[l][0] = '\0';
  if (Num_desc_lines > 0 && Num_q_files > 0) q_files_resize_lines(0, Num_desc_lines);

  if (readn3s_nodes(dim, w.nper.data(), w.bcact) != 0) return N3S_BAD_DATA;

  free_periodic_matches();
  Model_num_matches = 0;
  // Counted first so that the pair array can be allocated in one go.
  for (int n = 1; n <= Nump2; ++n) Model_num_matches += w.nper[n] > 0;
  if (Model_num_matches > 0) {
    Model_match_array = static_cast<int*>(malloc(sizeof(int) * 2 * static_cast<size_t>(Model_num_matches)));
    if (!Model_match_array) {
      CX_FAIL(CXE_MEMORY, "readn3s_geom - Model_match_array", D1CALLOC_FAILED);
      Model_num_matches = 0;
      return CXE_MEMORY;
    }
    int k = 0;
    for (int n = 1; n <= Nump2; ++n)
      if (w.nper[n] > 0) {
        // Pairs are stored as node, partner: nper[3] = 7 adds 3 and 7.
        Model_match_array[k++] = n;
        Model_match_array[k++] = w.nper[n];
      }
  }

  for (int n = 1; n <= Nump2; ++n) {
    if (Nodcol[n] >= w.ncolours) w.ncolours = Nodcol[n] + 1;
    // Version-3 nodes that no colour record mentions still have colour 0, so they mark colour 0 as
    // used.
    w.colact[Nodcol[n]] = 1;
  }
  if (readn3s_elements(&w.ncolours, w.colact.data(), w.tempp1.empty() ? nullptr : w.tempp1.data()) != 0)
    return N3S_BAD_DATA;
  if (N3s_p1_data && N3sver && !number_v3_vertices(w.tempp1)) return N3S_BAD_DATA;

  return 0;
}

}  // namespace

// Creates an empty file in TMPDIR, or in /tmp when that is unset or empty, and returns its path.
// The path is allocated with malloc and belongs to the caller; null means failure.
char* n3s_make_temp(const char* message) {
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  const size_t cap = strlen(dir) + sizeof TEMP_PREFIX + 8;
  char* path = static_cast<char*>(malloc(cap));
  if (!path) return nullptr;
  snprintf(path, cap, "%s/%sXXXXXX", dir, TEMP_PREFIX);
  const int fd = mkstemp(path);
  if (fd < 0) {
    fprintf(stderr, "%s", message);
    free(path);
    return nullptr;
  }
  // Only the name is needed. The file stays in place, which reserves the name until n3s_open_temp
  // opens it.
  close(fd);
  register_temp_file(path);
  return path;
}

FILE* n3s_open_temp(const char* path) {
  // Without O_CREAT a file that has vanished is an error and is not created anew. O_NOFOLLOW
  // refuses a path that has become a symbolic link, so nothing else gets truncated.
  const int fd = open(path, O_RDWR | O_TRUNC | O_NOFOLLOW);
  FILE* f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  // fdopen takes over the descriptor only when it succeeds, so it has to be closed here otherwise.
  if (!f && fd >= 0) close(fd);
  return f;
}

// Writes the P1 map to its temporary file and returns 0, 2 when the file cannot be made or opened,
// or 4 when the write is incomplete.
int n3s_park_p1() {
  if (!Other_name) {
    Other_name = n3s_make_temp("Can't create P1 temp file!\n");
    if (!Other_name) return 2;
  }
  FILE* f = n3s_open_temp(Other_name);
  if (!f) {
    fprintf(stderr, "Can't create P1 temp file!\n");
    unlink(Other_name);
    free(Other_name);
    // Forgetting the path makes the next call create a new file instead of trying the unusable one
    // again.
    Other_name = nullptr;
    return 2;
  }
  static_assert(sizeof(int) == sizeof(int32_t), "the P1 map is written as 4-byte ints");
  const size_t want = P1.size();
  const size_t put = want ? fwrite(P1.data(), sizeof(int32_t), want, f) : 0;
  // The close is part of the check, because buffered data may fail to reach the disk only then.
  const bool closed = fclose(f) == 0;
  return put == want && closed ? 0 : 4;
}

// Parses the mesh again without any reply. N3s_mesh_file must be open and the header values must
// still be in the globals.
int n3s_parse_mesh(int dim) {
  Work w;
  const int64_t mesh_size = cx_file_size(N3s_mesh_file);
  // Each record takes at least a byte, so larger counts are wrong and are refused before the
  // arrays are sized from them.
  if (Nump2 > mesh_size || N3s_nelem > mesh_size || !choose_element_type()) return N3S_BAD_DATA;
  return parse_mesh(dim, w);
}

// Sends a mesh status and a results status, then one load status, and after a 0 the mesh
// description. Returns 0 on success. Parse failures go through fail(), which sends the nonzero
// status and drops the mesh.
int readn3s_geom(const char* name) {
  Numparts_available = 1;
  Zomp2d = 1;
  Geom_change = 0;
  reset_kinds();
  close_files();

  // the mesh file: a heading comment line or node record 1 first
  snprintf(N3s_mesh_name, sizeof N3s_mesh_name, "%s", name ? name : "");
  char resolved[FILENAME_BUF * 2];
  snprintf(resolved, sizeof resolved, "%s", N3s_mesh_name);
  fix_filename_path(resolved);
  int mesh_status = 1;
  N3s_mesh_file = resolved[0] ? fopen(resolved, "rb") : nullptr;
  if (N3s_mesh_file) {
    char probe[MESH_PROBE + 1] = {};
    const size_t got = fread(probe, 1, MESH_PROBE, N3s_mesh_file);
    probe[std::min(got, static_cast<size_t>(MESH_PROBE - 1))] = '\0';
    char words[PARSE_WORDS][LINE_BUF];
    if (parse_line(probe, words) >= 1 &&
        (words[0][0] == 'C' || words[0][0] == 'c' || strcmp(words[0], "-") == 0 || strcmp(words[0], "1") == 0))
      mesh_status = 0;
    rewind(N3s_mesh_file);
  }

  // the results file: "ntyp" in columns 5 to 8 of line 5
  char rname[N3S_NAME_BUF] = {};
  int results_status = 1;
  const int got = ccrtext_checked(Isockt, rname, N3S_NAME_BUF);
  // A negative result ends the load without any status being sent; a positive one counts as an
  // unusable name and is reported below.
  if (got < 0) {
    close_files();
    return 2;
  }
  snprintf(N3s_resu_name, sizeof N3s_resu_name, "%s", got == 0 ? rname : "");
  if (got == 0 && rname[0]) {
    snprintf(resolved, sizeof resolved, "%s", rname);
    fix_filename_path(resolved);
    N3s_resu_file = fopen(resolved, "rb");
    if (N3s_resu_file) {
      char line[N3S_LINE_BUF] = {};
      bool ok = true;
      for (int l = 0; l < 5 && ok; ++l) ok = read_piece(N3s_resu_file, line);
      // The length test ensures that columns 5 to 8 exist before they are compared.
      if (ok && strlen(line) >= 8 &&
          (strncmp(line + 4, "ntyp", 4) == 0 || strncmp(line + 4, "NTYP", 4) == 0 || strncmp(line + 4, "Ntyp", 4) == 0))
        results_status = 0;
      rewind(N3s_resu_file);
    }
  }
  // Both statuses are sent before either is acted on, so the receiver can always read two.
  ccsint(Isockt, mesh_status);
  ccsint(Isockt, results_status);
  if (mesh_status || results_status) {
    close_files();
    return 2;
  }

  // title, version and line ends from the first twelve lines
  FILE* r = N3s_resu_file;
  char line[N3S_LINE_BUF] = {};
  char t[N3S_LINE_BUF];
  auto fail = [&](int status) {
    ccsint(Isockt, status);
    free_mesh();
    Num_res_desc_lines = 0;
    close_files();
    return status;
  };
  for (int l = 1; l <= 12; ++l) {
    if (!read_piece(r, line)) return fail(N3S_BAD_DATA);
    if (l == 3) {
      trimmed(line, t, sizeof t);
      comment_strings(t, COMMENT_GEOMETRY, 0, 1);
    }
  }
  {
    char version[9] = {};
    if (strlen(line) > 26) snprintf(version, sizeof version, "%.8s", line + 26);
    // "3.2" selects version 3, while "2.1" or an empty field selects the older layout.
    N3sver = strncmp(version, "3.", 2) == 0 ? 1 : 0;
    if (N3sver) printf("N3S version %s\n", version);
    char v[N3S_LINE_BUF] = "Version ";
    trimmed(version, t, sizeof t);
    // "Version " has 8 characters, so the number is added from index 8 with the space that
    // remains.
    cut_copy(v + 8, sizeof v - 8, t);
    comment_strings(v, COMMENT_GEOMETRY, 1, 1);
    N3s_eol_len = strchr(line, '\r') ? 2 : 1;
    char words[PARSE_WORDS][LINE_BUF];
    const char* rest = strlen(line) > 34 ? line + 34 : "";
    if (parse_line(rest, words) >= 1) {
      trimmed(words[0], t, sizeof t);
      comment_strings(t, COMMENT_GEOMETRY, 2, 1);
    } else {
      comment_strings("", COMMENT_GEOMETRY, 2, 1);
    }
  }

  Work w;
  int dim = 0;
  try {
    if (!n3s_read_header(r, &dim) || !choose_element_type()) return fail(N3S_BAD_DATA);
    // every record takes at least a byte: counts beyond the file are wrong
    const int64_t mesh_size = cx_file_size(N3s_mesh_file);
    if (Nump2 > mesh_size || N3s_nelem > mesh_size) return fail(N3S_BAD_DATA);
    // The mesh file is appended first, and parse_mesh resizes the lines of file 0, so the two
    // calls must keep this order.
    free_q_files();
    if (q_files_append(N3s_mesh_name, 0) < 0 || q_files_append(N3s_resu_name, N3S_DESC_LINES) < 0)
      return fail(CXE_MEMORY);
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, "readn3s_geom - q files", D1CALLOC_FAILED);
    return fail(CXE_MEMORY);
  }
  const int parsed = parse_mesh(dim, w);
  if (parsed != 0) return fail(parsed);

  // Done before the 0 is sent, because a failure to store the map has to go out as the load
  // status.
  const int p1_status = N3s_p1_data ? n3s_park_p1() : 0;
  if (p1_status != 0) return fail(p1_status);
  ccsint(Isockt, 0);
  send_mesh_reply(w);
  close_files();
  N3s_mesh_parked = 0;
  N3s_mesh_loaded = 1;
  if (N3s_p1_data) {
    // The map is in the temporary file by now; ensure_p1 reads it back when a P1 section is first
    // needed.
    std::vector<int>().swap(P1);
    N3s_p1_loaded = 0;
  }
  fflush(stdout);
  return 0;
}

// Takes effect on the next mesh read, so it has to arrive before that. A failed read keeps the old
// setting.
int painfull_read() {
  int v = 0;
  if (ccrint(Isockt, 1, &v) != 0) return -1;
  Comments_within = v;
  return 0;
}

// ---- results scan and constants ---------------------------------------------------------------

int N3svarn[N3S_VARN_ROWS][3] = {};
// Per axis: 0 when the coordinate does not move, otherwise the negative slot that readn3s_scal
// takes for it.
int Changing_coords[3] = {};

namespace {

constexpr int TIME_FIELD = 12;       // fields of a time line
constexpr int GLOBAL_MATCH = 10;     // characters a constant's name is compared on
constexpr int HEADER_LINES = 13;     // lines before the time line

// Name of a vector variable from its first component section's name.
void vector_name(const char* section, char* out, size_t cap) {
  // Component sections are named after the vector plus an axis, so names starting with these words
  // are cut to the word itself: 7 letters for the first, 8 for the second. Other names are kept
  // whole.
  const bool vitesse = strncmp(section, "VITESSE", 7) == 0 || strncmp(section, "Vitesse", 7) == 0 ||
                       strncmp(section, "vitesse", 7) == 0;
  const bool velocity = strncmp(section, "VELOCITY", 8) == 0 || strncmp(section, "Velocity", 8) == 0 ||
                        strncmp(section, "velocity", 8) == 0;
  cut_copy(out, std::min(cap, static_cast<size_t>(vitesse ? 8 : velocity ? 9 : N3S_NAME_SLOT)), section);
  replace_illegal(out);
}

// A registered file variable whose key is its own slot.
int register_variable(int type, const char* name, int tset) {
  const int slot = vars_merge_file(type, name, VORIG_MODEL, PER_NODE, tset, 0, "", 0, 0, nullptr, nullptr, 0, 0, 0);
  if (slot < 0 || slot >= N3S_VARN_ROWS) return -1;
  FVAR* r = Vars[slot];
  // The slot number is stored as text so that the variable can be traced back to its row in
  // N3svarn.
  if (r->modl.r) snprintf(r->modl.r->fname, sizeof r->modl.r->fname, "%d", slot);
  for (int& k : N3svarn[slot]) k = 0;
  return slot;
}

// The time line of a step: six values; false when it cannot be read as six.
bool time_line(FILE* f, int step, float out[6]) {
  // Step blocks have equal length, so the time line of step s is at s * N3s_step_len +
  // N3s_const_offset. readn3s_resu must have set the offset.
  if (step < 0 || cx_fseek(f, static_cast<int64_t>(step) * N3s_step_len + N3s_const_offset, SEEK_SET) != CXF_OK)
    return false;
  char line[N3S_LINE_BUF];
  if (!read_piece(f, line)) return false;
  std::string_view s(line, strcspn(line, "\r\n"));
  for (int k = 0; k < 6; ++k) {
    std::string_view field = s.substr(std::min(s.size(), static_cast<size_t>(TIME_FIELD * k)), TIME_FIELD);
    size_t i = 0;
    while (i < field.size() && is_blank(field[i])) ++i;
    // A blank field means that the line has fewer than six values, for instance when it ends after
    // 60 columns.
    if (i == field.size()) return false;
    out[k] = field_float(field);
  }
  return true;
}

// The value of constant slot `var` among a time line's six values; false when no name matches.
bool constant_of(int var, const float vals[6], float* out) {
  // *out is written only when a name matches, so the caller's value remains otherwise.
  const FVAR* r = vars_record(var);
  if (!r) return false;
  if (strncmp(r->name, TIME_CONST_NAME, TIME_CONST_PREFIX) == 0) {
    *out = vals[0];
    return true;
  }
  for (int g = 0; g < N3S_GLOBALS; ++g)
    if (strncmp(r->name, N3s_global_names[g], GLOBAL_MATCH) == 0) {
      *out = vals[g + 1];
      return true;
    }
  return false;
}

FILE* open_results(const char* name) {
  char resolved[FILENAME_BUF * 2];
  snprintf(resolved, sizeof resolved, "%s", name);
  fix_filename_path(resolved);
  return resolved[0] ? fopen(resolved, "rb") : nullptr;
}

}  // namespace

// Registers the variables described by the header tables and reads the time of each step. Needs a
// loaded geometry. An empty name selects the results file of that load. Returns 0 or -1.
int readn3s_resu(const char* name) {
  FILE* f = open_results(name && name[0] ? name : N3s_resu_name);
  if (!f) return -1;
  for (auto& row : N3svarn) row[0] = row[1] = row[2] = 0;
  for (int& c : Changing_coords) c = 0;
  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  auto fail = [f]() {
    fclose(f);
    return -1;
  };
  if (!ts) return fail();
  int group = 0, vector_slot = -1, comps = 0;
  for (int v = 1; v <= N3S_KINDS; ++v) {
    if (N3s_var_pos[v] <= 0) continue;
    if (N3s_var_kind[v] == 0 && v >= 23) {
      // Kinds 23, 24 and 25 give -1, -2 and -3, which kind_of maps back to columns 0, 1 and 2 of
      // row 0. They are not registered as variables.
      Changing_coords[v - 23] = 22 - v;
      N3svarn[0][v - 23] = v;
      continue;
    }
    if (N3s_var_kind[v] == 0) {
      const int slot = register_variable(SCALAR, N3s_var_names[v], tset);
      if (slot < 0) return fail();
      N3svarn[slot][0] = v;
      continue;
    }
    if (N3s_var_kind[v] != 1) continue;
    // a group of more than three sections starts a new vector at its fourth
    if (vector_slot > 0 && N3s_var_group[v] == group && comps < 3) {
      N3svarn[vector_slot][comps++] = v;
      continue;
    }
    char vname[N3S_NAME_SLOT];
    vector_name(N3s_var_names[v], vname, sizeof vname);
    vector_slot = register_variable(VECTOR, vname, tset);
    if (vector_slot < 0) return fail();
    N3svarn[vector_slot][0] = v;
    comps = 1;
    group = N3s_var_group[v];
  }

  // the time line of every step block
  char line[N3S_LINE_BUF];
  rewind(f);
  for (int l = 0; l < HEADER_LINES; ++l)
    if (!read_piece(f, line)) break;
  N3s_const_offset = cx_ftell(f);
  std::vector<float> times;
  // Goes from block to block until no line can be read. The test on N3s_step_len prevents an
  // endless loop when no length is known.
  for (int64_t at = N3s_const_offset; N3s_step_len > 0; at += N3s_step_len) {
    if (cx_fseek(f, at, SEEK_SET) != CXF_OK || !read_piece(f, line)) break;
    times.push_back(field_float(std::string_view(line, strcspn(line, "\r\n")).substr(0, TIME_FIELD)));
  }
  fclose(f);
  // A file without a readable time line still counts as one step, which gets time 0 below.
  const int steps = std::max(1, static_cast<int>(times.size()));
  if (alloc_sim_times(tset, steps) != 0 || !ts->sim_times) return -1;
  ts->n_steps = steps;
  // Time is offered as a constant only when there is more than one step.
  if (times.size() > 1 && vars_add_time_const() == -1) return -1;
  if (!times.empty()) {
    for (int g = 0; g < N3S_GLOBALS; ++g)
      if (vars_merge_file(CONSTANT, N3s_global_names[g], VORIG_MODEL, PER_CASE, tset, 0, "", 0, 0, nullptr, nullptr, 0,
                          0, 0) == -1)
        return -1;
    for (size_t s = 0; s < times.size(); ++s) ts->sim_times[s] = times[s];
  } else {
    ts->sim_times[0] = 0.0f;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  return 0;
}

int readn3s_constant(int var, float* value, int step, float frac) {
  // its own handle: a node-value session keeps N3s_resu_file open
  FILE* f = open_results(N3s_resu_name);
  if (!f) {
    CX_FAIL(CXE_OPEN, "N3sr:readn3s_constant", "Opening N3S results file");
    return CXE_OPEN;
  }
  float vals[6] = {}, next[6] = {};
  if (!time_line(f, step, vals)) {
    fclose(f);
    return CXE_READ;
  }
  // At the last step there is no next time line, and the values of this step are used as they are.
  // Between 10 and 14 a frac of 0.25 gives 11.
  if (frac > Remainder_tol && time_line(f, step + 1, next))
    for (int k = 0; k < 6; ++k) vals[k] = (next[k] - vals[k]) * frac + vals[k];
  fclose(f);
  constant_of(var, vals, value);
  Cx_err = 0;
  return 0;
}

// Variant for a session that already has N3s_resu_file open: it neither opens nor closes, takes
// whole steps only and returns 5 on failure.
int nvc_n3s_constant(int var, int step, float* value) {
  float vals[6] = {};
  if (!N3s_resu_file || !time_line(N3s_resu_file, step, vals)) return 5;
  constant_of(var, vals, value);
  return 0;
}

// ---- scalar and vector reading ----------------------------------------------------------------

namespace {

constexpr int VALUE_READ_FAILED = 3;

// Start of kind v's section at a step.
int64_t section_offset(int v, int step) {
  // For a kind in third place, the lengths of the first two sections are added to the start of the
  // step's first section.
  int64_t at = static_cast<int64_t>(step) * N3s_step_len + N3s_first_sect;
  for (int k = 0; k < N3s_var_pos[v] - 1 && k < N3S_KINDS; ++k) at += N3s_sect_len[N3s_var_list[k]];
  return at;
}

// The P1 map from its file, which must hold exactly its 2 (Nump2 + 1) ints.
bool ensure_p1() {
  const size_t want = 2 * (static_cast<size_t>(Nump2) + 1);
  // The size alone tells whether the map is in memory: 9 nodes need 2 * 10 = 20 ints.
  if (P1.size() == want) {
    N3s_p1_loaded = 1;
    return true;
  }
  if (!Other_name) return false;
  FILE* f = fopen(Other_name, "rb");
  if (!f) return false;
  std::vector<int> map;
  bool ok = cx_file_size(f) == static_cast<int64_t>(want * sizeof(int32_t));
  if (ok) {
    try {
      map.assign(want, 0);
    } catch (const std::bad_alloc&) {
      CX_FAIL(CXE_MEMORY, "sca_load - P1", D1CALLOC_FAILED);
      ok = false;
    }
  }
  for (size_t k = 0; ok && k < want; ++k) {
    int32_t w = 0;
    // Entries outside 0..Nump1 are rejected here, so load_section can use them as indices without
    // a check.
    ok = fread(&w, sizeof w, 1, f) == 1 && w >= 0 && w <= Nump1;
    if (ok) map[k] = w;
  }
  fclose(f);
  if (!ok) return false;
  // P1 is replaced only after the whole file has been checked; a failed load leaves it unchanged.
  P1.swap(map);
  N3s_p1_loaded = 1;
  return true;
}

// Kind v's section from the current position of f, spread onto the nodes: node i's value goes to
// out[stride * i + comp]. 0, or 3 for a short read or a missing map; a per-element section
// writes nothing.
int load_section(FILE* f, int v, float* out, int stride, int comp) {
  char line[N3S_LINE_BUF];
  // Passes the two heading lines, so f must be at the start of the section.
  if (!read_piece(f, line) || !read_piece(f, line)) return VALUE_READ_FAILED;
  const int loc = N3s_var_loc[v];
  if (loc != 1 && loc != 2) return 0;
  // When both counts are equal, values on the P1 nodes are already one per node and are copied
  // directly.
  const bool p1 = loc == 1 && Nump1 < Nump2;
  const int n = p1 ? Nump1 : Nump2;
  std::vector<float> scratch;
  try {
    scratch.assign(static_cast<size_t>(n) + 1, 0.0f);
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, "T_SCAL3:sca_load", "Allocating memory for the n3s tmp scalar array");
    return VALUE_READ_FAILED;
  }
  if (n3s_read_values(n, scratch.data(), f) != 0) return VALUE_READ_FAILED;
  if (!p1) {
    for (int i = 1; i <= Nump2; ++i) out[static_cast<size_t>(stride) * i + comp] = scratch[static_cast<size_t>(i)];
    return 0;
  }
  if (!ensure_p1()) return VALUE_READ_FAILED;
  for (int i = 1; i <= Nump2; ++i) {
    const int a = P1[2 * static_cast<size_t>(i)], b = P1[2 * static_cast<size_t>(i) + 1];
    // A mid-side node with entries 1 and 3 gets the mean of those vertices: 4 and 6 give 5. A zero
    // entry picks scratch[0], which stays 0.
    out[static_cast<size_t>(stride) * i + comp] = b > 0 ? (scratch[static_cast<size_t>(a)] + scratch[static_cast<size_t>(b)]) * 0.5f
                                                        : scratch[static_cast<size_t>(a)];
  }
  return 0;
}

// Kind of a slot's component; 0 when the slot or kind is outside the tables.
int kind_of(int slot, int comp) {
  int v = 0;
  // Negative slots -1 to -3 name the moving coordinates and ignore comp.
  if (slot < 0 && slot >= -3) v = N3svarn[0][-slot - 1];
  else if (slot > 0 && slot < N3S_VARN_ROWS) v = N3svarn[slot][comp];
  return v >= 1 && v <= N3S_KINDS && N3s_var_pos[v] > 0 ? v : 0;
}

// One component of a step into out; the read's status.
int read_component(FILE* f, int v, int step, float* out, int stride, int comp) {
  if (cx_fseek(f, section_offset(v, step), SEEK_SET) != CXF_OK) return VALUE_READ_FAILED;
  return load_section(f, v, out, stride, comp);
}

}  // namespace

// Reads n fixed-width values into values[1..n], so the array needs n + 1 entries. The shared
// buffer CB is overwritten by each call.
int n3s_read_values(int n, float* values, FILE* f) {
  if (n < 1) return 0;
  const int64_t len = n3s_value_bytes(n, N3s_eol_len);
  if (len > INT_MAX - 1 || cbuf_alloc(static_cast<int>(len)) != 1) {
    printf("Error getting Cbuf\n");
    return VALUE_READ_FAILED;
  }
  const size_t got = fread(CB.Cbuf, 1, static_cast<size_t>(len), f);
  // One missing byte is accepted, because the file may end without its last line feed.
  if (static_cast<int64_t>(got) < len - 1) {
    printf("Error reading scalar\n");
    return VALUE_READ_FAILED;
  }
  const char* p = CB.Cbuf;
  for (int i = 1; i <= n; ++i) {
    values[i] = field_float(std::string_view(p, N3S_VALUE_WIDTH));
    p += N3S_VALUE_WIDTH;
    // A line end follows only a full line; a partly filled last line is the end of the section.
    if (i % N3S_VALUES_PER_LINE == 0) p += N3s_eol_len;
  }
  return 0;
}

// values needs Nump2 + 1 entries. A slot of -1 to -3 reads a moving coordinate. A per-element
// section leaves values untouched and still returns 0.
int readn3s_scal(int slot, float* values, int step, float frac) {
  N3s_p1_loaded = 0;
  const int v = kind_of(slot, 0);
  if (!v) return VALUE_READ_FAILED;
  // its own handle: a node-value session keeps N3s_resu_file
  FILE* f = open_results(N3s_resu_name);
  if (!f) {
    Cx_err = CXE_OPEN;
    return CXE_OPEN;
  }
  int rc = read_component(f, v, step, values, 1, 0);
  if (rc == 0 && frac > Remainder_tol) {
    std::vector<float> next;
    try {
      next.assign(static_cast<size_t>(Nump2) + 1, 0.0f);
    } catch (const std::bad_alloc&) {
      CX_FAIL(CXE_MEMORY, "readn3s_scal - scalar2", D1CALLOC_FAILED);
      fclose(f);
      return CXE_MEMORY;
    }
    // Unlike for constants, a next step that cannot be read makes the call fail, so frac should be
    // 0 at the last step.
    rc = read_component(f, v, step + 1, next.data(), 1, 0);
    if (rc == 0 && N3s_var_loc[v] >= 1 && N3s_var_loc[v] <= 2)
      for (int i = 1; i <= Nump2; ++i) values[i] = (next[static_cast<size_t>(i)] - values[i]) * frac + values[i];
  }
  fclose(f);
  return rc;
}

// values is interleaved and needs 3 * (Nump2 + 1) entries: component 1 of node 2 is at 3 * 2 + 1 =
// 7. At least two components must exist; a missing third one is not written.
int readn3s_vect(int slot, float* values, int step, float frac) {
  N3s_p1_loaded = 0;
  if (!kind_of(slot, 0) || !kind_of(slot, 1)) return VALUE_READ_FAILED;
  FILE* f = open_results(N3s_resu_name);
  if (!f) {
    Cx_err = CXE_OPEN;
    return CXE_OPEN;
  }
  std::vector<float> next;
  if (frac > Remainder_tol) {
    try {
      next.assign(3 * (static_cast<size_t>(Nump2) + 1), 0.0f);
    } catch (const std::bad_alloc&) {
      CX_FAIL(CXE_MEMORY, "readn3s_vect", "Can not allocate memory to do vector interpolation");
      fclose(f);
      return CXE_MEMORY;
    }
  }
  const int comps = kind_of(slot, 2) ? 3 : 2;
  int rc = 0;
  for (int m = 0; m < comps && rc == 0; ++m) {
    const int v = kind_of(slot, m);
    rc = read_component(f, v, step, values, 3, m);
    // next is empty when no interpolation is wanted, and the second read is then left out.
    if (rc != 0 || next.empty()) continue;
    rc = read_component(f, v, step + 1, next.data(), 3, m);
    if (rc == 0 && N3s_var_loc[v] >= 1 && N3s_var_loc[v] <= 2)
      for (int i = 1; i <= Nump2; ++i) {
        const size_t e = 3 * static_cast<size_t>(i) + m;
        values[e] = (1.0f - frac) * values[e] + frac * next[e];
      }
  }
  fclose(f);
  return rc;
}

// ---- coordinate updates and node values over time ---------------------------------------------

namespace {

// Every moving coordinate is read before any part changes, so a failed read changes none.
int update_coords(int count, const int* slots, int step, float frac, const char* fn) {
  const float cur = get_tspan_cur_step(0, 0);
  std::vector<float> comp[3];
  // Sized by the larger count, so an index valid for either numbering stays inside the array.
  const size_t n = static_cast<size_t>(std::max(Number_unodes, Nump2)) + 1;
  for (int k = 0; k < 3; ++k) {
    // Only negative entries mark a moving axis; the array of a fixed axis stays empty and is
    // skipped when the parts are updated.
    if (Changing_coords[k] >= 0) continue;
    try {
      comp[k].assign(n, 0.0f);
    } catch (const std::bad_alloc&) {
      CX_FAIL(CXE_MEMORY, fn, "allocating memory for the component update array");
      return Cx_err;
    }
    const int rc = readn3s_scal(Changing_coords[k], comp[k].data(), step, frac);
    if (rc != 0) {
      if (Cx_err == 0) Cx_err = rc;
      return rc;
    }
  }
  // A null list means all parts, and count is then ignored.
  const int total = slots ? count : Numparts;
  for (int i = 0; i < total; ++i) {
    const int slot = slots ? slots[i] : i;
    if (slot < 0 || slot >= Numparts || !Parts[slot]) continue;
    PART* p = Parts[slot];
    if (!valid_part_number(p->gui_part_num) || !Actpart[p->gui_part_num]) continue;
    // A part already stamped with the current step is skipped, so repeated requests for one step
    // do no further work.
    if (p->geom_step == cur || p->pframe_instance != 0 || p->part_kind != 0 || !p->fnode_map) continue;
    for (int k = 0; k < 3; ++k)
      if (!comp[k].empty()) update_coord_component(p, comp[k].data(), k);
    p->geom_step = cur;
  }
  return Cx_err;
}

// Reads the 10-character field of value index j (0-based) of a section whose values start at `at`.
bool value_field(FILE* f, int64_t at, int j, float* out) {
  // Adds one line end for each full line before value j; the first value of the second line is
  // therefore one line end further on.
  const int64_t pos = at + static_cast<int64_t>(N3S_VALUE_WIDTH) * j +
                      static_cast<int64_t>(j / N3S_VALUES_PER_LINE) * N3s_eol_len;
  char field[N3S_VALUE_WIDTH];
  if (cx_fseek(f, pos, SEEK_SET) != CXF_OK || fread(field, 1, sizeof field, f) != sizeof field) return false;
  *out = field_float(std::string_view(field, sizeof field));
  return true;
}

}  // namespace

int update_n3s_coords(int step, float frac) { return update_coords(0, nullptr, step, frac, "update_n3s_coords"); }

int update_n3s_coords_by_parts(int count, const int* slots, int step, float frac) {
  return update_coords(count, slots, step, frac, "update_n3s_coords_by_parts");
}

// *was_open tells the caller whether the handle existed before, and so whether closing it is its
// own task. The result is null when the file cannot be opened.
FILE* open_n3s_resufile(int* was_open) {
  int dummy = 0;
  int* flag = was_open ? was_open : &dummy;
  if (N3s_resu_file) {
    *flag = 1;
    return N3s_resu_file;
  }
  *flag = 0;
  N3s_resu_file = open_results(N3s_resu_name);
  return N3s_resu_file;
}

// With close equal to 0 the handle is forgotten but not closed, so someone else must still hold
// it.
int null_n3sr(int close) {
  if (close && N3s_resu_file) fclose(N3s_resu_file);
  N3s_resu_file = nullptr;
  return 0;
}

// Reads one node's value of one section without loading the rest. f must be at the section's first
// heading line, and only out[comp] is written.
int sample_load(FILE* f, int node, int v, int comp, float out[3]) {
  char line[N3S_LINE_BUF];
  if (!f || v < 1 || v > N3S_KINDS || comp < 0 || comp > 2 || node < 1 || node > Nump2) return VALUE_READ_FAILED;
  if (!read_piece(f, line) || !read_piece(f, line)) return VALUE_READ_FAILED;
  const int64_t at = cx_ftell(f);
  const int loc = N3s_var_loc[v];
  if (loc == 2 || (loc == 1 && Nump1 == Nump2))
    return value_field(f, at, node - 1, &out[comp]) ? 0 : VALUE_READ_FAILED;
  // A per-element section has no node value: nothing is written and the result is still 0.
  if (loc != 1) return 0;
  if (!ensure_p1()) return VALUE_READ_FAILED;
  const int a = P1[2 * static_cast<size_t>(node)], b = P1[2 * static_cast<size_t>(node) + 1];
  float va = 0.0f, vb = 0.0f;
  // P1 numbers start at 1 while value_field counts from 0. A node without a first vertex is an
  // error here.
  if (a < 1 || !value_field(f, at, a - 1, &va)) return VALUE_READ_FAILED;
  if (b > 0 && !value_field(f, at, b - 1, &vb)) return VALUE_READ_FAILED;
  out[comp] = b > 0 ? (va + vb) * 0.5f : va;
  return 0;
}

// Returns a scalar, or for a vector its weighted sum, or its length when all weights are 0: (3, 4,
// 0) gives 5, and with weights (0, 1, 0) it gives 4. Invalid arguments give 0.
float get_n3s_node_value(int node, int slot, float wx, float wy, float wz, int step, FILE* file) {
  FILE* f = file ? file : N3s_resu_file;
  const FVAR* r = vars_record(slot);
  if (!f || !r || node < 1 || node > Nump2 || slot < 1 || slot >= N3S_VARN_ROWS || step < 0) return 0.0f;
  float values[3] = {0.0f, 0.0f, 0.0f};
  auto read = [&](int m) {
    const int v = kind_of(slot, m);
    // The status is not passed on; a component that cannot be read counts as 0.
    if (v && cx_fseek(f, section_offset(v, step), SEEK_SET) == CXF_OK) sample_load(f, node, v, m, values);
  };
  if (r->type == SCALAR) {
    read(0);
    return values[0];
  }
  if (r->type != VECTOR) return 0.0f;
  const int comps = kind_of(slot, 2) ? 3 : 2;
  for (int m = 0; m < comps; ++m) read(m);
  if (wx != 0.0f || wy != 0.0f || wz != 0.0f) return wx * values[0] + wy * values[1] + wz * values[2];
  return std::sqrt(values[0] * values[0] + values[1] * values[1] + values[2] * values[2]);
}

bool n3s_ensure_p1() { return ensure_p1(); }

bool n3s_read_pasper() {
  FILE* f = open_results(N3s_resu_name);
  if (!f) return false;
  char line[N3S_LINE_BUF] = {};
  bool ok = true;
  for (int l = 1; l <= 10 && ok; ++l) ok = read_piece(f, line);
  fclose(f);
  if (!ok) return false;
  parse_pasper(line);
  return true;
}
