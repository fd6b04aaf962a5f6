#include "reading/results.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/textline.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

const char* const FN = "readzomp_resu";
constexpr int RESU_PIECE = 80;         // the file is read in pieces of at most 79 characters
constexpr int RESU_DESC_LINES = 50;    // description lines kept of the results file
constexpr int RESU_MAX_STEPS = 1000000;  // steps of one results file
constexpr int64_t RESU_MAX_ENTRIES = 1 << 20;  // file-list entries one results file may add
constexpr int DATA_LINE = 256;         // first lines of a listed data file
const char* const TIMES_LINE = "-- ALL the time values --";

struct Reader {
  FILE* fp = nullptr;
  std::vector<std::string> desc;
  void collect(const char* line) {
    if (static_cast<int>(desc.size()) >= RESU_DESC_LINES) return;
    char out[RESU_PIECE] = {};
    strip_pre_post_chars(line, out, '\n');
    desc.emplace_back(out);
  }
  // The next expected line after its comment lines; false at the end of the file.
  bool next(char line[RESU_PIECE], bool keep_comments) {
    for (;;) {
      if (!fgets(line, RESU_PIECE, fp)) return false;
      if (!see_if_comment(line)) return true;
      if (keep_comments) collect(line);
    }
  }
};

int bad(const char* detail, int status = -1) {
  CX_FAIL(CXE_BUFFERED, FN, detail);
  return status;
}

int unexpected_end() { return bad("Unexpected end of results file"); }

// First line of a data file (ASCII line or 80-byte record).
bool data_line(FILE* f, char* out) {
  out[0] = '\0';
  if (BinC == STORAGE_ASCII) return bufgets(f, out) == 0;
  return bin_aline(f, out, BinC) == 0;
}

// Lists one block of per-step files; the status becomes -1 when its first-step file is missing.
// The first-step entry keeps `first_lines` lines, of which the first `read_lines` come from the file.
int list_block(const char* templ, int nsteps, int tset, int first_lines, int read_lines, const char* missing,
               int* status) {
  for (int s = 0; s < nsteps; ++s) {
    char name[FILENAME_BUF] = {};
    fix_name(templ, s, name, tset, 0);
    if (s > 0) {
      if (q_files_append(name, 0) < 0) return -1;
      continue;
    }
    char path[FILENAME_BUF];
    snprintf(path, sizeof path, "%s", name);
    fix_filename_path(path);
    int rc = 0;
    FILE* f = cx_fopen(path, 'r', &rc);
    if (!f) {
      printf("%s", missing);
      fflush(stdout);
      Cx_err = 0;
      *status = -1;
      continue;
    }
    if (*status != -1) *status = 0;
    const int n = first_lines;
    const int idx = q_files_append(name, n);
    if (idx < 0) {
      cx_fclose(f);
      return -1;
    }
    for (int k = 0; k < read_lines && k < n; ++k) {
      char line[DATA_LINE] = {};
      if (!data_line(f, line)) break;
      snprintf(Q_files[idx].desc[k], QFILE_DESC_LEN, "%s", line);
    }
    cx_fclose(f);
  }
  return 0;
}

}  // namespace

int readzomp_resu(const char* name_in) {
  char name[FILENAME_BUF] = {};
  snprintf(name, sizeof name, "%s", name_in ? name_in : "");
  char path[FILENAME_BUF];
  snprintf(path, sizeof path, "%s", name);
  fix_filename_path(path);
  Reader r;
  r.fp = fopen(path, "rb");
  if (!r.fp) {
    CX_FAIL(CXE_OPEN, FN, "Results file could not be opened");
    return -1;
  }
  struct Closer {
    FILE* f;
    ~Closer() {
      fclose(f);
      Cos_blocked = 0;
    }
  } closer{r.fp};
  char line[RESU_PIECE] = {};
  int nscal = 0, nvect = 0, flag = 0;
  if (!r.next(line, true)) return unexpected_end();
  if (sscanf(line, "%d %d %d", &nscal, &nvect, &flag) != 3)
    return bad("Wrong number of values on 1st line of results file");
  r.collect(line);
  Geom_change = flag == 1 ? 2 : (flag == 2 && Data_format == DF_OWN5) ? 1 : 0;
  if (nscal < 0 || nvect < 0) return bad("Negative number of scalar or vector lines in results file");

  int nsteps = 0;
  if (!r.next(line, true)) return unexpected_end();
  if (sscanf(line, "%d", &nsteps) != 1) return unexpected_end();
  r.collect(line);
  r.collect(TIMES_LINE);
  if (nsteps < 1) nsteps = 1;
  if (nsteps > RESU_MAX_STEPS) return bad("Too many time steps in results file");
  const int64_t entries = 1 + (static_cast<int64_t>(nscal) + nvect) * nsteps + (nsteps > 1 && flag ? nsteps : 0);
  if (entries > RESU_MAX_ENTRIES || entries > INT_MAX - static_cast<int64_t>(Num_q_files))
    return bad("Too many data files named by results file");
  const int tset = Tym.modl_geom_tset;
  if (!Tym.set[tset] && alloc_init_tsets(tset, TSET_GIVEN) != 0) return -1;
  TSET* ts = Tym.set[tset];
  ts->n_steps = nsteps;
  if (alloc_sim_times(tset, nsteps) != 0) return -1;

  // the times: no comment lines among them; the rest of the last one's line is skipped
  long pos = ftell(r.fp);
  while (fgets(line, RESU_PIECE, r.fp) && see_if_comment(line)) pos = ftell(r.fp);
  if (fseek(r.fp, pos, SEEK_SET) != 0) return unexpected_end();
  for (int s = 0; s < nsteps; ++s)
    if (fscanf(r.fp, "%f", &ts->sim_times[s]) != 1) return unexpected_end();
  for (int ch = fgetc(r.fp); ch != EOF && ch != '\n'; ch = fgetc(r.fp)) {
  }
  for (int s = 1; s < nsteps; ++s)
    if (!(ts->sim_times[s] > ts->sim_times[s - 1])) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Non-increading time value detected for time step %d", s);
      CX_FAIL(CXE_CONDITION, FN, Cx_err_msg);
      return -10;
    }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, ts->sim_times[0]);

  if (nsteps > 1) {
    if (!r.next(line, true)) return unexpected_end();
    int beg = 0, inc = 0;
    if (sscanf(line, "%d %d", &beg, &inc) != 2) return unexpected_end();
    ts->fname_beg = beg;
    ts->fname_inc = inc;
    r.collect(line);
    if (vars_add_time_const() < 0) return -1;
  }
  if (flag != 0) {
    if (!r.next(line, true)) return unexpected_end();
    char word[RESU_PIECE] = {};
    if (sscanf(line, "%79s", word) != 1) return unexpected_end();
    snprintf(Modl_geom_name, FILENAME_BUF, "%s", word);
    r.collect(line);
  }
  // the variable lines are collected first, then read again
  pos = ftell(r.fp);
  for (int64_t i = 0; i < static_cast<int64_t>(nscal) + nvect; ++i) {
    if (!r.next(line, true)) return unexpected_end();
    r.collect(line);
  }
  if (fseek(r.fp, pos, SEEK_SET) != 0) return unexpected_end();

  const int first = q_files_append(name, static_cast<int>(r.desc.size()));
  if (first < 0) return -1;
  for (size_t k = 0; k < r.desc.size(); ++k) snprintf(Q_files[first].desc[k], QFILE_DESC_LEN, "%s", r.desc[k].c_str());
  int status = 1;
  if (nsteps > 1 && flag != 0 &&
      list_block(Modl_geom_name, nsteps, tset, Data_format == DF_MOVIE ? 1 : 2, Data_format == DF_MOVIE ? 1 : 2,
                 "Can not open the changing geometry file\n", &status) != 0)
    return -1;
  for (int kind = 0; kind < 2; ++kind) {
    const int count = kind == 0 ? nscal : nvect;
    for (int i = 0; i < count; ++i) {
      if (!r.next(line, false)) return unexpected_end();
      char templ[RESU_PIECE] = {}, desc[RESU_PIECE] = {};
      int got = sscanf(line, "%79s%79s", templ, desc);
      if (got < 1) return unexpected_end();
      if (got < 2) snprintf(desc, sizeof desc, "%s number %d", kind == 0 ? "scalar" : "vector", i + 1);
      const int v = vars_merge_file(kind == 0 ? SCALAR : VECTOR, desc, VORIG_MODEL, PER_NODE, tset, 0, templ, 0, 0,
                                    nullptr, nullptr, 0, 0, 0);
      if (v < 0) return -1;
      const FVIN* info = Vars[v] ? Vars[v]->modl.r : nullptr;
      // format 6 files have no description line: their entry keeps one empty line
      if (list_block(info ? info->fname : templ, nsteps, tset, 1, Data_format == DF_MOVIE ? 0 : 1,
                     kind == 0 ? "Can not open the scalar file\n" : "Can not open the vector file\n", &status) != 0)
        return -1;
    }
  }
  return status;
}
