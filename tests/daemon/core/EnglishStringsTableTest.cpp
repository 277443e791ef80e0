// The daemon's English strings table: every text it holds is that text itself, byte for byte, so the
// e-mail after a scheduled job reads exactly as built; and the texts are looked up in the table of the
// program's resource.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "daemon/engine/ScheduleNoticeTexts.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using testsupport::TempDir;

std::string shippedResourceDir() {
  const char* dir = std::getenv("VELMOR_TEST_SOURCE_DIR");
  return std::string(dir ? dir : "") + "/resources/daemon";
}

// The job facts that take every piece of the subject and the content.
ScheduleNoticeTexts::Facts everyPiece(std::int32_t operationType) {
  ScheduleNoticeTexts::Facts facts;
  facts.account = "acct";
  facts.operationType = operationType;
  facts.status = "Success";
  facts.successCount = 2;
  facts.consideredCount = 3;
  facts.computerName = "desk";
  facts.label = "Scheduled backup";
  facts.detailName = "Backup";
  facts.typeName = "Backup";
  facts.location = "/home/ann";
  facts.startTime = "start";
  facts.endTime = "end";
  facts.fileCountInfoStr = "counts";
  facts.finalStatusStr = "done";
  facts.errorStr = "error";
  facts.opExtraData = "extra";
  facts.errorCode = 1001;
  facts.powerOff = true;
  return facts;
}

class EnglishStringsTableTest : public ::testing::Test {
 protected:
  // A resource folder holding the shipped resource and, when asked, the shipped table.
  void useBundle(bool withTable) {
    fs::remove_all(dir_.file("bundle"));
    fs::create_directories(dir_.file("bundle"));
    fs::copy_file(shippedResourceDir() + "/Localizable.plist", dir_.file("bundle/Localizable.plist"));
    if (withTable) fs::copy_file(shippedResourceDir() + "/en.strings.plist", table());
    ::setenv("VELMOR_BUNDLE_DIR", dir_.file("bundle").c_str(), 1);
    platform::Bundle::main().reloadForTesting();
  }
  ~EnglishStringsTableTest() override {
    ::unsetenv("VELMOR_BUNDLE_DIR");
    platform::Bundle::main().reloadForTesting();
  }
  std::string table() const { return dir_.file("bundle/en.strings.plist"); }

  TempDir dir_;
};

TEST_F(EnglishStringsTableTest, EveryTextIsItsOwnEnglishText) {
  const auto shipped = platform::PropertyList::readDictionary(shippedResourceDir() + "/en.strings.plist");
  ASSERT_TRUE(shipped);
  ASSERT_FALSE(shipped->empty());
  for (const auto& [key, value] : *shipped) EXPECT_EQ(value, platform::PlistValue(key)) << key;

  // The mail's texts come out the same through the table as without it.
  useBundle(false);
  const auto plainSubject = ScheduleNoticeTexts::subject(everyPiece(0));
  const auto plainLocal = ScheduleNoticeTexts::subject(everyPiece(1));
  const auto plainRestore = ScheduleNoticeTexts::subject(everyPiece(2));
  const auto plainContent = ScheduleNoticeTexts::content(everyPiece(0));
  useBundle(true);
  EXPECT_EQ(ScheduleNoticeTexts::subject(everyPiece(0)), plainSubject);
  EXPECT_EQ(ScheduleNoticeTexts::subject(everyPiece(1)), plainLocal);
  EXPECT_EQ(ScheduleNoticeTexts::subject(everyPiece(2)), plainRestore);
  EXPECT_EQ(ScheduleNoticeTexts::content(everyPiece(0)), plainContent);
  EXPECT_NE(plainContent.find("\n\nRegards,"), std::string::npos);
}

TEST_F(EnglishStringsTableTest, TextsAreLookedUpInTheResourcesTable) {
  useBundle(true);
  auto entries = platform::PropertyList::readDictionary(table());
  ASSERT_TRUE(entries);
  ASSERT_TRUE(entries->count("Backup Status Report "));
  (*entries)["Backup Status Report "] = "Report ";
  ASSERT_TRUE(platform::PropertyList::writeFile(table(), platform::PlistValue(*entries), 0644));
  EXPECT_EQ(ScheduleNoticeTexts::loadLanguageString("Backup Status Report "), "Report ");
  EXPECT_EQ(ScheduleNoticeTexts::subject(everyPiece(0)).rfind("Report [acct]", 0), 0u);
  // A text the table does not hold is its own.
  EXPECT_EQ(ScheduleNoticeTexts::loadLanguageString("Not in the table %@"), "Not in the table %@");
}

}  // namespace
}  // namespace velmor::daemon
