// Small writers for generated test fixtures: a fresh temporary directory per test and byte-level
// record writers for ASCII, C-binary and Fortran-binary data files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa_test {

// A fresh directory under TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to name inside the directory and returns the full path.
  std::string write(const std::string& name, const std::string& bytes) const;
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};

// Byte order of the values a writer emits.
enum class Endian { Little, Big };

// Builds a data file record by record. With `fortran` every record is framed by two 4-byte
// length words (written in the writer's byte order).
class RecordWriter {
 public:
  RecordWriter(bool fortran, Endian order) : fortran_(fortran), order_(order) {}
  RecordWriter& text(const std::string& s);            // one 80-byte record, NUL padded
  RecordWriter& i32(int32_t v);                         // one single-value record
  RecordWriter& f32(float v);
  RecordWriter& ints(const std::vector<int32_t>& v);    // one array record
  RecordWriter& floats(const std::vector<float>& v);
  RecordWriter& doubles(const std::vector<double>& v);
  // A record framed with explicit length words (for wrong framing).
  RecordWriter& framed_raw(const std::string& data, uint32_t lead, uint32_t tail);
  RecordWriter& raw(const std::string& bytes);          // unframed bytes
  const std::string& bytes() const { return out_; }

 private:
  void put4(uint32_t v);
  void put8(uint64_t v);
  void begin(uint32_t n);
  void end(uint32_t n);
  bool fortran_;
  Endian order_;
  std::string out_;
};

}  // namespace corvexa_test
