// Shared kit of the foreign-format reader tests: a scripted client session ("set data type",
// "set file path", "read geom" with a reader's extra exchange, "read result", "get time steps",
// variables and value downloads) and a builder of fixed-column text lines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixedline.h"
#include "harness.h"

namespace corvexa_test {

// What "read geom" answers after its first int.
struct ReaderGeomReply {
  int accepted = -1, geom_change = -1, node_labels = -1, element_labels = -1, status = -1;
};

struct TimeSteps {
  int steps = -1;
  std::vector<float> times;
};

// Names of the variables "get case variables" lists, by class.
struct CaseVariables {
  std::vector<std::string> scalars, vectors, constants;
};

// Per-node values of one part as "load results" sends them (entry 0 carries nothing).
struct PartValues {
  int found = 0;
  std::vector<std::pair<int, std::vector<float>>> scalars;  // slot, values
  std::vector<std::pair<int, std::vector<float>>> vectors;  // slot, x y z interleaved
};

class ReaderSession {
 public:
  // Starts a server in dir and sends "set data type" format and "set file path" dir.
  ReaderSession(int format, const std::string& dir);
  // The same with extra environment settings of the server.
  ReaderSession(int format, const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env);
  ~ReaderSession();
  bool ok() const { return s_ && s_->ok(); }
  ServerSession& s() { return *s_; }
  // "read geom" of the name; extra runs the reader's own exchange after the name is sent.
  ReaderGeomReply read_geom(const std::string& name, const std::function<void(ServerSession&)>& extra = nullptr);
  // "read result": Geom_change and the status.
  std::pair<int, int> read_result(const std::string& name);
  TimeSteps time_steps();
  CaseVariables variables();
  int add_variable(int slot, bool vector);   // "add scalar" / "add vector" of a slot: the reply
  PartValues load_results(int client, int mode = 0);  // mode 3 draws the part full: every node
  int active_time(float t);                   // "active time": the time-set count of the reply
  void update_result();
  void active_part(int client, int on);
  // Ends the session; the server's standard output.
  std::string finish();
 private:
  std::unique_ptr<ServerSession> s_;
  bool finished_ = false;
};

}  // namespace corvexa_test
