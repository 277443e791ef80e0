// The older runner's account check: the readers of the captured output, the storage-service preparation
// with the local-server marker, and the rsync account's dry runs against the rsync stand-in behind its TLS
// tunnel, as the profile's user.
#include "daemon/legacy/AccountValidation.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/legacy/AccountServerLookups.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/UniqueFd.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(AccountValidationReaders, TheRsyncExitCodeOfTheFirstCleanupLineDecides) {
  struct Case {
    const char* what;
    const char* output;
    bool expected;
  };
  const Case cases[] = {
      {"code 0", "opening tcp connection\n_exit_cleanup(code=0, file=main.c, line=1338): about to call exit(0)\n",
       true},
      {"code 5 then 0", "_exit_cleanup(code=5, file=main.c, line=1)\n_exit_cleanup(code=0, file=main.c, line=2)\n",
       false},
      {"no cleanup line", "@ERROR: auth failed on module dunmeer\n", false},
      {"a role prefix", "[generator] _exit_cleanup(code=0, file=main.c, line=1338): about to call exit(0)\n", true},
      {"a role prefix and a failure", "[Receiver] _exit_cleanup(code=5, file=main.c, line=1)\n", false},
      {"the marker inside another line", "note: _exit_cleanup(code=0, x\n", false},
      {"no number", "_exit_cleanup(code=, file=main.c)\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AccountValidation::isLoginSuccessText(c.output), c.expected) << c.what;
}

class AccountValidationTest : public ::testing::Test {
 protected:
  AccountValidationTest() {
    ::chmod(dir_.path().c_str(), 0755);
    host_.outputPath = dir_.file("state/SchedulerLoginInfo");
    fs::create_directories(dir_.file("state"));
    host_.localServerMarkerPath = dir_.file("ipAddress.txt");
    host_.siteHost = "www.velmor.example";
    host_.trace = [this](const std::string& line) { traces_.push_back(line); };
    host_.interactiveSession = [this](const std::string& line) { interactive_.push_back(line); };
    host_.appendToSessionFile = [this](const std::string& path, const std::string& text) {
      session_.push_back(path + ": " + text);
    };
    host_.getZTSSrvPort = [](const std::string& profile) { return profile == "ann" ? "8443" : "?"; };
    fields_.gVelmorUserName = "ann";
    fields_.currentdunmeerUserName = "ann_295a88ec";
  }
  void output(const std::string& text) { dir_.write("state/SchedulerLoginInfo", text); }

  TempDir dir_;
  AccountValidation::Host host_;
  OlderAccountFields fields_;
  std::vector<std::string> traces_, interactive_, session_;
};

TEST_F(AccountValidationTest, TheStorageUtilitysOutputIsClassifiedAndItsRefusalsReported) {
  struct Case {
    const char* what;
    std::optional<std::string> output;
    bool expected;
  };
  const Case cases[] = {
      {"established", "\n\nconnection established to s1\n", true},
      {"user root", "connection established\n@ERROR: Connection failed. Reason: failed to establish user root\n",
       false},
      {"server root", "@ERROR: Connection failed. Reason: failed to locate server root", false},
      {"protocol mismatch", "@ERROR: protocol version mismatch -- is your shell clean?", false},
      {"cancelled", "@ERROR: account has been cancelled", false},
      {"empty", "", false},
      {"missing", std::nullopt, false},
  };
  AccountValidation validation(host_);
  for (const auto& c : cases) {
    fs::remove(host_.outputPath);
    if (c.output) output(*c.output);
    EXPECT_EQ(validation.isZtsLoginSuccess(fields_, "/logs/session.txt"), c.expected) << c.what;
  }
  const std::string advice =
      "You are currently using an older version of the application. Download and install the latest version "
      "from www.velmor.example";
  EXPECT_EQ(session_, (std::vector<std::string>{"/logs/session.txt: " + advice}));
  EXPECT_EQ(interactive_, (std::vector<std::string>{advice}));
  EXPECT_NE(std::find(traces_.begin(), traces_.end(), advice), traces_.end());
  EXPECT_NE(std::find(traces_.begin(), traces_.end(),
                      "Unable to connect to Velmor. Reason: account 'ann' has been canceled."),
            traces_.end());

  // A long refusal is traced at most 4 KiB long.
  traces_.clear();
  output("@ERROR: Connection failed. Reason: failed to locate server root\n" + std::string(10000, 'x'));
  EXPECT_FALSE(validation.isZtsLoginSuccess(fields_, ""));
  ASSERT_EQ(traces_.size(), 2u);
  EXPECT_EQ(traces_[1].size(), AccountValidation::kTracedOutputBytes);
}

TEST_F(AccountValidationTest, TheLocalServerMarkerAndTheServerNameDecideTheStorageServicePreparation) {
  AccountServerLookups::Hosts hosts;
  hosts.pairs = {{"api1.example", "www1.example"}};
  const AccountServerLookups lookups(hosts, [](const HttpRequest&) { return std::nullopt; },
                                     [](const std::string&) {});
  struct Case {
    const char* what;
    std::optional<std::string> marker;
    bool local;
    std::string port;
  };
  const Case cases[] = {
      {"zts", "zts\n", false, "--port=8443"},
      {"dunmeer", "dunmeer", false, "--port=8443"},
      {"another text", "--port=873", true, "--port=873"},
      {"absent", std::nullopt, false, "--port=8443"},
  };
  AccountValidation validation(host_);
  for (const auto& c : cases) {
    fs::remove(host_.localServerMarkerPath);
    if (c.marker) dir_.write("ipAddress.txt", *c.marker);
    ::chmod(host_.localServerMarkerPath.c_str(), 0644);
    output("old run");
    fields_.mIsUseSSL = true;
    fields_.gServerName = "www1.example";
    EXPECT_TRUE(validation.isValidZtsUser(fields_, "ann", lookups)) << c.what;
    EXPECT_EQ(fields_.LOCALSERVER, c.local) << c.what;
    EXPECT_EQ(fields_.portText, c.port) << c.what;
    EXPECT_FALSE(fields_.mIsUseSSL);
    EXPECT_EQ(fields_.gQuotaServerName, "api1.example");
    EXPECT_EQ(fields_.gUserAtServer, "ann_295a88ec@www1.example::dunmeer");
    EXPECT_FALSE(TempDir::exists(host_.outputPath)) << "the old output goes";
  }
  // A marker others may write, or one another user owns, is no local-server marker.
  dir_.write("ipAddress.txt", "local");
  ::chmod(host_.localServerMarkerPath.c_str(), 0666);
  validation.isValidZtsUser(fields_, "ann", lookups);
  EXPECT_FALSE(fields_.LOCALSERVER);
  if (::geteuid() == 0) {
    ::chmod(host_.localServerMarkerPath.c_str(), 0644);
    ASSERT_EQ(::chown(host_.localServerMarkerPath.c_str(), 65534, 65534), 0);
    validation.isValidZtsUser(fields_, "ann", lookups);
    EXPECT_FALSE(fields_.LOCALSERVER);
  }

  fields_.gServerName.clear();
  fields_.isValidUser = true;
  EXPECT_FALSE(validation.isValidZtsUser(fields_, "ann", lookups));
  EXPECT_FALSE(fields_.isValidUser);
}

TEST_F(AccountValidationTest, AStorageServiceAccountAsksTheDailyRuleAndPasses) {
  std::vector<std::string> asked;
  host_.makeScriptCallPerDay = [&](OlderAccountFields&, const std::string& account, const std::string&) {
    asked.push_back(account);
    return false;
  };
  AccountValidation validation(host_);
  fields_.mIsZTSUser = true;
  EXPECT_TRUE(validation.isValidUser(fields_, "", "ann"));
  EXPECT_TRUE(validation.isValidUser(fields_, "ann", "ann"));
  EXPECT_EQ(asked, (std::vector<std::string>{"ann"}));
}

// A listener that counts the connections it was offered.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_.get(), 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }
  bool offered() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// The tunnel of the check, led to the stand-in's TLS port and trusting the test authority.
class StandInTunnel : public AccountValidation::Tunnel {
 public:
  StandInTunnel(const TempDir& dir, std::uint16_t tlsPort) : dir_(dir), tlsPort_(tlsPort) {}
  std::optional<std::uint16_t> launch(const std::string& account, const std::string&) override {
    VelmorSSLTunnel::Configuration c;
    c.program = "/usr/bin/stunnel4";
    c.configurationPath = dir_.file("run/tunnel/" + account + ".conf");
    c.pidPath = dir_.file("run/tunnel-pid/" + account + ".pid");
    c.server = "localhost";
    c.serverPort = std::to_string(tlsPort_);
    c.acceptPort = std::to_string(Listener().port());
    c.caFile = testsupport::HttpsStandIn::certificates().caCertificatePath;
    std::string error;
    if (!tunnel_.launchStunnel(c, error)) return std::nullopt;
    ++launches;
    return tunnel_.acceptPort();
  }
  void stop() override { tunnel_.stop(); }
  int launches = 0;

 private:
  const TempDir& dir_;
  std::uint16_t tlsPort_;
  VelmorSSLTunnel tunnel_;
};

class AccountValidationRunTest : public AccountValidationTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the check runs rsync as another user";
    if (!testsupport::RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync and stunnel4";
    std::string why;
    profile_ = testsupport::TestProfile::create(&why);
    if (!profile_) GTEST_SKIP() << why;
    server_ = std::make_unique<testsupport::RsyncServerStandIn>("ann", "right pass");
    ASSERT_TRUE(server_->start(why)) << why;
    // rsync behind a root-owned wrapper that tells whose rights it runs with.
    fs::create_directories(dir_.file("bin"));
    ::chmod(dir_.file("bin").c_str(), 0755);
    host_.rsyncProgram =
        dir_.write("bin/rsync", "#!/bin/sh\necho \"child uid $(id -u)\" >&2\nexec /usr/bin/rsync \"$@\"\n");
    ::chmod(host_.rsyncProgram.c_str(), 0755);
    tunnel_ = std::make_shared<StandInTunnel>(dir_, server_->tlsPort());
    host_.tunnel = tunnel_;
    host_.tunnelEnabled = [this] { return tunnelSwitch_; };
    host_.afterFailedAttempt = [this](OlderAccountFields&, const std::string& account, const std::string&) {
      failed_.push_back(account);
    };
    fields_.mIsUseSSL = true;
    fields_.gServerName = "storage.example";
    unsetenv("RSYNC_PASSWORD");
  }
  // How often the rsync daemon's log names this event.
  int logged(const std::string& event) const {
    const std::string log = server_->log();
    int count = 0;
    for (auto at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) ++count;
    return count;
  }
  bool passwordInTraces(const std::string& password) const {
    for (const auto& line : traces_)
      if (line.find(password) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<testsupport::RsyncServerStandIn> server_;
  std::shared_ptr<StandInTunnel> tunnel_;
  bool tunnelSwitch_ = true;
  std::vector<std::string> failed_;
};

TEST_F(AccountValidationRunTest, TheRightPasswordPassesAtTheFirstAttemptAsTheProfilesUser) {
  fields_.scriptPassword = "right pass";
  AccountValidation validation(host_);
  EXPECT_TRUE(validation.isValidUser(fields_, "ann", profile_->name())) << TempDir::read(host_.outputPath);
  EXPECT_EQ(tunnel_->launches, 1);
  EXPECT_EQ(logged("auth failed"), 0) << server_->log();
  EXPECT_EQ(logged("on dunmeer"), 1) << server_->log();
  EXPECT_TRUE(failed_.empty());
  const std::string captured = TempDir::read(host_.outputPath);
  EXPECT_NE(captured.find("child uid " + std::to_string(profile_->uid())), std::string::npos) << captured;
  struct stat st {};
  ASSERT_EQ(::stat(host_.outputPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_FALSE(passwordInTraces("right pass"));
  EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr);
}

TEST_F(AccountValidationRunTest, AWrongPasswordFailsAfterSixAttemptsAllThroughTheTunnel) {
  Listener clearPort;  // where a connection in the clear would go
  fields_.scriptPassword = "wrong pass";
  AccountValidation validation(host_);
  EXPECT_FALSE(validation.isValidUser(fields_, "ann", profile_->name()));
  EXPECT_EQ(tunnel_->launches, AccountValidation::kAttempts);
  EXPECT_EQ(logged("auth failed on module dunmeer"), AccountValidation::kAttempts) << server_->log();
  EXPECT_EQ(failed_.size(), static_cast<std::size_t>(AccountValidation::kAttempts));
  EXPECT_FALSE(clearPort.offered());
  EXPECT_TRUE(fields_.mIsUseSSL) << "the tunnel is never given up";
  // The refusal came on standard error and is in the file for the readers.
  EXPECT_NE(TempDir::read(host_.outputPath).find("@ERROR"), std::string::npos);
  for (const auto& line : traces_)
    if (line.find(host_.rsyncProgram) == 0) { EXPECT_NE(line.find("ann@127.0.0.1::dunmeer"), std::string::npos) << line; }
  EXPECT_FALSE(passwordInTraces("wrong pass"));
  EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr);
}

TEST_F(AccountValidationRunTest, AnAccountNameThatLooksLikeAnOptionIsTheModulesUser) {
  // "-eann" read as an option would make "ann@..." rsync's remote shell and leave no module to list.
  server_ = std::make_unique<testsupport::RsyncServerStandIn>("-eann", "right pass");
  std::string why;
  ASSERT_TRUE(server_->start(why)) << why;
  tunnel_ = std::make_shared<StandInTunnel>(dir_, server_->tlsPort());
  host_.tunnel = tunnel_;
  fields_.scriptPassword = "right pass";
  AccountValidation validation(host_);
  EXPECT_TRUE(validation.isValidUser(fields_, "-eann", profile_->name())) << TempDir::read(host_.outputPath);
  EXPECT_EQ(logged("on dunmeer"), 1) << server_->log();
}

TEST_F(AccountValidationRunTest, WithTheTunnelSwitchedOffTheCheckFailsWithoutARun) {
  const std::string preference = dir_.write("DaemonPreferences.plist", "unchanged");
  tunnelSwitch_ = false;
  fields_.scriptPassword = "right pass";
  AccountValidation validation(host_);
  EXPECT_FALSE(validation.isValidUser(fields_, "ann", profile_->name()));
  EXPECT_EQ(tunnel_->launches, 0);
  EXPECT_EQ(logged("dunmeer"), 0) << server_->log();
  EXPECT_EQ(TempDir::read(preference), "unchanged");
}

}  // namespace
}  // namespace velmor::daemon
