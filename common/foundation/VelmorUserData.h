// One account's facts as an operation, database manager or cleanup controller copies them for itself, so
// concurrent operations of different accounts never share a record. Owned by the object that fills it.
// Every property reads and writes atomically (one lock per record); safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/foundation/LockedFields.h"

namespace velmor {

class VelmorUserData {
 public:
  std::string userName() const { return fields_.get(&Fields::userName); }
  void setUserName(std::string_view v) { fields_.set(&Fields::userName, v); }
  std::string password() const { return fields_.get(&Fields::password); }
  void setPassword(std::string_view v) { fields_.set(&Fields::password, v); }
  // The utility's whole port option, "--port=" and the port.
  std::string port() const { return fields_.get(&Fields::port); }
  void setPort(std::string_view v) { fields_.set(&Fields::port, v); }
  std::string zTSServerIP() const { return fields_.get(&Fields::zTSServerIP); }
  void setZTSServerIP(std::string_view v) { fields_.set(&Fields::zTSServerIP, v); }
  std::string webServerIP() const { return fields_.get(&Fields::webServerIP); }
  void setWebServerIP(std::string_view v) { fields_.set(&Fields::webServerIP, v); }
  std::string privateKey() const { return fields_.get(&Fields::privateKey); }
  void setPrivateKey(std::string_view v) { fields_.set(&Fields::privateKey, v); }
  std::string loggedUserName() const { return fields_.get(&Fields::loggedUserName); }
  void setLoggedUserName(std::string_view v) { fields_.set(&Fields::loggedUserName, v); }
  std::string loggedPassword() const { return fields_.get(&Fields::loggedPassword); }
  void setLoggedPassword(std::string_view v) { fields_.set(&Fields::loggedPassword, v); }
  std::string mpcName() const { return fields_.get(&Fields::mpcName); }
  void setMpcName(std::string_view v) { fields_.set(&Fields::mpcName, v); }
  std::string encodedPwd() const { return fields_.get(&Fields::encodedPwd); }
  void setEncodedPwd(std::string_view v) { fields_.set(&Fields::encodedPwd, v); }
  std::string encodedPrivKey() const { return fields_.get(&Fields::encodedPrivKey); }
  void setEncodedPrivKey(std::string_view v) { fields_.set(&Fields::encodedPrivKey, v); }
  std::string server1() const { return fields_.get(&Fields::server1); }
  void setServer1(std::string_view v) { fields_.set(&Fields::server1, v); }
  std::string accountPlanType() const { return fields_.get(&Fields::accountPlanType); }
  void setAccountPlanType(std::string_view v) { fields_.set(&Fields::accountPlanType, v); }
  bool isSubAccount() const { return fields_.get(&Fields::isSubAccount); }
  void setIsSubAccount(bool v) { fields_.set(&Fields::isSubAccount, v); }
  bool isDefaultKeyAccount() const { return fields_.get(&Fields::isDefaultKeyAccount); }
  void setIsDefaultKeyAccount(bool v) { fields_.set(&Fields::isDefaultKeyAccount, v); }
  // 0 for a storage-service account, 3 for an older rsync account.
  std::int32_t serverType() const { return fields_.get(&Fields::serverType); }
  void setServerType(std::int32_t v) { fields_.set(&Fields::serverType, v); }
  std::string serverRoot() const { return fields_.get(&Fields::serverRoot); }
  void setServerRoot(std::string_view v) { fields_.set(&Fields::serverRoot, v); }
  std::string deviceID() const { return fields_.get(&Fields::deviceID); }
  void setDeviceID(std::string_view v) { fields_.set(&Fields::deviceID, v); }
  std::string nickName() const { return fields_.get(&Fields::nickName); }
  void setNickName(std::string_view v) { fields_.set(&Fields::nickName, v); }
  bool isSSL() const { return fields_.get(&Fields::isSSL); }
  void setIsSSL(bool v) { fields_.set(&Fields::isSSL, v); }
  bool isZTSUser() const { return fields_.get(&Fields::isZTSUser); }
  void setIsZTSUser(bool v) { fields_.set(&Fields::isZTSUser, v); }

 private:
  struct Fields {
    std::string userName, password, port, zTSServerIP, webServerIP, privateKey, loggedUserName,
        loggedPassword, mpcName, encodedPwd, encodedPrivKey, server1, accountPlanType;
    bool isSubAccount = false;
    bool isDefaultKeyAccount = false;
    std::int32_t serverType = 0;
    std::string serverRoot, deviceID, nickName;
    bool isSSL = false;
    bool isZTSUser = false;
  };

  LockedFields<Fields> fields_;
};

}  // namespace velmor
