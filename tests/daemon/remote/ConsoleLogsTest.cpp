#include "daemon/remote/ConsoleLogs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "tests/daemon/remote/PageTestRig.h"

namespace velmor::daemon::channel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConsoleLogsTest : public ::testing::Test, public PageRig {
 protected:
  ConsoleLogsTest() {
    fs::create_directories(logXml());
    pages.now = [this] { return now; };
  }
  std::string logXml() const { return home + "/.local/share/velmor/SessionLogs/LOGXML"; }
  static std::string date(std::chrono::system_clock::time_point when) {
    return velmor::DKUtility::formatDate(when, "MMM dd, yyyy hh:mm:ss a");
  }
  // One record with the fields given.
  static std::string record(const std::map<std::string, std::string>& fields) {
    std::string text = "<record>";
    for (const auto& [name, value] : fields) text += "<" + name + ">" + value + "</" + name + ">";
    return text + "</record>";
  }
  void index(const std::string& name, const std::vector<std::string>& records) const {
    std::string text = "<?xml version=\"1.0\"?><records>";
    for (const auto& r : records) text += r;
    dir.write("home/alice/.local/share/velmor/SessionLogs/LOGXML/" + name, text + "</records>");
  }
  std::vector<std::string> sessionRecords() const {
    return ConsoleLogs::fetchLogsForProfile(*host.profileForName("alice"), "acct", "box-folder", now);
  }
  std::string noofdays(int days) {
    return pageChannel()->parseWebSockData("<item channel=\"log\" noofdays=\"" + std::to_string(days) + "\"/>");
  }

  const std::chrono::system_clock::time_point now =
      *velmor::DKUtility::parseDate("Jun 15, 2026 10:00:00 AM", "MMM dd, yyyy hh:mm:ss a");
};

TEST_F(ConsoleLogsTest, TheLast30DaysOfTheAccountAreKeptWhateverItsCaseAndUndatedRecordsAreNot) {
  index("06-15-2026", {record({{"datetime", date(now - 29 * 24h)}, {"uname", "ACCT"}, {"optype", "3"}, {"logfile", "/l/kept.log"}}),
                       record({{"datetime", date(now - 31 * 24h)}, {"uname", "acct"}, {"optype", "3"}, {"logfile", "/l/old.log"}}),
                       record({{"datetime", date(now - 1h)}, {"uname", "other"}, {"optype", "3"}, {"logfile", "/l/theirs.log"}}),
                       record({{"datetime", "yesterday"}, {"uname", "acct"}, {"optype", "3"}, {"logfile", "/l/undated.log"}})});
  index("06-14-2026", {record({{"datetime", date(now - 2h)}, {"uname", "acct"}, {"optype", "3"}, {"logfile", "/l/recent.log"}})});
  const auto records = sessionRecords();
  ASSERT_EQ(records.size(), 2u);
  // Newest first, whatever the order of the files.
  EXPECT_NE(records[0].find("filename=\"recent.log\""), std::string::npos);
  EXPECT_NE(records[1].find("filename=\"kept.log\""), std::string::npos);
  EXPECT_TRUE(records[1].ends_with("\r\n"));
}

TEST_F(ConsoleLogsTest, RecordsTakeTheFormOfTheirOperationType) {
  const std::string when = date(now - 2h);
  index("a", {record({{"datetime", when}, {"uname", "acct"}, {"optype", "1"}, {"duration", "00:01:00"}, {"status", "Done"},
                      {"files", "4"}, {"size", "99"}, {"backedupfiles", "3"}, {"alert", "Some files / folders could not be backed up due to an unexpected error"},
                      {"logfile", "/l/b\"1.log"}, {"lpath", "/Users/x"}}),
              record({{"datetime", when}, {"uname", "acct"}, {"optype", "7"}, {"status", "Done"}, {"files", "1"},
                      {"size", "5"}, {"logfile", "/l/c.log"}, {"lpath", "No File"}}),
              record({{"datetime", when}, {"uname", "acct"}, {"optype", "3"}, {"files", "2"}, {"logfile", "/l/r.log"},
                      {"lpath", "No File"}}),
              record({{"datetime", when}, {"uname", "acct"}, {"optype", "14"}, {"size", "1"}, {"backedupfiles", "1"},
                      {"logfile", "/l/s.log"}})});
  const auto records = sessionRecords();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], "<item optype=\"Backup\" datetime=\"" + when +
                            "\" duration=\"00:01:00\" status=\"Done\" files=\"4\" type=\"1\" size=\"99\" alert=\"100\" "
                            "bkpfiles=\"3\" filename=\"b&quot;1.log\" mpc=\"box-folder\" lpath=\"/Users/x\" prof=\"alice\"/>\r\n");
  EXPECT_EQ(records[1], "<item optype=\"Continuous Data Protection\" datetime=\"" + when +
                            "\" duration=\"\" status=\"Done\" files=\"1\" type=\"7\" filename=\"c.log\" prof=\"alice\"/>\r\n");
  EXPECT_EQ(records[2], "<item optype=\"Restore\" datetime=\"" + when +
                            "\" duration=\"\" status=\"\" files=\"2\" type=\"3\" filename=\"r.log\" prof=\"alice\"/>\r\n");
  EXPECT_EQ(records[3], "<item optype=\"Local Scheduled Backup\" datetime=\"" + when +
                            "\" duration=\"\" status=\"\" files=\"\" type=\"14\" size=\"1\" bkpfiles=\"1\" filename=\"s.log\" "
                            "prof=\"alice\"/>\r\n");
  // The WebSocket route's dictionaries hold the same keys and values.
  const auto dictionaries =
      ConsoleLogs::fetchLogDictionariesForProfile(*host.profileForName("alice"), "acct", "box-folder", now);
  ASSERT_EQ(dictionaries.size(), 4u);
  EXPECT_EQ(dictionaries[0]["alert"], "100");
  EXPECT_EQ(dictionaries[0]["filename"], "b\"1.log");
  EXPECT_EQ(dictionaries[0]["mpc"], "box-folder");
  EXPECT_EQ(dictionaries[1]["optype"], "Continuous Data Protection");
  EXPECT_FALSE(dictionaries[1].contains("size"));
  EXPECT_FALSE(dictionaries[2].contains("lpath"));
  // The page's own form names continuous protection differently.
  const std::string page = noofdays(1);
  EXPECT_NE(page.find("<item optype=\"Continuous Backup\" datetime=\"" + when +
                      "\" duration=\"\" status=\"Done\" files=\"1\" type=\"7\" filename=\"c.log\"/>\r\n"),
            std::string::npos);
}

TEST_F(ConsoleLogsTest, AlertTextsMapToTheConsolesCodes) {
  const std::vector<std::pair<std::string, int>> rows = {
      {"Backup failed: Password mismatch", 113},
      {"The destination drive is not connected.", 109},
      {"KINDLY load THE disk again", 108},
      {"There are no files to backup", 103},
      {"Your account has been blocked", 106},
      {"There are no scheduled jobs", 203},
      {"something else entirely", 100},
  };
  for (const auto& [alert, code] : rows) {
    SCOPED_TRACE(alert);
    EXPECT_EQ(ConsoleLogs::getAlertCodeForAlert(alert), code);
  }
}

TEST_F(ConsoleLogsTest, ADamagedOrMissingIndexContributesNothingAndNoRecordsAnswerALineEnd) {
  const std::string when = date(now - 1h);
  index("good", {record({{"datetime", when}, {"uname", "acct"}, {"optype", "3"}, {"logfile", "/l/good.log"}})});
  dir.write("home/alice/.local/share/velmor/SessionLogs/LOGXML/damaged",
            "<records>" + record({{"datetime", when}, {"uname", "acct"}, {"optype", "3"}, {"logfile", "/l/lost.log"}}) +
                "<record><uname>");
  const auto records = sessionRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("good.log"), std::string::npos);
  fs::remove_all(logXml());
  EXPECT_TRUE(sessionRecords().empty());
  EXPECT_EQ(noofdays(5), "\r\n");
}

TEST_F(ConsoleLogsTest, ALogsTextIsCutAt4096CharactersWithCrLfLineEnds) {
  std::string text;
  while (text.size() < 10'000) text += "line of the log\n";
  fs::create_directories(home + "/.local/share/velmor/SessionLogs/Backup");
  dir.write("home/alice/.local/share/velmor/SessionLogs/Backup/b.log", text);
  std::string expected;
  for (const char c : text.substr(0, 4096)) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto channel = pageChannel();
  for (const char* operation : {"Backup", "Local Backup", "Continuous Data Protection"}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(channel->parseWebSockData(std::string("<item channel=\"log\" filename=\"b.log\" operation=\"") + operation + "\"/>"),
              expected);
  }
  fs::create_directories(home + "/.local/share/velmor/SessionLogs/Sync");
  dir.write("home/alice/.local/share/velmor/SessionLogs/Sync/s.log", "a\nb");
  EXPECT_EQ(channel->parseWebSockData("<item channel=\"log\" filename=\"s.log\" operation=\"Sync\"/>"), "a\r\nb");
}

TEST_F(ConsoleLogsTest, ALogNameThatClimbsOutAnswersALineEndAndIsNotRelayedForDeletion) {
  fs::create_directories(home + "/.local/share/velmor/SessionLogs/Backup");
  dir.write("home/alice/.local/share/velmor/SessionLogs/secret.log", "secret");
  const auto channel = pageChannel();
  for (const char* name : {"../secret.log", "..", "a/b.log"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(channel->parseWebSockData(std::string("<item channel=\"log\" filename=\"") + name + "\" operation=\"Backup\"/>"),
              "\r\n");
    toMonitor.clear();
    EXPECT_EQ(channel->parseWebSockData(std::string("<item channel=\"log\" cmd=\"logdelete\" filename=\"") + name +
                                        "\" optype=\"Backup\"/>"),
              "<item cmd=\"ok\"/>");
    EXPECT_TRUE(toMonitor.empty());
  }
  EXPECT_EQ(channel->parseWebSockData("<item channel=\"log\" filename=\"x.log\" operation=\"..\"/>"), "\r\n");
  channel->parseWebSockData("<item channel=\"log\" cmd=\"logdelete\" filename=\"b.log\" optype=\"Backup\"/>");
  ASSERT_EQ(toMonitor.size(), 1u);
  EXPECT_EQ(toMonitor[0]["message"]["data"],
            (Json{{"logFile", "b.log"}, {"operation", "Backup"}, {"ChannelType", "DeleteLog"}}));
}

}  // namespace
}  // namespace velmor::daemon::channel_test
