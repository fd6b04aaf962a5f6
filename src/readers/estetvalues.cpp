// Variables of the structured results reader: the file's variable list and its vectors, the step
// scan, whole-variable reads (cell values carried to the nodes) and single node values.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/estetread.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

std::vector<std::array<char, EST_NAME_ROW>> Namevar, Unitvar;
std::vector<int> Estscan;
std::vector<std::array<int, 3>> Estvecn;
std::vector<std::string> Scalar_desc;
std::vector<std::string> Vector_desc;
int Estet_names_ready = 0;

namespace {

constexpr int STEP_WORDS = 3;
constexpr int TIME_GROW = 100;  // step times are gathered in blocks of this many

int nvars() { return Nbv1 + Nbv2; }

// After the close hook the file is opened again from the name the client gave.
bool ensure_file() {
  if (Estet_file) return true;
  if (!Estet_fname[0]) return false;
  char path[FILENAME_BUF + 1] = {};
  snprintf(path, sizeof path, "%s", Estet_fname);
  fix_filename_path(path);
  int st = 0;
  Estet_file = path[0] ? cx_fopen(path, 'r', &st) : nullptr;
  return Estet_file != nullptr;
}

bool read_floats(float* out, size_t n) {
  if (n > 0 && fread(out, 4, n, Estet_file) != n) return false;
  if (SwapBytes) estet_swap_words(out, n);
  return true;
}

// A client name: no leading or trailing blanks, illegal characters replaced.
std::string client_name(const char* text) {
  char buf[EST_DESC_LEN + 1] = {};
  char src[EST_DESC_LEN + 1] = {};
  snprintf(src, sizeof src, "%s", text);
  strip_pre_post_chars(src, buf, ' ');
  buf[EST_DESC_LEN - 1] = '\0';
  replace_illegal(buf);
  return buf;
}

void send_row(const std::string& s) {
  char buf[EST_DESC_LEN] = {};
  memcpy(buf, s.data(), s.size() < EST_DESC_LEN - 1 ? s.size() : EST_DESC_LEN - 1);
  ccsstr(Isockt, buf, EST_DESC_LEN);
}

int read_step_time(int step, float* time) {
  if (estet_seek_step(step) != 0) return CXE_READ;
  int32_t w[STEP_WORDS];
  if (cx_fseek(Estet_file, 4, SEEK_CUR) != CXF_OK || fread(w, 4, STEP_WORDS, Estet_file) != STEP_WORDS) return -1;
  if (SwapBytes) swap4(&w[0]);
  float t;
  memcpy(&t, &w[0], 4);
  if (time) *time = t;
  return 0;
}

int64_t ext_index(int ci, int cj, int ck) {
  return ci + (static_cast<int64_t>(Im[0]) + 1) * (cj + (static_cast<int64_t>(Im[1]) + 1) * ck);
}

// Fraction of a node between the centres of the cells on either side of it along one line.
inline float centre_fraction(const float* c, size_t n, size_t stride) {
  const float lo = (c[n] + c[n - stride]) / 2.0f, hi = (c[n + stride] + c[n]) / 2.0f;
  const float d = hi - lo;
  if (std::fabs(d) <= Machine_Eps) return 0.5f;
  return (c[n] - lo) / d;
}

// Working cells and their mask, kept between reads so a history of cell reads does not fault
// fresh pages in every time.
std::vector<float> Cells;
std::vector<unsigned char> Valid;

// Valid extended cells: inside the grid with at least one active corner.
void mark_valid_cells() {
  const int I = Im[0], J = Im[1], K = Im[2];
  const size_t sj = static_cast<size_t>(I) + 1, sk = sj * (static_cast<size_t>(J) + 1);
  std::fill(Valid.begin(), Valid.end(), 0);
  const int* P = Pindic.data();
  for (int ck = 1; ck < K; ++ck)
    for (int cj = 1; cj < J; ++cj) {
      const int* r00 = P + static_cast<size_t>(I) * ((cj - 1) + static_cast<size_t>(J) * (ck - 1));
      const int* r10 = r00 + I;
      const int* r01 = r00 + static_cast<size_t>(I) * J;
      const int* r11 = r01 + I;
      unsigned char* m = &Valid[sj * cj + sk * ck];
      for (int ci = 1; ci < I; ++ci) {
        const int a = ci - 1;
        m[ci] = (r00[a] == 1) | (r00[ci] == 1) | (r10[a] == 1) | (r10[ci] == 1) | (r01[a] == 1) | (r01[ci] == 1) |
                (r11[a] == 1) | (r11[ci] == 1);
      }
    }
}

// Cell values of an extended cell record (in Cells) carried to the nodes.
int cells_to_nodes(float* out) {
  const int I = Im[0], J = Im[1], K = Im[2];
  const size_t sj = static_cast<size_t>(I) + 1, sk = sj * (static_cast<size_t>(J) + 1);
  const size_t nj = static_cast<size_t>(I), nk = static_cast<size_t>(I) * static_cast<size_t>(J);
  mark_valid_cells();
  const float* V = Cells.data();
  const unsigned char* M = Valid.data();
  // Cartesian lines: a node's fractions depend on its own plane only
  std::vector<float> fxs, fys, fzs;
  const bool lines = Coors == 1;
  if (lines) {
    fxs.assign(static_cast<size_t>(I), 0.5f);
    fys.assign(static_cast<size_t>(J), 0.5f);
    fzs.assign(static_cast<size_t>(K), 0.5f);
    for (int i = 1; i < I - 1; ++i) fxs[i] = centre_fraction(Xcoore.data(), static_cast<size_t>(i), 1);
    for (int j = 1; j < J - 1; ++j) fys[j] = centre_fraction(Ycoore.data(), nj * j, nj);
    for (int k = 1; k < K - 1; ++k) fzs[k] = centre_fraction(Zcoore.data(), nk * k, nk);
  }
  size_t n = 0;
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < J; ++j) {
      const size_t row = sj * j + sk * k;
      const bool inner_row = j > 0 && j < J - 1 && k > 0 && k < K - 1;
      for (int i = 0; i < I; ++i, ++n) {
        const size_t b = row + i;
        const size_t c[8] = {b, b + 1, b + sj, b + sj + 1, b + sk, b + sk + 1, b + sk + sj, b + sk + sj + 1};
        float s = 0.0f;
        int m = 0;
        for (size_t e : c) {
          s += M[e] ? V[e] : 0.0f;
          m += M[e];
        }
        float value = m > 0 ? s / static_cast<float>(m) : 0.0f;
        if (m == 8 && Coors != 2 && inner_row && i > 0 && i < I - 1) {
          const float fx = lines ? fxs[i] : centre_fraction(Xcoore.data(), n, 1);
          const float fy = lines ? fys[j] : centre_fraction(Ycoore.data(), n, nj);
          const float fz = lines ? fzs[k] : centre_fraction(Zcoore.data(), n, nk);
          const float lo = (1 - fx) * ((1 - fy) * V[c[0]] + fy * V[c[2]]) + fx * ((1 - fy) * V[c[1]] + fy * V[c[3]]);
          const float hi = (1 - fx) * ((1 - fy) * V[c[4]] + fy * V[c[6]]) + fx * ((1 - fy) * V[c[5]] + fy * V[c[7]]);
          value = (1 - fz) * lo + fz * hi;
        }
        out[n + 1] = value;
      }
    }
  return 0;
}

template <class T>
bool make(std::vector<T>& v, size_t n, const char* fn) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, fn, D1CALLOC_FAILED);
    return false;
  }
  return true;
}

int reader_key(int var) {
  const FVAR* r = vars_record(var);
  if (!r || !r->modl.r) return -1;
  int k = -1;
  if (sscanf(r->modl.r->fname, "%d", &k) != 1) return -1;
  return k;
}

// Registers one variable of this reader; its slot, or -1.
int register_var(int type, const std::string& name, int key, int tset) {
  const int slot = vars_assign_unused(0, 0);
  FVAR* r = slot > 0 ? vars_record(slot) : nullptr;
  if (!r) return -1;
  snprintf(r->name, sizeof r->name, "%s", name.c_str());
  if (r->modl.r) snprintf(r->modl.r->fname, sizeof r->modl.r->fname, "%d", key);
  r->type = type;
  r->used = 1;
  r->active = 0;
  r->origin = VORIG_MODEL;
  r->vref = PER_NODE;
  r->modl.tset = static_cast<uint32_t>(tset) & 0x1FFu;
  r->cmplx_kind = 0;
  r->parent = 0;
  return slot;
}

}  // namespace

int orig_avail_scalars() {
  if (!ensure_file()) {
    ccsint(Isockt, 0);
    return ccsint(Isockt, 0);
  }
  cx_rewind(Estet_file);
  const int n = nvars();
  std::array<char, EST_NAME_ROW> blank{};
  Namevar.assign(static_cast<size_t>(n), blank);
  Unitvar.assign(static_cast<size_t>(n), blank);
  Estet_title1[0] = Estet_title2[0] = '\0';
  estet_read_names();
  Num_desc_lines = 2;
  strip_pre_post_chars(Estet_title1, Gen_desc[0], ' ');
  strip_pre_post_chars(Estet_title2, Gen_desc[1], ' ');
  Vsum.numfilsca = n;
  Vsum.numfilvec = 0;
  ccsint(Isockt, n);
  Scalar_desc.assign(static_cast<size_t>(n), std::string());
  Estscan.assign(static_cast<size_t>(n), -1);
  Estvecn.clear();
  Vector_desc.clear();
  for (int k = 0; k < n; ++k) {
    Estscan[k] = k;
    Scalar_desc[k] = client_name(Namevar[k].data());
    send_row(Scalar_desc[k]);
  }
  Estet_names_ready = 1;
  return ccsint(Isockt, 0);
}

int combine_to_vector() {
  int c[3] = {-1, -1, -1};
  int got = 0;
  if (ccrinn(Isockt, 1, c, 3, &got) < 0) return -1;
  char name[EST_DESC_LEN + 1] = {};
  int len = 0;
  // a name too long for its row is drained by the receive and refused below
  const bool name_ok = ccrstr(Isockt, 1, name, EST_DESC_LEN, &len) == 0;
  if (len < 0) len = 0;
  if (len > EST_DESC_LEN) len = EST_DESC_LEN;
  name[len] = '\0';
  bool refused = !name_ok || got != 3 || strlen(name) > EST_DESC_LEN - 1 || !Estet_names_ready;
  for (int v : c)
    if (v >= nvars()) refused = true;
  for (const std::string& d : Vector_desc)
    if (d == name) refused = true;
  if (refused) return ccsint(Isockt, 1);
  ccsint(Isockt, 0);
  if (c[0] < 0 && c[1] < 0 && c[2] < 0) return 0;
  Estvecn.push_back({c[0], c[1], c[2]});
  Vector_desc.emplace_back(name);
  Vsum.numfilvec = static_cast<int>(Estvecn.size());
  return 0;
}

int finish_vector_build() {
  if (!Estet_names_ready) return 0;
  const int ns = static_cast<int>(Estscan.size());
  std::vector<char> used(static_cast<size_t>(ns), 0);
  for (const auto& v : Estvecn)
    for (int f : v)
      if (f >= 0 && f < ns) used[f] = 1;
  std::vector<int> kept;
  for (int k = 0; k < ns; ++k)
    if (Estscan[k] >= 0 && !used[Estscan[k]]) kept.push_back(Estscan[k]);
  for (int k = 0; k < ns; ++k) Estscan[k] = k < static_cast<int>(kept.size()) ? kept[k] : -1;
  Vsum.numfilsca = static_cast<int>(kept.size());
  Vsum.numfilvec = static_cast<int>(Estvecn.size());
  const int tset = get_tset_index(0, 0);
  bool slots_left = true;
  for (int k = 0; k < static_cast<int>(kept.size()) && slots_left; ++k)
    slots_left = register_var(SCALAR, Scalar_desc[Estscan[k]], k, tset) > 0;
  for (int v = 0; v < static_cast<int>(Vector_desc.size()) && slots_left; ++v)
    slots_left = register_var(VECTOR, client_name(Vector_desc[v].c_str()), v, tset) > 0;
  Scalar_desc.clear();
  Vector_desc.clear();
  Namevar.clear();
  Unitvar.clear();
  Estet_names_ready = 0;
  return 0;
}

int readestet_resu() {
  if (!ensure_file()) return -1;
  cx_rewind(Estet_file);
  std::vector<float> times;
  for (int n = 0;; ++n) {
    float t = 0.0f;
    const int rc = read_step_time(n, &t);
    if (rc == CXE_READ) break;
    if (rc != 0) {
      if (times.empty()) return -1;
      break;
    }
    if (times.size() == times.capacity()) {
      try {
        times.reserve(times.size() + TIME_GROW);
      } catch (const std::bad_alloc&) {
        CX_FAIL(CXE_MEMORY, "readestet_resu - timestmp", D1REALLOC_FAILED);
        return -1;
      }
    }
    times.push_back(t);
  }
  const int tset = get_tset_index(0, 0);
  TSET* ts = get_tset_ptr(0, 0);
  const int steps = times.empty() ? 1 : static_cast<int>(times.size());
  if (!ts || alloc_sim_times(tset, steps) != 0 || !ts->sim_times) return -1;
  ts->n_steps = steps;
  if (times.empty()) {
    ts->sim_times[0] = 0.0f;
  } else {
    for (int s = 0; s < steps; ++s) ts->sim_times[s] = times[s];
    if (vars_add_time_const() == -1) return -1;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);
  return 0;
}

int estet_read_values(int step, int f, float* values, float* time) {
  if (f < 0 || !values) return -1;
  if (f >= nvars()) return 0;
  if (!ensure_file()) return CXE_READ;
  const int rc = read_step_time(step, time);
  if (rc != 0) return rc;
  if (cx_fseek(Estet_file, Estet_var_offset[step][f] + 4, SEEK_SET) != CXF_OK) return -1;
  if (f < Nbv1) return read_floats(values + 1, static_cast<size_t>(Dsize)) ? 0 : -1;
  const size_t c = (static_cast<size_t>(Im[0]) + 1) * (static_cast<size_t>(Im[1]) + 1) * (static_cast<size_t>(Im[2]) + 1);
  // a record the file cannot hold is refused before its values are sized
  const int64_t size = cx_file_size(Estet_file);
  if (size >= 0 && Estet_var_offset[step][f] + 4 + 4 * static_cast<int64_t>(c) > size) return -1;
  try {
    if (Cells.size() < c) Cells.resize(c);
    Valid.resize(c);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!read_floats(Cells.data(), c)) return -1;
  if ((!Estet_coords_loaded || !Estet_pindic_loaded) && !estet_unpark_grid() && estet_reread_grid() != 0) return -1;
  const int out = cells_to_nodes(values);
  // the grid is given back; the next cell read of this time takes it up again without reading it
  estet_park_grid();
  return out;
}

namespace {

// A failed read fails the load: the loading layer reports the code.
int failed_read() {
  Cx_err = CXE_READ;
  return CXE_READ;
}

// The loading layer's value array holds the model's nodes; a block larger than that is not read.
bool block_fits_model() { return Dsize >= 1 && Dsize <= Number_unodes; }

}  // namespace

int readestet_scal(int r, float* a, int step, float frac) {
  if (r < 0 || r >= static_cast<int>(Estscan.size()) || Estscan[r] < 0 || !a || !block_fits_model())
    return failed_read();
  const int f = Estscan[r];
  float t = 0.0f;
  if (estet_read_values(step, f, a, &t) != 0) return failed_read();
  if (frac > Remainder_tol) {
    std::vector<float> b;
    if (!make(b, static_cast<size_t>(Dsize) + 1, "readestet_scal:scalar2")) return 0;
    if (estet_read_values(step + 1, f, b.data(), &t) != 0) return failed_read();
    for (int i = 1; i <= Dsize; ++i) a[i] = frac * (b[i] - a[i]) + a[i];
  }
  return 0;
}

int readestet_vect(int r, float* a, int step, float frac) {
  if (r < 0 || r >= static_cast<int>(Estvecn.size()) || !a || !block_fits_model()) return failed_read();
  const size_t n = static_cast<size_t>(Dsize) + 1;
  for (int c = 0; c < 3; ++c) {
    const int f = Estvecn[r][c];
    if (f < 0) continue;
    std::vector<float> p, q;
    if (!make(p, n, "readestet_vect - tvect1")) continue;
    float t = 0.0f;
    if (estet_read_values(step, f, p.data(), &t) != 0) return failed_read();
    const bool blend = frac > Remainder_tol && make(q, n, "readestet_vect - tvect2");
    if (blend && estet_read_values(step + 1, f, q.data(), &t) != 0) return failed_read();
    for (int i = 1; i <= Dsize; ++i)
      a[3 * i + c] = blend ? (1 - frac) * p[i] + frac * q[i] : p[i];
  }
  return 0;
}

int estet_node_value(int step, int f, int node, float* value) {
  if (f < 0 || f >= nvars()) return 0;
  if (!Estet_file || step < 0 || step >= EST_MAX_STEPS - 1 || !Estet_step_indexed[step]) return -1;
  if (node < 1 || node > Dsize) return -1;
  const int64_t start = Estet_var_offset[step][f] + 4;
  if (f < Nbv1) {
    float v = 0.0f;
    if (cx_fseek(Estet_file, start + 4 * static_cast<int64_t>(node - 1), SEEK_SET) != CXF_OK || !read_floats(&v, 1))
      return -1;
    *value = v;
    return 0;
  }
  const int n = node - 1;
  const int i = n % Im[0], j = (n / Im[0]) % Im[1], k = n / (Im[0] * Im[1]);
  float s = 0.0f;
  for (int dk = 0; dk < 2; ++dk)
    for (int dj = 0; dj < 2; ++dj)
      for (int di = 0; di < 2; ++di) {
        float v = 0.0f;
        if (cx_fseek(Estet_file, start + 4 * ext_index(i + di, j + dj, k + dk), SEEK_SET) != CXF_OK ||
            !read_floats(&v, 1))
          return -1;
        s += v;
      }
  *value = s / 8.0f;
  return 0;
}

float get_est_node_value(int node, int var, float wx, float wy, float wz, int step, FILE*) {
  const FVAR* rec = vars_record(var);
  const int r = reader_key(var);
  if (!rec || r < 0 || node < 1 || node > Dsize || !ensure_file()) return 0.0f;
  // a step the scan did not reach is indexed here; one beyond the file gives nothing
  if (step < 0 || estet_index_step(step) != 0) return 0.0f;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  if (rec->type == SCALAR) {
    if (r >= static_cast<int>(Estscan.size()) || Estscan[r] < 0) return 0.0f;
    estet_node_value(step, Estscan[r], node, &x);
    return x;
  }
  if (rec->type != VECTOR || r >= static_cast<int>(Estvecn.size())) return 0.0f;
  float* out[3] = {&x, &y, &z};
  for (int c = 0; c < 3; ++c)
    if (Estvecn[r][c] >= 0) estet_node_value(step, Estvecn[r][c], node, out[c]);
  if (wx != 0.0f || wy != 0.0f || wz != 0.0f) return wx * x + wy * y + wz * z;
  return std::sqrt(x * x + y * y + z * z);
}

FILE* open_est_file(int* was_open) {
  ensure_file();
  if (was_open) *was_open = 1;
  return Estet_file;
}

int null_est(int close) {
  if (close && Estet_file) cx_fclose(Estet_file);
  Estet_file = nullptr;
  estet_drop_parked_grid();
  return 0;
}

int estet_first_file_variable(int var) {
  const FVAR* rec = vars_record(var);
  const int r = reader_key(var);
  if (!rec || r < 0 || !(rec->origin & VORIG_MODEL)) return -1;
  if (rec->type == SCALAR) return r < static_cast<int>(Estscan.size()) ? Estscan[r] : -1;
  if (rec->type != VECTOR || r >= static_cast<int>(Estvecn.size())) return -1;
  for (int f : Estvecn[r])
    if (f >= 0) return f;
  return -1;
}
