// One account's facts as an operation, database manager or cleanup controller copies them for itself, so
// concurrent operations of different accounts never share a record. Owned by the object that fills it.
// Every property reads and writes atomically (one lock per record); safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace velmor {

class VelmorUserData {
 public:
  VelmorUserData() = default;
  VelmorUserData(const VelmorUserData& other);
  VelmorUserData& operator=(const VelmorUserData& other);

  std::string userName() const { return get(&Fields::userName); }
  void setUserName(std::string_view v) { set(&Fields::userName, v); }
  std::string password() const { return get(&Fields::password); }
  void setPassword(std::string_view v) { set(&Fields::password, v); }
  // The utility's whole port option, "--port=" and the port.
  std::string port() const { return get(&Fields::port); }
  void setPort(std::string_view v) { set(&Fields::port, v); }
  std::string zTSServerIP() const { return get(&Fields::zTSServerIP); }
  void setZTSServerIP(std::string_view v) { set(&Fields::zTSServerIP, v); }
  std::string webServerIP() const { return get(&Fields::webServerIP); }
  void setWebServerIP(std::string_view v) { set(&Fields::webServerIP, v); }
  std::string privateKey() const { return get(&Fields::privateKey); }
  void setPrivateKey(std::string_view v) { set(&Fields::privateKey, v); }
  std::string loggedUserName() const { return get(&Fields::loggedUserName); }
  void setLoggedUserName(std::string_view v) { set(&Fields::loggedUserName, v); }
  std::string loggedPassword() const { return get(&Fields::loggedPassword); }
  void setLoggedPassword(std::string_view v) { set(&Fields::loggedPassword, v); }
  std::string mpcName() const { return get(&Fields::mpcName); }
  void setMpcName(std::string_view v) { set(&Fields::mpcName, v); }
  std::string encodedPwd() const { return get(&Fields::encodedPwd); }
  void setEncodedPwd(std::string_view v) { set(&Fields::encodedPwd, v); }
  std::string encodedPrivKey() const { return get(&Fields::encodedPrivKey); }
  void setEncodedPrivKey(std::string_view v) { set(&Fields::encodedPrivKey, v); }
  std::string server1() const { return get(&Fields::server1); }
  void setServer1(std::string_view v) { set(&Fields::server1, v); }
  std::string accountPlanType() const { return get(&Fields::accountPlanType); }
  void setAccountPlanType(std::string_view v) { set(&Fields::accountPlanType, v); }
  bool isSubAccount() const { return get(&Fields::isSubAccount); }
  void setIsSubAccount(bool v) { set(&Fields::isSubAccount, v); }
  bool isDefaultKeyAccount() const { return get(&Fields::isDefaultKeyAccount); }
  void setIsDefaultKeyAccount(bool v) { set(&Fields::isDefaultKeyAccount, v); }
  // 0 for a storage-service account, 3 for an older rsync account.
  std::int32_t serverType() const { return get(&Fields::serverType); }
  void setServerType(std::int32_t v) { set(&Fields::serverType, v); }
  std::string serverRoot() const { return get(&Fields::serverRoot); }
  void setServerRoot(std::string_view v) { set(&Fields::serverRoot, v); }
  std::string deviceID() const { return get(&Fields::deviceID); }
  void setDeviceID(std::string_view v) { set(&Fields::deviceID, v); }
  std::string nickName() const { return get(&Fields::nickName); }
  void setNickName(std::string_view v) { set(&Fields::nickName, v); }
  bool isSSL() const { return get(&Fields::isSSL); }
  void setIsSSL(bool v) { set(&Fields::isSSL, v); }
  bool isZTSUser() const { return get(&Fields::isZTSUser); }
  void setIsZTSUser(bool v) { set(&Fields::isZTSUser, v); }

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

  template <typename T>
  T get(T Fields::*field) const {
    std::lock_guard lock(mutex_);
    return fields_.*field;
  }
  template <typename T, typename V>
  void set(T Fields::*field, const V& value) {
    std::lock_guard lock(mutex_);
    fields_.*field = T(value);
  }

  mutable std::mutex mutex_;
  Fields fields_;
};

}  // namespace velmor
