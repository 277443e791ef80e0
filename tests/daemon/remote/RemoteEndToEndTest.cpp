// Remote management through the real VelmorDaemon: with login details for the console user's profile and
// settings pointing at the stand-ins, the daemon signs in, reads the account status and the propagated
// settings with an accepted token, holds the status for a monitor that connects afterwards, and ends the
// profile's session on "StopAllChannel"; no token and no password reach a trace file. The account service
// admits only a client that presents the installation's certificate, which the daemon loads at its start. It also acts on
// device adoption in both directions, and carries out a browser's block and backup start from its channels.
// A console out of reach for a while is asked again, and a browser that opens once it is back is served.
// A browser's settings and schedule, and the propagated changes of a pull, reach the files the programs read.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ScheduleArchive.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/RemoteSignIn.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/WebConsoleStandIn.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

constexpr const char* kPassword = "pw-Zq81&x";

class RemoteEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;

    const std::string settings = dir_.file("etc/velmor/settings.plist");
    fs::create_directories(fs::path(settings).parent_path());
    // The installation's client certificate, root's own, which the account service demands.
    const auto& certificates = testsupport::HttpsStandIn::certificates();
    const std::string certificate = dir_.write("etc/velmor/client-certificate.p12", certificates.clientPkcs12);
    ASSERT_EQ(::chmod(certificate.c_str(), 0600), 0);
    ASSERT_TRUE(platform::PropertyList::writeFile(
        settings,
        platform::PlistValue(platform::PlistDict{
            {"PinnedRootCertificate", certificates.caCertificateDerBase64},
            {"ServiceHosts", "127.0.0.1"},
            {"AccountServiceHost", account_.host()},
            {"ConsolePort", std::to_string(console_.port())},
            {"ClientCertificateFile", certificate},
            {"ClientCertificatePassphrase", certificates.clientPkcs12Passphrase}}),
        0644));

    // The profile's application signed in to "acct" and keeps the password in the profile's keychain; it
    // writes the same details as the last sign-in's and as the account's.
    for (const char* file : {"LastLoginDetails.plist", "acct/LoginDetails.plist"}) {
      const std::string details = profile_->home() + "/.config/velmor/" + file;
      fs::create_directories(fs::path(details).parent_path());
      ASSERT_TRUE(platform::PropertyList::writeFile(
          details,
          platform::PlistValue(platform::PlistDict{
              {"isZTS", true}, {"Username", "acct"}, {"remote_manage_ip_https", "127.0.0.1"}}),
          0600));
      for (fs::path p = details; p.string().size() > profile_->home().size(); p = p.parent_path())
        ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
    }
    const std::string home = profile_->home();
    const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
    // The daemon serves every local user with login details, also other tests' throwaway users: a password
    // of this profile's own tells its sign-ins apart.
    password_ = kPassword + profile_->name();
    ASSERT_FALSE(keychain.setPassword(profile_->name(), RemoteSignIn::kKeychainService, "acct", password_));
    account_.addAccount("acct", password_);

    const std::string account = velmor::DKUtility::modifyDunmeerUserName("acct");
    statusChannel_ = account + velmor::DKUtility::machineIDForRemoteMange() + profile_->name() + "_accstatus";
    propagationChannel_ = account + "_prop_serv";
    console_.setFile(statusChannel_, "<item disable=\"0\" block=\"1\"/>");
    console_.setFile(propagationChannel_, "<item setting=\"1\"/>");
  }

  std::string trace(const char* name) const { return TempDir::read(dir_.file(std::string("var/log/velmor/") + name)); }

  // Waits (bounded) until the condition holds; the test then checks what it needs.
  static void waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
  }

  // A browser opens on this computer's profile; its request channel, once the daemon polls it (bounded).
  std::string openBrowserUntilPolled(std::string& bid) {
    bid = console_.openBrowser("acct", velmor::DKUtility::machineIDForRemoteMange(), profile_->name());
    const std::string requests = velmor::DKUtility::modifyDunmeerUserName("acct") +
                                 velmor::DKUtility::machineIDForRemoteMange() + profile_->name() + bid + "_req";
    waitFor([&] { return console_.count("sub", requests) > 0; });
    return requests;
  }

  bool acceptedRead(const std::string& channel) const {
    for (const auto& r : console_.requests())
      if (r.api == "sub" && r.channel == channel && r.tokenAccepted) return true;
    return false;
  }

  testsupport::WebConsoleStandIn console_;
  testsupport::AccountServiceStandIn account_{console_, {.requireClientCertificate = true}};
  std::string statusChannel_, propagationChannel_;
  std::string password_;
};

TEST_F(RemoteEndToEndTest, SignsInReadsStatusAndSettingsHoldsStatusForTheMonitorAndStopsOnRequest) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  waitFor([&] { return acceptedRead(statusChannel_) && acceptedRead(propagationChannel_); });
  ASSERT_TRUE(acceptedRead(statusChannel_)) << trace("RemoteTrace.log");
  ASSERT_TRUE(acceptedRead(propagationChannel_)) << trace("RemoteTrace.log");
  std::vector<testsupport::AccountServiceStandIn::SignIn> ours;
  for (const auto& signIn : account_.signIns())
    if (signIn.password == password_) ours.push_back(signIn);
  // The sign-in reached the service, which admits only a client that presents the certificate.
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_TRUE(ours.front().accepted);
  EXPECT_EQ(ours.front().account, "acct");
  EXPECT_NE(trace("DaemonTrace.log").find("Client certificate in use: "), std::string::npos) << trace("DaemonTrace.log");

  // The status was held for the profile's monitor, which connects only now.
  testsupport::DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  std::optional<Json> startStop;
  for (int i = 0; i < 5 && !startStop; ++i) {
    const auto message = monitor.read(10s);
    if (!message) break;
    if ((*message)["type"] == "RemoteManage") startStop = message;
  }
  ASSERT_TRUE(startStop) << trace("RemoteTrace.log");
  EXPECT_EQ((*startStop)["data"], Json({{"profile", profile_->name()},
                                        {"ChannelType", "StartStop"},
                                        {"disable", false},
                                        {"block", true}}));

  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("StopAllChannel", {{"UserName", "acct"}}));
  const std::string stopped = "stopping and removing connected channel for User:acct in Profile:" + profile_->name();
  waitFor([&] { return trace("RemoteTrace.log").find(stopped) != std::string::npos; });
  EXPECT_NE(trace("RemoteTrace.log").find(stopped), std::string::npos) << trace("RemoteTrace.log");

  // Neither the tokens the console saw nor the password are in any trace or log file.
  std::vector<std::string> secrets = {password_};
  for (const auto& r : console_.requests())
    if (r.fields.count("st")) secrets.push_back(r.fields.at("st"));
  for (const auto& entry : fs::recursive_directory_iterator(dir_.file("var/log/velmor"))) {
    if (!entry.is_regular_file()) continue;
    const std::string text = TempDir::read(entry.path().string());
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " " << secret;
  }
  const std::string output = TempDir::read(dir_.file("daemon.out"));
  for (const auto& secret : secrets) EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST_F(RemoteEndToEndTest, RegistersTheComputerAndStartsTheChannelsOfABrowserThatOpensOrComesBack) {
  ASSERT_NE(start(), 0);
  const std::string account = velmor::DKUtility::modifyDunmeerUserName("acct");
  const std::string macID = velmor::DKUtility::machineIDForRemoteMange();
  auto pushesTo = [&](const std::string& channel) {
    std::vector<testsupport::WebConsoleStandIn::Request> found;
    for (const auto& r : console_.requests())
      if (r.api == "push" && r.channel == channel && r.tokenAccepted) found.push_back(r);
    return found;
  };
  waitFor([&] { return !pushesTo(account + "_computers").empty(); });
  const auto registered = pushesTo(account + "_computers");
  ASSERT_EQ(registered.size(), 1u) << trace("RemoteTrace.log");
  EXPECT_EQ(registered[0].content, "<item macid=\"" + macID + "\" macname=\"" + velmor::DKUtility::machineName() +
                                       "\" profname=\"" + profile_->name() + "\" type=\"mac\"/>");
  EXPECT_EQ(registered[0].fields.at("ps"), "1");
  EXPECT_EQ(registered[0].fields.at("dc"), "1");
  EXPECT_EQ(registered[0].fields.at("ptv"), "2");

  // A browser opens on this computer's profile: within a watch period its progress display is cleared for
  // backups and restores, before and after its channels start.
  const std::string logChannel = account + macID + profile_->name() + "_log";
  const std::size_t logsBefore = pushesTo(logChannel).size();
  const std::string bid = console_.openBrowser("acct", macID, profile_->name());
  const std::string progress = account + macID + profile_->name() + bid + "_progress";
  waitFor([&] { return pushesTo(progress).size() >= 4; });
  ASSERT_EQ(pushesTo(progress).size(), 4u) << trace("RemoteTrace.log");
  for (const auto& push : pushesTo(progress)) EXPECT_NE(push.content.find("desc=\"?fullstop\""), std::string::npos);
  // The new browser's records, stored by the console: with no log records yet, the log record is a bare
  // line end.
  ASSERT_GT(pushesTo(logChannel).size(), logsBefore) << trace("RemoteTrace.log");
  EXPECT_EQ(console_.storedRecord(logChannel), std::optional<std::string>("\r\n"));

  // Gone quiet past five minutes, then fresh again: it is a new browser and gets the records again.
  console_.ageBrowser(bid, 300);
  const std::string stale = "Removing inactive browsers: " + bid;
  waitFor([&] { return trace("RemoteTrace.log").find(stale) != std::string::npos; });
  EXPECT_NE(trace("RemoteTrace.log").find(stale), std::string::npos) << trace("RemoteTrace.log");
  console_.ageBrowser(bid, 0);
  waitFor([&] { return pushesTo(progress).size() >= 8; });
  EXPECT_EQ(pushesTo(progress).size(), 8u) << trace("RemoteTrace.log");
}

TEST_F(RemoteEndToEndTest, AConsoleOutOfReachForAWhileIsPolledAgainAndABrowserOpenedAfterIsServed) {
  ASSERT_NE(start(), 0);
  const std::string account = velmor::DKUtility::modifyDunmeerUserName("acct");
  const std::string macID = velmor::DKUtility::machineIDForRemoteMange();
  auto accepted = [&](const std::string& api, const std::string& channel) {
    std::size_t n = 0;
    for (const auto& r : console_.requests()) n += r.api == api && r.channel == channel && r.tokenAccepted;
    return n;
  };
  waitFor([&] { return accepted("push", account + "_computers") > 0; });
  ASSERT_GT(accepted("push", account + "_computers"), 0u) << trace("RemoteTrace.log");

  // The way to the console is cut: every request loses its connection. The daemon goes on asking.
  console_.setReachable(false);
  const std::size_t before = console_.requests().size();
  for (int i = 0; i < 2400 && console_.requests().size() < before + 3; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_GE(console_.requests().size(), before + 3) << trace("RemoteTrace.log");
  EXPECT_EQ(::kill(pid_, 0), 0) << "the daemon did not outlive the lost console";

  // Back in reach: a browser that opens now has its channels started and its request channel read.
  console_.setReachable(true);
  const std::string bid = console_.openBrowser("acct", macID, profile_->name());
  const std::string requests = account + macID + profile_->name() + bid + "_req";
  const std::string progress = account + macID + profile_->name() + bid + "_progress";
  for (int i = 0; i < 4800 && (accepted("sub", requests) == 0 || accepted("push", progress) == 0); ++i)
    std::this_thread::sleep_for(25ms);
  EXPECT_GT(accepted("sub", requests), 0u) << trace("RemoteTrace.log");
  EXPECT_GT(accepted("push", progress), 0u) << trace("RemoteTrace.log");
}

TEST_F(RemoteEndToEndTest, AStaleBrowserOfTheOlderListFormIsStoppedAndClearedFromTheConsolesList) {
  console_.listBrowsersInOlderForm("acct");
  ASSERT_NE(start(), 0);
  std::string bid;
  const std::string requests = openBrowserUntilPolled(bid);
  ASSERT_GT(console_.count("sub", requests), 0) << trace("RemoteTrace.log");

  // Gone quiet past five minutes: its channels stop and the account's browser list is cleared.
  console_.ageBrowser(bid, 300);
  const std::string browsers = velmor::DKUtility::modifyDunmeerUserName("acct") + "_browsers";
  auto clears = [&] {
    std::vector<testsupport::WebConsoleStandIn::Request> found;
    for (const auto& r : console_.requests())
      if (r.api == "clear" && r.channel == browsers && r.tokenAccepted) found.push_back(r);
    return found;
  };
  waitFor([&] { return !clears().empty(); });
  ASSERT_FALSE(clears().empty()) << trace("RemoteTrace.log");
  EXPECT_EQ(clears()[0].fields.at("seq"), "1");
  EXPECT_NE(trace("RemoteTrace.log").find("Removing inactive browsers: " + bid), std::string::npos);
}

TEST_F(RemoteEndToEndTest, AClientsSettingsChangePushesTheRecordOfTheProfilesSettingsFiles) {
  // The profile's settings: the account's entry of the application's settings list in its home.
  const std::string appSettings = profile_->home() + "/.config/velmor/Velmor.plist";
  fs::create_directories(fs::path(appSettings).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      appSettings,
      platform::PlistValue(platform::PlistDict{
          {"acct", platform::PlistDict{{"NotifyFaiulreValue", 3}, {"batteryPercent", 35}}}}),
      0600));
  for (fs::path p = appSettings; p.string().size() > profile_->home().size(); p = p.parent_path())
    ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);

  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::string channel = velmor::DKUtility::modifyDunmeerUserName("acct") +
                              velmor::DKUtility::machineIDForRemoteMange() + profile_->name() + "_setting";
  auto pushes = [&] {
    std::vector<testsupport::WebConsoleStandIn::Request> found;
    for (const auto& r : console_.requests())
      if (r.api == "push" && r.channel == channel && r.tokenAccepted) found.push_back(r);
    return found;
  };
  // Once the profile's session runs (it has registered the computer), a client's change is pushed.
  const std::string computers = velmor::DKUtility::modifyDunmeerUserName("acct") + "_computers";
  waitFor([&] { return console_.count("push", computers) > 0; });
  ASSERT_GT(console_.count("push", computers), 0) << trace("RemoteTrace.log");
  const std::size_t before = pushes().size();
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("RemoteManage",
                              {{"ChannelType", "Settings"}, {"UserName", "acct"}, {"Profile", profile_->name()}}));
  waitFor([&] { return pushes().size() > before; });
  ASSERT_GT(pushes().size(), before) << trace("RemoteTrace.log");

  const auto record = ConsoleItemRecord::firstItem(pushes().back().content);
  ASSERT_TRUE(record) << pushes().back().content;
  EXPECT_EQ(ConsoleItemRecord::value(*record, "fail_val"), "3");
  EXPECT_EQ(ConsoleItemRecord::value(*record, "stop_schedule_backup_val"), "35");
  EXPECT_EQ(ConsoleItemRecord::value(*record, "chk_cdp"), "0");
  EXPECT_EQ(ConsoleItemRecord::value(*record, "txt_mpc"), velmor::DKUtility::machineName());
}

TEST_F(RemoteEndToEndTest, ABrowsersCleanupSettingsReachTheSettingsListThePeriodicCleanupReads) {
  // The profile's settings list holds the account's other settings, which stay.
  ownedPlist(".config/velmor/Velmor.plist",
             platform::PlistDict{{"acct", platform::PlistDict{{"NotifyFaiulreValue", 3}}}});
  ASSERT_NE(start(), 0);
  std::string bid;
  const std::string requests = openBrowserUntilPolled(bid);
  ASSERT_GT(console_.count("sub", requests), 0) << trace("RemoteTrace.log");
  console_.setData(requests, "<item channel=\"archivecleanup\" arch_cleanup_checked=\"1\" freq_days=\"7\" freq_percent=\"20\"/>");

  const std::string list = profile_->home() + "/.config/velmor/Velmor.plist";
  auto entry = [&] {
    const auto root = platform::PropertyList::readDictionary(list);
    if (!root) return platform::PlistDict{};
    const auto it = root->find("acct");
    return it != root->end() && it->second.asDict() ? *it->second.asDict() : platform::PlistDict{};
  };
  waitFor([&] { return entry().count("mPercentageOfFiles") > 0; });
  const platform::PlistDict settings = entry();
  ASSERT_TRUE(settings.count("AutomaticSync")) << trace("RemoteTrace.log");
  EXPECT_TRUE(settings.at("AutomaticSync").boolValue(false));
  EXPECT_EQ(settings.at("mNumberOfDays").intValue(0), 7);
  EXPECT_EQ(settings.at("mPercentageOfFiles").intValue(0), 20);
  EXPECT_EQ(settings.at("NotifyFaiulreValue").intValue(0), 3);
}

// A browser changes the profile's settings and then its online schedule: the settings list keeps the
// account's other values, the daemon's preferences take the bandwidth, the computer's name is stored for the
// account, the schedule archive gets the schedule and the notification settings keep the application's
// other keys; the application is told each.
TEST_F(RemoteEndToEndTest, ABrowsersSettingsAndScheduleReachTheFilesTheProgramsRead) {
  ownedPlist(".config/velmor/Velmor.plist",
             platform::PlistDict{{"acct", platform::PlistDict{{"NotifyFaiulreValue", 5}, {"batteryPercent", 35}}}});
  ownedPlist(".config/velmor/acct/NotificationDetails.plist",
             platform::PlistDict{{"notifyMe", 1}, {"desktopNotfnStateOfNetworkDrive", 1}});
  writeRootFile("var/lib/velmor/DaemonPreferences.plist", platform::PlistDict{{"BandwidthThrottleKey", "100"}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  std::string bid;
  const std::string requests = openBrowserUntilPolled(bid);
  ASSERT_GT(console_.count("sub", requests), 0) << trace("RemoteTrace.log");
  // The application hears of each change (other messages may come before).
  auto toldOf = [&](const char* channelType) {
    for (int i = 0; i < 20; ++i) {
      const auto message = app.read(15s);
      if (!message) return false;
      if ((*message)["type"] == "RemoteManage" && (*message)["data"].value("ChannelType", "") == channelType)
        return true;
    }
    return false;
  };
  auto read = [&](const std::string& rest) {
    return platform::PropertyList::readDictionary(home(rest)).value_or(platform::PlistDict{});
  };

  console_.setData(requests, R"(<item channel="settings" fail_val="3" slide_throttle="40" txt_mpc="Studio"/>)");
  EXPECT_TRUE(toldOf("Settings")) << trace("RemoteTrace.log");
  const auto settings = read(".config/velmor/Velmor.plist");
  ASSERT_TRUE(settings.count("acct")) << trace("RemoteTrace.log");
  EXPECT_EQ(*settings.at("acct").asDict(), (platform::PlistDict{{"NotifyFaiulreValue", 3}, {"batteryPercent", 35}}));
  const auto preferences = platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/DaemonPreferences.plist"));
  ASSERT_TRUE(preferences) << trace("RemoteTrace.log");
  EXPECT_EQ(preferences->at("BandwidthThrottleKey"), platform::PlistValue("40"));
  // The computer's name for the account, which the next settings record shows the console.
  const auto names = platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/MultiplePCState.plist"));
  ASSERT_TRUE(names && names->count("acct")) << trace("RemoteTrace.log");
  EXPECT_EQ(names->at("acct").asDict()->at("MultipleMacFolderName"), platform::PlistValue("Studio"));

  console_.setData(requests, R"(<item channel="scheduler" bksetname="Default BackupSet_)" + profile_->name() +
                                 R"(" freq="1234567" nxttrftime="22:30:00" mailnoti="3"/>)");
  EXPECT_TRUE(toldOf("Scheduler")) << trace("RemoteTrace.log");
  const auto entries = ScheduleArchive::read(dir_.file("var/lib/velmor/SchedulerSettings.plist"));
  const auto items = entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
  ASSERT_EQ(items.size(), 1u) << trace("RemoteTrace.log");
  EXPECT_EQ(items[0].username(), "acct: " + profile_->name());
  EXPECT_EQ(items[0].backupType(), 0u);
  EXPECT_EQ(items[0].frequency(), VelmorScheduleItem::kDaily);
  EXPECT_EQ(velmor::DKUtility::formatDate(items[0].scheduleTime(), "HH:mm:ss"), "22:30:00");
  const auto notes = read(".config/velmor/acct/NotificationDetails.plist");
  EXPECT_EQ(notes.at("notifyMe"), platform::PlistValue(0));
  EXPECT_EQ(notes.at("desktopNotfnStateOfNetworkDrive"), platform::PlistValue(1));
  // The locks the daemon took beside the two files stay the user's, so the user's programs still take them.
  for (const char* lock : {".config/velmor/Velmor.plist.lock", ".config/velmor/acct/NotificationDetails.plist.lock"}) {
    struct stat info {};
    ASSERT_EQ(::lstat(home(lock).c_str(), &info), 0) << lock;
    EXPECT_EQ(info.st_uid, profile_->uid()) << lock;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << lock;
  }
}

// Changes the console propagated to the account's computers, pulled at the session's start for a profile
// that has seen the account before: a schedule that names no backup set reaches the profile's online
// schedule, and a partial-exclusion table the profile's settings list.
TEST_F(RemoteEndToEndTest, PropagatedChangesPulledAtTheStartReachTheScheduleAndTheSettings) {
  ownedPlist(".config/velmor/PropagationDetails.plist",
             platform::PlistDict{{"acct", platform::PlistDict{{"chk_wake", "1"}}}});
  ownedPlist(".config/velmor/Velmor.plist", platform::PlistDict{{"acct", platform::PlistDict{{"NotifyFaiulreValue", 5}}}});
  console_.setFile(propagationChannel_, R"(<item type="set" key="lst_partexclude" id="6" value="a.tmp1"/>)"
                                        "\r\n"
                                        R"(<item type="sch" key="freq" id="5" value="135"/>)");
  ASSERT_NE(start(), 0);
  const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  auto online = [&]() -> std::optional<VelmorScheduleItem> {
    const auto entries = ScheduleArchive::read(archive);
    for (const auto& item : entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{})
      if (item.username() == "acct: " + profile_->name() && item.backupType() == 0) return item;
    return std::nullopt;
  };
  waitFor([&] { return online().has_value(); });
  const auto item = online();
  ASSERT_TRUE(item) << trace("RemoteTrace.log");
  EXPECT_EQ(item->frequency(), VelmorScheduleItem::kSelectedDays);
  EXPECT_EQ(item->selectedDaysForSchedule(), (std::vector<std::int64_t>{0, 2, 4}));
  const auto settings = platform::PropertyList::readDictionary(home(".config/velmor/Velmor.plist"));
  ASSERT_TRUE(settings && settings->count("acct"));
  const auto& entry = *settings->at("acct").asDict();
  ASSERT_TRUE(entry.count("Partial File Exclusion")) << trace("RemoteTrace.log");
  EXPECT_EQ(entry.at("Partial File Exclusion"), platform::PlistValue(platform::PlistDict{{"a.tmp", true}}));
  EXPECT_EQ(entry.at("NotifyFaiulreValue"), platform::PlistValue(5));
}

TEST_F(RemoteEndToEndTest, ASignInToAnotherAccountRemovesTheLastOperationStatusOfTheSessionsAccount) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::string computers = velmor::DKUtility::modifyDunmeerUserName("acct") + "_computers";
  waitFor([&] { return console_.count("push", computers) > 0; });
  ASSERT_GT(console_.count("push", computers), 0) << trace("RemoteTrace.log");
  const std::string status = ownedFile(".config/velmor/lastOperationStatus.plist", "<plist version=\"1.0\"><dict/></plist>");

  // The person signs in to another account in the application, which writes that account's details.
  ownedPlist(".config/velmor/other/LoginDetails.plist",
             platform::PlistDict{{"VelmorUsername", "other"}, {"Username", "other"}});
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("NormalLogin", {{"velmorUserName", "other"}, {"profileName", profile_->name()}}));
  waitFor([&] { return !fs::exists(status); });
  EXPECT_FALSE(fs::exists(status)) << trace("RemoteTrace.log") << trace("DaemonTrace.log");
  EXPECT_NE(trace("RemoteTrace.log").find("account switch observed  previous user : acct User : other"),
            std::string::npos);
}

TEST_F(RemoteEndToEndTest, AnAdoptingComputerPullsTheAdoptedSetsKeepsOnlyItsOwnPathsAndEndsTheAdoption) {
  const std::string home = profile_->home();
  ownedFile("Documents/report.txt", "x");
  const std::string detailsFile = ".local/share/velmor/acct/RemoteManageAdoptDetails.plist";
  ownedPlist(detailsFile, platform::PlistValue(platform::PlistDict{
                              {"Profile", "bob"}, {"uid", "OLDMAC"}, {"device_id", "D9"}, {"dtime", "1"}}));
  const std::string adopted = velmor::DKUtility::modifyDunmeerUserName("acct") + "OLDMACbob";
  console_.setData(adopted + "Default BackupSet_bob", "Disk" + home + "/Documents\r\n/etc\r\n/root");
  console_.setData(adopted + "LocalBackupSet_bob", home + "/Documents/report.txt");
  console_.setData(adopted + "_setting", "<item chk_bkp=\"1\" txt_mpc=\"Old Mac\"/>");
  console_.setData(adopted + "_sch", "<item misssch=\"1\"/>");

  ASSERT_NE(start(), 0);
  waitFor([&] { return !fs::exists(home + "/" + detailsFile); });
  ASSERT_FALSE(fs::exists(home + "/" + detailsFile)) << trace("RemoteTrace.log");

  for (const char* name : {"BackupSet.plist", "LocalBackupSet.plist", "TempLocalBackupSet.plist"}) {
    SCOPED_TRACE(name);
    const std::string path = home + "/.local/share/velmor/acct/" + name;
    const auto value = platform::PropertyList::readFile(path);
    ASSERT_TRUE(value && value->asArray()) << trace("RemoteTrace.log");
    std::vector<std::string> paths;
    for (const auto& entry : *value->asArray()) paths.push_back(entry.stringValue());
    // The system's and root's folders are not this user's to back up.
    EXPECT_EQ(paths, std::vector<std::string>{std::string(name) == "BackupSet.plist" ? home + "/Documents"
                                                                                     : home + "/Documents/report.txt"});
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, profile_->uid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST_F(RemoteEndToEndTest, AComputerWhoseBackupWasAdoptedStopsTheAccountsSessionOnce) {
  writeRootFile("var/lib/velmor/users/acct/DeviceInfo.plist", {{"device_id", "DEV-1"}});
  console_.addDevice("acct", {{"did", "DEV-1"}, {"dtime", console_.consoleTime() - 60}, {"pname", "bob"}, {"mid", "NEWMAC"}});
  ASSERT_NE(start(), 0);
  const std::string stopped = "stopping and removing connected channel for User:acct in Profile:" + profile_->name();
  waitFor([&] { return trace("RemoteTrace.log").find(stopped) != std::string::npos; });
  EXPECT_NE(trace("RemoteTrace.log").find(stopped), std::string::npos) << trace("RemoteTrace.log");
  // The handled id is kept by the daemon alone, so a later session does not stop the account again.
  const std::string handled = dir_.file("var/lib/velmor/users/acct/AdoptedDevicesHandled.plist");
  const auto ids = platform::PropertyList::readFile(handled);
  ASSERT_TRUE(ids && ids->asArray());
  ASSERT_EQ(ids->asArray()->size(), 1u);
  EXPECT_EQ(ids->asArray()->front().stringValue(), "DEV-1");
  struct stat info {};
  ASSERT_EQ(::stat(handled.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RemoteEndToEndTest, ABrowsersBlockReachesTheApplicationAsALogoutAndTheMonitor) {
  console_.setFile(statusChannel_, "<item disable=\"0\" block=\"0\"/>");
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  testsupport::DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  waitFor([&] { return acceptedRead(statusChannel_); });

  std::string bid;
  const std::string requests = openBrowserUntilPolled(bid);
  ASSERT_GT(console_.count("sub", requests), 0) << trace("RemoteTrace.log");
  console_.setData(requests, "<item channel=\"startstop\" block=\"1\"/>");

  // Each client gets the StartStop message; other messages may come before it.
  auto startStopOf = [](testsupport::DaemonClient& client) -> std::optional<Json> {
    for (int i = 0; i < 20; ++i) {
      const auto message = client.read(15s);
      if (!message) return std::nullopt;
      if ((*message)["type"] == "RemoteManage" && (*message)["data"].value("loginStatus", "") == "Logout") return message;
    }
    return std::nullopt;
  };
  const auto toApp = startStopOf(app);
  ASSERT_TRUE(toApp) << trace("RemoteTrace.log");
  EXPECT_EQ((*toApp)["data"], Json({{"profile", profile_->name()},
                                    {"ChannelType", "StartStop"},
                                    {"disable", false},
                                    {"block", true},
                                    {"loginStatus", "Logout"}}));
  const auto toMonitor = startStopOf(monitor);
  ASSERT_TRUE(toMonitor) << trace("RemoteTrace.log");
  EXPECT_EQ((*toMonitor)["data"]["ChannelType"], "StartStop");
  EXPECT_EQ((*toMonitor)["data"]["block"], true);

  // The monitor got the command; when it connects again it is not given it a second time (only the account
  // status is kept for a monitor that connects later, and it says "not blocked").
  ::shutdown(monitor.fd(), SHUT_RDWR);
  testsupport::DaemonClient again(port);
  ASSERT_TRUE(again.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  for (auto message = again.read(3s); message; message = again.read(3s)) {
    EXPECT_FALSE((*message)["type"] == "RemoteManage" && (*message)["data"].value("block", false))
        << message->dump();
  }
}

TEST_F(RemoteEndToEndTest, ABrowsersChangeOfADedupAccountsOnlineSetReachesContinuousProtectionAndTheBackupsSet) {
  // A dedup account, signed in last on the console user's profile: continuous protection serves it.
  writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "on"}});
  ownedPlist(".config/velmor/LastLoginDetails.plist",
             platform::PlistDict{{"isZTS", true}, {"Username", "acct"}, {"VelmorUsername", "acct"},
                                 {"remote_manage_ip_https", "127.0.0.1"}});
  const std::string home = profile_->home();
  ownedFile("Documents/report.txt", "x");
  ownedFile("Pictures/p.jpg", "x");
  ownedPlist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home + "/Documents"}));
  ASSERT_NE(start(), 0);
  waitFor([&] { return trace("DaemonTrace.log").find("Initialize CDPController for user:acct") != std::string::npos; });
  ASSERT_NE(trace("DaemonTrace.log").find("Initialize CDPController for user:acct"), std::string::npos)
      << trace("DaemonTrace.log");

  const std::string account = velmor::DKUtility::modifyDunmeerUserName("acct");
  const std::string macID = velmor::DKUtility::machineIDForRemoteMange();
  std::string bid;
  const std::string requests = openBrowserUntilPolled(bid);
  ASSERT_GT(console_.count("sub", requests), 0) << trace("RemoteTrace.log");
  const std::string set = "Default BackupSet_" + profile_->name();
  console_.setData(account + macID + profile_->name() + set, home + "/Documents\r\n" + home + "/Pictures");
  console_.setData(requests, "<item channel=\"backupset\" name=\"" + set + "\"/>");

  // The set the backups read holds the browser's set, continuous protection takes it, and enumeration
  // starts again for it.
  const std::string reset = "Reset file fetcher on change of backup set array";
  waitFor([&] { return trace("DaemonTrace.log").find(reset) != std::string::npos; });
  EXPECT_NE(trace("DaemonTrace.log").find(reset), std::string::npos) << trace("RemoteTrace.log") << trace("DaemonTrace.log");
  const auto value = platform::PropertyList::readFile(home + "/.local/share/velmor/acct/BackupSet.plist");
  ASSERT_TRUE(value && value->asArray());
  std::set<std::string> paths;
  for (const auto& entry : *value->asArray()) paths.insert(entry.stringValue());
  EXPECT_EQ(paths, (std::set<std::string>{home + "/Documents", home + "/Pictures"}));
  // The dedup enumeration's ordered set follows it.
  const auto order = platform::PropertyList::readDictionary(home + "/.local/share/velmor/acct/DedupBackupsetOrder.plist");
  ASSERT_TRUE(order) << trace("RemoteTrace.log");
  EXPECT_EQ(*order, (platform::PlistDict{{"0", home + "/Documents"}, {"1", home + "/Pictures"}}));
}

// A browser starts the profile's online backup: the console stand-in's "_progress" channel names the online
// set, the progress channel hands one remote start to the core-operation switch, and the backup runs through
// the storage-utility stand-in. (Beside the other end-to-end tests, so no two daemons see each other's
// throwaway profile.)
class ProgressEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"PinnedRootCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64},
                                      {"ServiceHosts", "127.0.0.1"},
                                      {"AccountServiceHost", account_.host()},
                                      {"ConsolePort", std::to_string(console_.port())},
                                      {"BackupSetWalkFolderPause", "0"},
                                      {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    standIn_.shareWith(profile_->uid(), profile_->gid());

    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"isZTS", true}, {"Username", "acct"}, {"remote_manage_ip_https", "127.0.0.1"}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedFile("tree/a.txt", "alpha");
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
    const std::string homeFolder = profile_->home();
    const platform::Keychain keychain([homeFolder](std::string_view) { return std::optional<std::string>(homeFolder); });
    ASSERT_FALSE(keychain.setPassword(profile_->name(), RemoteSignIn::kKeychainService, "acct", "pw-1"));
    account_.addAccount("acct", "pw-1");
    console_.setFile(velmor::DKUtility::modifyDunmeerUserName("acct") + velmor::DKUtility::machineIDForRemoteMange() +
                         profile_->name() + "_accstatus",
                     "<item disable=\"0\" block=\"0\"/>");
  }

  std::string trace(const char* name) const { return TempDir::read(dir_.file(std::string("var/log/velmor/") + name)); }
  static void waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2400 && !condition(); ++i) std::this_thread::sleep_for(25ms);
  }

  testsupport::WebConsoleStandIn console_;
  testsupport::AccountServiceStandIn account_{console_};
  testsupport::StandInUtility standIn_;
};

TEST_F(ProgressEndToEndTest, ABrowsersStartOfTheOnlineSetRunsOneBackup) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));

  const std::string macID = velmor::DKUtility::machineIDForRemoteMange();
  const std::string bid = console_.openBrowser("acct", macID, profile_->name());
  const std::string progress = velmor::DKUtility::modifyDunmeerUserName("acct") + macID + profile_->name() + bid + "_progress";
  // The browser's display is cleared before and after its channels start: a command written before the
  // second clearing would be overwritten by it.
  waitFor([&] { return console_.count("sub", progress) > 0 && console_.count("push", progress) >= 4; });
  ASSERT_GT(console_.count("sub", progress), 0) << trace("RemoteTrace.log");
  ASSERT_GE(console_.count("push", progress), 4) << trace("RemoteTrace.log");
  console_.setData(progress, "<item backupsetname=\"Default BackupSet_" + profile_->name() + "\"/>");

  const std::string removed = "Completed and removed from controller for user: acct";
  waitFor([&] { return trace("InteractiveTrace.log").find(removed) != std::string::npos; });
  const std::string interactive = trace("InteractiveTrace.log");
  std::string seen;
  for (const auto& r : console_.requests())
    if (r.channel == progress) seen += r.api + (r.tokenAccepted ? " " : " refused ") + r.content + "\n";
  ASSERT_NE(interactive.find(removed), std::string::npos) << seen << trace("RemoteTrace.log") << interactive;
  // The same answer polled again starts nothing more.
  const int polls = console_.count("sub", progress) + console_.count("push", progress);
  waitFor([&] { return console_.count("sub", progress) + console_.count("push", progress) >= polls + 2; });
  const std::string after = trace("InteractiveTrace.log");
  std::size_t runs = 0;
  for (auto at = after.find(removed); at != std::string::npos; at = after.find(removed, at + 1)) ++runs;
  EXPECT_EQ(runs, 1u) << after;
  EXPECT_TRUE(standIn_.call(1).has_value());
}

// A backup the application starts while a browser watches the computer: the browser's progress channel
// gets the preparing item, then items that name a file of the set as a full transfer, and the stop item
// last. Progress is queued at most every five seconds, the channel sends one item a five-second cycle
// and the stop item empties the queue: the utility takes three seconds over each of twelve files, so the
// backup outlasts the cycle after the first queued item by several seconds.
TEST_F(ProgressEndToEndTest, ABrowserWatchingABackupSeesItsFilesAsFullTransfersAndTheStopLast) {
  for (int i = 1; i < 12; ++i) ownedFile("tree/f" + std::to_string(i) + ".txt", "bravo");
  standIn_.setScript("slow 3000\n");
  const auto app = startAndGreet();
  ASSERT_TRUE(app);
  const std::string macID = velmor::DKUtility::machineIDForRemoteMange();
  const std::string bid = console_.openBrowser("acct", macID, profile_->name());
  const std::string progress =
      velmor::DKUtility::modifyDunmeerUserName("acct") + macID + profile_->name() + bid + "_progress";
  waitFor([&] { return console_.count("sub", progress) > 0 && console_.count("push", progress) >= 4; });
  ASSERT_GE(console_.count("push", progress), 4) << trace("RemoteTrace.log");
  const std::size_t before = console_.requests().size();

  const Json completion = runOperation(*app, {{"operationType", 0}, {"operationDetailedType", 0}}, 120s);
  ASSERT_EQ(completion["operationData"]["operationResult"]["status"], "Success") << completion.dump();
  const auto pushes = [&] {
    std::vector<std::string> items;
    const auto all = console_.requests();
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i].api == "push" && all[i].channel == progress &&
          all[i].content.find("opType=\"Backup\"") != std::string::npos)
        items.push_back(all[i].content);
    return items;
  };
  waitFor([&] {
    const auto items = pushes();
    return !items.empty() && items.back().find("desc=\"?stop\"") != std::string::npos;
  });
  const std::vector<std::string> items = pushes();
  ASSERT_FALSE(items.empty()) << trace("RemoteTrace.log");
  EXPECT_NE(items.front().find("desc=\"MSG_PREP_FILE_LIST\""), std::string::npos) << items.front();
  EXPECT_NE(items.back().find("desc=\"?stop\""), std::string::npos) << items.back();
  std::vector<std::string> shown;
  for (const auto& item : items)
    if (item.find("desc=\"\"") != std::string::npos) shown.push_back(item);
  ASSERT_FALSE(shown.empty()) << "no progress item among:\n" << testing::PrintToString(items);
  for (const auto& item : shown) {
    EXPECT_NE(item.find("fname=\"" + home("tree/")), std::string::npos) << item;
    EXPECT_NE(item.find(" type=\"1\" "), std::string::npos) << item;
    EXPECT_NE(item.find("prgtype=\"1\""), std::string::npos) << item;
  }
}

// A scheduled backup of the profile runs while its console session is up: at its end the daemon hands the
// schedule change to the session, which pushes the profile's scheduler record again.
class ScheduledPushEndToEndTest : public ProgressEndToEndTest {
 protected:
  void SetUp() override {
    ProgressEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto settings = platform::PropertyList::readDictionary(dir_.file("etc/velmor/settings.plist"));
    ASSERT_TRUE(settings);
    settings->insert_or_assign("SchedulerTickSeconds", "1");
    settings->insert_or_assign("AllowPowerActions", false);
    writeRootFile("etc/velmor/settings.plist", *settings);
  }
};

TEST_F(ScheduledPushEndToEndTest, AScheduledBackupsEndPushesTheSchedulerRecordAgain) {
  ASSERT_NE(start(), 0);
  const std::string scheduler = velmor::DKUtility::modifyDunmeerUserName("acct") +
                                velmor::DKUtility::machineIDForRemoteMange() + profile_->name() + "_sch";
  // The session is up once it has registered the computer; with no browser open it pushes no record.
  const std::string computers = velmor::DKUtility::modifyDunmeerUserName("acct") + "_computers";
  waitFor([&] { return console_.count("push", computers) > 0; });
  ASSERT_GT(console_.count("push", computers), 0) << trace("RemoteTrace.log");
  const int before = console_.count("push", scheduler);

  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string archive = writeScheduledItem(now);
  auto movedOn = [&] {
    const auto entries = ScheduleArchive::read(archive);
    const auto items = entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
    return items.size() == 1 && items[0].status() == VelmorScheduleItem::kScheduled && items[0].scheduleTime() > now;
  };
  waitFor(movedOn);
  ASSERT_TRUE(movedOn()) << trace("ScheduleTrace.log");
  ASSERT_TRUE(standIn_.call(1).has_value());

  waitFor([&] { return console_.count("push", scheduler) > before; });
  ASSERT_GT(console_.count("push", scheduler), before) << trace("RemoteTrace.log") << trace("DaemonTrace.log");
  // The record names the profile's scheduled backup.
  std::string pushed;
  for (const auto& r : console_.requests())
    if (r.api == "push" && r.channel == scheduler && r.tokenAccepted) pushed = r.content;
  EXPECT_NE(pushed.find("<item"), std::string::npos) << pushed;
}

}  // namespace
}  // namespace velmor::daemon
