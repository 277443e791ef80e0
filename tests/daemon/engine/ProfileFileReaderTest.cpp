// Files of a profile's home the root daemon reads: only the profile's own plain files (or root's where the
// caller allows it), of one name and a bounded size, reached without following any link below the home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "daemon/engine/ProfileFileReader.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon::profile_file_test {
namespace {

using Owners = ProfileFileReader::Owners;
constexpr uid_t kNobody = 65534;

class ProfileFileReaderTest : public ::testing::Test {
 protected:
  ProfileFileReaderTest() {
    std::filesystem::create_directories(home_.file("settings"));
    good_ = home_.write("settings/good.plist", plist_);
  }
  OperationProfile profile(uid_t uid) const { return OperationProfile{"someone", home_.path(), uid, 0}; }

  const std::string plist_ =
      platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{{"k", "v"}}));
  testsupport::TempDir home_;
  testsupport::TempDir elsewhere_;
  std::string good_;
};

TEST_F(ProfileFileReaderTest, RefusesWhatIsNotTheProfilesOwnPlainFile) {
  const OperationProfile me = profile(::geteuid());
  EXPECT_TRUE(ProfileFileReader::readDictionary(me, good_, Owners::UserOnly));
  EXPECT_TRUE(ProfileFileReader::isOwnedRegularFile(me, good_, Owners::UserOnly));

  // A link at the file, a link on the way to it (both below the home), a FIFO, a second name, a large file.
  const std::string outside = elsewhere_.write("target.plist", plist_);
  std::filesystem::create_symlink(outside, home_.file("settings/link.plist"));
  std::filesystem::create_symlink(elsewhere_.path(), home_.file("linked"));
  const std::string fifo = home_.file("settings/fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string twoNames = home_.write("settings/two.plist", plist_);
  ASSERT_EQ(::link(twoNames.c_str(), home_.file("settings/two-again.plist").c_str()), 0);
  const std::string large =
      home_.write("settings/large.plist", plist_ + std::string(ProfileFileReader::kMaxBytes, ' '));
  const struct {
    std::string path;
    int error;
  } refused[] = {
      {home_.file("settings/link.plist"), ELOOP},
      {home_.file("linked/target.plist"), ELOOP},
      {fifo, EINVAL},
      {twoNames, EPERM},
      {large, EFBIG},
      {home_.file("settings"), EINVAL},
      {home_.file("settings/missing.plist"), ENOENT},
      {"settings/good.plist", EINVAL},
  };
  for (const auto& row : refused) {
    int error = 0;
    EXPECT_FALSE(ProfileFileReader::readDictionary(me, row.path, Owners::UserOrRoot, &error)) << row.path;
    EXPECT_EQ(error, row.error) << row.path;
    EXPECT_FALSE(ProfileFileReader::isOwnedRegularFile(me, row.path)) << row.path;
  }

  // A plain file that holds no property list is the user's file all the same, but reads as nothing.
  const std::string garbage = home_.write("settings/garbage.plist", "not a property list");
  EXPECT_TRUE(ProfileFileReader::isOwnedRegularFile(me, garbage, Owners::UserOnly));
  int error = 0;
  EXPECT_FALSE(ProfileFileReader::readDictionary(me, garbage, Owners::UserOnly, &error));
  EXPECT_EQ(error, EILSEQ);
  // Outside the home only the link at the file itself matters.
  EXPECT_TRUE(ProfileFileReader::readDictionary(me, outside));
}

TEST_F(ProfileFileReaderTest, OwnersAreTheProfilesUserAndRootWhereAllowed) {
  EXPECT_FALSE(ProfileFileReader::readDictionary(profile(::geteuid() + 1), good_, Owners::UserOnly));
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  ASSERT_EQ(::chown(good_.c_str(), kNobody, kNobody), 0);
  EXPECT_FALSE(ProfileFileReader::readDictionary(profile(0), good_, Owners::UserOrRoot));
  EXPECT_TRUE(ProfileFileReader::readDictionary(profile(kNobody), good_, Owners::UserOnly));
  ASSERT_EQ(::chown(good_.c_str(), 0, 0), 0);
  EXPECT_TRUE(ProfileFileReader::readDictionary(profile(kNobody), good_, Owners::UserOrRoot));
  EXPECT_FALSE(ProfileFileReader::readDictionary(profile(kNobody), good_, Owners::UserOnly));
}

}  // namespace
}  // namespace velmor::daemon::profile_file_test
