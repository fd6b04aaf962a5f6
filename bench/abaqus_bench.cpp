// ABAQUS record layer: reading and decoding every record of a 50 MB results file, per form, against
// a plain fread of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "abaqusbrick.h"
#include "readers/abaqusread.h"
#include "server/flags.h"

namespace {

constexpr size_t TARGET_BYTES = 50u << 20;

// Appends one integer field and one real field in the ASCII layout.
void ascii_int(std::string& s, int v) {
  std::string d = std::to_string(v);
  char w[3];
  snprintf(w, sizeof w, "%2d", static_cast<int>(d.size()));
  s += "I";
  s += w;
  s += d;
}
void ascii_real(std::string& s, double v) {
  char b[40];
  snprintf(b, sizeof b, "%22.15E", v);
  std::string r(b);
  r[r.find('E')] = 'D';
  s += "D" + r;
}
void word_int(std::string& s, int v) {
  unsigned char b[8] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0, 0, 0, 0};
  s.append(reinterpret_cast<char*>(b), 8);
}
void word_real(std::string& s, double v) {
  unsigned char b[8];
  uint64_t u;
  memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(u >> (56 - 8 * k));
  s.append(reinterpret_cast<char*>(b), 8);
}

// Node records (id and three coordinates) up to the target size.
std::string make_file(int form) {
  std::string out;
  if (form == ABAQUS_ASCII) {
    int col = 0;
    for (int id = 1; out.size() < TARGET_BYTES; ++id) {
      std::string r = "*";
      ascii_int(r, 6);
      ascii_int(r, 1901);
      ascii_int(r, id);
      for (int c = 0; c < 3; ++c) ascii_real(r, id * 0.5 + c);
      for (char ch : r) {
        if (col == 80) {
          out += '\n';
          col = 0;
        }
        out += ch;
        ++col;
      }
    }
    out += '\n';
    return out;
  }
  std::string stream;
  for (int id = 1; stream.size() < TARGET_BYTES; ++id) {
    word_int(stream, 6);
    word_int(stream, 1901);
    word_int(stream, id);
    for (int c = 0; c < 3; ++c) word_real(stream, id * 0.5 + c);
  }
  stream.resize((stream.size() / 4096) * 4096);
  out += abaqus_brick::framed_blocks(stream);
  return out;
}

const std::string& file_of(int form) {
  static std::string names[3];
  std::string& name = names[form];
  if (name.empty()) {
    name = "/tmp/corvexa_abaqus_bench_" + std::to_string(form) + ".fil";
    std::string bytes = make_file(form);
    // Written beside it and renamed over it: another bench process may be reading the file.
    const std::string temp = name + "." + std::to_string(getpid());
    FILE* f = fopen(temp.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    rename(temp.c_str(), name.c_str());
  }
  return name;
}

void BM_PlainFread(benchmark::State& state) {
  const std::string& name = file_of(static_cast<int>(state.range(0)));
  std::vector<char> buf(1 << 16);
  size_t total = 0;
  for (auto _ : state) {
    FILE* f = fopen(name.c_str(), "rb");
    size_t n;
    total = 0;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    fclose(f);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PlainFread)->Arg(ABAQUS_ASCII)->Arg(ABAQUS_BINARY)->Unit(benchmark::kMillisecond);

// Every record of the file read and decoded, as a reader's pass does; the record count.
int64_t read_all_records(const std::string& name) {
  static int32_t ints[ABAQUS_MAX_WORDS];
  static double reals[ABAQUS_MAX_WORDS];
  static char texts[ABAQUS_MAX_WORDS][ABAQUS_TEXT_LEN];
  open_abaqus_file(name.c_str());
  int key, ni, nr, nt, rc;
  int64_t pos, records = 0;
  while ((rc = next_abaqus_record(&key, &pos)) == 1 || (rc == ABAQUS_EOF && key >= 0)) {
    get_abaqus_record_data(&ni, &nr, &nt, ints, reals, texts);
    ++records;
    if (rc != 1) break;
  }
  close_abaqus_file();
  benchmark::DoNotOptimize(reals[0]);
  return records;
}

void BM_ReadDecode(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::string& name = file_of(form);
  SwapBytes = 1;
  int64_t records = 0;
  for (auto _ : state) {
    records = read_all_records(name);
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TARGET_BYTES));
}
BENCHMARK(BM_ReadDecode)->Arg(ABAQUS_ASCII)->Arg(ABAQUS_BINARY)->Unit(benchmark::kMillisecond);

// The plain read and the record read of the same file in the same iteration, so that both see the
// same machine: the medians of each and of their ratio (read time / record time).
void BM_ReadDecodePair(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::string& name = file_of(form);
  SwapBytes = 1;
  std::vector<char> buf(1 << 16);
  abaqus_brick::time_pair(
      state,
      [&] {
        FILE* f = fopen(name.c_str(), "rb");
        size_t n, total = 0;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
        fclose(f);
        benchmark::DoNotOptimize(total);
      },
      [&] { benchmark::DoNotOptimize(read_all_records(name)); });
}
BENCHMARK(BM_ReadDecodePair)->Arg(ABAQUS_ASCII)->Arg(ABAQUS_BINARY)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(15);

}  // namespace
