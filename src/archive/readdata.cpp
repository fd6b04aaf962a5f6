/*
 * Saves and restores the reader's global state and its parts as one sequential binary stream. A
 * save writes a header, the match data, the variable lists, one fixed record per part, then one
 * array block per part and the part-building list; a restore reads them back in that order. The
 * stream has few lengths of its own: most come from counts restored earlier, so both directions
 * must test the same conditions in the same order. The part records and Part_cross must be
 * installed before the array blocks, whose variable records look parts up through them.
 */
#include "archive/readdata.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "archive/bkupio.h"
#include "archive/pvarbkup.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/matchfile.h"
#include "server/errors.h"
#include "server/tempmem.h"
#include "traces/skin.h"


// The saved rows are moved straight to and from Vcts_skin and Scls_skin in one transfer, which
// works only while the file's row widths equal those of the arrays.
static_assert(READ_SKIN_LIST_ROWS == SKIN_LIST_ROOM && READ_VCTS_WORDS == SKIN_VCTS_WORDS &&
              READ_SCLS_WORDS == SKIN_SCLS_WORDS);

namespace {

constexpr const char* SECTION = "read_bkup";
constexpr uint32_t MASK15 = 0x7FFFu;
constexpr uint32_t MASK10 = 0x3FFu;
constexpr int EXTRACT_MARKER_OLD = 2;       // older servers marked subset parts with 2
constexpr int DEVELOPED_KIND = 19;          // creation kind of a developed surface
// With three ranges this bound keeps the running plane-count product within 64 bits until it is
// tested.
constexpr int MAX_BLOCK_INDEX = 1 << 26;    // block indices of a restored range stay below this
// The table is allocated with all three rows, but the archive fills only the first two.
constexpr int MAX_VERTEX_ROWS = 3;          // rows of the undeveloped-vertex table
constexpr int SAVED_VERTEX_ROWS = 2;        // rows of it the section carries
constexpr int CBUF_BYTES_PER_NODE = 60;     // text bytes of one node line of an ASCII file
constexpr int CBUF_AHEAD_MAX = 1 << 26;     // the restore grows the text buffer ahead to at most this

// Reports the detail and yields -1, so a caller returning int can refuse in one statement.
int refuse(BkupIo& io, const char* detail) {
  io.bad(detail);
  return -1;
}

// Adds the part slot to the message; bad_part is the same report for callers that return bool.
int refuse_part(BkupIo& io, int slot, const char* what) {
  char detail[CX_ERR_MSG_LEN];
  snprintf(detail, sizeof detail, "part slot %d: %s", slot, what);
  io.bad(detail);
  return -1;
}

bool bad_part(BkupIo& io, int slot, const char* what) {
  refuse_part(io, slot, what);
  return false;
}

// Treats bit 14 as the sign of a 15-bit field: 0x7FFF becomes -1 and 0x4000 becomes -16384, while
// 0x3FFF stays 16383. Higher input bits are dropped first.
int32_t sign_extend15(uint32_t v) {
  v &= MASK15;
  return (v & 0x4000u) ? static_cast<int32_t>(v | ~MASK15) : static_cast<int32_t>(v);
}

// Negative entries count as 0 and the total stops at INT_MAX: {3, -1, 4} gives 7. A capped total
// cannot wrap to a small or negative length.
int sum(const int32_t* a, int n) {
  long long s = 0;
  for (int k = 0; k < n; ++k) s += a[k] > 0 ? a[k] : 0;
  return s > INT_MAX ? INT_MAX : static_cast<int>(s);
}

// Tells whether type t has neighbour maps in the stream. Types 3 to 14 depend on map_built, type
// 15 on its own flag, types 0 to 2 have none, and neither do parts with a structure code. Both
// directions ask this function, so the answer must rest on fields of the part record alone.
bool maps_built(const PART* p, int t) {
  if (p->structure != 0 || p->ne[t] <= 0) return false;
  if (t >= 3 && t <= 14) return p->map_built != 0;
  return t == 15 && p->nsided_map_built != 0;
}

// Squeezes a 64-bit count into 0..INT32_MAX for a header int.
int32_t clamp31(long long v) { return v > INT32_MAX ? INT32_MAX : v < 0 ? 0 : static_cast<int32_t>(v); }

// ---- save ------------------------------------------------------------------------------------

bool save_part_record(BkupIo& io, const PART* p) {
  // The int positions are the file format. 29 single values are followed by the element counts
  // from 29, the border counts from 45 and the feature counts from 52, which makes 55. A field
  // added here needs the same index in restore_part_record.
  int32_t d[READ_PART_INTS] = {};
  d[0] = p->gui_part_num;
  // Label and sequence numbers are cut to 15 bits without a sign, whereas sweep_parent below keeps
  // its sign, so that -1 survives the trip.
  d[1] = static_cast<int32_t>(static_cast<uint32_t>(p->file_lab_num) & MASK15);
  d[2] = static_cast<int32_t>(static_cast<uint32_t>(p->file_seq_num) & MASK15);
  d[3] = p->file_block ? 1 : 0;
  d[4] = sign_extend15(static_cast<uint32_t>(p->sweep_parent));
  d[5] = p->part_kind;
  d[6] = p->nsided_on;
  d[7] = p->twod;
  d[8] = p->n3s_extract;
  d[9] = p->map_built;
  d[10] = p->nsided_map_built;
  d[11] = p->nnode;
  d[12] = static_cast<int32_t>(static_cast<uint32_t>(p->pframe_num) & MASK10);
  d[13] = static_cast<int32_t>(static_cast<uint32_t>(p->pframe_instances) & MASK10);
  d[14] = static_cast<int32_t>(static_cast<uint32_t>(p->pframe_instance) & MASK10);
  d[15] = p->pframe_member;
  d[16] = p->feature_var;
  d[17] = p->nbord_nodes;
  d[18] = p->nfeat_nodes;
  d[19] = p->prev_map_built;
  d[20] = p->nundev_vertex;
  d[21] = p->structure;
  d[22] = p->cell_type;
  d[23] = p->ncells;
  d[24] = p->nshown;
  d[25] = p->d2_dirs[0];
  d[26] = p->d2_dirs[1];
  d[27] = p->iblank_sel;
  d[28] = p->update_pending;
  for (int t = 0; t < DEFINED_TYPES; ++t) d[29 + t] = p->ne[t];
  for (int t = 0; t < NBORD_TYPES; ++t) d[45 + t] = p->nbord[t];
  for (int t = 0; t < NFEAT_TYPES; ++t) d[52 + t] = p->nfeat[t];
  // The count goes first; the restore refuses a record that states another one.
  if (!io.put_i32(READ_PART_INTS) || !io.put_i32s(d, READ_PART_INTS)) return false;
  for (double v : p->pframe_matrix)
    if (!io.put_bytes(&v, 8)) return false;
  for (double v : p->pframe_offset)
    if (!io.put_bytes(&v, 8)) return false;
  float fl[3] = {p->feature_angle, p->feature_factor, p->geom_step};
  if (!io.put_i32(p->border_match_set) || !io.put_f32s(fl, 3) || !io.put_bytes(p->description, DESCRIPTION_LEN))
    return false;
  // Each direction takes six words, of which the last two are zero. The restore uses only min, max
  // and step and has the plane count worked out again.
  for (const IJK_RANGE& r : p->ijk) {
    int32_t w[6] = {r.min, r.max, r.step, r.count, 0, 0};
    if (!io.put_i32s(w, 6)) return false;
  }
  if (!io.put_i32(p->plane_normal_set)) return false;
  for (double v : p->plane_normal)
    if (!io.put_bytes(&v, 8)) return false;
  return true;
}

// Stands in zeros for an absent array, since the reader expects the full length whether or not the
// array existed.
bool put_ints_or_zeros(BkupIo& io, const int32_t* a, size_t n) { return a ? io.put_i32s(a, n) : io.put_zeros(4 * n); }
bool put_floats_or_zeros(BkupIo& io, const float* a, size_t n) { return a ? io.put_f32s(a, n) : io.put_zeros(4 * n); }

// True when the rows lie one after the other in one block, so they move in one transfer.
bool contiguous(int32_t* const* rows, int nrows, int ncols) {
  // For 3 rows of 4 ints, row 2 must start 8 ints after row 0. A null table or no rows gives
  // false, which sends callers to their row-by-row path.
  if (!rows || nrows <= 0 || !rows[0]) return false;
  for (int r = 1; r < nrows; ++r)
    if (rows[r] != rows[0] + static_cast<ptrdiff_t>(r) * ncols) return false;
  return true;
}

// Writes exactly nrows * ncols ints on either path, so the reader need not know how the rows lay
// in memory.
bool save_rows(BkupIo& io, int32_t** rows, int nrows, int ncols) {
  if (contiguous(rows, nrows, ncols)) return io.put_i32s(rows[0], static_cast<size_t>(nrows) * ncols);
  for (int r = 0; r < nrows; ++r)
    if (!put_ints_or_zeros(io, rows ? rows[r] : nullptr, static_cast<size_t>(ncols))) return false;
  return true;
}

// The shorts all come before the ints: 5 parents take 10 bytes of types and then 20 bytes of
// indices. read_parents counts on this 6 bytes per element.
bool save_parent_pair(BkupIo& io, const int16_t* types, const int32_t* index, int n) {
  for (int k = 0; k < n; ++k) {
    int16_t t = types ? types[k] : 0;
    if (!io.put_bytes(&t, 2)) return false;
  }
  return put_ints_or_zeros(io, index, static_cast<size_t>(n));
}

// The cast on the first factor makes both multiplications 64-bit.
long long plane_product(const PART* p) {
  return static_cast<long long>(p->ijk[0].count) * p->ijk[1].count * p->ijk[2].count;
}

// Writes the image first because the reader takes the skin's node count and map_built from it, and
// these decide which of the later blocks are present. Wedges are stored under Pen06, the quads
// under Qua04 and the wedge parents in the Bar02 rows.
bool save_skin(BkupIo& io, const PART* part, const PART* s) {
  uint8_t image[PART_IMAGE_BYTES];
  part_image_write(s, image);
  if (!io.put_bytes(image, sizeof image)) return false;
  size_t nn = s->nnode > 0 ? static_cast<size_t>(s->nnode) + 1 : 0;
  for (int c = 0; c < 3 && nn; ++c)
    if (!put_floats_or_zeros(io, s->coords ? s->coords[c] : nullptr, nn)) return false;
  int w = s->ne[Pen06] > 0 ? s->ne[Pen06] : 0;
  if (!io.put_i32(w) || !save_rows(io, s->ele_con[Pen06], w, Conmany[Pen06])) return false;
  if (s->map_built && w > 0) {
    for (int f = 0; f < Facen[Pen06]; ++f)
      if (!put_ints_or_zeros(io, s->ele_map_c[Pen06] ? s->ele_map_c[Pen06][f] : nullptr, static_cast<size_t>(w)))
        return false;
    for (int f = 0; f < Facen[Pen06]; ++f)
      for (int e = 0; e < w; ++e) {
        int16_t t = s->ele_map_t[Pen06] ? s->ele_map_t[Pen06][f][e] : 0;
        if (!io.put_bytes(&t, 2)) return false;
      }
  }
  // The quad count is not written. It comes from the parent part, from its border quads when twod
  // is 0 and from its own quads otherwise, and restore_skin repeats this choice.
  int q = part->twod == 0 ? part->nbord[Qua04] + part->nbord[Qua08] : part->ne[Qua04] + part->ne[Qua08];
  if (!save_rows(io, s->ele_con[Qua04], q, Conmany[Qua04])) return false;
  // The skin has a record for the Vfindex variable only; storage for the listed variables is made
  // empty of archive values by the restore.
  if (pvar_bkup_save(io.file(), "read_bkup:", s, Vfindex) != 1) return false;
  // The wedge parent table, {parent type, index} per wedge.
  return save_rows(io, s->ele_con[Bar02], w, 2);
}

// Writes the variable-length data of one part. Optional arrays are preceded by a 0 or 1 flag,
// while others appear whenever a count in the part record is above 0. restore_array_block must
// follow step by step, because one word too many or too few shifts everything after it.
bool save_array_block(BkupIo& io, const PART* p) {
  const size_t nn1 = p->nnode >= 0 ? static_cast<size_t>(p->nnode) + 1 : 0;
  int map = p->node_map_flag && p->fnode_map && p->nnode >= 0 ? 1 : 0;
  if (!io.put_i32(map) || (map && !io.put_i32s(p->fnode_map, nn1))) return false;
  int ids = p->nodeid && Node_labels != 0 && p->nnode >= 0 ? 1 : 0;
  if (!io.put_i32(ids) || (ids && !io.put_i32s(p->nodeid, nn1))) return false;
  if (p->nbord_nodes > 0) {
    size_t n = static_cast<size_t>(p->nbord_nodes) + 1;
    if (!put_ints_or_zeros(io, p->border_map, n)) return false;
    if (p->border_match_set && !put_ints_or_zeros(io, p->border_match, n)) return false;
  }
  int b = sum(p->nbord, NBORD_TYPES);
  if (b > 0 && !save_parent_pair(io, p->elem_border_parent_eltyp, p->elem_border_parent_elem, b)) return false;
  int f = sum(p->nfeat, NFEAT_TYPES);
  if (f > 0 && !save_parent_pair(io, p->elem_feature_parent_eltyp, p->elem_feature_parent_elem, f)) return false;
  if (p->nfeat_nodes > 0 && !put_ints_or_zeros(io, p->feature_map, static_cast<size_t>(p->nfeat_nodes) + 1))
    return false;
  // Only structure code 2 carries iblank records. Planes of 3, 4 and 2 give 24 + 1 = 25 records,
  // and the count is written so that the restore can compare it with its own product.
  if (p->structure == 2) {
    long long k = plane_product(p) + 1;
    if (k > INT32_MAX) return io.too_wide("iblank count beyond an int");
    if (!io.put_i32(static_cast<int32_t>(k))) return false;
    for (long long c = 0; c < k; ++c) {
      int32_t rec[2] = {p->iblank ? p->iblank[c].value : 0,
                        p->iblank ? static_cast<int32_t>(p->iblank[c].cell) : 0};
      if (!io.put_i32s(rec, 2)) return false;
    }
  }
  // Element_labels itself is not in this section. While it is 0 not even the flags are written, so
  // it must be zero or nonzero alike at save and restore.
  if (Element_labels != 0)
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (p->ne[t] < 1) continue;
      int has = p->eleid[t] ? 1 : 0;
      if (!io.put_i32(has) || (has && !io.put_i32s(p->eleid[t], static_cast<size_t>(p->ne[t])))) return false;
    }
  // Writes one record per slot from 0 to Vsum.highest, unused slots included, as a lone 0. The
  // highest slot is not written here, so the variable table must be back before this section is
  // read.
  if (Vars)
    for (int v = 0; v <= Vsum.highest && v < Vsum.alloc; ++v)
      if (pvar_bkup_save(io.file(), "read_bkup:", p, v) != 1) return false;
  if (p->nnode > 0)
    for (int c = 0; c < 3; ++c)
      if (!put_floats_or_zeros(io, p->coords ? p->coords[c] : nullptr, nn1)) return false;
  if (p->part_kind == DEVELOPED_KIND) {
    // Coordinates first, then normals, each with its own flag; the restore walks its two
    // allocation codes in the same order.
    for (float** a : {p->undev_coords, p->undev_snorms}) {
      int has = a && nn1 ? 1 : 0;
      if (!io.put_i32(has)) return false;
      for (int c = 0; has && c < 3; ++c)
        if (!put_floats_or_zeros(io, a[c], nn1)) return false;
    }
    int has = p->undev_vertex && p->nundev_vertex > 0 ? 1 : 0;
    if (!io.put_i32(has)) return false;
    for (int r = 0; has && r < SAVED_VERTEX_ROWS; ++r)
      if (!put_ints_or_zeros(io, p->undev_vertex[r], static_cast<size_t>(p->nundev_vertex))) return false;
  }
  // Connectivity, maps, border rows and feature rows are interleaved by element type, not grouped
  // by kind. Parts with a nonzero structure code write no connectivity of their own.
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    int n = p->ne[t] > 0 ? p->ne[t] : 0;
    if (p->structure == 0 && !save_rows(io, p->ele_con[t], n, Conmany[t])) return false;
    if (maps_built(p, t)) {
      for (int s = 0; s < Facen[t]; ++s)
        if (!put_ints_or_zeros(io, p->ele_map_c[t] ? p->ele_map_c[t][s] : nullptr, static_cast<size_t>(n)))
          return false;
      for (int s = 0; s < Facen[t]; ++s)
        for (int e = 0; e < n; ++e) {
          int16_t v = p->ele_map_t[t] ? p->ele_map_t[t][s][e] : 0;
          if (!io.put_bytes(&v, 2)) return false;
        }
    }
    if (t < NBORD_TYPES && !save_rows(io, p->ele_con_border[t], p->nbord[t] > 0 ? p->nbord[t] : 0, Conmany[t]))
      return false;
    if (t < NFEAT_TYPES && !save_rows(io, p->ele_con_feature[t], p->nfeat[t] > 0 ? p->nfeat[t] : 0, Conmany[t]))
      return false;
  }
  if (!io.put_i32(p->skin ? 1 : 0)) return false;
  return !p->skin || save_skin(io, p, p->skin);
}

// Returns 1, or -1 after a refused count or a failed write. The list and part counts are tested
// before the first byte goes out; later checks can still stop the save with part of the section
// written.
int save(BkupIo& io) {
  int s = Vsum.numlissca, v = Vsum.numlisvec;
  if (s < 0 || s > READ_SKIN_LIST_ROWS || v < 0 || v > READ_SKIN_LIST_ROWS) return refuse(io, "listed-variable count");
  if (Numparts < 0 || Numparts > MAXPART) return refuse(io, "part count");
  if (!io.put_f32(READ_DATA_VERSION) || !io.put_bytes(Comment_lines, sizeof Comment_lines)) return -1;
  // The restore reads all of these words but uses only positions 0 to 3, 5 and 6. The rest hold
  // their places so that the header keeps its length.
  int32_t head[READ_HEADER_INTS] = {BinC, Data_format, Number_unodes, Numparts, 1, Ignore_node, Ignore_element,
                                    clamp31(TA.nid.n), clamp31(TA.scal6.n), 0, 0, 0};
  if (!io.put_i32s(head, READ_HEADER_INTS) || !io.put_i32s(Part_cross, MAXPART)) return -1;
  char match[FILENAME_BUF];
  memcpy(match, Model_match_file, sizeof match);
  if (!io.put_bytes(match, sizeof match) || !io.put_i32(Model_num_matches)) return -1;
  if (Model_num_matches > 0 && !put_ints_or_zeros(io, Model_match_array, 2 * static_cast<size_t>(Model_num_matches)))
    return -1;
  if (!io.put_i32(Model_ijk_match) || !io.put_i32s(Model_ijk_array, MATCH_BLOCKS)) return -1;
  uint8_t orig[ORIG_IMAGE_BYTES];
  // An empty slot still writes a whole image, of zeros, because the reader takes one per part
  // without a flag.
  for (int k = 0; k < Numparts; ++k) {
    if (Origs[k])
      orig_image_write(Origs[k], orig);
    else
      memset(orig, 0, sizeof orig);
    if (!io.put_bytes(orig, sizeof orig)) return -1;
  }
  if (!io.put_f32(Dtlimit_skin) || !io.put_i32(s) || !io.put_i32(v)) return -1;
  // The lists go scalars first, but the row blocks after them go vectors first. The restore
  // depends on this crossing order.
  if (!put_ints_or_zeros(io, Vsum.scalis, static_cast<size_t>(s)) ||
      !put_ints_or_zeros(io, Vsum.veclis, static_cast<size_t>(v)))
    return -1;
  if (!put_floats_or_zeros(io, &Vcts_skin[0][0], static_cast<size_t>(v) * READ_VCTS_WORDS) ||
      !put_floats_or_zeros(io, &Scls_skin[0][0], static_cast<size_t>(s) * READ_SCLS_WORDS))
    return -1;
  int pmany = Pmany3d;
  if (pmany < 0 || pmany > READ_PLIST_ROOM) return refuse(io, "volume-part list count");
  if (!io.put_i32(pmany) || (pmany && !put_ints_or_zeros(io, Plist3d, static_cast<size_t>(pmany))))
    return -1;
  // All part records come before any array block, so that the restore knows each part's counts and
  // number before it reads arrays.
  for (int k = 0; k < Numparts; ++k)
    if (!Parts[k] || !save_part_record(io, Parts[k])) return Parts[k] ? -1 : refuse(io, "part slot empty");
  for (int k = 0; k < Numparts; ++k)
    if (!save_array_block(io, Parts[k])) return -1;
  // The available count is written even without a list; the flag tells whether the label table and
  // the rows follow.
  int flag = Pbuild ? 1 : 0;
  if (!io.put_i32(Numparts_available) || !io.put_i32(flag)) return -1;
  if (flag) {
    if (!io.put_i32(Largest_ext_part_number)) return -1;
    if (Largest_ext_part_number >= 0 &&
        !put_ints_or_zeros(io, Extpn_to_filepn, static_cast<size_t>(Largest_ext_part_number) + 1))
      return -1;
    unsigned char row[PBUILD_ROW_BYTES];
    // Row 0 is included: 3 available parts give 4 rows, and -1 gives none.
    for (int r = 0; r <= Numparts_available; ++r) {
      pbuild_row_to_bytes(Pbuild[r], row);
      if (!io.put_bytes(row, sizeof row)) return -1;
    }
  }
  if (!io.put_i32(Number_bnodes) || !io.put_i32(Number_lunodes)) return -1;
  return 1;
}

// ---- restore ---------------------------------------------------------------------------------

// Reads n ints into a new heap array (null for 0).
bool read_new_ints(BkupIo& io, int64_t n, int32_t** out, const char* what) {
  *out = nullptr;
  // The length is tested against the file before calloc, so a wild count cannot ask for huge
  // memory. On success the caller owns the array; on failure the output stays null and nothing is
  // left allocated.
  if (n == 0) return true;
  if (n < 0 || !io.fits(n, 4)) return io.bad(what);
  int32_t* a = static_cast<int32_t*>(calloc(static_cast<size_t>(n), 4));
  if (!a) return io.no_memory();
  if (!io.get_i32s(a, static_cast<size_t>(n))) {
    free(a);
    return false;
  }
  *out = a;
  return true;
}

// Fills an already allocated part from its fixed record. The counts are checked before any field
// is set, since restore_array_block later uses them as lengths and index limits.
bool restore_part_record(BkupIo& io, int slot) {
  PART* p = Parts[slot];
  int32_t c = 0;
  if (!io.get_i32(&c)) return false;
  if (c != READ_PART_INTS) return bad_part(io, slot, "part record count is not 55");
  int32_t d[READ_PART_INTS];
  if (!io.get_i32s(d, READ_PART_INTS)) return false;
  // Counts of entries that carry an unused entry 0 must leave room for it.
  if (d[11] < -1 || d[11] == INT32_MAX) return bad_part(io, slot, "nnode out of range");
  // These counts are used as count + 1, which would overflow an int at 2147483647.
  if (d[17] == INT32_MAX || d[18] == INT32_MAX) return bad_part(io, slot, "border or feature node count out of range");
  if (d[21] < 0 || d[21] > 2) return bad_part(io, slot, "structure code");
  // The positions are nbord_nodes, nfeat_nodes, nundev_vertex, ncells and nshown.
  for (int k : {17, 18, 20, 23, 24})
    if (d[k] < 0) return bad_part(io, slot, "count below 0");
  for (int k = 29; k < READ_PART_INTS; ++k)
    if (d[k] < 0) return bad_part(io, slot, "element count below 0");
  p->gui_part_num = d[0];
  p->file_lab_num = static_cast<int32_t>(static_cast<uint32_t>(d[1]) & MASK15);
  p->file_seq_num = static_cast<int32_t>(static_cast<uint32_t>(d[2]) & MASK15);
  p->file_block = d[3] & 1;
  p->sweep_parent = sign_extend15(static_cast<uint32_t>(d[4]));
  p->part_kind = d[5];
  p->nsided_on = d[6];
  p->twod = d[7];
  p->n3s_extract = d[8] == EXTRACT_MARKER_OLD ? 1 : d[8];
  p->map_built = d[9];
  p->nsided_map_built = d[10];
  p->nnode = d[11];
  p->pframe_num = static_cast<int32_t>(static_cast<uint32_t>(d[12]) & MASK10);
  p->pframe_instances = static_cast<int32_t>(static_cast<uint32_t>(d[13]) & MASK10);
  p->pframe_instance = static_cast<int32_t>(static_cast<uint32_t>(d[14]) & MASK10);
  p->pframe_member = d[15];
  p->feature_var = d[16];
  p->nbord_nodes = d[17];
  p->nfeat_nodes = d[18];
  p->prev_map_built = d[19];
  p->nundev_vertex = d[20];
  p->structure = d[21];
  p->cell_type = d[22];
  p->ncells = d[23];
  p->nshown = d[24];
  p->d2_dirs[0] = d[25];
  p->d2_dirs[1] = d[26];
  p->iblank_sel = d[27];
  p->update_pending = d[28];
  for (int t = 0; t < DEFINED_TYPES; ++t) p->ne[t] = d[29 + t];
  for (int t = 0; t < NBORD_TYPES; ++t) p->nbord[t] = d[45 + t];
  for (int t = 0; t < NFEAT_TYPES; ++t) p->nfeat[t] = d[52 + t];
  for (double& v : p->pframe_matrix)
    if (!io.get_bytes(&v, 8)) return false;
  for (double& v : p->pframe_offset)
    if (!io.get_bytes(&v, 8)) return false;
  float fl[3];
  if (!io.get_i32(&p->border_match_set) || !io.get_f32s(fl, 3) || !io.get_bytes(p->description, DESCRIPTION_LEN))
    return false;
  // The text fills a fixed-size field, so the end is forced instead of relying on the file to hold
  // one.
  p->description[DESCRIPTION_LEN - 1] = '\0';
  p->feature_angle = fl[0];
  p->feature_factor = fl[1];
  p->geom_step = fl[2];
  int32_t r[3][6];
  if (!io.get_i32s(&r[0][0], 18)) return false;
  if (p->structure != 0) {
    long long product = 1;
    for (int k = 0; k < 3; ++k) {
      // A range needs 0 <= min <= max, a max below the index bound and a step of at least 1, which
      // keeps the plane counting free of a zero step.
      if (r[k][0] < 0 || r[k][1] < r[k][0] || r[k][1] >= MAX_BLOCK_INDEX || r[k][2] < 1)
        return bad_part(io, slot, "ijk range");
      product *= ijk_plane_count(r[k][0], r[k][1], r[k][2]);
      // Tested after each factor, so the product never grows far beyond 32 bits. INT32_MAX itself
      // is refused because the arrays need one more entry than the product.
      if (product >= INT32_MAX) return bad_part(io, slot, "ijk plane-count product beyond 32 bits");
    }
    // The block's coordinates follow in its array block.
    if (!io.fits(3 * (product + 1), 4)) return bad_part(io, slot, "ijk planes beyond the file");
    if (setup_ijk(slot, r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2], 0) != 1)
      return false;
  }
  if (!io.get_i32(&p->plane_normal_set)) return false;
  for (double& v : p->plane_normal)
    if (!io.get_bytes(&v, 8)) return false;
  return true;
}

// Allocates and reads a 1-D int array of a part; entries 1..n-1 checked to lie in lo..hi when
// hi >= lo.
bool read_part_ints(BkupIo& io, int slot, int code, int index, int n, int32_t* PART::*field, int lo, int hi,
                    const char* what) {
  // Callers pass the count plus one for the unused entry 0, which is why the range test starts at
  // 1. With 4 border nodes n is 5 and entries 1 to 4 must lie in 1..nnode. A count of 0 or less
  // reads nothing and succeeds.
  if (n <= 0) return true;
  if (!io.fits(n, 4)) return bad_part(io, slot, what);
  if (inpart_alloc(slot, code, index, n, 0, 1) != 1) return false;
  int32_t* a = Parts[slot]->*field;
  if (!a || !io.get_i32s(a, static_cast<size_t>(n))) return a ? false : bad_part(io, slot, what);
  if (hi >= lo)
    for (int k = 1; k < n; ++k)
      if (a[k] < lo || a[k] > hi) return bad_part(io, slot, what);
  return true;
}

// Counterpart of save_rows for rows that are already allocated. Values must lie in lo..hi, and a
// hi below lo, such as 0 and -1, turns the test off.
bool read_rows(BkupIo& io, int slot, int32_t** rows, int nrows, int ncols, int lo, int hi, const char* what) {
  if (contiguous(rows, nrows, ncols)) {
    size_t n = static_cast<size_t>(nrows) * ncols;
    if (!io.get_i32s(rows[0], n)) return false;
    if (hi >= lo)
      for (size_t k = 0; k < n; ++k)
        if (rows[0][k] < lo || rows[0][k] > hi) return bad_part(io, slot, what);
    return true;
  }
  for (int r = 0; r < nrows; ++r) {
    if (!rows || !rows[r]) return bad_part(io, slot, what);
    if (!io.get_i32s(rows[r], static_cast<size_t>(ncols))) return false;
    if (hi >= lo)
      for (int c = 0; c < ncols; ++c)
        if (rows[r][c] < lo || rows[r][c] > hi) return bad_part(io, slot, what);
  }
  return true;
}

// n parent types (shorts) then n parent indices of a part's border or feature elements.
bool read_parents(BkupIo& io, int slot, int code, int n, int16_t* PART::*types_field, int32_t* PART::*index_field,
                  const char* what) {
  if (n <= 0) return true;
  // Each element takes 2 bytes of type and 4 bytes of index.
  if (!io.fits(n, 6)) return bad_part(io, slot, what);
  if (inpart_alloc(slot, code, 0, n, 0, 1) != 1) return false;
  const PART* p = Parts[slot];
  int16_t* types = p->*types_field;
  int32_t* index = p->*index_field;
  if (!types || !index) return bad_part(io, slot, what);
  for (int k = 0; k < n; ++k)
    if (!io.get_bytes(&types[k], 2)) return false;
  if (!io.get_i32s(index, static_cast<size_t>(n))) return false;
  // A parent index counts from 0 within its type, so it must be below that type's element count.
  // The type is tested first because it selects the count.
  for (int k = 0; k < n; ++k)
    if (types[k] < 0 || types[k] >= DEFINED_TYPES || index[k] < 0 || index[k] >= p->ne[types[k]])
      return bad_part(io, slot, what);
  return true;
}

// Reads n floats into each row and refuses a null row before touching the stream for it.
bool read_floats_rows(BkupIo& io, int slot, float** rows, int nrows, size_t n, const char* what) {
  for (int c = 0; c < nrows; ++c) {
    if (!rows || !rows[c]) return bad_part(io, slot, what);
    if (!io.get_f32s(rows[c], n)) return false;
  }
  return true;
}

// Skin block: the image words except references and the previous-step copy, its wedges, quad
// rows, field values and wedge parents. The skin is marked for a rebuild by the next surface trace.
bool restore_skin(BkupIo& io, int slot) {
  if (parts_skin_alloc(slot) != 1) return false;
  PART* p = Parts[slot];
  PART* s = p->skin;
  uint8_t image[PART_IMAGE_BYTES];
  if (!io.get_bytes(image, sizeof image)) return false;
  // The skin keeps its own previous-step copy; the image words of it are not taken.
  const int32_t prev_map_built = s->prev_map_built, prev_nnode = s->prev_nnode;
  int32_t prev_ne[DEFINED_TYPES];
  IJK_RANGE prev_ijk[3];
  memcpy(prev_ne, s->prev_ne, sizeof prev_ne);
  memcpy(prev_ijk, s->prev_ijk, sizeof prev_ijk);
  part_image_read(image, s);
  s->prev_map_built = prev_map_built;
  s->prev_nnode = prev_nnode;
  memcpy(s->prev_ne, prev_ne, sizeof prev_ne);
  memcpy(s->prev_ijk, prev_ijk, sizeof prev_ijk);
  if (s->srchg) skinpart_dealloc(s, slot, SRCHG_A, 0);
  skin_refill(s) = 1;
  // Counts of the image that no array of this block backs would index nothing valid.
  for (int t = 0; t < DEFINED_TYPES; ++t) s->ne[t] = 0;
  // For a skin this field holds the parent's slot, and the variable restore below finds the skin
  // through it.
  if (s->gui_part_num != slot) return bad_part(io, slot, "skin names another parent");
  if (s->nnode < -1 || s->nnode == INT32_MAX) return bad_part(io, slot, "skin nnode out of range");
  const int nn = s->nnode;
  if (nn > 0) {
    if (!io.fits(3 * (static_cast<int64_t>(nn) + 1), 4)) return bad_part(io, slot, "skin coordinates beyond the file");
    if (skinpart_alloc(s, slot, PCOORD, 0, 3, nn + 1, 1) != 1) return false;
    for (int c = 0; c < 3; ++c)
      if (!io.get_f32s(s->coords[c], static_cast<size_t>(nn) + 1)) return false;
  }
  int32_t w = 0;
  if (!io.get_i32(&w)) return false;
  if (w < 0) return bad_part(io, slot, "skin wedge count below 0");
  if (w > 0) {
    if (!io.fits(static_cast<int64_t>(w) * Conmany[Pen06], 4)) return bad_part(io, slot, "skin wedges beyond the file");
    if (skinpart_alloc(s, slot, ELECON, Pen06, w, Conmany[Pen06], 1) != 1) return false;
    // Wedge corners count from 1 to the skin's own nnode, while the neighbours further down count
    // wedges from 0 and use -1 for none.
    if (!read_rows(io, slot, s->ele_con[Pen06], w, Conmany[Pen06], 1, nn, "skin node number beyond nnode"))
      return false;
  }
  // Set once the rows exist, and before the variable record is read, whose per-element length
  // comes from this count.
  s->ne[Pen06] = w;
  if (s->map_built && w > 0) {
    const int f = Facen[Pen06];
    if (!io.fits(static_cast<int64_t>(w) * f, 6)) return bad_part(io, slot, "skin neighbour map beyond the file");
    if (skinpart_alloc(s, slot, ELEMAPC, Pen06, f, w, 1) != 1 || skinpart_alloc(s, slot, ELEMAPT, Pen06, f, w, 1) != 1)
      return false;
    if (!read_rows(io, slot, s->ele_map_c[Pen06], f, w, -1, w - 1, "skin neighbour neither -1 nor a wedge"))
      return false;
    for (int k = 0; k < f; ++k)
      for (int e = 0; e < w; ++e)
        if (!io.get_bytes(&s->ele_map_t[Pen06][k][e], 2)) return false;
  }
  // sum takes the two entries from Qua04 on, so this relies on Qua08 coming directly after Qua04.
  const int q = p->twod == 0 ? sum(p->nbord + Qua04, 2) : sum(p->ne + Qua04, 2);
  if (q > 0) {
    if (!io.fits(static_cast<int64_t>(q) * 4, 4)) return bad_part(io, slot, "skin quad rows beyond the file");
    if (skinpart_alloc(s, slot, ELECON, Qua04, q, 4, 1) != 1) return false;
    // When twod is 0 the quads number the parent's border nodes, otherwise its ordinary nodes.
    const int hi = p->twod == 0 ? p->nbord_nodes : p->nnode;
    if (!read_rows(io, slot, s->ele_con[Qua04], q, 4, 1, hi, "skin quad corner beyond the parent's nodes"))
      return false;
  }
  if (pvar_bkup_restore(io.file(), "read_bkup:", s, 1, Vfindex, 0) != 1) return false;
  if (w > 0) {
    if (!io.fits(static_cast<int64_t>(w) * 2, 4)) return bad_part(io, slot, "skin wedge parents beyond the file");
    if (skinpart_alloc(s, slot, ELECON, Bar02, w, 2, 1) != 1) return false;
    // The common range test is off because the two columns differ: the loop below checks the first
    // as an element type and the second as an index from 0.
    if (!read_rows(io, slot, s->ele_con[Bar02], w, 2, 0, -1, "skin wedge parents")) return false;
    for (int e = 0; e < w; ++e) {
      const int32_t* r = s->ele_con[Bar02][e];
      if (r[0] < 0 || r[0] >= DEFINED_TYPES || r[1] < 0) return bad_part(io, slot, "skin wedge parent");
    }
  }
  // Storage for every listed variable, sized on six nodes as a wedge's probe needs.
  s->nnode = 6;
  bool ok = true;
  for (const auto& [list, n] : {std::pair{Vsum.veclis, Vsum.numlisvec}, std::pair{Vsum.scalis, Vsum.numlissca}})
    for (int k = 0; ok && list && k < n; ++k) {
      int v = list[k];
      // A listed slot without a variable record is passed over, not treated as an error.
      if (v < 0 || v >= Vsum.alloc || !Vars || !Vars[v]) continue;
      const int loc = static_cast<int>(Vars[v]->vref);
      if (loc == PER_NODE || loc == PER_ELEM) ok = inpvar_alloc(slot, 1, v, loc, 1) == 1;
    }
  // The real node count is put back even when an allocation failed, as ok carries the result out.
  s->nnode = nn;
  return ok;
}

// Reads one part's arrays in the order save_array_block wrote them. It trusts the counts of the
// part record for what is present, tests lengths against the file before the larger allocations,
// and checks references such as parents and neighbours against those counts.
bool restore_array_block(BkupIo& io, int slot, float version) {
  PART* p = Parts[slot];
  const int nnode = p->nnode;
  const int nn1 = nnode >= 0 ? nnode + 1 : 0;
  int32_t flag = 0;
  if (!io.get_i32(&flag)) return false;
  if (flag == 1) {
    if (nnode < 0) return bad_part(io, slot, "node map without nodes");
    // The bounds 0 and -1 switch the value test off, here and for the node ids.
    if (!read_part_ints(io, slot, FNODE_MAP, 0, nn1, &PART::fnode_map, 0, -1, "node map")) return false;
    p->node_map_flag = 1;
  }
  if (!io.get_i32(&flag)) return false;
  if (flag == 1 && !read_part_ints(io, slot, NODEID, 0, nn1, &PART::nodeid, 0, -1, "node ids")) return false;
  if (p->nbord_nodes > 0) {
    int n = p->nbord_nodes + 1;
    // Border entries name nodes of the part, so they must lie in 1..nnode.
    if (!read_part_ints(io, slot, BORDMAP, 0, n, &PART::border_map, 1, nnode, "border map entry")) return false;
    if (p->border_match_set &&
        !read_part_ints(io, slot, BORDMATCH, 0, n, &PART::border_match, 0, -1, "border match"))
      return false;
  }
  if (!read_parents(io, slot, BORDMAP_ELEM, sum(p->nbord, NBORD_TYPES), &PART::elem_border_parent_eltyp,
                    &PART::elem_border_parent_elem, "border parent") ||
      !read_parents(io, slot, FEATMAP_ELEM, sum(p->nfeat, NFEAT_TYPES), &PART::elem_feature_parent_eltyp,
                    &PART::elem_feature_parent_elem, "feature parent"))
    return false;
  if (p->nfeat_nodes > 0 &&
      !read_part_ints(io, slot, FEATMAP, 0, p->nfeat_nodes + 1, &PART::feature_map, 1, nnode, "feature map entry"))
    return false;
  if (p->structure == 2) {
    int32_t k = 0;
    if (!io.get_i32(&k)) return false;
    // The stored count is redundant. A difference means that the stream and the block's ranges
    // disagree, and reading on would misplace everything after it.
    if (static_cast<long long>(k) != plane_product(p) + 1) return bad_part(io, slot, "iblank count");
    if (!io.fits(k, 8)) return bad_part(io, slot, "iblank records beyond the file");
    if (inpart_alloc(slot, IBLANKING, 0, k, 0, 1) != 1) return false;
    for (int c = 0; c < k; ++c) {
      int32_t rec[2];
      if (!io.get_i32s(rec, 2)) return false;
      p->iblank[c].value = rec[0];
      p->iblank[c].cell = static_cast<uint32_t>(rec[1]);
    }
  }
  if (Element_labels != 0)
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (p->ne[t] < 1) continue;
      if (!io.get_i32(&flag)) return false;
      // A cleared flag means the type has elements but no ids in the archive.
      if (flag != 1) continue;
      if (!io.fits(p->ne[t], 4)) return bad_part(io, slot, "element ids beyond the file");
      if (inpart_alloc(slot, ELEID, t, p->ne[t], 0, 1) != 1) return false;
      if (!io.get_i32s(p->eleid[t], static_cast<size_t>(p->ne[t]))) return false;
    }
  // Runs over the same slots as the save. Each call consumes at least the presence word, so a slot
  // may not be skipped even when it is unused.
  if (Vars)
    for (int v = 0; v <= Vsum.highest && v < Vsum.alloc; ++v)
      if (pvar_bkup_restore(io.file(), "read_bkup:", p, 0, v, version) != 1) return false;
  if (nnode > 0) {
    if (!io.fits(3LL * nn1, 4)) return bad_part(io, slot, "coordinates beyond the file");
    if (inpart_alloc(slot, PCOORD, 0, 3, nn1, 1) != 1) return false;
    if (!read_floats_rows(io, slot, p->coords, 3, static_cast<size_t>(nn1), "coordinates")) return false;
  }
  if (p->part_kind == DEVELOPED_KIND) {
    for (int code : {UNDEV_COORDS, UNDEV_SNORMS}) {
      if (!io.get_i32(&flag)) return false;
      if (flag != 1) continue;
      if (nn1 == 0 || !io.fits(3LL * nn1, 4)) return bad_part(io, slot, "undeveloped coordinates");
      if (inpart_alloc(slot, code, 0, 3, nn1, 1) != 1) return false;
      float** rows = code == UNDEV_COORDS ? p->undev_coords : p->undev_snorms;
      if (!read_floats_rows(io, slot, rows, 3, static_cast<size_t>(nn1), "undeveloped coordinates")) return false;
    }
    if (!io.get_i32(&flag)) return false;
    if (flag == 1) {
      int n = p->nundev_vertex;
      if (n <= 0 || !io.fits(2LL * n, 4)) return bad_part(io, slot, "undeveloped vertices");
      // Three rows are made and two are read; the third keeps what the allocation gave it.
      if (inpart_alloc(slot, UNDEV_VERTEX, 0, MAX_VERTEX_ROWS, n, 1) != 1) return false;
      if (!read_rows(io, slot, p->undev_vertex, SAVED_VERTEX_ROWS, n, 0, -1, "undeveloped vertices")) return false;
    }
  }
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    int n = p->ne[t];
    if (p->structure == 0 && n > 0) {
      if (!io.fits(static_cast<int64_t>(n) * Conmany[t], 4)) return bad_part(io, slot, "connectivity beyond the file");
      if (inpart_alloc(slot, ELECON, t, n, Conmany[t], 1) != 1) return false;
      // n-sided rows hold their own counts; only the fixed types are checked node by node.
      int hi = t == DEFINED_TYPES - 1 ? -1 : nnode;
      if (!read_rows(io, slot, p->ele_con[t], n, Conmany[t], 1, hi, "node number beyond nnode")) return false;
    }
    if (maps_built(p, t)) {
      if (!io.fits(static_cast<int64_t>(n) * Facen[t], 6)) return bad_part(io, slot, "neighbour map beyond the file");
      if (inpart_alloc(slot, ELEMAPC, t, Facen[t], n, 1) != 1 || inpart_alloc(slot, ELEMAPT, t, Facen[t], n, 1) != 1)
        return false;
      // The limit of a neighbour index depends on the neighbour's type, and the types follow the
      // indices in the file. The values are therefore read unchecked and tested together below.
      if (!read_rows(io, slot, p->ele_map_c[t], Facen[t], n, 0, -1, "neighbour map")) return false;
      for (int s = 0; s < Facen[t]; ++s)
        for (int e = 0; e < n; ++e)
          if (!io.get_bytes(&p->ele_map_t[t][s][e], 2)) return false;
      for (int s = 0; s < Facen[t]; ++s)
        for (int e = 0; e < n; ++e) {
          int nt = p->ele_map_t[t][s][e], ni = p->ele_map_c[t][s][e];
          bool none = ni == -1;
          // An index of -1 means no neighbour, whatever its type says. Otherwise type 4 with index
          // 9 needs at least 10 elements of type 4.
          if (!none && (nt < 0 || nt >= DEFINED_TYPES || ni < 0 || ni >= p->ne[nt]))
            return bad_part(io, slot, "neighbour neither -1 nor an element");
        }
    }
    if (t < NBORD_TYPES && p->nbord[t] > 0) {
      if (!io.fits(static_cast<int64_t>(p->nbord[t]) * Conmany[t], 4)) return bad_part(io, slot, "border connectivity");
      if (inpart_alloc(slot, ELEBORD, t, p->nbord[t], Conmany[t], 1) != 1) return false;
      if (!read_rows(io, slot, p->ele_con_border[t], p->nbord[t], Conmany[t], 0, -1, "border connectivity")) return false;
    }
    if (t < NFEAT_TYPES && p->nfeat[t] > 0) {
      if (!io.fits(static_cast<int64_t>(p->nfeat[t]) * Conmany[t], 4)) return bad_part(io, slot, "feature connectivity");
      if (inpart_alloc(slot, ELEFEAT, t, p->nfeat[t], Conmany[t], 1) != 1) return false;
      if (!read_rows(io, slot, p->ele_con_feature[t], p->nfeat[t], Conmany[t], 0, -1, "feature connectivity"))
        return false;
    }
  }
  if (!io.get_i32(&flag)) return false;
  if (flag == 0) return true;
  if (flag != 1) return bad_part(io, slot, "skin flag neither 0 nor 1");
  return restore_skin(io, slot);
}

// Reads the section and installs it in stages, returning 1 or -1. Values are checked before they
// are used as sizes or indices, but earlier stages are not undone after a failure, so a -1 leaves
// the state partly replaced.
int restore(BkupIo& io) {
  float version = 0.0f;
  if (!io.get_f32(&version) || !io.get_bytes(Comment_lines, sizeof Comment_lines)) return -1;
  for (auto& line : Comment_lines) line[COMMENT_LINE_LEN - 1] = '\0';
  int32_t head[READ_HEADER_INTS];
  if (!io.get_i32s(head, READ_HEADER_INTS)) return -1;
  if (head[3] < 0) return refuse(io, "part count below 0");
  // Tested before the count reaches Numparts, which later bounds the loops over the fixed part
  // tables.
  if (head[3] > MAXPART) {
    Cx_err = CXE_MAXDIM;
    CX_ERROR(SECTION, "Increase MAXPART dimension");
    return -1;
  }
  BinC = head[0];
  Data_format = head[1];
  Number_unodes = head[2];
  Numparts = head[3];
  Ignore_node = head[5];
  Ignore_element = head[6];
  // The node count comes from the file: the text buffer is grown ahead only within a bound, the
  // variable readers grow it further when a file needs it.
  if (BinC == 0 && Number_unodes > 0 && Number_unodes <= CBUF_AHEAD_MAX / CBUF_BYTES_PER_NODE &&
      cbuf_alloc(CBUF_BYTES_PER_NODE * Number_unodes) != 1)
    printf("Error getting Cbuf\n");
  // Held locally until the part records are in, because its entries can be checked only against
  // their part numbers.
  int32_t cross[MAXPART];
  if (!io.get_i32s(cross, MAXPART)) return -1;
  // Archives below the current section version carry a data path at this point. It must be
  // consumed for the rest to line up.
  if (version < READ_DATA_VERSION) {
    char path[FILENAME_BUF + 1] = {};
    if (!io.get_bytes(path, FILENAME_BUF)) return -1;
    path[FILENAME_BUF - 1] = '\0';
    memcpy(Data_path, path, FILENAME_BUF);
  }
  char match[FILENAME_BUF];
  int32_t nmatch = 0;
  if (!io.get_bytes(match, sizeof match) || !io.get_i32(&nmatch)) return -1;
  match[FILENAME_BUF - 1] = '\0';
  memcpy(Model_match_file, match, sizeof match);
  int32_t* pairs = nullptr;
  // The new pairs are read before the old array is freed, so a short file leaves the old one in
  // place. A count of 0 or less ends as no array and a count of 0.
  if (nmatch > 0 && !read_new_ints(io, 2LL * nmatch, &pairs, "match pairs beyond the file")) return -1;
  free(Model_match_array);
  Model_match_array = pairs;
  Model_num_matches = nmatch > 0 ? nmatch : 0;
  if (!io.get_i32(&Model_ijk_match) || !io.get_i32s(Model_ijk_array, MATCH_BLOCKS)) return -1;

  // Slots beyond the archive's parts go; the archive's slots are made afresh.
  for (int k = Numparts; k < MAXPART; ++k)
    if (Parts[k]) parts_free_one_p(k);
  // The slots are allocated before the images are read, since each image is decoded into its
  // slot's Origs entry.
  for (int k = 0; k < Numparts; ++k)
    if (parts_alloc(k) != 1) return -1;
  uint8_t orig[ORIG_IMAGE_BYTES];
  for (int k = 0; k < Numparts; ++k) {
    if (!io.get_bytes(orig, sizeof orig)) return -1;
    orig_image_read(orig, Origs[k]);
  }
  float dt = 0.0f;
  int32_t s = 0, v = 0;
  if (!io.get_f32(&dt) || !io.get_i32(&s) || !io.get_i32(&v)) return -1;
  // The lists are copied into existing storage without growing it, so both counts must also fit
  // Vsum.alloc. The variable table has to be set up before this section is restored.
  if (s < 0 || s > READ_SKIN_LIST_ROWS || v < 0 || v > READ_SKIN_LIST_ROWS || s > Vsum.alloc || v > Vsum.alloc ||
      (s > 0 && !Vsum.scalis) || (v > 0 && !Vsum.veclis))
    return refuse(io, "listed-variable counts beyond the variable lists");
  Dtlimit_skin = dt;
  // One buffer takes both lists: with s = 3 and v = 2, entries 0 to 2 are scalars and 3 to 4
  // vectors. All slots are tested before either list in Vsum changes.
  std::vector<int32_t> lists(static_cast<size_t>(s + v));
  if (!io.get_i32s(lists.data(), lists.size())) return -1;
  for (int32_t slot : lists)
    if (slot < 0 || slot >= Vsum.alloc) return refuse(io, "listed variable slot");
  Vsum.numlissca = s;
  Vsum.numlisvec = v;
  if (s) memcpy(Vsum.scalis, lists.data(), 4 * static_cast<size_t>(s));
  if (v) memcpy(Vsum.veclis, lists.data() + s, 4 * static_cast<size_t>(v));
  if (!io.get_f32s(&Vcts_skin[0][0], static_cast<size_t>(v) * READ_VCTS_WORDS)) return -1;
  if (!io.get_f32s(&Scls_skin[0][0], static_cast<size_t>(s) * READ_SCLS_WORDS)) return -1;
  int32_t pmany = 0;
  if (!io.get_i32(&pmany)) return -1;
  if (pmany < 0 || pmany > READ_PLIST_ROOM) return refuse(io, "volume-part list count");
  if (pmany && !io.fits(pmany, 4)) return refuse(io, "volume-part list beyond the file");
  if (pmany) {
    // Allocated at the full room, not at pmany, so the list has the same capacity however many
    // entries the archive held. With a count of 0 the present list is kept and only Pmany3d
    // changes.
    int32_t* list = static_cast<int32_t*>(calloc(READ_PLIST_ROOM, 4));
    if (!list) return io.no_memory(), -1;
    if (!io.get_i32s(list, static_cast<size_t>(pmany))) {
      free(list);
      return -1;
    }
    free(Plist3d);
    Plist3d = list;
  }
  Pmany3d = pmany;

  for (int k = 0; k < Numparts; ++k)
    if (!restore_part_record(io, k)) return -1;
  for (int c = 0; c < MAXPART; ++c) {
    int k = cross[c];
    // An entry is -1 or names the slot whose part has that number: Part_cross[7] = 2 needs
    // Parts[2]->gui_part_num to be 7.
    if (k != -1 && (k < 0 || k >= Numparts || Parts[k]->gui_part_num != c)) {
      char detail[CX_ERR_MSG_LEN];
      snprintf(detail, sizeof detail, "Part_cross[%d] = %d names no restored part of that number", c, k);
      return refuse(io, detail);
    }
  }
  // Must precede the array blocks, because restoring a part's variables finds its slot through
  // this table.
  memcpy(Part_cross, cross, sizeof cross);
  for (int k = 0; k < Numparts; ++k)
    if (!restore_array_block(io, k, version)) return -1;

  int32_t navail = 0, flag = 0;
  if (!io.get_i32(&navail) || !io.get_i32(&flag)) return -1;
  // -1 is allowed and stands for no rows, as the row count is this value plus one.
  if (navail < -1) return refuse(io, "available part count below -1");
  if (flag != 0 && flag != 1) return refuse(io, "part-building-list flag");
  Numparts_available = navail;
  // The old tables are dropped and their pointers cleared before anything new is read, so a later
  // failure leaves empty tables instead of freed pointers.
  free(Pbuild);
  Pbuild = nullptr;
  free(Extpn_to_filepn);
  Extpn_to_filepn = nullptr;
  Largest_ext_part_number = -1;
  if (flag) {
    int32_t largest = 0;
    if (!io.get_i32(&largest)) return -1;
    if (largest < -1) return refuse(io, "largest part label below -1");
    int32_t* ext = nullptr;
    // The table is indexed by label from 0, so a largest label of 4 needs 5 entries and -1 needs
    // no table.
    if (largest >= 0 && !read_new_ints(io, static_cast<int64_t>(largest) + 1, &ext, "label table beyond the file"))
      return -1;
    Extpn_to_filepn = ext;
    Largest_ext_part_number = largest;
    int64_t rows = static_cast<int64_t>(navail) + 1;
    if (rows > 0) {
      // The size test uses the packed row length of the file, while the allocation uses the
      // struct, which may be laid out differently.
      if (!io.fits(rows, PBUILD_ROW_BYTES)) return refuse(io, "part-building rows beyond the file");
      Pbuild = static_cast<PBUILD*>(calloc(static_cast<size_t>(rows), sizeof(PBUILD)));
      if (!Pbuild) return io.no_memory(), -1;
      unsigned char row[PBUILD_ROW_BYTES];
      for (int64_t r = 0; r < rows; ++r) {
        if (!io.get_bytes(row, sizeof row)) return -1;
        pbuild_row_from_bytes(row, &Pbuild[r]);
      }
    }
  }
  int32_t lunodes = 0;
  if (!io.get_i32(&Number_bnodes) || !io.get_i32(&lunodes)) return -1;
  Number_lunodes = lunodes;
  return 1;
}

}  // namespace

// Mode 0 saves and mode 2 restores. Other modes return 1 without reading or writing, and a null
// file gives -1 in any mode.
int read_bkup(FILE* file, int mode) {
  if (!file) return -1;
  BkupIo io(file, SECTION);
  if (mode == 0) return save(io);
  if (mode == 2) return restore(io);
  return 1;
}
