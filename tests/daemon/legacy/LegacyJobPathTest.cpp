// The older job driver's helpers that live code calls: the rsync cancel and pause flags, the pause button,
// the throttle message, the show-progress preference, the driver's tunnel, the root listing's
// multiple-computer decision and the preparing-list timer. Files live below a temporary folder named by a
// test resource; the running tunnel is Debian's stunnel4 (root only).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "common/foundation/Settings.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/SynchronousWrapper.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/LegacyTunnel.h"
#include "daemon/legacy/MultipleMacState.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

// A host that also records the sends to every monitor, with their tags.
class MonitorsHost : public testsupport::RecordingLegacyHost {
 public:
  // The tag is kept beside the message because the pause button's sends are told apart by both: 7
  // goes with SetPauseState and 8 with SetResumeState.
  struct ToMonitors {
    Json message;
    int tag;
  };
  void sendToAllMonitors(const Json& message, int tag) override {
    std::lock_guard lock(mutex_);
    monitors_.push_back({message, tag});
  }
  // Returns a copy taken under the lock, so a caller never walks the vector while a send appends
  // to it. An element read straight from the call belongs to a temporary that ends with the
  // statement.
  std::vector<ToMonitors> monitors() const {
    std::lock_guard lock(mutex_);
    return monitors_;
  }

 private:
  // Mutable so that the const reader can take the lock too.
  mutable std::mutex mutex_;
  std::vector<ToMonitors> monitors_;
};

class LegacyJobPathTest : public ::testing::Test {
 protected:
  // The resource points each path the code looks up into the temporary folder. The %@ in a path is
  // filled with a name: the scheduler user for the throttle file, "=controller" for the tunnel
  // files. The folder is opened to 0755 because the tunnel's configuration switches the process to
  // nobody, which could not pass through a folder closed to other accounts.
  LegacyJobPathTest()
      : resource_(PlistDict{
            {"RSyncCancelFilePath", dir_.file("run/RSyncCancel")},
            {"BandwidthThrottleFilePathForZts", dir_.file("users/%@/BandwidthThrottleZts.plist")},
            {"DeamonPreferencePath", dir_.file("DaemonPreferences.plist")},
            {"MultiplePCStateFilePath", dir_.file("MultiplePCState.plist")},
            {"SchedulerSTunnelPath", "/usr/bin/stunnel4"},
            {"SchedulerSTunnelConfName", dir_.file("run/tunnel/Restore-%@.conf")},
            {"SchedulerSTunnelPIDName", dir_.file("run/tunnel-pid/Restore-%@.pid")},
            {"VelmorSettingsFile", dir_.file("settings.plist")},
        }) {
    ::chmod(dir_.path().c_str(), 0755);
  }

  std::string file(const std::string& rest) const { return dir_.file(rest); }
  static std::optional<PlistDict> plist(const std::string& path) { return platform::PropertyList::readDictionary(path); }
  // Missing parent folders are created first. The assertion sits in a void helper, so a failed
  // write ends the helper and marks the test failed, but the calling test goes on.
  void writePlist(const std::string& path, const PlistDict& values) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0644));
  }
  // Settings is one shared object, so a newly written file counts only after the reload. Each call
  // replaces the whole file, which means that an empty dictionary clears what an earlier case had
  // set.
  void writeSettings(const PlistDict& values) const {
    writePlist(file("settings.plist"), values);
    Settings::shared().reloadForTesting();
  }

  // Must stay declared before resource_, whose initializer calls dir_.file(). Members are
  // destroyed in reverse order, so the resource also goes before the folder its paths point into.
  TempDir dir_;
  testsupport::TestResource resource_;
  MonitorsHost host_;
};

TEST_F(LegacyJobPathTest, TheCancelFlagIsMadeClearedAndSetAndThePauseFlagNeedsASchedulerUser) {
  LegacyJobPath path(host_);
  ASSERT_FALSE(TempDir::exists(file("run/RSyncCancel")));
  // Starting makes the flag file, and the run folder above it, when neither exists. The file is
  // left empty, while stopping later puts "3" in the same file.
  path.startRSyncOperation();
  EXPECT_EQ(TempDir::read(file("run/RSyncCancel")), "");
  EXPECT_TRUE(TempDir::exists(file("run/RSyncCancel")));
  path.stopRSyncOperation();
  EXPECT_EQ(TempDir::read(file("run/RSyncCancel")), "3");
  struct stat st {};
  ASSERT_EQ(::stat(file("run/RSyncCancel").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky, so a stray special bit would fail the comparison as well.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // No scheduler user: nothing is written anywhere.
  dir_.write("users/acct/BandwidthThrottleZts.plist", "40");
  path.setPauseState(true);
  EXPECT_FALSE(TempDir::exists(file("users/acct/pause.txt")));
  path.withState([](LegacyJobState& s) { s.CurrentSchedulerUser = "acct"; });
  path.setPauseState(true);
  EXPECT_EQ(TempDir::read(file("users/acct/pause.txt")), "1");
  path.setPauseState(false);
  EXPECT_EQ(TempDir::read(file("users/acct/pause.txt")), "0");
  // A scheduler user that is no account name names no file.
  path.withState([](LegacyJobState& s) { s.CurrentSchedulerUser = "../x"; });
  path.setPauseState(true);
  // The pattern users/%@ filled with "../x" would resolve to x directly below the temporary
  // folder, so that is where a file would turn up if the name were accepted.
  EXPECT_FALSE(TempDir::exists(file("x/pause.txt")));
}

TEST_F(LegacyJobPathTest, ThePauseButtonTogglesTheFilesTheTagAndTheMonitorMessages) {
  // This clock moves only when the test advances it, which makes the paused seconds exact numbers.
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  // The 40 is the value that travels through the whole test: pausing saves it in
  // mCurrentThrottleValue and writes -1 to both throttle files, and resuming writes the saved 40
  // back to both.
  dir_.write("users/acct/BandwidthThrottleZts.plist", "40");
  path.withState([](LegacyJobState& s) {
    s.gVelmorUserName = "acct";
    s.CurrentSchedulerUser = "acct";
  });

  // Tag 0: the first press pauses, sets the tag to 1 and sends nothing; the next resumes and sends.
  path.pauseResume();
  // The state is a copy taken at this moment, so it has to be fetched again after each press.
  LegacyJobState s = path.state();
  EXPECT_TRUE(s.isPause);
  // The two titles differ only in length, two spaces while paused and one while running.
  EXPECT_EQ(s.pauseButton.title, "  ");
  EXPECT_EQ(s.pauseButton.image, "VD_resume.png");
  EXPECT_EQ(s.pauseButton.toolTip, "Resume backup operation");
  EXPECT_EQ(s.pauseButton.tag, 1);
  EXPECT_EQ(s.mCurrentThrottleValue, "40");
  EXPECT_EQ(TempDir::read(file("users/acct/BandwidthThrottleZts.plist")), "-1");
  EXPECT_EQ(TempDir::read(file("users/acct/VDThrottleB.txt")), "-1");
  EXPECT_EQ(TempDir::read(file("users/acct/pause.txt")), "1");
  EXPECT_TRUE(host_.monitors().empty());

  clock->advance(std::chrono::seconds(30));
  path.pauseResume();
  s = path.state();
  EXPECT_FALSE(s.isPause);
  EXPECT_EQ(s.pauseButton.title, " ");
  EXPECT_EQ(s.pauseButton.image, "VD_pause.png");
  EXPECT_EQ(TempDir::read(file("users/acct/BandwidthThrottleZts.plist")), "40");
  EXPECT_EQ(TempDir::read(file("users/acct/VDThrottleB.txt")), "40");
  EXPECT_EQ(TempDir::read(file("users/acct/pause.txt")), "0");
  // The clock advanced 30 seconds between the two presses, and the resume adds that span to the
  // total and clears the start time.
  EXPECT_DOUBLE_EQ(s.mTotalPausedTime, 30.0);
  EXPECT_FALSE(s.mPauseStarted);
  ASSERT_EQ(host_.monitors().size(), 1u);
  // The two messages carry different data: resuming sends an object with an empty message, pausing
  // a bare empty string.
  EXPECT_EQ(host_.monitors()[0].message, Json({{"type", "SetResumeState"}, {"data", {{"message", ""}}}}));
  EXPECT_EQ(host_.monitors()[0].tag, 8);

  // Tag 1 sends on both presses; another tag never sends and stays.
  path.pauseResume();
  // The first press left the tag at 1, so this pause, unlike that one, reaches the monitors.
  ASSERT_EQ(host_.monitors().size(), 2u);
  EXPECT_EQ(host_.monitors()[1].message, Json({{"type", "SetPauseState"}, {"data", ""}}));
  EXPECT_EQ(host_.monitors()[1].tag, 7);
  clock->advance(std::chrono::seconds(5));
  path.withState([](LegacyJobState& st) { st.pauseButton.tag = 2; });
  path.pauseResume();
  EXPECT_EQ(host_.monitors().size(), 2u);
  EXPECT_EQ(path.state().pauseButton.tag, 2);
  // The total runs on over several pauses: 30 seconds from the first and 5 from this one. The
  // paused time is counted although tag 2 sends nothing.
  EXPECT_DOUBLE_EQ(path.state().mTotalPausedTime, 35.0);
}

TEST_F(LegacyJobPathTest, TheThrottleMessageStoresOnlyAPercentageFromRootOrTheRunningJobsProfile) {
  LegacyJobPath path(host_);
  const std::string preferences = file("DaemonPreferences.plist");
  // Root comes without a profile check, so the function is null here. The requests below succeed
  // although no job is running.
  LegacyJobPath::Requester root{true, nullptr};

  // No file: nothing is created.
  EXPECT_FALSE(path.bandwidthThrottleVaclueChange(Json(40), root));
  EXPECT_FALSE(TempDir::exists(preferences));

  writePlist(preferences, {{"SKeyL", true}});
  // An empty stored value means that the message is refused. Fractions are cut, not rounded, so
  // 40.7 gives 40 and 99.9 gives 99, and both ends of 0 to 100 are accepted. Text must be plain
  // digits with an optional fraction: a leading space, an exponent or a bare trailing point is
  // refused, as are booleans, null, objects and arrays.
  const struct {
    Json value;
    std::optional<std::int64_t> stored;
  } cases[] = {
      {Json(40), 40}, {Json("40"), 40}, {Json("40.7"), 40}, {Json(0), 0}, {Json(100), 100}, {Json(99.9), 99},
      {Json(101), std::nullopt}, {Json(-1), std::nullopt}, {Json("101"), std::nullopt},
      {Json("abc"), std::nullopt}, {Json(" 40"), std::nullopt}, {Json("4e1"), std::nullopt},
      {Json("40."), std::nullopt}, {Json::object({{"value", 40}}), std::nullopt}, {Json(true), std::nullopt},
      {Json(nullptr), std::nullopt}, {Json::array({40}), std::nullopt},
  };
  for (const auto& c : cases) {
    // The file is written afresh for each case, so that a value stored by an earlier one cannot
    // pass for this one's result.
    writePlist(preferences, {{"SKeyL", true}});
    const std::string before = TempDir::read(preferences);
    EXPECT_EQ(path.bandwidthThrottleVaclueChange(c.value, root), c.stored.has_value()) << c.value.dump();
    if (c.stored) {
      const auto stored = plist(preferences);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->at("BandwidthThrottleKey"), PlistValue(*c.stored)) << c.value.dump();
      // The unrelated key shows that storing changes one entry and keeps the rest of the
      // dictionary.
      EXPECT_EQ(stored->at("SKeyL"), PlistValue(true));
      EXPECT_EQ(path.state().mBandwidthThrottingValue, std::to_string(*c.stored) + " %");
    } else {
      EXPECT_EQ(TempDir::read(preferences), before) << c.value.dump();
    }
  }

  // A user's client: refused while no job runs, and for a job of another profile; taken for its own.
  writePlist(preferences, {});
  const std::string before = TempDir::read(preferences);
  // Accepts one profile only. The request is judged by the profile of the running job, so the same
  // requester is refused for bob's job and accepted for ann's.
  LegacyJobPath::Requester ann{false, [](std::string_view profile) { return profile == "ann"; }};
  EXPECT_FALSE(path.bandwidthThrottleVaclueChange(Json(40), ann));
  path.withState([](LegacyJobState& s) {
    s.mIsRunning = true;
    s.jobProfile = "bob";
  });
  EXPECT_FALSE(path.bandwidthThrottleVaclueChange(Json(40), ann));
  EXPECT_EQ(TempDir::read(preferences), before);
  path.withState([](LegacyJobState& s) {
    s.jobProfile = "ann";
    // The value goes under the key named here; the root cases above, which never set it, landed
    // under BandwidthThrottleKey.
    s.mCurrentBandWidthKey = "BandwidthThrottleForIdleKey";
  });
  EXPECT_TRUE(path.bandwidthThrottleVaclueChange(Json("25"), ann));
  EXPECT_EQ(plist(preferences)->at("BandwidthThrottleForIdleKey"), PlistValue(std::int64_t{25}));

  // A damaged or oversized file is left as it is.
  dir_.write("DaemonPreferences.plist", "not a property list");
  EXPECT_FALSE(path.bandwidthThrottleVaclueChange(Json(40), root));
  EXPECT_EQ(TempDir::read(preferences), "not a property list");
  // One byte more than the limit, the smallest size that has to be refused.
  dir_.write("DaemonPreferences.plist", std::string(LegacyFlagFiles::kMaxPreferenceBytes + 1, ' '));
  EXPECT_FALSE(path.bandwidthThrottleVaclueChange(Json(40), root));
  // A link in the file's place is not followed.
  dir_.write("elsewhere.plist", before);
  std::filesystem::remove(preferences);
  // The link's target holds a valid empty dictionary, so the refusal comes from the link and not
  // from unreadable content. The old file has to be removed first, because a link cannot be
  // created over an existing name.
  std::filesystem::create_symlink(file("elsewhere.plist"), preferences);
  EXPECT_FALSE(path.bandwidthThrottleVaclueChange(Json(40), root));
  EXPECT_EQ(TempDir::read(file("elsewhere.plist")), before);
}

TEST_F(LegacyJobPathTest, ShowProgressWritesThePreferenceOnceAndHideAlways) {
  LegacyJobPath path(host_);
  const std::string preferences = file("DaemonPreferences.plist");
  path.withState([](LegacyJobState& s) { s.mIsRunning = true; });
  // Unlike the throttle message, this command creates the preference file when there is none.
  path.showProgress();
  ASSERT_TRUE(plist(preferences));
  EXPECT_EQ(plist(preferences)->at("ShowProgressForScheduledJob"), PlistValue(true));
  EXPECT_TRUE(path.state().isProgressActivated);
  struct stat first {};
  ASSERT_EQ(::stat(preferences.c_str(), &first), 0);
  path.showProgress();
  struct stat second {};
  ASSERT_EQ(::stat(preferences.c_str(), &second), 0);
  // A file put in place of the old one would have another inode, so equal numbers show that the
  // second command did not replace it.
  EXPECT_EQ(first.st_ino, second.st_ino) << "the second command rewrote the file";

  path.hideShowProgress();
  EXPECT_EQ(plist(preferences)->at("ShowProgressForScheduledJob"), PlistValue(false));
  EXPECT_FALSE(path.state().isProgressActivated);
  // Without a running job the flag stays down.
  path.withState([](LegacyJobState& s) { s.mIsRunning = false; });
  path.showProgress();
  EXPECT_FALSE(path.state().isProgressActivated);
}

// ---- the tunnel ----

ProxySettings proxyOf(int enable, bool credentials) {
  // An enable value of 1 makes the tunnel go through this proxy; with 2 the tunnel connects
  // directly even though address and port are filled in. The name and password count only together
  // with authEnable.
  ProxySettings p;
  p.proxyEnable = enable;
  p.address = "proxy.example.com";
  p.port = "3128";
  if (credentials) {
    p.authEnable = true;
    p.userName = "pat";
    p.password = "secret";
  }
  return p;
}

TEST_F(LegacyJobPathTest, TheTunnelTextHasTheProductsColumnAndTheSafeLines) {
  const std::string pid = file("run/tunnel-pid/Restore-=controller.pid");
  const std::string ca = "/etc/ssl/certs/ca-certificates.crt";
  // The line naming the real server comes first and the certificate checks follow it. The checks
  // stay the same with and without a proxy, so checkHost names the server in both.
  const auto tail = [&](const std::string& target) {
    return target + "verifyChain = yes\nCAfile = " + ca + "\ncheckHost = srv.example.com\n";
  };
  const std::string head = "pid=" + pid + "\nforeground=yes\nclient=yes\nsocket = r:TCP_NODELAY=1\n"
                           "setuid = nobody\nsetgid = nogroup\n";
  // With a proxy the connect line names the proxy, and the real server moves to protocolHost.
  // Without one, connect names the server itself.
  const std::string viaProxy = "connect = proxy.example.com:3128\nprotocol=connect\n";
  const std::string credentials = "protocolPassword = secret\nprotocolUsername = pat\n";
  // The flag picks both the section name and the server port: [Velmor] with 10900 when true,
  // [Dunmeer] with 443 when false. The whole text is compared, so the order of the lines matters
  // too, including the password before the user name.
  const struct {
    bool velmor;
    ProxySettings proxy;
    std::string text;
  } cases[] = {
      {true, {}, head + "[Velmor]\naccept  = 127.0.0.1:40000\n" + tail("connect = srv.example.com:10900\n")},
      {false, {}, head + "[Dunmeer]\naccept  = 127.0.0.1:40000\n" + tail("connect = srv.example.com:443\n")},
      {true, proxyOf(1, false),
       head + "[Velmor]\naccept  = 127.0.0.1:40000\n" + viaProxy + tail("protocolHost = srv.example.com:10900\n")},
      {false, proxyOf(1, false),
       head + "[Dunmeer]\naccept  = 127.0.0.1:40000\n" + viaProxy + tail("protocolHost = srv.example.com:443\n")},
      {true, proxyOf(1, true),
       head + "[Velmor]\naccept  = 127.0.0.1:40000\n" + viaProxy + credentials +
           tail("protocolHost = srv.example.com:10900\n")},
      {false, proxyOf(1, true),
       head + "[Dunmeer]\naccept  = 127.0.0.1:40000\n" + viaProxy + credentials +
           tail("protocolHost = srv.example.com:443\n")},
      // A proxy copied from the system is not used by this tunnel.
      {true, proxyOf(2, true), head + "[Velmor]\naccept  = 127.0.0.1:40000\n" + tail("connect = srv.example.com:10900\n")},
      {false, proxyOf(2, false), head + "[Dunmeer]\naccept  = 127.0.0.1:40000\n" + tail("connect = srv.example.com:443\n")},
  };
  for (const auto& c : cases) {
    std::string error;
    auto configuration = LegacyTunnel::configurationFor("srv.example.com", c.velmor, c.proxy, error);
    ASSERT_TRUE(configuration) << error;
    // The local port is the one the kernel gives each run; the text names the port the run holds.
    EXPECT_EQ(configuration->acceptPort, "0");
    configuration->acceptPort = "40000";
    const auto text = VelmorSSLTunnel::configurationText(*configuration, error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(*text, c.text) << c.velmor << " " << c.proxy.proxyEnable;
  }

  // The ports are settings.
  writeSettings({{"LegacyTunnelAcceptPort", "5000"}, {"LegacyTunnelServerPort", "6000"}});
  std::string error;
  const auto moved = LegacyTunnel::configurationFor("srv.example.com", true, {}, error);
  ASSERT_TRUE(moved);
  // A configured accept port is taken as given instead of the 0 that lets the kernel choose.
  EXPECT_EQ(moved->acceptPort, "5000");
  EXPECT_EQ(moved->serverPort, "6000");
}

TEST_F(LegacyJobPathTest, AValueThatWouldBreakALineOrANonNumericPortStartsNoTunnelAndWritesNoFile) {
  ProxySettings brokenPassword = proxyOf(1, true);
  // Written out unchecked, the line break would end the password line and begin a second connect
  // line that sends the tunnel elsewhere.
  brokenPassword.password = "a\nconnect = evil:1";
  ProxySettings brokenPort = proxyOf(1, false);
  brokenPort.port = "31x8";
  // Each case spoils one value and leaves the others usable. The two ports from the settings are
  // checked as well: 43a21 is not a number, and 70000 lies above 65535, the highest port.
  const struct {
    std::string server;
    ProxySettings proxy;
    PlistDict settings;
  } cases[] = {
      {"srv.example.com", brokenPassword, {}},
      {"srv.example.com", brokenPort, {}},
      {"srv.example.com\nconnect = evil", {}, {}},
      {"srv.example.com", {}, {{"LegacyTunnelAcceptPort", "43a21"}}},
      {"srv.example.com", {}, {{"LegacyTunnelServerPort", "70000"}}},
  };
  for (const auto& c : cases) {
    writeSettings(c.settings);
    LegacyTunnel tunnel;
    std::string error;
    EXPECT_FALSE(tunnel.launchStunnel(false, c.server, true, c.proxy, error)) << c.server;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(tunnel.isRunning());
    EXPECT_FALSE(TempDir::exists(file("run/tunnel/Restore-=controller.conf"))) << error;
  }
  // A storage-service account needs no tunnel: nothing at all happens.
  LegacyTunnel tunnel;
  std::string error;
  // The first argument returns success before any value is looked at: the server name still ends
  // in a line break, and the settings still hold the port 70000 of the last case above.
  EXPECT_TRUE(tunnel.launchStunnel(true, "srv.example.com\n", true, {}, error));
  EXPECT_FALSE(tunnel.isRunning());
  EXPECT_FALSE(TempDir::exists(file("run")));
}

TEST_F(LegacyJobPathTest, ASecondStartStopsOnlyItsOwnFirstTunnelAndTheFileGoesOnceItListens) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tunnel drops root, so the test needs it";
  if (::access("/usr/bin/stunnel4", X_OK) != 0) GTEST_SKIP() << "scripts/setup installs stunnel4";
  // Both launches use this one port, so the second tunnel can listen only after the first has let
  // go of it.
  writeSettings({{"LegacyTunnelAcceptPort", std::to_string(testsupport::RsyncServerStandIn::freePort())}});
  // A process that is not this object's child.
  platform::Process foreign("/bin/sleep", {"60"});
  ASSERT_TRUE(foreign.start([](std::string_view) {}, [](std::string_view) {}, [](const platform::ProcessResult&) {}));

  LegacyTunnel tunnel;
  std::string error;
  ASSERT_TRUE(tunnel.launchStunnel(false, "localhost", true, {}, error)) << error;
  const pid_t first = tunnel.pid();
  // The file is already gone when the launch returns, so its contents, which can include a proxy
  // password, do not stay on disk while the tunnel runs.
  EXPECT_FALSE(TempDir::exists(file("run/tunnel/Restore-=controller.conf")));
  ASSERT_TRUE(tunnel.launchStunnel(false, "localhost", true, {}, error)) << error;
  EXPECT_NE(tunnel.pid(), first);
  // Signal 0 only asks whether the process exists. A child that has ended but was not waited for
  // still counts as existing, so the first tunnel must have been reaped, not just killed.
  EXPECT_NE(::kill(first, 0), 0) << "the first tunnel is gone";
  EXPECT_EQ(::kill(foreign.pid(), 0), 0) << "a process that is not ours survives";
  tunnel.stop();
  EXPECT_FALSE(tunnel.isRunning());
  foreign.sendSignal(SIGKILL);
  foreign.waitUntilExit();
}

// ---- the root listing ----

// One entry of the listing script's answer.
std::string entry(const std::string& name, bool folder) {
  // The last field is a file mode in octal, 40755 for a folder and 100644 for a regular file. For
  // a folder Docs the entry reads ||x//Docs|4096|2024-03-05 21:04:00|40755, and entries simply
  // follow one another without a line break.
  return "||x//" + name + "|4096|2024-03-05 21:04:00|" + (folder ? "40755" : "100644");
}

TEST_F(LegacyJobPathTest, TheRootListingDecidesWhetherTheAccountKeepsAFolderPerComputer) {
  // An empty, refused or 20-character answer gives "1" with the folder name passed in, and so does
  // a listing that has a folder ending in _MAC, even beside others. Only a root with other content
  // and no such folder gives "2" and "/".
  const struct {
    std::string answer;
    MultipleMacState::Decision decision;
  } cases[] = {
      {"", {"1", "Mine"}},
      {"Invalid account.", {"1", "Mine"}},
      {"Invalid path.", {"1", "Mine"}},
      {"12345678901234567890", {"1", "Mine"}},  // 20 characters: an empty root
      {entry("Office_MAC", true), {"1", "Mine"}},
      {entry("Docs", true) + entry("Office_MAC", true), {"1", "Mine"}},
      {entry("Docs", true) + entry("notes.txt", false), {"2", "/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MultipleMacState::decide(c.answer, "Mine"), c.decision) << c.answer;

  // "2" creates no file; "1" does and keeps the entry's other keys; "2" then changes only the enable key.
  EXPECT_TRUE(MultipleMacState::record("acct", {"2", "/"}));
  EXPECT_FALSE(TempDir::exists(file("MultiplePCState.plist")));
  // Bob's empty entry is there to show that recording for one account leaves the others alone.
  writePlist(file("MultiplePCState.plist"), {{"acct", PlistDict{{"Other", "kept"}}}, {"bob", PlistDict{}}});
  EXPECT_TRUE(MultipleMacState::record("acct", {"1", "Mine"}));
  EXPECT_EQ(plist(file("MultiplePCState.plist"))->at("acct"),
            PlistValue(PlistDict{{"Other", "kept"}, {"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "Mine"}}));
  EXPECT_TRUE(MultipleMacState::record("acct", {"2", "/"}));
  // The decision's "/" is not stored: the folder name from the earlier "1" stays, and only the
  // enable key turns to "2".
  EXPECT_EQ(plist(file("MultiplePCState.plist"))->at("acct"),
            PlistValue(PlistDict{{"Other", "kept"}, {"EnableMultipleMacBackupKey", "2"}, {"MultipleMacFolderName", "Mine"}}));
  EXPECT_EQ(plist(file("MultiplePCState.plist"))->at("bob"), PlistValue(PlistDict{}));
  EXPECT_FALSE(MultipleMacState::record("../acct", {"1", "Mine"}));
}

TEST_F(LegacyJobPathTest, TheListingRequestCarriesEveryValueIntactAndItsAnswerSetsTheDestination) {
  testsupport::HttpsStandIn web;
  HttpContext context;
  context.pinnedRootCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
  context.pinnedHosts = {"127.0.0.1"};
  context.trustAnchorsPem = testsupport::HttpsStandIn::certificates().caCertificatePem;
  context.defaultTimeout = std::chrono::seconds(10);
  // The context is shared by the whole process, so it is put back to an empty one at the end;
  // otherwise later tests would go on with this server's certificate and pinned host.
  HttpContext::setCurrent(context);
  DomainResponseHandler::resetForTesting();
  // A failed request gives no value, while an answer without a body gives empty text. The two must
  // stay apart, because an empty answer is a decision ("1" with the computer's own folder) and a
  // failure must change nothing.
  const LegacyJobPath::Send send = [](const HttpRequest& request) -> std::optional<std::string> {
    SynchronousWrapper wrapper;
    const HttpResult result = wrapper.sendSynchronousRequest(request);
    if (result.error) return std::nullopt;
    return result.data.value_or("");
  };
  web.script("/cgi-bin/list_files_mac_new.cgi", {testsupport::HttpsStandIn::Reply(200, entry("Docs", true))});

  LegacyJobPath path(host_);
  path.withState([&](LegacyJobState& s) {
    s.gQuotaServerName = "127.0.0.1:" + std::to_string(web.port());
    // The name and password hold the characters that would split or alter a query. Left raw,
    // "ann&user=bob" would add a second user parameter.
    s.guserName = "ann&user=bob";
    s.gPasswordString = "p+w&d=1 %";
    s.scheduleAccount = "acct";
  });
  path.parseURL("/a+b&c d", send, [] { return true; });
  ASSERT_EQ(web.requests().size(), 1u);
  // A plus sign is treated in two ways: in the password it becomes %2B, but in the path it is
  // replaced by the word plus_encode_mac, so a+b arrives as aplus_encode_macb.
  EXPECT_EQ(web.requests()[0].target,
            "/cgi-bin/list_files_mac_new.cgi?user=ann%26user%3Dbob&passwd=p%2Bw%26d%3D1%20%25"
            "&path=%2Faplus_encode_macb%26c%20d");
  // Only the root's answer decides.
  EXPECT_FALSE(TempDir::exists(file("MultiplePCState.plist")));
  EXPECT_EQ(path.state().mDestinationPath, "");

  // The decision from a listing of Docs alone is "2", which does not create the state file, so an
  // empty one has to exist for the result to be seen.
  writePlist(file("MultiplePCState.plist"), {});
  path.parseURL("/", send, [] { return true; });
  EXPECT_EQ(path.state().mDestinationPath, "/");
  EXPECT_EQ(plist(file("MultiplePCState.plist"))->at("acct"), PlistValue(PlistDict{{"EnableMultipleMacBackupKey", "2"}}));

  // The proxy gate closed: nothing is sent. A failed request changes nothing.
  path.parseURL("/", send, [] { return false; });
  EXPECT_EQ(web.requests().size(), 2u);
  // Nothing is expected to listen on port 1, so the request fails. Had the failure been read as an
  // empty answer, the entry would have changed to "1".
  path.withState([](LegacyJobState& s) { s.gQuotaServerName = "127.0.0.1:1"; });
  path.parseURL("/", send, [] { return true; });
  EXPECT_EQ(plist(file("MultiplePCState.plist"))->at("acct"), PlistValue(PlistDict{{"EnableMultipleMacBackupKey", "2"}}));
  // A server that is no host name is never asked.
  EXPECT_FALSE(MultipleMacState::listingRequest("evil.com/x?", "u", "p", "/"));
  EXPECT_FALSE(MultipleMacState::listingRequest("a@b", "u", "p", "/"));
  HttpContext::setCurrent(HttpContext{});
}

TEST_F(LegacyJobPathTest, ThePreparingListTimerFiresEveryFiveSecondsUntilTheListIsDone) {
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  // Atomic because the timer thread counts up while this thread reads.
  std::atomic<int> ticks{0};
  // The callback returns true for ticks 1 and 2 and false for tick 3, which ends the timer and
  // lets the thread finish.
  std::thread timer([&] { path.runInteractivePreparingListTimer([&] { return ++ticks < 3; }); });
  // The clock may advance only once the timer is waiting on it. Time that passes before the wait
  // is registered would not count towards the five seconds, and the tick would then never come.
  // The steps of 4 and 1 seconds show that it fires at five and not earlier.
  for (int i = 0; i < 2000 && ticks < 3; ++i) {
    const int before = ticks;
    while (clock->pendingCount() == 0 && ticks < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock->advance(std::chrono::seconds(4));
    EXPECT_EQ(ticks, before) << "fired before five seconds";
    clock->advance(std::chrono::seconds(1));
    while (ticks == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  timer.join();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

}  // namespace
}  // namespace velmor::daemon
