// Changes to files under a set of folders, from the kernel. The kernel source uses fanotify (whole file
// systems, the changing process's id, a rename as one event with both names) where this process may mark
// the folder's file system, and recursive inotify watches elsewhere (containers, FUSE, network file
// systems); inotify knows no process id. Tests substitute a synthetic source.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct FileEvent {
  // 0 file created, 1 deleted, 2 attributes changed, 3 renamed, 4 written and closed, 7 folder created.
  uint32_t type = 0;
  pid_t pid = 0;      // the changing process; 0 when the source cannot tell
  std::string path1;  // the changed path; for a rename the old one, empty when only the new one is known
  std::string path2;  // for a rename the new one, empty when only the old one is known
  // Changes were dropped (kernel queue overflow, a folder that could not be watched): paths unknown.
  bool lost = false;
};

class FileEventSource {
 public:
  virtual ~FileEventSource() = default;
  // Watches each folder and what lies below it, adding to earlier calls. False when none could be watched
  // (a folder that cannot be watched is reported as a lost event by the next read). Thread-safe.
  virtual bool watch(const std::vector<std::string>& folders) = 0;
  // Blocks until events arrive, appending them in kernel order, or until stop(); false once stopped or when
  // the source cannot read any more.
  virtual bool read(std::vector<FileEvent>& out) = 0;
  // Ends a blocked read and every later one. Thread-safe.
  virtual void stop() = 0;
  // "fanotify", "inotify" or "fanotify+inotify", for logs.
  virtual std::string backendName() const = 0;

  // The kernel source: fanotify per folder where allowed, inotify for the rest.
  static std::unique_ptr<FileEventSource> create();
  // The inotify source alone (also where fanotify would be allowed).
  static std::unique_ptr<FileEventSource> createInotify();
  // The fanotify source alone; nullptr when the kernel refuses it to this process.
  static std::unique_ptr<FileEventSource> createFanotify();
};

}  // namespace platform
