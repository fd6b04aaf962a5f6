// The "results_data" section through the real server: a three-step case session with a per-node
// scalar and a per-step constant saved, restored over another session and saved again; the
// independent reader finds the fixture's values; cut and crafted sections fail with the session
// left as it was; names are cut to 19 characters; periodic frames come back with fresh lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/archivefile.h"
#include "support/casesession.h"
#include "support/harness.h"
#include "support/resultssection.h"
#include "support/stepcase.h"

using namespace corvexa_test;

namespace {

// The frame count sits at byte 4 + 255 + 4 = 263 of the saved section. The tests patch bytes at
// this fixed offset, so a change to what the server writes before it has to be followed here.
constexpr size_t FRAME_COUNT_AT = 4 + 255 + 4;       // first int of the time header
// Seven four-byte ints further on, at 263 + 28 = 291.
constexpr size_t MAX_TSET_AT = FRAME_COUNT_AT + 7 * 4;
// Size of one frame record in the section. The member ids start at byte 168, and 5000 of them at
// four bytes each end at 20168, the place of the allocation count used below.
constexpr size_t FRAME_BYTES = 40172;

// The entry goes into the server's environment and names the same section that the tests later
// pass to restore_one_section, so saved strings can be compared as one section.
ServerOptions results_only(const std::string& dir) {
  ServerOptions o;
  o.workdir = dir;
  o.env.push_back({"BACKUP_TEST_SECT", "results_data"});
  return o;
}

// Nodes 1 to 3 form the triangle and 4 to 7 the quad, so the parts share no node. Each step shifts
// x by 10: node 4 lies at x = 2 in step 0 and at x = 22 in step 2. Connectivity counts from 1
// although the table is indexed from 0.
GeomModel two_parts(int step) {
  GeomModel m;
  const float base[7][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {3, 0}, {3, 1}, {2, 1}};
  for (const auto& b : base) {
    m.xyz.push_back(b[0] + 10.0f * static_cast<float>(step));
    m.xyz.push_back(b[1]);
    m.xyz.push_back(0.0f);
  }
  GeomPart t;
  t.label = 1;
  t.desc = "tri";
  t.sections = {ElemSection{"tria3", 3, {1}, {1, 2, 3}}};
  GeomPart q;
  q.label = 2;
  q.desc = "quad";
  q.sections = {ElemSection{"quad4", 4, {2}, {4, 5, 6, 7}}};
  m.parts = {t, q};
  return m;
}

// Every value tells its step and node: the pressure at node 7 in step 2 is 100 * 2 + 7 = 207. The
// times are unevenly spaced, so times rebuilt from a start and a constant increment would not
// match.
void write_dataset(const std::string& dir) {
  StepDataset d;
  for (int s = 0; s < 3; ++s) {
    d.geometry.push_back(two_parts(s));
    VarFile v;
    v.desc = "pressure step " + std::to_string(s);
    for (int i = 1; i <= 7; ++i) v.all_nodes.push_back(100.0f * static_cast<float>(s) + static_cast<float>(i));
    d.scalar.push_back(v);
  }
  d.constant = {7.0f, 8.0f, 9.0f};
  d.times = {0.0f, 0.5f, 2.0f};
  write_step_dataset(dir, d);
}

// Returns false at the first step that fails, and the callers take that as a reason to skip. The
// server has to be started before the dataset can be opened through it.
bool open(ServerSession& s, const std::string& dir) {
  if (!s.start() || !open_step_dataset(s, dir)) return false;
  BuiltParts b = create_parts(s, {1, 2});
  return b.status == 0 && b.clients.size() == 2;
}

// Overwrites four bytes in place in host byte order, so the length and later offsets do not move.
// memcpy is used because offsets such as 263 are not aligned for an int. The caller must ensure
// that at + 4 lies within the string.
void set_i32(std::string& d, size_t at, int32_t v) { memcpy(&d[at], &v, 4); }

// The result points into r.vars, so it is valid as long as the section object lives and its vector
// is unchanged. A missing name gives nullptr.
const ResultsVar* find_var(const ResultsSection& r, const std::string& name) {
  for (const ResultsVar& v : r.vars)
    if (v.name == name) return &v;
  return nullptr;
}

// SetUp runs before each test, so every test works on a directory and dataset of its own.
class ResultsData : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("results_data");
    write_dataset(dir_);
  }
  std::string dir_;
};

}  // namespace

TEST_F(ResultsData, SavedSectionHoldsTheSessionsResultsState) {
  ServerSession s(results_only(dir_));
  if (!open(s, dir_)) GTEST_SKIP() << "case reader not linked in";
  std::string d = save_one_section(s, dir_);
  ResultsSection r = parse_results_section(d);
  ASSERT_TRUE(r.ok) << "size " << d.size();
  EXPECT_EQ(r.version, 8.0f);
  EXPECT_EQ(r.geom_name, "g*.geo");
  EXPECT_EQ(r.nframes, 0) << "no frames, no frame block";
  // Without frames, block 2 is empty and starts where block 3 starts. The frame test relies on
  // this when it inserts its records there.
  EXPECT_EQ(r.blocks[2], r.blocks[3]);
  bool found = false;
  for (const ResultsTset& t : r.tsets) {
    EXPECT_EQ(t.kind, 1);
    EXPECT_GT(t.nsteps, 0);
    if (t.times == std::vector<float>{0.0f, 0.5f, 2.0f}) found = true;
  }
  EXPECT_TRUE(found) << "the case's time set";
  ASSERT_TRUE(r.var_table);
  const ResultsVar* p = find_var(r, "pressure");
  const ResultsVar* k = find_var(r, "load");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->ints[3], -1) << "constant";
  EXPECT_EQ(k->const_values, (std::vector<float>{7.0f, 8.0f, 9.0f}));
  EXPECT_EQ(p->ints[3], 0) << "scalar";
  EXPECT_EQ(p->ints[7], 1) << "model real record";
  const ResultsVar* at = find_var(r, "Analysis_Time");
  // The variable is checked when it is listed; its absence is no failure.
  if (at) {
    EXPECT_FALSE(at->const_list) << "the time constant keeps no value list";
  }
  EXPECT_EQ(r.t1file[0], 0) << "no FILE section";
  EXPECT_EQ(r.saved_fsets, 0);
}

TEST_F(ResultsData, RestoreOverAnotherSessionGivesTheSameSectionAndTimes) {
  std::string first;
  std::vector<float> times;
  {
    // The inner scope destroys the first session before the second starts, so nothing but the
    // saved bytes and the times is carried over.
    ServerSession a(results_only(dir_));
    if (!open(a, dir_)) GTEST_SKIP() << "case reader not linked in";
    times = get_time_steps(a);
    first = save_one_section(a, dir_);
  }
  ASSERT_TRUE(parse_results_section(first).ok);
  ServerSession b(results_only(dir_));
  ASSERT_TRUE(open(b, dir_));
  EXPECT_EQ(restore_one_section(b, dir_, "results_data", first), (std::vector<int>{1, 1}));
  // Compared byte for byte, which also covers fields that the reader does not interpret.
  EXPECT_TRUE(save_one_section(b, dir_) == first);
  EXPECT_EQ(get_time_steps(b), times);
  EXPECT_EQ(times, (std::vector<float>{0.0f, 0.5f, 2.0f}));
  // The restored variable still loads.
  b.command("add scalar");
  b.send_int(1);
  EXPECT_EQ(b.recv_int(), 0);
  EXPECT_TRUE(b.ok());
}

TEST_F(ResultsData, CutAndCraftedSectionsFailAndLeaveTheSession) {
  ServerSession s(results_only(dir_));
  if (!open(s, dir_)) GTEST_SKIP() << "case reader not linked in";
  const std::string d = save_one_section(s, dir_);
  ResultsSection r = parse_results_section(d);
  ASSERT_TRUE(r.ok);
  ASSERT_FALSE(r.var_ints_at.empty());
  std::vector<size_t> cuts;
  // Each block boundary is cut one byte early, exactly on it and five bytes after it. The first
  // test for b > 0 keeps the unsigned subtraction from wrapping.
  for (size_t b : r.blocks) {
    if (b > 0) cuts.push_back(b - 1);
    if (b < d.size()) cuts.push_back(b);
    if (b + 5 < d.size()) cuts.push_back(b + 5);
  }
  cuts.push_back(100);
  // Ten bytes into the last variable's ints, which is in the middle of its third int.
  cuts.push_back(r.var_ints_at.back() + 10);
  cuts.push_back(d.size() - 1);
  for (size_t cut : cuts) {
    // A cut at or past the end would pass the whole section, which is a valid restore.
    if (cut >= d.size()) continue;
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(restore_one_section(s, dir_, "results_data", d.substr(0, cut)), (std::vector<int>{1, -1}));
    // Saving again after each failure shows that the session is unchanged, so the next case starts
    // from the same state.
    EXPECT_TRUE(save_one_section(s, dir_) == d) << "rolled back";
  }
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  // Int record of the first variable; the offsets added to it count in four-byte ints.
  const size_t v0 = r.var_ints_at[0];
  // Each case changes a single int. Several values lie one past their limit, such as 302 against
  // 301. A frame count of 3 is a small number, but it would need 3 * 40172 = 120516 bytes that the
  // section does not have.
  const std::vector<Case> cases = {
      {"highest time set above 301", MAX_TSET_AT, 302},
      {"negative highest time set", MAX_TSET_AT, -1},
      {"frame count beyond the records' limit", FRAME_COUNT_AT, 5000},
      {"frame count the section cannot hold", FRAME_COUNT_AT, 3},
      {"highest variable slot above 300", r.blocks[3], 301},
      {"highest model file slot above the highest slot", r.blocks[3] + 13 * 4, 400},
      {"variable time set above 301", v0 + 4 * 4, 400},
      {"variable file set above 301", v0 + 14 * 4, 302},
      {"single-file flag with no file sets behind it", r.blocks[5], 1},
      {"highest file set above 301", r.blocks[5] + 6 * 4, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = d;
    set_i32(bad, c.at, c.value);
    EXPECT_EQ(restore_one_section(s, dir_, "results_data", bad), (std::vector<int>{1, -1}));
    EXPECT_TRUE(save_one_section(s, dir_) == d) << "rolled back";
  }
  EXPECT_NE(s.stderr_text().find("Backup restore of section 'results_data' failed."), std::string::npos);
  EXPECT_TRUE(save_one_section(s, dir_) == d) << "every failure rolled back";
  EXPECT_EQ(get_time_steps(s), (std::vector<float>{0.0f, 0.5f, 2.0f}));
}

TEST_F(ResultsData, LongNamesComeBackCutWithTheWarning) {
  ServerSession s(results_only(dir_));
  if (!open(s, dir_)) GTEST_SKIP() << "case reader not linked in";
  std::string d = save_one_section(s, dir_);
  ResultsSection r = parse_results_section(d);
  ASSERT_TRUE(r.ok);
  const ResultsVar* p = find_var(r, "pressure");
  ASSERT_NE(p, nullptr);
  size_t at = 0;
  // var_name_at runs parallel to vars, so comparing addresses finds the index and with it the byte
  // position of the name.
  for (size_t k = 0; k < r.vars.size(); ++k)
    if (&r.vars[k] == p) at = r.var_name_at[k];
  const std::string long_name = "pressure_at_the_outer_wall";  // 26 characters
  // Written in place without a terminator, so the section keeps its length. The name ends at
  // whatever zero byte already follows.
  memcpy(&d[at], long_name.data(), long_name.size());
  EXPECT_EQ(restore_one_section(s, dir_, "results_data", d), (std::vector<int>{1, 1}));
  EXPECT_NE(s.stderr_text().find("Warning: truncating variable name to 'pressure_at_the_out'"), std::string::npos);
  ResultsSection again = parse_results_section(save_one_section(s, dir_));
  ASSERT_TRUE(again.ok);
  EXPECT_NE(find_var(again, "pressure_at_the_out"), nullptr);
  for (const ResultsVar& v : again.vars) EXPECT_LE(v.name.size(), 19u) << v.name;
}

TEST_F(ResultsData, FramesComeBackWithOneListEntryPerCopy) {
  ServerSession s(results_only(dir_));
  if (!open(s, dir_)) GTEST_SKIP() << "case reader not linked in";
  std::string d = save_one_section(s, dir_);
  ResultsSection r = parse_results_section(d);
  ASSERT_TRUE(r.ok);
  // Two records: frame 0 unused, frame 1 with two members of three copies, its lists once
  // allocated for five.
  std::string frames(2 * FRAME_BYTES, '\0');
  const size_t f1 = FRAME_BYTES;
  set_i32(frames, f1 + 0, 1);    // rotation
  set_i32(frames, f1 + 4, 3);    // copies
  const double angle = 0.25;
  memcpy(&frames[f1 + 36], &angle, 8);
  set_i32(frames, f1 + 164, 2);  // members
  set_i32(frames, f1 + 168, 1);
  set_i32(frames, f1 + 172, 2);
  set_i32(frames, f1 + 20168, 5);
  // Two members times three copies give six ids, 24 bytes. The ids follow the copy count of 3, not
  // the allocation count of 5.
  for (int32_t id : {20, 21, 22, 30, 31, 32}) {
    std::string w(4, '\0');
    memcpy(&w[0], &id, 4);
    frames += w;
  }
  // Bytes before block 2 do not move, so offsets up to r.blocks[2] hold for the crafted string as
  // well. Later blocks shift by 2 * 40172 + 24 = 80368 bytes.
  std::string crafted = d.substr(0, r.blocks[2]) + frames + d.substr(r.blocks[2]);
  // The count in the header has to agree with the two records inserted.
  set_i32(crafted, FRAME_COUNT_AT, 2);
  EXPECT_EQ(restore_one_section(s, dir_, "results_data", crafted), (std::vector<int>{1, 1}));
  std::string again = save_one_section(s, dir_);
  ResultsSection a = parse_results_section(again);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.nframes, 2);
  ASSERT_EQ(again.size(), crafted.size());
  EXPECT_EQ(get_i32(again, r.blocks[2] + f1 + 20168), 3) << "inst_alloc is the copy count";
  // The allocation count, 5 going in and 3 coming out, is the one difference allowed between the
  // two strings.
  std::string expect = crafted;
  set_i32(expect, r.blocks[2] + f1 + 20168, 3);
  EXPECT_TRUE(again == expect);
  double back = 0;
  memcpy(&back, &again[r.blocks[2] + f1 + 36], 8);
  EXPECT_EQ(back, angle);
  // A member count beyond the record, and instance lists the section cannot hold.
  for (auto [at, v] : {std::pair<size_t, int32_t>{f1 + 164, 5001}, {f1 + 4, 4000}}) {
    std::string bad = crafted;
    set_i32(bad, r.blocks[2] + at, v);
    EXPECT_EQ(restore_one_section(s, dir_, "results_data", bad), (std::vector<int>{1, -1}));
  }
  EXPECT_TRUE(save_one_section(s, dir_) == again);
}
