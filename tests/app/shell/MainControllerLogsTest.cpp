#include "app/shell/MainControllerLogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/widgets/QtMainQueue.h"
#include "platform/Clock.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::AccountRecord;
using velmor::app::MainControllerLogs;

class MainControllerLogsTest : public ::testing::Test {
 protected:
  MainControllerLogsTest() {
    account_.UserName = "ann@example.com";
    account_.isSubAccount = true;
    MainControllerLogs::Hooks hooks;
    hooks.account = [this]() -> const AccountRecord& { return account_; };
    hooks.profileName = [] { return std::string("ann"); };
    hooks.send = [this](const nlohmann::json& message, int tag) { sent_.emplace_back(message, tag); };
    std::filesystem::create_directories(dir_.file("logs"));
    logs_ = std::make_shared<MainControllerLogs>(std::move(hooks),
                                                 MainControllerLogs::Folders{dir_.file("logs"), dir_.path()},
                                                 std::make_shared<platform::ManualClock>());
    logs_->start(nullptr);
  }

  velmor::QtMainQueueBinding binding_;
  testsupport::TempDir dir_;
  AccountRecord account_;
  std::vector<std::pair<nlohmann::json, int>> sent_;
  std::shared_ptr<MainControllerLogs> logs_;
};

// An operation the application ran leaves its record in the day's index, coded from the operation table;
// the window-less viewer lists it for the period a notice names, and a sub-account's outcome goes to the
// daemon with tag 3.
TEST_F(MainControllerLogsTest, AnApplicationOperationsRecordIsListedForTheNoticedPeriod) {
  logs_->operationLogs()->sendSessionLogInformationWithOperation("Delete", 2, 0, std::nullopt, "00:00:01", false);
  logs_->sortLogs("ShowLastTwoWeeksLogs");
  ASSERT_TRUE(QTest::qWaitFor([&] { return logs_->viewer()->rows().rows().size() == 1; }, 20000));
  const auto& row = logs_->viewer()->rows().rows().front();
  EXPECT_EQ(row.uname, "ann@example.com");
  EXPECT_EQ(row.optype, "5");
  EXPECT_EQ(logs_->viewer()->popupButton().currentData().toInt(), 3);
  logs_->operationLogs()->sendLogReportDetailsToDaemonWithDetails({{"status", "Success"}});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second, 3);
  // An unknown notice changes nothing.
  logs_->sortLogs("SomethingElse");
  EXPECT_EQ(logs_->viewer()->popupButton().currentData().toInt(), 3);
}

}  // namespace
