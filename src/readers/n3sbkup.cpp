// Archive section "n3sread_data" of mesh-plus-results datasets: the reader state, the results
// layout, the mesh (brought back from the part-building file when it is parked), the P1 map and
// the variable index, item by item. A restore checks everything before it changes any state and
// writes the P1 temporary file anew.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "archive/bkupio.h"
#include "model/elemtables.h"
#include "readers/n3sread.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/matchfile.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr float SECTION_VERSION = 8.0f;
// Header slots are addressed by bare position in save, read_section and commit, so a change of
// order or count must be made in all three.
constexpr int HEADER_INTS = 25;
constexpr int LAYOUT_INTS = 3 + N3S_KIND_SLOTS;  // step length, first section, constants, section lengths
constexpr size_t NAME_FIELD = 255;
constexpr size_t KIND_NAME_FIELD = N3S_NAME_SLOT;
constexpr size_t GLOBAL_FIELD = N3S_GLOBAL_SLOT;
constexpr size_t DESC_FIELD = 80;
constexpr size_t TEXT_FIXED = 2 * NAME_FIELD + N3S_KIND_SLOTS * KIND_NAME_FIELD + N3S_GLOBALS * GLOBAL_FIELD;  // 1043
constexpr const char* SECTION = "n3sread_bkup";

// Element types a mesh of this format can hold.
bool known_type(int t) {
  // Pen06 is missing on purpose: the part builder recognises a prism as a Hex08 row whose entry 7
  // is 0, so a mesh with prisms still carries the type Hex08.
  return t == Tri03 || t == Tri06 || t == Qua04 || t == Qua08 || t == Tet04 || t == Tet10 || t == Hex08 || t == Hex20;
}

// Text into a fixed field: zero-filled, no terminator when the text fills it.
void field_put(std::vector<char>& block, size_t at, size_t width, const char* text) {
  // No terminator is written here. Shorter text ends properly because the caller has zero-filled
  // the whole block first.
  const size_t n = std::min(strlen(text), width);
  memcpy(block.data() + at, text, n);
}
// A field back into a buffer of cap bytes (cap - 1 characters at most), ended.
void field_get(const std::vector<char>& block, size_t at, size_t width, char* out, size_t cap) {
  // Where cap equals width, as for the variable names, a field filled to its last byte loses that
  // byte to the terminator.
  const size_t n = std::min(width, cap - 1);
  memcpy(out, block.data() + at, n);
  out[n] = '\0';
}

// Rows 0 to nscal + nvect are in use: 2 scalars and 1 vector give 4 rows, numbered 0 to 3.
int rows_of_varn() { return N3s_nscal + N3s_nvect + 1; }

// Returns 1 when the section is complete and -1 on failure. The order of the puts is the format:
// read_section takes the items back in the same sequence with no tags between them, so both change
// together. A parked mesh is brought into memory and stays there afterwards.
int save(BkupIo& io) {
  if (!io.put_f32(SECTION_VERSION)) return -1;
  // With no mesh in memory or parked, the section is just the version and a 0 flag. restore then
  // succeeds and leaves the current state alone.
  if (!N3s_mesh_loaded && !N3s_mesh_parked) return io.put_i32(0) ? 1 : -1;
  const int rows = rows_of_varn();
  if (rows < 1 || rows > N3S_VARN_ROWS) {
    fprintf(stderr, "n3sread_bkup: %d N3svarn rows do not fit the table\n", rows);
    io.too_wide("N3svarn");
    return -1;
  }
  // Rows past the saved count would vanish without notice, so an entry there fails the save. With
  // 4 rows saved, rows 4 and up must be all zero.
  for (int s = rows; s < N3S_VARN_ROWS; ++s)
    if (N3svarn[s][0] || N3svarn[s][1] || N3svarn[s][2]) {
      fprintf(stderr, "n3sread_bkup: N3svarn row %d lies beyond the %d rows saved\n", s, rows);
      io.too_wide("N3svarn");
      return -1;
    }
  if (!io.put_i32(1)) return -1;
  // getn3stmp fills the arrays but leaves the loaded flag to its caller. Without the flag the next
  // part request would read the file again.
  if (N3s_mesh_loaded != 1) {
    if (getn3stmp() != 0) return -1;
    N3s_mesh_loaded = 1;
  }
  // the next "stop n3s parts" writes the part-building file again
  N3s_mesh_parked = 0;
  // Nodes and elements are numbered from 1 and entry 0 is kept, hence the extra one: 100 nodes
  // make arrays of 101 entries, saved whole.
  const size_t N = static_cast<size_t>(Nump2) + 1, E = static_cast<size_t>(N3s_nelem) + 1;
  const size_t C = static_cast<size_t>(n3s_row_width());
  if (N3s_p1_data == 1 && P1.size() != 2 * N && !n3s_ensure_p1()) return -1;

  // Slots 17, 18 and 22 hold the constants 0, 1 and 0 and are not read back. They keep the later
  // slots in their places.
  const int32_t header[HEADER_INTS] = {Changing_coords[0], Changing_coords[1], Changing_coords[2], Nump1, Nump2,
                                       Num_res_desc_lines, N3s_ntyp, N3s_nelem, N3s_elem_type, N3s_nscal, N3s_nvect,
                                       N3s_ncolors, N3s_nbcvars, N3s_part_slot, N3s_part_num, N3s_part_select,
                                       Num_bc_codes, 0, 1, N3sver, N3s_p1_data, N3s_add_constants, 0, Comments_within,
                                       Kperio};
  if (!io.put_i32s(header, HEADER_INTS)) return -1;
  // These three words and the section lengths after them form the layout block, which a restore
  // reads in one go as LAYOUT_INTS 32-bit items.
  if (!io.put_word(N3s_step_len, "N3s_step_len") || !io.put_word(N3s_first_sect, "N3s_first_sect") ||
      !io.put_word(N3s_const_offset, "N3s_const_offset"))
    return -1;
  for (int v = 0; v < N3S_KIND_SLOTS; ++v)
    if (!io.put_word(N3s_sect_len[v], "N3s_sect_len")) return -1;

  std::vector<char> text;
  try {
    text.assign(TEXT_FIXED + DESC_FIELD * static_cast<size_t>(Num_res_desc_lines), '\0');
  } catch (const std::bad_alloc&) {
    io.no_memory();
    return -1;
  }
  field_put(text, 0, NAME_FIELD, N3s_resu_name);
  field_put(text, NAME_FIELD, NAME_FIELD, N3s_mesh_name);
  for (int v = 0; v < N3S_KIND_SLOTS; ++v) field_put(text, 2 * NAME_FIELD + v * KIND_NAME_FIELD, KIND_NAME_FIELD, N3s_var_names[v]);
  for (int g = 0; g < N3S_GLOBALS; ++g)
    field_put(text, 2 * NAME_FIELD + N3S_KIND_SLOTS * KIND_NAME_FIELD + g * GLOBAL_FIELD, GLOBAL_FIELD, N3s_global_names[g]);
  for (int l = 0; l < Num_res_desc_lines; ++l) field_put(text, TEXT_FIXED + l * DESC_FIELD, DESC_FIELD, Res_desc[l]);
  if (!io.put_bytes(text.data(), text.size())) return -1;

  // The order matters: read_section checks tables 0 and 4 as the list and the positions, and
  // commit copies them back by the same index.
  for (const int* table : {N3s_var_list, N3s_var_kind, N3s_var_group, N3s_var_loc, N3s_var_pos})
    if (!io.put_i32s(table, N3S_KIND_SLOTS)) return -1;
  // The reader skips these arrays on the same conditions, a zero count or an unset P1 flag.
  // Testing anything else here would shift every item that follows.
  if (Nump2 > 0) {
    if (N3s_p1_data == 1 && !io.put_i32s(P1.data(), 2 * N)) return -1;
    if (!io.put_i32s(Bc.data(), N * N3S_BC_ROW)) return -1;
    for (const auto& c : Nodes)
      if (!io.put_f32s(c.data(), N)) return -1;
    if (!io.put_i32s(Nodcol.data(), N)) return -1;
  }
  if (N3s_nelem > 0 && (!io.put_i32s(Elements.data(), E * C) || !io.put_i32s(Elemcol.data(), E))) return -1;
  if (Num_bc_codes > 0 && !io.put_i32s(Bc_codes.data(), static_cast<size_t>(Num_bc_codes))) return -1;
  for (int s = 0; s < rows; ++s)
    if (!io.put_i32s(N3svarn[s], 3)) return -1;
  return io.put_i32(N3s_eol_len) ? 1 : -1;
}

// Everything of a section, read and checked before any of it is used.
struct Restored {
  int32_t header[HEADER_INTS] = {};
  int32_t layout[LAYOUT_INTS] = {};
  std::vector<char> text;
  int32_t tables[5][N3S_KIND_SLOTS] = {};
  std::vector<int> p1, bc, nodcol, elements, elemcol, codes;
  std::vector<float> nodes[3];
  std::vector<int32_t> varn;
  int32_t eol = 1;
};

// An empty array passes, so a section without a P1 map or without elements needs no special case.
bool in_range(const std::vector<int>& v, int lo, int hi) {
  return std::all_of(v.begin(), v.end(), [&](int x) { return x >= lo && x <= hi; });
}

// Allocates n entries after checking they can be in what the file has left.
template <class T>
bool sized(BkupIo& io, std::vector<T>& v, size_t n) {
  // The size test comes before the allocation, so a damaged count is refused instead of asking for
  // memory the file could never fill.
  if (!io.fits(static_cast<int64_t>(n), 4)) return io.bad("an array is longer than the section");
  try {
    v.assign(n, T());
  } catch (const std::bad_alloc&) {
    return io.no_memory();
  }
  return true;
}

// Fills r alone and touches none of the reader's globals, so a false return leaves the current
// dataset as it was.
bool read_section(BkupIo& io, Restored& r) {
  if (!io.get_i32s(r.header, HEADER_INTS) || !io.get_i32s(r.layout, LAYOUT_INTS)) return false;
  const int32_t* h = r.header;
  const int nump1 = h[3], nump2 = h[4], lines = h[5], nelem = h[7], type = h[8], nscal = h[9], nvect = h[10];
  const int codes = h[16], p1_data = h[20];
  // Slot 15, the part selection, may be negative: when building by colour, the part builder takes
  // a negative selection as every element.
  for (int k = 3; k <= 16; ++k)
    if (h[k] < 0 && k != 15) return io.bad("a negative count");
  // Each axis has its own code: 0 when fixed, otherwise -1 for the first, -2 for the second and -3
  // for the third.
  for (int k = 0; k < 3; ++k)
    if (h[k] != 0 && h[k] != -(k + 1)) return io.bad("a moving coordinate code");
  // The type must be accepted here because it indexes Conmany below. The sum is taken in 64 bits,
  // as two large counts could overflow an int and slip under the limit.
  if (nump1 > nump2 || !known_type(type) || lines > N3S_DESC_LINES || codes > N3S_MAX_CODES ||
      static_cast<int64_t>(nscal) + nvect + 1 > N3S_VARN_ROWS || (p1_data != 0 && p1_data != 1))
    return io.bad("counts out of their ranges");
  for (int32_t v : r.layout)
    if (v < 0) return io.bad("a negative offset");
  const size_t text_len = TEXT_FIXED + DESC_FIELD * static_cast<size_t>(lines);
  if (!io.fits(static_cast<int64_t>(text_len), 1)) return io.bad("the text block is longer than the section");
  r.text.assign(text_len, '\0');
  if (!io.get_bytes(r.text.data(), r.text.size())) return false;
  for (auto& t : r.tables)
    if (!io.get_i32s(t, N3S_KIND_SLOTS)) return false;
  for (int v = 0; v < N3S_KIND_SLOTS; ++v)
    if (r.tables[0][v] < 0 || r.tables[0][v] > N3S_KINDS || r.tables[4][v] < 0 || r.tables[4][v] > N3S_KINDS)
      return io.bad("a kind table entry");
  const size_t N = static_cast<size_t>(nump2) + 1, E = static_cast<size_t>(nelem) + 1;
  // The row width comes from the section's own type, since the globals still describe the previous
  // dataset. A Hex08 row takes 9 ints: entry 0, then nodes in entries 1 to 8.
  const size_t C = static_cast<size_t>(Conmany[type]) + 1;
  if (nump2 > 0) {
    if (p1_data == 1 && (!sized(io, r.p1, 2 * N) || !io.get_i32s(r.p1.data(), r.p1.size()))) return false;
    if (!sized(io, r.bc, N * N3S_BC_ROW) || !io.get_i32s(r.bc.data(), r.bc.size())) return false;
    for (auto& c : r.nodes)
      if (!sized(io, c, N) || !io.get_f32s(c.data(), N)) return false;
    if (!sized(io, r.nodcol, N) || !io.get_i32s(r.nodcol.data(), N)) return false;
  }
  if (nelem > 0 && (!sized(io, r.elements, E * C) || !io.get_i32s(r.elements.data(), E * C) ||
                    !sized(io, r.elemcol, E) || !io.get_i32s(r.elemcol.data(), E)))
    return false;
  if (codes > 0 && (!sized(io, r.codes, static_cast<size_t>(codes)) || !io.get_i32s(r.codes.data(), r.codes.size())))
    return false;
  const size_t rows = static_cast<size_t>(nscal) + nvect + 1;
  if (!sized(io, r.varn, 3 * rows) || !io.get_i32s(r.varn.data(), r.varn.size()) || !io.get_i32(&r.eol)) return false;
  // The part builder indexes node arrays with the element entries unchecked, so they are bounded
  // here. Zero is allowed because prism rows contain it.
  if (!in_range(r.p1, 0, nump1) || !in_range(r.elements, 0, nump2) || !in_range(r.varn, 0, N3S_KINDS) ||
      (r.eol != 1 && r.eol != 2))
    return io.bad("mesh entries out of their ranges");
  return true;
}

// Has no way to fail back to the old state, so it must run only on a section that read_section
// accepted. The arrays are swapped rather than copied, which leaves r without its mesh.
void commit(Restored& r) {
  const int32_t* h = r.header;
  for (int k = 0; k < 3; ++k) Changing_coords[k] = h[k];
  Nump1 = h[3], Nump2 = h[4], Num_res_desc_lines = h[5], N3s_ntyp = h[6], N3s_nelem = h[7], N3s_elem_type = h[8];
  N3s_nscal = h[9], N3s_nvect = h[10], N3s_ncolors = h[11], N3s_nbcvars = h[12], N3s_part_slot = h[13];
  N3s_part_num = h[14], N3s_part_select = h[15], Num_bc_codes = h[16];
  N3sver = h[19], N3s_p1_data = h[20], N3s_add_constants = h[21], Comments_within = h[23], Kperio = h[24];
  // slot 22 (periodic matches) is always 0 in what the save writes: the dataset's own matches stay
  N3s_step_len = r.layout[0], N3s_first_sect = r.layout[1], N3s_const_offset = r.layout[2];
  for (int v = 0; v < N3S_KIND_SLOTS; ++v) N3s_sect_len[v] = r.layout[3 + v];

  field_get(r.text, 0, NAME_FIELD, N3s_resu_name, sizeof N3s_resu_name);
  field_get(r.text, NAME_FIELD, NAME_FIELD, N3s_mesh_name, sizeof N3s_mesh_name);
  for (int v = 0; v < N3S_KIND_SLOTS; ++v)
    field_get(r.text, 2 * NAME_FIELD + v * KIND_NAME_FIELD, KIND_NAME_FIELD, N3s_var_names[v], N3S_NAME_SLOT);
  for (int g = 0; g < N3S_GLOBALS; ++g)
    field_get(r.text, 2 * NAME_FIELD + N3S_KIND_SLOTS * KIND_NAME_FIELD + g * GLOBAL_FIELD, GLOBAL_FIELD,
              N3s_global_names[g], N3S_GLOBAL_SLOT);
  // All lines are cleared first, otherwise a longer description from the previous dataset would
  // remain behind a shorter one.
  for (auto& line : Res_desc) memset(line, 0, sizeof line);
  for (int l = 0; l < Num_res_desc_lines; ++l)
    field_get(r.text, TEXT_FIXED + l * DESC_FIELD, DESC_FIELD, Res_desc[l], N3S_DESC_LEN);
  int* tables[5] = {N3s_var_list, N3s_var_kind, N3s_var_group, N3s_var_loc, N3s_var_pos};
  for (int t = 0; t < 5; ++t) memcpy(tables[t], r.tables[t], sizeof r.tables[t]);

  // Must come before the swaps, or it would free the restored arrays. It also tests N3s_p1_loaded,
  // which still describes the old P1 at this point.
  n3s_release_mesh();
  P1.swap(r.p1);
  N3s_p1_loaded = P1.empty() ? 0 : 1;
  Bc.swap(r.bc);
  for (int k = 0; k < 3; ++k) Nodes[k].swap(r.nodes[k]);
  Nodcol.swap(r.nodcol);
  const size_t N = static_cast<size_t>(Nump2) + 1, E = static_cast<size_t>(N3s_nelem) + 1;
  // a mesh without nodes or elements still gets arrays of its (empty) shape
  if (Nump2 == 0) {
    // Nump2 is 0 here, so N is 1 and each array gets its entry 0. The part builder compares these
    // sizes with Nump2 + 1 and refuses a mesh that differs.
    for (auto& c : Nodes) c.assign(N, 0.0f);
    Nodcol.assign(N, 0);
    Bc.assign(N * N3S_BC_ROW, 0);
  }
  Elements.swap(r.elements);
  Elemcol.swap(r.elemcol);
  if (N3s_nelem == 0) {
    Elements.assign(E * static_cast<size_t>(n3s_row_width()), 0);
    Elemcol.assign(E, 0);
  }
  Bc_codes.swap(r.codes);
  // Rows beyond the restored ones must be zero, since a later save rejects leftovers there.
  for (auto& row : N3svarn) row[0] = row[1] = row[2] = 0;
  for (size_t s = 0; s * 3 < r.varn.size(); ++s)
    for (int k = 0; k < 3; ++k) N3svarn[s][k] = r.varn[3 * s + k];
  N3s_eol_len = r.eol;
  // An open handle dates from before N3s_resu_name was replaced. Clearing the pointer keeps it
  // from being used or closed again.
  if (N3s_resu_file) fclose(N3s_resu_file);
  N3s_resu_file = nullptr;
  // Part requests now use the arrays in memory, and the next stop writes the part-building file
  // anew instead of relying on one that may hold another mesh.
  N3s_mesh_loaded = 1;
  N3s_mesh_parked = 0;
}

int restore(BkupIo& io) {
  float version = 0.0f;
  int32_t flag = 0;
  if (!io.get_f32(&version) || !io.get_i32(&flag)) return -1;
  if (flag == 0) return 1;
  Restored r;
  if (!read_section(io, r)) return -1;
  commit(r);
  // Runs after commit because it works on the restored state. A failure therefore returns -1 with
  // the new mesh already in place.
  if (N3s_p1_data == 1 && Nump2 > 0 && n3s_park_p1() != 0) return -1;
  // the periodic shift is not in the section: it comes again from the results file
  if (!n3s_read_pasper()) printf("W> Could not read the periodicity of %s again\n", N3s_resu_name);
  return 1;
}

}  // namespace

// Mode 0 saves and mode 2 restores; other modes, and datasets of another format, count as success
// with nothing done. The format is tested first, so a null file is an error only for this format.
int n3sread_bkup(FILE* file, int mode) {
  if (Data_format != DF_N3S) return 1;
  if (!file) return -1;
  BkupIo io(file, SECTION);
  if (mode == 0) return save(io);
  if (mode == 2) return restore(io);
  return 1;
}
