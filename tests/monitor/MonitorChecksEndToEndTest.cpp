// The monitor's checks and windows end to end: the real VelmorMonitor as a throwaway user on a private X
// display with a tray, against the real VelmorDaemon and the stand-ins. Needs root (the daemon and the
// throwaway user), Xvfb, trayer and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/StringExtensions.h"
#include "common/foundation/QuotaCache.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/logging/LogManager.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/monitor/RunningMonitor.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RecordingProgram.h"
#include "tests/support/SharedSessionBus.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using testsupport::env;
using testsupport::HttpsStandIn;
using testsupport::TempDir;
using testsupport::XvfbSession;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  return done();
}

using Monitor = testsupport::RunningMonitor;
using testsupport::Tray;

class MonitorChecksEndToEnd : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    display_ = XvfbSession::start(whyNot_);
    if (!display_) GTEST_SKIP() << whyNot_;
    if (XvfbSession::findProgram("trayer").empty() || XvfbSession::findProgram("xdotool").empty())
      GTEST_SKIP() << "trayer and xdotool are needed: a tray to dock in and an outside driver";
    const std::string source = env("VELMOR_TEST_SOURCE_DIR");
    ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + dir_.path() + "' monitor > /dev/null").c_str()), 0);
    std::filesystem::create_directories(dir_.file("var/log/velmor"));
    monitorTrace_ = dir_.file("var/log/velmor/MonitorTrace.log");
    ASSERT_EQ(std::system(("install -m 0600 -o " + profile_->name() + " /dev/null '" + monitorTrace_ + "'").c_str()), 0);
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"DunmeerUserName", "acct"}});
    // The application's earlier sign-in, which the daemon verified: the profile holds the account.
    recordVerifiedHolder(*profile_, "acct");
  }
  // Sets values over the monitor's made resource.
  void setMonitorResource(const platform::PlistDict& values) const {
    const std::string resource = dir_.file("monitor-bundle/Localizable.plist");
    auto dict = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(dict);
    for (const auto& [key, value] : values) (*dict)[key] = value;
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, platform::PlistValue(*dict), 0644));
  }
  std::vector<unsigned long> waitForWindows(const std::function<std::vector<unsigned long>()>& find) {
    std::vector<unsigned long> windows;
    waitFor([&] { return monitor_->ended() || !(windows = find()).empty(); }, 60s);
    return windows;
  }
  // The tray, the daemon and the monitor (with these extra environment values); false when one of them
  // did not start.
  bool startMonitor(const std::map<std::string, std::string>& extra = {}) {
    tray_ = std::make_unique<Tray>(*display_);
    if (!tray_->started() || start() == 0) return false;
    monitor_ = std::make_unique<Monitor>(*display_, *profile_, dir_.file("monitor-bundle"), extra);
    return monitor_->started();
  }
  // startMonitor, then the icon's window docked in the tray (0 when none shows).
  unsigned long startMonitorIcon(const std::map<std::string, std::string>& extra = {}) {
    if (!startMonitor(extra)) return 0;
    const auto icons = waitForWindows([&] { return display_->findWindowsByClass("VelmorMonitor"); });
    return icons.empty() ? 0 : icons.front();
  }
  // A click on the tray icon, then the menu's item that many enabled items down, picked by keyboard (the
  // screenshot shows the menu with it selected).
  void pickMenuItem(unsigned long icon, int downs, const std::string& picture) const {
    display_->xdotool({"mousemove", "--window", std::to_string(icon), "4", "4", "click", "1"});
    std::this_thread::sleep_for(800ms);
    for (int i = 0; i < downs; ++i) display_->xdotool({"key", "Down"});
    std::this_thread::sleep_for(300ms);
    std::string error;
    EXPECT_FALSE(display_->screenshot(picture, 0, error, "monitor").empty()) << error;
    display_->xdotool({"key", "Return"});
  }
  // The service's newer version 9.9.9 of the image, with that signature, the machine's settings that trust
  // the key and the stand-in's hosts, and a monitor of version 5.1.0.
  void serveUpdate(HttpsStandIn& service, const testsupport::SigningKey& key, const std::string& package,
                   const std::string& signature) {
    service.script("/ridodura/jsp/getAppVersionAndSetup.jsp",
                   {HttpsStandIn::Reply(200, R"({"version":"9.9.9","setupname":"Velmor.deb"})")});
    service.script("/ruderazid/Velmor.deb", {HttpsStandIn::Reply(200, package)});
    service.script("/ruderazid/Velmor.deb.sig", {HttpsStandIn::Reply(200, signature)});
    const std::string host = "127.0.0.1:" + std::to_string(service.port());
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"UpdateSigningPublicKey", key.publicKeyPem()},
                                      {"AccountWebServiceHost", host},
                                      {"UpdateDownloadHost", host},
                                      {"ServiceHosts", "127.0.0.1"},
                                      {"PinnedRootCertificate", HttpsStandIn::certificates().caCertificateDerBase64}});
    setMonitorResource({{"CFBundleVersion", "5.1.0"}});
  }
  // A recording installer where the daemon's resource names it, root's own; the file of its runs.
  std::string recordingInstaller() const {
    const std::string installer = dir_.file("usr/lib/velmor/bin/installApp");
    const std::string record = dir_.file("installer-calls.txt");
    std::filesystem::create_directories(std::filesystem::path(installer).parent_path());
    dir_.write("usr/lib/velmor/bin/installApp", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
    ::chmod(installer.c_str(), 0755);
    for (std::filesystem::path p = installer; p != dir_.path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    return record;
  }
  std::string daemonTrace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }

  std::string whyNot_;
  std::unique_ptr<XvfbSession> display_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Monitor> monitor_;
  std::string monitorTrace_;
};

TEST_F(MonitorChecksEndToEnd, ContinuousProtectionFromTheMenuIsStoredByTheDaemon) {
  // A storage-service account with its continuous-protection settings off, in root's files that the user's
  // programs may read and not write.
  writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", platform::PlistDict{{"Username", "acct"}});
  writeRootFile("var/lib/velmor/users/acct/CDP.plist",
                platform::PlistDict{{"Enabled", "0"}, {"Username", "acct"}, {"Frequency", "30"}});
  const std::string folder = dir_.file("var/lib/velmor/users/acct");
  const unsigned long icon = startMonitorIcon();
  ASSERT_NE(icon, 0u) << (monitor_ ? monitor_->errors() : std::string("not started"));
  // The monitor registered with the daemon before the person picks the item.
  const std::string accepted = "from uid " + std::to_string(profile_->uid());
  ASSERT_TRUE(waitFor([&] { return daemonTrace().find(accepted) != std::string::npos; }, 60s))
      << daemonTrace() << TempDir::read(dir_.file("daemon.out")) << TempDir::read(monitorTrace_) << monitor_->errors();

  pickMenuItem(icon, 3, "monitor-menu-cdp-item");
  std::this_thread::sleep_for(1500ms);
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-cdp-enable-question", 0, error, "monitor").empty()) << error;
  // "Yes" is the question's default button.
  display_->xdotool({"key", "Return"});
  const std::string settings = folder + "/CDP.plist";
  ASSERT_TRUE(waitFor(
      [&] {
        const auto dict = platform::PropertyList::readDictionary(settings);
        return dict && dict->count("Enabled") && dict->at("Enabled").stringValue() == "1";
      },
      30s))
      << TempDir::read(monitorTrace_) << monitor_->errors() << daemonTrace();
  // Stored by the daemon, which alone writes the file, with the frequency kept.
  struct stat written {};
  ASSERT_EQ(::stat(settings.c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, 0u);
  EXPECT_EQ(platform::PropertyList::readDictionary(settings)->at("Frequency").stringValue(), "30");
  // The daemon set protection up again from the stored switch.
  EXPECT_TRUE(waitFor(
      [&] {
        return daemonTrace().find("Received CDP update message with details {Enabled = 1; Frequency = 30;}") !=
               std::string::npos;
      },
      30s))
      << daemonTrace();
  EXPECT_EQ(daemonTrace().find("Refused CDPTimer"), std::string::npos) << daemonTrace();
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

// When the daemon has opened the root folder again it tells every monitor, whose word on the session bus
// has the application read its set files again.
TEST_F(MonitorChecksEndToEnd, TheDaemonsRepairOfTheRootFolderReachesTheSessionBusThroughTheMonitor) {
  testsupport::SharedSessionBus bus;
  const std::string address = bus.start(dir_);
  ASSERT_FALSE(address.empty()) << "the shared session bus did not start";
  platform::DistributedNotificationCenter listener(platform::DistributedNotificationCenter::Bus::session, address);
  std::atomic<int> heard{0};
  listener.observe("com.velmor.gotPermissionInfo", [&](const auto&) { ++heard; });
  ASSERT_TRUE(startMonitor({{"DBUS_SESSION_BUS_ADDRESS", address}})) << (monitor_ ? monitor_->errors() : std::string());
  const std::string accepted = "from uid " + std::to_string(profile_->uid());
  ASSERT_TRUE(waitFor([&] { return daemonTrace().find(accepted) != std::string::npos; }, 60s))
      << daemonTrace() << TempDir::read(monitorTrace_) << monitor_->errors();
  EXPECT_EQ(heard.load(), 0) << "nothing posted before the repair";

  // A program of the person's asks the daemon to repair the folder.
  testsupport::DaemonClient client(testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist")));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.sendMessage("SetPermisson", ""));
  EXPECT_TRUE(waitFor([&] { return heard.load() > 0; }, 30s))
      << daemonTrace() << TempDir::read(monitorTrace_) << monitor_->errors();
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

// The application's "View Logs" brings the monitor's log window up; the person deletes a record through
// the row's context menu and the question's "Yes": its session log, its summary and the day's index file go.
TEST_F(MonitorChecksEndToEnd, TheLogWindowsMenuDeletesTheClickedRecordWithItsLogAfterTheYes) {
  testsupport::SharedSessionBus bus;
  const std::string address = bus.start(dir_);
  ASSERT_FALSE(address.empty()) << "the shared session bus did not start";
  const auto now = std::chrono::system_clock::now();
  const std::string day = velmor::LogManager::dayName(now);
  const std::string folder = ".local/share/velmor/SessionLogs";
  velmor::LogNode record;
  record.datetime = velmor::LogManager::getLogDate(day + "-09-00-00").value_or("");
  record.optype = "1";
  record.status = "Success";
  record.files = "1";
  record.duration = "00:00:04";
  record.logname = day;
  record.logfile = ownedFile(folder + "/Backup/ " + day + "-09-00-00", "File size: 1 KB notes.txt\nBackup completed successfully\n");
  const std::string summary = ownedFile(folder + "/Backup/ " + day + "-09-00-00.summary", "Status Report\n");
  const std::string index = ownedFile(folder + "/LOGXML/" + day + ".xml", velmor::LogManager::getXMLfromNodes({record}));
  ASSERT_TRUE(startMonitor({{"DBUS_SESSION_BUS_ADDRESS", address}})) << (monitor_ ? monitor_->errors() : std::string());

  // What the application's "View Logs" posts while the monitor runs.
  platform::DistributedNotificationCenter application(platform::DistributedNotificationCenter::Bus::session, address);
  std::vector<unsigned long> windows;
  // Asked again every two seconds until the monitor listens (each request lists the period anew).
  int polls = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        if (monitor_->ended()) return true;
        if (polls++ % 10 == 0) application.post("ViewLogs");
        windows = display_->findWindowsByName("Velmor Logs");
        return !windows.empty();
      },
      60s))
      << TempDir::read(monitorTrace_) << monitor_->errors();
  ASSERT_FALSE(windows.empty()) << monitor_->errors();
  std::this_thread::sleep_for(2s);
  // A right click on the first row, then the menu's fifth item (after the four periods): "Delete".
  display_->xdotool({"mousemove", "--window", std::to_string(windows.front()), "60", "84", "click", "3"});
  std::this_thread::sleep_for(800ms);
  for (int i = 0; i < 5; ++i) display_->xdotool({"key", "Down"});
  std::this_thread::sleep_for(300ms);
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-log-window-row-menu-delete", 0, error, "monitor").empty()) << error;
  display_->xdotool({"key", "Return"});
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(display_->screenshot("monitor-log-window-delete-question", 0, error, "monitor").empty()) << error;
  EXPECT_TRUE(std::filesystem::exists(record.logfile)) << "nothing goes before the answer";
  // "Yes" is the question's default button.
  display_->xdotool({"key", "Return"});
  EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(index); }, 30s)) << monitor_->errors();
  EXPECT_FALSE(std::filesystem::exists(record.logfile));
  EXPECT_FALSE(std::filesystem::exists(summary));
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorChecksEndToEnd, TheQuotaShowsInTheToolTipDuringAJobAndTheLogAndStatusWindowsShowTheDaemonsFiles) {
  prepareScheduledBackupAccount();
  keepTestHomesIncluded();
  testsupport::StandInUtility standIn;
  standIn.shareWith(profile_->uid(), profile_->gid());
  standIn.setScript("slow 1500\n");
  for (int i = 0; i < 12; ++i) ownedFile("tree/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  // The daemon's quota file of the account: 95 of 100 MB used.
  writeRootFile("var/lib/velmor/users/acct/UserDetails.plist",
                platform::PlistDict{{"TOTALQUOTASIZE", velmor::QuotaCache::scrambled(100)},
                                    {"USEDQUOTASIZE", velmor::QuotaCache::scrambled(95)}});
  const unsigned long icon = startMonitorIcon();
  ASSERT_NE(icon, 0u) << (monitor_ ? monitor_->errors() : std::string("not started"));

  // A scheduled backup due now.
  const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  ASSERT_TRUE(testsupport::writeBackupDueNow(archive, "acct", profile_->name(), home("ref")));
  ASSERT_TRUE(waitFor(
      [&] {
        const auto entries = velmor::ScheduleArchive::read(archive);
        return entries && !velmor::ScheduleArchive::items(*entries).empty() &&
               velmor::ScheduleArchive::items(*entries)[0].status() == velmor::VelmorScheduleItem::kInProgress;
      },
      90s));
  ::chmod(archive.c_str(), 0644);
  // A quota tick while the job runs, then the pointer rests on the icon: the quota's tooltip.
  std::this_thread::sleep_for(11s);
  display_->xdotool({"mousemove", "--window", std::to_string(icon), "6", "6"});
  std::this_thread::sleep_for(2500ms);
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-tray-quota-tooltip", 0, error, "monitor").empty()) << error;

  // The job's record reaches the profile's daily index.
  const std::string index = home(".local/share/velmor/SessionLogs/LOGXML");
  auto hasRecord = [&] {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(index, ignored))
      if (entry.path().extension() == ".xml" && TempDir::read(entry.path().string()).find("<record") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(waitFor(hasRecord, 120s)) << interactiveTrace();
  display_->xdotool({"mousemove", "0", "400"});
  std::this_thread::sleep_for(1s);
  pickMenuItem(icon, 4, "monitor-menu-view-logs-item");
  const auto windows = waitForWindows([&] { return display_->findWindowsByName("Velmor Logs"); });
  ASSERT_FALSE(windows.empty()) << TempDir::read(monitorTrace_) << monitor_->errors();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(display_->screenshot("monitor-log-window-daemon-record", windows.front(), error, "monitor").empty()) << error;

  // Menu, "Show Status": the status window with the figures of the daemon's quota file.
  pickMenuItem(icon, 3, "monitor-menu-show-status-item");
  const auto status = waitForWindows([&] { return display_->findWindowsByName("Account Status"); });
  ASSERT_FALSE(status.empty()) << TempDir::read(monitorTrace_) << monitor_->errors();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(display_->screenshot("monitor-status-window-daemon-quota", status.front(), error, "monitor").empty()) << error;
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorChecksEndToEnd, AScheduledBackupThatFailsShowsTheStatusWindowSayingSoAndWhy) {
  prepareScheduledBackupAccount();
  keepTestHomesIncluded();
  ownedPlist(".config/velmor/acct/NotificationDetails.plist", platform::PlistDict{{"desktopNotfnState", true}});
  // The set lies below the temporary folder, which the fixed exclusions leave out: the account's lists
  // have it off.
  ownedPlist(".config/velmor/Velmor.plist",
             platform::PlistDict{{"acct", platform::PlistDict{{"Default Exclusion",
                                                               platform::PlistDict{{"/usr", 1}, {"/tmp", 0}}},
                                                              {"Partial File Exclusion",
                                                               platform::PlistDict{{"Velmor", 0}}}}}});
  testsupport::StandInUtility standIn;
  std::filesystem::create_directories(standIn.stored("acct", ""));
  standIn.shareWith(profile_->uid(), profile_->gid());
  // The utility runs as the profile's user, who cannot read two of the three files.
  for (int i = 0; i < 3; ++i) {
    const std::string file = ownedFile("tree/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    if (i > 0) ::chmod(file.c_str(), 0);
  }
  // The desktop's opener, first on the monitor's path, records what it is asked to open.
  testsupport::RecordingProgram opener(dir_.file("opener/bin/xdg-open"), dir_.file("opener/record/calls.txt"));
  for (std::filesystem::path p = dir_.file("opener/bin"); p != dir_.path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  const unsigned long icon = startMonitorIcon({{"PATH", dir_.file("opener/bin") + ":/usr/local/bin:/usr/bin:/bin"}});
  ASSERT_NE(icon, 0u) << (monitor_ ? monitor_->errors() : std::string("not started"));

  // A scheduled backup due now; at its end the daemon has the monitor show its status window.
  const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  ASSERT_TRUE(testsupport::writeBackupDueNow(archive, "acct", profile_->name(), home("ref")));
  const std::string shown = "The status window shows the job's result: ";
  ASSERT_TRUE(waitFor([&] { return TempDir::read(monitorTrace_).find(shown) != std::string::npos; }, 120s))
      << interactiveTrace() << TempDir::read(monitorTrace_) << monitor_->errors();
  const auto status = waitForWindows([&] { return display_->findWindowsByName("Account Status"); });
  ASSERT_FALSE(status.empty()) << TempDir::read(monitorTrace_) << monitor_->errors();
  std::this_thread::sleep_for(1s);
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-status-window-failed-backup", status.front(), error, "monitor").empty())
      << error;
  // (The trace, where the text is read back, spells the product's name in the older form.)
  const std::string trace = TempDir::read(monitorTrace_);
  const std::string line = trace.substr(trace.find(shown) + shown.size());
  EXPECT_EQ(line.rfind("Backup operation failed.\n2 of 3 files could not be backed up. First: /", 0), 0u)
      << line.substr(0, 600);
  EXPECT_NE(line.find("/home/tree/file"), std::string::npos) << line.substr(0, 600);
  EXPECT_NE(line.find(".txt (Permission denied)."), std::string::npos) << line.substr(0, 600);
  // Its View Log opens that job's own log with the desktop's opener.
  display_->xdotool({"windowfocus", "--sync", std::to_string(status.front())});
  display_->xdotool({"key", "alt+l"});
  ASSERT_TRUE(waitFor([&] { return opener.record().find("arg=file:///") != std::string::npos; }, 30s))
      << opener.record() << TempDir::read(monitorTrace_) << monitor_->errors();
  const std::string record = opener.record();
  const auto from = record.find("arg=file://") + std::string("arg=file://").size();
  const std::string opened = record.substr(from, record.find('\n', from) - from);
  EXPECT_TRUE(std::filesystem::is_regular_file(opened)) << record;
  EXPECT_NE(TempDir::read(opened).find("file1.txt"), std::string::npos) << opened << "\n" << TempDir::read(opened);
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorChecksEndToEnd, TheDailyCheckDownloadsASignedUpdateThatTheDaemonInstallsOnce) {
  // The service's newer version and its signed image.
  HttpsStandIn service;
  testsupport::SigningKey key;
  const std::string package = std::string(200'000, 'v') + "velmor package";
  serveUpdate(service, key, package, key.sign(package));
  const std::string record = recordingInstaller();

  ASSERT_TRUE(startMonitor());

  // The monitor leaves the image and its signature in the user's own update folder.
  const std::string updates = home(".local/share/velmor/Update");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(updates + "/Velmor/Velmor.deb.sig"); }, 60s))
      << TempDir::read(monitorTrace_) << monitor_->errors();
  EXPECT_EQ(TempDir::read(updates + "/Velmor/Velmor.deb"), package);
  // The daemon takes the silent request on its tick and runs the installer once, with its staged copy.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(record); }, 90s)) << daemonTrace();
  std::this_thread::sleep_for(2s);
  const std::string calls = TempDir::read(record);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
  EXPECT_NE(calls.find(dir_.file("var/lib/velmor/update/Velmor.deb")), std::string::npos) << calls;
  EXPECT_FALSE(std::filesystem::exists(updates + "/checkfile.plist"));
  EXPECT_NE(daemonTrace().find("handed over to the installer"), std::string::npos) << daemonTrace();
  EXPECT_EQ(service.requests().front().target, "/ridodura/jsp/getAppVersionAndSetup.jsp?appname=VelmorforMac");
}

TEST_F(MonitorChecksEndToEnd, TheMenusReferralPageAsksTheServiceForATokenAndOpensItsPageInTheBrowser) {
  HttpsStandIn service;
  service.script("/ridodura/desktop/getToken", {HttpsStandIn::Reply(200, "SUCCESS:tok-e2e\n")});
  const std::string host = "127.0.0.1:" + std::to_string(service.port());
  writeRootFile("etc/velmor/settings.plist",
                platform::PlistDict{{"AccountWebServiceHost", host},
                                    {"ServiceHosts", "127.0.0.1"},
                                    {"PinnedRootCertificate", HttpsStandIn::certificates().caCertificateDerBase64}});
  // The person asked to stay signed in; the password is the older scrambled value, as no keychain item is kept.
  ownedPlist(".config/velmor/LastLoginDetails.plist",
             platform::PlistDict{{"VelmorUsername", "acct"},
                                 {"Username", "acct"},
                                 {"DunmeerUserName", "acct"},
                                 {"RememberDetails", std::int64_t{1}},
                                 {"VelmorPassword", velmor::encryptedString("pa ss&1")}});
  // The desktop's opener, first on the monitor's path, records what it is asked to open.
  testsupport::RecordingProgram opener(dir_.file("opener/bin/xdg-open"), dir_.file("opener/record/calls.txt"));
  for (std::filesystem::path p = dir_.file("opener/bin"); p != dir_.path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  const unsigned long icon = startMonitorIcon({{"PATH", dir_.file("opener/bin") + ":/usr/local/bin:/usr/bin:/bin"}});
  ASSERT_NE(icon, 0u) << (monitor_ ? monitor_->errors() : std::string("not started"));
  const std::string accepted = "from uid " + std::to_string(profile_->uid());
  ASSERT_TRUE(waitFor([&] { return daemonTrace().find(accepted) != std::string::npos; }, 60s))
      << daemonTrace() << TempDir::read(monitorTrace_) << monitor_->errors();

  // Back Up Now, Scheduled Jobs, Show Status, View Logs, Check for Updates, My Account, Change Password,
  // Refer a Friend: the other items are hidden or off for this account.
  pickMenuItem(icon, 8, "monitor-menu-referral-item");
  ASSERT_TRUE(waitFor([&] { return opener.record().find("arg=") != std::string::npos; }, 30s))
      << TempDir::read(monitorTrace_) << monitor_->errors();
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/ridodura/desktop/getToken");
  EXPECT_EQ(requests[0].body, "uid=acct&pwd=pa%20ss%261&op_type=referral");
  const std::string record = opener.record();
  EXPECT_NE(record.find("run uid=" + std::to_string(profile_->uid())), std::string::npos) << record;
  EXPECT_NE(record.find("arg=https://" + host + "/ridodura/desktop/Auto?token=tok-e2e\n"), std::string::npos) << record;
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorChecksEndToEnd, TheStatusWindowsQuotaCalculationRunsTheUtilityAsTheProfilesUserAndShowsItsFigures) {
  // A storage-service account without a quota file yet: the status window offers the calculation.
  writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", platform::PlistDict{{"Username", "acct"}});
  ownedPlist(".config/velmor/acct/LoginDetails.plist",
             platform::PlistDict{{"VelmorUsername", "acct"},
                                 {"Username", "acct"},
                                 {"isZTS", true},
                                 {"serverName", "127.0.0.1"},
                                 {"EPassword", velmor::encryptedString("encoded-pass")},
                                 {"encpvtkey", velmor::encryptedString("encoded-key")}});
  testsupport::StandInUtility standIn;
  standIn.shareWith(profile_->uid(), profile_->gid());
  standIn.setScript("quota 2147483648 4294967296 9\n");
  setMonitorResource({{"ExecuterPathZTS", testsupport::StandInUtility::program()}});
  const unsigned long icon = startMonitorIcon({{"VELMOR_STANDIN_SERVER", standIn.server()},
                                               {"VELMOR_STANDIN_SCRIPT", std::getenv("VELMOR_STANDIN_SCRIPT")}});
  ASSERT_NE(icon, 0u) << (monitor_ ? monitor_->errors() : std::string("not started"));
  ASSERT_TRUE(waitFor([&] { return daemonTrace().find("from uid " + std::to_string(profile_->uid())) != std::string::npos; }, 60s))
      << daemonTrace() << TempDir::read(monitorTrace_) << monitor_->errors();

  // Back Up Now, Scheduled Jobs, Continuous Data Protection, Disable Web Access, Show Status.
  pickMenuItem(icon, 5, "monitor-menu-show-status-for-calculation");
  const auto status = waitForWindows([&] { return display_->findWindowsByName("Account Status"); });
  ASSERT_FALSE(status.empty()) << TempDir::read(monitorTrace_) << monitor_->errors();
  std::this_thread::sleep_for(1s);
  std::string error;
  EXPECT_FALSE(display_->screenshot("monitor-status-window-calculate-quota", status.front(), error, "monitor").empty()) << error;
  // "Click here to calculate quota" sits under the account's name.
  display_->xdotool({"mousemove", "--window", std::to_string(status.front()), "60", "52", "click", "1"});
  ASSERT_TRUE(waitFor([&] { return standIn.call(1) && standIn.call(1)->hasEvent("exit 0"); }, 60s))
      << TempDir::read(monitorTrace_) << monitor_->errors();
  const auto run = *standIn.call(1);
  EXPECT_EQ(run.uid, profile_->uid());
  ASSERT_FALSE(run.arguments.empty());
  EXPECT_EQ(run.arguments.front(), "--get-quota");
  EXPECT_EQ(run.arguments.back(), "acct@127.0.0.1::home/");
  // The secrets came as the user's own files, readable by no one else.
  ASSERT_EQ(run.secretFiles.size(), 2u);
  for (const auto& file : run.secretFiles) {
    EXPECT_FALSE(file.missing) << file.option;
    EXPECT_EQ(file.uid, profile_->uid()) << file.option;
    EXPECT_EQ(file.mode, 0600u) << file.option;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(display_->screenshot("monitor-status-window-calculated-quota", status.front(), error, "monitor").empty()) << error;
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorChecksEndToEnd, ATamperedUpdateIsDeletedAndLeavesTheDaemonNothingToInstall) {
  HttpsStandIn service;
  testsupport::SigningKey key;
  const std::string package = std::string(200'000, 'v') + "velmor package";
  // The signature is of another image.
  serveUpdate(service, key, package, key.sign(package + "tampered"));
  const std::string record = recordingInstaller();
  ASSERT_TRUE(startMonitor());

  const std::string updates = home(".local/share/velmor/Update");
  ASSERT_TRUE(waitFor([&] { return monitor_->ended() || TempDir::read(monitorTrace_).find("Download for update failed") != std::string::npos; }, 60s))
      << TempDir::read(monitorTrace_) << monitor_->errors();
  ASSERT_TRUE(waitFor([&] { return service.requests().size() >= 3; }, 30s));
  // Two of the daemon's 30-second ticks pass with nothing to act on.
  std::this_thread::sleep_for(65s);
  EXPECT_FALSE(std::filesystem::exists(updates + "/Velmor/Velmor.deb"));
  EXPECT_FALSE(std::filesystem::exists(updates + "/checkfile.plist"));
  EXPECT_FALSE(std::filesystem::exists(record)) << TempDir::read(record);
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorChecksEndToEnd, TheConsolesRemoteInstallFromALinkStandInDownloadsTheSameVersionAsADefaultRequest) {
  // Until the daemon passes the console's order on, a stand-in of its link sends it.
  HttpsStandIn service;
  testsupport::SigningKey key;
  const std::string package = std::string(100'000, 'r') + "velmor package";
  serveUpdate(service, key, package, key.sign(package));
  // The running build is the offered one; a version ending in "00" has no daily check of its own.
  service.script("/ridodura/jsp/getAppVersionAndSetup.jsp",
                 {HttpsStandIn::Reply(200, R"({"version":"5.1.00","setupname":"Velmor.deb"})")});
  setMonitorResource({{"CFBundleVersion", "5.1.00"}});
  std::filesystem::create_directories(dir_.file("run/velmor"));
  testsupport::ClientLinkStandIn daemon(dir_.file("run/velmor/ClientLinkPort.plist"));
  tray_ = std::make_unique<Tray>(*display_);
  ASSERT_TRUE(tray_->started());
  monitor_ = std::make_unique<Monitor>(*display_, *profile_, dir_.file("monitor-bundle"));
  ASSERT_TRUE(monitor_->started());
  ASSERT_TRUE(waitFor([&] { return !daemon.received().empty(); }, 60s)) << TempDir::read(monitorTrace_) << monitor_->errors();
  EXPECT_EQ(daemon.received().front()["type"], "PingFromMonitor");

  ASSERT_TRUE(daemon.send(nlohmann::json{{"type", "RemoteManage"}, {"data", {{"ChannelType", "remoteInstall"}}}}));
  const std::string request = home(".local/share/velmor/Update/checkfile.plist");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(request); }, 60s)) << TempDir::read(monitorTrace_) << monitor_->errors();
  const auto dict = platform::PropertyList::readDictionary(request);
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->at("InstallType").stringValue(), "Default");
  EXPECT_EQ(TempDir::read(home(".local/share/velmor/Update/Velmor/Velmor.deb")), package);
  struct stat info {};
  ASSERT_EQ(::stat(request.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile_->uid());
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

}  // namespace
