// Dataset file list: the data files of the current dataset with size, date and header lines, as
// "dataset info" reports them.
#pragma once

#include <cstdio>

constexpr int QFILE_PATH_LEN = 256;
constexpr int QFILE_DATE_LEN = 40;
constexpr int QFILE_DESC_LEN = 255;      // one description line
constexpr int QFILE_HEADER_CUT = 81;     // header lines keep 81 characters
constexpr int QFILE_MODEL_LINES = 6;     // header lines of a model geometry file
constexpr int QFILE_VESK_LINES = 8;      // ... of a Vesk geometry file
constexpr int QFILE_OTHER_LINES = 1;     // measured geometry and variable files

struct QFILES {
  char path[QFILE_PATH_LEN];   // name as the dataset gives it (template expanded)
  int size;                    // bytes
  char date[QFILE_DATE_LEN];   // modification time, no newline
  int num_desc;
  char** desc;                 // num_desc texts of QFILE_DESC_LEN bytes
};

constexpr int QFILES_IMAGE_BYTES = 308;  // archive record: path, size, date, line count, line table word

extern QFILES* Q_files;    // built by every reader's geometry pass and the case reader
extern int Num_q_files;

int free_q_files();
int zero_q_files(int first, int end);
int set_case_query(const char* case_path);
// Appends one entry: the path, n empty description lines, size and date; its index, or -1 after
// a report (the list is then as it was).
int q_files_append(const char* path, int nlines);
// Gives entry `index` n description lines, keeping the texts it has; false after a report (the
// entry then keeps no lines).
bool q_files_resize_lines(int index, int n);
// Archive image of one record, native byte order; the line-table word is written as 0 and not
// read back (the lines follow the records and are rebuilt).
void qfiles_image_write(const QFILES* q, unsigned char out[QFILES_IMAGE_BYTES]);
void qfiles_image_read(const unsigned char in[QFILES_IMAGE_BYTES], QFILES* q);
int load_dataset_query(int slot, int meas, const char* templ, int storage, int* counter);
