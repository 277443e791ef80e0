// What the sign-out, the power-off, an account change and the close dialog do with the operations of the
// daemon's current-jobs file, and which language notices count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/shell/SessionEnd.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingScreens.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using velmor::app::SessionEnd;
using Job = SessionEnd::CurrentJob;
using Stop = SessionEnd::Stop;

// Checks SessionEnd on two levels: its static decisions get job triples directly, while the
// fixture tests run an instance against a temporary jobs plist, recording screens and a captured
// send hook. The plist maps an account name to an array of entries, and the helper below builds
// one entry with its profile and the three numbers that a Job triple lists in the same order. A
// marker file, Disconnected.txt, links the methods: a sign-out or a web block writes it, and while
// it exists the close dialog gets no jobs, whatever the jobs file holds.
PlistValue entry(const char* profile, int start, int type, int detailed = 0) {
  return PlistValue(PlistDict{{"profileName", profile},
                              {"operationStartType", start},
                              {"operationType", type},
                              {"operationDetailedType", detailed}});
}

// Start type decides first, then the kind of operation. A job with start type 0 is stopped at both
// ends; {1, 3, 5} is left alone at sign-out but gives Stop::Restore at power-off, while {1, 0, 0}
// is left alone at both. Operation types 2 and 3 both count as a restore.
TEST(SessionEnd, SignOutAndPowerOffStopByStartTypeAndKind) {
  struct Case {
    const char* name;
    Job job;
    // An empty list means that the job keeps running.
    std::vector<Stop> signOut;
    std::vector<Stop> powerOff;
  };
  const Case cases[] = {
      {"interactive backup", {0, 0, 0}, {Stop::Backup}, {Stop::Backup}},
      {"scheduled backup", {1, 0, 0}, {}, {}},
      {"continuous protection", {2, 0, 0}, {}, {Stop::Backup}},
      {"interactive restore", {0, 2, 4}, {Stop::Restore}, {Stop::Restore}},
      {"scheduled restore", {1, 3, 5}, {}, {Stop::Restore}},
      {"interactive local backup", {0, 1, 8}, {Stop::LocalBackup}, {Stop::LocalBackup}},
      {"scheduled local backup", {1, 1, 8}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionEnd::stopsFor(SessionEnd::Reason::SignOut, {c.job}), c.signOut);
    EXPECT_EQ(SessionEnd::stopsFor(SessionEnd::Reason::PowerOff, {c.job}), c.powerOff);
  }
}

// Only jobs with start type 0 are named, and a local backup shares the word "Backup" with an
// online one.
TEST(SessionEnd, TheCloseDialogNamesWhatRuns) {
  EXPECT_EQ(SessionEnd::closeQuestionSubject({{0, 0, 0}}), "Backup");
  EXPECT_EQ(SessionEnd::closeQuestionSubject({{0, 0, 1}}),
            "Backup");  // a network-drive backup is asked about
  EXPECT_EQ(SessionEnd::closeQuestionSubject({{0, 1, 8}}), "Backup");
  EXPECT_EQ(SessionEnd::closeQuestionSubject({{0, 2, 4}}), "Restore");
  // Both kinds at once give one joined subject, with the backup first.
  EXPECT_EQ(SessionEnd::closeQuestionSubject({{0, 0, 0}, {0, 3, 5}}), "Backup/Restore");
  // Jobs that nobody started by hand leave the subject empty, the same answer as for no jobs at
  // all.
  EXPECT_EQ(SessionEnd::closeQuestionSubject({{1, 0, 0}, {2, 0, 0}, {1, 2, 4}}), "");
  EXPECT_EQ(SessionEnd::closeQuestionSubject({}), "");
}

class SessionEndWithFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    account.UserName = "ann@example.com";
    // Four entries stand under the tested account, three of profile "ann" and one of "bob". The
    // entry under the other account also carries "ann", so matching by profile alone would count
    // one too many.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        jobsFile, PlistValue(PlistDict{
                      {"ann@example.com", PlistValue(PlistArray{entry("ann", 0, 0), entry("bob", 0, 2),
                                                                entry("ann", 1, 0), entry("ann", 0, 3, 5)})},
                      {"other@example.com", PlistValue(PlistArray{entry("ann", 0, 1)})}})));
  }
  SessionEnd make() {
    SessionEnd::Hooks hooks;
    // Messages and tags go into parallel lists: the same index in both belongs to one send.
    hooks.send = [this](const json& message, int tag) {
      sent.push_back(message);
      tags.push_back(tag);
      return true;
    };
    hooks.consoleUser = [] { return std::string("ann"); };
    hooks.mpcName = [] { return std::string("/desk"); };
    return SessionEnd(state, account, screens.screens(), hooks, {jobsFile, dir.file("%@/Disconnected.txt")});
  }

  // Must stay ahead of jobsFile, whose initializer calls dir.file: members are initialized in the
  // order of their declaration.
  testsupport::TempDir dir;
  std::string jobsFile = dir.file("CurrentJobs.plist");
  velmor::app::VDMainControllerState state;
  velmor::app::AccountRecord account;
  // Declared before the screens, which are constructed with it.
  testsupport::CallLog log;
  testsupport::RecordingScreens screens{log};
  std::vector<json> sent;
  std::vector<int> tags;
};

TEST_F(SessionEndWithFiles, OnlyTheAccountsEntriesOfThisProfileCount) {
  const auto jobs = SessionEnd::countedJobs(jobsFile, "ann@example.com", "ann");
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 3u);
  // Index 1 is the third entry of the file: bob's is skipped and the order of the rest is kept.
  EXPECT_EQ((*jobs)[1].startType, 1);
  // A missing file gives no value, which callers can tell apart from an empty list of jobs.
  EXPECT_FALSE(SessionEnd::countedJobs(dir.file("none.plist"), "ann@example.com", "ann"));
}

TEST_F(SessionEndWithFiles, SignOutMarksStopsAndTellsTheDaemon) {
  auto end = make();
  end.onDisconnect();
  EXPECT_EQ(testsupport::TempDir::read(dir.file("ann@example.com/Disconnected.txt")), "1");
  ASSERT_FALSE(sent.empty());
  // Only the last message is compared, so the stops may send their own before it, but the logout
  // has to close the sequence.
  EXPECT_EQ(sent.back(), (json{{"type", "Logout"},
                               {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}}}}));
  EXPECT_EQ(tags.back(), SessionEnd::kLogoutTag);
  // Signed out: the close dialog has nothing to ask about.
  EXPECT_TRUE(end.jobsToAskAboutAtClose().empty());
  // The same object answers differently once the marker is gone, so the file is consulted at each
  // call. The three jobs include the scheduled one: this list is not filtered by start type, as
  // closeQuestionSubject does that.
  std::filesystem::remove(dir.file("ann@example.com/Disconnected.txt"));
  EXPECT_EQ(end.jobsToAskAboutAtClose().size(), 3u);
}

// Each screen stops its own run at sign-out: the local-backup screen through its local stop, which also
// folds its progress away.
TEST_F(SessionEndWithFiles, SignOutStopsAnInteractiveLocalBackupThroughTheLocalStop) {
  // Replaces the jobs written in SetUp, so that the local backup is the only job the sign-out
  // finds.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      jobsFile, PlistValue(PlistDict{{"ann@example.com", PlistValue(PlistArray{entry("ann", 0, 1, 8)})}})));
  auto end = make();
  end.onDisconnect();
  EXPECT_EQ(std::count(log.begin(), log.end(), "local.stopLocalBackup"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "local.stopProcess"), 0);
}

// A block from the web console marks the profile signed out without stopping anything or telling the
// daemon; stopping the account's channels is one message.
TEST_F(SessionEndWithFiles, ABlockFromTheWebMarksTheProfileSignedOutAndChannelsStopByOneMessage) {
  auto end = make();
  end.blockProfileFromWeb();
  EXPECT_EQ(testsupport::TempDir::read(dir.file("ann@example.com/Disconnected.txt")), "1");
  // The recording screens share this log, so an empty log means that no screen was told to stop.
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(end.jobsToAskAboutAtClose().empty());
  end.stopAllChannels("ann@example.com");
  EXPECT_EQ(sent, (std::vector<json>{{{"type", "StopAllChannel"},
                                      {"data", {{"Profile", "ann"}, {"UserName", "ann@example.com"}}}}}));
  EXPECT_EQ(tags, (std::vector<int>{0}));
}

// "Remember me" off clears the stored choice and keeps the rest of the details; on, or without details,
// nothing is written.
TEST_F(SessionEndWithFiles, RememberMeOffClearsOnlyTheStoredChoice) {
  // The result tells whether the file was changed. It stays false for a missing file, which is not
  // created, for an empty dictionary, and for a choice that is on; only the last call returns
  // true, turning RememberDetails from 1 to 0.
  const std::string details = dir.file("LastLoginDetails.plist");
  EXPECT_FALSE(SessionEnd::rememberMe(false, details));
  EXPECT_FALSE(testsupport::TempDir::exists(details));
  ASSERT_TRUE(platform::PropertyList::writeFile(details, PlistValue(PlistDict{})));
  EXPECT_FALSE(SessionEnd::rememberMe(false, details));
  const PlistDict stored{{"VelmorUsername", "ann@example.com"}, {"RememberDetails", 1}};
  ASSERT_TRUE(platform::PropertyList::writeFile(details, PlistValue(stored)));
  EXPECT_FALSE(SessionEnd::rememberMe(true, details));
  EXPECT_EQ(platform::PropertyList::readDictionary(details), stored);
  EXPECT_TRUE(SessionEnd::rememberMe(false, details));
  EXPECT_EQ(platform::PropertyList::readDictionary(details),
            (PlistDict{{"VelmorUsername", "ann@example.com"}, {"RememberDetails", 0}}));
}

TEST_F(SessionEndWithFiles, AnAccountChangeStopsTheInteractiveJobsByKind) {
  auto end = make();
  end.stopOngoingOperationsforUser("ann@example.com");
  // Of the three counted entries, the interactive backup and the interactive restore give one
  // message each, in file order; the scheduled backup between them gives none.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (json{{"type", "BackupRestore"},
                           {"data",
                            {{"Profile", "ann"},
                             {"mpcName", "/desk"},
                             {"UserName", "ann@example.com"},
                             {"State", "Stop"},
                             {"JobType", "IntBackup"}}}}));
  EXPECT_EQ(sent[1]["data"]["JobType"], "IntRestore");
  // No file: nothing is sent.
  std::filesystem::remove(jobsFile);
  // Emptied so that the check below sees only what the second call sends.
  sent.clear();
  end.stopOngoingOperationsforUser("ann@example.com");
  EXPECT_TRUE(sent.empty());
}

TEST_F(SessionEndWithFiles, ALanguageNoticeCountsOnlyForThisProfile) {
  state.LoggedInprofileName = "ann";
  auto end = make();
  // The notice carries the profile's name as a key, and the language is returned only when that
  // key is this profile's.
  EXPECT_EQ(end.languageOfNotice({{"ann", 1}, {"language", "fr"}}), "fr");
  EXPECT_EQ(end.languageOfNotice({{"bob", 1}, {"language", "fr"}}), std::nullopt);
  // An array has no keys to look up, so it has to be turned down rather than read.
  EXPECT_EQ(end.languageOfNotice(json::array()), std::nullopt);
}

}  // namespace
