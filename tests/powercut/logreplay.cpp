// Reads the log that the kernel's log-writes device-mapper target keeps of
// every write to a block device, and replays it onto a copy of that device,
// so that the state the disk held at each flush, FUA write or mark can be
// mounted and looked at: what a power cut at that moment would have left.
//
//   logreplay points LOG               one line per flush, FUA or mark:
//                                      "<entry> flush|fua|mark <name>"
//   logreplay apply LOG IMAGE FROM TO  applies entries FROM to TO-1 to IMAGE
//   logreplay entries LOG              the number of entries in the log
//   logreplay copy FROM TO             copies an image, its holes kept
//   logreplay same A B                 exit 0 when both hold the same bytes
//   logreplay forget-btrfs             makes btrfs forget every device it has
//                                      seen and that is not mounted (copies
//                                      of one image share its identity)
//
// The log: the first sector holds the super (little-endian magic, version,
// number of entries, sector size); from the second sector on, each entry is
// one sector with its header (sector, number of sectors, flags, data length)
// and, for a write, the sectors written. A mark's name follows its header
// in the same sector; a discard carries no data.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kMagic = 0x6a736677736872ULL;
constexpr uint64_t kFlush = 1;
constexpr uint64_t kFua = 2;
constexpr uint64_t kDiscard = 4;
constexpr uint64_t kMark = 8;

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "logreplay: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(2);
}

[[noreturn]] void Refuse(const char* why) {
  std::fprintf(stderr, "logreplay: %s\n", why);
  std::exit(2);
}

uint64_t Little64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = value << 8 | at[i];
  }
  return value;
}

void ReadAll(int fd, void* into, size_t size, off_t at, const char* name) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (size > 0) {
    ssize_t got = pread(fd, bytes, size, at);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      if (got == 0) {
        errno = EIO;
      }
      Fail("reading", name);
    }
    bytes += got;
    size -= static_cast<size_t>(got);
    at += got;
  }
}

void WriteAll(int fd, const void* from, size_t size, off_t at, const char* name) {
  const auto* bytes = static_cast<const unsigned char*>(from);
  while (size > 0) {
    ssize_t put = pwrite(fd, bytes, size, at);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      Fail("writing", name);
    }
    bytes += put;
    size -= static_cast<size_t>(put);
    at += put;
  }
}

int Open(const char* name, int flags) {
  int fd = open(name, flags | O_CLOEXEC, 0600);
  if (fd < 0) {
    Fail("opening", name);
  }
  return fd;
}

struct Entry {
  uint64_t sector;
  uint64_t sectors;
  uint64_t flags;
  uint64_t dataLength;
  off_t data; // where the written sectors, or a mark's name, start in the log
};

// The log, read one entry header at a time.
class Log {
public:
  explicit Log(const char* name) : name_(name), fd_(Open(name, O_RDONLY)) {
    unsigned char super[32];
    ReadAll(fd_, super, sizeof super, 0, name_);
    if (Little64(super) != kMagic || Little64(super + 8) != 1) {
      Refuse("not a log-writes log of version 1");
    }
    entries_ = Little64(super + 16);
    sectorSize_ = static_cast<uint32_t>(Little64(super + 24) & 0xffffffffU);
    if (sectorSize_ < 512 || sectorSize_ > 65536 || (sectorSize_ & (sectorSize_ - 1)) != 0) {
      Refuse("the log's sector size is not a power of two from 512 to 65536");
    }
    next_ = sectorSize_;
  }

  uint64_t Entries() const { return entries_; }
  uint32_t SectorSize() const { return sectorSize_; }
  int Descriptor() const { return fd_; }

  Entry Next() {
    unsigned char header[32];
    ReadAll(fd_, header, sizeof header, next_, name_);
    Entry e = {Little64(header), Little64(header + 8), Little64(header + 16), Little64(header + 24),
               static_cast<off_t>(next_ + 32)};
    next_ += sectorSize_;
    if ((e.flags & (kDiscard | kMark)) == 0) {
      e.data = static_cast<off_t>(next_);
      next_ += e.sectors * sectorSize_;
    }
    return e;
  }

private:
  const char* name_;
  int fd_;
  uint64_t entries_ = 0;
  uint32_t sectorSize_ = 0;
  uint64_t next_ = 0;
};

uint64_t Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0) {
    Refuse("a number was expected");
  }
  return value;
}

int Points(const char* logName) {
  Log log(logName);
  for (uint64_t i = 0; i < log.Entries(); ++i) {
    Entry e = log.Next();
    if ((e.flags & kMark) != 0) {
      char name[256] = {};
      size_t length = e.dataLength < sizeof name - 1 ? e.dataLength : sizeof name - 1;
      ReadAll(log.Descriptor(), name, length, e.data, logName);
      std::printf("%llu mark %s\n", static_cast<unsigned long long>(i), name);
    } else if ((e.flags & kFua) != 0) {
      std::printf("%llu fua\n", static_cast<unsigned long long>(i));
    } else if ((e.flags & kFlush) != 0) {
      std::printf("%llu flush\n", static_cast<unsigned long long>(i));
    }
  }
  return 0;
}

int Apply(const char* logName, const char* imageName, uint64_t from, uint64_t to) {
  Log log(logName);
  if (to > log.Entries() || from > to) {
    Refuse("the entries asked for are not in the log");
  }
  int image = Open(imageName, O_RDWR);
  std::vector<unsigned char> data;
  for (uint64_t i = 0; i < to; ++i) {
    Entry e = log.Next();
    if (i < from || (e.flags & kMark) != 0 || e.sectors == 0) {
      continue;
    }
    off_t at = static_cast<off_t>(e.sector * log.SectorSize());
    off_t length = static_cast<off_t>(e.sectors * log.SectorSize());
    if ((e.flags & kDiscard) != 0) {
      if (fallocate(image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) != 0) {
        Fail("punching a hole in", imageName);
      }
      continue;
    }
    data.resize(static_cast<size_t>(length));
    ReadAll(log.Descriptor(), data.data(), data.size(), e.data, logName);
    WriteAll(image, data.data(), data.size(), at, imageName);
  }
  if (close(image) != 0) {
    Fail("closing", imageName);
  }
  return 0;
}

int Entries(const char* logName) {
  Log log(logName);
  std::printf("%llu\n", static_cast<unsigned long long>(log.Entries()));
  return 0;
}

off_t SizeOf(int fd, const char* name) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Fail("looking at", name);
  }
  return st.st_size;
}

// The next byte at or after at that may hold data (the end when none).
off_t NextData(int fd, off_t at, off_t end) {
  off_t data = lseek(fd, at, SEEK_DATA);
  return data < 0 ? end : data;
}

int Copy(const char* fromName, const char* toName) {
  int from = Open(fromName, O_RDONLY);
  int to = Open(toName, O_WRONLY | O_CREAT | O_TRUNC);
  off_t end = SizeOf(from, fromName);
  if (ftruncate(to, end) != 0) {
    Fail("sizing", toName);
  }
  std::vector<unsigned char> block(1 << 20);
  for (off_t at = NextData(from, 0, end); at < end;) {
    off_t hole = lseek(from, at, SEEK_HOLE);
    if (hole < 0) {
      hole = end;
    }
    while (at < hole) {
      size_t size = static_cast<size_t>(hole - at < static_cast<off_t>(block.size())
                                            ? hole - at
                                            : static_cast<off_t>(block.size()));
      ReadAll(from, block.data(), size, at, fromName);
      WriteAll(to, block.data(), size, at, toName);
      at += static_cast<off_t>(size);
    }
    at = NextData(from, at, end);
  }
  if (close(to) != 0) {
    Fail("closing", toName);
  }
  close(from);
  return 0;
}

int Same(const char* aName, const char* bName) {
  int a = Open(aName, O_RDONLY);
  int b = Open(bName, O_RDONLY);
  off_t end = SizeOf(a, aName);
  if (SizeOf(b, bName) != end) {
    return 1;
  }
  std::vector<unsigned char> x(1 << 20), y(1 << 20);
  for (off_t at = 0; at < end;) {
    // Where both are holes, both read as zeros.
    off_t next = NextData(a, at, end);
    off_t other = NextData(b, at, end);
    at = next < other ? next : other;
    if (at >= end) {
      break;
    }
    off_t stop = at + static_cast<off_t>(x.size()) < end ? at + static_cast<off_t>(x.size()) : end;
    size_t size = static_cast<size_t>(stop - at);
    ReadAll(a, x.data(), size, at, aName);
    ReadAll(b, y.data(), size, at, bName);
    if (std::memcmp(x.data(), y.data(), size) != 0) {
      return 1;
    }
    at = stop;
  }
  return 0;
}

int ForgetBtrfs() {
  int control = Open("/dev/btrfs-control", O_RDWR);
  struct btrfs_ioctl_vol_args args = {};
  if (ioctl(control, BTRFS_IOC_FORGET_DEV, &args) != 0) {
    Fail("forgetting devices through", "/dev/btrfs-control");
  }
  close(control);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const char* verb = argc > 1 ? argv[1] : "";
  if (std::strcmp(verb, "points") == 0 && argc == 3) {
    return Points(argv[2]);
  }
  if (std::strcmp(verb, "apply") == 0 && argc == 6) {
    return Apply(argv[2], argv[3], Number(argv[4]), Number(argv[5]));
  }
  if (std::strcmp(verb, "entries") == 0 && argc == 3) {
    return Entries(argv[2]);
  }
  if (std::strcmp(verb, "copy") == 0 && argc == 4) {
    return Copy(argv[2], argv[3]);
  }
  if (std::strcmp(verb, "same") == 0 && argc == 4) {
    return Same(argv[2], argv[3]);
  }
  if (std::strcmp(verb, "forget-btrfs") == 0 && argc == 2) {
    return ForgetBtrfs();
  }
  std::fprintf(stderr, "usage: logreplay points LOG | apply LOG IMAGE FROM TO | entries LOG |"
                       " copy FROM TO | same A B | forget-btrfs\n");
  return 2;
}
