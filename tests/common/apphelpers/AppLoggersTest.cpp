/*
 * Exercises two ways of writing log lines: one logger object that holds lines back per file until
 * a limit, a flush or an immediate write, and a set of static functions whose lines are in the
 * file when the call returns. The fixture sends the log paths they look up into a temporary folder
 * and fixes the clock and time zone, so whole lines can be compared with their time stamps. The
 * formats differ: the buffering logger pads the time to "09:04:07", the static one writes "9:4:7".
 * Clock and zone are shared by the process, so the fixture resets them when a test ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKLogger.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using testsupport::TempDir;

// Tue 5 March 2024 21:04:07 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1709672647));

class AppLoggersTest : public ::testing::Test {
 protected:
  // The resource is built from dir_.path(), so dir_ has to be declared before resource_: members
  // are initialised in the order of their declaration. The doubled slash in the first path names
  // the same file as a single one.
  AppLoggersTest()
      : resource_(PlistDict{
            {"AppInterfaceTraceFilePath", dir_.path() + "//app.log"},
            {"InteractiveTraceFilePath", dir_.path() + "/interactive.log"},
            {"DaemonTraceFilePath", dir_.path() + "/daemon.log"},
            {"PostRequestTraceFilePath", dir_.path() + "/post.log"},
            {"MonitorTraceFilePath", dir_.path() + "/monitor.log"},
            {"SyncInteractiveSessionLog", dir_.path() + "/sync-session.log"},
            {"InteractiveSessionLog", dir_.path() + "/interactive-session.log"},
            {"ScheduledBackupLog", dir_.path() + "/scheduled-session.log"},
            {"ErrorLogOfSchedulerFilePath", dir_.path() + "/scheduler-errors.log"},
            {"RetainDetailsFile", dir_.path() + "/retain.plist"},
            {"ApplicationName", "Velmor"},
        }) {
    velmor::DKUtility::setFormatTimeZone("UTC");
    clock_->setSystemNow(kNow);
    DKLogger::setClock(clock_);
  }
  ~AppLoggersTest() override {
    // The static logger would otherwise go on using this test's fixed clock in later tests.
    DKLogger::setClock(nullptr);
    velmor::DKUtility::setFormatTimeZone(std::nullopt);
  }
  std::string read(const std::string& name) const {
    const std::string path = dir_.file(name);
    return std::filesystem::exists(path) ? TempDir::read(path) : std::string("<none>");
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(AppLoggersTest, ABufferIsWrittenAtFiftyOneThousandTwoHundredPendingCharacters) {
  // Two characters are added to each message, so 51,197 gives 51,199 pending and stays in memory,
  // while 51,198 reaches 51,200 and is written.
  const struct {
    std::size_t messageLength;  // the line adds " \n"
    bool written;
  } cases[] = {{51'197, false}, {51'198, true}};
  for (const auto& c : cases) {
    DKBackupProgressLogger logger(clock_);
    const std::string file = dir_.file("op-" + std::to_string(c.messageLength) + ".log");
    logger.writeSessionLog(std::string(c.messageLength, 'x'), file, false);
    EXPECT_EQ(std::filesystem::exists(file), c.written) << c.messageLength;
    logger.refreshSessionLogBuffer();
  }
}

TEST_F(AppLoggersTest, EachFileKeepsItsOwnPendingLines) {
  DKBackupProgressLogger logger(clock_);
  logger.writeSessionLog("for a", dir_.file("a.log"), false);
  logger.writeSessionLog("for b", dir_.file("b.log"), false);
  // A call without a line writes what is pending for that file and leaves the other file's lines
  // in memory.
  logger.writeSessionLog(std::nullopt, dir_.file("b.log"), false);
  EXPECT_EQ(read("b.log"), "for b \n");
  EXPECT_EQ(read("a.log"), "<none>");

  // The three session logs and the two traces written by the daemon-trace buffer stay apart too.
  logger.logSyncInteractiveSession("sync", false);
  logger.logDunmeerSession("interactive", false);
  // The last argument asks for an immediate write, which must not carry the pending lines of the
  // other session logs along.
  logger.logDaemonSession("scheduled", true);
  EXPECT_EQ(read("scheduled-session.log"), "Information : Tue Mar 5 2024 09:04:07 PM : scheduled \n");
  EXPECT_EQ(read("sync-session.log"), "<none>");
  logger.logDaemonTrace("daemon", false);
  // Main-queue blocks run inline during the next call, so a line that goes through that queue is
  // in its file before the check. The executor is cleared right afterwards because it is shared by
  // the process.
  platform::DispatchQueue::setMainExecutor([](platform::DispatchQueue::Block block) { block(); });
  logger.postRequestTrace("request ::Dunmeer call", true);
  platform::DispatchQueue::setMainExecutor({});
  EXPECT_EQ(read("post.log"), "Tue Mar 5 2024 09:04:07 PM : request ::velmor call \n");
  EXPECT_EQ(read("daemon.log"), "<none>");

  logger.flushAll();  // what the exit handler does for the shared logger
  EXPECT_EQ(read("a.log"), "for a \n");
  EXPECT_EQ(read("sync-session.log"), "Information : Tue Mar 5 2024 09:04:07 PM : sync \n");
  EXPECT_EQ(read("interactive-session.log"), "Information : Tue Mar 5 2024 09:04:07 PM : interactive \n");
  EXPECT_EQ(read("daemon.log"), "Tue Mar 5 2024 09:04:07 PM : daemon \n");
}

TEST_F(AppLoggersTest, TheProductWordIsRewrittenInSessionLinesOnly) {
  DKBackupProgressLogger logger(clock_);
  // Three spellings are used, one of them inside a file name, to show that the replacement ignores
  // case and does not stop at whole words. The two traces below keep their text unchanged.
  logger.logDunmeerSession("Velmor backed up VELMOR.txt to velmor", true);
  logger.logAppInterfaceTrace("Velmor request", true);
  logger.logInteractiveTrace("VELMOR trace", true);
  EXPECT_EQ(read("interactive-session.log"),
            "Information : Tue Mar 5 2024 09:04:07 PM : dunmeer backed up dunmeer.txt to dunmeer \n");
  EXPECT_EQ(read("app.log"), "Tue Mar 5 2024 09:04:07 PM : Velmor request \n");
  EXPECT_EQ(read("interactive.log"), "Tue Mar 5 2024 09:04:07 PM : VELMOR trace \n");
}

TEST_F(AppLoggersTest, AnOversizedAppInterfaceTraceIsMovedAsideUnlessLogsAreRetained) {
  for (const bool retain : {false, true}) {
    SCOPED_TRACE(retain ? "retained" : "not retained");
    // The first pass leaves a moved file behind, which would spoil the second pass, where none may
    // appear.
    std::filesystem::remove(dir_.file("app.log.1"));
    dir_.write("app.log", std::string(512'001, 'o'));
    if (retain) {
      ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("retain.plist"),
                                                    platform::PlistValue(PlistDict{{"ShouldRetainLogs", "1"}})));
    }
    DKBackupProgressLogger logger(clock_);
    // The old file is moved and no new one is started, since there is no line to write. That is
    // why "app.log" exists afterwards just in the retained pass.
    logger.logAppInterfaceTrace(std::nullopt, false);  // a call without a line still checks the size
    EXPECT_EQ(std::filesystem::exists(dir_.file("app.log.1")), !retain);
    EXPECT_EQ(std::filesystem::exists(dir_.file("app.log")), retain);
  }
  // Exactly 512,000 is still within the limit; the 512,001 used above is the first size past it.
  dir_.write("small.log", std::string(512'000, 'o'));
  // The retain setting from the second pass has to go first. Left in place, it would prevent the
  // move by itself, and the check would say nothing about the size.
  std::filesystem::remove(dir_.file("retain.plist"));
  DKBackupProgressLogger::clearLogs(dir_.file("small.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("small.log.1")));
}

TEST_F(AppLoggersTest, LineLoggerForms) {
  // The replacement also reaches text that comes in through a format argument, here the file name.
  DKLogger::logErrorToFile(dir_.file("typed.log"), "failed %@ of %d", "Velmor.txt", 3);
  EXPECT_EQ(read("typed.log"), "Error : Tue Mar 5 2024 9:4:7 PM : failed dunmeer.txt of 3 \n");

  // No line end is added: the next unbuffered line continues the same line.
  DKLogger::logAppInterfaceTrace("first");
  DKLogger::logAppInterfaceTrace(std::nullopt);
  DKLogger::logAppInterfaceTrace("second\n");
  // Each call appends one blank after its text, even after a line feed, so the content ends in "\n
  // ". The call without a line adds nothing, not even a time stamp.
  EXPECT_EQ(read("app.log"), "Tue Mar 5 2024 9:4:7 PM : first Tue Mar 5 2024 9:4:7 PM : second\n ");

  // The word after the double colon stays as given here, unlike in the post request trace of the
  // buffering logger.
  DKLogger::logMonitorTrace("call ::dunmeer");
  EXPECT_EQ(read("monitor.log"), "Tue Mar 5 2024 9:4:7 PM : call ::dunmeer ");

  DKLogger::writeErrorMessageForScheduledBackup("no network");
  EXPECT_EQ(DKLogger::getErrorLogContentForScheduledBackup(), "Error : Tue Mar 5 2024 9:4:7 PM : no network \n");
  DKLogger::clearErrorLogForScheduledBackup();
  EXPECT_EQ(DKLogger::getErrorLogContentForScheduledBackup(), "");
}

TEST_F(AppLoggersTest, SessionFileNamesAndFileTails) {
  // Month is padded to two digits, but day, hour, minute and second are not: 21:04:07 becomes
  // "21-4-7". Two different operations may share a name, as 3 and 9 do, and the numbers 0 and 13
  // give an empty one.
  const struct {
    int operation;
    const char* name;
  } cases[] = {{0, ""},
               {1, "Backup03-5-2024-21-4-7"},
               {3, "Rename03-5-2024-21-4-7"},
               {6, "VersionRestore03-5-2024-21-4-7"},
               {9, "Rename03-5-2024-21-4-7"},
               {12, "Create_Directory03-5-2024-21-4-7"},
               {13, ""}};
  for (const auto& c : cases) EXPECT_EQ(DKLogger::constructSessionFileNameforOperarion(c.operation), c.name);

  // The file has 30,000 characters and the reader returns the last 20,480, so exactly the 9,520
  // leading ones are cut. A shorter file comes back whole and a missing one as empty text.
  const std::string text = std::string(9'520, 'a') + std::string(20'480, 'b');
  dir_.write("long.log", text);
  EXPECT_EQ(DKLogger::getUTT8StringFromFile(dir_.file("long.log")), std::string(20'480, 'b'));
  dir_.write("short.log", "short");
  EXPECT_EQ(DKLogger::getUTT8StringFromFile(dir_.file("short.log")), "short");
  EXPECT_EQ(DKLogger::getUTT8StringFromFile(dir_.file("missing.log")), "");
}

}  // namespace
}  // namespace velmor::app
