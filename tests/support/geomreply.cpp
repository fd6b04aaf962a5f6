/*
 * Decodes the geometry reply in the order the fields arrive, because the stream is read strictly
 * in sequence. Parts of the reply depend on values read earlier, so each condition here decides
 * whether the next read still lines up.
 */
#include "geomreply.h"

#include <gtest/gtest.h>

namespace corvexa_test {

std::ostream& operator<<(std::ostream& os, const Row& r) {
  os << "{" << r.label << ", \"" << r.desc << "\", " << r.kind << ", {";
  for (size_t i = 0; i < r.counts.size(); ++i) os << (i ? "," : "") << r.counts[i];
  return os << "}, " << r.iblank << "}";
}

Row recv_row(ServerSession& s) {
  Row r;
  r.label = s.recv_int();
  r.desc = s.recv_string();
  r.kind = s.recv_int();
  r.counts = s.recv_ints();
  r.iblank = s.recv_int();
  return r;
}

void recv_list(ServerSession& s, GeomReply* g) {
  g->unstructured = s.recv_int();
  g->structured = s.recv_int();
  int total = g->unstructured + g->structured;
  // With no parts the reply goes straight on to the flags, so neither map nor rows may be read.
  if (total == 0) return;
  int n = s.recv_int();
  g->map = s.recv_ints();
  EXPECT_EQ(n, static_cast<int>(g->map.size())) << "map count is sent twice";
  for (int i = 0; i < total && s.ok(); ++i) g->rows.push_back(recv_row(s));
}

GeomReply recv_geom_reply(ServerSession& s, bool case_format) {
  GeomReply g;
  g.summary_status = s.recv_int();
  if (g.summary_status == 0) {
    g.capped = s.recv_int();
    // The largest value follows only when capped is 1; otherwise it keeps its -1.
    if (g.capped == 1) g.largest = s.recv_int();
    recv_list(s, &g);
  }
  if (case_format) g.match = s.recv_int();
  g.geom_change = s.recv_int();
  g.node_labels = s.recv_int();
  g.element_labels = s.recv_int();
  g.status = s.recv_int();
  return g;
}

}  // namespace corvexa_test
