#include "daemon/legacy/LegacyUploadLists.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace upload_lists_test {

using Record = LegacyUploadLists::Record;
using testsupport::TempDir;

Record record(const std::string& path, const std::string& checksum = "c0ffee", std::optional<int> status = 1,
              std::int64_t size = 42) {
  Record r;
  r.filePath = path;
  r.checksumValue = checksum;
  r.fileLmd = "01-02-2024 03:04:05";
  r.fileSize = size;
  r.fileSeekId = "fs";
  r.folderSeekId = "ds";
  r.fullPathSeekId = "ps";
  r.backupStatus = status;
  return r;
}

class UploadListsTest : public ::testing::Test {
 protected:
  LegacyUploadLists::Hooks hooks() {
    LegacyUploadLists::Hooks h;
    h.listPath = [this](std::uint64_t n) { return dir_.file("list_" + std::to_string(n) + ".txt"); };
    h.fireEngine = [this](int engine, const std::string& path) { fired_.push_back(std::to_string(engine) + " " + path); };
    h.synced = [this](const Record& r) { synced_.push_back(r.filePath); };
    h.warn = [this](std::string_view line) { warnings_.emplace_back(line); };
    return h;
  }
  std::string list(int n) const { return TempDir::read(dir_.file("list_" + std::to_string(n) + ".txt")); }
  bool listExists(int n) const { return std::filesystem::exists(dir_.file("list_" + std::to_string(n) + ".txt")); }

  TempDir dir_;
  std::vector<std::string> fired_;
  std::vector<std::string> synced_;
  std::vector<std::string> warnings_;
};

TEST_F(UploadListsTest, QueuedRecordsAlternateBetweenTheEnginesAndEachEngineStartsOnce) {
  LegacyUploadLists lists(LegacyUploadLists::kUserTypeStorage, hooks());
  lists.writeBackupsetToOperationsFileForUpload({record("/a"), record("/b"), record("/c")});
  EXPECT_EQ(list(0), "/a\n/c");
  EXPECT_EQ(list(1), "/b");
  EXPECT_EQ(fired_, (std::vector<std::string>{"1 " + dir_.file("list_0.txt"), "2 " + dir_.file("list_1.txt")}));

  lists.writeBackupsetToOperationsFileForUpload({record("/d"), record("/e")});
  EXPECT_EQ(list(2), "/d");
  EXPECT_EQ(list(3), "/e");
  EXPECT_EQ(fired_.size(), 2u) << "later lists are for the engines' continuation";
  EXPECT_EQ(lists.counters().listed, 5u);
  EXPECT_EQ(lists.counters().nextList, 4u);
}

TEST_F(UploadListsTest, ADedupRecordAlreadyBackedUpCountsInSyncWithoutAList) {
  LegacyUploadLists lists(LegacyUploadLists::kUserTypeDedup, hooks());
  lists.writeBackupsetToOperationsFileForUpload({record("/a", "x", 0, 10), record("/b", "y", 0, 5)});
  EXPECT_FALSE(listExists(0));
  EXPECT_TRUE(fired_.empty());
  EXPECT_EQ(synced_, (std::vector<std::string>{"/a", "/b"}));
  const auto counters = lists.counters();
  EXPECT_EQ(counters.inSync, 2u);
  EXPECT_EQ(counters.syncedBytes, 15u);
  EXPECT_TRUE(counters.nothingQueued);
}

TEST_F(UploadListsTest, TheLineOfAListByAccountTypeAndChecksum) {
  struct Case {
    const char* what;
    int type;
    Record r;
    bool recordLine;
  };
  const Case cases[] = {
      {"storage account", LegacyUploadLists::kUserTypeStorage, record("/s"), false},
      {"dedup without checksum", LegacyUploadLists::kUserTypeDedup, record("/n", ""), false},
      {"dedup without a status", LegacyUploadLists::kUserTypeDedup, record("/u", "abc", std::nullopt), true},
      {"checksum account", LegacyUploadLists::kUserTypeDedupChecksum, record("/k:name", "abc"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = LegacyUploadLists::listLine(c.r, c.type);
    if (!c.recordLine) {
      EXPECT_EQ(line, c.r.filePath);
      continue;
    }
    // The fixed fields after the path let the utility split from the right, whatever the name holds.
    EXPECT_EQ(line.rfind(c.r.filePath + ":" + c.r.checksumValue + "$", 0), 0u) << line;
    const std::string tail = "$00000000000000000042$fs$ds$ps";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    EXPECT_EQ(line.size(), c.r.filePath.size() + 1 + c.r.checksumValue.size() + 1 + 20 + tail.size());
  }
}

TEST_F(UploadListsTest, ANameWithALineBreakIsReportedAndNeverListed) {
  LegacyUploadLists lists(LegacyUploadLists::kUserTypeDedup, hooks());
  lists.writeBackupsetToOperationsFileForUpload({record("/bad\nname"), record("/ok"), record("/bad\rname")});
  EXPECT_EQ(list(0).find("bad"), std::string::npos);
  EXPECT_EQ(list(0).rfind("/ok:", 0), 0u);
  EXPECT_FALSE(listExists(1));
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_NE(warnings_[0].find("/bad\\nname"), std::string::npos) << warnings_[0];
  EXPECT_EQ(lists.counters().skipped, 2u);
  EXPECT_EQ(lists.counters().listed, 1u);
}

TEST_F(UploadListsTest, ACancelledRunWritesNothing) {
  auto h = hooks();
  h.cancelled = [] { return true; };
  LegacyUploadLists lists(LegacyUploadLists::kUserTypeDedup, h);
  lists.writeBackupsetToOperationsFileForUpload({record("/a"), record("/b")});
  EXPECT_FALSE(listExists(0));
  EXPECT_TRUE(fired_.empty());
  EXPECT_EQ(lists.counters().listed, 0u);
}

TEST_F(UploadListsTest, ADedupListHoldsEachRecordLineByteForByte) {
  DKUtility::setFormatTimeZone(std::string("UTC"));
  Record odd = record("/d/x y", "ff", 1, -7);
  odd.fileLmd = "not a date";
  odd.fileSeekId = "";
  const Record big = record("/d/big", "ee", 1, 9223372036854775807);
  LegacyUploadLists lists(LegacyUploadLists::kUserTypeDedup, hooks());
  lists.writeBackupsetToOperationsFileForUpload({record("/d/a:b$c.txt", "0123456789abcdef"), odd, big});
  // Numbers are padded in front to 20 characters, the sign included; lines are joined by one line feed.
  EXPECT_EQ(list(0),
            "/d/a:b$c.txt:0123456789abcdef$00000000001704164645$00000000000000000042$fs$ds$ps\n"
            "/d/big:ee$00000000001704164645$09223372036854775807$fs$ds$ps");
  EXPECT_EQ(list(1), "/d/x y:ff$00000000000000000000$000000000000000000-7$$ds$ps");
  EXPECT_EQ(lists.counters().listed, 3u);
  EXPECT_EQ(lists.counters().queuedBytes, 42u + 9223372036854775807u);
  DKUtility::setFormatTimeZone(std::nullopt);
}

TEST_F(UploadListsTest, ACancelMidwayKeepsTheRecordsLookedAtCountedAndWritesNoList) {
  auto h = hooks();
  int asked = 0;
  h.cancelled = [&] { return ++asked > 1; };
  LegacyUploadLists lists(LegacyUploadLists::kUserTypeDedup, h);
  lists.writeBackupsetToOperationsFileForUpload({record("/a", "x", 1, 10), record("/b"), record("/c")});
  EXPECT_FALSE(listExists(0));
  EXPECT_EQ(lists.counters().listed, 1u);
  EXPECT_EQ(lists.counters().queuedBytes, 10u);
  EXPECT_FALSE(lists.counters().nothingQueued);
}

TEST(UploadListsProgress, PercentagesCumulativeSizesAndRemainingFiles) {
  struct Case {
    const char* what;
    std::uint64_t transferred, total;
    std::int64_t completed, totalFiles, listed;
    bool local;
    std::string percentage, cumulative, remaining;
    bool speedText;
  };
  const Case cases[] = {
      {"a total of 0", 0, 0, 0, 0, 0, false, "0", "0", "0", false},
      {"half way", 50, 100, 1, 4, 2, false, "50", "50", "3", true},
      {"more than the total", 150, 100, 2, 2, 2, false, "100", "100", "0", true},
      {"the listed count when the total count is smaller", 10, 100, 1, 2, 5, false, "10", "10", "4", true},
      {"a negative count online is sent as 0", 10, 100, 5, 3, 3, false, "10", "10", "0", true},
      {"a local backup keeps it", 10, 100, 5, 3, 3, true, "10", "10", "-2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LegacyUploadLists::ProgressFacts f;
    f.path = "/p";
    f.size = 7;
    f.transferMode = "[Sync File]";
    f.transferred = c.transferred;
    f.total = c.total;
    f.completedFiles = c.completed;
    f.totalFiles = c.totalFiles;
    f.listedFiles = c.listed;
    f.localBackup = c.local;
    const auto data = LegacyUploadLists::synchedFileProgress(f);
    EXPECT_EQ(data["percentage"], c.percentage);
    EXPECT_EQ(data["RemotePercentage"], c.percentage);
    EXPECT_EQ(data["RemoteCumulativeSize"], c.cumulative);
    EXPECT_EQ(data["dedupRemainingFiles"], c.remaining);
    EXPECT_EQ(data.contains("transferSpeed"), c.speedText);
    EXPECT_FALSE(data.contains("RemoteTransferSpeed")) << "nothing was transferred: no rate is made up";
    EXPECT_EQ(data["tansferMode"], "[Sync File]");
  }
}

}  // namespace upload_lists_test
}  // namespace velmor::daemon
