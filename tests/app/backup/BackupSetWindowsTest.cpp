/*
 * Opens the online and the local set window over real property lists in a temporary folder, with a
 * script standing in for the modal run. A test sets window_.person, opens a window, and checks the
 * set files, the recorded calls and the messages once the opening returns. Tree loading runs
 * inline on the test's thread, while the windows' delayed blocks wait in timers_ until runTimers
 * plays them. Both trees share one file table and one host, which passes saved paths on to the
 * local window's controller. The last test drives the real widget instead.
 */
#include "app/backup/BackupSetWindows.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <deque>
#include <filesystem>

#include "app/backup/FileSystemTreeView.h"
#include "app/backup/LocalTreeViewWindow.h"
#include "common/foundation/User.h"
#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingBackupTabHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"

namespace velmor::app {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// A window whose modal run is what the person does in it.
struct ScriptedWindow : BackupSetWindowView {
  std::function<void()> person;
  bool open = false;
  int closes = 0;
  std::vector<bool> saveEnabled;
  // Clears open itself once the script returns, so a script that calls no close still leaves the
  // window closed; the "window gone" case ends its run that way.
  void runModal() override {
    open = true;
    if (person) person();
    open = false;
  }
  void close() override {
    open = false;
    ++closes;
  }
  bool isOpen() const override { return open; }
  void setSaveEnabled(bool enabled) override { saveEnabled.push_back(enabled); }
};

// Everything goes into one list of strings, so a test can compare the order of calls of different
// kinds, such as a timer pause before a table reload.
struct RecordingScreens : BackupSetWindows::Screens {
  std::vector<std::string> calls;
  bool running = false;
  void setSaveChangesBoxHidden(bool hidden) override { calls.push_back(hidden ? "noticeHidden" : "noticeShown"); }
  void setMainUI() override { calls.push_back("setMainUI"); }
  void reloadSetTable(BackupSetWindows::Kind kind) override {
    calls.push_back(kind == BackupSetWindows::Kind::kOnline ? "onlineTable" : "networkTable");
  }
  void setTableTimersPaused(bool paused) override { calls.push_back(paused ? "timersPaused" : "timersRunning"); }
  bool isAnyBackupRinning() const override { return running; }
};

struct LocalHost : LocalTreeViewHost {
  std::vector<nlohmann::json> sent;
  std::vector<std::string> calls;
  void sendData(const nlohmann::json& message, int) override { sent.push_back(message); }
  std::string consoleUserName() const override { return "ann"; }
  std::string accountUserName() const override { return "ann@example.com"; }
  void updateDetailsServer(const std::string& channel) override { calls.push_back("details " + channel); }
  void readLocalBackupSet() override { calls.push_back("readLocalSet"); }
  void setSaveChangesBoxHidden(bool hidden) override { calls.push_back(hidden ? "noticeHidden" : "noticeShown"); }
};

struct TreeHost : FileSystemTreeHost {
  // Null until the fixture's constructor has built the controller; a path saved before then is
  // dropped. A test that builds its own controller has to point this at it, or the saved path goes
  // to the fixture's.
  LocalTreeViewController* window = nullptr;
  bool dedup = false;
  void BackupSetSavedAtPath(const std::string& path) override {
    if (window) window->BackupSetSavedAtPath(path);
  }
  bool isDedupServer() const override { return dedup; }
  bool checkDedupStatusFromPlist() const override { return dedup; }
};

// A data volume with two folders, the account's set files in a temporary folder, the online and the local
// tree over it, timers held until the test runs them.
class SetWindows : public ::testing::Test {
 protected:
  SetWindows() : resource_(resourceValues(dir_)) {
    User::sharedUser().setUserName("anna");
    fileTable_.setVelmorUserName("anna");
    for (const char* name : {"vol/Data/Photos/a.jpg", "vol/Data/Mail/b.txt", "vol/Data/Music/c.ogg"})
      dir_.write(name, "x");
    online_ = makeTree(BackupSetTree::kOnline);
    local_ = makeTree(BackupSetTree::kLocal);
    windows_.setTrees(online_.get(), nullptr);
    windows_.setWindow(BackupSetWindows::Kind::kOnline, &window_);
    localWindowOwner_ = std::make_unique<LocalTreeViewController>(
        *local_, localHost_, fileTable_,
        [this](std::chrono::milliseconds, std::function<void()> block) { timers_.push_back(std::move(block)); });
    localWindowOwner_->setWindow(&window_);
    treeHost_.window = localWindowOwner_.get();
  }
  // User is shared by the whole process; without the reset the name "anna" would stay set for
  // whichever test runs next.
  ~SetWindows() override { User::sharedUser().resetForTesting(); }

  static PlistDict resourceValues(const testsupport::TempDir& dir) {
    const std::string account = dir.file("data/%@/");
    return PlistDict{{"BackupsetPath", account + "BackupSet.plist"},
                     {"networkDriveBackupSetPath", account + "NetworkDriveBackupSet.plist"},
                     {"LocalBackupsetPath", account + "LocalBackupSet.plist"},
                     {"TempLocalBackupsetPath", account + "TempLocalBackupSet.plist"},
                     {"BackupsetSizePath", account + "BackupSetSize.plist"},
                     {"DedupBackupsetSize", account + "DedupBackupsetSize.plist"},
                     {"DedupBackupsetOrder", account + "DedupBackupsetOrder.plist"},
                     {"LocalBackupsetSizePath", account + "LocalBackupSetSize.plist"},
                     {"ExpendCollapse", account + "ExpandCollapse.plist"}};
  }
  std::unique_ptr<FileSystemTreeController> makeTree(BackupSetTree kind) {
    FileSystemTreeController::Options options;
    options.tree = kind;
    options.forms.volumesRoot = dir_.file("vol");
    options.forms.startupVolumeName = "Disk";
    options.forms.mountedVolumes = [this] { return std::vector<std::string>{"/", dir_.file("vol/Data")}; };
    options.pauseEvery = 0;
    // Both hops call their block at once, so fetchChildren has delivered its nodes by the time it
    // returns and the tree needs no event loop to load.
    options.worker = [](FolderLoader::Block block) { block(); };
    options.toMain = [](FolderLoader::Block block) { block(); };
    options.scheduler = [](std::chrono::milliseconds, std::function<void()>) {};
    return std::make_unique<FileSystemTreeController>(std::move(options), fileTable_, treeHost_);
  }
  std::string file(ApplicationFileId id) const { return fileTable_.pathForApplicationFile(id); }
  std::string data(const std::string& rest) const { return dir_.file("vol/Data/" + rest); }
  // Gives an empty list for a missing file, for a value that is no array and for an array without
  // items alike.
  std::vector<std::string> setOf(ApplicationFileId id) const {
    std::vector<std::string> out;
    const auto value = platform::PropertyList::readFile(file(id));
    if (const auto* list = value ? value->asArray() : nullptr)
      for (const auto& item : *list) out.push_back(item.stringValue());
    return out;
  }
  void writeSet(ApplicationFileId id, const std::vector<std::string>& paths) {
    std::filesystem::create_directories(platform::Paths::parent(file(id)));
    PlistArray list;
    for (const auto& path : paths) list.push_back(PlistValue(path));
    ASSERT_TRUE(platform::PropertyList::writeFile(file(id), PlistValue(list)));
  }
  // The person's click on a folder of the data volume in the given tree.
  void tick(FileSystemTreeController& tree, const std::string& name) {
    TreeViewNode* volume = tree.mController().nodeForPath(dir_.file("vol/Data"));
    ASSERT_NE(volume, nullptr);
    // Loads the volume's children so that the lookup below can find the folder's node. toggle
    // flips the state, so a folder already in the set is taken out: with Mail and Music saved,
    // ticking Music removes it.
    tree.fetchChildren(volume);
    TreeViewNode* node = tree.mController().nodeForPath(data(name));
    ASSERT_NE(node, nullptr) << name;
    tree.toggle(node);
  }
  // Flattens each message into one comparable string: type "Enumeration" with data type
  // "EnumerationNow" and a changeBackupSet key becomes "Enumeration EnumerationNow
  // changeBackupSet". The key's presence counts, not its value.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& message : host_.sent) {
      std::string type = message["type"];
      if (type == "Enumeration") type += " " + message["data"]["type"].get<std::string>();
      if (message["data"].contains("changeBackupSet")) type += " changeBackupSet";
      out.push_back(type);
    }
    return out;
  }
  LocalTreeViewController& localWindow() { return *localWindowOwner_; }
  // Moves the list out before running it, so a block that starts another timer appends to timers_
  // and not to the vector being walked; such a timer waits for the next call. The clear gives the
  // moved-from vector a known state.
  void runTimers() {
    auto pending = std::move(timers_);
    timers_.clear();
    for (auto& block : pending) block();
  }

  // The order of these members matters: resource_ is built from dir_'s paths, and windows_ from
  // the hosts, state_ and enumeration_ above it. localWindowOwner_ stands after local_, so the
  // controller is destroyed before the tree it was given.
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  VDSupportFileManager fileTable_;
  TreeHost treeHost_;
  test::RecordingBackupTabHost host_;
  BackupTabState state_;
  BackupCountdown countdown_{state_, host_};
  EnumerationRequests enumeration_{state_, host_, countdown_};
  RecordingScreens screens_;
  std::vector<std::function<void()>> timers_;
  BackupSetWindows windows_{BackupSetWindows::Parts{state_, host_, enumeration_}, screens_, fileTable_,
                            [this](std::chrono::milliseconds, std::function<void()> block) {
                              timers_.push_back(std::move(block));
                            }};
  LocalHost localHost_;
  std::unique_ptr<FileSystemTreeController> online_;
  std::unique_ptr<FileSystemTreeController> local_;
  std::unique_ptr<LocalTreeViewController> localWindowOwner_;
  ScriptedWindow window_;
};

// The restart question belongs to a dedup account with a running backup and a changed set: Yes
// saves and requests EnumerationNow, No leaves the file with Mail alone. Without a running backup
// the same change requests NormalEnumeration, and an account without dedup sends BackupSetChanged
// and nothing else.
TEST_F(SetWindows, SavingTheOnlineSetByAccountAndRunningBackup) {
  struct Case {
    const char* name;
    bool dedup, running;
    int answer;  // the restart question: 1 Yes, 0 No
    bool tickPhotos;
    std::vector<std::string> sent;
    std::vector<std::string> set;
  };
  const std::vector<Case> cases = {
      {"changed", false, false, 1, true, {"BackupSetChanged"}, {"Mail", "Photos"}},
      {"unchanged", false, false, 1, false, {}, {"Mail"}},
      {"dedup changed", true, false, 1, true, {"BackupSetChanged", "Enumeration NormalEnumeration"}, {"Mail", "Photos"}},
      {"dedup running, Yes", true, true, 1, true,
       {"BackupSetChanged", "Enumeration EnumerationNow changeBackupSet"}, {"Mail", "Photos"}},
      {"dedup running, No", true, true, 0, true, {}, {"Mail"}},
      {"dedup unchanged", true, true, 1, false, {}, {"Mail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSet(BackupSetFiles::kBackupsetPath, {data("Mail")});
    std::filesystem::remove(file(BackupSetFiles::kBackupsetSizePath));
    std::filesystem::remove(file(BackupSetFiles::kDedupBackupsetSize));
    host_.dedupServer = host_.dedupOn = treeHost_.dedup = c.dedup;
    screens_.running = c.running;
    host_.answers = {c.answer};
    host_.sent.clear();
    host_.calls.clear();
    host_.panels.clear();
    window_.person = [&] {
      if (c.tickPhotos) tick(*online_, "Photos");
      windows_.saveChanges();
    };
    // The first opening reads the set; a save of the unchanged set writes the size file it compares.
    windows_.changeBackupset();
    // An unchanged case opens twice and judges the messages of the second save. panels is not
    // cleared in between, so its expected count of 0 covers both openings.
    if (!c.tickPhotos) {
      host_.sent.clear();
      host_.calls.clear();
      windows_.changeBackupset();
    }
    EXPECT_EQ(types(), c.sent);
    std::vector<std::string> expected;
    for (const auto& name : c.set) expected.push_back(data(name));
    EXPECT_EQ(setOf(BackupSetFiles::kBackupsetPath), expected);
    EXPECT_EQ(host_.panels.size(), c.dedup && c.running && c.tickPhotos ? 1u : 0u);
    // The console hears of every save the person went on with.
    EXPECT_EQ(host_.called("details OnlineBackupSet"), !(c.dedup && c.running && c.answer == 0 && c.tickPhotos));
    EXPECT_FALSE(window_.open);
  }
}

// Photos is ticked and then dropped, so the file keeps Mail and no message goes out. The table
// timers are paused once and set running again before the last reload; a pause left standing would
// stop the tables' refresh.
TEST_F(SetWindows, OpeningPausesTheTablesAndCancelDropsTheEdits) {
  writeSet(BackupSetFiles::kBackupsetPath, {data("Mail")});
  window_.person = [&] {
    tick(*online_, "Photos");
    windows_.cancelChanges();
  };
  windows_.changeBackupset();
  EXPECT_EQ(setOf(BackupSetFiles::kBackupsetPath), std::vector<std::string>{data("Mail")});
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_EQ(screens_.calls, (std::vector<std::string>{"noticeHidden", "onlineTable", "timersPaused", "onlineTable",
                                                      "timersRunning", "onlineTable", "setMainUI"}));
  // The tree shows the set as saved again.
  tick(*online_, "Mail");
  // The tick took Mail, the one saved entry, out again. An edit that had outlived the cancel would
  // leave Photos in this set.
  EXPECT_EQ(online_->mController().getMaskedBackupSet(), TreeViewController::PathSet{});
}

TEST_F(SetWindows, TheSavedNoticeEndsAfterItsTimeOrWhenAWindowOpens) {
  writeSet(BackupSetFiles::kBackupsetPath, {data("Mail")});
  window_.person = [&] { windows_.saveChanges(); };
  windows_.changeBackupset();
  // The save queued one block, the end of its notice. It stays queued through the next opening, as
  // a real timer would still be running.
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(window_.saveEnabled.back(), false);
  screens_.calls.clear();
  window_.person = [&] { windows_.cancelChanges(); };
  windows_.changeBackupset();
  // The opening dismissed the notice; the old timer then changes nothing.
  EXPECT_EQ(screens_.calls.front(), "noticeHidden");
  screens_.calls.clear();
  runTimers();
  EXPECT_TRUE(screens_.calls.empty());
}

// The local set window: the set file is written at Save only; every close leaves no working copy.
TEST_F(SetWindows, LocalWindowSaveCancelAndClose) {
  writeSet(BackupSetFiles::kLocalBackupsetPath, {data("Mail"), data("Music")});
  const auto original = testsupport::TempDir::read(file(BackupSetFiles::kLocalBackupsetPath));
  const std::string copy = file(LocalTreeViewController::kTempLocalBackupsetPath);
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  // Four ways out: cancel, the close button with true, the same method with false, and a run that
  // ends without any call to the controller.
  for (const Case& c : {Case{"cancel", [&] { localWindow().cancelChanges(); }},
                        Case{"close button", [&] { localWindow().closebuttonPressed(true); }},
                        Case{"closed by the program", [&] { localWindow().closebuttonPressed(false); }},
                        Case{"window gone", [] {}}}) {
    SCOPED_TRACE(c.name);
    window_.person = [&] {
      EXPECT_TRUE(std::filesystem::exists(copy));
      tick(*local_, "Photos");
      tick(*local_, "Music");
      c.close();
    };
    localWindow().open();
    EXPECT_EQ(testsupport::TempDir::read(file(BackupSetFiles::kLocalBackupsetPath)), original);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(localHost_.sent.empty());
  }

  // Save with no change tells the daemon nothing but the tab re-reads and the notice shows 2 s.
  window_.person = [&] { localWindow().saveChanges(); };
  // Two saves in a row: the calls of the first are cleared, its messages are not, so the empty
  // sent list below covers both.
  localWindow().open();
  localHost_.calls.clear();
  localWindow().open();
  EXPECT_TRUE(localHost_.sent.empty());
  EXPECT_EQ(localHost_.calls, (std::vector<std::string>{"noticeHidden", "readLocalSet", "details LocalBackupSet",
                                                        "noticeShown"}));
  localHost_.calls.clear();
  runTimers();
  EXPECT_EQ(localHost_.calls.back(), "noticeHidden");

  // A changed set is saved and reported once.
  window_.person = [&] {
    tick(*local_, "Photos");
    localWindow().saveChanges();
  };
  localWindow().open();
  // Every folder of the volume is in: the volume stands for them.
  EXPECT_EQ(setOf(BackupSetFiles::kLocalBackupsetPath), std::vector<std::string>{dir_.file("vol/Data")});
  // One message although the window was saved three times in this test: the two unchanged saves
  // added none. The ASSERT also guards the [0] below.
  ASSERT_EQ(localHost_.sent.size(), 1u);
  EXPECT_EQ(localHost_.sent[0]["data"]["ChangeType"], "Local");
  EXPECT_FALSE(std::filesystem::exists(copy));

  // A save made while the window is closed (the default set) refreshes the tab.
  localHost_.calls.clear();
  // Goes from the tree through TreeHost to the controller without an opening. The tab is read
  // again, but no console call and no notice follow.
  local_->saveDataToDisk();
  EXPECT_EQ(localHost_.calls, std::vector<std::string>{"readLocalSet"});
}

// The real window: a person opens the Local set window, expands the data volume and ticks two folders by
// keyboard, and presses Save.
TEST_F(SetWindows, LocalWindowByKeyboardAndSaveButton) {
  writeSet(BackupSetFiles::kLocalBackupsetPath, {});
  // Brings its own controller over the same local tree, so the tree's host is pointed at that one
  // below; the fixture's controller would otherwise receive the saved path.
  LocalTreeViewWindow desktop(*local_, localHost_, fileTable_, nullptr,
                              [this](std::chrono::milliseconds, std::function<void()> block) {
                                timers_.push_back(std::move(block));
                              });
  treeHost_.window = &desktop.controller();
  bool clicked = false;
  // open() blocks in the window's modal run, so the script is queued first and starts from the
  // event loop inside it. An ASSERT in the lambda leaves the lambda alone, hence the clicked flag
  // checked after open().
  QTimer::singleShot(0, [&] {
    FileSystemTreeView* view = desktop.window().treeView();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));
    ASSERT_EQ(view->currentIndex().data().toString(), "Data");
    QTest::keyClick(view, Qt::Key_Right);  // expanded: the volume is read
    // The current row is still the volume after it expands, so two presses of Down reach Mail and
    // Music. Photos is left out, which keeps the saved set at two folders and not the volume.
    for (const char* name : {"Mail", "Music"}) {
      QTest::keyClick(view, Qt::Key_Down);
      EXPECT_EQ(view->currentIndex().data().toString(), name);
      QTest::keyClick(view, Qt::Key_Space);
    }
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(desktop.window(), "local-set-window").empty());
    QTest::mouseClick(desktop.window().saveButton(), Qt::LeftButton);
    clicked = true;
  });
  desktop.open();
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(desktop.window().isVisible());
  EXPECT_EQ(setOf(BackupSetFiles::kLocalBackupsetPath), (std::vector<std::string>{data("Mail"), data("Music")}));
  ASSERT_EQ(localHost_.sent.size(), 1u);
  EXPECT_EQ(localHost_.sent[0]["type"], "BackupSetChanged");
  EXPECT_EQ(localHost_.sent[0]["data"]["ChangeType"], "Local");
  EXPECT_FALSE(std::filesystem::exists(file(LocalTreeViewController::kTempLocalBackupsetPath)));
}

}  // namespace
}  // namespace velmor::app
