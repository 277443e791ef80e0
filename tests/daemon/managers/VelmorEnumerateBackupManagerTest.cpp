#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/db/LocalDBPathsFile.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/Settings.h"
#include "daemon/managers/VelmorEnumerateBackupManager.h"
#include "platform/SecureFile.h"
#include "tests/daemon/engine/ManagerTestFixture.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RecordingClock.h"

namespace velmor::daemon {
namespace enumerate_manager_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::RecordingController;
using manager_test::TestHost;
using testsupport::TempDir;
using Model = VelmorOperationDataModel;

// The paths every engine run was given, each reported back as transferred.
class UploadLog {
 public:
  testsupport::FakeEngineOperation::Script script() {
    testsupport::FakeEngineOperation::Script script;
    script.reports = [this](VelmorEngineOperationManagerProtocol& manager,
                            const EngineOperationSettings& settings) {
      std::ifstream in(settings.inputFilePath);
      for (std::string line; std::getline(in, line);) {
        {
          std::lock_guard lock(mutex_);
          paths_.insert(line);
        }
        VelmorCoreOperationProgressModel record;
        record.setFilename(line);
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
  std::set<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

class EnumerateManagerTest : public ::testing::Test {
 protected:
  // Root runs the backup for another user, as the daemon does.
  static std::string currentProfileName() {
    if (::geteuid() == 0) return "nobody";
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
  }

  EnumerateManagerTest()
      : profileName_(currentProfileName()),
        profile_(*OperationProfile::forName(profileName_)),
        resource_(platform::PlistDict{
            {"UserFolder", dir_.file("homes%@/velmor/%@")},
            {"ApplicationUserDefault", dir_.file("homes%@/Velmor.plist")},
            {"BackupsetPath", dir_.file("homes%@/velmor/%@/BackupSet.plist")},
            {"LocalBackupsetPath", dir_.file("homes%@/velmor/%@/LocalBackupSet.plist")},
            {"NetworkBackupsetPath", dir_.file("homes%@/velmor/%@/NetworkBackupSet.plist")},
            {"DestinationDrivePath", dir_.file("homes%@/velmor/%@/DestinationDrive.plist")},
            {"DestinationDrivePermissionCheck",
             dir_.file("homes%@/velmor/%@/DestinationDrivePermissionCheck")},
            {"DedupBackupsetSize", dir_.file("homes%@/velmor/%@/DedupBackupsetSize.plist")},
            {"InteractiveBackupFolderPath", dir_.file("homes%@/velmor/%@/InteractiveBackup")},
            {"PermissionDeniedFolderFilePath", dir_.file("homes%@/velmor/%@/PermissionDenied.plist")},
            {"PermissionDeniedLocalFolderFilePath",
             dir_.file("homes%@/velmor/%@/PermissionDeniedLocal.plist")},
            {"PermissionDeniedNetworkDriveFolderFilePath",
             dir_.file("homes%@/velmor/%@/PermissionDeniedNet.plist")},
            {"UserProfileDefaultExclusions", platform::PlistArray{"%@/.cache"}},
            {"DBPathXMLFilePath", "%@/Velmor/%@/dbpaths.xml"},
            {"LocalFolderForDestinationDrive", "%@/VelmorLocal/%@/"},
            {"MountTablePath", dir_.file("mountinfo")},
            {"VolumesRoot", dir_.file("media")},
            {"ProxySetting", dir_.file("ProxySettings.plist")},
            {"RootUserFolder", dir_.file("root/%@")},
            {"EncKeyPath", dir_.file("root/%@/EncKey")},
            {"DeamonPreferencePath", dir_.file("DaemonPreferences.plist")},
            {"InteractiveTraceFilePath", dir_.file("trace.log")},
            {"VelmorSettingsFile", dir_.file("settings.plist")},
            {"RetainDetailsFile", dir_.file("RetainDetails.plist")},
            {"ExecuterPathZTS", "/opt/velmor-test/storage-utility"},
            {"ExecuterPathDedupZTS", "/opt/velmor-test/dedup-utility"},
            {"ExecuterPath", "/opt/velmor-test/rsync-utility"},
        }) {
    // The profile's user reaches the test folder and writes its own folder.
    for (fs::path p = dir_.path(); p.string().size() >= dir_.path().size(); p = p.parent_path())
      ::chmod(p.c_str(), 0755);
    fs::create_directories(profileFolder());
    ownedByProfile(profileFolder());
    writeMountTable("");
    account_.setUserName("jdoe");
    account_.setEncodedPwd("ENC-PW");
    account_.setEncodedPrivKey("ENC-KEY");
    account_.setZTSServerIP("store.example");
    account_.setPort("--port=443");
    account_.setMpcName("Laptop");
    account_.setServerRoot("Mine");
    account_.setDeviceID("ABCD1234567890WXYZ");
    services_->setTypeOfUser("jdoe", 0);
  }
  ~EnumerateManagerTest() override {
    DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt);
    platform::SecureFile::setWriteFaultForTesting({});
  }

  void ownedByProfile(const std::string& path) const {
    for (fs::path p = path; p.string().size() > dir_.path().size(); p = p.parent_path())
      ::chown(p.c_str(), profile_.uid, profile_.gid);
  }
  // The table the walk and the destination checks read: the root and these volumes below the volumes root.
  void writeMountTable(const std::string& more) {
    const std::string table = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n" + more;
    dir_.write("mountinfo", table);
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.file("mountinfo");
    options.volumesRoot = dir_.file("media");
    DKUtility::setVolumeMonitorOptionsForTesting(options);
  }
  // A local destination: a volume mounted below the volumes root, the profile's, named by its file.
  std::string mountDestination(const std::string& name = "Disk") {
    const std::string drive = dir_.file("media/" + name);
    fs::create_directories(drive);
    ownedByProfile(drive);
    writeMountTable("40 22 8:17 / " + drive + " rw - ext4 /dev/sdb1 rw\n");
    writeDestinationFile(drive);
    return drive;
  }
  void writeDestinationFile(const std::string& text) const {
    dir_.write(relative(profileFile("DestinationDrive.plist")), text);
    dir_.write(relative(profileFile("DestinationDrivePermissionCheck")), "");
  }
  std::string relative(const std::string& path) const { return path.substr(dir_.path().size() + 1); }

  std::string profileFolder() const { return dir_.file("homes" + profile_.home + "/velmor/jdoe"); }
  std::string profileFile(const std::string& name) const { return profileFolder() + "/" + name; }
  std::string workFolder() const { return profileFile("Operation/Backup/"); }

  void writePlist(const std::string& path, const platform::PlistValue& value) const {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value));
  }
  void writeBackupSet(const std::vector<std::string>& paths,
                      const std::string& file = "BackupSet.plist") const {
    platform::PlistArray array;
    for (const auto& p : paths) array.emplace_back(p);
    writePlist(profileFile(file), platform::PlistValue(array));
  }
  void writeAccountRecord(const platform::PlistDict& record) const {
    writePlist(dir_.file("homes" + profile_.home + "/Velmor.plist"),
               platform::PlistValue(platform::PlistDict{{"jdoe", record}}));
  }
  // A file of the set, readable by the profile's user.
  std::string file(const std::string& name, const std::string& text = "x") const {
    const std::string path = dir_.write(name, text);
    for (fs::path p = fs::path(path).parent_path(); p.string().size() > dir_.path().size();
         p = p.parent_path())
      ::chmod(p.c_str(), 0755);
    return path;
  }

  std::shared_ptr<VelmorEnumerateBackupManager> makeManager(int type, int detailedType, int serverType,
                                                            int startType = 0) {
    model_ = std::make_shared<VelmorOperationDataModel>();
    model_->setOperationType(type);
    model_->setOperationDetailedType(detailedType);
    model_->setServerType(serverType);
    model_->setOperationStartType(startType);
    model_->setOperationNameForTrace(type == 1 ? "LocalBackup" : "OnlineBackup");
    model_->setDestinationForEngine("Laptop");
    EngineTimings timings;
    timings.retryWait = 0ms;
    auto manager = std::make_shared<VelmorEnumerateBackupManager>(host_, timings, walkClock_);
    manager->setControllerDelegate(controller_);
    manager->setUserObject(account_);
    manager->setProfile(profileName_);
    manager->setOperationData(model_);
    manager->setNotifySpecialFailureState(true);
    return manager;
  }
  CoreOperationRequest request() const {
    CoreOperationRequest r;
    r.set("profileName", profileName_);
    r.set("userName", "jdoe");
    return r;
  }
  RecordingController::Completion onlyCompletion() const {
    const auto completions = controller_->completions();
    EXPECT_EQ(completions.size(), 1u);
    return completions.empty() ? RecordingController::Completion{-1, {}} : completions.front();
  }
  static std::set<std::string> filesIn(const std::vector<std::string>& names, const TempDir& dir) {
    std::set<std::string> out;
    for (const auto& n : names) out.insert(dir.file(n));
    return out;
  }

  TempDir dir_;
  const std::string profileName_;
  const OperationProfile profile_;
  testsupport::TestResource resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  VelmorUserData account_;
  std::shared_ptr<testsupport::FakeEngineFactory> factory_ =
      std::make_shared<testsupport::FakeEngineFactory>();
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>(factory_);
  std::shared_ptr<RecordingController> controller_ = std::make_shared<RecordingController>();
  std::shared_ptr<platform::Clock> walkClock_ = std::make_shared<testsupport::RecordingClock>();
  std::shared_ptr<VelmorOperationDataModel> model_;
  UploadLog uploads_;
};

TEST_F(EnumerateManagerTest, AContinuousProtectionRunBacksUpOnlyItsChangedPaths) {
  for (const char* name :
       {"tree/a.txt", "tree/b.txt", "tree/sub/c.txt", "tree/sub/d.txt", "tree/other/e.txt"})
    file(name);
  writeBackupSet({dir_.file("tree")});
  factory_->setScript(uploads_.script());
  factory_->releaseNewRuns(true);
  auto manager = makeManager(0, 0, 0, CoreOperationRequest::kCDPStart);
  CoreOperationRequest r = request();
  r.setOperationDataValue("ztsCDPBackupSet",
                          {dir_.file("tree/a.txt"), dir_.file("tree/sub"), dir_.file("tree/gone.txt")});
  manager->startOperationExecutionWithDetails(r);

  EXPECT_EQ(uploads_.paths(), filesIn({"tree/a.txt", "tree/sub/c.txt", "tree/sub/d.txt"}, dir_));
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 0);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountConsideredForEngine"), 3);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountSuccessForEngine"), 3);
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateCompleted);
  EXPECT_FALSE(TempDir::exists(workFolder())) << "the work folder goes with the run";
}

TEST_F(EnumerateManagerTest, AnEmptySetFailsBeforeAnyEngine) {
  writeBackupSet({});
  auto manager = makeManager(0, 0, 0);
  manager->startOperationExecutionWithDetails(request());
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 2);
  EXPECT_EQ(completion.data.at("errorData").at("errorDescription"),
            VelmorCoreOperationManager::kEmptyBackupSetError);
  EXPECT_EQ(factory_->count(), 0u);
  EXPECT_EQ(controller_->starts(), 1);
}

TEST_F(EnumerateManagerTest, ASetOfOnlyExcludedPathsCompletesAtOnceWithItsFlag) {
  file("tree/skip/a.txt");
  file("tree/draft.tmp");
  writeBackupSet({dir_.file("tree/skip"), dir_.file("tree/draft.tmp")});
  writeAccountRecord(
      {{"User specified Exclusion",
        platform::PlistDict{{dir_.file("tree/skip"), true}, {dir_.file("tree/draft.tmp"), true}}}});
  auto manager = makeManager(0, 0, 0);
  manager->startOperationExecutionWithDetails(request());
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 0);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountConsideredForEngine"), 0);
  EXPECT_EQ(factory_->count(), 0u);
  EXPECT_TRUE(model_->hasOperationExtraData(Model::kExcludeDuringEnumeration));
}

TEST_F(EnumerateManagerTest, ACancelWhileTheThirdListIsWrittenStartsNoEngineForIt) {
  for (int i = 0; i < 2500; ++i) file("tree/f" + std::to_string(i));
  writeBackupSet({dir_.file("tree")});
  auto manager = makeManager(0, 0, 0);
  // Holds the writing of File_2 until the cancel has marked the operation.
  std::mutex mutex;
  std::condition_variable changed;
  bool writingThird = false;
  platform::SecureFile::setWriteFaultForTesting([&](std::size_t) {
    std::unique_lock lock(mutex);
    if (writingThird) return true;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(workFolder(), error)) {
      if (!entry.path().filename().string().starts_with(".File_2.")) continue;
      writingThird = true;
      changed.notify_all();
      changed.wait(lock, [&] { return model_->operationCurrentState() == Model::kStateCancelled; });
    }
    return true;
  });
  std::thread running([&] { manager->startOperationExecutionWithDetails(request()); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writingThird; });
  }
  // The flag is set at once; stopping the writer then waits for the list in hand.
  std::thread cancelling([&] { manager->cancelOperation(); });
  while (model_->operationCurrentState() != Model::kStateCancelled) std::this_thread::yield();
  {
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
  cancelling.join();
  running.join();

  EXPECT_EQ(onlyCompletion().status, 3);
  for (const auto& engine : factory_->engines()) EXPECT_LT(engine->settings().fileIndex, 2);
  EXPECT_EQ(manager->enginesController()->totalEnginefileIndex(), 1) << "the third list was never announced";
  EXPECT_TRUE(manager->engineInputFilesCreator()->shouldStopProcessFilesCreation());
}

TEST_F(EnumerateManagerTest, TheDeviceIndexKeepsTheOtherAccountsEntriesAndRenewsThisOne) {
  const std::string drive = mountDestination();
  const std::string index = drive + "/Velmor/jdoe/dbpaths.xml";
  file(relative(index),
       "<dbpaths>\n"
       " <dbpathinfo serverroot=\"R1\" deviceid=\"d1\" dbpath=\"/LDBNEW/R1/a_Dedup.dkenc\" nickname=\"One\"  "
       "/>\n"
       " <dbpathinfo serverroot=\"Mine\" deviceid=\"old\" dbpath=\"/LDBNEW/Mine/jdoe_Dedup.dkenc\" "
       "nickname=\"Old\"  />\n"
       " <dbpathinfo serverroot=\"R2\" deviceid=\"d2\" dbpath=\"/LDBNEW/R2/b.dkenc\" nickname=\"Two "
       "&quot;2&quot;\"  />\n"
       "</dbpaths>\n");
  ownedByProfile(index);
  file("tree/a.txt");
  writeBackupSet({dir_.file("tree")}, "LocalBackupSet.plist");
  services_->setTypeOfUser("jdoe", 1);
  factory_->releaseNewRuns(true);
  auto manager = makeManager(1, 8, 1);
  manager->startOperationExecutionWithDetails(request());

  EXPECT_EQ(onlyCompletion().status, 0);
  const auto entries = LocalDBPathsFile::read(index);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<LocalDBPathsFile::Entry>{
                          {"R1", "d1", "/LDBNEW/R1/a.dkenc", "One"},
                          {"R2", "d2", "/LDBNEW/R2/b.dkenc", "Two \"2\""},
                          {"Mine", "1234567890", "/LDBNEW/Mine/jdoe.dkenc", "Laptop"},
                      }));
  // The next writer reads the file line by line: one element on each.
  const std::string text = TempDir::read(index);
  EXPECT_EQ(text.find("_Dedup.dkenc"), std::string::npos);
  int elements = 0;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const auto first = line.find("<dbpathinfo");
    if (first == std::string::npos) continue;
    ++elements;
    EXPECT_EQ(line.find("<dbpathinfo", first + 1), std::string::npos) << line;
  }
  EXPECT_EQ(elements, 3);
  struct stat info {};
  ASSERT_EQ(::stat(index.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile_.uid);
  EXPECT_EQ(model_->destinationForEngine(), drive + "/VelmorLocal/jdoe/Mine");
}

TEST_F(EnumerateManagerTest, ALocalBackupGoesOnlyToAVolumeMountedNowThatTheProfileMayWrite) {
  file("tree/a.txt");
  writeBackupSet({dir_.file("tree")}, "LocalBackupSet.plist");
  const std::string unwritable = dir_.file("media/Locked");
  fs::create_directories(unwritable);
  ::chmod(unwritable.c_str(), 0555);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no destination file", [] {}},
      {"the whole disk", [this] { writeDestinationFile("/"); }},
      {"a folder below the volumes root that is not mounted",
       [this] {
         fs::create_directories(dir_.file("media/Plain"));
         ownedByProfile(dir_.file("media/Plain"));
         writeDestinationFile(dir_.file("media/Plain"));
       }},
      {"a volume the profile may not write",
       [&] {
         writeMountTable("41 22 8:33 / " + unwritable + " rw - ext4 /dev/sdc1 rw\n");
         writeDestinationFile(unwritable);
       }},
  };
  for (const Case& c : cases) {
    controller_ = std::make_shared<RecordingController>();
    fs::remove(profileFile("DestinationDrive.plist"));
    writeMountTable("");
    c.arrange();
    // A dedup account, so that a destination taken would also get a device index.
    auto manager = makeManager(1, 8, 1);
    manager->startOperationExecutionWithDetails(request());
    const auto completion = onlyCompletion();
    EXPECT_EQ(completion.status, 2) << c.what;
    EXPECT_EQ(completion.data.at("errorData").at("errorDescription"),
              VelmorCoreOperationManager::kDestinationError)
        << c.what;
    EXPECT_EQ(model_->localBackupDrivePath(), "") << c.what;
    EXPECT_EQ(factory_->count(), 0u) << c.what;
  }
  EXPECT_FALSE(TempDir::exists("/Velmor/jdoe/dbpaths.xml"));
  EXPECT_FALSE(TempDir::exists(dir_.file("media/Plain/Velmor")));
}

TEST_F(EnumerateManagerTest, AWifiDiskBackupWithoutAPinnedHttpsAddressFailsWithItsReasonBeforeAnyEngine) {
  mountDestination();
  file("tree/a.txt");
  writeBackupSet({dir_.file("tree")}, "LocalBackupSet.plist");
  for (const std::string address : {"", "http://192.168.1.20/webdav/%@/%@/%@/%@"}) {
    SCOPED_TRACE(address);
    dir_.write(
        "settings.plist",
        platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{
            {"VelmorWifiWebdavURL", address},
            {"WifiDiskCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64}})));
    Settings::shared().reloadForTesting();
    auto manager = makeManager(1, 9, 0);
    manager->startOperationExecutionWithDetails(request());
    const auto completion = controller_->completions().back();
    EXPECT_EQ(completion.status, 2);
    EXPECT_EQ(completion.data.at("errorData").at("errorDescription"),
              VelmorWifiWebDavTransferManager::kRefusedTemplate);
    EXPECT_EQ(factory_->count(), 0u);
  }
}

TEST_F(EnumerateManagerTest, AWifiDiskBackupGivesTheProfileItsOwnFolderStopsTheUploadsOnACancelAndClearsUp) {
  mountDestination();
  file("tree/a.txt");
  writeBackupSet({dir_.file("tree")}, "LocalBackupSet.plist");
  dir_.write(
      "settings.plist",
      platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{
          {"VelmorWifiWebdavURL", "https://192.168.1.20/webdav/%@/%@/%@/%@"},
          {"WifiDiskCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64}})));
  Settings::shared().reloadForTesting();
  fs::create_directories(dir_.file("root/jdoe"));
  auto manager = makeManager(1, 9, 0);
  std::thread running([&] { manager->startOperationExecutionWithDetails(request()); });
  ASSERT_TRUE(factory_->waitForCount(1));
  const auto uploader = manager->webdavTransferManager();
  ASSERT_TRUE(uploader);
  const std::string holder = dir_.file("root/jdoe/TempWifrArididLocation");
  EXPECT_EQ(uploader->wifrArididTempDestination(), holder + "/Laptop");
  struct stat info {};
  // The utility, run as the profile's user, prepares the files in a folder of that user's alone; root's
  // holder lets it through without showing what else it holds.
  ASSERT_EQ(::lstat(uploader->wifrArididTempDestination().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile_.uid);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(holder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, ::geteuid() == 0 ? 0711u : 0700u);

  manager->cancelOperation();
  running.join();
  EXPECT_TRUE(uploader->shouldStopTransfer());
  EXPECT_EQ(onlyCompletion().status, 3);
  EXPECT_FALSE(TempDir::exists(holder));
}

TEST_F(EnumerateManagerTest, AnEjectedDestinationFailsTheRunAndStopsItsEngines) {
  const std::string drive = mountDestination();
  for (int i = 0; i < 3; ++i) file("tree/f" + std::to_string(i));
  writeBackupSet({dir_.file("tree")}, "LocalBackupSet.plist");
  auto manager = makeManager(1, 8, 0);
  std::thread running([&] { manager->startOperationExecutionWithDetails(request()); });
  ASSERT_TRUE(factory_->waitForCount(1));
  EXPECT_EQ(model_->destinationForEngine(), drive + "/VelmorLocal/jdoe/Laptop");
  manager->localBackupDestinationEjectedDuringBackup();
  manager->cancelOperation();  // too late: the run already failed
  running.join();

  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 2);
  EXPECT_EQ(completion.data.at("errorData").at("errorDescription"),
            VelmorEnumerateBackupManager::kDestinationEjectedError);
  for (const auto& engine : factory_->engines()) EXPECT_TRUE(engine->stopped());
}

TEST_F(EnumerateManagerTest, EnginesThatFinishWhileTheWalkGoesOnLetTheRunEndWithTheWalk) {
  // The walk pauses before entering "later/sub" until the test moves the clock, by when the engines of
  // the first four lists are done; pauses between files are switched off.
  const auto clock = std::make_shared<platform::ManualClock>();
  walkClock_ = clock;
  dir_.write("settings.plist", platform::PropertyList::toXml(platform::PlistValue(
                                   platform::PlistDict{{"BackupSetWalkFilePause", "0"}})));
  Settings::shared().reloadForTesting();
  for (int i = 0; i < 4000; ++i) file("first/f" + std::to_string(i));
  fs::create_directories(dir_.file("later/sub"));
  ::chmod(dir_.file("later").c_str(), 0755);
  writeBackupSet({dir_.file("first"), dir_.file("later")});
  factory_->setScript(uploads_.script());
  factory_->releaseNewRuns(true);
  auto manager = makeManager(0, 0, 0);
  std::thread running([&] { manager->startOperationExecutionWithDetails(request()); });
  const auto& pool = manager->enginesController();
  for (auto waited = 0ms;
       waited < 20s && !(clock->pendingCount() > 0 && pool->numberOfEnginesCompletedProcessing() == 4);
       waited += 1ms)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool->numberOfEnginesCompletedProcessing(), 4);
  clock->advance(1s);
  // No engine is left to end it: the run ends with the walk or not at all (a cancel then frees the thread).
  const bool ended = controller_->waitForCompletion(20s);
  if (!ended) manager->cancelOperation();
  running.join();
  ASSERT_TRUE(ended);

  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 0);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountSuccessForEngine"), 4000);
}

TEST_F(EnumerateManagerTest, ANameWithALineBreakIsAFailedFileAndNeverReachesAList) {
  const std::string ok = file("tree/ok.txt");
  const std::string bad = file("tree/two\nlines.txt");
  writeBackupSet({dir_.file("tree")});
  factory_->setScript(uploads_.script());
  factory_->releaseNewRuns(true);
  auto manager = makeManager(0, 0, 0);
  manager->startOperationExecutionWithDetails(request());

  EXPECT_EQ(uploads_.paths(), std::set<std::string>{ok});
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 0);
  const auto& stats = completion.data.at("statsData");
  EXPECT_EQ(stats.at("fileCountConsideredForEngine"), 2);
  EXPECT_EQ(stats.at("fileCountSuccessForEngine"), 1);
  EXPECT_EQ(stats.at("fileCountFailureForEngine"), 1);
  EXPECT_EQ(stats.at("DidFailureCountMismatchOccur"), false);
  const auto errors = controller_->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].FailureType(), OperationFailureType::failure);
  EXPECT_EQ(errors[0].errorFileName(), dir_.file("tree/two\\nlines.txt"));
  EXPECT_EQ(errors[0].errorDescription().find('\n'), std::string::npos);
}

TEST_F(EnumerateManagerTest, AListThatCannotBeWrittenFailsTheRun) {
  file("tree/a.txt");
  writeBackupSet({dir_.file("tree")});
  factory_->releaseNewRuns(true);
  auto manager = makeManager(0, 0, 0);
  platform::SecureFile::setWriteFaultForTesting([&](std::size_t) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(workFolder(), error))
      if (entry.path().filename().string().starts_with(".File_")) return false;
    return true;
  });
  manager->startOperationExecutionWithDetails(request());
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 2);
  EXPECT_EQ(completion.data.at("errorData").at("errorDescription"),
            VelmorEnumerateBackupManager::kInputFileError);
  EXPECT_EQ(factory_->count(), 0u);
}

}  // namespace enumerate_manager_test
}  // namespace velmor::daemon
