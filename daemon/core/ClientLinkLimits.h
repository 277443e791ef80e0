// The client link's budgets against clients that misbehave: how long a frame may be, how many connections
// one uid may hold, how many bytes all unfinished frames together may hold, how long a started frame may
// take to arrive, which bodies are parsed off the loop, and the parser's limits. Values; fromSettings()
// reads the root-owned settings file and is safe from any thread.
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
  // A frame whose last byte has not come this long after its first closes the connection
  // ("ClientLinkFrameTimeoutSeconds"). A connection between frames has no time-out.
  std::chrono::milliseconds frameTimeout = std::chrono::seconds(30);
  // Bodies up to this size are parsed on the loop; longer ones off it, one at a time, so other clients
  // are served meanwhile ("ClientLinkSmallFrameBytes"). Also each connection's allowance outside the
  // frame budget, so ordinary messages are read whatever others hold.
  std::size_t smallFrameBytes = 64 * 1024;
  // Nesting and value count of a body ("ClientLinkMaxJsonDepth", "ClientLinkMaxJsonValues").
  ClientLinkBodyParser::Limits parser;

  // The defaults above, with any of the keys named set in the settings file (positive whole numbers;
  // anything else keeps the default).
  static ClientLinkLimits fromSettings();
};

}  // namespace velmor::daemon
