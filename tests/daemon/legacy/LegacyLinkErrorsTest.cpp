#include "daemon/legacy/LegacyLinkErrors.h"

#include <gtest/gtest.h>

namespace velmor::daemon {
namespace link_errors_test {

using Input = LegacyLinkErrors::Input;

Input storage() {
  Input in;
  in.utilityPath = "/opt/velmor/bin/util";
  in.account = "ann";
  return in;
}

TEST(LegacyLinkErrors, AMissingOrEmptyFileSaysNothing) {
  EXPECT_FALSE(LegacyLinkErrors::parse("", storage()));
  const auto blank = LegacyLinkErrors::parse("\n\r\n", storage());
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->record);
}

TEST(LegacyLinkErrors, WhichTextsRecordTheNamedFiles) {
  struct Case {
    const char* text;
    bool storageAccount;
    bool record;
    bool special = false;
  };
  const Case cases[] = {
      // Storage-service accounts.
      {"unauthorized user [/h/a.txt]", true, true, true},
      {"vdzts: failed to stat [/h/a.txt]: Permission denied", true, true},
      {"file name too LONG [/h/a.txt]\nvdzts error: x", true, true},
      {"plain complaint [/h/a.txt]", true, true},
      {"vdzts error: Connection refused [/h/a.txt]", true, false},
      {"vdzts error: IOERROR [/h/a.txt]", true, true},
      {"vdzts error: failed to connect: nodename nor servname provided, or not known [/h/a]", true, false, true},
      {"vdzts error: failed verification -- update [/h/a.txt]", true, true},
      // The summary line is cut off; the failures before it still count.
      {"failed to connect [/h/a.txt]\nvdzts error: some files could not be transferred (code 23)", true, true},
      // Other accounts.
      {"rsync error: Connection refused [/h/a.txt]", false, false},
      {"rsync error: some files could not be transferred [/h/a.txt]", false, true},
      {"rsync: send_files failed [/h/a.txt]", false, true},
  };
  for (const Case& c : cases) {
    Input in = storage();
    in.storageAccount = c.storageAccount;
    const auto out = LegacyLinkErrors::parse(c.text, in);
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(out->record, c.record) << c.text;
    EXPECT_EQ(out->specialErrorOnAccountMove, c.special) << c.text;
    EXPECT_EQ(out->failedPaths.empty(), !c.record) << c.text;
  }
}

TEST(LegacyLinkErrors, FlagsOfTheRun) {
  const auto maintenance = LegacyLinkErrors::parse("@ERROR: account is under maintenance", storage());
  EXPECT_TRUE(maintenance->underMaintenance);
  EXPECT_TRUE(maintenance->record);

  // A full quota records even a text that would not; a restore does not.
  const char* quota = "vdzts error: Connection refused [skipped-over limit] [/h/a.txt]";
  const auto backup = LegacyLinkErrors::parse(quota, storage());
  EXPECT_TRUE(backup->quotaExceeded);
  EXPECT_TRUE(backup->record);
  Input restore = storage();
  restore.restore = true;
  EXPECT_FALSE(LegacyLinkErrors::parse(quota, restore)->record);

  // A rejected key ends the parse: nothing recorded, nothing else decided.
  const auto key = LegacyLinkErrors::parse("encryption verification failed [/h/a.txt] [skipped-over limit]", storage());
  EXPECT_TRUE(key->encryptionRejected);
  EXPECT_FALSE(key->record);
  EXPECT_FALSE(key->quotaExceeded);

  // An account failure is handed back and nothing is recorded.
  const auto cancelled = LegacyLinkErrors::parse("@ERROR: account has been cancelled [/h/a.txt]", storage());
  ASSERT_TRUE(cancelled->accountFailure);
  EXPECT_EQ(cancelled->accountFailure->kind, LegacyAccountFailure::Kind::cancelled);
  EXPECT_FALSE(cancelled->record);

  Input cancelledRun = storage();
  cancelledRun.cancelled = true;
  EXPECT_FALSE(LegacyLinkErrors::parse("plain complaint [/h/a.txt]", cancelledRun)->record);
}

TEST(LegacyLinkErrors, PathsAndShownText) {
  const auto out = LegacyLinkErrors::parse(
      "VDZTS: send [/h/a b.txt] failed\nno path [name]\n[/h/a b.txt] again\n[/h/[odd]].txt]\n", storage());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text.substr(0, 25), "/opt/velmor/bin/util: sen");
  EXPECT_EQ(out->failedPaths, (std::vector<std::string>{"/h/a b.txt", "/h/[odd]].txt"}));

  // Each file counts once per run, across link runs.
  std::set<std::string> failed{"/h/a b.txt"};
  EXPECT_EQ(LegacyLinkErrors::newFailures(*out, failed), (std::vector<std::string>{"/h/[odd]].txt"}));
  EXPECT_TRUE(LegacyLinkErrors::newFailures(*out, failed).empty());
}

}  // namespace link_errors_test
}  // namespace velmor::daemon
