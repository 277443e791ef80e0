// The older driver's sizes of backup-set items, measured as the profile's user: files, folders, what the
// user may not read, "/" less the account's exclusions (never below 0), a mounted volume, and the set's
// total that leaves out sizes not known yet. Runs only as root.
#include "daemon/legacy/LegacySizeCalculation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using platform::PlistValue;

// The tests lay out files of known byte counts in a throwaway profile's home, then compare what
// LegacySizeCalculation reports with sums worked out by hand. The fixture's helpers write as root
// and hand the results to the profile's user, so ownership and mode decide what can be measured.
// Mounted volumes are replaced by fixed figures, which makes the result for "/" exact. The
// running_ flag stands for the job's life: the calculation reads it through a callback, and tests
// clear it part way through.
class LegacySizeCalculationTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so the bodies may use profile_ without a
  // null check.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "measures as a profile user";
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << whyNot;
    // The part after the placeholder must stay the same as the path exclusions() writes to.
    resource_ = std::make_unique<testsupport::TestResource>(
        PlistDict{{"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"}});
    // The daemon finds its resources as root at its start, before any work as a user.
    ASSERT_TRUE(platform::Bundle::main().localizedValue("ApplicationUserDefault"));
  }
  // With owned set to false, the file and the folders newly made for it stay root's.
  std::string file(const std::string& rest, std::size_t bytes, bool owned = true) const {
    const std::string path = profile_->home() + "/" + rest;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    if (owned) {
      // Climbs from the file to just below the home: for set/tree/a it hands over a, tree and set,
      // and leaves the home itself alone.
      for (fs::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
        EXPECT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
    }
    return path;
  }
  // Maps paths to whether their exclusion is switched on. It returns nothing because the ASSERT
  // macros need a void function.
  void exclusions(const PlistDict& defaults, const PlistDict& users) const {
    const std::string path = profile_->home() + "/.config/velmor/Velmor.plist";
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        path, PlistValue(PlistDict{{"acct", PlistDict{{"Default Exclusion", defaults}, {"User specified Exclusion", users}}}}),
        0600));
    // The file has mode 0600, so without this change of owner the profile's user could not read
    // it.
    for (fs::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
  }
  // Two callbacks: which paths count as volumes, and their space. With 10000 in total and 9000
  // free, a volume has 1000 in use.
  LegacySizeCalculation::Volumes volumes(std::uint64_t total, std::uint64_t free) const {
    return {[](const std::string& path) { return path == "/" || path == "/media/disk"; },
            [total, free](const std::string&) { return platform::VolumeSpace{total, free, free}; }};
  }

  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<testsupport::TestResource> resource_;
  // Atomic because the callback may read it on a queue's thread while the test's thread clears it.
  std::atomic<bool> running_{true};
};

TEST_F(LegacySizeCalculationTest, ItemsAreMeasuredAsTheProfilesUser) {
  const std::string single = file("set/one.txt", 7);
  file("set/tree/a", 100);
  file("set/tree/sub/b", 23);
  // A folder of root's the user may not open, inside the user's tree.
  file("set/closed/secret", 5000, false);
  ::chmod((profile_->home() + "/set/closed").c_str(), 0700);
  LegacySizeCalculation sizes(profile_->name(), "acct", [this] { return running_.load(); });
  // The tree gives 100 + 23 = 123, subfolder included. Root could read the 5000 bytes in the
  // closed folder, so the 0 there shows that the measuring is done as the user. Missing and
  // relative paths also give 0.
  struct Case {
    std::string path;
    std::uint64_t size;
  } cases[] = {
      {single, 7},
      {profile_->home() + "/set/tree", 123},
      {profile_->home() + "/set/closed", 0},
      {profile_->home() + "/set/closed/secret", 0},
      {profile_->home() + "/set/missing", 0},
      {"relative/path", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sizes.calculateSizeOfFile(c.path), c.size) << c.path;
  // A job that has ended walks no folder.
  running_ = false;
  EXPECT_EQ(sizes.calculateSizeOfFile(profile_->home() + "/set/tree"), 0u);
  // A single file needs no walk, so it is still measured after the job's end.
  EXPECT_EQ(sizes.calculateSizeOfFile(single), 7u);
}

TEST_F(LegacySizeCalculationTest, TheStartUpVolumeLeavesOutTheExclusionsAndNeverGoesBelowNothing) {
  file("big/a", 300);
  file("big/b", 400);
  const std::string small = file("small.bin", 100);
  file("unselected.bin", 50);
  // The entry set to false is not counted: the user's exclusions come to 300 + 400 = 700, without
  // the 50 of unselected.bin.
  exclusions({{small, true}}, {{profile_->home() + "/big", true}, {profile_->home() + "/unselected.bin", false}});
  LegacySizeCalculation sizes(profile_->name(), "acct", nullptr, nullptr, volumes(10000, 9000));
  EXPECT_EQ(sizes.totalSizeOfDefaultExclusion(), 100u);
  EXPECT_EQ(sizes.totalSizeOfUserExclusion(), 700u);
  // 10000 - 9000 = 1000 in use, less 100 and 700, leaves 200.
  EXPECT_EQ(sizes.calculateSizeOfFile("/"), 200u);
  // Another volume is its used space, exclusions or not.
  EXPECT_EQ(sizes.calculateSizeOfFile("/media/disk"), 1000u);

  LegacySizeCalculation crowded(profile_->name(), "acct", nullptr, nullptr, volumes(10000, 9500));
  // Here 500 is in use against 800 excluded; a plain unsigned subtraction would wrap to a huge
  // number.
  EXPECT_EQ(crowded.calculateSizeOfFile("/"), 0u);
}

TEST_F(LegacySizeCalculationTest, TheTotalLeavesOutSizesNotKnownYet) {
  const std::string folder = profile_->home() + "/again";
  file("again/x", 40);
  const auto queue = platform::DispatchQueue::serial("sizes.test");
  LegacySizeCalculation sizes(profile_->name(), "acct", [this] { return running_.load(); }, queue);
  sizes.setBackupSet({"/a", "/b", folder});
  // kSizeCalculation is the marker an item holds until its size is known.
  EXPECT_EQ(sizes.sizeOf("/b"), std::optional<std::uint64_t>(LegacySizeCalculation::kSizeCalculation));
  sizes.didCalculateSize(10, "/a");
  // Reporting the same item twice replaces its size, so the total stays at 10 and not 20.
  sizes.didCalculateSize(10, "/a");
  EXPECT_EQ(sizes.totalBackupSize(), 10u);

  sizes.sizeCalculationDidFailForFolder(folder);
  // The queue is serial, so this empty block returns after the new measurement queued before it
  // has finished.
  queue->sync([] {});
  EXPECT_EQ(sizes.sizeOf(folder), std::optional<std::uint64_t>(40));
  EXPECT_EQ(sizes.totalBackupSize(), 50u);
  EXPECT_EQ(sizes.suspendTime(), 0);

  // Once the job has ended a failed folder is not measured again.
  running_ = false;
  // Setting the backup set again puts the folder back to the marker, so the 40 measured earlier
  // cannot hide a missing recalculation.
  sizes.setBackupSet({folder});
  sizes.sizeCalculationDidFailForFolder(folder);
  queue->sync([] {});
  EXPECT_EQ(sizes.sizeOf(folder), std::optional<std::uint64_t>(LegacySizeCalculation::kSizeCalculation));
  EXPECT_TRUE(sizes.shouldBreakSizeCalculationFor(folder));
}

}  // namespace
}  // namespace velmor::daemon
