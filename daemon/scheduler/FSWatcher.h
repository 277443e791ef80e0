// Reads file events through its FSMonitor and drops every one of no interest: the system's own processes,
// unwanted types, paths outside the watch list of its DataFilter. Each remaining change goes to the
// delegate as one FSData, in kernel order, on the delivery queue when one is set (else on the reading
// thread). Lost events reach the delegate as eventsLost(), so the owner can rescan instead of missing
// changes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/scheduler/DataFilter.h"
#include "daemon/scheduler/FSData.h"

namespace platform {
class DispatchQueue;
class FileEventSource;
}  // namespace platform

namespace velmor::daemon {

class FSWatcherDelegate {
 public:
  virtual ~FSWatcherDelegate() = default;
  virtual void eventOccured(const FSData& /*data*/) {}
  // Some changes were not seen: the kernel dropped events, or a folder could not be watched.
  virtual void eventsLost() {}
};

// What the reader hands over for each event; the texts point into the reader's buffers and are valid only
// during the call. An empty path is absent.
struct FSRawEvent {
  static constexpr uint32_t kEventsDropped = 999;
  uint32_t typeWord = 0;  // the event type in the low 12 bits, flags above
  std::string_view path1;
  std::string_view path2;
  std::string_view processName;
};

class FSWatcher {
 public:
  using SourceFactory = std::function<std::unique_ptr<platform::FileEventSource>()>;
  static constexpr int kRunning = 0;
  static constexpr int kStopped = 1;

  // Without a factory the kernel source is used.
  explicit FSWatcher(SourceFactory factory = {});
  ~FSWatcher();

  // Runs the reader on the calling thread until stopMonitoring(); true when it returns. An owner that may
  // stop the watcher while this call begins passes stillWanted: once the reader's source is in place it is
  // asked, and a "no" ends the run, so a stop that came before this call's start is not lost.
  bool startMonitoring(const std::function<bool()>& stillWanted = {});
  void stopMonitoring();
  bool isRunning() const { return state_.load() != kStopped; }
  int getState() const { return state_.load(); }

  // The watch list; an empty one removes it. A running reader also starts watching the new folders.
  void addPaths(const std::vector<std::string>& paths);
  void SetIncludeFileTypes(const std::vector<std::string>& types);
  void SetExcludeFiles(const std::vector<std::string>& types);
  void SetExcludeAbsPathList(const std::vector<std::string>& folders);
  void SetExcludeFileNamePattern(const std::vector<std::string>& patterns);
  void SetExcludeFolderPattern(const std::vector<std::string>& patterns);
  // Command names whose changes are dropped besides the system's own programs (the storage utility's
  // children carry its executable's name); compared on their first 15 characters, as the kernel keeps them.
  void setIgnoredProcessNames(std::vector<std::string> names);

  void setDelegate(std::weak_ptr<FSWatcherDelegate> delegate, std::shared_ptr<platform::DispatchQueue> queue = {});
  bool shouldExcludeHiddenFiles() const { return shouldExcludeHiddenFiles_.load(); }
  void setShouldExcludeHiddenFiles(bool value) { shouldExcludeHiddenFiles_.store(value); }

  // The filter, called by the reader for every parsed event.
  void handleFSData(const FSRawEvent& event);
  static bool isDirectory(const std::string& path);

 private:
  bool isOwnProcess(std::string_view name) const;
  bool watched(const std::string& path);
  void deliver(FSData data);
  void deliverLost();

  SourceFactory factory_;
  std::atomic<int> state_{kStopped};
  std::atomic<bool> shouldExcludeHiddenFiles_{false};

  std::mutex filterMutex_;  // the filter and the scratch path: the reader tests, the owner sets lists
  DataFilter filter_;
  FileRef scratch_;
  std::vector<std::string> watchList_;
  std::vector<std::string> ignoredNames_;

  std::mutex sourceMutex_;
  platform::FileEventSource* source_ = nullptr;  // the running reader's source, owned by startMonitoring

  std::mutex delegateMutex_;
  std::weak_ptr<FSWatcherDelegate> delegate_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace velmor::daemon
