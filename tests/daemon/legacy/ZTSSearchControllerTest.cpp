// The older storage-service search through the storage-utility stand-in: its arguments with and without the
// trash, the secrets as files of the profile's user, the files found (folders dropped), the ends that are
// failures (the utility's error line, a non-zero exit) keeping what was found, and a cancel that stops the
// reading after the current chunk, ends nothing and leaves no results behind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "daemon/legacy/LegacySearchOutputReader.h"
#include "daemon/legacy/ZTSSearchController.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingSearchDelegate : public ZTSSearchControllerDelegate {
 public:
  void searchDidStart(ZTSSearchController&) override { record("start"); }
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& files, ZTSSearchController& search) override {
    // The results' folder as it is while results come (a search that ends at once has removed it by the
    // time its starter could look).
    const std::string folder = search.searchFolderPath();
    // Only the owner, group and other bits are kept. A folder already gone has unknown
    // permissions, which the mask turns into 0777, so the later comparison with 0700 would fail
    // for it as well.
    const auto rights = fs::status(folder).permissions() & fs::perms::all;
    std::lock_guard lock(mutex_);
    folders_.emplace_back(folder, rights);
    for (const auto& file : files) names_.push_back(file.at("FileName"));
    // Added under the same lock as the names, so a test that sees this event finds the batch's
    // names in place.
    events_.push_back("data");
    changed_.notify_all();
  }
  void searchDidFinishSuccessfully(ZTSSearchController&) override { record("finished"); }
  void searchDidFailWithError(const std::string& error, ZTSSearchController&) override { record("failed: " + error); }

  // Waits for an event whose text starts with prefix (bounded so a broken search cannot hang the test).
  bool waitFor(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    // The condition is tried before sleeping, so an event recorded before the call counts too.
    // After 60 seconds without a match the result is false.
    return changed_.wait_for(lock, 60s, [&] {
      for (const auto& e : events_)
        if (e.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // Whatever is neither a start nor data is an end, so a search that ended twice would show two
  // entries.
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
  std::vector<std::pair<std::string, fs::perms>> folders() {
    std::lock_guard lock(mutex_);
    return folders_;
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
  std::vector<std::pair<std::string, fs::perms>> folders_;
};

class ZTSSearchControllerTest : public LegacyFixture {
 protected:
  ZTSSearchControllerTest() {
    standIn_.setScript("");
    search_->setDelegate(delegate_);
    ClientUser user;
    // The utility is called with the name in lower case: the expected target begins with "acct@",
    // and store() uses that spelling.
    user.setUserName("Acct");
    user.setZTSServerIP("127.0.0.1");
    user.setPort("--port=443");
    user.setEncodedPwd("secret-pw");
    user.setEncodedPvtKey("secret-key");
    search_->setUser(user);
    search_->setProfile(profile_);
    search_->setExecutorPath(testsupport::StandInUtility::program());
    search_->setProxyObjectWithSettingsFile(dir_.file("state/ProxySettings.plist"));
    search_->setSearchKey("docs");
  }
  void store(const std::string& path) const {
    const std::string stored = standIn_.stored("acct", path, "dunmeer");
    fs::create_directories(fs::path(stored).parent_path());
    std::ofstream(stored) << "x";
  }
  std::optional<testsupport::StandInUtility::Call> lastCall() const {
    std::optional<testsupport::StandInUtility::Call> last;
    // Calls are numbered from 1 and the first number without a call ends the loop; if the utility
    // never ran, the result is empty.
    for (int n = 1; auto call = standIn_.call(n); ++n) last = call;
    return last;
  }

  testsupport::StandInUtility standIn_;
  std::shared_ptr<ZTSSearchController> search_ = std::make_shared<ZTSSearchController>();
  std::shared_ptr<RecordingSearchDelegate> delegate_ = std::make_shared<RecordingSearchDelegate>();
};

TEST_F(ZTSSearchControllerTest, ArgumentsWithAndWithoutTheTrash) {
  const std::vector<std::string> plain = {"--timeout=900", "--xml-output", "--encode", "--search", "--proxy=",
                                          "--port=443", "--password-file=/p", "--pvt-key=/k",
                                          "acct@127.0.0.1::dunmeer/docs"};
  search_->setPathRoot("");
  const auto without = search_->argumentsWith("/p", "/k");
  EXPECT_EQ(without.size(), plain.size());
  EXPECT_EQ(without.front(), "--timeout=900");
  EXPECT_EQ(without.back(), "acct@127.0.0.1::dunmeer/docs");
  EXPECT_EQ(std::count(without.begin(), without.end(), "--trash"), 0);
  search_->setMSearchInTrash(true);
  const auto with = search_->argumentsWith("/p", "/k");
  ASSERT_EQ(with.size(), plain.size() + 1);
  EXPECT_EQ(with[4], "--trash");
  // The trash argument at 4 moves what follows up by one: the port goes from 5 to 6 and the target
  // from 8 to 9.
  EXPECT_EQ(std::vector<std::string>(with.begin() + 6, with.end()),
            std::vector<std::string>(plain.begin() + 5, plain.end()));
}

TEST_F(ZTSSearchControllerTest, FoundFilesArriveFoldersAreDroppedAndNothingIsLeftBehind) {
  store("/docs/a.txt");
  store("/docs/sub/b.txt");
  ASSERT_TRUE(search_->startSearch());
  ASSERT_TRUE(delegate_->waitFor("finished")) << testing::PrintToString(delegate_->ends());
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"/docs/a.txt", "/docs/sub/b.txt"}));
  // A search that succeeds leaves its own list empty once the delegate has had the files; one that
  // fails keeps it.
  EXPECT_TRUE(search_->fileList().empty());
  EXPECT_FALSE(search_->isRunning());
  // The results lay in a folder only root could enter, gone once the search ended.
  const auto folders = delegate_->folders();
  ASSERT_FALSE(folders.empty());
  for (const auto& [folder, rights] : folders) {
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(rights, fs::perms::owner_all) << folder;
    EXPECT_FALSE(fs::exists(folder)) << folder;
  }

  const auto call = lastCall();
  ASSERT_TRUE(call);
  for (const auto& argument : call->arguments) {
    EXPECT_EQ(argument.find("secret-"), std::string::npos) << argument;
  }
  EXPECT_EQ(call->secrets, (std::vector<std::string>{"--password-file=mode:600 content:secret-pw",
                                                     "--pvt-key=mode:600 content:secret-key"}));
  EXPECT_EQ(call->uid, profile_.uid);
}

TEST_F(ZTSSearchControllerTest, TheUtilitysErrorLineOrAFailingExitFailKeepingWhatWasFound) {
  store("/docs/a.txt");
  const std::pair<const char*, const char*> rows[] = {
      {"stderr vdzts error: account locked", "failed: vdzts error: account locked\n"},
      {"exit 3", "failed: The storage utility ended with status 3."},
  };
  for (const auto& [script, end] : rows) {
    standIn_.setScript(script);
    // Each row needs a new delegate, since the first row's failure would satisfy the second row's
    // wait at once.
    delegate_ = std::make_shared<RecordingSearchDelegate>();
    search_->setDelegate(delegate_);
    ASSERT_TRUE(search_->startSearch());
    ASSERT_TRUE(delegate_->waitFor("failed")) << script;
    EXPECT_EQ(delegate_->ends(), std::vector<std::string>{end}) << script;
    // The same controller runs both rows, so a single entry in the second shows that a new search
    // drops what the earlier one kept.
    ASSERT_EQ(search_->fileList().size(), 1u) << script;
    EXPECT_EQ(search_->fileList()[0].at("FileName"), "/docs/a.txt");
  }
}

TEST_F(ZTSSearchControllerTest, AUtilityEndedByASignalFailsTheSearch) {
  // A utility killed halfway through its output: what it printed stays, the search does not succeed.
  const std::string program = dir_.file("killed-utility");
  // Signal 9 cannot be caught, so the shell ends without an exit status of its own, after its one
  // line is out.
  std::ofstream(program) << "#!/bin/sh\necho '<item fname=\"/docs/a.txt\" size=\"1\" />'\nkill -9 $$\n";
  // The utility runs as the profile's user, so others need both rights: a script has to be
  // readable for its interpreter as well as executable.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  search_->setExecutorPath(program);
  ASSERT_TRUE(search_->startSearch());
  ASSERT_TRUE(delegate_->waitFor("failed"));
  EXPECT_EQ(delegate_->ends(), std::vector<std::string>{"failed: The storage utility was stopped by signal 9."});
  EXPECT_EQ(delegate_->names(), std::vector<std::string>{"/docs/a.txt"});
}

TEST_F(ZTSSearchControllerTest, ACancelStopsAfterTheChunkEndsNothingAndRemovesTheResults) {
  for (int i = 0; i < 900; ++i) store("/docs/file-with-a-rather-long-name-" + std::to_string(1000 + i) + ".txt");
  standIn_.setScript("slow 5");
  ASSERT_TRUE(search_->startSearch());
  const std::string folder = search_->searchFolderPath();
  ASSERT_TRUE(delegate_->waitFor("data"));
  search_->cancelSearch();
  // Nothing is waited for after cancelSearch, so the search has to be stopped and its folder
  // removed by the time that call returns.
  EXPECT_TRUE(search_->searchWasCancelled());
  EXPECT_FALSE(search_->isRunning());
  EXPECT_FALSE(fs::exists(folder));
  const std::size_t found = delegate_->names().size();
  EXPECT_GT(found, 0u);
  EXPECT_LT(found, 900u);
  EXPECT_TRUE(delegate_->ends().empty());
}

TEST_F(ZTSSearchControllerTest, TheReaderTakesChunksInWrittenOrderAndStopsWhenAsked) {
  const std::string folder = dir_.file("chunks");
  fs::create_directories(folder);
  const auto name = [](int n) { return "2026-12-01 10-00-00-000-" + std::to_string(n); };
  // Written out of order, and as plain text 10 would sort before 9; the expected 1 and then 9
  // shows that the trailing number is compared as a number.
  for (int n : {10, 9, 1}) std::ofstream(folder + "/" + name(n)) << "<item fname=\"/" << n << ".txt\" size=\"1\" />\n";
  // A link among the chunks is passed over: had it been read, it would have been the second chunk
  // and /9.txt would be missing below.
  fs::create_symlink(dir_.file("elsewhere"), folder + "/2026-12-01 10-00-00-000-5");
  std::vector<std::string> order;
  int read = 0;
  // The stop question is asked between chunks: after 1 and 9 it answers true, so 10 stays on disk,
  // while a chunk that was read is removed.
  LegacySearchOutputReader::readChunks(folder, [&] { return read == 2; }, [&](const std::vector<std::string>& lines) {
    ++read;
    for (const auto& file : LegacySearchOutputReader::fileDictionaries(lines)) order.push_back(file.at("FileName"));
  });
  EXPECT_EQ(order, (std::vector<std::string>{"/1.txt", "/9.txt"}));
  EXPECT_TRUE(fs::exists(folder + "/" + name(10)));
  EXPECT_FALSE(fs::exists(folder + "/" + name(1)));
  // A name ending in a slash is a folder and gives no entry, and neither does text that is no item
  // line.
  EXPECT_EQ(LegacySearchOutputReader::fileDictionaries({"<item fname=\"/dir/\" size=\"0\" />", "not a line", ""}).size(),
            0u);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
