#include "common/logging/DKLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/logging/ClientDKLogger.h"
#include "common/logging/LogFiles.h"
#include "tests/common/logging/LoggingFixture.h"

namespace {

using velmor::ClientDKLogger;
using velmor::DKLogger;

class DKLoggerTest : public testsupport::LoggingFixture {};

TEST_F(DKLoggerTest, TraceEntriesEachEndWithALineFeed) {
  DKLogger::logDaemonTrace("one");
  DKLogger::logDaemonTrace("two");
  DKLogger::logDaemonTrace(std::nullopt);
  EXPECT_EQ(read(path("DaemonTraceFilePath")), "Thu Mar 7 2024 9:5:12 AM : one \nThu Mar 7 2024 9:5:12 AM : two \n");
  ClientDKLogger::logMonitorTrace("m");
  EXPECT_EQ(read(path("MonitorTraceFilePath")), "Thu Mar 7 2024 9:5:12 AM : m \n");
}

TEST_F(DKLoggerTest, MessageLinesCarryNoLevelOrDate) {
  services_->setDunmeerUserName("Old");
  services_->setVelmorUserName("new");
  DKLogger::logErrorToFile(path("err.log"), "Failed %d files for %@", 3, "old");
  DKLogger::logMsg(std::nullopt, 0, path("err.log"));
  DKLogger::writeErrorMessageForScheduledBackup("Schedule skipped");
  EXPECT_EQ(read(path("err.log")), "Failed 3 files for new\n");
  EXPECT_EQ(DKLogger::getErrorLogContentForScheduledBackup(), "Schedule skipped\n");
  DKLogger::clearErrorLogForScheduledBackup();
  DKLogger::clearErrorLogForScheduledBackup();  // a missing file is no error
  EXPECT_FALSE(exists(path("ErrorLogOfSchedulerFilePath")));
}

TEST_F(DKLoggerTest, SizeCheckRotatesPastTheLimitAndHonoursRetention) {
  const std::string file = path("InteractiveSessionLog");
  struct Case {
    std::uint64_t size;
    bool retain;
    bool rotated;
  };
  for (const Case c : {Case{512'000, false, false}, Case{512'001, false, true}, Case{600'000, true, false}}) {
    setRetainLogs(c.retain);
    ::unlink(velmor::rotatedLogPath(file).c_str());
    writeFile(file, std::string(c.size, 's'));
    DKLogger::logDunmeerSession(std::nullopt);  // checked after a missing message too
    EXPECT_EQ(exists(velmor::rotatedLogPath(file)), c.rotated) << c.size;
  }
  setRetainLogs(false);
  writeFile(path("MonitorTraceFilePath"), std::string(512'001, 'm'));
  DKLogger::logMonitorTrace(std::nullopt);
  EXPECT_EQ(sizeOf(velmor::rotatedLogPath(path("MonitorTraceFilePath"))), 512'001u);
  // The per-operation twin never checks sizes.
  writeFile(file, std::string(700'000, 's'));
  ClientDKLogger::logDunmeerSession("x");
  EXPECT_EQ(sizeOf(file), 700'002u);
}

TEST_F(DKLoggerTest, SessionFileNames) {
  const auto at = testsupport::loggingTestTime();
  struct Case {
    int operation;
    const char* expected;
  };
  const Case cases[] = {{0, ""},  {12, ""},  {1, "Backup03-7-2024-9-5-12"},
                        {2, "Restore03-7-2024-9-5-13"}, {5, "Automatic_Sync03-7-2024-9-5-14"},
                        {10, "Delete_Forever03-7-2024-9-5-15"}, {11, "Continuous_Backup03-7-2024-9-5-16"}};
  int second = 0;
  for (const auto& c : cases) {
    const auto when = at + std::chrono::seconds(c.operation == 0 || c.operation == 12 ? 0 : second++);
    EXPECT_EQ(DKLogger::constructSessionFileNameforOperarion(c.operation, when), c.expected) << c.operation;
  }
  // Names asked for within one second never collide.
  const auto later = at + std::chrono::minutes(1);
  EXPECT_EQ(DKLogger::constructSessionFileNameforOperarion(3, later), "Schedule03-7-2024-9-6-12");
  EXPECT_EQ(DKLogger::constructSessionFileNameforOperarion(3, later), "Schedule03-7-2024-9-6-12_2");
  EXPECT_EQ(ClientDKLogger::constructSessionFileNameforOperarion(3, later), "Schedule03-7-2024-9-6-12_3");
}

TEST_F(DKLoggerTest, TailOfAFile) {
  const std::string head(7000, 'h');
  const std::string tail(13'312, 't');
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {tail, tail},
      {head + tail, tail},
      {std::string("caf\xE9 latin-1"), ""},
  };
  for (const auto& c : cases) {
    writeFile(path("tail.txt"), c.content);
    EXPECT_EQ(DKLogger::getUTT8StringFromFile(path("tail.txt")), c.expected) << c.content.size();
  }
  EXPECT_EQ(DKLogger::getUTT8StringFromFile(path("missing.txt")), "");
}

TEST_F(DKLoggerTest, ContinuousBackupLogMerge) {
  const std::string session = path("Continuous_Backup.log");
  const std::string log = path("cdp.log");
  // Session text in front of the earlier log, which is rewritten and closed by a line feed.
  writeFile(session, "new session\n");
  writeFile(log, "earlier ::dunmeer");
  DKLogger::insertCDPSessionLogFile(session, log);
  EXPECT_EQ(read(log), "new session\nearlier ::velmor\n");
  EXPECT_FALSE(exists(session));

  // No earlier log: the session file moves unchanged.
  ::unlink(log.c_str());
  writeFile(session, "only");
  DKLogger::insertCDPSessionLogFile(session, log);
  EXPECT_EQ(read(log), "only");

  // A merge that cannot be written leaves both files as they were.
  const std::string blocked = path("blocked");
  ::mkdir(blocked.c_str(), 0700);
  writeFile(blocked + "/inner", "x");
  writeFile(session, "kept");
  DKLogger::insertCDPSessionLogFile(session, blocked);  // a folder cannot be replaced by a file
  EXPECT_EQ(read(session), "kept");
  EXPECT_EQ(read(blocked + "/inner"), "x");
}

TEST_F(DKLoggerTest, ThePlainFileFunctions) {
  const std::string file = path("plain.txt");
  EXPECT_EQ(velmor::readFile(file), 0);
  EXPECT_EQ(velmor::flushFileData(file), 0);
  EXPECT_EQ(velmor::readFile(file), -1);
  EXPECT_TRUE(velmor::writeToFile(file, "A"));
  EXPECT_TRUE(velmor::writeToFile(file, "B"));
  EXPECT_EQ(velmor::readFile(file), 'A');
  EXPECT_EQ(read(file), "AB");
  EXPECT_FALSE(velmor::writeToFile(path("no/folder.txt"), "x"));
  // A resource without a log's key names the key itself: nothing is written in the starting folder.
  char* started = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(path("").c_str()), 0);
  EXPECT_FALSE(velmor::writeToFile("AppInterfaceTraceFilePath", "x"));
  EXPECT_NE(::access("AppInterfaceTraceFilePath", F_OK), 0);
  ASSERT_EQ(::chdir(started), 0);
  std::free(started);
  ASSERT_EQ(::link(file.c_str(), path("second-link").c_str()), 0);
  EXPECT_FALSE(velmor::writeToFile(file, "C"));  // a file with other hard links is refused
  EXPECT_EQ(ClientDKLogger::messageStrings()[2], "Error");
}

}  // namespace
