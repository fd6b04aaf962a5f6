/*
 * Answers questions about paths on the server's machine: whether a file can be read or created,
 * what a leading "~" stands for, how large and how old a file is, and what a directory holds. The
 * client's listing request runs through most of it: dirfile_listing receives a filter,
 * remotefilelist expands it, splits it into directory and pattern and fills two name lists, and
 * the result goes back over Isockt in a fixed order. The listing strings are malloc blocks that
 * the caller frees, also after a failure. Separately, clocksec measures processor time between
 * successive calls.
 */
#include "server/fileutil.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "reading/filename.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr int SYMLINK_DEPTH = 8;   // dangling links followed when testing whether a path can be created
constexpr int CWD_FALLBACK = 4096; // first try for the working directory's length

bool report_on(const int* report) { return report != nullptr && *report == 1; }

// AT_EACCESS tests with the effective user and group, the ones a later open is judged by; plain
// access() would use the real ones.
bool can_access(const char* path, int mode) { return faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0; }

// Whether opening `path` for writing would create it, judged without touching the file system:
// its directory must exist and let this process add entries, and the name must be a valid one.
bool creatable(const std::string& path, int depth) {
  if (path.empty() || path.back() == '/') return false;
  struct stat lst;
  // lstat looks at the link itself, where the stat in chkfil followed it and found no target.
  if (lstat(path.c_str(), &lst) == 0) {
    // A dangling symbolic link: opening it for writing creates its target.
    if (!S_ISLNK(lst.st_mode) || depth >= SYMLINK_DEPTH) return false;
    std::vector<char> target(PATH_MAX + 1);
    ssize_t n = readlink(path.c_str(), target.data(), PATH_MAX);
    if (n <= 0) return false;
    // readlink adds no NUL, so the length has to come from n.
    std::string t(target.data(), static_cast<size_t>(n));
    // A relative target counts from the link's own directory: "/a/b/link" pointing to "../c"
    // becomes "/a/b/../c".
    if (t[0] != '/') {
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) t = path.substr(0, slash + 1) + t;
    }
    // The depth starts at 0, so eight links are followed and a ninth is refused, which also ends a
    // loop of links.
    return creatable(t, depth + 1);
  }
  // errno is still the one from the lstat above, so no other call may come between. Anything but
  // ENOENT, such as a path component that is not a directory, rules out creation.
  if (errno != ENOENT) return false;
  if (path.size() >= PATH_MAX) return false;
  size_t slash = path.rfind('/');
  // "f" gives ".", "/f" gives "/" and "/x/f" gives "/x".
  std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Adding an entry to a directory takes both write and search permission.
  if (!can_access(dir.c_str(), W_OK | X_OK)) return false;
  long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (name_max < 0) name_max = NAME_MAX;
  return static_cast<long>(base.size()) <= name_max;
}

// Home directory of the user running the process (empty name) or of the named user.
bool home_of(const char* user, std::string& home) {
  long guess = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<size_t>(guess > 0 ? guess : 1024));
  for (;;) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = user[0] == '\0' ? getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)
                             : getpwnam_r(user, &pw, buf.data(), buf.size(), &found);
    // ERANGE means the record did not fit, so the buffer doubles and the lookup runs again, until
    // the buffer has reached 1 MiB.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return false;
    // pw_dir points into buf, so the text is copied out before buf goes away.
    home = found->pw_dir;
    return true;
  }
}

// One growing list of names, each ended by "\n", the whole closed by a NUL.
struct NameList {
  char* text = nullptr;
  // Bytes in use without the closing NUL, so it is also the offset where the next name starts.
  size_t used = 0;
  size_t cap = 0;
  int count = 0;
};

// calloc makes the empty list a valid empty string, so a directory without matches can be measured
// and sent like any other.
bool list_init(NameList& list) {
  if (cx_alloc_should_fail()) return false;
  list.text = static_cast<char*>(calloc(LISTING_CHUNK, 1));
  if (list.text == nullptr) return false;
  list.cap = LISTING_CHUNK;
  return true;
}

bool list_append(NameList& list, const char* name) {
  size_t n = strlen(name);
  // Room is needed for the name, its newline and the NUL. With 3 characters, used 0 and cap 5 the
  // test is 4 >= 5, so the name fits exactly. It loops because one name may need more than one
  // chunk.
  while (n + list.used + 1 >= list.cap) {
    if (cx_alloc_should_fail()) return false;
    char* grown = static_cast<char*>(realloc(list.text, list.cap + LISTING_CHUNK));
    if (grown == nullptr) return false;
    // Stored only after the null check: when realloc fails, the old block stays valid and
    // list.text still owns it.
    list.text = grown;
    list.cap += LISTING_CHUNK;
  }
  memcpy(list.text + list.used, name, n);
  list.used += n;
  list.text[list.used++] = '\n';
  list.text[list.used] = '\0';
  ++list.count;
  return true;
}

bool working_directory(std::string& cwd) {
  std::vector<char> buf(CWD_FALLBACK);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() >= (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
  cwd = buf.data();
  return true;
}

char* heap_copy(const std::string& s) {
  if (cx_alloc_should_fail()) return nullptr;
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (p != nullptr) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

// A nonzero *create asks whether the path can be written or created, otherwise whether it can be
// read. Returns 1 for yes and 0 for no, and prints the reason only when *report is exactly 1. A
// null path counts as an empty one, which fails both tests.
int chkfil(const char* path, int* create, int* report) {
  const char* p = path != nullptr ? path : "";
  if (create != nullptr && *create != 0) {
    struct stat st;
    // An existing path needs write access. Only ENOENT is passed on to creatable, and this
    // includes a dangling link, because stat follows links.
    bool ok = stat(p, &st) == 0 ? can_access(p, W_OK) : (errno == ENOENT && creatable(p, 0));
    if (!ok && report_on(report)) fputs("File cannot be created. Permission Denied.\n", stderr);
    return ok ? 1 : 0;
  }
  bool ok = p[0] != '\0' && can_access(p, R_OK);
  if (!ok && report_on(report)) fputs("File cannot be read.\n", stderr);
  return ok ? 1 : 0;
}

// Returns the length of the expanded path, -1 for an empty input or an unknown home directory, and
// -2 when the result does not fit. *len is an upper limit, so path may end earlier with a NUL;
// result is written only on success.
int expfnam(const char* path, int* len, char* result, int* cap) {
  char in[EXPFNAM_FIELD_LEN];
  int n = (path != nullptr && len != nullptr) ? *len : 0;
  if (n > EXPFNAM_FIELD_LEN - 1) n = EXPFNAM_FIELD_LEN - 1;
  int k = 0;
  for (; k < n && path[k] != '\0'; ++k) in[k] = path[k];
  in[k] = '\0';
  if (k == 0) return -1;

  std::string out;
  if (in[0] == '~') {
    const char* slash = strchr(in + 1, '/');
    // "~/x" leaves the user name empty, which home_of takes as the user running the process;
    // "~name/x" gives "name", and the rest from the slash on is appended to the home directory.
    std::string user = slash != nullptr ? std::string(in + 1, static_cast<size_t>(slash - (in + 1))) : std::string(in + 1);
    std::string home;
    if (!home_of(user.c_str(), home)) return -1;
    out = home + (slash != nullptr ? slash : "");
    if (out.size() > static_cast<size_t>(EXPFNAM_FIELD_LEN - 1)) return -2;
  } else {
    out = in;
  }
  // The NUL needs a byte too: a path of 10 characters requires a *cap of at least 11.
  if (cap == nullptr || result == nullptr || static_cast<long>(out.size()) >= *cap) return -2;
  memcpy(result, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

// Returns 1, or -1 with size and date untouched when the file cannot be examined. The name is
// adjusted in a local copy, and date must have room for FILE_DATE_LEN bytes.
int get_file_size_date(const char* name, int* size, char* date) {
  char field[FILE_NAME_LEN];
  snprintf(field, sizeof field, "%s", name != nullptr ? name : "");
  fix_filename_path(field);
  struct stat st;
  if (stat(field, &st) != 0) return -1;
  // A size beyond what the int field holds is shown as the largest it can hold, never as a
  // wrapped (negative or small) count.
  *size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int>(st.st_size);
  char text[64];
  time_t mtime = st.st_mtime;
  if (ctime_r(&mtime, text) != nullptr) {
    // ctime_r ends its text with a newline, which is cut off here.
    size_t n = strcspn(text, "\n");
    if (n >= FILE_DATE_LEN) n = FILE_DATE_LEN - 1;
    if (n > 0) {
      memcpy(date, text, n);
      date[n] = '\0';
    }
  }
  return 1;
}

// Returns 1 when the whole name fits the pattern. Only "*" is special, standing for any run of
// characters including none; the comparison is case-sensitive.
int name_matches(const char* pattern, const char* name) {
  // Greedy walk with one backtrack point: the last star seen and where its run began in the name.
  const char* p = pattern;
  const char* s = name;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s != '\0') {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p != '\0' && *p == *s) {
      ++p;
      ++s;
    } else if (star != nullptr) {
      // The last star takes in one more character and matching restarts behind it. For "a*bc" and
      // "abbc", the star first stands for nothing, "c" then fails against the second "b", and with
      // the star holding one "b" the rest matches.
      p = star + 1;
      s = ++resume;
    } else {
      return 0;
    }
  }
  while (*p == '*') ++p;
  // Stars left at the end match nothing more; any other leftover means the name was too short.
  return *p == '\0' ? 1 : 0;
}

// Returns 1, or -1 on failure. The three strings are cleared first and set as soon as they exist,
// so the caller can free all of them in either case. The two counts are written only on success.
int remotefilelist(const char* filter, char** fullpath, int* ndirs, char** dirs, int* nfiles, char** files) {
  *fullpath = nullptr;
  *dirs = nullptr;
  *files = nullptr;

  char expanded[LISTING_FILTER_CAP];
  expanded[0] = '\0';
  if (filter != nullptr && filter[0] != '\0') {
    int len = static_cast<int>(strnlen(filter, FILE_NAME_LEN));
    int cap = LISTING_FILTER_CAP;
    if (expfnam(filter, &len, expanded, &cap) < 0) {
      fputs("Error expanding file name.\n", stderr);
      return -1;
    }
  }

  std::string full;
  if (expanded[0] != '/') {
    std::string cwd;
    if (!working_directory(cwd)) {
      perror("  remotefilelist(Backend): Could not get the working directory.");
      return -1;
    }
    full = expanded[0] == '\0' ? cwd + "/*" : cwd + "/" + expanded;
  } else {
    full = expanded;
  }
  *fullpath = heap_copy(full);
  if (*fullpath == nullptr) {
    perror("  remotefilelist(Backend): Could not allocate memory for full path.");
    return -1;
  }

  // A slash is always found, as the path is absolute or was joined to the working directory with
  // one. The last component is never opened as a directory: "/var/log" lists "/var", while
  // "/var/log/" lists "/var/log".
  size_t last = full.rfind('/');
  // The root directory is listed as "/" rather than as an empty (unopenable) name.
  std::string dir = last == 0 ? std::string("/") : full.substr(0, last);
  const char* exp_slash = strrchr(expanded, '/');
  const std::string pattern = (exp_slash == nullptr || exp_slash[1] == '\0') ? std::string("*") : std::string(exp_slash + 1);

  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    perror("  remotefilelist(Backend): Could not open directory - ");
    return -1;
  }
  NameList dl, fl;
  if (!list_init(dl)) {
    perror("  remotefilelist(Backend): Could not allocate memory for directory names.");
    closedir(d);
    return -1;
  }
  *dirs = dl.text;
  if (!list_init(fl)) {
    perror("  remotefilelist(Backend): Could not allocate memory for file names.");
    closedir(d);
    return -1;
  }
  *files = fl.text;

  // readdir returns null both at the end and on an error and sets errno only for the error, so a
  // stale value must not reach the perror below.
  errno = 0;
  struct dirent* entry = readdir(d);
  if (entry == nullptr) {
    perror("  remotefilelist(Backend): Error reading current directory.\n");
    closedir(d);
    return -1;
  }
  const std::string prefix = dir == "/" ? dir : dir + "/";
  for (; entry != nullptr; entry = readdir(d)) {
    char name[FILE_NAME_LEN];
    snprintf(name, sizeof name, "%s", entry->d_name);
    std::string path = prefix + name;
    struct stat st;
    // stat follows links, so a link to a directory is listed as a directory. An entry that cannot
    // be examined, such as a dangling link, is reported and skipped without failing the listing.
    if (stat(path.c_str(), &st) != 0) {
      std::string msg = "  remotefilelist(Backend): Couldn't get info on '" + path + "'";
      perror(msg.c_str());
      continue;
    }
    // Directories are listed whatever the pattern says, "." and ".." included.
    if (S_ISDIR(st.st_mode)) {
      // Appending may move the block, even in a call that fails after growing once, so the
      // caller's pointer is refreshed before the result is checked.
      bool ok = list_append(dl, name);
      *dirs = dl.text;
      if (!ok) {
        perror("  remotefilelist(Backend): Reallocate of dir names failed.");
        closedir(d);
        return -1;
      }
    } else if (name_matches(pattern.c_str(), name) == 1) {
      bool ok = list_append(fl, name);
      *files = fl.text;
      if (!ok) {
        closedir(d);
        return -1;
      }
    }
  }
  closedir(d);
  *ndirs = dl.count;
  *nfiles = fl.count;
  return 1;
}

float clocksec() {
  // Kept as the C library's clock type: a 32-bit tick count would wrap after 36 minutes.
  static clock_t previous = 0;
  clock_t now = clock();
  // POSIX fixes clock() at 1,000,000 ticks a second, so a difference of 2,500,000 gives 2.5. This
  // is processor time, and time spent waiting does not count.
  float seconds = static_cast<float>(static_cast<double>(now - previous) / 1000000.0);
  previous = now;
  return seconds;
}

// Goes through clocksec and so also starts a new interval for the next caller.
void print_clocksec(const char* prefix, const char* suffix) {
  printf("%s(%g sec)%s", prefix != nullptr ? prefix : "", static_cast<double>(clocksec()), suffix != nullptr ? suffix : "");
}

// Sends the path length and path, the directory count, list length and list, then the same three
// for files. A failed listing is answered with the length -1 alone and still returns 1; -1 is
// returned only when the link fails.
int dirfile_listing() {
  // The whole field takes the filter and its NUL. A filter the expansion cannot hold, or one too
  // long for the field, is answered as a failed listing: the client waits for the length.
  char filter[FILE_NAME_LEN];
  int received = ccrtext_checked(Isockt, filter, FILE_NAME_LEN);
  if (received < 0) {
    fputs("dirfile_listing: Receive of directory filter failed.\n", stderr);
    return -1;
  }

  char* fullpath = nullptr;
  char* dirs = nullptr;
  char* files = nullptr;
  int ndirs = 0;
  int nfiles = 0;
  int len = -1;
  // A filter that was too long skips the listing, which leaves len at -1 and the pointers null.
  if (received != 0 || remotefilelist(filter, &fullpath, &ndirs, &dirs, &nfiles, &files) == -1)
    fputs("dirfile_listing: Directory/File access failed.", stderr);
  else
    len = static_cast<int>(strlen(fullpath));

  const char* failed = nullptr;
  if (ccsint(Isockt, len) != 0) {
    failed = "dirfile_listing: Send of length of full path failed.\n";
  } else if (len != -1) {
    // The lists travel with their NUL, so an empty one has length 1; the path above is sent
    // without it.
    int dlen = static_cast<int>(strlen(dirs)) + 1;
    int flen1 = static_cast<int>(strlen(files)) + 1;
    if (ccsstr(Isockt, fullpath, len) != 0)
      failed = "dirfile_listing: Send of full pathname failed.\n";
    else if (ccsint(Isockt, ndirs) != 0)
      failed = "dirfile_listing: Send of # of directories failed.\n";
    else if (ccsint(Isockt, dlen) != 0)
      failed = "dirfile_listing: Send of length of directory names failed.\n";
    else if (ccsstr(Isockt, dirs, dlen) != 0)
      failed = "dirfile_listing: Send of directory list failed.\n";
    else if (ccsint(Isockt, nfiles) != 0)
      failed = "dirfile_listing: Send of # of files failed.\n";
    else if (ccsint(Isockt, flen1) != 0 || ccsstr(Isockt, files, flen1) != 0)
      failed = "dirfile_listing: Send of file list failed.\n";
  }
  if (failed != nullptr) fputs(failed, stderr);
  // After a failure some of these may still be null, which free accepts.
  free(fullpath);
  free(dirs);
  free(files);
  return failed != nullptr ? -1 : 1;
}
