#include "daemon/core/UserDS.h"

#include <unistd.h>

#include <algorithm>

#include "common/db/DataBaseController.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/ClientLogText.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityPaths.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/ClientLinkConnection.h"
#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/ClientLinkTrace.h"
#include "daemon/core/ConsoleSessionHandle.h"
#include "daemon/core/TimerData.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

struct UserDS::Clients {
  std::vector<Socket> connectedSockets;
  std::map<std::string, std::string, std::less<>> profileUser;
  std::map<std::string, Socket, std::less<>> profileClientSock;
  std::map<std::string, Socket, std::less<>> profileMonitorSock;
  std::map<std::string, std::set<std::string>, std::less<>> userLoggedInProfiles;
};

namespace {

template <typename Map>
auto findValue(const Map& map, std::string_view key) -> std::optional<typename Map::mapped_type> {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void refuseName(std::string_view what, std::string_view name) {
  ClientLinkTrace::log("Registry refused an invalid " + std::string(what) + " name " +
                       velmor::ClientLogText::quoted(name));
}

}  // namespace

UserDS::Environment UserDS::systemEnvironment() {
  Environment env;
  env.consoleUserName = [] { return velmor::DKUtility::currentConsoleUserName(); };
  env.homeDirectoryForUser = [](std::string_view user) { return platform::Paths::homeDirectoryForUser(user); };
  env.machineName = [] { return velmor::DKUtility::machineName(); };
  env.configValue = [](std::string_view key) { return velmor::DKLocalizedString(key); };
  env.lastLoginDetailsPath = [](std::string_view profile) {
    return velmor::DKUtility::pathForApplicationFile(profile);
  };
  env.uidForUser = [](std::string_view user) -> std::optional<uid_t> {
    if (auto ids = platform::Paths::idsForUser(user)) return ids->first;
    return std::nullopt;
  };
  env.machineAccounts = &MachineAccounts::shared();
  return env;
}

UserDS::UserDS() : UserDS(systemEnvironment()) {}

UserDS::UserDS(Environment environment)
    : env_(std::move(environment)), clients_(std::make_unique<Clients>()) {}

UserDS::~UserDS() {
  // Managers that outlive the registry no longer report to it.
  std::lock_guard lock(thumbnailMutex_);
  for (auto& [name, manager] : thumbnailControllers_)
    if (manager) manager->setUploadFinishedHandler({});
}

// --- Thumbnail managers ---

std::shared_ptr<ThumbnailOperationManager> UserDS::thumbnailCtrlForUser(const velmor::VelmorUserData& user,
                                                                        std::string_view profile) {
  const std::string userName = user.userName();
  if (!isValidName(userName) || !isValidName(profile)) return nullptr;
  std::lock_guard lock(thumbnailMutex_);
  auto& held = thumbnailControllers_[userName];
  if (!held) {
    held = ThumbnailOperationManager::initWithUser(user, std::string(profile));
    held->setUploadFinishedHandler([this, userName](ThumbnailOperationManager& manager) {
      thumbnailJobFinishedForUser(userName, manager);
    });
  } else {
    held->setMUser(user);  // kept after a backup that ended badly: uploads with today's password and key
  }
  return held;
}

void UserDS::thumbnailJobFinishedForUser(std::string_view userName) {
  std::shared_ptr<ThumbnailOperationManager> released;
  std::lock_guard lock(thumbnailMutex_);
  if (const auto it = thumbnailControllers_.find(userName); it != thumbnailControllers_.end()) {
    released = std::move(it->second);
    thumbnailControllers_.erase(it);
  }
}

void UserDS::thumbnailJobFinishedForUser(std::string_view userName,
                                         const ThumbnailOperationManager& manager) {
  std::shared_ptr<ThumbnailOperationManager> released;
  std::lock_guard lock(thumbnailMutex_);
  if (const auto it = thumbnailControllers_.find(userName);
      it != thumbnailControllers_.end() && it->second.get() == &manager) {
    released = std::move(it->second);
    thumbnailControllers_.erase(it);
  }
}

namespace {
std::shared_ptr<UserDS>& processInstance() {
  static std::shared_ptr<UserDS> instance = std::make_shared<UserDS>();
  return instance;
}
}  // namespace

UserDS& UserDS::userDsObject() { return *processInstance(); }

void UserDS::installAsDaemonServices(std::shared_ptr<velmor::DaemonServices> controller) {
  auto& instance = processInstance();
  instance->setControllerServices(std::move(controller));
  velmor::DaemonServices::setShared(instance);
}

bool UserDS::isValidName(std::string_view name) { return velmor::isValidAccountName(name); }

// ---- Clients and sockets

void UserDS::addEntryForUser(std::optional<std::string_view> account, std::string_view atProfile,
                             const Socket& withSocetID, bool ifClient) {
  if (!isValidName(atProfile)) return refuseName("profile", atProfile);
  if (account && !isValidName(*account)) return refuseName("account", *account);
  if (!withSocetID) return;
  if (ifClient) {
    ClientLinkTrace::log(platform::format("Adding client socket for profile %@ with port %u",
                                          std::string(atProfile),
                                          static_cast<std::int64_t>(withSocetID->localPort())));
  }
  const std::string profile(atProfile);
  std::lock_guard lock(clientsMutex_);
  auto& c = *clients_;
  // Closed sockets can receive nothing; dropping them keeps reconnecting clients from piling up.
  std::erase_if(c.connectedSockets, [](const Socket& s) { return !s->isOpen(); });
  c.connectedSockets.push_back(withSocetID);
  if (account) {
    c.profileUser[profile] = std::string(*account);
  } else {
    c.profileUser.erase(profile);
  }
  if (ifClient) {
    c.profileClientSock[profile] = withSocetID;
    if (account) {
      // The application is signed in to one account: the profile leaves the set of any other, and an
      // account left without profiles leaves the table.
      for (auto it = c.userLoggedInProfiles.begin(); it != c.userLoggedInProfiles.end();) {
        if (it->first != *account) it->second.erase(profile);
        it = it->second.empty() && it->first != *account ? c.userLoggedInProfiles.erase(it) : std::next(it);
      }
      c.userLoggedInProfiles[std::string(*account)].insert(profile);
    }
  } else {
    c.profileMonitorSock[profile] = withSocetID;
  }
}

void UserDS::removeUserOnLogout(std::string_view /*account*/, std::string_view fromProfile) {
  if (!isValidName(fromProfile)) return refuseName("profile", fromProfile);
  {
    std::lock_guard lock(clientsMutex_);
    auto& c = *clients_;
    if (auto it = c.profileClientSock.find(fromProfile); it != c.profileClientSock.end()) {
      const Socket socket = it->second;
      std::erase(c.connectedSockets, socket);
      c.profileClientSock.erase(it);
    }
  }
  ClientLinkTrace::log(
      platform::format("Removing client socket for profile %@ on logout", std::string(fromProfile)));
}

std::vector<UserDS::Socket> UserDS::socketsForAllMonitors() const {
  std::lock_guard lock(clientsMutex_);
  std::vector<Socket> out;
  for (const auto& [_, socket] : clients_->profileMonitorSock) out.push_back(socket);
  return out;
}

std::map<std::string, UserDS::Socket> UserDS::monitorSocketsByProfile() const {
  std::lock_guard lock(clientsMutex_);
  return {clients_->profileMonitorSock.begin(), clients_->profileMonitorSock.end()};
}

std::vector<UserDS::Socket> UserDS::socketsForAllClientsWithUser(std::string_view account) const {
  std::vector<Socket> out;
  if (!isValidName(account)) return out;
  std::lock_guard lock(clientsMutex_);
  for (const auto& [profile, user] : clients_->profileUser) {
    if (user != account) continue;
    if (auto socket = findValue(clients_->profileClientSock, profile)) out.push_back(*socket);
  }
  return out;
}

std::optional<std::string> UserDS::userLoggedInProfile(std::string_view profile) const {
  if (!isValidName(profile)) return std::nullopt;
  std::lock_guard lock(clientsMutex_);
  return findValue(clients_->profileUser, profile);
}

std::optional<std::set<std::string>> UserDS::profilesForUser(std::string_view account) const {
  if (!isValidName(account)) return std::nullopt;
  std::lock_guard lock(clientsMutex_);
  return findValue(clients_->userLoggedInProfiles, account);
}

UserDS::Socket UserDS::socketOnProfile(std::string_view profile) const {
  if (!isValidName(profile)) return nullptr;
  std::lock_guard lock(clientsMutex_);
  return findValue(clients_->profileClientSock, profile).value_or(nullptr);
}

UserDS::Socket UserDS::monitorSocketOnProfile(std::string_view profile) const {
  if (!isValidName(profile)) return nullptr;
  std::lock_guard lock(clientsMutex_);
  return findValue(clients_->profileMonitorSock, profile).value_or(nullptr);
}

std::map<std::string, std::string> UserDS::getProfileUserDetails() const {
  std::lock_guard lock(clientsMutex_);
  return {clients_->profileUser.begin(), clients_->profileUser.end()};
}

std::vector<UserDS::Socket> UserDS::connectedSockets() const {
  std::lock_guard lock(clientsMutex_);
  return clients_->connectedSockets;
}

// ---- Sends

void UserDS::sendToAll(const std::vector<Socket>& sockets, const nlohmann::json& message) {
  if (sockets.empty()) return;
  const std::string frame = ClientLinkMessage::frame(message);
  for (const auto& socket : sockets) {
    if (socket) socket->send(frame);
  }
}

void UserDS::sendData(const nlohmann::json& message, int /*tag*/, std::optional<std::string_view> toProfile) {
  if (!toProfile) return sendToAll(socketsForAllMonitors(), message);
  if (auto socket = monitorSocketOnProfile(*toProfile)) sendToAll({socket}, message);
}

void UserDS::sendData(const nlohmann::json& message, int /*tag*/, std::optional<std::string_view> toProfile,
                      std::string_view forUser) {
  if (!toProfile) return sendToAll(socketsForAllClientsWithUser(forUser), message);
  // Only the named profile's own application, and only while it is signed in to the account: another
  // user's application that registered with the same account hears nothing of this profile's work.
  if (userLoggedInProfile(*toProfile) != std::optional<std::string>(forUser)) return;
  if (auto socket = socketOnProfile(*toProfile)) sendToAll({socket}, message);
}

void UserDS::sendTCPToClientSpecifiedProfileWithData(const nlohmann::json& message, int tag,
                                                     std::optional<std::string_view> toProfile,
                                                     std::string_view forUser) {
  sendData(message, tag, toProfile, forUser);
}

// ---- Account kind and per-account values

std::optional<int> UserDS::storedType(std::string_view account) const {
  std::lock_guard lock(typesMutex_);
  return findValue(userNameType_, account);
}

void UserDS::setUserType(int type, std::string_view forUserName) {
  if (!isValidName(forUserName)) return refuseName("account", forUserName);
  std::lock_guard lock(typesMutex_);
  userNameType_.emplace(std::string(forUserName), type);
}

int UserDS::typeOfUser(std::string_view userName) {
  if (!isValidName(userName)) {
    refuseName("account", userName);
    return kUserTypeUnknown;
  }
  if (auto type = storedType(userName)) return *type;
  const std::string account(userName);
  // A kind told by login details of a profile that does not hold the account is answered, never kept.
  bool keep = true;
  // The first stored kind wins, also against a concurrent caller; that kind is the answer.
  auto store = [&](int type) {
    if (!keep) return type;
    setUserType(type, account);
    return storedType(account).value_or(type);
  };

  const std::string infoPath =
      platform::Paths::standardize(platform::format(env_.configValue("UserInfoPath"), account));
  ClientLinkTrace::log(
      platform::format("Checking File %@ for user type for user %@ ", infoPath, account));
  auto details = platform::PropertyList::readDictionary(infoPath);
  if (!details) {
    std::string loginPath;
    const auto console = env_.consoleUserName ? env_.consoleUserName() : std::nullopt;
    const auto profile = console ? profileNamed(*console) : std::nullopt;
    if (profile && profileMaySpeakForAccount(profile->name, account)) {
      loginPath = platform::Paths::standardize(
          platform::format(env_.configValue("LoginDetailsFilePath"), profile->home, account));
      // The user's own file, read without following a link: another user's details never count.
      details = ProfileFileReader::readDictionary(*profile, loginPath, ProfileFileReader::Owners::UserOnly);
      keep = !env_.machineAccounts ||
             env_.machineAccounts->holds({profile->name, profile->uid}, account);
    } else if (profile) {
      ClientLinkTrace::log("The console user's login details do not tell the kind of account " + account +
                           ": another profile holds it on this machine");
    }
    if (details && !details->count("dedup")) {
      auto zts = details->find("isZTS");
      if (zts == details->end() || !zts->second.boolValue(false)) {
        const int type = store(kUserTypeRsync);
        ClientLinkTrace::log(platform::format("Setting user type for user : %@ %ld", account,
                                              static_cast<std::int64_t>(type)));
        return type;
      }
    }
    ClientLinkTrace::log(platform::format(
        "User info : %@ file does not exist  for user %@ \n Checking for login plist %@", infoPath, account,
        loginPath));
  }
  if (!details) {
    // Nothing to go by yet: say so rather than guess a kind, and look again next time.
    ClientLinkTrace::log("Returning user type unknown, no data available yet for user " + account);
    return kUserTypeUnknown;
  }
  const auto dedup = details->find("dedup");
  const std::string dedupValue = dedup == details->end() ? std::string() : dedup->second.stringValue();
  if (dedupValue == "on" || dedupValue == "off") {
    const int type = store(dedupValue == "on" ? kUserTypeDedup : kUserTypeStorage);
    ClientLinkTrace::log(
        platform::format("Setting user type for user : %@ %ld", account, static_cast<std::int64_t>(type)));
    return type;
  }
  const std::string ztsPath =
      platform::Paths::standardize(platform::format(env_.configValue("ZtsUserDetails"), account));
  const bool ztsExists = access(ztsPath.c_str(), F_OK) == 0;
  const int type = store(ztsExists ? kUserTypeStorage : kUserTypeRsync);
  ClientLinkTrace::log(platform::format("Returning user type for Dunmeer user : %@ %ld", account,
                                        static_cast<std::int64_t>(type)));
  ClientLinkTrace::log("Returning user type EUserNone, old data available");
  return type;
}

bool UserDS::isDedupServerForUserName(std::string_view userName) {
  const int type = typeOfUser(userName);
  return type == kUserTypeDedupServer || type == kUserTypeDedup;
}

std::string UserDS::currentMPCNameForUser(std::string_view userName) {
  const auto fallback = [&] { return env_.machineName ? env_.machineName() : std::string(); };
  if (!isValidName(userName)) return fallback();
  const std::string path = platform::Paths::standardize(env_.configValue("MultiplePCStateFilePath"));
  if (auto state = platform::PropertyList::readDictionary(path)) {
    if (auto entry = state->find(std::string(userName)); entry != state->end()) {
      if (const auto* value = entry->second.find("MultipleMacFolderName")) {
        std::string name = value->stringValue();
        if (!name.empty()) return name;
      }
    }
  }
  return fallback();
}

std::string UserDS::getZTSSrvPort(std::string_view profileName) {
  if (!isValidName(profileName) || !env_.lastLoginDetailsPath) return "443";
  const std::string path = env_.lastLoginDetailsPath(profileName);
  if (path.empty()) return "443";
  auto details = platform::PropertyList::readDictionary(path);
  if (!details) return "443";
  auto port = details->find("ztssrvrport");
  if (port == details->end()) return "443";
  std::string text = port->second.stringValue();
  return text.empty() ? "443" : text;
}

// ---- Controller side, forwarded

void UserDS::setControllerServices(std::shared_ptr<velmor::DaemonServices> controller) {
  {
    std::lock_guard lock(controllerMutex_);
    controller_ = std::move(controller);
  }
  userNamesChanged();
}

#define VELMOR_FORWARD(call, base)                 \
  std::shared_ptr<velmor::DaemonServices> target;  \
  {                                                \
    std::lock_guard lock(controllerMutex_);        \
    target = controller_;                          \
  }                                                \
  return target ? target->call : base;

std::string UserDS::pathForApplicationFile(int fileId) {
  VELMOR_FORWARD(pathForApplicationFile(fileId), DaemonServices::pathForApplicationFile(fileId))
}
std::optional<std::string> UserDS::currentdunmeerUserName() {
  VELMOR_FORWARD(currentdunmeerUserName(), DaemonServices::currentdunmeerUserName())
}
std::optional<std::string> UserDS::currentvelmorUserName() {
  VELMOR_FORWARD(currentvelmorUserName(), DaemonServices::currentvelmorUserName())
}
void UserDS::timerBeginsIdling() { VELMOR_FORWARD(timerBeginsIdling(), DaemonServices::timerBeginsIdling()) }
void UserDS::timerFinishedIdling() {
  VELMOR_FORWARD(timerFinishedIdling(), DaemonServices::timerFinishedIdling())
}
#undef VELMOR_FORWARD

// ---- File databases

std::optional<OperationProfile> UserDS::profileNamed(std::string_view profile) const {
  if (!isValidName(profile)) return std::nullopt;
  const auto home = env_.homeDirectoryForUser ? env_.homeDirectoryForUser(profile) : std::nullopt;
  const auto uid = env_.uidForUser ? env_.uidForUser(profile) : std::nullopt;
  if (!home || home->empty() || !uid) return std::nullopt;
  return OperationProfile{std::string(profile), platform::Paths::standardize(*home), uid.value(), 0};
}

bool UserDS::admitAccountForProfile(std::string_view account, std::string_view profile) {
  if (!env_.machineAccounts) return true;
  const auto user = profileNamed(profile);
  if (user && isValidName(account) &&
      env_.machineAccounts->use({user->name, user->uid}, account) != MachineAccounts::Use::refused)
    return true;
  ClientLinkTrace::log(platform::format("Refused account %@ for profile %@: no local user, or the profile uses "
                                        "%ld accounts on this machine already, the most it may",
                                        ClientLogText::quoted(account), ClientLogText::quoted(profile),
                                        static_cast<std::int64_t>(env_.machineAccounts->maxAccountsPerProfile())));
  return false;
}

bool UserDS::profileMaySpeakForAccount(std::string_view profile, std::string_view account) const {
  if (!env_.machineAccounts) return true;
  const auto user = profileNamed(profile);
  return user && env_.machineAccounts->mayChangeMachineState({user->name, user->uid}, account);
}

bool UserDS::profileLoginDetailsNameAccount(std::string_view profile, std::string_view account) const {
  if (!isValidName(account)) return false;
  const auto owner = profileNamed(profile);
  if (!owner) return false;
  // Only the user's own programs write these details.
  using Owners = ProfileFileReader::Owners;
  const std::string pattern = env_.configValue ? env_.configValue("LoginDetailsFilePath") : std::string();
  if (!pattern.empty() && pattern != "LoginDetailsFilePath") {
    const std::string path =
        platform::Paths::standardize(platform::format(pattern, owner->home, std::string(account)));
    if (ProfileFileReader::readDictionary(*owner, path, Owners::UserOnly)) return true;
  }
  if (!env_.lastLoginDetailsPath) return false;
  const auto last = ProfileFileReader::readDictionary(*owner, env_.lastLoginDetailsPath(profile), Owners::UserOnly);
  if (!last) return false;
  const auto named = last->find("VelmorUsername");
  return named != last->end() && named->second.stringValue() == account;
}

std::shared_ptr<velmor::DataBaseController> UserDS::findDataBaseController(std::string_view profile,
                                                                           std::string_view account) const {
  if (auto held = dataBaseController_.find(profile);
      held != dataBaseController_.end() && held->second.first == account) {
    return held->second.second;
  }
  if (auto released = releasedDataBaseControllers_.find({std::string(profile), std::string(account)});
      released != releasedDataBaseControllers_.end()) {
    return released->second.lock();
  }
  return nullptr;
}

std::shared_ptr<velmor::DataBaseController> UserDS::dbControllerForUser(std::string_view account,
                                                                        std::string_view profileName) {
  if (!isValidName(account)) return refuseName("account", account), nullptr;
  if (!isValidName(profileName)) return refuseName("profile", profileName), nullptr;
  {
    std::lock_guard lock(dbMutex_);
    if (auto found = findDataBaseController(profileName, account)) return found;
  }
  // Files are made only for an account the profile signed in to, never for a name a client made up, and
  // for no more accounts than a profile may use here.
  if (!profileLoginDetailsNameAccount(profileName, account)) {
    ClientLinkTrace::log("No file database for account " + ClientLogText::quoted(account) + " on profile " +
                         ClientLogText::quoted(profileName) + ": the profile's login details do not name the account");
    return nullptr;
  }
  if (!admitAccountForProfile(account, profileName)) return nullptr;
  // Made outside the lock; a concurrent maker's controller wins and this one is dropped unopened.
  auto controller = std::make_shared<velmor::DataBaseController>(std::string(account), std::string(profileName));
  // Goes after the lock is released: closing its files waits for work already running on them.
  std::shared_ptr<velmor::DataBaseController> released;
  {
    std::lock_guard lock(dbMutex_);
    if (auto found = findDataBaseController(profileName, account)) return found;
    std::erase_if(releasedDataBaseControllers_, [](const auto& entry) { return entry.second.expired(); });
    auto& held = dataBaseController_[std::string(profileName)];
    if (held.second) {
      releasedDataBaseControllers_[{std::string(profileName), held.first}] = held.second;
      released = std::move(held.second);
    }
    held = {std::string(account), controller};
  }
  controller->initializeMainDataBase(isDedupServerForUserName(account));
  return controller;
}

// ---- Start-backup timer records

std::shared_ptr<TimerData> UserDS::createTimerDataWithDetailsAndAdd(const nlohmann::json& details) {
  if (!details.is_object()) return nullptr;
  const auto profile = details.value("profileName", std::string());
  const auto user = details.value("userName", std::string());
  if (!isValidName(profile)) return refuseName("profile", profile), nullptr;
  if (!user.empty() && !isValidName(user)) return refuseName("account", user), nullptr;
  auto record = std::make_shared<TimerData>();
  record->setUsername(user);
  std::shared_ptr<TimerData> previous;
  {
    std::lock_guard lock(timersMutex_);
    auto& slot = backupTimers_[profile];
    previous = std::move(slot);
    slot = record;
  }
  return record;  // `previous` goes here, outside the lock, stopping its timer
}

std::shared_ptr<TimerData> UserDS::getTimerDataForProfileName(std::string_view profile) const {
  if (!isValidName(profile)) return nullptr;
  std::lock_guard lock(timersMutex_);
  return findValue(backupTimers_, profile).value_or(nullptr);
}

void UserDS::removeTimerDataForProfile(std::string_view profile) {
  if (!isValidName(profile)) return;
  std::shared_ptr<TimerData> record;
  {
    std::lock_guard lock(timersMutex_);
    auto it = backupTimers_.find(profile);
    if (it == backupTimers_.end()) return;
    record = std::move(it->second);
    backupTimers_.erase(it);
  }
  record->InvalidateTimerData();
}

// ---- Block states and login-script times

void UserDS::blockForProfile(std::string_view profile, bool status, std::string_view forUser) {
  if (!isValidName(profile)) return refuseName("profile", profile);
  {
    std::lock_guard lock(blockMutex_);
    if (status) {
      profileBlockStatus_[std::string(profile)] = true;
    } else if (auto it = profileBlockStatus_.find(profile); it != profileBlockStatus_.end()) {
      profileBlockStatus_.erase(it);
    }
  }
  platform::NotificationCenter::defaultCenter().post(
      "logOperationStatus", platform::PlistDict{{"Type", platform::PlistValue("BlockProfile")},
                                                {"ProfileName", platform::PlistValue(profile)},
                                                {"UserName", platform::PlistValue(forUser)}});
}

std::map<std::string, bool> UserDS::profileBlockStatus() const {
  std::lock_guard lock(blockMutex_);
  return {profileBlockStatus_.begin(), profileBlockStatus_.end()};
}

void UserDS::setRemoteLoginScriptDictForUser(std::string_view account, std::string_view profile,
                                             std::optional<std::chrono::system_clock::time_point> date) {
  if (!isValidName(account)) return refuseName("account", account);
  if (!isValidName(profile)) return refuseName("profile", profile);
  std::lock_guard lock(loginScriptMutex_);
  remoteLoginScriptCallProfileUserTime_[std::string(profile)] = {
      {std::string(account), date.value_or(std::chrono::system_clock::now())}};
}

std::map<std::string, std::map<std::string, std::chrono::system_clock::time_point>>
UserDS::remoteLoginScriptCallProfileUserTime() const {
  std::lock_guard lock(loginScriptMutex_);
  return {remoteLoginScriptCallProfileUserTime_.begin(), remoteLoginScriptCallProfileUserTime_.end()};
}

// ---- Propagation list

void UserDS::addUserForPropagation(std::string_view account) {
  if (!isValidName(account)) return refuseName("account", account);
  std::lock_guard lock(propagationMutex_);
  userPropagation_.emplace_back(account);
}

void UserDS::removeUserForPropagation(std::string_view account) {
  std::lock_guard lock(propagationMutex_);
  std::erase(userPropagation_, std::string(account));
}

void UserDS::removeAllUsersForPropagation() {
  std::lock_guard lock(propagationMutex_);
  userPropagation_.clear();
}

std::vector<std::string> UserDS::userPropagation() const {
  std::lock_guard lock(propagationMutex_);
  return userPropagation_;
}

// ---- Sub-accounts

void UserDS::addSubaccountName(std::string_view subAccount, std::string_view forProfile,
                               std::optional<std::string_view> forParentAccount) {
  if (!forParentAccount) return;
  if (!isValidName(*forParentAccount)) return refuseName("account", *forParentAccount);
  if (!isValidName(subAccount)) return refuseName("account", subAccount);
  if (!isValidName(forProfile)) return refuseName("profile", forProfile);
  std::lock_guard lock(adminMutex_);
  adminUsers_[std::string(*forParentAccount)].emplace(subAccount);
  adminConsoleUserProfiles_[std::string(subAccount)].emplace(forProfile);
}

void UserDS::eraseSubaccountOfParent(std::string_view subAccount, std::string_view parentAccount) {
  if (auto it = adminUsers_.find(parentAccount); it != adminUsers_.end()) {
    it->second.erase(std::string(subAccount));
    if (it->second.empty()) adminUsers_.erase(it);
  }
}

void UserDS::removeSubaccountName(std::string_view subAccount, std::string_view forProfile,
                                  std::optional<std::string_view> forParentAccount) {
  if (!forParentAccount) return;
  std::lock_guard lock(adminMutex_);
  eraseSubaccountOfParent(subAccount, *forParentAccount);
  if (auto it = adminConsoleUserProfiles_.find(subAccount); it != adminConsoleUserProfiles_.end()) {
    it->second.erase(std::string(forProfile));
    if (it->second.empty()) adminConsoleUserProfiles_.erase(it);
  }
}

void UserDS::removeSubaccountName(std::string_view subAccount, std::optional<std::string_view> forParentAccount) {
  if (!forParentAccount) return;
  std::lock_guard lock(adminMutex_);
  eraseSubaccountOfParent(subAccount, *forParentAccount);
  if (auto it = adminConsoleUserProfiles_.find(subAccount); it != adminConsoleUserProfiles_.end())
    adminConsoleUserProfiles_.erase(it);
}

void UserDS::removeAdminUser(std::string_view parentAccount) {
  std::lock_guard lock(adminMutex_);
  if (auto it = adminUsers_.find(parentAccount); it != adminUsers_.end()) adminUsers_.erase(it);
}

std::optional<std::set<std::string>> UserDS::addedSubAccountsForParentAccount(std::string_view parent) const {
  std::lock_guard lock(adminMutex_);
  return findValue(adminUsers_, parent);
}

std::optional<std::set<std::string>> UserDS::profilesForSubAccount(std::string_view subAccount) const {
  std::lock_guard lock(adminMutex_);
  return findValue(adminConsoleUserProfiles_, subAccount);
}

std::map<std::string, std::set<std::string>> UserDS::adminUsers() const {
  std::lock_guard lock(adminMutex_);
  return {adminUsers_.begin(), adminUsers_.end()};
}

std::map<std::string, std::set<std::string>> UserDS::adminConsoleUserProfiles() const {
  std::lock_guard lock(adminMutex_);
  return {adminConsoleUserProfiles_.begin(), adminConsoleUserProfiles_.end()};
}

// ---- Web-console sessions

UserDS::ConsoleSession UserDS::connChannelForProfile(std::string_view profile) const {
  std::lock_guard lock(sessionsMutex_);
  const auto it = connectedChannels_.find(profile);
  return it == connectedChannels_.end() ? nullptr : it->second;
}

void UserDS::addConnChannel(ConsoleSession session, std::string_view forProfile) {
  if (!session || !isValidName(forProfile)) return;
  ConsoleSession previous;
  {
    std::lock_guard lock(sessionsMutex_);
    auto& slot = connectedChannels_[std::string(forProfile)];
    previous = std::exchange(slot, std::move(session));
  }
  // Told outside the lock: a stop may call back into the registry.
  if (previous) previous->setStopOperation();
}

void UserDS::removeConnChannelsforProfile(std::string_view profile) {
  ConsoleSession removed;
  {
    std::lock_guard lock(sessionsMutex_);
    const auto it = connectedChannels_.find(profile);
    if (it == connectedChannels_.end()) return;
    removed = std::move(it->second);
    connectedChannels_.erase(it);
  }
}

std::map<std::string, UserDS::ConsoleSession> UserDS::allConnectedChannels() const {
  std::lock_guard lock(sessionsMutex_);
  return {connectedChannels_.begin(), connectedChannels_.end()};
}

void UserDS::removeALLConnectedChannels() {
  std::map<std::string, ConsoleSession, std::less<>> removed;
  {
    std::lock_guard lock(sessionsMutex_);
    removed.swap(connectedChannels_);
  }
}

// --- Dedup enumerations ---

namespace {

std::string enumerationKey(std::string_view profile, std::string_view backupType) {
  return std::string(profile) + "_" + std::string(backupType);
}

bool isBackupType(std::string_view type) { return type == "Online" || type == "Local"; }

}  // namespace

void UserDS::addEnumerationController(std::shared_ptr<DedupFileEnumeration> enumeration, std::string_view profile,
                                      std::string_view userName, std::string_view backupType) {
  if (!enumeration || !isValidName(profile) || !isValidName(userName) || !isBackupType(backupType)) return;
  std::lock_guard lock(enumerationsMutex_);
  fileEnumerationControllers_[enumerationKey(profile, backupType)] = std::move(enumeration);
}

std::shared_ptr<DedupFileEnumeration> UserDS::getEnumerationControllerForProfile(std::string_view profile,
                                                                                 std::string_view backupType) const {
  if (!isValidName(profile) || !isBackupType(backupType)) return nullptr;
  std::lock_guard lock(enumerationsMutex_);
  const auto it = fileEnumerationControllers_.find(enumerationKey(profile, backupType));
  return it == fileEnumerationControllers_.end() ? nullptr : it->second;
}

void UserDS::removeEnumerationControllerForProfile(std::string_view profile, std::string_view backupType) {
  std::lock_guard lock(enumerationsMutex_);
  fileEnumerationControllers_.erase(enumerationKey(profile, backupType));
}

bool UserDS::isEnumerationInProgressForUser(std::string_view userName, std::string_view profile,
                                            std::string_view backupType) const {
  const auto enumeration = getEnumerationControllerForProfile(profile, backupType);
  return enumeration && enumeration->userName() == userName && enumeration->isEnumerationProgress();
}

int UserDS::isChecksumInsertionInProgressForUser(std::string_view userName, std::string_view profile,
                                                 std::string_view backupType) const {
  const auto enumeration = getEnumerationControllerForProfile(profile, backupType);
  return enumeration && enumeration->userName() == userName ? enumeration->checksumCreationStatus() : 0;
}

std::vector<std::shared_ptr<DedupFileEnumeration>> UserDS::allEnumerationControllers() const {
  std::lock_guard lock(enumerationsMutex_);
  std::vector<std::shared_ptr<DedupFileEnumeration>> all;
  for (const auto& [key, enumeration] : fileEnumerationControllers_) all.push_back(enumeration);
  return all;
}

bool UserDS::doesOperationExistsForUser(std::string_view operation, std::string_view account) const {
  return isValidName(account) && olderJobs_.find(account, operation) != nullptr;
}

}  // namespace velmor::daemon
