// The application's device-database queries on fixture databases: their special answers, the key's
// wildcard, and the device's plain folder structure.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/remote/DeviceDatabaseQuery.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "platform/PropertyList.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

using velmor::app::DeviceDatabaseQuery;
using velmor::app::DeviceDatabaseQueryDelegate;
using velmor::app::DeviceRecords;
namespace fs = std::filesystem;

namespace remote_test {

class QueryRecorder : public DeviceDatabaseQueryDelegate {
 public:
  void queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery&) override {
    finished = true;
    result = output;
  }
  void queryFailedWithError(const std::string& e, DeviceDatabaseQuery&) override { error = e; }
  void queryDidRecieveData(const DeviceRecords& entries, DeviceDatabaseQuery&) override { batches.push_back(entries.size()); }
  void setIsListingRunning(bool running) override { listing.push_back(running); }
  bool ended() const { return finished || error; }

  bool finished = false;
  std::optional<DeviceRecords> result;
  std::optional<std::string> error;
  std::vector<std::size_t> batches;
  std::vector<bool> listing;
};

class DeviceDatabaseQueryTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "Ann";
  std::string folder() const { return dir.path() + "/Velmor/Ann/LDBNEW/"; }

  void makeDatabase(const std::string& at) { makeDeviceDatabase(at, kUser); }
  std::shared_ptr<DeviceDatabaseQuery> query(const std::string& at, bool dedup = false) {
    auto made = DeviceDatabaseQuery::create(at, kUser, dedup);
    made->setDelegate(recorder);
    return made;
  }
  void wait() { ASSERT_TRUE(pump.runUntil([&] { return recorder->ended(); })); }
  static std::vector<std::string> names(const DeviceRecords& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.value("FileName").value_or("-"));
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::MainQueuePump pump;
  testsupport::TempDir dir;
  std::shared_ptr<QueryRecorder> recorder = std::make_shared<QueryRecorder>();
};

TEST_F(DeviceDatabaseQueryTest, ADeviceWithoutADatabaseAnswersNothingAndGetsNoFile) {
  auto missing = query(folder());
  missing->fetchChildrenForPath({{"RootPath", ""}, {"LDBFolderPath", folder()}, {"UserName", kUser}});
  wait();
  EXPECT_TRUE(recorder->finished);
  EXPECT_FALSE(recorder->result);
  EXPECT_FALSE(fs::exists(folder() + "Ann.dkenc"));

  // Reads that need the database fail; properties answer that it cannot be read.
  *recorder = QueryRecorder();
  missing->searchEncryptedNameInsidePath("/MacBook");
  wait();
  EXPECT_EQ(recorder->error, DeviceDatabaseQuery::kUnableToOpen);
  *recorder = QueryRecorder();
  missing->getProperties({{"pathForInfo", "/MacBook"}, {"isFolder", "0"}});
  wait();
  ASSERT_TRUE(recorder->result);
  EXPECT_EQ(recorder->result->at(0).value("ErrorMssg"), "LDB cannot be accessed");
  EXPECT_EQ(recorder->result->at(0).value("Status"), "Failure");
  EXPECT_FALSE(fs::exists(folder() + "Ann.dkenc"));
}

TEST_F(DeviceDatabaseQueryTest, ADedupFolderWithoutItsDeviceIdPartAnswersNothing) {
  makeDatabase(folder());
  auto dedup = query(folder(), true);
  dedup->fetchChildrenForPath({{"RootPath", ""}, {"LDBFolderPath", dir.path() + "/Velmor/Ann/LDBNEW//"}});
  wait();
  EXPECT_TRUE(recorder->finished);
  EXPECT_FALSE(recorder->result);
}

TEST_F(DeviceDatabaseQueryTest, ListingsSearchesAndStoredNamesComeFromTheDatabase) {
  makeDatabase(folder());
  auto q = query(folder());
  q->fetchChildrenForPath({{"RootPath", "MacBook/Docs"}, {"LDBFolderPath", folder()}});
  wait();
  ASSERT_TRUE(recorder->result);
  EXPECT_EQ(names(*recorder->result), (std::vector<std::string>{"a_b.txt", "axb.txt", "report.pdf"}));

  struct Case {
    const char* key;
    std::vector<std::string> found;
  } cases[] = {{"a_b", {"/MacBook/Docs/a_b.txt"}},
               {"a*b", {"/MacBook/Docs/a_b.txt", "/MacBook/Docs/axb.txt"}},
               {"a%b", {}},
               {"hidden", {}}};
  for (const auto& c : cases) {
    *recorder = QueryRecorder();
    q->searchForKeyInsidePath({{"SearchKey", c.key}, {"PathRootForSearch", "/MacBook"}});
    wait();
    ASSERT_TRUE(recorder->result) << c.key;
    EXPECT_EQ(names(*recorder->result), c.found) << c.key;
  }

  *recorder = QueryRecorder();
  q->searchEncryptedNameForPath("MacBook/Docs/report.pdf");
  wait();
  ASSERT_TRUE(recorder->result);
  ASSERT_EQ(recorder->result->size(), 1u);
  EXPECT_EQ(recorder->result->at(0).value("encFilename"), "enc-report.pdf");
  EXPECT_EQ(recorder->result->at(0).value("mpcName"), "MacBook");

  *recorder = QueryRecorder();
  q->searchEncryptedNameForPaths({{"MacBook/Docs", {"a_b.txt", "axb.txt", "none"}}});
  wait();
  ASSERT_TRUE(recorder->result);
  EXPECT_EQ(recorder->result->size(), 2u);

  *recorder = QueryRecorder();
  q->getProperties({{"pathForInfo", "/MacBook/Docs"}, {"isFolder", "0"}});
  wait();
  ASSERT_TRUE(recorder->result);
  EXPECT_EQ(recorder->result->at(0).value("FileCount"), "3");
  EXPECT_EQ(recorder->result->at(0).value("Status"), "Success");
}

TEST_F(DeviceDatabaseQueryTest, TheFolderStructureListsTheDeviceInBatchesOfTwenty) {
  const std::string user = dir.path() + "/Velmor/Ann";
  fs::create_directories(user + "/LDBNEW");
  fs::create_directories(user + "/MacBook/6D8E774E749/Docs/sub");
  for (int i = 0; i < 24; ++i)
    platform::PropertyList::writeFile(user + "/MacBook/6D8E774E749/Docs/f" + std::to_string(100 + i),
                                      platform::PlistValue(platform::PlistDict{{"FileModificationDate", 0},
                                                                               {"Filesize", "77"}}));
  auto top = query(folder());
  top->readDataFromTempStructureAsDBConnectionFailed({{"LDBFolderPath", folder()}, {"RootPath", ""}});
  wait();
  ASSERT_TRUE(recorder->result);
  EXPECT_EQ(names(*recorder->result), (std::vector<std::string>{"MacBook"}));
  EXPECT_EQ(recorder->result->at(0).value("FileType"), "D");

  *recorder = QueryRecorder();
  top->readDataFromTempStructureAsDBConnectionFailed({{"LDBFolderPath", folder()}, {"RootPath", "MacBook/Docs"}});
  wait();
  ASSERT_TRUE(pump.runUntil([&] { return recorder->listing.size() >= 2 && !recorder->listing.back(); }));
  EXPECT_EQ(recorder->batches, (std::vector<std::size_t>{20}));
  ASSERT_TRUE(recorder->result);
  ASSERT_EQ(recorder->result->size(), 5u);  // four files and "sub"
  const auto& last = recorder->result->back();
  EXPECT_EQ(last.value("FileName"), "sub");
  EXPECT_EQ(last.value("FileType"), "D");
  EXPECT_EQ(recorder->result->at(0).value("FileSize"), "77");
  EXPECT_EQ(recorder->result->at(0).value("VersionInfo"), "1");
}

}  // namespace remote_test
