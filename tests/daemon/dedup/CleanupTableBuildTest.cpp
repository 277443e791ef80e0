#include "daemon/dedup/CleanupTableBuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/db/Database.h"
#include "common/db/DatabaseQueue.h"
#include "tests/daemon/dedup/DedupFixture.h"

namespace velmor::daemon {
namespace {

class CleanupTableBuildTest : public DedupFixture {
 protected:
  void SetUp() override {
    DedupFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(db_->cleanup().updateCleanupTableWithFilePaths({"/old/kept.txt"}, profile_->name(), "Online"));
  }

  static std::vector<std::string> batch(const std::string& folder, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(folder + "/f" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt"));
    return paths;
  }
};

TEST_F(CleanupTableBuildTest, BatchesStoredWhileTheNextIsReadAllLandBeforeTheTableIsPutInPlace) {
  auto build = CleanupTableBuild::begin(db_);
  ASSERT_TRUE(build);
  // Two batches of one folder, the second repeating a path of the first: it is stored once.
  std::vector<std::string> second = batch("/data/a", 3);
  second.push_back("/data/b/g.png");
  ASSERT_TRUE(build->store(batch("/data/a", 2), profile_->name()));
  ASSERT_TRUE(build->store(second, profile_->name()));
  ASSERT_TRUE(build->commit());
  EXPECT_EQ(cleanupRowThumbs(), (std::map<std::string, int>{
                                    {"/data/a/f0.txt", 0}, {"/data/a/f1.jpg", 1}, {"/data/a/f2.txt", 0}, {"/data/b/g.png", 1}}));
  EXPECT_FALSE(std::filesystem::exists(build->path()));
}

TEST_F(CleanupTableBuildTest, ARefusedBatchStopsTheNextOneAndTheBuildIsNeverPutInPlace) {
  const auto before = cleanupRowThumbs();
  auto build = CleanupTableBuild::begin(db_);
  ASSERT_TRUE(build);
  // The build's file loses its table: no batch can be stored. The refusal of the first is the answer to
  // the second, which is not started.
  ASSERT_TRUE(db_->cleanupDbQueue()->inDatabase([](Database& db) { db.executeUpdate("DROP TABLE dkfile_cleanup"); }));
  EXPECT_TRUE(build->store(batch("/data/a", 3), profile_->name()));
  EXPECT_FALSE(build->store(batch("/data/b", 3), profile_->name()));
  EXPECT_FALSE(build->commit());
  EXPECT_TRUE(build->finished());
  EXPECT_FALSE(std::filesystem::exists(build->path()));
  EXPECT_EQ(cleanupRowThumbs(), before);
}

}  // namespace
}  // namespace velmor::daemon
