// The real VelmorApp against the real VelmorDaemon and the account service's stand-in, as a throwaway user on
// a private X display. A stored sign-in is checked with the service and registers the account with the
// daemon; "Backup now" pressed by its keyboard mnemonic reaches the daemon, and its progress the panel. A
// first sign-in typed into the floating login window passes the e-mailed code of two-step verification
// (a wrong one refused first), reaches the daemon as a normal sign-in that the profile's monitor hears of,
// leaves the password in the user's keychain and in no file, trace or storage-utility command line, and the
// next start on the now trusted computer signs in by itself, no code asked. A wrong password typed there
// is refused by the service, told in the window, and reaches neither the daemon nor any file.
// A termination signal ends the application with its last request (stop the size calculation) delivered.
// Needs root (the daemon and the throwaway user); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/foundation/LoginSecrets.h"
#include "tests/app/AppSessionFiles.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Keychain.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using testsupport::env;
using testsupport::XvfbSession;

constexpr const char* kAccount = "e2e@example.com";
constexpr const char* kPassword = "secret-e2e&=+";
constexpr const char* kCodeAccount = "code@example.com";

// Every trace the daemon wrote so far, one text.
std::string daemonTraces(const std::string& root) {
  std::string all;
  std::error_code ec;
  const std::filesystem::path logs = root + "/var/log/velmor";
  if (!std::filesystem::exists(logs, ec)) return all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec)) {
    if (entry.is_regular_file(ec)) all += testsupport::TempDir::read(entry.path().string());
  }
  return all;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// The application as the profile's user; stopped with SIGTERM when it goes.
struct RunningApp {
  explicit RunningApp(const std::string& program) : process(program) {}
  ~RunningApp() {
    process.sendSignal(SIGTERM);
    // A program held by a modal question may not quit: the run ends anyway.
    if (!waitFor([this] { return ended.load(); }, std::chrono::seconds(30))) process.sendSignal(SIGKILL);
    process.waitUntilExit();
  }
  platform::Process process;
  std::string errors;
  std::atomic<bool> ended{false};
};

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
    profile_ = testsupport::TestProfile::create(&whyNot_);
    if (!profile_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot_;
    display_ = XvfbSession::start(whyNot_);
    if (!display_) GTEST_SKIP() << whyNot_;
    if (XvfbSession::findProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed: no outside driver";
    appProgram_ = env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp";
    ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"));
    ASSERT_TRUE(std::filesystem::exists(appProgram_));

    ASSERT_NO_FATAL_FAILURE(testsupport::makeAppAndDaemonResources(dir_));
    service_.addAccount(kAccount, testsupport::storageAccount(kAccount, kPassword));
    testsupport::AccountServiceStandIn::Account withCode{kPassword, kCodeAccount, "DKSYNC", "Y",
                                                         {{"cnfgstat", "SET"}, {"enctype", "DEFAULT"},
                                                          {"dedup", "off"}, {"plan_type", "Personal"}}};
    withCode.twoStepStatus = 1;
    service_.addAccount(kCodeAccount, withCode);
    ASSERT_NO_FATAL_FAILURE(testsupport::nameAccountService(dir_, service_));
    ASSERT_NO_FATAL_FAILURE(testsupport::makeAppTrace(dir_, *profile_, appTrace_));
    // The application's short commands of a sign-in (the password's encoding) run the storage utility's
    // stand-in, which records how each run was started.
    const std::string appResource = dir_.file("app-bundle/Localizable.plist");
    auto made = platform::PropertyList::readDictionary(appResource);
    ASSERT_TRUE(made);
    (*made)["ExecuterPathZTS"] = platform::PlistValue(testsupport::StandInUtility::program());
    ASSERT_TRUE(platform::PropertyList::writeFile(appResource, platform::PlistValue(*made), 0644));
    utility_.shareWith(profile_->uid(), profile_->gid());

    daemon_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
    ASSERT_GT(daemon_, 0);
    port_ = testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist"));
    ASSERT_NE(port_, 0) << testsupport::TempDir::read(dir_.file("daemon.out"));
  }

  void TearDown() override {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }

  std::unique_ptr<RunningApp> startApp() {
    auto app = std::make_unique<RunningApp>(appProgram_);
    auto environment = display_->environment();
    environment["HOME"] = profile_->home();
    environment["USER"] = profile_->name();
    environment["VELMOR_BUNDLE_DIR"] = dir_.file("app-bundle");
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["VELMOR_STANDIN_SERVER"] = utility_.server();
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    app->process.setEnvironment(environment);
    app->process.setUser(profile_->name());
    app->process.setWorkingDirectory(profile_->home());
    RunningApp* raw = app.get();
    const bool started = app->process.start([](std::string_view) {}, [raw](std::string_view chunk) { raw->errors += chunk; },
                                            [raw](const platform::ProcessResult&) { raw->ended = true; });
    return started ? std::move(app) : nullptr;
  }

  // The main window, once shown.
  unsigned long mainWindow(RunningApp& app) {
    std::vector<unsigned long> windows;
    waitFor(
        [&] {
          windows = display_->findWindowsByName("^Velmor$");
          return !windows.empty() || app.ended;
        },
        std::chrono::seconds(60));
    return windows.empty() ? 0 : windows.front();
  }

  bool daemonTraced(const std::string& line, RunningApp& app) {
    return waitFor([&] { return daemonTraces(dir_.path()).find(line) != std::string::npos || app.ended; },
                   std::chrono::seconds(60)) &&
           !app.ended;
  }

  // The sign-in forms the login script received; the quota asked of the same script carries no machine id.
  std::vector<std::map<std::string, std::string>> signInForms() const {
    std::vector<std::map<std::string, std::string>> forms;
    for (auto& form : service_.loginForms())
      if (form.count("machineid")) forms.push_back(std::move(form));
    return forms;
  }

  std::string registered(const std::string& account = kAccount) const {
    return "PingMessage Received Registering Client For User : " + account + " Profile : " + profile_->name();
  }

  // The first visible window of that title that is not one of `others`; 0 when none came.
  unsigned long newWindow(const std::string& pattern, const std::vector<unsigned long>& others, RunningApp& app) {
    unsigned long found = 0;
    waitFor(
        [&] {
          for (unsigned long window : display_->findWindowsByName(pattern))
            if (std::find(others.begin(), others.end(), window) == others.end()) found = window;
          return found != 0 || app.ended;
        },
        std::chrono::seconds(30));
    return found;
  }

  void screenshot(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error).empty()) << error;
  }

  // Types text into the focused widget through xdotool's standard input, so it reaches no command line.
  int typeFromStandardInput(const std::string& text) {
    platform::Process xdotool(XvfbSession::findProgram("xdotool"), {"type", "--delay", "30", "--file", "-"});
    xdotool.setEnvironment(display_->environment());
    xdotool.setStandardInput(text);
    xdotool.setTimeout(std::chrono::seconds(30));
    return xdotool.run().exitStatus;
  }

  std::string whyNot_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<XvfbSession> display_;
  std::string appProgram_;
  testsupport::TempDir dir_;
  testsupport::AccountServiceStandIn service_;
  std::string appTrace_;
  testsupport::StandInUtility utility_;
  std::uint16_t port_ = 0;
  pid_t daemon_ = 0;
};

TEST_F(AppEndToEnd, TheStoredSignInIsCheckedRegistersAndBackupNowReachesTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(testsupport::storeLastSignIn(*profile_, kAccount, kPassword));
  // The account's online set: one folder of the home (an empty set would ask for a selection first).
  const std::string set = profile_->home() + "/.local/share/velmor/" + kAccount + "/BackupSet.plist";
  std::filesystem::create_directories(std::filesystem::path(set).parent_path());
  std::filesystem::create_directories(profile_->home() + "/Documents");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      set, platform::PlistValue(platform::PlistArray{platform::PlistValue(profile_->home() + "/Documents")}), 0600));
  ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + profile_->home() + "/.local' '" +
                         profile_->home() + "/Documents'")
                            .c_str()),
            0);

  auto app = startApp();
  ASSERT_TRUE(app);
  EXPECT_TRUE(daemonTraced(registered(), *app)) << app->errors << daemonTraces(dir_.path());
  ASSERT_EQ(signInForms().size(), 1u);
  EXPECT_EQ(signInForms()[0].at("password"), kPassword);
  const unsigned long window = mainWindow(*app);
  ASSERT_NE(window, 0u) << app->errors;
  screenshot("signed-in-main-window", window);

  // "Backup now" by its mnemonic: the request reaches the daemon for the account and the profile.
  // No window manager runs: the window takes the focus itself, then the key goes as typed.
  display_->xdotool({"windowfocus", "--sync", std::to_string(window)});
  ASSERT_EQ(display_->xdotool({"key", "alt+b"}), 0);
  // The daemon starts the backup and its first progress message prepares the screen, whose panel shows.
  const bool progressed = waitFor(
      [&] {
        return testsupport::TempDir::read(appTrace_).find(
                   "Adding Job at Client at first message received for operation OnlineBackupOp") !=
               std::string::npos;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(progressed) << daemonTraces(dir_.path()) << testsupport::TempDir::read(appTrace_);
  screenshot("backup-now-progress", window);
  EXPECT_FALSE(app->ended) << app->errors;

  // A termination signal: the application quits without its close dialog, and the size calculation's stop
  // leaves before the process does.
  auto stops = [&] {
    const std::string traces = daemonTraces(dir_.path());
    std::size_t count = 0;
    for (auto at = traces.find("StopSizeCalculationOfUIDisplay"); at != std::string::npos;
         at = traces.find("StopSizeCalculationOfUIDisplay", at + 1))
      ++count;
    return count;
  };
  const std::size_t before = stops();
  ASSERT_TRUE(app->process.sendSignal(SIGTERM));
  EXPECT_TRUE(waitFor([&] { return app->ended.load(); }, std::chrono::seconds(30))) << app->errors;
  EXPECT_TRUE(waitFor([&] { return stops() > before; }, std::chrono::seconds(10))) << daemonTraces(dir_.path());
}

// A refused password leaves the window under the product's name (an emptied title would show the program's
// file name instead), and the window still offers the sign-in.
TEST_F(AppEndToEnd, ARefusedPasswordLeavesTheWindowUnderTheProductsName) {
  auto app = startApp();
  ASSERT_TRUE(app);
  const unsigned long window = mainWindow(*app);
  ASSERT_NE(window, 0u) << app->errors;
  display_->xdotool({"windowfocus", "--sync", std::to_string(window)});
  ASSERT_EQ(display_->xdotool({"type", "--delay", "30", kAccount}), 0);
  ASSERT_EQ(display_->xdotool({"key", "Tab"}), 0);
  ASSERT_EQ(typeFromStandardInput("not-the-password"), 0);
  ASSERT_EQ(display_->xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(waitFor([&] { return !signInForms().empty() || app->ended; }, std::chrono::seconds(60)));
  // The refusal is handled once the reply is in: the title a failure leaves has had time to change.
  EXPECT_FALSE(waitFor([&] { return !display_->findWindowsByName("^VelmorApp$").empty(); }, std::chrono::seconds(5)));
  const auto titled = display_->findWindowsByName("^Velmor$");
  EXPECT_NE(std::find(titled.begin(), titled.end(), window), titled.end()) << "the main window lost its title";
  screenshot("app-refused-password", window);
  EXPECT_FALSE(daemonTraces(dir_.path()).find(registered()) != std::string::npos);
  EXPECT_FALSE(app->ended) << app->errors;
}

TEST_F(AppEndToEnd, AFirstSignInTypedIntoTheLoginWindowPassesTheEmailedCodeAndKeepsThePasswordInTheKeychain) {
  auto app = startApp();
  ASSERT_TRUE(app);
  const unsigned long window = mainWindow(*app);
  ASSERT_NE(window, 0u) << app->errors;
  screenshot("app-login-first-sign-in", window);

  // The floating login window has the keyboard focus in its user-name field; the password goes through
  // xdotool's standard input.
  display_->xdotool({"windowfocus", "--sync", std::to_string(window)});
  ASSERT_EQ(display_->xdotool({"type", "--delay", "30", kCodeAccount}), 0);
  ASSERT_EQ(display_->xdotool({"key", "Tab"}), 0);
  ASSERT_EQ(typeFromStandardInput(kPassword), 0);
  ASSERT_EQ(display_->xdotool({"key", "Return"}), 0);

  // The verification window: a wrong code is refused.
  const unsigned long codeWindow = newWindow("^Two-step verification$", {}, *app);
  ASSERT_NE(codeWindow, 0u) << app->errors << testsupport::TempDir::read(appTrace_);
  EXPECT_FALSE(service_.issuedCode(kCodeAccount).empty());
  display_->xdotool({"windowfocus", "--sync", std::to_string(codeWindow)});
  ASSERT_EQ(display_->xdotool({"type", "--delay", "30", "000000"}), 0);
  ASSERT_EQ(display_->xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(waitFor([&] { return service_.server().requestCount("/rurodirize/twofa/v1/verifyOTP") >= 1; },
                      std::chrono::seconds(30)));
  screenshot("app-two-step-wrong-code", codeWindow);

  // The trust box by its mnemonic asks first; "Continue" is the question's default button.
  const auto before = display_->findWindowsByName("^Velmor$");
  ASSERT_EQ(display_->xdotool({"key", "alt+t"}), 0);
  const unsigned long question = newWindow("^Velmor$", before, *app);
  ASSERT_NE(question, 0u);
  display_->xdotool({"windowfocus", "--sync", std::to_string(question)});
  ASSERT_EQ(display_->xdotool({"key", "Return"}), 0);

  // The issued code signs in.
  display_->xdotool({"windowfocus", "--sync", std::to_string(codeWindow)});
  ASSERT_EQ(display_->xdotool({"key", "ctrl+a"}), 0);
  ASSERT_EQ(display_->xdotool({"type", "--delay", "30", service_.issuedCode(kCodeAccount)}), 0);
  ASSERT_EQ(display_->xdotool({"key", "Return"}), 0);

  EXPECT_TRUE(daemonTraced(registered(kCodeAccount), *app)) << app->errors << testsupport::TempDir::read(appTrace_);
  EXPECT_TRUE(daemonTraced(
      "NormalLogin Received User : " + std::string(kCodeAccount) + " Profile : " + profile_->name(), *app))
      << daemonTraces(dir_.path());
  // The daemon started the account's failure record, in root's folder that the application may not write.
  const std::string record = dir_.file("var/lib/velmor/users/" + std::string(kCodeAccount) + "/BackupFailCount.plist");
  ASSERT_TRUE(waitFor([&] { return testsupport::TempDir::exists(record); }, std::chrono::seconds(10)))
      << daemonTraces(dir_.path());
  EXPECT_EQ(platform::PropertyList::readDictionary(record).value_or(platform::PlistDict{})["BackupFailUser"],
            platform::PlistValue(kCodeAccount));
  ASSERT_EQ(signInForms().size(), 1u);
  EXPECT_EQ(signInForms()[0].at("username"), kCodeAccount);
  EXPECT_EQ(signInForms()[0].at("password"), kPassword);
  EXPECT_EQ(service_.badlyEncodedBodies(), 0);
  EXPECT_EQ(service_.refusedTwoStepRequests(), 0);
  // The first sign-in made the account a daily schedule, and says so.
  EXPECT_TRUE(waitFor(
      [&] {
        return testsupport::TempDir::read(appTrace_).find("Told the person: A daily backup is scheduled at ") !=
               std::string::npos;
      },
      std::chrono::seconds(20)))
      << testsupport::TempDir::read(appTrace_);
  screenshot("app-signed-in-by-form", mainWindow(*app));

  // A client of the profile's user that pings as its monitor does, with the account of the last-login
  // details the application wrote, hears the table of signed-in profiles, which names the account.
  const auto lastLogin =
      platform::PropertyList::readDictionary(profile_->home() + "/.config/velmor/LastLoginDetails.plist");
  ASSERT_TRUE(lastLogin && lastLogin->count("VelmorUsername"));
  const std::string lastAccount = lastLogin->at("VelmorUsername").stringValue();
  EXPECT_EQ(lastAccount, kCodeAccount);
  ASSERT_EQ(::seteuid(profile_->uid()), 0);
  testsupport::DaemonClient monitor(port_);
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_TRUE(monitor.connected());
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", lastAccount}, {"profileName", profile_->name()}}));
  std::optional<nlohmann::json> table;
  for (auto message = monitor.read(std::chrono::seconds(10)); message; message = monitor.read(std::chrono::seconds(10)))
    if ((*message)["type"] == "ResetProfileUser") {
      table = (*message)["data"];
      break;
    }
  ASSERT_TRUE(table) << daemonTraces(dir_.path());
  EXPECT_EQ(table->value(profile_->name(), std::string()), kCodeAccount) << table->dump();

  // The password is the user's keychain item, 0600 in a 0700 folder of the user, and in no file else.
  EXPECT_EQ(velmor::LoginSecrets().secret(profile_->name(), kCodeAccount, "VelmorPassword"), kPassword);
  const std::string keychain = profile_->home() + "/.local/share/velmor/keychain";
  struct stat folder {};
  ASSERT_EQ(::stat(keychain.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_uid, profile_->uid());
  for (const auto& item : std::filesystem::directory_iterator(keychain)) {
    struct stat st {};
    ASSERT_EQ(::lstat(item.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << item.path();
    EXPECT_EQ(st.st_uid, profile_->uid()) << item.path();
  }
  const std::vector<std::string> forms = {kPassword,
                                          velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(kPassword),
                                          velmor::encryptedString(kPassword)};
  for (const std::string& root : {profile_->home(), dir_.path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().string().rfind(keychain, 0) == 0) continue;
      const std::string content = testsupport::TempDir::read(entry.path().string());
      for (const std::string& form : forms) EXPECT_EQ(content.find(form), std::string::npos) << entry.path();
    }
  }
  // The storage utility was started for the sign-in, and no run had the password on its command line or in
  // its environment.
  ASSERT_TRUE(waitFor([&] { return utility_.call(1).has_value(); }, std::chrono::seconds(30))) << app->errors;
  for (int n = 1; const auto call = utility_.call(n); ++n) {
    std::string started;
    for (const auto& argument : call->arguments) started += argument + "\n";
    for (const auto& variable : call->environment) started += variable + "\n";
    for (const std::string& form : forms) EXPECT_EQ(started.find(form), std::string::npos) << "run " << n;
  }

  // The next start signs in by itself with the password from the keychain, and the trusted computer is
  // asked for no code.
  const int codeRequests = service_.server().requestCount("/rurodirize/twofa/v1/sendOTP");
  const int codeChecks = service_.server().requestCount("/rurodirize/twofa/v1/verifyOTP");
  app.reset();
  app = startApp();
  ASSERT_TRUE(app);
  EXPECT_TRUE(waitFor([&] { return signInForms().size() >= 2 || app->ended; }, std::chrono::seconds(60)));
  ASSERT_EQ(signInForms().size(), 2u);
  EXPECT_EQ(signInForms()[1].at("password"), kPassword);
  EXPECT_TRUE(waitFor(
      [&] { return daemonTraces(dir_.path()).find("AutoLogin") != std::string::npos || app->ended; },
      std::chrono::seconds(60)))
      << daemonTraces(dir_.path());
  EXPECT_EQ(service_.server().requestCount("/rurodirize/twofa/v1/sendOTP"), codeRequests);
  EXPECT_EQ(service_.server().requestCount("/rurodirize/twofa/v1/verifyOTP"), codeChecks);
}

TEST_F(AppEndToEnd, AWrongPasswordIsRefusedByTheServiceToldInTheLoginWindowAndKeptNowhere) {
  const std::string wrong = "not-the-password";
  auto app = startApp();
  ASSERT_TRUE(app);
  const unsigned long window = mainWindow(*app);
  ASSERT_NE(window, 0u) << app->errors;
  display_->xdotool({"windowfocus", "--sync", std::to_string(window)});
  ASSERT_EQ(display_->xdotool({"type", "--delay", "30", kAccount}), 0);
  ASSERT_EQ(display_->xdotool({"key", "Tab"}), 0);
  ASSERT_EQ(typeFromStandardInput(wrong), 0);
  ASSERT_EQ(display_->xdotool({"key", "Return"}), 0);

  // The login script refuses it, and the login window says so.
  EXPECT_TRUE(waitFor(
      [&] {
        return testsupport::TempDir::read(appTrace_).find("Told the person: Invalid username or password") !=
                   std::string::npos ||
               app->ended;
      },
      std::chrono::seconds(60)))
      << app->errors << testsupport::TempDir::read(appTrace_);
  screenshot("app-login-refused", window);
  ASSERT_EQ(signInForms().size(), 1u);
  EXPECT_EQ(signInForms()[0].at("username"), kAccount);
  EXPECT_EQ(signInForms()[0].at("password"), wrong);
  EXPECT_FALSE(app->ended) << app->errors;

  // Nothing of the refused sign-in reached the daemon or was kept.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string traces = daemonTraces(dir_.path());
  EXPECT_EQ(traces.find("Registering Client For User : " + std::string(kAccount)), std::string::npos) << traces;
  EXPECT_EQ(traces.find("NormalLogin Received"), std::string::npos) << traces;
  EXPECT_FALSE(std::filesystem::exists(profile_->home() + "/.config/velmor/LastLoginDetails.plist"));
  EXPECT_FALSE(velmor::LoginSecrets().secret(profile_->name(), kAccount, "VelmorPassword").has_value());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(profile_->home())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(testsupport::TempDir::read(entry.path().string()).find(wrong), std::string::npos) << entry.path();
  }
}

}  // namespace
