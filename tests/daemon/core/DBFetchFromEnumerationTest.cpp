// A database-fed backup over the real registry: a dedup walk and its checksum pass fill the file database,
// and the input-list writer, asking the registry through its enumeration source, pages those rows out as
// checksum lines once the walk and the pass are over; the whole backup runs the sync check through the
// storage-utility stand-in as the profile user and hands every new file to the engines.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "daemon/core/DaemonDedupHost.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/UserDSEnumerationSource.h"
#include "daemon/managers/VelmorDBFetchBackupManager.h"
#include "daemon/managers/VelmorDBFetchBackupProcessFileCreator.h"
#include "tests/daemon/engine/ManagerTestFixture.h"
#include "tests/daemon/dedup/DedupFixture.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace dbfetch_core_test {

namespace fs = std::filesystem;

// Runs the path from a folder walk to the engines' input lists against a real registry and real
// files. A walk and its checksum pass fill a file database, the registry hands out the controller
// that owns it, and an enumeration source built on that registry feeds either the list writer
// alone or a whole backup manager. Results are gathered by small recorders, one for the written
// lists and one for the lines the engines were given. Rows can be relied on only after the queued
// request, the walk and the pass have ended, in that order. One test starts no walk itself and
// leaves that to the backup.
class QuietDaemonHost : public DaemonDedupHost {
 public:
  // The base keeps working on the registry passed in, so the registry must exist before this host
  // is made. Its other two collaborators are left null.
  explicit QuietDaemonHost(UserDS& registry) : DaemonDedupHost(registry, nullptr, nullptr) {}
  // Messages for a profile are swallowed, since no client is connected in these tests.
  void sendToProfile(const nlohmann::json&, std::string_view, std::string_view) override {}
};

// Plays the list writer's delegate: it supplies the operation model the writer asks for and keeps
// the lines of the lists the writer announces.
class ListCollector final : public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  explicit ListCollector(std::string work) : work_(std::move(work)) {}
  std::shared_ptr<VelmorOperationDataModel> model = std::make_shared<VelmorOperationDataModel>();
  std::vector<std::string> entries;
  int completions = 0;

  std::shared_ptr<VelmorOperationDataModel> operationData() override { return model; }
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics&, const std::string& name) override {
    // The announced name and index together form the file name, so name "list" with index 0 is
    // read from "list_0" in the work folder.
    std::string text = testsupport::TempDir::read(work_ + "/" + name + "_" + std::to_string(index));
    // Cuts the text into lines, removing each line together with its newline. For "a\nb\n" it
    // stores "a", leaves "b\n", stores "b" and ends on empty text, so a final newline adds no
    // empty entry. A last line without a newline is stored too, and then the whole rest is erased.
    for (std::size_t at; !text.empty(); text.erase(0, at == std::string::npos ? text.size() : at + 1)) {
      at = text.find('\n');
      entries.push_back(text.substr(0, at));
    }
  }
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>&) override { ++completions; }
  void didRefuseFileForInputList(const InputListRefusal&) override {}
  // A list that cannot be written fails the test at once with its path and reason, instead of
  // showing up later as a missing entry.
  void didFailToWriteInputFile(const std::string& path, const std::string& reason) override {
    ADD_FAILURE() << path << ": " << reason;
  }

 private:
  std::string work_;
};

class DBFetchFromEnumerationTest : public DedupFixture {
 protected:
  void SetUp() override {
    DedupFixture::SetUp();
    // A skip in the base set-up only returns from that function, so it has to be checked here
    // before anything relies on the fixture being complete.
    if (IsSkipped()) return;
    // The fixture's host lets go of its database before the database is released, so it is not
    // left pointing at a destroyed object. From here on the database in use is the one reached
    // through the registry.
    host_->setDatabase(nullptr);
    db_.reset();
    fs::create_directories(dir_.file("users/acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("users/acct/UserInfo.plist"),
                                                  platform::PlistValue(platform::PlistDict{{"dedup", "on"}}), 0644));
    // The account's dedup setting and the profile's login details are on disk before the registry
    // is created, so it finds both whenever it reads them.
    plist(".config/velmor/acct/LoginDetails.plist", platform::PlistValue(platform::PlistDict{{"VelmorUsername", "acct"}}));
    registry_ = std::make_unique<UserDS>(UserDS::systemEnvironment());
    daemonHost_ = std::make_shared<QuietDaemonHost>(*registry_);
    DedupEnumerationRequests::Options o;
    o.enumeration = options();
    // Both pauses are set to zero so that the tests do not wait in real time.
    o.restartPause = std::chrono::milliseconds(0);
    o.deletePause = std::chrono::milliseconds(0);
    o.consoleUserName = [] { return std::string("root"); };
    requests_ = std::make_unique<DedupEnumerationRequests>(*registry_, daemonHost_, o);
  }
  void TearDown() override {
    // The request handler refers to the registry and goes first; the registry follows before the
    // base clears up. GoogleTest also calls this after a skipped set-up, where resetting the empty
    // pointers does nothing.
    requests_.reset();
    registry_.reset();
    DedupFixture::TearDown();
  }

  std::unique_ptr<UserDS> registry_;
  std::shared_ptr<QuietDaemonHost> daemonHost_;
  std::unique_ptr<DedupEnumerationRequests> requests_;
};

TEST_F(DBFetchFromEnumerationTest, TheWalksRowsComeOutAsChecksumLinesOnceThePassIsOver) {
  const std::string a = file("tree/a.txt", "hello");
  const std::string b = file("tree/sub/b.txt", "world!");
  order({{"0", home("tree")}});
  requests_->startEnumeration({{"UserName", "acct"}, {"Profile", profile_->name()}, {"BackupsetType", "Online"}});
  // The waits follow the order of the work: the queued request has to be taken up before there is
  // a walk to wait for, and the checksum pass is awaited last, on the controller the registry now
  // holds.
  requests_->waitForQueuedRequests();
  requests_->waitForWalks();
  // The controller is found under the same profile and backup-set type that the request named.
  const auto enumeration = registry_->getEnumerationControllerForProfile(profile_->name(), "Online");
  ASSERT_TRUE(enumeration);
  waitForPass(*enumeration);

  const std::string work = dir_.file("work");
  fs::create_directories(work);
  // The work folder is given to the profile's user, on whose behalf the lists are written.
  ASSERT_EQ(::chown(work.c_str(), profile_->uid(), profile_->gid()), 0);
  ListCollector collector(work);
  // The writer obtains its model through the delegate, so the server type must be set before the
  // start.
  collector.model->setServerType(1);
  VelmorDBFetchBackupProcessFileCreator creator(std::make_shared<UserDSEnumerationSource>(*registry_),
                                                std::make_shared<testsupport::RecordingClock>());
  creator.setDelegate(&collector);
  creator.setUserName("acct");
  creator.setProfileName(profile_->name());
  creator.setPathForOperationFolder(work);
  creator.startProcessFileCreation();

  // The count is read straight after the start call, so the writer has to finish its lists before
  // that call returns.
  EXPECT_EQ(collector.completions, 1);
  ASSERT_EQ(collector.entries.size(), 2u);
  std::vector<std::string> paths;
  for (const auto& entry : collector.entries) {
    // The path is the part of the line before the first colon. Five dollar signs are expected in
    // each line, so a lost or extra field is noticed even when the path is right.
    paths.push_back(entry.substr(0, entry.find(':')));
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '$'), 5) << entry;
  }
  // Sorting leaves the order of the rows open; only the set of paths is checked.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{a, b}));
}

// Each engine run's list, by the path of each checksum line, reported done.
class ListedPaths {
 public:
  // The returned script captures this object, so the object must outlive the engine runs that use
  // the script.
  testsupport::FakeEngineOperation::Script script() {
    testsupport::FakeEngineOperation::Script script;
    script.reports = [this](VelmorEngineOperationManagerProtocol& manager, const EngineOperationSettings& settings) {
      std::ifstream in(settings.inputFilePath);
      for (std::string line; std::getline(in, line);) {
        {
          // The lock covers only the append. It is released before the manager is called, so the
          // manager's own work never runs while this mutex is held.
          std::lock_guard lock(mutex_);
          paths_.push_back(line.substr(0, line.find(':')));
        }
        VelmorCoreOperationProgressModel record;
        record.setFilename(line.substr(0, line.find(':')));
        // Each listed file is reported once, already at 100 percent and with the number of the
        // engine that received the list, so the manager can match the report to its run.
        record.setPercentageStr("100");
        record.setFilesize(1);
        EngineDetails details;
        details.engineNumber = settings.engineNumber;
        details.syncFile = false;
        manager.engineDidRecieveProgressForFileData(record, details);
      }
    };
    return script;
  }
  std::vector<std::string> paths() const {
    // The copy is made under the lock and sorted afterwards, so callers can compare it with a
    // fixed list whatever order the engines reported in.
    std::lock_guard lock(mutex_);
    auto sorted = paths_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};


// The manager's own places, over the fixture's resource.
void useManagerPlaces(const testsupport::TempDir& dir) {
  // The fixture's values are read, three of them replaced and the whole dictionary written back,
  // so the remaining keys keep their values. The folder pattern takes the home and then the
  // account, which matches where the tests put BackupSet.plist.
  const std::string resource = dir.file("bundle/Localizable.plist");
  auto values = platform::PropertyList::readDictionary(resource);
  ASSERT_TRUE(values);
  (*values)["UserFolder"] = std::string("%@/.local/share/velmor/%@");
  (*values)["InteractiveTraceFilePath"] = dir.file("trace.log");
  (*values)["RetainDetailsFile"] = dir.file("RetainDetails.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(resource, platform::PlistValue(*values), 0644));
  // Bundle and settings are loaded again only after the file is written; without this they could
  // go on answering with the earlier values.
  platform::Bundle::main().reloadForTesting();
  Settings::shared().reloadForTesting();
}

// One online backup of the account from its file database, over the registry, with engines that report
// every listed file done; answers the main controller's record.
std::shared_ptr<manager_test::RecordingController> runBackupOf(UserDS& registry,
                                                               std::shared_ptr<DedupEnumerationHost> host,
                                                               DedupEnumerationOptions options,
                                                               const std::string& profile, int serverType,
                                                               ListedPaths& listed) {
  auto engines = std::make_shared<testsupport::FakeEngineFactory>();
  // The script has to be in place before the manager starts, since the engines it asks for report
  // through it.
  engines->setScript(listed.script());
  engines->releaseNewRuns(true);
  auto controller = std::make_shared<manager_test::RecordingController>();
  auto model = std::make_shared<VelmorOperationDataModel>();
  model->setOperationType(0);
  model->setOperationDetailedType(0);
  model->setServerType(serverType);
  model->setOperationNameForTrace("OnlineBackup");
  VelmorUserData account;
  account.setUserName("acct");
  account.setEncodedPwd("ENC-PW");
  account.setEncodedPrivKey("ENC-KEY");
  account.setZTSServerIP("srv.example");
  account.setPort("--port=443");
  EngineTimings timings;
  VelmorDBFetchBackupManager::Waits waits;
  // A recording clock replaces the real one for the manager's waits.
  waits.clock = std::make_shared<testsupport::RecordingClock>();
  auto source = std::make_shared<UserDSEnumerationSource>(registry, std::move(host), std::move(options));
  auto manager = std::make_shared<VelmorDBFetchBackupManager>(
      source, std::make_shared<manager_test::TestHost>(engines), timings, waits);
  manager->setControllerDelegate(controller);
  manager->setUserObject(account);
  manager->setProfile(profile);
  manager->setOperationData(model);
  CoreOperationRequest request;
  request.set("profileName", profile);
  request.set("userName", "acct");
  manager->startOperationExecutionWithDetails(request);
  // The source may have started a walk that works with the registry and host given by the caller,
  // so it is joined before returning, while both are still alive.
  source->joinWalks();
  return controller;
}

TEST_F(DBFetchFromEnumerationTest, ABackupFromTheDatabaseChecksWithTheServerAndSendsEveryNewFile) {
  useManagerPlaces(dir_);

  const std::string a = file("tree/a.txt", "hello");
  const std::string b = file("tree/sub/b.txt", "world!");
  order({{"0", home("tree")}});
  plist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir_.file("users/acct/DeviceInfo.plist"),
      platform::PlistValue(platform::PlistDict{{"server_root", "Root1"}, {"device_id", "dev-1"}}), 0644));
  // The device id given here equals the one written to DeviceInfo.plist, so the server's index
  // facts and the local device agree.
  standIn_.setServerIndexFacts("acct", "1700000000000000000", "dev-1");
  requests_->startEnumeration({{"UserName", "acct"}, {"Profile", profile_->name()}, {"BackupsetType", "Online"}});
  requests_->waitForQueuedRequests();
  requests_->waitForWalks();
  const auto enumeration = registry_->getEnumerationControllerForProfile(profile_->name(), "Online");
  ASSERT_TRUE(enumeration);
  waitForPass(*enumeration);

  ListedPaths listed;
  const auto controller =
      runBackupOf(*registry_, daemonHost_, options(), profile_->name(), 2, listed);

  ASSERT_EQ(controller->completions().size(), 1u);
  EXPECT_EQ(controller->completions()[0].status, 0) << controller->completions()[0].data.dump();
  EXPECT_EQ(listed.paths(), (std::vector<std::string>{a, b}));
  // The sync check ran as the profile's user, its secrets in that user's 0600 files.
  int checks = 0;
  // Calls are numbered from 1. Those without the index option belong to other steps and are passed
  // over.
  for (int n = 1; n <= standIn_.callCount(); ++n) {
    const auto call = standIn_.call(n);
    if (std::find(call->arguments.begin(), call->arguments.end(), "--app-index64") == call->arguments.end())
      continue;
    ++checks;
    EXPECT_EQ(call->uid, profile_->uid());
    // The count is asserted first, because a loop over an empty list would pass without looking at
    // owner or mode.
    ASSERT_EQ(call->secretFiles.size(), 2u);
    for (const auto& secret : call->secretFiles) {
      EXPECT_EQ(secret.uid, profile_->uid()) << secret.option;
      EXPECT_EQ(secret.mode, 0600u) << secret.option;
    }
  }
  // Exactly one check is expected, which also proves that the expectations inside the loop were
  // reached.
  EXPECT_EQ(checks, 1);
}

TEST_F(DBFetchFromEnumerationTest, AStorageServiceBackupPagesAFreshWalkOfTheWholeSet) {
  useManagerPlaces(dir_);
  // A storage-service account: no dedup.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("users/acct/UserInfo.plist"),
                                                platform::PlistValue(platform::PlistDict{{"dedup", "off"}}), 0644));
  // The set-up had switched dedup on for this account. The file written above turns it off, and
  // the account type is changed along with it.
  services_->setTypeOfUser(kUser, 0);

  const std::string a = file("tree/a.txt", "hello");
  const std::string b = file("tree/sub/b.txt", "world!");
  plist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));

  ListedPaths listed;
  // No enumeration was requested beforehand, so the rows must come from a walk begun during the
  // backup itself. Both files are expected because the set names their common folder.
  const auto controller =
      runBackupOf(*registry_, daemonHost_, options(), profile_->name(), 0, listed);

  ASSERT_EQ(controller->completions().size(), 1u);
  EXPECT_EQ(controller->completions()[0].status, 0) << controller->completions()[0].data.dump();
  EXPECT_EQ(listed.paths(), (std::vector<std::string>{a, b}));
}

}  // namespace dbfetch_core_test
}  // namespace velmor::daemon
