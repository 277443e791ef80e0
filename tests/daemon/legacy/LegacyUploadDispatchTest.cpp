#include "daemon/legacy/LegacyUploadDispatch.h"

#include <gtest/gtest.h>

#include "tests/common/db/FileDatabaseFixture.h"

namespace velmor::daemon {
namespace upload_dispatch_test {

using testsupport::TempDir;

// A real file database of a dedup account; the enumeration's state and the waits are scripted.
class UploadDispatchTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    makeRebuilt(2);
    LegacyUploadLists::Hooks h;
    h.listPath = [this](std::uint64_t n) { return dir_.file("list_" + std::to_string(n) + ".txt"); };
    lists_ = std::make_unique<LegacyUploadLists>(LegacyUploadLists::kUserTypeDedup, h);
  }
  LegacyUploadDispatch::Hooks hooks() {
    LegacyUploadDispatch::Hooks h;
    h.wait = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
    h.cleanUpSection = [this] { ++cleanUps_; };
    h.sizeCalculated = [this](std::uint64_t files, std::uint64_t) { totalsSent_.push_back(files); };
    return h;
  }
  std::size_t linesOf(int n) const {
    const std::string path = dir_.file("list_" + std::to_string(n) + ".txt");
    if (!TempDir::exists(path)) return 0;
    const std::string text = TempDir::read(path);
    return text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  }
  void addConsidered(int count, int backupStatus = 1) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
      Row row{"/set/f" + std::to_string(i), "h" + std::to_string(i)};
      row.backupStatus = backupStatus;
      row.considered = 1;
      rows.push_back(row);
    }
    addFiles(rows);
  }

  std::unique_ptr<LegacyUploadLists> lists_;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<std::uint64_t> totalsSent_;
  int cleanUps_ = 0;
};

TEST_F(UploadDispatchTest, ASetWhoseFilesAreAllBackedUpEndsAtOnce) {
  addConsidered(3, 0);
  int uploads = 0;
  auto h = hooks();
  h.checksumUpload = [&] {
    ++uploads;
    return LegacyChecksumUpload::Outcome{};
  };
  LegacyUploadDispatch dispatch(*controller_, kProfile, "Online", LegacyUploadLists::kUserTypeDedup, *lists_, h);
  dispatch.processChecksumData();
  EXPECT_EQ(cleanUps_, 1);
  EXPECT_TRUE(dispatch.totals().allBackedUp);
  EXPECT_EQ(dispatch.totals().pages, 0);
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(linesOf(0), 0u);
}

TEST_F(UploadDispatchTest, AFailedIndexCheckEndsTheDispatchWithNothingElse) {
  addConsidered(3);
  auto h = hooks();
  h.indexCheck = [] { return false; };
  LegacyUploadDispatch dispatch(*controller_, kProfile, "Online", LegacyUploadLists::kUserTypeDedup, *lists_, h);
  dispatch.processChecksumData();
  EXPECT_EQ(cleanUps_, 0);
  EXPECT_EQ(linesOf(0), 0u);
}

TEST_F(UploadDispatchTest, TwoPagesOfFourThousandGoOutAsTwoThousandThenSixThousand) {
  addConsidered(8000);
  LegacyUploadDispatch* self = nullptr;
  auto h = hooks();
  // The enumeration ends once the second page has been read.
  h.enumerationRunning = [&] { return self->totals().pages < 2; };
  LegacyUploadDispatch dispatch(*controller_, kProfile, "Online", LegacyUploadLists::kUserTypeDedup, *lists_, h);
  self = &dispatch;
  dispatch.fetchRecordsFromDBAndUploadForNonDedupUser();
  EXPECT_EQ(dispatch.totals().pages, 2);
  EXPECT_EQ(linesOf(0) + linesOf(1), 2000u);
  EXPECT_EQ(linesOf(2) + linesOf(3), 6000u);
  EXPECT_EQ(linesOf(4), 0u);
  EXPECT_EQ(totalsSent_, std::vector<std::uint64_t>{8000}) << "the totals are asked once";
  EXPECT_EQ(cleanUps_, 0) << "files were queued: the engines end the run";
  // The file database keeps every row.
  const auto all = controller_->counts().getFileCountAndFileSizeForProfile(kProfile, "Online");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->fileCount, 8000);
  // Two page waits, and one after each empty page.
  EXPECT_EQ(std::count(waits_.begin(), waits_.end(), std::chrono::milliseconds(2000)), 2);
}

TEST_F(UploadDispatchTest, TheAccountTypeChoosesThePath) {
  addConsidered(2);
  struct Case {
    int type;
    int checksumUploads;
    std::size_t listed;
  };
  // The checksum path resets the considered marks: it comes last.
  for (const Case c : {Case{LegacyUploadLists::kUserTypeDedup, 0, 2}, Case{LegacyUploadLists::kUserTypeStorage, 0, 0},
                       Case{LegacyUploadLists::kUserTypeDedupChecksum, 1, 0}}) {
    SCOPED_TRACE(c.type);
    int uploads = 0;
    auto h = hooks();
    h.checksumUpload = [&] {
      ++uploads;
      return LegacyChecksumUpload::Outcome{};
    };
    LegacyUploadLists lists(c.type, {.listPath = [this, c](std::uint64_t n) {
                                       return dir_.file("t" + std::to_string(c.type) + "_" + std::to_string(n));
                                     }});
    LegacyUploadDispatch dispatch(*controller_, kProfile, "Online", c.type, lists, h);
    dispatch.processChecksumData();
    EXPECT_EQ(uploads, c.checksumUploads);
    EXPECT_EQ(lists.counters().listed, c.listed);
  }
}

}  // namespace upload_dispatch_test
}  // namespace velmor::daemon

namespace velmor::daemon {
namespace upload_dispatch_test {

TEST_F(UploadDispatchTest, TheMetadataLoopCountsAPageWhileTheWalkRunsAndListsWhatTheServerLacks) {
  addConsidered(3);
  struct Case {
    const char* what;
    bool serverHolds;
    std::uint64_t listed;
    int cleanUps;
  };
  for (const Case c : {Case{"the server lacks them", false, 3, 0}, Case{"the server holds them", true, 0, 1}}) {
    SCOPED_TRACE(c.what);
    cleanUps_ = 0;
    LegacyUploadLists lists(LegacyUploadLists::kUserTypeDedup,
                            {.listPath = [this, c](std::uint64_t n) {
                              return dir_.file(std::string(c.serverHolds ? "held_" : "lacks_") + std::to_string(n));
                            }});
    // The walk still runs at the page and at the first empty page after it.
    int asked = 0;
    auto h = hooks();
    h.enumerationRunning = [&] { return ++asked <= 2; };
    h.metadataCheck = [&](const std::vector<velmor::ChecksumFileRecord>& page) {
      LegacySyncChecks::Result result;
      result.ran = true;
      (c.serverHolds ? result.answer.held : result.answer.toUpload) = page;
      return result;
    };
    LegacyUploadDispatch dispatch(*controller_, kProfile, "Online", LegacyUploadLists::kUserTypeDedup, lists, h);
    dispatch.fetchRecordsFromDBAndUpload();
    EXPECT_EQ(dispatch.totals().totalFiles, 3u);
    EXPECT_EQ(lists.counters().listed - lists.counters().inSync, c.listed);
    EXPECT_EQ(cleanUps_, c.cleanUps);
  }
  // An empty page while the walk runs is a pause, not a spin.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
}

TEST_F(UploadDispatchTest, AProductionRunOverAnEmptySetEndsAndKeepsTheDatabase) {
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i) rows.push_back({"/out/f" + std::to_string(i), "", 1, 1});
  addFiles(rows);
  int walks = 0;
  auto h = hooks();
  h.restartEnumeration = [&] { ++walks; };
  LegacyUploadDispatch dispatch(*controller_, kProfile, "Online", LegacyUploadLists::kUserTypeStorage, *lists_, h);
  dispatch.fetchRecordsFromDBAndUploadForProductionUser();
  EXPECT_EQ(walks, 1);
  EXPECT_EQ(cleanUps_, 1);
  EXPECT_EQ(linesOf(0), 0u);
  drainWriteQueue();
  EXPECT_EQ(number(controller_->store().dbPath(), "SELECT COUNT(*) FROM dkfile"), 3) << "the rows are kept";
}

}  // namespace upload_dispatch_test
}  // namespace velmor::daemon
