/*
 * Drives VelmorOperationProcessesFilesCreator against a temporary work folder and checks the path
 * lists it writes there and the missing backup items it finds. A recording delegate supplies the
 * operation's model and keeps what the creator reports, so a test compares three things: the
 * returned ListWrite value, the files on disk and the recorded callbacks. The fixture points the
 * creator at the folder, account and profile before a test body runs. The write tests then call
 * writeFileForEngineWithFileList directly, while the missing-content tests first set the operation
 * type and set, load the exclusion rules and then run the check.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "daemon/managers/VelmorOperationProcessesFilesCreator.h"
#include "platform/SecureFile.h"
#include "tests/daemon/managers/ManagersFixture.h"
#include "tests/support/ThrowawayIdentity.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using testsupport::TempDir;
using testsupport::ThrowawayIdentity;
using ListWrite = VelmorOperationProcessesFilesCreator::ListWrite;

using managerstest::kAccount;

// Stands in for the creator's owner. The callbacks append to plain vectors without a lock, which
// is enough here because the tests call the creator and read the vectors on one thread.
class RecordingCreatorDelegate : public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  struct Created {
    std::uint64_t index;
    CumulativeStatistics statistics;
    std::string name;
    // Lets a test compare the whole vector of announcements with one EXPECT_EQ, so order, count
    // and totals are checked together.
    bool operator==(const Created&) const = default;
  };

  // The creator gets this same object from operationData(), so a test changes the operation's type
  // or trace name through delegate_.model, also between two checks on one creator.
  std::shared_ptr<VelmorOperationDataModel> model = std::make_shared<VelmorOperationDataModel>();
  std::vector<Created> created;
  std::vector<InputListRefusal> refused;
  std::vector<std::string> failedWrites;
  std::vector<std::string> flags;

  std::shared_ptr<VelmorOperationDataModel> operationData() override { return model; }
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& statistics,
                              const std::string& name) override {
    created.push_back({index, statistics, name});
  }
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>&) override {}
  void didRefuseFileForInputList(const InputListRefusal& refusal) override { refused.push_back(refusal); }
  void didFailToWriteInputFile(const std::string& path, const std::string&) override {
    failedWrites.push_back(path);
  }
  void updateOperationExtraDataWithKey(const std::string& key) override { flags.push_back(key); }
};

class InputFilesTest : public ::testing::Test {
 protected:
  // The resource and the work folder are built from dir_, and the folder has to exist before the
  // creator is given its path. The trace line arrives as a string_view, which owns no text, so it
  // is copied into a string to outlast the call.
  InputFilesTest() : resource_(managerstest::managersResource(dir_.path())), work_(dir_.file("work")) {
    fs::create_directories(work_);
    creator_.setDelegate(&delegate_);
    creator_.setUserName(kAccount);
    creator_.setProfileName(managerstest::processUserName());
    creator_.setPathForOperationFolder(work_);
    creator_.setTraceWriter([this](std::string_view line, bool) { traces_.emplace_back(line); });
    delegate_.model->setOperationNameForTrace("OnlineBackup");
    // With a throwaway user at hand, the parent folder is opened to 0755 so that this user can
    // pass through it, while the work folder becomes the user's own with mode 0700. Without one,
    // user_ stays empty and the ownership checks are skipped.
    if (ThrowawayIdentity::available()) {
      // The lists belong to the profile's user, who owns the work folder.
      user_ = ThrowawayIdentity::user();
      ::chmod(dir_.path().c_str(), 0755);
      ::chown(work_.c_str(), user_->uid, user_->gid);
      ::chmod(work_.c_str(), 0700);
      creator_.setProfileUser(*user_);
    }
  }
  // The write fault is set through a static function and so outlives a fixture. Clearing it here
  // keeps a test that ended early from making the next test's writes fail.
  ~InputFilesTest() override { platform::SecureFile::setWriteFaultForTesting({}); }

  std::vector<std::string> workEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no set order, so the names are sorted before they are
    // compared with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The preferences must be on disk before the controller is initialized, as the rules are set up
  // by that call. With nullopt no preferences file is written.
  void loadRules(const std::optional<PlistDict>& record) {
    if (record) managerstest::writePreferences(dir_.path(), managerstest::processHome(), kAccount, *record);
    creator_.initializeExcludeController();
  }

  // Must stay ahead of resource_ and work_: members are initialized in the order they are
  // declared, and both take their paths from dir_.
  TempDir dir_;
  testsupport::TestResource resource_;
  const std::string work_;
  std::optional<platform::FileIdentity::User> user_;
  RecordingCreatorDelegate delegate_;
  VelmorOperationProcessesFilesCreator creator_;
  std::vector<std::string> traces_;
};

TEST_F(InputFilesTest, AListIsItsPathsJoinedByLineFeedsWithNoneAfterTheLast) {
  // These totals belong to the operation, not to one list. Both announcements therefore carry {4,
  // 4096}, although the lists hold 1 and 3 paths.
  creator_.setTotalFilesConsidered(4);
  creator_.setTotalFileSizeConsidered(4096);
  EXPECT_EQ(creator_.writeFileForEngineWithFileList({"/home/ann/only.txt"}, 0, "File"), ListWrite::written);
  EXPECT_EQ(creator_.writeFileForEngineWithFileList({"/a b/1", "/ünï/2", "/x/3"}, 1, "File"),
            ListWrite::written);

  EXPECT_EQ(TempDir::read(work_ + "/File_0"), "/home/ann/only.txt");
  EXPECT_EQ(TempDir::read(work_ + "/File_1"), "/a b/1\n/ünï/2\n/x/3");
  EXPECT_EQ(workEntries(), (std::vector<std::string>{"File_0", "File_1"}));
  struct stat info {};
  ASSERT_EQ(::stat((work_ + "/File_1").c_str(), &info), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so the list must have exactly 0600
  // and nothing more.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  if (user_) {
    EXPECT_EQ(info.st_uid, user_->uid);
  }
  EXPECT_EQ(delegate_.created,
            (std::vector<RecordingCreatorDelegate::Created>{{0, {4, 4096}, "File"}, {1, {4, 4096}, "File"}}));
  // Counts paths over both calls: 1 from File_0 and 3 from File_1.
  EXPECT_EQ(creator_.totalFilesWriteIntoInputFile(), 4u);
  EXPECT_EQ(traces_, (std::vector<std::string>{"[OnlineBackup] File_0 number of inputFile 1 ",
                                               "[OnlineBackup] File_1 number of inputFile 3 "}));
}

TEST_F(InputFilesTest, WritingAnIndexAgainReplacesItsList) {
  ASSERT_EQ(creator_.writeFileForEngineWithFileList({"/old/1", "/old/2"}, 0, "File"), ListWrite::written);
  // The second list is shorter than the first, so a write over the old content without truncation
  // would leave a tail of the old paths and fail the read below.
  ASSERT_EQ(creator_.writeFileForEngineWithFileList({"/new/1"}, 0, "File"), ListWrite::written);
  EXPECT_EQ(TempDir::read(work_ + "/File_0"), "/new/1");
  EXPECT_EQ(workEntries(), std::vector<std::string>{"File_0"}) << "no temporary left behind";
}

TEST_F(InputFilesTest, NamesAListCannotCarryAreReportedAndLeftOut) {
  const std::string lineFeed = "/home/ann/two\nlines.txt";
  const std::string carriageReturn = "/home/ann/Icon\r";
  const std::string notUtf8 = "/home/ann/caf\xe9.txt";
  // The explicit length of 13 keeps the NUL and the "b" after it: 11 characters for "/home/ann/a",
  // then 1 and 1. Built from the literal alone, the string would end at the NUL and be an ordinary
  // path.
  const std::string withNul = std::string("/home/ann/a\0b", 13);
  // Two good paths enclose five bad ones: a line feed or carriage return would split an entry, and
  // the others are a relative path, bytes that are not UTF-8 and an embedded NUL. The call still
  // returns written, and the refusals arrive in list order.
  const std::vector<std::string> list{"/home/ann/a.txt", lineFeed, carriageReturn,   "relative.txt",
                                      notUtf8,           withNul,  "/home/ann/b.txt"};
  EXPECT_EQ(creator_.writeFileForEngineWithFileList(list, 0, "File"), ListWrite::written);
  EXPECT_EQ(TempDir::read(work_ + "/File_0"), "/home/ann/a.txt\n/home/ann/b.txt");
  EXPECT_EQ(creator_.totalFilesWriteIntoInputFile(), 2u);
  std::vector<std::string> refusedPaths;
  for (const InputListRefusal& r : delegate_.refused) {
    refusedPaths.push_back(r.path);
    EXPECT_EQ(r.failureType, 4);
    EXPECT_TRUE(r.reason.starts_with("Reason : ")) << r.reason;
  }
  EXPECT_EQ(refusedPaths,
            (std::vector<std::string>{lineFeed, carriageReturn, "relative.txt", notUtf8, withNul}));
  // Two of the refused names contain line breaks, so a trace that quoted them raw would spread
  // over several lines.
  for (const std::string& line : traces_) EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;

  // A list left with no path is neither written nor announced.
  delegate_.created.clear();
  EXPECT_EQ(creator_.writeFileForEngineWithFileList({lineFeed}, 1, "File"), ListWrite::nothingToWrite);
  EXPECT_FALSE(TempDir::exists(work_ + "/File_1"));
  EXPECT_TRUE(delegate_.created.empty());
}

TEST_F(InputFilesTest, AListThatCannotBeWrittenFailsTheRunAndIsNotAnnounced) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // The order matters: the first case needs the work folder to exist so that the injected fault is
  // what fails, and the second removes the folder for good.
  const Case cases[] = {
      {"write error",
       [] { platform::SecureFile::setWriteFaultForTesting([](std::size_t) { return false; }); }},
      {"work folder gone", [this] { fs::remove_all(work_); }},
  };
  for (const Case& c : cases) {
    // Each case takes a new creator and delegate because a failed write leaves the creator
    // stopped, which would turn the next case's first result into stopped.
    VelmorOperationProcessesFilesCreator creator;
    RecordingCreatorDelegate delegate;
    creator.setDelegate(&delegate);
    creator.setProfileName(managerstest::processUserName());
    if (user_) creator.setProfileUser(*user_);
    creator.setPathForOperationFolder(work_);
    creator.setTraceWriter([](std::string_view, bool) {});
    c.arrange();
    EXPECT_EQ(creator.writeFileForEngineWithFileList({"/home/ann/a.txt"}, 0, "File"), ListWrite::failed)
        << c.what;
    EXPECT_EQ(delegate.failedWrites, std::vector<std::string>{work_ + "/File_0"}) << c.what;
    EXPECT_TRUE(delegate.created.empty()) << c.what;
    EXPECT_TRUE(creator.shouldStopProcessFilesCreation()) << c.what;
    // The fault is lifted before the second write, so the stopped result comes from the creator's
    // own state and not from another failing write.
    platform::SecureFile::setWriteFaultForTesting({});
    EXPECT_EQ(creator.writeFileForEngineWithFileList({"/home/ann/b.txt"}, 1, "File"), ListWrite::stopped)
        << c.what;
    EXPECT_FALSE(TempDir::exists(work_ + "/File_0")) << c.what;
  }
}

TEST_F(InputFilesTest, NoListIsWrittenAfterAStop) {
  creator_.stopProcessFileCreation();
  EXPECT_EQ(creator_.writeFileForEngineWithFileList({"/home/ann/a.txt"}, 0, "File"), ListWrite::stopped);
  EXPECT_TRUE(workEntries().empty());
  EXPECT_TRUE(delegate_.created.empty());
}

TEST_F(InputFilesTest, MissingItemsOfALocalSetAreFilesWhenTheyHaveAnExtension) {
  // Type 1 with detailed type 8 is the local set of this test. Its items are looked up on disk,
  // unlike those of the online set in the next test.
  delegate_.model->setOperationType(1);
  delegate_.model->setOperationDetailedType(8);
  const std::string set = dir_.file("set");
  fs::create_directories(set + "/present");
  // Of these only "present" exists. "Photos.library" has an extension and counts as a file.
  // "README" has none, "notes." has nothing after its dot and ".profile" has only a leading dot,
  // so these three count as folders.
  std::vector<std::string> items{set + "/Photos.library", set + "/README", set + "/present", set + "/notes.",
                                 set + "/.profile"};
  if (user_) {
    // An item the user may not reach is there all the same: the walk reports it as refused.
    fs::create_directories(set + "/locked/inside");
    ::chmod(set.c_str(), 0755);
    ::chmod((set + "/locked").c_str(), 0700);
    // Lies under a 0700 folder that the profile's user cannot enter. It must show up in neither
    // missing list, so a denied lookup has to be told apart from an absent item.
    items.push_back(set + "/locked/inside");
  }
  creator_.setOperationSet(items);
  loadRules(std::nullopt);
  creator_.checkForMissingBackupsetContent();
  EXPECT_EQ(creator_.missingFileBackupsetContent(), std::vector<std::string>{set + "/Photos.library"});
  EXPECT_EQ(creator_.missingFolderBackupsetContent(),
            (std::vector<std::string>{set + "/README", set + "/notes.", set + "/.profile"}));
  EXPECT_EQ(delegate_.flags, std::vector<std::string>{"EDMissingBackupsetContent"});
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_TRUE(traces_[0].starts_with(
      "[OnlineBackup] Backupset content missing before starting creating engine files, "
      "folder missing content ("))
      << traces_[0];
}

TEST_F(InputFilesTest, MissingItemsOfAnOnlineSetComeFromTheRecordedSizes) {
  delegate_.model->setOperationType(0);
  delegate_.model->setOperationDetailedType(0);
  const std::string home = managerstest::processHome();
  const std::string sizes = dir_.path() + "/share" + home + "/" + kAccount + "/DedupBackupsetSize.plist";
  fs::create_directories(fs::path(sizes).parent_path());
  const std::string gone = dir_.file("gone");
  // ASSERT_TRUE returns from the function around it, here the lambda, which for that reason has to
  // return void.
  const auto writeSizes = [&](const PlistDict& records) {
    ASSERT_TRUE(platform::PropertyList::writeFile(sizes, platform::PlistValue(records)));
  };
  // Does not exist on disk either, yet it turns up in no result below, which shows that the set is
  // not consulted for this operation type.
  creator_.setOperationSet({"/not/read/for/online"});

  // Every missing item is excluded: only the exclusion flag.
  writeSizes(
      {{gone + "/.Old", PlistDict{{"IsFile", "0"}}}, {gone + "/.notes.txt", PlistDict{{"IsFile", "1"}}}});
  loadRules(PlistDict{{"Default Exclusion", managerstest::selection({{"/nothing-here", true}})}});
  creator_.checkForMissingBackupsetContent();
  EXPECT_TRUE(creator_.missingFileBackupsetContent().empty());
  EXPECT_TRUE(creator_.missingFolderBackupsetContent().empty());
  EXPECT_EQ(delegate_.flags, std::vector<std::string>{"EDExcludeDuringEnumeration"});

  // A missing file alone sets no flag but is listed; a record without "IsFile" is a file.
  delegate_.flags.clear();
  // Three records: "a.txt" is marked as a file, "b" has no "IsFile", and dir_ is a folder that
  // exists and so is not missing. The rules loaded earlier still apply, and the new record file is
  // picked up without loading them again.
  writeSizes({{gone + "/a.txt", PlistDict{{"IsFile", "1"}}},
              {gone + "/b", PlistDict{{"fileSize", "3"}}},
              {dir_.path(), PlistDict{{"IsFile", "0"}}}});
  creator_.checkForMissingBackupsetContent();
  EXPECT_EQ(creator_.missingFileBackupsetContent(), (std::vector<std::string>{gone + "/a.txt", gone + "/b"}));
  EXPECT_TRUE(creator_.missingFolderBackupsetContent().empty());
  EXPECT_TRUE(delegate_.flags.empty());

  // A network-drive backup goes by its set instead.
  delegate_.model->setOperationDetailedType(1);
  creator_.setOperationSet({gone + "/Share"});
  // Each check replaces the results of the one before: "a.txt" and "b" are gone from the file list
  // afterwards. "Share" was never created and has no extension, so it is listed as a folder.
  creator_.checkForMissingBackupsetContent();
  EXPECT_EQ(creator_.missingFolderBackupsetContent(), std::vector<std::string>{gone + "/Share"});
  EXPECT_TRUE(creator_.missingFileBackupsetContent().empty());
}

}  // namespace
}  // namespace velmor::daemon
