// The "userd_data" archive section: which plug-in the session used (by its type name), the
// plug-in layer's part-building lists and block cell types, then the plug-in's own data through
// its bkup entry. Nothing is written or read unless the plug-in format is active.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "archive/bkupio.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/errors.h"

namespace {

constexpr const char* SECTION = "userd_bkup";
constexpr float USERD_DATA_VERSION = 8.1f;
constexpr double NAMED_SINCE = 8.1;  // sections from this version on carry the plug-in's name
constexpr int NAME_BYTES = 20;       // type-name field
constexpr int STATE_INTS = 5;        // unstructured, structured, N, coordinates loaded, ids hashed

// Write or read failures are reported the way the archive walk expects of this section.
int io_failed() {
  perror("userd_bkup:");
  return -1;
}

int plugin_failed(double version) {
  printf("PROBLEM: Trouble saving or restoring in readers[n].bkup\n");
  fflush(stdout);
  if (version < NAMED_SINCE)
    fprintf(stderr,
            "This failure is probably due to the fact that this is an old archive file\n"
            "which does not contain the name of the reader (and apparently picking the\n"
            "first reader is not correct).  One suggested fix is to find the correct\n"
            "reader (default location $CORVEXA7_HOME/machines/$CORVEXA7_ARCH/lib_readers),\n"
            "copy the reader to a location in your library path, and rename the file to\n"
            "'libuserd-devel.so'.  This library will then be loaded before all others.\n");
  return -1;
}

// `n` ints of `v`, zeros past its end.
bool put_list(BkupIo& io, const std::vector<int32_t>& v, int n) {
  const size_t have = std::min(v.size(), static_cast<size_t>(n));
  return io.put_i32s(v.data(), have) && io.put_zeros((static_cast<size_t>(n) - have) * 4);
}

int save(FILE* file) {
  BkupIo io(file, SECTION);
  if (!io.put_f32(USERD_DATA_VERSION)) return io_failed();
  USERD_READER* r = userd_selected();
  if (!r || !r->bkup) {
    CX_FAIL(CXE_CONDITION, SECTION, "No loaded plug-in to save the section of");
    return -1;
  }
  // Saving ends part building, so every section holds 0 for the loaded coordinates.
  if (Global_coords_loaded) stop_userd_parts();
  char name[NAME_BYTES] = {};
  memcpy(name, r->name, strnlen(r->name, NAME_BYTES));
  const int n = Numparts_available > 0 ? Numparts_available : 0;
  const int32_t state[STATE_INTS] = {Num_unstructured_parts, Num_structured_parts, n, Global_coords_loaded,
                                     Global_ids_hashed};
  if (!io.put_bytes(name, sizeof name) || !io.put_i32s(state, STATE_INTS)) return io_failed();
  if (n > 0 && (!put_list(io, Part_list, n) || !put_list(io, Part_types, n))) return io_failed();
  if (!io.put_i32s(Block_elem_type, USERD_MAX_PARTS)) return io_failed();
  if (r->bkup(file, 0) == -1) return plugin_failed(USERD_DATA_VERSION);
  return 1;
}

int restore(FILE* file) {
  BkupIo io(file, SECTION);
  float stored = 0.0f;
  if (!io.get_f32(&stored)) return io_failed();
  fprintf(stderr, "    server -> userd_bkup:      sect_vers = %4.2f\n", static_cast<double>(stored));
  const double version = stored;
  int index = 0;
  if (version >= NAMED_SINCE) {
    char name[NAME_BYTES + 1] = {};
    if (!io.get_bytes(name, NAME_BYTES)) return io_failed();
    index = userd_find_reader(name);
    if (index < 0) {
      fprintf(stderr, "ERROR: did not find loaded reader for type %s\n", name);
      return -1;
    }
  } else if (nreaders <= 0) {
    fprintf(stderr,
            "ERROR: This archive contains data from a user-defined reader.  Because\n"
            "there are no readers loaded, the server is unable to restore the file.\n");
    return -1;
  } else if (nreaders > 1) {
    fprintf(stderr,
            "Warning: This archive contains data from a user-defined reader and was\n"
            "saved prior to the implementation of multiple user-defined readers in\n"
            "Corvexa.  The server will attempt to restore the archive using the first\n"
            "reader loaded, which is named '%s'\n",
            readers[0].name);
  }
  Userd_format = index;
  if (userd_load_reader(index) != 1) return -1;
  int32_t state[STATE_INTS];
  if (!io.get_i32s(state, STATE_INTS)) return io_failed();
  const int n = state[2];
  if (state[0] < 0 || state[1] < 0 || n < 0 || n > USERD_MAX_PARTS)
    return io.bad("part counts out of range"), -1;
  // The part-building list restored before gives the rows the lists belong to.
  if (Pbuild && n != Numparts_available) return io.bad("part count differs from the part-building list"), -1;
  if (!io.fits(2 * static_cast<int64_t>(n) + USERD_MAX_PARTS, 4)) return io.bad("part lists beyond the section"), -1;
  std::vector<int32_t> list(static_cast<size_t>(n)), types(static_cast<size_t>(n));
  static int32_t cells[USERD_MAX_PARTS];
  if (n > 0 && (!io.get_i32s(list.data(), list.size()) || !io.get_i32s(types.data(), types.size())))
    return io_failed();
  if (!io.get_i32s(cells, USERD_MAX_PARTS)) return io_failed();
  Num_unstructured_parts = state[0];
  Num_structured_parts = state[1];
  Numparts_available = n;
  // Sections are written with part building ended; the scratch coordinates are not in the file.
  Global_coords_loaded = 0;
  Global_ids_hashed = state[4];
  Part_list = std::move(list);
  Part_types = std::move(types);
  memcpy(Block_elem_type, cells, sizeof cells);
  USERD_READER* r = userd_selected();
  if (!r || !r->bkup || r->bkup(file, 1) == -1) return plugin_failed(version);
  return 1;
}

}  // namespace

int userd_bkup(FILE* file, int mode) {
  if (Data_format != DF_USERD) return 1;
  return mode == 0 ? save(file) : restore(file);
}
