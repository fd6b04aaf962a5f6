// Tetrahedral-grid part builder against a hand loop in the same run: 10^6 nodes on a 1000 x 1000
// sheet, its 2 x 999 x 999 triangles tagged by row (999 tags), built into tag parts by
// fastuns_part_builder, against one pass bucketing the triangles by tag and copying their
// coordinates ("over_bucket": mean build over the best baseline; 1 = as fast);
// - column 3 of a C-binary solution file of 10^7 nodes read by readfastuns_scal against fread of
//   that column's bytes ("per_fread": best baseline over mean read, 1 = as fast), and an ASCII
//   free-form file of 10^6 nodes against a strtof pass over the same text ("per_strtof");
// - a coordinate update of 10^6 nodes into 10 parts against fread of the three arrays plus one
//   copy pass ("per_fread").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "readers/plot3dread.h"
#include "server/flags.h"
#include "quiet_stdout.h"
#include "readers/fastunsread.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/filename.h"
#include "reading/geomnames.h"

namespace {

constexpr int kSide = 1000;
constexpr int kNodes = kSide * kSide;
// Tags come from the 999 triangle rows, so they run from 0 to 998 and tag 999 stays empty.
constexpr int kTags = 1000;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One zeroed block holds all the rows and r points into it, so the rows lie back to back and r[0]
// is also the start of the block.
int32_t** rows_of(int rows, int cols) {
  int32_t* block = static_cast<int32_t*>(calloc(static_cast<size_t>(rows) * static_cast<size_t>(cols), sizeof(int32_t)));
  int32_t** r = static_cast<int32_t**>(calloc(static_cast<size_t>(rows), sizeof(int32_t*)));
  for (int i = 0; i < rows; ++i) r[i] = block + static_cast<size_t>(i) * static_cast<size_t>(cols);
  return r;
}

// The grid state of the sheet, kept between builds (Geom_change 2).
void make_grid() {
  // A grid with the right node count is kept as it stands, including any tags a benchmark has
  // changed since.
  if (Fast_nnodes == kNodes) return;
  fastuns_free_grid();
  Fast_nnodes = kNodes;
  Number_unodes = kNodes;
  // The node counts are set first, and the coordinate arrays are written only after this call.
  fastuns_hold_coords("bench");
  for (int k = 0; k < kNodes; ++k) {
    Xcoord[k] = static_cast<float>(k % kSide);
    Ycoord[k] = static_cast<float>(k / kSide);
  }
  Fast_ntris = 2 * (kSide - 1) * (kSide - 1);
  Tri_info = rows_of(Fast_ntris, 3);
  Tri_tags = static_cast<int32_t*>(calloc(static_cast<size_t>(Fast_ntris), sizeof(int32_t)));
  int t = 0;
  for (int j = 0; j + 1 < kSide; ++j)
    for (int i = 0; i + 1 < kSide; ++i) {
      // Corners of the cell as one-based node numbers. Cell i = 2, j = 1 has a = 1003, b = 1004, c
      // = 2004 and d = 2003, and its two triangles share the diagonal a-c.
      const int32_t a = j * kSide + i + 1, b = a + 1, c = a + kSide + 1, d = a + kSide;
      // The commas run left to right, so t moves on only after the three nodes and the tag are
      // stored.
      Tri_info[t][0] = a, Tri_info[t][1] = b, Tri_info[t][2] = c, Tri_tags[t++] = j % kTags;
      Tri_info[t][0] = a, Tri_info[t][1] = c, Tri_info[t][2] = d, Tri_tags[t++] = j % kTags;
    }
  Fast_ntets = 0;
}

// A counting sort of the triangles by tag followed by a copy of nine floats per triangle. The grid
// and the output buffer are prepared before the clock starts.
double bucket_pass() {
  make_grid();
  static std::vector<float> out;
  out.resize(static_cast<size_t>(Fast_ntris) * 9);
  auto t0 = Clock::now();
  std::vector<int> start(kTags + 1, 0), order(static_cast<size_t>(Fast_ntris));
  // Counts go one place up, so that the running sum leaves in start[k] the first position of tag
  // k. With 1998 triangles per row, start[1] is 1998 and start[2] is 3996.
  for (int i = 0; i < Fast_ntris; ++i) ++start[static_cast<size_t>(Tri_tags[i]) + 1];
  for (int k = 0; k < kTags; ++k) start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
  // fill is a moving copy of the starts; each triangle takes the next position of its tag, which
  // keeps file order within a tag.
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int i = 0; i < Fast_ntris; ++i) order[static_cast<size_t>(fill[static_cast<size_t>(Tri_tags[i])]++)] = i;
  size_t o = 0;
  for (int i : order)
    for (int c = 0; c < 3; ++c) {
      // Node numbers in Tri_info count from 1, the coordinate arrays from 0.
      const int32_t g = Tri_info[i][c] - 1;
      out[o++] = Xcoord[g];
      out[o++] = Ycoord[g];
      out[o++] = Zcoord[g];
    }
  benchmark::DoNotOptimize(out.data());
  return since(t0);
}

// Deletes from the last slot down and relies on each deletion lowering Numparts, then clears the
// part number tables so that the next build starts with none.
void drop_parts() {
  while (Numparts > 0) delete_part_internal(Numparts - 1, Parts[Numparts - 1]->gui_part_num);
  reset_part_cross();
  for (int& n : Part_numbers_client) n = -1;
}

void BM_TagBucketPass(benchmark::State& state) {
  make_grid();
  for (auto _ : state) bucket_pass();
}
BENCHMARK(BM_TagBucketPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TagPartsBuild(benchmark::State& state) {
  double best = 1e30;
  // bucket_pass also makes the grid, so it has to come before the first build.
  for (int r = 0; r < 3; ++r) best = std::min(best, bucket_pass());
  Geom_change = 2;
  QuietStdout quiet;
  double total = 0;
  for (auto _ : state) {
    drop_parts();
    auto t0 = Clock::now();
    const int rc = fastuns_part_builder(1);
    total += since(t0);
    // One part for each used tag: 1000 rows of nodes make 999 rows of triangles.
    if (rc != 0 || Numparts != kSide - 1) state.SkipWithError("parts not built");
  }
  drop_parts();
  state.counters["over_bucket"] = total / static_cast<double>(state.iterations()) / best;
}
BENCHMARK(BM_TagPartsBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- value and coordinate files -------------------------------------------------------------

constexpr int kBigNodes = 10000000;
constexpr int kTextNodes = 1000000;

// The first call creates the directory, passes it to which_path and sets up the geometry timeset;
// later calls only return the name. The file writers below call it, so a file must be made before
// the reader is asked for it by bare name.
std::string work_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/bench_fast_XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    char path[FILENAME_BUF];
    snprintf(path, sizeof path, "%s", s.c_str());
    which_path(path, 1);
    alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
    return s;
  }();
  return dir;
}

// n counts 4-byte words, not bytes.
void put_words(FILE* f, const void* p, size_t n) { fwrite(p, 4, n, f); }

// A native-order C-binary solution file of n nodes: header, conditions, 5 columns.
std::string binary_solution(int n) {
  // An existing file is returned unchanged, whatever its n; the benchmark unlinks it at the end so
  // that a later call writes it afresh.
  const std::string path = work_dir() + "/big.q";
  if (FILE* f = fopen(path.c_str(), "rb")) {
    fclose(f);
    return path;
  }
  FILE* f = fopen(path.c_str(), "wb");
  // Three header words and four conditions take 28 bytes, the offset from which fread_column
  // counts.
  const int32_t h[3] = {n, 1, 1};
  const float cond[4] = {0.5f, 1.0f, 100.0f, 0.0f};
  put_words(f, h, 3);
  put_words(f, cond, 4);
  std::vector<float> col(static_cast<size_t>(n));
  for (int c = 1; c <= 5; ++c) {
    // Columns are stored whole, one after another, and the value tells them apart: entry 5 of
    // column 3 is 3005 * 0.5 = 1502.5.
    for (int i = 0; i < n; ++i) col[static_cast<size_t>(i)] = static_cast<float>(c * 1000 + i % 1000) * 0.5f;
    put_words(f, col.data(), col.size());
  }
  fclose(f);
  return path;
}

std::string text_solution(int n) {
  const std::string path = work_dir() + "/text.q";
  if (FILE* f = fopen(path.c_str(), "rb")) {
    fclose(f);
    return path;
  }
  FILE* f = fopen(path.c_str(), "wb");
  fprintf(f, "%d 1 1\n0.5 1.0 100.0 0.0\n", n);
  for (int c = 1; c <= 5; ++c)
    for (int i = 0; i < n; ++i) fprintf(f, "%.6g%c", static_cast<double>(c * 1000 + i % 1000) * 0.25, i % 8 == 7 ? '\n' : ' ');
  fclose(f);
  return path;
}

// A scalar in column 3 of the file named by `templ`, as the scan would register it.
int column_var(const char* templ, int nodes) {
  // The reader's node count must match the file that is about to be read; the caller's value array
  // has that many entries plus one.
  Number_unodes = nodes;
  Fast_do_free = 1;
  const int slot = 7;
  snprintf(Fast_scal_file[slot], FAST_TEMPLATE_LEN, "%s", templ);
  Fast_scal_type[slot][0] = 'Q';
  // Columns count from 1: fread_column skips two columns to reach the same data.
  Fast_scal_col[slot] = 3;
  return slot;
}

double fread_column(const std::string& path, int n) {
  static std::vector<float> buf;
  buf.resize(static_cast<size_t>(n));
  auto t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "rb");
  // Column 3 starts after the 28 header bytes and two columns of 4 * n bytes, at byte 80,000,028
  // for 10^7 nodes. The 2L keeps the product in long.
  fseek(f, 28 + 2L * 4 * n, SEEK_SET);
  const size_t got = fread(buf.data(), 4, static_cast<size_t>(n), f);
  fclose(f);
  benchmark::DoNotOptimize(got);
  benchmark::DoNotOptimize(buf.data());
  return since(t0);
}

double strtof_pass(const std::string& path) {
  static std::vector<char> text;
  auto t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "rb");
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  rewind(f);
  // One byte more than the file, for the terminator that stops strtof. The buffer is static, so a
  // later pass over the same file doesn't grow it again.
  text.resize(static_cast<size_t>(size) + 1);
  const size_t got = fread(text.data(), 1, static_cast<size_t>(size), f);
  fclose(f);
  text[got] = '\0';
  double sum = 0;
  for (char* p = text.data(); *p;) {
    char* e = nullptr;
    sum += strtof(p, &e);
    // strtof skips leading white space itself, so after the last number it converts nothing and
    // leaves e at p; without this test the loop would never end.
    if (e == p) break;
    p = e;
  }
  benchmark::DoNotOptimize(sum);
  return since(t0);
}

void BM_ColumnBinary(benchmark::State& state) {
  const std::string path = binary_solution(kBigNodes);
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, fread_column(path, kBigNodes));
  // The file is binary in native order, so storage is set to 1 and byte swapping is off;
  // BM_ColumnText sets storage back to 0 for its text file.
  Fast_storage = 1;
  SwapBytes = 0;
  const int slot = column_var("big.q", kBigNodes);
  std::vector<float> values(static_cast<size_t>(kBigNodes) + 1);
  char desc[80];
  const std::string key = std::to_string(slot);
  QuietStdout quiet;
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (readfastuns_scal(key.c_str(), values.data(), desc, 0, 0.0f) != 0) state.SkipWithError("not read");
    total += since(t0);
  }
  // Baseline over reader, so higher is better: a best fread of 0.02 s against a mean read of 0.04
  // s gives 0.5.
  state.counters["per_fread"] = best / (total / static_cast<double>(state.iterations()));
  unlink(path.c_str());
}
BENCHMARK(BM_ColumnBinary)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ColumnText(benchmark::State& state) {
  const std::string path = text_solution(kTextNodes);
  double best = 1e30;
  // The baseline parses the whole file, header and all five columns, not just column 3.
  for (int r = 0; r < 3; ++r) best = std::min(best, strtof_pass(path));
  Fast_storage = 0;
  const int slot = column_var("text.q", kTextNodes);
  std::vector<float> values(static_cast<size_t>(kTextNodes) + 1);
  char desc[80];
  const std::string key = std::to_string(slot);
  QuietStdout quiet;
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (readfastuns_scal(key.c_str(), values.data(), desc, 0, 0.0f) != 0) state.SkipWithError("not read");
    total += since(t0);
  }
  state.counters["per_strtof"] = best / (total / static_cast<double>(state.iterations()));
  unlink(path.c_str());
}
BENCHMARK(BM_ColumnText)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sheet's grid as a coordinate file (native order), its parts the rows tagged by tenths.
std::string coordinate_file() {
  const std::string path = work_dir() + "/coords";
  FILE* f = fopen(path.c_str(), "wb");
  // These three words are the 12 bytes that both fread_coords and Fast_coord_offset step over; x,
  // y and z follow as whole arrays.
  const int32_t h[3] = {kNodes, 0, 0};
  put_words(f, h, 3);
  std::vector<float> v(kNodes);
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < kNodes; ++k) v[static_cast<size_t>(k)] = static_cast<float>(k % kSide + c);
    put_words(f, v.data(), v.size());
  }
  fclose(f);
  return path;
}

double fread_coords(const std::string& path) {
  static std::vector<float> xyz, out;
  xyz.resize(3 * static_cast<size_t>(kNodes));
  out.resize(3 * static_cast<size_t>(kNodes));
  auto t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "rb");
  fseek(f, 12, SEEK_SET);
  const size_t got = fread(xyz.data(), 4, xyz.size(), f);
  fclose(f);
  // Only the values actually read are copied, so a short read can't run past the data.
  for (size_t i = 0; i < got; ++i) out[i] = xyz[i];
  benchmark::DoNotOptimize(out.data());
  return since(t0);
}

void BM_CoordinateUpdate(benchmark::State& state) {
  make_grid();
  drop_parts();
  // A row has 1998 triangles and a tag covers 100 rows: triangle 299,700 is in row 150 and gets
  // tag 1. The last tag has 99 rows. This overwrites the shared tags, which make_grid won't
  // restore, so this benchmark must stay after the ones that expect 999 tags.
  for (int t = 0; t < Fast_ntris; ++t) Tri_tags[t] = (t / (2 * (kSide - 1))) / 100;  // 10 tags by rows
  Geom_change = 2;
  {
    QuietStdout quiet;
    if (fastuns_part_builder(1) != 0 || Numparts != 10) state.SkipWithError("parts not built");
  }
  const std::string path = coordinate_file();
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, fread_coords(path));
  // The parts are built with Geom_change 2; only then is it switched to 1 for the updates.
  Geom_change = 1;
  Fast_storage = 1;
  SwapBytes = 0;
  Fast_coord_offset = 12;
  snprintf(Modl_geom_name, FILENAME_BUF, "%s", "coords");
  double total = 0;
  for (auto _ : state) {
    // Resets the step held by the parts before the clock starts, so that each iteration begins
    // from the same state and not from the step the last update left.
    for (int s = 0; s < Numparts; ++s) Parts[s]->geom_step = -2.0f;
    auto t0 = Clock::now();
    if (update_fastuns_coords(1, 0, nullptr, 0, 0.0f) != 0) state.SkipWithError("not updated");
    total += since(t0);
  }
  state.counters["per_fread"] = best / (total / static_cast<double>(state.iterations()));
  drop_parts();
  unlink(path.c_str());
}
BENCHMARK(BM_CoordinateUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
