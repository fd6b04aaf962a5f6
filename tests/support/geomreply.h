// Client side of "read geom" and "refresh pbuild" for the own formats: the part-building rows,
// the label map and the flags the server sends.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace corvexa_test {

struct Row {
  int label;
  std::string desc;
  int kind;
  std::vector<int> counts;
  int iblank;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r);

// Everything "read geom" sends after its first int 0 for a dataset of format 0 or 10.
struct GeomReply {
  int summary_status = -1;
  int capped = -1;
  int largest = -1;
  int unstructured = -1;
  int structured = -1;
  std::vector<int> map;
  std::vector<Row> rows;
  int match = -1;
  int geom_change = -1, node_labels = -1, element_labels = -1, status = -1;
  bool operator==(const GeomReply&) const = default;
};

Row recv_row(ServerSession& s);
// The counts, the map and the rows of a part list.
void recv_list(ServerSession& s, GeomReply* g);
GeomReply recv_geom_reply(ServerSession& s, bool case_format);

}  // namespace corvexa_test
