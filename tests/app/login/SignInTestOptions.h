// The options of the sign-in pieces the login tests build over the account service stand-in: the validator
// on the stand-in, the records and the flow's files under a temporary home. Tests change what they need.
#pragma once

#include <memory>
#include <string>

#include "app/login/AccountRecords.h"
#include "app/login/LoginValidator.h"
#include "app/login/SignInFlow.h"
#include "platform/Clock.h"
#include "tests/support/TempDir.h"

namespace logintest {

inline velmor::app::LoginValidator::Options validatorOptions(const std::string& scriptServer,
                                                             testsupport::TempDir& home) {
  velmor::app::LoginValidator::Options options;
  options.scriptServer = scriptServer;
  options.userInfoPath = home.file("config/UserInfo.plist");
  options.proxyCheck = [] { return true; };
  options.machineID = [] { return std::string("M1"); };
  options.trace = [](const std::string&) {};
  return options;
}

inline velmor::app::AccountRecords::Options recordOptions(testsupport::TempDir& home) {
  velmor::app::AccountRecords::Options options;
  options.userInfoPath = home.file("config/UserInfo.plist");
  options.defaultKeyPath = home.file("config/DefaultKey.plist");
  options.trace = [](const std::string&) {};
  return options;
}

inline velmor::app::SignInFlow::Options flowOptions(testsupport::TempDir& home,
                                                    std::shared_ptr<platform::Clock> clock) {
  velmor::app::SignInFlow::Options options;
  options.lockOutFilePath = home.file("LoginTime.plist");
  options.lastAccountFilePath = home.file("LastAccount");
  options.accountFolderFor = [&home](const std::string& user) { return home.file("accounts/" + user); };
  options.clock = std::move(clock);
  options.lastLoginDetailsPath = home.file("lastLogin.plist");
  options.disconnectFilePathFor = [&home](const std::string& user) { return home.file("disconnect-" + user); };
  options.machineAdoptStatusPathFor = [&home](const std::string& user) { return home.file("adopted-" + user); };
  return options;
}

}  // namespace logintest
