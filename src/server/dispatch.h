// The client command dispatcher: one command read from the client link, matched by prefix against
// the command table, handed to its handler.
#pragma once

#include <cstdint>

constexpr int COMMAND_BUF_LEN = 80;   // command buffer: at most 79 characters

using CommandHandler = int (*)();

struct CommandEntry {
  const char* literal;
  int32_t compared;        // bytes compared (may include the terminator)
  CommandHandler handler;  // never null: every row names its owner's handler
  const char* handler_name;
};

extern const int Command_count;
// Entry i of the command table (null outside it).
const CommandEntry* command_entry(int i);
extern int Time_commands;   // "-time"

// Index of the table entry a command reaches, or -1 when none matches.
int match_command(const char* command, int len);
// True when the command's echo is suppressed.
bool command_echo_suppressed(const char* command);

// Handles one client command; returns 1. Ends the process when the link is broken.
int client_cmd();
