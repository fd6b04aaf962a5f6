// Named-pipe variants of opening, accepting and closing, and the pipe helpers.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "server/ccp_internal.h"
#include "server/errors.h"

constexpr const char* PIPE_PREFIX = "Corv_npipe";
constexpr const char* PROCDIR_PREFIX = "Corv_dnpipe";
constexpr mode_t PIPE_MODE = 0700;     // owner only
constexpr int ESTABLISH_LEN = 12;      // field the establish string is read into
constexpr int NPFORK_MAX_ARGS = 86;    // the list holds the program, 86 arguments and a null
constexpr int NPFORK_FLAG_PROCDIR = 4;
constexpr int NPFORK_FLAG_UNSUPPORTED = 32;
constexpr int NPOPEN_CREATE = 32;

int npopen(const char* path, int mode, int once) {
  if (mode >= NPOPEN_CREATE) {
    if (mkfifo(path, PIPE_MODE) != 0) {
      perror("npopen: Creation of named pipe failed:");
      return -1;
    }
    mode -= NPOPEN_CREATE;
  }
  int oflag;
  switch (mode) {
    case 0: oflag = O_WRONLY; break;
    case 1: oflag = O_RDONLY; break;
    case 2: oflag = O_RDWR; break;
    default:
      fputs("np_open: Bad mode.\n", stderr);
      return -1;
  }
  if (once == 1) {
    int fd = open(path, oflag);
    if (fd < 0) perror("npopen:");
    return fd;
  }
  int fd;
  while ((fd = open(path, oflag)) < 0) sleep(1);
  return fd;
}

int npchopen(int* send_fd, int* recv_fd, int send_mode, int recv_mode, const char* send_path, const char* recv_path) {
  *recv_fd = npopen(recv_path, recv_mode, 0);
  if (*recv_fd < 0) return -1;
  *send_fd = npopen(send_path, send_mode, 0);
  if (*send_fd < 0) return -1;
  return static_cast<int>(getpid());
}

int pipe_ccstrt(int mode, int pid, int* index, const char* path1, const char* path2) {
  if (mode == 0) {
    int sfd = -1, rfd = -1;
    bool ok = false;
    if (mkfifo(path2, PIPE_MODE) != 0 || mkfifo(path1, PIPE_MODE) != 0) {
      perror("(pccstrt) Couldn't create communication pipe file:");
    } else if ((sfd = npopen(path2, 0, 1)) < 0) {
      fputs("(pccstrt) Error opening send pipe.\n", stderr);
    } else if ((rfd = npopen(path1, 1, 1)) < 0) {
      fputs("(pccstrt) Error opening recv pipe.\n", stderr);
      close(sfd);
    } else {
      ok = true;
    }
    if (!ok) {
      if (kill(pid, SIGKILL) != 0) perror("pccstrt: Couldn't kill the server:");
      return -1;
    }
    alarm(0);
    return ccp_add_pipe_record("ccstrt", sfd, rfd, pid, index);
  }
  int sfd = -1, rfd = -1;
  if (npchopen(&sfd, &rfd, 0, 1, path1, path2) < 0) return -1;
  return ccp_add_pipe_record("ccstrt", sfd, rfd, -1, index);
}

int pipe_ccacpt(int index, int wait, int* out) {
  char field[ESTABLISH_LEN];
  int len = 0;
  int rc = ccrstr(index, wait, field, ESTABLISH_LEN, &len);
  int err = errno;
  bool ok = rc == 0 && len > 0 && field[0] == 'e';
  *out = index;
  alarm(0);
  signal(SIGALRM, SIG_IGN);
  if (ok) return 0;
  *out = -1;
  if (wait == 0 && rc == 1) return 1;
  errno = err;
  perror("pccacpt");
  ccend(index);
  return -1;
}

// Temporary directory the creator made the pair in.
static std::string temp_dir() {
  const char* t = getenv("TMPDIR");
  if (t) return t;
  char name[] = "/tmp/Corv_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "/tmp";
  close(fd);
  unlink(name);
  std::string s(name);
  size_t slash = s.rfind('/');
  if (slash == std::string::npos) return "/tmp";
  return s.substr(0, slash);
}

int pipe_ccend(int index) {
  SOCKT* r = &Sockt_tbl[index];
  std::string dir = temp_dir();
  if (r->send_fd >= 0) close(r->send_fd);
  if (r->recv_fd >= 0) close(r->recv_fd);
  r->send_fd = r->recv_fd = -1;
  if (r->creator_pid == -1) return 0;
  int p = r->creator_pid;
  std::string a = dir + "/" + PIPE_PREFIX + std::to_string(p);
  std::string b = dir + "/" + PIPE_PREFIX + std::to_string(p - 10000);
  unlink(a.c_str());
  unlink(b.c_str());
  return 0;
}

bool npfork_split(const char* cmdline, std::vector<std::string>* args) {
  std::string line(cmdline ? cmdline : "");
  std::string prog;
  std::string rest;
  size_t dash = line.find('-');
  bool has_args = dash != std::string::npos;
  if (!has_args) {
    prog = line;
  } else {
    size_t end = dash;
    size_t b = dash;
    while (b > 0 && line[b - 1] == ' ') --b;
    if (b < dash) end = b;  // the first blank of the run before the "-"
    prog = line.substr(0, end);
    size_t start = end + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    rest = line.substr(start);
  }
  args->clear();
  args->push_back(prog);
  if (has_args) {
    size_t pos = 0;
    while (true) {
      size_t blank = rest.find(' ', pos);
      args->push_back(rest.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos));
      if (blank == std::string::npos) break;
      pos = blank + 1;
    }
  }
  if (static_cast<int>(args->size()) - 1 > NPFORK_MAX_ARGS) {
    fprintf(stderr, "npfork: more than %d arguments.\n", NPFORK_MAX_ARGS);
    return false;
  }
  return true;
}

int npfork(const char* cmdline, int flags) {
  std::vector<std::string> args;
  if (!npfork_split(cmdline, &args)) return -1;
  if (flags & NPFORK_FLAG_UNSUPPORTED) {
    fputs("npfork: internal error, unsupported flag 32.\n", stderr);
    exit(1);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if ((flags & NPFORK_FLAG_PROCDIR) && npprocdir() != 0) {
      fputs("npfork: Couldn't set up the childs processing directory.\n", stderr);
      _exit(255);
    }
    execvp(argv[0], argv.data());
    fprintf(stderr, "execvp failed: %s\n", strerror(errno));
    _exit(255);
  }
  if (pid < 0) {
    perror("Fork failed:");
    return -1;
  }
  return static_cast<int>(pid);
}

// Links ../NAME to NAME, waiting while the FIFO does not exist yet.
static int link_into_procdir(const std::string& name) {
  std::string from = "../" + name;
  while (link(from.c_str(), name.c_str()) != 0) {
    if (errno != ENOENT) {
      perror("npprocdir: Couldn't link named pipes to processing directory:");
      return -1;
    }
    sleep(1);
  }
  return 0;
}

int npprocdir() {
  int p = static_cast<int>(getpid());
  std::string dir = std::string(PROCDIR_PREFIX) + std::to_string(p);
  if (mkdir(dir.c_str(), PIPE_MODE) != 0) {
    perror("npprocdir: Couldn't create processing directory:");
    return -1;
  }
  if (chdir(dir.c_str()) != 0) {
    perror("npprocdir: Couldn't change to processing directory:");
    return -1;
  }
  if (link_into_procdir(std::string(PIPE_PREFIX) + std::to_string(p)) != 0) return -1;
  if (link_into_procdir(std::string(PIPE_PREFIX) + std::to_string(p - 10000)) != 0) return -1;
  return 0;
}
