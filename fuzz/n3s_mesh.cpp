// Mesh-plus-results files: a generated results file and mesh file (record version, line ends,
// element type and reading mode chosen by the first byte), every three further input bytes
// overwriting one byte of either, a final byte cutting the mesh short, are measured and parsed.
// Whatever the parsers accept must index only within the arrays.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzzbytes.h"
#include "model/elemtables.h"
#include "readers/n3sread.h"
#include "support/n3swriter.h"

namespace {

// One element type as both files state it: ntyp goes into the results file, type into the mesh
// file, and nodes, v3 and dim must describe the same element in each.
struct Variant {
  const char* type;
  int ntyp, nodes;
  bool v3;
  int dim;
};
constexpr Variant VARIANTS[] = {{"tri3", 13, 3, true, 2},   {"tet10", 18, 10, true, 3}, {"hexa20", 12, 20, false, 3},
                                {"hexa8", 11, 8, false, 3}, {"tri6", 14, 6, false, 2},  {"quad8", 9, 8, false, 2}};

std::string make_results(const Variant& v, bool crlf) {
  corvexa_test::N3sResults r;
  r.version3 = v.v3, r.crlf = crlf, r.ntyp = v.ntyp, r.dim = v.dim;
  r.nump2 = v.nodes;
  // Halved for tet10 (5), hexa20 (10) and tri6 (3); the other types give all their nodes.
  r.nump1 = v.nodes > 8 || v.ntyp == 14 ? v.nodes / 2 : v.nodes;
  r.nelem = 1;
  r.nscal = 2;
  corvexa_test::N3sSection a;
  a.kind = 4, a.loc = 1;
  corvexa_test::N3sSection b;
  b.kind = 23, b.loc = 2;
  r.sections = {a, b};
  r.times = {0.0f, 1.0f};
  return corvexa_test::n3s_results(r);
}

std::string make_mesh(const Variant& v, bool crlf) {
  corvexa_test::N3sMesh m;
  m.version3 = v.v3, m.crlf = crlf, m.type = v.type;
  m.before_elements = "C elements";
  for (int i = 1; i <= v.nodes; ++i) {
    corvexa_test::N3sNode n;
    n.x = static_cast<float>(i), n.colour = i % 3, n.vertex = i % 2 == 1;
    n.codes[4] = i % 6;
    m.nodes.push_back(n);
  }
  corvexa_test::N3sElement e;
  for (int i = 1; i <= v.nodes; ++i) e.nodes.push_back(i);
  m.elements.push_back(e);
  return corvexa_test::n3s_mesh(m);
}

// The tmpfile disappears when the caller closes it; the rewind lets the parser start at the first
// byte.
FILE* file_of(const std::string& s) {
  FILE* f = tmpfile();
  if (!f) return nullptr;
  fwrite(s.data(), 1, s.size(), f);
  rewind(f);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  const uint8_t pick = in.u8();
  // Example: pick 26 gives 26 % 6 = 2, hexa20; bits 3 and 4 are set, so lines end in CR LF and
  // Comments_within is 1.
  const Variant& v = VARIANTS[pick % (sizeof VARIANTS / sizeof VARIANTS[0])];
  const bool crlf = (pick >> 3) & 1;
  Comments_within = (pick >> 4) & 1;
  std::string results = make_results(v, crlf);
  std::string mesh = make_mesh(v, crlf);
  while (in.n >= 3) {
    const uint8_t where = in.u8();
    // The low bit of where also picks the file: bytes 3 and 10 give offset 73 in the mesh. The
    // largest offset is 255 * 7 + 255 = 2040, wrapped to the file's size.
    const size_t at = static_cast<size_t>(in.u8()) * 7 + where;
    const uint8_t value = in.u8();
    std::string& target = (where & 1) ? mesh : results;
    if (!target.empty()) target[at % target.size()] = static_cast<char>(value);
  }
  // The new length is 0 to size - 1, so the mesh may end up empty; two leftover bytes change
  // nothing.
  if (in.n == 1 && !mesh.empty()) mesh.resize(in.u8() % mesh.size());
  FILE* r = file_of(results);
  N3s_mesh_file = file_of(mesh);
  if (r && N3s_mesh_file) {
    // These globals outlive a run, so each input sets them again to match the files just
    // generated.
    N3sver = v.v3;
    N3s_eol_len = crlf ? 2 : 1;
    for (int k = 1; k <= N3S_KINDS; ++k) N3s_var_pos[k] = 0;
    N3s_p1_data = 0;
    int dim = 0;
    if (n3s_read_header(r, &dim)) n3s_parse_mesh(dim);
  }
  if (r) fclose(r);
  if (N3s_mesh_file) fclose(N3s_mesh_file);
  // Cleared so that no later run sees the closed file.
  N3s_mesh_file = nullptr;
  return 0;
}
