/*
 * Plays the client's side of the server's command protocol for reader tests. The constructor
 * starts the server and sends the data type and path, after which each method sends one command
 * and handles its exchange over the same connection. Sends and receives must keep their order,
 * because a value left unread would be taken for the start of the next reply. The session ends
 * through finish() or, failing that, the destructor.
 */
#include "readerkit.h"

#include <cmath>
#include <cstdio>

#include "stepcase.h"

namespace corvexa_test {

ReaderSession::ReaderSession(int format, const std::string& dir) : ReaderSession(format, dir, {}) {}

ReaderSession::ReaderSession(int format, const std::string& dir,
                             const std::vector<std::pair<std::string, std::string>>& env) {
  ServerOptions o;
  o.workdir = dir;
  for (const auto& [name, value] : env) o.env.push_back({name, value});
  s_ = std::make_unique<ServerSession>(o);
  // A failed start leaves an object that has sent no commands, so callers check ok() before using
  // it.
  if (!s_->start()) return;
  s_->command("set data type");
  s_->send_int(format);
  s_->command("set file path");
  s_->send_string(dir);
}

ReaderSession::~ReaderSession() {
  // Skipped after finish(), so "Exit" isn't sent twice, and on a session that is no longer ok.
  if (s_ && s_->ok() && !finished_) {
    s_->command("Exit");
    s_->wait_exit();
  }
}

ReaderGeomReply ReaderSession::read_geom(const std::string& name, const std::function<void(ServerSession&)>& extra) {
  ReaderGeomReply g;
  s().command("read geom");
  s().send_string(name);
  s().send_int(0);
  g.accepted = s().recv_int();
  // Runs whatever `accepted` holds, and must consume exactly its own exchange, or the four ints
  // below are read from the wrong place.
  if (extra) extra(s());
  g.geom_change = s().recv_int();
  g.node_labels = s().recv_int();
  g.element_labels = s().recv_int();
  g.status = s().recv_int();
  return g;
}

std::pair<int, int> ReaderSession::read_result(const std::string& name) {
  s().command("read result");
  s().send_int(1);
  s().send_string(name);
  const int change = s().recv_int();
  return {change, s().recv_int()};
}

TimeSteps ReaderSession::time_steps() {
  TimeSteps t;
  s().command("get time steps");
  // Any other answer ends the exchange here and returns steps as -1.
  if (s().recv_int() != 1) return t;
  const int count = s().recv_int();
  s().recv_int();  // the model geometry's set
  s().send_int(1);
  s().recv_string();
  t.steps = s().recv_int();
  t.times = s().recv_floats();
  s().recv_ints();  // step definitions and the current time
  s().recv_float();
  if (s().recv_int() != -1) {  // measured geometry
    s().send_int(0);
  }
  // The remaining entries are of no interest but are still answered and drained, so that the next
  // command finds the stream at its own reply.
  for (int i = 0; i < count && s().ok(); ++i) {
    s().recv_int();
    s().send_int(0);
    for (int side = 0; side < 2; ++side)
      if (s().recv_int()) {
        s().recv_ints();
        s().recv_float();
      }
  }
  return t;
}

CaseVariables ReaderSession::variables() {
  CaseVariables v;
  s().command("get case variables");
  // Six lists arrive in a fixed order; the last three have no destination, so their names are read
  // and dropped.
  std::vector<std::string>* lists[6] = {&v.scalars, &v.vectors, &v.constants, nullptr, nullptr, nullptr};
  for (int l = 0; l < 6 && s().ok(); ++l) {
    const int n = s().recv_int();
    for (int i = 0; i < n && s().ok(); ++i) {
      std::string name = s().recv_string();
      // Entries of the third list, the constants, carry no int after the name.
      if (l != 2) s().recv_int();
      if (lists[l]) lists[l]->push_back(name);
    }
  }
  return v;
}

int ReaderSession::add_variable(int slot, bool vector) {
  s().command(vector ? "add vector" : "add scalar");
  s().send_int(slot);
  return s().recv_int();
}

PartValues ReaderSession::load_results(int client, int mode) {
  PartValues r;
  s().command("load results");
  s().send_int(client);
  r.found = s().recv_int();
  if (r.found != 1) return r;
  s().send_int(mode);
  // Kind 0 is the scalars and kind 1 the vectors, each preceded by its own count.
  for (int kind = 0; kind < 2 && s().ok(); ++kind) {
    const int n = s().recv_int();
    for (int i = 0; i < n && s().ok(); ++i) {
      const int slot = s().recv_int();
      s().recv_int();
      const int cpx = s().recv_int();
      std::vector<float> re = kind ? s().recv_vectors() : s().recv_floats();
      // A nonzero cpx means a second array follows; it is discarded, but must be read to reach the
      // next slot number.
      if (cpx) kind ? s().recv_vectors() : s().recv_floats();
      (kind ? r.vectors : r.scalars).emplace_back(slot, re);
    }
  }
  return r;
}

int ReaderSession::active_time(float t) { return set_active_time(s(), t); }

// Neither this nor active_part reads a reply.
void ReaderSession::update_result() { s().command("update result"); }

void ReaderSession::active_part(int client, int on) {
  s().command("active part");
  s().send_int(client);
  s().send_int(on);
}

std::string ReaderSession::finish() {
  s().command("Exit");
  // Waiting first lets the returned text include what the server prints while shutting down.
  s().wait_exit();
  finished_ = true;
  return s().stdout_text();
}

}  // namespace corvexa_test
