// Test client: plays the graphical client against the real server process. It listens (TCP) or
// makes the FIFOs (pipes), starts corvexa.server as a child, runs the probe and the handshake with
// the server's own link layer, then sends commands and reads replies. Every receive has a deadline:
// when it passes, the server is killed, the receive fails and the test fails instead of hanging.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvexa_test {

struct ServerOptions {
  bool pipes = false;                   // named pipes instead of TCP
  std::vector<std::string> args;        // extra command-line arguments
  std::vector<std::pair<std::string, std::string>> env;  // set in the server's environment
  std::vector<std::string> unset_env;   // removed from the server's environment
  std::string workdir;                  // the server's working directory (default: the test's)
  int verdict = 1;                      // the client's answer to the security check
  bool handshake = true;                // run the handshake in start()
  double deadline_seconds = 30.0;       // per receive
  // Largest allocation the server may make, 0 without a bound: under the address sanitizer a
  // larger one ends the server (max_allocation_size_mb), otherwise the server's address space is
  // bounded by it so that such an allocation fails.
  int allocation_limit_mb = 0;
  long file_size_limit = 0;             // the server's largest file in bytes (RLIMIT_FSIZE), 0 none;
                                        // writes past it fail as on a full disk (SIGXFSZ ignored)
};

class ServerSession {
 public:
  explicit ServerSession(ServerOptions options = {});
  ~ServerSession();  // kills the server when it still runs
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Starts the server and connects; with options.handshake also runs the handshake up to and
  // including the processor count. False (with a test failure) when any step fails.
  bool start();
  // The handshake alone, for tests that start with handshake = false.
  bool handshake();

  int link() const { return link_; }        // the client side's connection index
  int processor_count() const { return processors_; }
  int security_flag() const { return security_flag_; }
  int security_number() const { return security_number_; }
  int pid() const { return pid_; }
  bool ok() const { return ok_; }           // false after any failed exchange

  // A command string, sent with its terminator.
  void command(const std::string& cmd);
  void send_int(int v);
  void send_float(float v);
  void send_string(const std::string& s);   // with its terminator
  void send_ints(const std::vector<int>& v);
  void send_floats(const std::vector<float>& v);

  int recv_int();
  float recv_float();
  std::string recv_string();                // text up to the received length, NUL dropped
  std::vector<int> recv_ints();
  std::vector<float> recv_floats();
  std::vector<float> recv_vectors();        // 3-vectors, interleaved x y z
  // A raw read of n bytes from the link (no decoding).
  std::vector<unsigned char> recv_bytes(int n);

  // Closes the client side of the link.
  void close_link();
  // Waits for the server to end: its exit status, 128 + signal when killed, -1 on time-out
  // (then the server is killed).
  int wait_exit(double seconds = 30.0);
  // True when nothing more arrives from the server within `seconds` (link still open).
  bool quiet_for(double seconds);

  std::string stderr_text() const;   // everything the server wrote on standard error so far
  std::string stdout_text() const;

 private:
  bool arm();
  void disarm();
  template <class T>
  std::vector<T> recv_array(const char* what);
  ServerOptions options_;
  int link_ = -1;
  int pid_ = -1;
  int processors_ = -1;
  int security_flag_ = -1;
  int security_number_ = -1;
  bool ok_ = true;
  bool exited_ = false;
  int exit_status_ = -1;
  std::string dir_;      // temporary directory of this session (FIFOs, captured output)
  std::string err_path_;
  std::string out_path_;
  struct Watchdog;
  Watchdog* watchdog_ = nullptr;
};

// Runs the server with the given arguments and waits for it to end (for command-line checks).
struct RunResult {
  int status = -1;   // exit status, 128 + signal, -1 on time-out
  std::string out;
  std::string err;
};
RunResult run_server(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}, double seconds = 30.0);

// A fresh temporary directory, removed with its contents at the end of the test program.
std::string make_temp_dir(const std::string& tag);
// Writes a file (binary); creates missing parent directories.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// A loopback TCP port that was free a moment ago, or -1.
int free_port();

}  // namespace corvexa_test
