// A fuzz input as an open stdio file at its start (memory-backed), or null.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

inline FILE* fuzz_memfile(const char* name, const uint8_t* data, size_t size) {
  int fd = memfd_create(name, 0);
  if (fd < 0) return nullptr;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return nullptr;
  }
  lseek(fd, 0, SEEK_SET);
  FILE* f = fdopen(fd, "r+");
  if (!f) close(fd);
  return f;
}
