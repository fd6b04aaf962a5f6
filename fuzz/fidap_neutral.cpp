// Neutral-file reader over generated files: the first bytes pick the shape of the file (nodes,
// element groups, steps, blocks, line ends), every further three bytes overwrite one byte of it
// (two position bytes, the value), a final odd byte cuts it short. The geometry read, the results
// scan, the value reads at every step, the node values and the coordinate update must stay in
// bounds whatever the file says.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzbytes.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fidapread.h"
#include "reading/filename.h"
#include "results/varlists.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/fidapwriter.h"

namespace {

const std::string& work_dir() {
  // Made once per process; each input then writes its m.fdneut over the previous one.
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_fidap_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

std::vector<double> values(size_t n, double base) {
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) v.push_back(base + 0.5 * double(i));
  return v;
}

// Takes two bytes from the caller's reader, so the overwrites go on from the third. With no input
// both are 0: a one by one grid, dim and vector_comps 3, no added groups and no steps.
corvexa_test::FidapFile build(FuzzBytes& in) {
  const uint8_t a = in.u8(), b = in.u8();
  corvexa_test::FidapFile f = corvexa_test::fidap_quad_grid(1 + a % 3, 1 + (a >> 2) % 2, "e");
  f.dim = (a & 16) ? 2 : 3;
  f.vector_comps = (a & 32) ? 2 : 3;
  f.moving_mesh = (a >> 6) & 1;
  f.crlf = (b & 1) != 0;
  const size_t n = f.nodes.size();
  if (b & 2) {
    corvexa_test::FidapGroup g;
    g.entity = (b & 4) ? "e" : "f";
    g.geometry = 2;
    g.nodes = 3;
    g.elements = {{1, 2, 3}};
    f.groups.push_back(g);
  }
  if (b & 8) {
    corvexa_test::FidapGroup g;
    g.entity = "brick";
    g.geometry = 3;
    g.nodes = 27;
    std::vector<int> conn;
    // Node numbers wrap at n, so they stay within 1 to n although 27 are needed: with four nodes
    // the row runs 1, 2, 3, 4, 1, 2 and so on.
    for (int k = 0; k < 27; ++k) conn.push_back(1 + k % static_cast<int>(n));
    g.elements = {conn};
    f.groups.push_back(g);
  }
  const int steps = (b >> 4) % 4;
  for (int s = 0; s < steps; ++s) {
    corvexa_test::FidapStep st;
    st.time = s;
    auto add = [&](const char* title, size_t count) {
      corvexa_test::FidapBlock k;
      k.title = title;
      k.values = values(count, s);
      st.blocks.push_back(k);
    };
    add("PRESSURE", n);
    add("VELOCITY", n * static_cast<size_t>(f.vector_comps));
    // Without bit 64 just step 0 has this block, so the blocks after it sit one place earlier in
    // later steps. With b = 112 there are three steps and each has it.
    if (s == 0 || (b & 64)) add("DISPLACEMENT", n * static_cast<size_t>(f.vector_comps));
    add("SCALAR heat", n);
    corvexa_test::FidapBlock coo;
    coo.title = "COORDINATES X";
    coo.values = values(n * static_cast<size_t>(f.dim), s);
    coo.sub_titles = {"COORDINATES Y"};
    if (f.dim == 3) coo.sub_titles.push_back("COORDINATES Z");
    st.blocks.push_back(coo);
    if (b & 128) {
      corvexa_test::FidapBlock con;
      con.title = "CONVERGENCE";
      // con_count is 0, 1 or 2 by step while con_lines has two entries each time, so the two
      // numbers agree only at step 2.
      con.con_count = s % 3;
      con.con_lines = {"NIT 1", "1 0.1E+00"};
      st.blocks.push_back(con);
    }
    f.steps.push_back(st);
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBytes in{data, size};
  corvexa_test::FidapFile f = build(in);
  std::string bytes = corvexa_test::fidap_file(f);
  while (in.n >= 3 && !bytes.empty()) {
    const size_t at = (static_cast<size_t>(in.u8()) << 8 | in.u8()) % bytes.size();
    bytes[at] = static_cast<char>(in.u8());
  }
  // At least one byte goes and the file may end up empty: with 100 bytes and a cut byte of 130,
  // 100 - 1 - 30 leaves 69. Two leftover bytes cut nothing.
  if (in.n == 1 && !bytes.empty()) bytes.resize(bytes.size() - 1 - in.u8() % bytes.size());
  const std::string path = work_dir() + "/m.fdneut";
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return 0;
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
  char dir[FILENAME_BUF];
  snprintf(dir, sizeof dir, "%s", work_dir().c_str());
  which_path(dir, 1);
  Cx_err = 0;
  vars_free();
  free_tsets(1);
  alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
  // An input that fails the read below returns without reaching the later null_fidap, so the call
  // is also made before each read.
  null_fidap(1);
  if (read_fidap7("m.fdneut", 1) != 0) return 0;
  std::vector<float> vals(3 * (static_cast<size_t>(Number_unodes) + 1) + 3);
  const TSET* ts = get_tset_ptr(0, 0);
  const int nsteps = ts ? ts->n_steps : 1;
  // Blocks start at -1 and steps run to nsteps, one beyond the last step nsteps - 1, so
  // out-of-range requests are among the calls.
  for (int b = -1; b <= FIDAP_MAX_BLOCKS; ++b)
    for (int s = 0; s <= nsteps; ++s)
      for (float frac : {0.0f, 0.5f}) {
        readfidap_scal(b, vals.data(), s, frac);
        readfidap_vect(b, vals.data(), s, frac);
      }
  int was = 0;
  FILE* h = open_fidap_file(&was);
  // Nodes 0 and Fidap_num_nodes + 1 lie just outside the numbers 1 to Fidap_num_nodes, so both
  // edges are asked for.
  for (int v = 0; v < Vsum.alloc; ++v)
    for (int node = 0; node <= Fidap_num_nodes + 1; ++node) get_fidap_node_value(node, v, 0, 0, 0, nsteps - 1, h);
  null_fidap(1);
  for (int c = 0; c < MAXPART; ++c) Actpart[c] = 1;
  update_fidap_coords(nsteps - 1, 0.0f);
  Cx_err = 0;
  return 0;
}
