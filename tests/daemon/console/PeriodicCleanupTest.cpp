#include "daemon/console/PeriodicCleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using velmor::daemon::PeriodicCleanup;
using velmor::daemon::PeriodicCleanupRun;

std::string periodicRoot() {
  static const testsupport::TempDir dir;
  return dir.path();
}

// Users whose homes lie in a temporary folder, each with its own last-login details and settings.
class PeriodicCleanupTest : public ::testing::Test {
 protected:
  PeriodicCleanupTest()
      : resource_(PlistDict{{"LastUserLoginDetailsFilePath", PlistValue("login.plist")},
                            {"ApplicationUserDefault", PlistValue("%@/settings.plist")},
                            {"DedupBackupsetSize", PlistValue("%@/%@/sizes.plist")},
                            {"systemDiskPartitionDetails", PlistValue("%@/partitions.plist")},
                            {"SessionLogsFolderPath", PlistValue("%@/SessionLogs")},
                            {"RootUserFolder", PlistValue(periodicRoot() + "/root/%@")},
                            {"PeriodicCleanupFileList", PlistValue(periodicRoot() + "/root/%@/count.txt")},
                            {"MultiplePCStateFilePath", PlistValue(periodicRoot() + "/MultiplePCState.plist")},
                            {"VolumesRoot", PlistValue(periodicRoot() + "/media")}}) {}

  std::string home(const std::string& user) const { return dir_.file("homes/" + user); }

  // A user signed in to account; login and settings entries added over the usual ones.
  void addUser(const std::string& user, const std::string& account, PlistDict login, PlistDict settings) {
    login.emplace("Username", PlistValue(account));
    settings.emplace("AutomaticSync", PlistValue(true));
    settings.emplace("mNumberOfDays", PlistValue(std::int64_t{5}));
    settings.emplace("mPercentageOfFiles", PlistValue(std::int64_t{20}));
    write(home(user) + "/login.plist", PlistValue(login));
    write(home(user) + "/settings.plist", PlistValue(PlistDict{{account, PlistValue(settings)}}));
    write(home(user) + "/" + account + "/sizes.plist",
          PlistValue(PlistDict{{"/data/docs", PlistValue(PlistDict{{"IsFile", PlistValue("0")}})},
                               {"/data/a.txt", PlistValue(PlistDict{{"IsFile", PlistValue("1")}})},
                               {periodicRoot() + "/media/usb/pics", PlistValue(PlistDict{{"IsFile", PlistValue("0")}})},
                               {periodicRoot() + "/media/disk2/x", PlistValue(PlistDict{{"IsFile", PlistValue("0")}})}}));
    write(home(user) + "/partitions.plist", PlistValue(PlistArray{PlistValue("/"), PlistValue(periodicRoot() + "/media/disk2")}));
    users_[home(user)] = user;
  }
  static void write(const std::string& path, const PlistValue& value) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0600));
  }

  PeriodicCleanup cleanup(std::function<void()> onList = {}) {
    PeriodicCleanup::Host host;
    host.homeDirProfile = [this, onList] {
      if (onList) onList();
      return users_;
    };
    host.profileFor = [this](const std::string& user) {
      return std::optional(platform::ProfileFiles::Profile{home(user), ::getuid(), ::getgid()});
    };
    host.typeOfUser = [](const std::string&) { return 2; };
    host.runServices = [](const std::string&, const std::string&, const platform::ProfileFiles::Profile&) {
      PeriodicCleanupRun::Services services;
      services.presence = [](std::string_view) { return velmor::LocalPathPresence::State::present; };
      services.now = [] { return std::chrono::system_clock::now(); };
      return services;
    };
    return PeriodicCleanup(std::move(host));
  }

  testsupport::TestResource resource_;
  testsupport::TempDir dir_;
  std::map<std::string, std::string> users_;
};

TEST_F(PeriodicCleanupTest, OnlyUsersWithTheCleanupOnAndNoOtherKindOfAccountAreCleaned) {
  addUser("ann", "acct-ann", {}, {});
  addUser("bob", "acct-bob", {{"isZTS", PlistValue(true)}}, {});
  addUser("cid", "acct-cid", {{"isZTS", PlistValue(false)}}, {});
  addUser("dee", "acct-dee", {}, {{"AutomaticSync", PlistValue(false)}});
  addUser("eve", "acct-eve", {}, {});
  std::filesystem::remove(home("eve") + "/settings.plist");
  users_[dir_.file("homes/nobody")] = "nobody";  // no last-login details

  auto pass = cleanup();
  const auto results = pass.performPeriodicCleanupOperation();
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), 2u);
  EXPECT_TRUE(pass.accountFor("ann"));
  EXPECT_TRUE(pass.accountFor("bob"));
  for (const char* user : {"cid", "dee", "eve", "nobody"}) EXPECT_FALSE(pass.accountFor(user)) << user;

  const auto ann = pass.accountFor("ann");
  EXPECT_EQ(ann->name, "acct-ann");
  EXPECT_EQ(ann->numberOfDays, 5);
  EXPECT_EQ(ann->percentage, 20);
  // Folders end with "/"; a volume the partition list does not name is left out.
  EXPECT_EQ(ann->backupSet, (std::vector<std::string>{"/data/a.txt", "/data/docs/", periodicRoot() + "/media/disk2/x/"}));
  EXPECT_EQ(ann->countFile, periodicRoot() + "/root/acct-ann/count.txt");
  EXPECT_EQ(ann->sessionLogsFolder, home("ann") + "/SessionLogs");
}

TEST_F(PeriodicCleanupTest, TheMachineFolderIsTheMultipleComputerNameElseTheMachinesName) {
  write(periodicRoot() + "/MultiplePCState.plist",
        PlistValue(PlistDict{{"acct-ann", PlistValue(PlistDict{{"MultipleMacFolderName", PlistValue("Studio")}})}}));
  EXPECT_EQ(PeriodicCleanup::machineFolderFor("acct-ann"), "Studio");
  EXPECT_EQ(PeriodicCleanup::machineFolderFor("acct-bob"), velmor::DKUtility::machineName());
  std::filesystem::remove(periodicRoot() + "/MultiplePCState.plist");
}

TEST_F(PeriodicCleanupTest, ASecondPassWhileOneRunsReturnsAtOnce) {
  addUser("ann", "acct-ann", {}, {});
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, release = false;
  auto pass = cleanup([&] {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  std::optional<std::vector<PeriodicCleanupRun::Result>> first;
  std::thread runner([&] { first = pass.performPeriodicCleanupOperation(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  EXPECT_FALSE(pass.performPeriodicCleanupOperation());
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  runner.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  // Once the pass has ended the next one runs.
  inside = false;
  release = true;
  EXPECT_TRUE(pass.performPeriodicCleanupOperation());
}

}  // namespace
