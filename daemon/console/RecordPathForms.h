// The three forms of a backed-up file's path that the record database and its cleanups translate between:
// the local form (an absolute path on this machine), the server form (the local form behind "/" and the
// machine folder when the account backs up several machines) and the record form stored in FILEPATH
// (every "/" a "\", every single quote doubled, one "\" in front; a backslash inside a name stored as "!%"
// for storage-service accounts so it cannot pass for a separator). Pure text functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class RecordPathForms {
 public:
  // "/" to "\", "'" to "''", one "\" in front.
  static std::string windowsConversion(std::string_view text);
  // Record form of a server path; storageService escapes backslashes of names first.
  static std::string recordForm(std::string_view serverPath, bool storageService);
  // The record form of a server path as a backup-set entry or a folder is looked up: the record form with a
  // third leading "\" dropped, so "//Users/ann" gives "\\Users\ann" as "/Users/ann" does.
  static std::string lookupForm(std::string_view serverPath, bool storageService);
  // Server form of a stored path: the record form undone, with one leading "/".
  static std::string serverForm(std::string_view recordPath, bool storageService);
  // "/" + machineFolder in front of an absolute path; the path itself when machineFolder is empty.
  static std::string addingMachineFolder(std::string_view path, std::string_view machineFolder);
  // The path without its first component when machineFolder is not empty ("/MyMac/a" gives "/a",
  // "/MyMac" gives "/"); the path itself otherwise.
  static std::string removingMachineFolder(std::string_view serverPath, std::string_view machineFolder);

  // Two paths joined as components: exactly one "/" between them, no trailing "/" (except for "/").
  static std::string joiningComponents(std::string_view first, std::string_view second);
  // The record form of a backup-set entry as the automatic sync and the deletion compare it: "/" and the
  // machine folder in front when there is one, the sub-account folder in front of that when there is one.
  static std::string backupEntryForm(std::string_view path, std::string_view machineFolder,
                                     std::string_view subAccountFolder, bool storageService);
  // The "Subaccount Path" of the account's record-database details; nullopt without the file or the key.
  static std::optional<std::string> subAccountPathForUser(std::string_view account);
  // The folder a sub-account's paths carry in this program: none, since only the older product's own
  // programs put the sub-account folder in front of backup-set entries.
  static std::string subAccountFolderOfBackups(std::string_view account);
};

}  // namespace velmor::daemon
