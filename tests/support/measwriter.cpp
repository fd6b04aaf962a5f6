/*
 * Builds measured-particle test files as strings in memory. The geometry and value writers each
 * branch on the storage: ASCII is assembled line by line here, while both binary forms go through
 * a RecordWriter that takes a Fortran flag and the byte order. The results writer produces the
 * text file that names steps, times and variables. Nothing is kept between calls.
 */
#include "support/measwriter.h"

#include <cstdio>

#include "support/fixturefiles.h"

namespace corvexa_test {

std::string meas_particle_line(int id, float x, float y, float z) {
  char buf[64];
  // The widths add up to 8 + 3 * 12 = 44 characters. A negative float such as -1.00000e+00 fills
  // its 12 columns exactly, so neighbours touch and a reader must cut by column, not at blanks.
  snprintf(buf, sizeof buf, "%8d%12.5e%12.5e%12.5e", id, static_cast<double>(x), static_cast<double>(y),
           static_cast<double>(z));
  return buf;
}

std::string write_meas_geom(const MeasStep& s, Storage storage, const MeasAscii& a, bool storage_record,
                            Endian order) {
  // The count comes from ids alone, so xyz must hold at least three floats for each id.
  const int n = static_cast<int>(s.ids.size());
  if (storage == Storage::Ascii) {
    const std::string eol = a.crlf ? "\r\n" : "\n";
    std::string out = s.desc + eol + s.label + eol + std::to_string(n) + eol;
    for (int i = 0; i < n; ++i) {
      out += meas_particle_line(s.ids[i], s.xyz[3 * i], s.xyz[3 * i + 1], s.xyz[3 * i + 2]);
      out += std::string(static_cast<size_t>(a.trailing_blanks), ' ');
      // The last particle line gets its line end only when final_newline is set, which lets a test
      // end the file in mid-line.
      if (i + 1 < n || a.final_newline) out += eol;
    }
    return out;
  }
  RecordWriter w(storage == Storage::FortranBinary, order);
  if (storage_record) w.text(storage == Storage::CBinary ? "C Binary" : "Fortran Binary");
  w.text(s.desc).text(s.label).i32(n);
  w.ints(std::vector<int32_t>(s.ids.begin(), s.ids.end()));
  w.floats(s.xyz);
  return w.bytes();
}

std::string write_meas_results(const MeasResults& r) {
  std::string out;
  for (int i = 0; i < r.leading_comments; ++i) out += "# comment " + std::to_string(i) + "\n";
  out += std::to_string(r.scalars.size()) + " " + std::to_string(r.vectors.size()) + " " +
         std::to_string(r.geom_flag) + "\n";
  // Without times the file still describes one step, at time 0.
  const size_t n = r.times.empty() ? 1 : r.times.size();
  out += std::to_string(n) + "\n";
  for (size_t i = 0; i < n; ++i) {
    char buf[32];
    snprintf(buf, sizeof buf, "%g", r.times.empty() ? 0.0 : static_cast<double>(r.times[i]));
    out += buf;
    // Four times go on a line: with six times, the breaks come after the fourth and the sixth.
    out += (i + 1 == n || i % 4 == 3) ? "\n" : " ";
  }
  // The file numbering line is written only for more than one step.
  if (n > 1) out += std::to_string(r.fname_beg) + " " + std::to_string(r.fname_inc) + "\n";
  out += r.geometry + "\n";
  for (const auto& v : r.scalars) out += v + "\n";
  for (const auto& v : r.vectors) out += v + "\n";
  return out;
}

std::string write_meas_scalar(const std::vector<float>& values) {
  std::string out = "measured scalar\n";
  for (size_t i = 0; i < values.size(); ++i) {
    char buf[16];
    snprintf(buf, sizeof buf, "%12.5e", static_cast<double>(values[i]));
    out += buf;
    // Breaks after every sixth value and after the last one; with no values the file is just its
    // description line.
    if (i % 6 == 5 || i + 1 == values.size()) out += "\n";
  }
  return out;
}

std::string write_meas_values(const std::vector<float>& values, Storage storage, Endian order) {
  if (storage == Storage::Ascii) return write_meas_scalar(values);
  RecordWriter w(storage == Storage::FortranBinary, order);
  w.text("measured variable").floats(values);
  return w.bytes();
}

}  // namespace corvexa_test
