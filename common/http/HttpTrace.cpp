#include "common/http/HttpTrace.h"

#include <memory>
#include <mutex>

namespace velmor {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const HttpTrace::Sink>& sinkSlot() {
  static std::shared_ptr<const HttpTrace::Sink> sink;
  return sink;
}

}  // namespace

void HttpTrace::setSink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(next);
}

void HttpTrace::log(TraceChannel channel, std::string_view line) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) (*sink)(channel, line);
}

}  // namespace velmor
