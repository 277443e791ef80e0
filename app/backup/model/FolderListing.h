// One folder of the computer read for the checkbox tree, off the main thread: its entries with kind, size
// and date, after the hidden-file rule, the never-offered names of a volume's top and the plan's device
// rule, sorted by the column the tree shows. A plain function over a request value; the stop flag ends it
// between entries. Safe from any thread (the device test it is given must be too).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/backup/model/TreeViewNode.h"

namespace velmor::app {

struct FolderEntry {
  std::string name;
  bool isDir = false;
  std::int64_t size = 0;       // bytes; 0 for a folder
  std::string sizeText;        // "-" for a folder
  std::string modificationDate;  // "MM/dd/yyyy HH:mm:ss", local time; empty when unknown
  std::int64_t modified = 0;   // seconds since the epoch, for sorting
};

struct FolderListingRequest {
  std::string realPath;
  bool showHidden = false;
  // The folder is a volume's top: names whose "/name" is in the list are left out.
  bool volumeTop = false;
  std::vector<std::string> neverOffered;
  // A name kept whatever the rules say: the next folder on the way to the person's home.
  std::string alwaysOffered;
  // Entries whose real path answers true are left out (the plan's network and USB rule); may be empty.
  std::function<bool(const std::string&)> skipPath;
  TreeSortKey sortKey = TreeSortKey::kName;
  bool ascending = true;
  // The load rests this long after every pauseEvery entries (0: never).
  std::size_t pauseEvery = 5000;
  std::chrono::milliseconds pause{1000};
};

struct FolderListing {
  std::vector<FolderEntry> entries;
  // Names on disk before any rule (the single-entry rule counts them).
  std::size_t namesOnDisk = 0;
  bool readable = false;
  bool stopped = false;
};

FolderListing listFolder(const FolderListingRequest& request, const std::atomic<bool>& stop);

// Sorts entries as the tree's column does: by name without regard to case, then by the key.
void sortFolderEntries(std::vector<FolderEntry>& entries, TreeSortKey key, bool ascending);

}  // namespace velmor::app
