// Values of neutral files over time: scalar and vector blocks at a step and blended, the block
// arithmetic of first and later steps, coordinate updates of the parts, single node values and
// the archive section; then loading, time change and the moving mesh through the real server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fidapread.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "results/varlists.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/fidapwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/archivefile.h"
#include "support/readerkit.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

// The generator: value of node i (from 1), component c, at step s.
double gen(int s, int i, int c = 0) { return 100.0 * s + i + 0.25 * c + 0.5; }

// Node 1 goes to index 0, so the vector has the order of a block in the file. For step 1 it begins
// 101.5, 102.5.
std::vector<double> scalar_values(int s, int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(gen(s, i));
  return v;
}
// Node by node (c components), or component by component.
std::vector<double> vector_values(int s, int n, int c, bool by_component) {
  // Both layouts hold the same numbers in a different order. For step 0, two nodes and two
  // components, node by node gives 1.5, 1.75, 2.5, 2.75, and component by component gives 1.5,
  // 2.5, 1.75, 2.75.
  std::vector<double> v;
  if (by_component) {
    for (int k = 0; k < c; ++k)
      for (int i = 1; i <= n; ++i) v.push_back(gen(s, i, k));
  } else {
    for (int i = 1; i <= n; ++i)
      for (int k = 0; k < c; ++k) v.push_back(gen(s, i, k));
  }
  return v;
}
FidapBlock blk(const std::string& title, std::vector<double> values) {
  FidapBlock b;
  b.title = title;
  b.values = std::move(values);
  return b;
}
// Coordinates of step s: the grid moved by s along x and 2 s along y.
FidapBlock coords(const FidapFile& f, int s, int dim) {
  // Writes all x values, then all y values, then z if dim is 3. At step 1 a node at (1, 0) is
  // stored as x 2 and y 2; z is not moved, so a swapped direction shows.
  FidapBlock b;
  b.title = "COORDINATES X";
  for (int d = 0; d < dim; ++d)
    for (const FidapNode& n : f.nodes) b.values.push_back(d == 0 ? n.x + s : d == 1 ? n.y + 2 * s : n.z);
  b.sub_titles = {"COORDINATES Y"};
  if (dim == 3) b.sub_titles.push_back("COORDINATES Z");
  return b;
}

// nx x 1 quads; steps 0..nsteps-1 with pressure, velocity (node by node), displacement
// (component by component), coordinates; the first step also holds a temperature block that
// the later steps lack, which makes the first step longer.
FidapFile dataset(int nx, int nsteps, int comps = 3, int dim = 3) {
  // The grid has 2 * (nx + 1) nodes, so nx of 2 gives 6 and nx of 4999 gives 10000.
  FidapFile f = fidap_quad_grid(nx, 1);
  f.vector_comps = comps;
  f.dim = dim;
  const int n = static_cast<int>(f.nodes.size());
  for (int s = 0; s < nsteps; ++s) {
    FidapStep st;
    st.time = s;
    // Temperature uses generator step 7, which no dataset here reaches, so its values start at
    // 701.5 and cannot pass for those of a real step in the small grids. Standing first, it also
    // moves the other blocks of step 0 to offsets they do not have later.
    if (s == 0) st.blocks.push_back(blk("TEMPERATURE", scalar_values(7, n)));
    st.blocks.push_back(blk("PRESSURE", scalar_values(s, n)));
    // Velocity and displacement carry the same numbers and differ in layout only, which lets a
    // test compare the two read paths directly.
    st.blocks.push_back(blk("VELOCITY", vector_values(s, n, comps, false)));
    st.blocks.push_back(blk("DISPLACEMENT", vector_values(s, n, comps, true)));
    st.blocks.push_back(coords(f, s, dim));
    f.steps.push_back(st);
  }
  return f;
}

// Reads in the test process and then calls the value functions on the globals the reader filled.
// Block numbers, node count and file handle are shared state, so read() has to come before the
// helpers below it.
class FidapValues : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("fidapvalues");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_part_store();
    reset_time_state();
    vars_free_all();
    null_fidap(1);
  }
  void TearDown() override {
    // Drops the shared handle. open_fidap_file returns a handle that is already open, so one left
    // here would make the next test read this test's file.
    null_fidap(1);
    free_q_files();
    reset_part_store();
    vars_free_all();
    // The archive test sets this to 2; zero is put back so that later tests do not run with the
    // format still chosen.
    Data_format = 0;
  }
  // Returns void because the ASSERT macros need it; a failure ends this helper but not the test
  // that called it. The node count is taken over from the reader so that later buffers fit the
  // file just read.
  void read(const FidapFile& f) {
    write_file(dir_ + "/v.fdneut", fidap_file(f));
    testing::internal::CaptureStdout();
    ASSERT_EQ(read_fidap7("v.fdneut", 1), 0);
    out_ = testing::internal::GetCapturedStdout();
    n_ = Fidap_num_nodes;
  }
  // Gives the index of the first present block of the kind. If there is none, the -1 goes on to
  // the value readers, and readfidap_scal answers it with 3, so a missing block shows as a failed
  // read.
  int block_of(int kind) {
    for (int b = 0; b < FIDAP_MAX_BLOCKS; ++b)
      if (Fidap_blocks[b].present && Fidap_blocks[b].kind == kind) return b;
    return -1;
  }
  // Gives a slot in Vars, which is what get_fidap_node_value takes; the block readers take a block
  // index from block_of instead. The two numbers are not interchangeable.
  int var_named(const char* name) {
    for (int v = 0; v < Vsum.alloc; ++v)
      if (Vars && Vars[v] && Vars[v]->used && std::string(Vars[v]->name) == name) return v;
    return -1;
  }
  // Node i is stored at index i, so the buffer has one entry more than there are nodes and entry 0
  // stays unused. Without rc the read must succeed; with rc the code goes to the caller, who may
  // expect a failure.
  std::vector<float> scal(int kind, int step, float frac, int* rc = nullptr) {
    std::vector<float> v(static_cast<size_t>(n_) + 1, 0.0f);
    testing::internal::CaptureStdout();
    int r = readfidap_scal(block_of(kind), v.data(), step, frac);
    out_ = testing::internal::GetCapturedStdout();
    if (rc) *rc = r;
    else EXPECT_EQ(r, 0);
    return v;
  }
  // Node i has its components at 3 * i, 3 * i + 1 and 3 * i + 2 even if the file holds two
  // components, so the buffer is sized for three in either case.
  std::vector<float> vect(int kind, int step, float frac) {
    std::vector<float> v(3 * (static_cast<size_t>(n_) + 1), 0.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readfidap_vect(block_of(kind), v.data(), step, frac), 0);
    testing::internal::GetCapturedStderr();
    return v;
  }
  std::string dir_, out_;
  int n_ = 0;
};

TEST_F(FidapValues, ScalarBlocksAtAStep) {
  for (int nx : {2, 4999}) {  // 6 nodes: one full line and one of one field; 10^4 nodes
    SCOPED_TRACE(nx);
    read(dataset(nx, 2));
    for (int s : {0, 1}) {
      // Step 1 matters as much as step 0 here: the first step is longer by its temperature block,
      // so reading step 1 goes through the second set of offsets.
      std::vector<float> v = scal(FK_PRESSURE, s, 0.0f);
      for (int i = 1; i <= n_; ++i) ASSERT_FLOAT_EQ(v[static_cast<size_t>(i)], static_cast<float>(gen(s, i))) << i;
    }
  }
  // 7 nodes: one full line and one of two
  FidapFile f;
  // Built by hand because a one-row quad grid has an even number of nodes. Six line elements join
  // the seven nodes in a chain.
  for (int i = 1; i <= 7; ++i) f.nodes.push_back({i, double(i), 0, 0});
  FidapGroup g;
  g.entity = "line";
  g.geometry = 0;
  g.nodes = 2;
  for (int i = 1; i < 7; ++i) g.elements.push_back({i, i + 1});
  f.groups.push_back(g);
  FidapBlock plain = blk("SCALAR plain", scalar_values(0, 7));
  plain.plain = true;
  f.steps = {FidapStep{0.0, {blk("PRESSURE", scalar_values(0, 7)), plain}}};
  // Two-byte line ends make each line longer by one, so positions worked out from a value count
  // have to allow for the length of the line end.
  f.crlf = true;
  read(f);
  std::vector<float> v = scal(FK_PRESSURE, 0, 0.0f);
  for (int i = 1; i <= 7; ++i) EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)], static_cast<float>(gen(0, i)));
  v = scal(FK_SCALAR, 0, 0.0f);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], 0.0f) << "no exponent: 0";
}

TEST_F(FidapValues, BlendingBetweenSteps) {
  read(dataset(2, 2));
  struct Case {
    float frac, w;  // weight of step 1
  } cases[] = {{0.25f, 0.25f}, {0.005f, 0.0f}, {0.01f, 0.0f}, {0.5f, 0.5f}};
  // A fraction up to 0.01 counts as no blending, so 0.005 and 0.01 must give step 0 unchanged.
  // With 0.25, the pressure of node 1 is 0.75 * 1.5 + 0.25 * 101.5 = 26.5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frac);
    std::vector<float> s = scal(FK_PRESSURE, 0, c.frac);
    std::vector<float> v = vect(FK_VELOCITY, 0, c.frac);
    for (int i = 1; i <= n_; ++i) {
      EXPECT_FLOAT_EQ(s[static_cast<size_t>(i)], static_cast<float>((1 - c.w) * gen(0, i) + c.w * gen(1, i)));
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(v[3 * static_cast<size_t>(i) + static_cast<size_t>(k)], (1 - c.w) * gen(0, i, k) + c.w * gen(1, i, k), 1e-4);
    }
  }
}

TEST_F(FidapValues, TwoComponentVectorsOfBothLayoutsAgree) {
  read(dataset(2, 1, 2, 2));
  std::vector<float> vel = vect(FK_VELOCITY, 0, 0.0f);
  std::vector<float> dis = vect(FK_DISPLACEMENT, 0, 0.0f);
  // Compares the whole buffers, including the unused entry 0 and the third component that the file
  // does not hold.
  EXPECT_EQ(vel, dis);
  for (int i = 1; i <= n_; ++i) {
    EXPECT_FLOAT_EQ(vel[3 * static_cast<size_t>(i)], static_cast<float>(gen(0, i, 0)));
    EXPECT_FLOAT_EQ(vel[3 * static_cast<size_t>(i) + 1], static_cast<float>(gen(0, i, 1)));
    EXPECT_EQ(vel[3 * static_cast<size_t>(i) + 2], 0.0f);
  }
}

TEST_F(FidapValues, LaterStepsAndBlocksMissingFromTheSecondStep) {
  FidapFile f = dataset(2, 4);
  read(f);
  ASSERT_GT(Fidap_first_step_size, Fidap_step_size);
  const int p = block_of(FK_PRESSURE);
  // Step 3 lies behind the long first step and two later ones of equal size. The offset within it
  // is the one measured in the second step, while step 0 uses the one measured in the first.
  EXPECT_EQ(fidap_block_position(p, 3),
            Fidap_results_offset + Fidap_first_step_size + 2 * Fidap_step_size + Fidap_blocks[p].offset2);
  EXPECT_EQ(fidap_block_position(p, 0), Fidap_results_offset + Fidap_blocks[p].offset1);
  const std::string bytes = fidap_file(f);
  // The sixteen characters at that position must be the first value of step 3, which is 301.5.
  // This checks the arithmetic against the file itself and not just against the same formula.
  EXPECT_EQ(bytes.substr(static_cast<size_t>(fidap_block_position(p, 3)), 16), fortran_e_text(gen(3, 1)));
  std::vector<float> v = scal(FK_PRESSURE, 3, 0.0f);
  EXPECT_FLOAT_EQ(v[4], static_cast<float>(gen(3, 4)));
  // temperature lives in the first step only: every step, blended or not, reads it from there
  for (int s : {0, 2, 3}) {
    v = scal(FK_TEMPERATURE, s, s == 2 ? 0.5f : 0.0f);
    EXPECT_FLOAT_EQ(v[2], static_cast<float>(gen(7, 2))) << s;
  }
  int rc = 0;
  // The four steps are numbered 0 to 3, so 4 is the first that does not exist. Passing rc keeps
  // the helper from demanding success.
  scal(FK_PRESSURE, 4, 0.0f, &rc);
  EXPECT_EQ(rc, 3) << "a step beyond the file";
  std::vector<float> w(static_cast<size_t>(n_) + 1, -1.0f);
  // The file has five blocks, and none of these keys names one of them. The buffer is filled with
  // -1 beforehand because a zero could also be the result of a read.
  for (int key : {-1, 100, 50}) EXPECT_EQ(readfidap_scal(key, w.data(), 0, 0.0f), 3) << key;
  EXPECT_EQ(w[1], -1.0f) << "nothing read";
  testing::internal::CaptureStderr();
  EXPECT_EQ(readfidap_vect(77, w.data(), 0, 0.0f), 3);
  testing::internal::GetCapturedStderr();
}

TEST_F(FidapValues, NodeValuesThroughTheSharedHandle) {
  read(dataset(2, 2));  // 6 nodes: node 5 ends line 1, node 6 begins line 2
  int was = -1;
  FILE* h = open_fidap_file(&was);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(was, 0);
  EXPECT_EQ(open_fidap_file(&was), h);
  EXPECT_EQ(was, 1) << "opened once";
  const int p = var_named("Pressure"), vel = var_named("Velocity"), dis = var_named("Displacement");
  ASSERT_GT(p, 0);
  ASSERT_GT(vel, 0);
  // The three numbers behind the variable select x, y or z, and the last number before the handle
  // is the step. For a vector, three zeros give the magnitude.
  for (int node : {5, 6})
    EXPECT_FLOAT_EQ(get_fidap_node_value(node, p, 0, 0, 0, 1, h), static_cast<float>(gen(1, node))) << node;
  auto mag = [](int s, int i) { return std::sqrt(gen(s, i, 0) * gen(s, i, 0) + gen(s, i, 1) * gen(s, i, 1) + gen(s, i, 2) * gen(s, i, 2)); };
  // At step 0 node 2 holds 2.5, 2.75 and 3, whose magnitude is the root of 22.8125, about 4.776.
  EXPECT_NEAR(get_fidap_node_value(2, vel, 0, 0, 0, 0, h), mag(0, 2), 1e-3);
  EXPECT_FLOAT_EQ(get_fidap_node_value(2, vel, 0, 1, 0, 0, h), static_cast<float>(gen(0, 2, 1)));
  EXPECT_FLOAT_EQ(get_fidap_node_value(2, vel, 0, 0, 1, 1, h), static_cast<float>(gen(1, 2, 2))) << "index 5, line 2";
  EXPECT_FLOAT_EQ(get_fidap_node_value(3, dis, 1, 0, 0, 1, h), static_cast<float>(gen(1, 3, 0)));
  // Displacement runs component by component, so z of node 3 is value 2 * 6 + 2 = 14 counted from
  // 0, far from where the node-by-node rule would look.
  EXPECT_FLOAT_EQ(get_fidap_node_value(3, dis, 0, 0, 1, 1, h), static_cast<float>(gen(1, 3, 2)));
  for (int node : {0, 7}) EXPECT_EQ(get_fidap_node_value(node, p, 0, 0, 0, 0, h), 0.0f) << node;
  // Clears the shared handle; h must not be used from here on, which is why the last call passes a
  // null handle.
  null_fidap(1);
  EXPECT_EQ(Fidap_nv_file, nullptr);
  EXPECT_EQ(get_fidap_node_value(1, p, 0, 0, 0, 0, nullptr), 0.0f) << "no handle";
}

TEST_F(FidapValues, CoordinateUpdatesVisitTheActiveDatasetParts) {
  for (int dim : {2, 3}) {
    SCOPED_TRACE(dim);
    FidapFile f = dataset(2, 2, 3, dim);
    f.moving_mesh = 1;
    // A copy of the group under another name gives a second part on the same nodes, so one part
    // can be updated while the other shows what was left alone.
    FidapGroup second = f.groups[0];
    second.entity = "other";
    f.groups.push_back(second);
    read(f);
    ASSERT_EQ(Geom_change, 1);
    ASSERT_EQ(Numparts, 2);
    PART* a = Parts[0];
    PART* b = Parts[1];
    Actpart[a->gui_part_num] = 1;
    // the current step is 0; the second part inactive
    Actpart[b->gui_part_num] = 0;
    EXPECT_EQ(update_fidap_coords(1, 0.0f), 0);
    EXPECT_FLOAT_EQ(a->coords[0][2], 1.0f + 0) << "step 0 is loaded: the current step already";
    // The call above left the part as it was although it named step 1, because the part already
    // counted as being at the current step. A geom_step of -1 matches no step and so forces the
    // next update to read.
    a->geom_step = -1.0f;
    EXPECT_EQ(update_fidap_coords(0, 0.5f), 0);
    // Slot 2 is the node at x = 1, y = 0. Half of the way to step 1 adds 0.5 to x and 1 to y.
    EXPECT_FLOAT_EQ(a->coords[0][2], 1.5f) << "x + 0.5: steps 0 and 1 blended by 0.5";
    EXPECT_FLOAT_EQ(a->coords[1][2], 1.0f);
    EXPECT_EQ(a->coords[2][2], 0.0f);
    EXPECT_FLOAT_EQ(b->coords[0][2], 1.0f) << "inactive part left alone";
    Actpart[b->gui_part_num] = 1;
    b->part_kind = 3;  // a derived part is never touched
    b->geom_step = -1.0f;
    const int slots[] = {1};
    EXPECT_EQ(update_fidap_coords_by_parts(1, slots, 1, 0.0f), 0);
    EXPECT_FLOAT_EQ(b->coords[0][2], 1.0f);
    // Same part and same call as before. With the kind back at 0 the coordinates are taken from
    // step 1, and x goes from 1 to 2.
    b->part_kind = 0;
    EXPECT_EQ(update_fidap_coords_by_parts(1, slots, 1, 0.0f), 0);
    EXPECT_FLOAT_EQ(b->coords[0][2], 2.0f);
    // no coordinate block: every part as it was, and the failure's code
    Fidap_blocks[Fidap_coord_block].present = 0;
    // Without this the part could be skipped as up to date, and its unchanged coordinates would
    // say nothing about the missing block.
    a->geom_step = -1.0f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(update_fidap_coords(0, 0.0f), 3);
    testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(a->coords[0][2], 1.5f);
    Cx_err = 0;
  }
}

// ---- archive section ----------------------------------------------------------------------

std::string section_bytes() {
  // Mode 0 writes the section. The rewind is needed twice over: it goes back to the first byte,
  // and C requires a repositioning between writing and reading on the same stream.
  FILE* t = tmpfile();
  EXPECT_EQ(fidapread_bkup(t, 0), 1);
  std::string out;
  rewind(t);
  for (int c = fgetc(t); c != EOF; c = fgetc(t)) out += static_cast<char>(c);
  fclose(t);
  return out;
}
// Mode 2 reads the section back. The code is returned unchecked because callers expect 1 for a
// good section and -1 for a refused one.
int restore_bytes(const std::string& bytes) {
  FILE* t = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), t);
  rewind(t);
  testing::internal::CaptureStderr();
  const int rc = fidapread_bkup(t, 2);
  testing::internal::GetCapturedStderr();
  fclose(t);
  return rc;
}

TEST_F(FidapValues, ArchiveSectionSavesAndRestoresTheResultsState) {
  Data_format = 0;
  EXPECT_EQ(section_bytes().size(), 0u) << "another format";
  Data_format = 2;
  Fidap_geom_read = 0;
  EXPECT_EQ(section_bytes().size(), 8u) << "before a geometry read";
  read(dataset(2, 3));
  const std::string saved = section_bytes();
  // The size does not grow with the number of steps: the two-step dataset of the server test
  // further down gives the same 9899 bytes.
  ASSERT_EQ(saved.size(), 9899u);
  const std::vector<float> before = scal(FK_PRESSURE, 2, 0.0f);
  const int vel = var_named("Velocity");
  int was = 0;
  const float node_before = get_fidap_node_value(4, vel, 0, 1, 0, 2, open_fidap_file(&was));
  null_fidap(1);
  // a fresh state: everything comes back from the section
  const int64_t offset = Fidap_results_offset;
  // Spoils three separate fields, so a restore that leaves one of them out is noticed. With the
  // file name emptied and the handle dropped, the reads below work only if the path came back from
  // the section too.
  Fidap_results_offset = 0;
  Fidap_blocks[1].present = 0;
  Fidap_file_name[0] = '\0';
  ASSERT_EQ(restore_bytes(saved), 1);
  EXPECT_EQ(Fidap_results_offset, offset);
  EXPECT_EQ(section_bytes(), saved);
  EXPECT_EQ(scal(FK_PRESSURE, 2, 0.0f), before);
  EXPECT_EQ(get_fidap_node_value(4, vel, 0, 1, 0, 2, open_fidap_file(&was)), node_before);
  // Step 2, node 4, component 1 is 200 + 4 + 0.25 + 0.5 = 204.75. This rules out that the two
  // equal readings are both zero.
  EXPECT_FLOAT_EQ(node_before, static_cast<float>(gen(2, 4, 1)));
  null_fidap(1);

  // Each entry overwrites four bytes of an otherwise good section. The first 8 bytes are the block
  // count, so 8 is the node count, 16 the vector components, 20 the coordinate block and 24 the
  // coordinate dimension.
  struct Bad {
    const char* what;
    size_t at;
    int32_t value;
  } bad[] = {{"coordinate dimension", 8 + 16, 4},     {"coordinate block", 8 + 12, 100},
             {"negative node count", 8, -1},           {"negative offset", 28, -5},
             {"block kind", 44, 11},                   {"vector components", 8 + 8, 1}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::string s = saved;
    memcpy(&s[b.at], &b.value, 4);
    EXPECT_EQ(restore_bytes(s), -1);
    EXPECT_EQ(Fidap_results_offset, offset) << "nothing taken from a refused section";
  }
  std::string unended = saved;
  // The path is the last field of the section. Filling it to its final byte removes the
  // terminating zero.
  for (size_t k = saved.size() - FILENAME_BUF; k < saved.size(); ++k) unended[k] = 'x';
  EXPECT_EQ(restore_bytes(unended), -1) << "a path without its end";
  EXPECT_EQ(restore_bytes(saved.substr(0, 100)), -1) << "short section";
  // One more than a signed 32-bit number can hold. The save must refuse it and name the field, not
  // write a cut value. It comes last because it spoils the state the earlier checks compare
  // against.
  Fidap_step_size = int64_t{1} << 31;
  testing::internal::CaptureStderr();
  FILE* t = tmpfile();
  EXPECT_EQ(fidapread_bkup(t, 0), -1) << "a step size beyond 32 bits";
  fclose(t);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Fidap_step_size"), std::string::npos);
}

// ---- through the real server ----------------------------------------------------------------

class FidapValuesServer : public FidapValues {
 protected:
  // Slots the server gives the variables of the file (its reader is this code).
  void slots_of(const FidapFile& f) {
    // Reading here serves two purposes: it writes v.fdneut for the server, and it fills the local
    // variable table from which the slot numbers are taken. Those hold for the server because both
    // start from an empty table.
    read(f);
    p_ = var_named("Pressure");
    vel_ = var_named("Velocity");
  }
  int p_ = -1, vel_ = -1;
};

TEST_F(FidapValuesServer, LoadedValuesFollowTheActiveTime) {
  FidapFile f = dataset(2, 2);
  // Must be set before slots_of, which writes the file the server later reads.
  f.moving_mesh = 1;
  slots_of(f);
  ASSERT_GT(p_, 0);
  ReaderSession r(2, dir_);
  ASSERT_TRUE(r.ok());
  ReaderGeomReply g = r.read_geom("v.fdneut");
  ASSERT_EQ(g.status, 0);
  EXPECT_EQ(g.geom_change, 1);
  EXPECT_EQ(r.time_steps().steps, 2);
  EXPECT_EQ(r.add_variable(p_, false), 0);
  EXPECT_EQ(r.add_variable(vel_, true), 0);
  struct Case {
    float t, w;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {0.005f, 0.0f}, {0.5f, 0.5f}};
  // The steps lie at times 0 and 1, so the time is also the weight, except that 0.005 falls under
  // the blending limit. The times jump forward and back, so a value kept from the previous time is
  // noticed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    r.active_time(c.t);
    r.update_result();
    PartValues v = r.load_results(1);
    ASSERT_EQ(v.found, 1);
    ASSERT_EQ(v.scalars.size(), 1u);
    ASSERT_EQ(v.vectors.size(), 1u);
    const std::vector<float>& s = v.scalars[0].second;
    const std::vector<float>& u = v.vectors[0].second;
    // The sizes are checked before 6 and 18 are subtracted from them, since an unsigned result
    // would wrap around for a shorter list.
    ASSERT_GE(s.size(), 6u);
    ASSERT_GE(u.size(), 18u);
    const size_t base = s.size() - 6, vbase = u.size() - 18;  // the six nodes at the end
    for (int i = 1; i <= 6; ++i) {
      // At time 0.25 the pressure of node 2 is 0.75 * 2.5 + 0.25 * 102.5 = 27.5.
      EXPECT_NEAR(s[base + static_cast<size_t>(i - 1)], (1 - c.w) * gen(0, i) + c.w * gen(1, i), 1e-3) << i;
      EXPECT_NEAR(u[vbase + 3 * static_cast<size_t>(i - 1) + 1], (1 - c.w) * gen(0, i, 1) + c.w * gen(1, i, 1), 1e-3) << i;
    }
    Download d = loadp_many(r.s(), {1}, {3});
    ASSERT_EQ(d.parts.size(), 1u);
    ASSERT_EQ(d.parts[0].x.size(), 6u);
    // Index 1 is the node that starts at x = 1 and moves by the weight; index 3 starts at y = 1
    // and moves by twice the weight.
    EXPECT_FLOAT_EQ(d.parts[0].x[1], 1.0f + c.w) << "the moving mesh";
    EXPECT_FLOAT_EQ(d.parts[0].y[3], 1.0f + 2 * c.w);
  }
  EXPECT_EQ(r.s().stderr_text().find("changing transient"), std::string::npos);
}

// The section through "data backup" under BACKUP_TEST_SECT: empty for another format, the block
// count alone before a geometry read, the whole results state after it; restored into a fresh
// server, which saves the same bytes.
TEST_F(FidapValuesServer, ArchiveSectionThroughTheServer) {
  FidapFile f = dataset(2, 2);
  slots_of(f);
  const std::vector<std::pair<std::string, std::string>> only = {{"BACKUP_TEST_SECT", "fidapread_data"}};
  {
    ReaderSession other(0, dir_, only);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(save_one_section(other.s(), dir_), "");
  }
  std::string saved;
  {
    ReaderSession r(2, dir_, only);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(save_one_section(r.s(), dir_).size(), 8u);
    ASSERT_EQ(r.read_geom("v.fdneut").status, 0);
    saved = save_one_section(r.s(), dir_);
    EXPECT_EQ(saved.size(), 9899u);
  }
  // No geometry is read in this session, so what it saves afterwards can only come from the
  // restored bytes.
  ReaderSession fresh(2, dir_, only);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(restore_one_section(fresh.s(), dir_, "fidapread_data", saved), (std::vector<int>{1, 1}));
  EXPECT_EQ(save_one_section(fresh.s(), dir_), saved);
}

}  // namespace
