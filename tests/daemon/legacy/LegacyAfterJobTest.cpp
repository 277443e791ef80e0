// The counts an older job writes after its files: backup and restore forms, the corrections of the counts,
// the notes of the summary and the skipped names, each kept on one line.
#include "daemon/legacy/LegacyAfterJob.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/foundation/DKUtilityFormats.h"
#include "platform/PowerActions.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

// Checks the steps that follow an older job's transfer: turning its counts into lines for the
// daemon log, the summary and the session file, powering the machine off, reading the end of a
// log, and giving restored items to their user. The counts go in as a plain struct and come back
// as corrected numbers with one list of lines per destination. This helper matches whole lines
// exactly, so the trailing spaces and line breaks in the expected texts count. Only the log and
// ownership tests touch real files.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(LegacyAfterJobTest, ABackupsCountsAreCorrectedAndWrittenToTheLogAndSummary) {
  LegacyTransferCounts in;
  in.total = 10;
  in.successes = 12;  // more than were considered
  in.inSync = 1;
  in.failures = 5;
  in.verificationFailed = 2;
  in.backedUpSize = 1500;
  in.filesExcluded = true;
  const auto out = LegacyAfterJob::logFileTransferCounts(in);
  // The twelve reported successes cannot stand against ten files, so the corrected figure is used
  // here and in the lines below.
  EXPECT_EQ(out.successes, 8);
  // The failures are the files neither stored nor in sync.
  EXPECT_EQ(out.failures, 1);
  EXPECT_TRUE(has(out.summary, "Files considered for backup: 10 "));
  // The summary marks this line with an asterisk and the daemon log does not, so the two texts
  // cannot be shared.
  EXPECT_TRUE(has(out.summary, "Files already present* in your account: 1 "));
  EXPECT_TRUE(has(out.daemonLog, "Files already present in your account: 1 "));
  // Taken from the same formatter as the lines under test, so the check does not depend on how a
  // size is spelled.
  const std::string size = DKUtility::formatedFileSizeAsString(1500);
  EXPECT_TRUE(has(out.daemonLog, "Files backed up now: 8 Size: " + size));
  EXPECT_TRUE(has(out.summary, "Files backed up now: 8, Size: " + size + " "));
  EXPECT_TRUE(has(out.daemonLog, "Files failed to backup: 1 \n"));
  EXPECT_TRUE(has(out.summary, "Files failed to backup: 1 "));
  // Only part of the sentence is searched for, and it must occur exactly once.
  EXPECT_EQ(std::count_if(out.summary.begin(), out.summary.end(),
                          [](const std::string& l) { return l.find("failed verification") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count_if(out.summary.begin(), out.summary.end(),
                          [](const std::string& l) { return l.find("excluded from the operation") != std::string::npos; }),
            1);
  // With no throttle and no skipped names, the separator is all the session file receives.
  EXPECT_EQ(out.sessionFile, std::vector<std::string>{"\n" + std::string(50, '-') + "\n"});
}

TEST(LegacyAfterJobTest, ARestoreUnderMaintenanceAndSkippedNames) {
  LegacyTransferCounts in;
  in.restore = true;
  in.onlineBackup = false;
  in.total = 3;
  in.successes = 2;
  in.inSync = 1;
  in.failures = 1;
  // The counts above include one file in sync and one failure, so the missing lines checked below
  // are due to this flag.
  in.underMaintenance = true;
  in.skippedFiles = {"/home/u/a\nb", "/home/u/c"};
  const auto out = LegacyAfterJob::logFileTransferCounts(in);
  EXPECT_TRUE(has(out.summary, "Files considered for restore: 3 "));
  EXPECT_TRUE(has(out.summary, "Files restored now: 2 "));
  // Under maintenance neither the files in sync nor failures are told.
  for (const auto& line : out.summary) {
    EXPECT_EQ(line.find("already present"), std::string::npos) << line;
    EXPECT_EQ(line.find("failed"), std::string::npos) << line;
  }
  ASSERT_EQ(out.sessionFile.size(), 2u);
  // The line break inside the first name is written as a backslash and an "n", so the list keeps
  // one name to a line.
  EXPECT_TRUE(out.sessionFile[1].ends_with("Refer below for details.\n/home/u/a\\nb\n/home/u/c")) << out.sessionFile[1];
}

TEST(LegacyAfterJobTest, ABackupWithItsThrottleOnNamesItBeforeTheSeparatorARestoreNever) {
  const std::string separator = "\n" + std::string(50, '-') + "\n";
  const std::string values = "\nBandwidth throttle value - When Mac is in use: 25; When Mac is not in use: 75\n";
  using Throttle = std::optional<std::pair<std::string, std::string>>;
  // The throttle lines need both a backup and a throttle pair. The third row has the pair but is a
  // restore, and gets the separator alone.
  const struct {
    bool restore;
    Throttle throttle;
    std::vector<std::string> sessionFile;
  } cases[] = {
      {false, std::make_pair("25", "75"), {values, "Current bandwidth throttle value: 40", separator}},
      {false, std::nullopt, {separator}},
      {true, std::make_pair("25", "75"), {separator}},
  };
  for (const auto& c : cases) {
    LegacyTransferCounts in;
    in.restore = c.restore;
    in.onlineBackup = !c.restore;
    in.throttle = c.throttle;
    // Set in every row, yet it shows up only in the first, so the current value is not written by
    // itself.
    in.currentThrottle = "40";
    const auto out = LegacyAfterJob::logFileTransferCounts(in);
    EXPECT_EQ(out.sessionFile, c.sessionFile) << c.restore;
    // The daemon log gets the values line in the same case in which the session file has three
    // entries.
    EXPECT_EQ(has(out.daemonLog, values), c.sessionFile.size() == 3) << c.restore;
  }
}

// Takes the place of the system's power actions, so the test records the user a power-off was
// asked for and the machine stays on.
class RecordingPowerActions : public platform::PowerActions {
 public:
  bool suspend() override { return false; }
  bool powerOff(uid_t jobUser) override {
    offs.push_back(jobUser);
    return true;
  }
  bool anotherUserIsActive(uid_t) override { return false; }
  std::vector<uid_t> offs;
};

TEST(LegacyAfterJobTest, TheMachineIsPoweredOffForTheJobsUserOnlyWhenAskedAndNoContinuousBackupRuns) {
  RecordingPowerActions actions;
  std::vector<std::string> lines;
  const auto write = [&](const std::string& line) { lines.push_back(line); };
  // The first flag says whether a shutdown was asked for, the second whether a continuous backup
  // is running. Neither refusal may write a line, so the list must still be empty afterwards.
  EXPECT_FALSE(LegacyAfterJob::checkForSystemShutdown(false, false, &actions, 1500, write));
  EXPECT_FALSE(LegacyAfterJob::checkForSystemShutdown(true, true, &actions, 1500, write));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(LegacyAfterJob::checkForSystemShutdown(true, false, &actions, 1500, write));
  EXPECT_EQ(actions.offs, std::vector<uid_t>{1500});
  EXPECT_EQ(lines, std::vector<std::string>{std::string(LegacyAfterJob::kShutdownLine)});
  // Without the system's power actions the line is written and nothing else happens.
  EXPECT_FALSE(LegacyAfterJob::checkForSystemShutdown(true, false, nullptr, 1500, write));
}

TEST(LegacyAfterJobTest, ALogIsReadAsItsLastCharacters) {
  testsupport::TempDir dir;
  // Longer text than the limit, with a different letter on each side of the cut: a single "h" in
  // the result would show that it starts too early.
  const std::string head(100'000, 'h');
  const std::string tail(LegacyAfterJob::kLogTailLength, 't');
  dir.write("long.log", head + tail);
  dir.write("short.log", "a short log");
  // These two bytes are not valid UTF-8, and such a log reads as empty, just as a missing one
  // does.
  dir.write("binary.log", std::string("\xff\xfe", 2));
  EXPECT_EQ(LegacyAfterJob::getUTT8StringFromFile(dir.file("long.log")), tail);
  EXPECT_EQ(LegacyAfterJob::getUTT8StringFromFile(dir.file("short.log")), "a short log");
  EXPECT_EQ(LegacyAfterJob::getUTT8StringFromFile(dir.file("binary.log")), "");
  EXPECT_EQ(LegacyAfterJob::getUTT8StringFromFile(dir.file("missing.log")), "");
}

TEST(LegacyAfterJobTest, RestoredItemsTheSetNamedBecomeTheUsersAndNoLinkLeadsElsewhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "owners change only as root";
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const std::string location = dir.file("restore");
  fs::create_directories(location + "/a/deep");
  std::ofstream(location + "/a/deep/f") << "f";
  std::ofstream(location + "/b") << "b";
  std::ofstream(location + "/other") << "o";
  const std::string outside = dir.file("outside");
  std::ofstream(outside) << "root's";
  // Sits inside a named folder and points out of it, so the walk meets it and must change the link
  // itself, not the file behind it.
  fs::create_symlink(outside, location + "/a/link");
  const uid_t user = 4242;
  // Uses lstat, so for a link it reports the owner of the link and not of its target.
  const auto owner = [](const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_uid;
  };
  // "..", the empty name and "missing" are passed over. "a/deep" lies inside "a" and is not
  // counted twice: a, a/deep, a/deep/f, a/link and b make 5.
  const std::size_t changed = LegacyAfterJob::changeRestoreLocationPermission(
      location, {"a", "b", "..", "a/deep", "", "missing"}, user);
  for (const char* item : {"/a", "/a/deep", "/a/deep/f", "/b", "/a/link"})
    EXPECT_EQ(owner(location + item), user) << item;
  EXPECT_EQ(changed, 5u);
  // What the link names, what the set did not name and the location itself stay as they were.
  EXPECT_EQ(owner(outside), 0u);
  EXPECT_EQ(owner(location + "/other"), 0u);
  EXPECT_EQ(owner(location), 0u);
  EXPECT_EQ(owner(dir.path()), 0u);

  // A folder on the way swapped for the user's link to a folder of root's: nothing there changes owner.
  const std::string roots = dir.file("roots");
  fs::create_directories(roots);
  std::ofstream(roots + "/secret") << "root's";
  fs::create_directories(dir.file("home"));
  // The link leads back to the temporary folder, so home/via/roots/secret does name the real file;
  // the count of zero below comes from refusing the link on the way, not from a missing path.
  fs::create_directory_symlink(dir.path(), dir.file("home/via"));
  // lchown changes the link and leaves the folder behind it with root.
  ASSERT_EQ(::lchown(dir.file("home/via").c_str(), user, user), 0);
  EXPECT_EQ(LegacyAfterJob::changeRestoreLocationPermission(dir.file("home/via/roots"), {"secret"}, user), 0u);
  EXPECT_EQ(owner(roots + "/secret"), 0u);
}

}  // namespace
}  // namespace velmor::daemon
