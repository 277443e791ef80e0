#include "daemon/remote/RemoteAccess.h"

#include "daemon/engine/ConfiguredPath.h"
#include "platform/PropertyList.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/ProcessLookup.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/ServiceReachability.h"
#include "daemon/core/UserDS.h"
#include "daemon/remote/ConnectedChannels.h"
#include "daemon/remote/ConsoleRequest.h"
#include "daemon/remote/ProgressChannel.h"
#include "daemon/remote/PropagationChannel.h"
#include "daemon/remote/RequestChannel.h"
#include "daemon/remote/WebSockChannel.h"
#include "daemon/remote/ConsoleLogs.h"
#include "daemon/remote/RemoteInstall.h"
#include "daemon/remote/RemoteProfileFiles.h"
#include "daemon/remote/RemoteSignIn.h"
#include "platform/Clock.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using Files = RemoteProfileFiles;

bool isZTS(const platform::PlistDict& details) {
  const auto it = details.find("isZTS");
  return it != details.end() && it->second.boolValue();
}

}  // namespace

RemoteAccess::RemoteAccess(UserDS& registry, Environment environment, std::shared_ptr<platform::Clock> clock,
                           RemoteTasks::Runner runner, std::shared_ptr<ConsoleRecords> records,
                           PropagationChannels::Factory propagationFactory)
    : RemoteManagement(environment.notAvailable),
      registry_(registry),
      env_(std::move(environment)),
      tasks_(std::move(clock), std::move(runner)),
      records_(records ? std::move(records) : std::make_shared<ConsoleRecords>(env_.notAvailable)),
      pulls_(registry_, *records_, {env_.sendStartStop, env_.settings.consolePort, env_.settings.consoleWebSocketPort}),
      propagation_(registry_, propagationFactory ? std::move(propagationFactory) : propagationChannelFactory()),
      fanOut_(registry_, pulls_, propagation_, tasks_,
              {[this](const std::string& account, const std::string& profile) { enableRemoteForUser(account, profile); },
               [this](std::string_view name) { return profileNamed(name); }, env_.isScheduleExistForUser}) {}

RemoteAccess::~RemoteAccess() {
  tasks_.stop();
  // The sessions made here call back into this object: they stop before it goes.
  for (const auto& [profile, handle] : registry_.allConnectedChannels())
    if (auto session = std::dynamic_pointer_cast<ConnectedChannels>(handle)) session->setStopOperation();
  // Their loops, also those of sessions already removed, may be inside a request that calls back: they
  // end before this object goes.
  std::vector<std::weak_ptr<ConnectedChannels>> made;
  {
    std::lock_guard lock(madeMutex_);
    made.swap(madeSessions_);
  }
  for (const auto& weak : made)
    if (auto session = weak.lock()) {
      session->setStopOperation();
      session->join();
      for (const auto& operation : session->channelOperations()) operation->setStopOperation();
    }
  // The channels call back into this object too.
  propagation_.stopAll();
  channelQueue_.waitUntilAllOperationsAreFinished();
}

PropagationChannels::Factory RemoteAccess::propagationChannelFactory() {
  return [this](const ChannelParams& params, const velmor::ServerTimeToken& token) {
    ChannelReadWriteOperation::Host host;
    host.clock = env_.sessionClock ? env_.sessionClock : tasks_.clockPointer();
    host.store = records_;
    PropagationChannel::Account account;
    account.runningProfiles = [this](const std::string& name) {
      std::vector<std::string> profiles;
      for (const auto& [profile, handle] : registry_.profileConnChannels()) {
        const auto session = std::dynamic_pointer_cast<ConsoleSession>(handle);
        if (session && !session->stopOperation() && session->userName() == name) profiles.push_back(profile);
      }
      return profiles;
    };
    account.renewToken = [this](const std::string&, const std::string& profileName) {
      const auto profile = profileNamed(profileName);
      const auto details = profile ? Files::loginDetails(*profile) : std::nullopt;
      if (!profile || !details) return std::optional<velmor::ServerTimeToken>();
      return fetchServerTimeForRemoteAccessForUser(*profile, *details);
    };
    auto channel = std::make_shared<PropagationChannel>(params, host, account);
    channel->propagationServerTime(token);
    channelQueue_.addOperation(channel);
    return std::static_pointer_cast<PropagationChannelHandle>(channel);
  };
}

std::optional<OperationProfile> RemoteAccess::profileNamed(std::string_view name) const {
  if (!UserDS::isValidName(name)) return std::nullopt;
  return env_.profileForName ? env_.profileForName(name) : OperationProfile::forName(name);
}

void RemoteAccess::postForClient(const char* what, RemoteTasks::Task task) {
  if (!tasks_.postBounded(std::move(task), kMaxClientTasks))
    DaemonTrace::remote(platform::format("Remote management is busy: %@ message dropped", std::string(what)));
}

std::shared_ptr<ConsoleSession> RemoteAccess::sessionFor(std::string_view profile) const {
  return std::dynamic_pointer_cast<ConsoleSession>(registry_.connChannelForProfile(profile));
}

std::shared_ptr<std::mutex> RemoteAccess::profileLock(const std::string& profile) {
  std::lock_guard lock(profilesMutex_);
  auto& slot = profileLocks_[profile];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// --- Calls of the daemon core ---

void RemoteAccess::startRemoteManage() {
  tasks_.post([this] { startRemoteManageNow(); });
}

void RemoteAccess::receiveWakeNotification() {
  DaemonTrace::remote("Recieved wake notification:DidWake ");
  const bool wasAwake = isMachineAwake_.exchange(true);
  if (!wasAwake) pullAfterReachabilityOrWake();
  platform::NotificationCenter::defaultCenter().post("MachineSleepWakeNotificationForRemote", {{"Type", "DidWake"}});
}

void RemoteAccess::receiveSleepNotification() {
  DaemonTrace::remote("Recieved sleep notification:WillSleep ");
  isMachineAwake_ = false;
  platform::NotificationCenter::defaultCenter().post("MachineSleepWakeNotificationForRemote", {{"Type", "WillSleep"}});
}

void RemoteAccess::networkReachability(std::int64_t rechability) {
  // The internet check blocks: it runs on the tasks' runner, one notice after the other.
  tasks_.post([this, rechability] {
    std::lock_guard lock(reachabilityMutex_);
    networkReachabilityNow(rechability);
  });
}

void RemoteAccess::networkReachabilityNow(std::int64_t rechability) {
  const bool was = isNetworkRechable_.load();
  DaemonTrace::remote(platform::format("networkReachability:%ld  self.isNetworkRechable:%d ", rechability,
                                       static_cast<std::int64_t>(was)));
  if (rechability == 1) {
    if (env_.isActiveInternetAvailable && !env_.isActiveInternetAvailable()) return;
    if (!was) pullAfterReachabilityOrWake();
  }
  isNetworkRechable_ = rechability == 1;
  platform::NotificationCenter::defaultCenter().post("NetworkReachbilityNotificationForRemote",
                                                     {{"Rechability", rechability}});
}

void RemoteAccess::loginReceived(std::string_view accountView, std::string_view profileView, bool normalLogin) {
  const std::string account(accountView), profile(profileView);
  postForClient("login", [this, account, profile, normalLogin] {
    if (normalLogin) {
      // The session still serves another account: that account's propagation channel no longer needs this
      // profile.
      if (const auto session = sessionFor(profile); session && session->userName() != account)
        propagation_.stopPropagationChannelforUser(session->userName(), profile);
    }
    if (!fallBackToOldHttpCalls(velmor::DKUtility::shouldFallBackToOldHTTPcalls()))
      resetRemoteOnLoginForUser(account, profile);
  });
}

void RemoteAccess::remoteManage(const Json& data) {
  postForClient("RemoteManage", [this, data] {
    const std::string profileName = data.value("Profile", std::string());
    // A client's change names an account of its profile: the one its application signed in to, or the one
    // of the profile's login details.
    if (data.contains("UserName")) {
      const std::string account = data["UserName"].is_string() ? data["UserName"].get<std::string>() : "";
      bool ofProfile = registry_.userLoggedInProfile(profileName) == account;
      if (!ofProfile) {
        const auto profile = profileNamed(profileName);
        const auto details = profile ? Files::loginDetails(*profile) : std::nullopt;
        ofProfile = details && Files::text(*details, "Username") == account;
      }
      if (account.empty() || !ofProfile) {
        DaemonTrace::remote(platform::format("RemoteManage refused: %@ is not an account of profile %@", account,
                                             profileName));
        return;
      }
    }
    fanOut_.invokeConnectedChannels(sessionFor(profileName), data);
  });
}

void RemoteAccess::stopAllChannel(std::string_view accountView, const ProfileCheck& mayActForProfile) {
  const std::string account(accountView);
  postForClient("StopAllChannel", [this, account, mayActForProfile] {
    stopConnectedChannelForUser(account, mayActForProfile);
    stopAdminChannelForUser(account);
  });
}

// --- Control ---

void RemoteAccess::startRemoteManageNow() {
  for (const auto& [home, user] : env_.homeDirProfile ? env_.homeDirProfile() : std::map<std::string, std::string>{}) {
    if (tasks_.stopped()) return;
    const auto profile = profileNamed(user);
    if (!profile) continue;
    // A profile whose session exists already is skipped; the others are still served.
    startProfile(*profile, Mode::Start);
  }
}

std::optional<velmor::ServerTimeToken> RemoteAccess::fetchServerTimeForRemoteAccessForUser(
    const OperationProfile& profile, const platform::PlistDict& details) {
  return RemoteSignIn::fetchServerTime(profile, details, env_.settings.accountServiceHost);
}

void RemoteAccess::startProfile(const OperationProfile& profile, Mode mode) {
  const auto lock = profileLock(profile.name);
  std::lock_guard serialised(*lock);
  const auto details = Files::loginDetails(profile);
  if (!details || !isZTS(*details)) return;
  const std::string account = Files::text(*details, "Username");
  if (!velmor::isValidAccountName(account)) return;
  if (Files::isMachineAdopted(profile, account)) {
    DaemonTrace::daemon(platform::format(mode == Mode::Start    ? "Machine adopted. Hence, not started remote manage for user : %@ "
                                         : mode == Mode::Reset ? "Machine adopted. Hence, not reset the  remote manage for user : %@ "
                                                               : "Machine adopted. Hence, not enabled the remote manage for user : %@ ",
                                         account));
    return;
  }
  if (mode == Mode::Start) {
    if (const auto session = sessionFor(profile.name); session && session->userName() == account) {
      DaemonTrace::remote(platform::format("ConnectedChannel already created for user %@ profile %@", account, profile.name));
      if (ServiceReachability::validateUser(*details)) fanOut_.sendAlertStatusOnOverInstallationForUser(account, profile.name);
      LocalChangeFanOut::sendLastActivityStatusNotification(std::nullopt, account, profile.name);
      return;
    }
  }
  const bool polling = Files::shouldFollowPollingFlow(profile, account);
  if (mode != Mode::Enable) registry_.setRemoteLoginScriptDictForUser(account, profile.name, std::nullopt);

  const std::string ip = Files::text(*details, "remote_manage_ip_https");
  if (!Files::has(*details, "remote_manage_ip_https") || ip.empty()) {
    DaemonTrace::remote(platform::format("Remote Manage server Ip not found (is new flow %d) for user %@ profile %@",
                                         static_cast<std::int64_t>(1), account, profile.name));
    return;
  }
  // The user writes the login details: a console address counts only when it is one of the service's hosts.
  if (!ConsoleRequest::isConsoleServer(ip)) {
    DaemonTrace::remote(platform::format(
        "Remote Manage server %@ is not a host of the service; no session for user %@ profile %@", ip, account,
        profile.name));
    return;
  }

  // Signed in only for a session that can be made; a failed sign-in is tried again later.
  const auto token = fetchServerTimeForRemoteAccessForUser(profile, *details);
  if (token) {
    succeeded("sign-in", profile.name);
  } else {
    const std::string name = profile.name;
    retryLater("sign-in", name, [this, account, name] { resetRemoteForUser(account, name); });
  }
  const velmor::ServerTimeToken tokenValue = token.value_or(velmor::ServerTimeToken());
  const std::string parent =
      ServiceReachability::validateUser(*details) ? remote_text::lowerAscii(Files::has(*details, "ParentAccount") ? Files::text(*details, "ParentAccount") : account)
                             : std::string();
  bool enabled = true;
  if (mode != Mode::Enable) {
    if (polling) {
      const auto status = pulls_.readAccStatus(tokenValue, account, profile.name, env_.macID, ip);
      enabled = status == AccountStatusPulls::Status::Enabled;
      // A read that got no answer says nothing: the session starts disabled and the status is read again.
      if (status == AccountStatusPulls::Status::NoAnswer && token) {
        const std::string name = profile.name;
        retryLater("status", name, [this, account, name] { recheckAccountStatus(account, name); });
      } else if (status != AccountStatusPulls::Status::NoAnswer) {
        succeeded("status", profile.name);
      }
    } else {
      enabled = pulls_.checkAccStatusUsingWebSocketConnection(tokenValue, account, profile.name, env_.macID, ip,
                                                             Files::text(*details, "ParentAccount"));
    }
  }
  if (polling) {
    pulls_.pullPropagationDataForUser(account, ip, tokenValue, profile.name);
  } else {
    pulls_.pullPropagationDataFromDBForUser(account, parent.empty() ? account : parent, ip, tokenValue, profile.name,
                                            !parent.empty());
  }
  if (tasks_.stopped()) return;

  Json params = {{"userName", account},
                 {"profileName", profile.name},
                 {"remote_manage_ip_https", ip},
                 {"disableState", !enabled},
                 {"parentName", parent},
                 {"shouldFollowPollingFlow", polling}};
  if (token) params["RemoteServerTime"] = token->encoded();
  if (Files::has(*details, "remote_manage_server_https"))
    params["remote_manage_server_https"] = Files::text(*details, "remote_manage_server_https");
  createConnectedChannelWithInfo(params);
  if (const auto session = sessionFor(profile.name)) session->uploadFirstData();
}

void RemoteAccess::createConnectedChannelWithInfo(const Json& params) {
  ConnectedChannels::Services services;
  services.notAvailable = env_.notAvailable;
  services.restartAfterReachability = [this](const std::string& account, const std::string& profile) {
    restartRemoteManageAfterNetworkRechabilityForUser(account, profile);
  };
  services.macID = env_.macID;
  services.machineName = env_.machineName;
  services.defaultServer = env_.settings.consoleDefaultServer;
  services.port = env_.settings.consolePort;
  services.clock = env_.sessionClock ? env_.sessionClock : tasks_.clockPointer();
  services.renewToken = [this](const std::string& account, const std::string& profileName) {
    (void)account;
    const auto profile = profileNamed(profileName);
    const auto details = profile ? Files::loginDetails(*profile) : std::nullopt;
    if (!profile || !details) return std::optional<velmor::ServerTimeToken>();
    return fetchServerTimeForRemoteAccessForUser(*profile, *details);
  };
  services.nickName = [](const std::string& account) {
    std::string name;
    if (const auto path = ConfiguredPath::forKey("MultiplePCStateFilePath"))
      if (const auto table = platform::PropertyList::readDictionary(*path))
        if (const auto entry = table->find(account); entry != table->end())
          if (const platform::PlistValue* folder = entry->second.find("MultipleMacFolderName")) name = folder->stringValue();
    return name.empty() ? velmor::DKUtility::machineName() : name;
  };
  services.profileForName = [this](const std::string& name) { return profileNamed(name); };
  services.stopAllOperationOnMachineAdopt = env_.stopAllOperationOnMachineAdopt;
  services.records = records_;
  services.webSocketPort = env_.settings.consoleWebSocketPort;
  services.alertCode = [](const std::string& alert) { return ConsoleLogs::getAlertCodeForAlert(alert); };
  services.channelConnected = [this](const std::string& account, const std::string& profileName) {
    const auto profile = profileNamed(profileName);
    const auto details = profile ? Files::loginDetails(*profile) : std::nullopt;
    if (details)
      userGroups_.getGroupNameForUser(*profile, *details, account, env_.settings.accountServiceHost,
                                      env_.settings.userGroupsKey);
  };
  services.isProfileBlocked = [this](const std::string& profile) { return registry_.profileBlockStatus().count(profile) > 0; };
  services.pulledSettings.store = records_;
  services.pulledSettings.typeOfUser = [this](const std::string& account) { return registry_.typeOfUser(account); };
  services.pulledSettings.sendToApplication = env_.sendToApplication;
  services.pulledSettings.restartEnumerationAndBackup = env_.restartEnumerationAndBackup;
  services.lastBackupStatusPath = [](const std::string& account) {
    if (!velmor::isValidAccountName(account)) return std::string();
    return ConfiguredPath::forKey("LastBackupStatus", {account}).value_or(std::string());
  };
  services.startPropagationChannel = [this](const ChannelParams& params, const velmor::ServerTimeToken& token) {
    propagation_.startPropagationChannel(params, token);
  };
  // The channels reach their session weakly; it exists only once made below.
  auto sessionHolder = std::make_shared<std::weak_ptr<ConnectedChannels>>();
  services.fetchLogsForProfile = [this, nickName = services.nickName](const std::string& profileName,
                                                                     const std::string& account) {
    const auto profile = profileNamed(profileName);
    if (!profile) return std::vector<std::string>();
    return ConsoleLogs::fetchLogsForProfile(*profile, account, nickName(account), std::chrono::system_clock::now());
  };
  services.makeChannels = [this, sessionHolder, clock = services.clock,
                           nickName = services.nickName](const ChannelParams& channelParams) {
    ChannelReadWriteOperation::Host host;
    host.session = *sessionHolder;
    host.clock = clock;
    host.store = records_;
    host.profileForName = [this](const std::string& name) { return profileNamed(name); };
    host.typeOfUser = [this](const std::string& account) { return registry_.typeOfUser(account); };
    host.coreOperation = env_.coreOperation;
    host.sendToApplication = env_.sendToApplication;
    // The channels' commands reach a monitor connected now; only the account status is kept for later.
    host.sendToMonitor = env_.sendToMonitor;
    host.blockForProfile = env_.blockForProfile;
    host.stopPropagationChannel = [this](const std::string& account, const std::string& profile) {
      propagation_.stopPropagationChannelforUser(account, profile);
    };
    const auto install = std::make_shared<RemoteInstall>(env_.consoleUser ? env_.consoleUser : platform::ConsoleUser::system(),
                                                         env_.launchMonitor);
    host.isMonitorRunning = [install] { return install->isMonitorRunning(); };
    host.launchMonitor = [install] { install->launchMonitor(); };
    host.writeRemoteInstallMarker = [install] { return install->writeRemoteInstallMarker(); };
    WebSockChannel::PageHost pages;
    pages.mpcName = nickName;
    const std::string profileName = channelParams.profileName.value_or(std::string());
    if (env_.nextScheduleTime)
      pages.nextScheduleTime = [next = env_.nextScheduleTime, account = channelParams.userName.value_or(std::string()),
                                profileName] { return next(account, profileName); };
    pages.drives.uploadLocalBackupQuota = env_.uploadLocalBackupQuota;
    pages.drives.isApplicationRunning = [](const std::string& profile) {
      const std::string application = velmor::DKLocalizedString("ApplicationName");
      return !application.empty() && velmor::processIDsForUserName(application, profile) > 0;
    };
    // The request channel first: local changes are drained by the first channel of a session.
    std::vector<std::shared_ptr<ConsoleChannelOperation>> made = {
        std::make_shared<RequestChannel>(channelParams, host), std::make_shared<ProgressChannel>(channelParams, host),
        std::make_shared<WebSockChannel>(channelParams, host, std::move(pages))};
    for (const auto& operation : made)
      channelQueue_.addOperation(std::dynamic_pointer_cast<platform::Operation>(operation));
    return made;
  };
  auto session = std::make_shared<ConnectedChannels>(std::move(services));
  *sessionHolder = session;
  {
    std::lock_guard lock(madeMutex_);
    std::erase_if(madeSessions_, [](const std::weak_ptr<ConnectedChannels>& made) { return made.expired(); });
    madeSessions_.push_back(session);
  }
  const std::string profile = params.value("profileName", std::string());
  {
    std::lock_guard lock(sessionsMutex_);
    registry_.addConnChannel(session, profile);
  }
  session->setParams(params);
  const std::string parent = params.value("parentName", std::string());
  if (!parent.empty()) fanOut_.sendAlertStatusOnOverInstallationForUser(params.value("userName", std::string()), profile);
}

bool RemoteAccess::stopAndRemoveSession(const std::string& profile) {
  std::shared_ptr<ConsoleSessionHandle> removed;
  {
    std::lock_guard lock(sessionsMutex_);
    removed = registry_.connChannelForProfile(profile);
    if (removed) registry_.removeConnChannelsforProfile(profile);
  }
  if (removed) removed->setStopOperation();
  return removed != nullptr;
}

void RemoteAccess::resetRemoteForUser(const std::string& /*account*/, const std::string& profileName) {
  const auto profile = profileNamed(profileName);
  if (!profile) return;
  {
    const auto lock = profileLock(profileName);
    std::lock_guard serialised(*lock);
    if (sessionFor(profileName))
      DaemonTrace::remote("resetRemoteForUser stopping and removing previous connected channel");
    stopAndRemoveSession(profileName);
  }
  if (!tasks_.waitFor(kResetWait)) return;
  startProfile(*profile, Mode::Reset);
}

void RemoteAccess::enableRemoteForUser(const std::string& account, const std::string& profileName) {
  (void)account;
  const auto profile = profileNamed(profileName);
  if (!profile) return;
  stopAndRemoveSession(profileName);
  if (!tasks_.waitFor(kResetWait)) return;
  startProfile(*profile, Mode::Enable);
}

void RemoteAccess::resetRemoteOnLoginForUser(const std::string& account, const std::string& profileName) {
  const auto session = sessionFor(profileName);
  const auto profile = profileNamed(profileName);
  const auto details = profile ? Files::loginDetails(*profile) : std::nullopt;
  if (session && session->userName() == account) {
    if (details && Files::text(*details, "remote_manage_ip_https") == session->serverIP()) {
      session->pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
      return;
    }
    DaemonTrace::remote(platform::format("resetRemoteOnLoginForUser %@ profile %@\n", account, profileName));
    propagation_.stopPropagationChannelforUser(account, profileName);
  } else {
    DaemonTrace::remote(platform::format("resetRemoteOnLoginForUser (Different User Case On normal login) %@ profile %@\n",
                                         account, profileName));
  }
  tasks_.post([this, account, profileName] { resetRemoteForUser(account, profileName); });
}

void RemoteAccess::invokeConnectedChannels(std::string_view profileView, const Json& request) {
  // The daemon's own change: its request names the profile's account, and the fan-out may wait on the
  // console, so it runs on the tasks' runner.
  tasks_.post([this, profileName = std::string(profileView), request] {
    fanOut_.invokeConnectedChannels(sessionFor(profileName), request);
  });
}

void RemoteAccess::checkForRemoteManageIpChangeWithUserInfo(const platform::PlistDict& details,
                                                            std::string_view profileView) {
  const std::string profileName(profileView);
  const std::string account = Files::text(details, "VelmorUsername");
  if (const auto session = sessionFor(profileName)) {
    if (account == session->userName() && Files::text(details, "remote_manage_ip_https") != session->serverIP())
      resetPropagationAndRemoteManageChannelsForUser(account, profileName);
    return;
  }
  DaemonTrace::remote(platform::format("Creating connected channel from Reset Method for user %@ profile %@ \n", account,
                                       profileName));
  tasks_.post([this, account, profileName] { resetRemoteForUser(account, profileName); });
}

void RemoteAccess::resetPropagationAndRemoteManageChannelsForUser(const std::string& account,
                                                                  const std::string& profileName) {
  DaemonTrace::remote(platform::format("resetPropagationAndRemoteManageChannelsForUser %@ Profile %@", account, profileName));
  propagation_.stopPropagationChannelforUser(account, profileName);
  tasks_.post([this, account, profileName] { resetRemoteForUser(account, profileName); });
}

void RemoteAccess::restartRemoteManageAfterNetworkRechabilityForUser(const std::string& account,
                                                                     const std::string& profileName) {
  tasks_.post([this, account, profileName] { resetRemoteForUser(account, profileName); });
}

bool RemoteAccess::fallBackToOldHttpCalls(bool shouldUseOldCalls) {
  if (shouldUseOldCalls == registry_.shouldUseOldHttpCalls()) return false;
  if (shouldUseOldCalls) {
    // Plain HTTP would hand the token and the console's commands to anyone on the way.
    DaemonTrace::remote("Change in Fall Backup Mechanism refused: the console is reached over HTTPS only");
    return false;
  }
  DaemonTrace::remote(platform::format("Change in Fall Backup Mechanism for all users shouldUseOldCalls : %d",
                                       static_cast<std::int64_t>(0)));
  stopAllChannels();
  registry_.setShouldUseOldHttpCalls(false);
  startRemoteMangeAdminPostSkipping();
  return true;
}

void RemoteAccess::stopAllChannels() {
  propagation_.stopAll();
  std::map<std::string, std::shared_ptr<ConsoleSessionHandle>> sessions;
  {
    std::lock_guard lock(sessionsMutex_);
    sessions = registry_.allConnectedChannels();
  }
  for (const auto& [profile, session] : sessions)
    if (session) session->setStopOperation();
  tasks_.waitFor(std::chrono::seconds(1));
  std::lock_guard lock(sessionsMutex_);
  registry_.removeALLConnectedChannels();
}

void RemoteAccess::startRemoteMangeAdminPostSkipping() {
  DaemonTrace::remote("Restarting all remote and admin channel after notifiaction fallback mechanism");
  tasks_.post([this] {
    for (const auto& [home, user] : env_.homeDirProfile ? env_.homeDirProfile() : std::map<std::string, std::string>{}) {
      const auto profile = profileNamed(user);
      const auto details = profile ? Files::loginDetails(*profile) : std::nullopt;
      if (!details || !isZTS(*details)) continue;
      const std::string account = Files::text(*details, "Username");
      if (Files::isMachineAdopted(*profile, account)) {
        DaemonTrace::daemon(
            platform::format("Machine adopted. Hence, not started Remote manage Admin post skip  for user : %@ ", account));
        continue;
      }
      resetRemoteForUser(account, user);
    }
  });
}

void RemoteAccess::stopConnectedChannelForUser(const std::string& account, const ProfileCheck& mayActForProfile) {
  if (!mayActForProfile) propagation_.stopForAccount(account);
  for (const auto& [profile, session] : registry_.allConnectedChannels()) {
    if (!session || session->userName() != account) continue;
    if (mayActForProfile && !mayActForProfile(profile)) continue;
    DaemonTrace::remote(platform::format(
        "Machine adopted :stopping and removing connected channel for User:%@ in Profile:%@ ", account, profile));
    stopAndRemoveSession(profile);
    if (mayActForProfile) propagation_.stopPropagationChannelforUser(account, profile);
  }
}

void RemoteAccess::stopAdminChannelForUser(std::string_view account) {
  for (const auto& [parent, subAccounts] : registry_.adminUsers()) {
    if (!subAccounts.contains(std::string(account))) continue;
    // A parent left without sub-accounts would have its administrator channel stopped; none is ever made.
    registry_.removeSubaccountName(account, std::optional<std::string_view>(parent));
    return;
  }
}

void RemoteAccess::pullAfterReachabilityOrWake() {
  tasks_.post([this] {
    if (!tasks_.waitFor(std::chrono::seconds(1))) return;
    DaemonTrace::remote(platform::format("PULL PERSISTENCE DATA ON NETWORK RECHABILITY:%d OR Machine Awake:%d",
                                         static_cast<std::int64_t>(isNetworkRechable_.load()),
                                         static_cast<std::int64_t>(isMachineAwake_.load())));
    pulls_.checkForAccountPropagatedDataForAllUsers();
  });
}

// --- Retries of failed steps ---

void RemoteAccess::retryLater(const std::string& kind, const std::string& profile, RemoteTasks::Task task) {
  std::chrono::seconds delay;
  {
    std::lock_guard lock(retryMutex_);
    auto& next = retryDelay_[kind + ":" + profile];
    if (next.count() == 0) next = kFirstRetry;
    delay = next;
    next = std::min(next * 2, kLastRetry);
  }
  DaemonTrace::remote(platform::format("The %@ of profile %@ failed; tried again in %ld s", kind, profile,
                                       static_cast<std::int64_t>(delay.count())));
  tasks_.postAfter(delay, std::move(task));
}

void RemoteAccess::succeeded(const std::string& kind, const std::string& profile) {
  std::lock_guard lock(retryMutex_);
  retryDelay_.erase(kind + ":" + profile);
}

void RemoteAccess::recheckAccountStatus(const std::string& account, const std::string& profileName) {
  const auto session = sessionFor(profileName);
  // The session was replaced or went: its successor read the status itself.
  if (!session || session->userName() != account || session->stopOperation()) return;
  const auto status = pulls_.readAccStatus(session->serverTime(), account, profileName, env_.macID, session->serverIP());
  if (status == AccountStatusPulls::Status::NoAnswer) {
    retryLater("status", profileName, [this, account, profileName] { recheckAccountStatus(account, profileName); });
    return;
  }
  succeeded("status", profileName);
  if (status == AccountStatusPulls::Status::Enabled && session->disableState()) session->enableRemoteManage(true);
}

}  // namespace velmor::daemon
