/*
 * Derives facts about the account and the machine from small files: ports, server address,
 * computer folder, stored switches and the system version. The fixture maps each file's key to a
 * path in a temporary folder, and the tests write a file and ask again, which also shows that
 * answers are not kept from an earlier call. Where a file or entry is missing, a default applies,
 * and most tests begin with that case. Two shared objects hold the user name, so the fixture
 * clears both at the end.
 */
#include "common/apphelpers/DKUtilityAccount.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

namespace U = app::DKUtility;
using platform::PlistDict;
using platform::PlistValue;

class AppAccountFactsTest : public ::testing::Test {
 protected:
  AppAccountFactsTest()
      : resource_(PlistDict{
            {"LoginDetailsFilePath", dir_.path() + "/%@/LoginDetails.plist"},
            {"MultiplePCStateFilePath", dir_.path() + "/MultiplePCState.plist"},
            {"UserStatusForDedup", dir_.path() + "/%@/UserStatusForDedup.plist"},
            {"AppDefaultSettings", dir_.path() + "/AppDefaultSettings.plist"},
            {"SyncEnableStateFilePath", dir_.path() + "/SyncEnableState.plist"},
            {"MonitorPreferenceFile", dir_.path() + "//MonitorPreferences.plist"},
            {"RunCLUCommand", dir_.path() + "/RunCLUCommand.plist"},
            {"PortFilePath", dir_.path() + "/./Port.txt"},
        }) {
    // The two names differ in letter case on purpose. Folder names and the sync state use the
    // lower-case spelling, while the computer folder and the default settings are stored under the
    // mixed-case one, so a lookup with the wrong name finds nothing.
    VDSupportFileManager::vdFileManager().setVelmorUserName("anna@example.com");
    User::sharedUser().setUserName("Anna@Example.com");
  }
  ~AppAccountFactsTest() override {
    VDSupportFileManager::vdFileManager().setVelmorUserName("");
    User::sharedUser().setUserName("");
  }
  // The parent folder may exist already; mkdir then fails without effect, and a real problem shows
  // up in the write below. A failed ASSERT leaves this helper but not the test that called it.
  void write(const std::string& name, const PlistDict& dict) {
    const std::string path = dir_.file(name);
    ::mkdir(platform::Paths::parent(path).c_str(), 0700);
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(dict)));
  }
  const std::string loginDetails_ = "anna@example.com/LoginDetails.plist";
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
};

TEST_F(AppAccountFactsTest, WithoutLoginDetailsThePublicPortAndTheGivenAddress) {
  // With no login details file the account does not count as a private cloud. The service port
  // falls back to 443, while the web port has no fallback and stays unset.
  EXPECT_FALSE(U::isPrivateCloud());
  EXPECT_EQ(U::getZTSSrvPort(), "443");
  EXPECT_EQ(U::getZTSWebSrvPort(), std::nullopt);
  EXPECT_EQ(U::getWebSvrIP("web.example.com"), "web.example.com");
  EXPECT_EQ(U::portParam(), "--port=443");
}

TEST_F(AppAccountFactsTest, LoginDetailsThenThePortFileDecideThePort) {
  // The server address itself serves as a key: a stored entry replaces it, and an address without
  // an entry is returned unchanged.
  write(loginDetails_, {{"ztssrvrport", "8443"}, {"ztswebsrvrport", "9443"}, {"web.example.com", "10.0.0.5"}});
  EXPECT_TRUE(U::isPrivateCloud());
  EXPECT_EQ(U::getZTSSrvPort(), "8443");
  EXPECT_EQ(U::getZTSWebSrvPort(), "9443");
  EXPECT_EQ(U::getWebSvrIP("web.example.com"), "10.0.0.5");
  EXPECT_EQ(U::getWebSvrIP("other.example.com"), "other.example.com");
  EXPECT_EQ(U::portParam(), "--port=8443");

  ASSERT_TRUE(U::writePort("2222"));
  EXPECT_EQ(U::portParam(), "--port=2222");  // the port file wins over the login details
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("Port.txt").c_str(), &st), 0);
  // The mask strips the file type bits; the port file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A missing file, a missing entry and a stored "1" all count as on.
TEST_F(AppAccountFactsTest, DedupStatusIsOffOnlyForAStoredZero) {
  const struct {
    std::optional<PlistDict> file;
    bool status;
  } cases[] = {
      {std::nullopt, true},
      {PlistDict{{"EnumerationStatus", "1"}}, true},
      {PlistDict{{"Other", "0"}}, true},
      {PlistDict{{"EnumerationStatus", "0"}}, false},
  };
  // The file of the row before is removed first, so each row sees just its own content. On the
  // first row there is nothing to remove, and the failed call does no harm.
  for (const auto& c : cases) {
    ::unlink(dir_.file("anna@example.com/UserStatusForDedup.plist").c_str());
    if (c.file) write("anna@example.com/UserStatusForDedup.plist", *c.file);
    EXPECT_EQ(U::checkDedupStatusFromPlist(), c.status) << (c.file ? "file" : "no file");
  }
}

TEST_F(AppAccountFactsTest, ComputerFolderFromTheStateListElseTheMachineName) {
  EXPECT_EQ(U::machineName(), U::getRemoteFolderName(U::currentMachineName()));
  EXPECT_EQ(U::mpcName(), "/" + U::machineName());
  // An empty stored folder name is treated like a missing one, so the machine name still applies.
  write("MultiplePCState.plist", {{"Anna@Example.com", PlistValue(PlistDict{{"MultipleMacFolderName", ""}})}});
  EXPECT_EQ(U::mpcName(), "/" + U::machineName());
  write("MultiplePCState.plist", {{"Anna@Example.com", PlistValue(PlistDict{{"MultipleMacFolderName", "Studio"}})}});
  EXPECT_EQ(U::mpcName(), "/Studio");
}

TEST_F(AppAccountFactsTest, StoredSwitches) {
  // Without any file, all four switches are off.
  EXPECT_FALSE(U::ShowHiddenFilesKey());
  EXPECT_FALSE(U::EnableExcludeHiddenFiles());
  EXPECT_FALSE(U::shouldRunCLUCommand());
  EXPECT_FALSE(U::isSyncActivatedForUser());

  write("AppDefaultSettings.plist", {{"Anna@Example.com", PlistValue(PlistDict{{"ShowHiddenFilesKey", true}})}});
  EXPECT_FALSE(U::ShowHiddenFilesKey());  // the stored key ends in a blank
  write("AppDefaultSettings.plist", {{"Anna@Example.com", PlistValue(PlistDict{{"ShowHiddenFilesKey ", true}})}});
  EXPECT_TRUE(U::ShowHiddenFilesKey());
  write("MonitorPreferences.plist", {{"enableExcludeHiddenFilesKey", true}});
  EXPECT_TRUE(U::EnableExcludeHiddenFiles());
  write("RunCLUCommand.plist", {{"shouldRunCLUCommand", PlistValue(std::int64_t{0})}});
  EXPECT_FALSE(U::shouldRunCLUCommand());
  // The value 2 also counts as on, so the test is not for exactly 1.
  write("RunCLUCommand.plist", {{"shouldRunCLUCommand", PlistValue(std::int64_t{2})}});
  EXPECT_TRUE(U::shouldRunCLUCommand());
  // This file is keyed by the lower-case user name and maps it directly to the switch, without a
  // nested dictionary.
  write("SyncEnableState.plist", {{"anna@example.com", true}});
  EXPECT_TRUE(U::isSyncActivatedForUser());
}

TEST(AppSystemFactsTest, OsVersionFromTheReleaseFile) {
  testsupport::TempDir dir;
  // The value is taken from VERSION_ID and not from the similar VERSION line, with quotes removed
  // if present. The second row has no final line feed, so the last line must be read without one.
  // No such entry gives an empty version.
  const struct {
    const char* text;
    const char* version;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
      {"ID=ubuntu\nVERSION_ID=22.04", "22.04"},
      {"ID=arch\n", ""},
  };
  for (const auto& c : cases) {
    dir.write("os-release", c.text);
    U::setOSReleasePathForTesting(dir.file("os-release"));
    EXPECT_EQ(U::getOSVersion(), c.version) << c.text;
  }
  // A file that cannot be opened gives the same empty answer as one without the entry.
  U::setOSReleasePathForTesting(dir.file("missing"));
  EXPECT_EQ(U::getOSVersion(), "");
  U::setOSReleasePathForTesting("");
  EXPECT_FALSE(U::isMojaveOrLaterOS());
}

}  // namespace
}  // namespace velmor::app
