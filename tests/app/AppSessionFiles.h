// The files an end-to-end run of the real VelmorApp needs before it starts, shared by the runs: both
// resources under the run's folder, the machine's settings naming the account service's stand-in, the
// profile's last sign-in and the application's trace file. Each reports a failed step as a fatal failure;
// call them under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/foundation/LoginSecrets.h"
#include "platform/PropertyList.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace testsupport {

// Both resources under one folder the throwaway user may read: the daemon's port file is found there.
inline void makeAppAndDaemonResources(const TempDir& dir) {
  ::chmod(dir.path().c_str(), 0755);
  const std::string source = env("VELMOR_TEST_SOURCE_DIR");
  for (const char* program : {"", " app"})
    ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + dir.path() + "'" + program +
                           " > /dev/null")
                              .c_str()),
              0);
}

// The machine's settings name the service's stand-in (for the programs' sign-ins and the daemon's checks of them)
// and trust its authority; settings already there stay.
inline void nameAccountService(TempDir& dir, AccountServiceStandIn& service) {
  const std::string anchor = dir.write("etc/velmor/test-ca.pem", HttpsStandIn::certificates().caCertificatePem);
  ::chmod(dir.file("etc").c_str(), 0755);
  ::chmod(dir.file("etc/velmor").c_str(), 0755);
  ::chmod(anchor.c_str(), 0644);
  const std::string file = dir.file("etc/velmor/settings.plist");
  platform::PlistDict settings = platform::PropertyList::readDictionary(file).value_or(platform::PlistDict{});
  settings["AccountScriptServer"] = service.base();
  // The daemon puts the sign-ins it is told of to the same service.
  settings["AccountWebServiceHost"] = "127.0.0.1:" + std::to_string(service.server().port());
  settings["ServiceWebSite"] = "https://www.example.com";
  settings["ExtraTrustAnchorFile"] = anchor;
  ASSERT_TRUE(platform::PropertyList::writeFile(file, platform::PlistValue(settings), 0644));
}

// A signed-in storage-service account the service knows, with a quota.
inline AccountServiceStandIn::Account storageAccount(const std::string& account, const std::string& password) {
  return {password, account, "DKSYNC", "A",
          {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"}, {"dedup", "off"},
           {"plan_type", "Personal"}, {"quota", "1073741824"}, {"quota_used", "0"}}};
}

// The profile's last sign-in: the details in its files, the password in its keychain.
inline void storeLastSignIn(const TestProfile& profile, const std::string& account, const std::string& password) {
  const std::string folder = profile.home() + "/.config/velmor";
  std::filesystem::create_directories(folder + "/" + account);
  ASSERT_TRUE(platform::PropertyList::writeFile(
      folder + "/LastLoginDetails.plist", platform::PlistValue(platform::PlistDict{{"VelmorUsername", account},
                                                                                  {"Username", account},
                                                                                  {"isZTS", true},
                                                                                  {"AccountPlanType", "Personal"},
                                                                                  {"RememberDetails", 1}})));
  ASSERT_TRUE(platform::PropertyList::writeFile(folder + "/" + account + "/LoginDetails.plist",
                                                platform::PlistValue(platform::PlistDict{{"VelmorUsername", account}})));
  ASSERT_EQ(std::system(("chown -R " + profile.name() + ": '" + profile.home() + "/.config'").c_str()), 0);
  ASSERT_FALSE(velmor::LoginSecrets().store(profile.name(), account, "VelmorPassword", password));
}

// The application's own trace, in the folder of the daemon's, is the user's file.
inline void makeAppTrace(const TempDir& dir, const TestProfile& profile, std::string& path) {
  std::filesystem::create_directories(dir.file("var/log/velmor"));
  path = dir.file("var/log/velmor/AppInterfaceTrace.log");
  ASSERT_EQ(std::system(("install -m 0600 -o " + profile.name() + " /dev/null '" + path + "'").c_str()), 0);
}

}  // namespace testsupport
