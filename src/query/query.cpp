#include "query/query.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "model/part.h"
#include "model/structured.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/front.h"
#include "reading/qfiles.h"
#include "results/labels.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/fileutil.h"
#include "server/flags.h"
#include "server/server.h"

// Owned by readers and the results layer that may not be linked in; absent means none.
extern int Number_lunodes __attribute__((weak));      // per-part node count of Vesk geometry
extern int Coors __attribute__((weak));               // ESTET coordinate kind
extern int Dsize __attribute__((weak));               // ESTET block node count
extern int Im[] __attribute__((weak));                // ESTET block dimensions IM, JM, KM
extern int Nump1 __attribute__((weak));               // N3S vertex nodes
extern int Nump2 __attribute__((weak));               // N3S nodes
extern int Num_desc_lines __attribute__((weak));      // lines of Gen_desc in use (N3S)
extern char Res_desc[][GEN_DESC_LEN] __attribute__((weak));  // N3S results-file lines
extern int Num_res_desc_lines __attribute__((weak));
int al_get_extents() __attribute__((weak));

namespace {

constexpr int FORMAT_PLOT3D = 1;
constexpr int FORMAT_N3S = 3;
constexpr int FORMAT_ESTET = 4;
constexpr int FORMAT_CASE = 10;
constexpr int FORMAT_PLUGIN = 11;
constexpr int SWEEP_PART_KIND = 10;
constexpr int SIZE_HALF_BITS = 16;
constexpr int MAX_ELEMENT_NODES = 20;   // hexa20, the most nodes of a fixed-size type

int weak_int(const int* v) { return v ? *v : 0; }

// A fixed-length field sent from a zero-padded copy, so a shorter source is never read past.
void send_field(const char* text, int len) {
  char buf[DSINFO_NAME_LEN + 1] = {};
  size_t n = strnlen(text, static_cast<size_t>(len));
  memcpy(buf, text, n);
  ccsstr(Isockt, buf, len);
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A description line as sent: the text before its first newline, at most 79 characters, zero
// padded; an empty line or one that begins with a newline is sent whole (as far as it fits).
void desc_line_field(char out[DSINFO_LINE_LEN], const char* src) {
  memset(out, 0, DSINFO_LINE_LEN);
  size_t n = strnlen(src, QFILE_DESC_LEN);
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
  int n = count < q->num_desc ? count : q->num_desc;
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
  if (All_Local && EXmin == 0.0f && EXmax == 0.0f && EYmin == 0.0f && EYmax == 0.0f && EZmin == 0.0f &&
      EZmax == 0.0f && al_get_extents)
    al_get_extents();
  if (Data_format == FORMAT_ESTET && Num_q_files > 0) {
    // The record takes the first two lines of the geometry description (as many as it has slots).
    int n = set_record_lines(&Q_files[0], Gen_desc, 2);
    if (Q_files[0].desc) Q_files[0].num_desc = n;
    refresh_size_date(&Q_files[0]);
  }
  if (Data_format == FORMAT_N3S) {
    if (Num_q_files > 0) {
      set_record_lines(&Q_files[0], Gen_desc, weak_int(&Num_desc_lines));
      refresh_size_date(&Q_files[0]);
    }
    if (Num_q_files > 1) {
      if (Res_desc) set_record_lines(&Q_files[1], Res_desc, weak_int(&Num_res_desc_lines));
      refresh_size_date(&Q_files[1]);
    }
  }
}

void dataset_node_counts(int out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  switch (Data_format) {
    case FORMAT_N3S:
      out[0] = weak_int(&Nump2);
      out[1] = weak_int(&Nump1);
      out[2] = weak_int(&Nump2) - weak_int(&Nump1);
      break;
    case FORMAT_ESTET:
      out[0] = weak_int(&Dsize);
      if (Im)
        for (int d = 0; d < 3; ++d) out[1 + d] = Im[d];
      break;
    case FORMAT_CASE:
      out[0] = Number_unodes + Number_bnodes + (All_Local ? weak_int(&Number_lunodes) : 0);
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

void send_xyz(const float xyz[3]) {
  ccsint(Isockt, 1);
  ccsfln(Isockt, xyz, 3);
}

// 1 and the coordinates of a node, or -1 when there is none.
void send_node_xyz(int slot, int node) {
  const PART* p = slot >= 0 ? Parts[slot] : nullptr;
  if (!p || node < 1 || node > p->nnode || !p->coords) {
    ccsint(Isockt, -1);
    return;
  }
  const float xyz[3] = {p->coords[0][node], p->coords[1][node], p->coords[2][node]};
  send_xyz(xyz);
}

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

void send_part_types(int slot, const PART* p) {
  int types[DEFINED_TYPES], counts[DEFINED_TYPES], n = 0;
  if (p->structure != 0) {
    int type = 0, ncells = 0, nshown = 0;
    structured_cell_info(slot, &type, &ncells, &nshown, 1, 0);
    types[n] = type;
    counts[n++] = nshown;
  } else {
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

int part_slot(int client) {
  if (!valid_part_number(client)) return -1;
  int slot = Part_cross[client];
  return slot >= 0 && slot < Numparts && Parts[slot] ? slot : -1;
}

uint32_t extract_bits(uint32_t value, int p, int n) {
  if (n <= 0) return 0;
  uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
  int shift = p + 1 - n;
  return shift <= 0 ? value & mask : (value >> shift) & mask;
}

int gather_dataset_info() {
  complete_file_records();
  const float ext[6] = {EXmin, EXmax, EYmin, EYmax, EZmin, EZmax};
  for (float e : ext) ccsflt(Isockt, e);
  ccsint(Isockt, Data_format == FORMAT_ESTET ? weak_int(&Coors) : 1);
  int counts[4];
  dataset_node_counts(counts);
  for (int c : counts) ccsint(Isockt, c);
  ccsint(Isockt, Tot_num_elements);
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
    uint32_t size = q.size > 0 ? static_cast<uint32_t>(q.size) : 0u;
    ccsint(Isockt, 2);
    ccsint(Isockt, static_cast<int>(extract_bits(size, 31, SIZE_HALF_BITS)));
    ccsint(Isockt, static_cast<int>(extract_bits(size, 15, SIZE_HALF_BITS)));
    send_field(q.date, DSINFO_DATE_LEN);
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
  if (time_changed && update_results() != 0)
    CX_ERROR("seekpart_info", "updating results of changed time from client");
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
  if (p->structure != 0) {
    int ranges[9];
    for (int d = 0; d < 3; ++d) {
      ranges[3 * d] = p->ijk[d].min + 1;
      ranges[3 * d + 1] = p->ijk[d].max + 1;
      ranges[3 * d + 2] = p->ijk[d].step;
    }
    ccsinn(Isockt, ranges, 9);
    ccsint(Isockt, p->part_kind == SWEEP_PART_KIND ? -p->file_seq_num : -1);
    ccsint(Isockt, p->iblank_sel);
  }
  return 0;
}

int get_xyz_of_node() {
  int label = 0, client = -1;
  if (ccrint(Isockt, 1, &label) < 0 || ccrint(Isockt, 1, &client) < 0) return -1;
  int slot = part_slot(client), node = 0, found = LABEL_ONE_PART;
  if (slot >= 0) external_to_internal_node_num(label, &slot, &node, &found);
  send_node_xyz(slot, found == 1 ? node : -1);
  return 0;
}

int get_xyz_of_ijk() {
  int ijk[3] = {0, 0, 0}, n = 0, client = -1;
  // An array longer than three is drained by the receive and names no node.
  if (ccrinn(Isockt, 1, ijk, 3, &n) < 0) n = 0;
  if (ccrint(Isockt, 1, &client) < 0) return -1;
  int slot = part_slot(client);
  if (slot >= 0 && Parts[slot]->structure == 0) {
    ccsint(Isockt, -2);
    return 0;
  }
  send_node_xyz(slot, slot >= 0 && n == 3 ? ijk_to_part_node(slot, ijk[0], ijk[1], ijk[2]) : -1);
  return 0;
}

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

float min_cell_extent() {
  float result = -1.0f;
  bool seen = false;
  int buffer[MAX_ELEMENT_NODES];
  for (int slot = 0; slot < Numparts; ++slot) {
    const PART* p = Parts[slot];
    if (!p || !p->coords) continue;
    for (int t = Beg3D; t <= End3D; ++t) {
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
