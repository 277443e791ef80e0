#include "common/logging/LogLines.h"

#include <gtest/gtest.h>

#include "tests/common/logging/LoggingFixture.h"

namespace {

using namespace velmor;

TEST(LogLinesTest, LineFormsAreExact) {
  EXPECT_EQ(LogLines::traceLine("D", "m"), "D : m \n");
  EXPECT_EQ(LogLines::keyedSessionLine("D", "m"), "Information : D : m \n");
  EXPECT_EQ(LogLines::sessionLine("m"), "m\n");
  EXPECT_EQ(LogLines::sessionLine(""), "\n");
}

TEST(LogLinesTest, DatesUseTheTwoPatterns) {
  DKUtility::setFormatTimeZone("UTC");
  EXPECT_EQ(LogLines::dateText(testsupport::loggingTestTime(), LogLines::kBufferedDatePattern),
            testsupport::kBufferedTestDate);
  EXPECT_EQ(LogLines::dateText(testsupport::loggingTestTime(), LogLines::kLineDatePattern),
            "Thu Mar 7 2024 9:5:12 AM");
  DKUtility::setFormatTimeZone(std::nullopt);
}

TEST(LogLinesTest, ReplaceIgnoringCase) {
  struct Case {
    const char* text;
    const char* target;
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"user OldName and OLDNAME", "oldname", "new", "user new and new"},
      {"no match here", "oldname", "new", "no match here"},
      {"aaa", "aa", "b", "ba"},
      {"x", "", "y", "x"},
      {"Ünïcode oldname", "OLDNAME", "n", "Ünïcode n"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogLines::replaceIgnoringCase(c.text, c.target, c.replacement), c.expected);
}

class LogRewriteTest : public testsupport::LoggingFixture {};

TEST_F(LogRewriteTest, UserNameAndProductWordInAnyCase) {
  services_->setDunmeerUserName("old@example.com");
  services_->setVelmorUserName("new@example.com");
  EXPECT_EQ(LogLines::rewriteLine("login OLD@Example.com at ::DUNMEER"), "login new@example.com at ::velmor");
  services_->setDunmeerUserName("");
  EXPECT_EQ(LogLines::rewriteLine("login old@example.com"), "login old@example.com");
}

TEST_F(LogRewriteTest, WithoutAControllerNamesStay) {
  velmor::DaemonServices::setShared(nullptr);
  EXPECT_EQ(LogLines::rewriteLine("user old ::dunmeer"), "user old ::velmor");
}

TEST_F(LogRewriteTest, SyncLineMakerWordOnlyForDunmeer) {
  EXPECT_EQ(LogLines::rewriteSyncLine("sync in Dunmeer by VELMOR"), "sync in velmor by VELMOR");
  testsupport::TestResource other(platform::PlistDict{{"ApplicationName", "Dunmeer"}});
  EXPECT_EQ(LogLines::rewriteSyncLine("sync in Dunmeer by VELMOR"), "sync in dunmeer by dunmeer");
}

TEST_F(LogRewriteTest, CleanupLineTakesTheCallersSpelling) {
  EXPECT_EQ(LogLines::rewriteCleanupLine("ALICE alice Alice ::dunmeer", "Alice"), "Alice Alice Alice ::velmor");
}

TEST(LogLinesTest, Utf16MeasuresAndTails) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  EXPECT_EQ(LogLines::utf16Length("abc"), 3u);
  EXPECT_EQ(LogLines::utf16Length("é"), 1u);
  EXPECT_EQ(LogLines::utf16Length(emoji), 2u);
  // Long texts are measured several bytes at a time: every mix, at every offset from the start.
  for (std::size_t lead = 0; lead < 9; ++lead) {
    const std::string text = std::string(lead, 'a') + "x\xC3\xA9y\xE2\x82\xAC" + emoji + "abcdefgh" + emoji + emoji + "z";
    EXPECT_EQ(LogLines::utf16Length(text), lead + 1 + 1 + 1 + 1 + 2 + 8 + 4 + 1) << lead;
  }
  EXPECT_EQ(LogLines::utf16Tail("abcdef", 3), "def");
  EXPECT_EQ(LogLines::utf16Tail("a" + emoji + "b", 3), emoji + "b");
  // A cut that would split the pair starts after it.
  EXPECT_EQ(LogLines::utf16Tail("a" + emoji + "b", 2), "b");
  EXPECT_TRUE(LogLines::isValidUtf8("plain é " + emoji));
  for (const char* bad : {"\xC3", "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(LogLines::isValidUtf8(bad)) << bad;
}

}  // namespace
