/*
 * Checks when the progress logger holds lines back and when it writes them, using a fixed clock so
 * that whole files can be compared. Lines gather in a buffer for each file and each logger; a
 * flush, a full buffer or the end of the logger brings them to disk. How a missing or empty
 * message is treated differs between the methods.
 */
#include "common/logging/ClientDKBackupProgressLogger.h"

#include <gtest/gtest.h>

#include "tests/common/logging/LoggingFixture.h"

namespace {

using velmor::ClientDKBackupProgressLogger;

class ClientDKBackupProgressLoggerTest : public testsupport::LoggingFixture {
 protected:
  std::string date() const { return testsupport::kBufferedTestDate; }
  ClientDKBackupProgressLogger logger_{clock_};
};

TEST_F(ClientDKBackupProgressLoggerTest, MissingMessagesAndFlushes) {
  logger_.logDaemonSession("pending", false);
  logger_.logDaemonSession(std::nullopt, true);  // no line, writes what is pending
  EXPECT_EQ(read(path("ScheduledBackupLog")), "Information : " + date() + " : pending \n");

  logger_.logInteractiveTrace("waiting", false);
  logger_.logInteractiveTrace(std::nullopt, true);  // does nothing at all
  EXPECT_FALSE(exists(path("InteractiveTraceFilePath")));
  logger_.logInteractiveTrace("", true);  // an empty message still adds a dated line
  EXPECT_EQ(read(path("InteractiveTraceFilePath")), date() + " : waiting \n" + date() + " :  \n");

  logger_.logDaemonTrace("d", false);
  logger_.logDaemonTrace("", true);  // no line, but the flush writes
  EXPECT_EQ(read(path("DaemonTraceFilePath")), date() + " : d \n");

  logger_.writeSessionLog("s", path("op.log"), false);
  // The missing message adds no line, yet the pending s is written although the flush flag is
  // false.
  logger_.writeSessionLog(std::nullopt, path("op.log"), false);
  EXPECT_EQ(read(path("op.log")), "s\n");
}

TEST_F(ClientDKBackupProgressLoggerTest, ThresholdAndNoSizeCheck) {
  // The line break counts: 51,198 characters plus one make 51,199 and stay in memory, while one
  // more reaches 51,200 and is written.
  for (const std::size_t total : {51'199u, 51'200u}) {
    ::unlink(path("big.log").c_str());
    ClientDKBackupProgressLogger logger(clock_);
    logger.writeSessionLog(std::string(total - 1, 'x'), path("big.log"), false);
    EXPECT_EQ(exists(path("big.log")), total == 51'200u) << total;
    logger.refreshSessionLogBuffer();
  }
  // This log is appended to whatever its size; a size check would have cut or replaced the large
  // file.
  writeFile(path("AppInterfaceTraceFilePath"), std::string(300'000, 'a'));
  logger_.logAppInterfaceTrace("more", true);
  EXPECT_GT(sizeOf(path("AppInterfaceTraceFilePath")), 300'000u);
}

TEST_F(ClientDKBackupProgressLoggerTest, BuffersStayApartPerFileAndPerLogger) {
  ClientDKBackupProgressLogger other(clock_);
  logger_.logDaemonSession("scheduled", false);
  other.logDunmeerSession("other logger", false);
  logger_.logDunmeerSession("interactive", true);
  EXPECT_EQ(read(path("InteractiveSessionLog")), "Information : " + date() + " : interactive \n");
  // Either spelling of the name is replaced by the one passed in, so BOB and bob both become Bob.
  logger_.logDunmeerSessionforDKCleanup("for BOB and bob", true, "Bob");
  EXPECT_EQ(read(path("InteractiveSessionLog")), "Information : " + date() + " : interactive \n" +
                                                      "Information : " + date() + " : for Bob and Bob \n");
}

// The inner scope ends the loggers's life before the files are read. One line also shows dunmeer
// replaced by velmor, the other that session logs carry no date.
TEST_F(ClientDKBackupProgressLoggerTest, PendingLinesAreWrittenWhenTheLoggerGoes) {
  {
    ClientDKBackupProgressLogger logger(clock_);
    logger.logSyncInteractiveSession("sync in dunmeer", false);
    logger.writeSessionLogforDKCleanup("cleanup", path("c.log"), false, "u");
  }
  EXPECT_EQ(read(path("SyncInteractiveSessionLogFilePath")), "Information : " + date() + " : sync in velmor \n");
  EXPECT_EQ(read(path("c.log")), "cleanup\n");
}

}  // namespace
