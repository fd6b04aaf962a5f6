#include "support/abaquswriter.h"

#include <cstdio>
#include <cstring>

namespace corvexa_test {

AbaqusField af_int(int32_t v) { return AbaqusField{'I', v, 0.0, ""}; }
AbaqusField af_real(double v) { return AbaqusField{'D', 0, v, ""}; }
AbaqusField af_text(const std::string& s) { return AbaqusField{'A', 0, 0.0, s}; }

namespace {

std::string int_field(int32_t v) {
  std::string digits = std::to_string(v);
  char w[3];
  snprintf(w, sizeof w, "%2d", static_cast<int>(digits.size()));
  return std::string("I") + w + digits;
}

std::string real_field(double v) {
  char buf[64];
  // 22 characters: sign blank, mantissa with 15 decimals, "D" exponent.
  snprintf(buf, sizeof buf, "%22.15E", v);
  std::string s(buf);
  size_t e = s.find('E');
  if (e != std::string::npos) s[e] = 'D';
  return "D" + s;
}

std::string text_field(const std::string& t) {
  std::string s = t.substr(0, 8);
  s.resize(8, ' ');
  return "A" + s;
}

void put_word_int(std::string& out, int32_t v, bool big) {
  unsigned char b[8] = {};
  uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) b[big ? 3 - k : k] = static_cast<unsigned char>(u >> (8 * k));
  out.append(reinterpret_cast<const char*>(b), 8);
}

void put_word_real(std::string& out, double v, bool big) {
  uint64_t u;
  memcpy(&u, &v, 8);
  unsigned char b[8];
  for (int k = 0; k < 8; ++k) b[big ? 7 - k : k] = static_cast<unsigned char>(u >> (8 * k));
  out.append(reinterpret_cast<const char*>(b), 8);
}

void put_marker(std::string& out, int32_t v, bool big) {
  uint32_t u = static_cast<uint32_t>(v);
  unsigned char b[4];
  for (int k = 0; k < 4; ++k) b[big ? 3 - k : k] = static_cast<unsigned char>(u >> (8 * k));
  out.append(reinterpret_cast<const char*>(b), 4);
}

}  // namespace

std::string abaqus_ascii(const std::vector<AbaqusRec>& recs, const AbaqusAsciiOptions& o) {
  const std::string eol = o.crlf ? "\r\n" : "\n";
  std::string out;
  int col = 0;
  auto put = [&](const std::string& s) {
    for (char c : s) {
      if (o.line_width > 0 && col == o.line_width) {
        out += eol;
        col = 0;
      }
      out += c;
      ++col;
    }
  };
  for (const AbaqusRec& r : recs) {
    std::string body = int_field(r.key);
    for (const AbaqusField& f : r.fields)
      body += f.kind == 'I' ? int_field(f.i) : f.kind == 'D' ? real_field(f.d) : text_field(f.a);
    int words = 2 + static_cast<int>(r.fields.size());
    put("*");
    if (o.break_after_star) {
      out += eol;
      col = 0;
    }
    put(int_field(words) + body);
  }
  out += eol;
  return out;
}

std::string abaqus_binary(const std::vector<AbaqusRec>& recs, const AbaqusBinaryOptions& o,
                          std::vector<int64_t>* positions) {
  const bool big = o.big_endian;
  std::string stream;
  for (const AbaqusRec& r : recs) {
    if (positions) positions->push_back(static_cast<int64_t>(stream.size()));
    put_word_int(stream, 2 + static_cast<int32_t>(r.fields.size()), big);
    put_word_int(stream, r.key, big);
    for (const AbaqusField& f : r.fields) {
      if (f.kind == 'I') {
        put_word_int(stream, f.i, big);
      } else if (f.kind == 'D') {
        put_word_real(stream, f.d, big);
      } else {
        std::string t = f.a.substr(0, 8);
        t.resize(8, ' ');
        stream += t;
      }
    }
    // The rest of the block stays empty after the end of an increment.
    if (r.key == 2001 && stream.size() % 4096) stream.resize((stream.size() / 4096 + 1) * 4096, '\0');
  }
  if (stream.size() % 4096) stream.resize((stream.size() / 4096 + 1) * 4096, '\0');
  std::string out;
  int nblocks = static_cast<int>(stream.size() / 4096);
  for (int b = 0; b < nblocks; ++b) {
    int bytes = b == nblocks - 1 && o.short_last_block > 0 ? o.short_last_block : 4096;
    int lead = b == o.bad_lead_block ? 5000 : bytes;
    put_marker(out, lead, big);
    out.append(stream, static_cast<size_t>(b) * 4096, static_cast<size_t>(bytes));
    put_marker(out, b == o.bad_trail_block ? bytes - 8 : bytes, big);
  }
  return out;
}

}  // namespace corvexa_test
