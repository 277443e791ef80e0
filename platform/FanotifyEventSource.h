// Whole-file-system fanotify marks reporting folder handles and entry names. Paths come from the folder
// handle (open_by_handle_at) plus the name, with a bounded cache of handle → folder path that is dropped
// whenever a folder is renamed or deleted. Needs the administrator capability; refused in many containers
// and on file systems without ids (FUSE, NFS).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FileEventSource.h"

namespace platform {

class FanotifyEventSource : public FileEventSource {
 public:
  // nullptr when the kernel refuses fanotify to this process.
  static std::unique_ptr<FanotifyEventSource> open();
  ~FanotifyEventSource() override;

  // Marks the file system that holds folder; false when the kernel refuses that file system.
  bool markFolder(const std::string& folder);

  bool watch(const std::vector<std::string>& folders) override;
  bool read(std::vector<FileEvent>& out) override;
  void stop() override;
  std::string backendName() const override { return "fanotify"; }

  int pollFd() const { return fd_; }
  // The events already readable; never blocks.
  void drain(std::vector<FileEvent>& out);

 private:
  FanotifyEventSource(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  std::optional<std::string> folderOf(const void* fsid, const void* handle);

  int fd_ = -1;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::unordered_map<std::string, int> mountFds_;      // file-system id → a folder open on it
  std::unordered_map<std::string, std::string> cache_;  // file-system id + handle → folder path
  std::vector<dev_t> marked_;
};

}  // namespace platform
