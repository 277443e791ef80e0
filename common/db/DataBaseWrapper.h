// Merges the finished progress databases (".dkt") of a device index folder into the index, deletes each
// one that merged, and then tells the application's restore view to reload through a notification
// between processes. One merge runs at a time in the whole process; a call that finds one running
// returns at once. Also a front for writing one progress database of a device index (the record
// operations, under the same lock). Safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  ~DataBaseWrapper();
  // A notifier that tells nobody: the application's form, whose own views reload themselves.
  static Notifier silentNotifier() {
    return [](const std::string&) {};
  }
  DataBaseWrapper(const DataBaseWrapper&) = delete;
  DataBaseWrapper& operator=(const DataBaseWrapper&) = delete;

  // The waits of each merge (tests pass one that does not sleep).
  void setPause(LocalVDDatabaseWrapper::Pause pause) { pause_ = std::move(pause); }

  // folder: the index folder, ending with "/"; user: the account user name, also the index's name. The
  // notice "updateRestoreView" is posted only when something merged.
  MergeResult updateMasterDataBase(const std::string& folder, const std::string& user);

  // --- Writing one progress database of the index folder ---
  // A new progress database in the folder; false when it cannot be made.
  bool initializewithDatabase(const std::string& folder, const std::string& user);
  // Finishes it (".dkt") and drops it.
  void unInitializeDatabase();
  void beginTransaction();
  void commitTransaction();
  // A device row: the 12 values of the index row (path, date, size, method, password, folder flag,
  // backup-set date, sync date, version, folder id, machine folder, stored name); any other count, or no
  // open progress database: false without writing.
  bool insert(const LocalVDDatabaseWrapper::Values& values);
  // The same 12 with the operation ("UPDATE", "RENAME") after the folder flag: 13 values.
  bool update(const LocalVDDatabaseWrapper::Values& values);
  bool rename(const LocalVDDatabaseWrapper::Values& values);
  bool deleteRecord(std::string_view path);

  // "/" to "\", "'" doubled, one "\" in front; "" for no path.
  static std::string ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool forBackup);
  // "\" to "/", the first two characters dropped; "" for no path or two characters or fewer.
  static std::string ldbMacPathForString(const std::optional<std::string_view>& stored);

 private:
  FileOutcome mergeOne(const std::string& folder, const std::string& name, const std::string& user);

  Notifier notifier_;
  LocalVDDatabaseWrapper::Pause pause_;
  std::mutex mLock_;
  std::unique_ptr<LocalVDDatabaseWrapper> records_;
};

}  // namespace velmor
