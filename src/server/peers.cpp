#include "server/peers.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/select.h>

#include "query/compq.h"
#include "server/ccp.h"
#include "server/flags.h"
#include "server/server.h"


namespace {

constexpr int PEER_COMMAND_DRAIN_MAX = 4096;  // longer command strings mean the peer is not ours
constexpr char COMPQ_COMMAND[] = "get compq points";
constexpr int COMPQ_COMMAND_LEN = 16;

// Position 0 holds -1 until the first link is made.
int Csockt_table[MAX_PEER_LINKS] = {-1};

// Starts watching a new link in the command loop; false when its descriptor cannot be watched.
bool watch_link(int link) {
  int fd = ccpgfd(link);
  if (fd < 0 || fd >= FD_SETSIZE) return false;
  FD_SET(fd, &Active_socketfd_set);
  if (Max_active_socket <= fd) Max_active_socket = fd + 1;
  return true;
}

// A link whose peer has gone stays readable for good: close it, stop watching it and mark its
// position so that the loop no longer serves it.
void retire_link(int link) {
  int fd = ccpgfd(link);
  if (fd >= 0 && fd < FD_SETSIZE) FD_CLR(fd, &Active_socketfd_set);
  ccend(link);
  for (int i = 0; i < Csockt_cnt; ++i)
    if (Csockt[i] == link) Csockt[i] = -1;
}

void ensure_compq_buffers() {
  if (CompQ_allocated == 0) alloc_compq_buffers();
}

void sleep_seconds(int seconds) {
  struct timespec left = {seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Reads one command string into cmd (PEER_COMMAND_LEN bytes). 0 with the text terminated; 1 when
// the text was too long for the buffer (it was drained, cmd holds its start); -1 when the link
// failed or the peer announced a length no command can have.
int read_peer_command(int link, char* cmd) {
  int len = 0;
  if (ccrint(link, 1, &len) != 0) return -1;
  if (len < 0 || len > PEER_COMMAND_DRAIN_MAX) {
    fprintf(stderr, "servertoserver_cmd: command of %d bytes refused.\n", len);
    return -1;
  }
  int keep = len < PEER_COMMAND_LEN - 1 ? len : PEER_COMMAND_LEN - 1;
  if (ReadData(link, 1, cmd, keep) != 0) return -1;
  cmd[keep] = '\0';
  char junk[PEER_COMMAND_DRAIN_MAX];
  if (len > keep && ReadData(link, 1, junk, len - keep) != 0) return -1;
  return len > keep ? 1 : 0;
}

}  // namespace

int* Csockt = Csockt_table;
int Csockt_cnt = 0;

int peer_link(int position) {
  if (position < 0 || position >= Csockt_cnt) return -1;
  return Csockt[position];
}

int servertoserver_cmd(int index) {
  char cmd[PEER_COMMAND_LEN];
  int rc = read_peer_command(index, cmd);
  if (rc < 0) {
    retire_link(index);
    return -1;
  }
  fprintf(stderr, "[servertoserver_cmd:  %s]\n", cmd);
  if (rc == 0 && strncmp(cmd, COMPQ_COMMAND, COMPQ_COMMAND_LEN) == 0) {
    if (find_point_value(index) < 0) {
      retire_link(index);
      return -1;
    }
  } else {
    fputs("Unrecognized server-to-server command\n", stderr);
  }
  return 1;
}

int compq_server_listen_comm() {
  int port = 0;
  if (ccrint(Isockt, 1, &port) != 0) return -1;
  int link = -1;
  // A full table cannot take the link: refused like a port that cannot be listened on.
  if (Csockt_cnt >= MAX_PEER_LINKS || ccstrt(0, "", port, &link, CCP_KIND_TCP, "", "") != 0) {
    ccsint(Isockt, -1);
    return -1;
  }
  ccsint(Isockt, 1);
  int live = -1;
  if (ccacpt(link, 1, &live) != 0 || !watch_link(live)) {
    if (live >= 0) ccend(live);
    fputs("Server to server connection unsuccessful\n", stderr);
    return -1;
  }
  Csockt[Csockt_cnt] = live;
  ensure_compq_buffers();
  ++Csockt_cnt;
  return 1;
}

int compq_server_connect_comm() {
  int port = 0;
  if (ccrint(Isockt, 1, &port) != 0) return -1;
  char host[PEER_HOST_LEN];
  int hlen = 0;
  bool have_host = ccrstr(Isockt, 1, host, PEER_HOST_LEN - 1, &hlen) == 0;
  host[have_host && hlen > 0 ? hlen : 0] = '\0';

  int status = -1;
  if (have_host && Csockt_cnt < MAX_PEER_LINKS) {
    int link = -1;
    bool linked = ccstrt(1, host, port, &link, CCP_KIND_TCP, "", "") == 0;
    if (!linked) {
      sleep_seconds(PEER_CONNECT_RETRY_SECONDS);
      linked = ccstrt(1, host, port, &link, CCP_KIND_TCP, "", "") == 0;
    }
    if (linked && !watch_link(link)) {
      ccend(link);
      linked = false;
    }
    if (linked) {
      Csockt[Csockt_cnt] = link;
      ++Csockt_cnt;
      status = 1;
    }
  }
  ccsint(Isockt, status);
  ccsint(Isockt, Csockt_cnt - 1);
  ensure_compq_buffers();
  return status;
}
