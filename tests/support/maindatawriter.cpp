/*
 * The section is built as one byte string by appending fields in file order, so the position of
 * each field depends on everything written before it. Lists with a fixed size in the file are
 * padded or cut to it. Some counts can be overridden in the layout, which lets a test announce
 * more or fewer items than it writes. The variable, part and expression tables have one entry per
 * slot: a 0 when it is empty, or a 1 followed by the record.
 */
#include "support/maindatawriter.h"

#include <cstring>

#include "support/archivefile.h"

namespace corvexa_test {

namespace {

void put_text(std::string& out, const std::string& text, size_t width) {
  // Text as long as the field or longer is cut and ends without a terminator; "abc" in a field of
  // 5 gets two NULs.
  std::string t = text.substr(0, width);
  t.resize(width, '\0');
  out += t;
}

}  // namespace

MainDataLayout fresh_main_data() {
  MainDataLayout s;
  s.ints[15] = 2000;          // most points of a surface trace
  s.floats[8] = 0.00011f;     // minimum speed of a trace
  return s;
}

std::string write_main_data(const MainDataLayout& s) {
  std::string out;
  put_f32(out, s.version);
  std::vector<int32_t> ints = s.ints;
  ints.resize(MD_INTS, 0);
  // These counts are set after the resize and replace whatever the caller put in the two words.
  ints[4] = static_cast<int32_t>(s.desc_lines.size());
  ints[6] = static_cast<int32_t>(s.files.size());
  for (int32_t v : ints) put_i32(out, v);
  out.append(19 * 5000 * 4, '\0');  // field cache
  for (int k = 0; k < 9; ++k) put_f32(out, k < static_cast<int>(s.floats.size()) ? s.floats[k] : 0.0f);
  for (int k = 0; k < 200; ++k) put_text(out, k < static_cast<int>(s.elem_desc.size()) ? s.elem_desc[k] : "", 30);
  for (const std::string& l : s.desc_lines) put_text(out, l, 80);
  for (int copy = 0; copy < 3; ++copy)
    for (int slot = 0; slot < 300; ++slot) {
      // When two entries name the same slot the last one wins, and an entry whose slot is outside
      // 0 to 299 is not written.
      const MdVariable* v = nullptr;
      for (const MdVariable& x : s.variables)
        if (x.slot == slot) v = &x;
      if (!v) {
        put_i32(out, 0);
        continue;
      }
      put_i32(out, 1);
      std::vector<int32_t> w = v->words;
      w.resize(MD_NCV_WORDS, 0);
      // Only the announced count can be overridden; the list written below is the real one. A
      // part_count of 5 with two parts announces three that do not follow.
      w[19] = v->part_count != -1 ? v->part_count : static_cast<int32_t>(v->parts.size());
      w[20] = 0;
      for (int32_t x : w) put_i32(out, x);
      for (int32_t p : v->parts) put_i32(out, p);
    }
  for (int slot = 0; slot < 5000; ++slot) {
    const MdPart* p = nullptr;
    for (const MdPart& x : s.parts)
      if (x.slot == slot) p = &x;
    if (!p) {
      put_i32(out, 0);
      continue;
    }
    put_i32(out, 1);
    put_i32(out, p->text_len != -1 ? p->text_len : static_cast<int32_t>(p->text.size()));
    std::vector<int32_t> w = p->words;
    w.resize(MD_CPART_WORDS, 0);
    w[1] = p->parent_count != -1 ? p->parent_count : static_cast<int32_t>(p->parents.size());
    // These words are written as zero whatever the layout holds.
    w[2] = w[3] = w[76] = 0;
    for (int32_t x : w) put_i32(out, x);
    for (int32_t x : p->parents) put_i32(out, x);
    out += p->text;
  }
  for (int slot = 0; slot < 300; ++slot) {
    const MdMath* m = nullptr;
    for (const MdMath& x : s.maths)
      if (x.slot == slot) m = &x;
    if (!m) {
      put_i32(out, 0);
      continue;
    }
    put_i32(out, 1);
    std::string rec(MD_MATH_BYTES, '\0');
    // Copying at most 79 bytes leaves byte 79 as NUL, so the text ends before the words that start
    // at byte 80.
    memcpy(&rec[0], m->text.data(), m->text.size() < 79 ? m->text.size() : 79);
    int32_t words[7] = {5, -1, 4, slot, m->ninstr, m->noperand, 1};  // result reg, class, loc, var, counts, time
    memcpy(&rec[80], words, sizeof words);
    out += rec;
    // items_written replaces both loop counts but not the announced ones: with ninstr 1, noperand
    // 2 and items_written 0, three items are announced and none written.
    int ni = m->items_written != -1 ? m->items_written : m->ninstr;
    int no = m->items_written != -1 ? m->items_written : m->noperand;
    for (int k = 0; k < ni; ++k)
      for (int32_t x : {2, 1 + k, 2 + k, 9, 5}) put_i32(out, x);
    for (int k = 0; k < no; ++k) {
      for (int32_t x : {-1, -2, 0, 0, 0}) put_i32(out, x);
      put_f32(out, 1.5f + static_cast<float>(k));
      put_i32(out, 1 + k);
    }
  }
  // Two rows of 5900 lie one after the other, so entry 2 fills positions 2 and 5902. order_cls
  // needs at least as many entries as order_idx, and neither row holds more than 5900.
  std::vector<int32_t> rows(2 * 5900, 0);
  for (size_t k = 0; k < s.order_idx.size(); ++k) {
    rows[k] = s.order_idx[k];
    rows[5900 + k] = s.order_cls[k];
  }
  for (int32_t x : rows) put_i32(out, x);
  put_i32(out, s.order_num != -1 ? s.order_num : static_cast<int32_t>(s.order_idx.size()));
  put_i32(out, s.files.empty() ? 0 : 1);
  for (const MdFile& f : s.files) {
    put_text(out, f.path, 256);
    put_i32(out, f.size);
    put_text(out, f.date, 40);
    put_i32(out, static_cast<int32_t>(f.lines.size()));
    put_i32(out, 0);
  }
  // The lines of all files follow the last file record, so only the line counts in those records
  // tell which line belongs to which file.
  for (const MdFile& f : s.files)
    for (const std::string& l : f.lines) put_text(out, l, 255);
  std::vector<int32_t> t = s.trailing;
  t.resize(7, 0);
  put_i32(out, t[0]);
  put_i32(out, t[1]);
  // The limits lie between the versions, clear of float rounding. Version 8.0 writes the extra int
  // but neither of the last two, 8.2 writes all three, and 8.3 only the last two.
  if (static_cast<double>(s.version) < 8.2975) put_i32(out, s.extra);
  put_i32(out, t[2]);
  put_i32(out, t[3]);
  put_i32(out, t[4]);
  if (static_cast<double>(s.version) > 8.0025) put_i32(out, t[5]);
  if (static_cast<double>(s.version) > 8.1025) put_i32(out, t[6]);
  return out;
}

}  // namespace corvexa_test
