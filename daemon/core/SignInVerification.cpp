#include "daemon/core/SignInVerification.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/Settings.h"
#include "common/http/DomainResponseHandler.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/UserDetailsScript.h"
#include "daemon/scheduler/ScheduleAccountScript.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::daemon {

struct SignInVerification::Shared {
  explicit Shared(MachineAccounts& accounts) : record(accounts) {}
  MachineAccounts& record;
  std::shared_ptr<platform::Clock> clock;
  Ask ask;
  Trace trace;
  std::mutex mutex;
  std::set<std::string> asking;  // profiles whose sign-in the service is asked about now
  // Under mutex: what waits for the profile's verdict.
  std::map<std::string, std::vector<std::function<void()>>> waiting;

  // The profile's ask is over: what waited for it goes to the main queue.
  void finished(const std::string& profile) {
    std::vector<std::function<void()>> then;
    {
      std::lock_guard lock(mutex);
      asking.erase(profile);
      if (const auto it = waiting.find(profile); it != waiting.end()) {
        then = std::move(it->second);
        waiting.erase(it);
      }
    }
    for (auto& each : then) platform::DispatchQueue::main()->async(std::move(each));
  }
};

SignInVerification::SignInVerification(MachineAccounts& record, std::shared_ptr<platform::Clock> clock, Ask ask,
                                       Trace trace)
    : shared_(std::make_shared<Shared>(record)) {
  shared_->clock = clock ? std::move(clock) : platform::Clock::real();
  shared_->ask = ask ? std::move(ask) : Ask(askService);
  shared_->trace = trace ? std::move(trace) : Trace([](const std::string& line) { DaemonTrace::daemon(line); });
}

void SignInVerification::signedIn(const std::string& account, const std::string& profile,
                                  const std::optional<SignInAccountFiles::Request>& files) {
  const auto local = OperationProfile::forName(profile);
  if (!local) return;
  const MachineAccounts::Profile self{local->name, local->uid};
  const auto shared = shared_;
  if (shared->record.holds(self, account)) {
    if (files) SignInAccountFiles::update(account, *files, shared->clock);
    return;
  }
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->asking.insert(profile).second) {
      // Taken again once the service has answered the sign-in under way (which may have made it the holder).
      auto& queued = shared->waiting[profile];
      const bool waits = queued.size() < kMaxWaiting;
      if (waits) queued.push_back([this, account, profile, files] { signedIn(account, profile, files); });
      shared->trace(platform::format("The sign-in of profile %@ to account %@ %@: a sign-in of the profile is "
                                     "being verified with the account service",
                                     profile, account, std::string(waits ? "waits" : "changes nothing")));
      return;
    }
  }
  platform::DispatchQueue::global()->async([shared, self, account, files] {
    const Answer answer = shared->ask(self.name, account);
    bool holds = false;
    if (answer == Answer::accepted) holds = shared->record.verified(self, account);
    if (holds && files) SignInAccountFiles::update(account, *files, shared->clock);
    shared->finished(self.name);
    if (answer != Answer::accepted) {
      shared->trace(platform::format(
          "The sign-in of profile %@ to account %@ leaves the machine-wide files of the account as they are: %@",
          self.name, account,
          std::string(answer == Answer::refused
                          ? "the account service did not accept the profile's stored password, or it has none"
                          : "the account service could not be asked")));
      return;
    }
    if (!holds) {
      shared->trace(platform::format("The sign-in of profile %@ leaves the machine-wide files of account %@ as "
                                     "they are: another profile holds the account on this machine",
                                     self.name, account));
      return;
    }
    shared->trace(platform::format(
        "The sign-in of profile %@ to account %@ was verified with the account service: the profile holds the "
        "account on this machine",
        self.name, account));
  });
}

SignInVerification::~SignInVerification() {
  std::lock_guard lock(shared_->mutex);
  shared_->waiting.clear();
}

void SignInVerification::afterVerificationOf(const std::string& profile, std::function<void()> then) {
  {
    std::lock_guard lock(shared_->mutex);
    auto& queued = shared_->waiting[profile];
    if (shared_->asking.count(profile) && queued.size() < kMaxWaiting) {
      queued.push_back(std::move(then));
      return;
    }
    if (queued.empty()) shared_->waiting.erase(profile);
  }
  then();
}

SignInVerification::Answer SignInVerification::askService(const std::string& profile, const std::string& account) {
  const auto local = OperationProfile::forName(profile);
  const auto host = Settings::shared().text("AccountWebServiceHost");
  if (!local || !host || !ScheduleAccountScript::isHostName(*host)) return Answer::unanswered;
  // The older scrambled password of the profile's own login details, when its keychain has no item.
  const std::string detailsPath = OperationAdmission::loginDetailsPath(local->home, account);
  const auto details = detailsPath.empty() ? std::nullopt
                                           : ProfileFileReader::readDictionary(*local, detailsPath,
                                                                               ProfileFileReader::Owners::UserOnly);
  const auto password = LoginSecrets().secret(profile, account, "VelmorPassword", details ? &*details : nullptr);
  if (!password || password->empty()) return Answer::refused;
  if (!DomainResponseHandler::isValidResponse()) return Answer::unanswered;
  const auto reply = UserDetailsScript::call(*host, account, *password);
  if (!reply || reply->empty()) return Answer::unanswered;
  return UserDetailsScript::refuses(*reply) ? Answer::refused : Answer::accepted;
}

}  // namespace velmor::daemon
