// The "abaqusread_data" archive section through the real server: 8 bytes without a results
// file, 287 + 4n with n steps, nothing under another format, a round trip that reopens the
// results file, and cut or broken sections that fail with the session left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/abaquswriter.h"
#include "support/archivefile.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

constexpr size_t PATH_AT = 16;  // after version, file flag, shell side and release, with no steps

// The variable names the one archive section that the tests save and restore.
ServerOptions abaqus_only(const std::string& dir) {
  ServerOptions o;
  o.workdir = dir;
  o.env.push_back({"BACKUP_TEST_SECT", "abaqusread_data"});
  return o;
}

std::string results_file(int nsteps, bool binary) {
  AbaqusModel m;
  // Six nodes in two rows of three: 101 to 103 at y = 0, 104 to 106 at y = 1. The integer division
  // k / 3 picks the row. The two shells share the edge from 102 to 105.
  for (int k = 0; k < 6; ++k) m.nodes.push_back({101 + k, static_cast<double>(k % 3), static_cast<double>(k / 3), 0.0});
  m.elems.push_back({11, "S4R", {101, 102, 105, 104}});
  m.elems.push_back({12, "S4R", {102, 103, 106, 105}});
  for (int k = 0; k < nsteps; ++k)
    m.results.push_back(AbaqusIncrement{0.5 * k, {abaqus_node_values(201, 101, {double(k)})}});
  std::vector<AbaqusRec> recs = abaqus_model_records(m);
  return binary ? abaqus_binary(recs) : abaqus_ascii(recs);
}

void set_format(ServerSession& s, int format, const std::string& dir) {
  s.command("set data type");
  s.send_int(format);
  s.command("set file path");
  s.send_string(dir);
}

// Loads geometry and then results from r.fil, found through the path set first. The status is the
// fifth int of the geometry reply and the second of the result reply; the ints before it must be
// read to reach it.
bool read_dataset(ServerSession& s, const std::string& dir) {
  set_format(s, 8, dir);
  s.command("read geom");
  s.send_string("r.fil");
  s.send_int(0);
  for (int k = 0; k < 4; ++k) s.recv_int();
  if (s.recv_int() != 0) return false;
  s.command("read result");
  s.send_int(1);
  s.send_string("r.fil");
  s.recv_int();
  return s.recv_int() == 0 && s.ok();
}

}  // namespace

TEST(AbaqusBkup, SizesWithoutAFileAndUnderAnotherFormat) {
  std::string dir = make_temp_dir("abaqusbkup_sizes");
  ServerSession s(abaqus_only(dir));
  ASSERT_TRUE(s.start());
  set_format(s, 10, dir);
  EXPECT_EQ(save_one_section(s, dir).size(), 0u) << "another format writes nothing";
  set_format(s, 8, dir);
  std::string d = save_one_section(s, dir);
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(get_f32(d, 0), 8.0f);
  // With the file flag at 0 the section ends here, after version and flag.
  EXPECT_EQ(get_i32(d, 4), 0);
  // The second int is the outcome of the restore: 1 for success, -1 for failure.
  EXPECT_EQ(restore_one_section(s, dir, "abaqusread_data", d), (std::vector<int>{1, 1}));
}

TEST(AbaqusBkup, RoundTripReopensTheResultsFile) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    std::string dir = make_temp_dir("abaqusbkup_trip");
    write_file(dir + "/r.fil", results_file(3, binary));
    ServerSession s(abaqus_only(dir));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(read_dataset(s, dir));
    const std::string d = save_one_section(s, dir);
    ASSERT_EQ(d.size(), 287u + 4u * 3u);
    EXPECT_EQ(get_i32(d, 4), 1);
    // Three steps put 3 * 4 = 12 bytes of offsets before the path, so it fills bytes 28 to 282.
    // The form is one int further on, at 287.
    std::string path(d.data() + PATH_AT + 12, 255);
    // Drops the zero padding, so that path.size() below is the length of the real name.
    path = path.c_str();
    EXPECT_EQ(path, dir + "/r.fil");
    EXPECT_EQ(get_i32(d, PATH_AT + 12 + 255 + 4), binary ? 2 : 0) << "form";
    EXPECT_GT(get_i32(d, PATH_AT + 4), get_i32(d, PATH_AT)) << "offsets grow with the steps";

    EXPECT_EQ(restore_one_section(s, dir, "abaqusread_data", d), (std::vector<int>{1, 1}));
    // Saving again must give the same bytes, which shows that the restore brought back all that
    // the section records.
    EXPECT_TRUE(save_one_section(s, dir) == d);

    // Cut inside every field, a bad form and a missing file: -1, the session as it was.
    for (size_t cut : {size_t{3}, size_t{9}, size_t{14}, size_t{20}, PATH_AT + 12 + 100, d.size() - 1}) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      // With three steps, 3 cuts the version, 9 and 14 the two ints before the offsets, 20 leaves
      // one whole offset, 128 falls inside the path and the last cut drops one byte.
      EXPECT_EQ(restore_one_section(s, dir, "abaqusread_data", d.substr(0, cut)), (std::vector<int>{1, -1}));
    }
    std::string bad_form = d;
    // Ascii files are stored as 0 and binary ones as 2, so 1 matches neither.
    int32_t form = 1;
    memcpy(&bad_form[PATH_AT + 12 + 255 + 4], &form, 4);
    EXPECT_EQ(restore_one_section(s, dir, "abaqusread_data", bad_form), (std::vector<int>{1, -1}));
    std::string missing = d;
    // Overwrites just the final r.fil with a name of equal length, so the layout stays valid and
    // only opening the file can fail.
    memcpy(&missing[PATH_AT + 12 + path.size() - 5], "x.fil", 5);
    EXPECT_EQ(restore_one_section(s, dir, "abaqusread_data", missing), (std::vector<int>{1, -1}));
    EXPECT_NE(s.stderr_text().find("File could not be opened!"), std::string::npos);
    EXPECT_NE(s.stderr_text().find("Backup restore of section 'abaqusread_data' failed."), std::string::npos);
    // Checked after all the failed restores, so a restore that changed the session before failing
    // would show here.
    EXPECT_TRUE(save_one_section(s, dir) == d) << "rolled back";
  }
}
