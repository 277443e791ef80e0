// The message dispatch: type numbers, registration of applications and monitors, dropped types, and the
// checks of names and client paths.
#include "daemon/core/VelmorMessageDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/FileRecordRequests.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "daemon/core/RemoteManagement.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/FakeOlderJobController.h"
#include "tests/support/TempDir.h"
#include "tests/support/FakeRegistryEnvironment.h"
#include "tests/support/TestProfile.h"
#include "tests/support/DaemonProcess.h"
#include "platform/Bundle.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {
namespace {

using testsupport::FakeClientLinkConnection;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Matching is on the exact text, including case and trailing blanks: "PingMessage" gives 3, while
// "pingmessage" and "PingMessage " give 0. The spelling belongs to the protocol as well, so
// "SetPermisson" is 9 and "SetPermission" is 0, and changing a string here changes what clients
// have to send.
TEST(MessageEnumTest, NumbersTheKnownTypesExactlyAndEverythingElseZero) {
  const std::pair<const char*, int> cases[] = {
      {"ShowDesktopNotification", 1}, {"PingMessage", 3},          {"SetPermisson", 9},
      {"BackupRestore", 11},          {"PingFromMonitor", 14},     {"Logout", 15},
      {"RemoteManage", 19},           {"AutoLogin", 20},           {"NormalLogin", 21},
      {"Enumeration", 24},            {"DeleteFilesFromDB", 27},   {"BackupSetChanged", 33},
      {"ResetBackupStatus", 34},      {"clientCoreOperation", 36}, {"bandwidthThrottleChanged", 37},
      {"CalculateSize", 40},          {"LocalReIndexing", 42},     {"StopAllChannel", 43},
      {"ScheduleChange", 44},
      // Dropped as unknown.
      {"OpenDesktopNotification", 0}, {"SetPermission", 0},        {"BandwidthThrottle", 0},
      {"pingmessage", 0},             {"PingMessage ", 0},         {"", 0},
  };
  // The type is streamed into the failure text because the loop shares one line, which alone would
  // not tell which pair failed.
  for (const auto& [type, number] : cases) EXPECT_EQ(VelmorMessageDispatcher::messageEnum(type), number) << type;
}

// Fixture that runs a real registry, controller and dispatcher over fake connections and a
// temporary directory. Tests write login details below that directory, pass messages straight to
// the dispatcher, then read the registry, the controller or what the connections were sent.
class VelmorMessageDispatcherTest : public ::testing::Test {
 protected:
  // Called from the initializer of registry_, so it may rely only on members declared before it.
  // Each user gets a home below dir_, for example home/alice, which keeps the lookups away from
  // real accounts.
  UserDS::Environment environment() {
    UserDS::Environment env = testsupport::fakeRegistryEnvironment();
    // The lambda keeps this and reads dir_ on each call, so dir_ has to outlive the registry that
    // stores it.
    env.homeDirectoryForUser = [this](std::string_view user) {
      return std::optional<std::string>(dir_.file("home/" + std::string(user)));
    };
    // The two placeholders take the home directory and the account, in that order. With the homes
    // above, profile alice and account acct lead to
    // home/alice/.config/velmor/acct/LoginDetails.plist, the path giveLoginDetails writes. For
    // another key the key itself comes back as the value.
    env.configValue = [](std::string_view key) {
      return std::string(key == "LoginDetailsFilePath" ? "%@/.config/velmor/%@/LoginDetails.plist" : key);
    };
    // Whatever the user name, the answer is the uid the test runs under, so the details files
    // created by the test and the user they are looked up for agree on the uid.
    env.uidForUser = [](std::string_view) { return std::optional<uid_t>(::getuid()); };
    return env;
  }

  // The profile's own login details of the account.
  void giveLoginDetails(const std::string& profile, const std::string& account) {
    // This path must stay in step with the LoginDetailsFilePath pattern in environment(). If the
    // two drift apart, the account counts as not named by the profile and most expectations below
    // turn into refusals.
    const std::string details = "home/" + profile + "/.config/velmor/" + account + "/LoginDetails.plist";
    // The empty file is put in place first, since no other step here creates the directories of
    // the made-up home. The property list then takes its place.
    dir_.write(details, "");
    // A failed ASSERT in a helper leaves only the helper. The calling test runs on without login
    // details, so the first failure reported is the one to look at.
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file(details), platform::PlistDict{{"Username", account}}));
  }

  // Hands the message over without a socket or the run loop, so most tests can check the effects
  // as soon as this returns. The connection in from is the sender, whose user decides which
  // profiles the message may touch.
  void dispatch(std::string_view type, Json data, const std::shared_ptr<FakeClientLinkConnection>& from) {
    ClientLinkMessage message;
    message.type = type;
    message.data = std::move(data);
    dispatcher_.didReceiveIPCMessage(message, from);
  }

  // The order of these members matters: each object is built from those above it and destroyed
  // before them. The registry reads dir_, the controller refers to loop_ and registry_, and the
  // dispatcher refers to controller_.
  testsupport::TempDir dir_;
  platform::RunLoop loop_;
  UserDS registry_{environment()};
  VelmorDaemonController controller_{loop_, registry_};
  VelmorMessageDispatcher dispatcher_{controller_};
  // A connection made without arguments stands for root, so app_ and monitor_ may act for any
  // profile. Tests about a user's limits make their own connection with a uid and a name.
  std::shared_ptr<FakeClientLinkConnection> app_ = std::make_shared<FakeClientLinkConnection>();
  std::shared_ptr<FakeClientLinkConnection> monitor_ = std::make_shared<FakeClientLinkConnection>();
};

// Follows one profile through monitor ping, application ping and logout. The counts build on each
// other, so an extra dispatch near the top shifts the indexes used below.
TEST_F(VelmorMessageDispatcherTest, ApplicationAndMonitorPingsRegisterAndTellTheMonitors) {
  giveLoginDetails("alice", "acct");
  dispatch("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "alice"}}, monitor_);
  EXPECT_EQ(registry_.monitorSocketOnProfile("alice"), monitor_);
  EXPECT_EQ(monitor_->types(), std::vector<std::string>{"ResetProfileUser"});

  dispatch("PingMessage", {{"velmorUserName", "acct"}, {"profileName", "alice"}}, app_);
  EXPECT_EQ(registry_.socketOnProfile("alice"), app_);
  EXPECT_EQ(registry_.userLoggedInProfile("alice"), "acct");
  const auto messages = monitor_->messages();
  // One message came from the monitor's own ping and two from the application's: the forwarded
  // PingMessage, then the table of signed-in profiles. ASSERT stops here on a wrong count, before
  // messages[1] and messages[2] are read.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], ClientLinkMessage::make("PingMessage", ""));
  EXPECT_EQ(messages[2], ClientLinkMessage::make("ResetProfileUser", {{"alice", "acct"}}));
  EXPECT_TRUE(app_->messages().empty());

  // A user's monitor hears its own profile's row only; root's, which may act for every profile, the table.
  giveLoginDetails("bob", "bobs");
  const auto bobsMonitor = std::make_shared<FakeClientLinkConnection>(1001, "bob");
  dispatch("PingFromMonitor", {{"velmorUserName", "bobs"}, {"profileName", "bob"}}, bobsMonitor);
  EXPECT_EQ(bobsMonitor->messages(), std::vector<Json>{ClientLinkMessage::make("ResetProfileUser", {{"bob", "bobs"}})});
  // Bob's ping also reaches the monitor registered earlier, so a new registration updates root's
  // table and not just the newcomer's.
  EXPECT_EQ(monitor_->messages().back(),
            ClientLinkMessage::make("ResetProfileUser", {{"alice", "acct"}, {"bob", "bobs"}}));

  // Logout forgets the application only; the monitor stays registered.
  dispatch("Logout", {{"velmorUserName", "acct"}, {"profileName", "alice"}}, app_);
  EXPECT_EQ(registry_.socketOnProfile("alice"), nullptr);
  EXPECT_EQ(registry_.monitorSocketOnProfile("alice"), monitor_);
}

// The connection and the account are registered separately. An account missing from the profile's
// details is left out, yet the sockets are still kept under the profile, so messages addressed to
// the profile can arrive.
TEST_F(VelmorMessageDispatcherTest, APingNamingAnAccountTheProfilesDetailsDoNotNameRegistersWithoutIt) {
  // Bob's own account; alice's details do not name it.
  giveLoginDetails("bob", "bobs");
  // Bob signs in first so that "bobs" is a known account with a live application. Otherwise the
  // checks on alice could pass merely because nobody had that account.
  dispatch("PingMessage", {{"velmorUserName", "bobs"}, {"profileName", "bob"}}, app_);
  const auto alicesApp = std::make_shared<FakeClientLinkConnection>(1000, "alice");
  const auto alicesMonitor = std::make_shared<FakeClientLinkConnection>(1000, "alice");
  dispatch("PingMessage", {{"velmorUserName", "bobs"}, {"profileName", "alice"}}, alicesApp);
  dispatch("PingFromMonitor", {{"velmorUserName", "bobs"}, {"profileName", "alice"}}, alicesMonitor);
  EXPECT_EQ(registry_.userLoggedInProfile("alice"), std::nullopt);
  EXPECT_EQ(registry_.socketOnProfile("alice"), alicesApp);
  EXPECT_EQ(registry_.monitorSocketOnProfile("alice"), alicesMonitor);
  // The account must lead to bob alone. If alice were listed as well, messages sent by account
  // would reach her application too.
  EXPECT_EQ(registry_.profilesForUser("bobs"), (std::set<std::string>{"bob"}));
  // The table has a row for bob at this point, but alice's monitor gets an empty object: she has
  // no row of her own and is not shown his.
  EXPECT_EQ(alicesMonitor->messages(), std::vector<Json>{ClientLinkMessage::make("ResetProfileUser", Json::object())});
  // Bob's application hears what is sent to the account's applications; alice's does not.
  registry_.sendData(ClientLinkMessage::make("ToBobs", ""), 100, std::nullopt, "bobs");
  EXPECT_EQ(app_->types(), std::vector<std::string>{"ToBobs"});
  EXPECT_TRUE(alicesApp->messages().empty());
}

// The held message is stored by profile, follows the ResetProfileUser of the next monitor ping and
// is then dropped from the store. The first ping therefore yields two messages and the second only
// one. No login details exist here, so delivery depends on the profile and not on the account.
TEST_F(VelmorMessageDispatcherTest, AHeldMonitorMessageIsSentOnceOnItsPing) {
  const Json held = ClientLinkMessage::make("RemoteManage", {{"ChannelType", "EnableDisable"}});
  controller_.monitorEnableDisable()["alice"] = held;
  dispatch("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "alice"}}, monitor_);
  dispatch("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "alice"}}, monitor_);
  EXPECT_EQ(monitor_->types(),
            (std::vector<std::string>{"ResetProfileUser", "RemoteManage", "ResetProfileUser"}));
}

TEST_F(VelmorMessageDispatcherTest, PingsWithoutOrWithBadNamesRegisterNothing) {
  // Each entry fails for a different reason, and the last two are not objects at all. Looking up a
  // key in such a Json value can throw, so the handlers have to check its kind before reading
  // names.
  const Json bad[] = {
      Json{{"velmorUserName", "acct"}},                                  // no profile
      Json{{"velmorUserName", "acct"}, {"profileName", "../etc"}},       // not a plain name
      Json{{"velmorUserName", "a/b"}, {"profileName", "alice"}},         // nor this account
      Json::array({"PingMessage"}),                                      // not a dictionary
      Json(""),
  };
  // Both kinds of ping get each payload, because the application and the monitor are registered in
  // different places and both must stay empty.
  for (const auto& data : bad) {
    dispatch("PingMessage", data, app_);
    dispatch("PingFromMonitor", data, monitor_);
  }
  EXPECT_TRUE(registry_.getProfileUserDetails().empty());
  EXPECT_TRUE(registry_.connectedSockets().empty());
  // Not even the sender hears back: a monitor whose ping is turned down gets no ResetProfileUser.
  EXPECT_TRUE(monitor_->messages().empty());
}

// A valid ping comes first so that there is a row and a listening monitor to disturb. With an
// empty registry, a type that wrongly took effect would be harder to notice.
TEST_F(VelmorMessageDispatcherTest, UnknownAndIgnoredTypesAreDroppedWithoutEffect) {
  giveLoginDetails("alice", "acct");
  dispatch("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "alice"}}, monitor_);
  const std::size_t before = monitor_->messages().size();
  const auto reported = controller_.unavailableSubsystems();
  // "FileEnumeration" and "EnumerationNow" mean something only as the inner "type" of an
  // Enumeration message; as message types they are dropped. The payload names account "other" for
  // alice, so a type mistaken for a ping could change her row from "acct".
  for (const char* type : {"SetPermission", "BandwidthThrottle", "OpenDesktopNotification", "SetResumeState",
                           "FileEnumeration", "EnumerationNow", "InProgressLog", "NoSuchType"})
    dispatch(type, {{"velmorUserName", "other"}, {"profileName", "alice"}, {"Profile", "alice"}}, app_);
  EXPECT_EQ(monitor_->messages().size(), before);
  EXPECT_TRUE(app_->messages().empty());
  EXPECT_EQ(registry_.getProfileUserDetails(), (std::map<std::string, std::string>{{"alice", "acct"}}));
  EXPECT_EQ(controller_.unavailableSubsystems(), reported);
}

// Both conditions are needed: login details naming the account, and ExcludeSettings in the
// request. The first dispatch lacks the details, the second lacks ExcludeSettings, and only the
// third has both and sets the two flags.
TEST_F(VelmorMessageDispatcherTest, EnumerationNowWithChangesMarksTheBackupSetModified) {
  // Only for an account the profile's own login details name.
  dispatch("Enumeration",
           {{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", "alice"}, {"ExcludeSettings", 1}}, app_);
  EXPECT_FALSE(controller_.isBackupSetModified());
  // The details are written after the registry was built and after a first request failed for want
  // of them, so the earlier answer must not be remembered.
  giveLoginDetails("alice", "acct");
  dispatch("Enumeration", {{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", "alice"}}, app_);
  EXPECT_FALSE(controller_.isBackupSetModified());
  dispatch("Enumeration",
           {{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", "alice"}, {"ExcludeSettings", 1}}, app_);
  EXPECT_TRUE(controller_.isBackupSetModified());
  EXPECT_TRUE(controller_.isExcludeSettingsModified());
}

TEST_F(VelmorMessageDispatcherTest, FireBackupTimerIsTracedShortAndRefusesAnInvalidName) {
  std::vector<std::string> lines;
  // The sink is shared by the whole process and holds a reference to the local lines. It is
  // cleared before the first ASSERT, since a return with it still set would leave the trace
  // writing to a destroyed vector.
  DaemonTrace::setSink([&](TraceKind, std::string_view line) { lines.emplace_back(line); });
  // The sender may act for alice, so the refusal comes from the name of 100000 characters and not
  // from the profile.
  dispatch("FireBackupTimer", {{"profileName", "alice"}, {"userName", std::string(100000, 'u')}}, app_);
  DaemonTrace::setSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("FireBackupTimer Message Received = {\"profileName\":\"alice\",\"userName\":\"uuu", 0), 0u)
      << lines[0];
  EXPECT_LT(lines[0].size(), 400u);
  // The size reported is that of the whole compact JSON, not of the shortened line: 35 characters
  // up to the opening quote of the name, 100000 for the name and 2 to close, which makes 100037.
  EXPECT_NE(lines[0].find("(100037 bytes)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "Refused FireBackupTimer message: invalid names, or a profile the client may not act for");
}

// The first two requests name another user's profile and the third a bad account under bob's own,
// so three are refused. The fourth passes these checks and fails later, for want of a database.
TEST_F(VelmorMessageDispatcherTest, TimerAndBackupStatusRequestsNeedTheClientsOwnProfile) {
  const auto bob = std::make_shared<FakeClientLinkConnection>(1234, "bob");
  std::vector<std::string> lines;
  DaemonTrace::setSink([&](TraceKind, std::string_view line) { lines.emplace_back(line); });
  dispatch("FireBackupTimer", {{"profileName", "alice"}, {"userName", "acct"}}, bob);
  dispatch("ResetBackupStatus", {{"Profile", "alice"}, {"UserName", "acct"}}, bob);
  dispatch("ResetBackupStatus", {{"Profile", "bob"}, {"UserName", "../acct"}}, bob);
  // Bob's own profile passes; without login details naming the account there is no database to reset.
  dispatch("ResetBackupStatus", {{"Profile", "bob"}, {"UserName", "acct"}}, bob);
  DaemonTrace::setSink(nullptr);
  std::vector<std::string> refused;
  // Only the part before the colon is compared, so the wording of the reason can change without
  // touching this test, while the message type and the order remain fixed.
  for (const auto& line : lines)
    if (line.rfind("Refused ", 0) == 0) refused.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(refused, (std::vector<std::string>{"Refused FireBackupTimer message", "Refused ResetBackupStatus message",
                                               "Refused ResetBackupStatus message"}));
  // This line, unlike a "Refused" one, shows that the fourth request got past the checks on name
  // and profile.
  EXPECT_EQ(lines.back(), "The backup status of user acct profile bob could not be reset");
}

// Clients choose the account names they send, so a login must not create an entry, a report or a
// directory before the account is found in the profile's details. Otherwise each made-up name
// would add something that stays.
TEST_F(VelmorMessageDispatcherTest, LoginsForAccountsTheProfileHasNoDetailsOfLeaveNothingBehind) {
  const auto reported = controller_.unavailableSubsystems();
  for (int i = 0; i < 50; ++i) {
    const std::string account = "madeup" + std::to_string(i);
    // Odd numbers send AutoLogin and even ones NormalLogin, 25 of each, so neither path can leave
    // something behind unnoticed.
    dispatch(i % 2 ? "AutoLogin" : "NormalLogin", {{"velmorUserName", account}, {"profileName", "alice"}}, app_);
  }
  EXPECT_TRUE(controller_.autoLoginDetails().empty());
  EXPECT_EQ(controller_.unavailableSubsystems(), reported);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("home/alice")));

  // Once the profile's details name the account, the login is handled.
  dir_.write("home/alice/.config/velmor/real/LoginDetails.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("home/alice/.config/velmor/real/LoginDetails.plist"),
                                                platform::PlistDict{{"Username", "real"}}));
  dispatch("AutoLogin", {{"velmorUserName", "real"}, {"profileName", "alice"}}, app_);
  EXPECT_EQ(controller_.autoLoginDetails().size(), 1u);
}

// Remote management as the dispatcher reaches it.
class RecordingRemoteManagement : public RemoteManagement {
 public:
  void remoteManage(const nlohmann::json& data) override { changes.push_back(data); }
  void stopAllChannel(std::string_view account, const ProfileCheck& mayActForProfile) override {
    stops.emplace_back(account);
    // The check is copied so that a test can call it once the dispatch is over. Until the first
    // stopAllChannel it is empty, so a test has to look before calling it.
    check = mayActForProfile;
  }
  void loginReceived(std::string_view account, std::string_view profile, bool normalLogin) override {
    // One string holds account, profile and kind, for example "real/alice normal", so a single
    // comparison covers the arguments as well as the order of the logins.
    logins.push_back(std::string(account) + "/" + std::string(profile) + (normalLogin ? " normal" : " auto"));
  }
  std::vector<nlohmann::json> changes;
  std::vector<std::string> stops, logins;
  ProfileCheck check;
};

// RemoteManage names its profile and is judged by the dispatcher before it is passed on.
// StopAllChannel names only an account, so the dispatcher passes a check along with it and the
// receiver can ask about each profile.
TEST_F(VelmorMessageDispatcherTest, RemoteManagementMessagesActOnlyForProfilesTheSenderMayActFor) {
  auto remote = std::make_shared<RecordingRemoteManagement>();
  controller_.setRemoteManagement(remote);
  const auto bob = std::make_shared<FakeClientLinkConnection>(4321, "bob");
  // The cases differ in sender, profile and account, and reaches says whether remoteManage may be
  // called. Bob is accepted for "bob" and turned down for "alice", while the root connection is
  // accepted for "alice".
  struct Case {
    std::shared_ptr<FakeClientLinkConnection> from;
    Json data;
    bool reaches;
  } cases[] = {
      {app_, {{"ChannelType", "Settings"}, {"UserName", "acct"}, {"Profile", "alice"}}, true},  // root
      {bob, {{"ChannelType", "Settings"}, {"UserName", "acct"}, {"Profile", "bob"}}, true},
      {bob, {{"ChannelType", "Settings"}, {"UserName", "acct"}, {"Profile", "alice"}}, false},
      {bob, {{"ChannelType", "Settings"}, {"UserName", "../acct"}, {"Profile", "bob"}}, false},
      {app_, {{"ChannelType", "Settings"}, {"Profile", "../alice"}}, false},
      {app_, {{"ChannelType", "Settings"}}, false},
      {app_, Json::array({1}), false},
  };
  for (const auto& c : cases) {
    // Clearing first makes the count belong to this case alone, so a wrongly passed message cannot
    // be hidden by an earlier one.
    remote->changes.clear();
    dispatch("RemoteManage", c.data, c.from);
    EXPECT_EQ(remote->changes.size(), c.reaches ? 1u : 0u) << c.data.dump();
  }

  dispatch("StopAllChannel", {{"UserName", "acct"}}, bob);
  ASSERT_EQ(remote->stops, std::vector<std::string>{"acct"});
  ASSERT_TRUE(remote->check);
  // The check runs here after the dispatch has returned, so it must own what it needs to know
  // about the sender and not refer to locals of the handler.
  EXPECT_TRUE(remote->check("bob"));
  EXPECT_FALSE(remote->check("alice"));
  dispatch("StopAllChannel", {{"UserName", "a/b"}}, bob);
  // "a/b" is not a valid account name, so the earlier stop remains the only one.
  EXPECT_EQ(remote->stops.size(), 1u);
}

TEST_F(VelmorMessageDispatcherTest, BackupRestoreSteersOnlyJobsOfProfilesTheSenderMayActFor) {
  auto job = std::make_shared<testsupport::FakeOlderJobController>();
  // The job is filed by account and kind, with no profile. A lookup would find it for alice and
  // for bob alike, so keeping bob away from a request for alice is up to the check made before the
  // lookup.
  registry_.olderJobs().add("acct", "IntRestore", job);
  const auto bob = std::make_shared<FakeClientLinkConnection>(4321, "bob");
  const struct {
    std::shared_ptr<FakeClientLinkConnection> from;
    Json data;
    std::vector<std::string> calls;
  } cases[] = {
      {bob, {{"JobType", "IntRestore"}, {"UserName", "acct"}, {"Profile", "alice"}, {"State", "Stop"}}, {}},
      {bob, {{"JobType", "IntRestore"}, {"UserName", "acct"}, {"Profile", "bob"}, {"State", "Stop"}}, {"stop"}},
      {app_, {{"JobType", "IntRestore"}, {"UserName", "acct"}, {"Profile", "alice"}, {"State", "Stop"}}, {"stop"}},
      {app_, {{"JobType", "IntRestore"}, {"UserName", "acct"}, {"Profile", "../alice"}, {"State", "Stop"}}, {}},
      {app_, {{"JobType", "IntRestore"}, {"UserName", "other"}, {"Profile", "alice"}, {"State", "Stop"}}, {}},
      {app_, Json::array({1}), {}},
  };
  for (const auto& c : cases) {
    // The fake keeps its calls across the cases. Remembering the old size and comparing only what
    // follows it gives each case its own list, which is empty when the request was turned down or
    // matched no job.
    const auto before = job->calls().size();
    dispatch("BackupRestore", c.data, c.from);
    const auto calls = job->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls)
        << c.data.dump();
  }
  // A stop with no job of the kind writes no job file and sends nothing.
  dispatch("BackupRestore", {{"JobType", "IntBackup"}, {"UserName", "acct"}, {"Profile", "alice"}, {"State", "Stop"}},
           app_);
  EXPECT_TRUE(app_->messages().empty());
}

// Four logins go in and two come out. The normal login does not hold back the AutoLogin right
// after it, the repeated AutoLogin is swallowed, and "madeup" is dropped because alice's details
// do not name it.
TEST_F(VelmorMessageDispatcherTest, LoginsOfTheProfilesOwnAccountReachRemoteManagement) {
  auto remote = std::make_shared<RecordingRemoteManagement>();
  controller_.setRemoteManagement(remote);
  dir_.write("home/alice/.config/velmor/real/LoginDetails.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("home/alice/.config/velmor/real/LoginDetails.plist"),
                                                platform::PlistDict{{"Username", "real"}}));
  dispatch("NormalLogin", {{"velmorUserName", "real"}, {"profileName", "alice"}}, app_);
  dispatch("AutoLogin", {{"velmorUserName", "real"}, {"profileName", "alice"}}, app_);
  dispatch("AutoLogin", {{"velmorUserName", "real"}, {"profileName", "alice"}}, app_);  // within 10 s
  dispatch("NormalLogin", {{"velmorUserName", "madeup"}, {"profileName", "alice"}}, app_);
  EXPECT_EQ(remote->logins, (std::vector<std::string>{"real/alice normal", "real/alice auto"}));
}

TEST_F(VelmorMessageDispatcherTest, StatusNoticesGoOutOnlyForAProfileSignedInToTheAccount) {
  // The alerts are posted from another thread, so posted is only touched under this mutex, both in
  // the observer and in the test.
  std::mutex mutex;
  std::vector<platform::PlistDict> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The center outlives the test and the observer refers to its locals, so the token has to be
  // removed before the function can return.
  const auto token = center.addObserver("logOperationStatus", [&](const platform::NotificationCenter::Notification& n) {
    std::lock_guard lock(mutex);
    posted.push_back(n.userInfo);
  });
  dir_.write("home/alice/.config/velmor/real/LoginDetails.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("home/alice/.config/velmor/real/LoginDetails.plist"),
                                                platform::PlistDict{{"Username", "real"}}));
  // Json::array is spelled out to get a list holding one alert object, which is the form "Data" is
  // checked for at the end.
  const Json alert = Json::array({{{"AlertString", "There are no scheduled jobs"}, {"AlertOperation", true}}});
  const auto client = std::make_shared<FakeClientLinkConnection>(1001, "alice");
  // Nothing to act on: no profile, an account the profile's details do not name, bad names.
  dispatch("RegisterAlerts", {{"UserName", "real"}, {"Data", alert}}, client);
  dispatch("RegisterAlerts", {{"ProfileName", "alice"}, {"UserName", "madeup"}, {"Data", alert}}, client);
  dispatch("RegisterAlerts", {{"ProfileName", "alice"}, {"UserName", "../real"}, {"Data", alert}}, client);
  dispatch("LogReports", {{"userName", "madeup"}, {"profileName", "alice"}}, client);
  dispatch("LogReports", {{"userName", "real"}}, client);
  // Each of the five requests above is refused to the client itself, so it learns that nothing was
  // done and does not just meet silence.
  EXPECT_EQ(client->refusals().size(), 5u);
  // The profile's own account: the activity at once, the alerts off the loop, each once and in order.
  dispatch("LogReports", {{"userName", "real"}, {"profileName", "alice"}}, client);
  dispatch("RegisterAlerts", {{"ProfileName", "alice"}, {"UserName", "real"}, {"Data", alert}}, client);
  // Polls up to 500 times with 10 ms between, about 5 s in all, and stops as soon as both notices
  // are there. The lock sits in its own block, so it is free during the sleep and the observer can
  // add to the list.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex);
      if (posted.size() >= 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Removal comes before the ASSERTs below, which may leave the test early while the observer
  // still refers to its locals.
  center.removeObserver(token);
  std::lock_guard lock(mutex);
  // Exactly two: one notice for each accepted request and none from the five refused ones.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].at("Type").stringValue(), "LastActivity");
  EXPECT_EQ(posted[0].at("UserName").stringValue(), "real");
  EXPECT_EQ(posted[1].at("Type").stringValue(), "RegisterAlerts");
  EXPECT_EQ(posted[1].at("ProfileName").stringValue(), "alice");
  const auto* alerts = posted[1].at("Data").asArray();
  // The pointer is null when "Data" is not an array, so it is tested before the size and before
  // the element is read.
  ASSERT_TRUE(alerts && alerts->size() == 1u);
  EXPECT_EQ((*alerts)[0].asDict()->at("AlertString").stringValue(), "There are no scheduled jobs");
}

// Comparing text prefixes would not do. "drive/../elsewhere" and the link "drive/escape" both
// begin with the folder's path yet lead out of it, so the path has to be resolved before it is
// compared.
TEST(ClientPathTest, APathCountsAsInsideOnlyWhenItsResolvedFormIs) {
  testsupport::TempDir dir;
  const std::string destination = dir.file("drive");
  std::filesystem::create_directories(destination + "/Velmor/acct");
  std::filesystem::create_directories(dir.file("elsewhere"));
  dir.write("drive/Velmor/acct/db.sqlite", "");
  std::filesystem::create_symlink(dir.file("elsewhere"), destination + "/escape");

  EXPECT_TRUE(FileRecordRequests::isPathInsideFolder(destination + "/Velmor/acct/db.sqlite", destination));
  // The folder itself counts as inside, so a caller that needs something strictly below it must
  // check that separately.
  EXPECT_TRUE(FileRecordRequests::isPathInsideFolder(destination, destination));
  EXPECT_FALSE(FileRecordRequests::isPathInsideFolder(destination + "/../elsewhere", destination));
  EXPECT_FALSE(FileRecordRequests::isPathInsideFolder(destination + "/escape", destination));
  // A path that does not exist has no resolved form and is refused, although its text lies below
  // the folder. The check therefore does not suit a file that is still to be created.
  EXPECT_FALSE(FileRecordRequests::isPathInsideFolder(destination + "/missing", destination));
  EXPECT_FALSE(FileRecordRequests::isPathInsideFolder("/etc/sudoers", destination));
  EXPECT_FALSE(FileRecordRequests::isPathInsideFolder("", destination));
}

// Three senders or names times three requests make nine dispatches, each of which must trace its
// own refusal. The last case uses the root connection and valid names, so only the missing login
// details can stop it.
TEST_F(VelmorMessageDispatcherTest, FileListRequestsAreRefusedForAnotherProfileABadNameOrAForeignAccount) {
  struct Case {
    const char* name;
    std::string profile;
    std::string account;
    std::shared_ptr<FakeClientLinkConnection> from;
  };
  const auto bob = std::make_shared<FakeClientLinkConnection>(1234, "bob");
  const Case cases[] = {
      {"another user's client", "alice", "acct", bob},
      {"a profile that is no plain name", "../alice", "acct", app_},
      {"an account the profile's login details do not name", "alice", "acct", app_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [type, data] :
         {std::pair<std::string, Json>{"Enumeration", {{"type", "NormalEnumeration"}}},
          std::pair<std::string, Json>{"Enumeration", {{"type", "FileEnumeration"}}},
          std::pair<std::string, Json>{"DeleteOperation", Json::object()}}) {
      // The pairs of a braced list are const, so the request is a copy that can take the names of
      // the current case.
      Json request = data;
      request["Profile"] = c.profile;
      request["UserName"] = c.account;
      request["Delete"] = Json::array({"/etc/passwd"});
      std::vector<std::string> lines;
      DaemonTrace::setSink([&](TraceKind, std::string_view line) { lines.emplace_back(line); });
      dispatch(type, request, c.from);
      DaemonTrace::setSink(nullptr);
      const std::string refused = "Refused " + type + " message";
      // Other trace lines may surround the refusal, so any line beginning with it will do, but it
      // has to name the message type that was sent.
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.rfind(refused, 0) == 0; }))
          << type;
    }
  }
  // File list work may be queued and not run at once. Waiting for the queue first means that a
  // request which slipped through would have left its controller by the time alice's is looked up.
  controller_.dedupRequests().waitForQueuedRequests();
  EXPECT_FALSE(registry_.getEnumerationControllerForProfile("alice", "Online"));
}

}  // namespace
}  // namespace velmor::daemon

namespace velmor::daemon {
namespace {

// Verify now from the settings acts only for the sender's own profile, on that profile's own files.
TEST_F(VelmorMessageDispatcherTest, VerifyNowMovesTheTimeOnlyForTheSendersOwnProfile) {
  // Works on a real test profile with its own home, uid and gid, and is skipped where none is set
  // up.
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  const std::string make = "bash '" + testsupport::env("VELMOR_TEST_SOURCE_DIR") + "/scripts/make-resource' '" +
                           dir_.path() + "' > /dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ::setenv("VELMOR_BUNDLE_DIR", dir_.file("bundle").c_str(), 1);
  // The main bundle is shared by the process, so it is reloaded to pick up the directory just set,
  // before the controller below is made.
  platform::Bundle::main().reloadForTesting();
  // Restores the shared bundle on every way out, including a failed ASSERT. Being declared before
  // the controller and dispatcher, it is destroyed after them, so they never outlive the resource
  // they were made on.
  struct BundleBack {
    ~BundleBack() {
      ::unsetenv("VELMOR_BUNDLE_DIR");
      platform::Bundle::main().reloadForTesting();
    }
  } bundleBack;
  // A controller made on that resource, with its own dispatcher.
  VelmorDaemonController controller{loop_, registry_};
  VelmorMessageDispatcher dispatcher{controller};
  // Does the work of dispatch() for the local dispatcher; the fixture's own belongs to a
  // controller made before the bundle was replaced.
  const auto send = [&](const Json& data, const std::shared_ptr<FakeClientLinkConnection>& from) {
    ClientLinkMessage message;
    message.type = "Enumeration";
    message.data = data;
    dispatcher.didReceiveIPCMessage(message, from);
  };
  const std::string login = profile->home() + "/" + DKLocalizedString("LastUserLoginDetailsFilePath");
  // The settings file lies in the profile's home and is named for the account. The path is
  // standardized once and used for both the write and the later reads, so the two refer to the
  // same file.
  const std::string settings =
      platform::Paths::standardize(platform::format(DKLocalizedString("EnumerationVerifySelectionSettings"),
                                                    profile->home(), "acct"));
  for (const auto& [path, value] :
       {std::pair<std::string, platform::PlistDict>{login, {{"Username", "acct"}}},
        std::pair<std::string, platform::PlistDict>{
            settings, {{"acct", platform::PlistDict{{"EnumerationFrequency", "Days"}, {"VerifySelection", 1}}}}}}) {
    // The files are written with the profile's uid and gid, and 0 means success. The settings hold
    // an entry for "acct" without LastEnumeratedTime, so a time found later can only have been
    // added by a request.
    ASSERT_EQ(platform::ProfileFiles::writeAtomically({profile->home(), profile->uid(), profile->gid()}, path,
                                                      platform::PropertyList::toXml(platform::PlistValue(value))),
              0);
  }
  // Reads the file afresh on each call and tells whether the entry for "acct" holds a date. A
  // missing file, entry or key, or a value that is not a date, gives false and not an error.
  const auto lastTime = [&] {
    const auto file = platform::PropertyList::readDictionary(settings).value_or(platform::PlistDict{});
    const auto* entry = file.count("acct") ? file.at("acct").asDict() : nullptr;
    return entry && entry->count("LastEnumeratedTime") && entry->at("LastEnumeratedTime").asDate();
  };
  const Json request = {{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", profile->name()}};
  // The account is one the profile's login details name, as the registry reads them.
  giveLoginDetails(profile->name(), "acct");

  // This sender differs in both uid and name. The request is the same one that succeeds next, so
  // the sender is the only reason for the time to stay unset.
  send(request, std::make_shared<FakeClientLinkConnection>(profile->uid() + 1, "bob"));
  EXPECT_FALSE(lastTime());
  send(request, std::make_shared<FakeClientLinkConnection>(profile->uid(), profile->name()));
  // Read before waiting for the queue, so the time has to be in the file by the time the message
  // call returns.
  EXPECT_TRUE(lastTime());
  // Queued work is finished while the controller, the replaced bundle and the temporary directory
  // still exist, since all of them go away when the test ends.
  controller.dedupRequests().waitForQueuedRequests();
}

}  // namespace
}  // namespace velmor::daemon
