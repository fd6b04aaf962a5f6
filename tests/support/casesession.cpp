/*
 * Plays the client's part in reading a case dataset and having parts built from it. The protocol
 * is a plain sequence of values, so each function must send and receive in exactly the server's
 * order, and replies of no interest are still read. One left unread would be taken for the answer
 * to the next command.
 */
#include "support/casesession.h"

#include "support/fixturefiles.h"

namespace corvexa_test {

bool open_case_dataset(ServerSession& s, const std::string& dir, const GeomModel& m, const WriteOptions& o) {
  write_file(dir + "/model.geo", write_geometry(m, o));
  // The name model.geo must agree in three places: the file written, the case text and the "read
  // geom" request.
  write_file(dir + "/data.case", write_case(CaseLayout{.geometry = "model.geo", .match = ""}));
  return read_case_files(s, dir, "data.case", "model.geo");
}

bool read_case_files(ServerSession& s, const std::string& dir, const std::string& case_name,
                     const std::string& geometry) {
  s.command("set data type");
  s.send_int(10);
  s.command("set file path");
  s.send_string(dir);
  s.command("read casefile");
  s.send_string(case_name);
  // On -1 the two strings are not awaited.
  if (s.recv_int() == -1) return false;
  s.recv_string();
  s.recv_string();
  s.command("read geom");
  s.send_string(geometry);
  s.send_int(0);
  if (s.recv_int() != 0) return false;
  // The summary of the parts in the file: status, cap flag, counts, map and one row per part.
  if (s.recv_int() == 0) {
    // A cap flag of 1 is followed by one more int.
    if (s.recv_int() == 1) s.recv_int();
    // Declarators are evaluated from left to right, so the unstructured count is read first.
    int unstructured = s.recv_int(), structured = s.recv_int();
    if (unstructured + structured > 0) {
      s.recv_int();
      s.recv_ints();
      for (int i = 0; i < unstructured + structured; ++i) {
        s.recv_int();
        s.recv_string();
        s.recv_int();
        s.recv_ints();
        s.recv_int();
      }
    }
  }
  for (int k = 0; k < 5; ++k) s.recv_int();  // match flag, geometry change, labels, status
  return s.ok();
}

namespace {

BuiltParts build_reply(ServerSession& s) {
  BuiltParts b;
  int added = s.recv_int();
  // With nothing added the two lists are not read, and the status is the next value.
  if (added > 0) {
    b.clients = s.recv_ints();
    b.labels = s.recv_ints();
  }
  b.status = s.recv_int();
  s.command("stop corvexa parts");
  return b;
}

}  // namespace

BuiltParts create_parts(ServerSession& s, const std::vector<int>& labels) {
  s.command("create corvexa parts");
  s.send_int(static_cast<int>(labels.size()));
  s.send_int(0);
  s.send_ints(labels);
  return build_reply(s);
}

BuiltParts create_block_parts(ServerSession& s, const std::vector<BlockRange>& blocks) {
  s.command("create corvexa parts");
  s.send_int(static_cast<int>(blocks.size()));
  s.send_int(1);
  std::vector<int> labels;
  // The labels of the whole request go out as one list before the first range, which is why the
  // blocks are walked twice.
  for (const BlockRange& b : blocks) labels.push_back(b.label);
  s.send_ints(labels);
  for (const BlockRange& b : blocks) {
    s.send_ints(b.range);
    s.send_int(b.iblank_sel);
  }
  return build_reply(s);
}

}  // namespace corvexa_test
