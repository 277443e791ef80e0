// The frame of the end-to-end runs of an older rsync account through the real VelmorDaemon: the rsync
// daemon's stand-in with its TLS end, the daemon's tunnel settings, the account's files and its login
// details for a throwaway profile user, and the client helpers the runs share (root only).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyProgressWait.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon::rsync_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::RsyncServerStandIn;
using testsupport::TempDir;

inline constexpr const char* kSecret = "pw rsync &=1";

class LegacyRsyncDaemonRun : public testsupport::DaemonEndToEndTest {
 protected:
  // The account's name on the service and in the rsync daemon's module.
  explicit LegacyRsyncDaemonRun(std::string account = "acct") : account_(std::move(account)) {}

  void SetUp() override {
    if (!RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync and stunnel4";
    if (const auto why = prepareDaemonRun({{"ExecuterPath", RsyncServerStandIn::sideProgram()}})) GTEST_SKIP() << *why;
    std::string error;
    ASSERT_TRUE(rsync_.start(error)) << error;
    // The service keeps the machine folder in the module.
    fs::create_directories(rsync_.moduleFolder() + "/TestMac");
    const std::string anchor = dir_.write("etc/velmor/test-ca.pem", testsupport::HttpsStandIn::certificates().caCertificatePem);
    ASSERT_EQ(::chmod(anchor.c_str(), 0644), 0);
    acceptPort_ = RsyncServerStandIn::freePort();
    anchor_ = anchor;
    writeSettings();
    writeRootFile("var/lib/velmor/users/" + account_ + "/UserInfo.plist", {{"isZTS", false}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  {{account_, PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    ownedPlist(".config/velmor/" + account_ + "/LoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", account_},
                                    {"Username", account_},
                                    {"VelmorPassword", encryptedString(kSecret)},
                                    {"serverName", "localhost"}}));
  }

  // The daemon's settings: the tunnel's ports and trust, no pauses in the walk, and the extra ones given.
  void writeSettings(const PlistDict& extra = {}) const {
    PlistDict values{{"RsyncSTunnelAcceptPort", std::to_string(acceptPort_)},
                     {"STunnelServerPort", std::to_string(rsync_.tlsPort())},
                     {"STunnelCAFile", testsupport::HttpsStandIn::certificates().caCertificatePath},
                     {"ExtraTrustAnchorFile", PlistValue(anchor_)},
                     {"BackupSetWalkFolderPause", "0"},
                     {"BackupSetWalkFilePause", "0"}};
    for (const auto& [key, value] : extra) values.insert_or_assign(key, value);
    writeRootFile("etc/velmor/settings.plist", values);
  }

  // A client whose socket belongs to the user: the daemon serves it for that user's profile only.
  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  // The progress messages up to and including the run's end.
  // The run's progress messages up to its end; the tunnel's runs may be quiet for a while.
  static std::vector<json> progressUntilEnd(testsupport::DaemonClient& client) {
    return legacy_e2e::progressUntilEnd(client, 60s);
  }
  PlistDict currentJobs() const {
    const auto value = platform::PropertyList::readFile(dir_.file("var/lib/velmor/CurrentJobs.plist"));
    return value && value->asDict() ? *value->asDict() : PlistDict{};
  }
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }
  std::string diagnostics() const {
    return interactiveTrace() + TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")) +
           TempDir::read(dir_.file("daemon.out")) + rsync_.log();
  }

  const std::string account_;
  RsyncServerStandIn rsync_{account_, kSecret};
  std::uint16_t acceptPort_ = 0;
  std::string anchor_;
};

}  // namespace velmor::daemon::rsync_e2e
