#include "app/restore/VersionViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using velmor::app::VersionViewController;

TEST(VersionViewController, TheSelectedVersionsRequestPerPane) {
  VersionViewController pane;
  pane.setVersionsArray({{"3", "12 KB", "03/04/2026 05:06:07", 12288}, {"2", "10 KB", "02/01/2026 01:00:00", 10240}});
  EXPECT_EQ(pane.objectValue("versions", 1), "2");
  EXPECT_EQ(pane.objectValue("mod", 0), "03/04/2026 05:06:07");
  EXPECT_EQ(pane.objectValue("other", 0), "");
  EXPECT_EQ(pane.objectValue("size", 5), "");
  EXPECT_FALSE(pane.startFileVersionRestore());  // nothing selected

  pane.setVersionFilepath(VersionViewController::listingPath("docs/a.txt"));
  pane.setFileLabel(VersionViewController::labelForPath(pane.versionFilePath()));
  pane.setSelectedRow(1);
  EXPECT_EQ(*pane.startFileVersionRestore(), json::parse(R"({"operationType":2,"operationDetailedType":6,"actionType":0,
      "operationData":{"versionRestoreType":1,"versionForRestore":2,
      "OVersionRestoreFileModificationDate":"02/01/2026 01:00:00","OVersionRestoreFileSize":"10 KB",
      "OVersionRestoreFileSizeInBytes":10240.0,"versionRestoreFileName":"/docs/a.txt",
      "OVersionRestoreFileDispalyName":"Versions of file: /docs/a.txt"}})"));

  VersionViewController trash;
  trash.setIsZTSTrash(true);
  trash.setIsLocalDiskOperation(true);
  trash.setVersionsArray({{"4", "1 KB", "01/01/2026 00:00:00", 1}});
  trash.setSelectedRow(0);
  EXPECT_EQ(trash.startFileVersionRestore()->at("operationDetailedType"), 7);
  EXPECT_EQ(trash.startFileVersionRestore()->at("operationType"), 3);
  EXPECT_EQ(VersionViewController::listingPath("/x"), "/x");
}

TEST(VersionViewController, FolderVersionTitles) {
  const std::vector<std::string> expected = {"Most Recent", "2nd Most Recent", "3rd Most Recent", "4th Most Recent",
                                             "10th Most Recent"};
  const std::vector<long> n = {0, 1, 2, 3, 9};
  for (std::size_t i = 0; i < n.size(); ++i) EXPECT_EQ(VersionViewController::folderVersionTitle(n[i]), expected[i]);
}

TEST(VersionViewController, TheEndOfAFileVersionRestore) {
  using End = VersionViewController::VersionEnd;
  auto end = [](std::optional<json> data, const std::string& profile) {
    return VersionViewController::versionRestoreEnd(data, profile, "ann");
  };
  const End older = end(std::nullopt, "ann");
  EXPECT_TRUE(older.succeeded);
  EXPECT_TRUE(older.showCompletionPanel);
  EXPECT_FALSE(end(json{{"completionStatus", 0}}, "bob").showCompletionPanel);
  const End failed = end(json{{"completionStatus", 1}, {"statsData", {{"errorString", "version not found"}}}}, "ann");
  EXPECT_FALSE(failed.showCompletionPanel);
  EXPECT_EQ(failed.failureText, "Unable to continue the operation. \nReason: version not found.");
  EXPECT_EQ(end(json{{"completionStatus", 2}}, "ann").failureText, "Version restore cancelled by the user");
}

}  // namespace
