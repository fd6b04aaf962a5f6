// Reads a fuzz input byte by byte; past its end every byte is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct FuzzBytes {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

// `file` written to `path`: false when it cannot be opened.
inline bool write_whole(const std::string& file, const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  return true;
}

// The rest of the input laid over `file`: three bytes a change (two placing it, one the value),
// a single byte left cutting the file short; then written to `path`. False when it cannot be.
inline bool write_mutated(FuzzBytes& in, std::string file, const std::string& path) {
  while (in.n >= 3 && !file.empty()) {
    const uint8_t where = in.u8();
    const size_t at = static_cast<size_t>(in.u8()) * 7 + where;
    file[at % file.size()] = static_cast<char>(in.u8());
  }
  if (in.n == 1 && !file.empty()) file.resize(in.u8() % file.size());
  return write_whole(file, path);
}

// The same for files larger than the three-byte places reach: four bytes a change (two placing it
// anywhere in the file, scaled to its size, one the value, one unused), and a last pair of bytes
// cutting the file at a place scaled the same way.
inline bool write_mutated_wide(FuzzBytes& in, std::string file, const std::string& path) {
  auto place = [&](size_t size) {
    const size_t hi = in.u8();
    return (hi << 8 | in.u8()) * size / 65536;
  };
  while (in.n >= 4 && !file.empty()) {
    const size_t at = place(file.size());
    file[at] = static_cast<char>(in.u8());
    in.u8();
  }
  if (in.n >= 2 && !file.empty()) file.resize(place(file.size()));
  return write_whole(file, path);
}
