// Gathered sends: the bytes of SendPieces are those of SendData piece by piece, across short writes,
// empty pieces, more pieces than one write takes, held replies and a dead link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "linkpair.h"
#include "server/ccp.h"
#include "server/ccp_internal.h"

namespace {

using corvexa_test::PipeRecord;
using Bytes = std::vector<unsigned char>;

Bytes read_exact(int fd, size_t n) {
  Bytes b(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, b.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  b.resize(got);
  return b;
}

// Reads n bytes in small bites with pauses, so that the writer keeps finding the pipe full.
Bytes read_slowly(int fd, size_t n) {
  Bytes b(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, b.data() + got, std::min<size_t>(n - got, 8192));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  b.resize(got);
  return b;
}

void on_nudge(int) {}

// Pieces of the given sizes, each byte telling its piece and place apart from its neighbours'.
std::vector<Bytes> make_pieces(const std::vector<size_t>& sizes) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes b(sizes[i]);
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>(k * 7 + i * 31 + 1);
    out.push_back(b);
  }
  return out;
}

TEST(SendPieces, SendsThePiecesInOrderAsOneStream) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
  } cases[] = {
      {"small words", {4, 8, 4}},
      {"empty pieces among them", {0, 12, 0, 0, 5, 0}},
      {"pieces far above the pipe's buffer, so writes come back short", {3, 700001, 1, 300002, 65536}},
      {"more pieces than one write takes", std::vector<size_t>(21, 4099)},
      {"nothing at all", {0, 0}},
  };
  // A signal that finds the writer blocked after part of its bytes makes the write return short
  // (and one before any byte restarts it).
  struct sigaction sa {};
  sa.sa_handler = on_nudge;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  const pthread_t writer = pthread_self();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeRecord p;
    ASSERT_TRUE(p.ok());
    const std::vector<Bytes> pieces = make_pieces(c.sizes);
    std::vector<const void*> bufs;
    std::vector<int64_t> lens;
    Bytes want;
    for (const Bytes& b : pieces) {
      bufs.push_back(b.data());
      lens.push_back(static_cast<int64_t>(b.size()));
      want.insert(want.end(), b.begin(), b.end());
    }
    const int32_t before = Sockt_bytes_sent;
    Bytes got;
    std::atomic<bool> done{false}, sent{false};
    std::thread reader([&] {
      got = read_slowly(p.from_record(), want.size());
      done = true;
      // Anything sent beyond the pieces is read too, so that a writer sending too much ends.
      fcntl(p.from_record(), F_SETFL, fcntl(p.from_record(), F_GETFL) | O_NONBLOCK);
      for (bool last = false; !last;) {
        last = sent;
        unsigned char extra[65536];
        for (ssize_t r; (r = read(p.from_record(), extra, sizeof extra)) > 0;) got.insert(got.end(), extra, extra + r);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      fcntl(p.from_record(), F_SETFL, fcntl(p.from_record(), F_GETFL) & ~O_NONBLOCK);
    });
    std::thread nudger([&] {
      while (!done) {
        pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    EXPECT_EQ(SendPieces(p.index(), bufs.data(), lens.data(), static_cast<int>(bufs.size())), 0);
    sent = true;
    reader.join();
    nudger.join();
    EXPECT_EQ(got, want);
    EXPECT_EQ(static_cast<uint32_t>(Sockt_bytes_sent) - static_cast<uint32_t>(before), want.size());
    // The stream ends there: the next word is the next thing sent.
    ASSERT_EQ(ccsint(p.index(), 77), 0);
    EXPECT_EQ(p.replies(), std::vector<int>{77});
  }
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(SendPieces, HeldRepliesStayInOrderAndADeadLinkFails) {
  PipeRecord p;
  ASSERT_TRUE(p.ok());
  const std::vector<Bytes> pieces = make_pieces({8, 100000, 4});
  const void* bufs[3] = {pieces[0].data(), pieces[1].data(), pieces[2].data()};
  const int64_t lens[3] = {8, 100000, 4};
  ccp_hold_replies(p.index());
  ASSERT_EQ(ccsint(p.index(), 5), 0);
  Bytes got;
  std::thread reader([&] { got = read_exact(p.from_record(), 4 + 100012 + 4); });
  ASSERT_EQ(SendPieces(p.index(), bufs, lens, 3), 0);
  ASSERT_EQ(ccsint(p.index(), 6), 0);
  EXPECT_EQ(ccp_send_held(), 0);
  reader.join();
  Bytes want = {5, 0, 0, 0};
  for (const Bytes& b : pieces) want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), {6, 0, 0, 0});
  EXPECT_EQ(got, want);

  EXPECT_EQ(SendPieces(Sockt_cnt + 5, bufs, lens, 3), -1) << "no such link";
  p.close_from_record();
  ccp_ignore_sigpipe();
  EXPECT_EQ(SendPieces(p.index(), bufs, lens, 3), -1);
}

}  // namespace
