// An rsync account backs up through the real VelmorDaemon over the client link: the daemon starts its own
// secure tunnel on a port it holds, which checks the far end's certificate, and the real rsync client,
// started through the rsync-side stand-in, carries the set through it into Debian's rsync daemon behind a
// server-side tunnel.
// The daemon is a child on a temporary resource; the profile is a throwaway local user (so the test runs
// only as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/db/Database.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::RsyncServerStandIn;
using testsupport::TempDir;

constexpr const char* kTypedName = "JDoe";
constexpr const char* kPassword = "rsync pass 1";

// The machine's names resolved as on a stock Debian 12, whose hosts file gives "localhost" the IPv6
// loopback as well, so that the resolver answers ::1 first: a hosts file of that form over /etc/hosts in a
// mount namespace of this test's thread alone, which the daemon and the programs it runs inherit. The
// thread is back in its own namespace when the object goes.
class DebianHostsFile {
 public:
  explicit DebianHostsFile(const TempDir& dir)
      : original_(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    const std::string hosts =
        dir.write("hosts", "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n");
    ::chmod(hosts.c_str(), 0644);
    if (original_ < 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      error_ = std::strerror(errno);
  }
  ~DebianHostsFile() {
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNS);
      ::close(original_);
    }
  }
  DebianHostsFile(const DebianHostsFile&) = delete;
  DebianHostsFile& operator=(const DebianHostsFile&) = delete;
  const std::string& error() const { return error_; }

  // The address the resolver gives "localhost" first.
  static std::string firstAddressOfLocalhost() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo("localhost", "873", &hints, &found) != 0 || !found) return {};
    char text[NI_MAXHOST] = {};
    ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    return text;
  }

 private:
  int original_ = -1;
  std::string error_;
};

// Another local user's listener at an address and port, waiting for someone else's rsync login: a small
// program run as that user which says whether it listens and names every connection it takes.
class ForeignListener {
 public:
  ForeignListener(const testsupport::TestProfile& user, const std::string& address, std::uint16_t port)
      : process_("/usr/bin/python3", {"-c", kProgram, address, std::to_string(port)}) {
    process_.setUser(user.name());
    process_.setWorkingDirectory(user.home());
    const auto take = [this](std::string_view chunk) {
      std::lock_guard lock(mutex_);
      output_.append(chunk);
    };
    process_.start(take, take, [](const platform::ProcessResult&) {});
    for (int i = 0; i < 400 && output().find("ready") == std::string::npos; ++i)
      std::this_thread::sleep_for(25ms);
  }
  ~ForeignListener() {
    process_.sendSignal(SIGKILL);
    process_.waitUntilExit();
  }
  bool listens() const { return output().find("listening") != std::string::npos; }
  bool tookAConnection() const { return output().find("connection") != std::string::npos; }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  static constexpr const char* kProgram = R"(
import select, socket, sys
address, port = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ":" in address else socket.AF_INET
s = socket.socket(family, socket.SOCK_STREAM)
if family == socket.AF_INET6:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind((address, port))
    s.listen(8)
    print("listening", flush=True)
except OSError as e:
    print("refused", e.errno, flush=True)
    s = None
print("ready", flush=True)
while s is not None:
    select.select([s], [], [])
    peer, origin = s.accept()
    print("connection from", origin[0], flush=True)
    peer.settimeout(5)
    try:
        print("received", peer.recv(200), flush=True)
    except OSError:
        pass
    peer.close()
)";
  mutable std::mutex mutex_;
  std::string output_;
  platform::Process process_;
};

class RsyncAccountEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (!RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync and stunnel4";
    // The profile's user runs the utility from the test folder; the tunnel's user writes its pid file there.
    const std::string side = dir_.file("bin/rsync-side-standin");
    if (const auto why = prepareDaemonRun({{"ExecuterPath", side}, {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
    fs::create_directories(dir_.file("bin"));
    fs::copy_file(RsyncServerStandIn::sideProgram(), side);
    ::chmod(side.c_str(), 0755);
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    acceptPort_ = RsyncServerStandIn::freePort();
    writeRootFile(
        "etc/velmor/settings.plist",
        platform::PlistDict{{"BackupSetWalkFolderPause", "0"},
                            {"BackupSetWalkFilePause", "0"},
                            {"STunnelAcceptPort", std::to_string(acceptPort_)},
                            {"SchedulerSTunnelAcceptPort", std::to_string(RsyncServerStandIn::freePort())},
                            {"STunnelServerPort", std::to_string(server_.tlsPort())},
                            {"STunnelCAFile", testsupport::HttpsStandIn::certificates().caCertificatePath}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    makeAccount();
    makeTree();
  }

  void makeAccount() {
    // An account of the older kind: the typed name and its password reach the rsync daemon.
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"},
                                   {"Username", kTypedName},
                                   {"Password", encryptedString(kPassword)},
                                   {"isZTS", false},
                                   {"EncType", "DEFAULT"},
                                   {"serverName", "localhost"}});
    const platform::PlistDict rules{
        {"User specified Exclusion", platform::PlistDict{{home("tree/skipped"), true}}},
        {"Partial File Exclusion", platform::PlistDict{{"draft", true}}},
    };
    ownedPlist(".config/velmor/Velmor.plist", platform::PlistValue(platform::PlistDict{{"acct", rules}}));
    ownedPlist(".local/share/velmor/acct/BackupSet.plist",
               platform::PlistValue(platform::PlistArray{home("tree")}));
  }

  void makeTree() {
    expected_ = {{"a.txt", "alpha"},
                 {"sub/b.txt", "bravo bravo"},
                 {"sub/deeper/c.bin", std::string("\0\1\2c", 4)},
                 {"big.bin", std::string(300000, 'z')}};
    for (const auto& [name, text] : expected_) ownedFile("tree/" + name, text);
    ownedFile("tree/skipped/inside.txt", "excluded folder");
    ownedFile("tree/my-draft-notes.txt", "partial name");
  }

  struct Run {
    std::set<int> progressTypes;
    Json completion;
  };
  Run backUp(testsupport::DaemonClient& app, const Json& request) {
    Run run;
    EXPECT_TRUE(app.sendMessage("clientCoreOperation", request));
    while (true) {
      // Two engines starting at once on a fresh account may race to make its machine folder on the server;
      // the loser retries after the engines' 120 s retry wait.
      const auto message = app.read(150s);
      if (!message) {
        ADD_FAILURE() << "no completion; trace:\n"
                      << TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
        return run;
      }
      if ((*message)["type"] != "operationProgress") continue;
      const int type = (*message)["progressType"].get<int>();
      run.progressTypes.insert(type);
      if (type == 6) {
        run.completion = *message;
        return run;
      }
    }
  }

  // An interactive operation of the rsync account on the profile: a backup (0, 0) or a restore (2, 2).
  Json rsyncOperation(int type, int detailed, Json data = nullptr) const {
    Json request{{"userName", "acct"},      {"profileName", profile_->name()}, {"operationStartType", 0},
                 {"serverType", 3},         {"actionType", 0},                 {"operationType", type},
                 {"operationDetailedType", detailed}};
    if (!data.is_null()) request["operationData"] = std::move(data);
    return request;
  }

  // The coordinator lets the account's slot go just after the completion message: waits for the n-th time.
  void waitUntilSlotFree(std::size_t n) const {
    const std::string removed = "Completed and removed from controller for user: acct";
    for (int i = 0; i < 2400; ++i) {
      const std::string trace = TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
      std::size_t count = 0;
      for (auto at = trace.find(removed); at != std::string::npos; at = trace.find(removed, at + 1)) ++count;
      if (count >= n) return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the slot was not freed";
  }

  // The regular files below folder by their path inside the tree, wherever the tree lies below it.
  std::map<std::string, std::string> treeBelow(const std::string& folder) const {
    std::map<std::string, std::string> found;
    const std::string marker = home("tree/").substr(1);
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      const auto at = path.find(marker);
      if (at != std::string::npos) found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }

  // The paths the account's listing journals (finished ones, and the listing database they merge into)
  // hold, in the listing's record form.
  std::set<std::string> journaledPaths() const {
    std::set<std::string> paths;
    const std::string folder = dir_.file("var/lib/velmor/users/acct/LDB");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      const char* table = name.ends_with(".dkt") ? "FILE_TABLE_TEMP" : name == "acct.dk" ? "FILE_TABLE" : nullptr;
      if (!table) continue;
      velmor::Database db(entry.path().string());
      if (!db.openWithOutKey()) continue;
      auto rows = db.executeQuery(std::string("SELECT FILEPATH FROM ") + table);
      while (rows && rows->next()) paths.insert(rows->stringForColumnIndex(0));
    }
    return paths;
  }

  // What the module holds, by path inside the tree.
  std::map<std::string, std::string> storedTree() const { return treeBelow(server_.moduleFolder()); }

  RsyncServerStandIn server_{kTypedName, kPassword};
  std::uint16_t acceptPort_ = 0;
  std::map<std::string, std::string> expected_;
};

TEST_F(RsyncAccountEndToEndTest, ABackupAndARestoreGoThroughTheDaemonsTunnels) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(
      app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  const Run run = backUp(app, {{"userName", "acct"},
                               {"profileName", profile_->name()},
                               {"operationStartType", 0},
                               {"serverType", 3},
                               {"actionType", 0},
                               {"operationType", 0},
                               {"operationDetailedType", 0}});
  ASSERT_TRUE(run.completion.is_object());
  const Json& data = run.completion["operationData"];
  EXPECT_EQ(data["completionStatus"], 0) << data.dump() << "\nrsync log:\n" << server_.log();
  EXPECT_TRUE(run.progressTypes.count(0) && run.progressTypes.count(2)) << data.dump();
  EXPECT_EQ(data["statsData"].value("fileCountConsideredForEngine", ""), "4") << data.dump();
  EXPECT_EQ(data["statsData"].value("fileCountSuccessForEngine", ""), "4") << data.dump();
  EXPECT_EQ(storedTree(), expected_);
  EXPECT_GE(server_.connections(), 1);
  // The tunnel went with the run, and its configuration with it.
  EXPECT_FALSE(RsyncServerStandIn::answers(acceptPort_));
  EXPECT_FALSE(TempDir::exists(dir_.file("run/velmor/tunnel/Backup-acct.conf")));

  // The account's listing updater journals every backed-up file once the run has finished (its ticks are
  // 3 s apart; a bound against a hang, not a measure), and only those.
  std::set<std::string> journaled;
  for (int i = 0; i < 1200 && journaled.size() < expected_.size(); ++i) {
    std::this_thread::sleep_for(50ms);
    journaled = journaledPaths();
  }
  std::set<std::string> names;
  for (const std::string& path : journaled) names.insert(path.substr(path.find_last_of("\\/") + 1));
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "c.bin", "big.bin"}))
      << TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log"));

  // The same account's chosen files come back through the restore tunnel, byte for byte. The backup keeps
  // the tree below the computer's folder of the module.
  waitUntilSlotFree(1);
  const Run restored = backUp(
      app,
      {{"userName", "acct"},
       {"profileName", profile_->name()},
       {"operationStartType", 0},
       {"serverType", 3},
       {"actionType", 0},
       {"operationType", 2},
       {"operationDetailedType", 2},
       {"operationData",
        {{"restoreLocation", home("restored")},
         {"restoreSetSize",
          Json::array({{{"FileName", "/TestMac" + home("tree/a.txt")}, {"FileType", "File"}, {"fileSize", 5}},
                       {{"FileName", "/TestMac" + home("tree/big.bin")},
                        {"FileType", "File"},
                        {"fileSize", 300000}}})}}}});
  ASSERT_TRUE(restored.completion.is_object());
  const Json& restoreData = restored.completion["operationData"];
  EXPECT_EQ(restoreData["completionStatus"], 0) << restoreData.dump();
  EXPECT_EQ(
      treeBelow(home("restored")),
      (std::map<std::string, std::string>{{"a.txt", expected_["a.txt"]}, {"big.bin", expected_["big.bin"]}}));
  for (const auto& entry : fs::recursive_directory_iterator(home("restored"))) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, profile_->uid()) << entry.path();
  }
  EXPECT_FALSE(TempDir::exists(dir_.file("run/velmor/tunnel/Restore-acct.conf")));

  // A folder comes back through a listing of the module over the restore tunnel.
  waitUntilSlotFree(2);
  const Run folder = backUp(
      app, {{"userName", "acct"},
            {"profileName", profile_->name()},
            {"operationStartType", 0},
            {"serverType", 3},
            {"actionType", 0},
            {"operationType", 2},
            {"operationDetailedType", 2},
            {"operationData",
             {{"restoreLocation", home("restored-folder")},
              {"restoreSetSize",
               Json::array({{{"FileName", "/TestMac" + home("tree/sub")}, {"FileType", "Folder"}}})}}}});
  ASSERT_TRUE(folder.completion.is_object());
  const Json& folderData = folder.completion["operationData"];
  EXPECT_EQ(folderData["completionStatus"], 0) << folderData.dump();
  EXPECT_EQ(treeBelow(home("restored-folder")),
            (std::map<std::string, std::string>{{"sub/b.txt", expected_["sub/b.txt"]},
                                                {"sub/deeper/c.bin", expected_["sub/deeper/c.bin"]}}));
}

// The machine's settings fix the backup tunnel's port, and another local user listens there on both
// loopback addresses before the run, with "localhost" resolving to ::1 first. The listener on 127.0.0.1
// holds the address, so the daemon cannot take it and the run fails with the tunnel's error rather than go
// through someone else's socket; once that listener has gone, the run takes the address and goes through
// with the one on [::1] still waiting. Neither ever receives a connection.
TEST_F(RsyncAccountEndToEndTest, AnotherUsersListenerAtTheTunnelsPortNeverReceivesTheRun) {
  VELMOR_TEST_PROFILE_OR_SKIP(other);
  DebianHostsFile hosts(dir_);
  ASSERT_EQ(hosts.error(), "") << "the test's own hosts file cannot be put in place";
  if (DebianHostsFile::firstAddressOfLocalhost() != "::1")
    GTEST_SKIP() << "this machine's resolver does not answer ::1 first for localhost";
  auto onIPv4 = std::make_unique<ForeignListener>(*other, "127.0.0.1", acceptPort_);
  const ForeignListener onIPv6(*other, "::1", acceptPort_);
  ASSERT_TRUE(onIPv4->listens()) << onIPv4->output();
  ASSERT_TRUE(onIPv6.listens()) << onIPv6.output();

  const auto app = startAndGreet();
  ASSERT_TRUE(app);
  const Json backup = rsyncOperation(0, 0);
  const Run refused = backUp(*app, backup);
  ASSERT_TRUE(refused.completion.is_object());
  EXPECT_NE(refused.completion["operationData"]["completionStatus"], 0) << refused.completion.dump();
  EXPECT_NE(refused.completion.dump().find(VelmorSSLTunnel::kTunnelFailedError), std::string::npos)
      << refused.completion.dump();
  EXPECT_NE(interactiveTrace().find("is taken"), std::string::npos) << interactiveTrace();
  EXPECT_FALSE(onIPv4->tookAConnection()) << onIPv4->output();

  onIPv4.reset();
  waitUntilSlotFree(1);
  const Run run = backUp(*app, backup);
  ASSERT_TRUE(run.completion.is_object());
  EXPECT_EQ(run.completion["operationData"]["completionStatus"], 0) << run.completion.dump();
  EXPECT_EQ(storedTree(), expected_);
  EXPECT_FALSE(onIPv6.tookAConnection()) << onIPv6.output();
}

// With the machine's settings naming no local port, another local user listening first at the ports the
// tunnels of earlier releases always took stops nothing: each run's tunnel listens on a port the kernel gives
// it, rsync is sent there, and the other user's listeners never receive a connection.
TEST_F(RsyncAccountEndToEndTest, AnotherUserHoldingTheFormerTunnelPortsStopsNoRun) {
  VELMOR_TEST_PROFILE_OR_SKIP(other);
  writeRootFile("etc/velmor/settings.plist",
                platform::PlistDict{{"BackupSetWalkFolderPause", "0"},
                                    {"BackupSetWalkFilePause", "0"},
                                    {"STunnelServerPort", std::to_string(server_.tlsPort())},
                                    {"STunnelCAFile", testsupport::HttpsStandIn::certificates().caCertificatePath}});
  std::vector<std::unique_ptr<ForeignListener>> listeners;
  for (const std::uint16_t taken : {43719, 43718, 43721}) {
    listeners.push_back(std::make_unique<ForeignListener>(*other, "127.0.0.1", taken));
    if (!listeners.back()->listens()) GTEST_SKIP() << "127.0.0.1:" << taken << " is in use on this machine";
  }

  const auto app = startAndGreet();
  ASSERT_TRUE(app);
  const Run run = backUp(*app, rsyncOperation(0, 0));
  ASSERT_TRUE(run.completion.is_object());
  EXPECT_EQ(run.completion["operationData"]["completionStatus"], 0) << run.completion.dump() << interactiveTrace();
  EXPECT_EQ(storedTree(), expected_);

  waitUntilSlotFree(1);
  const Run restored = backUp(
      *app, rsyncOperation(2, 2,
                           {{"restoreLocation", home("restored")},
                            {"restoreSetSize", Json::array({{{"FileName", "/TestMac" + home("tree/a.txt")},
                                                             {"FileType", "File"},
                                                             {"fileSize", 5}}})}}));
  ASSERT_TRUE(restored.completion.is_object());
  EXPECT_EQ(restored.completion["operationData"]["completionStatus"], 0) << restored.completion.dump();
  EXPECT_EQ(treeBelow(home("restored")), (std::map<std::string, std::string>{{"a.txt", expected_["a.txt"]}}));
  for (const auto& listener : listeners) EXPECT_FALSE(listener->tookAConnection()) << listener->output();
  EXPECT_NE(interactiveTrace().find("Secure tunnel started on local port "), std::string::npos) << interactiveTrace();
}

}  // namespace
}  // namespace velmor::daemon
