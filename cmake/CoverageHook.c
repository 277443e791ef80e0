/* Linked into every program of the coverage build (VELMOR_COVERAGE, cmake/Coverage.cmake) and counted by no
 * one itself. It makes each process write its gcov counts however it ends, and sorts them by program: the
 * real programs (compiled with VELMOR_COVERAGE_REAL=1) write below VELMOR_COVERAGE_DIR/real, every other
 * program (test programs, stand-ins, helpers of the tests) beside the objects in the build tree.
 *
 * How each ending writes:
 * - exit() or a return from main: the handler registered below, after the static objects' destructors.
 * - _exit and _Exit (the daemon's own ending, every test program's main, forked children): linked with
 *   -Wl,--wrap=_exit,--wrap=_Exit, so the program's calls come here first.
 * - SIGTERM, SIGINT and SIGHUP while the program leaves them at their default: a handler writes, then the
 *   process dies of the same signal. A program that sets its own handler later keeps it, and ends its way.
 * - fork: the child starts with its counts cleared and libgcov's lock free (below), and writes its own.
 * SIGKILL and crashes write nothing: processes.log shows such runs (a start line with no end line).
 * Processes of other users (the daemon's as-user children, the tests' throwaway users) can write only because
 * scripts/reach makes every .gcda beforehand, writable by all. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#if !defined(VELMOR_COVERAGE_DIR) || !defined(VELMOR_COVERAGE_REAL)
#error "cmake/Coverage.cmake defines VELMOR_COVERAGE_DIR and VELMOR_COVERAGE_REAL"
#endif

extern void __gcov_dump(void);
extern void __gcov_reset(void);
/* libgcov's lock: hidden, but linkable from inside the program. */
extern pthread_mutex_t __gcov_mx;
extern void __real__exit(int status) __attribute__((noreturn));
extern void __real__Exit(int status) __attribute__((noreturn));

static pid_t startPid;
/* The process's pid and start time: pids come round again within one run of the suite. */
static char runId[48];
static char program[64];

/* One line per start and end of a real program, appended whole (shorter than PIPE_BUF). */
static void logLine(const char* what) {
  if (!VELMOR_COVERAGE_REAL) return;
  char line[256];
  int length;
  if (getpid() == startPid)
    length = snprintf(line, sizeof line, "%s %s %s\n", what, runId, program);
  else
    length = snprintf(line, sizeof line, "child-%s %s %s %d\n", what, runId, program, (int)getpid());
  const int fd = open(VELMOR_COVERAGE_DIR "/processes.log", O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  if (length > 0 && (size_t)length < sizeof line) {
    const ssize_t written = write(fd, line, (size_t)length);
    (void)written;
  }
  close(fd);
}

/* libgcov writes each process's counts once; later calls do nothing. The end line follows the writing, so a
 * process that hangs or dies while writing shows as one that wrote nothing. */
static void writeCounts(const char* how) {
  __gcov_dump();
  logLine(how);
}

static void atExit(void) { writeCounts("exit"); }

static void onSignal(int sig) {
  /* Writing is not async-signal-safe: should it ever hang, SIGALRM ends the process. */
  alarm(30);
  writeCounts(sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP");
  struct sigaction byDefault;
  memset(&byDefault, 0, sizeof byDefault);
  byDefault.sa_handler = SIG_DFL;
  sigaction(sig, &byDefault, NULL);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, sig);
  sigprocmask(SIG_UNBLOCK, &mask, NULL);
  raise(sig);
}

/* GCC's own fork wrapper frees the lock in the child only where the compiler kept it, which at -O1 it mostly
 * does not: a child forked while another thread was writing the counts (the daemon ending on SIGTERM while an
 * as-user child starts) would wait for that lock forever. The child has one thread, so no one else holds it. */
static void inForkedChild(void) {
  pthread_mutex_init(&__gcov_mx, NULL);
  __gcov_reset();
}

void __wrap__exit(int status) {
  writeCounts("_exit");
  __real__exit(status);
}

void __wrap__Exit(int status) {
  writeCounts("_Exit");
  __real__Exit(status);
}

/* Before the program's own constructors, so that atExit runs after its static objects' destructors. */
__attribute__((constructor(101))) static void startCoverage(void) {
  startPid = getpid();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  snprintf(runId, sizeof runId, "%d.%lld%09ld", (int)startPid, (long long)now.tv_sec, now.tv_nsec);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  const char* base = strrchr(exe, '/');
  snprintf(program, sizeof program, "%s", base ? base + 1 : "?");

  /* libgcov reads these when it writes. A program started by a real one (the daemon's storage utility
   * stand-in) inherits the real programs' folder and must not keep it. */
  if (VELMOR_COVERAGE_REAL) {
    setenv("GCOV_PREFIX", VELMOR_COVERAGE_DIR "/real", 1);
    setenv("GCOV_PREFIX_STRIP", "0", 1);
  } else {
    unsetenv("GCOV_PREFIX");
    unsetenv("GCOV_PREFIX_STRIP");
  }
  /* libgcov's complaints would otherwise land on the program's stderr, which tests read. */
  setenv("GCOV_ERROR_FILE", VELMOR_COVERAGE_DIR "/gcov-errors.log", 1);

  logLine("start");
  atexit(atExit);
  pthread_atfork(NULL, NULL, inForkedChild);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    struct sigaction current;
    if (sigaction(signals[i], NULL, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler;
    memset(&handler, 0, sizeof handler);
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    sigaction(signals[i], &handler, NULL);
  }
}
