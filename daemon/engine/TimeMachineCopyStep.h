// The step after a backup that looks for the other system's backup folders ("Backups.backupdb") among the
// backup set and gives each found one a numbered folder (1, 12, 123, ...) in the account's copy folder,
// where its attributes would be stored and sent. On Linux no such folder is found in practice; the walk
// is kept so a set that names one is handled the same way. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class TimeMachineCopyStep {
 public:
  static constexpr std::string_view kBackupFolderName = "Backups.backupdb";

  // The backup folder an item stands for: a volume's own when the item is a volume folder that holds one,
  // else the item cut back to its "Backups.backupdb" component; nullopt for any other item (also when the
  // name only occurs inside a longer component: the walk stops at "/").
  static std::optional<std::string> backupFolderForItem(std::string_view item, std::string_view volumesRoot);

  // Makes the numbered folders in copyFolder (which ends in "/") for the items that stand for a backup
  // folder, in order, and answers those folders with their items. A folder that cannot be made is traced
  // and the step goes on.
  struct Entry {
    std::string item;
    std::string folder;
  };
  static std::vector<Entry> prepareFolders(const std::vector<std::string>& operationSet,
                                           const std::string& copyFolder, std::string_view volumesRoot,
                                           const std::function<void(const std::string&)>& trace);
};

}  // namespace velmor::daemon
