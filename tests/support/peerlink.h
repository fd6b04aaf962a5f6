// Peer-server links for the tests: two real servers linked through their clients, or this
// process standing in as the peer of one server over the link layer.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace corvexa_test {

// "compq server connect" of s to host and port: the status and the position it replies.
std::vector<int> connect_reply(ServerSession& s, int port, const std::string& host = "127.0.0.1");

// Has server a listen on a free port and server b connect to it; b's reply.
std::vector<int> link_pair(ServerSession& a, ServerSession& b);

// This process as a peer of server s: listens, has s connect, accepts and runs the probe. The
// connection index on this side (receives fail after `wait_seconds` without data), with s's
// reply in *reply; -1 when a step fails.
int become_peer_of(ServerSession& s, std::vector<int>* reply, int wait_seconds = 20);

// "compute comp query" of the client parts up to the target (has_name 1 when name is not empty):
// the replies so far. With no time values the command ends after the first reply; otherwise the
// last reply follows the sampling (read it with comp_query_end).
std::vector<int> comp_query_start(ServerSession& s, const std::vector<int>& parts, int other, int type,
                                  const std::vector<float>& times, int link, const std::string& name,
                                  int target = -1);
// The whole command: every reply.
std::vector<int> comp_query(ServerSession& s, const std::vector<int>& parts, int other, int type,
                            const std::vector<float>& times, int link, const std::string& name, int target = -1);

}  // namespace corvexa_test
