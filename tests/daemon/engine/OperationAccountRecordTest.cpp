#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "tests/daemon/engine/OperationFilesFixture.h"

namespace velmor::daemon::account_record_test {
namespace {

using platform::PlistDict;

struct RecordFields {
  std::string userName, password, loggedUserName, loggedPassword, encodedPwd, encodedPrivKey, privateKey,
      server, port;
  bool isZTSUser = false, isDefaultKeyAccount = false, isSubAccount = false;
  int serverType = 0;
};

RecordFields fieldsOf(const VelmorUserData& r) {
  return {r.userName(),   r.password(),       r.loggedUserName(),      r.loggedPassword(),
          r.encodedPwd(), r.encodedPrivKey(), r.privateKey(),          r.zTSServerIP(),
          r.port(),       r.isZTSUser(),      r.isDefaultKeyAccount(), r.isSubAccount(),
          r.serverType()};
}

void expectFields(const RecordFields& got, const RecordFields& want, const std::string& row) {
  EXPECT_EQ(got.userName, want.userName) << row;
  EXPECT_EQ(got.password, want.password) << row;
  EXPECT_EQ(got.loggedUserName, want.loggedUserName) << row;
  EXPECT_EQ(got.loggedPassword, want.loggedPassword) << row;
  EXPECT_EQ(got.encodedPwd, want.encodedPwd) << row;
  EXPECT_EQ(got.encodedPrivKey, want.encodedPrivKey) << row;
  EXPECT_EQ(got.privateKey, want.privateKey) << row;
  EXPECT_EQ(got.server, want.server) << row;
  EXPECT_EQ(got.port, want.port) << row;
  EXPECT_EQ(got.isZTSUser, want.isZTSUser) << row;
  EXPECT_EQ(got.isDefaultKeyAccount, want.isDefaultKeyAccount) << row;
  EXPECT_EQ(got.isSubAccount, want.isSubAccount) << row;
  EXPECT_EQ(got.serverType, want.serverType) << row;
}

std::string scrambled(const std::string& text) { return encryptedString(text); }

class OperationAccountRecordTest : public enginetest::OperationFilesFixture {};

TEST_F(OperationAccountRecordTest, LoginDetailsVariantsFillTheRecord) {
  // The account's stored key, used when the details carry none, for the profile that holds the account.
  dir_.write("state/acct/VELMORPRIVATEKEY", scrambled("key-from-file"));
  ASSERT_TRUE(MachineAccounts::shared().verified({profile_.name, profile_.uid}, "acct"));
  const PlistDict older{{"VelmorUsername", "acct"},      {"Username", "typed@example.com"},
                        {"Password", scrambled("pw")},   {"VelmorPassword", scrambled("vpw")},
                        {"EPassword", scrambled("epw")}, {"encpvtkey", scrambled("enckey")},
                        {"pvtkey", "plain-key"},         {"serverName", "store.example.com"}};
  const auto with = [](PlistDict base, const PlistDict& extra) {
    for (const auto& [key, value] : extra) base[key] = value;
    return base;
  };
  const auto without = [](PlistDict base, std::initializer_list<const char*> keys) {
    for (const char* key : keys) base.erase(key);
    return base;
  };
  const RecordFields olderFields{"acct",
                                 "pw",
                                 "typed@example.com",
                                 "pw",
                                 "epw",
                                 "enckey",
                                 "plain-key",
                                 "store.example.com",
                                 "--port=8443",
                                 false,
                                 false,
                                 false,
                                 0};
  const auto change = [](RecordFields f, auto edit) {
    edit(f);
    return f;
  };
  struct Row {
    const char* name;
    PlistDict details;
    RecordFields want;
  };
  const Row rows[] = {
      {"isZTS absent: older fields, server type 0", older, olderFields},
      {"isZTS false: server type 3", with(older, {{"isZTS", false}}),
       change(olderFields, [](RecordFields& f) { f.serverType = 3; })},
      {"isZTS true: Username, Password as stored",
       with(older,
            {{"isZTS", true}, {"Username", "acct"}, {"VelmorUsername", "other"}, {"Password", "as-stored"}}),
       change(olderFields,
              [](RecordFields& f) {
                f.isZTSUser = true;
                f.password = "as-stored";
                f.loggedUserName = "";
                f.loggedPassword = "";
              })},
      {"isZTS true without Password: VelmorPassword unscrambled",
       with(without(older, {"Password"}), {{"isZTS", true}, {"Username", "acct"}}),
       change(olderFields,
              [](RecordFields& f) {
                f.isZTSUser = true;
                f.password = "vpw";
                f.loggedUserName = "";
                f.loggedPassword = "";
              })},
      {"no EPassword but VelmorPassword: Password unscrambled", without(older, {"EPassword"}),
       change(olderFields, [](RecordFields& f) { f.encodedPwd = "pw"; })},
      {"neither EPassword nor VelmorPassword: none", without(older, {"EPassword", "VelmorPassword"}),
       change(olderFields, [](RecordFields& f) { f.encodedPwd = ""; })},
      {"no encpvtkey: the account's stored key", without(older, {"encpvtkey"}),
       change(olderFields, [](RecordFields& f) { f.encodedPrivKey = "key-from-file"; })},
      {"EncType DEFAULT", with(older, {{"EncType", "DEFAULT"}}),
       change(olderFields, [](RecordFields& f) { f.isDefaultKeyAccount = true; })},
      {"EncType PRIVATE", with(older, {{"EncType", "PRIVATE"}}), olderFields},
      {"ParentAccount", with(older, {{"ParentAccount", "boss"}}),
       change(olderFields, [](RecordFields& f) { f.isSubAccount = true; })},
      {"Unpaid with empty planspecial", with(older, {{"Plan", "Unpaid"}, {"planspecial", ""}}), olderFields},
      {"Unpaid with planspecial", with(older, {{"Plan", "Unpaid"}, {"planspecial", "team"}}),
       change(olderFields, [](RecordFields& f) { f.isSubAccount = true; })},
      {"Paid with planspecial", with(older, {{"Plan", "Paid"}, {"planspecial", "team"}}), olderFields},
  };
  for (const Row& row : rows) {
    writeLoginDetails("acct", row.details);
    VelmorUserData record;
    ASSERT_TRUE(OperationAccountRecord::setUserDataWithUserName(record, profile_, "acct", "8443"))
        << row.name;
    expectFields(fieldsOf(record), row.want, row.name);
  }
  // An account the profile only names, with no verified sign-in of its own, lends it no stored key.
  dir_.write("state/named/VELMORPRIVATEKEY", scrambled("someone-elses-key"));
  writeLoginDetails("named", with(without(older, {"encpvtkey"}), {{"VelmorUsername", "named"}}));
  VelmorUserData named;
  ASSERT_TRUE(OperationAccountRecord::setUserDataWithUserName(named, profile_, "named", "8443"));
  EXPECT_EQ(named.encodedPrivKey(), "");
}

TEST_F(OperationAccountRecordTest, TheUsersKeychainItemsComeBeforeTheScrambledValues) {
  const auto scrambled = [](const char* text) { return platform::PlistValue(encryptedString(text)); };
  for (bool storageService : {true, false}) {
    writeLoginDetails("acct", {{"isZTS", platform::PlistValue(storageService)},
                               {"Username", "acct"},
                               {"VelmorUsername", "acct"},
                               {"Password", scrambled("old-password")},
                               {"EPassword", scrambled("old-encoded")},
                               {"encpvtkey", scrambled("old-encoded-key")}});
    VelmorUserData before;
    ASSERT_TRUE(OperationAccountRecord::setUserDataWithUserName(before, profile_, "acct", "443"));
    EXPECT_EQ(before.encodedPwd(), "old-encoded");

    const LoginSecrets secrets(std::make_shared<const platform::Keychain>(
        [this](std::string_view) { return std::optional<std::string>(profile_.home); }));
    ASSERT_FALSE(secrets.store(profile_.name, "acct", "EPassword", "new-encoded"));
    ASSERT_FALSE(secrets.store(profile_.name, "acct", "encpvtkey", "new-encoded-key"));
    ASSERT_FALSE(secrets.store(profile_.name, "acct", "pvtkey", "new-key"));
    ASSERT_FALSE(secrets.store(profile_.name, "acct", "Password", "new-password"));
    VelmorUserData after;
    ASSERT_TRUE(OperationAccountRecord::setUserDataWithUserName(after, profile_, "acct", "443"));
    EXPECT_EQ(after.encodedPwd(), "new-encoded");
    EXPECT_EQ(after.encodedPrivKey(), "new-encoded-key");
    EXPECT_EQ(after.privateKey(), "new-key");
    // An older account's password is clear in the record; a storage-service record keeps the stored form.
    EXPECT_EQ(after.password(), storageService ? before.password() : "new-password");
    for (const char* key : {"EPassword", "encpvtkey", "pvtkey", "Password"}) secrets.remove(profile_.name, "acct", key);
  }
}

TEST_F(OperationAccountRecordTest, ComputerFolderNameComesFromTheMachineTableElseTheComputersName) {
  writeLoginDetails("acct", {{"VelmorUsername", "acct"}});
  const std::string table = dir_.file("state/MultiplePCState.plist");
  struct Row {
    const char* name;
    std::optional<PlistDict> table;
    std::string want;
  };
  const Row rows[] = {
      {"entry of the account", PlistDict{{"acct", PlistDict{{"MultipleMacFolderName", "Office Mac"}}}},
       "Office Mac"},
      {"no table", std::nullopt, DKUtility::machineName()},
      {"only another account", PlistDict{{"other", PlistDict{{"MultipleMacFolderName", "Theirs"}}}},
       DKUtility::machineName()},
      {"entry without the value", PlistDict{{"acct", PlistDict{}}}, DKUtility::machineName()},
      {"empty value", PlistDict{{"acct", PlistDict{{"MultipleMacFolderName", ""}}}},
       DKUtility::machineName()},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(table);
    if (row.table) writePlist(table, *row.table);
    VelmorUserData record;
    ASSERT_TRUE(OperationAccountRecord::setUserDataWithUserName(record, profile_, "acct", "443"));
    EXPECT_EQ(record.mpcName(), row.want) << row.name;
  }
}

TEST_F(OperationAccountRecordTest, DeviceInformationFillsServerRootAndDeviceId) {
  writeLoginDetails("acct", {{"VelmorUsername", "acct"}});
  VelmorUserData without;
  ASSERT_TRUE(OperationAccountRecord::setUserDataWithUserName(without, profile_, "acct", "443"));
  EXPECT_EQ(without.serverRoot(), "");
  EXPECT_EQ(without.deviceID(), "");

  writePlist(dir_.file("state/users/acct/DeviceInfo.plist"),
             PlistDict{{"server_root", "root7"}, {"device_id", "D42"}});
  VelmorUserData with;
  ASSERT_TRUE(OperationAccountRecord::setUserDataWithUserName(with, profile_, "acct", "443"));
  EXPECT_EQ(with.serverRoot(), "root7");
  EXPECT_EQ(with.deviceID(), "D42");
}

TEST_F(OperationAccountRecordTest, DetailsThatAreNotTheProfilesOwnPlainFileAreRefused) {
  namespace fs = std::filesystem;
  const PlistDict details{{"VelmorUsername", "acct"}, {"Password", scrambled("pw")}};
  // A real details file elsewhere (say another profile's), which the planted links point at.
  const std::string elsewhere = writePlist(dir_.file("other/LoginDetails.plist"), details);
  const std::string accountFolder = homeFile(".config/velmor/acct");
  const auto reset = [&] {
    fs::remove_all(homeFile(".config"));
    fs::create_directories(accountFolder);
  };
  struct Row {
    const char* name;
    std::function<void()> plant;
    bool needsRoot = false;
  };
  const Row rows[] = {
      {"a link at the file", [&] { fs::create_symlink(elsewhere, loginDetailsPath("acct")); }},
      {"a link on the way",
       [&] {
         fs::remove_all(accountFolder);
         fs::create_directory_symlink(dir_.file("other"), accountFolder);
       }},
      {"a second name of another file", [&] { fs::create_hard_link(elsewhere, loginDetailsPath("acct")); }},
      {"owned by another user",
       [&] {
         writeLoginDetails("acct", details);
         ASSERT_EQ(::chown(loginDetailsPath("acct").c_str(), 4242, 4242), 0);
       },
       true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(loginDetailsPath("acct").c_str(), 0600), 0); }},
      {"damaged",
       [&] { std::ofstream(loginDetailsPath("acct")) << "<plist><dict><key>VelmorUsername</key>"; }},
      {"missing", [] {}},
  };
  for (const Row& row : rows) {
    if (row.needsRoot && ::geteuid() != 0) continue;
    reset();
    row.plant();
    VelmorUserData record;
    record.setUserName("untouched");
    EXPECT_FALSE(OperationAccountRecord::setUserDataWithUserName(record, profile_, "acct", "443"))
        << row.name;
    EXPECT_EQ(record.userName(), "untouched") << row.name;
    EXPECT_EQ(record.password(), "") << row.name;
  }

  // The same file in its place is read.
  reset();
  writeLoginDetails("acct", details);
  VelmorUserData record;
  EXPECT_TRUE(OperationAccountRecord::setUserDataWithUserName(record, profile_, "acct", "443"));
  EXPECT_EQ(record.userName(), "acct");
}

TEST_F(OperationAccountRecordTest, AnAccountNameThatIsNoPlainNameReadsNothing) {
  // "../acct" would lead outside the account folders.
  writePlist(homeFile(".config/velmor/acct/LoginDetails.plist"), PlistDict{{"VelmorUsername", "acct"}});
  writePlist(homeFile(".config/acct/LoginDetails.plist"), PlistDict{{"VelmorUsername", "acct"}});
  for (const char* name : {"../acct", "", "a/b", ".."}) {
    VelmorUserData record;
    EXPECT_FALSE(OperationAccountRecord::setUserDataWithUserName(record, profile_, name, "443")) << name;
    EXPECT_EQ(record.userName(), "") << name;
  }
}

TEST(OperationAccountRecordNamesTest, NamesThatReachPathsMustBePlain) {
  struct Row {
    const char* userName;
    const char* mpcName;
    const char* deviceID;
    std::int64_t operationType;
    bool valid;
  };
  const Row rows[] = {
      {"acct", "Office Mac", "", CoreOperationRequest::kOnlineBackup, true},
      {"acct", "Büro-Rechner", "D1", CoreOperationRequest::kLocalRestore, true},
      {"", "Mac", "", CoreOperationRequest::kOnlineBackup, false},
      {"../acct", "Mac", "", CoreOperationRequest::kOnlineBackup, false},
      {"acct", "", "", CoreOperationRequest::kOnlineBackup, false},
      {"acct", "", "", CoreOperationRequest::kLocalBackup, false},
      {"acct", "", "", CoreOperationRequest::kOnlineRestore, true},
      {"acct", "", "", CoreOperationRequest::kLocalRestore, false},
      {"acct", "..", "", CoreOperationRequest::kOnlineRestore, false},
      {"acct", ".", "", CoreOperationRequest::kOnlineBackup, false},
      {"acct", "a/b", "", CoreOperationRequest::kOnlineBackup, false},
      {"acct", "Mac", "../x", CoreOperationRequest::kOnlineRestore, false},
      {"acct", "Mac", "..", CoreOperationRequest::kLocalRestore, false},
  };
  for (const Row& row : rows) {
    VelmorUserData record;
    record.setUserName(row.userName);
    record.setMpcName(row.mpcName);
    record.setDeviceID(row.deviceID);
    EXPECT_EQ(OperationAccountRecord::hasValidNames(record, row.operationType), row.valid)
        << row.userName << " | " << row.mpcName << " | " << row.deviceID << " | type " << row.operationType;
  }
  VelmorUserData withNul;
  withNul.setUserName("acct");
  withNul.setMpcName(std::string("Mac\0x", 5));
  EXPECT_FALSE(OperationAccountRecord::hasValidNames(withNul, CoreOperationRequest::kOnlineBackup));
}

}  // namespace
}  // namespace velmor::daemon::account_record_test
