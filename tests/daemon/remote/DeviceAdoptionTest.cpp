#include "daemon/remote/DeviceAdoption.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <mutex>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/remote/ConnectedChannels.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace device_adoption_test {

using Json = nlohmann::json;
using Pull = DeviceAdoption::Pull;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'700'000'000;

// The console's "sub" answers per channel (nullopt: no answer at all), with every request kept.
class PullConsole {
 public:
  std::optional<ConsoleAnswer> answer(const std::string& api, const std::string& body) {
    std::lock_guard lock(mutex);
    const auto start = body.find("cname=") + 6;
    const std::string channel = velmor::stringByReplacingRFC3875PercentEscapesUsingEncoding(body.substr(start, body.find('&', start) - start))
            .value_or("");
    calls.push_back(api + " " + channel);
    bodies.push_back(body);
    const auto it = answers.find(channel);
    if (it == answers.end()) return ConsoleAnswer::parse(R"({"type": "noop"})");
    if (!it->second) return std::nullopt;
    return ConsoleAnswer::parse(*it->second);
  }
  static std::string data(const std::string& plain) {
    return Json{{"type", "data"}, {"seq", 2}, {"content", velmor::urlEncode::encodePerRequirement(plain)}}.dump();
  }
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> answers;
  std::vector<std::string> calls, bodies;
};

class DeviceAdoptionTest : public ::testing::Test {
 protected:
  DeviceAdoptionTest()
      : resource_(platform::PlistDict{
            {"RemoteManageAdoptDetails", "%@/.local/share/velmor/%@/RemoteManageAdoptDetails.plist"},
            {"DeviceInfoPath", dir.file("state/users/%@/DeviceInfo.plist")},
            {"RootDeviceInfoPath", dir.file("state/DeviceInfo.plist")},
            {"AdoptedDevicesHandledPath", dir.file("state/users/%@/AdoptedDevicesHandled.plist")}}) {
    fs::create_directories(home);
  }

  DeviceAdoption::Session session() {
    DeviceAdoption::Session s;
    s.account = "acct";
    s.consoleAccount = consoleAccount;
    s.profileName = "alice";
    s.profile = OperationProfile{"alice", home, ::geteuid(), ::getegid()};
    s.call = [this](const std::string& api, const std::string& body) { return console.answer(api, body); };
    s.token = [] { return velmor::ServerTimeToken::fromSeconds(kNow); };
    s.renewToken = [this] { ++renewals; };
    s.apply = [this](Pull kind, const std::string& content) { applied.emplace_back(kind, content); };
    s.stopAllOperations = [this](const std::string& account, const std::string& id) { stops.push_back(account + " " + id); };
    return s;
  }
  std::string detailsPath() const { return home + "/.local/share/velmor/acct/RemoteManageAdoptDetails.plist"; }
  void writeDetails(const platform::PlistDict& details) {
    fs::create_directories(fs::path(detailsPath()).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(detailsPath(), platform::PlistValue(details), 0600));
  }
  void writePlist(const std::string& path, const platform::PlistDict& values) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0600));
  }
  std::string channel(Pull kind) const { return DeviceAdoption::channelFor(kind, consoleAccount, "OLDMAC", "bob"); }

  testsupport::TempDir dir;
  const std::string home = dir.file("home/alice");
  const std::string consoleAccount = velmor::DKUtility::modifyDunmeerUserName("acct");
  const platform::PlistDict adopted{{"Profile", "bob"}, {"uid", "OLDMAC"}, {"device_id", "D7"}, {"dtime", "1699990000"}};

 private:
  testsupport::TestResource resource_;

 protected:
  PullConsole console;
  int renewals = 0;
  std::vector<std::pair<Pull, std::string>> applied;
  std::vector<std::string> stops;
};

TEST_F(DeviceAdoptionTest, NoDetailsFileMeansNoPullAndASkippedPropagationOnlyRemovesTheFile) {
  DeviceAdoption adoption;
  adoption.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(session());
  EXPECT_TRUE(console.calls.empty());

  platform::PlistDict skipped = adopted;
  skipped["isPropogationSkip"] = 1;
  writeDetails(skipped);
  adoption.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(session());
  EXPECT_TRUE(console.calls.empty());
  EXPECT_TRUE(applied.empty());
  EXPECT_FALSE(fs::exists(detailsPath()));
}

TEST_F(DeviceAdoptionTest, TheFourPullsGoInOrderTheirContentIsAppliedAndTheFileGoesWhenAllAnswered) {
  writeDetails(adopted);
  console.answers[channel(Pull::OnlineBackupSet)] = PullConsole::data("H4sIcompressed==");
  console.answers[channel(Pull::LocalBackupSet)] = PullConsole::data("/home/alice/x\r\n/home/alice/y");
  console.answers[channel(Pull::Settings)] = PullConsole::data("<item chk_bkp=\"1\"/>");
  console.answers[channel(Pull::Schedules)] = R"({"type": "noop"})";  // nothing stored: answered
  DeviceAdoption adoption;
  adoption.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(session());

  const std::string base = consoleAccount + "OLDMACbob";
  EXPECT_EQ(console.calls, (std::vector<std::string>{"sub " + base + "Default BackupSet_bob", "sub " + base + "LocalBackupSet_bob",
                                                     "sub " + base + "_sch", "sub " + base + "_setting"}));
  EXPECT_EQ(console.bodies[2], "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(base + "_sch") +
                                   "&ps=1&st=" + velmor::ServerTimeToken::fromSeconds(kNow).encoded());
  EXPECT_EQ(applied, (std::vector<std::pair<Pull, std::string>>{{Pull::OnlineBackupSet, "H4sIcompressed=="},
                                                                 {Pull::LocalBackupSet, "/home/alice/x\r\n/home/alice/y"},
                                                                 {Pull::Settings, "<item chk_bkp=\"1\"/>"}}));
  EXPECT_FALSE(fs::exists(detailsPath()));
  EXPECT_EQ(renewals, 0);
}

TEST_F(DeviceAdoptionTest, AnUnansweredPullKeepsTheFileForTheNextStartAndARefusalRenewsTheTokenOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    int renewals;
  };
  const std::vector<Case> cases = {
      {"refused with 4001", R"({"type": "4001"})", 1},
      {"refused in words", R"({"type": "user authentication failed"})", 1},
      {"no answer", std::nullopt, 0},
      {"an error", R"({"type": "error"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeDetails(adopted);
    console.calls.clear();
    console.answers.clear();
    renewals = 0;
    console.answers[channel(Pull::Settings)] = c.answer;
    DeviceAdoption adoption;
    adoption.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(session());
    EXPECT_EQ(renewals, c.renewals);
    EXPECT_EQ(std::count(console.calls.begin(), console.calls.end(), "sub " + channel(Pull::Settings)), 1);
    EXPECT_TRUE(fs::exists(detailsPath()));

    // The next session start pulls again and, answered now, ends the adoption.
    console.answers.clear();
    DeviceAdoption next;
    next.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(session());
    EXPECT_FALSE(fs::exists(detailsPath()));
  }
}

TEST_F(DeviceAdoptionTest, OnTheWebSocketRouteTheDeviceIsPushedAndOneDatabasePullEndsTheAdoption) {
  for (const bool answered : {false, true}) {
    writeDetails(adopted);
    std::vector<std::string> pushed, pulled;
    DeviceAdoption::Session s = session();
    s.pushDeviceInfo = [&](const platform::PlistDict& details) { pushed.push_back(details.at("device_id").stringValue()); };
    s.pullFromDatabase = [&](const std::string& profile, const std::string& machineId) {
      pulled.push_back(profile + " " + machineId);
      return answered;
    };
    DeviceAdoption adoption;
    adoption.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(s);
    EXPECT_EQ(pushed, std::vector<std::string>{"D7"});
    EXPECT_EQ(pulled, std::vector<std::string>{"bob OLDMAC"});
    // The polling route's channel pulls never go on this route.
    EXPECT_TRUE(console.calls.empty());
    EXPECT_EQ(fs::exists(detailsPath()), !answered) << answered;
  }
}

TEST_F(DeviceAdoptionTest, AStoppedSessionPullsNothingMoreAndKeepsTheFile) {
  writeDetails(adopted);
  DeviceAdoption::Session stopping = session();
  int asked = 0;
  // Stopped after the first pull.
  stopping.stopped = [&asked] { return asked++ > 0; };
  DeviceAdoption adoption;
  adoption.pushDeviceInfoAndPullAllSettingsOnBucketAdoption(stopping);
  EXPECT_EQ(console.calls, std::vector<std::string>{"sub " + channel(Pull::OnlineBackupSet)});
  EXPECT_TRUE(fs::exists(detailsPath()));
}

TEST_F(DeviceAdoptionTest, TheDeviceIdComesFromTheAccountFileElseFromTheRootFile) {
  EXPECT_EQ(DeviceAdoption::getDeviceIDForUser("acct"), "");
  writePlist(dir.file("state/DeviceInfo.plist"),
             {{"acct", platform::PlistDict{{"device_id", "ROOT7"}}}, {"other", platform::PlistDict{{"device_id", "X"}}}});
  EXPECT_EQ(DeviceAdoption::getDeviceIDForUser("acct"), "ROOT7");
  EXPECT_EQ(DeviceAdoption::getDeviceIDForUser("nobody-here"), "");
  writePlist(dir.file("state/users/acct/DeviceInfo.plist"), {{"device_id", "OWN1"}});
  EXPECT_EQ(DeviceAdoption::getDeviceIDForUser("acct"), "OWN1");
  EXPECT_EQ(DeviceAdoption::getDeviceIDForUser(""), "");
}

TEST_F(DeviceAdoptionTest, ThisComputersAdoptedIdStopsOperationsOncePerAccountAlsoInANewSession) {
  writePlist(dir.file("state/users/acct/DeviceInfo.plist"), {{"device_id", "OWN1"}});
  const Json entries = Json::array({{{"did", "OWN1"}, {"dtime", kNow - 50}, {"pname", "bob"}, {"mid", "M"}},
                                    {{"did", "OTHER"}, {"dtime", kNow - 50}}});
  {
    DeviceAdoption adoption;
    adoption.checkForDeviceInfo(entries, kNow, session());
    adoption.checkForDeviceInfo(entries, kNow + 10, session());
    EXPECT_EQ(stops, std::vector<std::string>{"acct OWN1"});
    EXPECT_EQ(adoption.deviceList("acct"), std::set<std::string>{"OWN1"});
  }
  DeviceAdoption newSession;
  newSession.checkForDeviceInfo(entries, kNow + 20, session());
  EXPECT_EQ(stops, std::vector<std::string>{"acct OWN1"});

  struct stat info {};
  ASSERT_EQ(::stat(dir.file("state/users/acct/AdoptedDevicesHandled.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, 0u);
}

TEST_F(DeviceAdoptionTest, EntriesTwoDaysOldOrOlderAreNoLongerLookedAt) {
  struct Case {
    const char* what;
    Json dtime;
    std::optional<std::int64_t> now;
    bool handled;
  };
  const std::vector<Case> cases = {
      {"exactly two days", kNow - 172'800, kNow, true},
      {"one second younger", kNow - 172'799, kNow, false},
      {"older", kNow - 900'000, kNow, true},
      {"as a text", std::to_string(kNow - 172'800) + ".5", kNow + 1, true},
      {"no console time", kNow - 900'000, std::nullopt, false},
      {"no time at all", nullptr, kNow, false},
  };
  for (const auto& c : cases) {
    DeviceAdoption adoption;
    Json entry = {{"did", std::string("D-") + c.what}};
    if (!c.dtime.is_null()) entry["dtime"] = c.dtime;
    adoption.checkForDeviceInfo(Json::array({entry}), c.now, session());
    EXPECT_EQ(adoption.deviceList("acct").count(std::string("D-") + c.what), c.handled ? 1u : 0u) << c.what;
  }
  // A younger entry is looked at again with the next answer.
  DeviceAdoption adoption;
  const Json young = Json::array({{{"did", "YOUNG"}, {"dtime", kNow - 172'799}}});
  adoption.checkForDeviceInfo(young, kNow, session());
  EXPECT_EQ(adoption.deviceList("acct").count("YOUNG"), 0u);
  adoption.checkForDeviceInfo(young, kNow + 1, session());
  EXPECT_EQ(adoption.deviceList("acct").count("YOUNG"), 1u);
  EXPECT_TRUE(stops.empty());
}

// The session's own paths: its start pulls the adoption and its browser watch checks the device entries.
TEST_F(DeviceAdoptionTest, AStartedSessionPullsTheAdoptionAndItsBrowserWatchStopsAnAdoptedComputer) {
  writeDetails(adopted);
  writePlist(dir.file("state/users/acct/DeviceInfo.plist"), {{"device_id", "OWN1"}});
  std::mutex mutex;
  std::vector<std::string> sessionStops;
  int browserReads = 0;
  auto clock = std::make_shared<platform::ManualClock>();
  auto waitUntil = [&](const std::function<bool()>& condition) {
    for (int i = 0; i < 20000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (condition()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ConnectedChannels::Services services;
  services.clock = clock;
  services.macID = "MAC01";
  services.profileForName = [this](const std::string& name) -> std::optional<OperationProfile> {
    if (name != "alice") return std::nullopt;
    return OperationProfile{"alice", home, ::geteuid(), ::getegid()};
  };
  services.runInBackground = [](std::function<void()> work) { work(); };
  services.stopAllOperationOnMachineAdopt = [&](const std::string& account, const std::string& id) {
    std::lock_guard lock(mutex);
    sessionStops.push_back(account + " " + id);
  };
  services.call = [&](const std::string& api, const std::string& body) -> std::optional<ConsoleAnswer> {
    if (api == "sub" && body.find("_browsers") != std::string::npos) {
      std::lock_guard lock(mutex);
      ++browserReads;
      return ConsoleAnswer::parse(
          Json{{"type", "data"}, {"content", {{"browser", Json::array()}, {"device", Json::array({{{"did", "OWN1"}}})}}}}.dump());
    }
    if (api == "sub") return console.answer(api, body);
    return ConsoleAnswer::parse(R"({"type": "ok"})");
  };
  auto started = std::make_shared<ConnectedChannels>(std::move(services));
  started->setParams({{"userName", "acct"}, {"profileName", "alice"}, {"remote_manage_ip_https", "console.test"},
                      {"RemoteServerTime", velmor::ServerTimeToken::fromSeconds(kNow).encoded()}});
  EXPECT_FALSE(fs::exists(detailsPath()));
  {
    std::lock_guard lock(console.mutex);
    EXPECT_EQ(std::count_if(console.calls.begin(), console.calls.end(),
                            [](const std::string& call) { return call.find("OLDMACbob") != std::string::npos; }),
              4);
  }
  waitUntil([&] { return !sessionStops.empty(); });
  // The next pass of the watch (10 s on) still lists the entry: no second stop.
  for (int i = 0; i < 20000 && clock->pendingCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clock->advance(std::chrono::seconds(10));
  waitUntil([&] { return browserReads >= 2; });
  started->setStopOperation();
  started->join();
  std::lock_guard lock(mutex);
  EXPECT_GE(browserReads, 2);
  EXPECT_EQ(sessionStops, std::vector<std::string>{"acct OWN1"});
}

}  // namespace device_adoption_test
}  // namespace velmor::daemon
