// The older job's battery facts: the machine's first battery, the charge and battery settings kept from
// it, and the session-log block of a scheduled backup skipped for a low battery.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/core/BatteryStatus.h"
#include "platform/Clock.h"
#include "platform/PowerSources.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using testsupport::TempDir;

class BatteryStatusTest : public ::testing::Test {
 protected:
  BatteryStatusTest() : resource_(PlistDict{{"ApplicationRootFolderPath", dir_.file("lib")}}) {
    dir_.write("lib/.keep", "");
  }

  // One supply of the machine's power-supply folder, as the kernel shows it.
  void supply(const std::string& name, const std::string& type, const std::string& capacity,
              const std::string& status) const {
    dir_.write("power/" + name + "/type", type + "\n");
    dir_.write("power/" + name + "/capacity", capacity + "\n");
    dir_.write("power/" + name + "/status", status + "\n");
  }
  BatteryStatus battery(std::string sessionLog = {}) {
    BatteryStatus::Host host;
    host.sessionLogPath = [sessionLog] { return sessionLog; };
    host.appendToSessionLog = [this](const std::string& path, const std::string& text) {
      appended_.push_back(path + "|" + text);
    };
    return BatteryStatus(host, std::make_shared<platform::PowerSources>(dir_.file("power")), clock_);
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::vector<std::string> appended_;
};

TEST_F(BatteryStatusTest, TheFirstBatterysChargeAndTheAccountsSettingsAreKept) {
  auto status = battery();
  EXPECT_FALSE(status.getBatteryStatusDetails());  // a machine without batteries
  status.updateBatteryStatusDetails(status.getBatteryStatusDetails());
  EXPECT_FALSE(status.currentCapacity());
  EXPECT_FALSE(status.batterySettingsForUser("acct"));

  supply("AC", "Mains", "", "");
  supply("BAT1", "Battery", "17", "Discharging");
  supply("BAT2", "Battery", "90", "Full");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir_.file("lib/BatteryStatus.plist"),
      platform::PlistValue(PlistDict{{"acct", PlistDict{{"batteryButtonStatus", 1}, {"batteryPercent", 20}}},
                                     {"other", "not an entry"}}),
      0660));
  const auto details = status.getBatteryStatusDetails();
  ASSERT_TRUE(details);
  EXPECT_EQ(*details, (PlistDict{{"Current Capacity", std::int64_t{17}}}));
  status.updateBatteryStatusDetails(details);
  EXPECT_EQ(status.currentCapacity(), 17);
  const auto settings = status.batterySettingsForUser("acct");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->at("batteryPercent").intValue(), 20);
  EXPECT_FALSE(status.batterySettingsForUser("other"));

  // The settings are read afresh each time: a removed file leaves none.
  std::filesystem::remove(dir_.file("lib/BatteryStatus.plist"));
  status.updateBatteryStatusDetails(details);
  EXPECT_FALSE(status.batterySettingsForUser("acct"));
}

TEST_F(BatteryStatusTest, ASkippedBackupLeavesItsBlockInTheSessionLog) {
  std::tm local{};
  local.tm_year = 127;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  clock_->setSystemNow(std::chrono::system_clock::from_time_t(std::mktime(&local)));
  EXPECT_FALSE(battery().writeSessionLogForBatteryStatus());  // the older job has no session log
  EXPECT_TRUE(appended_.empty());

  ASSERT_TRUE(battery("/var/log/session.log").writeSessionLogForBatteryStatus());
  ASSERT_EQ(appended_.size(), 1u);
  EXPECT_EQ(
      appended_[0],
      "/var/log/session.log|\nBackup has been skipped due to low battery\nBackup start time: 2027-01-02 "
      "03:04:05\n\n" +
          std::string(50, '-') +
          "\nFiles considered for backup: 0 \nFiles already present in your account: 0 \nFiles backed up "
          "now: 0 \n");
}

}  // namespace
}  // namespace velmor::daemon
