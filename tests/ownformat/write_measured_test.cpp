// "write_geom" of measured-particle parts through the real server: the measured geometry and
// the measured variable files in ASCII and C binary, their case-file lines, and the written files
// read back as measured data by a new server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixturefiles.h"
#include "harness.h"
#include "measwriter.h"

using namespace corvexa_test;

namespace {

constexpr int kMeasuredPart = 40;
const std::vector<int> kIds = {4, 7, 9};

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// Particle id at x = id, y = 1, z = 2.
MeasStep particles(const std::vector<int>& ids) {
  MeasStep s;
  s.ids = ids;
  for (int id : ids) s.xyz.insert(s.xyz.end(), {static_cast<float>(id), 1.0f, 2.0f});
  return s;
}

struct MeasuredSource {
  TempDir dir;
  ServerSession s;
  // Reads a measured dataset of `ids` with the scalar "atemp" and builds its part.
  bool open(const std::vector<int>& ids, const std::vector<float>& temps) {
    if (!s.start()) return false;
    dir.write("p0.mgeo", write_meas_geom(particles(ids), Storage::Ascii));
    dir.write("s0.msc", write_meas_scalar(temps));
    MeasResults r;
    r.times = {0.0f};
    r.geom_flag = 0;
    r.geometry = "p*.mgeo";
    r.scalars = {"s*.msc atemp"};
    dir.write("m.res", write_meas_results(r));
    s.command("set data type");
    s.send_int(0);
    s.command("set file path");
    s.send_string(dir.path());
    s.command("read meas");
    s.send_string("m.res");
    s.recv_int();
    if (s.recv_int() != 0) return false;
    s.command("build measured part");
    s.send_int(kMeasuredPart);
    if (s.recv_int() != 0) return false;
    s.command("add scalar");
    s.send_int(1);
    return s.recv_int() == 0 && s.ok();
  }
  // The save of the measured part alone; item 7 and the final status.
  std::pair<int, int> save(const std::string& base, int binary) {
    s.command("write_geom");
    s.send_string(base);
    s.send_ints({kMeasuredPart});
    s.send_int(binary);
    s.send_float(100.0f);
    s.send_int(0);
    s.send_int(1);
    int first = s.recv_int();
    if (first != 0) return {first, -1};
    s.send_floats({0.0f});
    s.send_string("ignored");
    return {first, s.recv_int()};
  }
};

// Binary files hold raw host-order words, whatever "swapbytes" says while they are written.
int32_t host_i32(const std::string& d, size_t at) {
  int32_t w;
  std::memcpy(&w, d.data() + at, 4);
  return w;
}
float host_f32(const std::string& d, size_t at) {
  float f;
  std::memcpy(&f, d.data() + at, 4);
  return f;
}

}  // namespace

TEST(WriteMeasured, AsciiFilesCarryEveryParticleAndTheirCaseLines) {
  MeasuredSource src;
  ASSERT_TRUE(src.open(kIds, {1.5f, 2.5f, 3.5f}));
  const std::string base = src.dir.path() + "/sv";
  EXPECT_EQ(src.save(base, 0), (std::pair<int, int>{0, 0}));
  // Without node labels the session keeps no particle ids: they are numbered 1 to n.
  EXPECT_EQ(text_of(base + ".mgeo"),
            "Measured Geometry Output from Corvexa 7.1.0\nparticle coordinates\n       3\n"
            "       1 4.00000e+00 1.00000e+00 2.00000e+00\n"
            "       2 7.00000e+00 1.00000e+00 2.00000e+00\n"
            "       3 9.00000e+00 1.00000e+00 2.00000e+00\n");
  EXPECT_EQ(text_of(base + ".matemp"), "atemp\n 1.50000e+00 2.50000e+00 3.50000e+00\n");
  const std::string cs = text_of(base + ".case");
  EXPECT_NE(cs.find("\nGEOMETRY\n\nmeasured:                  sv.mgeo\n"), std::string::npos) << cs;
  EXPECT_EQ(cs.find("model:"), std::string::npos) << "no model part was listed";
  EXPECT_NE(cs.find("\nVARIABLE\n\nscalar per measured node:  atemp sv.matemp\n"), std::string::npos) << cs;
}

TEST(WriteMeasured, ValuesRunSixToALine) {
  MeasuredSource src;
  std::vector<int> ids = {1, 2, 3, 4, 5, 6, 7};
  std::vector<float> temps = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(src.open(ids, temps));
  const std::string base = src.dir.path() + "/sv";
  ASSERT_EQ(src.save(base, 0), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(text_of(base + ".matemp"),
            "atemp\n 1.00000e+00 2.00000e+00 3.00000e+00 4.00000e+00 5.00000e+00 6.00000e+00\n 7.00000e+00\n");
}

TEST(WriteMeasured, BinaryGeometryHoldsIdsThenInterleavedCoordinates) {
  MeasuredSource src;
  ASSERT_TRUE(src.open(kIds, {1.5f, 2.5f, 3.5f}));
  const std::string base = src.dir.path() + "/sv";
  ASSERT_EQ(src.save(base, 1), (std::pair<int, int>{0, 0}));
  const std::string g = text_of(base + ".mgeo");
  ASSERT_EQ(g.size(), 3 * 80 + 4 + 3 * 4 + 9 * 4u);
  EXPECT_EQ(std::string(g.c_str()), "C Binary");
  EXPECT_EQ(std::string(g.c_str() + 80), "Measured Geometry Output from Corvexa 7.1.0");
  EXPECT_EQ(std::string(g.c_str() + 160), "particle coordinates");
  EXPECT_EQ(host_i32(g, 240), 3);
  // The session keeps no particle ids (no node labels): they are numbered 1 to n.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(host_i32(g, 244 + 4 * k), static_cast<int>(k) + 1);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(host_f32(g, 256 + 12 * k), static_cast<float>(kIds[k]));
    EXPECT_EQ(host_f32(g, 260 + 12 * k), 1.0f);
    EXPECT_EQ(host_f32(g, 264 + 12 * k), 2.0f);
  }
  const std::string v = text_of(base + ".matemp");
  ASSERT_EQ(v.size(), 80u + 12u);
  EXPECT_EQ(std::string(v.c_str()), "atemp");
  EXPECT_EQ(host_f32(v, 80), 1.5f);
  EXPECT_EQ(host_f32(v, 88), 3.5f);
}

// The written files are measured data again: a new server reads them through a measured results
// file and builds the part.
TEST(WriteMeasured, WrittenFilesReadBackAsMeasuredData) {
  for (int binary : {0, 1}) {
    SCOPED_TRACE(binary ? "c binary" : "ascii");
    MeasuredSource src;
    ASSERT_TRUE(src.open(kIds, {1.5f, 2.5f, 3.5f}));
    ASSERT_EQ(src.save(src.dir.path() + "/sv", binary), (std::pair<int, int>{0, 0}));
    MeasResults r;
    r.times = {0.0f};
    r.geom_flag = 0;
    r.geometry = "sv.mgeo";
    r.scalars = {"sv.matemp again"};
    src.dir.write("back.res", write_meas_results(r));
    ServerSession b;
    ASSERT_TRUE(b.start());
    // Host order, as written.
    b.command("swapbytes");
    b.send_int(0);
    b.command("set data type");
    b.send_int(0);
    b.command("set file path");
    b.send_string(src.dir.path());
    b.command("read meas");
    b.send_string("back.res");
    b.recv_int();
    EXPECT_EQ(b.recv_int(), 0);
    b.command("build measured part");
    b.send_int(kMeasuredPart);
    EXPECT_EQ(b.recv_int(), 0);
    b.command("add scalar");
    b.send_int(1);
    EXPECT_EQ(b.recv_int(), 0);
    EXPECT_TRUE(b.ok());
  }
}
