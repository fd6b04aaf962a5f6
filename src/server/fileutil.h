// File, directory and host services: access checks, "~" expansion, file size and date, the
// directory listing of the client's file browser and a processor-time stopwatch.
#pragma once

constexpr int EXPFNAM_FIELD_LEN = 500;    // expfnam's working fields: at most 499 characters
constexpr int FILE_NAME_LEN = 256;        // data-file names: at most 255 characters
constexpr int FILE_DATE_LEN = 25;         // ctime text without its line end, and the NUL
constexpr int LISTING_FILTER_CAP = 255;   // the filter after "~" expansion: at most 254 characters
constexpr int LISTING_CHUNK = 1500;       // the name lists start with and grow by this many bytes

// 1 when the file may be read (*create == 0), or written or created (*create != 0); else 0.
// With *report == 1 the reason is printed on standard error. Creates nothing.
int chkfil(const char* path, int* create, int* report);

// Expands a leading "~" or "~user" of the first *len characters of path into result (capacity
// *cap, NUL included). Returns the result's length, -1 for an empty path or an unknown user, -2
// when the result does not fit (result untouched then).
int expfnam(const char* path, int* len, char* result, int* cap);

// Size in bytes and modification date (ctime text without its line end, needs FILE_DATE_LEN
// bytes) of a data file, the name taken under the data path. 1, or -1 with nothing touched.
int get_file_size_date(const char* name, int* size, char* date);

// Lists one directory for the file browser. The filter is a path (relative to the working
// directory unless it begins with "/") whose last component is a pattern in which "*" stands for
// any run of characters. Gives the full path, the subdirectories (all of them) and the files that
// match, each list one heap string of names ended by "\n" and closed by a NUL. Returns 1, or -1
// after a message; the caller frees what was allocated in both cases.
int remotefilelist(const char* filter, char** fullpath, int* ndirs, char** dirs, int* nfiles, char** files);

// 1 when name matches pattern ("*" any run of characters, the empty run included; everything else
// literal, the whole name must be covered), else 0.
int name_matches(const char* pattern, const char* name);

// Handler of "get file listing".
int dirfile_listing();

// Processor seconds since the previous call (since the process began on the first call).
float clocksec();
// Prints "%s(%g sec)%s" with the prefix, clocksec() and the suffix on standard output.
void print_clocksec(const char* prefix, const char* suffix);
