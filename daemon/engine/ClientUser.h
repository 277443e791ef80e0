// An account's credentials and servers for one operation, filled by the operation managers and the
// listing-database managers. A value: copy it freely; a copy starts as not a sub-account. Not
// thread-safe; each holder keeps its own copy.
#pragma once

#include <string>

#include "common/foundation/VelmorUserData.h"

namespace velmor::daemon {

class ClientUser {
 public:
  ClientUser() = default;
  // Carries every field except isSubAccount, which starts false.
  ClientUser(const ClientUser& other);
  ClientUser& operator=(const ClientUser& other);
  ~ClientUser();

  const std::string& UserName() const { return mUserName; }
  void setUserName(std::string v) { mUserName = std::move(v); }
  const std::string& Password() const { return mPassword; }
  void setPassword(std::string v) { mPassword = std::move(v); }
  // The storage utility's whole port argument ("--port=" and the number).
  const std::string& Port() const { return mPort; }
  void setPort(std::string v) { mPort = std::move(v); }
  const std::string& ZTSServerIP() const { return mZTSServerIP; }
  void setZTSServerIP(std::string v) { mZTSServerIP = std::move(v); }
  const std::string& WebServerIP() const { return mWebServerIP; }
  void setWebServerIP(std::string v) { mWebServerIP = std::move(v); }
  const std::string& PrivateKey() const { return mPrivateKey; }
  void setPrivateKey(std::string v) { mPrivateKey = std::move(v); }
  bool isDefaultKey() const { return mIsDefaultKey; }
  void setISDefaultKey(bool v) { mIsDefaultKey = v; }
  bool isZTSUser() const { return mIsZTSUser; }
  void setZTSUser(bool v) { mIsZTSUser = v; }
  bool isBusinessUser() const { return mIsBusinessUser; }
  void setIsBusinessUser(bool v) { mIsBusinessUser = v; }
  const std::string& LoggedUserName() const { return mLoggedUserName; }
  void setLoggedUserName(std::string v) { mLoggedUserName = std::move(v); }
  const std::string& LoggedPassword() const { return mLoggedPassword; }
  void setLoggedPassword(std::string v) { mLoggedPassword = std::move(v); }
  const std::string& MPCName() const { return mMPCName; }
  void setMPCName(std::string v) { mMPCName = std::move(v); }
  const std::string& EncodedPwd() const { return mEncodedPwd; }
  void setEncodedPwd(std::string v) { mEncodedPwd = std::move(v); }
  const std::string& EncodedPvtKey() const { return mEncodedPrivKey; }
  void setEncodedPvtKey(std::string v) { mEncodedPrivKey = std::move(v); }
  const std::string& Server1() const { return mServer1; }
  void setServer1Name(std::string v) { mServer1 = std::move(v); }
  const std::string& AccountPlanType() const { return mAccountPlanType; }
  void setAccountPlanType(std::string v) { mAccountPlanType = std::move(v); }
  bool isSubAccount() const { return mIsSubAccount; }
  void setIsSubAccount(bool v) { mIsSubAccount = v; }
  // The account as the thumbnail manager and the listing database take it, with this computer's folder on
  // the server.
  VelmorUserData accountRecord(const std::string& machineFolder) const;

 private:
  void copyFrom(const ClientUser& other);
  void clearTexts();

  std::string mUserName;
  std::string mPassword;
  std::string mPort;
  std::string mZTSServerIP;
  std::string mWebServerIP;
  std::string mPrivateKey;
  bool mIsDefaultKey = false;
  bool mIsZTSUser = false;
  bool mIsBusinessUser = false;
  std::string mLoggedUserName;
  std::string mLoggedPassword;
  std::string mMPCName;
  std::string mEncodedPwd;
  std::string mEncodedPrivKey;
  std::string mServer1;
  std::string mAccountPlanType;
  bool mIsSubAccount = false;
};

}  // namespace velmor::daemon
