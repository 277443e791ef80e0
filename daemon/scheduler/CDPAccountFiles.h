// The files continuous protection reads for one account and profile: the profile's online backup-set list
// (the user's file, read without following links and only if that user owns it), the machine's settings
// file of the account, the spill file's place, the hidden-file choice of the profile's settings and the
// command names of the storage utilities. Names must be plain account and profile names. Stateless; safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::daemon {

class CDPAccountFiles {
 public:
  struct BackupSetFile {
    std::vector<std::string> list;
    // The file's modification date as text; empty when the file has none.
    std::string lmd;
  };
  struct Settings {
    std::int64_t enabled = 0;  // 0 off, other values on; a missing file reads 0
    std::int64_t frequency = 0;
  };

  // The list at "BackupsetPath"; an empty list and date when the file is missing, refused or no array.
  static BackupSetFile readBackupSet(const std::string& account, const std::string& profile);
  // "Enabled" and "Frequency" (numbers or their texts) of the file at "CDPFilePath".
  static Settings readSettings(const std::string& account);
  static std::string spillPath(const std::string& account);
  // "enableExcludeHiddenFilesKey" of the account's entry in the profile's settings; true when missing.
  static bool shouldExcludeHiddenFiles(const std::string& account, const std::string& profile);
  // The kernel's command names (first 15 bytes) of the configured storage-utility programs.
  static std::vector<std::string> utilityProcessNames();
};

}  // namespace velmor::daemon
