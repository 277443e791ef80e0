// The daemon's one in-memory registry: which application and monitor connections each profile has, which
// account a profile is signed in to, the account kinds, and the long-lived per-account and per-profile
// objects (file databases, start-backup timer records, block states, sub-accounts). A profile acts only
// for accounts that its own login details name, and keeps the file database of one account at a time: the
// one it signed in to last. The process instance is userDsObject(); tests may make their own. Safe to call from any thread: each table has its own lock,
// held only for the access, and no lock is held while calling out of the registry.
// Account and profile names are checked (isValidName) at every entry point: an invalid name is never
// stored and reads as unknown.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include "daemon/core/OlderJobRegistry.h"
#include "daemon/engine/OperationProfile.h"
#include "common/foundation/DaemonServices.h"

namespace velmor {
class VelmorUserData;
class DataBaseController;
}

namespace velmor::daemon {

class ClientLinkConnection;
class ConsoleSessionHandle;
class MachineAccounts;
class DedupFileEnumeration;
class ThumbnailOperationManager;
class TimerData;

class UserDS : public velmor::DaemonServices {
 public:
  using Socket = std::shared_ptr<ClientLinkConnection>;

  // Account kinds.
  static constexpr int kUserTypeUnknown = -1;  // no details yet: operations must wait
  static constexpr int kUserTypeStorage = 0;   // storage service without dedup
  static constexpr int kUserTypeDedupServer = 1;
  static constexpr int kUserTypeDedup = 2;
  static constexpr int kUserTypeRsync = 3;

  // What the registry asks of the system; tests replace it.
  struct Environment {
    // The console user's name, or nullopt.
    std::function<std::optional<std::string>()> consoleUserName;
    // A local user's home folder, or nullopt.
    std::function<std::optional<std::string>(std::string_view user)> homeDirectoryForUser;
    // This machine's name for accounts without a recorded folder name.
    std::function<std::string()> machineName;
    // A configuration value (a path format) by key.
    std::function<std::string(std::string_view key)> configValue;
    // The profile's last-login details file.
    std::function<std::string(std::string_view profile)> lastLoginDetailsPath;
    // A local user's uid, or nullopt: the owner that user's login details must have.
    std::function<std::optional<uid_t>(std::string_view user)> uidForUser;
    // Which profiles use which accounts here and which holds each (lives as long as the registry); nullptr:
    // no cap on a profile's accounts, and every profile may speak for every account's machine-wide state.
    MachineAccounts* machineAccounts = nullptr;
  };
  static Environment systemEnvironment();

  UserDS();
  explicit UserDS(Environment environment);
  ~UserDS() override;
  UserDS(const UserDS&) = delete;
  UserDS& operator=(const UserDS&) = delete;

  // The process's registry, made on first use.
  static UserDS& userDsObject();
  // Installs userDsObject() as the process's DaemonServices; the controller side of that interface is
  // forwarded to `controller` (may be nullptr: base answers).
  static void installAsDaemonServices(std::shared_ptr<velmor::DaemonServices> controller);

  // Account and profile names: ^[A-Za-z0-9._@+-]{1,128}$, and neither "." nor "..".
  static bool isValidName(std::string_view name);

  // Clients and sockets.
  void addEntryForUser(std::optional<std::string_view> account, std::string_view atProfile,
                       const Socket& withSocetID, bool ifClient);
  void removeUserOnLogout(std::string_view account, std::string_view fromProfile);
  std::vector<Socket> socketsForAllMonitors() const;
  // profile → its monitor socket.
  std::map<std::string, Socket> monitorSocketsByProfile() const;
  std::vector<Socket> socketsForAllClientsWithUser(std::string_view account) const;
  std::optional<std::string> userLoggedInProfile(std::string_view profile) const;
  std::optional<std::set<std::string>> profilesForUser(std::string_view account) const;
  Socket socketOnProfile(std::string_view profile) const;
  Socket monitorSocketOnProfile(std::string_view profile) const;
  std::map<std::string, std::string> getProfileUserDetails() const;
  std::vector<Socket> connectedSockets() const;

  // Sends. Profile given: that profile's monitor; none: every monitor.
  void sendData(const nlohmann::json& message, int tag, std::optional<std::string_view> toProfile);
  // Profile none: the applications of every profile signed in to the account (notices of the account as a
  // whole, never one profile's operation); otherwise that profile's application, only when it is signed in
  // to the account.
  void sendData(const nlohmann::json& message, int tag, std::optional<std::string_view> toProfile,
                std::string_view forUser);
  // As sendData.
  void sendTCPToClientSpecifiedProfileWithData(const nlohmann::json& message, int tag,
                                               std::optional<std::string_view> toProfile,
                                               std::string_view forUser);

  // Account kind and per-account values (also the process's DaemonServices answers).
  // The stored kind; kUserTypeUnknown, not cached, while no details exist. Root's account files tell it, or
  // else the console user's own login details of the account (read as ProfileFileReader reads, and only
  // while no other profile holds the account on this machine; kept only once the console user holds it).
  int typeOfUser(std::string_view userName) override;
  // Stores a kind only when none is stored yet.
  void setUserType(int type, std::string_view forUserName);
  bool isDedupServerForUserName(std::string_view userName) override;
  std::string currentMPCNameForUser(std::string_view userName) override;
  std::string getZTSSrvPort(std::string_view profileName) override;

  // Controller side of DaemonServices, forwarded.
  std::string pathForApplicationFile(int fileId) override;
  std::optional<std::string> currentdunmeerUserName() override;
  std::optional<std::string> currentvelmorUserName() override;
  void timerBeginsIdling() override;
  void timerFinishedIdling() override;
  void setControllerServices(std::shared_ptr<velmor::DaemonServices> controller);

  // Whether the profile's own login details name the account: its login-details file for that account
  // ("LoginDetailsFilePath" in the profile's home), or the "VelmorUsername" of its last-login details. Only
  // files owned by the profile's user count.
  bool profileLoginDetailsNameAccount(std::string_view profile, std::string_view account) const;

  // Records that the profile uses the account here (MachineAccounts::use); false, traced, when the profile
  // has used its most accounts already. True without a record.
  bool admitAccountForProfile(std::string_view account, std::string_view profile);
  // Whether the profile may change the account's machine-wide state (MachineAccounts::mayChangeMachineState);
  // true without a record, false for an unknown user.
  bool profileMaySpeakForAccount(std::string_view profile, std::string_view account) const;

  // The file database of (account, profile). Made on first request, only for an account the profile's
  // login details name and that the profile may use here (nullptr otherwise, and for invalid names). The registry keeps the one of the
  // account each profile requested last; making another releases the previous one, which closes its
  // files once no work holds it any more. While work still holds it, it is the one answered for its pair:
  // a second controller is not made over files that one is using.
  std::shared_ptr<velmor::DataBaseController> dbControllerForUser(std::string_view account,
                                                                  std::string_view profileName);

  // Start-backup timer records. The details carry "profileName" and "userName".
  std::shared_ptr<TimerData> createTimerDataWithDetailsAndAdd(const nlohmann::json& details);
  std::shared_ptr<TimerData> getTimerDataForProfileName(std::string_view profile) const;
  void removeTimerDataForProfile(std::string_view profile);

  // Profiles blocked by the web console; posts "logOperationStatus" {"Type": "BlockProfile", ...}.
  void blockForProfile(std::string_view profile, bool status, std::string_view forUser);
  std::map<std::string, bool> profileBlockStatus() const;

  // When the login script was last called for (profile, account): replaces the profile's entry.
  void setRemoteLoginScriptDictForUser(std::string_view account, std::string_view profile,
                                       std::optional<std::chrono::system_clock::time_point> date);
  std::map<std::string, std::map<std::string, std::chrono::system_clock::time_point>>
  remoteLoginScriptCallProfileUserTime() const;

  // Accounts whose console settings are propagated.
  void addUserForPropagation(std::string_view account);
  void removeUserForPropagation(std::string_view account);
  void removeAllUsersForPropagation();
  std::vector<std::string> userPropagation() const;

  // Sub-accounts per parent account, and the profiles of each sub-account.
  void addSubaccountName(std::string_view subAccount, std::string_view forProfile,
                         std::optional<std::string_view> forParentAccount);
  void removeSubaccountName(std::string_view subAccount, std::string_view forProfile,
                            std::optional<std::string_view> forParentAccount);
  void removeSubaccountName(std::string_view subAccount, std::optional<std::string_view> forParentAccount);
  void removeAdminUser(std::string_view parentAccount);
  std::optional<std::set<std::string>> addedSubAccountsForParentAccount(std::string_view parent) const;
  std::optional<std::set<std::string>> profilesForSubAccount(std::string_view subAccount) const;
  std::map<std::string, std::set<std::string>> adminUsers() const;
  std::map<std::string, std::set<std::string>> adminConsoleUserProfiles() const;

  // --- Thumbnail managers, one per account ---
  // The account's thumbnail manager, made on first use with a copy of the account, for the profile whose
  // backup asks (its user runs the image program); a kept one takes the account as given now. nullptr for
  // an invalid account or profile name.
  std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const velmor::VelmorUserData& user,
                                                                  std::string_view profile);
  // Forgets the account's manager (work it still does keeps it alive); the next backup makes a new one.
  void thumbnailJobFinishedForUser(std::string_view userName);
  // Forgets that manager only while it is still the account's.
  void thumbnailJobFinishedForUser(std::string_view userName, const ThumbnailOperationManager& manager);
  // The profiles' web-console sessions: at most one per profile.
  using ConsoleSession = std::shared_ptr<ConsoleSessionHandle>;
  ConsoleSession connChannelForProfile(std::string_view profile) const;
  // Keeps the session as the profile's; one already there is told to stop and is replaced.
  void addConnChannel(ConsoleSession session, std::string_view forProfile);
  void removeConnChannelsforProfile(std::string_view profile);
  // profile → session, as it is now.
  std::map<std::string, ConsoleSession> allConnectedChannels() const;
  std::map<std::string, ConsoleSession> profileConnChannels() const { return allConnectedChannels(); }
  void removeALLConnectedChannels();
  // --- Dedup enumerations: one per profile and backup type ("Online" or "Local"), with its account ---
  void addEnumerationController(std::shared_ptr<DedupFileEnumeration> enumeration, std::string_view profile,
                                std::string_view userName, std::string_view backupType);
  // The profile's enumeration of that backup type, whatever its account (its userName() tells); nullptr
  // when none is registered.
  std::shared_ptr<DedupFileEnumeration> getEnumerationControllerForProfile(std::string_view profile,
                                                                           std::string_view backupType) const;
  void removeEnumerationControllerForProfile(std::string_view profile, std::string_view backupType);
  // The registered enumeration of the profile and type belongs to the account and walks now.
  bool isEnumerationInProgressForUser(std::string_view userName, std::string_view profile,
                                      std::string_view backupType) const;
  // Its checksum pass status (0 without one).
  int isChecksumInsertionInProgressForUser(std::string_view userName, std::string_view profile,
                                           std::string_view backupType) const;
  // Every registered enumeration (stops at exit, and the periodic checks).
  std::vector<std::shared_ptr<DedupFileEnumeration>> allEnumerationControllers() const;

  // The older route's jobs (account → job kind → controller).
  OlderJobRegistry& olderJobs() { return olderJobs_; }
  // An older job of that kind ("IntBackup", "IntLocalBackup", "IntRestore", "IntLocalRestore") is
  // registered for the account.
  bool doesOperationExistsForUser(std::string_view operation, std::string_view account) const;

  bool shouldUseOldHttpCalls() const { return shouldUseOldHttpCalls_.load(); }
  void setShouldUseOldHttpCalls(bool use) { shouldUseOldHttpCalls_.store(use); }

 private:
  struct Clients;
  std::optional<int> storedType(std::string_view account) const;
  // The local user of that name as an operation's profile; nullopt for an unknown user or invalid name.
  std::optional<OperationProfile> profileNamed(std::string_view profile) const;
  void sendToAll(const std::vector<Socket>& sockets, const nlohmann::json& message);
  // Takes the sub-account out of the parent's set, and the parent out when none is left.
  // Requires: adminMutex_ held.
  void eraseSubaccountOfParent(std::string_view subAccount, std::string_view parentAccount);

  const Environment env_;

  mutable std::mutex clientsMutex_;
  std::unique_ptr<Clients> clients_;  // sockets, profile → account, application and monitor sockets

  mutable std::mutex typesMutex_;
  std::map<std::string, int, std::less<>> userNameType_;

  // The controller of a pair still held or still alive. Requires: dbMutex_ held.
  std::shared_ptr<velmor::DataBaseController> findDataBaseController(std::string_view profile,
                                                                     std::string_view account) const;

  mutable std::mutex dbMutex_;
  // profile → (account, file database) of the account it signed in to last.
  std::map<std::string, std::pair<std::string, std::shared_ptr<velmor::DataBaseController>>, std::less<>>
      dataBaseController_;
  // (profile, account) → a released file database, alive while work still holds it.
  std::map<std::pair<std::string, std::string>, std::weak_ptr<velmor::DataBaseController>>
      releasedDataBaseControllers_;

  mutable std::mutex timersMutex_;
  std::map<std::string, std::shared_ptr<TimerData>, std::less<>> backupTimers_;

  mutable std::mutex blockMutex_;
  std::map<std::string, bool, std::less<>> profileBlockStatus_;

  mutable std::mutex loginScriptMutex_;
  std::map<std::string, std::map<std::string, std::chrono::system_clock::time_point>, std::less<>>
      remoteLoginScriptCallProfileUserTime_;

  mutable std::mutex propagationMutex_;
  std::vector<std::string> userPropagation_;

  mutable std::mutex adminMutex_;  // the two sub-account tables change together
  std::map<std::string, std::set<std::string>, std::less<>> adminUsers_;
  std::map<std::string, std::set<std::string>, std::less<>> adminConsoleUserProfiles_;

  mutable std::mutex controllerMutex_;
  std::shared_ptr<velmor::DaemonServices> controller_;

  mutable std::mutex sessionsMutex_;
  std::map<std::string, ConsoleSession, std::less<>> connectedChannels_;

  std::atomic<bool> shouldUseOldHttpCalls_{false};

  mutable std::mutex thumbnailMutex_;
  std::map<std::string, std::shared_ptr<ThumbnailOperationManager>, std::less<>> thumbnailControllers_;
  OlderJobRegistry olderJobs_;

  mutable std::mutex enumerationsMutex_;
  // profile + "_" + backup type → the enumeration (its account is its userName()).
  std::map<std::string, std::shared_ptr<DedupFileEnumeration>, std::less<>> fileEnumerationControllers_;
};

}  // namespace velmor::daemon
