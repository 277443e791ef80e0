/*
 * Drives the quota state with a recording host, property lists in a temporary directory and a
 * manual clock. Figures come from the cache file, a script reply, the record database or the
 * caller, and leave as a percentage and label for the host or as figures for the daemon to store.
 * The host does not write the cache, so tests play the daemon's part by writing the file
 * themselves. Two conditions hold back drawing across several tests: a job in progress, and a
 * details file that does not say the listing is done.
 */
#include "app/quota/QuotaState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/RecordDatabaseQueue.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::QuotaCache;
using velmor::app::QuotaState;

// Logs what the state asks for and answers its questions from fields. storeQuotaFigures only
// records, so the cache file stays as it was until a test writes it.
class ScriptedQuotaHost : public velmor::app::QuotaStateHost {
 public:
  void setQuotaPercentage(int percent) override { percents.push_back(percent); }
  void setQuotaLabel(const std::string& text) override { labels.push_back(text); }
  void setQuotaSpinnerVisible(bool visible) override { spinner = visible; }
  void setLDBDownloadingFromServer(bool downloading) override { ldbDownloading = downloading; }
  void startRsyncQuotaRequest() override { ++requests; }
  void openURL(const std::string& url) override { opened.push_back(url); }
  bool showQuotaExceededAlert() override {
    ++alerts;
    // True stands for the user choosing to upgrade, so each alert shown is followed by a call to
    // upgrade().
    return true;
  }
  void upgrade() override { ++upgrades; }
  bool isStorageServiceAccount() const override { return storageService; }
  std::string accountWebServer() const override { return "app1.webhost.example"; }
  std::string accountWebServiceHost() const override { return "account.service.example"; }
  bool isServiceHost(const std::string& host) const override {
    return host == "app1.webhost.example" || host == "account.service.example";
  }
  std::string planText() const override { return plan; }
  void drawUtilityFigures(const std::string& total, const std::string& used) override {
    utilityFigures.emplace_back(total, used);
  }
  std::optional<double> recordDatabaseUsedBytes(const std::optional<std::string>& subaccount) override {
    // A missing subaccount is logged as "-", which tells it apart from a real path.
    subaccounts.push_back(subaccount.value_or("-"));
    return ldbBytes;
  }
  std::vector<std::pair<std::string, std::string>> utilityFigures;
  std::vector<std::string> subaccounts;
  std::optional<double> ldbBytes;
  void storeQuotaFigures(const QuotaCache::Figures& figures) override { stored.push_back(figures); }
  std::vector<QuotaCache::Figures> stored;

  std::vector<int> percents;
  std::vector<std::string> labels, opened;
  // Optional, so that a value never set differs from one set to false.
  std::optional<bool> spinner, ldbDownloading;
  int requests = 0, alerts = 0, upgrades = 0;
  bool storageService = false;
  std::string plan = "Free";
};

class QuotaStateTest : public ::testing::Test {
 protected:
  // Only the directories are made. A test starts without a cache or details file, which is itself
  // one of the cases checked.
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("users/ann"));
    std::filesystem::create_directories(dir_.file("ldb"));
  }
  void writeCache(const platform::PlistDict& root) {
    ASSERT_TRUE(platform::PropertyList::writeFile(paths_.quotaCache, root, 0600));
  }
  // Writes the mark without which a redraw shows "Recalculating Quota..." in place of figures.
  void listingDone() {
    ASSERT_TRUE(platform::PropertyList::writeFile(
        paths_.ldbDetails, platform::PlistDict{{"Is listing done for recalculate", true}}, 0600));
  }
  // Takes the used value first, while Figures takes the total first, so the two are swapped here.
  static std::string label(double usedMB, double totalMB) { return QuotaState::usedLabel({totalMB, usedMB}); }

  testsupport::TempDir dir_;
  QuotaState::Paths paths_{dir_.file("users/ann/quota.plist"), dir_.file("ldb/details.plist")};
  std::shared_ptr<ScriptedQuotaHost> host_ = std::make_shared<ScriptedQuotaHost>();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::vector<std::string> traces_;
  std::shared_ptr<velmor::RecordDatabaseRequests> requests_ = std::make_shared<velmor::RecordDatabaseRequests>(
      dir_.file("requests.plist"), [] { return std::string("ann"); }, [] { return std::vector<std::string>{}; },
      [this](const std::string& line) { traces_.push_back(line); });
  // Declared last because it is built from the paths, host, requests and clock above, and so it is
  // also destroyed before them.
  QuotaState state_{paths_, host_, requests_, clock_};
};

TEST_F(QuotaStateTest, TheCacheReadsNumbersOrScrambledTextsWithItsDefaults) {
  // No file at all reads as 0 and 0, whereas a file without a total reads as a total of 5120, as
  // the cases below show.
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{0, 0}));
  struct Case {
    platform::PlistDict root;
    QuotaCache::Figures figures;
  };
  // In order: a missing total takes the default, a negative used value becomes 0, scrambled and
  // plain texts are both read as numbers, and an empty dictionary gives the defaults.
  const std::vector<Case> cases = {
      {{{"USEDQUOTASIZE", 12.5}}, {5120, 12.5}},
      {{{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", -4.0}}, {100, 0}},
      {{{"TOTALQUOTASIZE", velmor::encryptedString("2048.000000")}, {"USEDQUOTASIZE", std::string("7")}}, {2048, 7}},
      {{}, {5120, 0}},
  };
  for (const Case& c : cases) {
    writeCache(c.root);
    EXPECT_EQ(state_.getQuotaDetails(), c.figures);
  }
  // A total of 0 or less never overwrites good figures: nothing is sent.
  state_.updateQuotaDetails({0, 3});
  EXPECT_TRUE(host_->stored.empty());
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{5120, 0}));
  // The cache is root's: the figures go to the daemon, in the cache's precision, and stand for the cache
  // until it holds them.
  state_.updateQuotaDetails({5120, 6000.0000004});
  EXPECT_EQ(host_->stored, (std::vector<QuotaCache::Figures>{{5120, 6000}}));
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{5120, 6000}));
  state_.updateQuotaDetailsForRsync({8000, 1});
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{8000, 6000}));  // the cached used value stays
  // Once the daemon's cache holds them, the cache is read again, with what the daemon adds later.
  writeCache({{"TOTALQUOTASIZE", QuotaCache::scrambled(8000)}, {"USEDQUOTASIZE", QuotaCache::scrambled(6000)}});
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{8000, 6000}));
  // The used value of 6100 could not be seen if the figures sent earlier still stood in for the
  // file.
  writeCache({{"TOTALQUOTASIZE", QuotaCache::scrambled(8000)}, {"USEDQUOTASIZE", QuotaCache::scrambled(6100)}});
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{8000, 6100}));
}

// The total is checked before dividing, so 0 or less gives 0 percent. 6000 of 5120 is about 117
// percent and is held at 100, while 1 of 5120 is about 0.02 percent and still shows as 1, so that
// slight use does not look like none.
TEST_F(QuotaStateTest, BarPercentagesAreBoundedAndZeroWithoutATotal) {
  const std::vector<std::tuple<double, double, int>> cases = {
      {6000, 5120, 100}, {2560, 5120, 50}, {1, 5120, 1}, {0, 5120, 0}, {5, 0, 0}, {5, -1, 0}};
  for (const auto& [used, total, percent] : cases) EXPECT_EQ(QuotaState::barPercentage(used, total), percent);
}

// The reply gives the total and then the used value in kilobytes, and spaces and the line end are
// tolerated. "10485760 : 5242880" becomes 10240 and 5120 MB, or 50 percent, and a good reply also
// ends the job that recalculateQuota began.
TEST_F(QuotaStateTest, TheRsyncReplyIsTwoNumbersInKilobytesOrNothingNew) {
  state_.recalculateQuota();
  EXPECT_TRUE(state_.isJobInProgress());
  state_.rsyncQuotaReply("10485760 : 5242880\n");
  EXPECT_FALSE(state_.isJobInProgress());
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{10240, 5120}));
  EXPECT_EQ(host_->percents, std::vector<int>{50});
  EXPECT_EQ(host_->labels.back(), label(5120, 10240));
  EXPECT_EQ(host_->spinner, false);

  host_->percents.clear();
  // Three numbers do not make a valid reply, so nothing is drawn.
  state_.rsyncQuotaReply("1:2:3");
  EXPECT_TRUE(host_->percents.empty());
  // A total of 0 is drawn as 0 percent but does not replace the cached figures, which are still
  // 10240 and 5120 at the end.
  state_.rsyncQuotaReply("0:5");
  EXPECT_EQ(host_->percents, std::vector<int>{0});
  // Set again so that the false checked below must come from this reply.
  host_->spinner = true;
  state_.rsyncQuotaReply("");
  EXPECT_EQ(host_->spinner, false);
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{10240, 5120}));
}

// A used value of 0 makes an older account start a recalculation, while a storage service account
// is simply drawn at 0 percent. The recalculation also queues the user for the record database.
TEST_F(QuotaStateTest, LoadingRecalculatesAnEmptyOlderAccountAndRedrawsOthersOutsideJobs) {
  writeCache({{"TOTALQUOTASIZE", 5120.0}, {"USEDQUOTASIZE", 0.0}});
  host_->storageService = true;
  listingDone();
  state_.loadQuotaDetails();
  EXPECT_EQ(host_->requests, 0);
  EXPECT_EQ(host_->percents, std::vector<int>{0});
  EXPECT_EQ(host_->ldbDownloading, false);

  host_->storageService = false;
  // The queue starts out empty, so the "ann" found in it afterwards was put there by this load.
  platform::PropertyList::writeFile(dir_.file("requests.plist"), platform::PlistDict{}, 0660);
  state_.loadQuotaDetails();
  EXPECT_EQ(host_->requests, 1);
  EXPECT_EQ(velmor::RecordDatabaseQueue::usersOf(*platform::PropertyList::readDictionary(dir_.file("requests.plist"))),
            std::vector<std::string>{"ann"});

  // During a job the periodic redraw changes nothing.
  host_->percents.clear();
  // The job started by the load above is still running, so these figures, which would give 50
  // percent, are not drawn.
  state_.updateQuotaOfRsyncAcc(QuotaCache::Figures{100, 50});
  EXPECT_TRUE(host_->percents.empty());
  // With the job over, the removed details file is what stops the figures: the label says that a
  // recalculation is under way and no percentage is sent.
  state_.setBackupOrDeleteInProgress(false);
  ::unlink(paths_.ldbDetails.c_str());
  state_.updateQuotaOfRsyncAcc(QuotaCache::Figures{100, 50});
  EXPECT_TRUE(host_->percents.empty());
  EXPECT_EQ(host_->labels.back(), "Recalculating Quota...");
  EXPECT_EQ(host_->ldbDownloading, true);
  // The details file is the daemon's: without it nothing is set.
  state_.setLDBDetail(true, "Is listing done for recalculate");
  EXPECT_FALSE(testsupport::TempDir::exists(paths_.ldbDetails));
}

// A failure stops the spinner but, unlike a good reply, leaves the job flag set while the retry is
// pending. The second request must not go out one second before kRetryAfter has passed.
TEST_F(QuotaStateTest, AFailedRequestIsRetriedAfterAnHourAndKeepsTheJobFlag) {
  testsupport::MainQueuePump pump;
  state_.recalculateQuota();
  state_.rsyncQuotaFailed();
  EXPECT_TRUE(state_.isJobInProgress());
  EXPECT_EQ(host_->spinner, false);
  clock_->advance(QuotaState::kRetryAfter - std::chrono::seconds(1));
  EXPECT_EQ(host_->requests, 1);
  clock_->advance(std::chrono::seconds(1));
  // The retry is awaited by running the main queue, as advancing the clock alone need not have
  // carried it out yet.
  ASSERT_TRUE(pump.runUntil([&] { return host_->requests == 2; }));
}

// The plans without a warning do not use up the single one allowed, since the Free plan still gets
// its alert after them. Setting the flag to true again permits one more.
TEST_F(QuotaStateTest, TheWarningComesOnceAndNeverForPaidOrPersonalPlans) {
  for (const std::string plan : {"PAID", "Business", "Personal"}) {
    host_->plan = plan;
    state_.displayQuotaExceedMessage();
  }
  EXPECT_EQ(host_->alerts, 0);
  host_->plan = "Free";
  state_.displayQuotaExceedMessage();
  state_.displayQuotaExceedMessage();
  EXPECT_EQ(host_->alerts, 1);
  EXPECT_EQ(host_->upgrades, 1);
  state_.setshouldDisplayQuotaMessageOnce(true);
  state_.displayQuotaExceedMessage();
  EXPECT_EQ(host_->alerts, 2);
}

// Only a reply starting with "SUCCESS:" opens a page, and its line end, "\n" or "\r\n", is not
// part of the token. The token is encoded because a bare & would end the parameter and a bare #
// would cut off the rest as a fragment. Storage service accounts go to the web server, others to
// the web service host.
TEST_F(QuotaStateTest, TheUpgradePageOpensOverHttpsOnAServiceHostWithTheTokenEncoded) {
  host_->storageService = true;
  state_.upgradeTokenReply("SUCCESS:t&k#n=1+2\n");
  state_.upgradeTokenReply("FAILURE:tok\n");
  state_.upgradeTokenReply("tok");
  host_->storageService = false;
  state_.upgradeTokenReply("SUCCESS:abc\r\n");
  EXPECT_EQ(host_->opened, (std::vector<std::string>{
                               "https://app1.webhost.example/rurodirize/desktop/Auto?token=t%26k%23n%3D1%2B2",
                               "https://account.service.example/ridodura/desktop/Auto?token=abc"}));
  // Gives no address for a host that isServiceHost does not accept.
  EXPECT_FALSE(state_.upgradeAddress("evil.example", "/x", "t"));
}

// The listing mark and a cache with 250 of 1000 MB must be in place first, or a tick would have no
// 25 percent to draw. A job covers the second interval, and two drawings are expected once the
// third has passed.
TEST_F(QuotaStateTest, TheRedrawTimerDrawsEveryThirtySecondsOutsideJobsUntilStopped) {
  testsupport::MainQueuePump pump;
  listingDone();
  writeCache({{"TOTALQUOTASIZE", platform::PlistValue(1000.0)}, {"USEDQUOTASIZE", platform::PlistValue(250.0)}});
  state_.startRedrawTimer();
  clock_->advance(QuotaState::kRedrawInterval);
  ASSERT_TRUE(pump.runUntil([&] { return host_->percents.size() == 1; }));
  EXPECT_EQ(host_->percents.back(), 25);
  state_.setBackupOrDeleteInProgress(true);
  clock_->advance(QuotaState::kRedrawInterval);
  state_.setBackupOrDeleteInProgress(false);
  clock_->advance(QuotaState::kRedrawInterval);
  ASSERT_TRUE(pump.runUntil([&] { return host_->percents.size() == 2; }));
  state_.stopRedrawTimer();
  // Stopping leaves nothing scheduled on the clock, so no later tick can reach the state.
  EXPECT_EQ(clock_->pendingCount(), 0u);
}

// The record database reports bytes, and 2048 * 1048576 is stored as 2048 MB. Only the used value
// is replaced; the total comes from the cache, giving 2048 of 4096 MB or 50 percent.
TEST_F(QuotaStateTest, ABackupsRecordDatabaseSizeBecomesTheCachedUsedValue) {
  host_->ldbBytes = 2048.0 * 1048576;
  state_.updateQuotaAfterBackupUsingLDB();
  // There is no cache file yet, so the total reads as 0 and the size that was found is not kept.
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{0, 0}));
  // The subaccount path in the details file is handed to the host, so the size is asked for that
  // path instead of with no subaccount.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      paths_.ldbDetails, platform::PlistDict{{"Is listing done for recalculate", true}, {"Subaccount Path", "/sub"}},
      0600));
  writeCache({{"TOTALQUOTASIZE", platform::PlistValue(4096.0)}});
  state_.updateQuotaAfterBackupUsingLDB();
  EXPECT_EQ(state_.getQuotaDetails(), (QuotaCache::Figures{4096, 2048}));
  EXPECT_EQ(host_->subaccounts, (std::vector<std::string>{"-", "/sub"}));
  EXPECT_EQ(host_->percents.back(), 50);
}

// Storage service figures are turned back from megabytes into byte counts in text, the form in
// which the utility answers, so 2 MB is passed on as 2097152. A total of 0 is not passed on at
// all. Other accounts are drawn directly through the percentage and label.
TEST_F(QuotaStateTest, FiguresGoToTheQuotaAreaAsTheUtilitysAnswerForStorageAccounts) {
  host_->storageService = true;
  state_.updateQuotaUIWithInfo(QuotaCache::Figures{0, 10});
  EXPECT_TRUE(host_->utilityFigures.empty());
  state_.updateQuotaUIWithInfo(QuotaCache::Figures{2, 1});
  ASSERT_EQ(host_->utilityFigures.size(), 1u);
  // Compared as numbers, so the test does not depend on how many decimals the text has.
  EXPECT_DOUBLE_EQ(std::stod(host_->utilityFigures[0].first), 2 * 1048576.0);
  EXPECT_DOUBLE_EQ(std::stod(host_->utilityFigures[0].second), 1048576.0);
  host_->storageService = false;
  state_.updateQuotaUIWithInfo(QuotaCache::Figures{4, 1});
  EXPECT_EQ(host_->percents.back(), 25);
  EXPECT_EQ(host_->labels.back(), label(1, 4));
}

}  // namespace
