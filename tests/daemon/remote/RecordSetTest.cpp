#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/remote/ConnectedChannels.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace record_set_test {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A store whose producers render what the test set (nullopt: nothing).
class RenderingStore : public ConsoleRecords {
 public:
  std::optional<std::string> updatePeriodicCleanupSettingsInPresesistance(const std::string&, const std::string&,
                                                                           bool inXmlFormat) override {
    EXPECT_TRUE(inXmlFormat);
    return rendered("ArchiveCleanup");
  }
  std::optional<std::string> getBackupsetChanges(const std::string& type, const std::string&, const std::string&) override {
    return rendered(type);
  }
  std::optional<std::string> updateSchedulerInPresesistance(const std::string&, const std::string&,
                                                            const std::string& backupType, bool) override {
    EXPECT_EQ(backupType, "online");
    return rendered("Scheduler");
  }
  std::optional<std::string> updateSettingsInPresesistance(const std::string&, const std::string&, bool) override {
    return rendered("Settings");
  }
  std::optional<std::string> rendered(const std::string& type) {
    std::lock_guard lock(mutex);
    const auto it = records.find(type);
    return it == records.end() ? std::nullopt : it->second;
  }
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> records;
};

class RecordSetTest : public ::testing::Test {
 protected:
  RecordSetTest() : resource_(platform::PlistDict{{"SessionLogsFolderPath", "%@/logs"}}) { fs::create_directories(home); }
  ~RecordSetTest() override {
    if (session_) {
      session_->setStopOperation();
      session_->join();
    }
  }

  ConnectedChannels& session() {
    if (session_) return *session_;
    ConnectedChannels::Services services;
    services.clock = std::make_shared<platform::ManualClock>();
    services.macID = "MAC01";
    services.records = store;
    services.profileForName = [this](const std::string& name) -> std::optional<OperationProfile> {
      return OperationProfile{name, home, ::geteuid(), ::getegid()};
    };
    services.fetchLogsForProfile = [this](const std::string&, const std::string&) { return logs; };
    services.now = [this] { return now; };
    services.call = [this](const std::string& api, const std::string& body) -> std::optional<ConsoleAnswer> {
      std::lock_guard lock(mutex);
      if (api == "push") {
        const auto start = body.find("cname=") + 6;
        const auto end = body.find('&', start);
        const auto content = body.find("content=") + 8;
        pushes.emplace_back(
            velmor::stringByReplacingRFC3875PercentEscapesUsingEncoding(body.substr(start, end - start)).value_or(""),
            velmor::urlEncode::decodePerRequirement(body.substr(content, body.find('&', content) - content)));
      }
      return ConsoleAnswer::parse(R"({"type": "ok"})");
    };
    session_ = std::make_shared<ConnectedChannels>(std::move(services));
    // Disabled: the watch only waits and nothing registers, so only the record writes reach the console.
    session_->setParams({{"userName", "acct"}, {"profileName", "alice"}, {"remote_manage_ip_https", "console.test"},
                         {"disableState", true},
                         {"RemoteServerTime", velmor::ServerTimeToken::fromSeconds(1'700'000'000).encoded()}});
    return *session_;
  }
  std::vector<std::pair<std::string, std::string>> takePushes() {
    std::lock_guard lock(mutex);
    return std::exchange(pushes, {});
  }
  std::string channel(const std::string& suffix) const { return account + "MAC01alice" + suffix; }

  testsupport::TempDir dir;
  const std::string home = dir.file("home/alice");
  const std::string account = velmor::DKUtility::modifyDunmeerUserName("acct");

 private:
  testsupport::TestResource resource_;
  std::shared_ptr<ConnectedChannels> session_;

 protected:
  std::shared_ptr<RenderingStore> store = std::make_shared<RenderingStore>();
  std::vector<std::string> logs;
  Clock::time_point now = Clock::time_point(std::chrono::seconds(1'750'000'000));
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> pushes;  // channel, unscrambled content
};

TEST_F(RecordSetTest, ANewBrowsersRecordSetGoesInOrderAndLeavesOutWhatNoProducerGives) {
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> records;
    std::vector<std::pair<std::string, std::string>> written;
  };
  const std::vector<Case> cases = {
      {"every producer renders",
       {{"ArchiveCleanup", "<item ac=\"1\"/>"}, {"OnlineBackupSet", "<item o=\"1\"/>"}, {"LocalBackupSet", "<item l=\"1\"/>"},
        {"Scheduler", "<item s=\"1\"/>"}, {"Settings", "<item st=\"1\"/>"}},
       {{channel("_archivecleanup"), "<item ac=\"1\"/>"}, {channel("Default BackupSet_alice"), "<item o=\"1\"/>"},
        {channel("LocalBackupSet_alice"), "<item l=\"1\"/>"}, {channel("_sch"), "<item s=\"1\"/>"},
        {channel("_setting"), "<item st=\"1\"/>"}, {channel("_log"), "\r\n"}}},
      {"empty backup sets are left out",
       {{"OnlineBackupSet", ""}, {"LocalBackupSet", ""}, {"Settings", "<item st=\"1\"/>"}},
       {{channel("_setting"), "<item st=\"1\"/>"}, {channel("_log"), "\r\n"}}},
      {"nothing rendered", {}, {{channel("_log"), "\r\n"}}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(store->mutex);
      store->records = c.records;
    }
    session().initializePersistence();
    EXPECT_EQ(takePushes(), c.written) << c.what;
    EXPECT_TRUE(session().requestQueue().empty()) << c.what;
  }
}

TEST_F(RecordSetTest, OneKindIsQueuedByItsProducerAndAnEmptySetRecordStillGoes) {
  store->records = {{"OnlineBackupSet", ""}, {"LocalBackupSet", "<item l=\"2\"/>"}, {"Settings", "<item st=\"2\"/>"},
                    {"Scheduler", "<item s=\"2\"/>"}, {"ArchiveCleanup", "<item ac=\"2\"/>"}};
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"OnlineBackupSet", {channel("Default BackupSet_alice"), ""}},
      {"LocalBackupSet", {channel("LocalBackupSet_alice"), "<item l=\"2\"/>"}},
      {"Settings", {channel("_setting"), "<item st=\"2\"/>"}},
      {"Scheduler", {channel("_sch"), "<item s=\"2\"/>"}},
      {"archivecleanup", {channel("_archivecleanup"), "<item ac=\"2\"/>"}},
  };
  for (const auto& [kind, written] : cases) {
    session().pushDataToDBForChannelType(kind);
    EXPECT_EQ(takePushes(), (std::vector<std::pair<std::string, std::string>>{written})) << kind;
  }
  session().pushDataToDBForChannelType("Unknown");
  store->records.erase("Settings");
  session().pushDataToDBForChannelType("Settings");
  EXPECT_TRUE(takePushes().empty());
}

TEST_F(RecordSetTest, TheLogRecordHoldsTheFirst500LogRecordsOfTheProfile) {
  for (int i = 0; i < 600; ++i) logs.push_back("<item n=\"" + std::to_string(i) + "\"/>\r\n");
  std::string first500;
  for (int i = 0; i < 500; ++i) first500 += logs[static_cast<std::size_t>(i)];
  session().addLogChangesToPersistentQueue();
  session().updatePersistentStorage(false);
  EXPECT_EQ(takePushes(), (std::vector<std::pair<std::string, std::string>>{{channel("_log"), first500}}));
}

TEST_F(RecordSetTest, TheLogWatchQueuesTheRecordForAMissingEmptyOrJustChangedLogFolder) {
  const std::string folder = home + "/logs/LOGXML";
  auto touched = [&](const std::string& name, std::chrono::seconds ago) {
    const std::string path = folder + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>((now - ago).time_since_epoch()).count();
    const timespec times[2] = {{at / 1'000'000'000, at % 1'000'000'000}, {at / 1'000'000'000, at % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    // The folder itself was changed now; only the file's time is to count.
    const auto old = std::chrono::duration_cast<std::chrono::seconds>((now - std::chrono::hours(1)).time_since_epoch()).count();
    const timespec folderTimes[2] = {{old, 0}, {old, 0}};
    for (fs::path p = fs::path(path).parent_path(); p.string().size() >= folder.size(); p = p.parent_path())
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), folderTimes, 0), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"no folder", [] {}, true},
      {"an empty folder", [&] { fs::create_directories(folder); }, true},
      {"changed 10 s ago", [&] { touched("12-01-2026.xml", std::chrono::seconds(10)); }, true},
      {"changed 11 s ago", [&] { touched("12-01-2026.xml", std::chrono::seconds(11)); }, false},
      {"deep inside, just now", [&] { touched("11/InProgressLog/a.xml", std::chrono::seconds(0)); }, true},
      {"in the future", [&] { touched("12-02-2026.xml", std::chrono::seconds(-5)); }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home + "/logs");
    c.arrange();
    session().watchForLogChangesInPastHour(false);
    const auto queue = session().requestQueue();
    EXPECT_EQ(queue.size(), c.queued ? 1u : 0u) << c.what;
    session().updatePersistentStorage(false);
    takePushes();
  }
}

TEST_F(RecordSetTest, ABackupStatusNoticeOfTheSessionsAccountAndProfilePushesTheLogRecordAndOthersAreIgnored) {
  logs = {"<item a=\"1\"/>\r\n"};
  session();
  takePushes();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post("logOperationStatus", {{"UserName", "acct"}, {"ProfileName", "bob"}, {"Type", "BackupStatus"}});
  center.post("logOperationStatus", {{"UserName", "other"}, {"ProfileName", "alice"}, {"Type", "BackupStatus"}});
  center.post("logOperationStatus", {{"UserName", "acct"}, {"ProfileName", "alice"}, {"Type", "LastActivity"}});
  center.post("logOperationStatus", {{"UserName", "acct"}, {"ProfileName", "alice"}, {"Type", "BackupStatus"}});
  std::vector<std::pair<std::string, std::string>> pushed;
  for (int i = 0; i < 2000 && pushed.empty(); ++i) {
    pushed = takePushes();
    if (pushed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pushed, (std::vector<std::pair<std::string, std::string>>{{channel("_log"), "<item a=\"1\"/>\r\n"}}));
}

}  // namespace record_set_test
}  // namespace velmor::daemon
