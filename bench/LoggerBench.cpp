// Trace lines per second through the buffered logger (lines pending until 51,200 characters, then one
// write) from 1, 4 and 16 threads, beside the same lines built the same way and written with one write(2)
// each to a shared O_APPEND descriptor. Both write into a temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchScratch.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/LogLines.h"
#include "platform/Clock.h"

namespace {

using velmor::DKBackupProgressLogger;
namespace LogLines = velmor::LogLines;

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

void BM_BufferedLogger(benchmark::State& state) {
  scratch();
  static DKBackupProgressLogger* logger = nullptr;
  if (state.thread_index() == 0) logger = new DKBackupProgressLogger(platform::Clock::real());
  std::int64_t n = 0;
  for (auto _ : state) logger->logDaemonTrace(message(state.thread_index(), n++), false);
  state.SetItemsProcessed(n);
  if (state.thread_index() == 0) {
    delete logger;  // writes what is still pending
    logger = nullptr;
  }
}

void BM_WritePerLine(benchmark::State& state) {
  const std::string path = (scratch().dir / "PerLine.log").string();
  static int fd = -1;
  if (state.thread_index() == 0) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_TRUNC, 0640);
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string line = LogLines::rewriteLine(LogLines::traceLine(
        LogLines::dateText(std::chrono::system_clock::now(), LogLines::kBufferedDatePattern),
        message(state.thread_index(), n++)));
    if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(n);
  if (state.thread_index() == 0) {
    ::close(fd);
    fd = -1;
  }
}

BENCHMARK(BM_BufferedLogger)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_WritePerLine)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace
