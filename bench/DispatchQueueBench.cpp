// sync() calls per second of a tiny block onto one serial queue from 1, 4 and 16 threads, beside a
// std::mutex guarding the same work; and async() blocks per second onto one serial queue, counted once
// the queue has run them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/DispatchQueue.h"

namespace {

using platform::DispatchQueue;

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

void BM_SerialSync(benchmark::State& state) {
  Shared& s = shared();
  for (auto _ : state) s.queue->sync([&s] { ++s.counter; });
  state.SetItemsProcessed(state.iterations());
}

void BM_MutexSync(benchmark::State& state) {
  Shared& s = shared();
  for (auto _ : state) {
    std::lock_guard lock(s.mutex);
    ++s.counter;
  }
  state.SetItemsProcessed(state.iterations());
}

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

BENCHMARK(BM_SerialSync)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_MutexSync)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_SerialAsync)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
