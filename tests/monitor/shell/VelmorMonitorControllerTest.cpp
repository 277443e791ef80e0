#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMenu>
#include <QStringList>
#include <string>
#include <vector>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/QuotaCache.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/HttpContext.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/widgets/QtMainQueue.h"
#include "common/foundation/User.h"
#include "monitor/shell/VelmorMonitorController.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/FakeTrayIcon.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using nlohmann::json;
using velmor::monitor::VelmorMonitorController;

using PrivateSessionBus = testsupport::PrivateSessionBus;
// Initialising this variable registers the environment before the tests run. GoogleTest owns the
// object from then on, so nothing here deletes it.
const auto* const sessionBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Runs the event loop until the condition holds or ten real seconds have passed; the limit does
// not depend on the manual clock. The condition is evaluated once more for the result, so it
// should have no side effects and should stay true once met.
template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

using testsupport::NoTray;

class VelmorMonitorControllerTest : public ::testing::Test {
 protected:
  // The login item goes to the test's own autostart folder.
  VelmorMonitorControllerTest() {
    // The old value is copied at once, since the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig_ = old;
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  }
  ~VelmorMonitorControllerTest() override {
    // An unset variable is different from an empty one, so it is unset again when there was no
    // value before.
    if (savedConfig_)
      ::setenv("XDG_CONFIG_HOME", savedConfig_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  std::optional<std::string> savedConfig_;
  // Options holds a unique_ptr and can therefore be moved but not copied. A test that wants
  // another callback changes a local Options and moves it into the controller.
  VelmorMonitorController::Options options() {
    VelmorMonitorController::Options o;
    o.tray = std::make_unique<NoTray>();
    o.link.portFilePath = portFile;
    o.link.trustedOwner = ::getuid();
    o.link.clock = clock;
    o.link.trace = [this](const std::string& line) { traces.push_back(line); };
    // The link and the controller share one manual clock, so reconnects, ticks and blinking wait
    // until a test advances it.
    o.clock = clock;
    o.files = {dir.file("cfg/MonitorCommand.txt"), dir.file("cfg/viewLogs"), dir.file("cfg/remoteInstall"),
               dir.file("cfg/viewManageScheduleJobs"), dir.file("cfg/silentInstall.txt"),
               dir.file("cfg/SchedulesState.txt")};
    o.texts = {"Velmor", "DisablePrefs"};
    o.loginDetailsPath = dir.file("cfg/LastLoginDetails.plist");
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    o.notifications = &center;
    // The prefix has to match the "test." names that the tests post; otherwise a notification
    // reaches no handler and the wait for it times out.
    o.notificationName = [](const std::string& key) { return "test." + key; };
    o.applicationRuns = [this] { return applicationRuns; };
    o.relaunchWithLanguages = [this](const std::vector<std::string>& list) { relaunches.push_back(list); };
    o.homeFolder = dir.file("home");
    o.defaultsFile = dir.file("cfg/VelmorMonitor.plist");
    // Records the message and answers at once, so no dialog blocks the test. The answer 1 counts
    // as consent: the continuous protection test finds its item switched on after it.
    o.panel = [this](const std::string& message, const std::string&, const std::optional<std::string>&) {
      panels.push_back(message);
      return 1;
    };
    o.openApplication = [this] { ++applicationOpened; };
    // The flag is read when the controller asks, so a test can flip it while a controller is
    // running.
    o.darkAppearance = [this] { return dark; };
    // Maps resource keys to places in the temporary folder. Some values keep "%@" for the account,
    // and the two keep-alive keys use it for the home folder, so "%@/RsyncKeepAlive" ends up as
    // home/RsyncKeepAlive. Any key not named here becomes res/<key>, so a test supplies such a
    // file by writing to that path.
    o.resourceValue = [this](const std::string& key) {
      if (key == "ZtsUserDetails") return dir.file("users/%@/ZtsUserDetails.plist");
      if (key == "AccountTypeFilePath") return dir.file("users/%@/AccountType.txt");
      if (key == "CurrentJobs") return dir.file("CurrentJobs.plist");
      if (key == "UserDetailsPath") return dir.file("users/%@/UserDetails.plist");
      if (key == "KeepAlive" || key == "RsyncKeepAlive") return "%@/" + key;
      // Every other file of the resource lies in the test's folder.
      return dir.file("res/" + key);
    };
    return o;
  }
  // Writes the login details that a later start or sign-in reads. A controller that is already
  // running learns nothing from this until it is told to look.
  void signIn() {
    platform::PlistDict details;
    details["VelmorUsername"] = platform::PlistValue(std::string("ann@example.com"));
    details["Username"] = platform::PlistValue(std::string("ann"));
    details["DunmeerUserName"] = platform::PlistValue(std::string("ann@example.com"));
    // Creates the cfg folder, which has to exist before the property list is written into it.
    dir.write("cfg/.keep", "");
    // In a helper, ASSERT_TRUE returns from the helper and not from the test, so the test body
    // goes on even after a failure here.
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("cfg/LastLoginDetails.plist"), platform::PlistValue(details)));
  }
  // The storage-service account's login details with one secret of the sign-in.
  void writeStorageLoginDetails(const std::string& secretKey, const std::string& secret) {
    // The res folder is not created here, so callers put something into it first. The field name
    // is a parameter because one test stores the encoded password and the other the plain one,
    // both encrypted in the file.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("res/LoginDetailsFilePath"),
        platform::PlistValue(platform::PlistDict{{"VelmorUsername", std::string("ann@example.com")},
                                                 {"Username", std::string("ann")},
                                                 {"isZTS", true},
                                                 {"serverName", std::string("eu.velmor.example")},
                                                 {secretKey, velmor::encryptedString(secret)}})));
  }
  // Opens the status window from the menu and clicks "Click here to calculate quota": the quota label's
  // text once it shows the utility's figures (2 of 4 GB), or when the time runs out.
  std::string calculateQuotaFromTheStatusWindow(VelmorMonitorController& controller) {
    controller.statusItem().item(400)->trigger();
    auto* window = controller.statusWindow().window();
    // There is no window until the menu item has opened one. The text makes that failure readable
    // in the caller's comparison.
    if (!window) return "no window";
    window->fetchQuotaButton()->click();
    // The result of the wait is not used: on a timeout the label's actual text is returned and
    // shows in the failed comparison.
    spinUntil([&] { return window->quotaLabel()->text().toStdString() == "2 GB of 4 GB used"; });
    return window->quotaLabel()->text().toStdString();
  }
  // Looks for a part of a line, since the link and the controller both write their traces to the
  // same vector.
  bool traced(const std::string& part) const {
    for (const auto& line : traces)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  std::string portFile = dir.file("port.plist");
  testsupport::ClientLinkStandIn standIn{portFile};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::string> traces;
  platform::DistributedNotificationCenter center{platform::DistributedNotificationCenter::Bus::session,
                                                 PrivateSessionBus::address};
  // Posts as the application would. Being a separate connection to the same bus, it sends each
  // notification through the bus to the controller's center.
  platform::DistributedNotificationCenter poster{platform::DistributedNotificationCenter::Bus::session,
                                                 PrivateSessionBus::address};
  bool applicationRuns = false;
  std::vector<std::string> panels;
  int applicationOpened = 0;
  bool dark = false;
  std::vector<std::vector<std::string>> relaunches;
};

TEST_F(VelmorMonitorControllerTest, ASignedInStartConnectsAsTheProfilesMonitorAndAPauseReachesTheDaemon) {
  signIn();
  dir.write("cfg/SchedulesState.txt", "2");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 1 && controller.daemonLink()->isConnected(); }));
  const json ping = standIn.received()[0];
  EXPECT_EQ(ping["type"], "PingFromMonitor");
  EXPECT_EQ(ping["data"]["velmorUserName"], "ann@example.com");
  EXPECT_EQ(controller.statusItem().toolTip(), "Scheduled backup is paused");
  EXPECT_EQ(controller.statusItem().item(9122013)->text(), "Resume the scheduled job");
  EXPECT_TRUE(controller.statusItem().item(2013)->isEnabled());
  // Without a tray the monitor goes on.
  EXPECT_TRUE(traced("No system tray"));

  // The daemon's pause: the core request goes back, and the view shows the pause at once.
  ASSERT_TRUE(standIn.send(json{{"type", "SetPauseState"}, {"data", json::object()}}));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 2; }));
  // A pause request carries actionType 1 and a resume request 2.
  EXPECT_EQ(standIn.received()[1]["data"]["actionType"], 1);
  EXPECT_TRUE(controller.isSchedulePaused());
  EXPECT_EQ(controller.statusItem().imageKey(), "PauseMenuIcon");
  // A second pause while paused changes nothing.
  ASSERT_TRUE(standIn.send(json{{"type", "SetPauseState"}, {"data", json::object()}}));
  ASSERT_TRUE(standIn.send(json{{"type", "SetResumeState"}, {"data", json::object()}}));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 3; }));
  // The resume has to be the third message. Had the repeated pause sent a request as well, this
  // entry would hold 1.
  EXPECT_EQ(standIn.received()[2]["data"]["actionType"], 2);
  EXPECT_FALSE(controller.isSchedulePaused());
}

TEST_F(VelmorMonitorControllerTest, ASignedOutStartActsOnTheCommandThenSignsOutWithoutALink) {
  dir.write("cfg/MonitorCommand.txt", "ViewExclude");
  // An empty file is enough: its presence says that an update was under way, and the start answers
  // with the "up-to-date" popover.
  dir.write("cfg/silentInstall.txt", "");
  dir.write("cfg/viewLogs", "");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  EXPECT_EQ(controller.daemonLink(), nullptr);
  for (int tag : {2013, 320, 310}) EXPECT_FALSE(controller.statusItem().item(tag)->isEnabled()) << tag;
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("cfg/MonitorCommand.txt")));
  EXPECT_EQ(controller.statusItem().toolTip(), "Velmor");
  EXPECT_EQ(controller.popovers(), (std::vector<std::string>{"Velmor is up-to-date"}));
  // The markers wait for their second.
  EXPECT_TRUE(testsupport::TempDir::exists(dir.file("cfg/viewLogs")));
  // The marker was still there after awakeFromNib, so it is this second on the manual clock that
  // releases the work.
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return !testsupport::TempDir::exists(dir.file("cfg/viewLogs")); }));
  // Checked at the end, after time has moved and the loop has run, so a delayed attempt to connect
  // would have been counted.
  EXPECT_EQ(standIn.connectionCount(), 0);
}

// The preference window's calls the notifications lead to.
class WindowCalls : public velmor::monitor::MonitorPreferences {
 public:
  explicit WindowCalls(std::vector<std::string>& calls) : calls_(calls) {}
  void selectTab(int row) override { calls_.push_back("tab " + std::to_string(row)); }
  void showUserName(const std::string& name) override { calls_.push_back("name '" + name + "'"); }
  void showPreferenceWindow() override { calls_.push_back("preference window"); }
  void showNetworkSettingsWindow() override { calls_.push_back("network window"); }
  void setComputerNameEnabled(bool on) override { calls_.push_back(on ? "computer name on" : "computer name off"); }
  void setComputerNameEditable(bool on) override { calls_.push_back(on ? "editable" : "not editable"); }

 private:
  std::vector<std::string>& calls_;
};

TEST_F(VelmorMonitorControllerTest, TheApplicationsNotificationsReachTheirHandlers) {
  std::vector<std::string> window;
  auto o = options();
  o.preferences = std::make_unique<WindowCalls>(window);
  VelmorMonitorController controller(std::move(o));
  controller.awakeFromNib();
  EXPECT_EQ(controller.daemonLink(), nullptr);
  // The list is shorter than a full sign-out, because this recorder leaves out the tab list, the
  // account tabs and the upgrade button.
  EXPECT_EQ(window, (std::vector<std::string>{"tab 3", "name ''"}));
  // The application signed in: the monitor connects and its preferences show the account, whose storage
  // utility takes the port the person set.
  dir.write("res/PortFilePath", "7443");
  signIn();
  ASSERT_TRUE(poster.post("test.EnablePreferencesNotification"));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 1; }));
  // Just the last call is compared, since the list still holds the calls from the signed-out
  // start.
  EXPECT_EQ(window.back(), "name 'ann@example.com'");
  EXPECT_EQ(velmor::User::sharedUser().port(), "--port=7443");
  // Asked for the exclusions, then for preferences without an object.
  window.clear();
  ASSERT_TRUE(poster.post("test.OpenPreferencesNotification",
                          {{platform::DistributedNotificationCenter::kObjectKey, platform::PlistValue(std::string("ViewExclude"))}}));
  ASSERT_TRUE(poster.post("test.OpenPreferencesNotification"));
  // The first request makes two calls and the second makes one, so three calls mean that both were
  // handled.
  ASSERT_TRUE(spinUntil([&] { return window.size() == 3; }));
  EXPECT_EQ(window, (std::vector<std::string>{"tab 1", "preference window", "network window"}));
  // The daemon's running backup and the application's own operation show as live rows; the application's
  // period reaches the monitor's log window.
  ASSERT_TRUE(standIn.send(json{{"type", "InProgressLog"},
                                {"data", {{"logfile", "Backup"}, {"opType", "Backup"}, {"Status", "Inprogress"}}}}));
  ASSERT_TRUE(poster.post("test.logNotification", {{"opType", platform::PlistValue(std::string("Restore"))},
                                                   {"Status", platform::PlistValue(std::string("Inprogress"))}}));
  // One message travels over the link and the other over the bus, so either may arrive first.
  // Waiting for both rows removes that race.
  ASSERT_TRUE(spinUntil([&] { return controller.logView().slot(0) && controller.logView().slot(1); }));
  // The link is lost: the live rows go, and the ping of the next connection names their operations once.
  const std::size_t before = standIn.received().size();
  standIn.closeClient();
  // Waits until the loss has been noticed before the clock moves. If the clock moved first, the
  // second could pass before the link began to wait for its next attempt.
  ASSERT_TRUE(spinUntil([&] { return !controller.logView().slot(0); }));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() > before; }));
  EXPECT_EQ(standIn.received()[before]["type"], "PingFromMonitor");
  EXPECT_EQ(standIn.received()[before]["data"]["inProgress"], (json{"Backup", "Restore"}));
  // Sending the ping empties the list of interrupted operations, so a later ping does not name
  // them again.
  EXPECT_TRUE(controller.logView().inProgressOperations().empty());
  // Every later loss clears the log window's live rows too, not only the first.
  const auto windowRunning = [&] {
    for (const auto& row : controller.logWindow()->viewer().rows().rows())
      if (row.status == "In Progress") return true;
    return false;
  };
  ASSERT_TRUE(standIn.send(json{{"type", "InProgressLog"},
                                {"data", {{"logfile", "Backup"}, {"opType", "Backup"}, {"Status", "Inprogress"}}}}));
  ASSERT_TRUE(spinUntil(windowRunning));
  const std::size_t beforeSecondLoss = standIn.received().size();
  standIn.closeClient();
  EXPECT_TRUE(spinUntil([&] { return !windowRunning(); }));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() > beforeSecondLoss; }));
  // "Restore" went out with the ping before and is gone from the list, so this loss reports the
  // backup alone.
  EXPECT_EQ(standIn.received().back()["data"]["inProgress"], (json{"Backup"}));
  // Counted here so that the permission message further down can be recognised as the next one to
  // arrive.
  const std::size_t reconnected = standIn.received().size();
  ASSERT_TRUE(poster.post("test.ShowLastTwoWeeksLogs"));
  // Builds a new MonitorDefaults in every pass, so the value is read through the file and not from
  // an object the controller holds.
  ASSERT_TRUE(spinUntil([&] {
    const auto period = velmor::monitor::MonitorDefaults(dir.file("cfg/VelmorMonitor.plist")).objectForKey("logsFrom");
    return period && period->intValue() == 3;
  }));
  // Asked to set the folder's permissions, it tells the daemon.
  ASSERT_TRUE(poster.post("test.setPermissionsToRootFolder"));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == reconnected + 1; }));
  EXPECT_EQ(standIn.received().back(), (json{{"type", "SetPermission"}, {"data", ""}}));
  // Signed out: the tooltip resets and the link stays.
  controller.setStatusMenuToolTipWithMessage("busy");
  // The tooltip was set to "busy" just before, so the reset is visible as a change.
  ASSERT_TRUE(poster.post("test.DisablePreferencesNotification"));
  ASSERT_TRUE(spinUntil([&] { return controller.statusItem().toolTip() == "Velmor"; }));
  EXPECT_TRUE(controller.daemonLink()->isConnected());
  ASSERT_TRUE(poster.post("test.ManageScheduledJobsNotification"));
  ASSERT_TRUE(spinUntil([&] { return controller.scheduler().schedulerSummaryWindowVisible(); }));
}

TEST_F(VelmorMonitorControllerTest, TheAccountsPreferencesGatherTheDefaultsEntryAndTheFilesThatRead) {
  using platform::PlistDict;
  using platform::PlistValue;
  velmor::monitor::MonitorDefaults(dir.file("cfg/VelmorMonitor.plist"))
      .setObject("ann@example.com", PlistValue(PlistDict{{"AutoUpdate", PlistValue(true)}}));
  std::filesystem::create_directories(dir.file("res"));
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("res/CDPFilePath"),
                                                PlistValue(PlistDict{{"Enabled", PlistValue(std::int64_t{1})}})));
  // The machines file holds entries for several accounts, and the settings must carry the asked
  // account's entry alone.
  const PlistDict machines{{"ann@example.com", PlistValue(PlistDict{{"MultipleMacFolderName", PlistValue(std::string("desk"))}})},
                           {"bob@example.com", PlistValue(PlistDict{})}};
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("res/MultipleMacStateFilePath"), PlistValue(machines)));
  // The daemon's preferences are not a dictionary: left out.
  dir.write("res/DaemonPreferenceFilePath", "not a property list");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  // The defaults entry is merged at the top level, so "AutoUpdate" is a key of the result itself.
  // What comes from a file sits under a key of its own, such as "CDPState".
  const PlistDict settings = controller.getPreferencesSettingForUser("ann@example.com");
  EXPECT_TRUE(settings.at("AutoUpdate").boolValue());
  EXPECT_EQ(settings.at("CDPState").asDict()->at("Enabled").intValue(), 1);
  EXPECT_EQ(settings.at("MultipleMacState").asDict()->at("MultipleMacFolderName").stringValue(), "desk");
  EXPECT_EQ(settings.count("daemonPreference"), 0u);
  // Another account has no defaults entry and its own machines entry.
  const PlistDict other = controller.getPreferencesSettingForUser("carl@example.com");
  // The sum is zero exactly when both keys are missing.
  EXPECT_EQ(other.count("AutoUpdate") + other.count("MultipleMacState"), 0u);
}

TEST_F(VelmorMonitorControllerTest, ALanguageChangeForOnesOwnAccountRelaunchesOnlyWhileTheApplicationRuns) {
  // The defaults go to the test's own folder.
  velmor::monitor::MonitorDefaults(dir.file("cfg/VelmorMonitor.plist"))
      .setObject("AppleLanguages", platform::PlistValue(platform::PlistArray{platform::PlistValue(std::string("en"))}));
  // Reads the list back from the file, so it shows what was stored. It stays empty when the file
  // or the key is missing.
  auto languages = [&] {
    QStringList list;
    const auto file = platform::PropertyList::readDictionary(dir.file("cfg/VelmorMonitor.plist"));
    if (file && file->count("AppleLanguages"))
      for (const auto& language : *file->at("AppleLanguages").asArray()) list << QString::fromStdString(language.stringValue());
    return list;
  };
  signIn();
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  auto change = [](const std::string& user, const std::string& language) {
    platform::PlistDict info;
    info["userName"] = platform::PlistValue(user);
    info["language"] = platform::PlistValue(language);
    return info;
  };
  // The signed-in account is ann, so a change for bob must leave the stored list as it was.
  controller.changeLanguage(change("bob@example.com", "fr"));
  EXPECT_EQ(languages(), QStringList{"en"});
  // The new order is stored even though the application is not running. Just the relaunch depends
  // on that.
  controller.changeLanguage(change("ann@example.com", "de"));
  EXPECT_EQ(languages(), (QStringList{"de", "en", "fr", "es"}));
  EXPECT_TRUE(relaunches.empty());
  // The options' callable reads this flag on each request, so the next change finds the
  // application running and passes the new list to the relaunch.
  applicationRuns = true;
  controller.changeLanguage(change("ann@example.com", "es"));
  EXPECT_EQ(relaunches, (std::vector<std::vector<std::string>>{{"es", "en", "fr", "de"}}));
}

TEST_F(VelmorMonitorControllerTest, SigningInSetsTheAccountsItemsAndTheUpgradeRule) {
  // The upgrade items and the upgrade button follow different rules. A storage account gets both,
  // even without a type file. For the other accounts the items stay hidden, and the button shows
  // when the type file says "false" but not when it says "true" or is missing.
  const struct {
    bool storage;
    std::optional<std::string> accountType;
    bool jobRunning;
    bool upgradeItems, upgradeButton;
  } cases[] = {
      {true, std::nullopt, true, true, true},
      {false, "true", false, false, false},
      {false, "false", true, false, true},
      {false, std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    // Removes the files of the round before; otherwise the storage account's marker or a running
    // job would decide the next case as well.
    std::filesystem::remove_all(dir.file("users"));
    std::filesystem::remove(dir.file("CurrentJobs.plist"));
    signIn();
    if (c.storage) dir.write("users/ann@example.com/ZtsUserDetails.plist", "");
    if (c.accountType) dir.write("users/ann@example.com/AccountType.txt", *c.accountType);
    if (c.jobRunning) {
      platform::PlistDict job;
      job["operationStartType"] = platform::PlistValue(std::int64_t{1});
      platform::PlistDict jobs;
      // The job list is keyed by the short name for a storage account and by the full address for
      // the others. Under the wrong key the running job would not be found and item 335 would stay
      // disabled.
      jobs[c.storage ? "ann" : "ann@example.com"] = platform::PlistValue(platform::PlistArray{platform::PlistValue(job)});
      ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("CurrentJobs.plist"), platform::PlistValue(jobs)));
    }
    // The controller lives for one round, so it is gone before the next round replaces the files.
    VelmorMonitorController controller(options());
    controller.awakeFromNib();
    auto& item = controller.statusItem();
    const std::string label = std::to_string(c.storage) + "/" + c.accountType.value_or("(missing)");
    EXPECT_EQ(item.item(335)->isEnabled(), c.jobRunning) << label;
    EXPECT_EQ(item.item(101)->isVisible(), c.upgradeItems) << label;
    EXPECT_EQ(controller.upgradeButtonShown(), c.upgradeButton) << label;
    EXPECT_EQ(item.item(310)->isVisible(), c.storage) << label;
    EXPECT_EQ(item.item(320)->isVisible(), c.storage) << label;
    EXPECT_EQ(item.item(320)->isEnabled(), c.storage) << label;
    // A hidden action counts as disabled in Qt, so web access is usable exactly where it shows.
    EXPECT_EQ(item.item(310)->isEnabled(), c.storage) << label;
    for (int tag : {2013, 400}) EXPECT_TRUE(item.item(tag)->isEnabled()) << label << " " << tag;
  }
}

TEST_F(VelmorMonitorControllerTest, TheMenuSignedOutAndWithTheScheduledJobPausedIsDrawn) {
  {
    // The enclosing block ends this controller before ann signs in, so the two never run side by
    // side on the same files.
    VelmorMonitorController controller(options());
    controller.awakeFromNib();
    QMenu& menu = controller.statusItem().statusMenu();
    // The menu is not popped up here, so the signal is sent by hand to let the controller refresh
    // its items as it would on a real opening.
    emit menu.aboutToShow();
    menu.adjustSize();
    // An empty result means that no picture was saved.
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(menu, "monitor-menu-signed-out", "monitor").empty());
  }
  signIn();
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  // The pause shows once the daemon was asked.
  ASSERT_TRUE(spinUntil([&] { return controller.daemonLink()->isConnected(); }));
  // The argument 1 asks for the pause, and the item's text then offers the opposite action.
  controller.SCpauseresume(1);
  QMenu& submenu = controller.statusItem().schedulerSubMenu();
  emit submenu.aboutToShow();
  submenu.adjustSize();
  EXPECT_EQ(controller.statusItem().item(9122013)->text(), "Resume the scheduled job");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(submenu, "monitor-scheduler-menu-paused", "monitor").empty());
}

}  // namespace

namespace {

// Adds a running scheduled job to the controller fixture and builds the daemon's progress messages
// for it.
class FollowedJobTest : public VelmorMonitorControllerTest {
 protected:
  // Writes the two files that describe the job: the schedule archive with an item in progress, and
  // the list of current jobs. The test calls it before the controller starts, so the start already
  // finds the job.
  void scheduleRunning() {
    // The schedule belongs to the profile of the user running the test, and its user names have
    // the form "account: profile". With the account alone, the item would not name this profile.
    const std::string profile = ::getpwuid(::getuid())->pw_name;
    velmor::VelmorScheduleItem item;
    item.setVelmorUserName("ann@example.com: " + profile);
    item.setUsername("ann@example.com: " + profile);
    item.setProfileName(profile);
    item.setStatus(velmor::VelmorScheduleItem::kInProgress);
    dir.write("res/.keep", "");
    ASSERT_TRUE(velmor::ScheduleArchive::write(dir.file("res/SchedulerSettingsFile"),
                                               {velmor::ScheduleArchive::Entry::of(item)}));
    platform::PlistDict job;
    job["operationStartType"] = platform::PlistValue(std::int64_t{1});
    job["operationType"] = platform::PlistValue(std::int64_t{0});
    platform::PlistDict jobs;
    jobs["ann"] = platform::PlistValue(platform::PlistArray{platform::PlistValue(job)});
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("CurrentJobs.plist"), platform::PlistValue(jobs)));
  }
  // Builds a progress message for ann's operation. The tests below use type 1 for figures, 5 for a
  // job that goes on after a pause, and 6 for completion.
  static json progress(int progressType, json operationData = json::object()) {
    return json{{"type", "operationProgress"}, {"progressType", progressType}, {"operationType", 0},
                {"operationDetailedType", 0},     {"userName", "ann@example.com"}, {"operationData", operationData}};
  }
  QAction* pick(VelmorMonitorController& controller, int tag) {
    QAction* action = controller.statusItem().item(tag);
    action->trigger();
    return action;
  }
};

TEST_F(FollowedJobTest, TheDaemonsProgressOfTheFollowedJobFillsTheWindowThePersonOpensFromTheMenu) {
  signIn();
  scheduleRunning();
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 1 && controller.daemonLink()->isConnected(); }));
  // Another account's progress is not shown.
  json other = progress(0);
  other["userName"] = "bob@example.com";
  ASSERT_TRUE(standIn.send(other));
  ASSERT_TRUE(standIn.send(progress(0)));
  ASSERT_TRUE(standIn.send(progress(2)));
  // The figures sit two levels down, in progressData inside operationData. The percentage is sent
  // as the text "37" and shown as "37 %". The key "tansferMode" has to keep this spelling to match
  // the message.
  ASSERT_TRUE(standIn.send(progress(1, {{"progressData",
                                         {{"elapsedtime", "00:00:42"},
                                          {"percentage", "37"},
                                          {"dedupRemainingFiles", 5},
                                          {"dedupCompletedFiles", 3},
                                          {"filename", "/home/ann/notes.txt"},
                                          {"filesize", "12 KB"},
                                          {"tansferMode", "Uploading"}}}})));
  auto& window = controller.progress().window();
  ASSERT_TRUE(spinUntil([&] { return window.scPercentageText->text() == "37 %"; }));
  // Bob's message went out first on the same link, so it has been handled by now and did not take
  // over the followed user.
  EXPECT_EQ(controller.scheduler().currentscheduleuser(), "ann@example.com");
  // It did not open by itself; the menu's progress item opens it.
  EXPECT_FALSE(window.isVisible());
  QMenu& menu = controller.statusItem().statusMenu();
  // Opening the menu is what refreshes the items, so the signal comes before the check that the
  // progress item is enabled.
  emit menu.aboutToShow();
  EXPECT_TRUE(controller.statusItem().item(335)->isEnabled());
  menu.adjustSize();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(menu, "monitor-menu-scheduled-backup", "monitor").empty());
  pick(controller, 335);
  EXPECT_TRUE(window.isVisible());

  // "Pause the scheduled job" goes to the daemon as the scheduled job's pause.
  emit controller.statusItem().schedulerSubMenu().aboutToShow();
  // While the job runs, its own pause can be chosen and the item for all scheduled jobs cannot.
  EXPECT_TRUE(controller.statusItem().item(9122013)->isEnabled());
  EXPECT_FALSE(controller.statusItem().item(9142013)->isEnabled());
  pick(controller, 9122013);
  // The ping was the first message, so the pause is the second and sits at index 1.
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 2; }));
  const json request = standIn.received()[1];
  EXPECT_EQ(request["type"], "clientCoreOperation");
  EXPECT_EQ(request["data"]["actionType"], 1);
  EXPECT_EQ(request["data"]["userName"], "ann@example.com");
  EXPECT_EQ(request["data"]["operationStartType"], 1);
  EXPECT_EQ(window.pauseButtonTag(), 0);
  // The daemon's resumed progress turns the button back; completion closes the window.
  ASSERT_TRUE(standIn.send(progress(5)));
  ASSERT_TRUE(spinUntil([&] { return window.pauseButtonTag() == 1; }));
  ASSERT_TRUE(standIn.send(progress(6)));
  ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }));
  // Completion also clears the followed user, not just the window.
  EXPECT_EQ(controller.scheduler().currentscheduleuser(), "");
}

TEST_F(FollowedJobTest, TheTickKeepsWebAccessInLineAndTheMessageWindowIsDrawn) {
  signIn();
  std::vector<std::string> preferenceCalls;
  auto o = options();
  o.preferences = std::make_unique<WindowCalls>(preferenceCalls);
  VelmorMonitorController controller(std::move(o));
  controller.awakeFromNib();
  // The first sight of the account gave it web access, and the start's pass its flag file.
  const auto states = platform::PropertyList::readDictionary(dir.file("res/WebmanagementFilePath"));
  ASSERT_TRUE(states);
  EXPECT_EQ(states->at("ann@example.com").stringValue(), "1");
  EXPECT_TRUE(testsupport::TempDir::exists(dir.file("home/RsyncKeepAlive")));
  // The web-management program says off: the next tick takes it away.
  platform::PlistDict fields;
  // The value "3" means off here, and it comes in a separate status file that the tick compares
  // with the stored state.
  fields["User_State"] = platform::PlistValue(std::string("3"));
  platform::PlistDict status;
  status["ann@example.com"] = platform::PlistValue(fields);
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("res/WebmanagementFilePathTemp"), platform::PlistValue(status)));
  // Meanwhile the account's plan became unlimited: the computer name is no longer the person's to change.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("res/UserInfoPath"),
      platform::PlistValue(platform::PlistDict{{"plan_type", platform::PlistValue(std::string("Unlimited"))}})));
  // Drops the calls made by the start, so that what follows belongs to the tick alone.
  preferenceCalls.clear();
  // Ten seconds on the manual clock are enough for a tick.
  clock->advance(std::chrono::seconds(10));
  ASSERT_TRUE(spinUntil([&] { return !testsupport::TempDir::exists(dir.file("home/RsyncKeepAlive")); }));
  // The wait above watches the flag file, not these calls. Comparing them straight afterwards
  // works because the same tick makes them.
  EXPECT_EQ(preferenceCalls, (std::vector<std::string>{"computer name off", "not editable"}));

  controller.displayWindowWithAlertMsg("Immediate schedule has already been scheduled. Please try after it completes.");
  auto* window = controller.messageWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->mAlertMessageTitleField->text().toStdString(), "Velmor");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "monitor-message-window", "monitor").empty());
  // The button has to close the window, or the message would stay on the screen after it was read.
  window->okButton->click();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace

namespace {

TEST_F(VelmorMonitorControllerTest, AMonochromeIconFollowsTheAppearanceWhenItChanges) {
  signIn();
  platform::PlistDict entry;
  // The icon setting is kept per account, so it is nested under the account name. It is written
  // before the start, which already has to choose the image by it.
  entry["MonochromeMenuIcon"] = platform::PlistValue(true);
  platform::PlistDict settings;
  settings["ann@example.com"] = platform::PlistValue(entry);
  dir.write("res/.keep", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("res/AppDefaultSettings"), platform::PlistValue(settings)));
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  EXPECT_EQ(controller.statusItem().imageKey(), "BlackAndWhiteAppIcon");
  // Changing the flag does nothing by itself: darkModeChanged asks for the appearance again and
  // then picks the image.
  dark = true;
  controller.darkModeChanged();
  EXPECT_EQ(controller.statusItem().imageKey(), "BlackAndWhiteAppIcon_alt");
  dark = false;
  controller.darkModeChanged();
  EXPECT_EQ(controller.statusItem().imageKey(), "BlackAndWhiteAppIcon");
}

}  // namespace

namespace {

TEST_F(VelmorMonitorControllerTest, TheTickShowsTheAccountsQuotaInTheImageAndTheToolTip) {
  signIn();
  dir.write("users/ann@example.com/.keep", "");
  // The figures are stored in the scrambled form that the quota cache reads. A call between checks
  // replaces the whole file, as a new quota result would.
  auto writeQuota = [&](double total, double used) {
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("users/ann@example.com/UserDetails.plist"),
        platform::PlistValue(platform::PlistDict{{"TOTALQUOTASIZE", velmor::QuotaCache::scrambled(total)},
                                                 {"USEDQUOTASIZE", velmor::QuotaCache::scrambled(used)}})));
  };
  // 90 of 100 already counts as over quota, while the 89.4 further down does not, so the limit is
  // met at 90 percent.
  writeQuota(100, 90);
  dir.write("cfg/SchedulesState.txt", "0");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  // Called directly instead of advancing the clock to the next tick, so the check has run when the
  // call returns.
  controller.checkForTotalQuota();
  // Over quota with no scheduled job running: the upgrade image blinks and the tooltip follows the schedules.
  EXPECT_TRUE(controller.quotaImage().blinking());
  EXPECT_EQ(controller.statusItem().toolTip(), "You have disabled all your scheduled job(s)");
  // Half a second is one step of the blinking, after which the upgrade image is showing.
  clock->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(spinUntil([&] { return controller.statusItem().imageKey() == "UpgradeMenuIcon"; }));
  // The menu's opening stops the blinking; the image stays the upgrade one.
  emit controller.statusItem().statusMenu().aboutToShow();
  EXPECT_FALSE(controller.quotaImage().blinking());
  controller.checkForTotalQuota();
  EXPECT_EQ(controller.statusItem().imageKey(), "UpgradeMenuIcon");

  writeQuota(100, 89.4);
  dir.write("cfg/SchedulesState.txt", "1");
  controller.checkForTotalQuota();
  EXPECT_EQ(controller.statusItem().imageKey(), "ApplicationIcon");
  EXPECT_EQ(controller.statusItem().toolTip(), "You have no scheduled jobs");

  // Over quota and blinking again when the account signs out: the plain image stays.
  writeQuota(100, 95);
  // Opening the menu had stopped the blinking, so the image is told of a new sign-in before the
  // check that has to make it blink again.
  controller.quotaImage().signedIn();
  controller.checkForTotalQuota();
  ASSERT_TRUE(controller.quotaImage().blinking());
  ASSERT_TRUE(poster.post("test.DisablePreferencesNotification"));
  ASSERT_TRUE(spinUntil([&] { return !controller.quotaImage().blinking(); }));
  // Covers three blinking steps of half a second. A timer still running after the sign-out would
  // put the upgrade image back within that time.
  clock->advance(std::chrono::milliseconds(1500));
  // There is no condition to wait for, because nothing should happen. The loop simply gets a
  // number of rounds to deliver whatever is still pending.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(controller.statusItem().imageKey(), "ApplicationIcon");
}

// The plan read at sign-in is the one the tick goes by: a business account over quota does not blink.
TEST_F(VelmorMonitorControllerTest, TheSignInsPlanDecidesWhetherTheTickBlinks) {
  signIn();
  // Creates the account's folder together with an empty file, which the property list then
  // replaces.
  dir.write("users/ann@example.com/UserDetails.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("users/ann@example.com/UserDetails.plist"),
      platform::PlistValue(platform::PlistDict{{"TOTALQUOTASIZE", velmor::QuotaCache::scrambled(100)},
                                               {"USEDQUOTASIZE", velmor::QuotaCache::scrambled(95)}})));
  // The quota is the same 95 of 100 in every round, so the plan alone makes the difference. It is
  // written before the controller is built because the start reads it.
  for (const char* plan : {"Business", "Personal", "PAID", "Free"}) {
    dir.write("res/PlanFilePath", plan);
    VelmorMonitorController controller(options());
    controller.awakeFromNib();
    controller.checkForTotalQuota();
    const bool blinks = std::string(plan) == "Free";
    EXPECT_EQ(controller.quotaImage().blinking(), blinks) << plan;
    // The first three plans set one of the two state flags and keep the image still. "Free" sets
    // neither, and it blinks.
    EXPECT_EQ(controller.state().mIsBusinessUser || controller.state().mIsPersonalUser, !blinks) << plan;
  }
}

}  // namespace

namespace {

TEST_F(VelmorMonitorControllerTest, TheMenusContinuousProtectionItemAsksThenHasTheDaemonStoreTheSwitch) {
  signIn();
  // A storage-service account: the item shows.
  dir.write("users/ann@example.com/ZtsUserDetails.plist", "");
  dir.write("res/.keep", "");
  // The switch starts as the text "0", so a click on the item has to ask about enabling and not
  // about disabling.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("res/CDPFilePath"),
                                                platform::PlistValue(platform::PlistDict{{"Enabled", std::string("0")}})));
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 1 && controller.daemonLink()->isConnected(); }));
  QAction* item = controller.statusItem().item(320);
  item->trigger();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_NE(panels[0].find("Would you like to enable Continuous Data Protection?"), std::string::npos);
  EXPECT_TRUE(item->isChecked());
  // The machine's file is the daemon's to store: the monitor sends the change and writes nothing.
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 3; }));
  EXPECT_EQ(standIn.received()[1]["type"], velmor::AccountSettingChange::kType);
  EXPECT_EQ(standIn.received()[1]["data"]["values"]["Enabled"], "1");
  EXPECT_EQ(standIn.received()[2]["type"], "RemoteManage");
  EXPECT_EQ(platform::PropertyList::readDictionary(dir.file("res/CDPFilePath"))->at("Enabled").stringValue(), "0");
  // The tick keeps the item in step with the file, here one the daemon did not change.
  controller.checkForTotalQuota();
  // The file still says "0", so the check takes the tick off again even though the person had
  // agreed.
  EXPECT_FALSE(item->isChecked());
}

}  // namespace

namespace {

TEST_F(VelmorMonitorControllerTest, TheMenusStatusItemShowsTheAccountsQuotaAndWhatComesNext) {
  // With account state "A" the line tells about the schedules. With "E" it gives the expiry
  // instead, and the label about reactivation appears.
  const struct {
    const char* accstat;
    const char* nextLine;
    bool reactivation;
  } cases[] = {{"A", "You have no scheduled jobs", false}, {"E", "Your account has expired.", true}};
  for (const auto& c : cases) {
    // Every round writes its files again before building a new controller, so the account state of
    // the round before is replaced by the time the start reads it.
    signIn();
    dir.write("users/ann@example.com/.keep", "");
    dir.write("res/.keep", "");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("users/ann@example.com/UserDetails.plist"),
        platform::PlistValue(platform::PlistDict{{"TOTALQUOTASIZE", velmor::QuotaCache::scrambled(5120)},
                                                 {"USEDQUOTASIZE", velmor::QuotaCache::scrambled(2560)}})));
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("res/UserInfoPath"), platform::PlistValue(platform::PlistDict{{"accstat", std::string(c.accstat)}})));
    dir.write("res/PlanFilePath", "Personal");
    VelmorMonitorController controller(options());
    controller.awakeFromNib();
    controller.statusItem().item(400)->trigger();
    auto* window = controller.statusWindow().window();
    ASSERT_NE(window, nullptr) << c.accstat;
    EXPECT_TRUE(window->isVisible()) << c.accstat;
    EXPECT_EQ(window->usernameLabel()->text().toStdString(), "ann@example.com") << c.accstat;
    // 5120 and 2560 divided by 1024 give 5 and 2.5, hence "2.5 GB of 5 GB". The indicator shows
    // 2560 / 5120, which is 50 percent.
    EXPECT_EQ(window->quotaLabel()->text().toStdString(), "2.5 GB of 5 GB used") << c.accstat;
    EXPECT_EQ(window->quotaIndicator()->value(), 50) << c.accstat;
    EXPECT_EQ(window->nextJobLabel()->text().toStdString(), c.nextLine) << c.accstat;
    // A Qt widget counts as visible when its window is showing too, so this check relies on the
    // window having been opened above.
    EXPECT_EQ(window->accountCancelLabel()->isVisible(), c.reactivation) << c.accstat;
  }
}

}  // namespace

namespace {

// "My Account": the token form goes to the storage account's server and its answer opens the page.
TEST_F(VelmorMonitorControllerTest, TheMenusAccountPageAsksForATokenAndOpensThePageOfIt) {
  // Written out here instead of using signIn, because the token form also needs the server, the
  // storage flag and a remembered password.
  platform::PlistDict details;
  details["VelmorUsername"] = platform::PlistValue(std::string("ann@example.com"));
  details["Username"] = platform::PlistValue(std::string("ann"));
  details["isZTS"] = platform::PlistValue(true);
  details["jspsrvr"] = platform::PlistValue(std::string("www.eu.velmor.example"));
  details["RememberDetails"] = platform::PlistValue(std::int64_t{1});
  details["Password"] = platform::PlistValue(velmor::encryptedString("s3cret"));
  dir.write("cfg/.keep", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("cfg/LastLoginDetails.plist"), platform::PlistValue(details)));
  // The HTTP context is shared by the whole process. The destructor puts the old one back even
  // when an ASSERT leaves the test early.
  struct RestoredContext {
    velmor::HttpContext saved = velmor::HttpContext::current();
    ~RestoredContext() { velmor::HttpContext::setCurrent(saved); }
  } restored;
  auto pinned = restored.saved;
  pinned.pinnedHosts = {"velmor.example"};
  velmor::HttpContext::setCurrent(pinned);
  // These three are captured by reference in the callbacks below. They are declared before the
  // controller so that they outlive it.
  std::vector<std::pair<std::string, std::string>> posts;
  std::function<void(std::optional<std::string>)> answer;
  std::vector<std::string> opened;
  auto o = options();
  // Keeps the completion callback instead of calling it, so the test decides when the server
  // answers and can look at the request first.
  o.postForm = [&](const std::string& url, const std::string& body, std::function<void(std::optional<std::string>)> a) {
    posts.emplace_back(url, body);
    answer = std::move(a);
  };
  o.openUrl = [&](const std::string& url) { opened.push_back(url); };
  VelmorMonitorController controller(std::move(o));
  controller.awakeFromNib();
  controller.statusItem().item(450)->trigger();
  ASSERT_EQ(posts.size(), 1u);
  // The token is asked from the "app" host, which is derived from the stored "www" name by
  // replacing its first label. The page itself then opens on the "www" host.
  EXPECT_EQ(posts[0].first, "https://app.eu.velmor.example/rurodirize/desktop/getToken");
  // The password is encrypted in the login details and decrypted for the form, so the body has to
  // show the original text.
  EXPECT_EQ(posts[0].second, "uid=ann&pwd=s3cret&op_type=home");
  // The answer "SUCCESS:abc" with a line end gives the token "abc": the prefix and the newline
  // must not get into the address.
  answer(std::string("SUCCESS:abc\n"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.eu.velmor.example/rurodirize/desktop/Auto?token=abc"});
  // The menu's other signed-in pages ask for their own kind of page.
  const std::pair<int, const char*> items[] = {{velmor::monitor::kReferralItemTag, "op_type=referral"},
                                               {velmor::monitor::kChangePasswordItemTag, "op_type=pwd_chng"}};
  for (const auto& [tag, kind] : items) {
    // Cleared so that one request per item can be counted. These requests are left unanswered, so
    // the form's kind is checked and no further page opens.
    posts.clear();
    QAction* item = controller.statusItem().item(tag);
    ASSERT_NE(item, nullptr) << tag;
    item->trigger();
    ASSERT_EQ(posts.size(), 1u) << tag;
    EXPECT_EQ(posts[0].second, std::string("uid=ann&pwd=s3cret&") + kind);
  }
}

TEST_F(VelmorMonitorControllerTest, TheMessageWindowsViewLogsOpensTheSessionLogListAndItsLogsInTheEditor) {
  std::vector<std::string> opened;
  auto o = options();
  o.openUrl = [&](const std::string& url) { opened.push_back(url); };
  VelmorMonitorController controller(std::move(o));
  controller.awakeFromNib();
  // The names carry month, day, year and time after the operation. The files appear after the
  // start, so the list has to be read when it is opened.
  dir.write("res/SessionLogsFolderPath/Backup 12-17-2026-10-30-05", "first\n");
  dir.write("res/SessionLogsFolderPath/Backup 12-18-2026-09-00-00", "second\n");
  EXPECT_EQ(controller.sessionLogWindow(), nullptr) << "nothing opens the list before a request";
  controller.displayMessage({{"Title", platform::PlistValue(std::string("Backup completed"))},
                             {"Message", platform::PlistValue(std::string("Your backup finished."))},
                             {"UsedQuota", platform::PlistValue(std::int64_t{40})}},
                            "Velmor");
  auto* message = controller.displayMessages().window();
  ASSERT_NE(message, nullptr);
  // The log list is reached through the message's button, the way a person gets there.
  message->viewLogButton()->click();
  auto* list = controller.sessionLogWindow();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->isVisible());
  // The dated logs first, the latest on top and chosen; the monitor's own log folders follow undated.
  const auto& rows = list->sessionLogArray();
  // At least two rows, and not exactly two, because folders of the monitor itself may follow. The
  // ASSERT also protects the two indexes below.
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].filepath, dir.file("res/SessionLogsFolderPath/Backup 12-18-2026-09-00-00"));
  EXPECT_EQ(rows[1].filepath, dir.file("res/SessionLogsFolderPath/Backup 12-17-2026-10-30-05"));
  EXPECT_EQ(list->table()->selectionModel()->selectedRows().size(), 1);
  // The window chose one row by itself, so one log opens without any click in the table.
  list->openSelectedSessionLogs();
  ASSERT_EQ(opened.size(), 1u);
  // The callback receives a file URL, not a plain path, so the expected text is built through QUrl
  // in the same way.
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(list->sessionLogArray().front().filepath)).toString().toStdString());
}

}  // namespace

namespace {

// The status window's "Click here to calculate quota" runs the storage utility and shows its figures.
TEST_F(VelmorMonitorControllerTest, TheStatusWindowsQuotaCalculationRunsTheUtilityAndShowsItsFigures) {
  signIn();
  // A small script takes the utility's place: it saves its arguments to a file and prints a fixed
  // quota answer. It gets its executable mode right after it is written, because it is run as a
  // program.
  dir.write("res/ExecuterPathZTS",
            "#!/bin/sh\necho \"$@\" > '" + dir.file("utility-args") + "'\n"
            "echo '<quota quota_used=\"2147483648\" files_count=\"9\" totalquota=\"4294967296\"/>'\n");
  ::chmod(dir.file("res/ExecuterPathZTS").c_str(), 0755);
  // The encoded password is already stored, so the utility can be asked for the quota without an
  // encoding step first.
  writeStorageLoginDetails("EPassword", "encoded");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  // 2147483648 bytes are 2 GB and 4294967296 bytes are 4 GB when counted in steps of 1024, which
  // also puts the indicator at 50.
  ASSERT_EQ(calculateQuotaFromTheStatusWindow(controller), "2 GB of 4 GB used");
  EXPECT_EQ(controller.statusWindow().window()->quotaIndicator()->value(), 50);
  // The address joins the full user name, "@", the server and "::home/". The user name contains an
  // "@" of its own, so two of them are expected.
  EXPECT_NE(testsupport::TempDir::read(dir.file("utility-args")).find("ann@example.com@eu.velmor.example::home/"),
            std::string::npos);
  // The calculation has to be over once the figures show, so that it does not count as still
  // running.
  EXPECT_FALSE(controller.quotaCalculation().running());
}

// An account whose login details keep only its password (no encoded form) still gets its quota: the
// password goes through the utility's string encoding first, and neither reaches an argument.
TEST_F(VelmorMonitorControllerTest, TheQuotaCalculationEncodesAPasswordThatHasNoStoredEncodedForm) {
  signIn();
  testsupport::StandInUtility utility;
  // The numbers are the used bytes, the total bytes and the file count, the same figures as in the
  // script of the test before.
  utility.setScript("quota 2147483648 4294967296 9\n");
  dir.write("res/.keep", "");
  // The link puts the recording program at the path where the resource looks for the utility. The
  // res folder has to exist before it is made.
  std::filesystem::create_symlink(testsupport::StandInUtility::program(), dir.file("res/ExecuterPathZTS"));
  // Stores just the plain password, which forces the extra encoding call.
  writeStorageLoginDetails("Password", "clear-pw");
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  ASSERT_EQ(calculateQuotaFromTheStatusWindow(controller), "2 GB of 4 GB used");
  // Calls are numbered from 1: the encoding has to come first, because the quota call uses its
  // result.
  ASSERT_EQ(utility.callCount(), 2);
  const auto encode = utility.call(1);
  EXPECT_EQ(encode->command, "utf8-cmd");
  const auto quota = utility.call(2);
  EXPECT_EQ(quota->command, "quota");
  ASSERT_FALSE(quota->secrets.empty());
  // The password reaches the quota call through a file with mode 600 that holds the encoded text.
  // Just the beginning is compared, since more text follows.
  EXPECT_TRUE(quota->secrets[0].starts_with("--password-file=mode:600 content:ENC:")) << quota->secrets[0];
  // Both calls are searched, because the encoding call is the one that handles the plain password.
  for (const auto* call : {&*encode, &*quota})
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("clear-pw"), std::string::npos);
}

}  // namespace

namespace {

// Signing in as another account than the one the shared record holds puts the status window's upgrade
// button back in its plain form; signing in again as the same one leaves it.
TEST_F(VelmorMonitorControllerTest, ASignInOfAnotherAccountResetsTheStatusWindowsUpgradeButton) {
  // The shared record may still hold a name from an earlier test. Emptying it gives the same
  // starting point in whatever order the tests run.
  velmor::User::sharedUser().setUserName("");
  signIn();
  VelmorMonitorController controller(options());
  controller.awakeFromNib();
  controller.statusItem().item(400)->trigger();
  ASSERT_NE(controller.statusWindow().window(), nullptr);
  QPushButton* button = controller.statusWindow().window()->upgradeButton();
  // Remembers the size hint from before the second sign-in, to show that signing in as the same
  // account leaves the button alone.
  const QSize first = button->sizeHint();
  controller.enablePreferences();
  EXPECT_NE(button->size(), QSize(153, 48)) << "the same account again";
  EXPECT_EQ(button->sizeHint(), first);
  // Replaces the login details with another account's. The next call reads them again and finds a
  // name that differs from the one in the shared record.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("cfg/LastLoginDetails.plist"),
      platform::PlistValue(platform::PlistDict{{"VelmorUsername", std::string("bob@example.com")},
                                               {"Username", std::string("bob")}})));
  controller.enablePreferences();
  // The plain form is recognised by its size of 153 by 48, which the button did not have after the
  // repeated sign-in.
  EXPECT_EQ(button->size(), QSize(153, 48));
}

}  // namespace
