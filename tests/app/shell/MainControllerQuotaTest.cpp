#include "app/shell/MainControllerQuota.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/quota/QuotaBar.h"
#include "app/quota/QuotaBarLabels.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/FormFields.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::AccountRecord;
using velmor::app::MainControllerQuota;
using velmor::app::QuotaBar;

// An older account signs in with no used figure cached: its quota is recalculated through the rsync quota
// script, the account is queued for the daemon with "quta", and the script's answer is drawn and cached;
// the 30-second redraw follows.
class MainControllerQuotaTest : public ::testing::Test {
 protected:
  MainControllerQuotaTest() {
    account_.UserName = "old@example.com";
    account_.Password = "p&w";
    account_.WebServerIP = "127.0.0.1:" + std::to_string(server_.port());
    std::filesystem::create_directories(dir_.file("users"));
    // The request file starts as an empty dictionary, so any user found in it later was queued by
    // the controller.
    EXPECT_TRUE(platform::PropertyList::writeFile(dir_.file("requests.plist"), platform::PlistDict{}, 0660));
    MainControllerQuota::Hooks hooks;
    hooks.account = [this]() -> const AccountRecord& { return account_; };
    hooks.accountDetails = [] { return platform::PlistDict{}; };
    hooks.bar = [this] { return &bar_; };
    hooks.settingsRowSelected = [] { return false; };
    hooks.closeEnableAllPopup = [] { return false; };
    hooks.ask = [](const std::string&, const std::vector<std::string>&) { return 0; };
    // Id 33 is the quota cache; every other id leads to one plist that is never written here,
    // which is why the later redraw finds no database details.
    hooks.filePath = [this](int id) { return id == 33 ? dir_.file("users/quota.plist") : dir_.file("ldb.plist"); };
    MainControllerQuota::Requests requests;
    requests.proxyGate = [] { return true; };
    auto queue = std::make_shared<velmor::RecordDatabaseRequests>(
        dir_.file("requests.plist"), [this] { return account_.UserName; }, [] { return std::vector<std::string>{}; },
        [](const std::string&) {});
    quota_ = std::make_shared<MainControllerQuota>(std::move(hooks), requests, queue, clock_);
  }

  // Reads the queued users back from disk under the file lock, so it sees what another process
  // would see. A missing file or a missing "Users" key gives an empty list.
  std::vector<std::string> queued() const {
    std::vector<std::string> users;
    const auto root = platform::LockedPlist::read(dir_.file("requests.plist"));
    // Without a root there is no end iterator to compare with, so root is tested before the
    // placeholder iterator is looked at.
    if (const auto it = root ? root->find("Users") : platform::PlistDict::const_iterator(); root && it != root->end())
      for (const auto& user : *it->second.asArray()) users.push_back(user.stringValue());
    return users;
  }

  // Members are built in this order and destroyed in reverse: the queue binding, server, clock and
  // bar all exist before the controller and outlive the fixture's reference to it.
  velmor::QtMainQueueBinding binding_;
  testsupport::StandInTrust trust_;
  testsupport::HttpsStandIn server_;
  testsupport::TempDir dir_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  AccountRecord account_;
  QuotaBar bar_;
  std::shared_ptr<MainControllerQuota> quota_;
};

TEST_F(MainControllerQuotaTest, AnOlderAccountWithoutAUsedFigureIsRecalculatedQueuedDrawnAndCached) {
  // The script answers in kilobytes, total before used: 10485760 / 1024 = 10240 MB and 5242880 /
  // 1024 = 5120 MB.
  server_.script("/cgi-bin/recalculate_mac.cgi", {{200, "10485760 : 5242880\n"}});
  quota_->updateQuotaDetailsForRsync({{"TOTALQUOTASIZE", platform::PlistValue("10240")}});
  quota_->startQuotaDisplay(false);
  // Checked before any event is processed, so the spinner, the text and the queued user must be in
  // place when startQuotaDisplay returns.
  EXPECT_TRUE(bar_.spinnerShown());
  EXPECT_EQ(bar_.mQuotaLable()->text(), "Calculating Quota...");
  EXPECT_EQ(queued(), std::vector<std::string>{"old@example.com"});
  // The upgrade button goes for an older account.
  EXPECT_TRUE(bar_.mUpgradeButton()->isHidden());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar_.spinnerShown(); }, 20000));
  // A size's unbreakable space reads as a space.
  EXPECT_EQ(bar_.mQuotaLable()->text().replace(QChar(0x00A0), QChar(' ')).toStdString(),
            velmor::app::QuotaBarLabels::usedOf(5120 * 1048576.0, 10240 * 1048576.0));
  // 5120 of 10240 MB is half, hence 50.
  EXPECT_EQ(bar_.mQuotaProgressIndicator()->value(), 50);
  EXPECT_EQ(quota_->cachedQuotaDetails(), (velmor::QuotaCache::Figures{10240, 5120}));
  // The ampersand would split the form field if it were sent unescaped; decoding gives back the
  // whole password.
  EXPECT_EQ(testsupport::decodeFormFields(server_.requests().at(0).body).at("PASSWD"), "p&w");
  EXPECT_FALSE(quota_->isJobInProgress());
  // Thirty seconds on, the redraw shows the record database still listing (it has written no details).
  clock_->advance(std::chrono::seconds(30));
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar_.mQuotaLable()->text() == "Recalculating Quota..."; }, 5000));
  EXPECT_TRUE(bar_.mIsLDBDownloadingFromServer());

  // Signed out: the stored quota is drawn no more.
  quota_->stopQuotaDisplay();
  // A text the controller would not write itself, so a redraw that still ran would be seen to
  // replace it.
  bar_.mQuotaLable()->setText("signed out");
  // Twice the 30-second interval, after which pending events are processed, so a timer left
  // running would have had its chance to draw.
  clock_->advance(std::chrono::seconds(60));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(bar_.mQuotaLable()->text(), "signed out");
}

}  // namespace
