// Turns each client message into the daemon's work: the type string becomes a number (messageEnum), the
// number a handler. Registration, logout and the login notices are handled here; other types go to the
// subsystem that owns the work. Every handler checks its input first (a dictionary where one is needed,
// plain account and profile names, client paths inside the folders they must stay in).
// Lives on the main loop's thread; called there one message at a time. Requires: the controller outlives it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "daemon/core/AccountSettingRequests.h"
#include "daemon/core/ClientLinkDispatcher.h"
#include "daemon/core/FileRecordRequests.h"
#include "daemon/core/SignInVerification.h"
#include "platform/Clock.h"

namespace platform {
class DispatchQueue;
}

namespace velmor::daemon {

class VelmorDaemonController;

class VelmorMessageDispatcher : public ClientLinkDispatcher {
 public:
  // A clock of nullptr means the real clock (the "AutoLogin" 10-second window is timed by it).
  explicit VelmorMessageDispatcher(VelmorDaemonController& controller,
                                   std::shared_ptr<platform::Clock> clock = nullptr);

  // The number of a type string, compared exactly; 0 for any other string.
  static int messageEnum(std::string_view type);
  // The types whose data may carry long lists (paths, deletions, settings of a whole set); a body of any
  // other type is kept short by the client link.
  static std::vector<std::string> typesWithLongBodies();

  void didReceiveIPCMessage(const ClientLinkMessage& message,
                            const std::shared_ptr<ClientLinkConnection>& socket) override;

 private:
  using Json = nlohmann::json;
  using Socket = std::shared_ptr<ClientLinkConnection>;

  // The account a ping registers with: the one it names when the profile's own login details name it.
  std::optional<std::string> pingAccount(std::string_view type, const Json& data);
  void pingMessage(const Json& data, const Socket& socket);
  void pingFromMonitor(const Json& data, const Socket& socket);
  void logout(const Json& data, const Socket& socket);
  // A login goes on for an account the profile's login details name and that it may use here.
  bool loginAllowed(std::string_view type, const std::string& account, const std::string& profile);
  // The sign-in's claim to the account (verified with the account service for a profile that does not
  // hold it yet) and its machine-wide account files, for the profile that holds the account here.
  void signInFiles(const Json& data, const std::string& account, const std::string& profile);
  // The logins: false when refused (nothing else then acts on them).
  bool autoLogin(const Json& data);
  bool normalLogin(const Json& data, const Socket& socket);
  // A sign-in to another account than the profile's session serves: a moment later the profile's last
  // operation status file goes.
  static void forgetLastOperationStatus(const std::string& previous, const std::string& account,
                                        const std::string& profile);
  void enumeration(const Json& data, const Socket& socket);
  void deleteOperation(const Json& data, const Socket& socket);
  // A file-list or enumeration request names plain names, a profile the client may act for, and an
  // account that profile's login details name.
  bool fileListRequestAllowed(std::string_view type, const Json& data, const Socket& socket);
  // The scanning state and the counts of the account's online enumeration, to the profile's application.
  void sendDedupState(const std::string& account, const std::string& profile);
  void backupSetChanged(const Json& data, const Socket& socket);
  // The size display acts on the console user's files: only that user's client or root may ask.
  bool isConsoleUserOrRoot(const Socket& socket) const;
  void calculateSize(const Json& data, const Socket& socket);
  void stopSizeCalculation(const Socket& socket);
  void backupRestore(const Json& data, const Socket& socket);
  void saveRootDeviceInfo(const Json& data, const Socket& socket);
  void fireBackupTimer(const Json& data, const Socket& socket);
  void resetBackupStatus(const Json& data, const Socket& socket);
  void archiveCleanup(const Json& data, const Socket& socket);
  void stopLocalBackupAndRestartOnlineBackup(const Json& data, const Socket& socket);
  void setPermisson();
  // "LogReports" and "RegisterAlerts": the status notice of a profile signed in to an account here.
  void postLogOperationStatus(const Json& data, bool registerAlerts);
  void sendResetProfileUser();
  void postLastActivity(std::string_view account, std::string_view profile);
  void remoteManage(const Json& data, const Socket& socket);
  void recreateArchiveCleanupDB(const Json& data, const Socket& socket);
  void stopAllChannel(const Json& data, const Socket& socket);
  // A desktop program's change of its own profile's scheduled jobs, answered to that client.
  void scheduleChange(const Json& data, const Socket& socket);

  VelmorDaemonController& controller_;
  std::shared_ptr<platform::Clock> clock_;
  // Alerts are converted and posted here, in the order they came, off the loop.
  std::shared_ptr<platform::DispatchQueue> alertsQueue_;
  // Who holds which account here: the sign-ins the account service accepted.
  SignInVerification signIns_;
  // "AccountSettingChange": the account settings whose files are root's.
  AccountSettingRequests accountSettings_;
  // "DeleteFilesFromDB" and "LocalReIndexing": the records of backed-up files.
  FileRecordRequests fileRecords_;
};

}  // namespace velmor::daemon
