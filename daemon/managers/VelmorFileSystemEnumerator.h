// Walks the entries of a backup set depth first and hands every file it finds to its delegate, which
// decides what is entered and reported. It lists and examines with the profile user's file rights, so a
// folder that user may not read is recorded as refused rather than walked by root. The walk itself skips
// trash folders, the volumes root under a whole-disk entry, the kernel's own file systems and any folder
// already on the way down (so links cannot make it loop), and pauses briefly so a backup does not saturate
// the disk. It runs on the thread that calls enumerateSet(); stopEnumeration() may come from any thread.
// The children of a large folder are examined by a few helper threads of the walk, each with the same
// user's rights, while the walk goes through those already examined; every notice still comes on the
// walking thread, in the listing's order.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daemon/managers/fileSystemEnumeratorProtocol.h"
#include "platform/Clock.h"
#include "platform/FileIdentity.h"

namespace velmor::daemon {

class VelmorFileSystemEnumerator {
 public:
  // Settings (seconds) of the pauses before each sub-folder and after every 50th child of a folder.
  static constexpr std::string_view kFolderPauseSetting = "BackupSetWalkFolderPause";
  static constexpr std::string_view kFilePauseSetting = "BackupSetWalkFilePause";
  static constexpr double kDefaultFolderPause = 0.01;
  static constexpr double kDefaultFilePause = 0.02;
  static constexpr std::uint64_t kChildrenBetweenPauses = 50;
  // Children examined by one helper at a time, and the most helpers a walk starts (at its first folder of
  // two runs or more).
  static constexpr std::size_t kExamineRun = 64;
  static constexpr std::size_t kExaminerThreads = 6;
  // Sub-folders of the folder being walked that helpers list ahead of the walk, and the most listings made
  // ahead and listings holding a descriptor in one walk (so a deep tree cannot use up descriptors).
  static constexpr std::size_t kFoldersAhead = 4;
  static constexpr std::size_t kMaxListingsAhead = 16;
  static constexpr std::size_t kMaxOpenListings = 32;

  using TraceWriter = std::function<void(std::string_view line)>;

  // actAs: the user whose rights the walk lists and examines with; nullopt: the process's own (only for a
  // set that is the process's own). The clock times the pauses.
  explicit VelmorFileSystemEnumerator(std::optional<platform::FileIdentity::User> actAs,
                                      std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~VelmorFileSystemEnumerator();
  VelmorFileSystemEnumerator(const VelmorFileSystemEnumerator&) = delete;
  VelmorFileSystemEnumerator& operator=(const VelmorFileSystemEnumerator&) = delete;

  // Not owned; it must outlive every walk.
  void setDelegate(fileSystemEnumeratorProtocol* delegate) { delegate_ = delegate; }
  fileSystemEnumeratorProtocol* delegate() const { return delegate_; }
  // Where the trace lines go; the interactive trace when not set. Called on the walking thread and on the
  // thread that calls stopEnumeration(), so it must be safe from any thread.
  void setTraceWriter(TraceWriter writer) { trace_ = std::move(writer); }

  bool shouldStopEnumeration() const { return shouldStop_.load(); }
  // Stops the walk at the next item (and cuts a pause short) without a trace line.
  void setShouldStopEnumeration(bool stop);
  // Folders whose listing the profile user was refused, in the order met. Read on the walking thread.
  const std::vector<std::string>& permissionDeniedFolders() const { return permissionDeniedFolders_; }
  void setPermissionDeniedFolders(std::vector<std::string> folders) {
    permissionDeniedFolders_ = std::move(folders);
  }

  double sleepForFolderEnum() const { return sleepForFolderEnum_; }
  void setSleepForFolderEnum(double seconds) { sleepForFolderEnum_ = seconds; }
  double sleepForFileEnum() const { return sleepForFileEnum_; }
  void setSleepForFileEnum(double seconds) { sleepForFileEnum_ = seconds; }
  // The backup-set entry being walked, the child being looked at, and whether the entry is the whole disk.
  const std::string& parentFolderPath() const { return parentFolderPath_; }
  const std::string& fullPath() const { return fullPath_; }
  bool isRootVolume() const { return isRootVolume_; }

  // Trace, no refused folders, stop cleared, pauses from the settings. enumerateSet() calls it first.
  void initializeEnumeration();
  // Walks the entries in order and returns when done; didEndEnumeration comes once at the end.
  // Requires: a delegate.
  void enumerateSet(const std::vector<std::string>& entries);
  // Walks one folder and everything below it; always answers 0 (a folder's size).
  std::uint64_t enumerateFolder(const std::string& folder);
  // An alias is a symbolic link here.
  static bool isAlias(std::optional<std::string_view> path);
  // Stops the walk at the next item, with a trace line. Safe from any thread; the walker's owner keeps it
  // until the call returns.
  void stopEnumeration();
  // Trace and didEndEnumeration.
  void completeEnumeration();
  void clearData() { permissionDeniedFolders_.clear(); }

 private:
  struct Child;
  struct Listing;
  struct Frame;
  struct PauseState;
  class Examiners;
  enum class EntryKind { missing, refused, file, folder };

  void trace(std::string_view line);
  void pause(double seconds);
  // Lists a folder with the user's rights; false when the listing was refused. A small folder's children
  // are examined at once; a large one's are left to examiners, started here when none run yet.
  bool listFolder(const std::string& folder, Frame& frame, std::unique_ptr<Examiners>& examiners) const;
  // Makes the frame walk a listing (made ahead by a helper or just now); false when it was refused.
  bool useListing(Frame& frame, std::shared_ptr<Listing> listing, bool madeAhead,
                  std::unique_ptr<Examiners>& examiners) const;
  // Has the next sub-folders of the frame listed ahead.
  void listAhead(Frame& frame, std::unique_ptr<Examiners>& examiners);
  // Lists listing.path with the calling thread's rights; a small folder's children are examined too.
  static void readListing(Listing& listing);
  // Examines every child of an open listing and closes it.
  static void examineAll(Listing& listing);
  // Fills in what the walk needs of one child (or of one run of a listing's children) through its folder's
  // descriptor, with the calling thread's rights.
  static void examineChild(int folder, Child& child);
  static void examineRun(Listing& listing, std::size_t run);
  EntryKind examineEntry(const std::string& entry, struct stat& info) const;
  bool isAliasAsUser(const std::string& entry) const;
  void refuse(const std::string& folder);
  void readKernelMounts();
  bool skipsFolder(const std::string& path, dev_t device, ino_t inode) const;
  bool skipsFile(const std::string& path) const;
  bool isInVolumesRoot(std::string_view path) const;
  void childCounted(Frame& frame);

  const std::optional<platform::FileIdentity::User> actAs_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::shared_ptr<PauseState> pauseState_;
  fileSystemEnumeratorProtocol* delegate_ = nullptr;
  TraceWriter trace_;
  std::atomic<bool> shouldStop_{false};
  std::string parentFolderPath_;
  std::string fullPath_;
  bool isRootVolume_ = false;
  double sleepForFolderEnum_ = kDefaultFolderPause;
  double sleepForFileEnum_ = kDefaultFilePause;
  std::vector<std::string> permissionDeniedFolders_;

  // Facts of the walk under way.
  std::string volumesRoot_;
  std::unordered_set<std::string> kernelMountPoints_;
  std::unordered_set<dev_t> kernelDevices_;
  std::set<std::pair<dev_t, ino_t>> onPath_;
  // Listings holding a descriptor (any thread) and listings made ahead not yet reached (walking thread).
  mutable std::atomic<std::size_t> openListings_{0};
  std::size_t listingsAhead_ = 0;
};

}  // namespace velmor::daemon
