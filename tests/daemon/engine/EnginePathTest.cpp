// The whole engine path over the stand-in utility: the pool with the daemon's engine runs, their runners,
// parsers and classifiers, a manager that counts as the operation's manager does, and input lists written
// by hand as the list writer writes them. The utility runs as a throwaway profile user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/engine/EngineArgumentTable.h"
#include "daemon/engine/VelmorCoreOperationEngineOperation.h"
#include "daemon/engine/VelmorCoreOperationEnginesController.h"
#include "daemon/engine/VelmorEngineControllerOperationManagerProtocol.h"
#include "daemon/engine/VelmorWifiWebDavTransferManager.h"
#include "platform/Process.h"
#include "tests/daemon/engine/EngineRunFixture.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::enginerun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Model = VelmorOperationDataModel;

// The counting of the operation's manager, enough to check the engines' reports add up: files handed on
// are considered, skips are taken off again, transfers, syncs and failures counted, re-adjustments applied.
class CountingManager final : public VelmorEngineControllerOperationManagerProtocol,
                              public VelmorEngineOperationManagerProtocol {
 public:
  explicit CountingManager(std::shared_ptr<Model> model) : model_(std::move(model)) {}

  // Reads the shared model, so a cancel and a failure both stop the engines the moment the state
  // changes, with no flag of its own to keep in step.
  bool shouldContinueEngineProcessing() override {
    const int state = model_->operationCurrentState();
    return state != Model::kStateCancelled && state != Model::kStateFailed;
  }
  // Also true for a cancelled or failed operation, whose file creation state may never reach done.
  bool shouldCompleteEngineProcessing() override {
    return model_->engineFileCreationState() == Model::kFileCreationDone || !shouldContinueEngineProcessing();
  }
  void enginesControllerDidCompleteAllEnginesProcessing() override {
    // The state is set before the count goes up, so a test woken by waitUntilAllDone already finds
    // kEnginesDone in the model.
    model_->setEnginesProcessingState(Model::kEnginesDone);
    std::lock_guard lock(mutex_);
    ++allDone_;
    changed_.notify_all();
  }
  void stopBackupAsEngineExceededRetryLimit() override {
    // The kill hangs on the exchange from running to failed, so a repeated call, or one that comes
    // after a cancel, does not kill again.
    if (model_->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateFailed))
      if (const auto p = pool.lock()) p->killEngineOperations();
  }
  std::string getUserAtServerArgument() override { return "jdoe@srv::home/Mac"; }
  std::shared_ptr<VelmorWifiWebDavTransferManager> webdavTransferManager() override { return uploader; }

  void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel&,
                                           const EngineDetails& details) override {
    std::lock_guard lock(mutex_);
    // syncFile is optional: true adds to sync, false adds to success, and a report without it
    // changes no count.
    if (details.syncFile) ++(*details.syncFile ? sync : success);
  }
  void engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                        const EngineDetails&) override {
    std::lock_guard lock(mutex_);
    switch (error.FailureType()) {
      case OperationFailureType::skip:
        // A skipped file leaves the total altogether. Seven listed files with one skip leave
        // considered at 6, which the other three counts must then add up to.
        --considered;
        break;
      case OperationFailureType::failure:
        ++failure;
        failedFiles.push_back(error.errorFileName());
        descriptions.push_back(error.errorDescription());
        break;
      case OperationFailureType::critical:
        critical.push_back(error.errorDescription());
        break;
      default:
        break;
    }
  }
  void reAdjustConsideredFilesCount(std::uint64_t consideredFiles, std::uint64_t failureFiles) override {
    std::lock_guard lock(mutex_);
    // Both changes are made under one lock, so no reader sees one without the other. A call with 3
    // and 1 raises considered by 3 and lowers failure by 1.
    considered += static_cast<std::int64_t>(consideredFiles);
    failure -= static_cast<std::int64_t>(failureFiles);
  }

  // The cancel of the operation: its state, then the pool's orderly cancel.
  void stopOperation() {
    // The state goes first, so an engine that asks shouldContinueEngineProcessing during the
    // pool's cancel is already told to stop.
    model_->setOperationCurrentState(Model::kStateCancelled);
    if (const auto p = pool.lock()) p->cancelEngineOperations();
  }
  bool waitUntilAllDone() {
    std::unique_lock lock(mutex_);
    // The predicate looks at the count, so a completion reported before this wait began is not
    // missed. After 60 seconds without one the result is false, which endOperation turns into a
    // test failure.
    return changed_.wait_for(lock, 60s, [this] { return allDone_ > 0; });
  }
  int allDone() {
    std::lock_guard lock(mutex_);
    return allDone_;
  }

  // Weak, so the manager does not keep the pool alive. Once the pool is gone, lock() gives null
  // and the cancel and kill calls do nothing.
  std::weak_ptr<VelmorCoreOperationEnginesController> pool;
  // Stays null unless a test sets it, and then it must be set before the engines start.
  std::shared_ptr<VelmorWifiWebDavTransferManager> uploader;
  // Guards the counts, the lists of texts and allDone_. Tests lock it themselves to read the
  // counts. It is not recursive, so waitUntilAllDone and allDone must not be called while it is
  // held.
  std::mutex mutex_;
  // Signed, so a decrement that arrives before its matching increment gives a passing negative
  // value instead of wrapping round.
  std::int64_t considered = 0, success = 0, sync = 0, failure = 0;
  std::vector<std::string> failedFiles;
  std::vector<std::string> descriptions;
  std::vector<std::string> critical;

 private:
  std::shared_ptr<Model> model_;
  std::condition_variable changed_;
  int allDone_ = 0;
};

// The uploader's reports, handed on to the counting manager as the local-backup manager's relay does.
class UploaderReports final : public WebDavTransferMainManager {
 public:
  explicit UploaderReports(std::shared_ptr<CountingManager> manager) : manager_(std::move(manager)) {}
  void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                           const EngineDetails& details) override {
    manager_->engineDidRecieveProgressForFileData(progress, details);
  }
  void engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                        const EngineDetails& details) override {
    manager_->engineDidReceiveErrorForFileData(error, details);
  }

 private:
  std::shared_ptr<CountingManager> manager_;
};

// Each operation goes through makeOperation, writeLists and endOperation in that order, and a test
// may repeat the sequence over the same files. The counts stay readable after endOperation, until
// the next makeOperation replaces the manager.
class EnginePathTest : public EngineRunFixture {
 protected:
  void SetUp() override {
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    // GTEST_SKIP returns from SetUp and the test body is not run, so the tests may use profile_
    // without checking it.
    if (!profile_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
    standIn_.shareWith(profile_->uid(), profile_->gid());
    tree_ = profile_->home() + "/tree";
    // Ends with a slash because file names are appended to it directly; tree_ has none.
    work_ = profile_->home() + "/work/";
    // The parent comes before its subfolder and each is named, because ownedFolder changes the
    // owner of the last folder in the path only.
    for (const std::string& folder : {tree_, tree_ + "/sub", work_}) ownedFolder(folder);
  }

  void ownedFolder(const std::string& folder) const {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), profile_->uid(), profile_->gid()), 0) << folder;
  }
  std::string ownedFile(const std::string& path, const std::string& text) const {
    // The stream is a temporary that closes at the end of this statement, so the text is written
    // out before the owner changes.
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(::chown(path.c_str(), profile_->uid(), profile_->gid()), 0) << path;
    return path;
  }

  // A pool of two engines with the daemon's engine runs, for one operation of this type.
  void makeOperation(int operationType, const std::string& restoreLocation = {}) {
    // Model, manager and pool are all new on each call, so the counts of an earlier operation do
    // not carry over.
    model_ = std::make_shared<Model>();
    model_->setOperationType(operationType);
    model_->setOperationNameForTrace(operationType == 0 ? "OnlineBackup" : "OnlineRestore");
    manager_ = std::make_shared<CountingManager>(model_);
    pool_ = std::make_shared<VelmorCoreOperationEnginesController>(
        std::make_shared<VelmorCoreOperationEngineOperationFactory>());
    manager_->pool = pool_;
    pool_->setOperationData(model_);
    pool_->setDelegate(manager_);
    pool_->setNumberOfEngines(2);
    pool_->initialize();
    pool_->setPathForOperationFolder(work_);
    // Must match the names writeLists gives its lists: File_0, File_1 and so on in the work
    // folder.
    pool_->setEngineInputFileName("File");
    EngineArgumentTable table;
    table.set(EngineArgumentKey::MCluPath, testsupport::StandInUtility::program());
    table.set(EngineArgumentKey::MRelativeArgument, "--relative");
    table.set(EngineArgumentKey::MChkCancelArgument, "--chk-cancel=" + work_ + "intCancel");
    if (operationType == 0) table.set(EngineArgumentKey::MUserAtServer, "jdoe@srv::home/Mac");
    // Without a restore location the key stays unset instead of being set to an empty text.
    if (!restoreLocation.empty()) table.set(EngineArgumentKey::MRestoreLocation, restoreLocation);
    pool_->setEngineArguments(table);
    pool_->setAccountFacts({"jdoe", "jdoe", profile_->name(), false, false, ""});
    pool_->setFileOwner(platform::SecureFile::Owner{profile_->uid(), profile_->gid()});
    pool_->setTimings(quickTimings());
  }

  // Writes the lists as the list writer does (one path a line, the profile's files), starts an engine for
  // each, then ends the writing.
  void writeLists(const std::vector<std::vector<std::string>>& lists) {
    for (std::size_t i = 0; i < lists.size(); ++i) {
      std::string text;
      // Line feeds stand between paths only: two paths a and b become "a\nb", with none at the
      // end.
      for (const auto& path : lists[i]) text += (text.empty() ? "" : "\n") + path;
      ownedFile(work_ + "File_" + std::to_string(i), text);
      {
        // Counted before the engine starts, so a skip cannot be taken off before its file was
        // added. The block ends the lock before the pool is called, since the engines' reports
        // take the same mutex.
        std::lock_guard lock(manager_->mutex_);
        manager_->considered += static_cast<std::int64_t>(lists[i].size());
      }
      pool_->setTotalEnginefileIndex(static_cast<std::int64_t>(i));
      pool_->startEngineForInputFileIndex(static_cast<std::int64_t>(i));
    }
    // Set only after the last list has its engine; from here on shouldCompleteEngineProcessing
    // answers true.
    model_->setEngineFileCreationState(Model::kFileCreationDone);
  }

  // Ends the operation as the manager would and lets its pool go.
  void endOperation() {
    ASSERT_TRUE(manager_->waitUntilAllDone());
    // Only the fixture's hold on the pool ends here. Manager and model stay for the checks that
    // follow.
    pool_.reset();
  }

  // Members are destroyed in reverse order, so the pool, manager and model are let go before the
  // profile whose user and folders they work with.
  std::unique_ptr<testsupport::TestProfile> profile_;
  std::string tree_;
  std::string work_;
  std::shared_ptr<Model> model_;
  std::shared_ptr<CountingManager> manager_;
  std::shared_ptr<VelmorCoreOperationEnginesController> pool_;
};

TEST_F(EnginePathTest, BackupCountsAddUpThenASecondRunFindsTheFilesInSyncAndARestoreGivesThemBack) {
  std::vector<std::string> files;
  // Odd numbers go into the subfolder, and the sizes differ: f0.txt has no padding, sub/f1.txt has
  // 100 z's and f4.txt has 400.
  for (int i = 0; i < 5; ++i)
    files.push_back(ownedFile(
        tree_ + (i % 2 ? "/sub/f" : "/f") + std::to_string(i) + ".txt",
        "content of file " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 100, 'z')));
  // A named pipe is not a regular file; it is the one listed entry expected to be counted as a
  // failure.
  const std::string fifo = tree_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::chown(fifo.c_str(), profile_->uid(), profile_->gid()), 0);
  const std::string gone = ownedFile(tree_ + "/gone.txt", "listed, then removed");

  makeOperation(0);
  writeLists({{files[0], files[1], fifo}, {files[2], gone, files[3], files[4]}});
  fs::remove(gone);  // after listing, before the utility reads it
  endOperation();
  {
    std::lock_guard lock(manager_->mutex_);
    EXPECT_EQ(manager_->success, 5);
    EXPECT_EQ(manager_->sync, 0);
    EXPECT_EQ(manager_->failure, 1);
    EXPECT_EQ(manager_->failedFiles, (std::vector<std::string>{"[" + fifo + "]"}));
    // Seven paths were listed and the removed file was skipped, so 6 = 5 + 0 + 1.
    EXPECT_EQ(manager_->considered, manager_->success + manager_->sync + manager_->failure);
  }
  for (const std::string& file : files)
    EXPECT_EQ(testsupport::TempDir::read(standIn_.stored("jdoe", "/Mac" + file)),
              testsupport::TempDir::read(file))
        << file;
  for (int n = 1; n <= 2; ++n) {
    const auto call = standIn_.call(n);
    ASSERT_TRUE(call) << n;
    EXPECT_EQ(call->uid, profile_->uid()) << "the utility runs as the profile's user";
  }
  EXPECT_TRUE(fs::is_empty(work_)) << "lists and run files are gone";

  // The same five files, unchanged, now have to be found in sync, while the pipe fails again: 6 =
  // 0 + 5 + 1.
  makeOperation(0);
  writeLists({{files[0], files[1], fifo}, {files[2], files[3], files[4]}});
  endOperation();
  {
    std::lock_guard lock(manager_->mutex_);
    EXPECT_EQ(manager_->sync, 5);
    EXPECT_EQ(manager_->success, 0);
    EXPECT_EQ(manager_->failure, 1);
    EXPECT_EQ(manager_->considered, manager_->success + manager_->sync + manager_->failure);
  }

  const std::string location = profile_->home() + "/restored";
  ownedFolder(location);
  makeOperation(2, location);
  std::vector<std::string> relative;
  // Cuts off the tree folder and the slash after it, so the file in the subfolder becomes
  // sub/f1.txt.
  for (const std::string& file : files) relative.push_back(file.substr(tree_.size() + 1));
  // A restore list starts with the source folder, and the paths after it are relative to that
  // folder. writeLists counts this line too, so considered starts at 6 for five files and is not
  // checked below.
  std::vector<std::string> list = {tree_};
  list.insert(list.end(), relative.begin(), relative.end());
  writeLists({list});
  endOperation();
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(testsupport::TempDir::read(location + "/" + relative[i]), testsupport::TempDir::read(files[i]))
        << relative[i];
    struct stat st {};
    // Asserted, because the owner check below would otherwise read a zeroed struct.
    ASSERT_EQ(::stat((location + "/" + relative[i]).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, profile_->uid()) << "restored as the profile's user";
  }
  std::lock_guard lock(manager_->mutex_);
  EXPECT_EQ(manager_->success, 5);
  EXPECT_EQ(manager_->failure, 0);
}

TEST_F(EnginePathTest, AWifiDisksSmallFilesArePreparedByTheUtilityAndReachTheDeviceThroughTheUploader) {
  makeOperation(1);
  model_->setOperationDetailedType(9);
  model_->setOperationNameForTrace("LocalBackup");
  // Starts from the table makeOperation filled, so setting it again keeps the program path and the
  // cancel argument.
  EngineArgumentTable table = pool_->engineArguments();
  table.set(EngineArgumentKey::MPortableArgument, "--portable");
  table.set(EngineArgumentKey::MXmlOutputrgument, "--xml-output");
  table.set(EngineArgumentKey::MUserAtServer, "jdoe@srv::home/Mac");
  pool_->setEngineArguments(table);
  pool_->setAccountFacts({"JDoe", "JDoe", profile_->name(), false, false, "srv"});

  testsupport::HttpsStandIn device;
  const std::string root = dir_.file("root/jdoe");
  fs::create_directories(root);
  // Walks from root/jdoe up to the temporary folder itself, so that the profile's user can enter
  // every folder on the way.
  for (fs::path p = root; p.string().size() >= dir_.path().size(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  VelmorWifiWebDavTransferManager::Settings settings;
  settings.urlTemplate = device.url("/webdav/%@/%@/%@/%@");
  settings.pinnedCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
  settings.userName = "jdoe";
  settings.engineDestination = "/media/Disk/Laptop";
  settings.rootUserFolder = root;
  settings.profileUser = platform::FileIdentity::User::forName(profile_->name());
  manager_->uploader = VelmorWifiWebDavTransferManager::create();
  std::string error;
  ASSERT_TRUE(manager_->uploader->initialize(settings, error)) << error;
  // Held in a local so the relay lives until the end of the test, whatever the uploader itself
  // keeps.
  const auto reports = std::make_shared<UploaderReports>(manager_);
  manager_->uploader->setMainManager(reports);

  // The first name has a space and a hash, which a URL has to escape, and the last file is empty;
  // all three must arrive with their plain names and exact bytes.
  const std::vector<std::pair<std::string, std::string>> files{
      {tree_ + "/a b#1.txt", "first"},
      {tree_ + "/sub/two.txt", std::string(70000, 'y')},
      {tree_ + "/c.txt", ""}};
  std::string list;
  for (const auto& [path, text] : files) list += (list.empty() ? "" : "\n") + ownedFile(path, text);
  ownedFile(work_ + "Wifi_File_0", list);
  // No lock is needed yet, as no engine has been started.
  manager_->considered = static_cast<std::int64_t>(files.size());
  model_->setEngineFileCreationState(Model::kFileCreationDone);
  pool_->setTotalEnginefileLessThan3mbIndex(0);
  pool_->startEngineForInputFileIndex(0);
  endOperation();
  // The engines can be done while files still wait in the uploader's queue, so requests and counts
  // are read only after it has emptied.
  manager_->uploader->waitUntilQueueIsEmpty();

  // Each file went to the device once, under the utility's folder id and name, with its bytes.
  std::map<std::string, std::string> received;
  for (const auto& request : device.requests()) {
    EXPECT_EQ(request.method, "PUT");
    received[request.path.substr(request.path.rfind('/') + 1)] = request.body;
    // rfind with position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(request.path.rfind("/webdav/jdoe/Laptop/F", 0), 0u) << request.path;
  }
  // Compared inside EXPECT_TRUE, so a mismatch prints the number of files and not 70000 bytes of
  // text.
  EXPECT_TRUE(received == (std::map<std::string, std::string>{
                              {"a b#1.txt", "first"}, {"two.txt", std::string(70000, 'y')}, {"c.txt", ""}}))
      << received.size() << " files arrived";
  std::lock_guard lock(manager_->mutex_);
  EXPECT_EQ(manager_->success, 3);
  EXPECT_EQ(manager_->failure, 0);
  for (const auto& failed : manager_->descriptions) ADD_FAILURE() << failed;
  for (const auto& critical : manager_->critical) ADD_FAILURE() << critical;
  EXPECT_TRUE(manager_->uploader->didCompleteTransfer());
}

TEST_F(EnginePathTest, CancelDuringASlowRunEndsCancelledWithNoUtilityLeft) {
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back(ownedFile(tree_ + "/s" + std::to_string(i), "slow"));
  standIn_.setScript("slow 200\n");
  makeOperation(0);
  writeLists({std::vector<std::string>(files.begin(), files.begin() + 10),
              std::vector<std::string>(files.begin() + 10, files.end())});
  // Both utilities must have been called before the cancel; otherwise it could come before a
  // launch, and the second call looked up below would not exist.
  ASSERT_TRUE(eventually([&] { return standIn_.callCount() == 2; }));
  manager_->stopOperation();
  endOperation();
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateCancelled);
  // Exactly one completion report, although two engines were cancelled.
  EXPECT_EQ(manager_->allDone(), 1);
  EXPECT_TRUE(
      platform::Process::pidsForExecutable(testsupport::StandInUtility::program(), profile_->uid()).empty());
  for (int n = 1; n <= 2; ++n) {
    const auto call = standIn_.call(n);
    ASSERT_TRUE(call);
    for (const auto& event : call->events)
      EXPECT_NE(event.rfind("exit", 0), 0u) << "killed, not run to its end";
  }
}

}  // namespace
}  // namespace velmor::daemon::enginerun
