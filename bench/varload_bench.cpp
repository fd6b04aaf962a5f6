// Cost of loading a variable into the parts against the cost of merely reading its bytes.
//
// Figures: 10^7 per-node values of a C-binary variable file loaded into one part through
// act_fvar (open, index, read, copy through the part's node map), with "fread_over_load", the
// time of one fread of the same file over the load time; and one ASCII value section of 10^6
// fields read by the section reader, with "from_chars_over_read", a plain std::from_chars loop
// over the same text over the read time. Ratios near 1 mean the layer adds little to the reading.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filevarmodel.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

constexpr int kBinaryValues = 10000000;
constexpr int kAsciiValues = 1000000;
constexpr int kPartClient = 1;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Fixture {
  std::string dir;
  std::string binary_path;
  std::string ascii_text;
  int var = -1;
  bool ok = false;

  Fixture() {
    char tmpl[] = "/tmp/varload-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    binary_path = dir + "/p.var";
    // description record, then one big-endian record of every node's value
    std::string bytes(TEXT_RECORD_LEN, '\0');
    memcpy(bytes.data(), "benchmark pressure", 18);
    bytes.reserve(bytes.size() + static_cast<size_t>(kBinaryValues) * 4);
    for (int i = 0; i < kBinaryValues; ++i) {
      float v = 0.001f * static_cast<float>(i);
      uint32_t u;
      memcpy(&u, &v, 4);
      char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
      bytes.append(b, 4);
    }
    FILE* f = fopen(binary_path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return;
    fclose(f);
    char field[32];
    for (int i = 0; i < kAsciiValues; ++i) {
      snprintf(field, sizeof field, "%12.5e", 0.37f * static_cast<float>(i) - 1000.0f);
      ascii_text += field;
      if ((i + 1) % 6 == 0 || i + 1 == kAsciiValues) ascii_text += '\n';
    }
    ok = setup_model();
  }

  // One part of every node, a node map onto the file's nodes, one time set of one step.
  bool setup_model() {
    var = setup_file_var_model(dir, kBinaryValues, 1, "p.var");
    return var >= 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One fread of the whole variable file.
double fread_file(const std::string& path, std::vector<char>* buf) {
  auto t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  size_t got = fread(buf->data(), 1, buf->size(), f);
  fclose(f);
  benchmark::DoNotOptimize(got);
  return seconds_since(t0);
}

void BM_CBinaryNodeValuesIntoAPart(benchmark::State& state) {
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("fixture");
    return;
  }
  std::vector<char> buf(TEXT_RECORD_LEN + static_cast<size_t>(kBinaryValues) * 4);
  double read_s = 0, load_s = 0;
  // one load beforehand: the grow-only buffers and the part's storage are made once per run
  act_fvar(fx.var, FVAR_ALL_PARTS);
  for (auto _ : state) {
    read_s += fread_file(fx.binary_path, &buf);
    // a new step for the part and the file record: everything is read and indexed again
    Vars[fx.var]->active = 0;
    if (Parts[0]->va && Parts[0]->va[fx.var]) Parts[0]->va[fx.var]->step = -1.0f;
    if (FVIN* info = Vars[fx.var]->modl.r; info->vf_begoff) info->vf_begoff[0] = 0;
    auto t0 = Clock::now();
    int rc = act_fvar(fx.var, FVAR_ALL_PARTS);
    load_s += seconds_since(t0);
    if (rc != 0) state.SkipWithError("load failed");
  }
  state.counters["fread_over_load"] = load_s > 0 ? read_s / load_s : 0;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_CBinaryNodeValuesIntoAPart)->Unit(benchmark::kMillisecond);

void BM_AsciiSectionRead(benchmark::State& state) {
  Fixture& fx = fixture();
  std::string text = fx.ascii_text;
  std::vector<float> out(kAsciiValues + 1);
  double plain_s = 0, read_s = 0;
  All_Local = 0;
  for (auto _ : state) {
    // the plain loop: every 12-character field of the same text, lines of six
    auto t0 = Clock::now();
    const char* p = text.data();
    for (int i = 0; i < kAsciiValues; ++i) {
      const char* f = p + static_cast<size_t>(i / 6) * 73 + static_cast<size_t>(i % 6) * 12;
      const char* e = f + 12;
      while (f < e && *f == ' ') ++f;
      std::from_chars(f, e, out[static_cast<size_t>(i) + 1]);
    }
    benchmark::DoNotOptimize(out.data());
    plain_s += seconds_since(t0);
    FILE* mf = fmemopen(text.data(), text.size(), "rb");
    t0 = Clock::now();
    int rc = readcorvexa_fvar_sect_data(mf, STORAGE_ASCII, 0, 0, -1, 1, kAsciiValues, out.data());
    read_s += seconds_since(t0);
    fclose(mf);
    if (rc != 0) state.SkipWithError("read failed");
  }
  state.counters["from_chars_over_read"] = read_s > 0 ? plain_s / read_s : 0;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AsciiSectionRead)->Unit(benchmark::kMillisecond);

}  // namespace
