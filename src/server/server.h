// The server folder: this process shell, the client link (ccp), the command table and its
// dispatcher, peer links, the worker pool and the shared tools (errors, flags, scratch memory).
//
// Process shell: command line, start-up, handshake, command loop and the clean stop.
#pragma once

#include <cstdint>
#include <sys/select.h>

constexpr int CLIENT_HOST_LEN = 52;   // at most 51 characters
constexpr int ETHER_NAME_LEN = 32;    // at most 31 characters
constexpr int PIPE_PATH_LEN = 256;    // at most 255 characters
constexpr int DEFAULT_SERVER_PORT = 1106;
constexpr int CONNECT_TRIES = 10;     // one second apart

extern int Server_port;          // "-ports"
extern int Security_token;       // "-security"; -1 none given
extern int Cva_check;            // "-gdbg"
extern int Reader_dbg;           // "-readerdbg"
extern int Isockt;               // connection index of the client link
extern char* Tmp_dir;            // TMPDIR at start-up, null when unset
extern fd_set Active_socketfd_set;  // client link and every peer link
extern int Max_active_socket;    // one above the highest watched descriptor
extern float Machine_Eps;
extern double Machine_Eps_SQ;
extern double Machine_Eps_Double;
extern int NCV_error_occured;    // set by the calculator's FPE handler

// Client port actually used; saved and restored by the archive.
int get_client_port();
void set_client_port(int port);

int server_main(int argc, char** argv);
void parse_args(int argc, char** argv);
[[noreturn]] void usage();
void init_server();
void start2();
void chkdat();
int return_hostname();
[[noreturn]] void exit_server();
void fatal_signal_handler(int sig);
void ncv_fpe_handler(int sig);
void set_fpe_mode(int mode);

// Measures the float and double tolerances (with their floors) into the globals.
void measure_machine_tolerances();

// Temporary files the fatal-signal path removes (paths kept in fixed buffers so the handler
// needs no allocation). Returns a slot number, or -1 when the table is full.
int register_temp_file(const char* path);
void unregister_temp_file(int slot);
