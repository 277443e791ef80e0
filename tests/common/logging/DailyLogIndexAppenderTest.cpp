#include "common/logging/DailyLogIndexAppender.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/logging/LogParseOperation.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::DailyLogIndexAppender;
using velmor::LogParseOperation;

std::string record(const std::string& name) {
  return "<record><uname>" + DailyLogIndexAppender::escaped(name) + "</uname></record>\r\n</records>\r\n";
}

std::vector<std::string> unames(const std::string& text) {
  std::vector<std::string> names;
  const LogParseOperation parsed(text);
  if (!parsed.parsedData()) return {"<damaged>"};
  for (const auto& node : *parsed.parsedData()) names.push_back(node.uname);
  return names;
}

TEST(DailyLogIndexAppenderTest, TheClosingTagIsFoundWhateverTheWritersLeftAroundIt) {
  struct Case {
    std::optional<std::string> existing;
    bool damaged;
    std::vector<std::string> names;
  };
  const std::string start = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n";
  const std::vector<Case> cases = {
      {std::nullopt, false, {"new"}},
      {start + "<record><uname>a</uname></record>\n</records>", false, {"a", "new"}},
      {start + "<record><uname>a</uname></record>        \n</records>\r\n", false, {"a", "new"}},
      {start + "<record><uname>a</uname></record>\n</records>\n\n\t  ", false, {"a", "new"}},
      {start + "</records>", false, {"new"}},
      // Cut short by a crash, or no index at all: kept aside, a new file begins.
      {start + "<record><uname>a</uname></rec", true, {"new"}},
      {std::string(), true, {"new"}},
      {"</records>", true, {"new"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto appended = DailyLogIndexAppender::appendedText(cases[i].existing, record("new"));
    EXPECT_EQ(appended.damaged, cases[i].damaged) << i;
    EXPECT_EQ(unames(appended.text), cases[i].names) << i;
  }
}

TEST(DailyLogIndexAppenderTest, ValuesCannotBreakTheFile) {
  EXPECT_EQ(DailyLogIndexAppender::escaped("a&b<c>\"'"), "a&amp;b&lt;c&gt;&quot;&apos;");
  EXPECT_EQ(DailyLogIndexAppender::cdata("x]]>y]]>"), "<![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]>");
  const std::string text =
      DailyLogIndexAppender::appendedText(std::nullopt, "<record><uname>" + DailyLogIndexAppender::cdata("x]]>y & <z>") +
                                                            "</uname></record></records>")
          .text;
  EXPECT_EQ(unames(text), std::vector<std::string>{"x]]>y & <z>"});
}

TEST(DailyLogIndexAppenderTest, AppendsKeepEveryRecordADamagedFileAsideAndRefuseALink) {
  testsupport::TempDir dir;
  const std::string path = dir.file("03-05-2024.xml");
  ASSERT_TRUE(DailyLogIndexAppender::append(path, record("one")));
  ASSERT_TRUE(DailyLogIndexAppender::append(path, record("two & more")));
  EXPECT_EQ(unames(testsupport::TempDir::read(path)), (std::vector<std::string>{"one", "two & more"}));

  dir.write("03-04-2024.xml", "<records><record>");
  ASSERT_TRUE(DailyLogIndexAppender::append(dir.file("03-04-2024.xml"), record("fresh")));
  EXPECT_EQ(testsupport::TempDir::read(dir.file("03-04-2024.xml.damaged")), "<records><record>");
  EXPECT_EQ(unames(testsupport::TempDir::read(dir.file("03-04-2024.xml"))), std::vector<std::string>{"fresh"});

  const std::string target = dir.write("elsewhere", "untouched");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("03-03-2024.xml").c_str()), 0);
  EXPECT_FALSE(DailyLogIndexAppender::append(dir.file("03-03-2024.xml"), record("x")));
  EXPECT_EQ(testsupport::TempDir::read(target), "untouched");
}

TEST(DailyLogIndexAppenderTest, TwoProcessesAppendingAtOnceLoseNoRecord) {
  testsupport::TempDir dir;
  const std::string path = dir.file("03-05-2024.xml");
  constexpr int kEach = 25;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const std::string who = child == 0 ? "child" : "parent";
  for (int i = 0; i < kEach; ++i)
    if (!DailyLogIndexAppender::append(path, record(who + std::to_string(i)))) {
      if (child == 0) ::_exit(1);
      ADD_FAILURE() << i;
    }
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(unames(testsupport::TempDir::read(path)).size(), 2u * kEach);
}

}  // namespace
