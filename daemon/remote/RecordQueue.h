// The record queue's fixed rules: the console channel of each record type, and the fair share of the log
// records among profiles when there are more than the console takes. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::daemon {

class RecordQueue {
 public:
  static constexpr std::size_t kMaxLogs = 500;

  // The channel of a record type for the account's console form, machine id and profile; nullopt for a type
  // the polling route does not send (the size details).
  static std::optional<std::string> channelFor(const std::string& type, const std::string& consoleAccount,
                                               const std::string& macID, const std::string& profile);

  // At most `maximum` records shared out among the profiles: each in turn, fewest records first, gets an
  // equal share; what a profile leaves unused is shared again among those with more.
  static std::vector<std::string> fairShare(const std::map<std::string, std::vector<std::string>>& logsByProfile,
                                            std::size_t maximum);
};

}  // namespace velmor::daemon
