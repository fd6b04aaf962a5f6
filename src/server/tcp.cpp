// TCP variants of opening, accepting and closing a connection.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/ccp_internal.h"
#include "server/errors.h"

constexpr int LOWEST_PORT = 1024;   // ports up to 1023 are refused
constexpr int LISTEN_BACKLOG = 5;

// The one socket address all TCP operations share.
static struct sockaddr_in Saddr;

// Run once a connection is up, so no peer address from one call is left in Saddr for the next.
static void clear_saddr() { memset(&Saddr, 0, sizeof Saddr); }

// A failure is only reported: the connection still works without the option, so callers go on.
static void set_nodelay(int fd) {
  fputs("Invoking TCP_NODELAY\n", stderr);
  int one = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) perror("setsockopt(TCP_NODELAY)");
}

// Host by name (IPv4), else as a dotted address.
static bool resolve_host(const char* host) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  // A null or empty host skips the lookup and, unless inet_aton accepts it, ends in false. The
  // AF_INET hint is what makes the cast to sockaddr_in below valid. Only the first address found
  // is used.
  if (host && *host && getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    Saddr.sin_family = AF_INET;
    Saddr.sin_addr = a->sin_addr;
    freeaddrinfo(res);
    return true;
  }
  if (res) freeaddrinfo(res);
  struct in_addr addr;
  if (host && inet_aton(host, &addr)) {
    // The family is not set on this path; tcp_ccstrt has set it before the call.
    Saddr.sin_addr = addr;
    return true;
  }
  return false;
}

int tcp_ccstrt(int mode, const char* host, int port, int* index) {
  // 1023 is refused and 1024 is the first port accepted.
  if (port <= LOWEST_PORT - 1) {
    fputs("ccstrt: Port number out of range.\n", stderr);
    return -1;
  }
  Saddr.sin_port = htons(static_cast<uint16_t>(port));
  // Mode 1 connects to a host as a client; any other mode opens a listener on all local interfaces
  // and ignores host.
  if (mode == 1) {
    Saddr.sin_family = AF_INET;
    if (!resolve_host(host)) {
      fprintf(stderr, "ccstrt: Host %s unknown.\n", host ? host : "");
      return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      perror("ccstrt");
      return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&Saddr), sizeof Saddr) != 0) {
      perror("ccstrt");
      close(fd);
      return -1;
    }
    set_nodelay(fd);
    if (ccp_add_tcp_record("ccstrt", fd, true, index) != 0) return -1;
    ccprobe(*index);
    clear_saddr();
    return 0;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    perror("ccstrt");
    return -1;
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) perror("setsockopt");
  Saddr.sin_family = AF_INET;
  Saddr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&Saddr), sizeof Saddr) != 0 || listen(fd, LISTEN_BACKLOG) != 0) {
    perror("ccstrt");
    close(fd);
    return -1;
  }
  // On Linux an accepted socket inherits this option from its listener, and tcp_ccacpt does not
  // set it again.
  set_nodelay(fd);
  return ccp_add_tcp_record("ccstrt", fd, false, index);
}

int tcp_ccacpt(int index, int wait, int* out) {
  SOCKT* r = &Sockt_tbl[index];
  int lfd = r->sock;
  // Either a zero wait or a zero Sockt_timeout means a single look for a caller. Otherwise select
  // waits up to Sockt_timeout seconds, or without limit when it is negative.
  bool nowait = wait == 0 || Sockt_timeout == 0;
  if (!nowait) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(lfd, &set);
    struct timeval tv;
    tv.tv_sec = Sockt_timeout;
    tv.tv_usec = 0;
    int n = select(lfd + 1, &set, nullptr, nullptr, Sockt_timeout < 0 ? nullptr : &tv);
    if (n <= 0) {
      // select leaves errno alone on a timeout, so it is set here for perror to name the cause.
      if (n == 0) errno = ETIMEDOUT;
      perror("ccacpt");
      ccend(index);
      *out = -1;
      return -1;
    }
  }
  int flags = 0;
  if (nowait) {
    flags = fcntl(lfd, F_GETFL, 0);
    fcntl(lfd, F_SETFL, flags | O_NONBLOCK);
  }
  socklen_t alen = sizeof Saddr;
  int afd = accept(lfd, reinterpret_cast<sockaddr*>(&Saddr), &alen);
  // Saved at once, because the alarm, signal and fcntl calls below may overwrite errno before it
  // is tested.
  int err = errno;
  *out = index;
  alarm(0);
  signal(SIGALRM, SIG_IGN);
  // Restored before the result is looked at, so a listener that stays open for another try is back
  // in its former mode.
  if (nowait) fcntl(lfd, F_SETFL, flags);
  if (afd < 0) {
    *out = -1;
    // Nobody is calling yet: 1 with *out at -1, and the listener stays open, unlike the failures
    // below, which end the connection.
    if (nowait && (err == EAGAIN || err == EWOULDBLOCK)) return 1;
    errno = err;
    perror("ccacpt");
    ccend(index);
    return -1;
  }
  // A slot serves one peer: the accepted socket takes the listener's place in the same table
  // entry, so the index stays valid.
  close(lfd);
  // The accepted socket blocks whatever the listener's mode was.
  int aflags = fcntl(afd, F_GETFL, 0);
  if (aflags & O_NONBLOCK) fcntl(afd, F_SETFL, aflags & ~O_NONBLOCK);
  r = &Sockt_tbl[index];
  r->sock = afd;
  r->probe_fd = afd;
  ccprobe(index);
  clear_saddr();
  return 0;
}

int tcp_ccend(int index) {
  SOCKT* r = &Sockt_tbl[index];
  if (r->sock >= 0) close(r->sock);
  // Marks the entry closed, so a second call cannot close a descriptor number the system has since
  // given to something else.
  r->sock = -1;
  return 0;
}
