// Trace lines through the buffered logger (lines pending until 51,200 characters, then one write) from
// 1, 4 and 16 threads, beside the same lines built the same way and written with one write(2) each to a
// shared O_APPEND descriptor: the same number of lines on the same threads in alternating rounds, the
// logger's own pending lines written before its round ends. Prints the speed-up (the write-per-line
// round's time over the logger's), median and spread; the goal is at least 3x at every thread count.
// Both write into a temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchRounds.h"
#include "bench/BenchScratch.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/LogLines.h"
#include "platform/Clock.h"

namespace {

using velmor::DKBackupProgressLogger;
namespace LogLines = velmor::LogLines;

constexpr int kRounds = 7;
constexpr std::int64_t kLinesPerRound = 192'000;  // split among the threads

// A temporary folder with a resource whose daemon trace lives in it; made once for the program.
struct Scratch : benchsupport::BenchScratch {
  Scratch() : BenchScratch("velmor-logbench") {
    useResource({{"DaemonTraceFilePath", (dir / "DaemonTrace.log").string()}, {"ApplicationName", "Velmor"}});
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::string message(int thread, std::int64_t n) {
  return "Uploaded file " + std::to_string(n) + " of thread " + std::to_string(thread) + " to the storage";
}

benchsupport::Timing bufferedRound(int threads) {
  const std::string trace = (scratch().dir / "DaemonTrace.log").string();
  std::filesystem::remove(trace);
  return benchsupport::timingOf([&] {
    DKBackupProgressLogger logger(platform::Clock::real());
    benchsupport::secondsOfThreads(threads, kLinesPerRound / threads,
                                   [&](int thread, std::int64_t n) { logger.logDaemonTrace(message(thread, n), false); });
    logger.flushAll();
  });
}

benchsupport::Timing writePerLineRound(int threads) {
  const std::string path = (scratch().dir / "PerLine.log").string();
  return benchsupport::timingOf([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_TRUNC, 0640);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    benchsupport::secondsOfThreads(threads, kLinesPerRound / threads, [&](int thread, std::int64_t n) {
      const std::string line = LogLines::rewriteLine(LogLines::traceLine(
          LogLines::dateText(std::chrono::system_clock::now(), LogLines::kBufferedDatePattern), message(thread, n)));
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        throw std::runtime_error("write failed");
      }
    });
    ::close(fd);
  });
}

void BM_LoggerAgainstWritePerLine(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const benchsupport::Comparison what{"buffered logger, " + std::to_string(threads) + " threads",
                                        "one write(2) per line", "at least 3x", [](double x) { return x >= 3; },
                                        true};
    const auto ratios = benchsupport::compareInRounds(what, kRounds, [&] { return bufferedRound(threads); },
                                                      [&] { return writePerLineRound(threads); });
    if (!benchsupport::recordIn(state, ratios)) break;
  }
  state.SetItemsProcessed(kLinesPerRound);
}
BENCHMARK(BM_LoggerAgainstWritePerLine)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
