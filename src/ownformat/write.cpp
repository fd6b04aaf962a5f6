/*
 * Receives a save request over the client socket and writes geometry and variables for the chosen
 * time steps as data files, plus a case file that names them. write_geom reads the request,
 * make_series lists what is to be written, and run_save steps through time, calling
 * write_step_file for each series that is due. The times and file numbers logged on the way are
 * then turned into time sets and file sets for the case file. Files are opened through SafeSave
 * and put in place at the end, or discarded on failure. Globals such as Save_write_loc and
 * Save_single_file carry settings down to the writers.
 */
#include "ownformat/write.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "model/activetime.h"
#include "model/convert.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/geomnames.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/safesave.h"
#include "server/server.h"

namespace {
constexpr double FILE_POSITION_LIMIT = 2147483648.0;  // 2^31 bytes: a 4-byte signed offset
constexpr double BYTES_PER_MB = 1.0e6;
constexpr int RECORD = 80;               // text record of binary files
constexpr int SAVE_DESC_MAX = 79;        // characters of a new part description
constexpr int MEASURED_KIND = 12;        // measured-particle part
constexpr int SYMM_COMPONENTS = 6;       // tensor components written
constexpr int TENSOR_FLOATS = 9;         // stored floats of a tensor
constexpr int WRAP_COLUMNS = 80;         // time and constant value lines
constexpr const char* FN = "write_geom";
constexpr int64_t WRITE_CHUNK = 65536;   // 4-byte words gathered per binary write
}  // namespace

// Hard limit in MB for one step of a single-file series. It starts at 0, and choose_file refuses a
// step with a larger estimate, so it has to be set before such a save.
float Max_fsize_mb = 0.0f;
int Save_single_file = 0;
int Save_model_parts = 0;
int Save_measured_parts = 0;
// Location the variable writers put out. write_step_file sets it before each call; other callers
// of write_var_time_step or write_mvar_time_step must do the same.
int Save_write_loc = 0;
float Save_limit_mb = 0.0f;
// Set when one step alone is larger than the user's limit. The save carries on, and the final
// status tells the client.
int Save_limit_passed = 0;
// Indexed by the location value; prefix_of checks the range 0 to 4 before it looks here.
const char* const Per_ref_prefix[5] = {"", "E_", "D_", "", "N_"};

// 2147483648 bytes divided by 1.0e6 gives about 2147.48 MB.
void set_max_file_size_limit() { Max_fsize_mb = static_cast<float>(FILE_POSITION_LIMIT / BYTES_PER_MB); }

int send_max_file_size() {
  ccsflt(Isockt, Max_fsize_mb);
  return 0;
}

namespace {

// Checked output of one data file; the first failed write sticks.
struct Out {
  // Not owned: the caller closes it and must check fclose as well, since buffered data may fail to
  // reach the disk only then.
  FILE* f;
  bool ok = true;
  explicit Out(FILE* file) : f(file) {}
  void text(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    if (ok && std::vfprintf(f, fmt, ap) < 0) ok = false;
    va_end(ap);
  }
  void bytes(const void* p, size_t n) {
    if (ok && n > 0 && std::fwrite(p, 1, n, f) != n) ok = false;
  }
  void record(const char* s) {
    // The record is zero-filled and takes at most 79 characters, so it ends in a zero byte
    // whatever the text. "part" becomes 4 characters and 76 zeros.
    char r[RECORD] = {};
    std::memcpy(r, s, std::min(std::strlen(s), static_cast<size_t>(RECORD - 1)));
    bytes(r, RECORD);
  }
  // Binary values are raw host-order words whatever "swapbytes" says: that flag describes the
  // files being read, and the readers take the files written here in host order.
  void i32(int32_t v) { bytes(&v, 4); }
  // n floats from p with a stride of `stride` floats; a plain array goes out straight from
  // where it lies.
  void f32_array(const float* p, int64_t n, int64_t stride) {
    if (stride == 1) {
      bytes(p, static_cast<size_t>(n) * 4);
      return;
    }
    words(n, [p, stride](int64_t i) { return p[i * stride]; });
  }
  // n 4-byte values value(0) .. value(n - 1), gathered into chunks so an array costs few writes.
  template <class Value>
  void words(int64_t n, Value&& value) {
    using T = decltype(value(int64_t{0}));
    // The loop below copies 4 bytes out of a T, so a callback returning a double or an int64_t
    // must not compile.
    static_assert(sizeof(T) == 4);
    // One static buffer serves all Out objects. A value callback must therefore not write an array
    // itself, or it would overwrite the chunk being filled.
    uint32_t* chunk = scratch();
    // An array of 150000 words goes out in writes of 65536, 65536 and 18928 words. A failed write
    // ends the loop early.
    for (int64_t at = 0; at < n && ok; at += WRITE_CHUNK) {
      const int64_t m = std::min<int64_t>(WRITE_CHUNK, n - at);
      for (int64_t i = 0; i < m; ++i) {
        const T v = value(at + i);
        std::memcpy(&chunk[i], &v, 4);
      }
      bytes(chunk, static_cast<size_t>(m) * 4);
    }
  }
  static uint32_t* scratch() {
    static uint32_t chunk[WRITE_CHUNK];
    return chunk;
  }
  template <class Value>
  void f32s(int64_t n, Value&& value) {
    words(n, [&value](int64_t i) { return static_cast<float>(value(i)); });
  }
  void f32(float v) { bytes(&v, 4); }
};

// Decides both the header line and whether the id block is written, so the two agree within a
// file. step_bytes uses the same test for its estimate.
bool node_ids_given() { return Node_labels == 2 && Ignore_node == 0; }
bool element_ids_given() { return Element_labels == 2 && Ignore_element == 0; }

// Gives null for a number that is not in the part table and for a measured-particle part, so a
// mixed list can be passed in and the caller just skips those entries.
PART* listed_model_part(int number) {
  int slot = find_part(number);
  PART* p = slot >= 0 ? Parts[slot] : nullptr;
  return p && p->part_kind != MEASURED_KIND ? p : nullptr;
}

// The first listed measured-particle part that is unstructured: the one a measured file holds.
PART* first_measured_part(int nparts, const int* parts) {
  for (int i = 0; i < nparts; ++i) {
    int slot = find_part(parts[i]);
    PART* p = slot >= 0 ? Parts[slot] : nullptr;
    if (p && p->part_kind == MEASURED_KIND && p->structure == 0) return p;
  }
  return nullptr;
}

void part_head(Out& o, int binary, const PART* p, bool geometry) {
  if (binary) {
    o.record("part");
    o.i32(p->gui_part_num);
  } else {
    o.text("part\n%10d\n", p->gui_part_num);
  }
  if (!geometry) return;
  char desc[DESCRIPTION_LEN + 16];
  // An empty description is replaced by the part's number, as in "Part_7", so the description line
  // is not left empty. Variable files leave the description out.
  if (p->description[0])
    std::snprintf(desc, sizeof desc, "%.*s", DESCRIPTION_LEN - 1, p->description);
  else
    std::snprintf(desc, sizeof desc, "Part_%d", p->gui_part_num);
  if (binary)
    o.record(desc);
  else
    o.text("%s\n", desc);
}

// Values value(0) .. value(n - 1): one "%12.5e" line each, or raw floats.
template <class Value>
void value_block(Out& o, int binary, int64_t n, Value&& value) {
  if (binary) {
    o.f32s(n, value);
    return;
  }
  for (int64_t i = 0; i < n; ++i) o.text("%12.5e\n", value(i));
}

// Every stride-th float from p: lines or raw floats.
void strided_block(Out& o, int binary, const float* p, int64_t n, int64_t stride) {
  if (binary) {
    o.f32_array(p, n, stride);
    return;
  }
  value_block(o, binary, n, [p, stride](int64_t i) { return p[i * stride]; });
}

void coords_block(Out& o, int binary, const PART* p) {
  // Node arrays are filled from index 1, hence the + 1. The block holds x of all nodes, then y,
  // then z.
  for (int c = 0; c < 3; ++c) strided_block(o, binary, p->coords[c] + 1, p->nnode, 1);
}

void id_or_count(Out& o, int binary, int v) {
  if (binary)
    o.i32(v);
  else
    o.text("%10d\n", v);
}

// Ints value(0) .. value(n - 1): one "%10d" line each, or raw ints.
template <class Value>
void int_block(Out& o, int binary, int64_t n, Value&& value) {
  if (binary) {
    o.words(n, [&value](int64_t i) { return static_cast<int32_t>(value(i)); });
    return;
  }
  for (int64_t i = 0; i < n; ++i) o.text("%10d\n", static_cast<int>(value(i)));
}

}  // namespace

// The result is Cx_err itself, not just the outcome of this call, so a code left set by earlier
// work is also returned as a failure.
int write_geom_time_step(FILE* f, int binary, int nparts, const int* parts) {
  Out o(f);
  const bool nids = node_ids_given(), eids = element_ids_given();
  if (binary) {
    o.record("Corvexa Model Geometry Output File");
    char line[RECORD];
    std::snprintf(line, sizeof line, "Output from Corvexa %s", Cx_version);
    o.record(line);
    o.record(nids ? "node id given" : "node id assign");
    o.record(eids ? "element id given" : "element id assign");
    o.record("extents");
    for (float e : {EXmin, EXmax, EYmin, EYmax, EZmin, EZmax}) o.f32(e);
  } else {
    o.text("Corvexa Model Geometry File\nCorvexa %s\n", Cx_version);
    o.text(nids ? "node id given\n" : "node id assign\n");
    o.text(eids ? "element id given\n" : "element id assign\n");
    o.text("extents\n%12.5e%12.5e\n%12.5e%12.5e\n%12.5e%12.5e\n", EXmin, EXmax, EYmin, EYmax, EZmin, EZmax);
  }
  for (int i = 0; i < nparts; ++i) {
    const PART* p = listed_model_part(parts[i]);
    if (!p) continue;
    part_head(o, binary, p, true);
    if (p->structure == 0) {
      if (binary)
        o.record("coordinates");
      else
        o.text("coordinates\n");
      id_or_count(o, binary, p->nnode);
      // Without stored ids the nodes are numbered 1, 2, 3 and so on, so a header that says "node
      // id given" still has its block.
      if (nids) int_block(o, binary, p->nnode, [p](int64_t n) { return p->nodeid ? p->nodeid[n + 1] : n + 1; });
      coords_block(o, binary, p);
      for (int t = 0; t < Nsided; ++t) {
        // A type without a connectivity array counts as empty whatever ne[t] says, so rows below
        // is not read through a null pointer.
        const int m = p->ele_con[t] ? p->ne[t] : 0;
        if (m <= 0) continue;
        if (binary)
          o.record(Canbe[t].name);
        else
          o.text("%s\n", Canbe[t].name);
        id_or_count(o, binary, m);
        const int32_t* ids = p->eleid[t];
        // Element arrays start at 0, unlike the node arrays, so the id is ids[e] while the
        // substitute number is e + 1.
        if (eids) int_block(o, binary, m, [ids](int64_t e) { return ids ? ids[e] : e + 1; });
        int32_t* const* rows = p->ele_con[t];
        const int c = Conmany[t];
        if (binary) {
          // Runs through the rows as one flat list: with 8 nodes per element, i = 19 is node 3 of
          // row 2, both counted from 0.
          o.words(static_cast<int64_t>(m) * c, [rows, c](int64_t i) { return rows[i / c][i % c]; });
          continue;
        }
        for (int e = 0; e < m; ++e) {
          for (int k = 0; k < c; ++k) o.text("%10d", rows[e][k]);
          o.text("\n");
        }
      }
    } else {
      const char* kw = p->structure == 2 ? "block iblanked" : "block";
      if (binary) {
        o.record(kw);
        for (int d = 0; d < 3; ++d) o.i32(p->ijk[d].count);
      } else {
        o.text("%s\n%10d%10d%10d\n", kw, p->ijk[0].count, p->ijk[1].count, p->ijk[2].count);
      }
      coords_block(o, binary, p);
      // The keyword "block iblanked" announces this block, so it is written even if the part has
      // no iblank array; each node then gets 1.
      if (p->structure == 2)
        int_block(o, binary, p->nnode, [p](int64_t n) { return p->iblank ? p->iblank[n + 1].value : 1; });
    }
  }
  if (!o.ok) Cx_err = CXE_WRITE;
  return Cx_err;
}

int write_mgeo_time_step(FILE* f, int binary, int nparts, const int* parts) {
  Out o(f);
  const PART* p = first_measured_part(nparts, parts);
  // The count is that of the particles written, so the file reads back.
  const int n = p && p->coords ? std::max(p->nnode, 0) : 0;
  char head[RECORD];
  std::snprintf(head, sizeof head, "Measured Geometry Output from Corvexa %s", Cx_version);
  if (binary) {
    o.record(head);
    o.record("particle coordinates");
    o.i32(n);
    // Without a measured part p is null, but n is then 0 and neither callback runs. The file still
    // gets its header and a count of 0.
    o.words(n, [p](int64_t k) { return static_cast<int32_t>(p->nodeid ? p->nodeid[k + 1] : k + 1); });
    // Here the coordinates go particle by particle, unlike the model geometry: i = 4 is component
    // 1 (y) of the particle at index 2.
    o.f32s(3 * static_cast<int64_t>(n), [p](int64_t i) { return p->coords[i % 3][i / 3 + 1]; });
  } else {
    o.text("%s\nparticle coordinates\n%8d\n", head, n);
    for (int k = 1; k <= n; ++k)
      o.text("%8d%12.5e%12.5e%12.5e\n", p->nodeid ? p->nodeid[k] : k, p->coords[0][k], p->coords[1][k], p->coords[2][k]);
  }
  if (!o.ok) Cx_err = CXE_WRITE;
  return Cx_err;
}

namespace {

int var_components(int var) {
  const int t = Vars[var]->type;
  return t == VECTOR ? 3 : t == TENSOR ? SYMM_COMPONENTS : 1;
}
// Distance between consecutive values in memory. For a tensor it differs from var_components: 9
// floats are stored per value and the first 6 are written.
int stored_floats(int var) {
  const int t = Vars[var]->type;
  return t == VECTOR ? 3 : t == TENSOR ? TENSOR_FLOATS : 1;
}

void value_line(Out& o, int binary, float v) {
  if (binary)
    o.f32(v);
  else
    o.text("%12.5e\n", v);
}

void section_keyword(Out& o, int binary, const char* kw, bool undef) {
  char line[RECORD];
  std::snprintf(line, sizeof line, "%s%s", kw, undef ? " undef" : "");
  if (binary)
    o.record(line);
  else
    o.text("%s\n", line);
  // The marker value follows the keyword at once, so a reader knows it before the first value that
  // may equal it.
  if (undef) value_line(o, binary, Undef_value);
}

// One part's section of a model variable at Save_write_loc.
void write_var_vals(Out& o, const PART* p, int var, int binary, int imag) {
  const PVAR* pv = p->va[var];
  const PVNO* nodes = imag ? pv->in : pv->rn;
  const PVEL* elems = imag ? pv->ie : pv->re;
  const int c = var_components(var), fl = stored_floats(var);
  part_head(o, binary, p, false);
  if (Save_write_loc == PER_NODE && nodes && nodes->v && p->nnode > 0) {
    section_keyword(o, binary, p->structure == 0 ? "coordinates" : "block", pv->undef != 0);
    // Skips the unused record 0, then writes one component for all nodes before the next. For a
    // vector with k = 1 it takes v[4], v[7], v[10] and so on.
    for (int k = 0; k < c; ++k) strided_block(o, binary, nodes->v + fl + k, p->nnode, fl);
    return;
  }
  // A part that holds the variable but has no values at the written location ends up with just its
  // part head in the file.
  if (Save_write_loc != PER_ELEM || !elems) return;
  for (int t = 0; t < Nsided; ++t) {
    const int m = elems->e[t] ? p->ne[t] : 0;
    if (m <= 0) continue;
    bool undef = false;
    // The part-wide flag is narrowed to this element type, so "undef" appears just on sections
    // that contain the marker. One hit in the first component is enough.
    if (pv->undef)
      for (int e = 0; e < m && !undef; ++e) undef = elems->e[t][e][0] == Undef_value;
    section_keyword(o, binary, p->structure == 0 ? Canbe[t].name : "block", undef);
    for (int k = 0; k < c; ++k) {
      float* const* rows = elems->e[t];
      value_block(o, binary, m, [rows, k](int64_t e) { return rows[e][k]; });
    }
  }
}

// Values of the written location made by averaging when the variable lives in the other one.
int average_into_written_location(int slot, int var) {
  int loc = -1;
  // Nothing to do when the variable already lives at the location being written. Save_write_loc
  // must therefore be set before this call.
  if (!var_and_pvar_exists(Parts[slot], var, &loc) || loc == Save_write_loc) return 0;
  const PVAR* pv = Parts[slot]->va[var];
  // Averages when the other location has no values yet or pvar_averaged does not accept them;
  // otherwise the stored result is used again.
  if (loc == PER_NODE && Save_write_loc == PER_ELEM && (!pv->re || !pvar_averaged(pv))) {
    if (pvar_ave_elems_from_shared_nodes(slot, var) < 0) {
      std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Averaging Parts[%d]->va[%d] elems from shared nodes", slot, var);
      CX_ERROR("get_var_max_sect_vals", Cx_err_msg);
      // Falls back to CXE_CHECK because the averaging may fail without setting Cx_err, and a 0
      // here would be taken for success.
      return Cx_err ? Cx_err : CXE_CHECK;
    }
  } else if (loc == PER_ELEM && Save_write_loc == PER_NODE && (!pv->rn || !pvar_averaged(pv))) {
    if (pvar_ave_nodes_from_shared_elems(slot, var) < 0) {
      std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Averaging Parts[%d]->va[%d] nodes from shared elems", slot, var);
      CX_ERROR("get_var_max_sect_vals", Cx_err_msg);
      return Cx_err ? Cx_err : CXE_CHECK;
    }
  }
  return 0;
}

bool part_holds(const PART* p, int var) {
  // The bound on var comes before the index into va. Imaginary values alone do not count: real
  // ones must exist at nodes or elements.
  return p && p->va && var < Vsum.alloc && p->va[var] && (p->va[var]->rn || p->va[var]->re);
}

}  // namespace

int write_mvar_time_step(FILE* f, int var, int binary, int nparts, const int* parts) {
  if (Save_write_loc != PER_NODE) {
    Cx_err = CXE_CONDITION;
    CX_ERROR("write_mvar_vals", "Measured variables only supports per node values");
    return Cx_err;
  }
  Out o(f);
  if (binary)
    o.record(Vars[var]->name);
  else
    o.text("%s\n", Vars[var]->name);
  const PART* p = nullptr;
  for (int i = 0; i < nparts && !p; ++i) {
    const int slot = find_part(parts[i]);
    const PART* q = slot >= 0 ? Parts[slot] : nullptr;
    if (q && q->part_kind == MEASURED_KIND && q->structure == 0 && part_holds(q, var)) p = q;
  }
  const PVNO* nodes = p ? p->va[var]->rn : nullptr;
  if (nodes && nodes->v && p->nnode > 0) {
    // The callback below turns a flat index into a stored one, past the unused record 0. For a
    // tensor (c = 6, fl = 9), i = 7 reads v[(1 + 1) * 9 + 1] = v[19], the second component of the
    // second particle.
    const int c = var_components(var), fl = stored_floats(var);
    const int64_t total = static_cast<int64_t>(p->nnode) * c;
    // Particle after particle, all components of one together; tensors as their six.
    auto value = [nodes, c, fl](int64_t i) { return nodes->v[(i / c + 1) * fl + i % c]; };
    if (binary) {
      o.f32s(total, value);
    } else {
      // Six values to a line, with a line end after the last value too. Eight values give a line
      // of six and a line of two.
      for (int64_t i = 0; i < total; ++i) o.text((i % 6 == 5 || i == total - 1) ? "%12.5e\n" : "%12.5e", value(i));
    }
  }
  if (!o.ok) Cx_err = CXE_WRITE;
  return Cx_err;
}

int write_var_time_step(FILE* f, int var, int binary, int imag, int nparts, const int* parts) {
  Out o(f);
  // The averaging for the whole list is done before the first byte goes out, so a failure there
  // does not leave a half-written step behind.
  for (int i = 0; i < nparts; ++i) {
    PART* p = listed_model_part(parts[i]);
    if (p && part_holds(p, var)) {
      int rc = average_into_written_location(find_part(parts[i]), var);
      if (rc) return rc;
    }
  }
  if (binary)
    o.record(Vars[var]->name);
  else
    o.text("%s\n", Vars[var]->name);
  // Unstructured parts go out in the first pass and structured ones in the second, whatever their
  // order in the list.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < nparts; ++i) {
      const PART* p = listed_model_part(parts[i]);
      if (!p || !part_holds(p, var) || (p->structure != 0) != (pass == 1)) continue;
      write_var_vals(o, p, var, binary, imag);
    }
  if (!o.ok) Cx_err = CXE_WRITE;
  return Cx_err;
}

namespace {

// One series of a save: the geometry (var 0) or a variable at one written location.
struct Series {
  int var = 0;
  bool measured = false;  // the measured-particle half
  int loc = 0;           // location written (variables)
  // Gets no data file: its values are collected in `values` and written into the case file.
  bool constant = false;
  bool complex = false;  // real and imaginary files
  bool imag = false;     // the imaginary file of a complex variable
  bool changes = false;  // written at every step
  // Steps really logged for this series, which may be fewer than those of the save. Without
  // single-file mode, the length after logging is also the number of the file.
  std::vector<float> times;
  std::vector<float> values;  // constants: the value at each logged step
  int tset = -1;         // case-file time set, from 0
  // Single-file mode.
  int findex = 0;                   // file being written, from 1; 0 none yet
  std::vector<int> findexs;         // file of each logged step; after the merge steps per file
  int fset = -1;                    // case-file file set, from 0
  float fsize_mb = 0.0f;            // estimated MB in the current file
  bool index_due = true;            // the step begins a file
  // Emptied when write_file_index has put them into the file.
  std::vector<int64_t> tstep_loc;   // offsets of the steps in the current file
};

struct Save {
  // base may hold a directory and is used to open files. shortname is the part after the last '/',
  // used for the names inside the case file, so they carry no directory.
  std::string base, shortname;
  std::vector<int> parts;   // model parts, then the measured-particle parts, in list order
  int binary = 0;
  int n = 0;
  bool derived = false;
  std::vector<Series> series;
  SafeSave files;           // every file of the save, put in place at its end
};

std::string prefix_of(const Series& s) {
  if (s.measured) return "m";
  if (s.var == 0 || s.constant) return "";
  const int own = static_cast<int>(Vars[s.var]->vref);
  // With both orders written, a variable has two series with the same name, and the prefix keeps
  // their files apart. With just the other order, the prefix marks those that were moved from
  // their own location.
  const bool marked = Write_both_orders || (Write_other_order && own != s.loc);
  return marked && s.loc >= 0 && s.loc < 5 ? Per_ref_prefix[s.loc] : "";
}

// Suffix of a series' file template: a run of '*' as long as n has digits when it changes.
std::string suffix_of(const Series& s, int n) {
  if (Save_single_file) return s.changes ? "_*" : "_1";
  if (n == 1 || !s.changes) return "";
  // For n = 120 this gives "_***", wide enough for the highest file number, so the names of a
  // series all have the same length.
  return "_" + std::string(std::to_string(n).size(), '*');
}

std::string template_of(const Save& sv, const Series& s, const std::string& head) {
  const std::string tail = suffix_of(s, sv.n);
  if (s.var == 0) return head + "." + prefix_of(s) + "geo" + tail;
  // With head "run" and 12 steps, a complex variable "vel" at its own location gives
  // "run.vel_r_**" and "run.vel_i_**".
  const char* part = !s.complex ? "" : s.imag ? "_i" : "_r";
  return head + "." + prefix_of(s) + Vars[s.var]->name + part + tail;
}

// The template with its '*' run holding file number `number`.
std::string numbered(const std::string& templ, int number) {
  size_t b = templ.find('*');
  // A template without '*' names one fixed file and comes back unchanged. Otherwise the number is
  // zero-padded to the length of the run: "_***" with 7 becomes "_007".
  if (b == std::string::npos) return templ;
  size_t e = templ.find_first_not_of('*', b);
  if (e == std::string::npos) e = templ.size();
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(e - b), number);
  return templ.substr(0, b) + digits + templ.substr(e);
}

int fail(int code, const char* detail) {
  // Code 0 keeps the Cx_err already set, so an outer caller can add its own message without
  // replacing the code of the first failure.
  if (code) Cx_err = code;
  CX_ERROR(FN, detail);
  return Cx_err;
}

constexpr float TEXT_REC = 80.0f;  // a text record or line of the estimate
constexpr float WORD = 4.0f;       // one int or float

float index_bytes(bool ascii, bool index_due) {
  // A step that begins a file pays for the whole index: in text, four lines of 21 bytes and the 11
  // bytes of "FILE_INDEX" with its line end. A later step adds one offset: 21 bytes in text, 4 in
  // binary.
  return TEXT_REC + (index_due ? (ascii ? 4 * 21 + 11.0f : 4 * 4 + TEXT_REC) : (ascii ? 21.0f : WORD));
}

// The head of a step: its first record, then a variable's name or a geometry's header lines.
float head_bytes(const Series& s, bool ascii, bool first, int* c) {
  *c = s.var != 0 ? var_components(s.var) : 0;
  if (s.var != 0) return 2 * TEXT_REC;
  const float lines = s.measured ? 3.0f : 8.0f, records = s.measured ? 2.0f : 6.0f;
  return TEXT_REC + (ascii ? lines * TEXT_REC : (first ? TEXT_REC : 0.0f) + records * TEXT_REC + WORD);
}

// Estimated bytes of one step of a series of the measured-particle half.
float measured_step_bytes(const Save& sv, const Series& s, bool first, bool index_due) {
  const bool ascii = !sv.binary;
  int c = 0;
  float b = head_bytes(s, ascii, first, &c);
  // Particles per text line, following the six values a line of write_mvar_time_step: 6 scalars, 2
  // vectors or 1 tensor. It is used to count the line ends.
  const int per_line = c == 1 ? 6 : c == 3 ? 2 : 1;
  for (int number : sv.parts) {
    const int slot = find_part(number);
    const PART* p = slot >= 0 ? Parts[slot] : nullptr;
    if (!p || p->part_kind != MEASURED_KIND || p->structure != 0) continue;
    const float nodes = static_cast<float>(std::max(p->nnode, 0));
    if (s.var == 0) {
      // A text line takes 8 characters for the id, three times 12 for the coordinates and the line
      // end, 45 in all.
      b += ascii ? 45.0f * nodes : 12.0f + 12.0f * nodes;
    } else if (part_holds(p, s.var) && p->va[s.var]->rn) {
      b += 3 * TEXT_REC + (p->va[s.var]->undef ? TEXT_REC : 0.0f);
      b += ascii ? 12.0f * c * nodes + std::ceil(nodes / static_cast<float>(per_line)) : 4.0f * nodes * c;
    }
  }
  return b + index_bytes(ascii, index_due);
}

// Estimated bytes of one step of a series, from the fixed widths the writers use.
float step_bytes(const Save& sv, const Series& s, bool first, bool index_due) {
  if (s.measured) return measured_step_bytes(sv, s, first, index_due);
  const bool ascii = !sv.binary;
  int c = 0;
  float b = head_bytes(s, ascii, first, &c);
  for (int number : sv.parts) {
    const PART* p = listed_model_part(number);
    if (!p) continue;
    const float nodes = static_cast<float>(p->nnode);
    const PVAR* pv = s.var != 0 && part_holds(p, s.var) ? p->va[s.var] : nullptr;
    const bool per_node = pv && s.loc == PER_NODE && pv->rn;
    const bool per_elem = pv && s.loc == PER_ELEM && pv->re;
    b += TEXT_REC;
    if (s.var == 0) b += TEXT_REC;
    if (p->structure == 0) {
      // 13 is a "%12.5e" value with its line end, 11 a "%10d" value with its own, and 39 three
      // lines of 13. Binary values count 4 bytes. A change of format in the writers has to be
      // repeated here.
      if (pv) b += 3 * TEXT_REC + (pv->undef ? TEXT_REC : 0.0f) + (per_node ? (ascii ? 13.0f : 4.0f) * nodes * c : 0.0f);
      if (s.var == 0) {
        b += 5 * TEXT_REC + (node_ids_given() ? (ascii ? 11.0f : 4.0f) * nodes : 0.0f) + (ascii ? 39.0f : 12.0f) * nodes;
      }
    } else if (s.var == 0) {
      b += (ascii ? 31.0f + 39.0f * nodes : 12.0f + 12.0f * nodes) +
           (p->structure == 2 ? (ascii ? 11.0f : 4.0f) * nodes : 0.0f);
    } else if (per_node) {
      b += (ascii ? 13.0f : 4.0f) * nodes * c;
    }
    for (int t = 0; t < Nsided; ++t) {
      const float m = static_cast<float>(p->ne[t]);
      if (p->ne[t] <= 0) continue;
      b += TEXT_REC + (pv && pv->undef ? TEXT_REC : 0.0f);
      if (per_elem) b += (ascii ? 13.0f : 4.0f) * m * c;
      if (s.var == 0 && p->structure == 0) {
        // A text connectivity row takes 10 characters per node and the line end, so 81 bytes for
        // an 8-node element.
        b += ascii ? TEXT_REC + (element_ids_given() ? 11.0f * m : 0.0f) + (10.0f * Conmany[t] + 1) * m
                   : WORD + (element_ids_given() ? 4.0f * m : 0.0f) + 4.0f * m * Conmany[t];
      }
    }
  }
  return b + index_bytes(ascii, index_due);
}

// Single-file mode: whether the step logged as the series' latest begins a new file.
int choose_file(const Save& sv, Series& s) {
  // The caller must have logged the step's time already, as a length of 1 is what marks the first
  // step.
  const float bytes = step_bytes(sv, s, s.times.size() == 1, s.index_due);
  const float mb = bytes > Machine_Eps ? bytes / static_cast<float>(BYTES_PER_MB) : 0.0f;
  if (mb > Max_fsize_mb) {
    std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Approx. tstep MB size > max file size limit (%g MB)",
                  static_cast<double>(Max_fsize_mb));
    Cx_err = CXE_MAXDIM;
    CX_ERROR("update_filename_index", Cx_err_msg);
    return Cx_err;
  }
  float limit = Save_limit_mb;
  // A step larger than the user's limit is still written. Raising the limit to the step's own size
  // lets it stand alone in a file, since adding it to a file that already has contents passes the
  // raised limit.
  if (mb > Save_limit_mb) {
    limit = mb;
    Save_limit_passed = 1;
    std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "w/file size(%g MB) exceeding user-defined file size limit(%g MB)",
                  static_cast<double>(mb), static_cast<double>(Save_limit_mb));
    CX_WARNING("update_filename_index", Cx_err_msg);
  }
  s.fsize_mb += mb;
  // With a limit of 100 MB and steps of 40 MB, the sums run 40, 80, 120, so the third step opens
  // file 2 and the sum restarts at 40. The first step finds findex 0 and takes file 1.
  if (s.fsize_mb > limit && s.findex > 0) {
    s.findex += 1;
    s.fsize_mb = mb;
    s.index_due = true;
  } else {
    if (s.findex == 0) s.findex = 1;
    s.index_due = false;
  }
  return 0;
}

// The index block closing a file of a single-file series.
bool write_file_index(FILE* f, int binary, Series& s) {
  Out o(f);
  const int64_t p = std::ftell(f);
  // Checked before the first word goes out, because offsets are stored in 4 bytes. A failed ftell,
  // logged as -1, is caught here as well.
  bool fits = p >= 0 && p <= INT32_MAX;
  for (int64_t off : s.tstep_loc) fits = fits && off >= 0 && off <= INT32_MAX;
  if (!fits) {
    Cx_err = CXE_MAXDIM;
    CX_ERROR("write_file_index", "step offset beyond a 4-byte file position");
    return false;
  }
  std::vector<int64_t> words;
  // Layout: step count, the offsets, a 0, then the position where this block starts. Steps at 20
  // and 5000 with the block at 10000 give 2, 20, 5000, 0, 10000. The start position comes last so
  // that it can be found from the end of the file.
  words.push_back(static_cast<int64_t>(s.tstep_loc.size()));
  words.insert(words.end(), s.tstep_loc.begin(), s.tstep_loc.end());
  words.push_back(0);
  words.push_back(p);
  for (int64_t w : words) {
    if (binary)
      o.i32(static_cast<int32_t>(w));
    else
      o.text("%20d\n", static_cast<int>(w));
  }
  if (binary)
    o.record("FILE_INDEX");
  else
    o.text("FILE_INDEX\n");
  // The next file starts with an empty list. index_due then makes write_step_file open that file
  // anew instead of appending to it.
  s.tstep_loc.clear();
  s.index_due = true;
  if (!o.ok) Cx_err = CXE_WRITE;
  return o.ok;
}

void frame_line(Out& o, int binary, const char* text) {
  if (binary)
    o.record(text);
  else
    o.text("%s\n", text);
}

// The result is used as a format string with one string argument, so each text must keep exactly
// one %s.
const char* opening_text(const Series& s) {
  if (s.var == 0) return s.measured ? "Opening measured-geometry save file:\n<%s>" : "Opening model-geometry save file:\n<%s>";
  return s.measured ? "Opening measured-variable save file:\n<%s>" : "Opening model-variable save file:\n<%s>";
}

int write_step_file(Save& sv, Series& s, int step, float t) {
  const bool computed = s.var != 0 && (Vars[s.var]->origin & VORIG_COMPUTED);
  // Leaves before anything is logged, so the missing step takes no entry in the time list and no
  // file number. Computed variables are not tested, only those read from a dataset.
  if (s.var != 0 && !computed && get_tspan_cur_step(s.var, s.measured ? 1 : 0) == Undef_value) return 0;  // no step of it here
  const bool first = s.times.empty();
  const bool single = Save_single_file != 0;
  int number = 1;
  // A series that does not change logs its one step too in single-file mode, so it gets a time
  // set and a file set through which its framed file is read.
  if (s.changes || first) s.times.push_back(t);
  if (s.changes) {
    // Numbers follow the logged steps, not the steps of the save, so the files of a series that
    // lacks some steps are still numbered without gaps.
    number = static_cast<int>(s.times.size());
    if (single) {
      if (choose_file(sv, s) != 0) {
        std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Updating filename index for time step %d",
                      static_cast<int>(s.times.size()) - 1);
        return fail(0, Cx_err_msg);
      }
      s.findexs.push_back(s.findex);
      number = s.findex;
    }
  } else if (single) {
    s.findex = 1;
    s.findexs.assign(1, 1);
    s.index_due = false;
  }
  if (s.constant) {
    const FVIN* info = s.measured ? Vars[s.var]->meas.r : Vars[s.var]->modl.r;
    // Adds a value only when a time was logged above, so times and values stay the same length.
    if (s.values.size() < s.times.size()) s.values.push_back(info ? info->vc_val : 0.0f);
    return 0;
  }
  const std::string templ = template_of(sv, s, sv.base);
  // choose_file has just moved to a new file, so the one before is complete. It is reopened for
  // appending and closed off with its index before the new file is started.
  if (single && s.changes && s.index_due && number > 1) {
    const std::string prev = numbered(templ, number - 1);
    FILE* pf = sv.files.open(prev, true);
    if (!pf) {
      std::snprintf(Cx_err_msg, sizeof Cx_err_msg, opening_text(s), prev.c_str());
      return fail(CXE_OPEN, Cx_err_msg);
    }
    bool ok = write_file_index(pf, sv.binary, s);
    if (std::fclose(pf) != 0) ok = false;
    if (!ok) {
      std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Writing file index of\n%s", prev.c_str());
      return fail(Cx_err ? Cx_err : CXE_WRITE, Cx_err_msg);
    }
  }
  const std::string name = numbered(templ, number);
  // Appends only to a file that an earlier step of this save has begun; otherwise the file is
  // opened anew.
  const bool append = single && !first && s.changes && !s.index_due;
  FILE* f = sv.files.open(name, append);
  if (!f) {
    std::snprintf(Cx_err_msg, sizeof Cx_err_msg, opening_text(s), name.c_str());
    return fail(CXE_OPEN, Cx_err_msg);
  }
  Out o(f);
  // Opens each binary geometry file, but in single-file mode just the first file of the series.
  // head_bytes counts it the same way.
  if (!append && sv.binary && s.var == 0 && (!single || first)) o.record("C Binary");
  if (single) {
    char line[RECORD];
    std::snprintf(line, sizeof line, "BEGIN TIME STEP # %d (%g)", s.changes ? static_cast<int>(s.times.size()) : 0,
                  static_cast<double>(t));
    frame_line(o, sv.binary, line);
    // Taken after the BEGIN line, so an index entry leads straight to the step's contents.
    s.tstep_loc.push_back(std::ftell(f));
  }
  int rc = o.ok ? 0 : (Cx_err = CXE_WRITE);
  const int np = static_cast<int>(sv.parts.size());
  if (!rc && s.var == 0) {
    rc = s.measured ? write_mgeo_time_step(f, sv.binary, np, sv.parts.data())
                    : write_geom_time_step(f, sv.binary, np, sv.parts.data());
  } else if (!rc) {
    Save_write_loc = s.loc;
    rc = s.measured ? write_mvar_time_step(f, s.var, sv.binary, np, sv.parts.data())
                    : write_var_time_step(f, s.var, sv.binary, s.imag ? 1 : 0, np, sv.parts.data());
  }
  if (!rc && single) {
    frame_line(o, sv.binary, "END TIME STEP");
    if (!o.ok) rc = Cx_err = CXE_WRITE;
    // A series that does not change has its one step here, so its file gets its index at once. For
    // the others the last step of the save closes the current file.
    if (!rc && (!s.changes || step == sv.n - 1) && !write_file_index(f, sv.binary, s)) rc = Cx_err;
  }
  // The close is checked because buffered output may fail only here. An earlier failure keeps its
  // own code.
  if (std::fclose(f) != 0 && !rc) rc = Cx_err = CXE_WRITE;
  if (rc) {
    std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Writing file tstep %d to %s file\n%s", step,
                  s.var != 0 ? "var" : s.measured ? "measured-geom" : "model-geom", name.c_str());
    return fail(rc, Cx_err_msg);
  }
  return 0;
}

bool digit_leading(const Series& s) { return s.var > 0 && !s.constant && std::isdigit(static_cast<unsigned char>(Vars[s.var]->name[0])); }

// Time sets: series with more than one logged step (or with a name a reader would take for an
// id) get one per distinct time list.
std::vector<int> number_time_sets(Save& sv) {
  std::vector<int> firsts;
  for (size_t r = 0; r < sv.series.size(); ++r) {
    Series& s = sv.series[r];
    // With 0 a single logged step is enough for a time set, with 1 it takes two. Single-file mode
    // needs a set even for one step, since its case lines carry a time set and a file set number.
    const size_t need = digit_leading(s) || Save_single_file ? 0 : 1;
    if (s.tset >= 0 || s.times.size() <= need) continue;
    s.tset = static_cast<int>(firsts.size());
    firsts.push_back(static_cast<int>(r));
    for (size_t q = r + 1; q < sv.series.size(); ++q) {
      Series& o = sv.series[q];
      const size_t oneed = digit_leading(o) || Save_single_file ? 0 : 1;
      // Exact comparison is enough, as the series log their times from the same list. Series with
      // equal lists share a number, so the case file holds each list once.
      if (o.tset < 0 && o.times.size() > oneed && o.times == s.times) o.tset = s.tset;
    }
  }
  return firsts;
}

// Single-file mode: steps per file, and one file set per distinct layout.
void number_file_sets(Save& sv) {
  if (!Save_single_file) return;
  for (Series& s : sv.series) {
    if (s.findex <= 0 || s.constant) continue;
    // Turns the file of each step into the steps of each file: {1, 1, 2} with findex 2 becomes {2,
    // 1}. It must run once per save, since a second pass would read the counts as file numbers.
    std::vector<int> per(static_cast<size_t>(s.findex), 0);
    for (int f : s.findexs)
      if (f >= 1 && f <= s.findex) ++per[static_cast<size_t>(f - 1)];
    s.findexs = per;
  }
  int next = 0;
  for (size_t r = 0; r < sv.series.size(); ++r) {
    Series& s = sv.series[r];
    if (s.findex <= 0 || s.constant || s.fset >= 0) continue;
    s.fset = next++;
    for (size_t q = r + 1; q < sv.series.size(); ++q) {
      Series& o = sv.series[q];
      if (o.fset < 0 && !o.constant && o.findex == s.findex && o.findexs == s.findexs) o.fset = s.fset;
    }
  }
}

void wrapped(Out& o, const char* label, const std::vector<float>& values) {
  o.text("%s", label);
  const int lw = static_cast<int>(std::strlen(label));
  int s = lw;
  for (float v : values) {
    char txt[32];
    int w = std::snprintf(txt, sizeof txt, "%g", v);
    // Breaks the line before a value that would reach past column 80, counting its leading blank.
    // Continuation lines are indented by the label's width, so the values line up.
    if (s + w + 1 > WRAP_COLUMNS) {
      o.text("\n%*s", lw, "");
      s = lw + w + 1;
    } else {
      s += w + 1;
    }
    o.text(" %s", txt);
  }
  o.text("\n");
}

// The name a case line gives a series and the time-set number before it.
std::string case_name(const Save& sv, const Series& s, std::string* numbers) {
  const std::string templ = template_of(sv, s, sv.shortname);
  numbers->clear();
  if (Save_single_file) {
    if (s.tset >= 0 && s.fset >= 0) *numbers = " " + std::to_string(s.tset + 1) + " " + std::to_string(s.fset + 1);
    // A series held in one file is named directly, as in "run.geo_1"; with more files the '*'
    // stays and the file set tells how many there are.
    return s.findex > 1 ? templ : numbered(templ, 1);
  }
  const bool many = templ.find('*') != std::string::npos;
  if (s.tset >= 0) *numbers = " " + std::to_string(s.tset + 1);
  // The '*' may stay only where a time set supplies the numbers. If a changing series logged just
  // one step in a save of 12, it has no set as a rule, and its name ends in "_01".
  return many && s.tset >= 0 ? templ : numbered(templ, 1);
}

int write_casefile(FILE* f, Save& sv) {
  if (vars_cinch_into_lists(0) == -1) return Cx_err;
  Out o(f);
  std::time_t now = std::time(nullptr);
  o.text("# \n# %s", std::ctime(&now));
  o.text("# Corvexa %s (%s)\n# Case File: %s.case\n", Cx_version, Cx_variant, sv.shortname.c_str());
  o.text("\nFORMAT\n\ntype:  corvexa vesk\n\nGEOMETRY\n\n");
  bool var_head = false;
  for (size_t r = 0; r < sv.series.size(); ++r) {
    const Series& s = sv.series[r];
    if (s.imag) continue;  // named on its real part's line
    std::string numbers;
    std::string name = case_name(sv, s, &numbers);
    if (s.var == 0 && s.measured) {
      o.text("measured:                 %s %s\n", numbers.c_str(), name.c_str());
      continue;
    }
    if (s.var == 0) {
      // Derived parts change connectivity: only plain dataset parts keep it.
      o.text("model:                    %s %s%s\n", numbers.c_str(), name.c_str(),
             Geom_change == 1 && !sv.derived ? " change_coords_only" : "");
      continue;
    }
    if (!var_head) o.text("\nVARIABLE\n\n");
    var_head = true;
    const FVAR* v = Vars[s.var];
    if (s.constant) {
      if (s.tset >= 0 && s.changes) {
        o.text("constant per case:         %d %s", s.tset + 1, v->name);
        wrapped(o, "", s.values);
      } else {
        // One value: the constant at the saved step, also when its source had a list.
        const FVIN* info = s.measured ? v->meas.r : v->modl.r;
        const float value = !s.values.empty() ? s.values[0] : info ? info->vc_val : 0.0f;
        o.text("constant per case:           %s %g\n", v->name, static_cast<double>(value));
      }
      continue;
    }
    const char* type = v->type == VECTOR ? "vector per" : v->type == TENSOR ? "tensor symm per" : "scalar per";
    const char* where = s.loc == PER_NODE   ? (s.measured ? " measured node: " : " node:          ")
                        : s.loc == PER_ELEM ? " element:       "
                                            : " element node:  ";
    // Takes the next series as the imaginary half, which holds because make_series adds the two
    // halves one after the other.
    if (s.complex && r + 1 < sv.series.size()) {
      std::string inumbers;
      const std::string iname = case_name(sv, sv.series[r + 1], &inumbers);
      o.text("complex %s%s%s %s %s %s %g\n", type, where, numbers.c_str(), v->name, name.c_str(), iname.c_str(),
             static_cast<double>(v->modl.freq));
      continue;
    }
    o.text("%s%s%s %s %s\n", type, where, numbers.c_str(), v->name, name.c_str());
  }
  std::vector<int> firsts;
  // Time sets were numbered in series order, so the first series whose number equals the count so
  // far heads the next set. The file sets further down are collected in the same way.
  for (size_t r = 0; r < sv.series.size(); ++r)
    if (sv.series[r].tset >= 0 && sv.series[r].tset == static_cast<int>(firsts.size())) firsts.push_back(static_cast<int>(r));
  if (!firsts.empty()) {
    o.text("\nTIME\n");
    for (size_t k = 0; k < firsts.size(); ++k) {
      const Series& s = sv.series[static_cast<size_t>(firsts[k])];
      o.text("\ntime set:          %d\nnumber of steps:       %d\n", static_cast<int>(k) + 1,
             static_cast<int>(s.times.size()));
      // A set with one step names a fixed file, so there is nothing to number.
      if (s.times.size() > 1) o.text("filename start number: 1\nfilename increment:    1\n");
      wrapped(o, "time values:          ", s.times);
    }
  }
  std::vector<int> ffirsts;
  for (size_t r = 0; r < sv.series.size(); ++r)
    if (sv.series[r].fset >= 0 && sv.series[r].fset == static_cast<int>(ffirsts.size())) ffirsts.push_back(static_cast<int>(r));
  if (Save_single_file && !ffirsts.empty()) {
    o.text("\nFILE\n");
    for (size_t k = 0; k < ffirsts.size(); ++k) {
      const Series& s = sv.series[static_cast<size_t>(ffirsts[k])];
      o.text("\nfile set:          %d\n", static_cast<int>(k) + 1);
      for (int f = 1; f <= s.findex; ++f) {
        if (s.findex > 1) o.text("filename index:        %d\n", f);
        // Relies on number_file_sets having turned findexs into steps per file.
        o.text("number of steps:       %d\n", s.findexs[static_cast<size_t>(f - 1)]);
      }
    }
  }
  if (!o.ok) Cx_err = CXE_WRITE;
  return Cx_err;
}

bool model_variable(int v, bool* constant) {
  int loc = -1;
  if (!var_exists(v, &loc)) return false;
  const FVAR* f = Vars[v];
  if (!f->used || !f->active || f->cmplx_kind != 0) return false;
  const bool measured_only = (f->origin & VORIG_MEASURED) && !(f->origin & VORIG_MODEL);
  if (measured_only) return false;
  const bool computed = (f->origin & VORIG_COMPUTED) != 0;
  // A computed variable passes without dataset information about it; one that is read needs model
  // data, as purely measured ones belong to the measured series.
  if (!computed && !f->modl.r_info) return false;
  *constant = f->type == CONSTANT;
  // The frequency constant of a complex variable is written on the variable's own line.
  return !(*constant && f->parent != 0);
}

bool per_step_constant(const FVIN* info) { return info && (info->vf_flags & VF_PER_STEP); }

// The series of a save, in the order their files are written in each step: model geometry,
// measured geometry, model variables at their own location, at the other one, measured variables.
void make_series(Save& sv, bool derived) {
  const bool vchange = sv.n >= 2;
  if (Save_model_parts) {
    Series g;
    // With a part other than a plain dataset part in the list, the geometry counts as changing
    // even if the dataset's own geometry does not.
    g.changes = sv.n > 1 && (derived || Geom_change != 0);
    sv.series.push_back(g);
  }
  if (Save_measured_parts) {
    Series g;
    g.measured = true;
    g.changes = sv.n > 1 && Mgeom_change != 0;
    sv.series.push_back(g);
  }
  // With Write_other_order set this loop is left out, and the next one alone lists the model
  // variables.
  if (Save_model_parts && !Write_other_order)
    for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
      // The loop starts at 1 because var 0 stands for the geometry in a Series.
      bool constant = false;
      if (!model_variable(v, &constant)) continue;
      const bool per_step = constant && per_step_constant(Vars[v]->modl.r);
      // The reader makes the time constant from the time set itself.
      if (per_step && std::strncmp(Vars[v]->name, TIME_CONST_NAME, TIME_CONST_PREFIX) == 0) continue;
      Series s;
      s.var = v;
      s.constant = constant;
      s.complex = !constant && Vars[v]->modl.i_info;
      s.loc = static_cast<int>(Vars[v]->vref);
      s.changes = vchange && (!constant || per_step);
      sv.series.push_back(s);
      // The copy with imag set must directly follow the real one, as the case file pairs
      // neighbours.
      if (s.complex) {
        s.imag = true;
        sv.series.push_back(s);
      }
    }
  if (Save_model_parts && (Write_both_orders || Write_other_order))
    for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
      bool constant = false;
      if (!model_variable(v, &constant) || constant || !(Vars[v]->origin & VORIG_MODEL)) continue;
      const int own = static_cast<int>(Vars[v]->vref);
      Series s;
      s.var = v;
      // Node values move to elements; values per element or per element node move to nodes. Other
      // locations stay as they are.
      s.loc = own == PER_NODE ? PER_ELEM : (own == PER_ELEM || own == PER_ENOD) ? PER_NODE : own;
      s.changes = vchange;
      s.complex = Vars[v]->modl.i_info;
      sv.series.push_back(s);
      if (s.complex) {
        s.imag = true;
        sv.series.push_back(s);
      }
    }
  if (Save_measured_parts)
    for (int v = 1; v <= Vsum.highest && v < Vsum.alloc; ++v) {
      int loc = -1;
      if (!var_exists(v, &loc)) continue;
      const FVAR* f = Vars[v];
      if (!f->used || !f->active || !(f->origin & VORIG_MEASURED) || !f->meas.r_info) continue;
      const bool constant = f->type == CONSTANT;
      if (constant && f->parent != 0) continue;
      const bool per_step = constant && per_step_constant(f->meas.r);
      if (per_step && std::strncmp(f->name, TIME_CONST_NAME, TIME_CONST_PREFIX) == 0) continue;
      Series s;
      s.var = v;
      s.measured = true;
      s.constant = constant;
      s.loc = static_cast<int>(f->vref);
      s.changes = sv.n > 1 && (!constant || per_step);
      sv.series.push_back(s);
    }
}

int run_save(Save& sv, const std::vector<float>& times, bool derived) {
  make_series(sv, derived);
  const float active = Tym.active_time;
  float current = active;
  int rc = 0;
  for (int i = 0; i < sv.n && !rc; ++i) {
    const float t = times[static_cast<size_t>(i)];
    // When the first time asked for is already the active one, the results are in place and no
    // update is run.
    if (t != current) {
      // A time that cannot be set is left out of the whole save. `current` keeps its old value, so
      // it still names the time the results belong to.
      if (set_active_time_backside(t) == UNDEF_TSTEP) continue;
      current = t;
      if (update_results() != 0) {
        std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "updating results with time step %d", i);
        rc = fail(Cx_err ? Cx_err : CXE_CHECK, Cx_err_msg);
        break;
      }
    }
    for (Series& s : sv.series) {
      if (s.var == 0 && i > 0 && !s.changes) continue;
      // An unchanging variable is tried again at later steps until one has been logged, because
      // write_step_file may find no data for it at the first.
      if (s.var != 0 && !s.changes && !s.times.empty()) continue;
      if (write_step_file(sv, s, i, t) != 0) {
        if (s.var == 0)
          std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Writing %s Geometry time steps", s.measured ? "Measured" : "Model");
        else
          std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Writing %s Variable %d time step(s)",
                        s.measured ? "Measured" : "Model", s.var);
        rc = fail(0, Cx_err_msg);
        break;
      }
    }
  }
  if (!rc) {
    // Both numberings need the complete logs, so they run after the last step and before the case
    // file, which prints them.
    number_time_sets(sv);
    number_file_sets(sv);
    const std::string name = sv.base + ".case";
    FILE* f = sv.files.open(name, false);
    if (!f) {
      std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Opening case save file:\n<%s>", name.c_str());
      rc = fail(CXE_OPEN, Cx_err_msg);
    } else {
      rc = write_casefile(f, sv);
      if (std::fclose(f) != 0 && !rc) rc = Cx_err = CXE_WRITE;
      if (rc) {
        std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Writing case save file:\n<%s>", name.c_str());
        fail(rc, Cx_err_msg);
      }
    }
    // The case file goes in place last, so it never names a file that is not yet complete.
    if (!rc && !sv.files.commit(name)) {
      std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "Putting the saved files in place:\n<%s>: %s", name.c_str(),
                    std::strerror(errno));
      rc = fail(CXE_WRITE, Cx_err_msg);
    }
  }
  // A failed save leaves no file of it: the files it would have replaced stay as they were.
  if (rc) sv.files.discard();
  // Back to the client's time, after a failure too; the status keeps the failure's code.
  if (current != active) {
    // The files are settled by now, so a failure here changes the status but does not remove them.
    // An earlier failure keeps its own code in rc.
    set_active_time_backside(active);
    if (update_results() != 0) {
      int code = Cx_err ? Cx_err : CXE_CHECK;
      fail(code, "updating results with original current time");
      if (!rc) rc = code;
    }
  }
  return rc;
}

}  // namespace

int write_geom() {
  Save_limit_passed = 0;
  Save_model_parts = Save_measured_parts = 0;
  char base[SAVE_BASE_MAX + 2] = {};
  int blen = 0;
  // A bad base name or part list is only noted here. The rest of the request is still read, so the
  // socket stays in step with the client before the refusal is sent.
  const bool base_ok = ccrstr(Isockt, 1, base, sizeof base, &blen) == 0 && blen <= SAVE_BASE_MAX;
  static int list[MAXPART];
  int nlist = 0;
  const bool list_ok = ccrinn(Isockt, 1, list, MAXPART, &nlist) == 0 && nlist >= 0;
  int binary = 0, single = 0, n = 0;
  float limit = 0.0f;
  // If one of these cannot be read, the exchange with the client is broken and the call ends
  // without a reply.
  if (ccrint(Isockt, 1, &binary) || ccrflt(Isockt, 1, &limit) || ccrint(Isockt, 1, &single) || ccrint(Isockt, 1, &n))
    return -1;
  Save_limit_mb = limit;
  Save_single_file = single != 0;
  int status = 0;
  if (!base_ok) {
    status = fail(CXE_CONDITION, "Base name of the save is too long");
  } else if (!list_ok) {
    status = fail(CXE_MAXDIM, "Too many parts in the save list");
  } else if (n <= 0) {
    status = fail(CXE_CONDITION, "Invalid (-) number of time steps specified");
  } else if (n > SAVE_MAX_STEPS) {
    // Refused before anything is sized by it; the client sends nothing after a refusal.
    std::snprintf(Cx_err_msg, sizeof Cx_err_msg, "%d time steps are more than one save writes (%d)", n,
                  SAVE_MAX_STEPS);
    status = fail(CXE_MEMORY, Cx_err_msg);
  }
  std::vector<float> times;
  if (!status) {
    // Memory is taken before the first reply, so running out of it is refused while the client has
    // not yet sent the times.
    try {
      times.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      fail(CXE_MEMORY, "D1CALLOC memory allocation failed.");
      status = fail(CXE_MEMORY, "Allocating (float*)savf_times");
    }
  }
  // First of two replies. 0 asks the client to go on with the times and one description per listed
  // part.
  ccsint(Isockt, status);
  if (status) return 0;
  int got = 0;
  // More times than announced are drained and refused; the descriptions still follow.
  const bool times_ok = ccrfln(Isockt, 1, times.data(), n, &got) == 0 && got >= 0;
  // Fewer times than announced are accepted, and the save then has that many steps.
  times.resize(static_cast<size_t>(times_ok ? got : 0));
  bool derived = false;
  std::vector<int> parts, mparts;
  // Runs over the whole list, and reads before it looks the part up: the client sends a
  // description for unknown parts too, and skipping one would shift those that follow.
  for (int i = 0; i < nlist; ++i) {
    char desc[DESCRIPTION_LEN + 1] = {};
    int dlen = 0;
    // Over-long descriptions are drained by the receiver and cut here.
    if (ccrstr(Isockt, 1, desc, sizeof desc, &dlen) != 0) desc[0] = '\0';
    // 79 characters and the closing zero just fill an 80-byte record.
    desc[SAVE_DESC_MAX] = '\0';
    const int slot = find_part(list[i]);
    if (slot < 0 || !Parts[slot]) continue;
    PART* p = Parts[slot];
    if (p->part_kind == MEASURED_KIND) {
      // Descriptions of measured-particle parts are not used.
      Save_measured_parts = 1;
      mparts.push_back(list[i]);
      continue;
    }
    Save_model_parts = 1;
    // Stored in the part itself, not just in the file, so the new description remains after the
    // save, also after one that fails.
    std::snprintf(p->description, DESCRIPTION_LEN, "%s", desc);
    if (p->part_kind != 0) derived = true;
    parts.push_back(list[i]);
  }
  // Reported only now, when the descriptions have been read and nothing of the request is left in
  // the socket.
  if (!times_ok) {
    fail(CXE_MAXDIM, "More step times than the announced number of steps");
    ccsint(Isockt, Cx_err);
    return 0;
  }
  if (!Save_model_parts && !Save_measured_parts) {
    CX_WARNING(FN, "Invalid created-parts list from the client");
    ccsint(Isockt, Cx_err);
    return 0;
  }
  Save sv;
  sv.base = base;
  size_t cut = sv.base.rfind('/');
  sv.shortname = cut == std::string::npos ? sv.base : sv.base.substr(cut + 1);
  sv.parts = parts;
  sv.parts.insert(sv.parts.end(), mparts.begin(), mparts.end());
  sv.binary = binary != 0;
  sv.derived = derived;
  sv.n = static_cast<int>(times.size());
  // With no times received nothing is written, and the case file is not made either.
  int rc = sv.n > 0 ? run_save(sv, times, derived) : 0;
  // When rc is 0, Cx_err is sent instead, so a code set by something that did not stop the save
  // still reaches the client.
  ccsint(Isockt, Save_limit_passed ? CXE_USER_LIMIT : (rc ? rc : Cx_err));
  return 0;
}
