/*
 * Reads the periodic match file into globals: first the type word with its angle or offsets, then
 * line after line up to the end of the file. A line starting with "block" sets directions in
 * Model_ijk_array, an empty line is passed over, and other lines must start with a pair count,
 * followed by that many pairs. A later count replaces the earlier pair table. Trouble with a count
 * or its pairs ends the reading, while periodicity and directions read before it stay.
 */
#include "reading/matchfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reading/datafile.h"
#include "server/errors.h"

char Model_match_file[FILENAME_BUF] = "";
int Kperio = KPERIO_NONE;
float Pasper[3] = {0.0f, 0.0f, 0.0f};
int Model_num_matches = 0;
int* Model_match_array = nullptr;
int Model_ijk_array[MATCH_BLOCKS];
int Model_ijk_match = 0;

void free_periodic_matches() {
  free(Model_match_array);
  Model_match_array = nullptr;
  Model_num_matches = 0;
}

// Skips to the start of the next line; false at the end of the file.
static bool rest_of_line(FILE* fp) {
  char rest[MATCH_LINE_BUF];
  return fgets(rest, sizeof rest, fp) != nullptr;
}

static int direction_of(const char* word) {
  switch (word[0]) {
    case 'i': case 'I': return 1;
    case 'j': case 'J': return 2;
    case 'k': case 'K': return 3;
    default: return 0;
  }
}

static void block_line(const char* line) {
  int first = 0, last = 0;
  char dir[6] = "";
  // The word skipped by %*s is not counted, so 3 means both numbers and the direction arrived;
  // otherwise the table keeps its values.
  if (sscanf(line, "%*s %d %d %5s", &first, &last, dir) != 3) {
    fputs("Trouble reading blocks line", stderr);
    return;
  }
  int d = direction_of(dir);
  if (first < 0 || last >= MATCH_BLOCKS) {
    // The table has one entry per block; numbers beyond it name no block of this model.
    fprintf(stderr, "Block numbers %d to %d outside 0 to %d in periodic match file\n", first, last,
            MATCH_BLOCKS - 1);
    if (first < 0) first = 0;
    // After clamping, 0 to 6000 fills 0 to 4999, while 6000 to 7000 becomes 6000 to 4999 and the
    // loop below writes nothing.
    if (last >= MATCH_BLOCKS) last = MATCH_BLOCKS - 1;
  }
  for (int b = first; b <= last; ++b) Model_ijk_array[b] = d;
  if (d != 0) Model_ijk_match = 1;
}

// Node pairs after a count line; false stops the reading.
static bool pair_lines(FILE* fp, int n) {
  free_periodic_matches();
  if (n <= 0) return true;
  // Every pair needs at least four characters of text; a count the file cannot hold is refused
  // before anything is allocated.
  if (static_cast<int64_t>(n) * 4 > cx_remaining_bytes(fp) + 1) {
    // The one byte of slack admits a last pair without a newline: two pairs in 7 bytes need 8,
    // which is not above 7 + 1.
    fputs("Trouble reading match pairs\n", stderr);
    return false;
  }
  int* pairs = D1CALLOC(int, 2 * static_cast<size_t>(n), "read_periodic_match_file");
  if (!pairs) {
    fputs("Trouble allocating for Model_match_array\n", stderr);
    return false;
  }
  Model_match_array = pairs;
  Model_num_matches = n;
  for (int p = 0; p < n; ++p) {
    if (fscanf(fp, "%d %d", &pairs[2 * p], &pairs[2 * p + 1]) != 2) {
      fputs("Trouble reading match pairs\n", stderr);
      return false;
    }
  }
  // fscanf stops right after the last number; the remainder of that line must go, or the caller's
  // fgets would take it for the next line.
  return rest_of_line(fp);
}

void read_periodic_match_file() {
  char path[FILENAME_BUF];
  snprintf(path, sizeof path, "%s", Model_match_file);
  fix_filename_path(path);
  FILE* fp = path[0] ? fopen(path, "rb") : nullptr;
  if (!fp) {
    fputs("Trouble opening the periodic match file \n", stderr);
    return;
  }
  char type[MATCH_TYPE_WORD + 1] = "";
  if (fscanf(fp, "%21s", type) != 1) {
    fputs("Trouble reading the periodic match file, type\n", stderr);
    fclose(fp);
    return;
  }
  Kperio = KPERIO_NONE;
  if (strncmp(type, "rot", 3) == 0) {
    Kperio = KPERIO_ROTATE;
    float deg = 0.0f;
    if (fscanf(fp, "%g", &deg) != 1) {
      fputs("Trouble reading the periodic match file rotate delta\n", stderr);
      fclose(fp);
      return;
    }
    Pasper[0] = static_cast<float>(deg * DEG_TO_RAD);
  } else if (strncmp(type, "tra", 3) == 0) {
    Kperio = KPERIO_TRANSLATE;
    if (fscanf(fp, "%g %g %g", &Pasper[0], &Pasper[1], &Pasper[2]) != 3) {
      fputs("Trouble reading the periodic match file translate deltas\n", stderr);
      fclose(fp);
      return;
    }
  }
  if (!rest_of_line(fp)) {
    fclose(fp);
    return;
  }
  char line[MATCH_LINE_BUF];
  for (;;) {
    if (!fgets(line, sizeof line, fp)) {
      // fgets returns null both at the end of the file and on a read error; the end is the normal
      // way out and stays silent.
      if (!feof(fp)) fputs("Trouble reading number of match pairs/blocks line\n", stderr);
      break;
    }
    if (line[0] == '\n') continue;
    if (strncmp(line, "block", 5) == 0) {
      block_line(line);
      continue;
    }
    int n = 0;
    if (sscanf(line, "%d", &n) != 1) {
      fputs("Trouble reading number of match pairs\n", stderr);
      break;
    }
    if (!pair_lines(fp, n)) break;
  }
  fclose(fp);
}
