/* Linked into the coverage build of a mutation campaign, never into the
   program: the program ends with _exit, which skips the exit handlers that
   write the coverage counts, so they are written here first. Writing them
   must not change how the run ends: a count that cannot be written (a run
   under a file-size limit, as another user, with open failing on purpose)
   adds no line to what the run printed, since standard error goes to
   /dev/null once the run's own output is done, and a run without a heap,
   where writing them crashes, still ends with its own exit code. */
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

void __gcov_dump(void);
void __real__exit(int code);

static volatile int exitCode;

static void EndAnyway(int signal) {
  (void)signal;
  __real__exit(exitCode);
}

void __wrap__exit(int code) {
  exitCode = code;
  struct sigaction end;
  memset(&end, 0, sizeof end);
  end.sa_handler = EndAnyway;
  sigaction(SIGSEGV, &end, 0);
  sigaction(SIGBUS, &end, 0);
  sigaction(SIGABRT, &end, 0);
  int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet >= 0 && quiet != 2) {
    dup2(quiet, 2);
    close(quiet);
  } else if (quiet < 0) {
    close(2);
  }
  __gcov_dump();
  __real__exit(code);
}
