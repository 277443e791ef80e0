// The main controller's database managers: at every sign-in the listing database's manager of the
// signed-in account is made anew (the previous one stopped and released first), and for a storage-service
// account whose recorded destination drive is there, the destination database's manager too. At sign-out
// both are stopped and released (what they still hold is written or handed over), and at quit the
// destination's manager gets one last tick first. Their questions are answered here: the machine folder,
// the daemon link, the local backup folder, the quota after an older account's deletions. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/remote/LocalVelmorDBManager.h"
#include "app/remote/VelmorDBManager.h"
#include "app/shell/AccountRecord.h"
#include "platform/Clock.h"

namespace velmor::app {

class MainControllerDatabases {
 public:
  struct Hooks {
    std::function<const AccountRecord&()> account;
    // The typed user name of an older account.
    std::function<std::string()> loggedUserName;
    // The profile signed in (the console user).
    std::function<std::string()> consoleUser;
    // "/" and this computer's folder in the account.
    std::function<std::string()> mpcName;
    // The daemon link.
    std::function<bool(const nlohmann::json& message, int tag)> send;
    // The local backup folder on the destination drive.
    std::function<std::string()> currentBackupPath;
    // The mount path of the destination drive recorded for the account; "" when none is recorded.
    std::function<std::string()> destinationVolume;
    std::function<bool(const std::string& path)> exists;
    // A file id's path for the signed-in account (67, 68, 71, 73).
    std::function<std::string(int fileId)> filePath;
    // The user's own folder of the account's change files; the resource's when empty.
    std::function<std::string(const std::string& account)> changesFolder;
    // The quota shown is recomputed from the listing database (older accounts).
    std::function<void()> updateQuotaAfterBackupUsingLDB;
    std::function<void(const std::string&)> trace;
  };

  MainControllerDatabases(Hooks hooks, std::shared_ptr<platform::Clock> clock);
  // Stops and releases the managers; calls they posted to the main queue afterwards reach nobody.
  ~MainControllerDatabases();
  MainControllerDatabases(const MainControllerDatabases&) = delete;
  MainControllerDatabases& operator=(const MainControllerDatabases&) = delete;

  // The batches' pauses of the managers made from now on (tests pass one that does not wait).
  void setPause(VelmorDBManager::Pause pause) { pause_ = std::move(pause); }

  // A successful sign-in of the account record's account.
  void signedIn();
  // The destination changed device (a storage-service account): its manager is made anew.
  void destinationDeviceChanged(bool wifi);
  // Both managers stopped and released.
  void signedOut();
  // The destination's manager gets one tick before both are stopped and released.
  void quit();

  VelmorDBManager* dbManager() const { return db_.get(); }
  LocalVelmorDBManager* localDBManager() const { return local_.get(); }

 private:
  class Answers;
  void makeLocalManager(bool wifi);
  void releaseLocalManager();
  void releaseListingManager();

  const std::shared_ptr<Answers> answers_;
  const std::shared_ptr<platform::Clock> clock_;
  VelmorDBManager::Pause pause_;
  std::unique_ptr<VelmorDBManager> db_;
  std::unique_ptr<LocalVelmorDBManager> local_;
};

}  // namespace velmor::app
