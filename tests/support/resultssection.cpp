/*
 * Walks a binary results section from start to end, keeping the values tests look at and skipping
 * the rest by computed size. All reads go through a bounds-checked cursor whose failure is
 * permanent, so a cut section ends the walk instead of reading past the data. Later blocks depend
 * on earlier ones: the header gives the time set range, the time sets give the step counts, and
 * these size the variable and file set data. The offset of each block start is recorded on the
 * way.
 */
#include "support/resultssection.h"

#include <cstring>

namespace corvexa_test {

namespace {

// Holds a reference, so the string must outlive the cursor. After the first failed read the
// position stays put and i() and f() return 0.
struct Cursor {
  const std::string& d;
  size_t at = 0;
  bool bad = false;
  bool take(void* p, size_t n) {
    if (bad || at + n > d.size()) {
      bad = true;
      return false;
    }
    // A null target advances without copying, which is how skip works.
    if (p) memcpy(p, d.data() + at, n);
    at += n;
    return true;
  }
  int32_t i() {
    int32_t v = 0;
    take(&v, 4);
    return v;
  }
  float f() {
    float v = 0;
    take(&v, 4);
    return v;
  }
  void ints(int32_t* v, int n) { take(v, 4 * static_cast<size_t>(n)); }
  void skip(size_t n) { take(nullptr, n); }
};

constexpr int FRAME_BYTES = 40172;

}  // namespace

ResultsSection parse_results_section(const std::string& d) {
  ResultsSection r;
  Cursor c{d};
  r.blocks.push_back(c.at);
  r.version = c.f();
  // One byte more than is read and zero-filled, so the name is terminated even if all 255 bytes
  // are used.
  char name[256] = {};
  c.take(name, 255);
  r.geom_name = name;
  r.undef = c.f();
  c.ints(r.header, 34);
  for (float& t : r.times) t = c.f();
  r.blocks.push_back(c.at);
  const int H = r.header[7];
  // Slots run from 0 to H inclusive. An empty slot consists of its flag alone.
  for (int id = 0; id <= H && !c.bad; ++id) {
    if (c.i() != 1) continue;
    int32_t w[33];
    c.ints(w, 33);
    c.skip(16 + 80);
    ResultsTset t;
    t.id = id;
    t.kind = w[0];
    t.nsteps = w[2];
    // Stops on an implausible count before it drives the loop; ok is still false at this point.
    if (t.nsteps < 0 || t.nsteps > 1000000) return r;
    for (int k = 0; k < t.nsteps; ++k) t.times.push_back(c.f());
    if (t.nsteps > 0) {
      t.has_fname_nums = c.i() == 1;
      if (t.has_fname_nums) c.skip(4 * static_cast<size_t>(t.nsteps));
    }
    r.tsets.push_back(t);
  }
  r.blocks.push_back(c.at);
  r.nframes = r.header[0];
  if (r.nframes < 0 || r.nframes > 1024) return r;
  std::vector<std::pair<int, int>> counts;
  // The fixed-size records of all frames come first and their variable-length data after them, so
  // the counts are collected here and applied in a second loop.
  for (int f = 0; f < r.nframes && !c.bad; ++f) {
    size_t base = c.at;
    c.skip(FRAME_BYTES);
    if (c.bad) return r;
    int32_t ncopies, nmembers;
    memcpy(&ncopies, d.data() + base + 4, 4);
    memcpy(&nmembers, d.data() + base + 164, 4);
    counts.push_back({ncopies, nmembers});
  }
  // Four bytes per copy and member: 2 copies of 3 members take 24 bytes.
  for (auto [ncopies, nmembers] : counts)
    if (ncopies != 0 && nmembers != 0) c.skip(4 * static_cast<size_t>(ncopies) * static_cast<size_t>(nmembers));
  r.blocks.push_back(c.at);
  c.ints(r.summary, 15);
  r.blocks.push_back(c.at);
  r.var_table = c.i() == 1;
  if (r.var_table) {
    for (int v = 0; v <= r.summary[0] && !c.bad; ++v) {
      if (c.i() != 1) continue;
      // A variable has content only when both flags are 1; the second is present only after a
      // first of 1.
      if (c.i() != 1) continue;
      ResultsVar x;
      x.slot = v;
      r.var_name_at.push_back(c.at);
      char vn[81] = {};
      c.take(vn, 80);
      x.name = vn;
      r.var_ints_at.push_back(c.at);
      c.ints(x.ints, 20);
      c.skip(8);
      // Step counts of the model and measured time sets.
      auto steps = [&](int tset) {
        for (const ResultsTset& t : r.tsets)
          if (t.id == tset) return t.nsteps;
        return 0;
      };
      const int present[4] = {x.ints[7], x.ints[8], x.ints[12], x.ints[13]};
      for (int k = 0; k < 4 && !c.bad; ++k) {
        if (!present[k]) continue;
        int tset = k < 2 ? x.ints[4] : x.ints[9];
        // Slot 0 and variables without a time set of their own use the header's: entry 2 for the
        // first two sides, entry 3 for the last two.
        if (v == 0 || tset == 0) tset = k < 2 ? r.header[2] : r.header[3];
        int n = steps(tset);
        c.skip(4 + 255);
        // The flag is read before n is tested, so it is consumed even when there are no steps and
        // no array follows.
        if (c.i() == 1 && n > 0) c.skip(4 * static_cast<size_t>(n));
        int32_t fl[7];
        c.ints(fl, 7);
        // Each part that is present has 17 flagged columns, then 17 more with 8 bytes per step if
        // fl[6] is set, and 17 with 4 bytes per step if fl[5] is set. The order of the two tests
        // is the storage order.
        for (int p = 0; p < fl[4] && !c.bad; ++p) {
          c.skip(8);
          if (c.i() != 1) continue;
          for (int t = 0; t < 17; ++t)
            if (c.i() == 1 && n > 0) c.skip(4 * static_cast<size_t>(n));
          if (fl[6])
            for (int t = 0; t < 17; ++t)
              if (c.i() == 1 && n > 0) c.skip(8 * static_cast<size_t>(n));
          if (fl[5])
            for (int t = 0; t < 17; ++t)
              if (c.i() == 1 && n > 0) c.skip(4 * static_cast<size_t>(n));
        }
        // Compares the first 13 characters, so any name starting with "Analysis_Time" counts as
        // having no list.
        if (fl[0] && x.name.compare(0, 13, "Analysis_Time") != 0) {
          x.const_list = true;
          c.i();
          int cnt = c.i();
          for (int k2 = 0; k2 < cnt && !c.bad; ++k2) x.const_values.push_back(c.f());
        }
      }
      r.vars.push_back(x);
    }
  }
  r.blocks.push_back(c.at);
  c.ints(r.t1file, 7);
  if (r.t1file[0] != 0) {
    for (int id = 0; id <= r.t1file[6] && !c.bad; ++id) {
      if (c.i() != 1) continue;
      int32_t h[4];
      c.ints(h, 4);
      ++r.saved_fsets;
      int n = 0, flags = 0;
      for (const ResultsTset& t : r.tsets)
        if (t.id == h[2]) n = t.nsteps;
      (void)flags;
      // The set's flags are in its 33 ints; the reader keeps only the step count, so the
      // offsets columns follow from the summary and the set's model/measured flags, read here.
      size_t at = r.blocks[1];
      int fl = 0;
      {
        // A second cursor walks the time sets again from their block start to fetch w[5] of the
        // matching set, leaving the main position untouched.
        Cursor t{d, at};
        for (int tid = 0; tid <= H; ++tid) {
          if (t.i() != 1) continue;
          int32_t w[33];
          t.ints(w, 33);
          t.skip(96);
          if (tid == h[2]) fl = w[5];
          if (w[2] > 0) {
            t.skip(4 * static_cast<size_t>(w[2]));
            if (t.i() == 1) t.skip(4 * static_cast<size_t>(w[2]));
          }
        }
      }
      // With both bits set, summary[13] = 2 and summary[14] = 0 there are 3 + 1 = 4 columns, so
      // each step takes 8 + 16 = 24 bytes.
      int cols = ((fl & 1) ? r.summary[13] + 1 : 0) + ((fl & 2) ? r.summary[14] + 1 : 0);
      c.skip(static_cast<size_t>(n) * (8 + 4 * static_cast<size_t>(cols > 0 ? cols : 0)));
    }
  }
  r.blocks.push_back(c.at);
  // Bytes left over after the last block count as failure too.
  r.ok = !c.bad && c.at == d.size();
  return r;
}

}  // namespace corvexa_test
