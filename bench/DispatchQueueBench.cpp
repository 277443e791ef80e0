// sync() calls of a tiny block onto one serial queue from 1, 4 and 16 threads, beside a std::mutex guarding
// the same work on the same threads: the same number of calls in alternating rounds. Prints how many times
// slower the queue is, median and spread (the goal: within 10x at every count). Also async() blocks per
// second onto one serial queue, counted once the queue has run them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>

#include "bench/BenchRounds.h"
#include "platform/DispatchQueue.h"

namespace {

using platform::DispatchQueue;

constexpr int kRounds = 7;
constexpr std::int64_t kCallsPerRound = 1'600'000;  // split among the threads

// The work every variant does: bump a counter only the queue or the mutex guards.
struct Shared {
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("bench");
  std::mutex mutex;
  std::int64_t counter = 0;
};

Shared& shared() {
  static auto* s = new Shared;
  return *s;
}

// Every call of a round must have bumped the counter once.
benchsupport::Timing checked(int threads, const std::function<void()>& call) {
  Shared& s = shared();
  const std::int64_t before = s.counter;
  const auto timing = benchsupport::timingOf(
      [&] { benchsupport::secondsOfThreads(threads, kCallsPerRound / threads, [&](int, std::int64_t) { call(); }); });
  if (s.counter - before != (kCallsPerRound / threads) * threads) throw std::runtime_error("calls were lost");
  return timing;
}

benchsupport::Timing syncRound(int threads) {
  Shared& s = shared();
  return checked(threads, [&s] { s.queue->sync([&s] { ++s.counter; }); });
}

benchsupport::Timing mutexRound(int threads) {
  Shared& s = shared();
  return checked(threads, [&s] {
    std::lock_guard lock(s.mutex);
    ++s.counter;
  });
}

void BM_SerialSyncAgainstMutex(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const benchsupport::SideBySide what{"serial queue sync, " + std::to_string(threads) + " threads",
                                        "a mutex-guarded section", "within 10x", [](double x) { return x <= 10; }};
    const auto ratios = benchsupport::compareSideBySide(what, kRounds, [&] { return syncRound(threads); },
                                                      [&] { return mutexRound(threads); });
    if (!benchsupport::recordIn(state, ratios)) break;
  }
  state.SetItemsProcessed(kCallsPerRound);
}
BENCHMARK(BM_SerialSyncAgainstMutex)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each iteration sends a batch of async() blocks, then waits for the queue to have run them.
void BM_SerialAsync(benchmark::State& state) {
  Shared& s = shared();
  const std::int64_t batch = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i) s.queue->async([&s] { ++s.counter; });
    s.queue->sync([] {});
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SerialAsync)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
