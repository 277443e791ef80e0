// The daemon's automatic sync of one account: gathers what the run needs from the machine (the console
// user's profile, the account's record-database details and folder, its password from the secret store,
// the multiple-computer state) and runs it, with presence from the live mount table and the real clock.
// Called on the record-database update's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http/HttpRequest.h"
#include "daemon/console/AutosyncRun.h"
#include "daemon/console/StorageUtilityDeletion.h"
#include "platform/ProfileFiles.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class DaemonAutosync {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;
  // The file database of an account for a profile; nullptr when there is none.
  using Database =
      std::function<std::shared_ptr<velmor::DataBaseController>(const std::string& account, const std::string& profile)>;

  // The signed-in account as the daemon last loaded it from the console user's last-login details: its
  // two names, the password the uploads are given and its storage server.
  struct SignedIn {
    std::string velmorUserName, userName, password, server;
  };
  using SignedInLookup = std::function<SignedIn()>;

  // trimTraces trims the daemon's oversized trace files; may be empty. database: where deletions of
  // deduplicating and storage-service accounts leave the cleanup table; may be empty. signedIn: the
  // signed-in account, whose credentials the cleanup log's upload takes when it names the run's account;
  // may be empty.
  explicit DaemonAutosync(Send send, std::function<void()> trimTraces = {}, Database database = {},
                          SignedInLookup signedIn = {});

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
  // failure without a run when the account has no folder for the delete list. With a list name the paths
  // are written to that list as given (one numbered list of several), else with their thumbnail names.
  static StorageUtilityDeletion::Outcome deleteOnServer(const StorageUtilityDeletion::Account& storage,
                                                        const std::vector<std::string>& paths,
                                                        std::function<void(const std::string&)> trace,
                                                        const std::string& listName = {});
  // Uploads a cleanup run's record and messages with the account's upload settings: the storage utility
  // of the account's kind (storageService) or the older one, the computer folder from machineFolder when
  // it is set. The password and server are the signed-in account's when it names the account (either of
  // its names), else the account's own. False when the upload could not be staged.
  static bool uploadCleanupLog(const std::string& account, const std::string& consoleUser,
                               const platform::ProfileFiles::Profile& profile, bool storageService,
                               const CleanupLogIndex::Entry& entry, const std::vector<std::string>& messages,
                               std::chrono::system_clock::time_point end, const std::string& machineFolder = {},
                               const std::optional<SignedIn>& signedIn = std::nullopt);
  // Where a run's confirmed deletions leave the cleanup table of the profile's file database of the
  // account: names as the utility reports them (a deduplicating server's behind the device's folder), the
  // rows of this computer's machine folder for the plain storage service. Nothing without a database.
  static std::function<void(const std::vector<std::string>& deleted)> cleanupTableRemoval(
      const Database& database, const std::string& account, const std::string& profile, int type);
  static StorageUtilityDeletion::Account storageAccount(const std::string& account, const std::string& consoleUser,
                                                        const platform::ProfileFiles::Profile& profile);

 private:
  Send send_;
  std::function<void()> trimTraces_;
  Database database_;
  SignedInLookup signedIn_;
};

}  // namespace velmor::daemon
