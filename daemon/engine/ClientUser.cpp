#include "daemon/engine/ClientUser.h"

#include <algorithm>

namespace velmor::daemon {

ClientUser::ClientUser(const ClientUser& other) { copyFrom(other); }

ClientUser& ClientUser::operator=(const ClientUser& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

VelmorUserData ClientUser::accountRecord(const std::string& machineFolder) const {
  VelmorUserData data;
  data.setUserName(mUserName);
  data.setPassword(mPassword);
  data.setPort(mPort);
  data.setZTSServerIP(mZTSServerIP);
  data.setWebServerIP(mWebServerIP);
  data.setPrivateKey(mPrivateKey);
  data.setLoggedUserName(mLoggedUserName);
  data.setLoggedPassword(mLoggedPassword);
  data.setMpcName(machineFolder);
  data.setEncodedPwd(mEncodedPwd);
  data.setEncodedPrivKey(mEncodedPrivKey);
  data.setServer1(mServer1);
  data.setAccountPlanType(mAccountPlanType);
  data.setIsSubAccount(mIsSubAccount);
  data.setIsDefaultKeyAccount(mIsDefaultKey);
  data.setIsZTSUser(mIsZTSUser);
  data.setServerType(mIsZTSUser ? 0 : 3);
  return data;
}

// Credentials do not linger in freed memory longer than needed.
ClientUser::~ClientUser() { clearTexts(); }

void ClientUser::copyFrom(const ClientUser& other) {
  mUserName = other.mUserName;
  mPassword = other.mPassword;
  mPort = other.mPort;
  mZTSServerIP = other.mZTSServerIP;
  mWebServerIP = other.mWebServerIP;
  mPrivateKey = other.mPrivateKey;
  mIsDefaultKey = other.mIsDefaultKey;
  mIsZTSUser = other.mIsZTSUser;
  mIsBusinessUser = other.mIsBusinessUser;
  mLoggedUserName = other.mLoggedUserName;
  mLoggedPassword = other.mLoggedPassword;
  mMPCName = other.mMPCName;
  mEncodedPwd = other.mEncodedPwd;
  mEncodedPrivKey = other.mEncodedPrivKey;
  mServer1 = other.mServer1;
  mAccountPlanType = other.mAccountPlanType;
  mIsSubAccount = false;
}

void ClientUser::clearTexts() {
  for (std::string* text : {&mUserName, &mPassword, &mPort, &mZTSServerIP, &mWebServerIP, &mPrivateKey,
                            &mLoggedUserName, &mLoggedPassword, &mMPCName, &mEncodedPwd, &mEncodedPrivKey,
                            &mServer1, &mAccountPlanType}) {
    std::fill(text->begin(), text->end(), '\0');
    text->clear();
  }
}

}  // namespace velmor::daemon
