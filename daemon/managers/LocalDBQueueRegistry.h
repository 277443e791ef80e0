// The daemon's one shared handle per device index file: every restore search, listing and updater of a
// device reads its index through the same LocalDBQueueWrapper, so their reads and writes take turns. A
// handle is opened only in a held index folder (DriveIndexFolder), keeps that folder open while it lives,
// and is kept by the folder's identity and the file's name, never by a path a user could change. A handle
// whose file has gone from its folder (the drive was replaced, the index removed) is dropped and made
// again. Batch threads ask at once, so lookup and creation happen under one lock. Safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "common/db/LocalDBQueueWrapper.h"
#include "daemon/engine/DriveIndexFolder.h"

namespace velmor::daemon {

class LocalDBQueueRegistry {
 public:
  // Handles no one but the registry holds are let go once this many are kept.
  static constexpr std::size_t kKeptHandles = 32;

  // The process's registry.
  static LocalDBQueueRegistry& shared();

  // The handle of the index `name` in the folder: the one kept for that folder and name while the file is
  // there, else a new one, opened through the folder's descriptor. A missing index is made in the folder
  // only for Missing::create. nullptr when none opens.
  std::shared_ptr<LocalDBQueueWrapper> getLocalFMDBQueueWrapperObject(std::shared_ptr<const DriveIndexFolder> folder,
                                                                      const std::string& name, bool isDedupUser,
                                                                      LocalDBQueueWrapper::Missing missing);
  // A re-index rebuilt the index in that folder: a handle kept for it is replaced by a new one on the
  // rebuilt file (later users read that file; the old handle closes once its last user lets go). Nothing is
  // opened, and nullptr answered, when no handle is kept for it: its next user opens the rebuilt file.
  std::shared_ptr<LocalDBQueueWrapper> deleteOldAndRecreateLocalFMDBQueueWrapperObject(
      std::shared_ptr<const DriveIndexFolder> folder, const std::string& name, bool isDedupUser);

 private:
  using Key = std::tuple<dev_t, ino_t, std::string>;
  static Key keyOf(const DriveIndexFolder& folder, const std::string& name);
  static std::shared_ptr<LocalDBQueueWrapper> open(std::shared_ptr<const DriveIndexFolder> folder,
                                                   const std::string& name, bool isDedupUser,
                                                   LocalDBQueueWrapper::Missing missing);
  // Lets go of handles no one else holds when the registry is full; under mutex_.
  void makeRoom();

  std::mutex mutex_;
  std::map<Key, std::shared_ptr<LocalDBQueueWrapper>> wrappers_;
};

}  // namespace velmor::daemon
