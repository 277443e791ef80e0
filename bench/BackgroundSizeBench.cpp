// The background size calculation of the size display over a 100,000-file tree (100 folders of 1,000 files
// of 100 bytes), measured with the console user's rights (a root run lends its threads the identity of the
// user VELMOR_BENCH_USER names, "nobody" by default) and the pause at 0, beside `du -sb` of the same tree in
// alternating rounds of the same run, both with a warm cache; prints both times and the median and spread of
// their ratio (the goal is at most 1.2). The tree is made once and kept in /tmp for later runs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/BenchTree.h"
#include "common/foundation/DKSizeCalculationDelegate.h"
#include "common/foundation/VDSizeCalculator.h"
#include "platform/FileIdentity.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1'000;
constexpr int kFileBytes = 100;
constexpr const char* kTree = "/tmp/velmor-bench-size-100k";
constexpr const char* kSizeName = "BM_BackgroundSizeCalculation";
constexpr const char* kDuName = "BM_DuSb";

// The kept tree, built once; every user may read it, so the measuring user can.
void ensureTree() {
  benchsupport::ensureFlatTree(kTree, kFolders, kFilesPerFolder, benchsupport::plainFileName,
                               std::string(kFileBytes, 'x'));
}

// Waits for the end of one run and keeps what it reported.
class RunEnd : public velmor::DKSizeCalculationDelegate {
 public:
  void didCalculateSize(std::int64_t size, std::int64_t count, const std::string&, bool) override {
    std::lock_guard lock(mutex_);
    size_ = size;
    count_ = count;
  }
  void didFinishSizeCalculation(bool) override { end(); }
  void Cancel() override { end(); }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return ended_; });
    ended_ = false;
  }
  bool sawWholeTree() {
    std::lock_guard lock(mutex_);
    return count_ == static_cast<std::int64_t>(kFolders) * kFilesPerFolder &&
           size_ == static_cast<std::int64_t>(kFolders) * kFilesPerFolder * kFileBytes;
  }

 private:
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    done_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  std::int64_t size_ = 0;
  std::int64_t count_ = 0;
};

std::optional<platform::FileIdentity::User> measuringUser() {
  if (::geteuid() != 0) return std::nullopt;
  const char* name = std::getenv("VELMOR_BENCH_USER");
  auto user = platform::FileIdentity::User::forName(name && *name ? name : "nobody");
  if (!user) throw std::runtime_error("the measuring user is unknown");
  return user;
}

void calculateOnce(benchmark::State* state) {
  auto end = std::make_shared<RunEnd>();
  velmor::VDSizeCalculator calculator(end);
  calculator.setPauseInterval(std::chrono::milliseconds(0));
  calculator.setMeasuringUser(measuringUser());
  calculator.calculateSizeForFilePaths({kTree});
  end->wait();
  if (state && !end->sawWholeTree()) state->SkipWithError("the calculation did not see every file");
}

void runDu() { benchsupport::runQuietly({"du", "-sb", kTree}); }

void BM_BackgroundSizeCalculation(benchmark::State& state) {
  for (auto _ : state) calculateOnce(&state);
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_BackgroundSizeCalculation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DuSb(benchmark::State& state) {
  for (auto _ : state) runDu();
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::compareInRounds(
      argc, argv, "BackgroundSizeBench",
      [] {
        ensureTree();
        // Both read the tree once first, so both are measured with its folders and inodes cached.
        runDu();
        calculateOnce(nullptr);
      },
      {{"background set sizes, 100k files", "du -sb", kSizeName, kDuName, benchsupport::atMost(1.2)}});
}
