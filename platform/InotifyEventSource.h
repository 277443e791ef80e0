// Recursive inotify watches: one per folder, new folders added as they appear, the two halves of a rename
// paired by their cookie. inotify gives no process id, so own-process changes cannot be told apart here.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FileEventSource.h"

namespace platform {

class InotifyEventSource : public FileEventSource {
 public:
  InotifyEventSource();
  ~InotifyEventSource() override;

  bool valid() const { return fd_ >= 0 && wakeFd_ >= 0; }
  bool watch(const std::vector<std::string>& folders) override;
  bool read(std::vector<FileEvent>& out) override;
  void stop() override;
  std::string backendName() const override { return "inotify"; }

  // For a combined source: the descriptor to poll, and the events already readable (never blocks).
  int pollFd() const { return fd_; }
  void drain(std::vector<FileEvent>& out);

 private:
  // Under mutex_. Adds watches for folder and every folder below it; with report, also emits a creation
  // for each entry found below it (files made before the watch was in place).
  void addTree(const std::string& folder, bool report, std::vector<FileEvent>& out);
  void renameFolder(const std::string& from, const std::string& to);
  void forgetFolder(const std::string& folder);

  int fd_ = -1;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::unordered_map<int, std::string> folders_;  // watch descriptor → folder path
  bool lostPending_ = false;                       // a folder could not be watched
};

}  // namespace platform
