// Micro-benchmarks of the core's hot paths on the in-memory host: the number
// syntax, the line reader over a long DAILYLMT.DAT, and a whole repair of the
// bundled example with no operating system in the way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory/memory_platform.h"
#include "shared/shared_file.h"
#include "textio/console.h"
#include "textio/io_error.h"
#include "textio/number_syntax.h"
#include "textio/text_file.h"

namespace {

using namespace lmt;

constexpr const char* kLimitsPath = "C:\\WORK\\DAILYLMT.DAT";
constexpr const char* kRecordPath = "C:\\WORK\\SFDOORS.DAT";

// Tokens as they occur in a record and in DAILYLMT.DAT, one rejected.
const char* const kTokens[] = {"50",        "2000000",    "-5000", "65526",
                               "$FFFFFFFF", "2147483647", "12abc"};

void BM_ParseNumber(benchmark::State& state) {
  const char* token = kTokens[state.range(0)];
  uint16_t length = static_cast<uint16_t>(TextLength(token));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseNumber(token, length));
  }
  state.SetLabel(token);
}
BENCHMARK(BM_ParseNumber)->DenseRange(0, 6);

void BM_NumberOfText(benchmark::State& state) {
  // Item values and level fields: plain, with leading blanks, and not a number.
  static const char* const kTexts[] = {"10", "   250", "2000000 ", "QL"};
  ShortText text;
  text.Assign(kTexts[state.range(0)]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(NumberOfText(text));
  }
  state.SetLabel(kTexts[state.range(0)]);
}
BENCHMARK(BM_NumberOfText)->DenseRange(0, 3);

// A DAILYLMT.DAT of the given number of lines, as the benchmark script's
// generator writes them.
std::string LimitsFile(int lines) {
  std::string bytes;
  char line[96];
  for (int i = 0; i < lines; ++i) {
    int level = (i * 167 + 13) % 256;
    std::snprintf(line, sizeof line, "%d,DLPD=%d,KB=%d,VWR=%d,VER=%d,QL\r\n", level,
                  (level * 7 + i % 11) % 400, (level * 1000 + i % 97 * 25) % 2000000, i % 30,
                  i % 12);
    bytes += line;
  }
  return bytes;
}

void FreshMachine() {
  memhost::Reset();
  IoError = 0;
  ResetShareSettings();
  OpenConsole();
}

void BM_ReadTextSkipLine(benchmark::State& state) {
  FreshMachine();
  std::string bytes = LimitsFile(static_cast<int>(state.range(0)));
  memhost::SetFile(kLimitsPath, bytes);
  ShortText path;
  path.Assign(kLimitsPath);
  ShortText line;
  for (auto _ : state) {
    TextFile file;
    Bind(file, path);
    OpenRead(file);
    uint32_t lines = 0;
    while (!AtEnd(file)) {
      ReadText(file, line);
      SkipLine(file);
      ++lines;
    }
    Close(file);
    benchmark::DoNotOptimize(lines);
    if (IoError != 0 || lines != state.range(0)) {
      state.SkipWithError("the reader lost lines");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                     static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTextSkipLine)->Arg(256)->Arg(65536)->Unit(benchmark::kMicrosecond);

std::string ExampleFile(const char* name) {
  std::ifstream in(std::string(LMT_EXAMPLE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The whole program on the bundled example: load, merge, negative checks,
// save, console lines.
void BM_FullRunExample(benchmark::State& state) {
  std::string record = ExampleFile("SFDOORS.DAT");
  std::string limits = ExampleFile("DAILYLMT.DAT");
  for (auto _ : state) {
    state.PauseTiming();
    FreshMachine();
    memhost::SetFile(kRecordPath, record);
    memhost::SetFile(kLimitsPath, limits);
    memhost::SetCommandTail("SFDOORS.DAT");
    state.ResumeTiming();
    memhost::Outcome outcome = memhost::RunProgram();
    if (!outcome.exited || outcome.exitCode != 0) {
      state.SkipWithError("the repair failed");
      break;
    }
  }
}
BENCHMARK(BM_FullRunExample)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
