// Mesh-plus-results reader against a hand loop over the same bytes, in the same run: the
// block-mode node section of 10^6 older node records (readn3s_nodes) against fread of the
// section plus a strtol/strtod pass over every field of every record ("per_strtod": best
// baseline over mean read, 1 = as fast); n3s_read_values of 10^6 values against fread plus a
// strtof pass over the same fields ("per_strtof", the same ratio); the boundary part of a 100^3
// hexa8 box (60000 faces) against one pass over the elements summing node matches
// ("over_pass": best build over best pass, 1 = as fast).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/elemtables.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "readers/n3sread.h"
#include "support/n3swriter.h"

namespace {

constexpr int kNodes = 1000000;
// The last field starts at offset 73 and is 7 wide, so text fills bytes 0 to 79 and the newline is
// byte 80.
constexpr int kRecord = 81;  // older record with a 7-character partner field, LF

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Writes the file once, on construction. If it cannot be opened, path is still set and the passes
// must cope with a failed fopen themselves.
struct Mesh {
  std::string path;
  Mesh() {
    char tmpl[] = "/tmp/bench_n3s_XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = std::string(d ? d : "/tmp") + "/big.mesh";
    corvexa_test::N3sMesh m;
    // With no heading the node records start at byte 0, which strtod_pass() relies on when it
    // places record r at r * kRecord.
    m.heading.clear();
    m.nodes.resize(kNodes);
    for (int k = 0; k < kNodes; ++k) {
      // The nodes form a 1000 by 1000 grid: k = 1234 gives x = 234, y = 1 and colour 2.
      m.nodes[static_cast<size_t>(k)].x = static_cast<float>(k % 1000);
      m.nodes[static_cast<size_t>(k)].y = static_cast<float>(k / 1000);
      m.nodes[static_cast<size_t>(k)].z = 0.5f;
      m.nodes[static_cast<size_t>(k)].colour = k % 7;
    }
    const std::string bytes = corvexa_test::n3s_mesh(m);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};
const Mesh& mesh() {
  static Mesh m;
  return m;
}

// Returns the seconds for opening, buffer allocation, reading and converting. The call to mesh()
// falls inside the clock, so callers call mesh() once beforehand; otherwise the first pass would
// also time writing the file.
double strtod_pass() {
  const auto t0 = Clock::now();
  FILE* f = fopen(mesh().path.c_str(), "rb");
  std::vector<char> buf(static_cast<size_t>(kNodes) * kRecord + 1);
  const size_t got = f ? fread(buf.data(), 1, buf.size() - 1, f) : 0;
  if (f) fclose(f);
  double sum = 0;
  // Offsets count from 0 at the start of the record. Fields 9 to 11, at 43, 53 and 63, are the
  // coordinates and go through strtod; the other ten are integers.
  static const int starts[] = {1, 7, 9, 11, 13, 15, 17, 19, 39, 43, 53, 63, 73};
  static const int widths[] = {6, 2, 2, 2, 2, 2, 2, 2, 3, 10, 10, 10, 7};
  char field[16];
  // Stops at the last whole record, so a short read drops the partial one and a missing file gives
  // a sum of 0.
  for (size_t r = 0; r + kRecord <= got; r += kRecord) {
    for (int k = 0; k < 13; ++k) {
      // Neighbouring fields can touch, as those at 43 and 53 do, so each is copied out and
      // terminated; converting in place could run on into the next number.
      memcpy(field, &buf[r + static_cast<size_t>(starts[k])], static_cast<size_t>(widths[k]));
      field[widths[k]] = '\0';
      sum += k >= 9 && k <= 11 ? strtod(field, nullptr) : static_cast<double>(strtol(field, nullptr, 10));
    }
  }
  benchmark::DoNotOptimize(sum);
  return since(t0);
}

void BM_NodeSectionStrtod(benchmark::State& state) {
  mesh();
  for (auto _ : state) strtod_pass();
}
BENCHMARK(BM_NodeSectionStrtod)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NodeSectionRead(benchmark::State& state) {
  mesh();
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, strtod_pass());
  // The reader takes its format from globals, so they are set by hand here; the line-end length of
  // 1 matches the LF records of the file.
  N3sver = 0, N3s_eol_len = 1, Comments_within = 0, N3s_p1_data = 0;
  Nump1 = Nump2 = kNodes;
  Num_desc_lines = 0;
  double total = 0;
  for (auto _ : state) {
    // The arrays are reset for each iteration before t0 is taken. The benchmark's own time
    // therefore includes this work, while the per_strtod counter does not.
    for (auto& v : Nodes) v.assign(kNodes + 1, 0.0f);
    Nodcol.assign(kNodes + 1, 0);
    Bc.assign(static_cast<size_t>(kNodes + 1) * N3S_BC_ROW, 0);
    std::vector<int> nper(kNodes + 1, 0);
    int bcact[N3S_BC_ROW][N3S_BC_CODES] = {};
    N3s_mesh_file = fopen(mesh().path.c_str(), "rb");
    const auto t0 = Clock::now();
    const int rc = readn3s_nodes(3, nper.data(), bcact);
    total += since(t0);
    if (N3s_mesh_file) fclose(N3s_mesh_file);
    // Cleared after closing so that the global does not keep a dead stream.
    N3s_mesh_file = nullptr;
    if (rc != 0) state.SkipWithError("node section refused");
  }
  // Best baseline over mean read: a best of 0.3 s and a total of 0.9 s over 3 iterations give 1.0,
  // and a faster reader gives more than 1.
  state.counters["per_strtod"] = best / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NodeSectionRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- values of a section -----------------------------------------------------------------------

constexpr int kValues = 1000000;

struct Values {
  std::string path;
  Values() {
    char tmpl[] = "/tmp/bench_n3sv_XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = std::string(d ? d : "/tmp") + "/values.res";
    std::string text;
    text.reserve(static_cast<size_t>(kValues) * 11);
    char field[16];
    for (int i = 1; i <= kValues; ++i) {
      // Each value in this range fills exactly 10 characters: the first is 1.000E-03 and the last
      // 1.000E+03, both with one leading blank.
      snprintf(field, sizeof field, "%10.3E", 0.001 * i);
      text += field;
      // Eight values to a line. 10^6 divides by 8, so the file has 125000 full lines and 10125000
      // bytes, within the 11 bytes reserved per value.
      if (i % 8 == 0 || i == kValues) text += '\n';
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
};
const Values& values_file() {
  static Values v;
  return v;
}

double strtof_pass() {
  const auto t0 = Clock::now();
  FILE* f = fopen(values_file().path.c_str(), "rb");
  const size_t len = static_cast<size_t>(n3s_value_bytes(kValues, 1));
  std::vector<char> buf(len + 1);
  const size_t got = f ? fread(buf.data(), 1, len, f) : 0;
  if (f) fclose(f);
  float sum = 0;
  char field[11];
  // Values 0 to 7 sit at offsets 0 to 70; after the eighth the newline is skipped too, so value 8
  // starts at 81. The test on `got` ends the pass early on a short file.
  for (size_t at = 0, i = 0; i < static_cast<size_t>(kValues) && at + 10 <= got; ++i) {
    memcpy(field, &buf[at], 10);
    field[10] = '\0';
    sum += strtof(field, nullptr);
    at += 10 + ((i + 1) % 8 == 0 ? 1 : 0);
  }
  benchmark::DoNotOptimize(sum);
  return since(t0);
}

void BM_ValuesStrtof(benchmark::State& state) {
  values_file();
  for (auto _ : state) strtof_pass();
}
BENCHMARK(BM_ValuesStrtof)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ValuesRead(benchmark::State& state) {
  values_file();
  double best = 1e30;
  for (int r = 0; r < 3; ++r) best = std::min(best, strtof_pass());
  N3s_eol_len = 1;
  std::vector<float> out(static_cast<size_t>(kValues) + 1, 0.0f);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    FILE* f = fopen(values_file().path.c_str(), "rb");
    // A file that does not open gives a nonzero code, so it ends in the same skip as a refused
    // section.
    const int rc = f ? n3s_read_values(kValues, out.data(), f) : 3;
    if (f) fclose(f);
    total += since(t0);
    if (rc != 0) state.SkipWithError("values refused");
  }
  benchmark::DoNotOptimize(out.data());
  state.counters["per_strtof"] = best / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ValuesRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- boundary part of a hexa box ---------------------------------------------------------------

constexpr int kCells = 100;

// Fills the reader's globals directly with a box of 100^3 elements and 101^3 nodes, so no file is
// read. match_pass() and n3s_part_builder() both work on this state.
void install_box() {
  const int n = kCells, m = n + 1;
  N3s_elem_type = Hex08;
  Nump1 = Nump2 = m * m * m;
  N3s_nelem = n * n * n;
  // n3s_row_width() takes no argument, so it can depend only on global state; keep this after the
  // element type is set.
  const size_t nn = static_cast<size_t>(Nump2) + 1, w = static_cast<size_t>(n3s_row_width());
  for (auto& v : Nodes) v.assign(nn, 0.0f);
  Nodcol.assign(nn, 0);
  Bc.assign(nn * N3S_BC_ROW, 0);
  // Node numbers start at 1 and i runs fastest: with m = 101, node (1, 2, 3) is (3 * 101 + 2) *
  // 101 + 2 = 30807.
  auto id = [m](int i, int j, int k) { return (k * m + j) * m + i + 1; };
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        const int node = id(i, j, k);
        Nodes[0][node] = static_cast<float>(i), Nodes[1][node] = static_cast<float>(j), Nodes[2][node] = static_cast<float>(k);
        // Colour 3 marks the 60002 nodes on the surface of the box; BM_BoundaryPart selects the
        // same number.
        Nodcol[node] = i == 0 || j == 0 || k == 0 || i == n || j == n || k == n ? 3 : 0;
      }
  Elements.assign((static_cast<size_t>(N3s_nelem) + 1) * w, 0);
  Elemcol.assign(static_cast<size_t>(N3s_nelem) + 1, 1);
  size_t e = 1;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i, ++e) {
        const int row[8] = {id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                            id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        // Rows and corners both count from 1: element e has its corners at e * w + 1 to e * w + 8,
        // and entry 0 of the row stays 0.
        for (int c = 0; c < 8; ++c) Elements[e * w + 1 + static_cast<size_t>(c)] = row[c];
      }
  N3s_mesh_loaded = 1;
  N3s_add_constants = 0;
  for (int& c : Changing_coords) c = 0;
}

// Looks up the colour of all eight corners of each element, 8 million reads, as the cost of merely
// visiting the mesh. Needs install_box() first.
double match_pass() {
  const auto t0 = Clock::now();
  const size_t w = static_cast<size_t>(n3s_row_width());
  long sum = 0;
  for (size_t e = 1; e <= static_cast<size_t>(N3s_nelem); ++e)
    for (size_t c = 1; c <= 8; ++c) sum += Nodcol[static_cast<size_t>(Elements[e * w + c])] == 3;
  benchmark::DoNotOptimize(sum);
  return since(t0);
}

void BM_BoundaryPass(benchmark::State& state) {
  install_box();
  for (auto _ : state) match_pass();
}
BENCHMARK(BM_BoundaryPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BoundaryPart(benchmark::State& state) {
  install_box();
  double best = 1e30, fastest = 1e30;
  for (int r = 0; r < 5; ++r) best = std::min(best, match_pass());
  for (auto _ : state) {
    // Set again before each build, so an iteration does not depend on what the previous one left
    // in these globals.
    N3s_part_num = 1, N3s_part_select = 3, Num_bc_codes = 0;
    const auto t0 = Clock::now();
    const int rc = n3s_part_builder();
    fastest = std::min(fastest, since(t0));
    const int slot = find_part(1);
    // Each side of the box has 100 * 100 outer faces, so the part must hold 60000 quads. The check
    // comes after the clock is read and is not timed.
    if (rc != 0 || slot < 0 || Parts[slot]->ne[Qua04] != 6 * kCells * kCells) state.SkipWithError("wrong part");
    int gone = -1;
    // Removes the part so that the next iteration builds it anew.
    delete_part(1, &gone);
  }
  // best against best: a shared machine's stalls fall on either side alike
  state.counters["over_pass"] = fastest / best;
}
BENCHMARK(BM_BoundaryPart)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
