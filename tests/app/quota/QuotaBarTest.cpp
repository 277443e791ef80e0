/*
 * Clicks a real quota bar with simulated mouse events, feeds it quota answers by hand, and checks
 * what it draws and what it asks of its host. The host only records, so a request stays open until
 * the test stops the spinner or calls a finish or fail method itself. Time comes from a manual
 * clock shared with the bar, which makes the five-minute and one-day limits exact to the second.
 * Answers arrive as byte counts in text, while the bar's stored and cached figures are in
 * megabytes.
 */
#include "app/quota/QuotaBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/quota/CGIQuotaController.h"
#include "app/quota/QuotaBarLabels.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/Clock.h"

namespace {

using velmor::QuotaCache;
using velmor::app::QuotaAccountKind;
using velmor::app::QuotaBar;
using velmor::app::QuotaBarLabels;

// The answers carry bytes, and std::to_string writes a double with six decimals, so 1 GB is sent
// as "1073741824.000000".
constexpr double kBarMB = 1048576.0;
constexpr double kBarGB = 1024 * kBarMB;

// Requests are logged, and states are plain fields a test can set. What the bar hands over for
// caching goes to cached, while cache is what it gets back, so a stored figure is not read back
// unless a test puts it there.
class RecordingBarHost : public velmor::app::QuotaBarHost {
 public:
  void calQuota(const std::string& commandType) override { calls.push_back(commandType); }
  void CGIQUotaCall() override { ++cgiCalls; }
  void updateQuotaDetails(const QuotaCache::Figures& figures) override { cached.push_back(figures); }
  std::optional<QuotaCache::Figures> cachedQuotaDetails() const override { return cache; }
  void displayQuotaExceedMessage() override { ++warnings; }
  QuotaAccountKind quotaAccountKind() const override { return account; }
  bool settingsRowSelected() const override { return settingsRow; }
  // Reports whether a pop-up was open and closes it in the same step, so a second call returns
  // false.
  bool closeEnableAllPopup() override { return std::exchange(popupOpen, false); }
  bool isJobInProgress() const override { return job; }
  bool isLDBOperationInProgress() const override { return ldbOperation; }
  void setLDBDetail(bool value, const std::string& key) override { ldb[key] = value; }
  void notifyDaemonOfRecalculation() override { ++queued; }
  // The buttons are ignored and answer is returned at once: 0 declines the recalculation and 1
  // accepts it.
  int ask(const std::string& message, const std::vector<std::string>&) override {
    questions.push_back(message);
    return answer;
  }

  QuotaAccountKind account{"Personal", false, true, false};
  std::vector<std::string> calls, questions;
  std::vector<QuotaCache::Figures> cached;
  std::optional<QuotaCache::Figures> cache;
  std::map<std::string, bool> ldb;
  int cgiCalls = 0, warnings = 0, queued = 0, answer = 1;
  bool settingsRow = false, popupOpen = false, job = false, ldbOperation = false;
};

// Members are destroyed in reverse order, so the bar goes before the host it points to, and the
// main queue binding goes last. Tests assign to host_ in place, which keeps the pointer given to
// setHost valid.
class QuotaBarTest : public ::testing::Test {
 protected:
  QuotaBarTest() {
    bar_.setHost(&host_);
    bar_.setClock(clock_);
    bar_.show();
  }
  void click() {
    QTest::mouseClick(bar_.clickArea(), Qt::LeftButton, {}, bar_.clickArea()->rect().center());
  }
  // The label's words, its sizes' unbreakable spaces read as spaces.
  std::string label() const { return bar_.mQuotaLable()->text().replace(QChar(0x00A0), QChar(' ')).toStdString(); }
  // Events are processed after the clock moves, so work that a passed deadline posted has run
  // before the next check.
  void advance(std::chrono::seconds by) {
    clock_->advance(by);
    QApplication::processEvents();
  }

  velmor::QtMainQueueBinding binding_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  RecordingBarHost host_;
  QuotaBar bar_;
};

// The five minutes count from the last kept-figure request. Clicks at 0 and 300 seconds send
// "FromFile" and the one at 299 seconds sends a different command; that click does not restart the
// interval, or the one at 300 would not get "FromFile" again.
TEST_F(QuotaBarTest, AStorageServiceClickAsksTheKeptFigureAtMostEveryFiveMinutes) {
  click();
  EXPECT_TRUE(bar_.spinnerShown());
  // The recording host never answers, so the request is ended by hand; a bar that is still
  // calculating asks nothing when clicked.
  bar_.setQuotaSpinnerVisible(false);
  advance(std::chrono::seconds(299));
  click();
  bar_.setQuotaSpinnerVisible(false);
  advance(std::chrono::seconds(1));
  click();
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"FromFile", "", "FromFile"}));
  EXPECT_TRUE(host_.questions.empty());
}

// The two kinds of account react differently to a click: a storage service account sends a
// command, an older one asks a question and queues a recalculation. Each state is tried on the
// kind that storageService selects, and all three records are checked whichever kind it is.
TEST_F(QuotaBarTest, BusyStatesAskNothing) {
  struct Case {
    const char* name;
    std::function<void()> set;
    bool storageService;
  };
  const std::vector<Case> cases = {
      {"settings row", [this] { host_.settingsRow = true; }, true},
      {"open pop-up", [this] { host_.popupOpen = true; }, true},
      {"calculating", [this] { bar_.setQuotaSpinnerVisible(true), bar_.setQuotaLabel("Calculating Quota..."); }, true},
      {"record database busy", [this] { host_.ldbOperation = true; }, false},
      {"still listing", [this] { bar_.setMIsLDBDownloadingFromServer(true); }, false},
      {"job", [this] { host_.job = true; }, false},
  };
  for (const auto& c : cases) {
    // The bar is shared by the cases, so its spinner, label and listing flag are reset along with
    // the host. Otherwise a case could pass because of the busy state left by the one before.
    host_ = RecordingBarHost{};
    host_.account.storageService = c.storageService;
    bar_.setQuotaSpinnerVisible(false);
    bar_.setQuotaLabel("");
    bar_.setMIsLDBDownloadingFromServer(false);
    c.set();
    click();
    EXPECT_TRUE(host_.calls.empty()) << c.name;
    EXPECT_TRUE(host_.questions.empty()) << c.name;
    EXPECT_EQ(host_.queued, 0) << c.name;
  }
}

// The daily limit counts from a recalculation that ran, not from the question. Declining costs
// nothing, as the next click at the same clock time queues one. After 86399 seconds the question
// is asked again but nothing is queued; after 86400 the recalculation goes through.
TEST_F(QuotaBarTest, AnOlderAccountRecalculatesOnceADayAfterTheQuestion) {
  host_.account = {"", false, false, false};
  host_.answer = 0;
  click();
  EXPECT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(host_.queued, 0);
  host_.answer = 1;
  click();
  EXPECT_EQ(host_.queued, 1);
  EXPECT_EQ(label(), "Recalculating Quota...");
  EXPECT_TRUE(bar_.spinnerShown());
  // Both keys must be written as false. Comparing the whole map also fails the test if a further
  // key is set.
  EXPECT_EQ(host_.ldb, (std::map<std::string, bool>{{QuotaBar::kShouldListKey, false},
                                                    {QuotaBar::kListingDoneKey, false}}));
  // The record database has listed; a second recalculation the same day is asked but not done.
  bar_.setMIsLDBDownloadingFromServer(false);
  bar_.setQuotaSpinnerVisible(false);
  advance(std::chrono::seconds(86399));
  click();
  EXPECT_EQ(host_.questions.size(), 3u);
  EXPECT_EQ(host_.queued, 1);
  advance(std::chrono::seconds(1));
  // Both busy marks are cleared again, so that only the elapsed time decides this click.
  bar_.setMIsLDBDownloadingFromServer(false);
  bar_.setQuotaSpinnerVisible(false);
  click();
  EXPECT_EQ(host_.queued, 2);
}

// The utility's answer is stored in megabytes, 4 GB becoming 4096, and makes the bar ask its host
// for the script's figures.
TEST_F(QuotaBarTest, TheUtilitysFiguresStandInForTheScriptsZerosAndAreCached) {
  bar_.ZTSQuotaCalculationDidFinishSuccessfully("", {{"usedquota", std::to_string(1 * kBarGB)},
                                                     {"totalquota", std::to_string(4 * kBarGB)}});
  EXPECT_EQ(host_.cgiCalls, 1);
  EXPECT_DOUBLE_EQ(bar_.mZTSTotalQuota(), 4096);
  // The kept figure's request reuses the total of the last fresh count.
  bar_.ZTSQuotaCalculationDidFinishSuccessfully("FromFile", {{"usedquota", std::to_string(2 * kBarGB)},
                                                             {"totalquota", "1"}});
  EXPECT_DOUBLE_EQ(bar_.mZTSUsedQuota(), 2048);
  EXPECT_DOUBLE_EQ(bar_.mZTSTotalQuota(), 4096);
  bar_.setQuotaSpinnerVisible(true);
  // With only zeros from the script, the indicator draws the kept 2048 of 4096 MB, which is 50
  // percent, and the label gives the total alone.
  bar_.CGIQuotaCalculationDidFinishSuccessfully({{"usedquota", "0"}, {"totalquota", "0"}});
  EXPECT_EQ(label(), QuotaBarLabels::quotaOnly(4 * kBarGB));
  EXPECT_EQ(bar_.mQuotaProgressIndicator()->value(), 50);
  EXPECT_FALSE(bar_.spinnerShown());
  // Figures hold the total first and the used value second.
  EXPECT_EQ(host_.cached.back(), (QuotaCache::Figures{4096, 2048}));
  EXPECT_EQ(host_.warnings, 0);
  // 4 GB of 4 GB is 100 percent, which is enough for the warning; the 50 percent before it was
  // not.
  bar_.CGIQuotaCalculationDidFinishSuccessfully({{"usedquota", std::to_string(4 * kBarGB)},
                                                 {"totalquota", std::to_string(4 * kBarGB)}});
  EXPECT_EQ(host_.warnings, 1);
  EXPECT_EQ(bar_.percentageLabel()->text(), QStringLiteral("100%"));
  // A script that knows no total leaves the kept one for the next kept-figure request.
  bar_.CGIQuotaCalculationDidFinishSuccessfully({{"usedquota", "1"}, {"totalquota", "0"}});
  bar_.ZTSQuotaCalculationDidFinishSuccessfully("FromFile", {{"usedquota", "0"}, {"totalquota", "0"}});
  EXPECT_DOUBLE_EQ(bar_.mZTSTotalQuota(), 4096);
}

// The figures stand on one line in the label's row, whatever the account's kind.
TEST_F(QuotaBarTest, TheFiguresStandOnOneLine) {
  for (const char* kind : {"", "SubAccount", "MobileOnly"}) {
    SCOPED_TRACE(kind);
    bar_.setButtonFrameAccordingToUserType(kind, true, false);
    bar_.CGIQuotaCalculationDidFinishSuccessfully({{"usedquota", std::to_string(51.53 * kBarMB)},
                                                   {"totalquota", std::to_string(1 * kBarGB)}});
    QLabel* shown = bar_.mQuotaLable();
    EXPECT_FALSE(shown->wordWrap());
    // Without word wrap, text wider than the label would be cut off, so the measured text has to
    // fit the width that each layout gives the label.
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->width()) << label();
  }
}

TEST_F(QuotaBarTest, FailuresFallBackToTheStoredFiguresOrTheCache) {
  // Nothing stored and no cache: only the spinner stops.
  bar_.setQuotaLabel("before");
  bar_.setQuotaSpinnerVisible(true);
  bar_.ZTSQuotaCalculationDidFailWithError(std::nullopt);
  EXPECT_EQ(label(), "before");
  EXPECT_FALSE(bar_.spinnerShown());
  // 6000 of 5120 MB is about 117 percent. The label keeps the real numbers, the indicator stops at
  // 100 and the warning is given.
  host_.cache = QuotaCache::Figures{5120, 6000};
  bar_.ZTSQuotaCalculationDidFailWithError(std::string("error"));
  EXPECT_EQ(label(), QuotaBarLabels::usedOf(6000 * kBarMB, 5120 * kBarMB));
  EXPECT_EQ(bar_.mQuotaProgressIndicator()->value(), 100);
  EXPECT_EQ(host_.warnings, 1);
  // The script failed after the utility answered: its figures are drawn and cached, with no warning.
  bar_.setMZTSUsedQuota(1024);
  bar_.setMZTSTotalQuota(2048);
  // This controller is never run; the failure callback just takes one as an argument.
  velmor::app::CGIQuotaController script({"https://127.0.0.1:9", [] { return true; }, {}});
  bar_.CGIQuotaCalculationDidFailWithError("EmailValidationFailure", script);
  EXPECT_EQ(label(), QuotaBarLabels::usedOf(1 * kBarGB, 2 * kBarGB));
  // The cache still offers 6000 of 5120 MB here, so this also shows that the stored utility
  // figures come before it.
  EXPECT_EQ(host_.cached.back(), (QuotaCache::Figures{2048, 1024}));
  EXPECT_EQ(host_.warnings, 1);
}

// However the label's two lines fall, no size is cut between its number and its unit.
TEST_F(QuotaBarTest, TheLabelNeverBreaksASize) {
  // Only the space between a number and its unit becomes unbreakable. The spaces around "of" stay
  // ordinary, so the label can still wrap there.
  bar_.setQuotaLabel("50 MB of 1 GB used");
  EXPECT_EQ(bar_.mQuotaLable()->text(), QString::fromUtf8("50\u00A0MB of 1\u00A0GB used"));
  bar_.setQuotaLabel("Quota: 10 GB");
  EXPECT_EQ(bar_.mQuotaLable()->text(), QString::fromUtf8("Quota: 10\u00A0GB"));
  bar_.setQuotaLabel("Used space: 512 bytes");
  EXPECT_EQ(bar_.mQuotaLable()->text(), QString::fromUtf8("Used space: 512\u00A0bytes"));
  bar_.setQuotaLabel("Calculating Quota...");
  EXPECT_EQ(label(), "Calculating Quota...");
}

TEST_F(QuotaBarTest, TheLayoutShowsWhatTheAccountsKindHas) {
  bar_.setButtonFrameAccordingToUserType("SubAccount", true, false);
  // isHidden tells whether the widget itself was hidden, whatever the visibility of its parents.
  EXPECT_TRUE(bar_.mUpgradeButton()->isHidden());
  EXPECT_TRUE(bar_.mQuotaProgressIndicator()->isHidden());
  // Another account afterwards starts from the defaults again.
  bar_.setButtonFrameAccordingToUserType("", true, false);
  EXPECT_FALSE(bar_.mUpgradeButton()->isHidden());
  EXPECT_FALSE(bar_.mQuotaProgressIndicator()->isHidden());
  EXPECT_EQ(bar_.mQuotaLable()->geometry().x(), velmor::app::QuotaBarLayout::defaultFrames().label.x);
}

}  // namespace
