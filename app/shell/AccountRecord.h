// The signed-in account as the shell keeps it: who it is, which kind of server holds it, its plan and
// rights, filled from the login screen's two records. Plain values; main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor {
class User;
}

namespace velmor::app {

struct AccountRecord {
  std::string UserName;
  // The secrets are taken from the records in memory; nothing here is written to a file.
  std::string Password;
  std::string PrivateKey;
  std::string Port;
  std::string ZTSServerIP;
  std::string WebServerIP;
  std::string Server1Name;
  // The web server's host name, which the details keep under the web server's address.
  std::string WebServerAddress;
  // An older account's own name and password for its web scripts (its deletions among them).
  std::string LoggedUserName;
  std::string LoggedPassword;
  std::string accountPlan;
  std::string accountPlanType;
  bool isZTS = false;
  bool isDedup = false;
  bool isBusiness = false;
  bool isDefaultKey = true;
  bool hasUnlimitedAccess = true;
  bool isSubAccount = false;
  bool isSuperAccount = false;

  bool signedIn() const { return !UserName.empty(); }

  // The record of a sign-in. A storage-service account ("IsZTS" true) takes its names, key and servers
  // from the storage service's keys; any other account from the older ones.
  static AccountRecord setUserData(const platform::PlistDict& userDetails,
                                   const platform::PlistDict& accountDetails);
  // This computer's folder on the server: "/" and the account's "MultipleMacFolderName" in the
  // multiple-computer state when it has one, else "/" and the machine name.
  static std::string mpcName(const std::optional<platform::PlistDict>& multiplePCState,
                             const std::string& account, const std::string& machineName);
  // "SubAccount", "Unlimited", "MobileOnly" or "".
  static std::string accountKind(const platform::PlistDict& accountDetails);
  // Fills the process's shared account record, which common code reads.
  void applyTo(User& user) const;
  // 1 for a storage-service account on a dedup server, 0 on others, 2 for any other account.
  int userType() const { return isZTS ? (isDedup ? 1 : 0) : 2; }
};

}  // namespace velmor::app
