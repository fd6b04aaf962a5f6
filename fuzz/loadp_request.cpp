// Feeds arbitrary bytes to "loadp_many" as the client's request (native ints and floats) over a
// socket pair whose far end a thread drains; the parts are a hexa8 block, a mixed surface and an
// iblanked block. Whatever the request, the handler must end without a fault.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "model/part.h"
#include "model/structured.h"
#include "results/geomdl.h"
#include "server/ccp.h"
#include "server/ccp_internal.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

int new_part(int client, int nnode) {
  int slot = Numparts;
  if (parts_alloc(slot) != 1) return -1;
  ++Numparts;
  Part_cross[client] = slot;
  Parts[slot]->gui_part_num = client;
  Parts[slot]->nnode = nnode;
  inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1);
  for (int n = 1; n <= nnode; ++n)
    for (int c = 0; c < 3; ++c) Parts[slot]->coords[c][n] = static_cast<float>((n * (c + 3)) % 7);
  return slot;
}

void rows(int slot, int type, int ne, int nnode) {
  inpart_alloc(slot, ELECON, type, ne, Conmany[type], 1);
  Parts[slot]->ne[type] = ne;
  for (int e = 0; e < ne; ++e)
    for (int j = 0; j < Conmany[type]; ++j) Parts[slot]->ele_con[type][e][j] = 1 + (e * 3 + j) % nnode;
}

void make_parts() {
  static bool made = false;
  if (made) return;
  made = true;
  int a = new_part(1, 27);
  rows(a, Hex08, 8, 27);
  rows(a, Tet10, 2, 27);
  rows(a, Pen15, 1, 27);
  int b = new_part(2, 12);
  Parts[b]->twod = 1;
  rows(b, Tri06, 2, 12);
  rows(b, Qua08, 1, 12);
  rows(b, Bar03, 2, 12);
  rows(b, Point, 3, 12);
  rows(b, Nsided, 2, 12);
  Parts[b]->ele_con[Nsided][1][0] = 40;  // more nodes than the row holds
  int c = new_part(3, 0);
  Parts[c]->structure = 2;
  Parts[c]->iblank_sel = 1;
  setup_ijk(c, 0, 3, 1, 0, 2, 1, 0, 2, 1, 1);
  inpart_alloc(c, PCOORD, 0, 3, Parts[c]->nnode + 1, 1);
  inpart_alloc(c, IBLANKING, 0, Parts[c]->nnode + 1, 0, 1);
  for (int n = 1; n <= Parts[c]->nnode; ++n) Parts[c]->iblank[n].value = n % 5 == 1 ? 0 : 1;
  Parts[c]->d2_dirs[0] = Parts[c]->d2_dirs[1] = -1;
  set_structured_cell_counts(c);
  set_struct_cell_words(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_parts();
  ccp_ignore_sigpipe();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int record = -1;
  if (ccp_add_tcp_record("fuzz", fds[0], false, &record) != 0) {
    close(fds[1]);
    return 0;
  }
  Sockt_tbl[record].same_order = size > 0 && (data[0] & 1);
  Sockt_tbl[record].same_float = Sockt_tbl[record].same_order;
  Better_Border = size > 0 && (data[0] & 2);
  Parts[0]->twod = size > 0 && (data[0] & 4) ? 1 : 0;
  Parts[0]->nbord_nodes = 0;  // border built anew each run
  Isockt = record;
  std::thread drain([fd = fds[1]] {
    char buf[1 << 16];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  std::thread feed([fd = fds[1], data, size] {
    size_t off = size > 0 ? 1 : 0;
    while (off < size) {
      ssize_t n = write(fd, data + off, size - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
  });
  part_load_many();
  feed.join();
  shutdown(fds[0], SHUT_RDWR);
  drain.join();
  close(fds[0]);
  close(fds[1]);
  Sockt_tbl[record].sock = -1;
  return 0;
}
