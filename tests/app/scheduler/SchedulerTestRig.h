// What the schedule editor's tests share: local dates in Europe/Berlin on a manual clock, a signed-in
// storage-service account for the local user "alice", a temporary archive that the daemon's stand-in
// changes for alice, and items made in a few words.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/NextRunCalculator.h"
#include "app/scheduler/ScheduleAccount.h"
#include "common/foundation/ScheduleFormState.h"
#include "app/scheduler/ScheduleList.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "platform/Clock.h"
#include "tests/support/ScheduleChangeStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::app::schedtest {

using Time = std::chrono::system_clock::time_point;
using Item = VelmorScheduleItem;

inline Time localTime(int year, int month, int day, int hour, int minute, int second = 0) {
  return ScheduleDates::localDate(year, month, day, hour, minute, second);
}

inline std::string describe(Time t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %a", &fields);
  return text;
}

inline ScheduleAccount account() {
  ScheduleAccount a;
  a.userName = "bob@example.com";
  a.loggedUserName = "bob@example.com";
  a.storageServer = "store.example.com";
  a.webServer = "web.example.com";
  a.consoleUser = "alice";
  return a;
}

// An item of owner key `owner`, of the local user the key names after ": " (alice when it names none).
inline Item item(const std::string& owner, std::uint32_t backupType = 0, std::uint32_t scheduleType = 0) {
  Item made(localTime(2027, 3, 10, 20, 0));
  made.setUsername(owner);
  const auto cut = owner.find(": ");
  made.setVelmorUserName(cut == std::string::npos ? owner : owner.substr(0, cut));
  made.setProfileName(cut == std::string::npos ? "alice" : owner.substr(cut + 2));
  made.setBackupType(backupType);
  made.setScheduleType(scheduleType);
  return made;
}

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    clock_->setSystemNow(localTime(2027, 3, 10, 10, 0));  // a Wednesday
  }
  ~SchedulerTest() override {
    ::unsetenv("TZ");
    ::tzset();
  }

  void setNow(Time t) { clock_->setSystemNow(t); }
  void seed(const std::vector<Item>& items) {
    ScheduleArchive::Entries entries;
    for (const auto& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
    ASSERT_TRUE(ScheduleArchive::write(archive_, entries));
  }
  std::vector<Item> stored() const {
    auto entries = ScheduleArchive::read(archive_);
    return entries ? ScheduleArchive::items(*entries) : std::vector<Item>{};
  }
  ScheduleList::ReferenceFiles files() const {
    return {dir_.file("online.set"), dir_.file("network.set"), dir_.file("local.set"), dir_.file("restore.size")};
  }
  // A form with the daily box on and all days checked at 21:30.
  ScheduleFormState dailyForm() const {
    ScheduleFormState form;
    form.daily = true;
    form.days = {0, 1, 2, 3, 4, 5, 6};
    form.startTime = localTime(2027, 3, 10, 21, 30);
    return form;
  }

  // The daemon's stand-in answers a change within its send, unless it is down.
  bool sendToDaemon(const nlohmann::json& message, ScheduleChangeClient& to) {
    if (!daemonUp_) return false;
    if (const auto answer = daemon_.answer(message)) to.answered(*answer);
    return true;
  }

  testsupport::TempDir dir_;
  std::string archive_ = dir_.file("ScheduleArchive.plist");
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  NextRunCalculator nextRun_{clock_};
  ScheduleAccount account_ = account();
  testsupport::ScheduleChangeStandIn daemon_{archive_, "alice"};
  bool daemonUp_ = true;
  ScheduleChangeClient changes_{
      {archive_, "alice", [this](const nlohmann::json& message) { return sendToDaemon(message, changes_); }}};
  ScheduleList list_{archive_, files(), [this] { return account_; }, nextRun_, changes_};
};

}  // namespace velmor::app::schedtest
