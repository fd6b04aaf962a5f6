// The real server process driven through the client link: start-up, handshake, command loop,
// small handlers and the ways the process ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"

using corvexa_test::RunResult;
using corvexa_test::ServerOptions;
using corvexa_test::ServerSession;

namespace {

// Only the two ends of the usage text are named here. The command-line test puts the lines between
// them when it builds the full expected output, so a changed option line has to be changed there
// too.
const char* const Usage_first = "USAGE: corvexa.server [-ether 'ether_name'] [-c hostname] [-security number] [-sock | -pipe]\n";
const char* const Usage_last = "       -security - Provide number for client<->server security check.\n";

// The name is cut at 64 bytes while the buffer has 80, so writing the terminator at index 64 stays
// inside it. The terminator is set by hand because POSIX does not promise one when the name had to
// be truncated.
std::string hostname() {
  char buf[80];
  if (gethostname(buf, 64) != 0) return "UNKNOWN";
  buf[64] = '\0';
  return buf;
}

// The parameter picks the transport: true for pipes, false for TCP. Each TEST_P below therefore
// runs twice and must see the same behaviour on both links.
class Transports : public ::testing::TestWithParam<bool> {
 protected:
  // Returns a fresh object on each call, so a test can add arguments or a verdict without
  // affecting another test.
  ServerOptions options() {
    ServerOptions o;
    o.pipes = GetParam();
    return o;
  }
};

TEST_P(Transports, HandshakeBannerAndExit) {
  ServerSession s(options());
  // ASSERT leaves the test at once when the start fails; the reads that follow would have no
  // running server to answer them.
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.security_flag(), 0);
  EXPECT_EQ(s.processor_count(), 1);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  // The text is fetched after wait_exit, when the server has ended and can add nothing more to it.
  std::string err = s.stderr_text();
  EXPECT_NE(err.find("\nThis is Corvexa Server 7.1.0(a)\n---- -- ------- ======\n"), std::string::npos) << err;
  EXPECT_NE(err.find("--> TMPDIR ="), std::string::npos);
  // The server echoes a command it received in square brackets; several tests below use this echo
  // as evidence of what arrived.
  EXPECT_NE(err.find("[Exit]\n"), std::string::npos);
}

// With -security the handshake carries a flag of 1 and the number itself; the first test shows the
// flag as 0 without the option. Both output streams are searched because the number must appear in
// neither.
TEST_P(Transports, SecurityNumberTravelsAndIsNotPrinted) {
  ServerOptions o = options();
  o.args = {"-security", "4711"};
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.security_flag(), 1);
  EXPECT_EQ(s.security_number(), 4711);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.stderr_text().find("4711"), std::string::npos);
  EXPECT_EQ(s.stdout_text().find("4711"), std::string::npos);
}

TEST_P(Transports, RefusedVerdictEndsWithStatusOne) {
  ServerOptions o = options();
  o.args = {"-security", "12"};
  // A verdict of 0 is the client's refusal. start() still succeeds, and the server then ends by
  // itself: no "Exit" is sent before the wait.
  o.verdict = 0;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_NE(s.stderr_text().find("Security check with client failed.\n"), std::string::npos);
}

TEST_P(Transports, BrokenClientLinkEndsWithStatusOne) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  // The link goes away without an "Exit", which the server must treat as a failure with status 1.
  // The message speaks of a socket on the pipe transport as well.
  s.close_link();
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_NE(s.stderr_text().find("Socket connection failed: Exiting Server.\n"), std::string::npos);
}

TEST_P(Transports, UndefinedValueCommands) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  s.command("send undef value");
  EXPECT_EQ(s.recv_float(), -1.2345e-10f);
  // This command takes a float and sends no answer, so the only way to see its effect is to ask
  // for the value again.
  s.command("change_undef_value");
  s.send_float(5.0f);
  s.command("send undef value");
  EXPECT_EQ(s.recv_float(), 5.0f);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_P(Transports, UnknownAndEmptyCommandsAreIgnored) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  // None of these three commands may answer or read further data. The float request after them
  // shows it: a stray reply or a swallowed byte would make recv_float return something other than
  // the default.
  s.command("no such command");
  s.command("");
  s.command("active part and more");  // compared over its terminator: matches nothing
  s.command("send undef value");
  EXPECT_EQ(s.recv_float(), -1.2345e-10f);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string err = s.stderr_text();
  EXPECT_NE(err.find("[no such command]\n"), std::string::npos);
  EXPECT_NE(err.find("[]\n"), std::string::npos);
}

TEST_P(Transports, OverlongCommandIsTakenWholeAndTheLinkStaysInStep) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  // The text has 16 + 300 = 316 characters. With 79 kept, the command name is followed by 63 x's
  // and still matches, so this command is compared by its beginning only. The other 237 characters
  // must also be taken off the link, or the next command would be read from the middle of them.
  s.command("send undef value" + std::string(300, 'x'));
  EXPECT_EQ(s.recv_float(), -1.2345e-10f);  // the first 79 characters still name the command
  s.command("send undef value");
  EXPECT_EQ(s.recv_float(), -1.2345e-10f);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_P(Transports, HostNameRequests) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  s.command("return hostname");
  // This reply is a length followed by exactly that many bytes, unlike the ccp_ commands below,
  // whose replies are read with recv_string.
  int len = s.recv_int();
  std::vector<unsigned char> bytes = s.recv_bytes(len);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), hostname());  // no terminator
  s.command("ccp_get_host");
  EXPECT_EQ(s.recv_string(), hostname());
  // No reply is read for this one. If the server did answer, the next recv_string would return the
  // host name instead of the directory.
  s.command("ccp_get_hostX");  // anything after the literal matches nothing
  s.command("ccp_get_cwd");
  char cwd[200];
  // The test compares its own directory with the server's, so it relies on the server having been
  // started in the same one. A path that does not fit 200 bytes makes getcwd return null and stops
  // the test here.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(s.recv_string(), std::string(cwd));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// Every "ccp_set_cwd" gets its verdict, also when the directory cannot be taken at all.
TEST_P(Transports, WorkingDirectoryChangeIsAlwaysAnswered) {
  ServerSession s(options());
  ASSERT_TRUE(s.start());
  char buf[PATH_MAX];
  // The path is resolved first because the server reports its directory without symbolic links; a
  // temporary directory reached through a link would otherwise compare unequal. realpath needs a
  // buffer of PATH_MAX bytes.
  ASSERT_NE(realpath(corvexa_test::make_temp_dir("cwd").c_str(), buf), nullptr);
  const std::string dir = buf;
  struct Case {
    std::string dir;
    int verdict;
    std::string cwd_after;
  };
  // The order matters, as all cases share one session: the first moves the server into dir, and
  // the three refused ones must leave it there.
  const Case cases[] = {
      {dir, 1, dir},
      {dir + "/missing", 0, dir},
      {std::string(151, 'd'), 0, dir},      // fits the field (with its NUL), names nothing
      {"/" + std::string(200, 'd'), 0, dir},  // longer than the field: refused, still answered
  };
  for (const Case& c : cases) {
    s.command("ccp_set_cwd");
    s.send_string(c.dir);
    // The verdict is read for refused names too. Had the server stayed silent, the reply to the
    // next command would be taken for it.
    EXPECT_EQ(s.recv_int(), c.verdict) << c.dir.size();
    s.command("ccp_get_cwd");
    EXPECT_EQ(s.recv_string(), c.cwd_after) << c.dir.size();
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_P(Transports, TimedCommandsPrintTheirTime) {
  ServerOptions o = options();
  o.args = {"-time"};
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  s.command("send undef value");
  // The value is of no interest here, but it has to be read to keep the link in step.
  s.recv_float();
  // One seed row without a stored fast-trace request: the end marker alone, untimed.
  s.command("ftrace");
  // The counts 1 and 3 announce 1 x 3 = 3 floats, so the loop must send exactly that many.
  s.send_int(1);
  s.send_int(3);
  for (int k = 0; k < 3; ++k) s.send_float(0.0f);
  EXPECT_EQ(s.recv_int(), -1);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string err = s.stderr_text();
  EXPECT_NE(err.find("[send undef value] \ttime: "), std::string::npos) << err;
  // The check is for the bracketed name alone, so "ftrace" must leave no echo at all, with or
  // without a time.
  EXPECT_EQ(err.find("[ftrace]"), std::string::npos);
}

// The generator turns the parameter into the test name's suffix, giving names ending in /tcp and
// /pipes. googletest requires these suffixes to be unique.
INSTANTIATE_TEST_SUITE_P(Link, Transports, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "pipes" : "tcp"; });

// The reported count is the number of threads plus one: 3 threads give 4. When both variables are
// set, MAX_THREADS wins, so "3" and "8" give 4 and not 9. 200 is cut to 128 and gives 129, while
// -4 falls back to 1.
TEST(ProcessorCount, FromTheEnvironment) {
  struct Case {
    const char* max_threads;
    const char* corvexa_threads;
    int processors;
    const char* warning;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1, nullptr},
      {nullptr, "3", 4, nullptr},
      {"3", "8", 4, "WARNING: environment variable MAX_THREADS has been replaced\nby CORVEXA7_MAX_THREADS.  Please update accordingly.\n"},
      {nullptr, "200", 129, "Can only have 128 threads at most."},
      {nullptr, "-4", 1, "Number of processors must be 1 or greater."},
  };
  for (const Case& c : cases) {
    ServerOptions o;
    // Both variables are removed first, so that values in the environment of whoever runs the
    // tests cannot change the result.
    o.unset_env = {"MAX_THREADS", "CORVEXA7_MAX_THREADS"};
    if (c.max_threads) o.env.push_back({"MAX_THREADS", c.max_threads});
    if (c.corvexa_threads) o.env.push_back({"CORVEXA7_MAX_THREADS", c.corvexa_threads});
    ServerSession s(o);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.processor_count(), c.processors) << (c.corvexa_threads ? c.corvexa_threads : "unset");
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
    if (c.warning) {
      EXPECT_NE(s.stderr_text().find(c.warning), std::string::npos) << s.stderr_text();
    }
  }
}

TEST(CommandLine, BadArgumentsEndWithTheirTexts) {
  const std::string usage = std::string(Usage_first) +
                            "       -ether - Ethernet device name such as ln0\n"
                            "       -c     - hostname indicates where the client is running.\n"
                            "       -ports - Indicate port for socket connection.\n"
                            "       -sock  - Forces the server to use a socket connection.\n"
                            "       -pipe  - Forces the server to use a named pipe connection.\n"
                            "       -gdbg  - Print some debugging info for Corvexa geometries.\n"
                            "       -help  - Prints out this USAGE text.\n"
                            "       -h     - Prints out this USAGE text.\n"
                            "       -time  - Prints out timing information.\n"
                            "       -readerdbg - Prints out user-defined reader information.\n" +
                            Usage_last;
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the whole of standard error
  };
  // Each case ends with status 1, the two help options included. The port message has no line
  // break before the usage text, a wrong -pipe count prints no usage, and "-time" after -security
  // is not accepted as its number.
  const Case cases[] = {
      {{"-h"}, usage},
      {{"-help"}, usage},
      {{"-ports", "999"}, "***>  Bad server port number must be > 1000." + usage},
      {{"-ports"}, usage},
      {{"-pipe", "a"}, "***> Error, wrong # of args to -pipe\n"},
      {{"-security", "-time"}, "ERROR: Must provide a security number.\n" + usage},
      {{"-ports", "abc"}, "***>  Bad server port number must be > 1000." + usage},  // its value is 0
      {{"-c", std::string(52, 'h')}, usage},  // longer than its buffer
      {{"-ether", std::string(32, 'e')}, usage},
      {{"-pipe", std::string(256, 'p'), "b"}, usage},
      {{"stray"}, usage},
  };
  for (const Case& c : cases) {
    RunResult r = corvexa_test::run_server(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    // The whole text is compared, so nothing else, such as the start-up banner, may be printed
    // before the server gives up.
    EXPECT_EQ(r.err, c.expected) << c.args[0];
  }
}

TEST(CommandLine, NumberValuesAreTheirDecimalValue) {
  ServerOptions o;
  // Reading stops at the first character that is not a digit, so "12x" counts as 12 and is not
  // refused.
  o.args = {"-security", "12x"};
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.security_flag(), 1);
  EXPECT_EQ(s.security_number(), 12);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Signals, InterruptIsOrderlyAndCrashIsNot) {
  // Interrupt and quit end with status 0. For the crash the expected status is 128 plus the signal
  // number, on Linux 128 + 11 = 139, yet the exit message must be printed in all three cases.
  for (auto [sig, status] : {std::pair{SIGINT, 0}, std::pair{SIGQUIT, 0}, std::pair{SIGSEGV, 128 + SIGSEGV}}) {
    ServerSession s;
    ASSERT_TRUE(s.start());
    s.command("send undef value");  // the server is in its loop once this answers
    s.recv_float();
    kill(s.pid(), sig);
    EXPECT_EQ(s.wait_exit(), status) << sig;
    std::string err = s.stderr_text();
    EXPECT_NE(err.find("***Exiting because signal " + std::to_string(sig) + " was received.                    ***\n"),
              std::string::npos)
        << err;
  }
}

}  // namespace
