#include "server/safesave.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t TEMP_STEM_MAX = 200;  // characters of the target's name kept in its temporary's

std::string dir_of(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// A target that is a symbolic link is replaced where it points, so the link keeps working.
std::string place_of(const std::string& target) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char real[PATH_MAX];
  return realpath(target.c_str(), real) ? std::string(real) : target;
}

// What fopen would have created: read and write for all, less the umask (read without changing it).
mode_t created_mode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtol(line + 6, nullptr, 8));
    std::fclose(f);
  }
  return 0666 & ~mask;
}

bool sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

}  // namespace

SafeSave::~SafeSave() { discard(); }

const SafeSave::Entry* SafeSave::find(const std::string& target) const {
  for (const Entry& e : files_)
    if (e.target == target) return &e;
  return nullptr;
}

bool SafeSave::holds(const std::string& target) const { return find(target) != nullptr; }

FILE* SafeSave::open(const std::string& target, bool append) {
  if (const Entry* e = find(target))
    return std::fopen(e->temp.empty() ? e->place.c_str() : e->temp.c_str(), append ? "ab" : "wb");
  if (append) {
    errno = ENOENT;
    return nullptr;
  }
  Entry e;
  e.target = target;
  e.place = place_of(target);
  struct stat st;
  const bool exists = stat(e.place.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe is written as it is; renaming over it would replace it.
    FILE* f = std::fopen(e.place.c_str(), "wb");
    if (f) files_.push_back(e);
    return f;
  }
  // The file put in place keeps the mode of the one it replaces, or gets that of a new file.
  e.mode = exists ? (st.st_mode & 07777) : created_mode();
  const size_t cut = e.place.rfind('/');
  const std::string name = cut == std::string::npos ? e.place : e.place.substr(cut + 1);
  std::string templ = dir_of(e.place) + "/." + name.substr(0, TEMP_STEM_MAX) + ".XXXXXX";
  const int fd = mkstemp(templ.data());
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    close(fd);
    unlink(templ.c_str());
    errno = err;
    return nullptr;
  }
  e.temp = templ;
  files_.push_back(e);
  return f;
}

bool SafeSave::commit(const std::string& last) {
  for (const Entry& e : files_)
    if (!e.temp.empty() && !sync_path(e.temp, O_WRONLY)) {
      const int err = errno;
      discard();
      errno = err;
      return false;
    }
  std::vector<std::string> dirs;
  // Two rounds: every file but `last`, then `last`.
  for (int round = 0; round < 2; ++round)
    for (Entry& e : files_) {
      if (e.temp.empty() || (round == 0) == (!last.empty() && e.target == last)) continue;
      if (chmod(e.temp.c_str(), e.mode) != 0 || std::rename(e.temp.c_str(), e.place.c_str()) != 0) {
        const int err = errno;
        discard();
        errno = err;
        return false;
      }
      e.temp.clear();
      const std::string d = dir_of(e.place);
      bool seen = false;
      for (const std::string& k : dirs) seen = seen || k == d;
      if (!seen) dirs.push_back(d);
    }
  // The new names themselves reach the disk; a directory that cannot be synced is not an error.
  for (const std::string& d : dirs) sync_path(d, O_RDONLY);
  files_.clear();
  return true;
}

void SafeSave::discard() {
  for (const Entry& e : files_)
    if (!e.temp.empty()) unlink(e.temp.c_str());
  files_.clear();
}
