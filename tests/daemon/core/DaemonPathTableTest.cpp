// The controller's path table over the shipped daemon resource, with a chosen console home and account.
#include "daemon/core/DaemonPathTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {
namespace {

// Checks how numeric file ids become paths, using the resource files that ship with the programs.
// The suite points the bundle at the daemon's resource once, and each test then reads paths from a
// table whose console home and account come from two fixture members. A test changes those members
// to move between situations, such as a missing home or an unusable account name. The last test
// leaves the table aside and scans the raw resource text of four programs for repeated keys.
std::string shippedResourceDir() {
  const char* dir = std::getenv("VELMOR_TEST_SOURCE_DIR");
  // An unset variable is turned into an empty string, because building a std::string from a null
  // pointer is undefined behaviour.
  return std::string(dir ? dir : "") + "/resources/daemon";
}

class DaemonPathTableTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the environment variable is in place before
  // a path is asked for.
  static void SetUpTestSuite() {
    ::setenv("VELMOR_BUNDLE_DIR", shippedResourceDir().c_str(), 1);
    platform::Bundle::setProgramName("daemon");
  }

  std::optional<std::string> home_ = "/home/alice";
  std::string user_ = "acct";
  // The callbacks read the members at the time of the call, so a test can change home or account
  // after the table is built and see the effect on its next lookup.
  DaemonPathTable table_{[this] { return home_; }, [this] { return user_; }};
};

TEST_F(DaemonPathTableTest, FormsEachGroupFromTheShippedValues) {
  struct Case {
    int id;
    std::string path;
  };
  // The expected paths show which places are filled. For id 33 the home goes into the value while
  // the account's %@ stays for the caller, and for id 72 the account is filled while %ld stays.
  // The last three ids have no path and give an empty string.
  const Case cases[] = {
      {0, "/var/log/velmor/RemoteTrace.log"},                               // unchanged
      {2, "/var/lib/velmor"},                                               // unchanged
      {69, "/run/velmor/tunnel/Restore-%@.conf"},                           // copy
      {1, "/home/alice/.config/velmor/Velmor.plist"},                       // home
      {34, "/home/alice/.config/velmor/LastLoginDetails.plist"},            // home, relative value
      {3, "/var/lib/velmor/users"},                                         // home group, machine-wide value
      {18, "/home/alice/.local/share/velmor/acct/BackupSet.plist"},         // home, user
      {9, "/var/lib/velmor/users/acct/SourceA.txt"},                        // home, user; machine-wide value
      {57, "/home/alice/.local/share/velmor/acct"},                         // standardized
      {36, "/var/lib/velmor/users/acct/BandwidthThrottle.plist"},           // user
      {41, "/home/alice/.local/share/velmor/acct/InteractiveBackup"},       // user, value in the home folder
      {72, "/var/lib/velmor/users/acct/Processfiles/schedule/ScheduleBackupProgress_%ld.plist"},  // user, number left open
      {32, "/var/lib/velmor/users/%@/UserDetails.plist"},                   // caller's user left open
      {33, "/home/alice/.config/velmor/%@/LoginDetails.plist"},             // home, caller's user left open
      {56, ""},
      {116, ""},
      {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(table_.pathForApplicationFile(c.id), c.path) << "id " << c.id;
}

TEST_F(DaemonPathTableTest, StandardizesWhereTheGroupSaysSo) {
  user_ = "acct";
  // With the account filled in, the text is /var/lib//velmor/./acct/x/../Key. Standardizing
  // removes the double slash and the dot and lets x/.. cancel out. The plain user group, tested
  // next, keeps its double slash.
  EXPECT_EQ(DaemonPathTable::form(PathGroup::UserStandardized, "/var/lib//velmor/./%@/x/../Key", home_, user_),
            "/var/lib/velmor/acct/Key");
  EXPECT_EQ(DaemonPathTable::form(PathGroup::User, "/var/lib//velmor/%@", home_, user_), "/var/lib//velmor/acct");
}

TEST_F(DaemonPathTableTest, WithoutAConsoleHomeTheHomePathsAreEmptyAndMachineWideOnesStay) {
  home_.reset();
  EXPECT_EQ(table_.pathForApplicationFile(1), "");
  EXPECT_EQ(table_.pathForApplicationFile(34), "");
  EXPECT_EQ(table_.pathForApplicationFile(33), "");
  // Id 9 belongs to a group that takes the home, yet its value does not use it, so the path
  // survives without one. Id 34 is relative to the home and has nothing to stand on.
  EXPECT_EQ(table_.pathForApplicationFile(9), "/var/lib/velmor/users/acct/SourceA.txt");
  EXPECT_EQ(table_.pathForApplicationFile(27), "/var/log/velmor/DaemonTrace.log");
}

TEST_F(DaemonPathTableTest, AnAccountNameThatIsNoPlainNameGivesNoPath) {
  // These names contain a slash or are a dot step, so filling them in would lead to a different
  // folder than the account's own. The lookup answers with an empty path instead of a changed
  // name.
  for (const char* name : {"../../etc", "a/b", "..", "."}) {
    user_ = name;
    EXPECT_EQ(table_.pathForApplicationFile(36), "") << name;
    EXPECT_EQ(table_.pathForApplicationFile(108), "") << name;
  }
  // Ids that take no account name are unaffected.
  EXPECT_EQ(table_.pathForApplicationFile(0), "/var/log/velmor/RemoteTrace.log");
}

TEST_F(DaemonPathTableTest, DefaultSettingsOfANamedUserExistOnlyForIdOne) {
  EXPECT_EQ(DaemonPathTable::pathForApplicationFile(1, "root"), "/root/.config/velmor/Velmor.plist");
  // This overload answers with no value, not an empty string, both for an id other than 1 and for
  // a user who does not exist.
  EXPECT_EQ(DaemonPathTable::pathForApplicationFile(2, "root"), std::nullopt);
  EXPECT_EQ(DaemonPathTable::pathForApplicationFile(1, "no-such-user-here"), std::nullopt);
}

TEST_F(DaemonPathTableTest, TheShippedResourceHasAValueForEveryId) {
  EXPECT_TRUE(DaemonPathTable::isVelmorApplication());
  const auto resource = platform::PropertyList::readDictionary(shippedResourceDir() + "/Localizable.plist");
  ASSERT_TRUE(resource);
  // The upper bound is included. An id without an entry stops the test, while entries of the empty
  // group are passed over because they have no path to form.
  for (int id = 0; id <= DaemonPathTable::kLastFileId; ++id) {
    const auto entry = DaemonPathTable::entryForFileId(id);
    ASSERT_TRUE(entry);
    if (entry->group == PathGroup::Empty) continue;
    EXPECT_TRUE(resource->count(std::string(entry->key))) << "id " << id << " key " << entry->key;
    EXPECT_FALSE(table_.pathForApplicationFile(id).empty()) << "id " << id;
  }
}

// A key written twice in a resource silently takes its last value, so a second entry with another path
// hides the first one from every reader.
TEST_F(DaemonPathTableTest, EveryShippedResourceNamesEachTopLevelKeyOnce) {
  const char* source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  for (const std::string program : {"daemon", "app", "monitor", "uninstaller"}) {
    // The text is scanned as it stands, because a parsed dictionary would already have merged the
    // repeated keys.
    std::ifstream in(std::string(source ? source : "") + "/resources/" + program + "/Localizable.plist");
    ASSERT_TRUE(in) << program;
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    static const std::regex token("<dict>|</dict>|<dict/>|<key>([^<]*)</key>");
    std::map<std::string, int> count;
    // Only keys directly inside the outermost dictionary are counted, at depth 1. A key A there
    // and another A in a nested dictionary, at depth 2, therefore count as one.
    int depth = 0;
    for (std::sregex_iterator it(xml.begin(), xml.end(), token), end; it != end; ++it) {
      const std::string match = it->str();
      if (match == "<dict>") ++depth;
      else if (match == "</dict>") --depth;
      else if (match != "<dict/>" && depth == 1) ++count[(*it)[1].str()];
    }
    // Without this check, a file in which the pattern found no key would pass, as the loop below
    // would have nothing to compare.
    EXPECT_FALSE(count.empty()) << program;
    for (const auto& [key, n] : count) EXPECT_EQ(n, 1) << program << ": " << key;
  }
}

}  // namespace
}  // namespace velmor::daemon
