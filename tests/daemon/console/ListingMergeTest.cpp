/*
 * Tests how a fresh server listing is merged into the record database of an account. Rows are
 * first collected in a separate listing database made by createListingDatabase and filled by
 * writeRows; merge then brings the record database in line with it, removes the listing and marks
 * the account's details file. If no listing database exists, merge must fail and leave the records
 * and the details as they were, since an absent listing must not be taken for an empty server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "daemon/console/ListingMerge.h"
#include "daemon/console/RecordPathForms.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using velmor::VDDatabaseWrapper;
using velmor::daemon::ListedRow;
using velmor::daemon::ListingMerge;
using velmor::daemon::RecordPathForms;

// The static folder is made at the first call and lasts until the process ends, so the tests of
// one process share it. The databases lie in dir_ instead and are new for each test.
std::string testRoot() {
  static const testsupport::TempDir dir;
  return dir.path();
}

// The record database of "ann" with a file still listed (dated, stamped), one the server no longer holds
// and one whose name holds a quote.
class ListingMergeTest : public ::testing::Test {
 protected:
  ListingMergeTest()
      : resource_(PlistDict{{"LDBDetailsFilePath", PlistValue(testRoot() + "/%@/LDBDetails.plist")}}),
        merge_(dir_.file("listing"), dir_.file("ldb"), "ann") {}

  void SetUp() override {
    std::filesystem::create_directories(testRoot() + "/ann");
    // Written afresh before each test because the folder is shared: the listing mark left by an
    // earlier merge would otherwise still be found by a test that expects none.
    ASSERT_TRUE(platform::PropertyList::writeFile(testRoot() + "/ann/LDBDetails.plist",
                                                  PlistValue(PlistDict{{"User Name", PlistValue("ann")}}), 0644));
    VDDatabaseWrapper db;
    db.setPause([](auto) {});
    ASSERT_TRUE(db.initializeDatabaseAtPath(dir_.file("ldb"), "ann", true));
    db.closeDatabase();
    // The first wrapper only creates the database and its tables; the rows go in through a second
    // one that opens ann.dk by name. In each row the second value is FILE_LMD, the seventh
    // BKSET_LMD and the eighth SYNC_DATE, the columns that records() reads back.
    VDDatabaseWrapper rows;
    rows.openDatabaseAtPath(dir_.file("ldb"), std::string("ann.dk"));
    ASSERT_TRUE(rows.insertValues({path("/kept.txt"), "old", 5, "NA", "NA", 0, "stamp", "2024-03-01 10:00:00 +0000"},
                                  "FILE_TABLE"));
    ASSERT_TRUE(rows.insertValues({path("/gone.txt"), "old", 5, "NA", "NA", 0, "stamp", "NA"}, "FILE_TABLE"));
    ASSERT_TRUE(rows.insertValues({path("/it's.txt"), "old", 9, "NA", "NA", 0, "stamp", "NA"}, "FILE_TABLE"));
  }

  static std::string path(const std::string& server) { return RecordPathForms::recordForm(server, false); }

  // FILEPATH, FILE_LMD, BKSET_LMD and SYNC_DATE of the record database's rows.
  std::vector<std::vector<std::string>> records() const {
    std::vector<std::vector<std::string>> out;
    velmor::Database db(merge_.recordDatabase());
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery("SELECT FILEPATH, FILE_LMD, BKSET_LMD, SYNC_DATE FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next())
      out.push_back({rs->stringForColumnIndex(0), rs->stringForColumnIndex(1), rs->stringForColumnIndex(2),
                     rs->stringForColumnIndex(3)});
    return out;
  }

  testsupport::TestResource resource_;
  testsupport::TempDir dir_;
  ListingMerge merge_;
};

TEST_F(ListingMergeTest, ListedFilesKeepTheirOldColumnsAndUnlistedOnesGo) {
  ASSERT_TRUE(merge_.createListingDatabase());
  ASSERT_TRUE(merge_.writeRows({{path("/kept.txt"), "new", 6}, {path("/it's.txt"), "new", 9}, {path("/new.txt"), "n", 1}}));
  // A second row of a listed path is skipped, not an error.
  ASSERT_TRUE(merge_.writeRows({{path("/new.txt"), "again", 2}}));
  ASSERT_TRUE(merge_.merge(std::chrono::system_clock::now()));
  // For a path in both databases the old row wins: kept.txt stays at old although the listing says
  // new, and keeps its stamp and date. gone.txt was not listed and is removed. new.txt has n from
  // the first row written for it, not again from the second, and NA where a listing has no value.
  EXPECT_EQ(records(), (std::vector<std::vector<std::string>>{
                           {path("/it's.txt"), "old", "stamp", "NA"},
                           {path("/kept.txt"), "old", "stamp", "2024-03-01 10:00:00 +0000"},
                           {path("/new.txt"), "n", "NA", "NA"},
                       }));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("listing")));
  const auto details = platform::PropertyList::readDictionary(testRoot() + "/ann/LDBDetails.plist");
  ASSERT_TRUE(details);
  EXPECT_EQ(details->at("Is listing done for recalculate"), PlistValue(true));
  EXPECT_TRUE(details->count("Login Date"));
}

TEST_F(ListingMergeTest, WithoutAListingDatabaseTheRecordDatabaseStays) {
  const auto before = records();
  ASSERT_EQ(before.size(), 3u);
  // No listing database was made (the listing was refused or never arrived), or it was discarded.
  EXPECT_FALSE(merge_.merge(std::chrono::system_clock::now()));
  EXPECT_EQ(records(), before);
  ASSERT_TRUE(merge_.createListingDatabase());
  // After discard there is no listing database to write to, so both writeRows and merge must
  // answer false.
  merge_.discard();
  EXPECT_FALSE(merge_.writeRows({{path("/x"), "x", 1}}));
  EXPECT_FALSE(merge_.merge(std::chrono::system_clock::now()));
  EXPECT_EQ(records(), before);
  const auto details = platform::PropertyList::readDictionary(testRoot() + "/ann/LDBDetails.plist");
  EXPECT_FALSE(details->count("Is listing done for recalculate"));
}

}  // namespace
