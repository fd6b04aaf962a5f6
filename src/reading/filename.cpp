/*
 * Turns step file-name templates into concrete names and resolves names against Data_path, which
 * the client sets through set_file_path. fix_name chooses the file number, from the step itself, a
 * file set row or a time set, and passes it to expand_name_template. That function writes the
 * number with growing zero padding and, when asked to test, resolves each candidate with
 * fix_filename_path until one is readable.
 */
#include "reading/filename.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "model/timesets.h"
#include "reading/fileset.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/fileutil.h"
#include "server/flags.h"
#include "server/server.h"

char Data_path[FILENAME_BUF] = "./";

// ~ and ~user expansion; the length of the result, or a negative value when it failed.
static int expand_home(const char* name, char* out, int cap) {
  int len = static_cast<int>(strlen(name));
  return expfnam(name, &len, out, &cap);
}

void which_path(char* buf, int mode) {
  if (mode == 0) {
    snprintf(buf, FILENAME_BUF, "%s", Data_path);
  } else if (mode == 1) {
    char expanded[FILENAME_BUF];
    int n = expand_home(buf, expanded, FILENAME_BUF);
    if (n >= 0 && n < FILENAME_BUF)
      snprintf(Data_path, FILENAME_BUF, "%s", expanded);
    else
      snprintf(Data_path, FILENAME_BUF, "%s", buf);
  }
}

void fix_filename_path(char* name) {
  char expanded[FILENAME_BUF];
  size_t len = strlen(name);
  int n = expand_home(name, expanded, FILENAME_BUF);
  // Only a result longer than the input counts as a ~ expansion; other names are joined to
  // Data_path, so with the initial "./" the name run1.geo becomes .//run1.geo.
  if (n >= 0 && n < FILENAME_BUF && static_cast<size_t>(n) > len) {
    memcpy(name, expanded, static_cast<size_t>(n) + 1);
    return;
  }
  char joined[FILENAME_BUF];
  int w = snprintf(joined, sizeof joined, "%s/%s", Data_path, name);
  if (w < 0 || w >= FILENAME_BUF) {
    // Would be cut; a shortened name could open another file.
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "resolved file name longer than %d characters", FILENAME_BUF - 1);
    CX_FAIL(CXE_OPEN, "fix_filename_path", Cx_err_msg);
    name[0] = '\0';
    return;
  }
  memcpy(name, joined, static_cast<size_t>(w) + 1);
}

static bool candidate(char* out, const char* prefix, size_t plen, long long number, int width, const char* suffix) {
  char digits[32];
  int dn = snprintf(digits, sizeof digits, "%0*lld", width, number);
  size_t slen = strlen(suffix);
  // The sum leaves out the NUL, so a total equal to FILENAME_BUF is already one byte too long.
  if (dn < 0 || plen + static_cast<size_t>(dn) + slen >= FILENAME_BUF) return false;
  memcpy(out, prefix, plen);
  memcpy(out + plen, digits, static_cast<size_t>(dn));
  memcpy(out + plen + dn, suffix, slen + 1);
  return true;
}

static int missing(char* result, const char* first) {
  // The first candidate is left in the result although the call fails, so the caller still has a
  // name to show.
  snprintf(result, FILENAME_BUF, "%s", first);
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "file %s missing", first);
  CX_FAIL(CXE_CONDITION, "fix_name", Cx_err_msg);
  return -1;
}

int expand_name_template(const char* templ, long long number, char* result, int test_files) {
  result[0] = '\0';
  const char* star = strchr(templ, '*');
  int k = 0;
  for (const char* p = templ; *p; ++p)
    if (*p == '*') ++k;
  if (k >= MAX_ASTERISKS) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid # (>%d) of asterisks in file name", MAX_ASTERISKS);
    CX_FAIL(CXE_CONDITION, "fix_name", Cx_err_msg);
    return -1;
  }
  if (k == 0) {
    snprintf(result, FILENAME_BUF, "%s", templ);
    return -2;
  }
  // The asterisks are taken to be one unbroken run: the suffix starts k characters after the first
  // one, so run***.vel gives the prefix "run" and the suffix ".vel".
  size_t plen = static_cast<size_t>(star - templ);
  size_t tail = strlen(star);
  const char* suffix = tail > static_cast<size_t>(k) ? star + k : star + tail;
  char digits[32];
  int ndig = snprintf(digits, sizeof digits, "%lld", number);
  if (ndig > MAX_NUMBER_DIGITS) return missing(result, "");
  char first[FILENAME_BUF] = "";
  bool have_first = false;
  // The asterisk count is the least width, not a fixed one: number 7 in v**.dat tries v07.dat,
  // then v007.dat, up to nine digits, while 123 in v*.dat starts at v123.dat.
  for (int w = ndig > k ? ndig : k; w <= MAX_NUMBER_DIGITS; ++w) {
    char cand[FILENAME_BUF];
    if (!candidate(cand, templ, plen, number, w, suffix)) break;  // wider names no longer fit
    if (!have_first) {
      memcpy(first, cand, sizeof first);
      have_first = true;
    }
    if (!test_files) {
      memcpy(result, cand, FILENAME_BUF);
      return static_cast<int>(number);
    }
    char resolved[FILENAME_BUF];
    memcpy(resolved, cand, FILENAME_BUF);
    fix_filename_path(resolved);
    if (resolved[0] && access(resolved, R_OK) == 0) {
      // The name is handed back without the data path; resolved served only for the access test,
      // so the caller must resolve the result before opening it.
      memcpy(result, cand, FILENAME_BUF);
      return static_cast<int>(number);
    }
  }
  return missing(result, first);
}

// File number of a 0-based step of a time set: its list entry, else start + increment x step.
static bool tset_file_number(int tset, int step, long long* number) {
  if (tset < 0 || tset >= MAX_SETS) return false;
  const TSET* ts = Tym.set[tset];
  if (!ts) return false;
  // A list entry wins over the arithmetic rule. Without a list, start 10 and increment 5 give file
  // number 25 for step 3.
  if (ts->fname_nums) {
    if (step < 0 || step >= ts->n_steps) return false;
    *number = ts->fname_nums[step];
  } else {
    *number = static_cast<long long>(ts->fname_beg) + static_cast<long long>(ts->fname_inc) * step;
  }
  return true;
}

int fix_name(const char* templ, int step, char* result, int tset, int fset) {
  long long number = step;
  // With a negative time set the step is used as the file number unchanged. Otherwise the file
  // set's row is asked first, and the time set only if that lookup fails.
  if (tset >= 0) {
    int fnum = 0;
    if (fset != 0 && t1file_step_file_number(fset, step, &fnum) == 0) {
      number = fnum;
    } else if (!tset_file_number(tset, step, &number)) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "no file number for step %d of time set %d", step, tset);
      CX_FAIL(CXE_CONDITION, "fix_name", Cx_err_msg);
      result[0] = '\0';
      return -1;
    }
  }
  int test = !(tset == -1 || Attach_to_simulation);
  return expand_name_template(templ, number, result, test);
}

int set_file_path() {
  char path[FILENAME_BUF] = "";
  if (ccrtext(Isockt, path, FILENAME_BUF) < 0) return -1;
  which_path(path, 1);
  return 0;
}
