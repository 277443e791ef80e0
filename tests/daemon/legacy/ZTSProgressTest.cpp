// The older storage-service run's progress from its engines' output lines: the shown percentage, times as
// clock texts, finished files counted once in 64-bit totals, every third unfinished line reported, the rate
// kept as printed, nothing sent while paused, and short lines passed over; a local backup's finished files
// say where the drive keeps them.
#include <gtest/gtest.h>

#include "daemon/legacy/ZTSProgress.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"

namespace velmor::daemon::legacytest {
namespace {

// Feeds made-up engine output lines to an operation manager and checks what it counts and what it
// reports. One helper writes a single item line, tests join such lines into a text, and the
// fixture hands the text to the manager on its queue as output of engine 1 or 2. Results are read
// from the manager's counters or from a recording controller, which is put in place before the
// manager is made. Lines are padded to 80 characters before their closing mark, so they are not
// taken for short ones.
std::string line(const std::string& name, std::uint64_t size, int percent, const std::string& type = "FULL") {
  std::string text = "<item offset=\"0\" size=\"" + std::to_string(size) + "\" tottrf_sz=\"" + std::to_string(size) +
                     "\" tot_sz=\"0\" cum_size=\"0\" per=\"" + std::to_string(percent) +
                     "\" rate_trf=\"0.00kB/s\" remain_time=\"0\" trf_type=\"" + type + "\" fname=\"" + name + "\"";
  while (text.size() < 80) text += ' ';
  return text + " />\n";
}

TEST(ZTSProgressFiguresTest, PercentageAndClockTexts) {
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, int>> cases = {
      {996, 1000, 99}, {999, 1000, 99}, {1000, 1000, 100}, {2000, 1000, 100}, {5, 0, 0}, {0, 1000, 0}, {500, 1000, 50}};
  // The percentage is cut, not rounded: 996 of 1000 is 99.6 and shows 99, so 100 appears only when
  // everything is done. More done than the total stays at 100, and a total of 0 gives 0 instead of
  // a division by zero.
  for (const auto& [done, total, shown] : cases)
    EXPECT_EQ(ZTSProgress::percentageOf(done, total), shown) << done << "/" << total;
  EXPECT_EQ(ZTSProgress::clockText(5), "00:00:05");
  EXPECT_EQ(ZTSProgress::clockText(3725), "01:02:05");
  EXPECT_EQ(ZTSProgress::clockText(-3), "00:00:00");
}

class ZTSProgressTest : public ZTSEngineTestFixture {
 protected:
  void feed(ZTSOperationManager& manager, const std::string& text, int engine = 1) {
    // sync returns after the update has run on the queue, so the checks that follow read finished
    // counts.
    queue_->sync([&] { manager.updateProgress(text, manager.engine(engine)); });
  }
};

TEST_F(ZTSProgressTest, FinishedFilesAreCountedOnceInWholeBytes) {
  auto manager = makeManager();
  std::string text;
  // The sum, 5,033,165,100 bytes, is more than 32 bits can count, and 16,777,217 is the first
  // whole number a 32-bit float cannot hold, so either type in the sum would give another result.
  for (int i = 0; i < 300; ++i) text += line("docs/f" + std::to_string(i), 16'777'217, 100);
  feed(*manager, text, 1);
  // The same files again from the other engine (a retry) count nothing more.
  feed(*manager, text, 2);
  EXPECT_EQ(manager->mTotalBackedupSize(), 300ULL * 16'777'217ULL);
  EXPECT_EQ(manager->mSuccessCount(), 300);
  feed(*manager, line("docs/same", 10, 100, "FILE IN SYNC") + line("docs/same", 10, 100, "FILE IN SYNC"));
  EXPECT_EQ(manager->mFileInSyncCount(), 1);
  EXPECT_EQ(manager->mTotalSyncSize(), 10u);
}

TEST_F(ZTSProgressTest, ThinningRateTextPauseAndShortLines) {
  auto recording = std::make_shared<RecordingDataController>();
  controller_ = recording;
  auto manager = makeManager();
  std::string unfinished;
  // The percentages run from 0 to 60 in tens; the three reported are 0, 30 and 60.
  for (int i = 0; i < 7; ++i) unfinished += line("docs/big", 1000, 10 * i);
  feed(*manager, unfinished);
  ASSERT_EQ(recording->records.size(), 3u) << "the first, fourth and seventh of a run of unfinished lines";
  EXPECT_EQ(recording->records[0]["filename"], "/docs/big") << "online backups show the path from the root";
  EXPECT_EQ(recording->records[0]["speed"], "0.00kB/s");
  EXPECT_EQ(recording->records[0]["VersionNumber"], "-1");

  // A finished line is reported wherever it falls in the count of three, and the short one adds no
  // record.
  feed(*manager, line("docs/big", 1000, 100) + "short line\n");
  ASSERT_EQ(recording->records.size(), 4u);
  EXPECT_EQ(recording->records[3]["fileTransferedStatus"], "Done");
  EXPECT_EQ(recording->records[3]["percentage"], "0") << "a total of 0 shows 0 %";

  manager->pause(true);
  feed(*manager, line("docs/paused", 20, 100));
  EXPECT_EQ(recording->records.size(), 4u);
  EXPECT_EQ(manager->mSuccessCount(), 2) << "counted while paused, only not sent";
}

// The application's panel reads the size line of every record, and a dedup account's file counts.
TEST_F(ZTSProgressTest, RecordsCarryTheSizeLineAndADedupAccountsFileCounts) {
  auto recording = std::make_shared<RecordingDataController>();
  controller_ = recording;
  for (const int type : {0, 2}) {
    recording->records.clear();
    // A new manager for each type starts its counts from nothing; the recorder is shared, so its
    // records are cleared instead.
    auto manager = makeManager();
    manager->setUserType(type);
    feed(*manager, line("docs/a", 2048, 100) + line("docs/b", 10, 100, "FILE IN SYNC"));
    ASSERT_EQ(recording->records.size(), 2u) << type;
    const auto& last = recording->records[1];
    EXPECT_NE(last.value("transferSpeed", std::string()).find(" out of "), std::string::npos) << last.dump();
    EXPECT_EQ(last.contains("dedupCompletedFiles"), type == 2) << last.dump();
    if (type != 2) continue;
    // The file in sync counts as completed along with the sent one.
    EXPECT_EQ(last["dedupCompletedFiles"], "2");
    EXPECT_EQ(last["dedupRemainingFiles"], "0") << "never below nothing";
  }
}

TEST_F(ZTSProgressTest, ALocalBackupsFinishedFilesNameTheirStoredCopy) {
  auto recording = std::make_shared<RecordingDataController>();
  controller_ = recording;
  const auto stored = [](const std::string& name, int percent, const std::string& chk) {
    std::string text = line(name, 10, percent);
    // Takes off the closing mark and the newline, four characters, so the extra attributes go
    // inside the item; the return puts them back.
    text.erase(text.size() - 4);
    text += " mpc=\"Office\" enc_name=\"f.txt\" folder_id=\"home/u\"";
    if (!chk.empty()) text += " chk=\"" + chk + "\"";
    return text + " />\n";
  };
  const struct {
    bool local;
    int percent;
    const char* chk;
    bool named;
  } rows[] = {{true, 100, "c1", true}, {true, 100, "", true}, {true, 40, "c1", false}, {false, 100, "c1", false}};
  for (const auto& row : rows) {
    recording->records.clear();
    auto manager = makeManager();
    manager->setMIsLocalBackup(row.local);
    // The 40 % line is the first unfinished one its manager sees, so it is not thinned out and
    // still gives a record.
    feed(*manager, stored("home/u/f.txt", row.percent, row.chk));
    ASSERT_EQ(recording->records.size(), 1u) << row.local << row.percent;
    const auto& record = recording->records[0];
    EXPECT_EQ(record.contains("encFilename"), row.named) << row.local << row.percent;
    if (!row.named) continue;
    EXPECT_EQ(record["encFilename"], "f.txt");
    EXPECT_EQ(record["mpcName"], "Office");
    EXPECT_EQ(record["folderID"], "home/u");
    EXPECT_EQ(record.contains("checkSum"), *row.chk != 0);
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest
