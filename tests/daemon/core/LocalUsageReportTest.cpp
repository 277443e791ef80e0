// The local-backup usage: the measured size in the profile's used-space file, one report per local backup to
// the account web service stand-in, the daily rule, and the folder-size query over a real index database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/LocalUsageReport.h"
#include "daemon/core/ZTSFolderSizeController.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using testsupport::TempDir;

constexpr const char* kScript = "/cgi-bin/update_local_backup_info.cgi";

// The profile "root" (its keychain in the test's home), signed in to "acct", whose destination is a folder
// of the test.
class LocalUsageReportTest : public ::testing::Test {
 protected:
  LocalUsageReportTest()
      : resource_(PlistDict{
            {"LocalBackupUsedSpace", dir_.file("lib/LocalBackupUsedSpace.txt")},
            {"LocalDriveUsedSpace", "%@/.local/share/velmor/%@/LocalDriveUsedSpace.plist"},
            {"UserFolder", "%@/.local/share/velmor/%@"},
            {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"},
            {"MultiplePCStateFilePath", dir_.file("lib/MultiplePCState.plist")},
            {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
            {"DeviceInfoPath", dir_.file("lib/users/%@/DeviceInfo.plist")},
            {"VelmorSettingsFile", dir_.file("lib/settings.plist")},
        }) {
    fs::create_directories(dir_.file("lib"));
    fs::create_directories(home(".local/share/velmor/acct"));
    fs::create_directories(dir_.file("drive"));
    writePlist(dir_.file("lib/settings.plist"),
               {{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(server_.port())}});
    writePlist(dir_.file("lib/MultiplePCState.plist"),
               {{"acct", PlistDict{{"MultipleMacFolderName", "My Mac"}}}});
    writePlist(home(".config/velmor/LastLoginDetails.plist"),
               {{"VelmorUsername", "acct"}, {"VelmorPassword", velmor::encryptedString("scrambled")}});
    velmor::Settings::shared().reloadForTesting();
  }

  std::string home(const std::string& rest = {}) const {
    return dir_.file("home") + (rest.empty() ? "" : "/" + rest);
  }
  std::string usedSpace() const { return home(".local/share/velmor/acct/LocalDriveUsedSpace.plist"); }
  std::string marker() const { return home(".local/share/velmor/acct/localBackup"); }
  static void writePlist(const std::string& path, const PlistDict& values) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0644));
  }

  // The report, with the account's destination the test's folder "drive" unless another is given.
  std::shared_ptr<LocalUsageReport> makeReport(const std::optional<std::string>& destination = std::nullopt) {
    LocalUsageReport::Environment env;
    env.clock = clock_;
    env.consoleUserName = [] { return std::string("root"); };
    env.profileLookup = [this](std::string_view) {
      return std::optional<OperationProfile>(OperationProfile{"root", home(), ::getuid(), ::getgid()});
    };
    env.localDestination = [this, destination](std::string_view, std::string_view) {
      return std::optional<std::string>(destination.value_or(dir_.file("drive")));
    };
    env.keychain = keychain_;
    return std::make_shared<LocalUsageReport>(std::move(env));
  }
  // The measurement's answer, as the folder-size controller gives it.
  void finish(LocalUsageReport& report, const std::string& size) {
    ZTSFolderSizeController controller;
    controller.setUserName("acct");
    controller.setProfileName("root");
    report.FolderSizeCalculationDidFinishSuccessfully(controller,
                                                      {{"Status", "Success"}, {"fileSize", size}});
  }

  TempDir dir_;
  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn server_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<const platform::Keychain> keychain_ =
      std::make_shared<const platform::Keychain>([this](std::string_view) { return std::optional(home()); });
};

struct UsageRow {
  const char* name;
  std::optional<std::string> requested;  // the account asked for; nullopt: the signed-in one
  std::string size;
  bool marker;
  // Expected:
  std::optional<std::string> usedSpace;
  bool posted;
};

TEST_F(LocalUsageReportTest, MeasuredSizesAreStoredAndReportedOncePerLocalBackup) {
  const UsageRow rows[] = {
      {"another account than the signed-in one", "other", "5000", true, std::nullopt, false},
      {"the utility's maintenance answer", std::nullopt, "-2", true, std::nullopt, false},
      {"a failed measurement", std::nullopt, "-1", true, std::nullopt, false},
      {"nothing backed up: stored, never reported", std::nullopt, "0", true, "0", false},
      {"a size and the marker: stored and reported", "acct", "5000", true, "5000", true},
      {"a size without the marker: only stored", std::nullopt, "5000", false, "5000", false},
  };
  for (const UsageRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(usedSpace());
    fs::remove(marker());
    if (row.marker) dir_.write(fs::relative(marker(), dir_.path()), "");
    const int before = server_.requestCount(kScript);
    auto report = makeReport();
    if (row.requested && *row.requested != "acct") {
      report->uploadLocalBackupQuotaForUser(row.requested, "root");
      report->waitForMeasurements();
    } else {
      finish(*report, row.size);
    }
    EXPECT_EQ(TempDir::exists(usedSpace()) ? std::optional(TempDir::read(usedSpace())) : std::nullopt,
              row.usedSpace);
    EXPECT_EQ(server_.requestCount(kScript) - before, row.posted ? 1 : 0);
    EXPECT_EQ(TempDir::exists(marker()), row.marker && !row.posted);
  }
}

TEST_F(LocalUsageReportTest, ReportBodyArrivesWholeWithEveryValueEncoded) {
  ASSERT_FALSE(
      keychain_->setPassword("root", LocalUsageReport::kPasswordKeychainService, "acct", "p&w=1+2 %"));
  dir_.write(fs::relative(marker(), dir_.path()), "");
  finish(*makeReport(), "1536");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kScript);
  EXPECT_EQ(requests[0].body,
            "username=acct&password=p%26w%3D1%2B2%20%25&host_description=My%20Mac&enabled=1&quota_used=1536."
            "000000");
  const auto type = requests[0].headers.find("Content-Type");
  ASSERT_NE(type, requests[0].headers.end());
  EXPECT_EQ(type->second, "application/x-www-form-urlencoded");

  // Without a keychain item the older scrambled password is used.
  ASSERT_FALSE(keychain_->remove("root", LocalUsageReport::kPasswordKeychainService, "acct"));
  dir_.write(fs::relative(marker(), dir_.path()), "");
  finish(*makeReport(), "10");
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].body,
            "username=acct&password=scrambled&host_description=My%20Mac&enabled=1&quota_used=10.000000");
}

std::string timeText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%m/%d/%Y %H:%M:%S", &local));
}

TEST_F(LocalUsageReportTest, TransportFailureWritesTheReportTime) {
  const std::string reportTime = dir_.file("lib/LocalBackupUsedSpace.txt");
  writePlist(dir_.file("lib/settings.plist"), {{"AccountWebServiceHost", "127.0.0.1:1"}});
  velmor::Settings::shared().reloadForTesting();
  dir_.write(fs::relative(marker(), dir_.path()), "");
  clock_->setSystemNow(std::chrono::system_clock::from_time_t(1'700'000'000));
  finish(*makeReport(), "42");
  EXPECT_EQ(TempDir::read(reportTime), timeText(clock_->systemNow()));
  EXPECT_FALSE(TempDir::exists(marker()));

  // An answer of any status is a report that got through: the time stays.
  fs::remove(reportTime);
  writePlist(dir_.file("lib/settings.plist"),
             {{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(server_.port())}});
  velmor::Settings::shared().reloadForTesting();
  server_.script(kScript, {testsupport::HttpsStandIn::Reply(500, "down")});
  dir_.write(fs::relative(marker(), dir_.path()), "");
  finish(*makeReport(), "42");
  EXPECT_FALSE(TempDir::exists(reportTime));
}

TEST_F(LocalUsageReportTest, DailyRuleWaitsTenDaysAfterTheLastStartOrFailure) {
  const auto start = std::chrono::system_clock::from_time_t(1'700'000'000);
  const std::string reportTime = dir_.file("lib/LocalBackupUsedSpace.txt");
  struct Row {
    const char* name;
    std::optional<std::string> text;
    std::chrono::seconds later;
    bool due;
  } rows[] = {
      {"a second short of ten days", timeText(start), std::chrono::seconds(863'999), false},
      {"ten days", timeText(start), std::chrono::seconds(864'000), true},
      {"no file", std::nullopt, std::chrono::seconds(0), true},
      {"an unreadable time", std::string("yesterday"), std::chrono::seconds(0), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(reportTime);
    if (row.text) dir_.write(fs::relative(reportTime, dir_.path()), *row.text);
    clock_->setSystemNow(start + row.later);
    EXPECT_EQ(makeReport()->isReportDue(), row.due);
  }
  // Start-up writes the time the rule counts from.
  clock_->setSystemNow(start);
  makeReport()->writeReportTime();
  EXPECT_EQ(TempDir::read(reportTime), timeText(start));
}

TEST_F(LocalUsageReportTest, MeasurementReadsTheIndexAtTheRecordedDestination) {
  const std::string folder = dir_.file("drive/Velmor/acct/LDB");
  velmor::LocalVDDatabaseWrapper index;
  ASSERT_TRUE(index.initializeDatabaseAtPath(folder, "acct", true));
  ASSERT_TRUE(index.updateMasterDatabaseTable(
      folder, "acct", nullptr,
      {{"/h/a.txt", "2024/01/02", 1000, "NA", "", 0, "NA", "NA", 1, "fid", "mpc", "enc"},
       {"/h/sub/b.txt", "2024/01/02", 24, "NA", "", 0, "NA", "NA", 1, "fid", "mpc", "enc"}},
      "Insert"));
  auto report = makeReport();
  report->uploadLocalBackupQuotaForUser(std::nullopt, "root");
  report->waitForMeasurements();
  EXPECT_EQ(TempDir::read(usedSpace()), "1024");
}

// A drive that is not plugged in: its mount point is missing or an empty folder. The measurement fails and
// root makes neither the index folder nor an index there, on the system disk.
TEST_F(LocalUsageReportTest, ADestinationWithoutItsIndexGetsNothingMadeThere) {
  for (const bool mountPointExists : {false, true}) {
    SCOPED_TRACE(mountPointExists ? "an empty mount point" : "no mount point");
    const std::string destination = dir_.file(mountPointExists ? "empty-mount" : "unplugged");
    if (mountPointExists) fs::create_directories(destination);
    auto report = makeReport(destination);
    report->uploadLocalBackupQuotaForUser(std::nullopt, "root");
    report->waitForMeasurements();
    EXPECT_EQ(fs::exists(destination), mountPointExists);
    EXPECT_FALSE(fs::exists(destination + "/Velmor"));
    EXPECT_FALSE(fs::exists(usedSpace()));
  }
}

TEST_F(LocalUsageReportTest, DailyTimerMeasuresOnlyWhenTheReportTimeIsTenDaysOld) {
  std::mutex mutex;
  int ticks = 0;
  DaemonTrace::setSink([&](TraceKind, std::string_view line) {
    std::lock_guard lock(mutex);
    if (line == "uploadLocalBackupQuota called") ++ticks;
  });
  auto ticked = [&](int count) {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mutex);
        if (ticks >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  // The destination holds the (empty) index of a local backup.
  velmor::LocalVDDatabaseWrapper index;
  ASSERT_TRUE(index.initializeDatabaseAtPath(dir_.file("drive/Velmor/acct/LDB"), "acct", true));
  const auto start = std::chrono::system_clock::from_time_t(1'700'000'000);
  clock_->setSystemNow(start);
  auto report = makeReport();
  report->writeReportTime();
  platform::RunLoop loop;
  std::thread runner([&] { loop.run(); });
  report->startDailyTimer(loop);

  // A day later once the timer waits for its next firing.
  auto nextDay = [&] {
    for (int i = 0; i < 400 && clock_->pendingCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock_->advance(LocalUsageReport::kDailyInterval);
  };
  // Nine days after the start: the ticks run and measure nothing.
  for (int day = 1; day <= 9; ++day) {
    nextDay();
    ASSERT_TRUE(ticked(day));
  }
  report->waitForMeasurements();
  EXPECT_FALSE(TempDir::exists(usedSpace()));
  // The tenth: the console user's account is measured.
  nextDay();
  ASSERT_TRUE(ticked(10));
  for (int i = 0; i < 400 && !TempDir::exists(usedSpace()); ++i) {
    report->waitForMeasurements();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(TempDir::read(usedSpace()), "0");
  loop.stop();
  runner.join();
  DaemonTrace::setSink({});
}

// Records the folder-size controller's answer.
class RecordingFolderSizeDelegate : public ZTSFolderSizeDelegate {
 public:
  void FolderSizeCalculationDidFinishSuccessfully(ZTSFolderSizeController&,
                                                  const ZTSFolderSizeController::Output& output) override {
    result = output;
  }
  void FolderSizeCalculationDidFailWithError(std::string_view error, ZTSFolderSizeController&) override {
    failure = std::string(error);
  }
  std::optional<ZTSFolderSizeController::Output> result;
  std::optional<std::string> failure;
};

// The index folder as root reads it, held.
std::shared_ptr<const DriveIndexFolder> heldIndex(const std::string& destination, const std::string& folder) {
  std::string why;
  auto index = DriveIndexFolder::open(platform::FileIdentity::current(), destination, folder, "acct.dkenc", why,
                                      DriveIndexFolder::Access::read);
  EXPECT_TRUE(index) << why;
  return index ? std::make_shared<const DriveIndexFolder>(std::move(*index)) : nullptr;
}

TEST_F(LocalUsageReportTest, FolderSizeGivesTheTotalsOrTheFailure) {
  const std::string folder = dir_.file("index/");
  velmor::LocalVDDatabaseWrapper index;
  ASSERT_TRUE(index.initializeDatabaseAtPath(folder, "acct", true));
  ASSERT_TRUE(index.updateMasterDatabaseTable(
      folder, "acct", nullptr,
      {{"/h/a.txt", "2024/01/02", 1000, "NA", "", 0, "NA", "NA", 1, "fid", "mpc", "enc"},
       {"/h/sub/b.txt", "2024/01/02", 24, "NA", "", 0, "NA", "NA", 1, "fid", "mpc", "enc"},
       {"/other/c.txt", "2024/01/02", 5, "NA", "", 0, "NA", "NA", 1, "fid", "mpc", "enc"}},
      "Insert"));
  struct Row {
    const char* name;
    std::optional<std::string> path;
    std::string size;
    std::string count;
  } rows[] = {{"an empty path: the whole database", std::nullopt, "1029", "3"},
              {"a folder: the files below it", std::string("/h"), "1024", "2"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto delegate = std::make_shared<RecordingFolderSizeDelegate>();
    auto controller = std::make_shared<ZTSFolderSizeController>();
    controller->setFilePath(row.path);
    controller->setDelegate(delegate);
    controller->startLocalFolderSizeCalculation(heldIndex(dir_.path(), folder), "acct", false);
    controller->waitUntilFinished();
    ASSERT_TRUE(delegate->result);
    EXPECT_EQ(delegate->result->at("fileSize").substr(0, row.size.size()), row.size);
    EXPECT_EQ(delegate->result->at("FileCount"), row.count);
  }

  // A database that cannot be opened.
  const std::string broken = dir_.file("broken/");
  fs::create_directories(broken);
  dir_.write("broken/acct.dkenc", std::string(4096, 'x'));
  ::chmod(broken.c_str(), 0500);
  auto delegate = std::make_shared<RecordingFolderSizeDelegate>();
  auto controller = std::make_shared<ZTSFolderSizeController>();
  controller->setDelegate(delegate);
  controller->startLocalFolderSizeCalculation(heldIndex(dir_.path(), broken), "acct", false);
  controller->waitUntilFinished();
  EXPECT_FALSE(delegate->result);
  EXPECT_EQ(delegate->failure, "LDB cannot be accessed");
  ::chmod(broken.c_str(), 0700);
}

}  // namespace
}  // namespace velmor::daemon
