// The scheduler on a temporary resource: the shared archive, root's state files and a throwaway profile
// whose own files the daemon reads, a manual clock at a fixed local date (TZ is UTC unless a test sets
// another), a recording host and the power fakes. Only root can make the profile; elsewhere tests skip.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "daemon/scheduler/VelmorSchedulerController.h"
#include "platform/Clock.h"
#include "platform/PowerSources.h"
#include "platform/PropertyList.h"
#include "tests/support/FakePowerActions.h"
#include "tests/support/FakeSchedulerHost.h"
#include "tests/support/FakeWakeAlarm.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {

using Item = VelmorScheduleItem;
using Time = std::chrono::system_clock::time_point;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// A local date and time in the TZ of the moment.
inline Time localTime(int year, int month, int day, int hour, int minute, int second = 0) {
  // tm_year counts from 1900 and tm_mon from zero, so localTime(2027, 3, 10, 10, 0) fills in 127
  // and 2.
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // With -1, mktime itself works out whether daylight saving applies on that date. The zero left
  // by the braces would claim standard time and put summer times an hour off in zones that change
  // their clocks.
  fields.tm_isdst = -1;
  // mktime reads the zone in force at this call, so a test that wants another zone calls
  // setTimeZone before it builds its times.
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

// Changing the variable alone may leave the C library on its old zone data; tzset makes it read TZ
// again. Both belong to the whole process, which is why the fixture's destructor clears them.
inline void setTimeZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// A test first arranges files, clock and host, then calls scheduler(), whose first call builds the
// controller and runs its set-up over whatever is already there. Results are read back from the
// archive with items(), or from the fakes' records.
class SchedulerFixture : public ::testing::Test {
 protected:
  // The constructor's state/users/acct folder and the login details path in SetUp spell this name
  // out, so a change here has to be made there too.
  static constexpr const char* kAccount = "acct";

  // dir_ is declared before resource_, so the temporary folder exists when these paths are built.
  // Entries with a leading %@ match files the tests write below the profile's home:
  // LoginDetailsFilePath, for instance, is the .config/velmor/acct/LoginDetails.plist of SetUp.
  SchedulerFixture()
      : resource_(PlistDict{
            {"SchedulerSettingsFile", dir_.file("state/Schedules.plist")},
            {"SchedulerState", dir_.file("state/SchedulerState.txt")},
            {"SchedulerStatusFilePath", dir_.file("state/SchedulerStatus.txt")},
            {"SchedulerStatusInfoPath", "%@/.config/velmor/SchedulesState.txt"},
            {"ScheduleTraceFilePath", dir_.file("log/ScheduleTrace.log")},
            {"DaemonTraceFilePath", dir_.file("log/DaemonTrace.log")},
            {"AppInterfaceTraceFilePath", dir_.file("log/AppInterfaceTrace.log")},
            {"RemoteTraceFile", dir_.file("log/RemoteTrace.log")},
            {"RootUserFolder", dir_.file("state/users/%@")},
            {"UserInfoPath", dir_.file("state/users/%@/UserInfo.plist")},
            {"NotificationDetailsRootFilePath", dir_.file("state/users/%@/NotificationDetails.plist")},
            {"BackupFailCountFilePath", dir_.file("state/users/%@/BackupFailCount.plist")},
            {"AccountCanceledFilePath", dir_.file("state/users/%@/AccountCanceled")},
            {"EmailNotificationAccountCanceledFilePath", dir_.file("state/users/%@/EmailAccountCanceled")},
            {"LDBDetailsFilePath", dir_.file("state/users/%@/LDB/LDBDetails.plist")},
            {"DatabaseReIndexingStatusPath", dir_.file("state/Reindexing")},
            {"DeamonPreferencePath", dir_.file("state/DaemonPreferences.plist")},
            {"RemoteManageFallBackDetails", dir_.file("state/RemoteManageFallBack.plist")},
            {"LogoutStatePath", dir_.file("state/LogoutState.plist")},
            {"SystemIdleStateFilePath", dir_.file("run/SystemIdle")},
            {"ProxySetting", dir_.file("state/ProxySettings.plist")},
            {"VelmorSettingsFile", dir_.file("settings.plist")},
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
            {"NotificationDetailsFilePath", "%@/.config/velmor/%@/NotificationDetails.plist"},
            {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
            {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"},
            {"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.plist"},
            {"DestinationDrivePermissionCheck", "%@/.local/share/velmor/%@/DestinationDrivePermissionCheck"},
            {"UserFolder", "%@/.local/share/velmor/%@"},
        }) {
    // This comes before the localTime call below, which would otherwise read the date in the
    // machine's own zone.
    setTimeZone("UTC");
    std::filesystem::create_directories(dir_.file("state/users/acct"));
    std::filesystem::create_directories(dir_.file("run"));
    // Stays empty until battery() writes a BAT0 entry into it.
    std::filesystem::create_directories(dir_.file("power"));
    clock_->setSystemNow(localTime(2027, 3, 10, 10, 0));  // a Wednesday
  }
  // The body runs before the members are destroyed, so the temporary folder and the resource still
  // exist here.
  ~SchedulerFixture() override {
    ::unsetenv("TZ");
    ::tzset();
    Settings::shared().reloadForTesting();
  }

  void SetUp() override {
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    // GTEST_SKIP returns from SetUp and the test body is not run, so the helpers and tests can use
    // profile_ without checking it for null.
    if (!profile_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
    host_.setConsoleUser(profile_->name());
    // The profile's own login details for the account: its items belong here.
    ownedPlist(".config/velmor/acct/LoginDetails.plist", PlistDict{{"VelmorUsername", kAccount}});
  }

  // Makes the scheduler (set up, no watcher) on the fakes.
  VelmorSchedulerController& scheduler() {
    // Built on first use, because set-up already rewrites stored items: a test that wants them
    // normalised writes them before this call. Later calls return the same object; after
    // scheduler_.reset() the next call runs set-up again.
    if (!scheduler_) {
      VelmorSchedulerController::Options options;
      options.clock = clock_;
      options.powerSources = std::make_shared<platform::PowerSources>(dir_.file("power"));
      options.wakeAlarm = alarm_;
      options.powerActions = actions_;
      // Waits return at once, so no test spends real time in them.
      options.pause = [](std::chrono::seconds) {};
      scheduler_ = std::make_unique<VelmorSchedulerController>(options);
      // Set-up runs against host_. A test with a host of its own swaps it in afterwards, through a
      // second setDaemonController call.
      scheduler_->setDaemonController(&host_);
      scheduler_->inititalizeScheduler();
    }
    return *scheduler_;
  }

  // A waiting item of the account and profile.
  Item item(Time at, std::uint32_t frequency = Item::kDaily) const {
    Item made(at);
    made.setFrequency(frequency);
    made.setVelmorUserName(kAccount);
    made.setUsername(std::string(kAccount) + ": " + profile_->name());
    made.setProfileName(profile_->name());
    // An absolute path, unlike the ".ref" of the set-up test, which is resolved against the home
    // folder.
    made.setProcessReferenceFile("/ref");
    return made;
  }
  // Replaces the whole archive and keeps the order given, which matters because a tick picks among
  // due items by position. A failed ASSERT leaves this helper only; the calling test goes on.
  void writeItems(const std::vector<Item>& items) {
    ScheduleArchive::Entries entries;
    for (const Item& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
    ASSERT_TRUE(ScheduleArchive::write(archivePath(), entries));
  }
  // Reads the file anew at each call, so tests see what was stored and not the scheduler's memory.
  // A missing or unreadable archive looks the same as an empty one.
  std::vector<Item> items() const {
    const auto entries = ScheduleArchive::read(archivePath());
    return entries ? ScheduleArchive::items(*entries) : std::vector<Item>{};
  }
  // Must stay equal to SchedulerSettingsFile in the constructor.
  std::string archivePath() const { return dir_.file("state/Schedules.plist"); }

  void setNow(Time now) { clock_->setSystemNow(now); }
  // Writes the complete file, so keys of an earlier call are gone; the reload makes the
  // process-wide Settings take the new values.
  void settings(const PlistDict& values) {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("settings.plist"), PlistValue(values), 0600));
    Settings::shared().reloadForTesting();
  }

  // Files in the profile's home belong to its user, as the user's own programs leave them.
  std::string home(const std::string& rest) const { return profile_->home() + "/" + rest; }
  // Climbs from the path to just below the home: for home /home/u and /home/u/.config/x it changes
  // x and .config, then stops as the lengths are equal. The path must therefore lie inside the
  // home. lchown changes a symbolic link itself and not its target.
  void own(const std::string& path) const {
    for (std::filesystem::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0) << p;
  }
  void ownedPlist(const std::string& rest, const PlistValue& value) const {
    const std::string path = home(rest);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0600));
    own(path);
  }
  // The text is written in the temporary folder and then moved, so both places must be on one file
  // system; rename throws otherwise.
  void ownedText(const std::string& rest, const std::string& text) const {
    const std::string path = home(rest);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    dir_.write("tmp-owned", text);
    std::filesystem::rename(dir_.file("tmp-owned"), path);
    own(path);
  }
  // Keeps the ownership of the test process, which is root, with a mode that lets others read but
  // not write.
  void rootPlist(const std::string& name, const PlistValue& value) const {
    const std::string path = dir_.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0644));
  }
  // The account's settings in the profile's preferences.
  void accountDefaults(const PlistDict& values) {
    // Replaces the whole preferences file, with the account's name as the only top-level key.
    ownedPlist(".config/velmor/Velmor.plist", PlistDict{{kAccount, values}});
  }
  // Follows the layout of Linux's /sys/class/power_supply, where each attribute is a small file
  // ending in a newline; the scope "System" tells the machine's own battery from that of a
  // peripheral.
  void battery(int capacity, const std::string& status) {
    dir_.write("power/BAT0/type", "Battery\n");
    dir_.write("power/BAT0/scope", "System\n");
    dir_.write("power/BAT0/capacity", std::to_string(capacity) + "\n");
    dir_.write("power/BAT0/status", status + "\n");
  }
  std::string scheduleTrace() const { return testsupport::TempDir::read(dir_.file("log/ScheduleTrace.log")); }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<testsupport::FakeWakeAlarm> alarm_ = std::make_shared<testsupport::FakeWakeAlarm>();
  std::shared_ptr<testsupport::FakePowerActions> actions_ = std::make_shared<testsupport::FakePowerActions>();
  testsupport::FakeSchedulerHost host_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  // Declared last and so destroyed first, while host_, to which it was given a plain pointer, is
  // still alive.
  std::unique_ptr<VelmorSchedulerController> scheduler_;
};

}  // namespace velmor::daemon
