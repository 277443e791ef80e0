// What a dedup enumeration asks of the daemon around it: client sends, the scanning state, the start-backup
// timer, the size push to the web console, the coordinator's backup slot, the account kind, the file
// database and the dedup trace. The daemon controller's side implements it and outlives every
// enumeration; tests hand in a recording fake. Called from the enumeration's threads: every method must
// be safe from any thread, and none may call back into the enumeration.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class DedupEnumerationHost {
 public:
  virtual ~DedupEnumerationHost() = default;

  // A tag-100 message to the application of the profile, only when that profile is signed in to the account.
  virtual void sendToProfile(const nlohmann::json& /*message*/, std::string_view /*profile*/,
                             std::string_view /*account*/) {}
  // "scanningStatus" with "dbCleaning" (isDBUpdate), else "stop" (shouldStop), else "start".
  virtual void sendScanningStatus(std::string_view /*backupType*/, std::string_view /*profile*/,
                                  std::string_view /*account*/, bool /*shouldStop*/, bool /*isDBUpdate*/) {}
  // The profile's start-backup timer is running.
  virtual bool validateBackupTimer(std::string_view /*profile*/) { return false; }
  // {"profileName", "userName", "isCDP"}.
  virtual void initiateBackupTimer(const nlohmann::json& /*details*/) {}
  // The backup-set size details for the web console (backup type 1 for the online set); an empty object
  // asks for a push of what is known.
  virtual void updateBackupSetSizeDetails(int /*backupType*/, std::string_view /*account*/,
                                          std::string_view /*profile*/, const nlohmann::json& /*details*/) {}
  // {"profile", "startType", "detailedType"} of the account's backup slot when a backup of that profile
  // holds it; nullopt when none does.
  virtual std::optional<nlohmann::json> currentBackupDetails(std::string_view /*account*/,
                                                             std::string_view /*profile*/) {
    return std::nullopt;
  }
  // A scheduled online backup of the profile and account is due within 15 minutes or running.
  virtual bool isScheduleJobNear(std::string_view /*profile*/, std::string_view /*account*/) { return false; }
  // The account kind (0 storage service, 1 and 2 dedup servers, 3 rsync; -1 unknown).
  virtual int typeOfUser(std::string_view /*account*/) { return -1; }
  // The file database of the account and profile; nullptr when there is none.
  virtual std::shared_ptr<velmor::DataBaseController> fileDatabase(std::string_view /*account*/,
                                                                   std::string_view /*profile*/) {
    return nullptr;
  }
  // One line of the dedup trace. Must not write on the calling thread: the caller may hold a user's rights.
  virtual void dedupTrace(std::string_view /*line*/) {}
};

}  // namespace velmor::daemon
