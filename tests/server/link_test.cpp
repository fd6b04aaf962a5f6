// Wire encoding and transports of the link layer, checked byte for byte against a raw peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "linkpair.h"
#include "server/ccp.h"
#include "server/ccp_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A stream read may hand over fewer bytes than asked, so this loops until n have come. End-of-file
// or an error stops it early and the result is cut to what arrived, so a short answer shows up as
// a mismatch in the caller's comparison. There is no time limit: it waits as long as the other
// side stays open and silent.
Bytes read_exact(int fd, size_t n) {
  Bytes b(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, b.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  b.resize(got);
  return b;
}

void write_all(int fd, const Bytes& b) {
  size_t put = 0;
  while (put < b.size()) {
    ssize_t w = write(fd, b.data() + put, b.size() - put);
    if (w <= 0) return;
    put += static_cast<size_t>(w);
  }
}

// Built by shifts, so the most significant byte comes first on any host: 258 gives 00 00 01 02.
// le32 and lef below copy the host's memory instead, so they give the bytes a link sends when it
// converts nothing.
Bytes be32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes le32(int32_t v) {
  Bytes b(4);
  memcpy(b.data(), &v, 4);
  return b;
}

Bytes lef(float v) {
  Bytes b(4);
  memcpy(b.data(), &v, 4);
  return b;
}

// A raw TCP peer: the layer connects to it; the peer answers the probe with `reply`.
struct RawPeer {
  // The listening socket and the accepted one both belong to this object and close with it. The
  // connection index that connect_layer returns does not; each test ends that with ccend.
  int listen_fd = -1;
  int fd = -1;
  int port = 0;
  Bytes seen_probe;
  RawPeer() {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel picks a free one; getsockname then tells
    // which, for connect_layer to use.
    bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    listen(listen_fd, 1);
  }
  ~RawPeer() {
    if (fd >= 0) close(fd);
    close(listen_fd);
  }
  // Connects the layer to this peer; returns the new connection index.
  int connect_layer(const Bytes& reply) {
    // Accepting and answering run on a second thread because ccstrt does not return until the
    // probes are exchanged, and it occupies the calling thread. The join below must come before fd
    // or seen_probe is used, since that thread writes both.
    std::thread t([&] {
      fd = accept(listen_fd, nullptr, nullptr);
      seen_probe = read_exact(fd, 10);
      write_all(fd, reply);
    });
    int index = -1;
    int rc = ccstrt(1, "127.0.0.1", port, &index, CCP_KIND_TCP, nullptr, nullptr);
    t.join();
    EXPECT_EQ(rc, 0);
    return index;
  }
};

const Bytes Native_probe = {0x04, 0x78, 0x56, 0x34, 0x12, 0x04, 0x4E, 0x61, 0x3C, 0x4B};
// The same as the native probe with each four-byte group reversed; the 0x04 in front of each group
// stays in place.
const Bytes Swapped_probe = {0x04, 0x12, 0x34, 0x56, 0x78, 0x04, 0x4B, 0x3C, 0x61, 0x4E};

TEST(Probe, SendsItsTenBytesAndKeepsFlagsForALikePeer) {
  RawPeer peer;
  int index = peer.connect_layer(Native_probe);
  EXPECT_EQ(peer.seen_probe, Native_probe);
  EXPECT_EQ(Sockt_tbl[index].same_order, 1);
  EXPECT_EQ(Sockt_tbl[index].same_float, 1);
  ASSERT_EQ(ccsint(index, 7), 0);
  ASSERT_EQ(ccsflt(index, 1.5f), 0);
  // With both flags set, values travel as they lie in memory, four bytes each and nothing around
  // them.
  EXPECT_EQ(read_exact(peer.fd, 8), cat({le32(7), lef(1.5f)}));
  ccend(index);
}

TEST(Probe, OppositeByteOrderPeerGetsBigEndianAndPortableWords) {
  RawPeer peer;
  int index = peer.connect_layer(Swapped_probe);
  EXPECT_EQ(Sockt_tbl[index].same_order, 0);
  EXPECT_EQ(Sockt_tbl[index].same_float, 0);
  const float arr[2] = {1.0f, 0.1f};
  const int ints[2] = {1, -2};
  ASSERT_EQ(ccsint(index, 1), 0);
  ASSERT_EQ(ccsflt(index, 1.0f), 0);
  ASSERT_EQ(ccsfln(index, arr, 2), 0);
  ASSERT_EQ(ccsinn(index, ints, 2), 0);
  // In sending order: the int, the float, then each array behind its own count of 2. The portable
  // form is lossy, so 1.0 arrives as 0.99999988, while ints are only reordered and -2 becomes
  // FFFFFFFE.
  Bytes expected = cat({be32(1), be32(0x013FFFFF), be32(2), be32(0x013FFFFF), be32(0xFD666665), be32(2), be32(1),
                        be32(0xFFFFFFFE)});
  EXPECT_EQ(read_exact(peer.fd, expected.size()), expected);
  // And back: the peer writes big-endian, the layer decodes.
  write_all(peer.fd, cat({be32(258), be32(0x013FFFFF)}));
  // 258 is 00 00 01 02 on the wire; taken without swapping on a little-endian host it would read
  // as 33619968, so a missed conversion cannot pass.
  int v = 0;
  float f = 0;
  ASSERT_EQ(ccrint(index, 1, &v), 0);
  ASSERT_EQ(ccrflt(index, 1, &f), 0);
  EXPECT_EQ(v, 258);
  EXPECT_FLOAT_EQ(f, 0.99999988f);
  ccend(index);
}

TEST(Probe, ShortOrOddProbeOnlyClearsFlags) {
  RawPeer peer;
  // The first group announces five bytes instead of four, which clears same_order. The float group
  // behind it is intact, and same_float is still 1 only if the five bytes were stepped over by
  // their announced length.
  int index = peer.connect_layer({0x05, 1, 2, 3, 4, 5, 0x04, 0x4E, 0x61, 0x3C, 0x4B});
  EXPECT_EQ(Sockt_tbl[index].same_order, 0);
  EXPECT_EQ(Sockt_tbl[index].same_float, 1);
  ccend(index);
}

TEST(PortableFloat, WorkedValues) {
  struct Case {
    float x;
    uint32_t word;
    float back;
  };
  // Values too large or too small for the portable form, and NaN, all become the word 0 and come
  // back as 0.0; none of them is reported as an error.
  const Case cases[] = {
      {1.0f, 0x013FFFFF, 0.99999988f},
      {12345678.0f, 0x185E30A6, 12345677.0f},
      {0.1f, 0xFD666665, portable_to_float(0xFD666665)},
      {0.0f, 0, 0.0f},
      {1e20f, 0, 0.0f},
      {-1e20f, 0, 0.0f},
      {1e-21f, 0, 0.0f},
      {NAN, 0, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_to_portable(c.x), c.word) << c.x;
    EXPECT_EQ(portable_to_float(float_to_portable(c.x)), c.back) << c.x;
  }
  // The 0.1 row above takes its expected value from the decoder itself, so this line is what ties
  // that word to the real number.
  EXPECT_NEAR(portable_to_float(0xFD666665), 0.1f, 1e-7);
  EXPECT_LT(portable_to_float(float_to_portable(-3.5f)), -3.4999f);
}

// A pipe record over two anonymous pipes is enough for the encoding, which is all a pipe adds.
using corvexa_test::PipeRecord;

// For the triples (1,2,3) and (4,5,6), TCP sends a leading 3, the count 2, then all x, all y and
// all z: 1 4 2 5 3 6, 32 bytes in all. A pipe sends only the count and the triples as they stand,
// 28 bytes.
TEST(Vectors, LayoutDiffersBetweenTcpAndPipes) {
  const float v[6] = {1, 2, 3, 4, 5, 6};
  RawPeer peer;
  int tcp = peer.connect_layer(Native_probe);
  ASSERT_EQ(ccsnvec(tcp, v, 2), 0);
  EXPECT_EQ(read_exact(peer.fd, 32), cat({le32(3), le32(2), lef(1), lef(4), lef(2), lef(5), lef(3), lef(6)}));
  PipeRecord p;
  ASSERT_EQ(ccsnvec(p.index(), v, 2), 0);
  EXPECT_EQ(read_exact(p.from_record(), 28), cat({le32(2), lef(1), lef(2), lef(3), lef(4), lef(5), lef(6)}));

  // The TCP receiver puts the components back into triples.
  write_all(peer.fd, cat({le32(3), le32(2), lef(1), lef(4), lef(2), lef(5), lef(3), lef(6)}));
  float back[6] = {};
  int n = 0;
  ASSERT_EQ(ccrnvec(tcp, 1, back, 2, &n), 0);
  EXPECT_EQ(n, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], v[i]);
  ccend(tcp);
}

TEST(Vectors, TcpReceiverRefusesAFirstCountOtherThanThree) {
  RawPeer peer;
  int tcp = peer.connect_layer(Native_probe);
  Bytes bad = cat({le32(4), le32(2)});
  // Counts of 4 and 2 announce eight floats, so the receiver has to take eight values off the link
  // before the 77 can be read as the next int.
  for (int i = 0; i < 8; ++i) bad = cat({bad, lef(9)});
  write_all(peer.fd, cat({bad, le32(77)}));
  float back[6] = {};
  // Preset to a value no receiver would give, so the 0 checked below must have been written by the
  // refusing call.
  int n = -5;
  EXPECT_EQ(ccrnvec(tcp, 1, back, 2, &n), -1);
  EXPECT_EQ(n, 0);
  int next = 0;
  ASSERT_EQ(ccrint(tcp, 1, &next), 0);  // the refused values were drained
  EXPECT_EQ(next, 77);
  ccend(tcp);
}

TEST(Arrays2D, RoundTripOverBothFormsAndWrongShapeRefused) {
  for (Bytes reply : {Native_probe, Swapped_probe}) {
    RawPeer peer;
    int tcp = peer.connect_layer(reply);
    std::vector<float> flat(1025);
    for (int i = 0; i < 1025; ++i) flat[i] = static_cast<float>(i) * 0.5f + 1.0f;
    std::vector<float*> rows{flat.data()};
    ASSERT_EQ(ccsfl2(tcp, rows.data(), 1, 1025), 0);
    Bytes wire = read_exact(peer.fd, 8 + 4 * 1025);
    ASSERT_EQ(wire.size(), 8u + 4 * 1025);
    // Loop the same bytes back through the receiver.
    write_all(peer.fd, wire);
    std::vector<float> got(1025);
    std::vector<float*> grows{got.data()};
    ASSERT_EQ(ccrfl2(tcp, 1, grows.data(), 1, 1025), 0);
    for (int i = 0; i < 1025; ++i) {
      // Unconverted floats must return bit for bit. The portable form drops low bits, so there the
      // allowed error grows with the value, about 1.5e-4 at 513.
      if (reply == Native_probe)
        EXPECT_EQ(got[i], flat[i]);
      else
        EXPECT_NEAR(got[i], flat[i], std::fabs(flat[i]) * 3e-7f);
    }
    // 4 rows sent, 3 expected: only the two counts are taken.
    write_all(peer.fd, reply == Native_probe ? cat({le32(4), le32(1), lef(1), lef(2), lef(3), lef(4)})
                                             : cat({be32(4), be32(1), be32(0), be32(0), be32(0), be32(0)}));
    std::vector<float> three(3);
    std::vector<float*> trows{&three[0], &three[1], &three[2]};
    EXPECT_EQ(ccrfl2(tcp, 1, trows.data(), 3, 1), -1);
    float rest[4];
    // Unlike the vector and int array receivers, ccrfl2 leaves the values of a refused array on
    // the link. The 4 by 1 floats are still there as 16 bytes, and a caller that wants to go on
    // must take them itself.
    EXPECT_EQ(ReadData(tcp, 1, rest, 16), 0);
    ccend(tcp);
  }
}

TEST(Arrays2D, FlatRowsOfThree) {
  PipeRecord p;
  const float flat[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ccsfl2_s3(p.index(), flat, 2, 2), 0);
  // The flat input holds rows of three, but only two columns are asked for, so 3 and 6 are stepped
  // over and the second row starts at 4.
  EXPECT_EQ(read_exact(p.from_record(), 24), cat({le32(2), le32(2), lef(1), lef(2), lef(4), lef(5)}));
}

TEST(Receivers, AnnouncedCountAboveCapacityIsRefusedAndDrained) {
  PipeRecord p;
  // The whole message is 124 bytes, which a pipe holds without a reader, so one thread can write
  // it first and receive afterwards. The 100 bytes exceed the text's 10 and the 3 ints exceed room
  // for 2; 42 is reached only if both were drained.
  write_all(p.to_record(), cat({le32(100), Bytes(100, 'x'), le32(3), le32(1), le32(2), le32(3), le32(42)}));
  char text[10];
  int len = 0;
  EXPECT_EQ(ccrstr(p.index(), 1, text, sizeof text, &len), -1);
  int ints[2];
  int n = 0;
  EXPECT_EQ(ccrinn(p.index(), 1, ints, 2, &n), -1);
  int next = 0;
  ASSERT_EQ(ccrint(p.index(), 1, &next), 0);
  EXPECT_EQ(next, 42);
}

TEST(Receivers, EmptyStringsAndArraysSucceed) {
  PipeRecord p;
  ASSERT_EQ(ccsstr(p.index(), "", 0), 0);
  // A null array is allowed when the count is 0: only the four-byte count goes out.
  ASSERT_EQ(ccsfln(p.index(), nullptr, 0), 0);
  Bytes wire = read_exact(p.from_record(), 8);
  EXPECT_EQ(wire, cat({le32(0), le32(0)}));
  write_all(p.to_record(), wire);
  char text[4] = "abc";
  int len = 9;
  EXPECT_EQ(ccrstr(p.index(), 1, text, 4, &len), 0);
  EXPECT_EQ(len, 0);
  float f[1];
  int n = 9;
  EXPECT_EQ(ccrfln(p.index(), 1, f, 1, &n), 0);
  EXPECT_EQ(n, 0);
}

TEST(Receivers, WriteOnADeadLinkFailsInsteadOfEndingTheProcess) {
  PipeRecord p;
  ASSERT_TRUE(p.ok());
  p.close_from_record();
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default, so this
  // has to come before the send for the failure to return as -1.
  ccp_ignore_sigpipe();
  EXPECT_EQ(ccsint(p.index(), 1), -1);
}

// Bytes waiting on a descriptor right now (nothing is read).
int waiting_bytes(int fd) {
  unsigned char b[256];
  // Peeking leaves the bytes for a later read_exact, and not waiting makes an empty link count as
  // 0. The count stops at 256, and recv works on sockets only, not on the pipes used elsewhere
  // here.
  ssize_t n = recv(fd, b, sizeof b, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 ? 0 : static_cast<int>(n);
}

// Held replies leave in one go, byte for byte as sent one by one: at the end of the holding, before
// the link reads, and on a second link held for; a link not held for writes at once.
TEST(HeldReplies, GoOutWholeBeforeReadsAndAtTheEnd) {
  RawPeer peer, other;
  int tcp = peer.connect_layer(Native_probe);
  int tcp2 = other.connect_layer(Native_probe);
  ccp_hold_replies(tcp);
  ASSERT_EQ(ccsint(tcp, 7), 0);
  ASSERT_EQ(ccsstr(tcp, "ab", 2), 0);
  ASSERT_EQ(ccsint(tcp2, 9), 0);
  EXPECT_EQ(waiting_bytes(peer.fd), 0) << "held";
  EXPECT_EQ(read_exact(other.fd, 4), le32(9)) << "another link is not held";
  // a read first sends what is held: the peer may be waiting for it
  write_all(peer.fd, le32(5));
  int got = 0;
  ASSERT_EQ(ccrint(tcp, 1, &got), 0);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(read_exact(peer.fd, 10), cat({le32(7), le32(2), Bytes{'a', 'b'}}));
  // more than the holding takes at once, then the end of the holding
  std::vector<int> many(40000);
  for (size_t k = 0; k < many.size(); ++k) many[k] = static_cast<int>(k * 3);
  ASSERT_EQ(ccsint(tcp, 1), 0);
  // The peer reads on its own thread because about 160 KB may be more than the socket buffers
  // take; sending and then reading on one thread could block for good.
  std::thread reader([&] {
    Bytes want = cat({le32(1), le32(static_cast<int32_t>(many.size()))});
    for (int v : many) {
      const Bytes w = le32(v);
      want.insert(want.end(), w.begin(), w.end());
    }
    const Bytes end = le32(2);
    want.insert(want.end(), end.begin(), end.end());
    EXPECT_EQ(read_exact(peer.fd, want.size()), want);
  });
  ASSERT_EQ(ccsinn(tcp, many.data(), static_cast<int>(many.size())), 0);
  ASSERT_EQ(ccsint(tcp, 2), 0);
  // The reader waits for the closing 2, which may still be held, so this call must come before the
  // join.
  EXPECT_EQ(ccp_send_held(), 0);
  reader.join();
  // no longer held
  ASSERT_EQ(ccsint(tcp, 3), 0);
  EXPECT_EQ(read_exact(peer.fd, 4), le32(3));
  ccend(tcp);
  ccend(tcp2);
}

TEST(Tcp, PortLimitsAndNoWaitAccept) {
  int index = -1;
  EXPECT_EQ(ccstrt(0, "", 1023, &index, CCP_KIND_TCP, nullptr, nullptr), -1);
  // Find a free port above 1023 for the listener.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  // Released before ccstrt binds the same port, which would otherwise be in use.
  close(probe);
  ASSERT_EQ(ccstrt(0, "", port, &index, CCP_KIND_TCP, nullptr, nullptr), 0);
  int out = 0;
  // With 0 as second argument the call does not wait: nobody has connected, so it returns 1 and
  // sets out to -1, and the listener stays usable.
  EXPECT_EQ(ccacpt(index, 0, &out), 1);
  EXPECT_EQ(out, -1);
  // Still listening: a connect now is accepted under the same index.
  // A raw peer connects and answers the probe (the table is the main thread's alone).
  int peer_fd = socket(AF_INET, SOCK_STREAM, 0);
  std::thread t([&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(peer_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      // The reply goes out before the layer's probe is read, the reverse of RawPeer; ten bytes fit
      // in the socket buffer, so neither side waits on the other.
      write_all(peer_fd, Native_probe);
      read_exact(peer_fd, 10);
    }
  });
  EXPECT_EQ(ccacpt(index, 1, &out), 0);
  EXPECT_EQ(out, index);
  t.join();
  close(peer_fd);
  ccend(index);
  int unknown = -1;
  // Names under .invalid are reserved and never resolve, so this fails at the lookup.
  EXPECT_EQ(ccstrt(1, "no.such.host.invalid", 1024, &unknown, CCP_KIND_TCP, nullptr, nullptr), -1);
}

TEST(Tcp, TimeoutSetting) {
  // The timeout is a global shared by every test in the process, hence the restore at the end. A
  // value of -2 is ignored, while 0 is accepted.
  int saved = Sockt_timeout;
  ccsettimeout(-2);
  EXPECT_EQ(Sockt_timeout, saved);
  ccsettimeout(0);
  EXPECT_EQ(Sockt_timeout, 0);
  ccsettimeout(saved);
}

}  // namespace
