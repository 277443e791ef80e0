// Where the files of the record-database share lie, from the resource: per account (checked names only)
// the record-database folder and file, the details file, the copy and merge folders, the quota file; the
// machine-wide pending-update file. nullopt when the resource lacks the key or the name is not a plain
// account name. Stateless; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class RecordDatabasePaths {
 public:
  // F: the account's record-database folder (key "LDBFolder").
  static std::optional<std::string> folder(std::string_view account);
  // R: F joined with account + ".dk".
  static std::optional<std::string> recordDatabase(std::string_view account);
  // The details file (key "LDBDetailsFilePath").
  static std::optional<std::string> details(std::string_view account);
  // The pending-update file (key "BGFilePath").
  static std::optional<std::string> pendingUpdate();
  // The copy folder of the update (key "LDBMergeFolderPath").
  static std::optional<std::string> mergeFolder(std::string_view account);
  // T: the merge folder of the quota (key "LDBTempFolderPath").
  static std::optional<std::string> tempFolder(std::string_view account);
  // The quota file (key "UserDetailsPath").
  static std::optional<std::string> quotaFile(std::string_view account);
  // The application root (key "ApplicationRootFolderPath").
  static std::optional<std::string> applicationRoot();
  // The account's private-key file (key "EncryptionKeyPath") when it is a regular file; empty otherwise, so
  // that the utility's caller takes the account's stored key or refuses for a missing one, and never sends
  // the path's text as the key.
  static std::string privateKeyFile(std::string_view account);
  // A key's value filled with the account (checked) and standardized.
  static std::optional<std::string> forAccount(std::string_view key, std::string_view account);
};

}  // namespace velmor::daemon
