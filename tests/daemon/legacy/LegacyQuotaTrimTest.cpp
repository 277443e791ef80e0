// The quota check of an older rsync backup's engine input: the size pass (the rsync-side stand-in, as the
// profile's user, in the job's folder) measures the input; over the quota the input is cut to what still
// fits in whole MiB, in order; at or under it the input stays. Also the pass's target and the quota
// figures of the account's details. Runs only as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/LegacyQuotaTrim.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/RsyncQuotaTrimming.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

constexpr std::uint64_t kMiB = 1048576;

class LegacyQuotaTrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the pass runs as a profile user";
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << whyNot;
    folder_ = profile_->home() + "/job";
    fs::create_directories(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), profile_->uid(), profile_->gid()), 0);
    ::chmod(folder_.c_str(), 0700);
  }
  // A sparse file of the user's of that many MiB.
  std::string sparse(const std::string& name, std::uint64_t mib) const {
    const std::string path = profile_->home() + "/" + name;
    { std::ofstream(path) << ""; }
    fs::resize_file(path, mib * kMiB);
    EXPECT_EQ(::chown(path.c_str(), profile_->uid(), profile_->gid()), 0);
    return path;
  }
  LegacyQuotaTrim::Job job() const {
    LegacyQuotaTrim::Job j;
    j.executable = testsupport::RsyncServerStandIn::sideProgram();
    j.userName = "acct";
    j.destination = "/";
    j.tunnelPort = 43721;
    j.profile = profile_->name();
    j.owner = {profile_->uid(), profile_->gid()};
    j.folder = folder_;
    return j;
  }
  std::string input(const std::vector<std::string>& files) const {
    std::string text;
    for (const auto& f : files) text += (text.empty() ? "" : "\n") + f;
    const std::string path = folder_ + "/SchedulerSourceA.txt";
    EXPECT_TRUE(platform::SecureFile::writeAtomically(path, text, 0600, platform::SecureFile::Owner{profile_->uid(), profile_->gid()}).ok());
    return path;
  }

  std::unique_ptr<testsupport::TestProfile> profile_;
  std::string folder_;
};

TEST_F(LegacyQuotaTrimTest, AnInputOverTheQuotaKeepsInOrderWhatStillFits) {
  const std::string a = sparse("a.bin", 150), b = sparse("b.bin", 60), c = sparse("c.bin", 40);
  struct Case {
    double available;
    bool trimmed, limit;
    std::string kept;
    double left;
  } cases[] = {
      {100, true, true, b + "\n" + c, 0},        // 250 MiB against 100: the first file does not fit, the next two do
      {300, false, false, a + "\n" + b + "\n" + c, 50},
      {250, false, true, a + "\n" + b + "\n" + c, 0},  // used up exactly
      {249.6, false, true, a + "\n" + b + "\n" + c, -0.4},  // rounds to the measured size
  };
  for (const Case& k : cases) {
    const std::string list = input({a, b, c});
    double available = k.available;
    const auto outcome = LegacyQuotaTrim::checkforBackupQuotaLimitForEngine(1, job(), list, available);
    EXPECT_DOUBLE_EQ(outcome.sizeMB, 250) << k.available;
    EXPECT_EQ(outcome.trimmed, k.trimmed) << k.available;
    EXPECT_EQ(outcome.limitReached, k.limit) << k.available;
    EXPECT_EQ(TempDir::read(list), k.kept) << k.available;
    EXPECT_NEAR(available, k.left, 1e-9) << k.available;
  }
  // The pass's files are in the job's folder, the user's.
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/" + RsyncQuotaTrimming::sizeName(1)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
}

TEST_F(LegacyQuotaTrimTest, AMissingInputOrSizeMeasuresNothing) {
  double available = 10;
  const auto outcome =
      LegacyQuotaTrim::checkforBackupQuotaLimitForEngine(2, job(), folder_ + "/SchedulerSourceB.txt", available);
  EXPECT_EQ(outcome.sizeMB, 0);
  EXPECT_FALSE(outcome.trimmed);
  EXPECT_EQ(available, 10);
}

TEST_F(LegacyQuotaTrimTest, WithoutAProfileToRunAsNoSizePassRunsAsRootAndNothingIsCut) {
  // The pass reads every file its list names: as root it would measure (and cut by) files the user cannot
  // read.
  const std::string a = sparse("a.bin", 150);
  const std::string list = input({a});
  LegacyQuotaTrim::Job j = job();
  j.profile.clear();
  j.owner = {0, 0};
  double available = 100;
  const auto outcome = LegacyQuotaTrim::checkforBackupQuotaLimitForEngine(1, j, list, available);
  EXPECT_EQ(outcome.sizeMB, 0);
  EXPECT_FALSE(outcome.trimmed);
  EXPECT_EQ(TempDir::read(list), a);
  EXPECT_EQ(TempDir::read(folder_ + "/" + RsyncQuotaTrimming::sizeName(1)), "");

  // The rsync manager's own pass, for a run without a profile.
  auto manager =
      std::make_shared<RsyncOperationManager>(nullptr, platform::DispatchQueue::serial("test.quota"));
  ClientUser user;
  user.setUserName("acct");
  manager->setUserType(3);
  manager->setUserobject(user);
  manager->setApplicationSupportFolder(folder_ + "/support");
  manager->setDestinationPath("TestMac");
  manager->setRestore(false);
  manager->setExecutorPath(testsupport::RsyncServerStandIn::sideProgram());
  ASSERT_TRUE(manager->createTempFilePaths());
  ASSERT_TRUE(platform::SecureFile::writeAtomically(manager->sourceFile(1), a, 0600).ok());
  manager->quotaTrimming().calculateBackupDataSizeForEngine(1);
  EXPECT_EQ(manager->quotaTrimming().getBackupsetSize(1), 0);
  EXPECT_EQ(TempDir::read(manager->workFolder() + RsyncQuotaTrimming::fullListName(1)), "");
  manager->deleteTempFilePaths();
}

TEST(LegacyQuotaTrim, ThePassTargetsTheDestinationOnceThroughTheTunnel) {
  LegacyQuotaTrim::Job j;
  j.executable = "/x/rsync";
  j.userName = "acct";
  j.tunnelPort = 43721;
  for (const auto& [destination, target] : {std::pair<std::string, std::string>{"/", "acct@127.0.0.1::dunmeer"},
                                            {"TestMac/", "acct@127.0.0.1::dunmeer/TestMac"},
                                            {"/TestMac", "acct@127.0.0.1::dunmeer/TestMac"}}) {
    j.destination = destination;
    const auto args = LegacyQuotaTrim::sizePassArguments(2, j, "/job/SchedulerSourceB.txt");
    EXPECT_EQ(args, (std::vector<std::string>{"/x/rsync", "-v", "-t", "-J", "--compress", "--inplace",
                                              "--port=43721", "--timeout=90", "--block-size=30720",
                                              "--progress", "--relative",
                                              "--files-from=/job/SchedulerSourceB.txt", "--", "/", target}));
  }
}

TEST(LegacyQuotaTrim, TheAvailableQuotaIsTheAccountsTotalLessWhatItUses) {
  TempDir dir;
  testsupport::TestResource resource(platform::PlistDict{{"UserDetailsPath", dir.file("%@/UserDetails.plist")}});
  const auto write = [&](const platform::PlistDict& details) {
    fs::create_directories(dir.file("acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("acct/UserDetails.plist"), platform::PlistValue(details), 0644));
  };
  write({{"TOTALQUOTASIZE", velmor::encryptedString("2048.000000")}, {"USEDQUOTASIZE", velmor::encryptedString("500.5")}});
  EXPECT_EQ(LegacyQuotaTrim::availableMegabytes("acct"), std::optional<double>(1547.5));
  // Figures an older refresh stored as plain text read as they are, not as nothing.
  write({{"TOTALQUOTASIZE", "10"}, {"USEDQUOTASIZE", "4.5"}});
  EXPECT_EQ(LegacyQuotaTrim::availableMegabytes("acct"), std::optional<double>(5.5));
  write({{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 400.0}});
  EXPECT_EQ(LegacyQuotaTrim::availableMegabytes("acct"), std::optional<double>(0));
  write({{"USEDQUOTASIZE", 1.0}});
  EXPECT_FALSE(LegacyQuotaTrim::availableMegabytes("acct"));
  EXPECT_FALSE(LegacyQuotaTrim::availableMegabytes("../acct"));
}

}  // namespace
}  // namespace velmor::daemon
