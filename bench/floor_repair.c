/* The second floor: the system calls a safe repair cannot avoid, with no
   parsing at all. It reads the record and DAILYLMT.DAT whole, creates the new
   record beside the old one, writes it, forces it and its directory to the
   disk, renames it over the old one and writes the console text in one go.

     floor_repair RECORD       (run in the directory that holds both files) */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum { kChunk = 65536 };

static char chunk[kChunk];
static char record[kChunk];

/* The console text of a repair is about this long; the floor writes as much. */
static const char kConsole[] =
    "LmtPatch Checking :  SFDOORS.DAT\r\nLmtPatch Searching:  DAILYLMT.DAT\r\n\r\n"
    "Daily Download Files=0 File(s)\r\n        DAILYLMT.DAT=10 File(s)\r\nValue Updated.\r\n"
    "Daily Download Bytes=0 Byte(s)\r\n        DAILYLMT.DAT=2000000 Byte(s)\r\nValue Updated.\r\n"
    "\r\nNegative Check: \r\nDaily Download Bytes: Passed!\r\nDaily Download Files: Passed!\r\n"
    "\r\nLmtPatch Updating :  SFDOORS.DAT\r\n";

static long ReadWhole(const char* path, char* into) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  long total = 0;
  for (;;) {
    /* The record is kept; DAILYLMT.DAT only streams through. */
    char* at = into ? into + total : chunk;
    long room = into ? kChunk - total : kChunk;
    ssize_t n = read(fd, at, (size_t)room);
    if (n <= 0) {
      break;
    }
    total += n;
  }
  close(fd);
  return total;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "SFDOORS.DAT";
  char newPath[4096];
  long size = ReadWhole(path, record);
  if (size < 0 || ReadWhole("DAILYLMT.DAT", NULL) < 0) {
    return 1;
  }
  snprintf(newPath, sizeof newPath, ".%s.new", path);
  int fd = open(newPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, record, (size_t)size) != size || fsync(fd) != 0 || close(fd) != 0 ||
      rename(newPath, path) != 0) {
    return 2;
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return write(1, kConsole, sizeof kConsole - 1) < 0 ? 3 : 0;
}
