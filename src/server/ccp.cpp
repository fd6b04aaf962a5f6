/*
 * Moves typed values over a table of links, each a TCP socket or a pair of pipe descriptors. The
 * typed calls build on ReadData and SendData, which finish partial transfers and count bytes. On
 * sockets the probe decides, separately for integers and floats, whether values travel as they lie
 * in memory or as converted words. Replies of one link can be collected in a buffer, which is
 * flushed before a read, a probe or the closing of that link, so that the peer does not wait for
 * bytes still held here. Links are named by index because the table may move when it grows.
 */
#include "server/ccp.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "server/ccp_internal.h"
#include "server/errors.h"

SOCKT* Sockt_tbl = nullptr;
int Sockt_cnt = 0;
int32_t Sockt_bytes_sent = 0;
int32_t Sockt_bytes_recv = 0;
int Sockt_timeout = 60;

// The four bytes all differ, so a swapped byte order cannot reproduce the value.
constexpr int32_t PROBE_INT = 0x12345678;
// Below 2^24, so a float holds it exactly and the probe may compare with plain inequality.
constexpr float PROBE_FLOAT = 12345678.0f;
constexpr double PORTABLE_SCALE = 8388607.0;  // 2^23 - 1: the mantissa divisor of the portable word

// Writing to a peer that has gone raises SIGPIPE, which by default ends the process; ignored, the
// write returns an error that the send loops report.
void ccp_ignore_sigpipe() {
  static bool done = false;
  if (!done) {
    signal(SIGPIPE, SIG_IGN);
    done = true;
  }
}

static bool valid_index(int index) { return index >= 0 && index < Sockt_cnt && Sockt_tbl; }

// A negative index names the same link as its positive value. The array senders use the sign to
// leave out the leading counts; link 0 has no negative form and so gets them every time.
static SOCKT* record(int index) {
  if (index < 0) index = -index;
  return valid_index(index) ? &Sockt_tbl[index] : nullptr;
}

static bool is_pipe(const SOCKT* r) { return r->kind == CCP_KIND_PIPE; }

// Replies held for one link (see ccp_hold_replies).
namespace {
constexpr int64_t HELD_CAP = 64 * 1024;
// While Held_len is above 0, those bytes belong to Held_index, so the index must not change before
// a flush.
int Held_index = -1;  // the link whose replies are held, -1 when none
bool Holding = false;
int64_t Held_len = 0;
char* Held = nullptr;  // HELD_CAP bytes, made at the first holding
}  // namespace

// Prepares the entry after the last one but does not count it; the caller fills it and then raises
// Sockt_cnt. Growing may move the table, so a SOCKT pointer obtained earlier must not be used
// after this call.
SOCKT* ccp_grow_table(const char* func) {
  if (Sockt_cnt == 0 || !Sockt_tbl) {
    SOCKT* t = D1CALLOC(SOCKT, 1, func);
    if (!t) {
      perror("ccstrt");
      return nullptr;
    }
    free(Sockt_tbl);
    Sockt_tbl = t;
  } else {
    if (!D1REALLOC(Sockt_tbl, static_cast<size_t>(Sockt_cnt), static_cast<size_t>(Sockt_cnt) + 1, func)) {
      perror("ccstrt");
      return nullptr;
    }
  }
  SOCKT* r = &Sockt_tbl[Sockt_cnt];
  memset(r, 0, sizeof *r);
  // Zero is a valid descriptor, so the cleared record needs -1 to say that none is open.
  r->sock = r->send_fd = r->recv_fd = r->probe_fd = -1;
  r->creator_pid = -1;
  // Both flags start as equal; the probe can clear them but does not set them.
  r->same_order = 1;
  r->same_float = 1;
  return r;
}

// Takes over fd: when the table cannot grow, the descriptor is closed here and the caller must not
// close it again.
int ccp_add_tcp_record(const char* func, int fd, bool probed, int* index) {
  SOCKT* r = ccp_grow_table(func);
  if (!r) {
    close(fd);
    return -1;
  }
  r->kind = CCP_KIND_TCP;
  r->sock = fd;
  if (probed) r->probe_fd = fd;
  *index = Sockt_cnt++;
  return 0;
}

// Both descriptors pass to the record, or are closed on failure, as with a socket.
int ccp_add_pipe_record(const char* func, int send_fd, int recv_fd, int creator_pid, int* index) {
  SOCKT* r = ccp_grow_table(func);
  if (!r) {
    close(send_fd);
    close(recv_fd);
    return -1;
  }
  r->kind = CCP_KIND_PIPE;
  r->send_fd = send_fd;
  r->recv_fd = recv_fd;
  r->creator_pid = creator_pid;
  *index = Sockt_cnt++;
  return 0;
}

// ---- opening and closing ---------------------------------------------------------------

int ccstrt(int mode, const char* host, int port, int* index, int kind, const char* path1, const char* path2) {
  ccp_ignore_sigpipe();
  if (kind == CCP_KIND_PIPE) return pipe_ccstrt(mode, port, index, path1, path2);
  return tcp_ccstrt(mode, host, port, index);
}

int ccacpt(int index, int wait, int* out) {
  SOCKT* r = record(index);
  if (!r) {
    *out = -1;
    return -1;
  }
  return is_pipe(r) ? pipe_ccacpt(index, wait, out) : tcp_ccacpt(index, wait, out);
}

int ccend(int index) {
  SOCKT* r = record(index);
  if (!r) return 0;
  // Held replies need the descriptor, so they leave before it is closed; this also ends the
  // holding, so Held_index does not go on naming a closed link.
  if (Holding && r == record(Held_index)) ccp_send_held();
  return is_pipe(r) ? pipe_ccend(index) : tcp_ccend(index);
}

int ccpgfd(int index) {
  SOCKT* r = record(index);
  if (!r) return -1;
  return is_pipe(r) ? r->recv_fd : r->sock;
}

// ---- byte loops ----------------------------------------------------------------------------

int ReadData(int index, int wait, void* buf, int64_t n) {
  if (n <= 0) return 0;
  SOCKT* r = record(index);
  if (!r) return -1;
  // the peer may be waiting on what is held before it sends more
  if (Held_len > 0 && ccflush() != 0) return -1;
  int fd = is_pipe(r) ? r->recv_fd : r->sock;
  bool nonblock = !is_pipe(r) && wait == 0;
  int flags = 0;
  if (nonblock) {
    flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  // Cancels a pending alarm, whose signal could otherwise interrupt the transfer.
  alarm(0);
  char* p = static_cast<char*>(buf);
  int64_t left = n;
  ssize_t got = 1;
  int err = 0;
  while (left > 0) {
    got = read(fd, p, static_cast<size_t>(left));
    if (got < 1) {
      // Saved at once because restoring the descriptor flags may overwrite errno before it is
      // examined.
      err = errno;
      break;
    }
    // The sum is formed unsigned so that the counter wraps on long sessions instead of overflowing
    // a signed integer.
    Sockt_bytes_recv = static_cast<int32_t>(static_cast<uint32_t>(Sockt_bytes_recv) + static_cast<uint32_t>(got));
    p += got;
    left -= got;
  }
  if (nonblock) fcntl(fd, F_SETFL, flags);
  if (left == 0) return 0;
  if (got < 0 && wait == 0 && (err == EAGAIN || err == EWOULDBLOCK) && left == n) return 1;
  if (got == 0) {
    fputs("ccp: Connection broken.\n", stderr);
    return -1;
  }
  errno = err;
  perror("ReadData");
  return -1;
}

// Writes n bytes on the link's descriptor; 0, or -1 when a write failed.
static int write_all(const SOCKT* r, const char* p, int64_t n) {
  int fd = is_pipe(r) ? r->send_fd : r->sock;
  alarm(0);
  for (int64_t left = n; left > 0;) {
    ssize_t put = write(fd, p, static_cast<size_t>(left));
    if (put < 1) {
      perror("SendData");
      return -1;
    }
    Sockt_bytes_sent = static_cast<int32_t>(static_cast<uint32_t>(Sockt_bytes_sent) + static_cast<uint32_t>(put));
    p += put;
    left -= put;
  }
  return 0;
}

// ---- held replies --------------------------------------------------------------------------

int ccflush() {
  if (Held_len == 0) return 0;
  const int64_t n = Held_len;
  // The length is cleared before the write, so a failed flush drops the bytes and a later one does
  // not send them twice.
  Held_len = 0;
  SOCKT* r = record(Held_index);
  return r ? write_all(r, Held, n) : -1;
}

void ccp_hold_replies(int index) {
  // Comparing records rather than indexes makes 3 and -3 the same link. Moving to another link
  // first sends what the earlier one has waiting.
  if (Holding && record(index) != record(Held_index)) ccflush();
  if (!Held) Held = static_cast<char*>(malloc(HELD_CAP));
  Held_index = index;
  Holding = Held && record(index) != nullptr;  // without the buffer every reply goes out at once
}

// Holding ends even when the flush fails, and the result of that flush is returned.
int ccp_send_held() {
  int rc = ccflush();
  Holding = false;
  Held_index = -1;
  return rc;
}

// On the held link 0 means that the bytes were accepted; a write error may appear at a later call
// that flushes.
int SendData(int index, const void* buf, int64_t n) {
  if (n <= 0) return 0;
  SOCKT* r = record(index);
  if (!r) return -1;
  const char* p = static_cast<const char*>(buf);
  if (Holding && r == record(Held_index)) {
    // Flushing first keeps the order: with 65000 bytes held, 1000 more would pass 65536, so the
    // old bytes go out and the new ones start at offset 0. A block of HELD_CAP bytes or more skips
    // the buffer and is written directly, after anything held.
    if (Held_len + n > HELD_CAP && ccflush() != 0) return -1;
    if (n < HELD_CAP) {
      memcpy(Held + Held_len, p, static_cast<size_t>(n));
      Held_len += n;
      return 0;
    }
  }
  return write_all(r, p, n);
}

// Gathers several buffers into one system call without copying them; the pieces arrive as one
// continuous run of bytes.
int SendPieces(int index, const void* const* bufs, const int64_t* lens, int count) {
  SOCKT* r = record(index);
  if (!r) return -1;
  constexpr int MOST = 16;
  // Held replies keep their order through SendData; so do more pieces than one write takes.
  if ((Holding && r == record(Held_index)) || count > MOST) {
    for (int i = 0; i < count; ++i)
      if (SendData(index, bufs[i], lens[i]) != 0) return -1;
    return 0;
  }
  iovec v[MOST];
  int nv = 0;
  // Empty pieces are left out because a writev of nothing returns 0, which the loop below would
  // take for a failure.
  for (int i = 0; i < count; ++i)
    if (lens[i] > 0) v[nv++] = iovec{const_cast<void*>(bufs[i]), static_cast<size_t>(lens[i])};
  const int fd = is_pipe(r) ? r->send_fd : r->sock;
  alarm(0);
  for (int at = 0; at < nv;) {
    const ssize_t put = writev(fd, v + at, nv - at);
    if (put < 1) {
      perror("SendData");
      return -1;
    }
    Sockt_bytes_sent = static_cast<int32_t>(static_cast<uint32_t>(Sockt_bytes_sent) + static_cast<uint32_t>(put));
    // A short write leaves the rest of its piece and the pieces after it.
    for (size_t left = static_cast<size_t>(put); left > 0;) {
      // With pieces of 4 and 10 bytes and 9 written, the first is passed over whole, and the
      // second moves on by 5 with 5 left for the next writev.
      if (left >= v[at].iov_len) {
        left -= v[at].iov_len;
        ++at;
      } else {
        v[at].iov_base = static_cast<char*>(v[at].iov_base) + left;
        v[at].iov_len -= left;
        left = 0;
      }
    }
  }
  return 0;
}

// ---- probe ----------------------------------------------------------------------------------

void ccprobe(int index) {
  SOCKT* r = record(index);
  if (!r) return;
  // Probe bytes bypass the buffer, so held replies must go first or the probe would overtake them.
  ccflush();
  int fd = r->probe_fd;
  alarm(0);
  unsigned char out[10];
  int32_t iv = PROBE_INT;
  float fv = PROBE_FLOAT;
  // Each value is preceded by a length byte, so the peer can skip a value whose size it does not
  // share.
  out[0] = 4;
  memcpy(out + 1, &iv, 4);
  out[5] = 4;
  memcpy(out + 6, &fv, 4);
  // Single plain calls: the probe is not counted and never fails the link.
  if (write(fd, out, 1) != 1 || write(fd, out + 1, 4) != 4 || write(fd, out + 5, 1) != 1 ||
      write(fd, out + 6, 4) != 4) {
    // The peer will see a short probe; nothing more to do here.
  }
  signed char len = 0;
  // The length is a signed char, so at most 127 bytes can be announced, which fits here.
  unsigned char scratch[128];
  if (read(fd, &len, 1) != 1 || len != 4) r->same_order = 0;
  if (r->same_order) {
    int32_t peer = 0;
    if (read(fd, &peer, 4) != 4 || peer != PROBE_INT) r->same_order = 0;
  } else if (len > 0) {
    if (read(fd, scratch, static_cast<size_t>(len)) < 0) r->same_order = 0;
  }
  len = 0;
  if (read(fd, &len, 1) != 1 || len != 4) r->same_float = 0;
  if (r->same_float) {
    float peer = 0;
    if (read(fd, &peer, 4) != 4 || peer != PROBE_FLOAT) r->same_float = 0;
  } else if (len > 0) {
    if (read(fd, scratch, static_cast<size_t>(len)) < 0) r->same_float = 0;
  }
}

// ---- value encodings -----------------------------------------------------------------------

uint32_t float_to_portable(float x) {
  double d = x;
  // Exponents inside these limits run from -66 to 67 and so fit 8 bits. Zero, tiny and huge
  // values, infinities and NaN fail both comparisons and are sent as 0.
  bool in_range = (d > 1e-20 && d < 1e20) || (d < -1e-20 && d > -1e20);
  if (!in_range) return 0;
  int e = 0;
  double f = std::frexp(d, &e);
  int32_t m = static_cast<int32_t>(f * PORTABLE_SCALE);
  return (static_cast<uint32_t>(e) << 24) | (static_cast<uint32_t>(m) & 0xFFFFFFu);
}

float portable_to_float(uint32_t w) {
  if (w == 0) return 0.0f;
  // Going through int8_t restores the sign of the exponent.
  int32_t e = static_cast<int8_t>(static_cast<uint8_t>(w >> 24));
  int32_t m = static_cast<int32_t>(w & 0xFFFFFFu);
  // Extends the sign of the 24-bit mantissa: 0xC00001 becomes -4194303, so 0x01C00001 decodes to
  // about -1.0.
  if (m & 0x800000) m -= 0x1000000;
  return static_cast<float>(std::ldexp(m / PORTABLE_SCALE, e));
}

// Shifting instead of copying memory gives the same four bytes on a host of either byte order.
static void put_int_be(unsigned char* b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}

static uint32_t get_int_be(const unsigned char* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

static void put_float_be(unsigned char* b, float v) { put_int_be(b, float_to_portable(v)); }
static float get_float_be(const unsigned char* b) { return portable_to_float(get_int_be(b)); }

// Pipe ends run on one machine, so their flags are not consulted. An unknown link also counts as
// equal; the transfer that follows then reports it with -1.
static bool same_order(int index) {
  SOCKT* r = record(index);
  return !r || is_pipe(r) || r->same_order;
}

static bool same_float(int index) {
  SOCKT* r = record(index);
  return !r || is_pipe(r) || r->same_float;
}

int ccsint(int index, int value) {
  if (same_order(index)) {
    int32_t v = value;
    return SendData(index, &v, 4);
  }
  unsigned char b[4];
  put_int_be(b, static_cast<uint32_t>(value));
  return SendData(index, b, 4);
}

// *value is written on success alone, and the 1 of a read that found nothing is passed on to the
// caller.
int ccrint(int index, int wait, int* value) {
  unsigned char b[4];
  int rc = ReadData(index, wait, b, 4);
  if (rc != 0) return rc;
  if (same_order(index)) {
    int32_t v;
    memcpy(&v, b, 4);
    *value = v;
  } else {
    *value = static_cast<int32_t>(get_int_be(b));
  }
  return 0;
}

int ccsflt(int index, float value) {
  if (same_float(index)) return SendData(index, &value, 4);
  return ccsint(index, static_cast<int>(float_to_portable(value)));
}

int ccrflt(int index, int wait, float* value) {
  if (same_float(index)) return ReadData(index, wait, value, 4);
  int w = 0;
  int rc = ccrint(index, wait, &w);
  if (rc != 0) return rc;
  *value = portable_to_float(static_cast<uint32_t>(w));
  return 0;
}

// Reads and throws away n bytes so that the link stays in step after a refused count.
static int drain(int index, int wait, int64_t n) {
  unsigned char junk[4096];
  while (n > 0) {
    int64_t chunk = n < static_cast<int64_t>(sizeof junk) ? n : static_cast<int64_t>(sizeof junk);
    int rc = ReadData(index, wait, junk, chunk);
    if (rc != 0) return rc;
    n -= chunk;
  }
  return 0;
}

// A length of 0 asks for the text to be measured, without its NUL. A caller who wants the NUL to
// travel counts it in len.
int ccsstr(int index, const char* text, int len) {
  if (len == 0) len = static_cast<int>(strlen(text));
  if (ccsint(index, len) != 0) return -1;
  if (len > 0) return SendData(index, text, len);
  return 0;
}

// Adds no NUL, so buf holds text only up to *len. A string that fills cap exactly is accepted.
int ccrstr(int index, int wait, char* buf, int cap, int* len) {
  int n = 0;
  int rc = ccrint(index, wait, &n);
  if (rc != 0) return rc;
  *len = n;
  if (n <= 0) return 0;
  if (n > cap) {
    fprintf(stderr, "ccrstr: string of %d bytes refused (room for %d).\n", n, cap);
    drain(index, wait, n);
    *len = 0;
    return -1;
  }
  return ReadData(index, wait, buf, n);
}

int ccrtext(int index, char* buf, int cap) {
  int len = 0;
  if (cap <= 0) return -1;
  int rc = ccrstr(index, 1, buf, cap, &len);
  if (rc != 0) {
    buf[0] = '\0';
    return -1;
  }
  if (len < 0) len = 0;
  // A string that fills the buffer gives up its last byte to the NUL: with cap 8 and 8 bytes
  // received, 7 remain, and nothing is lost when the eighth was a NUL.
  if (len >= cap) len = cap - 1;
  buf[len] = '\0';
  return 0;
}

// Tells a refused string from a lost link, which ccrtext does not: 1 means too long but read away,
// so the dialogue can go on, and -1 means that the link failed.
int ccrtext_checked(int index, char* buf, int cap) {
  if (cap <= 0) return -1;
  buf[0] = '\0';
  int n = 0;
  if (ccrint(index, 1, &n) != 0) return -1;
  if (n > cap) {
    fprintf(stderr, "ccrstr: string of %d bytes refused (room for %d).\n", n, cap);
    return drain(index, 1, n) == 0 ? 1 : -1;
  }
  if (n > 0 && ReadData(index, 1, buf, n) != 0) {
    buf[0] = '\0';
    return -1;
  }
  if (n < 0) n = 0;
  if (n >= cap) n = cap - 1;
  buf[n] = '\0';
  return 0;
}

// Reads an array count and checks it against the room the caller has.
static int recv_count(int index, int wait, int cap, int* n, const char* who) {
  int cnt = 0;
  int rc = ccrint(index, wait, &cnt);
  if (rc != 0) return rc;
  *n = cnt;
  // Checked before a byte is stored, since the count comes from the peer and the caller's array
  // holds cap items.
  if (cnt < 0 || cnt > cap) {
    fprintf(stderr, "%s: count %d refused (room for %d).\n", who, cnt, cap);
    if (cnt > 0) drain(index, wait, static_cast<int64_t>(cnt) * 4);
    *n = 0;
    return -1;
  }
  return 0;
}

// 1-D arrays of 4-byte words; `as_float` picks the flag and the conversion.
static int send_words(int index, const void* values, int n, bool as_float) {
  if (index >= 0 && ccsint(index, n) != 0) return -1;
  if (n <= 0) return 0;
  bool native = as_float ? same_float(index) : same_order(index);
  // In a shared format the array goes out as one block; otherwise it is converted in pieces of
  // CCP_BUFVALS through the stack buffer.
  if (native) return SendData(index, values, static_cast<int64_t>(n) * 4);
  unsigned char buf[CCP_BUFVALS * 4];
  for (int done = 0; done < n;) {
    int chunk = n - done < CCP_BUFVALS ? n - done : CCP_BUFVALS;
    for (int k = 0; k < chunk; ++k) {
      if (as_float)
        put_float_be(buf + 4 * k, static_cast<const float*>(values)[done + k]);
      else
        put_int_be(buf + 4 * k, static_cast<uint32_t>(static_cast<const int*>(values)[done + k]));
    }
    if (SendData(index, buf, static_cast<int64_t>(chunk) * 4) != 0) return -1;
    done += chunk;
  }
  return 0;
}

// *n is set before the data arrive, so it describes the array only when the call returns 0; after
// a failed read the values may be partly filled.
static int recv_words(int index, int wait, void* values, int cap, int* n, bool as_float, const char* who) {
  int rc = recv_count(index, wait, cap, n, who);
  if (rc != 0) return rc;
  int cnt = *n;
  if (cnt == 0) return 0;
  bool native = as_float ? same_float(index) : same_order(index);
  if (native) return ReadData(index, wait, values, static_cast<int64_t>(cnt) * 4);
  unsigned char buf[CCP_BUFVALS * 4];
  for (int done = 0; done < cnt;) {
    int chunk = cnt - done < CCP_BUFVALS ? cnt - done : CCP_BUFVALS;
    rc = ReadData(index, wait, buf, static_cast<int64_t>(chunk) * 4);
    if (rc != 0) return rc;
    for (int k = 0; k < chunk; ++k) {
      if (as_float)
        static_cast<float*>(values)[done + k] = get_float_be(buf + 4 * k);
      else
        static_cast<int*>(values)[done + k] = static_cast<int32_t>(get_int_be(buf + 4 * k));
    }
    done += chunk;
  }
  return 0;
}

int ccsinn(int index, const int* values, int n) { return send_words(index, values, n, false); }
int ccrinn(int index, int wait, int* values, int cap, int* n) {
  return recv_words(index, wait, values, cap, n, false, "ccrinn");
}
int ccsfln(int index, const float* values, int n) { return send_words(index, values, n, true); }
int ccrfln(int index, int wait, float* values, int cap, int* n) {
  return recv_words(index, wait, values, cap, n, true, "ccrfln");
}
int ccsnscl(int index, const float* values, int n) { return send_words(index, values, n, true); }
int ccrnscl(int index, int wait, float* values, int cap, int* n) {
  return recv_words(index, wait, values, cap, n, true, "ccrnscl");
}

// Buffered float sender shared by the 2-D and 3-vector calls: values are fed one by one and go
// out in 4096-byte pieces.
namespace {
// Full buffers leave by themselves, but the remainder needs a final flush by the caller: of 1500
// floats, 1024 go out during put and 476 wait for flush.
struct FloatStream {
  int index;
  bool native;
  unsigned char buf[CCP_BUFVALS * 4];
  int used = 0;
  FloatStream(int i) : index(i), native(same_float(i)) {}
  bool put(float v) {
    if (native)
      memcpy(buf + 4 * used, &v, 4);
    else
      put_float_be(buf + 4 * used, v);
    if (++used == CCP_BUFVALS) return flush();
    return true;
  }
  bool flush() {
    if (used == 0) return true;
    int n = used;
    used = 0;
    return SendData(index, buf, static_cast<int64_t>(n) * 4) == 0;
  }
};

// Reads `count` floats in chunks of at most 1024 and hands each to `store(k, value)`.
template <class Store>
int read_floats(int index, int wait, int64_t count, Store store) {
  bool native = same_float(index);
  unsigned char buf[CCP_BUFVALS * 4];
  for (int64_t done = 0; done < count;) {
    int chunk = count - done < CCP_BUFVALS ? static_cast<int>(count - done) : CCP_BUFVALS;
    if (ReadData(index, wait, buf, static_cast<int64_t>(chunk) * 4) != 0) return -1;
    for (int k = 0; k < chunk; ++k) {
      float v;
      if (native)
        memcpy(&v, buf + 4 * k, 4);
      else
        v = get_float_be(buf + 4 * k);
      store(done + k, v);
    }
    done += chunk;
  }
  return 0;
}
}  // namespace

int ccsfl2(int index, float* const* rows, int nrows, int ncols) {
  if (index >= 0 && (ccsint(index, nrows) != 0 || ccsint(index, ncols) != 0)) return -1;
  // Rows already in the peer's float format go out as they stand, one write each.
  if (same_float(index)) {
    for (int i = 0; i < nrows; ++i)
      if (SendData(index, rows[i], static_cast<int64_t>(ncols) * 4) != 0) return -1;
    return 0;
  }
  FloatStream s(index);
  for (int i = 0; i < nrows; ++i)
    for (int j = 0; j < ncols; ++j)
      if (!s.put(rows[i][j])) return -1;
  return s.flush() ? 0 : -1;
}

// The array keeps a stride of 3 whatever ncols is: with 2 columns the third value of each row is
// skipped, and more than 3 columns are cut to 3.
int ccsfl2_s3(int index, const float* flat, int nrows, int ncols) {
  if (ncols > 3) ncols = 3;
  if (index >= 0 && (ccsint(index, nrows) != 0 || ccsint(index, ncols) != 0)) return -1;
  FloatStream s(index);
  for (int i = 0; i < nrows; ++i)
    for (int j = 0; j < ncols; ++j)
      if (!s.put(flat[3 * i + j])) return -1;
  return s.flush() ? 0 : -1;
}

// Shared receiver of the two 2-D forms; `slot(row, col)` gives where a value goes.
template <class Slot>
static int recv_fl2(int index, int wait, int nrows, int ncols, Slot slot) {
  int r = 0, c = 0;
  if (ccrint(index, wait, &r) != 0 || ccrint(index, wait, &c) != 0) perror("ccrfl2");
  // The shape must match exactly, because the caller's storage was laid out for it. A count that
  // could not be read stays 0 and is normally caught here.
  if (r != nrows || c != ncols) {
    fputs("ccrfl2: Expected Rows and/or Columns doesn't match sender.", stderr);
    return -1;
  }
  int64_t total = static_cast<int64_t>(r) * c;
  // One row without columns passes as an empty array; other empty shapes are refused.
  if (r <= 0 || c <= 0) {
    if (r == 1) return 0;
    fputs("ccrfl2: Received incorrect amount of Bytes.\n", stderr);
    return -1;
  }
  // Values arrive row by row: with 3 columns, value 7 belongs to row 2, column 1.
  return read_floats(index, wait, total, [&](int64_t k, float v) { *slot(static_cast<int>(k / c), static_cast<int>(k % c)) = v; });
}

int ccrfl2(int index, int wait, float* const* rows, int nrows, int ncols) {
  return recv_fl2(index, wait, nrows, ncols, [&](int i, int j) { return &rows[i][j]; });
}

int ccrfl2_s3(int index, int wait, float* flat, int nrows, int ncols) {
  if (ncols > 3) {
    fputs("ccrfl2: Expected Rows and/or Columns doesn't match sender.", stderr);
    return -1;
  }
  return recv_fl2(index, wait, nrows, ncols, [&](int i, int j) { return &flat[3 * i + j]; });
}

// The two link kinds differ in layout. A pipe carries n and then the triples as stored; a socket
// carries 3 and n, then all first components, all second and all third. ccrnvec chooses by the
// same test, so a change here needs its counterpart there.
int ccsnvec(int index, const float* triples, int n) {
  SOCKT* r = record(index);
  if (r && is_pipe(r)) {
    if (index >= 0 && ccsint(index, n) != 0) return -1;
    return SendData(index, triples, static_cast<int64_t>(n) * 12);
  }
  if (index >= 0 && (ccsint(index, 3) != 0 || ccsint(index, n) != 0)) return -1;
  FloatStream s(index);
  for (int axis = 0; axis < 3; ++axis)
    for (int i = 0; i < n; ++i)
      if (!s.put(triples[3 * i + axis])) return -1;
  return s.flush() ? 0 : -1;
}

int ccrnvec(int index, int wait, float* triples, int cap, int* n) {
  SOCKT* r = record(index);
  if (r && is_pipe(r)) {
    int rc = recv_count(index, wait, cap, n, "ccrnvec");
    if (rc != 0) return rc;
    if (ReadData(index, wait, triples, static_cast<int64_t>(*n) * 12) != 0) {
      *n = 0;
      return -1;
    }
    return 0;
  }
  int three = 0, cnt = 0;
  // A failed read leaves its zero in place, and the checks below then end the call with -1.
  if (ccrint(index, wait, &three) != 0 || ccrint(index, wait, &cnt) != 0) perror("sccrnvec");
  if (three != 3 || cnt < 0 || cnt > cap) {
    fprintf(stderr, "sccrnvec: array of %d x %d values refused (room for 3 x %d).\n", three, cnt, cap);
    int64_t total = static_cast<int64_t>(three) * cnt;
    if (three > 0 && cnt > 0) drain(index, wait, total * 4);
    *n = 0;
    return -1;
  }
  if (cnt == 0) {
    fputs("sccrnvec: Received incorrect amount of Bytes.\n", stderr);
    *n = 0;
    return -1;
  }
  // Turns the axis by axis stream back into triples: with 4 points, value 6 is point 2, axis 1,
  // and lands in triples[7].
  int rc = read_floats(index, wait, static_cast<int64_t>(3) * cnt,
                       [&](int64_t k, float v) { triples[3 * (k % cnt) + k / cnt] = v; });
  if (rc != 0) {
    fputs("sccrnvec: Received incorrect amount of Bytes.\n", stderr);
    return -1;
  }
  *n = cnt;
  return 0;
}

// ---- requests to the peer ------------------------------------------------------------------

constexpr int PEER_TEXT_LEN = 150;     // host name and directory fields
constexpr int SETCWD_TEXT_LEN = 152;   // 151 characters and the NUL

// Sends a request, NUL included, and waits for a text in reply. If replies are held on this link,
// the request waits with them until the read in ccrstr flushes both. An empty answer counts as
// failure.
static int ask_text(int index, const char* request, char* text, int cap) {
  if (ccsstr(index, request, static_cast<int>(strlen(request)) + 1) != 0) return -1;
  int len = 0;
  // One byte less than cap is offered, so the NUL added below has room even after the longest
  // answer.
  if (ccrstr(index, 1, text, cap - 1, &len) != 0) return -1;
  if (len <= 0) {
    text[0] = '\0';
    return -1;
  }
  text[len] = '\0';
  return text[0] ? 0 : -1;
}

int ccrhst(int index, char* text, int cap) { return ask_text(index, "ccp_get_host", text, cap); }
int ccrcwd(int index, char* text, int cap) { return ask_text(index, "ccp_get_cwd", text, cap); }

int ccshst(int index) {
  char name[PEER_TEXT_LEN + 1];
  if (gethostname(name, PEER_TEXT_LEN) != 0) name[0] = '\0';
  // gethostname need not add a NUL when it cuts a long name, so the spare last byte supplies one.
  name[PEER_TEXT_LEN] = '\0';
  return ccsstr(index, name, static_cast<int>(strlen(name)) + 1);
}

int ccscwd(int index) {
  char dir[PEER_TEXT_LEN + 1];
  // A directory that does not fit is sent as an empty string. Its NUL still makes the length 1,
  // and the asker's ask_text turns it into -1.
  if (!getcwd(dir, PEER_TEXT_LEN)) dir[0] = '\0';
  return ccsstr(index, dir, static_cast<int>(strlen(dir)) + 1);
}

// The request name and the directory travel as two strings, and the peer's verdict must be read
// afterwards or it would be taken for the next reply.
int ccssetcwd(int index, const char* dir) {
  const char* request = "ccp_set_cwd";
  if (ccsstr(index, request, static_cast<int>(strlen(request)) + 1) != 0) return -1;
  if (ccsstr(index, dir, static_cast<int>(strlen(dir)) + 1) != 0) return -1;
  int ok = 0;
  if (ccrint(index, 1, &ok) != 0) return -1;
  return ok != 0 ? 0 : -1;
}

int ccrsetcwd(int index) {
  char dir[SETCWD_TEXT_LEN];
  // A directory too long for the field is a change that failed: the asker still gets its verdict.
  int rc = ccrtext_checked(index, dir, SETCWD_TEXT_LEN);
  // After a link failure no verdict is sent; a refused or unusable directory is answered with 0.
  if (rc < 0) return -1;
  int ok = rc == 0 && chdir(dir) == 0 ? 1 : 0;
  ccsint(index, ok);
  return 0;
}

int32_t ccsbyt() { return Sockt_bytes_sent; }
int32_t ccrbyt() { return Sockt_bytes_recv; }

void ccsettimeout(int seconds) {
  // Values below -1 are ignored and leave the earlier setting in force.
  if (seconds >= -1) Sockt_timeout = seconds;
}

void cctimeout() {}
