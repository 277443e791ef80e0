// End to end: the VelmorDaemon program backs a tree of the profile's account up to the storage-utility
// stand-in's server over the client link; with the same account record the application's remote
// operations then list the tree's top folder, find a file by name page by page, delete it to the trash,
// list the trash and delete it from there for good. Runs only as root (the daemon and a throwaway user).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/remote/ZTSDeleteController.h"
#include "app/remote/ZTSListingController.h"
#include "app/remote/ZTSSearchController.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/StandInAccount.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace remote_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using velmor::app::ListingScreen;
using velmor::app::RemoteEntryRecord;

class EndListing : public velmor::app::ZTSListingControllerDelegate {
 public:
  void fileListingDidFinishSuccessfully(velmor::app::ZTSListingController& c) override {
    names = namesOf(c.fileList());
    ended = "success";
  }
  void fileListingDidFailWithError(const std::string& e, velmor::app::ZTSListingController&) override { ended = "failure: " + e; }
  ListingScreen listingScreen() const override { return screen; }
  static std::vector<std::string> namesOf(const std::vector<RemoteEntryRecord>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.count("FileName") ? e.at("FileName") : "-");
    std::sort(out.begin(), out.end());
    return out;
  }
  ListingScreen screen = ListingScreen::restoreBrowser;
  std::vector<std::string> names;
  std::string ended;
};

class EndSearch : public velmor::app::ZTSSearchControllerDelegate {
 public:
  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& e, velmor::app::ZTSSearchController&) override {
    entries.insert(entries.end(), e.begin(), e.end());
  }
  void searchDidFinishSuccessfully(velmor::app::ZTSSearchController&) override { ended = "success"; }
  void searchDidFailWithError(const std::string& e, velmor::app::ZTSSearchController&) override { ended = "failure: " + e; }
  std::vector<RemoteEntryRecord> entries;
  std::string ended;
};

class EndDelete : public velmor::app::ZTSDeleteControllerDelegate {
 public:
  void deleteDidReceiveData(const std::string& path) override { deleted.push_back(path); }
  void deleteDidFinishSuccessfully(velmor::app::ZTSDeleteController&) override { ended = "success"; }
  void deleteDidFailWithError(const std::string& e, velmor::app::ZTSDeleteController&) override { ended = "failure: " + e; }
  std::vector<std::string> deleted;
  std::string ended;
};

class RemoteEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    writeOnlineTreeAccount();
    ownedFile("tree/a.txt", "alpha");
    ownedFile("tree/sub/b.txt", "bravo");
  }

  ~RemoteEndToEndTest() override {
    unsetenv("XDG_RUNTIME_DIR");
    velmor::User::sharedUser().setIsNewDBZTSUser(false);
  }

  // The application's side: the same account record, its own run folders.
  void signInTheApplication() {
    setenv("XDG_RUNTIME_DIR", appDir_.file("run").c_str(), 1);
    fs::create_directories(appDir_.file("run"));
    testsupport::signInStandInAccount("acct");
  }

  bool backUp(testsupport::DaemonClient& app) {
    Json request = {{"userName", "acct"},     {"profileName", profile_->name()}, {"operationStartType", 0},
                    {"serverType", 0},        {"actionType", 0},                 {"operationType", 0},
                    {"operationDetailedType", 0}};
    if (!app.sendMessage("clientCoreOperation", request)) return false;
    while (const auto message = app.read(60s))
      if ((*message)["type"] == "operationProgress" && (*message)["progressType"].get<int>() == 6) return true;
    ADD_FAILURE() << "no completion; trace:\n" << interactiveTrace();
    return false;
  }

  template <typename Recorder>
  void waitFor(const std::shared_ptr<Recorder>& recorder) {
    ASSERT_TRUE(pump_.runUntil([&] { return !recorder->ended.empty(); }));
  }

  testsupport::StandInUtility standIn_;
  testsupport::TempDir appDir_;
  testsupport::MainQueuePump pump_;
};

TEST_F(RemoteEndToEndTest, WhatTheDaemonBackedUpIsListedFoundDeletedAndDeletedFromTheTrash) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(backUp(app));
  // The account keeps the tree below this computer's folder.
  const std::string tree = "/TestMac" + home("tree");
  ASSERT_TRUE(fs::exists(standIn_.stored("acct", tree + "/sub/b.txt"))) << interactiveTrace();

  signInTheApplication();
  testsupport::TestResource resource(platform::PlistDict{{"SearchRefFilePath", appDir_.file("spool")},
                                                         {"DeleteFolderRefFilePath", appDir_.file("spool")},
                                                         {"UserFolder", appDir_.file("users/%@")}});
  const std::string utility = testsupport::StandInUtility::program();

  auto listed = std::make_shared<EndListing>();
  auto listing = velmor::app::ZTSListingController::create();
  listing->setDelegate(listed);
  listing->setExecutorPath(utility);
  listing->setPathRoot(tree.substr(1));
  listing->startListing();
  waitFor(listed);
  EXPECT_EQ(listed->ended, "success");
  // Entries are named from the root the listing was given.
  EXPECT_EQ(listed->names, (std::vector<std::string>{tree.substr(1) + "/a.txt", tree.substr(1) + "/sub"}));

  auto found = std::make_shared<EndSearch>();
  auto search = velmor::app::ZTSSearchController::create();
  search->setDelegate(found);
  search->setExecutorPath(utility);
  search->setPathRoot("");
  search->setSearchKey("b.txt");
  search->startPaginationSearch();
  waitFor(found);
  EXPECT_EQ(found->ended, "success");
  ASSERT_EQ(found->entries.size(), 1u);
  const std::string file = found->entries[0].at("FileName");
  EXPECT_EQ(file, tree + "/sub/b.txt");

  auto removed = std::make_shared<EndDelete>();
  auto deletion = velmor::app::ZTSDeleteController::create();
  deletion->setDelegate(removed);
  deletion->setExecutorPath(utility);
  deletion->startDelete({file});
  waitFor(removed);
  EXPECT_EQ(removed->ended, "success");
  EXPECT_EQ(removed->deleted, (std::vector<std::string>{file}));
  EXPECT_FALSE(fs::exists(standIn_.stored("acct", file)));
  EXPECT_TRUE(fs::exists(standIn_.trashed("acct", file)));

  velmor::User::sharedUser().setIsNewDBZTSUser(true);
  auto trashListed = std::make_shared<EndListing>();
  trashListed->screen = ListingScreen::treeTrash;
  auto trashListing = velmor::app::ZTSListingController::create();
  trashListing->setDelegate(trashListed);
  trashListing->setExecutorPath(utility);
  trashListing->setPathRoot(fs::path(file).parent_path().string().substr(1));
  trashListing->startListing();
  waitFor(trashListed);
  EXPECT_EQ(trashListed->ended, "success");
  EXPECT_EQ(trashListed->names, (std::vector<std::string>{file.substr(1)}));

  auto purged = std::make_shared<EndDelete>();
  auto purge = velmor::app::ZTSDeleteController::create();
  purge->setDelegate(purged);
  purge->setExecutorPath(utility);
  purge->setmDeleteFromTrash(true);
  purge->startDelete({file});
  waitFor(purged);
  EXPECT_EQ(purged->ended, "success");
  EXPECT_FALSE(fs::exists(standIn_.trashed("acct", file)));
  EXPECT_TRUE(fs::exists(standIn_.stored("acct", tree + "/a.txt")));
}

}  // namespace
}  // namespace remote_test
