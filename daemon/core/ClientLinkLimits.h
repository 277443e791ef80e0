// The client link's budgets against clients that misbehave: how long a frame may be, how many connections
// one uid may hold, how many bytes all unfinished frames together and those of one uid may hold, how long a
// started frame may take to arrive, which bodies are parsed off the loop, the parser's limits, and how often
// the connections of a busy uid are summed up in the trace. Values; fromSettings() reads the root-owned
// settings file and is safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/foundation/ClientLinkBodyParser.h"
#include "common/foundation/ClientLinkMessage.h"

namespace velmor::daemon {

struct ClientLinkLimits {
  // A longer length field closes the connection ("ClientLinkMaxBodyBytes").
  std::uint64_t maxBodyLength = ClientLinkMessage::kMaxBodyLength;
  // Connections one uid may have open at once; more are closed as they come ("ClientLinkConnectionsPerUid").
  std::size_t maxConnectionsPerUid = 8;
  // Bytes that all frames being read, and bodies waiting to be parsed, may hold together
  // ("ClientLinkFrameBudgetBytes"). Each connection's first smallFrameBytes are outside it.
  std::uint64_t frameBudgetBytes = 256ull * 1024 * 1024;
  // The part of that budget the frames of one uid may hold ("ClientLinkFrameBudgetPerUidBytes"): room for
  // one frame of the longest kind and ordinary ones beside it, so a few users cannot fill the budget.
  std::uint64_t frameBudgetPerUidBytes = 72ull * 1024 * 1024;
  // The part of the budget kept for frames no longer than parser.maxShortBodyBytes
  // ("ClientLinkFrameReserveBytes"): longer frames stop growing before they reach it, so ordinary messages
  // of other users still get through when long ones fill the rest.
  std::uint64_t frameReserveBytes = 32ull * 1024 * 1024;
  // A frame whose last byte has not come this long after its first closes the connection
  // ("ClientLinkFrameTimeoutSeconds"). A connection between frames has no time-out.
  std::chrono::milliseconds frameTimeout = std::chrono::seconds(30);
  // Bodies up to this size are parsed on the loop; longer ones off it, one at a time, so other clients
  // are served meanwhile ("ClientLinkSmallFrameBytes"). Also each connection's allowance outside the
  // frame budget, so ordinary messages are read whatever others hold.
  std::size_t smallFrameBytes = 64 * 1024;
  // Nesting, value count and parsed memory of a body, and the length past which only some types are
  // parsed ("ClientLinkMaxJsonDepth", "ClientLinkMaxJsonValues", "ClientLinkMaxParsedBytes",
  // "ClientLinkShortMessageBytes"; the types are the dispatcher's).
  ClientLinkBodyParser::Limits parser;
  // A uid whose connections come and go faster than the trace should follow has them summed up in one line
  // per interval ("ClientLinkTraceIntervalSeconds").
  std::chrono::milliseconds traceInterval = std::chrono::seconds(10);

  // The defaults above, with any of the keys named set in the settings file (positive whole numbers;
  // anything else keeps the default).
  static ClientLinkLimits fromSettings();
};

}  // namespace velmor::daemon
