// The older restore's searches of a local destination: each kind of index search on a real index of the
// drive (keys with LIKE's own characters taken literally), which index a dedup account's searches open, the
// failure a missing drive or an unreadable index ends with, and the stub walk's pages, keys and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "daemon/legacy/LegacyLocalSearch.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records what a search says and waits for its end.
class RecordingSearchDelegate : public LegacyLocalSearchDelegate {
 public:
  void searchDidStart(LegacyLocalSearch&) override { add("start"); }
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& data, LegacyLocalSearch&) override {
    std::lock_guard lock(mutex_);
    pages.push_back(data);
  }
  void searchDidFinishSuccessfully(LegacyLocalSearch&) override { end("finished"); }
  void searchDidFailWithError(const std::string& error, LegacyLocalSearch&) override { end("failed: " + error); }
  void searchDidCancel(LegacyLocalSearch&) override { end("cancelled"); }
  bool setMIsDBConnectionFailed(bool failed) override {
    dbFailed = failed;
    return true;
  }
  std::string deviceId() override { return device; }

  bool waitForEnd() {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, 10s, [this] { return !outcome.empty(); });
  }
  std::vector<std::string> values(const char* key) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& page : pages)
      for (const auto& entry : page)
        if (const auto at = entry.find(key); at != entry.end()) found.push_back(at->second);
    std::sort(found.begin(), found.end());
    return found;
  }

  std::vector<std::string> events;
  std::vector<std::vector<RestoreSearchEntry>> pages;
  std::string outcome;
  bool dbFailed = false;
  std::string device;

 private:
  void add(const std::string& event) {
    std::lock_guard lock(mutex_);
    events.push_back(event);
  }
  void end(const std::string& how) {
    std::lock_guard lock(mutex_);
    events.push_back(how);
    outcome = how;
    ended_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ended_;
};

class LegacyLocalSearchTest : public LegacyFixture {
 protected:
  LegacyLocalSearchTest() {
    addResourceValues({{"LDBLocalFolder", "%@/Velmor/%@/LDB"},
                       {"ApplicationName", "Velmor"},
                       {"TempStructureFolder", "%@/VelmorLocal/WIFI/%@/%@/6D8E774E749"}});
    fs::create_directories(drive());
  }
  std::string drive() const { return dir_.file("media/USB"); }
  static LocalVDDatabaseWrapper::Values record(const std::string& path, int version, const std::string& enc) {
    return {path, "2024/01/02", 10LL, "NA", "", 0, "NA", "NA", version, "fid", "mpc", enc};
  }
  void makeIndex(const std::string& folder, const std::vector<LocalVDDatabaseWrapper::Values>& records) const {
    fs::create_directories(folder);
    LocalVDDatabaseWrapper wrapper;
    ASSERT_TRUE(wrapper.initializeDatabaseAtPath(folder, "acct", true));
    wrapper.closeDatabase();
    std::string error;
    LocalVDDatabaseWrapper writer;
    ASSERT_TRUE(writer.updateMasterDatabaseTable(folder, "acct", &error, records, "Insert")) << error;
  }
  std::shared_ptr<LegacyLocalSearch> search(const std::shared_ptr<RecordingSearchDelegate>& delegate) const {
    auto s = std::make_shared<LegacyLocalSearch>();
    s->setDelegate(delegate);
    s->setUserName("acct");
    s->setProfile(profile_);
    s->setDestinationDrive(drive());
    return s;
  }
  std::string ldb() const { return drive() + "/Velmor/acct/LDB/"; }
};

TEST_F(LegacyLocalSearchTest, EachKindOfIndexSearchFindsItsEntriesWithKeysTakenLiterally) {
  makeIndex(ldb(), {record("/x.txt", 1, "ex"), record("/a/one.txt", 1, "e1"), record("/a/b/two.txt", 3, "e2"),
                    record("/q/100%_done.txt", 1, "eq1"), record("/q/100x done.txt", 1, "eq2"),
                    record("/q/it's.txt", 1, "eq3")});
  const struct {
    std::int32_t opType;
    bool folderVersion;
    std::int64_t version;
    const char* root;
    const char* key;
    std::vector<std::string> encrypted;
  } rows[] = {
      {LegacyLocalSearch::kOnePath, false, 0, "/a/one.txt", "", {"e1"}},
      {LegacyLocalSearch::kInsideFolder, false, 0, "/a", "", {"e1", "e2"}},
      {LegacyLocalSearch::kInsideFolder, true, 2, "/a", "", {"e2"}},
      {0, false, 0, "/q", "%_", {"eq1"}},
      {0, false, 0, "/", "_", {"eq1"}},
      {0, false, 0, "/q", "it's", {"eq3"}},
      {0, false, 0, "/a", "one", {"e1"}},
  };
  for (const auto& row : rows) {
    const auto delegate = std::make_shared<RecordingSearchDelegate>();
    const auto s = search(delegate);
    s->setOpType(row.opType);
    s->setIsFolderVersionRestore(row.folderVersion);
    s->setFolderVersion(row.version);
    s->setPathRoot(row.root);
    s->setSearchKey(row.key);
    s->startLocalSearch();
    ASSERT_TRUE(delegate->waitForEnd()) << row.root << " " << row.key;
    EXPECT_EQ(delegate->outcome, "finished") << row.root << " " << row.key;
    EXPECT_EQ(delegate->values("encFilename"), row.encrypted) << row.root << " " << row.key;
    EXPECT_EQ(s->FileCount(), static_cast<std::int64_t>(row.encrypted.size()));
    EXPECT_EQ(delegate->events.front(), "start");
    s->closeFileSearchDBQuery();
  }
}

TEST_F(LegacyLocalSearchTest, AGroupOfFilesFindsOnlyThoseNamedInItsFolder) {
  makeIndex(ldb(), {record("/a/one.txt", 1, "e1"), record("/a/two.txt", 1, "e2"), record("/a/b/one.txt", 1, "e3"),
                    record("/a/%.txt", 1, "e4")});
  const struct {
    const char* folder;
    std::vector<std::string> names;
    std::vector<std::string> encrypted;
  } rows[] = {
      {"/a", {"one.txt", "two.txt", "missing.txt"}, {"e1", "e2"}},
      {"/a/b", {"one.txt"}, {"e3"}},
      // Names are matched as they are, never as patterns.
      {"/a", {"%"}, {}},
      {"/a", {"%.txt"}, {"e4"}},
      {"/nowhere", {"one.txt"}, {}},
  };
  for (const auto& row : rows) {
    const auto delegate = std::make_shared<RecordingSearchDelegate>();
    const auto s = search(delegate);
    s->setOpType(LegacyLocalSearch::kOnePath);
    s->startSearchForFiles(row.folder, row.names);
    ASSERT_TRUE(delegate->waitForEnd()) << row.folder;
    EXPECT_EQ(delegate->outcome, "finished") << row.folder;
    auto found = delegate->values("encFilename");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, row.encrypted) << row.folder;
    s->closeFileSearchDBQuery();
  }
}

TEST_F(LegacyLocalSearchTest, ADedupAccountsFolderSearchOpensItsDeviceIndexAndItsFileSearchOnlyWhenLocal) {
  makeIndex(ldb(), {record("/plain.txt", 1, "plain")});
  makeIndex(ldb() + "dev1/", {record("/plain.txt", 1, "device")});
  const auto run = [&](bool folderSearch, bool localSearch) {
    const auto delegate = std::make_shared<RecordingSearchDelegate>();
    delegate->device = "dev1";
    const auto s = search(delegate);
    s->setIsDedupServer(true);
    s->setMIsLocalSearch(localSearch);
    s->setOpType(LegacyLocalSearch::kOnePath);
    s->setPathRoot("/plain.txt");
    if (folderSearch)
      s->startLocalSearch();
    else
      s->startSearchForFiles({"/plain.txt"});
    EXPECT_TRUE(delegate->waitForEnd());
    return delegate->values("encFilename");
  };
  EXPECT_EQ(run(true, false), (std::vector<std::string>{"device"}));
  EXPECT_EQ(run(false, false), (std::vector<std::string>{"plain"}));
  EXPECT_EQ(run(false, true), (std::vector<std::string>{"device"}));
}

TEST_F(LegacyLocalSearchTest, AMissingDriveOrAnUnreadableIndexEndsTheSearchAsAFailure) {
  fs::create_directories(ldb());
  std::ofstream(ldb() + "acct.dkenc") << "this is no database at all";
  const struct {
    const char* name;
    std::string drive;
  } rows[] = {{"missing drive", dir_.file("media/Gone")}, {"unreadable index", drive()}};
  for (const auto& row : rows) {
    const auto delegate = std::make_shared<RecordingSearchDelegate>();
    const auto s = search(delegate);
    s->setDestinationDrive(row.drive);
    s->setOpType(LegacyLocalSearch::kInsideFolder);
    s->startLocalSearch();
    ASSERT_TRUE(delegate->waitForEnd()) << row.name;
    EXPECT_EQ(delegate->outcome, std::string("failed: ") + LegacyLocalSearch::kEjectedText) << row.name;
    EXPECT_TRUE(delegate->dbFailed) << row.name;
    EXPECT_FALSE(s->isRunning()) << row.name;
  }
}

TEST_F(LegacyLocalSearchTest, TheStubWalkDeliversPagesOfTwentyAndStaysBelowTheWifiFolder) {
  const std::string base = drive() + "/VelmorLocal/WIFI/acct";
  for (int i = 0; i < 45; ++i) {
    const std::string path = base + "/Office/6D8E774E749/home/u/file" + std::to_string(i) + (i % 2 ? ".a%b" : ".txt");
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << i;
  }
  fs::create_directories(base + "/LDBNEW/6D8E774E749");
  std::ofstream(base + "/LDBNEW/6D8E774E749/index.txt") << "never searched";
  const auto walk = [&](bool global, const std::string& key) {
    const auto delegate = std::make_shared<RecordingSearchDelegate>();
    const auto s = search(delegate);
    s->setMIsGlobalSearch(global);
    s->setSearchKey(key);
    s->performSearchUsingTempFolderStructure();
    EXPECT_TRUE(delegate->waitForEnd()) << key;
    return delegate;
  };
  const auto office = walk(false, "Office/home");
  EXPECT_EQ(office->outcome, "finished");
  std::vector<std::size_t> sizes;
  for (const auto& page : office->pages) sizes.push_back(page.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(office->values("FileName").front(), "/Office/home/u/file0.txt");
  // "%" alone names every file; "a%b" is two keys, each found file once for every key it holds.
  EXPECT_EQ(walk(true, "%")->values("FileName").size(), 45u);
  EXPECT_EQ(walk(true, "a%b")->values("FileName").size(), 22u * 2);
  EXPECT_EQ(walk(true, "file1%.txt")->values("FileName").size(), 11u + 23u);
  for (const auto& name : walk(true, "%")->values("FileName")) EXPECT_EQ(name.find("index"), std::string::npos);
  // A key that climbs out of the Wi-Fi folder is refused before anything is walked.
  for (const std::string key : {"../../../..", "Office/../../..", ""}) {
    const auto refused = walk(false, key);
    EXPECT_EQ(refused->outcome, std::string("failed: ") + LegacyLocalSearch::kStubRootText) << key;
    EXPECT_TRUE(refused->pages.empty()) << key;
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest
