// "get file listing" against the real server on a generated directory tree, on both transports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

#include "harness.h"
#include "support/filetree.h"

using corvexa_test::FileTree;
using corvexa_test::ServerOptions;
using corvexa_test::ServerSession;

namespace {

std::string hostname() {
  char buf[80];
  if (gethostname(buf, 64) != 0) return "UNKNOWN";
  buf[64] = '\0';
  return buf;
}

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) != nullptr ? buf : p;
}

// A string as the handler sends it: int length, then exactly that many bytes.
std::string recv_exact(ServerSession& s) {
  int n = s.recv_int();
  if (n <= 0) return "";
  auto b = s.recv_bytes(n);
  return std::string(b.begin(), b.end());
}

// One name list: the announced length, then the string with its own length again; the names each
// end with "\n" and the whole ends with the NUL.
std::multiset<std::string> recv_list(ServerSession& s, int count) {
  int announced = s.recv_int();
  std::string text = recv_exact(s);
  EXPECT_EQ(static_cast<int>(text.size()), announced);
  std::multiset<std::string> names;
  if (text.empty() || text.back() != '\0') {
    ADD_FAILURE() << "list not closed by a NUL";
    return names;
  }
  text.pop_back();
  EXPECT_EQ(text.find('\0'), std::string::npos);
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    names.insert(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "last name without its line end";
  EXPECT_EQ(static_cast<int>(names.size()), count);
  return names;
}

struct Listing {
  int len = 0;
  std::string full;
  std::multiset<std::string> dirs;
  std::multiset<std::string> files;
};

Listing get_listing(ServerSession& s, const std::string& filter) {
  s.command("get file listing");
  s.send_string(filter);
  Listing l;
  l.len = s.recv_int();
  if (l.len == -1) return l;
  l.full = recv_exact(s);
  EXPECT_EQ(static_cast<int>(l.full.size()), l.len) << filter;
  int ndirs = s.recv_int();
  l.dirs = recv_list(s, ndirs);
  int nfiles = s.recv_int();
  l.files = recv_list(s, nfiles);
  return l;
}

// The next command is answered as the first thing on the link: nothing was left over.
void expect_in_step(ServerSession& s) {
  s.command("return hostname");
  EXPECT_EQ(recv_exact(s), hostname());
}

std::multiset<std::string> root_dirs() {
  std::multiset<std::string> want = {".", ".."};
  for (const auto& e : std::filesystem::directory_iterator("/")) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) want.insert(e.path().filename().string());
  }
  return want;
}

class FileListing : public ::testing::TestWithParam<bool> {};

TEST_P(FileListing, FiltersOnAGeneratedTree) {
  FileTree t;
  t.file("dir/a.geo");
  t.file("dir/b.geom");
  t.file("dir/run_0001.res");
  t.file("dir/z.geo", std::string(5000, 'z'));
  t.dir("dir/sub");
  t.dir("dir/mesh.geo");
  t.file("top.case");
  t.dir("other");
  ServerOptions o;
  o.pipes = GetParam();
  o.workdir = t.root();
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  const std::string c = real(t.root());
  const std::multiset<std::string> dir_dirs = {".", "..", "sub", "mesh.geo"};
  struct Case {
    std::string filter;
    std::string full;
    std::multiset<std::string> dirs;
    std::multiset<std::string> files;
  };
  const Case cases[] = {
      {"dir/", c + "/dir/", dir_dirs, {"a.geo", "b.geom", "run_0001.res", "z.geo"}},
      {"dir/*.geo", c + "/dir/*.geo", dir_dirs, {"a.geo", "z.geo"}},
      {"", c + "/*", {".", "..", "dir", "other"}, {"top.case"}},
      {"/", "/", root_dirs(), {}},
      {c + "/dir/run_*", c + "/dir/run_*", dir_dirs, {"run_0001.res"}},
  };
  for (const Case& k : cases) {
    Listing l = get_listing(s, k.filter);
    ASSERT_EQ(l.len, static_cast<int>(k.full.size())) << "filter '" << k.filter << "'";
    EXPECT_EQ(l.full, k.full) << k.filter;
    EXPECT_EQ(l.dirs, k.dirs) << k.filter;
    if (k.filter != "/") {
      EXPECT_EQ(l.files, k.files) << k.filter;
    }
  }
  expect_in_step(s);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_P(FileListing, FailuresSendOnlyMinusOneOrNothing) {
  FileTree t;
  t.file("dir/a.geo");
  ServerOptions o;
  o.pipes = GetParam();
  o.workdir = t.root();
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  for (const std::string filter : {"nodir/", "nodir/*.geo", "dir/a.geo/x", "~corvexa_no_such_user_q7/"}) {
    Listing l = get_listing(s, filter);
    EXPECT_EQ(l.len, -1) << filter;
    expect_in_step(s);
  }
  std::string err = s.stderr_text();
  EXPECT_NE(err.find("dirfile_listing: Directory/File access failed."), std::string::npos) << err;
  EXPECT_NE(err.find("Error expanding file name.\n"), std::string::npos) << err;

  // The field holds 255 characters and the NUL: at 254 the filter is listed (no "/", so the
  // working directory), at 255 it is too long for its expansion and answered with -1.
  {
    const std::string f254(254, 'f');
    Listing l = get_listing(s, f254);
    EXPECT_EQ(l.full, real(t.root()) + "/" + f254);
    Listing m = get_listing(s, std::string(255, 'f'));
    EXPECT_EQ(m.len, -1);
    expect_in_step(s);
    EXPECT_EQ(s.stderr_text().find("dirfile_listing: Receive of directory filter failed."), std::string::npos);
  }

  // A filter longer than the field is refused and answered as a failed listing; the link stays
  // in step.
  EXPECT_EQ(get_listing(s, std::string(300, 'f')).len, -1);
  expect_in_step(s);
  EXPECT_NE(s.stderr_text().find("ccrstr: string of 301 bytes refused (room for 256).\n"), std::string::npos);
  EXPECT_EQ(s.stderr_text().find("dirfile_listing: Receive of directory filter failed.\n"), std::string::npos);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, FileListing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Pipes" : "Tcp"; });

}  // namespace
