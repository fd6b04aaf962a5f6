// Peer-server links: the table of open server-to-server connections, the client commands that
// make them and the dispatcher of what a linked server sends.
#pragma once

constexpr int MAX_PEER_LINKS = 500;       // positions of Csockt
constexpr int PEER_COMMAND_LEN = 80;      // peer command buffer: at most 79 characters
constexpr int PEER_HOST_LEN = 256;        // host of "compq server connect": at most 255 characters
constexpr int PEER_CONNECT_RETRY_SECONDS = 2;
constexpr int COMPQ_MAX_POINTS = 10000;   // points of one "get compq points" batch
constexpr int COMPQ_VALUE_ROWS = 6;       // value rows of a batch reply

// Connection indices of the peer links, in the order the links were made, MAX_PEER_LINKS
// positions; positions below Csockt_cnt are in use. A position holding -1 is a retired link (its
// peer went away): the command loop skips it. Written by the link commands and the dispatcher.
extern int* Csockt;
extern int Csockt_cnt;

// Connection index of the peer at `position` (as "compq server connect" told the client), or -1
// when the position is out of range or its link has been retired.
int peer_link(int position);

// Serves one command from the peer link `index`; 1 after a command, -1 when the link failed (the
// link is then closed, unwatched and retired from Csockt).
int servertoserver_cmd(int index);

// Handlers of "compq server listen" and "compq server connect".
int compq_server_listen_comm();
int compq_server_connect_comm();
