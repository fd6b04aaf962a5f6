// Scripted client: starts corvexa.server, handshakes, and plays a script of sends and receives,
// printing every reply. One step per line:
//   command TEXT        a command string
//   int N / float X / string TEXT / ints N... / floats X...   arguments sent to the server
//   recv int|float|string|ints|floats|vectors                 a reply, printed
//   expect-exit         waits for the server to end and prints its status
//   # ...               a comment, echoed
// "${DIR}" in a line stands for the directory given with --dir (the server's working directory).
// Usage: corvexa.script [--pipes] [--dir DIR] SCRIPT
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

std::string rest_of(std::istringstream& in) {
  std::string s;
  std::getline(in, s);
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}

template <class T>
void print_list(const char* what, const std::vector<T>& v) {
  std::cout << "  <- " << what << "[" << v.size() << "]";
  for (const T& x : v) std::cout << " " << x;
  std::cout << "\n";
}

int run(const std::string& script, bool pipes, const std::string& dir) {
  std::ifstream f(script);
  if (!f) {
    std::cerr << "corvexa.script: cannot open " << script << "\n";
    return 2;
  }
  corvexa_test::ServerOptions o;
  o.pipes = pipes;
  o.workdir = dir;
  corvexa_test::ServerSession s(o);
  if (!s.start()) return 1;
  std::cout << "connected over " << (pipes ? "named pipes" : "TCP") << ", processors " << s.processor_count() << "\n";
  std::string line;
  while (std::getline(f, line)) {
    for (size_t at; !dir.empty() && (at = line.find("${DIR}")) != std::string::npos;) line.replace(at, 6, dir);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    if (word[0] == '#') {  // comments are echoed so the printed replies read with their meaning
      std::cout << line << "\n";
      continue;
    }
    if (word == "command") {
      std::string c = rest_of(in);
      std::cout << "-> [" << c << "]\n";
      s.command(c);
    } else if (word == "int") {
      int v;
      in >> v;
      s.send_int(v);
    } else if (word == "float") {
      float v;
      in >> v;
      s.send_float(v);
    } else if (word == "string") {
      s.send_string(rest_of(in));
    } else if (word == "ints") {
      std::vector<int> v;
      for (int x; in >> x;) v.push_back(x);
      s.send_ints(v);
    } else if (word == "floats") {
      std::vector<float> v;
      for (float x; in >> x;) v.push_back(x);
      s.send_floats(v);
    } else if (word == "recv") {
      std::string what;
      in >> what;
      if (what == "int") std::cout << "  <- int " << s.recv_int() << "\n";
      else if (what == "float") std::cout << "  <- float " << s.recv_float() << "\n";
      else if (what == "string") std::cout << "  <- string \"" << s.recv_string() << "\"\n";
      else if (what == "ints") print_list("ints", s.recv_ints());
      else if (what == "floats") print_list("floats", s.recv_floats());
      else if (what == "vectors") print_list("vector components", s.recv_vectors());
      else {
        std::cerr << "corvexa.script: unknown reply kind " << what << "\n";
        return 2;
      }
    } else if (word == "expect-exit") {
      std::cout << "server ended with status " << s.wait_exit() << "\n";
    } else {
      std::cerr << "corvexa.script: unknown step " << word << "\n";
      return 2;
    }
    if (!s.ok()) {
      std::cerr << "corvexa.script: the exchange failed; server said:\n" << s.stderr_text();
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool pipes = false;
  std::string dir;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pipes") pipes = true;
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else script = a;
  }
  if (script.empty()) {
    std::cerr << "usage: corvexa.script [--pipes] [--dir DIR] SCRIPT\n";
    return 2;
  }
  return run(script, pipes, dir);
}
