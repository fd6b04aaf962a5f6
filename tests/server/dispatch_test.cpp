// The command table: every literal reaches its own entry, and the prefix order hides none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/dispatch.h"

namespace {

// The length passed leaves out the terminating null. The result is the index of the matching
// entry, or -1 when nothing matches.
int match(const std::string& cmd) { return match_command(cmd.c_str(), static_cast<int>(cmd.size())); }

TEST(CommandTable, EveryLiteralReachesItsOwnEntry) {
  // A fixed count, to be changed together with the table whenever a command is added or removed.
  ASSERT_EQ(Command_count, 223);
  for (int i = 0; i < Command_count; ++i) {
    const CommandEntry* e = command_entry(i);
    ASSERT_NE(e, nullptr);
    // Comparing the index, not just the handler, also catches a literal that is taken by a
    // different entry with the same handler.
    EXPECT_EQ(match(e->literal), i) << e->literal;
  }
}

TEST(CommandTable, NoLiteralHidesALaterOne) {
  for (int i = 0; i < Command_count; ++i) {
    const CommandEntry* a = command_entry(i);
    for (int j = i + 1; j < Command_count; ++j) {
      const CommandEntry* b = command_entry(j);
      // a hides b when b's text begins with the part of a that is compared.
      size_t n = static_cast<size_t>(a->compared);
      // The terminator counts as a byte that can be compared, hence the + 1, and the length test
      // keeps memcmp inside b's text. If only 4 bytes of an earlier "clip" were compared, it would
      // hide "clipfast": 9 >= 4 and the first 4 bytes agree.
      bool hides = strlen(b->literal) + 1 >= n && memcmp(a->literal, b->literal, n) == 0;
      EXPECT_FALSE(hides) << a->literal << " hides " << b->literal;
    }
  }
}

TEST(CommandTable, PrefixRules) {
  struct Case {
    const char* command;
    const char* handler;  // null: nothing matches
  };
  // Some entries match only the whole text, so "active part 2" finds nothing, while others match a
  // prefix, so "deletex" still reaches part_gone. Case matters: "Exit" matches and "exit" does
  // not.
  const Case cases[] = {
      {"active part", "active_part"},
      {"active part 2", nullptr},
      {"compute_max", "compute_equation"},
      {"compute_math", "compute_equation"},
      {"compute tensor component", "compute_tensor_component"},
      {"compute tensor", "compute_tensor"},
      {"compute temporal mean", "compute_temporal_mean"},
      {"compute temp", "compute_temp"},
      {"delete scalar", "delete_scalar"},
      {"delete", "part_gone"},
      {"deletex", "part_gone"},
      {"clipfast", "clip_comm_realtime"},
      {"clip", "clip_part_comm"},
      {"minm_many", "part_minmax_many"},
      {"minm", "part_minmax"},
      {"part info one", "part_info_one"},
      {"part info", "part_info"},
      {"painfull n3", "painfull_read"},
      {"ccp_get_host", "ccshst"},
      {"ccp_get_hostname", nullptr},
      {"ccp_get_cwd", "ccscwd"},
      {"ccp_set_cwd", "ccrsetcwd"},
      {"ftrace", "fast_particle_trace"},
      {"fast_trace_start", "fast_particle_trace"},
      {"fast_trace_end", "fast_particle_trace"},
      {"Exit", "exit_server"},
      {"exit", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    int i = match(c.command);
    if (!c.handler) {
      EXPECT_EQ(i, -1) << c.command;
    } else {
      // Must stop the test here, because an index of -1 has no entry whose handler name could be
      // read below.
      ASSERT_GE(i, 0) << c.command;
      EXPECT_STREQ(command_entry(i)->handler_name, c.handler) << c.command;
    }
  }
}

TEST(CommandTable, EchoSuppression) {
  for (const char* q : {"sweepfast", "point get query", "sort iso list", "part node to ijk", "isofast_l", "isofast_c",
                        "ftrace", "clipfast"})
    EXPECT_TRUE(command_echo_suppressed(q)) << q;
  // "clip" is echoed although "clipfast" is not, so suppression must not go by the shared
  // beginning.
  EXPECT_FALSE(command_echo_suppressed("clip"));
  EXPECT_FALSE(command_echo_suppressed("Exit"));
}

TEST(CommandTable, HandlersOfTheShellAreLinked) {
  for (const char* name : {"ccshst", "ccscwd", "ccrsetcwd", "exit_server", "return_hostname", "send_undef_value_comm",
                           "change_undef_value_comm", "swapbytes_comm", "simple_grid_comm"}) {
    // Tells a name that is absent from the table from one that is listed with a null handler. The
    // loop goes on after a hit, since one handler can serve several commands, as
    // fast_particle_trace does.
    bool found = false;
    for (int i = 0; i < Command_count; ++i)
      if (strcmp(command_entry(i)->handler_name, name) == 0) {
        found = true;
        EXPECT_NE(command_entry(i)->handler, nullptr) << name;
      }
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
