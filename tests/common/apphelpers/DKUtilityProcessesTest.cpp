#include "common/apphelpers/DKUtilityProcesses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/foundation/LoopbackListener.h"
#include "common/foundation/Settings.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

namespace U = app::DKUtility;
using testsupport::TempDir;

TEST(AppProcessesTest, KillProcessSendsNothingToIdsBelowOne) {
  for (const pid_t id : {0, -1}) EXPECT_EQ(U::killProcess(id), 0) << id;
  EXPECT_EQ(U::fullNameForPID(::getpid()), platform::Paths::lastComponent(std::filesystem::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(U::fullNameForPID(-1), std::nullopt);
}

ProxySettings proxyWith(int enable, bool auth, std::string user, std::string password) {
  ProxySettings p;
  p.proxyEnable = enable;
  p.authEnable = auth;
  p.address = "proxy.example.com";
  p.port = "3128";
  p.userName = std::move(user);
  p.password = std::move(password);
  return p;
}

class AppTunnelTest : public ::testing::Test {
 protected:
  AppTunnelTest()
      : resource_(platform::PlistDict{{"STunnelPath", dir_.file("bin/tunnel")},
                                      {"STunnelConfName", dir_.file("home/tunnel/Velmor.conf")},
                                      {"STunnelPIDName", dir_.file("home/tunnel/Velmor.pid")},
                                      {"VelmorSettingsFile", dir_.file("settings.plist")}}) {
    dir_.write("settings.plist", platform::PropertyList::toXml(platform::PlistDict{
                                     {"ApplicationSTunnelAcceptPort", std::to_string(port_)}}));
    Settings::shared().reloadForTesting();
    User::sharedUser().setZTSServerIP("storage.example.com");
    writeProgram(dir_.file("bin/tunnel"), "");
  }
  ~AppTunnelTest() override {
    U::stopStunnel();
    User::sharedUser().resetForTesting();
  }
  // A tunnel stand-in: keeps a copy of its configuration, says it is ready in the pid file (when it is this
  // process's tunnel), then waits on the socket it was handed (ignoring SIGTERM when asked).
  void writeProgram(const std::string& path, const std::string& beforeWait,
                    const std::string& seen = "seen.conf", bool announces = true) {
    std::filesystem::create_directories(platform::Paths::parent(path));
    const std::string copy = dir_.file(seen);
    const std::string ready = announces ? "echo $$ > '" + dir_.file("home/tunnel/Velmor.pid") + "'\n" : "";
    dir_.write(path.substr(dir_.path().size() + 1),
               "#!/bin/sh\n" + beforeWait + "cat \"$1\" > '" + copy + ".part' && mv '" + copy + ".part' '" +
                   copy + "'\n" + ready + "exec sleep 30\n");
    ::chmod(path.c_str(), 0755);
  }
  static bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool waitForSeenConfiguration() {
    for (int i = 0; i < 300 && !TempDir::exists(dir_.file("seen.conf")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return TempDir::exists(dir_.file("seen.conf"));
  }
  TempDir dir_;
  std::uint16_t port_ = testsupport::RsyncServerStandIn::freePort();
  testsupport::TestResource resource_;
};

TEST_F(AppTunnelTest, ConfigurationTextsForEachProxySetting) {
  const std::string head = "pid=" + dir_.file("home/tunnel/Velmor.pid") +
                           "\nforeground=yes\nclient=yes\nsocket = r:TCP_NODELAY=1\n[Dunmeer]\n"
                           "accept  = 127.0.0.1:" + std::to_string(port_) + "\n";
  const std::string checks = "verifyChain = yes\nCAfile = /etc/ssl/certs/ca-certificates.crt\n"
                             "checkHost = storage.example.com\n";
  const struct {
    const char* what;
    ProxySettings proxy;
    std::string text;
  } cases[] = {
      {"no proxy", ProxySettings{}, head + "connect = storage.example.com:443\n" + checks},
      {"proxy switched off", proxyWith(0, true, "pat", "pw"), head + "connect = storage.example.com:443\n" + checks},
      {"proxy", proxyWith(1, false, "", ""),
       head + "connect = proxy.example.com:3128\nprotocol=connect\nprotocolHost = storage.example.com:443\n" + checks},
      {"proxy with authentication", proxyWith(1, true, "pat", "p&ss=w+rd"),
       head +
           "connect = proxy.example.com:3128\nprotocol=connect\nprotocolPassword = p&ss=w+rd\n"
           "protocolUsername = pat\nprotocolHost = storage.example.com:443\n" +
           checks},
      {"authentication without a password", proxyWith(1, true, "pat", ""),
       head + "connect = proxy.example.com:3128\nprotocol=connect\nprotocolHost = storage.example.com:443\n" + checks},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(U::stunnelConfiguration(User::sharedUser(), c.proxy).text(error), c.text) << c.what << error;
  }
}

TEST_F(AppTunnelTest, TheTunnelRunsWithAPrivateFileAndStopsAlone) {
  // Another program of the same name, not started by this process.
  const std::string foreignPath = dir_.file("other/tunnel");
  writeProgram(foreignPath, "", "foreign.conf", false);
  platform::Process foreign(foreignPath, {"/dev/null"});
  ASSERT_TRUE(foreign.start({}, {}, [](const platform::ProcessResult&) {}));

  ASSERT_TRUE(U::launchStunnel(User::sharedUser(), proxyWith(1, true, "pat", "secret")));
  const pid_t first = U::stunnelProcessID();
  ASSERT_GT(first, 0);
  const std::string conf = dir_.file("home/tunnel/Velmor.conf");
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(conf.c_str(), &file), 0);
  ASSERT_EQ(::stat(dir_.file("home/tunnel").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  ASSERT_TRUE(waitForSeenConfiguration());
  EXPECT_NE(TempDir::read(dir_.file("seen.conf")).find("protocolPassword = secret\n"), std::string::npos);
  // The port is this process's while its tunnel runs.
  EXPECT_EQ(U::runningStunnelPort(), port_);
  std::string taken;
  EXPECT_FALSE(LoopbackListener::open(port_, taken)) << "the tunnel's port is held";

  // A new start replaces this process's tunnel only.
  ASSERT_TRUE(U::launchStunnel(User::sharedUser(), ProxySettings{}));
  EXPECT_TRUE(endsWithin(first, std::chrono::seconds(5)));
  EXPECT_NE(U::stunnelProcessID(), first);
  EXPECT_GT(foreign.pid(), 0);
  EXPECT_EQ(TempDir::read(conf).find("protocolPassword"), std::string::npos);

  const pid_t second = U::stunnelProcessID();
  U::stopStunnel();
  EXPECT_TRUE(endsWithin(second, std::chrono::seconds(5)));
  EXPECT_EQ(U::stunnelProcessID(), 0);
  EXPECT_EQ(U::runningStunnelPort(), std::nullopt);
  EXPECT_FALSE(TempDir::exists(conf));
  EXPECT_GT(foreign.pid(), 0);
  foreign.sendSignal(SIGKILL);
  foreign.waitUntilExit();
}

// Made ready at a sign-in: this process's running tunnel stops, the old pid file goes and the account's
// configuration is written (private, through the proxy but without its password), but nothing is started.
TEST_F(AppTunnelTest, PreparingStopsThisProcesssTunnelAndWritesTheConfigurationWithoutStarting) {
  ASSERT_TRUE(U::launchStunnel(User::sharedUser(), ProxySettings{}));
  const pid_t running = U::stunnelProcessID();
  ASSERT_GT(running, 0);
  dir_.write("home/tunnel/Velmor.pid", "12345\n");
  ASSERT_TRUE(U::prepareStunnel(User::sharedUser(), proxyWith(1, true, "pat", "secret")));
  EXPECT_TRUE(endsWithin(running, std::chrono::seconds(5)));
  EXPECT_EQ(U::stunnelProcessID(), 0);
  EXPECT_FALSE(TempDir::exists(dir_.file("home/tunnel/Velmor.pid")));
  const std::string conf = dir_.file("home/tunnel/Velmor.conf");
  struct stat file {};
  ASSERT_EQ(::stat(conf.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  const std::string text = TempDir::read(conf);
  EXPECT_NE(text.find("storage.example.com"), std::string::npos);
  EXPECT_NE(text.find("protocol=connect"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("protocolUsername"), std::string::npos);
}

TEST_F(AppTunnelTest, ATunnelIgnoringTheStopRequestIsKilledAfterTheGrace) {
  writeProgram(dir_.file("bin/tunnel"), "trap '' TERM\n");
  ASSERT_TRUE(U::launchStunnel(User::sharedUser(), ProxySettings{}));  // the trap is set before it is ready
  const pid_t pid = U::stunnelProcessID();
  U::stopStunnel(std::chrono::milliseconds(100));
  EXPECT_TRUE(endsWithin(pid, std::chrono::seconds(5)));
}

TEST_F(AppTunnelTest, NothingIsLeftWhenTheTunnelCannotStart) {
  const struct {
    const char* what;
    void (*change)(TempDir&);
  } cases[] = {
      {"a program that ends before it is ready",
       [](TempDir& dir) { ::chmod(dir.write("bin/tunnel", "#!/bin/sh\nexit 0\n").c_str(), 0755); }},
      {"no program", [](TempDir& dir) { std::filesystem::remove(dir.file("bin/tunnel")); }},
      {"server that could add a line", [](TempDir&) { User::sharedUser().setZTSServerIP("a.example.com\nexec=/bin/sh"); }},
  };
  for (const auto& c : cases) {
    c.change(dir_);
    EXPECT_FALSE(U::launchStunnel(User::sharedUser(), ProxySettings{})) << c.what;
    EXPECT_EQ(U::stunnelProcessID(), 0) << c.what;
    EXPECT_FALSE(TempDir::exists(dir_.file("home/tunnel/Velmor.conf"))) << c.what;
  }
}

}  // namespace
}  // namespace velmor::app
