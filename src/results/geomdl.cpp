/*
 * Answers a request for the geometry of many parts: first columns of status and counts, then the
 * coordinates of all answered parts, then their polygons in chunks. One walk over what a part
 * draws feeds interchangeable sinks that count the polygons, tally them per element or send them,
 * so a count and a stream come from the same rules. Anything that changes a part's rows (moving
 * collapsed hexa8 rows, building the border or feature lines) has to happen before counting,
 * because the counts go out ahead of the data. Where a link shares this machine's number format,
 * values are written as they lie in memory; otherwise the connection calls convert them.
 */
#include "results/geomdl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "derived/feature.h"
#include "elements/border.h"
#include "model/part.h"
#include "model/structured.h"
#include "query/read.h"
#include "results/degenhex.h"
#include "results/repmode.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"


namespace {

constexpr int BOX_CORNERS = 8;
constexpr int BOX_EDGES = 12;
// Pairs of 1-based box corners, numbered as gather_axis lays the corners out. Edge {1, 2} joins
// corners that differ in x alone, edge {4, 8} corners that differ in z alone; reordering the
// corner tables there would turn edges into diagonals.
constexpr int BOX_EDGE_NODES[BOX_EDGES][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                              {7, 8}, {8, 5}, {1, 5}, {4, 8}, {2, 6}, {3, 7}};

// Index of the first drawn polygon of each type in Offset.
struct FirstPolygon {
  // A running sum of Elecount: a type's entry is stored before its own polygons are added, so it
  // points at its first polygon. Types after End3D add nothing and share the final sum.
  int first[DEFINED_TYPES] = {0};
  constexpr FirstPolygon() {
    int p = 0;
    for (int t = 1; t < DEFINED_TYPES; ++t) {
      first[t] = p;
      if (t <= End3D) p += Elecount[t];
    }
  }
};
constexpr FirstPolygon FIRST_POLYGON;

// A link outside the table counts as foreign, which sends its values through the converting calls
// instead of indexing the table out of bounds.
bool native_ints(int link) { return link >= 0 && link < Sockt_cnt && Sockt_tbl[link].same_order; }
bool native_floats(int link) { return link >= 0 && link < Sockt_cnt && Sockt_tbl[link].same_float; }

bool has_part(int slot) { return slot >= 0 && slot < MAXPART1 && Parts[slot]; }

int rows_of(int32_t count, int32_t** rows) { return drawn_rows(count, rows); }
int nsided_count(const PART* p, const int32_t* row) { return nsided_row_count(p, row); }

// Visits the polygons a part draws in a drawn mode. Before each element (cell, n-sided row,
// box) the sink hears its share (polygons, references); then each polygon follows.
// True when the rows of a one-polygon type are drawn in their own node order and lie in one
// block, row after row, exactly as wide as the polygon (bar2, tria3 and quad4 rows as the part
// store lays them out): the stream is then the block itself.
bool contiguous_identity_rows(int t, int n, int32_t** rows) {
  // Both tests are needed: the first proves that no node is reordered, the second that no unused
  // column lies between rows. Rows of width 3 stored 3 apart pass; the same rows stored 4 apart
  // fail at e = 1 and are walked one at a time.
  const int width = Facemany[t];
  const int32_t* local = Order + Offset[FIRST_POLYGON.first[t]];
  for (int k = 0; k < width; ++k)
    if (local[k] != k) return false;
  for (int e = 1; e < n; ++e)
    if (rows[e] != rows[e - 1] + width) return false;
  return true;
}

// Returns false only when the sink asks to stop; no rows is a success. The sink is told
// Facemany[t] references before the polygons of a row arrive and may reserve exactly that, so the
// polygon lengths taken from Offset must add up to Facemany[t].
template <class Sink>
bool walk_rows(Sink& sink, int t, int n, int32_t** rows) {
  const int first = FIRST_POLYGON.first[t];
  const int npoly = Elecount[t];
  const int32_t* local = Order + Offset[first];
  // The n > 0 test protects rows[0]. A sink's run gets no element call beforehand, so it has to
  // find room for the rows itself.
  if (n > 0 && npoly == 1 && contiguous_identity_rows(t, n, rows)) return sink.run(rows[0], n, Facemany[t]);
  for (int e = 0; e < n; ++e) {
    if (!sink.element(npoly, Facemany[t])) return false;
    const int32_t* row = rows[e];
    if (npoly == 1) {
      sink.poly_through(row, local, Facemany[t]);
      continue;
    }
    for (int q = first; q < first + npoly; ++q) sink.poly_through(row, Order + Offset[q], Offset[q + 1] - Offset[q]);
  }
  return true;
}

// Cell types other than bar2, quad4 and hexa8 draw nothing, which is not an error. The node buffer
// is refilled for the next cell, so a sink must use or copy the nodes before it returns from a
// call.
template <class Sink>
bool walk_structured(Sink& sink, int slot, const PART* p) {
  const int ct = p->cell_type;
  if (ct != Bar02 && ct != Qua04 && ct != Hex08) return true;
  int nodes[MAX_CELL_NODES];
  int32_t* row[1] = {nodes};
  for (int c = 0; c < p->ncells; ++c) {
    if (structured_cell_nodes(slot, ct, c, nodes, 0) != 1) continue;
    // Only a sink that declares at() is told which cell comes next; for the others the call is not
    // compiled at all.
    if constexpr (requires { sink.at(ct, c); }) sink.at(ct, c);
    if (p->structure == 1 || !p->iblank || cell_state(p->iblank, c) == CELL_PLAIN) {
      if (!walk_rows(sink, ct, 1, row)) return false;
      continue;
    }
    int faces[MAX_DEGEN_FACES * MAX_DEGEN_FACE_NODES], counts[MAX_DEGEN_FACES];
    // The references are summed before the sink sees the first face, because element() has to know
    // the whole share. The send loop then steps by the face lengths: with counts 4, 3, 4 the faces
    // are taken from positions 0, 4 and 7.
    int nf = collapsed_cell_polygons(p, c, nodes, faces, counts), refs = 0;
    if (nf == 0) continue;
    for (int f = 0; f < nf; ++f) refs += counts[f];
    if (!sink.element(nf, refs)) return false;
    for (int f = 0, at = 0; f < nf; at += counts[f++]) sink.poly(faces + at, counts[f]);
  }
  return true;
}

// The order of the tests decides what is drawn: border, feature lines and box come before the
// part's own elements, and active n-sided rows replace both the structured cells and the rows by
// type. A representation that was not built draws nothing and still returns true.
template <class Sink>
bool walk_part(Sink& sink, int slot, int mode) {
  const PART* p = Parts[slot];
  switch (drawn_rep_mode(mode)) {
    case REP_BORDER:
      if (p->nbord_nodes <= 0) return true;
      for (int t = Bar02; t <= Qua08; ++t)
        if (!walk_rows(sink, t, rows_of(p->nbord[t], p->ele_con_border[t]), p->ele_con_border[t])) return false;
      return true;
    case REP_FEATURE:
      if (p->nfeat_nodes <= 0) return true;
      for (int t = Bar02; t <= Bar03; ++t)
        if (!walk_rows(sink, t, rows_of(p->nfeat[t], p->ele_con_feature[t]), p->ele_con_feature[t])) return false;
      return true;
    case REP_BOX:
      if (!sink.element(BOX_EDGES, 2 * BOX_EDGES)) return false;
      for (const auto& edge : BOX_EDGE_NODES) sink.poly(edge, 2);
      return true;
    default:
      break;
  }
  if (Do_nsided && p->nsided_on) {
    int n = rows_of(p->ne[Nsided], p->ele_con[Nsided]);
    for (int e = 0; e < n; ++e) {
      const int32_t* row = p->ele_con[Nsided][e];
      int c = nsided_count(p, row);
      if (c == 0) continue;
      if constexpr (requires { sink.at(Nsided, e); }) sink.at(Nsided, e);
      if (!sink.element(1, c)) return false;
      // Column 0 of an n-sided row holds its node count, so the nodes start at row + 1.
      sink.poly(row + 1, c);
    }
    return true;
  }
  if (p->structure == 0) {
    for (int t = Bar02; t <= End3D; ++t)
      if (!walk_rows(sink, t, rows_of(p->ne[t], p->ele_con[t]), p->ele_con[t])) return false;
    return true;
  }
  return walk_structured(sink, slot, p);
}

// Sums in 64 bits and never stops the walk, so the caller can compare the full totals with the int
// range afterwards.
struct CountSink {
  int64_t polys = 0, refs = 0;
  bool element(int, int64_t) { return true; }
  void poly_through(const int32_t*, const int32_t*, int n) {
    ++polys;
    refs += n;
  }
  void poly(const int*, int n) {
    ++polys;
    refs += n;
  }
  bool run(const int32_t*, int n, int width) {
    polys += n;
    refs += static_cast<int64_t>(n) * width;
    return true;
  }
};

// Builds chunks and sends each one when the next element would overfill it. The references
// are written straight into the send buffer behind room for the chunk's head (k, the starts
// array, the reference count), so a link of this machine's byte order takes a chunk in one
// send as it stands; any other link gets each value converted by the connection calls. Only an
// n-sided row longer than a chunk widens the buffer, for the chunk of its own.
class ChunkSender {
 public:
  explicit ChunkSender(int link)
      : link_(link),
        native_(native_ints(link)),
        starts_(CHUNK_MAX_POLYS),
        buf_(static_cast<size_t>(REFS_AT + CHUNK_MAX_REFS)) {}
  // Must be called before the polygons of an element, since poly and poly_through write without
  // checking for room. The flush comes first because it resets nrefs_, from which the needed
  // buffer size is worked out. An empty chunk is not flushed, so an oversized element goes into a
  // chunk of its own. Only buf_ grows here: starts_ stays at CHUNK_MAX_POLYS, which one element
  // may not exceed.
  bool element(int polys, int64_t refs) {
    if (npolys_ > 0 && (npolys_ + polys > CHUNK_MAX_POLYS || nrefs_ + refs > CHUNK_MAX_REFS)) flush();
    if (REFS_AT + nrefs_ + refs > static_cast<int64_t>(buf_.size())) buf_.resize(static_cast<size_t>(REFS_AT + nrefs_ + refs));
    return ok_;
  }
  void poly_through(const int32_t* row, const int32_t* local, int n) {
    // Starts count from the beginning of the part, not of the chunk, because a flush leaves
    // offset_ alone. Two triangles start at 0 and 3; if a flush follows, the next chunk's first
    // start is 6.
    starts_[static_cast<size_t>(npolys_++)] = static_cast<int32_t>(offset_);
    offset_ += n;
    int32_t* out = buf_.data() + REFS_AT + nrefs_;
    for (int k = 0; k < n; ++k) out[k] = row[local[k]];
    nrefs_ += n;
  }
  void poly(const int* nodes, int n) {
    starts_[static_cast<size_t>(npolys_++)] = static_cast<int32_t>(offset_);
    offset_ += n;
    std::copy(nodes, nodes + n, buf_.data() + REFS_AT + nrefs_);
    nrefs_ += n;
  }
  // n one-polygon elements of `width` references whose rows lie back to back from `block`.
  bool run(const int32_t* block, int n, int width) {
    for (int e = 0; e < n && ok_;) {
      // The tighter of the two limits decides: with room left for 10 polygons and 35 references,
      // rows of width 4 give min(10, 8) = 8. After an oversized n-sided row the reference room is
      // negative, which also leads to the flush.
      int64_t fit = std::min<int64_t>(CHUNK_MAX_POLYS - npolys_, (CHUNK_MAX_REFS - nrefs_) / width);
      if (fit <= 0) {  // the chunk is full (an empty one always takes a row of these types)
        flush();
        continue;
      }
      int m = static_cast<int>(std::min<int64_t>(fit, n - e));
      for (int k = 0; k < m; ++k)
        starts_[static_cast<size_t>(npolys_ + k)] = static_cast<int32_t>(offset_ + static_cast<int64_t>(k) * width);
      std::copy(block + static_cast<int64_t>(e) * width, block + static_cast<int64_t>(e + m) * width,
                buf_.data() + REFS_AT + nrefs_);
      npolys_ += m;
      nrefs_ += static_cast<int64_t>(m) * width;
      offset_ += static_cast<int64_t>(m) * width;
      e += m;
    }
    return ok_;
  }
  // A stream ends with a chunk count of 0. On a native link it travels with the last chunk; when
  // no polygon is waiting, the 0 is sent alone, so an empty part still yields a complete stream.
  bool finish() {
    if (native_ && npolys_ > 0) {
      flush(true);
      return ok_;
    }
    flush();
    if (ok_ && ccsint(link_, 0) != 0) ok_ = false;
    return ok_;
  }

 private:
  static constexpr int64_t REFS_AT = 3 + CHUNK_MAX_POLYS;  // head room before the references
  // With `last`, the stream's closing 0 goes in the same write.
  void flush(bool last = false) {
    // After a failed send nothing more is written, and the failure stays in ok_ for the walk and
    // finish() to see.
    if (npolys_ == 0 || !ok_) return;
    // Growing the buffer may move it, so this has to come before the refs pointer is taken.
    if (last && REFS_AT + nrefs_ + 1 > static_cast<int64_t>(buf_.size())) buf_.resize(static_cast<size_t>(REFS_AT + nrefs_ + 1));
    int32_t* refs = buf_.data() + REFS_AT;
    if (native_) {
      // The head is placed backwards from the references so that the message has no gap, however
      // few polygons there are. With 2 polygons and 6 references it starts at refs - 5: the chunk
      // count, the length of the starts array, two starts, then the reference count at refs[-1].
      // That makes 11 values or 44 bytes, 48 with the closing 0.
      int32_t* head = refs - 3 - npolys_;
      head[0] = npolys_;
      head[1] = npolys_;
      std::copy(starts_.begin(), starts_.begin() + npolys_, head + 2);
      refs[-1] = static_cast<int32_t>(nrefs_);
      if (last) refs[nrefs_] = 0;
      if (SendData(link_, head, (3 + npolys_ + nrefs_ + (last ? 1 : 0)) * 4) != 0) ok_ = false;
    } else if (ccsint(link_, npolys_) != 0 || ccsinn(link_, starts_.data(), npolys_) != 0 ||
               ccsinn(link_, refs, static_cast<int>(nrefs_)) != 0) {
      ok_ = false;
    }
    npolys_ = 0;
    nrefs_ = 0;
  }
  int link_;
  bool native_;
  bool ok_ = true;
  int64_t offset_ = 0;  // position of the next reference in the part's whole sequence
  int npolys_ = 0;
  int64_t nrefs_ = 0;
  std::vector<int32_t> starts_;
  std::vector<int32_t> buf_;
};

}  // namespace

// Gives 0 when the array the nodes would come from is absent, and part_load_many then sends
// neither coordinates nor polygons for the part. A box has its eight corners whatever the part
// holds.
int64_t part_mode_nodes(const PART* p, int drawn) {
  switch (drawn) {
    case REP_BORDER: return p->border_map && p->nbord_nodes > 0 ? p->nbord_nodes : 0;
    case REP_FEATURE: return p->feature_map && p->nfeat_nodes > 0 ? p->nfeat_nodes : 0;
    case REP_BOX: return BOX_CORNERS;
    default: return p->coords && p->nnode > 0 ? p->nnode : 0;
  }
}

namespace {

// Tells the representations whose coordinates are first collected in the scratch array from those
// sent straight out of the part's own arrays.
bool gathers(int drawn) { return drawn == REP_BORDER || drawn == REP_FEATURE || drawn == REP_BOX; }

// One axis of a gathered representation into `out`.
void gather_axis(const PART* p, int drawn, int axis, const float box[3][2], float* out) {
  if (drawn == REP_BOX) {
    // Each entry picks the first or second extent of its axis. Corner 1 is therefore (box[0][0],
    // box[1][1], box[2][1]), and corner 2 differs from it only in x.
    static const int XSEL[BOX_CORNERS] = {0, 1, 1, 0, 0, 1, 1, 0};
    static const int YSEL[BOX_CORNERS] = {1, 1, 0, 0, 1, 1, 0, 0};
    static const int ZSEL[BOX_CORNERS] = {1, 1, 1, 1, 0, 0, 0, 0};
    const int* sel = axis == 0 ? XSEL : axis == 1 ? YSEL : ZSEL;
    for (int k = 0; k < BOX_CORNERS; ++k) out[k] = box[axis][sel[k]];
    return;
  }
  const int32_t* map = drawn == REP_BORDER ? p->border_map : p->feature_map;
  const int n = drawn == REP_BORDER ? p->nbord_nodes : p->nfeat_nodes;
  const float* c = p->coords[axis];
  // Map entries, node numbers and coordinates all count from 1, while the output counts from 0. A
  // node outside the part gives 0.0 instead of being skipped, so the number of values still equals
  // the count already announced.
  for (int k = 1; k <= n; ++k) {
    int node = map[k];
    out[k - 1] = node >= 1 && node <= p->nnode ? c[node] : 0.0f;
  }
}

// Reads an int or float array (its count, then the values one by one, so that any count is
// consumed whole), keeping the first `keep` values.
template <class T>
bool read_array(int link, std::vector<T>& out, size_t keep) {
  int count = 0;
  if (ccrint(link, 1, &count) != 0) return false;
  for (int k = 0; k < count; ++k) {
    T v{};
    int rc;
    if constexpr (std::is_same_v<T, float>)
      rc = ccrflt(link, 1, &v);
    else
      rc = ccrint(link, 1, &v);
    if (rc != 0) return false;
    if (out.size() < keep) out.push_back(v);
  }
  return true;
}

}  // namespace

// On a native link the count shares the first write with up to PIECE values, and the rest goes out
// directly from the caller's array. For 600000 floats the writes carry 262144, 262144 and 75712
// values.
bool send_floats(int link, const float* values, int n) {
  constexpr int PIECE = 1 << 18;  // floats per write
  if (!native_floats(link) || n <= 0) return ccsfln(link, values, n) == 0;
  int head = std::min(PIECE, n);
  std::vector<float> first(static_cast<size_t>(head) + 1);
  int32_t count = n;
  // The count is copied as raw bytes; assigning it to the float slot would convert it and change
  // its bit pattern.
  memcpy(first.data(), &count, 4);
  std::copy(values, values + head, first.data() + 1);
  if (SendData(link, first.data(), (static_cast<int64_t>(head) + 1) * 4) != 0) return false;
  for (int done = head; done < n; done += PIECE)
    if (SendData(link, values + done, static_cast<int64_t>(std::min(PIECE, n - done)) * 4) != 0) return false;
  return true;
}

namespace {

}  // namespace

bool recv_int_list(int link, std::vector<int>& out, size_t keep) { return read_array(link, out, keep); }

namespace {

// The defaults describe a missing part with zero counts, so leaving the preparation loop early at
// any step gives a valid answer.
struct PartReply {
  int slot = -1;  // -1: answered missing
  int mode = 0;
  GEOM_COUNTS counts;
  int structured = 0;
};

}  // namespace

// Limits the stored count to what the row can hold, since column 0 is taken by the count itself:
// with a width of 6, a stored 9 gives 5. A negative count gives 0, and the walk skips such a row.
int nsided_row_count(const PART* p, const int32_t* row) {
  int width = p->ele_con_cols[Nsided] > 0 ? p->ele_con_cols[Nsided] : Conmany[Nsided];
  int c = row[0];
  if (c > width - 1) c = width - 1;
  return c > 0 ? c : 0;
}

// Writes the polygons of a partly blanked cell to nodes, back to back, with their lengths in
// counts, and returns how many there are. For a hexa8, nodes needs room for MAX_DEGEN_FACES *
// MAX_DEGEN_FACE_NODES entries, because the faces are first built in slots of full width.
int collapsed_cell_polygons(const PART* p, int cell, const int* cell_nodes, int* nodes, int* counts) {
  const int out = p->iblank_sel == 0 ? 1 : 0;
  DEGEN_CODE d = cell_degen_code(p->iblank, cell);
  if (p->cell_type == Qua04) {
    int n = get_degen_quad_nodes(cell_nodes, d, out, nodes);
    if (n <= 0 || n > MAX_DEGEN_FACE_NODES) return 0;
    counts[0] = n;
    return 1;
  }
  if (p->cell_type != Hex08) return 0;
  int nf = get_number_degen_faces(d, out), kept = 0;
  if (nf > MAX_DEGEN_FACES) nf = MAX_DEGEN_FACES;
  for (int f = 0; f < nf; ++f) {
    // The slot follows kept, not f, so the next face overwrites a rejected one. Closing up moves
    // data only towards the front: after a first face of 3 nodes, the second moves from
    // MAX_DEGEN_FACE_NODES to 3.
    int* face = nodes + kept * MAX_DEGEN_FACE_NODES;
    int n = get_degen_face_nodes(f, cell_nodes, d, out, face);
    if (n <= 0 || n > MAX_DEGEN_FACE_NODES) continue;
    counts[kept++] = n;
  }
  // Close up the kept faces so that they lie back to back.
  for (int f = 0, at = 0; f < kept; at += counts[f++])
    if (at != f * MAX_DEGEN_FACE_NODES) std::copy(nodes + f * MAX_DEGEN_FACE_NODES, nodes + f * MAX_DEGEN_FACE_NODES + counts[f], nodes + at);
  return kept;
}

// Without nodes the polygon counts stay 0 as well, even if the part has rows.
GEOM_COUNTS part_geom_counts(int slot, int mode) {
  GEOM_COUNTS c;
  if (!has_part(slot)) return c;
  const PART* p = Parts[slot];
  const int drawn = drawn_rep_mode(mode);
  c.nodes = part_mode_nodes(p, drawn);
  if (c.nodes == 0) return c;
  // Where elements are plain rows of a type, multiplying replaces the walk: for a type with 6
  // polygons and 24 references, 10 rows add 60 and 240. N-sided rows and blanked cells vary in
  // size and have to be walked. A new case in walk_part needs its counterpart here, or the
  // announced counts and the stream will differ.
  bool by_table = drawn == REP_BORDER || drawn == REP_FEATURE ||
                  (drawn == REP_FULL && p->structure == 0 && !(Do_nsided && p->nsided_on));
  if (by_table) {
    int first = Bar02, last = drawn == REP_BORDER ? Qua08 : drawn == REP_FEATURE ? Bar03 : End3D;
    for (int t = first; t <= last; ++t) {
      int n = drawn == REP_BORDER    ? rows_of(p->nbord[t], p->ele_con_border[t])
              : drawn == REP_FEATURE ? rows_of(p->nfeat[t], p->ele_con_feature[t])
                                     : rows_of(p->ne[t], p->ele_con[t]);
      c.polys += static_cast<int64_t>(n) * Elecount[t];
      c.refs += static_cast<int64_t>(n) * Facemany[t];
    }
    return c;
  }
  CountSink sink;
  walk_part(sink, slot, mode);
  c.polys = sink.polys;
  c.refs = sink.refs;
  return c;
}

namespace {

// Tells the visitor each element that draws polygons, with the number it draws.
struct ElementTally {
  // An element is reported when the next one begins, because its polygon total is known only then.
  // A cell drawn as three collapsed faces gives one visit with polys 3; an element without
  // polygons gives none. The caller must flush once after the walk or the last element is lost.
  void (*visit)(void*, int, int, int);
  void* ctx;
  int type = -1, index = -1, polys = 0;
  void at(int t, int e) {
    flush();
    type = t;
    index = e;
  }
  void flush() {
    if (polys > 0) visit(ctx, type, index, polys);
    polys = 0;
  }
  bool element(int, int64_t) { return true; }
  void poly_through(const int32_t*, const int32_t*, int) { ++polys; }
  void poly(const int*, int) { ++polys; }
  bool run(const int32_t*, int n, int) {
    polys += n;
    return true;
  }
};

}  // namespace

void for_each_drawn_cell(int slot, void (*visit)(void* ctx, int type, int index, int polys), void* ctx) {
  if (!has_part(slot)) return;
  const PART* p = Parts[slot];
  // Rows walked by type never announce themselves through at(), so an unstructured part without
  // active n-sided rows has no element to report.
  if (!(Do_nsided && p->nsided_on) && p->structure == 0) return;
  ElementTally tally{visit, ctx};
  walk_part(tally, slot, REP_FULL);
  tally.flush();
}

// Returns 1 with the three counts, or -1 with all of them 0 when the part is missing or a count
// does not fit an int.
int count_part_geom_entities(int slot, int mode, int* nrefs, int* npolys, int* nnodes) {
  *nrefs = *npolys = *nnodes = 0;
  if (!has_part(slot)) return -1;
  GEOM_COUNTS c = part_geom_counts(slot, mode);
  if (c.refs > INT32_MAX || c.polys > INT32_MAX || c.nodes > INT32_MAX) {
    CX_FAIL(CXE_MAXDIM, "count_part_geom_entities", "Part counts pass the int range");
    return -1;
  }
  *nrefs = static_cast<int>(c.refs);
  *npolys = static_cast<int>(c.polys);
  *nnodes = static_cast<int>(c.nodes);
  return 1;
}

// A missing part is answered with the closing 0 alone, so the reader still finds the end of the
// stream. The result of the walk can be ignored because the sender remembers a failed send.
int send_part_polygons(int link, int slot, int mode) {
  if (!has_part(slot)) return ccsint(link, 0);
  ChunkSender sender(link);
  walk_part(sender, slot, mode);
  return sender.finish() ? 0 : -1;
}

int part_load_many() {
  const int link = Isockt;
  int n = 0;
  if (ccrint(link, 1, &n) != 0) return -1;
  const bool in_range = n >= 0 && n <= LOADP_MAX_PARTS;
  const size_t keep = in_range ? static_cast<size_t>(n) : 0;
  std::vector<int> numbers, modes, vars;
  std::vector<float> factors, angles;
  // Out of range, only the modes are kept: they are echoed for every part answered missing.
  if (!read_array(link, numbers, keep) || !read_array(link, modes, in_range ? keep : SIZE_MAX) ||
      !read_array(link, vars, keep) || !read_array(link, factors, keep) ||
      !read_array(link, angles, keep))
    return -1;
  // Out of range, the answer has as many entries as modes were received, whatever n said; all of
  // them are marked missing.
  const int m = in_range ? n : static_cast<int>(modes.size());
  if (!in_range) {
    snprintf(Cx_err_msg, sizeof Cx_err_msg, "loadp_many: %d parts asked for, at most %d", n, LOADP_MAX_PARTS);
    CX_FAIL(CXE_MAXDIM, "part_load_many", Cx_err_msg);
  }
  // Arrays shorter than n are filled up so that the loop can index them all: with n = 3 and two
  // numbers sent, the third part becomes -1. The other defaults are mode 0, variable -1, and
  // factor and angle 0.
  numbers.resize(in_range ? keep : 0, -1);
  modes.resize(static_cast<size_t>(m), 0);
  vars.resize(numbers.size(), -1);
  factors.resize(numbers.size(), 0.0f);
  angles.resize(numbers.size(), 0.0f);

  std::vector<PartReply> reply(static_cast<size_t>(m));
  int64_t gather_max = 0;
  for (int i = 0; i < m; ++i) {
    PartReply& r = reply[static_cast<size_t>(i)];
    r.mode = modes[static_cast<size_t>(i)];
    if (!in_range) continue;
    int client = numbers[static_cast<size_t>(i)];
    int slot = valid_part_number(client) ? find_part(client) : -1;
    if (!has_part(slot)) continue;
    // Has to run before the border, the feature lines and the counts, as it moves rows between
    // types and drops what was built from the old ones. Its result can be ignored: when an
    // allocation fails the part is unchanged and its rows are sent as hexa8.
    if (Do_degen_check) convert_degen_hex8_elements(slot);
    PART* p = Parts[slot];
    int mode = resolve_part_rep_mode(slot, r.mode);
    int drawn = drawn_rep_mode(mode);
    if (drawn == REP_BORDER && p->nbord_nodes == 0) create_border(slot);
    // Feature lines already present are kept, so a different angle or variable in the request has
    // no effect until they are dropped.
    if (drawn == REP_FEATURE && p->nfeat_nodes == 0) {
      int var = vars[static_cast<size_t>(i)];
      create_feature(slot, angles[static_cast<size_t>(i)], var, var == -1 ? 0.0f : factors[static_cast<size_t>(i)]);
    }
    GEOM_COUNTS c = part_geom_counts(slot, mode);
    if (c.refs > INT32_MAX || c.polys > INT32_MAX || c.nodes > INT32_MAX) {
      snprintf(Cx_err_msg, sizeof Cx_err_msg, "loadp_many: part %d sends more than the int range holds", client);
      CX_FAIL(CXE_MAXDIM, "part_load_many", Cx_err_msg);
      continue;
    }
    // The slot is set only after the range check; a part that fails it stays at -1 and is answered
    // missing with the mode it was asked in.
    r.slot = slot;
    r.mode = mode;
    r.counts = c;
    r.structured = p->structure != 0 ? 1 : 0;
    if (gathers(drawn) && c.nodes > gather_max) gather_max = c.nodes;
  }
  // One scratch axis serves every gathered part; when it cannot be had those parts go missing,
  // so the client waits for nothing that cannot come.
  if (gather_max > 0 && temp_alloc(T_SCAL, static_cast<int>(gather_max), 0, 1) != 1) {
    printf("E> Error allocating T_SCAL for part node downloading\n");
    fflush(stdout);
    for (int i = 0; i < m; ++i) {
      PartReply& r = reply[static_cast<size_t>(i)];
      // The whole reply is reset, counts included, before the columns go out, so the later loops
      // skip the part and no data follows for it.
      if (r.slot >= 0 && gathers(drawn_rep_mode(r.mode))) r = PartReply{-1, modes[static_cast<size_t>(i)], {}, 0};
    }
  }

  // The six arrays; on a link of this machine's byte order gathered into one write.
  const bool native = native_ints(link);
  std::vector<int> column(static_cast<size_t>(m)), gathered;
  // Each column is its length followed by its values. On a native link the columns are only
  // collected here and leave in the single write below; for two parts that is 6 * 3 = 18 ints.
  auto send_column = [&](auto value) {
    for (int i = 0; i < m; ++i) column[static_cast<size_t>(i)] = value(reply[static_cast<size_t>(i)]);
    if (!native) return ccsinn(link, column.data(), m) == 0;
    gathered.push_back(m);
    gathered.insert(gathered.end(), column.begin(), column.end());
    return true;
  };
  if (!send_column([](const PartReply& r) { return r.slot < 0 ? 1 : 0; }) ||
      !send_column([](const PartReply& r) { return r.mode; }) ||
      !send_column([](const PartReply& r) { return static_cast<int>(r.counts.nodes); }) ||
      !send_column([](const PartReply& r) { return static_cast<int>(r.counts.polys); }) ||
      !send_column([](const PartReply& r) { return static_cast<int>(r.counts.refs); }) ||
      !send_column([](const PartReply& r) { return r.structured; }))
    return -1;
  if (native && SendData(link, gathered.data(), static_cast<int64_t>(gathered.size()) * 4) != 0) return -1;

  for (const PartReply& r : reply) {
    // Has to match the skip in the polygon loop below: data follows only for parts whose columns
    // announced nodes.
    if (r.slot < 0 || r.counts.nodes <= 0) continue;
    const PART* p = Parts[r.slot];
    const int drawn = drawn_rep_mode(r.mode);
    const int nodes = static_cast<int>(r.counts.nodes);
    float box[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    if (drawn == REP_BOX) part_coord_extents(r.slot, &box[0][0], &box[0][1], &box[1][0], &box[1][1], &box[2][0], &box[2][1]);
    for (int axis = 0; axis < 3; ++axis) {
      // Entry 0 of a coordinate array is not a node, so the values start at + 1.
      const float* values = p->coords ? p->coords[axis] + 1 : nullptr;
      if (gathers(drawn)) {
        // One scratch array serves all three axes, so each axis must be sent before the next one
        // is gathered over it.
        gather_axis(p, drawn, axis, box, TA.scal.p);
        values = TA.scal.p;
      }
      if (!send_floats(link, values, nodes)) return -1;
    }
  }
  // A second loop, because the polygons of the first part come only after the coordinates of the
  // last. A failed send ends the command at once with -1.
  for (const PartReply& r : reply) {
    if (r.slot < 0 || r.counts.nodes <= 0) continue;
    if (send_part_polygons(link, r.slot, r.mode) != 0) return -1;
  }
  return 0;
}
