// The run of an older storage-service restore of files on the manager's run thread: the chosen server paths
// (names with ".", "..", NUL, LF or CR components dropped and reported) go in turn to the two engines'
// lists, each list opening with the no-parent marker line and written once it holds 950 paths, the last
// ones at the end. Folder entries are searched one after another, on the storage service (its trash for a
// dedup search restore) or, for a local restore, in the drive's index, whose names of stored copies go whole
// to the lists; a local restore's files are looked up in that index a parent folder's group at a time. In a
// folder-version restore a hit newer than the chosen version goes under its stored version's name. A
// restore whose every folder search failed and that took nothing fails, naming the folders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyRestoreEntry.h"
#include "daemon/managers/RestoreSearchEntry.h"

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSRestoreRun {
 public:
  static constexpr std::string_view kNoList =
      "Unable to get the filelist due to following reasons:\n1. Empty folder(s) selected for restore.\n2. "
      "Intermittent internet connection.";
  static constexpr std::string_view kFoldersNotSearched =
      "Unable to continue the restore operation. Reason : The folders could not be searched: ";
  static constexpr std::string_view kNoFiles =
      "[Failed to continue the Restore operation. Reason: There are no files to restore]";
  static constexpr std::string_view kUnableToConnect =
      "Unable to continue the restore operation. Reason : Unable to connect to server.";

  explicit ZTSRestoreRun(ZTSOperationManager& manager) : m_(manager) {}

  void setEntries(std::vector<LegacyRestoreEntry> entries) { entries_ = std::move(entries); }
  void setFileGroups(std::vector<LegacyFileGroup> groups) { groups_ = std::move(groups); }
  // The name a folder-version restore lists a hit under: with the stored version's suffix when the hit's
  // version lies 1 to 29 steps above the chosen one, else the name itself.
  static std::string folderVersionName(const std::string& name, std::int64_t hitVersion, std::int64_t chosen);
  // Where the local backup stored a hit of the drive's index, below the account's folder on the drive:
  // "/<machine>/<folder id>/<stored name>" (the machine of the start for a row without one); empty for a row
  // without a stored name.
  static std::string localStoredName(const RestoreSearchEntry& hit, const std::string& mpcName);
  // The whole run up to the last list.
  void ExecuteRestore();
  // A server path a list may carry: absolute, no empty, "." or ".." component, no NUL, LF or CR.
  static bool isListablePath(std::string_view path);
  // The paths in turn to lists one and two; a list is written when it holds the limit, the rest at the end.
  void writeRestoreSetToOperationFiles(const std::vector<std::string>& paths);
  // The failure a search's error text means for the whole restore; nullopt for one that only skips the folder.
  static std::optional<std::string> accountFailureOf(const std::string& error);
  // The account's files below "Lib6/" on the server through the storage utility, path to size (a relative
  // run's paths without the source folder). The password and the key reach it as files of the profile's
  // user; a "try later" answer is asked again after 120 s on the manager's clock, three runs in all. That
  // answer's third time, the maintenance text (which also marks the run) and a utility that cannot start
  // give an empty result and the text in error; other error text leaves the listing as it came.
  std::map<std::string, std::string> remoteRestoreEnumeratorAtPathZTS(std::optional<std::string>& error);
  std::vector<std::string> remoteListingArguments(const std::string& passwordFile, const std::string& keyFile) const;

 private:
  // Searches the folder and takes its files into paths, each relative to the folder's parent (so files of
  // the same name in different folders stay apart); false, with the error, when the search failed.
  bool searchFolder(const std::string& folder, std::vector<std::string>& paths, std::string& error);
  // Looks the group's files up in the drive's index and takes the stored copies found into paths.
  bool searchGroup(const LegacyFileGroup& group, std::vector<std::string>& paths, std::string& error);
  bool takePath(const std::string& path, std::vector<std::string>& paths);

  ZTSOperationManager& m_;
  std::vector<LegacyRestoreEntry> entries_;
  std::vector<LegacyFileGroup> groups_;
};

}  // namespace velmor::daemon
