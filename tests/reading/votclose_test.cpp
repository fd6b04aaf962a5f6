// The shared results file that a value-over-time read opened is closed again by its close: a
// query repeated many times holds no more descriptors than before it started.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "fixturefiles.h"
#include "reading/filename.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "readers/fidapread.h"
#include "readers/n3sread.h"

using namespace corvexa_test;

namespace {

bool open_descriptor(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(ValueOverTimeClose, SharedFileTheReadOpenedIsClosed) {
  TempDir dir;
  const std::string path = dir.write("shared.dat", std::string("results\n"));
  const int keep = Data_format;
  snprintf(Data_path, FILENAME_BUF, "%s", dir.path().c_str());
  struct Case {
    int format;
    char* name;
    size_t cap;
    const char* name_kept;  // as the reader keeps it
  } cases[] = {{DF_FIDAP, Fidap_file_name, sizeof Fidap_file_name, path.c_str()},
               {DF_N3S, N3s_resu_name, sizeof N3s_resu_name, "shared.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Data_format = c.format;
    snprintf(c.name, c.cap, "%s", c.name_kept);
    int was = -1;
    FILE* f = fmt_vot_open(1, 0, &was);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(was, 0);
    const int fd = fileno(f);
    // a second open finds it open and leaves it to the first
    int again = -1;
    EXPECT_EQ(fmt_vot_open(1, 0, &again), f);
    EXPECT_EQ(again, 1);
    fmt_vot_close(f, again);
    EXPECT_TRUE(open_descriptor(fd));
    fmt_vot_close(f, was);
    EXPECT_FALSE(open_descriptor(fd));
    // and the next open opens it anew
    FILE* g = fmt_vot_open(1, 0, &was);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(was, 0);
    fmt_vot_close(g, was);
    c.name[0] = '\0';
  }
  Data_format = keep;
  Data_path[0] = '\0';
}
