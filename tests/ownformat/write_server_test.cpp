// The writer's file-size limit through the real server.
#include <gtest/gtest.h>

#include "harness.h"

using namespace corvexa_test;

TEST(WriteServer, MaxFileSizeIsWhatAFourByteOffsetReaches) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  for (int i = 0; i < 2; ++i) {
    s.command("max_file_size");
    EXPECT_EQ(s.recv_float(), static_cast<float>(2147483648.0 / 1.0e6));
  }
  EXPECT_TRUE(s.ok());
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
