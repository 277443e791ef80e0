#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "daemon/remote/ConsoleCleanupRecords.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"
#include "tests/support/MountTableStandIn.h"

namespace velmor::daemon {
namespace cleanup_records_test {

using Json = nlohmann::json;
using platform::PlistDict;

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

class ConsoleCleanupRecordsTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ConsoleCleanupRecordsTest() {
    clock->setSystemNow(localTime(2026, 3, 10, 9, 15));
    ConsoleCleanupRecords::Hooks hooks;
    hooks.clock = clock;
    hooks.usedSpace = [](const std::string&) { return std::optional<std::uint64_t>(123456); };
    records = std::make_unique<ConsoleCleanupRecords>(*host, mutex, std::move(hooks));
  }
  std::string verifyPath() const { return home + "/.config/velmor/EnumerationVerifySelection.plist"; }
  PlistDict verifyEntry() const {
    const auto all = readPlist(verifyPath());
    const auto it = all.find("acct");
    return it != all.end() && it->second.asDict() ? *it->second.asDict() : PlistDict{};
  }
  std::string accountFile(const std::string& name) const { return support() + "/acct/" + name; }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::recursive_mutex mutex;
  std::unique_ptr<ConsoleCleanupRecords> records;
};

TEST_F(ConsoleCleanupRecordsTest, CleanupValuesApplyOnlyWhenGivenAndTheRecordReadsThemBack) {
  // No settings: zeros in the text, nothing in the dictionary form.
  EXPECT_EQ(records->updatePeriodicCleanupSettingsInPresesistance("p", "acct", true),
            "<item arch_cleanup_checked=\"0\" freq_days=\"0\" freq_percent=\"0\"/>");
  EXPECT_EQ(records->updatePeriodicCleanupSettingsInPresesistance("p", "acct", false), "{}");

  writeAppEntry(PlistDict{{"AutomaticSync", true}, {"mNumberOfDays", 7}, {"other", "x"}});
  struct Case {
    Json values;
    bool on;
    std::int64_t days, percent;
  };
  const std::vector<Case> cases = {
      {{{"freq_days", "-1"}, {"freq_percent", "30"}}, true, 7, 30},  // no switch, -1 days: both kept
      {{{"arch_cleanup_checked", "0"}}, false, 7, 30},
      {{{"arch_cleanup_checked", "  +0Yes"}, {"freq_days", 10}}, true, 10, 30},
      {{{"arch_cleanup_checked", "no"}, {"freq_percent", "-1"}}, false, 10, 30},
      {{{"arch_cleanup_checked", 1}, {"freq_days", "x"}}, true, 10, 30},
  };
  for (const auto& c : cases) {
    records->updatePeriodicCleanupDetailsInClient("p", "acct", c.values);
    const auto entry = appEntry();
    EXPECT_EQ(entry.at("AutomaticSync").boolValue(), c.on) << c.values.dump();
    EXPECT_EQ(entry.at("mNumberOfDays").intValue(), c.days) << c.values.dump();
    EXPECT_EQ(entry.at("mPercentageOfFiles").intValue(), c.percent) << c.values.dump();
    EXPECT_EQ(entry.at("other").stringValue(), "x");
  }
  EXPECT_EQ(records->updatePeriodicCleanupSettingsInPresesistance("p", "acct", true),
            "<item arch_cleanup_checked=\"1\" freq_days=\"10\" freq_percent=\"30\"/>");
  EXPECT_EQ(Json::parse(*records->updatePeriodicCleanupSettingsInPresesistance("p", "acct", false)),
            (Json{{"arch_cleanup_checked", 1}, {"freq_days", 10}, {"freq_percent", 30}}));
}

TEST_F(ConsoleCleanupRecordsTest, VerifyTextsRoundTripAndTheSameTextTheSameDayWritesNothing) {
  EXPECT_EQ(records->fetchAndCreateVerifyBackupsetSettingForProfile("p", "acct"), "02:09:15");
  struct Case {
    const char* text;
    const char* unit;
    const char* count;
    int hour, minute;
  };
  for (const Case& c : {Case{"00:06:30", "Hours", "6", 6, 30}, Case{"07:14:00", "Days", "7", 14, 0}}) {
    records->parseAndWriteVerifyBackupsetSettingWithData(c.text, "p", "acct");
    const auto entry = verifyEntry();
    EXPECT_EQ(entry.at("EnumerationFrequency").stringValue(), c.unit) << c.text;
    EXPECT_EQ(entry.at("VerifySelection").stringValue(), c.count) << c.text;
    EXPECT_EQ(entry.at("EnumerationTime").asDate()->time, localTime(2026, 3, 10, c.hour, c.minute)) << c.text;
    EXPECT_EQ(records->fetchAndCreateVerifyBackupsetSettingForProfile("p", "acct"), c.text);
  }
  const auto written = verifyEntry();
  for (const char* ignored : {"07:14", "07:14:00:00", "07:25:00", "a7:14:00"}) {
    records->parseAndWriteVerifyBackupsetSettingWithData(ignored, "p", "acct");
    EXPECT_EQ(verifyEntry(), written) << ignored;
  }
  // The same text later that day changes nothing; on the next day the time carries the new date.
  clock->setSystemNow(localTime(2026, 3, 10, 18, 0));
  records->parseAndWriteVerifyBackupsetSettingWithData("07:14:00", "p", "acct");
  EXPECT_EQ(verifyEntry(), written);
  clock->setSystemNow(localTime(2026, 3, 11, 8, 0));
  records->parseAndWriteVerifyBackupsetSettingWithData("07:14:00", "p", "acct");
  EXPECT_EQ(verifyEntry().at("EnumerationTime").asDate()->time, localTime(2026, 3, 11, 14, 0));
  EXPECT_EQ(verifyEntry().at("LastEnumeratedTime").asDate()->time, localTime(2026, 3, 11, 8, 0));
}

TEST_F(ConsoleCleanupRecordsTest, OnlineOrderPutsVolumesFirstThenFoldersThenFilesAndKeepsKnownEntries) {
  const std::string volume = tempPath("media/Backup Disk");
  const std::string folderB = tempPath("data/beta"), folderA = tempPath("data/Alpha");
  const std::string file = tempPath("data/notes.txt"), gone = tempPath("data/gone");
  for (const auto& folder : {volume, folderA, folderB}) std::filesystem::create_directories(folder);
  std::ofstream(file) << "x";
  testsupport::MountTableStandIn table(tempPath("mountinfo"),
                                       "22 1 253:1 / / rw - ext4 /dev/vda1 rw\n"
                                       "40 22 8:17 / " + tempPath("media/Backup\\040Disk") +
                                           " rw - ext4 /dev/sdb1 rw\n");
  writePlist(accountFile("DedupBackupsetSize.plist"), PlistDict{{folderA, PlistDict{{"fileSize", "9"}}}, {"/old", PlistDict{}}});
  writePlist(accountFile("BackupSetSize.plist"), PlistDict{{folderA, "4096"}, {file, "n/a"}});
  records->saveDedupBackupsetData({file, gone, folderB, volume, folderA}, "p", "acct");
  EXPECT_EQ(readPlist(accountFile("DedupBackupsetOrder.plist")),
            (PlistDict{{"0", volume}, {"1", folderA}, {"2", folderB}, {"3", gone}, {"4", file}}));
  EXPECT_EQ(readPlist(accountFile("DedupBackupsetSize.plist")),
            (PlistDict{{volume, PlistDict{{"IsFile", "0"}}},
                       {folderA, PlistDict{{"fileSize", "9"}}},
                       {folderB, PlistDict{{"IsFile", "0"}}},
                       {gone, PlistDict{}},
                       {file, PlistDict{{"IsFile", "1"}}}}));
  EXPECT_EQ(readPlist(accountFile("BackupSetSize.plist")),
            (PlistDict{{volume, "0"}, {folderA, "4096"}, {folderB, "0"}, {gone, "0"}, {file, "0"}}));

  // The local set: a mounted volume's used space, others their old size or "--".
  writePlist(accountFile("LocalBackupSetSize.plist"), PlistDict{{folderA, "2 GB"}});
  writePlist(accountFile("LocalBackupSetFolderSizes.plist"), PlistDict{{"/old", "1"}, {folderA, "2 GB"}});
  records->saveLocalBackup({volume, folderA, folderB}, "p", "acct");
  const PlistDict local{{volume, "123456"}, {folderA, "2 GB"}, {folderB, "--"}};
  EXPECT_EQ(readPlist(accountFile("LocalBackupSetSize.plist")), local);
  EXPECT_EQ(readPlist(accountFile("LocalBackupSetFolderSizes.plist")), local);
  EXPECT_EQ(testsupport::TempDir::read(support() + "/LocalBackupSetSizeFlag.txt"), "acct");
}

TEST_F(ConsoleCleanupRecordsTest, TheLocalSizeFilesAreTriedThreeTimesASecondApart) {
  struct Case {
    int failingTries;  // tries during which a folder stands where the size file goes
    int pauses;
    bool written;
  };
  for (const Case c : {Case{0, 0, true}, Case{2, 2, true}, Case{3, 2, false}}) {
    std::filesystem::remove_all(accountFile("LocalBackupSetSize.plist"));
    std::filesystem::remove_all(accountFile("LocalBackupSetFolderSizes.plist"));
    if (c.failingTries > 0) std::filesystem::create_directories(accountFile("LocalBackupSetSize.plist/blocked"));
    std::vector<std::chrono::seconds> pauses;
    ConsoleCleanupRecords::Hooks hooks;
    hooks.clock = clock;
    hooks.usedSpace = [](const std::string&) { return std::optional<std::uint64_t>(1); };
    hooks.pause = [&](std::chrono::seconds wait) {
      pauses.push_back(wait);
      if (static_cast<int>(pauses.size()) == c.failingTries) std::filesystem::remove_all(accountFile("LocalBackupSetSize.plist"));
    };
    ConsoleCleanupRecords(*host, mutex, std::move(hooks)).saveLocalBackup({home + "/gone"}, "p", "acct");
    EXPECT_EQ(static_cast<int>(pauses.size()), c.pauses) << c.failingTries;
    for (const auto wait : pauses) EXPECT_EQ(wait, std::chrono::seconds(1));
    const PlistDict expected{{home + "/gone", "--"}};
    EXPECT_EQ(readPlist(accountFile("LocalBackupSetFolderSizes.plist")), c.written ? expected : PlistDict{})
        << c.failingTries;
  }
}

}  // namespace cleanup_records_test
}  // namespace velmor::daemon
