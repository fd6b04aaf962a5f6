// "read meas": the measured results file names the measured steps, their times, the geometry
// template and the measured variables; it registers them and lists every file it names.
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

// Loads a measured results file for the client. read_meas handles the exchange, read_measured_file
// parses the lines in their fixed order, and load_qfile_query_stuff turns a file template into
// Q_files entries. The named variables are merged and the files listed only after the whole text
// has parsed. The measured time set and Meas_geom_name are filled on the way, so a read that fails
// late leaves them changed.
constexpr int RESULTS_LINE_BUF = 80;  // lines are read in pieces of at most 79 characters
constexpr int DESC_LINES = 100;       // description lines kept of the results file
constexpr int LEADING_KEPT = 99;      // leading comment lines among them
constexpr int VAR_NAME_LEN = 80;      // a variable name keeps 79 characters
constexpr int NAME_BUF = 512;
constexpr int CASE_FORMAT = 10;       // the case format reads its measured data itself
constexpr const char* FN = "read_measured_file";

// The destructor closes the file on every early return of read_measured_file. desc gathers the
// lines that become the description of the file's Q_files entry.
struct ResultsReader {
  FILE* fp = nullptr;
  std::vector<std::string> desc;
  char line[RESULTS_LINE_BUF] = {};

  ~ResultsReader() {
    if (fp) fclose(fp);
  }
  void collect(const char* text) {
    if (static_cast<int>(desc.size()) >= DESC_LINES) return;
    char out[RESULTS_LINE_BUF];
    strip_pre_post_chars(text, out, '\n');
    std::string s(out);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    desc.push_back(s);
  }
  bool read() { return fgets(line, sizeof line, fp) != nullptr; }
  // The next line that is no comment line.
  bool next() {
    while (read())
      if (!see_if_comment(line)) return true;
    return false;
  }
};

bool bad(const char* detail) {
  CX_FAIL(CXE_BUFFERED, FN, detail);
  return false;
}

// Up to n ints from the start of text; the count read.
int scan_ints(const char* text, int* out, int n) {
  const char* p = text;
  const char* end = text + strlen(text);
  int k = 0;
  while (k < n) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // from_chars takes a minus sign but no plus, so a plus is stepped over first. For "3 +2 x"
    // with n of 3 the loop stores 3 and 2, stops at x and returns 2.
    if (*p == '+') ++p;
    auto r = std::from_chars(p, end, out[k]);
    if (r.ec != std::errc()) break;
    p = r.ptr;
    ++k;
  }
  return k;
}

// First one or two words, bounded to their buffers.
void scan_words(const char* text, char* first, size_t cap1, char* second, size_t cap2) {
  char words[PARSE_WORDS][LINE_BUF];
  int n = parse_line(text, words);
  first[0] = '\0';
  if (second) second[0] = '\0';
  if (n >= 1) snprintf(first, cap1, "%s", words[0]);
  if (n >= 2 && second) snprintf(second, cap2, "%.*s", static_cast<int>(cap2 - 1), words[1]);
}

struct VarLine {
  char templ[FILENAME_BUF];
  char name[VAR_NAME_LEN];
};

}  // namespace

// Each step's name comes from the template; if fix_name fails, the template itself is listed. The
// append gets the path-adjusted name, the path field the unadjusted one. Entries appended before a
// failure stay listed.
int load_qfile_query_stuff(const char* templ, int nsteps, int* index) {
  for (int s = 0; s < nsteps; ++s) {
    char name[NAME_BUF];
    if (fix_name(templ, s, name, Tym.meas_geom_tset, T1file.meas_geom_set) == -1)
      snprintf(name, sizeof name, "%s", templ);
    char resolved[FILENAME_BUF];
    snprintf(resolved, sizeof resolved, "%.254s", name);
    fix_filename_path(resolved);
    int q = q_files_append(resolved, s == 0 ? 1 : 0);
    if (q < 0) {
      Cx_err = CXE_MEMORY;
      return CXE_MEMORY;
    }
    snprintf(Q_files[q].path, QFILE_PATH_LEN, "%.255s", name);
    ++*index;
    // Only step 0 is opened, to take its first line as the description, so a missing first file
    // fails the call. Later steps are listed without opening their files.
    if (s != 0) continue;
    FILE* fp = resolved[0] ? fopen(resolved, "rb") : nullptr;
    if (!fp) {
      CX_FAIL(CXE_OPEN, "load_qfile_query_stuff", "opening one or more measured geometry files");
      return CXE_OPEN;
    }
    char first[EXTRA_LINE_BUF] = {};
    if (MbinC == STORAGE_ASCII) {
      if (bufgets(fp, first) != 0) first[0] = '\0';
    } else if (bin_aline(fp, first, MbinC) != 0) {
      first[0] = '\0';
    }
    fclose(fp);
    snprintf(Q_files[q].desc[0], QFILE_DESC_LEN, "%s", first);
  }
  return 0;
}

int read_measured_file(const char* given) {
  const TSET* modl = Tym.modl_geom_tset >= 0 && Tym.modl_geom_tset < MAX_SETS ? Tym.set[Tym.modl_geom_tset] : nullptr;
  const int mid = Tym.meas_geom_tset;
  if (mid >= 0 && mid < MAX_SETS && !Tym.set[mid] && alloc_init_tsets(mid, TSET_GIVEN) != 0) return CXE_MEMORY;
  TSET* meas = mid >= 0 && mid < MAX_SETS ? Tym.set[mid] : nullptr;
  if (!meas) {
    CX_FAIL(CXE_UNDEF_TERM, FN, "No measured time set");
    return CXE_UNDEF_TERM;
  }
  char path[FILENAME_BUF];
  snprintf(path, sizeof path, "%s", given);
  fix_filename_path(path);
  ResultsReader rr;
  rr.fp = path[0] ? fopen(path, "rb") : nullptr;
  if (!rr.fp) return CXE_OPEN;

  int leading = 0;
  bool got = false;
  // Kept leading comments stop at 99, so the counts line still finds room among the 100
  // description lines; further ones are read but dropped.
  while (rr.read()) {
    if (!see_if_comment(rr.line)) {
      got = true;
      break;
    }
    if (leading++ < LEADING_KEPT) rr.collect(rr.line);
  }
  int counts[3] = {0, 0, 0};
  if (!got) return bad("Missing the counts line"), 7;
  // The integers are the scalar count, the vector count and the flag for a geometry per step: "2 1
  // 0" means two scalars, one vector and no geometry per step.
  if (scan_ints(rr.line, counts, 3) != 3) return bad("The counts line needs three integers"), 7;
  if (counts[0] < 0 || counts[1] < 0) return bad("Negative measured variable count"), 7;
  rr.collect(rr.line);
  const bool geom_per_step = counts[2] != 0;

  int nsteps = 0;
  if (!rr.next() || scan_ints(rr.line, &nsteps, 1) != 1) return bad("Missing the measured step count"), 7;
  rr.collect(rr.line);
  // A count below one becomes one step. The added one in the next bound covers a last value with
  // nothing after it: the nine bytes "1 2 3 4 5" hold five times, and 9 / 2 + 1 is 5.
  if (nsteps < 1) nsteps = 1;
  // every time takes at least two bytes of the file
  if (nsteps > INT_MAX / 2 || nsteps > cx_remaining_bytes(rr.fp) / 2 + 1)
    return bad("Measured step count beyond the file"), 7;
  meas->n_steps = nsteps;
  if (alloc_sim_times(mid, nsteps) != 0 && Cx_err) return 1;

  // times: blanks or line ends between them, no comment line among them
  int have = 0;
  if (!rr.next()) return bad("Missing the measured time values"), 7;
  for (;;) {
    const char* p = rr.line;
    const char* end = p + strlen(p);
    while (have < nsteps) {
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
      if (p >= end) break;
      auto r = std::from_chars(p, end, meas->sim_times[have]);
      if (r.ec != std::errc()) return bad("Bad measured time value"), 7;
      p = r.ptr;
      ++have;
    }
    if (have >= nsteps) break;
    if (!rr.read() || see_if_comment(rr.line)) return bad("Fewer measured time values than steps"), 7;
  }
  rr.collect("---Time Values---");
  // Times must rise strictly, so equal neighbours fail; the negated comparison also rejects a NaN,
  // which from_chars can parse. The step number in the message counts from 0.
  for (int i = 1; i < nsteps; ++i)
    if (!(meas->sim_times[i] > meas->sim_times[i - 1])) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Non-increasing time value for time step %d", i);
      CX_FAIL(CXE_CONDITION, FN, Cx_err_msg);
      return CXE_CONDITION;
    }

  float first = meas->sim_times[0], last = meas->sim_times[nsteps - 1];
  // The model's times lead only if they belong to a different time set with at least two steps.
  // Otherwise the measured set supplies the time and its first value becomes the current one.
  bool model_times = modl && modl != meas && modl->sim_times && modl->n_steps >= 2;
  float r0 = first, r1 = first;
  if (model_times) {
    r0 = modl->sim_times[0];
    r1 = modl->sim_times[modl->n_steps - 1];
    Tym.time_const_meas = 0;
  } else {
    Tym.time_const_meas = nsteps > 1 ? 1 : 0;
    Tym.meas_geom_span.cur_time = first;
  }
  // With model times 0 to 10 and measured times 2 to 10, 2 > 0 gives 2 even without the per-step
  // flag. Measured times that cover the model range give 0 unless the flag is set.
  Mgeom_change = (geom_per_step || (model_times && (first > r0 || last < r1))) ? 2 : 0;

  // A single-step file has no file-number line: its next line is already the geometry line.
  if (nsteps == 1) {
    meas->fname_beg = 0;
    meas->fname_inc = 0;
  } else {
    int nums[2] = {0, 0};
    if (!rr.next() || scan_ints(rr.line, nums, 2) != 2) return bad("Missing the file-number line"), 7;
    meas->fname_beg = nums[0];
    meas->fname_inc = nums[1];
    rr.collect(rr.line);
    if (Tym.time_const_meas == 1 && vars_add_time_const() == -1) return -1;
  }

  if (!rr.next()) return bad("Missing the measured geometry line"), 7;
  scan_words(rr.line, Meas_geom_name, FILENAME_BUF, nullptr, 0);
  Between_step = -1.0f;  // new measured data: the next refresh pairs again
  rr.collect(rr.line);
  const int nvar = counts[0] + counts[1];
  std::vector<VarLine> vars;
  for (int k = 0; k < nvar; ++k) {
    if (!rr.next()) return bad("Missing a measured variable line"), 7;
    VarLine v{};
    scan_words(rr.line, v.templ, sizeof v.templ, v.name, sizeof v.name);
    // k runs over both kinds, scalars first, so vectors subtract the scalar count: after 2
    // scalars, a nameless third line becomes "mvector number 0".
    if (!v.name[0])
      snprintf(v.name, sizeof v.name, k < counts[0] ? "mscalar number %d" : "mvector number %d",
               k < counts[0] ? k : k - counts[0]);
    rr.collect(rr.line);
    vars.push_back(v);
  }
  // The pointer is cleared after closing, or the destructor would close the same file a second
  // time.
  fclose(rr.fp);
  rr.fp = nullptr;

  int index = Num_q_files;
  int q = q_files_append(path, static_cast<int>(rr.desc.size()));
  if (q < 0) return CXE_MEMORY;
  snprintf(Q_files[q].path, QFILE_PATH_LEN, "%s", given);
  for (size_t i = 0; i < rr.desc.size(); ++i) snprintf(Q_files[q].desc[i], QFILE_DESC_LEN, "%s", rr.desc[i].c_str());
  ++index;
  // a geometry that changes is listed step by step
  int rc = load_qfile_query_stuff(Meas_geom_name, Mgeom_change == 2 ? nsteps : 1, &index);
  if (rc != 0) return rc;
  for (int k = 0; k < nvar; ++k) {
    const VarLine& v = vars[static_cast<size_t>(k)];
    int type = k < counts[0] ? SCALAR : VECTOR;
    if (vars_merge_file(type, v.name, VORIG_MEASURED, PER_NODE, mid, 0, v.templ, 0, 0, nullptr, nullptr, 0, 0,
                        type == SCALAR ? 1 : 3) < 0)
      return Cx_err ? Cx_err : -1;
    rc = load_qfile_query_stuff(v.templ, nsteps, &index);
    if (rc != 0) return rc;
  }
  return 0;
}

// The name is read even for the case format, which skips the file, so the exchange keeps its
// order. The geometry-change flag goes back first, then the status; a failed file read shows only
// in that status, not in the return value.
int read_meas() {
  char name[FILENAME_BUF];
  if (ccrtext(Isockt, name, FILENAME_BUF)) name[0] = '\0';
  int status = 0;
  if (Data_format != CASE_FORMAT) status = read_measured_file(name);
  if (ccsint(Isockt, Mgeom_change ? 1 : 0)) return -1;
  return ccsint(Isockt, status);
}
