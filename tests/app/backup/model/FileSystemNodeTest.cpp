/*
 * Checks three things about a file-system node: reading size texts as bytes, ordering two nodes
 * for table columns, and surviving a trip through an archive. The ordering tests build nodes whose
 * two size texts disagree, so a comparison that reads the wrong one gives the wrong sign. The
 * archive test sends a filled node through property-list XML and expects the same result from a
 * direct copy.
 */
#include <gtest/gtest.h>

#include "app/backup/model/FileSystemNode.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace {

TEST(FileSystemNodeTest, SizeTextsToBytes) {
  // Units step by 1024, so "1.5 KB" gives 1.5 * 1024 = 1536. Unit letters are case-sensitive: "12
  // kb" keeps only its number. Text without a number and negative amounts give 0, and a result too
  // large for 64 bits stops at UINT64_MAX instead of wrapping.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"1.5 KB", 1536},     {"2 MB", 2097152},  {"1 TB", 1099511627776},
      {"3 GB", 3221225472}, {"700 bytes", 700}, {"700", 700},
      {"0.5 KB", 0},        {"--", 0},          {"", 0},
      {"-3 KB", 0},         {"12 kb", 12},      {"99999999999999999999 TB", UINT64_MAX},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(FileSystemNode::getFileSize(text), bytes) << text;
}

TEST(FileSystemNodeTest, OrdersAcrossKinds) {
  const FileSystemNode file("/a/zz", "1 KB", "01/01/2024 00:00:00", true, "9 MB");
  const FileSystemNode folder("/a/AA", "9 MB", "01/01/2020 00:00:00", false, "1 KB");
  // Different kinds: equal by size and date, the file first by name and kind in both directions.
  EXPECT_EQ(file.compareSizeAscending(folder), 0);
  EXPECT_EQ(file.compareSizeDescending(folder), 0);
  EXPECT_EQ(file.compareSizeForSearchAscending(folder), 0);
  EXPECT_EQ(file.compareDateAscending(folder), 0);
  EXPECT_EQ(file.compareDateDescending(folder), 0);
  EXPECT_EQ(file.compareVersionForSearchAscending(folder), 0);
  // By name alone "AA" would come before "zz", so these signs show that kind outranks name.
  EXPECT_LT(file.compareNameAscending(folder), 0);
  EXPECT_LT(file.compareNameDescending(folder), 0);
  EXPECT_GT(folder.compareNameDescending(file), 0);
  EXPECT_LT(file.compare(folder), 0);
  EXPECT_EQ(file.compare(file), 0);

  // Same kind: the table's size text (fileVersion), the search size (fileSize), names without case, dates.
  const FileSystemNode other("/a/BB", "2 KB", "02/01/2024 00:00:00", true, "10 KB");
  // 9 MB against 10 KB: the unit has to count, since the bare numbers would give the opposite
  // sign.
  EXPECT_GT(file.compareSizeAscending(other), 0);
  EXPECT_LT(file.compareSizeDescending(other), 0);
  EXPECT_LT(file.compareSizeForSearchAscending(other), 0);
  EXPECT_GT(file.compareNameAscending(other), 0);
  EXPECT_LT(file.compareNameDescending(other), 0);
  EXPECT_LT(file.compareDateAscending(other), 0);
  EXPECT_GT(file.compareDateDescending(other), 0);
  // Here the leading numbers decide; comparing bytes or plain text would both put "9 MB" after "10
  // KB".
  EXPECT_LT(file.compareVersionForSearchAscending(other), 0);  // 9 before 10
  EXPECT_EQ(file.compareParentFolderPath(other), 0);
  EXPECT_LT(FileSystemNode("/a/x", "", "", true, "")
                .compareParentFolderPath(FileSystemNode("/b/x", "", "", true, "")),
            0);
  const FileSystemNode undated("/a/c", "", "yesterday", true, "");
  EXPECT_EQ(file.compareDateAscending(undated), 0);
}

TEST(FileSystemNodeTest, ArchiveKeepsTheEightFields) {
  FileSystemNode node("/home/anna/Documents", "--", "03/04/2024 05:06:07", true, "1.5 KB");
  node.checkBoxState = 1;
  node.sizeInBytes = 1536;
  node.mSize = 77;
  node.encFileName = "enc";
  node.folderID = "12";
  node.mpcName = "pc";
  EXPECT_EQ(node.relativePath, "Documents");

  // Through the file form, as a table keeps its rows.
  const auto bytes = platform::PropertyList::toXml(node.encodeWithCoder());
  const auto parsed = platform::PropertyList::parse(bytes);
  ASSERT_TRUE(parsed && parsed->isDict());
  EXPECT_EQ(parsed->asDict()->size(), 8u);
  // copy() is held to the same result as the archive: fields outside the eight, such as mSize with
  // its 77, return to their defaults.
  for (const FileSystemNode& back : {FileSystemNode::initWithCoder(*parsed->asDict()), node.copy()}) {
    EXPECT_EQ(back.fullPath, node.fullPath);
    EXPECT_EQ(back.relativePath, "Documents");
    EXPECT_EQ(back.fileSize, "--");
    EXPECT_EQ(back.modificationDate, node.modificationDate);
    EXPECT_EQ(back.fileVersion, "1.5 KB");
    EXPECT_TRUE(back.isAFile);
    EXPECT_EQ(back.checkBoxState, 1);
    EXPECT_EQ(back.sizeInBytes, 1536);
    EXPECT_EQ(back.mSize, 0);
    EXPECT_TRUE(back.encFileName.empty() && back.folderID.empty() && back.mpcName.empty());
  }

  // Without an exact size the key is left out, and a damaged archive reads as empty fields.
  EXPECT_FALSE(FileSystemNode("/x", "", "", false, "").encodeWithCoder().contains("sizeInBytes"));
  // Both values have the wrong type for their key; the size ends as no value rather than 0.
  const auto damaged = FileSystemNode::initWithCoder({{"fullPath", 5}, {"sizeInBytes", "many"}});
  EXPECT_TRUE(damaged.fullPath.empty());
  EXPECT_EQ(damaged.sizeInBytes, std::nullopt);
}

}  // namespace
}  // namespace velmor::app
