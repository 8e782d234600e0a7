/* Runs commands many times, interleaved, and reports each one's median wall
   time and peak memory. Interleaving the commands run by run keeps a drift of
   the machine's speed out of their ratios. Before every run the record file
   in the work directory is put back from a pristine copy (not timed), so that
   every run repairs the same input.

     timerun REPS WORKDIR PRISTINE_RECORD -- COMMAND [ARG...] [-- COMMAND [ARG...]]...

   Prints one line per command, in order: median_us min_us max_rss_kb
   median_ratio median_faults: median_ratio is the median over the rounds of
   the command's time divided by the first command's time in the same round
   (1 for the first), so that each command is paired with the first, and
   median_faults the median of the page faults of its runs (minor and major). The commands of a
   round run in turn, in reverse order every other round, so that neither
   side of a pair always runs first. A command runs in WORKDIR with its standard output sent to /dev/null, started
   as a shell starts one (fork, exec, wait); one that exits non-zero stops the
   measurement with status 1. Two warm-up rounds go untimed. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCommands = 16, kWarmUp = 2 };

static char pristine[1 << 16];
static ssize_t pristineSize;
static const char* recordName;
static int devnull;

static double NowMicros(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int ByValue(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static void RestoreRecord(void) {
  int out = open(recordName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || write(out, pristine, (size_t)pristineSize) != pristineSize || close(out) != 0) {
    perror("timerun: restoring the record");
    exit(2);
  }
}

/* One timed run; the wall time in microseconds, the peak memory in maxRss,
   the page faults in faults. */
static double RunOnce(char** argv, long* maxRss, double* faults) {
  RestoreRecord();
  double start = NowMicros();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(devnull, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  double took = NowMicros() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "timerun: %s failed (status %d)\n", argv[0], status);
    exit(1);
  }
  if (usage.ru_maxrss > *maxRss) {
    *maxRss = usage.ru_maxrss;
  }
  *faults = (double)(usage.ru_minflt + usage.ru_majflt);
  return took;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: timerun REPS WORKDIR PRISTINE_RECORD -- COMMAND [ARG...] [-- ...]\n");
    return 2;
  }
  int reps = atoi(argv[1]);
  recordName = strrchr(argv[3], '/') ? strrchr(argv[3], '/') + 1 : argv[3];
  int in = open(argv[3], O_RDONLY);
  pristineSize = in < 0 ? -1 : read(in, pristine, sizeof pristine);
  if (pristineSize < 0 || chdir(argv[2]) != 0) {
    perror("timerun");
    return 2;
  }
  close(in);
  devnull = open("/dev/null", O_WRONLY);

  /* Split the command lines at each "--". */
  char** commands[kMaxCommands];
  int count = 0;
  for (int i = 4; i < argc && count < kMaxCommands; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      commands[count++] = argv + i + 1;
    }
  }

  double* times = calloc((size_t)(reps * count), sizeof *times);
  double* ratios = calloc((size_t)(reps * count), sizeof *ratios);
  double* faults = calloc((size_t)(reps * count), sizeof *faults);
  long maxRss[kMaxCommands] = {0};
  for (int round = -kWarmUp; round < reps; ++round) {
    for (int turn = 0; turn < count; ++turn) {
      int c = (round & 1) != 0 ? count - 1 - turn : turn;
      double faulted = 0;
      double took = RunOnce(commands[c], &maxRss[c], &faulted);
      if (round >= 0) {
        times[c * reps + round] = took;
        faults[c * reps + round] = faulted;
      }
    }
    for (int c = 0; round >= 0 && c < count; ++c) {
      ratios[c * reps + round] = times[c * reps + round] / times[round];
    }
  }
  for (int c = 0; c < count; ++c) {
    double* mine = times + c * reps;
    double* paired = ratios + c * reps;
    double* faulted = faults + c * reps;
    qsort(mine, (size_t)reps, sizeof *mine, ByValue);
    qsort(paired, (size_t)reps, sizeof *paired, ByValue);
    qsort(faulted, (size_t)reps, sizeof *faulted, ByValue);
    printf("%.1f %.1f %ld %.4f %.0f\n", mine[reps / 2], mine[0], maxRss[c], paired[reps / 2],
           faulted[reps / 2]);
  }
  return 0;
}
