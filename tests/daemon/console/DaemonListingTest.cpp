#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/console/DaemonListing.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerListingParser.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using testsupport::StandInUtility;
using velmor::daemon::DaemonListing;
using velmor::daemon::RecordPathForms;
using velmor::daemon::ServerListingParser;
using velmor::daemon::StorageUtilityDeletion;

// The storage-service listing's search run against the storage-utility stand-in.
class DaemonListingSearchTest : public ::testing::Test {
 protected:
  DaemonListingSearchTest() : resource_(PlistDict{{"ExecuterPathZTS", PlistValue(StandInUtility::program())}}) {
    storage_.name = "Ann";
    storage_.type = 0;
    storage_.server = "store1.example";
    storage_.password = "pw-SECRET";
    storage_.port = "443";
    storage_.workFolder = work_.path();
    // Stored files lie below the account's home folder, which the search sees as its root:
    // server/ann/home/Docs/a b.txt is listed as /Docs/a b.txt. The blank in the name checks that a
    // path is not cut at a space.
    utility_.dir().write("server/ann/home/Docs/a b.txt", "a");
    utility_.dir().write("server/ann/home/Docs/sub/c.txt", "cc");
  }

  // The lines the search handed over, nullopt when it answered that it failed.
  std::optional<std::string> search() {
    // Pieces need not end at line breaks, so they are joined before parsing. After a failure the
    // text gathered so far is dropped, because a partial listing would look like files missing on
    // the server.
    std::string lines;
    const bool whole = DaemonListing::searchLines(storage_, "key-SECRET", "/", "--proxy=", {},
                                                  [&lines](std::string_view piece) { lines.append(piece); });
    if (!whole) return std::nullopt;
    return lines;
  }

  testsupport::TestResource resource_;
  StandInUtility utility_;
  testsupport::TempDir work_;
  StorageUtilityDeletion::Account storage_;
};

TEST_F(DaemonListingSearchTest, ACleanSearchGivesEveryStoredFileAndNoSecretInTheArguments) {
  const auto lines = search();
  ASSERT_TRUE(lines);
  std::vector<std::string> paths;
  for (const auto& row : ServerListingParser::searchRows(*lines, true))
    paths.push_back(RecordPathForms::serverForm(row.recordPath, true));
  EXPECT_EQ(paths, (std::vector<std::string>{"/Docs/a b.txt", "/Docs/sub/c.txt"}));
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "search");
  // Both the password and the key contain SECRET, so one search of each argument covers the two.
  // Secrets travel in files instead, which only their owner may read or write.
  for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("SECRET"), std::string::npos) << argument;
  for (const auto& file : call->secretFiles) EXPECT_EQ(file.mode, 0600u) << file.option;
}

TEST_F(DaemonListingSearchTest, AFailedOrTroubledSearchIsNoListing) {
  for (const char* script : {"exit 3\n", "error-text IOERROR [/Docs], : Reason: Permission denied\n"}) {
    SCOPED_TRACE(script);
    utility_.setScript(script);
    EXPECT_FALSE(search());
  }
  storage_.password.reset();
  EXPECT_FALSE(search());
}

}  // namespace
