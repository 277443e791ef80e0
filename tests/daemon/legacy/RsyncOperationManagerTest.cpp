// The engine manager of an older rsync account's backup, through its own interface: the bandwidth limit,
// the tunnel this run starts (and refuses to run without), the engines' command lines, their progress,
// the error text, and whole runs through the real tunnel, rsync client and rsync daemon stand-ins: one
// success with the module holding exactly what was sent, a retry after a minute on the clock, a cancel.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/UtilitySecretFiles.h"
#include "daemon/legacy/RSyncSearchController.h"
#include "daemon/legacy/RsyncBackupRun.h"
#include "daemon/legacy/RsyncCompletion.h"
#include "daemon/legacy/RsyncEngineStarter.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/RsyncQuotaTrimming.h"
#include "daemon/legacy/RsyncRestoreRun.h"
#include "platform/DispatchQueue.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/daemon/managers/ManagersFixture.h"
#include "tests/support/EngineTraceCapture.h"
#include "tests/support/FakeLegacyController.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::legacytest {
namespace rsync_manager {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::RsyncServerStandIn;

constexpr const char* kTunnelProgram = "/usr/bin/stunnel4";
// The space, "&" and "=" would be cut or split if the password went through a shell or through
// code that splits at each "=". The fixture's server is given the same constant, so whole runs
// depend on it arriving unchanged.
constexpr const char* kPassword = "pw &=1";

// A listener on 127.0.0.1 at the port (0: any free one).
class Listener {
 public:
  // Errors do not throw; the outcome is kept for listening(), because a port that is already in
  // use is a normal case for some callers. SOCK_CLOEXEC keeps the descriptor out of the programs
  // the tests start, which could otherwise hold the port after this object has gone.
  explicit Listener(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // listen() is tried only when bind() worked, so the flag is true only if both did.
    listening_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_.get(), 8) == 0;
  }
  bool listening() const { return listening_; }
  // A listening socket polls as readable when a connection waits in its queue. Nothing here
  // accepts, so one made at any earlier moment is still seen, and the zero timeout makes the call
  // return at once.
  bool hasPendingConnection() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  platform::UniqueFd fd_;
  bool listening_ = false;
};

// Builds one progress line as the manager parses it: numbers padded to 15 places, then percent,
// rate, time, mode and name, each in brackets. For example, done 10 of 100 gives "[", 13 spaces,
// "10]" as the first field. The line feed at the end lets callers join several lines into one
// chunk of output.
std::string line(std::uint64_t size, std::uint64_t done, int percent, const std::string& mode,
                 const std::string& name, const std::string& rate = "1.00kB/s") {
  // snprintf stops at 511 characters, so a name long enough to pass that would lose its closing
  // bracket and the line feed. The names used in the tests are a few letters long.
  char text[512];
  std::snprintf(text, sizeof text,
                "[%15llu] [%15llu] [%15llu] [%15llu] [%15llu] [%d] [%s] [00:00:00] [%s] [%s]\n",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(done), percent, rate.c_str(), mode.c_str(), name.c_str());
  return text;
}

// Shared base of the tests below. It puts every path the manager uses inside the test's temp
// folder, picks a free local port for the tunnel, and keeps the server, the queue and the
// recording controller that the helpers and the tests work with together.
class RsyncOperationManagerTest : public LegacyFixture {
 protected:
  RsyncOperationManagerTest() {
    // The tunnel drops to an unprivileged account, which must reach its pid file's folder.
    ::chmod(dir_.path().c_str(), 0755);
    // The "%@" marks are filled in when a path is made: for the account "acct" the configuration
    // becomes "run/tunnel/Backup-acct.conf", which is the path the tests look for by its full
    // name.
    addResourceValues({{"ApplicationUserDefault", dir_.file("prefs%@/Velmor.plist")},
                       {"InteractiveBackupFolderPath", dir_.file("share%@/%@/InteractiveBackup")},
                       {"ExecuterPath", RsyncServerStandIn::sideProgram()},
                       {"STunnelPath", kTunnelProgram},
                       {"STunnelConfName", dir_.file("run/tunnel/Backup-%@.conf")},
                       {"STunnelPIDName", dir_.file("run/tunnel-pid/Backup-%@.pid")}});
    // Picked anew for every test and written to the settings, so the expected "--port=" arguments
    // are built from this member and not from a number in the text.
    acceptPort_ = RsyncServerStandIn::freePort();
    // Kept as a member because writeSettings() is given the whole dictionary: startServer() adds
    // the server's port to these entries and writes them all again.
    settings_ = {{"RsyncSTunnelAcceptPort", std::to_string(acceptPort_)},
                 {"STunnelCAFile", testsupport::HttpsStandIn::certificates().caCertificatePath}};
    writeSettings(settings_);
    ::unsetenv("VELMOR_RSYNC_SIDE_SCRIPT");
  }
  // The variable belongs to the whole process and would point a later test at a script in a temp
  // folder that is no longer its own.
  ~RsyncOperationManagerTest() override { ::unsetenv("VELMOR_RSYNC_SIDE_SCRIPT"); }

  // The tunnel's configuration changes to the user nobody, which only root can do. Tests that need
  // a real tunnel skip themselves when this is false.
  static bool canRunTunnel() { return ::geteuid() == 0 && ::access(kTunnelProgram, X_OK) == 0; }

  // "localhost" is also the name the tunnel checks the server's certificate against, as the
  // "checkHost" line in the configuration test shows.
  static ClientUser account() {
    ClientUser user;
    user.setUserName("acct");
    user.setPassword(kPassword);
    user.setZTSServerIP("localhost");
    return user;
  }
  std::string userFolder() const { return homeFile(".local/share/velmor/acct"); }
  // The path makeManager() hands to the manager as its throttle source. What a test writes here is
  // what the manager reads, and a test that finds no file here afterwards knows the run did not
  // write one.
  std::string preferenceList() const { return dir_.file("state/DaemonPreferences.plist"); }

  // The online controller's set-up calls, in their order.
  std::shared_ptr<RsyncOperationManager> makeManager(std::shared_ptr<platform::Clock> clock = nullptr,
                                                     ClientUser user = account()) {
    // Without a clock from the caller a null pointer is passed. Tests about waits and retries pass
    // a ManualClock and move it themselves.
    auto manager = std::make_shared<RsyncOperationManager>(clock, queue_);
    manager->setUserType(3);
    manager->setUserobject(std::move(user));
    manager->setProfile(profile_);
    // The controller is the one in place at this moment. A test that wants a fresh record for each
    // row replaces controller_ before it calls makeManager(), otherwise the outcomes would go to
    // the old object.
    manager->setDelegate(controller_);
    manager->setRelativeOperation(true);
    manager->setApplicationSupportFolder(userFolder());
    manager->setBackupSourceFolder("/");
    manager->setDestinationPath("TestMac");
    manager->setForOB(true);
    manager->setRestore(false);
    manager->setThrottleSources(preferenceList(), dir_.file("state/idle"));
    // The work files are made anew here with the restore flag off. Restore tests therefore switch
    // the flag and the folder and then repeat this delete and create pair before they start.
    manager->deleteTempFilePaths();
    EXPECT_TRUE(manager->createTempFilePaths());
    manager->setCancel(false);
    manager->setExecutorPath(RsyncServerStandIn::sideProgram());
    manager->setProxyObjectWithSettingsFile(std::nullopt);
    // The preferences have to be written before makeManager() is called if a test cares about the
    // rate: bandWidthThrottleValue() already gives the value from them when this function returns.
    manager->initBandwidthThrottle();
    return manager;
  }
  // The server side, with the tunnel pointed at it.
  bool startServer() {
    // Call this before the run is started, since the tunnel takes the server's port from the
    // settings written here. The result is checked with ASSERT_TRUE, because a failure recorded in
    // here does not stop the calling test.
    std::string error;
    if (!server_.start(error)) {
      // ASSERT macros return without a value and cannot be used in a function that returns bool,
      // so the failure is added by hand and reported through the result.
      ADD_FAILURE() << error;
      return false;
    }
    // The service keeps the machine folder; two engines making it at once would race for it.
    fs::create_directories(server_.moduleFolder() + "/TestMac");
    // The port is known only once the server has started, so the settings are completed and
    // written a second time here.
    settings_["STunnelServerPort"] = std::to_string(server_.tlsPort());
    writeSettings(settings_);
    return true;
  }
  // Creates the parent folders as well and returns the absolute path, which is the form the
  // manager's lists and the error texts hold.
  std::string makeFile(const std::string& relative, const std::string& bytes) const {
    const std::string path = dir_.file("tree/" + relative);
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so it is closed and its bytes are on disk by the end of this
    // statement, before a run can read the file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file that cannot be opened reads as an empty string. Tests that must tell an absent file
  // from an empty one ask fs::exists() instead.
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every regular file below the module's machine folder, by its path on this machine, with its bytes.
  std::map<std::string, std::string> stored() const {
    // Backups are sent with "--relative", so the local path is repeated below the machine folder:
    // cutting ".../TestMac" from ".../TestMac/tmp/x/set/a.txt" leaves "/tmp/x/set/a.txt", the path
    // the file was sent from. With the error code overload an absent folder gives an empty map
    // instead of an exception.
    std::map<std::string, std::string> files;
    const std::string root = server_.moduleFolder() + "/TestMac";
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
      if (entry.is_regular_file()) files[entry.path().string().substr(root.size())] = readFile(entry.path());
    return files;
  }
  // Replaces the text that steers the side program and names it in the environment, which programs
  // started afterwards inherit. Call it before the run it is meant for.
  void script(const std::string& text) {
    const std::string path = dir_.write("side-script", text);
    ::chmod(path.c_str(), 0666);
    ::setenv("VELMOR_RSYNC_SIDE_SCRIPT", path.c_str(), 1);
  }
  // Moves the manual clock a second at a time until the run has its outcome.
  void runOnClock(platform::ManualClock& clock, int seconds = 300) {
    for (int i = 0; i < seconds && controller_->outcomes().empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      queue_->sync([&] { clock.advance(1s); });
    }
    ASSERT_TRUE(controller_->waitForOutcome(60s));
    queue_->sync([] {});
  }

  std::uint16_t acceptPort_ = 0;
  platform::PlistDict settings_;
  // Takes the same user name and password as account(); a run with another pair would not log in.
  RsyncServerStandIn server_{"acct", kPassword};
  // The manager's work runs on this serial queue, so tests call into a live run through sync(). An
  // empty sync() is used as a barrier: it returns after everything queued before it has run, so a
  // second outcome already on its way is in the record by then.
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.legacy.rsync");
  // Records what the manager reports: outcomes() holds the ends of runs and named() the texts of
  // one kind of call. Tests with several rows swap in a new one per row.
  std::shared_ptr<testsupport::FakeLegacyController> controller_ =
      std::make_shared<testsupport::FakeLegacyController>();
};

// ---- bandwidth ----

TEST_F(RsyncOperationManagerTest, TheBandwidthLimitIsThePercentageOfTheFullRateAndNeverZeroOrNegative) {
  // 100 stands for 32765. 50 gives 16382.5 and becomes 16383, 1 gives 327.65 and becomes 328. Zero
  // and the pause mark -1 both end at 1, because rsync takes a limit of 0 as no limit at all.
  const struct {
    double percentage;
    std::int64_t limit;
  } rows[] = {{100, 32765}, {50, 16383}, {1, 328}, {0, 1}, {-1, 1}};
  for (const auto& row : rows)
    EXPECT_EQ(RsyncOperationManager::bandwidthLimit(row.percentage), row.limit) << row.percentage;

  // The engines' argument comes from "DKThrottle"; paused or missing, from the preference's value.
  writePlist(preferenceList(),
             platform::PlistValue(platform::PlistDict{{"BandwidthThrottleKey", std::int64_t{50}}}));
  auto manager = makeManager();
  // workFolder() ends with a slash, so file names are added to it directly throughout these tests.
  const std::string bandwidthFile = manager->workFolder() + "DKThrottle";
  const struct {
    const char* file;  // nullptr: no file
    const char* argument;
  } files[] = {{"100", "--bwlimit=32765"},
               {"0", "--bwlimit=1"},
               {"-1", "--bwlimit=16383"},
               {nullptr, "--bwlimit=16383"}};
  // The rows run in order on one manager. With "-1" in the file, and with the file removed, the
  // preference of 50 decides, which is why both give 16383.
  for (const auto& row : files) {
    if (row.file)
      manager->setBandwidthThrottleValue(row.file);
    else
      fs::remove(bandwidthFile);
    EXPECT_EQ(manager->bandwidthArgument(), row.argument) << (row.file ? row.file : "no file");
  }
}

TEST_F(RsyncOperationManagerTest, TheThrottleKeyComesFromTheTopLevelOfThePreferencesAlone) {
  // With throttling switched off the idle mark makes no difference; with it on, the mark chooses
  // between the idle key and the other one. Each key has a value of its own, so the value alone
  // proves which key was read, and a 10 would mean that the account's own dictionary had been
  // used.
  const struct {
    bool enabled;
    bool idle;
    const char* key;
    const char* value;
  } rows[] = {{true, true, "BandwidthThrottleForIdleKey", "30"},
              {true, false, "BandwidthThrottleAutoPauseKey", "60"},
              {false, true, "BandwidthThrottleKey", "80"},
              {false, false, "BandwidthThrottleKey", "80"}};
  for (const auto& row : rows) {
    // The account's own dictionary is the storage-service engine's; this one never reads it.
    writePlist(preferenceList(),
               platform::PlistValue(platform::PlistDict{
                   {"EnableBandwidthThrottleKey", row.enabled},
                   {"BandwidthThrottleForIdleKey", std::int64_t{30}},
                   {"BandwidthThrottleAutoPauseKey", std::int64_t{60}},
                   {"BandwidthThrottleKey", std::int64_t{80}},
                   {"acct", platform::PlistDict{{"EnableBandwidthThrottleKey", true},
                                                {"BandwidthThrottleKey", std::int64_t{10}}}}}));
    if (row.idle)
      dir_.write("state/idle", "");
    else
      fs::remove(dir_.file("state/idle"));
    // The idle mark is the mere existence of a file. It and the preferences are set before the
    // manager is made, because set-up already settles the value checked below.
    auto manager = makeManager();
    EXPECT_EQ(manager->getCurrentBandwidthThrottleValeKey(), row.key);
    EXPECT_EQ(manager->bandWidthThrottleValue().value_or(""), row.value) << row.key;
  }
}

TEST_F(RsyncOperationManagerTest, PauseWritesTheStopMarkAndResumeTheRateBefore) {
  writePlist(preferenceList(),
             platform::PlistValue(platform::PlistDict{{"BandwidthThrottleKey", std::int64_t{40}}}));
  auto manager = makeManager();
  // Set-up may have reported a throttle already, so the calls so far are noted and compared at the
  // end instead of expecting none.
  const auto told = controller_->named("throttle");
  manager->pause(true);
  EXPECT_EQ(manager->bandWidthThrottleValue().value_or(""), "-1");
  manager->setBandwidthThrottle();
  EXPECT_EQ(manager->bandWidthThrottleValue().value_or(""), "-1") << "the tick leaves a paused run alone";
  // Pausing an already paused run must not store "-1" as the rate to go back to. If it did, the
  // resume below would give "-1" and not 40.
  manager->pause(true);
  manager->pause(false);
  EXPECT_EQ(manager->bandWidthThrottleValue().value_or(""), "40");
  EXPECT_EQ(controller_->named("throttle"), told) << "pausing is no change of the setting";
}

// ---- the tunnel's configuration ----

TEST_F(RsyncOperationManagerTest, TheTunnelsConfigurationChecksTheServerWithOrWithoutAProxy) {
  // No server is started in this test. The port is needed only as text in the "connect" or
  // "protocolHost" line.
  settings_["STunnelServerPort"] = "443";
  writeSettings(settings_);
  const std::string port = std::to_string(acceptPort_);
  const std::string ca = testsupport::HttpsStandIn::certificates().caCertificatePath;
  // The expected text is put together from three parts. Only the middle one changes with the
  // proxy; the certificate checks in the tail are the same for every row, so a proxy cannot switch
  // them off unnoticed.
  const std::string head =
      "pid=" + dir_.file("run/tunnel-pid/Backup-acct.pid") +
      "\nforeground=yes\nclient=yes\nsocket = r:TCP_NODELAY=1\nsetuid = nobody\nsetgid = nogroup\n"
      "[Dunmeer]\naccept  = 127.0.0.1:" +
      port + "\n";
  const std::string tail = "verifyChain = yes\nCAfile = " + ca + "\ncheckHost = localhost\n";
  // Both 1 and 2 count as an enabled proxy, and the rows use one each. Name and password are
  // filled in only with authentication, so the row without it also shows that no
  // "protocolUsername" line appears.
  const auto proxy = [](int enable, bool auth) {
    ProxySettings p;
    p.proxyEnable = enable;
    p.authEnable = auth;
    p.address = "proxy.example";
    p.port = "3128";
    if (auth) {
      p.userName = "pat";
      p.password = "pa ss";
    }
    return p;
  };
  const struct {
    const char* name;
    ProxySettings proxy;
    std::string middle;
  } rows[] = {
      {"no proxy", ProxySettings{}, "connect = localhost:443\n"},
      {"proxy 2 without authentication", proxy(2, false),
       "connect = proxy.example:3128\nprotocol=connect\nprotocolHost = localhost:443\n"},
      {"proxy with authentication", proxy(1, true),
       "connect = proxy.example:3128\nprotocol=connect\nprotocolPassword = pa ss\nprotocolUsername = pat\n"
       "protocolHost = localhost:443\n"},
  };
  for (const auto& row : rows) {
    auto manager = makeManager();
    manager->setProxy(row.proxy);
    std::string error;
    const auto configuration = manager->tunnelConfiguration(error);
    ASSERT_TRUE(configuration) << error;
    // If no text is produced, the error takes its place in the comparison, so a failure prints the
    // reason and not just an empty value.
    EXPECT_EQ(VelmorSSLTunnel::configurationText(*configuration, error).value_or(error),
              head + row.middle + tail)
        << row.name;
  }
  // A server value that would add a line is refused: no text, so no file.
  ClientUser injected = account();
  // The configuration is read line by line, so written out as it is this name would make "exec =
  // /bin/sh" a line of its own.
  injected.setZTSServerIP("localhost\nexec = /bin/sh");
  auto manager = makeManager(nullptr, injected);
  std::string error;
  // The refusal comes in the second step: the configuration object is still built from the odd
  // name, and configurationText() is what gives no text for it.
  const auto configuration = manager->tunnelConfiguration(error);
  ASSERT_TRUE(configuration) << error;
  EXPECT_FALSE(VelmorSSLTunnel::configurationText(*configuration, error));
}

// ---- command lines ----

TEST_F(RsyncOperationManagerTest, FirstStartAndRestartCommandLinesReachTheModuleThroughTheLocalPort) {
  // A preference of 100 percent makes the expected limit 32765 in both command lines below.
  writePlist(preferenceList(),
             platform::PlistValue(platform::PlistDict{{"BandwidthThrottleKey", std::int64_t{100}}}));
  auto manager = makeManager();
  const std::string w = manager->workFolder();
  const std::string exe = RsyncServerStandIn::sideProgram();
  const std::string port = "--port=" + std::to_string(acceptPort_);
  // The whole vector is compared, order included. Engine 1 works with the files ending in "A" and
  // engine 2 with those ending in "B", while both are given the same "intCancel" file, so one mark
  // reaches the two of them.
  EXPECT_EQ(
      manager->firstStartArguments(1),
      (std::vector<std::string>{
          exe, "--compress", "-v", "-t", "--inplace", "--bwlimit=32765", "--relative", "--timeout=900", port,
          "--e=" + w + "ErrorA", "--progress", "--block-size=30720", "--files-from=" + w + "SourceA",
          "--chk-cancel=" + w + "intCancel", "--", "/", "acct@127.0.0.1::dunmeer/TestMac"}));
  // A restart differs from a first start in two places: "--relative" and "--bwlimit" change their
  // order, and the module path is written "dunmeer///TestMac/". Code that joins the two builders
  // has to keep both forms or change this test.
  EXPECT_EQ(
      manager->restartArguments(2),
      (std::vector<std::string>{
          exe, "--compress", "-v", "-t", "--inplace", "--relative", "--bwlimit=32765", "--timeout=900", port,
          "--e=" + w + "ErrorB", "--progress", "--block-size=30720", "--files-from=" + w + "SourceB",
          "--chk-cancel=" + w + "intCancel", "--", "/", "acct@127.0.0.1::dunmeer///TestMac/"}));
  // Arguments can be read by other users of the machine in the process list, so the password must
  // not appear in a single one.
  for (const auto& argument : manager->firstStartArguments(1))
    EXPECT_EQ(argument.find(kPassword), std::string::npos) << argument;
  // The password reaches the child's environment, never the daemon's.
  const auto environment = manager->rsyncEnvironment();
  EXPECT_EQ(environment.at("RSYNC_PASSWORD"), kPassword);
  EXPECT_EQ(environment.at("SHELL"), "/bin/sh");
  EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr);

  // Without its input an engine is not started, and the trace says so.
  testsupport::EngineTraceCapture trace;
  fs::remove(manager->sourceFile(1));
  // The call is made on the manager's queue, like the calls of a live run. lastArguments() stays
  // empty for an engine that was not launched, which is how the tests below tell that no engine
  // ran.
  queue_->sync([&] { manager->starter().restart(1); });
  EXPECT_TRUE(trace.has("ProcessLoadSharingForEngine: 1 source file not exist"));
  EXPECT_TRUE(manager->lastArguments(1).empty());
  EXPECT_FALSE(manager->enginesRunning());
}

// ---- progress ----

TEST_F(RsyncOperationManagerTest, ProgressRecordsReportEveryFinishedFileAndEveryThirdOtherLine) {
  auto manager = makeManager();
  std::vector<nlohmann::json> records;
  // Overrides just the progress callback and keeps whole records, because the test looks at their
  // fields. The vector belongs to the test, so the recorder holds a plain pointer to it that must
  // be set before the first progress arrives.
  struct Recorder : testsupport::FakeLegacyController {
    std::vector<nlohmann::json>* into = nullptr;
    void operationDidReceiveData(const nlohmann::json& record) override { into->push_back(record); }
  };
  auto recorder = std::make_shared<Recorder>();
  recorder->into = &records;
  // Takes the place of the fixture's controller for this manager, so nothing of this test lands in
  // controller_.
  manager->setDelegate(recorder);
  // 3 GiB is 3221225472, more than a signed 32-bit number can hold (2147483647), so a narrow
  // counter anywhere on the way would show up in the total.
  const std::uint64_t big = 3ULL * 1024 * 1024 * 1024;
  // Three lines at 10, 20 and 30 percent arrive in one chunk for engine 1. Only every third
  // unfinished line is reported, so exactly one record comes out.
  queue_->sync([&] {
    manager->updateProgress(line(100, 10, 10, "FULL", "tmp/a") + line(100, 20, 20, "FULL", "tmp/a") +
                                line(100, 30, 30, "FULL", "tmp/a"),
                            1);
  });
  ASSERT_EQ(records.size(), 1u) << "three unfinished lines give one record";
  EXPECT_EQ(records[0]["fileTransferedStatus"], "Inprogress");
  EXPECT_EQ(records[0]["percentage"], "0") << "no invented total while the size is unknown";
  // Both lines of engine 2 are at 100 percent, and each gives a record of its own without waiting
  // for a third line: 1 record before plus 2 makes 3.
  queue_->sync([&] {
    manager->updateProgress(
        line(big, big, 100, "FULL", "tmp/big") + line(5, 5, 100, "SYNC", "tmp/same", "0.00kB/s"), 2);
  });
  ASSERT_EQ(records.size(), 3u) << "a finished file is always reported";
  EXPECT_EQ(records[1]["filename"], "/tmp/big");
  EXPECT_EQ(records[1]["fileTransferedStatus"], "Done");
  EXPECT_EQ(records[2]["tansferMode"], "[Sync File]");
  EXPECT_EQ(records[2]["speed"], "0.00kB/s");
  // The 5 bytes of the "SYNC" file are not part of the total, since that file was already up to
  // date on the server.
  EXPECT_EQ(manager->mTotalBackedupSize(), big) << "sizes are counted in 64 bits";
  EXPECT_EQ(manager->fileSuccessfullySynced(), "big");
  EXPECT_EQ(manager->mFileInSyncCount(), 1);
  // Two files finished and one of them was only in sync, which leaves one that was sent.
  EXPECT_EQ(manager->succesFileCount(), 1);
  EXPECT_EQ(manager->succesFileCount(), 1) << "asking twice subtracts nothing more";
}

// ---- quota trimming ----

TEST_F(RsyncOperationManagerTest, TrimmingKeepsWhatTheQuotaAllowsInWholeMegabytesAndEveryIncrementalEntry) {
  // 10 x 1048576 plus 900 x 1024 is 11407360 bytes, about 10.9 MB. The size lies just under a
  // whole megabyte step, so rounding up instead of down would push the file over the 10 MB allowed
  // below.
  const std::string big = makeFile("quota/big.bin", std::string(10 * 1048576 + 900 * 1024, 'b'));
  const std::string small = makeFile("quota/small.bin", std::string(1048576, 's'));
  const std::string link = dir_.file("tree/quota/link");
  fs::create_symlink(small, link);
  double available = 10;
  // Both lists are separated by carriage returns. The first path comes without its leading slash
  // and gets it back in the result; the entry of one space is dropped. In the incremental list
  // just the empty entry goes: the others are kept first, as they are, without being looked up on
  // disk or counted against the quota.
  const auto kept = RsyncQuotaTrimming::keptPaths(
      big.substr(1) + "\r" + small + "\r \r" + dir_.file("tree/gone") + "\r" + link,
      "/inc/one\r\r /\r/inc/two", available);
  // 10.9 MB counts as 10 and fits; 1 MB more does not, through a link either; a missing file is dropped.
  EXPECT_EQ(kept, (std::vector<std::string>{"/inc/one", " /", "/inc/two", big}));
  // The amount is passed by reference and used up on the way: 10 minus the 10 whole megabytes of
  // the big file leaves 0, so not even a 1 MB file fits any more.
  EXPECT_EQ(available, 0);
}

TEST_F(RsyncOperationManagerTest, TheSizePassLeavesItsFilesInTheWorkFolderAndTheInputIsCut) {
  const std::string a = makeFile("pass/a.bin", std::string(2 * 1048576, 'a'));
  const std::string b = makeFile("pass/b.bin", std::string(3 * 1048576, 'b'));
  auto manager = makeManager();
  auto& quota = manager->quotaTrimming();
  // The size pass has a command line of its own, with a shorter timeout, no bandwidth limit and no
  // cancel file, but it reads the same input list as the engine it is made for.
  EXPECT_EQ(quota.sizePassArguments(2),
            (std::vector<std::string>{RsyncServerStandIn::sideProgram(), "-v", "-t", "-J", "--compress",
                                      "--inplace", "--port=" + std::to_string(acceptPort_), "--timeout=90",
                                      "--block-size=30720", "--progress", "--relative",
                                      "--files-from=" + manager->workFolder() + "SourceB", "--", "/",
                                      "acct@127.0.0.1::dunmeer//TestMac"}));
  // The engine's input separates paths by line feeds, while the full list the pass leaves behind
  // uses carriage returns, as the check two lines below shows.
  platform::SecureFile::writeAtomically(manager->sourceFile(1), a + "\n" + b, 0600);
  quota.calculateBackupDataSizeForEngine(1);
  EXPECT_EQ(readFile(manager->workFolder() + RsyncQuotaTrimming::fullListName(1)), a + "\r" + b);
  // 2 MB and 3 MB, so the size is given in megabytes and not in bytes.
  EXPECT_DOUBLE_EQ(quota.getBackupsetSize(1), 5.0);
  EXPECT_FALSE(fs::exists("/" + RsyncQuotaTrimming::sizeName(1))) << "nothing is written at the root";
  // The 2 MB file fits into 3 and leaves 1. The 3 MB file then no longer fits, so the engine's
  // input is rewritten with the first path alone.
  double available = 3;
  quota.updateTransferFilesForEngine(1, available);
  EXPECT_EQ(readFile(manager->sourceFile(1)), a);
  EXPECT_EQ(available, 1);
  EXPECT_FALSE(RsyncOperationManager::isVelmorApplication()) << "this product variant never trims";
}

// ---- error text ----

TEST_F(RsyncOperationManagerTest, ErrorTextDecidesRetriesAndNamesTheFailedFiles) {
  // Either the text or the exit status can ask for a retry. A socket error in the text does so
  // even with status 0, and 12 or 137 do so without any text; by shell convention 137 is 128 plus
  // signal 9, a killed process. Failures of single files (23) are not retried, since a new run
  // would meet them again.
  const struct {
    const char* text;
    int status;
    bool retry;
  } retries[] = {{"rsync error: error in socket IO (code 10) at io.c(226)", 0, true},
                 {"rsync error: some files could not be transferred (code 23)", 23, false},
                 {"rsync: link_stat \"/gone\" failed: No such file or directory (2)", 23, false},
                 {"", 12, true},
                 {"", 137, true},
                 {"sending incremental file list", 0, false}};
  for (const auto& row : retries)
    EXPECT_EQ(RsyncCompletion::asksForRetry(row.text, row.status), row.retry)
        << row.text << " " << row.status;

  int failed = 0;
  // Two forms of line are understood: rsync's own, with the path in quotes and the reason after
  // "failed:", and the "IOERROR:" form with the reason after the comma. The path keeps its spaces,
  // the number in brackets is cut from the reason, and the third line names no file and is passed
  // over.
  const auto files = RsyncCompletion::failedFiles(
      "rsync: link_stat \"/home/u/gone file\" failed: No such file or directory (2)\n"
      "IOERROR: /home/u/locked\",Reason: permission denied\n"
      "building file list\n",
      &failed);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{{"/home/u/gone file", "Reason: No such file or directory"},
                                                {"/home/u/locked", "Reason: permission denied"}}));
  // The known reason is found whatever its capitals and comes back in one spelling; a text that is
  // not recognised is handed back unchanged.
  EXPECT_EQ(RsyncCompletion::getErrorDescription("X: Permission Denied (13)"), "Reason: permission denied");
  EXPECT_EQ(RsyncCompletion::getErrorDescription("something else"), "something else");

  // One failing line is enough, even after lines that are fine, as the first row shows. The last
  // row is ordinary output and must not be taken for an error.
  const std::pair<const char*, bool> lines[] = {
      {"ok line\nrsync: write failed on \"/x\" (vdzts): No space left on device (28)", true},
      {"mkdir \"/a\" failed: No such file or directory (2)", true},
      {"@ERROR: out of memory", true},
      {"[skipped-over limit]", true},
      {"sending incremental file list\nsent 10 bytes", false}};
  for (const auto& [text, fails] : lines) EXPECT_EQ(RsyncCompletion::ParseERROR(text), fails) << text;
  // The result runs from the first opening mark to the last closing one, so "x [a] b [c] y" gives
  // "a] b [c". A path that holds brackets itself is therefore not cut short at the first "]".
  EXPECT_EQ(RsyncCompletion::PathInBack("x [a] b [c] y", ""), "a] b [c");
  EXPECT_EQ(RsyncCompletion::PathInBack("say \"/p q\" now", "\""), "/p q");
  EXPECT_EQ(RsyncCompletion::PathInBack("no bracket", ""), std::nullopt);
  // The words about trying again are what counts: rsync repeats such a file itself. Without them
  // the same warning is not recognised.
  EXPECT_TRUE(RsyncCompletion::updateVerificationFailed(
      "WARNING: /x failed verification -- update retained (will try again)."));
  EXPECT_FALSE(RsyncCompletion::updateVerificationFailed("WARNING: /x failed verification"));

  // An account the server ended: the first text fails the run once with its message and code.
  auto manager = makeManager();
  auto& completion = manager->completion();
  // A socket error is a matter for a retry, not one that ends the run, so nothing is reported yet.
  EXPECT_FALSE(completion.handleCritialErrors("rsync error: error in socket IO"));
  EXPECT_TRUE(completion.handleCritialErrors("@ERROR: account has been expired"));
  // The second critical text is still recognised as one, but the run has ended already and there
  // must be no second outcome, which the count below proves.
  EXPECT_TRUE(completion.handleCritialErrors("@ERROR: password mismatch"));
  ASSERT_TRUE(controller_->waitForOutcome(60s));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].text, "Error: Account has been expired");
  EXPECT_EQ(manager->errorCode(), 1001);
}

// ---- the tunnel ----

TEST_F(RsyncOperationManagerTest, ARunThatCannotHaveItsTunnelFailsOnceBeforeAnyEngine) {
  if (!canRunTunnel()) GTEST_SKIP() << "needs root and stunnel4 (scripts/setup installs it)";
  const std::string file = makeFile("one/a.txt", "abc");
  // Declared outside the cases because the port must stay occupied after arrange() has returned,
  // for as long as the run tries to use it.
  std::unique_ptr<Listener> taken;
  // The rows build on each other and have to run in this order: the second removes the preferences
  // written by the first, and the third frees the port that the second has taken.
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    ClientUser user;
    std::string_view error;
  } cases[] = {
      {"SKeyL false",
       [&] {
         writePlist(preferenceList(), platform::PlistValue(platform::PlistDict{{"SKeyL", false}}));
       },
       account(), RsyncOperationManager::kTunnelRequired},
      {"taken port",
       [&] {
         fs::remove(preferenceList());
         taken = std::make_unique<Listener>(acceptPort_);
         ASSERT_TRUE(taken->listening());
       },
       account(), VelmorSSLTunnel::kTunnelFailedError},
      {"server name with a line feed", [&] { taken.reset(); },
       [] {
         ClientUser u = account();
         u.setZTSServerIP("localhost\nexec = /bin/sh");
         return u;
       }(),
       VelmorSSLTunnel::kTunnelFailedError},
  };
  for (const Case& c : cases) {
    c.arrange();
    // A new controller for every case, put in place before makeManager() hands it over, so the
    // count of one outcome is per case.
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = makeManager(nullptr, c.user);
    manager->setFileFolderSetForOperation({fs::path(file).parent_path().string()});
    manager->startBackup();
    ASSERT_TRUE(controller_->waitForOutcome(30s)) << c.name;
    // The first outcome wakes the wait above. This barrier lets whatever is still queued finish,
    // so a second outcome would be counted.
    queue_->sync([] {});
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u) << c.name;
    EXPECT_EQ(outcomes[0].name, "failure") << c.name;
    EXPECT_EQ(outcomes[0].text, c.error) << c.name;
    EXPECT_TRUE(manager->lastArguments(1).empty() && manager->lastArguments(2).empty()) << c.name;
    EXPECT_FALSE(fs::exists(dir_.file("run/tunnel/Backup-acct.conf"))) << c.name;
  }
  // "SKeyL" is only ever read.
  EXPECT_FALSE(fs::exists(preferenceList()));
}

// ---- whole runs ----

TEST_F(RsyncOperationManagerTest, ABackupGoesThroughTheRunsTunnelIntoTheModuleAndNothingElse) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  const std::string a = makeFile("set/a.txt", "alpha");
  // The length is given because the text begins with a NUL byte, at which a plain C string would
  // end: three control bytes, six letters and a line feed make 10.
  const std::string b = makeFile("set/sub/b.bin", std::string("\0\1\2binary\n", 10));
  const std::string c = makeFile("set/sub/deeper/c.txt", "gamma");
  const std::string skipped = makeFile("set/skip.txt", "not sent");
  // A carriage return is a legal character in a file name here but it also separates entries in
  // some of the manager's lists, so such a file is expected among the excluded ones.
  const std::string crName = makeFile("set/bad\rname", "never listed");
  managerstest::writePreferences(dir_.path(), managerstest::processHome(), "acct",
                                 {{"User specified Exclusion", managerstest::selection({{skipped, true}})}});
  // A plain connection to the server's clear port would land here.
  Listener clear(65368);
  // Another run's tunnel, which this run leaves alone.
  std::string error;
  // Made for another account name and moved to a port of its own, so neither the files nor the
  // port of the two tunnels meet.
  auto other =
      VelmorSSLTunnel::configurationFor(VelmorSSLTunnel::Role::Backup, "other", "localhost", {}, error);
  ASSERT_TRUE(other) << error;
  other->acceptPort = std::to_string(RsyncServerStandIn::freePort());
  VelmorSSLTunnel otherTunnel;
  ASSERT_TRUE(otherTunnel.launchStunnel(*other, error)) << error;
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/set")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(60s));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text << "\n" << server_.log();
  // The map is compared as a whole, so an excluded file that was sent anyway fails the test just
  // like one that was lost.
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{a, "alpha"}, {b, readFile(b)}, {c, "gamma"}}));
  EXPECT_GE(server_.connections(), 1) << server_.log();
  // The port may be in use on the machine that runs the tests. The check then says nothing and is
  // left out.
  if (clear.listening()) {
    EXPECT_FALSE(clear.hasPendingConnection()) << "nothing talks plain rsync";
  }
  // Three files were sent; the excluded one and the one with the carriage return do not count.
  EXPECT_EQ(manager->succesFileCount(), 3);
  EXPECT_GE(manager->excludedFilesCount(), 2u) << "the excluded file and the CR name";
  // The run's tunnel and its root-only configuration went with the outcome.
  EXPECT_FALSE(manager->tunnel().isRunning());
  // The child may be gone while the port is still held, so the port is asked for separately.
  EXPECT_TRUE(VelmorSSLTunnel::isPortFree(acceptPort_));
  EXPECT_FALSE(fs::exists(dir_.file("run/tunnel/Backup-acct.conf")));
  EXPECT_FALSE(manager->isRunning());
  EXPECT_TRUE(otherTunnel.isRunning()) << "another run's tunnel is not this run's to stop";
}

TEST_F(RsyncOperationManagerTest, PathsAreDealtIntoTwoEnginesListsAndALineBreakNameIsReported) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  const std::string first = makeFile("deal/1", "1");
  const std::string second = makeFile("deal/2", "2");
  const std::string third = makeFile("deal/3", "3");
  const std::string broken = makeFile("deal/line\nbreak", "x");
  auto manager = makeManager();
  // Engines that send nothing: the lists are what is looked at.
  manager->setExecutorPath("/bin/true");
  // The paths are dealt in turn: the first to list 1, the second to list 0, the third to list 1
  // again. The broken name is dropped before the deal and takes no turn; had it taken one, "third"
  // would have gone to list 0.
  manager->setFileFolderSetForOperation({first, second, broken, third});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(30s));
  queue_->sync([] {});
  EXPECT_EQ(readFile(manager->listPath(0)), second);
  EXPECT_EQ(readFile(manager->listPath(1)), first + "\n" + third);
  // Two lists for two engines are enough for three paths, so a third must not appear.
  EXPECT_FALSE(fs::exists(manager->listPath(2)));
  EXPECT_EQ(manager->lastArguments(1).front(), "/bin/true");
  EXPECT_EQ(manager->lastArguments(2).front(), "/bin/true");
  // The one error is reported for the skipped name, yet the run still ends as a success.
  EXPECT_EQ(controller_->named("error"),
            (std::vector<std::string>{"[Skipped] File: " + broken +
                                      " Description: The file name holds a line break."}));
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success");
}

TEST_F(RsyncOperationManagerTest, FoundPathsReachTheListsInBatchesOf1901BeforeTheWalkEnds) {
  auto manager = makeManager();
  // Engines that send nothing: the lists are what is looked at.
  manager->setExecutorPath("/bin/true");
  // The run object is driven by hand, without a walk, a tunnel or files on disk: didFoundFile()
  // takes the paths as they come. That is why this test needs neither root nor a server.
  RsyncBackupRun run(*manager);
  const auto found = [&](int i) { return dir_.file("tree/batch/" + std::to_string(i)); };
  for (int i = 0; i < 1900; ++i) run.didFoundFile(found(i));
  EXPECT_EQ(run.pendingPaths(), 1900u);
  EXPECT_EQ(manager->listsWritten(), 0) << "1,900 found paths wait for the walk's end";
  // The 1,901st path is the one that empties the buffer. All 1,901 are written at once, in lists
  // of at most 950: 950 + 950 + 1, so list 2 holds the last path alone.
  run.didFoundFile(found(1900));
  EXPECT_EQ(run.pendingPaths(), 0u);
  ASSERT_EQ(manager->listsWritten(), 3) << "950 and 950 paths, then the last one";
  EXPECT_EQ(readFile(manager->listPath(2)), found(1900));
  // Ends the manager's work on its own queue while the objects of this test still exist.
  queue_->sync([&] { manager->CancelBackupProcess(); });
}

TEST_F(RsyncOperationManagerTest, ARunFailingWithAnRsyncErrorIsRetriedAfterAMinuteAndSucceedsOnce) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  const std::string a = makeFile("retry/a.txt", "again");
  // One line for one failing engine run; with the script used up, the retry goes through to the
  // real server.
  script("exit 10 rsync error: error in socket IO (code 10) at io.c(226)\n");
  auto clock = std::make_shared<platform::ManualClock>();
  auto manager = makeManager(clock);
  manager->setFileFolderSetForOperation({dir_.file("tree/retry")});
  manager->startBackup();
  int seconds = 0;
  std::optional<int> retriedAt;
  // Two kinds of time pass here. The short sleep lets the real processes get on, and the manual
  // clock moves one second per turn, so the minute before the retry costs little over a second of
  // real time.
  for (; seconds < 200 && controller_->outcomes().empty(); ++seconds) {
    std::this_thread::sleep_for(20ms);
    queue_->sync([&] { clock->advance(1s); });
    // Notes the first turn at which the retry has been reported. The sync above has just finished,
    // so anything that second set off is already in the record.
    if (!retriedAt && !controller_->named("retrying").empty()) retriedAt = seconds;
  }
  ASSERT_TRUE(controller_->waitForOutcome(60s));
  queue_->sync([] {});
  ASSERT_TRUE(retriedAt);
  // The counter is taken after the advance, so it trails the clock by one: at turn 60 the clock
  // has moved 61 seconds. A retry that did not wait for the minute would be seen well before.
  EXPECT_GE(*retriedAt, 60);
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{a, "again"}}));
  EXPECT_EQ(controller_->named("retrying").size(), 1u);
  // Nothing the run scheduled outlives its outcome.
  for (int i = 0; i < 3; ++i) queue_->sync([&] { clock->advance(60s); });
  queue_->sync([] {});
  EXPECT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->named("retrying").size(), 1u);
  // A late second end of the run is traced and sends nothing.
  testsupport::EngineTraceCapture trace;
  // The run has ended and cleaned up, so this is a second call. It must notice that and leave only
  // a trace.
  queue_->sync([&] { manager->completion().cleanUpSection(); });
  queue_->sync([] {});
  EXPECT_TRUE(trace.has("cleanUpSection---- already Called"));
  EXPECT_EQ(controller_->outcomes().size(), 1u);
}

TEST_F(RsyncOperationManagerTest, EndsOfFailingRunsOnTheClockGiveOneOutcomeEach) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  makeFile("fail/a.txt", "a");
  // Holds eleven failing lines, one more than the ten ends the run is allowed, so that an eleventh
  // engine run would fail as well and not turn the result into a success.
  std::string tenFailures;
  for (int i = 0; i < 11; ++i)
    tenFailures += "exit 10 rsync error: error in socket IO (code 10) at io.c(226)\n";
  const struct {
    const char* name;
    std::string script;
    std::string text;
    // Ten failing runs are one first start and nine retries, hence the 9. The maintenance message
    // and the failure of single files end the run at once, with none.
    std::size_t retries;
    bool tunnelRestarted;
    bool restore = false;
  } rows[] = {
      {"maintenance", "exit 5 @ERROR: account is under maintenance\n", "Account is under maintenance", 0,
       false},
      {"per-file failure",
       "exit 23 rsync error: some files could not be transferred (code 23) at main.c(1338)\n", "", 0, false},
      // The one engine reaches ten failures while the other never ran: the connection failure, once; at its
      // fourth end the run's own tunnel is started again.
      {"ten failures", tenFailures, std::string(RsyncCompletion::kConnectionFailed), 9, true},
      // A restore whose engine gave up left files unrestored: never a success.
      {"ten failures of a restore", tenFailures, std::string(RsyncCompletion::kConnectionFailed), 9, true,
       true},
  };
  for (const auto& row : rows) {
    script(row.script);
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto clock = std::make_shared<platform::ManualClock>();
    auto manager = makeManager(clock);
    if (row.restore) {
      // The direction and the target folder come first and the work files are made again
      // afterwards, the same order as in the other restore tests.
      manager->setRestore(true);
      manager->setBackupSourceFolder(dir_.file("restored"));
      manager->deleteTempFilePaths();
      ASSERT_TRUE(manager->createTempFilePaths());
      manager->setRestoreItems({{"File", "/fail/a.txt", 1}});
      manager->startRestore();
    } else {
      manager->setFileFolderSetForOperation({dir_.file("tree/fail")});
      manager->startBackup();
    }
    // The clock goes on until the outcome, however slowly the engines' runs end on a busy machine: a
    // retry waits on this clock, so a wait without advancing it could never see the last one.
    std::set<pid_t> tunnels;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    // The limit is in real time and is there for a run that hangs; in the normal case the loop
    // ends with the outcome.
    while (controller_->outcomes().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(15ms);
      // Noting the process id at each turn shows a restart without asking the manager for it: two
      // different ids mean two tunnels.
      if (const pid_t pid = manager->tunnel().pid()) tunnels.insert(pid);
      queue_->sync([&] { clock->advance(1s); });
    }
    // The loop has seen the outcome already, so a second is plenty. When the loop ran into its
    // limit instead, the row fails here.
    ASSERT_TRUE(controller_->waitForOutcome(1s)) << row.name;
    // Three more minutes on the clock would set off any retry still waiting, and it would show as
    // a second outcome or a surplus "retrying".
    for (int i = 0; i < 3; ++i) queue_->sync([&] { clock->advance(60s); });
    std::this_thread::sleep_for(100ms);
    queue_->sync([] {});
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u) << row.name;
    EXPECT_EQ(outcomes[0].name, "failure") << row.name;
    EXPECT_EQ(outcomes[0].text, row.text) << row.name;
    EXPECT_EQ(controller_->named("retrying").size(), row.retries) << row.name;
    EXPECT_EQ(tunnels.size() > 1, row.tunnelRestarted) << row.name << ": " << tunnels.size() << " tunnels";
    EXPECT_FALSE(manager->enginesRunning()) << row.name;
    EXPECT_FALSE(manager->tunnel().isRunning()) << row.name;
  }
  // "SKeyL" is never written, whatever failed.
  EXPECT_FALSE(fs::exists(preferenceList()));
}

TEST_F(RsyncOperationManagerTest, ASlowRunThatIsCancelledGivesOneCancelAndLeavesNothingRunning) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  makeFile("slow/a.txt", "slow");
  // Two lines, so that either engine would be kept busy and the cancel meets a run that is really
  // at work.
  script("slow 60\nslow 60\n");
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/slow")});
  manager->startBackup();
  // Engines start on the queue some time after startBackup() has returned, so the test waits for
  // them, for up to 5 seconds.
  for (int i = 0; i < 500 && !manager->enginesRunning(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(manager->enginesRunning());
  // The tunnel runs without root.
  const pid_t tunnel = manager->tunnel().pid();
  ASSERT_GT(tunnel, 0);
  std::string uidLine;
  // The tunnel starts as root and changes its user a moment later, so its status is read again for
  // up to 2 seconds. The "Uid:" line lists four ids separated by tabs, and a "0" between two tabs
  // means that the process still has root among the first three.
  for (int i = 0; i < 100; ++i) {
    std::ifstream status("/proc/" + std::to_string(tunnel) + "/status");
    for (std::string l; std::getline(status, l);)
      if (l.rfind("Uid:", 0) == 0) uidLine = l;
    if (uidLine.find("\t0\t") == std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(uidLine.find("\t0\t"), std::string::npos) << uidLine;
  queue_->sync([&] { manager->CancelBackupProcess(); });
  ASSERT_TRUE(controller_->waitForOutcome(30s));
  // Real time for a late report from the dying processes; the barrier below then brings it into
  // the record.
  std::this_thread::sleep_for(200ms);
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "cancel");
  EXPECT_FALSE(manager->enginesRunning());
  EXPECT_FALSE(manager->tunnel().isRunning());
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
  // was not waited for would still answer, so this also shows that it was collected.
  EXPECT_NE(::kill(tunnel, 0), 0) << "the tunnel child is gone";
  // This is the file both engines are given as "--chk-cancel", so the mark reaches them there.
  EXPECT_EQ(readFile(manager->workFolder() + "intCancel"), "3");
}

TEST_F(RsyncOperationManagerTest, ACancelBeforeAnyEngineGivesOneCancel) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  makeFile("early/a.txt", "a");
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/early")});
  // Both calls go into one block on the serial queue, so nothing that startBackup() queues can run
  // in between. The cancel is certain to come before the first engine.
  queue_->sync([&] {
    manager->startBackup();
    manager->CancelBackupProcess();
  });
  ASSERT_TRUE(controller_->waitForOutcome(30s));
  std::this_thread::sleep_for(300ms);
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "cancel");
  EXPECT_FALSE(manager->tunnel().isRunning());
}

TEST_F(RsyncOperationManagerTest, AnEmptySetOrOneWhoseEveryPathIsExcludedEndsWithoutAnEngine) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  const std::string only = makeFile("excluded/a.txt", "a");
  // The pattern "*" excludes everything and stays in place for both rows. The first row does not
  // depend on it, as its set is empty anyway.
  managerstest::writePreferences(dir_.path(), managerstest::processHome(), "acct",
                                 {{"User specified Exclusion", managerstest::selection({{"*", true}})}});
  // An empty set is an error of the request, whereas a set whose files are all excluded was dealt
  // with completely and counts as a success. Neither starts an engine.
  const struct {
    std::vector<std::string> set;
    const char* outcome;
    const char* text;
  } rows[] = {{{}, "failure", "No Files to backup"}, {{dir_.file("tree/excluded")}, "success", ""}};
  for (const auto& row : rows) {
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = makeManager();
    manager->setFileFolderSetForOperation(row.set);
    manager->startBackup();
    ASSERT_TRUE(controller_->waitForOutcome(30s)) << row.outcome;
    queue_->sync([] {});
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u) << row.outcome;
    EXPECT_EQ(outcomes[0].name, row.outcome);
    EXPECT_EQ(outcomes[0].text, row.text);
    EXPECT_TRUE(manager->lastArguments(1).empty() && manager->lastArguments(2).empty());
  }
  EXPECT_TRUE(stored().empty());
}

TEST_F(RsyncOperationManagerTest, AListThatCannotBeWrittenFailsTheBackupWithTheListText) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  makeFile("nolist/a.txt", "a");
  // The obstacle is put in after makeManager(), because the set-up in there removes and makes the
  // work files.
  auto manager = makeManager();
  // A folder where the first list would go: the list cannot be written.
  fs::create_directories(manager->listPath(0));
  manager->setFileFolderSetForOperation({dir_.file("tree/nolist")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(30s));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "failure");
  EXPECT_EQ(outcomes[0].text, RsyncCompletion::kNoFileList);
  EXPECT_TRUE(manager->lastArguments(1).empty() && manager->lastArguments(2).empty());
}

// ---- restores ----

TEST_F(RsyncOperationManagerTest, AListingDeliversFilesOnlyAndNeverANameThatLeavesItsFolder) {
  RSyncSearchController listing(queue_);
  listing.setUser(account());
  listing.setTunnelPort(acceptPort_);
  listing.setPathRoot("/TestMac/docs/");
  // The vector begins with the options, without a program name. "-n" makes it a dry run, so rsync
  // lists the folder and transfers nothing.
  EXPECT_EQ(listing.arguments(),
            (std::vector<std::string>{"-n", "-r", "-v", "-t", "--timeout=90",
                                      "--port=" + std::to_string(acceptPort_), "--progress",
                                      "--block-size=30720", "--", "acct@127.0.0.1::dunmeer/TestMac/docs/"}));
  listing.setPathRoot("/TestMac/do\ncs/");
  EXPECT_FALSE(listing.arguments()) << "a line break never reaches rsync's argument";
  // Writes one entry in the form the listing arrives in. The size is padded with spaces, as the
  // "12" expected below without them shows.
  const auto item = [](const std::string& perm, const std::string& name, const std::string& extra = "") {
    return "<item perm=\"" + perm + "\" size=\"  12\" mod_time=\"2026/12/17 08:00:00\" fname=\"" + name +
           "\"" + extra + " />";
  };
  // Two of the eleven lines are delivered. Dropped are the folders, a name ending in a slash, the
  // names with "." or ".." as a part, the entry with a "restype" of "D", the two names that are
  // left out of a restore, and the closing line with the totals.
  const auto records = listing.recordsOf(
      {item("drwxr-xr-x", "."), item("-rw-r--r--", "a.txt"), item("drwxr-xr-x", "sub"),
       item("-rw-r--r--", "sub/"), item("-rw-r--r--", "sub/b.txt"), item("-rw-r--r--", "../escape"),
       item("-rw-r--r--", "sub/./c"), item("-rw-r--r--", "x", " restype=\"D\""),
       item("-rw-r--r--", "backup_restore_logs_do_not_delete/l"), item("-rw-r--r--", "filelist_final.ldb"),
       "total size is 24  speedup is 1"});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("FileName"), "a.txt");
  EXPECT_EQ(records[0].at("FileSize"), "12");
  EXPECT_EQ(records[1].at("FileName"), "sub/b.txt");
  // A carriage return anywhere in the name is refused as well, and ".." on its own counts like one
  // inside a path.
  EXPECT_FALSE(RSyncSearchController::isDeliverableName("a/\rb"));
  EXPECT_FALSE(RSyncSearchController::isDeliverableName(".."));
}

// Records a listing's callbacks; may cancel it at its first chunk.
class ListingRecorder : public RSyncSearchControllerDelegate {
 public:
  // Set before the search starts. The cancel is then called from inside the data callback, the
  // moment at which further chunks may already be waiting.
  bool cancelAtFirstChunk = false;
  void searchDidReceiveData(const std::vector<RSyncListedFile>& files,
                            RSyncSearchController& controller) override {
    // The chunk is recorded before the cancel, so the order of the calls stays true even if the
    // cancel reports back at once.
    add("data", files.size());
    if (cancelAtFirstChunk) controller.cancelSearch();
  }
  void searchDidFinishSuccessfully(RSyncSearchController&) override { add("finished", 0); }
  void searchDidFailWithError(const std::string& error, RSyncSearchController&) override {
    add("failed: " + error, 0);
  }
  void searchDidCancel(RSyncSearchController&) override { add("cancelled", 0); }
  std::vector<std::pair<std::string, std::size_t>> calls() const {
    // The test's thread polls while the callbacks add entries, so a copy is made under the lock
    // and no reference into the vector gets out.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool ended() const {
    // Any call other than "data" ends a listing, be it finished, failed or cancelled.
    for (const auto& [name, n] : calls())
      if (name != "data") return true;
    return false;
  }

 private:
  void add(std::string name, std::size_t n) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::move(name), n);
  }
  // Mutable because calls() is const and still has to take the lock.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::size_t>> calls_;
};

TEST_F(RsyncOperationManagerTest, ALongListingArrivesInChunksAndACancelDuringThemIsTheLastWord) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  const std::string folder = server_.moduleFolder() + "/TestMac/many";
  fs::create_directories(folder);
  // 900 entries with long names make the listing too big for one chunk, without which the cancel
  // would have nothing left to stop.
  for (int i = 0; i < 900; ++i)
    std::ofstream(folder + "/file-with-a-rather-long-name-to-fill-the-listing-" + std::to_string(i) + ".txt")
        << i;
  auto manager = makeManager();
  // The manager is here only for its tunnel. The listings below are made by hand and reach the
  // server through its port.
  ASSERT_TRUE(manager->launchStunnel());
  for (const bool cancel : {false, true}) {
    auto recorder = std::make_shared<ListingRecorder>();
    recorder->cancelAtFirstChunk = cancel;
    auto listing = std::make_shared<RSyncSearchController>(queue_);
    listing->setUser(account());
    listing->setProfile(profile_);
    listing->setExecutorPath(RsyncServerStandIn::sideProgram());
    listing->setTunnelPort(manager->tunnelPort());
    listing->setPathRoot("/TestMac/many/");
    listing->setParentFolderPath("/TestMac/many");
    listing->setDelegate(recorder);
    // Started on the queue that also delivers the callbacks. The ASSERT leaves just the lambda; a
    // search that did not start is caught by the count of calls below.
    queue_->sync([&] { ASSERT_TRUE(listing->startSearch()); });
    for (int i = 0; i < 1000 && !recorder->ended(); ++i) std::this_thread::sleep_for(20ms);
    // Gives calls that come after the end time to arrive, since the point of the second round is
    // that there are none.
    std::this_thread::sleep_for(300ms);
    queue_->sync([] {});
    const auto calls = recorder->calls();
    ASSERT_GE(calls.size(), 2u) << cancel;
    std::size_t files = 0, chunks = 0;
    for (const auto& [name, n] : calls)
      if (name == "data") files += n, ++chunks;
    if (!cancel) {
      // More than one data call proves that the files are handed on while the listing still runs.
      // Their sum shows that none is lost or given twice where two chunks meet.
      EXPECT_GE(chunks, 2u) << "chunks arrive before the end";
      EXPECT_EQ(files, 900u);
      EXPECT_EQ(calls.back().first, "finished");
    } else {
      // Chunks that were ready when the cancel came must be held back, so the count stays at the
      // one that caused it.
      EXPECT_EQ(chunks, 1u);
      EXPECT_EQ(calls.back().first, "cancelled");
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.first != "data"; }), 1)
          << "one cancel and nothing after it";
    }
    EXPECT_TRUE(listing->searchFolderPath().empty()) << "its chunk folder is gone";
  }
  // No backup or restore was started on this manager, so no outcome ends its work and the clean-up
  // is called by hand.
  manager->cleanExecutables();
}

TEST_F(RsyncOperationManagerTest, ARestoreListsItsFoldersThroughTheTunnelAndEndsAfterTheSlowOne) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  const std::string module = server_.moduleFolder();
  // The paths on the server with their bytes. The last entry is not selected and must stay behind;
  // the others are also the expected result, since a restore repeats the server's path below the
  // destination.
  const std::map<std::string, std::string> server{{"/TestMac/docs/a.txt", "alpha"},
                                                  {"/TestMac/docs/sub/b.txt", std::string(80000, 'b')},
                                                  {"/TestMac/pics/c.jpg", "see"},
                                                  {"/TestMac/top.txt", "top"},
                                                  {"/TestMac/other.txt", "not asked for"}};
  for (const auto& [path, bytes] : server) {
    fs::create_directories(fs::path(module + path).parent_path());
    std::ofstream(module + path, std::ios::binary) << bytes;
  }
  // Holds one side program run back for a while, so the other listing is finished long before it.
  // The restore must wait for both and not end with the first.
  script("slow 3\n");
  // The engines write as the profile's user: a real second user where one can be made.
  std::string why;
  // Where no second user can be made the test goes on with the profile the fixture already has,
  // and the ownership check then compares with that one.
  const auto user = testsupport::TestProfile::create(&why);
  // Has to come before makeManager(), which passes the profile on.
  if (user) profile_ = {user->name(), user->home(), user->uid(), user->gid()};
  const OperationProfile profile = profile_;
  const std::string destination = user ? user->home() + "/restored" : dir_.file("restored");
  fs::create_directories(destination);
  // The test runs as root, so a folder it makes belongs to root, and engines running as the
  // profile's user could not write into it.
  ASSERT_EQ(::chown(destination.c_str(), profile.uid, profile.gid), 0);
  auto manager = makeManager();
  manager->setRestore(true);
  manager->setBackupSourceFolder(destination);
  manager->deleteTempFilePaths();
  ASSERT_TRUE(manager->createTempFilePaths());
  manager->setRestoreItems(
      {{"Folder", "/TestMac/docs", 0}, {"Folder", "/TestMac/pics", 0}, {"File", "/TestMac/top.txt", 3}});
  manager->startRestore();
  ASSERT_TRUE(controller_->waitForOutcome(60s));
  std::this_thread::sleep_for(200ms);
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text << "\n" << server_.log();
  // One listing for each of the two folders. The single file is known by its path and needs none.
  EXPECT_EQ(controller_->named("fileList").size(), 2u) << "each listing ends once";
  std::map<std::string, std::string> restored;
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    struct stat info {};
    // lstat() does not follow links, so the owner checked is that of the entry itself. Folders are
    // checked too, not just files.
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, profile.uid) << entry.path() << " belongs to the profile's user";
    if (entry.is_regular_file())
      restored[entry.path().string().substr(destination.size())] = readFile(entry.path());
  }
  std::map<std::string, std::string> expected = server;
  expected.erase("/TestMac/other.txt");
  EXPECT_EQ(restored, expected);
  // Two listings plus at least one engine. The second engine may add a connection, hence no exact
  // number.
  EXPECT_GE(server_.connections(), 3) << "two listings and the engines, all through the tunnel";
  EXPECT_FALSE(manager->tunnel().isRunning());
}

TEST_F(RsyncOperationManagerTest, ARestoresEnginesReadFromTheirListsServerFolderThroughTheTunnel) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  const std::string destination = dir_.file("restored");
  fs::create_directories(destination);
  auto manager = makeManager();
  manager->setRestore(true);
  manager->setBackupSourceFolder(destination);
  manager->deleteTempFilePaths();
  ASSERT_TRUE(manager->createTempFilePaths());
  // An engine that sends nothing: its command line is what is looked at.
  manager->setExecutorPath("/bin/true");
  // A single file makes a single list, and that one goes to engine 2 while engine 1 is not started
  // at all.
  manager->setRestoreItems({{"File", "/Documents/a.txt", 1}});
  manager->startRestore();
  ASSERT_TRUE(controller_->waitForOutcome(30s));
  queue_->sync([] {});
  const std::string w = manager->workFolder();
  // Compared with a backup, "--inplace", "--relative" and the bandwidth limit are absent and the
  // operands change places: the server's folder is now the source and comes first, the local
  // destination second.
  const std::vector<std::string> expected{"/bin/true",
                                          "--compress",
                                          "-v",
                                          "-t",
                                          "--timeout=900",
                                          "--port=" + std::to_string(acceptPort_),
                                          "--e=" + w + "ErrorB",
                                          "--progress",
                                          "--block-size=30720",
                                          "--files-from=" + w + "SourceB",
                                          "--chk-cancel=" + w + "intCancel",
                                          "--",
                                          "acct@127.0.0.1::dunmeer/Documents/",
                                          destination};
  EXPECT_EQ(manager->lastArguments(2), expected);
  EXPECT_EQ(manager->restartArguments(2), expected) << "a restart reads from the same folder";
  // The list file begins with its server folder, as the next test shows. That line goes into the
  // operand, and the engine's input keeps the name relative to it.
  EXPECT_EQ(readFile(manager->sourceFile(2)), "a.txt") << "the folder line is not an input";
  EXPECT_TRUE(manager->lastArguments(1).empty());
}

TEST_F(RsyncOperationManagerTest, SelectedFilesAreListedByTheirServerFolderAndMissingOnesFailTheRestore) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  // Placed at the top of the module and not in the machine folder, since the selected path is
  // "/top.txt".
  std::ofstream(server_.moduleFolder() + "/top.txt") << "top";
  const std::string destination = dir_.file("restored");
  fs::create_directories(destination);
  const struct {
    const char* name;
    std::string executor;
    std::vector<RsyncRestoreItem> items;
    // A list starts with the server folder its names belong to, so files of two folders cannot
    // share one. Within a folder the names are dealt in turn, "x" to list 1 and "y" to list 0. The
    // entry of type "Thing" is passed over, and "/BackUp_nightly.3/c/w" is listed under "/3/c".
    std::vector<std::string> lists;
    const char* outcome;
  } rows[] = {
      // Engines that send nothing: the lists alone are looked at.
      {"grouped by folder",
       "/bin/true",
       {{"File", "/a/x", 1},
        {"File", "/a/y", 1},
        {"File", "/b/z", 1},
        {"Thing", "/c", 0},
        {"File", "/BackUp_nightly.3/c/w", 1}},
       {"/a\ny", "/a\nx", "/b\nz", "/3/c\nw"},
       "success"},
      {"a missing file",
       RsyncServerStandIn::sideProgram(),
       {{"File", "/top.txt", 3}, {"File", "/missing.txt", 1}},
       {"/\nmissing.txt", "/\ntop.txt"},
       "failure"},
  };
  for (const auto& row : rows) {
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = makeManager();
    manager->setRestore(true);
    manager->setBackupSourceFolder(destination);
    manager->deleteTempFilePaths();
    ASSERT_TRUE(manager->createTempFilePaths());
    manager->setExecutorPath(row.executor);
    manager->setRestoreItems(row.items);
    manager->startRestore();
    ASSERT_TRUE(controller_->waitForOutcome(60s)) << row.name;
    std::this_thread::sleep_for(200ms);
    queue_->sync([] {});
    for (std::size_t i = 0; i < row.lists.size(); ++i)
      EXPECT_EQ(readFile(manager->listPath(static_cast<int>(i))), row.lists[i]) << row.name << " list " << i;
    // The next number must not exist, otherwise a list that was not expected would go unnoticed.
    EXPECT_FALSE(fs::exists(manager->listPath(static_cast<int>(row.lists.size())))) << row.name;
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u) << row.name;
    EXPECT_EQ(outcomes[0].name, row.outcome) << row.name << ": " << outcomes[0].text;
  }
  // The missing file fails the restore as the older route words it, and the session log names it as selected.
  EXPECT_EQ(controller_->outcomes()[0].text, RsyncCompletion::kRestoreFailed);
  // The failure does not undo what was found: the other file has still been restored. The checks
  // from here on look at the last row, as controller_ now holds its record.
  EXPECT_EQ(readFile(destination + "/top.txt"), "top");
  const auto errors = controller_->named("error");
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Error: /missing.txt Reason: No such file or directory"),
            errors.end())
      << ::testing::PrintToString(errors);
}

TEST_F(RsyncOperationManagerTest, ARestoreWithNothingToRestoreOrAFailedListingEndsWithOneFailure) {
  if (!canRunTunnel() || !RsyncServerStandIn::available()) GTEST_SKIP() << "needs root, rsync and stunnel4";
  ASSERT_TRUE(startServer());
  // The folder does exist on the server, so the last two rows fail because of the scripted output
  // and not because there is nothing to list.
  fs::create_directories(server_.moduleFolder() + "/gone");
  // Four ways to end without an engine: nothing usable selected, names refused before they reach a
  // list, an error text although the exit status is 0, and a bad exit status. In the second row
  // all three names are refused and the error checked is that of the first, "/a/../../x".
  const struct {
    const char* name;
    std::vector<RsyncRestoreItem> items;
    const char* script;
    std::string_view text;
    std::string firstError = {};
  } rows[] = {{"only unknown types", {{"Volume", "/v", 0}}, "", RsyncRestoreRun::kNoItems},
              {"names that would leave their folder or break a list",
               {{"File", "/a/../../x", 1}, {"Folder", "/b\nc", 0}, {"Folder", "/d/.", 0}},
               "",
               RsyncCompletion::kRestoreFailed,
               "Error: /a/../../x " + std::string(RsyncRestoreRun::kUnsafeName)},
              {"an error text in capitals with a clean exit",
               {{"Folder", "/gone", 0}},
               "exit 0 ERROR: module busy\n",
               RsyncCompletion::kRestoreFailed,
               "Error: /gone ERROR: module busy"},
              {"a listing ended by exit 12",
               {{"Folder", "/gone", 0}},
               "exit 12 protocol data stream broke\n",
               RsyncCompletion::kRestoreFailed}};
  for (const auto& row : rows) {
    // Written for every row, also the ones with nothing in it, so the text of the row before does
    // not carry over.
    script(row.script);
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = makeManager();
    manager->setRestore(true);
    manager->setBackupSourceFolder(dir_.file("restored"));
    manager->deleteTempFilePaths();
    ASSERT_TRUE(manager->createTempFilePaths());
    manager->setRestoreItems(row.items);
    manager->startRestore();
    ASSERT_TRUE(controller_->waitForOutcome(30s)) << row.name;
    std::this_thread::sleep_for(200ms);
    queue_->sync([] {});
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u) << row.name;
    EXPECT_EQ(outcomes[0].name, "failure") << row.name;
    EXPECT_EQ(outcomes[0].text, row.text) << row.name;
    EXPECT_TRUE(manager->lastArguments(1).empty() && manager->lastArguments(2).empty()) << row.name;
    if (!row.firstError.empty()) {
      const auto errors = controller_->named("error");
      ASSERT_FALSE(errors.empty()) << row.name;
      EXPECT_EQ(errors[0], row.firstError) << row.name;
    }
  }
  // The record of the last row, whose error is looked at here and not in the table because it must
  // also be the only one.
  const auto errors = controller_->named("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error: /gone protocol data stream broke");
}

// ---- what no caller uses: the counting operations and the storage utility's listing ----

TEST_F(RsyncOperationManagerTest, TheCountingOperationsCountWithoutWritingLists) {
  auto manager = makeManager();
  auto run = std::make_shared<RsyncRestoreRun>(*manager);
  // Here the paths are counted as given. None of them exists on disk, and no list is written.
  run->writeRestoreObjectsToFile({"/a/x", "/a/y", "/b"});
  EXPECT_EQ(manager->mTotalFileCount(), 3);
  EXPECT_EQ(manager->listsWritten(), 0);

  const std::string a = makeFile("count/a.txt", "12345");
  makeFile("count/sub/b.txt", "123");
  const std::string cr = makeFile("count/sub/c\rd", "1");
  const std::string single = makeFile("single.txt", "1234567");
  // Names without a leading slash are taken from this folder, so "count" means "tree/count", while
  // the absolute path of the single file is used as it is.
  manager->setBackupSourceFolder(dir_.file("tree"));
  run->writeBackupsetObjectsToFile({"count", single, "gone"});
  // The folder gives two files and the single path one. The total is 3 and not 6, so each call
  // starts counting from zero. The sizes are 5 + 3 + 7 = 15 bytes; the name with the carriage
  // return goes to the excluded files, and "gone" is passed over.
  EXPECT_EQ(manager->mTotalFileCount(), 3);
  EXPECT_EQ(manager->mTotalBackupSize(), 15u);
  EXPECT_EQ(manager->excludedFiles(), (std::vector<std::string>{cr}));
  EXPECT_EQ(manager->listsWritten(), 0);
  EXPECT_TRUE(controller_->outcomes().empty());

  // With nothing left to count the call ends in a failure, and the outcome is already there when
  // it returns, so no wait is needed.
  run->writeBackupsetObjectsToFile({"gone"});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].text, RsyncBackupRun::kNoFiles);
  // One start for each of the three calls, the failing one included.
  EXPECT_EQ(controller_->named("start").size(), 3u);
}

TEST_F(RsyncOperationManagerTest, TheStorageUtilitysListingTakesItsSecretsAsFilesAndAsksAgainLater) {
  ClientUser user = account();
  // Written with a capital on purpose: the operand expected further down has the name in lower
  // case.
  user.setUserName("Acct");
  user.setZTSServerIP("127.0.0.1");
  user.setPort("--port=443");
  user.setEncodedPwd("secret-pw");
  user.setEncodedPvtKey("secret-key");
  // Every listed path, folders too, with its size.
  const std::map<std::string, std::string> listed{
      {"/docs/", "0"}, {"/docs/a.txt", "5"}, {"/docs/sub/", "0"}, {"/docs/sub/b.txt", "2"}};
  // A line that begins with a number counts for that run of the program, one without a number for
  // every run. Two busy answers are therefore followed by a third run that succeeds, while a
  // server that stays busy is given up after three. Maintenance is not asked about again.
  const struct {
    const char* name;
    std::string script;
    std::map<std::string, std::string> found;
    std::string error;  // empty: none
    int runs;
  } rows[] = {
      {"listed, relative to the source folder", "", listed, "", 1},
      {"try later twice",
       "1: stderr failed to retrieve the information. try later\n"
       "2: stderr failed to retrieve the information. try later\n",
       listed, "", 3},
      {"try later three times",
       "stderr failed to retrieve the information. try later\n",
       {},
       "failed to retrieve the information. try later\n",
       3},
      {"maintenance", "stderr account is under maintenance\n", {}, "account is under maintenance\n", 1},
  };
  for (const auto& row : rows) {
    // A fresh server for each row: its runs count from 1.
    testsupport::StandInUtility standIn;
    for (const auto& [path, bytes] :
         {std::pair{"/Lib6/docs/a.txt", "alpha"}, std::pair{"/Lib6/docs/sub/b.txt", "be"}}) {
      // The files are stored below "/Lib6", the source folder set for the manager, and the
      // expected names leave that part out: "/Lib6/docs/a.txt" is found as "/docs/a.txt" with size
      // 5.
      const std::string stored = standIn.stored("acct", path, "dunmeer");
      fs::create_directories(fs::path(stored).parent_path());
      std::ofstream(stored) << bytes;
    }
    standIn.setScript(row.script);
    auto clock = std::make_shared<platform::ManualClock>();
    auto manager = makeManager(clock, user);
    manager->setExecutorPath(testsupport::StandInUtility::program());
    manager->setBackupSourceFolder("/Lib6");
    auto run = std::make_shared<RsyncRestoreRun>(*manager);
    std::optional<std::string> error;
    std::map<std::string, std::string> found;
    std::atomic<bool> done{false};
    // The call blocks until the listing is over, including its waits between tries. It needs a
    // thread of its own, because this one has to move the clock those waits depend on.
    std::thread listing([&] {
      found = run->remoteRestoreEnumeratorAtPathZTS(error);
      done.store(true);
    });
    // The waits between tries are on the run's clock.
    for (int i = 0; i < 3000 && !done.load(); ++i) {
      std::this_thread::sleep_for(10ms);
      clock->advance(10s);
    }
    // The results are read after the join, so the thread has finished writing them.
    listing.join();
    EXPECT_EQ(found, row.found) << row.name;
    EXPECT_EQ(error.value_or(""), row.error) << row.name;
    int runs = 0;
    // Runs are numbered from 1 and call() gives nothing for a number that was not reached, so the
    // loop ends with the count of runs.
    for (; standIn.call(runs + 1); ++runs) {
      const auto call = standIn.call(runs + 1);
      for (const auto& argument : call->arguments)
        EXPECT_EQ(argument.find("secret-"), std::string::npos) << argument;
      // The program records how it found each secret: in a file that only its owner can read or
      // write, with the exact content. Together with the check above this shows that the arguments
      // carry file names and not the secrets.
      EXPECT_EQ(call->secrets, (std::vector<std::string>{"--password-file=mode:600 content:secret-pw",
                                                         "--pvt-key=mode:600 content:secret-key"}))
          << row.name;
      // The program runs as the profile's user, so the files holding the secrets have to be
      // readable by that user.
      EXPECT_EQ(call->uid, profile_.uid);
      EXPECT_EQ(call->arguments.back(), "acct@127.0.0.1::dunmeer/Lib6/") << row.name;
    }
    EXPECT_EQ(runs, row.runs) << row.name;
    for (const auto& entry : fs::directory_iterator(manager->workFolder()))
      EXPECT_EQ(entry.path().filename().string().find(UtilitySecretFiles::kFolderPrefix), std::string::npos)
          << "the secrets went with the listing";
  }
}

}  // namespace rsync_manager
}  // namespace velmor::daemon::legacytest
