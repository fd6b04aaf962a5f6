// Plays fuzz bytes as the client's side of the link to one command handler or reader: a socket
// pair whose far end one thread feeds with the bytes (then closes for writing) and another
// drains, so the handler neither starves nor blocks on its replies. One link record serves the
// whole run.
//
// Every link read and send calls alarm(0), which cancels libFuzzer's unit timer, so a watchdog
// thread fires the time-out instead: past -timeout seconds it sends the fuzzing thread SIGALRM,
// which libFuzzer's own handler reports as a time-out (with its timeout- file), and aborts when
// that handler is not there to end the run.
//
// With CORVEXA_FUZZ_HOLD_LINK set in the environment the client end stays open after the bytes,
// so a handler that wants more waits on the link: the by-hand check that the time-out fires.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "server/ccp.h"
#include "server/ccp_internal.h"
#include "server/server.h"

namespace fuzz_link {

constexpr int DEFAULT_TIMEOUT_S = 1200;  // libFuzzer's -timeout when none is given
constexpr int ABORT_GRACE_S = 3;         // after the SIGALRM, before the watchdog aborts itself

// The -timeout libFuzzer runs with, from the process's command line; 0 turns time-outs off.
inline int unit_timeout_s() {
  int timeout = DEFAULT_TIMEOUT_S;
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return timeout;
  std::string arg;
  for (int c = std::fgetc(f);; c = std::fgetc(f)) {
    if (c != EOF && c != '\0') {
      arg.push_back(static_cast<char>(c));
      continue;
    }
    if (arg.rfind("-timeout=", 0) == 0) timeout = std::atoi(arg.c_str() + 9);
    arg.clear();
    if (c == EOF) break;
  }
  std::fclose(f);
  return timeout;
}

class Watchdog {
 public:
  static Watchdog& get() {
    static Watchdog* w = new Watchdog();  // never destroyed: its thread runs to the process's end
    return *w;
  }
  void arm() {
    if (timeout_s_ <= 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    fuzzing_thread_ = pthread_self();
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s_ + 1);
    armed_ = true;
    cv_.notify_one();
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(mu_);
    armed_ = false;
  }

 private:
  Watchdog() : timeout_s_(unit_timeout_s()) {
    if (timeout_s_ > 0) std::thread([this] { watch(); }).detach();
  }
  void watch() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return armed_; });
      if (cv_.wait_until(lock, deadline_, [this] { return !armed_; })) continue;
      if (std::chrono::steady_clock::now() < deadline_) continue;  // re-armed for a later input
      pthread_kill(fuzzing_thread_, SIGALRM);
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::seconds(ABORT_GRACE_S));
      std::fprintf(stderr, "==%d== ERROR: libFuzzer: timeout after %d seconds (link watchdog)\n",
                   static_cast<int>(getpid()), timeout_s_);
      std::abort();
    }
  }
  const int timeout_s_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  pthread_t fuzzing_thread_{};
};

// Arms the watchdog for the lifetime of one input.
struct Watch {
  Watch() { Watchdog::get().arm(); }
  ~Watch() { Watchdog::get().disarm(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

inline bool hold_link() {
  static const bool hold = std::getenv("CORVEXA_FUZZ_HOLD_LINK") != nullptr;
  return hold;
}

// The run's one link record; -1 when it could not be made.
inline int link_record() {
  static const int record = [] {
    ccp_ignore_sigpipe();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    close(fds[1]);
    int r = -1;
    if (ccp_add_tcp_record("fuzz", fds[0], false, &r) != 0) return -1;
    close(fds[0]);
    Sockt_tbl[r].sock = -1;
    return r;
  }();
  return record;
}

}  // namespace fuzz_link

// Bytes from `skip` on are the client's; `native` picks the native int and float order.
template <class Handler>
void fuzz_run_handler(const uint8_t* data, size_t size, size_t skip, bool native, Handler&& handler) {
  const int record = fuzz_link::link_record();
  int fds[2];
  if (record < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  Sockt_tbl[record].sock = fds[0];
  Sockt_tbl[record].same_order = native;
  Sockt_tbl[record].same_float = native;
  Isockt = record;
  const bool hold = fuzz_link::hold_link();
  std::thread drain([fd = fds[1]] {
    char buf[1 << 16];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  std::thread feed([fd = fds[1], data, size, skip, hold] {
    size_t off = skip < size ? skip : size;
    while (off < size) {
      ssize_t n = write(fd, data + off, size - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (!hold) shutdown(fd, SHUT_WR);
  });
  {
    fuzz_link::Watch watch;
    handler();
  }
  feed.join();
  shutdown(fds[1], SHUT_WR);
  shutdown(fds[0], SHUT_RDWR);
  drain.join();
  close(fds[0]);
  close(fds[1]);
  Sockt_tbl[record].sock = -1;
}
