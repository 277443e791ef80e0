// The archive cleanup's list merge: two lists of 1,000,000 paths each, half of them shared, through the union
// and the line count, beside awk's "first occurrence" idiom and wc -l on the same files in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/backup/CleanupListFiles.h"
#include "bench/BenchScratch.h"

namespace {

constexpr int kLines = 1'000'000;

std::string pathOf(int i) {
  char line[96];
  std::snprintf(line, sizeof line, "/Backup Machine/home/person/Documents/project-%04d/file-%08d.txt\n", i % 5000,
                i);
  return line;
}

// older holds 0 … kLines-1, newer kLines/2 … kLines*3/2-1, each in its own order.
void writeLists(const std::filesystem::path& older, const std::filesystem::path& newer) {
  std::ofstream a(older), b(newer);
  for (int i = 0; i < kLines; ++i) a << pathOf(i);
  for (int i = kLines / 2; i < kLines * 3 / 2; ++i) b << pathOf(i);
}

double secondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_CleanupListMerge(benchmark::State& state) {
  benchsupport::BenchScratch scratch("velmor-listmerge");
  const auto older = scratch.dir / "older.txt", newer = scratch.dir / "newer.txt";
  const auto olderCopy = scratch.dir / "older-copy.txt", newerCopy = scratch.dir / "newer-copy.txt";
  writeLists(older, newer);
  for (auto _ : state) {
    // The merge removes its sources; it works on copies so awk reads the same lists after it.
    std::filesystem::copy_file(older, olderCopy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(newer, newerCopy, std::filesystem::copy_options::overwrite_existing);
    const auto ours = std::chrono::steady_clock::now();
    velmor::app::CleanupListFiles::merge(olderCopy.string(), newerCopy.string(), (scratch.dir / "ours.txt").string());
    const std::int64_t count = velmor::app::CleanupListFiles::lineCount((scratch.dir / "ours.txt").string());
    const double oursSeconds = secondsSince(ours);

    const std::string command = "awk '!seen[$0]++' '" + older.string() + "' '" + newer.string() + "' > '" +
                                (scratch.dir / "awk.txt").string() + "' && wc -l < '" +
                                (scratch.dir / "awk.txt").string() + "' > /dev/null";
    const auto shell = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("awk failed");
      return;
    }
    const double shellSeconds = secondsSince(shell);
    state.SetIterationTime(oursSeconds);
    const double lines = 2.0 * kLines;
    state.counters["lines"] = static_cast<double>(count);
    state.counters["lines_per_s"] = lines / oursSeconds;
    state.counters["awk_lines_per_s"] = lines / shellSeconds;
    state.counters["ratio"] = oursSeconds / shellSeconds;
    std::printf("list merge: ours %.3f s (%.0f lines/s), awk + wc %.3f s (%.0f lines/s), ratio %.2f, %lld lines\n",
                oursSeconds, lines / oursSeconds, shellSeconds, lines / shellSeconds, oursSeconds / shellSeconds,
                static_cast<long long>(count));
  }
}
BENCHMARK(BM_CleanupListMerge)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
