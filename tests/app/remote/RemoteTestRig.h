// What the remote-operation tests share: the stand-in utility with its server, a signed-in account in the
// User record, a private run folder, the main queue pumped by the test thread, and helpers that turn a run's
// argument vector into a golden form (secret paths as placeholders). One per test.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/User.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace remote_test {

class RemoteTestRig {
 public:
  static constexpr const char* kPassword = "encoded-password-secret";
  static constexpr const char* kKey = "encoded-key-secret";

  RemoteTestRig() {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    velmor::User& user = velmor::User::sharedUser();
    user.setUserName("Ann");
    user.setZTSServerIP("store.example");
    user.setPort("--port=443");
    user.setEncodedPwd(kPassword);
    user.setEncodedPvtKey(kKey);
    user.setIsNewDBZTSUser(false);
    velmor::app::DKUtility::setUserTypeWithDedupState(false);
  }
  ~RemoteTestRig() {
    velmor::app::DKUtility::setUserTypeWithDedupState(false);
    velmor::User::sharedUser().setIsNewDBZTSUser(false);
    unsetenv("XDG_RUNTIME_DIR");
  }

  // A file of the account at path ("/Docs/a.txt"), stored with `versions` versions.
  void storeFile(const std::string& path, const std::string& bytes, int versions = 1) const {
    standIn.dir().write("server/ann/home" + path, bytes);
    for (int n = 1; n <= versions; ++n) standIn.dir().write("server/.versions/ann/home" + path + "/" + std::to_string(n), bytes);
  }
  static void setModified(const std::string& path, long seconds) {
    struct utimbuf times {seconds, seconds};
    ::utime(path.c_str(), &times);
  }

  // The arguments with the secret files' paths replaced by "<PWD>" and "<KEY>".
  static std::vector<std::string> golden(std::vector<std::string> arguments) {
    for (auto& argument : arguments) {
      if (argument.rfind("--password-file=", 0) == 0) argument = "<PWD>";
      if (argument.rfind("--pvt-key=", 0) == 0) argument = "<KEY>";
      if (argument.rfind("--files-from=", 0) == 0) argument = "<LIST>";
    }
    return arguments;
  }

  // The value of option in the arguments of a recorded call, "" without it.
  static std::string option(const testsupport::StandInUtility::Call& call, const std::string& name) {
    for (const auto& argument : call.arguments)
      if (argument.rfind(name + "=", 0) == 0) return argument.substr(name.size() + 1);
    return {};
  }

  testsupport::MainQueuePump pump;
  testsupport::StandInUtility standIn;

 private:
  testsupport::TempDir runtime_;
};

}  // namespace remote_test
