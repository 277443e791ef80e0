/*
 * Checks how finished progress databases in a folder are merged into the local index, and which
 * files there are passed over. A progress database is written through one wrapper, renamed to a
 * .dkt name and then met by the merging wrapper, which gives an outcome for each file it took up.
 * The index has to be made first, or the merge fails. The wrapper's pause is replaced, so a merge
 * does not really sleep and a test can run code in the middle of one.
 */
#include "common/db/DataBaseWrapper.h"

#include <filesystem>

#include "tests/common/db/LocalIndexFixture.h"

namespace {

namespace fs = std::filesystem;
using velmor::DataBaseWrapper;
using Outcome = DataBaseWrapper::FileOutcome;

class DataBaseWrapperTest : public testsupport::LocalIndexTest {
 protected:
  DataBaseWrapperTest()
      : merger_([this](const std::string& name) { notices_.push_back(name); }) {
    // Returns at once instead of sleeping. The check is needed because calling an empty
    // std::function throws.
    merger_.setPause([this](std::chrono::milliseconds) {
      if (onPause_) onPause_();
    });
  }

  // A finished progress database named name holding inserts of these paths.
  std::string finished(const std::string& name, const std::vector<std::string>& paths) {
    auto progress = makeWrapper();
    EXPECT_TRUE(progress->initializeDatabaseAtPath(folder(), "", false));
    for (const auto& path : paths) EXPECT_TRUE(progress->insertRecord(record(path), false, false));
    // The commit has to come before the close: SQLite drops the rows of a transaction that is
    // still open when its connection closes.
    progress->commitTransaction();
    const std::string made = progress->tempFilePath();
    progress->unInitializeDatabase();
    // The reported path has one extension more than the file left after the close, so the part
    // from the last dot on is cut off. fs::rename throws if no file is there.
    fs::rename(made.substr(0, made.rfind('.')), folder() + name);
    return folder() + name;
  }
  // A progress database of the older 9-column form.
  std::string older(const std::string& name) {
    const std::string path = folder() + name;
    velmor::Database db(path);
    EXPECT_TRUE(db.open());
    EXPECT_TRUE(db.executeUpdate(
        "CREATE TABLE FILE_TABLE_TEMP(FILEPATH char(1024) primary key,FILE_LMD char(256),FILE_SIZE __int64, "
        "ENC_METHOD char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool, OPERATION_TYPE char(32),BKSET_LMD char(50), "
        "SYNC_DATE char(50))"));
    return path;
  }

  // merger_ stands last because its callbacks use notices_ and onPause_; both must be built before
  // it and outlive it.
  std::vector<std::string> notices_;
  std::function<void()> onPause_;
  DataBaseWrapper merger_;
};

TEST_F(DataBaseWrapperTest, MergesTheCurrentFormDeletesItAndNoticesOnce) {
  makeIndex();
  const std::string current = finished("b.dkt", {"/m/one.txt", "/m/two.txt"});
  const std::string old = older("a.dkt");
  const auto result = merger_.updateMasterDataBase(folder(), kUser);
  EXPECT_TRUE(result.handedToMerge);
  // a.dkt comes first although it was made second. The older form is neither merged nor deleted,
  // and it does not stop the file after it.
  EXPECT_EQ(result.files, (std::vector<std::pair<std::string, Outcome>>{{"a.dkt", Outcome::olderForm},
                                                                       {"b.dkt", Outcome::merged}}));
  EXPECT_FALSE(fs::exists(current));
  EXPECT_TRUE(fs::exists(old));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile ORDER BY NAME"), (std::vector<std::string>{"'one.txt'", "'two.txt'"}));
  EXPECT_EQ(notices_, (std::vector<std::string>{"updateRestoreView"}));
}

TEST_F(DataBaseWrapperTest, FilesStillBeingWrittenOrOfOtherKindsAreLeftAlone) {
  makeIndex();
  // All three hold a valid progress database, so the name alone rules them out: two go on after
  // .dkt and the third differs in case.
  const std::string running = finished("x.dkt.progress", {"/p.txt"});
  const std::string wifi = finished("y.dkt.wifi_3", {"/w.txt"});
  const std::string upper = finished("z.DKT", {"/u.txt"});
  const auto result = merger_.updateMasterDataBase(folder(), kUser);
  EXPECT_FALSE(result.handedToMerge);
  EXPECT_TRUE(result.files.empty());
  EXPECT_TRUE(notices_.empty());
  for (const auto& path : {running, wifi, upper}) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_FALSE(merger_.updateMasterDataBase(dir_.path() + "/missing/", kUser).handedToMerge);
}

TEST_F(DataBaseWrapperTest, FailedMergeKeepsTheFileAndPostsNothing) {
  // No index in the folder: the merge cannot run.
  fs::create_directories(folder());
  const std::string path = finished("c.dkt", {"/k.txt"});
  const std::string unreadable = folder() + "d.dkt";
  // A run of z is no SQLite header, so this file fails at the opening, while c.dkt opens and fails
  // only in the merge.
  dir_.write("LDBNEW/root/d.dkt", std::string(2048, 'z'));
  const auto result = merger_.updateMasterDataBase(folder(), kUser);
  // handedToMerge says that there were files to take up, not that one was merged; anyMerged tells
  // that.
  EXPECT_TRUE(result.handedToMerge);
  EXPECT_EQ(result.files, (std::vector<std::pair<std::string, Outcome>>{{"c.dkt", Outcome::mergeFailed},
                                                                       {"d.dkt", Outcome::openFailed}}));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(unreadable));
  EXPECT_TRUE(notices_.empty());
  bool logged = false;
  for (const auto& line : traceLines()) logged = logged || line.starts_with("Local DB path " + folder() + " merge error");
  EXPECT_TRUE(logged);
}

TEST_F(DataBaseWrapperTest, OnlyOneMergeRunsAtATime) {
  makeIndex();
  std::vector<std::string> paths;
  // Sixty files in sixty folders give the merge enough work to pause at least once, and the second
  // call is made from that pause.
  for (int i = 0; i < 60; ++i) paths.push_back("/f" + std::to_string(i) + "/x.txt");
  finished("e.dkt", paths);
  DataBaseWrapper other([](const std::string&) {});
  std::optional<DataBaseWrapper::MergeResult> during;
  onPause_ = [&] {
    // Only the first pause makes the call. The merge cannot go on until the pause returns, so a
    // second call that waited for it would hang; it has to answer busy. As other is a separate
    // object, the busy mark is shared between wrappers.
    if (!during) during = other.updateMasterDataBase(folder(), kUser);
  };
  const auto result = merger_.updateMasterDataBase(folder(), kUser);
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->busy);
  EXPECT_TRUE(during->files.empty());
  EXPECT_TRUE(result.anyMerged());
  // The flag is cleared afterwards: the next call runs.
  EXPECT_FALSE(other.updateMasterDataBase(folder(), kUser).busy);
}


// The record front writes one progress database; only the device row of 12 values goes in, and the
// application's form, which tells nobody, merges it like any other.
TEST_F(DataBaseWrapperTest, TheRecordFrontWritesTwelveValueRowsThatTheSilentFormMerges) {
  makeIndex();
  DataBaseWrapper app(DataBaseWrapper::silentNotifier());
  app.setPause([](std::chrono::milliseconds) {});
  EXPECT_FALSE(app.insert(record("/m/none.txt"))) << "nothing is open yet";
  ASSERT_TRUE(app.initializewithDatabase(folder(), kUser));
  // Cuts a valid row short or pads it with x, so the number of values is what makes the row wrong.
  // The values are taken by copy.
  auto withCount = [](velmor::LocalVDDatabaseWrapper::Values values, std::size_t count) {
    values.resize(count, velmor::SqlValue("x"));
    return values;
  };
  EXPECT_FALSE(app.insert(withCount(record("/m/eleven.txt"), 11)));
  EXPECT_FALSE(app.insert(withCount(record("/m/thirteen.txt"), 13)));
  EXPECT_TRUE(app.insert(record("/m/twelve.txt")));
  app.commitTransaction();
  app.unInitializeDatabase();
  const auto result = app.updateMasterDataBase(folder(), kUser);
  EXPECT_TRUE(result.anyMerged());
  // The refused rows of 11 and 13 values left nothing behind in the progress database.
  EXPECT_EQ(rows("SELECT NAME FROM dkfile ORDER BY NAME"), (std::vector<std::string>{"'twelve.txt'"}));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(DataBaseWrapperTest, StoredAndMacPathForms) {
  // The value is \\Users\a\it''s.txt: the leading slash becomes two backslashes, the others one
  // each, and the quote is doubled as an SQL literal needs it.
  EXPECT_EQ(DataBaseWrapper::ldbWindowsPathWithString("/Users/a/it's.txt", true), "\\\\Users\\a\\it''s.txt");
  EXPECT_EQ(DataBaseWrapper::ldbWindowsPathWithString(std::nullopt, true), "");
  // Not the exact reverse: the two leading backslashes go without leaving a slash, so the result
  // is a relative path.
  EXPECT_EQ(DataBaseWrapper::ldbMacPathForString("\\\\Mac\\a\\b.txt"), "Mac/a/b.txt");
  EXPECT_EQ(DataBaseWrapper::ldbMacPathForString("\\\\"), "");
  EXPECT_EQ(DataBaseWrapper::ldbMacPathForString(std::nullopt), "");
}

}  // namespace
