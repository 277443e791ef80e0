// The fixture of an end-to-end test of the real VelmorDaemon: a temporary root holding the resource the daemon
// reads (made by scripts/make-resource, with the test's own values on top), a throwaway profile user, files
// written as root or as that user, and the daemon started with that user at the console and stopped after the
// test. Header-only, beside DaemonProcess.h; not thread-safe.
//
//   class BackupTest : public testsupport::DaemonEndToEndTest {
//     void SetUp() override {
//       if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", StandInUtility::program()}}))
//         GTEST_SKIP() << *why;
//       ...
//     }
//   };
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace testsupport {

class DaemonEndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override { stopDaemon(); }

  // Makes the profile user and the resource, with values set over the made ones. Answers why the test
  // cannot run here (not root, no throwaway user) for the caller to skip; a failure to make what should be
  // makeable is reported as a test failure, and the answer is then its description.
  std::optional<std::string> prepareDaemonRun(const platform::PlistDict& resourceValues = {}) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) return "VelmorDaemon runs only as root; run the tests as root";
    if (!fs::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"))
      return failed("build the VelmorDaemon target first");
    std::string whyNot;
    profile_ = TestProfile::create(&whyNot);
    if (!profile_) return "needs a throwaway local user: " + whyNot;
    const std::string make = "bash '" + env("VELMOR_TEST_SOURCE_DIR") + "/scripts/make-resource' '" +
                             dir_.path() + "' > /dev/null";
    if (std::system(make.c_str()) != 0) return failed("scripts/make-resource failed");
    // The profile's user reaches what the test keeps below the folder (destinations, stand-in files).
    ::chmod(dir_.path().c_str(), 0755);
    if (!setResourceValues(resourceValues)) return failed("the resource cannot be rewritten");
    return std::nullopt;
  }

  // prepareDaemonRun with the program as the storage utility, the backup set walked without pauses, and the
  // online account "acct" backing up the profile's "tree" (writeOnlineTreeAccount).
  std::optional<std::string> prepareOnlineTreeBackup(const std::string& utility) {
    if (auto why = prepareDaemonRun({{"ExecuterPathZTS", utility}})) return why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    writeOnlineTreeAccount();
    return std::nullopt;
  }

  // Sets values over the made resource (those that need the profile come after prepareDaemonRun).
  bool setResourceValues(const platform::PlistDict& resourceValues) const {
    if (resourceValues.empty()) return true;
    const std::string resource = dir_.file("bundle/Localizable.plist");
    auto values = platform::PropertyList::readDictionary(resource);
    if (!values) return false;
    for (const auto& [key, value] : resourceValues) (*values)[key] = value;
    return platform::PropertyList::writeFile(resource, platform::PlistValue(*values), 0644);
  }

  std::string home(const std::string& rest) const { return profile_->home() + "/" + rest; }

  // A property list of root's below the temporary root, mode 0644.
  void writeRootFile(const std::string& name, const platform::PlistDict& values) const {
    const std::string path = dir_.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0644)) << path;
  }
  // Folders and files in the home belong to the profile's user, as the user's own programs leave them.
  void own(const std::string& path) const {
    for (std::filesystem::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0) << p;
  }
  // A folder and everything in it given to a user, as that user's own runs leave a drive they wrote.
  static void ownTree(const std::string& top, const TestProfile& user) {
    ASSERT_EQ(::lchown(top.c_str(), user.uid(), user.gid()), 0) << top;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
      ASSERT_EQ(::lchown(entry.path().c_str(), user.uid(), user.gid()), 0) << entry.path();
  }
  // Login details in a user's home that name the account, the user's own as its programs leave them.
  static void loginDetailsOf(const TestProfile& user, const std::string& account) {
    const std::string path = user.home() + "/.config/velmor/" + account + "/LoginDetails.plist";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistDict{{"VelmorUsername", account}}, 0600));
    for (std::filesystem::path p = path; p.string().size() > user.home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), user.uid(), user.gid()), 0) << p;
  }
  // A file of the profile's user below the home; answers its path.
  std::string ownedFile(const std::string& rest, const std::string& text) const {
    const std::string path = home(rest);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    own(path);
    return path;
  }
  // A property list of the profile's user below the home, mode 0600.
  void ownedPlist(const std::string& rest, const platform::PlistValue& value) const {
    const std::string path = home(rest);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0600)) << path;
    own(path);
  }

  // An online account "acct" of the profile that the watcher (ticking every second) backs up from the
  // profile's folder "tree": its machine files, its login details and its backup set.
  void prepareScheduledBackupAccount() const {
    writeRootFile("etc/velmor/settings.plist", platform::PlistDict{{"SchedulerTickSeconds", "1"},
                                                                   {"AllowPowerActions", false},
                                                                   {"BackupSetWalkFolderPause", "0"},
                                                                   {"BackupSetWalkFilePause", "0"}});
    writeOnlineTreeAccount();
  }
  // The profile's homes lie under /tmp and their paths hold the program's name: a desktop program that
  // finds an account without exclusion settings seeds /tmp as an excluded system folder and the program's
  // name as an excluded name fragment, which would leave the test's backup set empty. The account's
  // settings keep them unticked.
  void keepTestHomesIncluded() const {
    using platform::PlistDict;
    const auto off = platform::PlistValue(std::int64_t{0});
    ownedPlist(".config/velmor/Velmor.plist",
               PlistDict{{"acct", PlistDict{{"Default Exclusion", PlistDict{{"/tmp", off}}},
                                            {"Partial File Exclusion",
                                             PlistDict{{"Velmor", off}, {"VelmorLocal", off}, {"Velmor Ruderazid", off}}}}}});
  }

  // The online account "acct" of the storage-utility stand-in at 127.0.0.1 (not dedup), this computer's folder
  // "TestMac", backing up the profile's "tree" folder.
  void writeOnlineTreeAccount() const {
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
  }

  // The shared schedule archive holding one online backup of "acct" on the profile at that time, as the
  // schedule editor leaves it; answers the archive's path.
  std::string writeScheduledItem(velmor::VelmorScheduleItem::Time at) const {
    velmor::VelmorScheduleItem item(at);
    item.setVelmorUserName("acct");
    item.setUsername("acct: " + profile_->name());
    item.setProfileName(profile_->name());
    item.setProcessReferenceFile(home("ref"));
    const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
    EXPECT_TRUE(velmor::ScheduleArchive::write(archive, {velmor::ScheduleArchive::Entry::of(item)}));
    return archive;
  }

  // Starts the daemon with the profile's user at the console and answers its link's port, 0 (and a
  // failure with the daemon's output) when it publishes none.
  std::uint16_t start() {
    pid_ = spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
    if (const std::uint16_t port = waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist"))) return port;
    ADD_FAILURE() << "no port file; daemon output:\n" << TempDir::read(dir_.file("daemon.out"));
    return 0;
  }
  // Starts the daemon again once the earlier run has ended: the port file it left goes first, so the new
  // run's port is the one waited for.
  std::uint16_t restart() {
    std::filesystem::remove(dir_.file("run/velmor/ClientLinkPort.plist"));
    return start();
  }
  // Starts the daemon and greets it for the account "acct" as the application does; nullptr (and a
  // failure) when it publishes no port.
  std::unique_ptr<DaemonClient> startAndGreet() {
    const std::uint16_t port = start();
    if (port == 0) return nullptr;
    auto app = std::make_unique<DaemonClient>(port);
    EXPECT_TRUE(
        app->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
    return app;
  }
  // Ends the daemon (as the service manager does) and waits for it.
  void stopDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Sends a core operation of the account "acct" for the profile (interactive, storage service, unless the
  // request names another kind) and reads the client's messages up to the operation's completion message;
  // then waits until the daemon has let the account's slot go, as a client that sees the end does, so the
  // next request is not parked. The completion message, or null (and a failure) when none came within the
  // limit, however many other messages came meanwhile.
  nlohmann::json runOperation(DaemonClient& client, nlohmann::json request,
                              std::chrono::seconds limit = std::chrono::seconds(90)) {
    const nlohmann::json defaults = {{"userName", "acct"},
                                     {"profileName", profile_->name()},
                                     {"operationStartType", 0},
                                     {"serverType", 0},
                                     {"actionType", 0}};
    for (const auto& [key, value] : defaults.items())
      if (!request.contains(key)) request[key] = value;
    EXPECT_TRUE(client.sendMessage("clientCoreOperation", request));
    nlohmann::json completion;
    const auto completionDeadline = std::chrono::steady_clock::now() + limit;
    while (completion.is_null()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(completionDeadline -
                                                                              std::chrono::steady_clock::now());
      const auto message = left.count() > 0 ? client.read(left) : std::nullopt;
      if (!message) {
        ADD_FAILURE() << "no completion; trace:\n" << interactiveTrace();
        return completion;
      }
      if ((*message)["type"] == "operationProgress" && (*message)["progressType"] == 6) completion = *message;
    }
    ++operationsEnded_;
    const std::string removed = "Completed and removed from controller for user: acct";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string trace = interactiveTrace();
      int seen = 0;
      for (auto at = trace.find(removed); at != std::string::npos; at = trace.find(removed, at + 1)) ++seen;
      if (seen >= operationsEnded_) return completion;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the account's slot was not let go";
    return completion;
  }

  // The daemon's trace of interactive operations.
  std::string interactiveTrace() const { return TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log")); }
  // Whether the daemon's start has run all its steps (the last gives its support folders back to root).
  bool daemonStartEnded() const {
    return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")).find("End of awakeFromNib : Daemon") !=
           std::string::npos;
  }

  // A fatal failure, so the test body does not run after SetUp skips with it.
  static std::string failed(const std::string& what) {
    [&] { FAIL() << what; }();
    return what;
  }

  TempDir dir_;
  std::unique_ptr<TestProfile> profile_;
  pid_t pid_ = 0;
  // Operations whose end runOperation has seen.
  int operationsEnded_ = 0;
};

}  // namespace testsupport
