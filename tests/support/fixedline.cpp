/*
 * Appends fields to one growing line, each call returning the object so that calls chain, and adds
 * the line end only when the text is taken out. Fields wider than their width are kept whole,
 * which moves the later columns to the right.
 */
#include "fixedline.h"

#include <cmath>
#include <cstdio>

namespace corvexa_test {

FixedLine& FixedLine::text(const std::string& s, int width) {
  s_ += s;
  if (width > static_cast<int>(s.size())) s_.append(static_cast<size_t>(width) - s.size(), ' ');
  return *this;
}

FixedLine& FixedLine::right(const std::string& s, int width) {
  if (width > static_cast<int>(s.size())) s_.append(static_cast<size_t>(width) - s.size(), ' ');
  s_ += s;
  return *this;
}

FixedLine& FixedLine::integer(long v, int width) { return right(std::to_string(v), width); }

FixedLine& FixedLine::fixed(double v, int width, int decimals) {
  char b[128];
  snprintf(b, sizeof b, "%*.*f", width, decimals, v);
  s_ += b;
  return *this;
}

FixedLine& FixedLine::sci(double v, int width, int decimals) {
  char b[128];
  snprintf(b, sizeof b, "%*.*E", width, decimals, v);
  s_ += b;
  return *this;
}

// Prints the magnitude in C form, drops the decimal point and raises the exponent by one to make
// up for the moved point. With 9 digits, -12.5 prints as 1.25000000E+01, gives the digits
// 125000000 and exponent 2, and ends as -0.125000000E+02.
std::string fortran_e_text(double v, int width, int digits) {
  // d.ddd...E+xx with `digits` significant digits, shifted to 0.ddd...E+(xx+1)
  char b[128];
  int exp10 = 0;
  // Zero keeps these digits and exponent 0, since raising its exponent would give E+01.
  std::string mant(static_cast<size_t>(digits), '0');
  if (v != 0.0) {
    snprintf(b, sizeof b, "%.*E", digits - 1, std::fabs(v));
    std::string t = b;
    const size_t e = t.find('E');
    mant = t.substr(0, 1) + t.substr(2, e - 2);
    exp10 = std::stoi(t.substr(e + 1)) + 1;
  }
  char out[128];
  snprintf(out, sizeof out, "%s0.%sE%c%02d", v < 0 ? "-" : "", mant.c_str(), exp10 < 0 ? '-' : '+', std::abs(exp10));
  std::string s = out;
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

FixedLine& FixedLine::fortran_e(double v, int width, int digits) {
  s_ += fortran_e_text(v, width, digits);
  return *this;
}

std::string FixedLine::str(bool crlf) const { return s_ + (crlf ? "\r\n" : "\n"); }

}  // namespace corvexa_test
