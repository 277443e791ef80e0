// The folder-size record as the parser fills it from the utility's lines: a line carrying only the file count
// leaves the size absent, a column name differing only in case is ignored, and each line starts empty.
#include <gtest/gtest.h>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FolderSizeData.h"

namespace velmor {
namespace {

TEST(FolderSizeDataTest, EachLineFillsOnlyTheFieldsItCarries) {
  const struct {
    const char* line;
    FolderSizeData::Field size, count;
  } rows[] = {
      {"[4096] [12]", "4096", "12"},
      {R"(<item files_count="7"/>)", std::nullopt, "7"},
      {R"(<item Folder_Size="9" folder_size="10"/>)", "10", std::nullopt},
      {R"(<item Folder_Size="9"/>)", std::nullopt, std::nullopt},
  };
  FolderSizeData record;
  for (const auto& row : rows) {
    ASSERT_EQ(DKSYNCParser::ParseLineStr(row.line, record, 6), DKSYNCParser::kParsed) << row.line;
    EXPECT_EQ(record.folderSize(), row.size) << row.line;
    EXPECT_EQ(record.totalFilesCount(), row.count) << row.line;
  }
}

TEST(FolderSizeDataTest, ClearingAnEmptyRecordLeavesItEmpty) {
  FolderSizeData record;
  record.ClearData();
  EXPECT_FALSE(record.folderSize());
  EXPECT_FALSE(record.totalFilesCount());
  record.Data("5", "files_count");
  record.ClearData();
  EXPECT_FALSE(record.totalFilesCount());
}

}  // namespace
}  // namespace velmor
