// The real VelmorApp against the real VelmorDaemon, as a throwaway user on a private X display, signed in
// from the stored login details: both resources under one temporary folder, the daemon started as root, the
// application as the user, the account registered with the daemon and the main window found by its title.
// Tests derive from it and drive the window with xdotool. Needs root (the daemon and the throwaway user),
// Xvfb and xdotool; skipped otherwise.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/LoginSecrets.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/app/AppSessionFiles.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/SharedSessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/WindowDriver.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace testsupport {

class SignedInAppSession : public ::testing::Test {
 protected:
  // Each test process signs in to an account of its own: every daemon serves all local users, and a test
  // running beside this one has throwaway users of its own whose login details a daemon also reads, so a
  // shared account name would let one test's user hold the other's account on its daemon.
  static inline const std::string kAccount = "e2e-" + std::to_string(::getpid()) + "@example.com";
  static constexpr const char* kPassword = "secret-e2e";

  // Every trace the daemon wrote so far, one text.
  std::string daemonTraces() const {
    std::string all;
    std::error_code ec;
    const std::filesystem::path logs = dir_.file("var/log/velmor");
    if (!std::filesystem::exists(logs, ec)) return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec)) {
      if (entry.is_regular_file(ec)) all += TempDir::read(entry.path().string());
    }
    return all;
  }

  std::string appTrace() const { return TempDir::read(appTrace_); }

  static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    return WindowDriver::waitFor(done, limit);
  }

  // Backups go through the storage-utility stand-in, whose folders the user's programs share, and the set's
  // walk takes no pauses. Call from beforeDaemonStarts().
  void backUpThroughStandIn(const StandInUtility& standIn) const {
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues({{"ExecuterPathZTS", StandInUtility::program()}}));
    auto machine = platform::PropertyList::readDictionary(dir_.file("etc/velmor/settings.plist"));
    ASSERT_TRUE(machine);
    (*machine)["BackupSetWalkFolderPause"] = "0";
    (*machine)["BackupSetWalkFilePause"] = "0";
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("etc/velmor/settings.plist"), platform::PlistValue(*machine), 0644));
    standIn.shareWith(profile_->uid(), profile_->gid());
  }

  // The account settings file where the daemon reads the exclusions: its resource's location in the home.
  std::string settingsFile() const {
    const auto resource = platform::PropertyList::readDictionary(dir_.file("bundle/Localizable.plist"));
    const auto value = resource ? resource->find("ApplicationUserDefault") : platform::PlistDict::const_iterator();
    std::string path = resource && value != resource->end() ? value->second.stringValue() : std::string();
    if (path.find("%@") == std::string::npos) return {};
    return path.replace(path.find("%@"), 2, home());
  }

  // The account's backup set is the one folder, below the temporary folder: the account's stored list has
  // the fixed exclusion of that folder off. The sign-in's details name the stand-in's host and the default
  // key. The home's files and the folder's (whose parent is `owned`) become the profile's. For
  // beforeDaemonStarts; call it under ASSERT_NO_FATAL_FAILURE.
  void storeBackupSetOf(const std::string& tree, const std::string& owned) {
    const std::string sets = home() + "/.local/share/velmor/" + kAccount;
    std::filesystem::create_directories(sets);
    ASSERT_TRUE(platform::PropertyList::writeFile(sets + "/BackupSet.plist",
                                                  platform::PlistValue(platform::PlistArray{tree}), 0600));
    const platform::PlistDict fixed{{"/usr", 1}, {"/tmp", 0}};
    ASSERT_FALSE(settingsFile().empty());
    std::filesystem::create_directories(std::filesystem::path(settingsFile()).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        settingsFile(),
        platform::PlistValue(platform::PlistDict{{kAccount, platform::PlistDict{{"Default Exclusion", fixed}}}}),
        0600));
    ASSERT_NO_FATAL_FAILURE(signInOnLocalHostWithDefaultKey());
    const std::string folders = "'" + owned + "' '" + home() + "/.local' '" + home() + "/.config'";
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": " + folders).c_str()), 0);
  }

  // The files a storage server folder holds of folder (earlier versions left out), by path inside folder.
  static std::vector<std::string> storedFilesOf(const std::string& server, const std::string& folder) {
    std::vector<std::string> found;
    const std::string marker = folder + "/";
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server, error)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      if (path.find("/.versions/") != std::string::npos) continue;
      const auto at = path.find(marker);
      if (at != std::string::npos) found.push_back(path.substr(at + marker.size()));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // A window of the program of that title other than the main window, 0 when none came.
  unsigned long otherWindow(const std::string& title, std::chrono::seconds limit) {
    unsigned long found = 0;
    waitFor(
        [&] {
          for (unsigned long window : display_->findWindowsByName(title))
            if (window != window_) found = window;
          return found != 0 || ended_;
        },
        limit);
    return found;
  }

  // Called with the resources made, before the daemon starts: room for a test's own files and values.
  virtual void beforeDaemonStarts() {}

  // Sets values over the daemon's made resource (the application's with app).
  void setDaemonResourceValues(const platform::PlistDict& values, bool app = false) const {
    const std::string resource = dir_.file(app ? "app-bundle/Localizable.plist" : "bundle/Localizable.plist");
    auto made = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(made) << resource;
    for (const auto& [key, value] : values) (*made)[key] = value;
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, platform::PlistValue(*made), 0644));
  }

  // The stored sign-in's details name the storage stand-in's host and the default key.
  void signInOnLocalHostWithDefaultKey() const {
    const std::string lastLogin = home() + "/.config/velmor/LastLoginDetails.plist";
    auto details = platform::PropertyList::readDictionary(lastLogin);
    ASSERT_TRUE(details);
    (*details)["EncType"] = platform::PlistValue("DEFAULT");
    (*details)["serverName"] = platform::PlistValue("127.0.0.1");
    ASSERT_TRUE(platform::PropertyList::writeFile(lastLogin, platform::PlistValue(*details), 0600));
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
    std::string whyNot;
    profile_ = TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
    display_ = XvfbSession::start(whyNot);
    if (!display_) GTEST_SKIP() << whyNot;
    if (XvfbSession::findProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed: no outside driver";
    const std::string appProgram = env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp";
    ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"));
    ASSERT_TRUE(std::filesystem::exists(appProgram));

    ASSERT_NO_FATAL_FAILURE(makeAppAndDaemonResources(dir_));
    service_.addAccount(kAccount, storageAccount(kAccount, kPassword));
    ASSERT_NO_FATAL_FAILURE(nameAccountService(dir_, service_));
    ASSERT_NO_FATAL_FAILURE(storeLastSignIn(*profile_, kAccount, kPassword));

    ASSERT_NO_FATAL_FAILURE(makeAppTrace(dir_, *profile_, appTrace_));
    beforeDaemonStarts();
    if (HasFatalFailure()) return;
    daemon_ = spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
    ASSERT_GT(daemon_, 0);
    ASSERT_NE(waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist")), 0)
        << TempDir::read(dir_.file("daemon.out"));

    auto environment = display_->environment();
    environment["HOME"] = home();
    environment["USER"] = profile_->name();
    environment["VELMOR_BUNDLE_DIR"] = dir_.file("app-bundle");
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    if (sharedSessionBus_) {
      // A bus the test listens on too, for the notices the application posts.
      ASSERT_FALSE(bus_.start(dir_).empty()) << "the shared session bus did not start";
      environment["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    }
    // The storage-utility stand-in the application runs finds the test's server as the daemon's runs do.
    for (const char* name : {"VELMOR_STANDIN_SERVER", "VELMOR_STANDIN_SCRIPT"})
      if (const char* value = std::getenv(name)) environment[name] = value;
    app_ = std::make_unique<platform::Process>(appProgram);
    app_->setEnvironment(environment);
    app_->setUser(profile_->name());
    app_->setWorkingDirectory(home());
    ASSERT_TRUE(app_->start([](std::string_view) {}, [this](std::string_view chunk) { errors_ += chunk; },
                            [this](const platform::ProcessResult&) { ended_ = true; }));

    // The registration of the account and the profile.
    const std::string registered =
        std::string("PingMessage Received Registering Client For User : ") + kAccount + " Profile : " +
        profile_->name();
    EXPECT_TRUE(waitFor([&] { return daemonTraces().find(registered) != std::string::npos || ended_; },
                        std::chrono::seconds(60)))
        << errors_ << daemonTraces();

    std::vector<unsigned long> windows;
    ASSERT_TRUE(waitFor(
        [&] {
          windows = display_->findWindowsByName("^Velmor$");
          return !windows.empty() || ended_;
        },
        std::chrono::seconds(60)));
    ASSERT_FALSE(windows.empty()) << errors_;
    window_ = windows.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // No window manager runs: the window takes the focus itself, then keys go as typed.
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
  }

  void TearDown() override {
    if (app_) {
      app_->sendSignal(SIGTERM);
      // A program held by a modal question may not quit: the run ends anyway.
      if (!waitFor([this] { return ended_.load(); }, std::chrono::seconds(30))) app_->sendSignal(SIGKILL);
      app_->waitUntilExit();
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }

  const std::string& home() const { return profile_->home(); }

  // The files below the home whose path holds a folder of that name, and what they hold, in one text.
  std::string filesInFolderNamed(const std::string& name) const {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home(), error))
      if (entry.is_regular_file(error) && entry.path().parent_path().filename() == name)
        all += entry.path().string() + ":\n" + TempDir::read(entry.path().string()) + "\n";
    return all;
  }

  // Set before SetUp: the application posts on a session bus the test shares (bus_).
  bool sharedSessionBus_ = false;
  std::unique_ptr<TestProfile> profile_;
  std::unique_ptr<XvfbSession> display_;
  TempDir dir_;
  AccountServiceStandIn service_;
  std::string appTrace_;
  pid_t daemon_ = 0;
  std::unique_ptr<platform::Process> app_;
  std::string errors_;  // the application's error output
  std::atomic<bool> ended_{false};
  unsigned long window_ = 0;  // the main window
  SharedSessionBus bus_;  // stopped before the folder holding its socket goes
};

}  // namespace testsupport
