// The variable lists, activation and the definition check through the real server on a
// generated one-step case dataset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resultsdataset.h"

using namespace corvexa_test;

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One record serves all the lists. Fields that a list does not send keep their zeros, such as freq
// outside the complex lists or vref for constants.
struct Entry {
  int slot = 0, kind = 0, parent = 0, origin = 0, tcode = 0;
  std::vector<int> tsets;
  float freq = 0;
  int vref = 0;
  std::string name;
};

std::vector<int> recv_time(ServerSession& s, int* code) {
  *code = s.recv_int();
  std::vector<int> ids;
  // Code 6 is followed by two ints, code 0 by none and the other codes by one; the tests below see
  // code 2 followed by 1, which gives {1}. Reading one int too many or too few would shift
  // everything after it.
  int n = *code == 6 ? 2 : *code == 0 ? 0 : 1;
  for (int k = 0; k < n; ++k) ids.push_back(s.recv_int());
  return ids;
}

struct Results {
  std::vector<int> counts;
  std::vector<Entry> csca, cvec, sca, vec, ten, con;
};

// Nothing in the reply marks where a field begins, so the reads must follow the order in which the
// server sends them, list by list.
Results get_results(ServerSession& s) {
  Results r;
  s.command("get results");
  // The counts arrive as scalars, vectors, tensors, constants, complex scalars and complex
  // vectors, which is not the order of the lists that follow.
  for (int k = 0; k < 6; ++k) r.counts.push_back(s.recv_int());
  auto complex_list = [&](int n, std::vector<Entry>& out) {
    // Testing ok() ends the loop on a broken link, where n itself may be meaningless.
    for (int i = 0; i < n && s.ok(); ++i) {
      Entry e;
      e.slot = s.recv_int();
      e.origin = s.recv_int();
      e.tsets = recv_time(s, &e.tcode);
      e.freq = s.recv_float();
      e.vref = s.recv_int();
      e.name = s.recv_string();
      out.push_back(e);
    }
  };
  // The complex lists come first although their counts come last.
  complex_list(r.counts[4], r.csca);
  complex_list(r.counts[5], r.cvec);
  auto plain_list = [&](int n, std::vector<Entry>& out) {
    for (int i = 0; i < n && s.ok(); ++i) {
      Entry e;
      e.slot = s.recv_int();
      e.kind = s.recv_int();
      e.parent = s.recv_int();
      e.origin = s.recv_int();
      e.tsets = recv_time(s, &e.tcode);
      e.vref = s.recv_int();
      e.name = s.recv_string();
      out.push_back(e);
    }
  };
  plain_list(r.counts[0], r.sca);
  plain_list(r.counts[1], r.vec);
  // Tensor entries carry neither kind nor parent; the constants after them lack the vref as well.
  for (int i = 0; i < r.counts[2] && s.ok(); ++i) {
    Entry e;
    e.slot = s.recv_int();
    e.origin = s.recv_int();
    e.tsets = recv_time(s, &e.tcode);
    e.vref = s.recv_int();
    e.name = s.recv_string();
    r.ten.push_back(e);
  }
  for (int i = 0; i < r.counts[3] && s.ok(); ++i) {
    Entry e;
    e.slot = s.recv_int();
    e.origin = s.recv_int();
    e.tsets = recv_time(s, &e.tcode);
    e.name = s.recv_string();
    r.con.push_back(e);
  }
  return r;
}

// Each test starts its own server on its own dataset, so variables activated in one test are not
// active in another.
class VarLists : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("varlists");
    write_results_dataset(dir_);
    ASSERT_TRUE(s_.start());
    ASSERT_TRUE(open_results_dataset(s_, dir_));
  }
  // Requiring exit status 0 makes each test fail as well when the server dies or ends with an
  // error.
  void TearDown() override {
    s_.command("Exit");
    EXPECT_EQ(s_.wait_exit(), 0);
  }
  // Returns the server's status: the tests expect 0 for a variable that is active afterwards and
  // 12 for a refusal.
  int add(const char* cmd, int slot) {
    s_.command(cmd);
    s_.send_int(slot);
    return s_.recv_int();
  }
  // Asks about variable slot for the part ids 1 to 4 and returns one flag per part: {1, 1, 1, 1}
  // once the values are loaded, {0, 0, 0, 0} before that or after a delete.
  std::vector<int> held(int slot) {
    s_.command("check back part vars");
    s_.send_ints({1, 2, 3, 4});
    s_.send_int(slot);
    return s_.recv_ints();
  }
  std::string dir_;
  ServerSession s_;
};

}  // namespace

TEST_F(VarLists, GetResultsListsEveryClassInSlotOrder) {
  Results r = get_results(s_);
  ASSERT_TRUE(s_.ok());
  // scalars p, e, z_mod, z_arg and the long name; vector u; tensor t; constants k and z_freq;
  // the complex scalar z
  EXPECT_EQ(r.counts, (std::vector<int>{5, 1, 1, 2, 1, 0}));
  ASSERT_EQ(r.csca.size(), 1u);
  EXPECT_EQ(r.csca[0].slot, 6);
  EXPECT_EQ(r.csca[0].origin, 0);
  EXPECT_EQ(r.csca[0].tcode, 2);
  EXPECT_EQ(r.csca[0].tsets, std::vector<int>{1});
  EXPECT_FLOAT_EQ(r.csca[0].freq, 50.0f);
  EXPECT_EQ(r.csca[0].vref, 4);
  EXPECT_EQ(r.csca[0].name, "z");
  struct Want {
    int slot, kind, parent, origin, vref;
    std::string name;
  };
  // z_mod and z_arg name slot 6, the complex scalar z, as their parent and are told apart by kind
  // 1 and 2. The long name is expected cut to its first 19 characters.
  const Want scalars[] = {{1, 0, 0, 0, 4, "p"},     {2, 0, 0, 0, 1, "e"},
                          {7, 1, 6, 2, 4, "z_mod"}, {8, 2, 6, 2, 4, "z_arg"},
                          {10, 0, 0, 0, 4, kLongName.substr(0, 19)}};
  // Stops here on a wrong length, since the loop indexes scalars by the position in r.sca.
  ASSERT_EQ(r.sca.size(), std::size(scalars));
  for (size_t i = 0; i < r.sca.size(); ++i) {
    SCOPED_TRACE(i);
    const Entry& e = r.sca[i];
    EXPECT_EQ(e.slot, scalars[i].slot);
    EXPECT_EQ(e.kind, scalars[i].kind);
    EXPECT_EQ(e.parent, scalars[i].parent);
    EXPECT_EQ(e.origin, scalars[i].origin);
    EXPECT_EQ(e.tcode, 2);
    EXPECT_EQ(e.tsets, std::vector<int>{1});
    EXPECT_EQ(e.vref, scalars[i].vref);
    EXPECT_EQ(e.name, scalars[i].name);
  }
  ASSERT_EQ(r.vec.size(), 1u);
  EXPECT_EQ(r.vec[0].slot, 3);
  EXPECT_EQ(r.vec[0].name, "u");
  ASSERT_EQ(r.ten.size(), 1u);
  EXPECT_EQ(r.ten[0].slot, 4);
  EXPECT_EQ(r.ten[0].tcode, 2);
  EXPECT_EQ(r.ten[0].vref, 4);
  ASSERT_EQ(r.con.size(), 2u);
  EXPECT_EQ(r.con[0].slot, 5);
  EXPECT_EQ(r.con[0].tcode, 2);
  EXPECT_EQ(r.con[0].tsets, std::vector<int>{1});
  EXPECT_EQ(r.con[0].name, "k");
  EXPECT_EQ(r.con[1].name, "z_freq");
  const std::string warning = "Warning: truncating variable name to '" + kLongName.substr(0, 19) + "'";
  EXPECT_EQ(count_of(s_.stderr_text(), warning), 1);
  // A second listing must find the name already cut; cutting it again would raise the count of
  // warnings to 2.
  Results again = get_results(s_);
  EXPECT_EQ(again.counts, r.counts);
  ASSERT_EQ(again.sca.size(), r.sca.size());
  EXPECT_EQ(again.sca[4].name, kLongName.substr(0, 19));
  EXPECT_EQ(count_of(s_.stderr_text(), "Warning: truncating"), 1) << "the cut name is kept: silent";
}

TEST_F(VarLists, GetCaseVariablesNamesAndLocations) {
  get_results(s_);  // cut the long name first
  s_.command("get case variables");
  // Reads one list: a count, then each name, followed by a location unless the list is that of the
  // constants, which get -1 here.
  auto named = [&](bool with_vref) {
    std::vector<std::pair<std::string, int>> out;
    int n = s_.recv_int();
    for (int i = 0; i < n && s_.ok(); ++i) {
      // The name is read in a statement of its own because the order in which function arguments
      // are evaluated is not fixed; with both reads inside emplace_back the location could be
      // taken off the link before the name.
      std::string name = s_.recv_string();
      out.emplace_back(name, with_vref ? s_.recv_int() : -1);
    }
    return out;
  };
  using L = std::vector<std::pair<std::string, int>>;
  // The lists come as scalars, vectors, constants, complex scalars, complex vectors and tensors,
  // so the tensors are last here and not third as in the counts of get results.
  EXPECT_EQ(named(true), (L{{"p", 4}, {"e", 1}, {"z_mod", 4}, {"z_arg", 4}, {kLongName.substr(0, 19), 4}}));
  EXPECT_EQ(named(true), (L{{"u", 4}}));
  EXPECT_EQ(named(false), (L{{"k", -1}, {"z_freq", -1}}));
  EXPECT_EQ(named(true), (L{{"z", 4}}));
  EXPECT_EQ(named(true), L{});
  EXPECT_EQ(named(true), (L{{"t", 4}}));
  EXPECT_TRUE(s_.ok());
}

TEST_F(VarLists, AddCommandsActivateOnlyTheirClass) {
  EXPECT_EQ(held(1), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(add("add scalar", 1), 0);
  EXPECT_EQ(held(1), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(add("add scalar", 1), 0) << "already active";
  // Slot 2 is the scalar e, so adding it as a vector is refused; the same slot is accepted as a
  // scalar at the end of the test.
  EXPECT_EQ(add("add vector", 2), 12);
  EXPECT_NE(s_.stderr_text().find("Vars[2]->type != VECTOR"), std::string::npos);
  EXPECT_EQ(held(2), (std::vector<int>{0, 0, 0, 0})) << "nothing loaded for a class mismatch";
  // Slot 3 is the vector u and slot 1 the scalar p; the other slots hold no variable at all.
  const struct {
    const char* cmd;
    int slot;
  } refused[] = {{"add scalar", 3}, {"add tensor", 1}, {"add scalar", 0}, {"add vector", -7}, {"add tensor", 301},
                 {"add scalar", 1 << 30}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.cmd) + " " + std::to_string(c.slot));
    EXPECT_EQ(add(c.cmd, c.slot), 12);
  }
  EXPECT_EQ(add("add vector", 3), 0);
  EXPECT_EQ(add("add tensor", 4), 0);
  EXPECT_EQ(held(4), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(add("add scalar", 2), 0);
  EXPECT_EQ(held(2), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(VarLists, CheckNvcAndActivePartRefuseWhatTheyCannotIndex) {
  const int cases[][2] = {{1, 0}, {5, -1}, {3, 1}, {4, 4}, {-1, 0}, {300, 0}, {1 << 30, 1}, {2, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]));
    s_.command("check nvc exists");
    s_.send_int(c[0]);
    s_.send_int(c[1]);
    // Two ints are answered for each pair, and both must be read to keep the link in step for the
    // next command.
    EXPECT_EQ(s_.recv_int(), 0);
    EXPECT_EQ(s_.recv_int(), 0);
  }
  for (int id : {-1, 5000, 1 << 30, 17}) {
    s_.command("active part");
    s_.send_int(id);
    s_.send_int(0);
  }
  s_.command("active part");
  s_.send_int(2);
  s_.send_int(0);
  // no reply to any of them: the next command is answered in step
  EXPECT_EQ(add("add scalar", 1), 0);
  // Id 2 is still reported as loaded, although active part was sent for it with 0 just before.
  EXPECT_EQ(held(1), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(VarLists, DeletingAFileScalarDropsItsValuesAndKeepsItListed) {
  EXPECT_EQ(add("add scalar", 1), 0);
  s_.command("delete scalar");
  s_.send_int(1);
  // The delete sends no reply, so the next thing on the link is the answer to this query, which is
  // handled after the delete.
  EXPECT_EQ(held(1), (std::vector<int>{0, 0, 0, 0}));
  Results r = get_results(s_);
  ASSERT_FALSE(r.sca.empty());
  EXPECT_EQ(r.sca[0].slot, 1) << "still listed";
  EXPECT_EQ(add("add scalar", 1), 0) << "inactive again: loaded anew";
  EXPECT_EQ(held(1), (std::vector<int>{1, 1, 1, 1}));
  // inactive scalars, slots of another class and slots out of the table change nothing
  const struct {
    const char* cmd;
    int slot;
  } nothing[] = {{"delete scalar", 2}, {"delete vector", 1}, {"delete tensor", 1}, {"delete scalar", -4},
                 {"delete vector", 400}, {"delete constant", 1 << 30}, {"delete constant", 5}};
  for (const auto& c : nothing) {
    s_.command(c.cmd);
    s_.send_int(c.slot);
  }
  EXPECT_EQ(held(1), (std::vector<int>{1, 1, 1, 1}));
  Results after = get_results(s_);
  EXPECT_EQ(after.counts, r.counts);
}
