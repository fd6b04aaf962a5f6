// PLOT3D datasets over time through the real server: zone parts following a grid that changes
// per step (coordinates blended at a fraction, iblanked parts rebuilt), "update struct parts",
// variables of function and solution files loaded per zone at any step and blended between
// steps, and single node values over time ("node query").
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fieldcase.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/plot3dwriter.h"
#include "support/readerkit.h"

using namespace corvexa_test;

namespace {

constexpr int PLOT3D = 1;

// "read geom" of a PLOT3D grid with its four settings; the zone count, -1 on failure.
int read_grid(ReaderSession& r, const std::string& name, const P3dGridLayout& g, bool qr_doubles = false) {
  // The precisions and the byte order are sent before "read geom" because they decide how the file
  // is decoded. They are taken from the layout that wrote the file; qr_doubles is separate, as the
  // function and solution files may differ from the grid.
  r.s().command("plot3d_qr_precision");
  r.s().send_int(qr_doubles ? 1 : 0);
  r.s().command("swapbytes");
  r.s().send_int(g.big_endian ? 1 : 0);
  r.s().command("plot3d_grid_precision");
  r.s().send_int(g.doubles ? 1 : 0);
  int zones = -1;
  ReaderGeomReply rep = r.read_geom(name, [&](ServerSession& s) {
    s.send_ints({g.iblanked ? 1 : 0, g.multi ? 1 : 0, static_cast<int>(g.form), g.dims - 1});
    // After a failure no zone list is read and zones stays -1.
    if (s.recv_int() != 0) return;
    zones = s.recv_int();
    // Four numbers per zone follow the count. They are not needed, but left unread they would be
    // taken for the reply to the next command.
    for (int k = 0; k < 4 * zones; ++k) s.recv_int();
  });
  return rep.status == 0 ? zones : -1;
}

// "create plot3d part" of 1-based ranges over the zones; the status.
int create_part(ServerSession& s, int part, const std::vector<int>& ranges, const std::vector<int>& zones,
                int option = 2) {
  // ranges holds nine numbers, a minimum, maximum and step for each of i, j and k. Option 2 shows
  // every cell, option 1 only those of unblanked nodes.
  s.command("create plot3d part");
  s.send_int(part);
  s.send_ints(ranges);
  s.send_int(static_cast<int>(zones.size()));
  // The server answers between the zone count and the zone list; this has to be read here to keep
  // the two sides in step.
  s.recv_int();
  s.send_ints(zones);
  s.send_int(option);
  return s.recv_int();
}

// "update struct parts" of one part with 1-based ranges; the reply.
int update_struct(ServerSession& s, int part, const std::vector<int>& ranges) {
  // The ranges have the same nine numbers as in create_part. The tests get 1 when the part was
  // rebuilt and -1 when the grid of the current step could not be read.
  s.command("update struct parts");
  s.send_int(1);
  s.send_ints({part});
  s.send_ints(ranges);
  return s.recv_int();
}

// "read result" and "get time steps" as the client sends them, then times between steps interpolated for the geometry and the variables.
std::pair<int, int> read_results(ReaderSession& r, const std::string& name) {
  // The pair holds the grid change flag first (0 static, 1 moving, 2 moving and iblanked) and the
  // status second, 1 for success.
  std::pair<int, int> got = r.read_result(name);
  r.time_steps();
  ServerSession& s = r.s();
  s.command("set timespan info");
  s.send_int(2);
  // Two entries, as announced by the 2 sent before the loop; the count and the list have to change
  // together.
  for (int flags : {1 | 4, 1 | 8}) {
    s.send_int(1);
    s.send_int(flags);
    s.send_ints({2, 1, 2});
  }
  return got;
}

// Setting the time moves nothing by itself; the parts and variables follow with the update.
void go_to(ReaderSession& r, float t) {
  r.active_time(t);
  r.update_result();
}

// status stays -1 and values empty until a reply fills them, so a failed query is never mistaken
// for a series.
struct NodeSeries {
  int status = -1;
  std::vector<float> values;
};
// "node query" of the node with file number `label` over the times.
NodeSeries node_query(ServerSession& s, int label, int part, int var, const std::vector<float>& times,
                      const std::vector<float>& w = {0, 0, 0}) {
  s.command("node query");
  s.send_int(label);
  for (int c = 0; c < 3; ++c) s.send_int(0);
  s.send_int(1);
  s.send_int(0);
  s.send_int(1);
  s.send_ints({part});
  s.send_int(var);
  s.send_int(static_cast<int>(times.size()));
  s.send_floats(times);
  // The three weights matter for vectors only: all zero asks for the length, anything else for the
  // weighted sum of the components.
  for (float c : w) s.send_float(c);
  NodeSeries r;
  r.status = s.recv_int();
  // The arrays below are read only after status 1, so a refused query ends here.
  if (r.status != 1) return r;
  // Two numbers and one float array come before the values and are dropped; they must be read to
  // reach them.
  s.recv_int();
  s.recv_int();
  s.recv_floats();
  r.values = s.recv_floats();
  return r;
}

// Per-node values of a part as "load scalar parts" / "load vector parts" send them.
std::vector<float> part_values(ReaderSession& r, int part, int var, bool vector) {
  // Entry 0 is unused: 12 nodes give 13 entries, and component k of node n of a vector stands at 3
  // * n + k.
  return field_node_values(r.s(), part, var, vector, nullptr);
}

// Slot of a variable by name: slots are made in reading order, the time constant (with more
// than one step) before the variables, the descriptor's scalars before its vectors.
int slot_named(ReaderSession& r, const std::string& name) {
  CaseVariables v = r.variables();
  // With one time constant, the scalar Pressure is slot 2 and a vector Velocity after it slot 3;
  // with a single step there is no constant and counting starts at 1.
  int slot = 1 + static_cast<int>(v.constants.size());
  for (const auto* list : {&v.scalars, &v.vectors})
    for (const std::string& n : *list) {
      if (n == name) return slot;
      // The slot runs on from the scalars into the vectors, so it is not reset between the lists.
      ++slot;
    }
  return -1;
}

// The smallest grid for a test. Fortran files get padded records here, and the function files
// below use another padding, so neither may rely on the other's.
P3dGridLayout one_zone(P3dForm form, int i, int j, int k, int dims = 3) {
  P3dGridLayout g;
  g.form = form;
  g.dims = dims;
  g.record_pad = form == P3dForm::Fortran ? 8 : 0;
  g.zones = {make_p3d_zone(i, j, k)};
  return g;
}

P3dDescriptorLayout descriptor(int steps, int gchange, const std::string& grid_template) {
  P3dDescriptorLayout d;
  d.step_count = steps;
  // Step s lies at time s, so a time such as 1.25 reads directly as a quarter of the way from step
  // 1 to step 2.
  for (int s = 0; s < steps; ++s) d.times.push_back(static_cast<float>(s));
  // File numbers start at 0, which is why the tests write names from f000 and grid000.
  d.first_file = 0;
  d.gchange = gchange;
  d.grid_template = grid_template;
  return d;
}

// A descriptor of one scalar "Pressure" in column `column` of the function files f***.fun.
P3dDescriptorLayout pressure_descriptor(int steps, int grid_flag, const std::string& grid_template, int column) {
  P3dDescriptorLayout d = descriptor(steps, grid_flag, grid_template);
  d.nscal = 1;
  d.scalars = {{"f***.fun", "f", {column}, "Pressure"}};
  return d;
}

// The grid files grid000.xyz .. of `steps` steps of a grid that moves with the step.
void write_step_grids(const std::string& dir, const P3dGridLayout& base, int steps) {
  // One digit is appended to "grid00", so the names fit the three-asterisk template for up to ten
  // steps.
  for (int s = 0; s < steps; ++s)
    write_file(dir + "/grid00" + std::to_string(s) + ".xyz", write_plot3d_grid(plot3d_grid_at_step(base, s)));
}

}  // namespace

// Changing grid --------------------------------------------------------------------------------

TEST(Plot3dTime, ChangingGridBlendsCoordinatesAndRefreshesPartsOnceActive) {
  const std::string dir = make_temp_dir("p3dtime_grid");
  const P3dGridLayout base = one_zone(P3dForm::CBinary, 3, 2, 2);
  write_step_grids(dir, base, 3);
  P3dDescriptorLayout d = pressure_descriptor(3, 1, "grid***.xyz", 1);
  write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
  for (int s = 0; s < 3; ++s) {
    P3dFunctionLayout f;
    f.blocks = {make_p3d_fblock(3, 2, 2, 1, 1, s)};
    write_file(dir + "/f00" + std::to_string(s) + ".fun", write_plot3d_function(f));
  }
  ReaderSession r(PLOT3D, dir);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(read_grid(r, "grid000.xyz", base), 1);
  ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{1, 1}));
  ASSERT_EQ(create_part(r.s(), 1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}), 0);
  ASSERT_EQ(create_part(r.s(), 2, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}), 0);
  // Three nodes along i span 3.0 in x, and each step moves the whole grid by 1.0 in x.
  const float x0 = 0.125f, x1 = 0.125f + 3.0f;  // x range of step 0
  struct Case {
    float t, shift;
  } const cases[] = {{0.5f, 0.5f}, {0.01f, 0.0f}, {1.0f, 1.0f}, {1.25f, 1.25f}, {2.0f, 2.0f}, {0.0f, 0.0f}};
  // At 0.5 the shift is half of step 1, but 0.01 is so close to step 0 that the step itself is
  // used, without blending. The times also jump back, and the list ends at 0 so that part 2 holds
  // the coordinates of step 0 when it is made inactive below.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "time " << c.t);
    go_to(r, c.t);
    PartExtents e = part_extents(r.s(), 1);
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.nodes, 12);
    EXPECT_NEAR(e.box[0], x0 + c.shift, 1e-5);
    EXPECT_NEAR(e.box[1], x1 + c.shift, 1e-5);
    EXPECT_NEAR(e.box[2], 0.25f, 1e-6) << "y does not change";
  }
  // An inactive part keeps its coordinates and takes the time once active again.
  r.active_part(2, 0);
  go_to(r, 2.0f);
  EXPECT_NEAR(part_extents(r.s(), 1).box[0], x0 + 2.0f, 1e-5);
  EXPECT_NEAR(part_extents(r.s(), 2).box[0], x0, 1e-5);
  r.active_part(2, 1);
  // No new time is set: the update alone must notice that the part lags behind the current one.
  r.update_result();
  EXPECT_NEAR(part_extents(r.s(), 2).box[0], x0 + 2.0f, 1e-5);
}

TEST(Plot3dTime, MissingStepGridFailsTheUpdateUntilItIsBack) {
  const std::string dir = make_temp_dir("p3dtime_missing");
  const P3dGridLayout base = one_zone(P3dForm::Fortran, 4, 3, 2);
  write_step_grids(dir, base, 3);
  // The function files this names are never written. Reading the descriptor succeeds without them,
  // and the test loads no variable.
  P3dDescriptorLayout d = pressure_descriptor(3, 1, "grid***.xyz", 1);
  write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
  ReaderSession r(PLOT3D, dir);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(read_grid(r, "grid000.xyz", base), 1);
  ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{1, 1}));
  ASSERT_EQ(create_part(r.s(), 1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, {1}), 0);
  EXPECT_EQ(part_extents(r.s(), 1).nodes, 24);

  // "update struct parts" with an i step of 2: planes 0, 2, 3.
  EXPECT_EQ(update_struct(r.s(), 1, {1, 4, 2, 1, 3, 1, 1, 2, 1}), 1);
  EXPECT_EQ(part_extents(r.s(), 1).nodes, 18);

  const std::string grid2 = dir + "/grid002.xyz";
  // Kept in memory so that the same grid can be put back after the failures.
  const std::string kept = read_file(grid2);
  ASSERT_EQ(std::remove(grid2.c_str()), 0);
  // Time 2 is exactly step 2, so there is no other grid that could stand in.
  go_to(r, 2.0f);
  EXPECT_NEAR(part_extents(r.s(), 1).box[0], 0.125f, 1e-5) << "no part takes a step without its grid";
  // A rebuild reads the grid of the current time as well, so it fails for the same missing file.
  EXPECT_EQ(update_struct(r.s(), 1, {1, 4, 1, 1, 3, 1, 1, 2, 1}), -1);
  write_file(grid2, kept);
  // The failed step must not count as done, or this update at an unchanged time would have nothing
  // to do.
  r.update_result();
  EXPECT_NEAR(part_extents(r.s(), 1).box[0], 0.125f + 2.0f, 1e-5) << "the next update tries again";
  EXPECT_EQ(update_struct(r.s(), 1, {1, 4, 1, 1, 3, 1, 1, 2, 1}), 1);
  PartExtents e = part_extents(r.s(), 1);
  EXPECT_EQ(e.nodes, 24);
  EXPECT_NEAR(e.box[0], 0.125f + 2.0f, 1e-5);
  EXPECT_TRUE(r.ok());
}

TEST(Plot3dTime, IblankedChangingGridRebuildsEachPartWithItsOwnSelection) {
  const std::string dir = make_temp_dir("p3dtime_iblank");
  // Step s blanks the nodes of i plane s (a 3 x 3 x 2 zone).
  auto step_grid = [](int s) {
    P3dGridLayout g = one_zone(P3dForm::CBinary, 3, 3, 2);
    g.iblanked = true;
    // The blanking is set after the grid is moved, as it belongs to the resulting step: i runs
    // fastest, so n % 3 is the i plane, and step 1 blanks nodes 1, 4, 7 and so on.
    g = plot3d_grid_at_step(g, s);
    P3dZone& z = g.zones[0];
    z.iblank.assign(z.x.size(), 1);
    for (size_t n = 0; n < z.iblank.size(); ++n)
      if (static_cast<int>(n % 3) == s) z.iblank[n] = 0;
    return g;
  };
  for (int s = 0; s < 3; ++s) write_file(dir + "/grid00" + std::to_string(s) + ".xyz", write_plot3d_grid(step_grid(s)));
  P3dDescriptorLayout d = pressure_descriptor(3, 1, "grid***.xyz", 1);
  write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
  ReaderSession r(PLOT3D, dir);
  ASSERT_TRUE(r.ok());
  // Only the settings are used from this layout; they are the same for every step.
  ASSERT_EQ(read_grid(r, "grid000.xyz", step_grid(0)), 1);
  ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{2, 1}));
  // Part 1 shows every cell; part 2 the cells of unblanked nodes; part 3's i range is cut to the
  // zone when its maximum lies above it.
  ASSERT_EQ(create_part(r.s(), 1, {1, 3, 1, 1, 3, 1, 1, 2, 1}, {1}, 2), 0);
  ASSERT_EQ(create_part(r.s(), 2, {1, 3, 1, 1, 3, 1, 1, 2, 1}, {1}, 1), 0);
  // Counts the polygons the client would receive for a part, or 0 when the download holds no part.
  auto cells = [&](int part) {
    Download dl = loadp_many(r.s(), {part}, {3});
    return dl.parts.empty() ? size_t{0} : dl.parts[0].polygons().size();
  };
  // Taken at step 0, before the first change of time, as the reference for the later steps.
  const size_t all0 = cells(1), shown0 = cells(2);
  EXPECT_GT(all0, shown0);
  // Ends at step 0 again, so a rebuild must also restore the first selection.
  for (float t : {1.0f, 2.0f, 0.0f}) {
    SCOPED_TRACE(testing::Message() << "time " << t);
    go_to(r, t);
    PartExtents e = part_extents(r.s(), 1);
    EXPECT_NEAR(e.box[0], 0.125f + t, 1e-5) << "rebuilt from the step's grid";
    EXPECT_EQ(cells(1), all0) << "the option of part 1 is kept";
    // the middle plane blanked at step 1 touches every cell; the first or last plane half of them
    if (t == 1.0f)
      EXPECT_LT(cells(2), shown0);
    else
      EXPECT_EQ(cells(2), shown0);
  }
  // A part built after the options changed keeps its own.
  ASSERT_EQ(create_part(r.s(), 3, {1, 3, 1, 1, 3, 1, 1, 2, 1}, {1}, 2), 0);
  go_to(r, 2.0f);
  EXPECT_EQ(cells(3), all0);
  EXPECT_EQ(cells(2), shown0) << "blanking the last plane hides as many cells as the first";
  EXPECT_TRUE(r.ok());
}

// Variables ------------------------------------------------------------------------------------

namespace {

// One variant of a function file. column counts from 1 within nvars, and count_word puts a block
// count in front even for a single block.
struct ValueCase {
  const char* what;
  P3dForm form;
  bool doubles;
  bool count_word;
  int nvars;
  int column;
};

// A two-step dataset of one 3 x 2 x 2 zone whose scalar lies in column c of its function files.
void write_function_dataset(const std::string& dir, const ValueCase& c, const P3dGridLayout& g) {
  write_file(dir + "/grid.xyz", write_plot3d_grid(g));
  // No change flag and no template, so the one grid file serves both steps.
  P3dDescriptorLayout d = pressure_descriptor(2, 0, "", c.column);
  write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
  for (int s = 0; s < 2; ++s) {
    P3dFunctionLayout f;
    f.form = c.form;
    f.doubles = c.doubles;
    f.count_word = c.count_word;
    f.record_pad = c.form == P3dForm::Fortran ? 4 : 0;
    f.blocks = {make_p3d_fblock(3, 2, 2, c.nvars, 1, s)};
    write_file(dir + "/f00" + std::to_string(s) + ".fun", write_plot3d_function(f));
  }
}

}  // namespace

TEST(Plot3dTime, ScalarColumnOfEveryFormLoadsAndBlends) {
  // The columns cover the first, an inner and the last one, so the reader has to skip values
  // before the wanted column, after it, or both.
  const ValueCase cases[] = {
      {"C binary floats", P3dForm::CBinary, false, false, 5, 3},
      {"C binary doubles", P3dForm::CBinary, true, false, 5, 3},
      {"C binary with a count word", P3dForm::CBinary, false, true, 5, 3},
      {"Fortran floats", P3dForm::Fortran, false, false, 4, 1},
      {"Fortran doubles, last column", P3dForm::Fortran, true, true, 4, 4},
      {"ASCII", P3dForm::Ascii, false, false, 3, 2},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("p3dtime_scalar");
    P3dGridLayout g = one_zone(c.form, 3, 2, 2);
    write_function_dataset(dir, c, g);
    ReaderSession r(PLOT3D, dir);
    ASSERT_TRUE(r.ok());
    // The grid is written in floats in every case; c.doubles applies to the function files alone.
    ASSERT_EQ(read_grid(r, "grid.xyz", g, c.doubles), 1);
    ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{0, 1}));
    ASSERT_EQ(create_part(r.s(), 1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}), 0);
    const int var = slot_named(r, "Pressure");
    ASSERT_GT(var, 0);
    EXPECT_EQ(r.add_variable(var, false), 0);
    for (float t : {0.0f, 0.25f, 1.0f, 0.01f}) {
      SCOPED_TRACE(testing::Message() << "time " << t);
      // The session starts at time 0, so the first pass checks the values without any update.
      if (t != 0.0f) go_to(r, t);
      const std::vector<float> vals = part_values(r, 1, var, false);
      const std::vector<float>* got = &vals;
      ASSERT_EQ(got->size(), 13u);
      // 0.01 counts as step 0 itself, while 0.25 expects three quarters of step 0 and one quarter
      // of step 1. Coming last, it also checks the way back from step 1.
      const float f = t == 0.01f ? 0.0f : t;
      for (int n = 1; n <= 12; ++n)
        EXPECT_FLOAT_EQ((*got)[n], (1.0f - f) * p3d_function_value(0, c.column, n) + f * p3d_function_value(1, c.column, n))
            << "node " << n;
    }
  }
}

TEST(Plot3dTime, SummedBlocksOfASingleZoneGridActAsOneBlock) {
  struct Case {
    const char* what;
    P3dForm form;
    int column;
    bool vector;
  } const cases[] = {{"C binary scalar in block 3", P3dForm::CBinary, 5, false},
                     {"Fortran scalar in block 3", P3dForm::Fortran, 5, false},
                     {"Fortran vector over blocks 2 and 3", P3dForm::Fortran, 4, true},
                     {"ASCII vector over blocks 2 and 3", P3dForm::Ascii, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("p3dtime_sum");
    P3dGridLayout g = one_zone(c.form, 3, 2, 2);
    write_file(dir + "/grid.xyz", write_plot3d_grid(g));
    P3dDescriptorLayout d = descriptor(2, 0, "");
    P3dDescVar sum;
    sum.templ = "f***.fun";
    sum.type = "f";
    sum.desc = "Sum";
    // With two columns per block, column 5 is the first of block 3, while 4, 5, 6 starts with the
    // second of block 2 and crosses into block 3. The column of the case must equal the first
    // number here, as the expected values are worked out from it.
    sum.columns = c.vector ? std::vector<int>{4, 5, 6} : std::vector<int>{5};
    if (c.vector) {
      d.nvect = 1;
      d.vectors.push_back(sum);
    } else {
      d.nscal = 1;
      d.scalars.push_back(sum);
    }
    write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
    for (int s = 0; s < 2; ++s) {
      P3dFunctionLayout f;
      f.form = c.form;
      // With several blocks for one zone the file has to say how many there are.
      f.count_word = true;
      f.record_pad = c.form == P3dForm::Fortran ? 4 : 0;
      // The blocks start at columns 1, 3 and 5, so together they hold the same values as one block
      // of six columns.
      for (int b = 0; b < 3; ++b) f.blocks.push_back(make_p3d_fblock(3, 2, 2, 2, 1 + 2 * b, s));
      write_file(dir + "/f00" + std::to_string(s) + ".fun", write_plot3d_function(f));
    }
    ReaderSession r(PLOT3D, dir);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(read_grid(r, "grid.xyz", g), 1);
    ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{0, 1}));
    ASSERT_EQ(create_part(r.s(), 1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}), 0);
    const int var = slot_named(r, "Sum");
    ASSERT_GT(var, 0);
    r.add_variable(var, c.vector);
    for (float t : {0.0f, 0.5f}) {
      if (t != 0.0f) go_to(r, t);
      const std::vector<float> vals = part_values(r, 1, var, c.vector);
      const std::vector<float>* got = &vals;
      const int nc = c.vector ? 3 : 1;
      // 13 entries for a scalar and 39 for a vector, with the unused entry 0 counted.
      ASSERT_EQ(got->size(), static_cast<size_t>(13 * nc));
      for (int n = 1; n <= 12; ++n)
        for (int k = 0; k < nc; ++k) {
          const float want = (1.0f - t) * p3d_function_value(0, c.column + k, n) + t * p3d_function_value(1, c.column + k, n);
          EXPECT_FLOAT_EQ((*got)[static_cast<size_t>(n * nc + k)], want) << "time " << t << " node " << n << " comp " << k;
        }
    }
  }
}

TEST(Plot3dTime, MismatchedFunctionFilesRecordNothing) {
  // Step 0: three summed blocks whose last has sizes of no zone of the grid; step 1: a file that
  // begins with neither the sizes nor a count; step 2: a good file.
  const std::string dir = make_temp_dir("p3dtime_mismatch");
  P3dGridLayout g = one_zone(P3dForm::CBinary, 3, 2, 2);
  write_file(dir + "/grid.xyz", write_plot3d_grid(g));
  P3dDescriptorLayout d = pressure_descriptor(3, 0, "", 1);
  write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
  P3dFunctionLayout f;
  f.count_word = true;
  // The last block has 2 x 2 x 3 = 12 nodes, as many as the zone's 3 x 2 x 2, so the mismatch
  // shows only when the sizes are compared one by one. The wanted column is in the first block,
  // which does fit; the file is refused as a whole.
  f.blocks = {make_p3d_fblock(3, 2, 2, 1, 1, 0), make_p3d_fblock(3, 2, 2, 1, 2, 0), make_p3d_fblock(2, 2, 3, 1, 3, 0)};
  write_file(dir + "/f000.fun", write_plot3d_function(f));
  f.count_word = false;
  f.blocks = {make_p3d_fblock(2, 2, 3, 1, 1, 1)};
  write_file(dir + "/f001.fun", write_plot3d_function(f));
  f.blocks = {make_p3d_fblock(3, 2, 2, 1, 1, 2)};
  write_file(dir + "/f002.fun", write_plot3d_function(f));
  ReaderSession r(PLOT3D, dir);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(read_grid(r, "grid.xyz", g), 1);
  ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{0, 1}));
  ASSERT_EQ(create_part(r.s(), 1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}), 0);
  const int var = slot_named(r, "Pressure");
  r.add_variable(var, false);
  for (int step : {0, 1}) {
    if (step) go_to(r, 1.0f);
    const std::vector<float> vals = part_values(r, 1, var, false);
    // What the part shows after a refused file is left open; it only must not be the file's
    // values.
    for (size_t n = 1; n < vals.size(); ++n)
      EXPECT_NE(vals[n], p3d_function_value(step, 1, static_cast<int>(n))) << "step " << step;
  }
  go_to(r, 2.0f);
  const std::vector<float> good = part_values(r, 1, var, false);
  ASSERT_EQ(good.size(), 13u);
  // The session goes on after two refused files, and a good step loads normally.
  EXPECT_FLOAT_EQ(good[12], p3d_function_value(2, 1, 12));
  std::string out = r.finish();
  EXPECT_NE(out.find("PLOT3D variable file: block 3 does not match the grid's zone 1"), std::string::npos) << out;
}

TEST(Plot3dTime, MomentumOfA2DSolutionAndItsNodeLength) {
  const std::string dir = make_temp_dir("p3dtime_q2d");
  P3dGridLayout g = one_zone(P3dForm::CBinary, 3, 2, 1, 2);
  write_file(dir + "/grid.xyz", write_plot3d_grid(g));
  P3dSolutionLayout q;
  q.dims = 2;
  // The function layouts are not involved here: the bare solution file supplies the variable, with
  // two momentum components per node.
  q.zones = {make_p3d_qzone(3, 2, 1, 2, 0.5f, 0.0f)};
  write_file(dir + "/flow.q", write_plot3d_solution(q));
  ReaderSession r(PLOT3D, dir);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(read_grid(r, "grid.xyz", g), 1);
  ASSERT_EQ(read_results(r, "flow.q"), (std::pair<int, int>{0, 1}));
  ASSERT_EQ(create_part(r.s(), 1, {1, 3, 1, 1, 2, 1, 1, 1, 1}, {1}), 0);
  const int var = slot_named(r, "Momentum");
  ASSERT_GT(var, 0);
  r.add_variable(var, true);
  const std::vector<float> vals = part_values(r, 1, var, true);
  const std::vector<float>* got = &vals;
  // A 2D vector still takes three components per node; the third is filled with 0.
  ASSERT_EQ(got->size(), 7u * 3);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_FLOAT_EQ((*got)[3 * n], 100.0f + (n - 1));
    EXPECT_FLOAT_EQ((*got)[3 * n + 1], 200.0f + (n - 1));
    EXPECT_FLOAT_EQ((*got)[3 * n + 2], 0.0f);
  }
  // A static grid rebuilt with an i step of 2 (planes 0 and 2) reloads its values.
  EXPECT_EQ(update_struct(r.s(), 1, {1, 3, 2, 1, 2, 1, 1, 1, 1}), 1);
  EXPECT_EQ(part_extents(r.s(), 1).nodes, 4);
  // The values are asked for right after the rebuild, with no update between, so the rebuild
  // itself has to bring them onto the new nodes.
  const std::vector<float> cut = part_values(r, 1, var, true);
  ASSERT_EQ(cut.size(), 5u * 3);
  // Part nodes 1 to 4 are zone nodes 1, 3, 4 and 6: the first and third of each row of three.
  // Entry 0 only keeps the numbering from 1.
  const int zone_node[5] = {0, 1, 3, 4, 6};
  for (int n = 1; n <= 4; ++n) EXPECT_FLOAT_EQ(cut[static_cast<size_t>(3 * n)], 100.0f + (zone_node[n] - 1)) << n;
  EXPECT_TRUE(r.ok());
}

TEST(Plot3dTime, ZoneSelectedAfterItsStepWasLoadedGetsValues) {
  const std::string dir = make_temp_dir("p3dtime_late");
  P3dGridLayout g;
  g.form = P3dForm::CBinary;
  g.multi = true;
  g.zones = {make_p3d_zone(2, 2, 2), make_p3d_zone(3, 2, 2, 10.0f)};
  write_file(dir + "/grid.xyz", write_plot3d_grid(g));
  P3dDescriptorLayout d = pressure_descriptor(2, 0, "", 2);
  write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
  for (int s = 0; s < 2; ++s) {
    P3dFunctionLayout f;
    f.count_word = true;
    // Block 1 has two columns and block 2 three, numbered from 11, so a column is counted within
    // its own block: column 2 of block 2 carries the values of 12.
    f.blocks = {make_p3d_fblock(2, 2, 2, 2, 1, s), make_p3d_fblock(3, 2, 2, 3, 11, s)};
    write_file(dir + "/f00" + std::to_string(s) + ".fun", write_plot3d_function(f));
  }
  ReaderSession r(PLOT3D, dir);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(read_grid(r, "grid.xyz", g), 2);
  ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{0, 1}));
  ASSERT_EQ(create_part(r.s(), 1, {1, 2, 1, 1, 2, 1, 1, 2, 1}, {1}), 0);
  const int var = slot_named(r, "Pressure");
  r.add_variable(var, false);
  // Loads step 0 while only zone 1 is in use, which is the state the rest of the test depends on.
  const std::vector<float> first = part_values(r, 1, var, false);
  const std::vector<float>* got = &first;
  ASSERT_FALSE(got->empty());
  EXPECT_FLOAT_EQ((*got)[1], p3d_function_value(0, 2, 1));
  ASSERT_EQ(create_part(r.s(), 2, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {2}), 0);
  // The time is unchanged, so values for zone 2 can only come from reading a step that already
  // counted as loaded.
  r.update_result();
  const std::vector<float> second = part_values(r, 2, var, false);
  got = &second;
  ASSERT_EQ(got->size(), 13u);
  for (int n = 1; n <= 12; ++n) EXPECT_FLOAT_EQ((*got)[n], p3d_function_value(0, 12, n)) << "column 2 of block 2";
}

// Node values over time -------------------------------------------------------------------------

TEST(Plot3dTime, NodeValuesOverTimeReadOneValuePerStep) {
  struct Case {
    const char* what;
    P3dForm form;
    bool doubles;
  } const cases[] = {{"C binary", P3dForm::CBinary, false}, {"Fortran doubles", P3dForm::Fortran, true},
                     {"ASCII", P3dForm::Ascii, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = make_temp_dir("p3dtime_node");
    P3dGridLayout g = one_zone(c.form, 3, 2, 2);
    write_file(dir + "/grid.xyz", write_plot3d_grid(g));
    P3dDescriptorLayout d = descriptor(4, 0, "");
    d.nscal = 1;
    d.nvect = 1;
    d.scalars = {{"f***.fun", "f", {2}, "Pressure"}};
    // The vector shares its files with the scalar, whose column 2 is also the second component.
    d.vectors = {{"f***.fun", "f", {1, 2, 3}, "Velocity"}};
    write_file(dir + "/flow.desc", write_plot3d_descriptor(d));
    for (int s = 0; s < 4; ++s) {
      P3dFunctionLayout f;
      f.form = c.form;
      f.doubles = c.doubles;
      f.record_pad = c.form == P3dForm::Fortran ? 4 : 0;
      f.blocks = {make_p3d_fblock(3, 2, 2, 3, 1, s)};
      write_file(dir + "/f00" + std::to_string(s) + ".fun", write_plot3d_function(f));
    }
    ReaderSession r(PLOT3D, dir);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(read_grid(r, "grid.xyz", g, c.doubles), 1);
    ASSERT_EQ(read_results(r, "flow.desc"), (std::pair<int, int>{0, 1}));
    ASSERT_EQ(create_part(r.s(), 1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, {1}), 0);
    const int p = slot_named(r, "Pressure"), vel = slot_named(r, "Velocity");
    ASSERT_GT(p, 0);
    ASSERT_GT(vel, 0);
    r.add_variable(p, false);
    r.add_variable(vel, true);
    // The first node, the first of the second k plane (six nodes per plane) and the last one.
    for (int node : {1, 7, 12}) {
      SCOPED_TRACE(testing::Message() << "node " << node);
      // The session stays at time 0; the query reads the steps it needs by itself, and 2.5 expects
      // the mean of steps 2 and 3.
      NodeSeries s = node_query(r.s(), node, 1, p, {0.0f, 1.0f, 2.5f, 3.0f});
      ASSERT_EQ(s.status, 1);
      ASSERT_EQ(s.values.size(), 4u);
      EXPECT_FLOAT_EQ(s.values[0], p3d_function_value(0, 2, node));
      EXPECT_FLOAT_EQ(s.values[1], p3d_function_value(1, 2, node));
      EXPECT_FLOAT_EQ(s.values[2], 0.5f * (p3d_function_value(2, 2, node) + p3d_function_value(3, 2, node)));
      EXPECT_FLOAT_EQ(s.values[3], p3d_function_value(3, 2, node));
      // A vector with weights 0 gives its length, with weights the weighted sum.
      NodeSeries len = node_query(r.s(), node, 1, vel, {2.0f});
      ASSERT_EQ(len.values.size(), 1u);
      const float a = p3d_function_value(2, 1, node), b = p3d_function_value(2, 2, node),
                  cc = p3d_function_value(2, 3, node);
      EXPECT_NEAR(len.values[0], std::sqrt(a * a + b * b + cc * cc), 1e-2);
      // Only the third weight is set, so the result is twice the third component.
      NodeSeries dot = node_query(r.s(), node, 1, vel, {1.0f}, {0.0f, 0.0f, 2.0f});
      ASSERT_EQ(dot.values.size(), 1u);
      EXPECT_FLOAT_EQ(dot.values[0], 2.0f * p3d_function_value(1, 3, node));
    }
    // A sub-range part (i 2..3, k 2: a node map) answers for the grid node its label names.
    ASSERT_EQ(create_part(r.s(), 2, {2, 3, 1, 1, 2, 1, 2, 2, 1}, {1}), 0);
    r.update_result();  // the active variables onto the new part
    // The part holds grid nodes 8, 9, 11 and 12, which are its own nodes 1 to 4. Labels 8 and 12
    // must be found through the map; taken as positions they would lie outside the part.
    for (int node : {8, 12}) {
      NodeSeries s = node_query(r.s(), node, 2, p, {0.0f, 1.0f});
      ASSERT_EQ(s.status, 1) << node;
      ASSERT_EQ(s.values.size(), 2u);
      EXPECT_FLOAT_EQ(s.values[0], p3d_function_value(0, 2, node)) << node;
      EXPECT_FLOAT_EQ(s.values[1], p3d_function_value(1, 2, node)) << node;
    }
    EXPECT_TRUE(r.ok());
  }
}
