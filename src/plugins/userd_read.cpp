/*
 * Keeps a table of reader plug-ins found as shared libraries and gives the rest of the server
 * access to the selected one. Startup registers candidates: each library is opened briefly to ask
 * its name and closed again, so a registered record holds a name and path but no handle. Loading
 * by index reopens the library and fills the record's function pointers, after which the step
 * broadcast and the selected-reader lookup can use it. The index of a record in the table is also
 * the format number exchanged with the client. Closing drops the handles and empties the table.
 */
#include "plugins/userd_read.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reading/front.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/fileutil.h"
#include "server/server.h"

// The numbers pin a packed layout: size takes 256 to 259, date the 40 bytes from 260 to 299,
// num_lines 300 to 303, and f_desc the last 8 up to 312. A changed field stops the build here
// instead of shifting what a plug-in writes.
static_assert(offsetof(Z_QFILES, size) == 256 && offsetof(Z_QFILES, date) == 260 &&
                  offsetof(Z_QFILES, num_lines) == 300 && offsetof(Z_QFILES, f_desc) == 304 &&
                  sizeof(Z_QFILES) == 312,
              "the plug-in file record is shared in-process with compiled plug-ins");

// Growth may move this array, so a pointer or reference into it is valid only until the next
// reader is added; keep an index instead.
USERD_READER* readers = nullptr;
int nreaders = 0;

namespace {

constexpr int DF_USERD = 11;
constexpr const char* DEVEL_READER = "libuserd-devel.so";
constexpr const char* READER_PATTERN = "libuserd-*.so";
constexpr const char* NAME_SYMBOL = "USERD_get_name_of_reader";

// Capacity of the table in records. It can exceed nreaders, because a rejected reader lowers the
// count but keeps the memory.
int Readers_alloc = 0;

// Pairs a symbol with the byte offset of its pointer in USERD_READER, so one loop can look up or
// clear the whole set.
struct Slot {
  const char* symbol;
  size_t offset;
};

// One argument yields both halves: bkup becomes the symbol USERD_bkup and the offset of member
// bkup, so member names must match the exported names. The array size is fixed, so an entry
// missing from the list would leave a null symbol for dlsym.
#define USERD_SLOT(s) {"USERD_" #s, offsetof(USERD_READER, s)}
// Every entry point but the name, in slot order: what loading looks up.
const Slot Load_slots[USERD_SLOTS - 1] = {
    USERD_SLOT(get_number_of_model_parts), USERD_SLOT(get_number_of_global_nodes),
    USERD_SLOT(get_global_coords), USERD_SLOT(get_global_node_ids),
    USERD_SLOT(get_element_connectivities_for_part), USERD_SLOT(get_element_ids_for_part),
    USERD_SLOT(get_scalar_values), USERD_SLOT(get_vector_values), USERD_SLOT(get_part_build_info),
    USERD_SLOT(get_block_coords_by_component), USERD_SLOT(get_block_iblanking),
    USERD_SLOT(get_block_scalar_values), USERD_SLOT(get_block_vector_values_by_component),
    USERD_SLOT(set_filenames), USERD_SLOT(get_number_of_files_in_dataset),
    USERD_SLOT(get_dataset_query_file_info), USERD_SLOT(get_changing_geometry_status),
    USERD_SLOT(get_node_label_status), USERD_SLOT(get_element_label_status),
    USERD_SLOT(get_number_of_time_steps), USERD_SLOT(set_time_step), USERD_SLOT(get_solution_times),
    USERD_SLOT(get_description_lines), USERD_SLOT(get_number_of_variables), USERD_SLOT(get_variable_info),
    USERD_SLOT(get_constant_value), USERD_SLOT(get_variable_value_at_specific),
    USERD_SLOT(stop_part_building), USERD_SLOT(bkup)};
#undef USERD_SLOT

// The next record, growing the table by five when the count is a multiple of five; -1 when the
// growth fails (the old records stay).
int take_record() {
  // With five records in a table of five, the next call asks for ten.
  if (nreaders >= Readers_alloc) {
    int want = Readers_alloc + USERD_GROW;
    auto* grown = static_cast<USERD_READER*>(realloc(readers, sizeof(USERD_READER) * static_cast<size_t>(want)));
    if (!grown) {
      Cx_err = CXE_MEMORY;
      CX_ERROR("userd_add_reader", D1REALLOC_FAILED);
      return -1;
    }
    readers = grown;
    Readers_alloc = want;
  }
  // The memory may be fresh from realloc or hold a rejected reader's data, so it is cleared before
  // use.
  memset(&readers[nreaders], 0, sizeof(USERD_READER));
  return nreaders++;
}

bool writable_by_others(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

// A library is only trusted when neither it nor its directory can be changed by other users.
bool trusted_location(const char* path) {
  std::string dir(path);
  size_t slash = dir.rfind('/');
  // "/a/b.so" gives "/a", "/b.so" gives "/", and a bare "b.so" gives the current directory.
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  if (writable_by_others(path) || writable_by_others(dir.c_str())) {
    fprintf(stderr, "reader library not registered (writable by others): %s\n", path);
    return false;
  }
  return true;
}

// Where the dynamic loader found a library opened by its bare name.
std::string loaded_path(void* lib) {
  struct link_map* map = nullptr;
  if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return "";
  // Returned as a copy, since the text belongs to the loader and the caller may close the library.
  return map->l_name;
}

bool regular_file(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Writes the address as raw bytes, so one function serves slots of any function pointer type. A
// missing symbol nulls the slot and returns 0; a null lib also nulls it but returns 1.
int userd_get_proc_addr(void* lib, void* slot, const char* symbol) {
  void* addr = nullptr;
  if (lib) {
    dlerror();
    addr = dlsym(lib, symbol);
    if (!addr) {
      fprintf(stderr, "ERROR: failed to map proc [%s]\n", symbol);
      memset(slot, 0, sizeof addr);
      return 0;
    }
  }
  memcpy(slot, &addr, sizeof addr);
  return 1;
}

// Registers one library and returns 1, or -1 with the table count as it was. The record is taken
// first and filled in place; each later failure gives it back by restoring the count, which works
// because it is the last one.
int userd_add_reader(const char* path) {
  if (strlen(path) >= USERD_PATH_LEN) {
    if (Reader_dbg) fprintf(stderr, "failed to find or open reader: %s\n", path);
    return -1;
  }
  int before = nreaders;
  int index = take_record();
  if (index < 0) return -1;
  // Lazy binding is enough here, as only the name function is called before the library is closed.
  void* lib = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!lib) {
    if (Reader_dbg) fprintf(stderr, "failed to find or open reader: %s\n", path);
    nreaders = before;
    return -1;
  }
  // A bare name comes from the loader's search path: check where it was found.
  if (!strchr(path, '/')) {
    std::string found = loaded_path(lib);
    if (!found.empty() && !trusted_location(found.c_str())) {
      dlclose(lib);
      nreaders = before;
      return -1;
    }
  }
  USERD_READER& r = readers[index];
  if (!userd_get_proc_addr(lib, &r.get_name_of_reader, NAME_SYMBOL) || !r.get_name_of_reader) {
    nreaders = before;
    dlclose(lib);
    return -1;
  }
  char name[USERD_NAME_LEN] = {};
  int32_t two = 0;
  r.get_name_of_reader(name, &two);
  // The plug-in fills the buffer, so the last byte is forced to zero before strcmp and printing
  // rely on it.
  name[USERD_NAME_LEN - 1] = '\0';
  memcpy(r.name, name, sizeof r.name);
  r.two_fields = two;
  // Names are unique and the first registration wins, so the order in which libraries are added
  // decides between two with the same name.
  for (int k = 0; k < index; ++k) {
    if (strcmp(readers[k].name, r.name) == 0) {
      if (Reader_dbg) fprintf(stderr, "duplicate reader ignored: %s (type %s)\n", path, r.name);
      nreaders = before;
      dlclose(lib);
      return -1;
    }
  }
  dlclose(lib);
  r.get_name_of_reader = nullptr;  // the library it pointed into is closed
  if (Reader_dbg) {
    fprintf(stderr, "  added reader: %s\n", r.name);
    fprintf(stderr, "  using library: %s\n", path);
  }
  r.handle = nullptr;
  snprintf(r.path, sizeof r.path, "%s", path);
  return 1;
}

int userd_add_reader_dir(const char* dir) {
  char pattern[FILENAME_MAX];
  if (snprintf(pattern, sizeof pattern, "%s/%s", dir, READER_PATTERN) >= static_cast<int>(sizeof pattern)) return -1;
  char *full = nullptr, *dirs = nullptr, *files = nullptr;
  int ndirs = 0, nfiles = 0;
  int rc = remotefilelist(pattern, &full, &ndirs, &dirs, &nfiles, &files);
  if (rc == 1 && files) {
    // The list holds one name per line and is cut up in place; a trailing newline leaves name on
    // the terminator, which ends the loop.
    for (char* name = files; *name;) {
      char* end = strchr(name, '\n');
      if (end) *end = '\0';
      char path[USERD_PATH_LEN + 1];
      int n = snprintf(path, sizeof path, "%s/%s", dir, name);
      if (n >= USERD_PATH_LEN) {
        if (Reader_dbg) fprintf(stderr, "failed to find or open reader: %s/%s\n", dir, name);
      } else if (name_matches(READER_PATTERN, name) && regular_file(path) && trusted_location(path)) {
        userd_add_reader(path);
      }
      if (!end) break;
      name = end + 1;
    }
  }
  free(full);
  free(dirs);
  free(files);
  // Reports whether the directory could be listed, not whether a reader was added.
  return rc == 1 ? 1 : -1;
}

// The development library comes first, then the CORVEXA7_READER directory, then the installed one,
// so an earlier source hides a later reader of the same name.
void userd_init_readers() {
  if (Reader_dbg) fputs("initializing user defined readers\n", stderr);
  userd_add_reader(DEVEL_READER);
  if (const char* dir = getenv("CORVEXA7_READER")) {
    if (userd_add_reader_dir(dir) == -1)
      fputs("\nUnable to load readers from the CORVEXA7_READER directory.\n"
            "The CORVEXA7_READER variable is an optional variable which specifies\n"
            "a directory containing one or more user-defined readers.  Each reader\n"
            "should be of the format libuserd-<type>.so (or sl or dll)\n\n",
            stderr);
  }
  const char* home = getenv("CORVEXA7_HOME");
  const char* arch = getenv("CORVEXA7_ARCH");
  if (home && arch) {
    char dir[FILENAME_MAX];
    if (snprintf(dir, sizeof dir, "%s/machines/%s/lib_readers", home, arch) < static_cast<int>(sizeof dir))
      userd_add_reader_dir(dir);
  }
}

// Makes a registered reader callable; a second call finds the handle set and returns 1 at once. It
// is all or nothing: one missing entry point closes the library again.
int userd_load_reader(int index) {
  if (index < 0 || index >= nreaders) {
    fprintf(stderr, "failed to open reader: index %d\n", index);
    return -1;
  }
  USERD_READER& r = readers[index];
  if (r.handle) return 1;
  // Immediate binding makes an unresolved function fail here rather than in the middle of a later
  // plug-in call.
  void* lib = dlopen(r.path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "failed to open reader: %s\n", r.path);
    return -1;
  }
  r.handle = lib;
  bool all = true;
  // The lookup stands left of the && so it still runs after a failure, and each missing symbol
  // gets its own message.
  for (const Slot& s : Load_slots)
    all = userd_get_proc_addr(lib, reinterpret_cast<char*>(&r) + s.offset, s.symbol) == 1 && all;
  if (!all) {
    fprintf(stderr, "failed to load reader: %s\n", r.name);
    dlclose(lib);
    r.handle = nullptr;
    // These pointers led into the library just closed, and callers such as the step broadcast test
    // them for null.
    for (const Slot& s : Load_slots) memset(reinterpret_cast<char*>(&r) + s.offset, 0, sizeof(void*));
    return -1;
  }
  if (Reader_dbg) {
    printf("loaded reader: %s\n", r.name);
    fflush(stdout);
  }
  return 1;
}

void userd_close_readers() {
  if (Reader_dbg) fputs("shutting down user defined readers\n", stderr);
  for (int k = 0; k < nreaders; ++k) {
    if (!readers[k].handle) continue;
    dlclose(readers[k].handle);
    readers[k].handle = nullptr;
  }
  nreaders = 0;
}

int userd_find_reader(const char* name) {
  for (int k = 0; k < nreaders; ++k)
    if (strcmp(readers[k].name, name) == 0) return k;
  return -1;
}

int userd_reader_name(int index, char* name, int* two_fields) {
  if (index < 0 || index >= nreaders) {
    snprintf(name, USERD_NAME_LEN, "%s", "dummy");
    *two_fields = 0;
    return -1;
  }
  memcpy(name, readers[index].name, USERD_NAME_LEN);
  *two_fields = readers[index].two_fields;
  return 1;
}

// Readers that are registered but not loaded have no handle and are skipped.
void userd_tell_readers_step(int step) {
  for (int k = 0; k < nreaders; ++k)
    if (readers[k].handle && readers[k].set_time_step) readers[k].set_time_step(step);
}

// Null when the format number is outside the table or its reader is not loaded, so callers must
// test the result.
USERD_READER* userd_selected() {
  if (Userd_format < 0 || Userd_format >= nreaders) return nullptr;
  USERD_READER* r = &readers[Userd_format];
  return r->handle ? r : nullptr;
}

// Sends the status first and stops there unless it is 1; otherwise the count follows, then a name
// field and the two_fields flag per reader. The client reads in this order.
int send_userd_reader_names() {
  int status = 1;
  char name[USERD_NAME_LEN];
  int two = 0;
  for (int k = 0; k < nreaders; ++k)
    if (userd_reader_name(k, name, &two) == -1) status = -1;
  ccsint(Isockt, status);
  if (status != 1) return 0;
  ccsint(Isockt, nreaders);
  for (int k = 0; k < nreaders; ++k) {
    // The field has a fixed width and is zero padded; a name that fills it goes out without a
    // terminator.
    char field[USERD_NAME_SENT] = {};
    memcpy(field, readers[k].name, strnlen(readers[k].name, USERD_NAME_SENT));
    ccsstr(Isockt, field, USERD_NAME_SENT);
    ccsint(Isockt, readers[k].two_fields);
  }
  return 0;
}

// Sends a status of 1, then the reader index, or -1 when the current data is not in plug-in
// format.
int send_userd_format() {
  ccsint(Isockt, 1);
  ccsint(Isockt, Data_format == DF_USERD ? Userd_format : -1);
  return 0;
}
