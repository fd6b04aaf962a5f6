// The files of one save, written under temporary names beside their targets and put in place
// only once every one of them is complete: a save that fails (a full disk, a write error, a
// server killed halfway) leaves the files it would have replaced exactly as they were.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class SafeSave {
 public:
  SafeSave() = default;
  ~SafeSave();  // removes every temporary not yet put in place
  SafeSave(const SafeSave&) = delete;
  SafeSave& operator=(const SafeSave&) = delete;

  // Opens the temporary that stands for `target` for binary writing: with `append` the one this
  // save already made, at its end (null when there is none); otherwise an empty one, made the
  // first time beside the target with mode 0600 (a target that is no regular file, such as a
  // device, is written in place). Null with errno set on failure. The file put in place gets the
  // mode of the file it replaces, or of a new file.
  FILE* open(const std::string& target, bool append);
  // True when this save has a temporary for `target`.
  bool holds(const std::string& target) const;
  // Puts every temporary on disk and renames it over its target, `last` after all the others.
  // False with errno set at the first failure; the temporaries not yet renamed are removed.
  bool commit(const std::string& last = {});
  // Removes every temporary not yet put in place.
  void discard();

 private:
  struct Entry {
    std::string target;  // the name asked for
    std::string place;   // where the file goes: the target, or what it links to
    std::string temp;    // empty for a file written in place (a device or a pipe)
    unsigned mode = 0;   // permission bits of the file put in place
  };
  const Entry* find(const std::string& target) const;
  std::vector<Entry> files_;
};
