// The older job's end-of-job error report: which engine lines count as failed files, where their lines go,
// the size text of a file too large for its drive, the rsync form and the unreadable folders.
#include "daemon/legacy/LegacyErrorReport.h"

#include <gtest/gtest.h>

namespace velmor::daemon {
namespace {

// The defaults describe an online backup with output from one engine. The time is a ready-made
// string that appears unchanged inside the expected lines, and storageService keeps its default
// unless a test changes it.
LegacyErrorReportInput reportOf(std::string one, std::string two = {}, bool online = true) {
  LegacyErrorReportInput in;
  in.engineOne = std::move(one);
  in.engineTwo = std::move(two);
  in.onlineBackup = online;
  in.time = "01/02/2027 10:00:00 AM";
  return in;
}

// Counts and written lines are checked apart because they need not agree. The online backup writes
// both lines of the vanished file but counts it once, in tempCount; the IOERROR line that cannot
// be split counts as a failure and writes nothing.
TEST(LegacyErrorReportTest, FailedFileLinesCountByJobAndGoToTheirFiles) {
  const std::string missing = "IOERROR [/home/u/gone.txt], : Reason: No such file or directory";
  const struct {
    const char* name;
    LegacyErrorReportInput in;
    int failures;
    std::int64_t temp;
    std::size_t sessionLines, errorLines;
  } cases[] = {
      // An online backup counts a vanished file once and not as a failure; a restore counts each line.
      {"online, a vanished file twice", reportOf(missing, missing), 0, 1, 0, 2},
      {"restore, a vanished file twice", reportOf(missing, missing, false), 2, 2, 0, 2},
      {"a refused file", reportOf("IOERROR [/home/u/a.txt], : Permission denied"), 1, 0, 1, 0},
      {"an IOERROR line that cannot be taken apart", reportOf("IOERROR nothing to split"), 1, 0, 0, 0},
      {"a name too long", reportOf("vdzts error: [/home/u/long] File Name Too Long"), 0, 1, 1, 0},
      {"no marker", reportOf("vdzts: all is well\nsome other text"), 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = LegacyErrorReport::report(c.in);
    EXPECT_EQ(r.failures, c.failures) << c.name;
    EXPECT_EQ(r.tempCount, c.temp) << c.name;
    EXPECT_EQ(r.sessionFile.size(), c.sessionLines) << c.name;
    EXPECT_EQ(r.errorsFile.size(), c.errorLines) << c.name;
    // Either count is enough: the name that is too long gives 0 + 1 and so an error in transfer
    // without a failure, while the text with no marker gives 0 + 0 and none.
    EXPECT_EQ(r.errorInTransfer, c.failures + c.temp > 0) << c.name;
  }
  const auto refused = LegacyErrorReport::report(reportOf("IOERROR [/home/u/a.txt], : Permission denied"));
  EXPECT_EQ(refused.sessionFile, std::vector<std::string>{
                                     "Error Info: [01/02/2027 10:00:00 AM] /home/u/a.txt  Reason: permission denied"});
  // A refused file goes to the daemon log in the same words as to the session file; the vanished
  // file below goes to the errors file instead.
  EXPECT_EQ(refused.daemonLog, refused.sessionFile);
  const auto gone = LegacyErrorReport::report(reportOf(missing));
  EXPECT_EQ(gone.errorsFile,
            std::vector<std::string>{"Error Info: [01/02/2027 10:00:00 AM] /home/u/gone.txt  Reason: No such file or directory"});
}

TEST(LegacyErrorReportTest, AFileTooLargeForItsDriveIsReportedWithItsSize) {
  auto in = reportOf("error in file write for [/home/u/big.iso]", {}, false);
  std::string asked;
  // The callback records the path it is given, which shows that the brackets were removed before
  // the size was asked for.
  in.fileSize = [&](const std::string& path) -> std::optional<std::uint64_t> {
    asked = path;
    // The size is shown in decimal units: 5,000,000,000 / 1,000,000,000 gives the "5 GB" expected
    // below, where units of 1024 would give about 4.66.
    return 5'000'000'000ULL;
  };
  const auto r = LegacyErrorReport::report(in);
  EXPECT_EQ(asked, "/home/u/big.iso");
  // The count is asserted first because the next lines index the vector.
  ASSERT_EQ(r.sessionFile.size(), 1u);
  EXPECT_TRUE(r.sessionFile[0].starts_with("[Error] File: /home/u/big.iso, ")) << r.sessionFile[0];
  EXPECT_TRUE(r.sessionFile[0].ends_with(" File size: 5 GB Description: The destination drive format is of FAT32, "
                                         "so it can backup files only up to 4 GB in size."))
      << r.sessionFile[0];
  EXPECT_EQ(r.failures, 1);
}

TEST(LegacyErrorReportTest, RsyncLinesVerificationAndUnreadableFolders) {
  auto in = reportOf("IOERROR: \"/home/u/x.txt\", Permission denied (13)");
  // This selects the rsync form. The two logs then differ in their first word, Error or Info, and
  // the path keeps its opening quote but not the closing one.
  in.storageService = false;
  auto r = LegacyErrorReport::report(in);
  EXPECT_EQ(r.daemonLog, std::vector<std::string>{"Error: [01/02/2027 10:00:00 AM] \"/home/u/x.txt  Permission denied (13)"});
  EXPECT_EQ(r.sessionFile, std::vector<std::string>{"Info: [01/02/2027 10:00:00 AM] \"/home/u/x.txt  Permission denied (13)"});
  EXPECT_EQ(r.failures, 1);

  r = LegacyErrorReport::report(reportOf("WARNING: /home/u/a.txt failed verification -- update retained (will try again)."));
  // A kept update has its own counter and leaves failures at 0. The engine's "(will try again)."
  // is dropped from the reported reason.
  EXPECT_EQ(r.verificationFailed, 1);
  ASSERT_EQ(r.sessionFile.size(), 1u);
  EXPECT_TRUE(r.sessionFile[0].ends_with(" Reason: failed verification -- update retained")) << r.sessionFile[0];
  EXPECT_EQ(r.failures, 0);

  // The walk's unreadable folders are reported whether or not the engines wrote anything.
  auto empty = reportOf("");
  // The folder comes from the input list, not from engine text. It gets a session line but is not
  // counted as a failed file.
  empty.permissionDenied = {"/home/u/closed"};
  r = LegacyErrorReport::report(empty);
  EXPECT_EQ(r.sessionFile, std::vector<std::string>{"Error: /home/u/closed Reason: Permission denied"});
  EXPECT_EQ(r.failures, 0);
}

}  // namespace
}  // namespace velmor::daemon
