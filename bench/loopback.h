// Shared by the download benchmarks: a part in a fresh slot, and a loopback TCP link whose
// server end is a connection record that becomes the client link while a thread drains the
// client end; the benchmark writes each request on the client end.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <thread>
#include <vector>

#include "model/part.h"
#include "server/ccp.h"
#include "server/ccp_internal.h"
#include "server/server.h"

constexpr int PIECE_BYTES = 1 << 20;  // one write of the plain-send baselines

struct Loopback {
  static constexpr int DRAIN_BYTES = 1 << 20;
  int record = -1;
  int client_fd = -1;
  std::thread drain;
  explicit Loopback(const char* name) {
    ccp_ignore_sigpipe();
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(ls, 1);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    client_fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(client_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int server_fd = accept(ls, nullptr, nullptr);
    close(ls);
    int one = 1;
    setsockopt(server_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ccp_add_tcp_record(name, server_fd, false, &record);
    Sockt_tbl[record].same_order = 1;  // both ends on this machine
    Sockt_tbl[record].same_float = 1;
    Isockt = record;
    drain = std::thread([this] {
      std::vector<char> buf(DRAIN_BYTES);
      while (read(client_fd, buf.data(), buf.size()) > 0) {
      }
    });
  }
  ~Loopback() {
    shutdown(client_fd, SHUT_RDWR);
    drain.join();
    close(client_fd);
  }
  // Values in one write each call: a run of small writes would wait on delayed acknowledgements.
  template <class T>
  void write_words(std::initializer_list<T> v) {
    std::vector<T> words(v);
    (void)!write(client_fd, words.data(), words.size() * sizeof(T));
  }
  void write_ints(std::initializer_list<int32_t> v) { write_words(v); }
  void write_floats(std::initializer_list<float> v) { write_words(v); }
};

// A part in a fresh slot with `nnode` nodes (coordinates zero); its slot, -1 on failure.
inline int new_part(int client, int nnode) {
  int slot = Numparts;
  if (parts_alloc(slot) != 1) return -1;
  ++Numparts;
  Part_cross[client] = slot;
  PART* p = Parts[slot];
  p->gui_part_num = client;
  p->nnode = nnode;
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) != 1) return -1;
  return slot;
}

// A block of c^3 unit hexa8 elements as an unstructured part, node (i, j, k) at (i, j, k); its slot.
inline int hexa_block_part(int client, int c) {
  const int n = c + 1;
  int s = new_part(client, n * n * n);
  if (s < 0) return -1;
  PART* p = Parts[s];
  auto node = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        p->coords[0][node(i, j, k)] = static_cast<float>(i);
        p->coords[1][node(i, j, k)] = static_cast<float>(j);
        p->coords[2][node(i, j, k)] = static_cast<float>(k);
      }
  int ne = c * c * c;
  if (inpart_alloc(s, ELECON, Hex08, ne, 8, 0) != 1) return -1;
  p->ne[Hex08] = ne;
  int e = 0;
  for (int k = 0; k < c; ++k)
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < c; ++i) {
        int32_t* r = p->ele_con[Hex08][e++];
        const int v[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                          node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                          node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        for (int m = 0; m < 8; ++m) r[m] = v[m];
      }
  return s;
}
