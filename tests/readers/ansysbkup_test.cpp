// The "ansysread_data" archive section in process: its sizes by state, a round trip that loads
// the same values and answers the same node queries from the restored state alone, and the
// sections a restore refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/flags.h"
#include "support/ansyswriter.h"
#include "support/harness.h"
#include "support/tmpbytes.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// Counted in 4-byte integers, so this block takes 740 bytes of a section. It follows the two
// leading integers, which is why RefusedSections addresses its fields from byte 8.
constexpr size_t kStateInts = 185;

class AnsysBkup : public ::testing::Test {
 protected:
  // SwapBytes and Data_format are process-wide, so they are saved before being overwritten and put
  // back in TearDown. The path is set to the temporary directory so that open can pass the bare
  // name "bk.rst".
  void SetUp() override {
    dir_ = make_temp_dir("ansysbkup");
    saved_swap_ = SwapBytes;
    saved_format_ = Data_format;
    SwapBytes = 1;
    Data_format = DF_ANSYS;
    which_path(const_cast<char*>(dir_.c_str()), 1);
  }
  void TearDown() override {
    SwapBytes = saved_swap_;
    Data_format = saved_format_;
  }
  // Both resets come first so that the sets and variables of an earlier open do not mix with the
  // new ones; SizesByState opens twice in one test. A failing ASSERT returns from this helper
  // only, and the test body goes on.
  void open(const AnsysModel& m) {
    reset_time_state();
    reset_var_table();
    write_file(dir_ + "/bk.rst", write_ansys(m, true).bytes);
    ASSERT_EQ(read_ansys("bk.rst", 1), 0);
    ASSERT_EQ(readansys_resu(), 0);
    Data_format = DF_ANSYS;
  }
  // Mode 0 writes and mode 2, in restore, reads back. The expected result is 1 even when the
  // format is not DF_ANSYS and no byte is written.
  static std::string save() {
    int rc = 0;
    std::string d = bytes_written_by([](FILE* f) { return ansysread_bkup(f, 0); }, &rc);
    EXPECT_EQ(rc, 1);
    return d;
  }
  static int restore(const std::string& d) {
    return read_from_bytes(d, [](FILE* f) { return ansysread_bkup(f, 2); });
  }
  static std::vector<float> temps(int set) {
    // Slot 0 is spare because nodes count from 1. The -9 fill occurs in none of the test data, so
    // a slot the load left alone shows up in a comparison.
    std::vector<float> v(static_cast<size_t>(Number_unodes) + 1, -9.0f);
    char desc[82];
    EXPECT_EQ(readansys_scal(0, v.data(), desc, set, 0.0f), 0);
    return v;
  }
  static std::vector<float> displacements(int set) {
    std::vector<float> v(3 * (static_cast<size_t>(Number_unodes) + 1), -9.0f);
    char desc[82];
    EXPECT_EQ(readansys_vect(0, v.data(), desc, set, 0.0f), 0);
    return v;
  }
  // Forgets what the last read made, as a fresh server would hold nothing of it.
  static void scramble() {
    ansys_reset_results_state();
    // Two of the table lengths in expected_size are these counts plus one, and so is the third, so
    // -1 stands for no table at all, where 0 would still mean one entry.
    Rst_num_sets = Rst_max_node = Rst_num_nodes = -1;
    Num_etypes = Ansys_num_elements = Max_type_nodes = 0;
    Has_euler = 0;
    Ansys_model_read = 0;
  }
  std::string dir_;
  int saved_swap_ = 1, saved_format_ = 0;
};

// A row of one hexa8 with two sets of UX UY UZ TEMP; node 1 turned by Euler angles.
AnsysModel two_sets(bool euler) {
  AnsysModel m = ansys_hex_row(1);
  if (euler) m.nodes[0].ax = 90.0;
  for (int k = 0; k < 2; ++k) {
    AnsysSet s;
    s.dofs = {1, 2, 3, 20};
    s.time = 1.0 + k;
    for (int i = 0; i < 8; ++i) s.nodal_values.insert(s.nodal_values.end(), {10.0 * i + 1, 10.0 * i + 2, 10.0 * i + 3, 100 + i + 5.0 * k});
    m.sets.push_back(s);
  }
  return m;
}

// Reads the reader's globals, so it holds only for the model opened last. With two sets, the set
// table has 3 integers and the last term is 4 * 65 * 2 = 520 bytes. Euler angles add 24 bytes,
// three doubles, per node.
size_t expected_size(bool euler) {
  const size_t tables = (Rst_num_sets + 1) + (Rst_max_node + 1) + (Rst_num_nodes + 1) + 3 * Num_etypes +
                        Ansys_num_elements + static_cast<size_t>(Ansys_num_elements) * Max_type_nodes;
  return 4 + 4 + 4 * kStateInts + 4 * tables + (euler ? 24 * static_cast<size_t>(Number_unodes) : 0) + 255 + 800 +
         320 + 32 + 16 + 8 + 4 * 77 + 4 + 4 * 65 * static_cast<size_t>(Rst_num_sets);
}

}  // namespace

TEST_F(AnsysBkup, SizesByState) {
  Data_format = DF_CASE;
  EXPECT_EQ(save().size(), 0u) << "another format writes nothing";
  Data_format = DF_ANSYS;
  scramble();
  const std::string none = save();
  ASSERT_EQ(none.size(), 8u);
  EXPECT_EQ(restore(none), 1);
  for (bool euler : {false, true}) {
    SCOPED_TRACE(euler ? "with Euler angles" : "without");
    open(two_sets(euler));
    EXPECT_EQ(Has_euler, euler ? 1 : 0);
    EXPECT_EQ(save().size(), expected_size(euler));
  }
}

TEST_F(AnsysBkup, RestoredStateLoadsTheSameValues) {
  open(two_sets(true));
  // The reference values are taken before scramble wipes the state. Set 1 and the angles of node 1
  // are both covered, as is the node query: node 3 in set 1 holds 100 + 2 + 5 = 107.
  const std::vector<float> t1 = temps(1), d0 = displacements(0);
  int temp = -1;
  for (int v = 1; v <= Vsum.highest; ++v)
    if (vars_record(v) && std::string(vars_record(v)->name) == "TEMP") temp = v;
  ASSERT_GT(temp, 0);
  const float q = get_ansys_node_value(3, temp, 0, 0, 0, 1, nullptr);
  const std::string d = save();
  scramble();
  ASSERT_EQ(restore(d), 1);
  EXPECT_EQ(Ansys_model_read, 1);
  EXPECT_EQ(temps(1), t1);
  EXPECT_EQ(displacements(0), d0) << "Euler angles come back";
  EXPECT_EQ(get_ansys_node_value(3, temp, 0, 0, 0, 1, nullptr), q);
  // Saving again must give the same bytes, which also covers fields that the loads above do not
  // use.
  EXPECT_EQ(save(), d);
}

TEST_F(AnsysBkup, RefusedSections) {
  open(two_sets(false));
  const std::string d = save();
  // Overwrites one 4-byte integer in a copy of the good section, in the machine's own byte order,
  // so each case differs from an accepted section in a single field.
  auto with = [&](size_t at, int32_t v) {
    std::string b = d;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  // Skips the two leading integers. Field n of the state then lies at 8 + 4 * n, so the set count,
  // field 15, is at byte 68.
  const size_t state = 8;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"model flag 2", with(4, 2)},
      {"sets below -1", with(state + 4 * 15, -2)},
      {"highest node beyond the reader's limit", with(state + 4 * 11, (1 << 28) + 1)},
      {"nodes per element beyond 20", with(state + 4 * 13, 21)},
      {"element count beyond the section", with(state + 4 * 14, 1 << 26)},
      {"cache slot 2", with(state + 4 * 22, 2)},
      {"cut short", d.substr(0, d.size() - 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(restore(c.bytes), -1) << c.what;
  // The results file moved away.
  ASSERT_EQ(std::remove((dir_ + "/bk.rst").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(restore(d), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Results File could not be opened!\n"), std::string::npos);
}
