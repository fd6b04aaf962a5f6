#include "server/dispatch.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/timers.h"

#include "server/command_handlers.inc"

int Time_commands = 0;
static int Command_timer = -1;

static int cmd_attach() {
  Attach_to_simulation = 1;
  return 0;
}
static int cmd_front_animate_on() {
  Front_animate = 1;
  return 0;
}
static int cmd_front_animate_off() {
  Front_animate = 0;
  return 0;
}
static int cmd_ccscwd() { return ccscwd(Isockt); }
static int cmd_ccshst() { return ccshst(Isockt); }
static int cmd_ccrsetcwd() { return ccrsetcwd(Isockt); }
static int cmd_exit_server() { exit_server(); }
// The trace worker takes its mode as an argument; the table's handlers take none.
static int cmd_fast_particle_trace_0() { return fast_particle_trace(0); }
static int cmd_fast_particle_trace_1() { return fast_particle_trace(1); }
static int cmd_fast_particle_trace_2() { return fast_particle_trace(2); }

static const CommandEntry Static_table[] = {
#include "server/command_table.inc"
};

const int Command_count = static_cast<int>(sizeof Static_table / sizeof Static_table[0]);

// Commands whose echo would flood the console during interactive dragging.
static const char* const Quiet_commands[] = {"sweepfast", "point get query", "sort iso list", "part node to ijk",
                                             "isofast_l", "isofast_c",       "ftrace",        "clipfast"};

bool command_echo_suppressed(const char* command) {
  for (const char* q : Quiet_commands)
    if (strncmp(command, q, strlen(q)) == 0) return true;
  return false;
}

// Commands of a dataset load whose replies are many small values sent at the end of their work:
// they go out in one write instead of one a value.
static const char* const Held_reply_commands[] = {"read casefile", "read geom", "create corvexa parts"};

static bool replies_held(const char* command) {
  for (const char* h : Held_reply_commands)
    if (strcmp(command, h) == 0) return true;
  return false;
}

int match_command(const char* command, int len) {
  // The buffer holds the command and its terminator; a literal compared over its terminator
  // matches only the exact command.
  for (int i = 0; i < Command_count; ++i) {
    const CommandEntry& e = Static_table[i];
    int n = e.compared;
    if (n > len + 1) continue;
    if (memcmp(command, e.literal, static_cast<size_t>(n)) == 0) return i;
  }
  return -1;
}

const CommandEntry* command_entry(int i) { return i >= 0 && i < Command_count ? &Static_table[i] : nullptr; }

int client_cmd() {
  char received[COMMAND_BUF_LEN];
  char command[COMMAND_BUF_LEN];
  int len = 0;
  // The length comes first; the text is taken whole so the link stays in step, and anything past
  // the buffer is dropped.
  if (ccrint(Isockt, 1, &len) != 0) {
    fputs("Socket connection failed: Exiting Server.\n", stderr);
    ccend(Isockt);
    _exit(1);
  }
  int keep = len < 0 ? 0 : (len > COMMAND_BUF_LEN - 1 ? COMMAND_BUF_LEN - 1 : len);
  bool broken = ReadData(Isockt, 1, received, keep) != 0;
  if (!broken && len > keep) {
    char junk[256];
    for (int left = len - keep; left > 0 && !broken;) {
      int chunk = left < static_cast<int>(sizeof junk) ? left : static_cast<int>(sizeof junk);
      broken = ReadData(Isockt, 1, junk, chunk) != 0;
      left -= chunk;
    }
  }
  if (broken) {
    fputs("Socket connection failed: Exiting Server.\n", stderr);
    ccend(Isockt);
    _exit(1);
  }
  memcpy(command, received, static_cast<size_t>(keep));
  memset(command + keep, 0, sizeof command - static_cast<size_t>(keep));
  int text_len = static_cast<int>(strlen(command));

  if (!command_echo_suppressed(command)) fprintf(stderr, Time_commands ? "[%s] " : "[%s]\n", command);
  if (Time_commands) start_timer(&Command_timer);

  int i = match_command(command, text_len);
  if (i >= 0) {
    const bool held = replies_held(command);
    if (held) ccp_hold_replies(Isockt);
    Static_table[i].handler();
    if (held) ccp_send_held();
  }
  if (Cx_err != 0) Cx_err = 0;
  if (Time_commands) print_timer(&Command_timer);
  fflush(stderr);
  return 1;
}
