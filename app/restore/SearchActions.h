// What the search view's Restore button and context-menu restore send: the restore list of the checked rows
// (or of the clicked row) with its set of full paths, the files they are stored in for the daemon, and the
// checks before a restore of search results starts, in their order. Stateless; main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/backup/model/FileSystemNode.h"
#include "app/restore/RestoreRequestBuilder.h"
#include "app/restore/RestoreSetStore.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class VDSupportFileManager;

class SearchActions {
 public:
  // The restore kinds of the search view: the context menu's row and the button's checked rows.
  static constexpr int kDownloadMenu = 6;
  static constexpr int kDownloadButton = 7;

  static constexpr const char* kVolumeEjected = RestoreRequestBuilder::kVolumeEjected;
  static constexpr const char* kAlreadyRunning = RestoreRequestBuilder::kAlreadyRunning;
  static constexpr const char* kAlreadyRunningTitle = RestoreRequestBuilder::kAlreadyRunningTitle;
  static constexpr const char* kStoreFailed = RestoreRequestBuilder::kStoreFailed;
  static constexpr const char* kNothingSelected = "Please select a file that you wish to restore.";

  struct RestoreSet {
    platform::PlistArray list;  // {"FileName", "FileType", "fileSize"} per row
    platform::PlistDict sizes;  // full path -> the row is a file
  };

  // The list and set files of an online search (file ids 2 and 0) or a device search (110 and 109).
  static RestoreSetFiles filesFor(bool localSearch, const VDSupportFileManager& files);
  // The checked rows in table order. A device search lists files alone, each without its leading "/".
  static RestoreSet ofCheckedRows(const std::vector<FileSystemNode>& rows, bool localSearch);
  // One row, whatever its kind; a device search's path without its leading "/".
  static RestoreSet ofRow(const FileSystemNode& row, bool localSearch);

  // The text of the first check that refuses a restore, in the order the button asks them; empty when the
  // restore may go. title is set for the running-restore refusal.
  static std::string refusal(bool localSearch, bool volumePresent, bool restoreRunning, std::string* title);
};

}  // namespace velmor::app
