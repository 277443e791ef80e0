/*
 * Checks the log record built for a finished cleanup run and the hand-over of that record to a
 * writer callback. recordText turns an index entry and an end time into the record text,
 * computerFolder settles the folder name, and upload combines the two and calls the writer with a
 * staging and a server folder. The writers here are lambdas that keep what they receive so the
 * tests can compare it. The staging path comes from the RootUserFolder resource, whose %@ gives
 * way to the account, so a TestResource has to be in place before upload is called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "daemon/console/CleanupLogUpload.h"
#include "tests/support/LocalTimeZone.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using velmor::daemon::CleanupLogIndex;
using velmor::daemon::CleanupLogUpload;

// Local time is UTC here so the golden record is fixed.
class CleanupLogUploadTest : public ::testing::Test {
 protected:
  CleanupLogUploadTest() : resource_(PlistDict{{"RootUserFolder", PlistValue("/var/lib/test/users/%@")}}) {}

  // Each call builds a new entry, so a test can change its own without touching another's. The
  // session file's name starts with a space, which has to survive into the record's lpath.
  static CleanupLogIndex::Entry entry() {
    CleanupLogIndex::Entry e;
    e.userName = "ann";
    e.status = "Success";
    e.operation = "Automatic Sync";
    e.versionText = "Velmor Version: 1.0";
    e.computerName = "host";
    e.startTime = "03/05/2024 09:00:00 PM";
    e.sessionFile = "/home/ann/SessionLogs/Archive Cleanup/ 03-05-2024-21-04-07";
    e.files = 2;
    return e;
  }

  const std::chrono::system_clock::time_point when_{std::chrono::seconds(1709672647)};  // 2024-03-05 21:04:07
  testsupport::TestResource resource_;
  testsupport::LocalTimeZone utc_;
};

TEST_F(CleanupLogUploadTest, TheUploadRecordKeepsTheOperationNameAndTheMachineDate) {
  // The end time in the content is made from when_ in the 12-hour form of the entry's start time:
  // 21:04:07 becomes 09:04:07 PM. Only the last path part of the session file is written.
  EXPECT_EQ(CleanupLogUpload::recordText(entry(), when_),
            "<record><DateTime>2024-03-05 21:04:07</DateTime><uname>ann</uname><status>Success</status>"
            "<content><![CDATA[Ref : Username - ann!!!Velmor Version: 1.0!!!Computer Name : host!!!Success!!!"
            "Automatic Sync Start Time : 03/05/2024 09:00:00 PM!!!Automatic Sync End Time : 03/05/2024 "
            "09:04:07 PM!!!]]></content><optype>Automatic Sync</optype><lpath><![CDATA[ "
            "03-05-2024-21-04-07]]></lpath>        \n</record>");
  auto none = entry();
  none.sessionFile.reset();
  EXPECT_NE(CleanupLogUpload::recordText(none, when_).find("<lpath><![CDATA[No File]]></lpath>"),
            std::string::npos);
}

TEST_F(CleanupLogUploadTest, ValuesCannotBreakTheRecord) {
  // The user name goes into plain element text, so & and < become entities. The computer and file
  // names sit in CDATA, where only ]]> could end the section: it is split, with ]] closing one
  // section and > opening the next, and the & of the file name stays as it is.
  auto e = entry();
  e.userName = "a&b<c";
  e.computerName = "x]]>y";
  e.sessionFile = "/l/n]]>&.txt";
  const std::string record = CleanupLogUpload::recordText(e, when_);
  EXPECT_NE(record.find("<uname>a&amp;b&lt;c</uname>"), std::string::npos);
  EXPECT_EQ(record.find("x]]>y"), std::string::npos);
  EXPECT_NE(record.find("x]]]]><![CDATA[>y"), std::string::npos);
  EXPECT_NE(record.find("<lpath><![CDATA[n]]]]><![CDATA[>&.txt]]></lpath>"), std::string::npos);
}

TEST_F(CleanupLogUploadTest, TheComputerFolderNamesTheStagingAndServerFolders) {
  struct Case {
    const char* machineFolder;
    const char* computerName;
    std::optional<std::string> folder;
  };
  // A machine folder that is set wins over the computer name. Studio_MAC loses its _MAC ending,
  // and Ann's Laptop (2) loses the quote, the space and the bracketed number. A name with a slash,
  // or the name .., gives no folder, because it would not be a single level below the two parent
  // folders.
  const std::vector<Case> cases = {
      {"", "MyMac_MAC", std::string("MyMac")},
      {"", "Ann's Laptop (2)", std::string("AnnsLaptop")},
      {"Studio_MAC", "ignored", std::string("Studio")},
      {"a/b", "host", std::nullopt},
      {"", "..", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.machineFolder) + " / " + c.computerName);
    EXPECT_EQ(CleanupLogUpload::computerFolder(c.machineFolder, c.computerName), c.folder);
  }

  std::vector<std::string> staged;
  std::optional<std::string> sessionLog;
  CleanupLogUpload upload([&](const CleanupLogUpload::Settings& settings, const CleanupLogIndex::Entry&,
                              const std::string& record, const std::optional<std::string>& log,
                              const std::string& staging, const std::string& server) {
    staged = {settings.userName, record.substr(0, 8), staging, server};
    sessionLog = log;
  });
  auto e = entry();
  e.computerName = "MyMac_MAC";
  CleanupLogUpload::Settings settings;
  settings.userName = "ann";
  ASSERT_TRUE(upload.upload("ann", settings, e, "", when_));
  EXPECT_EQ(staged, (std::vector<std::string>{"ann", "<record>", "/var/lib/test/users/ann/SessionUpload/MyMac/",
                                              "/backup_restore_logs_do_not_delete/MyMac"}));
  // Without a usable folder name upload reports failure.
  e.computerName = "..";
  EXPECT_FALSE(upload.upload("ann", settings, e, "", when_));
}

// The uploaded session log is a copy of the run's operation messages; the writer moves what it uploads,
// so it never gets the profile's own session file.
TEST(CleanupLogUploadSessionTest, TheOperationMessagesMakeTheUploadedSessionLog) {
  testsupport::TempDir dir;
  testsupport::TestResource resource(PlistDict{{"RootUserFolder", PlistValue(dir.path() + "/users/%@")}});
  CleanupLogIndex::Entry entry;
  entry.computerName = "host";
  entry.sessionFile = dir.write("home/SessionLogs/Archive Cleanup/ 03-05-2024-21-04-07", "the profile's log");
  std::optional<std::string> uploaded;
  CleanupLogUpload upload([&](const CleanupLogUpload::Settings&, const CleanupLogIndex::Entry&, const std::string&,
                              const std::optional<std::string>& log, const std::string&,
                              const std::string&) { uploaded = log; });
  const auto now = std::chrono::system_clock::now();

  ASSERT_TRUE(upload.upload("ann", {}, entry, "", now, {"Deleted [03/05/2024] File: /a & b", "Invalid path."}));
  EXPECT_EQ(uploaded, dir.path() + "/users/ann/SessionUpload/Sch/ 03-05-2024-21-04-07");
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(testsupport::TempDir::read(*uploaded), "Deleted [03/05/2024] File: /a & b\r\nInvalid path.\r\n");
  EXPECT_EQ(testsupport::TempDir::read(*entry.sessionFile), "the profile's log");

  // No messages, or no session file of the run: no session log goes up.
  ASSERT_TRUE(upload.upload("ann", {}, entry, "", now, {}));
  // The variable still held the path of the first call, so finding it empty shows that the writer
  // ran again and was given no log.
  EXPECT_FALSE(uploaded);
  entry.sessionFile.reset();
  ASSERT_TRUE(upload.upload("ann", {}, entry, "", now, {"Deleted: /a"}));
  EXPECT_FALSE(uploaded);
}

}  // namespace
