// File, directory and host services, called in-process on generated directory trees.
#include "server/fileutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "server/errors.h"
#include "support/filetree.h"

namespace fs = std::filesystem;

namespace {

using corvexa_test::FileTree;
using corvexa_test::InDirectory;

std::multiset<std::string> split_names(const char* list) {
  std::multiset<std::string> out;
  std::string s = list != nullptr ? list : "";
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) out.insert(s.substr(start, nl - start));
  EXPECT_EQ(start, s.size()) << "list does not end with a line end";
  return out;
}

struct Listing {
  int rc = 0;
  std::string full;
  int ndirs = -1;
  int nfiles = -1;
  std::multiset<std::string> dirs;
  std::multiset<std::string> files;
};

Listing list(const std::string& filter) {
  Listing l;
  char* full = nullptr;
  char* dirs = nullptr;
  char* files = nullptr;
  l.rc = remotefilelist(filter.c_str(), &full, &l.ndirs, &dirs, &l.nfiles, &files);
  if (l.rc == 1) {
    l.full = full;
    l.dirs = split_names(dirs);
    l.files = split_names(files);
  }
  free(full);
  free(dirs);
  free(files);
  return l;
}

std::string home_of_uid() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_dir : "";
}

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pattern test: only "*" is special and the whole name must be covered.

TEST(NameMatches, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    int expected;
  };
  const Case cases[] = {
      {"*", "a.geo", 1},       {"*", "", 1},            {"**", "", 1},
      {"*.geo", "x.geo", 1},   {"*.geo", ".geo", 1},    {"*.geo", "x.geom", 0},
      {"*.geo", "x.ge", 0},    {"*.geo", "geo", 0},     {"*.geo", "a.geo.geo", 1},
      {"abc", "abc", 1},       {"abc", "abcd", 0},      {"abc", "ab", 0},
      {"abc", "abd", 0},       {"", "a", 0},            {"", "", 1},
      {"ab*", "ab", 1},        {"ab*", "abxyz", 1},     {"ab*", "a", 0},
      {"ab*c", "ab", 0},       {"ab*c", "abc", 1},      {"ab*c", "abxxc", 1},
      {"ab*c", "abcx", 0},     {"a*b*c", "axbyc", 1},   {"a*b*c", "acb", 0},
      {"a*b*c", "abc", 1},     {"*ab", "aab", 1},       {"*aab", "aaab", 1},
      {"*a*a", "aa", 1},       {"*a*a", "a", 0},        {"x*", "yx", 0},
      {"case_*.geo", "case_0001.geo", 1}, {"case_*.geo", "case_0001.geom", 0},
      {"*s*.res", "mass.res", 1}, {"*s*.res", "res", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_matches(c.pattern, c.name), c.expected) << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

// ---------------------------------------------------------------------------------------------
// "~" expansion.

TEST(Expfnam, ExpandsHomesAndKeepsOtherPaths) {
  const std::string home = home_of_uid();
  ASSERT_FALSE(home.empty());
  struct passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  const std::string myname = me->pw_name;
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"~", home},
      {"~/", home + "/"},
      {"~/data/run1/mesh.geo", home + "/data/run1/mesh.geo"},
      {"~" + myname, home},
      {"~" + myname + "/x.case", home + "/x.case"},
      {"/abs/~/path", "/abs/~/path"},
      {"relative/file.geo", "relative/file.geo"},
      {"a~b", "a~b"},
  };
  for (const Case& c : cases) {
    char out[EXPFNAM_FIELD_LEN];
    int len = static_cast<int>(c.path.size());
    int cap = sizeof out;
    int rc = expfnam(c.path.c_str(), &len, out, &cap);
    EXPECT_EQ(rc, static_cast<int>(c.expected.size())) << c.path;
    if (rc >= 0) {
      EXPECT_EQ(std::string(out), c.expected) << c.path;
    }
  }
}

TEST(Expfnam, RefusesEmptyPathsUnknownUsersAndShortBuffers) {
  char out[64];
  auto run = [&](const char* path, int len, int cap) {
    memset(out, '#', sizeof out);
    return expfnam(path, &len, out, &cap);
  };
  EXPECT_EQ(run("", 0, 64), -1);
  EXPECT_EQ(run("abc", 0, 64), -1);
  EXPECT_EQ(run("\0abc", 4, 64), -1);
  EXPECT_EQ(run("~corvexa_no_such_user_q7", 24, 64), -1);
  EXPECT_EQ(run("~corvexa_no_such_user_q7/data", 29, 64), -1);

  // The result must be strictly shorter than the capacity; a refusal leaves the buffer alone.
  EXPECT_EQ(run("abcdef", 6, 6), -2);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(run("abcdef", 6, 7), 6);
  EXPECT_STREQ(out, "abcdef");
  const std::string home = home_of_uid();
  EXPECT_EQ(run("~/z", 3, static_cast<int>(home.size()) + 2), -2);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(run("~/z", 3, static_cast<int>(home.size()) + 3), static_cast<int>(home.size()) + 2);
}

TEST(Expfnam, UsesExactlyTheGivenCharacters) {
  char out[64];
  int cap = sizeof out;
  int len = 3;
  EXPECT_EQ(expfnam("abcdef", &len, out, &cap), 3);
  EXPECT_STREQ(out, "abc");
  len = 6;
  EXPECT_EQ(expfnam("ab\0def", &len, out, &cap), 2);
  EXPECT_STREQ(out, "ab");
  // "~" followed by a cut user name: only the given characters name the user.
  const std::string home = home_of_uid();
  len = 1;
  EXPECT_EQ(expfnam("~corvexa_no_such_user_q7", &len, out, &cap), static_cast<int>(home.size()));
  // A path longer than the working field is cut, never overrun.
  std::string longpath(2000, 'p');
  std::vector<char> big(4000);
  len = 2000;
  cap = 4000;
  EXPECT_EQ(expfnam(longpath.c_str(), &len, big.data(), &cap), EXPFNAM_FIELD_LEN - 1);
}

// ---------------------------------------------------------------------------------------------
// Access checks. When the suite runs as root, the checks run in a child that has become an
// unprivileged user, so that the refusals are real; either way the answer of every create-mode
// check is also compared with what opening the path for writing actually does.

namespace {

struct AccessCase {
  const char* name;
  std::string path;
  int create;
  int expected;
};

// Result line per case: chkfil's answer, then (create mode on a path that does not exist) whether
// opening it for writing works, -1 otherwise, and whether chkfil left the path as it was.
std::string run_access_cases(const std::vector<AccessCase>& cases) {
  std::string out;
  for (const AccessCase& c : cases) {
    struct stat before;
    bool existed = lstat(c.path.c_str(), &before) == 0;
    int create = c.create;
    int report = 0;
    int got = chkfil(c.path.c_str(), &create, &report);
    struct stat after;
    bool exists = lstat(c.path.c_str(), &after) == 0;
    int untouched = existed == exists ? 1 : 0;
    int opened = -1;
    struct stat st;
    if (c.create != 0 && stat(c.path.c_str(), &st) != 0) {
      // Resolve where a dangling link points, to remove what the real open creates.
      std::string made = c.path;
      char target[PATH_MAX];
      ssize_t n = readlink(c.path.c_str(), target, sizeof target - 1);
      if (n > 0) {
        target[n] = '\0';
        made = target[0] == '/' ? target : c.path.substr(0, c.path.rfind('/') + 1) + target;
      }
      bool made_existed = access(made.c_str(), F_OK) == 0;
      FILE* f = fopen(c.path.c_str(), "w");
      opened = f != nullptr ? 1 : 0;
      if (f != nullptr) fclose(f);
      if (f != nullptr && !made_existed) unlink(made.c_str());
    }
    out += std::to_string(got) + "," + std::to_string(opened) + "," + std::to_string(untouched) + ";";
  }
  return out;
}

}  // namespace

TEST(Chkfil, AnswersLikeOpeningWithoutCreatingAnything) {
  FileTree t;
  t.file("mine", "data", 0666);
  t.file("ro", "data", 0444);
  t.file("noread", "data", 0200);
  t.dir("wdir", 0777);
  t.dir("rodir", 0555);
  t.link("dangling", t.path("wdir/target"));
  t.link("dangling_rel", "wdir/target_rel");
  t.link("dangling_bad", t.path("nodir/x"));
  const std::string longname(300, 'n');
  const std::vector<AccessCase> cases = {
      {"missing file in writable dir", t.path("wdir/new.case"), 1, 1},
      {"missing file in read-only dir", t.path("rodir/new.case"), 1, 0},
      {"missing dir", t.path("nodir/new.case"), 1, 0},
      {"trailing slash", t.path("wdir/newdir/"), 1, 0},
      {"below a file", t.path("mine/x"), 1, 0},
      {"name too long", t.path("wdir/" + longname), 1, 0},
      {"writable file", t.path("mine"), 1, 1},
      {"read-only file", t.path("ro"), 1, 0},
      {"writable dir itself", t.path("wdir"), 1, 1},
      {"dangling link into writable dir", t.path("dangling"), 1, 1},
      {"relative dangling link", t.path("dangling_rel"), 1, 1},
      {"dangling link into missing dir", t.path("dangling_bad"), 1, 0},
      {"empty path create", "", 1, 0},
      {"readable file", t.path("mine"), 0, 1},
      {"read-only file read", t.path("ro"), 0, 1},
      {"unreadable file", t.path("noread"), 0, 0},
      {"missing file read", t.path("wdir/none"), 0, 0},
      {"empty path read", "", 0, 0},
  };

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string r = run_access_cases(cases);
    (void)!write(fds[1], r.data(), r.size());
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  std::istringstream in(got);
  for (const AccessCase& c : cases) {
    std::string item;
    ASSERT_TRUE(std::getline(in, item, ';')) << c.name;
    int res = -9, opened = -9, untouched = -9;
    ASSERT_EQ(sscanf(item.c_str(), "%d,%d,%d", &res, &opened, &untouched), 3) << c.name;
    EXPECT_EQ(res, c.expected) << c.name;
    EXPECT_EQ(untouched, 1) << c.name << ": the check changed the file system";
    if (opened != -1) {
      EXPECT_EQ(res, opened) << c.name << ": differs from opening for writing";
    }
  }
  EXPECT_FALSE(fs::exists(t.path("wdir/new.case")));
  EXPECT_FALSE(fs::exists(t.path("wdir/target")));
}

TEST(Chkfil, CreateCheckLeavesTheDirectoryUnmodified) {
  // Making and removing a probe file would stamp the directory with the current time.
  FileTree t;
  t.dir("wdir", 0777);
  const time_t old = 1000000000;
  struct timeval tv[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(utimes(t.path("wdir").c_str(), tv), 0);
  for (const char* name : {"wdir/new.case", "wdir/other.geo"}) {
    int create = 1;
    int report = 1;
    EXPECT_EQ(chkfil(t.path(name).c_str(), &create, &report), 1) << name;
  }
  struct stat st;
  ASSERT_EQ(stat(t.path("wdir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, old);
}

TEST(Chkfil, ReportsOnlyWhenAsked) {
  FileTree t;
  struct Case {
    std::string path;
    int create;
    int report;
    const char* text;
  };
  const Case cases[] = {
      {t.path("missing"), 0, 1, "File cannot be read.\n"},
      {t.path("missing"), 0, 0, ""},
      {t.path("missing"), 0, 2, ""},
      {t.path("nodir/x"), 1, 1, "File cannot be created. Permission Denied.\n"},
      {t.path("nodir/x"), 1, 0, ""},
      {t.path("fine"), 1, 1, ""},
  };
  for (const Case& c : cases) {
    int create = c.create;
    int report = c.report;
    testing::internal::CaptureStderr();
    chkfil(c.path.c_str(), &create, &report);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << c.path << " create " << c.create << " report " << c.report;
  }
}

// ---------------------------------------------------------------------------------------------
// Size and date of a data file.

TEST(GetFileSizeDate, GivesSizeAndCtimeTextOrLeavesOutputsAlone) {
  FileTree t;
  t.file("run.res", std::string(1234, 'r'));
  t.file("empty.res", "");
  const time_t when = 1700000000;  // a fixed modification time
  struct timeval tv[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(t.path("run.res").c_str(), tv), 0);
  char expected[64];
  ctime_r(&when, expected);
  expected[strcspn(expected, "\n")] = '\0';
  ASSERT_EQ(strlen(expected), 24u);

  InDirectory here(t.root());
  int size = -7;
  char date[FILE_DATE_LEN + 8];
  memset(date, '#', sizeof date);
  EXPECT_EQ(get_file_size_date("run.res", &size, date), 1);
  EXPECT_EQ(size, 1234);
  EXPECT_STREQ(date, expected);
  EXPECT_EQ(date[FILE_DATE_LEN], '#') << "wrote past the date field";

  EXPECT_EQ(get_file_size_date("empty.res", &size, date), 1);
  EXPECT_EQ(size, 0);

  size = -7;
  memset(date, '#', sizeof date);
  EXPECT_EQ(get_file_size_date("missing.res", &size, date), -1);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(date[0], '#');
}

TEST(GetFileSizeDate, SizeBeyondTheIntFieldIsNotWrapped) {
  FileTree t;
  const std::string p = t.path("huge.res");
  int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sparse: no data blocks are written.
  if (ftruncate(fd, (static_cast<off_t>(1) << 32) + 10) != 0) {
    close(fd);
    GTEST_SKIP() << "file system refuses large sparse files";
  }
  close(fd);
  InDirectory here(t.root());
  int size = 0;
  char date[FILE_DATE_LEN];
  ASSERT_EQ(get_file_size_date("huge.res", &size, date), 1);
  EXPECT_EQ(size, INT32_MAX);
}

// ---------------------------------------------------------------------------------------------
// Directory listing.

namespace {

void make_tree(const FileTree& t) {
  t.file("dir/a.geo");
  t.file("dir/b.geom");
  t.file("dir/c.txt");
  t.file("dir/z.geo");
  t.dir("dir/sub1");
  t.dir("dir/sub2.geo");
  t.file("top.case");
}

}  // namespace

TEST(Remotefilelist, ListsDirectoriesAlwaysAndFilesByPattern) {
  FileTree t;
  make_tree(t);
  const std::multiset<std::string> dir_dirs = {".", "..", "sub1", "sub2.geo"};
  struct Case {
    std::string filter;
    std::string full;
    std::multiset<std::string> dirs;
    std::multiset<std::string> files;
  };
  const Case cases[] = {
      {t.path("dir/"), t.path("dir/"), dir_dirs, {"a.geo", "b.geom", "c.txt", "z.geo"}},
      {t.path("dir/*.geo"), t.path("dir/*.geo"), dir_dirs, {"a.geo", "z.geo"}},
      {t.path("dir/*.ge*"), t.path("dir/*.ge*"), dir_dirs, {"a.geo", "b.geom", "z.geo"}},
      {t.path("dir/c.txt"), t.path("dir/c.txt"), dir_dirs, {"c.txt"}},
      {t.path("dir/*.none"), t.path("dir/*.none"), dir_dirs, {}},
      // A directory named without "/" lists its parent with the name as pattern.
      {t.path("dir"), t.path("dir"), {".", "..", "dir"}, {}},
      {t.path("top*"), t.path("top*"), {".", "..", "dir"}, {"top.case"}},
  };
  for (const Case& c : cases) {
    Listing l = list(c.filter);
    ASSERT_EQ(l.rc, 1) << c.filter;
    EXPECT_EQ(l.full, c.full) << c.filter;
    EXPECT_EQ(l.dirs, c.dirs) << c.filter;
    EXPECT_EQ(l.files, c.files) << c.filter;
    EXPECT_EQ(l.ndirs, static_cast<int>(c.dirs.size())) << c.filter;
    EXPECT_EQ(l.nfiles, static_cast<int>(c.files.size())) << c.filter;
  }
}

TEST(Remotefilelist, RelativeFiltersStartAtTheWorkingDirectory) {
  FileTree t;
  make_tree(t);
  InDirectory here(t.root());
  const std::string c = cwd();
  struct Case {
    std::string filter;
    std::string full;
    std::multiset<std::string> files;
  };
  const Case cases[] = {
      {"", c + "/*", {"top.case"}},
      {"dir/", c + "/dir/", {"a.geo", "b.geom", "c.txt", "z.geo"}},
      {"dir/*.geo", c + "/dir/*.geo", {"a.geo", "z.geo"}},
      {"./dir/*.txt", c + "/./dir/*.txt", {"c.txt"}},
      // Without a "/" the text does not filter.
      {"top", c + "/top", {"top.case"}},
  };
  for (const Case& k : cases) {
    Listing l = list(k.filter);
    ASSERT_EQ(l.rc, 1) << k.filter;
    EXPECT_EQ(l.full, k.full) << k.filter;
    EXPECT_EQ(l.files, k.files) << k.filter;
  }
}

TEST(Remotefilelist, RootDirectoryAndHome) {
  Listing root = list("/");
  ASSERT_EQ(root.rc, 1);
  EXPECT_EQ(root.full, "/");
  std::multiset<std::string> want;
  for (const auto& e : fs::directory_iterator("/")) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) want.insert(e.path().filename().string());
  }
  want.insert(".");
  want.insert("..");
  EXPECT_EQ(root.dirs, want);

  Listing pattern = list("/corvexa_never_*");
  ASSERT_EQ(pattern.rc, 1);
  EXPECT_EQ(pattern.full, "/corvexa_never_*");
  EXPECT_EQ(pattern.nfiles, 0);

  const std::string home = home_of_uid();
  Listing h = list("~/");
  ASSERT_EQ(h.rc, 1);
  EXPECT_EQ(h.full, home + "/");
}

TEST(Remotefilelist, FailuresReportAndGiveMinusOne) {
  FileTree t;
  make_tree(t);
  struct Case {
    std::string filter;
    const char* text;
  };
  const Case cases[] = {
      {t.path("nodir/"), "  remotefilelist(Backend): Could not open directory - "},
      {t.path("nodir/*.geo"), "  remotefilelist(Backend): Could not open directory - "},
      {t.path("top.case/x"), "  remotefilelist(Backend): Could not open directory - "},
      {"~corvexa_no_such_user_q7/", "Error expanding file name.\n"},
      {"/" + std::string(300, 'l'), "Error expanding file name.\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    Listing l = list(c.filter);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.rc, -1) << c.filter;
    EXPECT_NE(err.find(c.text), std::string::npos) << c.filter << ": " << err;
  }
}

TEST(Remotefilelist, UnexaminableEntriesAreSkippedWithAMessage) {
  FileTree t;
  t.file("d/real.geo");
  t.link("d/broken.geo", t.path("d/gone"));
  testing::internal::CaptureStderr();
  Listing l = list(t.path("d/*.geo"));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(l.rc, 1);
  EXPECT_EQ(l.files, std::multiset<std::string>{"real.geo"});
  EXPECT_NE(err.find("  remotefilelist(Backend): Couldn't get info on '" + t.path("d/broken.geo") + "'"), std::string::npos) << err;
}

TEST(Remotefilelist, ListsGrowPastTheirFirstBlock) {
  FileTree t;
  std::multiset<std::string> files, dirs = {".", ".."};
  // Enough names for several growth steps of both lists, and names filling a block exactly.
  for (int i = 0; i < 260; ++i) {
    char name[64];
    snprintf(name, sizeof name, "step_%04d_with_a_long_tail.geo", i);
    t.file(std::string("big/") + name);
    files.insert(name);
    snprintf(name, sizeof name, "subdirectory_%04d", i);
    t.dir(std::string("big/") + name);
    dirs.insert(name);
  }
  Listing l = list(t.path("big/"));
  ASSERT_EQ(l.rc, 1);
  EXPECT_EQ(l.files, files);
  EXPECT_EQ(l.dirs, dirs);
  EXPECT_EQ(l.nfiles, 260);
  EXPECT_EQ(l.ndirs, 262);
}

TEST(Remotefilelist, AllocationFailuresGiveMinusOneWithoutLeaks) {
  FileTree t;
  for (int i = 0; i < 200; ++i) t.file("many/f" + std::to_string(i) + "_padding_padding_padding.geo");
  // 1 full path, 2 directory list, 3 file list, 4 the first growth of the file list.
  for (int n = 1; n <= 4; ++n) {
    Cx_alloc_fail_after = n;
    testing::internal::CaptureStderr();
    Listing l = list(t.path("many/"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.rc, -1) << "failing allocation " << n;
    Cx_alloc_fail_after = 0;
  }
  EXPECT_EQ(list(t.path("many/")).rc, 1);
}

// ---------------------------------------------------------------------------------------------
// Processor-time stopwatch.

TEST(Clocksec, MeasuresProcessorTimeBetweenCalls) {
  clocksec();
  const clock_t start = clock();
  volatile double sink = 0;
  // Burn at least 30 ms of processor time, measured by the same clock.
  while (clock() - start < 30000)
    for (int i = 0; i < 10000; ++i) sink = sink + i * 0.5;
  float s = clocksec();
  const double bound = static_cast<double>(clock() - start) / 1e6;
  EXPECT_GE(s, 0.029f);
  EXPECT_LE(s, bound + 0.01);
  EXPECT_LT(clocksec(), 0.05f);

  testing::internal::CaptureStdout();
  print_clocksec("read: ", " done\n");
  std::string out = testing::internal::GetCapturedStdout();
  double v = -1;
  char tail[32] = {0};
  ASSERT_EQ(sscanf(out.c_str(), "read: (%lg sec)%31[^\n]", &v, tail), 2) << out;
  EXPECT_STREQ(tail, " done");
  EXPECT_GE(v, 0.0);
  EXPECT_EQ(out.back(), '\n');
}

TEST(Remotefilelist, LongPatternsAreMatchedWhole) {
  FileTree t;
  const std::string p99(99, 'p');
  t.file("d/" + p99);
  struct Case {
    std::string pattern;
    int nfiles;
  };
  const Case cases[] = {{p99, 1}, {p99 + "*", 1}, {std::string(120, 'p'), 0}, {p99 + "x*", 0}, {"*" + p99.substr(1) + "*", 1}};
  for (const Case& c : cases) {
    Listing l = list(t.path("d/" + c.pattern));
    ASSERT_EQ(l.rc, 1) << c.pattern.size();
    EXPECT_EQ(l.nfiles, c.nfiles) << c.pattern;
  }
}

TEST(Remotefilelist, VanishedWorkingDirectoryFailsOnlyRelativeFilters) {
  FileTree t;
  t.file("keep/a.geo");
  t.dir("gone");
  InDirectory here(t.path("gone"));
  ASSERT_EQ(rmdir(t.path("gone").c_str()), 0);
  for (const char* filter : {"", "dir/", "x"}) {
    testing::internal::CaptureStderr();
    Listing l = list(filter);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.rc, -1) << filter;
    EXPECT_NE(err.find("remotefilelist(Backend): Could not get the working directory."), std::string::npos) << err;
  }
  Listing abs = list(t.path("keep/"));
  EXPECT_EQ(abs.rc, 1);
  EXPECT_EQ(abs.files, std::multiset<std::string>{"a.geo"});
}
