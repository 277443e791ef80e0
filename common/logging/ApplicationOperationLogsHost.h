// What the application's operation-log writer needs of the application: the signed-in account and the
// daemon link. The main controller implements it. Called on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor {

class ApplicationOperationLogsHost {
 public:
  // What the session-log upload of the signed-in account needs.
  struct UploadAccount {
    std::string password;  // the storage-service account's encoded one, the account password otherwise
    std::string privateKeyPath;
    std::string serverIP;
    std::string port;
    std::string executerPath;  // the storage utility for the account's kind
    bool defaultKey = true;
    std::string rootUserFolder;  // the user's support folder (where "SessionUpload" lies)
    std::string computerName;    // the computer's folder name on the server ("_MAC" may end it)
  };
  // The backup summary of the service's dashboard.
  struct DashboardInfo {
    std::string status;  // "S", "F" or "C"
    std::string backupType, backupQuota, backupDate, deviceName;
    std::int64_t fileCount = 0, successCount = 0, failureCount = 0, existingCount = 0;
  };

  virtual ~ApplicationOperationLogsHost() = default;
  virtual std::string userName() const { return {}; }
  virtual std::string profileName() const { return {}; }
  virtual bool isSubAccount() const { return false; }
  virtual bool isSuperAccount() const { return false; }
  virtual bool isStorageServiceAccount() const { return false; }
  // The code text of an operation name in the application's operation table; empty for an unknown name.
  virtual std::string operationType(const std::string& /*name*/) const { return {}; }
  virtual std::optional<UploadAccount> uploadAccount() const { return std::nullopt; }
  // Posts the dashboard summary for the account (device type 2).
  virtual void sendDashboardInfo(const DashboardInfo& /*info*/) {}
  // Sends a message to the daemon with the tag.
  virtual void sendToDaemon(const nlohmann::json& /*message*/, int /*tag*/) {}
};

}  // namespace velmor
