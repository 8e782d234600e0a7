// The launcher of a program built for another architecture: a program of the
// build machine, linked statically, that replaces itself (execv) with the
// emulator running the program whose path is its own without the suffix
// "-emulated", and hands on its arguments. The process a test starts keeps
// its number, environment, descriptors, limits and signal dispositions, and
// so the program has them. Linked statically, it leaves LD_PRELOAD to the
// program's own dynamic loader, and takes no descriptor: a test that leaves
// the program four finds them free.
//
// The emulator's command line is compiled in (LMT_EMULATOR_WORDS, a list of
// string literals), from the toolchain's CMAKE_CROSSCOMPILING_EMULATOR.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* const kEmulator[] = {LMT_EMULATOR_WORDS};
const char kSuffix[] = "-emulated";

// Says why the program cannot be started, and ends as a shell does then.
int Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "emulated launcher: %s: %s\n", what, detail);
  return 127;
}

} // namespace

int main(int argc, char** argv) {
  static char program[4096];
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length < 0) {
    return Fail("/proc/self/exe", std::strerror(errno));
  }
  size_t suffix = sizeof kSuffix - 1;
  if (static_cast<size_t>(length) <= suffix ||
      std::strcmp(program + length - suffix, kSuffix) != 0) {
    return Fail(program, "the launcher's name does not end in -emulated");
  }
  program[length - static_cast<ssize_t>(suffix)] = 0;
  std::vector<char*> words;
  for (const char* word : kEmulator) {
    words.push_back(const_cast<char*>(word));
  }
  words.push_back(program);
  for (int i = 1; i < argc; ++i) {
    words.push_back(argv[i]);
  }
  words.push_back(nullptr);
  execv(words[0], words.data());
  return Fail(words[0], std::strerror(errno));
}
