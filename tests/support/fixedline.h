// Builder of fixed-column text lines for the text-format fixture writers: fields of fixed
// width, Fortran E fields, ended by LF or CR LF.
#pragma once

#include <string>

namespace corvexa_test {

// One text line of fixed-width fields, ended by LF or CR LF.
class FixedLine {
 public:
  FixedLine& text(const std::string& s, int width = 0);  // left-aligned, padded to width
  FixedLine& right(const std::string& s, int width);     // right-aligned
  FixedLine& integer(long v, int width);                 // right-aligned integer
  FixedLine& fixed(double v, int width, int decimals);   // "%*.*f"
  FixedLine& sci(double v, int width, int decimals);     // "%*.*E"
  // A Fortran E field of width w and d digits: " 0.123456789E+01" for E16.9.
  FixedLine& fortran_e(double v, int width = 16, int digits = 9);
  std::string str(bool crlf = false) const;               // with its line end
  const std::string& body() const { return s_; }
 private:
  std::string s_;
};
// The Fortran E text of a value (width 16, 9 digits: " 0.123456789E+01").
std::string fortran_e_text(double v, int width = 16, int digits = 9);

}  // namespace corvexa_test
