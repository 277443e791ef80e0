// The signed-in account as the schedule editor sees it, and the local user the application runs for: the
// names an item's owner key is made of, the servers a new item names and the plan rules of the form. A
// plain value; the controller fills it from the shared account record.
#pragma once

#include <string>

namespace velmor::app {

struct ScheduleAccount {
  std::string userName;        // the account's user name on the storage service
  std::string loggedUserName;  // the name an rsync account signed in with
  bool isStorageService = true;
  std::string storageServer;
  std::string webServer;
  // The local user the application runs for: the profile the daemon serves this connection for.
  std::string consoleUser;
  bool isSubAccount = false;
  bool isParentAccount = false;
  std::string planType;
  bool unlimitedAccess = true;

  // The name items are owned by: the user name of a storage-service account, the signed-in name of an
  // rsync account.
  const std::string& accountName() const { return isStorageService ? userName : loggedUserName; }
  // "<account>: <local user>".
  std::string ownerKey() const { return accountName() + ": " + consoleUser; }
  bool signedIn() const { return !accountName().empty(); }
};

}  // namespace velmor::app
