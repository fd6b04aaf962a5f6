// Link records inside the test process, so a command handler (or the link layer itself) can be
// run directly against bytes the test wrote and its replies read back: LinkPair joins two TCP
// records over a socket pair and the test end speaks through the link layer too; PipeRecord is
// one pipe record whose far end the test drives with raw native-order words.
#pragma once

#include <string>
#include <vector>

namespace corvexa_test {

class LinkPair {
 public:
  LinkPair();   // makes both records and points Isockt at the server side
  ~LinkPair();  // closes both descriptors (records are never removed from the table)
  LinkPair(const LinkPair&) = delete;
  LinkPair& operator=(const LinkPair&) = delete;

  bool ok() const { return server_ >= 0 && client_ >= 0; }
  int client() const { return client_; }

  // What the client sends before the handler runs.
  void send_int(int v);
  void send_float(float v);
  void send_ints(const std::vector<int>& v);
  void send_floats(const std::vector<float>& v);
  void send_string(const std::string& s);  // with its terminator

  // The handler's replies.
  int recv_int();
  float recv_float();
  std::string recv_string();
  std::vector<int> recv_ints();
  std::vector<float> recv_floats();
  // True when no reply bytes are left unread.
  bool drained();

 private:
  int server_ = -1;
  int client_ = -1;
  int fds_[2] = {-1, -1};
};

// A pipe record over two anonymous pipes. The test writes what the record receives on to_record()
// and reads what it sent on from_record().
class PipeRecord {
 public:
  PipeRecord();   // makes the record; Isockt is left as it is
  ~PipeRecord();  // closes the descriptors (records are never removed from the table)
  PipeRecord(const PipeRecord&) = delete;
  PipeRecord& operator=(const PipeRecord&) = delete;

  bool ok() const { return index_ >= 0; }
  int index() const { return index_; }
  int to_record() const { return to_record_[1]; }
  int from_record() const { return from_record_[0]; }

  // Native-order words and texts (count with the NUL, then the bytes) for the record to receive.
  void send_int(int v);
  void send_float(float v);
  void send_text(const std::string& s);
  // Every int the record has sent so far, without waiting.
  std::vector<int> replies();
  // Closes the test's reading end, so the record's next send finds the link dead.
  void close_from_record();

 private:
  int index_ = -1;
  int to_record_[2] = {-1, -1};
  int from_record_[2] = {-1, -1};
};

}  // namespace corvexa_test
