/*
 * Drives the N3S reader in two ways: in process, by parsing files into its global state, and over
 * a server session, by playing the client side of its commands. The client functions must send and
 * receive in exactly the order of the exchange, since one value left unread would be taken for the
 * next reply.
 */
#include "support/n3sload.h"

#include <cstdio>

#include "readers/n3sread.h"

namespace corvexa_test {

bool n3s_load_files(const std::string& results, const std::string& mesh) {
  FILE* r = fopen(results.c_str(), "rb");
  if (!r) return false;
  // The reader keeps its state in globals, so values from an earlier load are cleared before the
  // header is parsed.
  N3sver = 0, N3s_eol_len = 1, N3s_p1_data = 0, Comments_within = 0;
  for (int v = 1; v <= N3S_KINDS; ++v) N3s_var_pos[v] = 0;
  int dim = 0;
  const bool header = n3s_read_header(r, &dim);
  fclose(r);
  if (!header) return false;
  N3s_mesh_file = fopen(mesh.c_str(), "rb");
  if (!N3s_mesh_file) return false;
  // The mesh comes second because its parser needs the dimension found in the results header.
  const int parsed = n3s_parse_mesh(dim);
  fclose(N3s_mesh_file);
  N3s_mesh_file = nullptr;
  return parsed == 0;
}

int n3s_read_geom(ReaderSession& rs, const std::string& mesh, const std::string& results) {
  int status = -1;
  rs.read_geom(mesh, [&](ServerSession& s) {
    s.send_string(results);
    // A nonzero first status skips the second receive and leaves status at -1.
    if (s.recv_int() != 0 || s.recv_int() != 0) return;
    status = s.recv_int();
    if (status) return;
    const int kperio = s.recv_int();
    // The number of floats depends on kperio: three for 1, one for 2, none otherwise.
    for (int k = 0; k < (kperio == 1 ? 3 : kperio == 2 ? 1 : 0); ++k) s.recv_float();
    s.recv_int(), s.recv_ints();
    const int kinds = s.recv_int();
    s.recv_ints(), s.recv_ints();
    for (int k = 0; k < kinds; ++k) s.recv_ints();
    for (int k = 0; k < 20; ++k) s.recv_string();
  });
  return status;
}

int n3s_create_part(ServerSession& s, int client, int select, const std::vector<int>& codes, int announced) {
  s.command("create n3s part");
  s.send_int(client);
  s.send_int(select);
  s.send_int(announced >= 0 ? announced : static_cast<int>(codes.size()));
  // With no codes but a positive announced count an empty array is still sent; with neither,
  // nothing follows the count.
  if (!codes.empty() || announced > 0) s.send_ints(codes);
  return s.recv_int();
}

int n3s_stop_parts(ServerSession& s) {
  s.command("stop n3s parts");
  return s.recv_int();
}

N3sMesh n3s_tria6_element() {
  N3sMesh m;
  m.type = "tri6";
  for (int i = 1; i <= 6; ++i) {
    N3sNode n;
    n.x = static_cast<float>(i);
    // Odd nodes 1, 3 and 5 are the corners, the even ones lie between them.
    n.vertex = i % 2 == 1;
    m.nodes.push_back(n);
  }
  m.elements.push_back({0, {1, 2, 3, 4, 5, 6}});
  return m;
}

}  // namespace corvexa_test
