/*
 * Builds small archive images in memory and drives the "data backup" command of a running server
 * with them. Numbers are copied as the four raw bytes they have in host memory, so an image has
 * the byte order of the machine running the tests. A save goes through the server first and then
 * has the header and name field cut off; a restore puts those two in front of crafted data and
 * hands over the file.
 */
#include "support/archivefile.h"

#include <cstring>

namespace corvexa_test {

void put_i32(std::string& out, int32_t v) {
  char b[4];
  memcpy(b, &v, 4);
  out.append(b, 4);
}

void put_f32(std::string& out, float v) {
  char b[4];
  memcpy(b, &v, 4);
  out.append(b, 4);
}

int32_t get_i32(const std::string& in, size_t off) {
  int32_t v = 0;
  // An offset with fewer than four bytes behind it leaves 0, which looks the same as a stored
  // zero.
  if (off + 4 <= in.size()) memcpy(&v, in.data() + off, 4);
  return v;
}

float get_f32(const std::string& in, size_t off) {
  float v = 0;
  if (off + 4 <= in.size()) memcpy(&v, in.data() + off, 4);
  return v;
}

std::string archive_header(const ArchiveHeader& h) {
  std::string out;
  put_f32(out, h.version);
  // 4 bytes of version, 7 * 4 of ints and 30 of name make the 62 of ARCHIVE_HEADER_BYTES. Words
  // past the seventh are dropped.
  for (int k = 0; k < 7; ++k) put_i32(out, k < static_cast<int>(h.words.size()) ? h.words[k] : 0);
  std::string name = h.name.substr(0, 30);
  name.resize(30, '\0');
  return out + name;
}

std::string section_field(const std::string& name) {
  std::string f = name.substr(0, SECTION_NAME_BYTES);
  f.resize(SECTION_NAME_BYTES, '\0');
  return f;
}

std::vector<int> data_backup(ServerSession& s, int mode, const std::string& file, const ArchiveHeader& h,
                             const std::string& dir) {
  s.command("data backup");
  s.send_int(mode);
  s.send_string(file);
  s.send_string(h.name);
  s.send_ints(h.words);
  s.send_floats({h.version});
  s.send_string(dir);
  std::vector<int> replies{s.recv_int()};
  if (replies[0] == 1) replies.push_back(s.recv_int());
  return replies;
}

std::string save_one_section(ServerSession& s, const std::string& dir) {
  ArchiveHeader h;
  if (data_backup(s, 0, dir + "/save.bkup", h, dir) != std::vector<int>{1, 1}) return "";
  std::string file = read_file(dir + "/save.bkup");
  // 62 + 25 = 87, so the first section's data starts at byte 87, and a file no longer than that
  // gives an empty string.
  constexpr size_t at = ARCHIVE_HEADER_BYTES + SECTION_NAME_BYTES;
  return file.size() > at ? file.substr(at) : "";
}

std::vector<int> restore_one_section(ServerSession& s, const std::string& dir, const std::string& name,
                                     const std::string& data) {
  ArchiveHeader h;
  write_file(dir + "/in.bkup", archive_header(h) + section_field(name) + data);
  return data_backup(s, 2, dir + "/in.bkup", h, dir);
}

size_t section_data_offset(const std::string& archive, const std::string& name) {
  std::string field = section_field(name);
  // Starting behind the header keeps the session name from matching. The zero fill is part of the
  // pattern, so "ab" does not match a field holding "abc".
  size_t at = archive.find(field, ARCHIVE_HEADER_BYTES);
  return at == std::string::npos ? at : at + SECTION_NAME_BYTES;
}

}  // namespace corvexa_test
