// The one process-wide record of the account the daemon last loaded from a profile's login details, and
// the client-certificate identity that HTTP requests present when a server asks for one. Lives until the
// process ends. Every accessor reads and writes one field atomically; there is no lock across fields, so a
// reader may see fields of two accounts while the record is refilled. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/ClientIdentity.h"
#include "common/foundation/LockedFields.h"

namespace velmor {

class User {
 public:
  static User& sharedUser();
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  std::string userName() const { return fields_.get(&Fields::userName); }
  void setUserName(std::string_view v) { fields_.set(&Fields::userName, v); }
  // In the form the login details store it.
  std::string password() const { return fields_.get(&Fields::password); }
  void setPassword(std::string_view v) { fields_.set(&Fields::password, v); }
  // The storage utility's whole port option, "--port=" and the port.
  std::string port() const { return fields_.get(&Fields::port); }
  void setPort(std::string_view v) { fields_.set(&Fields::port, v); }
  std::string zTSServerIP() const { return fields_.get(&Fields::zTSServerIP); }
  void setZTSServerIP(std::string_view v) { fields_.set(&Fields::zTSServerIP, v); }
  std::string webServerIP() const { return fields_.get(&Fields::webServerIP); }
  void setWebServerIP(std::string_view v) { fields_.set(&Fields::webServerIP, v); }
  std::string privateKey() const { return fields_.get(&Fields::privateKey); }
  void setPrivateKey(std::string_view v) { fields_.set(&Fields::privateKey, v); }
  bool isDefaultKey() const { return fields_.get(&Fields::isDefaultKey); }
  void setISDefaultKey(bool v) { fields_.set(&Fields::isDefaultKey, v); }
  bool isZTSUser() const { return fields_.get(&Fields::isZTSUser); }
  void setZTSUser(bool v) { fields_.set(&Fields::isZTSUser, v); }
  bool isBusinessUser() const { return fields_.get(&Fields::isBusinessUser); }
  void setIsBusinessUser(bool v) { fields_.set(&Fields::isBusinessUser, v); }
  std::string loggedUserName() const { return fields_.get(&Fields::loggedUserName); }
  void setLoggedUserName(std::string_view v) { fields_.set(&Fields::loggedUserName, v); }
  std::string loggedPassword() const { return fields_.get(&Fields::loggedPassword); }
  void setLoggedPassword(std::string_view v) { fields_.set(&Fields::loggedPassword, v); }
  std::string mMPCName() const { return fields_.get(&Fields::mpcName); }
  void setMPCName(std::string_view v) { fields_.set(&Fields::mpcName, v); }
  std::string encodedPwd() const { return fields_.get(&Fields::encodedPwd); }
  void setEncodedPwd(std::string_view v) { fields_.set(&Fields::encodedPwd, v); }
  std::string encodedPrivKey() const { return fields_.get(&Fields::encodedPrivKey); }
  void setEncodedPvtKey(std::string_view v) { fields_.set(&Fields::encodedPrivKey, v); }
  std::string server1() const { return fields_.get(&Fields::server1); }
  void setServer1Name(std::string_view v) { fields_.set(&Fields::server1, v); }
  std::string mAccountPlanType() const { return fields_.get(&Fields::accountPlanType); }
  void setMAccountPlanType(std::string_view v) { fields_.set(&Fields::accountPlanType, v); }
  // NO only for a read-only account on an unlimited plan; starts YES.
  bool mUnlimtedAccess() const { return fields_.get(&Fields::unlimitedAccess); }
  void setMUnlimtedAccess(bool v) { fields_.set(&Fields::unlimitedAccess, v); }
  bool mIsSubAccount() const { return fields_.get(&Fields::isSubAccount); }
  void setMIsSubAccount(bool v) { fields_.set(&Fields::isSubAccount, v); }
  // The daemon never gives it a value.
  std::string webServerAddress() const { return fields_.get(&Fields::webServerAddress); }
  void setWebServerAddress(std::string_view v) { fields_.set(&Fields::webServerAddress, v); }
  bool isNewDBZTSUser() const { return fields_.get(&Fields::isNewDBZTSUser); }
  void setIsNewDBZTSUser(bool v) { fields_.set(&Fields::isNewDBZTSUser, v); }

  // Selects the installation's client certificate: the PKCS#12 file named by the setting
  // "ClientCertificateFile" (default: the resource value of that key), opened with the passphrase of the
  // setting "ClientCertificatePassphrase". Called once at start-up. False with certificateError() set when
  // a file is named but cannot be used or no passphrase is set; true with no identity when none is named.
  bool saveCertificateIdentityData();
  // The same with an explicit file and passphrase. The file holds the DER bundle or its text form; a root
  // process refuses one that is not root's own with mode 0600 (it holds the client's private key).
  bool loadCertificateIdentity(const std::string& path, std::string_view passphrase);
  // The selected identity, or nullptr when none is selected.
  std::shared_ptr<const ClientIdentity> getIdentityForCertificate() const;
  std::string certificateError() const;

  // The bundle from its text form: the program's reversible text encoding undone, then read as
  // hexadecimal pairs (an odd last character is ignored). Empty for an empty or undecodable text.
  static std::vector<std::uint8_t> decodeCertificateData(std::string_view text);

  // Empties every field and forgets the identity (tests only).
  void resetForTesting();

 private:
  User() = default;

  struct Fields {
    std::string userName, password, port, zTSServerIP, webServerIP, privateKey;
    bool isDefaultKey = false;
    bool isZTSUser = false;
    bool isBusinessUser = false;
    std::string loggedUserName, loggedPassword, mpcName, encodedPwd, encodedPrivKey, server1, accountPlanType;
    bool unlimitedAccess = true;
    bool isSubAccount = false;
    std::string webServerAddress;
    bool isNewDBZTSUser = false;
  };

  LockedFields<Fields> fields_;
  mutable std::mutex mutex_;  // guards identity_ and certificateError_
  std::shared_ptr<const ClientIdentity> identity_;
  std::string certificateError_;
};

}  // namespace velmor
