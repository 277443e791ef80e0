#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/foundation/LoopbackListener.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/UniqueFd.h"
#include "tests/support/ConnectProxyStandIn.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using testsupport::TempDir;
using Tunnel = VelmorSSLTunnel;

constexpr const char* kTunnelProgram = "/usr/bin/stunnel4";

Tunnel::Configuration baseConfiguration(Tunnel::Role role = Tunnel::Role::Backup) {
  Tunnel::Configuration c;
  c.role = role;
  c.program = kTunnelProgram;
  c.configurationPath = "/run/velmor/tunnel/acct.conf";
  c.pidPath = "/run/velmor/tunnel-pid/acct.pid";
  c.server = "storage.example.com";
  c.acceptPort = role == Tunnel::Role::Backup ? "43719" : "43718";
  return c;
}

ProxySettings proxy(bool credentials) {
  ProxySettings p;
  p.proxyEnable = 1;
  p.address = "proxy.example.com";
  p.port = "3128";
  if (credentials) {
    p.authEnable = true;
    p.userName = "pat";
    p.password = "pa ss";
  }
  return p;
}

const std::string kHead =
    "pid=/run/velmor/tunnel-pid/acct.pid\nforeground=yes\nclient=yes\nsocket = r:TCP_NODELAY=1\n"
    "setuid = nobody\nsetgid = nogroup\n[Dunmeer]\n";
const std::string kVerify = "verifyChain = yes\nCAfile = /etc/ssl/certs/ca-certificates.crt\n";

TEST(VelmorSSLTunnel, ConfigurationLinesForEachTransport) {
  struct Case {
    const char* name;
    Tunnel::Configuration configuration;
    std::string expected;
  };
  Tunnel::Configuration noProxy = baseConfiguration();
  Tunnel::Configuration plainProxy = baseConfiguration();
  plainProxy.proxy = proxy(false);
  Tunnel::Configuration authProxy = baseConfiguration();
  authProxy.proxy = proxy(true);
  Tunnel::Configuration restore = baseConfiguration(Tunnel::Role::Restore);
  restore.proxy = proxy(false);
  Tunnel::Configuration address = baseConfiguration();
  address.server = "192.0.2.7";
  // A proxy switched off keeps its values out of the file.
  Tunnel::Configuration proxyOff = baseConfiguration();
  proxyOff.proxy = proxy(true);
  proxyOff.proxy.proxyEnable = 0;
  const Case cases[] = {
      {"no proxy", noProxy,
       kHead + "accept  = 127.0.0.1:43719\nconnect = storage.example.com:443\n" + kVerify +
           "checkHost = storage.example.com\n"},
      {"proxy without authentication", plainProxy,
       kHead +
           "accept  = 127.0.0.1:43719\nconnect = proxy.example.com:3128\nprotocol = connect\n"
           "protocolHost = storage.example.com:443\n" +
           kVerify + "checkHost = storage.example.com\n"},
      {"proxy with authentication", authProxy,
       kHead +
           "accept  = 127.0.0.1:43719\nconnect = proxy.example.com:3128\nprotocol = connect\n"
           "protocolPassword = pa ss\nprotocolUsername = pat\nprotocolHost = storage.example.com:443\n" +
           kVerify + "checkHost = storage.example.com\n"},
      {"restore through a proxy", restore,
       kHead +
           "accept  = 127.0.0.1:43718\nconnect = proxy.example.com:3128\nprotocol=connect\n"
           "protocolHost = storage.example.com:443\n" +
           kVerify + "checkHost = storage.example.com\n"},
      {"server given as an address", address,
       kHead + "accept  = 127.0.0.1:43719\nconnect = 192.0.2.7:443\n" + kVerify + "checkIP = 192.0.2.7\n"},
      {"proxy switched off", proxyOff,
       kHead + "accept  = 127.0.0.1:43719\nconnect = storage.example.com:443\n" + kVerify +
           "checkHost = storage.example.com\n"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto text = Tunnel::configurationText(c.configuration, error);
    ASSERT_TRUE(text) << c.name << ": " << error;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST(VelmorSSLTunnel, ValuesThatCouldAddALineAreRefusedAndNothingIsWritten) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*change)(Tunnel::Configuration&);
  };
  const Case cases[] = {
      {"server with a line feed",
       [](Tunnel::Configuration& c) { c.server = "a.example.com\nexec = /bin/sh"; }},
      {"server with an equals sign", [](Tunnel::Configuration& c) { c.server = "a=b"; }},
      {"server with a blank", [](Tunnel::Configuration& c) { c.server = "a b"; }},
      {"empty server", [](Tunnel::Configuration& c) { c.server.clear(); }},
      {"server port of letters", [](Tunnel::Configuration& c) { c.serverPort = "https"; }},
      {"server port out of range", [](Tunnel::Configuration& c) { c.serverPort = "65536"; }},
      {"accept port zero", [](Tunnel::Configuration& c) { c.acceptPort = "0"; }},
      {"proxy address with a line feed",
       [](Tunnel::Configuration& c) {
         c.proxy = proxy(false);
         c.proxy.address = "p.example.com\nexec=/bin/sh";
       }},
      {"proxy port of letters",
       [](Tunnel::Configuration& c) {
         c.proxy = proxy(false);
         c.proxy.port = "port";
       }},
      {"proxy password with a carriage return",
       [](Tunnel::Configuration& c) {
         c.proxy = proxy(true);
         c.proxy.password = "x\rexec = /bin/sh";
       }},
      {"proxy user with a NUL",
       [](Tunnel::Configuration& c) {
         c.proxy = proxy(true);
         c.proxy.userName = std::string("pat\0x", 5);
       }},
      {"tunnel user that is no account name", [](Tunnel::Configuration& c) { c.user = "root\nexec"; }},
  };
  for (const Case& c : cases) {
    Tunnel::Configuration configuration = baseConfiguration();
    configuration.configurationPath = dir.file("conf/acct.conf");
    configuration.pidPath = dir.file("pid/acct.pid");
    c.change(configuration);
    std::string error;
    EXPECT_FALSE(Tunnel::configurationText(configuration, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    Tunnel tunnel;
    error.clear();
    EXPECT_FALSE(tunnel.launchStunnel(configuration, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_FALSE(TempDir::exists(configuration.configurationPath)) << c.name;
    EXPECT_FALSE(tunnel.isRunning()) << c.name;
  }
}

TEST(VelmorSSLTunnel, PreferenceAllowsTheTunnelUnlessSetFalse) {
  TempDir dir;
  testsupport::TestResource resource(platform::PlistDict{{"DeamonPreferencePath", dir.file("prefs.plist")}});
  EXPECT_TRUE(Tunnel::shouldEnableSSL()) << "no file";
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("prefs.plist"),
                                                platform::PlistValue(platform::PlistDict{{"Other", 1}})));
  EXPECT_TRUE(Tunnel::shouldEnableSSL()) << "no key";
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("prefs.plist"),
                                                platform::PlistValue(platform::PlistDict{{"SKeyL", false}})));
  EXPECT_FALSE(Tunnel::shouldEnableSSL());
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("prefs.plist"),
                                                platform::PlistValue(platform::PlistDict{{"SKeyL", true}})));
  EXPECT_TRUE(Tunnel::shouldEnableSSL());
}

// A port no one listens on now.
std::uint16_t freePort() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

uid_t processOwner(pid_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

class RunningTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the tunnel drops root, so the test needs it";
    if (::access(kTunnelProgram, X_OK) != 0) GTEST_SKIP() << "scripts/setup installs stunnel4";
    // The tunnel's user writes its pid file below this folder.
    ::chmod(dir_.path().c_str(), 0755);
  }
  Tunnel::Configuration configuration(const std::string& name) const {
    Tunnel::Configuration c = baseConfiguration();
    c.configurationPath = dir_.file("run/tunnel/" + name + ".conf");
    c.pidPath = dir_.file("run/tunnel-pid/" + name + ".pid");
    c.server = "localhost";
    c.acceptPort = std::to_string(freePort());
    return c;
  }
  TempDir dir_;
};

TEST_F(RunningTunnelTest, RunsWithoutRootFromARootOnlyFileThatTheStopRemoves) {
  const Tunnel::Configuration c = configuration("acct");
  Tunnel tunnel;
  std::string error;
  ASSERT_TRUE(tunnel.launchStunnel(c, error)) << error;
  ASSERT_TRUE(tunnel.isRunning());
  struct stat st {};
  ASSERT_EQ(::lstat(c.configurationPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::lstat(dir_.file("run/tunnel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  const uid_t owner = processOwner(tunnel.pid());
  EXPECT_NE(owner, 0u) << "the tunnel must not run as root";
  EXPECT_FALSE(Tunnel::isPortFree(static_cast<std::uint16_t>(std::stoi(c.acceptPort))));

  const pid_t pid = tunnel.pid();
  tunnel.stop();
  EXPECT_FALSE(tunnel.isRunning());
  EXPECT_NE(::kill(pid, 0), 0) << "the tunnel is gone";
  EXPECT_FALSE(TempDir::exists(c.configurationPath));
  EXPECT_FALSE(TempDir::exists(c.pidPath));
}

// The daemon holds the tunnel's port itself: a tunnel that dies in the middle of a run leaves nothing to
// answer there (rsync's connections are refused), and no one else can listen there until the run's stop.
TEST_F(RunningTunnelTest, ATunnelThatDiesLeavesItsPortRefusingAndHeldUntilTheStop) {
  const Tunnel::Configuration c = configuration("acct");
  const auto port = static_cast<std::uint16_t>(std::stoi(c.acceptPort));
  Tunnel tunnel;
  std::string error;
  ASSERT_TRUE(tunnel.launchStunnel(c, error)) << error;
  const auto held = LoopbackListener::listenersOn(port);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front().uid, 0u) << "the daemon's own socket, not one the tunnel's account made";

  ASSERT_EQ(::kill(tunnel.pid(), SIGKILL), 0);
  bool refused = false;
  for (int i = 0; i < 400 && !(refused = !testsupport::RsyncServerStandIn::answers(port)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(refused) << "a dead tunnel's port takes no connection";
  EXPECT_FALSE(Tunnel::isPortFree(port)) << "the port stays the run's";
  EXPECT_FALSE(LoopbackListener::open(port, error));

  tunnel.stop();
  EXPECT_TRUE(Tunnel::isPortFree(port));
}

TEST_F(RunningTunnelTest, ATakenPortFailsThisRunAndLeavesTheOtherTunnelRunning) {
  // Another run's tunnel, and one the test starts on its own as any other owner would.
  Tunnel first;
  const Tunnel::Configuration firstConfiguration = configuration("first");
  std::string error;
  ASSERT_TRUE(first.launchStunnel(firstConfiguration, error)) << error;
  Tunnel::Configuration foreignConfiguration = configuration("foreign");
  std::string foreignText;
  {
    const auto text = Tunnel::configurationText(foreignConfiguration, error);
    ASSERT_TRUE(text);
    foreignText = *text;
  }
  std::filesystem::create_directories(dir_.file("foreign"));
  const std::string foreignFile = dir_.file("foreign/tunnel.conf");
  std::ofstream(foreignFile) << foreignText.replace(
      foreignText.find("pid="), foreignText.find('\n') - foreignText.find("pid="), "pid=");
  platform::Process foreign(kTunnelProgram, {foreignFile});
  const auto drop = [](std::string_view) {};
  ASSERT_TRUE(foreign.start(drop, drop, [](const platform::ProcessResult&) {}));

  Tunnel second;
  Tunnel::Configuration secondConfiguration = configuration("second");
  secondConfiguration.acceptPort = firstConfiguration.acceptPort;
  error.clear();
  EXPECT_FALSE(second.launchStunnel(secondConfiguration, error));
  EXPECT_NE(error.find("taken"), std::string::npos) << error;
  EXPECT_FALSE(TempDir::exists(secondConfiguration.configurationPath));
  EXPECT_TRUE(first.isRunning()) << "a failed start never stops another run's tunnel";

  first.stop();
  EXPECT_GT(foreign.pid(), 0) << "a stop signals its own child only";
  foreign.sendSignal(SIGKILL);
  foreign.waitUntilExit();
}

// What the far end says first through the tunnel: the rsync daemon's greeting, or nothing when the tunnel
// refused the server.
std::string firstWordsThrough(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  std::string text;
  char buffer[256];
  pollfd p{fd.get(), POLLIN, 0};
  while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST_F(RunningTunnelTest, TheTunnelReachesOnlyAServerThatItsAuthoritiesVouchFor) {
  if (!testsupport::RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync";
  testsupport::RsyncServerStandIn server("JDoe", "pw");
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const auto& certificates = testsupport::HttpsStandIn::certificates();
  const std::string otherCa = dir_.write("other-ca.pem", certificates.otherCaCertificatePem);
  struct Case {
    const char* name;
    std::string caFile;
    bool reaches;
  };
  const Case cases[] = {{"the test CA", certificates.caCertificatePath, true},
                        {"another CA", otherCa, false}};
  for (const Case& c : cases) {
    Tunnel::Configuration through = configuration("acct");
    through.serverPort = std::to_string(server.tlsPort());
    through.caFile = c.caFile;
    Tunnel tunnel;
    ASSERT_TRUE(tunnel.launchStunnel(through, error)) << c.name << ": " << error;
    const std::string greeting = firstWordsThrough(tunnel.acceptPort());
    EXPECT_EQ(greeting.rfind("@RSYNCD:", 0) == 0, c.reaches) << c.name << ": " << greeting;
  }
}

TEST_F(RunningTunnelTest, TheTunnelCrossesAProxyWithAndWithoutItsCredentials) {
  if (!testsupport::RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync";
  testsupport::RsyncServerStandIn server("JDoe", "pw");
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  for (const bool credentials : {false, true}) {
    testsupport::ConnectProxyStandIn::Options options;
    if (credentials) options.basicCredentials = std::make_pair(std::string("pat"), std::string("pa ss"));
    testsupport::ConnectProxyStandIn proxyServer(options);
    Tunnel::Configuration through = configuration("acct");
    // The proxy opens tunnels to the loopback address; the certificate names it too (checkIP).
    through.server = "127.0.0.1";
    through.serverPort = std::to_string(server.tlsPort());
    through.caFile = testsupport::HttpsStandIn::certificates().caCertificatePath;
    through.proxy = proxy(credentials);
    through.proxy.address = "127.0.0.1";
    through.proxy.port = std::to_string(proxyServer.port());
    Tunnel tunnel;
    ASSERT_TRUE(tunnel.launchStunnel(through, error)) << error;
    const std::string greeting = firstWordsThrough(tunnel.acceptPort());
    EXPECT_EQ(greeting.rfind("@RSYNCD:", 0), 0u) << credentials << ": " << greeting;
    const auto received = proxyServer.received();
    ASSERT_FALSE(received.empty()) << credentials;
    EXPECT_EQ(received.back().requestLine.rfind("CONNECT 127.0.0.1:" + through.serverPort + " ", 0), 0u)
        << received.back().requestLine;
    EXPECT_EQ(received.back().header("Proxy-Authorization").has_value(), credentials);
    EXPECT_EQ(received.back().answeredStatus, 200);
  }
}

TEST_F(RunningTunnelTest, AMissingProgramFailsBeforeAnythingIsWritten) {
  Tunnel::Configuration c = configuration("acct");
  c.program = dir_.file("no-such-tunnel");
  Tunnel tunnel;
  std::string error;
  EXPECT_FALSE(tunnel.launchStunnel(c, error));
  EXPECT_NE(error.find("cannot be run"), std::string::npos) << error;
  EXPECT_FALSE(TempDir::exists(c.configurationPath));
}

}  // namespace
}  // namespace velmor::daemon
