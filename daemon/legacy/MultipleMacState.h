// Whether an account keeps each computer in a folder of its own, as the older driver decides it from the
// listing script's answer for the account's root, and the request for that answer. The decision lands in
// the multiple-computer state file (key "MultiplePCStateFilePath"), changed under its lock and replaced
// whole. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

class MultipleMacState {
 public:
  struct Decision {
    std::string enable;       // "1": a folder per computer, "2": files at the root
    std::string destination;  // this computer's folder name, or "/"
    bool operator==(const Decision&) const = default;
  };

  // The decision for the root listing answer: an empty root (an answer of 20 characters or fewer,
  // "\n", "Invalid path." or "Invalid account.") or one holding a "_MAC" folder gives "1" with
  // folderName; any other root gives "2" with "/".
  static Decision decide(std::string_view answer, std::string_view folderName);

  // Records the decision for the account (a copy of its entry with the enable key, and for "1" the folder
  // name). The file is created only for "1". False for a name that is no account name or a failed write.
  static bool record(std::string_view account, const Decision& decision);

  // The listing script's request for remotePath of the account on the web server: a GET whose query
  // values are each escaped alone, "+" first written as "plus_encode_mac". nullopt for a server that is no
  // host name.
  static std::optional<HttpRequest> listingRequest(std::string_view webServer, std::string_view userName,
                                                   std::string_view password, std::string_view remotePath);
};

}  // namespace velmor::daemon
