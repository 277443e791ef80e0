// The daemon's automatic sync of one account: gathers what the run needs from the machine (the console
// user's profile, the account's record-database details and folder, its password from the secret store,
// the multiple-computer state) and runs it, with presence from the live mount table and the real clock.
// Called on the record-database update's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http/HttpRequest.h"
#include "daemon/console/AutosyncRun.h"
#include "daemon/console/StorageUtilityDeletion.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

class DaemonAutosync {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;

  // trimTraces trims the daemon's oversized trace files; may be empty.
  explicit DaemonAutosync(Send send, std::function<void()> trimTraces = {});

  // Nothing happens for an invalid account name or without a console user's profile.
  void perform(const std::string& account) const;

  // "MultipleMacFolderName" of the account in the multiple-computer state (key "MultiplePCStateFilePath")
  // while its "EnableMultipleMacBackupKey" is "1"; empty otherwise.
  static std::string stateMachineFolder(const std::string& account);
  // What a storage-utility deletion of the account needs: its type, the server and encoded password of
  // the console user's last-login details, the key form, the storage port, the device id and the folder.
  // The console user's last-login details, read as that user.
  static std::optional<platform::PlistDict> lastLoginDetails(const platform::ProfileFiles::Profile& profile);
  // One deletion run of the storage utility for the account, through the machine's proxy settings; a
  // failure without a run when the account has no folder for the delete list.
  static StorageUtilityDeletion::Outcome deleteOnServer(const StorageUtilityDeletion::Account& storage,
                                                        const std::vector<std::string>& paths,
                                                        std::function<void(const std::string&)> trace);
  static StorageUtilityDeletion::Account storageAccount(const std::string& account, const std::string& consoleUser,
                                                        const platform::ProfileFiles::Profile& profile);

 private:
  Send send_;
  std::function<void()> trimTraces_;
};

}  // namespace velmor::daemon
