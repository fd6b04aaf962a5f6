#include "plugins/userd_geom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "model/activetime.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "ownformat/geomstream.h"
#include "plugins/userd_read.h"
#include "reading/comments.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/hash.h"
#include "server/hugepages.h"
#include "server/server.h"
#include "server/tempmem.h"
#include "server/widelanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef CORVEXA_WIDE_LANES
#include <immintrin.h>
#endif

std::vector<int32_t> Part_list;
std::vector<int32_t> Part_types;
int Block_elem_type[USERD_MAX_PARTS];
int Num_unstructured_parts = 0;
int Num_structured_parts = 0;
int Global_coords_loaded = 0;
int Global_ids_hashed = 0;
int32_t Marker_base = 0;

namespace {

constexpr int ELEMENT_TYPES_BUILT = 15;     // point .. hexa20
constexpr int DESC_SCAN = 50;               // a newline this early ends a part description
constexpr int RANGE_VALUES = 9;
constexpr int TYPE_POINT = 0, TYPE_BAR2 = 1, TYPE_QUAD4 = 5, TYPE_HEXA8 = 13;

const char* const Type_names[ELEMENT_TYPES_BUILT] = {"point",    "bar2",      "bar3",   "tria3",   "tria6",
                                                     "quad4",    "quad8",     "tetra4", "tetra10", "pyramid5",
                                                     "pyramid13", "penta6",   "penta15", "hexa8",  "hexa20"};

// Build arrays that live for one pass (kept while the connectivity changes over time).
std::vector<char> Part_desc;          // rows of USERD_LINE_LEN
std::vector<int32_t> Num_elems;       // rows of USERD_NUM_TYPES
std::vector<int32_t> Ijk_dims;        // rows of 3
std::vector<int32_t> Iblank_ops;      // rows of USERD_IBLANK_OPS
int First_pass_parts = -1;            // part count of the first pass, -1 before it

struct FreeBlock {
  void operator()(int32_t* p) const { free(p); }
};
constexpr size_t MARKER_ALIGN = size_t{2} << 20;  // one huge page

// Global-number marker of the part builder: a part's marks are Marker_base plus its local
// numbers, and every value up to the base is left from earlier parts and reads as unmarked. So
// numbering a part costs its size, and no part goes back over its marks (scattered nodes each
// have a page of the marker) to clear them.
std::unique_ptr<int32_t[], FreeBlock> Marker;
size_t Marker_size = 0;  // entries held
std::vector<int32_t> Marked;
std::vector<int32_t> Sighted;  // a scattered part's nodes in the order first seen
std::vector<uint64_t> Sight_keys;  // the first sights sorted with their numbers, two halves
// A part's numbering over the window of its nodes, while the window is at most this long.
constexpr int64_t OWN_WINDOW = 1 << 16;
std::vector<int32_t> Window;
std::vector<uint8_t> Seen;  // the window's nodes a part names, a byte each

bool no_reader(USERD_READER** r) {
  *r = userd_selected();
  if (*r) return false;
  printf("PROBLEM: No user-defined reader is loaded\n");
  return true;
}

int id_table() { return Number_unodes > USERD_HASH_TABLE_LIMIT ? 0 : 2; }

// The global nodes of the step are still in the scratch pool ("free geom temps" may have taken
// them since they were loaded).
bool global_nodes_held() {
  if (Number_unodes == 0) return true;
  const int32_t need = Number_unodes + 1;
  if (!TA.gcoord.p || TA.gcoord.n < need) return false;
  return Node_labels != 2 || (TA.nid.p && TA.nid.n >= need);
}

int64_t block_nodes_of_row(int row) {
  const PBUILD& b = Pbuild[row];
  return static_cast<int64_t>(b.count[0]) * b.count[1] * b.count[2];
}

template <class T>
bool grow(std::vector<T>* v, size_t n) {
  try {
    v->assign(n, T{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The marker holds at least n entries, all unmarked when it had to grow; false when there is no
// memory. A large one lies on whole huge pages from its first entry (a heap block starts past a
// page boundary, and the stretch before its first whole huge page would stay on small pages).
bool marker_holds(size_t n) {
  if (Marker_size >= n) return true;
  Marker.reset();
  Marker_size = 0;
  const bool huge = n * sizeof(int32_t) >= MARKER_ALIGN;
  const size_t bytes =
      huge ? (n * sizeof(int32_t) + MARKER_ALIGN - 1) / MARKER_ALIGN * MARKER_ALIGN : n * sizeof(int32_t);
  Marker.reset(static_cast<int32_t*>(huge ? aligned_alloc(MARKER_ALIGN, bytes) : malloc(bytes)));
  if (!Marker) return false;
  if (huge) {
    advise_huge_pages(Marker.get(), bytes);
    prefault_on_pool(Marker.get(), bytes);
  }
  memset(Marker.get(), 0, bytes);
  Marker_size = bytes / sizeof(int32_t);
  return true;
}

void release_pass_arrays() {
  std::vector<char>().swap(Part_desc);
  std::vector<int32_t>().swap(Num_elems);
  std::vector<int32_t>().swap(Ijk_dims);
  std::vector<int32_t>().swap(Iblank_ops);
}

void zero_extents() { EXmin = EXmax = EYmin = EYmax = EZmin = EZmax = 0.0f; }

void widen(int c, float v, bool set) {
  float* lo[3] = {&EXmin, &EYmin, &EZmin};
  float* hi[3] = {&EXmax, &EYmax, &EZmax};
  if (set) {
    *lo[c] = *hi[c] = v;
    return;
  }
  if (v < *lo[c]) *lo[c] = v;
  if (v > *hi[c]) *hi[c] = v;
}

// A part description as the list offers it: at most 49 characters, ended early by a newline.
void copy_part_desc(const char* src, char* dst) {
  char tmp[USERD_LINE_LEN + 1] = {};
  memcpy(tmp, src, USERD_LINE_LEN);
  size_t n = strnlen(tmp, USERD_LINE_LEN);
  for (size_t k = 0; k < n && k < DESC_SCAN; ++k)
    if (tmp[k] == '\n') {
      n = k;
      break;
    }
  if (n > static_cast<size_t>(PBUILD_DESC_KEEP)) n = PBUILD_DESC_KEEP;
  memset(dst, 0, PBUILD_DESC_LEN);
  memcpy(dst, tmp, n);
}

int alloc_error(const char* what) {
  Cx_err = CXE_MEMORY;
  CX_ERROR("load_userd_part_build_info", what);
  if (strcmp(what, "Part_list") == 0)
    printf("ERROR allocating Part_list\n      in load_userd_part_build_info\n");
  else
    printf("ERROR allocating %s in load_userd_part_build_info\n", what);
  return 1;
}

int build_info_problem() {
  printf("PROBLEM: Trouble getting part build info\n");
  return 3;
}

// What the plug-in gave for row i is usable: ids 1..32767, known types, element counts not
// negative, block sizes at least 1 with I*J*K within an int.
bool row_is_sound(int i) {
  int id = Part_list[static_cast<size_t>(i)];
  int type = Part_types[static_cast<size_t>(i)];
  if (id < 1 || id > USERD_MAX_LABEL || type < USERD_UNSTRUCTURED || type > USERD_IBLANKED_BLOCK) return false;
  if (type == USERD_UNSTRUCTURED) {
    for (int t = 0; t < USERD_NUM_TYPES; ++t)
      if (Num_elems[static_cast<size_t>(i) * USERD_NUM_TYPES + t] < 0) return false;
    return true;
  }
  const int32_t* d = &Ijk_dims[static_cast<size_t>(i) * 3];
  if (d[0] < 1 || d[1] < 1 || d[2] < 1) return false;
  // one more entry is asked for in the scratch slots
  return static_cast<int64_t>(d[0]) * d[1] * d[2] < INT32_MAX;
}

}  // namespace

// "send userd files" -------------------------------------------------------------------------

int userd_open_dataset(const char* name1, const char* name2) {
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return -1;
  char res1[FILENAME_BUF] = {};
  char res2[FILENAME_BUF] = {};
  char path[FILENAME_BUF] = {};
  if (name1[0]) {
    snprintf(res1, sizeof res1, "%s", name1);
    fix_filename_path(res1);
  }
  snprintf(Modl_geom_name, FILENAME_BUF, "%s", name1);
  if (name2[0]) {
    snprintf(res2, sizeof res2, "%s", name2);
    fix_filename_path(res2);
  }
  which_path(path, 0);
  if (r->set_filenames(res1, res2, path, SwapBytes) == -1) {
    printf("PROBLEM: Trouble opening filenames\n");
    return -1;
  }
  int n = r->get_number_of_time_steps();
  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  int steps = n > 0 ? n : 1;
  if (!ts || steps > USERD_MAX_STEPS || alloc_sim_times(tset, steps) != 0 || !ts->sim_times ||
      ts->sim_times_alloc < steps) {
    printf("PROBLEM: Trouble allocating for times\n");
    return -1;
  }
  if (n > 0) {
    if (r->get_solution_times(ts->sim_times) == -1) {
      printf("PROBLEM: Trouble getting solution times\n");
      return -1;
    }
  } else {
    ts->sim_times[0] = 0.0f;
  }
  for (int k = 0; k < steps; ++k)
    if (!(ts->sim_times[k] >= 0.0f)) {
      printf("PROBLEM: Invalid solution times, must be non-negative\n");
      return -1;
    }
  for (int k = 1; k < steps; ++k)
    if (ts->sim_times[k] < ts->sim_times[k - 1]) {
      printf("PROBLEM: Invalid solution times, must be increasing\n");
      return -1;
    }
  ts->n_steps = steps;
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  r->set_time_step(static_cast<int>(get_tspan_cur_step(0, 0)));
  return 1;
}

namespace {

// One optional name: a flag, then the text when the flag is set. -1 on a broken link; a text too
// long for the buffer is drained and counts as absent.
int receive_optional_name(char* name, bool* given) {
  int flag = 0;
  *given = false;
  name[0] = '\0';
  if (ccrint(Isockt, 1, &flag)) return -1;
  if (flag == 0) return 0;
  int rc = ccrtext_checked(Isockt, name, USERD_FILENAME_BUF);
  if (rc < 0) return -1;
  *given = rc == 0 && name[0] != '\0';
  return 0;
}

}  // namespace

int receive_userd_filenames() {
  char name1[USERD_FILENAME_BUF] = {};
  char name2[USERD_FILENAME_BUF] = {};
  int status = 1;
  bool given = false;
  if (receive_optional_name(name1, &given)) return -1;
  if (!given) {
    printf("PROBLEM: Trouble getting the filename\n");
    status = -1;
  }
  if (receive_optional_name(name2, &given)) return -1;
  if (status == 1) status = userd_open_dataset(name1, name2);
  fflush(stdout);
  ccsint(Isockt, status);
  return status;
}

// Geometry summary ---------------------------------------------------------------------------

int size_userd_block(int file_seq) {
  if (!Pbuild || file_seq < 1 || file_seq > Numparts_available || file_seq >= Pbuild_rows) return 0;
  int64_t n = 1;
  for (int d = 0; d < 3; ++d) n *= Pbuild[file_seq].count[d] < 1 ? 1 : Pbuild[file_seq].count[d];
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int load_userd_part_build_info(int first) {
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return 3;
  int n = r->get_number_of_model_parts();
  if (n < 0 || n > USERD_MAX_PARTS || (!first && First_pass_parts >= 0 && n != First_pass_parts)) {
    printf("PROBLEM: Trouble getting number of model parts\n");
    return 3;
  }
  Numparts_available = n;
  Num_unstructured_parts = Num_structured_parts = 0;
  const size_t N = static_cast<size_t>(n);
  if (n > 0) {
    if (first || Part_list.size() != N) {
      if (!grow(&Part_list, N)) return alloc_error("Part_list");
      if (!grow(&Part_types, N)) return alloc_error("Part_types");
    }
    if (!grow(&Part_desc, N * USERD_LINE_LEN)) return alloc_error("part_desc");
    if (!grow(&Num_elems, N * USERD_NUM_TYPES)) return alloc_error("num_elems");
    if (!grow(&Ijk_dims, N * 3)) return alloc_error("ijk_dims");
    if (!grow(&Iblank_ops, N * USERD_IBLANK_OPS)) return alloc_error("iblank_ops");
    if (r->get_part_build_info(Part_list.data(), Part_types.data(),
                               reinterpret_cast<char(*)[USERD_LINE_LEN]>(Part_desc.data()),
                               reinterpret_cast<int32_t(*)[USERD_NUM_TYPES]>(Num_elems.data()),
                               reinterpret_cast<int32_t(*)[3]>(Ijk_dims.data()),
                               reinterpret_cast<int32_t(*)[USERD_IBLANK_OPS]>(Iblank_ops.data())) == -1)
      return build_info_problem();
  }
  int largest = 0;
  for (int i = 0; i < n; ++i) {
    if (!row_is_sound(i)) return build_info_problem();
    largest = std::max(largest, Part_list[static_cast<size_t>(i)]);
    if (Part_types[static_cast<size_t>(i)] == USERD_UNSTRUCTURED) {
      ++Num_unstructured_parts;
      continue;
    }
    ++Num_structured_parts;
    const int32_t* d = &Ijk_dims[static_cast<size_t>(i) * 3];
    int ones = (d[0] == 1) + (d[1] == 1) + (d[2] == 1);
    static const int by_ones[4] = {TYPE_HEXA8, TYPE_QUAD4, TYPE_BAR2, TYPE_POINT};
    Block_elem_type[i] = by_ones[ones];
  }
  if (first) {
    Largest_ext_part_number = largest;
    if (alloc_part_build_list("load_userd_part_build_info")) {
      printf(Pbuild ? "ERR allocating Extpn_to_filepn,load_userd_part_build_info\n"
                    : "ERROR allocating Pbuild in load_userd_part_build_info\n");
      return 1;
    }
    First_pass_parts = n;
  } else if (!Pbuild || Pbuild_rows < n + 1 || largest >= Extpn_to_filepn_size) {
    // the lists were sized by the first pass; a step may not outgrow them
    return build_info_problem();
  } else {
    Largest_ext_part_number = largest;
  }
  int64_t bnodes = 0;
  for (int i = 0; i < n; ++i) {
    PBUILD& row = Pbuild[i + 1];
    const int type = Part_types[static_cast<size_t>(i)];
    row.label = Part_list[static_cast<size_t>(i)];
    copy_part_desc(&Part_desc[static_cast<size_t>(i) * USERD_LINE_LEN], row.desc);
    row.kind = type;
    memset(row.count, 0, sizeof row.count);
    Extpn_to_filepn[row.label] = i + 1;
    if (type == USERD_UNSTRUCTURED) {
      for (int t = 0; t < USERD_NUM_TYPES; ++t) row.count[t] = Num_elems[static_cast<size_t>(i) * USERD_NUM_TYPES + t];
      row.iblank = IBLANK_NONE;
      continue;
    }
    for (int d = 0; d < 3; ++d) row.count[d] = Ijk_dims[static_cast<size_t>(i) * 3 + d];
    row.iblank = IBLANK_NONE;
    if (type == USERD_IBLANKED_BLOCK) {
      const int32_t* ops = &Iblank_ops[static_cast<size_t>(i) * USERD_IBLANK_OPS];
      row.iblank = ops[0] && ops[1] ? IBLANK_BOTH : ops[1] ? IBLANK_ONLY_IN : ops[0] ? IBLANK_ONLY_OUT : IBLANK_NONE;
      for (int k = 2; k <= 4; ++k)
        if (ops[k]) {
          int rc = check_bnd_list(k);
          if (rc) return rc;
        }
    }
    bnodes += size_userd_block(i + 1);
  }
  if (bnodes > INT32_MAX) return build_info_problem();
  Number_bnodes = static_cast<int>(bnodes);
  if (Num_unstructured_parts == 0) {
    Number_unodes = 0;
  } else {
    int g = r->get_number_of_global_nodes();
    // one more entry is asked for in the scratch slots
    if (g < 0 || g == INT32_MAX) {
      printf("PROBLEM: Trouble getting number of global nodes\n");
      return 3;
    }
    Number_unodes = g;
  }
  if (Geom_change != 2 && n > 0) release_pass_arrays();
  return 0;
}

int get_userd_block_data(int row, int component) {
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return 3;
  if (!Pbuild || row < 1 || row > Numparts_available || Pbuild[row].kind == PBUILD_UNSTRUCTURED) return 3;
  const PBUILD& b = Pbuild[row];
  if (component == 0)
    printf(b.kind == PBUILD_IBLANKED ? "<Reading iblanked block, %d x %d x %d>\n" : "<Reading block, %d x %d x %d>\n",
           b.count[0], b.count[1], b.count[2]);
  int64_t n = block_nodes_of_row(row);
  if (n < 1 || n >= INT32_MAX || temp_alloc(T_SCAL, static_cast<int>(n + 1), 0, 1) != 1) {
    printf("E> Error allocating T_SCAL in get_userd_block_data\n");
    return 1;
  }
  if (r->get_block_coords_by_component(row, component, TA.scal.p + 1) == -1) {
    printf("PROBLEM: Trouble getting block coords by component\n");
    printf("         block %d,  component %d\n", row, component);
    return 3;
  }
  return 0;
}

int get_userd_block_data_iblanking(int row) {
  if (!Pbuild || row < 1 || row > Numparts_available || Pbuild[row].kind != PBUILD_IBLANKED) return 0;
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return 3;
  int64_t n = block_nodes_of_row(row);
  if (n < 1 || n >= INT32_MAX || temp_alloc(T_NEWID, static_cast<int>(n + 1), 0, 1) != 1) {
    printf("E>Error allocating T_NEWID, get_userd_block_data_iblanking\n");
    return 1;
  }
  if (r->get_block_iblanking(row, TA.newid.p) == -1) {
    printf("PROBLEM: Trouble getting block iblanking, block %d\n", row);
    return 3;
  }
  return 0;
}

int load_userd_model_extents() {
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return 3;
  if (Number_unodes > 0) {
    if (temp_alloc(T_GCOORD, Number_unodes + 1, 0, 0) != 1) return 1;
    if (r->get_global_coords(TA.gcoord.p) == -1) {
      zero_extents();
      printf("PROBLEM: Trouble getting global unstructured coords\n");
      return 3;
    }
    Global_coords_loaded = 1;
    for (int g = 0; g < Number_unodes; ++g) {
      const float* xyz = TA.gcoord.p[g];
      planar_test(xyz[2]);
      for (int c = 0; c < 3; ++c) widen(c, xyz[c], g == 0);
    }
  }
  if (Number_bnodes > 0) {
    bool first_value = Number_unodes == 0;
    for (int row = 1; row <= Numparts_available; ++row) {
      if (Pbuild[row].kind == PBUILD_UNSTRUCTURED) continue;
      const int64_t n = block_nodes_of_row(row);
      for (int c = 0; c < 3; ++c) {
        int rc = get_userd_block_data(row, c);
        if (rc) {
          zero_extents();
          return rc;
        }
        const float* v = TA.scal.p;
        for (int64_t f = 1; f <= n; ++f) {
          if (c == 2) planar_test(v[f]);
          widen(c, v[f], first_value && f == 1);
        }
      }
      // the first block node sets the extents only when no global node did
      first_value = false;
    }
  }
  return 0;
}

int userd_geometry_summary(const char* name, int first) {
  static const char* const fn = "userd_geometry_summary";
  (void)name;  // the plug-in already has its names
  Zomp2d = 1;
  summary_first_pass_setup(fn);
  summary_accepted();
  if (!Idim || !Jdim || !Kdim) {
    Cx_err = CXE_MEMORY;
    return 1;
  }
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return 3;
  int step = 0;
  float frac = 0.0f;
  if (get_current_tstep(0, 0, &step, &frac) == STEP_UNDEFINED) {
    CX_FAIL(CXE_CONDITION, fn, "Time step must be defined for this data format");
    return CXE_CONDITION;
  }
  r->set_time_step(step);
  int gc = r->get_changing_geometry_status();
  Geom_change = gc == 2 ? 2 : gc == 1 ? 1 : 0;
  Ignore_node = Ignore_element = 0;
  Node_labels = r->get_node_label_status() ? 2 : 0;
  Element_labels = r->get_element_label_status() ? 2 : 0;
  // a new data set: what the builder kept belongs to the old one
  Global_coords_loaded = 0;
  Global_ids_hashed = 0;
  if (first) First_pass_parts = -1;

  free_q_files();
  int nq = r->get_number_of_files_in_dataset();
  if (nq < 0 || nq > USERD_MAX_QFILES) {
    printf("PROBLEM: Trouble getting number of files in dataset\n");
    return 3;
  }
  if (nq == 0) {
    printf("POSSIBLE PROBLEM: Number of files in dataset = %d\n", nq);
  } else {
    std::vector<Z_QFILES> qf;
    std::vector<char> lines;
    if (!grow(&qf, static_cast<size_t>(nq)) ||
        !grow(&lines, static_cast<size_t>(nq) * USERD_QFILE_LINES * USERD_QFILE_LINE_LEN)) {
      CX_FAIL(CXE_MEMORY, fn, "Allocating (Z_QFILES*) qfiles");
      return Cx_err;
    }
    for (int q = 0; q < nq; ++q)
      qf[static_cast<size_t>(q)].f_desc = reinterpret_cast<char(*)[USERD_QFILE_LINE_LEN]>(
          &lines[static_cast<size_t>(q) * USERD_QFILE_LINES * USERD_QFILE_LINE_LEN]);
    if (r->get_dataset_query_file_info(qf.data()) == -1) return 3;
    for (int q = 0; q < nq; ++q) {
      Z_QFILES& z = qf[static_cast<size_t>(q)];
      char qname[USERD_QFILE_NAME_LEN + 1] = {};
      memcpy(qname, z.name, USERD_QFILE_NAME_LEN);
      int nl = z.num_lines < 1 ? 1 : z.num_lines > USERD_QFILE_LINES ? USERD_QFILE_LINES : z.num_lines;
      int at = q_files_append(qname, nl);
      if (at < 0) return Cx_err ? Cx_err : CXE_MEMORY;
      QFILES& out = Q_files[at];
      out.size = z.size;
      memset(out.date, 0, sizeof out.date);
      memcpy(out.date, z.date, std::min(sizeof out.date, sizeof z.date) - 1);
      for (int k = 0; k < nl && k < out.num_desc; ++k) {
        if (z.num_lines < 1) {
          out.desc[k][0] = '\0';
          continue;
        }
        memcpy(out.desc[k], z.f_desc[k], USERD_QFILE_LINE_LEN - 1);
        out.desc[k][USERD_QFILE_LINE_LEN - 1] = '\0';
      }
    }
  }

  char line[2][USERD_LINE_LEN + 1] = {};
  if (r->get_description_lines(0, 0, line[0], line[1]) == -1) {
    printf("PROBLEM: Trouble getting geometry description lines\n");
    return 3;
  }
  for (int k = 0; k < 2; ++k) {
    line[k][USERD_LINE_LEN] = '\0';
    char stripped[USERD_LINE_LEN + 1] = {};
    strip_pre_post_chars(line[k], stripped, ' ');
    memset(Gen_desc[k], 0, GEN_DESC_LEN);
    snprintf(Gen_desc[k], GEN_DESC_LEN, "%s", stripped);
    comment_strings(Gen_desc[k], COMMENT_GEOMETRY, k, 1);
  }
  int rc = load_userd_part_build_info(first);
  if (rc) return rc;
  rc = load_userd_model_extents();
  if (rc) {
    printf("PROBLEM: Trouble getting model extents\n");
    return rc;
  }
  ds_query();
  return 0;
}

// Part building ------------------------------------------------------------------------------

int load_userd_global_nodes() {
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return 3;
  if (Number_unodes == 0) {
    if (TA.nid.p) t_free(T_NID);
  } else {
    if (temp_alloc(T_GCOORD, Number_unodes + 1, 0, 0) != 1) return 1;
    if (r->get_global_coords(TA.gcoord.p) == -1) {
      printf("PROBLEM: Trouble getting global unstructured coords\n");
      return 3;
    }
    Global_coords_loaded = 1;
    if (Node_labels == 2) {
      Global_ids_hashed = 0;
      if (temp_alloc(T_NID, Number_unodes + 1, 0, 1) != 1) return 1;
      const int table = id_table();
      if (!init_hash_table(table, Number_unodes, 3)) return 1;
      if (r->get_global_node_ids(TA.nid.p) == -1) {
        printf("PROBLEM: Trouble getting global node ids\n");
        return 3;
      }
      for (int g = 1; g <= Number_unodes; ++g) {
        int value = g;
        int id = TA.nid.p[g - 1];
        if (table == 2)
          hash_for_ids_2(id, 1, &value);
        else
          hash_for_ids(id, 1, &value);
      }
    }
  }
  Global_ids_hashed = 1;
  Global_coords_loaded = 1;
  return 0;
}

namespace {

void report_missing_node(int value, bool by_id, const PART* p, int t, int pos, int elem) {
  if (by_id)
    printf("*** node id: %d has no corresponding node ****\n", value);
  else
    printf("*** node: %d is not in the node list (1 to %d) ****\n", value, Number_unodes);
  printf(" Occurred in part: %d\n", p->gui_part_num);
  printf("          in element type: %s\n", Type_names[t]);
  printf("          in location %d of internal element number: %d\n", pos + 1, elem + 1);
  if (p->eleid[t]) printf("          which is element id: %d\n\n", p->eleid[t][elem]);
}

// Smallest and largest of n ints (n > 0), eight at a time where the processor has 256-bit lanes.
#ifdef CORVEXA_WIDE_LANES
CORVEXA_WIDE size_t run_bounds_wide(const int32_t* v, size_t n, int* lo, int* hi) {
  __m256i a = _mm256_set1_epi32(*lo), b = _mm256_set1_epi32(*hi);
  size_t i = 0;
  // two chains of min and max, so a turn does not wait on the one before
  __m256i a2 = a, b2 = b;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 8));
    a = _mm256_min_epi32(a, x);
    b = _mm256_max_epi32(b, x);
    a2 = _mm256_min_epi32(a2, y);
    b2 = _mm256_max_epi32(b2, y);
  }
  a = _mm256_min_epi32(a, a2);
  b = _mm256_max_epi32(b, b2);
  for (; i + 8 <= n; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    a = _mm256_min_epi32(a, x);
    b = _mm256_max_epi32(b, x);
  }
  int32_t la[8], lb[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(la), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lb), b);
  for (int k = 0; k < 8; ++k) {
    *lo = la[k] < *lo ? la[k] : *lo;
    *hi = lb[k] > *hi ? lb[k] : *hi;
  }
  return i;
}
#endif
void run_bounds(const int32_t* v, size_t n, int* lo, int* hi) {
  int a = INT32_MAX, b = INT32_MIN;
  size_t i = 0;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) i = run_bounds_wide(v, n, &a, &b);
#endif
  for (; i < n; ++i) {
    a = v[i] < a ? v[i] : a;
    b = v[i] > b ? v[i] : b;
  }
  *lo = a;
  *hi = b;
}

constexpr int END_TO_END_BLOCK = 64;  // rows compared without a branch before each verdict
constexpr size_t MARK_AHEAD = 512;     // entries between a mark fetched and its use

#ifdef CORVEXA_WIDE_LANES
// The whole blocks of rows_end_to_end four row pointers to a compare: the rows checked, or -1 when
// a row is not where it follows from rows[0] (at `want`, `step` bytes apart).
CORVEXA_WIDE int end_to_end_blocks_wide(int32_t* const* rows, int n, uint64_t want, uint64_t step) {
  static_assert(sizeof(int32_t*) == sizeof(uint64_t), "four row pointers to a vector");
  const __m256i four = _mm256_set1_epi64x(static_cast<int64_t>(4 * step));
  __m256i w = _mm256_set_epi64x(static_cast<int64_t>(want + 3 * step), static_cast<int64_t>(want + 2 * step),
                                static_cast<int64_t>(want + step), static_cast<int64_t>(want));
  int e = 0;
  for (; e + END_TO_END_BLOCK <= n; e += END_TO_END_BLOCK) {
    __m256i apart = _mm256_setzero_si256();
    for (int k = e; k < e + END_TO_END_BLOCK; k += 4, w = _mm256_add_epi64(w, four))
      apart = _mm256_or_si256(apart, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + k)), w));
    if (!_mm256_testz_si256(apart, apart)) return -1;
  }
  return e;
}
#endif

// The n rows of a connectivity as one run of n x per entries, or null when they do not lie end
// to end (the plug-in is handed the row table and may leave it otherwise).
int32_t* rows_end_to_end(int32_t** rows, int n, int per) {
  if (n <= 0 || !rows || !rows[0]) return nullptr;
  int32_t* base = rows[0];
  // a block of rows compared without a branch (the differences or-ed), then the verdict
  constexpr int BLOCK = END_TO_END_BLOCK;
  const uint64_t step = static_cast<uint64_t>(per) * sizeof(int32_t);
  uint64_t want = reinterpret_cast<uintptr_t>(base);
  int e = 0;
  bool blocks_done = false;
#ifdef CORVEXA_WIDE_LANES
  if (Wide_lanes) {
    e = end_to_end_blocks_wide(rows, n, want, step);
    if (e < 0) return nullptr;
    want += static_cast<uint64_t>(e) * step;
    blocks_done = true;
  }
#endif
#if defined(__SSE2__)
  static_assert(sizeof(int32_t*) == sizeof(uint64_t), "two row pointers to a vector");
  if (!blocks_done) {
    const __m128i two = _mm_set1_epi64x(static_cast<int64_t>(2 * step));
    __m128i w = _mm_set_epi64x(static_cast<int64_t>(want + step), static_cast<int64_t>(want));
    for (; e + BLOCK <= n; e += BLOCK) {
      __m128i apart = _mm_setzero_si128();
      for (int k = e; k < e + BLOCK; k += 2, w = _mm_add_epi64(w, two))
        apart = _mm_or_si128(apart, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + k)), w));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(apart, _mm_setzero_si128())) != 0xffff) return nullptr;
    }
    want += static_cast<uint64_t>(e) * step;
  }
#endif
  static_cast<void>(blocks_done);
  uint64_t apart = 0;
  for (; e < n; ++e, want += step) apart |= reinterpret_cast<uintptr_t>(rows[e]) ^ want;
  return apart ? nullptr : base;
}

// The rows handed to the plug-in, a block per type kept between parts: its writes land in
// cache, and the part's own block is written once, already renumbered.
std::vector<int32_t> Conn_cells[ELEMENT_TYPES_BUILT];
std::vector<int32_t*> Conn_rows[ELEMENT_TYPES_BUILT];
int Rows_laid[ELEMENT_TYPES_BUILT];  // leading rows known to point at their own cells
// Leading cells that may hold what a plug-in wrote; every cell past them is zero. The pass that
// reads a part's cells last clears them as it goes, so the next part finds them cleared.
size_t Cells_dirty[ELEMENT_TYPES_BUILT];

// The scratch rows of type t for n rows of per entries, zeroed (an entry the plug-in leaves
// reads as zero) and laid end to end; null when there is no memory.
int32_t** scratch_rows(int t, int n, int per) {
  std::vector<int32_t>& cells = Conn_cells[t];
  std::vector<int32_t*>& rows = Conn_rows[t];
  const size_t need = static_cast<size_t>(n) * static_cast<size_t>(per);
  try {
    if (cells.size() < need) {
      std::vector<int32_t>().swap(cells);
      Rows_laid[t] = 0;
      Cells_dirty[t] = 0;
      cells.resize(need);
    }
    if (rows.size() < static_cast<size_t>(n)) rows.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  memset(cells.data(), 0, Cells_dirty[t] * sizeof(int32_t));
  // the plug-in may write any of them from here
  Cells_dirty[t] = need;
  for (int e = Rows_laid[t]; e < n; ++e) rows[static_cast<size_t>(e)] = cells.data() + static_cast<size_t>(e) * per;
  Rows_laid[t] = std::max(Rows_laid[t], n);
  return rows.data();
}

// The scratch rows go when part building ends: the largest part's would otherwise stay. Cells
// made again are laid again.
void release_scratch_rows() {
  for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t) {
    std::vector<int32_t>().swap(Conn_cells[t]);
    std::vector<int32_t*>().swap(Conn_rows[t]);
    Cells_dirty[t] = 0;
  }
}

// The n x per entries the plug-in gave for type t, end to end: the scratch itself when every
// row is where it was handed, else each row copied from where the plug-in pointed it into the
// part's block (a row pointed at nothing keeps its scratch row). The part never keeps, changes
// or releases memory the plug-in owns.
int32_t* entries_given(int t, int n, int per, int32_t* block) {
  int32_t** rows = Conn_rows[t].data();
  int32_t* cells = Conn_cells[t].data();
  if (rows_end_to_end(rows, n, per) == cells) return cells;
  const size_t width = static_cast<size_t>(per);
  for (int e = 0; e < n; ++e) {
    const int32_t* from = rows[e] ? rows[e] : cells + static_cast<size_t>(e) * width;
    std::copy(from, from + width, block + static_cast<size_t>(e) * width);
  }
  // laid again for the next part
  for (int e = 0; e < n; ++e) rows[e] = cells + static_cast<size_t>(e) * width;
  return block;
}

// to[i] = v[i] - by over n entries (to may be v).
// With Wipe, v is scratch (never to) that is cleared as it is read.
template <bool Wipe>
void shift_into(int32_t* to, int32_t* v, size_t n, int32_t by) {
  size_t i = 0;
  const auto one = [to, v, by](size_t k) {
    const int32_t g = v[k];
    if constexpr (Wipe) v[k] = 0;
    to[k] = g - by;
  };
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi32(by);
  if (to != v) {
    // a new block, not read again here: its lines are written whole, past the cache
    for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 15) != 0; ++i) one(i);
    for (; i + 4 <= n; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
      if constexpr (Wipe) _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm_setzero_si128());
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_sub_epi32(x, d));
    }
    _mm_sfence();
  }
  if constexpr (!Wipe)
    for (; i + 4 <= n; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)), d));
#endif
  for (; i < n; ++i) one(i);
}

// seen[v[i] - lo] = 1 for n entries. Four entries are read before their marks are written: a
// byte may be any entry's byte to the compiler, so it would otherwise read each entry after the
// mark before it. The offsets are 64-bit, so a mark is a widening load and a store at seen - lo
// plus the entry; kept out of line, as inlined into the part's loader it spilled on every turn
// (a spill is a store, and the marks are bound by stores).
[[gnu::noinline]] void mark_seen(const int32_t* v, size_t n, uint8_t* seen, int32_t lo) {
  // the address of entry lo's byte less lo, as an integer: an entry is then the offset itself
  const uintptr_t at = reinterpret_cast<uintptr_t>(seen) - static_cast<uintptr_t>(static_cast<int64_t>(lo));
  const auto mark = [at](int32_t g) {
    *reinterpret_cast<uint8_t*>(at + static_cast<uintptr_t>(static_cast<int64_t>(g))) = 1;
  };
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32_t a = v[i], b = v[i + 1], c = v[i + 2], d = v[i + 3];
    mark(a);
    mark(b);
    mark(c);
    mark(d);
  }
  for (; i < n; ++i) mark(v[i]);
}

// to[i] = num_of(v[i]) over n entries (to may be v); four numbers are read before any entry is
// written, as an entry written may be a number to the compiler.
// With Wipe, v is scratch (never to) that is cleared as it is read.
template <bool Wipe, class NumOf>
void renumber_with(int32_t* to, int32_t* v, size_t n, NumOf num_of) {
  size_t i = 0;
  const auto one = [to, v, &num_of](size_t k) {
    const int32_t g = v[k];
    if constexpr (Wipe) v[k] = 0;
    to[k] = num_of(g);
  };
#if defined(__SSE2__)
  if (to != v) {
    // a new block, not read again here: its lines are written whole, past the cache
    for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 15) != 0; ++i) one(i);
    for (; i + 4 <= n; i += 4) {
      const int32_t a = v[i], b = v[i + 1], c = v[i + 2], d = v[i + 3];
      if constexpr (Wipe) _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm_setzero_si128());
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_setr_epi32(num_of(a), num_of(b), num_of(c), num_of(d)));
    }
    _mm_sfence();
  }
#endif
  for (; i + 4 <= n; i += 4) {
    const int32_t a = num_of(v[i]), b = num_of(v[i + 1]), c = num_of(v[i + 2]), d = num_of(v[i + 3]);
    if constexpr (Wipe) v[i] = v[i + 1] = v[i + 2] = v[i + 3] = 0;
    to[i] = a;
    to[i + 1] = b;
    to[i + 2] = c;
    to[i + 3] = d;
  }
  for (; i < n; ++i) one(i);
}

template <bool Wipe>
void renumber_into(int32_t* to, int32_t* v, size_t n, const int32_t* num, int32_t base) {
  renumber_with<Wipe>(to, v, n, [num, base](int32_t g) { return num[g - base]; });
}

// to[i] = the local number of node v[i] (to may be v), nodes numbered from *m + 1 in the order
// first seen: num[g] is base + its number, at most base for a node not seen yet, and each first
// sight is appended to `first`. True when every first sight was watched and none came below
// the one before it (false tells nothing).
// Four entries are read before their numbers are taken and four numbers written together: a
// number written may be an entry to the compiler. With Wipe, v is scratch (never to) that is
// cleared as it is read, while its lines are at hand.
template <bool Wipe>
[[gnu::noinline]] bool number_at_first_sight(int32_t* to, int32_t* v, size_t n, int32_t* num, int32_t base,
                                             int32_t* first, int32_t* m, const float (*gc)[3]) {
  // marks are compared as they are held; the base comes off as the numbers are written
  int32_t top = base + *m;
  int32_t* next = first + *m;
  // the entries are node numbers from 1: as unsigned indices they need no sign widening
  const auto take = [num, base, &top, &next, gc](int32_t g) {
    const uint32_t k = static_cast<uint32_t>(g);
    int32_t s = num[k];
    if (s <= base) {
      // the node's triple is fetched while the numbering goes on, for the gather after it
      __builtin_prefetch(gc[k - 1]);
      s = num[k] = ++top;
      *next++ = g;
    }
    return s;
  };
  // the mark of an entry far ahead, one for every four entries: neighbouring entries mostly
  // share their elements' nodes, and so the lines of their marks
  const auto ahead = [v, n, num](size_t i) {
    if (i + MARK_AHEAD < n) __builtin_prefetch(num + static_cast<uint32_t>(v[i + MARK_AHEAD]), 1);
  };
  size_t i = 0;
  bool rising = false;
#if defined(__SSE2__)
  if (to != v) {
    // a new block, not read again while the sights come in order: its lines are written whole,
    // past the cache. From the first sight below the one before it the block is read again to
    // be renumbered, so the rest is written to the cache.
    int32_t last = *m > 0 ? next[-1] : INT32_MIN;
    bool down = false;
    const auto watch = [&take, &last, &down, &next](int32_t g) {
      const int32_t* was = next;
      const int32_t s = take(g);
      if (next != was) {
        down |= g < last;
        last = g;
      }
      return s;
    };
    const auto one = [&watch, to, v, base](size_t k) {
      const int32_t g = v[k];
      if constexpr (Wipe) v[k] = 0;
      to[k] = watch(g) - base;
    };
    for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 15) != 0; ++i) one(i);
    const __m128i off = _mm_set1_epi32(base);
    for (; i + 4 <= n && !down; i += 4) {
      ahead(i);
      const int32_t a = v[i], b = v[i + 1], c = v[i + 2], d = v[i + 3];
      if constexpr (Wipe) _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm_setzero_si128());
      const int32_t la = watch(a), lb = watch(b), lc = watch(c), ld = watch(d);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_sub_epi32(_mm_setr_epi32(la, lb, lc, ld), off));
    }
    _mm_sfence();
    for (; i < n && !down; ++i) one(i);
    rising = !down;
  }
#endif
  for (; i + 4 <= n; i += 4) {
    ahead(i);
    const int32_t a = v[i], b = v[i + 1], c = v[i + 2], d = v[i + 3];
    if constexpr (Wipe) v[i] = v[i + 1] = v[i + 2] = v[i + 3] = 0;
    const int32_t la = take(a), lb = take(b), lc = take(c), ld = take(d);
    to[i] = la - base;
    to[i + 1] = lb - base;
    to[i + 2] = lc - base;
    to[i + 3] = ld - base;
  }
  for (; i < n; ++i) {
    const int32_t g = v[i];
    if constexpr (Wipe) v[i] = 0;
    to[i] = take(g) - base;
  }
  *m = top - base;
  return rising;
}

// v[i] <= v[i + 1] over n entries; sixteen pairs compared before each look at the result.
bool in_order(const int32_t* v, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 17 <= n; i += 16) {
    __m128i down = _mm_setzero_si128();
    for (size_t k = i; k < i + 16; k += 4)
      down = _mm_or_si128(down, _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k + 1))));
    if (_mm_movemask_epi8(down) != 0) return false;
  }
#endif
  for (; i + 1 < n; ++i)
    if (v[i] > v[i + 1]) return false;
  return true;
}

// The m first sights (nodes from lo) sorted in place, and place[k] the sorted place (from 1) of
// the node first seen k-th (from 0). Radix passes of a byte of g - lo each, as many as the span
// needs, over keys that carry k beside the node; keys holds 2 x m. The nodes are distinct, so
// the order is the one a comparison sort gives.
void sort_first_sights(int32_t* first, int32_t m, int32_t lo, int32_t span, int32_t* place, uint64_t* keys) {
  constexpr int DIGIT = 8, BUCKETS = 1 << DIGIT;
  uint64_t* from = keys;
  uint64_t* to = keys + m;
  for (int32_t k = 0; k < m; ++k)
    from[k] = static_cast<uint64_t>(static_cast<uint32_t>(first[k] - lo)) << 32 | static_cast<uint32_t>(k);
  const uint32_t top = static_cast<uint32_t>(span - 1);
  for (int shift = 32; shift < 64 && (shift == 32 || (top >> (shift - 32)) != 0); shift += DIGIT) {
    int32_t at[BUCKETS] = {};
    for (int32_t k = 0; k < m; ++k) ++at[(from[k] >> shift) & (BUCKETS - 1)];
    int32_t sum = 0;
    for (int b = 0; b < BUCKETS; ++b) {
      const int32_t c = at[b];
      at[b] = sum;
      sum += c;
    }
    for (int32_t k = 0; k < m; ++k) to[at[(from[k] >> shift) & (BUCKETS - 1)]++] = from[k];
    std::swap(from, to);
  }
  for (int32_t l = 0; l < m; ++l) {
    first[l] = lo + static_cast<int32_t>(from[l] >> 32);
    place[static_cast<uint32_t>(from[l])] = l + 1;
  }
}

// Every one of n bytes is set.
bool all_set(const uint8_t* v, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16)
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)), zero)) != 0)
      return false;
#endif
  for (; i < n; ++i)
    if (!v[i]) return false;
  return true;
}

// v[i] = from + i over n entries of a new array, past the cache as the block's entries.
void count_up(int32_t* v, int n, int32_t from) {
  int i = 0;
#if defined(__SSE2__)
  for (; i < n && (reinterpret_cast<uintptr_t>(v + i) & 15) != 0; ++i) v[i] = from + i;
  __m128i x = _mm_add_epi32(_mm_set1_epi32(from + i), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  for (; i + 4 <= n; i += 4, x = _mm_add_epi32(x, four)) _mm_stream_si128(reinterpret_cast<__m128i*>(v + i), x);
  _mm_sfence();
#endif
  for (; i < n; ++i) v[i] = from + i;
}

}  // namespace

int load_userd_unstructured_part(int slot, int row) {
  static const char* const fn = "load_userd_unstructured_part";
  USERD_READER* r = nullptr;
  if (no_reader(&r)) return 3;
  PART* p = Parts[slot];
  ORIG* o = Origs[slot];
  const PBUILD& b = Pbuild[row];
  const bool want_eids = Element_labels != 0 && !Ignore_element;
  int32_t** conn[USERD_NUM_TYPES] = {};
  int32_t* eids[USERD_NUM_TYPES] = {};
  int32_t* blocks[USERD_NUM_TYPES] = {};  // each type's rows as the store laid them
  for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t) {
    const int n = b.count[t];
    if (n <= 0) continue;
    p->ne[t] = n;
    if (o) o->ne[t] = n;
    // the part's block is written whole from what the plug-in gave
    if (inpart_alloc_uncleared(slot, ELECON, t, n, Conmany_geom[t], 1) != 1 || !(conn[t] = scratch_rows(t, n, Conmany_geom[t]))) {
      CX_FAIL(CXE_MEMORY, fn, "conn_array");
      return 1;
    }
    if (want_eids && inpart_alloc(slot, ELEID, t, n, 0, 1) != 1) {
      CX_FAIL(CXE_MEMORY, fn, "elemid_array");
      return 1;
    }
    eids[t] = p->eleid[t];
    blocks[t] = p->ele_con[t][0];
  }
  const int conn_rc = r->get_element_connectivities_for_part(row, conn);
  // each type's entries end to end (and the scratch rows laid again, even when the call failed)
  int32_t* runs[ELEMENT_TYPES_BUILT] = {};
  for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t)
    if (blocks[t]) runs[t] = entries_given(t, p->ne[t], Conmany_geom[t], blocks[t]);
  if (conn_rc == -1) {
    printf("PROBLEM: Trouble getting element connectivities for part %d\n", row);
    return 3;
  }
  if (Element_labels == 2 && want_eids && r->get_element_ids_for_part(row, eids) == -1) {
    printf("PROBLEM: Trouble getting element ids for part %d\n", row);
    return 3;
  }
  if (!global_nodes_held()) return 3;
  const bool by_id = Node_labels == 2 && Global_ids_hashed;
  const int table = id_table();
  // a part of scattered nodes marks each on a page of its own: huge pages keep those in reach
  if (!marker_holds(static_cast<size_t>(Number_unodes) + 1)) {
    CX_FAIL(CXE_MEMORY, fn, "marker");
    return 1;
  }
  Marked.clear();
  int lo = INT32_MAX, hi = 0;
  int64_t entries = 0;
  // every entry a global node number (ids turned into numbers on the way); the smallest and the
  // largest of them
  for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t) {
    const int per = Conmany_geom[t];
    if (p->ne[t] <= 0) continue;
    entries += static_cast<int64_t>(p->ne[t]) * per;
    if (!by_id) {
      // the smallest and largest entry tell whether every entry names a node
      const size_t n = static_cast<size_t>(p->ne[t]) * static_cast<size_t>(per);
      int a = 0, b = 0;
      run_bounds(runs[t], n, &a, &b);
      if (a >= 1 && b <= Number_unodes) {
        lo = a < lo ? a : lo;
        hi = b > hi ? b : hi;
        continue;
      }
      // else entry by entry below, which reports the first entry without a node
    }
    for (int e = 0; e < p->ne[t]; ++e) {
      int32_t* rw = runs[t] + static_cast<size_t>(e) * static_cast<size_t>(per);
      for (int k = 0; k < per; ++k) {
        int g = rw[k];
        if (by_id) {
          int value = 0;
          if ((table == 2 ? hash_for_ids_2(g, 0, &value) : hash_for_ids(g, 0, &value)) != 1 || value < 1 ||
              value > Number_unodes) {
            report_missing_node(g, true, p, t, k, e);
            return 5;
          }
          g = rw[k] = value;
        } else if (static_cast<uint32_t>(g) - 1u >= static_cast<uint32_t>(Number_unodes)) {
          report_missing_node(g, false, p, t, k, e);
          return 5;
        }
        lo = g < lo ? g : lo;
        hi = g > hi ? g : hi;
      }
    }
  }
  // f(v, n) on each type's entries
  auto each_run = [p, &runs](auto&& f) {
    for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t)
      if (runs[t]) f(runs[t], static_cast<size_t>(p->ne[t]) * static_cast<size_t>(Conmany_geom[t]));
  };
  // The marked nodes in increasing order, each numbered by its place: global node g's number is
  // num[g - base] in a window of its own, else num[g] - stamp. Nodes close together are found by
  // reading their window, in a small array of their own when the window is small; scattered ones
  // by sorting the first sight of each.
  const int64_t span = static_cast<int64_t>(hi) - lo + 1;
  const bool window = span > 0 && span - 1 < 4 * entries;
  const bool own = window && span <= OWN_WINDOW;
  int32_t* num = Marker.get();
  int base = 0;
  // the marks of this part lie above `stamp`; room for all of them below the largest int32
  if (Marker_base > INT32_MAX - Number_unodes) {
    std::fill(Marker.get(), Marker.get() + Marker_size, 0);
    Marker_base = 0;
  }
  const int32_t stamp = Marker_base;
  bool dense = false;  // every node of the window used: g is local node g - lo + 1
  bool numbered = false;  // the blocks hold their local numbers already
  int32_t m = 0;
  if (own) {
    // seen nodes as bytes: a window fully seen needs no numbering, only a look over the bytes
    Seen.assign(static_cast<size_t>(span), 0);
    uint8_t* seen = Seen.data();
    each_run([seen, lo](const int32_t* v, size_t n) { mark_seen(v, n, seen, lo); });
    dense = all_set(seen, static_cast<size_t>(span));
    if (dense) {
      m = static_cast<int32_t>(span);
    } else {
      // only the seen entries are numbered, and only they are read back
      if (Window.size() < static_cast<size_t>(span)) Window.resize(static_cast<size_t>(span));
      num = Window.data();
      base = lo;
      Marked.resize(static_cast<size_t>(span));
      for (int g = lo; g <= hi; ++g)
        if (seen[g - lo]) {
          Marked[static_cast<size_t>(m)] = g;
          num[g - lo] = ++m;
        }
      Marked.resize(static_cast<size_t>(m));
    }
  } else if (window) {
    each_run([num, stamp](const int32_t* v, size_t n) {
      for (size_t i = 0; i < n; ++i) num[v[i]] = stamp + 1;
    });
    Marked.resize(static_cast<size_t>(span));
    for (int g = lo; g <= hi; ++g)
      if (num[g] > stamp) {
        Marked[static_cast<size_t>(m)] = g;
        num[g] = stamp + ++m;
      }
    Marked.resize(static_cast<size_t>(m));
    dense = m == span;
  } else if (span > 0) {
    if (Sighted.size() < static_cast<size_t>(entries)) {
      try {
        Sighted.resize(static_cast<size_t>(entries));
      } catch (const std::bad_alloc&) {
        CX_FAIL(CXE_MEMORY, fn, "marker");
        return 1;
      }
    }
    // numbered at first sight, straight into the blocks: elements listed in node order see
    // their nodes in increasing order, and those numbers are then the final ones
    int32_t* first = Sighted.data();
    bool rising = true;  // every first sight above the one before, as the numbering watched them
    for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t) {
      if (!runs[t]) continue;
      const size_t n = static_cast<size_t>(p->ne[t]) * static_cast<size_t>(Conmany_geom[t]);
      if (runs[t] == Conn_cells[t].data()) {
        rising &= number_at_first_sight<true>(blocks[t], runs[t], n, num, stamp, first, &m, TA.gcoord.p);
        Cells_dirty[t] = 0;
      } else {
        rising &= number_at_first_sight<false>(blocks[t], runs[t], n, num, stamp, first, &m, TA.gcoord.p);
      }
    }
    numbered = true;
    if (!rising && !in_order(first, static_cast<size_t>(m))) {
      // each first-sight number becomes its node's place in increasing order, from a table of
      // the part's size (the marker is not read again: its pages are one a node)
      try {
        Marked.resize(static_cast<size_t>(m));
        if (Sight_keys.size() < 2 * static_cast<size_t>(m)) Sight_keys.resize(2 * static_cast<size_t>(m));
      } catch (const std::bad_alloc&) {
        CX_FAIL(CXE_MEMORY, fn, "marker");
        return 1;
      }
      int32_t* place = Marked.data();
      sort_first_sights(first, m, lo, static_cast<int32_t>(span), place, Sight_keys.data());
      for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t)
        if (runs[t])
          renumber_with<false>(blocks[t], blocks[t], static_cast<size_t>(p->ne[t]) * static_cast<size_t>(Conmany_geom[t]),
                        [place](int32_t k) { return place[k - 1]; });
    }
  }
  // the part's global nodes in local order
  const int32_t* at = numbered ? Sighted.data() : Marked.data();
  int status = 0;
  p->nnode = m;
  if (o) o->nnode = m;
  const bool ids = (Node_labels == 2 && !Ignore_node && TA.nid.p && Global_ids_hashed) || Node_labels == 1;
  // entries 1 .. m are written below, entry 0 here
  if (inpart_alloc_uncleared(slot, PCOORD, 0, 3, m + 1, 1) != 1 ||
      (ids && inpart_alloc_uncleared(slot, NODEID, 0, m + 1, 0, 1) != 1) ||
      inpart_alloc_uncleared(slot, FNODE_MAP, 0, m + 1, 0, 1) != 1) {
    status = 1;
  } else {
    int32_t* map = p->fnode_map;
    for (int c = 0; c < 3; ++c) p->coords[c][0] = 0.0f;
    if (ids) p->nodeid[0] = 0;
    map[0] = 0;
    if (dense) {
      // the nodes lo .. hi in order: their triples split into the rows as one run
      gather_crd_components(p, lo);
      count_up(map + 1, m, lo);
    } else {
      float *x = p->coords[0], *y = p->coords[1], *z = p->coords[2];
      const float(*gc)[3] = TA.gcoord.p;
      int l = 1;
      // four triples read before any is written: a row entry written may be a triple to the
      // compiler, which would otherwise hold each fetch back behind the stores before it
      for (; l + 3 <= m; l += 4) {
        const int32_t g0 = at[l - 1], g1 = at[l], g2 = at[l + 1], g3 = at[l + 2];
        const float* t0 = gc[g0 - 1];
        const float* t1 = gc[g1 - 1];
        const float* t2 = gc[g2 - 1];
        const float* t3 = gc[g3 - 1];
        const float x0 = t0[0], y0 = t0[1], z0 = t0[2], x1 = t1[0], y1 = t1[1], z1 = t1[2];
        const float x2 = t2[0], y2 = t2[1], z2 = t2[2], x3 = t3[0], y3 = t3[1], z3 = t3[2];
        x[l] = x0, x[l + 1] = x1, x[l + 2] = x2, x[l + 3] = x3;
        y[l] = y0, y[l + 1] = y1, y[l + 2] = y2, y[l + 3] = y3;
        z[l] = z0, z[l + 1] = z1, z[l + 2] = z2, z[l + 3] = z3;
        map[l] = g0, map[l + 1] = g1, map[l + 2] = g2, map[l + 3] = g3;
      }
      for (; l <= m; ++l) {
        const int g = at[l - 1];
        const float* xyz = gc[g - 1];
        x[l] = xyz[0];
        y[l] = xyz[1];
        z[l] = xyz[2];
        map[l] = g;
      }
    }
    if (ids)
      for (int l = 1; l <= m; ++l) {
        const int32_t g = dense ? lo + l - 1 : at[l - 1];
        p->nodeid[l] = Node_labels == 1 ? g : TA.nid.p[g - 1];
      }
    // the part's blocks get their local numbers
    for (int t = 0; t < ELEMENT_TYPES_BUILT; ++t) {
      if (!runs[t]) continue;
      const size_t n = static_cast<size_t>(p->ne[t]) * static_cast<size_t>(Conmany_geom[t]);
      const auto by_mark = [num, stamp](int32_t g) { return num[g] - stamp; };
      // the scratch is cleared as it is read for the last time
      const bool wipe = runs[t] == Conn_cells[t].data();
      if (dense)
        wipe ? shift_into<true>(blocks[t], runs[t], n, lo - 1) : shift_into<false>(blocks[t], runs[t], n, lo - 1);
      else if (own)
        wipe ? renumber_into<true>(blocks[t], runs[t], n, num, base) : renumber_into<false>(blocks[t], runs[t], n, num, base);
      else if (!numbered)
        wipe ? renumber_with<true>(blocks[t], runs[t], n, by_mark) : renumber_with<false>(blocks[t], runs[t], n, by_mark);
      if (wipe) Cells_dirty[t] = 0;
    }
    p->node_map_flag = 1;
  }
  // this part's marks read as unmarked for the next part
  if (!own) Marker_base = stamp + m;
  Marked.clear();
  if (status) return status;
  set_twod(slot);
  return 0;
}

namespace {

int userd_block_coords(GeomStream*, int row, int comp, std::vector<float>* values) {
  values->clear();
  int rc = get_userd_block_data(row, comp);
  if (rc) return rc;
  int64_t n = block_nodes_of_row(row);
  values->assign(TA.scal.p + 1, TA.scal.p + 1 + n);
  return 0;
}

int userd_block_iblank(GeomStream*, int row, std::vector<int32_t>* values) {
  values->clear();
  int rc = get_userd_block_data_iblanking(row);
  if (rc) return rc;
  if (Pbuild[row].kind == PBUILD_IBLANKED) values->assign(TA.newid.p, TA.newid.p + block_nodes_of_row(row));
  return 0;
}

int userd_unstructured(GeomStream*, int slot, int row) { return load_userd_unstructured_part(slot, row); }

int userd_no_rescan(GeomStream*, int) { return 0; }

// The plug-in's pieces in the form the shared builder takes: the global nodes are loaded here,
// not by the builder.
const PartReaders USERD_READERS = {userd_no_rescan, false, userd_unstructured, userd_block_coords,
                                   userd_block_iblank, false, nullptr, nullptr};

}  // namespace

int load_userd_structured_part(int slot, int row, int first, int imin, int imax, int istep, int jmin, int jmax,
                               int jstep, int kmin, int kmax, int kstep) {
  const int range[RANGE_VALUES] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  int rc = load_structured_part_with(nullptr, slot, row, first, range, USERD_READERS);
  if (rc) delete_part(Parts[slot]->gui_part_num, nullptr);
  return rc;
}

int build_userd_parts(int ucount, const int* uids, const int* uclients, int bcount, const int* bids,
                      const int* bclients, const int* const ranges[9], const int* iblank_sel, int first) {
  bool failed = false;
  BuildRequest req;
  if (ucount > 0 &&
      (!Global_coords_loaded || (!Global_ids_hashed && Node_labels == 2) || Geom_change == 2 ||
       !global_nodes_held())) {
    // parts are never filled from nodes that did not load
    if (load_userd_global_nodes()) {
      failed = true;
      ucount = 0;
    }
  }
  for (int i = 0; i < ucount; ++i) {
    req.ulabels.push_back(uids[i]);
    req.uclients.push_back(first ? uids[i] : uclients[i]);
  }
  for (int i = 0; i < bcount; ++i) {
    req.slabels.push_back(bids[i]);
    req.sclients.push_back(first ? bids[i] : bclients[i]);
    req.iblank_sel.push_back(iblank_sel ? iblank_sel[i] : 2);
    for (int v = 0; v < RANGE_VALUES; ++v) req.ranges[v].push_back(ranges[v][i]);
  }
  const int before = Numparts;
  if (build_parts_with(req, first, nullptr, 0, USERD_READERS)) failed = true;
  if (first && Geom_change != 2) {
    // a new unstructured part without nodes offers nothing to draw
    for (int s = Numparts - 1; s >= before; --s)
      if (Parts[s]->structure == PBUILD_UNSTRUCTURED && Parts[s]->nnode == 0) delete_part(Parts[s]->gui_part_num, nullptr);
  }
  if (ucount > 0 && Global_ids_hashed && Node_labels == 2 && Number_unodes > USERD_HASH_TABLE_LIMIT)
    Global_ids_hashed = 0;  // shared table 0 does not keep the map between requests
  return failed ? 5 : 0;
}

int userd_part_builder() {
  static const char* const fn = "userd_part_builder";
  BuildRequest req;
  int count = 0;
  bool too_many = false;
  int got = receive_build_request(&req, &count, &too_many);
  if (got <= 0) return got;
  const int before = Numparts;
  int status = 0;
  int step = 0;
  float frac = 0.0f;
  USERD_READER* r = nullptr;
  if (no_reader(&r)) {
    status = 5;
  } else if (too_many) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "%d parts requested; one build takes at most %d", count, MAX_BUILD_REQUEST);
    CX_FAIL(CXE_MAXDIM, fn, Cx_err_msg);
    status = 5;
  } else if (get_current_tstep(0, 0, &step, &frac) == STEP_UNDEFINED) {
    CX_FAIL(CXE_CONDITION, fn, "Time step must be defined for this data format");
    status = CXE_CONDITION;
  } else if (!Pbuild) {
    status = 5;  // no summary has offered parts
  } else {
    r->set_time_step(step);
    const int* rs[RANGE_VALUES];
    for (int k = 0; k < RANGE_VALUES; ++k) rs[k] = req.ranges[k].data();
    status = build_userd_parts(static_cast<int>(req.ulabels.size()), req.ulabels.data(), nullptr,
                               static_cast<int>(req.slabels.size()), req.slabels.data(), nullptr, rs,
                               req.iblank_sel.data(), 1);
  }
  fflush(stdout);
  const int added = Numparts - before;
  ccsint(Isockt, added);
  if (added > 0) {
    std::vector<int> clients;
    for (int s = before; s < Numparts; ++s) clients.push_back(Parts[s]->gui_part_num);
    ccsinn(Isockt, clients.data(), added);
  }
  ccsint(Isockt, status);
  return status;
}

int stop_userd_parts() {
  USERD_READER* r = userd_selected();
  if (r) r->stop_part_building();
  release_scratch_rows();
  if (Geom_change == 0) {
    t_free(T_GCOORD);
    if (Node_labels == 2) {
      if (TA.nid.p) t_free(T_NID);
      free_hash_table(id_table());
    }
    t_free(T_NEWID);
    Global_ids_hashed = 0;  // the map went with the ids
  }
  Global_coords_loaded = 0;
  return 0;
}
