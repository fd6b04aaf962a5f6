// The "plot3dread_data" archive section: the PLOT3D reader's zone tables, settings, grid file
// names and precisions, so a restored session reloads zone coordinates and variables without a
// new "read geom". Nothing is written or read unless the PLOT3D format is active.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "archive/bkupio.h"
#include "model/structured.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "readers/plot3dread.h"
#include "server/errors.h"

namespace {

constexpr const char* SECTION = "plot3dread_bkup";
constexpr float PLOT3D_DATA_VERSION = 8.0f;
constexpr int STATE_INTS = 41;       // the state block
constexpr int NAME_FIELD = 81;       // reserved name fields
constexpr int PATH_FIELD = 255;      // grid file name and pattern
constexpr int NAMES_BYTES = 2 * NAME_FIELD + 2 * PATH_FIELD;  // 672
constexpr int ELEMENT_TYPES = 16;    // zone cell types are element type codes
constexpr int MAX_RESERVED = 5000;   // ints of the reserved list a restore skips

// Copies at most field bytes and adds no terminator of its own. It relies on a zero-filled
// destination: a shorter text is then followed by zeros, while one that fills the field ends
// without any, which restore allows for.
void put_field(char* at, const char* text, size_t field) {
  memcpy(at, text, strnlen(text, field));  // a text that fills its field has no zero
}

// Writes the values in the exact order in which restore reads them: version, built flag, state
// block, name fields, a reserved zero, cell types, per-zone tables, node offsets, precisions. A
// change here needs the same change there. The result is 1 on success and -1 on failure; when no
// zone part was built, the flag 0 ends the section.
int save(FILE* file) {
  BkupIo io(file, SECTION);
  if (!io.put_f32(PLOT3D_DATA_VERSION)) return -1;
  if (!Zone_part_built) return io.put_i32(0) ? 1 : -1;
  if (!io.put_i32(1)) return -1;
  // Slots without an assignment stay zero. Slot 30 is one of them, and restore takes it as the
  // length of a reserved list, so a section written here carries no such list.
  int32_t w[STATE_INTS] = {};
  const ZONE_REQUEST& r = Zone_request;
  w[0] = Num_zones;
  w[2] = r.imin, w[3] = r.imax, w[4] = r.jmin, w[5] = r.jmax, w[6] = r.kmin, w[7] = r.kmax;
  w[8] = r.iblank;
  w[27] = r.part;
  w[28] = Zone_part_built;
  w[29] = r.nzones;
  w[32] = Plot3d_iblanked, w[33] = Plot3d_multi_zone, w[34] = Plot3d_form, w[35] = Plot3d_dim;
  w[36] = Num_selected_zones;
  w[37] = Do_free;
  w[38] = Block_Partial_Cells;
  w[39] = Loaded_zone;
  w[40] = Grid_step;
  char names[NAMES_BYTES] = {};
  put_field(names + 2 * NAME_FIELD, Grid_file_name, PATH_FIELD);
  put_field(names + 2 * NAME_FIELD + PATH_FIELD, Grid_file_pattern, PATH_FIELD);
  if (!io.put_i32s(w, STATE_INTS) || !io.put_bytes(names, sizeof names) || !io.put_i32(0) ||
      !io.put_i32s(Zone_cell_type, P3D_MAX_ZONES))
    return -1;
  const int n = Num_zones;
  if (n > 0) {
    // The writes below take n entries from each table, so both allocation counts must reach n
    // first; a null table is refused in the same way.
    if (Zone_alloc < n || Zone_start_alloc < n || !NNsize || !Zone_ncells || !Zone_selected || !Zone_start)
      return io.bad("zone tables shorter than the zone count"), -1;
    if (!io.put_i32s(NNsize, static_cast<size_t>(n)) || !io.put_i32s(Zone_ncells, static_cast<size_t>(n)) ||
        !io.put_i32s(Zone_selected, static_cast<size_t>(n)))
      return -1;
    // The starts are 64-bit in memory, but restore takes them back as 4-byte ints, the fourth run
    // of its tables.
    for (int z = 0; z < n; ++z)
      if (!io.put_word(Zone_start[z], "Zone_start")) return -1;
  }
  if (!io.put_i32s(Zone_node_offset, P3D_MAX_ZONES) || !io.put_i32(Grid_precision) || !io.put_i32(Qr_precision))
    return -1;
  return 1;
}

// Grows the four per-zone int tables and Zone_start to hold n zones, zeroed.
bool make_zone_tables(int n) {
  if (n > Zone_alloc) {
    for (int** t : {&NNsize, &Zone_ncells, &Zone_iblank_code, &Zone_selected})
      if (!D1REALLOC(*t, static_cast<size_t>(Zone_alloc), static_cast<size_t>(n), "plot3dread_bkup:")) return false;
    Zone_alloc = n;
  }
  if (n > Zone_start_alloc) {
    if (!D1REALLOC(Zone_start, static_cast<size_t>(Zone_start_alloc), static_cast<size_t>(n), "plot3dread_bkup:"))
      return false;
    Zone_start_alloc = n;
  }
  // Clears the whole allocated length, not just n entries, so values left from a larger grid
  // disappear. With n = 0 and nothing allocated yet the pointers are null, hence the tests.
  for (int* t : {NNsize, Zone_ncells, Zone_iblank_code, Zone_selected})
    if (t) memset(t, 0, static_cast<size_t>(Zone_alloc) * sizeof(int));
  if (Zone_start) memset(Zone_start, 0, static_cast<size_t>(Zone_start_alloc) * sizeof(int64_t));
  return true;
}

int restore(FILE* file) {
  BkupIo io(file, SECTION);
  float version = 0.0f;
  int32_t built = 0;
  if (!io.get_f32(&version) || !io.get_i32(&built)) return -1;
  if (built == 0) return 1;
  // From here on the values go into locals and are checked there. The shared tables and settings
  // change only after the grid file has opened, so a damaged section or a missing grid leaves the
  // current ones as they were.
  int32_t w[STATE_INTS];
  char names[NAMES_BYTES];
  int32_t reserved = 0;
  static int32_t cell_type[P3D_MAX_ZONES], node_offset[P3D_MAX_ZONES];
  if (!io.get_i32s(w, STATE_INTS) || !io.get_bytes(names, sizeof names) || !io.get_i32(&reserved) ||
      !io.get_i32s(cell_type, P3D_MAX_ZONES))
    return -1;
  const int n = w[0];
  if (n < 0 || n > P3D_MAX_ZONES) return io.bad("zone count out of range"), -1;
  // Four ints per zone must still lie in the section before memory is taken for them: 10 zones
  // need 40 ints, or 160 bytes.
  if (!io.fits(4LL * n, 4)) return io.bad("zone tables beyond the section"), -1;
  if (w[36] < 0 || w[36] > n) return io.bad("selected zone count out of range"), -1;
  if (w[34] < P3D_ASCII || w[34] > P3D_FORTRAN || w[35] < P3D_1D || w[35] > P3D_3D)
    return io.bad("grid form or dimension out of range"), -1;
  for (int z = 0; z < P3D_MAX_ZONES; ++z)
    if (cell_type[z] < 0 || cell_type[z] >= ELEMENT_TYPES) return io.bad("zone cell type out of range"), -1;
  // One block holds four runs of n ints: nodes, cells, selection, start. With n = 3, zone 1 has
  // its nodes at index 1, its cells at 4, its selection at 7 and its start at 10.
  std::vector<int32_t> tables(4 * static_cast<size_t>(n));
  if (!io.get_i32s(tables.data(), tables.size())) return -1;
  for (int z = 0; z < n; ++z)
    if (tables[z] < 0 || tables[static_cast<size_t>(n) + z] < 0 || tables[3 * static_cast<size_t>(n) + z] < 0)
      return io.bad("zone size or position out of range"), -1;
  for (int z = 0; z < w[36]; ++z)
    if (tables[2 * static_cast<size_t>(n) + z] < 0 || tables[2 * static_cast<size_t>(n) + z] >= n)
      return io.bad("selected zone out of range"), -1;
  if (w[30] > 0) {
    int32_t flag = 0;
    if (!io.get_i32(&flag)) return -1;
    if (flag != 0) {
      if (w[30] > MAX_RESERVED || !io.fits(w[30], 4)) return io.bad("reserved list beyond the section"), -1;
      if (!io.skip(4 * static_cast<size_t>(w[30]))) return -1;
    }
  }
  int32_t prec[2];
  if (!io.get_i32s(node_offset, P3D_MAX_ZONES) || !io.get_i32s(prec, 2)) return -1;
  char grid[FILENAME_BUF] = {}, pattern[FILENAME_BUF] = {};
  // One byte less than the buffer is copied, so the last zero of the cleared buffer ends a name
  // that filled its field.
  memcpy(grid, names + 2 * NAME_FIELD, FILENAME_BUF - 1);
  memcpy(pattern, names + 2 * NAME_FIELD + PATH_FIELD, FILENAME_BUF - 1);
  char path[FILENAME_BUF];
  memcpy(path, grid, sizeof path);
  fix_filename_path(path);
  int status = CXF_OK;
  FILE* f = cx_fopen(path, 'r', &status);
  // A null stream whose status is CXF_OK passes this test, so f may still be null below, and
  // Grid_file with it.
  if (status == CXF_NOT_OPENED || (!f && status != CXF_OK)) {
    fprintf(stderr, "plot3dread_bkup: could not open grid file %s\n", path);
    return -1;
  }
  if (!make_zone_tables(n)) {
    if (f) fclose(f);
    CX_FAIL(CXE_MEMORY, "plot3dread_bkup:", D1CALLOC_FAILED);
    return -1;
  }
  Num_zones = n;
  for (int z = 0; z < n; ++z) {
    NNsize[z] = tables[z];
    Zone_ncells[z] = tables[static_cast<size_t>(n) + z];
    Zone_selected[z] = tables[2 * static_cast<size_t>(n) + z];
    Zone_start[z] = tables[3 * static_cast<size_t>(n) + z];
  }
  ZONE_REQUEST& r = Zone_request;
  r.imin = w[2], r.imax = w[3], r.jmin = w[4], r.jmax = w[5], r.kmin = w[6], r.kmax = w[7];
  r.iblank = w[8];
  r.part = w[27];
  Zone_part_built = w[28];
  Plot3d_iblanked = w[32], Plot3d_multi_zone = w[33], Plot3d_form = w[34], Plot3d_dim = w[35];
  Num_selected_zones = w[36];
  Do_free = w[37];
  Block_Partial_Cells = w[38];
  // The scratch holds no zone and the open grid is the one of "read geom": the saved values
  // would make the next reload skip its read or read the wrong step.
  Loaded_zone = -1;
  Grid_step = -1;
  memcpy(Zone_cell_type, cell_type, sizeof cell_type);
  memcpy(Zone_node_offset, node_offset, sizeof node_offset);
  Grid_precision = prec[0];
  Qr_precision = prec[1];
  memcpy(Grid_file_name, grid, sizeof grid);
  memcpy(Grid_file_pattern, pattern, sizeof pattern);
  // The old grid is closed only now, when the new one is open and the tables describe it.
  if (Grid_file) fclose(Grid_file);
  Grid_file = f;
  return 1;
}

}  // namespace

int plot3dread_bkup(FILE* file, int mode) {
  if (Data_format != DF_PLOT3D) return 1;
  if (mode == BKUP_MODE_SAVE) return save(file);
  if (mode == BKUP_MODE_RESTORE) return restore(file);
  return 1;
}
