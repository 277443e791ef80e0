#include "common/db/FileRecordBatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/db/Database.h"

namespace {

using velmor::EnumeratedFileRecord;
using velmor::FileRecordBatch;

std::vector<std::string> namesOf(FileRecordBatch& batch, const FileRecordBatch::Folder& folder) {
  std::vector<std::string> out;
  for (const auto& name : batch.names(folder)) out.emplace_back(name.stored);
  return out;
}

// The range read meets a folder's names in the order the table's index returns them, so the batch's order
// must be the table's, quotes included ("'a b'" comes before "'a'": a space sorts below the quote).
TEST(FileRecordBatchTest, EachFolderHoldsItsDistinctNamesInTheTablesOrder) {
  const std::vector<std::string> files = {"ab", "a", "é", "a b", "B", "a-b", "a", "A", "a.", "b"};
  std::vector<EnumeratedFileRecord> records;
  for (const auto& file : files) {
    records.push_back({"/data/one/" + file, "", 1, false});
    records.push_back({"/data/two/" + file, "", 1, false});
  }
  FileRecordBatch batch(records);

  velmor::Database db(std::nullopt);
  ASSERT_TRUE(db.openWithOutKey());
  ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (NAME char(1024) not null, UNIQUE(NAME))"));
  for (const auto& file : files) ASSERT_TRUE(db.executeUpdate("INSERT OR IGNORE INTO t VALUES (?)", {"'" + file + "'"}));
  std::vector<std::string> tableOrder;
  auto rows = db.executeQuery("SELECT NAME FROM t ORDER BY NAME");
  ASSERT_TRUE(rows);
  while (rows->next()) tableOrder.push_back(rows->stringForColumnIndex(0));

  auto& one = batch.folderOf(0);
  auto& two = batch.folderOf(1);
  EXPECT_EQ(one.path, "/data/one");
  EXPECT_EQ(two.path, "/data/two");
  EXPECT_EQ(namesOf(batch, one), tableOrder);
  EXPECT_EQ(namesOf(batch, two), tableOrder);
  // A file listed twice is one name: what is learnt of its row holds for both records.
  EXPECT_EQ(&batch.nameOf(2), &batch.nameOf(12));
  EXPECT_NE(&batch.nameOf(2), &batch.nameOf(3));
}

TEST(FileRecordBatchTest, SpellingsOfOneFolderShareItAndRowsKeepTheirDates) {
  FileRecordBatch batch({{"/top.txt", "", 1, false},
                         {"relative.txt", "", 1, false},
                         {"/d/sub/", "", 1, false},
                         {"/d/file", "", 1, false}});
  // "" names the same folder row as "/".
  EXPECT_EQ(&batch.folderOf(0), &batch.folderOf(1));
  EXPECT_EQ(batch.folderOf(0).path, "/");
  EXPECT_EQ(namesOf(batch, batch.folderOf(0)), (std::vector<std::string>{"'relative.txt'", "'top.txt'"}));
  EXPECT_EQ(&batch.folderOf(2), &batch.folderOf(3));
  EXPECT_EQ(batch.nameOf(2).stored, "'sub'");

  auto& name = batch.nameOf(3);
  EXPECT_FALSE(name.hasRow);
  batch.setRow(name, 7, "01-02-2024 10:00:00", 5);
  batch.setRow(batch.nameOf(2), 8, "03-04-2024 11:00:00", 6);
  batch.setRow(name, 7, "05-06-2024 12:00:00", 9);
  EXPECT_TRUE(name.hasRow);
  EXPECT_EQ(name.fileId, 7);
  EXPECT_EQ(name.size, 9);
  EXPECT_EQ(batch.lmd(name), "05-06-2024 12:00:00");
  EXPECT_EQ(batch.lmd(batch.nameOf(2)), "03-04-2024 11:00:00");
}

}  // namespace
