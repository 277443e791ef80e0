/*
 * Runs whole rsync backups through VelmorRsyncBackupManager with fake engines, and with a real
 * stunnel process where root and the program are available. The fixture lays out a temporary world
 * of homes, settings and backup sets, and points the resource values at it before a manager is
 * made. A test arranges its files, calls recordRuns if the engines should report and finish, makes
 * a manager and starts it; the start call returns when the operation is over, so results are read
 * right after it. The checks centre on the tunnel: it must be up while engines run, and its port
 * and configuration file must be gone afterwards. Completion status 0 stands for success, 2 for
 * failure and 3 for a cancel.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/Settings.h"
#include "daemon/managers/VelmorRsyncBackupManager.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/UniqueFd.h"
#include "tests/daemon/engine/ManagerTestFixture.h"
#include "tests/support/RecordingClock.h"

namespace velmor::daemon {
namespace rsync_manager_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::RecordingController;
using manager_test::TestHost;
using testsupport::TempDir;
using Model = VelmorOperationDataModel;

constexpr const char* kTunnelProgram = "/usr/bin/stunnel4";

// A listener on 127.0.0.1; port 0 takes any free port.
class Listener {
 public:
  // SO_REUSEADDR lets the port be bound again while old connections on it are still winding down.
  // Nothing throws on failure: a port held by someone else leaves listening_ false, and callers
  // have to ask.
  explicit Listener(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listening_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_.get(), 8) == 0;
    // Asks the system for the address, since with port 0 the real number is known only after bind.
    socklen_t size = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }
  // Whether a connection is waiting to be taken.
  bool hasPendingConnection() const {
    // A listening socket turns readable when a connection could be accepted. The kernel completes
    // connections by itself, so a client shows up here although nothing calls accept. The timeout
    // of 0 makes this a look without waiting.
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  platform::UniqueFd fd_;
  bool listening_ = false;
  std::uint16_t port_ = 0;
};

// A port free now: a listener opened and closed.
std::uint16_t freePort() { return Listener().port(); }

// Holds the temporary world, the fake engines and what they saw. As root the profile is "nobody",
// so that the change of user is real; otherwise it is the current user, and the tunnel tests are
// skipped.
class RsyncManagerTest : public ::testing::Test {
 protected:
  RsyncManagerTest()
      : profile_(*OperationProfile::forName(::geteuid() == 0 ? "nobody" : currentUser())),
        resource_(platform::PlistDict{
            {"UserFolder", dir_.file("homes%@/velmor/%@")},
            {"ApplicationUserDefault", dir_.file("homes%@/Velmor.plist")},
            {"BackupsetPath", dir_.file("homes%@/velmor/%@/BackupSet.plist")},
            {"DedupBackupsetSize", dir_.file("homes%@/velmor/%@/DedupBackupsetSize.plist")},
            {"InteractiveBackupFolderPath", dir_.file("homes%@/velmor/%@/InteractiveBackup")},
            {"PermissionDeniedFolderFilePath", dir_.file("homes%@/velmor/%@/PermissionDenied.plist")},
            {"UserProfileDefaultExclusions", platform::PlistArray{"%@/.cache"}},
            {"MountTablePath", dir_.file("mountinfo")},
            {"VolumesRoot", dir_.file("media")},
            {"ProxySetting", dir_.file("ProxySettings.plist")},
            {"RootUserFolder", dir_.file("root/%@")},
            {"DeamonPreferencePath", dir_.file("DaemonPreferences.plist")},
            {"InteractiveTraceFilePath", dir_.file("trace.log")},
            {"VelmorSettingsFile", dir_.file("settings.plist")},
            {"RetainDetailsFile", dir_.file("RetainDetails.plist")},
            {"ExecuterPath", "/opt/velmor-test/rsync-utility"},
            {"STunnelPath", kTunnelProgram},
            {"STunnelConfName", dir_.file("run/tunnel/Backup-%@.conf")},
            {"STunnelPIDName", dir_.file("run/tunnel-pid/Backup-%@.pid")},
        }) {
    // Lets other users pass through the temporary folder, which the profile's user needs when that
    // is "nobody". The parent's path is shorter, so the loop stops after dir_ itself.
    for (fs::path p = dir_.path(); p.string().size() >= dir_.path().size(); p = p.parent_path())
      ::chmod(p.c_str(), 0755);
    fs::create_directories(profileFolder());
    chownToProfile(profileFolder());
    // A single ext4 root mount is the whole mount table, which keeps the machine's own volumes out
    // of the results.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.file("mountinfo");
    options.volumesRoot = dir_.file("media");
    DKUtility::setVolumeMonitorOptionsForTesting(options);
    account_.setUserName("jdoe");
    account_.setLoggedUserName("JDoe");
    account_.setPassword("rsync secret");
    account_.setZTSServerIP("localhost");
    account_.setPort("--port=443");
    account_.setMpcName("Laptop");
    services_->setTypeOfUser("jdoe", 3);
    // Has to come before writeSettings, which stores the port as STunnelAcceptPort.
    acceptPort_ = freePort();
    writeSettings({});
  }
  // The volume options are process-wide and point into dir_. Left in place, they would send later
  // tests to a folder that has been deleted.
  ~RsyncManagerTest() override { DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt); }

  static std::string currentUser() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
  }
  // Changes one value of the test's resource.
  void setResourceValue(const std::string& key, const std::string& value) const {
    // Rewrites the whole dictionary with one value changed, then reloads the main bundle, because
    // the change on disk is not seen until then. The value stays changed until it is set back.
    const std::string file = resource_.dir().file("bundle/Localizable.plist");
    auto values = platform::PropertyList::readDictionary(file);
    ASSERT_TRUE(values);
    (*values)[key] = value;
    ASSERT_TRUE(platform::PropertyList::writeFile(file, platform::PlistValue(*values)));
    platform::Bundle::main().reloadForTesting();
  }
  static bool canRunTunnel() { return ::geteuid() == 0 && ::access(kTunnelProgram, X_OK) == 0; }

  void chownToProfile(const std::string& path) const {
    // Climbs from the given path to just below dir_, so the folders created on the way also change
    // hands. For a user who is not root this sets the owner they already have.
    for (fs::path p = path; p.string().size() > dir_.path().size(); p = p.parent_path())
      ::chown(p.c_str(), profile_.uid, profile_.gid);
  }
  std::string profileFolder() const { return dir_.file("homes" + profile_.home + "/velmor/jdoe"); }
  std::string confFile() const { return dir_.file("run/tunnel/Backup-jdoe.conf"); }

  void writeSettings(platform::PlistDict extra) {
    // Both walk pauses are 0 by default, so the walk runs through without waiting. Entries in
    // extra replace defaults of the same key, as the last test does with a folder pause of 0.01.
    platform::PlistDict values{{"BackupSetWalkFilePause", "0"},
                               {"BackupSetWalkFolderPause", "0"},
                               {"STunnelAcceptPort", std::to_string(acceptPort_)}};
    for (auto& [key, value] : extra) values[key] = std::move(value);
    dir_.write("settings.plist", platform::PropertyList::toXml(platform::PlistValue(values)));
    Settings::shared().reloadForTesting();
  }
  void writePreference(bool ssl) const {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("DaemonPreferences.plist"),
                                                  platform::PlistValue(platform::PlistDict{{"SKeyL", ssl}})));
  }
  // A set of files readable by the profile's user.
  std::vector<std::string> makeSet(int count) const {
    // Writes tree/f0, tree/f1 and so on, but the backup set names only the folder; the walk has to
    // find the files. The returned paths are what the engines are expected to receive.
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back(dir_.write("tree/f" + std::to_string(i), "x"));
    ::chmod(dir_.file("tree").c_str(), 0755);
    platform::PlistArray set{dir_.file("tree")};
    EXPECT_TRUE(
        platform::PropertyList::writeFile(profileFolder() + "/BackupSet.plist", platform::PlistValue(set)));
    return files;
  }

  // Reads account_, controller_ and profile_ as they are at the time of the call, so changes for a
  // test belong before it. Each call also replaces model_, which lets a test read the operation's
  // state afterwards.
  std::shared_ptr<VelmorRsyncBackupManager> makeManager(
      int startType = 0, std::shared_ptr<platform::Clock> walkClock = nullptr) {
    model_ = std::make_shared<VelmorOperationDataModel>();
    model_->setOperationType(0);
    model_->setOperationDetailedType(0);
    model_->setServerType(3);
    model_->setOperationStartType(startType);
    model_->setOperationNameForTrace("OnlineBackup");
    EngineTimings timings;
    // Retries follow at once, so no test spends real time waiting between them.
    timings.retryWait = 0ms;
    auto manager = std::make_shared<VelmorRsyncBackupManager>(
        host_, timings, walkClock ? walkClock : std::make_shared<testsupport::RecordingClock>());
    manager->setControllerDelegate(controller_);
    manager->setUserObject(account_);
    manager->setProfile(profile_.name);
    manager->setOperationData(model_);
    return manager;
  }
  CoreOperationRequest request() const {
    CoreOperationRequest r;
    r.set("profileName", profile_.name);
    r.set("userName", "jdoe");
    return r;
  }
  RecordingController::Completion onlyCompletion() const {
    const auto completions = controller_->completions();
    EXPECT_EQ(completions.size(), 1u);
    // A status of -1 matches no expected value, so a missing completion fails the caller's check
    // instead of reading from an empty list.
    return completions.empty() ? RecordingController::Completion{-1, {}} : completions.front();
  }
  // Each engine run: its arguments and environment, whether the tunnel answered while it ran, its paths.
  void recordRuns() {
    testsupport::FakeEngineOperation::Script script;
    script.reports = [this](VelmorEngineOperationManagerProtocol& manager, const EngineOperationSettings& s) {
      // Comes first, so that a run started after the tunnel was given up is counted whatever
      // happens later in it.
      if (givenUp_.load()) ++runsAfterGivingUp_;
      // A port that is not free is taken as the tunnel listening on it at this moment, while the
      // engine is running.
      const bool answered = !VelmorSSLTunnel::isPortFree(acceptPort_);
      std::ifstream in(s.inputFilePath);
      for (std::string line; std::getline(in, line);) {
        {
          std::lock_guard lock(mutex_);
          paths_.insert(line);
        }
        // Reports each path as a complete file of one byte, the size of the "x" the helpers write.
        VelmorCoreOperationProgressModel record;
        record.setFilename(line);
        record.setPercentageStr("100");
        record.setFilesize(1);
        EngineDetails details;
        details.engineNumber = s.engineNumber;
        details.syncFile = false;
        manager.engineDidRecieveProgressForFileData(record, details);
      }
      std::function<void()> then;
      {
        // The hook is copied under the lock and called after it is released, because it may call
        // back into the engine pool and must not hold up other engines that need mutex_.
        std::lock_guard lock(mutex_);
        runs_.push_back({s.arguments, s.environment, s.isSSL, answered});
        then = onRun_;
      }
      if (then) then();
    };
    factory_->setScript(script);
    // Engines created from now on run without being released one by one.
    factory_->releaseNewRuns(true);
  }

  struct RunSeen {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool isSSL;
    bool tunnelAnswered;
  };

  // Members are built in this order, and resource_ uses paths from dir_ in the constructor, so
  // dir_ has to stay first.
  TempDir dir_;
  const OperationProfile profile_;
  testsupport::TestResource resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  VelmorUserData account_;
  std::uint16_t acceptPort_ = 0;
  std::shared_ptr<testsupport::FakeEngineFactory> factory_ =
      std::make_shared<testsupport::FakeEngineFactory>();
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>(factory_);
  std::shared_ptr<RecordingController> controller_ = std::make_shared<RecordingController>();
  std::shared_ptr<VelmorOperationDataModel> model_;
  // Guards runs_, paths_ and onRun_ against engines that report at the same time. Tests read them
  // without the lock once the operation has returned.
  std::mutex mutex_;
  std::vector<RunSeen> runs_;
  std::set<std::string> paths_;
  std::function<void()> onRun_;
  // Atomic because the hook sets it in one engine's run while others may be checking it.
  std::atomic<bool> givenUp_{false};
  std::atomic<int> runsAfterGivingUp_{0};
};

// With no preference file the tunnel is the default. Every engine must have found it up, and
// stopping it is part of ending the operation.
TEST_F(RsyncManagerTest, WithoutThePreferenceTheEnginesRunThroughTheTunnelWhichTheEndStops) {
  if (!canRunTunnel()) GTEST_SKIP() << "needs root and stunnel4 (scripts/setup installs it)";
  const auto files = makeSet(3);
  recordRuns();
  auto manager = makeManager();
  manager->startOperationExecutionWithDetails(request());

  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 0) << completion.data.dump();
  // Comparing sets ignores how the files were split among engines and in which order they came.
  EXPECT_EQ(paths_, std::set<std::string>(files.begin(), files.end()));
  ASSERT_FALSE(runs_.empty());
  for (const auto& run : runs_) {
    EXPECT_TRUE(run.tunnelAnswered) << "the tunnel serves the engines";
    EXPECT_TRUE(run.isSSL);
    const std::string port = "--port=" + std::to_string(acceptPort_);
    EXPECT_NE(std::find(run.arguments.begin(), run.arguments.end(), port), run.arguments.end());
    EXPECT_EQ(run.arguments.back(), "JDoe@127.0.0.1::dunmeer/");
    // The password reaches the engine through its environment, and the loop below checks that no
    // argument contains it.
    EXPECT_EQ(run.environment.at("RSYNC_PASSWORD"), "rsync secret");
    for (const auto& a : run.arguments) EXPECT_EQ(a.find("rsync secret"), std::string::npos) << a;
  }
  EXPECT_FALSE(manager->tunnel().isRunning());
  // The flag above is the manager's own view; a free port shows that the process has really let
  // go.
  EXPECT_TRUE(VelmorSSLTunnel::isPortFree(acceptPort_)) << "the tunnel went with the run";
  EXPECT_FALSE(TempDir::exists(confFile()));
  EXPECT_EQ(manager->disableSSLArguments().value(EngineArgumentKey::MPortArgument), "--port=65368");
}

// Each row breaks the transport in another way and expects a failed operation with that row's
// error, no engine created and no configuration file left. None of them may fall back to a plain
// connection.
TEST_F(RsyncManagerTest, TransportFailuresEndTheRunBeforeAnyEngine) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string_view error;
    bool needsTunnel;
  };
  // Declared outside the loop so that the listener lives to the end, where it is checked that the
  // failed tunnel start did not disturb it.
  std::unique_ptr<Listener> taken;
  const Case cases[] = {
      {"SKeyL false", [this] { writePreference(false); }, VelmorCoreOperationManager::kTunnelRequiredError,
       false},
      {"missing tunnel program", [this] { setResourceValue("STunnelPath", dir_.file("no-such-tunnel")); },
       VelmorSSLTunnel::kTunnelFailedError, false},
      {"taken port",
       [this, &taken] {
         // Occupies the port the tunnel is told to accept on, so stunnel cannot bind it.
         taken = std::make_unique<Listener>(acceptPort_);
         ASSERT_TRUE(taken->listening());
       },
       VelmorSSLTunnel::kTunnelFailedError, true},
      {"server name that could add a line", [this] { account_.setZTSServerIP("localhost\nexec = /bin/sh"); },
       VelmorSSLTunnel::kTunnelFailedError, false},
  };
  for (const Case& c : cases) {
    // Only the taken port needs a working stunnel; the other rows fail the same way with or
    // without it.
    if (c.needsTunnel && !canRunTunnel()) continue;
    controller_ = std::make_shared<RecordingController>();
    makeSet(2);
    ::unlink(dir_.file("DaemonPreferences.plist").c_str());
    // Runs after the preference file is removed, since one row writes it, and before makeManager,
    // which reads the account.
    c.arrange();
    auto manager = makeManager();
    manager->startOperationExecutionWithDetails(request());
    const auto completion = onlyCompletion();
    EXPECT_EQ(completion.status, 2) << c.name;
    EXPECT_EQ(completion.data.at("errorData").at("errorDescription"), c.error) << c.name;
    EXPECT_EQ(factory_->count(), 0u) << c.name;
    EXPECT_FALSE(manager->tunnel().isRunning()) << c.name;
    EXPECT_FALSE(TempDir::exists(confFile())) << c.name;
    // Undoes the server name and program path, so the next row starts with one thing broken and
    // not two.
    account_.setZTSServerIP("localhost");
    setResourceValue("STunnelPath", kTunnelProgram);
  }
  // taken is empty when its row was skipped, and then there is nothing to check.
  ASSERT_TRUE(!taken || taken->listening()) << "the other listener keeps its port";
}

// When the pool gives up on the tunnel in mid-run, the operation has to fail. Three things are
// watched: engine runs begun afterwards, connections to the clear port, and the preference file,
// which must not appear.
TEST_F(RsyncManagerTest, AGivenUpTunnelFailsTheRunWithoutAPlainConnectionAndLeavesThePreference) {
  if (!canRunTunnel()) GTEST_SKIP() << "needs root and stunnel4 (scripts/setup installs it)";
  // Whatever listens on the server's clear rsync port here would see a fallback.
  Listener clearPort(65368);
  makeSet(3);
  auto manager = makeManager();
  // The pool's answer to an engine's fourth retry over the tunnel; no run may begin after it.
  std::once_flag once;
  onRun_ = [&] {
    // The hook is called in every engine's run, possibly from several threads; once is enough to
    // give the tunnel up. The flag is set after the call returns, so the run that made the call
    // does not count against itself.
    std::call_once(once, [&] {
      manager->enginesController()->relaunchEnginesAndDisableSSl();
      givenUp_.store(true);
    });
  };
  recordRuns();
  manager->startOperationExecutionWithDetails(request());

  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 2) << completion.data.dump();
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateFailed);
  EXPECT_EQ(runsAfterGivingUp_.load(), 0) << "no engine runs again, with the tunnel or without it";
  EXPECT_FALSE(TempDir::exists(dir_.file("DaemonPreferences.plist"))) << "SKeyL is never written";
  EXPECT_FALSE(manager->tunnel().isRunning());
  EXPECT_FALSE(TempDir::exists(confFile()));
  // If another program already held the port, the listener has nothing to tell and the check is
  // left out.
  if (clearPort.listening()) {
    EXPECT_FALSE(clearPort.hasPendingConnection());
  }
}

// Cancels from outside while the operation is running. recordRuns is left out on purpose, since
// engines that finish by themselves could end the run before the cancel arrives.
TEST_F(RsyncManagerTest, ACancelEndsTheRunAndItsTunnel) {
  if (!canRunTunnel()) GTEST_SKIP() << "needs root and stunnel4 (scripts/setup installs it)";
  makeSet(3);
  auto manager = makeManager();
  // The start call blocks until the operation is over, so it needs a thread of its own for the
  // cancel to come in between.
  std::thread running([&] { manager->startOperationExecutionWithDetails(request()); });
  ASSERT_TRUE(factory_->waitForCount(1));
  // The tunnel is started before the engines, so by the time the first engine exists it must be
  // up.
  EXPECT_TRUE(manager->tunnel().isRunning());
  manager->cancelOperation();
  running.join();

  EXPECT_EQ(onlyCompletion().status, 3);
  for (const auto& engine : factory_->engines()) EXPECT_TRUE(engine->stopped());
  EXPECT_FALSE(manager->tunnel().isRunning());
  EXPECT_TRUE(VelmorSSLTunnel::isPortFree(acceptPort_));
}

// The backup set on disk covers four files, but a run of this start type takes its paths from
// ztsCDPBackupSet in the request: f1 and f3 are sent, f0 and f2 are not.
TEST_F(RsyncManagerTest, AContinuousProtectionRunSendsOnlyItsChangedPaths) {
  if (!canRunTunnel()) GTEST_SKIP() << "needs root and stunnel4 (scripts/setup installs it)";
  const auto files = makeSet(4);
  recordRuns();
  auto manager = makeManager(CoreOperationRequest::kCDPStart);
  CoreOperationRequest r = request();
  r.setOperationDataValue("ztsCDPBackupSet", {files[1], files[3]});
  manager->startOperationExecutionWithDetails(r);

  EXPECT_EQ(onlyCompletion().status, 0);
  EXPECT_EQ(paths_, (std::set<std::string>{files[1], files[3]}));
  EXPECT_FALSE(manager->tunnel().isRunning());
}

// Engines that have nothing left to do must not end the operation while the walk may still bring
// more files. The walk is held on a manual clock until the engines are idle and then allowed to
// finish.
TEST_F(RsyncManagerTest, EnginesDoneBeforeTheWalkEndsCompleteWithTheWalkAndStopTheTunnel) {
  if (!canRunTunnel()) GTEST_SKIP() << "needs root and stunnel4 (scripts/setup installs it)";
  // The walk waits before "later/sub" until the clock moves, by when the first lists' engines are done.
  const auto clock = std::make_shared<platform::ManualClock>();
  // Enough files for lists to go to engines before the walk reaches the second folder. later/sub
  // holds no files, so the rest of the walk adds no paths.
  for (int i = 0; i < 4000; ++i) dir_.write("first/f" + std::to_string(i), "x");
  ::chmod(dir_.file("first").c_str(), 0755);
  fs::create_directories(dir_.file("later/sub"));
  ::chmod(dir_.file("later").c_str(), 0755);
  ASSERT_TRUE(platform::PropertyList::writeFile(
      profileFolder() + "/BackupSet.plist",
      platform::PlistValue(platform::PlistArray{dir_.file("first"), dir_.file("later")})));
  // A folder pause above zero makes the walk wait on the clock, and on a ManualClock that wait
  // lasts until the test advances it.
  writeSettings({{"BackupSetWalkFolderPause", "0.01"}});
  recordRuns();
  auto manager = makeManager(0, clock);
  std::thread running([&] { manager->startOperationExecutionWithDetails(request()); });
  const auto& pool = manager->enginesController();
  const auto walkWaits = [&] {
    // All three have to hold at once: the walk is waiting, at least one engine has finished, and
    // none is still working. The middle one rules out the moment before any engine has begun.
    return clock->pendingCount() > 0 && pool->numberOfEnginesCompletedProcessing() >= 1 &&
           pool->didAllEnginesCompletedProcessingAndWaiting();
  };
  for (auto waited = 0ms; waited < 20s && !walkWaits(); waited += 1ms) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(walkWaits()) << clock->pendingCount() << " " << pool->numberOfEnginesCompletedProcessing()
                           << " " << factory_->count();
  EXPECT_TRUE(manager->tunnel().isRunning()) << "the walk goes on, and so does the tunnel";
  while (!controller_->waitForCompletion(0s) && clock->pendingCount() > 0) clock->advance(1s);
  // The clock is moved in steps of 1 s until no wait is pending, which covers any pause of 0.01 s;
  // the last engines then get real time to finish.
  const bool ended = controller_->waitForCompletion(20s);
  // Without the cancel, an operation that hangs would block the join for good. The assertion
  // follows the join, so a failure is reported with the thread already finished.
  if (!ended) manager->cancelOperation();
  running.join();
  ASSERT_TRUE(ended);

  EXPECT_EQ(onlyCompletion().status, 0);
  EXPECT_EQ(paths_.size(), 4000u);
  EXPECT_FALSE(manager->tunnel().isRunning());
  EXPECT_FALSE(TempDir::exists(confFile()));
}

}  // namespace rsync_manager_test
}  // namespace velmor::daemon
