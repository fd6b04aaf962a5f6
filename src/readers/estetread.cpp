/*
 * Reads a results file holding one structured block and builds parts from it. readestet_geom opens
 * the file, read_control takes the counts, and every later record position is computed from those
 * counts, so they must be set before anything else is sought. Coordinates and indicators are held
 * in file-wide arrays while parts are built; estet_part_builder copies from them into the part,
 * after which they can be released or parked. The step index is filled on demand, each step
 * starting where the previous one ends. Nearly all state is global and belongs to the file
 * currently open.
 */
#include "readers/estetread.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "model/activetime.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "model/partdims.h"
#include "model/structured.h"
#include "ownformat/geom.h"
#include "ownformat/geomstream.h"
#include "readers/blockpart.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

FILE* Estet_file = nullptr;
char Estet_fname[EST_FNAME_LEN + 1] = "";
// Node counts in i, j and k; Dsize is their product.
int Im[3] = {0, 0, 0};
int Dsize = 0;
int Estet_ncells = 0;
// Variables stored with a value per node; they come first in a step.
int Nbv1 = 0;
// Variables stored with a value per extended cell, after the node variables.
int Nbv2 = 0;
// 0: cylindrical coordinate lines, 1: Cartesian lines, 2: a full point for each node.
int Coors = 1;
char Estet_title1[EST_TITLE_LEN] = "";
char Estet_title2[EST_TITLE_LEN] = "";
// Resident coordinates, Dsize values each when loaded, even when the file stores only lines.
std::vector<float> Xcoore, Ycoore, Zcoore;
int Estet_coords_loaded = 0;
// One indicator per node, held with 1 and -1 already exchanged from the file's values.
std::vector<int> Pindic;
int Estet_pindic_loaded = 0;
// 0: zeros but no ones, 1: ones but no zeros, 2: both, 3: neither found or nothing read yet.
int Estet_indic_summary = 3;
int Estet_step_indexed[EST_MAX_STEPS] = {};
// Entry n is the start of step n and entry n + 1 its end, so indexing a step also supplies the
// next start.
int64_t Estet_step_offset[EST_MAX_STEPS] = {};
// Position of each variable's record, meaningful only where Estet_step_indexed is set.
int64_t Estet_var_offset[EST_MAX_STEPS][EST_VARS_PER_STEP] = {};

int Estet_part_id = 0;
// Minimum and maximum plane for i, j and k in turn, 0-based and inclusive; the steps are kept
// apart in Estet_ijk_step.
int Estet_ijk_range[6] = {};
int Estet_ijk_step[3] = {1, 1, 1};
int Estet_iblank_option = 0;

namespace {

constexpr int64_t REC_FRAME = 8;         // the two length words around a payload
constexpr int64_t NAMES_POS = 816;       // after the control and second header records
constexpr int64_t NAMES_REC = 808;       // a names record with its frame
constexpr int STEP_WORDS = 3;            // words of a step record
constexpr int TITLE1_AT = 0, TITLE2_AT = 688, TITLE_BYTES = 80;
constexpr int NAMES_AT = 400, UNITS_AT = 544, SECOND_UNITS_AT = 400;
constexpr int IND_CONTROL_DIMS = 0, IND_NBV1 = 7, IND_NBV2 = 8, IND_CYL = 14, IND_CURV = 15;

// Positions found on first use since the file was opened.
bool Names_known = false, Coords_known = false, Indic_known = false, Step0_known = false;
// Each position holds only while its flag above is set, and depends on the current counts.
int64_t Estet_names_pos = 0, Estet_coords_pos = 0, Estet_indic_pos = 0;

void swap_words(void* data, size_t n) {
  if (SwapBytes) estet_swap_words(data, n);
}

bool skip4(FILE* f) { return cx_fseek(f, 4, SEEK_CUR) == CXF_OK; }

// One payload of n words between its length words, swapped when asked.
bool read_payload(FILE* f, void* data, size_t n) {
  // The length words are passed over without being compared with n. On success the file stands at
  // the next record, which lets callers read consecutive records after one seek.
  if (!skip4(f)) return false;
  if (n > 0 && fread(data, 4, n, f) != n) return false;
  swap_words(data, n);
  return skip4(f);
}

int nvars() { return Nbv1 + Nbv2; }

// Extended cells of a cell record.
int64_t ext_cells() {
  // One more than the node count in each direction: 3 x 4 x 5 nodes give 4 * 5 * 6 = 120 values.
  return (static_cast<int64_t>(Im[0]) + 1) * (static_cast<int64_t>(Im[1]) + 1) * (static_cast<int64_t>(Im[2]) + 1);
}

// Values of coordinate record d.
int64_t coord_count(int d) { return Coors == 2 ? Dsize : Im[d]; }


// Point of node (i, j, k) from the three coordinate lines.
void line_point(const float* a, const float* b, const float* c, int i, int j, int k, float* x, float* y, float* z) {
  // For cylindrical lines a is the radius and b the angle in radians; the third line is z in both
  // cases.
  if (Coors == 0) {
    const float cs = static_cast<float>(cos(b[j])), sn = static_cast<float>(sin(b[j]));
    *x = a[i] * cs;
    *y = a[i] * sn;
  } else {
    *x = a[i];
    *y = b[j];
  }
  *z = c[k];
}

// Sizes v to n zeroed elements. When memory runs out the error is reported and v is left empty, so
// the caller only has to return.
template <class T>
bool make(std::vector<T>& v, size_t n, const char* fn) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    v.clear();
    v.shrink_to_fit();
    CX_FAIL(CXE_MEMORY, fn, D1CALLOC_FAILED);
    return false;
  }
  return true;
}

void release_coords() {
  Xcoore.clear();
  Xcoore.shrink_to_fit();
  Ycoore.clear();
  Ycoore.shrink_to_fit();
  Zcoore.clear();
  Zcoore.shrink_to_fit();
  Estet_coords_loaded = 0;
}

void release_indicators() {
  Pindic.clear();
  Pindic.shrink_to_fit();
  Estet_pindic_loaded = 0;
}

// Swaps 1 and -1 in place and leaves other values: {-1, 0, 1, 5} becomes {1, 0, -1, 5}. A second
// pass would undo the first, so it must run exactly once on freshly read data.
void exchange(int* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (v[i] == -1)
      v[i] = 1;
    else if (v[i] == 1)
      v[i] = -1;
  }
}

// Title bytes: trailing blanks dropped, at most 78 characters, then a newline.
void take_title(const char* src, char* dst) {
  // A full title of 78 characters needs 80 bytes in dst with its newline and terminator; a blank
  // one becomes just a newline.
  int n = TITLE_BYTES;
  while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == '\0')) --n;
  if (n > EST_TITLE_KEEP) n = EST_TITLE_KEEP;
  memcpy(dst, src, static_cast<size_t>(n));
  dst[n] = '\n';
  dst[n + 1] = '\0';
}

// A 16-character field without its trailing and leading blanks.
void take_field(const char* src, char* dst) {
  // dst needs EST_FIELD + 1 bytes, since the field in the file need not end with a null.
  memcpy(dst, src, EST_FIELD);
  dst[EST_FIELD] = '\0';
  int n = static_cast<int>(strlen(dst));
  while (n > 0 && dst[n - 1] == ' ') dst[--n] = '\0';
  kill_leading_spaces(dst);
}

}  // namespace

// Reverses regardless of the file's byte order; swap_words above is the form that looks at
// SwapBytes.
void estet_swap_words(void* data, size_t n) { reverse_words(data, static_cast<int64_t>(n)); }

void kill_leading_spaces(char* text) {
  if (!text) return;
  size_t n = 0;
  while (text[n] == ' ') ++n;
  // The ranges overlap, hence memmove; the extra byte carries the terminator along.
  if (n) memmove(text, text + n, strlen(text + n) + 1);
}

// Drops everything derived from the previous file but leaves the file open and the counts alone.
// Estet_var_offset is not cleared, because its rows count only where a step is flagged as indexed.
// A caller that installs a step index of its own must do so after this call.
void estet_start_afresh() {
  Names_known = Coords_known = Indic_known = Step0_known = false;
  memset(Estet_step_indexed, 0, sizeof Estet_step_indexed);
  memset(Estet_step_offset, 0, sizeof Estet_step_offset);
  Estet_indic_summary = 3;
  release_coords();
  release_indicators();
  estet_drop_parked_grid();
}

// For a step index filled in from elsewhere, such as an archive. Marking step 0 as known stops
// note_first_step from overwriting the installed position, while the other positions are computed
// again from the current counts.
void estet_keep_step_index() {
  Names_known = Coords_known = Indic_known = false;
  Step0_known = true;
}

void estet_close_file() {
  if (Estet_file) cx_fclose(Estet_file);
  Estet_file = nullptr;
  // The parked arrays came from the file being closed and must not return under another one.
  estet_drop_parked_grid();
}

namespace {

// A grid set aside so that it can come back without reading the file again, as long as the model's
// time has not moved.
struct ParkedGrid {
  bool held = false;
  float time = 0.0f;   // the model's current step when it was parked
  std::vector<float> x, y, z;
  std::vector<int> indicators;
};
ParkedGrid Parked;

}  // namespace

void estet_drop_parked_grid() {
  Parked.held = false;
  // Swapping with an empty temporary gives the memory back at once; clear alone would keep the
  // capacity.
  std::vector<float>().swap(Parked.x);
  std::vector<float>().swap(Parked.y);
  std::vector<float>().swap(Parked.z);
  std::vector<int>().swap(Parked.indicators);
}

void estet_park_grid() {
  // Only a complete grid is worth parking. The arrays change hands by swap, without a copy, and
  // whatever an earlier parking held lands in the resident vectors, where the releases below free
  // it.
  if (Estet_coords_loaded && Estet_pindic_loaded) {
    Parked.x.swap(Xcoore);
    Parked.y.swap(Ycoore);
    Parked.z.swap(Zcoore);
    Parked.indicators.swap(Pindic);
    Parked.held = true;
    Parked.time = get_tspan_cur_step(0, 0);
  }
  release_coords();
  release_indicators();
}

bool estet_unpark_grid() {
  if (!Parked.held) return false;
  // A parked grid of another time, or one that would replace arrays loaded since, is discarded;
  // the caller then has to read the file.
  if (Parked.time != get_tspan_cur_step(0, 0) || Estet_coords_loaded || Estet_pindic_loaded) {
    estet_drop_parked_grid();
    return false;
  }
  Xcoore.swap(Parked.x);
  Ycoore.swap(Parked.y);
  Zcoore.swap(Parked.z);
  Pindic.swap(Parked.indicators);
  Parked.held = false;
  Estet_coords_loaded = Estet_pindic_loaded = 1;
  return true;
}

// Returns 0 when the counts are taken, -1 when the header is unusable and 1 when memory runs out.
// The globals change only after all checks and allocations have succeeded, so a failure keeps the
// former values.
int read_control() {
  // Byte 4 is the first payload word, just past the record's leading length word.
  if (!Estet_file || cx_fseek(Estet_file, 4, SEEK_SET) != CXF_OK) return -1;
  int32_t w[EST_CONTROL_WORDS];
  if (fread(w, 4, EST_CONTROL_WORDS, Estet_file) != EST_CONTROL_WORDS) return -1;
  swap_words(w, EST_CONTROL_WORDS);
  const int64_t im = w[IND_CONTROL_DIMS], jm = w[IND_CONTROL_DIMS + 1], km = w[IND_CONTROL_DIMS + 2];
  const int64_t nb1 = w[IND_NBV1], nb2 = w[IND_NBV2];
  // Checked before any count sizes a table or a record position.
  if (im < 1 || jm < 1 || km < 1 || nb1 < 0 || nb2 < 0 || nb1 + nb2 > EST_MAX_VARS) return -1;
  int64_t nodes = 0, cells = 0;
  // The product of two 32-bit counts fits 64 bits, so only the third factor needs the overflow
  // check. 2000 x 2000 x 1000 nodes, 4,000,000,000, exceed INT_MAX and are refused.
  if (__builtin_mul_overflow(im * jm, km, &nodes) || nodes > INT_MAX ||
      __builtin_mul_overflow((im + 1) * (jm + 1), km + 1, &cells) || cells > INT_MAX)
    return -1;
  // The curvilinear word wins when both it and the cylindrical word are 1.
  const int coors = w[IND_CURV] == 1 ? 2 : w[IND_CYL] == 1 ? 0 : 1;
  const int64_t dsize = im * jm * km;
  // Smallest file that can hold the grid. For 10 x 20 x 30 nodes on coordinate lines and one names
  // record: 816 + 808, plus 4 * 60 + 24 for the lines, plus 4 * 6000 + 8 for the indicators, 25896
  // bytes. A negative file size skips the comparison.
  int64_t need = NAMES_POS + NAMES_REC * (nb1 + nb2 > EST_FIRST_NAMES ? 2 : 1);
  need += coors == 2 ? 3 * (4 * dsize + REC_FRAME) : 4 * (im + jm + km) + 3 * REC_FRAME;
  need += 4 * dsize + REC_FRAME;
  const int64_t size = cx_file_size(Estet_file);
  if (size >= 0 && size < need) return -1;

  // The three dimension tables are allocated together before the old ones are freed, so Idim, Jdim
  // and Kdim always describe the same block.
  int* di = static_cast<int*>(calloc(1, sizeof(int)));
  int* dj = static_cast<int*>(calloc(1, sizeof(int)));
  int* dk = static_cast<int*>(calloc(1, sizeof(int)));
  if (!di || !dj || !dk) {
    free(di);
    free(dj);
    free(dk);
    CX_FAIL(CXE_MEMORY, " ", D1CALLOC_FAILED);
    return 1;
  }
  Im[0] = static_cast<int>(im);
  Im[1] = static_cast<int>(jm);
  Im[2] = static_cast<int>(km);
  Dsize = static_cast<int>(dsize);
  // Cells between nodes, so a block one plane thick in some direction counts 0 here.
  Estet_ncells = static_cast<int>((im - 1) * (jm - 1) * (km - 1));
  Nbv1 = static_cast<int>(nb1);
  Nbv2 = static_cast<int>(nb2);
  Coors = coors;
  free(Idim);
  free(Jdim);
  free(Kdim);
  *di = Im[0];
  *dj = Im[1];
  *dk = Im[2];
  Idim = di;
  Jdim = dj;
  Kdim = dk;
  Num_blocks = 1;
  return 0;
}

int estet_seek_names() {
  if (!Estet_file) return -1;
  if (!Names_known) {
    Estet_names_pos = NAMES_POS;
    Names_known = true;
  }
  return cx_fseek(Estet_file, Estet_names_pos, SEEK_SET) == CXF_OK ? 0 : -1;
}

int estet_seek_coords() {
  if (!Estet_file) return -1;
  if (!Coords_known) {
    // The second names record exists only when the variables overflow the first, so Nbv1 and Nbv2
    // must be final before the first call; the result is then reused.
    Estet_coords_pos = NAMES_POS + NAMES_REC + (nvars() > EST_FIRST_NAMES ? NAMES_REC : 0);
    Coords_known = true;
  }
  return cx_fseek(Estet_file, Estet_coords_pos, SEEK_SET) == CXF_OK ? 0 : -1;
}

namespace {

int64_t indicators_pos() {
  if (!Indic_known) {
    int64_t p = NAMES_POS + NAMES_REC + (nvars() > EST_FIRST_NAMES ? NAMES_REC : 0);
    // With lines of 10, 20 and 30 values the records take 48 + 88 + 128 = 264 bytes, which puts
    // the indicators at 1624 + 264 = 1888 after one names record.
    for (int d = 0; d < 3; ++d) p += 4 * coord_count(d) + REC_FRAME;
    Estet_indic_pos = p;
    Indic_known = true;
  }
  return Estet_indic_pos;
}

// The first step record follows the indicator record.
void note_first_step() {
  // A start already known, computed or restored, is kept.
  if (Step0_known) return;
  Estet_step_offset[0] = indicators_pos() + 4 * static_cast<int64_t>(Dsize) + REC_FRAME;
  Step0_known = true;
}

// The grid records end within the file: nothing is sized from counts the file cannot hold (an
// archive restore brings counts that were never checked against this file).
bool grid_fits_file() {
  const int64_t size = cx_file_size(Estet_file);
  return size < 0 || indicators_pos() + 4 * static_cast<int64_t>(Dsize) + REC_FRAME <= size;
}

// Reads the three coordinate records into resident arrays (a point per node) or lines.
bool read_three(std::vector<float>* out, const int64_t* counts) {
  // One seek is enough because the three records follow each other; each vector in out must
  // already have its count of elements.
  if (estet_seek_coords() != 0) return false;
  for (int d = 0; d < 3; ++d)
    if (!read_payload(Estet_file, out[d].data(), static_cast<size_t>(counts[d]))) return false;
  return true;
}

// Fills the resident arrays (already sized) from the file.
bool fill_resident() {
  // Curvilinear records go straight into the resident arrays. Line records are read into
  // temporaries and expanded to a point for each node, so later code need not know how the file
  // stored them.
  const int64_t counts[3] = {coord_count(0), coord_count(1), coord_count(2)};
  if (Coors == 2) {
    std::vector<float>* arrays[3] = {&Xcoore, &Ycoore, &Zcoore};
    if (estet_seek_coords() != 0) return false;
    for (int d = 0; d < 3; ++d)
      if (!read_payload(Estet_file, arrays[d]->data(), static_cast<size_t>(counts[d]))) return false;
    return true;
  }
  std::vector<float> lines[3];
  for (int d = 0; d < 3; ++d)
    if (!make(lines[d], static_cast<size_t>(counts[d]), "read_coordinates - lines")) return false;
  if (!read_three(lines, counts)) return false;
  for (int k = 0; k < Im[2]; ++k)
    for (int j = 0; j < Im[1]; ++j)
      for (int i = 0; i < Im[0]; ++i) {
        // i runs fastest: in a block of 10 x 20 x 30, node (3, 2, 1) is 3 + 10 * (2 + 20 * 1) =
        // 223. The part builder relies on this same order.
        const size_t n = static_cast<size_t>(i) + static_cast<size_t>(Im[0]) * (j + static_cast<size_t>(Im[1]) * k);
        line_point(lines[0].data(), lines[1].data(), lines[2].data(), i, j, k, &Xcoore[n], &Ycoore[n], &Zcoore[n]);
      }
  return true;
}

bool alloc_resident() {
  const size_t n = static_cast<size_t>(Dsize);
  if (!make(Xcoore, n, "read_coordinates - Xcoore") || !make(Ycoore, n, "read_coordinates - Ycoore") ||
      !make(Zcoore, n, "read_coordinates - Zcoore")) {
    release_coords();
    return false;
  }
  // The flag goes up before the values are read, so a caller whose read fails must call
  // release_coords.
  Estet_coords_loaded = 1;
  return true;
}

}  // namespace

int estet_seek_indicators() {
  if (!Estet_file) return -1;
  return cx_fseek(Estet_file, indicators_pos(), SEEK_SET) == CXF_OK ? 0 : -1;
}

// Mode 1 makes the coordinates resident and does nothing if they already are. Other modes widen
// the model extents, and keep the arrays only for a curvilinear grid.
int read_coordinates(int mode) {
  if (!Estet_file || Dsize < 1 || !grid_fits_file()) return -1;
  if (mode == 1) {
    if (Estet_coords_loaded) return 0;
    if (!alloc_resident()) return -1;
    if (!fill_resident()) {
      release_coords();
      return -1;
    }
    return 0;
  }
  if (Coors == 2) {
    if (!Estet_coords_loaded && !alloc_resident()) return -1;
    if (!fill_resident()) {
      release_coords();
      return -1;
    }
    for (int n = 0; n < Dsize; ++n) widen_model_extents(Xcoore[n], Ycoore[n], Zcoore[n], n == 0);
    return 0;
  }
  // Lines are expanded one point at a time, so 60 values serve a 10 x 20 x 30 grid instead of
  // 18000 resident ones.
  const int64_t counts[3] = {coord_count(0), coord_count(1), coord_count(2)};
  std::vector<float> lines[3];
  for (int d = 0; d < 3; ++d)
    if (!make(lines[d], static_cast<size_t>(counts[d]), "read_coordinates - lines")) return -1;
  if (!read_three(lines, counts)) return -1;
  bool first = true;
  for (int i = 0; i < Im[0]; ++i)
    for (int j = 0; j < Im[1]; ++j)
      for (int k = 0; k < Im[2]; ++k) {
        float x, y, z;
        line_point(lines[0].data(), lines[1].data(), lines[2].data(), i, j, k, &x, &y, &z);
        widen_model_extents(x, y, z, first);
        first = false;
      }
  return 0;
}

// Mode 1 only makes the indicators resident; other modes read them again and also work out the
// summary. Both note where step 0 starts.
int read_indicators(int mode) {
  if (!Estet_file || Dsize < 1 || !grid_fits_file()) return -1;
  const size_t n = static_cast<size_t>(Dsize);
  if (mode == 1 && Estet_pindic_loaded) {
    note_first_step();
    return 0;
  }
  if (!Estet_pindic_loaded) {
    if (!make(Pindic, n, mode == 1 ? "readestet_geom - Pindic" : "read_indicators - Pindic")) return -1;
    Estet_pindic_loaded = 1;
  }
  if (estet_seek_indicators() != 0 || !read_payload(Estet_file, Pindic.data(), n)) {
    release_indicators();
    return -1;
  }
  note_first_step();
  // The array has just been filled from the file, so the exchange is applied once even when it was
  // resident before.
  exchange(Pindic.data(), n);
  if (mode == 1) return 0;
  bool zeros = false, ones = false;
  // Values other than 0 and 1 are passed to check_bnd_list; if it refuses one, the summary keeps
  // its earlier value.
  for (size_t i = 0; i < n; ++i) {
    const int v = Pindic[i];
    if (v == 0)
      zeros = true;
    else if (v == 1)
      ones = true;
    else if (check_bnd_list(v) != 0)
      return -1;
  }
  // {0, 1, 0} gives 2 and {0, 5} gives 0, since other values do not affect the summary.
  Estet_indic_summary = zeros && ones ? 2 : ones ? 1 : zeros ? 0 : 3;
  return 0;
}

int estet_read_names() {
  if (estet_seek_names() != 0) return -1;
  char rec[EST_NAMES_BYTES];
  if (!skip4(Estet_file) || fread(rec, 1, EST_NAMES_BYTES, Estet_file) != EST_NAMES_BYTES || !skip4(Estet_file))
    return -1;
  take_title(rec + TITLE1_AT, Estet_title1);
  take_title(rec + TITLE2_AT, Estet_title2);
  const int n = nvars();
  // The caller sizes both tables; variables beyond the shorter one are passed over, though the
  // returned count still includes them.
  const int rows = static_cast<int>(Namevar.size() < Unitvar.size() ? Namevar.size() : Unitvar.size());
  const int first = n < EST_FIRST_NAMES ? n : EST_FIRST_NAMES;
  for (int v = 0; v < first && v < rows; ++v) {
    take_field(rec + NAMES_AT + EST_FIELD * v, Namevar[v].data());
    take_field(rec + UNITS_AT + EST_FIELD * v, Unitvar[v].data());
  }
  // The second record follows directly and has no titles: names start at its first byte, and field
  // numbers restart from 0.
  if (n > EST_FIRST_NAMES) {
    if (!skip4(Estet_file) || fread(rec, 1, EST_NAMES_BYTES, Estet_file) != EST_NAMES_BYTES || !skip4(Estet_file))
      return -1;
    for (int v = EST_FIRST_NAMES; v < n && v < rows; ++v) {
      take_field(rec + EST_FIELD * (v - EST_FIRST_NAMES), Namevar[v].data());
      take_field(rec + SECOND_UNITS_AT + EST_FIELD * (v - EST_FIRST_NAMES), Unitvar[v].data());
    }
  }
  return n;
}

namespace {

// Indexes step n, whose start is known.
int index_one(int n) {
  // A step is a three-word record followed by one record per variable. For 10 x 20 x 30 nodes a
  // node record takes 24008 bytes and a cell record 4 * 7161 + 8 = 28652. With two node variables,
  // one cell variable and the first at P, the others lie at P + 24008 and P + 48016, and the step
  // ends at P + 76668.
  const int64_t c = ext_cells();
  const int64_t node_rec = 4 * static_cast<int64_t>(Dsize) + REC_FRAME, cell_rec = 4 * c + REC_FRAME;
  int32_t w[STEP_WORDS];
  if (cx_fseek(Estet_file, Estet_step_offset[n], SEEK_SET) != CXF_OK || !read_payload(Estet_file, w, STEP_WORDS))
    return CXE_READ;
  int64_t pos = cx_ftell(Estet_file);
  Estet_var_offset[n][0] = pos;
  for (int v = 1; v < nvars(); ++v) {
    // A record starts after the previous one, so the size added is that of variable v - 1.
    pos += v - 1 < Nbv1 ? node_rec : cell_rec;
    Estet_var_offset[n][v] = pos;
  }
  pos += Nbv2 > 0 ? cell_rec : node_rec;
  if (cx_fseek(Estet_file, pos, SEEK_SET) != CXF_OK) return CXE_READ;
  // Writes one entry past n, which is why estet_index_step stops short of the last table entry.
  // The indexed flag is set last, so a step that failed is tried again.
  Estet_step_offset[n + 1] = pos;
  Estet_step_indexed[n] = 1;
  return 0;
}

}  // namespace

int estet_index_step(int n) {
  // the last table entry only ever holds the end of step 998
  if (!Estet_file || Dsize < 1 || n < 0 || n >= EST_MAX_STEPS - 1) return CXE_READ;
  // Step 0 has no predecessor to supply its start; it comes from the grid records. Steps indexed
  // before a failure stay indexed, and a later call resumes after them.
  note_first_step();
  // a step starts where the one before it ends, so the earlier steps are indexed first
  for (int k = 0; k <= n; ++k)
    if (!Estet_step_indexed[k] && index_one(k) != 0) return CXE_READ;
  return 0;
}

// Leaves the file at the leading length word of the step record. The range is checked first
// because the flag table is read before estet_index_step can check it.
int estet_seek_step(int n) {
  if (n < 0 || n >= EST_MAX_STEPS - 1) return CXE_READ;
  if (!Estet_step_indexed[n] && estet_index_step(n) != 0) return CXE_READ;
  return cx_fseek(Estet_file, Estet_step_offset[n], SEEK_SET) == CXF_OK ? 0 : CXE_READ;
}

// --- geometry and parts ------------------------------------------------------------------

int readestet_geom(const char* name) {
  Geom_change = 0;
  Zomp2d = 1;
  Node_labels = 1;
  Element_labels = 1;
  Numparts_available = 1;
  estet_start_afresh();
  estet_close_file();
  // Zeroed before the open, so a file that cannot be opened leaves no block of the previous one
  // behind.
  Dsize = 0;
  Im[0] = Im[1] = Im[2] = 0;
  Nbv1 = Nbv2 = 0;
  Estet_ncells = 0;

  free_q_files();
  if (q_files_append(name ? name : "", 2) < 0) CX_FAIL(CXE_MEMORY, "readestet_geom - Q_files", D1CALLOC_FAILED);
  snprintf(Estet_fname, sizeof Estet_fname, "%s", name ? name : "");

  // The path is resolved in a copy; Estet_fname keeps the name as given, which is what an archive
  // stores.
  char path[FILENAME_BUF + 1] = {};
  snprintf(path, sizeof path, "%s", Estet_fname);
  fix_filename_path(path);
  int st = 0;
  Estet_file = path[0] ? cx_fopen(path, 'r', &st) : nullptr;
  int status = 0;
  if (!Estet_file) {
    status = EST_STATUS_NO_FILE;
  } else {
    if (read_control() != 0) {
      Dsize = 0;
      status = EST_STATUS_BAD;
    }
    Number_unodes = Dsize;
    if (Dsize < 1) status = EST_STATUS_BAD;
  }
  // The status goes out in every case, before any return. The dimensions and the indicator summary
  // follow only after a good status, so the client must read it first.
  ccsint(Isockt, status);
  if (status == EST_STATUS_NO_FILE) return CXE_OPEN;
  if (status == EST_STATUS_BAD) return EST_STATUS_BAD;

  // one kind of element: counts an earlier data set left for other kinds would be listed too
  for (int k = 1; k < ELEM_DESC_ROWS; ++k) Num_of_type[k] = 0;
  Tot_num_elements = Num_of_type[0] = Estet_ncells;
  Num_elem_types = 1;
  snprintf(Elem_desc[0], sizeof Elem_desc[0], "%s", "Original cells");
  read_coordinates(0);
  read_indicators(0);
  for (int d = 0; d < 3; ++d) ccsint(Isockt, Im[d]);
  ccsint(Isockt, Estet_indic_summary);
  return 0;
}

// Cheap when the grid is resident, as mode 1 then returns early. Both reads are attempted even if
// the first one fails.
int estet_reread_grid() {
  const int c = read_coordinates(1);
  const int i = read_indicators(1);
  // the builder must never read a grid that is not there
  return c != 0 || i != 0 ? -1 : 0;
}

namespace {

// Takes 0-based minimum, maximum and step for each direction, with the maximum included: for 10
// planes, 9 is accepted and 10 is not. With no block loaded every range fails.
bool range_ok(const int r[EST_RANGE_VALUES]) {
  for (int d = 0; d < 3; ++d) {
    const int mn = r[3 * d], mx = r[3 * d + 1], st = r[3 * d + 2];
    if (mn < 0 || mx > Im[d] - 1 || mn > mx || st < 1) return false;
  }
  return true;
}

}  // namespace

int create_estet_part() {
  // The whole request, number, range and option, is read before any of it is judged, so a refused
  // request leaves nothing unread on the socket. A failed read of the number or the option returns
  // without a reply.
  int client = 0, option = 0, n = 0;
  int r[EST_RANGE_VALUES] = {};
  if (ccrint(Isockt, 1, &client) < 0) return -1;
  // A longer range array is drained and refused below; the option after it is still read.
  if (ccrinn(Isockt, 1, r, EST_RANGE_VALUES, &n) < 0) n = -1;
  if (ccrint(Isockt, 1, &option) < 0) return -1;
  int z[EST_RANGE_VALUES] = {};
  // 1-based planes made 0-based; the lowest int stays out of every range instead of wrapping.
  auto zero_based = [](int v) { return v > INT_MIN ? v - 1 : v; };
  // Planes 1 to 10 with step 1 become 0 to 9; the step is a distance and is not shifted.
  for (int d = 0; d < 3; ++d) {
    z[3 * d] = zero_based(r[3 * d]);
    z[3 * d + 1] = zero_based(r[3 * d + 1]);
    z[3 * d + 2] = r[3 * d + 2];
  }
  // A number in use would lose its part; a range outside the block would read past the grid.
  if (n != EST_RANGE_VALUES || client < 1 || client > EST_MAX_PART || Part_cross[client] != -1 || !range_ok(z) ||
      option < 0 || option > 2)
    return ccsint(Isockt, 1);
  Estet_part_id = client;
  // Set before the build, because the builder takes the iblank selection from this global and not
  // from an argument.
  Estet_iblank_option = option;
  for (int d = 0; d < 3; ++d) {
    Estet_ijk_range[2 * d] = z[3 * d];
    Estet_ijk_range[2 * d + 1] = z[3 * d + 1];
    Estet_ijk_step[d] = z[3 * d + 2];
  }
  int reply = 0;
  if (!Estet_coords_loaded || !Estet_pindic_loaded) reply = estet_reread_grid();
  if (reply == 0)
    reply = estet_part_builder(client, z[0], z[1], z[2], z[3], z[4], z[5], z[6], z[7], z[8], 1);
  return ccsint(Isockt, reply);
}

int stop_estet_parts() {
  // Finished parts hold their own copies of the nodes, so the grid can go; the next part request
  // reads it again.
  release_coords();
  release_indicators();
  return 0;
}

int estet_part_builder(int client, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin, int kmax,
                       int kstep, int is_new) {
  const int r[EST_RANGE_VALUES] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  // the grid must be resident: the nodes are copied from it
  if (!valid_part_number(client) || !range_ok(r) || !Estet_coords_loaded || !Estet_pindic_loaded) return 1;
  const int slot = take_block_part_slot(client, 1, Estet_iblank_option, is_new);
  if (slot < 0) return 1;
  PART* p = Parts[slot];
  // finish_block_cells hides refused nodes only for structure 2, so this must be set before it
  // runs.
  p->structure = 2;
  bool map = false;
  if (setup_ijk(slot, imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep, 0) != 1 ||
      !alloc_block_node_arrays(slot, true, &map)) {
    // Only a part created by this call is deleted; one being rebuilt keeps its slot.
    if (is_new) delete_part(client, nullptr);
    return 1;
  }
  const IJK_RANGE* g = p->ijk;
  const int ni = g[0].count, nj = g[1].count, nk = g[2].count;
  const int64_t I = Im[0], J = Im[1];
  // consecutive i planes: each row of part nodes is one run of file nodes
  bool run = ni > 0;
  // Planes 2, 3, 4 form a run and can be copied in one block per row; 0, 2, 4 do not and take the
  // node-by-node path. A single plane is a run as well.
  for (int ii = 1; ii < ni && run; ++ii) run = g[0].grid[ii] == g[0].grid[0] + ii;
  for (int kk = 0; kk < nk; ++kk)
    for (int jj = 0; jj < nj; ++jj) {
      if (run) {
        const int pn = (kk * nj + jj) * ni + 1;
        // With I = 10, J = 20, k plane 1, j plane 2 and first i plane 3, f is (20 + 2) * 10 + 3 =
        // 223, and the node id stored is 224. pn counts from 1, while the resident arrays count
        // from 0.
        const int64_t f = (J * g[2].grid[kk] + g[1].grid[jj]) * I + g[0].grid[0];  // 0-based
        const size_t bytes = static_cast<size_t>(ni) * sizeof(float);
        memcpy(&p->coords[0][pn], &Xcoore[f], bytes);
        memcpy(&p->coords[1][pn], &Ycoore[f], bytes);
        memcpy(&p->coords[2][pn], &Zcoore[f], bytes);
        planar_test_run(&Zcoore[f], static_cast<size_t>(ni));
        int32_t* id = p->nodeid + pn;
        IBLANK* ib = p->iblank + pn;
        const int* ind = Pindic.data() + f;
        for (int ii = 0; ii < ni; ++ii) {
          id[ii] = static_cast<int32_t>(f + 1 + ii);
          ib[ii].value = ind[ii];
        }
        if (map)
          for (int ii = 0; ii < ni; ++ii) p->fnode_map[pn + ii] = static_cast<int32_t>(f + 1 + ii);
        continue;
      }
      for (int ii = 0; ii < ni; ++ii) {
        const int pn = (kk * nj + jj) * ni + ii + 1;
        // Here f is the 1-based file node, one more than in the run branch, hence the f - 1 in the
        // array accesses.
        const int64_t f = (J * g[2].grid[kk] + g[1].grid[jj]) * I + g[0].grid[ii] + 1;
        p->coords[0][pn] = Xcoore[f - 1];
        p->coords[1][pn] = Ycoore[f - 1];
        p->coords[2][pn] = Zcoore[f - 1];
        planar_test(Zcoore[f - 1]);
        p->nodeid[pn] = static_cast<int32_t>(f);
        if (map) p->fnode_map[pn] = static_cast<int32_t>(f);
        p->iblank[pn].value = Pindic[f - 1];
      }
    }
  if (finish_block_cells(slot, true) < 0) {
    if (is_new) delete_part(client, nullptr);
    return 1;
  }
  // Stamped last: the rebuild set it to -1, and a failed build must not look current.
  p->geom_step = get_tspan_cur_step(0, 0);
  return 0;
}

// ranges holds nine arrays, one per range value, each indexed by part; the planes are already
// 0-based. Unknown part numbers are skipped.
int update_estet_conn_by_parts(int count, const int* parts, const int* const ranges[9]) {
  if (!Estet_coords_loaded || !Estet_pindic_loaded) {
    const int rc = estet_reread_grid();
    if (rc != 0) return rc;
  }
  // The builder reads the selection from the global, so each part's own is put there in turn and
  // the caller's is restored at the end.
  const int kept = Estet_iblank_option;
  int last = 0;
  bool refused = false;
  for (int k = 0; k < count && parts && ranges; ++k) {
    const int client = parts[k];
    if (!valid_part_number(client) || Part_cross[client] == -1) continue;
    const PART* p = Parts[Part_cross[client]];
    if (!p) continue;
    int r[EST_RANGE_VALUES];
    for (int q = 0; q < EST_RANGE_VALUES; ++q) r[q] = ranges[q][k];
    // a range outside the block leaves the part as it was
    if (!range_ok(r)) {
      refused = true;
      continue;
    }
    Estet_iblank_option = p->iblank_sel;
    last = estet_part_builder(client, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], 0);
  }
  Estet_iblank_option = kept;
  return last != 0 ? last : refused ? 1 : 0;
}

// Blocks count from 1, and an unknown block has size 0. A dimension below 1 counts as 1, so 10,
// 20, 0 gives 200, and results beyond int are capped at INT_MAX.
int size_estet_block(int block) {
  if (block < 1 || block > Num_blocks || !Idim || !Jdim || !Kdim) return 0;
  const int64_t i = Idim[block - 1] < 1 ? 1 : Idim[block - 1];
  const int64_t j = Jdim[block - 1] < 1 ? 1 : Jdim[block - 1];
  const int64_t k = Kdim[block - 1] < 1 ? 1 : Kdim[block - 1];
  const int64_t n = i * j * k;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}
