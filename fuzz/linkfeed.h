// Runs a command handler against fuzz bytes: the bytes are the client's request on a socket
// pair whose far end one thread feeds and another drains, so the handler meets whatever a
// client could send, including a link that ends early.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "server/ccp.h"
#include "server/ccp_internal.h"
#include "server/server.h"

inline void run_on_fed_link(const uint8_t* data, size_t size, bool native, int (*handler)()) {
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
  std::thread feed([fd = fds[1], data, size] {
    size_t off = 0;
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
