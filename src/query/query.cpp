/*
 * Answers client questions about the loaded dataset over the link Isockt: a dataset summary, a
 * part summary, coordinates, the smallest cell size and variable values at a location. The request
 * handlers read their arguments first, map the client's part number to a slot with part_slot, then
 * send the reply; they return -1 when a needed read fails and 0 once they have answered. The value
 * gatherers fill one column per variable: ask clears the column and finds the storage, then
 * copy_entry or interpolate writes the rows. The point worker locates a point, keeps the result in
 * Last_query_hit for the next call to start from, and turns the hit into numbers in
 * query_hit_values. A walk can also be run in steps, with query_walk_begin first and
 * query_walk_step until it reports the end.
 */
#include "query/query.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "elements/varvalues.h"
#include "elements/walk.h"
#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "readers/estetread.h"
#include "readers/n3sread.h"
#include "reading/casefile.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "results/labels.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/fileutil.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr int FORMAT_PLOT3D = 1;
constexpr int FORMAT_N3S = 3;
constexpr int FORMAT_ESTET = 4;
constexpr int FORMAT_CASE = 10;
constexpr int FORMAT_PLUGIN = 11;
constexpr int SWEEP_PART_KIND = 10;
constexpr int SIZE_HALF_BITS = 16;
constexpr int MAX_ELEMENT_NODES = 20;   // hexa20, the most nodes of a fixed-size type

// A fixed-length field sent from a zero-padded copy, so a shorter source is never read past.
void send_field(const char* text, int len) {
  // len must not exceed the size of this buffer, because len bytes are sent from it whatever the
  // length of the text.
  char buf[DSINFO_NAME_LEN + 1] = {};
  size_t n = strnlen(text, static_cast<size_t>(len));
  memcpy(buf, text, n);
  ccsstr(Isockt, buf, len);
}

const char* base_name(const char* path) {
  // The result points into path and lives as long as it does. "data/run.geo" gives "run.geo", a
  // path without a slash comes back whole, and one that ends in a slash gives an empty string.
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A description line as sent: the text before its first newline, at most 79 characters, zero
// padded; an empty line or one that begins with a newline is sent whole (as far as it fits).
void desc_line_field(char out[DSINFO_LINE_LEN], const char* src) {
  memset(out, 0, DSINFO_LINE_LEN);
  size_t n = strnlen(src, QFILE_DESC_LEN);
  // Without the test of the first character, a text that begins with a newline would be cut to
  // length 0 and lost.
  if (n > 0 && src[0] != '\n') {
    const char* nl = static_cast<const char*>(memchr(src, '\n', n));
    if (nl) n = static_cast<size_t>(nl - src);
  }
  if (n > DSINFO_LINE_KEEP) n = DSINFO_LINE_KEEP;
  memcpy(out, src, n);
}

// Copies up to `count` lines into a data-file record's line slots (as many as it holds).
int set_record_lines(QFILES* q, const char (*lines)[GEN_DESC_LEN], int count) {
  if (!q->desc || !lines) return 0;
  // The smaller of the two counts wins: 2 lines offered to a record with 1 slot copy 1 line. A
  // negative count copies nothing and is returned as 0.
  int n = count < q->num_desc ? count : q->num_desc;
  // The precision bounds the read of a source row even if the row has no terminator, and the size
  // argument bounds the write to the slot.
  for (int l = 0; l < n; ++l) snprintf(q->desc[l], QFILE_DESC_LEN, "%.*s", GEN_DESC_LEN - 1, lines[l]);
  return n < 0 ? 0 : n;
}

void refresh_size_date(QFILES* q) {
  int size = 0;
  char date[FILE_DATE_LEN] = {};
  // A file that cannot be examined keeps what its record holds.
  if (get_file_size_date(q->path, &size, date) == 1) {
    q->size = size;
    snprintf(q->date, sizeof q->date, "%s", date);
  }
}

// The readers' completions of the file records before they are reported.
void complete_file_records() {
  // Six limits of exactly zero are taken as extents that have not been worked out yet. This has to
  // run before gather_dataset_info copies the limits into its reply.
  if (All_Local && EXmin == 0.0f && EXmax == 0.0f && EYmin == 0.0f && EYmax == 0.0f && EZmin == 0.0f &&
      EZmax == 0.0f)
    al_get_extents();
  if (Data_format == FORMAT_ESTET && Num_q_files > 0) {
    // The record takes the first two lines of the geometry description (as many as it has slots).
    int n = set_record_lines(&Q_files[0], Gen_desc, 2);
    // The line count becomes the number of lines copied, so the reply does not announce slots that
    // were not filled here.
    if (Q_files[0].desc) Q_files[0].num_desc = n;
    refresh_size_date(&Q_files[0]);
  }
  if (Data_format == FORMAT_N3S) {
    if (Num_q_files > 0) {
      // Here num_desc keeps its value, unlike in the ESTET branch, so slots past the copied lines
      // are reported with the text they already hold.
      set_record_lines(&Q_files[0], Gen_desc, Num_desc_lines);
      refresh_size_date(&Q_files[0]);
    }
    if (Num_q_files > 1) {
      set_record_lines(&Q_files[1], Res_desc, Num_res_desc_lines);
      refresh_size_date(&Q_files[1]);
    }
  }
}

// The reply has four counts whatever the format; the format decides what they mean, and those it
// does not use stay 0. For N3S with Nump2 = 100 and Nump1 = 30 they are 100, 30, 70, 0.
void dataset_node_counts(int out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  switch (Data_format) {
    case FORMAT_N3S:
      out[0] = Nump2;
      out[1] = Nump1;
      out[2] = Nump2 - Nump1;
      break;
    case FORMAT_ESTET:
      out[0] = Dsize;
      for (int d = 0; d < 3; ++d) out[1 + d] = Im[d];
      break;
    case FORMAT_CASE:
      out[0] = Number_unodes + Number_bnodes + (All_Local ? Number_lunodes : 0);
      break;
    case FORMAT_PLOT3D:
      out[0] = Number_bnodes;
      break;
    case FORMAT_PLUGIN:
      out[0] = Number_unodes + Number_bnodes;
      break;
    default:
      out[0] = Number_unodes;
  }
}

// The leading 1 tells the client that three floats follow; the failure replies send a negative
// number there and no floats.
void send_xyz(const float xyz[3]) {
  ccsint(Isockt, 1);
  ccsfln(Isockt, xyz, 3);
}

// 1 and the coordinates of a node, or -1 when there is none.
void send_node_xyz(int slot, int node) {
  // Nodes are numbered from 1, so callers can pass -1 for "not found" and let the range test below
  // produce the failure reply.
  const PART* p = slot >= 0 ? Parts[slot] : nullptr;
  if (!p || node < 1 || node > p->nnode || !p->coords) {
    ccsint(Isockt, -1);
    return;
  }
  const float xyz[3] = {p->coords[0][node], p->coords[1][node], p->coords[2][node]};
  send_xyz(xyz);
}

// The box starts at node 1 and grows over the rest, so lo never exceeds hi and one value cannot
// move both limits. A part without nodes or coordinates gives zeros.
void node_extents(const PART* p, float lo[3], float hi[3]) {
  for (int d = 0; d < 3; ++d) lo[d] = hi[d] = 0.0f;
  if (p->nnode < 1 || !p->coords) return;
  for (int d = 0; d < 3; ++d) lo[d] = hi[d] = p->coords[d][1];
  for (int n = 2; n <= p->nnode; ++n)
    for (int d = 0; d < 3; ++d) {
      float v = p->coords[d][n];
      if (v < lo[d]) lo[d] = v;
      else if (v > hi[d]) hi[d] = v;
    }
}

// Sends the number of types, then all type numbers, then all counts in the same order; with no
// types only the 0 goes out.
void send_part_types(int slot, const PART* p) {
  int types[DEFINED_TYPES], counts[DEFINED_TYPES], n = 0;
  if (p->structure != 0) {
    int type = 0, ncells = 0, nshown = 0;
    // A structured part has a single cell type, and the count reported is nshown, not ncells.
    structured_cell_info(slot, &type, &ncells, &nshown, 1, 0);
    types[n] = type;
    counts[n++] = nshown;
  } else {
    // Empty types are left out. The two arrays hold DEFINED_TYPES entries, so Nsided must not be
    // larger than that.
    for (int t = 0; t < Nsided; ++t)
      if (p->ne[t] > 0) {
        types[n] = t;
        counts[n++] = p->ne[t];
      }
  }
  ccsint(Isockt, n);
  if (n > 0) {
    ccsinn(Isockt, types, n);
    ccsinn(Isockt, counts, n);
  }
}

}  // namespace

// Part_cross is indexed only after the number has passed valid_part_number. The entry is then
// checked against Numparts and for a live part, so a result other than -1 can be used on Parts
// directly.
int part_slot(int client) {
  if (!valid_part_number(client)) return -1;
  int slot = Part_cross[client];
  return slot >= 0 && slot < Numparts && Parts[slot] ? slot : -1;
}

// p is the position of the highest wanted bit, counted from 0 at the low end, and n is the number
// of bits. For 0x00012345, p = 31 and n = 16 shift by 16 and give 1, while p = 15 and n = 16 shift
// by 0 and give 0x2345.
uint32_t extract_bits(uint32_t value, int p, int n) {
  if (n <= 0) return 0;
  // A width of 32 or more needs its own mask, because shifting a 32-bit value by 32 is undefined
  // in C++.
  uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
  int shift = p + 1 - n;
  return shift <= 0 ? value & mask : (value >> shift) & mask;
}

int gather_dataset_info() {
  // The records and extents must be completed before the first send, since the reply is written
  // straight from them.
  complete_file_records();
  const float ext[6] = {EXmin, EXmax, EYmin, EYmax, EZmin, EZmax};
  for (float e : ext) ccsflt(Isockt, e);
  ccsint(Isockt, Data_format == FORMAT_ESTET ? Coors : 1);
  int counts[4];
  dataset_node_counts(counts);
  for (int c : counts) ccsint(Isockt, c);
  ccsint(Isockt, Tot_num_elements);
  // This number goes out ahead of the name and count pairs and is not counted here, so it has to
  // equal the number of rows with a positive count for the stream to stay in step.
  ccsint(Isockt, Num_elem_types);
  for (int k = 0; k < ELEM_DESC_ROWS; ++k) {
    if (Num_of_type[k] <= 0) continue;
    send_field(Elem_desc[k], DSINFO_KIND_LEN);
    ccsint(Isockt, Num_of_type[k]);
  }
  int nfiles = Q_files ? Num_q_files : 0;
  ccsint(Isockt, nfiles);
  for (int f = 0; f < nfiles; ++f) {
    const QFILES& q = Q_files[f];
    // At most 254 bytes of the name, then zeros: the field always ends in a NUL.
    char name[DSINFO_NAME_LEN] = {};
    const char* base = base_name(q.path);
    memcpy(name, base, strnlen(base, DSINFO_NAME_LEN - 1));
    ccsstr(Isockt, name, DSINFO_NAME_LEN);
    // A negative size is reported as 0.
    uint32_t size = q.size > 0 ? static_cast<uint32_t>(q.size) : 0u;
    ccsint(Isockt, 2);
    // The size travels as its high half and then its low half: 70000 is sent as 1 and 4464, since
    // 1 * 65536 + 4464 = 70000.
    ccsint(Isockt, static_cast<int>(extract_bits(size, 31, SIZE_HALF_BITS)));
    ccsint(Isockt, static_cast<int>(extract_bits(size, 15, SIZE_HALF_BITS)));
    send_field(q.date, DSINFO_DATE_LEN);
    // A record without line storage, or with a negative count, announces 0 lines, so the number
    // sent matches the loop below.
    int nl = q.desc ? q.num_desc : 0;
    if (nl < 0) nl = 0;
    ccsint(Isockt, nl);
    for (int l = 0; l < nl; ++l) {
      char line[DSINFO_LINE_LEN];
      desc_line_field(line, q.desc[l]);
      ccsstr(Isockt, line, DSINFO_LINE_LEN);
    }
  }
  return 0;
}

int seekpart_info() {
  int client = -1, time_changed = 0;
  if (ccrint(Isockt, 1, &client) < 0 || ccrint(Isockt, 1, &time_changed) < 0) return -1;
  // The part is looked up before the update, as the client named it.
  int slot = part_slot(client);
  // A failed update is reported but does not end the request; the client still gets an answer for
  // the part as it stands.
  if (time_changed && update_results() != 0)
    CX_ERROR("seekpart_info", "updating results of changed time from client");
  // The part is fetched again from its slot after the update, and the slot is checked against
  // Numparts once more, so no pointer from before the update is used.
  const PART* p = slot >= 0 && slot < Numparts ? Parts[slot] : nullptr;
  if (!p) {
    ccsint(Isockt, 0);
    return 0;
  }
  ccsint(Isockt, 1);
  ccsint(Isockt, p->part_kind);
  ccsint(Isockt, p->structure);
  ccsint(Isockt, p->nnode);
  send_part_types(slot, p);
  float lo[3], hi[3];
  node_extents(p, lo, hi);
  ccsfln(Isockt, lo, 3);
  ccsfln(Isockt, hi, 3);
  // This block is sent for structured parts only. The client can tell whether it follows from the
  // structure value sent above.
  if (p->structure != 0) {
    int ranges[9];
    for (int d = 0; d < 3; ++d) {
      // The stored limits count from 0 and the client's from 1, so a range 0 to 9 with step 1 goes
      // out as 1, 10, 1. The step is not shifted.
      ranges[3 * d] = p->ijk[d].min + 1;
      ranges[3 * d + 1] = p->ijk[d].max + 1;
      ranges[3 * d + 2] = p->ijk[d].step;
    }
    ccsinn(Isockt, ranges, 9);
    // A part of the sweep kind sends its file sequence number negated, so 3 goes out as -3; other
    // structured parts send -1.
    ccsint(Isockt, p->part_kind == SWEEP_PART_KIND ? -p->file_seq_num : -1);
    ccsint(Isockt, p->iblank_sel);
  }
  return 0;
}

int get_xyz_of_node() {
  int label = 0, client = -1;
  if (ccrint(Isockt, 1, &label) < 0 || ccrint(Isockt, 1, &client) < 0) return -1;
  // found goes into the lookup as LABEL_ONE_PART and comes back as its result, where 1 means
  // success. The slot is passed by address too, so the value used afterwards is the one the lookup
  // leaves.
  int slot = part_slot(client), node = 0, found = LABEL_ONE_PART;
  if (slot >= 0) external_to_internal_node_num(label, &slot, &node, &found);
  send_node_xyz(slot, found == 1 ? node : -1);
  return 0;
}

int get_xyz_of_ijk() {
  int ijk[3] = {0, 0, 0}, n = 0, client = -1;
  // An array longer than three is drained by the receive and names no node.
  if (ccrinn(Isockt, 1, ijk, 3, &n) < 0) n = 0;
  // The part number is read even when the array was unusable, so that the request is consumed and
  // the failure can be answered with -1.
  if (ccrint(Isockt, 1, &client) < 0) return -1;
  int slot = part_slot(client);
  // An unstructured part has no ijk numbering and gets -2, which the client can tell from the -1
  // for an unknown part or node.
  if (slot >= 0 && Parts[slot]->structure == 0) {
    ccsint(Isockt, -2);
    return 0;
  }
  send_node_xyz(slot, slot >= 0 && n == 3 ? ijk_to_part_node(slot, ijk[0], ijk[1], ijk[2]) : -1);
  return 0;
}

// The position sent is the plain average of the element's node coordinates, each node counting the
// same: nodes at x = 0, 2, 2, 0 give x = 1.
int get_xyz_of_element() {
  int label = 0, client = -1;
  if (ccrint(Isockt, 1, &label) < 0 || ccrint(Isockt, 1, &client) < 0) return -1;
  int slot = part_slot(client), type = 0, element = 0, found = LABEL_ONE_PART;
  if (slot >= 0) external_to_internal_elem_num(label, &slot, &type, &element, &found);
  int buffer[MAX_ELEMENT_NODES], count = 0, *nodes = nullptr;
  // A blanked cell (or one without usable nodes) has no centre to send.
  if (slot < 0 || found != 1 || !Parts[slot]->coords ||
      get_element_nodes(slot, type, element, buffer, &count, &nodes) != 1 || count < 1) {
    ccsint(Isockt, -1);
    return 0;
  }
  const PART* p = Parts[slot];
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int k = 0; k < count; ++k)
    for (int d = 0; d < 3; ++d) sum[d] += p->coords[d][nodes[k]];
  const float xyz[3] = {sum[0] / static_cast<float>(count), sum[1] / static_cast<float>(count),
                        sum[2] / static_cast<float>(count)};
  send_xyz(xyz);
  return 0;
}

// Takes the axis-aligned box of each usable 3D element and returns the shortest side found over
// all parts, or -1 if there is none. Sides no longer than Machine_Eps are ignored, so a box of 2
// by 0.5 by 0 contributes 0.5.
float min_cell_extent() {
  float result = -1.0f;
  bool seen = false;
  int buffer[MAX_ELEMENT_NODES];
  for (int slot = 0; slot < Numparts; ++slot) {
    const PART* p = Parts[slot];
    if (!p || !p->coords) continue;
    for (int t = Beg3D; t <= End3D; ++t) {
      // A structured part is visited for its own cell type only.
      if (p->structure != 0 && p->cell_type != t) continue;
      for (int e = 0; e < p->ne[t]; ++e) {
        int count = 0, *nodes = nullptr;
        if (get_element_nodes(slot, t, e, buffer, &count, &nodes) != 1) continue;
        float lo[3], hi[3];
        for (int d = 0; d < 3; ++d) lo[d] = hi[d] = p->coords[d][nodes[0]];
        for (int k = 1; k < count; ++k)
          for (int d = 0; d < 3; ++d) {
            float v = p->coords[d][nodes[k]];
            if (v < lo[d]) lo[d] = v;
            if (v > hi[d]) hi[d] = v;
          }
        for (int d = 0; d < 3; ++d) {
          float side = std::fabs(hi[d] - lo[d]);
          // seen lets the first side in; compared with the starting value of -1, no side would
          // ever be smaller.
          if (side > Machine_Eps && (!seen || side < result)) {
            result = side;
            seen = true;
          }
        }
      }
    }
  }
  return result;
}

int send_min_cell_extent() {
  ccsflt(Isockt, min_cell_extent());
  return 0;
}

// ---- Values at a point, a node or an element ------------------------------------------------

namespace {

constexpr int MEASURED_KIND = 12;
constexpr int MAX_COLUMN_GROUPS = 3;   // complex real, complex imaginary, own

// Where one column takes its rows from: per group the first row, the source values and the
// number of components.
struct ColumnGroup {
  int row;
  const float* src;
  int comps;
};

enum class Kind { None, Scalar, ComplexScalar, Vector, ComplexVector, Tensor };

// A cmplx_kind of 1 or 2 makes a scalar or vector complex; for a tensor it is not looked at.
Kind kind_of(const FVAR* f) {
  if (f->type == SCALAR) return f->cmplx_kind == 1 || f->cmplx_kind == 2 ? Kind::ComplexScalar : Kind::Scalar;
  if (f->type == VECTOR) return f->cmplx_kind == 1 || f->cmplx_kind == 2 ? Kind::ComplexVector : Kind::Vector;
  if (f->type == TENSOR) return Kind::Tensor;
  return Kind::None;
}

// These are the row counts handed to the caller. ask rejects Kind::None before it gets here, so
// the default serves plain scalars.
int count_of(Kind k) {
  switch (k) {
    case Kind::ComplexScalar: return QCOUNT_COMPLEX_SCALAR;
    case Kind::Vector: return QCOUNT_VECTOR;
    case Kind::ComplexVector: return QCOUNT_COMPLEX_VECTOR;
    case Kind::Tensor: return Tensor_symm_6;
    default: return QCOUNT_SCALAR;
  }
}

// For a structured part any type but its own has 0 rows, so an index checked against this result
// fails for a wrong type without a separate test.
int element_rows(const PART* p, int type) {
  if (type < 0 || type >= DEFINED_TYPES) return 0;
  if (p->structure != 0) return type == p->cell_type ? p->ncells : 0;
  return p->ne[type];
}

// The values of one node (entry > 0) or element row in a per-node or per-element array.
const float* value_at(const PART* p, const PVNO* node_vals, const PVEL* elem_vals, int loc, int type, int entry,
                      int floats) {
  // Node values lie in one flat array indexed from 1: with 3 floats per node, node 5 starts at
  // float 15. Element values have a row pointer per element, indexed from 0.
  if (loc == PER_NODE) {
    if (!node_vals || !node_vals->v || entry < 1 || entry > p->nnode) return nullptr;
    return node_vals->v + static_cast<size_t>(entry) * static_cast<size_t>(floats);
  }
  if (!elem_vals || entry < 0 || entry >= element_rows(p, type) || !elem_vals->e[type]) return nullptr;
  return elem_vals->e[type][entry];
}

// The storage of variable v on the part at location loc, or null.
const PVAR* storage_at(const PART* p, int v, int loc) {
  int have = -1;
  // The variable must be stored on the part at the very location asked for; storage at the other
  // location counts as absent.
  if (v < 1 || !var_and_pvar_exists(p, v, &have) || have != loc) return nullptr;
  return p->va[v];
}

// A variable asked of a gatherer: its column layout once its kind and storage are known.
struct Asked {
  const PART* part = nullptr;
  int var = -1;
  Kind kind = Kind::None;
  int loc = 0;
  int floats = 1;
  const PVAR* own = nullptr;
  const PVAR* cplx = nullptr;   // the complex variable of a companion, when stored on the part
  bool undefined_now = false;
};

// Sets the column to undefined with count 1 and tells what the variable is; false when nothing
// more is to be done for it. accept: the locations the gatherer takes.
bool ask(const PART* p, int v, int accept, int u, int* counts, float (*values)[QUERY_MAX_VARS], Asked* a) {
  // The column is cleared before any test, so a variable that is turned down reads as undefined
  // with count 1 and never shows values from an earlier call.
  for (int k = 0; k < QUERY_MAX_VALS; ++k) values[k][u] = Undef_value;
  counts[u] = QCOUNT_SCALAR;
  if (v == -1 || v < 1 || v > QUERY_MAX_VARS || v > Vsum.highest || !Vars || !Vars[v] || !Vars[v]->used) return false;
  const FVAR* f = Vars[v];
  // accept is a mask of locations, so the first test asks whether the location is wanted. The
  // second demands exactly per node or per element, because the later code handles only these two.
  if (!(static_cast<int>(f->vref) & accept) || (f->vref != PER_NODE && f->vref != PER_ELEM)) return false;
  a->kind = kind_of(f);
  if (a->kind == Kind::None) return false;
  // The true count is set before the storage lookup, so a vector that is missing on this part
  // still reports a vector's count, with undefined values.
  counts[u] = count_of(a->kind);
  a->part = p;
  a->var = v;
  a->loc = static_cast<int>(f->vref);
  a->floats = var_type_floats(f->type);
  a->own = storage_at(p, v, a->loc);
  if (!a->own) return false;
  // A missing complex parent is no failure: cplx stays null and only the real and imaginary rows
  // remain undefined.
  if (a->kind == Kind::ComplexScalar || a->kind == Kind::ComplexVector) a->cplx = storage_at(p, f->parent, a->loc);
  a->undefined_now = get_tspan_cur_step(v, p->part_kind == MEASURED_KIND ? 1 : 0) == Undef_value;
  return true;
}

// The column groups of one node or element entry; false when the own value is absent or
// undefined.
int groups_at(const Asked& a, int type, int entry, ColumnGroup g[MAX_COLUMN_GROUPS]) {
  // Returns the number of groups filled in, or -1 when there is nothing to use. Only the first
  // component is tested, so it stands for the whole entry.
  const float* own = value_at(a.part, a.own->rn, a.own->re, a.loc, type, entry, a.floats);
  if (!own || own[0] == Undef_value) return -1;
  const float* re = nullptr;
  const float* im = nullptr;
  if (a.cplx) {
    // The parent is read with the companion's number of floats, so both must have the same number
    // of components.
    re = value_at(a.part, a.cplx->rn, a.cplx->re, a.loc, type, entry, a.floats);
    im = value_at(a.part, a.cplx->in, a.cplx->ie, a.loc, type, entry, a.floats);
  }
  switch (a.kind) {
    case Kind::Scalar: g[0] = {0, own, 1}; return 1;
    case Kind::ComplexScalar: g[0] = {0, re, 1}; g[1] = {1, im, 1}; g[2] = {2, own, 1}; return 3;
    case Kind::Vector: g[0] = {0, own, 3}; return 1;
    // Rows 0 to 2 hold the real part, 3 to 5 the imaginary part and 6 to 8 the own values;
    // magnitude_rows then fills row 9. A group whose source is null is skipped by the callers.
    case Kind::ComplexVector: g[0] = {0, re, 3}; g[1] = {3, im, 3}; g[2] = {6, own, 3}; return 3;
    case Kind::Tensor: g[0] = {0, own, Tensor_symm_6}; return 1;
    default: return -1;
  }
}

void magnitude_rows(const Asked& a, int u, float (*values)[QUERY_MAX_VARS]) {
  // Must run after the component rows are written. The length comes from the final components, not
  // from the nodes' lengths: (1,0,0) and (-1,0,0) averaged half and half give 0, not 1.
  auto mag = [&](int first, int row) {
    if (values[first][u] == Undef_value) return;
    float x = values[first][u], y = values[first + 1][u], z = values[first + 2][u];
    values[row][u] = std::sqrt(x * x + y * y + z * z);
  };
  if (a.kind == Kind::Vector) mag(0, 3);
  if (a.kind == Kind::ComplexVector) mag(6, 9);
}

// Copies the values of one node or element into the column (no weights).
void copy_entry(const Asked& a, int type, int entry, int u, float (*values)[QUERY_MAX_VARS]) {
  ColumnGroup g[MAX_COLUMN_GROUPS];
  if (a.undefined_now) return;
  // With -1 the copy loop does not run, and magnitude_rows finds undefined components and leaves
  // its row alone.
  int n = groups_at(a, type, entry, g);
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < g[k].comps && g[k].src; ++c) values[g[k].row + c][u] = g[k].src[c];
  magnitude_rows(a, u, values);
}

// Node list of an element for interpolation, or 0 when it has none.
int element_nodes(int slot, const PART* p, int type, int elem, int nodes[QUERY_WEIGHTS]) {
  if (type < Point || type > Hex20 || elem < 0 || elem >= element_rows(p, type)) return 0;
  int n = Conmany[type];
  if (p->structure != 0) return structured_cell_nodes(slot, type, elem, nodes, 0) == 1 ? n : 0;
  if (!p->ele_con[type]) return 0;
  for (int k = 0; k < n; ++k) nodes[k] = p->ele_con[type][elem][k];
  return n;
}

// Interpolates node values inside an element with its weights.
void interpolate(const Asked& a, int n, const int* nodes, const double* w, int u, float (*values)[QUERY_MAX_VARS]) {
  if (n == 0) return;
  float sum[QUERY_MAX_VALS] = {};
  bool used[QUERY_MAX_VALS] = {};
  for (int j = 0; j < n; ++j) {
    ColumnGroup g[MAX_COLUMN_GROUPS];
    // Weights are stored from index 1, so nodes[j] goes with w[j + 1]: values 4 and 8 with weights
    // 0.25 and 0.75 give 7. Type 0 is only a filler here, since this function is reached for
    // per-node variables alone.
    int ng = a.undefined_now || w[1] == Undef_value ? -1 : groups_at(a, 0, nodes[j], g);
    // One node without a value leaves the whole column undefined; a sum over the remaining nodes
    // would look valid but be too small or too large.
    if (ng < 0) return;   // the column stays undefined
    for (int k = 0; k < ng; ++k) {
      if (!g[k].src) continue;
      for (int c = 0; c < g[k].comps; ++c) {
        sum[g[k].row + c] = static_cast<float>(sum[g[k].row + c] + w[j + 1] * g[k].src[c]);
        // Marks rows that had a source, so that a true sum of 0 is written while rows without a
        // source stay undefined.
        used[g[k].row + c] = true;
      }
    }
  }
  for (int r = 0; r < QUERY_MAX_VALS; ++r)
    if (used[r]) values[r][u] = sum[r];
  magnitude_rows(a, u, values);
}

bool gatherer_part(int slot) { return slot >= 0 && slot < MAXPART1 && Parts[slot]; }

}  // namespace

void get_var_vals(int slot, int elem, int type, const double* weights, int mask, int nvars, const int* vars,
                  int* counts, float (*values)[QUERY_MAX_VARS]) {
  // With an unusable slot, counts and values are left untouched, so the caller cannot read them as
  // cleared.
  if (!gatherer_part(slot)) return;
  const PART* p = Parts[slot];
  int nodes[QUERY_WEIGHTS];
  int nn = -1;   // node list made on first need
  if (nvars > QUERY_MAX_VARS) nvars = QUERY_MAX_VARS;
  for (int u = 0; u < nvars; ++u) {
    Asked a;
    if (!ask(p, vars[u], mask & (PER_NODE | PER_ELEM), u, counts, values, &a)) continue;
    // A per-element value holds for the whole element, so the weights play no part in it.
    if (a.loc == PER_ELEM) {
      copy_entry(a, type, elem, u, values);
      continue;
    }
    // The list is shared by all per-node variables of the call. A result of 0 is kept as well, so
    // an element without nodes is not looked up again.
    if (nn < 0) nn = element_nodes(slot, p, type, elem, nodes);
    interpolate(a, nn, nodes, weights, u, values);
  }
}

void get_node_var_vals(int slot, int node, int nvars, const int* vars, int* counts,
                       float (*values)[QUERY_MAX_VARS]) {
  if (!gatherer_part(slot)) return;
  if (nvars > QUERY_MAX_VARS) nvars = QUERY_MAX_VARS;
  for (int u = 0; u < nvars; ++u) {
    Asked a;
    // Only per-node variables are taken; a per-element one comes back undefined with count 1.
    if (ask(Parts[slot], vars[u], PER_NODE, u, counts, values, &a)) copy_entry(a, 0, node, u, values);
  }
}

void get_elem_var_vals(int slot, int elem, int type, int nvars, const int* vars, int* counts,
                       float (*values)[QUERY_MAX_VARS]) {
  if (!gatherer_part(slot)) return;
  if (nvars > QUERY_MAX_VARS) nvars = QUERY_MAX_VARS;
  for (int u = 0; u < nvars; ++u) {
    Asked a;
    if (ask(Parts[slot], vars[u], PER_ELEM, u, counts, values, &a)) copy_entry(a, type, elem, u, values);
  }
}

// ---- The point worker -----------------------------------------------------------------------

QUERY_HIT Last_query_hit;

// The order inside each group is kept: slots 4 (2D), 7 (3D), 2 (3D) become 7, 2, 4. If memory runs
// out, the error is reported and the list stays in its given order.
void put_3D_parts_first(int nparts, int* plist) {
  if (nparts <= 1) return;
  const size_t n = static_cast<size_t>(nparts);
  int* flag = static_cast<int*>(calloc(n, sizeof(int)));
  if (!flag) {
    CX_FAIL(CXE_MEMORY, "put_3D_parts_first - flag", D1CALLOC_FAILED);
    return;
  }
  int* tplist = static_cast<int*>(calloc(n, sizeof(int)));
  if (!tplist) {
    free(flag);
    CX_FAIL(CXE_MEMORY, "put_3D_parts_first - tplist", D1CALLOC_FAILED);
    return;
  }
  for (int k = 0; k < nparts; ++k) {
    int s = plist[k];
    // A slot that is out of range or empty counts as not 3D and goes to the end, so no entry is
    // dropped.
    flag[k] = s >= 0 && s < MAXPART1 && Parts[s] && Parts[s]->twod == 0 ? 1 : 0;
  }
  int m = 0;
  for (int pass = 1; pass >= 0; --pass)
    for (int k = 0; k < nparts; ++k)
      if (flag[k] == pass) tplist[m++] = plist[k];
  for (int k = 0; k < nparts; ++k) plist[k] = tplist[k];
  free(tplist);
  free(flag);
}

int meas_id_to_node(int id, int* node, int* file_node) {
  *node = -1;
  *file_node = -1;
  // Only the first measured part that has node ids is searched; if the id is not in it, the answer
  // is 0 without a look at later parts.
  for (int s = 0; s < Numparts; ++s) {
    const PART* p = Parts[s];
    if (!p || p->part_kind != MEASURED_KIND || !p->nodeid) continue;
    for (int n = 1; n <= p->nnode; ++n) {
      if (p->nodeid[n] != id) continue;
      *node = n;
      *file_node = p->fnode_map ? p->fnode_map[n] : n;
      // A node may be found and still have no number in the file: node is then set, but the result
      // is 0.
      return *file_node != -1 ? 1 : 0;
    }
    return 0;
  }
  return 0;
}

namespace {

// A last hit the worker may walk from or reuse.
bool valid_last_hit(const QUERY_HIT& h) {
  if (!h.valid || h.part < 0 || h.part >= Numparts || !Parts[h.part] || h.type < 0 || h.element < 0) return false;
  return h.element < element_rows(Parts[h.part], h.type);
}

}  // namespace

int query_points_values(const float xyz[3], int nscal, const int* scal, int nvec, const int* vec,
                        const float vweights[3], int nten, const int* ten, const float tweights[6],
                        float* scal_res, float* vec_res, float* ten_res, float* scal_work, float* vec_work,
                        float* ten_work, int new_point, int search_again, int nparts, const int* clients,
                        int* client_out) {
  // The list is static and shared between calls, so this function must not be entered again while
  // it is running.
  static int slots[QUERY_MAX_PARTS];
  float x = xyz[0], y = xyz[1], z = Zomp2d ? Zomp2d_zval : xyz[2];
  int n = 0;
  for (int k = 0; k < nparts && k < QUERY_MAX_PARTS; ++k) {
    int s = part_slot(clients[k]);
    if (s < 0) continue;
    slots[n++] = s;
    // Structured parts need no map. For the others it is built for a new point or when Geom_change
    // is 2.
    if (Parts[s]->structure == 0 && (new_point || Geom_change == 2)) build_map(Parts[s], 0, 0);
  }
  put_3D_parts_first(n, slots);
  QUERY_HIT& h = Last_query_hit;
  // A hit whose element is gone (connectivity changed) cannot be walked from or reused.
  if (h.valid && !valid_last_hit(h)) h.valid = 0;
  bool found = false;
  if (n > 0) {
    // The searches write the hit in place; a failed one leaves its outputs at -1.
    double vecw[3] = {};
    int hints[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
    // Three cases: without a usable earlier hit the whole list is searched, with one the search
    // starts from it, and if neither point nor geometry has changed the hit is taken as it is.
    if (new_point || !h.valid) {
      prepare_point_search(n, slots);
      found = search_global(x, y, z, n, slots, &h.part, 0, &h.element, &h.type, h.weights, -1, vecw, hints, 0, 0) != 0;
    } else if (search_again || Geom_change != 0) {
      // The structures of the fallback search were made by this command's first search.
      if (Geom_change != 0) prepare_point_search(n, slots);
      found = search_from(x, y, z, n, slots, &h.part, 0, &h.element, &h.type, h.weights, -1, vecw, 1, 0, 0) != 0;
    } else {
      found = true;   // the same point in unchanged geometry
    }
    found = found && h.part >= 0 && h.part < Numparts && Parts[h.part];
  }
  // When none of the named parts is usable the hit is dropped as well, so the next call starts
  // with a global search.
  h.valid = found ? 1 : 0;
  // client_out is written only on success; the caller has to set it beforehand if it reads it
  // after a miss.
  if (found) *client_out = Parts[h.part]->gui_part_num;
  // This also runs after a miss, where it sets the results to undefined and returns 0.
  return query_hit_values(h, nscal, scal, nvec, vec, vweights, nten, ten, tweights, scal_res, vec_res, ten_res,
                          scal_work, vec_work, ten_work);
}

bool query_walk_again(float x, float y, float z, int nslots, const int* slots, QUERY_HIT& h, int search_slot) {
  QUERY_WALK run;
  bool found = false;
  // query_walk_begin returns true when the search is already over, and then no step may be taken.
  if (!query_walk_begin(x, y, z, nslots, slots, h, search_slot, run, &found))
    while (!query_walk_step(run, h, &found)) {
    }
  return found;
}

namespace {

// A non-zero search result is not enough: the part it names must exist too. h.valid is set to
// match, so the next call knows whether it can start from this hit.
bool hit_found(QUERY_HIT& h, int result) {
  const bool found = result != 0 && h.part >= 0 && h.part < Numparts && Parts[h.part];
  h.valid = found ? 1 : 0;
  return found;
}

}  // namespace

// Returns true when the search is finished and found is set, false when steps must follow and
// found is still untouched. Without a valid hit the global search runs to its end here, so only a
// walk from an earlier hit is done in steps.
bool query_walk_begin(float x, float y, float z, int nslots, const int* slots, QUERY_HIT& h, int search_slot,
                      QUERY_WALK& run, bool* found) {
  if (h.valid && !valid_last_hit(h)) h.valid = 0;
  run.vec[0] = run.vec[1] = run.vec[2] = 0.0;
  int result = 0;
  if (!h.valid) {
    int hints[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};
    result = search_global(x, y, z, nslots, slots, &h.part, 0, &h.element, &h.type, h.weights, -1, run.vec, hints,
                           search_slot, 0);
  } else {
    // The arguments carry the addresses of fields in h and run, so the walk writes its result into
    // the hit itself. Both must stay in place until the last step, and the steps must be given the
    // same h.
    const SEARCH_WALK_ARGS args{x,      y,       z,         nslots, slots, &h.part,    0,           &h.element,
                                &h.type, h.weights, -1,     run.vec, 1,     search_slot, 0,           false};
    if (!search_walk_begin(run.walk, args, &result)) return false;
  }
  *found = hit_found(h, result);
  return true;
}

bool query_walk_step(QUERY_WALK& run, QUERY_HIT& h, bool* found) {
  int result = 0;
  if (!search_walk_step(run.walk, &result)) return false;
  *found = hit_found(h, result);
  return true;
}

int query_hit_values(const QUERY_HIT& h, int nscal, const int* scal, int nvec, const int* vec,
                     const float vweights[3], int nten, const int* ten, const float tweights[6], float* scal_res,
                     float* vec_res, float* ten_res, float* scal_work, float* vec_work, float* ten_work) {
  // Results are set to undefined first, so a missing hit or an undefined variable needs no further
  // handling below.
  for (int k = 0; k < nscal; ++k) scal_res[k] = Undef_value;
  for (int k = 0; k < nvec; ++k) vec_res[k] = Undef_value;
  for (int k = 0; k < nten; ++k) ten_res[k] = Undef_value;
  if (!h.valid) return 0;
  // The work arrays must have room for VALUES_SCALAR, VALUES_VECTOR or VALUES_TENSOR floats per
  // variable, as the loops below step through them by these amounts.
  get_var_values(h.part, h.element, h.type, h.weights, PER_NODE | PER_ELEM, nscal, scal, scal_work, nvec, vec,
                 vec_work, nten, ten, ten_work);
  for (int k = 0; k < nscal; ++k) scal_res[k] = scal_work[k * VALUES_SCALAR];
  // Weights that are all zero ask for the magnitude, others for the weighted sum. For (3,4,0),
  // zero weights give 5 and weights (1,0,0) give 3.
  const bool vmag = vweights[0] == 0.0f && vweights[1] == 0.0f && vweights[2] == 0.0f;
  for (int k = 0; k < nvec; ++k) {
    const float* v = vec_work + k * VALUES_VECTOR;
    if (v[0] == Undef_value) continue;
    vec_res[k] = vmag ? std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
                      : vweights[0] * v[0] + vweights[1] * v[1] + vweights[2] * v[2];
  }
  bool tmag = true;
  for (int c = 0; c < Tensor_symm_6; ++c) tmag = tmag && tweights[c] == 0.0f;
  for (int k = 0; k < nten; ++k) {
    const float* t = ten_work + k * VALUES_TENSOR;
    if (t[0] == Undef_value) continue;
    float sum = 0.0f;
    // For the magnitude each stored component is squared once, so off-diagonal terms are not
    // doubled.
    for (int c = 0; c < Tensor_symm_6; ++c) sum += tmag ? t[c] * t[c] : tweights[c] * t[c];
    ten_res[k] = tmag ? std::sqrt(sum) : sum;
  }
  // A 1 says that the point was located; single results may still be undefined.
  return 1;
}
