// A plug-in that answers from the fuzz input (steps, times, dataset files, part counts, ids,
// types, descriptions, element counts, block sizes, node counts, ids, coordinates,
// connectivity, variable information and values), driven through the data-set opening, the
// geometry summary, the building of every offered part, the variable hooks and a second
// summary pass. Value reads ask for three values, which is what the fakes write.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drop_parts.h"
#include "fuzzbytes.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "plugins/userd_vars.h"
#include "model/vars.h"
#include "reading/front.h"
#include "server/errors.h"

// Runs during static initialization, before the first input, so messages the readers print to
// stdout are discarded.
static FILE* const Quiet = freopen("/dev/null", "w", stdout);

namespace {

// The hooks below have fixed signatures with no room for a context pointer, so they draw from this
// shared cursor. What a hook answers therefore depends on how many bytes the calls before it used.
FuzzBytes In{nullptr, 0};

// Gives lo up to lo + span - 1, so small(-1, 4) is -1 to 2. span is a divisor and must not be 0.
int32_t small(int lo, int span) { return lo + static_cast<int32_t>(In.u8() % span); }
int32_t any_int() {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = v << 8 | In.u8();
  return static_cast<int32_t>(v);
}
// Mostly small values, now and then anything.
int32_t count(int lo, int span) { return In.u8() == 255 ? any_int() : small(lo, span); }
// A plug-in announces sizes it holds the data for: an announced count of things is at most the
// input left (this stand-in reads at least a byte for each), as a real plug-in's counts are
// backed by its files. Negative and zero counts pass as they came.
int32_t held(int32_t v) {
  // The extra one lets a count of 1 through even when the input is used up. With 10 bytes left, an
  // announced 500 becomes 11, while -1 stays -1.
  const int64_t most = static_cast<int64_t>(In.n) + 1;
  return v > most ? static_cast<int32_t>(most) : v;
}
float any_float() {
  // The bits are copied rather than converted, so NaN, infinities and denormals can reach the
  // reader.
  int32_t v = any_int();
  float f;
  memcpy(&f, &v, 4);
  return f;
}
// Adds no terminating zero, so a string may fill its whole field; where n is shorter than the
// field, the rest stays as the caller left it.
void fill(char* dst, size_t n) {
  for (size_t k = 0; k < n; ++k) dst[k] = static_cast<char>(In.u8());
}

// The hooks remember here what they last announced, because the later fill hooks get no size and
// must write as much as the reader was told to expect.
int32_t Steps = 0;
int32_t Nodes = 0;
int32_t Nparts = 0;
int32_t Counts[USERD_MAX_PARTS][USERD_NUM_TYPES];
int32_t Dims[USERD_MAX_PARTS][3];
int32_t Types[USERD_MAX_PARTS];

int32_t f_set_filenames(const char*, const char*, const char*, int32_t) { return In.u8() == 7 ? -1 : 1; }
// Mostly -1 to 2. The value is stored after held has cut it, so f_times writes exactly the
// announced number of times.
int32_t f_steps() { return Steps = held(count(-1, 4)); }
int32_t f_times(float* t) {
  // Times are whole numbers from 0 to 3 in no order, so repeated and falling times are common.
  for (int k = 0; k < Steps; ++k) t[k] = static_cast<float>(small(0, 4));
  return 1;
}
void f_set_time_step(int32_t) {}
int32_t f_change() { return small(0, 3); }
int32_t f_label() { return small(0, 2); }
int32_t Nq = 0;
int32_t f_nfiles2() { return Nq = count(0, 3); }
int32_t f_qinfo2(Z_QFILES* q) {
  // Nq is not cut to the input and may be huge, so filling stops after three rows; the line loop
  // below likewise stops at USERD_QFILE_LINES.
  for (int i = 0; i < Nq && i < 3; ++i) {
    fill(q[i].name, sizeof q[i].name);
    q[i].size = any_int();
    fill(q[i].date, sizeof q[i].date);
    q[i].num_lines = count(0, 12);
    for (int l = 0; l < q[i].num_lines && l < USERD_QFILE_LINES; ++l) fill(q[i].f_desc[l], 8);
  }
  return In.u8() == 9 ? -1 : 1;
}
int32_t f_desc(int32_t, int32_t, char* a, char* b) {
  fill(a, USERD_LINE_LEN);
  fill(b, USERD_LINE_LEN);
  return 1;
}
int32_t f_nparts() { return Nparts = count(-1, 6); }
int32_t f_build(int32_t* ids, int32_t* types, char (*desc)[USERD_LINE_LEN], int32_t (*ne)[USERD_NUM_TYPES],
                int32_t (*ijk)[3], int32_t (*ops)[USERD_IBLANK_OPS]) {
  // Nparts may be any integer, so the rows written are also limited by the size of the tables; a
  // count of 0 or -1 writes none.
  for (int p = 0; p < Nparts && p < USERD_MAX_PARTS; ++p) {
    ids[p] = count(1, 8);
    // Three times in four the type is 0 to 2; otherwise it comes from count, which now and then
    // yields any integer.
    types[p] = Types[p] = small(0, 4) == 3 ? count(0, 3) : small(0, 3);
    fill(desc[p], 8);
    // 200 of 256 byte values leave a type empty, which keeps parts sparse. The count is kept so
    // that f_conn and f_eids fill as many elements as announced.
    for (int t = 0; t < USERD_NUM_TYPES; ++t) ne[p][t] = Counts[p][t] = In.u8() < 200 ? 0 : held(count(0, 4));
    for (int d = 0; d < 3; ++d) Dims[p][d] = count(1, 4);
    // a block's node count too (its values are read a byte each)
    int64_t nodes = 1;
    // Capping after each factor keeps the next product within 64 bits even for three huge sizes.
    for (int d = 0; d < 3; ++d) nodes = std::min<int64_t>(nodes * (Dims[p][d] > 1 ? Dims[p][d] : 1), INT32_MAX);
    // Positive sizes then shrink to at most 2 each, 8 nodes in all: 4 x 4 x 4 is 64 nodes, so with
    // 20 bytes left (limit 21) it becomes 2 x 2 x 2.
    if (nodes > static_cast<int64_t>(In.n) + 1)
      for (int d = 0; d < 3; ++d) Dims[p][d] = std::min<int32_t>(Dims[p][d], 2);
    // Copied only after the cut, so the reader's sizes match those f_block and f_iblank use.
    for (int d = 0; d < 3; ++d) ijk[p][d] = Dims[p][d];
    for (int o = 0; o < USERD_IBLANK_OPS; ++o) ops[p][o] = small(0, 2);
  }
  return 1;
}
int32_t f_nnodes() { return Nodes = held(count(0, 12)); }
int32_t f_coords(float (*c)[3]) {
  for (int g = 0; g < Nodes; ++g)
    for (int k = 0; k < 3; ++k) c[g][k] = any_float();
  return In.u8() == 3 ? -1 : 1;
}
int32_t f_ids(int32_t* ids) {
  // Ids run from 0 to 15 and may repeat. f_conn draws its nodes from -1 to 14, so references both
  // hit and miss existing ids.
  for (int g = 0; g < Nodes; ++g) ids[g] = small(0, 16);
  return 1;
}
int32_t f_conn(int32_t part, int32_t** conn[USERD_NUM_TYPES]) {
  // Part numbers start at 1 and the tables at 0, so part 1 uses row 0.
  if (part < 1 || part > Nparts) return -1;
  for (int t = 0; t < USERD_NUM_TYPES; ++t)
    for (int e = 0; e < Counts[part - 1][t] && conn[t]; ++e)
      for (int k = 0; k < Conmany_geom[t]; ++k) conn[t][e][k] = small(-1, 16);
  return In.u8() == 5 ? -1 : 1;
}
int32_t f_eids(int32_t part, int32_t* ids[USERD_NUM_TYPES]) {
  if (part < 1 || part > Nparts) return -1;
  for (int t = 0; t < USERD_NUM_TYPES; ++t)
    for (int e = 0; e < Counts[part - 1][t] && ids[t]; ++e) ids[t][e] = any_int();
  return 1;
}
int32_t f_block(int32_t part, int32_t, float* v) {
  if (part < 1 || part > Nparts) return -1;
  const int32_t* d = Dims[part - 1];
  // The cast comes first so that the whole product is computed in 64 bits. The component number is
  // ignored; each call draws new values from 0 to 7.
  for (int64_t f = 0, n = static_cast<int64_t>(d[0]) * d[1] * d[2]; f < n; ++f) v[f] = static_cast<float>(small(0, 8));
  return In.u8() == 6 ? -1 : 1;
}
int32_t f_iblank(int32_t part, int32_t* v) {
  if (part < 1 || part > Nparts) return -1;
  const int32_t* d = Dims[part - 1];
  for (int64_t f = 0, n = static_cast<int64_t>(d[0]) * d[1] * d[2]; f < n; ++f) v[f] = small(-1, 5);
  return 1;
}
void f_stop() {}

int32_t Nvars = 0;
int32_t f_nvars() { return Nvars = held(count(-1, 6)); }
int32_t f_varinfo(char (*desc)[USERD_LINE_LEN], char (*file)[USERD_LINE_LEN], int32_t* types, int32_t* loc) {
  for (int i = 0; i < Nvars; ++i) {
    fill(desc[i], 6);
    fill(file[i], 4);
    // Types run from -1 to 3, so values below the smallest valid index are offered too; the
    // location is either 1 or 4.
    types[i] = small(-1, 5);
    loc[i] = small(0, 2) ? 4 : 1;
  }
  return In.u8() == 4 ? -1 : 1;
}
float f_constant(int32_t) { return any_float(); }
// The requested part and type are ignored: three values are written whatever is asked, so callers
// must provide room for three. One call in four then reports failure with the buffer already
// filled.
int32_t f_scalars(int32_t, int32_t, int32_t, float* v) {
  for (int k = 0; k < 3; ++k) v[k] = any_float();
  return small(0, 4) == 0 ? -1 : 1;
}
int32_t f_vectors(int32_t, int32_t, int32_t, float (*v)[3]) {
  // One drawn number serves all three components of a vector.
  for (int k = 0; k < 3; ++k) v[k][0] = v[k][1] = v[k][2] = any_float();
  return small(0, 4) == 0 ? -1 : 1;
}
int32_t f_block_scalars(int32_t, int32_t, float* v) {
  for (int k = 0; k < 3; ++k) v[k] = any_float();
  return 1;
}
int32_t f_block_vectors(int32_t, int32_t, int32_t, float* v) { return f_block_scalars(0, 0, v); }
int32_t f_specific(int32_t, int32_t, int32_t, int32_t, int32_t, float v[3]) {
  for (int k = 0; k < 3; ++k) v[k] = any_float();
  return small(0, 3) ? 1 : -1;
}

USERD_READER Record;

void install() {
  Record = USERD_READER{};
  Record.handle = &Record;  // loaded, never closed here
  Record.set_filenames = f_set_filenames;
  Record.get_number_of_time_steps = f_steps;
  Record.get_solution_times = f_times;
  Record.set_time_step = f_set_time_step;
  Record.get_changing_geometry_status = f_change;
  Record.get_node_label_status = f_label;
  Record.get_element_label_status = f_label;
  Record.get_number_of_files_in_dataset = f_nfiles2;
  Record.get_dataset_query_file_info = f_qinfo2;
  Record.get_description_lines = f_desc;
  Record.get_number_of_model_parts = f_nparts;
  Record.get_part_build_info = f_build;
  Record.get_number_of_global_nodes = f_nnodes;
  Record.get_global_coords = f_coords;
  Record.get_global_node_ids = f_ids;
  Record.get_element_connectivities_for_part = f_conn;
  Record.get_element_ids_for_part = f_eids;
  Record.get_block_coords_by_component = f_block;
  Record.get_block_iblanking = f_iblank;
  Record.stop_part_building = f_stop;
  Record.get_number_of_variables = f_nvars;
  Record.get_variable_info = f_varinfo;
  Record.get_constant_value = f_constant;
  Record.get_scalar_values = f_scalars;
  Record.get_vector_values = f_vectors;
  Record.get_block_scalar_values = f_block_scalars;
  Record.get_block_vector_values_by_component = f_block_vectors;
  Record.get_variable_value_at_specific = f_specific;
  // The reader table has this single entry, which is why Userd_format is 0.
  readers = &Record;
  nreaders = 1;
  Userd_format = 0;
  Data_format = 11;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, on the first input; the hooks stay installed for the later ones.
  static bool ready = [] {
    alloc_init_tsets(1, TSET_GIVEN);
    alloc_init_tsets(0, TSET_GIVEN);
    install();
    return true;
  }();
  (void)ready;
  // Must come before the first reader call, since the hooks consume the input from then on.
  In = FuzzBytes{data, size};
  Cx_err = 0;
  if (userd_open_dataset("a", "") != 1) return 0;
  // f_nparts may announce any number of parts, so the build is limited to 64 to bound the work.
  if (userd_geometry_summary("", 1) == 0 && Numparts_available <= 64) {
    std::vector<int> uids, bids, sel;
    std::vector<int> ranges[9];
    for (int r = 1; r <= Numparts_available; ++r) {
      const PBUILD& row = Pbuild[r];
      if (row.kind == PBUILD_UNSTRUCTURED) {
        uids.push_back(row.label);
        continue;
      }
      bids.push_back(row.label);
      // Three numbers per direction: first, last, step. The i and k ranges are whole; j starts at
      // 0 or 1 with step 1 or 2, so four nodes from 1 by 2 give 1 and 3, and a single node from 1
      // gives the reversed range 1 to 0.
      const int full[9] = {0, row.count[0] - 1, 1, small(0, 2), row.count[1] - 1, small(1, 2), 0, row.count[2] - 1, 1};
      for (int v = 0; v < 9; ++v) ranges[v].push_back(full[v]);
      sel.push_back(r % 3);
    }
    const int* rs[9];
    // The pointers are taken only after the last push_back, which may move a vector's storage.
    for (int v = 0; v < 9; ++v) rs[v] = ranges[v].data();
    build_userd_parts(static_cast<int>(uids.size()), uids.data(), nullptr, static_cast<int>(bids.size()), bids.data(),
                      nullptr, rs, sel.data(), 1);
    // variables: registration, constants, four-value sections and single values of every slot
    if (readuserd_resu() == 1) {
      for (int v = 0; v <= Vsum.highest && v < 64; ++v) {
        float value = 0.0f;
        readuserd_constant(v, &value, 0, small(0, 2) ? 0.5f : 0.0f);
        // Holds 18 floats; the hooks write at most three vectors, 9 floats.
        float vals[3 * 5 + 3] = {};
        readuserd_fvar_sect(small(0, 64), v, 0, 0, small(-1, 4), 3, vals, 0, small(0, 2) ? 0.5f : 0.0f);
        get_userd_node_value(0, 1, v, small(0, 2), 0.0f, 0.0f, 0);
        get_userd_elem_value(0, 3, 1, v, 0.0f, 0.0f, 0.0f, 0);
        // An error raised for one variable must not carry over to the next.
        Cx_err = 0;
      }
    }
    stop_userd_parts();
    fuzz_drop_parts();
    // a later pass refills the first pass's rows
    Cx_err = 0;
    userd_geometry_summary("", 0);
  }
  return 0;
}
