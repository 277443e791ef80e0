#include "monitor/display/StatusWindowCommands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <filesystem>

#include "common/foundation/QuotaCache.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::monitor::StatusWindowCommands;

// The menu's "Show Status": who the scheduler is asked about, and the line the window shows for it.
TEST(StatusWindowCommands, TheMenusStatusAsksTheSchedulerByTheRightNameAndSaysWhatRunsOrComes) {
  const struct {
    bool storage;
    bool running;
    std::optional<std::string> next;
    const char* askedName;
    const char* line;
  } cases[] = {
      {false, false, std::nullopt, "ann@service.example", "You have no scheduled jobs"},
      {true, false, "Dec 18, 2026 09:00", "ann@example.com", "Your next scheduled job will start on Dec 18, 2026 09:00"},
      {false, true, "Dec 18, 2026 09:00", "ann@service.example", "Scheduled job is in progress"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    dir.write("users/ann@example.com/.keep", "");
    if (c.storage) dir.write("users/ann@example.com/ZtsUserDetails.plist", "");
    StatusWindowCommands::Files files;
    files.account.quota = dir.file("users/%@/UserDetails.plist");
    files.account.accountInfo = dir.file("users/%@/UserInfo.plist");
    files.storageMarker = dir.file("users/%@/ZtsUserDetails.plist");
    files.cancelledMarker = dir.file("users/%@/AccountCanceled");
    std::vector<std::string> asked;
    StatusWindowCommands::Host host;
    host.loginDetails = [] {
      return std::optional<platform::PlistDict>(platform::PlistDict{
          {"VelmorUsername", std::string("ann@example.com")}, {"DunmeerUserName", std::string("ann@service.example")}});
    };
    host.nextScheduleTime = [&](const std::string& name) {
      asked.push_back(name);
      return c.next;
    };
    host.scheduledJobRuns = [&](const std::string& name) {
      asked.push_back(name);
      return c.running;
    };
    int shown = 0;
    host.windowShown = [&shown] { ++shown; };
    StatusWindowCommands commands(files, host);
    commands.showStatusWindow();
    ASSERT_NE(commands.window(), nullptr);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(commands.window()->nextJobLabel()->text().toStdString(), c.line);
    // Short texts keep the full width.
    EXPECT_EQ(commands.window()->width(), 340);
    EXPECT_EQ(asked, (std::vector<std::string>{c.askedName, c.askedName}));
  }
}

TEST(StatusWindowCommands, SignedOutTheMenusStatusAsksToLogInAndShowsNoWindow) {
  std::vector<std::string> messages;
  StatusWindowCommands::Host host;
  host.loginDetails = [] { return std::optional<platform::PlistDict>(); };
  host.displayWindowWithAlertMsg = [&](const std::string& text) { messages.push_back(text); };
  host.applicationFullName = "Velmor";
  StatusWindowCommands commands({}, host);
  commands.showStatusWindow();
  EXPECT_EQ(messages, std::vector<std::string>{"Login to the Velmor application."});
  EXPECT_EQ(commands.window(), nullptr);
  // A notice without an account shows nothing either.
  commands.displayDesktopNotfn(false, {{"ErrorMessage", "Backup failed"}});
  EXPECT_EQ(commands.window(), nullptr);
}

}  // namespace

namespace {

// The ends of the window's quota calculation: the figures with or without the bar, or the button again.
TEST(StatusWindowCommands, ACalculatedQuotaShowsItsFiguresAndAZeroOrAFailureTheButtonAgain) {
  const struct {
    const char* used;
    const char* total;
    const char* accountType;
    bool figures;
    std::optional<int> bar;
  } cases[] = {
      {"1073741824", "4294967296", "false", true, 25},
      {"1073741824", "4294967296", "true", true, std::nullopt},
      {"0", "4294967296", "false", false, std::nullopt},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    dir.write("users/ann@example.com/AccountType.txt", c.accountType);
    StatusWindowCommands::Files files;
    files.account.accountType = dir.file("users/%@/AccountType.txt");
    StatusWindowCommands::Host host;
    host.loginDetails = [] {
      return std::optional<platform::PlistDict>(platform::PlistDict{{"VelmorUsername", std::string("ann@example.com")}});
    };
    StatusWindowCommands commands(files, host);
    commands.showStatusWindow();
    auto* window = commands.window();
    ASSERT_NE(window, nullptr);
    commands.quotaCalculationFinished(c.used, c.total);
    EXPECT_EQ(window->fetchQuotaButton()->isVisible(), !c.figures) << c.used << c.accountType;
    EXPECT_EQ(window->quotaLabel()->isVisible(), c.figures) << c.used << c.accountType;
    if (c.figures) {
      EXPECT_EQ(window->quotaLabel()->text().toStdString(), "1 GB of 4 GB used");
    }
    EXPECT_EQ(window->quotaIndicator()->isVisible(), c.bar.has_value()) << c.used << c.accountType;
    if (c.bar) {
      EXPECT_EQ(window->quotaIndicator()->value(), *c.bar);
    }
    commands.quotaCalculationFailed();
    EXPECT_TRUE(window->fetchQuotaButton()->isVisible());
    EXPECT_FALSE(window->quotaIndicator()->isVisible());
  }
}

}  // namespace

namespace {

// The upgrade button's plain form: the bundle's picture (the pressed one while held down) under its title;
// asked for before the window exists, it is the form the window is made with. Its click still asks for the
// upgrade of the account shown.
TEST(StatusWindowCommands, ThePlainUpgradeButtonIsTheBundlesPictureAndStillAsksForTheUpgrade) {
  testsupport::TestResource resource(platform::PlistDict{});
  const std::string pictures = std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/resources/monitor/";
  for (const char* name : {"upgrade.png", "upgrade_slct.png"})
    std::filesystem::copy_file(pictures + name, resource.dir().file(std::string("bundle/") + name));
  std::vector<std::string> upgrades;
  StatusWindowCommands::Host host;
  host.loginDetails = [] {
    return std::optional<platform::PlistDict>(platform::PlistDict{{"VelmorUsername", std::string("ann@example.com")}});
  };
  host.actions.upgradeAccount = [&](const std::string& name) { upgrades.push_back(name); };
  StatusWindowCommands commands({}, host);
  commands.resetUpgradeButtonChangesForNonBusinessUser();
  commands.showStatusWindow();
  ASSERT_NE(commands.window(), nullptr);
  QPushButton* button = commands.window()->upgradeButton();
  EXPECT_EQ(button->size(), QSize(153, 48));
  EXPECT_EQ(button->text().toStdString(), "Upgrade Now");
  auto colourAt = [](const QImage& image, int x, int y) { return image.pixelColor(x, y).rgb() & 0xffffff; };
  const QImage plain(QString::fromStdString(pictures + "upgrade.png"));
  const QImage pressed(QString::fromStdString(pictures + "upgrade_slct.png"));
  ASSERT_NE(colourAt(plain, 10, 6), colourAt(pressed, 10, 6));
  // A corner of the button, clear of the title.
  EXPECT_EQ(colourAt(button->grab().toImage(), 10, 6), colourAt(plain, 10, 6));
  button->setDown(true);
  EXPECT_EQ(colourAt(button->grab().toImage(), 10, 6), colourAt(pressed, 10, 6));
  button->setDown(false);
  button->click();
  EXPECT_EQ(upgrades, std::vector<std::string>{"ann@example.com"});
}

}  // namespace

namespace {

// A calculated quota is the account's figure from then on, in memory only: the daemon's file is left as
// it is and counts again once it is written after the calculation. A total of 0 is not kept.
TEST(StatusWindowCommands, ACalculatedQuotaCountsUntilTheDaemonsFileChangesAndIsNeverWritten) {
  testsupport::TempDir dir;
  const std::string quotaFile = dir.file("users/ann@example.com/UserDetails.plist");
  auto writeQuota = [&](double usedMB) {
    ASSERT_TRUE(platform::PropertyList::writeFile(
        quotaFile, platform::PlistValue(platform::PlistDict{{"TOTALQUOTASIZE", velmor::QuotaCache::scrambled(4096)},
                                                            {"USEDQUOTASIZE", velmor::QuotaCache::scrambled(usedMB)}})));
  };
  dir.write("users/ann@example.com/.keep", "");
  writeQuota(1024);
  const std::string before = testsupport::TempDir::read(quotaFile);
  StatusWindowCommands::Files files;
  files.account.quota = dir.file("users/%@/UserDetails.plist");
  StatusWindowCommands::Host host;
  host.loginDetails = [] {
    return std::optional<platform::PlistDict>(platform::PlistDict{{"VelmorUsername", std::string("ann@example.com")}});
  };
  StatusWindowCommands commands(files, host);
  auto shownQuota = [&] {
    commands.showStatusWindow();
    return commands.window()->quotaLabel()->text().toStdString();
  };
  EXPECT_EQ(shownQuota(), "1 GB of 4 GB used");
  // A result without a total is shown but not kept.
  commands.quotaCalculationFinished("3221225472", "0");
  EXPECT_EQ(shownQuota(), "1 GB of 4 GB used");
  commands.quotaCalculationFinished("2147483648", "4294967296");
  EXPECT_EQ(shownQuota(), "2 GB of 4 GB used");
  EXPECT_EQ(testsupport::TempDir::read(quotaFile), before);
  // The daemon writes the file afterwards: its figures count again.
  writeQuota(3072);
  std::filesystem::last_write_time(quotaFile, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(shownQuota(), "3 GB of 4 GB used");
}

}  // namespace
