// Connection calls: the connection table, the wire encoding of values and the TCP and named-pipe
// transports. Both ends of a link (server, client, peer server) speak through these calls.
#pragma once

#include <cstdint>

constexpr int CCP_BUFVALS = 1024;          // values per conversion chunk (4096-byte buffer)
constexpr int CCP_KIND_TCP = 0;
constexpr int CCP_KIND_PIPE = 1;

// One connection record: eight 32-bit ints.
struct SOCKT {
  int32_t kind;         // 0 TCP socket, 1 named-pipe pair
  int32_t sock;         // TCP: connected (or listening) socket
  int32_t send_fd;      // pipe: FIFO this side writes
  int32_t recv_fd;      // pipe: FIFO this side reads
  int32_t creator_pid;  // pipe creator: started server's pid; opener: -1
  int32_t same_order;   // 1 when the peer's int byte order is ours
  int32_t same_float;   // 1 when the peer's float bits are ours
  int32_t probe_fd;     // TCP: socket the probe ran on
};

extern SOCKT* Sockt_tbl;          // grown by ccstrt, records never removed
extern int Sockt_cnt;
extern int32_t Sockt_bytes_sent;  // every byte of SendData, wraps
extern int32_t Sockt_bytes_recv;  // every byte of ReadData, wraps
extern int Sockt_timeout;         // seconds an accept waits; -1 without limit, 0 no wait

// Opening and closing.
int ccstrt(int mode, const char* host, int port, int* index, int kind, const char* path1, const char* path2);
int ccacpt(int index, int wait, int* out);
int ccend(int index);
int ccpgfd(int index);

// Byte loops: 0 done, 1 nothing there (wait 0), -1 broken link.
int ReadData(int index, int wait, void* buf, int64_t n);
int SendData(int index, const void* buf, int64_t n);
// The pieces in one gathered write, the bytes SendData of each in turn would send: 0, or -1.
int SendPieces(int index, const void* const* bufs, const int64_t* lens, int count);

// Replies held back: from ccp_hold_replies until ccp_send_held(), what SendData gives the link goes
// out in as few writes as the bytes allow (the same bytes in the same order). Held bytes also go
// before any ReadData, probe or close, so a peer never waits on what this side still holds.
void ccp_hold_replies(int index);
// Writes what is held and stops holding: 0, or -1 when the write failed.
int ccp_send_held();
// Writes what is held and goes on holding: 0, or -1 when the write failed.
int ccflush();

// Probe of byte order and float format on a fresh TCP link.
void ccprobe(int index);

// Portable float word used between peers of different float formats.
uint32_t float_to_portable(float x);
float portable_to_float(uint32_t w);

// Values. Receivers take the capacity of their buffer (values, or bytes for strings): an announced
// count above it is refused, the surplus is drained so the link stays in step, and -1 is returned.
int ccsint(int index, int value);
int ccrint(int index, int wait, int* value);
int ccsflt(int index, float value);
int ccrflt(int index, int wait, float* value);
int ccsstr(int index, const char* text, int len);
int ccrstr(int index, int wait, char* buf, int cap, int* len);
int ccsinn(int index, const int* values, int n);
int ccrinn(int index, int wait, int* values, int cap, int* n);
int ccsfln(int index, const float* values, int n);
int ccrfln(int index, int wait, float* values, int cap, int* n);
int ccsnscl(int index, const float* values, int n);
int ccrnscl(int index, int wait, float* values, int cap, int* n);
int ccsfl2(int index, float* const* rows, int nrows, int ncols);
int ccrfl2(int index, int wait, float* const* rows, int nrows, int ncols);
int ccsfl2_s3(int index, const float* flat, int nrows, int ncols);
int ccrfl2_s3(int index, int wait, float* flat, int nrows, int ncols);
int ccsnvec(int index, const float* triples, int n);
int ccrnvec(int index, int wait, float* triples, int cap, int* n);

// Receives a string sent with its NUL into buf (capacity cap) and terminates it at the received
// length; the usual way handlers read a text argument.
int ccrtext(int index, char* buf, int cap);
// As ccrtext, but a text too long for buf is told apart from a failed link: it is drained and
// gives 1 (buf empty), so the handler can still answer its client. -1 only when the link failed.
int ccrtext_checked(int index, char* buf, int cap);

// Requests to the peer and their answerers.
int ccrhst(int index, char* text, int cap);
int ccshst(int index);
int ccrcwd(int index, char* text, int cap);
int ccscwd(int index);
int ccssetcwd(int index, const char* dir);
int ccrsetcwd(int index);

int32_t ccsbyt();
int32_t ccrbyt();
void ccsettimeout(int seconds);
void cctimeout();

// Named-pipe helpers.
int npopen(const char* path, int mode, int once);
int npchopen(int* send_fd, int* recv_fd, int send_mode, int recv_mode, const char* send_path, const char* recv_path);
int npfork(const char* cmdline, int flags);
int npprocdir();
