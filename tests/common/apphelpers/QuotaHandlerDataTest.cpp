#include <gtest/gtest.h>

#include "common/apphelpers/QuotaHandlerData.h"
#include "common/foundation/DKSYNCParser.h"

using velmor::DKSYNCParser;
using velmor::SyncParserBuild;
using velmor::app::QuotaHandlerData;

TEST(QuotaHandlerDataTest, TakesBothSpellingsOfEachFieldAndForgetsThemOnTheNextLine) {
  struct Case {
    const char* line;
    std::optional<std::string> used, count, total;
  } cases[] = {
      {R"(<quota quota_used="10" files_count="3" totalquota="100"/>)", "10", "3", "100"},
      {R"(<quota usedquota="11" filecount="4"/>)", "11", "4", std::nullopt},
      {R"(<quota used="12" QUOTA_USED="13"/>)", std::nullopt, std::nullopt, std::nullopt},
  };
  QuotaHandlerData record;
  for (const auto& c : cases) {
    ASSERT_EQ(DKSYNCParser::ParseLineStr(c.line, record, 10, SyncParserBuild::application), 0) << c.line;
    EXPECT_EQ(record.usedQuota(), c.used) << c.line;
    EXPECT_EQ(record.totalFilesCount(), c.count) << c.line;
    EXPECT_EQ(record.totalQuota(), c.total) << c.line;
  }
}
