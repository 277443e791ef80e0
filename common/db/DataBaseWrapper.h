// Merges the finished progress databases (".dkt") of a device index folder into the index, deletes each
// one that merged, and then tells the application's restore view to reload through a notification
// between processes. One merge runs at a time in the whole process; a call that finds one running
// returns at once. Safe to call from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/db/LocalVDDatabaseWrapper.h"

namespace velmor {

class DataBaseWrapper {
 public:
  enum class FileOutcome { merged, openFailed, queryFailed, olderForm, mergeFailed };
  struct MergeResult {
    bool handedToMerge = false;  // at least one progress database of the current form was merged or tried
    bool busy = false;           // another merge was running; nothing was touched
    std::vector<std::pair<std::string, FileOutcome>> files;  // each ".dkt" file name and what became of it
    bool anyMerged() const;
  };
  // Posts the notification of the given name to the other programs.
  using Notifier = std::function<void(const std::string& name)>;

  // By default the notice goes out on the system bus.
  explicit DataBaseWrapper(Notifier notifier = {});
  DataBaseWrapper(const DataBaseWrapper&) = delete;
  DataBaseWrapper& operator=(const DataBaseWrapper&) = delete;

  // The waits of each merge (tests pass one that does not sleep).
  void setPause(LocalVDDatabaseWrapper::Pause pause) { pause_ = std::move(pause); }

  // folder: the index folder, ending with "/"; user: the account user name, also the index's name. The
  // notice "updateRestoreView" is posted only when something merged.
  MergeResult updateMasterDataBase(const std::string& folder, const std::string& user);

 private:
  FileOutcome mergeOne(const std::string& folder, const std::string& name, const std::string& user);

  Notifier notifier_;
  LocalVDDatabaseWrapper::Pause pause_;
  std::mutex mLock_;
};

}  // namespace velmor
