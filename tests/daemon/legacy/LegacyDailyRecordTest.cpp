// The day's log record of an older operation and the monitors' rows: the file made by the first record and
// kept one list by the next, the elements of each kind in their order, values that would break the XML,
// the cut of the log name and one row per signed-in profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/LegacyDailyRecord.h"
#include "daemon/legacy/UnavailableLegacyController.h"
#include "platform/Clock.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

// Names in document order, so a comparison also catches elements that change places.
std::vector<std::string> childNames(const pugi::xml_node& node) {
  std::vector<std::string> names;
  for (const auto& child : node.children()) names.emplace_back(child.name());
  return names;
}

class LegacyDailyRecordTest : public LegacyFixture {
 protected:
  // The file is named after the local date of the clock. No test moves the clock, so each call
  // within a test gives the same path.
  std::string indexPath() const {
    return homeFile(".local/share/velmor/SessionLogs/LOGXML/" +
                    DKUtility::localTimeText(clock_->systemNow(), "%m-%d-%Y") + ".xml");
  }
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(LegacyDailyRecordTest, TheFirstRecordMakesTheFileAndTheSecondKeepsOneList) {
  const LegacyDailyRecord record(profile_, {LegacyKind::online}, clock_);
  LegacyDailyRecord::SessionInformation info;
  info.opType = "Backup";
  info.totalFileCount = 4;
  info.totalfiles = 3;
  const LegacyDailyRecord::WriterState writer{"acct", "Failure", "start", std::nullopt};
  ASSERT_TRUE(record.sessionLogInformation(info, writer));
  const std::string first = testsupport::TempDir::read(indexPath());
  // A find at position 0 means that the text starts with this declaration and the list.
  EXPECT_EQ(first.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><records>", 0), 0u) << first;
  ASSERT_TRUE(record.sessionLogInformation(info, writer));

  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(indexPath().c_str()));
  const auto records = document.child("records");
  // The parser drops the declaration by default, so the one child is the list; a second list
  // behind the first would make two.
  EXPECT_EQ(std::distance(document.children().begin(), document.children().end()), 1);
  EXPECT_EQ(std::distance(records.children("record").begin(), records.children("record").end()), 2);
  // The index belongs to the profile's user, readable by it alone.
  EXPECT_EQ(std::filesystem::status(indexPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LegacyDailyRecordTest, EachKindWritesItsElementsInOrder) {
  struct Row {
    LegacyKindFacts kind;
    std::vector<std::string> elements;
    bool logfileAsCdata;
  };
  // The eight elements that open a record of each kind; join adds what the kind writes after them.
  const std::vector<std::string> head = {"datetime", "uname", "status", "duration", "files", "filesinsync",
                                         "content", "optype"};
  const auto join = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // The kinds differ in the tail: an online backup ends with lpath, a local one has none and keeps
  // its log path in CDATA, and a restore puts lpath before logfile, unless its second flag is set,
  // which drops lpath.
  const Row rows[] = {
      {{LegacyKind::online}, join({"logfile", "logname", "size", "alert", "backedupfiles", "lpath"}), false},
      {{LegacyKind::local}, join({"logfile", "logname", "size", "alert", "backedupfiles"}), true},
      {{LegacyKind::restore}, join({"lpath", "logfile", "logname"}), false},
      {{LegacyKind::restore, true}, join({"logfile", "logname"}), false},
  };
  for (const Row& row : rows) {
    const LegacyDailyRecord record(profile_, row.kind, clock_);
    LegacyDailyRecord::SessionInformation info;
    info.opType = row.kind.operationName();
    info.duration = "00:00:01";
    info.logFilePath = "/logs/12-01-2026_1.txt";
    info.alertString = "alert";
    info.totalfiles = 1;
    const std::string text = record.recordText(info, {"acct", "Success", "start", "upload.txt"}, clock_->systemNow());
    pugi::xml_document document;
    // recordText gives a bare record without a declaration, so the list element is put around it
    // here.
    ASSERT_TRUE(document.load_string(("<records>" + text).c_str())) << text;
    const auto node = document.child("records").child("record");
    EXPECT_EQ(childNames(node), row.elements) << row.kind.operationName();
    // CDATA is kept as a node type of its own, which the text alone wouldn't show.
    EXPECT_EQ(node.child("logfile").first_child().type() == pugi::node_cdata, row.logfileAsCdata)
        << row.kind.operationName();
    EXPECT_EQ(node.child("optype").text().as_string(), *LegacyDailyRecord::operationType(row.kind.operationName()));
    if (row.kind.isBackup()) {
      // No size was set in info, and the record shows that as this text.
      EXPECT_STREQ(node.child("size").text().as_string(), "(null)");
    }
    // An empty node here means that the element is missing, not that it has no content, so kinds
    // without lpath skip the comparison.
    if (!node.child("lpath").empty()) {
      EXPECT_STREQ(node.child("lpath").text().as_string(), "upload.txt");
    }
  }
  // The restore's counts line names the restore location.
  const LegacyDailyRecord restore(profile_, {LegacyKind::restore}, clock_);
  LegacyDailyRecord::SessionInformation info;
  info.syncFileCount = 7;
  const std::string text = restore.recordText(info, {"acct", "Success", "start", std::nullopt}, clock_->systemNow());
  EXPECT_NE(text.find("Files already present in the restore location: 7!!!"), std::string::npos) << text;
  // The writer state names no file for lpath, and the record says so in words.
  EXPECT_NE(text.find("<![CDATA[No File]]>"), std::string::npos) << text;
}

TEST_F(LegacyDailyRecordTest, ValuesThatLookLikeMarkupReadBackAsTheyWere) {
  const LegacyDailyRecord record(profile_, {LegacyKind::online}, clock_);
  LegacyDailyRecord::SessionInformation info;
  info.opType = "Backup";
  // ]]> would end a CDATA section and < or & would start markup, so each has to be escaped or
  // split on writing.
  info.alertString = "a & b < c ]]> d";
  info.logFilePath = "/logs/x]]>y&<.txt";
  ASSERT_TRUE(record.sessionLogInformation(info, {"acct", "Fail & <retry>", "start", "u]]>v"}));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(indexPath().c_str()));
  const auto node = document.child("records").child("record");
  EXPECT_STREQ(node.child("alert").text().as_string(), "a & b < c ]]> d");
  EXPECT_STREQ(node.child("status").text().as_string(), "Fail & <retry>");
  EXPECT_STREQ(node.child("logfile").text().as_string(), "/logs/x]]>y&<.txt");
  // lpath is put together from all its children, since a CDATA text holding ]]> can only be
  // written as several sections; text() would return just the first part.
  std::string lpath;
  for (const auto& part : node.child("lpath").children()) lpath += part.value();
  EXPECT_EQ(lpath, "u]]>v");
}

TEST_F(LegacyDailyRecordTest, TheMonitorsLogNameIsCutAfterItsThirdPart) {
  // The name is split at hyphens and three parts are kept. 12-01-2026_101010.txt has just three,
  // so it stays whole; 12-01-2026-10-10.txt has five and loses the last two. Spaces around the
  // parts go, and a name without hyphens stays as it is.
  const std::pair<const char*, const char*> rows[] = {
      {"/logs/12-01-2026_101010.txt", "12-01-2026_101010.txt"},
      {"/logs/12-01-2026-10-10.txt", "12-01-2026"},
      {"/logs/ 12 - 01 -2026-x", "12-01-2026"},
      {"/logs/single", "single"},
  };
  for (const auto& [path, want] : rows) EXPECT_EQ(LegacyDailyRecord::logfileName(path), want) << path;
}

TEST_F(LegacyDailyRecordTest, OnlyTheJobsOwnProfileGetsItsRowWhileSignedInToTheAccount) {
  writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}});
  // Another profile signed in to the same account hears nothing of this profile's job.
  host_.setProfiles({"jane", profile_.name});
  auto controller = std::make_shared<UnavailableLegacyController>(startOf(LegacyKind::online), host_, clock_);
  ASSERT_TRUE(controller->setUserDetails());
  controller->postLogNotification("Inprogress", "Dec 01, 2026 10:00:00 AM", "");
  std::vector<std::string> to;
  for (const auto& sent : host_.sent()) {
    to.push_back(sent.to);
    EXPECT_EQ(sent.message["type"], "InProgressLog");
    EXPECT_EQ(sent.message["data"]["opType"], "Backup");
    // Nothing has been counted yet; the count still goes out, as text.
    EXPECT_EQ(sent.message["data"]["SyncFileCount"], "0");
    EXPECT_EQ(sent.message["data"]["username"], "acct");
  }
  // The whole list is compared, so a row sent to jane or a second one to this profile would fail.
  EXPECT_EQ(to, (std::vector<std::string>{"monitor:" + profile_.name}));

  // With only jane left, the job's own profile is no longer there, and the number of sent messages
  // must not grow.
  host_.setProfiles({"jane"});
  const auto before = host_.sent().size();
  controller->postLogNotification("Error", "", "");
  EXPECT_EQ(host_.sent().size(), before);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
