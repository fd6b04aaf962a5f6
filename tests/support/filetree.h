// Generated directory trees for the file-service tests: a fresh directory open to every user
// (tests may drop to an unprivileged user), filled with files, directories and links, removed
// with its contents when the tree goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace corvexa_test {

class FileTree {
 public:
  FileTree();
  ~FileTree();
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // Parent directories are made as needed.
  void file(const std::string& rel, const std::string& bytes = "x", mode_t mode = 0644) const;
  void dir(const std::string& rel, mode_t mode = 0755) const;
  void link(const std::string& rel, const std::string& target) const;

 private:
  std::string root_;
};

// Changes the working directory for the life of the object.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string old_;
};

}  // namespace corvexa_test
