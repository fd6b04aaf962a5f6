// PLOT3D grids through the real server: the "read geom" exchange over every form, dimension,
// zoning, iblanking, precision and byte order; the open checks and broken grids; the
// "create plot3d part" exchange and its refusals; "plot3d_test" and the precision commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "plot3dwriter.h"

using namespace corvexa_test;

namespace {

// Drives a live server process over its command link and compares each reply, in order, with what
// the written grid file should produce. Every test gets a new temporary directory and a new
// session, writes a grid there from a P3dGridLayout, sends the matching settings, and then reads
// the reply fields one by one. The link carries bare values without names, so a helper that reads
// one integer too many or too few shifts every later expectation. Zones must be read before parts
// are created, because part requests refer to zones by their number in the last grid read.
struct ZoneRow {
  int i, j, k, code;
  bool operator==(const ZoneRow&) const = default;
};

// Fields start at -1 so that a reply which never arrived differs from a received 0. zone_count
// keeps its -1 when the open reply is not 0, because the server then sends no zone list.
struct GeomReply {
  int accepted = -1, open = -1;
  std::vector<ZoneRow> zones;
  int zone_count = -1;
  int geom_change = -1, node_labels = -1, element_labels = -1, status = -1;
};

class Plot3dServer : public ::testing::Test {
 protected:
  // Data type and directory are sent once here, so the tests can name grid files without a path.
  // If an assertion here fails, the test body is skipped but TearDown still runs.
  void SetUp() override {
    dir_ = make_temp_dir("plot3d");
    ServerOptions o;
    o.workdir = dir_;
    session_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(session_->start());
    s().command("set data type");
    s().send_int(1);
    s().command("set file path");
    s().send_string(dir_);
  }
  void TearDown() override {
    // The session may be missing or already broken at this point, so "Exit" is sent only over a
    // working link.
    if (session_ && session_->ok()) {
      s().command("Exit");
      s().wait_exit();
    }
  }
  ServerSession& s() { return *session_; }
  void put(const std::string& name, const std::string& bytes) { write_file(dir_ + "/" + name, bytes); }
  // No reply is read after the value, so this suits only commands that answer nothing; otherwise
  // the next receive would pick up the leftover.
  void flag(const char* cmd, int v) {
    s().command(cmd);
    s().send_int(v);
  }

  // The accepted reply must be taken before the settings are sent, and the open reply decides what
  // follows: 0 brings a zone count and four integers per zone, anything else goes straight on. The
  // last four integers are read in both cases, so a refused file still leaves the link in step.
  GeomReply read_geom(const std::string& name, std::vector<int> settings) {
    GeomReply g;
    s().command("read geom");
    s().send_string(name);
    s().send_int(0);
    g.accepted = s().recv_int();
    s().send_ints(settings);
    g.open = s().recv_int();
    if (g.open == 0) {
      g.zone_count = s().recv_int();
      // Checking the session in the condition ends the loop once the link fails, whatever count
      // was received.
      for (int z = 0; z < g.zone_count && s().ok(); ++z) {
        ZoneRow r;
        r.i = s().recv_int();
        r.j = s().recv_int();
        r.k = s().recv_int();
        r.code = s().recv_int();
        g.zones.push_back(r);
      }
    }
    g.geom_change = s().recv_int();
    g.node_labels = s().recv_int();
    g.element_labels = s().recv_int();
    g.status = s().recv_int();
    return g;
  }

  // "create plot3d part": the list reply, then the status.
  std::pair<int, int> create(int part, const std::vector<int>& ranges, int len, const std::vector<int>& zones,
                             int option) {
    // The ranges are nine integers: first, last and step for i, then j, then k, with planes
    // counted from 1. The announced length is a separate argument from the zone list, so a test
    // can make the two disagree. The list reply comes between length and zones, and zones and
    // option are sent even when it is 1.
    s().command("create plot3d part");
    s().send_int(part);
    s().send_ints(ranges);
    s().send_int(len);
    int list = s().recv_int();
    s().send_ints(zones);
    s().send_int(option);
    int status = s().recv_int();
    return {list, status};
  }

  // The answer is one integer array in the order of settings_of: iblanked, multi-zone, form,
  // dimensions minus 1.
  std::vector<int> test_form(const std::string& name) {
    s().command("plot3d_test");
    s().send_string(name);
    s().send_string(dir_);
    return s().recv_ints();
  }

  std::string dir_;
  std::unique_ptr<ServerSession> session_;
};

std::vector<int> settings_of(const P3dGridLayout& g) {
  // The order is fixed by the exchange, and the last entry is one less than the dimension. A 3D
  // multi-zone Fortran grid with iblanking gives {1, 1, 2, 2}.
  return {g.iblanked ? 1 : 0, g.multi ? 1 : 0, static_cast<int>(g.form), g.dims - 1};
}

P3dGridLayout grid(P3dForm form, int dims, bool multi, bool iblanked, bool doubles, bool big) {
  P3dGridLayout g;
  g.form = form;
  g.dims = dims;
  g.multi = multi;
  g.iblanked = iblanked;
  g.doubles = doubles;
  g.big_endian = big;
  g.record_pad = form == P3dForm::Fortran ? 8 : 0;
  // Axes the dimension lacks get size 1. The first zone is thus 4 x 3 x 2 in 3D, 4 x 3 x 1 in 2D
  // and 4 x 1 x 1 in 1D, and the second 2 x 2 x 3, 2 x 2 x 1 and 2 x 1 x 1. Different sizes make
  // swapped axes or zones show up.
  int j = dims > 1 ? 3 : 1, k = dims > 2 ? 2 : 1;
  // The first zone's iblank pattern contains a 0 and the second's only 1, which makes the server
  // report different codes for them, 2 and 1.
  g.zones.push_back(make_p3d_zone(4, j, k, 0.0f, iblanked ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{}));
  if (multi)
    g.zones.push_back(make_p3d_zone(2, dims > 1 ? 2 : 1, dims > 2 ? 3 : 1, 10.0f,
                                    iblanked ? std::vector<int32_t>{1} : std::vector<int32_t>{}));
  return g;
}

TEST_F(Plot3dServer, ReadGeomListsTheZonesOfEveryForm) {
  // Numbers the files so that each combination reads its own: 12 for text and 48 for each binary
  // form, 108 in all.
  int n = 0;
  for (P3dForm form : {P3dForm::Ascii, P3dForm::CBinary, P3dForm::Fortran})
    for (int dims = 1; dims <= 3; ++dims)
      for (bool multi : {false, true})
        for (bool ib : {false, true})
          for (bool dbl : {false, true})
            for (bool big : {true, false}) {
              if (form == P3dForm::Ascii && (dbl || !big)) continue;  // text has neither
              P3dGridLayout g = grid(form, dims, multi, ib, dbl, big);
              SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << " dims " << dims << " multi "
                                              << multi << " iblank " << ib << " double " << dbl << " big " << big);
              // Byte order and precision are not part of the settings array, so both must be set
              // before the read. Since the server keeps them, they are sent again for every
              // combination.
              flag("swapbytes", big ? 1 : 0);
              flag("plot3d_grid_precision", dbl ? 1 : 0);
              std::string name = "g" + std::to_string(n++) + ".xyz";
              put(name, write_plot3d_grid(g));
              GeomReply r = read_geom(name, settings_of(g));
              // A broken link ends the test here, because later combinations would only repeat the
              // same failure.
              ASSERT_TRUE(s().ok());
              EXPECT_EQ(r.accepted, 0);
              EXPECT_EQ(r.open, 0);
              std::vector<ZoneRow> want;
              for (size_t z = 0; z < g.zones.size(); ++z)
                want.push_back({g.zones[z].i, g.zones[z].j, g.zones[z].k, ib ? (z == 0 ? 2 : 1) : 3});
              EXPECT_EQ(r.zone_count, static_cast<int>(g.zones.size()));
              EXPECT_EQ(r.zones, want);
              EXPECT_EQ(r.geom_change, 0);
              EXPECT_EQ(r.node_labels, 1);
              EXPECT_EQ(r.element_labels, 1);
              EXPECT_EQ(r.status, 0);
            }
}

TEST_F(Plot3dServer, OpenChecksAndBrokenGrids) {
  // Precision 0 means single. No "swapbytes" is sent in this test, so the big-endian files rely on
  // the state the server starts with.
  flag("plot3d_grid_precision", 0);
  // Missing file: 1, then status 2.
  GeomReply r = read_geom("nothing.xyz", {0, 0, 1, 2});
  EXPECT_EQ(r.open, 1);
  EXPECT_EQ(r.status, 2);

  // C binary single zone whose I is 10001: 1, then 3.
  P3dGridLayout big = grid(P3dForm::CBinary, 1, false, false, false, true);
  // Replaces the small default zone. The file itself is complete and well formed; only the size in
  // its header makes the open check refuse it.
  big.zones = {make_p3d_zone(10001, 1, 1)};
  put("big.xyz", write_plot3d_grid(big));
  r = read_geom("big.xyz", settings_of(big));
  EXPECT_EQ(r.open, 1);
  EXPECT_EQ(r.status, 3);

  // Fortran with unequal markers: 1, then 3.
  P3dGridLayout f = grid(P3dForm::Fortran, 3, false, false, false, true);
  std::string bytes = write_plot3d_grid(f);
  // The record takes 4 bytes of leading marker, 12 of sizes and 8 of padding, so the trailing
  // marker fills bytes 24 to 27. In big-endian order byte 27 is the lowest, and adding 1 makes the
  // marker differ from the leading one by just one.
  bytes[27] = static_cast<char>(bytes[27] + 1);  // trailing marker of the sizes record (12 bytes + pad 8)
  put("markers.xyz", bytes);
  r = read_geom("markers.xyz", settings_of(f));
  EXPECT_EQ(r.open, 1);
  EXPECT_EQ(r.status, 3);

  // Truncated grids of every form: 0, then zone count 0 and status 3.
  for (P3dForm form : {P3dForm::Ascii, P3dForm::CBinary, P3dForm::Fortran}) {
    P3dGridLayout t = grid(form, 3, true, true, false, true);
    std::string full = write_plot3d_grid(t);
    // 24 bytes are more than the 8 bytes of padding and 4 of marker that close a Fortran record,
    // so real values go missing too. The start of the file stays whole, which is why the open
    // check passes and the failure only shows in the zone scan.
    put("cut.xyz", full.substr(0, full.size() - 24));
    r = read_geom("cut.xyz", settings_of(t));
    SCOPED_TRACE(static_cast<int>(form));
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.zone_count, 0);
    EXPECT_EQ(r.status, 3);
  }

  // A Fortran record shorter than the values it must hold.
  P3dGridLayout shortrec = grid(P3dForm::Fortran, 2, false, false, false, true);
  // Without padding a 2D sizes record is exactly 4 + 8 + 4 bytes, which puts the next record's
  // marker at a known offset.
  shortrec.record_pad = 0;
  std::string sb = write_plot3d_grid(shortrec);
  // zone record lead at offset 4 + 8 + 4 = 16; claim 4 bytes less than its 2 x 12 floats
  uint32_t lead = 2 * 12 * 4 - 4;
  // Writes the marker highest byte first, as the file is big-endian: 92 becomes 00 00 00 5C where
  // 96 stood.
  for (int b = 0; b < 4; ++b) sb[16 + b] = static_cast<char>((lead >> (24 - 8 * b)) & 0xFF);
  put("shortrec.xyz", sb);
  r = read_geom("shortrec.xyz", settings_of(shortrec));
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.zone_count, 0);
  EXPECT_EQ(r.status, 3);

  // A multi-zone ASCII file whose count is 0: no zones and status 0; negative: status 3; more
  // than 5000: status 3; a size below 1: status 3.
  const std::pair<std::string, int> texts[] = {
      {"0\n", 0}, {"-2\n3 3 3\n", 3}, {"5001\n", 3}, {"1\n3 0 2\n", 3}};
  for (const auto& [text, status] : texts) {
    put("count.xyz", text);
    // The settings say multi-zone 3D text without iblanking, so the first number is taken as the
    // zone count. All four texts give zone count 0; only the status tells an empty grid from a
    // refused one.
    r = read_geom("count.xyz", {0, 1, 0, 2});
    SCOPED_TRACE(text);
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.zone_count, 0);
    EXPECT_EQ(r.status, status);
  }
  // The server still answers.
  s().command("get free mach number");
  EXPECT_FLOAT_EQ(s().recv_float(), 1.0f);
}

TEST_F(Plot3dServer, SurfaceLineAndIblankCodes) {
  flag("plot3d_grid_precision", 0);
  // 3D zone with J = 1, K = 3 and one with K = 1; boundary values -3 and 2 give code 3.
  P3dGridLayout g = grid(P3dForm::CBinary, 3, true, true, false, true);
  // A zone with a 0 among its values and no boundary values gets code 2. Code 3 therefore covers
  // both boundary values and, as in the other tests, grids without iblanking.
  g.zones = {make_p3d_zone(4, 1, 3, 0.0f, {-3, 2}), make_p3d_zone(3, 3, 1, 0.0f, {0, 1})};
  put("codes.xyz", write_plot3d_grid(g));
  GeomReply r = read_geom("codes.xyz", settings_of(g));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.zones, (std::vector<ZoneRow>{{4, 1, 3, 3}, {3, 3, 1, 2}}));
  s().command("get bnd list");
  int n = s().recv_int();
  std::vector<std::string> names;
  // Going through c_str() ends the name at its first zero byte, so a padded field still compares
  // equal to the plain text.
  for (int i = 0; i < n && s().ok(); ++i) names.push_back(s().recv_string().c_str());
  EXPECT_NE(std::find(names.begin(), names.end(), "Between (-3)"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "IntBnd (2)"), names.end());
}

TEST_F(Plot3dServer, PartListRowsNameTheZones) {
  flag("plot3d_grid_precision", 0);
  for (bool ib : {false, true}) {
    SCOPED_TRACE(ib);
    P3dGridLayout g = grid(P3dForm::Fortran, 3, true, ib, false, true);
    put("rows.xyz", write_plot3d_grid(g));
    ASSERT_EQ(read_geom("rows.xyz", settings_of(g)).status, 0);
    s().command("refresh pbuild");
    EXPECT_EQ(s().recv_int(), 0);  // unstructured rows
    // The loop below reads exactly two rows, so any other count has to stop the test before the
    // link gets out of step.
    ASSERT_EQ(s().recv_int(), 2);  // structured rows
    EXPECT_EQ(s().recv_int(), 3);
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{0, 1, 2}));
    for (int r = 1; r <= 2; ++r) {
      EXPECT_EQ(s().recv_int(), r);
      EXPECT_EQ(std::string(s().recv_string().c_str()), "Zone " + std::to_string(r));
      // A structured row shows 2 for an iblanked grid and 1 otherwise, while the last integer of
      // the row repeats the zone code that "read geom" sent.
      EXPECT_EQ(s().recv_int(), ib ? 2 : 1);
      std::vector<int> counts = s().recv_ints();
      // Needed before the first three entries are taken, since a shorter array would be read past
      // its end.
      ASSERT_GE(counts.size(), 3u);
      const P3dZone& z = g.zones[static_cast<size_t>(r - 1)];
      EXPECT_EQ(std::vector<int>(counts.begin(), counts.begin() + 3), (std::vector<int>{z.i, z.j, z.k}));
      EXPECT_EQ(s().recv_int(), ib ? (r == 1 ? 2 : 1) : 3);
    }
  }
  ASSERT_TRUE(s().ok());
}

TEST_F(Plot3dServer, CreatePartExchangeAndRefusals) {
  flag("plot3d_grid_precision", 0);
  P3dGridLayout g = grid(P3dForm::CBinary, 3, true, false, false, true);
  // Makes zone 3 a 3 x 3 x 3 block beside the 4 x 3 x 2 and 2 x 2 x 3 ones. Its K of 3 lets ranges
  // fit it that would not fit zone 1.
  g.zones.push_back(make_p3d_zone(3, 3, 3, 20.0f));
  put("three.xyz", write_plot3d_grid(g));
  ASSERT_EQ(read_geom("three.xyz", settings_of(g)).status, 0);
  // Zones 3 and 1: built (only zone 3).
  EXPECT_EQ(create(1, {1, 3, 1, 1, 3, 1, 1, 3, 1}, 2, {3, 1}, 2), std::make_pair(0, 0));
  // A list longer than announced is drained; the exchange stays in step.
  EXPECT_EQ(create(2, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1, {1, 2, 3}, 2), std::make_pair(0, 0));
  // A list that cannot be held: 1, the rest still received, status 1.
  EXPECT_EQ(create(3, {1, 4, 1, 1, 3, 1, 1, 2, 1}, -5, {1}, 2), std::make_pair(1, 1));
  // The list reply is 1 for too long a list as for a negative length, yet one zone number is still
  // sent, because the server takes the rest of the exchange before it gives its status.
  EXPECT_EQ(create(3, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 6000, {1}, 2), std::make_pair(1, 1));
  // Zone numbers outside 1..3, ranges outside the zone, an empty list: status 1.
  EXPECT_EQ(create(4, {1, 3, 1, 1, 3, 1, 1, 3, 1}, 1, {4}, 2), std::make_pair(0, 1));
  EXPECT_EQ(create(4, {1, 3, 1, 1, 3, 1, 1, 3, 1}, 1, {0}, 2), std::make_pair(0, 1));
  // Zone 1 has I = 4, so a last plane of 5 is outside it. The next two requests start at plane 0,
  // below the first, and at plane 3 with an end of 2.
  EXPECT_EQ(create(4, {1, 5, 1, 1, 3, 1, 1, 2, 1}, 1, {1}, 2), std::make_pair(0, 1));
  EXPECT_EQ(create(4, {0, 4, 1, 1, 3, 1, 1, 2, 1}, 1, {1}, 2), std::make_pair(0, 1));
  EXPECT_EQ(create(4, {3, 2, 1, 1, 3, 1, 1, 2, 1}, 1, {1}, 2), std::make_pair(0, 1));
  // An empty list can be held, so the list reply is 0 and the refusal appears only in the status.
  EXPECT_EQ(create(4, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 0, {}, 2), std::make_pair(0, 1));
  // A client number that names a part already.
  EXPECT_EQ(create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1, {1}, 2), std::make_pair(0, 1));
  s().command("stop plot3d parts");
  // Parts can still be created from the same grid after the stop command. The i range 1 to 4 in
  // steps of 2 does not land on 4, but the last plane is added all the same.
  EXPECT_EQ(create(5, {1, 4, 2, 1, 3, 1, 1, 2, 1}, 1, {1}, 0), std::make_pair(0, 0));
  // The parts' nodes name their zone planes: i step 2 over I = 4 takes planes 1, 3 and 4.
  auto ijk = [&](int part, int node) {
    s().command("part node to ijk");
    s().send_int(part);
    s().send_int(node);
    // Declarators in one declaration are evaluated from left to right, so the three replies land
    // in i, j and k in the order sent.
    int i = s().recv_int(), j = s().recv_int(), k = s().recv_int();
    return std::vector<int>{i, j, k};
  };
  EXPECT_EQ(ijk(5, 2), (std::vector<int>{3, 1, 1}));
  EXPECT_EQ(ijk(5, 3), (std::vector<int>{4, 1, 1}));
  // Part 5 has three nodes per row, so node 4 begins the second j row at i = 1.
  EXPECT_EQ(ijk(5, 4), (std::vector<int>{1, 2, 1}));
  // Node 27 is the last of a 27-node part. Zone 1 has only 24 nodes, so this also shows that zone
  // 3 was the one built from the list {3, 1}.
  EXPECT_EQ(ijk(1, 27), (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(ijk(4, 1), (std::vector<int>{-1, -1, -1}));  // never built
  ASSERT_TRUE(s().ok());
}

TEST_F(Plot3dServer, FormDivination) {
  // The reply uses the order of settings_of, and the precision line is checked separately because
  // it is printed, not sent.
  struct Case {
    const char* what;
    P3dGridLayout g;
    std::vector<int> reply;
    const char* precision_line;
  };
  auto cube = [](P3dForm form, int dims, bool multi, bool ib, bool dbl, int n, int zones) {
    // Byte order and record padding keep the defaults of P3dGridLayout, unlike in grid().
    P3dGridLayout g;
    g.form = form, g.dims = dims, g.multi = multi, g.iblanked = ib, g.doubles = dbl;
    for (int z = 0; z < zones; ++z)
      g.zones.push_back(make_p3d_zone(n, n, dims > 2 ? n : 1, 1.0f, ib ? std::vector<int32_t>{1, 0} : std::vector<int32_t>{}));
    return g;
  };
  const Case cases[] = {
      {"C floats with iblank", cube(P3dForm::CBinary, 3, false, true, false, 10, 1), {1, 0, 1, 2},
       "  Grid file Single Precision\n"},
      {"C doubles with iblank", cube(P3dForm::CBinary, 3, false, true, true, 10, 1), {1, 0, 1, 2},
       "  Grid file Double Precision\n"},
      {"C floats without iblank", cube(P3dForm::CBinary, 3, false, false, false, 10, 1), {0, 0, 1, 2},
       "  Grid file Single Precision\n"},
      {"Fortran two 3D zones", cube(P3dForm::Fortran, 3, true, true, false, 5, 2), {1, 1, 2, 2},
       "  Grid file Single Precision\n"},
      {"Fortran two 2D zones in doubles", cube(P3dForm::Fortran, 2, true, false, true, 5, 2), {0, 1, 2, 1},
       "  Grid file Double Precision\n"},
      {"Fortran one 3D zone", cube(P3dForm::Fortran, 3, false, true, true, 4, 1), {1, 0, 2, 2},
       "  Grid file Double Precision\n"},
      {"ASCII two 3D zones", cube(P3dForm::Ascii, 3, true, true, false, 3, 2), {1, 1, 0, 2},
       "  Grid file Single Precision\n"},
      {"ASCII 2D single zone", cube(P3dForm::Ascii, 2, false, false, false, 4, 1), {0, 0, 0, 1},
       "  Grid file Single Precision\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // each case decides the automatic precisions afresh
    flag("plot3d_grid_precision", -1);
    flag("plot3d_qr_precision", -1);
    std::string name = "t" + std::to_string(n++) + ".xyz";
    put(name, write_plot3d_grid(c.g));
    // The captured text covers the whole session, so only what is added after this point may be
    // searched; an earlier case prints the same lines.
    size_t before = s().stdout_text().size();
    EXPECT_EQ(test_form(name), c.reply);
    // the output is captured from a file; wait for it with the next exchange
    s().command("get free mach number");
    s().recv_float();
    std::string out = s().stdout_text().substr(before);
    EXPECT_NE(out.find(c.precision_line), std::string::npos) << out;
  }
  // A one-zone 2D ASCII file written with a zone count: dimension undecided.
  put("one.xyz", "1\n5 5\n1.0 2.0\n");
  flag("plot3d_grid_precision", -1);
  // The text form is recognised, but the other entries stay at the values also used when nothing
  // is decided, including 2 for the dimension.
  EXPECT_EQ(test_form("one.xyz"), (std::vector<int>{0, 0, 0, 2}));
  // Missing file, an over-long token, a Fortran count above what the test holds: defaults.
  std::string longtok(100, '7');
  put("long.xyz", longtok + " 3 3\n1.0\n");
  put("longreal.xyz", "3 3\n1.0 " + longtok + ".5\n");
  // 340 zones of 2 x 2 x 2 make a valid file whose zone count alone is the reason for the default
  // answer.
  P3dGridLayout f = cube(P3dForm::Fortran, 3, true, false, false, 2, 340);
  put("many.xyz", write_plot3d_grid(f));
  for (const char* name : {"absent.xyz", "long.xyz", "longreal.xyz", "many.xyz"}) {
    SCOPED_TRACE(name);
    std::vector<int> r = test_form(name);
    // The default answer stands for a 3D single-zone C binary grid without iblanking.
    EXPECT_EQ(r, (std::vector<int>{0, 0, 1, 2}));
  }
  // A manual precision is kept and both lines are printed.
  flag("plot3d_grid_precision", 0);
  size_t before = s().stdout_text().size();
  // t1.xyz is the doubles file of the second case above. The manual setting of single changes
  // neither the form found nor the precision divined, only which one is kept.
  EXPECT_EQ(test_form("t1.xyz"), (std::vector<int>{1, 0, 1, 2}));
  s().command("get free mach number");
  s().recv_float();
  std::string out = s().stdout_text().substr(before);
  EXPECT_NE(out.find("  ** GRID FILE MANUALLY SET TO: Single Precision\n  Grid file was divined as Double Precision\n"),
            std::string::npos)
      << out;
  // Names too long for their field leave everything undecided.
  s().command("plot3d_test");
  s().send_string(std::string(300, 'a'));
  // The directory still has to be sent after the overlong name, or the server would take the next
  // command for it.
  s().send_string(dir_);
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{0, 0, 1, 2}));
  ASSERT_TRUE(s().ok());
}

}  // namespace
