/*
 * Plays the client side of the commands that link servers and run queries across a link. Either
 * two servers are joined, or this process listens and takes the peer's place itself. The functions
 * follow a fixed exchange of sends and receives; a step out of order would leave both ends waiting
 * or shift later replies.
 */
#include "support/peerlink.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "server/ccp.h"

namespace corvexa_test {

namespace {
constexpr int LISTEN_TRIES = 20;   // free ports tried for this process's listening end
}  // namespace

std::vector<int> connect_reply(ServerSession& s, int port, const std::string& host) {
  s.command("compq server connect");
  s.send_int(port);
  s.send_string(host);
  int status = s.recv_int();
  int position = s.recv_int();
  return {status, position};
}

std::vector<int> link_pair(ServerSession& a, ServerSession& b) {
  int port = free_port();
  a.command("compq server listen");
  a.send_int(port);
  // The pair -2, -2 tells a failed listen apart from a reply of the connecting server.
  if (a.recv_int() != 1) return {-2, -2};
  return connect_reply(b, port);
}

int become_peer_of(ServerSession& s, std::vector<int>* reply, int wait_seconds) {
  int listen_idx = -1;
  int port = -1;
  // Another process may take a port between finding it and listening on it, so each attempt asks
  // for a new one.
  for (int attempt = 0; attempt < LISTEN_TRIES && listen_idx < 0; ++attempt) {
    port = free_port();
    if (ccstrt(0, "", port, &listen_idx, CCP_KIND_TCP, nullptr, nullptr) != 0) listen_idx = -1;
  }
  if (listen_idx < 0) return -1;
  // The command is sent without reading its reply, so that this process can accept the connection
  // before it waits on s.
  s.command("compq server connect");
  s.send_int(port);
  s.send_string("127.0.0.1");
  int live = -1;
  if (ccacpt(listen_idx, 1, &live) != 0) return -1;
  // A server that stops answering fails the receive instead of hanging the test.
  struct timeval limit = {wait_seconds, 0};
  // The limit is set on the accepted connection alone, not on the client session with s.
  setsockopt(ccpgfd(live), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int status = s.recv_int();
  int position = s.recv_int();
  *reply = {status, position};
  return live;
}

std::vector<int> comp_query_start(ServerSession& s, const std::vector<int>& parts, int other, int type,
                                  const std::vector<float>& times, int link, const std::string& name, int target) {
  s.command("compute comp query");
  s.send_int(static_cast<int>(parts.size()));
  // The first reply answers the part count and is read before the list itself is sent.
  std::vector<int> r{s.recv_int()};
  s.send_ints(parts);
  s.send_int(other);
  s.send_int(type);
  s.send_int(static_cast<int>(times.size()));
  // Without times the exchange ends here, with one reply in the result.
  if (times.empty()) return r;
  r.push_back(s.recv_int());
  s.send_floats(times);
  s.send_int(link);
  // The name is sent only when the flag before it is 1.
  s.send_int(name.empty() ? 0 : 1);
  if (!name.empty()) s.send_string(name);
  s.send_int(target);
  return r;
}

std::vector<int> comp_query(ServerSession& s, const std::vector<int>& parts, int other, int type,
                            const std::vector<float>& times, int link, const std::string& name, int target) {
  std::vector<int> r = comp_query_start(s, parts, other, type, times, link, name, target);
  // With times this third reply completes the command; without them waiting for it would block.
  if (!times.empty()) r.push_back(s.recv_int());
  return r;
}

}  // namespace corvexa_test
