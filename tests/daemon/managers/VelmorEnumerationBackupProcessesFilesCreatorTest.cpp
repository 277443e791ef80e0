#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/managers/VelmorEnumerationBackupProcessesFilesCreator.h"
#include "platform/PropertyList.h"
#include "tests/daemon/managers/ManagersFixture.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/ThrowawayIdentity.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Creator = VelmorEnumerationBackupProcessesFilesCreator;
using SizedPath = Creator::SizedPath;
using managerstest::kAccount;
using testsupport::RecordingClock;
using testsupport::TempDir;
using testsupport::ThrowawayIdentity;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

// Records each announced list with the paths its file held at that moment, and every notice as an event.
class RecordingListDelegate : public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  struct List {
    std::string name;  // "File_0", "Wifi_File_0", ...
    CumulativeStatistics statistics;
    std::vector<std::string> paths;
  };

  RecordingListDelegate(std::string work, std::function<void(const std::string&)> event)
      : work_(std::move(work)), event_(std::move(event)) {}

  std::shared_ptr<VelmorOperationDataModel> model = std::make_shared<VelmorOperationDataModel>();
  std::vector<List> lists;
  int completions = 0;
  int smallFileNotices = 0;
  std::vector<std::string> flags;
  std::vector<InputListRefusal> refused;
  std::function<void(const List&)> onList = [](const List&) {};

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const List& l : lists) out.push_back(l.name);
    return out;
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const List& l : lists) out.insert(out.end(), l.paths.begin(), l.paths.end());
    return out;
  }

  std::shared_ptr<VelmorOperationDataModel> operationData() override { return model; }
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& statistics,
                              const std::string& name) override {
    List list{name + "_" + std::to_string(index), statistics, {}};
    list.paths = lines(TempDir::read(work_ + "/" + list.name));
    lists.push_back(list);
    event_("list " + list.name);
    onList(lists.back());
  }
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>&) override {
    ++completions;
    event_("complete");
  }
  void didRefuseFileForInputList(const InputListRefusal& refusal) override { refused.push_back(refusal); }
  void didFailToWriteInputFile(const std::string&, const std::string&) override {}
  void updateOperationExtraDataWithKey(const std::string& key) override { flags.push_back(key); }
  void encounteredLessThan3MBForVelmrWifiDevice() override { ++smallFileNotices; }

 private:
  std::string work_;
  std::function<void(const std::string&)> event_;
};

class SplitTest : public ::testing::Test {
 protected:
  SplitTest()
      : resource_(managerstest::managersResource(
            dir_.path(),
            {{"MountTablePath", dir_.file("mountinfo")},
             {"PermissionDeniedFolderFilePath", dir_.path() + "/share%@/%@/Denied.plist"},
             {"PermissionDeniedLocalFolderFilePath", dir_.path() + "/share%@/%@/DeniedLocal.plist"},
             {"PermissionDeniedNetworkDriveFolderFilePath",
              dir_.path() + "/share%@/%@/DeniedNetwork.plist"}})),
        work_(dir_.file("work")),
        share_(dir_.path() + "/share" + managerstest::processHome() + "/" + kAccount) {
    writeMountTable("");
    fs::create_directories(work_);
    fs::create_directories(share_);
    if (ThrowawayIdentity::available()) {
      // The profile is another user: the lists and the refused-folder file are theirs.
      user_ = ThrowawayIdentity::user();
      for (fs::path p = dir_.path(); p.string().size() >= dir_.path().size(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
      for (const std::string& folder : {work_, share_}) ::chown(folder.c_str(), user_->uid, user_->gid);
    }
    configure(creator_);
  }

  void writeMountTable(const std::string& more) {
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n" + more);
  }
  // Files are made readable to the profile user; folders are entered by them.
  std::string file(const std::string& name, const std::string& text = "x") {
    const std::string path = dir_.write(name, text);
    for (fs::path p = fs::path(path).parent_path(); p.string().size() > dir_.path().size();
         p = p.parent_path())
      ::chmod(p.c_str(), 0755);
    return path;
  }
  std::string sparse(const std::string& name, std::uint64_t size) {
    const std::string path = file(name, "");
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
  }
  void setModel(int type, int detailedType, int serverType = 0, int startType = 0, int fileSystem = 1) {
    const auto& m = delegate_.model;
    m->setOperationType(type);
    m->setOperationDetailedType(detailedType);
    m->setServerType(serverType);
    m->setOperationStartType(startType);
    m->setLocalBackupDriveFileSystem(fileSystem);
    m->setOperationNameForTrace(type == 1 ? "LocalBackup" : "OnlineBackup");
  }
  void configure(Creator& creator) {
    creator.setDelegate(&delegate_);
    creator.setUserName(kAccount);
    creator.setProfileName(managerstest::processUserName());
    creator.setPathForOperationFolder(work_);
    creator.setTraceWriter([this](std::string_view line, bool) { event(std::string(line)); });
    if (user_) creator.setProfileUser(*user_);
  }
  void run(Creator& creator, const std::vector<std::string>& set) {
    configure(creator);
    creator.setOperationSet(set);
    creator.initializeExcludeController();
    creator.startProcessFileCreation();
  }
  void event(const std::string& line) {
    std::lock_guard lock(eventsMutex_);  // a stop traces on the thread that asks for it
    events_.push_back(line);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(eventsMutex_);
    return events_;
  }
  std::size_t eventIndex(const std::string& line) {
    const auto all = events();
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), line) - all.begin());
  }
  // The lists a split of these sizes (named p0, p1, ...) writes, as groups of indexes.
  std::vector<std::vector<int>> groups() const {
    std::vector<std::vector<int>> out;
    for (const auto& list : delegate_.lists) {
      std::vector<int> group;
      for (const auto& path : list.paths) group.push_back(std::stoi(path.substr(2)));
      out.push_back(group);
    }
    return out;
  }
  static std::vector<SizedPath> chunk(const std::vector<std::uint64_t>& sizes) {
    std::vector<SizedPath> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) out.push_back({"/p" + std::to_string(i), sizes[i]});
    return out;
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  const std::string work_;
  const std::string share_;
  std::optional<platform::FileIdentity::User> user_;
  std::mutex eventsMutex_;
  std::vector<std::string> events_;
  RecordingListDelegate delegate_{work_, [this](const std::string& e) { event(e); }};
  std::shared_ptr<RecordingClock> clock_ = std::make_shared<RecordingClock>();
  Creator creator_{clock_};
};

TEST_F(SplitTest, FullChunksAreWrittenWhileTheWalkGoesOnAndTheRestWhenItEnds) {
  setModel(0, 0);
  std::set<std::string> all;
  for (int i = 0; i < 4001; ++i) all.insert(file("set/f" + std::to_string(i)));

  run(creator_, {dir_.file("set")});
  EXPECT_EQ(delegate_.names(), (std::vector<std::string>{"File_0", "File_1", "File_2", "File_3", "File_4"}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(delegate_.lists[i].paths.size(), 1000u) << i;
  EXPECT_EQ(delegate_.lists[4].paths.size(), 1u);
  const std::vector<std::string> listed = delegate_.listed();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), all);
  EXPECT_EQ(listed.size(), all.size()) << "no path twice";
  EXPECT_EQ(delegate_.lists[3].statistics, (CumulativeStatistics{4000, 4000}));
  EXPECT_EQ(delegate_.lists[4].statistics, (CumulativeStatistics{4001, 4001}));
  // The four full lists went out before the walk was over, the last one after it, then the end once.
  EXPECT_LT(eventIndex("list File_3"), eventIndex("Enumeration Completed "));
  EXPECT_GT(eventIndex("list File_4"), eventIndex("Enumeration Completed "));
  EXPECT_EQ(events().back(), "complete");
  EXPECT_EQ(delegate_.completions, 1);
  EXPECT_EQ(creator_.totalFilesWriteIntoInputFile(), 4001u);
}

TEST_F(SplitTest, AnOnlineChunkIsSpreadOverFourListsByTheirBytes) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::vector<std::vector<int>> lists;
  };
  const Case cases[] = {
      // Equal sizes are dealt out in turn.
      {{2, 2, 2, 2, 2, 2}, {{0, 4}, {1, 5}, {2}, {3}}},
      // The lightest list takes the next path; on a tie the earlier of the later lists.
      {{8, 1, 1, 1, 5, 1}, {{0}, {1, 4}, {2, 5}, {3}}},
      {{1, 9, 1, 1, 1}, {{0, 4}, {1}, {2}, {3}}},
      // Empty files fill the first list.
      {{0, 0, 0}, {{0, 1, 2}}},
  };
  setModel(0, 0);
  for (const Case& c : cases) {
    delegate_.lists.clear();
    Creator creator(clock_);
    configure(creator);
    creator.splitFileListFor4EnginesWithFilesArray(chunk(c.sizes));
    EXPECT_EQ(groups(), c.lists) << ::testing::PrintToString(c.sizes);
    std::uint64_t bytes = 0;
    for (const auto s : c.sizes) bytes += s;
    EXPECT_EQ(creator.totalFilesConsidered(), c.sizes.size());
    EXPECT_EQ(creator.totalFileSizeConsidered(), bytes);
  }
}

TEST_F(SplitTest, AFullListClosesAndTheOthersTakeTheRestOfTheChunk) {
  setModel(0, 0);
  // 1000 empty files fill the first list; it is written at once and the next empty files go to the second.
  std::vector<std::uint64_t> sizes(1002, 0);
  creator_.splitFileListFor4EnginesWithFilesArray(chunk(sizes));
  ASSERT_EQ(delegate_.names(), (std::vector<std::string>{"File_0", "File_1"}));
  EXPECT_EQ(delegate_.lists[0].paths.size(), 1000u);
  EXPECT_EQ(delegate_.lists[1].paths, (std::vector<std::string>{"/p1000", "/p1001"}));
  EXPECT_EQ(creator_.processFilesCreatedCount(), 2u);
}

TEST_F(SplitTest, ALocalBackupDealsItsFilesToFourListsInTurn) {
  setModel(1, 8);
  creator_.splitFileListWithFilesArray(chunk({9, 1, 1, 1, 1, 1, 1, 1, 1, 1}), false);
  EXPECT_EQ(groups(), (std::vector<std::vector<int>>{{0, 4, 8}, {1, 5, 9}, {2, 6}, {3, 7}}));
  EXPECT_EQ(delegate_.names(), (std::vector<std::string>{"File_0", "File_1", "File_2", "File_3"}));
}

TEST_F(SplitTest, OtherOperationsSplitOverTwoListsTheLighterTakingTheNextPath) {
  setModel(2, 2);
  creator_.splitFileListWithFilesArray(chunk({5, 3, 3, 0}), false);
  // 5 to the first; 3 to the second (5 > 0); 3 again (5 > 3); 0 to the first (5 > 6 is false).
  EXPECT_EQ(groups(), (std::vector<std::vector<int>>{{0, 3}, {1, 2}}));
}

TEST_F(SplitTest, AFatDestinationTakesFilesBelowFourGibibytes) {
  const std::string fits = sparse("set/fits.bin", 4'294'967'295);
  const std::string tooBig = sparse("set/too-big.bin", 4'294'967'296);
  struct Case {
    const char* what;
    int type, detailedType, fileSystem;
    std::set<std::string> listed;
  };
  const Case cases[] = {
      {"local, FAT", 1, 8, 0, {fits}},
      {"local, other file system", 1, 8, 1, {fits, tooBig}},
      {"online, FAT flag ignored", 0, 0, 0, {fits, tooBig}},
  };
  for (const Case& c : cases) {
    delegate_.lists.clear();
    events_.clear();
    setModel(c.type, c.detailedType, 0, 0, c.fileSystem);
    Creator creator(clock_);
    run(creator, {fits, tooBig});
    const auto listed = delegate_.listed();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.listed) << c.what;
    EXPECT_EQ(creator.totalFilesConsidered(), c.listed.size()) << c.what << ": a skipped file is not counted";
    const std::string skipped = "[" + delegate_.model->operationNameForTrace() +
                                "] [Skipped] File: " + tooBig +
                                ", File size: " + DKUtility::formatedFileSizeAsString(4'294'967'296) +
                                " Description: The destination drive format is of FAT32, so "
                                "it can backup files only up to 4 GB in size. ";
    const auto all = events();
    EXPECT_EQ(std::count(all.begin(), all.end(), skipped), c.listed.size() == 1 ? 1 : 0)
        << c.what << "\n"
        << ::testing::PrintToString(all);
  }
}

TEST_F(SplitTest, EveryServerTypesOnlineFilesAreListed) {
  std::set<std::string> all;
  for (int i = 0; i < 10; ++i) all.insert(file("set/f" + std::to_string(i)));
  for (const int serverType : {0, 1, 2, 3}) {
    delegate_.lists.clear();
    setModel(0, 0, serverType);
    Creator creator(clock_);
    run(creator, {dir_.file("set")});
    const auto listed = delegate_.listed();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), all) << "server type " << serverType;
    EXPECT_EQ(creator.totalFilesConsidered(), 10u);
  }
}

TEST_F(SplitTest, AMissingEntryFlagsAnEjectedDriveOnlyWhenItsVolumeIsNotMounted) {
  file("media/Disk/kept.txt");
  file("media/Unplugged/kept.txt");
  writeMountTable("40 22 8:17 / " + dir_.file("media/Disk") + " rw - ext4 /dev/sdb1 rw\n");
  struct Case {
    std::string entry;
    bool flagged;
  };
  const Case cases[] = {
      {dir_.file("media/Disk/gone/x"), false},       {dir_.file("media/Disk/gone.txt"), false},
      {dir_.file("media/Unplugged/gone.txt"), true}, {dir_.file("media/NeverSeen/x"), true},
      {dir_.file("elsewhere/gone.txt"), false},
  };
  setModel(0, 0);
  for (const Case& c : cases) {
    delegate_.flags.clear();
    Creator creator(clock_);
    run(creator, {c.entry});
    const bool flagged = std::count(delegate_.flags.begin(), delegate_.flags.end(),
                                    VelmorOperationDataModel::kEjectedDriveDuringEnumeration) > 0;
    EXPECT_EQ(flagged, c.flagged) << c.entry;
  }
}

TEST_F(SplitTest, NoListFollowsAStopAndListCreationStillEndsOnce) {
  setModel(0, 0);
  for (int i = 0; i < 4100; ++i) file("set/f" + std::to_string(i));
  // Stopped when the first list of the first chunk is announced: the other three are not written.
  delegate_.onList = [this](const RecordingListDelegate::List&) { creator_.stopProcessFileCreation(); };
  run(creator_, {dir_.file("set")});
  EXPECT_EQ(delegate_.names(), std::vector<std::string>{"File_0"});
  EXPECT_FALSE(TempDir::exists(work_ + "/File_1"));
  EXPECT_EQ(delegate_.completions, 1);
  EXPECT_EQ(events().back(), "complete");
  EXPECT_LT(eventIndex("[OnlineBackup] Stop process file creation for enumerate fetch backup "),
            eventIndex("complete"));

  // A stop from another thread while the walk pauses before a folder.
  delegate_.lists.clear();
  delegate_.completions = 0;
  file("other/a.txt");
  file("other/sub/b.txt");
  const auto holding = std::make_shared<RecordingClock>(RecordingClock::Mode::hold);
  Creator creator(holding);
  std::thread walking([&] { run(creator, {dir_.file("other")}); });
  holding->waitForAsked(1);
  creator.stopProcessFileCreation();
  walking.join();
  EXPECT_TRUE(delegate_.lists.empty());
  EXPECT_EQ(delegate_.completions, 1);
}

TEST_F(SplitTest, RefusedFoldersAreKeptForTheRunsReportButAContinuousProtectionRunLeavesThem) {
  file("set/open/a.txt");
  file("set/closed/secret.txt");
  const std::string closed = dir_.file("set/closed");
  // Another user may not enter a root folder of mode 0700; the process's own user not one of mode 0.
  ASSERT_EQ(::chmod(closed.c_str(), user_ ? 0700 : 0000), 0);
  struct Kind {
    int type, detailedType;
    std::string file;
  };
  const Kind kinds[] = {{0, 0, "Denied.plist"}, {1, 8, "DeniedLocal.plist"}, {0, 1, "DeniedNetwork.plist"}};
  for (const Kind& kind : kinds) {
    setModel(kind.type, kind.detailedType);
    Creator creator(clock_);
    run(creator, {dir_.file("set")});
    const std::string path = share_ + "/" + kind.file;
    const platform::PlistFile stored = platform::PropertyList::load(path);
    ASSERT_TRUE(stored.value) << kind.file;
    EXPECT_EQ(*stored.value, platform::PlistValue(platform::PlistArray{closed})) << kind.file;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user_ ? user_->uid : ::geteuid()) << kind.file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << kind.file;
    EXPECT_TRUE(creator.backupsetEnumerator()->permissionDeniedFolders().empty()) << "handed over";
  }

  // A continuous-protection run refused elsewhere leaves the last ordinary run's file as it was.
  const std::string before = TempDir::read(share_ + "/Denied.plist");
  file("set/closed2/x.txt");
  ASSERT_EQ(::chmod(dir_.file("set/closed2").c_str(), user_ ? 0700 : 0000), 0);
  setModel(0, 0, 0, 2);
  Creator cdp(clock_);
  run(cdp, {dir_.file("set/closed2")});
  EXPECT_EQ(TempDir::read(share_ + "/Denied.plist"), before);

  // An ordinary run that is refused nothing removes the file.
  setModel(0, 0);
  ::chmod(closed.c_str(), 0755);
  ::chmod(dir_.file("set/closed2").c_str(), 0755);
  Creator clean(clock_);
  run(clean, {dir_.file("set")});
  EXPECT_FALSE(TempDir::exists(share_ + "/Denied.plist"));
}

TEST_F(SplitTest, SmallFilesForAWifiDeviceGoToListsOfTheirOwn) {
  setModel(1, 8);
  const std::string small = file("set/small.txt", "tiny");
  const std::string limit = sparse("set/limit.bin", Creator::kSmallFileLimit);
  const std::string large = sparse("set/large.bin", Creator::kSmallFileLimit + 1);
  creator_.setShouldConsiderForWebdavTransfer(true);
  run(creator_, {small, limit, large});
  // The small files are dealt out as a local backup's are, under their own name and numbers.
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& list : delegate_.lists) byName[list.name] = list.paths;
  EXPECT_EQ(byName, (std::map<std::string, std::vector<std::string>>{
                        {"File_0", {large}}, {"Wifi_File_0", {small}}, {"Wifi_File_1", {limit}}}));
  EXPECT_EQ(delegate_.smallFileNotices, 1);
  EXPECT_EQ(creator_.processFilesCreatedLessThan3mbCount(), 2u);
  EXPECT_EQ(creator_.processFilesCreatedCount(), 1u);
}

TEST_F(SplitTest, ExclusionsKeepFilesOutAndRaiseTheirFlagOnce) {
  setModel(0, 0);
  const std::string kept = file("set/kept.txt");
  file("set/skip/a.txt");
  const std::string draft = file("set/draft.tmp");
  fs::create_symlink(kept, dir_.file("set/link-to-kept"));  // links are left out by the rules
  managerstest::writePreferences(
      dir_.path(), managerstest::processHome(), kAccount,
      platform::PlistDict{{"User specified Exclusion",
                           managerstest::selection({{dir_.file("set/skip"), true}, {draft, true}})}});
  run(creator_, {dir_.file("set")});
  EXPECT_EQ(delegate_.listed(), std::vector<std::string>{kept});
  EXPECT_EQ(delegate_.flags, std::vector<std::string>{VelmorOperationDataModel::kExcludeDuringEnumeration});
}

TEST_F(SplitTest, AMissingFileThatTurnsUpIsTakenOffTheMissingList) {
  setModel(1, 8);
  const std::string late = dir_.file("set/late.txt");
  const std::string gone = dir_.file("set/gone.txt");
  configure(creator_);
  creator_.setOperationSet({late, gone});
  creator_.initializeExcludeController();
  creator_.checkForMissingBackupsetContent();
  ASSERT_EQ(creator_.missingFileBackupsetContent(), (std::vector<std::string>{late, gone}));
  creator_.didConsiderBackupsetContentFileForBackup(late);
  EXPECT_EQ(creator_.missingFileBackupsetContent(), std::vector<std::string>{gone});
}

}  // namespace
}  // namespace velmor::daemon
