// The older scheduled-job runner inside the real VelmorDaemon: an item of a storage-service account, due now
// in the shared schedule archive, is started by the older runner (ticking every second here; the newer
// watcher is held back to an hour), runs through the older job driver and the storage-utility stand-in, and
// ends with its records: the tree on the server, the day's index of the profile and the item moved on to its
// next run. With every schedule switched off the item is held, nothing runs and the monitor hears why, while
// a signed-in account without a backup item starts its no-scheduled-jobs count. The daemon is a child on a
// temporary resource; the profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

constexpr const char* kSecret = "pw-older-schedule";

class OlderScheduleEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist", PlistDict{{"SchedulerTickSeconds", "3600"},
                                                         {"OlderSchedulerTickSeconds", "1"},
                                                         {"AllowPowerActions", false},
                                                         {"BackupSetWalkFolderPause", "0"},
                                                         {"BackupSetWalkFilePause", "0"}});
    writeOnlineTreeAccount();
    writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", PlistDict{{"isZTS", true}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", "acct"},
                                    {"Username", "acct"},
                                    {"Password", encryptedString(kSecret)},
                                    {"EncType", "DEFAULT"},
                                    {"serverName", "127.0.0.1"}}));
    ownedPlist("ref.plist", PlistValue(platform::PlistArray{home("tree")}));
    for (const auto& [name, text] : tree_) ownedFile("tree/" + name, text);
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");

    now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    VelmorScheduleItem item(now_);
    item.setVelmorUserName("acct");
    item.setUsername("acct: " + profile_->name());
    item.setProfileName(profile_->name());
    item.setFrequency(VelmorScheduleItem::kDaily);
    item.setProcessReferenceFile(home("ref.plist"));
    item_ = item;
    ASSERT_TRUE(ScheduleArchive::write(archive(), {ScheduleArchive::Entry::of(item)}));
  }

  std::string archive() const { return dir_.file("var/lib/velmor/SchedulerSettings.plist"); }
  std::vector<VelmorScheduleItem> items() const {
    const auto entries = ScheduleArchive::read(archive());
    return entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
  }
  std::string scheduleTrace() const { return TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log")); }
  std::string diagnostics() const {
    return "schedule trace:\n" + scheduleTrace() + "\ndaemon output:\n" + TempDir::read(dir_.file("daemon.out"));
  }
  static bool eventually(const std::function<bool()>& done, int steps = 2400) {
    for (int i = 0; i < steps && !done(); ++i) std::this_thread::sleep_for(25ms);
    return done();
  }
  std::map<std::string, std::string> storedTree() const {
    std::map<std::string, std::string> found;
    const std::string marker = home("tree/");
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/acct", error)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      const auto at = path.find(marker);
      if (at != std::string::npos) found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }
  std::string dayIndex() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home(".local/share/velmor/SessionLogs/LOGXML"), ec))
      if (entry.path().extension() == ".xml") return TempDir::read(entry.path().string());
    return {};
  }

  // A client whose socket belongs to the profile's user.
  std::unique_ptr<testsupport::DaemonClient> clientOf(std::uint16_t port) const {
    if (::seteuid(profile_->uid()) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  static std::optional<nlohmann::json> messageOfType(testsupport::DaemonClient& client, const std::string& type) {
    while (const auto message = client.read(std::chrono::seconds(10)))
      if ((*message)["type"] == type) return message;
    return std::nullopt;
  }

  testsupport::StandInUtility standIn_;
  VelmorScheduleItem item_;
  std::chrono::system_clock::time_point now_;
  const std::map<std::string, std::string> tree_ = {{"a.txt", "alpha"}, {"sub/b.txt", "bravo bravo"}};
};

TEST_F(OlderScheduleEndToEndTest, ADueItemRunsThroughTheOlderDriverAndEndsWithItsRecordsAndItsNextRun) {
  ASSERT_NE(start(), 0);
  std::optional<VelmorScheduleItem> after;
  ASSERT_TRUE(eventually([&] {
    const auto now = items();
    if (now.size() == 1 && now[0].status() == VelmorScheduleItem::kScheduled && now[0].scheduleTime() > now_)
      after = now[0];
    return after.has_value();
  })) << "the item did not move on; "
      << diagnostics();
  const std::string trace = scheduleTrace();
  EXPECT_NE(trace.find("Initiating a configured schedule"), std::string::npos) << trace;
  const auto ahead = after->scheduleTime() - now_;
  EXPECT_GE(ahead, 23h);
  EXPECT_LE(ahead, 25h);
  EXPECT_EQ(after->frequency(), VelmorScheduleItem::kDaily);
  EXPECT_EQ(storedTree(), tree_) << diagnostics();
  const std::string index = dayIndex();
  EXPECT_NE(index.find("<status>Success</status>"), std::string::npos) << index << diagnostics();
  EXPECT_NE(index.find("<files>2</files>"), std::string::npos) << index;
  EXPECT_EQ(diagnostics().find(kSecret), std::string::npos) << "the password is in no trace";
}

TEST_F(OlderScheduleEndToEndTest, WithEveryScheduleSwitchedOffTheItemIsHeldAndNothingRunsButTheReminderCounts) {
  dir_.write("var/lib/velmor/SchedulerStatus.txt", "0");
  // Two signed-in accounts; only the first has a backup item.
  dir_.write("var/lib/velmor/LoggedInUserNames.plist", "acct\nsecond\n");
  // The item comes once the profile's monitor listens.
  fs::remove(archive());
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  auto monitor = clientOf(port);
  ASSERT_TRUE(monitor && monitor->connected());
  ASSERT_TRUE(monitor->sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(messageOfType(*monitor, "ResetProfileUser")) << diagnostics();
  ASSERT_TRUE(ScheduleArchive::write(archive(), {ScheduleArchive::Entry::of(item_)}));
  ASSERT_TRUE(eventually([&] {
    return scheduleTrace().find("User Disabled all the scheudle jobs") != std::string::npos;
  })) << diagnostics();
  EXPECT_FALSE(standIn_.call(1).has_value()) << "no job ran";
  const auto notice = messageOfType(*monitor, "ShowDesktopNotification");
  ASSERT_TRUE(notice) << "the monitor hears why";
  EXPECT_NE((*notice)["data"]["ErrorMessage"].get<std::string>().find("disabled"), std::string::npos) << notice->dump();
  EXPECT_TRUE(storedTree().empty());
  EXPECT_TRUE(dayIndex().empty());
  ASSERT_EQ(items().size(), 1u);
  // The account without a backup item starts its no-scheduled-jobs count; the other does not.
  EXPECT_TRUE(fs::exists(dir_.file("var/lib/velmor/users/second/NoScheduledJobs.txt"))) << diagnostics();
  EXPECT_FALSE(fs::exists(dir_.file("var/lib/velmor/users/acct/NoScheduledJobs.txt")));
}


TEST_F(OlderScheduleEndToEndTest, ABackupThatGoesOverItsQuotaSaysSoInItsSessionLogAndSummary) {
  // The first engine's files are refused for the account's quota; nothing is retried.
  standIn_.setScript("1: error-after 0 some files could not be transferred due to quota over limit\n");
  ASSERT_NE(start(), 0);
  ASSERT_TRUE(eventually([&] {
    const auto now = items();
    return now.size() == 1 && now[0].status() == VelmorScheduleItem::kScheduled && now[0].scheduleTime() > now_;
  })) << diagnostics();
  std::string session, summary;
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    // The session log is the summary's path without its extension.
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/Backup"), ec))
      if (item.path().extension() == ".summary") {
        summary = TempDir::read(item.path().string());
        session = TempDir::read(fs::path(item.path()).replace_extension().string());
      }
    return summary.find("Files backed up now") != std::string::npos;
  })) << summary << diagnostics();
  const std::string quota =
      "You have exceeded the allocated quota limit. For further backups you have to upgrade your account.";
  EXPECT_NE(summary.find(quota), std::string::npos) << summary;
  EXPECT_NE(session.find(quota), std::string::npos) << session;
  EXPECT_EQ(session.find("Backup completed successfully"), std::string::npos) << session;
}

TEST_F(OlderScheduleEndToEndTest, TheSignedInApplicationHearsTheJobsRetryAndEndAndTheMonitorHearsItEnd) {
  // The first engine run cannot reach the server; the retry after its wait stores the tree.
  standIn_.setScript("1: error vdzts error: failed to connect\n");
  fs::remove(archive());
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  auto monitor = clientOf(port);
  auto app = clientOf(port);
  ASSERT_TRUE(monitor && monitor->connected() && app && app->connected());
  ASSERT_TRUE(monitor->sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(messageOfType(*monitor, "ResetProfileUser")) << diagnostics();
  ASSERT_TRUE(app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  ASSERT_TRUE(messageOfType(*monitor, "ResetProfileUser")) << diagnostics();
  ASSERT_TRUE(ScheduleArchive::write(archive(), {ScheduleArchive::Entry::of(item_)}));

  std::vector<std::string> states;
  while (const auto message = app->read(std::chrono::seconds(30))) {
    // The transfer's figures and the job's bandwidth limit aside, the job's events.
    if ((*message)["type"] != "Progress" || (*message)["State"] == "InProgress" ||
        (*message)["State"] == "BandwidthChanged")
      continue;
    states.push_back((*message)["State"].get<std::string>());
    EXPECT_EQ((*message)["operation"], "SchOnlineBackup") << message->dump();
    EXPECT_EQ((*message)["UserName"], "acct") << message->dump();
    if (states.back() == "Success") break;
  }
  EXPECT_EQ(states, (std::vector<std::string>{"Start", "SizeCalculated", "Retry", "Success"})) << diagnostics();
  EXPECT_EQ(storedTree(), tree_) << diagnostics();
  // The monitor heard the scheduled job start, and hears it end.
  std::vector<std::string> status;
  while (const auto message = monitor->read(std::chrono::seconds(10))) {
    if ((*message)["type"] != "ScheduledBackupStatus") continue;
    status.push_back((*message)["data"].value("message", ""));
    if (status.back() == "Terminate") break;
  }
  EXPECT_EQ(status, (std::vector<std::string>{"Start", "Terminate"})) << diagnostics();
}

}  // namespace
}  // namespace velmor::daemon
