/*
 * These links let a handler run in the test's own thread: the test queues the input in kernel
 * buffers, calls the handler, then reads what it left behind. Both classes own their descriptors.
 * An entry becomes -1 once its descriptor is closed elsewhere, so the destructors close only what
 * is still open.
 */
#include "linkpair.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/ccp.h"
#include "server/ccp_internal.h"
#include "server/server.h"

namespace corvexa_test {

namespace {
constexpr int MAX_REPLY_VALUES = 1 << 16;  // largest array a test reads back

int add_record(int fd) {
  int index = -1;
  return ccp_add_tcp_record("LinkPair", fd, true, &index) == 0 ? index : -1;
}

bool readable(int fd) {
  // The zero timeout makes poll return at once. POLLIN is tested as well because poll also reports
  // a descriptor that has only hung up.
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}
}  // namespace

LinkPair::LinkPair() {
  // With SIGPIPE ignored, a write to a closed peer returns an error instead of ending the test
  // process.
  ccp_ignore_sigpipe();
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return;
  }
  server_ = add_record(fds_[0]);
  if (server_ < 0) fds_[0] = -1;  // closed by the failed add
  client_ = add_record(fds_[1]);
  if (client_ < 0) fds_[1] = -1;
  Isockt = server_;
}

LinkPair::~LinkPair() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void LinkPair::send_int(int v) { EXPECT_EQ(ccsint(client_, v), 0); }
void LinkPair::send_float(float v) { EXPECT_EQ(ccsflt(client_, v), 0); }
void LinkPair::send_ints(const std::vector<int>& v) {
  EXPECT_EQ(ccsinn(client_, v.data(), static_cast<int>(v.size())), 0);
}
void LinkPair::send_string(const std::string& s) {
  // The + 1 counts the terminator, so "abc" goes out with length 4.
  EXPECT_EQ(ccsstr(client_, s.c_str(), static_cast<int>(s.size()) + 1), 0);
}

void LinkPair::send_floats(const std::vector<float>& v) {
  EXPECT_EQ(ccsfln(client_, v.data(), static_cast<int>(v.size())), 0);
}

int LinkPair::recv_int() {
  int v = -12345;
  EXPECT_TRUE(!drained()) << "no reply left";
  EXPECT_EQ(ccrint(client_, 1, &v), 0);
  return v;
}

float LinkPair::recv_float() {
  float v = -12345.0f;
  EXPECT_TRUE(!drained()) << "no reply left";
  EXPECT_EQ(ccrflt(client_, 1, &v), 0);
  return v;
}

std::string LinkPair::recv_string() {
  char buf[256];
  int len = 0;
  EXPECT_TRUE(!drained()) << "no reply left";
  EXPECT_EQ(ccrstr(client_, 1, buf, sizeof buf, &len), 0);
  // A negative length would turn into a huge size_t in the string constructor below.
  if (len < 0) len = 0;
  std::string s(buf, static_cast<size_t>(len));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::vector<int> LinkPair::recv_ints() {
  // The vector is sized for the largest reply first and then cut to the count received; a count of
  // zero or less gives an empty vector.
  std::vector<int> v(MAX_REPLY_VALUES);
  int n = 0;
  EXPECT_TRUE(!drained()) << "no reply left";
  EXPECT_EQ(ccrinn(client_, 1, v.data(), MAX_REPLY_VALUES, &n), 0);
  v.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return v;
}

std::vector<float> LinkPair::recv_floats() {
  std::vector<float> v(MAX_REPLY_VALUES);
  int n = 0;
  EXPECT_TRUE(!drained()) << "no reply left";
  EXPECT_EQ(ccrfln(client_, 1, v.data(), MAX_REPLY_VALUES, &n), 0);
  v.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return v;
}

bool LinkPair::drained() {
  pollfd p = {fds_[1], POLLIN, 0};
  // Only a poll result of 0 counts as drained, so a hang-up or a poll error gives false.
  return poll(&p, 1, 0) == 0;
}

PipeRecord::PipeRecord() {
  ccp_ignore_sigpipe();
  if (pipe(to_record_) != 0 || pipe(from_record_) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // The record gets the opposite ends from the test: it writes into from_record_[1] and reads from
  // to_record_[0].
  if (ccp_add_pipe_record("PipeRecord", from_record_[1], to_record_[0], -1, &index_) != 0) {
    from_record_[1] = to_record_[0] = -1;  // closed by the failed add
    index_ = -1;
    ADD_FAILURE() << "no link record";
  }
}

PipeRecord::~PipeRecord() {
  for (int fd : {to_record_[0], to_record_[1], from_record_[0], from_record_[1]})
    if (fd >= 0) close(fd);
}

void PipeRecord::send_int(int v) { ASSERT_EQ(write(to_record_[1], &v, 4), 4); }
void PipeRecord::send_float(float v) { ASSERT_EQ(write(to_record_[1], &v, 4), 4); }
void PipeRecord::send_text(const std::string& s) {
  // The count includes the NUL: "hi" is announced as 3 and followed by 3 bytes.
  send_int(static_cast<int>(s.size() + 1));
  ASSERT_EQ(write(to_record_[1], s.c_str(), s.size() + 1), static_cast<ssize_t>(s.size() + 1));
}

std::vector<int> PipeRecord::replies() {
  std::vector<int> out;
  // Bytes are taken four at a time until the pipe is empty, at its end, or yields a shorter read.
  int v;
  while (readable(from_record_[0]) && read(from_record_[0], &v, 4) == 4) out.push_back(v);
  return out;
}

void PipeRecord::close_from_record() {
  if (from_record_[0] >= 0) close(from_record_[0]);
  // The -1 keeps the destructor from closing this number again, which might by then belong to
  // another open file.
  from_record_[0] = -1;
}

}  // namespace corvexa_test
