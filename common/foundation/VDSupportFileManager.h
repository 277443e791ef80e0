// The daemon's file-path context: turns an ApplicationFileId into a complete path for one account user name,
// one profile (a local user and its home folder) and one destination drive, through the configuration keys
// of the resource. Each owner keeps its own instance; no lock: set the names before asking for paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

using ApplicationFileId = std::int32_t;

// How an id's value becomes a path. S = standardized, U = user name, H = home folder, D = drive,
// P = a "%@" kept for the caller, E = no key (empty text).
enum class PathForm { V, S, U, SU, H, SH, SHU, HU, DU, SHP, SUD, PU, E };

struct FileIdEntry {
  std::string_view key;  // empty for form E
  PathForm form;
};

class VDSupportFileManager {
 public:
  static constexpr ApplicationFileId kFirstFileId = 0;
  static constexpr ApplicationFileId kLastFileId = 115;

  VDSupportFileManager() = default;

  // Stores the name as the account user name and as the templates' user name; nil is ignored.
  void setVelmorUserName(std::optional<std::string_view> name);
  // Stores the templates' user name only; nil is ignored.
  void setUserName(std::optional<std::string_view> name);
  // Stores the destination drive path; nil is ignored; the flag has no effect.
  void setDestinationDrive(std::optional<std::string_view> path, bool isChanged = false);
  // Stores the profile and its home folder from the password database. nil is ignored; an unknown user
  // leaves the home folder empty.
  void setProfileName(std::optional<std::string_view> profile);

  const std::string& destinationDrive() const { return gDestinationDrive_; }
  const std::string& velmorUserName() const { return gVelmorUserName_; }
  const std::string& profile() const { return profile_; }
  const std::string& homeDirectory() const { return homeDirectory_; }

  // The daemon is not the application: the templates use the name of setUserName/setVelmorUserName.
  bool isVelmorApplication() const { return false; }
  std::string applicationName() const;

  // Value of a key in the last-login details (file id 49); empty when the file or key is missing.
  std::string loginDetailForKey(std::string_view key) const;

  // Path of the id, formed afresh from the current names; empty for an id outside the table or without key.
  std::string pathForApplicationFile(ApplicationFileId fileId) const;

  // The id table and the number of placeholders each form's value must hold (for checks of a resource).
  static std::optional<FileIdEntry> entryForFileId(ApplicationFileId fileId);
  static std::size_t placeholderCount(PathForm form);

 private:
  std::string gVelmorUserName_;
  std::string guserName_;
  std::string gDestinationDrive_;
  std::string profile_;
  std::string homeDirectory_;
};

}  // namespace velmor
