/*
 * Looks up the console link of a profile, builds one stop item and hands it to each progress
 * channel the link lists, emptying and appending in one call.
 */
#include "daemon/core/ConsoleProgressStop.h"

#include "daemon/engine/ConsoleProgressItem.h"

namespace velmor::daemon {

ConsoleProgressStop::ConsoleProgressStop(LinkLookup connChannelForProfile)
    : connChannelForProfile_(std::move(connChannelForProfile)) {}

void ConsoleProgressStop::stopProgressChannel(std::string_view operation, std::string_view progressType,
                                              std::string_view profileName, std::string_view userName) {
  // An empty std::function would throw when called, so it counts as no link.
  const auto link = connChannelForProfile_ ? connChannelForProfile_(profileName) : nullptr;
  if (!link) return;
  const std::string item = ConsoleProgressItem::stop(operation, userName, progressType);
  for (const auto& channel : link->progressChannels()) {
    if (!channel) continue;
    channel->clearItemsAndAppend(item);
    remoteBackupStop_.store(false);
  }
}

}  // namespace velmor::daemon
