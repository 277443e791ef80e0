/*
 * Checks how the restore writer turns a set of chosen files and folders into numbered lists
 * File_0, File_1 and so on in a temporary work folder. No real search runs: a fake records which
 * searches are started, and the tests play its part by reporting results, ends, failures and
 * cancels to the writer on the writer's own queue. A recording delegate collects what the writer
 * reports, and the tests compare that with the lists on disk. The usual order is makeCreator,
 * load, start, then data and finish for each folder searched. Each step drains the queue, so the
 * checks after it see settled state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "daemon/managers/VelmorRestoreProcessesFilesCreator.h"
#include "daemon/managers/VelmorRestoreSearchController.h"
#include "platform/PropertyList.h"
#include "tests/daemon/managers/ManagersFixture.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/FakeRestoreSearch.h"

namespace velmor::daemon::restore_creator_test {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeRestoreSearch;
using testsupport::TempDir;

// First line expected in server lists of individually chosen items, where a searched folder's list
// has a parent folder instead. Single-version and local lists do not start with it.
constexpr const char* kNoParent = "$$$$$$$$$$$$$$###############";

// The restore manager's side: what the writer tells it.
class RecordingRestoreDelegate final : public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  // The defaulted comparison lets a test compare the whole sequence of creation reports at once,
  // totals included.
  struct Created {
    std::uint64_t index;
    CumulativeStatistics statistics;
    bool operator==(const Created&) const = default;
  };

  // Hands out the same model the test holds, so types set on it before the load steer the writer,
  // and the operation set can be read back from it afterwards.
  std::shared_ptr<VelmorOperationDataModel> operationData() override { return model; }
  void didStartEngineFileCreation() override {
    std::lock_guard lock(mutex_);
    ++starts_;
  }
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& statistics,
                              const std::string&) override {
    std::lock_guard lock(mutex_);
    created_.push_back({index, statistics});
  }
  // Absent details are stored as JSON null, so the completion still counts. Tests that index into
  // a completion rely on details having been given.
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>& details) override {
    std::lock_guard lock(mutex_);
    completions_.push_back(details.value_or(nlohmann::json()));
  }
  void didEncounterFileErrorFileListCreationWithDetails(const VelmorOperationErrorDataModel& error) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
  }
  // Refusals and write failures that come through these two callbacks are dropped, so no test here
  // can notice them.
  void didRefuseFileForInputList(const InputListRefusal&) override {}
  void didFailToWriteInputFile(const std::string&, const std::string&) override {}

  // The getters return copies taken under the lock, so a caller can iterate or keep the result
  // while the writer goes on reporting.
  std::vector<Created> created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }
  std::vector<nlohmann::json> completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  std::vector<VelmorOperationErrorDataModel> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

  // Not covered by the mutex. The tests set it up before starting and read it after a drain.
  std::shared_ptr<VelmorOperationDataModel> model = std::make_shared<VelmorOperationDataModel>();

 private:
  mutable std::mutex mutex_;
  int starts_ = 0;
  std::vector<Created> created_;
  std::vector<nlohmann::json> completions_;
  std::vector<VelmorOperationErrorDataModel> errors_;
};

// One item of the chosen set. The key here is fileSize with a number, while a search result from
// found() uses FileSize with text; the two are not interchangeable.
nlohmann::json entry(const std::string& name, std::int64_t size, const std::string& type = "File") {
  return {{"FileName", name}, {"FileType", type}, {"fileSize", size}};
}

// One result of a server search, with text in all fields. The default size 10 and version 1 suit
// tests that look just at names.
RestoreSearchEntry found(const std::string& name, const std::string& size = "10",
                         const std::string& version = "1") {
  return {{"FileName", name}, {"FileSize", size}, {"VersionInfo", version}};
}

class RestoreCreatorTest : public ::testing::Test {
 protected:
  // The size file paths are patterns with two placeholders.
  // TheSetIsReadFromTheSizeFileOfTheRestoresKind expects the process's home folder in the first
  // and the account name in the second.
  RestoreCreatorTest()
      : resource_(managerstest::managersResource(
            dir_.path(), {{"RestoreSetSizePath", dir_.file("share%@/%@/RestoreSetSize.plist")},
                          {"RestoreSetSizePathTS", dir_.file("share%@/%@/RestoreSetSizeTS.plist")},
                          {"LocalRestoreSetSizePath", dir_.file("share%@/%@/LocalRestoreSetSize.plist")}})),
        work_(dir_.file("work")) {
    // Has to precede makeCreator, which iterates this folder to clear it; a directory_iterator
    // throws when the folder does not exist.
    fs::create_directories(work_);
    account_->setUserName(managerstest::kAccount);
    account_->setServerRoot("dev-7");
    files_->setVelmorUserName(managerstest::kAccount);
    files_->setProfileName(managerstest::processUserName());
    makeCreator(2, 2);
  }
  // The writer holds its delegate as a raw pointer, so queued work has to finish before the
  // members are destroyed.
  ~RestoreCreatorTest() override { drain(); }

  // A new writer for an operation of these types, set up as the manager sets it up.
  void makeCreator(int operationType, int detailedType, int serverType = 0) {
    // The previous writer is still alive when its delegate is replaced below, and it knows that
    // delegate by raw pointer. Its queued work must therefore be finished first.
    drain();
    delegate_ = std::make_shared<RecordingRestoreDelegate>();
    delegate_->model->setOperationType(operationType);
    delegate_->model->setOperationDetailedType(detailedType);
    delegate_->model->setServerType(serverType);
    delegate_->model->setOperationNameForTrace("Restore");
    search_ = std::make_shared<FakeRestoreSearch>();
    creator_ = std::make_shared<VelmorRestoreProcessesFilesCreator>(queue_, search_->maker(search_));
    creator_->setDelegate(delegate_.get());
    creator_->setUserName(managerstest::kAccount);
    creator_->setProfileName(managerstest::processUserName());
    creator_->setPathForOperationFolder(work_);
    creator_->setTraceWriter([](std::string_view, bool) {});
    creator_->setAccount(account_);
    creator_->setSupportFileManager(files_);
    creator_->setOperationProfile(OperationProfile::forName(managerstest::processUserName()));
    creator_->setCluPath("/opt/velmor-test/storage-utility");
    // Tests that loop over cases share one work folder. Without this, lists of the previous case
    // would show up in listNames and be taken for results of the next one.
    for (const auto& name : listNames()) fs::remove(work_ + "/" + name);
  }

  // Passes the set as the one from the request, which takes precedence over any size file on disk.
  void load(const nlohmann::json& set) { creator_->setRestorSetWithFetchedDetailsOrFiles({}, set); }
  void start() {
    creator_->startProcessFileCreation();
    drain();
  }
  // Everything queued so far has run.
  void drain() {
    // One sync waits for the blocks queued before it, but such a block may queue another. Three
    // rounds follow a chain of up to three blocks, each queued by the one before.
    for (int i = 0; i < 3; ++i) queue_->sync([] {});
  }
  // A report of the search, on the restore's queue as the search makes it.
  template <typename F>
  void report(F&& call) {
    // Capturing by reference is sound because sync returns after the block has run. The drain then
    // covers whatever the report itself queued.
    queue_->sync([&] { call(*creator_, *controller_); });
    drain();
  }
  void data(std::vector<RestoreSearchEntry> entries) {
    report([&](auto& c, auto& s) { c.searchDidReceiveData(entries, s); });
  }
  // The count must be set before the end is reported. It is independent of the entries passed to
  // data(): finish(0) stands for a search that found nothing, which for an ordinary folder restore
  // brings the empty folder error.
  void finish(std::int64_t fileCount) {
    search_->setFileCount(fileCount);
    report([](auto& c, auto& s) { c.searchDidFinishSuccessfully(s); });
  }

  std::vector<std::string> listNames() const {
    // Directory order is unspecified, hence the sort. It sorts as text, so File_10 would come
    // before File_2; tests that compare names stay far below ten lists.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns the complete text. The expected values show that a list has no newline after its last
  // line.
  std::string list(int index) const { return TempDir::read(work_ + "/File_" + std::to_string(index)); }
  std::vector<std::string> errorTexts() const {
    std::vector<std::string> out;
    for (const auto& e : delegate_->errors()) out.push_back(e.errorDescription());
    return out;
  }

  // Members are initialised in the order of declaration: the resource and the work path are built
  // from this folder, and the controller further down needs the queue. Reordering them would use
  // members before they exist.
  TempDir dir_;
  testsupport::TestResource resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  const std::string work_;
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("restore-creator-test");
  std::shared_ptr<VelmorUserData> account_ = std::make_shared<VelmorUserData>();
  std::shared_ptr<VDSupportFileManager> files_ = std::make_shared<VDSupportFileManager>();
  // Only the argument of the reports; it never searches.
  std::shared_ptr<VelmorRestoreSearchController> controller_ =
      VelmorRestoreSearchController::initForUser(std::make_shared<VelmorUserData>(), queue_);
  std::shared_ptr<RecordingRestoreDelegate> delegate_;
  std::shared_ptr<FakeRestoreSearch> search_;
  std::shared_ptr<VelmorRestoreProcessesFilesCreator> creator_;
};

// Paths go to the lists in turn: the first to File_0, the second to File_1, the third to File_0
// again. Both creation reports carry the totals of the whole restore, 3 files and 100 + 20 + 3 =
// 123 bytes, not those of the single list.
TEST_F(RestoreCreatorTest, FilesChosenOneByOneAlternateOverTwoListsWithTheNoParentLine) {
  load(nlohmann::json::array({entry("/a/one.txt", 100), entry("/b/two.txt", 20), entry("/c/three.txt", 3)}));
  start();
  EXPECT_EQ(listNames(), (std::vector<std::string>{"File_0", "File_1"}));
  EXPECT_EQ(list(0), std::string(kNoParent) + "\n/a/one.txt\n/c/three.txt");
  EXPECT_EQ(list(1), std::string(kNoParent) + "\n/b/two.txt");
  EXPECT_EQ(delegate_->created(),
            (std::vector<RecordingRestoreDelegate::Created>{{0, {3, 123}}, {1, {3, 123}}}));
  ASSERT_EQ(delegate_->completions().size(), 1u);
  EXPECT_EQ(delegate_->completions()[0],
            (nlohmann::json{{"totalFilesConsidered", 3}, {"totalFileSizeConsidered", 123}}));
  EXPECT_EQ(delegate_->starts(), 1);
  // The set has no folder, so the lists are complete without any search and the completion comes
  // straight from the start.
  EXPECT_TRUE(search_->starts().empty()) << "nothing to search";
  EXPECT_EQ(delegate_->model->operationSet(),
            (std::vector<std::string>{"/a/one.txt", "/b/two.txt", "/c/three.txt"}));
}

// With two lists filled in turn, 1998 paths fill both to exactly 999 and open no further list.
// Path 1999 finds both full and starts a third list with a single path.
TEST_F(RestoreCreatorTest, AListClosesAt999Paths) {
  struct Case {
    int files;
    std::vector<std::size_t> pathsPerList;
  };
  for (const Case& c : {Case{1998, {999, 999}}, Case{1999, {999, 999, 1}}}) {
    makeCreator(2, 2);
    nlohmann::json set = nlohmann::json::array();
    for (int i = 0; i < c.files; ++i) set.push_back(entry("/f/" + std::to_string(i), 1));
    load(set);
    start();
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < listNames().size(); ++i) {
      const std::string text = list(static_cast<int>(i));
      ASSERT_TRUE(text.starts_with(std::string(kNoParent) + "\n")) << i;
      // Newlines equal paths here: one follows the first line and one stands between neighbouring
      // paths, with none at the end. A list of 999 paths has 1 + 998 = 999 newlines.
      counts.push_back(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    }
    EXPECT_EQ(counts, c.pathsPerList) << c.files;
    EXPECT_EQ(delegate_->completions().size(), 1u);
  }
}

// The first line names the parent of the chosen folder, and each path below it starts with the
// folder's own name. For /a/Docs that gives /a and then /Docs//x.txt, the double slash being part
// of the expected format.
TEST_F(RestoreCreatorTest, AFoldersResultsAreListedBelowItsParent) {
  load(nlohmann::json::array({entry("/a/Docs", 0, "Folder")}));
  start();
  ASSERT_EQ(search_->starts().size(), 1u);
  const auto first = search_->starts()[0];
  EXPECT_EQ(first.kind, "server");
  EXPECT_EQ(first.root, "/a/Docs/");
  EXPECT_EQ(first.key, "");
  EXPECT_EQ(search_->executor(), "/opt/velmor-test/storage-utility");
  EXPECT_TRUE(delegate_->completions().empty()) << "the search has not ended";

  // The entry ending in a slash is a folder and gets no line. The two files count, with 7 + 5 = 12
  // bytes.
  data({found("/a/Docs/x.txt", "7"), found("/a/Docs/sub/", "0"), found("/a/Docs/sub/y.txt", "5")});
  EXPECT_TRUE(listNames().empty()) << "listed when the search ends";
  finish(2);
  EXPECT_EQ(list(0), "/a\n/Docs//x.txt");
  EXPECT_EQ(list(1), "/a\n/Docs//sub/y.txt");
  ASSERT_EQ(delegate_->completions().size(), 1u);
  EXPECT_EQ(delegate_->completions()[0],
            (nlohmann::json{{"totalFilesConsidered", 2}, {"totalFileSizeConsidered", 12}}));
  EXPECT_TRUE(delegate_->errors().empty());
}

// Chosen files are written at once and each folder waits for the search before it to end. List
// numbers run on across these stages: /top.txt takes File_0, so the first search result goes to
// File_1.
TEST_F(RestoreCreatorTest, ChosenFilesAreListedBeforeFoldersAreSearchedOneAfterTheOther) {
  load(nlohmann::json::array(
      {entry("/a/Docs", 0, "Folder"), entry("/top.txt", 1), entry("/b/Pics", 0, "Folder")}));
  start();
  EXPECT_EQ(list(0), std::string(kNoParent) + "\n/top.txt");
  ASSERT_EQ(search_->starts().size(), 1u);
  data({found("/a/Docs/x.txt")});
  finish(1);
  ASSERT_EQ(search_->starts().size(), 2u);
  EXPECT_EQ(search_->starts()[1].root, "/b/Pics/");
  EXPECT_TRUE(delegate_->completions().empty());
  // An empty folder after one with files is still reported, and the restore goes on.
  finish(0);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"File_0", "File_1"}));
  EXPECT_EQ(list(1), "/a\n/Docs//x.txt");
  const auto errors = delegate_->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].errorDescription().starts_with("Empty Folder encountered: ["))
      << errors[0].errorDescription();
  EXPECT_TRUE(errors[0].errorDescription().ends_with("] /b/Pics/")) << errors[0].errorDescription();
  EXPECT_EQ(errors[0].FailureType(), OperationFailureType::failure);
  ASSERT_EQ(delegate_->completions().size(), 1u);
  // The total spans both stages: /top.txt and the one file found in /a/Docs.
  EXPECT_EQ(delegate_->completions()[0]["totalFilesConsidered"], 2);
}

// Pending paths are written early once enough have gathered, which keeps a huge folder from piling
// up in memory. The tests pin down that 1,500 still wait and 3,000 do not.
TEST_F(RestoreCreatorTest, ManyResultsAreListedWhileTheSearchRuns) {
  load(nlohmann::json::array({entry("/a/Docs", 0, "Folder")}));
  start();
  std::vector<RestoreSearchEntry> batch;
  for (int i = 0; i < 1500; ++i) batch.push_back(found("/a/Docs/f" + std::to_string(i)));
  data(batch);
  EXPECT_TRUE(listNames().empty()) << "1,500 wait";
  // The same batch again: repeated names are not merged, so the total reaches 3,000. After two
  // lists of 999 the remaining 1,002 paths fill two further lists.
  data(batch);
  // 3,000 pending: two lists of 999 and two with the rest.
  EXPECT_EQ(listNames().size(), 4u);
  EXPECT_EQ(creator_->pendingPathCount(), 0u);
  finish(3000);
  EXPECT_EQ(creator_->totalFilesWriteIntoInputFile(), 3000u);
}

// An empty error text is handled like the end of that one search: the ten files already found are
// listed, and the next folder is searched if there is one. Otherwise the restore completes.
TEST_F(RestoreCreatorTest, AFailureWithoutTextKeepsWhatWasFoundAndGoesOn) {
  for (const bool nextFolder : {false, true}) {
    makeCreator(2, 2);
    nlohmann::json set = nlohmann::json::array({entry("/a/Docs", 0, "Folder")});
    if (nextFolder) set.push_back(entry("/b/Pics", 0, "Folder"));
    load(set);
    start();
    std::vector<RestoreSearchEntry> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(found("/a/Docs/f" + std::to_string(i)));
    data(ten);
    report([](auto& c, auto& s) { c.searchDidFailWithError("", s); });
    EXPECT_EQ(creator_->totalFilesWriteIntoInputFile(), 10u) << nextFolder;
    if (nextFolder) {
      ASSERT_EQ(search_->starts().size(), 2u);
      EXPECT_EQ(search_->starts()[1].root, "/b/Pics/");
      EXPECT_TRUE(delegate_->completions().empty());
      finish(0);
    }
    ASSERT_EQ(delegate_->completions().size(), 1u) << nextFolder;
    EXPECT_EQ(delegate_->completions()[0]["totalFilesConsidered"], 10) << nextFolder;
  }
}

// An error with text is final. It yields one critical error in place of a completion, and the
// second folder is never searched.
TEST_F(RestoreCreatorTest, AFailureWithTextEndsTheListsWithOneError) {
  struct Case {
    std::string text;
    std::string description;
  };
  const Case cases[] = {
      {"vdzts error: could not resolve host", "Reason: Unable to connect to server."},
      {"Invalid device id", ""},  // classified by the error tables
  };
  for (const Case& c : cases) {
    makeCreator(2, 2);
    load(nlohmann::json::array({entry("/a/Docs", 0, "Folder"), entry("/b/Pics", 0, "Folder")}));
    start();
    report([&](auto& cr, auto& s) { cr.searchDidFailWithError(c.text, s); });
    const auto errors = delegate_->errors();
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_EQ(errors[0].FailureType(), OperationFailureType::critical) << c.text;
    if (!c.description.empty()) {
      EXPECT_EQ(errors[0].errorDescription(), c.description);
    }
    EXPECT_FALSE(errors[0].errorDescription().empty());
    EXPECT_EQ(search_->starts().size(), 1u) << "no next folder";
    // A cancel that follows changes nothing: the end was reported.
    creator_->stopProcessFileCreation();
    drain();
    report([](auto& cr, auto& s) { cr.searchDidCancel(s); });
    EXPECT_TRUE(delegate_->completions().empty()) << c.text;
    EXPECT_EQ(delegate_->errors().size(), 1u);
  }
}

// A bad name costs just that item, reported as an ordinary failure, and the rest is still
// restored. Chosen items are checked while the set is loaded, so the first error is there before
// the start.
TEST_F(RestoreCreatorTest, NamesThatWouldLeaveTheRestoreLocationAreRefusedItemByItem) {
  load(nlohmann::json::array({entry("/a/Docs", 0, "Folder"), entry("/a/../../etc/passwd", 1)}));
  EXPECT_EQ(errorTexts(), std::vector<std::string>{"Reason: The name of this item is not a valid path."});
  start();
  // Three of these are refused: one climbs out with two dots, one lies outside /a/Docs, and one
  // contains a newline, which would split into two lines of a list. With the error from the load
  // that makes four.
  data({found("/a/Docs/../x"), found("/a/Docs/ok.txt"), found("/elsewhere/y.txt"),
        found("/a/Docs/bad\nname")});
  finish(4);
  EXPECT_EQ(listNames(), std::vector<std::string>{"File_0"});
  EXPECT_EQ(list(0), "/a\n/Docs//ok.txt");
  const auto errors = delegate_->errors();
  ASSERT_EQ(errors.size(), 4u);
  for (const auto& error : errors) EXPECT_EQ(error.FailureType(), OperationFailureType::failure);
  EXPECT_EQ(errors[2].errorDescription(), "Reason: The item does not lie in the folder being restored.");
  EXPECT_EQ(errors[2].errorFileName(), "\"/elsewhere/y.txt\"");
  EXPECT_EQ(delegate_->completions()[0]["totalFilesConsidered"], 1) << "only what is listed counts";
}

// The suffix is the newest version number minus the one wanted, padded to three digits: 12 - 3 = 9
// gives _DKVER009, and 1011 - 12 = 999 is the largest that fits. A difference of zero, or a
// negative one such as 2 - 3, leaves the name plain.
TEST_F(RestoreCreatorTest, FolderVersionsGetTheSuffixOfTheirDistanceInThreeDigits) {
  struct Case {
    std::string versionInfo;
    std::int64_t versionForRestore;
    std::string listed;  // empty: not listed
  };
  const Case cases[] = {
      {"12", 3, "/a\n/Docs//x.txt_DKVER009"},
      {"12", 12, "/a\n/Docs//x.txt"},  // d = 0: the current file
      {"42", 12, "/a\n/Docs//x.txt_DKVER030"},
      {"1011", 12, "/a\n/Docs//x.txt_DKVER999"},
      {"1012", 12, ""},  // d = 1000 has no stored name
      {"2", 3, "/a\n/Docs//x.txt"},
  };
  for (const Case& c : cases) {
    makeCreator(2, 6);
    delegate_->model->versionModel().setVersionRestoreType(0);
    creator_->setVersionForRestore(c.versionForRestore);
    load(nlohmann::json::array({entry("/a/Docs", 0, "Folder")}));
    start();
    EXPECT_TRUE(search_->folderVersionRestore());
    EXPECT_EQ(search_->folderVersion(), c.versionForRestore);
    data({found("/a/Docs/x.txt", "10", c.versionInfo)});
    // The refused item is reported as finding nothing, yet the check below expects one error: a
    // version restore adds no empty folder error to it.
    finish(c.listed.empty() ? 0 : 1);
    if (c.listed.empty()) {
      EXPECT_TRUE(listNames().empty()) << c.versionInfo;
      EXPECT_EQ(errorTexts(),
                std::vector<std::string>{"Reason: The version of this item cannot be restored."});
    } else {
      EXPECT_EQ(list(0), c.listed) << c.versionInfo << " " << c.versionForRestore;
      EXPECT_TRUE(delegate_->errors().empty());
    }
  }
  // A version restore's search that finds nothing is no empty folder.
  makeCreator(2, 7);
  creator_->setVersionForRestore(2);
  load(nlohmann::json::array({entry("/a/Docs", 0, "Folder")}));
  start();
  finish(0);
  EXPECT_TRUE(delegate_->errors().empty());
  EXPECT_EQ(delegate_->completions()[0]["errorData"]["errorDescription"],
            "Reason: There are no files to restore");
}

// Here the version number itself is the suffix, not a distance: 3 becomes _DKVER003. An item
// without a version keeps its plain name, and 1000 is refused because it has four digits.
TEST_F(RestoreCreatorTest, SnapshotItemsNameTheirVersion) {
  makeCreator(2, 5);
  load(nlohmann::json::array(
      {{{"FileName", "/a/x.txt"}, {"FileType", "File"}, {"fileSize", "4"}, {"fileVersion", "3"}},
       {{"FileName", "/a/y.txt"}, {"FileType", "File"}, {"fileSize", 2}, {"fileVersion", "12"}},
       {{"FileName", "/a/z.txt"}, {"FileType", "File"}, {"fileSize", 1}},
       {{"FileName", "/a/w.txt"}, {"FileType", "File"}, {"fileVersion", "1000"}}}));
  start();
  EXPECT_EQ(list(0), std::string(kNoParent) + "\n/a/x.txt_DKVER003\n/a/z.txt");
  EXPECT_EQ(list(1), std::string(kNoParent) + "\n/a/y.txt_DKVER012");
  EXPECT_EQ(errorTexts(), std::vector<std::string>{"Reason: The version of this item cannot be restored."});
  EXPECT_EQ(delegate_->completions()[0],
            (nlohmann::json{{"totalFilesConsidered", 3}, {"totalFileSizeConsidered", 7}}));
}

// With version restore type 1 the name, version and size come from the version model, and the
// loaded set is ignored. The list is one line with no root above it.
TEST_F(RestoreCreatorTest, ASingleFileVersionIsOneLineWithoutARoot) {
  struct Case {
    std::int64_t version;
    std::string name;
    std::string listed;
  };
  for (const Case& c : {Case{5, "/Users/ann/report.txt", "/Users/ann/report.txt_DKVER005"},
                        Case{123, "/Users/ann/report.txt", "/Users/ann/report.txt_DKVER123"},
                        Case{1000, "/Users/ann/report.txt", ""}, Case{5, "/Users/../etc/shadow", ""}}) {
    makeCreator(2, 6);
    auto& version = delegate_->model->versionModel();
    version.setVersionRestoreType(1);
    version.setFileName(c.name);
    version.setVersion(c.version);
    version.setMSizeinBytes(2048);
    load(nlohmann::json::array({entry("/ignored", 1)}));
    start();
    ASSERT_EQ(delegate_->completions().size(), 1u);
    // When the single item is refused, nothing is left to list, so both its own error and a
    // completion carrying the no-files error are expected.
    if (c.listed.empty()) {
      EXPECT_TRUE(listNames().empty()) << c.name << c.version;
      EXPECT_EQ(delegate_->errors().size(), 1u);
      EXPECT_EQ(delegate_->completions()[0]["errorData"]["errorDescription"],
                "Reason: There are no files to restore");
      continue;
    }
    EXPECT_EQ(listNames(), std::vector<std::string>{"File_0"});
    EXPECT_EQ(list(0), c.listed);
    EXPECT_EQ(delegate_->completions()[0],
              (nlohmann::json{{"totalFilesConsidered", 1}, {"totalFileSizeConsidered", 2048}}));
    EXPECT_EQ(search_->made(), 0) << "nothing is searched";
  }
}

TEST_F(RestoreCreatorTest, NothingToRestoreEndsWithTheNoFilesError) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // The arrangements are stored as functions because they must act on the writer that makeCreator
  // builds inside the loop, not on the one that exists when this table is set up.
  const Case cases[] = {
      {"no set file and no set in the request",
       [this] { creator_->setRestorSetWithFetchedDetailsOrFiles({}, std::nullopt); }},
      {"an empty set", [this] { load(nlohmann::json::array()); }},
      {"folders whose searches found nothing",
       [this] { load(nlohmann::json::array({entry("/a/Docs", 0, "Folder")})); }},
  };
  for (const Case& c : cases) {
    makeCreator(2, 2);
    c.arrange();
    start();
    // Of the three cases just the folder one starts a search; the others have already completed by
    // now.
    if (!search_->starts().empty()) finish(0);
    ASSERT_EQ(delegate_->completions().size(), 1u) << c.what;
    const nlohmann::json errorData = delegate_->completions()[0]["errorData"];
    EXPECT_EQ(errorData["errorDescription"], "Reason: There are no files to restore") << c.what;
    EXPECT_EQ(errorData["FailureType"], 1) << c.what;
    EXPECT_TRUE(listNames().empty()) << c.what;
  }
}

// The operation and detailed types choose the file: 2 with 2 or 5 reads the plain one, 2 with 3 or
// 4 the TS one, and 3 with 10 or 11 the local one.
TEST_F(RestoreCreatorTest, TheSetIsReadFromTheSizeFileOfTheRestoresKind) {
  const std::string home = managerstest::processHome();
  const auto share = [&](const std::string& name) {
    return dir_.file("share" + home + "/" + managerstest::kAccount + "/" + name);
  };
  struct Case {
    int operationType;
    int detailedType;
    std::string file;
  };
  const Case cases[] = {
      {2, 2, share("RestoreSetSize.plist")},       {2, 3, share("RestoreSetSizeTS.plist")},
      {2, 4, share("RestoreSetSizeTS.plist")},     {2, 5, share("RestoreSetSize.plist")},
      {3, 10, share("LocalRestoreSetSize.plist")}, {3, 11, share("LocalRestoreSetSize.plist")}};
  for (const Case& c : cases) {
    // Leaves just the expected file on disk for each case, so a writer that looked at another path
    // could not pass by reading a leftover.
    fs::remove_all(dir_.file("share"));
    fs::create_directories(fs::path(c.file).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        c.file, platform::PlistValue(platform::PlistArray{platform::PlistDict{
                    {"FileName", "/a/x.txt"}, {"FileType", "File"}, {"fileSize", "12"}}})));
    makeCreator(c.operationType, c.detailedType);
    EXPECT_EQ(creator_->getRestoreSetSizeFilePath(), c.file) << c.detailedType;
    creator_->setRestorSetWithFetchedDetailsOrFiles({}, std::nullopt);
    EXPECT_EQ(delegate_->model->operationSet(), std::vector<std::string>{"/a/x.txt"}) << c.detailedType;
  }
  // A restore of its own reads its own file, and the request's set goes before any file.
  const std::string own = dir_.file("own/Set.plist");
  fs::create_directories(dir_.file("own"));
  ASSERT_TRUE(platform::PropertyList::writeFile(
      own, platform::PlistValue(platform::PlistArray{platform::PlistDict{{"FileName", "/own.txt"}}})));
  makeCreator(2, 2);
  creator_->setRestoreSetSizeFilePath(own);
  creator_->setRestorSetWithFetchedDetailsOrFiles({}, std::nullopt);
  EXPECT_EQ(delegate_->model->operationSet(), std::vector<std::string>{"/own.txt"});
  makeCreator(2, 2);
  creator_->setRestoreSetSizeFilePath(own);
  load(nlohmann::json::array({entry("/request.txt", 1)}));
  EXPECT_EQ(delegate_->model->operationSet(), std::vector<std::string>{"/request.txt"});
}

// Chosen local files are looked up first, grouped by parent, and then each folder is searched.
// Lines are built from the results as /mpcName/folderID/encFilename below the root //, not from
// the chosen names.
TEST_F(RestoreCreatorTest, LocalFilesAreLookedUpByParentFolderAndListedUnderTheLocalRoot) {
  makeCreator(3, 10);
  load(nlohmann::json::array({entry("/a/b/y", 5), entry("/a/b/x", 5), entry("/c/Docs", 0, "Folder")}));
  EXPECT_EQ(creator_->fileGroups(),
            (std::vector<VelmorRestoreProcessesFilesCreator::FileGroup>{{"/a/b", {"x", "y"}}}));
  start();
  EXPECT_TRUE(search_->local());
  ASSERT_EQ(search_->starts().size(), 1u);
  EXPECT_EQ(search_->starts()[0].kind, "files");
  EXPECT_EQ(search_->starts()[0].opType, 2);
  EXPECT_EQ(search_->starts()[0].fileGroup, (platform::PlistDict{{"/a/b", platform::PlistArray{"x", "y"}}}));
  // The second result is refused because two dots as a name would lead up a folder. The sizes
  // counted are those of the results, 3 here and 4 from the folder, not the 5 given for each
  // chosen file.
  data({{{"mpcName", "Laptop"}, {"folderID", "17"}, {"encFilename", "e1"}, {"FileSize", "3"}},
        {{"mpcName", "Laptop"}, {"folderID", "17"}, {"encFilename", ".."}, {"FileSize", "3"}}});
  finish(2);
  EXPECT_EQ(list(0), "//\n/Laptop/17/e1");
  EXPECT_EQ(errorTexts(), std::vector<std::string>{"Reason: The name of this item is not a valid path."});
  // Then the folder, through the device's index.
  ASSERT_EQ(search_->starts().size(), 2u);
  EXPECT_EQ(search_->starts()[1].kind, "local");
  EXPECT_EQ(search_->starts()[1].opType, 1);
  // A local folder is searched without the trailing slash that a server search's root has.
  EXPECT_EQ(search_->starts()[1].root, "/c/Docs");
  data({{{"mpcName", "Laptop"}, {"folderID", "20"}, {"encFilename", "e2"}, {"FileSize", "4"}}});
  finish(1);
  EXPECT_EQ(list(1), "//\n/Laptop/20/e2");
  ASSERT_EQ(delegate_->completions().size(), 1u);
  EXPECT_EQ(delegate_->completions()[0],
            (nlohmann::json{{"totalFilesConsidered", 2}, {"totalFileSizeConsidered", 7}}));
  // The search is closed once for the whole restore, not after each of the two lookups.
  EXPECT_EQ(search_->closes(), 1);
}

// Paths are sorted first, then neighbours with the same parent form one group. A file at the top
// level gets / as its parent.
TEST_F(RestoreCreatorTest, ParentFolderGroupsFollowTheSortedOrder) {
  using Groups = std::vector<VelmorRestoreProcessesFilesCreator::FileGroup>;
  EXPECT_EQ(VelmorRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray({}), Groups{});
  EXPECT_EQ(VelmorRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray(
                {"/a/b/y", "/a/b/x", "/top", "/a/c/z"}),
            (Groups{{"/a/b", {"x", "y"}}, {"/a/c", {"z"}}, {"/", {"top"}}}));
  // Equal parents apart in the sorted order stay apart.
  EXPECT_EQ(
      VelmorRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray({"/a/b", "/a/a/z", "/a/a"}),
      (Groups{{"/a", {"a"}}, {"/a/a", {"z"}}, {"/a", {"b"}}}));
}

// The server root dev-7 from the account is put in front of /a/x, while an item already below it
// stays as it is and does not get the prefix twice.
TEST_F(RestoreCreatorTest, ADedupAccountsLocalItemsLieBelowItsServerRoot) {
  makeCreator(3, 10, 1);
  load(nlohmann::json::array({entry("/a/x", 1), entry("/dev-7/b/y", 1)}));
  EXPECT_EQ(delegate_->model->operationSet(), (std::vector<std::string>{"/dev-7/a/x", "/dev-7/b/y"}));
}

// With server type 3 the number of the nightly folder moves from the path to the last line of the
// list, and an item outside such a folder ends with an asterisk. One list can name just one
// snapshot, so /c cannot join the open lists of snapshot 1, nor /d that of snapshot 2.
TEST_F(RestoreCreatorTest, RsyncListsEndWithTheirSnapshotAndASnapshotChangeClosesThem) {
  makeCreator(2, 2, 3);
  load(nlohmann::json::array({entry("/BackUp_nightly.1/a", 1), entry("/BackUp_nightly.1/b", 1),
                              entry("/BackUp_nightly.2/c", 1), entry("/d", 1)}));
  start();
  EXPECT_FALSE(search_->isZTS());
  EXPECT_EQ(listNames().size(), 4u);
  EXPECT_EQ(list(0), std::string(kNoParent) + "\n/a\n1");
  EXPECT_EQ(list(1), std::string(kNoParent) + "\n/b\n1");
  EXPECT_EQ(list(2), std::string(kNoParent) + "\n/c\n2");
  EXPECT_EQ(list(3), std::string(kNoParent) + "\n/d\n*");

  // A searched nightly folder is its own root.
  makeCreator(2, 2, 3);
  load(nlohmann::json::array({entry("/BackUp_nightly.4", 0, "Folder")}));
  start();
  ASSERT_EQ(search_->starts().size(), 1u);
  EXPECT_EQ(search_->starts()[0].root, "4//");
  EXPECT_EQ(search_->starts()[0].parentFolder, "/");
  data({found("/BackUp_nightly.4/Users/x")});
  finish(1);
  // The nightly folder itself is the first line here, where an ordinary folder would give its
  // parent, and the snapshot number still ends the list.
  EXPECT_EQ(list(0), "/BackUp_nightly.4\n/Users/x\n4");
}

// A stop during a search does not complete the restore by itself; the completion follows the
// search's cancel report, and comes once. Results still pending, like x.txt, and those arriving
// late, like y.txt, are never listed.
TEST_F(RestoreCreatorTest, AStopEndsTheCreationOnceAndNothingIsListedAfterIt) {
  load(nlohmann::json::array({entry("/a/Docs", 0, "Folder"), entry("/b/Pics", 0, "Folder")}));
  start();
  data({found("/a/Docs/x.txt")});
  creator_->stopProcessFileCreation();
  drain();
  EXPECT_EQ(search_->cancels(), 1);
  EXPECT_TRUE(delegate_->completions().empty()) << "the cancelled search ends it";
  data({found("/a/Docs/y.txt")});
  report([](auto& c, auto& s) { c.searchDidCancel(s); });
  EXPECT_TRUE(listNames().empty());
  EXPECT_EQ(search_->starts().size(), 1u) << "no next folder";
  EXPECT_EQ(delegate_->completions().size(), 1u);

  // With no search under way the stop itself ends it.
  makeCreator(2, 2);
  load(nlohmann::json::array({entry("/x.txt", 1)}));
  // The stop comes before the start here, so there is no search whose cancel report could end the
  // restore. The start must write nothing and still leave exactly one completion, or the manager
  // would wait for an end that never comes.
  creator_->stopProcessFileCreation();
  start();
  EXPECT_TRUE(listNames().empty());
  EXPECT_EQ(delegate_->completions().size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon::restore_creator_test
