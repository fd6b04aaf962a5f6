// The recompute order and the dependency commands through the real server, with boundary parts
// of an iblanked block as the derived objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/casesession.h"
#include "support/datasetwriter.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

struct Order {
  int n = -1;
  std::vector<int> idx, cls;
};

Order computed_order(ServerSession& s) {
  s.command("send computed order");
  Order o;
  o.n = s.recv_int();
  if (o.n != 0) {
    o.idx = s.recv_ints();
    o.cls = s.recv_ints();
  }
  return o;
}

// An item-list command: n, the indices, the classes.
void send_items(ServerSession& s, const char* cmd, const std::vector<int>& idx, const std::vector<int>& cls) {
  s.command(cmd);
  s.send_int(static_cast<int>(idx.size()));
  s.send_ints(idx);
  s.send_ints(cls);
}

int bnd_part(ServerSession& s, const std::vector<int>& sources, int id) {
  s.command("bnd part");
  s.send_int(static_cast<int>(sources.size()));
  s.send_ints(sources);
  s.send_int(0);
  s.send_int(id);
  return s.recv_int();
}

// A session with block 1 (plain) and block 2 (iblanked, boundary value 5 in the middle) built.
bool open_blocks(ServerSession& s, const std::string& dir) {
  if (!open_case_dataset(s, dir, model_blocks({{}, {1, 5, 5, 5, 1}}))) return false;
  std::vector<int> made =
      create_block_parts(s, {{1, {1, 7, 2, 1, 1, 1, 1, 1, 1}, 2}, {2, {1, 5, 1, 1, 1, 1, 1, 1, 1}, 1}}).clients;
  if (made != std::vector<int>{1, 2}) return false;
  return s.ok();
}

}  // namespace

TEST(DependCommands, OrderOfBoundaryPartsThroughTheServer) {
  std::string dir = make_temp_dir("dependcmds");
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  Order empty = computed_order(s);
  EXPECT_EQ(empty.n, 0) << "an empty order is a single 0";
  if (!open_blocks(s, dir)) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(bnd_part(s, {2}, 50), 1);
  ASSERT_EQ(bnd_part(s, {2}, 51), 1);
  Order two = computed_order(s);
  EXPECT_EQ(two.n, 2);
  EXPECT_EQ(two.idx, (std::vector<int>{50, 51}));
  EXPECT_EQ(two.cls, (std::vector<int>{-3, -3}));
  // Asked for again, part 50 moves to the end.
  ASSERT_EQ(bnd_part(s, {2}, 50), 1);
  EXPECT_EQ(computed_order(s).idx, (std::vector<int>{51, 50}));
  s.command("delete");
  s.send_int(51);
  Order one = computed_order(s);
  EXPECT_EQ(one.n, 1);
  EXPECT_EQ(one.idx, (std::vector<int>{50}));

  s.command("check back parts");
  s.send_int(2);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({50, 51});
  EXPECT_EQ(s.recv_ints(), (std::vector<int>{1, 0}));
  // Parts only: a count of 0 and two empty arrays.
  send_items(s, "var depend list", {50}, {-3});
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_ints(), std::vector<int>{});
  EXPECT_EQ(s.recv_ints(), std::vector<int>{});
  send_items(s, "var depend info", {50}, {-3});
  EXPECT_EQ(s.recv_int(), 1);
  EXPECT_EQ(s.recv_ints(), (std::vector<int>{50}));
  EXPECT_EQ(s.recv_ints(), (std::vector<int>{-3}));
  s.command("part var depend");
  s.send_int(2);
  s.send_ints({50, 1});
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_int(), 0);
  // The boundary part is rebuilt from its definition; nothing is answered.
  send_items(s, "execute dependency list", {50}, {-3});
  EXPECT_TRUE(s.quiet_for(0.3));
  EXPECT_EQ(computed_order(s).idx, (std::vector<int>{50}));
  s.command("check back parts");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({50});
  EXPECT_EQ(s.recv_ints(), (std::vector<int>{1})) << "the rebuilt part is still there";
  s.command("delete");
  s.send_int(50);
  EXPECT_EQ(computed_order(s).n, 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.stderr_text().find("E>"), std::string::npos) << s.stderr_text();
}

TEST(DependCommands, MalformedListsKeepTheLinkInStep) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  std::vector<int> long_list(6000, 1), long_classes(6000, 0);
  struct Case {
    const char* what;
    const char* cmd;
    int n;
    std::vector<int> idx, cls;
    std::vector<int> reply;  // ints answered, arrays as their count then values
  } cases[] = {
      {"info longer than the order", "var depend info", 6000, long_list, long_classes, {0}},
      {"info with n < 0", "var depend info", -4, {1}, {0}, {0}},
      {"list longer than 900", "var depend list", 901, std::vector<int>(901, 1), std::vector<int>(901, 0), {0, 0, 0}},
      {"list with n = 0", "var depend list", 0, {}, {}, {0, 0, 0}},
      {"execute longer than the order", "execute dependency list", 6000, long_list, long_classes, {}},
      {"execute empty", "execute dependency list", 0, {}, {}, {}},
      {"n larger than the arrays", "var depend info", 3, {1}, {0}, {0}},
  };
  for (const Case& c : cases) {
    s.command(c.cmd);
    s.send_int(c.n);
    s.send_ints(c.idx);
    s.send_ints(c.cls);
    if (c.reply.size() == 3) {
      EXPECT_EQ(s.recv_int(), 0) << c.what;
      EXPECT_EQ(s.recv_ints(), std::vector<int>{}) << c.what;
      EXPECT_EQ(s.recv_ints(), std::vector<int>{}) << c.what;
    } else if (!c.reply.empty()) {
      EXPECT_EQ(s.recv_int(), c.reply[0]) << c.what;
    }
    EXPECT_EQ(computed_order(s).n, 0) << c.what << ": the next command answers";
  }
  // "check back parts": a negative or oversized count is answered -1 and nothing more is read.
  for (int n : {-1, 6000}) {
    s.command("check back parts");
    s.send_int(n);
    EXPECT_EQ(s.recv_int(), -1) << n;
    EXPECT_EQ(computed_order(s).n, 0) << n;
  }
  // A part list longer than announced is drained: every flag answered is for a number sent.
  s.command("check back parts");
  s.send_int(2);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({1, 2, 3});
  EXPECT_EQ(s.recv_ints(), (std::vector<int>{0, 0}));
  s.command("part var depend");
  s.send_int(1);
  s.send_ints({1, 2, 3});
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_int(), 0);
  s.command("part var depend");
  s.send_int(-5);
  s.send_ints({1});
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(computed_order(s).n, 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
