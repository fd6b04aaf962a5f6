// Peer-server links between real server processes, each driven by its own test client; where a
// test needs to speak as the peer itself, this process takes the peer's place with the link layer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peerlink.h"
#include "server/ccp.h"
#include "server/flags.h"

using corvexa_test::ServerSession;
using corvexa_test::free_port;
using corvexa_test::become_peer_of;
using corvexa_test::connect_reply;
using corvexa_test::link_pair;

namespace {

constexpr int MAX_WAIT_MS = 20000;  // waiting for the server to note something on standard error

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// Waits until the server's standard error holds `what` (or the limit passes).
bool wait_for_stderr(const ServerSession& s, const std::string& what) {
  for (int ms = 0; ms < MAX_WAIT_MS; ms += 10) {
    if (s.stderr_text().find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Processor seconds the process has used so far.
double cpu_seconds(int pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return -1;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char* p = strrchr(buf, ')');
  if (p == nullptr) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields after the command: state, then 10 more before utime and stime.
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string hostname() {
  char buf[80];
  if (gethostname(buf, 64) != 0) return "UNKNOWN";
  buf[64] = '\0';
  return buf;
}

// The client link still answers a command as the first thing on it.
void expect_client_in_step(ServerSession& s) {
  s.command("return hostname");
  int n = s.recv_int();
  auto b = s.recv_bytes(n > 0 ? n : 0);
  EXPECT_EQ(std::string(b.begin(), b.end()), hostname());
}

// One "get compq points" request of n points as the requesting peer sends it; gives the status
// and the six value rows, or false when the link failed.
bool compq_request(int link, int n, int* status, std::vector<std::vector<float>>* rows) {
  if (ccsstr(link, "get compq points", 16) != 0) return false;
  if (ccsint(link, 3) != 0 || ccsint(link, 0) != 0 || ccsflt(link, 0.0f) != 0) return false;
  std::vector<std::vector<float>> pts(3, std::vector<float>(static_cast<size_t>(n)));
  for (int i = 0; i < n; ++i) {
    pts[0][i] = static_cast<float>(i);
    pts[1][i] = 0.5f * static_cast<float>(i);
    pts[2][i] = -1.0f;
  }
  float* prow[3] = {pts[0].data(), pts[1].data(), pts[2].data()};
  if (ccsint(link, n) != 0 || ccsfl2(link, prow, 3, n) != 0) return false;
  if (ccrint(link, 1, status) != 0) return false;
  rows->assign(6, std::vector<float>(static_cast<size_t>(n)));
  float* vrow[6];
  for (int r = 0; r < 6; ++r) vrow[r] = (*rows)[r].data();
  if (ccrfl2(link, 1, vrow, 6, n) != 0) return false;
  return ccsint(link, 0) == 0;
}

// A link of this process whose peer has closed it reads end-of-file (within the waiting limit).
bool peer_closed(int link) {
  struct pollfd p = {ccpgfd(link), POLLIN, 0};
  if (poll(&p, 1, MAX_WAIT_MS) != 1) return false;
  unsigned char byte;
  return read(p.fd, &byte, 1) == 0;
}

}  // namespace

TEST(PeerLinks, ListenAndConnectReplyTheirPositions) {
  ServerSession a, b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  EXPECT_EQ(link_pair(a, b), (std::vector<int>{1, 0}));
  EXPECT_EQ(link_pair(a, b), (std::vector<int>{1, 1}));
  // Both clients are still served, and neither server failed an accept.
  expect_client_in_step(a);
  expect_client_in_step(b);
  EXPECT_EQ(a.stderr_text().find("Server to server connection unsuccessful"), std::string::npos);
  // Reverse direction: b listens, a connects; a's table already holds its two accepted links.
  EXPECT_EQ(link_pair(b, a), (std::vector<int>{1, 2}));
  a.command("Exit");
  b.command("Exit");
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_EQ(b.wait_exit(), 0);
}

TEST(PeerLinks, RefusedListenAndIdlePortConnect) {
  ServerSession a, b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  a.command("compq server listen");
  a.send_int(1023);
  EXPECT_EQ(a.recv_int(), -1);
  EXPECT_NE(a.stderr_text().find("ccstrt: Port number out of range.\n"), std::string::npos);
  expect_client_in_step(a);

  // Nothing listens: tried twice, then -1 and the last existing position (none yet).
  const int idle = free_port();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_reply(b, idle), (std::vector<int>{-1, -1}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900)) << "no pause before the retry";
  EXPECT_EQ(count_of(b.stderr_text(), "ccstrt: "), 2u) << b.stderr_text();

  EXPECT_EQ(link_pair(a, b), (std::vector<int>{1, 0}));
  EXPECT_EQ(connect_reply(b, idle), (std::vector<int>{-1, 0}));
  // A host text too long for its field is refused at once; the link stays in step.
  EXPECT_EQ(connect_reply(b, idle, std::string(300, 'h')), (std::vector<int>{-1, 0}));
  expect_client_in_step(b);
  a.command("Exit");
  b.command("Exit");
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_EQ(b.wait_exit(), 0);
}

TEST(PeerLinks, UnknownPeerCommandsAreReportedAndTheLinkStays) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  std::vector<int> reply;
  int peer = become_peer_of(s, &reply);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(reply, (std::vector<int>{1, 0}));

  ASSERT_EQ(ccsstr(peer, "hello peer", 11), 0);
  ASSERT_EQ(ccsstr(peer, "get compq", 10), 0);               // a prefix of the one command
  ASSERT_EQ(ccsstr(peer, std::string(200, 'q').c_str(), 200), 0);  // longer than the command buffer
  ASSERT_EQ(ccsstr(peer, "", 0), 0);

  // With nothing to search, every point of a request comes back undefined, kind 0, in step.
  for (int n : {1, 3, 10000}) {
    int status = -9;
    std::vector<std::vector<float>> rows;
    ASSERT_TRUE(compq_request(peer, n, &status, &rows)) << n;
    EXPECT_EQ(status, 0);
    for (const auto& row : rows)
      for (float v : row) ASSERT_EQ(v, Undef_value);
  }
  std::string err = s.stderr_text();
  EXPECT_NE(err.find("[servertoserver_cmd:  hello peer]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[servertoserver_cmd:  get compq]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[servertoserver_cmd:  " + std::string(79, 'q') + "]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[servertoserver_cmd:  ]\n"), std::string::npos) << err;
  EXPECT_EQ(count_of(err, "Unrecognized server-to-server command\n"), 4u) << err;
  EXPECT_EQ(count_of(err, "[servertoserver_cmd:  get compq points]\n"), 3u) << err;
  EXPECT_EQ(err.find("Socket connection between servers failed."), std::string::npos) << err;
  expect_client_in_step(s);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// Requests no answer can keep in step: the link is closed and retired, the server goes on.
TEST(PeerLinks, MalformedPeerRequestsRetireTheLink) {
  struct Case {
    const char* name;
    std::vector<int> ints;   // sent raw after the command string (empty: no command string)
    int command_len;         // announced length of the command string
    const char* reason;
  };
  const Case cases[] = {
      {"negative command length", {}, -5, "servertoserver_cmd: command of -5 bytes refused.\n"},
      {"huge command length", {}, 1 << 30, "servertoserver_cmd: command of 1073741824 bytes refused.\n"},
      {"batch too large", {3, 0, 0, 10001}, 16, "servertoserver_cmd: batch of 10001 points refused.\n"},
      {"negative batch", {3, 0, 0, -1}, 16, "servertoserver_cmd: batch of -1 points refused.\n"},
      {"wrong point rows", {3, 0, 0, 2, 4, 2}, 16, "ccrfl2: Expected Rows and/or Columns doesn't match sender."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSession s;
    ASSERT_TRUE(s.start());
    std::vector<int> reply;
    int peer = become_peer_of(s, &reply);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(ccsint(peer, c.command_len), 0);
    if (c.command_len == 16) {
      ASSERT_EQ(SendData(peer, "get compq points", 16), 0);
      for (int v : c.ints) ASSERT_EQ(ccsint(peer, v), 0);
    }
    EXPECT_TRUE(peer_closed(peer));
    ASSERT_TRUE(wait_for_stderr(s, "Socket connection between servers failed.\n"));
    std::string err = s.stderr_text();
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "Socket connection between servers failed.\n"), 1u) << err;
    expect_client_in_step(s);
    ccend(peer);
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

TEST(PeerLinks, DeadPeerIsRetiredWithoutABusyLoop) {
  ServerSession a, b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  ASSERT_EQ(link_pair(a, b), (std::vector<int>{1, 0}));
  expect_client_in_step(a);
  b.command("Exit");
  EXPECT_EQ(b.wait_exit(), 0);

  ASSERT_TRUE(wait_for_stderr(a, "Socket connection between servers failed.\n")) << a.stderr_text();
  const double before = cpu_seconds(a.pid());
  ASSERT_GE(before, 0.0);
  EXPECT_TRUE(a.quiet_for(1.0));
  const double used = cpu_seconds(a.pid()) - before;
  EXPECT_LT(used, 0.3) << "the server kept serving a dead link";
  std::string err = a.stderr_text();
  EXPECT_EQ(count_of(err, "Socket connection between servers failed.\n"), 1u) << err.substr(0, 2000);
  EXPECT_EQ(count_of(err, "ccp: Connection broken.\n"), 1u);
  expect_client_in_step(a);

  // Positions are not reused: the next link of a is position 1 in its table.
  ServerSession c;
  ASSERT_TRUE(c.start());
  EXPECT_EQ(link_pair(c, a), (std::vector<int>{1, 1}));
  expect_client_in_step(a);
  a.command("Exit");
  c.command("Exit");
  EXPECT_EQ(a.wait_exit(), 0);
  EXPECT_EQ(c.wait_exit(), 0);
}

TEST(PeerLinks, PeerThatClosesItsSideIsRetired) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  std::vector<int> reply;
  int first = become_peer_of(s, &reply);
  ASSERT_GE(first, 0);
  int second = become_peer_of(s, &reply);
  ASSERT_GE(second, 0);
  EXPECT_EQ(reply, (std::vector<int>{1, 1}));
  ccend(first);
  ASSERT_TRUE(wait_for_stderr(s, "Socket connection between servers failed.\n"));
  // The other link is unaffected.
  int status = -9;
  std::vector<std::vector<float>> rows;
  EXPECT_TRUE(compq_request(second, 2, &status, &rows));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count_of(s.stderr_text(), "Socket connection between servers failed.\n"), 1u);
  expect_client_in_step(s);
  ccend(second);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(PeerLinks, FullTableRefusesNewLinks) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  std::vector<int> peers;
  for (int i = 0; i < 500; ++i) {
    std::vector<int> reply;
    int peer = become_peer_of(s, &reply);
    ASSERT_GE(peer, 0) << i;
    ASSERT_EQ(reply, (std::vector<int>{1, i}));
    peers.push_back(peer);
  }
  // No room: refused without touching the network, the last position reported.
  int listen_idx = -1;
  int port = -1;
  for (int attempt = 0; attempt < 20 && listen_idx < 0; ++attempt) {
    port = free_port();
    if (ccstrt(0, "", port, &listen_idx, CCP_KIND_TCP, nullptr, nullptr) != 0) listen_idx = -1;
  }
  ASSERT_GE(listen_idx, 0);
  EXPECT_EQ(connect_reply(s, port), (std::vector<int>{-1, 499}));
  int live = -1;
  EXPECT_EQ(ccacpt(listen_idx, 0, &live), 1) << "the server connected although its table is full";
  ccend(listen_idx);
  s.command("compq server listen");
  s.send_int(free_port());
  EXPECT_EQ(s.recv_int(), -1);
  // The last link made still works.
  int status = -9;
  std::vector<std::vector<float>> rows;
  EXPECT_TRUE(compq_request(peers.back(), 1, &status, &rows));
  expect_client_in_step(s);
  for (int p : peers) ccend(p);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
