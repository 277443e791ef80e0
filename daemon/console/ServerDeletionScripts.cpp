#include "daemon/console/ServerDeletionScripts.h"

#include "daemon/console/AutosyncRun.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerDeletionForms.h"

namespace velmor::daemon {

ServerDeletionScripts::Account ServerDeletionScripts::accountFor(const platform::PlistDict& details,
                                                                 const std::string& accountName,
                                                                 std::optional<std::string> password, bool w2) {
  const auto text = [&details](const char* key) {
    const auto it = details.find(key);
    return it != details.end() && it->second.isString() ? it->second.stringValue() : std::string();
  };
  Account account;
  account.userName = text("User Name");
  if (account.userName.empty()) account.userName = accountName;
  account.password = std::move(password);
  account.webServer = text("WebDAVServer");
  account.w2 = w2;
  return account;
}

ServerDeletionScripts::Outcome ServerDeletionScripts::run(const Services& services, const Account& account,
                                                          const std::vector<std::string>& paths) {
  Outcome outcome;
  if (!account.password || account.webServer.empty() || !services.send) {
    outcome.failure = "no account credentials or server";
    return outcome;
  }
  if (services.domainIsValid && !services.domainIsValid()) {
    if (services.interfaceTrace) services.interfaceTrace(kProxyFailure);
    outcome.failure = "the proxy check failed";
    return outcome;
  }
  const auto requests =
      ServerDeletionForms::requestsFor(account.userName, *account.password, account.webServer, account.w2, paths);
  if (!requests) {
    outcome.failure = "the account name and password leave no room for a path in a delete request";
    return outcome;
  }
  std::string replies;
  for (const HttpRequest& request : *requests)
    if (const auto reply = services.send(request); reply && !reply->empty()) {
      replies += *reply;
      if (replies.back() != '\n') replies += '\n';
    }
  const auto read = ServerDeletionForms::readScriptReplies(replies);
  outcome.refused = read.refused;
  for (const std::string& path : read.deleted)
    outcome.deleted.push_back(RecordPathForms::serverForm(AutosyncRun::recordPathOfReply(path), false));
  return outcome;
}

}  // namespace velmor::daemon
