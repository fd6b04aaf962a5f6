/*
 * Builds throwaway directory trees with chosen permission bits and switches the working directory
 * for the life of a scope. FileTree's constructor makes the root that later relative names are
 * joined to, and its destructor takes the tree down. A directory, file or link that cannot be made
 * through mkdtemp, fopen or symlink is reported as a non-fatal test failure, so the test body runs
 * on.
 */
#include "support/filetree.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace corvexa_test {

FileTree::FileTree() {
  std::string tmpl = (fs::temp_directory_path() / "cvxtree.XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  root_ = buf.data();
  // mkdtemp creates the directory for its owner only, so it is opened to other users here; chmod
  // is not subject to the umask.
  chmod(root_.c_str(), 0777);
}

FileTree::~FileTree() {
  // The root stays empty when mkdtemp failed, and then there is nothing to remove.
  if (root_.empty()) return;
  std::error_code ec;
  // Read-only directories would stop the removal.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink(ec)) chmod(it->path().c_str(), 0777);
  fs::remove_all(root_, ec);
}

void FileTree::file(const std::string& rel, const std::string& bytes, mode_t mode) const {
  std::error_code ec;
  fs::create_directories(fs::path(path(rel)).parent_path(), ec);
  FILE* f = fopen(path(rel).c_str(), "wb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot write " << path(rel);
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  // The mode is set after the writing, so a read-only one such as 0444 does not get in the way of
  // filling a new file.
  chmod(path(rel).c_str(), mode);
}

void FileTree::dir(const std::string& rel, mode_t mode) const {
  std::error_code ec;
  fs::create_directories(path(rel), ec);
  chmod(path(rel).c_str(), mode);
}

void FileTree::link(const std::string& rel, const std::string& target) const {
  std::error_code ec;
  fs::create_directories(fs::path(path(rel)).parent_path(), ec);
  if (symlink(target.c_str(), path(rel).c_str()) != 0) ADD_FAILURE() << "cannot link " << path(rel);
}

InDirectory::InDirectory(const std::string& dir) {
  char buf[PATH_MAX];
  old_ = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
  if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
}

InDirectory::~InDirectory() {
  if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
}

}  // namespace corvexa_test
