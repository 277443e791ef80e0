// What the monitor scheduler's tests share: local dates in Europe/Berlin on a manual clock, a temporary
// resource folder (archive, state files, login details, backup set), the daemon's stand-in that makes the
// store's changes for alice, items made in a few words, and a record of what the store announced (notices
// and daemon messages, in order).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/foundation/SchedulerStateFile.h"
#include "monitor/scheduler/SchedulerPathTable.h"
#include "monitor/scheduler/ScheduleStore.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "tests/support/ScheduleChangeStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::monitor::schedtest {

using Time = std::chrono::system_clock::time_point;
using Item = VelmorScheduleItem;

inline Time localTime(int year, int month, int day, int hour, int minute, int second = 0) {
  return ScheduleDates::localDate(year, month, day, hour, minute, second);
}

inline std::string describe(Time t) { return ScheduleDates::describe(t); }

// An item of the account for the local user, of the kind and backup type.
inline Item item(const std::string& account, const std::string& user = "alice", std::uint32_t backupType = 0,
                 std::uint32_t frequency = Item::kDaily, std::uint32_t status = Item::kScheduled) {
  Item made(localTime(2027, 3, 10, 20, 0));
  made.setUsername(account + ": " + user);
  made.setVelmorUserName(account);
  made.setProfileName(user);
  made.setBackupType(backupType);
  made.setFrequency(frequency);
  made.setStatus(status);
  return made;
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    clock_->setSystemNow(localTime(2027, 3, 10, 10, 0));  // a Wednesday
    daemon.stateFile = dir.file("SchedulerState.plist");
    values_ = {{"SchedulerSettingsFile", dir.file("SchedulerSettings.plist")},
               {"SchedulerState", dir.file("SchedulerState.plist")},
               {"SchedulerStatusInfoPath", dir.file("SchedulesState.txt")},
               {"LastUserLoginDetailsFilePath", dir.file("LastLoginDetails.plist")},
               {"BackupsetPath", "%@/sets/%@/BackupSet.plist"},
               {"MultiplePCStateFilePath", dir.file("MultiplePCState.plist")},
               {"UserInfoPath", dir.path() + "/users/%@/UserInfo.plist"},
               {"ApplicationPreferenceFile", dir.file("Preferences.plist")},
               {"ApplicationRootFolderPath", dir.path()},
               {"NotificationDetailsRootFilePath", dir.path() + "/accounts/%@/NotificationDetails.plist"},
               {"SchedulerNotificationsDetailsInfoPath", "~/.config/velmor/%@/NotificationDetails.plist"}};
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }

  std::string value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? key : it->second;
  }
  std::string home() const { return dir.path() + "/home"; }
  // The account's e-mail notification file (in the profile's home).
  std::string notificationFile(const std::string& account) const {
    return home() + "/.config/velmor/" + account + "/NotificationDetails.plist";
  }
  SchedulerPathTable paths() const {
    return SchedulerPathTable([this](const std::string& key) { return value(key); }, home());
  }
  std::string archive() const { return value("SchedulerSettingsFile"); }
  std::string stateFile() const { return value("SchedulerState"); }
  std::string readState() const {
    return std::filesystem::exists(stateFile()) ? SchedulerStateFile::read(stateFile()) : std::string("<none>");
  }

  ScheduleStore::Options storeOptions() {
    ScheduleStore::Options o;
    o.archivePath = archive();
    o.consoleUser = "alice";
    o.sendData = [this](const nlohmann::json& message, int tag) {
      // A change of the schedules goes to the daemon's stand-in, whose answer reaches the store.
      if (message.value("type", "") == ScheduleChangeRequest::kType) {
        if (!daemonUp) return false;
        changes.push_back(message);
        if (holdAnswers) return true;
        if (const auto answer = daemon.answer(message); answer && deliver) deliver(*answer);
        return true;
      }
      // A change of the account's cut-off, which only the daemon writes: stored as the daemon does.
      if (message.value("type", "") == AccountSettingChange::kType) {
        std::string why;
        const auto change = AccountSettingChange::fromData(message["data"], why);
        EXPECT_TRUE(change) << why;
        if (!change || change->setting != AccountSettingChange::Setting::cutoff) return false;
        EXPECT_EQ(change->profileName, "alice");
        const std::string file = platform::Paths::standardize(
            platform::format(value("NotificationDetailsRootFilePath"), change->userName));
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        platform::PlistDict stored = platform::PropertyList::readDictionary(file).value_or(platform::PlistDict{});
        for (const auto& [key, setting] : change->values) stored[key] = setting;
        EXPECT_TRUE(platform::PropertyList::writeFile(file, platform::PlistValue(stored)));
        return true;
      }
      events.push_back("send " + message["data"]["BackupType"].get<std::string>() + " tag " + std::to_string(tag) +
                       (message["data"].contains("UserName") ? " with user" : ""));
      sent.push_back(message);
      return true;
    };
    o.post = [this](const std::string& key) { events.push_back("post " + key); };
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return o;
  }

  // A store whose changes the stand-in answers.
  std::unique_ptr<ScheduleStore> makeStore(ScheduleStore::Options options) {
    auto store = std::make_unique<ScheduleStore>(std::move(options));
    deliver = [made = store.get()](const nlohmann::json& answer) { made->answered(answer); };
    return store;
  }
  std::unique_ptr<ScheduleStore> makeStore() { return makeStore(storeOptions()); }

  void writeArchive(const std::vector<Item>& items) {
    ScheduleArchive::Entries entries;
    for (const Item& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
    ASSERT_TRUE(ScheduleArchive::write(archive(), entries));
  }
  std::vector<Item> archived() const {
    const auto entries = ScheduleArchive::read(archive());
    return entries ? ScheduleArchive::items(*entries) : std::vector<Item>{};
  }
  void writeLoginDetails(const platform::PlistDict& details) {
    ASSERT_TRUE(platform::PropertyList::writeFile(value("LastUserLoginDetailsFilePath"), platform::PlistValue(details)));
  }
  // The account's backup set with the given paths.
  void writeBackupSet(const std::string& account, const std::vector<std::string>& paths) {
    platform::PlistArray array;
    for (const auto& p : paths) array.emplace_back(p);
    const std::string path = backupSetFile(account);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(std::move(array))));
  }
  std::string backupSetFile(const std::string& account) const { return dir.path() + "/home/sets/" + account + "/BackupSet.plist"; }

  testsupport::TempDir dir;
  testsupport::ScheduleChangeStandIn daemon{dir.file("SchedulerSettings.plist"), "alice"};
  bool daemonUp = true;
  // Set: change requests are recorded, not answered (the test answers them itself).
  bool holdAnswers = false;
  std::vector<nlohmann::json> changes;
  // Where the stand-in's answers go (the store, or the controller that owns one).
  std::function<void(const nlohmann::json&)> deliver;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::map<std::string, std::string> values_;
  std::vector<std::string> events;
  std::vector<nlohmann::json> sent;
  std::vector<std::string> traces;
};

}  // namespace velmor::monitor::schedtest
