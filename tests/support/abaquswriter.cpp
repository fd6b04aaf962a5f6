/*
 * Serialises lists of typed records into the ASCII or the blocked binary form of a results file,
 * and expands a model description into such a list. abaqus_model_records fixes the record order,
 * and the small record builders make the result records that go into a model's increments. Both
 * serialisers count the length and the key as words of a record, so a record with three fields has
 * length 5. The printed set listing is separate: it takes sets directly and produces plain text.
 */
#include "support/abaquswriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvexa_test {

AbaqusField af_int(int32_t v) { return AbaqusField{'I', v, 0.0, ""}; }
AbaqusField af_real(double v) { return AbaqusField{'D', 0, v, ""}; }
AbaqusField af_text(const std::string& s) { return AbaqusField{'A', 0, 0.0, s}; }

namespace {

// The two-character width counts the minus sign: 2001 becomes "I 42001" and -5 becomes "I 2-5". An
// int32_t needs at most 11 characters, so two places are enough.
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
  // 1.0 comes out as "D 1.000000000000000D+00". Infinities and NaN print without an exponent,
  // hence the test for npos.
  size_t e = s.find('E');
  if (e != std::string::npos) s[e] = 'D';
  return "D" + s;
}

// The field is 9 characters for any input: longer text is cut and shorter text padded, so "C3D8"
// becomes "AC3D8" and four blanks.
std::string text_field(const std::string& t) {
  std::string s = t.substr(0, 8);
  s.resize(8, ' ');
  return "A" + s;
}

// An integer fills an 8-byte word but sits in its first four bytes in both byte orders. 2001 is 00
// 00 07 D1 in big-endian and D1 07 00 00 in little-endian, each followed by four zero bytes.
void put_word_int(std::string& out, int32_t v, bool big) {
  unsigned char b[8] = {};
  uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) b[big ? 3 - k : k] = static_cast<unsigned char>(u >> (8 * k));
  out.append(reinterpret_cast<const char*>(b), 8);
}

// Shifting the 64-bit pattern, rather than copying its bytes, makes the output independent of the
// byte order of the machine running the test.
void put_word_real(std::string& out, double v, bool big) {
  uint64_t u;
  memcpy(&u, &v, 8);
  unsigned char b[8];
  for (int k = 0; k < 8; ++k) b[big ? 7 - k : k] = static_cast<unsigned char>(u >> (8 * k));
  out.append(reinterpret_cast<const char*>(b), 8);
}

// Block markers are 4 bytes wide, unlike the 8-byte data words.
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
  // The column carries over from one record to the next, so records share lines.
  int col = 0;
  auto put = [&](const std::string& s) {
    for (char c : s) {
      // The break goes in only when another character follows, so a full last line gets no empty
      // line after it. Fields may be split anywhere, even inside a number. A width of 0 turns
      // wrapping off.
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
    // The count precedes the key in the output, so the body has to be built first and the length
    // put in front of it.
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
    // Offsets are taken before the block markers are added. Offset 4096, the start of the second
    // block's data, is byte 4108 of the file: three markers lie before it.
    if (positions) positions->push_back(static_cast<int64_t>(stream.size()));
    put_word_int(stream, 2 + static_cast<int32_t>(r.fields.size()), big);
    put_word_int(stream, r.key, big);
    for (const AbaqusField& f : r.fields) {
      if (f.kind == 'I') {
        put_word_int(stream, f.i, big);
      } else if (f.kind == 'D') {
        put_word_real(stream, f.d, big);
      } else {
        // Text keeps its character order in both byte orders; only numbers are reversed.
        std::string t = f.a.substr(0, 8);
        t.resize(8, ' ');
        stream += t;
      }
    }
    // The rest of the block stays empty after the end of an increment.
    if (r.key == 2001 && stream.size() % 4096) stream.resize((stream.size() / 4096 + 1) * 4096, '\0');
  }
  // Does nothing when the last record was an end of increment, which has already filled its block.
  // An empty list stays empty and gives a file without blocks.
  if (stream.size() % 4096) stream.resize((stream.size() / 4096 + 1) * 4096, '\0');
  std::string out;
  int nblocks = static_cast<int>(stream.size() / 4096);
  for (int b = 0; b < nblocks; ++b) {
    // A shortened last block has markers that agree with its reduced size, so it is well formed
    // apart from its length.
    int bytes = b == nblocks - 1 && o.short_last_block > 0 ? o.short_last_block : 4096;
    // A bad marker changes only the number written; the block still carries its usual data. A bad
    // trailing marker on a full block reads 4088.
    int lead = b == o.bad_lead_block ? 5000 : bytes;
    put_marker(out, lead, big);
    out.append(stream, static_cast<size_t>(b) * 4096, static_cast<size_t>(bytes));
    put_marker(out, b == o.bad_trail_block ? bytes - 8 : bytes, big);
  }
  return out;
}

}  // namespace corvexa_test

namespace corvexa_test {

std::vector<AbaqusRec> abaqus_model_records(const AbaqusModel& m) {
  std::vector<AbaqusRec> r;
  if (m.with_release)
    r.push_back(AbaqusRec{1921, {af_text(m.release), af_text(m.date1), af_text(m.date2), af_text(m.time),
                                 af_int(static_cast<int32_t>(m.elems.size())),
                                 af_int(static_cast<int32_t>(m.nodes.size())), af_real(0.0)}});
  AbaqusRec head{1922, {}};
  std::string h = m.heading;
  // Cut or padded to 80 characters, so that the ten 8-character pieces below exist for any
  // heading.
  h.resize(80, ' ');
  for (int k = 0; k < 10; ++k) head.fields.push_back(af_text(h.substr(static_cast<size_t>(8 * k), 8)));
  r.push_back(head);
  for (const AbaqusElem& e : m.elems) {
    AbaqusRec rec{1900, {af_int(e.id), af_text(e.type)}};
    for (int n : e.nodes) rec.fields.push_back(af_int(n));
    r.push_back(rec);
  }
  for (const AbaqusNode& n : m.nodes) r.push_back(AbaqusRec{1901, {af_int(n.id), af_real(n.x), af_real(n.y), af_real(n.z)}});
  for (const AbaqusSet& s : m.sets) {
    // With a split of 2, five members give one 1933 record of two and 1934 records of two and one.
    // Without a split the first record takes all members; the loop below then never starts, which
    // matters because a split of 0 would not advance k.
    size_t first = s.continuation_split > 0 ? std::min<size_t>(s.members.size(), static_cast<size_t>(s.continuation_split))
                                            : s.members.size();
    AbaqusRec rec{1933, {af_text(s.name)}};
    for (size_t k = 0; k < first; ++k) rec.fields.push_back(af_int(s.members[k]));
    r.push_back(rec);
    for (size_t k = first; k < s.members.size();) {
      AbaqusRec more{1934, {}};
      for (int c = 0; c < s.continuation_split && k < s.members.size(); ++c, ++k) more.fields.push_back(af_int(s.members[k]));
      r.push_back(more);
    }
  }
  // The model data ends with an end-of-increment record; surfaces follow it, then the increments.
  r.push_back(AbaqusRec{2001, {af_real(0.0)}});
  for (const AbaqusSurface& s : m.surfaces) {
    r.push_back(AbaqusRec{1501, {af_text(s.name), af_int(s.dimension), af_int(1),
                                 af_int(static_cast<int32_t>(s.facets.size()))}});
    for (size_t f = 0; f < s.facets.size(); ++f) {
      // Each facet record holds the facet number counted from 1, a constant 1, the node count and
      // then the nodes.
      AbaqusRec fr{1502, {af_int(static_cast<int32_t>(f) + 1), af_int(1), af_int(static_cast<int32_t>(s.facets[f].size()))}};
      for (int n : s.facets[f]) fr.fields.push_back(af_int(n));
      r.push_back(fr);
    }
  }
  // Empty increments are made only when no results are given; their times are 0, 1, 2 and so on.
  for (int inc = 0; m.results.empty() && inc < m.increments; ++inc) {
    r.push_back(AbaqusRec{2000, {af_real(inc), af_real(1.0), af_real(0.0)}});
    r.push_back(AbaqusRec{2001, {af_real(0.0)}});
  }
  for (const AbaqusIncrement& inc : m.results) {
    r.push_back(AbaqusRec{2000, {af_real(inc.time), af_real(1.0), af_real(0.0)}});
    r.insert(r.end(), inc.records.begin(), inc.records.end());
    r.push_back(AbaqusRec{2001, {af_real(0.0)}});
  }
  return r;
}

// Nine fields, so the record is 11 words long; the empty text becomes a word of eight blanks.
AbaqusRec abaqus_header(int id, int ip, int sp, int location, int direct, int shear) {
  return AbaqusRec{1, {af_int(id), af_int(ip), af_int(sp), af_int(location), af_text(""), af_int(direct),
                       af_int(shear), af_int(0), af_int(0)}};
}

AbaqusRec abaqus_values(int key, const std::vector<double>& reals) {
  AbaqusRec r{key, {}};
  for (double v : reals) r.fields.push_back(af_real(v));
  return r;
}

AbaqusRec abaqus_node_values(int key, int node, const std::vector<double>& reals) {
  AbaqusRec r = abaqus_values(key, reals);
  r.fields.insert(r.fields.begin(), af_int(node));
  return r;
}

AbaqusRec abaqus_ints(int key, const std::vector<int>& ints) {
  AbaqusRec r{key, {}};
  for (int v : ints) r.fields.push_back(af_int(v));
  return r;
}

std::string abaqus_dat_listing(const std::vector<AbaqusSet>& sets, const AbaqusDatOptions& o) {
  std::string out = "1\n   ABAQUS printed output\n\n                         E L E M E N T   S E T S\n\n";
  int lines = 0;
  for (const AbaqusSet& s : sets) {
    size_t k = 0;
    bool first = true;
    // The body runs at least once, so a set without members still gets its name line. Thirty
    // members take lines of 12, 12 and 6.
    do {
      // Columns 10-19 hold the name; a set's first line says MEMBERS before the 12 fields of 8
      // that start at column 29.
      char line[200];
      // Continuation lines print blanks of the same widths, 28 characters in all, which keeps
      // their member fields in the same columns.
      snprintf(line, sizeof line, "%9s%-10.10s%-9s", "", first ? s.name.c_str() : "", first ? " MEMBERS" : "");
      std::string l(line);
      for (int f = 0; f < 12 && k < s.members.size(); ++f, ++k) {
        char field[16];
        snprintf(field, sizeof field, "%8d", s.members[k]);
        l += field;
      }
      out += l + "\n";
      first = false;
      // The line count runs across all sets and is compared for equality, so at most one page
      // break is inserted, and none with the default of -1.
      if (++lines == o.page_break_after) out += "1\n heading 1\n heading 2\n heading 3\n heading 4\n heading 5\n";
    } while (k < s.members.size());
  }
  if (o.end_with_node) out += "\n                         N O D E   D E F I N I T I O N S\n";
  return out;
}

}  // namespace corvexa_test
