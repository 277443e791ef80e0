// A "BackupRestore" start over the client link of the real VelmorDaemon: the storage-service account's online
// backup copies a small tree through the storage-utility stand-in into the machine's folder and ends as a
// success (the application hears the start, the bandwidth, the progress, the size and the counts of the end;
// the monitor the two rows; the session log goes up with no secret on its command line; the day's index holds
// the success; the job leaves CurrentJobs); a second, slow run is paused, resumed and stopped and ends as a
// cancel; a server that refuses more data ends a run as over quota, and a blocked account ends one at once;
// a set naming a database of the other system's backups sends its attribute lists beside it at the end.
// Starts from a user that is not the profile's, for an account without login details and to a refused drive
// make and send nothing; one over an empty backup set fails and lets its job go. The daemon is a child on a
// temporary resource; the profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/foundation/StringExtensions.h"
#include "common/foundation/VDXattrWrapper.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyProgressWait.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using legacy_e2e::progressUntilEnd;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

constexpr const char* kSecret = "pw-legacy-e2e";

class LegacyStartEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "off"}});
    writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", {{"isZTS", true}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  {{"acct", PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", "acct"},
                                    {"Username", "acct"},
                                    {"Password", encryptedString(kSecret)},
                                    {"EPassword", encryptedString(kSecret)},
                                    {"EncType", "DEFAULT"},
                                    {"serverName", "127.0.0.1"}}));
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", PlistValue(platform::PlistArray{home("tree")}));
    ownedPlist(".local/share/velmor/acct/UserStatusForDedup.plist", PlistValue(PlistDict{{"EnumerationStatus", "0"}}));
    ownedPlist(".local/share/velmor/localDrivesPermissions.plist", PlistValue(PlistDict{{"USB", 0}}));
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");
  }

  // A client whose socket belongs to the user: the daemon serves it for that user's profile only.
  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  // The profile's application and monitor, both signed in to the account: the monitors hear the table of
  // signed-in profiles after each ping's client is registered.
  void signIn(std::uint16_t port, std::unique_ptr<testsupport::DaemonClient>& app,
              std::unique_ptr<testsupport::DaemonClient>& monitor) {
    app = clientOf(profile_->uid(), port);
    monitor = clientOf(profile_->uid(), port);
    ASSERT_TRUE(app && app->connected() && monitor && monitor->connected());
    ASSERT_TRUE(monitor->sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
    ASSERT_EQ(messagesOfType(*monitor, "ResetProfileUser", 1).size(), 1u) << diagnostics();
    ASSERT_TRUE(app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
    ASSERT_EQ(messagesOfType(*monitor, "ResetProfileUser", 1).size(), 1u) << diagnostics();
  }
  json startMessage(const std::string& kind = "IntBackup", const std::string& account = "acct") const {
    return {{"JobType", kind}, {"State", "Start"}, {"UserName", account}, {"Profile", profile_->name()}};
  }
  // The next messages of one type, read until `count` arrived or the link went quiet.
  static std::vector<json> messagesOfType(testsupport::DaemonClient& client, const std::string& type,
                                          std::size_t count, std::chrono::seconds quiet = 10s) {
    std::vector<json> found;
    while (found.size() < count) {
      const auto message = client.read(quiet);
      if (!message) break;
      if ((*message)["type"] == type) found.push_back(*message);
    }
    return found;
  }
  // The progress messages up to and including the run's end.
  static std::vector<std::string> valuesOf(const std::vector<json>& messages, const std::function<json(const json&)>& at) {
    std::vector<std::string> values;
    for (const auto& m : messages) values.push_back(at(m).is_string() ? at(m).get<std::string>() : at(m).dump());
    return values;
  }
  std::string index() const {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/LOGXML"), ec))
      if (item.path().extension() == ".xml") return TempDir::read(item.path().string());
    return {};
  }
  // The summary files of the runs so far, in the profile's session-log folder.
  std::vector<std::string> summaryFiles() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/Backup"), ec))
      if (item.path().extension() == ".summary") found.push_back(item.path().string());
    return found;
  }
  static std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  PlistDict currentJobs() const {
    const auto value = platform::PropertyList::readFile(dir_.file("var/lib/velmor/CurrentJobs.plist"));
    return value && value->asDict() ? *value->asDict() : PlistDict{};
  }
  std::vector<testsupport::StandInUtility::Call> logUploads() const {
    std::vector<testsupport::StandInUtility::Call> uploads;
    // The server folder is the log folder; the staged machine folder is the first part of every listed path.
    for (int n = 1; auto call = standIn_.call(n); ++n)
      if (!call->arguments.empty() && call->arguments.back().ends_with("::home/backup_restore_logs_do_not_delete/") &&
          call->inputList.rfind("/TestMac/", 0) == 0)
        uploads.push_back(*call);
    return uploads;
  }
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }
  std::string diagnostics() const {
    std::string calls;
    for (int n = 1; auto call = standIn_.call(n); ++n) {
      calls += call->command;
      for (const auto& a : call->arguments) calls += " " + a;
      calls += "\n";
    }
    return interactiveTrace() + TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")) + calls;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(LegacyStartEndToEndTest, AnOnlineBackupCopiesTheTreeAndEndsAsASuccessThenAStoppedOneAsACancel) {
  const std::map<std::string, std::string> tree{
      {"tree/notes.txt", "first notes"}, {"tree/photo.jpg", std::string(5000, 'j')}, {"tree/sub/deep.txt", "deep"}};
  for (const auto& [rest, bytes] : tree) ownedFile(rest, bytes);
  standIn_.setScript("slow 300");
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));

  ASSERT_TRUE(app->sendMessage("BackupRestore", startMessage()));
  // Once every file is stored the run is at its end, whose "Success" waits for the listing database: the
  // daemon answers a ping meanwhile, before that end is sent.
  ASSERT_TRUE(eventually([&] {
    for (const auto& [rest, bytes] : tree)
      if (!fs::exists(standIn_.stored("acct", "/TestMac" + home(rest)))) return false;
    return true;
  })) << diagnostics();
  ASSERT_TRUE(app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  std::vector<json> rows;
  bool answered = false;
  while (const auto message = monitor->read(5s)) {
    if ((*message)["type"] == "InProgressLog") rows.push_back(*message);
    if ((*message)["type"] == "ResetProfileUser") {
      answered = true;
      break;
    }
  }
  ASSERT_TRUE(answered) << diagnostics();
  std::vector<json> progress;
  while (const auto message = app->read(std::chrono::milliseconds(0)))
    if ((*message)["type"] == "Progress") progress.push_back(*message);
  for (const auto& m : progress) EXPECT_NE(m["State"], "Success") << "the end did not wait for the listing database";
  for (auto& m : progressUntilEnd(*app)) progress.push_back(std::move(m));
  ASSERT_FALSE(progress.empty()) << diagnostics();
  const auto states = valuesOf(progress, [](const json& m) { return m["State"]; });
  EXPECT_EQ(states.back(), "Success") << diagnostics();
  EXPECT_EQ(std::count(states.begin(), states.end(), "Start"), 1);
  EXPECT_NE(std::find(states.begin(), states.end(), "SizeCalculated"), states.end());
  // The progress reaches the application of the profile the backup runs for.
  const auto inProgress = std::find(states.begin(), states.end(), "InProgress");
  ASSERT_NE(inProgress, states.end()) << diagnostics();
  // Its size line is what the application's panel shows.
  const json& figures = progress[inProgress - states.begin()]["data"];
  EXPECT_NE(figures.value("transferSpeed", std::string()).find(" out of "), std::string::npos)
      << figures.dump();
  const auto bandwidth = std::find(states.begin(), states.end(), "BandwidthChanged");
  ASSERT_NE(bandwidth, states.end());
  EXPECT_TRUE(progress[bandwidth - states.begin()]["data"].is_array());
  for (const auto& m : progress) {
    EXPECT_EQ(m["operation"], "IntBackup");
    EXPECT_EQ(m["UserName"], "acct");
  }
  const json& data = progress.back()["data"];
  EXPECT_EQ(data["succesFileCount"], std::to_string(tree.size())) << data.dump();
  EXPECT_EQ(data["failureFileCount"], "0");
  EXPECT_EQ(data["Profile"], profile_->name());
  for (const auto& [rest, bytes] : tree)
    EXPECT_EQ(TempDir::read(standIn_.stored("acct", "/TestMac" + home(rest))), bytes) << rest;

  for (auto& m : messagesOfType(*monitor, "InProgressLog", 2 - std::min<std::size_t>(rows.size(), 2)))
    rows.push_back(std::move(m));
  EXPECT_EQ(valuesOf(rows, [](const json& m) { return m["data"]["Status"]; }),
            (std::vector<std::string>{"Inprogress", "Success"}))
      << diagnostics();
  EXPECT_TRUE(eventually([&] { return logUploads().size() == 1; })) << diagnostics();
  EXPECT_TRUE(eventually([&] { return countOf(index(), "<status>Success</status>") == 1; })) << index();
  const auto summaries = summaryFiles();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_NE(TempDir::read(summaries[0]).find("Files backed up now: 3, Size: "), std::string::npos)
      << TempDir::read(summaries[0]);
  EXPECT_EQ(fs::status(summaries[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  // A second, slow run: paused and resumed it says so once; a client's bandwidth value is stored under the
  // key the run reported, beside the per-account entries; stopped it ends as a cancel and lets the job go.
  const std::string key = progress[bandwidth - states.begin()]["data"][0];
  writeRootFile("var/lib/velmor/DaemonPreferences.plist", {{"acct", PlistDict{{"EnableBandwidthThrottleKey", false}}}});
  standIn_.setScript("slow 2000");
  ASSERT_TRUE(app->sendMessage("BackupRestore", startMessage()));
  ASSERT_EQ(messagesOfType(*app, "Progress", 1).size(), 1u);
  EXPECT_TRUE(eventually([&] { return !currentJobs().empty(); }));
  json steer = startMessage();
  steer["State"] = "Pause";
  ASSERT_TRUE(app->sendMessage("BackupRestore", steer));
  steer["State"] = "Resume";
  ASSERT_TRUE(app->sendMessage("BackupRestore", steer));
  steer["State"] = "BandwidthChanged";
  steer["Bandwidthvalue"] = "50";
  ASSERT_TRUE(app->sendMessage("BackupRestore", steer));
  steer.erase("Bandwidthvalue");
  const auto storedValue = [&] {
    const auto stored = platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/DaemonPreferences.plist"));
    const auto found = stored ? stored->find(key) : PlistDict::const_iterator{};
    return stored && found != stored->end() ? found->second.intValue(-1) : -1;
  };
  EXPECT_TRUE(eventually([&] { return storedValue() == 50; })) << key;
  EXPECT_TRUE(platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/DaemonPreferences.plist"))->contains("acct"));
  steer["State"] = "Stop";
  ASSERT_TRUE(app->sendMessage("BackupRestore", steer));
  const auto second = valuesOf(progressUntilEnd(*app), [](const json& m) { return m["State"]; });
  ASSERT_FALSE(second.empty()) << diagnostics();
  EXPECT_EQ(second.back(), "Cancel") << diagnostics();
  EXPECT_EQ(std::count(second.begin(), second.end(), "Resume"), 1);
  EXPECT_TRUE(eventually([&] { return countOf(index(), "<status>Cancelled</status>") == 1; })) << index();
  const auto both = summaryFiles();
  ASSERT_EQ(both.size(), 2u);
  std::string cancelled;
  for (const auto& file : both) cancelled += TempDir::read(file);
  EXPECT_NE(cancelled.find("Backup operation cancelled by the user\n"), std::string::npos) << cancelled;
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
  for (const auto& upload : logUploads())
    for (const std::string& argument : upload.arguments) EXPECT_EQ(argument.find(kSecret), std::string::npos) << argument;
}

// A backup set naming a database of the other system's backups: at the backup's end the attributes of its
// machine folders and dated backups go up in side files beside the database on the server, sent from root's
// own work folder (which is gone afterwards) without the account's secret on the command line.
TEST_F(LegacyStartEndToEndTest, AnOnlineBackupOfABackupDatabaseUploadsItsAttributeListsBesideIt) {
  const std::string database = home("tm/Backups.backupdb");
  ownedFile("tm/Backups.backupdb/Mac/2026-01-01-010101/notes.txt", "dated notes");
  if (!VDXattrWrapper::setData("machine", "user.tm", database + "/Mac", false) ||
      !VDXattrWrapper::setData("dated", "user.tm", database + "/Mac/2026-01-01-010101", false))
    GTEST_SKIP() << "the temporary folder's file system refuses user attributes";
  ownedPlist(".local/share/velmor/acct/BackupSet.plist", PlistValue(platform::PlistArray{database}));
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));
  ASSERT_TRUE(app->sendMessage("BackupRestore", startMessage()));
  const auto states = valuesOf(progressUntilEnd(*app), [](const json& m) { return m["State"]; });
  ASSERT_FALSE(states.empty()) << diagnostics();
  EXPECT_EQ(states.back(), "Success") << diagnostics();

  const std::string onServer = "/TestMac" + database;
  const std::string list = standIn_.stored("acct", onServer + "/.__Mac.idxlist");
  ASSERT_TRUE(eventually([&] { return fs::exists(list); })) << diagnostics();
  const auto attributes = platform::PropertyList::readDictionary(list);
  ASSERT_TRUE(attributes) << TempDir::read(list);
  const auto valueOf = [&](const std::string& item) {
    const auto found = attributes->find(item);
    const platform::PlistValue* value = found == attributes->end() ? nullptr : found->second.find("user.tm");
    const auto* bytes = value ? value->asData() : nullptr;
    return bytes ? std::string(bytes->bytes.begin(), bytes->bytes.end()) : std::string();
  };
  EXPECT_EQ(valueOf("Mac"), "machine") << TempDir::read(list);
  EXPECT_EQ(valueOf("2026-01-01-010101"), "dated") << TempDir::read(list);
  bool sent = false;
  for (int n = 1; auto call = standIn_.call(n); ++n) {
    if (call->inputList.find(".__Mac.idxlist") == std::string::npos) continue;
    sent = true;
    EXPECT_TRUE(call->arguments.back().ends_with("::home" + onServer)) << call->arguments.back();
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find(kSecret), std::string::npos) << argument;
  }
  EXPECT_TRUE(sent) << diagnostics();
  // The run's staged lists go once they are up.
  const std::string staging = dir_.file("var/lib/velmor/users/acct/TimeMachine");
  EXPECT_TRUE(eventually([&] { return !fs::exists(staging) || fs::is_empty(staging); })) << staging;
}

TEST_F(LegacyStartEndToEndTest, AServerThatRefusesMoreDataEndsTheBackupOverQuota) {
  ownedFile("tree/notes.txt", "first notes");
  standIn_.setScript("error-text vdzts error: some files could not be transferred due to quota over limit\n");
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));
  // A start of the backup timer: the end tells the application so.
  json timerStart = startMessage();
  timerStart["isTimerBackup"] = "1";
  ASSERT_TRUE(app->sendMessage("BackupRestore", timerStart));
  const auto progress = progressUntilEnd(*app);
  ASSERT_FALSE(progress.empty()) << diagnostics();
  EXPECT_EQ(progress.back()["State"], "FailWithOverQuota") << diagnostics();
  EXPECT_EQ(progress.back()["data"]["ErrorString"], "Quota Exceeded");
  EXPECT_EQ(progress.back()["data"]["Profile"], profile_->name());
  EXPECT_EQ(progress.back()["data"]["isTimerBackup"], 1) << progress.back().dump();
  EXPECT_EQ(progress.back()["data"]["IsBackupSetChange"], "Progress") << progress.back().dump();
  const auto rows = messagesOfType(*monitor, "InProgressLog", 2);
  EXPECT_EQ(valuesOf(rows, [](const json& m) { return m["data"]["Status"]; }),
            (std::vector<std::string>{"Inprogress", "Failed"}))
      << diagnostics();
  EXPECT_TRUE(eventually([&] { return countOf(index(), "<status>Failure</status>") == 1; })) << index();
  const auto summaries = summaryFiles();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(TempDir::read(summaries[0]), "Backup operation failed with over quota\n");
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
}

// An engine that ends failed over an account the server blocked ends the backup with that reason at once;
// it is not run again a minute later.
TEST_F(LegacyStartEndToEndTest, AnAccountTheServerBlockedEndsTheBackupWithoutARetry) {
  ownedFile("tree/notes.txt", "first notes");
  standIn_.setScript("error @ERROR: account is blocked\nexit 1\n");
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));
  ASSERT_TRUE(app->sendMessage("BackupRestore", startMessage()));
  const auto progress = progressUntilEnd(*app);
  ASSERT_FALSE(progress.empty()) << diagnostics();
  EXPECT_EQ(progress.back()["State"], "FailWithError") << diagnostics();
  EXPECT_EQ(progress.back()["data"]["ErrorString"], "Account has been blocked") << progress.back().dump();
  EXPECT_TRUE(eventually([&] { return countOf(index(), "<status>Failure</status>") == 1; })) << index();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
}

TEST_F(LegacyStartEndToEndTest, StartsThatMayNotRunRecordAndSendNothing) {
  if (!platform::Paths::idsForUser("nobody")) GTEST_SKIP() << "no user nobody";
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));

  // Another user's connection may not act for the profile.
  auto stranger = clientOf(platform::Paths::idsForUser("nobody")->first, port);
  ASSERT_TRUE(stranger && stranger->connected());
  ASSERT_TRUE(stranger->sendMessage("BackupRestore", startMessage()));
  // No login details of the account in the profile; a drive the profile refused; a stop without a job.
  writeRootFile("var/lib/velmor/users/ghost/UserInfo.plist", {{"dedup", "off"}});
  ASSERT_TRUE(app->sendMessage("BackupRestore", startMessage("IntBackup", "ghost")));
  json local = startMessage("IntLocalBackup");
  local["DriveName"] = "USB";
  ASSERT_TRUE(app->sendMessage("BackupRestore", local));
  json stop = startMessage();
  stop["State"] = "Stop";
  ASSERT_TRUE(app->sendMessage("BackupRestore", stop));
  EXPECT_TRUE(currentJobs().empty());

  // The one start that may run comes after them, on the same connection, over an empty backup set: its two
  // messages are all there are, and the job is let go.
  ownedPlist(".local/share/velmor/acct/BackupSet.plist", PlistValue(platform::PlistArray{}));
  ASSERT_TRUE(app->sendMessage("BackupRestore", startMessage()));
  const auto progress = messagesOfType(*app, "Progress", 3, 3s);
  EXPECT_EQ(valuesOf(progress, [](const json& m) { return m["State"]; }),
            (std::vector<std::string>{"Start", "FailWithError"}))
      << diagnostics();
  EXPECT_EQ(valuesOf(progress, [](const json& m) { return m["operation"]; }),
            (std::vector<std::string>{"IntBackup", "IntBackup"}));
  if (progress.size() == 2) { EXPECT_EQ(progress[1]["data"], "No Files to backup"); }
  EXPECT_TRUE(eventually([&] { return countOf(index(), "<record>") == 1; })) << index();
  EXPECT_TRUE(eventually([&] { return logUploads().size() == 1; })) << diagnostics();
  EXPECT_TRUE(currentJobs().empty());
}

}  // namespace
}  // namespace velmor::daemon
