// Mesh-plus-results values: a generated results file (P1 and all-node scalars, a vector group,
// moving coordinates over two steps) is mutated, three input bytes overwriting one byte each,
// then measured, scanned and read by every value hook (whole sections blended, single node
// values, coordinate updates). Whatever is accepted must index only within the arrays.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzbytes.h"
#include "model/vars.h"
#include "readers/n3sread.h"
#include "reading/filename.h"
#include "support/n3swriter.h"

namespace {

std::string make_results() {
  corvexa_test::N3sResults r;
  r.ntyp = 14, r.dim = 2, r.nump1 = 3, r.nump2 = 6, r.nelem = 1, r.nscal = 3, r.nvect = 2;
  r.times = {0.0f, 1.0f};
  auto sec = [](int kind, const char* name, const char* word, int group, int loc, float base) {
    corvexa_test::N3sSection s;
    s.kind = kind, s.name = name, s.word = word, s.group = group, s.loc = loc;
    const int n = loc == 1 ? 3 : loc == 0 ? 1 : 6;
    for (int step = 0; step < 2; ++step) {
      s.steps.emplace_back();
      for (int i = 1; i <= n; ++i) s.steps.back().push_back(base + static_cast<float>(i + step));
    }
    return s;
  };
  r.sections = {sec(1, "T", "SCALAIRE", 0, 1, 1.0f), sec(4, "P", "SCALAIRE", 0, 2, 2.0f),
                sec(5, "U", "VECTEUR", 1, 2, 3.0f),  sec(6, "Uy", "VECTEUR", 1, 1, 4.0f),
                sec(7, "E", "SCALAIRE", 0, 0, 5.0f), sec(23, "X", "SCALAIRE", 0, 2, 6.0f)};
  return corvexa_test::n3s_results(r);
}

std::string make_mesh() {
  corvexa_test::N3sMesh m;
  m.type = "tri6";
  for (int i = 1; i <= 6; ++i) {
    corvexa_test::N3sNode n;
    n.x = static_cast<float>(i);
    n.vertex = i % 2 == 1;
    m.nodes.push_back(n);
  }
  m.elements.push_back({0, {1, 2, 3, 4, 5, 6}});
  return corvexa_test::n3s_mesh(m);
}

std::string write_temp(const std::string& text, const char* tag) {
  char path[] = "/tmp/n3sfuzzXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  (void)!write(fd, text.data(), text.size());
  close(fd);
  (void)tag;
  return path;
}

// The files this process leaves are removed when it ends.
struct Cleanup {
  std::string mesh;
  ~Cleanup() {
    if (!mesh.empty()) unlink(mesh.c_str());
    if (Other_name) unlink(Other_name);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = make_results();
  static const std::string mesh_path = write_temp(make_mesh(), "mesh");
  static Cleanup cleanup{mesh_path};
  FuzzBytes in{data, size};
  std::string results = base;
  while (in.n >= 3) {
    const size_t at = static_cast<size_t>(in.u8()) * 256 + in.u8();
    results[at % results.size()] = static_cast<char>(in.u8());
  }
  const std::string path = write_temp(results, "results");
  if (path.empty() || mesh_path.empty()) return 0;
  Data_path[0] = '\0';
  FILE* r = fopen(path.c_str(), "rb");
  N3sver = 0, N3s_eol_len = 1, N3s_p1_data = 0, Comments_within = 0;
  for (int k = 1; k <= N3S_KINDS; ++k) N3s_var_pos[k] = 0;
  int dim = 0;
  bool ok = r && n3s_read_header(r, &dim);
  if (r) fclose(r);
  if (ok) {
    N3s_mesh_file = fopen(mesh_path.c_str(), "rb");
    ok = N3s_mesh_file && n3s_parse_mesh(dim) == 0;
    if (N3s_mesh_file) fclose(N3s_mesh_file);
    N3s_mesh_file = nullptr;
  }
  if (ok) {
    // the P1 map as the geometry hook leaves it: in its file, read back by the first value
    if (N3s_p1_data) n3s_park_p1();
    P1.clear();
    N3s_p1_loaded = 0;
    snprintf(N3s_resu_name, sizeof N3s_resu_name, "%s", path.c_str());
    vars_free_all();
    readn3s_resu("");
    std::vector<float> values(3 * (static_cast<size_t>(Nump2) + 1), 0.0f);
    for (int slot = -3; slot <= 4; ++slot) {
      readn3s_scal(slot, values.data(), 0, 0.5f);
      readn3s_vect(slot, values.data(), 0, 0.5f);
    }
    int was = 0;
    if (open_n3s_resufile(&was)) {
      for (int slot = 1; slot <= 4; ++slot)
        for (int node = 0; node <= Nump2 + 1; node += 3) get_n3s_node_value(node, slot, 0, 0, 0, 1, nullptr);
      float k = 0.0f;
      nvc_n3s_constant(5, 1, &k);
    }
    null_n3sr(1);
    update_n3s_coords(1, 0.25f);
    vars_free_all();
  }
  unlink(path.c_str());
  return 0;
}
