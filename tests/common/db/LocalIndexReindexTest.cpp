// The re-index's writes into a device index, the application's open that leaves a missing index alone, and
// the search key whose "*" is a wildcard.
#include <filesystem>

#include "common/db/LocalIndexReads.h"
#include "tests/common/db/LocalIndexFixture.h"

using velmor::LocalIndexReads;
using velmor::LocalIndexResultRecord;
using velmor::LocalVDDatabaseWrapper;

namespace {

class LocalIndexReindexTest : public testsupport::LocalIndexTest {
 protected:
  static LocalIndexResultRecord file(const std::string& name, const std::string& version, const std::string& enc) {
    LocalIndexResultRecord record;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"FilePath", name}, {"FileModificationTime", "2024/03/04 10:00:00"}, {"FileSize", "12"},
             {"VersionNumber", version}, {"folderID", "fid1"}, {"mpcName", "MacBook"}, {"encFilename", enc}})
      record.set(key, value);
    return record;
  }
};

TEST_F(LocalIndexReindexTest, AMissingIndexIsLeftAloneUnlessAReindexBuildsIt) {
  auto reader = makeWrapper();
  reader->setMissingIndex(LocalVDDatabaseWrapper::MissingIndex::refuse);
  EXPECT_FALSE(reader->initializeDatabaseAtPath(folder(), kUser, true));
  EXPECT_FALSE(std::filesystem::exists(indexPath()));

  reader->setIsCalledFromReindexing(true);
  EXPECT_TRUE(reader->initializeDatabaseAtPath(folder(), kUser, true));
  EXPECT_TRUE(std::filesystem::exists(indexPath()));
}

TEST_F(LocalIndexReindexTest, FoldersGetTheirOwnDepthAndFilesKeepTheirFirstRow) {
  auto wrapper = makeWrapper();
  wrapper->setIsCalledFromReindexing(true);
  ASSERT_TRUE(wrapper->initializeDatabaseAtPath(folder(), kUser, true));
  ASSERT_TRUE(wrapper->initializeReIndex());
  wrapper->addFolderToDatabase("/MacBook/Users/ann", "", "1024");
  wrapper->addFolderToDatabase("/", "", "1024");  // nothing for the root
  EXPECT_EQ(wrapper->addFilesToDatabase({file("a.txt", "2", "E2"), file("a.txt", "1", "E1")}, "/MacBook/Users/ann"), 1u);
  auto incomplete = file("b.txt", "1", "E3");
  incomplete.values.erase("folderID");
  EXPECT_EQ(wrapper->addFilesToDatabase({incomplete}, "/MacBook/Users/ann"), 0u);
  // A folder without a row takes no files.
  EXPECT_EQ(wrapper->addFilesToDatabase({file("c.txt", "1", "E4")}, "/Elsewhere"), 0u);
  ASSERT_TRUE(wrapper->concludeReIndex());

  EXPECT_EQ(rows("SELECT NAME, LEVEL_NO FROM dkfolder ORDER BY NAME"),
            (std::vector<std::string>{"'/'|0", "'/MacBook/'|1", "'/MacBook/Users/'|2", "'/MacBook/Users/ann/'|3"}));
  EXPECT_EQ(rows("SELECT NAME, FILE_OR_FOLDER, ENC_NAME, MPC, FOLDER_ID FROM dkfile"),
            (std::vector<std::string>{"'a.txt'|2|E2|MacBook|fid1"}));
}

TEST_F(LocalIndexReindexTest, TheApplicationsKeyHasPercentAsItsOnlyWildcard) {
  auto wrapper = makeWrapper();
  wrapper->setIsCalledFromReindexing(true);
  ASSERT_TRUE(wrapper->initializeDatabaseAtPath(folder(), kUser, true));
  ASSERT_TRUE(wrapper->initializeReIndex());
  wrapper->addFolderToDatabase("/Docs", "", "1024");
  wrapper->addFilesToDatabase({file("a_b.txt", "1", "1"), file("axb.txt", "1", "2"), file("report 2024.pdf", "1", "3"),
                               file("back\\slash", "1", "4")},
                              "/Docs");
  ASSERT_TRUE(wrapper->concludeReIndex());
  velmor::Database db(indexPath());
  ASSERT_TRUE(db.open());
  struct Case {
    const char* key;
    std::vector<std::string> found;
  } cases[] = {
      {"a_b", {"/Docs/a_b.txt"}},
      {"r*2024", {"/Docs/report 2024.pdf"}},
      {"r%2024", {}},
      {"k\\s", {"/Docs/back\\slash"}},
      {"*", {"/Docs/a_b.txt", "/Docs/axb.txt", "/Docs/back\\slash", "/Docs/report 2024.pdf"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& record : LocalIndexReads::search(db, c.key, "/", LocalIndexReads::KeyForm::starWildcard))
      names.push_back(*record.value("FileName"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.found) << c.key;
  }
  // The plain form keeps "*" literal.
  EXPECT_TRUE(LocalIndexReads::search(db, "r*2024", "/").empty());
}

}  // namespace
