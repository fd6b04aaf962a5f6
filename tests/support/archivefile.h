// Archive files for tests: the 62-byte header and the 25-byte section name fields, written from
// the file layout; and the client side of "data backup" (request and replies).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.h"

namespace corvexa_test {

struct ArchiveHeader {
  float version = 8.3f;
  std::vector<int> words = {1, 0, 0, 2026, 12, 27, 3};  // 7 header ints
  std::string name = "session";
};

constexpr int ARCHIVE_HEADER_BYTES = 62;
constexpr int SECTION_NAME_BYTES = 25;

// The header bytes: version, 7 ints (missing ones 0), the name cut to 30 bytes and zero-filled.
std::string archive_header(const ArchiveHeader& h);
// A name field: the name and zero bytes up to 25 (the name cut to 25 bytes).
std::string section_field(const std::string& name);

// Little helpers for crafting section data.
void put_i32(std::string& out, int32_t v);
void put_f32(std::string& out, float v);
int32_t get_i32(const std::string& in, size_t off);
float get_f32(const std::string& in, size_t off);

// Sends "data backup" and reads its replies: one reply when it is not 1, two otherwise.
std::vector<int> data_backup(ServerSession& s, int mode, const std::string& file, const ArchiveHeader& h,
                             const std::string& dir);

// Under BACKUP_TEST_SECT: saves into dir/save.bkup and gives the section's data (empty when the
// save did not answer 1, 1); restores dir/in.bkup made of a header, the name field and `data`.
std::string save_one_section(ServerSession& s, const std::string& dir);
std::vector<int> restore_one_section(ServerSession& s, const std::string& dir, const std::string& name,
                                     const std::string& data);

// Offset of a section's data in an archive image (after its name field), or npos when no name
// field of that name is found at a section boundary the walk of known sizes can reach; callers
// pass the images they wrote themselves, so the search is by the field's bytes.
size_t section_data_offset(const std::string& archive, const std::string& name);

}  // namespace corvexa_test
