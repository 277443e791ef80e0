// The storage utility's short commands of a sign-in: the utility's string encoding of a password or a
// key (UtilityStringEncoder, which the monitor shares), and the kind of the account's server database
// ("--db-type"). Secrets and the command reach the utility only in 0600 files of a 0700 folder of the
// user, removed when the run ends; a run that outlasts the time-out is stopped and gives nothing. The
// calls block until the utility has ended; safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/apphelpers/UtilityStringEncoder.h"

namespace velmor::app {

class StorageUtilityCommands {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout = UtilityStringEncoder::kDefaultTimeout;

  using Options = UtilityStringEncoder::Options;

  explicit StorageUtilityCommands(Options options);

  // The utility's encoding of the text, escaped first in the storage service's form (cluForm) or the
  // older one; "" when the run fails or writes nothing.
  std::string executeEncodeCmd(const std::string& text, bool cluForm) const;
  // Whether the utility reports the account's server database as the new kind (a run that fails counts
  // as the old kind, with a trace line).
  bool fetchServerDBType(const std::string& userName, const std::string& server,
                         const std::string& encodedPassword, const std::string& encodedKey) const;
  // A line whose record has "message" "SUCCESS" and "desc" "new db".
  static bool saysNewDatabase(const std::string& output);

 private:
  void trace(const std::string& line) const;

  Options options_;
};

}  // namespace velmor::app
