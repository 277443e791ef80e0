/*
 * Checks UserDS, the daemon's in-memory registry of profiles, accounts, sockets, sessions, timers
 * and file databases, through its public calls. The fixture gives it an environment whose paths
 * all lie under a temporary folder, so a test arranges state by writing property lists there and
 * then asks the registry about them. Fake connections and sessions record what reaches them, which
 * is how routing and stopping are observed. Several tests delete or add files between two
 * identical questions to tell a remembered answer from a freshly read one. Two tests give a file
 * to another user with chown and therefore need root rights.
 */
#include "daemon/core/UserDS.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "common/db/DataBaseController.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "daemon/core/ConsoleSessionHandle.h"
#include "daemon/core/TimerData.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using testsupport::FakeClientLinkConnection;

class UserDSTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read it on each call, so a test can change console_
  // after the registry is built and the next question sees the new value. Tests that need a
  // MachineAccounts record take this environment, set the pointer and build their own registry
  // from it.
  UserDS::Environment environment() {
    UserDS::Environment env;
    env.consoleUserName = [this] { return console_; };
    // Gives any name a home below the temporary folder, including "root", so no real home is
    // looked up through this callback.
    env.homeDirectoryForUser = [this](std::string_view user) -> std::optional<std::string> {
      return dir_.file("home/" + std::string(user));
    };
    env.machineName = [] { return std::string("thismachine"); };
    // Returns templates whose %@ places are still open. UserInfoPath has one, filled with the
    // account; LoginDetailsFilePath has two, the home folder and then the account, giving for
    // alice and "own" home/alice/.config/velmor/own/LoginDetails.plist. A key not listed here
    // comes back unchanged.
    env.configValue = [this](std::string_view key) -> std::string {
      if (key == "UserInfoPath") return dir_.file("state/users/%@/UserInfo.plist");
      if (key == "LoginDetailsFilePath") return "%@/.config/velmor/%@/LoginDetails.plist";
      if (key == "ZtsUserDetails") return dir_.file("state/users/%@/ZtsUserDetails.plist");
      if (key == "MultiplePCStateFilePath") return dir_.file("state/MultiplePCState.plist");
      return std::string(key);
    };
    // Unlike the templates above, this path is complete once the profile is known: the details
    // belong to the profile and not to one account.
    env.lastLoginDetailsPath = [this](std::string_view profile) {
      return dir_.file("home/" + std::string(profile) + "/.config/velmor/LastLoginDetails.plist");
    };
    // The test writes every profile's files itself.
    env.uidForUser = [](std::string_view) -> std::optional<uid_t> { return ::getuid(); };
    return env;
  }
  // The empty write comes first so that the parent folders exist when the property list is written
  // over it. A failed ASSERT leaves only this helper, while the calling test runs on with a
  // failure recorded.
  void writePlist(const std::string& relative, platform::PlistDict dict) {
    const std::string path = dir_.file(relative);
    dir_.write(relative, "");
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(std::move(dict))));
  }
  std::string userInfo(const std::string& account) { return "state/users/" + account + "/UserInfo.plist"; }
  // Without a profile the path is that of the console user at the time of the call, so tests that
  // write for another profile have to name it.
  std::string loginDetails(const std::string& account, const std::string& profile = "") {
    return "home/" + (profile.empty() ? console_.value_or("") : profile) + "/.config/velmor/" + account +
           "/LoginDetails.plist";
  }
  // Counts this process's entries in /proc/self/fd. The iterator's own descriptor is part of each
  // count, so it cancels out when two results are compared; a single result is one too high.
  static std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
  }
  static std::shared_ptr<FakeClientLinkConnection> socket() { return std::make_shared<FakeClientLinkConnection>(); }

  // The order of these members matters: registry_ is built last from callbacks that use dir_ and
  // console_, and it is destroyed first, while both still exist.
  testsupport::TempDir dir_;
  // An empty optional stands for nobody at the console; tests reset it to reach that case.
  std::optional<std::string> console_ = std::string("alice");
  UserDS registry_{environment()};
};

// The older route's registered jobs answer which operation an account has.
TEST_F(UserDSTest, AnOperationExistsOnlyWhereTheOlderRouteRegisteredIt) {
  // An empty job is enough, because the question is answered by the job's being registered under
  // the account and operation name, not by anything it does.
  class Job : public OlderJobController {};
  registry_.olderJobs().add("acct", "IntBackup", std::make_shared<Job>());
  EXPECT_TRUE(registry_.doesOperationExistsForUser("IntBackup", "acct"));
  EXPECT_FALSE(registry_.doesOperationExistsForUser("IntLocalBackup", "acct"));
  EXPECT_FALSE(registry_.doesOperationExistsForUser("IntBackup", "other"));
  EXPECT_FALSE(registry_.doesOperationExistsForUser("IntBackup", "../acct"));
}

// The manager is looked up by account: a second request returns the same object but refreshes its
// user data, so a changed password reaches a manager already handed out. Finishing the job drops
// it from the registry.
TEST_F(UserDSTest, AnAccountsThumbnailManagerIsKeptAndUploadsWithTheAccountAsTheLatestBackupHasIt) {
  UserDS registry(environment());
  VelmorUserData user;
  user.setUserName("acct");
  user.setEncodedPwd("OLD");
  const auto first = registry.thumbnailCtrlForUser(user, "jane");
  ASSERT_TRUE(first);
  user.setEncodedPwd("NEW");
  EXPECT_EQ(registry.thumbnailCtrlForUser(user, "jane"), first);
  EXPECT_EQ(first->mUser().encodedPwd(), "NEW");
  registry.thumbnailJobFinishedForUser("acct");
  // The test still holds the old manager here, so a new one cannot reuse its address and the
  // comparison of pointers is reliable.
  EXPECT_NE(registry.thumbnailCtrlForUser(user, "jane"), first);
}

// Account and profile names end up as path components, so separators and the special names "." and
// ".." have to be refused. Leading dots alone do no harm: "...x" passes.
TEST_F(UserDSTest, NamesAreCheckedAgainstTheStrictPattern) {
  // The length limit is tested from both sides: 128 characters pass, 129 do not.
  const std::string longest(128, 'n');
  for (const std::string& good : {std::string("alice"), std::string("a.b_c-d+e@example.com"), std::string("A1"),
                                  std::string("...x"), longest}) {
    EXPECT_TRUE(UserDS::isValidName(good)) << good;
  }
  const std::string tooLong(129, 'n');
  // The explicit length of 5 keeps the embedded zero byte in the string; without it the literal
  // would end at "na" and be a valid name. The last entry is a letter outside ASCII.
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("../etc"),
                                std::string("a/b"), std::string("a b"), std::string("a\nb"), tooLong,
                                std::string("na\0me", 5), std::string("é")}) {
    EXPECT_FALSE(UserDS::isValidName(bad)) << bad;
  }
}

// Arguments are account, profile, socket and whether the ping comes from the application (true) or
// the monitor (false). A profile belongs to one account at a time, the one named last.
TEST_F(UserDSTest, PingsRegisterPerProfileAndALaterPingReplaces) {
  auto app = socket(), monitor = socket(), app2 = socket();
  registry_.addEntryForUser("acctA", "alice", app, true);
  EXPECT_EQ(registry_.userLoggedInProfile("alice"), "acctA");
  EXPECT_EQ(registry_.socketsForAllClientsWithUser("acctA").size(), 1u);

  // The monitor of the same profile names another account: the profile now belongs to it.
  registry_.addEntryForUser("acctB", "alice", monitor, false);
  EXPECT_EQ(registry_.userLoggedInProfile("alice"), "acctB");
  EXPECT_TRUE(registry_.socketsForAllClientsWithUser("acctA").empty());
  EXPECT_EQ(registry_.monitorSocketOnProfile("alice"), monitor);
  // alice's application socket is still open and was registered with acctA, but the profile has
  // moved to acctB, so a message addressed to acctA finds no receiver.
  registry_.sendData(nlohmann::json{{"type", "ToA"}}, 100, std::nullopt, "acctA");
  EXPECT_TRUE(app->messages().empty());

  // A new application ping of the profile replaces its socket; the profile is no longer signed in to acctA.
  registry_.addEntryForUser("acctB", "alice", app2, true);
  EXPECT_EQ(registry_.socketOnProfile("alice"), app2);
  EXPECT_EQ(registry_.profilesForUser("acctB"), (std::set<std::string>{"alice"}));
  // An account without profiles has no entry at all, which differs from an entry holding an empty
  // set.
  EXPECT_FALSE(registry_.profilesForUser("acctA"));

  // Invalid names are never stored.
  registry_.addEntryForUser("acctB", "../root", socket(), true);
  // One bad name is enough to refuse the ping: here the profile is valid and the account is not,
  // and bob must be missing from the map below.
  registry_.addEntryForUser("bad/acct", "bob", socket(), true);
  EXPECT_EQ(registry_.getProfileUserDetails(), (std::map<std::string, std::string>{{"alice", "acctB"}}));
}

TEST_F(UserDSTest, TwoProfilesOfOneAccount_LogoutRemovesOnlyThatApplication) {
  auto alice = socket(), bob = socket();
  registry_.addEntryForUser("shared", "alice", alice, true);
  registry_.addEntryForUser("shared", "bob", bob, true);
  EXPECT_EQ(registry_.socketsForAllClientsWithUser("shared").size(), 2u);

  // Account and profile together choose what is removed, so alice's application on the same
  // account keeps its socket.
  registry_.removeUserOnLogout("shared", "bob");
  EXPECT_EQ(registry_.socketsForAllClientsWithUser("shared"), std::vector<UserDS::Socket>{alice});
  EXPECT_EQ(registry_.socketOnProfile("bob"), nullptr);
  EXPECT_EQ(registry_.userLoggedInProfile("bob"), "shared");  // the account entry stays
  EXPECT_EQ(registry_.connectedSockets(), std::vector<UserDS::Socket>{alice});
}

// Two profiles share one account and a third uses another, so each send can be checked both for
// who gets it and for who does not.
TEST_F(UserDSTest, SendsReachTheReceiversEachOperationNames) {
  auto aliceApp = socket(), bobApp = socket(), carolApp = socket(), aliceMon = socket(), bobMon = socket();
  registry_.addEntryForUser("shared", "alice", aliceApp, true);
  registry_.addEntryForUser("shared", "bob", bobApp, true);
  registry_.addEntryForUser("other", "carol", carolApp, true);
  registry_.addEntryForUser("shared", "alice", aliceMon, false);
  registry_.addEntryForUser("shared", "bob", bobMon, false);
  auto msg = [](const char* type) { return nlohmann::json{{"type", type}, {"data", ""}}; };

  // The expectations below show the routing: sends with 3 arrive at monitors, sends with 100 at
  // applications. An empty profile means every matching profile, and the account, when given,
  // narrows the receivers further.
  registry_.sendData(msg("AllMonitors"), 3, std::nullopt);
  registry_.sendData(msg("BobMonitor"), 3, "bob");
  registry_.sendData(msg("AllOfShared"), 100, std::nullopt, "shared");
  // A message of bob's work on the shared account reaches bob's application only, whoever is at the
  // console and whoever else registered with the account.
  console_ = "alice";
  registry_.sendData(msg("BobsWork"), 100, "bob", "shared");
  // Profile and account must both match. alice is registered with "shared", so naming her together
  // with "other" reaches nobody, carol included.
  registry_.sendData(msg("WrongAccount"), 100, "alice", "other");
  registry_.sendTCPToClientSpecifiedProfileWithData(msg("ToBob"), 100, "bob", "shared");
  registry_.sendTCPToClientSpecifiedProfileWithData(msg("CarolNotShared"), 100, "carol", "shared");

  EXPECT_EQ(aliceMon->types(), (std::vector<std::string>{"AllMonitors"}));
  EXPECT_EQ(bobMon->types(), (std::vector<std::string>{"AllMonitors", "BobMonitor"}));
  EXPECT_EQ(aliceApp->types(), (std::vector<std::string>{"AllOfShared"}));
  EXPECT_EQ(bobApp->types(), (std::vector<std::string>{"AllOfShared", "BobsWork", "ToBob"}));
  EXPECT_TRUE(carolApp->types().empty());
  EXPECT_EQ(registry_.monitorSocketsByProfile(),
            (std::map<std::string, UserDS::Socket>{{"alice", aliceMon}, {"bob", bobMon}}));

  // A closed socket stays registered and silently drops what is sent.
  bobApp->close();
  // The count stays at the three messages received before the close, and the send itself must not
  // fail.
  registry_.sendTCPToClientSpecifiedProfileWithData(msg("Late"), 100, "bob", "shared");
  EXPECT_EQ(bobApp->types().size(), 3u);
}

// Each case uses its own account name, since a kind once stored would otherwise answer for the
// next case.
TEST_F(UserDSTest, TypeOfUserAnswersWhatIsStoredAndCachesOnlyRealAnswers) {
  struct Case {
    const char* name;
    platform::PlistDict userInfo;     // empty: no user-info file
    platform::PlistDict loginDetails;  // empty: no login-details file
    bool ztsDetails;
    int expected;
  };
  // The table shows the precedence. A dedup value of on or off decides by itself, even beside
  // isZTS. With any other value, as in "oldzts", the presence of ZtsUserDetails.plist gives
  // storage; without that file, as in "oldrsync", the answer is rsync. The login cases have no
  // user-info file and are decided from the console user's login details.
  const Case cases[] = {
      {"dedupon", {{"dedup", "on"}}, {}, false, UserDS::kUserTypeDedup},
      {"dedupoff", {{"dedup", "off"}}, {}, false, UserDS::kUserTypeStorage},
      {"oldzts", {{"dedup", "maybe"}}, {}, true, UserDS::kUserTypeStorage},
      {"oldrsync", {{"other", "x"}}, {}, false, UserDS::kUserTypeRsync},
      {"loginrsync", {}, {{"isZTS", false}}, false, UserDS::kUserTypeRsync},
      {"loginzts", {}, {{"isZTS", true}}, true, UserDS::kUserTypeStorage},
      {"logindedup", {}, {{"dedup", "on"}, {"isZTS", true}}, false, UserDS::kUserTypeDedup},
  };
  for (const auto& c : cases) {
    if (!c.userInfo.empty()) writePlist(userInfo(c.name), c.userInfo);
    if (!c.loginDetails.empty()) writePlist(loginDetails(c.name), c.loginDetails);
    if (c.ztsDetails) writePlist("state/users/" + std::string(c.name) + "/ZtsUserDetails.plist", {{"a", 1}});
    EXPECT_EQ(registry_.typeOfUser(c.name), c.expected) << c.name;
    // Stored: the same answer after the files are gone.
    std::filesystem::remove_all(dir_.file("state/users/" + std::string(c.name)));
    // remove_all accepts a path that does not exist, so cases that wrote only one of the files
    // need no special handling.
    std::filesystem::remove_all(dir_.file(loginDetails(c.name)));
    EXPECT_EQ(registry_.typeOfUser(c.name), c.expected) << c.name;
  }
  // The files are gone by now, so these answers can come only from the kinds stored in the loop.
  EXPECT_TRUE(registry_.isDedupServerForUserName("dedupon"));
  EXPECT_FALSE(registry_.isDedupServerForUserName("dedupoff"));
}

TEST_F(UserDSTest, TypeOfUserIsUnknownUntilDetailsExist) {
  // Unknown must not be stored: the same account is asked again after its file appears and has to
  // get the real kind.
  EXPECT_EQ(registry_.typeOfUser("newacct"), UserDS::kUserTypeUnknown);
  EXPECT_FALSE(registry_.isDedupServerForUserName("newacct"));
  writePlist(userInfo("newacct"), {{"dedup", "on"}});
  EXPECT_EQ(registry_.typeOfUser("newacct"), UserDS::kUserTypeDedup);

  // Without a console user no login details can be looked for either.
  console_.reset();
  EXPECT_EQ(registry_.typeOfUser("another"), UserDS::kUserTypeUnknown);
  EXPECT_EQ(registry_.typeOfUser("../../etc"), UserDS::kUserTypeUnknown);

  // setUserType never overrides a stored kind.
  registry_.setUserType(UserDS::kUserTypeRsync, "newacct");
  EXPECT_EQ(registry_.typeOfUser("newacct"), UserDS::kUserTypeDedup);
  // "another" was answered as unknown twice over no stored kind, so there is nothing to protect
  // and the set value is taken.
  registry_.setUserType(UserDS::kUserTypeStorage, "another");
  EXPECT_EQ(registry_.typeOfUser("another"), UserDS::kUserTypeStorage);
}

// With the machine's record of accounts: the console user's login details tell an account's kind only
// while no other profile holds the account, are kept only once the console user holds it, and count only
// as the user's own file.
TEST_F(UserDSTest, TheConsoleUsersDetailsTellTheKindOnlyOfAnAccountNoOtherProfileHolds) {
  // Every profile resolves to the test's own uid, so in this record only the profile name tells
  // alice and bob apart.
  const uid_t self = ::getuid();
  MachineAccounts accounts("", 16, [self](std::string_view) { return std::optional<uid_t>(self); });
  UserDS::Environment env = environment();
  // The environment keeps a plain pointer, so accounts has to outlive the registry; declaring it
  // first ensures that.
  env.machineAccounts = &accounts;
  UserDS registry(env);
  ASSERT_EQ(accounts.use({"bob", self}, "bobacct"), MachineAccounts::Use::added);
  ASSERT_EQ(accounts.use({"alice", self}, "own"), MachineAccounts::Use::added);
  ASSERT_EQ(accounts.use({"alice", self}, "foreign"), MachineAccounts::Use::added);
  // These files all go to alice, the console user. "free" is held by no profile, "own" by alice
  // and "bobacct" by bob, so identical content has to lead to different answers.
  for (const char* account : {"bobacct", "free", "own"}) writePlist(loginDetails(account), {{"dedup", "on"}});
  writePlist(loginDetails("foreign"), {{"dedup", "on"}});
  // Changing the owner needs root rights; without them the test stops here. The content stays
  // valid, which leaves the owner as the only reason to disregard the file.
  ASSERT_EQ(::chown(dir_.file(loginDetails("foreign")).c_str(), 65534, 65534), 0);

  EXPECT_EQ(registry.typeOfUser("bobacct"), UserDS::kUserTypeUnknown) << "bob holds it";
  EXPECT_EQ(registry.typeOfUser("foreign"), UserDS::kUserTypeUnknown) << "another user's file";
  EXPECT_EQ(registry.typeOfUser("free"), UserDS::kUserTypeDedup);
  EXPECT_EQ(registry.typeOfUser("own"), UserDS::kUserTypeDedup);
  // With the details deleted, only a stored kind can still be answered, which separates "free"
  // from "own".
  for (const char* account : {"free", "own"}) std::filesystem::remove(dir_.file(loginDetails(account)));
  EXPECT_EQ(registry.typeOfUser("free"), UserDS::kUserTypeUnknown) << "answered, not kept";
  EXPECT_EQ(registry.typeOfUser("own"), UserDS::kUserTypeDedup) << "kept: alice holds it";
  // Root's own account files still tell the kind of any account.
  writePlist(userInfo("bobacct"), {{"dedup", "off"}});
  // The earlier unknown for this account was not stored, so the new file is read and decides.
  EXPECT_EQ(registry.typeOfUser("bobacct"), UserDS::kUserTypeStorage);
}

TEST_F(UserDSTest, AProfileKeepsFileDatabasesOfABoundedNumberOfAccounts) {
  // The two folder settings are redirected for the lifetime of this object. Their first %@ takes
  // the profile's home folder and the second the account, which is how the paths at the end of the
  // test are put together.
  testsupport::TestResource resource(platform::PlistDict{{"LDB_NEW_Folder", dir_.file("filedb%@/%@")},
                                                         {"LDB_PROD_Folder", dir_.file("filedb-production%@/%@")}});
  const uid_t self = ::getuid();
  // The limit is two accounts per profile. Asking for a database records the account, so acct0 and
  // acct1 use up root's places and acct2 is turned away.
  MachineAccounts accounts(dir_.file("state/MachineAccounts.plist"), 2,
                           [self](std::string_view) { return std::optional<uid_t>(self); });
  UserDS::Environment env = environment();
  env.machineAccounts = &accounts;
  UserDS registry(env);
  for (const char* account : {"acct0", "acct1", "acct2"}) writePlist(loginDetails(account, "root"), {{"a", 1}});
  EXPECT_TRUE(registry.dbControllerForUser("acct0", "root"));
  EXPECT_TRUE(registry.dbControllerForUser("acct1", "root"));
  EXPECT_FALSE(registry.dbControllerForUser("acct2", "root")) << "past the profile's accounts";
  EXPECT_FALSE(registry.admitAccountForProfile("acct2", "root"));
  // The limit counts accounts and not requests, so a full profile can still return to one it
  // already has.
  EXPECT_TRUE(registry.dbControllerForUser("acct0", "root")) << "an account it uses already";
  // The refusal must come before anything is created on disk, so neither folder may exist for
  // acct2.
  for (const char* folder : {"filedb", "filedb-production"})
    EXPECT_FALSE(std::filesystem::exists(dir_.file(folder + dir_.file("home/root") + "/acct2"))) << folder;
}

TEST_F(UserDSTest, PerAccountValuesFallBackWhenNothingIsRecorded) {
  EXPECT_EQ(registry_.getZTSSrvPort("alice"), "443");
  // Written after a first question that fell back to the default, so the test also shows that the
  // fallback is not remembered.
  writePlist("home/alice/.config/velmor/LastLoginDetails.plist", {{"ztssrvrport", "8443"}});
  writePlist("home/bob/.config/velmor/LastLoginDetails.plist", {{"other", "1"}});
  EXPECT_EQ(registry_.getZTSSrvPort("alice"), "8443");
  // bob's file exists but lacks the port key, which leads to the same default as a missing file or
  // an invalid profile name.
  EXPECT_EQ(registry_.getZTSSrvPort("bob"), "443");
  EXPECT_EQ(registry_.getZTSSrvPort(".."), "443");

  EXPECT_EQ(registry_.currentMPCNameForUser("acct"), "thismachine");
  writePlist("state/MultiplePCState.plist",
             {{"acct", platform::PlistDict{{"MultipleMacFolderName", "Office"}}},
              {"empty", platform::PlistDict{{"MultipleMacFolderName", ""}}}});
  EXPECT_EQ(registry_.currentMPCNameForUser("acct"), "Office");
  // A recorded but empty folder name counts as none, and the machine's name is used instead.
  EXPECT_EQ(registry_.currentMPCNameForUser("empty"), "thismachine");
  EXPECT_EQ(registry_.dbControllerForUser("acct", "../x"), nullptr);
}

TEST_F(UserDSTest, AProfileActsOnlyForAccountsItsOwnLoginDetailsName) {
  dir_.write("elsewhere.plist", "");
  // The link's target is a readable property list, so the "linked" case cannot fail merely because
  // its content does not parse.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("elsewhere.plist"), platform::PlistDict{{"a", 1}}));
  struct Case {
    const char* account;
    std::function<void()> arrange;
    bool named;
  };
  // The order matters: "last" writes the profile's last-login details and the cases after it run
  // with that file in place, which is what "lastother" relies on.
  const Case cases[] = {
      {"own", [&] { writePlist(loginDetails("own"), {{"Username", "own"}}); }, true},
      {"last", [&] { writePlist("home/alice/.config/velmor/LastLoginDetails.plist", {{"VelmorUsername", "last"}}); },
       true},
      {"lastother", [] {}, false},  // the last-login details name "last"
      {"bobs", [&] { writePlist(loginDetails("bobs", "bob"), {{"Username", "bobs"}}); }, false},
      {"linked",
       [&] {
         // Writing and then removing the file leaves its parent folder behind, in which the link
         // can be created.
         dir_.write(loginDetails("linked"), "");
         std::filesystem::remove(dir_.file(loginDetails("linked")));
         std::filesystem::create_symlink(dir_.file("elsewhere.plist"), dir_.file(loginDetails("linked")));
       },
       false},
      {"garbage", [&] { dir_.write(loginDetails("garbage"), "not a property list"); }, false},
      {"foreign",
       [&] {
         writePlist(loginDetails("foreign"), {{"Username", "foreign"}});
         ASSERT_EQ(::chown(dir_.file(loginDetails("foreign")).c_str(), 65534, 65534), 0);
       },
       false},
      {"fifo",
       [&] {
         // Opening a FIFO for reading normally blocks until a writer appears. None ever does here,
         // so a plain open would hang the test instead of returning false.
         dir_.write(loginDetails("fifo"), "");
         std::filesystem::remove(dir_.file(loginDetails("fifo")));
         ASSERT_EQ(::mkfifo(dir_.file(loginDetails("fifo")).c_str(), 0600), 0);
       },
       false},
      {"huge", [&] { dir_.write(loginDetails("huge"), std::string(2 << 20, ' ')); }, false},
      {"nothing", [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    c.arrange();
    EXPECT_EQ(registry_.profileLoginDetailsNameAccount("alice", c.account), c.named);
    // The database follows the same rule as the question above: a profile whose details do not
    // name the account gets a null controller.
    EXPECT_EQ(registry_.dbControllerForUser(c.account, "alice") != nullptr, c.named);
  }
  // Bob's own details count for bob only.
  EXPECT_TRUE(registry_.profileLoginDetailsNameAccount("bob", "bobs"));
}

TEST_F(UserDSTest, EachProfileKeepsTheFileDatabaseOfOneAccountAndClosesTheOthers) {
  // The databases of the real profile "root" go to a temporary folder; its login details are the test's.
  testsupport::TestResource resource(platform::PlistDict{{"LDB_NEW_Folder", dir_.file("filedb%@/%@")},
                                                         {"LDB_PROD_Folder", dir_.file("filedb-production%@/%@")}});
  // Writes root's login details for the account before asking, because without them no controller
  // is handed out.
  auto signIn = [&](const std::string& account) {
    writePlist(loginDetails(account, "root"), {{"Username", account}});
    return registry_.dbControllerForUser(account, "root");
  };
  const std::size_t before = openDescriptors();
  // Held weakly, so the registry is the only owner and expiry shows when it lets the database go.
  std::weak_ptr<DataBaseController> first = signIn("acct0");
  ASSERT_FALSE(first.expired());
  const std::size_t withOne = openDescriptors();
  ASSERT_GT(withOne, before);
  EXPECT_EQ(registry_.dbControllerForUser("acct0", "root"), first.lock());

  // Work that still holds a released controller is answered that one again, never a second on its files.
  auto held = signIn("acct1");
  auto second = signIn("acct2");
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(registry_.dbControllerForUser("acct1", "root"), held);
  EXPECT_EQ(registry_.dbControllerForUser("acct2", "root"), second);
  // Both references have to go before descriptors are counted, or the databases they keep open
  // would be included.
  held.reset();
  second.reset();

  // Runs 57 sign-ins, acct3 to acct59, each dropping its result at once. If earlier databases
  // stayed open the count would grow with each; it has to equal the count with a single one.
  for (int i = 3; i < 60; ++i) ASSERT_TRUE(signIn("acct" + std::to_string(i)));
  EXPECT_EQ(openDescriptors(), withOne);
  // Another profile's sign-in leaves root's database in place.
  std::weak_ptr<DataBaseController> last = registry_.dbControllerForUser("acct59", "root");
  writePlist(loginDetails("acct3", "alice"), {{"Username", "acct3"}});
  EXPECT_TRUE(registry_.dbControllerForUser("acct3", "alice"));
  EXPECT_FALSE(last.expired());
}

TEST_F(UserDSTest, TimerRecordsAreAddedReplacedAndRemovedPerProfile) {
  registry_.removeTimerDataForProfile("alice");  // nothing there: nothing happens
  auto first = registry_.createTimerDataWithDetailsAndAdd({{"profileName", "alice"}, {"userName", "acct"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->username(), "acct");
  EXPECT_EQ(first->timerCount(), 0);
  EXPECT_FALSE(first->isTimerEnabled());
  // The profile name is the key, so this record takes the place of the first although its account
  // differs.
  auto second = registry_.createTimerDataWithDetailsAndAdd({{"profileName", "alice"}, {"userName", "acct2"}});
  EXPECT_EQ(registry_.getTimerDataForProfileName("alice"), second);
  EXPECT_EQ(registry_.createTimerDataWithDetailsAndAdd({{"profileName", "../x"}, {"userName", "a"}}), nullptr);
  registry_.removeTimerDataForProfile("alice");
  EXPECT_EQ(registry_.getTimerDataForProfileName("alice"), nullptr);
}

TEST_F(UserDSTest, SubAccountsAndBlocksKeepTheirTablesConsistent) {
  registry_.addSubaccountName("sub1", "alice", "parent");
  registry_.addSubaccountName("sub2", "alice", "parent");
  registry_.addSubaccountName("sub1", "bob", "parent");
  // Without a parent, sub3 is recorded for bob but appears under no parent account.
  registry_.addSubaccountName("sub3", "bob", std::nullopt);
  EXPECT_EQ(registry_.addedSubAccountsForParentAccount("parent"), (std::set<std::string>{"sub1", "sub2"}));
  // sub1 was added by both profiles; removing alice's entry leaves bob's, so the name also stays
  // with the parent.
  registry_.removeSubaccountName("sub1", "alice", "parent");
  EXPECT_EQ(registry_.profilesForSubAccount("sub1"), (std::set<std::string>{"bob"}));
  // This form names no profile and takes the sub-account away from its parent as a whole.
  registry_.removeSubaccountName("sub2", "parent");
  EXPECT_FALSE(registry_.profilesForSubAccount("sub2"));
  // Removes the parent's last sub-account, after which the parent has no entry rather than an
  // empty set.
  registry_.removeSubaccountName("sub1", "bob", "parent");
  EXPECT_FALSE(registry_.addedSubAccountsForParentAccount("parent"));
  EXPECT_TRUE(registry_.adminConsoleUserProfiles().empty());

  registry_.blockForProfile("alice", true, "acct");
  EXPECT_EQ(registry_.profileBlockStatus(), (std::map<std::string, bool>{{"alice", true}}));
  // Unblocking erases the profile's entry instead of storing false, so the map lists blocked
  // profiles only.
  registry_.blockForProfile("alice", false, "acct");
  EXPECT_TRUE(registry_.profileBlockStatus().empty());
}

// Records whether the registry asked it to stop, which makes the difference between replacing and
// removing a session visible.
class StoppableSession : public ConsoleSessionHandle {
 public:
  StoppableSession(std::string account, std::string profile) : account_(std::move(account)), profile_(std::move(profile)) {}
  std::string userName() const override { return account_; }
  std::string profileName() const override { return profile_; }
  void setStopOperation() override { stopped = true; }
  bool stopped = false;

 private:
  std::string account_, profile_;
};

TEST(UserDSSessionsTest, AProfileKeepsOneSessionAndAReplacedOneIsStopped) {
  // The environment is empty, so the session calls have to work without any of its callbacks.
  UserDS registry{UserDS::Environment{}};
  auto first = std::make_shared<StoppableSession>("acct", "alice");
  auto second = std::make_shared<StoppableSession>("acct", "alice");
  auto bobs = std::make_shared<StoppableSession>("other", "bob");
  registry.addConnChannel(first, "alice");
  registry.addConnChannel(bobs, "bob");
  // Takes alice's place: the registry stops the earlier session itself, and the count stays at
  // two, this one and bob's.
  registry.addConnChannel(second, "alice");
  EXPECT_TRUE(first->stopped);
  EXPECT_FALSE(second->stopped);
  EXPECT_EQ(registry.connChannelForProfile("alice"), second);
  EXPECT_EQ(registry.allConnectedChannels().size(), 2u);

  // An invalid profile name is refused for sessions too, so the lookup finds nothing.
  registry.addConnChannel(std::make_shared<StoppableSession>("acct", "../x"), "../x");
  EXPECT_EQ(registry.connChannelForProfile("../x"), nullptr);

  registry.removeConnChannelsforProfile("alice");
  EXPECT_EQ(registry.connChannelForProfile("alice"), nullptr);
  EXPECT_FALSE(second->stopped);  // removing is the caller's stop
  registry.removeALLConnectedChannels();
  EXPECT_TRUE(registry.allConnectedChannels().empty());
}

}  // namespace
}  // namespace velmor::daemon
