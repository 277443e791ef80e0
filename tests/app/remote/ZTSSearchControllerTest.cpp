// The online search against the stand-in: the templates, page by page, result lines, page files, ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/remote/ZTSSearchController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::RemoteEntryRecord;
using velmor::app::UtilityArguments;
using velmor::app::ZTSSearchController;
using velmor::app::ZTSSearchControllerDelegate;
namespace fs = std::filesystem;

namespace remote_test {

class SearchRecorder : public ZTSSearchControllerDelegate {
 public:
  void searchDidStart(ZTSSearchController&) override { events.push_back("start"); }
  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& e, ZTSSearchController&) override {
    entries.insert(entries.end(), e.begin(), e.end());
    ++batches;
  }
  void searchDidFinishSuccessfully(ZTSSearchController&) override { events.push_back("success"); }
  void searchDidFailWithError(const std::string& error, ZTSSearchController&) override {
    events.push_back("failure: " + error);
  }
  void searchDidCancel(ZTSSearchController&) override { events.push_back("cancel"); }
  std::string mRestoreDeviceId() const override { return "dev1"; }
  bool ended() const { return events.size() > 1 || (!events.empty() && events[0] != "start"); }
  void clear() {
    events.clear();
    entries.clear();
    batches = 0;
  }

  std::vector<std::string> events;
  std::vector<RemoteEntryRecord> entries;
  int batches = 0;
};

class ZTSSearchControllerTest : public ::testing::Test {
 protected:
  ZTSSearchControllerTest()
      : resource(platform::PlistDict{{"SearchRefFilePath", rig.standIn.dir().file("spool")},
                                     {"UserFolder", rig.standIn.dir().file("users/%@")}}) {
    velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName("ann");
  }
  std::shared_ptr<ZTSSearchController> controller(const std::string& key) {
    auto made = ZTSSearchController::create();
    made->setDelegate(recorder);
    made->setExecutorPath(testsupport::StandInUtility::program());
    made->setPathRoot("");
    made->setSearchKey(key);
    return made;
  }
  void waitForEnd() { ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->ended(); })); }

  RemoteTestRig rig;
  testsupport::TestResource resource;
  std::shared_ptr<SearchRecorder> recorder = std::make_shared<SearchRecorder>();
};

TEST_F(ZTSSearchControllerTest, EachKindOfSearchSendsItsTemplate) {
  std::string error;
  const auto blocks = UtilityArguments::forSignedInAccount(std::nullopt, error);
  ASSERT_TRUE(blocks) << error;
  const std::string P = "--proxy=", O = "--port=443", R = "--rowid=7", L = "--limit=1000", D = "--device-id=dev1";
  struct Case {
    const char* name;
    bool dedup, trash;
    std::string root, key;
    std::vector<std::string> expected;
  } cases[] = {
      {"account", false, false, "Docs/", "rep",
       {"--timeout=900", "--xml-output", "--encode", "--search", "--file", P, O, "<PWD>", "<KEY>", R, L,
        "ann@store.example::home/Docs/rep"}},
      {"dedup", true, false, "/Docs/", "rep",
       {"--timeout=900", "--xml-output", "--file", "--search", R, L, O, D, "--encode", "<PWD>", "<KEY>",
        "ann@store.example::home/Docs/rep"}},
      {"trash", false, true, "", "rep",
       {"--timeout=900", "--xml-output", "--encode", "--search", "--trash", "--file", P, O, "<PWD>", "<KEY>", R, L,
        "ann@store.example::home/rep"}},
      {"dedup trash, every item", true, true, "/x/", "*",
       {"--timeout=900", "--xml-output", "--encode", D, "--search", "--trash", "--file", P, O, "<PWD>", "<KEY>", R, L,
        "ann@store.example::home/"}},
      {"dedup trash, a key", true, true, "/x/", "rep",
       {"--timeout=900", "--xml-output", "--encode", D, "--search", "--trash", "--file", P, O, "<PWD>", "<KEY>", R, L,
        "ann@store.example::home/x/rep/"}},
  };
  for (const auto& c : cases) {
    velmor::app::DKUtility::setUserTypeWithDedupState(c.dedup);
    auto search = controller(c.key);
    search->setPathRoot(c.root);
    search->setMSearchInTrash(c.trash);
    EXPECT_EQ(RemoteTestRig::golden(search->searchArguments(*blocks, 7)), c.expected) << c.name;
  }
  velmor::app::DKUtility::setUserTypeWithDedupState(false);
  auto whole = controller("k");
  EXPECT_EQ(RemoteTestRig::golden(whole->wholeSearchArguments(*blocks)),
            (std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--search", P, O, "<PWD>", "<KEY>",
                                      "ann@store.example::home/k"}));
  whole->setIsFolderVersionRestore(true);
  whole->setFolderVersion(3);
  EXPECT_EQ(RemoteTestRig::golden(whole->wholeSearchArguments(*blocks)),
            (std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--search", "--file",
                                      "--prv-versions=3", P, O, "<PWD>", "<KEY>", "ann@store.example::home/k"}));
  whole->setMSearchInTrash(true);
  EXPECT_EQ(RemoteTestRig::golden(whole->wholeSearchArguments(*blocks)),
            (std::vector<std::string>{"--timeout=900", "--xml-output", "--encode", "--search", "--trash", P, O,
                                      "<PWD>", "<KEY>", "ann@store.example::home/k"}));
}

TEST_F(ZTSSearchControllerTest, PagesOfAThousandContinueAndShorterOnesDoNot) {
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/Docs/report%04d.txt", i);
    rig.storeFile(name, "r");
  }
  rig.storeFile("/Docs/other.txt", "o");
  auto search = controller("report");
  search->startPaginationSearch();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "success"}));
  ASSERT_EQ(recorder->entries.size(), 1000u);
  // The page came partly through spool files.
  EXPECT_GT(recorder->batches, 1);
  EXPECT_EQ(recorder->entries.front().at("FileName"), "/Docs/report0000.txt");
  EXPECT_TRUE(search->storePage(recorder->entries, 0));
  EXPECT_TRUE(search->mSearchShouldContinue());
  EXPECT_EQ(RemoteTestRig::option(*rig.standIn.call(1), "--rowid"), "0");

  // The next page starts after the last entry's ref id: nothing is left.
  const auto last = std::stoi(recorder->entries.back().at("RefId"));
  recorder->clear();
  search->setMCurrentPageIndex(1);
  search->setMMaxPageIndex(1);
  search->searchRow(last);
  waitForEnd();
  EXPECT_TRUE(recorder->entries.empty());
  EXPECT_FALSE(search->storePage(recorder->entries, last));

  // 999 entries: no further page.
  fs::remove(rig.standIn.stored("ann", "/Docs/report0999.txt"));
  recorder->clear();
  auto again = controller("report");
  again->startPaginationSearch();
  waitForEnd();
  ASSERT_EQ(recorder->entries.size(), 999u);
  EXPECT_TRUE(again->storePage(recorder->entries, 0));
  EXPECT_FALSE(again->mSearchShouldContinue());
}

TEST_F(ZTSSearchControllerTest, ResultLinesGiveEveryValueAndFoldersNone) {
  const std::vector<std::string> lines = {
      R"(<item fname="/a.txt" size="1" file_ver="2" mod_time="3" in_trash="0" ref_id="17" />)",  // no thumb
      R"(<item fname="/Docs/" size="0" ref_id="18" />)",
      R"(<item size="5" />)",
      "vdzts: connected",
  };
  const auto entries = ZTSSearchController::entriesFromLines(lines);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (RemoteEntryRecord{{"FileName", "/a.txt"}, {"FileSize", "1"}, {"VersionInfo", "2"},
                                           {"FileModificationDate", "3"}, {"InTrash", "0"}, {"RefId", "17"}}));
}

TEST_F(ZTSSearchControllerTest, AFailureMarkerFailsAndACancelEndsAsCancelled) {
  rig.storeFile("/a.txt", "a");
  rig.standIn.setScript("1: stderr vdzts error: index unavailable\n2: hang\n");
  auto search = controller("a");
  search->startPaginationSearch();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "failure: vdzts error: index unavailable\n"}));
  EXPECT_FALSE(search->isRunning());

  recorder->clear();
  search->startPaginationSearch();
  ASSERT_TRUE(rig.standIn.waitForEvent(2, "hanging"));
  search->cancelSearch();
  waitForEnd();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_FALSE(search->isRunning());
}

TEST_F(ZTSSearchControllerTest, PageFilesKeepEachPageForGoingBack) {
  auto search = controller("x");
  search->createTempSearchFolder();
  const std::vector<RemoteEntryRecord> page = {{{"FileName", "/a"}, {"RefId", "4"}}, {{"FileName", "/b"}}};
  for (int n = 0; n < 3; ++n) {
    search->setMCurrentPageIndex(n);
    ASSERT_TRUE(search->dumpSearchInfoFile(page, 100 + n));
  }
  search->setMMaxPageIndex(2);
  struct stat info {};
  ASSERT_EQ(::stat(search->getAbsFileNameFromIndex(1).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto loaded = search->loadArchivedFile(1);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->first, 101);
  EXPECT_EQ(loaded->second, page);
  EXPECT_FALSE(search->dumpSearchInfoFile({}, 1));

  search->deletePageFromIndex(3);  // above the highest page: nothing goes
  EXPECT_TRUE(search->loadArchivedFile(2));
  search->deletePageFromIndex(2);  // the highest page alone
  EXPECT_FALSE(search->loadArchivedFile(2));
  EXPECT_TRUE(search->loadArchivedFile(1));
  search->deletePageFromIndex(0);
  EXPECT_FALSE(search->loadArchivedFile(0));
  search->deleteTempSearchFolder();
  EXPECT_FALSE(fs::exists(search->mTempSearchFolder()));

  struct Name {
    const char* name;
    int index;
  } names[] = {{"search_12", 12}, {"search", -1}, {"", -1}, {"a_b_3", 0}};
  for (const auto& n : names) EXPECT_EQ(ZTSSearchController::getIndexFromFilename(n.name), n.index) << n.name;
}

TEST_F(ZTSSearchControllerTest, ALocalKeyIsKeptAsTypedWithTheAsteriskItsOnlyWildcard) {
  struct Case {
    const char* key;
    const char* stored;
  } cases[] = {{"*.txt", "*.txt"}, {"100%_done", "100%_done"}, {"plain_name", "plain_name"}};
  auto search = controller("");
  for (const auto& c : cases) {
    search->setLocalSearchKey(c.key);
    EXPECT_EQ(search->searchKey(), c.stored) << c.key;
  }
}

}  // namespace remote_test
