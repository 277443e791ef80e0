// The older restore's server search through the storage-utility stand-in: the argument list of each case,
// a snapshot's version names, the files found with the secrets as 0600 files, the texts and exits that fail
// a search, a cancel while chunks are read, searches that never share a chunk folder, and an rsync account
// that is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "daemon/legacy/LegacyRemoteSearch.h"
#include "daemon/legacy/LegacySearchOutputReader.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RemoteDelegate : public LegacyRemoteSearchDelegate {
 public:
  void searchDidStart(LegacyRemoteSearch&) override { record("start"); }
  // Names go in before the "data" event and under the same lock, so a test woken by that event
  // already sees the names of its batch.
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& data, LegacyRemoteSearch&) override {
    std::lock_guard lock(mutex_);
    for (const auto& entry : data) names_.push_back(entry.at("FileName"));
    events_.push_back("data");
    changed_.notify_all();
  }
  void searchDidFinishSuccessfully(LegacyRemoteSearch&) override { record("finished"); }
  void searchDidFailWithError(const std::string& error, LegacyRemoteSearch&) override { record("failed: " + error); }
  void searchDidCancel(LegacyRemoteSearch&) override { record("cancelled"); }
  std::string deviceId() override { return "dev-1234567890"; }

  // Looks at everything recorded so far, so an event that came before the call counts as well. The
  // prefix match lets "failed" find "failed: " with its text. After 60 seconds the result is
  // false, and a search that hangs fails its test instead of blocking it.
  bool waitFor(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      for (const auto& e : events_)
        if (e.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // With "start" and "data" left out, only the events that end a search remain. A search that
  // reported two ends would show up here as two entries.
  std::vector<std::string> ends() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ends;
    for (const auto& e : events_)
      if (e != "start" && e != "data") ends.push_back(e);
    return ends;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::string> names_;
};

class LegacyRemoteSearchTest : public LegacyFixture {
 protected:
  LegacyRemoteSearchTest() { standIn_.setScript(""); }
  // The search is returned unstarted, so a test can still replace the user, root, key or tunnel
  // port. Root and key are joined as they stand: "/TestMac" and "/docs" search /TestMac/docs.
  std::shared_ptr<LegacyRemoteSearch> make(const std::shared_ptr<RemoteDelegate>& delegate, bool zts = true) const {
    auto search = std::make_shared<LegacyRemoteSearch>();
    search->setDelegate(delegate);
    ClientUser user;
    user.setUserName("Acct");
    user.setZTSServerIP("127.0.0.1");
    user.setPort("--port=443");
    user.setEncodedPwd("secret-pw");
    user.setEncodedPvtKey("secret-key");
    search->setUser(user, zts);
    search->setProfile(profile_);
    search->setExecutorPath(testsupport::StandInUtility::program());
    search->setProxyObjectWithSettingsFile(dir_.file("state/ProxySettings.plist"));
    search->setPathRoot("/TestMac");
    search->setSearchKey("/docs");
    return search;
  }
  // Files go under "acct" although make() sets the user "Acct", because the storage-service target
  // carries the name in lower case.
  void store(const std::string& path) const {
    const std::string stored = standIn_.stored("acct", path);
    fs::create_directories(fs::path(stored).parent_path());
    std::ofstream(stored) << "x";
  }
  // Calls are numbered from 1, and the loop goes on until a number has no call. An empty result
  // therefore means that the utility was never run.
  std::optional<testsupport::StandInUtility::Call> lastCall() const {
    std::optional<testsupport::StandInUtility::Call> last;
    for (int n = 1; auto call = standIn_.call(n); ++n) last = call;
    return last;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(LegacyRemoteSearchTest, EachCaseHasItsArgumentList) {
  LegacyRemoteSearch::Arguments a;
  a.proxy = "--proxy=";
  a.port = "--port=443";
  a.passwordFile = "/p";
  a.keyFile = "/k";
  a.deviceId = "dev";
  a.snapshotEndDate = "2024-05-01";
  a.folderVersion = 4;
  a.userName = "Acct";
  a.server = "srv";
  a.root = "/M";
  a.key = "/d";
  const std::vector<std::string> tail = {"--proxy=", "--port=443", "--password-file=/p", "--pvt-key=/k"};
  // The double slash comes from "home/" followed by a root that begins with a slash. The user name
  // "Acct" appears in lower case.
  const std::string target = "acct@srv::home//M/d";
  // Puts the shared proxy, port and secret-file arguments between the options of a case and its
  // closing device id and target; the comparison depends on this order.
  const auto with = [&](std::vector<std::string> head, std::vector<std::string> end) {
    head.insert(head.end(), tail.begin(), tail.end());
    head.insert(head.end(), end.begin(), end.end());
    return head;
  };
  const std::vector<std::string> base = {"--timeout=900", "--case", "--xml-output", "--encode", "--search"};
  auto plus = [&](std::vector<std::string> extra) {
    std::vector<std::string> v = base;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  // The rows fix which flag wins when several are set: folder version before trash, and trash
  // before snapshot. Without dedup, trash and snapshot have no effect and the plain list results.
  // The dedup snapshot row is written out in full because its --proxy comes before --case, which
  // the helpers can't produce.
  const struct {
    const char* name;
    bool dedup, folderVersion, trash, snapshot;
    std::vector<std::string> expected;
  } rows[] = {
      {"folder version, dedup", true, true, true, true,
       with(plus({"--file", "--prv-versions=4"}), {"--device-id=dev", target})},
      {"folder version", false, true, true, true, with(plus({"--file", "--prv-versions=4"}), {target})},
      {"dedup trash", true, false, true, true, with(plus({"--trash"}), {"--device-id=dev", target})},
      {"dedup snapshot", true, false, false, true,
       {"--timeout=900", "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0",
        "--snapshot-edate=2024-05-01", "--proxy=", "--case", "--port=443", "--password-file=/p", "--pvt-key=/k",
        "--device-id=dev", target}},
      {"dedup", true, false, false, false, with(base, {"--device-id=dev", target})},
      {"other server", false, false, true, true, with(base, {target})},
  };
  // One Arguments object serves all rows, so each row has to set all four flags or it would
  // inherit those of the row before.
  for (const auto& row : rows) {
    a.isDedup = row.dedup;
    a.isFolderVersionRestore = row.folderVersion;
    a.isTrash = row.trash;
    a.isSnapshot = row.snapshot;
    EXPECT_EQ(LegacyRemoteSearch::argumentsFor(a), row.expected) << row.name;
  }
}

TEST_F(LegacyRemoteSearchTest, ASnapshotsFilesAreNamedByTheirVersionAndFoldersAreDropped) {
  // Version 12 is padded to three digits and gives "_DKVER012". Version 1000 needs four, and its
  // file is left out of the snapshot result but kept as /d/b.txt otherwise. The name ending in a
  // slash is the folder dropped in both modes.
  const std::vector<std::string> lines = {"<item fname=\"/d/a.txt\" size=\"1\" file_ver=\"12\" />",
                                          "<item fname=\"/d/sub/\" size=\"0\" file_ver=\"1\" />",
                                          "<item fname=\"/d/b.txt\" size=\"1\" file_ver=\"1000\" />"};
  std::vector<std::string> names;
  for (const auto& entry : LegacyRemoteSearch::entriesFrom(lines, true)) names.push_back(entry.at("FileName"));
  EXPECT_EQ(names, (std::vector<std::string>{"/d/a.txt_DKVER012"}));
  names.clear();
  for (const auto& entry : LegacyRemoteSearch::entriesFrom(lines, false)) names.push_back(entry.at("FileName"));
  EXPECT_EQ(names, (std::vector<std::string>{"/d/a.txt", "/d/b.txt"}));
}

TEST_F(LegacyRemoteSearchTest, FoundFilesArriveAndTheSecretsTravelAsPrivateFiles) {
  store("/TestMac/docs/a.txt");
  store("/TestMac/docs/sub/b.txt");
  const auto delegate = std::make_shared<RemoteDelegate>();
  const auto search = make(delegate);
  ASSERT_TRUE(search->startSearch());
  // Taken before the wait so that the same path can be checked afterwards: by the time "finished"
  // arrives, the folder must be gone.
  const std::string folder = search->searchFolderPath();
  ASSERT_TRUE(delegate->waitFor("finished")) << testing::PrintToString(delegate->ends());
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"/TestMac/docs/a.txt", "/TestMac/docs/sub/b.txt"}));
  EXPECT_EQ(search->FileCount(), 2);
  EXPECT_FALSE(fs::exists(folder));
  const auto call = lastCall();
  ASSERT_TRUE(call);
  // Other users of the machine can often see a process's arguments, so neither secret may appear
  // there. Both test values begin with "secret-", and one search covers them.
  for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("secret-"), std::string::npos) << argument;
  EXPECT_EQ(call->secrets, (std::vector<std::string>{"--password-file=mode:600 content:secret-pw",
                                                     "--pvt-key=mode:600 content:secret-key"}));
  EXPECT_EQ(call->uid, profile_.uid);
}

TEST_F(LegacyRemoteSearchTest, TheUtilitysFailureTextsAndAFailingExitFailTheSearch) {
  store("/TestMac/docs/a.txt");
  // The second text is only the beginning of the expected end. For the device information row that
  // is just "failed: ", so the row proves the failure but not its wording.
  const std::pair<const char*, const char*> rows[] = {
      {"stderr vdzts error: account locked", "failed: vdzts error: account locked"},
      {"stderr Invalid Device ID given", "failed: Invalid Device ID given"},
      {"output Failed to get the device information", "failed: "},
      {"stderr Encryption verification failed", "failed: Encryption verification failed"},
      {"exit 3", "failed: The search's program ended with status 3."},
  };
  for (const auto& [script, end] : rows) {
    standIn_.setScript(script);
    const auto delegate = std::make_shared<RemoteDelegate>();
    const auto search = make(delegate);
    ASSERT_TRUE(search->startSearch()) << script;
    ASSERT_TRUE(delegate->waitFor("failed")) << script << testing::PrintToString(delegate->ends());
    const auto ends = delegate->ends();
    // A failure text must not be followed by a second end when the program itself exits.
    ASSERT_EQ(ends.size(), 1u) << script;
    EXPECT_EQ(ends[0].rfind(end, 0), 0u) << script << ": " << ends[0];
  }
  // Another error text is no failure.
  standIn_.setScript("stderr a warning only");
  const auto delegate = std::make_shared<RemoteDelegate>();
  const auto search = make(delegate);
  ASSERT_TRUE(search->startSearch());
  ASSERT_TRUE(delegate->waitFor("finished")) << testing::PrintToString(delegate->ends());
}

TEST_F(LegacyRemoteSearchTest, ACancelWhileChunksAreReadEndsAsACancelAndTwoSearchesNeverShareAFolder) {
  // Adding 1000 keeps the numbers at four digits, 1000 to 1899. With this many long names the
  // listing is meant to outlast the first "data" event, leaving something to cancel.
  for (int i = 0; i < 900; ++i) store("/TestMac/docs/file-with-a-rather-long-name-" + std::to_string(1000 + i) + ".txt");
  standIn_.setScript("slow 5");
  const auto first = std::make_shared<RemoteDelegate>();
  const auto second = std::make_shared<RemoteDelegate>();
  const auto a = make(first);
  const auto b = make(second);
  ASSERT_TRUE(a->startSearch());
  ASSERT_TRUE(b->startSearch());
  EXPECT_NE(a->searchFolderPath(), b->searchFolderPath());
  const std::string folder = a->searchFolderPath();
  ASSERT_TRUE(first->waitFor("data"));
  a->cancelSearch();
  ASSERT_TRUE(first->waitFor("cancelled"));
  // The cancel has to be the only end, with no "finished" or "failed" beside it.
  EXPECT_EQ(first->ends(), (std::vector<std::string>{"cancelled"}));
  EXPECT_LT(first->names().size(), 900u);
  EXPECT_FALSE(fs::exists(folder));
  // The other search still delivers all 900 names, so cancelling the first and removing its folder
  // took nothing from the second.
  ASSERT_TRUE(second->waitFor("finished"));
  EXPECT_EQ(second->names().size(), 900u);
}

TEST_F(LegacyRemoteSearchTest, AChunkStillBeingWrittenIsLeftForTheRunner) {
  // The runner writes each chunk under a temporary dot-name first; read then, its lines would come twice.
  const std::string folder = dir_.file("chunks");
  fs::create_directories(folder);
  std::ofstream(folder + "/2024-05-01 10-00-00-000-1") << "<item fname=\"/a.txt\" size=\"1\" />\n";
  std::ofstream(folder + "/.2024-05-01 10-00-00-001-2.tmp-x1y2") << "<item fname=\"/b.txt\" size=\"1\" />\n";
  std::vector<std::string> names;
  LegacySearchOutputReader::readChunks(folder, nullptr, [&](const std::vector<std::string>& lines) {
    for (const auto& entry : LegacySearchOutputReader::fileDictionaries(lines)) names.push_back(entry.at("FileName"));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"/a.txt"}));
  // The unfinished chunk must be left on disk as well as unread; deleting it would lose its lines
  // before the runner has completed it.
  EXPECT_TRUE(fs::exists(folder + "/.2024-05-01 10-00-00-001-2.tmp-x1y2"));
}

TEST_F(LegacyRemoteSearchTest, AnRsyncAccountsListingGoesOnlyThroughTheTunnelAndKeepsOnlyMatchingFiles) {
  // Without the tunnel's port nothing runs.
  const auto refusedDelegate = std::make_shared<RemoteDelegate>();
  // The failure is recorded by the time startSearch returns false, which is why the next check
  // reads the ends without waiting.
  EXPECT_FALSE(make(refusedDelegate, false)->startSearch());
  EXPECT_EQ(refusedDelegate->ends(), (std::vector<std::string>{std::string("failed: ") + LegacyRemoteSearch::kRsyncText}));
  EXPECT_FALSE(lastCall());

  // Two of the four files must be missing from the result: b.log doesn't match "*.txt", and d.txt
  // matches but lies in the excluded log folder.
  for (const char* path : {"/TestMac/docs/a.txt", "/TestMac/docs/b.log", "/TestMac/docs/sub/c.txt",
                           "/TestMac/docs/backup_restore_logs_do_not_delete/d.txt"}) {
    // Here the name keeps its capital and the module is dunmeer, just as in the target the rsync
    // listing asks for.
    const std::string stored = standIn_.stored("Acct", path, "dunmeer");
    fs::create_directories(fs::path(stored).parent_path());
    std::ofstream(stored) << "x";
  }
  const auto delegate = std::make_shared<RemoteDelegate>();
  const auto search = make(delegate, false);
  search->setTunnelPort("--port=40123");
  search->setPathRoot("/TestMac/docs/");
  search->setSearchKey("*.txt");
  search->setParentFolderPath("/TestMac/docs/");
  ClientUser user;
  user.setUserName("Acct");
  user.setPassword("rsync-pw");
  // Replaces the user set by make(); this one carries the plain password that the listing hands to
  // its program.
  search->setUser(user, false);
  ASSERT_TRUE(search->startSearch());
  ASSERT_TRUE(delegate->waitFor("finished")) << testing::PrintToString(delegate->ends());
  auto names = delegate->names();
  // Sorting keeps the comparison independent of the order in which the names arrive.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/TestMac/docs/a.txt", "/TestMac/docs/sub/c.txt"}));
  const auto call = lastCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments, LegacyRemoteSearch::rsyncArgumentsFor("Acct", "--port=40123", "/TestMac/docs/", "*.txt"));
  EXPECT_EQ(call->arguments.back(), "Acct@127.0.0.1::dunmeer/TestMac/docs/*.txt");
  // The password reaches the program through its own environment. The check after this one makes
  // sure it was not set in the test's process, where later child processes would inherit it.
  EXPECT_NE(std::find(call->environment.begin(), call->environment.end(), "RSYNC_PASSWORD=rsync-pw"),
            call->environment.end());
  EXPECT_EQ(::getenv("RSYNC_PASSWORD"), nullptr);

  // Any "error:" text fails the listing.
  standIn_.setScript("stderr rsync ERROR: some files could not be listed");
  const auto failing = std::make_shared<RemoteDelegate>();
  const auto second = make(failing, false);
  second->setTunnelPort("--port=40123");
  second->setUser(user, false);
  ASSERT_TRUE(second->startSearch());
  ASSERT_TRUE(failing->waitFor("failed"));
  // The script writes "ERROR:" in capitals, so the match has to ignore case while the reported
  // text keeps its original spelling.
  EXPECT_NE(failing->ends()[0].find("ERROR: some files could not be listed"), std::string::npos) << failing->ends()[0];
}

}  // namespace
}  // namespace velmor::daemon::legacytest
