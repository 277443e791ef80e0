// The search-line record both programs share: which output names fill which field, and a reused record.
#include <gtest/gtest.h>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/SearchData.h"

namespace search_data_test {

using velmor::DKSYNCParser;
using velmor::SearchData;

TEST(SearchDataTest, ColumnsAndAttributesFillTheirFieldsOnly) {
  SearchData record;
  ASSERT_EQ(DKSYNCParser::ParseLineStr("[drwxr-xr-x] [   4096] [2024/01/02 03:04:05] [Docs/a b]", record, 9,
                                       velmor::SyncParserBuild::application),
            DKSYNCParser::kParsed);
  EXPECT_EQ(record.Permissions(), "drwxr-xr-x");
  EXPECT_EQ(record.FilePath(), "Docs/a b");
  EXPECT_EQ(record.ModifiedTime(), "2024/01/02 03:04:05");
  EXPECT_TRUE(record.FileSize().has_value());
  for (const auto* field : {&record.FileVersion(), &record.InTrash(), &record.FileIndex(), &record.FilePathOld(),
                            &record.FileFoundCount(), &record.resType()})
    EXPECT_FALSE(field->has_value());

  // The next line keeps nothing of the last, the permissions included; names differing in case set nothing.
  ASSERT_EQ(DKSYNCParser::ParseLineStr(R"(<r index="4" fnameold="/o" files_found="9" Perm="d" FNAME="/x"/>)", record, 9,
                                       velmor::SyncParserBuild::application),
            DKSYNCParser::kParsed);
  EXPECT_EQ(record.FileIndex(), "4");
  EXPECT_EQ(record.FilePathOld(), "/o");
  EXPECT_EQ(record.FileFoundCount(), "9");
  EXPECT_FALSE(record.Permissions().has_value());
  EXPECT_FALSE(record.FilePath().has_value());
}

}  // namespace search_data_test
