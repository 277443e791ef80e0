// Walks the items of a backup set (absolute paths of files and folders), reports every file it finds to its
// delegate and works out sizes. Two walks:
// - the catalog size walk (fastFolderSizeAtFSRef), behind getFolderSize and FolderSize: every file below a
//   folder with its size, links reported as files of their own and never followed, trash folders left out;
//   the files and sizes also go into fileListWithSize when the caller asks for that list;
// - the dedup walk (getFolderSizeForDedup, enumerateFolder): files only, links followed, confined to each
//   item, never into a folder already on its own path, skipping trash folders and, for "/", the volumes
//   root; the delegate may leave folders and files out.
// Every walk pauses as it goes (settings below, waited on the clock) and runs only while the run flag is
// set: shouldEnumerateFolder(true) before, false (from any thread, or from a callback) to end it early,
// which also cuts a pause short.
//
// Threads: a walk runs on the calling thread and every callback comes there; one walk at a time per
// enumerator. The run flag, the pause settings, the delegate and the trace sink may be set from any thread.
// fileListWithSize and permissionDeniedFolders are read once the walk has ended; stopEnumeration and
// clearData empty them at once when no walk goes, else the walking thread does as its walk ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/apphelpers/folderEnumeratorDelegateProtocol.h"
#include "platform/Clock.h"

namespace velmor {

class FolderEnumerator {
 public:
  using FileList = std::unordered_map<std::string, std::uint64_t>;

  // The catalog walk reads its folders in batches of this many entries; pauses count within a batch.
  static constexpr int kCatalogBatchSize = 1000;
  // The catalog walk pauses after the 1st, 101st, 201st ... counted entry of a batch.
  static constexpr int kCatalogEntriesBetweenPauses = 100;
  // The dedup walk pauses after every 50th counted entry of a folder.
  static constexpr int kDedupEntriesBetweenPauses = 50;

  // Where the two trace lines go (the volumes skipped by a walk of "/", and a stop); the daemon installs a
  // sink that writes them to its daemon and dedup traces. Without one they are dropped.
  enum class TraceChannel { daemon, dedup };
  using TraceSink = std::function<void(TraceChannel channel, std::string_view line)>;
  static void setTraceSink(TraceSink sink);

  // Pauses wait on this clock (the process's clock when none is given).
  explicit FolderEnumerator(std::shared_ptr<platform::Clock> clock = nullptr);
  FolderEnumerator(const FolderEnumerator&) = delete;
  FolderEnumerator& operator=(const FolderEnumerator&) = delete;

  // Not owned; a delegate that has gone is not called. A walk keeps the delegate it started with.
  void setDelegate(std::weak_ptr<folderEnumeratorDelegateProtocol> delegate);
  std::weak_ptr<folderEnumeratorDelegateProtocol> delegate() const;

  // The run flag: false after creation, so a walk started without setting it ends at once.
  void shouldEnumerateFolder(bool enumerate);

  // Size walk of a backup set: per item its size (a folder by the catalog walk), the files found, and
  // didEndCalculation at the end. Top-level links are passed over without a callback; missing items are
  // reported and sized 0.
  void getFolderSize(const std::vector<std::string>& paths);
  // The catalog size of each folder, reported as a bare size and to didCalculateSizeofFolderAtPath.
  void FolderSize(const std::vector<std::string>& paths);
  // The dedup walk of a backup set: files only, sizes only of top-level files.
  void getFolderSizeForDedup(const std::vector<std::string>& paths);
  // One folder of the dedup walk with everything below it.
  void enumerateFolder(const std::string& folder);
  // The catalog size walk of one folder (a final link is followed): bytes of every file below it; 0 for a
  // folder that cannot be opened or when the run flag is clear.
  std::uint64_t fastFolderSizeAtFSRef(const std::string& folder);

  // True when a symbolic link stands at the path (Linux has no other alias files); false when it cannot
  // be examined.
  static bool isAlias(std::string_view path);

  // Files the size walks found, with their sizes; kept across walks until stopEnumeration or clearData.
  const FileList& fileListWithSize() const { return mFileList_; }
  // Whether the size walks keep that list (they do not unless told to before the walk: the list is a map
  // of every file, which a caller that reads only the sizes or keeps what it needs itself should not pay).
  void setKeepsFileList(bool keeps) { keepsFileList_ = keeps; }
  // Folders the dedup walk could not list because access was denied.
  std::vector<std::string> permissionDeniedFolders() const;
  void setPermissionDeniedFolders(std::vector<std::string> folders);

  // Clears the run flag, empties both lists and writes "Enumeration Stopped in FolderEnumerator" to the
  // daemon trace.
  void stopEnumeration();
  // Empties both lists.
  void clearData();

  // Marks a walk made for a delete on a Wi-Fi storage device; the daemon never acts on it.
  bool mIsWifiDeviceDelete() const { return wifiDeviceDelete_.load(); }
  void setMIsWifiDeviceDelete(bool value) { wifiDeviceDelete_.store(value); }

  // Pauses in seconds; 0 or less pauses not at all. The dedup walk waits sleepForFolderEnum before it
  // enters a subfolder (0.02 s after creation) and sleepForFileEnum after every 50th counted entry of a
  // folder (0.02 s); the catalog walk waits sleepForCatalogEnum after the 1st, 101st ... counted entry of a
  // batch (0.01 s).
  double sleepForFolderEnum() const { return sleepForFolderEnum_.load(); }
  void setSleepForFolderEnum(double seconds) { sleepForFolderEnum_.store(seconds); }
  double sleepForFileEnum() const { return sleepForFileEnum_.load(); }
  void setSleepForFileEnum(double seconds) { sleepForFileEnum_.store(seconds); }
  double sleepForCatalogEnum() const { return sleepForCatalogEnum_.load(); }
  void setSleepForCatalogEnum(double seconds) { sleepForCatalogEnum_.store(seconds); }

 private:
  using Delegate = folderEnumeratorDelegateProtocol;
  using FolderId = std::pair<dev_t, ino_t>;
  class WalkScope;
  struct PauseState;

  // The delegate for one walk: the one set, or a silent one when none is.
  std::shared_ptr<Delegate> walkDelegate() const;
  bool running() const { return enumerateFolder_.load(std::memory_order_relaxed); }
  // Waits on the clock; returns early once the run flag is cleared.
  void pause(double seconds);
  void emptyListsLocked();

  // The catalog walk of the open folder `fd` (owned) whose path is in `path`; `path` is restored on
  // return.
  std::uint64_t catalogWalk(int fd, std::string& path, Delegate& delegate);
  // The catalog walk of a top-level folder, opened following a final link or not.
  std::uint64_t catalogWalkOfItem(const std::string& folder, bool followLink, Delegate& delegate);
  // One folder of the dedup walk; the folder's own id is already on the walk path.
  void dedupWalk(const std::string& folder, Delegate& delegate);
  // The dedup walk of the open folder `fd` (owned) whose standard path is in `path`; `path` is restored on
  // return. Entries are examined relative to the folder, never by their whole path again.
  void dedupWalkAt(int fd, std::string& path, Delegate& delegate);

  const std::shared_ptr<platform::Clock> clock_;
  std::atomic<bool> enumerateFolder_{false};
  std::atomic<bool> wifiDeviceDelete_{false};
  std::atomic<double> sleepForFolderEnum_{0.02};
  std::atomic<double> sleepForFileEnum_{0.02};
  std::atomic<double> sleepForCatalogEnum_{0.01};
  const std::shared_ptr<PauseState> pauseState_;

  mutable std::mutex mutex_;  // guards the fields below it
  std::weak_ptr<Delegate> delegate_;
  std::vector<std::string> permissionDeniedFolders_;
  int walkDepth_ = 0;  // walk entry points under way on the walking thread
  bool clearWhenWalkEnds_ = false;

  // Written by the walking thread only.
  FileList mFileList_;
  bool keepsFileList_ = false;
  std::string parentFolderPAth_;
  bool isRootVolume_ = false;
  std::string volumesRoot_;
  std::vector<FolderId> dedupPath_;  // the folders the dedup walk is inside, outermost first
  std::uint64_t pauseTicket_ = 0;
};

}  // namespace velmor
