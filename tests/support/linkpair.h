// Two connected link records inside the test process (a socket pair), so a command handler can
// be run directly against arguments the test wrote and its replies read back.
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

}  // namespace corvexa_test
