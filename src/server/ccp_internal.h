// Shared between the encoding layer and its two transports.
#pragma once

#include <string>
#include <vector>

#include "server/ccp.h"

// Adds one zero-filled record at Sockt_cnt; null (with the report) when the table cannot grow.
SOCKT* ccp_grow_table(const char* func);
// Add a record and give its index in *index: a TCP record on socket fd (also probed for the
// peer's encodings when `probed`), or a pipe record on its two descriptors (creator_pid -1 when
// this end did not start the peer). 0, or -1 with the descriptors closed when the table cannot
// grow.
int ccp_add_tcp_record(const char* func, int fd, bool probed, int* index);
int ccp_add_pipe_record(const char* func, int send_fd, int recv_fd, int creator_pid, int* index);

int tcp_ccstrt(int mode, const char* host, int port, int* index);
int tcp_ccacpt(int index, int wait, int* out);
int tcp_ccend(int index);
int pipe_ccstrt(int mode, int pid, int* index, const char* path1, const char* path2);
int pipe_ccacpt(int index, int wait, int* out);
int pipe_ccend(int index);

// Stops SIGPIPE from ending the process: a write on a dead link must fail with -1 instead.
void ccp_ignore_sigpipe();

// Splits a command line the way npfork does: the program ends at the first "-" (or the blank run
// before it), the rest is cut at every blank. False when the arguments do not fit.
bool npfork_split(const char* cmdline, std::vector<std::string>* args);
