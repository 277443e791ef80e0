#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/foundation/StringExtensions.h"
#include "daemon/engine/OperationStateFiles.h"
#include "platform/PropertyList.h"
#include "tests/daemon/engine/OperationFilesFixture.h"

namespace velmor::daemon::state_files_test {
namespace {

using platform::PlistDict;

class OperationStateFilesTest : public enginetest::OperationFilesFixture {
 protected:
  std::string accountFolder() const { return dir_.file("state/users/acct"); }
  std::string quotaPath() const { return accountFolder() + "/UserDetails.plist"; }
  PlistDict quotaFile() const {
    return platform::PropertyList::readDictionary(quotaPath()).value_or(PlistDict{{"unreadable", true}});
  }
  static std::string figure(const PlistDict& file, const char* key) {
    const auto found = file.find(key);
    return found == file.end() ? "(missing)" : decryptedString(found->second.stringValue());
  }
  static std::size_t entriesIn(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }
};

TEST_F(OperationStateFilesTest, PauseFlagIsWrittenWholeForTheApplication) {
  ASSERT_TRUE(OperationStateFiles::writePauseState("acct", true));
  const std::string pause = accountFolder() + "/pause.txt";
  EXPECT_EQ(testsupport::TempDir::read(pause), "1");
  struct stat st {};
  ASSERT_EQ(::stat(pause.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_TRUE(OperationStateFiles::writePauseState("acct", false));
  EXPECT_EQ(testsupport::TempDir::read(pause), "0");
  EXPECT_EQ(entriesIn(accountFolder()), 1u) << "no temporary file is left behind";
}

TEST_F(OperationStateFilesTest, SmallFilesAreRefusedWhereSomeoneElseCouldSwapThem) {
  // A name that leaves the account folders.
  EXPECT_FALSE(OperationStateFiles::writePauseState("../acct", true));
  EXPECT_FALSE(OperationStateFiles::updateQuotaDetails("..", 1));
  EXPECT_FALSE(testsupport::TempDir::exists(dir_.file("state/pause.txt")));

  // A link in place of the file: its target stays as it was.
  std::filesystem::create_directories(accountFolder());
  const std::string target = dir_.write("target.txt", "target");
  std::filesystem::create_symlink(target, accountFolder() + "/pause.txt");
  EXPECT_FALSE(OperationStateFiles::writePauseState("acct", true));
  EXPECT_EQ(testsupport::TempDir::read(target), "target");

  // A folder that others may write.
  ::chmod(accountFolder().c_str(), 0777);
  EXPECT_FALSE(OperationStateFiles::updateQuotaDetails("acct", 1));
  EXPECT_FALSE(testsupport::TempDir::exists(quotaPath()));
}

TEST_F(OperationStateFilesTest, QuotaAddsTheBackedUpBytesToTheUsedFigure) {
  struct Row {
    const char* name;
    std::optional<PlistDict> before;
    double bytes;
    std::string used, total;
  };
  const Row rows[] = {
      {"a used figure below zero counts as zero", PlistDict{{"USEDQUOTASIZE", -5}, {"TOTALQUOTASIZE", 2048}},
       1048576, "1.000000", "2048.000000"},
      {"scrambled texts",
       PlistDict{{"USEDQUOTASIZE", encryptedString("10.5")}, {"TOTALQUOTASIZE", encryptedString("100")}},
       524288, "11.000000", "100.000000"},
      {"a scrambled figure below zero", PlistDict{{"USEDQUOTASIZE", encryptedString("-3")}}, 2097152,
       "2.000000", "0.000000"},
      {"a text that is no number", PlistDict{{"USEDQUOTASIZE", encryptedString("lots")}}, 1048576, "1.000000",
       "0.000000"},
      {"no file", std::nullopt, 3145728, "3.000000", "0.000000"},
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(accountFolder());
    if (row.before) writePlist(quotaPath(), *row.before);
    ASSERT_TRUE(OperationStateFiles::updateQuotaDetails("acct", row.bytes)) << row.name;
    const PlistDict after = quotaFile();
    EXPECT_EQ(figure(after, "USEDQUOTASIZE"), row.used) << row.name;
    EXPECT_EQ(figure(after, "TOTALQUOTASIZE"), row.total) << row.name;
  }

  // Everything else in the file stays; a damaged file starts again from zeros.
  writePlist(quotaPath(), PlistDict{{"USEDQUOTASIZE", 1}, {"PLAN", "Family"}});
  ASSERT_TRUE(OperationStateFiles::updateQuotaDetails("acct", 1048576));
  EXPECT_EQ(quotaFile().at("PLAN").stringValue(), "Family");
  EXPECT_EQ(figure(quotaFile(), "USEDQUOTASIZE"), "2.000000");
  struct stat st {};
  ASSERT_EQ(::stat(quotaPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  dir_.write("state/users/acct/UserDetails.plist", "<plist><dict><key>USEDQUOTASIZE");
  ASSERT_TRUE(OperationStateFiles::updateQuotaDetails("acct", 1048576));
  EXPECT_EQ(figure(quotaFile(), "USEDQUOTASIZE"), "1.000000");
}

}  // namespace
}  // namespace velmor::daemon::state_files_test
