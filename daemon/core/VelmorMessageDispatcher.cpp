/*
 * Turns each client message into calls on the daemon's controllers. The type's text is looked up
 * in a table, and the number found picks a handler in one switch. A handler reads named fields
 * from the JSON body, and where it acts for a profile or the machine it checks names, the peer's
 * rights or the profile's own login details before it passes the work on. The two logins also
 * report back whether they were accepted, which decides if continuous protection hears of them.
 * State that outlives a message, such as registered clients, recent automatic logins and messages
 * held for monitors, is reached through the controller. Work that could hold up the loop is queued
 * with its own copies of the names or the body.
 */
#include "daemon/core/VelmorMessageDispatcher.h"

#include <utility>

#include "common/db/DataBaseController.h"
#include "common/foundation/ClientLogText.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/VDSupportFileManager.h"
#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/ClientLinkTrace.h"
#include "daemon/core/ClientMessageFields.h"
#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/ConsoleSessionHandle.h"
#include "daemon/core/ContinuousProtection.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/BackupSetSizeWatch.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/legacy/DedupIndexCheck.h"
#include "daemon/core/DeviceRecords.h"
#include "daemon/core/LastFileIndex.h"
#include "daemon/core/OlderJobRoute.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/core/RemoteManagement.h"
#include "daemon/core/SignInAccountFiles.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/DaemonDedupHost.h"
#include "daemon/core/ArchiveCleanupRequests.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/ListingUpdaters.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/RemoteManagement.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/scheduler/ScheduleChangeRequests.h"
#include "daemon/scheduler/VelmorSchedulerController.h"
#include "platform/DispatchQueue.h"
#include "platform/ProfileFiles.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;

// The texts are matched exactly, so a spelling such as "SetPermisson" is part of what clients send
// and cannot be tidied here alone. The numbers tie each text to a case in didReceiveIPCMessage and
// must change together with it. Not every entry has a case: 25 and 29, for example, fall to the
// default as message types, while the same words "FileEnumeration" and "EnumerationNow" do work as
// the "type" field inside an "Enumeration" message.
constexpr std::pair<std::string_view, int> kTypes[] = {
    {"OpenDesktopNotification", 0},
    {"ShowDesktopNotification", 1},
    {"SetToolTip", 2},
    {"PingMessage", 3},
    {"ScheduledBackupStatus", 4},
    {"OpenWindowforUpgrade", 5},
    {"OpenWindowToViewFile", 6},
    {"SetPauseState", 7},
    {"SetResumeState", 8},
    {"SetPermisson", 9},
    {"InProgressLog", 10},
    {"BackupRestore", 11},
    {"StopLocalBackupAndRestartOnlineBackup", 12},
    {"ScThrottlechanged", 13},
    {"PingFromMonitor", 14},
    {"Logout", 15},
    {"RemoteManage", 19},
    {"AutoLogin", 20},
    {"NormalLogin", 21},
    {"LogReports", 22},
    {"RegisterAlerts", 23},
    {"Enumeration", 24},
    {"FileEnumeration", 25},
    {"DeleteOperation", 26},
    {"DeleteFilesFromDB", 27},
    {"ExcludeChanged", 28},
    {"EnumerationNow", 29},
    {"SaveRootDeviceInfo", 30},
    {"ArchiveCleanup", 31},
    {"FireBackupTimer", 32},
    {"BackupSetChanged", 33},
    {"ResetBackupStatus", 34},
    {"clientCoreOperation", 36},
    {"bandwidthThrottleChanged", 37},
    {"CDPTimer", 38},
    {"StopSizeCalculation", 39},
    {"CalculateSize", 40},
    {"RecreateArchiveCleanupDB", 41},
    {"LocalReIndexing", 42},
    {"StopAllChannel", 43},
    {"ScheduleChange", 44},
    {"AccountSettingChange", 45},
};


// A second automatic login of the same account and profile within this time, the tenth second
// included, does not reach remote management again.
constexpr auto kAutoLoginWindow = std::chrono::seconds(10);
// How long setPermisson waits when the controller has no user name yet.
constexpr auto kSetPermissionDelay = std::chrono::seconds(5);
// The time between a switch of account in a profile and the removal of the old account's status
// file.
constexpr auto kAccountSwitchStatusDelay = std::chrono::seconds(5);
constexpr int kTagApplication = 100;

// The checks of a message's data that every handler makes.
std::string text(const Json& data, const char* key) { return ClientMessageFields::text(data, key); }
bool has(const Json& data, const char* key) { return ClientMessageFields::has(data, key); }
bool plainNames(std::initializer_list<std::string_view> names) { return ClientMessageFields::plainNames(names); }
void refuseMessage(std::string_view type, std::string_view why) { ClientMessageFields::refuseMessage(type, why); }

// Depth of the conversion: client data has passed the parser's nesting limit, and a value from anywhere
// else deeper than this is cut rather than recursed into.
constexpr int kMaxPlistDepth = 64;

// Converts recursively, with depth 0 for the value passed in and one more for each container
// entered. Scalars convert at whatever depth they are met, but an array or object at depth 64
// comes back empty. An object yields a dictionary in both branches, which callers rely on when
// they dereference asDict() without a test; they must check is_object() first.
platform::PlistValue toPlist(const Json& value, int depth = 0) {
  switch (value.type()) {
    case Json::value_t::string:
      return platform::PlistValue(value.get<std::string>());
    case Json::value_t::boolean:
      return platform::PlistValue(value.get<bool>());
    case Json::value_t::number_integer:
    // The JSON library stores a parsed 5 as unsigned and a parsed -5 as signed, so both kinds need
    // a case to reach the same integer form.
    case Json::value_t::number_unsigned:
      return platform::PlistValue(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return platform::PlistValue(value.get<double>());
    case Json::value_t::array: {
      platform::PlistArray array;
      // The cut comes before the loop, so the container itself stays in its parent as an empty
      // one, and the parent keeps its key or its position in the list.
      if (depth >= kMaxPlistDepth) return platform::PlistValue(std::move(array));
      for (const auto& item : value) array.push_back(toPlist(item, depth + 1));
      return platform::PlistValue(std::move(array));
    }
    case Json::value_t::object: {
      platform::PlistDict dict;
      if (depth >= kMaxPlistDepth) return platform::PlistValue(std::move(dict));
      for (const auto& [key, item] : value.items()) dict[key] = toPlist(item, depth + 1);
      return platform::PlistValue(std::move(dict));
    }
    // A JSON null ends here. Inside an object its key is still set, with a default-constructed
    // value, rather than left out.
    default:
      return {};
  }
}

}  // namespace

// Members are initialised in the order the header declares them, whatever the order written here.
// clock_ has to be declared before signIns_, which is built from it, and signIns_ before
// accountSettings_. A null clock selects the real one; passing another lets the automatic login
// window be driven by hand.
VelmorMessageDispatcher::VelmorMessageDispatcher(VelmorDaemonController& controller,
                                                 std::shared_ptr<platform::Clock> clock)
    : controller_(controller),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      alertsQueue_(platform::DispatchQueue::serial("ClientAlertsQueue")),
      signIns_(MachineAccounts::shared(), clock_),
      accountSettings_(controller, signIns_),
      fileRecords_(controller) {}

int VelmorMessageDispatcher::messageEnum(std::string_view type) {
  for (const auto& [name, number] : kTypes)
    if (name == type) return number;
  // An unknown type shares 0 with "OpenDesktopNotification". That is harmless to the switch, which
  // has no case for 0, but a handler added for 0 would also receive each type the table does not
  // know.
  return 0;
}

// These texts must match the table's spelling. "RegisterAlerts" is left out on purpose of its
// handler: postLogOperationStatus copies that body whole and counts on it being short.
std::vector<std::string> VelmorMessageDispatcher::typesWithLongBodies() {
  return {"Enumeration",  "DeleteOperation",     "DeleteFilesFromDB", "ArchiveCleanup",
          "RemoteManage", "clientCoreOperation", "SaveRootDeviceInfo"};
}

// Handlers get references into the message, so one that defers work has to copy what it needs
// before it returns. The socket may be null, and handlers that need a peer test for it themselves.
void VelmorMessageDispatcher::didReceiveIPCMessage(const ClientLinkMessage& message, const Socket& socket) {
  const int number = messageEnum(message.type);
  const Json& data = message.data;
  // The handlers' refusals of this message count against its client's share of the trace.
  std::optional<ClientLinkTrace::Handling> handling;
  // The optional is declared outside this test so that the handling lasts until the method
  // returns; an object made inside the if would end before the handler ran.
  if (socket) handling.emplace(*socket);

  // The notices that a client's settings changed name only the account and the profile.
  if (number == 19 || number == 28 || number == 37 || number == 38)
    DaemonTrace::daemon(std::string(message.type) + " Received with Details " + velmor::ClientLogText::json(data));

  // Nothing follows the switch, so a return in a case ends the message just as a break does. Where
  // a case calls straight into another controller with a body that must be an object, the
  // is_object() test stands in the case itself.
  switch (number) {
    case 3:
      pingMessage(data, socket);
      break;
    case 9:
      setPermisson();
      break;
    case 11:
      backupRestore(data, socket);
      break;
    case 30:
      saveRootDeviceInfo(data, socket);
      break;
    case 32:
      fireBackupTimer(data, socket);
      break;
    case 34:
      resetBackupStatus(data, socket);
      break;
    case 12:
      stopLocalBackupAndRestartOnlineBackup(data, socket);
      break;
    case 13:
      controller_.bandwidthThrottleVaclueChange(data, socket);
      break;
    case 14:
      pingFromMonitor(data, socket);
      break;
    case 15:
      logout(data, socket);
      controller_.continuousProtection().logoutMessage(data, socket);
      break;
    case 19:
      remoteManage(data, socket);
      break;
    case 43:
      stopAllChannel(data, socket);
      break;
    case 44:
      scheduleChange(data, socket);
      break;
    case 45:
      accountSettings_.receive(data, socket);
      break;
    case 20:
      // A refused login returns false and goes no further, so continuous protection is told of
      // accepted ones only. The last argument tells the two kinds apart: false here, true for a
      // normal login.
      if (autoLogin(data)) controller_.continuousProtection().loginMessage(data, socket, false);
      break;
    case 21:
      if (normalLogin(data, socket)) controller_.continuousProtection().loginMessage(data, socket, true);
      break;
    case 22:
    case 23:
      // Both types share one handler. The flag is true for 23, "RegisterAlerts", and changes the
      // field names read as well as the notice posted.
      postLogOperationStatus(data, number == 23);
      break;
    case 24:
      enumeration(data, socket);
      break;
    case 26:
      deleteOperation(data, socket);
      break;
    case 27:
      fileRecords_.deleteFilesFromDB(data, socket);
      break;
    case 31:
      archiveCleanup(data, socket);
      break;
    case 33:
      backupSetChanged(data, socket);
      break;
    case 28:
      if (data.is_object()) controller_.continuousProtection().excludeSettingsChanged(data, socket);
      break;
    case 38:
      if (data.is_object()) controller_.continuousProtection().cdpTimerMessage(data, socket);
      break;
    case 41:
      recreateArchiveCleanupDB(data, socket);
      break;
    case 36:
      // The request is built from the body only once it is known to be an object; other bodies are
      // dropped without a trace line.
      if (!data.is_object()) return;
      controller_.coreOperationSwitch().receivedCoreOperationMessageWithDetails(CoreOperationRequest(data));
      break;
    case 37:
      if (!data.is_object()) return;
      controller_.coreOperationSwitch().receivedBandwidthThrottleChangedMessageWithDetails(data);
      break;
    case 39:
      stopSizeCalculation(socket);
      break;
    case 40:
      calculateSize(data, socket);
      break;
    case 42:
      fileRecords_.localReIndexing(data, socket);
      break;
    default:
      // Unknown and ignored types are dropped without a trace line.
      break;
  }
}

// Each monitor hears only its own profile's row: no user learns which accounts other profiles use. A
// monitor of root's, which may act for every profile, hears the whole table.
void VelmorMessageDispatcher::sendResetProfileUser() {
  // The whole table is built once, then each monitor gets its own cut of it. With p1 using a1 and
  // p2 using a2, the monitor of p1 gets {p1: a1}, a monitor run by root gets both rows, and the
  // monitor of a profile the table lacks gets an empty object.
  UserDS& registry = controller_.registry();
  Json table = Json::object();
  for (const auto& [profile, account] : registry.getProfileUserDetails()) table[profile] = account;
  for (const auto& [profile, monitor] : registry.monitorSocketsByProfile()) {
    if (!monitor) continue;
    Json row = Json::object();
    // The comparison is between optionals, so a peer whose uid is not known differs from 0 and is
    // not taken for root.
    if (monitor->peerUid() == std::optional<uid_t>(0)) {
      row = table;
    } else if (table.contains(profile)) {
      row[profile] = table[profile];
    }
    // An empty row is sent as well, so a monitor also hears when its profile has no account.
    monitor->sendMessage(ClientLinkMessage::make("ResetProfileUser", row), 16);
  }
}

std::optional<std::string> VelmorMessageDispatcher::pingAccount(std::string_view type, const Json& data) {
  const std::string account = text(data, "velmorUserName");
  const std::string profile = text(data, "profileName");
  // A client that names no account is an ordinary case and gets no refusal line; only a named
  // account that the login details do not bear out is traced.
  if (account.empty()) return std::nullopt;
  // As for the logins: the client registers with an account only when its profile's own login details name
  // it. Otherwise it is registered for the profile alone and hears nothing of any account.
  if (!controller_.registry().profileLoginDetailsNameAccount(profile, account)) {
    refuseMessage(type, "the profile's login details do not name the account; registered without it");
    return std::nullopt;
  }
  return account;
}

// Registers a client for its profile and, when the login details agree, for its account, then
// brings it up to date. The name the client sent is used for the check and the trace; from the
// call of pingAccount on, only the account that came back counts.
void VelmorMessageDispatcher::pingMessage(const Json& data, const Socket& socket) {
  if (!has(data, "profileName")) return;
  const std::string named = text(data, "velmorUserName");
  const std::string profile = text(data, "profileName");
  // A missing account is accepted and leads to a registration for the profile alone. A name that
  // is given must be plain, like the profile's.
  if (!plainNames({profile}) || (!named.empty() && !plainNames({named}))) {
    refuseMessage("PingMessage", "invalid account or profile name");
    return;
  }
  UserDS& registry = controller_.registry();
  // Sent before this client's entry is added below, so it goes by the registry's entries as they
  // stood before this message.
  registry.sendData(ClientLinkMessage::make("PingMessage", ""), 3, std::string_view(profile));
  DaemonTrace::daemon(platform::format("PingMessage Received Registering Client For User : %@ Profile : %@",
                                       named, profile));
  const auto account = pingAccount("PingMessage", data);
  registry.addEntryForUser(account, profile, socket, true);
  // Pause state, retry state and progress belong to an account, so a client registered for the
  // profile alone is told none of them.
  if (account) {
    controller_.olderJobRoute().UserpauseState(*account, profile);
    controller_.olderJobRoute().UserRetryState(*account, profile);
    controller_.coreOperationSwitch().sendProgressForOngoingCoreOperationToUser(*account, profile);
  }
  sendResetProfileUser();
}

// The monitor's counterpart of pingMessage: the same checks, but the false passed to
// addEntryForUser marks the other kind of client, and no older job states are sent.
void VelmorMessageDispatcher::pingFromMonitor(const Json& data, const Socket& socket) {
  if (!has(data, "profileName")) return;
  const std::string named = text(data, "velmorUserName");
  const std::string profile = text(data, "profileName");
  if (!plainNames({profile}) || (!named.empty() && !plainNames({named}))) {
    refuseMessage("PingFromMonitor", "invalid account or profile name");
    return;
  }
  const auto account = pingAccount("PingFromMonitor", data);
  controller_.registry().addEntryForUser(account, profile, socket, false);
  // Follows the registration because it walks the monitor sockets the registry holds at that
  // moment.
  sendResetProfileUser();
  auto& held = controller_.monitorEnableDisable();
  // At most one message is held for a profile, and it is delivered once. It must be sent before
  // the erase, since the iterator refers to the entry that the erase destroys.
  if (auto it = held.find(profile); it != held.end()) {
    socket->sendMessage(it->second, 1);
    held.erase(it);
  }
  if (account) controller_.coreOperationSwitch().sendProgressForOngoingCoreOperationToUser(*account, profile);
}

void VelmorMessageDispatcher::logout(const Json& data, const Socket& socket) {
  const std::string account = text(data, "velmorUserName");
  const std::string profile = text(data, "profileName");
  if (!plainNames({profile})) return;
  // The account's listing-database managers go with the listing databases, after writing what they hold.
  if (plainNames({account})) controller_.listingUpdaters().removeDBManagerForUser(account, profile);
  // Runs even when the account name is not plain; such a name only skips the step on the listing
  // databases above.
  controller_.registry().removeUserOnLogout(account, profile);
  // The size display is the console user's, so the logout of another user leaves its calculation
  // running.
  if (isConsoleUserOrRoot(socket)) controller_.sizeWatch().StopSizeCalculationOfUIDisplay();
}

// The order matters: names are checked first, then the right to the account, and only then are
// files touched or other controllers told. It returns true for a repeat inside the window too,
// since the window limits the call to remote management and not the login itself.
bool VelmorMessageDispatcher::autoLogin(const Json& data) {
  const std::string account = text(data, "velmorUserName");
  const std::string profile = text(data, "profileName");
  if (!plainNames({account, profile})) {
    refuseMessage("AutoLogin", "invalid account or profile name");
    return false;
  }
  if (!loginAllowed("AutoLogin", account, profile)) return false;
  DaemonTrace::daemon(platform::format("AutoLogin Received User : %@ Profile : %@", account, profile));
  signInFiles(data, account, profile);
  const std::string key = account + "_" + profile;
  auto& recent = controller_.autoLoginDetails();
  const auto now = clock_->now();
  // A repeat does not renew the stored time. With logins at seconds 0, 8 and 11, the one at 8 is
  // skipped, and the one at 11 is measured from 0, goes through and is stored as the new start.
  if (auto it = recent.find(key); it != recent.end() && now - it->second <= kAutoLoginWindow) {
    DaemonTrace::remote(
        platform::format("AutoLogin less than 10 seconds found for user %@ profile %@\n", account, profile));
  } else {
    // Remote management always uses the secure calls, so the choice never changes here.
    recent[key] = now;
    controller_.remoteManagement().loginReceived(account, profile, false);
  }
  // From here on a repeated login is treated like a first one, so a client that reconnects quickly
  // still gets its progress and dedup state.
  postLastActivity(account, profile);
  controller_.coreOperationSwitch().sendProgressForOngoingCoreOperationToUser(account, profile);
  if (controller_.registry().isDedupServerForUserName(account)) sendDedupState(account, profile);
  return true;
}

// Both logins call this before they change anything. The account is matched with the login details
// first, so a name the profile has no claim to does not reach the count of accounts the profile
// may use.
bool VelmorMessageDispatcher::loginAllowed(std::string_view type, const std::string& account,
                                           const std::string& profile) {
  UserDS& registry = controller_.registry();
  // A profile acts only for the accounts its own login details name; nothing is kept for any other.
  if (!registry.profileLoginDetailsNameAccount(profile, account)) {
    refuseMessage(type, "the profile's login details do not name the account");
    return false;
  }
  // Nor for more accounts than a profile may use on this machine.
  if (!registry.admitAccountForProfile(account, profile)) {
    refuseMessage(type, "the profile uses the most accounts it may on this machine");
    return false;
  }
  return true;
}

// Returns nothing, so the login goes on whatever signIns_ decides about the account's files.
void VelmorMessageDispatcher::signInFiles(const Json& data, const std::string& account, const std::string& profile) {
  // The account's files in root's folders are the machine's: only the profile that holds the account here
  // changes them, and only a sign-in the account service accepted makes a profile its holder, whatever
  // another user's own login details say.
  signIns_.signedIn(account, profile, SignInAccountFiles::ofMessage(data));
}

void VelmorMessageDispatcher::sendDedupState(const std::string& account, const std::string& profile) {
  UserDS& registry = controller_.registry();
  if (registry.isEnumerationInProgressForUser(account, profile, "Online"))
    controller_.dedupHost()->sendScanningStatus("Online", profile, account, false, false);
  // A profile's enumeration may still be running for the account used before. Its counts are sent
  // only when the account matches; otherwise the file details are requested for the account given
  // here.
  auto enumeration = registry.getEnumerationControllerForProfile(profile, "Online");
  if (enumeration && enumeration->userName() == account)
    enumeration->sendCurrentFileCountAndSizeToClient();
  else
    controller_.dedupRequests().updateFileDetailsClient(profile, account, "Online", false);
}

// Does what autoLogin does without the time window, and also handles a change of account in the
// profile: the old status file, the lock state and the enumeration. The dedup part comes last and
// depends on whether the account is a dedup one.
bool VelmorMessageDispatcher::normalLogin(const Json& data, const Socket& socket) {
  const std::string account = text(data, "velmorUserName");
  const std::string profile = text(data, "profileName");
  if (!plainNames({account, profile})) {
    refuseMessage("NormalLogin", "invalid account or profile name");
    return false;
  }
  if (!loginAllowed("NormalLogin", account, profile)) return false;
  DaemonTrace::daemon(platform::format("NormalLogin Received User : %@ Profile : %@", account, profile));
  signInFiles(data, account, profile);
  // The profile's console session still serves another account: that account's last operation status is
  // no longer this profile's to show.
  if (const auto session = controller_.registry().connChannelForProfile(profile);
      session && !session->userName().empty() && session->userName() != account)
    forgetLastOperationStatus(session->userName(), account, profile);
  controller_.remoteManagement().loginReceived(account, profile, true);
  postLastActivity(account, profile);
  const std::string consoleUser = controller_.getConsoleUserName();
  // Taken as a pointer so that the queued work does not hold a reference to a local name. The
  // registry must outlive that work; the strings are copied into it.
  UserDS* registry = &controller_.registry();
  platform::DispatchQueue::global()->async([registry, account, consoleUser] {
    // The "profile" field carries the console user's name, not the profile that is logging in.
    const Json lock = {{"ChannelType", "UpdateLockDetails"},
                       {"profile", consoleUser},
                       {"UserName", account},
                       {"tabType", "AllTabs"}};
    // No profile is given, so the message is addressed by account, unlike the one in pingMessage,
    // which is addressed by profile.
    registry->sendData(ClientLinkMessage::make("RemoteManage", lock), kTagApplication, std::nullopt, account);
  });
  UserDS& users = controller_.registry();
  auto enumeration = users.getEnumerationControllerForProfile(profile, "Online");
  if (!users.isDedupServerForUserName(account)) {
    // Without dedup, an enumeration left by another account is ended: its timer data goes first,
    // then it is stopped, then it leaves the registry. One that runs for this same account is not
    // touched.
    if (enumeration && enumeration->userName() != account) {
      users.removeTimerDataForProfile(profile);
      enumeration->stopEnumeration();
      users.removeEnumerationControllerForProfile(profile, "Online");
    }
  } else {
    if (enumeration) {
      DaemonTrace::dedup(platform::format("Normal Login loggineduser: %@ in profile:  %@ olduser: %@", account, profile,
                                          enumeration->userName()));
      // The index is fetched only on a change of account; when the running enumeration is already
      // this account's, nothing is asked.
      if (enumeration->userName() != account) {
        users.removeTimerDataForProfile(profile);
        // The account's last server index, asked of the storage utility: off the loop, which it would hold.
        VelmorDaemonController* controller = &controller_;
        platform::DispatchQueue::global()->async([controller, account, profile] {
          controller->lastFileIndex().getLastIndexAndUpdate(account, profile);
        });
      }
    }
    // Three cases meet here. An enumeration of this account only has its state sent. With none
    // running, or with one of another account, a new enumeration is started.
    if (enumeration && enumeration->userName() == account) {
      sendDedupState(account, profile);
    } else {
      // The login's body is constant and names no backup set, so a copy is completed with "Online"
      // and used for both calls.
      Json request = data;
      request["BackupsetType"] = "Online";
      controller_.dedupRequests().startEnumeration(request);
      controller_.dedupRequests().updateUI(request);
    }
    // The server's index time is asked as the profile's user: only for a client that acts for that profile.
    if (socket && socket->mayActForProfile(profile))
      controller_.dedupIndexCheck().dispatchCallForPerformSyncCheck(account, profile);
  }
  // The account's file database is made when work first needs it (an enumeration, a backup), not here.
  return true;
}

void VelmorMessageDispatcher::forgetLastOperationStatus(const std::string& previous, const std::string& account,
                                                        const std::string& profile) {
  // The names are captured by value, and the previous account serves only the trace line; the file
  // is found through the profile.
  platform::DispatchQueue::global()->asyncAfter(kAccountSwitchStatusDelay, [previous, account, profile] {
    // The home folder is looked up when the delay is over, not when the work is queued. A profile
    // without a home, or a path that cannot be formed, ends the work quietly.
    const auto owner = platform::ProfileFiles::forUser(profile);
    const auto path = owner ? ConfiguredPath::forKey("lastOperationStatus", {owner->home}) : std::nullopt;
    if (!path) return;
    DaemonTrace::remote(platform::format("Removing last operation status file as account switch observed  previous "
                                         "user : %@ User : %@ Profile : %@",
                                         previous, account, profile));
    // Inside the user's home: no link on the way is followed.
    platform::SecureFile::remove(*path);
  });
}

// Shared by the requests that start, fill or delete a file list. The peer's right to the profile
// is checked first, then the profile's claim to the account.
bool VelmorMessageDispatcher::fileListRequestAllowed(std::string_view type, const Json& data, const Socket& socket) {
  const auto names = DedupEnumerationRequests::namesOfRequest(data);
  if (!names || !socket || !socket->mayActForProfile(names->profile)) {
    refuseMessage(type, "invalid account or profile");
    return false;
  }
  // An empty account passes, for requests that name just a profile. A named one must appear in
  // that profile's login details.
  if (!names->account.empty() && !controller_.registry().profileLoginDetailsNameAccount(names->profile, names->account)) {
    refuseMessage(type, "the profile's login details do not name the account");
    return false;
  }
  return true;
}

void VelmorMessageDispatcher::deleteOperation(const Json& data, const Socket& socket) {
  if (!data.is_object() || !fileListRequestAllowed("DeleteOperation", data, socket)) return;
  controller_.dedupRequests().deleteFilesDB(data);
}

// The body's "type" field selects the work. File list requests go through the shared check,
// "EnumerationNow" makes its own checks, and other values end after the trace line.
void VelmorMessageDispatcher::enumeration(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  DaemonTrace::daemon("Enumeration Received with Details " + velmor::ClientLogText::json(data));
  const std::string type = text(data, "type");
  if (type == "NormalEnumeration" || type == "FileEnumeration") {
    if (!fileListRequestAllowed("Enumeration", data, socket)) return;
    if (type == "NormalEnumeration")
      controller_.dedupRequests().startEnumeration(data);
    else
      controller_.dedupRequests().insertFilesDB(data);
  } else if (type == "EnumerationNow") {
    // Only the presence of these two fields is used; their values are not read here.
    const bool backupSet = has(data, "changeBackupSet");
    const bool exclude = has(data, "ExcludeSettings");
    if (!plainNames({text(data, "UserName"), text(data, "Profile")})) {
      refuseMessage("Enumeration", "invalid account or profile name");
      return;
    }
    if (!socket || !socket->mayActForProfile(text(data, "Profile"))) {
      refuseMessage("Enumeration", "a profile the client may not act for");
      return;
    }
    // Only for an account the profile's own login details name.
    if (!controller_.registry().profileLoginDetailsNameAccount(text(data, "Profile"), text(data, "UserName"))) {
      refuseMessage("Enumeration", "the profile's login details do not name the account");
      return;
    }
    // Neither setting changed, so the enumeration is requested directly and no backup is stopped.
    if (!backupSet && !exclude) {
      controller_.enumerationNowFromSetting(text(data, "UserName"), text(data, "Profile"));
      return;
    }
    // Raised for an exclude change as well. With "ExcludeSettings" alone both flags end up set;
    // with "changeBackupSet" alone only this one is.
    controller_.setIsBackupSetModified(true);
    if (exclude) controller_.setIsExcludeSettingsModified(true);
    // The exclude change wins when both fields are present, because a single cancel type can be
    // passed on.
    const std::int64_t cancelType =
        exclude ? CoreOperationSwitch::kCancelExcludeSettingsChanged : CoreOperationSwitch::kCancelBackupSetChanged;
    controller_.coreOperationSwitch().stopBackupAndRestartEnumerationAndBackupWithDetails(
        {{"userName", text(data, "UserName")}, {"profileName", text(data, "Profile")},
         {"cancelType", static_cast<std::uint64_t>(cancelType)}});
    controller_.continuousProtection().enumerationNowChanged(text(data, "UserName"), text(data, "Profile"));
  }
}

void VelmorMessageDispatcher::backupSetChanged(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  const std::string change = text(data, "ChangeType");
  // Other kinds of change are dropped before the client is checked, and without a refusal line.
  if (change != "Online" && change != "Local") return;
  if (!isConsoleUserOrRoot(socket)) {
    refuseMessage("BackupSetChanged", "the client is not the console user's");
    return;
  }
  // The argument is true for "Local" and false for "Online".
  controller_.sizeWatch().backupSetChanged(change == "Local");
  controller_.continuousProtection().backupSetChanged();
}

// Guards the size calculation, which is shared by the machine. A missing socket or an unknown uid
// counts as no. Root passes on its uid alone, without a name lookup.
bool VelmorMessageDispatcher::isConsoleUserOrRoot(const Socket& socket) const {
  if (!socket) return false;
  const auto uid = socket->peerUid();
  if (!uid) return false;
  if (*uid == 0) return true;
  const auto name = socket->peerUserName();
  // The test for an empty name keeps a nameless peer from matching should the console login name
  // be empty too.
  return name && !name->empty() && *name == SizeResultFiles::consoleLoginName();
}

void VelmorMessageDispatcher::calculateSize(const Json& data, const Socket& socket) {
  if (!isConsoleUserOrRoot(socket)) {
    refuseMessage("CalculateSize", "the client is not the console user's");
    return;
  }
  controller_.sizeWatch().CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin(text(data, "velmorUserName"));
}

void VelmorMessageDispatcher::stopSizeCalculation(const Socket& socket) {
  if (!isConsoleUserOrRoot(socket)) {
    refuseMessage("StopSizeCalculation", "the client is not the console user's");
    return;
  }
  controller_.sizeWatch().StopSizeCalculationOfUIDisplay();
}

void VelmorMessageDispatcher::stopLocalBackupAndRestartOnlineBackup(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  const std::string account = text(data, "UserName");
  const std::string profile = text(data, "Profile");
  if (!plainNames({account, profile}) || !socket || !socket->mayActForProfile(profile)) {
    refuseMessage("StopLocalBackupAndRestartOnlineBackup", "invalid account or a profile the client may not act for");
    return;
  }
  controller_.olderJobStops().stopLocalBackupAndStartOnlineBackup(account, profile, CurrentJobsFile::defaultPath());
}

// The older job route steers only the jobs of a profile the client may act for.
void VelmorMessageDispatcher::backupRestore(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  const std::string account = text(data, "UserName");
  const std::string profile = text(data, "Profile");
  if (!plainNames({account, profile}) || !socket || !socket->mayActForProfile(profile)) {
    refuseMessage("BackupRestore", "invalid account or a profile the client may not act for");
    return;
  }
  controller_.checkForBackup(data);
}

// The root device file is machine-wide: only a root peer may change it (no client sends this).
void VelmorMessageDispatcher::saveRootDeviceInfo(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  // A null socket and an unknown uid are both refused, since neither equals uid 0.
  if (!socket || socket->peerUid() != std::optional<uid_t>(0)) {
    refuseMessage("SaveRootDeviceInfo", "only the super-user may change the machine's device file");
    return;
  }
  // The message's "DeviceInfo" is merged into the file, not the message itself.
  const auto info = data.find("DeviceInfo");
  // This test is what makes the dereference of asDict() below valid: an object converts to a
  // dictionary, while another kind of value would not.
  if (info == data.end() || !info->is_object()) {
    refuseMessage("SaveRootDeviceInfo", "no DeviceInfo dictionary");
    return;
  }
  DeviceRecords::saveDeviceInfoWithDict(*toPlist(*info).asDict(), DeviceRecords::rootDeviceInfoPath());
}

void VelmorMessageDispatcher::setPermisson() {
  // With a user name known the permission is set at once. Otherwise it is tried once after five
  // seconds, and the name is not tested again at that point.
  if (!controller_.gVelmorUserName().empty()) {
    controller_.setPermission();
    return;
  }
  VelmorDaemonController* controller = &controller_;
  platform::DispatchQueue::main()->asyncAfter(kSetPermissionDelay, [controller] { controller->setPermission(); });
}

void VelmorMessageDispatcher::postLogOperationStatus(const Json& data, bool registerAlerts) {
  if (!data.is_object()) return;
  // The two types spell their fields differently: "UserName" and "ProfileName" for
  // "RegisterAlerts", "userName" and "profileName" for "LogReports". Reading the wrong pair would
  // give empty names.
  const std::string account = text(data, registerAlerts ? "UserName" : "userName");
  const std::string profile = text(data, registerAlerts ? "ProfileName" : "profileName");
  // The notice is for the console session of a profile signed in to an account: one that names no such
  // pair has nothing to act on and costs nothing more.
  if (!plainNames({account, profile}) || !controller_.registry().profileLoginDetailsNameAccount(profile, account)) {
    refuseMessage(registerAlerts ? "RegisterAlerts" : "LogReports", "it names no profile signed in to an account here");
    return;
  }
  if (!registerAlerts) {
    postLastActivity(account, profile);
    return;
  }
  // The client link keeps the body short; its conversion still runs off the loop.
  alertsQueue_->async([data = data] {
    // Works on the copy captured by the queue, as the message may be gone by now. The body was
    // checked to be an object at the top, so the dictionary is there.
    platform::PlistDict info = *toPlist(data).asDict();
    // Set after the conversion, so it replaces any "Type" the client put in the body.
    info["Type"] = "RegisterAlerts";
    platform::NotificationCenter::defaultCenter().post("logOperationStatus", std::move(info));
  });
}

void VelmorMessageDispatcher::postLastActivity(std::string_view account, std::string_view profile) {
  // This and the alerts notice share one name, so receivers have to tell them apart by "Type".
  platform::NotificationCenter::defaultCenter().post(
      "logOperationStatus",
      {{"UserName", std::string(account)}, {"ProfileName", std::string(profile)}, {"Type", "LastActivity"}});
}

void VelmorMessageDispatcher::remoteManage(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  // The change acts on the profile's session: only a client of that profile (or root) may send it.
  const std::string profile = text(data, "Profile");
  if (!plainNames({profile}) || !socket || !socket->mayActForProfile(profile)) {
    refuseMessage("RemoteManage", "invalid profile, or one the client may not act for");
    return;
  }
  // The account is optional here, but one that is sent must be plain.
  if (has(data, "UserName") && !plainNames({text(data, "UserName")})) {
    refuseMessage("RemoteManage", "invalid account name");
    return;
  }
  // The channel and backup type are free text from the client and are quoted for the log. The
  // profile has passed the name check and is written as it is.
  DaemonTrace::daemon(platform::format("RemoteManage Received Channel : %@ BackupType : %@ Profile : %@",
                                       velmor::ClientLogText::quoted(text(data, "ChannelType")),
                                       velmor::ClientLogText::quoted(text(data, "BackupType")), profile));
  controller_.remoteManagement().remoteManage(data);
}

// Unlike the other handlers that refuse, this one answers the client, which waits to learn whether
// its schedule was saved. Without a socket there is nobody to answer and nothing is done.
void VelmorMessageDispatcher::scheduleChange(const Json& data, const Socket& socket) {
  if (!socket) return;
  // Only the daemon writes the schedule archive, and only a client of the profile (or root) changes that
  // profile's items.
  const std::string profile = text(data, "profileName");
  // Holds at most one refusal. The client's right is tested before the scheduler's presence, so a
  // client without the right is told that, and not that the scheduler is busy.
  std::optional<ScheduleChangeResult> refused;
  VelmorSchedulerController* scheduler = controller_.schedulerController();
  if (!plainNames({profile}) || !socket->mayActForProfile(profile)) {
    refuseMessage("ScheduleChange", "invalid profile, or one the client may not act for");
    refused = ScheduleChangeRequests::refusal(data, "The scheduled jobs of another user cannot be changed.");
  } else if (!scheduler) {
    refused = ScheduleChangeRequests::refusal(data, ScheduleChangeRequests::kBusyText);
  }
  if (refused) {
    socket->sendMessage(refused->message());
    return;
  }
  // Counted per sender, so one user's flood answers only that user's saves busy.
  scheduler->changeRequests().receive(
      data, [socket](const Json& answer) { socket->sendMessage(answer); }, socket->peerUid());
}

void VelmorMessageDispatcher::stopAllChannel(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  const std::string account = text(data, "UserName");
  if (!plainNames({account}) || !socket) {
    refuseMessage("StopAllChannel", "invalid account name");
    return;
  }
  // The message names an account but no profile, so the right is asked through this callback for
  // each profile the call puts to it, rather than once up front.
  controller_.remoteManagement().stopAllChannel(
      account, [socket](std::string_view profile) { return socket->mayActForProfile(profile); });
}

// --- Start-backup timer and backup status of dedup accounts ---

void VelmorMessageDispatcher::fireBackupTimer(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  DaemonTrace::daemon("FireBackupTimer Message Received = " + velmor::ClientLogText::json(data));
  const std::string profile = text(data, "profileName");
  if (!plainNames({text(data, "userName"), profile}) || !socket || !socket->mayActForProfile(profile)) {
    refuseMessage("FireBackupTimer", "invalid names, or a profile the client may not act for");
    return;
  }
  // Without a dedup host the request ends here, with the trace line above as its only effect.
  if (const auto host = controller_.dedupHost()) host->initiateBackupTimer(data);
}

// Every file of the account's backup set is to be backed up again.
void VelmorMessageDispatcher::resetBackupStatus(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  const std::string account = text(data, "UserName");
  const std::string profile = text(data, "Profile");
  if (!plainNames({account, profile}) || !socket || !socket->mayActForProfile(profile)) {
    refuseMessage("ResetBackupStatus", "invalid names, or a profile the client may not act for");
    return;
  }
  const auto database = controller_.registry().dbControllerForUser(account, profile);
  // A missing database and a failed reset share one trace line, and the client gets no answer. The
  // first test must stay first, since the second one uses the pointer. Only the "Online" backup
  // set is reset.
  if (!database || !database->counts().resetBackupStatusForAllFilesInDkfileForProfile(profile, "Online"))
    DaemonTrace::daemon(platform::format("The backup status of user %@ profile %@ could not be reset", account, profile));
}

// --- Archive cleanup ---

void VelmorMessageDispatcher::archiveCleanup(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  const std::string profile = text(data, "Profile");
  if (!plainNames({text(data, "UserName"), profile}) || !socket || !socket->mayActForProfile(profile)) {
    refuseMessage("ArchiveCleanup", "invalid names, or a profile the client may not act for");
    return;
  }
  controller_.performArchiveCleanup(data);
}

void VelmorMessageDispatcher::recreateArchiveCleanupDB(const Json& data, const Socket& socket) {
  if (!data.is_object()) return;
  // The field is "ProfileName" here but "Profile" in archiveCleanup. Reading the other name would
  // leave the profile empty.
  const std::string profile = text(data, "ProfileName");
  if (!plainNames({text(data, "UserName"), profile}) || !socket || !socket->mayActForProfile(profile)) {
    refuseMessage("RecreateArchiveCleanupDB", "invalid names, or a profile the client may not act for");
    return;
  }
  controller_.archiveCleanup().recreateArchiveCleanupDB(data);
}

}  // namespace velmor::daemon
