/*
 * Reads unstructured grids of nodes, tagged triangles and tetrahedra in ASCII, C binary or Fortran
 * binary form, turns them into parts, and reads the solution and function values that belong to
 * them. The geometry hook settles the storage form, fills the global grid arrays and hands them to
 * the part builder, which uses a scratch node map to give each part its own compact node
 * numbering. The results hook then parses a description into per-slot tables of file templates and
 * columns, and the scalar, vector and single-node readers look their files up in those tables.
 * When the geometry changes over time, the grid arrays outlive the first read, and later steps are
 * read into them and copied to the parts. The archive section saves and restores this shared
 * state. Because so much of it is global, the geometry has to be read or restored before results
 * or later steps are asked for.
 */
#include "readers/fastunsread.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/partdims.h"
#include "ownformat/geom.h"
#include "readers/descfile.h"
#include "readers/plot3dread.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "archive/bkupio.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/textline.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

// Counts of the grid held now. They size the arrays below and are zeroed together with them by
// fastuns_free_grid.
int Fast_nnodes = 0, Fast_ntris = 0, Fast_ntets = 0;
// Entry 0 is grid node 1. Each pointer stands one entry past the start of its block, so the arrays
// may be released only through fastuns_free_coords.
float* Xcoord = nullptr;
float* Ycoord = nullptr;
float* Zcoord = nullptr;
// Set once the three arrays are allocated, which says nothing about whether they have been filled.
int Fast_coords_held = 0;
// Row tables over one contiguous block, so the readers can fill row 0 onwards in a single run. The
// entries are grid node numbers counted from 1.
int32_t** Tri_info = nullptr;
int32_t* Tri_tags = nullptr;
int32_t** Tet_info = nullptr;
int Fast_storage = STORAGE_ASCII;
// Byte position of the first x value in the grid file. Files of later steps are entered at this
// same position without reading their header.
int64_t Fast_coord_offset = 0;
// Open just while a grid or a step file is being read; whoever finishes the read closes it and
// sets it back to null.
FILE* Fast_grid_file = nullptr;

namespace {

constexpr int TRI_NODES = 3;
constexpr int TET_NODES = 4;
constexpr int HEADER_COUNTS = 3;
constexpr int CHANGE_INTS = 3;
constexpr int SCAN_BUF = 1 << 16;   // bytes the text scanner holds
constexpr int SCAN_TOKEN = 64;      // characters a number may take

// Zeroed block with the report of the allocation form named by `detail`.
void* fast_calloc(size_t n, size_t size, const char* func, const char* detail) {
  // An empty request still asks for one element, so a null result means failure and never an empty
  // array.
  void* p = cx_alloc_should_fail() ? nullptr : calloc(n ? n : 1, size);
  if (!p) {
    // errno can be zero here, for instance when the failure was forced and calloc was not called;
    // ENOMEM is reported then.
    int e = errno ? errno : ENOMEM;
    Cx_err = CXE_MEMORY;
    cx_report_error(func, "fastunsread", __LINE__, detail, e);
  }
  return p;
}

// Text reading with scanf's number semantics ("%d", "%e"): blanks and line ends are passed over,
// the longest number at the position is taken, and a position that holds no number stays where
// it is (so every later scan of the same kind fails too). The file is moved back to the scanner's
// position when it goes out of scope.
class TextScan {
 public:
  // Reading starts at the file's present position, which becomes the file offset of the first
  // buffered byte.
  explicit TextScan(FILE* f) : f_(f), base_(cx_ftell(f)) {}
  ~TextScan() {
    // The buffer reads far ahead of the last number taken. Without this seek the next scanner, or
    // the cx_ftell that sets Fast_coord_offset, would start up to 64 KB too late. A negative base_
    // means the position was not known, and the file is left where it is.
    if (base_ >= 0) cx_fseek(f_, position(), SEEK_SET);
  }
  // A copy would share the FILE and move it a second time when destroyed.
  TextScan(const TextScan&) = delete;
  TextScan& operator=(const TextScan&) = delete;
  int64_t position() const { return base_ + static_cast<int64_t>(pos_); }
  // Blanks are passed over first, so a file that ends in line breaks counts as ended right after
  // its last number.
  bool at_end() {
    skip_blanks();
    return pos_ >= len_;
  }
  bool int32(int32_t* out) { return number(out); }
  bool real(float* out) { return number(out); }
  // "%12f": after blanks, a number within the next `width` characters.
  bool real_field(float* out, size_t width) {
    skip_blanks();
    fill(width);
    const size_t keep = len_;
    // The end of the buffer is pulled in for one number, so that adjoining fields are split by
    // width. With width 12, "0.123456E+010.234567E+01" gives 0.123456E+01 and then 0.234567E+01;
    // without the limit the first number would run on into the 0 of the second.
    len_ = std::min(len_, pos_ + width);
    // No refill here: it would move the buffer and change len_ while len_ is cut short, and the
    // value kept for restoring it would be wrong. The fill above has already brought in the whole
    // field.
    const bool ok = number(out, false);
    len_ = keep;
    return ok;
  }

 private:
  // Parses in place in the buffer and moves pos_ only when a number was found. A false result
  // leaves both *out and the position as they were, which includes a sign already looked at.
  template <class T>
  bool number(T* out, bool refill = true) {
    skip_blanks();
    if (refill) fill(SCAN_TOKEN);
    if (pos_ >= len_) return false;
    const char* s = buf_ + pos_;
    const char* e = buf_ + len_;
    const char* p = s;
    bool neg = false;
    // std::from_chars takes no leading plus, so the sign is handled here and applied at the end.
    // It would accept a minus after that, so a second sign as in "+-5" is refused before the call.
    if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
    if (p < e && (*p == '+' || *p == '-')) return false;
    T v{};
    std::from_chars_result r;
    if constexpr (std::is_same_v<T, float>) {
      r = std::from_chars(p, e, v, std::chars_format::general);
    } else {
      r = std::from_chars(p, e, v);
    }
    // Nothing numeric stood at the position, and pos_ has not been moved yet.
    if (r.ptr == p) return false;
    pos_ += static_cast<size_t>(r.ptr - s);
    // The digits form a number that does not fit the type. It still counts as read, so the numbers
    // after it stay matched to their entries.
    if (r.ec != std::errc()) return true;  // consumed, value left as it was
    *out = neg ? -v : v;
    return true;
  }
  void skip_blanks() {
    // A run of blanks can be longer than what is buffered, so refilling goes on until a non-blank
    // turns up or the file ends.
    for (;;) {
      while (pos_ < len_ && is_blank(buf_[pos_])) ++pos_;
      if (pos_ < len_ || !fill(1)) return;
    }
  }
  // The range from tab to carriage return also covers line feed, vertical tab and form feed,
  // independent of the locale.
  static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  // Makes at least `want` bytes available from pos_ unless the file ends; false when none are.
  bool fill(size_t want) {
    // Once the end has been met the file is not read again; what is left in the buffer is all
    // there is.
    if (len_ - pos_ >= want || eof_) return len_ > pos_;
    // The unread tail moves to the front so that a number cut by the end of the buffer becomes
    // contiguous. base_ grows by the bytes dropped, which keeps position() unchanged: with pos_
    // 65530 of 65536 bytes, 6 bytes are moved, base_ grows by 65530 and pos_ becomes 0.
    memmove(buf_, buf_ + pos_, len_ - pos_);
    len_ -= pos_;
    base_ += static_cast<int64_t>(pos_);
    pos_ = 0;
    // want has to stay within SCAN_BUF. A larger request would leave no room to read into, and the
    // zero bytes then returned would be taken for the end of the file.
    while (len_ < want && !eof_) {
      size_t got = fread(buf_ + len_, 1, sizeof buf_ - len_, f_);
      if (got == 0) eof_ = true;
      len_ += got;
    }
    return len_ > pos_;
  }
  FILE* f_;
  int64_t base_;
  // The buffer is part of the object, so a local scanner takes 64 KB of stack.
  char buf_[SCAN_BUF];
  size_t len_ = 0, pos_ = 0;
  bool eof_ = false;
};

bool swapping() { return SwapBytes != 0; }

// One 4-byte word, reversed while SwapBytes is set.
bool read_word(FILE* f, int32_t* v, bool reverse = true) {
  if (fread(v, sizeof *v, 1, f) != 1) return false;
  // reverse is false for Fortran record marks that are passed over without a look at their value.
  if (reverse && swapping()) swap4(v);
  return true;
}

// n 4-byte values in one read, each reversed while SwapBytes is set; a short file leaves the rest.
template <class T>
void read_array(FILE* f, T* values, size_t n) {
  static_assert(sizeof(T) == 4);
  if (n == 0) return;
  size_t got = fread(values, sizeof(T), n, f);
  // Only the values that arrived are reversed; entries a short file did not reach keep their
  // earlier contents.
  if (swapping())
    for (size_t i = 0; i < got; ++i) swap4(&values[i]);
}

// Takes the pointer by reference and nulls it, so releasing the same global twice does no harm.
template <class T>
void free_ptr(T*& p) {
  free(p);
  p = nullptr;
}

// Rows of `cols` ints viewing one zeroed block of rows * cols: the row table, or null after the
// report.
int32_t** alloc_rows(int rows, int cols, const char* func) {
  // The product is formed in size_t, and so is the row offset below: row 800,000,000 of 3 columns
  // starts at entry 2,400,000,000, which an int cannot hold.
  int32_t* block = static_cast<int32_t*>(
      fast_calloc(static_cast<size_t>(rows) * static_cast<size_t>(cols), sizeof(int32_t), func, D2FASTCALLOC_BLOCK_FAILED));
  if (!block) return nullptr;
  int32_t** r = static_cast<int32_t**>(fast_calloc(static_cast<size_t>(rows), sizeof(int32_t*), func, D2FASTCALLOC_ROW_FAILED));
  if (!r) {
    // The table is the only way to reach the block later, so without a table the block has to go
    // too.
    free(block);
    return nullptr;
  }
  for (int i = 0; i < rows; ++i) r[i] = block + static_cast<size_t>(i) * static_cast<size_t>(cols);
  return r;
}

void free_rows(int32_t**& rows) {
  // Row 0 is the start of the block, so this releases the entries of all rows. It must happen
  // before the table itself is freed.
  if (rows) free(rows[0]);
  free_ptr(rows);
}

// The block the rows view (row 0 starts it).
int32_t* row_block(int32_t** rows) { return rows ? rows[0] : nullptr; }

// Whether the file holds what the counts announce: the layout's bytes for binary grids, two bytes
// a value for ASCII.
bool counts_fit(FILE* f, int64_t n, int64_t t, int64_t e) {
  // Measured from the present position, so the call belongs directly after the header has been
  // read.
  const int64_t left = cx_remaining_bytes(f);
  // Two bytes are the least a value can take, one digit and one separator. For 8 nodes, 12
  // triangles and 5 tetras that is 2 * (24 + 48 + 20) = 184 bytes.
  if (Fast_storage == STORAGE_ASCII)
    return FAST_ASCII_VALUE_BYTES * (3 * n + (TRI_NODES + 1) * t + TET_NODES * e) <= left;
  // Three 4-byte coordinates make 12 bytes a node, three nodes and a tag 16 a triangle, four nodes
  // 16 a tetra. The same 8, 12 and 5 need 96 + 192 + 80 = 368 bytes, or 372 with the record mark
  // in front.
  const int64_t lead = Fast_storage == STORAGE_FORTRAN_BINARY ? 4 : 0;
  return lead + 12 * n + 16 * t + 16 * e <= left;
}

void set_element_summary(int t, int e) {
  // The result readers take this count as the last node that has an entry in their output arrays.
  Number_unodes = Fast_nnodes;
  Tot_num_elements = t + e;
  Num_of_type[Tri03] = t;
  Num_of_type[Tet04] = e;
  // A grid of nodes alone leaves the element kinds and their descriptions as they were.
  if (t == 0 && e == 0) return;
  // the kinds counted are these two alone: counts an earlier data set left for other kinds
  // would be listed beside them
  for (int k = 0; k < ELEM_DESC_ROWS; ++k)
    if (k != Tri03 && k != Tet04) Num_of_type[k] = 0;
  // Each comparison yields 0 or 1, so this is 1 or 2 here.
  Num_elem_types = (t != 0) + (e != 0);
  if (t) snprintf(Elem_desc[Tri03], ELEM_DESC_LEN, "%s", "3-noded triangles");
  if (e) snprintf(Elem_desc[Tet04], ELEM_DESC_LEN, "%s", "4-noded tetras");
}

void extents_and_planar_test() {
  for (int k = 0; k < Fast_nnodes; ++k) {
    widen_model_extents(Xcoord[k], Ycoord[k], Zcoord[k], k == 0);
    planar_test(Zcoord[k]);
  }
}

// ---- part builder ------------------------------------------------------------------------------

// A new part in slot Numparts for the client number asked for, with `rows` zeroed elements of the
// type reserved; its slot, or -1 (memory).
int start_part(int request, const char* desc, int label, int type, int rows) {
  const int slot = Numparts;
  if (slot >= MAXPART || parts_alloc(slot) != 1) return -1;
  // The request goes in and the granted number comes back through the same variable. It is tested
  // for range before it indexes Part_cross, and a number already in use is refused.
  int num = request;
  get_avail_part_number(&num);
  if (!valid_part_number(num) || Part_cross[num] != -1) return -1;
  PART* p = Parts[slot];
  p->gui_part_num = num;
  // Only the low 15 bits are kept: a label of 40000 is stored as 7232.
  p->file_lab_num = label & 0x7fff;
  p->file_seq_num = 0;
  p->part_kind = 0;
  p->twod = 0;
  p->map_built = 0;
  p->nsided_map_built = 0;
  p->structure = 0;
  snprintf(p->description, DESCRIPTION_LEN, "%s", desc);
  Part_cross[num] = slot;
  ++Numparts;
  if (inpart_alloc(slot, ELECON, type, rows, Conmany[type], 1) != 1 || inpart_alloc(slot, ELEID, type, rows, 0, 1) != 1)
    return -1;
  // The caller may lower this afterwards if it fills fewer rows, as build_tag_parts does for
  // refused triangles.
  p->ne[type] = rows;
  Origs[slot]->ne[type] = rows;
  return slot;
}

// Removes the part just started in `slot` again, its client number free as before.
void drop_part(int slot) {
  // The number is fetched first because the part's record may not be used after the deletion.
  const int num = Parts[slot]->gui_part_num;
  delete_part_internal(slot, num);
  if (valid_part_number(num)) Part_numbers_client[num] = -1;
}

// Grid nodes a part uses, in the order first met, and their range.
struct UsedNodes {
  std::vector<int32_t> list;
  // Starting values that the first marked node replaces on both sides.
  int32_t lo = INT32_MAX, hi = 0;
  void clear() {
    list.clear();
    lo = INT32_MAX;
    hi = 0;
  }
  // Marks grid node g of a kept element in the scratch map.
  __attribute__((always_inline)) void mark(int32_t* map, int32_t g) {
    // A nonzero entry means the node is listed already, so the map has to be zero for every grid
    // node when a part begins. finish_part later overwrites the mark with the local number.
    if (map[g]) return;
    map[g] = 1;
    list.push_back(g);
    lo = std::min(lo, g);
    hi = std::max(hi, g);
  }
  // The list by increasing grid node: a walk over the marked range when it is dense, else a sort.
  void order(const int32_t* map) {
    if (list.empty()) return;
    constexpr int64_t DENSE = 4;  // range entries per used node below which the walk is cheaper
    // The walk costs one look per entry of the range. 1000 nodes lying within 5001 to 8000 span
    // 3000 entries, under the limit of 4000, and are walked; the same number spread over a million
    // entries is sorted.
    if (static_cast<int64_t>(hi) - lo + 1 <= DENSE * static_cast<int64_t>(list.size())) {
      size_t k = 0;
      // The list is rewritten in place; the range holds exactly as many marks as the list has
      // entries. hi stays at or below Fast_nnodes, which is kept under INT_MAX, so the counter
      // cannot overflow.
      for (int32_t g = lo; g <= hi; ++g)
        if (map[g]) list[k++] = g;
    } else {
      std::sort(list.begin(), list.end());
    }
  }
};

// Local node numbers by increasing grid node, the part's coordinates, node ids and node map, then
// its connectivity in local numbers. The scratch map entries the part set are cleared again, so a
// part costs its own size and not the grid's.
int finish_part(int slot, int type, UsedNodes& used) {
  // The scratch map that fastuns_part_builder allocates, one entry per grid node. On entry it
  // holds the marks of this part alone.
  int32_t* map = TA.flint.p;
  PART* p = Parts[slot];
  used.order(map);
  const int32_t* list = used.list.data();
  const int count = static_cast<int>(used.list.size());
  // Marks become local numbers from 1. If the part uses grid nodes 4, 9 and 17, they map to 1, 2
  // and 3, and an element 17 4 9 is rewritten below as 3 1 2.
  for (int k = 0; k < count; ++k) map[list[k]] = k + 1;
  p->nnode = count;
  Origs[slot]->nnode = count;
  int rc = 0;
  // Node arrays are counted from 1, hence the one extra entry.
  if (inpart_alloc(slot, PCOORD, 0, 3, count + 1, 1) != 1 || inpart_alloc(slot, NODEID, 0, count + 1, 0, 1) != 1 ||
      inpart_alloc(slot, FNODE_MAP, 0, count + 1, 0, 1) != 1) {
    rc = FAST_MEMORY;
  } else {
    float* x = p->coords[0];
    float* y = p->coords[1];
    float* z = p->coords[2];
    for (int k = 1; k <= count; ++k) {
      const int32_t g = list[k - 1];
      // g counts from 1 while the grid arrays start at 0.
      x[k] = Xcoord[g - 1];
      y[k] = Ycoord[g - 1];
      z[k] = Zcoord[g - 1];
      p->nodeid[k] = g;
      p->fnode_map[k] = g;
    }
    // the rows view one block
    int32_t* con = p->ne[type] ? p->ele_con[type][0] : nullptr;
    const int64_t entries = static_cast<int64_t>(p->ne[type]) * Conmany[type];
    // Uses the map while it holds local numbers, so it must come before the clearing loop at the
    // end. With no elements the loop does not run and the null pointer is not touched.
    for (int64_t k = 0; k < entries; ++k) con[k] = map[con[k]];
    p->node_map_flag = 1;
    set_twod(slot);
    // Stamps the part as current for this step; update_fastuns_coords skips it until the step
    // changes.
    p->geom_step = get_tspan_cur_step(0, 0);
  }
  // Runs after a failed allocation too, because the next part shares the map and relies on finding
  // it zero.
  for (int k = 0; k < count; ++k) map[list[k]] = 0;
  return rc;
}

// Has to hold before a node number indexes the scratch map, which has entries 0 to Fast_nnodes.
bool node_ok(int32_t g) { return g >= 1 && g <= Fast_nnodes; }

// Puts all tetras into one part. Unlike a bad triangle, which is skipped, a single tetra with a
// node outside the grid abandons the part and ends the build.
int build_tet_domain() {
  const int slot = start_part(-1, "Tet Domain", 0, Tet04, Fast_ntets);
  if (slot < 0) return FAST_MEMORY;
  PART* p = Parts[slot];
  int32_t* map = TA.flint.p;
  UsedNodes used;
  for (int i = 0; i < Fast_ntets; ++i) {
    const int32_t* n = Tet_info[i];
    if (!node_ok(n[0]) || !node_ok(n[1]) || !node_ok(n[2]) || !node_ok(n[3])) {
      printf("\nBad tetra connectivity - tetra %d)\n", i);
      printf("Has nodes: %d %d %d %d\n", n[0], n[1], n[2], n[3]);
      printf("Data File is Corrupt!\n\n");
      // finish_part is not reached on this path, so the marks set so far are cleared here.
      for (int32_t g : used.list) map[g] = 0;
      drop_part(slot);
      return FAST_BAD_TETRA;
    }
    for (int c = 0; c < TET_NODES; ++c) {
      p->ele_con[Tet04][i][c] = n[c];
      used.mark(map, n[c]);
    }
    // Tetra ids continue after those of the triangles: with 12 triangles the first tetra is
    // element 13.
    p->eleid[Tet04][i] = Fast_ntris + 1 + i;
  }
  return finish_part(slot, Tet04, used);
}

void bad_triangle(int i, int tag) {
  printf("\nBad triangle connectivity - skipping triangle %d\n", i);
  printf("                              of part %d\n", tag);
  printf("Chances are that your data file is corrupt!!!\n\n");
}

int build_tag_parts() {
  // Triangles bucketed by tag, file order within each tag: one pass over the triangles, and each
  // part then walks only its own.
  std::vector<int> count(FAST_TAGS + 1, 0);
  for (int i = 0; i < Fast_ntris; ++i) {
    const int32_t tag = Tri_tags[i];
    // Counts sit one place above their tag, which lets the running sum below yield start
    // positions. Tags outside the table are left out here and reported in the second pass.
    if (tag >= 0 && tag < FAST_TAGS) ++count[static_cast<size_t>(tag) + 1];
  }
  int* uniq = static_cast<int*>(fast_calloc(FAST_TAGS, sizeof(int), "fastuns_part_builder - uniq", D1CALLOC_FAILED));
  if (!uniq) return FAST_MEMORY;
  int nuniq = 0;
  // Collects the tags in use by rising value, which is also the order in which the parts are made.
  for (int tag = 0; tag < FAST_TAGS; ++tag)
    if (count[static_cast<size_t>(tag) + 1]) uniq[nuniq++] = tag;
  std::vector<int> start(count.size(), 0);
  // start[tag] becomes the first position of the tag's triangles in order. For three triangles
  // tagged 2, 0, 2 the starts are 0, 1, 1 and the closing total 3, and order comes out as 1, 0, 2.
  for (size_t k = 1; k < count.size(); ++k) start[k] = start[k - 1] + count[k];
  std::vector<int> order(static_cast<size_t>(start.back()));
  {
    // A working copy that moves forward as triangles are placed; start itself is still needed to
    // find each part's run.
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int i = 0; i < Fast_ntris; ++i) {
      const int32_t tag = Tri_tags[i];
      if (tag >= 0 && tag < FAST_TAGS)
        order[static_cast<size_t>(next[static_cast<size_t>(tag)]++)] = i;
      else
        bad_triangle(i, tag);
    }
  }
  int rc = 0;
  int32_t* map = TA.flint.p;
  UsedNodes used;
  char desc[DESCRIPTION_LEN];
  // Stops at the first failure; parts finished before it stay.
  for (int u = 0; u < nuniq && rc == 0; ++u) {
    const int tag = uniq[u];
    const int first = start[static_cast<size_t>(tag)], n = count[static_cast<size_t>(tag) + 1];
    snprintf(desc, sizeof desc, "Tri_tag %d", tag);
    // The tag serves as the requested client number and as the file label.
    const int slot = start_part(tag, desc, tag, Tri03, n);
    if (slot < 0) {
      rc = FAST_MEMORY;
      break;
    }
    PART* p = Parts[slot];
    int rows = 0;
    // Empties the list and resets the range while keeping the vector's memory for the next tag.
    used.clear();
    int32_t* con = p->ele_con[Tri03][0];
    int32_t* eid = p->eleid[Tri03];
    const int* ord = order.data();
    // No part can use more than three distinct nodes per triangle, so marking never has to grow
    // the list.
    used.list.reserve(static_cast<size_t>(TRI_NODES) * static_cast<size_t>(n));
    for (int k = first; k < first + n; ++k) {
      const int i = ord[k];
      const int32_t* nodes = Tri_info[i];
      if (!node_ok(nodes[0]) || !node_ok(nodes[1]) || !node_ok(nodes[2])) {
        bad_triangle(i, tag);
        // rows does not advance, so the next accepted triangle takes this place and the filled
        // rows stay without gaps.
        continue;
      }
      for (int c = 0; c < TRI_NODES; ++c) {
        con[TRI_NODES * rows + c] = nodes[c];
        used.mark(map, nodes[c]);
      }
      // The id is the triangle's place in the file, from 1. It is not the row, so refused
      // triangles leave gaps in the ids.
      eid[rows] = i + 1;
      ++rows;
    }
    // Lowered to the rows actually filled before finish_part, which renumbers exactly that many.
    p->ne[Tri03] = rows;
    Origs[slot]->ne[Tri03] = rows;
    rc = finish_part(slot, Tri03, used);
  }
  free(uniq);
  return rc;
}

}  // namespace

// ---- grid state ------------------------------------------------------------------------------

void fastuns_free_coords() {
  // the blocks begin one entry before the arrays
  for (float** a : {&Xcoord, &Ycoord, &Zcoord}) {
    if (*a) free(*a - 1);
    *a = nullptr;
  }
  Fast_coords_held = 0;
}

int fastuns_hold_coords(const char* func, bool name_arrays) {
  // Arrays from an earlier grid are released first, so the call can be repeated when the node
  // count changes.
  fastuns_free_coords();
  const size_t n = static_cast<size_t>(std::max(Fast_nnodes, 0));
  static const char* const names[3] = {"Xcoord", "Ycoord", "Zcoord"};
  float** arrays[3] = {&Xcoord, &Ycoord, &Zcoord};
  for (int c = 0; c < 3; ++c) {
    const std::string tag = name_arrays ? std::string(func) + " - " + names[c] : std::string(func);
    // The extra entry is the spare one in front of node 1. It makes Xcoord - 1 a valid base that
    // grid node numbers can index directly.
    float* block = static_cast<float*>(fast_calloc(n + 1, sizeof(float), tag.c_str(), D1CALLOC_FAILED));
    if (!block) {
      // Releases whichever of the three were allocated before the failure.
      fastuns_free_coords();
      return FAST_MEMORY;
    }
    *arrays[c] = block + 1;
  }
  Fast_coords_held = 1;
  return 0;
}

void fastuns_free_connectivity() {
  free_rows(Tri_info);
  free_ptr(Tri_tags);
  free_rows(Tet_info);
}

void fastuns_free_grid() {
  fastuns_free_coords();
  fastuns_free_connectivity();
  Fast_nnodes = Fast_ntris = Fast_ntets = 0;
}

// ---- file pieces -----------------------------------------------------------------------------

int fastuns_storage_of(const char* path) {
  // A missing name and a file that cannot be opened both give -1, the same answer as an unknown
  // layout.
  FILE* f = path && path[0] ? fopen(path, "rb") : nullptr;
  if (!f) return -1;
  unsigned char probe[FAST_PROBE_BYTES];
  const size_t m = fread(probe, 1, sizeof probe, f);
  size_t text = 0;
  for (size_t i = 0; i < m; ++i)
    if ((probe[i] >= 9 && probe[i] <= 13) || (probe[i] >= 32 && probe[i] <= 126)) ++text;
  // Text needs more than nine tenths of the probed bytes to be printable or white space: 91 of 100
  // pass, 90 do not. An empty file is called ASCII, and its header read then fails.
  if (m == 0 || 10 * text > 9 * m) {
    fclose(f);
    return STORAGE_ASCII;
  }
  // The counts pass through read_word and are judged after any byte reversal. At least one node is
  // required, while triangles and tetras may be absent.
  auto counts_ok = [f]() {
    int32_t c[HEADER_COUNTS];
    for (int32_t& v : c)
      if (!read_word(f, &v)) return false;
    return c[0] > 0 && c[1] >= 0 && c[2] >= 0;
  };
  rewind(f);
  int32_t lead = 0;
  // The Fortran form is tried first because it has the stricter test: a fixed leading mark as well
  // as plausible counts.
  if (read_word(f, &lead) && lead == FAST_HEADER_WORD && counts_ok()) {
    fclose(f);
    return STORAGE_FORTRAN_BINARY;
  }
  // The Fortran test has consumed words from the front, and C binary counts start at byte 0.
  rewind(f);
  const bool c_binary = counts_ok();
  fclose(f);
  return c_binary ? STORAGE_C_BINARY : -1;
}

int fastuns_change_file(const char* path) {
  FILE* f = path && path[0] ? fopen(path, "r") : nullptr;
  if (!f) return 0;
  char line[FAST_CHANGE_LINE];
  int change = 0;
  while (fgets(line, sizeof line, f)) {
    if (see_if_comment(line)) continue;
    // The line must hold three integers, but only the third decides the result; with fewer than
    // three the grid counts as fixed.
    int32_t v[CHANGE_INTS] = {};
    const char* p = line;
    const char* e = line + strlen(line);
    int got = 0;
    for (; got < CHANGE_INTS; ++got) {
      while (p < e && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
      // std::from_chars does not accept a leading plus, so it is stepped over.
      if (p < e && *p == '+') ++p;
      auto r = std::from_chars(p, e, v[got]);
      if (r.ec != std::errc()) break;
      p = r.ptr;
    }
    // The file's codes 1 and 2 change places in Geom_change. A result of 2 makes the part builder
    // keep the connectivity, any nonzero result keeps the coordinates, and other codes give 0.
    if (got == CHANGE_INTS) change = v[2] == 1 ? 2 : v[2] == 2 ? 1 : 0;
    // Only the first line that is not a comment is looked at.
    break;
  }
  fclose(f);
  return change;
}

int read_fastuns_header(FILE* f, int* nnodes, int* ntris, int* ntets) {
  rewind(f);
  int32_t c[HEADER_COUNTS] = {};
  if (Fast_storage == STORAGE_ASCII) {
    // When the scanner goes out of scope the file stands right behind the third count, where the
    // coordinates are read next.
    TextScan scan(f);
    for (int32_t& v : c)
      if (!scan.int32(&v)) return FAST_BAD_DATA;
  } else {
    int32_t word = 0;
    const bool fortran = Fast_storage == STORAGE_FORTRAN_BINARY;
    // In Fortran form the counts are a record of their own with a mark before and after it. The
    // outputs are set only once all of it has been read.
    if (fortran && !read_word(f, &word, false)) return FAST_BAD_DATA;
    for (int32_t& v : c)
      if (!read_word(f, &v)) return FAST_BAD_DATA;
    if (fortran && !read_word(f, &word, false)) return FAST_BAD_DATA;
  }
  *nnodes = c[0];
  *ntris = c[1];
  *ntets = c[2];
  return 0;
}

// Serves the first grid and every later step, so the arrays are allocated only if none are held. A
// short file is not an error here: entries it does not reach keep what they had, zero in new
// arrays or the step read before.
int read_fastuns_coordinates() {
  const size_t n = static_cast<size_t>(std::max(Fast_nnodes, 0));
  if (!Fast_coords_held && fastuns_hold_coords("read_fastuns_coordinates") != 0) return FAST_MEMORY;
  float* arrays[3] = {Xcoord, Ycoord, Zcoord};
  if (Fast_storage == STORAGE_ASCII) {
    TextScan scan(Fast_grid_file);
    // The file holds all x values, then all y, then all z. If something that is not a number is
    // met the scanner stays there, and the remaining entries are left unchanged.
    for (float* a : arrays)
      for (size_t k = 0; k < n && !scan.at_end(); ++k) scan.real(&a[k]);
  } else {
    for (float* a : arrays) read_array(Fast_grid_file, a, n);
  }
  return 0;
}

int read_fastuns_triangles() {
  const size_t t = static_cast<size_t>(std::max(Fast_ntris, 0));
  if (t == 0) return 0;
  int32_t* block = row_block(Tri_info);
  if (Fast_storage == STORAGE_ASCII) {
    TextScan scan(Fast_grid_file);
    // The nodes of all triangles come first and the tags follow as a separate run, so tags cannot
    // be read along with their triangles.
    for (size_t k = 0; k < TRI_NODES * t && !scan.at_end(); ++k) scan.int32(&block[k]);
    for (size_t k = 0; k < t && !scan.at_end(); ++k) scan.int32(&Tri_tags[k]);
  } else {
    read_array(Fast_grid_file, block, TRI_NODES * t);
    read_array(Fast_grid_file, Tri_tags, t);
  }
  return 0;
}

// Nodes a short file does not supply stay zero in a newly allocated block, and node_ok refuses
// zero, so an incomplete tetra is caught when the part is built.
int read_fastuns_tetras() {
  const size_t e = static_cast<size_t>(std::max(Fast_ntets, 0));
  if (e == 0) return 0;
  int32_t* block = row_block(Tet_info);
  if (Fast_storage == STORAGE_ASCII) {
    TextScan scan(Fast_grid_file);
    for (size_t k = 0; k < TET_NODES * e && !scan.at_end(); ++k) scan.int32(&block[k]);
  } else {
    read_array(Fast_grid_file, block, TET_NODES * e);
  }
  return 0;
}

// ---- parts -------------------------------------------------------------------------------------

int fastuns_part_builder(int) {
  if (Fast_ntets == 0 && Fast_ntris == 0) return 0;
  // Entry 0 is unused, so grid node numbers index the map directly. It is shared by all the parts
  // built below.
  if (temp_alloc(T_FLINT, Fast_nnodes + 1, 0, 1) != 1) return FAST_MEMORY;
  if (Fast_ntets) {
    const int rc = build_tet_domain();
    if (rc) return rc;
    // With Geom_change 2 the connectivity outlives the build; otherwise the parts have their own
    // copy and the grid's is released.
    if (Geom_change != 2) free_rows(Tet_info);
  }
  if (Fast_ntris) {
    const int rc = build_tag_parts();
    if (rc) return rc;
    if (Geom_change != 2) {
      free_rows(Tri_info);
      free_ptr(Tri_tags);
    }
  }
  return 0;
}

// ---- geometry hook ---------------------------------------------------------------------------

namespace {

// The common way out of fastuns_read_grid: the file is closed in any case, and a nonzero status
// also drops whatever arrays exist, so no half-read grid remains.
int end_grid(int status) {
  if (Fast_grid_file) fclose(Fast_grid_file);
  Fast_grid_file = nullptr;
  if (status != 0) fastuns_free_grid();
  return status;
}

}  // namespace

int fastuns_read_grid(const char* path, int first) {
  fastuns_free_grid();
  Fast_grid_file = path && path[0] ? fopen(path, "rb") : nullptr;
  if (!Fast_grid_file) return FAST_NOT_OPENED;
  int n = 0, t = 0, e = 0;
  if (read_fastuns_header(Fast_grid_file, &n, &t, &e) != 0) return end_grid(FAST_BAD_DATA);
  if (Q_files && Num_q_files > 0 && Q_files[0].num_desc > 0)
    snprintf(Q_files[0].desc[0], QFILE_DESC_LEN, "%d %d %d", n, t, e);
  // counts the file cannot hold would size arrays from garbage
  if (n < 0 || t < 0 || e < 0 || n == INT_MAX || !counts_fit(Fast_grid_file, n, t, e)) return end_grid(FAST_BAD_DATA);
  // The globals take the counts only after they passed the checks, since the array sizes and the
  // node tests depend on them.
  Fast_nnodes = n;
  Fast_ntris = t;
  Fast_ntets = e;
  set_element_summary(t, e);

  if (fastuns_hold_coords("readfastuns_geom") != 0) return end_grid(FAST_MEMORY);
  if (t) {
    Tri_info = alloc_rows(t, TRI_NODES, "readfastuns_geom - Tri_info");
    if (!Tri_info) return end_grid(FAST_MEMORY);
    Tri_tags = static_cast<int32_t*>(fast_calloc(static_cast<size_t>(t), sizeof(int32_t), "readfastuns_geom - Tri_tags", D1CALLOC_FAILED));
    if (!Tri_tags) return end_grid(FAST_MEMORY);
  }
  if (e) {
    Tet_info = alloc_rows(e, TET_NODES, "readfastuns_geom - Tet_info");
    if (!Tet_info) return end_grid(FAST_MEMORY);
  }
  // Passes over the mark of the data record so that the offset saved next is that of the first x
  // value. In Fortran form that is 4 + 12 + 4 for the header plus 4, so byte 24; in C binary it is
  // byte 12.
  if (Fast_storage == STORAGE_FORTRAN_BINARY) {
    int32_t word = 0;
    if (!read_word(Fast_grid_file, &word, false)) return end_grid(FAST_BAD_DATA);
  }
  Fast_coord_offset = cx_ftell(Fast_grid_file);
  // Coordinates, triangles and tetras follow one another in the file and are read without seeking,
  // so these calls must keep their order.
  if (read_fastuns_coordinates() != 0) return end_grid(FAST_MEMORY);
  extents_and_planar_test();
  read_fastuns_triangles();
  read_fastuns_tetras();
  // The file is no longer needed once the arrays are filled; status 0 keeps them for the part
  // builder.
  end_grid(0);
  const int status = fastuns_part_builder(first);
  // A changing geometry keeps the arrays because later steps are read into them; for a fixed one
  // the parts' copies are enough.
  if (Geom_change == 0) fastuns_free_coords();
  return status;
}

int readfastuns_geom(const char* name, int first) {
  Numparts_available = 1;
  Geom_change = 0;
  Zomp2d = 1;
  fastuns_free_grid();
  free_q_files();
  // A failure to list the file is only noted here and acted on after the client's data has been
  // received.
  const bool listed = q_files_append(name ? name : "", 1) >= 0;
  Num_q_files = listed ? 1 : 0;

  char path[FAST_NAME_BUF];
  snprintf(path, sizeof path, "%s", name ? name : "");
  if (path[0]) fix_filename_path(path);
  const int storage = path[0] ? fastuns_storage_of(path) : -1;

  // The change file is received whatever the grid turned out to be, so the link stays in step.
  int flag = 0;
  char change[FAST_NAME_BUF] = {};
  // The name follows on the socket only when the flag is nonzero. If it arrives damaged it is
  // dropped and the grid is treated as fixed.
  if (ccrint(Isockt, 1, &flag) == 0 && flag != 0 && ccrtext_checked(Isockt, change, sizeof change) != 0) change[0] = '\0';
  if (!listed) return FAST_MEMORY;
  if (storage < 0) return FAST_UNKNOWN_STORAGE;
  Fast_storage = storage;
  if (change[0]) {
    fix_filename_path(change);
    Geom_change = fastuns_change_file(change);
  }
  return fastuns_read_grid(path, first);
}

// ---- results description ----------------------------------------------------------------------

int Fast_do_free = 0;
// These tables are indexed by the variable slot that vars_merge_file returns. Row 0 is never used,
// and an empty template marks a row without a file.
char Fast_scal_file[FAST_VAR_ROWS][FAST_TEMPLATE_LEN] = {};
char Fast_scal_type[FAST_VAR_ROWS][2] = {};
int Fast_scal_col[FAST_VAR_ROWS] = {};
char Fast_vect_file[FAST_VAR_ROWS][FAST_TEMPLATE_LEN] = {};
char Fast_vect_type[FAST_VAR_ROWS][2] = {};
int Fast_vect_cols[FAST_VAR_ROWS][3] = {};

// Loads the four conditions of a solution file into Cond. It returns 1 whether or not that worked,
// so a caller cannot tell from the result that Cond still holds older values.
int read_fastuns_q_header(const char* path) {
  FILE* f = path && path[0] ? fopen(path, "rb") : nullptr;
  if (!f) {
    printf("Can not open the solution file\n");
    return 1;
  }
  float v[4] = {};
  bool ok = true;
  if (Fast_storage == STORAGE_ASCII) {
    TextScan scan(f);
    int32_t dims[3];
    for (int32_t& d : dims) ok = ok && scan.int32(&d);
    for (float& x : v) ok = ok && (Fast_do_free ? scan.real(&x) : scan.real_field(&x, FAST_FIXED_FIELD));
  } else {
    const bool fortran = Fast_storage == STORAGE_FORTRAN_BINARY;
    int32_t w = 0;
    if (fortran) ok = read_word(f, &w, false);
    for (int k = 0; k < 3 && ok; ++k) ok = read_word(f, &w);
    // Two marks lie between the counts and the conditions, the one closing the first record and
    // the one opening the second.
    if (fortran) ok = ok && read_word(f, &w, false) && read_word(f, &w, false);
    for (float& x : v) {
      ok = ok && fread(&x, sizeof x, 1, f) == 1;
      if (ok && swapping()) swap4(&x);
    }
  }
  fclose(f);
  // a short header leaves the values of the file read before
  if (ok)
    for (int k = 0; k < 4; ++k) Cond[k] = v[k];
  print_cond();
  return 1;
}

namespace {

using rdesc::Descriptor;

// A template expanded for a step; the template itself when no file of it is found.
std::string step_name(const char* templ, int step, int tset) {
  char out[FILENAME_BUF] = {};
  // out starts empty, so a failure that produced no name can be told from one that did; the plain
  // template is used only for the former.
  if (fix_name(templ, step, out, tset, T1file.modl_geom_set) == -1 && !out[0]) snprintf(out, sizeof out, "%s", templ);
  // A name without a file is not yet an error. The caller finds out when it tries to open it, so
  // nothing may linger in Cx_err from the search.
  Cx_err = 0;
  return out;
}

std::string resolved(const std::string& name) {
  char path[FILENAME_BUF];
  // The path is rewritten in place, so this works on a local copy and leaves the listed name as it
  // was.
  snprintf(path, sizeof path, "%s", name.c_str());
  fix_filename_path(path);
  return path;
}

FVIN* model_file_info(int slot) {
  FVAR* r = vars_record(slot);
  return r && r->modl.r_info ? r->modl.r : nullptr;
}

}  // namespace

int readfastuns_resu(const char* name) {
  FILE* fp = rdesc::open_descriptor(name);
  if (!fp) return -1;
  // Closes the description on each of the many early returns below.
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{fp};
  Zcond = 0;
  Descriptor d;
  d.fp = fp;
  char line[rdesc::DESC_PIECE];
  rdesc::DescFormat format = rdesc::DescFormat::None;
  int c[3] = {};
  const bool counted = rdesc::read_counts(d, line, &format, c);
  Fast_do_free = format == rdesc::DescFormat::Free ? 1 : 0;
  if (!counted) return -1;
  const int nscal = c[0], nvect = c[1], gcode = c[2];
  // Row 0 of the tables is unused, so even one kind alone can have at most FAST_VAR_ROWS - 1
  // variables.
  if (nscal < 0 || nvect < 0 || nscal >= FAST_VAR_ROWS || nvect >= FAST_VAR_ROWS) return -1;
  d.store(line);
  // The same exchange of codes 1 and 2 as in fastuns_change_file; this value replaces the one set
  // when the geometry was read.
  Geom_change = gcode == 1 ? 2 : gcode == 2 ? 1 : 0;

  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  if (!ts) return -1;
  int steps = 0;
  if (!d.next(line, true) || rdesc::line_ints(line, 1, &steps) != 1) return -1;
  d.store(line);
  const bool times_from_headers = steps < 0;
  // A negative count asks for the times to be taken from the solution headers: -10 means 10 steps.
  // Zero is treated as one step. The sign is changed in 64 bits because the lowest int has no
  // positive counterpart.
  const int64_t nsteps64 = steps < 0 ? -static_cast<int64_t>(steps) : std::max(steps, 1);
  if (nsteps64 > FAST_MAX_STEPS) return -1;
  const int nsteps = static_cast<int>(nsteps64);
  if (!times_from_headers) d.store("-- ALL the time values --");
  const int rc = alloc_sim_times(tset, nsteps);
  if (rc != 0) return rc;
  if (!ts->sim_times || ts->sim_times_alloc < nsteps) return -1;
  ts->n_steps = nsteps;
  if (!times_from_headers && !rdesc::read_times(d, nsteps, ts->sim_times)) return -1;
  if (nsteps > 1) {
    if (!d.next(line, true)) return -1;
    // Preset with the present values, so a line with fewer than two integers changes only what it
    // gives.
    int fnum[2] = {ts->fname_beg, ts->fname_inc};
    rdesc::line_ints(line, 2, fnum);
    ts->fname_beg = fnum[0];
    ts->fname_inc = fnum[1];
    d.store(line);
    if (vars_add_time_const() == -1) return -1;
  }
  if (gcode != 0) {
    if (!d.next(line, true)) return -1;
    const std::vector<std::string> w = rdesc::words_of(line);
    snprintf(Modl_geom_name, FILENAME_BUF, "%s", w.empty() ? "" : w[0].c_str());
    d.store(line);
  }
  // the variable lines are kept first, with their comments; a description that ends before
  // the lines its counts announce is refused
  const int64_t vars_at = cx_ftell(fp);
  for (int v = 0; v < nscal + nvect; ++v) {
    if (!d.next(line, true)) return -1;
    d.store(line);
  }
  // Back to the first variable line: the pass above only stored the lines, and the loop further
  // down reads them again to parse them.
  if (vars_at < 0 || cx_fseek(fp, vars_at, SEEK_SET) != CXF_OK) return -1;

  // An upper bound on the entries to come, checked before the first is added. With 10 steps, 2
  // scalars, 1 vector and a changing grid it is 10 * 4 + 1 = 41.
  const int64_t per_step = nscal + nvect + (gcode != 0 ? 1 : 0);
  const int64_t bound = nsteps > 1 ? nsteps64 * per_step + 1 : nscal + nvect + 1;
  if (Num_q_files + bound > FAST_MAX_QFILES) return -1;

  const int di = q_files_append(name, static_cast<int>(d.lines.size()));
  if (di < 0) return -1;
  for (size_t i = 0; i < d.lines.size(); ++i) snprintf(Q_files[di].desc[i], QFILE_DESC_LEN, "%s", d.lines[i].c_str());

  if (nsteps > 1 && gcode != 0) {
    // Starts at 1 because the grid of step 0 is listed by readfastuns_geom.
    for (int k = 1; k < nsteps; ++k) {
      const std::string grid = step_name(Modl_geom_name, k, tset);
      // Counts can differ from step to step only with Geom_change 2, so only then is each grid
      // opened to record them. If its header cannot be read, the three zeros set below are what
      // gets recorded.
      if (Geom_change != 2) {
        if (q_files_append(grid.c_str(), 1) < 0) return -1;
        continue;
      }
      FILE* g = fopen(resolved(grid).c_str(), "rb");
      if (!g) {
        printf("Can not open the changing geometry file\n");
        continue;
      }
      int n = 0, t = 0, e = 0;
      read_fastuns_header(g, &n, &t, &e);
      fclose(g);
      const int q = q_files_append(grid.c_str(), 1);
      if (q < 0) return -1;
      snprintf(Q_files[q].desc[0], QFILE_DESC_LEN, "%d %d %d", n, t, e);
    }
  }

  // Files are listed for the first function template and the first solution template only, and
  // that solution's headers are the ones that can supply the step times.
  bool function_listed = false, solution_listed = false;
  for (int v = 0; v < nscal + nvect; ++v) {
    // Scalar lines come first, then vector lines; names are numbered from 1 within each kind.
    const bool scalar = v < nscal;
    if (!d.next(line, false)) return -1;
    const rdesc::VarLine vl = rdesc::parse_var_line(line, scalar ? 1 : 3);
    const bool function = rdesc::is_function_type(vl.type);
    if (!function && !rdesc::is_solution_type(vl.type)) return -1;
    const std::string vname = rdesc::var_name(vl, scalar, scalar ? v + 1 : v - nscal + 1);
    const int slot = vars_merge_file(scalar ? SCALAR : VECTOR, vname.c_str(), VORIG_MODEL, PER_NODE, tset, 0, "", 0, 0,
                                     nullptr, nullptr, 0, 0, 0);
    // the tables have no row for slot 300
    if (slot < 1 || slot >= FAST_VAR_ROWS) return -1;
    FVIN* info = model_file_info(slot);
    // The slot number takes the place of a file name. It comes back as the key of the scalar and
    // vector readers, where slot_of_key turns "7" into row 7 again.
    if (info) snprintf(info->fname, sizeof info->fname, "%d", slot);
    if (scalar) {
      snprintf(Fast_scal_file[slot], FAST_TEMPLATE_LEN, "%s", vl.templ.c_str());
      Fast_scal_type[slot][0] = vl.type;
      Fast_scal_type[slot][1] = '\0';
      Fast_scal_col[slot] = vl.column;
    } else {
      snprintf(Fast_vect_file[slot], FAST_TEMPLATE_LEN, "%s", vl.templ.c_str());
      Fast_vect_type[slot][0] = vl.type;
      Fast_vect_type[slot][1] = '\0';
      for (int k = 0; k < 3; ++k) Fast_vect_cols[slot][k] = vl.columns[k];
    }
    if (function && !function_listed) {
      function_listed = true;
      for (int k = 0; k < nsteps; ++k)
        if (q_files_append(step_name(vl.templ.c_str(), k, tset).c_str(), 1) < 0) return -1;
    } else if (!function && !solution_listed) {
      solution_listed = true;
      for (int k = 0; k < nsteps; ++k) {
        const std::string file = step_name(vl.templ.c_str(), k, tset);
        const int q = q_files_append(file.c_str(), Geom_change == 2 ? 1 : 0);
        if (q < 0) return -1;
        read_fastuns_q_header(resolved(file).c_str());
        // The fourth condition is the time. A file that could not be read leaves Cond alone, so
        // its step repeats the time found before it.
        if (times_from_headers) ts->sim_times[k] = Cond[3];
        if (Geom_change == 2)
          snprintf(Q_files[q].desc[0], QFILE_DESC_LEN, "%f %f %f %f", static_cast<double>(Cond[0]),
                   static_cast<double>(Cond[1]), static_cast<double>(Cond[2]), static_cast<double>(Cond[3]));
      }
    }
  }
  // times to come from headers that no solution file gave
  if (times_from_headers && !solution_listed)
    for (int k = 0; k < nsteps; ++k) ts->sim_times[k] = static_cast<float>(k);
  // Times out of order have a return value of their own, apart from the general -1.
  if (!rdesc::times_in_order(ts->sim_times, nsteps)) return -10;
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  return 0;
}

// ---- solution and function files ---------------------------------------------------------------

int fastuns_read_columns(FILE* f, bool function, const int* want, int ncomp, float* out, bool show) {
  const bool ascii = Fast_storage == STORAGE_ASCII;
  const bool fortran = Fast_storage == STORAGE_FORTRAN_BINARY;
  // Both kinds start with three counts; a function file adds a fourth, its number of columns,
  // where a solution file has four conditions in a record of their own.
  const int nheader = function ? 4 : 3;
  int32_t header[4] = {};
  float cond[4] = {};
  bool ok = true;
  std::unique_ptr<TextScan> scan;
  // Made only for ASCII, since its read-ahead would upset the direct reads of the binary forms. It
  // lives on the heap because of its 64 KB buffer, and is destroyed on return, while the caller
  // still has the file open.
  if (ascii) scan = std::make_unique<TextScan>(f);
  int32_t w = 0;
  if (ascii) {
    for (int k = 0; k < nheader && ok; ++k) ok = scan->int32(&header[k]);
  } else {
    if (fortran) ok = read_word(f, &w, false);
    for (int k = 0; k < nheader && ok; ++k) ok = read_word(f, &header[k]);
    if (fortran) ok = ok && read_word(f, &w, false);
  }
  if (!ok) return 0;
  // solution values follow the description's form, function values are always free
  const bool fixed = !function && !Fast_do_free;
  auto text_value = [&](float* v) {
    return fixed ? scan->real_field(v, FAST_FIXED_FIELD) : scan->real(v);
  };
  if (!function) {
    if (ascii) {
      for (float& c : cond) ok = ok && text_value(&c);
    } else {
      if (fortran) ok = read_word(f, &w, false);
      for (float& c : cond) {
        ok = ok && fread(&c, sizeof c, 1, f) == 1;
        if (ok && swapping()) swap4(&c);
      }
      if (fortran) ok = ok && read_word(f, &w, false);
    }
    if (!ok) return 0;
    // Cond changes only when all four values were read.
    for (int k = 0; k < 4; ++k) Cond[k] = cond[k];
    if (show) print_cond();
  }
  if (fortran && !read_word(f, &w, false)) return 0;
  const int32_t count = header[0];
  if (count <= 0) return 0;  // a negative count supplies nothing
  // values beyond the model's nodes have no entry: the rest of the column is passed over
  const int32_t use = std::min(count, Number_unodes);
  // A solution file is read as five columns of one value per node.
  const int ncols = function ? header[3] : 5;
  int last = 0;
  // Columns behind the last one wanted are not read. For columns 2, 3 and 4 of a solution, column
  // 1 is passed over and column 5 is never reached. A wanted number outside the file's range is
  // ignored and its output entries stay as they are.
  for (int k = 0; k < ncomp; ++k)
    if (want[k] >= 1 && want[k] <= ncols) last = std::max(last, want[k]);
  // a component column of a binary vector file, copied to its entries once read
  float* column = nullptr;
  // Needed only where the output interleaves components. A single component is contiguous in the
  // output and is read straight into it, so that case never allocates and never returns 1.
  if (!ascii && ncomp != 1 && last > 0) {
    column = static_cast<float*>(fast_calloc(static_cast<size_t>(use), sizeof(float), "readfastuns_vect", D1CALLOC_FAILED));
    if (!column) return 1;
  }
  struct Freer {
    float* p;
    ~Freer() { free(p); }
  } freer{column};
  for (int c = 1; c <= last; ++c) {
    int comp = -1;
    for (int k = 0; k < ncomp && comp < 0; ++k)
      if (want[k] == c) comp = k;
    // Text columns have no fixed length, so even an unwanted one has to be parsed value by value
    // to find the next.
    if (ascii) {
      float v = 0.0f;
      for (int32_t i = 1; i <= count && !scan->at_end(); ++i) {
        // Reset each time because the scanner accepts a number too large for a float without
        // storing it; such an entry becomes 0 and not a repeat of its neighbour.
        v = 0.0f;
        if (!text_value(&v)) break;
        // Output entries count from node 1, with the first ncomp places unused: component 1 of a
        // vector at node 2 goes to 3 * 2 + 1 = 7.
        if (comp >= 0 && i <= use) out[static_cast<size_t>(ncomp) * static_cast<size_t>(i) + static_cast<size_t>(comp)] = v;
      }
      continue;
    }
    if (comp < 0) {
      if (cx_fseek(f, 4 * static_cast<int64_t>(count), SEEK_CUR) != CXF_OK) return 0;
      continue;
    }
    float* dest = ncomp == 1 ? out + 1 : column;
    const size_t got = fread(dest, sizeof(float), static_cast<size_t>(use), f);
    if (swapping())
      for (size_t i = 0; i < got; ++i) swap4(&dest[i]);
    if (ncomp != 1)
      for (size_t i = 0; i < got; ++i) out[static_cast<size_t>(ncomp) * (i + 1) + static_cast<size_t>(comp)] = dest[i];
    // Puts the file at the start of the next column. With 1000 values in the file and 800 nodes in
    // the model, 200 values or 800 bytes are passed over.
    if (count > use && cx_fseek(f, 4 * static_cast<int64_t>(count - use), SEEK_CUR) != CXF_OK) return 0;
  }
  return 0;
}

namespace {

// Opens a variable's file of a step: the resolved name of its template, or null after the report.
FILE* open_var_file(const char* templ, int step, const char* func, const char* detail) {
  // A row with no template yields an empty name and fails without trying to open anything.
  const std::string name = templ[0] ? resolved(step_name(templ, step, get_tset_index(0, 0))) : std::string();
  FILE* f = name.empty() ? nullptr : fopen(name.c_str(), "rb");
  if (!f) CX_FAIL(CXE_OPEN, func, detail);
  return f;
}

int slot_of_key(const char* key) {
  int slot = 0;
  const char* e = key ? key + strlen(key) : nullptr;
  if (!key || std::from_chars(key, e, slot).ec != std::errc()) return -1;
  // Row 0 is refused along with rows beyond the tables, so a nonnegative result can index them
  // directly.
  return slot >= 1 && slot < FAST_VAR_ROWS ? slot : -1;
}

}  // namespace

// Reads the variable at a step and, for a fraction above the tolerance, blends in the next step.
// The result is 0, 1 for memory or 2 for a file that cannot be opened; when the second file is
// missing, values already holds the unblended step.
int readfastuns_scal(const char* key, float* values, char* desc, int step, float frac) {
  static const char* const fn = "readfastuns_scal";
  static const char* const no_file = "Can not open the scalar file";
  if (desc) desc[0] = '\0';
  const int slot = slot_of_key(key);
  if (slot < 0) {
    CX_FAIL(CXE_OPEN, fn, no_file);
    return 2;
  }
  const bool function = rdesc::is_function_type(Fast_scal_type[slot][0]);
  const int want[1] = {Fast_scal_col[slot]};
  FILE* f = open_var_file(Fast_scal_file[slot], step, fn, no_file);
  if (!f) return 2;
  fastuns_read_columns(f, function, want, 1, values, true);
  fclose(f);
  // Within the tolerance the next file is never opened, so the last step needs no successor.
  if (!(frac > Remainder_tol)) return 0;
  if (temp_alloc(T_SCAL2, Number_unodes + 1, 0, 1) != 1) {
    printf("Can not allocate memory to do scalar interpolation\n");
    return 1;
  }
  f = open_var_file(Fast_scal_file[slot], step + 1, fn, no_file);
  if (!f) return 2;
  float* next = TA.scal2.p;
  // The conditions are not printed a second time, but a solution file still replaces Cond with
  // those of the later step.
  fastuns_read_columns(f, function, want, 1, next, false);
  fclose(f);
  // Linear between the steps: 10 and 20 with a fraction of 0.25 give 12.5.
  for (int n = 1; n <= Number_unodes; ++n) values[n] = values[n] + frac * (next[n] - values[n]);
  return 0;
}

int readfastuns_vect(const char* key, float* values, char* desc, int step, float frac) {
  static const char* const fn = "readfastuns_vect";
  static const char* const no_file = "Can not open the vector file";
  if (desc) desc[0] = '\0';
  const int slot = slot_of_key(key);
  if (slot < 0) {
    CX_FAIL(CXE_OPEN, fn, no_file);
    return 2;
  }
  const bool function = rdesc::is_function_type(Fast_vect_type[slot][0]);
  const int* want = Fast_vect_cols[slot];
  FILE* f = open_var_file(Fast_vect_file[slot], step, fn, no_file);
  if (!f) return 2;
  int rc = fastuns_read_columns(f, function, want, 3, values, true);
  fclose(f);
  if (rc != 0) return rc;
  if (!(frac > Remainder_tol)) return 0;
  f = open_var_file(Fast_vect_file[slot], step + 1, fn, no_file);
  if (!f) return 2;
  // Three values a node plus the unused first triple, the layout fastuns_read_columns writes.
  if (temp_alloc(T_SCAL2, 3 * (Number_unodes + 1), 0, 1) != 1) {
    CX_FAIL(CXE_MEMORY, fn, "Can not allocate memory to do vector interpolation");
    fclose(f);
    return 1;
  }
  float* next = TA.scal2.p;
  rc = fastuns_read_columns(f, function, want, 3, next, false);
  fclose(f);
  if (rc != 0) return rc;
  const float keep = static_cast<float>(1.0 - static_cast<double>(frac));
  // Begins at 3, the first component of node 1.
  for (int64_t e = 3; e < 3 * (static_cast<int64_t>(Number_unodes) + 1); ++e) values[e] = keep * values[e] + frac * next[e];
  return 0;
}

// ---- coordinates over time -------------------------------------------------------------------

int open_fastuns_coord_file(int step) {
  const std::string name = Modl_geom_name[0] ? resolved(step_name(Modl_geom_name, step, get_tset_index(0, 0))) : std::string();
  Fast_grid_file = name.empty() ? nullptr : fopen(name.c_str(), "rb");
  if (!Fast_grid_file) return FAST_BAD_DATA;
  // Leaves the file open at its first coordinate for the caller to read and close. The header is
  // not looked at, so the position found in the first grid has to hold for every step's file.
  if (cx_fseek(Fast_grid_file, Fast_coord_offset, SEEK_SET) != CXF_OK) {
    fclose(Fast_grid_file);
    Fast_grid_file = nullptr;
    return FAST_BAD_DATA;
  }
  return 0;
}

namespace {

// One step's coordinates into the grid arrays: 0, 7 not opened, 1 memory (Cx_err set).
int read_step_coords(int step) {
  int rc = open_fastuns_coord_file(step);
  if (rc == 0 && !Fast_coords_held) {
    // arrays sized from a restored count: the file must hold that many coordinates
    const int64_t values = 3 * static_cast<int64_t>(std::max(Fast_nnodes, 0));
    const int64_t need = Fast_storage == STORAGE_ASCII ? FAST_ASCII_VALUE_BYTES * values : 4 * values;
    if (cx_remaining_bytes(Fast_grid_file) < need) {
      fclose(Fast_grid_file);
      Fast_grid_file = nullptr;
      rc = FAST_BAD_DATA;
    }
  }
  if (rc == 0) {
    // Overwrites the arrays of the step before, so a caller that blends two steps has to put the
    // first aside.
    rc = read_fastuns_coordinates();
    fclose(Fast_grid_file);
    Fast_grid_file = nullptr;
  }
  if (rc != 0) Cx_err = rc;
  return rc;
}

// Whether a part's node map stays inside the grid (a restored or foreign part may not).
bool map_inside_grid(const PART* p) {
  if (!p->fnode_map) return false;
  for (int k = 1; k <= p->nnode; ++k)
    if (p->fnode_map[k] < 1 || p->fnode_map[k] > Fast_nnodes) return false;
  return true;
}

}  // namespace

void load_fastuns_part_coords(PART* part) {
  if (!Fast_coords_held || !Xcoord) return;
  float* xyz[3] = {Xcoord - 1, Ycoord - 1, Zcoord - 1};  // entry g holds grid node g
  update_coord_components(part, xyz);
}

// Moves the listed parts, or all of them, to the coordinates of a step, blended with the next one
// when frac is above the tolerance. The grid arrays are brought up to date first and the parts
// then copy from them through their node maps.
int update_fastuns_coords(int all, int count, const int* slots, int step, float frac) {
  const float now = get_tspan_cur_step(0, 0);
  int rc = read_step_coords(step);
  if (rc != 0) return rc;
  const size_t n = static_cast<size_t>(std::max(Fast_nnodes, 0));
  if (frac > Remainder_tol) {
    // The size is capped before it is narrowed to int, and a grid of more than 715,827,882 nodes,
    // whose three values each exceed INT_MAX, is refused even if the capped block was granted.
    if (temp_alloc(T_SCAL2, static_cast<int>(std::min<size_t>(3 * n, INT_MAX)), 0, 1) != 1 || 3 * n > INT_MAX) {
      printf("E> Error allocating T_SCAL2 for transient coordinates\n");
      if (!Cx_err) Cx_err = CXE_MEMORY;
      return Cx_err;
    }
    // The first step is set aside here because reading the next one uses the same three arrays.
    float* keep = TA.scal2.p;
    for (size_t i = 0; i < n; ++i) {
      keep[3 * i] = Xcoord[i];
      keep[3 * i + 1] = Ycoord[i];
      keep[3 * i + 2] = Zcoord[i];
    }
    rc = read_step_coords(step + 1);
    if (rc != 0) {
      // the step's own coordinates, unblended
      for (size_t i = 0; i < n; ++i) {
        Xcoord[i] = keep[3 * i];
        Ycoord[i] = keep[3 * i + 1];
        Zcoord[i] = keep[3 * i + 2];
      }
      // Neither the extents nor the parts have been touched yet, and no part is stamped, so a
      // later call for this step still updates them.
      return rc;
    }
    const float w = static_cast<float>(1.0 - static_cast<double>(frac));
    for (size_t i = 0; i < n; ++i) {
      // The array holds the later step until this line replaces it: 2 and 6 with a fraction of
      // 0.25 give 0.75 * 2 + 0.25 * 6 = 3.
      Xcoord[i] = w * keep[3 * i] + frac * Xcoord[i];
      Ycoord[i] = w * keep[3 * i + 1] + frac * Ycoord[i];
      Zcoord[i] = w * keep[3 * i + 2] + frac * Zcoord[i];
    }
  }
  // one array at a time into locals, so the passes run at memory speed
  float* lo[3] = {&EXmin, &EYmin, &EZmin};
  float* hi[3] = {&EXmax, &EYmax, &EZmax};
  const float* arrays[3] = {Xcoord, Ycoord, Zcoord};
  for (int c = 0; c < 3; ++c) {
    // Starts from the present extents, so they only ever widen: a maximum of 5 stays when this
    // step reaches only 4.
    float a = *lo[c], b = *hi[c];
    const float* v = arrays[c];
    for (size_t i = 0; i < n; ++i) {
      a = v[i] < a ? v[i] : a;
      b = v[i] > b ? v[i] : b;
    }
    *lo[c] = a;
    *hi[c] = b;
  }
  // Without a slot list, and with all unset, no part is visited.
  const int total = all ? Numparts : (slots ? count : 0);
  for (int k = 0; k < total; ++k) {
    const int s = all ? k : slots[k];
    if (s < 0 || s >= Numparts || !Parts[s]) continue;
    PART* p = Parts[s];
    // Passes over parts that are inactive, already at this step, or of a kind start_part does not
    // make. The stamp is a copy of the same float, so an exact comparison works.
    if (!update_part_active(p) || p->geom_step == now || p->pframe_instance != 0 || p->part_kind != 0) continue;
    if (!map_inside_grid(p)) continue;
    load_fastuns_part_coords(p);
    p->geom_step = now;
  }
  return Cx_err;
}

// ---- node values at other steps --------------------------------------------------------------

FILE* open_fastuns_file(int var, int step) {
  FVAR* r = vars_record(var);
  FVIN* info = model_file_info(var);
  // The variable's record holds its table row as text, and the tables are reached through that and
  // not through var itself.
  const int slot = r && info ? slot_of_key(info->fname) : -1;
  if (slot < 0 || (r->type != SCALAR && r->type != VECTOR)) return nullptr;
  const char* templ = r->type == SCALAR ? Fast_scal_file[slot] : Fast_vect_file[slot];
  if (!templ[0]) return nullptr;
  // The open file passes to the caller; nothing here keeps or closes it.
  return fopen(resolved(step_name(templ, step, get_tset_index(0, 0))).c_str(), "rb");
}

float get_fastuns_node_value(int node, int var, float wx, float wy, float wz, int step, FILE*) {
  const FVAR* r = vars_record(var);
  FVIN* info = model_file_info(var);
  const int slot = r && info ? slot_of_key(info->fname) : -1;
  // An unknown variable, a node outside the model or another variable type yields 0.
  if (slot < 0 || node < 1 || node > Number_unodes || (r->type != SCALAR && r->type != VECTOR)) return 0.0f;
  // The current step and time are changed for the read and put back below, whether or not the
  // values could be allocated.
  const float saved_step = get_tspan_cur_step(0, 0);
  const float saved_time = get_tspan_cur_time(0, 0);
  const bool vector = r->type == VECTOR;
  const size_t entries = (vector ? 3 : 1) * (static_cast<size_t>(Number_unodes) + 1);
  float* values = static_cast<float*>(fast_calloc(entries, sizeof(float), " ", D1CALLOC_FAILED));
  float result = 0.0f;
  if (values) {
    char key[16], desc[80];
    snprintf(key, sizeof key, "%d", slot);
    set_tspan_cur_step(0, 0, static_cast<float>(step));
    if (!vector) {
      // A fraction of 0 keeps this to the one file. The values start at zero, so a file that
      // cannot be opened makes the result 0.
      readfastuns_scal(key, values, desc, step, 0.0f);
      result = values[node];
    } else {
      readfastuns_vect(key, values, desc, step, 0.0f);
      const float* v = values + 3 * static_cast<size_t>(node);
      // Weights of zero ask for the length of the vector, otherwise the result is the weighted
      // sum. For (3, 4, 0) no weights give 5 and weights (0, 1, 0) give 4.
      result = wx == 0.0f && wy == 0.0f && wz == 0.0f ? std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
                                                      : wx * v[0] + wy * v[1] + wz * v[2];
    }
    free(values);
  }
  set_tspan_cur_step(0, 0, saved_step);
  set_tspan_cur_time(0, 0, saved_time);
  return result;
}

// ---- archive section -------------------------------------------------------------------------

namespace {

constexpr float FAST_BKUP_VERSION = 8.0f;
// Seven words of state followed by the four conditions, which restoring therefore finds from word
// 7 on.
constexpr int BKUP_INTS = 11;
constexpr const char* FN_BKUP = "fastunsread_bkup:";

// A condition as the section's int: truncated, clamped to the int range, NaN as 0.
int32_t cond_word(float v) {
  // Converting a NaN or an out-of-range float to an int is undefined in C++, so those cases are
  // settled first. Fractions do not survive the archive: 0.84 comes back as 0.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A row has to end within its width, because templates are later read as C strings.
bool row_ended(const char* row, size_t width) { return memchr(row, '\0', width) != nullptr; }

int bkup_save(FILE* file) {
  BkupIo io(file, "fastunsread_bkup");
  // Tested before the first byte is written, so a refusal leaves no partial section.
  if (Fast_coord_offset < 0 || Fast_coord_offset > INT32_MAX) {
    fprintf(stderr, "fastunsread_bkup: Fast_coord_offset %lld does not fit the archive field\n",
            static_cast<long long>(Fast_coord_offset));
    return -1;
  }
  // bkup_restore picks these words out by position, so a change of order has to be made in both
  // places.
  const int32_t block[BKUP_INTS] = {Fast_storage,  Fast_nnodes,      Zcond,           Fast_coords_held,
                                    Fast_ntris,    Fast_ntets,       Fast_do_free,    cond_word(Cond[0]),
                                    cond_word(Cond[1]), cond_word(Cond[2]), cond_word(Cond[3])};
  // The chain stops at the first write that fails. Its order is the layout of the section and has
  // to match the reads in bkup_restore.
  bool ok = io.put_f32(FAST_BKUP_VERSION) && io.put_i32s(block, BKUP_INTS) &&
            io.put_bytes(Fast_scal_file, sizeof Fast_scal_file) && io.put_bytes(Fast_vect_file, sizeof Fast_vect_file) &&
            io.put_i32(static_cast<int32_t>(Fast_coord_offset)) && io.put_bytes(Fast_scal_type, sizeof Fast_scal_type) &&
            io.put_bytes(Fast_vect_type, sizeof Fast_vect_type) && io.put_i32s(Fast_scal_col, FAST_VAR_ROWS) &&
            io.put_i32s(&Fast_vect_cols[0][0], 3 * FAST_VAR_ROWS);
  // Coordinates close the section only if they are held; the reader decides whether to expect them
  // from the held flag and the node count in the block.
  if (ok && Fast_coords_held && Fast_nnodes > 0) {
    const size_t n = static_cast<size_t>(Fast_nnodes);
    ok = io.put_f32s(Xcoord, n) && io.put_f32s(Ycoord, n) && io.put_f32s(Zcoord, n);
  }
  return ok ? 1 : -1;
}

// Everything is read and checked before anything is sized or set.
int bkup_restore(FILE* file) {
  BkupIo io(file, "fastunsread_bkup");
  float version = 0.0f;
  int32_t block[BKUP_INTS] = {};
  int32_t offset = 0;
  // Static, so the tables take no stack. Every call overwrites them, which rules out two restores
  // at once.
  static char scal_file[FAST_VAR_ROWS][FAST_TEMPLATE_LEN], vect_file[FAST_VAR_ROWS][FAST_TEMPLATE_LEN];
  static char scal_type[FAST_VAR_ROWS][2], vect_type[FAST_VAR_ROWS][2];
  static int32_t scal_col[FAST_VAR_ROWS], vect_cols[FAST_VAR_ROWS][3];
  if (!io.get_f32(&version) || !io.get_i32s(block, BKUP_INTS) || !io.get_bytes(scal_file, sizeof scal_file) ||
      !io.get_bytes(vect_file, sizeof vect_file) || !io.get_i32(&offset) || !io.get_bytes(scal_type, sizeof scal_type) ||
      !io.get_bytes(vect_type, sizeof vect_type) || !io.get_i32s(scal_col, FAST_VAR_ROWS) ||
      !io.get_i32s(&vect_cols[0][0], 3 * FAST_VAR_ROWS))
    return -1;
  const int32_t storage = block[0], nnodes = block[1], zcond = block[2], held = block[3], ntris = block[4],
                ntets = block[5], do_free = block[6];
  // the connectivity a changing grid gets back is sized from these counts alone
  bool ok = storage >= 0 && storage <= 2 && (zcond == 0 || zcond == 1) && (do_free == 0 || do_free == 1) && nnodes >= 0 &&
            ntris >= 0 && ntets >= 0 && nnodes < INT32_MAX && offset >= 0 &&
            (Geom_change != 2 || (ntris <= FAST_MAX_RESTORED_ELEMENTS && ntets <= FAST_MAX_RESTORED_ELEMENTS &&
                                  nnodes <= FAST_MAX_RESTORED_ELEMENTS));
  // Three 4-byte values a node must still be there before arrays are sized from the stored count.
  if (ok && held && nnodes > 0) ok = io.fits(3 * static_cast<int64_t>(nnodes), 4);
  for (int r = 0; ok && r < FAST_VAR_ROWS; ++r)
    ok = row_ended(scal_file[r], FAST_TEMPLATE_LEN) && row_ended(vect_file[r], FAST_TEMPLATE_LEN) &&
         row_ended(scal_type[r], 2) && row_ended(vect_type[r], 2);
  if (!ok) {
    io.bad("the section holds values out of their ranges");
    return -1;
  }

  if (Fast_grid_file) fclose(Fast_grid_file);
  Fast_grid_file = nullptr;
  // Has to come before the restored counts are set, because it zeroes them.
  fastuns_free_grid();
  Fast_storage = storage;
  Fast_nnodes = nnodes;
  Zcond = zcond;
  Fast_ntris = ntris;
  Fast_ntets = ntets;
  Fast_do_free = do_free;
  for (int k = 0; k < 4; ++k) Cond[k] = static_cast<float>(block[7 + k]);
  memcpy(Fast_scal_file, scal_file, sizeof scal_file);
  memcpy(Fast_vect_file, vect_file, sizeof vect_file);
  memcpy(Fast_scal_type, scal_type, sizeof scal_type);
  memcpy(Fast_vect_type, vect_type, sizeof vect_type);
  memcpy(Fast_scal_col, scal_col, sizeof scal_col);
  memcpy(Fast_vect_cols, vect_cols, sizeof vect_cols);
  Fast_coord_offset = offset;
  if (held) {
    // false leaves the array names out of an allocation report, so it carries the tag alone.
    if (fastuns_hold_coords(FN_BKUP, false) != 0) return -1;
    const size_t n = static_cast<size_t>(nnodes);
    if (n && !(io.get_f32s(Xcoord, n) && io.get_f32s(Ycoord, n) && io.get_f32s(Zcoord, n))) return -1;
  }
  // The archive does not hold the connectivity. For a changing grid the arrays are made again at
  // their size but zeroed, together with the scratch map; Geom_change is taken as it stands and
  // must be set before this runs.
  if (Geom_change == 2) {
    if (ntris) {
      Tri_info = alloc_rows(ntris, TRI_NODES, " ");
      Tri_tags = static_cast<int32_t*>(fast_calloc(static_cast<size_t>(ntris), sizeof(int32_t), " ", D1CALLOC_FAILED));
      if (!Tri_info || !Tri_tags) return -1;
    }
    if (ntets) {
      Tet_info = alloc_rows(ntets, TET_NODES, " ");
      if (!Tet_info) return -1;
    }
    if ((ntris || ntets) && temp_alloc(T_FLINT, nnodes + 1, 0, 1) == -1) return -1;
  }
  return 1;
}

}  // namespace

int fastunsread_bkup(FILE* file, int mode) {
  // For another data format there is no section to handle, and that counts as success.
  if (Data_format != DF_FASTUNS) return 1;
  if (!file) return -1;
  // Mode 0 saves and mode 2 restores; any other mode succeeds without touching the file.
  if (mode == 0) return bkup_save(file);
  if (mode == 2) return bkup_restore(file);
  return 1;
}
