#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/daemon/managers/RestoreSearchFixture.h"

namespace restore_search_test {
namespace older_search_test {

// Cancels the search when the first found items arrive.
class CancellingDelegate final : public RecordingSearchDelegate {
 public:
  using RecordingSearchDelegate::RecordingSearchDelegate;
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& data,
                            VelmorRestoreSearchController& controller) override {
    // Recording comes first, so the batch stands in events() ahead of whatever the cancel brings.
    RecordingSearchDelegate::searchDidReceiveData(data, controller);
    // Runs for every batch that arrives, so a second batch would cancel again; the test using this
    // class still expects a single "cancel" event.
    controller.cancelSearch();
  }
};

// Older searches: a controller made with init (it has the command runner), the stand-in as the utility.
class OlderSearchTest : public RestoreSearchTest {
 protected:
  // The resource is swapped before the controller is built, so the controller starts with these
  // values in place. TempStructureFolder has the same shape as the path put together in
  // layoutFile(); change one without the other and the Wi-Fi tests look where no files lie.
  OlderSearchTest() {
    // Destroys the old resource before the new one exists. With the assignment alone, the new one
    // would be built first and the old one's destructor would run last.
    resource_.reset();
    resource_ = std::make_unique<testsupport::TestResource>(platform::PlistDict{
        {"UserFolder", home_ + "/velmor/%2$@"},
        {"ExecuterPathZTS", testsupport::StandInUtility::program()},
        {"SearchRefFilePath", home_ + "/SearchRef"},
        {"InteractiveTraceFilePath", dir_.file("interactive.log")},
        {"ApplicationName", "Velmor"},
        {"TempStructureFolder", "%@/VelmorLocal/WIFI/%@/%@/6D8E774E749"},
    });
    makeOlderController();
  }
  // Loops call this once per case: the new delegate starts with no recorded events, names or
  // failures, so a case can compare whole lists. User, services and files are shared with the
  // previous controller, so what a test set on them stays; path, key and flags set on the
  // controller must be set again.
  void makeOlderController() {
    controller_ = VelmorRestoreSearchController::init(user_, queue_, clock_);
    delegate_ = std::make_shared<RecordingSearchDelegate>(queue_);
    controller_->setDelegate(delegate_);
    controller_->setExecutorPath(testsupport::StandInUtility::program());
    controller_->setMVDSupportFileManger(files_);
    controller_->setSearchKey("");
  }
  // Sorts a copy, so a test can compare names without depending on the order in which folders are
  // walked.
  std::vector<std::string> sortedNames() const {
    auto names = delegate_->names();
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file of a machine folder in the Wi-Fi layout of the destination drive.
  void layoutFile(const std::string& drive, const std::string& machine, const std::string& path) const {
    // The drive is relative to the temporary folder here, while setDestinationDrive() is given the
    // full path from dir_.file().
    dir_.write(drive + "/VelmorLocal/WIFI/" + std::string(kAccount) + "/" + machine + "/6D8E774E749/" + path, "x");
  }
};

// Each case differs in four inputs: zts, folder version, dedup and the detailed type. The version
// 4 and the snapshot end are set for all cases, yet may show up only in the folder-version and
// snapshot lists. Order counts too: "--file" stands before the secrets in a folder-version search
// but right before the target in a plain one.
TEST_F(OlderSearchTest, ArgumentListsOfEveryCase) {
  // The double slash is expected: "::home/" is followed by the path root "/a/Docs/" and the key
  // "key". The rsync target has a single slash and keeps the capitals of "JDoe".
  const std::string U = "jdoe@srv.example::home//a/Docs/key";
  const std::string P = "--password-file=<path>", K = "--pvt-key=<path>", D = "--device-id=dev-9";
  const std::string T = "--port=443", X = "--proxy=", V = "--prv-versions=4";
  struct Case {
    const char* name;
    bool zts, folderVersion, dedup;
    int detailedType;
    std::vector<std::string> expected;
  };
  // The device id marks dedup: it is in the three dedup storage-service lists and absent from the
  // two others. Detailed type 3 gives "--trash" in the dedup case, while the last case has the
  // same type without dedup and expects a plain search.
  const std::vector<Case> cases = {
      {"rsync, through the tunnel",
       false, false, false, 2,
       {"-n", "-r", "-v", "-t", "--timeout=90", "--port=7001", "--progress", "--block-size=30720", "--",
        "JDoe@127.0.0.1::dunmeer/a/Docs/key"}},
      {"folder version, dedup",
       true, true, true, 2,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", V, X, T, P, K, D, U}},
      {"folder version",
       true, true, false, 2,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", V, X, T, P, K, U}},
      {"trash",
       true, false, true, 3,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--trash", X, T, P, K, D, U}},
      {"snapshot",
       true, false, true, 5,
       {"--timeout=900", "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0",
        "--snapshot-edate=1700000000", X, "--case", T, P, K, D, U}},
      {"search, dedup",
       true, false, true, 2,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, T, P, K, D, "--file", U}},
      {"search",
       true, false, false, 3,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, T, P, K, "--file", U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user_->setDeviceID("dev-9");
    user_->setIsSSL(!c.zts);
    user_->setPort(c.zts ? "--port=443" : "--port=7001");
    user_->setPassword("plain-pw");
    makeOlderController();
    services_->setTypeOfUser(kAccount, c.dedup ? 1 : 0);
    delegate_->detailedType = c.detailedType;
    delegate_->snapshotEnd = "1700000000";
    controller_->setIsZTS(c.zts);
    controller_->setIsFolderVersionRestore(c.folderVersion);
    controller_->setFolderVersion(4);
    controller_->setPathRoot("/a/Docs/");
    controller_->setSearchKey("key");
    const int call = utility_.callCount() + 1;
    controller_->startSearch();
    ASSERT_TRUE(runUntilEnded());
    std::vector<std::string> expected{c.zts ? "search" : "list"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(argumentsOf(call), expected);
    const auto record = utility_.call(call);
    ASSERT_TRUE(record);
    if (c.zts) {
      // The two files are those behind --password-file and --pvt-key; mode 0600 lets only their
      // owner read and write them.
      EXPECT_EQ(record->secretFiles.size(), 2u);
      for (const auto& secret : record->secretFiles) EXPECT_EQ(secret.mode, 0600u) << secret.option;
    } else {
      // The password reaches the rsync child through its own environment alone.
      EXPECT_NE(std::find(record->environment.begin(), record->environment.end(), "RSYNC_PASSWORD=plain-pw"),
                record->environment.end());
    }
  }
}

// Unlike the rsync cases elsewhere, no "--port=7001" is set here. The refusal has to come before
// any launch: no "start" event and no call of the utility.
TEST_F(OlderSearchTest, AnRsyncSearchWithoutItsTunnelIsRefused) {
  user_->setIsSSL(false);
  makeOlderController();
  controller_->setIsZTS(false);
  controller_->startSearch();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->events(), std::vector<std::string>{"fail"});
  EXPECT_EQ(delegate_->failures(), std::vector<std::string>{std::string(VelmorRestoreSearchController::kNoTunnelError)});
  EXPECT_EQ(utility_.callCount(), 0);
}

// The two kinds of run treat output before an error differently. Rsync drops the listing line it
// has already printed, while the storage service first delivers its entry and then fails. Both end
// with one failure and no "finish".
TEST_F(OlderSearchTest, ErrorTextsEndTheSearch) {
  struct Case {
    const char* name;
    bool zts;
    std::string script;
    std::vector<std::string> names;  // delivered before the failure
    std::string failure;  // held by the error text handed on
  };
  const std::vector<Case> cases = {
      {"rsync: \"error:\" in any letter case, nothing parsed",
       false,
       "output -rw-r--r--          4 2024/01/02 10:00:00 a/Docs/key.txt\nstderr rsync ErRoR: module is down\n",
       {},
       "rsync ErRoR: module is down"},
      {"storage service: the entries found, then the failure",
       true,
       "output " + hit("/a/Docs/key.txt").substr(0, hit("/a/Docs/key.txt").size() - 1) +
           "\nstderr invalid device id\n",
       {"/a/Docs/key.txt"},
       "invalid device id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user_->setIsSSL(!c.zts);
    user_->setPort(c.zts ? "--port=443" : "--port=7001");
    user_->setPassword("plain-pw");
    makeOlderController();
    utility_.setScript(c.script);
    controller_->setIsZTS(c.zts);
    controller_->setParentFolderPath("/a/Docs/");
    controller_->setPathRoot("/a/Docs/");
    controller_->setSearchKey("key");
    controller_->startSearch();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(delegate_->names(), c.names);
    EXPECT_EQ(delegate_->events().back(), "fail");
    EXPECT_EQ(delegate_->count("finish"), 0);
    ASSERT_EQ(delegate_->failures().size(), 1u);
    // Looks for the text inside the failure, since the message handed on may hold more than the
    // utility's words.
    EXPECT_NE(delegate_->failures()[0].find(c.failure), std::string::npos) << delegate_->failures()[0];
  }
}

TEST_F(OlderSearchTest, ACancelEndsWithOneCancelWhenTheRunHasEnded) {
  // Cutting the last character of hit() and adding a newline by hand puts "hang" on a script line
  // of its own.
  utility_.setScript("output " + hit("/a/Docs/key.txt").substr(0, hit("/a/Docs/key.txt").size() - 1) + "\nhang\n");
  controller_->startSearch();
  // Without this wait the cancel could come before the utility runs, and the test would check
  // another path.
  ASSERT_TRUE(utility_.waitForEvent(1, "hanging"));
  controller_->cancelSearch();
  ASSERT_TRUE(runUntilEnded());
  idle();
  // Read after idle(), so a second "cancel" that came late would be seen. The entry printed before
  // the hang must not be delivered either.
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "cancel"}));
}

// The script hangs without output, which keeps the run alive while the test writes the chunk files
// itself and calls readOutPut() by hand. The sink cancels from inside the first delivery, so the
// second file must stay on disk unread.
TEST_F(OlderSearchTest, ACancelStopsTheReadingOfChunkFilesAtTheNextFile) {
  utility_.setScript("hang\n");
  const std::string folder = dir_.file("chunks");
  std::filesystem::create_directories(folder);
  auto search = std::make_shared<velmor::daemon::OlderRestoreSearch>(queue_, clock_);
  velmor::daemon::OlderRestoreSearch::Input input;
  input.executable = testsupport::StandInUtility::program();
  input.userName = "jdoe";
  input.server = "srv";
  input.searchFolder = folder;
  int reads = 0;
  velmor::daemon::OlderRestoreSearch::Sink sink;
  // Captures by reference, so the sink does not own the search that it is handed to. A failed
  // ASSERT here leaves only the lambda, and then the cancel is not reached.
  sink.found = [&](velmor::daemon::RestoreSearchOutput::Found found) {
    ++reads;
    ASSERT_EQ(found.entries.size(), 1u);
    EXPECT_EQ(found.entries[0].at("FileName"), "/a/first.txt") << "in writing order";
    search->cancel();
  };
  ASSERT_TRUE(search->startSearch(input, sink));
  ASSERT_TRUE(utility_.waitForEvent(1, "hanging"));
  // Two chunk files as the runner names them: by the time of writing, then a count.
  dir_.write("chunks/2026-01-02 10-00-00.001-10", hit("/a/second.txt"));
  // Both names carry the same time, so the count decides. Compared as text "-10" would come before
  // "-9"; the expected order takes the counts as numbers. The file with 10 is also written first,
  // so creation order gives the wrong answer too.
  dir_.write("chunks/2026-01-02 10-00-00.001-9", hit("/a/first.txt"));
  velmor::VDCommandExcecuter unused;
  search->readOutPut(unused);
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(testsupport::TempDir::exists(folder + "/2026-01-02 10-00-00.001-9")) << "read, then removed";
  EXPECT_TRUE(testsupport::TempDir::exists(folder + "/2026-01-02 10-00-00.001-10")) << "never read";
}

// makeController() replaces the older controller that the constructor built. The search fails
// without a "start" event.
TEST_F(OlderSearchTest, AControllerWithoutACommandRunnerFailsTheSearchAtOnce) {
  makeController();
  controller_->startSearch();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->events(), std::vector<std::string>{"fail"});
  EXPECT_EQ(delegate_->failures(),
            std::vector<std::string>{std::string(VelmorRestoreSearchController::kNoCommandRunnerError)});
  EXPECT_EQ(utility_.callCount(), 0);
}

// Names begin at the machine folder, so the drive's path must be cut off whatever its depth. The
// index file under LDBNEW is in no expected list, not even for the key "%", which matches all four
// files.
TEST_F(OlderSearchTest, WifiLayoutSearchDeliversTheFilesOfTheMachineFolders) {
  // Two levels below the volumes root: the machine folder still comes from the layout, not a fixed piece.
  const std::string drive = "media/net/Disk";
  files_->setDestinationDrive(dir_.file(drive));
  layoutFile(drive, "Mac1", "Users/qz.dat");
  layoutFile(drive, "Mac1", "Users/sub/q.dat");
  layoutFile(drive, "Mac2", "z.dat");
  layoutFile(drive, "Mac2", "c.dat");
  dir_.write(drive + "/VelmorLocal/WIFI/" + std::string(kAccount) + "/LDBNEW/index.dkenc", "db");
  struct Case {
    const char* key;
    std::vector<std::string> names;
  };
  // "q%z" is two keys, "q" and "z": qz.dat holds both and is listed twice, q.dat and z.dat once
  // each, c.dat not at all.
  const std::vector<Case> cases = {
      {"%", {"/Mac1/Users/qz.dat", "/Mac1/Users/sub/q.dat", "/Mac2/c.dat", "/Mac2/z.dat"}},
      // A path holding both keys comes once for each.
      {"q%z", {"/Mac1/Users/qz.dat", "/Mac1/Users/qz.dat", "/Mac1/Users/sub/q.dat", "/Mac2/z.dat"}},
      {"c.dat", {"/Mac2/c.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    makeOlderController();
    controller_->setIsGlobalSearch(true);
    controller_->setSearchKey(c.key);
    controller_->performSearchUsingTempFolderStructure();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(sortedNames(), c.names);
    EXPECT_EQ(delegate_->events().back(), "finish");
  }
}

// 25 files give one batch of 20 and a last one of 5. This kind of search reports no "start".
TEST_F(OlderSearchTest, WifiLayoutSearchDeliversInBatchesOfTwentyAndTheRestAtTheEnd) {
  files_->setDestinationDrive(dir_.file("drive"));
  for (int i = 0; i < 25; ++i) layoutFile("drive", "Mac1", "f" + std::to_string(i));
  controller_->setIsGlobalSearch(true);
  controller_->setSearchKey("%");
  controller_->performSearchUsingTempFolderStructure();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"data 20", "data 5", "finish"}));

  // The single-folder form walks the folder the key names in the fixed layout.
  makeOlderController();
  controller_->setIsGlobalSearch(false);
  controller_->setSearchKey("Mac1/");
  controller_->performSearchUsingTempFolderStructure();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->names().size(), 25u);
  EXPECT_EQ(sortedNames().front(), "/Mac1/f0");
}

// 60 files would fill three batches, so the search still has work left when the first one cancels
// it.
TEST_F(OlderSearchTest, WifiLayoutSearchCancelledStopsAtTheNextBatch) {
  files_->setDestinationDrive(dir_.file("drive"));
  for (int i = 0; i < 60; ++i) layoutFile("drive", "Mac1", "f" + std::to_string(i));
  auto delegate = std::make_shared<CancellingDelegate>(queue_);
  // Keeps the fixture's delegate_ and the controller on the same object; otherwise helpers that
  // read delegate_ would watch one that gets no events.
  delegate_ = delegate;
  controller_->setDelegate(delegate);
  controller_->setIsGlobalSearch(true);
  controller_->setSearchKey("%");
  controller_->performSearchUsingTempFolderStructure();
  ASSERT_TRUE(runUntilEnded());
  idle();
  const auto events = delegate->events();
  // Only a lower bound, so a batch that arrives between the first one and the "cancel" is allowed.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "data 20");
  EXPECT_EQ(events.back(), "cancel");
  EXPECT_EQ(delegate->count("cancel"), 1);
  EXPECT_EQ(delegate->count("finish"), 0);
}

}  // namespace older_search_test
}  // namespace restore_search_test
