/*
 * Drives one server process per session from the test side. start() forks and executes the server,
 * connects over TCP or a FIFO pair, and can go on into handshake(); the send and receive methods
 * then work on link_. Each receive sits between arm() and disarm(), which share a mutex-guarded
 * deadline with a watchdog thread that can kill the server. A failed exchange clears ok_, which
 * later successes never set again. run_server() has no link or watchdog: it polls the child until
 * it ends and collects its output.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "server/ccp.h"

namespace corvexa_test {

namespace fs = std::filesystem;

// Kills the server when a receive has waited past its deadline, so that the blocked read sees
// the link close. A FIFO open can block even then; after a grace period the test program ends.
struct ServerSession::Watchdog {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool armed = false;
  bool idle = false;  // waiting without a deadline: an arm must wake it
  std::chrono::steady_clock::time_point deadline;
  int pid = -1;
  bool fired = false;
  // Declared last because members are initialised in declaration order: the mutex, condition
  // variable and flags must exist before run() starts on the new thread.
  std::thread thread;

  Watchdog() : thread([this] { run(); }) {}
  ~Watchdog() {
    {
      // stop changes under the mutex, so run() either sees it before it waits or is already
      // waiting and gets the notify.
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    cv.notify_all();
    thread.join();
  }
  void run() {
    std::unique_lock<std::mutex> lock(m);
    while (!stop) {
      if (!armed) {
        idle = true;
        cv.wait(lock);
        idle = false;
        continue;
      }
      // The deadline is read again after the wait, because arm() may have moved it without waking
      // this thread. If an early wait for second 30 ends while the deadline is now second 45, the
      // loop simply waits again.
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout && armed && !stop &&
          std::chrono::steady_clock::now() >= deadline) {
        fired = true;
        // The check on pid matters: kill() with -1 would signal every process the user may signal.
        if (pid > 0) kill(pid, SIGKILL);
        fprintf(stderr, "harness: receive deadline passed, server killed\n");
        // disarm() notifies once fired is set, so a receive that returns after the kill ends this
        // wait early and the test program goes on.
        if (cv.wait_for(lock, std::chrono::seconds(5)) == std::cv_status::timeout && armed && !stop) {
          fprintf(stderr, "harness: link still blocked after the kill, giving up\n");
          _exit(1);
        }
      }
    }
  }
};

static std::vector<std::string>& temp_dirs() {
  // Never destroyed: the clean-up below runs at exit and still needs the list.
  static auto* dirs = new std::vector<std::string>;
  return *dirs;
}

namespace {
struct TempCleanup {
  ~TempCleanup() {
    // Errors land in ec and are ignored, so one directory that can't be removed neither throws
    // from a destructor nor keeps the others.
    std::error_code ec;
    for (auto& d : temp_dirs()) fs::remove_all(d, ec);
  }
} temp_cleanup;
}  // namespace

std::string make_temp_dir(const std::string& tag) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvexa-" + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* d = mkdtemp(buf.data());
  if (!d) {
    ADD_FAILURE() << "mkdtemp failed for " << tmpl;
    // The fallback is not added to temp_dirs(), so the clean-up at exit never deletes /tmp itself.
    return "/tmp";
  }
  temp_dirs().push_back(d);
  return d;
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  // A file that can't be opened reads as an empty string, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() then reports. The socket is
  // closed again before returning, so another process may take the port; start() therefore
  // retries.
  a.sin_port = 0;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

#if defined(__SANITIZE_ADDRESS__)
#define CORVEXA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVEXA_TEST_ASAN 1
#endif
#endif

// In the forked child before exec: the bound of ServerOptions::allocation_limit_mb.
static void limit_allocations(int mb) {
#ifdef CORVEXA_TEST_ASAN
  const char* old = getenv("ASAN_OPTIONS");
  std::string opts = old && *old ? std::string(old) + ":" : std::string();
  // Appended to what is already set: "detect_leaks=0" with mb = 64 becomes
  // "detect_leaks=0:max_allocation_size_mb=64". The sanitizer reads this when the new program
  // starts, hence the environment.
  opts += "max_allocation_size_mb=" + std::to_string(mb);
  setenv("ASAN_OPTIONS", opts.c_str(), 1);
#else
  // The address space also holds the program, its stacks and what it has already allocated.
  constexpr rlim_t kBaseMb = 512;
  rlimit r{};
  // The shift turns megabytes into bytes: mb = 64 gives 576 << 20 = 603979776. The cast comes
  // first so that the sum and shift are not done in int. The limit stays in force across execv.
  r.rlim_cur = r.rlim_max = (static_cast<rlim_t>(mb) + kBaseMb) << 20;
  setrlimit(RLIMIT_AS, &r);
#endif
}

ServerSession::ServerSession(ServerOptions options) : options_(std::move(options)) {
  // Writing to a server that has died then returns an error instead of ending the test program.
  // The setting is process-wide, and the server inherits it through fork and execv.
  signal(SIGPIPE, SIG_IGN);
  watchdog_ = new Watchdog();
}

ServerSession::~ServerSession() {
  // A child already reaped by wait_exit() must not be signalled, since its pid may belong to
  // another process by now.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  if (link_ >= 0) ccend(link_);
  delete watchdog_;
}

bool ServerSession::arm() {
  std::lock_guard<std::mutex> lock(watchdog_->m);
  watchdog_->armed = true;
  // Copied on each arm because pid_ is only known after the fork.
  watchdog_->pid = pid_;
  watchdog_->deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(options_.deadline_seconds * 1000));
  // a watchdog waiting on an earlier deadline finds the later one when it wakes: only an idle one
  // is woken, so that a receive costs no thread switch
  if (watchdog_->idle || watchdog_->fired) watchdog_->cv.notify_all();
  return true;
}

// Normally wakes nobody: the watchdog sleeps on until the old deadline, finds armed false and goes
// idle.
void ServerSession::disarm() {
  std::lock_guard<std::mutex> lock(watchdog_->m);
  watchdog_->armed = false;
  if (watchdog_->fired) watchdog_->cv.notify_all();  // it waits out the kill's grace period
}

bool ServerSession::start() {
  dir_ = make_temp_dir("session");
  err_path_ = dir_ + "/server.stderr";
  out_path_ = dir_ + "/server.stdout";
  std::string fifo_send, fifo_recv;  // as the server names them: it sends on the first
  int listen_idx = -1;
  int port = -1;
  if (!options_.pipes) {
    // A port can be taken between free_port() and the listen, so up to 20 ports are tried.
    // Listening starts before the fork, so the server finds the port open when it connects.
    for (int attempt = 0; attempt < 20 && listen_idx < 0; ++attempt) {
      port = free_port();
      if (port > 1023 && ccstrt(0, "", port, &listen_idx, CCP_KIND_TCP, nullptr, nullptr) != 0) listen_idx = -1;
    }
    if (listen_idx < 0) {
      ADD_FAILURE() << "harness: no port to listen on";
      ok_ = false;
      return false;
    }
  }
  std::vector<std::string> argv{CORVEXA_SERVER_PATH};
  if (!options_.pipes) {
    argv.insert(argv.end(), {"-c", "127.0.0.1", "-ports", std::to_string(port)});
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (options_.pipes) {
      // The FIFO names contain the child's own pid, so they can only be built after the fork; the
      // parent derives the same pair from pid_. For pid 12345 they end in 12345 and 2345, for pid
      // 4321 in 4321 and -5679.
      std::string p = std::to_string(getpid());
      argv.insert(argv.end(), {"-pipe", dir_ + "/Corv_npipe" + p, dir_ + "/Corv_npipe" + std::to_string(getpid() - 10000)});
    }
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
    // Removal comes first, so a name listed in both unset_env and env ends up set.
    for (auto& k : options_.unset_env) unsetenv(k.c_str());
    for (auto& kv : options_.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // Must follow the environment changes, so that an ASAN_OPTIONS given in options_.env is
    // extended rather than replacing the limit.
    if (options_.allocation_limit_mb > 0) limit_allocations(options_.allocation_limit_mb);
    if (!options_.workdir.empty() && chdir(options_.workdir.c_str()) != 0) _exit(126);
    if (options_.file_size_limit > 0) {
      // An ignored signal stays ignored across execv, so this reaches the server. The limit also
      // covers the captured stdout and stderr files.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options_.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
    }
    FILE* in = freopen("/dev/null", "r", stdin);
    FILE* out = freopen(out_path_.c_str(), "w", stdout);
    FILE* err = freopen(err_path_.c_str(), "w", stderr);
    (void)in;
    (void)out;
    (void)err;
    // cargv points into the strings of argv, which must stay unchanged until execv; the null
    // pointer ends the list.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    // _exit, not exit: the child has its own copy of temp_dirs(), and running static destructors
    // here would delete directories the parent still uses. wait_exit() reports 127 when the exec
    // failed.
    _exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "harness: fork failed";
    ok_ = false;
    return false;
  }
  // Covers the whole connection phase, so a server that never connects is killed too.
  arm();
  if (options_.pipes) {
    fifo_send = dir_ + "/Corv_npipe" + std::to_string(pid_);
    fifo_recv = dir_ + "/Corv_npipe" + std::to_string(pid_ - 10000);
    if (ccstrt(0, nullptr, pid_, &link_, CCP_KIND_PIPE, fifo_send.c_str(), fifo_recv.c_str()) != 0) {
      disarm();
      ADD_FAILURE() << "harness: pipe pair not opened";
      ok_ = false;
      return false;
    }
    int out = -1;
    if (ccacpt(link_, 1, &out) != 0) {
      disarm();
      ADD_FAILURE() << "harness: no establish string";
      ok_ = false;
      return false;
    }
  } else {
    // Sockt_timeout is a global of the link layer, so it is put back before rc is looked at, on
    // success and failure alike. The cast drops fractions: 2.5 seconds become 2.
    int saved = Sockt_timeout;
    Sockt_timeout = static_cast<int>(options_.deadline_seconds);
    int out = -1;
    int rc = ccacpt(listen_idx, 1, &out);
    Sockt_timeout = saved;
    if (rc != 0) {
      disarm();
      ADD_FAILURE() << "harness: server did not connect";
      ok_ = false;
      return false;
    }
    link_ = out;
  }
  disarm();
  if (options_.handshake) return handshake();
  return true;
}

// The order of sends and receives is the protocol and can't be rearranged. A wrong version is
// recorded in ok_ but the exchange continues, and the security number is read only when the flag
// is 1.
bool ServerSession::handshake() {
  std::string version = recv_string();
  if (version != "7.1.0") {
    ADD_FAILURE() << "harness: version string was '" << version << "'";
    ok_ = false;
  }
  send_int(0);
  send_int(0);
  security_flag_ = recv_int();
  if (security_flag_ == 1) security_number_ = recv_int();
  send_int(options_.verdict);
  // After a refusal no processor count is read, so processors_ keeps its value.
  if (options_.verdict == 0) return ok_;
  processors_ = recv_int();
  return ok_;
}

void ServerSession::command(const std::string& cmd) { send_string(cmd); }

// The send methods run without the watchdog and report a failure only through ok(), without a test
// failure of their own.
void ServerSession::send_int(int v) {
  if (ccsint(link_, v) != 0) ok_ = false;
}
void ServerSession::send_float(float v) {
  if (ccsflt(link_, v) != 0) ok_ = false;
}
void ServerSession::send_string(const std::string& s) {
  // The length includes the terminator: "Exit" is sent with length 5.
  if (ccsstr(link_, s.c_str(), static_cast<int>(s.size()) + 1) != 0) ok_ = false;
}
void ServerSession::send_ints(const std::vector<int>& v) {
  if (ccsinn(link_, v.data(), static_cast<int>(v.size())) != 0) ok_ = false;
}
void ServerSession::send_floats(const std::vector<float>& v) {
  if (ccsfln(link_, v.data(), static_cast<int>(v.size())) != 0) ok_ = false;
}

int ServerSession::recv_int() {
  int v = 0;
  arm();
  int rc = ccrint(link_, 1, &v);
  disarm();
  if (rc != 0) {
    ok_ = false;
    ADD_FAILURE() << "harness: int not received";
  }
  return v;
}

float ServerSession::recv_float() {
  float v = 0;
  arm();
  int rc = ccrflt(link_, 1, &v);
  disarm();
  if (rc != 0) {
    ok_ = false;
    ADD_FAILURE() << "harness: float not received";
  }
  return v;
}

std::vector<unsigned char> ServerSession::recv_bytes(int n) {
  std::vector<unsigned char> b(static_cast<size_t>(n > 0 ? n : 0));
  arm();
  int rc = ReadData(link_, 1, b.data(), n);
  disarm();
  if (rc != 0) {
    ok_ = false;
    ADD_FAILURE() << "harness: " << n << " bytes not received";
  }
  return b;
}

std::string ServerSession::recv_string() {
  int n = 0;
  arm();
  // Length and text share one deadline. A length of 6 followed by "7.1.0" and its NUL is read as 6
  // bytes and cut at index 5. Length 0 is a valid empty string, a negative one a failure.
  bool good = ccrint(link_, 1, &n) == 0;
  std::string s;
  if (good && n > 0) {
    s.resize(static_cast<size_t>(n));
    good = ReadData(link_, 1, s.data(), n) == 0;
  }
  disarm();
  if (!good || n < 0) {
    ok_ = false;
    ADD_FAILURE() << "harness: string not received";
    return "";
  }
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

// An array of 4-byte values, its count first; same machine, so the values come in native form.
template <class T>
std::vector<T> ServerSession::recv_array(const char* what) {
  static_assert(sizeof(T) == 4, "link arrays carry 4-byte values");
  int n = 0;
  arm();
  bool good = ccrint(link_, 1, &n) == 0 && n >= 0;
  std::vector<T> v;
  if (good && n > 0) {
    v.resize(static_cast<size_t>(n));
    // The byte count is computed in 64 bits, because n * 4 overflows an int from n = 536870912 on.
    good = ReadData(link_, 1, v.data(), static_cast<int64_t>(n) * 4) == 0;
  }
  disarm();
  if (!good) {
    ok_ = false;
    ADD_FAILURE() << "harness: " << what << " array not received";
  }
  return v;
}

std::vector<int> ServerSession::recv_ints() { return recv_array<int>("int"); }
std::vector<float> ServerSession::recv_floats() { return recv_array<float>("float"); }

std::vector<float> ServerSession::recv_vectors() {
  const int cap = 1 << 22;
  // The buffer is sized for the largest reply before the count is known: 4194304 vectors, or
  // 12582912 floats. It is cut to n * 3 afterwards, so two vectors leave 6 floats.
  std::vector<float> v(static_cast<size_t>(cap) * 3);
  int n = 0;
  arm();
  int rc = ccrnvec(link_, 1, v.data(), cap, &n);
  disarm();
  if (rc != 0) {
    ok_ = false;
    ADD_FAILURE() << "harness: vector array not received";
    return {};
  }
  v.resize(static_cast<size_t>(n) * 3);
  return v;
}

void ServerSession::close_link() {
  if (link_ >= 0) ccend(link_);
  // Keeps the destructor from ending the link a second time.
  link_ = -1;
}

int ServerSession::wait_exit(double seconds) {
  // A child can be reaped only once, so the first result is kept and returned by later calls.
  if (exited_) return exit_status_;
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      exited_ = true;
      exit_status_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exited_ = true;
  // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
  exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return exit_status_;
}

bool ServerSession::quiet_for(double seconds) {
  int fd = ccpgfd(link_);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval tv;
  tv.tv_sec = static_cast<time_t>(seconds);
  // The fraction becomes microseconds: 1.25 seconds is 1 s and 250000 us.
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  // Only a time-out returns 0. A closed connection also makes the descriptor readable, so it
  // counts as not quiet.
  return select(fd + 1, &set, nullptr, nullptr, &tv) == 0;
}

std::string ServerSession::stderr_text() const { return err_path_.empty() ? "" : read_file(err_path_); }
std::string ServerSession::stdout_text() const { return out_path_.empty() ? "" : read_file(out_path_); }

RunResult run_server(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                     double seconds) {
  RunResult res;
  std::string dir = make_temp_dir("run");
  std::string errp = dir + "/stderr", outp = dir + "/stdout";
  pid_t pid = fork();
  if (pid == 0) {
    for (auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    FILE* in = freopen("/dev/null", "r", stdin);
    FILE* out = freopen(outp.c_str(), "w", stdout);
    FILE* err = freopen(errp.c_str(), "w", stderr);
    (void)in;
    (void)out;
    (void)err;
    std::vector<std::string> argv{CORVEXA_SERVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  int st = 0;
  for (;;) {
    if (waitpid(pid, &st, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      // Output written before the kill is still returned, which helps to see where the server
      // hung.
      res.status = -1;
      res.err = read_file(errp);
      res.out = read_file(outp);
      return res;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  res.err = read_file(errp);
  res.out = read_file(outp);
  return res;
}

}  // namespace corvexa_test
