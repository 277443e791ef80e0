// The quota area of the real VelmorApp, signed in against the real VelmorDaemon: after the sign-in and after a
// click on the area (at the point the area's layout gives), the storage utility's figures are shown; the
// click asks the figure the server keeps. After each backup the quota and the set's sizes are asked again,
// so the figures the monitor reads follow what the backup stored. Needs root (the daemon and the throwaway
// user), Xvfb and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <string>

#include "app/quota/QuotaBarLayout.h"
#include "common/apphelpers/RecordDatabaseRequests.h"
#include "common/foundation/QuotaCache.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using platform::PlistValue;
using velmor::app::QuotaBarLayout;

constexpr int kWindowHeight = 640;

class QuotaEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    // The account's stored files on the server: 3 MiB of them, of a 2 GiB quota.
    const std::string folder = standIn_.server() + "/" + kAccount;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/data.bin") << std::string(3 * 1048576, 'x');
    standIn_.setScript("quota-total 2147483648");
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}));
    const std::string appResource = dir_.file("app-bundle/Localizable.plist");
    auto values = platform::PropertyList::readDictionary(appResource);
    ASSERT_TRUE(values) << appResource;
    (*values)["ExecuterPathZTS"] = PlistValue(testsupport::StandInUtility::program());
    ASSERT_TRUE(platform::PropertyList::writeFile(appResource, PlistValue(*values), 0644));
    // The login script knows no total for the account: the storage utility's figures are drawn.
    auto account = testsupport::storageAccount(kAccount, kPassword);
    account.extra["quota"] = "0";
    account.extra["quota_used"] = "1";
    service_.addAccount(kAccount, account);
  }

  int quotaCalls(const std::string& option) const {
    int count = 0;
    for (int n = 1; n <= standIn_.callCount(); ++n) {
      const auto call = standIn_.call(n);
      if (call && call->command == "quota")
        for (const auto& argument : call->arguments) count += argument == option;
    }
    return count;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(QuotaEndToEnd, TheAreaShowsTheUtilitysFiguresAfterTheSignInAndAfterAClick) {
  // The sign-in asks a fresh count.
  EXPECT_TRUE(waitFor([&] { return quotaCalls("--get-quota") == 1; }, std::chrono::seconds(60)))
      << errors_ << appTrace();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::string error;
  EXPECT_FALSE(display_->screenshot("quota-area-signed-in", window_, error).empty()) << error;

  const auto frames = QuotaBarLayout::defaultFrames();
  const int x = QuotaBarLayout::kColumnMargin + frames.clickArea.centerX();
  const int y = kWindowHeight - QuotaBarLayout::kColumnMargin - QuotaBarLayout::kAreaHeight + frames.clickArea.centerY();
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                               std::to_string(y), "click", "1"}),
            0);
  EXPECT_TRUE(waitFor([&] { return quotaCalls("--quota-fromfile") == 1; }, std::chrono::seconds(60)))
      << errors_ << appTrace();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(display_->screenshot("quota-area-after-click", window_, error).empty()) << error;
  EXPECT_NE(appTrace().find("runCalQuota"), std::string::npos) << appTrace();
  // The quota cache is root's, in root's folder: the daemon stores the figures the application was given
  // (2 GiB of quota), for the monitor and the daemon's own jobs to read.
  const std::string cache = dir_.file("var/lib/velmor/users/") + kAccount + "/UserDetails.plist";
  EXPECT_TRUE(waitFor([&] { return velmor::QuotaCache::read(cache).totalMB == 2048; }, std::chrono::seconds(30)))
      << daemonTraces() << appTrace();
  struct stat info {};
  ASSERT_EQ(::stat(cache.c_str(), &info), 0) << cache;
  EXPECT_EQ(info.st_uid, 0u);
  ASSERT_EQ(::stat(std::filesystem::path(cache).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0022, 0u) << "the account's state folder is root's alone";
}

}  // namespace

namespace {

// The recalculation's request to the daemon: the application's writer queues the account with "quta" in
// the daemon's request file, and the real daemon's next poll takes it out of the file's "Users".
TEST_F(QuotaEndToEnd, AQueuedRecalculationIsTakenByTheDaemonsPoll) {
  const auto resource = platform::PropertyList::readDictionary(dir_.file("app-bundle/Localizable.plist"));
  ASSERT_TRUE(resource);
  const std::string requestFile = resource->at("BGFilePath").stringValue();
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(requestFile); }, std::chrono::seconds(30))) << requestFile;
  std::vector<std::string> traces;
  velmor::RecordDatabaseRequests requests(
      requestFile, [] { return std::string("older@example.com"); }, [] { return std::vector<std::string>{}; },
      [&](const std::string& line) { traces.push_back(line); });
  ASSERT_TRUE(requests.notifyDaemonWithOpCode("quta", std::nullopt)) << (traces.empty() ? "" : traces.front());
  const auto queued = [&] {
    const auto root = platform::LockedPlist::read(requestFile);
    const auto users = root ? root->find("Users") : platform::PlistDict::const_iterator();
    if (!root || users == root->end() || !users->second.isArray()) return false;
    for (const auto& user : *users->second.asArray())
      if (user.stringValue() == "older@example.com") return true;
    return false;
  };
  EXPECT_TRUE(queued());
  EXPECT_TRUE(waitFor([&] { return !queued(); }, std::chrono::seconds(90))) << daemonTraces();
}

}  // namespace

namespace {

// An account whose service counts what it stores, backing up one folder through the stand-in.
class QuotaAfterBackupEndToEnd : public testsupport::SignedInAppSession {
 protected:
  static constexpr double kBaseUsed = 52428800;  // what the service counts besides the stand-in's folder

  void beforeDaemonStarts() override {
    std::filesystem::create_directories(standIn_.stored(kAccount, ""));
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}, true));
    const std::string userInfo = dir_.file(std::string("var/lib/velmor/users/") + kAccount + "/UserInfo.plist");
    std::filesystem::create_directories(std::filesystem::path(userInfo).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(userInfo, PlistValue(platform::PlistDict{{"dedup", "off"}}), 0644));
    auto account = testsupport::storageAccount(kAccount, kPassword);
    account.extra["quota_used"] = std::to_string(static_cast<long long>(kBaseUsed));
    account.storedFolder = standIn_.server() + "/" + kAccount;
    service_.addAccount(kAccount, account);
    char folder[] = "/tmp/quota-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    addFile("first.bin", 300000);
    ASSERT_NO_FATAL_FAILURE(storeBackupSetOf(folder_ + "/tree", folder_));
  }
  ~QuotaAfterBackupEndToEnd() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  void addFile(const std::string& name, std::size_t bytes) {
    std::filesystem::create_directories(folder_ + "/tree");
    std::ofstream(folder_ + "/tree/" + name, std::ios::binary) << std::string(bytes, 'q');
    treeBytes_ += bytes;
    if (profile_) std::system(("chown -R " + profile_->name() + ": '" + folder_ + "'").c_str());
  }
  int quotaCalls() const {
    int count = 0;
    for (int n = 1; n <= standIn_.callCount(); ++n)
      if (const auto call = standIn_.call(n); call && call->command == "quota") ++count;
    return count;
  }
  std::size_t completions() const {
    std::size_t n = 0;
    const std::string trace = appTrace();
    for (auto at = trace.find("received online backup completion"); at != std::string::npos;
         at = trace.find("received online backup completion", at + 1))
      ++n;
    return n;
  }
  // The size the daemon measured for the tree, in the set's size file the Backup tab shows; -1 without one.
  double measuredTreeSize() const {
    const auto sizes = platform::PropertyList::readDictionary(home() + "/.local/share/velmor/" + kAccount +
                                                              "/BackupSetSize.plist");
    const auto entry = sizes ? sizes->find(folder_ + "/tree") : platform::PlistDict::const_iterator();
    if (!sizes || entry == sizes->end()) return -1;
    return std::strtod(entry->second.stringValue().c_str(), nullptr);
  }
  void backUp(std::size_t run) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    ASSERT_EQ(display_->xdotool({"key", "alt+b"}), 0);
    ASSERT_TRUE(waitFor([&] { return completions() >= run || ended_; }, std::chrono::seconds(120))) << appTrace();
    const unsigned long summary = otherWindow("^Backup Summary$", std::chrono::seconds(30));
    ASSERT_NE(summary, 0u);
    display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
    display_->xdotool({"key", "alt+c"});
  }

  testsupport::StandInUtility standIn_;
  std::string folder_;
  std::size_t treeBytes_ = 0;
};

TEST_F(QuotaAfterBackupEndToEnd, EachBackupAsksTheQuotaAndTheSetsSizesAgain) {
  ASSERT_TRUE(waitFor([&] { return quotaCalls() >= 1 || ended_; }, std::chrono::seconds(60))) << appTrace();
  const std::string cache = dir_.file("var/lib/velmor/users/") + kAccount + "/UserDetails.plist";
  for (std::size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) addFile("second.bin", 700000);
    const int asked = quotaCalls();
    ASSERT_NO_FATAL_FAILURE(backUp(run));
    EXPECT_TRUE(waitFor([&] { return quotaCalls() > asked; }, std::chrono::seconds(60))) << appTrace();
    // The figures the area drew are the service's, now counting the stored files, and the daemon keeps
    // them in the quota file the monitor shows.
    const double usedMB = (kBaseUsed + static_cast<double>(treeBytes_)) / 1048576.0;
    EXPECT_TRUE(waitFor([&] { return std::fabs(velmor::QuotaCache::read(cache).usedMB - usedMB) < 0.01; },
                        std::chrono::seconds(60)))
        << velmor::QuotaCache::read(cache).usedMB << " MB, not " << usedMB << "\n" << appTrace();
    // The set's sizes are measured again: the tree's row shows what it holds now.
    EXPECT_TRUE(waitFor([&] { return measuredTreeSize() == static_cast<double>(treeBytes_); }, std::chrono::seconds(60)))
        << measuredTreeSize() << " bytes, not " << treeBytes_ << "\n" << daemonTraces();
  }
  std::string error;
  // The picture after the set table's 5-second reading of its size file.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_FALSE(display_->screenshot("quota-area-after-backups", window_, error).empty()) << error;
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
