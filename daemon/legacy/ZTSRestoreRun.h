// The run of an older storage-service restore of files on the manager's run thread: the chosen server paths
// (names with ".", "..", NUL, LF or CR components dropped and reported) go in turn to the two engines'
// lists, each list opening with the no-parent marker line and written once it holds 950 paths, the last
// ones at the end. Folder entries are searched one after another, on the storage service (its trash for a
// dedup search restore) or, for a local restore, in the drive's index, whose names of stored copies go whole
// to the lists; a restore whose every folder search failed and that took nothing fails, naming the folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyRestoreEntry.h"

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSRestoreRun {
 public:
  static constexpr std::string_view kNoList =
      "Unable to get the filelist due to following reasons:\n1. Empty folder(s) selected for restore.\n2. "
      "Intermittent internet connection.";
  static constexpr std::string_view kNoFiles =
      "[Failed to continue the Restore operation. Reason: There are no files to restore]";
  static constexpr std::string_view kUnableToConnect =
      "Unable to continue the restore operation. Reason : Unable to connect to server.";

  explicit ZTSRestoreRun(ZTSOperationManager& manager) : m_(manager) {}

  void setEntries(std::vector<LegacyRestoreEntry> entries) { entries_ = std::move(entries); }
  // The whole run up to the last list.
  void ExecuteRestore();
  // A server path a list may carry: absolute, no empty, "." or ".." component, no NUL, LF or CR.
  static bool isListablePath(std::string_view path);
  // The paths in turn to lists one and two; a list is written when it holds the limit, the rest at the end.
  void writeRestoreSetToOperationFiles(const std::vector<std::string>& paths);
  // The failure a search's error text means for the whole restore; nullopt for one that only skips the folder.
  static std::optional<std::string> accountFailureOf(const std::string& error);
  // The name a search hit is restored under in a restore of an earlier version of a folder: a hit whose
  // version lies 1 to 29 steps above the chosen one takes the stored version's suffix ("_DKVER002" two
  // steps above); any other keeps its plain name.
  static std::string versionedName(const std::string& name, std::int64_t chosen, std::int64_t hit);

 private:
  // Searches the folder and takes its files into paths, each relative to the folder's parent (so files of
  // the same name in different folders stay apart); false, with the error, when the search failed.
  bool searchFolder(const std::string& folder, std::vector<std::string>& paths, std::string& error);
  bool takePath(const std::string& path, std::vector<std::string>& paths);

  ZTSOperationManager& m_;
  std::vector<LegacyRestoreEntry> entries_;
};

}  // namespace velmor::daemon
