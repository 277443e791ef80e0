// The last server file index: the utility's arguments and secret files, the first meaningful output line,
// and no run without a device id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/core/LastFileIndex.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;

// Blank lines and the greeting are passed over, and the next line alone settles the result. In the
// second row that line is `<x index="7"/>`, so the answer is 7: the element's name does not matter
// and the later 9 is not reached. In the third row the line has a count but no index, so the
// result is empty even though a 9 follows.
TEST(LastFileIndexTest, TheFirstMeaningfulLineDecides) {
  struct Row {
    const char* output;
    std::optional<std::string> index;
  };
  const std::vector<Row> rows = {
      {"connection established\n<fileindex index=\"42\"/>\n", "42"},
      {"\n\nconnection established\r\n<x index=\"7\"/>\n<fileindex index=\"9\"/>\n", "7"},
      {"connection established\n<fileindex count=\"3\"/>\n<fileindex index=\"9\"/>\n", std::nullopt},
      {"connection established\nnot xml\n<fileindex index=\"9\"/>\n", std::nullopt},
      {"connection established\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(LastFileIndex::indexFromOutput(row.output), row.index) << row.output;
}

class LastFileIndexRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed creation leaves the reason in `whyNot_`. The skip returns from SetUp at once, so
    // nothing below dereferences a null `user_`; TearDown still runs and does not need the user.
    user_ = testsupport::TestProfile::create(&whyNot_);
    if (!user_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot_;
    resource_ = std::make_unique<testsupport::TestResource>(platform::PlistDict{
        {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
        {"FileIndexPathForDedupUser", "%@/.local/share/velmor/%@/FileIndex.plist"},
        {"ExecuterPathZTS", testsupport::StandInUtility::program()},
        {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()}});
    // The index file lies in the console user's home. That user is named by the home's last component,
    // which the throwaway home does not carry, so the user is seen once and then remembered.
    console_->setUser(user_->name(), user_->uid());
    DKUtility::setConsoleUserForTesting(console_);
    // The result is dropped because the call is made for what it remembers. It has to come after
    // the fake is installed and before `setNobody()`, or there would be no name to fall back on.
    DKUtility::currentConsoleUserName();
    console_->setNobody();
    const std::string details = user_->home() + "/.config/velmor/acct/LoginDetails.plist";
    fs::create_directories(fs::path(details).parent_path());
    // The stored name is "Acct", while the destination expected later begins with "acct@", so this
    // spelling must not reach the command line unchanged.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        details,
        platform::PlistValue(platform::PlistDict{{"Username", "Acct"},
                                                 {"serverName", "store.example.com"},
                                                 {"EPassword", encryptedString("pw-secret-1")},
                                                 {"encpvtkey", encryptedString("key-secret-2")}}),
        0600));
    // The index file's folder, as the user's programs make it.
    fs::create_directories(user_->home() + "/.local/share/velmor/acct");
    ::chmod(root_.path().c_str(), 0755);
    standIn_.shareWith(user_->uid(), user_->gid());
    // The temporary stream closes at the end of the statement, so the 123 is on disk before any
    // run reads it.
    std::ofstream(standIn_.server() + "/fileindex") << "123";
  }
  void TearDown() override {
    // Both settings outlive the fixture, so a later test in the same process would otherwise see
    // this fake or its remembered name.
    DKUtility::setConsoleUserForTesting(nullptr);
    DKUtility::resetLastConsoleUserForTesting();
  }

  // The device id is captured by value and so outlives this call. The work folder callback
  // captures the fixture, so the returned object must not outlive the test.
  LastFileIndex index(std::optional<std::string> deviceId) {
    LastFileIndex::Environment environment;
    environment.typeOfUser = [](std::string_view) { return 2; };
    environment.storagePort = [](std::string_view) { return std::string("6001"); };
    environment.deviceId = [deviceId](std::string_view) { return deviceId; };
    environment.workFolder = [this](std::string_view) { return std::optional<std::string>(root_.file("acct")); };
    return LastFileIndex(std::move(environment));
  }

  std::string whyNot_;
  std::unique_ptr<testsupport::TestProfile> user_;
  std::unique_ptr<testsupport::TestResource> resource_;
  std::shared_ptr<testsupport::FakeConsoleUser> console_ = std::make_shared<testsupport::FakeConsoleUser>();
  testsupport::TempDir root_;
  testsupport::StandInUtility standIn_;
};

TEST_F(LastFileIndexRunTest, TheUtilityGetsItsArgumentsAndSecretFilesAndTheIndexIsStored) {
  ASSERT_TRUE(index("dev-1").getLastIndexAndUpdate("acct", user_->name()));
  EXPECT_EQ(DKUtility::getFileIndexForDedupUser("acct"), std::optional<std::string>("123"));

  const auto call = standIn_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->uid, user_->uid());
  // Fatal on a mismatch, since the checks below index up to argument 7.
  ASSERT_EQ(call->arguments.size(), 8u);
  const std::vector<std::string> fixed(call->arguments.begin(), call->arguments.begin() + 5);
  EXPECT_EQ(fixed, (std::vector<std::string>{"--xml-output", "--fileindex-last", "--device-id=dev-1", "--encode",
                                             "--port=6001"}));
  // `rfind` from position 0 is a prefix test: the path differs from run to run, and only its being
  // absolute is checked.
  EXPECT_EQ(call->arguments[5].rfind("--password-file=/", 0), 0u) << call->arguments[5];
  EXPECT_EQ(call->arguments[6].rfind("--pvt-key=/", 0), 0u) << call->arguments[6];
  EXPECT_EQ(call->arguments[7], "acct@store.example.com::home/");
  // Other processes can read a command line, so the secrets may travel only in the files.
  for (const auto& argument : call->arguments) {
    EXPECT_EQ(argument.find("pw-secret-1"), std::string::npos);
    EXPECT_EQ(argument.find("key-secret-2"), std::string::npos);
  }
  ASSERT_EQ(call->secretFiles.size(), 2u);
  for (const auto& file : call->secretFiles) {
    EXPECT_FALSE(file.missing) << file.option;
    EXPECT_EQ(file.mode, 0600u) << file.option;
    EXPECT_EQ(file.uid, user_->uid()) << file.option;
  }
}

TEST_F(LastFileIndexRunTest, NoDeviceIdNoRunAndAFailedRunKeepsTheIndex) {
  ASSERT_TRUE(DKUtility::setFileIndexForDedupUser("acct", "77"));
  EXPECT_FALSE(index(std::nullopt).getLastIndexAndUpdate("acct", user_->name()));
  // An empty device id counts as none, just like a missing one.
  EXPECT_FALSE(index(std::string()).getLastIndexAndUpdate("acct", user_->name()));
  EXPECT_FALSE(standIn_.call(1));

  standIn_.setScript("error Connection refused\n");
  EXPECT_FALSE(index("dev-1").getLastIndexAndUpdate("acct", user_->name()));
  EXPECT_EQ(DKUtility::getFileIndexForDedupUser("acct"), std::optional<std::string>("77"));
}

}  // namespace
}  // namespace velmor::daemon
