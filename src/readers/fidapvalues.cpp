// Value reads of the neutral-file reader: scalar and vector blocks of a step (blended with the
// next step), coordinate updates over time, single node values and the archive section.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "model/activetime.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fidapread.h"
#include "reading/datafile.h"
#include "reading/front.h"
#include "reading/textline.h"
#include "results/varlists.h"
#include "server/errors.h"
#include "server/tempmem.h"

// Null while no shared handle is open. The block reads below open and close a handle of their own,
// so they do not move this one.
FILE* Fidap_nv_file = nullptr;

namespace {

constexpr float BLEND_TOL = 0.01f;  // Remainder_tol: a fraction above it blends in the next step

int model_steps() {
  const TSET* ts = get_tset_ptr(0, 0);
  return ts ? ts->n_steps : 0;
}

bool vector_kind(int kind) { return kind == FK_VELOCITY || kind == FK_DISPLACEMENT || kind == FK_VECTOR; }

// The node count the caller's arrays can hold (Number_unodes + 1 entries): a state that names
// more nodes than the model holds is refused.
bool nodes_fit() { return Fidap_num_nodes >= 0 && Fidap_num_nodes <= Number_unodes; }

// Reads v values from the current position (first value line) into out[0..v-1]. 0, or the code.
int read_fields(FILE* f, int64_t v, float* out, int* e_out, const char* what) {
  if (v <= 0) return 0;
  // Characters a line has behind its 80 data columns, 0 being a failure. The bulk read below
  // starts at the current position, so this call has to leave the file at the first value line.
  const int e = extra_chars(f, FIDAP_VALUE_LAST_COL);
  if (e_out) *e_out = e;
  if (e == 0) return CXE_READ;
  const int64_t lines = (v + FIDAP_VALUES_PER_LINE - 1) / FIDAP_VALUES_PER_LINE;
  // A partly filled last line still has a line end, hence the rounding up: 12 values with e = 1
  // take 3 lines and 16 * 12 + 3 = 195 bytes.
  const int64_t size = FIDAP_VALUE_WIDTH * v + e * lines;
  const int64_t left = cx_file_size(f) - cx_ftell(f);
  // Compared with the rest of the file before the buffer is sized, so a wrong node count fails as
  // a read error instead of asking for a huge buffer. One missing byte is allowed, for a last line
  // that stops at the end of the file.
  if (size - 1 > left) {
    if (what) printf("%s", what);
    return CXE_READ;
  }
  if (size > INT_MAX - 1 || cbuf_alloc(static_cast<int>(size)) != 1) return CXE_MEMORY;
  char* buf = CB.Cbuf;
  const size_t got = fread(buf, 1, static_cast<size_t>(size), f);
  if (static_cast<int64_t>(got) < size - 1) {
    if (what) printf("%s", what);
    return CXE_READ;
  }
  // got is size - 1 here; the missing byte is filled in so the buffer is laid out like a complete
  // block.
  if (static_cast<int64_t>(got) < size) buf[got] = '\n';
  // With e = 1, value 7 starts at 16 * 7 + 1 * (7 / 5) = 113: seven fields and one line end lie
  // before it.
  for (int64_t j = 0; j < v; ++j) out[j] = fidap_value_field(buf + fidap_value_position(0, j, e));
  return 0;
}

bool present_block(int b) { return b >= 0 && b < FIDAP_MAX_BLOCKS && Fidap_blocks[b].present == 1; }

// Scalar block of one step into values[1..nodes].
int scalar_step(FILE* f, int b, int step, float* values) {
  const int64_t pos = fidap_block_position(b, step);
  if (pos < 0 || cx_fseek(f, pos, SEEK_SET) != CXF_OK) return CXE_READ;
  const int rc = read_fields(f, Fidap_num_nodes, values + 1, nullptr, "Error reading scalar\n");
  if (rc == CXE_MEMORY) printf("Error getting Cbuf\n");
  return rc;
}

// Vector or coordinate block of one step into out[3i..3i+2]; raw holds the block's values.
int vector_step(FILE* f, int b, int step, float* out, float* raw, const char* fn, bool next) {
  const int64_t pos = fidap_block_position(b, step);
  if (pos < 0 || cx_fseek(f, pos, SEEK_SET) != CXF_OK) {
    CX_FAIL(CXE_READ, fn, "reading vector");
    return CXE_READ;
  }
  const int n = Fidap_num_nodes;
  const int kind = Fidap_blocks[b].kind;
  auto fail = [fn](int rc, bool coord_sub, bool second) {
    if (rc == CXE_MEMORY)
      CX_FAIL(CXE_MEMORY, fn, coord_sub && second ? "reading Cbuf" : "allocating Cbuf");
    else
      CX_FAIL(CXE_READ, fn, "reading vector");
    return rc;
  };
  if (vector_kind(kind)) {
    const int c = Fidap_vector_comps;
    const int rc = read_fields(f, static_cast<int64_t>(n) * c, raw, nullptr, nullptr);
    if (rc) return fail(rc, false, next);
    for (int i = 1; i <= n; ++i) {
      float comp[3] = {0.0f, 0.0f, 0.0f};
      for (int k = 0; k < c && k < 3; ++k) {
        // Displacements are stored one component after the other, the other vector kinds node by
        // node. With n = 100 and c = 3, component 1 of node 5 is value 1 * 100 + 4 = 104 for a
        // displacement and 4 * 3 + 1 = 13 otherwise.
        const int64_t j = kind == FK_DISPLACEMENT ? static_cast<int64_t>(k) * n + (i - 1)
                                                  : static_cast<int64_t>(i - 1) * c + k;
        comp[k] = raw[j];
      }
      for (int k = 0; k < 3; ++k) out[3 * static_cast<size_t>(i) + static_cast<size_t>(k)] = comp[k];
    }
    return 0;
  }
  const int dims = Fidap_coord_dim;
  for (int d = 0; d < dims; ++d) {
    const int rc = read_fields(f, n, raw + static_cast<size_t>(d) * static_cast<size_t>(n), nullptr, nullptr);
    if (rc) return fail(rc, true, next);
    // One title line stands between the runs of two dimensions and has to be consumed, or the next
    // read_fields would take it for values. Behind the last run nothing more is read.
    if (d + 1 < dims) {
      char title[EXTRA_LINE_BUF];
      if (!fgets(title, sizeof title, f)) return fail(CXE_READ, true, next);
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k)
      out[3 * static_cast<size_t>(i) + static_cast<size_t>(k)] =
          k < dims ? raw[static_cast<size_t>(k) * static_cast<size_t>(n) + static_cast<size_t>(i - 1)] : 0.0f;
  return 0;
}

// Blending needs the following step too. With 10 steps, step 9 passes with frac 0 but not with
// frac 0.5, which would read step 10. Without steps only the first block can be meant, so a step
// above 0 is refused.
bool step_in_file(int step, float frac) {
  const int steps = model_steps();
  const int last = frac > BLEND_TOL ? step + 1 : step;
  return steps < 1 ? step <= 0 : last < steps;
}

}  // namespace

int64_t fidap_block_position(int b, int step) {
  if (!present_block(b)) return -1;
  const FIDAP_BLOCK& r = Fidap_blocks[b];
  // The first step's block also serves a model with fewer than two steps and a block the second
  // step lacks; such a block gives the same values at every step.
  if (step < 1 || model_steps() < 2 || r.offset2 < 1) return Fidap_results_offset + r.offset1;
  // The first step has a size of its own, the later ones share one. With results at 1000, a first
  // step of 500, a step size of 400 and offset2 50, step 3 lies at 1000 + 500 + 2 * 400 + 50 =
  // 2350.
  return Fidap_results_offset + Fidap_first_step_size + static_cast<int64_t>(step - 1) * Fidap_step_size + r.offset2;
}

int readfidap_scal(int b, float* values, int step, float frac) {
  // a key without a block, or a step the file does not hold, reads nothing
  if (!values || !present_block(b) || !nodes_fit() || !step_in_file(step, frac)) return CXE_READ;
  FILE* f = fopen(Fidap_file_name, "rb");
  if (!f) {
    printf("Couldn't open file.\n");
    return CXE_OPEN;
  }
  int rc = scalar_step(f, b, step, values);
  // If the next step cannot be read, values keeps the unblended step and the code tells the caller
  // so.
  if (rc == 0 && frac > BLEND_TOL) {
    const int n = Fidap_num_nodes;
    if (temp_alloc(T_SCAL2, n + 1, 0, 1) != 1) {
      printf("Couldn't allocate space for scalar2.\n");
      rc = CXE_MEMORY;
    } else {
      float* next = TA.scal2.p;
      rc = scalar_step(f, b, step + 1, next);
      if (rc == 0)
        for (int i = 1; i <= n; ++i) values[i] += frac * (next[i] - values[i]);
    }
  }
  fclose(f);
  return rc;
}

// A file that does not open gives -1 here, where readfidap_scal gives CXE_OPEN; update_coords
// turns the negative code into CXE_OPEN.
int readfidap_vect(int b, float* values, int step, float frac) {
  static const char* const fn = "readfidap_vect";
  if (!values || !present_block(b) || !nodes_fit() || !step_in_file(step, frac)) {
    CX_FAIL(CXE_READ, fn, "reading vector");
    return CXE_READ;
  }
  const int kind = Fidap_blocks[b].kind;
  // vector_step fills at most three components a node and raw is sized from these counts, so a
  // count other than 2 or 3 is refused before the file is opened.
  if (vector_kind(kind) ? (Fidap_vector_comps < 2 || Fidap_vector_comps > 3)
                        : (Fidap_coord_dim < 2 || Fidap_coord_dim > 3)) {
    CX_FAIL(CXE_READ, fn, "reading vector");
    return CXE_READ;
  }
  FILE* f = fopen(Fidap_file_name, "rb");
  if (!f) {
    printf("Couldn't open file.\n");
    return -1;
  }
  const int n = Fidap_num_nodes;
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(vector_kind(kind) ? Fidap_vector_comps : Fidap_coord_dim);
  // The extra element keeps the request above zero when there are no nodes; calloc may return null
  // for zero bytes, which would look like a memory failure.
  float* raw = static_cast<float*>(calloc(count + 1, sizeof(float)));
  if (!raw) {
    CX_FAIL(CXE_MEMORY, fn, D1CALLOC_FAILED);
    fclose(f);
    return CXE_MEMORY;
  }
  int rc = vector_step(f, b, step, values, raw, fn, false);
  if (rc == 0 && frac > BLEND_TOL) {
    // update_coords passes TA.scal.p as values, so the next step has to go into the other array.
    // raw can be reused because the first step has already been copied out of it.
    if (temp_alloc(T_SCAL2, 3 * (n + 1), 0, 1) != 1) {
      rc = Cx_err ? Cx_err : CXE_MEMORY;
      CX_ERROR(fn, "Can not allocate memory to do vector interpolation");
    } else {
      float* next = TA.scal2.p;
      rc = vector_step(f, b, step + 1, next, raw, fn, true);
      if (rc == 0)
        for (size_t j = 3; j < 3 * (static_cast<size_t>(n) + 1); ++j) values[j] = frac * next[j] + (1.0f - frac) * values[j];
    }
  }
  free(raw);
  fclose(f);
  return rc;
}

// ---- coordinate updates ---------------------------------------------------------------------

namespace {

// Reads the coordinates of the whole model once and then hands them to the parts that are due.
// Null slots means the slots 0..Numparts-1, otherwise only the count listed ones are visited.
int update_coords(int count, const int* slots, int step, float frac, const char* fn) {
  const float s = get_tspan_cur_step(0, 0);
  if (temp_alloc(T_SCAL, 3 * Number_unodes + 3, 0, 1) != 1) {
    CX_FAIL(CXE_MEMORY, fn, "allocating memory for the component update array");
    return Cx_err;
  }
  const int rc = readfidap_vect(Fidap_coord_block, TA.scal.p, step, frac);
  if (rc != 0) {
    // every part keeps the coordinates it had
    if (Cx_err == 0) Cx_err = rc < 0 ? CXE_OPEN : rc;
    return Cx_err;
  }
  float* xyz = TA.scal.p;
  const int n = slots ? count : Numparts;
  for (int i = 0; i < n; ++i) {
    const int slot = slots ? slots[i] : i;
    if (slot < 0 || slot >= Numparts || !Parts[slot]) continue;
    PART* p = Parts[slot];
    if (!valid_part_number(p->gui_part_num) || !Actpart[p->gui_part_num]) continue;
    // A part already at step s is left alone, so a repeated call or a slot listed twice does not
    // update it again. Skipped parts keep their geom_step, so one that was inactive can still be
    // updated by a later call.
    if (p->geom_step == s || p->pframe_instance != 0 || p->part_kind != 0 || !p->fnode_map) continue;
    update_coord_components_1darray(p, xyz);
    p->geom_step = s;
  }
  return Cx_err;
}

}  // namespace

int update_fidap_coords(int step, float frac) { return update_coords(0, nullptr, step, frac, "update_fidap_coords"); }

int update_fidap_coords_by_parts(int count, const int* slots, int step, float frac) {
  return update_coords(count, slots, step, frac, "update_fidap_coords_by_parts");
}

// ---- node values over time ------------------------------------------------------------------

FILE* open_fidap_file(int* was_open) {
  int dummy = 0;
  int* flag = was_open ? was_open : &dummy;
  // An open handle is returned as it is, even if Fidap_file_name has changed since; null_fidap(1)
  // has to come before node values are read from another file.
  if (Fidap_nv_file) {
    *flag = 1;
    return Fidap_nv_file;
  }
  *flag = 0;
  Fidap_nv_file = Fidap_file_name[0] ? fopen(Fidap_file_name, "rb") : nullptr;
  return Fidap_nv_file;
}

int null_fidap(int close) {
  // With close 0 only the pointer is dropped and the stream stays open, so whoever still holds the
  // handle has to close it.
  if (close && Fidap_nv_file) fclose(Fidap_nv_file);
  Fidap_nv_file = nullptr;
  return 0;
}

// Reads one field per component instead of the whole block, at the given step without blending.
// Failures return 0.0, which the caller cannot tell from a stored zero.
float get_fidap_node_value(int node, int var, float wx, float wy, float wz, int step, FILE* file) {
  FILE* f = file ? file : Fidap_nv_file;
  const FVAR* v = vars_record(var);
  if (!f || node < 1 || node > Fidap_num_nodes || !v || !v->modl.r) return 0.0f;
  int b = -1;
  // The variable's fname carries the block number as text, so it is parsed and range-checked
  // before it indexes Fidap_blocks.
  if (sscanf(v->modl.r->fname, "%d", &b) != 1 || !present_block(b)) return 0.0f;
  const int64_t pos = fidap_block_position(b, step);
  if (pos < 0 || cx_fseek(f, pos, SEEK_SET) != CXF_OK) return 0.0f;
  const int e = extra_chars(f, FIDAP_VALUE_LAST_COL);
  if (e == 0) return 0.0f;
  auto value_at = [&](int64_t j) {
    char field[FIDAP_VALUE_WIDTH];
    if (cx_fseek(f, fidap_value_position(pos, j, e), SEEK_SET) != CXF_OK ||
        fread(field, 1, sizeof field, f) != sizeof field)
      return 0.0f;
    return fidap_value_field(field);
  };
  const int n = Fidap_num_nodes;
  if (v->type != VECTOR) return value_at(node - 1);
  const int c = Fidap_vector_comps;
  float comp[3] = {0.0f, 0.0f, 0.0f};
  const bool by_component = Fidap_blocks[b].kind == FK_DISPLACEMENT;
  for (int k = 0; k < 3 && k < c; ++k)
    comp[k] = value_at(by_component ? static_cast<int64_t>(k) * n + node - 1 : static_cast<int64_t>(node - 1) * c + k);
  // All-zero weights ask for the magnitude, others for the weighted sum: components 3, 4, 0 give 5
  // with weights 0, 0, 0 and 4 with weights 0, 1, 0.
  if (wx == 0.0f && wy == 0.0f && wz == 0.0f)
    return std::sqrt(comp[0] * comp[0] + comp[1] * comp[1] + comp[2] * comp[2]);
  return wx * comp[0] + wy * comp[1] + wz * comp[2];
}

// ---- archive section ------------------------------------------------------------------------

namespace {

constexpr int64_t BKUP_MAX_OFFSET = INT32_MAX;  // offsets travel as 32-bit ints

bool put(FILE* f, const void* p, size_t n) { return fwrite(p, 1, n, f) == n; }
bool get(FILE* f, void* p, size_t n) { return fread(p, 1, n, f) == n; }
bool put_i32(FILE* f, int32_t v) { return put(f, &v, sizeof v); }
bool get_i32(FILE* f, int32_t* v) { return get(f, v, sizeof *v); }

int io_failure() {
  perror("fidapread_bkup:");
  return -1;
}

// A 64-bit offset that must fit its 32-bit field; false with a line naming it.
bool fits(int64_t v, const char* field) {
  // -1 passes because offset2 uses it for a block the second step lacks; 3000000000 is refused.
  if (v >= -1 && v <= BKUP_MAX_OFFSET) return true;
  fprintf(stderr, "fidapread_bkup: %s %lld does not fit the archive field\n", field, static_cast<long long>(v));
  return false;
}

int save(FILE* f) {
  const float version = FIDAP_BKUP_VERSION;
  if (!put(f, &version, sizeof version) || !put_i32(f, Fidap_geom_read ? 1 : 0)) return io_failure();
  if (!Fidap_geom_read) return 1;
  if (!fits(Fidap_results_offset, "Fidap_results_offset") || !fits(Fidap_step_size, "Fidap_step_size") ||
      !fits(Fidap_first_step_size, "Fidap_first_step_size") || !fits(Fidap_con_size, "Fidap_con_size"))
    return -1;
  for (int b = 0; b < FIDAP_MAX_BLOCKS; ++b)
    if (!fits(Fidap_blocks[b].offset1, "offset1") || !fits(Fidap_blocks[b].offset2, "offset2")) return -1;
  const int32_t counts[5] = {Fidap_num_nodes, Fidap_coord_fields, Fidap_vector_comps, Fidap_coord_block, Fidap_coord_dim};
  for (int32_t v : counts)
    if (!put_i32(f, v)) return io_failure();
  const int64_t sizes[4] = {Fidap_results_offset, Fidap_step_size, Fidap_first_step_size, Fidap_con_size};
  for (int64_t v : sizes)
    if (!put_i32(f, static_cast<int32_t>(v))) return io_failure();
  for (const FIDAP_BLOCK& r : Fidap_blocks) {
    // Written field by field as 4 + 80 + 4 + 4 + 4 = 96 bytes, because the 64-bit offsets shrink
    // to 32 bits. offset2 goes before offset1, and restore has to read in the same order.
    if (!put_i32(f, r.kind) || !put(f, r.name, FIDAP_BLOCK_NAME) || !put_i32(f, r.present) ||
        !put_i32(f, static_cast<int32_t>(r.offset2)) || !put_i32(f, static_cast<int32_t>(r.offset1)))
      return io_failure();
  }
  if (!put(f, Fidap_file_name, FILENAME_BUF)) return io_failure();
  return 1;
}

int restore(FILE* f) {
  float version = 0.0f;
  int32_t flag = 0;
  if (!get(f, &version, sizeof version) || !get_i32(f, &flag)) return io_failure();
  // The section ends here when no geometry had been read at the save; the reader state stays as it
  // was.
  if (flag == 0) return 1;
  int32_t counts[5], sizes[4];
  for (int32_t& v : counts)
    if (!get_i32(f, &v)) return io_failure();
  for (int32_t& v : sizes)
    if (!get_i32(f, &v)) return io_failure();
  static FIDAP_BLOCK blocks[FIDAP_MAX_BLOCKS];
  for (FIDAP_BLOCK& r : blocks) {
    int32_t o2 = 0, o1 = 0;
    if (!get_i32(f, &r.kind) || !get(f, r.name, FIDAP_BLOCK_NAME) || !get_i32(f, &r.present) || !get_i32(f, &o2) ||
        !get_i32(f, &o1))
      return io_failure();
    r.offset2 = o2;
    r.offset1 = o1;
  }
  char path[FILENAME_BUF];
  if (!get(f, path, sizeof path)) return io_failure();
  // nothing from the section is used before all of it is known to be sound
  bool ok = counts[0] >= 0 && (counts[1] == 2 || counts[1] == 3) && (counts[2] == 2 || counts[2] == 3) &&
            counts[3] >= -1 && counts[3] < FIDAP_MAX_BLOCKS && (counts[4] == 2 || counts[4] == 3);
  for (int32_t v : sizes) ok = ok && v >= 0;
  for (const FIDAP_BLOCK& r : blocks)
    ok = ok && r.kind >= FK_NONE && r.kind <= FK_VECTOR && (r.present == 0 || r.present == 1) && r.offset1 >= 0 &&
         r.offset2 >= -1 && memchr(r.name, '\0', FIDAP_BLOCK_NAME);
  ok = ok && memchr(path, '\0', sizeof path);
  if (!ok) {
    fprintf(stderr, "fidapread_bkup: the section holds values out of their ranges\n");
    return -1;
  }
  // No step from here on can fail, so the globals are replaced together or, on the returns above,
  // not at all.
  Fidap_num_nodes = counts[0];
  Fidap_coord_fields = counts[1];
  Fidap_vector_comps = counts[2];
  Fidap_coord_block = counts[3];
  Fidap_coord_dim = counts[4];
  Fidap_results_offset = sizes[0];
  Fidap_step_size = sizes[1];
  Fidap_first_step_size = sizes[2];
  Fidap_con_size = sizes[3];
  memcpy(Fidap_blocks, blocks, sizeof blocks);
  memcpy(Fidap_file_name, path, sizeof path);
  Fidap_geom_read = 1;
  return 1;
}

}  // namespace

int fidapread_bkup(FILE* file, int mode) {
  // Another data format, like a mode other than 0 and 2, counts as success with nothing read or
  // written. Data_format therefore has to be 2 before a restore, or the section is left unread in
  // the file.
  if (Data_format != 2) return 1;
  if (!file) return -1;
  if (mode == 0) return save(file);
  if (mode == 2) return restore(file);
  return 1;
}
