#include "daemon/remote/AdminConsoleChannel.h"

#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleLogs.h"
#include "daemon/remote/RemoteProfileFiles.h"
#include "daemon/remote/RemoteSignIn.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace admin_channel_detail {

std::string escaped(const std::string& value) {
  return velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

std::string plainText(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

DashboardStatus::Session alertSession(const ChannelReadWriteOperation::Host& host,
                                      const AdminConsoleChannel::AdminHost& admin) {
  DashboardStatus::Session session;
  session.profileForName = host.profileForName;
  session.isProfileBlocked = admin.isProfileBlocked;
  session.alertCode = [](const std::string& alert) { return ConsoleLogs::getAlertCodeForAlert(alert); };
  return session;
}

}  // namespace admin_channel_detail

using namespace admin_channel_detail;

AdminConsoleChannel::AdminConsoleChannel(const ChannelParams& params, Host host, AdminHost admin,
                                         std::string parentAccountName)
    : ChannelReadWriteOperation(params, host),
      admin_(std::move(admin)),
      parentAccountName_(std::move(parentAccountName)),
      token_(std::make_shared<SessionToken>(host.clock)),
      alerts_(alertSession(host, admin_)),
      machineName_(params.machineName.value_or(std::string())) {}

AdminConsoleChannel::~AdminConsoleChannel() {
  stopObserving();
  if (tokenThread_) tokenThread_->stop();
}

std::string AdminConsoleChannel::currentMachineName() const {
  return admin_.currentMachineName ? admin_.currentMachineName() : velmor::DKUtility::machineName();
}

std::string AdminConsoleChannel::mpcNameOf(const std::string& account) const {
  return admin_.mpcName ? admin_.mpcName(account) : DashboardStatus::mpcNameForUserName(account);
}

bool AdminConsoleChannel::isParentsAccount(const std::string& account) const {
  if (account == parentAccountName_) return true;
  const auto subs = admin_.subAccounts ? admin_.subAccounts(parentAccountName_) : std::set<std::string>();
  return subs.count(account) > 0;
}

void AdminConsoleChannel::stopObserving() {
  std::optional<platform::NotificationCenter::ObserverToken> observer;
  {
    std::lock_guard lock(mutex_);
    observer.swap(observer_);
  }
  if (observer) platform::NotificationCenter::defaultCenter().removeObserver(*observer);
}

void AdminConsoleChannel::adminPropagationServerTime(const velmor::ServerTimeToken& token) {
  retryCountForAuthFail_ = 0;
  std::weak_ptr<Operation> weak = weak_from_this();
  const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      "logOperationStatus", [weak](const platform::NotificationCenter::Notification& notification) {
        if (auto self = std::static_pointer_cast<AdminConsoleChannel>(weak.lock()))
          self->logOperationStatus(notification.userInfo);
      });
  {
    std::lock_guard lock(mutex_);
    observer_ = observer;
  }
  // Any token in its canonical form.
  token_->set(velmor::ServerTimeToken::fromSeconds(token.seconds().value_or(0)));
  registerAdminUser();
  {
    const auto clock = host().clock ? host().clock : platform::Clock::real();
    std::lock_guard lock(mutex_);
    nextRegistration_ = clock->now() + kRegistrationPeriod;
  }
  tokenThread_ = std::make_unique<SessionTokenThread>(token_, host().clock);
}

void AdminConsoleChannel::checkMachineName() {
  const std::string now = currentMachineName();
  std::lock_guard lock(mutex_);
  if (now == machineName_) return;
  machineName_ = now;
  // The console links register the computer again under its new name a little later.
  const auto clock = host().clock ? host().clock : platform::Clock::real();
  clock->callAt(clock->now() + kRenameNoticeDelay, [] {
    DaemonTrace::remote("Machine name changed, updating machine name in account dashboard from admin timer");
    platform::NotificationCenter::defaultCenter().post("reregisterForAccountDashboard");
  });
}

std::string AdminConsoleChannel::registrationBody(const std::string& user, const std::string& profile,
                                                  bool isLastActivity) {
  const velmor::ServerTimeToken token = token_->current();
  const std::string alive = std::to_string(token.seconds().value_or(0));
  const std::string at = alerts_.getAccountStatusOfProfile(profile, token.seconds().value_or(0));
  const std::string lbs = alerts_.getLastBackupStatusForProfile(profile).value_or(" ");
  const std::string items = alerts_.getAlertItemsForProfile(profile);
  const std::string as = items.empty() ? std::string(" ") : velmor::urlEncode::encodePerRequirement(items);
  std::string machine;
  {
    std::lock_guard lock(mutex_);
    machine = machineName_;
  }
  std::string body = "?cname=" + escaped(remote_text::lowerAscii(user)) +
                     "&aname=" + escaped(remote_text::lowerAscii(parentAccountName_)) + "&pname=" + escaped(profile) +
                     "&hname=" + escaped(machine) + "&nname=" + escaped(mpcNameOf(user)) + "&mid=" + escaped(macId()) +
                     "&at=" + escaped(at) + "&lbs=" + escaped(lbs) + "&st=" + escaped(token.encoded()) +
                     "&type=mac&as=" + escaped(as);
  if (isLastActivity) body += "&la=" + escaped(alive);
  return body + "&ver=zts004&ct=0";
}

void AdminConsoleChannel::registerAdminUser() {
  if (stopOperation() || !isRemoteReachability()) return;
  const auto subs = admin_.subAccounts ? admin_.subAccounts(parentAccountName_) : std::set<std::string>();
  checkMachineName();
  for (const std::string& user : subs) {
    for (const std::string& profile : admin_.profilesOf ? admin_.profilesOf(user) : std::set<std::string>()) {
      if (stopOperation()) return;
      const bool sent = call("cdpush", registrationBody(user, profile, false)).has_value();
      DaemonTrace::remote(sent ? platform::format("Register to AdminConsole \t\t User: %@ Profile: %@", user, profile)
                               : platform::format("Error code %ld Register to AdminConsole \t\t User: %@ Profile: %@",
                                                  std::int64_t{-1}, user, profile));
    }
  }
}

void AdminConsoleChannel::registerAdminForUser(const std::string& user, const std::string& profile,
                                               bool isLastActivity) {
  if (stopOperation() || !isRemoteReachability()) return;
  checkMachineName();
  call("cdpush", registrationBody(user, profile, isLastActivity));
  DaemonTrace::remote(platform::format(
      "Update admin dashboard for Event Occurred/Registration . \t\t User: %@ Profile: %@ isUserActivity %d", user,
      profile, static_cast<std::int64_t>(isLastActivity)));
}

void AdminConsoleChannel::startPolling() {
  DaemonTrace::remote(platform::format("AdminConsole channel Start. \t\t\tbrowser: %@ ParentAccount: %@ ", browserId(),
                                       parentAccountName_));
  const auto clock = host().clock ? host().clock : platform::Clock::real();
  while (!stopOperation()) {
    bool due = false;
    {
      std::lock_guard lock(mutex_);
      if (nextRegistration_ && clock->now() >= *nextRegistration_) {
        due = true;
        *nextRegistration_ += kRegistrationPeriod;
      }
    }
    if (due) registerAdminUser();
    pollOnce();
    if (!pauseFor(kPollWait)) break;
  }
  DaemonTrace::remote(platform::format("Stop AdminConsole Channel. \t\t\tParentAccount: %@", parentAccountName_));
  stopObserving();
  if (tokenThread_) tokenThread_->stop();
}

void AdminConsoleChannel::pollOnce() {
  if (stopOperation() || !isRemoteReachability()) return;
  const std::string body = "?cname=" + escaped(parentAccountName_ + "_master_prop_grp") +
                           "&seq=1&st=" + escaped(token_->current().encoded());
  std::optional<ConsoleAnswer> answer;
  try {
    answer = call("sub", body);
  } catch (const std::exception& error) {
    DaemonTrace::remote(platform::format("Exception while polling admin server User: %@ Profile: %@ Reason: %@",
                                         userName(), profileName(), error.what()));
  }
  if (!answer) {
    DaemonTrace::remote(platform::format("Error code : %ld  while polling admin server User: %@ Profile: %@ ",
                                         std::int64_t{-1}, userName(), profileName()));
    return;
  }
  switch (answer->kind()) {
    case ConsoleAnswer::Kind::Data: {
      const std::int64_t seq = answer->seq().value_or(0);
      if (seq == sequence_.load()) return;
      if (admin_.applyPropagation) admin_.applyPropagation(answer->decodedContent(), parentAccountName_);
      sequence_ = seq;
      return;
    }
    case ConsoleAnswer::Kind::Quiet:
      if (const auto seq = answer->seq()) sequence_ = *seq;
      return;
    case ConsoleAnswer::Kind::Refused: {
      const std::int64_t count = ++retryCountForAuthFail_;
      DaemonTrace::remote(platform::format(
          "Admin channel User authentication failed error occurred for parent account : %@, retry count %ld",
          parentAccountName_, count));
      if (count != 1 && !pauseFor(kRefusedWait)) return;
      resetServerTime();
      return;
    }
    default:
      return;
  }
}

std::optional<velmor::ServerTimeToken> AdminConsoleChannel::renewalToken(const std::string& profileName) {
  const auto profile = host().profileForName ? host().profileForName(profileName) : std::nullopt;
  if (!profile) return std::nullopt;
  const auto details =
      admin_.loginDetails ? admin_.loginDetails(*profile) : RemoteProfileFiles::loginDetails(*profile);
  if (!details) return std::nullopt;
  const std::string login = RemoteProfileFiles::text(*details, "Username");
  if (login.empty() || admin_.accountServiceHost.empty()) return std::nullopt;
  const auto password = admin_.password ? admin_.password(*profile, *details, login)
                                        : RemoteSignIn::accountPassword(*profile, *details, login);
  if (!password) return std::nullopt;
  velmor::HttpRequest request;
  request.method = "POST";
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.timeout = std::chrono::seconds(60);
  if (parentAccountName_ == login) {
    DaemonTrace::remote(platform::format("Reset server time for admin channel : RemoteLogin User: %@ ", login));
    request.url = "https://" + admin_.accountServiceHost + RemoteSignIn::kRemoteLoginPath;
    request.body = "uid=" + escaped(login) + "&pwd=" + escaped(*password);
  } else {
    DaemonTrace::remote(platform::format("Reset server time for admin channel : getNSToken User: %@ ", login));
    request.url = "https://" + admin_.accountServiceHost + kTokenPagePath;
    request.body = "uid=" + escaped(login) + "&pwd=" + escaped(*password) + "&parent=" + escaped(parentAccountName_);
  }
  velmor::HttpResult result;
  if (admin_.post) {
    result = admin_.post(request);
  } else {
    velmor::URLConnection connection;
    const velmor::ProxySettings proxy = velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
    if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
    result = connection.sendSynchronousRequest(request);
  }
  request.body.clear();
  if (!result.data) return std::nullopt;
  const auto reply = velmor::BoundedJson::value(*result.data);
  if (!reply || !reply->is_object() || !reply->contains("token")) return std::nullopt;
  const nlohmann::json& value = (*reply)["token"];
  std::optional<velmor::ServerTimeToken> token;
  if (value.is_string()) token = velmor::ServerTimeToken::fromEncoded(value.get<std::string>());
  else if (value.is_number_integer()) token = velmor::ServerTimeToken::fromEncoded(std::to_string(value.get<std::int64_t>()));
  if (!token || !token->seconds()) return std::nullopt;
  return token;
}

bool AdminConsoleChannel::resetServerTime() {
  DaemonTrace::remote(platform::format(
      "Admin Channel Reset Server time called due to user Auth failed for parent account %@", parentAccountName_));
  if (!velmor::DomainResponseHandler::isValidResponse()) {
    DaemonTrace::daemon("Prxoy Failure:Admin console reset ST failed");
    pauseFor(kRenewalFailureWait);
    return false;
  }
  std::optional<velmor::ServerTimeToken> token;
  const auto subs = admin_.subAccounts ? admin_.subAccounts(parentAccountName_) : std::set<std::string>();
  const auto profiles = subs.empty() || !admin_.profilesOf ? std::set<std::string>() : admin_.profilesOf(*subs.begin());
  if (profiles.empty()) {
    DaemonTrace::remote(platform::format("Resetting server time: no sub-account profile of parent account %@",
                                         parentAccountName_));
  } else {
    token = renewalToken(*profiles.begin());
  }
  if (!token) {
    DaemonTrace::remote(platform::format("Resetting server time failed User: %@ Profile: %@", userName(), profileName()));
    pauseFor(kRenewalFailureWait);
    return false;
  }
  token_->set(velmor::ServerTimeToken::fromSeconds(*token->seconds()));
  return true;
}

void AdminConsoleChannel::logOperationStatus(const platform::PlistDict& userInfo) {
  if (stopOperation()) return;
  const std::string account = plainText(userInfo, "UserName");
  if (!isParentsAccount(account) || !isRemoteReachability()) return;
  const std::string t = std::to_string(token_->current().seconds().value_or(0));
  const std::string profile = plainText(userInfo, "ProfileName");
  const std::string type = plainText(userInfo, "Type");
  const auto dataIt = userInfo.find("Data");
  bool lastActivity = false;
  if (type == "BackupStatus") {
    const platform::PlistDict* data = dataIt != userInfo.end() ? dataIt->second.asDict() : nullptr;
    // Without its status an event says nothing of the backup: no success to clear alerts with.
    if (!data || !data->count("Status")) return;
    const std::string status = plainText(*data, "Status");
    alerts_.writeLastBackupStatus(profile, t + "_" + status);
    const char first = status.empty() ? '\0' : status.front();
    if (first == '0' || first == '2') {
      alerts_.removeAllAlertsCodesOnBackupSuccessforProfile(profile);
    } else if (data->count("AlertString")) {
      alerts_.writeBackupAlertWithString(plainText(*data, "AlertString"), profile);
    }
    lastActivity = true;
  } else if (type == "RegisterAlerts") {
    const platform::PlistArray* list = dataIt != userInfo.end() ? dataIt->second.asArray() : nullptr;
    for (const auto& element : list ? *list : platform::PlistArray()) {
      const platform::PlistDict* alert = element.asDict();
      if (!alert) continue;
      const auto raise = alert->find("AlertOperation");
      alerts_.writeAlertWithString(plainText(*alert, "AlertString"), profile,
                                   raise != alert->end() && raise->second.isBool() && raise->second.boolValue());
    }
  } else {
    lastActivity = type == "LastActivity";
  }
  registerAdminForUser(account, profile, lastActivity);
}

void AdminConsoleChannel::writeActiveTimeInServer() {
  if (!pauseFor(kPollWait)) return;
  const std::string channel = remote_text::lowerAscii(userName()) + macId() + profileName() + "_sysalive";
  while (!stopOperation()) {
    const velmor::ServerTimeToken token = token_->current();
    const std::string record =
        ConsoleItemRecord::write({{"alivetime", std::to_string(token.seconds().value_or(0))}});
    try {
      const std::string body = "?cname=" + escaped(channel) +
                               "&content=" + velmor::urlEncode::encodePerRequirement(record) +
                               "&st=" + escaped(token.encoded());
      if (!call("push", body))
        DaemonTrace::remote(platform::format("Error code : %ld  while writing server Timefor admin User: %@ Profile: %@ ",
                                             std::int64_t{-1}, userName(), profileName()));
    } catch (const std::exception&) {
    }
    if (!pauseFor(kPollWait)) return;
  }
}

}  // namespace velmor::daemon
