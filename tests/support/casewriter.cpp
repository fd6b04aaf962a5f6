/*
 * Writes case file text and multi-step data files from plain descriptions, so that tests can
 * produce many layouts, including unusual ones. Case text is put together section by section, and
 * a section without content is left out with its heading. Multi-step files wrap each step's bytes
 * in begin and end markers, record where the data starts, and can close with an index of those
 * offsets. Both are returned as strings in memory; nothing here touches the disk.
 */
#include "support/casewriter.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <type_traits>

namespace corvexa_test {

namespace {

std::string num(float v) {
  char b[48];
  // Nine significant digits are enough to read a float back exactly; 0.1f becomes 0.100000001.
  snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
  return b;
}

template <class T>
void list_lines(std::ostringstream& out, const std::string& key, const std::vector<T>& v, int per_line) {
  out << key << ":";
  for (size_t i = 0; i < v.size(); ++i) {
    // The separator goes before a value, so no line ends in a blank. With five values and per_line
    // 2, lines break before the third and the fifth; 0 keeps them on one line.
    if (per_line > 0 && i > 0 && i % static_cast<size_t>(per_line) == 0) out << "\n";
    else out << " ";
    if constexpr (std::is_same_v<T, float>)
      out << num(v[i]);
    else
      out << v[i];
  }
  out << "\n";
}

}  // namespace

std::string case_file_text(const CaseDescription& d) {
  std::ostringstream out;
  out << "# generated case file\n";
  if (d.format) {
    out << "FORMAT\n" << "type: " << d.type_word;
    if (!d.third_word.empty()) out << " " << d.third_word;
    out << "\n\n";
  }
  const CaseGeometry& g = d.geometry;
  if (!g.model.empty() || !g.measured.empty() || !g.match.empty()) {
    out << "GEOMETRY\n";
    if (!g.model.empty()) {
      out << "model:";
      // Set numbers are told apart by position, time set before file set, and 0 means not written.
      // A file set given without a time set would land in the time set's place.
      if (g.model_tset) out << " " << g.model_tset;
      if (g.model_fset) out << " " << g.model_fset;
      out << " " << g.model << (g.model_coords_only ? " change_coords_only" : "") << "\n";
    }
    if (!g.measured.empty()) {
      out << "measured:";
      if (g.meas_tset) out << " " << g.meas_tset;
      if (g.meas_fset) out << " " << g.meas_fset;
      out << " " << g.measured << "\n";
    }
    if (!g.match.empty()) out << "match: " << g.match << "\n";
    out << "\n";
  }
  if (!d.variables.empty()) {
    out << "VARIABLE\n";
    for (const CaseVariable& v : d.variables) {
      out << v.type_ref << ":";
      if (v.tset) out << " " << v.tset;
      if (v.fset) out << " " << v.fset;
      out << " " << v.desc;
      if (!v.file.empty()) out << " " << v.file;
      if (!v.ifile.empty()) out << " " << v.ifile;
      for (size_t i = 0; i < v.values.size(); ++i) {
        // A break replaces the blank here too, so the first value always stays on the line of the
        // description.
        if (v.values_per_line > 0 && i > 0 && i % static_cast<size_t>(v.values_per_line) == 0) out << "\n";
        else out << " ";
        out << num(v.values[i]);
      }
      if (!v.freq.empty()) out << " " << v.freq;
      out << "\n";
    }
    out << "\n";
  }
  if (!d.time_sets.empty()) {
    out << "TIME\n";
    for (const CaseTimeSet& t : d.time_sets) {
      out << "time set: " << t.id;
      if (!t.desc.empty()) out << " " << t.desc;
      out << "\nnumber of steps: " << t.nsteps << "\n";
      // Negative means left out, since 0 is a valid start number and has to be written.
      if (t.start >= 0) out << "filename start number: " << t.start << "\n";
      if (t.increment >= 0) out << "filename increment: " << t.increment << "\n";
      if (!t.fnums.empty()) list_lines(out, "filename numbers", t.fnums, t.values_per_line);
      if (!t.times.empty()) list_lines(out, "time values", t.times, t.values_per_line);
      out << "\n";
    }
  }
  if (!d.file_sets.empty()) {
    out << "FILE\n";
    for (const CaseFileSet& f : d.file_sets) {
      out << "file set: " << f.id << "\n";
      for (const auto& [index, n] : f.files) out << "filename index: " << index << "\nnumber of steps: " << n << "\n";
      out << "\n";
    }
  }
  // Trailer lines are copied unchanged after the other sections, so a test can append text the
  // description has no field for.
  for (const std::string& line : d.trailer) out << line << "\n";
  return out.str();
}

namespace {

std::string record80(const std::string& text) {
  std::string r(80, '\0');
  // Shorter text is padded with zero bytes; text of 80 bytes or more fills the record with no
  // terminator.
  memcpy(r.data(), text.data(), text.size() < 80 ? text.size() : 80);
  return r;
}

std::string int4(int32_t v, Endian order) {
  std::string s(4, '\0');
  uint32_t u = static_cast<uint32_t>(v);
  // Shifting makes the result independent of the host's byte order: 1 gives 01 00 00 00 for Little
  // and 00 00 00 01 otherwise.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((u >> (order == Endian::Little ? 8 * i : 8 * (3 - i))) & 0xFF);
  return s;
}

std::string line20(int64_t v) {
  char b[32];
  // Values of up to 20 characters take 21 bytes with the newline, so the ASCII index has lines of
  // fixed width.
  snprintf(b, sizeof b, "%20lld\n", static_cast<long long>(v));
  return b;
}

}  // namespace

StepFile multistep_file(const std::vector<std::string>& steps, bool binary, bool with_index, Endian order,
                        const std::string& head, int first_step_number) {
  StepFile f;
  f.bytes = head;
  for (size_t i = 0; i < steps.size(); ++i) {
    char marker[64];
    // The number counts from first_step_number, while the time in brackets is half the loop index:
    // the third step shows (1).
    snprintf(marker, sizeof marker, "BEGIN TIME STEP # %d (%g)", first_step_number + static_cast<int>(i),
             static_cast<double>(i) * 0.5);
    f.bytes += binary ? record80(marker) : std::string(marker) + "\n";
    // Taken after the marker, so it points at the data itself. In a binary file without head the
    // first offset is 80; if that step has 40 bytes, the next is 80 + 40 + 80 + 80 = 280.
    f.data_offsets.push_back(static_cast<int64_t>(f.bytes.size()));
    f.bytes += steps[i];
    f.bytes += binary ? record80("END TIME STEP") : std::string("END TIME STEP\n");
  }
  if (!with_index) return f;
  // Must be taken before the index is appended, because it is stored inside the index as the
  // position where the index begins.
  const int64_t index_at = static_cast<int64_t>(f.bytes.size());
  if (binary) {
    // Binary index words are 4 bytes, so offsets must fit in an int32_t. Two steps give count, two
    // offsets, a zero and the index position, 20 bytes, followed by the 80-byte FILE_INDEX record.
    f.bytes += int4(static_cast<int32_t>(steps.size()), order);
    for (int64_t off : f.data_offsets) f.bytes += int4(static_cast<int32_t>(off), order);
    f.bytes += int4(0, order);
    f.bytes += int4(static_cast<int32_t>(index_at), order);
    f.bytes += record80("FILE_INDEX");
  } else {
    // Same order of entries as the binary index, with a text line for each number.
    f.bytes += line20(static_cast<int64_t>(steps.size()));
    for (int64_t off : f.data_offsets) f.bytes += line20(off);
    f.bytes += line20(0);
    f.bytes += line20(index_at);
    f.bytes += "FILE_INDEX\n";
  }
  return f;
}

CaseVariable file_variable(const std::string& type_ref, const std::string& desc, const std::string& file,
                           const std::string& ifile, const std::string& freq) {
  CaseVariable v;
  v.type_ref = type_ref;
  v.desc = desc;
  v.file = file;
  v.ifile = ifile;
  v.freq = freq;
  return v;
}

}  // namespace corvexa_test
