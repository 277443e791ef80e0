#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/console/StorageUtilityDeletion.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using testsupport::StandInUtility;
using testsupport::TempDir;
using velmor::daemon::StorageUtilityDeletion;

bool anyArgumentHolds(const std::vector<std::string>& arguments, const std::string& text) {
  for (const auto& argument : arguments)
    if (argument.find(text) != std::string::npos) return true;
  return false;
}

// The deletion run against the storage-utility stand-in, which keeps its "server" in a temporary folder.
class StorageUtilityDeletionTest : public ::testing::Test {
 protected:
  StorageUtilityDeletionTest()
      : resource_(PlistDict{{"ExecuterPathZTS", PlistValue(StandInUtility::program())},
                            {"ExecuterPathDedupZTS", PlistValue(StandInUtility::program())}}) {}

  StorageUtilityDeletion::Account account(int type, bool encoded, bool ownKey) const {
    StorageUtilityDeletion::Account a;
    a.name = "Ann";
    a.type = type;
    a.server = "store1.example";
    a.password = "pw-SECRET-1";
    a.encoded = encoded;
    if (ownKey) a.privateKey = "key-SECRET-2";
    a.port = "443";
    a.deviceId = "dev7";
    a.workFolder = work_.path();
    return a;
  }

  StorageUtilityDeletion::Outcome deleteFiles(const StorageUtilityDeletion::Account& a,
                                              const std::vector<std::string>& paths) const {
    StorageUtilityDeletion::Services services;
    services.proxyArgument = "--proxy=";
    return StorageUtilityDeletion(services).deleteFiles(a, paths);
  }

  testsupport::TestResource resource_;
  StandInUtility utility_;
  TempDir work_;
};

TEST_F(StorageUtilityDeletionTest, ArgumentsFollowTheAccountTypeAndTheKeyFormAndCarryNoSecretText) {
  struct Case {
    const char* what;
    int type;
    bool encoded;
    bool ownKey;
    std::vector<std::string> expected;  // "<pw>" and "<key>" stand for the secret files, "<list>" the list
    bool unlimitedPlan = false;
  };
  const std::vector<Case> cases = {
      {"storage service, encoded key, own key", 0, true, true,
       {"--delete-items", "--no-relative", "--encode", "<pw>", "--port=443", "<key>", "<list>", "--proxy=",
        "ann@store1.example::dunmeer/"}},
      {"storage service, key not encoded, default key", 0, false, false,
       {"--delete-items", "--no-relative", "--port=443", "<list>", "--proxy=", "ann@store1.example::dunmeer/"}},
      {"deduplicating, encoded key, own key", 2, true, true,
       {"--delete-items", "--encode", "--xml-output", "--port=443", "<pw>", "<key>", "--device-id=dev7", "<list>",
        "ann@store1.example::home/"}},
      {"deduplicating, key not encoded", 1, false, true,
       {"--delete-items", "--encode", "--xml-output", "--port=443", "<key>", "--device-id=dev7", "<list>",
        "ann@store1.example::home/"}},
      {"unlimited plan, deduplicating, encoded key", 2, true, true,
       {"--delete-items", "<pw>", "--no-relative", "--encode", "--port=443", "<key>", "<list>", "--proxy=",
        "ann@store1.example::dunmeer/"},
       true},
      {"unlimited plan, key not encoded: the password stays", 0, false, false,
       {"--delete-items", "<pw>", "--no-relative", "--port=443", "<list>", "--proxy=", "ann@store1.example::dunmeer/"},
       true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = account(c.type, c.encoded, c.ownKey);
    a.unlimitedPlanForm = c.unlimitedPlan;
    const auto outcome = deleteFiles(a, {"/a.txt"});
    EXPECT_TRUE(outcome.ran);
    const auto call = utility_.call(++number);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "delete");
    std::vector<std::string> shown;
    for (const auto& argument : call->arguments) {
      if (argument.rfind("--password-file=", 0) == 0)
        shown.push_back("<pw>");
      else if (argument.rfind("--pvt-key=", 0) == 0)
        shown.push_back("<key>");
      else if (argument.rfind("--files-from=", 0) == 0)
        shown.push_back("<list>");
      else
        shown.push_back(argument);
    }
    EXPECT_EQ(shown, c.expected);
    EXPECT_FALSE(anyArgumentHolds(call->arguments, "SECRET"));
    // Each secret reached the utility as a file only its user may read, gone once the run ended.
    for (const auto& file : call->secretFiles) {
      EXPECT_FALSE(file.missing) << file.option;
      EXPECT_EQ(file.mode, 0600u) << file.option;
    }
    for (const auto& argument : call->arguments)
      if (argument.rfind("--password-file=", 0) == 0 || argument.rfind("--pvt-key=", 0) == 0) {
        EXPECT_FALSE(std::filesystem::exists(argument.substr(argument.find('=') + 1))) << argument;
      }
  }
}

TEST_F(StorageUtilityDeletionTest, ListNamesThumbnailsAndBothTextsGiveTheDeletedPaths) {
  utility_.dir().write("server/ann/dunmeer/a/P.JPG", "p");
  utility_.dir().write("server/ann/dunmeer/a/b c.txt", "b");
  // The server lacks /a/gone.txt: its error line counts it as deleted, and the extra error text marks the
  // run failed without hiding the deletions the output reports.
  utility_.setScript("error-text IOERROR [/a/other.txt], : Reason: Permission denied\n");
  const auto outcome = deleteFiles(account(0, true, false), {"/a/P.JPG", "/a/b c.txt", "/a/gone.txt"});
  ASSERT_TRUE(outcome.ran);
  // The thumbnails the server never held count as gone as well.
  EXPECT_EQ(outcome.deleted, (std::vector<std::string>{"/a/P.JPG", "/a/b c.txt", "/a/gone.txt", "/a/P.JPG_THINT",
                                                       "/a/P.JPG_THSML"}));
  ASSERT_TRUE(outcome.failure);
  EXPECT_NE(outcome.failure->find("Permission denied"), std::string::npos);
  EXPECT_EQ(utility_.call(1)->inputList, "/a/P.JPG\n/a/b c.txt\n/a/gone.txt\n/a/P.JPG_THINT\n/a/P.JPG_THSML");
  EXPECT_EQ(TempDir::read(work_.file(StorageUtilityDeletion::kListFileName)), utility_.call(1)->inputList);
  EXPECT_FALSE(std::filesystem::exists(utility_.stored("ann", "/a/P.JPG", "dunmeer")));
}

TEST_F(StorageUtilityDeletionTest, NoCredentialsOrAFailedStartDeleteNothing) {
  auto noServer = account(0, true, false);
  noServer.server.reset();
  auto noPassword = account(0, true, false);
  noPassword.password.reset();
  for (const auto& a : {noServer, noPassword}) {
    const auto outcome = deleteFiles(a, {"/a.txt"});
    EXPECT_FALSE(outcome.ran);
    EXPECT_TRUE(outcome.failure);
    EXPECT_TRUE(outcome.deleted.empty());
  }
  EXPECT_FALSE(utility_.call(1));

  StorageUtilityDeletion::Services services;
  services.run = [](const StorageUtilityDeletion::Launch&) { return StorageUtilityDeletion::Texts{}; };
  const auto outcome = StorageUtilityDeletion(services).deleteFiles(account(0, true, false), {"/a.txt"});
  EXPECT_FALSE(outcome.ran);
  EXPECT_TRUE(outcome.failure);
}

TEST(StorageUtilityDeletionOutput, DeletionsAreReadUpToTheFirstRecordThatIsNone) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> deleted;
    std::string ending;
  };
  const std::vector<Case> cases = {
      {"two and the summary",
       "<item op=\"deleted\" fname=\"/a &amp; b\"/>\n<item op=\"deleted\" fname=\"/c\"/>\n"
       "<item op=\"summary\" tot_items_deleted=\"2\"/>\n",
       {"/a & b", "/c"}, "summary"},
      {"text lines and CR LF are passed over", "velmor utility\r\n\r\n<item op=\"deleted\" fname=\"/c\"/>\r\n",
       {"/c"}, ""},
      {"a record that is no deletion ends the reading",
       "<item op=\"failed\" fname=\"/x\"/>\n<item op=\"deleted\" fname=\"/c\"/>\n", {}, "failed"},
      {"nothing", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ending = "left over";
    EXPECT_EQ(StorageUtilityDeletion::deletedInOutput(c.output, &ending), c.deleted);
    EXPECT_EQ(ending, c.ending);
  }
}

}  // namespace
