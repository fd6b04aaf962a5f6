// "write_geom" and "max_file_size" through the real server: a one-step save of a generated
// case dataset, its files checked against their layouts line by line, and the saved dataset
// read back by a new server with the same arrows, centres and values.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "casewriter.h"
#include "stepcase.h"
#include "stepdataset.h"
#include "geomsession.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

// Part 1: one tria3 (nodes 1-3), part 2: one bar2 (nodes 4, 5); p per node 1.5 i, u per element.
GeomModel small_model() {
  GeomModel m;
  // Nodes take the numbers 1 to 5 in this order. The first three lie in the plane z = 0 and the
  // last two at z = 1, so the two parts share no node.
  for (auto [x, y, z] : {std::tuple{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {2.0f, 2.0f, 1.0f},
                         {3.0f, 2.0f, 1.0f}})
    add_node(m, x, y, z);
  m.parts = {section_part(1, "sheet", {section(3, {1, 2, 3})}), section_part(2, "rod", {section(1, {4, 5})})};
  return m;
}

// Writes d.case with its geometry and variable files into dir. The order in d.variables fixes the
// slot numbers the tests send: p is 1, u is 2 and, when asked for, cz is 3.
void write_source(const std::string& dir, bool with_complex = false) {
  GeomModel m = small_model();
  WriteOptions o;
  write_file(dir + "/m.geo", write_geometry(m, o));
  VarFile p;
  p.desc = "p";
  // The callback gets node numbers counted from 1, so p is 1.5, 3, 4.5 on the triangle and 6, 7.5
  // on the bar.
  p.all_nodes = field_values(m.nnodes(), 1, [](int i, int) { return 1.5f * static_cast<float>(i); });
  write_file(dir + "/p.var", write_varfile(p, o));
  VarFile u;
  u.desc = "u";
  u.components = 3;
  VarSection a, b;
  a.keyword = "tria3";
  // Each section holds one element with three components, so these are one vector per element: (1,
  // 2, 3) on the triangle and (4, 5, 6) on the bar.
  a.values = {1, 2, 3};
  b.keyword = "bar2";
  b.values = {4, 5, 6};
  u.parts = {{1, {a}}, {2, {b}}};
  write_file(dir + "/u.var", write_varfile(u, o));
  CaseDescription d;
  d.geometry.model = "m.geo";
  CaseVariable pv;
  pv.type_ref = "scalar per node";
  pv.desc = "p";
  pv.file = "p.var";
  CaseVariable uv;
  uv.type_ref = "vector per element";
  uv.desc = "u";
  uv.file = "u.var";
  d.variables = {pv, uv};
  if (with_complex) {
    // Both halves start as copies of p. The real part therefore keeps 1.5 at node 1, while the
    // imaginary part gets its own values below, -2 at node 1.
    VarFile re = p, im = p;
    re.desc = "cz real";
    im.desc = "cz imaginary";
    im.all_nodes = field_values(m.nnodes(), 1, [](int i, int) { return -2.0f * static_cast<float>(i); });
    write_file(dir + "/czr.var", write_varfile(re, o));
    write_file(dir + "/czi.var", write_varfile(im, o));
    CaseVariable cv;
    cv.type_ref = "complex scalar per node";
    cv.desc = "cz";
    cv.file = "czr.var";
    cv.ifile = "czi.var";
    cv.freq = "50";
    d.variables.push_back(cv);
  }
  write_file(dir + "/d.case", case_file_text(d));
}

// "swapbytes" before any file is read: 1 for files of the other byte order (as at start-up), 0
// for host order, which is what the writer writes; -1 sends nothing.
std::unique_ptr<ServerSession> open_session(const std::string& dir, const std::string& cs, const std::string& geo,
                                            int swap = -1) {
  ServerOptions so;
  so.workdir = dir;
  auto s = std::make_unique<ServerSession>(so);
  // Checks here are EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which a
  // function that returns the session can't do.
  EXPECT_TRUE(s->start());
  if (swap >= 0) {
    s->command("swapbytes");
    s->send_int(swap);
  }
  EXPECT_TRUE(read_case_files(*s, dir, cs, geo));
  // Client numbers come out equal to the file's part numbers, and the tests rely on that when they
  // name parts 1 and 2 in later commands.
  EXPECT_EQ(create_parts(*s, {1, 2}).clients, (std::vector<int>{1, 2}));
  // Activates p and u. Each command is answered with one status integer, which has to be read
  // before the next command goes out.
  for (auto [cmd, slot] : {std::pair{"add scalar", 1}, {"add vector", 2}}) {
    s->command(cmd);
    s->send_int(slot);
    EXPECT_EQ(s->recv_int(), 0) << cmd;
  }
  return s;
}

// Last step of a session: asks the server to leave and checks that it ends with status 0, so a
// crash on the way out fails the test too.
void finish(ServerSession& s) {
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// The arrows of vector `vec` on client part `part` at location `where` (2 element centres, 1
// nodes) coloured by the per-node scalar 1: with `points`, positions and vectors before each
// chunk's colours, else the colours alone, in the order the server sends them.
std::vector<float> arrow_stream(ServerSession& s, int where, int part, int vec, bool points) {
  s.command("arrows");
  // The selection is sent as four integers: location, part, vector slot and -1. The values after
  // it are fixed, so two streams differ just by these arguments and by the dataset.
  for (int v : {where, part, vec, -1}) s.send_int(v);
  s.send_float(0.0f);
  for (int v : {1, 0}) s.send_int(v);
  for (int k = 0; k < 3; ++k) s.send_float(1.0f);
  for (int v : {0, 1, 3, 0}) s.send_int(v);
  s.send_float(0.0f);
  s.send_float(1.0f);
  std::vector<float> out;
  // Chunks follow until a count of 0 or less. Testing s.ok() as well ends the loop when the link
  // breaks instead of reading on.
  for (int k = s.recv_int(); k > 0 && s.ok(); k = s.recv_int()) {
    // Two blocks of 3 * k floats come per chunk, positions and then vectors, each behind two
    // integers. They are read even when points is false, because the colours come after them in
    // the same stream.
    for (int a = 0; a < 2; ++a) {
      s.recv_int();
      s.recv_int();
      for (int i = 0; i < 3 * k; ++i) {
        const float v = s.recv_float();
        if (points) out.push_back(v);
      }
    }
    // One colour per arrow closes the chunk. With points, a single element thus gives 3 + 3 + 1 =
    // 7 floats and its colour sits at index 6.
    std::vector<float> c = s.recv_floats();
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Centre arrows of the per-element vector (slot 2) coloured by the per-node scalar.
std::vector<float> centre_arrows(ServerSession& s, int part) { return arrow_stream(s, 2, part, 2, true); }

// The defaults describe one ASCII step at time 0 with a file per step. Tests fill it with
// designated initializers, which must follow the order of declaration here. The count n is
// separate from times.size(), so a test can announce one number of steps and send another.
struct SaveRequest {
  std::string base;
  std::vector<int> parts;
  int binary = 0;
  float limit = 100.0f;
  int single = 0;
  int n = 1;
  std::vector<float> times{0.0f};
  std::vector<std::string> descs;
};

// Item 7, then (when 0) the final status.
std::pair<int, int> write_geom(ServerSession& s, const SaveRequest& r) {
  // Sends the request in two stages. The server judges the head, up to the step count, before the
  // times and part descriptions are sent.
  s.command("write_geom");
  s.send_string(r.base);
  s.send_ints(r.parts);
  s.send_int(r.binary);
  s.send_float(r.limit);
  s.send_int(r.single);
  s.send_int(r.n);
  int first = s.recv_int();
  // On a refusal the exchange is over. Sending the times anyway would put data where the server
  // expects its next command. The -1 marks that no final status was received.
  if (first != 0) return {first, -1};
  s.send_floats(r.times);
  // One description per entry of r.parts, in the same order; an empty string is a legal
  // description.
  for (const std::string& d : r.descs) s.send_string(d);
  return {first, s.recv_int()};
}

// Splits at newlines and opens in binary mode, so other bytes stay as they are. A newline at the
// end of the file adds no empty last entry, and a file that can't be opened gives an empty list.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// True for whatever stat can reach, a directory included.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(WriteServer, MaxFileSizeIsWhatAFourByteOffsetReaches) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  for (int i = 0; i < 2; ++i) {
    s.command("max_file_size");
    // 2147483648 / 1e6 is 2147.483648 megabytes, rounded to float just as the expected value is,
    // so an exact comparison holds. Asking twice shows that the reply is one float with nothing
    // left behind it.
    EXPECT_EQ(s.recv_float(), static_cast<float>(2147483648.0 / 1.0e6));
  }
  EXPECT_TRUE(s.ok());
  finish(s);
}

TEST(WriteServer, OneAsciiStepIsWrittenAsItsLayoutsAndReadsBack) {
  const std::string dir = make_temp_dir("writegeom");
  write_source(dir);
  auto a = open_session(dir, "d.case", "m.geo");
  // Taken before the save, as the reference that the reading server must reproduce.
  std::vector<float> before1 = centre_arrows(*a, 1), before2 = centre_arrows(*a, 2);
  ASSERT_EQ(before1.size(), 7u);
  EXPECT_EQ(before1[6], 3.0f) << "mean of 1.5, 3, 4.5";
  const std::string out = make_temp_dir("writegeom_out");
  // The second description is left empty on purpose: the geometry file must then name that part
  // Part_2.
  auto st = write_geom(*a, {.base = out + "/sv", .parts = {1, 2}, .descs = {"first", ""}});
  EXPECT_EQ(st, (std::pair<int, int>{0, 0}));
  finish(*a);

  std::vector<std::string> geo = lines_of(out + "/sv.geo");
  const std::vector<std::string> head = {"Corvexa Model Geometry File", "Corvexa 7.1.0", "node id assign",
                                         "element id assign", "extents"};
  // Five header lines and three lines of extents come before the first part, hence the 8 here and
  // the offset of 8 below. The assertion keeps the iterators inside the list.
  ASSERT_GE(geo.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(geo.begin(), geo.begin() + 5), head);
  // Coordinates are stored as all x, then all y, then all z of a part. Node numbers restart in
  // each part, so the bar's nodes 4 and 5 of the source appear as 1 and 2.
  const std::vector<std::string> parts = {
      "part", "         1", "first", "coordinates", "         3", " 0.00000e+00", " 1.00000e+00", " 0.00000e+00",
      " 0.00000e+00", " 0.00000e+00", " 1.00000e+00", " 0.00000e+00", " 0.00000e+00", " 0.00000e+00", "tria3",
      "         1", "         1         2         3", "part", "         2", "Part_2", "coordinates", "         2",
      " 2.00000e+00", " 3.00000e+00", " 2.00000e+00", " 2.00000e+00", " 1.00000e+00", " 1.00000e+00", "bar2",
      "         1", "         1         2"};
  EXPECT_EQ(std::vector<std::string>(geo.begin() + 8, geo.end()), parts);
  // A per-node file repeats the part structure with the keyword coordinates, and has one value per
  // line in node order: 6 and 7.5 belong to source nodes 4 and 5.
  EXPECT_EQ(lines_of(out + "/sv.p"),
            (std::vector<std::string>{"p", "part", "         1", "coordinates", " 1.50000e+00", " 3.00000e+00",
                                      " 4.50000e+00", "part", "         2", "coordinates", " 6.00000e+00",
                                      " 7.50000e+00"}));
  // A per-element file names the element type in place of coordinates. Each part has one element,
  // so its three lines are the x, y and z component.
  EXPECT_EQ(lines_of(out + "/sv.u"),
            (std::vector<std::string>{"u", "part", "         1", "tria3", " 1.00000e+00", " 2.00000e+00",
                                      " 3.00000e+00", "part", "         2", "bar2", " 4.00000e+00", " 5.00000e+00",
                                      " 6.00000e+00"}));
  std::vector<std::string> cs = lines_of(out + "/sv.case");
  ASSERT_GE(cs.size(), 3u);
  EXPECT_EQ(cs[0], "# ");
  cs.erase(cs.begin(), cs.begin() + 2);  // the date line
  // With a single step and one file per step there is no TIME section, and the model and variable
  // lines carry no set number.
  EXPECT_EQ(cs, (std::vector<std::string>{"# Corvexa 7.1.0 ((a))", "# Case File: sv.case", "", "FORMAT", "",
                                          "type:  corvexa vesk", "", "GEOMETRY", "", "model:                     sv.geo",
                                          "", "VARIABLE", "", "scalar per node:           p sv.p",
                                          "vector per element:        u sv.u"}));

  // The new server works in the output directory, so the case file's relative names must resolve
  // there. Slots 1 and 2 fit again because p and u keep their order.
  auto b = open_session(out, "sv.case", "sv.geo");
  // Exact equality is fair here: the small coordinates and the values such as 1.5 or 7.5 pass
  // through five-decimal text without loss.
  EXPECT_EQ(centre_arrows(*b, 1), before1);
  EXPECT_EQ(centre_arrows(*b, 2), before2);
  finish(*b);
}

// "swapbytes" describes the files being read: a binary save made while it is set (as at start-up)
// is in host order, and a fresh server reading host order gets the same parts, positions and values.
TEST(WriteServer, OneBinaryStepReadsBack) {
  const std::string dir = make_temp_dir("writegeom_bin");
  write_source(dir);
  auto a = open_session(dir, "d.case", "m.geo", 1);
  std::vector<float> before1 = centre_arrows(*a, 1), before2 = centre_arrows(*a, 2);
  const std::string out = make_temp_dir("writegeom_bin_out");
  // The parts are asked for in reverse, so part 2 comes first in the file, which the label check
  // below depends on.
  EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {2, 1}, .binary = 1, .descs = {"rod", "sheet"}}),
            (std::pair<int, int>{0, 0}));
  finish(*a);
  std::ifstream in(out + "/sv.geo", std::ios::binary);
  std::string first(80, '\0');
  in.read(first.data(), 80);
  // The length argument makes the terminating zero byte part of the comparison; a plain literal
  // would stop before it.
  EXPECT_EQ(first.substr(0, 9), std::string("C Binary\0", 9));
  // The first part's label, right after the header records and the extents.
  const std::string geo = read_file(out + "/sv.geo");
  // Seven 80-byte records, one for the storage form, five header lines and the part keyword, plus
  // six floats of extents make 560 + 24 = 584 bytes. The label occupies the next four.
  ASSERT_GE(geo.size(), 80u * 7 + 24 + 4);
  int32_t label = 0;
  // Copied byte by byte into a host integer, so alignment doesn't matter. A label in the other
  // byte order would show up as 33554432 instead of 2.
  std::memcpy(&label, geo.data() + 80 * 7 + 24, 4);
  EXPECT_EQ(label, 2) << "host order";
  std::ifstream var(out + "/sv.p", std::ios::binary);
  std::string vhead(80, '\0');
  var.read(vhead.data(), 80);
  EXPECT_EQ(vhead.substr(0, 2), std::string("p\0", 2)) << "variable files carry no storage record";
  // The 0 is sent because the files just written are in host order, although they were saved while
  // the first server had it set to 1.
  auto b = open_session(out, "sv.case", "sv.geo", 0);
  EXPECT_EQ(centre_arrows(*b, 1), before1);
  EXPECT_EQ(centre_arrows(*b, 2), before2);
  finish(*b);
}

TEST(WriteServer, RefusalsAndEmptyListsWriteNothing) {
  const std::string dir = make_temp_dir("writegeom_refuse");
  write_source(dir);
  auto a = open_session(dir, "d.case", "m.geo");
  const std::string out = make_temp_dir("writegeom_none");
  // A count of 0 steps and, next, a base name of 300 characters are both refused with 14 in the
  // first reply, so neither times nor descriptions are sent.
  EXPECT_EQ(write_geom(*a, {.base = out + "/z", .parts = {1}, .n = 0, .descs = {}}).first, 14);
  EXPECT_EQ(write_geom(*a, {.base = std::string(300, 'a'), .parts = {1}, .descs = {}}).first, 14);
  // Neither part exists. The request still runs through both stages and ends with 0, but the
  // server logs the list as invalid and creates no file.
  auto none = write_geom(*a, {.base = out + "/none", .parts = {77, 9000}, .descs = {"x", "y"}});
  EXPECT_EQ(none, (std::pair<int, int>{0, 0}));
  EXPECT_NE(a->stderr_text().find("Invalid created-parts list from the client"), std::string::npos);
  EXPECT_FALSE(exists(out + "/none.case"));
  EXPECT_FALSE(exists(out + "/none.geo"));
  // One step is announced and two times arrive. That can't show until the second stage, so the
  // first status is 0 and the final one 8.
  EXPECT_EQ(write_geom(*a, {.base = out + "/long", .parts = {1}, .n = 1, .times = {0, 1}, .descs = {"d"}}),
            (std::pair<int, int>{0, 8}))
      << "more times than announced";
  EXPECT_FALSE(exists(out + "/long.case"));
  // The head is accepted, since the output directory matters later, when files are opened: the
  // failure is the final status 2.
  auto bad = write_geom(*a, {.base = out + "/missing_dir/sv", .parts = {1}, .descs = {"d"}});
  EXPECT_EQ(bad, (std::pair<int, int>{0, 2})) << "unwritable place";
  // One session serves all these requests, so each later answer also shows that the earlier
  // refusal left the link in step.
  EXPECT_TRUE(a->ok());
  finish(*a);
}

namespace {

// Opens a step dataset with slots 1 and 2 as scalars and 3 as a vector. The tests that expect
// their save to run through keep file_size_limit at 0; the failed-save test passes a limit in
// bytes.
std::unique_ptr<ServerSession> open_steps(const std::string& dir, const std::string& cs, const std::string& geo,
                                          long file_size_limit = 0) {
  ServerOptions so;
  so.workdir = dir;
  so.file_size_limit = file_size_limit;
  auto s = std::make_unique<ServerSession>(so);
  EXPECT_TRUE(s->start());
  EXPECT_TRUE(read_case_files(*s, dir, cs, geo));
  EXPECT_EQ(create_parts(*s, {STEP_PLATE_LABEL}).clients.size(), 1u);
  for (auto [cmd, slot] : {std::pair{"add scalar", 1}, {"add scalar", 2}, {"add vector", 3}}) {
    s->command(cmd);
    s->send_int(slot);
    EXPECT_EQ(s->recv_int(), 0) << cmd;
  }
  return s;
}

// Colours of the node arrows of "vel" (slot 3) coloured by "qq" (slot 1) on client part 1.
std::vector<float> qq_colours(ServerSession& s) { return arrow_stream(s, 1, 1, 3, false); }

}  // namespace

TEST(WriteServer, StepsGetNumberedFilesATimeSetAndReadBack) {
  const std::string dir = make_temp_dir("writegeom_steps");
  write_step_dataset(dir, false);
  auto a = open_steps(dir, "steps.case", "plate.geo");
  const std::string out = make_temp_dir("writegeom_steps_out");
  // The three times are the dataset's own steps, so each saved file must hold the values of one
  // source step unchanged.
  EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1}, .n = 3, .times = {0, 1, 2}, .descs = {"plate"}}),
            (std::pair<int, int>{0, 0}));
  // Saving moves the server through the times 0, 1 and 2. Afterwards the arrows must again show
  // step 0, which was active before the save.
  EXPECT_EQ(qq_colours(*a), std::vector<float>(STEP_PLATE_NODES, step_qq(1, 0))) << "back at the active time";
  EXPECT_TRUE(exists(out + "/sv.geo")) << "static geometry once, no suffix";
  EXPECT_FALSE(exists(out + "/sv.geo1"));
  for (const char* stem : {"qq", "ee", "vel"})
    for (int k = 1; k <= 3; ++k) EXPECT_TRUE(exists(out + "/sv." + stem + "_" + std::to_string(k))) << stem << k;
  // Index 4 is the first value, after the description, the part keyword, the part number and
  // coordinates. File 2 belongs to time 1.
  EXPECT_EQ(lines_of(out + "/sv.qq_2")[4], " 2.00000e+00");
  std::vector<std::string> cs = lines_of(out + "/sv.case");
  cs.erase(cs.begin(), cs.begin() + 2);
  // The 1 in front of each variable name refers to time set 1. The model line has no such number
  // because the geometry is static and stored once.
  EXPECT_EQ(cs, (std::vector<std::string>{"# Corvexa 7.1.0 ((a))", "# Case File: sv.case", "", "FORMAT", "",
                                          "type:  corvexa vesk", "", "GEOMETRY", "", "model:                     sv.geo",
                                          "", "VARIABLE", "", "scalar per node:           1 qq sv.qq_*",
                                          "scalar per element:        1 ee sv.ee_*",
                                          "vector per node:           1 vel sv.vel_*", "", "TIME", "",
                                          "time set:          1", "number of steps:       3",
                                          "filename start number: 1", "filename increment:    1",
                                          "time values:           0 1 2"}));
  finish(*a);
  auto b = open_steps(out, "sv.case", "sv.geo");
  // Step 2 first and then back to 1, so the values have to come from the file of the requested
  // step and not from simply reading on.
  for (int step : {2, 1}) {
    set_active_time(*b, static_cast<float>(step));
    b->command("update result");
    EXPECT_EQ(qq_colours(*b), std::vector<float>(STEP_PLATE_NODES, step_qq(1, step)));
  }
  finish(*b);
}

TEST(WriteServer, ManyStepsWidenTheFileNumberAndWrapTheTimes) {
  const std::string dir = make_temp_dir("writegeom_many");
  write_step_dataset(dir, false);
  auto a = open_steps(dir, "steps.case", "plate.geo");
  // Nine steps need one digit in the file names, 25 need two: qq_1 becomes qq_01 and the pattern
  // in the case file gets a second asterisk.
  for (int n : {9, 25}) {
    SCOPED_TRACE(n);
    const std::string out = make_temp_dir("writegeom_many_out");
    std::vector<float> times;
    // Spreads n times evenly from 0 to 2. Nine steps lie 0.25 apart and print short; 25 steps lie
    // 1/12 apart and print with many digits.
    for (int i = 0; i < n; ++i) times.push_back(2.0f * static_cast<float>(i) / static_cast<float>(n - 1));
    EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1}, .n = n, .times = times, .descs = {"plate"}}),
              (std::pair<int, int>{0, 0}));
    EXPECT_TRUE(exists(out + (n == 9 ? "/sv.qq_9" : "/sv.qq_25")));
    EXPECT_TRUE(exists(out + (n == 9 ? "/sv.qq_1" : "/sv.qq_01")));
    std::vector<std::string> cs = lines_of(out + "/sv.case");
    bool in_times = false;
    int lines = 0;
    for (const std::string& l : cs) {
      if (l.rfind("scalar per node:", 0) == 0) {
        EXPECT_EQ(l, n == 9 ? "scalar per node:           1 qq sv.qq_*" : "scalar per node:           1 qq sv.qq_**");
      }
      // The list of times is the last thing in the case file, so from this line on each line
      // belongs to it.
      if (l.rfind("time values:", 0) == 0) in_times = true;
      if (!in_times) continue;
      ++lines;
      EXPECT_LE(l.size(), 80u);
      if (lines > 1) {
        // The label and its padding take 23 columns, so continuation lines start with 23 blanks
        // and their values line up under the first.
        EXPECT_EQ(l.substr(0, 23), std::string(22, ' ') + " ");
      }
    }
    // The nine short values take 33 characters with their blanks, 56 with the label, and stay on
    // one line within 80 columns.
    EXPECT_EQ(lines > 1, n == 25) << "only the long list wraps";
  }
  finish(*a);
}

TEST(WriteServer, OneSingleFileStepIsFramedIndexedAndReadsBack) {
  for (int binary : {0, 1}) {
    SCOPED_TRACE(binary);
    const std::string dir = make_temp_dir("writegeom_single");
    write_source(dir);
    auto a = open_session(dir, "d.case", "m.geo");
    std::vector<float> before1 = centre_arrows(*a, 1), before2 = centre_arrows(*a, 2);
    const std::string out = make_temp_dir("writegeom_single_out");
    EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1, 2}, .binary = binary, .single = 1,
                              .descs = {"first", "second"}}),
              (std::pair<int, int>{0, 0}));
    finish(*a);
    if (!binary) {
      std::vector<std::string> p = lines_of(out + "/sv.p_1");
      // One begin line, twelve lines of the variable file, one end line and five lines of index
      // make 19.
      ASSERT_EQ(p.size(), 19u);
      EXPECT_EQ(p[0], "BEGIN TIME STEP # 0 (0)");
      EXPECT_EQ(p[1], "p");
      EXPECT_EQ(p[13], "END TIME STEP");
      // one offset: the first byte after the begin line
      EXPECT_EQ(p[14], "                   1");
      // The begin line has 23 characters plus its newline, so the step's data start at byte 24,
      // counted from 0.
      EXPECT_EQ(p[15], "                  24");
      EXPECT_EQ(p[16], "                   0");
      EXPECT_EQ(p[18], "FILE_INDEX");
      std::vector<std::string> cs = lines_of(out + "/sv.case");
      // Drops the two lines that are checked elsewhere or hold the date, and the nine up to the
      // model line, 11 in all.
      cs.erase(cs.begin(), cs.begin() + 11);
      // In single-file form each entry has two numbers, time set and file set, and even one static
      // step gets a TIME and a FILE section and the suffix _1, the geometry too.
      EXPECT_EQ(cs, (std::vector<std::string>{"model:                     1 1 sv.geo_1", "", "VARIABLE", "",
                                              "scalar per node:           1 1 p sv.p_1",
                                              "vector per element:        1 1 u sv.u_1", "", "TIME", "",
                                              "time set:          1", "number of steps:       1",
                                              "time values:           0", "", "FILE", "", "file set:          1",
                                              "number of steps:       1"}));
    }
    // The geometry must be opened under its numbered name. The byte order is announced for the
    // binary form; the ASCII form needs no such command.
    auto b = open_session(out, "sv.case", "sv.geo_1", binary ? 0 : -1);
    EXPECT_EQ(centre_arrows(*b, 1), before1);
    EXPECT_EQ(centre_arrows(*b, 2), before2);
    finish(*b);
  }
}

// At about 0.0007 MB a step, two steps take 0.0014 and fit under 0.0016, while a third would reach
// 0.0021. Times 0 and 1 therefore share the first file and time 2 opens the second.
TEST(WriteServer, SingleFileSeriesSplitAtTheLimit) {
  const std::string dir = make_temp_dir("writegeom_split");
  write_step_dataset(dir, false);
  auto a = open_steps(dir, "steps.case", "plate.geo");
  const std::string out = make_temp_dir("writegeom_split_out");
  // about 0.0007 MB a step of a plate scalar: two steps to a file
  EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1}, .limit = 0.0016f, .single = 1, .n = 3,
                            .times = {0, 1, 2}, .descs = {"plate"}}),
            (std::pair<int, int>{0, 0}));
  EXPECT_TRUE(exists(out + "/sv.qq_1"));
  EXPECT_TRUE(exists(out + "/sv.qq_2"));
  EXPECT_FALSE(exists(out + "/sv.qq_3"));
  std::vector<std::string> q1 = lines_of(out + "/sv.qq_1"), q2 = lines_of(out + "/sv.qq_2");
  // Each file of the series closes with its own index, not just the last one.
  EXPECT_EQ(q1.back(), "FILE_INDEX");
  EXPECT_EQ(q2.back(), "FILE_INDEX");
  EXPECT_EQ(q2[0], "BEGIN TIME STEP # 3 (2)") << "numbering goes on";
  std::vector<std::string> cs = lines_of(out + "/sv.case");
  std::string all;
  for (const std::string& l : cs) all += l + "\n";
  // The variable points to time set 2 and file set 2. That file set lists each file with the
  // number of steps in it, 2 and then 1.
  EXPECT_NE(all.find("scalar per node:           2 2 qq sv.qq_*\n"), std::string::npos) << all;
  EXPECT_NE(all.find("file set:          2\nfilename index:        1\nnumber of steps:       2\n"
                     "filename index:        2\nnumber of steps:       1\n"),
            std::string::npos)
      << all;
  // over the client's limit a step stays alone in its file, and the save ends with 17
  const std::string big = make_temp_dir("writegeom_limit_out");
  // The limit of 0.0001 MB is 100 bytes, less than one step. The files are still written in full,
  // and the status 17 with the logged message reports that the limit was passed.
  EXPECT_EQ(write_geom(*a, {.base = big + "/sv", .parts = {1}, .limit = 0.0001f, .single = 1, .n = 2,
                            .times = {0, 1}, .descs = {"plate"}}),
            (std::pair<int, int>{0, 17}));
  EXPECT_TRUE(exists(big + "/sv.qq_2"));
  EXPECT_NE(a->stderr_text().find("exceeding user-defined file size limit"), std::string::npos);
  finish(*a);
  auto b = open_steps(out, "sv.case", "sv.geo_1");
  // Starts in the second file and then goes back into the first, so the reader has to cross the
  // file boundary and use the offsets in both.
  for (int step : {2, 0, 1}) {
    set_active_time(*b, static_cast<float>(step));
    b->command("update result");
    EXPECT_EQ(qq_colours(*b), std::vector<float>(STEP_PLATE_NODES, step_qq(1, step))) << step;
  }
  finish(*b);
}

TEST(WriteServer, AComplexVariableKeepsItsRealAndImaginaryFiles) {
  const std::string dir = make_temp_dir("writegeom_cplx");
  write_source(dir, true);
  auto a = open_session(dir, "d.case", "m.geo");
  a->command("add scalar");
  // Slot 3 is the complex variable, which write_source appends after p and u.
  a->send_int(3);
  EXPECT_EQ(a->recv_int(), 0);
  const std::string out = make_temp_dir("writegeom_cplx_out");
  EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1, 2}, .descs = {"sheet", "rod"}}),
            (std::pair<int, int>{0, 0}));
  finish(*a);
  EXPECT_EQ(lines_of(out + "/sv.cz_r")[4], " 1.50000e+00");
  // A minus sign takes the column that is blank in front of a positive number, so all values keep
  // the same width of 12.
  EXPECT_EQ(lines_of(out + "/sv.cz_i")[4], "-2.00000e+00");
  std::vector<std::string> cs = lines_of(out + "/sv.case");
  // The real file comes first, then the imaginary one, then the frequency text that the source
  // case file gave.
  EXPECT_EQ(cs.back(), "complex scalar per node:           cz sv.cz_r sv.cz_i 50");
  auto b = open_session(out, "sv.case", "sv.geo");
  b->command("add scalar");
  b->send_int(3);
  EXPECT_EQ(b->recv_int(), 0) << "the saved pair reads back";
  finish(*b);
}

// N_ marks values per node and E_ values per element. Changing p to elements takes the mean over
// each element: (1.5 + 3 + 4.5) / 3 = 3 and (6 + 7.5) / 2 = 6.75.
TEST(WriteServer, BothOrdersAndTheOtherOrderMarkTheirFiles) {
  const std::string dir = make_temp_dir("writegeom_orders");
  write_source(dir);
  auto a = open_session(dir, "d.case", "m.geo");
  struct Case {
    const char* flag;
    // The expected last lines of the case file: four when both forms are saved, two when just the
    // converted form is.
    std::vector<std::string> lines;
  } cases[] = {
      {"both orders",
       {"scalar per node:           p sv.N_p", "vector per element:        u sv.E_u",
        "scalar per element:        p sv.E_p", "vector per node:           u sv.N_u"}},
      {"other order", {"scalar per element:        p sv.E_p", "vector per node:           u sv.N_u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    a->command(c.flag);
    a->send_int(1);
    const std::string out = make_temp_dir("writegeom_orders_out");
    EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1, 2}, .descs = {"sheet", "rod"}}),
              (std::pair<int, int>{0, 0}));
    a->command(c.flag);
    // Switched off again after the save, because the same server runs the next case and the two
    // flags would otherwise overlap.
    a->send_int(0);
    std::vector<std::string> cs = lines_of(out + "/sv.case");
    ASSERT_GE(cs.size(), c.lines.size());
    // The size is cast to a signed type before it is subtracted from the iterator, and the
    // assertion above ensures that enough lines exist.
    EXPECT_EQ(std::vector<std::string>(cs.end() - static_cast<long>(c.lines.size()), cs.end()), c.lines);
    // the per-node scalar averaged over each element's nodes
    EXPECT_EQ(lines_of(out + "/sv.E_p"),
              (std::vector<std::string>{"p", "part", "         1", "tria3", " 3.00000e+00", "part", "         2",
                                        "bar2", " 6.75000e+00"}));
    EXPECT_TRUE(exists(out + "/sv.N_u"));
    // u is given per element, so N_u is its converted form and appears under both flags. N_p is p
    // as it was given and is left out under the other-order flag.
    EXPECT_EQ(exists(out + "/sv.N_p"), std::string(c.flag) == "both orders");
  }
  finish(*a);
}

TEST(WriteServer, ConstantsKeepTheirValueAtTheSavedSteps) {
  const std::string dir = make_temp_dir("writegeom_const");
  StepDataset d;
  for (int s = 0; s < 3; ++s) {
    GeomModel m;
    // Each step shifts the triangle by 1 in x and leaves its connectivity alone. That is what
    // makes the saved model line say change_coords_only.
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}}) add_node(m, x + static_cast<float>(s), y, 0);
    m.parts = {section_part(1, "moving", {section(3, {1, 2, 3})})};
    d.geometry.push_back(m);
  }
  // One constant per step. The last has a fraction, which shows that whole numbers print without
  // decimals and others keep theirs.
  d.constant = {7.0f, 8.0f, 9.5f};
  d.times = {0.0f, 1.0f, 2.0f};
  write_step_dataset(dir, d);
  ServerOptions so;
  so.workdir = dir;
  ServerSession s(so);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(open_step_dataset(s, dir));
  ASSERT_EQ(create_parts(s, {1}).clients.size(), 1u);
  s.command("load 1 constant");  // activates it
  s.send_int(1);
  ASSERT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_float(), 7.0f);
  struct Case {
    int n;
    std::vector<float> times;
    // The expected line of the constant. Three steps list all values behind a time set number; a
    // single step at time 1 gives just that step's value, 8, and no set number.
    std::vector<std::string> tail;
  } cases[] = {
      {3, {0, 1, 2}, {"constant per case:         1 load 7 8 9.5"}},
      {1, {1}, {"constant per case:           load 8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string out = make_temp_dir("writegeom_const_out");
    EXPECT_EQ(write_geom(s, {.base = out + "/sv", .parts = {1}, .n = c.n, .times = c.times, .descs = {"m"}}),
              (std::pair<int, int>{0, 0}));
    std::string all;
    // Each line gets its newline back, so a match that ends in a newline can't be the beginning of
    // a longer value.
    for (const std::string& l : lines_of(out + "/sv.case")) all += l + "\n";
    EXPECT_NE(all.find(c.tail[0] + "\n"), std::string::npos) << all;
    if (c.n == 3) {
      EXPECT_NE(all.find("model:                     1 sv.geo_* change_coords_only\n"), std::string::npos) << all;
      // Moving coordinates need a geometry file per step, in contrast to the static plate, which
      // is written once.
      EXPECT_TRUE(exists(out + "/sv.geo_3"));
    }
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// A step count past the most one save writes is refused at item 7 before anything is sized by
// it; the server stays up and in step.
TEST(WriteServer, StepCountsPastTheMaximumAreRefusedBeforeAnythingIsSized) {
  const std::string dir = make_temp_dir("writegeom_steps_max");
  write_source(dir);
  auto a = open_session(dir, "d.case", "m.geo");
  const std::string out = make_temp_dir("writegeom_steps_max_out");
  // The largest integer and the first count past the maximum must both be turned away in the first
  // reply, with status 1.
  for (int n : {INT_MAX, 1000001}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1}, .n = n, .descs = {"d"}}).first, 1);
    a->command("max_file_size");
    EXPECT_EQ(a->recv_float(), static_cast<float>(2147483648.0 / 1.0e6)) << "the next command answers";
  }
  EXPECT_FALSE(exists(out + "/sv.case"));
  // One time is sent for a million announced steps and the save still succeeds: fewer times than
  // announced are accepted, while more of them end with 8.
  EXPECT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1}, .n = 1000000, .times = {0}, .descs = {"d"}}),
            (std::pair<int, int>{0, 0}))
      << "the maximum itself is taken";
  EXPECT_TRUE(exists(out + "/sv.case"));
  EXPECT_TRUE(a->ok());
  finish(*a);
}

namespace {

// Every file of a directory with its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
  // A directory is listed in no fixed order, so the contents are keyed by file name to let two
  // snapshots be compared.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = read_file(e.path().string());
  return out;
}

}  // namespace

// A save that runs out of room (the server's file-size limit below the size of its largest
// file) fails, one file per step and single-file alike, and leaves the dataset saved before under
// the same base name byte for byte, with no temporary beside it and no case file naming a
// half-written file.
TEST(WriteServer, AFailedSaveKeepsThePreviousDataset) {
  const std::string dir = make_temp_dir("writegeom_full");
  write_step_dataset(dir, false);
  for (int single : {0, 1}) {
    SCOPED_TRACE(single);
    const std::string out = make_temp_dir("writegeom_full_out");
    // The first save runs on a server without the small limit and provides the dataset that has to
    // survive.
    auto a = open_steps(dir, "steps.case", "plate.geo");
    ASSERT_EQ(write_geom(*a, {.base = out + "/sv", .parts = {1}, .single = single, .n = 3, .times = {0, 1, 2},
                              .descs = {"plate"}}),
              (std::pair<int, int>{0, 0}));
    finish(*a);
    const std::map<std::string, std::string> good = files_of(out);
    size_t largest = 0;
    for (const auto& [name, bytes] : good) largest = std::max(largest, bytes.size());
    // With a largest file above 400 bytes, half of it is at least 200, so the limit passed below
    // is a real one and not 0.
    ASSERT_GT(largest, 400u);
    // Half of the largest file's size means that this file can't be completed, while smaller ones
    // may well be written before the failure.
    auto b = open_steps(dir, "steps.case", "plate.geo", static_cast<long>(largest / 2));
    // Same base name, but reversed times and another description, so a replaced case file,
    // geometry or first or last step would differ from the saved bytes.
    EXPECT_EQ(write_geom(*b, {.base = out + "/sv", .parts = {1}, .single = single, .n = 3, .times = {2, 1, 0},
                              .descs = {"other"}}),
              (std::pair<int, int>{0, 4}));
    EXPECT_TRUE(b->ok());
    finish(*b);
    const std::map<std::string, std::string> after = files_of(out);
    // Equal counts, together with each old name being found below, mean the two sets of names are
    // identical, so no temporary remains.
    EXPECT_EQ(after.size(), good.size()) << "no file is added";
    for (const auto& [name, bytes] : good) {
      auto it = after.find(name);
      ASSERT_NE(it, after.end()) << name;
      // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not two whole
      // files.
      EXPECT_TRUE(it->second == bytes) << name << " changed";
    }
  }
}

namespace {

// Part 1: two hexa8 with given node ids 100, 103, ... and element ids 40 and 17; part 2: an
// iblanked 3 x 3 x 2 block with its middle column blanked out.
void write_labelled_source(const std::string& dir) {
  GeomModel m;
  m.node_mode = m.element_mode = "given";
  GeomPart hexa = hexa_grid_part(m, 1, 2, 1, 1);
  // Connectivity names nodes by their given ids.
  for (ElemSection& sct : hexa.sections) {
    // The ids run downwards, so labels that were sorted or renumbered on the way would be noticed.
    sct.ids = {40, 17};
    // Turns node index c, counted from 1, into its id: 1 becomes 100, 2 becomes 103. The formula
    // has to agree with the one that fills node_ids below.
    for (int& c : sct.conn) c = 97 + 3 * c;
  }
  for (int i = 0; i < m.nnodes(); ++i) m.node_ids.push_back(100 + 3 * i);
  // The hexa part is copied in here, so its ids and connectivity must be final by now. The block's
  // indices count from 1, and i = j = 2 picks the middle column at both k levels.
  m.parts = {hexa, lattice_block(2, "blk", 3, 3, 2, [](int i, int j, int) { return i == 2 && j == 2; })};
  write_file(dir + "/m.geo", write_geometry(m, WriteOptions{}));
  CaseDescription d;
  d.geometry.model = "m.geo";
  write_file(dir + "/d.case", case_file_text(d));
}

// The geometry of both parts and the element labels of the first, as a client sees them.
struct Seen {
  Download geometry;
  std::vector<int> elem_labels;
};

Seen seen(ServerSession& s, const std::vector<int>& clients) {
  Seen out;
  out.geometry = loadp_many(s, clients, {3, 3});
  // The download goes on only when its head is 1, 1 (the part exists and has the ids).
  s.command("get elem labels");
  s.send_int(clients[0]);
  // The second integer is read just when the first is 1. The chunk request is then sent, and
  // otherwise elem_labels stays empty.
  if (s.recv_int() == 1 && s.recv_int() == 1) {
    s.send_int(-1);
    s.send_float(0.0f);
    out.elem_labels = recv_label_chunks(s).labels;
  }
  return out;
}

}  // namespace

// Given ids, connectivity and iblanks, written in whole arrays, read back the same from an ASCII
// and a binary save.
TEST(WriteServer, IdsConnectivityAndIblanksReadBackFromBothForms) {
  const std::string dir = make_temp_dir("writegeom_ids");
  write_labelled_source(dir);
  ServerOptions so;
  so.workdir = dir;
  ServerSession a(so);
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(read_case_files(a, dir, "d.case", "m.geo"));
  BuiltParts hb = create_parts(a, {1});
  ASSERT_EQ(hb.clients.size(), 1u) << hb.status << a.stderr_text();
  // The three triples cover the whole 3 x 3 x 2 block: 1 to 3, 1 to 3 and 1 to 2, each with step
  // 1.
  BuiltParts bb = create_block_part(a, 2, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 1);
  ASSERT_EQ(bb.clients.size(), 1u) << a.stderr_text();
  const std::vector<int> clients = {hb.clients[0], bb.clients[0]};
  const Seen source = seen(a, clients);
  ASSERT_EQ(source.geometry.parts.size(), 2u);
  // Guards the reference itself: had the source lost its labels, the comparisons below would agree
  // on wrong data.
  EXPECT_EQ(source.elem_labels, (std::vector<int>{40, 17}));
  for (int binary : {0, 1}) {
    SCOPED_TRACE(binary);
    const std::string out = make_temp_dir("writegeom_ids_out");
    ASSERT_EQ(write_geom(a, {.base = out + "/sv", .parts = clients, .binary = binary, .descs = {"hexa", "blk"}}),
              (std::pair<int, int>{0, 0}));
    ServerOptions bo;
    bo.workdir = out;
    ServerSession b(bo);
    ASSERT_TRUE(b.start());
    b.command("swapbytes");
    // Needed for the binary save, which is in host order, and sent before any file is read.
    b.send_int(0);
    ASSERT_TRUE(read_case_files(b, out, "sv.case", "sv.geo"));
    // The saved file numbers its parts by the client numbers they had at the save, so those are
    // the numbers to ask for. A braced list is evaluated from left to right, so the hexa part is
    // built first, as in the source session.
    const std::vector<int> back = {create_parts(b, {clients[0]}).clients.at(0),
                                   create_block_part(b, clients[1], {1, 3, 1, 1, 3, 1, 1, 2, 1}, 1).clients.at(0)};
    const Seen again = seen(b, back);
    EXPECT_EQ(again.elem_labels, source.elem_labels);
    ASSERT_EQ(again.geometry.parts.size(), 2u);
    for (size_t p = 0; p < 2; ++p) {
      EXPECT_EQ(again.geometry.parts[p].x, source.geometry.parts[p].x) << p;
      EXPECT_EQ(again.geometry.parts[p].z, source.geometry.parts[p].z) << p;
      // The polygons reflect both connectivity and blanking, so a shifted node number or a lost
      // iblank shows up here even when the coordinates agree.
      EXPECT_EQ(again.geometry.parts[p].polygons(), source.geometry.parts[p].polygons()) << p;
    }
    EXPECT_EQ(again.geometry.polys, source.geometry.polys);
    finish(b);
  }
  finish(a);
}
