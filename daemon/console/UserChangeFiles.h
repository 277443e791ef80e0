// The record-database changes a user's application wrote: finished change files (".dkt") in the user's own
// changes folder. Each is read with the user's file-system identity, taken only when it is a regular file
// of that user with one name, opened without following a link, copied into the record folder under a
// name of its own, checked there as a change file (FILE_TABLE_TEMP of 9 columns) before anything merges
// it, and then removed from the user's folder. A file that fails a check is renamed "<name>.rejected"
// and traced. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileIdentity.h"

namespace velmor::daemon {

class UserChangeFiles {
 public:
  // A change file larger than this is not a batch of the application's.
  static constexpr std::size_t kMaxBytes = 256u << 20;
  using Trace = std::function<void(const std::string& line)>;

  struct Result {
    std::vector<std::string> taken;     // the copies now in the record folder
    std::vector<std::string> rejected;  // the names left as "<name>.rejected"
  };

  // folder: the user's changes folder; recordFolder: the account's record folder (root's).
  static Result take(const platform::FileIdentity::User& user, const std::string& folder,
                     const std::string& recordFolder, const Trace& trace);

  // FILE_TABLE_TEMP with the 9 columns of a record change file.
  static bool isChangeFile(const std::string& path);
};

}  // namespace velmor::daemon
