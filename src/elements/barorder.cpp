/*
 * Turns a part made of bars into one continuous polyline by rewriting its bar2 rows in walking
 * order. order_bar2s splits bar3 elements first, copies the rows into work tables, notes the two
 * bars at each node, picks a start and walks the line twice: once to check it, once to write it.
 * Since the part's rows are overwritten only by the second walk, a failed check leaves them alone.
 */
#include "elements/barorder.h"

#include <cerrno>
#include <cstdlib>

#include "model/part.h"
#include "server/errors.h"

namespace {

constexpr int ORDER_DONE = 0;
constexpr int ORDER_MEMORY = 1;
constexpr int ORDER_NOT_A_LINE = 5;

// Rows of two ints in one zeroed block with row pointers; reports under `func` on failure.
int32_t** rows_of_two(int rows, const char* func) {
  int32_t* block = cx_alloc_should_fail() ? nullptr : static_cast<int32_t*>(calloc(static_cast<size_t>(rows) * 2, sizeof(int32_t)));
  if (!block) {
    CX_FAIL(CXE_MEMORY, func, D2FASTCALLOC_BLOCK_FAILED);
    return nullptr;
  }
  int32_t** r = cx_alloc_should_fail() ? nullptr : static_cast<int32_t**>(malloc(static_cast<size_t>(rows) * sizeof(int32_t*)));
  if (!r) {
    free(block);
    CX_FAIL(CXE_MEMORY, func, D2FASTCALLOC_ROW_FAILED);
    return nullptr;
  }
  // The first row pointer is the block itself, which is how free_rows finds it again.
  for (int k = 0; k < rows; ++k) r[k] = block + 2 * k;
  return r;
}

void free_rows(int32_t** r) {
  if (!r) return;
  free(r[0]);
  free(r);
}

// Owns the work tables and frees them on every return path; the null defaults let it go out of
// scope half filled.
struct Work {
  int32_t** temconn = nullptr;
  int32_t** nodelems = nullptr;
  int32_t* eflag = nullptr;
  ~Work() {
    free_rows(temconn);
    free_rows(nodelems);
    free(eflag);
  }
};

// One walk from `start` over all `nbar` bars; with `out` the rows are written as walked. False
// when the walk runs out of bars before the last.
bool walk(Work& w, int start, int nbar, int32_t** out) {
  // Bars are numbered from 1 and flags are cleared here, so a second walk starts fresh.
  for (int k = 0; k <= nbar; ++k) w.eflag[k] = 0;
  int cur = start;
  for (int step = 0; step < nbar; ++step) {
    int bar = 0;
    for (int c = 0; c < 2 && bar == 0; ++c) {
      // A zero entry means no bar. The first unused bar is taken, so a closed loop sets off along
      // the lower-numbered bar of its start node.
      int b = w.nodelems[cur][c];
      if (b > 0 && !w.eflag[b]) bar = b;
    }
    if (bar == 0) return false;
    w.eflag[bar] = 1;
    // The next node is the bar's other end, whichever way round the bar was stored.
    int next = w.temconn[bar][0] == cur ? w.temconn[bar][1] : w.temconn[bar][0];
    if (out) {
      out[step][0] = cur;
      out[step][1] = next;
    }
    cur = next;
  }
  return true;
}

}  // namespace

int split_bar3_into_bar2s(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return ORDER_DONE;
  PART* p = Parts[slot];
  const int nb3 = p->ne[Bar03], nb2 = p->ne[Bar02] > 0 ? p->ne[Bar02] : 0;
  if (nb3 <= 0 || !p->ele_con[Bar03]) return ORDER_DONE;
  // Each bar3 adds two rows, so the sum is taken in 64 bits before it is compared with the int
  // limit.
  int64_t rows = static_cast<int64_t>(nb2) + 2 * static_cast<int64_t>(nb3);
  if (rows > INT32_MAX) {
    Cx_err = CXE_MEMORY;
    return ORDER_MEMORY;
  }
  if (inpart_alloc(slot, ELECON, Bar02, static_cast<int>(rows), Conmany[Bar02], 0) != 1) return ORDER_MEMORY;
  // New rows go after the existing bar2 rows.
  int r = nb2;
  for (int e = 0; e < nb3; ++e) {
    const int32_t* b3 = p->ele_con[Bar03][e];
    p->ele_con[Bar02][r][0] = b3[0];
    p->ele_con[Bar02][r++][1] = b3[1];
    p->ele_con[Bar02][r][0] = b3[1];
    p->ele_con[Bar02][r++][1] = b3[2];
  }
  p->ne[Bar02] = r;
  p->ne[Bar03] = 0;
  if (Origs[slot]) {
    Origs[slot]->ne[Bar02] = r;
    Origs[slot]->ne[Bar03] = 0;
  }
  return ORDER_DONE;
}

int order_bar2s(int slot) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return ORDER_NOT_A_LINE;
  PART* p = Parts[slot];
  if (p->ne[Bar02] <= 0 && p->ne[Bar03] <= 0) return ORDER_NOT_A_LINE;
  for (int t = Beg2D; t <= End3D; ++t)
    if (p->ne[t] > 0) return ORDER_NOT_A_LINE;
  if (p->ne[Bar03] > 0) {
    int rc = split_bar3_into_bar2s(slot);
    if (rc != ORDER_DONE) return rc;
  }
  const int nbar = p->ne[Bar02], nnode = p->nnode;
  // A line of n nodes has at most n bars; more cannot be one piece (nor fit the node tables).
  if (nbar <= 0 || !p->ele_con[Bar02] || nnode < 1 || nbar > nnode) return ORDER_NOT_A_LINE;
  Work w;
  w.temconn = rows_of_two(nnode + 1, "order_bar2s - temconn");
  if (!w.temconn) return ORDER_MEMORY;
  w.nodelems = rows_of_two(nnode + 1, "order_bar2s - nodelems");
  if (!w.nodelems) return ORDER_MEMORY;
  w.eflag = D1CALLOC(int32_t, static_cast<size_t>(nbar) + 1, "order_bar2s - eflag");
  if (!w.eflag) return ORDER_MEMORY;
  for (int k = 1; k <= nbar; ++k) {
    const int32_t* row = p->ele_con[Bar02][k - 1];
    for (int c = 0; c < 2; ++c) {
      int n = row[c];
      // Checked here because the next loop uses these numbers as indices into nodelems.
      if (n < 1 || n > nnode) return ORDER_NOT_A_LINE;
      w.temconn[k][c] = n;
    }
  }
  for (int k = 1; k <= nbar; ++k)
    for (int c = 0; c < 2; ++c) {
      int n = w.temconn[k][c];
      if (w.nodelems[n][0] == 0)
        w.nodelems[n][0] = k;
      else if (w.nodelems[n][1] != 0)
        return ORDER_NOT_A_LINE;  // three bars meet here
      else
        w.nodelems[n][1] = k;
    }
  int ends = 0, first_end = 0, first_used = 0;
  for (int n = 1; n <= nnode; ++n) {
    bool used = w.nodelems[n][0] != 0;
    if (used && first_used == 0) first_used = n;
    if (used && w.nodelems[n][1] == 0) {
      if (ends == 0) first_end = n;
      ++ends;
    }
  }
  // A node with a single bar is an end. An open line has two and a loop none; four would mean
  // separate pieces.
  if (ends != 2 && ends != 0) return ORDER_NOT_A_LINE;
  const int start = ends == 2 ? first_end : first_used;
  // A line with a separate loop beside it also has two ends, so only the walk shows that some bars
  // cannot be reached.
  if (!walk(w, start, nbar, nullptr)) return ORDER_NOT_A_LINE;
  // Bars (3, 2), (1, 2), (3, 4) have ends 1 and 4, so the rows become (1, 2), (2, 3), (3, 4).
  walk(w, start, nbar, p->ele_con[Bar02]);
  return ORDER_DONE;
}
