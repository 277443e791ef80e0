/*
 * Checks how the space used by an account's recorded files is worked out and stored in its quota
 * file. Each test builds a record database, a quota file or both, calls the quota code directly
 * without a controller, and compares the whole resulting dictionary. Sizes are summed in bytes and
 * stored in mebibytes as scrambled text, while reading gives plain numbers back.
 */
#include <filesystem>

#include "daemon/console/RecordDatabaseQuota.h"
#include "platform/Format.h"
#include "tests/daemon/console/RecordDatabaseFixture.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;
using velmor::daemon::RecordDatabaseQuota;

class RecordDatabaseQuotaTest : public RecordDatabaseTest {
 protected:
  std::string quotaPath() { return state("users/ann/UserDetails.plist"); }
  PlistDict quotaFile() { return platform::LockedPlist::read(quotaPath()).value_or(PlistDict{}); }
  // Builds the stored form by hand: 1.5 becomes the text "1.500000" and is then scrambled. The
  // comparison relies on equal text giving an equal scrambled value.
  static PlistValue scrambled(double value) { return velmor::encryptedString(platform::format("%lf", value)); }
};

TEST_F(RecordDatabaseQuotaTest, UsedQuotaIsTheRecordedBytesInMebibytesStoredScrambled) {
  // 1048575 + 1 bytes make 1048576, which is 1; 1572864 bytes make 1.5. The old used value, 12.5
  // or 700, plays no part in the sum. In a newly created file the total is a plain 0.0 while the
  // used value is already scrambled.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> rows;
    std::optional<PlistDict> before;
    PlistDict after;
  } cases[] = {
      {"one mebibyte, plain numbers rewritten scrambled",
       {{"\\\\Mac\\a", 1048575}, {"\\\\Mac\\b", 1}},
       PlistDict{{"TOTALQUOTASIZE", 2048.0}, {"USEDQUOTASIZE", 12.5}, {"Other", "kept"}},
       PlistDict{{"TOTALQUOTASIZE", scrambled(2048)}, {"USEDQUOTASIZE", scrambled(1)}, {"Other", "kept"}}},
      {"scrambled values read back; the old used value is replaced, not added",
       {{"\\\\Mac\\a", 1572864}},
       PlistDict{{"TOTALQUOTASIZE", scrambled(1536.5)}, {"USEDQUOTASIZE", scrambled(700)}},
       PlistDict{{"TOTALQUOTASIZE", scrambled(1536.5)}, {"USEDQUOTASIZE", scrambled(1.5)}}},
      {"a missing quota file is created", {}, std::nullopt,
       PlistDict{{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", scrambled(0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the third case would find the quota file of the second and not create one.
    fs::remove_all(state(""));
    makeRecordDatabase("ann", c.rows);
    if (c.before) writePlist(quotaPath(), *c.before);
    RecordDatabaseQuota::updateLDBforSize("ann");
    EXPECT_EQ(quotaFile(), c.after);
    // No change file waits: no merge folder is made.
    EXPECT_FALSE(fs::exists(state("users/ann/LDBTemp")));
  }
}

TEST_F(RecordDatabaseQuotaTest, WaitingChangeFilesCountButStayForTheNextUpdate) {
  makeRecordDatabase("ann", {{"\\\\Mac\\a", 1048576}});
  const std::string change = makeChangeFile("ann", {{"\\\\Mac\\b", 1048576}, {"\\\\Mac\\a", 2097152}});
  RecordDatabaseQuota::updateLDBforSize("ann");
  // The change file's size for "a" replaces the recorded one: 2 for "a" and 1 for "b" make 3.
  // Adding every row would give 4.
  EXPECT_EQ(quotaFile().at("USEDQUOTASIZE"), scrambled(3));
  EXPECT_TRUE(fs::exists(change));
  // The database still has its single row, so the waiting file was counted without being merged
  // into it.
  EXPECT_EQ(recordedPaths("ann"), std::vector<std::string>{"\\\\Mac\\a"});
  EXPECT_FALSE(fs::exists(state("users/ann/LDBTemp")));
}

TEST_F(RecordDatabaseQuotaTest, NoOrAnUnreadableRecordDatabaseKeepsTheOldValue) {
  const PlistDict before{{"TOTALQUOTASIZE", scrambled(100)}, {"USEDQUOTASIZE", scrambled(42)}};
  writePlist(quotaPath(), before);
  RecordDatabaseQuota::updateLDBforSize("ann");
  EXPECT_EQ(quotaFile(), before);
  // 2048 bytes of plain text stand where the record database belongs. The stored 42 must survive
  // this as well as the missing file, and not turn into 0.
  dir_.write("state/users/ann/LDB/ann.dk", std::string(2048, 'x'));
  RecordDatabaseQuota::updateLDBforSize("ann");
  EXPECT_EQ(quotaFile(), before);
}

TEST_F(RecordDatabaseQuotaTest, QuotaDetailsReadAsNumbersAndWriteAsTheSharedFormat) {
  EXPECT_EQ(RecordDatabaseQuota::getQuotaDetailsForUser("ann"),
            (PlistDict{{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", 0.0}}));
  writePlist(quotaPath(), {{"TOTALQUOTASIZE", scrambled(10)}, {"USEDQUOTASIZE", -3}, {"Other", 1}});
  // A negative stored value reads as 0, and keys that have nothing to do with the quota pass
  // through unchanged.
  EXPECT_EQ(RecordDatabaseQuota::getQuotaDetailsForUser("ann"),
            (PlistDict{{"TOTALQUOTASIZE", 10.0}, {"USEDQUOTASIZE", 0.0}, {"Other", 1}}));

  // Removed so that the next write has to create the file. That first write leaves the total
  // plain; the one after it finds a file and scrambles both values.
  fs::remove(quotaPath());
  RecordDatabaseQuota::updateQuotaDetails({{"TOTALQUOTASIZE", 5.0}, {"USEDQUOTASIZE", -1.0}}, "ann");
  EXPECT_EQ(quotaFile(), (PlistDict{{"TOTALQUOTASIZE", 5.0}, {"USEDQUOTASIZE", scrambled(0)}}));
  RecordDatabaseQuota::updateQuotaDetails({{"TOTALQUOTASIZE", 7.0}, {"USEDQUOTASIZE", 2.0}}, "ann");
  EXPECT_EQ(quotaFile(), (PlistDict{{"TOTALQUOTASIZE", scrambled(7)}, {"USEDQUOTASIZE", scrambled(2)}}));
}

}  // namespace
}  // namespace consoletest
