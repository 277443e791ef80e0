// The files the console settings store reads and writes, and how: files in a profile's home go through
// platform::ProfileFiles (no link followed, owner the user, 0600, replaced atomically), and those that the
// user's programs change too (the settings list, the notification settings) are changed under the same
// flock those programs take; machine-wide files that the programs share go through platform::LockedPlist
// (flock, root:velmor 0660). Paths come from the resource's keys; an account name must be a valid one
// before it becomes part of a path. Stateless; safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/PlistValue.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

class ConsoleStoreFiles {
 public:
  using Profile = platform::ProfileFiles::Profile;

  // The profile's support folder of the account ("<home>/.local/share/velmor/<account>"); nullopt for an
  // account name that is no valid one or a missing resource key.
  static std::optional<std::string> supportFolder(const Profile& profile, const std::string& account);
  // The profile's support root ("<home>/.local/share/velmor").
  static std::optional<std::string> supportRoot(const Profile& profile);
  // The resource key's path formatted with the home and the account (in that order, as the key asks).
  static std::optional<std::string> homePath(const char* key, const Profile& profile,
                                             const std::string& account);
  // The profile's settings list ("ApplicationUserDefault"), the one the application and the backups read:
  // account name -> the account's settings.
  static std::optional<std::string> settingsFile(const Profile& profile);
  // The backup-set files of the profile and account that the backups read and the application edits: the
  // online set ("BackupsetPath"), the local set ("LocalBackupsetPath"), the application's working copy of
  // the local set, which it takes as the set when told of a console change ("ConsoleLocalBackupsetCopyPath"),
  // and a dedup account's ordered online set and its entries with their sizes ("DedupBackupsetOrder",
  // "DedupBackupsetSize"), which its enumeration reads and fills.
  enum class SetFile { Online, Local, LocalWorkingCopy, DedupOrder, DedupEntries };
  static std::optional<std::string> backupSetFile(SetFile which, const Profile& profile, const std::string& account);
  // A machine-wide path formatted with the account.
  static std::optional<std::string> machinePath(const char* key, const std::string& account = {});

  // The root dictionary of a home file; nullopt when missing or refused.
  static std::optional<platform::PlistDict> readHome(const Profile& profile, const std::string& path);
  // Any root value of a home file (reference lists are arrays).
  static std::optional<platform::PlistValue> readHomeValue(const Profile& profile, const std::string& path);
  static bool writeHome(const Profile& profile, const std::string& path, const platform::PlistValue& root);

  // The longest wait for a user program's lock on a home file: the programs hold it for a moment only.
  static constexpr std::chrono::seconds kHomeLockWait{5};
  enum class HomeUpdate { written, unchanged, busy, failed };
  // A home file that the user's programs change under their lock ("<path>.lock"): under that lock its root
  // dictionary (nullopt when missing or refused) goes to change, which answers whether to write it back,
  // so neither side loses the other's change. With createWhenMissing false a missing file stays missing
  // and change gets nullopt without the lock. busy when the lock did not come within kHomeLockWait (nothing
  // is read or written then).
  static HomeUpdate updateHome(const Profile& profile, const std::string& path,
                               const std::function<bool(std::optional<platform::PlistDict>& root)>& change,
                               bool createWhenMissing = false);

  // A machine-wide file changed under its lock; with createWhenMissing false a missing file stays missing.
  static bool updateMachine(const std::string& path, const std::function<void(platform::PlistDict&)>& change,
                            bool createWhenMissing = true);
  static std::optional<platform::PlistDict> readMachine(const std::string& path);

  // Whether the path is a folder (or exists at all) as the profile's user sees it.
  static bool isDirectory(const Profile& profile, const std::string& path);
  static bool exists(const Profile& profile, const std::string& path);
};

}  // namespace velmor::daemon
