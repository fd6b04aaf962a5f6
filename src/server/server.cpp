/*
 * Runs the server process from its command line to its exit. server_main installs the signal
 * handlers, parses the arguments into globals and calls init_server, which measures the float
 * tolerances, resets model state, connects to the client and finishes with the chkdat handshake
 * over Isockt. It then sends a thread count and enters command_loop, which waits in select and
 * hands a ready link to client_cmd or servertoserver_cmd. A clean stop goes through exit_server
 * and a fatal signal through fatal_signal_handler; both walk the temporary-file table that
 * register_temp_file fills.
 */
#include "server/server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "calc/compval.h"
#include "iso/isofield.h"
#include "iso/isolut.h"
#include "iso/isotmp.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/qfiles.h"
#include "server/ccp.h"
#include "server/dispatch.h"
#include "server/errors.h"
#include "server/flags.h"
#include "plugins/userd_read.h"
#include "server/peers.h"
#include "server/threads.h"
#include "results/varlists.h"
#include "ownformat/write.h"
#include "readers/n3sread.h"
#include "readers/zomp4read.h"


constexpr int TYPED_HOST_LEN = 80;       // host typed at the prompt: 79 characters
// Larger than HOSTNAME_MAX, so that return_hostname can put a terminator behind a name that fills
// all 64 bytes.
constexpr int HOSTNAME_BUF_LEN = 80;
constexpr int HOSTNAME_MAX = 64;
constexpr int MIN_PORT_ARG = 1000;
constexpr int MAX_TEMP_FILES = 64;       // temporary files the fatal path can remove
constexpr int TEMP_PATH_LEN = 512;

int Server_port = DEFAULT_SERVER_PORT;
static int Client_port = 0;
static char Client_host[CLIENT_HOST_LEN] = "";
static char Ether_name[ETHER_NAME_LEN] = "ln0";
static int Use_pipes = 0;
static char Send_pipe_name[PIPE_PATH_LEN] = "";
static char Receive_pipe_name[PIPE_PATH_LEN] = "";
int Security_token = -1;
int Cva_check = 0;
int Reader_dbg = 0;
int Isockt = -1;
char* Tmp_dir = nullptr;
fd_set Active_socketfd_set;
int Max_active_socket = 0;
float Machine_Eps = 0.0f;
double Machine_Eps_SQ = 0.0;
double Machine_Eps_Double = 0.0;
int NCV_error_occured = 0;

int get_client_port() { return Client_port; }
void set_client_port(int port) { Client_port = port; }

// ---- temporary files removed on a fatal signal ----------------------------------------------

static char Temp_files[MAX_TEMP_FILES][TEMP_PATH_LEN];
// The signal handler reads these flags, hence volatile sig_atomic_t. A path in Temp_files counts
// only while its flag is set.
static volatile sig_atomic_t Temp_used[MAX_TEMP_FILES];

// Takes the first free slot. A null path, a path of 512 characters or more and a full table all
// give -1; a long path is refused and not cut, because a cut path would make the handler unlink
// some other name.
int register_temp_file(const char* path) {
  if (!path || strlen(path) >= TEMP_PATH_LEN) return -1;
  for (int i = 0; i < MAX_TEMP_FILES; ++i) {
    if (!Temp_used[i]) {
      strcpy(Temp_files[i], path);
      // Set after the copy, so a signal arriving between the two steps does not find a slot marked
      // used with a half-written path.
      Temp_used[i] = 1;
      return i;
    }
  }
  return -1;
}

// Any slot outside the table is ignored, so the -1 of a failed registration can be passed back
// here. The path text stays behind until the slot is taken again.
void unregister_temp_file(int slot) {
  if (slot >= 0 && slot < MAX_TEMP_FILES) Temp_used[slot] = 0;
}

// ---- command line -----------------------------------------------------------------------------

void usage() {
  fputs("USAGE: corvexa.server [-ether 'ether_name'] [-c hostname] [-security number] [-sock | -pipe]\n"
        "       -ether - Ethernet device name such as ln0\n"
        "       -c     - hostname indicates where the client is running.\n"
        "       -ports - Indicate port for socket connection.\n"
        "       -sock  - Forces the server to use a socket connection.\n"
        "       -pipe  - Forces the server to use a named pipe connection.\n"
        "       -gdbg  - Print some debugging info for Corvexa geometries.\n"
        "       -help  - Prints out this USAGE text.\n"
        "       -h     - Prints out this USAGE text.\n"
        "       -time  - Prints out timing information.\n"
        "       -readerdbg - Prints out user-defined reader information.\n"
        "       -security - Provide number for client<->server security check.\n",
        stderr);
  // The status is 1 for each way in, a plain -help included.
  exit(1);
}

// Copies a value into its fixed buffer; a value that does not fit is refused.
static void copy_arg(char* dst, size_t cap, const char* value) {
  // The test is >= because the terminator needs a place too: a buffer of 32 takes 31 characters.
  if (strlen(value) >= cap) usage();
  strcpy(dst, value);
}

// The decimal value of a number argument: leading digits count, the rest is ignored, no digits
// give 0; values beyond an int are held at its limits instead of wrapping.
static int int_arg(const char* value) {
  // strtol already stops at the limits of long; the two tests then narrow the result to int. Where
  // long has 64 bits, "3000000000" becomes 2147483647.
  long v = strtol(value, nullptr, 10);
  if (v < INT32_MIN) v = INT32_MIN;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int>(v);
}

// Reads the arguments from left to right, so a later option overrides an earlier one: "-pipe a b
// -sock" ends with Use_pipes at 0. An unknown word, or a missing value, ends the process through
// usage() or exit(1).
void parse_args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A word that starts with '-' counts as the next option, not as a value, so "-security -5" is
    // refused as having no number.
    bool has_value = i + 1 < argc && argv[i + 1][0] != '-';
    if (strcmp(a, "-ether") == 0) {
      if (!has_value) usage();
      copy_arg(Ether_name, sizeof Ether_name, argv[++i]);
    } else if (strcmp(a, "-c") == 0) {
      if (!has_value) usage();
      copy_arg(Client_host, sizeof Client_host, argv[++i]);
    } else if (strcmp(a, "-pipe") == 0) {
      // -pipe needs two more words and does not look at has_value, so pipe names may begin with
      // '-'. The first is the send pipe, the second the receive pipe.
      if (i + 2 >= argc) {
        fputs("***> Error, wrong # of args to -pipe\n", stderr);
        exit(1);
      }
      Use_pipes = 1;
      copy_arg(Send_pipe_name, sizeof Send_pipe_name, argv[++i]);
      copy_arg(Receive_pipe_name, sizeof Receive_pipe_name, argv[++i]);
    } else if (strcmp(a, "-sock") == 0) {
      Use_pipes = 0;
    } else if (strcmp(a, "-ports") == 0) {
      if (!has_value) usage();
      int port = int_arg(argv[++i]);
      if (port < MIN_PORT_ARG) {
        fputs("***>  Bad server port number must be > 1000.", stderr);
        usage();
      }
      Server_port = port;
    } else if (strcmp(a, "-help") == 0 || strcmp(a, "-h") == 0) {
      usage();
    } else if (strcmp(a, "-time") == 0) {
      Time_commands = 1;
    } else if (strcmp(a, "-gdbg") == 0) {
      Cva_check = 1;
    } else if (strcmp(a, "-security") == 0) {
      if (!has_value) {
        fputs("ERROR: Must provide a security number.\n", stderr);
        usage();
      }
      Security_token = int_arg(argv[++i]);
    } else if (strcmp(a, "-readerdbg") == 0) {
      Reader_dbg = 1;
    } else {
      usage();
    }
  }
}

// ---- signals ----------------------------------------------------------------------------------

static void write_err(const char* text) {
  // write may take only part of the text, so the loop goes on from where it stopped. An error or a
  // zero result ends it, which keeps a closed stderr from holding the signal handler here.
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Only async-signal-safe calls: the notice, removal of the known temporary files, _exit.
void fatal_signal_handler(int sig) {
  char line[96];
  // "***Exiting because signal %d was received.                    ***\n" without stdio.
  const char* head = "***Exiting because signal ";
  const char* tail = " was received.                    ***\n";
  char num[16];
  int k = 0;
  int v = sig;
  char rev[16];
  // The digits come out lowest first and are turned round below: 10 gives '0', '1' in rev and "10"
  // in num. The do-while makes sure that even 0 yields a digit.
  do {
    rev[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && k < 15);
  for (int j = 0; j < k; ++j) num[j] = rev[k - 1 - j];
  num[k] = '\0';
  size_t pos = 0;
  // Joins the three pieces and stops at 95 characters, which leaves room for the terminator.
  for (const char* s : {head, static_cast<const char*>(num), tail})
    for (; *s && pos < sizeof line - 1; ++s) line[pos++] = *s;
  line[pos] = '\0';
  write_err("*****************************************************************\n");
  write_err(line);
  write_err("***Please make sure the client is not still running.  If it   ***\n");
  write_err("***is, then you should select File>Quit or enter the          ***\n");
  write_err("command 'kill -9 <pid>'.                                      ***\n");
  write_err("*****************************************************************\n");
  for (int i = 0; i < MAX_TEMP_FILES; ++i)
    if (Temp_used[i]) unlink(Temp_files[i]);
  // An interrupt is an orderly stop; a crash must not look like success.
  bool orderly = sig == SIGINT || sig == SIGQUIT;
  // _exit runs no atexit handlers and flushes no stdio buffers, neither of which may be done
  // inside a handler. A crash gives the status a shell would report, for example 128 + 6 = 134 for
  // SIGABRT.
  _exit(orderly ? 0 : 128 + sig);
}

void ncv_fpe_handler(int sig) {
  // On systems where signal() drops the handler once it has been delivered, this line keeps the
  // next floating-point signal from ending the process.
  signal(sig, ncv_fpe_handler);
  NCV_error_occured = 1;
}

static void install_oneshot(int sig, void (*fn)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action before the handler runs and SA_NODEFER leaves the
  // signal unblocked. The same signal raised again inside the handler therefore ends the process
  // and does not enter the handler a second time.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigaction(sig, &sa, nullptr);
}

// Chooses what SIGFPE does: 0 ignores it, 1 makes it fatal as server_main sets it at start-up, 2
// only records it in NCV_error_occured. Mode 2 also clears that flag, so a caller must read the
// result of one calculation before selecting mode 2 for the next. Other values change nothing.
void set_fpe_mode(int mode) {
  switch (mode) {
    case 0: signal(SIGFPE, SIG_IGN); break;
    case 1: install_oneshot(SIGFPE, fatal_signal_handler); break;
    case 2:
      signal(SIGFPE, ncv_fpe_handler);
      NCV_error_occured = 0;
      break;
    default: break;
  }
}

// ---- start-up ---------------------------------------------------------------------------------

// The smallest power of two that still changes 1 when added, never below `floor`.
template <class T>
T measured_epsilon(T floor) {
  // volatile keeps the compiler from folding the loop into a constant.
  volatile T eps = 1;
  volatile T sum = eps + T(1);
  // The loop ends once adding eps no longer changes 1, one halving too far, which the doubling
  // after it undoes. For an IEEE float it stops at 2^-24 and gives 2^-23, about 1.19e-7.
  while (sum > T(1)) {
    eps = eps / T(2);
    sum = eps + T(1);
  }
  T e = eps * T(2);
  return e < floor ? floor : e;
}

// Must run before code that compares with Machine_Eps, such as the smoothing, since the three
// globals start at zero.
void measure_machine_tolerances() {
  Machine_Eps = measured_epsilon(1.192093e-7f);
  Machine_Eps_SQ = static_cast<double>(Machine_Eps) * static_cast<double>(Machine_Eps);
  Machine_Eps_Double = measured_epsilon(2.220446e-16);
}

void start2() {
  init_act_part();
  reset_part_cross();
}

// The handshake has a fixed order that both ends must follow: version string with its terminator,
// two integers read and dropped, a flag, the token if the flag is 1, then the client's verdict.
// The earlier results are not tested; a verdict that cannot be read, or is 0, ends the process.
void chkdat() {
  ccsstr(Isockt, Cx_version, static_cast<int>(strlen(Cx_version)) + 1);
  int unused = 0;
  ccrint(Isockt, 1, &unused);
  ccrint(Isockt, 1, &unused);
  int flag = Security_token != -1 ? 1 : 0;
  ccsint(Isockt, flag);
  if (flag) ccsint(Isockt, Security_token);
  int verdict = 0;
  if (ccrint(Isockt, 1, &verdict) != 0) {
    fputs("Security check with client refused.\n", stderr);
    exit(1);
  }
  if (verdict == 0) {
    fputs("Security check with client failed.\n", stderr);
    exit(1);
  }
}

// The model tables are reset before the link is opened, and chkdat comes after the connection
// because it talks over Isockt. Returns only with a connected and accepted client; otherwise the
// process exits with 1.
void init_server() {
  measure_machine_tolerances();
  set_undef_value(DEFAULT_UNDEF_VALUE);
  set_max_file_size_limit();
  for (int slot = 0; slot < MAXPART; ++slot) zero_out_iso_save_stuff(slot);
  for (int i = 0; i < NCV_ORDER_LEN; ++i) Computed_order_array[0][i] = -1;
  Computed_order_num = 0;
  init_bnd_list();
  start2();
  free_all_isosurf_lists();

  char host[TYPED_HOST_LEN];
  // Works on a local copy, so a host typed at the prompt is not stored in Client_host. The prompt
  // appears only for a socket connection without -c.
  snprintf(host, sizeof host, "%s", Client_host);
  if (!Use_pipes && host[0] == '\0') {
    fputs("Workstation to connect to: ", stdout);
    fflush(stdout);
    // End of input leaves an empty host name; a line that was read loses its newline before it is
    // used as a name.
    if (!fgets(host, sizeof host, stdin)) host[0] = '\0';
    char* nl = strchr(host, '\n');
    if (nl) *nl = '\0';
  }
  Client_port = Server_port;
  fprintf(stderr, "send pipe <%s> receive pipe <%s>\n", Send_pipe_name, Receive_pipe_name);

  bool connected = false;
  // A client that is not listening yet gets ten tries, with a pause of one second after each
  // failure.
  for (int attempt = 0; attempt < CONNECT_TRIES && !connected; ++attempt) {
    if (ccstrt(1, host, Client_port, &Isockt, Use_pipes ? CCP_KIND_PIPE : CCP_KIND_TCP, Send_pipe_name,
               Receive_pipe_name) == 0)
      connected = true;
    else
      sleep(1);
  }
  if (!connected) {
    fputs("Could not connect to workstation indicated!\n", stdout);
    exit(1);
  }
  // The names can go once both ends are connected: an unlinked pipe goes on working for the
  // processes that hold it open.
  if (Send_pipe_name[0]) unlink(Send_pipe_name);
  if (Receive_pipe_name[0]) unlink(Receive_pipe_name);
  if (Use_pipes && ccsstr(Isockt, "e", 2) != 0) {
    fputs("Could not send 'establish' code to client.\n", stderr);
    exit(1);
  }
  chkdat();
  alloc_init_tsets(1, 1);  // model geometry time set
  alloc_init_tsets(0, 1);  // measured geometry time set
}

int return_hostname() {
  char name[HOSTNAME_BUF_LEN];
  if (gethostname(name, HOSTNAME_MAX) != 0) snprintf(name, sizeof name, "UNKNOWN");
  // gethostname need not terminate a name it had to cut. Index 64 lies just behind the bytes it
  // may fill, so a shorter name keeps its own terminator.
  name[HOSTNAME_MAX] = '\0';
  return ccsstr(Isockt, name, static_cast<int>(strlen(name)));
}

void exit_server() {
  set_max_threads(0);
  free_all_isosurf_lists();
  for (int slot = 0; slot < Numparts; ++slot) free_tmpisofiles_inpvar(slot);
  if (Part_build_name) unlink(Part_build_name);
  if (Other_name) unlink(Other_name);
  // The readers are told about step -1 while they are still open, so this has to come before
  // userd_close_readers.
  if (Data_format == DF_USERD) userd_tell_readers_step(-1);
  userd_close_readers();
  vars_free();
  free_q_files();
  free_all_t1file_sets();
  free_tsets(1);
  // A clean exit does not pass through the signal handler, so the files still registered are
  // removed here as well.
  for (int i = 0; i < MAX_TEMP_FILES; ++i)
    if (Temp_used[i]) unlink(Temp_files[i]);
  fflush(stdout);
  fflush(stderr);
  exit(0);
}

// ---- the command loop -------------------------------------------------------------------------

static void command_loop() {
  for (;;) {
    // select overwrites the set it is given, so each pass starts from a fresh copy of the watched
    // descriptors.
    fd_set ready = Active_socketfd_set;
    if (select(Max_active_socket, &ready, nullptr, nullptr, nullptr) < 0) {
      fputs("server: select() failed on connections.\n", stderr);
      // A failed select gives no usable answer. With the full set restored every watched
      // descriptor counts as ready, and the client link is tried first.
      ready = Active_socketfd_set;
    }
    int client_fd = ccpgfd(Isockt);
    if (client_fd >= 0 && FD_ISSET(client_fd, &ready)) {
      client_cmd();
      // The client comes first: peers are looked at only in a pass where the client link has
      // nothing to read.
      continue;
    }
    for (int i = 0; i < Csockt_cnt; ++i) {
      if (Csockt[i] == -1) continue;
      int fd = ccpgfd(Csockt[i]);
      if (fd >= 0 && FD_ISSET(fd, &ready)) {
        if (servertoserver_cmd(Csockt[i]) == -1) fputs("Socket connection between servers failed.\n", stderr);
        // One peer command per pass. Going back to select gives the client its turn before the
        // next peer, and the walk does not go on over a peer table that the command may have
        // changed.
        break;
      }
    }
  }
}

int server_main(int argc, char** argv) {
  // Installed before anything else, so a crash while parsing arguments or setting up readers
  // already gets the notice and the clean-up.
  for (int sig : {SIGBUS, SIGQUIT, SIGSEGV, SIGFPE, SIGINT, SIGILL, SIGTRAP, SIGABRT})
    install_oneshot(sig, fatal_signal_handler);
  signal(SIGPIPE, SIG_IGN);  // a dead peer must fail the write, not end the server
  parse_args(argc, argv);
  userd_init_readers();
  if (nreaders > 0)
    fprintf(stderr, "\nThis is Corvexa %s %s%s (with %d custom readers)\n", Cx_product, Cx_version, Cx_variant,
            nreaders);
  else
    fprintf(stderr, "\nThis is Corvexa %s %s%s\n", Cx_product, Cx_version, Cx_variant);
  fputs("---- -- ------- ======\n", stderr);
  Zomp2d = 1;
  Cos_blocked = 0;
  Buflen = 0;
  init_server();

  // The older variable still works and wins when both are set. atoi turns text that is no number
  // into 0.
  const char* old_env = getenv("MAX_THREADS");
  if (old_env) {
    fputs("WARNING: environment variable MAX_THREADS has been replaced\nby CORVEXA7_MAX_THREADS.  Please update "
          "accordingly.\n",
          stderr);
    set_max_threads(atoi(old_env));
  } else {
    const char* env = getenv("CORVEXA7_MAX_THREADS");
    set_max_threads(env ? atoi(env) : 0);
  }
  int threads = get_max_threads();
  // The client gets the thread setting plus one, with a negative setting taken as 0: a setting of
  // 4 sends 5, and the least value sent is 1. This needs the link that init_server opened.
  ccsint(Isockt, (threads < 0 ? 0 : threads) + 1);

  // getenv returns a pointer into the environment, not a copy, so Tmp_dir must not be freed or
  // written through.
  Tmp_dir = getenv("TMPDIR");
  if (Tmp_dir)
    fprintf(stderr, "--> TMPDIR = %s\n", Tmp_dir);
  else
    fputs("--> TMPDIR =\n", stderr);

  FD_ZERO(&Active_socketfd_set);
  int fd = ccpgfd(Isockt);
  FD_SET(fd, &Active_socketfd_set);
  // select wants the highest descriptor plus one; whoever adds a higher descriptor to the set must
  // raise this too.
  Max_active_socket = fd + 1;
  command_loop();
  return 0;
}
