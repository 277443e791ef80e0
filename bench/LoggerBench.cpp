// Trace lines through the buffered logger (lines pending until 51,200 characters, then one write; the
// file moved aside past its size limit) from 1, 4 and 16 threads, beside the same lines built the same way
// and written with one write(2) each to a shared O_APPEND descriptor, that file moved aside at the same
// size (the same work) or never: the same number of lines on the same threads in alternating rounds, the
// logger's own pending lines written before its round ends. A round has as many lines as the logger
// writes in about a second here (shorter rounds swing with the machine's other work), found by untimed
// rounds first. Prints the speed-up (the write-per-line round's time over the logger's), median and
// spread; the goal is at least 3x at every thread count against the same work. Both write into a
// temporary folder (TMPDIR).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRounds.h"
#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/LogLines.h"
#include "platform/Clock.h"

namespace {

using velmor::DKBackupProgressLogger;
namespace LogLines = velmor::LogLines;

constexpr int kRounds = 7;
constexpr double kRoundSeconds = 1.2;  // the logger's side of a round, about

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

benchsupport::Timing bufferedRound(int threads, std::int64_t lines) {
  const std::string trace = (scratch().dir / "DaemonTrace.log").string();
  std::filesystem::remove(trace);
  return benchsupport::timingOf([&] {
    DKBackupProgressLogger logger(platform::Clock::real());
    benchsupport::secondsOfThreads(threads, lines / threads,
                                   [&](int thread, std::int64_t n) { logger.logDaemonTrace(message(thread, n), false); });
    logger.flushAll();
  });
}

// Lines for a round of about kRoundSeconds on the logger's side, split evenly among the threads.
std::int64_t linesPerRound(int threads) {
  std::int64_t lines = 100'000;
  for (;;) {
    const double seconds = bufferedRound(threads, lines).wall;
    if (seconds >= 0.3) {
      const auto scaled = static_cast<std::int64_t>(static_cast<double>(lines) * kRoundSeconds / seconds);
      return std::max<std::int64_t>(threads, scaled / threads * threads);
    }
    lines *= 4;
  }
}

// One write(2) per line to a shared O_APPEND descriptor. With `rotating`, the file is moved aside as the
// logger's trace is (past DKBackupProgressLogger::kLogSizeLimit bytes) and a new one opened, at the least
// cost: the bytes are counted, not asked of the system. Descriptors of moved files stay open until the
// threads have ended, so a thread still writing to one never meets a closed or reused number; they are
// closed within the round, as the file a move replaces is freed only then and the logger's round pays
// for freeing the generations it drops.
benchsupport::Timing writePerLineRound(int threads, std::int64_t lines, bool rotating) {
  const std::string path = (scratch().dir / "PerLine.log").string();
  std::filesystem::remove(path);
  const auto open = [&path] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
  };
  std::vector<int> opened{open()};
  std::atomic<int> current{opened.front()};
  std::atomic<std::uint64_t> written{0};
  std::mutex rotation;
  const auto closeAll = [&opened] {
    for (const int fd : opened) ::close(fd);
  };
  try {
    const auto timing = benchsupport::timingOf([&] {
      benchsupport::secondsOfThreads(threads, lines / threads, [&](int thread, std::int64_t n) {
        const std::string line = LogLines::rewriteLine(LogLines::traceLine(
            LogLines::dateText(std::chrono::system_clock::now(), LogLines::kBufferedDatePattern), message(thread, n)));
        if (::write(current.load(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
          throw std::runtime_error("write failed");
        if (rotating && written.fetch_add(line.size()) + line.size() > DKBackupProgressLogger::kLogSizeLimit) {
          std::lock_guard lock(rotation);
          if (written.load() <= DKBackupProgressLogger::kLogSizeLimit) return;  // another thread moved it
          if (::rename(path.c_str(), (path + ".1").c_str()) != 0) throw std::runtime_error("rename failed");
          opened.push_back(open());
          current.store(opened.back());
          written.store(0);
        }
      });
      closeAll();
      opened.clear();
    });
    return timing;
  } catch (...) {
    closeAll();
    throw;
  }
}

void BM_LoggerAgainstWritePerLine(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool rotating = state.range(1) != 0;
  const std::int64_t lines = linesPerRound(threads);
  for (auto _ : state) {
    const std::string baseline =
        rotating ? "one write(2) per line, moved aside at the same size" : "one write(2) per line, never moved aside";
    const benchsupport::SideBySide what{"buffered logger, " + std::to_string(threads) + " threads", baseline,
                                        "at least 3x", [](double x) { return x >= 3; }, true};
    const auto ratios = benchsupport::compareSideBySide(what, benchsupport::benchRounds(kRounds),
                                                      [&] { return bufferedRound(threads, lines); },
                                                      [&] { return writePerLineRound(threads, lines, rotating); });
    if (!benchsupport::recordIn(state, ratios)) break;
  }
  state.counters["lines_per_round"] = static_cast<double>(lines);
  state.SetItemsProcessed(lines);
}
// Second argument: 1 when the per-line file is moved aside as the logger's is (the same work), 0 when not.
BENCHMARK(BM_LoggerAgainstWritePerLine)->ArgsProduct({{1, 4, 16}, {1, 0}})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
