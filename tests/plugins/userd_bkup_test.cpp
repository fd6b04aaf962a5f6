// The "userd_data" archive section through the real server with the test plug-ins: its size and
// layout, a restore that finds the plug-in by its type name in a server that registered it at
// another index, and the refusals (unknown name, an old section, broken counts, a failing
// plug-in record).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/archivefile.h"
#include "support/geomreply.h"
#include "support/harness.h"
#include "support/userdkitwriter.h"

using namespace corvexa_test;
namespace fs = std::filesystem;

namespace {

constexpr size_t kFixedBytes = 4 + 20 + 5 * 4 + 20000;  // before the part lists
constexpr size_t kKitRecord = 8;                        // the kit's own data

class UserdBkup : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("userdbkup"); }
  ServerSession& s() { return *s_; }

  // A server with these kits registered, the plug-in named `select` selected.
  void start(const std::vector<std::string>& kits, const std::string& select) {
    fs::remove_all(dir_ + "/readers");
    fs::create_directories(dir_ + "/readers");
    for (const std::string& k : kits)
      fs::copy_file(std::string(CORVEXA_USERD_KIT_DIR) + "/userd_kit_" + k + ".so", dir_ + "/readers/libuserd-" + k + ".so");
    ServerOptions o;
    o.workdir = dir_;
    o.unset_env = {"CORVEXA7_READER", "CORVEXA7_HOME", "CORVEXA7_ARCH", "LD_LIBRARY_PATH"};
    o.env.push_back({"CORVEXA7_READER", dir_ + "/readers"});
    o.env.push_back({"BACKUP_TEST_SECT", "userd_data"});
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
    const int index = index_of(select);
    s().command("set data type");
    s().send_int(11);
    s().send_int(index);
    s().command("set file path");
    s().send_string(dir_);
  }
  // Index of a registered plug-in by its type name, from "get userd reader".
  int index_of(const std::string& name) {
    s().command("get userd reader");
    if (s().recv_int() != 1) return -1;
    int n = s().recv_int(), found = -1;
    for (int k = 0; k < n; ++k) {
      std::string got = s().recv_string();
      s().recv_int();
      if (got == name) found = k;
    }
    return found;
  }
  int selected() {
    s().command("get userd index");
    s().recv_int();
    return s().recv_int();
  }
  // The kit's data set with `nparts` triangle parts, read up to the summary.
  void read_dataset(int nparts) {
    KitDataset d;
    for (int g = 1; g <= 4; ++g) d.nodes.push_back({100 + g, static_cast<float>(g), 0.0f, 0.0f});
    for (int p = 1; p <= nparts; ++p) {
      KitPart part;
      part.id = p;
      part.elements.push_back({3, 900 + p, {1, 2, 3}});
      d.parts.push_back(part);
    }
    write_kit_dataset(dir_ + "/kit.txt", d);
    s().command("send userd files");
    s().send_int(1);
    s().send_string("kit.txt");
    s().send_int(1);
    s().send_string("second.txt");
    ASSERT_EQ(s().recv_int(), 1);
    s().command("read geom");
    s().send_string("ignored.geo");
    s().send_int(0);
    ASSERT_EQ(s().recv_int(), 0);
    recv_geom_reply(s(), false);
    ASSERT_TRUE(s().ok());
  }
  std::string save() { return save_one_section(s(), dir_); }
  std::vector<int> restore(const std::string& data) { return restore_one_section(s(), dir_, "userd_data", data); }

  std::string dir_;
  std::unique_ptr<ServerSession> s_;
};

}  // namespace

TEST_F(UserdBkup, SectionLayoutAndSize) {
  start({"alpha"}, "alpha");
  read_dataset(2);
  const std::string d = save();
  ASSERT_EQ(d.size(), kFixedBytes + 2 * 2 * 4 + kKitRecord);
  EXPECT_FLOAT_EQ(get_f32(d, 0), 8.1f);
  EXPECT_EQ(std::string(d.c_str() + 4), "alpha");
  EXPECT_EQ(get_i32(d, 24), 2) << "unstructured parts";
  EXPECT_EQ(get_i32(d, 28), 0) << "structured parts";
  EXPECT_EQ(get_i32(d, 32), 2) << "N";
  EXPECT_EQ(get_i32(d, 36), 0) << "coordinates loaded: saving ends part building";
  EXPECT_EQ(get_i32(d, 44), 1) << "Part_list";
  EXPECT_EQ(get_i32(d, 48), 2);
  EXPECT_EQ(get_i32(d, 52), 0) << "Part_types";
  EXPECT_EQ(d.substr(d.size() - kKitRecord), std::string("kitdata\0", 8));
  // Restored into the same server and saved again: the same bytes.
  EXPECT_EQ(restore(d), (std::vector<int>{1, 1}));
  EXPECT_EQ(save(), d);
}

TEST_F(UserdBkup, RestoreFindsThePluginByNameAtAnotherIndex) {
  start({"alpha", "beta"}, "beta");
  read_dataset(1);
  const std::string d = save();
  ASSERT_FALSE(d.empty());
  start({"alpha", "beta", "gamma"}, "gamma");
  const int beta = index_of("beta");
  ASSERT_GE(beta, 0);
  ASSERT_NE(selected(), beta);
  EXPECT_EQ(restore(d), (std::vector<int>{1, 1}));
  EXPECT_EQ(selected(), beta);
  EXPECT_NE(s().stderr_text().find("    server -> userd_bkup:      sect_vers = 8.10\n"), std::string::npos);
  // The restored lists are saved again as they came.
  EXPECT_EQ(save(), d);
}

TEST_F(UserdBkup, RefusedSections) {
  start({"alpha", "beta"}, "alpha");
  read_dataset(2);
  const std::string d = save();
  ASSERT_FALSE(d.empty());

  std::string unknown = d;
  unknown.replace(4, 20, std::string("nosuch") + std::string(14, '\0'));
  EXPECT_EQ(restore(unknown), (std::vector<int>{1, -1}));
  EXPECT_NE(s().stderr_text().find("ERROR: did not find loaded reader for type nosuch\n"), std::string::npos);

  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  } cases[] = {{"N beyond 5000", 32, 5001}, {"N below 0", 32, -1}, {"N unlike the part list", 32, 1},
               {"negative part count", 24, -3}};
  for (const Case& c : cases) {
    std::string bad = d;
    std::string word;
    put_i32(word, c.value);
    bad.replace(c.at, 4, word);
    EXPECT_EQ(restore(bad), (std::vector<int>{1, -1})) << c.what;
  }
  EXPECT_EQ(restore(d.substr(0, d.size() - 100)), (std::vector<int>{1, -1})) << "cut short";

  std::string record = d;
  record[record.size() - 2] = 'X';
  EXPECT_EQ(restore(record), (std::vector<int>{1, -1}));
  EXPECT_NE(s().stdout_text().find("PROBLEM: Trouble saving or restoring in readers[n].bkup\n"), std::string::npos);
}

// A version 8.0 section carries no name: the first registered plug-in is taken, with a warning
// when there are several.
TEST_F(UserdBkup, OldSectionTakesTheFirstPlugin) {
  start({"alpha", "beta"}, "alpha");
  read_dataset(1);
  const std::string d = save();
  ASSERT_FALSE(d.empty());
  std::string old;
  put_f32(old, 8.0f);
  old += d.substr(24);
  EXPECT_EQ(restore(old), (std::vector<int>{1, 1}));
  EXPECT_EQ(selected(), 0);
  EXPECT_NE(s().stderr_text().find("saved prior to the implementation of multiple user-defined readers in\n"),
            std::string::npos);
}
