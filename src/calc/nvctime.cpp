/*
 * Keeps a table of slots, each tying a variable and a time step to the file its values can be read
 * from. nvc_pointer_init must come first; nvc_pointer_setup then fills a slot,
 * nvc_pointer_getvalue looks up single values, and nvc_pointer_close gives everything back. A
 * lookup is answered from the part's storage when the slot's step is the loaded one, and otherwise
 * goes to the reader of the data format. The kind of file a format keeps decides who may close it.
 * Node numbers pass through a map per part, built on first need and kept until the close.
 */
#include "calc/nvctime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "model/activetime.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/errors.h"
#include "server/flags.h"

// Num_array, Step_array and Fpoints run in parallel, one entry per slot, and exist only between
// init and close.
int* Num_array = nullptr;
int* Step_array = nullptr;
NVC_FILE* Fpoints = nullptr;
int Nvc_initialised = 0;
int Nvc_count = 0;
// Set when the shared file was already open before the first slot asked for it; closing the table
// then leaves that file open.
int Nvc_keep = 0;
int Nvc_first_open = 0;
int Nvc_map_built[MAXPART];
int32_t* Nvc_node_map[MAXPART];
int Nvc_map_len[MAXPART];

namespace {

constexpr const char* NVC_SRC = "nvctime";
constexpr int CLASS_COORDS = 2;   // the compiler's class of the coordinates

// What a data format keeps open for a slot.
enum class FileKind { None, PerSlot, Shared };

FileKind file_kind(int format) {
  switch (format) {
    case DF_FIDAP:
    case DF_N3S:
    case DF_ESTET: return FileKind::Shared;
    case DF_ANSYS:
    case DF_ABAQUS:
    case DF_USERD: return FileKind::None;
    default: return FileKind::PerSlot;
  }
}

// The reader's hook that forgets (or, with 1, closes) its shared file.
int (*shared_null())(int) {
  const FormatReader* f = current_format();
  return f ? f->vot_release : nullptr;
}

// Classes that get a file: scalars and vectors; the N3S reader also serves constants and coordinates.
bool class_takes_file(int format, int cls) { return format == DF_N3S || cls == SCALAR || cls == VECTOR; }

void alloc_failed(const char* func) {
  Cx_err = CXE_MEMORY;
  cx_report_error(func, NVC_SRC, __LINE__, D1CALLOC_FAILED, errno);
}

bool valid_slot(int slot) { return Nvc_initialised && slot >= 0 && slot < Nvc_count; }

bool slot_has_file(int slot) {
  const NVC_FILE& f = Fpoints[slot];
  // In blocked mode a slot counts as open only with both a valid descriptor and a stream.
  return Cos_blocked ? f.fd >= 0 && f.file : f.file != nullptr;
}

void forget(int slot) {
  Fpoints[slot].file = nullptr;
  // The mark is -1 because 0 is a valid descriptor.
  Fpoints[slot].fd = -1;
}

// A per-slot file is closed by its slot alone, so it is closed once.
void close_own(int slot) {
  if (Fpoints[slot].file) fclose(Fpoints[slot].file);
  forget(slot);
}

// The reader's one file is closed by the first slot holding it, unless the reader had it open
// before the set-up; the other slots only forget it.
void close_shared() {
  int (*null_fn)(int) = shared_null();
  bool done = false;
  for (int s = 0; s < Nvc_count; ++s) {
    if (!Fpoints[s].file) continue;
    if (!done && !Nvc_keep) {
      if (Cos_blocked) {
        // a descriptor belongs to the reader: it closes it itself, once
        if (null_fn) null_fn(1);
      } else {
        fclose(Fpoints[s].file);
        // The stream has just been closed here, so the reader is told to forget its pointer to it.
        if (null_fn) null_fn(0);
      }
    }
    done = true;
    forget(s);
  }
}

void free_node_maps() {
  for (int s = 0; s < MAXPART; ++s) {
    if (!Nvc_map_built[s]) continue;
    free(Nvc_node_map[s]);
    Nvc_node_map[s] = nullptr;
    Nvc_map_built[s] = 0;
    Nvc_map_len[s] = 0;
  }
}

// The loaded value of the part's storage: per node at 1..nnode, per element at a row of the type.
int stored_value(const PART* p, const PVAR* pv, int loc, int stride, int index, int type, int comp, float* value) {
  // Node storage is one flat array: component 1 of the vector at node 4 is float 3 * 4 + 1 = 13.
  // Element storage has one row per element, counted from 0.
  if (loc == PER_NODE) {
    if (!pv->rn || !pv->rn->v || index < 1 || index > p->nnode) return NVC_NO_VALUE;
    *value = pv->rn->v[static_cast<int64_t>(stride) * index + comp];
    return NVC_OK;
  }
  if (type < 0 || type >= DEFINED_TYPES || index < 0 || index >= p->ne[type] || !pv->re || !pv->re->e[type] ||
      !pv->re->e[type][index])
    return NVC_NO_VALUE;
  *value = pv->re->e[type][index][comp];
  return NVC_OK;
}

// The dataset's number of the part's node, or -1.
int dataset_node(int part_slot, int index) {
  // The map is built at the first lookup for the part and reused afterwards.
  if (!Nvc_map_built[part_slot] && build_PtoM(part_slot) != NVC_OK) return -1;
  if (index < 1 || index >= Nvc_map_len[part_slot]) return -1;
  return Nvc_node_map[part_slot][index];
}

}  // namespace

int nvc_pointer_init(int n) {
  // A second init first closes the old table with its files and maps. A count of zero or less then
  // leaves the table closed, and that is reported as success.
  if (Nvc_initialised) nvc_pointer_close();
  if (n <= 0) return NVC_OK;
  if (n > NVC_MAX_SLOTS) {
    // An oversized request is treated like a failed allocation; errno is set by hand because
    // alloc_failed reports it.
    errno = ENOMEM;
    alloc_failed("nvc_pointer_init - Num_array");
    return NVC_ALLOC_FAILED;
  }
  Num_array = static_cast<int*>(calloc(static_cast<size_t>(n), sizeof(int)));
  if (!Num_array) {
    alloc_failed("nvc_pointer_init - Num_array");
    return NVC_ALLOC_FAILED;
  }
  Fpoints = static_cast<NVC_FILE*>(calloc(static_cast<size_t>(n), sizeof(NVC_FILE)));
  if (!Fpoints) {
    alloc_failed("nvc_pointer_init - Fpoints");
    free(Num_array);
    Num_array = nullptr;
    return NVC_ALLOC_FAILED;
  }
  Step_array = static_cast<int*>(calloc(static_cast<size_t>(n), sizeof(int)));
  if (!Step_array) {
    alloc_failed("nvc_pointer_init - Step_array");
    free(Num_array);
    free(Fpoints);
    Num_array = nullptr;
    Fpoints = nullptr;
    return NVC_ALLOC_FAILED;
  }
  // calloc leaves descriptor 0, which would look valid, so each slot is reset explicitly.
  for (int s = 0; s < n; ++s) Fpoints[s] = NVC_FILE{nullptr, -1};
  Nvc_count = n;
  Nvc_initialised = 1;
  Nvc_first_open = 1;
  Nvc_keep = 0;
  return NVC_OK;
}

int nvc_pointer_setup(int slot, int cls, int v, int step) {
  if (!valid_slot(slot)) return NVC_NO_FILE;
  const FileKind kind = file_kind(Data_format);
  // a slot set up again gives up what it held before
  if (kind == FileKind::PerSlot) close_own(slot);
  else forget(slot);
  // Variable and step are recorded before the early return below, so a slot without a file can
  // still answer from loaded values.
  Num_array[slot] = v;
  Step_array[slot] = step;
  if (kind == FileKind::None || cls == CLASS_COORDS || !class_takes_file(Data_format, cls)) return NVC_OK;
  int was_open = 0;
  FILE* f = fmt_vot_open(v, step, &was_open);
  // Only the first open can tell whether the file was open beforehand; later slots find it open
  // because of this table.
  if (kind == FileKind::Shared && f && Nvc_first_open) {
    Nvc_keep = was_open ? 1 : 0;
    Nvc_first_open = 0;
  }
  Fpoints[slot].file = f;
  Fpoints[slot].fd = f ? fileno(f) : -1;
  if (!slot_has_file(slot)) {
    if (kind == FileKind::PerSlot) close_own(slot);
    else forget(slot);
    printf("Can't open the variable file\n");
    fflush(stdout);
    return NVC_NO_FILE;
  }
  return NVC_OK;
}

int nvc_pointer_getvalue(int slot, int part_slot, int index, int element_type, int component, float* value) {
  if (!value) return NVC_NO_VALUE;
  *value = 0.0f;
  if (!valid_slot(slot) || part_slot < 0 || part_slot >= MAXPART || part_slot >= Numparts) return NVC_NO_VALUE;
  PART* p = Parts[part_slot];
  const int v = Num_array[slot];
  int loc = -1;
  // refuses constants too: they hold no storage on a part
  if (!p || !var_and_pvar_exists(p, v, &loc)) return NVC_NO_VALUE;
  const FVAR* f = vars_record(v);
  // A variable that is neither scalar nor vector yields 0 and success.
  if (!f || (f->type != SCALAR && f->type != VECTOR)) return NVC_OK;
  int comp = 0;
  float w[3] = {0.0f, 0.0f, 0.0f};
  if (f->type == VECTOR) {
    if (component < 0 || component > 2) return NVC_NO_VALUE;
    comp = component;
    // The reader receives the component as weights: component 1 becomes (0,1,0). A scalar keeps
    // all three at 0.
    w[comp] = 1.0f;
  }
  // If the loaded step is the slot's step, the value is taken from memory and no file is read.
  const float cur = get_tspan_cur_step(v, 0);
  if (cur != Undef_value && static_cast<int>(cur) == Step_array[slot])
    return stored_value(p, p->va[v], loc, f->type == VECTOR ? 3 : 1, index, element_type, comp, value);

  const FileKind kind = file_kind(Data_format);
  if (Data_format == DF_USERD) return NVC_OK;
  int node = index;
  if (loc == PER_NODE) {
    if (index < 1 || index > p->nnode) return NVC_NO_VALUE;
    // The file knows nodes by the dataset's numbers, so the part's index is translated; element
    // indexes are only checked and go on unchanged.
    node = dataset_node(part_slot, index);
  } else if (element_type < 0 || element_type >= DEFINED_TYPES || index < 0 || index >= p->ne[element_type]) {
    return NVC_NO_VALUE;
  }
  if (node < 0) return NVC_NO_VALUE;
  if (kind != FileKind::None && !slot_has_file(slot)) return NVC_NO_VALUE;
  if (!fmt_vot_reader_linked()) return NVC_NO_VALUE;
  // Earlier lookups leave the stream somewhere inside the file, so each one starts again from the
  // beginning. In blocked mode the stream position is left to the reader.
  if (kind != FileKind::None && !Cos_blocked) rewind(Fpoints[slot].file);
  FmtValueAt at;
  at.part = part_slot;
  at.elem_type = element_type;
  at.node = node;
  at.var = v;
  at.wx = w[0];
  at.wy = w[1];
  at.wz = w[2];
  at.step = Step_array[slot];
  at.file = kind == FileKind::None ? nullptr : Fpoints[slot].file;
  *value = fmt_vot_get(&at);
  return NVC_OK;
}

void nvc_pointer_close() {
  if (!Nvc_initialised) return;
  // The file kind is worked out again from Data_format, so the table has to be closed before the
  // format changes; otherwise the files would be released by the wrong rule.
  const FileKind kind = file_kind(Data_format);
  if (Fpoints) {
    if (kind == FileKind::Shared) close_shared();
    else if (kind == FileKind::PerSlot)
      for (int s = 0; s < Nvc_count; ++s) close_own(s);
  }
  free(Num_array);
  free(Step_array);
  free(Fpoints);
  Num_array = nullptr;
  Step_array = nullptr;
  Fpoints = nullptr;
  free_node_maps();
  Nvc_initialised = 0;
  Nvc_count = 0;
  Nvc_keep = 0;
  Nvc_first_open = 0;
}

// Builds the table from the part's node numbers to the dataset's, replacing an earlier one.
// Entries left at -1 make dataset_node report that the node has no counterpart.
int build_PtoM(int part_slot) {
  if (part_slot < 0 || part_slot >= MAXPART || part_slot >= Numparts || !Parts[part_slot]) return NVC_ALLOC_FAILED;
  const PART* p = Parts[part_slot];
  const int built = Origs[part_slot] ? std::max(0, Origs[part_slot]->nnode) : 0;
  // Room for entry 0, the larger of the two node counts and one spare: 10 built and 8 current
  // nodes give 12 entries, 0 to 11.
  const int len = std::max(built, std::max(0, p->nnode)) + 2;
  if (Nvc_map_built[part_slot]) {
    free(Nvc_node_map[part_slot]);
    Nvc_node_map[part_slot] = nullptr;
    Nvc_map_built[part_slot] = 0;
    Nvc_map_len[part_slot] = 0;
  }
  auto* map = static_cast<int32_t*>(malloc(static_cast<size_t>(len) * sizeof(int32_t)));
  if (!map) {
    Cx_err = CXE_MEMORY;
    cx_report_error("build_PtoM", NVC_SRC, __LINE__, D1CALLOC_FAILED, errno);
    return NVC_ALLOC_FAILED;
  }
  // entry 0 and the nodes past the built count are in no file
  std::fill(map, map + len, -1);
  const int has_map = check_node_map(part_slot);
  if (has_map == 1 && p->fnode_map) {
    int n = built;
    // The allocated size includes entry 0, so the last readable index is one less: 9 allocated
    // entries limit 10 built nodes to 8.
    if (Palloc[part_slot] && Palloc[part_slot]->fnode_map > 0) n = std::min(n, Palloc[part_slot]->fnode_map - 1);
    else n = std::min(n, p->nnode);
    for (int i = 1; i <= n; ++i) map[i] = p->fnode_map[i];
  } else if (has_map == 0) {
    // the part's nodes are the file's nodes in order
    for (int i = 1; i <= std::min(built, p->nnode); ++i) map[i] = i;
  }
  Nvc_node_map[part_slot] = map;
  Nvc_map_len[part_slot] = len;
  Nvc_map_built[part_slot] = 1;
  return NVC_OK;
}
