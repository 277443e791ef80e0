/*
 * Checks the text of one cleanup record and how records are gathered into one XML index per day.
 * recordText() ends its record with the closing tag of the whole document, and append() puts a new
 * record where the old closing tag stood, so the file is complete after each call. The cases go on
 * to markup inside values, damaged files, two processes writing at once and a linked folder. They
 * share a fixed time and a UTC time zone, on which the file name and the expected text depend.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "daemon/console/CleanupLogIndex.h"
#include "tests/support/LocalTimeZone.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::daemon::CleanupLogIndex;

// Local time is UTC in these tests so dates and the golden record are fixed.
class CleanupLogIndexTest : public ::testing::Test {
 protected:

  // The start time and duration add up to when_: 21:00:00 plus 00:04:07 is 21:04:07. The session
  // file's name begins with a space, which the expected record must keep.
  static CleanupLogIndex::Entry entry(std::string user = "ann") {
    CleanupLogIndex::Entry e;
    e.userName = std::move(user);
    e.status = "Success";
    e.operation = "Automatic Sync";
    e.versionText = "Velmor Version: 1.0";
    e.computerName = "host";
    e.startTime = "03/05/2024 09:00:00 PM";
    e.duration = "00:04:07";
    e.sessionFile = "/home/ann/SessionLogs/Archive Cleanup/ 03-05-2024-21-04-07";
    e.files = 2;
    return e;
  }

  // The file name is the local date of when_, so this finds the index only while the time zone is
  // UTC.
  std::string index() const { return testsupport::TempDir::read(dir_.file("LOGXML/03-05-2024.xml")); }

  const std::chrono::system_clock::time_point when_{std::chrono::seconds(1709672647)};  // 2024-03-05 21:04:07
  testsupport::TempDir dir_;
  testsupport::LocalTimeZone utc_;
};

TEST_F(CleanupLogIndexTest, TheRecordIsTheDocumentedTextWithCodeTen) {
  EXPECT_EQ(
      CleanupLogIndex::recordText(entry(), when_),
      "<record><datetime>Mar 05, 2024 09:04:07 PM</datetime><uname>ann</uname><status>Success</status>"
      "<content><![CDATA[Ref : Username - ann!!!Velmor Version: 1.0!!!Computer Name : host!!!Success!!!"
      "Automatic Sync Start Time : 03/05/2024 09:00:00 PM!!!Automatic Sync End Time : 03/05/2024 09:04:07 "
      "PM!!!]]></content><optype>10</optype><lpath><![CDATA[ 03-05-2024-21-04-07]]></lpath>    "
      "<files>2</files>\n    <filesinsync>0</filesinsync>\n    <logfile>/home/ann/SessionLogs/Archive "
      "Cleanup/ 03-05-2024-21-04-07</logfile>\n    <logname>03-05-2024</logname>\n    "
      "<duration>00:04:07</duration>\n</record>        \n</records>");
  // Without a session file the record is still written, with a fixed text in place of the name.
  auto none = entry();
  none.sessionFile.reset();
  EXPECT_NE(CleanupLogIndex::recordText(none, when_).find("<lpath><![CDATA[No File]]></lpath>"),
            std::string::npos);
}

TEST_F(CleanupLogIndexTest, ValuesCannotBreakTheIndex) {
  auto e = entry("a&b<c>");
  // "]]>" would end a CDATA section early. The expected text splits it over two sections, the
  // first ending in "]]" and the second starting with ">"; outside CDATA the same name is escaped
  // with entities.
  e.sessionFile = "/x/odd]]>name & <more>";
  const std::string text = CleanupLogIndex::recordText(e, when_);
  EXPECT_NE(text.find("<uname>a&amp;b&lt;c&gt;</uname>"), std::string::npos);
  EXPECT_NE(text.find("<lpath><![CDATA[odd]]]]><![CDATA[>name & <more>]]></lpath>"), std::string::npos);
  EXPECT_NE(text.find("<logfile>/x/odd]]&gt;name &amp; &lt;more&gt;</logfile>"), std::string::npos);
}

TEST_F(CleanupLogIndexTest, RecordsOfADayGoIntoOneDocument) {
  const std::string first = CleanupLogIndex::recordText(entry("one"), when_);
  const std::string second = CleanupLogIndex::recordText(entry("two"), when_);
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?><records>";
  ASSERT_TRUE(CleanupLogIndex::append(dir_.path(), std::nullopt, entry("one"), when_));
  EXPECT_EQ(index(), declaration + first);
  ASSERT_TRUE(CleanupLogIndex::append(dir_.path(), std::nullopt, entry("two"), when_));
  // Ten is the length of "</records>". The first record loses that tag and the second brings its
  // own, so the document has one closing tag.
  EXPECT_EQ(index(), declaration + first.substr(0, first.size() - 10) + second);

  // Another writer's CR LF after the closing tag.
  dir_.write("LOGXML/03-05-2024.xml", declaration + "<record>x</record></records>\r\n");
  ASSERT_TRUE(CleanupLogIndex::append(dir_.path(), std::nullopt, entry("one"), when_));
  EXPECT_EQ(index(), declaration + "<record>x</record>" + first);

  // A damaged file is kept aside, not cut.
  dir_.write("LOGXML/03-05-2024.xml", "<records><record>cut off");
  ASSERT_TRUE(CleanupLogIndex::append(dir_.path(), std::nullopt, entry("one"), when_));
  EXPECT_EQ(index(), declaration + first);
  EXPECT_EQ(testsupport::TempDir::read(dir_.file("LOGXML/03-05-2024.xml.damaged")),
            "<records><record>cut off");
}

// Both children append to the same file at the same time. A read and a write that are not kept
// together would lose records or leave a closing tag in the middle.
TEST_F(CleanupLogIndexTest, TwoProcessesAppendingKeepBothRecords) {
  ASSERT_TRUE(CleanupLogIndex::append(dir_.path(), std::nullopt, entry("zero"), when_));
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    // The child reports through its exit status, since a failed expectation in it would not reach
    // the parent. Using _exit also skips the destructors of static objects and the test runner's
    // own exit work, which belong to the parent.
    if (children[i] == 0) {
      bool ok = true;
      for (int n = 0; n < 20; ++n)
        ok = ok && CleanupLogIndex::append(dir_.path(), std::nullopt, entry("p" + std::to_string(i)), when_);
      ::_exit(ok ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = index();
  std::size_t records = 0;
  for (std::size_t at = text.find("<record>"); at != std::string::npos; at = text.find("<record>", at + 1))
    ++records;
  // One record from before the fork and twenty from each child: 1 + 2 * 20 = 41.
  EXPECT_EQ(records, 41u);
  EXPECT_EQ(text.substr(text.size() - 10), "</records>");
  // The first closing tag being the one at the very end proves that there is no other.
  EXPECT_EQ(text.find("</records>"), text.size() - 10);
}

TEST_F(CleanupLogIndexTest, AnIndexFolderThatIsALinkIsNotFollowed) {
  const std::string elsewhere = dir_.file("elsewhere");
  // Writing a file creates the target folder, so the link leads somewhere real and append() must
  // refuse because of the link, not because the folder is missing.
  dir_.write("elsewhere/.keep", "");
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir_.file("LOGXML").c_str()), 0);
  EXPECT_FALSE(CleanupLogIndex::append(dir_.path(), std::nullopt, entry(), when_));
  EXPECT_FALSE(testsupport::TempDir::exists(elsewhere + "/03-05-2024.xml"));
}

}  // namespace
