// A fixture for the upload run and the session-log writers: a resource whose keys point into a temporary
// folder (trace, proxy settings, account key folder, machine settings), the storage-utility stand-in, a
// fake daemon core for the storage port, and local time fixed to UTC.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace testsupport {

class UploadFixture : public ::testing::Test {
 protected:
  UploadFixture() : resource_(values(dir_)) {
    setenv("TZ", "UTC", 1);
    ::tzset();
    services_->setStoragePort("jdoe-profile", "443");
  }
  ~UploadFixture() override {
    unsetenv("TZ");
    ::tzset();
  }

  static platform::PlistDict values(const TempDir& dir) {
    return {{"DaemonTraceFilePath", dir.file("DaemonTrace.log")},
            {"ProxySetting", dir.file("ProxySettings.plist")},
            {"ApplicationRootFolderPath", dir.file("root")},
            {"NonSSLPort", "873"},
            {"VelmorSettingsFile", dir.file("settings.plist")}};
  }

  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string write(const std::string& name, const std::string& text) const { return dir_.write(name, text); }
  static std::string read(const std::string& file) { return TempDir::read(file); }
  static bool exists(const std::string& file) { return TempDir::exists(file); }
  // The account's stored key file; with encoded, the "ENCL" form.
  void writeAccountKey(const std::string& user, const std::string& text, bool encoded) const {
    dir_.write("root/" + user + "/VELMORPRIVATEKEY" + (encoded ? "ENCL" : ""), text);
  }

  TempDir dir_;
  TestResource resource_;
  FakeDaemonServices::Scoped services_;
  StandInUtility utility_;
};

}  // namespace testsupport
