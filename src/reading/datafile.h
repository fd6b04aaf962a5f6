// Data-file input shared by every reader: opening and positioning, storage detection (ASCII,
// C binary, Fortran binary), the binary record readers with optional byte reversal and the
// end-of-data test of the text readers.
#pragma once

#include <cstdint>
#include <cstdio>

// Storage codes of a data file.
constexpr int STORAGE_ASCII = 0;
constexpr int STORAGE_C_BINARY = 1;
constexpr int STORAGE_FORTRAN_BINARY = 2;

constexpr int TEXT_RECORD_LEN = 80;        // one binary text record
constexpr int ASCII_PROBE_BYTES = 1000;    // bytes looked at by the text test
constexpr double ASCII_PRINTABLE_SHARE = 0.6;
constexpr int CTRL_Z = 26;                 // end mark of some text files

extern int BinC;          // storage of the model data files; set by the geometry summary and the file list
extern int MbinC;          // storage of the measured files
extern int Binc_set;       // BinC detected in this run
extern int Mbinc_set;      // MbinC detected in this run
extern int Cos_blocked;   // blocked-record mode; only an archive restore can set it

// Status codes of the routines below.
constexpr int CXF_OK = 0;
constexpr int CXF_NOT_OPENED = 2;
constexpr int CXF_READ_ERROR = 3;
constexpr int CXF_SEEK_ERROR = 13;

// Opens `path` for binary reading ('r') or writing ('w'); *status 0 or 2.
FILE* cx_fopen(const char* path, char method, int* status);
void cx_fclose(FILE* fp);
// Positions are 64-bit; origin is SEEK_SET, SEEK_CUR or SEEK_END. 0 or 13.
int cx_fseek(FILE* fp, int64_t offset, int origin);
int64_t cx_ftell(FILE* fp);
void cx_rewind(FILE* fp);
// Bytes from the current position to the end of the file (0 when unknown or past the end).
// Readers check counts and lengths taken from a file against it before sizing anything.
int64_t cx_remaining_bytes(FILE* fp);
// Size of an open file in bytes, -1 when it cannot be told.
int64_t cx_file_size(FILE* fp);

// Byte reversal in place.
void swap4(void* value);
void swap8(void* value);
// The same over n consecutive values, in one pass.
void swap4_run(void* values, int64_t n);
void swap8_run(void* values, int64_t n);

// Binary readers. The handle sits at the start of the record; `storage` (bin_aline) or `BinC`
// (the others) selects Fortran framing.
int bin_aline(FILE* fp, char* buf80, int storage);
int bin_int(FILE* fp, int32_t* value);
int bin_long(FILE* fp, int32_t* value);
int bin_flt(FILE* fp, float* value);
int bin_intarray(FILE* fp, int32_t* values, int n);
int bin_longarray(FILE* fp, int32_t* values, int n);
int bin_fltarray(FILE* fp, float* values, int n);
int bin_dblarray(FILE* fp, double* values, int n);
int bin_crd(FILE* fp, float* xyz, int n);

// The last Fortran length word read; no other use.
extern int32_t Fortran_len_word;

// Storage detection of a resolved path: 0, 1, 2, or -1 undetermined or not openable.
int get_corvexa_file_type(const char* path);
// Same test on bytes in memory (the first record and the text probe); -1 when undetermined.
int corvexa_storage_of_bytes(const unsigned char* data, size_t n);
// 1 when the bytes at the current position look like text; position unchanged.
int found_to_be_ascii(FILE* fp);
// True at the end of the file or before a ^Z byte; position unchanged.
bool feof_test(FILE* fp);
