// What the remote-operation tests share: the stand-in utility with its server, a signed-in account in the
// User record, a private run folder, the main queue pumped by the test thread, and helpers that turn a run's
// argument vector into a golden form (secret paths as placeholders). One per test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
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

  // What the blocks promise of every run: each secret came as a 0600 file of this user in a 0700 folder, no
  // argument holds a secret, and the files are gone once the run has ended.
  static void expectSecretsSafe(const testsupport::StandInUtility::Call& call) {
    EXPECT_FALSE(call.secretFiles.empty());
    for (const auto& file : call.secretFiles) {
      EXPECT_FALSE(file.missing) << file.option;
      EXPECT_EQ(file.mode, 0600u) << file.option;
      EXPECT_EQ(file.uid, ::geteuid()) << file.option;
    }
    for (const auto& argument : call.arguments) {
      EXPECT_EQ(argument.find(kPassword), std::string::npos) << argument;
      EXPECT_EQ(argument.find(kKey), std::string::npos) << argument;
      for (const char* option : {"--password-file=", "--pvt-key="}) {
        if (argument.rfind(option, 0) != 0) continue;
        const std::string path = argument.substr(std::string(option).size());
        struct stat info {};
        EXPECT_NE(::stat(path.c_str(), &info), 0) << path << " is left after the run";
        const std::string folder = path.substr(0, path.rfind('/'));
        if (::stat(folder.substr(0, folder.rfind('/')).c_str(), &info) == 0) {
          EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
      }
    }
  }

  testsupport::MainQueuePump pump;
  testsupport::StandInUtility standIn;

 private:
  testsupport::TempDir runtime_;
};

}  // namespace remote_test
