/*
 * Builds a binary results file in memory from a model description. Builder appends framed records
 * and returns the word position of each; index tables are written after the records they list,
 * while headers that precede their targets are written with zeros and filled in later. The
 * positions are kept in the image's layout, so that a test can find a word and overwrite it with
 * put_word. A position of 0 means "absent", which is unambiguous because the file header occupies
 * word 0. The remaining functions damage an image, save it, or generate brick models to feed to
 * write_ansys.
 */
#include "ansyswriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvexa_test {

namespace {

void reverse(unsigned char* b, int n) { std::reverse(b, b + n); }

class Builder {
 public:
  explicit Builder(bool swapped) : swapped_(swapped) {}
  std::string bytes;

  // Everything appended is a multiple of 4 bytes, so the division is exact.
  int pos() const { return static_cast<int>(bytes.size() / 4); }
  void raw_word(int32_t v) {
    unsigned char b[4];
    memcpy(b, &v, 4);
    if (swapped_) reverse(b, 4);
    bytes.append(reinterpret_cast<const char*>(b), 4);
  }
  // A double is reversed as one 8-byte unit, so its two halves change places as well.
  void raw_double(double v) {
    unsigned char b[8];
    memcpy(b, &v, 8);
    if (swapped_) reverse(b, 8);
    bytes.append(reinterpret_cast<const char*>(b), 8);
  }
  // The length counts the type word and the data in bytes, not the two length words. Three
  // integers give 16, 1, the values, 16: six words in the file. The result is the position of the
  // leading length word.
  int ints(const std::vector<int32_t>& v) {
    int at = pos();
    int32_t len = static_cast<int32_t>(4 + 4 * v.size());
    raw_word(len);
    raw_word(1);
    for (int32_t x : v) raw_word(x);
    raw_word(len);
    return at;
  }
  // Overwrites a word already appended; the size and all later positions stay as they are.
  void patch(int pos, int32_t v) {
    unsigned char b[4];
    memcpy(b, &v, 4);
    if (swapped_) reverse(b, 4);
    memcpy(&bytes[4 * static_cast<size_t>(pos)], b, 4);
  }
  // Type 0 marks doubles, each taking two words: two values give a length of 20 and seven words in
  // the file.
  int doubles(const std::vector<double>& v) {
    int at = pos();
    int32_t len = static_cast<int32_t>(4 + 8 * v.size());
    raw_word(len);
    raw_word(0);
    for (double x : v) raw_double(x);
    raw_word(len);
    return at;
  }

 private:
  bool swapped_;
};

// Characters four to a word in file order, whatever the byte order of the numbers.
// A field beyond a shortened record is not written.
void put_text(std::string* bytes, int record_pos, int record_words, int first_word, int words, const std::string& text) {
  if (first_word + words > record_words) return;
  // The record must already be in the buffer, since this writes in place. Short text is filled up
  // with zero bytes and long text is cut.
  size_t off = 4 * static_cast<size_t>(AnsysImage::data_word(record_pos, first_word));
  for (int k = 0; k < 4 * words; ++k) (*bytes)[off + k] = k < static_cast<int>(text.size()) ? text[k] : '\0';
}

}  // namespace

// pos counts 4-byte words from the start of the file and has to lie inside the image.
void AnsysImage::put_word(int pos, int32_t value) {
  unsigned char b[4];
  memcpy(b, &value, 4);
  if (swapped) reverse(b, 4);
  memcpy(&bytes[4 * static_cast<size_t>(pos)], b, 4);
}

int32_t AnsysImage::word(int pos) const {
  unsigned char b[4];
  memcpy(b, &bytes[4 * static_cast<size_t>(pos)], 4);
  if (swapped) reverse(b, 4);
  int32_t v;
  memcpy(&v, b, 4);
  return v;
}

AnsysImage write_ansys(const AnsysModel& m, bool swapped) {
  Builder w(swapped);
  AnsysImage img;
  img.swapped = swapped;
  std::vector<int32_t> header(static_cast<size_t>(m.header_words), 0);
  // A header of 0 words is allowed: the file code is then left out, and put_text skips every
  // field. The usual 100 words make a record of 103 words, which puts the results header at word
  // 103.
  if (!header.empty()) header[0] = m.file_code;
  w.ints(header);
  put_text(&w.bytes, 0, m.header_words, 9, 1, m.version);
  put_text(&w.bytes, 0, m.header_words, 11, 3, m.machine);
  put_text(&w.bytes, 0, m.header_words, 14, 2, m.job);
  put_text(&w.bytes, 0, m.header_words, 19, 3, m.user);
  put_text(&w.bytes, 0, m.header_words, 40, 20, m.title);
  put_text(&w.bytes, 0, m.header_words, 60, 20, m.subtitle);

  int max_node = m.max_node;
  if (max_node < 0) {
    max_node = 0;
    for (const AnsysNode& n : m.nodes) max_node = std::max(max_node, static_cast<int>(n.number));
  }
  // Words 10, 11, 12, 14 and 15 are pointers to records not yet written; they stay 0 here and are
  // set at the end.
  std::vector<int32_t> rh(40, 0);
  rh[1] = max_node;
  rh[2] = m.num_nodes >= 0 ? m.num_nodes : static_cast<int>(m.nodes.size());
  // Only -1 asks for the derived count, so a test can store another negative number here. Word 2
  // above takes any negative value as a request for the default.
  rh[4] = m.dofs_per_node != -1 ? m.dofs_per_node : m.sets.empty() ? 0 : static_cast<int>(m.sets[0].dofs.size());
  rh[6] = static_cast<int>(m.elements.size());
  rh[8] = m.num_sets != -1 ? m.num_sets : static_cast<int>(m.sets.size());
  img.at.results_header = w.ints(rh);

  std::vector<int32_t> equiv = m.nodal_equiv;
  if (equiv.empty())
    for (const AnsysNode& n : m.nodes) equiv.push_back(static_cast<int32_t>(n.number));
  img.at.nodal_equiv = w.ints(equiv);

  img.at.geom_header = w.ints(std::vector<int32_t>(static_cast<size_t>(m.geom_header_words), 0));

  for (const AnsysElementType& t : m.types) {
    if (!t.present) {
      img.at.etype_records.push_back(0);
      continue;
    }
    std::vector<int32_t> r(100, 0);
    r[0] = t.number;
    r[1] = t.routine;
    r[60] = t.nodes;
    r[93] = t.stress_nodes;
    img.at.etype_records.push_back(w.ints(r));
  }
  img.at.etype_index = w.ints(std::vector<int32_t>(img.at.etype_records.begin(), img.at.etype_records.end()));

  for (const AnsysElement& e : m.elements) {
    if (!e.present) {
      img.at.elem_records.push_back(0);
      continue;
    }
    // Ten leading words, then the nodes from data word 10 on; an element with 8 nodes has 18 data
    // words.
    std::vector<int32_t> r = {e.mat, e.type, e.real, e.number, e.esys, 0, 0, 0, 0, 0};
    r.insert(r.end(), e.nodes.begin(), e.nodes.end());
    img.at.elem_records.push_back(w.ints(r));
  }
  img.at.elem_index = w.ints(std::vector<int32_t>(img.at.elem_records.begin(), img.at.elem_records.end()));

  std::vector<double> nd;
  for (const AnsysNode& n : m.nodes) nd.insert(nd.end(), {n.number, n.x, n.y, n.z, n.ax, n.ay, n.az});
  img.at.node_record = w.doubles(nd);

  // data sets: solutions and extensions first, then the header that points at them
  const bool relative = std::stod(m.version) > 5.49;
  std::vector<int32_t> index;
  std::vector<double> times;
  std::vector<int32_t> steps;
  for (const AnsysSet& set : m.sets) {
    // the header comes first, the records it points at after it
    std::vector<int32_t> h(static_cast<size_t>(std::max(set.header_words, 100)), 0);
    // Reserves the header with zeros, because the positions it holds are known only after the
    // records behind it are written. The working copy h has at least 100 words, so the slots up to
    // 99 can be set even for a shorter header.
    const int at = w.ints(std::vector<int32_t>(static_cast<size_t>(set.header_words), 0));
    // For versions above 5.49, pointers count from the set's own header. After a 100-word header
    // at word 1000 the next record is at 1103 and is stored as 103.
    const int rel = relative ? at : 0;
    // Without values a one-word integer record is still written, so the pointer is not 0.
    if (set.nodal) h[10] = set.nodal_values.empty() ? w.ints({0}) : w.doubles(set.nodal_values);
    if (set.element) {
      // One entry per element of the model; elements without items keep 0.
      std::vector<int32_t> esl(m.elements.size(), 0);
      for (size_t e = 0; e < set.elem_items.size() && e < esl.size(); ++e) {
        if (set.elem_items[e].empty()) continue;
        std::vector<int32_t> rec(25, 0);
        for (const AnsysItem& it : set.elem_items[e]) {
          if (it.item < 1 || it.item > 25) continue;
          // A run of zeros is stored as a negative count in place of a position, so rel is not
          // subtracted from it.
          rec[static_cast<size_t>(it.item - 1)] = it.zeros > 0 ? -it.zeros : w.doubles(it.values) - rel;
        }
        esl[e] = w.ints(rec) - rel;
      }
      h[11] = esl.empty() ? w.ints({0}) : w.ints(esl);
    }
    const int n = static_cast<int>(set.dofs.size());
    h[19] = n;
    if (set.extension) {
      // Codes start at word 0 and labels at word 32: three degrees of freedom make 35 words, with
      // labels in words 32 to 34.
      std::vector<int32_t> ext(static_cast<size_t>(32 + n), 0);
      for (int k = 0; k < n; ++k) ext[static_cast<size_t>(k)] = set.dofs[static_cast<size_t>(k)];
      h[99] = w.ints(ext);
      for (int k = 0; k < n && k < static_cast<int>(set.labels.size()); ++k)
        put_text(&w.bytes, h[99], 32 + n, 32 + k, 1, set.labels[static_cast<size_t>(k)]);
    } else {
      // Without an extension the codes go into words 20 to 49, which leaves room for 30.
      for (int k = 0; k < n && k < 30; ++k) h[static_cast<size_t>(20 + k)] = set.dofs[static_cast<size_t>(k)];
    }
    const int f = static_cast<int>(set.fluid_dofs.size());
    if (f > 0) {
      std::vector<int32_t> ext(static_cast<size_t>(32 + f), 0);
      // Code 33 is stored as 1.
      for (int k = 0; k < f; ++k) ext[static_cast<size_t>(k)] = set.fluid_dofs[static_cast<size_t>(k)] - 32;
      h[97] = f;
      h[98] = w.ints(ext);
      for (int k = 0; k < f && k < static_cast<int>(set.fluid_labels.size()); ++k)
        put_text(&w.bytes, h[98], 32 + f, 32 + k, 1, set.fluid_labels[static_cast<size_t>(k)]);
    }
    // Has to come after the label writes above, which use h[98] and h[99] as absolute positions.
    // Entries of 0 mean "no record" and are left alone.
    if (relative)
      for (int k : {10, 11, 12, 13, 14, 95, 96, 98, 99})
        if (h[static_cast<size_t>(k)] > 0) h[static_cast<size_t>(k)] -= at;
    // Copies back only the words the header really has; going further would overwrite the records
    // behind it.
    for (int k = 0; k < set.header_words; ++k) w.patch(AnsysImage::data_word(at, k), h[static_cast<size_t>(k)]);
    img.at.sol_headers.push_back(at);
    // An absent set is still written in full and its position kept in sol_headers; only the index
    // entry is 0.
    index.push_back(set.present ? at : 0);
    times.push_back(set.time);
    // Three words per set: 1 and the set's ordinal twice, so the second set adds 1, 2, 2.
    steps.insert(steps.end(), {1, static_cast<int32_t>(index.size()), static_cast<int32_t>(index.size())});
  }
  if (!m.sets.empty()) {
    img.at.ds_index = w.ints(index);
    // A smaller count drops times from the end and a larger one adds 0.0. With 0 no table is
    // written and its pointer stays 0.
    if (m.time_entries >= 0) times.resize(static_cast<size_t>(m.time_entries));
    if (!times.empty()) img.at.time_table = w.doubles(times);
    img.at.step_table = w.ints(steps);
  }
  img.bytes = std::move(w.bytes);

  // pointers, now that the records stand
  const int rhp = img.at.results_header;
  img.put_word(AnsysImage::data_word(rhp, 10), img.at.ds_index);
  img.put_word(AnsysImage::data_word(rhp, 11), img.at.time_table);
  img.put_word(AnsysImage::data_word(rhp, 12), img.at.step_table);
  img.put_word(AnsysImage::data_word(rhp, 14), img.at.nodal_equiv);
  img.put_word(AnsysImage::data_word(rhp, 15), img.at.geom_header);
  const int gh = img.at.geom_header;
  // Word 10 is the highest one set here, so a shorter geometry header is left all zero instead of
  // spilling into the next record.
  if (m.geom_header_words > 10) {
    img.put_word(AnsysImage::data_word(gh, 1), m.geom_types >= 0 ? m.geom_types : static_cast<int>(m.types.size()));
    img.put_word(AnsysImage::data_word(gh, 3), m.geom_nodes >= 0 ? m.geom_nodes : static_cast<int>(m.nodes.size()));
    img.put_word(AnsysImage::data_word(gh, 4),
                 m.geom_elements >= 0 ? m.geom_elements : static_cast<int>(m.elements.size()));
    img.put_word(AnsysImage::data_word(gh, 6), img.at.etype_index);
    img.put_word(AnsysImage::data_word(gh, 8), img.at.node_record);
    img.put_word(AnsysImage::data_word(gh, 10), img.at.elem_index);
  }
  return img;
}

std::string ansys_int_record(const std::vector<int32_t>& values, bool swapped) {
  Builder w(swapped);
  w.ints(values);
  return w.bytes;
}

std::string ansys_double_record(const std::vector<double>& values, bool swapped) {
  Builder w(swapped);
  w.doubles(values);
  return w.bytes;
}

void ansys_mutate(AnsysImage* img, const uint8_t* data, size_t size) {
  const int words = static_cast<int>(img->bytes.size() / 4);
  if (words < 1) return;
  size_t k = 0;
  for (; k + 6 <= size; k += 6) {
    // The position is little-endian: bytes 5 and 1 give 261, taken modulo the word count so that
    // it falls inside the image.
    int pos = (data[k] | data[k + 1] << 8) % words;
    int32_t v;
    memcpy(&v, data + k + 2, 4);
    img->put_word(pos, v);
  }
  // One to five bytes may be left over, and only the first counts: 128 halves the file and 0
  // empties it. The cut may fall inside a word.
  if (k < size) img->bytes.resize(img->bytes.size() * data[k] / 256);
}

bool ansys_write_file(const std::string& path, const AnsysImage& img) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(img.bytes.data(), 1, img.bytes.size(), f) == img.bytes.size();
  // fclose comes first so that the file is closed even after a failed write; its own failure also
  // counts, as buffered data may be written only then.
  return fclose(f) == 0 && ok;
}

AnsysModel ansys_hex_brick(int nx, int ny, int nz) {
  AnsysModel m;
  m.types = {AnsysElementType{}};
  // With nx = 2 and ny = 1, node (1, 1, 1) is 1 + 1 + 3 * (1 + 2 * 1) = 11. The loops below run x
  // fastest, so node number n is stored at index n - 1.
  auto id = [nx, ny](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        AnsysNode nd;
        nd.number = id(i, j, k);
        nd.x = i;
        nd.y = j;
        nd.z = k;
        m.nodes.push_back(nd);
      }
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        AnsysElement el;
        el.number = ++e;
        // Goes round the lower face and then the upper one in the same sense; a single cube gives
        // 1, 2, 4, 3, 5, 6, 8, 7.
        el.nodes = {id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                    id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        m.elements.push_back(el);
      }
  return m;
}

AnsysModel ansys_hex_row(int n) {
  AnsysModel m = ansys_hex_brick(n, 1, 1);
  m.title = "hex row";
  return m;
}

}  // namespace corvexa_test
