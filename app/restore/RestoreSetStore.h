// The stored restore set of the Restore tab: per source mode a set file (full path -> the item is a file)
// and a list file (one entry per selected item: "FileName", "FileType", "fileSize", and for snapshot files
// "fileVersion"), which the daemon reads when the restore starts. Both are written whole and atomically,
// 0600, on every store; an empty selection removes both. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/restore/RemoteTree.h"
#include "app/restore/RestoreTabState.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class VDSupportFileManager;

struct RestoreSetFiles {
  std::string setFile;
  std::string listFile;
};

class RestoreSetStore {
 public:
  enum class Stored { Written, Emptied, Failed };

  // The two files of a mode, through the application's file-id table.
  static RestoreSetFiles filesForMode(RestoreSourceMode mode, const VDSupportFileManager& files);

  // Stores the given selected paths. Items the tree knows take their type and size from their nodes;
  // others keep what the previous list file said of them. With no path the files are removed.
  static Stored saveDataToDisk(const RestoreSetFiles& files, const std::vector<std::string>& paths,
                               const RemoteTree& tree, const RestoreTabState& state);
  // Writes a list and its set as they are (both whole, atomically, 0600).
  static Stored writeSet(const RestoreSetFiles& files, platform::PlistArray list, platform::PlistDict set);
  // Removes both files; Failed when one stays.
  static Stored saveEmptyDataToDisk(const RestoreSetFiles& files);
  // The entries of a list file; empty when it is missing or damaged.
  static platform::PlistArray readList(const std::string& listFile);
  // The "FileName" values of a list file, in order.
  static std::vector<std::string> restoreFiles(const std::string& listFile);
  // The entries of a list file as (name, whether a folder), in order; entries without a name are left out.
  static std::vector<std::pair<std::string, bool>> namesAndFolders(const std::string& listFile);

  // What the "Schedule restore" button does.
  enum class ScheduleStep { NothingSelected, OpenEditor, AskFirst };
  static constexpr const char* kNothingSelectedMessage = "There are no files / folders selected for restore.";
  static constexpr const char* kScheduleQuestion = "Would you like to schedule the restore for future date and time?";
  static ScheduleStep restoreSchedule(bool restoreFilesEmpty, bool hasRestoreSchedule) {
    if (restoreFilesEmpty) return ScheduleStep::NothingSelected;
    return hasRestoreSchedule ? ScheduleStep::OpenEditor : ScheduleStep::AskFirst;
  }
};

}  // namespace velmor::app
