// Error reports of the isosurface modules: they carry the subsystem's one source name, whichever
// file of it reports.
#pragma once

#include <cerrno>

#include "server/errors.h"

inline constexpr const char* ISO_SOURCE = "isosurf.cpp";

// Sets Cx_err and writes the error report with the operating-system text of errno.
inline void iso_fail(int code, const char* func, int line, const char* detail) {
  const int e = errno;
  Cx_err = code;
  cx_report_error(func, ISO_SOURCE, line, detail, e);
}
