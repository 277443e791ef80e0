// The three files of one older online backup in the profile's session-log folder: the session log (named by
// the local time of its start; the next second's name when that one is taken), its errors file ("_info"
// after the name) and its summary (the ".summary" extension). The "Backup" folder is made when missing; the
// files are created new, never through a link, owned by the profile's user with mode 0600. Lines are kept
// in memory and appended in blocks: when 64 KB wait, at flush() and when the object goes. Without the
// session-log folder nothing is written. Used on one thread at a time.
#pragma once

#include <map>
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
  // Makes the session log, empty, in "<folder>/<kind>" ("Backup" or "Restore"); false when that cannot be done.
  bool create(const OperationProfile& profile, const std::string& sessionLogsFolder, platform::Clock& clock,
              const std::string& kind = "Backup");

  // Takes up the existing session log at path, "<folder>/<kind>/<name>" inside the profile's session-log
  // folder, so that its lines and its text go on through this object; false (nothing taken up) otherwise.
  bool attach(const OperationProfile& profile, const std::string& sessionLogsFolder, const std::string& path);

  // The session log's path; empty before create or when it failed.
  const std::string& sessionLogPath() const { return path_; }
  std::string errorsPath() const { return path_.empty() ? path_ : path_ + "_info"; }
  std::string summaryPath() const { return path_.empty() ? path_ : path_ + ".summary"; }

  LegacyBackupSessionFiles() = default;
  LegacyBackupSessionFiles(const LegacyBackupSessionFiles&) = delete;
  LegacyBackupSessionFiles& operator=(const LegacyBackupSessionFiles&) = delete;
  ~LegacyBackupSessionFiles() { flush(); }

  // Each adds the text and one line end.
  void sessionLine(std::string_view text) { line(name_, text); }
  void errorsLine(std::string_view text) { line(name_ + "_info", text); }
  void summaryLine(std::string_view text) { line(name_ + ".summary", text); }
  // Appends every waiting line to its file.
  void flush();
  // The session log's text as written so far, read through the open folder (no link followed, only the
  // profile user's file); nullopt without one or when it is larger than maxBytes.
  std::optional<std::string> sessionText(std::size_t maxBytes) const;

  static constexpr std::size_t kBlock = 64 * 1024;

 private:
  void line(const std::string& file, std::string_view text);
  void write(const std::string& file, const std::string& bytes);

  // Waiting lines by file name.
  std::map<std::string, std::string> pending_;
  std::size_t pendingBytes_ = 0;

  std::optional<ProfileLogFolder> folder_;
  std::string name_;
  std::string path_;
};

}  // namespace velmor::daemon
