// Plays fuzz bytes as the client's side of the link to one command handler: a socket pair whose
// far end one thread feeds with the bytes (then closes for writing) and another drains, so the
// handler neither starves nor blocks on its replies.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "server/ccp.h"
#include "server/ccp_internal.h"
#include "server/server.h"

// Bytes from `skip` on are the client's; `native` picks the native int and float order.
template <class Handler>
void fuzz_run_handler(const uint8_t* data, size_t size, size_t skip, bool native, Handler&& handler) {
  ccp_ignore_sigpipe();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  int record = -1;
  if (ccp_add_tcp_record("fuzz", fds[0], false, &record) != 0) {
    close(fds[1]);
    return;
  }
  Sockt_tbl[record].same_order = native;
  Sockt_tbl[record].same_float = native;
  Isockt = record;
  std::thread drain([fd = fds[1]] {
    char buf[1 << 16];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  std::thread feed([fd = fds[1], data, size, skip] {
    size_t off = skip < size ? skip : size;
    while (off < size) {
      ssize_t n = write(fd, data + off, size - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
  });
  handler();
  feed.join();
  shutdown(fds[0], SHUT_RDWR);
  drain.join();
  close(fds[0]);
  close(fds[1]);
  Sockt_tbl[record].sock = -1;
}
