// The application's signed-in storage-service account as the storage-utility stand-in takes it: a user
// name, the local server, its port and encoded secrets, the older trash database, not dedup. Header only;
// for the application's tests.
#pragma once

#include <string>

#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"

namespace testsupport {

inline void signInStandInAccount(const std::string& userName) {
  velmor::User& user = velmor::User::sharedUser();
  user.setUserName(userName);
  user.setZTSServerIP("127.0.0.1");
  user.setPort("--port=443");
  user.setEncodedPwd("encoded-password");
  user.setEncodedPvtKey("encoded-key");
  user.setIsNewDBZTSUser(false);
  velmor::app::DKUtility::setUserTypeWithDedupState(false);
  velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName(userName);
}

}  // namespace testsupport
