// The "main_data" section through the real server: a fresh server's section, definitions made
// by commands, byte-identical round trips of generated sections of every version, and crafted
// sections that must fail without changing the session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/ccp.h"
#include "support/archivefile.h"
#include "support/casesession.h"
#include "support/datasetwriter.h"
#include "support/harness.h"
#include "support/maindatawriter.h"

using namespace corvexa_test;

namespace {

constexpr size_t INTS_AT = 4;
constexpr size_t FLOATS_AT = 380868;
// Each description line adds 80 bytes before this point, so with six lines the flags start 480
// bytes further on.
constexpr size_t NCV_AT = 386904;  // with no description lines

// Limits the archive to main_data, so that offsets can be counted from the start and the end of
// that one section.
ServerOptions main_only(const std::string& dir) {
  ServerOptions o;
  o.workdir = dir;
  o.env.push_back({"BACKUP_TEST_SECT", "main_data"});
  return o;
}

std::string save_section(ServerSession& s, const std::string& dir) { return save_one_section(s, dir); }

std::vector<int> restore_section(ServerSession& s, const std::string& dir, const std::string& data) {
  return restore_one_section(s, dir, "main_data", data);
}

// The port at the test's end of the link. The server connected to it, so it must equal the port
// the server stores in its section. Gives -1 when the socket cannot be queried.
int local_port(ServerSession& s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(Sockt_tbl[s.link()].sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

// A named constant through "compute_math": 13 ints and the value come back.
bool named_constant(ServerSession& s, const std::string& expr, const std::string& name) {
  s.command("compute_math");
  s.send_int(0);
  s.send_string(expr);
  s.send_int(1);
  s.send_string(name);
  s.send_int(-1);
  s.send_int(-1);
  // The replies are read and dropped. Left on the link, they would be taken for the answers to the
  // next command.
  for (int k = 0; k < 13; ++k) s.recv_int();
  s.recv_float();
  return s.ok();
}

// A section with one of everything, as the writer lays it out.
MainDataLayout rich_main_data() {
  MainDataLayout s = fresh_main_data();
  s.ints[0] = 2;
  s.ints[3] = 1;
  // The number of element kinds, matching the two named entries, tria3 and hexa8, in elem_desc.
  s.ints[5] = 2;
  s.ints[7] = 30;
  s.ints[13] = 2;
  s.ints[14] = 1;
  // Words from 16 on run parallel to elem_desc: index 2 belongs to tria3 and index 7 to hexa8.
  s.ints[16 + 2] = 10;
  s.ints[16 + 7] = 20;
  s.floats = {-1.0f, 2.0f, -3.0f, 4.0f, -5.0f, 6.0f, 0.0f, 0.25f, 0.00011f};
  s.elem_desc = {"", "", "tria3", "", "", "", "", "hexa8"};
  s.desc_lines = {"first description", "second description", "node id assign", "element id given", "", "x"};
  MdVariable v;
  v.slot = 3;
  v.words[0] = 22;
  for (int k = 7; k <= 18; ++k) v.words[k] = -1;
  v.words[27] = 0x40400000;  // 3.0f
  v.parts = {3, 7};
  s.variables = {v};
  MdPart p;
  p.slot = 12;
  p.words[0] = 24;
  p.words[4] = 12;
  p.parents = {1, 2};
  // One part has a text and two parents, the other no text and one parent, so both forms of the
  // record are written.
  p.text = "subset 1-4 of part 1";
  MdPart q;
  q.slot = 13;
  q.words[0] = 22;
  q.parents = {2};
  s.parts = {p, q};
  MdMath m;
  m.slot = 3;
  m.ninstr = 3;
  m.noperand = 4;
  s.maths = {m};
  // The recompute order names the definitions above by slot: class -1 for variable 3 and class -3
  // for parts 12 and 13. Keep it in step when a slot is changed.
  s.order_idx = {3, 12, 13};
  s.order_cls = {-1, -3, -3};
  s.files = {{"data.case", 120, "Sun Dec 27 02:00:00 2026", {}},
             {"model.geo", 4000, "Sun Dec 27 02:00:01 2026", {"generated geometry", "second line"}}};
  // Seven closing ints, 28 bytes at the end of the section. The last two are SimpleGrid and
  // Better_Border.
  s.trailing = {0, 0, 1, 0, 0, 1, 1};
  return s;
}

}  // namespace

TEST(MainData, FreshServerSection) {
  std::string dir = make_temp_dir("main_fresh");
  ServerSession s(main_only(dir));
  ASSERT_TRUE(s.start());
  std::string d = save_section(s, dir);
  // With no definitions and no files the section has a fixed size, which the offsets below rely
  // on.
  ASSERT_EQ(d.size(), static_cast<size_t>(MD_EMPTY_BYTES));
  EXPECT_EQ(d.substr(0, 4), std::string("\xCD\xCC\x04\x41", 4));
  EXPECT_EQ(get_i32(d, INTS_AT + 4 * 8), local_port(s)) << "the port the server connected to";
  EXPECT_EQ(get_i32(d, INTS_AT + 4 * 15), 2000);
  EXPECT_FLOAT_EQ(get_f32(d, FLOATS_AT + 4 * 8), 0.00011f);
  std::vector<int> tail;
  for (size_t at = d.size() - 28; at < d.size(); at += 4) tail.push_back(get_i32(d, at));
  EXPECT_EQ(tail, (std::vector<int>{1, 0, 0, 0, 1, 0, 0}));
  s.command("swapbytes");
  s.send_int(0);
  std::string d2 = save_section(s, dir);
  ASSERT_EQ(d2.size(), d.size());
  // Turning byte swapping off changes the first of the seven closing ints from 1 to 0 and leaves
  // the size alone.
  EXPECT_EQ(get_i32(d2, d2.size() - 28), 0);
}

TEST(MainData, ANamedConstantFillsItsSlotInAllThreeCopies) {
  std::string dir = make_temp_dir("main_const");
  ServerSession s(main_only(dir));
  ASSERT_TRUE(s.start());
  std::string before = save_section(s, dir);
  ASSERT_TRUE(named_constant(s, "3*(2+1)", "nine"));
  std::string d = save_section(s, dir);
  ASSERT_GT(d.size(), before.size());
  // Slot v of each copy: its flag, the 368-byte record and no part list (the constant has none).
  size_t copy = 300 * 4 + 368;
  // Until the first set flag nothing but flags has been written, so flag v lies at 4 * v. After it
  // the record shifts the rest by 368 bytes.
  int slot = -1;
  for (int v = 0; v < 300; ++v)
    if (get_i32(d, NCV_AT + 4 * v) == 1) {
      slot = v;
      break;
    }
  ASSERT_GE(slot, 0) << "a definition is written";
  for (int c = 0; c < 3; ++c) {
    // A copy is 300 flags of 4 bytes plus one record, 1568 bytes, so the same slot is found again
    // one copy further on.
    size_t at = NCV_AT + c * copy + 4 * slot;
    EXPECT_EQ(get_i32(d, at), 1);
    EXPECT_EQ(get_i32(d, at + 4), 22) << "a math expression";
    for (int w = 7; w <= 18; ++w) EXPECT_EQ(get_i32(d, at + 4 + 4 * w), -1);
    EXPECT_EQ(get_i32(d, at + 4 + 4 * 20), 0) << "the list word is not written";
  }
  // The order holds the constant with class -1.
  size_t order_at = d.size() - 28 - 4 - 4 - 47200;
  // The 47200 bytes are two arrays of 5900 ints, 23600 bytes each: first the indices, then the
  // classes. The number of entries in use follows them.
  EXPECT_EQ(get_i32(d, order_at), slot);
  EXPECT_EQ(get_i32(d, order_at + 4 * 5900), -1);
  EXPECT_EQ(get_i32(d, order_at + 47200), 1);
  // Three records and the expression (flag, record, instructions, operands).
  EXPECT_GE(d.size() - before.size(), 3u * 368 + 15324);
}

TEST(MainData, GeneratedSectionsRoundTripByteForByte) {
  std::string dir = make_temp_dir("main_roundtrip");
  ServerSession s(main_only(dir));
  ASSERT_TRUE(s.start());
  // Definitions held before the restore are gone after it.
  ASSERT_TRUE(named_constant(s, "3*(2+1)", "nine"));
  ASSERT_TRUE(named_constant(s, "2*2", "four"));
  std::string rich = write_main_data(rich_main_data());
  EXPECT_EQ(restore_section(s, dir, rich), (std::vector<int>{1, 1}));
  // The two constants defined above would appear as extra records, so equal bytes also show that
  // the restore replaced them.
  EXPECT_EQ(save_section(s, dir), rich);
  // And back to an empty session.
  std::string fresh = write_main_data(fresh_main_data());
  ASSERT_EQ(fresh.size(), static_cast<size_t>(MD_EMPTY_BYTES));
  EXPECT_EQ(restore_section(s, dir, fresh), (std::vector<int>{1, 1}));
  EXPECT_EQ(save_section(s, dir), fresh);
}

TEST(MainData, OlderVersionsAreReadToTheirEnd) {
  std::string dir = make_temp_dir("main_versions");
  ServerSession s(main_only(dir));
  ASSERT_TRUE(s.start());
  // Both flags are set to 1 first, so the zeros found after the 8.2 restore must have come from
  // the archive.
  s.command("simple grid");
  s.send_int(1);
  s.command("better_border");
  s.send_int(1);
  MainDataLayout rich = rich_main_data();
  rich.trailing[5] = 0;
  rich.trailing[6] = 0;
  std::string as83 = write_main_data(rich);
  // 8.2: the extra int, both flags present (here 0).
  MainDataLayout v82 = rich;
  v82.version = 8.2f;
  v82.extra = 12345;
  EXPECT_EQ(restore_section(s, dir, write_main_data(v82)), (std::vector<int>{1, 1}));
  std::string saved = save_section(s, dir);
  // The save uses the current layout, so the extra int of the old section is read past and not
  // kept. Only the 4 version bytes are left out of the comparison.
  EXPECT_EQ(saved.substr(4), as83.substr(4)) << "everything but the version as written";
  // 8.0: the extra int, neither flag: both keep their values (set to 1 again first).
  s.command("simple grid");
  s.send_int(1);
  s.command("better_border");
  s.send_int(1);
  MainDataLayout v80 = rich;
  v80.version = 8.0f;
  EXPECT_EQ(restore_section(s, dir, write_main_data(v80)), (std::vector<int>{1, 1}));
  saved = save_section(s, dir);
  ASSERT_EQ(saved.size(), as83.size());
  // This archive carries no value for the two flags, so the 1s set by command just before must
  // survive the restore.
  EXPECT_EQ(get_i32(saved, saved.size() - 8), 1) << "SimpleGrid kept";
  EXPECT_EQ(get_i32(saved, saved.size() - 4), 1) << "Better_Border kept";
}

TEST(MainData, CraftedSectionsFailAndLeaveTheSessionAsItWas) {
  std::string dir = make_temp_dir("main_crafted");
  ServerSession s(main_only(dir));
  ASSERT_TRUE(s.start());
  MainDataLayout base = rich_main_data();
  // The session is filled first, so that a failed restore has definitions, parts and files it
  // could damage.
  ASSERT_EQ(restore_section(s, dir, write_main_data(base)), (std::vector<int>{1, 1}));
  std::string before = save_section(s, dir);
  ASSERT_FALSE(before.empty());

  struct Case {
    const char* what;
    std::string data;
    const char* detail;
  };
  std::vector<Case> cases;
  MainDataLayout c = base;
  c.maths[0].ninstr = 101;
  // The count is written without its instructions, so the range check has to stop the reader
  // before it trusts the count.
  c.maths[0].items_written = 0;
  cases.push_back({"ninstr 101", write_main_data(c), "expression instruction count out of range"});
  c = base;
  c.variables[0].part_count = 5001;
  cases.push_back({"part count 5001", write_main_data(c), "derived variable part count out of range"});
  c = base;
  c.parts[0].parent_count = 5001;
  cases.push_back({"parent count 5001", write_main_data(c), "derived part parent count out of range"});
  c = base;
  // One more than the 5900 entries the order arrays hold.
  c.order_num = 5901;
  cases.push_back({"order count 5901", write_main_data(c), "recompute order count out of range"});
  c = base;
  c.order_idx[0] = 301;
  c.order_cls[0] = 0;
  cases.push_back({"order entry class 0, index 301", write_main_data(c), "class 0, index 301"});
  c = base;
  // Claims 1073741824 bytes of text in a far smaller file, so the length has to be compared with
  // what the file still holds.
  c.parts[0].text_len = 1 << 30;
  cases.push_back({"text length beyond the file", write_main_data(c), "text length beyond the file"});
  c = base;
  c.ints[5] = 201;
  cases.push_back({"element kinds 201", write_main_data(c), "element kind count out of range"});
  std::string good = write_main_data(base);
  // The cuts fall in different places: 2 is inside the version, 500 and 200000 lie before the
  // floats at 380868, the fourth is ten bytes into the flags after six 80-byte description lines,
  // and the last drops a single byte.
  for (size_t cut : {size_t{2}, size_t{500}, size_t{200000}, size_t{NCV_AT + 6 * 80 + 10}, good.size() / 2,
                     good.size() - 60000, good.size() - 30, good.size() - 1})
    cases.push_back({"cut", good.substr(0, cut), nullptr});

  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    size_t at = s.stderr_text().size();
    EXPECT_EQ(restore_section(s, dir, k.data), (std::vector<int>{1, -1}));
    std::string err = s.stderr_text().substr(at);
    EXPECT_NE(err.find("Backup restore of section 'main_data' failed."), std::string::npos) << err;
    if (k.detail) {
      EXPECT_NE(err.find(k.detail), std::string::npos) << err;
    }
    // Compared with the save made before the loop, so damage that builds up over several failures
    // is found too.
    EXPECT_EQ(save_section(s, dir), before) << "the session is as it was";
  }
}

// A session read from a case dataset keeps its data files and description lines through a save
// and a restore into a fresh server.
TEST(MainData, ACaseSessionRestoresIntoAFreshServer) {
  std::string dir = make_temp_dir("main_case");
  std::string first;
  {
    ServerSession a(main_only(dir));
    ASSERT_TRUE(a.start());
    if (!open_case_dataset(a, dir + "/data", model_two_parts_7_and_3())) GTEST_SKIP() << "case reader not linked in";
    ASSERT_NE(create_parts(a, {7, 3}).status, -1);
    ASSERT_TRUE(named_constant(a, "3*(2+1)", "nine"));
    a.command("shared border removal");
    a.send_int(0);
    first = save_section(a, dir);
  }
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(get_i32(first, INTS_AT + 4 * 4), 6) << "six description lines of a version-6 geometry";
  ServerSession b(main_only(dir));
  ASSERT_TRUE(b.start());
  // A definition of b's own, which the restore has to remove for the bytes to match.
  ASSERT_TRUE(named_constant(b, "2*2", "four"));
  EXPECT_EQ(restore_section(b, dir, first), (std::vector<int>{1, 1}));
  std::string second = save_section(b, dir);
  // The port word comes from the archive as well, not from b's own connection.
  EXPECT_EQ(second, first) << "the archived port included";
}
