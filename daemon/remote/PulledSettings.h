// Applies what a console session pulled for an adopted computer to the session's own account and profile:
// backup sets merged into the profile's reference files, settings merged with the local exclusion
// defaults and handed to the settings store, schedules handed to the store for the profile's sets. Paths
// from the console are confined: a received path is taken only when it is absolute, has no "..", is not
// the whole disk, lies in the profile's home or on a volume mounted now, and the profile's user may read it
// without a symlink being followed below that root. Files in the home are read and written with the
// profile user's file-system identity. Stateless apart from its host; safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/engine/OperationProfile.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class PulledSettings {
 public:
  struct Host {
    // The console settings store; empty means the one that applies nothing.
    std::shared_ptr<ConsoleRecords> store;
    // The account's kind (1 and 2 back up through the engine; 2 is a dedup account).
    std::function<int(const std::string& account)> typeOfUser;
    // One client-link message to the account's application on the profile.
    std::function<void(const nlohmann::json& message, int tag, const std::string& profile, const std::string& account)>
        sendToApplication;
    // The account's running backup stops and enumeration and backup start again ({"userName",
    // "profileName", "cancelType"}); the continuous-protection controller re-reads the set first.
    std::function<void(const nlohmann::json& details)> restartEnumerationAndBackup;
    // Whether a path lies on a volume mounted now; empty means the system's mount table.
    std::function<bool(const std::string& path)> isOnMountedVolume;
    // Whether a folder is some local user's home; empty means the password database.
    std::function<bool(const std::string& folder)> isUserHome;
  };

  static constexpr const char* kOnline = "OnlineBackupSet";
  static constexpr const char* kLocal = "LocalBackupSet";
  static constexpr int kTagApplication = 100;

  // Requires: account is a checked account name and profile has an absolute home.
  PulledSettings(Host host, OperationProfile profile, std::string account);

  // A pulled backup set (compressed or text form) applied to the set of the type. False when the content
  // was refused (compressed but damaged or too large); nothing is changed then.
  bool backupsetChanged(const std::string& content, const std::string& typeOfBackupSet);
  // The paths of the two content forms, prefix and backslashes removed, standardized (not yet confined).
  static std::vector<std::string> pathsOfCompressedForm(const std::string& jsonText);
  static std::vector<std::string> pathsOfTextForm(const std::string& text);
  // The received paths the profile may back up, in order; the others are traced and dropped.
  std::vector<std::string> confined(const std::vector<std::string>& received) const;
  // Existing and received paths merged: the whole disk keeps only volume paths beside it, a path inside
  // another one of the list gives way to it, no duplicates. volumesRoot is where volumes are mounted.
  static std::vector<std::string> filterBackupset(const std::vector<std::string>& existing,
                                                  const std::vector<std::string>& received,
                                                  const std::string& volumesRoot);
  // Writes the merged set to the type's reference files and announces it.
  void updateBackupset(const std::vector<std::string>& paths, const std::string& typeOfBackupSet);

  // A pulled settings record applied through the store (the nick name never).
  void settingsChanged(const std::string& record);
  // The partial-exclusion lines of a record, each after "\r\n"; "" without lines; nullopt without the value.
  static std::optional<std::string> getContent(const std::string& record);
  // The full-exclusion value of a record; nullopt without it.
  static std::optional<std::string> getContentFullExclude(const std::string& record);
  // The default exclusions: the machine's caches and logs, and four folders of any local user's library.
  bool checkForDefaultExcludeContainsObject(const std::string& path) const;

  // Pulled schedule items applied through the store for the profile's sets.
  void schedulerChanged(const std::string& text);

  // The profile's backup-set file of the account that the backups read (ConsoleStoreFiles::backupSetFile).
  std::optional<std::string> referenceFile(ConsoleStoreFiles::SetFile which) const;
  // The paths of a reference file, read as the profile's user; an unreadable file is an empty set.
  std::vector<std::string> readReferenceFile(const std::string& path) const;

 private:
  bool writeReferenceFile(const std::string& path, const std::vector<std::string>& paths) const;
  std::optional<platform::PlistDict> accountDefaults() const;
  std::string exclusionLines(const platform::PlistDict& entries, bool applicationFoldersPlain) const;
  bool isDirectory(const std::string& path) const;
  ConsoleRecords& store() const;

  Host host_;
  const OperationProfile profile_;
  const std::string account_;
  std::shared_ptr<ConsoleRecords> fallbackStore_;
};

}  // namespace velmor::daemon
