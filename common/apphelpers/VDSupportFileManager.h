// The application's file-id table: turns an ApplicationFileId into the path of one of the files and folders
// the application reads or writes, through the keys of the application's resource. One shared instance per
// process (vdFileManager); tests may build their own. The names are plain fields without a lock: the main
// thread sets them, and paths are formed afresh on every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::app {

using ApplicationFileId = std::int32_t;

// How a key's value becomes a path. "Normalised" is platform::Paths::standardize; a value that starts with
// "~" names the home folder of the process's user whatever the form.
enum class AppPathForm {
  AsIs,                   // the value
  Normalised,             // the value, normalised
  User,                   // formatted with the user name
  UserNormalised,         // formatted with the user name, then normalised
  DriveUser,              // formatted with the destination drive and the user name
  AccountNormalised,      // formatted with the account record's user name, then normalised
  UserCounterNormalised,  // formatted with the user name and the text "%d" (filled later), then normalised
  None,                   // no key: the empty path
};

struct AppFileIdEntry {
  std::string_view key;  // empty for AppPathForm::None
  AppPathForm form;
};

class VDSupportFileManager {
 public:
  static constexpr ApplicationFileId kFirstFileId = 0;
  static constexpr ApplicationFileId kLastFileId = 122;

  static VDSupportFileManager& vdFileManager();
  VDSupportFileManager() = default;

  // The account user name, also the user name of the per-user forms; nil changes nothing.
  void setVelmorUserName(std::optional<std::string_view> name);
  // The user name of the per-user forms only; nil changes nothing.
  void setUserName(std::optional<std::string_view> name);
  // Stores the drive; isChanged (when given) tells whether it differs from the one stored before.
  void setDestinationDrive(std::string_view drive, bool* isChanged = nullptr);

  const std::string& velmorUserName() const { return gVelmorUserName_; }
  const std::string& destinationDrive() const { return gDestinationDrive_; }
  bool isVelmorApplication() const { return false; }
  std::string applicationName() const;

  // Value of a key in the last-login details (id 49); empty when the file or the key is missing.
  std::string loginDetailForKey(std::string_view key) const;

  // The id's path; empty for an id outside the table, an id without key, and for the account forms while
  // the account record has no user name (a path holding "(null)" would name a stray file).
  std::string pathForApplicationFile(ApplicationFileId fileId) const;

  static std::optional<AppFileIdEntry> entryForFileId(ApplicationFileId fileId);
  // The number of placeholders a value of the form takes.
  static std::size_t placeholderCount(AppPathForm form);

 private:
  std::string gVelmorUserName_;
  std::string guserName_;
  std::string gDestinationDrive_;
};

}  // namespace velmor::app
