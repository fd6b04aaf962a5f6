// "add scalar", "add vector" and "add tensor" through the real server on a generated case
// dataset: the reply of each activation, the variable's description line in "send strings",
// and the refusals, after which the server still answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casewriter.h"
#include "datasetwriter.h"
#include "harness.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

constexpr int kCommentLines = 311;
constexpr int kVarLineBase = 10;

class AddVars : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("addvars"); }

  // The dataset: two parts; slot 1 a per-node scalar, slot 2 a per-node vector.
  void write_dataset(const WriteOptions& o) {
    GeomModel m = model_two_parts_7_and_3();
    write_file(dir_ + "/m.geo", write_geometry(m, o));
    const int n = m.nnodes();
    VarFile p;
    p.desc = "pressure from the generator";
    p.all_nodes = field_values(n, 1, [](int i, int) { return 1.5f * static_cast<float>(i); });
    VarFile u;
    u.desc = "velocity from the generator";
    u.components = 3;
    u.all_nodes = field_values(n, 3, [](int i, int k) { return static_cast<float>(i + k); });
    write_file(dir_ + "/p.var", write_varfile(p, o));
    write_file(dir_ + "/u.var", write_varfile(u, o));
    CaseDescription d;
    d.geometry.model = "m.geo";
    CaseVariable pv;
    pv.type_ref = "scalar per node";
    pv.desc = "pressure";
    pv.file = "p.var";
    CaseVariable uv = pv;
    uv.type_ref = "vector per node";
    uv.desc = "velocity";
    uv.file = "u.var";
    d.variables = {pv, uv};
    write_file(dir_ + "/d.case", case_file_text(d));
  }

  // Reads the case, offers the geometry and builds parts 7 and 3.
  bool open_dataset(ServerSession& s) {
    s.command("set data type");
    s.send_int(10);
    s.command("set file path");
    s.send_string(dir_);
    s.command("read casefile");
    s.send_string("d.case");
    if (s.recv_int() != 1) return false;
    s.recv_string();
    s.recv_string();
    s.command("read geom");
    s.send_string("m.geo");
    s.send_int(0);
    if (s.recv_int() != 0 || s.recv_int() != 0) return false;  // accepted, summary status
    if (s.recv_int() == 1) s.recv_int();                         // capped: the largest label
    int nu = s.recv_int(), ns = s.recv_int();
    s.recv_int();
    s.recv_ints();
    for (int r = 0; r < nu + ns; ++r) {
      s.recv_int();
      s.recv_string();
      s.recv_int();
      s.recv_ints();
      s.recv_int();
    }
    for (int k = 0; k < 5; ++k) s.recv_int();  // match file, changes, labels, status
    s.command("create corvexa parts");
    s.send_int(2);
    s.send_int(0);
    s.send_ints({7, 3});
    s.recv_int();
    s.recv_ints();
    s.recv_ints();
    int built = s.recv_int();
    s.command("stop corvexa parts");
    return s.ok() && built == 0;
  }

  int add(ServerSession& s, const char* cmd, int slot) {
    s.command(cmd);
    s.send_int(slot);
    return s.recv_int();
  }

  std::vector<std::string> strings(ServerSession& s) {
    s.command("send strings");
    std::vector<std::string> lines(kCommentLines);
    for (int i = 0; i < kCommentLines && s.ok(); ++i)
      if (s.recv_int() == 1) lines[static_cast<size_t>(i)] = s.recv_string();
    return lines;
  }

  std::string dir_;
};

}  // namespace

TEST_F(AddVars, ActivationsAnswerTheLoadAndDescribeTheVariable) {
  const WriteOptions storages[] = {WriteOptions{}, WriteOptions{.crlf = true},
                                   WriteOptions{.storage = Storage::CBinary},
                                   WriteOptions{.storage = Storage::FortranBinary}};
  for (const WriteOptions& o : storages) {
    SCOPED_TRACE(static_cast<int>(o.storage) * 2 + (o.crlf ? 1 : 0));
    write_dataset(o);
    ServerSession s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_dataset(s));
    EXPECT_EQ(add(s, "add scalar", 1), 0);
    EXPECT_EQ(add(s, "add scalar", 1), 0) << "already active";
    // a vector asked for as a tensor: reported, answered with the class error, not loaded
    EXPECT_EQ(add(s, "add tensor", 2), 12);
    EXPECT_NE(s.stderr_text().find("Vars[2]->type != TENSOR"), std::string::npos);
    EXPECT_EQ(add(s, "add vector", 2), 0) << "now active";
    std::vector<std::string> lines = strings(s);
    EXPECT_EQ(lines[kVarLineBase + 1], "pressure from the generator");
    EXPECT_EQ(lines[kVarLineBase + 2], "velocity from the generator");
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

TEST_F(AddVars, RefusedSlotsAndMissingFilesKeepTheLinkInStep) {
  write_dataset(WriteOptions{});
  ServerSession s;
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(open_dataset(s));
  for (int slot : {0, -3, 299, 100000}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(add(s, "add scalar", slot), 12);
  }
  ASSERT_EQ(remove((dir_ + "/p.var").c_str()), 0);
  EXPECT_EQ(add(s, "add scalar", 1), 2);
  EXPECT_NE(s.stderr_text().find("Opening variable file:\n  " + dir_ + "/p.var"), std::string::npos);
  // not active: a second try reads again and fails again
  EXPECT_EQ(add(s, "add scalar", 1), 2);
  EXPECT_EQ(add(s, "add vector", 2), 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
