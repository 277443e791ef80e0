/*
 * Keeps one process-wide sink slot, created on first use, so setSink and log share it whichever of
 * them is called first.
 */
#include "common/http/HttpTrace.h"

#include <utility>

#include "common/foundation/TraceSinkSlot.h"

namespace velmor {

namespace {

TraceSinkSlot<HttpTrace::Sink>& httpSinkSlot() {
  static TraceSinkSlot<HttpTrace::Sink> slot;
  return slot;
}

}  // namespace

void HttpTrace::setSink(Sink sink) { httpSinkSlot().set(std::move(sink)); }

void HttpTrace::log(TraceChannel channel, std::string_view line) { httpSinkSlot().emit(channel, line); }

}  // namespace velmor
