// Every command of the table whose argument layout is fixed, through the real server, with each
// int field at 0, -1, INT_MIN, INT_MAX and 5001 in turn, each float field at NaN, +-Inf and
// +-1e38, and each array one value past its maximum; half the sessions on a loaded dataset. After
// every request a probe ("ccp_get_cwd") must be answered: the server is alive and reads the link
// in step, the request ended within a bound, and no allocation passed the bound (the address
// sanitizer ends the server on one).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "reducecase.h"
#include "server/ccp.h"

using namespace corvexa_test;

namespace {

// The layouts: what the client sends with each command, field by field.
//   i, i=V      int field (base value 1, or V)
//   k=V         int that stays V (a count of what follows, or a switch of the layout)
//   i+          int field after which nothing follows when it is below 1
//   f, f=V      float field (base 0.5, or V)
//   s, s=T      string (base "x", or T); strings keep their base
//   n           a name: the int 1 and the string "x"
//   In, In=V    int array of n values (each 1, or V), at most n
//   In/M        the same, at most M values
//   Fn, Fn=V    float array of n values (each 0.5, or V); Fn/M as above
//   P           part list: the ids {1} as an int array, at most 5000 ids
//   ?           the server answers an int here; anything but 1 ends the request
//   ?0          the same, but only 0 goes on
// A command whose layout turns on a value it sends (a clip's tool) has one row per choice, with
// that value fixed. Commands whose further exchange depends on the replies, that wait for files,
// peers or the client, or that end the session are not listed.
struct Layout {
  const char* command;
  const char* fields;
};

const Layout Layouts[] = {
#include "extremes_layouts.inc"
};

// Hang guards per request: processor time of the server (2 s holds in the sanitizer build), and
// wall time for a server that waits instead of working; neither is a speed measurement.
constexpr double kRequestCpuSeconds = 2.0;
constexpr double kRequestWallSeconds = 20.0;
constexpr int kAllocationLimitMb = 1024;  // largest allocation one request may make
constexpr int kPartListMax = 5000;        // part lists hold at most the part table
constexpr int kLongestSent = 1 << 17;     // arrays with a larger maximum are not sent past it
constexpr int kShards = 6;                // test cases the layouts are spread over

enum class Kind { Int, Fixed, Float, Str, Name, Ints, Floats, Parts, Status };

struct Field {
  Kind kind = Kind::Int;
  bool ends_below_one = false;
  int n = 0;    // array length
  int max = 0;  // longest array the command takes
  int ibase = 1;
  float fbase = 0.5f;
  std::string sbase = "x";
};

std::vector<Field> parse(const char* text) {
  std::vector<Field> out;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) {
    Field f;
    const size_t eq = tok.find('=');
    const std::string head = tok.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : tok.substr(eq + 1);
    switch (head[0]) {
      case 'i':
        f.kind = Kind::Int;
        f.ends_below_one = head == "i+";
        break;
      case 'k': f.kind = Kind::Fixed; break;
      case 'f': f.kind = Kind::Float; break;
      case 's': f.kind = Kind::Str; break;
      case 'n': f.kind = Kind::Name; break;
      case 'I': f.kind = Kind::Ints; break;
      case 'F': f.kind = Kind::Floats; break;
      case 'P': f.kind = Kind::Parts; break;
      case '?':
        f.kind = Kind::Status;
        f.ibase = head == "?0" ? 0 : 1;  // the answer that goes on
        break;
      default: ADD_FAILURE() << "bad layout token " << tok << " in " << text; continue;
    }
    if (f.kind == Kind::Ints || f.kind == Kind::Floats) {
      const size_t slash = head.find('/');
      f.n = std::stoi(head.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
      f.max = slash == std::string::npos ? f.n : std::stoi(head.substr(slash + 1));
    }
    if (f.kind == Kind::Parts) {
      f.n = 1;
      f.max = kPartListMax;
    }
    if (!value.empty()) {
      if (f.kind == Kind::Str) f.sbase = value;
      else if (f.kind == Kind::Float || f.kind == Kind::Floats) f.fbase = std::stof(value);
      else f.ibase = std::stoi(value);
    }
    out.push_back(f);
  }
  return out;
}

const int kIntExtremes[] = {0, -1, INT_MIN, INT_MAX, 5001};
const float kFloatExtremes[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 1e38f, -1e38f};
constexpr int kExtremes = 5;
constexpr int kOnePast = kExtremes;  // variant of an array: one value past its maximum

// One request: the base layout with at most one field changed.
struct Variant {
  int field = -1;  // -1: the base request
  int which = 0;   // extreme index, or kOnePast
  std::string describe(const std::vector<Field>& fs) const {
    if (field < 0) return "base";
    std::ostringstream o;
    o << "field " << field << " ";
    const Field& f = fs[static_cast<size_t>(field)];
    if (which == kOnePast) o << "one past its maximum";
    else if (f.kind == Kind::Float || f.kind == Kind::Floats) o << kFloatExtremes[which];
    else o << kIntExtremes[which];
    return o.str();
  }
};

std::vector<Variant> variants(const std::vector<Field>& fs) {
  std::vector<Variant> v{{}};
  for (size_t i = 0; i < fs.size(); ++i) {
    const Kind k = fs[i].kind;
    if (k != Kind::Int && k != Kind::Float && k != Kind::Ints && k != Kind::Floats && k != Kind::Parts) continue;
    for (int e = 0; e < kExtremes; ++e) v.push_back({static_cast<int>(i), e});
    if ((k == Kind::Ints || k == Kind::Floats || k == Kind::Parts) && fs[i].max < kLongestSent)
      v.push_back({static_cast<int>(i), kOnePast});
  }
  return v;
}

// A server session with a raw reader of its socket, which skips whatever a request answered up
// to the probe's reply.
class Probe {
 public:
  Probe(bool loaded, const std::string& data_dir) : loaded_(loaded), data_dir_(data_dir) {}
  bool start() {
    workdir_ = make_temp_dir("extremes-cwd");
    ServerOptions o;
    o.workdir = workdir_;
    o.allocation_limit_mb = kAllocationLimitMb;
    o.unset_env = {"MAX_THREADS", "CORVEXA7_MAX_THREADS"};
    s_ = std::make_unique<ServerSession>(o);
    if (!s_->start()) return false;
    if (loaded_ && !open_reduce_dataset(*s_, data_dir_)) return false;
    // The probe's reply: the working directory as a string with its terminator.
    char real[4096];
    if (!realpath(workdir_.c_str(), real)) return false;
    const std::string dir = std::string(real) + '\0';
    const int32_t len = static_cast<int32_t>(dir.size());
    marker_.assign(reinterpret_cast<const char*>(&len), 4);
    marker_ += dir;
    fd_ = ccpgfd(s_->link());
    pending_.clear();
    return s_->ok() && fd_ >= 0;
  }
  ServerSession& s() { return *s_; }

  // Sends one request; false with *why set when the server failed it.
  bool request(const char* command, const std::vector<Field>& fs, const Variant& v, std::string* why) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(kRequestWallSeconds * 1000));
    const double cpu_before = cpu_seconds();
    s_->command(command);
    for (size_t i = 0; i < fs.size(); ++i) {
      const Field& f = fs[i];
      const bool hit = v.field == static_cast<int>(i);
      const int iv = hit && v.which < kExtremes ? kIntExtremes[v.which] : f.ibase;
      const float fv = hit && v.which < kExtremes ? kFloatExtremes[v.which] : f.fbase;
      const size_t len = static_cast<size_t>(hit && v.which == kOnePast ? f.max + 1 : f.n);
      switch (f.kind) {
        case Kind::Int:
          s_->send_int(iv);
          if (f.ends_below_one && iv < 1) i = fs.size();
          break;
        case Kind::Fixed: s_->send_int(f.ibase); break;
        case Kind::Float: s_->send_float(fv); break;
        case Kind::Str: s_->send_string(f.sbase); break;
        case Kind::Name:
          s_->send_int(1);
          s_->send_string(f.sbase);
          break;
        case Kind::Ints:
        case Kind::Parts: s_->send_ints(std::vector<int>(len, iv)); break;
        case Kind::Floats: s_->send_floats(std::vector<float>(len, fv)); break;
        case Kind::Status: {
          int32_t st = 0;
          if (!read_exact(&st, deadline, why)) return false;
          if (st != f.ibase) i = fs.size();  // the server ended the request
          break;
        }
      }
    }
    s_->command("ccp_get_cwd");
    if (!skip_to_marker(deadline, why)) return false;
    const double used = cpu_seconds() - cpu_before;
    if (used > kRequestCpuSeconds) {
      *why = "took " + std::to_string(used) + " s of processor time";
      return false;
    }
    return true;
  }

  // Ends the session; its exit status.
  int exit() {
    s_->command("Exit");
    return s_->wait_exit(10.0);
  }
  std::string stderr_tail() const {
    const std::string e = s_->stderr_text();
    return e.size() > 4000 ? e.substr(e.size() - 4000) : e;
  }

 private:
  // Fills pending_ from the socket until it holds n bytes; false at the deadline or on EOF.
  bool fill(size_t n, std::chrono::steady_clock::time_point deadline, std::string* why) {
    char buf[65536];
    while (pending_.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        *why = "no answer within the bound";
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      const ssize_t got = read(fd_, buf, sizeof buf);
      if (got <= 0) {
        *why = "the server closed the link";
        return false;
      }
      pending_.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  bool read_exact(int32_t* v, std::chrono::steady_clock::time_point deadline, std::string* why) {
    if (!fill(4, deadline, why)) return false;
    memcpy(v, pending_.data(), 4);
    pending_.erase(0, 4);
    return true;
  }
  bool skip_to_marker(std::chrono::steady_clock::time_point deadline, std::string* why) {
    for (;;) {
      const size_t at = pending_.find(marker_);
      if (at != std::string::npos) {
        pending_.erase(0, at + marker_.size());
        return true;
      }
      // Keep only what may still start the marker.
      if (pending_.size() >= marker_.size()) pending_.erase(0, pending_.size() - marker_.size() + 1);
      if (!fill(pending_.size() + 1, deadline, why)) return false;
    }
  }

  // Processor time the server has used so far (user and system, all its threads).
  double cpu_seconds() const {
    std::ifstream f("/proc/" + std::to_string(s_->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return 0.0;
    std::istringstream in(text.substr(paren + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name: state is the 3rd of the line, utime the 14th and stime the 15th.
    for (int k = 3; k <= 15 && in >> field; ++k) {
      if (k == 14) utime = std::stoll(field);
      if (k == 15) stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  bool loaded_;
  std::string data_dir_;
  std::string workdir_;
  std::unique_ptr<ServerSession> s_;
  std::string marker_;
  std::string pending_;
  int fd_ = -1;
};

struct Shard {
  int index;
  bool loaded;
};

class CommandExtremes : public ::testing::TestWithParam<Shard> {};

TEST_P(CommandExtremes, EveryRequestIsAnsweredInStep) {
  const Shard shard = GetParam();
  const std::string data = make_temp_dir("extremes-data");
  if (shard.loaded) write_reduce_dataset(data);
  const int count = static_cast<int>(sizeof Layouts / sizeof Layouts[0]);
  int requests = 0;
  for (int c = shard.index; c < count; c += kShards) {
    const Layout& l = Layouts[c];
    // CORVEXA_EXTREMES_ONLY names one command to run alone, for reproducing a finding.
    const char* only = getenv("CORVEXA_EXTREMES_ONLY");
    if (only && *only && strcmp(only, l.command) != 0) continue;
    const std::vector<Field> fs = parse(l.fields);
    Probe p(shard.loaded, data);
    ASSERT_TRUE(p.start()) << l.command;
    for (const Variant& v : variants(fs)) {
      std::string why;
      ++requests;
      if (p.request(l.command, fs, v, &why)) continue;
      ADD_FAILURE() << "\"" << l.command << "\" " << v.describe(fs) << ": " << why << "\n" << p.stderr_tail();
      // A fresh server for the rest of this command's requests.
      p = Probe(shard.loaded, data);
      ASSERT_TRUE(p.start()) << l.command;
    }
    EXPECT_EQ(p.exit(), 0) << l.command;
  }
  RecordProperty("requests", requests);
}

std::vector<Shard> shards() {
  std::vector<Shard> v;
  for (int loaded = 0; loaded < 2; ++loaded)
    for (int i = 0; i < kShards; ++i) v.push_back({i, loaded == 1});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Shards, CommandExtremes, ::testing::ValuesIn(shards()),
                         [](const ::testing::TestParamInfo<Shard>& i) {
                           return std::string(i.param.loaded ? "Loaded" : "Bare") + std::to_string(i.param.index);
                         });

}  // namespace
