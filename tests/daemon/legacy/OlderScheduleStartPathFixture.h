// The older runner's start path test frame: a throwaway profile user, a temporary resource and archive, a
// host that records the notices, refusals and session lines, and a recording job start; tick() runs one tick
// of the runner with the real start path.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/legacy/OlderScheduleStartPath.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace older_start_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;
using Item = VelmorScheduleItem;
using Path = OlderScheduleStartPath;
using D = ScheduleDates;
using namespace std::chrono_literals;

class PathHost : public OlderScheduleStartPath::Host {
 public:
  void postScheduleSettings() override { ++posts; }
  void sendNotificationReports(const std::string& text, const Item&) override { reports.push_back(text); }
  Json desktopNotificationDetails(std::string_view) override { return {{"UserName", "acct"}}; }
  void sendToAllMonitors(const Json& message, int tag) override { monitors.push_back({message, tag}); }
  bool shouldExecuteBackup() override { return !interactiveRunning; }
  bool doesOperationExistForUser(std::string_view operation, std::string_view account) override {
    return registered == std::string(account) + "/" + std::string(operation);
  }
  bool isValidUser(std::string_view) override { return loginAccepted; }
  int isAccountExpiredForUser(std::string_view) override { return accountState; }
  bool isAutosyncEnabledForUser(std::string_view account) override { return account == autosyncFor; }
  void logScheduledSession(std::string_view line) override { sessionLines.emplace_back(line); }
  bool isBatteryLowForScheduledBackup(std::string_view) override { return batteryLow; }
  bool isVolume(const std::string& path) override { return path == mounted; }
  bool isQuotaExceededforUser(std::string_view account) override { return account == quotaSpent; }
  void refreshQuotaInBackground() override { ++backgroundRefreshes; }
  void writeQuotaExcededDetailsToLogSendnotification(const Item& item) override {
    quotaNotices.emplace_back(item.velmorUserName());
  }
  void writeBackupFailureCountToFile(const Item& item, std::string_view message) override {
    failures.push_back(item.velmorUserName() + ": " + std::string(message));
  }
  void checkBackupFailurNotification(const Item& item) override { failureChecks.push_back(item.velmorUserName()); }
  std::optional<std::string> takeLogoutSession(std::string_view velmorUser) override {
    sessionsTaken.emplace_back(velmorUser);
    return logoutSession;
  }

  int posts = 0;
  std::vector<std::string> reports;
  std::vector<std::pair<Json, int>> monitors;
  bool interactiveRunning = false;
  std::string registered;
  bool loginAccepted = true;
  int accountState = 0;
  std::string autosyncFor;
  std::vector<std::string> sessionLines;
  bool batteryLow = false;
  std::string mounted;
  std::string quotaSpent;
  int backgroundRefreshes = 0;
  std::vector<std::string> quotaNotices;
  std::optional<std::string> logoutSession;
  std::vector<std::string> sessionsTaken;
  std::vector<std::string> failures;
  std::vector<std::string> failureChecks;
};

class RecordingJobStart : public OlderJobStart {
 public:
  bool start(const std::string& account, const std::string& userAtServer, const Item& item) override {
    std::lock_guard lock(mutex);
    calls.push_back(account + " " + userAtServer + " " + std::to_string(item.frequency()));
    return answer;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  bool answer = true;
};

class OlderScheduleStartPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << whyNot;
    ::chmod(dir_.path().c_str(), 0755);
    resource_ = std::make_unique<testsupport::TestResource>(PlistDict{
        {"SchedulerSettingsFile", archive()},
        {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
        {"BandwidthThrottleFilePathForZts", dir_.file("users/%@/BandwidthThrottleZts.plist")},
        {"SchedulerStatusFilePath", dir_.file("SchedulerStatus.txt")},
        {"NotificationDetailsRootFilePath", dir_.file("users/%@/NotificationDetails.plist")},
        {"DatabaseReIndexingStatusPath", dir_.file("ReIndexing")},
        {"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.txt"},
        {"DestinationDrivePermissionCheck", "%@/.local/share/velmor/%@/DestinationPermission"},
        {"RootUserFolder", dir_.file("users/%@")},
        {"ZtsUserDetails", dir_.file("users/%@/ZtsUserDetails.plist")},
        {"SchedulerLoginInfo", dir_.file("SchedulerLoginInfo.txt")},
        {"DeamonPreferencePath", dir_.file("DaemonPreferences.plist")},
        {"UserInfoPath", dir_.file("users/%@/UserInfo.plist")},
        {"SchedulerState", dir_.file("SchedulerState")},
        {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
    });
    ownedFile(".config/velmor/acct/LoginDetails.plist", "");
    ownedFile(".config/velmor/second/LoginDetails.plist", "");
    clock_->setSystemNow(D::localDate(2026, 3, 10, 10, 0, 0));
  }

  std::string archive() const { return dir_.file("Schedules.plist"); }
  std::string ownedFile(const std::string& rest, const std::string& text) const {
    const std::string path = profile_->home() + "/" + rest;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    for (fs::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      EXPECT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
    return path;
  }
  Item item(std::string account = "acct", std::uint32_t frequency = Item::kDaily) const {
    const auto now = clock_->systemNow();
    Item i(now);
    i.setFrequency(frequency);
    i.setScheduleTime(now - 1min);
    i.setVelmorUserName(account);
    i.setUsername(account + ": " + profile_->name());
    i.setProfileName(profile_->name());
    i.setUserAtServer(account + "@server");
    i.setProcessReferenceFile("/ref/" + account);
    return i;
  }
  void store(const std::vector<Item>& items) const {
    ScheduleArchive::Entries entries;
    for (const Item& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
    ASSERT_TRUE(ScheduleArchive::write(archive(), entries));
  }
  std::vector<Item> stored() const {
    const auto entries = ScheduleArchive::read(archive());
    return entries ? ScheduleArchive::items(*entries) : std::vector<Item>{};
  }
  // One tick of the runner with the real start path; before sees the runner first.
  void tick(const std::function<void(OlderScheduleRunner&)>& before = {}) {
    OlderScheduleRunner* self = nullptr;
    std::unique_ptr<OlderScheduleStartPath> startPath;
    runner_ = std::make_unique<OlderScheduleRunner>(
        path_, runnerHost_, [&](Item& i, const std::string& account, OlderWorkingList& list, std::size_t at) {
          return (*startPath)(i, account, list, at);
        });
    self = runner_.get();
    startPath = std::make_unique<OlderScheduleStartPath>(path_, *self, host_, start_);
    if (before) before(*runner_);
    runner_->readReferenceFile();
  }
  bool heldLast(const std::string& account) const {
    const auto items = stored();
    return !items.empty() && items.back().velmorUserName() == account && items.back().status() == Item::kInProgress;
  }

  TempDir dir_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<testsupport::TestResource> resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  testsupport::EjectingLegacyHost legacyHost_;
  LegacyJobPath path_{legacyHost_, true, clock_};
  OlderScheduleRunner::Host runnerHost_;
  PathHost host_;
  RecordingJobStart start_;
  std::unique_ptr<OlderScheduleRunner> runner_;
};

}  // namespace older_start_test
}  // namespace velmor::daemon
