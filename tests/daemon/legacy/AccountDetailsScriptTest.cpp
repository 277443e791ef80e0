// The older runner's user-details script: the request per product and account kind, what each answer
// changes, the tries and their waits, the hourly and daily rules, and the files a good answer updates.
#include "daemon/legacy/AccountDetailsScript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/foundation/AccountNames.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/AccountServerLookups.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

// Runs the script with a hand-moved clock and with sending and waiting replaced by recorders, so
// most tests need neither a network nor real time. A test queues answers, calls the request
// directly or through the hourly or daily rule, and then checks the account fields, the recorded
// requests and waits, and the files on disk. The host's callbacks work on the fixture's members,
// so a script must not outlive its test. The rules decide once per job, so jobStarted has to come
// between two calls that should each be judged.
std::string reply(const std::string& attributes) {
  // A second user element with the status "C" follows every answer. The cases that expect "Y"
  // therefore hold only if the first element is the one that counts.
  return "<?xml version=\"1.0\"?><root><user " + attributes + "/><user accstat=\"C\"/></root>";
}

// The pairs link a quota host to its web host: "api2.example" in an answer leads to "www2.example"
// in the login details. A quota host equal to the WebDAV host is replaced by the first pair's
// "api1.example".
AccountServerLookups::Hosts scriptHosts() {
  AccountServerLookups::Hosts h;
  h.webdav = "dav.older.example";
  h.pairs = {{"api1.example", "www1.example"}, {"api2.example", "www2.example"}};
  return h;
}

class AccountDetailsScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    profile_ = testsupport::TestProfile::create(&why);
    // Skipping in the set-up also skips the test body, so no test goes on to use the null profile.
    if (!profile_) GTEST_SKIP() << why;
    // One placeholder takes the account name. The login details path has two, the profile's home
    // first and then the account.
    resource_ = std::make_unique<testsupport::TestResource>(
        PlistDict{{"UserInfoPath", dir_.file("state/users/%@/UserInfo.plist")},
                  {"AccountCanceledFilePath", dir_.file("state/users/%@/AccountCanceled.txt")},
                  {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
                  {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"}});
    // The status starts as "?", which no answer in these tests carries, so a status left alone can
    // be told from one that was written.
    dir_.write("state/users/ann/UserInfo.plist", platform::PropertyList::toXml(PlistValue(PlistDict{{"accstat", "?"}})));
    // The call returns a false value on success. The password contains "&", "+" and "=", which
    // have to be escaped in a form body.
    ASSERT_FALSE(platform::Keychain().setPassword(profile_->name(), kAccountPasswordService, "ann", "p&ss+w=rd"));
    fields_.gVelmorUserName = "ann";
    fields_.guserName = "ann";
    fields_.scriptPassword = "script pw";
    fields_.mIsUseSSL = true;
  }

  AccountDetailsScript::Host host() {
    AccountDetailsScript::Host h;
    h.clock = clock_;
    h.send = [this](const HttpRequest& request) -> std::optional<std::string> {
      sent_.push_back(request);
      // With no replies queued, each request counts as a try that got no answer.
      if (replies_.empty()) return std::nullopt;
      auto next = replies_.front();
      // The last reply stays in the queue and answers every later request: A and B queued give A,
      // B, B.
      if (replies_.size() > 1) replies_.erase(replies_.begin());
      return next;
    };
    h.wait = [this](std::chrono::milliseconds d) {
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      // True means that the full wait has passed, so the script goes on with its tries.
      return true;
    };
    h.proxyGate = [] { return true; };
    h.trace = [this](const std::string& line) { traces_.push_back(line); };
    // The flag is read at each call, so a test can change it after the script was made.
    h.isDaemonStartedWithin5mins = [this] { return justStarted_; };
    h.consoleUserName = [this] { return profile_->name(); };
    h.scheduleArchivePath = dir_.file("state/Schedules.plist");
    h.accountHost = "accounts.example";
    h.olderAccountHost = "older-accounts.example";
    return h;
  }
  void answer(const std::string& attributes) { replies_ = {reply(attributes)}; }
  std::string status() {
    const auto info = platform::PropertyList::readDictionary(dir_.file("state/users/ann/UserInfo.plist"));
    // A file that can't be read and a missing entry both give an empty text, which differs from
    // the initial "?".
    return info && info->count("accstat") ? info->at("accstat").stringValue() : "";
  }
  std::string loginPath(const std::string& account = "ann") const {
    return profile_->home() + "/.config/velmor/" + account + "/LoginDetails.plist";
  }
  // The test writes the file with its own rights and then hands it over. The loop climbs from the
  // file through its folders and stops before the home folder itself, whose path is no longer than
  // the limit.
  void ownedLoginDetails(const PlistDict& values, const std::string& account = "ann") {
    const std::string path = loginPath(account);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0600));
    for (fs::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
  }
  // Replaces the whole archive with one item, due two hours after the manual clock's time. Its
  // user name is the bare account, so the suffix added by an update can be seen.
  void writeItem(const std::string& account = "ann") {
    VelmorScheduleItem item(clock_->systemNow() + 2h);
    item.setVelmorUserName(account);
    item.setUsername(account);
    item.setProfileName(profile_->name());
    item.setProcessReferenceFile("ref.plist");
    ASSERT_TRUE(ScheduleArchive::write(dir_.file("state/Schedules.plist"), {ScheduleArchive::Entry::of(item)}));
  }

  TempDir dir_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<testsupport::TestResource> resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  AccountServerLookups lookups_{scriptHosts(), [](const HttpRequest&) { return std::nullopt; }, [](const std::string&) {}};
  OlderAccountFields fields_;
  std::vector<std::string> replies_;
  std::vector<HttpRequest> sent_;
  std::vector<long> waits_;
  std::vector<std::string> traces_;
  bool justStarted_ = false;
};

TEST_F(AccountDetailsScriptTest, TheAnswerSetsTheServersOrRefusesTheAccount) {
  struct Case {
    const char* what;
    std::string attributes;
    bool expected;
    const char* server;
    const char* quota;
    const char* status;
    bool markerKept;
  };
  // The account kind selects the attributes: DKSYNC takes ztssrvrip and ztswebsrvr, the other two
  // kinds server2 and server5. A server name with a line break is dropped while the answer still
  // counts as good. Refusals leave both servers alone; C, E and M are stored as the status, but a
  // refused login stores nothing, even with accstat "Y".
  const Case cases[] = {
      {"storage service", R"(accstat="Y" acctype="DKSYNC" ztssrvrip="s1.example" ztswebsrvr="api2.example")", true,
       "s1.example", "api2.example", "Y", false},
      {"windows kind", R"(accstat="Y" acctype="DKWIN" server2="s2.example" server5="q2.example")", true,
       "s2.example", "q2.example", "Y", false},
      {"this product's kind, WebDAV quota host", R"(accstat="Y" acctype="VELMOR" server2="s3.example" server5="dav.older.example")",
       true, "s3.example", "api1.example", "Y", false},
      {"a server name with a line break", "accstat=\"Y\" acctype=\"DKSYNC\" ztssrvrip=\"s1&#10;exec\" ztswebsrvr=\"q\"", true,
       "", "q", "Y", false},
      {"cancelled", R"(accstat="C" acctype="DKSYNC" ztssrvrip="x.example")", false, "old", "old-q", "C", true},
      {"expired", R"(accstat="E")", false, "old", "old-q", "E", false},
      {"maintenance", R"(accstat="M")", false, "old", "old-q", "M", false},
      {"refused login", R"(message="FAILURE" accstat="Y")", false, "old", "old-q", "?", true},
  };
  for (const auto& c : cases) {
    dir_.write("state/users/ann/UserInfo.plist", platform::PropertyList::toXml(PlistValue(PlistDict{{"accstat", "?"}})));
    // The marker is put back before each case, so its absence afterwards means that this answer
    // removed it. A cancelled account and a refused login keep it.
    dir_.write("state/users/ann/AccountCanceled.txt", "");
    fields_.gServerName = "old";
    fields_.gQuotaServerName = "old-q";
    fields_.gUserAtServer = "before";
    answer(c.attributes);
    AccountDetailsScript script(host(), lookups_);
    EXPECT_EQ(script.getDunmeerDetailsForUser(fields_, "ann", "pw", profile_->name()), c.expected) << c.what;
    EXPECT_EQ(fields_.gServerName, c.server) << c.what;
    EXPECT_EQ(fields_.gQuotaServerName, c.quota) << c.what;
    EXPECT_EQ(status(), c.status) << c.what;
    EXPECT_EQ(TempDir::exists(dir_.file("state/users/ann/AccountCanceled.txt")), c.markerKept) << c.what;
    // The address is checked only for an accepted answer with a usable server name; the case with
    // the line break has none.
    if (c.expected && *c.server) { EXPECT_EQ(fields_.gUserAtServer, "ann@127.0.0.1::dunmeer") << c.what; }
  }
}

TEST_F(AccountDetailsScriptTest, AnErrorPageOrThreeFailedTriesAnswerNoAndChangeNothing) {
  fields_.gServerName = "old";
  replies_ = {"<html><body>Internal error</body></html>"};
  AccountDetailsScript script(host(), lookups_);
  EXPECT_FALSE(script.getDunmeerDetailsForUser(fields_, "ann", "pw", profile_->name()));
  EXPECT_EQ(fields_.gServerName, "old");
  EXPECT_EQ(status(), "?");
  // An error page is an answer, though a useless one, so it is not tried again. Only a request
  // without any answer leads to waits.
  EXPECT_TRUE(waits_.empty());

  replies_.clear();
  sent_.clear();
  EXPECT_FALSE(script.getDunmeerDetailsForUser(fields_, "ann", "pw", profile_->name()));
  EXPECT_EQ(sent_.size(), 3u);
  // Each failed try is followed by a wait, the last one included: three requests and the waits of
  // 30, 60 and 60 seconds.
  EXPECT_EQ(waits_, (std::vector<long>{30, 60, 60}));

  // A wait cut short ends the tries at once.
  sent_.clear();
  auto h = host();
  // Without the test's callback the script uses its own wait, which the earlier stop cuts short.
  // The stop does not hold back the first request, so exactly one is sent.
  h.wait = {};
  AccountDetailsScript stopped(h, lookups_);
  stopped.stop();
  EXPECT_FALSE(stopped.getDunmeerDetailsForUser(fields_, "ann", "pw", profile_->name()));
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(AccountDetailsScriptTest, TheFormAndScriptFollowTheProductAndTheAccountKind) {
  testsupport::HttpTestContext http;
  testsupport::HttpsStandIn server;
  const std::string ok = reply(R"(accstat="Y" acctype="DKSYNC" ztssrvrip="s1.example")");
  // Both paths give the same good answer. A request to the wrong one would still succeed and be
  // caught by the path comparison below.
  for (const char* path : {"/sc/cgi-bin/v1/user-details.cgi", "/cgi-bin/v1/user-details.cgi"})
    server.script(path, {testsupport::HttpsStandIn::Reply(200, ok)});
  struct Case {
    const char* what;
    bool velmor;
    bool storageService;
    const char* path;
    const char* body;
  };
  // The storage service case and the older product send the given name and password, escaped:
  // "a&b=c" becomes a%26b%3Dc. This product's other accounts ignore both arguments and send "ann"
  // with the password from the keychain.
  const Case cases[] = {
      {"this product, storage service", true, true, "/sc/cgi-bin/v1/user-details.cgi",
       "username=a%26b%3Dc&password=p%2Bw%26x"},
      {"this product, other account: its own name and stored password", true, false,
       "/cgi-bin/v1/user-details.cgi", "username=ann&password=p%26ss%2Bw%3Drd"},
      {"the older product", false, false, "/cgi-bin/v1/user-details.cgi", "username=a%26b%3Dc&password=p%2Bw%26x"},
  };
  for (const auto& c : cases) {
    auto h = host();
    // Clearing the callback makes the script send over the network itself, to the local server
    // whose port is set in the next line.
    h.send = {};
    h.accountHost = h.olderAccountHost = "127.0.0.1:" + std::to_string(server.port());
    h.isVelmorApplication = c.velmor;
    fields_.mIsZTSUser = c.storageService;
    AccountDetailsScript script(h, lookups_);
    EXPECT_TRUE(script.getDunmeerDetailsForUser(fields_, "a&b=c", "p+w&x", profile_->name())) << c.what;
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The server keeps the requests of all cases, so the last one belongs to the current case.
    EXPECT_EQ(requests.back().method, "POST") << c.what;
    EXPECT_EQ(requests.back().path, c.path) << c.what;
    EXPECT_EQ(requests.back().body, c.body) << c.what;
    // The credentials belong in the body; in the request target they could end up in server logs.
    EXPECT_EQ(requests.back().target.find("password"), std::string::npos) << c.what;
  }
}

TEST_F(AccountDetailsScriptTest, TheHourlyAndDailyRulesAskOnlyWhenDue) {
  answer(R"(accstat="Y" acctype="DKSYNC" ztssrvrip="s1.example")");
  AccountDetailsScript script(host(), lookups_);
  // A new job is started for every question, because a second call within one job would not be
  // judged again.
  const auto ask = [&](bool daily) {
    sent_.clear();
    script.jobStarted();
    return daily ? script.makeScriptCallPerDay(fields_, "ann", profile_->name())
                 : script.makeScriptCall(fields_, "ann", profile_->name());
  };
  struct Step {
    bool daily;
    std::chrono::minutes after;  // moved on before the step
    bool asks;
  };
  // Hourly: the first asks; 59 minutes later not, 60 later yes.
  for (const Step s : {Step{false, 0min, true}, Step{false, 59min, false}, Step{false, 1min, true}}) {
    // The steps add up: a refused question must not move the stored time, so 59 and then 1 more
    // minute make the 60 that are due.
    clock_->advance(s.after);
    ask(s.daily);
    EXPECT_EQ(sent_.size(), s.asks ? 1u : 0u) << "hourly after " << s.after.count();
  }
  // Daily: 1,440 minutes after a success not, 1,441 yes.
  for (const Step s : {Step{true, 0min, true}, Step{true, 1440min, false}, Step{true, 1min, true}}) {
    // The first daily step asks although the hourly rule has just succeeded, so the two rules keep
    // separate times. The limits differ as well: exactly 60 minutes are enough for the hourly
    // rule, while the daily one needs more than 1,440.
    clock_->advance(s.after);
    ask(s.daily);
    EXPECT_EQ(sent_.size(), s.asks ? 1u : 0u) << "daily after " << s.after.count();
  }
  // One decision per job.
  sent_.clear();
  // 2,000 minutes would be enough for the daily rule, but no new job has started since the last
  // decision, so nothing is sent.
  clock_->advance(2000min);
  script.makeScriptCallPerDay(fields_, "ann", profile_->name());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AccountDetailsScriptTest, AFailureStoresAnHourlyTimeButNoDailyOneAndNothingRunsJustAfterStart) {
  replies_ = {"<html/>"};
  AccountDetailsScript script(host(), lookups_);
  EXPECT_FALSE(script.makeScriptCall(fields_, "ann", profile_->name()));
  // The hourly time is stored even after a failure, which keeps a failing server from being asked
  // again within the hour.
  EXPECT_TRUE(script.hourlyTimeFor("ann"));
  script.jobStarted();
  EXPECT_FALSE(script.makeScriptCallPerDay(fields_, "ann", profile_->name()));
  // The daily time is stored for a success alone, so the failed question stays due for the next
  // job.
  EXPECT_FALSE(script.dailyTimeFor("ann"));
  // The daily rule asks again at once.
  sent_.clear();
  script.jobStarted();
  script.makeScriptCallPerDay(fields_, "ann", profile_->name());
  EXPECT_EQ(sent_.size(), 1u);

  AccountDetailsScript fresh(host(), lookups_);
  justStarted_ = true;
  sent_.clear();
  // The queued answer is still the useless page, which would give false. True without a request
  // means that the rule let the job go on without asking.
  EXPECT_TRUE(fresh.makeScriptCallPerDay(fields_, "ann", profile_->name()));
  fresh.jobStarted();
  EXPECT_TRUE(fresh.makeScriptCall(fields_, "ann", profile_->name()));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AccountDetailsScriptTest, AGoodAnswerUpdatesTheItemsAndTheProfilesLoginDetailsAsItsUser) {
  writeItem();
  // The "keep" entry stands for values the script does not know, which must survive the update.
  ownedLoginDetails({{"VelmorUsername", "ann"}, {"keep", "me"}});
  answer(R"(accstat="Y" acctype="DKSYNC" ztssrvrip="s1.example" ztswebsrvr="api2.example")");
  AccountDetailsScript script(host(), lookups_);
  ASSERT_TRUE(script.makeScriptCallPerDay(fields_, "ann", profile_->name()));

  const auto details = platform::PropertyList::readDictionary(loginPath());
  ASSERT_TRUE(details);
  // The whole dictionary is compared, so an extra entry fails too. Three entries have names taken
  // from the answer: the web host points to the server, the server to the quota host and the
  // account to the web host "www2.example".
  EXPECT_EQ(*details, (PlistDict{{"VelmorUsername", "ann"},
                                 {"keep", "me"},
                                 {"UserAtServer", "ann@127.0.0.1::dunmeer"},
                                 {"quotaServername", "api2.example"},
                                 {"serverName", "s1.example"},
                                 {"www2.example", "s1.example"},
                                 {"s1.example", "api2.example"},
                                 {"ann", "www2.example"}}));
  struct stat st {};
  // lstat looks at the entry itself, so a link left in place of the file would not pass for it.
  // The rewritten file must still belong to the profile's user and be closed to others.
  ASSERT_EQ(::lstat(loginPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, profile_->uid());

  const auto entries = ScheduleArchive::read(dir_.file("state/Schedules.plist"));
  ASSERT_TRUE(entries);
  const auto items = ScheduleArchive::items(*entries);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].serverName(), "s1.example");
  EXPECT_EQ(items[0].quotaServername(), "api2.example");
  EXPECT_EQ(items[0].userAtServer(), "ann@127.0.0.1::dunmeer");
  EXPECT_EQ(items[0].username(), "ann: " + profile_->name()) << "the console user's suffix";
}

TEST_F(AccountDetailsScriptTest, AnAccountNamedLikeAFieldOfItsLoginDetailsNeverOverwritesTheField) {
  // The details hold an entry named after the account (its web host); an account named "Password" must not
  // turn its stored password into that host.
  const std::string account = "Password";
  // The fixture prepares status and password for "ann" only, so this account needs both of its
  // own.
  dir_.write("state/users/" + account + "/UserInfo.plist",
             platform::PropertyList::toXml(PlistValue(PlistDict{{"accstat", "?"}})));
  ASSERT_FALSE(
      platform::Keychain().setPassword(profile_->name(), kAccountPasswordService, account, "p&ss+w=rd"));
  writeItem(account);
  ownedLoginDetails({{"VelmorUsername", account}, {"Password", "scrambled"}}, account);
  fields_.gVelmorUserName = fields_.guserName = account;
  answer(R"(accstat="Y" acctype="DKSYNC" ztssrvrip="s1.example" ztswebsrvr="api2.example")");
  AccountDetailsScript script(host(), lookups_);
  ASSERT_TRUE(script.makeScriptCallPerDay(fields_, account, profile_->name()));

  const auto details = platform::PropertyList::readDictionary(loginPath(account));
  ASSERT_TRUE(details);
  // The entry named after the account would have set this field to "www2.example". The field wins
  // and that one entry is left out.
  EXPECT_EQ(details->at("Password").stringValue(), "scrambled");
  EXPECT_EQ(details->at("serverName").stringValue(), "s1.example")
      << "the rest is written as for any account";
  EXPECT_EQ(details->at("www2.example").stringValue(), "s1.example");
}

TEST_F(AccountDetailsScriptTest, ALinkPlantedAtTheLoginDetailsIsNotFollowed) {
  writeItem();
  ownedLoginDetails({{"VelmorUsername", "ann"}});
  const std::string target = dir_.write("elsewhere.plist", "root's file");
  // The file was written first so that its folders exist with the right owner; then it gives way
  // to the link.
  fs::remove(loginPath());
  fs::create_symlink(target, loginPath());
  answer(R"(accstat="Y" acctype="DKSYNC" ztssrvrip="s1.example")");
  AccountDetailsScript script(host(), lookups_);
  // The result is not checked. What matters is that the link's target keeps its text.
  script.makeScriptCallPerDay(fields_, "ann", profile_->name());
  EXPECT_EQ(TempDir::read(target), "root's file");
}

TEST_F(AccountDetailsScriptTest, TheItemsChangeUnderTheArchiveLockWhileAnotherProgramAddsAnItem) {
  writeItem();
  answer(R"(accstat="Y" acctype="DKSYNC" ztssrvrip="s1.example")");
  constexpr int kAdded = 20;
  // The fork comes before the script is made, so the child holds only its copy of the fixture. The
  // two processes then share nothing but the archive on disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors; an ordinary exit from the test
  // could remove the folder that the parent still uses.
  if (child == 0) {
    bool ok = true;
    // The update stands before "&& ok", so it runs in every round even after an earlier one has
    // failed, and a single failure still shows in the exit code.
    for (int i = 0; i < kAdded; ++i)
      ok = ScheduleArchive::update(dir_.file("state/Schedules.plist"), [&](ScheduleArchive::Entries& entries) {
             VelmorScheduleItem added(std::chrono::system_clock::now() + std::chrono::hours(i + 3));
             added.setVelmorUserName("bob");
             added.setUsername("bob");
             entries.push_back(ScheduleArchive::Entry::of(added));
           }) && ok;
    ::_exit(ok ? 0 : 1);
  }
  AccountDetailsScript script(host(), lookups_);
  for (int i = 0; i < 10; ++i) {
    script.jobStarted();
    // 2,000 minutes are more than the daily limit, so each of the ten rounds asks again and
    // rewrites the items while the child is adding its own.
    clock_->advance(2000min);
    script.makeScriptCallPerDay(fields_, "ann", profile_->name());
  }
  int status = 0;
  // The archive is read only after the child has ended, when all of its additions are written.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto items = ScheduleArchive::items(*ScheduleArchive::read(dir_.file("state/Schedules.plist")));
  // The 20 added items and the first one must all be there. If either side wrote back a list read
  // before the other's change, some would be lost.
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kAdded + 1));
  // The child appends at the end, so the first entry is still the item for "ann", now with the
  // server from the answer.
  EXPECT_EQ(items[0].serverName(), "s1.example");
}

}  // namespace
}  // namespace velmor::daemon
