// "create_sand_traces" through the real server: every measured particle of every step comes back
// as a one-point record with the values its step's measured variable files hold for it, in each
// storage and byte order, and a part list naming no part still gets the position records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fieldcase.h"
#include "fixturefiles.h"
#include "harness.h"
#include "measwriter.h"

using namespace corvexa_test;

namespace {

constexpr int kMeasPart = 7;
// Ids per step. Step 1 drops particle 11 and swaps the order of 3 and 7, so values matched by
// position from step 0 would show up as wrong.
const std::vector<std::vector<int>> kIds = {{3, 7, 11}, {7, 3}};

// Distinct for every particle and step used here, e.g. 71 for id 7 at step 1. These values and
// those of vector_at and x_at are exact in float, so records can be compared with ==.
float scalar_at(int id, int step) { return 10.0f * static_cast<float>(id) + static_cast<float>(step); }
float vector_at(int id, int step, int c) {
  if (c == 0) return scalar_at(id, step);
  return c == 1 ? -static_cast<float>(id) : 0.5f * static_cast<float>(step);
}
float x_at(int id, int step) { return static_cast<float>(id) + 0.25f * static_cast<float>(step); }

// A time of -1 means that the time list did not hold exactly one value; no step has that time, so
// such a record cannot match.
struct Record {
  int id = 0;
  float x = 0, time = -1;
  std::vector<float> scalars, vectors;
  bool operator==(const Record&) const = default;
};
// GoogleTest finds this by argument lookup and uses it to show the fields when a comparison fails.
void PrintTo(const Record& r, std::ostream* os) {
  *os << "{id " << r.id << " x " << r.x << " t " << r.time << " s " << ::testing::PrintToString(r.scalars) << " v "
      << ::testing::PrintToString(r.vectors) << "}";
}

struct Replay {
  int largest = -1;
  std::vector<int> scalars, vectors;
  std::vector<Record> records;
  bool ended = false;
};

struct Layout {
  Storage storage;
  Endian order;
  const char* name;
};

class SandTraces : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override { ASSERT_TRUE(s_.start()); }
  // Every test thus also checks that the server still takes commands and exits with status 0.
  void TearDown() override {
    s_.command("Exit");
    EXPECT_EQ(s_.wait_exit(), 0);
  }
  // Two steps of particles with a measured scalar and vector in one storage and byte order.
  void write_steps(Storage st, Endian order) {
    for (int k = 0; k < 2; ++k) {
      MeasStep m;
      std::vector<float> sv, vv;
      // Ids, positions, scalars and vectors are appended in one loop, so entry n of each list
      // belongs to the same particle.
      for (int id : kIds[static_cast<size_t>(k)]) {
        m.ids.push_back(id);
        m.xyz.insert(m.xyz.end(), {x_at(id, k), 1.0f, 2.0f});
        sv.push_back(scalar_at(id, k));
        for (int c = 0; c < 3; ++c) vv.push_back(vector_at(id, k, c));
      }
      const std::string n = std::to_string(k);
      dir_.write("p" + n + ".mgeo", write_meas_geom(m, st, {}, true, order));
      dir_.write("s" + n + ".msc", write_meas_values(sv, st, order));
      dir_.write("v" + n + ".mvc", write_meas_values(vv, st, order));
    }
    MeasResults r;
    r.times = {0.0f, 1.0f};
    // The '*' stands for the step number in the names written above, s0.msc and s1.msc.
    r.scalars = {"s*.msc heat"};
    r.vectors = {"v*.mvc flow"};
    dir_.write("m.res", write_meas_results(r));
  }
  // Each reply has to be read in turn, or later reads would pick up the wrong item. A failed
  // ASSERT leaves only this helper; the calling test carries on.
  void read_measured(Endian order) {
    s_.command("set data type");
    s_.send_int(0);
    s_.command("set file path");
    s_.send_string(dir_.path());
    s_.command("swapbytes");
    // Sent ahead of "read meas" so that the setting is in place when the files are read: 1 for
    // big-endian files, 0 for little-endian ones.
    s_.send_int(order == Endian::Big ? 1 : 0);
    s_.command("read meas");
    s_.send_string("m.res");
    ASSERT_EQ(s_.recv_int(), 1);
    ASSERT_EQ(s_.recv_int(), 0);
    s_.command("build measured part");
    s_.send_int(kMeasPart);
    ASSERT_EQ(s_.recv_int(), 0);
  }
  // Activates the measured variable of that name; its slot.
  int add(const char* cmd, const char* name) {
    // The slot is looked up by name, because the server assigns it and the tests compare it with
    // the slots listed in the replay.
    const int slot = field_result(s_, name).slot;
    s_.command(cmd);
    s_.send_int(slot);
    EXPECT_EQ(s_.recv_int(), 0) << cmd;
    return slot;
  }
  // Runs one whole exchange: part list out, then the activated slots, then records until an id of
  // -1. Values that are the same for every particle are checked on the spot; the rest is returned
  // for comparison.
  Replay replay(const std::vector<int>& parts) {
    Replay r;
    s_.command("create_sand_traces");
    r.largest = s_.recv_int();
    s_.send_int(static_cast<int>(parts.size()));
    s_.send_ints(parts);
    // The declarators are evaluated from left to right, so the scalar count is read first.
    const int ns = s_.recv_int(), nv = s_.recv_int();
    // The list is read only for a non-zero count; reading it regardless would consume the next
    // item of the stream.
    if (ns) r.scalars = s_.recv_ints();
    if (nv) r.vectors = s_.recv_ints();
    // The limit lies well above the 5 records expected and stops a replay that never sends -1;
    // ended then stays false and the test fails.
    for (int k = 0; k < 20 && s_.ok(); ++k) {
      Record c;
      c.id = s_.recv_int();
      if (c.id == -1) {
        r.ended = true;
        break;
      }
      EXPECT_EQ(s_.recv_int(), 1);
      EXPECT_EQ(s_.recv_int(), 1);
      EXPECT_EQ(s_.recv_int(), 3);
      c.x = s_.recv_float();
      // y and z are the constants 1 and 2 that write_steps gives every particle, so only x is
      // kept.
      EXPECT_EQ(s_.recv_float(), 1.0f);
      EXPECT_EQ(s_.recv_float(), 2.0f);
      std::vector<float> t = s_.recv_floats();
      c.time = t.size() == 1 ? t[0] : -1.0f;
      EXPECT_EQ(s_.recv_int(), 1);
      EXPECT_EQ(s_.recv_int(), 3);
      for (int a = 0; a < 3; ++a) EXPECT_EQ(s_.recv_float(), 0.0f);
      for (int i = 0; i < ns; ++i) {
        std::vector<float> v = s_.recv_floats();
        // The whole list is appended, so a list with more than one value makes the record differ
        // from the expected one.
        c.scalars.insert(c.scalars.end(), v.begin(), v.end());
      }
      for (int i = 0; i < nv; ++i) {
        std::vector<float> v = s_.recv_vectors();
        c.vectors.insert(c.vectors.end(), v.begin(), v.end());
      }
      r.records.push_back(c);
    }
    return r;
  }
  // Declared before the session, so the directory is destroyed after it and outlives the server's
  // use of the files.
  TempDir dir_;
  ServerSession s_;
};

// Records step by step, in the id order of each step: 3 + 2 = 5. The step number doubles as the
// time because the results file lists times 0 and 1.
std::vector<Record> expected(bool with_values) {
  std::vector<Record> want;
  for (int k = 0; k < 2; ++k)
    for (int id : kIds[static_cast<size_t>(k)]) {
      Record c{id, x_at(id, k), static_cast<float>(k), {}, {}};
      if (with_values) {
        c.scalars = {scalar_at(id, k)};
        c.vectors = {vector_at(id, k, 0), vector_at(id, k, 1), vector_at(id, k, 2)};
      }
      want.push_back(c);
    }
  return want;
}

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }
const Layout kLayouts[] = {
    {Storage::Ascii, Endian::Big, "ascii"},
    {Storage::CBinary, Endian::Big, "c binary big"},
    {Storage::CBinary, Endian::Little, "c binary little"},
    {Storage::FortranBinary, Endian::Big, "fortran big"},
    {Storage::FortranBinary, Endian::Little, "fortran little"},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Layouts, SandTraces, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                           std::string n = i.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "c binary big" becomes "c_binary_big".
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

TEST_P(SandTraces, RecordsCarryEachParticlesMeasuredValues) {
  write_steps(GetParam().storage, GetParam().order);
  read_measured(GetParam().order);
  const int heat = add("add scalar", "heat");
  const int flow = add("add vector", "flow");
  Replay r = replay({kMeasPart});
  // 11 occurs only in step 0, so the number announced before the records has to cover all steps
  // and not just the last.
  EXPECT_EQ(r.largest, 11);
  EXPECT_EQ(r.scalars, std::vector<int>{heat});
  EXPECT_EQ(r.vectors, std::vector<int>{flow});
  EXPECT_EQ(r.records, expected(true));
  EXPECT_TRUE(r.ended);
}

TEST_P(SandTraces, PartListWithoutAKnownPartStillReplaysThePositions) {
  write_steps(GetParam().storage, GetParam().order);
  read_measured(GetParam().order);
  const int heat = add("add scalar", "heat");
  // An unknown part, no part at all, and a negative number with a large one. The scalar is active
  // in each case, yet no slots or values are expected, only positions and times.
  for (const std::vector<int>& parts : {std::vector<int>{123}, std::vector<int>{}, std::vector<int>{-4, 9000}}) {
    Replay r = replay(parts);
    EXPECT_EQ(r.largest, 11);
    EXPECT_TRUE(r.scalars.empty());
    EXPECT_TRUE(r.vectors.empty());
    EXPECT_EQ(r.records, expected(false));
    EXPECT_TRUE(r.ended);
  }
  // Looks at the error output of the whole session, so one message from the three replays is
  // enough.
  EXPECT_NE(s_.stderr_text().find("Can't do traces on a copy part"), std::string::npos);
  // the error of the empty list does not stay behind for the next replay
  Replay again = replay({kMeasPart});
  // Same session, now with the valid part: the scalar must be listed again, along with all 3 + 2
  // records.
  EXPECT_EQ(again.scalars, std::vector<int>{heat});
  EXPECT_EQ(again.records.size(), 5u);
}
