// The daemon's one shared handle per device index file: every restore search, listing and updater of a
// device reads its index through the same LocalDBQueueWrapper, so their reads and writes take turns. A
// handle whose file has gone (the drive was replaced, the index removed) is dropped and made again.
// Batch threads ask at once, so lookup and creation happen under one lock. Safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/db/LocalDBQueueWrapper.h"

namespace velmor::daemon {

class LocalDBQueueRegistry {
 public:
  // The process's registry.
  static LocalDBQueueRegistry& shared();

  // The handle of the index at the path, made on first use and again when the file no longer exists.
  std::shared_ptr<LocalDBQueueWrapper> getLocalFMDBQueueWrapperObject(const std::string& path,
                                                                      bool isDedupUser);
  // A new handle of the index at the path in place of the one kept (a re-index rebuilt the file): later
  // users read the new file; the old handle closes once its last user lets go.
  std::shared_ptr<LocalDBQueueWrapper> deleteOldAndRecreateLocalFMDBQueueWrapperObject(const std::string& path,
                                                                                       bool isDedupUser);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LocalDBQueueWrapper>> wrappers_;
};

}  // namespace velmor::daemon
