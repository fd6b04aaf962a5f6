// Structured blocks: ijk ranges, node and cell numbering, iblank classes and cell words, the node
// map of sub-range parts, and turning a block into element rows.
#include "model/structured.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

// Turns structured block ranges into node and cell numbers, and finally into plain element rows.
// setup_ijk builds two-way plane tables, and the node and cell arithmetic relies on the resulting
// plane counts, with nodes numbered from 1, cells from 0 and i running fastest. For iblanked
// parts, set_struct_cell_words must have typed the cells before their corners or shown counts are
// asked for, because both read the cell words. Functions taking prev can work on the previous
// ranges and iblanks instead of the current ones. unstructure_part comes last: it lists the shown
// cells through structured_cell_nodes and then drops the structure.
int Block_Partial_Cells = 0;
int Num_blocks = 0;
int* Idim = nullptr;
int* Jdim = nullptr;
int* Kdim = nullptr;

// Indexed by degen_case: cases 2 to 7 are partial, 1, 9 and 11 are in, and 0, 8 and 10 are out.
// cell_state_of turns the group into a state, so reordering cases changes which cells are shown.
const int Cell_group[NUM_CELL_CASES] = {0, 2, 1, 1, 1, 1, 1, 1, 0, 2, 0, 2};

namespace {

const PART* part_at(int slot) {
  if (slot < 0 || slot >= MAXPART1) return nullptr;
  return Parts[slot];
}

struct Geometry {
  const IJK_RANGE* ijk;
  const IBLANK* iblank;
  int ncells;
};

// The range, iblank and cell count are picked together so that the arithmetic never mixes current
// and previous data.
Geometry geometry(const PART* p, int prev) {
  if (prev) return {p->prev_ijk, p->prev_iblank, p->prev_ncells};
  return {p->ijk, p->iblank, p->ncells};
}

// An unset direction counts as one plane, which keeps products and strides built from it from
// becoming zero.
inline int planes(const IJK_RANGE* r, int d) { return r[d].count > 0 ? r[d].count : 1; }

// Lowest node of a cell and the strides of the cell's corner offsets.
struct CellFrame {
  int base;
  int sa, sb, sc;  // node strides along the cell's offsets (di, dj, dk) or (da, db)
};

// Each row of cells is one shorter than its row of nodes, so the base node gains 1 per j row and
// ni + nj - 1 per k layer. With ni = 4 and nj = 3, cell 7 is i 1, j 0, k 1, and its base is 7 + 0
// + 6 + 1 = 14. Needs at least two planes in i and j, or the divisions are by zero; callers check
// with cells_that_fit first.
CellFrame hexa_frame(const IJK_RANGE* r, int cell) {
  int ni = planes(r, 0), nj = planes(r, 1);
  int ci = ni - 1, cj = nj - 1;
  int j = (cell / ci) % cj;
  int k = cell / (ci * cj);
  int base = cell + j + k * (ni + nj - 1) + 1;
  return {base, 1, ni, ni * nj};
}

// The same numbering with one varying row direction. With na = 4, cell 4 lies in row 1 and starts
// at node 4 + 1 + 1 = 6.
CellFrame quad_frame(const PART* p, const IJK_RANGE* r, int cell) {
  int da = p->d2_dirs[0] >= 0 ? p->d2_dirs[0] : 0;
  int na = planes(r, da);
  int b = cell / (na > 1 ? na - 1 : 1);
  return {cell + b + 1, 1, na, 0};
}

// Reduces an iblank value to class 0, 1 or 3, with every value other than 0 and 1 becoming 3. Two
// bits hold a class, which the keys of set_hexa_cell_words depend on. Without iblanks, or with
// selection 2, a node is class 1.
int class_of(const PART* p, const IBLANK* ib, int node) {
  if (p->iblank_sel == 2 || p->structure != 2 || !ib) return 1;
  int v = ib[node].value;
  if (v == 1) return 1;
  if (v == 0) return 0;
  return 3;
}

// Cells of `cell_type` that the ranges hold, -1 when the ranges cannot hold that cell type. Part
// records also come back from archives, so the stored type and count are checked against the
// ranges before the corner arithmetic divides by a plane count or runs past the nodes.
int cells_that_fit(const PART* p, const IJK_RANGE* r, int cell_type) {
  int n[3] = {planes(r, 0), planes(r, 1), planes(r, 2)};
  int d0 = p->d2_dirs[0], d1 = p->d2_dirs[1];
  if (cell_type == Hex08) {
    if (n[0] < 2 || n[1] < 2 || n[2] < 2) return -1;
    return (n[0] - 1) * (n[1] - 1) * (n[2] - 1);
  }
  if (cell_type == Qua04) {
    // Directions 0, 1 and 2 add up to 3, so 3 - d0 - d1 is the remaining one. It must be a single
    // plane, since quad_frame has no offset for it.
    if (d0 < 0 || d0 > 2 || d1 < 0 || d1 > 2 || d0 == d1 || n[d0] < 2 || n[d1] < 2 || n[3 - d0 - d1] != 1) return -1;
    return (n[d0] - 1) * (n[d1] - 1);
  }
  if (cell_type == Bar02) {
    if (d0 < 0 || d0 > 2 || n[d0] < 2) return -1;
    return n[d0] - 1;
  }
  return -1;
}

// The stored count alone is not enough: the cell must also fit the ranges for the type the caller
// passes in, which may differ from the part's own.
bool cell_in_range(const PART* p, const Geometry& g, int cell_type, int cell) {
  return cell >= 0 && cell < g.ncells && cell < cells_that_fit(p, g.ijk, cell_type);
}

// Block plane counts of the part's file block, when the format tells them.
bool block_dims(const PART* p, int* ni, int* nj, int* nk) {
  int block = p->file_seq_num;
  int fmt = Data_format;
  if (fmt == DF_PLOT3D || fmt == DF_ESTET) {
    if (block < 1 || block > Num_blocks || !Idim || !Jdim || !Kdim) return false;
    *ni = Idim[block - 1];
    *nj = Jdim[block - 1];
    *nk = Kdim[block - 1];
    return true;
  }
  if (fmt == DF_CASE || fmt == DF_USERD) return pbuild_block_dims(block, ni, nj, nk) == 1;
  return false;
}

}  // namespace

// Packs the state and the three shape fields into one word, masking each so that it cannot spill
// into its neighbour. The IBLANK array is indexed two ways: by 1-based node for value and by
// 0-based cell for this word.
void set_cell_word(IBLANK* ib, int cell, int state, DEGEN_CODE code) {
  uint32_t w = static_cast<uint32_t>(state) & CELL_STATE_MASK;
  w |= (static_cast<uint32_t>(degen_case(code)) & CELL_CASE_MASK) << CELL_CASE_SHIFT;
  w |= (static_cast<uint32_t>(degen_corner(code)) & CELL_CORNER_MASK) << CELL_CORNER_SHIFT;
  w |= (static_cast<uint32_t>(degen_axis(code)) & CELL_AXIS_MASK) << CELL_AXIS_SHIFT;
  ib[cell].cell = w;
}

int ijk_plane_count(int min, int max, int step) {
  if (step < 1) step = 1;
  if (min >= max) return 1;
  // Values min + n*step (n >= 1) below max, then max itself.
  long long inner = (static_cast<long long>(max) - 1 - min) / step;
  return static_cast<int>(1 + inner + 1);
}

// Takes zero-based plane limits and fills grid (position to block plane) and rgrid (block plane to
// position, -1 for planes stepped over). Limits are clamped rather than refused: a negative
// minimum becomes 0 and a maximum below the minimum becomes the minimum. A failure can leave some
// directions already replaced, so the part's ranges should not be used after -1.
int setup_ijk(int slot, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin, int kmax, int kstep,
              int keep) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return -1;
  PART* p = Parts[slot];
  int mins[3] = {imin, jmin, kmin};
  int maxs[3] = {imax, jmax, kmax};
  int steps[3] = {istep, jstep, kstep};
  long long total = 1;
  for (int d = 0; d < 3; ++d) {
    int mn = mins[d] < 0 ? 0 : mins[d];
    int mx = maxs[d] < mn ? mn : maxs[d];
    // Leaves room for the mx + 1 entries of rgrid without overflowing int.
    if (mx > INT_MAX - 2) mx = INT_MAX - 2;
    int st = steps[d] < 1 ? 1 : steps[d];
    int count = ijk_plane_count(mn, mx, st);
    if (inpart_alloc(slot, IJK_GRID, d, count, 0, 0) != 1) return -1;
    if (inpart_alloc(slot, IJK_RGRID, d, mx + 1, 0, 0) != 1) return -1;
    IJK_RANGE& r = p->ijk[d];
    for (int b = 0; b <= mx; ++b) r.rgrid[b] = -1;
    r.min = mn;
    r.max = mx;
    r.step = st;
    r.count = count;
    int pl = 0;
    r.grid[pl] = mn;
    r.rgrid[mn] = pl;
    // The counter is 64-bit because v + st may pass INT_MAX on the last step. The loop stops short
    // of mx, which is added separately below, so the last plane is present even if the step misses
    // it.
    for (long long v = static_cast<long long>(mn) + st; v < mx; v += st) {
      ++pl;
      r.grid[pl] = static_cast<int>(v);
      r.rgrid[v] = pl;
    }
    if (mn < mx) {
      ++pl;
      r.grid[pl] = mx;
      r.rgrid[mx] = pl;
    }
    total *= count;
  }
  // Node numbers are ints, so a block whose product of plane counts does not fit is refused before
  // nnode is set.
  if (total > INT_MAX - 1) {
    Cx_err = CXE_MAXDIM;
    cx_report_error("setup_ijk", "ijk", __LINE__, "block node count exceeds the int range", 0);
    return -1;
  }
  p->nnode = static_cast<int>(total);
  ORIG* o = Origs[slot];
  // With keep, the original record gets its own copies of both tables, so later changes to the
  // part's ranges do not reach them. The old arrays are released before their pointers are
  // overwritten.
  if (keep && o) {
    orig_release_arrays(o);
    for (int d = 0; d < 3; ++d) {
      const IJK_RANGE& r = p->ijk[d];
      IJK_RANGE& c = o->ijk[d];
      c.min = r.min;
      c.max = r.max;
      c.step = r.step;
      c.count = r.count;
      c.grid = static_cast<int32_t*>(cx_alloc_should_fail() ? nullptr : calloc(r.count, sizeof(int32_t)));
      if (!c.grid) {
        Cx_err = CXE_MEMORY;
        cx_report_error("Origs - .grid", "ijk", __LINE__, D1CALLOC_FAILED, ENOMEM);
        return -1;
      }
      memcpy(c.grid, r.grid, static_cast<size_t>(r.count) * sizeof(int32_t));
      c.rgrid = static_cast<int32_t*>(cx_alloc_should_fail() ? nullptr : calloc(r.max + 1, sizeof(int32_t)));
      if (!c.rgrid) {
        Cx_err = CXE_MEMORY;
        cx_report_error("Origs - .rgrid", "ijk", __LINE__, D1CALLOC_FAILED, ENOMEM);
        return -1;
      }
      memcpy(c.rgrid, r.rgrid, static_cast<size_t>(r.max + 1) * sizeof(int32_t));
    }
  }
  // The node count is brought up to date even when the ranges are not kept.
  if (o) o->nnode = p->nnode;
  return 1;
}

// Block indices come in 1-based. rgrid gives each one's position among the kept planes, and the
// positions combine with i fastest. With planes 0, 4, 8, 10 in i, index 9 is plane 8 at position
// 2, while index 6 is plane 5, which was stepped over, so the answer is -1.
int ijk_to_part_node(int slot, int i, int j, int k) {
  const PART* p = part_at(slot);
  if (!p || p->structure == 0) return -1;
  // Made zero-based in 64 bits: a client may send any 32-bit index, the lowest included.
  const int64_t idx[3] = {int64_t{i} - 1, int64_t{j} - 1, int64_t{k} - 1};
  int pl[3];
  for (int d = 0; d < 3; ++d) {
    const IJK_RANGE& r = p->ijk[d];
    if (!r.rgrid || idx[d] < r.min || idx[d] > r.max) return -1;
    pl[d] = r.rgrid[idx[d]];
    if (pl[d] < 0) return -1;
  }
  int ni = planes(p->ijk, 0), nj = planes(p->ijk, 1);
  return pl[0] + (pl[1] + pl[2] * nj) * ni + 1;
}

// Inverse of ijk_to_part_node: splits the zero-based node into plane positions and looks up the
// block planes in grid. The outputs are -1 whenever the result is -1.
int part_node_to_ijk(int slot, int node, int* i, int* j, int* k) {
  *i = *j = *k = -1;
  const PART* p = part_at(slot);
  if (!p || p->structure == 0 || node < 1 || node > p->nnode) return -1;
  for (int d = 0; d < 3; ++d)
    if (!p->ijk[d].grid) return -1;
  int ni = planes(p->ijk, 0), nj = planes(p->ijk, 1);
  int n = node - 1;
  int pi = n % ni, pj = (n / ni) % nj, pk = n / (ni * nj);
  // Catches an nnode larger than the ranges hold, before grid is read past its end.
  if (pk >= planes(p->ijk, 2)) return -1;
  *i = p->ijk[0].grid[pi] + 1;
  *j = p->ijk[1].grid[pj] + 1;
  *k = p->ijk[2].grid[pk] + 1;
  return 1;
}

// Three directions with two or more planes make hexahedra; otherwise d2_dirs decides between quads
// and bars. For an absent or unstructured part it returns 1 without touching the outputs, so
// callers must preset them. An invalid first direction gives -1 with zero bars.
int structured_cell_info(int slot, int* cell_type, int* ncells, int* nshown, int count_shown, int prev) {
  const PART* p = part_at(slot);
  if (!p || p->structure == 0) return 1;
  Geometry g = geometry(p, prev);
  int n[3] = {planes(g.ijk, 0), planes(g.ijk, 1), planes(g.ijk, 2)};
  int type, count, result = 1;
  if (n[0] < 2 || n[1] < 2 || n[2] < 2) {
    int d0 = p->d2_dirs[0], d1 = p->d2_dirs[1];
    if (d0 < 0 || d0 > 2) {
      type = Bar02;
      count = 0;
      result = -1;
    } else if (d1 < 0 || d1 > 2) {
      type = Bar02;
      count = n[d0] - 1;
    } else {
      type = Qua04;
      count = (n[d0] - 1) * (n[d1] - 1);
    }
  } else {
    type = Hex08;
    count = (n[0] - 1) * (n[1] - 1) * (n[2] - 1);
  }
  int shown = count;
  // Hidden cells are subtracted only on request, because the cell words mean something only after
  // they have been set.
  if (count_shown == 1 && p->structure == 2 && g.iblank) {
    for (int c = 0; c < count; ++c)
      if (cell_state(g.iblank, c) == CELL_HIDDEN) --shown;
  }
  *cell_type = type;
  *ncells = count;
  *nshown = shown;
  return result;
}

// Gives the part nodes of one cell in element order, or -1 for a hidden or out-of-range cell.
// Partial cells keep the full node count of their type but repeat nodes where corners are
// collapsed.
int structured_cell_nodes(int slot, int cell_type, int cell, int* nodes, int prev) {
  const PART* p = part_at(slot);
  if (!p || p->structure == 0) return -1;
  Geometry g = geometry(p, prev);
  if (!cell_in_range(p, g, cell_type, cell)) return -1;
  int state = CELL_PLAIN;
  if (p->structure == 2) {
    if (!g.iblank) return -1;
    state = cell_state(g.iblank, cell);
  }
  if (state == CELL_HIDDEN) return -1;
  int corner[8];
  int nc;
  if (cell_type == Hex08) {
    CellFrame f = hexa_frame(g.ijk, cell);
    int b = f.base, ni = f.sb, ninj = f.sc;
    // The k + 1 face comes first, then the k face, each going round as (i, j), (i, j+1), (i+1,
    // j+1), (i+1, j). With ni = nj = 3, cell 0 gives 10, 13, 14, 11, 1, 4, 5, 2.
    int list[8] = {b + ninj, b + ni + ninj, b + ni + 1 + ninj, b + 1 + ninj, b, b + ni, b + ni + 1, b + 1};
    memcpy(corner, list, sizeof list);
    nc = 8;
  } else if (cell_type == Qua04) {
    CellFrame f = quad_frame(p, g.ijk, cell);
    int b = f.base, na = f.sb;
    int list[4] = {b, b + na, b + na + 1, b + 1};
    memcpy(corner, list, sizeof list);
    nc = 4;
  } else if (cell_type == Bar02) {
    corner[0] = cell + 1;
    corner[1] = cell + 2;
    nc = 2;
  } else {
    return -1;
  }
  if (state == CELL_PARTIAL) {
    int local[8];
    int r = get_struct_cell_degen_code(slot, cell, local, prev);
    if (r != 1) return -1;
    // local[m] names the corner that slot m collapses onto; an index outside the cell keeps its
    // own corner.
    for (int m = 0; m < nc; ++m) nodes[m] = corner[local[m] >= 0 && local[m] < nc ? local[m] : m];
    return 1;
  }
  for (int m = 0; m < nc; ++m) nodes[m] = corner[m];
  return 1;
}

// Corner classes are stored at 4 di + 2 dj + dk, the order in which set_hexa_cell_words unpacks
// its keys too; the two must agree or the same cell would be typed differently. A missing part or
// unfit cell leaves all classes at 1.
int load_cell_ib_3D(int slot, int cell, int prev, int classes[8]) {
  const PART* p = part_at(slot);
  for (int m = 0; m < 8; ++m) classes[m] = 1;
  if (!p) return 1;
  Geometry g = geometry(p, prev);
  if (cell < 0 || cell >= cells_that_fit(p, g.ijk, Hex08)) return 1;
  CellFrame f = hexa_frame(g.ijk, cell);
  for (int di = 0; di < 2; ++di)
    for (int dj = 0; dj < 2; ++dj)
      for (int dk = 0; dk < 2; ++dk)
        classes[4 * di + 2 * dj + dk] = class_of(p, g.iblank, f.base + di + dj * f.sb + dk * f.sc);
  return 1;
}

// Indexed by 2 da + db, so the direction with node stride 1 is the high bit.
int load_cell_ib_2D(int slot, int cell, int prev, int classes[4]) {
  const PART* p = part_at(slot);
  for (int m = 0; m < 4; ++m) classes[m] = 1;
  if (!p) return 1;
  Geometry g = geometry(p, prev);
  if (cell < 0 || cell >= cells_that_fit(p, g.ijk, Qua04)) return 1;
  CellFrame f = quad_frame(p, g.ijk, cell);
  for (int da = 0; da < 2; ++da)
    for (int db = 0; db < 2; ++db) classes[2 * da + db] = class_of(p, g.iblank, f.base + da + db * f.sb);
  return 1;
}

int load_cell_ib_1D(int slot, int cell, int prev, int classes[2]) {
  const PART* p = part_at(slot);
  classes[0] = classes[1] = 1;
  if (!p) return 1;
  Geometry g = geometry(p, prev);
  if (cell < 0 || cell >= cells_that_fit(p, g.ijk, Bar02)) return 1;
  classes[0] = class_of(p, g.iblank, cell + 1);
  classes[1] = class_of(p, g.iblank, cell + 2);
  return 1;
}

// Selection 1 rejects nodes with value 0 and selection 0 rejects those with value 1. Other iblank
// values pass under either, and parts without iblanks accept everything.
int accept_iblanked_node(int slot, int node) {
  const PART* p = part_at(slot);
  if (!p || p->structure != 2 || !p->iblank || node < 0 || node > p->nnode) return 1;
  int v = p->iblank[node].value;
  if (p->iblank_sel == 1 && v == 0) return 0;
  if (p->iblank_sel == 0 && v == 1) return 0;
  return 1;
}

namespace {

// Selection 1 shows cells in the in group and another selection shows those in the out group, so
// the two swap between plain and hidden. Partial cells stay partial under both, and selection 2
// ignores the shape.
int cell_state_of(const PART* p, DEGEN_CODE code) {
  if (p->iblank_sel == 2) return CELL_PLAIN;
  const int group = Cell_group[degen_case(code)];
  if (group == 1) return CELL_PARTIAL;
  if (group == 2) return p->iblank_sel == 1 ? CELL_PLAIN : CELL_HIDDEN;
  return p->iblank_sel == 1 ? CELL_HIDDEN : CELL_PLAIN;
}

// Every hexahedral cell of a block walked plane by plane. The shape of a cell depends only on its
// eight corner classes and on the data format's cell rules, so each combination is typed once
// while the format and the partial-cell setting stay, and its cell word once per call. The
// count of hidden cells is given back.
int set_hexa_cell_words(PART* p) {
  constexpr int COMBINATIONS = 1 << 16;  // eight corner classes of two bits each
  static DEGEN_CODE shape[COMBINATIONS];
  static bool typed[COMBINATIONS];
  static int typed_format = -1, typed_partial = -1;
  // Shapes stay cached between calls, so a change of either setting they depend on must empty the
  // cache. The tables are static and unlocked, so calls must not overlap.
  if (typed_format != Data_format || typed_partial != Block_Partial_Cells) {
    std::fill(std::begin(typed), std::end(typed), false);
    typed_format = Data_format;
    typed_partial = Block_Partial_Cells;
  }
  // Cannot be mistaken for a real word: all bits set would need state 3, and cell_state_of returns
  // at most 2.
  constexpr uint32_t UNSET = 0xFFFFFFFFu;
  // Unlike the shapes, words depend on the part's iblank selection, so they are not carried over
  // to the next call.
  std::vector<uint32_t> word(COMBINATIONS, UNSET);
  const int ni = planes(p->ijk, 0), nj = planes(p->ijk, 1), nk = planes(p->ijk, 2);
  const int64_t sb = ni, sc = static_cast<int64_t>(ni) * nj;
  // the classes of the four corners of a cell at one i plane (dj, dk), by 2 dj + dk; a cell's
  // key is that of its i plane and, eight bits up, that of the next
  std::vector<uint16_t> column(static_cast<size_t>(ni));
  IBLANK* ib = p->iblank;
  const bool plain = p->iblank_sel == 2 || p->structure != 2 || !ib;  // class_of gives 1 throughout
  auto cls = [ib](int64_t n) {
    const int v = ib[n].value;
    return v == 1 ? 1 : v == 0 ? 0 : 3;
  };
  int hidden = 0;
  int c = 0;
  for (int k = 0; k + 1 < nk; ++k)
    for (int j = 0; j + 1 < nj; ++j) {
      const int64_t at = 1 + sb * j + sc * k;
      // Classes are gathered once per i plane and shared by the two cells that meet there. 0x55 is
      // four corners of class 1.
      for (int i = 0; i < ni; ++i)
        column[i] = plain ? 0x55
                          : static_cast<uint16_t>(cls(at + i) | cls(at + i + sc) << 2 | cls(at + i + sb) << 4 |
                                                  cls(at + i + sb + sc) << 6);
      for (int i = 0; i + 1 < ni; ++i, ++c) {
        // Corner m occupies bits 2m and 2m + 1. With every corner in class 1 the key is 0x5555; if
        // the corner at di = 1, dj = dk = 0 has class 0, bits 8 and 9 clear and it is 0x5455.
        const int key = column[i] | column[i + 1] << 8;
        uint32_t w = word[key];
        if (w == UNSET) {
          if (!typed[key]) {
            int cls[8];
            for (int m = 0; m < 8; ++m) cls[m] = (key >> (2 * m)) & 3;
            shape[key] = type_structured_cell_3D(cls);
            typed[key] = true;
          }
          set_cell_word(ib, c, cell_state_of(p, shape[key]), shape[key]);
          w = word[key] = ib[c].cell;
        }
        ib[c].cell = w;
        hidden += (w & CELL_STATE_MASK) == CELL_HIDDEN;
      }
    }
  return hidden;
}

}  // namespace

// Stores cell type and count, then types each cell from its corner classes and writes its word. It
// has to run again after iblank values, the selection or the partial-cell setting change, since
// readers use the stored words. Returns -1 for a part without iblanks.
int set_struct_cell_words(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return -1;
  PART* p = Parts[slot];
  if (p->structure != 2 || !p->iblank) return -1;
  int type = 0, ncells = 0, nshown = 0;
  if (structured_cell_info(slot, &type, &ncells, &nshown, 0, 0) != 1) return -1;
  p->cell_type = type;
  p->ncells = ncells;
  if (type == Hex08 && cells_that_fit(p, p->ijk, Hex08) == ncells) {
    p->nshown = ncells - set_hexa_cell_words(p);
    return 1;
  }
  for (int c = 0; c < ncells; ++c) {
    int cls[8];
    DEGEN_CODE code;
    if (type == Hex08) {
      load_cell_ib_3D(slot, c, 0, cls);
      code = type_structured_cell_3D(cls);
    } else if (type == Qua04) {
      load_cell_ib_2D(slot, c, 0, cls);
      code = type_structured_cell_2D(cls);
    } else {
      load_cell_ib_1D(slot, c, 0, cls);
      code = type_structured_cell_1D(cls);
    }
    set_cell_word(p->iblank, c, cell_state_of(p, code), code);
  }
  // Asked a second time because the shown count can be taken only after the loop has written the
  // words.
  structured_cell_info(slot, &type, &ncells, &nshown, 1, 0);
  p->nshown = nshown;
  return 1;
}

int set_structured_cell_counts(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return 0;
  PART* p = Parts[slot];
  int type = 0, ncells = 0, nshown = 0;
  structured_cell_info(slot, &type, &ncells, &nshown, 0, 0);
  p->cell_type = type;
  p->ncells = ncells;
  p->nshown = nshown;
  p->ne[type] = ncells;
  return type;
}

// Writes one element row per shown cell, then clears structure. Returns -1 if the part is already
// unstructured or its cell type is not a block one; with no shown cells it only drops the
// structure.
int unstructure_part(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return -1;
  PART* p = Parts[slot];
  if (p->structure == 0) return -1;
  int t = p->cell_type;
  if (t != Bar02 && t != Qua04 && t != Hex08) return -1;
  if (p->nshown != 0) {
    int ncells = p->ncells;
    int rows = p->nshown;
    // Ids of the cells are read before rows are appended over them; keep the larger extent.
    int id_rows = ncells > rows ? ncells : rows;
    bool had_ids = p->eleid[t] != nullptr;
    if (inpart_alloc(slot, ELECON, t, rows, Conmany[t], 0) != 1) return -1;
    if (inpart_alloc(slot, ELEID, t, id_rows, 0, had_ids ? 0 : 1) != 1) return -1;
    p->ne[t] = rows;
    if (Origs[slot]) Origs[slot]->ne[t] = rows;
    int r = 0;
    int nodes[8];
    for (int c = 0; c < ncells && r < rows; ++c) {
      if (structured_cell_nodes(slot, t, c, nodes, 0) != 1) continue;
      memcpy(p->ele_con[t][r], nodes, static_cast<size_t>(Conmany[t]) * sizeof(int));
      // Ids are packed in place. r never passes c, so an id is read before its entry is
      // overwritten: if cell 0 is hidden and cell 1 shown, entry 0 receives the id of cell 1.
      p->eleid[t][r] = p->eleid[t][c];
      ++r;
    }
    // Fewer rows than nshown may have been written, as cells without nodes are skipped, so the
    // counts are set to the rows really filled.
    p->ne[t] = r;
    if (Origs[slot]) Origs[slot]->ne[t] = r;
  }
  // iblanks and structure are dropped only now because structured_cell_nodes needs both during the
  // loop.
  if (p->structure == 2) inpart_dealloc(slot, IBLANKING, 0);
  p->structure = 0;
  return 1;
}

// A map is needed when part node numbers differ from block node numbers: a range that starts late,
// steps over planes or ends early. With 11 planes in the block, a maximum of 10 covers it and 8
// does not. If the block size is unknown, an early end goes unnoticed.
int need_struct_node_map(int slot) {
  const PART* p = part_at(slot);
  if (!p) return 0;
  int n[3];
  bool known = block_dims(p, &n[0], &n[1], &n[2]);
  for (int d = 0; d < 3; ++d) {
    const IJK_RANGE& r = p->ijk[d];
    if (r.min != 0 || r.step > 1) return 1;
    if (known && r.max < n[d] - 1) return 1;
  }
  return 0;
}

// 1 means a map is present, 0 that none is required, and -1 that the part has no nodes or lacks a
// map it needs.
int check_node_map(int slot) {
  const PART* p = part_at(slot);
  if (!p) return -1;
  if (p->structure != 0) {
    if (p->nnode < 1) return -1;
    if (p->node_map_flag && p->fnode_map) return 1;
    return need_struct_node_map(slot) == 1 ? -1 : 0;
  }
  // the flag of the last case read says nothing about a dataset of another format
  if (vesk_geometry()) return p->nnode < 1 ? -1 : 0;
  if (p->nnode > 0 && p->node_map_flag && p->fnode_map) return 1;
  return -1;
}

// Averages block cell values over the block cells that a coarser part cell spans. The lowest and
// highest mapped nodes of the cell serve as opposite corners of that span. Gives 0 when the cell
// is hidden or the map or block size is not available.
float fblock_elem_map(PART* part, int cell, const float* values) {
  if (!part || !values || !valid_part_number(part->gui_part_num)) return 0.0f;
  int slot = Part_cross[part->gui_part_num];
  if (slot < 0 || !part->fnode_map) return 0.0f;
  int nodes[8];
  if (structured_cell_nodes(slot, part->cell_type, cell, nodes, 0) != 1) return 0.0f;
  int nc = Conmany[part->cell_type];
  int lo = INT_MAX, hi = INT_MIN;
  for (int m = 0; m < nc; ++m) {
    int g = part->fnode_map[nodes[m]];
    if (g < lo) lo = g;
    if (g > hi) hi = g;
  }
  int ni = 1, nj = 1, nk = 1;
  if (!block_dims(part, &ni, &nj, &nk)) return 0.0f;
  if (ni < 1) ni = 1;
  if (nj < 1) nj = 1;
  if (nk < 1) nk = 1;
  int ci = ni - 1, cj = nj - 1, ck = nk - 1;
  int li = ci - 1 < 0 ? 0 : ci - 1, lj = cj - 1 < 0 ? 0 : cj - 1, lk = ck - 1 < 0 ? 0 : ck - 1;
  auto split = [&](int r, int* a, int* b, int* c) {
    *a = r % ni;
    *b = (r % (ni * nj)) / ni;
    *c = r / (ni * nj);
  };
  int i0, j0, k0, i1, j1, k1;
  split(lo - 1, &i0, &j0, &k0);
  split(hi - 1, &i1, &j1, &k1);
  // The high corner is a node, and the last cell before it has an index one lower. In a 5 by 5 by
  // 5 block with step 2, the first part cell has lo 1 and hi 63, which split to (0, 0, 0) and (2,
  // 2, 2); the span becomes cells 0 to 1 each way, eight in all.
  --i1;
  --j1;
  --k1;
  auto clamp = [](int v, int top) { return v < 0 ? 0 : (v > top ? top : v); };
  i0 = clamp(i0, li), i1 = clamp(i1, li);
  j0 = clamp(j0, lj), j1 = clamp(j1, lj);
  k0 = clamp(k0, lk), k1 = clamp(k1, lk);
  // In a direction where the part cell is flat, the decrement puts the high end below the low one.
  // A quad on k plane 3 of 5 has k0 = 3 and k1 = 2, and the swap averages the cell layers on both
  // sides of it.
  if (i0 > i1) std::swap(i0, i1);
  if (j0 > j1) std::swap(j0, j1);
  if (k0 > k1) std::swap(k0, k1);
  // A direction with a single plane has no cells, but its stride factor must stay 1 for the index
  // into values, which is 1-based.
  int cii = ci < 1 ? 1 : ci, cjj = cj < 1 ? 1 : cj;
  double sum = 0.0;
  int count = 0;
  for (int k = k0; k <= k1; ++k)
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        sum += values[1 + i + j * cii + k * cii * cjj];
        ++count;
      }
  return count ? static_cast<float>(sum / count) : 0.0f;
}

// "part node to ijk": client part number and node; the node's 1-based block indices.
int part_node_to_ijk_comm() {
  int client = -1, node = 0;
  if (ccrint(Isockt, 1, &client) < 0) return -1;
  if (ccrint(Isockt, 1, &node) < 0) return -1;
  int i = -1, j = -1, k = -1;
  int slot = find_part(client);
  if (slot >= 0) part_node_to_ijk(slot, node, &i, &j, &k);
  ccsint(Isockt, i);
  ccsint(Isockt, j);
  ccsint(Isockt, k);
  return 0;
}

// "partial_elements": whether cells with a blanked corner become partial cells.
int partial_elements_comm() {
  int v = 0;
  if (ccrint(Isockt, 1, &v) < 0) return -1;
  // Only the setting changes here. Cell words already stored keep their shapes until
  // set_struct_cell_words runs again.
  Block_Partial_Cells = v;
  return 0;
}
