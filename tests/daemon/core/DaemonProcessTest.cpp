// VelmorDaemon as a whole program: started as a child on a temporary resource, it publishes its port,
// registers an application and a monitor, refuses a foreign profile, keeps serving others when one
// client sends an absurd length, garbage, deep nesting or unfinished giant frames, survives damaged login
// details of the console user, writes its trace lines, short, to its trace files, keeps its open files
// and its files on disk bounded whatever account names another user's client makes up, refuses backup
// and restore requests it cannot run without recording any, and runs an admitted backup to its end with its
// logs in the profile's folder and its rows on the profile's monitor.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/foundation/ClientLinkMessage.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

using testsupport::DaemonClient;
using testsupport::env;
using testsupport::spawnDaemon;

class DaemonProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon is a root service: started by anyone else it exits at once, by design.
    if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
    ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"))
        << "build the VelmorDaemon target first";
    const std::string make = "bash '" + env("VELMOR_TEST_SOURCE_DIR") + "/scripts/make-resource' '" + dir_.path() +
                             "' > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string portFile() const { return dir_.file("run/velmor/ClientLinkPort.plist"); }

  // Starts the daemon and answers its port once the port file names one.
  std::uint16_t start() {
    pid_ = spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt);
    if (const std::uint16_t port = testsupport::waitForDaemonPort(portFile())) return port;
    ADD_FAILURE() << "no port file; daemon output:\n" << testsupport::TempDir::read(dir_.file("daemon.out"));
    return 0;
  }

  // The daemon's settings file (root-owned, as the daemon requires).
  void writeSettings(const platform::PlistDict& values) {
    const std::string path = dir_.file("etc/velmor/settings.plist");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0644));
  }

  // A number of kB from the daemon's /proc status ("VmRSS", "VmHWM"), or -1.
  long statusKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }
  bool daemonRunning() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The monitor's ping answered: the daemon is alive and reading.
  static void expectServed(std::uint16_t port) {
    DaemonClient monitor(port);
    ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
    const auto reply = monitor.read(10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["type"], "ResetProfileUser");
  }

  std::string daemonTrace() const { return testsupport::TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }

  // Login details of the accounts in root's profile, in a home the resource places inside the temporary
  // folder ("<home>/<account>"): root's clients then register with those accounts.
  void giveRootLoginDetails(std::initializer_list<const char*> accounts) {
    const std::string resource = dir_.file("bundle/Localizable.plist");
    auto values = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(values);
    (*values)["LoginDetailsFilePath"] = dir_.file("homes%@/%@/LoginDetails.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, *values, 0644));
    for (const char* account : accounts) {
      const std::string details = "homes/root/" + std::string(account) + "/LoginDetails.plist";
      dir_.write(details, "");
      ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file(details), platform::PlistDict{{"Username", account}}, 0600));
    }
  }

  testsupport::TempDir dir_;
  pid_t pid_ = -1;
};

TEST_F(DaemonProcessTest, RegistersApplicationAndMonitorAndKeepsServingPastBadClients) {
  giveRootLoginDetails({"acct", "acct2"});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);

  DaemonClient monitor(port);
  ASSERT_TRUE(monitor.connected());
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  EXPECT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));

  DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  EXPECT_EQ(monitor.read(), ClientLinkMessage::make("PingMessage", ""));
  EXPECT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));

  // A 2^40 length field closes only that connection.
  DaemonClient huge(port);
  unsigned char header[ClientLinkMessage::kHeaderSize];
  ClientLinkMessage::encodeLength(1ull << 40, header);
  ASSERT_TRUE(huge.sendRaw(std::string(reinterpret_cast<char*>(header), sizeof header)));
  EXPECT_TRUE(huge.closedByPeer());

  // Garbage bodies are dropped and the same connection is still read.
  DaemonClient garbage(port);
  for (const std::string body : {"not json", "[1,2]", "{\"type\":5}", "", "{\"data\":{}}", "\xff\xfe"})
    ASSERT_TRUE(garbage.sendBody(body));
  ASSERT_TRUE(garbage.sendMessage("PingMessage", {{"velmorUserName", "acct2"}, {"profileName", "root"}}));
  EXPECT_EQ(monitor.read(), ClientLinkMessage::make("PingMessage", ""));
  EXPECT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct2"}}));

  // A client of another user that names root's profile is refused.
  const pid_t foreign = ::fork();
  if (foreign == 0) {
    if (::setuid(kNobody) != 0) ::_exit(2);
    DaemonClient intruder(port);
    const bool sent = intruder.connected() &&
                      intruder.sendMessage("PingMessage", {{"velmorUserName", "intruder"}, {"profileName", "root"}});
    std::this_thread::sleep_for(200ms);
    ::_exit(sent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(foreign, &status, 0), foreign);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  EXPECT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));

  // An account the profile's login details do not name: the client is registered for the profile alone.
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "stranger"}, {"profileName", "root"}}));
  EXPECT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", Json::object()));
}

TEST_F(DaemonProcessTest, StartUpAndClientLinkLinesGoToTheTraceFilesNotToStandardError) {
  giveRootLoginDetails({"acct"});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  ASSERT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));
  // The second answer to the monitor comes once the daemon has registered the application.
  DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  ASSERT_EQ(monitor.read(), ClientLinkMessage::make("PingMessage", ""));
  ASSERT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));

  const std::string start = "------Start of awakeFromNib: Daemon start--------";
  for (const std::string trace : {"DaemonTrace", "RemoteTrace", "InteractiveTrace", "DeduplicationTrace"})
    EXPECT_NE(testsupport::TempDir::read(dir_.file("var/log/velmor/" + trace + ".log")).find(start),
              std::string::npos)
        << trace;
  const std::string daemonTrace = this->daemonTrace();
  // The client's port and uid, not the server's port.
  EXPECT_NE(daemonTrace.find(platform::format("Accepted new socket with port %u from uid 0",
                                              static_cast<std::int64_t>(app.localPort()))),
            std::string::npos)
      << daemonTrace;
  EXPECT_NE(daemonTrace.find("Adding client socket for profile root"), std::string::npos) << daemonTrace;
  const std::string output = testsupport::TempDir::read(dir_.file("daemon.out"));
  EXPECT_EQ(output.find("Accepted new socket"), std::string::npos) << output;
  EXPECT_EQ(output.find("awakeFromNib"), std::string::npos) << output;
}

TEST_F(DaemonProcessTest, DeeplyNestedMessagesAreRefusedAndTheDaemonGoesOn) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  DaemonClient client(port);
  // 100,000 nested arrays as a message's data, and 20,000 nested objects in the alerts the application
  // registers (about 40 KB).
  ASSERT_TRUE(client.sendBody(R"({"type":"PingMessage","data":)" + std::string(100'000, '[') +
                              std::string(100'000, ']') + "}"));
  std::string alerts = R"({"type":"RegisterAlerts","data":)";
  for (int i = 0; i < 20'000; ++i) alerts += R"({"a":)";
  alerts += "1" + std::string(20'000, '}') + "}";
  ASSERT_TRUE(client.sendBody(alerts));
  // The same connection is still read, and others are served.
  ASSERT_TRUE(client.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  const auto reply = client.read(10s);
  ASSERT_TRUE(reply) << testsupport::TempDir::read(dir_.file("daemon.out"));
  EXPECT_EQ((*reply)["type"], "ResetProfileUser");
  expectServed(port);
  EXPECT_TRUE(daemonRunning());
  EXPECT_NE(daemonTrace().find("nested too deeply"), std::string::npos);
}

TEST_F(DaemonProcessTest, FiftyUnfinishedGiantFramesStayWithinTheFrameBudget) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory is several times what the daemon holds";
#endif
  // Enough connections per uid that the byte budget, not the connection limit, is what holds.
  constexpr std::int64_t kBudget = 256ll << 20;
  writeSettings({{"ClientLinkConnectionsPerUid", 100}, {"ClientLinkFrameBudgetBytes", kBudget}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  expectServed(port);
  const long before = statusKb("VmRSS");
  ASSERT_GT(before, 0);

  // Each claims 60 MiB and sends all of it but the last byte, as far as the daemon takes it.
  constexpr std::size_t kFrame = 60u << 20, kCount = 50;
  std::vector<std::unique_ptr<DaemonClient>> clients;
  std::vector<std::size_t> sent(kCount, 0);
  std::vector<bool> done(kCount, false);
  const std::string chunk(1 << 20, ' ');
  unsigned char header[ClientLinkMessage::kHeaderSize];
  ClientLinkMessage::encodeLength(kFrame, header);
  for (std::size_t i = 0; i < kCount; ++i) {
    clients.push_back(std::make_unique<DaemonClient>(port, /*nonBlocking=*/true));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_EQ(::send(clients.back()->fd(), header, sizeof header, MSG_NOSIGNAL), 8);
  }
  for (auto idleSince = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - idleSince < 2s;) {
    bool progressed = false;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (done[i]) continue;
      const std::size_t want = std::min(chunk.size(), kFrame - 1 - sent[i]);
      const ssize_t n = ::send(clients[i]->fd(), chunk.data(), want, MSG_NOSIGNAL);
      if (n > 0) {
        sent[i] += static_cast<std::size_t>(n);
        progressed = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        done[i] = true;  // closed by the daemon
      }
      if (sent[i] == kFrame - 1) done[i] = true;
    }
    if (progressed) idleSince = std::chrono::steady_clock::now();
    else std::this_thread::sleep_for(10ms);
  }
  std::size_t received = 0;
  for (std::size_t s : sent) received += s;
  ASSERT_GT(received, static_cast<std::size_t>(kBudget / 2)) << "the frames did not reach the daemon";

  // What the frames hold, and the most the process ever held, stay within the budget (allowances and
  // a little slack for the rest of the process beside it).
  long slackKb = 32 * 1024;
#if defined(__SANITIZE_ADDRESS__)
  slackKb += kBudget / 1024 / 8;  // AddressSanitizer's shadow: an eighth of the memory the frames touch
#endif
  EXPECT_LT(statusKb("VmRSS") - before, kBudget / 1024 + slackKb);
  EXPECT_LT(statusKb("VmHWM") - before, kBudget / 1024 + slackKb);
  expectServed(port);
  EXPECT_TRUE(daemonRunning());
}

TEST_F(DaemonProcessTest, ClientTextInTheTraceIsCutShort) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::string huge(1 << 20, 'x');
  // Another user names a 1 MiB profile: refused, and the refusal traced.
  const pid_t foreign = ::fork();
  if (foreign == 0) {
    if (::setuid(nobody->pw_uid) != 0) ::_exit(2);
    DaemonClient intruder(port);
    const bool sent = intruder.connected() &&
                      intruder.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", huge}});
    std::this_thread::sleep_for(500ms);
    ::_exit(sent ? 0 : 1);
  }
  // Root's own long texts: a refused name, an enumeration request and an unknown type.
  DaemonClient client(port);
  ASSERT_TRUE(client.sendMessage("PingMessage", {{"velmorUserName", huge}, {"profileName", huge}}));
  ASSERT_TRUE(client.sendMessage("Enumeration", {{"type", "NormalEnumeration"}, {"Paths", huge}}));
  ASSERT_TRUE(client.sendMessage("FireBackupTimer", {{"profileName", huge}}));
  int status = 0;
  ASSERT_EQ(::waitpid(foreign, &status, 0), foreign);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(client.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  ASSERT_TRUE(client.read(10s));

  const std::string trace = daemonTrace();
  std::istringstream lines(trace);
  std::size_t longest = 0;
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  EXPECT_LE(longest, 600u);
  for (const char* expected : {"Refused message \"PingMessage\" from uid", "Enumeration Received with Details",
                               "FireBackupTimer Message Received", "Refused FireBackupTimer message"})
    EXPECT_NE(trace.find(expected), std::string::npos) << expected;
  EXPECT_NE(trace.find("(1048578 bytes)"), std::string::npos);
}

// Descriptors the process holds open.
std::size_t openDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++count;
  return count;
}

// Files and folders below a folder.
std::size_t entriesBelow(const std::string& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

TEST_F(DaemonProcessTest, LoginsNamingMadeUpAccountsKeepDescriptorsAndFilesBounded) {
  giveRootLoginDetails({"acct"});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  ASSERT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));
  const std::size_t descriptorsBefore = openDescriptors(pid_);
  const std::size_t filesBefore = entriesBelow(dir_.file("var/lib/velmor"));
  ASSERT_GT(descriptorsBefore, 0u);

  // 2,000 sign-ins of nobody's own profile, each naming an account its login details do not name, over
  // connections opened one after another; a ping at the end of each tells when the daemon has read them.
  constexpr int kConnections = 20, kLoginsPerConnection = 100;
  const pid_t client = ::fork();
  if (client == 0) {
    if (::setuid(kNobody) != 0) ::_exit(2);
    for (int c = 0; c < kConnections; ++c) {
      DaemonClient nobody(port);
      if (!nobody.connected()) ::_exit(3);
      for (int i = 0; i < kLoginsPerConnection; ++i) {
        const std::string account = "madeup" + std::to_string(c * kLoginsPerConnection + i);
        if (!nobody.sendMessage(i % 2 ? "AutoLogin" : "NormalLogin",
                                {{"velmorUserName", account}, {"profileName", "nobody"}, {"userType", 1}}))
          ::_exit(4);
      }
      if (!nobody.sendMessage("PingFromMonitor", {{"velmorUserName", ""}, {"profileName", "nobody"}})) ::_exit(5);
      const auto answer = nobody.read(30s);
      if (!answer || answer->value("type", "") != "ResetProfileUser") ::_exit(6);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The last connection may still be closing on the daemon's side.
  constexpr std::size_t kSlack = 4;
  for (int i = 0; i < 200 && openDescriptors(pid_) > descriptorsBefore + kSlack; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_LE(openDescriptors(pid_), descriptorsBefore + kSlack);
  EXPECT_LE(entriesBelow(dir_.file("var/lib/velmor")), filesBefore + kSlack);

  // And it still answers a new client.
  DaemonClient another(port);
  ASSERT_TRUE(another.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  EXPECT_EQ(another.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));
}

// A binary property list { UTF-16 "a\0": "a" }, and an XML one nested 100,000 arrays deep.
std::string keyHoldingUPlus0000() {
  std::string out = "bplist00";
  out += std::string("\xD1\x01\x02", 3) + std::string("\x62\x00\x61\x00\x00", 5) + "\x51\x61";
  out += std::string("\x08\x0B\x10", 3);                   // offsets of the three objects
  out += std::string(6, '\0') + std::string("\x01\x01", 2);  // offset and reference sizes
  out += std::string(7, '\0') + "\x03" + std::string(8, '\0') + std::string(7, '\0') + "\x12";
  return out;
}

std::string nested100000() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
  for (int i = 0; i < 100000; ++i) xml += "<array>";
  for (int i = 0; i < 100000; ++i) xml += "</array>";
  return xml + "</plist>";
}

// Points the daemon's resource at last-login details of the console user inside the temporary folder
// instead of root's home, and returns their path.
std::string useLastLoginDetailsIn(testsupport::TempDir& dir) {
  const std::string details = dir.file("home/.config/velmor/LastLoginDetails.plist");
  const std::string resource = dir.file("bundle/Localizable.plist");
  auto values = platform::PropertyList::readDictionary(resource);
  EXPECT_TRUE(values);
  if (!values) return details;
  (*values)["LastUserLoginDetailsFilePath"] = details;
  EXPECT_TRUE(platform::PropertyList::writeFile(resource, *values, 0644));
  return details;
}

TEST_F(DaemonProcessTest, DamagedLoginDetailsOfTheConsoleUserAreReportedAndTheDaemonServesOn) {
  ASSERT_EQ(keyHoldingUPlus0000().size(), 53u);
  const std::string details = useLastLoginDetailsIn(dir_);

  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"key holding U+0000", keyHoldingUPlus0000()}, {"nested 100,000 deep", nested100000()}};
  giveRootLoginDetails({"acct"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("home/.config/velmor/LastLoginDetails.plist", c.bytes);
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);
    DaemonClient monitor(port);
    ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
    EXPECT_EQ(monitor.read(), ClientLinkMessage::make("ResetProfileUser", {{"root", "acct"}}));

    const std::string trace = dir_.file("var/log/velmor/DaemonTrace.log");
    const std::string line = "Login details file " + details + " is damaged";
    for (int i = 0; i < 200 && testsupport::TempDir::read(trace).find(line) == std::string::npos; ++i)
      std::this_thread::sleep_for(25ms);
    EXPECT_NE(testsupport::TempDir::read(trace).find(line), std::string::npos) << testsupport::TempDir::read(trace);
    EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "the daemon ended";

    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::filesystem::remove(portFile());
  }
}

TEST_F(DaemonProcessTest, WithoutAnActiveSeatTheVariableNamesTheConsoleUser) {
  if (std::filesystem::exists("/run/systemd/seats/seat0")) GTEST_SKIP() << "logind has a seat here";
  // The profile has login details of the account, so the daemon acts on its login: the resource places
  // them ("<home>/<account>") inside the temporary folder instead of root's home.
  const std::string resource = dir_.file("bundle/Localizable.plist");
  auto values = platform::PropertyList::readDictionary(resource);
  ASSERT_TRUE(values);
  (*values)["LoginDetailsFilePath"] = dir_.file("homes%@/%@/LoginDetails.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(resource, *values, 0644));
  dir_.write("homes/root/acct/LoginDetails.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("homes/root/acct/LoginDetails.plist"),
                                                platform::PlistDict{{"Username", "acct"}}));
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  ASSERT_TRUE(app.sendMessage("NormalLogin", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  std::optional<Json> lock;
  for (int i = 0; i < 10 && !lock; ++i) {
    const auto message = app.read();
    if (!message) break;
    if (message->value("type", "") == "RemoteManage") lock = message;
  }
  ASSERT_TRUE(lock) << testsupport::TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log"));
  EXPECT_EQ((*lock)["data"]["ChannelType"], "UpdateLockDetails");
  EXPECT_EQ((*lock)["data"]["profile"], "root");
}

TEST_F(DaemonProcessTest, CoreOperationRequestsItCannotRunAreRefusedAndNothingIsRecorded) {
  // The profile's login details of "acct" and the account's kind lie inside the temporary folder.
  const std::string resource = dir_.file("bundle/Localizable.plist");
  auto values = platform::PropertyList::readDictionary(resource);
  ASSERT_TRUE(values);
  (*values)["LoginDetailsFilePath"] = dir_.file("homes%@/%@/LoginDetails.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(resource, *values, 0644));
  dir_.write("homes/root/acct/LoginDetails.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("homes/root/acct/LoginDetails.plist"),
                                                platform::PlistDict{{"Username", "acct"}}, 0600));
  dir_.write("var/lib/velmor/users/acct/UserInfo.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("var/lib/velmor/users/acct/UserInfo.plist"),
                                                platform::PlistDict{{"dedup", "off"}}, 0644));
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", "root"}}));

  auto request = [](int type, int detailed, int action, const char* account = "acct") {
    return Json{{"userName", account},          {"profileName", "root"},     {"operationType", type},
                {"operationDetailedType", detailed}, {"operationStartType", 0}, {"serverType", 0},
                {"actionType", action}};
  };
  const struct {
    Json data;
    std::string refusal;
  } cases[] = {
      {request(0, 12, 0), "Cannot start operation with details : " + request(0, 12, 0).dump() +
                              " , as the detailed type does not belong to the operation type"},
      {request(1, 0, 0), "Cannot start operation with details : " + request(1, 0, 0).dump() +
                             " , as the detailed type does not belong to the operation type"},
      {request(0, 0, 0, "nodetails"), "Cannot start operation with details : " + request(0, 0, 0, "nodetails").dump() +
                                          " , as the profile has no login details for the account"},
      {request(0, 0, 3), "Cannot stop operation with details : " + request(0, 0, 3).dump() +
                             " , as no operation runs in its slot"},
      {request(2, 2, 1), "Cannot pause operation with details : " + request(2, 2, 1).dump() +
                             " , as no operation runs in its slot"},
  };
  for (const auto& c : cases) ASSERT_TRUE(app.sendMessage("clientCoreOperation", c.data));
  // Answered once the daemon has handled everything before it on this connection.
  ASSERT_TRUE(app.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  std::optional<Json> reply;
  while ((reply = app.read(10s)) && (*reply)["type"] != "ResetProfileUser") {
  }
  ASSERT_TRUE(reply) << testsupport::TempDir::read(dir_.file("daemon.out"));

  const std::string interactive = testsupport::TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
  for (const auto& c : cases) EXPECT_NE(interactive.find(c.refusal), std::string::npos) << c.refusal << "\n" << interactive;
  EXPECT_FALSE(testsupport::TempDir::exists(dir_.file("var/lib/velmor/CurrentJobs.plist")));
  expectServed(port);
  EXPECT_TRUE(daemonRunning());
}

TEST_F(DaemonProcessTest, AnAdmittedBackupRunsToItsCompletionMessageAndFreesItsSlot) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  // The profile's own login details of a storage-service account, and the account's kind.
  const std::string details = profile->home() + "/.config/velmor/acct/LoginDetails.plist";
  std::filesystem::create_directories(std::filesystem::path(details).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(details, platform::PlistDict{{"VelmorUsername", "acct"}}, 0600));
  for (const std::string& path : {profile->home() + "/.config", profile->home() + "/.config/velmor",
                                  profile->home() + "/.config/velmor/acct", details})
    ASSERT_EQ(::chown(path.c_str(), profile->uid(), profile->gid()), 0) << path;
  dir_.write("var/lib/velmor/users/acct/UserInfo.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("var/lib/velmor/users/acct/UserInfo.plist"),
                                                platform::PlistDict{{"dedup", "off"}}, 0644));
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile->name()}}));

  const Json backup = {{"userName", "acct"},      {"profileName", profile->name()}, {"operationType", 0},
                       {"operationDetailedType", 0}, {"operationStartType", 0},        {"serverType", 0},
                       {"actionType", 0}};
  const std::string interactivePath = dir_.file("var/log/velmor/InteractiveTrace.log");
  const std::string removed = "Completed and removed from controller for user: acct";
  auto countIn = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(app.sendMessage("clientCoreOperation", backup));
    // The start message leaves from a background queue, so it may come before or after the end.
    std::optional<Json> started, completed;
    while (!(started && completed)) {
      const auto message = app.read(20s);
      ASSERT_TRUE(message) << testsupport::TempDir::read(interactivePath);
      if ((*message)["type"] != "operationProgress") continue;
      EXPECT_EQ((*message)["userName"], "acct");
      EXPECT_EQ((*message)["profileName"], profile->name());
      if ((*message)["progressType"] == 0) started = message;
      if ((*message)["progressType"] == 6) completed = message;
    }
    const Json& data = (*completed)["operationData"];
    EXPECT_EQ(data["completionStatus"], 1) << completed->dump();
    EXPECT_TRUE(data.contains("statsData")) << completed->dump();
    EXPECT_FALSE(data.contains("errorData")) << completed->dump();

    // The coordinator lets the slot go right after the message, on the operation's thread.
    std::string interactive;
    for (int i = 0; i < 800 && countIn(interactive, removed) < static_cast<std::size_t>(run); ++i) {
      std::this_thread::sleep_for(25ms);
      interactive = testsupport::TempDir::read(interactivePath);
    }
    ASSERT_EQ(countIn(interactive, removed), static_cast<std::size_t>(run)) << interactive;
    const auto jobs = platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/CurrentJobs.plist"));
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->count("acct"), 0u);
  }
  // The login details give no private key: the backup manager ends the backup before any engine.
  EXPECT_NE(testsupport::TempDir::read(interactivePath).find("Reason: The private key of the account is missing."),
            std::string::npos)
      << testsupport::TempDir::read(interactivePath);
  expectServed(port);
  EXPECT_TRUE(daemonRunning());
}

TEST_F(DaemonProcessTest, AnOperationsLogsReachTheProfileAndItsRowsTheMonitor) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  const std::string details = profile->home() + "/.config/velmor/acct/LoginDetails.plist";
  std::filesystem::create_directories(std::filesystem::path(details).parent_path());
  ASSERT_TRUE(
      platform::PropertyList::writeFile(details, platform::PlistDict{{"VelmorUsername", "acct"}}, 0600));
  for (const std::string& path : {profile->home() + "/.config", profile->home() + "/.config/velmor",
                                  profile->home() + "/.config/velmor/acct", details})
    ASSERT_EQ(::chown(path.c_str(), profile->uid(), profile->gid()), 0) << path;
  std::filesystem::create_directories(dir_.file("var/lib/velmor/users/acct"));
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("var/lib/velmor/users/acct/UserInfo.plist"),
                                                platform::PlistDict{{"dedup", "off"}}, 0644));
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  DaemonClient app(port);
  DaemonClient monitor(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile->name()}}));
  ASSERT_TRUE(
      monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile->name()}}));
  // The monitor's registration is done once its ping is answered.
  for (auto reply = monitor.read(10s); reply && (*reply)["type"] != "ResetProfileUser";
       reply = monitor.read(10s)) {
  }

  ASSERT_TRUE(app.sendMessage("clientCoreOperation", {{"userName", "acct"},
                                                      {"profileName", profile->name()},
                                                      {"operationType", 0},
                                                      {"operationDetailedType", 0},
                                                      {"operationStartType", 0},
                                                      {"serverType", 0},
                                                      {"actionType", 0}}));
  // The start message leaves from a background queue, so it may come before or after the end.
  std::optional<Json> started, completed;
  while (!(started && completed)) {
    const auto message = app.read(20s);
    ASSERT_TRUE(message) << daemonTrace();
    if ((*message)["type"] != "operationProgress") continue;
    if ((*message)["progressType"] == 0) started = message;
    if ((*message)["progressType"] == 6) completed = message;
  }
  const Json& data = (*completed)["operationData"];
  EXPECT_EQ(data["completionStatus"], 1);
  EXPECT_EQ(data["shouldShowDisplaySummary"], "1");
  EXPECT_FALSE(data.contains("errorData"));
  const Json& stats = data["statsData"];
  for (const char* count : {"fileCountConsideredForEngine", "fileCountSuccessForEngine",
                            "totalBackedUpFileSizeForEngine"})
    EXPECT_EQ(stats.value(count, "?"), "0") << count;
  EXPECT_EQ(stats.value("DidFailureCountMismatchOccur", true), false);
  EXPECT_FALSE(stats.value("startTime", "").empty());
  EXPECT_FALSE(stats.value("endTime", "").empty());
  // The login details give no private key: the backup manager ends the backup before any engine.
  EXPECT_EQ(stats.value("errorString", ""),
            "Unable to perform the backup operation.\nReason: The private key of the account is missing.");

  // The profile's monitor shows the operation's row while it runs, then its result.
  std::vector<std::string> rows;
  while (rows.size() < 2) {
    const auto message = monitor.read(20s);
    ASSERT_TRUE(message) << daemonTrace();
    if ((*message)["type"] == "InProgressLog") rows.push_back((*message)["data"]["Status"]);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Inprogress", "Failure"}));

  // The session-log folder of the profile, the user's own.
  const std::string logs = profile->home() + "/.local/share/velmor/SessionLogs";
  std::vector<std::string> backupFiles, indexFiles;
  // The monitor's last row can come before the last of the three files is in place, and a file is made
  // before it is given to its owner.
  const auto ownedByProfile = [&](const std::string& name) {
    struct stat st {};
    return ::lstat((logs + "/Backup/" + name).c_str(), &st) == 0 && st.st_uid == profile->uid();
  };
  for (int i = 0; i < 1000 && (backupFiles.size() < 3 || !std::all_of(backupFiles.begin(), backupFiles.end(), ownedByProfile)); ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    backupFiles.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logs + "/Backup", error))
      if (const std::string name = entry.path().filename().string(); name.front() != '.')  // not one being written
        backupFiles.push_back(name);
  }
  for (const auto& entry : std::filesystem::directory_iterator(logs + "/LOGXML"))
    if (entry.path().extension() == ".xml") indexFiles.push_back(entry.path().string());
  ASSERT_EQ(backupFiles.size(), 3u);
  std::sort(backupFiles.begin(), backupFiles.end());
  const std::string detailsLog = logs + "/Backup/" + backupFiles[0];
  EXPECT_EQ(backupFiles[1], backupFiles[0] + ".summary");
  EXPECT_EQ(backupFiles[2], backupFiles[0] + "_info");
  EXPECT_NE(testsupport::TempDir::read(detailsLog).find("Backup operation failed."), std::string::npos);
  for (const std::string& file : {detailsLog, detailsLog + ".summary", detailsLog + "_info"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, profile->uid()) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
  ASSERT_EQ(indexFiles.size(), 1u);
  const std::string index = testsupport::TempDir::read(indexFiles[0]);
  std::size_t records = 0;
  for (std::size_t at = index.find("<record>"); at != std::string::npos; at = index.find("<record>", at + 1))
    ++records;
  EXPECT_EQ(records, 1u) << index;
  EXPECT_NE(index.find("<status>Failure</status>"), std::string::npos) << index;
  expectServed(port);
  EXPECT_TRUE(daemonRunning());
}

// Whether the user may reach and run the built daemon (a build tree inside a private home folder is not).
bool userCanRunDaemon(uid_t user) {
  const std::string program = env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon";
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(::setuid(user) == 0 && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DaemonProcessTest, AnyoneButTheSuperUserGetsASilentSuccessfulExit) {
  if (!userCanRunDaemon(kNobody)) GTEST_SKIP() << "the build tree is not reachable for nobody";
  const pid_t pid = spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), kNobody);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::TempDir::read(dir_.file("daemon.out")), "");
  EXPECT_FALSE(std::filesystem::exists(portFile()));
}

}  // namespace
}  // namespace velmor::daemon
