// Mesh-plus-results state on mutated files: a small hexa8 mesh with a prism row is saved as the
// archive section and parked in the part-building file; the input mutates a copy of one of them
// (first byte), three bytes overwriting one byte each, a last byte cutting it short. The
// section is restored or the file read back, and whatever is accepted builds parts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzbytes.h"
#include "memfile.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "readers/n3sread.h"
#include "reading/front.h"

namespace {

void make_mesh() {
  N3s_elem_type = Hex08;
  Nump1 = Nump2 = 10;
  N3s_nelem = 2;
  N3s_nscal = 1, N3s_nvect = 0;
  Num_res_desc_lines = 2;
  const size_t n = 11, w = static_cast<size_t>(n3s_row_width());
  for (int k = 0; k < 3; ++k) Nodes[k].assign(n, static_cast<float>(k));
  Nodcol.assign(n, 3);
  Bc.assign(n * N3S_BC_ROW, 1);
  Elements.assign(3 * w, 0);
  Elemcol.assign(3, 1);
  for (int i = 1; i <= 8; ++i) Elements[w + static_cast<size_t>(i)] = i;
  const int prism[6] = {5, 6, 7, 8, 9, 10};
  for (int i = 0; i < 6; ++i) Elements[2 * w + 1 + static_cast<size_t>(i)] = prism[i];
  N3s_var_list[0] = 4;
  N3s_var_pos[4] = 1;
  N3svarn[1][0] = 4;
  N3s_mesh_loaded = 1;
  N3s_mesh_parked = 0;
  N3s_add_constants = 0;
  Bc_codes = {1};
  Num_bc_codes = 1;
}

std::string file_bytes(FILE* f) {
  std::string out;
  rewind(f);
  char buf[4096];
  size_t got = 0;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
  return out;
}

void build_parts() {
  for (int select : {-1, 3, 4}) {
    while (Numparts > 0) {
      int slot = -1;
      delete_part(Parts[Numparts - 1]->gui_part_num, &slot);
    }
    reset_part_cross();
    N3s_part_num = 1;
    N3s_part_select = select;
    if (select != 4) Num_bc_codes = 0;
    n3s_part_builder();
  }
}

// The temporary files this process made are removed when it ends.
struct Cleanup {
  ~Cleanup() {
    if (Part_build_name) unlink(Part_build_name);
    if (Other_name) unlink(Other_name);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string section, parked;
  static Cleanup cleanup;
  if (section.empty()) {
    setenv("TMPDIR", "/tmp", 1);
    Data_format = 3;
    make_mesh();
    FILE* f = tmpfile();
    n3sread_bkup(f, 0);
    section = file_bytes(f);
    fclose(f);
    putn3stmp(Nump2 + 1, N3s_nelem + 1, n3s_row_width());
    FILE* p = Part_build_name ? fopen(Part_build_name, "rb") : nullptr;
    if (p) {
      parked = file_bytes(p);
      fclose(p);
    }
  }
  FuzzBytes in{data, size};
  const bool archive = in.u8() & 1;
  std::string bytes = archive ? section : parked;
  if (bytes.empty()) return 0;
  while (in.n >= 3) {
    const size_t at = static_cast<size_t>(in.u8()) * 256 + in.u8();
    bytes[at % bytes.size()] = static_cast<char>(in.u8());
  }
  if (in.n == 1) bytes.resize(in.u8() % bytes.size());
  Data_format = 3;
  make_mesh();
  if (archive) {
    FILE* f = fuzz_memfile("n3s", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!f) return 0;
    const int rc = n3sread_bkup(f, 2);
    fclose(f);
    if (rc == 1) build_parts();
  } else if (Part_build_name) {
    FILE* f = fopen(Part_build_name, "wb");
    if (!f) return 0;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    n3s_release_mesh();
    if (getn3stmp() == 0) build_parts();
  }
  return 0;
}
