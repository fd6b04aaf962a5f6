// Reader plug-in registry through the real server: the three search places and their precedence,
// duplicates, libraries without their name or another entry point, the client's listing and
// selection commands, untrusted locations, and the step -1 at "Exit".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixturefiles.h"
#include "support/harness.h"

using namespace corvexa_test;
namespace fs = std::filesystem;

namespace {

// Path of a prebuilt kit library; the build supplies its directory as a string literal.
std::string kit(const std::string& variant) {
  return std::string(CORVEXA_USERD_KIT_DIR) + "/userd_kit_" + variant + ".so";
}

// Directories the server searches, each made on request and filled with kit libraries.
class Places {
 public:
  // Starts with an empty temporary root. A place exists once a library has been put into it, and
  // options() goes by that.
  Places() : root_(make_temp_dir("userd")) {}
  // libuserd-devel.so on the library search path.
  void devel(const std::string& variant) { put(root_ + "/devel", "devel", variant); }
  void reader_dir(const std::string& type, const std::string& variant) { put(root_ + "/readers", type, variant); }
  void home(const std::string& type, const std::string& variant) {
    // The directory name arch must match the architecture value that options() sets, or the server
    // would look elsewhere.
    put(root_ + "/home/machines/arch/lib_readers", type, variant);
  }
  std::string readers() const { return root_ + "/readers"; }
  // Describes the places as they are at the time of the call, so they have to be filled first. A
  // place that wasn't made gets no variable at all.
  ServerOptions options(const std::vector<std::string>& args = {}) const {
    ServerOptions o;
    o.args = args;
    // Clears what the machine running the test may have set, so that no reader from outside these
    // directories is found.
    o.unset_env = {"CORVEXA7_READER", "CORVEXA7_HOME", "CORVEXA7_ARCH", "LD_LIBRARY_PATH"};
    if (fs::exists(root_ + "/devel")) o.env.push_back({"LD_LIBRARY_PATH", root_ + "/devel"});
    if (fs::exists(root_ + "/readers")) o.env.push_back({"CORVEXA7_READER", root_ + "/readers"});
    if (fs::exists(root_ + "/home")) {
      o.env.push_back({"CORVEXA7_HOME", root_ + "/home"});
      o.env.push_back({"CORVEXA7_ARCH", "arch"});
    }
    return o;
  }

 private:
  // The type goes into the file name and the variant chooses which kit library is copied. The two
  // can differ, as they do for devel.
  static void put(const std::string& dir, const std::string& type, const std::string& variant) {
    fs::create_directories(dir);
    fs::copy_file(kit(variant), dir + "/libuserd-" + type + ".so", fs::copy_options::overwrite_existing);
  }
  std::string root_;
};

struct Listed {
  std::string field;   // the 20 bytes as sent
  int two_fields;
};

// Reads the whole listing: a 1, the number of readers, then for each one the length 20, the name
// field and an integer. Stopping when s.ok() is false keeps a broken link from spinning through a
// bad count.
std::vector<Listed> list_readers(ServerSession& s) {
  s.command("get userd reader");
  EXPECT_EQ(s.recv_int(), 1);
  int n = s.recv_int();
  std::vector<Listed> out;
  for (int k = 0; k < n && s.ok(); ++k) {
    EXPECT_EQ(s.recv_int(), 20);
    std::vector<unsigned char> b = s.recv_bytes(20);
    out.push_back({std::string(b.begin(), b.end()), s.recv_int()});
  }
  return out;
}

// Fills a name up to 20 bytes with zero bytes, 15 of them for alpha. The name must not be longer
// than 20, since the unsigned difference would wrap.
std::string padded(const std::string& name) { return name + std::string(20 - name.size(), '\0'); }

// Type 11 is the plug-in format and is followed by the reader's index. No reply is read, so a test
// learns of a failed load through the log or a later command.
void select_reader(ServerSession& s, int index) {
  s.command("set data type");
  s.send_int(11);
  s.send_int(index);
}

// The first integer is read into a variable before the second, which keeps the pair in the order
// in which it was sent.
std::vector<int> userd_index(ServerSession& s) {
  s.command("get userd index");
  int a = s.recv_int();
  return {a, s.recv_int()};
}

// Counts occurrences, moving on by one character after each match, so the tests can tell a message
// logged once from one logged twice.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

// One reader per place, so the order of the listing is the order of the search: library path,
// reader directory, home directory. The index is -1 until a plug-in format is chosen and again
// after format 10 is.
TEST(UserdRegistry, ThreePlacesInPrecedenceOrder) {
  Places p;
  p.devel("alpha");
  p.reader_dir("beta", "beta");
  p.home("gamma", "gamma");
  ServerSession s(p.options());
  ASSERT_TRUE(s.start());
  std::vector<Listed> l = list_readers(s);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].field, padded("alpha"));
  EXPECT_EQ(l[1].field, padded("beta"));
  EXPECT_EQ(l[2].field, padded("gamma"));
  EXPECT_EQ(l[0].two_fields, 0);
  EXPECT_EQ(l[1].two_fields, 1);
  EXPECT_EQ(userd_index(s), (std::vector<int>{1, -1})) << "before any plug-in format";
  select_reader(s, 1);
  EXPECT_EQ(userd_index(s), (std::vector<int>{1, 1}));
  s.command("set data type");
  s.send_int(10);
  EXPECT_EQ(userd_index(s), (std::vector<int>{1, -1})) << "another format is active";
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.stderr_text().find("(with 3 custom readers)"), std::string::npos) << s.stderr_text();
}

TEST(UserdRegistry, NoReadersGivesAnEmptyListAndThePlainBanner) {
  Places p;
  ServerSession s(p.options());
  ASSERT_TRUE(s.start());
  EXPECT_TRUE(list_readers(s).empty());
  // There is no reader 0 here. The load fails and is logged, yet the index query still returns the
  // 0 that was sent.
  select_reader(s, 0);
  EXPECT_EQ(userd_index(s), (std::vector<int>{1, 0})) << "the index is reported as received";
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.stderr_text().find("custom readers"), std::string::npos);
  EXPECT_NE(s.stderr_text().find("failed to open reader: index 0\n"), std::string::npos) << s.stderr_text();
}

TEST(UserdRegistry, ATwentyCharacterNameFillsItsField) {
  Places p;
  p.reader_dir("long", "long");
  ServerSession s(p.options());
  ASSERT_TRUE(s.start());
  std::vector<Listed> l = list_readers(s);
  ASSERT_EQ(l.size(), 1u);
  // With 20 characters there is no room for a zero byte, so a client must go by the length and not
  // look for a terminator.
  EXPECT_EQ(l[0].field, "abcdefghijklmnopqrst");
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// Both libraries report the type alpha. The one on the library path is found first and stays, and
// the debug option makes the server name the one it dropped.
TEST(UserdRegistry, TheFirstLibraryOfATypeWins) {
  Places p;
  p.devel("alpha");
  p.reader_dir("alpha", "alpha");
  ServerSession s(p.options({"-readerdbg"}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(list_readers(s).size(), 1u);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.stderr_text().find("duplicate reader ignored: " + p.readers() + "/libuserd-alpha.so (type alpha)\n"),
            std::string::npos)
      << s.stderr_text();
}

// A library that can't give its name is left out when the list is built. One that lacks another
// entry point is listed, and fails when it is selected.
TEST(UserdRegistry, LibrariesMissingEntryPoints) {
  Places p;
  p.reader_dir("noname", "noname");
  p.reader_dir("notimes", "notimes");
  ServerSession s(p.options());
  ASSERT_TRUE(s.start());
  std::vector<Listed> l = list_readers(s);
  ASSERT_EQ(l.size(), 1u) << "a library without its name is not registered";
  EXPECT_EQ(l[0].field, padded("notimes"));
  select_reader(s, 0);
  select_reader(s, 0);  // a failed load is tried again
  EXPECT_EQ(userd_index(s), (std::vector<int>{1, 0}));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string err = s.stderr_text();
  // The missing name is reported once, at registration, and the missing times function once for
  // each of the two selections. That makes the total of 3 checked below.
  EXPECT_EQ(count_of(err, "ERROR: failed to map proc [USERD_get_name_of_reader]\n"), 1) << err;
  EXPECT_EQ(count_of(err, "ERROR: failed to map proc [USERD_get_solution_times]\n"), 2) << err;
  EXPECT_EQ(count_of(err, "failed to load reader: notimes\n"), 2) << err;
  EXPECT_EQ(count_of(err, "ERROR: failed to map proc ["), 3) << "no other symbol is missing";
}

// Index 0 is chosen three times and loaded once. The indices 7 and -1 lie outside the list of two,
// and the listing after them shows that their integers were consumed.
TEST(UserdRegistry, SelectionLoadsOnceAndBadIndicesKeepTheLinkInStep) {
  Places p;
  p.devel("alpha");
  p.reader_dir("beta", "beta");
  ServerSession s(p.options({"-readerdbg"}));
  ASSERT_TRUE(s.start());
  select_reader(s, 0);
  select_reader(s, 0);
  select_reader(s, 7);
  select_reader(s, -1);
  EXPECT_EQ(list_readers(s).size(), 2u) << "the next command answers";
  select_reader(s, 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(count_of(s.stdout_text(), "loaded reader: alpha\n"), 1) << s.stdout_text();
  std::string err = s.stderr_text();
  EXPECT_NE(err.find("failed to open reader: index 7\n"), std::string::npos) << err;
  EXPECT_NE(err.find("failed to open reader: index -1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("shutting down user defined readers\n"), std::string::npos);
  EXPECT_NE(s.stdout_text().find("USERD set_time_step -1\n"), std::string::npos)
      << "Exit under the plug-in format tells the loaded plug-in step -1";
}

// The plug-in is loaded as before, but format 10 is active at the end, so the step -1 message must
// be absent.
TEST(UserdRegistry, ExitUnderAnotherFormatTellsNoStep) {
  Places p;
  p.devel("alpha");
  ServerSession s(p.options());
  ASSERT_TRUE(s.start());
  select_reader(s, 0);
  s.command("set data type");
  s.send_int(10);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.stdout_text().find("USERD set_time_step"), std::string::npos) << s.stdout_text();
}

TEST(UserdRegistry, LocationsWritableByOthersAreNotTrusted) {
  Places p;
  p.reader_dir("beta", "beta");
  p.home("gamma", "gamma");
  // Must succeed, because without the open permissions the reader directory would be accepted and
  // the test would check nothing.
  ASSERT_EQ(chmod(p.readers().c_str(), 0777), 0);
  ServerSession s(p.options());
  ASSERT_TRUE(s.start());
  std::vector<Listed> l = list_readers(s);
  // The rule applies to each location separately: beta is dropped with a message, and gamma from
  // the home directory is still listed.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].field, padded("gamma"));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.stderr_text().find("reader library not registered (writable by others): " + p.readers() +
                                 "/libuserd-beta.so\n"),
            std::string::npos)
      << s.stderr_text();
}
