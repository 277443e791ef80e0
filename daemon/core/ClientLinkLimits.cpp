/*
 * Starts from the built-in defaults and lets each usable setting replace one field; the two
 * durations pass through a local first, so their range is checked before they are stored.
 */
#include "daemon/core/ClientLinkLimits.h"

#include <charconv>
#include <string>

#include "common/foundation/Settings.h"

namespace velmor::daemon {
namespace {

template <typename Number>
void readSetting(std::string_view key, Number& value) {
  const std::string text = velmor::Settings::shared().text(key, "");
  std::uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be digits: "64k" stops at the k, "-5" is no unsigned number, and 0 or a
  // value past 64 bits is refused; value then stays as it was.
  if (error == std::errc() && end == text.data() + text.size() && parsed > 0)
    value = static_cast<Number>(parsed);
}

}  // namespace

ClientLinkLimits ClientLinkLimits::fromSettings() {
  ClientLinkLimits limits;
  readSetting("ClientLinkMaxBodyBytes", limits.maxBodyLength);
  readSetting("ClientLinkConnectionsPerUid", limits.maxConnectionsPerUid);
  readSetting("ClientLinkFrameBudgetBytes", limits.frameBudgetBytes);
  readSetting("ClientLinkFrameBudgetPerUidBytes", limits.frameBudgetPerUidBytes);
  readSetting("ClientLinkFrameReserveBytes", limits.frameReserveBytes);
  std::uint64_t seconds = 0;
  readSetting("ClientLinkFrameTimeoutSeconds", seconds);
  if (seconds > 0 && seconds < 86400ull * 365) limits.frameTimeout = std::chrono::seconds(seconds);
  readSetting("ClientLinkSmallFrameBytes", limits.smallFrameBytes);
  readSetting("ClientLinkMaxJsonDepth", limits.parser.maxDepth);
  readSetting("ClientLinkMaxJsonValues", limits.parser.maxValues);
  readSetting("ClientLinkMaxParsedBytes", limits.parser.maxBytes);
  readSetting("ClientLinkShortMessageBytes", limits.parser.maxShortBodyBytes);
  // Cleared because readSetting() leaves it alone when the key is unusable: a frame time-out of 60
  // read above would otherwise become the trace interval too.
  seconds = 0;
  readSetting("ClientLinkTraceIntervalSeconds", seconds);
  if (seconds > 0 && seconds <= 3600) limits.traceInterval = std::chrono::seconds(seconds);
  return limits;
}

}  // namespace velmor::daemon
