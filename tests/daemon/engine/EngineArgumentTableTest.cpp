/*
 * Checks how a set of backup values becomes a table of engine arguments, keyed by name. Most tests
 * start from one shared value set, change the server, operation or account type, call forBackup
 * and compare the whole table or a single text with the expected one. The expectations for dedup
 * and local backups are copies of the online table with the differences applied, while the rsync
 * table is written out in full. The remaining tests cover executable keys, text templates, value
 * order and the JSON round trip.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "daemon/engine/EngineArgumentTable.h"

namespace velmor::daemon {
namespace argument_table_test {

using Entries = std::map<std::string, std::string, std::less<>>;

// The trailing slash matters: file names are appended straight to it, and it stays in the text of
// "--temp=".
constexpr const char* kWork = "/home/jdoe/.local/share/velmor/jdoe/Operation/Backup/";

// The two user names differ, so a target shows which one was used: "jdoe@" is userName in lower
// case, "JDoe.Typed@" is loggedUserName unchanged. A bare "--proxy=" counts as no proxy.
BackupArgumentValues baseValues() {
  BackupArgumentValues v;
  v.userName = "JDoe";
  v.loggedUserName = "JDoe.Typed";
  v.storageServer = "store.example";
  v.portArgument = "--port=443";
  v.deviceID = "dev-7";
  v.mpcName = "Laptop";
  v.destinationForEngine = "Laptop";
  v.workFolder = kWork;
  v.cancelFilePath = std::string(kWork) + "intCancel";
  v.bandwidthFilePath = std::string(kWork) + "DKThrottle";
  v.passwordFilePath = std::string(kWork) + ".secrets/password";
  v.privateKeyFilePath = std::string(kWork) + ".secrets/pvtkey";
  v.proxyArgument = "--proxy=";
  v.executablePath = "/opt/utility";
  return v;
}

struct TableCase {
  const char* name;
  int operationType;
  int serverType;
  int startType;
  bool defaultKey;
  Entries expected;
};

// These strings are built at start-up in the order written, and kOnlineStorage copies them, so
// they must stay above it.
const std::string kPw = std::string("--password-file=") + kWork + ".secrets/password";
const std::string kKey = std::string("--pvt-key=") + kWork + ".secrets/pvtkey";
const std::string kBw = std::string("--bw-file=") + kWork + "DKThrottle";
const std::string kCancel = std::string("--chk-cancel=") + kWork + "intCancel";
const std::string kTemp = std::string("--temp=") + kWork;

// Keys are compared letter by letter, so spellings such as "MXmlOutputrgument" must match the
// table's own. A change here also reaches the dedup and local expectations.
const Entries kOnlineStorage{
    {"MTimeoutArgument", "--timeout=900"},
    {"MChkCancelArgument", kCancel},
    {"MRootArgument", "/"},
    {"MAppIDArgument", "--app-id=MAC"},
    {"MAddProgressArgument", "--add-progress"},
    {"MEncodeArgument", "--encode"},
    {"MBandWidthArgument", kBw},
    {"MPrivateKeyArgument", kKey},
    {"MtempPathArgument", kTemp},
    {"MXmlOutputrgument", "--xml-output"},
    {"MCluPath", "/opt/utility"},
    {"MPasswordFileArgument", kPw},
    {"MUserAtServer", "jdoe@store.example::home/Laptop"},
    {"MRelativeArgument", "--relative"},
    {"MPortArgument", "--port=443"},
};

// The computer's name moves out of the target into "--nick-name", so the target stops at "home".
// Start type 2 is the case without "--seekid".
Entries onlineDedup(bool seekId) {
  Entries e = kOnlineStorage;
  e.erase("MAppIDArgument");
  e["MDeviceIdArgument"] = "--device-id=dev-7";
  e["MNickNameArgument"] = "--nick-name=Laptop";
  e["MUserAtServer"] = "jdoe@store.example::home";
  if (seekId) e["MSeekIdArgument"] = "--seekid";
  return e;
}

// The destination follows "home" with no slash between them, so "Laptop" gives "homeLaptop". The
// default key shows up only as the 1 or 0 of "--def-local".
Entries local(bool defaultKey) {
  Entries e = kOnlineStorage;
  for (const char* key : {"MTimeoutArgument", "MChkCancelArgument", "MAppIDArgument"}) e.erase(key);
  e["MNoVersionArgument"] = "--no-versions";
  e["MNoAuthArgument"] = defaultKey ? "--def-local=1" : "--def-local=0";
  e["MEncryptedFileOptionArgument"] = "--enc-opt";
  e["MPortableArgument"] = "--portable";
  e["MPortableDestinationArgument"] = "--portable-dest=Laptop/";
  e["MUserAtServer"] = "jdoe@store.example::homeLaptop";
  return e;
}

// Rsync gets a rate in place of the bandwidth file: 50 * 327.65 = 16382.5, which becomes 16383.
// Key, password and temp options are absent, and the target is a loopback address.
const Entries kRsync{
    {"MTimeoutArgument", "--timeout=900"},
    {"MChkCancelArgument", kCancel},
    {"MRootArgument", "/"},
    {"MProgressForRsyncArgument", "--progress"},
    {"MV", "-v"},
    {"MT", "-t"},
    {"MCompress", "--compress"},
    {"MInplace", "--inplace"},
    {"Mbwlimit", "--bwlimit=16383"},
    {"MXmlOutputrgument", "--xml-output"},
    {"MCluPath", "/opt/utility"},
    {"MUserAtServer", "JDoe.Typed@127.0.0.1::dunmeer/Laptop"},
    {"MRelativeArgument", "--relative"},
    {"MPortArgument", "--port=443"},
};

TEST(EngineArgumentTableTest, BackupTablesHoldExactlyTheKeysAndTextsOfTheirKind) {
  const TableCase cases[] = {
      {"online storage service", 0, 0, 0, false, kOnlineStorage},
      {"online dedup", 0, 2, 0, false, onlineDedup(true)},
      {"online dedup by continuous protection", 0, 2, 2, false, onlineDedup(false)},
      {"local, default key", 1, 0, 0, true, local(true)},
      {"local, own key", 1, 0, 0, false, local(false)},
      {"local dedup, default key", 1, 2, 1, true, local(true)},
      {"online storage, default key", 0, 0, 0, true, kOnlineStorage},
      {"rsync over the tunnel", 0, 3, 0, false, kRsync},
  };
  for (const auto& c : cases) {
    // Fresh values for each case keep one row's types from leaking into the next.
    BackupArgumentValues v = baseValues();
    v.operationType = c.operationType;
    v.serverType = c.serverType;
    v.startType = c.startType;
    v.isDefaultKeyAccount = c.defaultKey;
    // Shows only in the rsync row; the other tables name the bandwidth file instead.
    v.bandwidthValue = 50;
    const EngineArgumentTable table = EngineArgumentTable::forBackup(v);
    // Comparing whole maps makes a surplus key fail as surely as a missing or altered one.
    EXPECT_EQ(table.entries(), c.expected) << c.name;
  }
}

TEST(EngineArgumentTableTest, AProxyIsPassedOnlyWhenSetAndNeverToRsyncAccounts) {
  struct Case {
    const char* proxy;
    int serverType;
    int accountType;
    bool passed;
  } cases[] = {
      {"--proxy=", 0, 0, false},
      {"--proxy=:@proxy.example:3128", 0, 0, true},
      {"--proxy=:@proxy.example:3128", 2, 2, true},
      {"--proxy=:@proxy.example:3128", 3, 3, false},
      // The registry's type decides, whatever the model says.
      {"--proxy=:@proxy.example:3128", 0, 3, false},
  };
  for (const auto& c : cases) {
    BackupArgumentValues v = baseValues();
    v.proxyArgument = c.proxy;
    v.serverType = c.serverType;
    v.accountType = c.accountType;
    const auto table = EngineArgumentTable::forBackup(v);
    // An absent key reads as nullopt, which differs from a key holding an empty text.
    EXPECT_EQ(table.value("MProxy"), c.passed ? std::optional<std::string>(c.proxy) : std::nullopt)
        << c.proxy << " " << c.serverType << "/" << c.accountType;
    EXPECT_FALSE(table.contains("MEmptyProxyArgument"));
  }
}

TEST(EngineArgumentTableTest, TheRsyncRateIsThePercentageTimes327Point65RoundedUpAndNeverNegative) {
  // Fractions go up: 1 gives 327.65 and then 328, 33.3 gives 10910.745 and then 10911. A negative
  // value is held at 0.
  const std::pair<double, std::int64_t> cases[] = {
      {100, 32765}, {50, 16383}, {1, 328}, {0, 0}, {-1, 0}, {33.3, 10911},
  };
  for (const auto& [value, rate] : cases)
    EXPECT_EQ(EngineArgumentTable::rsyncRateForBandwidthValue(value), rate) << value;

  // The rate must also reach the finished argument, as a whole number without decimals.
  BackupArgumentValues v = baseValues();
  v.serverType = 3;
  v.bandwidthValue = 100;
  EXPECT_EQ(EngineArgumentTable::forBackup(v).value("Mbwlimit"), "--bwlimit=32765");
}

TEST(EngineArgumentTableTest, TheTunnelTargetKeepsTheTypedNameAndTheHomeTargetLowerCasesIt) {
  BackupArgumentValues v = baseValues();
  v.serverType = 3;
  v.destinationForEngine = "";
  EXPECT_EQ(EngineArgumentTable::forBackup(v).value("MUserAtServer"), "JDoe.Typed@127.0.0.1::dunmeer/");
  // The destination is still empty here. The home target then ends without a slash, whereas the
  // tunnel target above keeps the one after "dunmeer".
  v.serverType = 1;
  EXPECT_EQ(EngineArgumentTable::forBackup(v).value("MUserAtServer"), "jdoe@store.example::home");
}

TEST(EngineArgumentTableTest, ExecutableKeysFollowTheServerType) {
  EXPECT_EQ(EngineArgumentTable::executableKeyForServerType(0), "ExecuterPathZTS");
  EXPECT_EQ(EngineArgumentTable::executableKeyForServerType(3), "ExecuterPath");
  EXPECT_EQ(EngineArgumentTable::executableKeyForServerType(1), "ExecuterPathDedupZTS");
  EXPECT_EQ(EngineArgumentTable::executableKeyForServerType(2), "ExecuterPathDedupZTS");
}

TEST(EngineArgumentTableTest, TheVocabularyHasFortyOneKeysEachWithOneTemplate) {
  // Adding or removing a key means changing this count, and a new key needs a template too.
  const auto keys = EngineArgumentTable::allKeys();
  EXPECT_EQ(keys.size(), 41u);
  for (const auto key : keys) EXPECT_TRUE(EngineArgumentTable::templateForKey(key)) << key;
  // The slash after the placeholder belongs to the template, which is why "Laptop" becomes
  // "--portable-dest=Laptop/" in the local table.
  EXPECT_EQ(EngineArgumentTable::templateForKey("MPortableDestinationArgument"), "--portable-dest=%@/");
  EXPECT_EQ(EngineArgumentTable::templateForKey("Mbwlimit"), "--bwlimit=%.0f");
  EXPECT_FALSE(EngineArgumentTable::templateForKey("MUnknown"));
}

TEST(EngineArgumentTableTest, ValuesComeInKeyOrderAndTheTableSurvivesJson) {
  EngineArgumentTable table;
  // Set out of order on purpose of the check below: capitals sort before small letters, so
  // "MtempPathArgument" comes after "MRelativeArgument".
  table.set("MRelativeArgument", "--relative");
  table.set("MAddProgressArgument", "--add-progress");
  table.set("MtempPathArgument", "--temp=/w/");
  EXPECT_EQ(table.values(), (std::vector<std::string>{"--add-progress", "--relative", "--temp=/w/"}));
  EXPECT_EQ(EngineArgumentTable::fromJson(table.toJson()), table);
  // JSON of the wrong shape, here an array, yields an empty table rather than an error.
  EXPECT_TRUE(EngineArgumentTable::fromJson(nlohmann::json::array()).empty());
}

}  // namespace argument_table_test
}  // namespace velmor::daemon
