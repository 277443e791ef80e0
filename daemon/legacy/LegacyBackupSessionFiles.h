// The three files of one older online backup in the profile's session-log folder: the session log (named by
// the local time of its start; the next second's name when that one is taken), its errors file ("_info"
// after the name) and its summary (the ".summary" extension). The "Backup" folder is made when missing; the
// files are created new, never through a link, owned by the profile's user with mode 0600, and each line is
// appended as it comes. Without the session-log folder nothing is written. Used on one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileLogFolder.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class LegacyBackupSessionFiles {
 public:
  // Makes the session log, empty, in "<folder>/Backup"; false when that cannot be done.
  bool create(const OperationProfile& profile, const std::string& sessionLogsFolder, platform::Clock& clock);

  // The session log's path; empty before create or when it failed.
  const std::string& sessionLogPath() const { return path_; }
  std::string errorsPath() const { return path_.empty() ? path_ : path_ + "_info"; }
  std::string summaryPath() const { return path_.empty() ? path_ : path_ + ".summary"; }

  // Each appends the text and one line end.
  void sessionLine(std::string_view text) { line(name_, text); }
  void errorsLine(std::string_view text) { line(name_ + "_info", text); }
  void summaryLine(std::string_view text) { line(name_ + ".summary", text); }

 private:
  void line(const std::string& file, std::string_view text);

  std::optional<ProfileLogFolder> folder_;
  std::string name_;
  std::string path_;
};

}  // namespace velmor::daemon
